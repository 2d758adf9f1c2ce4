#include "control/web/QLNJSONUtilities.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>
#include <deque>
#include <mutex>
#include <shared_mutex>

namespace
{

constexpr int kFormatterCacheLimit = 64;
const QString kPOSIXLocale = QStringLiteral("en_US_POSIX");

// The formatters by format; reads share the lock, a store takes it alone. The oldest format goes
// first when the cache is full (a formatter in use elsewhere lives on in its holder).
struct FormatterCache {
    std::shared_mutex mutex;
    QHash<QString, std::shared_ptr<DateFormatter>> formatters;
    std::deque<QString> order;

    static FormatterCache& shared()
    {
        static FormatterCache cache;
        return cache;
    }
};

Error writeError(const QString& description)
{
    return Error::make(QLNJSONUtilities::CocoaErrorDomain, QLNJSONUtilities::kWriteInvalidValueCode,
                       description);
}

// A variant as JSON, or an error for what JSON cannot carry (as the platform's serialiser
// refuses it).
bool toJson(const QVariant& v, QJsonValue& out, Error* error)
{
    const int type = v.typeId();
    switch (type) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        out = QJsonValue(QJsonValue::Null);
        return true;
    case QMetaType::Bool:
        out = v.toBool();
        return true;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        out = QJsonValue(v.toLongLong());
        return true;
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong u = v.toULongLong();
        out = u <= qulonglong(std::numeric_limits<qint64>::max()) ? QJsonValue(qint64(u))
                                                                  : QJsonValue(double(u));
        return true;
    }
    case QMetaType::Float:
    case QMetaType::Double: {
        const double d = v.toDouble();
        if (!std::isfinite(d)) {
            setError(error,
                     writeError(std::isnan(d)
                                    ? QStringLiteral("Invalid number value (NaN) in JSON write")
                                    : QStringLiteral("Invalid number value (infinite) in JSON write")));
            return false;
        }
        out = d;
        return true;
    }
    case QMetaType::QString:
        out = v.toString();
        return true;
    case QMetaType::QStringList: {
        QJsonArray a;
        for (const QString& s : v.toStringList())
            a.append(s);
        out = a;
        return true;
    }
    case QMetaType::QVariantList: {
        QJsonArray a;
        for (const QVariant& e : v.toList()) {
            QJsonValue j;
            if (!toJson(e, j, error))
                return false;
            a.append(j);
        }
        out = a;
        return true;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        QJsonObject o;
        const QVariantMap m = type == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
        if (type == QMetaType::QVariantHash) {
            const QVariantHash h = v.toHash();
            for (auto it = h.cbegin(); it != h.cend(); ++it) {
                QJsonValue j;
                if (!toJson(it.value(), j, error))
                    return false;
                o.insert(it.key(), j);
            }
        }
        for (auto it = m.cbegin(); it != m.cend(); ++it) {
            QJsonValue j;
            if (!toJson(it.value(), j, error))
                return false;
            o.insert(it.key(), j);
        }
        out = o;
        return true;
    }
    case QMetaType::QJsonValue:
        out = v.toJsonValue();
        return true;
    case QMetaType::QJsonObject:
        out = v.toJsonObject();
        return true;
    case QMetaType::QJsonArray:
        out = v.toJsonArray();
        return true;
    default:
        setError(
            error,
            writeError(
                QStringLiteral("Invalid type in JSON write (%1)").arg(QString::fromLatin1(v.typeName()))));
        return false;
    }
}

// Pretty-printed bytes of an array or dictionary; null bytes and the error otherwise.
QByteArray write(const QVariant& container, Error* error)
{
    const int type = container.typeId();
    if (type != QMetaType::QVariantList && type != QMetaType::QStringList && type != QMetaType::QVariantMap &&
        type != QMetaType::QVariantHash) {
        setError(error, writeError(QStringLiteral("Invalid top-level type in JSON write")));
        return {};
    }
    QJsonValue value;
    if (!toJson(container, value, error))
        return {};
    const QJsonDocument doc =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    setError(error, Error());
    return doc.toJson(QJsonDocument::Indented);
}

std::optional<QJsonDocument> parse(const QByteArray& data, Error* error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        Error e =
            Error::make(QLNJSONUtilities::CocoaErrorDomain, QLNJSONUtilities::kReadCorruptCode,
                        QStringLiteral("The data couldn't be read because it isn't in the correct format."));
        e.userInfo().insert(
            QLNJSONUtilities::NSDebugDescriptionErrorKey,
            QStringLiteral("%1 around character %2.").arg(parseError.errorString()).arg(parseError.offset));
        setError(error, e);
        return std::nullopt;
    }
    return doc;
}

Error wrongContainer(const QString& expected)
{
    Error e = Error::make(QLNJSONUtilities::ErrorDomain, 0,
                          QStringLiteral("JSON %1 expected. Other object received.").arg(expected));
    e.userInfo().insert(QLNJSONUtilities::NSLocalizedRecoverySuggestionErrorKey,
                        QStringLiteral("Try sending a JSON %1 instead.").arg(expected));
    return e;
}

} // namespace

