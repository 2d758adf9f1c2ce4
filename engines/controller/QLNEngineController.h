#pragma once
// The frame clock of one session: the render loop on its own thread, the play head (live with a
// delay, through the archive at a rate, fake live round the archive, or a step at a time), the
// parallel render pass over the in-use input engines, rate and offset rules, the readiness wait,
// the published timecodes, and the table that maps every input's stream time onto the session's.
//
// Threads and locks (lock order: m_renderingTimestampLock may be held while m_timingLock is
// taken, never the other way; m_framesInfoLock is taken alone; m_publishLock is a leaf):
// - the render loop holds m_renderingTimestampLock over the due test, the jump and the play-head
//   advance, and no lock while it waits for the input engines (that wait is bounded);
// - while it runs, the loop's thread has the capture threads' real-time priority where allowed
//   and no timer slack; it wakes shortly before the inputs' next frame and watches for it;
// - m_timingLock guards the rate, the offset, the archive and fake-live positions and the latest
//   input time stamp; the main thread, REST and capture threads take it;
// - m_framesInfoLock guards the stream-time table (capture threads, at frame rate);
// - change signals are emitted on the thread that made the change (often the render thread).
#include <QObject>
#include <QVariant>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engines/controller/QLNEngineControllerInput.h"
#include "engines/controller/QLNEngineControllerSession.h"
#include "platform/devices/QLNDisplayMode.h"
#include "platform/devices/QLNTimeValue.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/SampleBuffer.h"
#include "session/model/QLNEngineController.h"

class UserDefaults;

namespace engines
{

class QLNRenderPassState;

// Told of every render pass as its engines are about to be asked and once its wait for them is
// over, on the loop thread: what the pass asked, how long its engines took to answer and how many
// did not. Must neither block nor allocate (benchmarks and the support figures read passes
// through it).
class QLNRenderPassObserver
{
public:
    struct Pass {
        uint64_t frameIndex = 0; // the engine-controller frame index the engines were asked for
        double timeStamp = 0;
        double rate = 0;
        bool step = false;
        // From the first request to the last answer, or to the wait's end when some did not answer.
        double requestSeconds = 0;
        size_t engines = 0;
        size_t unanswered = 0;
        // From the pass's start to its end: what the pass itself took, whenever its tick came.
        double passSeconds = 0;
    };
    virtual ~QLNRenderPassObserver() = default;
    // Before the first engine is asked for the pass of this engine-controller frame index (the
    // index outputs pull it by; the controller's own index moves on only once the pass ends).
    virtual void renderPassStarting(uint64_t frameIndex) { (void)frameIndex; }
    virtual void renderPassEnded(const Pass& pass) = 0;
};

// The session's key; user defaults read by the clock.
inline const QString LiveDelayOffsetInFramesKey = QStringLiteral("LiveDelayOffsetInFrames");
inline const QString StepInFramesKey = QStringLiteral("StepInFrames");
inline const QString DefaultSyncSourcesWithTimecodeKey = QStringLiteral("DefaultSyncSourcesWithTimecode");
// How long a render pass waits for its input engines, in frame durations (a pass ends without
// the engines that have not answered by then).
inline const QString RenderPassEngineWaitInFramesKey = QStringLiteral("RenderPassEngineWaitInFrames");

class QLNEngineController : public ::QLNEngineController
{
    Q_OBJECT
    Q_PROPERTY(bool isLive READ isLive NOTIFY isLiveChanged)
    Q_PROPERTY(double playbackRate READ playbackRate NOTIFY playbackRateChanged)
    Q_PROPERTY(bool playheadAtTheBeginning READ playheadAtTheBeginning NOTIFY playheadAtTheBeginningChanged)
    Q_PROPERTY(bool playheadAtTheEnd READ playheadAtTheEnd NOTIFY playheadAtTheEndChanged)
    Q_PROPERTY(
        bool syncingReplayInputEngines READ syncingReplayInputEngines NOTIFY syncingReplayInputEnginesChanged)
    Q_PROPERTY(QObject* clipInCreation READ clipInCreationObject NOTIFY clipInCreationChanged)
    Q_PROPERTY(QObject* clipToUpdate READ clipToUpdateObject NOTIFY clipToUpdateChanged)
    // The published timecodes as observed values: a QLNTimeValue, or invalid for none.
    Q_PROPERTY(QVariant playHeadTimecode READ playHeadTimecodeValue NOTIFY playHeadTimecodeChanged)
    Q_PROPERTY(QVariant delayTimecode READ delayTimecodeValue NOTIFY delayTimecodeChanged)
    Q_PROPERTY(
        QVariant remainingTimeTimecode READ remainingTimeTimecodeValue NOTIFY remainingTimeTimecodeChanged)

public:
    static constexpr int64_t kNotFound = std::numeric_limits<int64_t>::max();
    static constexpr int kMaximumFramesBehind = 30;
    static constexpr int kStreamTimeHistory = 100;
    // The loop watches for the inputs' next frame from this long before it is due (a frame after
    // their last) until this long after (seconds); beyond that it waits to be woken.
    static constexpr double kInputWatchLead = 0.0003;
    static constexpr double kInputWatchLate = 0.001;

