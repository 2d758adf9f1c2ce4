#pragma once
// Keys of the scheduled-event and capture-item dictionaries. Each value is the key's own name.
#include <QString>

// Scheduled event.
inline const QString ScheduledEventUniqueID = QStringLiteral("ScheduledEventUniqueID");
inline const QString scheduledEventRecordingName = QStringLiteral("scheduledEventRecordingName");
// Seconds after midnight, wall-clock time.
inline const QString scheduledEventStartTime = QStringLiteral("scheduledEventStartTime");
// Seconds.
inline const QString scheduledEventDuration = QStringLiteral("scheduledEventDuration");
inline const QString ScheduledEventWeeklyRepeated = QStringLiteral("ScheduledEventWeeklyRepeated");
// Numbers, 0 Sunday to 6 Saturday.
inline const QString ScheduledEventShouldRecordOnDayKey =
    QStringLiteral("ScheduledEventShouldRecordOnDayKey");
// The start of the day of a one-time event.
inline const QString ScheduledEventDateKey = QStringLiteral("ScheduledEventDateKey");
inline const QString ScheduledEventDestinationUniqueIDs =
    QStringLiteral("ScheduledEventDestinationUniqueIDs");
inline const QString ScheduledEventStoppedByUser = QStringLiteral("ScheduledEventStoppedByUser");
// Computed by the schedule.
inline const QString ScheduledEventNextOccurrence = QStringLiteral("ScheduledEventNextOccurrence");
inline const QString ScheduledEventEndDate = QStringLiteral("ScheduledEventEndDate");

// Capture item.
inline const QString CaptureUniqueID = QStringLiteral("CaptureUniqueID");
// QLNTimeValue (or its dictionary representation), compared by frame number.
inline const QString CaptureStartTimecode = QStringLiteral("CaptureStartTimecode");
inline const QString CaptureEndTimecode = QStringLiteral("CaptureEndTimecode");
inline const QString CaptureRecordingName = QStringLiteral("CaptureRecordingName");