QStringList QLNJSONUtilities::JSONPossibleDateFormats()
{
    static const QStringList formats = {
        QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.SSSZZZZZ"),
        QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.SSZZZZZ"),
        QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.SZZZZZ"),
        QStringLiteral("yyyy-MM-dd'T'HH:mm:ssZZZZZ"),
        QStringLiteral("yyyy-MM-dd HH:mm:ss"),
        QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"),
        QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.SS"),
        QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.SSZ"),
        QStringLiteral("yyyy-MM-dd'T'HH:mm:ssZ"),
    };
    return formats;
}

bool QLNJSONUtilities::formatContainsTimeZone(const QString& format)
{
    return format.contains(QLatin1Char('Z'));
}

std::shared_ptr<DateFormatter> QLNJSONUtilities::dateFormatterForFormat(const QString& format)
{
    if (format.isEmpty())
        return nullptr;
    FormatterCache& cache = FormatterCache::shared();
    {
        std::shared_lock lock(cache.mutex);
        if (auto it = cache.formatters.constFind(format); it != cache.formatters.cend())
            return it.value();
    }
    // Made outside the lock: two threads that miss at once each make one, the later store wins.
    auto formatter = std::make_shared<DateFormatter>(
        format, kPOSIXLocale, formatContainsTimeZone(format) ? QStringLiteral("GMT") : QString());
    std::unique_lock lock(cache.mutex);
    if (!cache.formatters.contains(format)) {
        cache.order.push_back(format);
        while (int(cache.order.size()) > kFormatterCacheLimit) {
            cache.formatters.remove(cache.order.front());
            cache.order.pop_front();
        }
    }
    cache.formatters.insert(format, formatter);
    return formatter;
}

int QLNJSONUtilities::dateFormatterCacheCount()
{
    FormatterCache& cache = FormatterCache::shared();
    std::shared_lock lock(cache.mutex);
    return int(cache.formatters.size());
}

DateFormatter& QLNJSONUtilities::JSONDateFormatter()
{
    static DateFormatter formatter(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.SSSZZZZZ"), kPOSIXLocale,
                                   QStringLiteral("GMT"));
    return formatter;
}

DateFormatter& QLNJSONUtilities::JSONDateFormatterWithoutTimezone()
{
    static DateFormatter formatter(QStringLiteral("yyyy-MM-dd HH:mm:ss"), kPOSIXLocale,
                                   DateFormatter::currentTimeZoneId());
    return formatter;
}

QDateTime QLNJSONUtilities::dateWithString(const QString& text)
{
    if (text.isEmpty())
        return {};
    for (const QString& format : JSONPossibleDateFormats()) {
        const QDateTime date = dateWithString(text, format);
        if (date.isValid())
            return date;
    }
    return {};
}

QDateTime QLNJSONUtilities::dateWithString(const QString& text, const QString& format)
{
    if (text.isEmpty() || format.isEmpty())
        return {};
    const auto formatter = dateFormatterForFormat(format);
    return formatter ? formatter->dateFromString(text) : QDateTime();
}

QDateTime QLNJSONUtilities::dateWithJSONString(const QString& text)
{
    return text.isEmpty() ? QDateTime() : JSONDateFormatter().dateFromString(text);
}

QDateTime QLNJSONUtilities::dateWithJSONStringWithoutTimezone(const QString& text)
{
    return text.isEmpty() ? QDateTime() : JSONDateFormatterWithoutTimezone().dateFromString(text);
}

QString QLNJSONUtilities::safeJSONStringWithDate(const QDateTime& date)
{
    const QString s = JSONStringWithDate(date);
    return s.isNull() ? QStringLiteral("") : s;
}

QString QLNJSONUtilities::safeJSONStringWithoutTimezoneWithDate(const QDateTime& date)
{
    const QString s = JSONStringWithoutTimezoneWithDate(date);
    return s.isNull() ? QStringLiteral("") : s;
}

QString QLNJSONUtilities::JSONStringWithDate(const QDateTime& date)
{
    return date.isValid() ? JSONDateFormatter().stringFromDate(date) : QString();
}

QString QLNJSONUtilities::JSONStringWithoutTimezoneWithDate(const QDateTime& date)
{
    return date.isValid() ? JSONDateFormatterWithoutTimezone().stringFromDate(date) : QString();
}

namespace
{
// A text written as it is between quotes: printable ASCII, nothing to escape.
bool isPlainJSONText(const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == u'"' || u == u'\\' || u >= 0x7f)
            return false;
    }
    return true;
}

// A plain text's characters, one byte each, without a Latin-1 copy made first.
void appendPlainText(QByteArray& out, const QString& text)
{
    const qsizetype at = out.size();
    out.resize(at + text.size() + 2);
    char* p = out.data() + at;
    *p++ = '"';
    for (const QChar c : text)
        *p++ = char(c.unicode());
    *p = '"';
}
} // namespace

