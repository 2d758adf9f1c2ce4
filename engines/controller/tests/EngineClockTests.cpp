// The clock's edge cases as one table, run at 25, 29.97, 50 and 59.94 frames per second; the
// bounded wait for input engines; the loop on its own thread.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <functional>
#include <latch>
#include <limits>
#include <memory>
#include <thread>

#include "ClockTestSupport.h"
#include "engines/factory/QLNEnginesObjectFactory.h"
#include "session/model/QLNVantrelSession.h"

using namespace clocktest;

namespace
{

// The rows of the table write their times as multiples of h.fd, so one row holds at four frame
// lengths. At 29.97 a frame is 1001/30000 s, which has no exact binary value, so sums of frames
// differ from products in their last bits there.
const QString kModes[] = {QStringLiteral("1080p25"), QStringLiteral("1080p29.97"), QStringLiteral("1080p50"),
                          QStringLiteral("1080p59.94")};

// One row of the table. An ASSERT that fails inside run returns from that lambda alone, so the
// rows after it still run; name goes into the trace, which tells which row failed.
struct ClockCase {
    const char* name;
    std::function<void(Harness&)> run;
};

const ClockCase kCases[] = {
    {"no tick before the first input frame; the first takes now, later ones one frame apart",
     [](Harness& h) {
         // With no input time stamp now is not positive and no pass is due. The last ready index
         // is then kNotFound and not 0, because 0 is the real index of the first pass, as checked
         // below.
         EXPECT_EQ(h.ticks(), 0);
         EXPECT_LE(h.ec->nowTimestamp(), 0);
         EXPECT_EQ(h.ec->lastReadyEngineControllerFrameIndex(), engines::QLNEngineController::kNotFound);
         h.frame(100);
         EXPECT_EQ(h.ticks(), 1);
         // The first pass takes the input's time stamp itself, not one frame past it, hence the
         // comparison without a tolerance in frames.
         EXPECT_DOUBLE_EQ(h.ec->engineControllerCurrentRenderLoopTimestamp(), 100 * h.fd);
         EXPECT_EQ(h.ec->lastReadyEngineControllerFrameIndex(), 0);
         h.frame(101);
         h.frame(102);
         // Two frames arrive before the loop is run again, and a single ticks() call makes both
         // passes: 101, then 102.
         EXPECT_EQ(h.ticks(), 2); // back to back while behind
         const auto r = h.fakes[0]->requestsCopy();
         ASSERT_EQ(r.size(), 3u);
         EXPECT_NEAR(r[1].ts - r[0].ts, h.fd, 1e-9);
         EXPECT_NEAR(r[2].ts - r[1].ts, h.fd, 1e-9);
         // A request carries the index from before its pass is counted: three passes ask with 0, 1
         // and 2 and leave the controller's index at 3.
         EXPECT_EQ(r[2].ecfi, 2u);
         EXPECT_EQ(h.ec->engineControllerFrameIndex(), 3u);
     }},
    {"behind a live delay, each input frame from the first due one makes exactly one tick",
     [](Harness& h) {
         // The delay is taken off the input's time stamp while the ticks count whole frames: the
         // two differ in their last bits, which must neither add a tick nor lose one.
         h.defaults.setValue(engines::LiveDelayOffsetInFramesKey, 10);
         std::vector<int> extra, missed;
         for (int64_t n = 0; n < 600; ++n) {
             h.frame(n);
             const int ticks = h.ticks();
             // Frames 0 to 10 put the delayed time at or below 0, where no pass is due. Frame 11
             // is the first due one, at 11 - 10 = 1 frame, so the count of ticks is checked from
             // there.
             if (n > 10 && ticks > 1)
                 extra.push_back(int(n));
             if (n > 10 && ticks < 1)
                 missed.push_back(int(n));
         }
         // The streamed text is evaluated on failure alone, so extra[0] and missed.size() are not
         // reached with empty vectors when the check holds.
         EXPECT_TRUE(extra.empty()) << extra.size() << " frames made two ticks, the first at " << extra[0];
         EXPECT_TRUE(missed.empty()) << missed.size() << " frames made none";
         const auto r = h.fakes[0]->requestsCopy();
         // Frames 11 to 599 make 589 passes, at 1 to 589 frames. A lost or doubled pass changes
         // this count even where the spacing between its neighbours looks right.
         ASSERT_EQ(r.size(), 589u);
         for (size_t i = 1; i < r.size(); ++i)
             ASSERT_NEAR(r[i].ts - r[i - 1].ts, h.fd, 1e-9) << i;
         EXPECT_NEAR(r.back().ts, 589 * h.fd, 1e-9);
     }},
    {"30 frames behind is no jump",
     [](Harness& h) {
         h.liveAt(100);
         // After the pass at 100 the next one due is 101, so 131 is 30 frames ahead of it. That is
         // the largest lag still worked off frame by frame: a single iteration renders 101, not
         // 131.
         h.frame(100 + 1 + 30);
         EXPECT_TRUE(h.ec->renderingLoopIteration());
         EXPECT_EQ(h.log.count(QStringLiteral("QLNEngineController: Jumping")), 0);
         EXPECT_NEAR(h.ec->engineControllerCurrentRenderLoopTimestamp(), 101 * h.fd, 1e-9);
         EXPECT_EQ(h.ec->engineControllerFrameIndex(), 2u);
     }},
    {"31 frames behind jumps to now",
     [](Harness& h) {
         h.liveAt(100);
         // 132 is 31 frames past the due 101, one more than the limit. The same iteration that
         // jumps also renders, at 132.
         h.frame(100 + 1 + 31);
         EXPECT_TRUE(h.ec->renderingLoopIteration());
         EXPECT_EQ(h.log.count(QStringLiteral("QLNEngineController: Jumping EC Rendering Timestamp !!!!")),
                   1);
         EXPECT_NEAR(h.ec->engineControllerCurrentRenderLoopTimestamp(), 132 * h.fd, 1e-9);
         // Skipped frames stay counted: 1 for the pass at 100, 31 jumped over and 1 for this pass
         // give 33, so the index keeps step with elapsed frames and not with passes made.
         EXPECT_EQ(h.ec->engineControllerFrameIndex(), 1u + 31u + 1u);
     }},
    {"a 45-frame jump adds 45 and the pass 1",
     [](Harness& h) {
         h.liveAt(100);
         const uint64_t before = h.ec->engineControllerFrameIndex();
         h.frame(100 + 1 + 45);
         EXPECT_TRUE(h.ec->renderingLoopIteration());
         EXPECT_EQ(h.ec->engineControllerFrameIndex(), before + 45 + 1);
         // The jump is added before the engines are asked and the pass after it. With before at 1,
         // the request carries 46 and the index ends at 47.
         EXPECT_EQ(h.fakes[0]->requestsCopy().back().ecfi, before + 45);
     }},
    {"rate 1 keeps the delay; 0.5 drifts half a frame a tick on half-frame requests",
     [](Harness& h) {
         h.liveAt(1000);
         for (int i = 1; i <= 3; ++i) {
             h.frame(1000 + i);
             h.ticks();
         }
         EXPECT_EQ(h.ec->timecodeOffset(), 0);
         h.ec->setPlaybackRate(0.5);
         std::vector<double> requests;
         for (int i = 4; i <= 12; ++i) {
             h.frame(1000 + i);
             EXPECT_EQ(h.ticks(), 1);
             requests.push_back(h.lastRequest());
         }
         // In each tick live moves on a whole frame and the play head half a frame, so nine ticks
         // (1004 to 1012) leave it 4.5 frames behind.
         EXPECT_NEAR(h.ec->timecodeOffset(), -9 * 0.5 * h.fd, 1e-9);
         for (size_t i = 1; i < requests.size(); ++i)
             EXPECT_NEAR(requests[i] - requests[i - 1], 0.5 * h.fd, 1e-9);
         // std::remainder gives the signed distance to the nearest multiple, so a request a hair
         // under a grid point reads as almost 0; fmod would give almost a whole step.
         for (double r : requests) // on the half-frame grid
             EXPECT_NEAR(std::remainder(r, 0.5 * h.fd), 0, 1e-9);
         EXPECT_DOUBLE_EQ(h.fakes[0]->requestsCopy().back().rate, 0.5);
         EXPECT_FALSE(h.ec->isLive());
     }},
    {"pause falls behind a frame a tick and pins at the oldest frame",
     [](Harness& h) {
         // Live starts at frame 1000 with the oldest recorded frame at 990, ten frames behind it.
         h.liveAt(1000, 990);
         h.ec->setPlaybackRate(0);
         // Loop recording: the oldest recorded frame moves on a frame a tick.
         for (int i = 1; i <= 14; ++i) {
             h.session.oldest = (990 + i) * h.fd;
             // The session's new oldest time is handed to the clock before the tick, so the pass
             // clamps against this frame's limit and not the one before.
             h.ec->updateEnginesOldestTimeStamps();
             h.frame(1000 + i);
             h.ticks();
             // The paused play head stands at 1000 while the oldest frame is 990 + i. They meet at
             // i = 10, and from then on the request is pushed along with the oldest frame, up to
             // 1004 at i = 14, although the rate stays 0.
             if (i < 10) {
                 EXPECT_NEAR(h.ec->timecodeOffset(), -i * h.fd, 1e-9);
                 EXPECT_NEAR(h.lastRequest(), 1000 * h.fd, 1e-9);
                 EXPECT_FALSE(h.ec->playheadAtTheBeginning());
             } else {
                 EXPECT_TRUE(h.ec->playheadAtTheBeginning());
                 EXPECT_NEAR(h.lastRequest(), (990 + i) * h.fd, 1e-9);
             }
         }
         EXPECT_EQ(h.ec->playbackRate(), 0);
     }},
    {"an offset of -3.4 frames is -3 at rate 1 and stays -3.4 at 0.5",
     [](Harness& h) {
         h.liveAt(1000);
         h.ec->setTimecodeOffset(-3.4 * h.fd);
         // At rate 1 an offset is rounded to whole frames, so play at normal speed keeps to frame
         // positions. Other rates land between frames anyway and keep the fraction.
         EXPECT_NEAR(h.ec->timecodeOffset(), -3 * h.fd, 1e-9);
         h.ec->setPlaybackRate(0.5);
         // The offset is set again after the rate changes, because the first call has already
         // stored -3 and the lost 0.4 does not come back.
         h.ec->setTimecodeOffset(-3.4 * h.fd);
         EXPECT_NEAR(h.ec->timecodeOffset(), -3.4 * h.fd, 1e-9);
     }},
    {"+2 s gives offset 0, rate at most 1, isLive announced",
     [](Harness& h) {
         h.liveAt(1000);
         h.ec->setTimecodeOffset(-5 * h.fd);
         h.ec->setPlaybackRate(2);
         EXPECT_FALSE(h.ec->isLive());
         QSignalSpy live(h.ec.get(), &engines::QLNEngineController::isLiveChanged);
         // Nothing exists ahead of live, so an offset into the future becomes 0; and as the play
         // head cannot outrun live, the rate of 2 drops to 1 with it.
         h.ec->setTimecodeOffset(2.0);
         EXPECT_EQ(h.ec->timecodeOffset(), 0);
         EXPECT_EQ(h.ec->playbackRate(), 1);
         EXPECT_TRUE(h.ec->isLive());
         // The spy is attached after the play head was moved away, so it counts the return to live
         // alone. More than one signal for that return is allowed.
         EXPECT_GE(live.count(), 1);
         // Already live: no announcement.
         live.clear();
         h.ec->setTimecodeOffset(1.0);
         EXPECT_EQ(live.count(), 0);
     }},
    {"archive stops at the last time stamp and below the first",
     [](Harness& h) {
         h.session.currentMode = 1;
         h.ec->sessionModeChangedTo(1);
         // Half a frame puts the host clock midway between two frame boundaries. Each later step
         // of one frame then crosses exactly one boundary, whatever rounding error the sums pick
         // up.
         h.host = h.host + 0.5 * h.fd;
         h.ec->setSessionFirstTimeStamp(100 * h.fd);
         h.ec->setSessionLastTimeStamp(110 * h.fd);
         h.ec->setSessionCurrentTimeStamp(107 * h.fd);
         // No input at all: the host clock drives the ticks.
         EXPECT_EQ(h.ticks(), 1);
         for (int i = 0; i < 5; ++i) {
             h.host = h.host + h.fd;
             h.ticks();
         }
         // Five more frames from 107 would already be 112. The play head stops on 110 exactly, and
         // reaching the end also sets the rate to 0.
         EXPECT_DOUBLE_EQ(h.ec->sessionCurrentTimeStamp(), 110 * h.fd);
         EXPECT_EQ(h.ec->playbackRate(), 0);
         EXPECT_TRUE(h.ec->playheadAtTheEnd());
         // At the end the remaining time is a timecode of frame 0, not an absent one.
         ASSERT_TRUE(h.ec->remainingTimeTimecode());
         EXPECT_EQ(h.ec->remainingTimeTimecode()->frameNumber(), 0);
         // At the last time stamp a forward rate is refused and leaves 0, while a backward one is
         // taken, since there is material on that side.
         h.ec->setDesiredPlaybackRate(2);
         EXPECT_EQ(h.ec->playbackRate(), 0);
         h.ec->setDesiredPlaybackRate(-3);
         EXPECT_EQ(h.ec->playbackRate(), -3);
         // At -3 the play head goes 110, 107, 104, 101, and the next step to 98 is cut to the
         // first time stamp, 100. That also stops the play, so the remaining ticks change nothing.
         for (int i = 0; i < 6; ++i) {
             h.host = h.host + h.fd;
             h.ticks();
         }
         EXPECT_DOUBLE_EQ(h.ec->sessionCurrentTimeStamp(), 100 * h.fd);
         EXPECT_EQ(h.ec->playbackRate(), 0);
         EXPECT_FALSE(h.ec->playheadAtTheEnd());
         EXPECT_NEAR(h.lastRequest(), 100 * h.fd, 1e-9);
     }},
    {"fake live wraps round the archive from its first time stamp",
     [](Harness& h) {
         h.session.currentMode = 2;
         h.ec->sessionModeChangedTo(2);
         h.host = h.host + 0.5 * h.fd; // the host clock between two frames
         h.ec->setSessionFirstTimeStamp(100 * h.fd);
         h.ec->setSessionLastTimeStamp(110 * h.fd);
         h.ec->setFakeLiveTimeStamp(108 * h.fd);
         h.ticks();
         for (int i = 0; i < 5; ++i) {
             h.host = h.host + h.fd;
             h.ticks();
         }
         // The fake live time itself runs on past the end: 108 plus the five host frames is 113.
         // The wrap is applied on reading: the archive is 10 frames long, so 113 is 13 frames past
         // the first, 3 after the wrap, giving 103.
         EXPECT_NEAR(h.ec->fakeLiveTimeStamp(), 113 * h.fd, 1e-9);
         EXPECT_NEAR(h.lastRequest(), 103 * h.fd, 1e-9);
         EXPECT_NEAR(h.ec->liveTimeStamp(), 103 * h.fd, 1e-9);
         EXPECT_TRUE(h.ec->isLive());
         // An archive of one time stamp plays that one (no division by zero).
         h.ec->setSessionLastTimeStamp(100 * h.fd);
         h.ec->setSessionFirstTimeStamp(100 * h.fd);
         EXPECT_NEAR(h.ec->engineControllerTimeStampToRequestToInputEngines(), 100 * h.fd, 1e-9);
     }},
    {"rate requests clamp at live and at the beginning",
     [](Harness& h) {
         h.liveAt(1000, 990);
         h.ec->setDesiredPlaybackRate(2);
         // At live a faster rate is cut to 1 and not to 0, because live itself moves on at 1 and
         // the play head can follow it.
         EXPECT_EQ(h.ec->playbackRate(), 1);
         h.ec->setTimecodeOffset(-100 * h.fd); // clamped to the oldest frame
         EXPECT_TRUE(h.ec->playheadAtTheBeginning());
         // -100 frames would be 900, before the oldest frame 990, so the offset is cut to 990 -
         // 1000 = -10.
         EXPECT_NEAR(h.ec->timecodeOffset(), -10 * h.fd, 1e-9);
         h.ec->setDesiredPlaybackRate(-1);
         // On the oldest frame there is nothing further back, so a backward rate becomes 0.
         EXPECT_EQ(h.ec->playbackRate(), 0);
     }},
    {"silent inputs: the host clock carries on in whole frames, each switch logged once",
     [](Harness& h) {
         h.liveAt(1000);
         h.host = h.host + 5.5 * h.fd; // within 5 frames... and beyond
         // Host time since the last input is cut down to whole frames and added to it: 5.5 gives
         // 1005 here, and 7.5 gives 1007 below. Whole frames keep the time on the inputs' grid
         // when they come back.
         EXPECT_NEAR(h.ec->nowTimestamp(), 1005 * h.fd, 1e-9);
         h.host = h.host + 2 * h.fd;
         EXPECT_NEAR(h.ec->nowTimestamp(), 1007 * h.fd, 1e-9);
         EXPECT_EQ(h.log.count(QStringLiteral("QLNEngineController: Now using CACurrentMediaTime")), 1);
         h.frame(1010);
         h.ec->nowTimestamp();
         // The second call checks that the switch is logged when the source changes, not on each
         // reading of the time.
         h.ec->nowTimestamp();
         EXPECT_EQ(h.log.count(QStringLiteral("QLNEngineController: Now using Inputs")), 1);
     }},
    {"the readiness wait asks at rate 0 until the engines are ready",
     [](Harness& h) {
         h.liveAt(1000, 900);
         h.ec->setTimecodeOffset(-20 * h.fd);
         h.fakes[0]->ready = false;
         h.ec->invalidateEnginesReadyStatus();
         h.frame(1001);
         h.ticks();
         // Rate 0 in the request tells the engines that this is a wait. The controller's own
         // offset still moves with live, so the request goes from 980 to 981 even so.
         EXPECT_EQ(h.fakes[0]->requestsCopy().back().rate, 0);
         EXPECT_TRUE(h.ec->waitingForEnginesToBeReadyForPlayback());
         // At 1.0 the wait keeps the delay: live moved on a frame, and the request with it.
         EXPECT_NEAR(h.ec->timecodeOffset(), -20 * h.fd, 1e-9);
         EXPECT_NEAR(h.lastRequest(), 981 * h.fd, 1e-9);
         h.fakes[0]->ready = true;
         h.frame(1002);
         h.ticks();
         // The pass that finds the engines ready plays at 1.0.
         EXPECT_EQ(h.fakes[0]->requestsCopy().back().rate, 1);
         EXPECT_NEAR(h.lastRequest(), 982 * h.fd, 1e-9);
         h.frame(1003);
         h.ticks();
         EXPECT_NEAR(h.lastRequest(), 983 * h.fd, 1e-9);
         EXPECT_FALSE(h.ec->waitingForEnginesToBeReadyForPlayback());
         // Never ready: cut after half a second.
         h.fakes[0]->ready = false;
         h.ec->invalidateEnginesReadyStatus();
         // The host clock is stepped 0.6 s, past the half second allowed, so the time-out comes
         // without a real sleep. The wait then ends although the engine is still not ready.
         h.host = h.host + 0.6;
         h.frame(1004);
         h.ticks();
         EXPECT_FALSE(h.ec->waitingForEnginesToBeReadyForPlayback());
         // One line in all: the earlier wait, which ended with the engine ready, logs no time-out.
         EXPECT_EQ(h.log.count(QStringLiteral("QLNEngineController: waiting time out")), 1);
     }},
    {"a delay asked from live is the delay shown, however long the engines take",
     [](Harness& h) {
         h.liveAt(1000, 500);
         for (const int delay : {20, 100, 400}) {
             SCOPED_TRACE(delay);
             h.ec->gotoLive();
             // Adding 0.5 before the cut to an integer rounds to the nearest frame; a quotient of
             // 999.9999999 would otherwise lose one. The 1 added after it gives the next input
             // frame, which makes a pass due.
             h.frame(int64_t(h.ec->liveTimeStamp() / h.fd + 0.5) + 1);
             h.ticks();
             h.fakes[0]->ready = false;
             // The engine is made not ready before the move, so the wait is already on at the
             // first pass after it.
             h.ec->movePlayHeadByOffset(-delay * h.fd);
             for (int i = 0; i < 12; ++i) {
                 h.fakes[0]->ready = i >= 6;
                 const int64_t live = int64_t(h.ec->liveTimeStamp() / h.fd + 0.5) + 1;
                 h.frame(live);
                 h.ticks();
                 EXPECT_EQ(h.fakes[0]->requestsCopy().back().rate, i >= 6 ? 1 : 0) << i;
                 // The delay holds in both halves of the loop, waiting (i < 6) and playing. In the
                 // first round, with delay 20, the passes run from live 1002, asking for 982, to
                 // live 1013, asking for 993. With 400 the earliest request is frame 628, still
                 // inside the recording that starts at 500, so no clamp hides a drift.
                 EXPECT_NEAR(h.lastRequest(), double(live - delay) * h.fd, 1e-9) << i;
             }
             EXPECT_NEAR(h.ec->timecodeOffset(), -delay * h.fd, 1e-9);
         }
     }},
    {"a move to a time at 1.0 holds there while the engines read it, then plays on from it",
     [](Harness& h) {
         h.liveAt(1000, 500);
         ASSERT_EQ(h.ec->playbackRate(), 1);
         h.fakes[0]->ready = false;
         h.ec->gotoTime(950 * h.fd);
         for (int i = 0; i < 8; ++i) {
             h.fakes[0]->ready = i >= 4;
             h.frame(1001 + i);
             h.ticks();
             EXPECT_EQ(h.fakes[0]->requestsCopy().back().rate, i >= 4 ? 1 : 0) << i;
             // A move to a time keeps the frame and lets the delay grow, the opposite of a move by
             // an offset. Passes 0 to 3 wait on 950, pass 4 finds the engine ready and plays 950
             // itself, and pass 7 is at 953, so the frame asked for is not skipped.
             EXPECT_NEAR(h.lastRequest(), double(950 + std::max(0, i - 4)) * h.fd, 1e-9) << i;
         }
         // A delay asked afterwards is kept as before, however long the engines take.
         h.fakes[0]->ready = false;
         h.ec->movePlayHeadByOffset(-10 * h.fd);
         // Read after the move and before any pass, as the value that the two waiting passes must
         // leave alone. It would shrink or grow by a frame a pass if the hold of the earlier
         // gotoTime were still in force.
         const double offset = h.ec->timecodeOffset();
         h.frame(1009);
         h.ticks();
         h.frame(1010);
         h.ticks();
         EXPECT_NEAR(h.ec->timecodeOffset(), offset, 1e-9);
     }},
    {"a jump out of live at 1.0 waits for the engines where it lands",
     [](Harness& h) {
         h.liveAt(1000, 900);
         ASSERT_EQ(h.ec->playbackRate(), 1);
         h.fakes[0]->ready = false;
         for (const bool byOffset : {false, true}) {
             SCOPED_TRACE(byOffset ? "movePlayHeadByOffset" : "gotoTime");
             if (byOffset)
                 h.ec->movePlayHeadByOffset(-30 * h.fd);
             else
                 h.ec->gotoTime(950 * h.fd);
             // The wait is on as soon as the move returns, before any pass has run, so the first
             // pass at the new place already asks at rate 0.
             EXPECT_TRUE(h.ec->waitingForEnginesToBeReadyForPlayback());
             // Both turns share one clock, so the second needs a later input frame than the first
             // for its pass to be due.
             h.frame(byOffset ? 1002 : 1001);
             h.ticks();
             EXPECT_EQ(h.fakes[0]->requestsCopy().back().rate, 0);
             // Back to live: no wait.
             h.ec->gotoLive();
             // The engine is still not ready here: going live ends the wait by itself.
             EXPECT_FALSE(h.ec->waitingForEnginesToBeReadyForPlayback());
         }
     }},
};

} // namespace

