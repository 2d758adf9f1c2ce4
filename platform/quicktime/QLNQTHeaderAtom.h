#pragma once
// A header atom ("mvhd", "tkhd", "mdhd") with creation and modification times and a duration:
// 32-bit values in version 0, 64-bit in version 1. Written as version 0 unless a value needs 64 bits.
#include "platform/quicktime/QLNQTByteReader.h"
#include "platform/quicktime/QLNQTByteWriter.h"
#include "platform/quicktime/QLNQTFullAtom.h"

class QLNQTHeaderAtom : public QLNQTFullAtom
{
public:
    using QLNQTFullAtom::QLNQTFullAtom;

    quint64 duration() const { return m_duration; }
    void setDuration(quint64 v) { m_duration = v; }
    quint64 creationTime() const { return m_creationTime; }
    void setCreationTime(quint64 v) { m_creationTime = v; }
    quint64 modificationTime() const { return m_modificationTime; }
    void setModificationTime(quint64 v) { m_modificationTime = v; }

protected:
    quint8 serializedVersion() const override
    {
        const bool wide =
            m_creationTime > 0xFFFFFFFFu || m_modificationTime > 0xFFFFFFFFu || m_duration > 0xFFFFFFFFu;
        return version() == 1 || wide ? 1 : 0;
    }
    // False (with the error) for a version this layout does not know.
    bool checkVersion(Error* error)
    {
        if (version() <= 1)
            return true;
        return fail(error, QStringLiteral("unknown version %1").arg(version()));
    }
    // The creation and modification times, the fields that come before the duration (the time
    // scale, or the track identifier), and the duration.
    template <typename Middle> void readTimes(QLNQTByteReader& r, Middle&& middle)
    {
        m_creationTime = readTime(r);
        m_modificationTime = readTime(r);
        middle();
        m_duration = readTime(r);
    }
    template <typename Middle> void writeTimes(QLNQTByteWriter& w, Middle&& middle) const
    {
        writeTime(w, m_creationTime);
        writeTime(w, m_modificationTime);
        middle();
        writeTime(w, m_duration);
    }
    // A time or duration in the width of the atom's version.
    quint64 readTime(QLNQTByteReader& r) const { return version() == 1 ? r.u64() : r.u32(); }
    void writeTime(QLNQTByteWriter& w, quint64 v) const
    {
        if (serializedVersion() == 1)
            w.u64(v);
        else
            w.u32(quint32(v));
    }

    quint64 m_creationTime = 0;
    quint64 m_modificationTime = 0;
    quint64 m_duration = 0;
};
