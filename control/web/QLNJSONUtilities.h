#pragma once
// The JSON conventions of the REST API: values made safe for JSON and written pretty-printed
// (UTF-8), the result envelopes, request bodies read as dictionaries or arrays with errors a
// client can read, and dates in a small set of accepted formats with a shared cache of date
// formatters. Class functions only, callable from any thread at once.
//
// Values are property-list variants: QVariantMap, QVariantList (QStringList), QString, bool,
// numbers, QDateTime, and an invalid QVariant or std::nullptr_t for null. A null QByteArray is
// "no bytes".
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <memory>

class QLNJSONUtilities
{
public:
    static inline const QString ErrorDomain = QStringLiteral("com.quillonmedia.WebConnection");
    // The serialiser's own errors (a value JSON cannot carry, bytes that are no JSON).
    static inline const QString CocoaErrorDomain = QStringLiteral("NSCocoaErrorDomain");
    static constexpr qint64 kWriteInvalidValueCode = 987;
    static constexpr qint64 kReadCorruptCode = 3840;
    static inline const QString NSLocalizedRecoverySuggestionErrorKey =
        QStringLiteral("NSLocalizedRecoverySuggestion");
    static inline const QString NSDebugDescriptionErrorKey = QStringLiteral("NSDebugDescription");

    // The accepted date formats, in the order they are tried.
    static QStringList JSONPossibleDateFormats();
    static bool formatContainsTimeZone(const QString& format);
    // A formatter for the format ("en_US_POSIX"; GMT when the format holds "Z", else the system
    // zone), from a cache of 64 formats at most; none for an empty format.
    static std::shared_ptr<DateFormatter> dateFormatterForFormat(const QString& format);
    static int dateFormatterCacheCount();
    // "yyyy-MM-dd'T'HH:mm:ss.SSSZZZZZ" in GMT, and "yyyy-MM-dd HH:mm:ss" in the system zone as it
    // was when first asked for.
    static DateFormatter& JSONDateFormatter();
    static DateFormatter& JSONDateFormatterWithoutTimezone();

    // Invalid dates for texts that no format (or the given one) reads whole.
    static QDateTime dateWithString(const QString& text);
    static QDateTime dateWithString(const QString& text, const QString& format);
    static QDateTime dateWithJSONString(const QString& text);
    static QDateTime dateWithJSONStringWithoutTimezone(const QString& text);
    static QString safeJSONStringWithDate(const QDateTime& date); // "" for an invalid date
    static QString safeJSONStringWithoutTimezoneWithDate(const QDateTime& date);
    static QString JSONStringWithDate(const QDateTime& date); // null for an invalid date
    static QString JSONStringWithoutTimezoneWithDate(const QDateTime& date);

    // Written as they are (not sanitised); null bytes when a value cannot be written.
    static QByteArray JSONDataWithArray(const QVariantList& array);
    static QByteArray JSONDataWithDictionary(const QVariantMap& dictionary);
    // {"value": value}; null bytes for an invalid value or one that cannot be written.
    static QByteArray JSONDataWithObject(const QVariant& value);

    // A flat dictionary appended as compact JSON, byte for byte what QJsonDocument writes for it,
    // without building a document: the clips list writes thousands of them at each request.
    // A dictionary holding anything but texts, booleans and finite numbers goes through
    // QJsonDocument.
    static void appendCompactJSONDictionary(QByteArray& out, const QVariantMap& dictionary);

    // NaN numbers become 0, dates their JSONStringWithDate text, in every array and dictionary.
    static QVariant JSONSanitizedContainer(const QVariant& value);
    // Sanitised and written; null bytes and the error for a value JSON cannot carry (bytes, an
    // infinite number, a top level that is no array or dictionary).
    static QByteArray JSONDataWithContainer(const QVariant& container, Error* error = nullptr);
    static QByteArray JSONDataWithResult(bool success);
    // With a null text the plain result; any other text (the empty one too) adds "error".
    static QByteArray JSONDataWithResult(bool success, const QString& errorDescription);

    // None and no error for no bytes; none and the parser's error for bytes that are no JSON;
    // none and the "JSON dictionary expected." error for another JSON value. The error is
    // always written when asked for (null on success).
    static std::optional<QVariantMap> dictionaryWithJSONData(const QByteArray& data, Error* error = nullptr);
    static std::optional<QVariantList> arrayWithJSONData(const QByteArray& data, Error* error = nullptr);
    static std::optional<QVariant> containerWithJSONData(const QByteArray& data, Error* error = nullptr);
};
