/*
 * Turns dates into text and back through formatters kept as function-local statics: each is built
 * on the first call that needs it, and C++ makes that construction safe between threads. Reading
 * and writing the stored form go through the same formatter, so both use one pattern.
 */
#include "core/text/DateUtilities.h"

namespace
{
const QString kStoredPattern = QStringLiteral("EEEE\ty-MM-dd\tHH:mm:ss");
const QString kDescriptionPattern = QStringLiteral("yy-MM-dd HH:mm:ss");

const DateFormatter& localFormatter()
{
    static const DateFormatter f(kStoredPattern);
    return f;
}
} // namespace

const DateFormatter& DateUtilities::formatter()
{
    static const DateFormatter f(kStoredPattern);
    return f;
}

const DateFormatter& DateUtilities::descriptionFormatter()
{
    static const DateFormatter f(kDescriptionPattern);
    return f;
}

QDateTime DateUtilities::dateFromString(const QString& text)
{
    return formatter().dateFromString(text);
}

QString DateUtilities::string(const QDateTime& date)
{
    return formatter().stringFromDate(date);
}

QString DateUtilities::descriptionString(const QDateTime& date)
{
    return descriptionFormatter().stringFromDate(date);
}

QString DateUtilities::localDescription(const QDateTime& date)
{
    return localFormatter().stringFromDate(date);
}

QString DateUtilities::localizedString(const QDateTime& date)
{
    // The locale's pattern is worked out once too, so a later locale change does not alter this
    // text.
    static const DateFormatter f(
        DateFormatter::patternForStyles(DateFormatter::Style::Short, DateFormatter::Style::Medium));
    return f.stringFromDate(date);
}
