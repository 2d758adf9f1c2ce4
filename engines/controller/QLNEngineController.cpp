#include "engines/controller/QLNEngineController.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "engines/clips/ClipMarkersDocument.h"
#include "engines/controller/QLNRenderPassState.h"
#include "engines/frames/QLNEnginesLog.h"
#include "platform/foundation/QLNThreadPriority.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/RecyclingAllocator.h"
#include "session/model/QLNVantrelSession.h"

namespace engines
{

// The clock's view of the QLNVantrelSession the controller belongs to.
class QLNEngineController::SessionAdapter : public QLNEngineControllerSession
{
public:
    explicit SessionAdapter(const QLNEngineController& owner) : m_owner(owner) {}
    uint64_t mode() const override
    {
        const QLNVantrelSession* s = m_owner.session();
        return s ? s->mode() : 3; // no session: neither live nor archive
    }
    void inUseInputEngines(std::vector<QLNVantrelInputEngineRef>& engines) const override
    {
        if (const QLNVantrelSession* s = m_owner.session())
            s->inUseInputEngines(engines);
        else
            engines.clear();
    }
    std::vector<::QLNVantrelInputEngine*> inputEngines() const override
    {
        const QLNVantrelSession* s = m_owner.session();
        if (!s)
            return {};
        const QList<::QLNVantrelInputEngine*> list = s->inputEngines();
        return std::vector<::QLNVantrelInputEngine*>(list.begin(), list.end());
    }
    double updateOldestEnginesTimestamp() override
    {
        QLNVantrelSession* s = m_owner.session();
        if (!s)
            return std::numeric_limits<double>::max();
        s->updateOldestEnginesTimestamp();
        return s->oldestEnginesTimestamp();
    }
    ClipMarkersDocument* clipsAndMarkersDocument() const override
    {
        const QLNVantrelSession* s = m_owner.session();
        return s ? dynamic_cast<ClipMarkersDocument*>(s->clipsAndMarkersDocument()) : nullptr;
    }
    QVariantMap recordingSettings() const override
    {
        const QLNVantrelSession* s = m_owner.session();
        return s ? s->recordingSettings() : QVariantMap();
    }
    void selectClipMarker(const ClipMarkerInfoRef& clipOrMarker) override
    {
        const QLNVantrelSession* s = m_owner.session();
        if (auto* browser = s ? dynamic_cast<QLNClipMarkerSelection*>(s->windowController()) : nullptr)
            browser->selectClipMarker(clipOrMarker);
    }

private:
    const QLNEngineController& m_owner;
};

double QLNEngineController::roundHalfAway(double value)
{
    return std::trunc(value + std::copysign(0.49999999999999994, value));
}

QLNEngineController::QLNEngineController(QLNVantrelSession* session, UserDefaults* defaults)
    : ::QLNEngineController(session), m_defaults(defaults ? defaults : &UserDefaults::standardUserDefaults()),
      m_sessionAdapter(std::make_unique<SessionAdapter>(*this)), m_controllerSession(m_sessionAdapter.get()),
      m_pass(std::make_shared<QLNRenderPassState>())
{
    m_pass->engineSlots.reserve(64);
    m_passEngines.reserve(64);
    m_defaults->registerDefaults({{RenderPassEngineWaitInFramesKey, 4}});
    ::QLNEngineController::setSyncInputsUsingTimecode(
        m_defaults->boolForKey(DefaultSyncSourcesWithTimecodeKey));
    readDefaults();
    m_defaultsConnection = connect(
        m_defaults, &UserDefaults::valueChanged, this,
        [this](const QString& key) {
            if (key == LiveDelayOffsetInFramesKey)
                updateLiveDelayOffsetInSeconds();
            else if (key == StepInFramesKey || key == RenderPassEngineWaitInFramesKey)
                readDefaults();
        },
        Qt::DirectConnection);
    setSession(session);
    m_framesInfos.reserve(20);
}

QLNEngineController::~QLNEngineController()
{
    disconnect(m_defaultsConnection);
    disconnect(m_sessionModeConnection);
    setStopRequested(true);
    waitForLoopEnd();
    std::lock_guard guard(m_pass->lock);
    m_pass->open = false;
    m_pass->engineSlots.clear();
}

void QLNEngineController::readDefaults()
{
    const qint64 step = m_defaults->integerForKey(StepInFramesKey);
    m_stepFrameCount.store(step < 2 ? 1 : step, std::memory_order_release);
    // The wait becomes a clock deadline: NaN, infinity or a length far beyond any useful wait would
    // overflow it (into a deadline in the past, so that no pass waits for its engines at all).
    constexpr double kMaximumEngineWaitFrames = 1e6;
    const double wait = m_defaults->doubleForKey(RenderPassEngineWaitInFramesKey);
    m_engineWaitFrames.store(wait > 0 && wait <= kMaximumEngineWaitFrames ? wait : 4,
                             std::memory_order_release);
}

void QLNEngineController::setSession(QLNVantrelSession* session)
{
    // The loop reads the session: let it end before the session it reads goes (a closing
    // session detaches its controller).
    if (session != this->session() && isRunning()) {
        setStopRequested(true);
        waitForLoopEnd();
    }
    disconnect(m_sessionModeConnection);
    ::QLNEngineController::setSession(session);
    if (session)
        m_sessionModeConnection = connect(session, &QLNVantrelSession::modeChanged, this,
                                          &QLNEngineController::isLiveChanged, Qt::DirectConnection);
}

void QLNEngineController::setControllerSession(QLNEngineControllerSession* session)
{
    m_controllerSession = session ? session : m_sessionAdapter.get();
}

void QLNEngineController::setHostClock(HostClock clock, void* context)
{
    m_hostClock = clock;
    m_hostClockContext = context;
}

double QLNEngineController::hostTime() const
{
    return m_hostClock ? m_hostClock(m_hostClockContext) : dispatch::hostTimeSeconds();
}

// The controller's own message operations write to the system console; the clock's log lines
// go to the technical log.
void QLNEngineController::logMessage(const QString& text, qint64, bool) const
{
    consoleLine(text);
}

void QLNEngineController::logMessage(const QString& text, int32_t, const QString&, qint64, bool) const
{
    consoleLine(text);
}

QVariantMap QLNEngineController::recordingSettings() const
{
    std::lock_guard guard(m_publishLock);
    return m_recordingSettings;
}

void QLNEngineController::setRecordingSettings(const QVariantMap& settings)
{
    std::lock_guard guard(m_publishLock);
    m_recordingSettings = settings;
}

// --- life ---

void QLNEngineController::start()
{
    m_stopRequested.store(false, std::memory_order_release);
    bool expected = false;
    if (!m_loopRunning.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
        return; // one loop per controller
    dispatch::global(dispatch::Priority::High)->async([this] {
        // A tick starts the moment its input frame arrives only if this thread runs at once when
        // woken, even on a busy machine; the pool thread is handed back as it was.
        const QLNThreadPriority::SavedPriority saved = QLNThreadPriority::raiseForClock();
        renderingLoop();
        QLNThreadPriority::restore(saved);
        std::lock_guard guard(m_loopEndLock);
        m_loopRunning.store(false, std::memory_order_release);
        m_loopEnded.notify_all();
    });
}

void QLNEngineController::waitForLoopEnd()
{
    std::unique_lock guard(m_loopEndLock);
    m_loopEnded.wait(guard, [this] { return !m_loopRunning.load(std::memory_order_acquire); });
}

void QLNEngineController::setStopRequested(bool stop)
{
    m_stopRequested.store(stop, std::memory_order_release);
    if (stop)
        wakeLoop();
}

void QLNEngineController::wakeLoop()
{
    {
        std::lock_guard guard(m_wakeLock);
        m_wakeCount.fetch_add(1, std::memory_order_release);
    }
    m_wake.notify_one();
}

void QLNEngineController::renderingLoop()
{
    while (!m_stopRequested.load(std::memory_order_acquire)) {
        std::unique_lock guard(m_wakeLock);
        const uint64_t seen = m_wakeCount.load(std::memory_order_acquire);
        guard.unlock();
        if (renderingLoopIteration())
            continue;
        // No tick due. Rather than waking every 0.5 ms to look, sleep until a tick can next be
        // due: a new input time stamp (which wakes the loop), the host clock taking over from
        // silent inputs, or the host clock's next frame; never longer than a frame. The inputs'
        // next frame is due about a frame after their last one: a wake-up on a busy machine can
        // take longer than the tick may be late, so the loop wakes shortly before that and
        // watches for it, for a bounded time (not with a scripted clock, which need not move).
        const double host = hostTime();
        double wakeAt = nextPossibleTickHostTime();
        const double last = m_CATimeOfLastUpdate.load(std::memory_order_acquire);
        const double fd = frameDurationInSeconds();
        if (!m_hostClock && last >= 0 && fd > kInputWatchLead + kInputWatchLate) {
            const double expected = last + fd;
            if (host < expected - kInputWatchLead) {
                wakeAt = std::min(wakeAt, expected - kInputWatchLead);
            } else if (host < expected + kInputWatchLate) {
                watchForInput(seen, last, expected + kInputWatchLate - host);
                continue;
            }
        }
        const double wait = std::clamp(wakeAt - host, 0.0, kMaximumIdleWait);
        guard.lock();
        m_wake.wait_for(guard, std::chrono::duration<double>(wait),
                        [&] { return m_wakeCount.load(std::memory_order_acquire) != seen; });
    }
}

void QLNEngineController::watchForInput(uint64_t seen, double lastUpdate, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (unsigned spins = 0;; ++spins) {
        if (m_wakeCount.load(std::memory_order_acquire) != seen ||
            m_CATimeOfLastUpdate.load(std::memory_order_acquire) != lastUpdate ||
            m_stopRequested.load(std::memory_order_acquire))
            return;
        if ((spins & 63) == 63) {
            if (std::chrono::steady_clock::now() >= end)
                return;
            std::this_thread::yield();
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

double QLNEngineController::nextPossibleTickHostTime() const
{
    const double host = hostTime();
    const double fd = frameDurationInSeconds();
    if (fd <= 0)
        return host + 0.0005;
    const double last = m_CATimeOfLastUpdate.load(std::memory_order_acquire);
    double at = host + fd;
    if (last >= 0) {
        const double elapsed = host - last;
        at = elapsed <= 5 * fd ? last + 5 * fd : last + (std::floor(elapsed / fd) + 1) * fd;
    }
    return std::min(at, host + fd) + 1e-6;
}

bool QLNEngineController::renderingLoopIteration()
{
    std::unique_lock guard(m_renderingTimestampLock);
    const double now = nowTimestamp();
    const double current = m_currentRenderLoopTimestamp.load(std::memory_order_acquire);
    const double fd = m_frameDuration.load(std::memory_order_acquire);
    if (!(now > 0 && now > current))
        return false;
    // Now and the ticks lie on one frame grid, but now is a time stamp less the live delay while a
    // tick counts whole frames: the two can differ in their last bits. A hair of a frame is no
    // tick due, else a frame would make two ticks at once and the next one none.
    if (current != -1 && fd > 0 && (now - current) / fd <= 1e-6)
        return false;
    double next = now;
    if (current != -1) {
        // One frame on, kept on the frame grid the input time stamps lie on: summing fd tick
        // after tick would drift below them and make an extra tick due.
        next = fd > 0 ? (roundHalfAway(current / fd) + 1) * fd : current;
        // In frames, with a hair of tolerance: exactly 30 frames behind is no jump however the
        // frame duration rounds.
        if (fd > 0 && (now - next) / fd > kMaximumFramesBehind + 1e-6) {
            engines::logMessage(QStringLiteral("QLNEngineController: Jumping EC Rendering Timestamp !!!!"), 1,
                                false);
            m_frameIndex.fetch_add(uint64_t(roundHalfAway((now - next) / fd)), std::memory_order_acq_rel);
            next = now;
        }
    }
    updateTimeForNewRenderingTimeStamp(next);
    guard.unlock();
    renderNext();
    return true;
}

void QLNEngineController::setVideoMode(const QLNDisplayModeRef& mode)
{
    {
        std::lock_guard guard(m_publishLock);
        if (m_videoMode == mode || (m_videoMode && mode && m_videoMode->isEqualTo(*mode)))
            return;
        m_videoMode = mode;
    }
    if (mode) {
        m_frameDuration.store(double(mode->frameDuration()) / double(mode->timeScale()),
                              std::memory_order_release);
        timecodeSource().setFramesPerSecond(mode->frameRate());
    } else {
        m_frameDuration.store(0, std::memory_order_release);
    }
    updateLiveDelayOffsetInSeconds();
    wakeLoop();
}

QLNDisplayModeRef QLNEngineController::videoMode() const
{
    std::lock_guard guard(m_publishLock);
    return m_videoMode;
}

void QLNEngineController::sessionModeChangedTo(uint64_t mode)
{
    if (mode == QLNVantrelSession::Live) {
        std::lock_guard guard(m_renderingTimestampLock);
        setPlayheadAtTheEnd(false);
        m_CATimeOfLastUpdate.store(-1, std::memory_order_release);
        m_currentRenderLoopTimestamp.store(-1, std::memory_order_release);
    } else {
        double expected = -1;
        m_CATimeOfLastUpdate.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
    }
    wakeLoop();
}

uint64_t QLNEngineController::mode() const
{
    return m_controllerSession->mode();
}

uint64_t QLNEngineController::currentMode() const
{
    return m_controllerSession->mode();
}

void QLNEngineController::updateLiveDelayOffsetInSeconds()
{
    qint64 n = m_defaults->integerForKey(LiveDelayOffsetInFramesKey);
    if (n <= 0)
        n = 0;
    const QLNDisplayModeRef mode = videoMode();
    const double seconds = mode ? mode->frameDurationAsCMTime().seconds() * double(n) : 0.0;
    m_liveDelay.store(seconds, std::memory_order_release);
    engines::logMessage(QStringLiteral("QLNEngineController: Live Delay Offset set to %1f (%2s)")
                            .arg(n)
                            .arg(QString::asprintf("%0.3f", seconds)),
                        2, false);
}

// --- fed by the input engines ---

void QLNEngineController::setLatestReceivedTimeStamp(double timeStamp, ::QLNVantrelInputEngine*)
{
    bool updated = false;
    {
        std::lock_guard guard(m_timingLock);
        if (timeStamp > m_inputEngineLatestTimeStamp.load(std::memory_order_acquire)) {
            m_inputEngineLatestTimeStamp.store(timeStamp, std::memory_order_release);
            m_CATimeOfLastUpdate.store(hostTime(), std::memory_order_release);
            updated = true;
        }
    }
    if (updated)
        wakeLoop();
}

void QLNEngineController::setLatestTimeStamp(double timeStamp, ::QLNVantrelInputEngine*)
{
    std::lock_guard guard(m_timingLock);
    if (timeStamp > m_sessionLastTimeStamp.load(std::memory_order_acquire))
        m_sessionLastTimeStamp.store(timeStamp, std::memory_order_release);
}

void QLNEngineController::updateEnginesOldestTimeStamps()
{
    const double oldest = m_controllerSession->updateOldestEnginesTimestamp();
    std::lock_guard guard(m_timingLock);
    m_enginesOldestTimeStamp.store(oldest, std::memory_order_release);
    m_sessionFirstTimeStamp.store(oldest, std::memory_order_release);
}

// --- the present time and the play head ---

double QLNEngineController::nowTimestamp()
{
    const double fd = m_frameDuration.load(std::memory_order_acquire);
    const double last = m_CATimeOfLastUpdate.load(std::memory_order_acquire);
    const double base = m_inputEngineLatestTimeStamp.load(std::memory_order_acquire) -
                        m_liveDelay.load(std::memory_order_acquire);
    const double elapsed = hostTime() - last;
    if (last >= 0 && fd > 0 && elapsed > 5 * fd) {
        if (m_nowComputedBasedOnInputs) {
            engines::logMessage(
                QStringLiteral("QLNEngineController: Now using CACurrentMediaTime to compute currentTime"), 2,
                false);
            m_nowComputedBasedOnInputs = false;
        }
        return std::floor(elapsed / fd) * fd + base;
    }
    if (!m_nowComputedBasedOnInputs) {
        engines::logMessage(QStringLiteral("QLNEngineController: Now using Inputs to compute currentTime"), 2,
                            false);
        m_nowComputedBasedOnInputs = true;
    }
    return base;
}

void QLNEngineController::updateTimeForNewRenderingTimeStamp(double t)
{
    std::lock_guard guard(m_renderingTimestampLock);
    const double prev = m_currentRenderLoopTimestamp.exchange(t, std::memory_order_acq_rel);
    // The first tick has nothing to advance from.
    double delta = prev == -1 ? 0.0 : t - prev;
    const bool waiting = m_waitingForEngines.load(std::memory_order_acquire);
    const double rate = playbackRate();
    const double r = waiting ? 0.0 : rate;
    const uint64_t mode = currentMode();
    std::lock_guard timing(m_timingLock);
    // A move to a time that no pass has shown yet places the play head for this tick's pass: it
    // does not advance yet. (The pass that shows it clears the flag: a move made just after an
    // advance is shown by that tick's own pass.)
    const bool landed = m_playHeadLanded.load(std::memory_order_acquire);
    if (mode == QLNVantrelSession::FakeLiveMode) {
        const double f0 = m_fakeLiveTimeStamp.load(std::memory_order_acquire);
        setFakeLiveTimeStamp(f0 + (waiting ? 0.0 : delta));
        delta = m_fakeLiveTimeStamp.load(std::memory_order_acquire) - f0;
    }
    if (mode == QLNVantrelSession::Live || mode == QLNVantrelSession::FakeLiveMode) {
        // At 1.0 the offset stays, the readiness wait included: a delay from live stays the delay
        // asked. A clip or a move to a time asks for that time instead, so the wait holds the play
        // head where it landed (its passes go at rate 0), as the archive's does: the first frames
        // from there are played, not skipped while the engines read them.
        const double offset = timecodeOffset();
        const bool hold =
            offset != 0 && (landed || (waiting && (m_hasClipToPlay.load(std::memory_order_acquire) ||
                                                   m_movedToTime.load(std::memory_order_acquire))));
        if (hold)
            setTimecodeOffset(offset - delta);
        else if (rate != 1.0)
            setTimecodeOffset((r - 1.0) * delta + offset);
        publish(m_delayTimecode,
                QLNTimeValue::fromSeconds(timecodeOffset(), timecodeSource().framesPerSecond(),
                                          timecodeSource().dropFrame()),
                &QLNEngineController::delayTimecodeChanged);
    } else if (mode == QLNVantrelSession::Archive) {
        setSessionCurrentTimeStamp((landed ? 0.0 : r) * delta + sessionCurrentTimeStamp());
    }
    // A clip being played stops at its out point.
    if (m_hasClipToPlay.load(std::memory_order_acquire) &&
        requestTimeStampLocked() >= m_clipToPlayOutPoint.load(std::memory_order_acquire)) {
        setPlaybackRate(0);
        setClipMarkerToPlay(nullptr, false);
    }
}

double QLNEngineController::wrapIntoArchive(double t) const
{
    const double first = m_sessionFirstTimeStamp.load(std::memory_order_acquire);
    const double last = m_sessionLastTimeStamp.load(std::memory_order_acquire);
    if (t <= last)
        return t;
    // Round the archive as a loop, from its first time stamp (an empty archive plays its first).
    if (last <= first)
        return first;
    return first + std::fmod(t - first, last - first);
}

double QLNEngineController::requestTimeStampLocked() const
{
    double t = 0;
    switch (currentMode()) {
    case QLNVantrelSession::Live:
        t = engineControllerCurrentRenderLoopTimestamp() + timecodeOffset();
        break;
    case QLNVantrelSession::Archive:
        t = sessionCurrentTimeStamp();
        break;
    case QLNVantrelSession::FakeLiveMode:
        t = wrapIntoArchive(fakeLiveTimeStamp() + timecodeOffset());
        break;
    default:
        return 0;
    }
    const double rate = playbackRate();
    const double q = std::fabs(rate) * frameDurationInSeconds();
    if (rate != 0 && q > 0)
        t = roundHalfAway(t / q) * q;
    return t;
}

double QLNEngineController::engineControllerTimeStampToRequestToInputEngines() const
{
    std::lock_guard guard(m_timingLock);
    return requestTimeStampLocked();
}

double QLNEngineController::liveTimeStamp() const
{
    switch (currentMode()) {
    case QLNVantrelSession::Live:
        return engineControllerCurrentRenderLoopTimestamp();
    case QLNVantrelSession::Archive:
        return sessionCurrentTimeStamp();
    case QLNVantrelSession::FakeLiveMode:
        return wrapIntoArchive(fakeLiveTimeStamp());
    default:
        return 0;
    }
}

std::optional<QLNTimeValue> QLNEngineController::liveTimecode() const
{
    if (currentMode() == QLNVantrelSession::Live)
        return timecodeSource().currentTimeCodeValue();
    // Away from live the recorded frame nearest the live time carries the right timecode; the
    // short history only serves when no engine has one.
    const double t = liveTimeStamp();
    std::optional<QLNTimeValue> best;
    double bestDistance = std::numeric_limits<double>::max();
    for (::QLNVantrelInputEngine* engine : m_controllerSession->inputEngines()) {
        auto* input = dynamic_cast<QLNEngineControllerInput*>(engine);
        if (!input)
            continue;
        double distance = 0;
        std::optional<QLNTimeValue> tc = input->recordedTimecodeNearestTimeStamp(t, &distance);
        if (tc && distance < bestDistance) {
            bestDistance = distance;
            best = tc;
        }
    }
    return best ? best : timecodeSource().timecodeForTimeStamp(t);
}

uint64_t QLNEngineController::timeStampFrameNumberForTimeStamp(double timeStamp) const
{
    const double fd = frameDurationInSeconds();
    return fd > 0 ? uint64_t(roundHalfAway(timeStamp / fd)) : 0;
}

int64_t QLNEngineController::lastReadyEngineControllerFrameIndex() const
{
    const uint64_t index = engineControllerFrameIndex();
    return index == 0 ? kNotFound : int64_t(index - 1);
}

namespace
{
SampleBufferRef timecodeSampleForPass(const QLNDisplayModeRef& mode, uint64_t index)
{
    if (!mode)
        return nullptr;
    // A sample a pass, kept for a few passes and sent on by the outputs: a bounded demand, which
    // goes round in the play head's pool. From the shared one, it would allocate whenever the
    // recorders' writers fall behind and hold on to every block given back there.
    const mediapool::ScopedPool pool(mediapool::Pool::Playback);
    const double rate = mode->frameRate();
    const QLNTimeValue tc(int32_t(index), rate, rate != std::floor(rate));
    return tc.createTimecodeSampleBufferWithPTS(multiply(mode->frameDurationAsCMTime(), int32_t(index)),
                                                nullptr);
}
} // namespace

SampleBufferRef
QLNEngineController::createTimecodeSampleBufferForEngineControllerFrameIndex(uint64_t index) const
{
    const QLNDisplayModeRef mode = videoMode();
    {
        std::lock_guard guard(m_passTimecodesLock);
        const PassTimecode& kept = m_passTimecodes[index % kPassTimecodes];
        if (kept.sample && kept.index == index && kept.mode == mode)
            return kept.sample;
    }
    return timecodeSampleForPass(mode, index);
}

void QLNEngineController::keepPassTimecode(uint64_t index)
{
    PassTimecode made{index, videoMode(), nullptr};
    made.sample = timecodeSampleForPass(made.mode, index);
    {
        std::lock_guard guard(m_passTimecodesLock);
        std::swap(m_passTimecodes[index % kPassTimecodes], made);
    }
    // The replaced sample is released here, outside the lock.
}

bool QLNEngineController::isLive() const
{
    const uint64_t mode = currentMode();
    return timecodeOffset() == 0 &&
           (mode == QLNVantrelSession::Live || mode == QLNVantrelSession::FakeLiveMode);
}

double QLNEngineController::sessionFirstTimeStamp() const
{
    return m_sessionFirstTimeStamp.load(std::memory_order_acquire);
}
double QLNEngineController::sessionLastTimeStamp() const
{
    return m_sessionLastTimeStamp.load(std::memory_order_acquire);
}
double QLNEngineController::sessionCurrentTimeStamp() const
{
    return m_sessionCurrentTimeStamp.load(std::memory_order_acquire);
}
double QLNEngineController::fakeLiveTimeStamp() const
{
    return m_fakeLiveTimeStamp.load(std::memory_order_acquire);
}
double QLNEngineController::engineControllerCurrentRenderLoopTimestamp() const
{
    return m_currentRenderLoopTimestamp.load(std::memory_order_acquire);
}
double QLNEngineController::enginesOldestTimeStamp() const
{
    return m_enginesOldestTimeStamp.load(std::memory_order_acquire);
}
double QLNEngineController::inputEngineLatestTimeStamp() const
{
    return m_inputEngineLatestTimeStamp.load(std::memory_order_acquire);
}
double QLNEngineController::CATimeOfLastUpdateOfInputEngineLatestTimeStamp() const
{
    return m_CATimeOfLastUpdate.load(std::memory_order_acquire);
}

void QLNEngineController::publish(std::optional<QLNTimeValue>& slot, const std::optional<QLNTimeValue>& value,
                                  void (QLNEngineController::*signal)())
{
    {
        std::lock_guard guard(m_publishLock);
        if (slot.has_value() == value.has_value() && (!slot || (*slot == *value)))
            return;
        slot = value;
    }
    (this->*signal)();
}

std::optional<QLNTimeValue> QLNEngineController::playHeadTimecode() const
{
    std::lock_guard guard(m_publishLock);
    return m_playHeadTimecode;
}
std::optional<QLNTimeValue> QLNEngineController::delayTimecode() const
{
    std::lock_guard guard(m_publishLock);
    return m_delayTimecode;
}
std::optional<QLNTimeValue> QLNEngineController::remainingTimeTimecode() const
{
    std::lock_guard guard(m_publishLock);
    return m_remainingTimeTimecode;
}
std::optional<QLNTimeValue> QLNEngineController::currentTimecode() const
{
    std::lock_guard guard(m_publishLock);
    return m_currentTimecode;
}

// --- rate and clock control ---

void QLNEngineController::setPlaybackRate(double rate)
{
    if (rate == playbackRate())
        return;
    {
        std::lock_guard guard(m_timingLock);
        m_playbackRate.store(rate, std::memory_order_release);
        if (rate == 1.0)
            setTimecodeOffset(timecodeOffset()); // whole frames again
        if (rate == 0 || isLive())
            m_waitingForEngines.store(false, std::memory_order_release);
        else
            invalidateEnginesReadyStatus();
    }
    if (playbackRate() != 0)
        setPlayingStepByStep(false);
    emit playbackRateChanged();
}

void QLNEngineController::setDesiredPlaybackRate(double rate)
{
    if (rate > 1 && isLive())
        rate = 1;
    if (rate < 0 && playheadAtTheBeginning())
        rate = 0;
    if (rate > 0 && playheadAtTheEnd())
        rate = 0;
    setPlaybackRate(rate);
}

void QLNEngineController::invalidateEnginesReadyStatus()
{
    // At every rate, not only 1.0: a play from a recorded time at 0.25 or -1 also begins on frames
    // still to be read, which its first passes would otherwise send without a picture.
    if (playbackRate() == 0)
        return;
    if (isLive() && currentMode() != QLNVantrelSession::FakeLiveMode)
        return;
    m_waitForEnginesMaxTime.store(hostTime() + 0.5, std::memory_order_release);
    m_waitingForEngines.store(true, std::memory_order_release);
}

void QLNEngineController::setTimecodeOffset(double offset, bool lock)
{
    std::unique_lock guard(m_timingLock, std::defer_lock);
    if (lock)
        guard.lock();
    const double clampedAbove = std::min(offset, 0.0);
    double value = clampedAbove;
    bool atBeginning = false;
    const uint64_t mode = currentMode();
    auto clampBelow = [&](double min) {
        value = std::max(min, clampedAbove);
        if (min >= value) {
            atBeginning = true;
            if (!waitingForEnginesToBeReadyForPlayback())
                setPlaybackRate(0);
        }
    };
    if (mode == QLNVantrelSession::Live) {
        const double current = engineControllerCurrentRenderLoopTimestamp();
        const double oldest = enginesOldestTimeStamp();
        if (current == -1 || oldest == -1)
            value = 0;
        else
            clampBelow(oldest - current);
    } else if (mode == QLNVantrelSession::FakeLiveMode) {
        const double fake = fakeLiveTimeStamp();
        const double first = sessionFirstTimeStamp();
        if (fake != -1 && first != -1)
            clampBelow(first - fake);
    }
    const double rate = playbackRate();
    const double fd = frameDurationInSeconds();
    if (rate == std::trunc(rate) && fd > 0)
        value = roundHalfAway(value / fd) * fd;
    const double old = m_timecodeOffset.exchange(value, std::memory_order_acq_rel);
    if (value == 0)
        setPlaybackRate(std::min(playbackRate(), 1.0));
    if ((old == 0) != (value == 0))
        setIsLive(value == 0);
    setPlayheadAtTheBeginning(atBeginning);
}

void QLNEngineController::setIsLive(bool live)
{
    if (live && currentMode() == QLNVantrelSession::Live) {
        m_timecodeOffset.store(0, std::memory_order_release);
        m_waitingForEngines.store(false, std::memory_order_release);
    }
    emit isLiveChanged();
}

void QLNEngineController::setSessionCurrentTimeStamp(double t)
{
    std::lock_guard guard(m_timingLock);
    const double first = sessionFirstTimeStamp();
    const double last = sessionLastTimeStamp();
    if (first == -1 || last == -1)
        return;
    const double c = std::clamp(t, std::min(first, last), last);
    if (c != sessionCurrentTimeStamp()) {
        m_sessionCurrentTimeStamp.store(c, std::memory_order_release);
        const int32_t remaining = int32_t(int64_t(timeStampFrameNumberForTimeStamp(last)) -
                                          int64_t(timeStampFrameNumberForTimeStamp(c)));
        publish(m_remainingTimeTimecode,
                QLNTimeValue(remaining, timecodeSource().framesPerSecond(), timecodeSource().dropFrame()),
                &QLNEngineController::remainingTimeTimecodeChanged);
    }
    if ((c == first || c == last) && !waitingForEnginesToBeReadyForPlayback() && playbackRate() != 0)
        setPlaybackRate(0);
    setPlayheadAtTheEnd(last == c);
}

void QLNEngineController::setSessionFirstTimeStamp(double timeStamp)
{
    std::lock_guard guard(m_timingLock);
    m_sessionFirstTimeStamp.store(timeStamp, std::memory_order_release);
}

void QLNEngineController::setSessionLastTimeStamp(double timeStamp)
{
    std::lock_guard guard(m_timingLock);
    m_sessionLastTimeStamp.store(timeStamp, std::memory_order_release);
}

void QLNEngineController::setFakeLiveTimeStamp(double t)
{
    std::lock_guard guard(m_timingLock);
    const double first = sessionFirstTimeStamp();
    if (first == -1 || sessionLastTimeStamp() == -1)
        return;
    m_fakeLiveTimeStamp.store(std::max(first, t), std::memory_order_release);
}

void QLNEngineController::setPlayingStepByStep(bool step)
{
    m_playingStepByStep.store(step, std::memory_order_release);
}

void QLNEngineController::setSyncingReplayInputEngines(bool syncing)
{
    if (m_syncing.exchange(syncing, std::memory_order_acq_rel) != syncing)
        emit syncingReplayInputEnginesChanged();
}

void QLNEngineController::setPlayheadAtTheBeginning(bool at)
{
    if (m_atBeginning.exchange(at, std::memory_order_acq_rel) != at)
        emit playheadAtTheBeginningChanged();
}

void QLNEngineController::setPlayheadAtTheEnd(bool at)
{
    if (m_atEnd.exchange(at, std::memory_order_acq_rel) != at)
        emit playheadAtTheEndChanged();
}

} // namespace engines
