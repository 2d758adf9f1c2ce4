/*
 * Runs the plug-in's inputs in real time and checks what they deliver. The fixture loads the
 * plug-in once for the suite, and the capture tests configure an input, attach a Recorder, start,
 * wait and stop. The Recorder is called on the input's capture thread and stores frames under a
 * lock, while the test thread works on snapshot copies. Bounds on measured rates are wide because
 * machine load affects them; due times are computed values and are held to a microsecond.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/testing/TestSignalPlugin.h"

namespace
{

// One delivered frame, copied out of the callback's arguments so that it can be examined after the
// call has returned. audioSamples is -1 when no audio buffer came, which keeps that case apart
// from an empty one.
struct Frame {
    uint64_t index;
    double hostTime;
    double systemTime;
    std::optional<QLNTimeValue> timecode;
    int audioSamples;
    bool hasCaptions;
    QByteArray captions;
    MediaTime pts;
    int width;
    OSType format;
    std::thread::id thread;
    double deliveredAt;
    uint64_t skippedBefore; // the input's skip count as this frame was delivered
};

class Recorder : public QLNVideoInputDelegate
{
public:
    void videoInputDidProduceVideoBuffer(QLNVideoInput* input, const SampleBufferRef& video,
                                         const SampleBufferRef& audio, const SampleBufferRef& captions,
                                         const QLNTimeValue* timecode, double systemTime,
                                         double frameAbsoluteTime, uint64_t frameIndex) override
    {
        // Runs on the capture thread while the test thread may be polling count(), so the vector
        // must not grow unguarded.
        std::lock_guard g(lock);
        // The values are matched to the members of Frame by position, so a new member has to be
        // added at the same place in both.
        Frame f{frameIndex,
                frameAbsoluteTime,
                systemTime,
                timecode ? std::optional(*timecode) : std::nullopt,
                audio ? int(audio->numSamples()) : -1,
                bool(captions),
                captions ? captions->dataBuffer()->toByteArray() : QByteArray(),
                video->presentationTimeStamp(),
                video->imageBuffer()->width(),
                video->imageBuffer()->pixelFormatType(),
                std::this_thread::get_id(),
                dispatch::hostTimeSeconds(),
                input->property("skippedFrames").toULongLong()};
        frames.push_back(std::move(f));
    }
    // The mode callbacks are kept as short strings such as "will 486i59.94", which the tests look
    // up by exact text.
    void videoInputDisplayModeWillChange(QLNVideoInput*, const QLNDisplayModeRef& m) override
    {
        std::lock_guard g(lock);
        events.push_back(QStringLiteral("will ") + m->name());
    }
    void videoInputDisplayModeDidChange(QLNVideoInput*, const QLNDisplayModeRef& m) override
    {
        std::lock_guard g(lock);
        events.push_back(QStringLiteral("did ") + m->name());
    }
    void videoInputFailedToStart(QLNVideoInput*) override
    {
        std::lock_guard g(lock);
        events.push_back(QStringLiteral("failed"));
    }
    // Returns a copy, so the checks can take their time without blocking the capture thread on the
    // lock.
    std::vector<Frame> snapshot()
    {
        std::lock_guard g(lock);
        return frames;
    }
    size_t count()
    {
        std::lock_guard g(lock);
        return frames.size();
    }
    std::mutex lock;
    std::vector<Frame> frames;
    QStringList events;
};

// The plug-in, loaded once as the device controller will load it.
class TestSignal : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Static and shared by all tests of the suite: an input keeps its state from one test to
        // the next unless TearDown() clears it.
        testSignal = new testsignal::Plugin;
        ASSERT_TRUE(testSignal->isLoaded()) << testSignal->errorString().toStdString();
        plugin = testSignal->plugin();
    }
    static void TearDownTestSuite()
    {
        delete testSignal;
        testSignal = nullptr;
        plugin = nullptr;
    }
    void TearDown() override
    {
        // The stop comes first so that no frame is on its way when the delegate is removed. The
        // empty dictionary then drops the settings this test made, because the next test gets the
        // same input objects.
        for (const QLNVideoInputRef& in : inputs()) {
            in->stopCaptureWithReason(QStringLiteral("test over"));
            in->setDelegate(nullptr);
            in->setSettingsDictionary({});
        }
    }
    static QList<QLNVideoInputRef> inputs() { return testSignal->inputs(); }

    // Polls every 10 ms, so more than n frames may have arrived on return. A timeout is not
    // reported here; a caller that depends on the count has to check it.
    static void waitForFrames(Recorder& r, size_t n, double timeoutSeconds = 10)
    {
        const double end = dispatch::hostTimeSeconds() + timeoutSeconds;
        while (r.count() < n && dispatch::hostTimeSeconds() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    static inline testsignal::Plugin* testSignal = nullptr;
    static inline QLNDeviceControllerPlugin* plugin = nullptr;
};

// Checks the run of one input: rate, order, times, timecode and audio cadence.
void checkRun(const std::vector<Frame>& frames, const QLNDisplayModeRef& mode, double seconds)
{
    // Makes front() and back() valid and the time span below non-zero.
    ASSERT_GT(frames.size(), 10u);
    // n frames span n - 1 intervals: 151 frames at 50 fps lie 3.00 s apart from first to last, and
    // 150 / 3.00 = 50.
    const double rate = double(frames.size() - 1) / (frames.back().hostTime - frames.front().hostTime);
    // Generous: a loaded machine makes the device drop late frames, as a card would.
    EXPECT_NEAR(rate, mode->frameRate(), mode->frameRate() * 0.15);
    // Never faster than the rate: no frame arrives before its due time, and the run holds no
    // more frames than its length allows.
    EXPECT_LE(double(frames.size()), seconds * mode->frameRate() + 3);
    for (const Frame& f : frames)
        EXPECT_GE(f.deliveredAt, f.hostTime);
    // One thread has to deliver the whole run, and it must not be the one that called
    // startCapture().
    const std::thread::id captureThread = frames.front().thread;
    EXPECT_NE(captureThread, std::this_thread::get_id());
    for (size_t i = 1; i < frames.size(); ++i) {
        const Frame& a = frames[i - 1];
        const Frame& b = frames[i];
        ASSERT_GT(b.index, a.index);
        ASSERT_GT(b.hostTime, a.hostTime);
        EXPECT_EQ(b.thread, captureThread);
        // The host time is the frame's due time: index steps times the frame duration.
        EXPECT_NEAR(b.hostTime - a.hostTime, double(b.index - a.index) / mode->frameRate(), 1e-6);
        // Timecode and index must advance by the same number of frames, also across dropped ones:
        // after index 7 comes index 10, and the timecode has moved on by 3.
        ASSERT_TRUE(a.timecode && b.timecode);
        EXPECT_EQ(int64_t(b.timecode->frameNumber()) - a.timecode->frameNumber(), int64_t(b.index - a.index))
            << a.timecode->string().toStdString() << " -> " << b.timecode->string().toStdString();
        EXPECT_EQ(b.pts, MediaTime::make(CMTimeValue(b.index) * mode->frameDuration(), mode->timeScale()));
    }
    // At 29.97 fps a frame lasts 48000 × 1001 / 30000 = 1601.6 samples, so the count has to vary
    // between frames. It is looked up by the frame's own index, so a dropped frame must neither
    // shift the pattern nor add its samples to the next frame.
    for (const Frame& f : frames)
        EXPECT_EQ(f.audioSamples, QLNDisplayMode::audioSamplesPerFrameForDisplayMode(mode, f.index))
            << f.index;
}

} // namespace

TEST_F(TestSignal, LoadsWithFourInputsByDefault)
{
    EXPECT_EQ(plugin->pluginName(), QStringLiteral("Test Signal"));
    EXPECT_EQ(plugin->deviceType(), QLNDeviceTypeTestSignal);
    // Fatal on a mismatch, because the lines below index into the list.
    ASSERT_EQ(inputs().size(), 4);
    EXPECT_EQ(inputs()[0]->name(), QStringLiteral("Test Signal 1"));
    EXPECT_NE(inputs()[0]->uniqueID(), inputs()[1]->uniqueID());
    EXPECT_EQ(inputs()[0]->selectedDisplayMode()->name(), QStringLiteral("1080p50"));
}

TEST_F(TestSignal, TwoInputsDeliverAtTheirRates)
{
    // The 48 kHz spread of the two 1000/1001 rates, in two pixel formats.
    const QLNDisplayModeRef m2997 = QLNDisplayMode::displayModeWithName(QStringLiteral("1080i59.94"));
    const QLNDisplayModeRef m5994 = QLNDisplayMode::displayModeWithName(QStringLiteral("720p59.94"));
    QLNVideoInputRef a = inputs()[0], b = inputs()[1];
    a->setSettingsDictionary(
        {{QStringLiteral("displayModeName"), m2997->name()}, {QStringLiteral("audioBitsPerChannel"), 32}});
    b->setSettingsDictionary({{QStringLiteral("displayModeName"), m5994->name()},
                              {QStringLiteral("bufferFormat"), QStringLiteral("v210")}});
    // One recorder per input, as the two inputs deliver on their own threads and checkRun()
    // expects a single unbroken sequence.
    Recorder ra, rb;
    a->setDelegate(&ra);
    b->setDelegate(&rb);
    Error error;
    const double start = dispatch::hostTimeSeconds();
    ASSERT_TRUE(a->startCapture(&error)) << error.description().toStdString();
    ASSERT_TRUE(b->startCapture(&error)) << error.description().toStdString();
    EXPECT_TRUE(a->isRunning());
    std::this_thread::sleep_for(std::chrono::seconds(3));

    const double stopStart = dispatch::hostTimeSeconds();
    a->stopCaptureWithReason(QStringLiteral("test"));
    b->stopCaptureWithReason(QStringLiteral("test"));
    EXPECT_LT(dispatch::hostTimeSeconds() - stopStart, 1.0); // generous: a frame is 33 ms
    // Taken after both stops, so it covers the whole time in which either input could deliver;
    // checkRun() uses it as the upper limit for the number of frames.
    const double ran = dispatch::hostTimeSeconds() - start;
    EXPECT_FALSE(a->isRunning());
    const size_t afterStop = ra.count();
    // About three frame periods at 29.97 fps, long enough for a frame sent after the stop to show
    // up in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ra.count(), afterStop); // nothing after stop returned

    checkRun(ra.snapshot(), m2997, ran);
    checkRun(rb.snapshot(), m5994, ran);
    EXPECT_EQ(ra.snapshot().front().format, kCVPixelFormatType_422YpCbCr8);
    EXPECT_EQ(rb.snapshot().front().format, kCVPixelFormatType_422YpCbCr10);
    EXPECT_EQ(rb.snapshot().front().width, 1280);
    EXPECT_TRUE(ra.snapshot().front().timecode->isDropFrame());
    EXPECT_EQ(a->bitsPerChannel(), 32);
    EXPECT_EQ(a->audioFormatDescription()->streamBasicDescription()->mChannelsPerFrame, 16u);
    // The timecode is the time of day.
    const double secondsOfDay = QTime::currentTime().msecsSinceStartOfDay() / 1000.0;
    const double tcSeconds = ra.snapshot().back().timecode->seconds();
    // The difference is taken around midnight: 86399 s against 1 s differ by 86398, and 86400 -
    // 86398 = 2 is the distance that counts.
    EXPECT_LT(std::min(std::fabs(secondsOfDay - tcSeconds), 86400 - std::fabs(secondsOfDay - tcSeconds)),
              5.0);
}

TEST_F(TestSignal, FaultsOfRealDevices)
{
    QLNVideoInputRef in = inputs()[2];
    Recorder r;
    in->setDelegate(&r);

    // A refused start has to show in four places: the return value, the error, isRunning() and the
    // delegate's failure callback.
    in->setSettingsDictionary({{QStringLiteral("failToStart"), true}});
    Error error;
    EXPECT_FALSE(in->startCapture(&error));
    EXPECT_FALSE(error.isNull());
    EXPECT_FALSE(in->isRunning());
    EXPECT_TRUE(r.events.contains(QStringLiteral("failed")));

    // No timecode, captions, skipped frames, then a mode change while running.
    in->setSettingsDictionary({{QStringLiteral("sendTimecode"), false},
                               {QStringLiteral("sendClosedCaptions"), true},
                               {QStringLiteral("skipFramesEvery"), 10},
                               {QStringLiteral("skipFrameCount"), 2},
                               {QStringLiteral("connectionDescription"), QStringLiteral("SDI 3")}});
    EXPECT_EQ(in->connectionDescription(), QStringLiteral("SDI 3"));
    // The dictionary just set no longer contains failToStart and the start must now succeed, so
    // setting a dictionary replaces the earlier one and does not merge with it.
    ASSERT_TRUE(in->startCapture(&error));
    waitForFrames(r, 30);
    std::vector<Frame> frames = r.snapshot();
    ASSERT_GE(frames.size(), 30u);
    bool sawSkip = false;
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_FALSE(frames[i].timecode);
        ASSERT_TRUE(frames[i].hasCaptions);
        const QByteArray& c = frames[i].captions;
        // Guards the fixed offsets read below. The CDP starts at byte 8, after an eight-byte
        // header whose last four bytes are the tag.
        ASSERT_GT(c.size(), 12);
        EXPECT_EQ(c.mid(4, 4), QByteArray("ccdp"));
        EXPECT_EQ(uint8_t(c[8]), 0x96);
        // Adds all bytes of the CDP modulo 256, its checksum included. If the others add up to
        // 0x1F0, the low byte is 0xF0 and a checksum of 0x10 brings the sum to 0.
        uint8_t sum = 0;
        for (int k = 8; k < c.size(); ++k)
            sum = uint8_t(sum + uint8_t(c[k]));
        EXPECT_EQ(sum, 0); // CDP checksum
        // Every 12 frames, the last 2 are left out.
        EXPECT_LT(frames[i].index % 12, 10u) << frames[i].index;
        // Indices 10 and 11 are left out, so the index goes from 9 to 12, a step of 3.
        if (i > 0 && frames[i].index - frames[i - 1].index >= 3)
            sawSkip = true;
    }
    // The list of indices is built only when the expectation fails.
    EXPECT_TRUE(sawSkip) << [&] {
        std::string s;
        for (const Frame& f : frames)
            s += std::to_string(f.index) + " ";
        return s;
    }();

    in->setSettingsDictionary({{QStringLiteral("displayModeName"), QStringLiteral("486i59.94")}});
    // Counted after the settings call, so the ten further frames give the running input time to
    // switch before the last recorded frame is checked for the new width.
    const size_t before = r.count();
    waitForFrames(r, before + 10);
    in->stopCaptureWithReason(QStringLiteral("test"));
    frames = r.snapshot();
    // The event list is read without the lock, which relies on the input being stopped by now.
    EXPECT_TRUE(r.events.contains(QStringLiteral("will 486i59.94")));
    EXPECT_TRUE(r.events.contains(QStringLiteral("did 486i59.94")));
    EXPECT_EQ(frames.back().width, 720);
    EXPECT_EQ(in->selectedDisplayMode()->name(), QStringLiteral("486i59.94"));
}

TEST_F(TestSignal, StreamTimeRestartsAndStalls)
{
    QLNVideoInputRef in = inputs()[3];
    Recorder r;
    in->setDelegate(&r);
    // With a restart every 20 frames, a run of 60 holds index 0 at positions 0, 20 and 40. The
    // loop below starts at 1 and so counts two of them.
    in->setSettingsDictionary({{QStringLiteral("restartStreamTimeEveryFrames"), 20},
                               {QStringLiteral("stallAfterFrames"), 30},
                               {QStringLiteral("stallDuration"), 0.3}});
    ASSERT_TRUE(in->startCapture());
    waitForFrames(r, 60);
    in->stopCaptureWithReason(QStringLiteral("test"));
    const std::vector<Frame> frames = r.snapshot();
    ASSERT_GE(frames.size(), 60u);
    int restarts = 0;
    bool sawStall = false;
    for (size_t i = 1; i < frames.size(); ++i) {
        if (frames[i].index == 0)
            ++restarts;
        // The limit lies just below the 0.3 s stall and far above a frame period, so ordinary
        // frame spacing does not reach it.
        if (frames[i].hostTime - frames[i - 1].hostTime > 0.25)
            sawStall = true;
        // The timecode runs on through restarts and stalls.
        EXPECT_GT(frames[i].timecode->frameNumber(), frames[i - 1].timecode->frameNumber());
    }
    EXPECT_GE(restarts, 2);
    EXPECT_TRUE(sawStall);
}

namespace
{

// Holds the capture thread once, as a slow per-frame path would.
class SlowRecorder : public Recorder
{
public:
    void videoInputDidProduceVideoBuffer(QLNVideoInput* input, const SampleBufferRef& video,
                                         const SampleBufferRef& audio, const SampleBufferRef& captions,
                                         const QLNTimeValue* timecode, double systemTime,
                                         double frameAbsoluteTime, uint64_t frameIndex) override
    {
        // The base class has released its lock when this returns. The lock is not recursive, so
        // count() below could not be called with it held, and sleeping under it would block the
        // test thread's polling as well.
        Recorder::videoInputDidProduceVideoBuffer(input, video, audio, captions, timecode, systemTime,
                                                  frameAbsoluteTime, frameIndex);
        // The count grows by one with each delivery, so it equals 10 in a single call and the hold
        // happens once per recorder.
        if (count() == 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
};

// Number of indices missing between the first and last frame: 3, 4, 7 gives 0 + 2 = 2. The indices
// must rise, because the unsigned subtraction would wrap to a huge number at a stream time
// restart.
uint64_t gaps(const std::vector<Frame>& frames)
{
    uint64_t n = 0;
    for (size_t i = 1; i < frames.size(); ++i)
        n += frames[i].index - frames[i - 1].index - 1;
    return n;
}

} // namespace

TEST_F(TestSignal, KeepsItsClockAndCountsWhatItSkipped)
{
    const QLNDisplayModeRef mode = QLNDisplayMode::displayModeWithName(QStringLiteral("1080p50"));
    // Frames are lost for two different reasons, a callback that blocks too long and the skip
    // setting, and the same accounting has to hold for both.
    for (const bool simulated : {false, true}) {
        SCOPED_TRACE(simulated ? "skipFramesEvery" : "held capture thread");
        QLNVideoInputRef in = inputs()[1];
        QVariantMap settings{{QStringLiteral("displayModeName"), mode->name()}};
        if (simulated) {
            settings.insert(QStringLiteral("skipFramesEvery"), 5);
            settings.insert(QStringLiteral("skipFrameCount"), 2);
        }
        in->setSettingsDictionary(settings);
        std::unique_ptr<Recorder> r =
            simulated ? std::make_unique<Recorder>() : std::make_unique<SlowRecorder>();
        in->setDelegate(r.get());
        // Both passes use the same input, whose counter may already contain the skips of an
        // earlier run, so only the increase is judged.
        const uint64_t before = in->property("skippedFrames").toULongLong();
        ASSERT_TRUE(in->startCapture());
        waitForFrames(*r, 40);
        in->stopCaptureWithReason(QStringLiteral("test"));
        // The recorder is destroyed at the end of this pass while the input lives on, so the input
        // must not keep the pointer.
        in->setDelegate(nullptr);
        const std::vector<Frame> frames = r->snapshot();
        ASSERT_GE(frames.size(), 40u);
        // Every frame still comes at its due time on the clock it started with ...
        for (const Frame& f : frames)
            EXPECT_NEAR(f.hostTime - frames.front().hostTime,
                        double(f.index - frames.front().index) / mode->frameRate(), 1e-6);
        // ... and what it left out between them is what it counted (a loaded machine may add late
        // frames to both). Skips after the last frame, before the stop, leave no gap.
        EXPECT_EQ(frames.back().skippedBefore - frames.front().skippedBefore, gaps(frames));
        const uint64_t skipped = in->property("skippedFrames").toULongLong() - before;
        EXPECT_GE(skipped, gaps(frames));
        // With 5 frames sent and 2 left out in turn, 40 delivered frames form 8 groups with 7
        // pauses between them, which makes 14 skipped frames; the limit of 10 leaves some room.
        EXPECT_GE(skipped, simulated ? 10u : 6u); // 150 ms hold at 50 fps: at least 6 frames missed
    }
}
