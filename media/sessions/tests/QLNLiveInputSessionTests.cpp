// The live input session. Rates, buffering, captions and audio conversion are driven by a
// hand-pushed input (frames told apart by their presentation times), so they hold on a loaded
// machine; the missing-signal report, a failed start and the before-start wait run on the
// test-signal plug-in in real time, with margins for a busy 2-core machine.
#include <QStringList>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>

#include "media/live/tests/LiveTestSupport.h"
#include "media/sessions/QLNLiveInputSession.h"
#include "media/sessions/tests/SessionTestSupport.h"
#include "platform/testing/TestSignalPlugin.h"

namespace
{

using namespace livetest;

class LiveDelegate : public sessiontest::RecordingDelegate
{
public:
    void liveSessionDidNotReceiveAnyFramesSince(QLNSessionBase*, double seconds) override
    {
        std::lock_guard lk(m_lock);
        m_outages.push_back(seconds);
    }
    std::vector<double> outages() const
    {
        std::lock_guard lk(m_lock);
        return m_outages;
    }

private:
    mutable std::mutex m_lock;
    std::vector<double> m_outages;
};

class TestLiveSession : public QLNLiveInputSession
{
public:
    static std::shared_ptr<TestLiveSession> make(const QLNLiveSourceRef& source,
                                                 QLNDecompressionSessionDelegate* d)
    {
        std::shared_ptr<TestLiveSession> s(new TestLiveSession(source, d));
        s->postInitialReport();
        return s;
    }
    void logMessage(const QString& text, int64_t, bool) const override
    {
        std::lock_guard lk(m_lock);
        m_lines << text;
    }
    int linesContaining(const QString& text) const
    {
        std::lock_guard lk(m_lock);
        return int(m_lines.filter(text).size());
    }
    using QLNLiveInputSession::audioBufferQueue;
    using QLNLiveInputSession::closedCaptionQueue;

private:
    TestLiveSession(const QLNLiveSourceRef& source, QLNDecompressionSessionDelegate* d)
        : QLNLiveInputSession(source, d, dispatch::createSerial(QStringLiteral("test.live.delegate")))
    {
    }
    mutable std::mutex m_lock;
    mutable QStringList m_lines;
};

class LiveSession : public DefaultsFixture
{
protected:
    // An enabled source on a hand-driven input, and a buffering session on it.
    void start(const QString& mode = QStringLiteral("1080p50"))
    {
        input = std::make_shared<ManualInput>(QStringLiteral("Manual"), mode);
        source = std::make_shared<TestLiveSource>();
        source->setDisplayName(QStringLiteral("Live"));
        source->setInput(input, {});
        source->setIsEnabled(true);
        ASSERT_TRUE(spinUntil([&] { return source->inputIsRunning(); }));
        session = TestLiveSession::make(source, &delegate);
        ASSERT_TRUE(spinUntil([&] { return delegate.count(QStringLiteral("initialized")) > 0; }));
        ASSERT_TRUE(session->startBuffering());
        frames = std::make_unique<FrameMaker>(input->selectedDisplayMode());
    }
    void TearDown() override
    {
        // The delegate is not retained: the reports already posted run before it goes.
        if (session) {
            session->discard();
            session->delegateQueue()->sync([] {});
        }
        if (source)
            source->setIsEnabled(false);
        session.reset();
        source.reset();
        DefaultsFixture::TearDown();
    }
    void push(int64_t k) { input->push(frames->video(k)); }
    // The index of the delivered frame, -1 for none.
    int64_t pull()
    {
        const SampleBufferRef s = session->nextVideoSampleBuffer();
        return s ? frames->index(s) : -1;
    }

