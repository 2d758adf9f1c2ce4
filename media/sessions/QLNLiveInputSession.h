#pragma once
// The playback session through which a playout item plays a live source. It has no reader and
// no decoder: the source hands it every captured frame on the capture thread and the session keeps
// a short buffer of them (liveBufferSize frames, the oldest dropped). The item pulls one video
// frame per output frame, the session dropping or repeating input frames to match the output
// rate, and pulls audio that the session has converted into the output format.
//
// Threads: intake runs on the capture thread (under the source's sessions lock); delivery and the
// audio conversion on the item's render thread. They share the thread-safe sample-buffer queues,
// the buffered-frame counter (atomic) and the audio ring (one writer, one reader); decompressSize
// is read and written under its lock. m_audioLock guards the converter and the ring's
// replacement (then the base's m_deliveryLock). Reports go to the delegate queue; the missing
// signal check queued by startBuffering holds the session weakly.
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media/live/QLNLiveSource.h"
#include "media/sessions/QLNSessionBase.h"

class AudioSampleRateConverter;

// User default (seconds; zero or less turns the missing-signal report off).
inline const QString LiveInputNoSignalTimeOut = QStringLiteral("LiveInputNoSignalTimeOut");

class QLNLiveInputSession : public QLNSessionBase
{
public:
    // Registers LiveInputNoSignalTimeOut = -5.0 (once; the constructor calls it).
    static void initialize();

    // None without a source. Posts the initial report to the delegate queue.
    static std::shared_ptr<QLNLiveInputSession> create(const QLNLiveSourceRef& liveSource,
                                                       QLNDecompressionSessionDelegate* delegate,
                                                       dispatch::QueuePtr delegateQueue);
    ~QLNLiveInputSession() override;

    bool startBuffering() override;
    void stopBuffering() override {}
    void discard() override;

    // From the live source, for every captured frame (capture thread). The timecode is not used.
    void inputDidProduceVideoBuffer(const SampleBufferRef& video, const SampleBufferRef& audio,
                                    const SampleBufferRef& captions, const QLNTimeValue* timecode);

    SampleBufferRef nextVideoSampleBuffer() override;
    const uint8_t* nextAudioSamples(uint32_t frames) override;

    void setOutputVolume(double volume) override;
    void setOutputAudioStreamBasicDescription(const AudioStreamBasicDescription& format) override;
    void setWaitForActionCompletionCallback(bool wait);
    void updatePlaybackDuration(double seconds) override;
    void updateOutPoint(double) override {}
    void inputFormatWillChange(const QVariantMap&) {}
    void inputFormatDidChange() {}
    bool isFinishedPlaying() const override;

    // From the input's selected display mode.
    QSizeF displaySize() const override;
    QSizeF decodedFrameSize() const override;
    MediaTime frameRateAsCMTime() const override;
    double framerate() const;
    int32_t fieldOrder() const override;

    bool isDropFrame() const override { return true; }
    int64_t numberOfAudioStreams() const { return 1; }
    int64_t numberOfAudioChannels() const override;
    bool finishedReading() const { return true; }
    double currentReadAheadInSeconds() override { return readAheadBufferInSeconds(); }
    MediaTime duration() const override { return m_duration.get(); }
    bool isValid() const override { return m_isValid.load(); }
    FormatDescriptionRef closedCaptionFormatDescription() override;
    FormatDescriptionRef quickTimeDataFormatDescription() override { return nullptr; }
    QString shortDescription() const override;
    QString descriptionForLogs() const override { return sourceDescription(); }
    void loadInfoWithMetadata(bool, bool, const std::function<void()>& completionHandler);

