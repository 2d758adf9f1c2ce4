#pragma once
// Movie metadata in the QuickTime form: a handler of type "mdta", the key table ("keys") and the
// item list ("ilst") whose items are typed by their key's index and hold "data" atoms. QuickTime
// writes "meta" as a plain container, MPEG-4 writers add version and flags; both are read and
// the form read is written back.
#include "platform/quicktime/QLNQTAtom.h"
#include "platform/quicktime/QLNQTdataAtom.h"
#include "platform/quicktime/QLNQThdlrAtom.h"
#include "platform/quicktime/QLNQTkeysAtom.h"

class QLNQTmetaAtom : public QLNQTAtom
{
public:
    struct Item {
        QByteArray key;
        quint32 keyNamespace = 0;
        std::shared_ptr<QLNQTdataAtom> data;
    };

    QLNQTmetaAtom() : QLNQTAtom(QLNQTType("meta"), Kind::Container) {}
    // An empty metadata atom with its handler, key table and item list.
    static std::shared_ptr<QLNQTmetaAtom> makeMetadata();

    bool hasVersionAndFlags() const { return m_fullAtom; }
    void setHasVersionAndFlags(bool v) { m_fullAtom = v; }

    std::shared_ptr<QLNQThdlrAtom> handlerAtom() const { return childAs<QLNQThdlrAtom>(QLNQTType("hdlr")); }
    std::shared_ptr<QLNQTkeysAtom> keysAtom() const { return childAs<QLNQTkeysAtom>(QLNQTType("keys")); }
    Ptr itemListAtom() const { return childWithType(QLNQTType("ilst")); }

    // Appends an item under key (in the "mdta" namespace), creating the key table and item list
    // when missing.
    void addItem(const QByteArray& key, const std::shared_ptr<QLNQTdataAtom>& value);
    // The items in list order, each with the first "data" atom it holds.
    std::vector<Item> items() const;
    // The decoded value of the first item under key; invalid when there is none.
    QVariant valueForKey(const QByteArray& key) const;

protected:
    bool parsePayload(QLNQTByteReader& reader, int depth, Error* error) override;
    void writePayload(QByteArray& out) const override;

private:
    bool m_fullAtom = false;
};
