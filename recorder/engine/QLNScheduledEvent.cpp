/*
 * Turns an event's dictionary into a checked object and works out when it next runs.
 * fromDictionary refuses bad fields, so the date arithmetic can rely on a start below 86400
 * seconds and a positive, bounded duration. nextOccurrence picks candidate days and asks
 * occurrenceOnDay about each, which converts start and end separately through instantForWallClock,
 * where clock changes are resolved. Occurrences are UTC instants, and nothing is cached: the
 * current time and zone are arguments.
 */
#include "recorder/engine/QLNScheduledEvent.h"

#include <QMetaType>
#include <QVariantList>
#include <algorithm>
#include <cmath>

#include "platform/foundation/VariantNumbers.h"
#include "recorder/engine/QLNScheduleKeys.h"

namespace
{

constexpr qint64 kMsecsPerDay = 86400000;
// Far enough to pass a week whose only occurrence the clock skips.
constexpr int kWeeksSearched = 8;
// A century: far beyond any recording, and its end stays an exact instant in milliseconds.
constexpr double kLongestDuration = 100 * 366 * 86400.0;

// Times, durations and weekdays: a boolean or a character is not one.
bool isNumber(const QVariant& v)
{
    return isNumberVariant(v, VariantBooleans::AreNotNumbers, VariantCharacters::AreNotNumbers);
}

// Absent means false; a stored boolean may come back as a number.
bool readBool(const QVariantMap& event, const QString& key, bool* value, QString* error)
{
    const QVariant v = event.value(key);
    if (!v.isValid()) {
        *value = false;
        return true;
    }
    if (v.typeId() != QMetaType::Bool && !isNumber(v)) {
        *error = QStringLiteral("%1 is not a boolean").arg(key);
        return false;
    }
    *value = v.toBool();
    return true;
}

qint64 toMsecs(double seconds)
{
    // Rounds to the nearest millisecond, so a start of 86399.9996 s becomes 86400000, a full day,
    // which instantForWallClock carries to the next midnight.
    return std::llround(seconds * 1000.0);
}

} // namespace

std::optional<QLNScheduledEvent> QLNScheduledEvent::fromDictionary(const QVariantMap& event, QString* error)
{
    QString reason;
    QLNScheduledEvent e;
    const auto fail = [&](const QString& why) -> std::optional<QLNScheduledEvent> {
        if (error)
            *error = why;
        return std::nullopt;
    };

    const QVariant id = event.value(ScheduledEventUniqueID);
    if (id.typeId() != QMetaType::QString || id.toString().isEmpty())
        return fail(QStringLiteral("%1 is missing").arg(ScheduledEventUniqueID));
    e.m_uniqueID = id.toString();

    const QVariant name = event.value(scheduledEventRecordingName);
    if (name.typeId() != QMetaType::QString || name.toString().isEmpty())
        return fail(QStringLiteral("%1 is missing").arg(scheduledEventRecordingName));
    e.m_recordingName = name.toString();

    const QVariant start = event.value(scheduledEventStartTime);
    // The range is tested for being true and then negated, so NaN, for which both comparisons are
    // false, is refused as well.
    if (!isNumber(start) || !(start.toDouble() >= 0 && start.toDouble() < 86400))
        return fail(QStringLiteral("%1 is not a time of day in seconds").arg(scheduledEventStartTime));
    e.m_startTime = start.toDouble();

    const QVariant duration = event.value(scheduledEventDuration);
    if (!isNumber(duration) || !(duration.toDouble() > 0 && duration.toDouble() <= kLongestDuration))
        return fail(QStringLiteral("%1 is not a positive number of seconds").arg(scheduledEventDuration));
    e.m_duration = duration.toDouble();

    if (!readBool(event, ScheduledEventWeeklyRepeated, &e.m_weekly, &reason) ||
        !readBool(event, ScheduledEventStoppedByUser, &e.m_stoppedByUser, &reason))
        return fail(reason);

    const QVariant days = event.value(ScheduledEventShouldRecordOnDayKey);
    if (days.isValid()) {
        if (days.typeId() != QMetaType::QVariantList)
            return fail(QStringLiteral("%1 is not a list").arg(ScheduledEventShouldRecordOnDayKey));
        for (const QVariant& d : days.toList()) {
            // Compared as a double: a huge number wraps to a weekday once made an int.
            const double weekday = isNumber(d) ? d.toDouble() : -1;
            // The -1 given to a non-number fails the range; 2.5 passes it and is refused by the
            // floor test.
            if (!(weekday >= 0 && weekday <= 6) || weekday != std::floor(weekday))
                return fail(QStringLiteral("%1 holds a day other than 0 to 6")
                                .arg(ScheduledEventShouldRecordOnDayKey));
            e.m_days.append(d.toInt());
        }
    }

    const QVariant day = event.value(ScheduledEventDateKey);
    if (day.isValid()) {
        if (day.typeId() != QMetaType::QDateTime || !day.toDateTime().isValid())
            return fail(QStringLiteral("%1 is not a date").arg(ScheduledEventDateKey));
        e.m_day = day.toDateTime();
    }

    const QVariant destinations = event.value(ScheduledEventDestinationUniqueIDs);
    if (destinations.typeId() != QMetaType::QVariantList && destinations.typeId() != QMetaType::QStringList)
        return fail(QStringLiteral("%1 is not a list").arg(ScheduledEventDestinationUniqueIDs));
    for (const QVariant& d : destinations.toList()) {
        if (d.typeId() != QMetaType::QString)
            return fail(
                QStringLiteral("%1 holds something other than text").arg(ScheduledEventDestinationUniqueIDs));
        e.m_destinations.append(d.toString());
    }
    return e;
}

