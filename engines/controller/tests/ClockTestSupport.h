/*
 * Drives one engine controller from a test, with the test supplying its time, its inputs and its
 * answers. Harness builds the controller on a FakeSession and a host clock that moves only when
 * told to; frame() advances that clock and reports a received time stamp, and ticks() then runs
 * the rendering loop. Each FakeInput notes the request, prepares a frame computed from the
 * requested time and completes as its Answer says. Tests then look at the recorded requests, the
 * pod's last values and the captured log lines. Work queued on the main queue appears only after
 * waitFor or drainMainQueue has processed events.
 */
#pragma once
// A scripted session, scripted input engines (answering at once, late or never) and a scripted
// host clock around one engine controller.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

#include "engines/controller/QLNEngineController.h"
#include "engines/frames/QLNEnginesLog.h"
#include "engines/shared/QLNEnginePod.h"
#include "platform/foundation/UserDefaults.h"
#include "session/model/QLNSessionNeighbours.h"

namespace clocktest
{

using engines::QLNEngineController;
using engines::QLNRenderCompletion;
using engines::QLNTimeStampedFrame;
using engines::QLNTimeStampedFrameRef;

class FakeSession : public engines::QLNEngineControllerSession
{
public:
    uint64_t mode() const override { return currentMode; }
    void inUseInputEngines(std::vector<QLNVantrelInputEngineRef>& out) const override
    {
        std::lock_guard g(lock);
        // Assignment replaces whatever the caller's list held, and the copied references keep the
        // engines alive after the lock is released.
        out = engines;
    }
    std::vector<QLNVantrelInputEngine*> inputEngines() const override
    {
        std::lock_guard g(lock);
        // Rendered engines come first, then idle ones. The pointers are bare: the session's two
        // lists keep ownership, so an engine taken out of them may leave a caller's pointer
        // dangling.
        std::vector<QLNVantrelInputEngine*> all;
        for (const auto& e : engines)
            all.push_back(e.get());
        for (const auto& e : idleEngines)
            all.push_back(e.get());
        return all;
    }
    double updateOldestEnginesTimestamp() override { return oldest; }

    std::atomic<uint64_t> currentMode{0};
    double oldest = 0;
    mutable std::mutex lock;
    std::vector<QLNVantrelInputEngineRef> engines;
    std::vector<QLNVantrelInputEngineRef> idleEngines; // not rendered
};

class FakePreview : public engines::QLNPreview
{
public:
    void setPixelBuffer(const PixelBufferRef& p) override
    {
        std::lock_guard g(lock);
        picture = p;
        // Counts calls, not changes: setting the same picture twice adds two.
        ++sets;
    }
    PixelBufferRef copyPixelBuffer() const override
    {
        std::lock_guard g(lock);
        return picture;
    }
    void setNumberOfFields(int) override {}
    mutable std::mutex lock;
    PixelBufferRef picture;
    int sets = 0;
};

class FakePod : public PodViewController, public engines::QLNEnginePod
{
public:
    void setEngine(QObject*, bool) override {}
    engines::QLNPreview* previewView() const override { return const_cast<FakePreview*>(&preview); }
    void setFrameTimeCode(const std::optional<QLNTimeValue>& tc) override { timecode = tc; }
    void updateVuMetersWithValues(const std::vector<float>& v) override
    {
        meters = v;
        ++meterUpdates;
    }
    int podIndex() const override { return 0; }
    FakePreview preview;
    // Unlike the preview's picture, the timecode and meters have no lock, so read them on the
    // thread that runs the pod updates.
    std::optional<QLNTimeValue> timecode;
    std::vector<float> meters;
    int meterUpdates = 0;
};

// Now and Fail complete inside the request call itself, Late completes from a thread of its own,
// and Never stores the completion in pending, where a test can still call it after the pass.
enum class Answer { Now, Late, Never, Fail };

class FakeInput : public QLNVantrelInputEngine, public engines::QLNEngineControllerInput
{
public:
    explicit FakeInput(QString name, Answer how = Answer::Now) : answer(how), m_name(std::move(name))
    {
        setEnabled(true);
    }
    ~FakeInput() override
    {
        // Destroying a std::thread that is still joinable ends the process, so late answers are
        // waited for here; destruction can take up to about lateMs.
        for (std::thread& t : m_late)
            t.join();
    }
    QString inputUniqueID() const override { return m_name; }
    QVariantMap dictionaryRepresentation() const override { return {}; }
    QString displayName() const override
    {
        std::lock_guard g(m_lock);
        return m_name;
    }
    void rename(const QString& name)
    {
        std::lock_guard g(m_lock);
        m_name = name;
    }
    PodViewController* pod() const override { return podView; }
    bool usedByAnOutput() const override { return true; }