    // Host seconds (CLOCK_MONOTONIC unless a test scripts it).
    using HostClock = double (*)(void* context);

    // initWithSession: reads the defaults from defaults (the standard user defaults when null).
    explicit QLNEngineController(QLNVantrelSession* session, UserDefaults* defaults = nullptr);
    ~QLNEngineController() override;

    // Follows the session's mode changes (isLive observers are told of them). Another session
    // (or none) stops a running loop first and waits for its end.
    void setSession(QLNVantrelSession* session) override;
    // The clock's view of its session; null: the QLNVantrelSession it was made with. Not owned.
    void setControllerSession(QLNEngineControllerSession* session);
    // Scripted host time for tests; null restores the system clock.
    void setHostClock(HostClock clock, void* context);
    double hostTime() const;

    // --- life ---
    void start() override;
    void stop() { setStopRequested(true); }
    void setStopRequested(bool stop) override;
    bool stopRequested() const { return m_stopRequested.load(std::memory_order_acquire); }
    // Whether the loop thread is running (it ends after its current pass once stopped).
    bool isRunning() const { return m_loopRunning.load(std::memory_order_acquire); }
    void setVideoMode(const QLNDisplayModeRef& mode) override;
    QLNDisplayModeRef videoMode() const;
    void sessionModeChangedTo(uint64_t mode) override;
    uint64_t mode() const;

    // --- fed by the input engines (capture threads) ---
    void setLatestReceivedTimeStamp(double timeStamp, ::QLNVantrelInputEngine* engine);
    void setLatestTimeStamp(double timeStamp, ::QLNVantrelInputEngine* engine);
    void updateEnginesOldestTimeStamps();
    // The session stream time of a captured frame (never below 0).
    uint64_t engineControllerStreamTimeForEngine(QLNEngineControllerInput& engine, uint64_t frameStreamTime,
                                                 double frameCAMediaTime, int32_t timecodeFrameNumber);
    uint64_t engineControllerStreamTimeForCAMediaTime(double caMediaTime);
    void getLastFrameStreamTime(int64_t* streamTime, double* caMediaTime, int32_t* timecodeFrameNumber,
                                int64_t engineIndex) const;
    void logInputEngineFramesInfos() const;
    // A row's offset and state (0 reset or not aligned, 1 by host time, 2 aligned); for tests and
    // the support log.
    int64_t streamTimeOffsetForEngineAtIndex(int64_t engineIndex) const;
    int32_t streamTimeStateForEngineAtIndex(int64_t engineIndex) const;
    void setSyncInputsUsingTimecode(bool sync) override;