TEST(EngineClock, EdgeCasesAtEachRate)
{
    for (const QString& mode : kModes) {
        for (const ClockCase& c : kCases) {
            SCOPED_TRACE(mode.toStdString() + ": " + c.name);
            // Each row gets a harness of its own, so offsets, rates, defaults and log counts do
            // not carry over from one row to the next.
            Harness h(mode);
            ASSERT_TRUE(h.mode);
            c.run(h);
        }
    }
}

// Three engines answer a request for 10.0 s (frame 250 at 25 per second): one half a second off,
// one a frame early and one with an error. The pass must pick the middle one, 9.96 s and frame
// 249, and publish its time stamp and timecode together.
TEST(EngineClock, PassKeepsTheFrameNearestTheRequestAndPublishesIt)
{
    Harness h(QStringLiteral("1080p25"), 3);
    h.fakes[0]->skew = 0.5;
    h.fakes[1]->skew = -0.04;
    h.fakes[2]->answer = Answer::Fail;
    FakePod pod;
    h.fakes[2]->podView = &pod;
    FakePod shown;
    h.fakes[1]->podView = &shown;
    h.liveAt(250);
    EXPECT_NEAR(h.ec->playHeadTimeStamp(), 10.0 - 0.04, 1e-9);
    ASSERT_TRUE(h.ec->playHeadTimecode());
    EXPECT_EQ(h.ec->playHeadTimecode()->frameNumber(), 249);
    EXPECT_EQ(h.log.count(QStringLiteral("QLNEngineController: AppendFrameWithInputTimestamp Error: ")), 1);
    EXPECT_TRUE(waitFor([&] { return pod.meterUpdates == 1 && shown.meterUpdates == 1; }));
    // The pod of the engine that failed is still updated, with no meter values and one change of
    // its preview, so it does not keep showing what an earlier pass left.
    EXPECT_TRUE(pod.meters.empty());
    EXPECT_EQ(pod.preview.sets, 1);
    EXPECT_EQ(shown.meters, (std::vector<float>{0.5f, 0.25f}));
    ASSERT_TRUE(shown.timecode);
    EXPECT_EQ(shown.timecode->frameNumber(), 249);
    // The pods are locals, so whatever the passes have queued for them has to run before they go.
    drainMainQueue();
}

