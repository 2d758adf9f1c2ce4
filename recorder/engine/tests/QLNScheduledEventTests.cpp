/*
 * Checks how a scheduled event is read from a dictionary and how its next start and end are worked
 * out in a time zone whose clock changes twice a year. Each case of the table goes through the
 * same steps: the dictionary is parsed, the next occurrence after a given moment is asked for, and
 * the resulting times and any note about the clock change are compared. A second test damages one
 * entry of a valid dictionary at a time and expects a refusal that names the entry.
 */
#include <gtest/gtest.h>
#include <limits>

#include "recorder/engine/QLNScheduledEvent.h"
#include "recorder/engine/tests/ScheduleTestSupport.h"

using namespace scheduletest;

namespace
{

const QTimeZone kZurich(QByteArrayLiteral("Europe/Zurich"));

// `ongoing` says whether an occurrence already running at `now` may be returned; without it the
// search goes on to a later one. `logged` holds the text with %1 in place of the event's id.
struct OccurrenceCase {
    const char* name;
    QVariantMap event;
    QDateTime now;
    bool ongoing;
    QDateTime start; // invalid: no occurrence
    QDateTime end;
    const char* logged; // the DST note expected, or nullptr
};

// Europe/Zurich 2024: the clock goes forward on 31 March at 02:00 (to 03:00) and back on
// 27 October at 03:00 (to 02:00).
class NextOccurrence : public ::testing::TestWithParam<OccurrenceCase>
{
};

TEST_P(NextOccurrence, FallsOnTheWallClockTimes)
{
    const OccurrenceCase& c = GetParam();
    QString error;
    const std::optional<QLNScheduledEvent> event = QLNScheduledEvent::fromDictionary(c.event, &error);
    ASSERT_TRUE(event) << error.toStdString();
    QStringList notes;
    const auto o = event->nextOccurrence(c.now, kZurich, c.ongoing, [&](const QString& t) { notes << t; });
    if (!c.start.isValid()) {
        EXPECT_FALSE(o) << o->start.toString(Qt::ISODate).toStdString();
    } else {
        ASSERT_TRUE(o);
        // These comparisons are between moments in time, so a case may state its expected times in
        // UTC or in Zurich time. UTC is used where the wall clock reading would be missing or
        // ambiguous.
        EXPECT_EQ(o->start, c.start) << o->start.toUTC().toString(Qt::ISODate).toStdString();
        EXPECT_EQ(o->end, c.end) << o->end.toUTC().toString(Qt::ISODate).toStdString();
    }
    // A case without an expected note accepts no note at all, so an ordinary week must not mention
    // the clock change.
    if (c.logged)
        EXPECT_TRUE(notes.contains(QString::fromUtf8(c.logged).arg(event->uniqueID())))
            << notes.join('|').toStdString();
    else
        EXPECT_TRUE(notes.isEmpty()) << notes.join('|').toStdString();
}

// An event from 02:30 to 02:50 on 31 March has no real time at all. One ending at 03:00 is lost
// too, since moving its start to the change leaves it no length. A weekly event goes on to 7
// April, a one-time event has no occurrence.
const char* kIgnored = "Ignoring schedule event %1 because it happens during DST start";
// From 02:30 for 90 minutes, the start moves to 03:00, which is 01:00 UTC, while the end stays at
// 04:00 on the wall clock, so 60 minutes are left.
const char* kMoved = "Modifying schedule event %1 start time because it happens during DST start";
// Used in both directions. From 01:00 to 04:00 lasts two hours on 31 March (00:00 to 02:00 UTC)
// and four on 27 October (23:00 to 03:00 UTC).
const char* kLonger = "Modifying schedule event %1 duration because of DST";

// Times are seconds of the day on the wall clock, so 9000 is 02:30. When that reading occurs twice
// in autumn, the first one counts: 00:30 UTC. An event under way may have begun the day before, as
// with Monday 23:00 seen on Tuesday at 00:30. The names become part of the test names and must be
// unique, with letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Cases, NextOccurrence,
    ::testing::Values(
        OccurrenceCase{"TuesdayUnderWayTaken", weeklyEvent("E", {2}, 36000, 3600), zurich(2024, 4, 2, 10, 30),
                       true, zurich(2024, 4, 2, 10, 0), zurich(2024, 4, 2, 11, 0), nullptr},
        OccurrenceCase{"TuesdayUnderWayNotTaken", weeklyEvent("E", {2}, 36000, 3600),
                       zurich(2024, 4, 2, 10, 30), false, zurich(2024, 4, 9, 10, 0),
                       zurich(2024, 4, 9, 11, 0), nullptr},
        OccurrenceCase{"WhollyInSkippedHourGoesToNextWeek", weeklyEvent("E", {0}, 9000, 1200),
                       zurich(2024, 3, 30, 12, 0), false, zurich(2024, 4, 7, 2, 30),
                       zurich(2024, 4, 7, 2, 50), kIgnored},
        OccurrenceCase{"StartInSkippedHourMovesToTheChange", weeklyEvent("E", {0}, 9000, 5400),
                       zurich(2024, 3, 30, 12, 0), false, utc(2024, 3, 31, 1, 0), zurich(2024, 3, 31, 4, 0),
                       kMoved},
        OccurrenceCase{"EndingAtTheChangeIsLost", weeklyEvent("E", {0}, 9000, 1800),
                       zurich(2024, 3, 30, 12, 0), false, zurich(2024, 4, 7, 2, 30), zurich(2024, 4, 7, 3, 0),
                       kIgnored},
        OccurrenceCase{"SpanningSpringChangeIsShorter", weeklyEvent("E", {0}, 3600, 3 * 3600),
                       zurich(2024, 3, 30, 12, 0), false, utc(2024, 3, 31, 0, 0), utc(2024, 3, 31, 2, 0),
                       kLonger},
        OccurrenceCase{"SpanningAutumnChangeIsLonger", weeklyEvent("E", {0}, 3600, 3 * 3600),
                       zurich(2024, 10, 26, 12, 0), false, utc(2024, 10, 26, 23, 0), utc(2024, 10, 27, 3, 0),
                       kLonger},
        OccurrenceCase{"RepeatedHourMeansTheFirst", weeklyEvent("E", {0}, 9000, 900),
                       zurich(2024, 10, 26, 12, 0), false, utc(2024, 10, 27, 0, 30), utc(2024, 10, 27, 0, 45),
                       nullptr},
        OccurrenceCase{"AfterTheChangeSameWallClock", weeklyEvent("E", {0}, 36000, 3600),
                       zurich(2024, 3, 30, 12, 0), false, utc(2024, 3, 31, 8, 0), utc(2024, 3, 31, 9, 0),
                       nullptr},
        OccurrenceCase{"DaysOutOfOrderTakeTheEarliest", weeklyEvent("E", {5, 2}, 36000, 3600),
                       zurich(2024, 4, 1, 12, 0), false, zurich(2024, 4, 2, 10, 0), zurich(2024, 4, 2, 11, 0),
                       nullptr},
        OccurrenceCase{"OnlyEarlierWeekdaysWrapToNextWeek", weeklyEvent("E", {1}, 36000, 3600),
                       zurich(2024, 4, 3, 12, 0), false, zurich(2024, 4, 8, 10, 0), zurich(2024, 4, 8, 11, 0),
                       nullptr},
        OccurrenceCase{"CrossingMidnightUnderWay", weeklyEvent("E", {1}, 23 * 3600, 7200),
                       zurich(2024, 4, 2, 0, 30), true, zurich(2024, 4, 1, 23, 0), zurich(2024, 4, 2, 1, 0),
                       nullptr},
        OccurrenceCase{"WeeklyWithoutDays", weeklyEvent("E", {}, 36000, 3600), zurich(2024, 4, 2, 12, 0),
                       false, QDateTime(), QDateTime(), nullptr},
        OccurrenceCase{"OneTimeInSkippedHour", oneTimeEvent("E", zurich(2024, 3, 31, 0, 0), 9000, 1200),
                       zurich(2024, 3, 30, 12, 0), false, QDateTime(), QDateTime(), kIgnored},
        OccurrenceCase{"OneTimeOnItsDay", oneTimeEvent("E", zurich(2024, 3, 31, 0, 0), 36000, 3600),
                       zurich(2024, 3, 20, 12, 0), false, zurich(2024, 3, 31, 10, 0),
                       zurich(2024, 3, 31, 11, 0), nullptr}),
    [](const ::testing::TestParamInfo<OccurrenceCase>& info) { return std::string(info.param.name); });

