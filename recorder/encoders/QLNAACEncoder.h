#pragma once
// AAC at a chosen sample rate and bit rate, at most 8 channels, through libavcodec's native
// encoder. The encoder's priming and its final partial packet are marked with trim attachments,
// and the encoder is restarted at every segment boundary so that each segment of a segmented
// recording holds a complete AAC stream.
#include <QString>
#include <QVariantMap>
#include <optional>

#include "recorder/encoders/QLNAudioEncoder.h"

class QLNAACEncoder : public QLNAudioEncoder
{
public:
    QLNAACEncoder();

    static QString name() { return QStringLiteral("AAC"); }
    static bool isCompatibleMP4() { return true; }
    static bool isCompatibleLiveStreaming() { return true; }
    // "AAC-<sampleRate>-<bitrate>-<address of the dictionary>": two dictionary objects never hash
    // alike.
    static std::optional<QString> hashForSettingsDictionary(const QVariantMap& settings);

    // sampleRate (Hz, double) and bitrate (kb/s).
    QVariantMap settingsDictionary() const override;
    void setSettingsDictionary(const QVariantMap& settings) override;
    bool setupWithError(QString* error) override;
    void encodeSampleBuffer(const SampleBufferRef& sampleBuffer) override;
    // Flushes the encoder with the end trim, on the caller's thread.
    void stop() override;

    uint32_t bitrate() const { return m_bitrate; }

protected:
    OSStatus fillAudioConverterBuffer(uint32_t& ioNumberDataPackets,
                                      AudioConverter::InputBuffer& data) override;

private:
    // Resets the encoder before the first samples of the next segment, once the last segment's
    // tail has been trimmed.
    void startNextSegmentIfNeeded();
    // Goes on converting past segment ends while input is waiting.
    void encodeFollowingSegments();
    // The segment duration as a count of input samples.
    MediaTime segmentSamples() const;

    uint32_t m_bitrate = 192000; // bits per second
    bool m_shouldResetConverter = false;
    MediaTime m_nextSegment;  // input sample count at which the current segment ends
    MediaTime m_recordingEnd; // input sample count of the end, once stopped
};