// Inputs that disagree on timecode show frames equally near the request: the pass publishes the
// first engine's timecode however the answers come in, so that marks and the timecodes typed back
// from them name one input's frames.
TEST(EngineClock, OfEquallyNearFramesThePassPublishesTheFirstEnginesTimecode)
{
    Harness h(QStringLiteral("1080p25"), 2);
    h.fakes[0]->answer = Answer::Late; // after the second engine's answer
    // The base moves the timecode and leaves the time stamp, so both frames are equally near the
    // request and the published number alone shows whose frame was taken.
    h.fakes[1]->timecodeBase = -100;
    h.liveAt(250);
    const QLNTimeStampedFrameRef first = h.fakes[0]->lastRenderedFrame();
    ASSERT_TRUE(first && first->smpteTimecode());
    ASSERT_TRUE(h.ec->playHeadTimecode());
    EXPECT_EQ(h.ec->playHeadTimecode()->frameNumber(), first->smpteTimecode()->frameNumber());
    EXPECT_DOUBLE_EQ(h.ec->playHeadTimeStamp(), first->timeStamp());
}

// Failures repeated pass after pass: every failed request logs its line, with the engine's name
// and the reason of that pass, not a line kept from an earlier one.
TEST(EngineClock, EachFailedRequestLogsItsOwnEngineAndReason)
{
    Harness h(QStringLiteral("1080p25"), 2, Answer::Fail);
    // Counts the lines that carry both this reason in quotes and this name at the end, at level 1.
    // A line pairing one engine's name with another's reason matches neither count.
    const auto failures = [&](const QString& reason, const QString& name) {
        std::lock_guard g(h.log.lock);
        int n = 0;
        for (const auto& [text, level] : h.log.lines)
            n += text.startsWith(
                     QStringLiteral("QLNEngineController: AppendFrameWithInputTimestamp Error: ")) &&
                 text.contains(QStringLiteral("\"%1\"").arg(reason)) &&
                 text.endsWith(QStringLiteral("(%1)").arg(name)) && level == 1;
        return n;
    };
    // The requests each engine was asked while the block ran.
    int64_t n = 250;
    // The count is read from the first engine and stands for both, as each pass asks both. Two
    // frames are fed after the block, so a change made in it is seen by at least two passes; n
    // runs on between calls because the clock needs ever later frames.
    const auto requestsDuring = [&](const std::function<void()>& block) {
        const size_t before = h.fakes[0]->requestsCopy().size();
        block();
        h.frame(++n);
        h.ticks();
        h.frame(++n);
        h.ticks();
        return int(h.fakes[0]->requestsCopy().size() - before);
    };
    const int first = requestsDuring([&] { h.liveAt(n); });
    ASSERT_GE(first, 2);
    EXPECT_EQ(failures(QStringLiteral("no frame"), QStringLiteral("Cam 1")), first);
    EXPECT_EQ(failures(QStringLiteral("no frame"), QStringLiteral("Cam 2")), first);
    const int second = requestsDuring([&] { h.fakes[0]->failure = QStringLiteral("not written yet"); });
    const int third = requestsDuring([&] { h.fakes[1]->rename(QStringLiteral("Cam B")); });
    ASSERT_GE(second, 2);
    ASSERT_GE(third, 2);
    // The first engine's old reason must stop counting once it is changed. With three requests in
    // the first round and two in each of the others, the expected counts are 3, 4, 5 and 2 in the
    // order of these four checks.
    EXPECT_EQ(failures(QStringLiteral("no frame"), QStringLiteral("Cam 1")), first);
    EXPECT_EQ(failures(QStringLiteral("not written yet"), QStringLiteral("Cam 1")), second + third);
    EXPECT_EQ(failures(QStringLiteral("no frame"), QStringLiteral("Cam 2")), first + second);
    EXPECT_EQ(failures(QStringLiteral("no frame"), QStringLiteral("Cam B")), third);
}

