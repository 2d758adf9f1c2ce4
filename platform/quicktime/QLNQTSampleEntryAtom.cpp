/*
 * Handles the part every sample description entry shares and passes the rest down one of two
 * paths. An opaque entry keeps the remaining bytes as its payload; any other runs the field hooks,
 * then reads what is left as child atoms. The parse and write hooks must agree byte for byte.
 */
#include "platform/quicktime/QLNQTSampleEntryAtom.h"

#include "platform/quicktime/QLNQTByteReader.h"
#include "platform/quicktime/QLNQTByteWriter.h"

QLNQTSampleEntryAtom::QLNQTSampleEntryAtom(quint32 dataFormat, bool opaque)
    : QLNQTAtom(dataFormat, opaque ? Kind::Leaf : Kind::Container), m_opaque(opaque)
{
}

std::shared_ptr<QLNQTSampleEntryAtom> QLNQTSampleEntryAtom::make(quint32 dataFormat)
{
    return std::make_shared<QLNQTSampleEntryAtom>(dataFormat);
}

bool QLNQTSampleEntryAtom::parsePayload(QLNQTByteReader& r, int depth, Error* error)
{
    // The reserved bytes are dropped here and written back as zeros, whatever they held.
    r.skip(6);
    m_dataReferenceIndex = r.u16();
    if (!r.ok())
        return fail(error, QStringLiteral("too short"), QLNQTErrorTruncated);
    if (m_opaque) {
        setPayload(r.bytes(r.remaining()));
        return true;
    }
    // The hook must consume exactly its fields, since the children are read from where it stops.
    if (!parseEntryFields(r, error))
        return false;
    if (!r.ok())
        return fail(error, QStringLiteral("too short for its fields"), QLNQTErrorTruncated);
    return parseChildren(r, depth, error);
}

void QLNQTSampleEntryAtom::writePayload(QByteArray& out) const
{
    QLNQTByteWriter w(out);
    w.zeros(6);
    w.u16(m_dataReferenceIndex);
    if (m_opaque) {
        out.append(payload());
        return;
    }
    writeEntryFields(out);
    writeChildren(out);
}

bool QLNQTSampleEntryAtom::parseEntryFields(QLNQTByteReader&, Error*)
{
    return true;
}

void QLNQTSampleEntryAtom::writeEntryFields(QByteArray&) const {}
