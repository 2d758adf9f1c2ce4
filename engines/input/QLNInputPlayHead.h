#pragma once
// An input engine's play head and its side of the outputs: the frame a render pass asks for (from
// the records, the live cache or a decode through the play head's reader), the rendered copies the
// outputs pull by pass, the decodes ahead of it, the caches of live and decoded pictures, the
// frames it points at, and the outputs that use the engine.
//
// Threads: the render loop asks for passes and readiness; the outputs pull from their device
// threads; decodes finish on the reader's threads; the capture thread adds live frames; decoded
// frames are cached on the engine's work queue. Each part keeps its own lock (caches, references,
// rendered queue, decodes); the reader seam and the outputs have one each. The frame-index lock is
// taken first whenever one of these is needed with it. A pass allocates nothing: the helpers
// below take templates or fixed slots, never a std::function made per pass.
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "engines/controller/QLNEngineControllerInput.h"
#include "engines/frames/QLNTimeStampedFrame.h"
#include "engines/input/QLNInputFrameCaches.h"
#include "engines/input/QLNInputFrameReferences.h"
#include "engines/input/QLNOutputFrameQueue.h"
#include "engines/input/QLNPlayHeadDecodes.h"
#include "engines/input/QLNPlayHeadReader.h"
#include "platform/devices/QLNTimeValue.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/MediaTime.h"

class QLNEngineFileReader;
class QLNVantrelOutputEngine;

namespace engines
{

class QLNBufferQueue;
class QLNInputEngineAudio;
class QLNInputFiles;
class QLNInputFrameIndex;
class QLNRecordingReaderAdapter;
class QLNReplayOutputEngine;
class QLNVantrelInputEngine;

class QLNInputPlayHead
{
public:
    // The engine answers its mode, names, controller and session; the others are its parts.
    QLNInputPlayHead(QLNVantrelInputEngine& engine, QLNInputFrameIndex& index, QLNInputFiles& files,
                     QLNInputEngineAudio& audio, const std::atomic<bool>& logReasons);
    ~QLNInputPlayHead();
    QLNInputPlayHead(const QLNInputPlayHead&) = delete;
    QLNInputPlayHead& operator=(const QLNInputPlayHead&) = delete;

    // The queue decoded frames are cached on.
    void setWorkQueue(dispatch::QueuePtr queue) { m_workQueue = std::move(queue); }
    QLNInputFrameCaches& caches() { return m_caches; }
    const QLNInputFrameCaches& caches() const { return m_caches; }
    QLNInputFrameReferences& references() { return m_references; }
    const QLNInputFrameReferences& references() const { return m_references; }

    // --- stream times and readiness ---
    // A time before the session's start names no frame (all ones).
    uint64_t timeStampFrameNumber(double timeStamp) const;
    bool isReadyForPlaybackAtTimeStamp(double timeStamp);

    // --- the passes ---
    void appendFrameWithInputTimestamp(double timeStamp, double playbackRate, bool playingStepByStep,
                                       uint64_t pass, const QLNRenderCompletion& completion);
    void setLastRequestedFrame(const QLNTimeStampedFrameRef& frame, double requestedTimeStamp,
                               double requestedPlaybackRate);
    void appendRenderedFrame(const QLNTimeStampedFrameRef& frame, uint64_t pass, double playbackRate,
                             bool playingStepByStep);
    bool rendersPassesFrom(uint64_t pass) const;
    bool recordingWasPausedForLastRequestedFrame() const { return m_pausedForLastRequest.load(); }
    double lastRequestedTimeStamp() const { return m_lastRequestedTimeStamp.load(); }
    void setLastRequestedTimeStamp(double t) { m_lastRequestedTimeStamp.store(t); }
    double lastRequestedPlaybackRate() const { return m_lastRequestedPlaybackRate.load(); }
    void setLastRequestedPlaybackRate(double r) { m_lastRequestedPlaybackRate.store(r); }

    // --- the outputs' pull ---
    QLNTimeStampedFrameRef renderedFrameFor(QLNVantrelOutputEngine* output, uint64_t pass);
    QLNTimeStampedFrameRef renderedFrameFor(QLNReplayOutputEngine* output, uint64_t pass);
    uint64_t outputMissedPulls() const { return m_rendered.missedPulls(); }
    QString renderedIndexesDescription() const { return m_rendered.indexesDescription(); }
    size_t renderedCount() const { return m_rendered.count(); }
    void addOutput(QLNVantrelOutputEngine* output);
    void removeOutput(QLNVantrelOutputEngine* output);
    void addOutput(QLNReplayOutputEngine* output);
    void removeOutput(QLNReplayOutputEngine* output);
    bool usedByAnOutput() const;