// One silent engine costs a pass its bounded wait and nothing more: passes stay one per input
// frame, and the frame shown comes from the engine that did answer, even if it lies further from
// the request.
TEST(EngineClock, AnEngineThatNeverAnswersCannotStopTheClock)
{
    Harness h(QStringLiteral("1080p50"), 2);
    h.fakes[1]->answer = Answer::Never;
    h.fakes[1]->skew = 0;
    h.fakes[0]->skew = 0.02; // further from the request than the silent one's frame
    FakePod pod;
    h.fakes[1]->podView = &pod;
    h.liveAt(500);
    for (int i = 1; i <= 3; ++i) {
        h.frame(500 + i);
        EXPECT_EQ(h.ticks(), 1);
    }
    // One pass from liveAt and three from the loop: the waits for the silent engine neither drop
    // nor jump frames.
    EXPECT_EQ(h.ec->engineControllerFrameIndex(), 4u);
    // One line for the whole stall, the pod cleared once.
    EXPECT_EQ(h.log.count(QStringLiteral("QLNEngineController: Engine Cam 2 did not answer in time")), 1);
    EXPECT_TRUE(waitFor([&] { return pod.meterUpdates == 1; }));
    EXPECT_EQ(pod.preview.sets, 1);
    EXPECT_NEAR(h.ec->playHeadTimeStamp(), 503 * h.fd + 0.02, 1e-9);

    // Late completions (of passes that gave up on it) touch nothing of the pass now running.
    h.fakes[0]->answer = Answer::Never;
    h.fakes[1]->answer = Answer::Now;
    h.frame(504);
    // The completions kept from the earlier passes are copied before the new pass starts, so the
    // thread below walks a list that the engine does not touch.
    std::vector<QLNRenderCompletion> late = h.fakes[1]->pending;
    std::thread lateAnswers([&] {
        for (const QLNRenderCompletion& c : late)
            c(true);
    });
    // The pass runs while the other thread calls the old completions. Any order of the two must
    // give the same result, since each completion belongs to its own pass.
    h.ticks();
    lateAnswers.join();
    EXPECT_NEAR(h.ec->playHeadTimeStamp(), 504 * h.fd, 1e-9); // Cam 2's own answer for this pass
    EXPECT_EQ(h.log.count(QStringLiteral("QLNEngineController: Engine Cam 1 did not answer in time")), 1);
    // Calling a completion twice is harmless too.
    for (const QLNRenderCompletion& c : h.fakes[0]->pending)
        c(true);
    drainMainQueue();
}