std::optional<QDateTime> QLNScheduledEvent::instantForWallClock(const QDate& day, qint64 msecsOfDay,
                                                                const QTimeZone& zone,
                                                                QDateTime* gapTransition)
{
    // A time past midnight is carried into later days: 23:00 plus two hours is 90000000 ms, so one
    // day is added and 3600000 ms, 01:00, remain.
    const QDate date = day.addDays(msecsOfDay / kMsecsPerDay);
    // The wall-clock reading is written as if it were UTC, which lets offsets be subtracted from
    // it as plain numbers.
    const qint64 wall = QDateTime(date, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch() + msecsOfDay % kMsecsPerDay;
    // The offsets a day either side: those before and after any change near this time.
    const int before = zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(wall - kMsecsPerDay, Qt::UTC));
    const int after = zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(wall + kMsecsPerDay, Qt::UTC));
    std::optional<qint64> best;
    // An offset is right only if the zone uses it at the instant it yields. Take a change from +1
    // h to +2 h at 01:00 UTC: for 02:30, +1 h gives 01:30 UTC, where +2 h applies, and +2 h gives
    // 00:30, where +1 h applies, so neither fits and the time is skipped. Going back from +2 h to
    // +1 h at 01:00 UTC, 02:30 fits at both 00:30 and 01:30, and the smaller is kept. Away from a
    // change both offsets are equal and the second pass changes nothing.
    for (const int offset : {before, after}) {
        const qint64 utc = wall - qint64(offset) * 1000;
        if (zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(utc, Qt::UTC)) == offset &&
            (!best || utc < *best))
            best = utc;
    }
    if (best)
        return QDateTime::fromMSecsSinceEpoch(*best, Qt::UTC);
    // The larger offset gives the earlier instant, 00:30 UTC in the first example, and the next
    // transition after it is the change at 01:00.
    if (gapTransition) {
        // Skipped: the change lies between the instants the two offsets give.
        const qint64 earliest = wall - qint64(std::max(before, after)) * 1000;
        *gapTransition = zone.nextTransition(QDateTime::fromMSecsSinceEpoch(earliest - 1, Qt::UTC)).atUtc;
    }
    return std::nullopt;
}

