// Session stream time of captured frames: the first input's count (new and resumed sessions),
// placement by host time, restarts, timecode alignment; and two test-signal inputs started apart.
#include <QCoreApplication>
#include <map>

#include "ClockTestSupport.h"
#include "platform/devices/QLNVideoInputDelegate.h"
#include "platform/testing/TestSignalPlugin.h"

using namespace clocktest;
using Controller = engines::QLNEngineController;

namespace
{

// Adds two fake inputs, "In 1" and "In 2", as idle engines of the session. The session shares
// ownership of them, while fakes holds raw pointers for direct access, so a fake is valid only as
// long as its engine lives.
struct StreamTimeHarness : Harness {
    StreamTimeHarness() : Harness(QStringLiteral("1080p50"), 0)
    {
        for (int i = 0; i < 2; ++i) {
            auto in = std::make_shared<FakeInput>(QStringLiteral("In %1").arg(i + 1));
            fakes.push_back(in.get());
            session.idleEngines.push_back(in);
        }
    }
    // Frame of input i with its own stream time st, at host time h, showing timecode frame tc.
    uint64_t frame(int i, uint64_t st, double h, int32_t tc = -1)
    {
        // Each call can change the controller's placement state for the input, so the results in a
        // test depend on the order of the calls before them.
        return ec->engineControllerStreamTimeForEngine(*fakes[size_t(i)], st, h, tc);
    }
};

} // namespace

TEST(StreamTime, PlacementOfInputs)
{
    {
        SCOPED_TRACE("first input of a new session: its own count");
        StreamTimeHarness h;
        EXPECT_EQ(h.frame(0, 7, 1.0), 7u);
        EXPECT_EQ(h.fakes[0]->engineControllerEngineIndex(), 0);
        // State 2 is seen for an input that counts by itself or is matched by timecode; state 1 is
        // seen for one placed by host time.
        EXPECT_EQ(h.ec->streamTimeStateForEngineAtIndex(0), 2);
    }
    {
        SCOPED_TRACE("first input of a resumed session continues after the newest recorded frame");
        StreamTimeHarness h;
        // The recorded frame belongs to the other input, so the newest frame of any engine must
        // count: 5000 + 1 = 5001 for own count 0, and the offset of 5001 then gives 5002 for own
        // count 1.
        h.fakes[1]->lastReceived = engines::QLNTimeStampedFrame::create(
            nullptr, nullptr, nullptr, std::nullopt, 5000, 100.0, 0, 0, 0, 0);
        EXPECT_EQ(h.frame(0, 0, 1.0), 5001u);
        EXPECT_EQ(h.frame(0, 1, 1.02), 5002u);
    }
    {
        SCOPED_TRACE("a second input is placed by host time; restarts place it again");
        StreamTimeHarness h;
        const double fd = h.fd;
        EXPECT_EQ(h.frame(0, 100, 10.0), 100u);
        // Input 0 stood at 100 at host time 10.0. 2.4 frames later rounds to 2, giving 102, and
        // the own count of 9000 plays no part. The offset is then 102 - 9000 = -8898.
        EXPECT_EQ(h.frame(1, 9000, 10.0 + 2.4 * fd), 102u);
        EXPECT_EQ(h.ec->streamTimeStateForEngineAtIndex(1), 1);
        EXPECT_EQ(h.frame(1, 9001, 10.0 + 3.4 * fd), 103u); // keeps its offset
        // This also moves the reference for the next placement to 101 at 3.5 frames.
        EXPECT_EQ(h.frame(0, 101, 10.0 + 3.5 * fd), 101u);
        // A stream time going backwards resets the row; the frame is placed again by host time.
        EXPECT_EQ(h.frame(1, 3, 10.0 + 4.4 * fd), 102u);
        // The restarted frame came 0.9 frames after input 0's 101, which rounds to 1 and gives
        // 102. With own count 3 the new offset is 102 - 3 = 99.
        EXPECT_EQ(h.ec->streamTimeOffsetForEngineAtIndex(1), 99);
        EXPECT_EQ(h.log.count(QStringLiteral("QLNEngineController: Unexpected streamTime")), 0);
        h.frame(1, 4, 10.0 + 5.4 * fd); // a step of 1: nothing logged
        EXPECT_EQ(h.log.count(QStringLiteral("QLNEngineController: Unexpected streamTime")), 0);
        // Own count 5 is skipped, so this forward jump is logged once, unlike the restart above.
        h.frame(1, 6, 10.0 + 7.4 * fd);
        EXPECT_EQ(h.log.count(
                      QStringLiteral("QLNEngineController: Unexpected streamTime for \"In 2\" from 4 to 6")),
                  1);
    }
    {
        SCOPED_TRACE("host-time frame counts beyond 32 bits");
        StreamTimeHarness h;
        EXPECT_EQ(h.frame(0, 2, 10.0), 2u);
        // 3000000000 frames is above the signed 32-bit maximum of 2147483647, so the frame
        // difference needs a wider type on its way to the result.
        const double later = 10.0 + 3e9 * h.fd;
        EXPECT_EQ(h.frame(1, 0, later), 2u + 3000000000u);
    }
    {
        SCOPED_TRACE("a result below zero is 0");
        StreamTimeHarness h;
        EXPECT_EQ(h.frame(0, 2, 10.0), 2u);
        // By host time this would be 2 - 100 = -98, which would wrap to a huge number if stored
        // unsigned.
        EXPECT_EQ(h.frame(1, 50, 10.0 - 100 * h.fd), 0u);
    }
}

