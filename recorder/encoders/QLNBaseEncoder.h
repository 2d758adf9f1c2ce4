#pragma once
// The machinery every encoder shares, video or audio: a queue of uncompressed sample buffers, a
// serial encoding queue ("com.quillonmedia.encodingQueue") that drains it, the encoding-time
// measurement, the track index and the delegate.
//
// Encoders are made with std::make_shared: tasks on the encoding queue and the failure report
// keep the encoder alive through shared_from_this.
//
// Thread contract: enqueueSampleBuffer on the producer's thread, never blocking it; the encoding
// loop only on the encoding queue; stop (and finishFrames of the video encoders) never on the
// encoding queue, since they wait on it.
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/foundation/Dispatch.h"
#include "platform/media/BufferQueue.h"
#include "platform/media/SampleBuffer.h"
#include "recorder/encoders/QLNEncoderDelegate.h"

// Values of the encoding-loop state.
inline constexpr int32_t QLNEncodingStateIdle = 0;
inline constexpr int32_t QLNEncodingStateRunning = 1;
// The loop stops after its current buffer and is not restarted until the holder sets 0 again.
inline constexpr int32_t QLNEncodingStateHeld = 2;

class QLNBaseEncoder : public std::enable_shared_from_this<QLNBaseEncoder>
{
public:
    QLNBaseEncoder();
    virtual ~QLNBaseEncoder();
    QLNBaseEncoder(const QLNBaseEncoder&) = delete;
    QLNBaseEncoder& operator=(const QLNBaseEncoder&) = delete;

    // Class-side contract; each concrete class hides these with its own answers.
    static bool isPassthrough() { return false; }
    static bool encodingPerformancesOverriden() { return false; }
    static int64_t quickTimeConfiguration() { return -1; }
    static int64_t mxfConfiguration() { return -1; }
    static bool isCompatibleQuickTime() { return true; }
    static bool isCompatibleMP4() { return false; }
    static bool isCompatibleClassic() { return false; }
    static bool isCompatibleMXFOPAtom() { return false; }
    static bool isCompatibleMXFOP1a() { return false; }
    static bool isCompatibleMXFGenericOP1a() { return false; }
    static bool isCompatibleMXFXDCAMOP1a() { return false; }
    static bool isCompatibleLiveStreaming() { return false; }
    static bool supportsImageProcessing() { return false; }

    // The instance's view of its class's encodingPerformancesOverriden (statics do not dispatch).
    virtual bool measuresEncodingTime() const { return !encodingPerformancesOverriden(); }

    // Appends to the uncompressed queue and starts the loop when it was idle.
    virtual void enqueueSampleBuffer(const SampleBufferRef& sampleBuffer);
    void startEncodingThread();
    // One buffer, on the encoding queue; the subclass's work.
    virtual void encodeSampleBuffer(const SampleBufferRef& sampleBuffer);
    // State 0, then waits until the running loop has ended.
    virtual void stop();

    QLNEncoderDelegate* delegate() const { return m_delegate.load(std::memory_order_acquire); }
    void setDelegate(QLNEncoderDelegate* delegate) { m_delegate.store(delegate, std::memory_order_release); }
    int64_t trackIndex() const { return m_trackIndex.load(std::memory_order_relaxed); }
    void setTrackIndex(int64_t trackIndex) { m_trackIndex.store(trackIndex, std::memory_order_relaxed); }
    // The object's address in the "%p" form: unique among live encoders.
    const QString& uniqueID() const { return m_uniqueID; }

    // Test hook: runs on the encoding queue before every encodeSampleBuffer (to slow one down).
    void setEncodeHookForTesting(std::function<void()> hook) { m_encodeHook = std::move(hook); }

    int32_t encodingState() const { return m_encodingThreadIsRunning.load(); }
    int64_t uncompressedBufferCount() const { return m_uncompressedBufferQueue.bufferCount(); }

protected:
    // To the delegate, when there is one.
    void sendMessage(const QString& message, int64_t level, bool show);
    void sendEncodedSampleBuffer(const SampleBufferRef& sampleBuffer);
    // Time spent encoding since the last call, averaged per buffer (seconds); resets the counters.
    double takeAverageEncodingTime();
    // The loop's body; runs on the encoding queue.
    void encodingLoop();
    // A shared reference when the encoder is owned by one, for tasks that outlive the caller.
    std::shared_ptr<QLNBaseEncoder> strongSelf();

    BufferQueue m_uncompressedBufferQueue{BufferQueue::Ordering::Unsorted};
    dispatch::QueuePtr m_encodingQueue;
    std::atomic<int32_t> m_encodingThreadIsRunning{QLNEncodingStateIdle};

private:
    std::atomic<int64_t> m_trackIndex{0};
    QString m_uniqueID;
    double m_totalEncodingTime = 0.0;
    uint64_t m_numberOfEncodes = 0;
    dispatch::Semaphore m_encodingTimeSemaphore{1};
    std::atomic<QLNEncoderDelegate*> m_delegate{nullptr};
    std::function<void()> m_encodeHook;
};
