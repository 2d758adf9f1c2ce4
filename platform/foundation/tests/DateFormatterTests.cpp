/*
 * Checks a formatter in both directions, from date to text and back, against fixed instants given
 * in UTC. Pattern, locale and zone together decide the text, so the cases vary them between
 * formatters and then change them one after another on a single formatter. The last test takes its
 * pattern from a locale's short and medium styles instead of spelling it out.
 */
#include "platform/foundation/DateFormatter.h"
#include "platform/testing/TestStrings.h"

#include <QTimeZone>
#include <gtest/gtest.h>

namespace
{

// Seconds are the finest field, so only dates on a whole second can survive the round trip through
// text.
const QString kLogPattern = QStringLiteral("y-MM-dd\tHH:mm:ss\tEEEE");

TEST(DateFormatter, FormatsThePatternInTheGivenLocaleAndZone)
{
    struct Case {
        const char* locale;
        const char* zone;
        // The instant in UTC; text holds the wall clock in zone. 03:04:05 on 2 January is 22:04:05
        // on the 1st in New York (UTC-5), so the weekday moves back too. Zurich adds one hour in
        // March and two in July.
        QDateTime date;
        QString text;
    } cases[] = {
        {"en_US", "Europe/Zurich", utc(2024, 3, 5, 14, 7, 9),
         QStringLiteral("2024-03-05\t15:07:09\tTuesday")},
        {"en_US", "Europe/Zurich", utc(2024, 7, 1, 12, 0, 0), QStringLiteral("2024-07-01\t14:00:00\tMonday")},
        {"en_US", "UTC", utc(1999, 12, 31, 23, 59, 59), QStringLiteral("1999-12-31\t23:59:59\tFriday")},
        {"de_DE", "America/New_York", utc(2024, 1, 2, 3, 4, 5),
         QStringLiteral("2024-01-01\t22:04:05\tMontag")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        DateFormatter f(kLogPattern, QString::fromLatin1(c.locale), QString::fromLatin1(c.zone));
        EXPECT_EQ(f.stringFromDate(c.date), c.text);
        // QDateTime equality compares instants, so this holds whichever zone the parsed date
        // carries.
        EXPECT_EQ(f.dateFromString(c.text), c.date);
        EXPECT_EQ(f.timeZone(), QString::fromLatin1(c.zone));
    }
}

TEST(DateFormatter, TextThatDoesNotMatchWholeGivesAnInvalidDate)
{
    DateFormatter f(kLogPattern, QStringLiteral("en_US"), QStringLiteral("UTC"));
    // Nothing, no match, only a prefix of the pattern, a full match with text left over, and a day
    // February 2024 lacks.
    for (const QString& text : {QString(), QStringLiteral("not a date"), QStringLiteral("2024-03-05"),
                                QStringLiteral("2024-03-05\t15:07:09\tTuesday and more"),
                                QStringLiteral("2024-02-30\t10:00:00\tFriday")}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(f.dateFromString(text).isValid());
    }
    EXPECT_TRUE(f.stringFromDate(QDateTime()).isEmpty());
}

TEST(DateFormatter, ChangingPatternAndZoneTakesEffect)
{
    DateFormatter f(QStringLiteral("HH:mm"), QStringLiteral("en_US"), QStringLiteral("UTC"));
    const QDateTime noon = utc(2024, 6, 1, 12, 30, 0);
    EXPECT_EQ(f.stringFromDate(noon), QStringLiteral("12:30"));
    f.setTimeZone(QStringLiteral("Asia/Tokyo"));
    EXPECT_EQ(f.stringFromDate(noon), QStringLiteral("21:30"));
    // The zone set above stays in force: 21:30 in Tokyo is still Saturday 1 June.
    f.setDateFormat(QStringLiteral("EEE d MMM"));
    EXPECT_EQ(f.dateFormat(), QStringLiteral("EEE d MMM"));
    EXPECT_EQ(f.stringFromDate(noon), QStringLiteral("Sat 1 Jun"));
    f.setLocale(QStringLiteral("fr_FR"));
    EXPECT_EQ(f.stringFromDate(noon), QStringLiteral("sam. 1 juin"));
}

} // namespace

namespace
{

TEST(DateFormatter, StylesGiveTheLocalesPatterns)
{
    // Day 5 and month 3 differ, so a swapped order shows; hour 14 tells a 12-hour clock from a
    // 24-hour one.
    const QDateTime date = utc(2024, 3, 5, 14, 7, 9);
    struct Case {
        const char* locale;
        QString text;
    } cases[] = {
        {"en_US", QStringLiteral("3/5/24, 2:07:09\u202fPM")},
        {"de_DE", QStringLiteral("05.03.24, 14:07:09")},
    };
    for (const Case& c : cases) {
        const QString pattern = DateFormatter::patternForStyles(
            DateFormatter::Style::Short, DateFormatter::Style::Medium, QString::fromLatin1(c.locale));
        DateFormatter f(pattern, QString::fromLatin1(c.locale), QStringLiteral("UTC"));
        const QString got = f.stringFromDate(date);
        // ICU versions differ in the space before the day period only.
        EXPECT_EQ(QString(got).replace(QChar(0x202f), QLatin1Char(' ')),
                  QString(c.text).replace(QChar(0x202f), QLatin1Char(' ')))
            << c.locale << " " << pattern.toStdString();
    }
}

} // namespace
