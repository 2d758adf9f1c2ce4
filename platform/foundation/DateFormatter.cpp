/*
 * Converts between QDateTime and text with an ICU SimpleDateFormat built from a pattern, a locale
 * and a time zone. The setters change one of these and rebuild the whole formatter, under the same
 * per-object mutex that formatting and parsing take. The static functions need no formatter and
 * report ICU's defaults and style patterns.
 */
#include "platform/foundation/DateFormatter.h"

#include <mutex>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace
{
// Both sides hold UTF-16, so the units are copied without conversion; passing the length keeps
// embedded nulls.
icu::UnicodeString toICU(const QString& s)
{
    return icu::UnicodeString(reinterpret_cast<const char16_t*>(s.utf16()), int32_t(s.size()));
}
QString fromICU(const icu::UnicodeString& s)
{
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}
// ICU reads the host's zone into static buffers of its own (uprv_tzname) without a lock: two
// formatters made at once on two threads raced there.
icu::TimeZone* hostTimeZone()
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    return icu::TimeZone::detectHostTimeZone();
}
} // namespace

struct DateFormatter::Impl {
    mutable std::mutex mutex; // ICU formatters are not safe for concurrent use
    QString pattern;
    QString localeName;
    QString zoneId;
    std::unique_ptr<icu::SimpleDateFormat> fmt;

    // The caller must hold the mutex, except in the constructor, where no other thread can see the
    // object yet.
    void rebuild()
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale loc = localeName.isEmpty() ? icu::Locale::getDefault()
                                               : icu::Locale::createFromName(localeName.toUtf8().constData());
        fmt = std::make_unique<icu::SimpleDateFormat>(toICU(pattern), loc, status);
        if (U_FAILURE(status)) {
            // ICU functions do nothing when handed a failed status, so it is cleared before the
            // second try. The pattern member keeps the refused text, which dateFormat() still
            // returns.
            status = U_ZERO_ERROR;
            fmt = std::make_unique<icu::SimpleDateFormat>(toICU(QString()), loc, status);
        }
        // adoptTimeZone() takes ownership of the zone. For an unknown ID, ICU supplies a zone that
        // behaves like GMT rather than null.
        if (!zoneId.isEmpty())
            fmt->adoptTimeZone(icu::TimeZone::createTimeZone(toICU(zoneId)));
        else
            fmt->adoptTimeZone(hostTimeZone());
        // Makes parsing refuse 31 February instead of rolling it into March; a new formatter
        // starts out lenient, so each rebuild sets it again.
        fmt->setLenient(false);
    }
};

DateFormatter::DateFormatter(const QString& pattern, const QString& localeName, const QString& timeZoneId)
    : d(std::make_unique<Impl>())
{
    d->pattern = pattern;
    d->localeName = localeName;
    d->zoneId = timeZoneId;
    d->rebuild();
}

DateFormatter::~DateFormatter() = default;

void DateFormatter::setDateFormat(const QString& pattern)
{
    std::lock_guard lk(d->mutex);
    d->pattern = pattern;
    d->rebuild();
}

QString DateFormatter::dateFormat() const
{
    std::lock_guard lk(d->mutex);
    return d->pattern;
}

void DateFormatter::setLocale(const QString& localeName)
{
    std::lock_guard lk(d->mutex);
    d->localeName = localeName;
    d->rebuild();
}

void DateFormatter::setTimeZone(const QString& timeZoneId)
{
    std::lock_guard lk(d->mutex);
    d->zoneId = timeZoneId;
    d->rebuild();
}

QString DateFormatter::timeZone() const
{
    std::lock_guard lk(d->mutex);
    icu::UnicodeString id;
    // Asked of the formatter rather than zoneId, so an empty zoneId yields the host zone actually
    // in use.
    d->fmt->getTimeZone().getID(id);
    return fromICU(id);
}

QString DateFormatter::stringFromDate(const QDateTime& date) const
{
    if (!date.isValid())
        return QString();
    std::lock_guard lk(d->mutex);
    icu::UnicodeString out;
    // UDate counts milliseconds since the epoch, so the formatter's zone decides the text, not the
    // zone of date.
    d->fmt->format(UDate(date.toMSecsSinceEpoch()), out);
    return fromICU(out);
}

QDateTime DateFormatter::dateFromString(const QString& text) const
{
    std::lock_guard lk(d->mutex);
    icu::UnicodeString in = toICU(text);
    icu::ParsePosition pos(0);
    UDate t = d->fmt->parse(in, pos);
    // The whole text must match: with "yyyy-MM-dd", "2024-05-01x" stops at index 10 of 11 and is
    // refused. The test for 0 catches empty input.
    if (pos.getErrorIndex() >= 0 || pos.getIndex() != in.length() || pos.getIndex() == 0)
        return QDateTime();
    // The result is the parsed instant expressed in local time, whatever the formatter's zone.
    return QDateTime::fromMSecsSinceEpoch(qint64(t));
}

QString DateFormatter::patternForStyles(Style dateStyle, Style timeStyle, const QString& localeName)
{
    const auto icuStyle = [](Style s) {
        switch (s) {
        case Style::Short:
            return icu::DateFormat::kShort;
        case Style::Medium:
            return icu::DateFormat::kMedium;
        case Style::Long:
            return icu::DateFormat::kLong;
        case Style::Full:
            return icu::DateFormat::kFull;
        case Style::None:
            break;
        }
        return icu::DateFormat::kNone;
    };
    const icu::Locale loc = localeName.isEmpty()
                                ? icu::Locale::getDefault()
                                : icu::Locale::createFromName(localeName.toUtf8().constData());
    std::unique_ptr<icu::DateFormat> f(
        icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle), icuStyle(timeStyle), loc));
    // The cast also gives null when ICU created no format at all, so one test covers both cases.
    auto* simple = dynamic_cast<icu::SimpleDateFormat*>(f.get());
    if (!simple)
        return QString();
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    return fromICU(pattern);
}

QString DateFormatter::currentLocaleName()
{
    return QString::fromUtf8(icu::Locale::getDefault().getName());
}

QString DateFormatter::currentTimeZoneId()
{
    // Takes ownership of the zone, which is detected afresh on each call.
    std::unique_ptr<icu::TimeZone> tz(hostTimeZone());
    icu::UnicodeString id;
    tz->getID(id);
    return fromICU(id);
}
