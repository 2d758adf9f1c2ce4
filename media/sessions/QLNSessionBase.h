#pragma once
// The abstract playback session that a playout item pulls from once per output frame: a decoded
// video frame, a block of output audio, a caption sample and a timecode sample. The base holds
// the state every kind of session shares and delivers audio (with late and drop correction),
// captions, subtitles and timecode; the concrete sessions fill the queues.
//
// Threads: the item's render thread calls the deliveries; the concrete session's queues fill the
// queues and the audio ring. The ring has one producer (the audio engine's output) and one
// consumer (nextAudioSamples); a pointer it hands out stays valid until the next call.
// Sessions are held by shared pointer: their queued tasks keep them alive.
#include <QList>
#include <QSizeF>
#include <QString>
#include <QVariantList>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/audio/QLNCircularBuffer.h"
#include "media/sessions/QLNDecompressionSessionDelegate.h"
#include "platform/captions/QLNSubtitleRecord.h"
#include "platform/devices/QLNDisplayMode.h"
#include "platform/devices/QLNTimeValue.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/PublishedValue.h"
#include "platform/media/AudioStreamBasicDescription.h"
#include "platform/media/BufferQueue.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

class QLNAssetReader;
class QLNSubtitlesPacketizer;

// A value read and written whole under its own lock (a leaf lock: nothing is called under it).
template <typename T> class QLNLockedValue
{
public:
    QLNLockedValue() = default;
    explicit QLNLockedValue(T v) : m_value(std::move(v)) {}
    T get() const
    {
        std::lock_guard lk(m_lock);
        return m_value;
    }
    void set(T v)
    {
        std::lock_guard lk(m_lock);
        m_value = std::move(v);
    }

private:
    mutable std::mutex m_lock;
    T m_value{};
};

class QLNSessionBase : public std::enable_shared_from_this<QLNSessionBase>
{
public:
    enum Status : int32_t {
        kStatusInitializing = 1,
        kStatusInitialized = 2,
        kStatusBuffering = 3,
        kStatusReading = 4,
        kStatusFinishedReading = 5,
        kStatusFinishedDecompressing = 6,
        kStatusFinishedPlaying = 7,
        kStatusIdle = 8,
        kStatusAborted = 9,
    };
    enum Content : int32_t { kContentVideoWithAudio = 0, kContentVideoWithoutAudio = 1, kContentNone = 2 };
    // The largest request of nextAudioSamples: one frame of audio at 48 kHz and 23.976 fps.
    static constexpr uint32_t kScratchFrames = 2002;

    QLNSessionBase(QLNDecompressionSessionDelegate* delegate, dispatch::QueuePtr delegateQueue);
    virtual ~QLNSessionBase();
    QLNSessionBase(const QLNSessionBase&) = delete;
    QLNSessionBase& operator=(const QLNSessionBase&) = delete;

    // --- what the concrete sessions override ---
    virtual QLNAssetReader* asset() const { return nullptr; }
    virtual bool startBuffering() { return true; }
    virtual void stopBuffering() {}
    virtual void discard() {}
    virtual void setAllowedBufferPercentage(double) {}
    virtual double bufferCompletionPercentage() { return 1.0; }
    virtual double currentReadAheadInSeconds() { return 0; }
    virtual SampleBufferRef nextVideoSampleBuffer() { return nullptr; }
    virtual SampleBufferRef nextVideoSampleBufferWithFieldToRender(int32_t* /*field*/)
    {
        return nextVideoSampleBuffer();
    }
    virtual void updatePlaybackPTSBasedOnSampleBufferIfNeeded(const SampleBufferRef&) {}
    virtual FormatDescriptionRef closedCaptionFormatDescription();
    virtual FormatDescriptionRef quickTimeDataFormatDescription();
    virtual void setInPointInSeconds(double) {}
    virtual void setOutPointInSeconds(double) {}
    virtual void setStartPositionInSeconds(double) {}
    // Crosspoints or their dictionary forms.
    virtual void setAudioMixerCrossPoints(const QVariantList&) {}
    virtual void setOutputVolume(double) {}
    virtual void setOutputFrameDuration(const MediaTime& duration) { m_outputFrameDuration.set(duration); }
    virtual void updateOutPoint(double) {}
    virtual void updatePlaybackDuration(double) {}
    virtual bool isValid() const { return false; }
    virtual bool isFinishedPlaying() const { return false; }
    virtual bool isDropFrame() const { return false; }
    virtual bool shouldInverseFieldOrder() const { return false; }
    virtual int64_t numberOfAudioChannels() const { return 0; }
    virtual int64_t firstFrameNumber() const { return 0; }
    // Read as a rate (value frames per time scale seconds).
    virtual MediaTime frameRateAsCMTime() const { return MediaTime::make(1, 1); }
    virtual QString descriptionForLogs() const { return QString(); }
    virtual QString shortDescription() const { return QString(); }
    virtual double diskReadPerformanceCpt() { return 0; }
    virtual double diskReadPerformanceElapsedTime() { return 0; }
    virtual int64_t decompressionPerformanceCpt() { return 0; }
    virtual double decompressionPerformanceElapsedTime() { return 0; }
    virtual void scrubToTime(double seconds, bool quickly, bool precisely, bool backwards);
    void scrubToTime(double seconds, bool quickly, bool precisely)
    {
        scrubToTime(seconds, quickly, precisely, false);
    }
    virtual MediaTime playbackDuration() const { return m_duration.get(); }
    virtual MediaTime remainingTime() const;
    virtual MediaTime elapsedTime() const;
    virtual void setDuration(const MediaTime& duration) { m_duration.set(duration); }