    LiveDelegate delegate;
    std::shared_ptr<ManualInput> input;
    std::shared_ptr<TestLiveSource> source;
    std::shared_ptr<TestLiveSession> session;
    std::unique_ptr<FrameMaker> frames;
};

TEST_F(LiveSession, DropsAndRepeatsToMatchTheOutputRate)
{
    struct Case {
        const char* inputMode;
        int outputRate;
        std::vector<int64_t> expected; // delivered frame indices, one per pull
        uint64_t dropped, repeated;
    };
    const Case cases[] = {
        {"1080p50", 25, {0, 2, 4, 6, 8, 10, 12, 14}, 8, 0}, // each pull takes two frames and drops the second
        {"1080p25", 50, {0, 0, 1, 1, 2, 2, 3, 3}, 0, 4},    // every other pull repeats the last frame
        {"1080p50", 50, {0, 1, 2, 3, 4, 5, 6, 7}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inputMode << " on " << c.outputRate);
        start(QString::fromLatin1(c.inputMode));
        session->setOutputFrameDuration(MediaTime::make(1, c.outputRate));
        const double perPull = input->selectedDisplayMode()->frameRate() / c.outputRate;
        int64_t pushed = 0;
        for (; pushed < session->liveBufferSize(); ++pushed)
            push(pushed);
        std::vector<int64_t> got;
        double owed = 0;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            got.push_back(pull());
            for (owed += perPull; owed >= 1; owed -= 1) // the input keeps its own rate
                push(pushed++);
        }
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(session->droppedFrameCount(), c.dropped);
        EXPECT_EQ(session->repeatedFrameCount(), c.repeated);
        EXPECT_EQ(session->videoPresentationTimestamp(),
                  MediaTime::make(int64_t(c.expected.size()), c.outputRate));
        EXPECT_TRUE(session->isReadyForPlayback());
        TearDown();
        SetUp();
    }
}

TEST_F(LiveSession, AfterAnUnderrunNothingIsDeliveredUntilTheBufferRefillsWhileThePositionAdvances)
{
    start(QStringLiteral("1080p25"));
    session->setOutputFrameDuration(MediaTime::make(1, 25));
    EXPECT_EQ(session->liveBufferSize(), 5);
    EXPECT_EQ(pull(), -1); // filling: nothing before 4 frames
    for (int64_t k = 0; k < 3; ++k)
        push(k);
    EXPECT_EQ(pull(), -1);
    push(3);
    std::vector<int64_t> got;
    for (int i = 0; i < 5; ++i)
        got.push_back(pull());
    EXPECT_EQ(got, (std::vector<int64_t>{0, 1, 2, 3, -1})); // the fifth pull finds the buffer empty
    got.clear();
    for (int64_t k = 4; k < 8; ++k) { // one frame per pull comes back
        push(k);
        got.push_back(pull());
    }
    EXPECT_EQ(got, (std::vector<int64_t>{-1, -1, -1, 4}));
    EXPECT_EQ(session->videoPresentationTimestamp(), MediaTime::make(11, 25)); // one frame per pull
}

TEST_F(LiveSession, BufferSizeComesFromTheDefaultWithAFloorOfTwo)
{
    const std::pair<int, int> cases[] = {{1, 2}, {2, 2}, {3, 3}, {7, 7}};
    for (const auto& [stored, used] : cases) {
        defaults().setValue(liveInputBufferSize, stored);
        start();
        EXPECT_EQ(session->liveBufferSize(), used) << stored;
        for (int64_t k = 0; k < 10; ++k)
            push(k);
        EXPECT_EQ(session->bufferedFrameCount(), used); // the oldest were dropped
        session->setOutputFrameDuration(MediaTime::make(1, 50));
        EXPECT_EQ(pull(), 10 - used);
        TearDown();
        SetUp();
    }
}

// The time-out becomes a timer's delay when buffering starts: no number leaves it off, a huge
// one is capped instead of overflowing the conversion to clock ticks.
TEST_F(LiveSession, AMalformedMissingSignalTimeoutIsOffOrCapped)
{
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, double> cases[] = {
        {std::nan(""), -5.0}, {inf, -5.0}, {-inf, -5.0}, {1e300, 86400.0}, {2.5, 2.5}};
    for (const auto& [stored, used] : cases) {
        defaults().setValue(LiveInputNoSignalTimeOut, stored);
        start();
        EXPECT_EQ(session->noIncomingSignalTimeoutDuration(), used) << stored;
        EXPECT_TRUE(delegate.outages().empty()) << stored;
        TearDown();
        SetUp();
    }
}

TEST_F(LiveSession, FramesWithoutCaptionsGetEmptyCEA608OnNTSCAndCEA708Otherwise)
{
    const std::pair<const char*, FourCharCode> cases[] = {{"486i59.94", kCMClosedCaptionFormatType_CEA608},
                                                          {"1080i50", kCMClosedCaptionFormatType_CEA708}};
    for (const auto& [mode, type] : cases) {
        SCOPED_TRACE(mode);
        start(QString::fromLatin1(mode));
        push(0);
        push(1);
        BufferQueue* captions = session->closedCaptionQueue();
        ASSERT_EQ(captions->bufferCount(), 2);
        const SampleBufferRef first = captions->dequeue();
        EXPECT_EQ(first->formatDescription()->mediaSubType(), type);
        EXPECT_EQ(first->presentationTimeStamp(), frames->video(0)->presentationTimeStamp());
        EXPECT_EQ(session->closedCaptionFormatDescription(), nullptr); // only a received caption sets it
        TearDown();
        SetUp();
    }
}

