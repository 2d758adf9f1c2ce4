/*
 * Drives a recording schedule frame by frame against a fake engine and a clock set by hand, then
 * checks what the engine was told to start and stop, what was logged and what is planned next.
 * Three sources of recordings are covered: scheduled events, single start and stop dates, and
 * lists of timecode ranges used in capture mode. A test sets the clock, hands over its plan and
 * then feeds frames, since due starts and ends are acted on when a frame is checked. The capture
 * fixture builds on the event fixture and lets only the timecode advance.
 */
#include <gtest/gtest.h>

#include "recorder/engine/tests/ScheduleTestSupport.h"

using namespace scheduletest;

namespace
{

class ScheduleTest : public ::testing::Test
{
protected:
    // A frame at the clock's now (the engine dates frames by the system clock).
    void frameAt(const QDateTime& date, std::optional<QLNTimeValue> tc = std::nullopt)
    {
        clock->current = date;
        schedule.checkFrame(date, tc);
    }
    // Relies on the schedule keeping its events sorted by next occurrence, soonest first. With no
    // events left it answers an invalid date, which compares unequal to a real one.
    QDateTime firstNextOccurrence() const
    {
        const QVariantList events = schedule.scheduleEvents();
        return events.isEmpty() ? QDateTime()
                                : events.first().toMap().value(ScheduledEventNextOccurrence).toDateTime();
    }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    FakeEngine engine;
    dispatch::Semaphore semaphore{1};
    // Takes the engine, the semaphore and the clock declared above, so it has to come after them:
    // it is built last and destroyed first.
    QLNRecordingSchedule schedule{engine, semaphore, clock};
};

// A Sunday 10:00-11:00 event recorded every week from before the spring change until after the
// autumn one: each recording starts and stops at 10:00 and 11:00 Zurich time.
TEST_F(ScheduleTest, WeeklyEventKeepsItsWallClockTimesAcrossBothChanges)
{
    clock->current = zurich(2024, 3, 23, 12, 0);
    // Weekday 0 is Sunday, 36000 seconds after midnight is 10:00 and 3600 seconds is one hour.
    schedule.setScheduleEvents({weeklyEvent("E", {0}, 36000, 3600)}, false);
    int weeks = 0;
    // Covers 33 Sundays, among them 31 March and 27 October, the days on which the clock changes.
    for (QDate sunday(2024, 3, 24); sunday <= QDate(2024, 11, 3); sunday = sunday.addDays(7), ++weeks) {
        // Built from the date and the wall clock time in the zone, not by adding 168 hours to the
        // last start. 10:00 in Zurich is 09:00 UTC on 24 March but 08:00 UTC a week later, so a
        // fixed step would drift by an hour.
        const QDateTime start(sunday, QTime(10, 0), clock->zone);
        const QDateTime end(sunday, QTime(11, 0), clock->zone);
        // Checked before the week's first frame: the stop of the previous week must already have
        // moved the event on.
        ASSERT_EQ(firstNextOccurrence(), start) << sunday.toString(Qt::ISODate).toStdString();
        // Frames 40 ms before and after each boundary show that the recording begins and ends at
        // that boundary and not merely near it.
        frameAt(start.addMSecs(-40));
        ASSERT_FALSE(engine.recording);
        frameAt(start.addMSecs(40));
        ASSERT_TRUE(engine.recording) << sunday.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(schedule.plannedEndRecordingDate(), end);
        frameAt(end.addMSecs(-40));
        ASSERT_TRUE(engine.recording);
        frameAt(end.addMSecs(40));
        ASSERT_FALSE(engine.recording) << sunday.toString(Qt::ISODate).toStdString();
    }
    // One start and one stop a week also rules out a second start within the same occurrence.
    EXPECT_EQ(int(engine.starts.size()), weeks);
    EXPECT_EQ(engine.stops, weeks);
    EXPECT_TRUE(schedule.currentScheduleEvent().isEmpty());
    ASSERT_TRUE(engine.findLog("Scheduled Event E started recording"));
    EXPECT_EQ(engine.findLog("Scheduled Event E finished recording")->origin, 4);
}

TEST_F(ScheduleTest, EventStartNamesEveryDestinationAndSetsSegmentLengthWhereFilesDoNotSplit)
{
    clock->current = zurich(2024, 4, 1, 12, 0);
    // Weekday 2 is Tuesday, so the first occurrence is 2 April at 10:00, and 5400 seconds is 90
    // minutes.
    schedule.setScheduleEvents({weeklyEvent("E", {2}, 36000, 5400)}, false);
    frameAt(zurich(2024, 4, 2, 10, 0, 1));
    ASSERT_EQ(engine.starts.size(), 1u);
    const QVariantList settings = engine.starts[0].settings;
    ASSERT_EQ(settings.size(), 2);
    for (const QVariant& d : settings)
        EXPECT_EQ(d.toMap().value(fileName).toString(), QStringLiteral("E recording"));
    // The first destination gets the event's whole length of 5400 seconds as its segment length;
    // the second has 60 and is not given the event's.
    EXPECT_EQ(settings[0].toMap().value(DestinationQTEditWhileIngestDuration).toDouble(), 5400.0);
    EXPECT_EQ(settings[1].toMap().value(DestinationQTEditWhileIngestDuration).toDouble(), 60.0);
    EXPECT_EQ(schedule.currentScheduleEvent().value(ScheduledEventUniqueID).toString(), QStringLiteral("E"));
    EXPECT_FALSE(engine.findLog("Error: Not all the destinations could be started for Scheduled Event E"));
}

TEST_F(ScheduleTest, EventStartProblems)
{
    clock->current = zurich(2024, 4, 1, 12, 0);
    schedule.setScheduleEvents({weeklyEvent("E", {2}, 36000, 3600)}, false);

    // Not every destination started: recorded, with a shown error.
    engine.droppedDestinations = {QStringLiteral("D2")};
    frameAt(zurich(2024, 4, 2, 10, 0, 1));
    ASSERT_TRUE(engine.recording);
    const ScheduleLogLine* partial =
        engine.findLog("Error: Not all the destinations could be started for Scheduled Event E");
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->level, 0);
    EXPECT_TRUE(partial->show);
    frameAt(zurich(2024, 4, 2, 11, 0, 1));
    ASSERT_FALSE(engine.recording);