    // --- deliveries ---
    // n frames of output audio (n at most kScratchFrames), valid until the next call; none for
    // content 1 or a request beyond the scratch block.
    virtual const uint8_t* nextAudioSamples(uint32_t frames);
    SampleBufferRef videoBufferCopyHead();
    SampleBufferRef videoBufferHead();
    MediaTime videoPresentationTimestamp() const { return m_playbackPTS.get(); }
    void enqueueClosedCaptionSampleBuffer(const SampleBufferRef& sampleBuffer);
    SampleBufferRef nextClosedCaptionSampleBufferWithPTS(const MediaTime& pts);
    SampleBufferRef nextTimecodeSampleBufferWithPTS(const MediaTime& pts);

    // --- subtitles ---
    QLNSubtitleRecordRef currentSubtitleRecord() const;
    void addSubtitleRecords(QList<QLNSubtitleRecordRef> records);
    void deleteSubtitleRecords();
    QList<QLNSubtitleRecordRef> subtitleRecords() const;
    void setSubtitleFilePath(const QString& path);
    int subtitleMode() const;

    // --- time ---
    void incrementPlaybackPTSBy(const MediaTime& t);
    void setPlaybackPTS(const MediaTime& t) { m_playbackPTS.set(t); }
    MediaTime naturalFrameDuration() const;
    void setReadAheadBufferInSeconds(double seconds);
    double readAheadBufferInSeconds() const { return m_readAheadBufferInSeconds.load(); }
    bool isStillImage() const;
    virtual QSizeF decodedFrameSize() const;
    virtual QSizeF displaySize() const;
    virtual int32_t fieldOrder() const;
    // The asset's duration; zero without one.
    virtual MediaTime duration() const;

    // --- accessors ---
    QString displayName() const { return m_displayName.get(); }
    void setDisplayName(const QString& name) { m_displayName.set(name); }
    int32_t status() const { return m_status.load(); }
    virtual void setStatus(int32_t status) { m_status.store(status); }
    int32_t content() const { return m_content.load(); }
    void setContent(int32_t content) { m_content.store(content); }
    QLNDisplayModeRef outputDisplayMode() const { return m_outputDisplayMode.get(); }
    void setOutputDisplayMode(QLNDisplayModeRef mode) { m_outputDisplayMode.set(std::move(mode)); }
    AudioStreamBasicDescription outputAudioStreamBasicDescription() const { return m_outputFormat.get(); }
    virtual void setOutputAudioStreamBasicDescription(const AudioStreamBasicDescription& format);
    uint32_t bufferFormat() const { return m_bufferFormat.load(); }
    void setBufferFormat(uint32_t format) { m_bufferFormat.store(format); }
    QSizeF decompressSize() const { return m_decompressSize.get(); }
    void setDecompressSize(const QSizeF& size) { m_decompressSize.set(size); }
    QSizeF outputFrameDimensions() const { return m_outputFrameDimensions.get(); }
    void setOutputFrameDimensions(const QSizeF& size) { m_outputFrameDimensions.set(size); }
    MediaTime outputFrameDuration() const { return m_outputFrameDuration.get(); }
    bool isReadyForPlayback() const { return m_isReadyForPlayback.load(); }
    void setIsReadyForPlayback(bool ready) { m_isReadyForPlayback.store(ready); }
    std::optional<QLNTimeValue> lastReturnedTimecode() const { return m_lastReturnedTimecode.get(); }
    void setLastReturnedTimecode(std::optional<QLNTimeValue> t) { m_lastReturnedTimecode.set(std::move(t)); }
    bool disablePlaybackPTSUpdate() const { return m_disablePlaybackPTSUpdate.load(); }
    void setDisablePlaybackPTSUpdate(bool v) { m_disablePlaybackPTSUpdate.store(v); }
    bool shouldProduceGlobalIOSurface() const { return m_shouldProduceGlobalIOSurface.load(); }
    void setShouldProduceGlobalIOSurface(bool v) { m_shouldProduceGlobalIOSurface.store(v); }
    bool metalAPIEnabled() const { return m_metalAPIEnabled.load(); }
    void setMetalAPIEnabled(bool v) { m_metalAPIEnabled.store(v); }
    QString validationErrorReasonString() const { return m_validationErrorReasonString.get(); }
    void setValidationErrorReasonString(const QString& s) { m_validationErrorReasonString.set(s); }
    double decodeAheadBufferInSeconds() const { return m_decodeAheadBufferInSeconds.load(); }
    void setDecodeAheadBufferInSeconds(double s) { m_decodeAheadBufferInSeconds.store(s); }
    MediaTime allowedReadAheadBufferDuration() const { return m_allowedReadAheadBufferDuration.get(); }
    MediaTime allowedDecodeAheadBufferDuration() const { return m_allowedDecodeAheadBufferDuration.get(); }
    QLNDecompressionSessionDelegate* delegate() const { return m_delegate.load(); }
    // Not owned; the owner clears it before it goes away.
    void setDelegate(QLNDecompressionSessionDelegate* delegate) { m_delegate.store(delegate); }
    const dispatch::QueuePtr& delegateQueue() const { return m_delegateQueue; }
    uint32_t audioSamplesBuffered() const { return m_audioSamplesBuffered.load(); }
    BufferQueue* uncompressedBufferQueue() const { return m_uncompressedBufferQueue.get(); }