    // --- accessors ---
    const QLNLiveSourceRef& liveSource() const { return m_liveSource; }
    bool muteAudio() const { return m_muteAudio.load(); }
    bool playForever() const { return m_playForever.load(); }
    void setPlayForever(bool playForever) { m_playForever.store(playForever); }
    QString liveSourceName() const { return m_liveSourceName; }
    QString sourceDescription() const { return m_sourceDescription.get(); }
    void setSourceDescription(const QString& text) { m_sourceDescription.set(text); }
    bool waitingForActionCompletionCallback() const { return m_waitingForActionCompletionCallback.load(); }
    double actionCompletionCallBackWaitingTimeOut() const
    {
        return m_actionCompletionCallBackWaitingTimeOut.load();
    }
    uint64_t skippedFramesCountWhileWaitingForActionCompletionCallBack() const
    {
        return m_skippedWhileWaiting.load();
    }
    int32_t liveBufferSize() const { return m_liveBufferSize; }
    double noIncomingSignalTimeoutDuration() const { return m_noIncomingSignalTimeoutDuration; }
    bool incrementPTSEvenWhenNoFrameAreDequeued() const { return m_incrementPTSEvenWhenNoFrameAreDequeued; }
    // Frames in the decoded-video buffer.
    int64_t bufferedFrameCount() const;
    // Counters of the intake and delivery: frames kept, frames dropped (the oldest beyond the
    // buffer, or a second frame due within one output frame), pulls that repeated the last frame
    // and pulls that delivered nothing.
    uint64_t acceptedFrameCount() const { return m_acceptedFrames.load(std::memory_order_relaxed); }
    uint64_t droppedFrameCount() const { return m_droppedFrames.load(std::memory_order_relaxed); }
    uint64_t repeatedFrameCount() const { return m_repeatedFrames.load(std::memory_order_relaxed); }
    uint64_t emptyPullCount() const { return m_emptyPulls.load(std::memory_order_relaxed); }

protected:
    QLNLiveInputSession(const QLNLiveSourceRef& liveSource, QLNDecompressionSessionDelegate* delegate,
                        dispatch::QueuePtr delegateQueue);
    // The initial report; called once the session is held by its shared pointer.
    void postInitialReport();

    // The caption and audio queues of the intake (tests read them).
    BufferQueue* audioBufferQueue() const { return m_audioBufferQueue.get(); }
    BufferQueue* closedCaptionQueue() const { return m_closedCaptionQueue.get(); }

private:
    void enqueueClosedCaptionSample(const SampleBufferRef& captions, const MediaTime& pts,
                                    const MediaTime& duration);
    void markReadyForPlayback();
    SampleBufferRef takeVideoSampleWithAudio();
    void incrementTimeStampsAndUpdateFinishedStatus();
    void checkAndNotifyDelegateForMissingIncomingSignal();
    void setupAudio();
    void setInputAsbd(const AudioStreamBasicDescription& format); // under m_audioLock
    void convertAudioSample(const SampleBufferRef& audio);

    const QLNLiveSourceRef m_liveSource;
    std::atomic<bool> m_muteAudio{false};
    std::atomic<bool> m_accepting{false}; // frames are kept from startBuffering on

    std::mutex m_audioLock; // guards the converter and the input format
    AudioStreamBasicDescription m_inputAsbd{};
    std::unique_ptr<AudioSampleRateConverter> m_audioConverter;
    std::unique_ptr<BufferQueue> m_audioBufferQueue;

    QLNLockedValue<FormatDescriptionRef> m_closedCaptionFormatDescription;
    uint16_t m_ccSequenceCounter = 0; // capture thread
    const bool m_incrementPTSEvenWhenNoFrameAreDequeued = true;
    std::atomic<bool> m_playForever{false};
    std::atomic<bool> m_isValid{true};
    int32_t m_liveBufferSize = 5;

    // Delivery state (render thread).
    SampleBufferRef m_lastDequeuedVideoSample;
    SampleBufferRef m_lastReturnedVideoSample;
    MediaTime m_dequeueEndTimeStamp = kCMTimeZero;
    MediaTime m_outTimeStamp = kCMTimeZero;
    bool m_waitLiveBufferFullAgainBeforeSendingFrames = true;
    std::atomic<bool> m_shouldTellDelegateWeDidnotReceivedAnyFramesForAWhile{true};
    std::atomic<double> m_bufferingStartTime{0}; // host clock; 0 before startBuffering

    QLNLockedValue<QString> m_sourceDescription;
    double m_noIncomingSignalTimeoutDuration = -5.0;
    std::atomic<bool> m_waitingForActionCompletionCallback{false};
    std::atomic<uint64_t> m_skippedWhileWaiting{0};
    std::atomic<double> m_actionCompletionCallBackWaitingTimeOut{0};
    const QString m_liveSourceName;
    std::atomic<uint64_t> m_acceptedFrames{0};
    std::atomic<uint64_t> m_droppedFrames{0};
    std::atomic<uint64_t> m_repeatedFrames{0};
    std::atomic<uint64_t> m_emptyPulls{0};
};
