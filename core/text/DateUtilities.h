#pragma once
// The fixed date texts the system stores and shows. The shared formatters are made once, in the
// locale and time zone current at first use, and may then be used from any thread.
#include "platform/foundation/DateFormatter.h"
#include <QDateTime>
#include <QString>

class DateUtilities
{
public:
    // "EEEE\ty-MM-dd\tHH:mm:ss": weekday, date, 24-hour time.
    static const DateFormatter& formatter();
    // "yy-MM-dd HH:mm:ss".
    static const DateFormatter& descriptionFormatter();

    // An invalid date when the text is not in the form of formatter().
    static QDateTime dateFromString(const QString& text);
    static QString string(const QDateTime& date);
    static QString descriptionString(const QDateTime& date);
    static QString localDescription(const QDateTime& date);
    // The date in the current locale, short date and medium time ("1/5/24, 10:00:00 AM").
    static QString localizedString(const QDateTime& date);
};
