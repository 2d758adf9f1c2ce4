/*
 * Reads and writes the movie header as a fixed sequence of fields after the version-dependent
 * times. Reserved bytes and the six preview, selection and current times are carried through
 * unchanged, as is any data after the last field.
 */
#include "platform/quicktime/QLNQTmvhdAtom.h"

// Row by row, the first two columns are 16.16 fixed point and the third is 2.30, so 0x10000 and
// 0x40000000 both stand for 1.0.
const std::array<qint32, 9> QLNQTmvhdAtom::kIdentityMatrix = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};

QLNQTmvhdAtom::QLNQTmvhdAtom() : QLNQTHeaderAtom(QLNQTType("mvhd")), m_matrix(kIdentityMatrix) {}

std::shared_ptr<QLNQTmvhdAtom> QLNQTmvhdAtom::make(quint32 timeScale, quint64 duration, quint32 nextTrackID)
{
    auto a = std::make_shared<QLNQTmvhdAtom>();
    a->m_timeScale = timeScale;
    a->m_duration = duration;
    a->m_nextTrackID = nextTrackID;
    return a;
}

bool QLNQTmvhdAtom::parseFields(QLNQTByteReader& r, int, Error* error)
{
    if (!checkVersion(error))
        return false;
    readTimes(r, [&] { m_timeScale = r.u32(); });
    m_preferredRate = r.fixed16_16();
    m_preferredVolume = r.fixed8_8();
    m_reserved = r.bytes(10);
    for (auto& m : m_matrix)
        m = r.s32();
    for (auto& t : m_times)
        t = r.u32();
    m_nextTrackID = r.u32();
    // One check covers all the reads above. The fields after the times take 80 bytes: 4 + 2 + 10 +
    // 36 + 24 + 4.
    if (!r.ok())
        return fail(error, QStringLiteral("too short"), QLNQTErrorTruncated);
    keepRest(r);
    return true;
}

void QLNQTmvhdAtom::writeFields(QByteArray& out) const
{
    QLNQTByteWriter w(out);
    writeTimes(w, [&] { w.u32(m_timeScale); });
    w.fixed16_16(m_preferredRate);
    w.fixed8_8(m_preferredVolume);
    w.bytes(m_reserved);
    for (auto m : m_matrix)
        w.s32(m);
    for (auto t : m_times)
        w.u32(t);
    w.u32(m_nextTrackID);
    out.append(payload());
}
