#pragma once
// Metadata key table: each key with its namespace ("mdta" for reverse-DNS keys). Items of the
// item list refer to keys by their 1-based index.
#include "platform/quicktime/QLNQTFullAtom.h"

class QLNQTkeysAtom : public QLNQTFullAtom
{
public:
    struct Key {
        quint32 keyNamespace = QLNQTType("mdta");
        QByteArray value;
        bool operator==(const Key&) const = default;
    };

    QLNQTkeysAtom() : QLNQTFullAtom(QLNQTType("keys")) {}

    std::vector<Key>& keys() { return m_keys; }
    const std::vector<Key>& keys() const { return m_keys; }
    // 1-based index of the key, 0 when absent.
    quint32 indexOfKey(const QByteArray& key, quint32 keyNamespace = QLNQTType("mdta")) const;
    // The index of the key, added when absent.
    quint32 addKey(const QByteArray& key, quint32 keyNamespace = QLNQTType("mdta"));

protected:
    bool parseFields(QLNQTByteReader& reader, int depth, Error* error) override;
    void writeFields(QByteArray& out) const override;

private:
    std::vector<Key> m_keys;
};
