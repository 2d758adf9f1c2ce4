#pragma once
// Base of the audio encoders: converts the captured interleaved linear PCM of one track into the
// track's format through AudioConverter, picking the input channels with a channel map,
// attaching a channel layout, timing every output buffer on a sample clock of its own and handing
// the results to the delegate. Output memory comes from a QLNAudioBufferPool and is wrapped
// without copying; input memory is read in place.
//
// Thread contract: configure and setupWithError before the first enqueueSampleBuffer; conversion
// runs on the base's encoding queue; stop on the owner's thread, never on the encoding queue.
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <vector>

#include "platform/media/AudioChannelLayout.h"
#include "platform/media/AudioStreamBasicDescription.h"
#include "platform/media/AudioStreamPacketDescription.h"
#include "platform/media/BufferQueue.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/MediaTime.h"
#include "recorder/audio/QLNAudioBufferPool.h"
#include "recorder/encoders/AudioConverter.h"
#include "recorder/encoders/QLNBaseEncoder.h"

class QLNAudioEncoder : public QLNBaseEncoder
{
public:
    QLNAudioEncoder();
    ~QLNAudioEncoder() override;

    static QString name() { return QStringLiteral("Audio"); }
    // Nothing in the base; the subclasses answer.
    static std::optional<QString> hashForSettingsDictionary(const QVariantMap&) { return std::nullopt; }

    void setInputAudioStreamBasicDescription(const AudioStreamBasicDescription& asbd) { m_input = asbd; }
    const AudioStreamBasicDescription& inputAudioStreamBasicDescription() const { return m_input; }
    const AudioStreamBasicDescription& outputAudioStreamBasicDescription() const { return m_output; }
    // size entries; size is the number of output channels.
    void setChannelMap(const int32_t* map, uint64_t size);
    const std::vector<int32_t>& channelMap() const { return m_channelMap; }
    void setChannelLayout(const AudioChannelLayout* layout);
    void setSegmentDuration(const MediaTime& duration) { m_segmentDuration = duration; }
    // The description of the produced audio (after setup).
    FormatDescriptionRef audioFormatDescription() const { return m_outputAudioFormatDescription; }
    // Largest output packet in bytes.
    uint32_t maxCompressedFrameSize();

    virtual QVariantMap settingsDictionary() const { return {}; }
    virtual void setSettingsDictionary(const QVariantMap&) {}
    // False with the reason in *error (also sent to the delegate at level 0).
    virtual bool setupWithError(QString* error);

    void encodeSampleBuffer(const SampleBufferRef& sampleBuffer) override;
    // Ends the loop, then converts what is still waiting, in order, on the caller's thread, so
    // the end of the track is not lost.
    void stop() override;

    bool isExternal() const { return m_isExternal; }
    void setIsExternal(bool isExternal) { m_isExternal = isExternal; }

    // Output frames of encoder priming (AAC), 0 for linear PCM. Valid after setup.
    uint32_t primingFrames() const { return m_primingFrames; }

protected:
    // Runs the converter while input is pending.
    void encode();
    // The converter's input callback.
    virtual OSStatus fillAudioConverterBuffer(uint32_t& ioNumberDataPackets,
                                              AudioConverter::InputBuffer& data);
    bool isAAC() const { return m_output.mFormatID == kAudioFormatMPEG4AAC; }
    // Buffers still in the uncompressed queue, in order.
    std::vector<SampleBufferRef> takeWaitingBuffers();
    // Keeps the input continuous on its own timeline: queues silence for input that never
    // arrived before sampleBuffer, and answers sampleBuffer without what overlaps the audio
    // already received (nullptr when nothing of it is left).
    SampleBufferRef alignToInputTimeline(const SampleBufferRef& sampleBuffer);
    // Queues count samples of silence starting at input sample `first`.
    void enqueueSilence(int64_t first, int64_t count);
    // Sample counts as times at the input and output rates.
    MediaTime inputSamples(int64_t n) const;
    MediaTime outputSamples(int64_t n) const;
    void releaseResources();

    std::unique_ptr<AudioConverter> m_audioConverter;
    std::vector<AudioStreamPacketDescription> m_aspd;
    AudioStreamBasicDescription m_input;
    AudioStreamBasicDescription m_output;
    FormatDescriptionRef m_outputAudioFormatDescription;
    std::unique_ptr<BufferQueue> m_bufferQueue;
    uint32_t m_maxCompressedFrameSize = 0;
    std::unique_ptr<QLNAudioBufferPool> m_audioBufferPool;
    QLNAudioBufferRef m_currentAudioBuffer;
    SampleBufferRef m_currentSampleBuffer;
    uint64_t m_leftInCurrentSampleBuffer = 0;
    uint32_t m_allowedSamplesToBeSent = 2002;
    MediaTime m_pts;
    MediaTime m_audioReceived = MediaTime::make(0, 48000);
    MediaTime m_audioSent = MediaTime::make(0, 48000);      // input samples
    MediaTime m_audioConverted = MediaTime::make(0, 48000); // output samples
    MediaTime m_trimTimeLeft;
    bool m_shouldAddTrimDurationAtStart = false;
    bool m_shouldAddTrimDurationAtEnd = false;
    MediaTime m_segmentDuration = MediaTime::make(int64_t(43200) * 48000, 48000);
    std::vector<int32_t> m_channelMap;
    std::optional<AudioChannelLayout> m_audioChannelLayout;
    bool m_isExternal = false;
    uint32_t m_primingFrames = 0;
    bool m_isSetUp = false;
    // Input sample (at the input rate) where the next buffer should start; invalid before the
    // first buffer.
    std::optional<int64_t> m_nextInputSample;
    BlockBufferRef m_silence; // zeros shared by the silence buffers
    FormatDescriptionRef m_silenceFormat;
};