// 60 s of 48 kHz 16-channel 24-bit input, pushed as 50 fps frames and pulled at 50 fps: the
// converted count is the input's times the rate ratio, and the tone keeps its pitch.
TEST_F(LiveSession, AudioIsConvertedOnceIntoTheOutputFormat)
{
    const AudioStreamBasicDescription in = AudioStreamBasicDescription::linearPCM(48000, 16, 24);
    for (const double rate : {48000.0, 44100.0}) {
        SCOPED_TRACE(rate);
        start();
        input->setAudioFormat(in);
        const AudioStreamBasicDescription out = AudioStreamBasicDescription::linearPCM(rate, 2, 16);
        session->setOutputAudioStreamBasicDescription(out);
        session->setOutputFrameDuration(MediaTime::make(1, 50));
        const FormatDescriptionRef format = FormatDescription::createAudio(in);
        const int seconds = 60, perFrame = 960;
        const double hz = 1000;
        uint64_t position = 0;
        std::vector<int16_t> left;
        left.reserve(size_t(rate * seconds) + 4096);
        const auto drain = [&] {
            while (const uint32_t n = std::min<uint32_t>(session->audioSamplesBuffered(), 2002)) {
                const auto* p = reinterpret_cast<const int16_t*>(session->nextAudioSamples(n));
                ASSERT_NE(p, nullptr);
                for (uint32_t i = 0; i < n; ++i)
                    left.push_back(p[2 * i]);
            }
        };
        for (int k = 0; k < seconds * 50; ++k) {
            input->push(frames->video(k), toneSample(in, format, position, perFrame, hz));
            position += perFrame;
            if (k >= 4) {
                session->nextVideoSampleBuffer();
                drain();
            }
        }
        for (int k = 0; k < 4; ++k) {
            session->nextVideoSampleBuffer();
            drain();
        }
        const double expected = double(position) * rate / 48000.0;
        EXPECT_NEAR(double(left.size()), expected, rate / 50) << "converted frames";
        int crossings = 0;
        for (size_t i = 1; i < left.size(); ++i)
            crossings += (left[i - 1] < 0) != (left[i] < 0);
        const double measured = crossings / 2.0 / (double(left.size()) / rate);
        EXPECT_NEAR(measured, hz, 2.0) << "tone frequency";
        TearDown();
        SetUp();
    }
}

TEST_F(LiveSession, AnAudioFormatChangeRebuildsTheConverterAndVolumeZeroMutes)
{
    start();
    const AudioStreamBasicDescription out = AudioStreamBasicDescription::linearPCM(48000, 2, 16);
    session->setOutputAudioStreamBasicDescription(out);
    session->setOutputFrameDuration(MediaTime::make(1, 50));
    const AudioStreamBasicDescription formats[] = {AudioStreamBasicDescription::linearPCM(48000, 16, 24), out,
                                                   AudioStreamBasicDescription::linearPCM(44100, 8, 32)};
    uint64_t position = 0;
    int k = 0;
    const auto pushSecond = [&](const AudioStreamBasicDescription& f) {
        const FormatDescriptionRef d = FormatDescription::createAudio(f);
        const int perFrame = int(f.mSampleRate / 50);
        for (int i = 0; i < 50; ++i, ++k, position += perFrame) {
            input->push(frames->video(k), toneSample(f, d, position, perFrame, 500));
            session->nextVideoSampleBuffer();
        }
    };
    uint64_t before = 0;
    for (const AudioStreamBasicDescription& f : formats) {
        pushSecond(f);
        // Whatever came in, close to one second of output more is waiting (the buffer holds a few frames).
        const uint64_t now = session->audioSamplesBuffered();
        EXPECT_NEAR(double(now - before), 48000.0, 48000.0 * 0.12) << f.mChannelsPerFrame;
        before = now;
    }

    session->setOutputVolume(0);
    EXPECT_TRUE(session->muteAudio());
    const uint64_t queued = session->audioBufferQueue()->bufferCount();
    pushSecond(out);
    EXPECT_LE(session->audioBufferQueue()->bufferCount(), int64_t(queued));
    EXPECT_EQ(session->nextAudioSamples(960), nullptr);
}