    // A start that fails drops this week's occurrence and waits for the next.
    engine.startFails = true;
    // The next Tuesday's occurrence. One failed attempt uses it up, unlike a start given by date,
    // which is tried again on the following frames.
    frameAt(zurich(2024, 4, 9, 10, 0, 1));
    EXPECT_FALSE(engine.recording);
    EXPECT_TRUE(schedule.currentScheduleEvent().isEmpty());
    ASSERT_TRUE(engine.findLog("Error: Scheduled Event E could not start"));
    EXPECT_EQ(firstNextOccurrence(), zurich(2024, 4, 16, 10, 0));

    // Without settings from the delegate nothing starts either.
    engine.startFails = false;
    engine.withDelegate = false;
    // Compared instead of a fixed number because the earlier failed attempt is in the list too.
    // Without settings the engine is not even asked to start, yet the occurrence is still used up
    // and the event moves to 23 April.
    const size_t starts = engine.starts.size();
    frameAt(zurich(2024, 4, 16, 10, 0, 1));
    EXPECT_EQ(engine.starts.size(), starts);
    EXPECT_EQ(firstNextOccurrence(), zurich(2024, 4, 23, 10, 0));
}

TEST_F(ScheduleTest, RebuildKeepsOrderAndLeavesOutWhatCannotRun)
{
    // A Tuesday at noon. "underway" runs from 11:00 to 13:00 and so still counts, while "past"
    // ended the day before.
    clock->current = zurich(2024, 4, 2, 12, 0);
    QVariantMap stopped = weeklyEvent("stopped", {3}, 3600, 60);
    // An event that carries this mark is left out of the rebuilt list, though its day and time are
    // valid.
    stopped.insert(ScheduledEventStoppedByUser, true);
    QVariantMap malformed = weeklyEvent("bad", {3}, 3600, 60);
    malformed.insert(scheduledEventDuration, QStringLiteral("an hour"));
    schedule.setScheduleEvents(
        {weeklyEvent("friday", {5}, 36000, 60), oneTimeEvent("past", zurich(2024, 4, 1, 0, 0), 36000, 60),
         oneTimeEvent("underway", zurich(2024, 4, 2, 0, 0), 11 * 3600, 7200), stopped, malformed,
         QVariant(QStringLiteral("not a dictionary")), weeklyEvent("wednesday", {3}, 36000, 60),
         weeklyEvent("nodays", {}, 36000, 60)},
        false);
    QStringList ids;
    for (const QVariant& e : schedule.scheduleEvents())
        ids << e.toMap().value(ScheduledEventUniqueID).toString();
    // Sorted by next occurrence and not by position in the input: under way since 11:00, then
    // Wednesday 3 April, then Friday 5 April. The entries that cannot run are missing, and they do
    // not keep the others from being taken.
    EXPECT_EQ(ids, (QStringList{"underway", "wednesday", "friday"}));
    const ScheduleLogLine* bad = engine.findLog("Error: Schedule Event bad ignored because it is malformed: "
                                                "scheduledEventDuration is not a positive number "
                                                "of seconds");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->level, 0);
    EXPECT_TRUE(bad->show);
    // An entry that is not a dictionary has no id to name, hence the two spaces in the text.
    EXPECT_TRUE(
        engine.findLog("Error: Schedule Event  ignored because it is malformed: it is not a dictionary"));

    // The event under way starts late, with the next frame.
    frameAt(zurich(2024, 4, 2, 12, 0, 1));
    EXPECT_TRUE(engine.recording);
    // The end stays at 11:00 plus 7200 seconds. Starting an hour late shortens the recording and
    // does not push its end back.
    EXPECT_EQ(schedule.plannedEndRecordingDate(), zurich(2024, 4, 2, 13, 0));
    // Adding a single event applies the same check as setting the whole list, and tells the caller
    // through its result.
    EXPECT_FALSE(schedule.insertScheduleEvent(malformed));
}

