/*
 * Gives schedule tests a clock that stands still until a test moves it, builders for weekly and
 * one-time event maps, and a host that records nothing real. A test sets the clock's current time,
 * feeds an event map to the schedule, then reads the starts, stops and logs that FakeEngine
 * collected. FakeEngine keeps its recording flag and destinations in step with those calls, so a
 * schedule that asks back sees the effect of its own requests.
 */
#pragma once
// A clock on Europe/Zurich that tests move by hand, and a fake engine hosting a schedule that
// records what the schedule asked of it.
#include <QTimeZone>
#include <vector>

#include "recorder/engine/QLNRecordingSchedule.h"
#include "recorder/engine/QLNRecordingSettingsKeys.h"
#include "recorder/engine/QLNScheduleKeys.h"

namespace scheduletest
{

class FakeClock : public QLNScheduleClock
{
public:
    QDateTime now() const override { return current; }
    QTimeZone timeZone() const override { return zone; }
    // Invalid until a test assigns it. It is independent of zone: changing zone leaves the instant
    // that now() returns as it was.
    QDateTime current;
    QTimeZone zone{QByteArrayLiteral("Europe/Zurich")};
};

// Takes wall-clock time, so the offset follows the date: 12:00 on 15 January is 11:00 UTC, while
// 12:00 on 15 July is 10:00 UTC.
inline QDateTime zurich(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone(QByteArrayLiteral("Europe/Zurich")));
}

inline QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

struct ScheduleLogLine {
    QString text;
    int32_t origin;
    QString identifier;
    int64_t level;
    bool show;
};

// Hands out one destination per asked ID (two fixed ones for timed and capture starts); the
// second destination splits files, so the schedule must leave its segment duration alone.
class FakeDelegate : public QLNRecorderEngineDelegate
{
public:
    void logMessage(const QString&, int32_t, const QString&, int64_t, bool) override {}
    std::optional<QVariantList> recordingSettingsWithMetadata(QLNMetadataItemList*) override
    {
        return settingsFor({QStringLiteral("D1"), QStringLiteral("D2")});
    }
    std::optional<QVariantList> recordingSettingsForDestinationUniqueIDs(const QStringList& ids,
                                                                         const QString&,
                                                                         QLNMetadataItemList*) override
    {
        return settingsFor(ids);
    }
    // The split flag hangs on the ID, not the position: D1 gets false and D2 gets true, even when
    // D2 is asked for alone. An empty ID list gives an empty settings list, not nullopt.
    static QVariantList settingsFor(const QStringList& ids)
    {
        QVariantList list;
        for (const QString& id : ids)
            list.append(QVariantMap{{DestinationUniqueID, id},
                                    {DestinationQTIsSwitchFileEnabled, id == QStringLiteral("D2")},
                                    {DestinationQTEditWhileIngestDuration, 60.0}});
        return list;
    }
};

class FakeEngine : public QLNRecordingScheduleHost
{
public:
    struct Start {
        QVariantList settings;
    };

    bool isRecording() const override { return recording; }
    // A refused start is still added to starts, but leaves recording and destinations as they
    // were. On success the destinations are rebuilt from the settings minus droppedDestinations:
    // settings for D1 and D2 with D2 dropped return true and leave just D1.
    bool startRecording(const QVariantList& settings, const QLNMetadataItemList&) override
    {
        starts.push_back({settings});
        if (startFails)
            return false;
        recording = true;
        destinations.clear();
        for (const QVariant& d : settings)
            if (!droppedDestinations.contains(d.toMap().value(DestinationUniqueID).toString()))
                destinations.append(d.toMap().value(DestinationUniqueID).toString());
        return true;
    }
    // Counts calls, including one made while nothing is recording.
    void internalStopRecording() override
    {
        ++stops;
        recording = false;
        destinations.clear();
    }
    QStringList recordingDestinations() const override { return destinations; }
    QString inputUniqueID() const override { return QStringLiteral("input-1"); }
    void logMessage(const QString& text, int32_t origin, const QString& identifier, int64_t level,
                    bool show) override
    {
        logs.push_back({text, origin, identifier, level, show});
    }
    QLNRecorderEngineDelegate* delegate() const override { return withDelegate ? &fakeDelegate : nullptr; }

    // Returns the first exact match in arrival order, or null. The pointer goes into logs, so a
    // later logMessage can invalidate it.
    const ScheduleLogLine* findLog(const QString& text) const
    {
        for (const ScheduleLogLine& l : logs)
            if (l.text == text)
                return &l;
        return nullptr;
    }

    bool recording = false;
    bool startFails = false;
    bool withDelegate = true;
    QStringList droppedDestinations;
    QStringList destinations;
    std::vector<Start> starts;
    int stops = 0;
    std::vector<ScheduleLogLine> logs;
    // Mutable because the const delegate() hands out a non-const pointer to it.
    mutable FakeDelegate fakeDelegate;
};

inline QVariantMap weeklyEvent(const QString& id, QVariantList days, double start, double duration)
{
    return {{ScheduledEventUniqueID, id},
            {scheduledEventRecordingName, id + QStringLiteral(" recording")},
            {scheduledEventStartTime, start},
            {scheduledEventDuration, duration},
            {ScheduledEventWeeklyRepeated, true},
            {ScheduledEventShouldRecordOnDayKey, days},
            {ScheduledEventDestinationUniqueIDs, QStringList{QStringLiteral("D1"), QStringLiteral("D2")}}};
}

// Starts from a weekly event without days, then drops the day key, clears the repeat flag and adds
// the date, so the name and destinations follow the same scheme for both kinds.
inline QVariantMap oneTimeEvent(const QString& id, const QDateTime& dayStart, double start, double duration)
{
    QVariantMap e = weeklyEvent(id, {}, start, duration);
    e.remove(ScheduledEventShouldRecordOnDayKey);
    e.insert(ScheduledEventWeeklyRepeated, false);
    e.insert(ScheduledEventDateKey, dayStart);
    return e;
}

} // namespace scheduletest