std::optional<QLNScheduledEvent::Occurrence>
QLNScheduledEvent::occurrenceOnDay(const QDate& day, const QTimeZone& zone, QDateTime* lostAt) const
{
    const qint64 startMs = toMsecs(m_startTime);
    const qint64 durationMs = toMsecs(m_duration);
    Occurrence o;
    QDateTime startGap;
    QDateTime endGap;
    const std::optional<QDateTime> start = instantForWallClock(day, startMs, zone, &startGap);
    // The end is converted from its own wall-clock time, not from the start plus elapsed time, so
    // 01:30 to 03:30 across a skipped hour lasts one hour.
    const std::optional<QDateTime> end = instantForWallClock(day, startMs + durationMs, zone, &endGap);
    o.start = start ? *start : startGap;
    // An end the clock skips is the change itself.
    o.end = end ? *end : endGap;
    if (!start) {
        o.startMoved = true;
        // Equality counts as lost too. With 02:00 to 03:00 skipped, 02:30 for 30 minutes ends at
        // 03:00, the change itself, and nothing is left; for an hour it still runs from 03:00 to
        // 03:30.
        if (o.end <= o.start) {
            if (lostAt)
                *lostAt = startGap;
            return std::nullopt;
        }
        return o;
    }
    // Only reached with an unmoved start; a moved one has returned above with this flag unset.
    o.durationChanged = o.start.msecsTo(o.end) != durationMs;
    return o;
}

std::optional<QLNScheduledEvent::Occurrence> QLNScheduledEvent::nextOccurrence(const QDateTime& now,
                                                                               const QTimeZone& zone,
                                                                               bool ongoing,
                                                                               const Log& log) const
{
    const auto report = [&](const Occurrence& o) {
        if (!log)
            return;
        if (o.startMoved)
            log(QStringLiteral("Modifying schedule event %1 start time because it happens during DST start")
                    .arg(m_uniqueID));
        else if (o.durationChanged)
            log(QStringLiteral("Modifying schedule event %1 duration because of DST").arg(m_uniqueID));
    };
    const auto reportLost = [&](const QDateTime& lostAt) {
        // A lost day already past is passed over silently; otherwise yesterday's would be logged
        // again on every call.
        if (log && lostAt > now)
            log(QStringLiteral("Ignoring schedule event %1 because it happens during DST start")
                    .arg(m_uniqueID));
    };

    if (!m_weekly) {
        if (!m_day.isValid())
            return std::nullopt;
        QDateTime lostAt;
        const std::optional<Occurrence> o = occurrenceOnDay(m_day.toTimeZone(zone).date(), zone, &lostAt);
        if (!o) {
            if (log)
                log(QStringLiteral("Ignoring schedule event %1 because it happens during DST start")
                        .arg(m_uniqueID));
            return std::nullopt;
        }
        report(*o);
        return o;
    }

    if (m_days.isEmpty())
        return std::nullopt;
    const QDate today = now.toTimeZone(zone).date();
    // Days in calendar order from yesterday (an occurrence crossing midnight may be under way).
    for (int offset = -1; offset <= 7 * kWeeksSearched; ++offset) {
        const QDate day = today.addDays(offset);
        // Qt counts Monday 1 to Sunday 7; modulo 7 turns Sunday into 0 and leaves the others,
        // matching the stored days.
        if (!m_days.contains(day.dayOfWeek() % 7))
            continue;
        QDateTime lostAt;
        const std::optional<Occurrence> o = occurrenceOnDay(day, zone, &lostAt);
        if (!o) {
            reportLost(lostAt);
            continue;
        }
        // An occurrence starting exactly at now no longer counts as next; with ongoing it is still
        // found through its end.
        if (o->start > now || (ongoing && o->end > now)) {
            report(*o);
            return o;
        }
    }
    return std::nullopt;
}
