// Starts prepared ahead of their time with a host that prepares recordings: the preparation runs
// on a worker before the start, the planned frame only switches to it, a changed plan undoes it
// on a worker, and a start due before its preparation is ready waits for it (a capture item,
// whose frame is exact, is set up at once instead).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/foundation/Dispatch.h"
#include "recorder/engine/tests/ScheduleTestSupport.h"

using namespace scheduletest;

namespace
{

class PreparingEngine;

// Holds a reference to the engine, so the engine has to outlive each preparation. `started`
// decides what the destructor does: a preparation that was switched to is simply dropped, while
// one that was not counts as undone.
struct FakePrepared : QLNPreparedRecording {
    FakePrepared(PreparingEngine& e, QVariantList s) : engine(e), settings(std::move(s)) {}
    ~FakePrepared() override;
    PreparingEngine& engine;
    QVariantList settings;
    bool started = false;
};

class PreparingEngine : public FakeEngine
{
public:
    bool preparesRecordings() const override { return true; }
    // The wait lets go of `lock` while the gate is closed, so the test can still open the gate or
    // read the counters. The thread and the count are recorded before the failure check, so an
    // attempt that returns null is counted in `prepared` too.
    std::shared_ptr<QLNPreparedRecording> prepareRecording(const QVariantList& settings,
                                                           const QLNMetadataItemList&) override
    {
        std::unique_lock g(lock);
        gate.wait(g, [this] { return open; });
        preparedOn.push_back(std::this_thread::get_id());
        ++prepared;
        if (prepareFails)
            return nullptr;
        return std::make_shared<FakePrepared>(*this, settings);
    }
    bool startPreparedRecording(const std::shared_ptr<QLNPreparedRecording>& p) override
    {
        // The cast gives null both for a null pointer and for a preparation of another type, so
        // either one is refused, as is a start while already recording.
        auto* fake = dynamic_cast<FakePrepared*>(p.get());
        if (!fake || recording)
            return false;
        // Set before the schedule lets go of the preparation, otherwise its destructor would count
        // a used preparation as undone.
        fake->started = true;
        ++preparedStarts;
        recording = true;
        startedSettings = fake->settings;
        return true;
    }
    void setGate(bool isOpen)
    {
        {
            // Changing `open` under the lock keeps a worker from missing the wake-up between
            // testing the gate and going to sleep.
            std::lock_guard g(lock);
            open = isOpen;
        }
        gate.notify_all();
    }
    // Waits (briefly) for the workers.
    bool waitUntil(const std::function<bool()>& condition)
    {
        // Polls 500 times 10 ms apart, so it gives up after about five seconds. The condition runs
        // with `lock` held and must read the members directly: calling the fixture's prepared() in
        // it would lock the same mutex twice. The lock is dropped before each sleep so that
        // workers can get on.
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard g(lock);
                if (condition())
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::mutex lock; // guards the members below
    std::condition_variable gate;
    bool open = true;
    bool prepareFails = false;
    int prepared = 0;
    int undone = 0;
    // Entry n is the thread of the n-th preparation or undoing, in the order in which they took
    // the lock.
    std::vector<std::thread::id> preparedOn, undoneOn;
    int preparedStarts = 0;
    QVariantList startedSettings;
};

// Runs on whichever thread drops the last reference, which is how the tests learn where a
// preparation was undone. It takes `engine.lock`, so the last reference must not be dropped by
// code that already holds it.
FakePrepared::~FakePrepared()
{
    if (started)
        return;
    std::lock_guard g(engine.lock);
    ++engine.undone;
    engine.undoneOn.push_back(std::this_thread::get_id());
}

class PreparedStartTest : public ::testing::Test
{
protected:
    void frameAt(const QDateTime& date, std::optional<QLNTimeValue> tc = std::nullopt)
    {
        clock->current = date;
        schedule.checkFrame(date, tc);
    }
    bool waitReady()
    {
        // Waiting for the engine's count is not enough: `prepared` goes up inside
        // prepareRecording, before the result has been returned to the schedule. Tests that need
        // the next frame to find the preparation wait here as well.
        for (int i = 0; i < 500; ++i) {
            if (schedule.hasReadyPreparation())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    int prepared()
    {
        std::lock_guard g(engine.lock);
        return engine.prepared;
    }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    PreparingEngine engine;
    dispatch::Semaphore semaphore{1};
    // Declared after the engine, the semaphore and the clock it is built on, so it is destroyed
    // before them and a preparation it still holds can reach the engine.
    QLNRecordingSchedule schedule{engine, semaphore, clock};
    // The test body calls checkFrame on this thread, so a different id in `preparedOn` or
    // `undoneOn` proves that the work was done elsewhere.
    const std::thread::id frameThread = std::this_thread::get_id();
};

} // namespace

TEST_F(PreparedStartTest, TimedStartIsPreparedAheadAndOnlySwitchedOnItsFrame)
{
    const QDateTime start = utc(2024, 5, 6, 10, 0);
    schedule.startRecordingAtDate(start);
    // One second outside the lead, then one second inside it below, so the two frames enclose the
    // moment at which preparing begins.
    frameAt(start.addSecs(-QLNRecordingSchedule::kPrepareLeadSeconds - 1));
    EXPECT_EQ(prepared(), 0) << "prepared long before its lead";

    frameAt(start.addSecs(-QLNRecordingSchedule::kPrepareLeadSeconds + 1));
    ASSERT_TRUE(engine.waitUntil([&] { return engine.prepared == 1; }));
    EXPECT_NE(engine.preparedOn[0], frameThread);
    ASSERT_TRUE(waitReady());
    frameAt(start.addMSecs(-20));
    // A frame dated exactly at the start does not start the recording yet; the one 20 ms later
    // does.
    frameAt(start);
    EXPECT_FALSE(engine.recording) << "started before its date";

    frameAt(start.addMSecs(20));
    EXPECT_TRUE(engine.recording);
    EXPECT_EQ(engine.preparedStarts, 1);
    EXPECT_TRUE(engine.starts.empty()) << "set up on the frame's thread";
    EXPECT_EQ(engine.startedSettings.size(), 2);
    EXPECT_FALSE(schedule.plannedStartRecordingDate().isValid());
    EXPECT_EQ(prepared(), 1);
    // The count is read straight after the call. It stays 0 because the only preparation was
    // started, and its destructor returns early for that.
    schedule.discardPreparations();
    EXPECT_EQ(engine.undone, 0);
}

TEST_F(PreparedStartTest, AChangedPlanUndoesItsPreparationOnAWorker)
{
    const QDateTime start = utc(2024, 5, 6, 10, 0);
    schedule.startRecordingAtDate(start);
    frameAt(start.addSecs(-2));
    ASSERT_TRUE(engine.waitUntil([&] { return engine.prepared == 1; }));

    // The new date makes the first preparation stale. The next frame, now two seconds ahead of the
    // new start, has to lead to one undoing and a second preparation.
    schedule.startRecordingAtDate(start.addSecs(1));
    frameAt(start.addSecs(-1));
    ASSERT_TRUE(engine.waitUntil([&] { return engine.prepared == 2 && engine.undone == 1; }));
    EXPECT_NE(engine.undoneOn[0], frameThread);

    // The date is cleared by a start elsewhere: the leftover goes with the schedule's end.
    schedule.discardPreparations();
    EXPECT_EQ(engine.undone, 2);
    EXPECT_NE(engine.undoneOn[1], frameThread);
    EXPECT_FALSE(engine.recording);
}

TEST_F(PreparedStartTest, AStartDueBeforeItsPreparationWaitsForIt)
{
    const QDateTime start = utc(2024, 5, 6, 10, 0);
    // The closed gate holds the worker inside prepareRecording, so the preparation cannot become
    // ready however many frames pass.
    engine.setGate(false);
    schedule.startRecordingAtDate(start.addMSecs(-500)); // already due
    frameAt(start);
    frameAt(start.addMSecs(40));
    EXPECT_FALSE(engine.recording);
    EXPECT_TRUE(engine.starts.empty()) << "the frame's thread set the recording up itself";
    engine.setGate(true);
    ASSERT_TRUE(engine.waitUntil([&] { return engine.prepared == 1; }));
    ASSERT_TRUE(waitReady());
    frameAt(start.addMSecs(80));
    EXPECT_TRUE(engine.recording);
    EXPECT_EQ(engine.preparedStarts, 1);
    EXPECT_TRUE(engine.starts.empty());
    // The two frames that found the start due but unprepared did not ask for further preparations;
    // a second one would have been counted once the gate opened.
    EXPECT_EQ(prepared(), 1);
}

// A preparation that sets up no destination fails the start; the timed start is tried again
// with a new preparation, not on the frame's thread.
TEST_F(PreparedStartTest, AFailedPreparationIsTriedAgain)
{
    const QDateTime start = utc(2024, 5, 6, 10, 0);
    engine.prepareFails = true;
    schedule.startRecordingAtDate(start);
    frameAt(start.addSecs(-1));
    ASSERT_TRUE(engine.waitUntil([&] { return engine.prepared == 1; }));
    // Ready means finished, not successful: a preparation that returned null has to be reported
    // here too, so that the next frame can deal with the failure.
    ASSERT_TRUE(waitReady());
    frameAt(start.addMSecs(20));
    EXPECT_FALSE(engine.recording);
    // The planned date survives the failed start, and that is what lets a later frame prepare
    // again.
    EXPECT_TRUE(schedule.plannedStartRecordingDate().isValid());
    {
        std::lock_guard g(engine.lock);
        engine.prepareFails = false;
    }
    frameAt(start.addMSecs(40)); // a new preparation
    ASSERT_TRUE(engine.waitUntil([&] { return engine.prepared == 2; }));
    ASSERT_TRUE(waitReady());
    frameAt(start.addMSecs(60));
    EXPECT_TRUE(engine.recording);
    EXPECT_TRUE(engine.starts.empty());
    EXPECT_FALSE(schedule.plannedStartRecordingDate().isValid());
}

// Capture items: prepared within the lead counted in frames, started on the exact start frame;
// when the preparation is not ready there, the frame's thread sets the recording up itself
// rather than miss the frame.
TEST_F(PreparedStartTest, CaptureItemStartsOnItsFrameWithOrWithoutItsPreparation)
{
    const auto tc = [](int64_t frame) { return QLNTimeValue(frame, 25, false); };
    const auto item = [&](const QString& id, int64_t from, int64_t to) {
        return QVariantMap{{CaptureUniqueID, id},
                           {CaptureStartTimecode, QVariant::fromValue(tc(from))},
                           {CaptureEndTimecode, QVariant::fromValue(tc(to))},
                           {CaptureRecordingName, QStringLiteral("item ") + id}};
    };
    schedule.setInCaptureMode(true);
    schedule.setCaptureList({item("A", 1000, 1010), item("B", 2000, 2010)});
    const QDateTime date = utc(2024, 5, 6, 10, 0);
    // At 25 frames a second the lead is 25 frames for each of its seconds; this frame lies one
    // frame outside it.
    frameAt(date, tc(1000 - 25 * QLNRecordingSchedule::kPrepareLeadSeconds - 1));
    EXPECT_EQ(prepared(), 0);
    frameAt(date, tc(900));
    ASSERT_TRUE(engine.waitUntil([&] { return engine.prepared == 1; }));
    ASSERT_TRUE(waitReady());
    frameAt(date, tc(1000));
    ASSERT_TRUE(engine.recording);
    EXPECT_EQ(engine.preparedStarts, 1);
    EXPECT_TRUE(engine.starts.empty());
    EXPECT_EQ(engine.startedSettings.value(0).toMap().value(fileName).toString(), "item A");
    // The end frame 1010 still belongs to the item, so 1011 is the first frame that stops it.
    frameAt(date, tc(1011));
    ASSERT_FALSE(engine.recording);

    engine.setGate(false);
    frameAt(date, tc(1990)); // prepared, but not ready by its frame
    frameAt(date, tc(2000));
    EXPECT_TRUE(engine.recording);
    ASSERT_EQ(engine.starts.size(), 1u);
    EXPECT_EQ(engine.starts[0].settings.value(0).toMap().value(fileName).toString(), "item B");
    // The worker holding item B's preparation has to be let go first, because only then does a
    // preparation exist that can be undone. The count of 1 below is B's alone: A's was started and
    // so is not counted.
    engine.setGate(true);
    schedule.discardPreparations();
    EXPECT_EQ(engine.undone, 1);
}

// A scheduled event is prepared within its lead and started on its occurrence.
TEST_F(PreparedStartTest, ScheduledEventStartsFromItsPreparation)
{
    clock->current = zurich(2024, 5, 6, 9, 59, 50);
    // The event's date is midnight and its start is given in seconds of the day: 36000 is 10:00,
    // with a length of 60 seconds.
    schedule.setScheduleEvents({oneTimeEvent("E", zurich(2024, 5, 6, 0, 0), 36000, 60)}, false);
    const QDateTime start = zurich(2024, 5, 6, 10, 0);
    frameAt(start.addSecs(-2));
    ASSERT_TRUE(engine.waitUntil([&] { return engine.prepared == 1; }));
    ASSERT_TRUE(waitReady());
    frameAt(start.addMSecs(20));
    EXPECT_TRUE(engine.recording);
    EXPECT_EQ(engine.preparedStarts, 1);
    EXPECT_TRUE(engine.starts.empty());
    EXPECT_EQ(schedule.currentScheduleEvent().value(ScheduledEventUniqueID).toString(), "E");
    EXPECT_TRUE(engine.findLog("Scheduled Event E started recording"));
    EXPECT_EQ(engine.startedSettings.value(0).toMap().value(fileName).toString(), "E recording");
}