void QLNJSONUtilities::appendCompactJSONDictionary(QByteArray& out, const QVariantMap& dictionary)
{
    const qsizetype start = out.size();
    const auto writeValue = [&out](const QVariant& value) {
        switch (value.typeId()) {
        case QMetaType::QString: {
            const QString text = value.toString();
            if (!isPlainJSONText(text))
                return false;
            appendPlainText(out, text);
            return true;
        }
        case QMetaType::Bool:
            out += value.toBool() ? "true" : "false";
            return true;
        case QMetaType::Double: {
            const double d = value.toDouble();
            if (!std::isfinite(d))
                return false;
            out += QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
            return true;
        }
        default:
            return false;
        }
    };
    out += '{';
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
        if (it != dictionary.cbegin())
            out += ',';
        if (!isPlainJSONText(it.key())) {
            out.truncate(start);
            break;
        }
        appendPlainText(out, it.key());
        out += ':';
        if (!writeValue(it.value())) {
            out.truncate(start);
            break;
        }
    }
    if (out.size() == start) {
        out += QJsonDocument(QJsonObject::fromVariantMap(dictionary)).toJson(QJsonDocument::Compact);
        return;
    }
    out += '}';
}

QByteArray QLNJSONUtilities::JSONDataWithArray(const QVariantList& array)
{
    return write(array, nullptr);
}

QByteArray QLNJSONUtilities::JSONDataWithDictionary(const QVariantMap& dictionary)
{
    return write(dictionary, nullptr);
}

QByteArray QLNJSONUtilities::JSONDataWithObject(const QVariant& value)
{
    if (!value.isValid())
        return {};
    return write(QVariantMap{{QStringLiteral("value"), value}}, nullptr);
}

QVariant QLNJSONUtilities::JSONSanitizedContainer(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantList: {
        QVariantList out;
        const QVariantList in = value.toList();
        out.reserve(in.size());
        for (const QVariant& e : in)
            out.append(JSONSanitizedContainer(e));
        return out;
    }
    case QMetaType::QVariantMap: {
        QVariantMap out;
        const QVariantMap in = value.toMap();
        for (auto it = in.cbegin(); it != in.cend(); ++it)
            out.insert(it.key(), JSONSanitizedContainer(it.value()));
        return out;
    }
    case QMetaType::QVariantHash: {
        QVariantMap out;
        const QVariantHash in = value.toHash();
        for (auto it = in.cbegin(); it != in.cend(); ++it)
            out.insert(it.key(), JSONSanitizedContainer(it.value()));
        return out;
    }
    case QMetaType::Double:
    case QMetaType::Float:
        if (std::isnan(value.toDouble()))
            return QVariant(0.0f);
        return value;
    case QMetaType::QDateTime:
        return JSONStringWithDate(value.toDateTime());
    default:
        return value;
    }
}

QByteArray QLNJSONUtilities::JSONDataWithContainer(const QVariant& container, Error* error)
{
    return write(JSONSanitizedContainer(container), error);
}

QByteArray QLNJSONUtilities::JSONDataWithResult(bool success)
{
    return write(QVariantMap{{QStringLiteral("success"), success}}, nullptr);
}

QByteArray QLNJSONUtilities::JSONDataWithResult(bool success, const QString& errorDescription)
{
    if (errorDescription.isNull())
        return JSONDataWithResult(success);
    return write(
        QVariantMap{{QStringLiteral("success"), success}, {QStringLiteral("error"), errorDescription}},
        nullptr);
}

std::optional<QVariantMap> QLNJSONUtilities::dictionaryWithJSONData(const QByteArray& data, Error* error)
{
    setError(error, Error());
    if (data.isNull())
        return std::nullopt;
    const auto doc = parse(data, error);
    if (!doc)
        return std::nullopt;
    if (!doc->isObject()) {
        setError(error, wrongContainer(QStringLiteral("dictionary")));
        return std::nullopt;
    }
    return doc->object().toVariantMap();
}

std::optional<QVariantList> QLNJSONUtilities::arrayWithJSONData(const QByteArray& data, Error* error)
{
    setError(error, Error());
    if (data.isNull())
        return std::nullopt;
    const auto doc = parse(data, error);
    if (!doc)
        return std::nullopt;
    if (!doc->isArray()) {
        setError(error, wrongContainer(QStringLiteral("array")));
        return std::nullopt;
    }
    return doc->array().toVariantList();
}

std::optional<QVariant> QLNJSONUtilities::containerWithJSONData(const QByteArray& data, Error* error)
{
    setError(error, Error());
    if (data.isNull())
        return std::nullopt;
    const auto doc = parse(data, error);
    if (!doc)
        return std::nullopt;
    return doc->isArray() ? QVariant(doc->array().toVariantList()) : QVariant(doc->object().toVariantMap());
}
