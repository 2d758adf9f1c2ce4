#pragma once
// One scheduled event read from its dictionary (keys in QLNScheduleKeys.h), and where its next
// occurrence falls in a time zone.
//
// Start and end are wall-clock times: an occurrence starts at the start time on its day and ends
// at start time + duration on the same wall clock, so a change of the clock during the event
// lengthens or shortens it. A start inside the hour the clock skips moves to the change itself;
// an occurrence lying wholly inside that hour does not happen. A wall-clock time that occurs twice
// (the clock going back) means its first occurrence.
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QVariantMap>
#include <functional>
#include <optional>

class QLNScheduledEvent
{
public:
    struct Occurrence {
        QDateTime start;
        QDateTime end;
        bool startMoved = false;      // started at the clock change, the start time being skipped
        bool durationChanged = false; // a clock change during the occurrence
    };
    // A DST note for the event's log (origin 4, level 2, not shown).
    using Log = std::function<void(const QString& text)>;

    // None, with the reason in error, for a dictionary whose keys are missing or of the wrong
    // type or range. A weekly event without days and a one-time event without a day are well
    // formed; they have no occurrence.
    static std::optional<QLNScheduledEvent> fromDictionary(const QVariantMap& event, QString* error);

    const QString& uniqueID() const { return m_uniqueID; }
    const QString& recordingName() const { return m_recordingName; }
    double startTime() const { return m_startTime; }
    double duration() const { return m_duration; }
    bool isWeekly() const { return m_weekly; }
    const QList<int>& days() const { return m_days; }
    const QDateTime& day() const { return m_day; }
    const QStringList& destinationUniqueIDs() const { return m_destinations; }
    bool isStoppedByUser() const { return m_stoppedByUser; }

    // The next occurrence after now; with ongoing, one under way at now counts too. A one-time
    // event answers its occurrence wherever now is.
    std::optional<Occurrence> nextOccurrence(const QDateTime& now, const QTimeZone& zone, bool ongoing,
                                             const Log& log) const;
    // The occurrence on a given day (wall clock of zone); none when it falls wholly in the
    // skipped hour, lostAt then holding the clock change.
    std::optional<Occurrence> occurrenceOnDay(const QDate& day, const QTimeZone& zone,
                                              QDateTime* lostAt) const;

    // The instant showing a wall-clock time: the first of two, or, for one the clock skips, none
    // with the change itself in gapTransition.
    static std::optional<QDateTime> instantForWallClock(const QDate& day, qint64 msecsOfDay,
                                                        const QTimeZone& zone, QDateTime* gapTransition);

private:
    QString m_uniqueID;
    QString m_recordingName;
    double m_startTime = 0;
    double m_duration = 0;
    bool m_weekly = false;
    QList<int> m_days;
    QDateTime m_day;
    QStringList m_destinations;
    bool m_stoppedByUser = false;
};
