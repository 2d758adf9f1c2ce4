#include "platform/quicktime/QLNQTmvhdAtom.h"

#include "platform/quicktime/QLNQTByteReader.h"
#include "platform/quicktime/QLNQTByteWriter.h"

const std::array<qint32, 9> QLNQTmvhdAtom::kIdentityMatrix = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};

QLNQTmvhdAtom::QLNQTmvhdAtom() : QLNQTFullAtom(QLNQTType("mvhd")), m_matrix(kIdentityMatrix) {}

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
    if (version() > 1)
        return fail(error, QStringLiteral("unknown version %1").arg(version()));
    const bool v1 = version() == 1;
    m_creationTime = v1 ? r.u64() : r.u32();
    m_modificationTime = v1 ? r.u64() : r.u32();
    m_timeScale = r.u32();
    m_duration = v1 ? r.u64() : r.u32();
    m_preferredRate = r.fixed16_16();
    m_preferredVolume = r.fixed8_8();
    m_reserved = r.bytes(10);
    for (auto& m : m_matrix)
        m = r.s32();
    for (auto& t : m_times)
        t = r.u32();
    m_nextTrackID = r.u32();
    if (!r.ok())
        return fail(error, QStringLiteral("too short"), QLNQTErrorTruncated);
    keepRest(r);
    return true;
}

quint8 QLNQTmvhdAtom::serializedVersion() const
{
    const bool wide = m_creationTime > 0xFFFFFFFFu || m_modificationTime > 0xFFFFFFFFu || m_duration > 0xFFFFFFFFu;
    return version() == 1 || wide ? 1 : 0;
}

void QLNQTmvhdAtom::writeFields(QByteArray& out) const
{
    QLNQTByteWriter w(out);
    const bool v1 = serializedVersion() == 1;
    if (v1) {
        w.u64(m_creationTime);
        w.u64(m_modificationTime);
        w.u32(m_timeScale);
        w.u64(m_duration);
    } else {
        w.u32(quint32(m_creationTime));
        w.u32(quint32(m_modificationTime));
        w.u32(m_timeScale);
        w.u32(quint32(m_duration));
    }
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