TEST_F(ScheduleTest, StopsBeforeTheirTime)
{
    clock->current = zurich(2024, 4, 1, 12, 0);
    schedule.setScheduleEvents({weeklyEvent("E", {2}, 36000, 3600)}, false);
    frameAt(zurich(2024, 4, 2, 10, 0, 1));
    ASSERT_TRUE(engine.recording);

    // A stop date given while the event records moves the event's end.
    schedule.stopRecordingAtDate(zurich(2024, 4, 2, 10, 30));
    // The date went to the running event, so no separate stop date is left behind that could cut
    // off a later recording.
    EXPECT_EQ(schedule.plannedStopRecordingDate(), QDateTime());
    EXPECT_EQ(schedule.currentEventEndDate(), zurich(2024, 4, 2, 10, 30));
    frameAt(zurich(2024, 4, 2, 10, 30, 1));
    EXPECT_FALSE(engine.recording);
    // The original end at 11:00 has not been reached, yet the occurrence counts as finished;
    // otherwise the next frame could start it again.
    EXPECT_EQ(firstNextOccurrence(), zurich(2024, 4, 9, 10, 0));

    // The operator's stop ends the event too.
    frameAt(zurich(2024, 4, 9, 10, 0, 1));
    ASSERT_TRUE(engine.recording);
    // No frame carries the time to the schedule here, so the clock is set directly before the
    // stop.
    clock->current = zurich(2024, 4, 9, 10, 5);
    schedule.stopRecording();
    EXPECT_FALSE(engine.recording);
    EXPECT_TRUE(schedule.currentScheduleEvent().isEmpty());
    EXPECT_EQ(schedule.plannedEndRecordingDate(), QDateTime());
    EXPECT_EQ(firstNextOccurrence(), zurich(2024, 4, 16, 10, 0));
}