// An engine answers on a thread of its own (as engines answer on their queues) and the session lets
// it go while that answer is still under way: the engine is freed on the main thread, never on the
// answering one, which it would have to join from itself.
TEST(EngineClock, AnEngineLetGoWhileItAnswersIsFreedOnTheMainThread)
{
    // Static because a local class cannot use the automatic variables of the function around it.
    // The value therefore outlives a run, and the line below resets it to the id of no thread for
    // a repeated one.
    static std::atomic<std::thread::id> freedOn;
    freedOn = std::thread::id();
    // Answers each request with an error from a new thread, and joins those threads when it is
    // destroyed. That makes the thread of its destruction matter: on one of its own answerers it
    // would have to join itself.
    class ThreadAnsweringInput : public FakeInput
    {
    public:
        using FakeInput::FakeInput;
        ~ThreadAnsweringInput() override
        {
            freedOn = std::this_thread::get_id();
            // A std::thread still joinable when destroyed ends the program, and joining oneself
            // throws. Detaching in that one case lets a destruction on the wrong thread show up as
            // a failed check on freedOn instead of a crash.
            for (std::thread& t : m_answerers)
                if (t.get_id() == std::this_thread::get_id())
                    t.detach();
                else
                    t.join();
        }
        void appendFrameWithInputTimestamp(double, double, bool, uint64_t,
                                           const QLNRenderCompletion& completion) override
        {
            // The completion is captured by value because the thread can outlive the call that was
            // given it.
            m_answerers.emplace_back([completion] {
                const Error e = Error::make(QStringLiteral("Test"), 7, QStringLiteral("no frame"));
                completion(false, &e);
            });
        }

    private:
        std::vector<std::thread> m_answerers;
    };

    Harness h(QStringLiteral("1080p50"), 0);
    std::weak_ptr<FakeInput> weak;
    {
        // The scope drops this function's own reference, so that from here on weak tells whether
        // the session, the clock or an answer still holds the engine.
        auto engine = std::make_shared<ThreadAnsweringInput>(QStringLiteral("Cam 1"));
        weak = engine;
        h.session.engines.push_back(engine);
    }
    // The answer's log line waits until the session and the clock have let the engine go.
    std::latch letGo(1);
    std::atomic<int> held{0};
    // The sink blocks the answering thread inside its completion, at the log line for the error.
    // held goes up before the wait, so the main thread can tell that an answer is under way before
    // it lets the engine go.
    engines::LogSink previous = engines::setLogSink([&](const QString& text, qint64, bool) {
        if (text.startsWith(QStringLiteral("QLNEngineController: AppendFrameWithInputTimestamp Error: "))) {
            ++held;
            letGo.wait();
        }
    });
    h.liveAt(500);
    ASSERT_TRUE(waitFor([&] { return held.load() >= 1; }));
    {
        // The list is cleared under the session's lock, as it is shared with code on other
        // threads.
        std::lock_guard g(h.session.lock);
        h.session.engines.clear();
    }
    h.ec.reset();
    EXPECT_FALSE(weak.expired()); // the answering thread holds the last reference
    letGo.count_down();
    // Once released, the answering thread gives up its reference; the wait allows for the hop that
    // brings the last release to this thread.
    EXPECT_TRUE(waitFor([&] { return weak.expired(); }));
    EXPECT_EQ(freedOn.load(), std::this_thread::get_id());
    // The sink refers to held and letGo, which are locals, so the earlier one is put back before
    // they go.
    engines::setLogSink(std::move(previous));
}

