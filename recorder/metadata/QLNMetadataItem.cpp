/*
 * Holds a key and a value that is text, a number, a date or a token list, with the type choosing
 * which stored field counts. Items are built from a variant by initWithKey or from a saved map by
 * initWithCoder, and both may return null. Accessors lock the item one call at a time, so reading
 * type and value in two calls is not one consistent snapshot. Dates become text through a shared
 * ICU formatter with a mutex of its own.
 */
#include "recorder/metadata/QLNMetadataItem.h"

#include "core/tokens/QLNToken.h"
#include "platform/foundation/VariantNumbers.h"

#include <QMetaType>
#include <algorithm>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace
{
const QString kKey = QStringLiteral("key");
const QString kValueType = QStringLiteral("valueType");
const QString kStringValue = QStringLiteral("stringValue");
const QString kNumberValue = QStringLiteral("numberValue");
const QString kDateValue = QStringLiteral("dateValue");
const QString kTokenValues = QStringLiteral("tokenValues");

// The process-wide long-date, medium-time formatter. Locale and zone are looked at on every
// use, so the text follows the user's settings at the time it is asked for; the formatter is
// rebuilt only when they changed. ICU formatters are not safe for concurrent use: every use
// holds the mutex.
class DateText
{
public:
    static DateText& shared()
    {
        static DateText* d = new DateText; // used by sidecar writes during exit
        return *d;
    }

    QString format(const QDateTime& date)
    {
        if (!date.isValid())
            return QString();
        std::lock_guard lk(m_mutex);
        const icu::Locale& locale = icu::Locale::getDefault();
        // Reads the system's zone afresh, whereas ICU's default zone stays as first cached.
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
        icu::UnicodeString zoneID;
        zone->getID(zoneID);
        if (!m_formatter || m_localeName != locale.getName() || m_zoneID != zoneID) {
            m_formatter.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kLong,
                                                                      icu::DateFormat::kMedium, locale));
            m_localeName = locale.getName();
            m_zoneID = zoneID;
            // adoptTimeZone takes ownership, hence the release. If ICU made no formatter, the
            // unique_ptr frees the zone, the date falls back to ISO text, and the next call tries
            // again.
            if (m_formatter)
                m_formatter->adoptTimeZone(zone.release());
        }
        if (!m_formatter)
            return date.toString(Qt::ISODate);
        icu::UnicodeString out;
        // UDate counts milliseconds since the epoch, as Qt does here, and both string types hold
        // UTF-16, so the buffer can be copied as it is.
        m_formatter->format(UDate(date.toMSecsSinceEpoch()), out);
        return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
    }

private:
    std::mutex m_mutex;
    std::unique_ptr<icu::DateFormat> m_formatter;
    std::string m_localeName;
    icu::UnicodeString m_zoneID;
};

bool isList(const QVariant& v)
{
    const int id = v.metaType().id();
    return id == QMetaType::QVariantList || id == QMetaType::QStringList;
}
} // namespace

// Booleans and characters count as numbers, so initWithKey stores true as a Number.
bool QLNMetadataItem::isNumber(const QVariant& v)
{
    return isNumberVariant(v, VariantBooleans::AreNumbers, VariantCharacters::AreNumbers);
}

bool QLNMetadataItem::isTokenListElement(const QVariant& v)
{
    if (v.metaType().id() == QMetaType::QString)
        return true;
    return v.metaType() == QMetaType::fromType<QLNToken>();
}

// The variant's own type decides, without conversion: the string 42 becomes a String item, the
// integer 42 a Number. A string list is stored as a variant list, and a value of another kind
// gives null. List elements are not checked here, unlike in initWithCoder.
std::shared_ptr<QLNMetadataItem> QLNMetadataItem::initWithKey(const QString& key, const QVariant& value)
{
    std::shared_ptr<QLNMetadataItem> item(new QLNMetadataItem);
    item->m_key = key;
    if (value.metaType().id() == QMetaType::QString) {
        item->m_valueType = String;
        item->m_stringValue = value.toString();
    } else if (isNumber(value)) {
        item->m_valueType = Number;
        item->m_numberValue = value;
    } else if (value.metaType().id() == QMetaType::QDateTime) {
        item->m_valueType = Date;
        item->m_dateValue = value.toDateTime();
    } else if (isList(value)) {
        item->m_valueType = TokenList;
        item->m_tokenValues = value.toList();
    } else {
        return nullptr;
    }
    return item;
}

QVariant QLNMetadataItem::value() const
{
    std::lock_guard lk(m_mutex);
    switch (m_valueType) {
    case String:
        return QVariant(m_stringValue);
    case Number:
        return m_numberValue;
    case Date:
        return QVariant(m_dateValue);
    case TokenList:
        return QVariant(m_tokenValues);
    default:
        return QVariant();
    }
}