TEST_F(ScheduleTest, TimedRecordingRetriesItsStartAndSkipsTheEventsItCovers)
{
    clock->current = zurich(2024, 4, 2, 9, 0);
    // Tuesday from 10:00 to 10:10, which lies wholly inside the timed recording from 09:30 to
    // 10:30.
    schedule.setScheduleEvents({weeklyEvent("E", {2}, 36000, 600)}, false);
    schedule.startRecordingAtDate(zurich(2024, 4, 2, 9, 30));
    // Log texts give dates in UTC: 09:30 in Zurich is 07:30 in summer.
    ASSERT_TRUE(engine.findLog("Received date to start record: 2024-04-02 07:30:00 +0000"));

    engine.startFails = true;
    frameAt(zurich(2024, 4, 2, 9, 30, 1));
    frameAt(zurich(2024, 4, 2, 9, 30, 2));
    // The engine's list counts attempts, failed ones included: two frames, two attempts, and the
    // planned date stays for a third.
    EXPECT_EQ(engine.starts.size(), 2u);
    EXPECT_EQ(schedule.plannedStartRecordingDate(), zurich(2024, 4, 2, 9, 30));
    engine.startFails = false;
    frameAt(zurich(2024, 4, 2, 9, 30, 3));
    ASSERT_TRUE(engine.recording);
    EXPECT_EQ(schedule.plannedStartRecordingDate(), QDateTime());
    EXPECT_EQ(engine.starts.back().settings, FakeDelegate::settingsFor({"D1", "D2"}));

    // No event is running, so the date becomes the stop of the timed recording and is logged as
    // such; during an event it would have moved the event's end.
    schedule.stopRecordingAtDate(zurich(2024, 4, 2, 10, 30));
    const ScheduleLogLine* finish = engine.findLog("Recording will finish on: 2024-04-02 08:30:00 +0000");
    ASSERT_TRUE(finish);
    EXPECT_EQ(finish->origin, 1);
    EXPECT_EQ(finish->identifier, QStringLiteral("input-1"));
    frameAt(zurich(2024, 4, 2, 10, 30, 1));
    EXPECT_FALSE(engine.recording);
    EXPECT_TRUE(engine.findLog("Timer reached: stopped recording"));
    EXPECT_TRUE(engine.findLog("Error: Schedule Event E skipped because of timer"));
    EXPECT_EQ(firstNextOccurrence(), zurich(2024, 4, 9, 10, 0));
    // Two failed attempts and one successful one. The covered event added none, neither during the
    // recording nor on the frame that ended it.
    EXPECT_EQ(engine.starts.size(), 3u);
}

// --- capture lists ---

QVariantMap captureItem(const QString& id, int32_t start, int32_t end)
{
    return {{CaptureUniqueID, id},
            {CaptureStartTimecode, QVariant::fromValue(QLNTimeValue(start, 25, false))},
            {CaptureEndTimecode, QVariant::fromValue(QLNTimeValue(end, 25, false))},
            {CaptureRecordingName, id + QStringLiteral(".mov")}};
}

class CaptureTest : public ScheduleTest
{
protected:
    // The clock stays at noon and run() passes that same date with every frame, so what starts and
    // stops in these tests is decided by timecode alone.
    void SetUp() override
    {
        clock->current = zurich(2024, 4, 2, 12, 0);
        schedule.setInCaptureMode(true);
    }
    // Frames numbered first..last; answers the numbers recorded (those with the engine recording
    // after the checks), as the engine records a frame after checking it.
    std::vector<int32_t> run(int32_t first, int32_t last)
    {
        std::vector<int32_t> recorded;
        for (int32_t f = first; f <= last; ++f) {
            // The engine is looked at after the check, so a frame on which an item starts counts
            // as recorded and one on which it stops does not.
            schedule.checkFrame(clock->current, QLNTimeValue(f, 25, false));
            if (engine.recording)
                recorded.push_back(f);
        }
        return recorded;
    }
    static std::vector<int32_t> range(int32_t a, int32_t b)
    {
        std::vector<int32_t> r;
        for (int32_t f = a; f <= b; ++f)
            r.push_back(f);
        return r;
    }
    // Takes the name from the first destination of each attempt, failed attempts included. It
    // needs at least one destination per start.
    QStringList startedFileNames() const
    {
        QStringList names;
        for (const auto& s : engine.starts)
            names << s.settings.first().toMap().value(fileName).toString();
        return names;
    }
};