    // --- read by others ---
    uint64_t engineControllerFrameIndex() const { return m_frameIndex.load(std::memory_order_acquire); }
    void setEngineControllerFrameIndex(uint64_t index)
    {
        m_frameIndex.store(index, std::memory_order_release);
    }
    int64_t lastReadyEngineControllerFrameIndex() const;
    double engineControllerTimeStampToRequestToInputEngines() const;
    double liveTimeStamp() const;
    std::optional<QLNTimeValue> liveTimecode() const;
    uint64_t timeStampFrameNumberForTimeStamp(double timeStamp) const;
    double playbackRate() const { return m_playbackRate.load(std::memory_order_acquire); }
    bool isLive() const;
    double playHeadTimeStamp() const { return m_playHeadTimeStamp.load(std::memory_order_acquire); }
    SampleBufferRef createTimecodeSampleBufferForEngineControllerFrameIndex(uint64_t index) const;
    std::optional<QLNTimeValue> playHeadTimecode() const;
    std::optional<QLNTimeValue> delayTimecode() const;
    std::optional<QLNTimeValue> remainingTimeTimecode() const;
    std::optional<QLNTimeValue> currentTimecode() const;
    QVariant playHeadTimecodeValue() const { return timeValueVariant(playHeadTimecode()); }
    QVariant delayTimecodeValue() const { return timeValueVariant(delayTimecode()); }
    QVariant remainingTimeTimecodeValue() const { return timeValueVariant(remainingTimeTimecode()); }
    static QVariant timeValueVariant(const std::optional<QLNTimeValue>& value)
    {
        return value ? QVariant::fromValue(*value) : QVariant();
    }
    double frameDurationInSeconds() const { return m_frameDuration.load(std::memory_order_acquire); }
    double liveDelayOffsetInSeconds() const { return m_liveDelay.load(std::memory_order_acquire); }
    double timecodeOffset() const { return m_timecodeOffset.load(std::memory_order_acquire); }
    double sessionFirstTimeStamp() const;
    double sessionLastTimeStamp() const;
    double sessionCurrentTimeStamp() const;
    double fakeLiveTimeStamp() const;
    double engineControllerCurrentRenderLoopTimestamp() const;
    double enginesOldestTimeStamp() const;
    double inputEngineLatestTimeStamp() const;
    double CATimeOfLastUpdateOfInputEngineLatestTimeStamp() const;
    bool playheadAtTheBeginning() const { return m_atBeginning.load(std::memory_order_acquire); }
    bool playheadAtTheEnd() const { return m_atEnd.load(std::memory_order_acquire); }
    bool waitingForEnginesToBeReadyForPlayback() const
    {
        return m_waitingForEngines.load(std::memory_order_acquire);
    }
    bool playingStepByStep() const { return m_playingStepByStep.load(std::memory_order_acquire); }
    int64_t stepFrameCount() const { return m_stepFrameCount.load(std::memory_order_acquire); }
    bool syncingReplayInputEngines() const { return m_syncing.load(std::memory_order_acquire); }
    void setSyncingReplayInputEngines(bool syncing);
    void logMessage(const QString& text, qint64 level, bool show) const;
    void logMessage(const QString& text, int32_t origin, const QString& identifier, qint64 level,
                    bool show) const;
    // Kept for callers; the clock does not read them.
    QVariantMap recordingSettings() const;
    void setRecordingSettings(const QVariantMap& settings);
    bool liveOnInputs() const { return m_liveOnInputs.load(std::memory_order_acquire); }
    void setLiveOnInputs(bool on) { m_liveOnInputs.store(on, std::memory_order_release); }

    // --- rate and clock control ---
    void setPlaybackRate(double rate) override;
    void setDesiredPlaybackRate(double rate);
    void invalidateEnginesReadyStatus();
    void setTimecodeOffset(double offset) { setTimecodeOffset(offset, false); }
    void setTimecodeOffset(double offset, bool lock);
    void setSessionCurrentTimeStamp(double timeStamp) override;
    void setSessionFirstTimeStamp(double timeStamp);
    void setSessionLastTimeStamp(double timeStamp);
    void setFakeLiveTimeStamp(double timeStamp);
    void setIsLive(bool live);
    void setPlayingStepByStep(bool step);
    void updateLiveDelayOffsetInSeconds();
    double nowTimestamp();
    void updateTimeForNewRenderingTimeStamp(double timeStamp);
    void renderNext();
    // One turn of the loop without its sleep: answers whether a pass ran.
    bool renderingLoopIteration();
    void renderingLoop();
    void setDebugSleepDurationDuringRenderNext(double seconds) { m_debugSleep = seconds; }
    // Null: none. Not owned; clear it (or stop the loop) before the observer goes.
    void setRenderPassObserver(QLNRenderPassObserver* observer)
    {
        m_passObserver.store(observer, std::memory_order_release);
    }
    // The render pass's wait for its engines, in frame durations (from the setting, default 4).
    double renderPassEngineWaitInFrames() const { return m_engineWaitFrames.load(std::memory_order_acquire); }
    void setRenderPassEngineWaitInFrames(double frames)
    {
        m_engineWaitFrames.store(frames, std::memory_order_release);
    }