    // --- caches ---
    void cacheLiveFrame(const QLNTimeStampedFrameRef& frame);
    // The reader decoded a frame (any thread): cached on the work queue.
    void didDecodeFrame(const QLNTimeStampedFrameRef& frame);
    void cacheFrame(const QLNTimeStampedFrameRef& frame);
    QLNTimeStampedFrameRef nearestCachedFrame() const;
    // The engine is disabled: the caches and rendered frames go, the newest frame keeps its place
    // on the time line without its media, and the requested and rendered ones are forgotten.
    void forgetFramesForDisabling();
    // Empties the named queues (the engine going away).
    void emptyQueues();

    // --- the reader seam (none set: over the recording's reader, made on first use) ---
    void setReader(std::shared_ptr<QLNPlayHeadReader> reader);
    std::shared_ptr<QLNPlayHeadReader> reader() const;
    // The recording's reader as the session sees it; null before the reader has a file.
    QLNEngineFileReader* fileReader() const;

    // --- timecode, navigation and file positions ---
    std::optional<QLNTimeValue> recordedTimecodeNearestTimeStamp(double timeStamp, double* distance) const;
    void gotoNeighbourFrame(bool next);
    uint64_t fileFrameNumberForTimeStamp(double timeStamp) const;
    double fileOffsetInSecondsForTimeStamp(double timeStamp) const;
    MediaTime fileOffsetGreaterOrEqual(double timeStamp, int64_t* outFileRecordingFrameNumber) const;
    MediaTime fileOffsetLessOrEqual(double timeStamp, int64_t* outFileRecordingFrameNumber) const;

private:
    QLNTimeStampedFrameRef pullRenderedFrame(const QString& outputName, double framePeriod,
                                             const std::function<void()>& resetOffset, uint64_t index);
    QString refReason(const char* reason) const;
    void decodeForPass(QLNPlayHeadReader& reader, const QLNTimeStampedFrameRef& frame,
                       const QLNPlayHeadDecodes::Waiter& waiter);
    void decodeAhead(QLNPlayHeadReader& reader, const QLNTimeStampedFrameRef& frame, double rate);
    // The pass's rendered copy of the frame, into the outputs' queue; shown by the play head too
    // (the last rendered frame) when mayShow and no later pass has rendered.
    void renderForPass(const QLNTimeStampedFrameRef& frame, uint64_t pass, double rate, bool step,
                       bool mayShow);
    // While the controller holds the play head for its engines to get ready, a pass gets the
    // picture shown last, and a frame not decoded yet has its decode go on without the pass: the
    // play begins on its first frame once they are ready, shown as long as the frames after it.
    // False when there is nothing to hold (the pass then shows its frame, or waits for its decode).
    bool holdForReadiness(QLNPlayHeadReader* reader, const QLNTimeStampedFrameRef& frame, uint64_t pass,
                          double rate, bool step, const QLNRenderCompletion& completion);
    // The decoded pictures the play head can hold at once (its caches, queues and decodes).
    size_t picturesHeldAtOnce() const;
    void finishDecode(QLNPlayHeadDecodes::Slot* slot, bool success, const QString& message);
    MediaTime fileOffsetForRecord(const QLNTimeStampedFrameRef& record,
                                  int64_t* outFileRecordingFrameNumber) const;
    // Over the recording's reader, made on first use (m_readerLock held).
    std::shared_ptr<QLNRecordingReaderAdapter> recordingReaderAdapter() const;

    QLNVantrelInputEngine& m_engine;
    QLNInputFrameIndex& m_index;
    QLNInputFiles& m_files;
    QLNInputEngineAudio& m_audio;
    const std::atomic<bool>& m_logReasons;
    dispatch::QueuePtr m_workQueue;

    QLNInputFrameCaches m_caches;
    QLNInputFrameReferences m_references;
    QLNOutputFrameQueue m_rendered;
    QLNPlayHeadDecodes m_decodes;
    // The queues named after the decoded, the live and the rendered frames.
    std::shared_ptr<QLNBufferQueue> m_cacheQueue, m_liveFrameCacheQueue, m_outputBufferQueue;

    mutable std::mutex m_readerLock;
    mutable std::shared_ptr<QLNPlayHeadReader> m_reader;                   // m_readerLock
    mutable std::shared_ptr<QLNRecordingReaderAdapter> m_recordingAdapter; // m_readerLock

    mutable std::recursive_mutex m_outputsLock;
    std::set<QLNVantrelOutputEngine*> m_outputs;      // m_outputsLock
    std::set<QLNReplayOutputEngine*> m_replayOutputs; // m_outputsLock

    // The passes the render loop has asked for without a gap, first and newest (the loop's
    // thread writes, outputs read); kNoPass before the first.
    static constexpr uint64_t kNoPass = UINT64_MAX;
    std::atomic<uint64_t> m_firstAskedPass{kNoPass}, m_lastAskedPass{kNoPass};
    std::atomic<bool> m_pausedForLastRequest{false};
    std::atomic<double> m_lastRequestedPlaybackRate{0};
    std::atomic<double> m_lastRequestedTimeStamp{-50.0};
};

} // namespace engines