TEST_F(CaptureTest, ItemsRecordOneAfterTheOtherEachIntoItsOwnFile)
{
    // A ends on 200 and B begins on 201, so the check of frame 201 has to stop one recording and
    // start the next. Any delay would leave 201 out of the recorded numbers.
    schedule.setCaptureList(
        {captureItem("A", 100, 200), captureItem("B", 201, 250), captureItem("C", 300, 310)});
    std::vector<int32_t> expected = range(100, 250);
    const std::vector<int32_t> tail = range(300, 310);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(run(90, 320), expected);
    EXPECT_EQ(startedFileNames(), (QStringList{"A.mov", "B.mov", "C.mov"}));
    for (const auto& s : engine.starts)
        for (const QVariant& d : s.settings)
            EXPECT_EQ(d.toMap().value(fileName), s.settings.first().toMap().value(fileName));
    EXPECT_EQ(engine.stops, 3);
    EXPECT_TRUE(schedule.captureList().isEmpty());
    EXPECT_TRUE(schedule.currentCaptureItem().isEmpty());
    EXPECT_EQ(schedule.lastCaptureError(), 0);
    // Stopping on the first frame after the end, such as 201 for A, is the normal case and must
    // not be reported as running past it.
    for (const ScheduleLogLine& l : engine.logs)
        EXPECT_FALSE(l.text.startsWith("Capture went past")) << l.text.toStdString();
    // At 25 frames a second frame 100 is 00:00:04:00 and frame 200 is 00:00:08:00.
    EXPECT_TRUE(engine.findLog("Capture from 00:00:04:00 to 00:00:08:00 started recording"));
    EXPECT_TRUE(engine.findLog("Capture from 00:00:04:00 to 00:00:08:00 finished recording"));
}

TEST_F(CaptureTest, InputJumpingPastTheEndStopsWithAWarning)
{
    schedule.setCaptureList({captureItem("A", 100, 200)});
    run(100, 150);
    ASSERT_TRUE(engine.recording);
    EXPECT_EQ(schedule.currentCaptureItem().value(CaptureUniqueID).toString(), QStringLiteral("A"));
    // The timecode leaps from 150 to 260, which is 10 seconds and 10 frames. The frame expected
    // after the end was not seen, so the item stops on the first later one and the overshoot is
    // reported.
    run(260, 260);
    EXPECT_FALSE(engine.recording);
    const ScheduleLogLine* warning =
        engine.findLog("Capture went past the requested end timecode (00:00:10:10 instead of "
                       "00:00:08:00)");
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->origin, 5);
    EXPECT_EQ(warning->identifier, QStringLiteral("A"));
    EXPECT_EQ(warning->level, 1);
    EXPECT_TRUE(warning->show);
}

TEST_F(CaptureTest, PassedStartIsDroppedAndTheNextItemWaits)
{
    schedule.setCaptureList({captureItem("late", 50, 60), captureItem("B", 120, 130)});
    // Frame 100 lies beyond the late item's start at 50, so that item is dropped without
    // recording. B, due at 120, stays in the list.
    EXPECT_TRUE(run(100, 100).empty());
    EXPECT_EQ(schedule.lastCaptureError(), 2);
    EXPECT_EQ(run(101, 140), range(120, 130));
    // The error describes the latest capture only: a successful start sets it back to 0.
    EXPECT_EQ(schedule.lastCaptureError(), 0); // the next capture started
    EXPECT_TRUE(engine.findLog("Error: Could not record because we went past the requested start timecode "
                               "(00:00:04:00 while looking for 00:00:02:00)"));
    EXPECT_EQ(startedFileNames(), QStringList{"B.mov"});
}

TEST_F(CaptureTest, FailedStartAbandonsTheWholeList)
{
    schedule.setCaptureList({captureItem("A", 100, 110), captureItem("B", 120, 130)});
    engine.startFails = true;
    // The run goes on past B's start at 120, so a single attempt in the engine's list shows that
    // A's failure took B with it.
    EXPECT_TRUE(run(95, 140).empty());
    EXPECT_EQ(schedule.lastCaptureError(), 1);
    EXPECT_TRUE(schedule.captureList().isEmpty());
    EXPECT_TRUE(schedule.currentCaptureItem().isEmpty());
    EXPECT_EQ(engine.starts.size(), 1u);
    EXPECT_TRUE(engine.findLog("Error: Capture from 00:00:04:00 to 00:00:04:10 could not start recording"));
}