    // Rounding half away from zero (add 0.49999999999999994 with the value's sign, truncate).
    static double roundHalfAway(double value);

    // --- operator commands (main thread; the play-head moves hold m_timingLock) ---
    void gotoTime(double timeStamp);
    void gotoTimecode(const QLNTimeValue& timecode) { gotoTime(timecode.timestamp()); }
    void movePlayHeadByOffset(double seconds);
    // Pauses and steps by whole frames (nothing for 0).
    void gotoCurrentFrameWithOffset(int64_t frames);
    void gotoNextFrame() { gotoCurrentFrameWithOffset(stepFrameCount()); }
    void gotoPreviousFrame() { gotoCurrentFrameWithOffset(-stepFrameCount()); }
    void gotoLive() override;
    void gotoStart() override;
    // On the clip in creation's points; nothing without one.
    void gotoInPointUsingOffset(double seconds);
    void gotoOutPointUsingOffset(double seconds);
    void gotoInPoint() { gotoInPointUsingOffset(0); }
    void gotoOutPoint() { gotoOutPointUsingOffset(0); }
    void clearIn();
    void clearOut();

    // Moves to the entry's in (or out) point and, for a clip, plays it until its out point.
    void setClipMarkerToPlay(const ClipMarkerInfoRef& clipOrMarker, bool outPointPosition,
                             bool select = false);
    ClipMarkerInfoRef clipMarkerToPlay() const;
    void seekToLastCreatedMarker();
    void seekToPreviousMarker();
    void seekToNextMarker();

    // Marks at the live time or at the frame the last pass showed; a clip with both points goes
    // to the document as a copy. With a clip to update, its point moves instead.
    void markInAtLiveTime(bool atLiveTime, const QString& uniqueID = {}, const QString& clipName = {},
                          bool makeDisplayNameUnique = false, const QString& defaultInputUniqueID = {});
    void markOutAtLiveTime(bool atLiveTime, const QString& uniqueID = {}, const QString& clipName = {},
                           bool makeDisplayNameUnique = false, const QString& defaultInputUniqueID = {});
    void addMarkerWithDisplayName(const QString& displayName, bool makeDisplayNameUnique, bool atLiveTime,
                                  const QString& categoryName);
    // The REST entry (any thread): the time stamp comes from the timecode history (0 when empty).
    void addMarkerAtTimeValue(const QLNTimeValue& value, const QString& uniqueID, const QString& displayName,
                              bool makeDisplayNameUnique, const QString& categoryName,
                              const QString& defaultInputUniqueID);
    // Named and added to the document on the main queue.
    void addMarkerAtTimeValue(const std::optional<QLNTimeValue>& value, double timeStamp,
                              const QString& uniqueID, const QString& displayName, bool makeDisplayNameUnique,
                              const QString& categoryName, const QString& defaultInputUniqueID);
    ClipMarkerInfoRef clipInCreation() const;
    // The clip in creation as an observed object; it lives while it is the clip in creation.
    QObject* clipInCreationObject() const { return clipInCreation().get(); }
    void setClipInCreation(const ClipMarkerInfoRef& clip);
    ClipMarkerInfoRef clipToUpdate() const;
    void setClipToUpdate(const ClipMarkerInfoRef& clip);
    QObject* clipToUpdateObject() const { return clipToUpdate().get(); }

