#pragma once
// One key-value pair of recording metadata with a typed value: text, a number, a date, or a
// list of naming tokens (QLNToken objects or plain strings) whose text the file writer fills in
// when it names a file. Items are shared between the recorder's threads and the sidecar's write
// queue, so every property is read and written under the item's lock.
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <memory>
#include <mutex>

class QLNMetadataItem
{
public:
    enum ValueType : uint64_t { String = 0, Number = 1, Date = 2, TokenList = 3 };

    // A string gives a string item, a number (integer, floating or boolean) a number item, a
    // date a date item, a list a token item; any other value (a dictionary, nothing) no item.
    static std::shared_ptr<QLNMetadataItem> initWithKey(const QString& key, const QVariant& value);

    // The value of the item's type; none for an unknown type.
    QVariant value() const;
    // The text: a string item's string, a token item's filled-in text (none until the writer
    // sets it), a date item's date in long date and medium time style of the current locale
    // and time zone; none for a number item (writers that need one take the number's text).
    QString stringValue() const;

    QString key() const;
    void setKey(const QString& key);
    void setStringValue(const QString& text);
    QVariant numberValue() const;
    void setNumberValue(const QVariant& number);
    QDateTime dateValue() const;
    void setDateValue(const QDateTime& date);
    QVariantList tokenValues() const;
    void setTokenValues(const QVariantList& tokens);
    uint64_t valueType() const;
    void setValueType(uint64_t type);

    // A new item from the key and value(): a token item's copy has the tokens and no text.
    std::shared_ptr<QLNMetadataItem> copy() const;

    // The coded form: "key", "valueType", then by type "stringValue"; "numberValue";
    // "dateValue"; "tokenValues" and "stringValue".
    QVariantMap encodeWithCoder() const;
    // Key and type first, then only the value keys of that type, each only when it holds the
    // allowed kind of value (token lists: only tokens and strings). Null without a valueType.
    static std::shared_ptr<QLNMetadataItem> initWithCoder(const QVariantMap& coded);

    static bool isNumber(const QVariant& v);
    // A token list element: a QString or a QLNToken.
    static bool isTokenListElement(const QVariant& v);

private:
    QLNMetadataItem() = default;

    mutable std::mutex m_mutex;
    QString m_key;
    QString m_stringValue;
    QVariant m_numberValue;
    QDateTime m_dateValue;
    QVariantList m_tokenValues;
    uint64_t m_valueType = String;
};
