// The render pass: every in-use input engine is asked, in parallel, for its frame at the play
// head; the pass waits for their completions (bounded), keeps the frame nearest the request and
// counts one engine-controller frame.
#include <chrono>
#include <cmath>
#include <thread>

#include "engines/controller/QLNEngineController.h"
#include "engines/controller/QLNRenderPassState.h"
#include "engines/frames/QLNEnginesLog.h"
#include "engines/shared/QLNEnginePod.h"
#include "session/model/QLNSessionNeighbours.h"

namespace engines
{

namespace
{

QLNEnginePod* enginePodOf(const ::QLNVantrelInputEngine& engine)
{
    return dynamic_cast<QLNEnginePod*>(engine.pod());
}

// Pushes into the engine's pod preview through the engine's guarded binding, so that the window
// may free a pod once it has unbound it; engines without one (test stand-ins) are used as they are.
template <class F>
bool pushToPod(const ::QLNVantrelInputEngine& engine, const QLNEngineControllerInput* input, F&& f)
{
    if (const QLNEnginePodSlot* slot = input ? input->enginePodSlot() : nullptr)
        return slot->push(f);
    if (QLNEnginePod* pod = enginePodOf(engine)) {
        f(*pod);
        return true;
    }
    return false;
}

// A pod whose engine failed or stalled: no picture, empty meters. The meters are reached on the
// main queue through the engine again, as the pod seen here may be gone by then.
void clearPod(const QLNVantrelInputEngineRef& engine, const QLNEngineControllerInput* input)
{
    if (!engine)
        return;
    const bool bound = pushToPod(*engine, input, [](QLNEnginePod& pod) {
        if (QLNPreview* preview = pod.previewView())
            preview->setPixelBuffer(nullptr);
    });
    if (bound)
        dispatch::main()->async([engine] {
            if (QLNEnginePod* pod = enginePodOf(*engine))
                pod->updateVuMetersWithValues({});
        });
}

// The reference a completion takes to its engine can be the last one: the session let the engine
// go while it answered. The engine is then let go on the main queue, where sessions free their
// engines, never on the answering thread, which may be one the engine owns and joins as it goes.
class EngineReleasedOnMain
{
public:
    explicit EngineReleasedOnMain(QLNVantrelInputEngineRef& engine) : m_engine(engine) {}
    ~EngineReleasedOnMain()
    {
        if (m_engine && m_engine.use_count() == 1 && !dispatch::main()->isCurrent())
            dispatch::main()->async([last = std::move(m_engine)] {});
    }
    EngineReleasedOnMain(const EngineReleasedOnMain&) = delete;
    EngineReleasedOnMain& operator=(const EngineReleasedOnMain&) = delete;

private:
    QLNVantrelInputEngineRef& m_engine;
};

} // namespace

void QLNRenderCompletion::operator()(bool success, const Error* error) const
{
    if (m_state)
        QLNEngineController::completePassSlot(*m_state, m_slot, m_pass, success, error);
}

void QLNEngineController::checkReadiness(const std::vector<QLNVantrelInputEngineRef>& engines, double ts,
                                         double& rate)
{
    if (!waitingForEnginesToBeReadyForPlayback() || syncingReplayInputEngines())
        return;
    if (hostTime() > m_waitForEnginesMaxTime.load(std::memory_order_acquire)) {
        m_waitingForEngines.store(false, std::memory_order_release);
        engines::logMessage(QStringLiteral("QLNEngineController: waiting time out"), 3, false);
        return;
    }
    for (const QLNVantrelInputEngineRef& engine : engines) {
        if (!engine->isEnabled() || !(engine->usedByAnOutput() || engine->pod()))
            continue;
        auto* input = dynamic_cast<QLNEngineControllerInput*>(engine.get());
        if (input && !input->isReadyForPlaybackAtTimeStamp(ts)) {
            engines::logMessage(QStringLiteral("QLNEngineController: Waiting for engines to be ready"), 3,
                                false);
            rate = 0;
            return;
        }
    }
    m_waitingForEngines.store(false, std::memory_order_release);
    engines::logMessage(QStringLiteral("QLNEngineController: Engine is ready for playback - resuming"), 3,
                        false);
}

void QLNEngineController::renderNext()
{
    const double fd = frameDurationInSeconds();
    if (!videoMode() || fd <= 0) {
        m_playHeadLanded.store(false, std::memory_order_release);
        return;
    }
    const auto startedAt = std::chrono::steady_clock::now();
    if (m_debugSleep > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(m_debugSleep));
    const uint64_t ecfi = engineControllerFrameIndex();
    m_controllerSession->inUseInputEngines(m_passEngines);
    double ts = 0, rate = 0;
    {
        std::lock_guard guard(m_timingLock);
        ts = requestTimeStampLocked();
        rate = playbackRate();
        m_playHeadLanded.store(false, std::memory_order_release); // this pass shows where it landed
    }
    checkReadiness(m_passEngines, ts, rate);
    const bool step = playingStepByStep();

    QLNRenderPassState& state = *m_pass;
    uint64_t pass = 0;
    {
        std::lock_guard guard(state.lock);
        pass = ++state.pass;
        // Keep each engine's stall flag in its slot while the list stays the same engines.
        const size_t count = m_passEngines.size();
        if (state.engineSlots.size() > count)
            state.engineSlots.resize(count);
        while (state.engineSlots.size() < count)
            state.engineSlots.emplace_back();
        state.pending = 0;
        for (size_t i = 0; i < count; ++i) {
            QLNRenderPassState::Slot& slot = state.engineSlots[i];
            if (slot.engine != m_passEngines[i])
                slot.stalled = false;
            slot.engine = m_passEngines[i];
            slot.input = dynamic_cast<QLNEngineControllerInput*>(slot.engine.get());
            slot.answered = slot.input == nullptr;
            if (slot.input)
                ++state.pending;
        }
        state.open = true;
        state.requestedTimeStamp = ts;
        state.timecode.reset();
        state.bestTimeStamp = 0;
        state.smallestDistance = 9999999999.0;
        state.bestSlot = SIZE_MAX;
    }
    if (QLNRenderPassObserver* observer = m_passObserver.load(std::memory_order_acquire))
        observer->renderPassStarting(ecfi);
    // Every engine is asked before any answer is awaited.
    const auto requestedAt = std::chrono::steady_clock::now();
    for (size_t i = 0; i < m_passEngines.size(); ++i)
        if (auto* input = dynamic_cast<QLNEngineControllerInput*>(m_passEngines[i].get()))
            input->appendFrameWithInputTimestamp(ts, rate, step, ecfi, QLNRenderCompletion(m_pass, i, pass));

    // An engine that never answers must not stop the clock: the pass ends without it.
    const auto limit = std::chrono::duration<double>(renderPassEngineWaitInFrames() * fd);
    std::vector<QLNEnginePod*> stalledPods;
    std::optional<QLNTimeValue> timecode;
    double best = 0;
    QLNRenderPassObserver::Pass report{ecfi, ts, rate, step, 0, m_passEngines.size(), 0};
    {
        std::unique_lock guard(state.lock);
        state.answered.wait_for(guard, limit, [&] { return state.pending == 0; });
        state.open = false;
        report.unanswered = state.pending;
        const auto answeredAt = state.pending == 0 && state.lastAnswerAt > requestedAt
                                    ? state.lastAnswerAt
                                    : std::chrono::steady_clock::now();
        report.requestSeconds = std::chrono::duration<double>(answeredAt - requestedAt).count();
        for (QLNRenderPassState::Slot& slot : state.engineSlots) {
            if (slot.answered || !slot.input)
                continue;
            if (!slot.stalled) {
                slot.stalled = true;
                engines::logMessage(
                    QStringLiteral("QLNEngineController: Engine %1 did not answer in time, frame %2 "
                                   "rendered without it")
                        .arg(slot.engine->displayName())
                        .arg(ecfi),
                    1, false);
                clearPod(slot.engine, slot.input);
            }
        }
        timecode = state.timecode;
        best = state.bestTimeStamp;
    }
    keepPassTimecode(ecfi);
    setEngineControllerFrameIndex(engineControllerFrameIndex() + 1);
    publish(m_playHeadTimecode, timecode, &QLNEngineController::playHeadTimecodeChanged);
    {
        // The time being recorded, which the remote control's status reports while live; an
        // archive records nothing and has none.
        std::optional<QLNTimeValue> now;
        if (currentMode() == QLNVantrelSession::Live)
            now = timecodeSource().currentTimeCodeValue();
        std::lock_guard guard(m_publishLock);
        m_currentTimecode = now;
    }
    m_playHeadTimeStamp.store(best, std::memory_order_release);
    setPlayingStepByStep(false);
    if (QLNRenderPassObserver* observer = m_passObserver.load(std::memory_order_acquire)) {
        report.passSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
        observer->renderPassEnded(report);
    }
}

// Touches only the pass state and the engine it holds a reference to, so a completion that comes
// after the controller has gone is harmless.
void QLNEngineController::completePassSlot(QLNRenderPassState& state, size_t index, uint64_t pass,
                                           bool success, const Error* error)
{
    QLNVantrelInputEngineRef engine;
    QLNEngineControllerInput* input = nullptr;
    QLNTimeStampedFrameRef frame;
    QString errorLine;
    const EngineReleasedOnMain released(engine);
    {
        std::lock_guard guard(state.lock);
        // Late (its pass gave up on it), twice, or from a pass long gone: nothing to touch.
        if (pass != state.pass || !state.open || index >= state.engineSlots.size() ||
            state.engineSlots[index].answered)
            return;
        QLNRenderPassState::Slot& slot = state.engineSlots[index];
        slot.answered = true;
        slot.stalled = false;
        state.lastAnswerAt = std::chrono::steady_clock::now();
        engine = slot.engine;
        input = slot.input;
        if (!success && error) {
            const QString name = engine ? engine->displayName() : QString();
            if (slot.lastErrorLine.isEmpty() || !(slot.lastError == *error) ||
                slot.lastErrorEngineName != name) {
                slot.lastError = *error;
                slot.lastErrorEngineName = name;
                slot.lastErrorLine =
                    QStringLiteral("QLNEngineController: AppendFrameWithInputTimestamp Error: %1 (%2)")
                        .arg(error->description(), name);
            }
            errorLine = slot.lastErrorLine;
        }
        if (success && input) {
            frame = input->lastRenderedFrame();
            if (frame) {
                const double distance = std::fabs(state.requestedTimeStamp - frame->timeStamp());
                const std::optional<QLNTimeValue>& tc = frame->smpteTimecode();
                if (distance < state.smallestDistance ||
                    (distance == state.smallestDistance && index < state.bestSlot)) {
                    state.smallestDistance = distance;
                    state.bestTimeStamp = frame->timeStamp();
                    state.bestSlot = index;
                    if (tc)
                        state.timecode = tc;
                } else if (!state.timecode) {
                    state.timecode = tc;
                }
            }
        }
        if (--state.pending == 0)
            state.answered.notify_one();
    }
    if (!success) {
        if (!errorLine.isEmpty())
            engines::logMessage(errorLine, 1, false);
        clearPod(engine, input);
        return;
    }
    if (!frame || !engine)
        return;
    const bool bound = pushToPod(*engine, input, [&](QLNEnginePod& pod) {
        if (QLNPreview* preview = pod.previewView()) {
            const SampleBufferRef video = frame->videoSampleBuffer();
            preview->setPixelBuffer(video ? video->imageBuffer() : nullptr);
        }
    });
    if (!bound)
        return;
    if (QLNPreviewAudio* audio = input->previewAudioEngine())
        if (const SampleBufferRef buffer = frame->audioSampleBuffer())
            audio->processBuffer(buffer, 0, false);
    dispatch::main()->async([engine, tc = frame->smpteTimecode(), levels = input->previewViewMeterLevels()] {
        // The pod is looked up again on the main queue, where pods are bound and freed.
        QLNEnginePod* pod = enginePodOf(*engine);
        if (!pod)
            return;
        pod->setFrameTimeCode(tc);
        pod->updateVuMetersWithValues(levels);
    });
}

} // namespace engines