// Gives the formatted date for a Date and an empty string for a Number. A TokenList returns its
// separately stored text, which initWithKey leaves empty.
QString QLNMetadataItem::stringValue() const
{
    QDateTime date;
    {
        std::lock_guard lk(m_mutex);
        if (m_valueType == String || m_valueType == TokenList)
            return m_stringValue;
        if (m_valueType != Date)
            return QString();
        // Copied so that the item's lock is released before the formatter's mutex is taken; the
        // two are not held together.
        date = m_dateValue;
    }
    return DateText::shared().format(date);
}

QString QLNMetadataItem::key() const
{
    std::lock_guard lk(m_mutex);
    return m_key;
}

void QLNMetadataItem::setKey(const QString& key)
{
    std::lock_guard lk(m_mutex);
    m_key = key;
}

// Leaves the type alone, as the other value setters do: on a Date item, stringValue() goes on
// formatting the date until setValueType changes the type.
void QLNMetadataItem::setStringValue(const QString& text)
{
    std::lock_guard lk(m_mutex);
    m_stringValue = text;
}

QVariant QLNMetadataItem::numberValue() const
{
    std::lock_guard lk(m_mutex);
    return m_numberValue;
}

void QLNMetadataItem::setNumberValue(const QVariant& number)
{
    std::lock_guard lk(m_mutex);
    m_numberValue = number;
}

QDateTime QLNMetadataItem::dateValue() const
{
    std::lock_guard lk(m_mutex);
    return m_dateValue;
}

void QLNMetadataItem::setDateValue(const QDateTime& date)
{
    std::lock_guard lk(m_mutex);
    m_dateValue = date;
}

QVariantList QLNMetadataItem::tokenValues() const
{
    std::lock_guard lk(m_mutex);
    return m_tokenValues;
}

void QLNMetadataItem::setTokenValues(const QVariantList& tokens)
{
    std::lock_guard lk(m_mutex);
    m_tokenValues = tokens;
}

uint64_t QLNMetadataItem::valueType() const
{
    std::lock_guard lk(m_mutex);
    return m_valueType;
}

void QLNMetadataItem::setValueType(uint64_t type)
{
    std::lock_guard lk(m_mutex);
    m_valueType = type;
}

// Rebuilt through initWithKey from the key and the active value; what other fields hold is not
// carried over.
std::shared_ptr<QLNMetadataItem> QLNMetadataItem::copy() const
{
    return initWithKey(key(), value());
}

// Writes just the fields the current type uses, under one lock, so the map is a consistent
// snapshot. A TokenList saves its text as well as its tokens.
QVariantMap QLNMetadataItem::encodeWithCoder() const
{
    std::lock_guard lk(m_mutex);
    QVariantMap coded{{kKey, m_key}, {kValueType, qint64(m_valueType)}};
    switch (m_valueType) {
    case String:
        coded.insert(kStringValue, m_stringValue);
        break;
    case Number:
        coded.insert(kNumberValue, m_numberValue);
        break;
    case Date:
        coded.insert(kDateValue, m_dateValue);
        break;
    case TokenList:
        coded.insert(kTokenValues, m_tokenValues);
        coded.insert(kStringValue, m_stringValue);
        break;
    default:
        break;
    }
    return coded;
}

std::shared_ptr<QLNMetadataItem> QLNMetadataItem::initWithCoder(const QVariantMap& coded)
{
    bool ok = false;
    const qint64 type = coded.value(kValueType).toLongLong(&ok);
    // toLongLong also accepts text such as 2, so isNumber is needed to turn away a type stored as
    // a string.
    if (!ok || !isNumber(coded.value(kValueType)))
        return nullptr;
    std::shared_ptr<QLNMetadataItem> item(new QLNMetadataItem);
    const QVariant key = coded.value(kKey);
    if (key.metaType().id() == QMetaType::QString)
        item->m_key = key.toString();
    // An unknown type is kept, not refused: -1 wraps to a huge unsigned number, matches no case
    // and leaves an item whose value() is invalid.
    item->m_valueType = uint64_t(type);

    // A value of another kind is not converted: a number stored here reads as an empty string, and
    // the item is still returned.
    const auto stringOf = [&](const QString& k) {
        const QVariant v = coded.value(k);
        return v.metaType().id() == QMetaType::QString ? v.toString() : QString();
    };
    switch (item->m_valueType) {
    case String:
        item->m_stringValue = stringOf(kStringValue);
        break;
    case Number:
        if (isNumber(coded.value(kNumberValue)))
            item->m_numberValue = coded.value(kNumberValue);
        break;
    case Date:
        if (coded.value(kDateValue).metaType().id() == QMetaType::QDateTime)
            item->m_dateValue = coded.value(kDateValue).toDateTime();
        break;
    case TokenList: {
        // Like a secure decode with allowed classes: one element of another kind rejects the list.
        const QVariant v = coded.value(kTokenValues);
        if (isList(v)) {
            const QVariantList list = v.toList();
            // An empty list passes. With one number among the strings the tokens stay empty, yet
            // the text below is still read.
            if (std::all_of(list.begin(), list.end(), isTokenListElement))
                item->m_tokenValues = list;
        }
        item->m_stringValue = stringOf(kStringValue);
        break;
    }
    default:
        break;
    }
    return item;
}
