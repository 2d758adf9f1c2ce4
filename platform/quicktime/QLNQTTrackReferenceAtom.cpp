/*
 * Stores a track reference as a bare run of 32-bit identifiers with no count; the length of the
 * payload gives their number.
 */
#include "platform/quicktime/QLNQTTrackReferenceAtom.h"

#include "platform/quicktime/QLNQTByteReader.h"
#include "platform/quicktime/QLNQTByteWriter.h"

std::shared_ptr<QLNQTTrackReferenceAtom> QLNQTTrackReferenceAtom::make(quint32 referenceType,
                                                                       std::vector<quint32> trackIDs)
{
    auto a = std::make_shared<QLNQTTrackReferenceAtom>(referenceType);
    a->m_trackIDs = std::move(trackIDs);
    return a;
}

bool QLNQTTrackReferenceAtom::parsePayload(QLNQTByteReader& r, int, Error* error)
{
    // Since the size is a multiple of four, the loop below cannot end in a partial read: 12 bytes
    // give three identifiers, 10 are refused, and none give an empty list.
    if (r.remaining() % 4)
        return fail(error, QStringLiteral("%1 bytes are not a list of track identifiers").arg(r.remaining()));
    m_trackIDs.clear();
    while (!r.atEnd())
        m_trackIDs.push_back(r.u32());
    return true;
}

void QLNQTTrackReferenceAtom::writePayload(QByteArray& out) const
{
    QLNQTByteWriter w(out);
    for (auto id : m_trackIDs)
        w.u32(id);
}
