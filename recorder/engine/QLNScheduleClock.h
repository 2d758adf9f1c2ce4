#pragma once
// The clock and time zone the schedule reads: the system's by default. Tests subclass it to put
// "now" and the zone where they need them (a daylight-saving change) without waiting.
#include <QDateTime>
#include <QTimeZone>

class QLNScheduleClock
{
public:
    virtual ~QLNScheduleClock() = default;
    virtual QDateTime now() const;
    virtual QTimeZone timeZone() const;
};