// A short time-out on the hand-driven input: the time counts from the start of buffering (the
// source has sent nothing yet), one report per outage, a frame ends the outage.
TEST_F(LiveSession, TheMissingSignalReportCountsFromTheStartAndComesOncePerOutage)
{
    defaults().setValue(LiveInputNoSignalTimeOut, 0.3);
    const auto begun = std::chrono::steady_clock::now();
    start();
    session->setOutputFrameDuration(MediaTime::make(1, 50));
    session->nextVideoSampleBuffer();
    spinFor(std::chrono::milliseconds(50));
    // Nothing came yet, but the session only just began (unless a loaded machine held the test up
    // past the time-out).
    if (std::chrono::steady_clock::now() - begun < std::chrono::milliseconds(250)) {
        EXPECT_TRUE(delegate.outages().empty());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    session->nextVideoSampleBuffer();
    session->nextVideoSampleBuffer();
    ASSERT_TRUE(spinUntil([&] { return delegate.outages().size() == 1; }));
    EXPECT_GT(delegate.outages()[0], 0.3);
    EXPECT_LT(delegate.outages()[0], 5.0);
    push(0);
    session->nextVideoSampleBuffer();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    session->nextVideoSampleBuffer();
    ASSERT_TRUE(spinUntil([&] { return delegate.outages().size() == 2; }));
    spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(delegate.outages().size(), 2u);
}

// --- on the test-signal plug-in, in real time ---

class LiveSessionOnTestSignal : public DefaultsFixture
{
protected:
    void SetUp() override
    {
        DefaultsFixture::SetUp();
        if (!plugin.isLoaded())
            GTEST_SKIP() << plugin.errorString().toStdString();
    }
    void TearDown() override
    {
        for (const auto& s : sessions) {
            s->discard();
            s->delegateQueue()->sync([] {});
        }
        sessions.clear();
        if (source) {
            source->setIsEnabled(false);
            source->stopCaptureWithReason(QStringLiteral("test over")); // a failed start left it the delegate
        }
        source.reset();
        DefaultsFixture::TearDown();
    }
    void makeSource(const QVariantMap& settings)
    {
        source = std::make_shared<TestLiveSource>();
        source->setDisplayName(QStringLiteral("Signal"));
        source->setInput(plugin.input(0), settings);
        source->setIsEnabled(true);
        spinUntil([&] { return source->inputIsRunning() || source->hasWarning(); }, std::chrono::seconds(10));
    }
    std::shared_ptr<TestLiveSession> makeSession(LiveDelegate* d)
    {
        auto s = TestLiveSession::make(source, d);
        EXPECT_TRUE(spinUntil([&] { return d->count(QStringLiteral("initialized")) > 0; }));
        sessions.push_back(s);
        return s;
    }

    testsignal::Plugin plugin;
    std::shared_ptr<TestLiveSource> source;
    std::vector<std::shared_ptr<TestLiveSession>> sessions;
};

TEST_F(LiveSessionOnTestSignal, AFailedStartGivesAnInvalidSessionAndTheNotRunningText)
{
    makeSource({{"failToStart", true}});
    LiveDelegate d;
    auto session = makeSession(&d);
    EXPECT_FALSE(session->isValid());
    EXPECT_EQ(session->content(), QLNSessionBase::kContentNone);
    EXPECT_EQ(session->status(), QLNSessionBase::kStatusInitialized);
    EXPECT_FALSE(session->startBuffering());
    EXPECT_EQ(session->validationErrorReasonString(),
              QStringLiteral("Live source \"Signal\" is not running"));
    EXPECT_EQ(
        session->linesContaining(QStringLiteral("Start buffering Live clip while no signal is coming in")),
        1);
}

// One outage of 3.6 s under a 3 s time-out: one report, with the seconds, for the session that
// has the time-out and none for the one with the registered -5.0.
TEST_F(LiveSessionOnTestSignal, AStallIsReportedOncePerOutageWithATimeOut)
{
    makeSource({{"displayModeName", "720p50"}});
    ASSERT_TRUE(source->inputIsRunning());
    defaults().setValue(LiveInputNoSignalTimeOut, 3.0);
    LiveDelegate timed, quiet;
    auto withTimeout = makeSession(&timed);
    defaults().remove(LiveInputNoSignalTimeOut);
    auto registered = makeSession(&quiet);
    EXPECT_EQ(withTimeout->noIncomingSignalTimeoutDuration(), 3.0);
    EXPECT_EQ(registered->noIncomingSignalTimeoutDuration(), -5.0);
    for (const auto& s : {withTimeout, registered}) {
        s->setOutputFrameDuration(MediaTime::make(1, 50));
        ASSERT_TRUE(s->startBuffering());
    }
    // Pulls at about the output rate until the condition holds (false after a generous limit).
    int pulled = 0, afterStall = 0; // frames pulled, and since the stall was reported
    const auto pullUntil = [&](const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition() && std::chrono::steady_clock::now() < end) {
            const bool reported = !timed.outages().empty();
            if (withTimeout->nextVideoSampleBuffer()) {
                ++pulled;
                afterStall += reported ? 1 : 0;
            }
            registered->nextVideoSampleBuffer();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return condition();
    };
    // The stall starts once frames play (a loaded machine can take longer to get here than a stall
    // timed from the capture's start lasts), and the pulls go on until the signal is back a while.
    ASSERT_TRUE(pullUntil([&] { return pulled >= 5; }));
    plugin.input(0)->setSettingsDictionary(
        {{"displayModeName", "720p50"}, {"stallAfterFrames", 1}, {"stallDuration", 3.6}});
    EXPECT_TRUE(pullUntil([&] { return afterStall >= 25; })) << "frames " << source->frames();
    spinFor(std::chrono::milliseconds(200));
    const std::vector<double> outages = timed.outages();
    ASSERT_EQ(outages.size(), 1u) << testing::PrintToString(outages) << " frames " << source->frames();
    EXPECT_GT(outages[0], 3.0);
    EXPECT_LT(outages[0], 5.0);
    EXPECT_TRUE(quiet.outages().empty());
}

TEST_F(LiveSessionOnTestSignal, TheBeforeStartWaitDropsASecondOfFramesThenPlays)
{
    makeSource({{"displayModeName", "720p50"}});
    ASSERT_TRUE(source->inputIsRunning());
    LiveDelegate d;
    auto session = makeSession(&d);
    session->setSourceDescription(QStringLiteral("Item 1"));
    session->setOutputFrameDuration(MediaTime::make(1, 50));
    const double begun = dispatch::hostTimeSeconds();
    session->setWaitForActionCompletionCallback(true);
    const double set = dispatch::hostTimeSeconds();
    EXPECT_GE(session->actionCompletionCallBackWaitingTimeOut(), begun + 1.0 - 1e-6);
    EXPECT_LE(session->actionCompletionCallBackWaitingTimeOut(), set + 1.0 + 1e-6);
    const uint64_t before = source->frames();
    ASSERT_TRUE(session->startBuffering());
    // The frames the source had delivered while the wait was still seen, and once it was seen over:
    // a loaded machine can notice the end late, so the dropped frames lie between the two.
    uint64_t whileWaiting = 0;
    ASSERT_TRUE(spinUntil(
        [&] {
            const uint64_t frames = source->frames() - before;
            if (!session->waitingForActionCompletionCallback())
                return true;
            whileWaiting = frames;
            return false;
        },
        std::chrono::seconds(30)));
    const uint64_t during = source->frames() - before;
    EXPECT_GE(dispatch::hostTimeSeconds() - begun, 1.0);
    // Every frame of the wait was dropped (about 50; fewer where the machine holds the capture
    // thread up), and the first one after it started playback.
    const uint64_t skipped = session->skippedFramesCountWhileWaitingForActionCompletionCallBack();
    EXPECT_GE(skipped, 1u);
    EXPECT_LE(skipped, 52u);
    EXPECT_GE(double(skipped) + 2, double(whileWaiting));
    EXPECT_LE(double(skipped), double(during) + 2);
    EXPECT_EQ(
        session->linesContaining(QStringLiteral("\"Item 1\": BeforeStart Actions: Callback not received for "
                                                "some 'Before Start' actions, but timeout Reached. Starting "
                                                "Playback")),
        1);
    EXPECT_EQ(
        session->linesContaining(QStringLiteral("Item 1: Not waiting for actionCompletionCallBack anymore")),
        1);
    ASSERT_TRUE(spinUntil([&] { return d.count(QStringLiteral("ready")) > 0; }, std::chrono::seconds(10)));
    // Frames play, in presentation order.
    MediaTime last = MediaTime::make(-1, 1);
    int delivered = 0;
    for (int i = 0; i < 200 && delivered < 5; ++i) {
        if (const SampleBufferRef s = session->nextVideoSampleBuffer()) {
            EXPECT_GE(s->presentationTimeStamp(), last);
            last = s->presentationTimeStamp();
            ++delivered;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(delivered, 5);
}

} // namespace
