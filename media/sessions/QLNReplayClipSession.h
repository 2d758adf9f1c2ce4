#pragma once
// Plays a clip straight out of a growing recording file at a rate from 1/32 to 1 (instant-replay
// slow motion). Reading, decoding, budgets and reports are the decompression session's; delivery
// differs: no drop-and-repeat to the output rate; below rate 1 each file frame is held for as many
// output frames as the rate asks (field by field for interlaced pictures), the remainder carried
// over; audio is heard only at rate 1, fed to the audio engine by a task on its own queue as the
// output ring empties.
//
// Threads: deliveries and rate changes from the item's render thread (under the delivery lock),
// audio samples from the reading queue, the audio task on "com.quillonmedia.replayClipSession.
// audioQueue". The task's state is one atomic: 0 idle, 1 running, +2 per pending stop request;
// starts go 0 -> 1 by compare-and-swap, so at most one task runs and a stop request keeps any
// from starting or continuing until it is removed.
#include <atomic>

#include "media/readers/QLNReplayClipAssetReader.h"
#include "media/sessions/QLNDecompressionSession.h"

class QLNReplayClipSession : public QLNDecompressionSession
{
public:
    static constexpr double kMinimumPlaybackRate = 0.03125;
    // The task feeds the engine while the output ring holds at most this many frames.
    static constexpr uint32_t kMaximumBufferedAudioFrames = 9599;

    static std::shared_ptr<QLNReplayClipSession>
    create(const QUrl& url, const QString& sourceDescription, double playbackRate, double inPointInSeconds,
           double outPointInSeconds, uint64_t headerSize, uint64_t bytesPerSecond, uint64_t maxFrameSize,
           QLNDecompressionSessionDelegate* delegate, dispatch::QueuePtr delegateQueue);
    ~QLNReplayClipSession() override;

    static double limitedPlaybackRate(double rate);
    double playbackRate() const { return m_playbackRate.load(); }
    // Limited to 1/32 ... 1 as at creation.
    void setPlaybackRate(double rate);

    bool audioMuted() const override { return m_playbackRate.load() != 1.0; }
    bool ignoreAudioReadAhead() const override { return true; }
    bool startBuffering() override;
    void processAudioSampleBuffer(const SampleBufferRef& sampleBuffer, int32_t trackIndex) override;
    void startAudioProcessingThread();
    const uint8_t* nextAudioSamples(uint32_t frames) override;
    SampleBufferRef nextVideoSampleBuffer() override
    {
        return nextVideoSampleBufferWithFieldToRender(nullptr);
    }
    // *field (interlaced material only): 1 first field, 2 second.
    SampleBufferRef nextVideoSampleBufferWithFieldToRender(int32_t* field) override;
    bool isFinishedPlaying() const override;
    MediaTime playbackDuration() const override;
    MediaTime remainingTime() const override;
    MediaTime elapsedTime() const override;
    MediaTime frameRateAsCMTime() const override;
    void scrubToTime(double seconds, bool quickly, bool precisely, bool backwards) override;
    using QLNDecompressionSession::scrubToTime;

    QLNReplayClipAssetReader* clipReader() const
    {
        return static_cast<QLNReplayClipAssetReader*>(m_asset.get());
    }
    int32_t audioProcessingState() const { return m_shouldProcessAudio.load(); }
    MediaTime slowMoShift() const;
    // Samples read and not yet fed / fed and not yet passed by video.
    int64_t pendingAudioSampleCount() const;
    int64_t processedAudioSampleCount() const;

protected:
    QLNReplayClipSession(std::unique_ptr<QLNAssetReader> reader, double playbackRate,
                         QLNDecompressionSessionDelegate* delegate, dispatch::QueuePtr delegateQueue);
    void assetWillSeek() override;

private:
    void audioProcessingTask();
    // Starts the task when the state goes from 0 to 1.
    void startAudioProcessingIfIdle();
    MediaTime stretched(const MediaTime& t) const;

    std::unique_ptr<BufferQueue> m_audioBufferQueue;
    std::unique_ptr<BufferQueue> m_processedAudioBufferQueue;
    std::atomic<double> m_playbackRate{1.0};
    dispatch::QueuePtr m_audioQueue;
    std::atomic<int32_t> m_shouldProcessAudio{0};
    // The render thread's, under the delivery lock.
    MediaTime m_slowMoShift = MediaTime::make(0, 1);
    SampleBufferRef m_lastVideoSampleBuffer;
};