TEST(StreamTime, TimecodeAlignment)
{
    struct Case {
        const char* name;
        int frames;       // frames of the second input before the check
        bool frozen;      // the second input's timecode stands still
        int32_t expected; // its state after them
    };
    const Case cases[] = {
        {"fewer than 4 frames: by host time", 3, false, 1},
        {"a frozen timecode is not aligned", 8, true, 1},
        {"a running timecode is matched", 8, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamTimeHarness h;
        h.ec->setSyncInputsUsingTimecode(true);
        // The first input shows timecode 5000 + n at stream time n; the second started later
        // with its own count and shows the same timecode 10 frames after the first did.
        for (int n = 0; n < 40; ++n)
            h.frame(0, uint64_t(n), 10.0 + n * h.fd, 5000 + n);
        // Own counts from 700 match neither expected result, so a raw count passed through would
        // fail.
        uint64_t last = 0;
        for (int k = 0; k < c.frames; ++k)
            last = h.frame(1, uint64_t(700 + k), 10.0 + (40 + k) * h.fd, c.frozen ? 5030 : 5030 + k);
        EXPECT_EQ(h.ec->streamTimeStateForEngineAtIndex(1), c.expected);
        // By timecode, 5030 + k was stream time 30 + k on the first input, so the eighth frame
        // ends at 37. By host time the second input starts at 40, so eight frames end at 47 and
        // three at 42.
        if (c.expected == 2) // equal timecodes, equal stream times
            EXPECT_EQ(last, uint64_t(30 + c.frames - 1));
        else
            EXPECT_EQ(last, uint64_t(40 + c.frames - 1));
    }
}

namespace
{

// Hands every captured frame of one test-signal input to the controller, noting what it got.
class Capture : public QLNVideoInputDelegate
{
public:
    // Reserving up front keeps the first 2000 appends from reallocating while the lock is held.
    Capture(Controller& ec, FakeInput& engine) : m_ec(ec), m_engine(engine) { frames.reserve(2000); }
    void videoInputDidProduceVideoBuffer(QLNVideoInput*, const SampleBufferRef&, const SampleBufferRef&,
                                         const SampleBufferRef&, const QLNTimeValue* timecode, double,
                                         double frameAbsoluteTime, uint64_t frameIndex) override
    {
        // -1 stands for no timecode, as in the harness's default.
        const int32_t tc = timecode ? timecode->frameNumber() : -1;
        const uint64_t st =
            m_ec.engineControllerStreamTimeForEngine(m_engine, frameIndex, frameAbsoluteTime, tc);
        // Read after the stream time call, so the state noted is the one that call left behind.
        // The lock below guards only the list of frames, not the controller calls.
        const int32_t state = m_ec.streamTimeStateForEngineAtIndex(m_engine.engineControllerEngineIndex());
        std::lock_guard g(lock);
        frames.push_back({frameAbsoluteTime, st, tc, state});
    }
    struct Frame {
        double host;
        uint64_t st;
        int32_t tc;
        int32_t state;
    };
    std::mutex lock;
    std::vector<Frame> frames;

private:
    // Not owned: the controller and the engine must outlive this object.
    Controller& m_ec;
    FakeInput& m_engine;
};

} // namespace

TEST(StreamTime, TwoTestSignalInputsStartedApart)
{
    testsignal::Plugin plugin;
    ASSERT_TRUE(plugin.isLoaded()) << plugin.errorString().toStdString();
    ASSERT_GE(plugin.inputs().size(), 2);
    for (bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "timecode sync on" : "timecode sync off");
        StreamTimeHarness h;
        h.ec->setVideoMode(QLNDisplayMode::displayModeWithName(QStringLiteral("720p50")));
        h.ec->setSyncInputsUsingTimecode(sync);
        // Declared after the harness and so destroyed before it, because each capture refers to
        // the harness's controller and fakes.
        std::vector<std::unique_ptr<Capture>> captures;
        for (int i = 0; i < 2; ++i) {
            QLNVideoInputRef input = plugin.input(i);
            input->setSettingsDictionary({{QStringLiteral("displayModeName"), QStringLiteral("720p50")},
                                          {QStringLiteral("bufferFormat"), QStringLiteral("2vuy")}});
            captures.push_back(std::make_unique<Capture>(*h.ec, *h.fakes[size_t(i)]));
            input->setDelegate(captures.back().get());
        }
        ASSERT_TRUE(plugin.input(0)->startCapture());
        // 400 ms is about 20 frames at 50 fps, so the two inputs start clearly apart.
        QThread::msleep(400);
        ASSERT_TRUE(plugin.input(1)->startCapture());
        QThread::msleep(1500);
        // Both inputs are stopped and detached before the lists are read below without the lock,
        // and before the captures are destroyed.
        for (int i = 0; i < 2; ++i) {
            plugin.input(i)->stopCaptureWithReason(QStringLiteral("test"));
            plugin.input(i)->setDelegate(nullptr);
        }
        const auto& a = captures[0]->frames;
        const auto& b = captures[1]->frames;
        ASSERT_GT(a.size(), 50u);
        ASSERT_GT(b.size(), 30u);
        const double fd = h.ec->frameDurationInSeconds();
        if (!sync) {
            // Frames of one moment: stream times within one frame.
            size_t compared = 0;
            for (const Capture::Frame& f : b) {
                const auto nearest = std::min_element(a.begin(), a.end(), [&](const auto& x, const auto& y) {
                    return std::fabs(x.host - f.host) < std::fabs(y.host - f.host);
                });
                // A frame with no partner within half a frame (10 ms at 50 fps) is skipped, such
                // as those input 1 delivers after input 0 was stopped.
                if (std::fabs(nearest->host - f.host) > fd / 2)
                    continue;
                ++compared;
                // Signed values are subtracted because an unsigned difference would wrap when the
                // nearest frame has the smaller stream time.
                EXPECT_LE(std::llabs(int64_t(nearest->st) - int64_t(f.st)), 1);
            }
            // Without a minimum the test would pass when every frame was skipped.
            EXPECT_GT(compared, 20u);
        } else {
            std::map<int32_t, uint64_t> byTimecode;
            for (const Capture::Frame& f : a)
                byTimecode[f.tc] = f.st;
            size_t compared = 0;
            for (const Capture::Frame& f : b) {
                // Frames of the second input that are not yet matched by timecode carry a
                // host-time placement, so they are left out.
                if (f.state != 2 || !byTimecode.count(f.tc))
                    continue;
                ++compared;
                // Matched frames must agree exactly, without the tolerance of one frame that
                // host-time rounding needs.
                EXPECT_EQ(f.st, byTimecode[f.tc]) << "timecode " << f.tc;
            }
            EXPECT_GT(compared, 10u);
        }
    }
}