    // Manual sync of the inputs from their sync frames.
    void applyInputsSync();
    void cancelInputsSync() { stopInputSync(); }
    void stopInputSync();
    void computeAndSetVantrelInputEnginesFrameCAMediaTimeOffsetsBasedOnTimecode();
    void pauseRecordingForInputEngines(const QList<::QLNVantrelInputEngine*>& engines) override;
    void resumeRecordingForInputEngines(const QList<::QLNVantrelInputEngine*>& engines) override;

signals:
    void isLiveChanged();
    void playbackRateChanged();
    void playHeadTimecodeChanged();
    void delayTimecodeChanged();
    void remainingTimeTimecodeChanged();
    void playheadAtTheBeginningChanged();
    void playheadAtTheEndChanged();
    void syncingReplayInputEnginesChanged();
    void clipInCreationChanged();
    void clipToUpdateChanged();
    void clipMarkerToPlayChanged();

private:
    class SessionAdapter;
    // One registered input's row of the stream-time table: a ring of its latest frames.
    struct InputEngineFramesInfo {
        QString name;
        int64_t count = 0;
        int64_t firstValidFrame = 0;
        int64_t offset = kNotFound; // session stream time - input stream time
        int32_t state = 0;          // 0 reset or not aligned, 1 by host time, 2 aligned
        int64_t streamTimes[kStreamTimeHistory] = {};
        int32_t timecodeFrameNumbers[kStreamTimeHistory] = {};
        double hostTimes[kStreamTimeHistory] = {};
    };

    uint64_t currentMode() const;
    double requestTimeStampLocked() const;
    // Where a mark falls: the live timecode and its time stamp, or the last pass's frame.
    std::pair<std::optional<QLNTimeValue>, double> markPosition(bool atLiveTime) const;
    // A unique ID, name and default input for a clip being created or completed.
    void nameClip(ClipMarkerInfo& clip, const QString& uniqueID, const QString& clipName, bool makeUnique,
                  const QString& defaultInputUniqueID) const;
    QString uniqueDisplayName(const QString& name) const;
    // Names the clip in creation, adds a copy to the document and ends the creation.
    void completeClipInCreation(ClipMarkerInfo& clip, const QString& uniqueID, const QString& clipName,
                                bool makeUnique, const QString& defaultInputUniqueID);
    void logSyncOffset(const QString& displayName, double offset) const;
    double wrapIntoArchive(double t) const;
    void setPlayheadAtTheBeginning(bool at);
    void setPlayheadAtTheEnd(bool at);
    void publish(std::optional<QLNTimeValue>& slot, const std::optional<QLNTimeValue>& value,
                 void (QLNEngineController::*signal)());
    void readDefaults();
    void checkReadiness(const std::vector<QLNVantrelInputEngineRef>& engines, double ts, double& rate);
    void wakeLoop();
    void waitForLoopEnd();
    // Host time at which a tick can next become due without a new input time stamp.
    double nextPossibleTickHostTime() const;
    static constexpr double kMaximumIdleWait = 0.1; // seconds
    // Returns on a wake-up, a new input time stamp, a stop, or after seconds.
    void watchForInput(uint64_t seen, double lastUpdate, double seconds);
    static void completePassSlot(QLNRenderPassState& state, size_t slot, uint64_t pass, bool success,
                                 const Error* error);
    friend class QLNRenderCompletion;

    // Stream-time table (m_framesInfoLock).
    void appendReplayInputEngine(QLNEngineControllerInput& engine, int64_t newestRecordedFrame);
    void addStreamTime(int64_t streamTime, int32_t timecodeFrameNumber, double caMediaTime, size_t row);
    int64_t indexInArrayForFrameNumber(int64_t frameNumber, size_t row) const;
    int64_t streamTimeForEngineAtIndex(size_t row, int64_t frameNumber) const;
    int32_t timecodeFrameNumberForEngineAtIndex(size_t row, int64_t frameNumber) const;
    bool fillSequence(int32_t* sequence, size_t row) const;
    int64_t lastFrameStreamTimeOfTCSequence(const int32_t* sequence, int length, size_t row) const;
    int64_t streamTimeOffsetForEngineByTryingToSync(size_t row, size_t other);
    int64_t engineControllerStreamTimeForInputStreamTime(size_t row, int64_t streamTime, double caTime);

    UserDefaults* m_defaults;
    std::unique_ptr<SessionAdapter> m_sessionAdapter;
    QLNEngineControllerSession* m_controllerSession;
    HostClock m_hostClock = nullptr;
    void* m_hostClockContext = nullptr;

    mutable std::recursive_mutex m_renderingTimestampLock;
    mutable std::recursive_mutex m_timingLock;
    mutable std::recursive_mutex m_framesInfoLock;
    mutable std::mutex m_publishLock;

    // Video mode and frame duration.
    QLNDisplayModeRef m_videoMode; // m_publishLock
    std::atomic<double> m_frameDuration{0};
    std::atomic<double> m_liveDelay{0};

