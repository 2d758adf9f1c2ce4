/*
 * Reads the system's clock, in UTC, and the system's own time zone.
 */
#include "recorder/engine/QLNScheduleClock.h"

QDateTime QLNScheduleClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

QTimeZone QLNScheduleClock::timeZone() const
{
    return QTimeZone::systemTimeZone();
}
