/*
 * Reads and writes the track header fields in one fixed order, with the time fields left to the
 * base class, which picks their width by version. parseFields() and writeFields() must stay mirror
 * images, reserved bytes included. Bytes after the height are kept and written back.
 */
#include "platform/quicktime/QLNQTtkhdAtom.h"

#include "platform/quicktime/QLNQTmvhdAtom.h"

// A new track has all four flags set and a matrix that leaves the picture unchanged.
QLNQTtkhdAtom::QLNQTtkhdAtom()
    : QLNQTHeaderAtom(QLNQTType("tkhd"), 0, kTrackEnabled | kTrackInMovie | kTrackInPreview | kTrackInPoster),
      m_matrix(QLNQTmvhdAtom::kIdentityMatrix)
{
}

std::shared_ptr<QLNQTtkhdAtom> QLNQTtkhdAtom::make(quint32 trackID, quint64 duration, double width,
                                                   double height, double volume)
{
    auto a = std::make_shared<QLNQTtkhdAtom>();
    a->m_trackID = trackID;
    a->m_duration = duration;
    a->m_width = width;
    a->m_height = height;
    a->m_volume = volume;
    return a;
}

bool QLNQTtkhdAtom::parseFields(QLNQTByteReader& r, int, Error* error)
{
    if (!checkVersion(error))
        return false;
    // The track ID and four reserved bytes lie between the modification time and the duration, so
    // they are handled in a callback.
    readTimes(r, [&] {
        m_trackID = r.u32();
        r.skip(4);
    });
    r.skip(8);
    m_layer = r.s16();
    m_alternateGroup = r.s16();
    m_volume = r.fixed8_8();
    r.skip(2);
    for (auto& m : m_matrix)
        m = r.s32();
    m_width = r.fixed16_16();
    m_height = r.fixed16_16();
    // One check covers all reads above; on failure the members may already hold partial values.
    if (!r.ok())
        return fail(error, QStringLiteral("too short"), QLNQTErrorTruncated);
    keepRest(r);
    return true;
}

void QLNQTtkhdAtom::writeFields(QByteArray& out) const
{
    QLNQTByteWriter w(out);
    writeTimes(w, [&] {
        w.u32(m_trackID);
        w.u32(0);
    });
    w.zeros(8);
    w.s16(m_layer);
    w.s16(m_alternateGroup);
    w.fixed8_8(m_volume);
    w.u16(0);
    for (auto m : m_matrix)
        w.s32(m);
    w.fixed16_16(m_width);
    w.fixed16_16(m_height);
    out.append(payload());
}