    bool isReadyForPlaybackAtTimeStamp(double) override { return ready; }
    void appendFrameWithInputTimestamp(double ts, double rate, bool step, uint64_t ecfi,
                                       const QLNRenderCompletion& completion) override
    {
        {
            // The lock covers only the bookkeeping. It is released before completing because the
            // mutex is not recursive, and a completion leading back to lastRenderedFrame or
            // displayName on this thread would block. The frame is stored first, so whoever is
            // told of success finds it.
            std::lock_guard g(m_lock);
            requests.push_back({ts, rate, step, ecfi});
            m_rendered = frameFor(ts);
            if (answer == Answer::Never)
                pending.push_back(completion);
        }
        if (answer == Answer::Now)
            completion(true);
        else if (answer == Answer::Fail) {
            // The error lives on this stack frame, so the pointer is valid only during the call.
            const Error e = Error::make(QStringLiteral("Test"), 7, failure);
            // Completion and delay are captured by value: the caller's reference may be gone when
            // the thread wakes, and changing lateMs later affects only new requests.
            completion(false, &e);
        } else if (answer == Answer::Late)
            m_late.emplace_back([completion, delay = lateMs] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                completion(true);
            });
    }
    QLNTimeStampedFrameRef lastRenderedFrame() const override
    {
        std::lock_guard g(m_lock);
        return m_rendered;
    }
    QLNTimeStampedFrameRef lastReceivedFrame() const override { return lastReceived; }
    std::vector<float> previewViewMeterLevels() const override { return {0.5f, 0.25f}; }
    // Recorded frames: one timecode a frame from recordedFrom on, at 25 fps.
    std::optional<QLNTimeValue> recordedTimecodeNearestTimeStamp(double ts, double* distance) const override
    {
        if (recordedFrom < 0)
            return std::nullopt;
        // Times before the first recorded frame clamp to it. With recordedFrom 10, ts 0.2 gives
        // frame 5, raised to 10, at distance 0.4 - 0.2 = 0.2; ts 1.01 rounds to frame 25 at
        // distance 0.01. recordedDistance is added on top, so a test can make one input a worse
        // match than another.
        const double frame = std::max(std::round(ts * 25), recordedFrom);
        *distance = std::fabs(frame / 25 - ts) + recordedDistance;
        return QLNTimeValue(int32_t(frame) + timecodeBase, 25.0, false);
    }
    // Negative means nothing is recorded, and the lookup then leaves distance untouched.
    double recordedFrom = -1;
    double recordedDistance = 0;

    // The frame it shows for a request: the request itself (offset by skew) with a timecode
    // counting its frames.
    QLNTimeStampedFrameRef frameFor(double ts) const
    {
        // With ts 2.0, skew 0.04 and timecodeBase 1000, the frame is stamped 2.04 and its timecode
        // counts 51 + 1000 = 1051.
        const double t = ts + skew;
        return QLNTimeStampedFrame::create(
            nullptr, nullptr, nullptr,
            QLNTimeValue(int32_t(std::llround(t * 25)) + timecodeBase, 25.0, false), 0, t, 0, 0, 0, 0);
    }

    struct Request {
        double ts, rate;
        bool step;
        uint64_t ecfi;
    };
    std::vector<Request> requestsCopy() const
    {
        std::lock_guard g(m_lock);
        return requests;
    }

    // Filled under m_lock, so use requestsCopy while passes may run on another thread.
    std::vector<Request> requests;
    std::vector<QLNRenderCompletion> pending;
    Answer answer;
    QString failure = QStringLiteral("no frame"); // the reason an Answer::Fail gives
    int lateMs = 20;
    bool ready = true;
    double skew = 0;
    int32_t timecodeBase = 0;
    PodViewController* podView = nullptr;
    QLNTimeStampedFrameRef lastReceived;

private:
    QString m_name;
    mutable std::mutex m_lock;
    QLNTimeStampedFrameRef m_rendered;
    std::vector<std::thread> m_late;
};

