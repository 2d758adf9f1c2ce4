#pragma once
// One entry of a sample description table: its type is the data format; six reserved bytes and a
// data reference index, then format-specific fields (subclasses) and extension atoms (children).
// An entry of an unknown media kind keeps everything after the index as opaque bytes.
#include "platform/quicktime/QLNQTAtom.h"

class QLNQTSampleEntryAtom : public QLNQTAtom
{
public:
    explicit QLNQTSampleEntryAtom(quint32 dataFormat, bool opaque = false);
    // An entry with no fields of its own ("c608", "c708").
    static std::shared_ptr<QLNQTSampleEntryAtom> make(quint32 dataFormat);

    quint32 dataFormat() const { return type(); }
    quint16 dataReferenceIndex() const { return m_dataReferenceIndex; }
    void setDataReferenceIndex(quint16 v) { m_dataReferenceIndex = v; }
    bool isOpaque() const { return m_opaque; }

    Ptr extensionWithType(quint32 type) const { return childWithType(type); }
    // Replaces the extension of the same type, or appends it.
    void setExtension(const Ptr& atom) { setChild(atom); }

protected:
    bool parsePayload(QLNQTByteReader& reader, int depth, Error* error) override;
    void writePayload(QByteArray& out) const override;
    virtual bool parseEntryFields(QLNQTByteReader& reader, Error* error);
    virtual void writeEntryFields(QByteArray& out) const;

private:
    quint16 m_dataReferenceIndex = 1;
    bool m_opaque;
};
