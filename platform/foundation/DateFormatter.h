#pragma once
// Unicode date-format patterns ("y-MM-dd\tHH:mm:ss\tEEEE") through ICU, in the current locale and
// time zone unless others are given. One formatter may be used from several threads.
#include <QDateTime>
#include <QString>
#include <memory>

class DateFormatter
{
public:
    // localeName: an ICU locale id ("en_US", "de_CH"); empty for the current locale.
    // timeZoneId: an IANA zone ("Europe/Zurich", "UTC"); empty for the current zone.
    explicit DateFormatter(const QString& pattern = QString(), const QString& localeName = QString(),
                           const QString& timeZoneId = QString());
    ~DateFormatter();
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;

    void setDateFormat(const QString& pattern);
    QString dateFormat() const;
    void setLocale(const QString& localeName);
    void setTimeZone(const QString& timeZoneId);
    QString timeZone() const;

    QString stringFromDate(const QDateTime& date) const;
    // An invalid QDateTime when the text does not match the pattern whole.
    QDateTime dateFromString(const QString& text) const;

    enum class Style { None, Short, Medium, Long, Full };
    // The locale's pattern for a date style and a time style (the platform's date and time
    // styles); empty localeName: the current locale.
    static QString patternForStyles(Style dateStyle, Style timeStyle, const QString& localeName = QString());

    // The current process-wide default locale and zone ids, as ICU sees them.
    static QString currentLocaleName();
    static QString currentTimeZoneId();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