TEST_F(CaptureTest, MalformedItemsAreLeftOutWithAnError)
{
    QVariantMap noEnd = captureItem("noEnd", 10, 20);
    noEnd.remove(CaptureEndTimecode);
    QVariantMap asDictionary = captureItem("dict", 100, 110);
    // A timecode may also arrive in its dictionary form, and this item has to be accepted like one
    // that holds the value itself.
    asDictionary.insert(CaptureStartTimecode, QLNTimeValue(100, 25, false).dictionaryRepresentation());
    schedule.setCaptureList({captureItem("backwards", 200, 150), noEnd, asDictionary});
    // Set although one item was good: rejected items are reported while the valid one stays in the
    // list and is recorded.
    EXPECT_EQ(schedule.lastCaptureError(), 1);
    ASSERT_EQ(schedule.captureList().size(), 1);
    const ScheduleLogLine* backwards = engine.findLog(
        "Error: Capture backwards ignored because it ends (00:00:06:00) before it starts (00:00:08:00)");
    ASSERT_TRUE(backwards);
    EXPECT_EQ(backwards->level, 0);
    EXPECT_TRUE(engine.findLog("Error: Capture noEnd ignored because CaptureEndTimecode is not a timecode"));
    EXPECT_EQ(run(95, 120), range(100, 110));
    EXPECT_EQ(startedFileNames(), QStringList{"dict.mov"});
}

TEST_F(CaptureTest, CaptureModeIgnoresTimedAndScheduledStarts)
{
    // Already an hour overdue, and the event below has been under way since 11:00. Either would
    // start on the next frame if capture mode did not hold them back.
    schedule.startRecordingAtDate(zurich(2024, 4, 2, 11, 0));
    schedule.setScheduleEvents({oneTimeEvent("E", zurich(2024, 4, 2, 0, 0), 11 * 3600, 7200)}, false);
    run(1, 5);
    EXPECT_TRUE(engine.starts.empty());
    schedule.setInCaptureMode(false);
    run(6, 6);
    // Both held-back starts are due at once, but only one recording begins.
    EXPECT_EQ(engine.starts.size(), 1u);
}

} // namespace

// The last destination failing ends an event's recording for good: the event is not started
// again by the next frame but waits for its next week; in capture mode the list is abandoned.
TEST_F(ScheduleTest, DestinationFailureEndsTheEventAndTheCaptureList)
{
    clock->current = zurich(2024, 4, 1, 12, 0);
    schedule.setScheduleEvents({weeklyEvent("E", {2}, 36000, 3600)}, false);
    frameAt(zurich(2024, 4, 2, 10, 0, 1));
    ASSERT_TRUE(engine.recording);
    clock->current = zurich(2024, 4, 2, 10, 20);
    engine.internalStopRecording(); // what the engine does once no destination is left
    // Reported after the engine has stopped. This is what tells the schedule not to treat the
    // missing recording as one to start again.
    schedule.recordingEndedByDestinationFailure();
    EXPECT_TRUE(schedule.currentScheduleEvent().isEmpty());
    EXPECT_EQ(schedule.plannedEndRecordingDate(), QDateTime());
    EXPECT_TRUE(engine.findLog("Error: Schedule Event E skipped because of destination error"));
    EXPECT_EQ(firstNextOccurrence(), zurich(2024, 4, 9, 10, 0));
    // Still inside the event's hour from 10:00 to 11:00, so only the skipped occurrence keeps this
    // frame from starting it again.
    frameAt(zurich(2024, 4, 2, 10, 20, 1));
    EXPECT_FALSE(engine.recording);
    EXPECT_EQ(engine.starts.size(), 1u);

    schedule.setInCaptureMode(true);
    schedule.setCaptureList({captureItem("A", 100, 110), captureItem("B", 120, 130)});
    frameAt(clock->current, QLNTimeValue(100, 25, false));
    ASSERT_TRUE(engine.recording);
    engine.internalStopRecording();
    schedule.recordingEndedByDestinationFailure();
    EXPECT_EQ(schedule.lastCaptureError(), 1);
    // B had not begun, yet it is dropped along with the item that failed.
    EXPECT_TRUE(schedule.captureList().isEmpty());
    EXPECT_TRUE(schedule.currentCaptureItem().isEmpty());
}