TEST(ScheduledEventDictionary, MalformedEventsAreRejectedWithAReason)
{
    const QVariantMap good = weeklyEvent("E", {1, 3}, 36000, 3600);
    // Shows that the undamaged dictionary is accepted, so each refusal below comes from the one
    // changed entry. It also shows that the reason may be left out by passing null.
    ASSERT_TRUE(QLNScheduledEvent::fromDictionary(good, nullptr));
    // An invalid value means that the key is removed. Several entries sit just outside their
    // range: 86400 is one past the last second of a day, and weekday 7 is one past Saturday, which
    // is 6.
    const std::vector<std::pair<QString, QVariant>> damage = {
        {ScheduledEventUniqueID, QVariant()},
        {scheduledEventRecordingName, 5},
        {scheduledEventStartTime, QStringLiteral("10:00")},
        {scheduledEventStartTime, 86400},
        {scheduledEventDuration, -1},
        {scheduledEventDuration, 0},
        {scheduledEventDuration, 1e17}, // its end in milliseconds overflows
        {scheduledEventDuration, std::numeric_limits<double>::quiet_NaN()},
        {ScheduledEventShouldRecordOnDayKey, QVariantList{1, 7}},
        {ScheduledEventShouldRecordOnDayKey, QVariantList{4294967296.0}}, // wraps to 0 as an int
        {ScheduledEventShouldRecordOnDayKey, QVariantList{1e300}},
        {ScheduledEventShouldRecordOnDayKey, QVariantList{QStringLiteral("Monday")}},
        {ScheduledEventDateKey, QStringLiteral("2024-03-31")},
        {ScheduledEventWeeklyRepeated, QStringLiteral("yes")},
        {ScheduledEventDestinationUniqueIDs, QStringLiteral("D1")},
    };
    for (const auto& [key, value] : damage) {
        // A fresh copy each time, so that damage does not add up and the reason can only concern
        // this key.
        QVariantMap bad = good;
        if (value.isValid())
            bad.insert(key, value);
        else
            bad.remove(key);
        QString error;
        EXPECT_FALSE(QLNScheduledEvent::fromDictionary(bad, &error)) << key.toStdString();
        EXPECT_TRUE(error.contains(key)) << error.toStdString();
    }
}

} // namespace
