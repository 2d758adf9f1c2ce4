/*
 * Reads and writes the media header, leaving the version check and the version-dependent times to
 * the base class. The time scale is passed as a callback because it lies between the time stamps
 * and the duration.
 */
#include "platform/quicktime/QLNQTmdhdAtom.h"

QLNQTmdhdAtom::QLNQTmdhdAtom() : QLNQTHeaderAtom(QLNQTType("mdhd")) {}

std::shared_ptr<QLNQTmdhdAtom> QLNQTmdhdAtom::make(quint32 timeScale, quint64 duration, quint16 language)
{
    auto a = std::make_shared<QLNQTmdhdAtom>();
    // The duration counts units of timeScale: 1200 at a scale of 600 is 2 seconds.
    a->m_timeScale = timeScale;
    a->m_duration = duration;
    a->m_language = language;
    return a;
}

bool QLNQTmdhdAtom::parseFields(QLNQTByteReader& r, int, Error* error)
{
    if (!checkVersion(error))
        return false;
    readTimes(r, [&] { m_timeScale = r.u32(); });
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
    writeTimes(w, [&] { w.u32(m_timeScale); });
    w.u16(m_language);
    w.u16(m_quality);
    out.append(payload());
}