class LogCapture
{
public:
    LogCapture()
    {
        // The sink captures this, so the capture must stay in place while installed. Nested
        // captures must end in reverse order, as each restores the sink it replaced.
        m_previous = engines::setLogSink([this](const QString& text, qint64 level, bool) {
            std::lock_guard g(lock);
            lines.push_back({text, level});
        });
    }
    ~LogCapture() { engines::setLogSink(std::move(m_previous)); }
    int count(const QString& prefix) const
    {
        std::lock_guard g(lock);
        int n = 0;
        for (const auto& l : lines)
            n += l.first.startsWith(prefix);
        return n;
    }
    mutable std::mutex lock;
    std::vector<std::pair<QString, qint64>> lines;

private:
    engines::LogSink m_previous;
};

// One controller at a video mode, on a scripted host clock.
struct Harness {
    static double clock(void* context) { return static_cast<Harness*>(context)->host.load(); }

    explicit Harness(const QString& modeName, int inputs = 1, Answer answer = Answer::Now)
    {
        ec = std::make_unique<QLNEngineController>(nullptr, &defaults);
        ec->setControllerSession(&session);
        ec->setHostClock(&Harness::clock, this);
        mode = QLNDisplayMode::displayModeWithName(modeName);
        ec->setVideoMode(mode);
        // Valid only once the video mode is set; frame() and liveAt() scale by it.
        fd = ec->frameDurationInSeconds();
        for (int i = 0; i < inputs; ++i) {
            auto in = std::make_shared<FakeInput>(QStringLiteral("Cam %1").arg(i + 1), answer);
            // A bare pointer for the test's convenience; the session's list holds the owning
            // reference.
            fakes.push_back(in.get());
            session.engines.push_back(in);
        }
    }
    // An input frame with stream time n arrives now (the host clock moves one frame on).
    void frame(int64_t n)
    {
        // The clock moves before the stamp is reported, so the controller handles it at the new
        // host time. At 25 fps, frame(50) adds 0.04 to the clock and reports 2.0.
        host = host + fd;
        ec->setLatestReceivedTimeStamp(double(n) * fd, nullptr);
    }
    // Runs loop turns until none is due; answers how many passes ran.
    int ticks(int max = 1000)
    {
        // The limit stops a loop that always has a pass due; a result equal to max means more may
        // be waiting.
        int n = 0;
        while (n < max && ec->renderingLoopIteration())
            ++n;
        return n;
    }
    // Live at frame n with a tick there, the oldest recorded time at frame oldestFrame.
    void liveAt(int64_t n, int64_t oldestFrame = 0)
    {
        // The oldest time is in place before the frame arrives, so the ticks already see the full
        // range: at 25 fps, liveAt(100, 10) gives 0.4 to 4.0.
        session.oldest = double(oldestFrame) * fd;
        ec->updateEnginesOldestTimeStamps();
        frame(n);
        ticks();
    }
    double lastRequest(int input = 0) const
    {
        const auto r = fakes[size_t(input)]->requestsCopy();
        // -1 stands for no request yet.
        return r.empty() ? -1 : r.back().ts;
    }

    // Members are destroyed in reverse order, so the controller goes before the host clock, log,
    // session and defaults it was given. Keep ec declared after them.
    UserDefaults defaults{QString()};
    FakeSession session;
    LogCapture log;
    std::atomic<double> host{1000.0};
    QLNDisplayModeRef mode;
    std::unique_ptr<QLNEngineController> ec;
    std::vector<FakeInput*> fakes;
    double fd = 0;
};

inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    QElapsedTimer t;
    t.start();
    // The condition is tested before the timeout, so one already true returns at once without
    // processing events. It runs without locks and must take those its data needs.
    while (!condition()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    return true;
}

// Runs what the passes queued on the main queue (pod updates), before the pods go.
inline void drainMainQueue()
{
    // Several rounds with pauses also catch work that other threads post, or that a handler
    // queues, during the first few milliseconds.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
}

} // namespace clocktest