// The engines' wait becomes a clock deadline: a setting that is no usable length (which would
// overflow it into the past) is the default four frames.
TEST(EngineClock, AnEngineWaitThatIsNoUsableLengthIsTheDefault)
{
    Harness h(QStringLiteral("1080p50"), 1);
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    const std::pair<double, double> cases[] = {{nan, 4}, {inf, 4}, {1e300, 4}, {-2, 4}, {8, 8}, {0.5, 0.5}};
    for (const auto& [setting, frames] : cases) {
        // The setting is changed on a running harness, and each reading must give the new value.
        // Fractions such as 0.5 are usable lengths and are kept, as is 8, above the default.
        h.defaults.setValue(engines::RenderPassEngineWaitInFramesKey, setting);
        EXPECT_EQ(h.ec->renderPassEngineWaitInFrames(), frames) << setting;
    }
}

TEST(EngineClock, TheRenderPassObserverSeesEachPassAndHowLongItsEnginesTook)
{
    Harness h(QStringLiteral("1080p50"), 2);
    // Records what the controller reports for each pass, to be compared afterwards with the
    // requests that the first engine received.
    struct Observer : engines::QLNRenderPassObserver {
        explicit Observer(Harness& harness) : h(harness) {}
        // With the requests the engine had had by then: the pass's own comes after.
        void renderPassStarting(uint64_t frameIndex) override
        {
            starts.emplace_back(frameIndex, h.fakes[0]->requestsCopy().size());
        }
        void renderPassEnded(const Pass& pass) override { passes.push_back(pass); }
        Harness& h;
        std::vector<std::pair<uint64_t, size_t>> starts;
        std::vector<Pass> passes;
    } observer(h);
    h.ec->setRenderPassObserver(&observer);
    h.fakes[1]->answer = Answer::Late;
    // 30 ms lies inside the default wait of four frames, 80 ms at 50 per second, so this engine is
    // late but still counts as having answered.
    h.fakes[1]->lateMs = 30;
    h.liveAt(500);
    h.fakes[1]->answer = Answer::Never;
    h.frame(501);
    h.ticks();
    // Taking the observer off before frame 502 keeps the count at two passes. It also leaves the
    // controller with no pointer to the observer, which is destroyed before the harness.
    h.ec->setRenderPassObserver(nullptr);
    h.frame(502);
    h.ticks();
    ASSERT_EQ(observer.passes.size(), 2u);
    ASSERT_EQ(observer.starts.size(), 2u);
    const auto requests = h.fakes[0]->requestsCopy();
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(observer.starts[k].first, requests[k].ecfi);
        // When pass k starts the engine has had k requests, those of the passes before it, so the
        // notice comes ahead of the pass's own request.
        EXPECT_EQ(observer.starts[k].second, k);
        EXPECT_EQ(observer.passes[k].frameIndex, requests[k].ecfi);
        EXPECT_EQ(observer.passes[k].timeStamp, requests[k].ts);
        EXPECT_EQ(observer.passes[k].rate, requests[k].rate);
        EXPECT_EQ(observer.passes[k].engines, 2u);
    }
    // The late engine's answer ends the first pass; the silent one's wait (4 frames) the second.
    EXPECT_EQ(observer.passes[0].unanswered, 0u);
    EXPECT_GE(observer.passes[0].requestSeconds, 0.03);
    EXPECT_EQ(observer.passes[1].unanswered, 1u);
    // The silent engine holds the pass for its full 80 ms; the millisecond taken off allows for
    // the clock's resolution.
    EXPECT_GE(observer.passes[1].requestSeconds, 4 * h.fd - 0.001);
    // A whole pass holds its wait for the engines.
    for (const auto& pass : observer.passes)
        EXPECT_GE(pass.passSeconds, pass.requestSeconds);
}

