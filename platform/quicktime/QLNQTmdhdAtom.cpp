#include "platform/quicktime/QLNQTmdhdAtom.h"

#include "platform/quicktime/QLNQTByteReader.h"
#include "platform/quicktime/QLNQTByteWriter.h"

QLNQTmdhdAtom::QLNQTmdhdAtom() : QLNQTFullAtom(QLNQTType("mdhd")) {}

std::shared_ptr<QLNQTmdhdAtom> QLNQTmdhdAtom::make(quint32 timeScale, quint64 duration, quint16 language)
{
    auto a = std::make_shared<QLNQTmdhdAtom>();
    a->m_timeScale = timeScale;
    a->m_duration = duration;
    a->m_language = language;
    return a;
}

quint8 QLNQTmdhdAtom::serializedVersion() const
{
    const bool wide = m_creationTime > 0xFFFFFFFFu || m_modificationTime > 0xFFFFFFFFu || m_duration > 0xFFFFFFFFu;
    return version() == 1 || wide ? 1 : 0;
}

bool QLNQTmdhdAtom::parseFields(QLNQTByteReader& r, int, Error* error)
{
    if (version() > 1)
        return fail(error, QStringLiteral("unknown version %1").arg(version()));
    const bool v1 = version() == 1;
    m_creationTime = v1 ? r.u64() : r.u32();
    m_modificationTime = v1 ? r.u64() : r.u32();
    m_timeScale = r.u32();
    m_duration = v1 ? r.u64() : r.u32();
    m_language = r.u16();
    m_quality = r.u16();
    if (!r.ok())
        return fail(error, QStringLiteral("too short"), QLNQTErrorTruncated);
    keepRest(r);
    return true;
}

void QLNQTmdhdAtom::writeFields(QByteArray& out) const
{
    QLNQTByteWriter w(out);
    if (serializedVersion() == 1) {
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
    w.u16(m_language);
    w.u16(m_quality);
    out.append(payload());
}
