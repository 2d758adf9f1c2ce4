#pragma once
// An atom whose payload starts with an 8-bit version and 24-bit flags. Untyped full atoms keep the
// rest as payload(); a counted container (data references, sample descriptions) holds a 32-bit
// entry count followed by the entries as child atoms. Typed subclasses decode their fields in
// parseFields() and keep any bytes after them in payload(), written back unchanged.
#include "platform/quicktime/QLNQTAtom.h"

class QLNQTFullAtom : public QLNQTAtom
{
public:
    enum class Layout { Fields, CountedEntries };

    explicit QLNQTFullAtom(quint32 type, quint8 version = 0, quint32 flags = 0,
                           Layout layout = Layout::Fields);
    static std::shared_ptr<QLNQTFullAtom> make(quint32 type, quint8 version, quint32 flags,
                                               const QByteArray& payload = {});
    // A counted container with the given entries ("dref", "stsd").
    static std::shared_ptr<QLNQTFullAtom> counted(quint32 type, std::vector<Ptr> entries);

    quint8 version() const { return m_version; }
    void setVersion(quint8 v) { m_version = v; }
    quint32 flags() const { return m_flags; }
    void setFlags(quint32 f) { m_flags = f & 0xFFFFFF; }

protected:
    bool parsePayload(QLNQTByteReader& reader, int depth, Error* error) override;
    void writePayload(QByteArray& out) const override;
    virtual bool parseFields(QLNQTByteReader& reader, int depth, Error* error);
    virtual void writeFields(QByteArray& out) const;
    // The version written: typed atoms move to version 1 when a time needs 64 bits.
    virtual quint8 serializedVersion() const { return m_version; }
    // Keeps what follows the decoded fields.
    void keepRest(QLNQTByteReader& reader);

private:
    quint8 m_version;
    quint32 m_flags;
    Layout m_layout;
};
