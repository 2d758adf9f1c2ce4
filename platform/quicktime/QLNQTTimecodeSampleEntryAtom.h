#pragma once
// Timecode sample description ("tmcd"): flags, time scale, frame duration and frames per second,
// with the source reference name (the reel) in a "name" extension.
#include "platform/quicktime/QLNQTSampleEntryAtom.h"

#include <optional>

class QLNQTTimecodeSampleEntryAtom : public QLNQTSampleEntryAtom
{
public:
    static constexpr quint32 kDropFrame = 0x1;
    static constexpr quint32 kMax24Hour = 0x2;
    static constexpr quint32 kNegativeTimesOK = 0x4;
    static constexpr quint32 kCounter = 0x8;

    QLNQTTimecodeSampleEntryAtom();
    // reelName empty still writes the "name" extension with an empty string.
    static std::shared_ptr<QLNQTTimecodeSampleEntryAtom> make(quint32 timeScale, quint32 frameDuration,
                                                              quint8 numberOfFrames, quint32 flags,
                                                              const QByteArray& reelName = {},
                                                              quint16 language = 0);

    quint32 timecodeFlags() const { return m_flags; }
    void setTimecodeFlags(quint32 v) { m_flags = v; }
    bool isDropFrame() const { return m_flags & kDropFrame; }
    quint32 timeScale() const { return m_timeScale; }
    quint32 frameDuration() const { return m_frameDuration; }
    quint8 numberOfFrames() const { return m_numberOfFrames; }

    std::optional<QByteArray> sourceReferenceName(quint16* language = nullptr) const;
    void setSourceReferenceName(const QByteArray& name, quint16 language = 0);

protected:
    bool parseEntryFields(QLNQTByteReader& reader, Error* error) override;
    void writeEntryFields(QByteArray& out) const override;

private:
    quint32 m_reserved = 0;
    quint32 m_flags = 0;
    quint32 m_timeScale = 0;
    quint32 m_frameDuration = 0;
    quint8 m_numberOfFrames = 0;
    quint8 m_reserved2 = 0;
};
