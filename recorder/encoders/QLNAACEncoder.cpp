#include "recorder/encoders/QLNAACEncoder.h"

#include <algorithm>
#include <limits>

#include "recorder/encoders/QLNEncoderSettingsKeys.h"

namespace
{
QString describe(const QVariant& value)
{
    return value.isValid() ? value.toString() : QStringLiteral("(null)");
}
} // namespace

QLNAACEncoder::QLNAACEncoder()
{
    m_output = AudioStreamBasicDescription{};
    m_output.mSampleRate = 48000;
    m_output.mFormatID = kAudioFormatMPEG4AAC;
    m_output.mFramesPerPacket = 1024;
    m_output.mChannelsPerFrame = 16;
}

std::optional<QString> QLNAACEncoder::hashForSettingsDictionary(const QVariantMap& settings)
{
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(&settings));
    return QStringLiteral("AAC-%1-%2-%3")
        .arg(describe(settings.value(QLNEncoderSettingsKeys::sampleRate)),
             describe(settings.value(QLNEncoderSettingsKeys::bitrate)), QString::fromLatin1(address));
}

QVariantMap QLNAACEncoder::settingsDictionary() const
{
    return {{QLNEncoderSettingsKeys::sampleRate, m_output.mSampleRate},
            {QLNEncoderSettingsKeys::bitrate, uint32_t(m_bitrate / 1000)}};
}

void QLNAACEncoder::setSettingsDictionary(const QVariantMap& settings)
{
    // Missing keys keep the defaults (48 kHz, 192 kb/s).
    if (settings.contains(QLNEncoderSettingsKeys::sampleRate))
        m_output.mSampleRate = settings.value(QLNEncoderSettingsKeys::sampleRate).toDouble();
    if (settings.contains(QLNEncoderSettingsKeys::bitrate))
        m_bitrate = uint32_t(std::clamp<qint64>(settings.value(QLNEncoderSettingsKeys::bitrate).toLongLong(),
                                                0, std::numeric_limits<uint32_t>::max() / 1000)) *
                    1000;
}

MediaTime QLNAACEncoder::segmentSamples() const
{
    return m_segmentDuration.convertScale(inputSamples(0).timescale, MediaTimeRoundingMethod::QuickTime);
}

bool QLNAACEncoder::setupWithError(QString* error)
{
    m_nextSegment = segmentSamples();
    m_recordingEnd = MediaTime::invalid();
    m_shouldResetConverter = false;
    if (!QLNAudioEncoder::setupWithError(error))
        return false;
    const OSStatus status = m_audioConverter->setEncodeBitRate(m_bitrate);
    if (status != 0) {
        const QString text =
            QStringLiteral(
                "Error: AAC Audio Encoder: The selected bitrate is too high (%1 Kb/s). It should max "
                "160Kb/s per audio channel. Please modify your AV Preset accordingly (error: %2)")
                .arg(m_bitrate / 1000)
                .arg(status);
        releaseResources();
        if (error)
            *error = text;
        sendMessage(text, 0, true);
        return false;
    }
    return true;
}

void QLNAACEncoder::startNextSegmentIfNeeded()
{
    if (m_isSetUp && m_shouldResetConverter && !m_shouldAddTrimDurationAtEnd) {
        // A new segment starts with fresh priming.
        m_audioConverter->reset();
        m_audioConverted -= outputSamples(m_primingFrames);
        m_shouldResetConverter = false;
        m_shouldAddTrimDurationAtStart = true;
        m_trimTimeLeft = outputSamples(m_primingFrames);
    }
}

void QLNAACEncoder::encodeSampleBuffer(const SampleBufferRef& sampleBuffer)
{
    startNextSegmentIfNeeded();
    QLNAudioEncoder::encodeSampleBuffer(sampleBuffer);
    encodeFollowingSegments();
}

void QLNAACEncoder::encodeFollowingSegments()
{
    // One buffer can span several segment ends (silence filled into a long input gap): each
    // closed segment restarts the encoder for the next.
    while (m_isSetUp && m_shouldResetConverter && !m_shouldAddTrimDurationAtEnd &&
           m_audioSent < m_audioReceived) {
        const MediaTime sent = m_audioSent;
        startNextSegmentIfNeeded();
        encode();
        if (m_audioSent == sent)
            break;
    }
}

OSStatus QLNAACEncoder::fillAudioConverterBuffer(uint32_t& ioNumberDataPackets,
                                                 AudioConverter::InputBuffer& data)
{
    if (m_nextSegment.isNumeric() && m_nextSegment.value != 0) {
        const MediaTime sent =
            m_audioSent.convertScale(m_nextSegment.timescale, MediaTimeRoundingMethod::QuickTime);
        if (m_nextSegment.value == sent.value) {
            // The segment is complete: no more input, so the encoder flushes its tail.
            m_shouldResetConverter = true;
            m_shouldAddTrimDurationAtEnd = true;
            ioNumberDataPackets = 0;
            data = {};
            m_nextSegment += segmentSamples();
            // Once stopped, the recording's end closes the last segment.
            if (m_recordingEnd.isNumeric() && m_nextSegment > m_recordingEnd)
                m_nextSegment = m_recordingEnd;
            return 0;
        }
        if (m_shouldResetConverter) {
            ioNumberDataPackets = 0;
            data = {};
            return 0;
        }
        m_allowedSamplesToBeSent = uint32_t(
            std::clamp<int64_t>(m_nextSegment.value - sent.value, 0, std::numeric_limits<uint32_t>::max()));
    } else if (m_shouldResetConverter) {
        ioNumberDataPackets = 0;
        data = {};
        return 0;
    }
    return QLNAudioEncoder::fillAudioConverterBuffer(ioNumberDataPackets, data);
}

void QLNAACEncoder::stop()
{
    QLNBaseEncoder::stop();
    if (!m_isSetUp)
        return;
    // The waiting buffers go through first: silence filled into gaps among them belongs to the
    // recording, so its end is only known afterwards. Segment ends among them close as usual.
    for (const auto& buffer : takeWaitingBuffers())
        encodeSampleBuffer(buffer);
    // The last segment ends with the last received sample; one more sample keeps the loop asking
    // the converter until it has flushed.
    m_recordingEnd =
        m_audioReceived.convertScale(inputSamples(0).timescale, MediaTimeRoundingMethod::QuickTime);
    if (!(m_nextSegment.isNumeric() && m_nextSegment.value != 0 && m_nextSegment < m_recordingEnd))
        m_nextSegment = m_recordingEnd;
    m_audioReceived += inputSamples(1);
    // Samples after a segment end that came with the last buffer still need their segment.
    startNextSegmentIfNeeded();
    encode();
    encodeFollowingSegments();
}