TEST(EngineClock, LoopRunsOnItsOwnThreadAndStops)
{
    Harness h(QStringLiteral("1080p50"), 2);
    h.fakes[1]->answer = Answer::Late;
    h.fakes[1]->lateMs = 5;
    // This engine makes each pass run into its wait, so stop() below has to work on a loop that is
    // likely in the middle of one.
    h.fakes[0]->answer = Answer::Never;
    // The scripted host clock is taken out, as nothing here moves it: the loop runs in real time
    // beside the capture thread, whose 20 ms sleep is one frame at 50 per second.
    h.ec->setHostClock(nullptr, nullptr);
    h.ec->start();
    EXPECT_TRUE(h.ec->isRunning());
    std::atomic<bool> feeding{true};
    std::thread capture([&] {
        int64_t n = 1000;
        while (feeding) {
            h.ec->setLatestReceivedTimeStamp(double(n++) * h.fd, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    EXPECT_TRUE(waitFor([&] { return h.ec->engineControllerFrameIndex() >= 10; }));
    h.ec->stop();
    // stop() does not promise that the loop has ended on return. The index is read after
    // isRunning() turns false, since a pass still under way could raise it.
    EXPECT_TRUE(waitFor([&] { return !h.ec->isRunning(); }));
    const uint64_t stoppedAt = h.ec->engineControllerFrameIndex();
    // 100 ms is five frames at this rate, while frames keep arriving, so a loop still alive would
    // have moved the index.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(h.ec->engineControllerFrameIndex(), stoppedAt);
    // A stopped loop starts again.
    h.ec->start();
    EXPECT_TRUE(waitFor([&] { return h.ec->engineControllerFrameIndex() >= stoppedAt + 3; }));
    feeding = false;
    // The capture thread uses the controller and the harness, so it is joined before they go, and
    // after the restarted loop has had its frames.
    capture.join();
}

TEST(EngineClock, LiveDelayTimecodesAndFrameNumbers)
{
    Harness h(QStringLiteral("1080p29.97"));
    h.defaults.setValue(engines::LiveDelayOffsetInFramesKey, 10);
    EXPECT_NEAR(h.ec->liveDelayOffsetInSeconds(), 10 * 1001.0 / 30000.0, 1e-12);
    h.defaults.setValue(engines::LiveDelayOffsetInFramesKey, -4);
    // A negative setting counts as no delay: it would otherwise put the clock ahead of its input.
    EXPECT_EQ(h.ec->liveDelayOffsetInSeconds(), 0);
    // A time stamp belongs to the nearest frame, not the one below: 100.4 gives 100 and 100.6
    // gives 101.
    EXPECT_EQ(h.ec->timeStampFrameNumberForTimeStamp(100 * h.fd + 0.4 * h.fd), 100u);
    EXPECT_EQ(h.ec->timeStampFrameNumberForTimeStamp(100 * h.fd + 0.6 * h.fd), 101u);
    // 1800 is the first index at which drop-frame labels skip, as it reads 00:01:00;02. The sample
    // must still give back the running count 1800, with the drop-frame flag set.
    const SampleBufferRef tc = h.ec->createTimecodeSampleBufferForEngineControllerFrameIndex(1800);
    ASSERT_TRUE(tc);
    const std::optional<QLNTimeValue> v = QLNTimeValue::timeValueWithTimecodeSampleBuffer(tc);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->frameNumber(), 1800);
    EXPECT_TRUE(v->isDropFrame());
    // Halves go away from zero on both sides; floor(x + 0.5) would turn -2.5 into -2.
    EXPECT_EQ(engines::QLNEngineController::roundHalfAway(-2.5), -3);
    EXPECT_EQ(engines::QLNEngineController::roundHalfAway(2.4999), 2);
}

// Each pass's timecode sample is made as the pass ends, so the outputs' pulls of it make none;
// any other index, or the pass's after a mode change, is made on request with the same value.
TEST(EngineClock, APassTimecodeSampleIsMadeOnceForThePullsOfThatPass)
{
    Harness h(QStringLiteral("1080p25"));
    h.liveAt(100);
    ASSERT_GT(h.ec->engineControllerFrameIndex(), 0u);
    const uint64_t pass = uint64_t(h.ec->lastReadyEngineControllerFrameIndex());
    const auto frameOf = [&](const SampleBufferRef& tc) {
        const std::optional<QLNTimeValue> v = QLNTimeValue::timeValueWithTimecodeSampleBuffer(tc);
        // -1 stands for a sample that could not be read and matches none of the indexes compared
        // here.
        return v ? int64_t(v->frameNumber()) : -1;
    };
    const SampleBufferRef first = h.ec->createTimecodeSampleBufferForEngineControllerFrameIndex(pass);
    // Equal means the same sample object, not one with equal content: the pulls share what the
    // pass made. The index after it, asked for twice below, gives two objects.
    EXPECT_EQ(h.ec->createTimecodeSampleBufferForEngineControllerFrameIndex(pass), first);
    EXPECT_EQ(frameOf(first), int64_t(pass));
    const SampleBufferRef ahead = h.ec->createTimecodeSampleBufferForEngineControllerFrameIndex(pass + 1);
    EXPECT_EQ(frameOf(ahead), int64_t(pass + 1));
    EXPECT_NE(h.ec->createTimecodeSampleBufferForEngineControllerFrameIndex(pass + 1), ahead);

    // The index stays the same but the kept sample no longer fits: at 25 it carries no drop-frame
    // flag and at 29.97 it must.
    h.ec->setVideoMode(QLNDisplayMode::displayModeWithName(QStringLiteral("1080p29.97")));
    const SampleBufferRef other = h.ec->createTimecodeSampleBufferForEngineControllerFrameIndex(pass);
    EXPECT_NE(other, first);
    const std::optional<QLNTimeValue> v = QLNTimeValue::timeValueWithTimecodeSampleBuffer(other);
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->isDropFrame());
}

TEST(EngineClock, LiveTimecodeAwayFromLiveIsTheRecordedFrames)
{
    Harness h(QStringLiteral("1080p25"), 2);
    QLNTimecodeSource& history = h.ec->timecodeSource();
    for (int i = 0; i < 3; ++i) {
        QLNTimeValue v(90000 + i, 25.0, false);
        v.setTimestamp(100.0 + i * 0.04);
        history.addSMPTEValue(v);
    }
    // Live: the source's current value.
    ASSERT_TRUE(h.ec->liveTimecode());
    EXPECT_EQ(h.ec->liveTimecode()->frameNumber(), 90002);

    h.session.currentMode = 1;
    h.ec->setSessionFirstTimeStamp(4.0);
    h.ec->setSessionLastTimeStamp(20.0);
    h.ec->setSessionCurrentTimeStamp(10.0);
    // No engine holds a recorded frame: the history.
    ASSERT_TRUE(h.ec->liveTimecode());
    // The play head at 10.0 s lies before the whole history, which starts at 100.0 s, and gets its
    // earliest value, 90000.
    EXPECT_EQ(h.ec->liveTimecode()->frameNumber(), 90000);
    // The nearest recorded frame of any engine.
    h.fakes[0]->recordedFrom = 0;
    // The first engine's recorded frame is made half a second distant, so the second's is nearer.
    // The differing bases show which one answered: 2000 plus frame 250, which is 10.0 s at 25 per
    // second.
    h.fakes[0]->recordedDistance = 0.5;
    h.fakes[0]->timecodeBase = 1000;
    h.fakes[1]->recordedFrom = 0;
    h.fakes[1]->timecodeBase = 2000;
    ASSERT_TRUE(h.ec->liveTimecode());
    EXPECT_EQ(h.ec->liveTimecode()->frameNumber(), 2000 + 250);
}

// Each pass publishes the time being recorded while live, and none away from live.
TEST(EngineClock, APassPublishesTheCurrentTimecodeOnlyWhileLive)
{
    Harness h(QStringLiteral("1080p25"));
    EXPECT_FALSE(h.ec->currentTimecode());
    for (int i = 0; i < 2; ++i) {
        QLNTimeValue v(90000 + i, 25.0, false);
        v.setTimestamp(100.0 + i * 0.04);
        h.ec->timecodeSource().addSMPTEValue(v);
    }
    h.liveAt(100);
    ASSERT_TRUE(h.ec->currentTimecode());
    // The pass is at 4.0 s and the values are stamped 100.00 and 100.04, so this is the source's
    // newest value and not one looked up by the pass's time.
    EXPECT_EQ(h.ec->currentTimecode()->frameNumber(), 90001);
    QLNTimeValue later(90040, 25.0, false);
    later.setTimestamp(101.6);
    h.ec->timecodeSource().addSMPTEValue(later);
    h.liveAt(101);
    ASSERT_TRUE(h.ec->currentTimecode());
    EXPECT_EQ(h.ec->currentTimecode()->frameNumber(), 90040);

    h.session.currentMode = 1;
    h.ec->setSessionFirstTimeStamp(1.0);
    h.ec->setSessionLastTimeStamp(4.0);
    h.ec->setSessionCurrentTimeStamp(2.0);
    h.frame(102);
    h.ticks();
    // The pass away from live clears what the live passes published; 90040 must not linger as the
    // current time.
    EXPECT_FALSE(h.ec->currentTimecode());
}

TEST(EngineClock, ASessionMadeWithTheEnginesFactoryRunsThisClock)
{
    QTemporaryDir dir;
    LogCapture log;
    UserDefaults::standardUserDefaults().setStorePath(dir.filePath(QStringLiteral("defaults.plist")));
    // The factory is installed before the session is made, because the session gets its controller
    // from it; the cast below fails for a controller of another type.
    engines::QLNEnginesObjectFactory::install();
    {
        QLNVantrelSession session;
        auto* ec = dynamic_cast<engines::QLNEngineController*>(&session.engineController());
        ASSERT_TRUE(ec);
        EXPECT_EQ(ec->session(), &session);
        EXPECT_EQ(ec->timecodeSource().sourceType(), QLNTimecodeSource::Undefined);
        EXPECT_TRUE(ec->timecodeSource().keepTrackOfTimestamps());
        session.setVideoMode(QLNDisplayMode::displayModeWithName(QStringLiteral("720p50")));
        EXPECT_DOUBLE_EQ(ec->frameDurationInSeconds(), 0.02);
        // Observers of isLive hear of the session's mode changes.
        QSignalSpy live(ec, &engines::QLNEngineController::isLiveChanged);
        session.setMode(QLNVantrelSession::Archive);
        EXPECT_GE(live.count(), 1);
        EXPECT_FALSE(ec->isLive());
        EXPECT_EQ(ec->mode(), uint64_t(QLNVantrelSession::Archive));
        // Detached from its session, the controller's loop has ended.
        ec->start();
        EXPECT_TRUE(ec->isRunning());
        ec->setSession(nullptr);
        // Checked without a wait, unlike after stop(): the detaching call returns once the loop
        // has ended, so nothing of the session is used from that thread afterwards.
        EXPECT_FALSE(ec->isRunning());
    }
    {
        // A session that goes without being closed ends its clock's loop before its own fields go.
        auto session = std::make_unique<QLNVantrelSession>();
        session->setVideoMode(QLNDisplayMode::displayModeWithName(QStringLiteral("720p50")));
        auto* ec = dynamic_cast<engines::QLNEngineController*>(&session->engineController());
        ASSERT_TRUE(ec);
        ec->start();
        ASSERT_TRUE(ec->isRunning());
        // Gives the thread time to be inside its loop, so that the destruction meets a running
        // clock. There is no check after it: the block passes by ending without a crash or a hang.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        session.reset();
    }
    QLNSessionObjectFactory::install(nullptr);
    drainMainQueue();
    // The defaults are shared by the whole process and must not keep a path into the temporary
    // directory, which is removed with dir.
    UserDefaults::standardUserDefaults().setStorePath(QString());
}

// The window may free a pod as soon as its engine lets go of it: a pass's hop to the main queue
// finds the engine's pod again there, and a pod unbound meanwhile hears nothing more.
TEST(EngineClock, APodUnboundBeforeThePassesHopIsNotTouched)
{
    Harness h(QStringLiteral("1080p25"), 1);
    FakePod pod;
    h.fakes[0]->podView = &pod;
    h.liveAt(250);
    EXPECT_EQ(pod.preview.sets, 1) << "the picture went in on the pass's thread";
    // The pod is unbound after the pass has queued its update and before the queue runs. The
    // update looks the pod up again when it runs, so it finds none, and neither meters nor
    // timecode arrive.
    h.fakes[0]->podView = nullptr;
    drainMainQueue();
    EXPECT_EQ(pod.meterUpdates, 0);
    EXPECT_FALSE(pod.timecode);
}