    // Clock (written under m_renderingTimestampLock; read without it, so that m_timingLock holders
    // never take it).
    std::atomic<double> m_currentRenderLoopTimestamp{-1};
    bool m_nowComputedBasedOnInputs = true;
    // Latest input (m_timingLock for writes; read by the due test).
    std::atomic<double> m_inputEngineLatestTimeStamp{0};
    std::atomic<double> m_CATimeOfLastUpdate{-1};

    // Play head (m_timingLock).
    std::atomic<double> m_sessionFirstTimeStamp{-1};
    std::atomic<double> m_sessionLastTimeStamp{-1};
    std::atomic<double> m_sessionCurrentTimeStamp{-1};
    std::atomic<double> m_fakeLiveTimeStamp{0};
    std::atomic<double> m_enginesOldestTimeStamp{-1};
    std::atomic<double> m_timecodeOffset{0};
    std::atomic<double> m_playbackRate{1.0};
    std::atomic<double> m_playHeadTimeStamp{0};
    std::atomic<bool> m_atBeginning{false};
    std::atomic<bool> m_atEnd{false};
    std::atomic<bool> m_waitingForEngines{false};
    // Set by a move to a time, cleared by the pass that reads the request: no tick advances the
    // play head in between, so the first pass shows the time moved to, and its frame is shown as
    // many passes as the rate gives each frame after it.
    std::atomic<bool> m_playHeadLanded{false};
    // The play head was moved to a time (not by an offset from live): a readiness wait holds it
    // there, so that the time asked is the first one played.
    std::atomic<bool> m_movedToTime{false};
    std::atomic<double> m_waitForEnginesMaxTime{0};
    std::atomic<bool> m_playingStepByStep{false};
    std::atomic<int64_t> m_stepFrameCount{1};
    std::atomic<bool> m_syncing{false};
    std::atomic<uint64_t> m_frameIndex{0};
    double m_debugSleep = 0;
    std::atomic<double> m_engineWaitFrames{4};
    QVariantMap m_recordingSettings; // m_publishLock
    std::atomic<bool> m_liveOnInputs{false};

    // Published timecodes (m_publishLock).
    std::optional<QLNTimeValue> m_playHeadTimecode, m_delayTimecode, m_remainingTimeTimecode,
        m_currentTimecode;

    // The timecode samples of the newest passes, made as each pass ends: the outputs' pulls take
    // them on their device threads instead of making one each. As many as the input engines keep
    // rendered passes for the outputs (the card buffer of a mode and a margin, at most 11).
    struct PassTimecode {
        uint64_t index = 0;
        QLNDisplayModeRef mode;
        SampleBufferRef sample;
    };
    static constexpr size_t kPassTimecodes = 16;
    mutable std::mutex m_passTimecodesLock;
    std::array<PassTimecode, kPassTimecodes> m_passTimecodes;
    void keepPassTimecode(uint64_t index);

    // Loop.
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_loopRunning{false};
    std::mutex m_loopEndLock;
    std::condition_variable m_loopEnded;
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    std::atomic<uint64_t> m_wakeCount{0}; // raised under m_wakeLock

    // Render pass (the loop thread only, apart from the shared state).
    std::shared_ptr<QLNRenderPassState> m_pass;
    std::vector<QLNVantrelInputEngineRef> m_passEngines;
    std::atomic<QLNRenderPassObserver*> m_passObserver{nullptr};

    // Stream-time table (m_framesInfoLock).
    std::vector<InputEngineFramesInfo> m_framesInfos;
    double m_latestReceivedFrameCAMediaTime = 0;
    uint64_t m_latestReceivedFrameECST = 0;

    // The operator's clips (m_clipsLock, a leaf). The render thread reads only the out point of
    // the clip being played, copied when it is set.
    mutable std::mutex m_clipsLock;
    ClipMarkerInfoRef m_clipInCreation, m_clipToUpdate, m_clipMarkerToPlay;
    std::atomic<bool> m_hasClipToPlay{false};
    std::atomic<double> m_clipToPlayOutPoint{0};

    QMetaObject::Connection m_defaultsConnection;
    QMetaObject::Connection m_sessionModeConnection;
};

} // namespace engines