    // Every line the session writes; the technical log unless a subclass (a test) catches them.
    virtual void logMessage(const QString& text, int64_t level, bool show) const;
    // Lines that go to the system console (standard error).
    virtual void consoleMessage(const QString& text) const;

protected:
    // " \"<descriptionForLogs>\"" after the audio lines.
    QString descriptionSuffix() const;
    // Posts a report to the delegate queue with the delegate of now (none: nothing). The report
    // goes into the queued block as it is: one capturing a few values costs no allocation.
    template <typename Report> void postToDelegate(Report report)
    {
        if (!m_delegate.load() || !m_delegateQueue)
            return;
        // The delegate of delivery time: one cleared meanwhile (an item let go) hears nothing.
        m_delegateQueue->async([self = shared_from_this(), report = std::move(report)]() mutable {
            if (QLNDecompressionSessionDelegate* now = self->m_delegate.load())
                report(now);
        });
    }

    QLNLockedValue<QString> m_displayName;
    std::atomic<int32_t> m_status{kStatusInitializing};
    std::atomic<int32_t> m_content{kContentNone};
    QLNLockedValue<AudioStreamBasicDescription> m_outputFormat{
        AudioStreamBasicDescription::linearPCM(48000, 2, 16)};
    QLNLockedValue<QLNDisplayModeRef> m_outputDisplayMode;
    std::unique_ptr<BufferQueue> m_uncompressedBufferQueue;
    std::mutex m_captionLock; // captions come from the reading queue or, carried in frames, the render thread
    SampleBufferRef m_pendingCaptionBuffer;
    std::unique_ptr<QLNCircularBuffer> m_circularAudioBuffer;
    std::vector<uint8_t> m_nextAudioSamples; // scratch block; empty: none
    // Delivery state, the render thread's (a scrub resets it under m_deliveryLock).
    uint64_t m_audioBytesToDiscard = 0;
    uint64_t m_audioSamplesLateToLog = 0;
    std::atomic<uint32_t> m_audioSamplesBuffered{0};
    int64_t m_lastAudioReadSize = 0;
    std::mutex m_deliveryLock;
    std::mutex m_performanceSync;
    int32_t m_decompressionPerformanceCpt = 0;
    double m_decompressionPerformanceElapsedTime = 0;
    QLNLockedValue<MediaTime> m_duration{MediaTime::make(250, 25)};
    QLNLockedValue<MediaTime> m_playbackPTS;
    std::atomic<QLNDecompressionSessionDelegate*> m_delegate;
    dispatch::QueuePtr m_delegateQueue;
    std::unique_ptr<BufferQueue> m_closedCaptionQueue;
    std::unique_ptr<BufferQueue> m_timecodeQueue;
    std::atomic<uint32_t> m_bufferFormat{fourCC("2vuy")};
    std::atomic<bool> m_isReadyForPlayback{false};
    QLNLockedValue<QSizeF> m_decompressSize{QSizeF(0, 0)};
    QLNLockedValue<QSizeF> m_outputFrameDimensions{QSizeF(0, 0)};
    QLNLockedValue<MediaTime> m_outputFrameDuration;
    std::atomic<double> m_readAheadBufferInSeconds{8.0};
    // Set by the render thread, read by the loops every sample: neither side waits for the other.
    PublishedValue<MediaTime> m_allowedReadAheadBufferDuration;
    PublishedValue<MediaTime> m_allowedDecodeAheadBufferDuration;
    QLNLockedValue<std::optional<QLNTimeValue>> m_lastReturnedTimecode;
    std::atomic<bool> m_disablePlaybackPTSUpdate{false};
    std::atomic<bool> m_shouldProduceGlobalIOSurface{false};
    std::atomic<bool> m_metalAPIEnabled{false};
    QLNLockedValue<QString> m_validationErrorReasonString;
    mutable std::mutex m_subtitleLock; // guards the packetizer pointer (it locks itself inside)
    std::shared_ptr<QLNSubtitlesPacketizer> m_subtitlesPacketizer;
    std::atomic<double> m_decodeAheadBufferInSeconds{0};
};
