/*
 * Looks up a key in an item dictionary and returns an optional that is empty when the key is
 * missing or its value has the wrong kind. Numeric reads share numberParts, which sorts the
 * variant into a real, unsigned or signed slot; doubleValue, boolValue and the integerValue
 * template then convert from the slot its flags select. The other readers check the type id
 * themselves, since Qt's own conversions would quietly accept some mismatched values. Nothing is
 * kept between calls, so they can come in any order.
 */
#include "playout/queue/QLNPlayoutItemDictionary.h"

#include <QRect>
#include <QStringList>
#include <cmath>

#include "platform/foundation/VariantNumbers.h"
#include "playout/queue/QLNPlayoutItemKeys.h"

namespace QLNPlayoutItemDictionary
{

namespace detail
{
std::optional<NumberParts> numberParts(const QVariantMap& dictionary, const QString& key)
{
    const auto it = dictionary.constFind(key);
    if (it == dictionary.constEnd() ||
        !isNumberVariant(*it, VariantBooleans::AreNumbers, VariantCharacters::AreNumbers))
        return std::nullopt;
    NumberParts n;
    switch (it->typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        n.isReal = true;
        n.real = it->toDouble();
        break;
    // Unsigned kinds need their own slot: 2^63 held as ULongLong would turn negative through
    // toLongLong.
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        n.isUnsigned = true;
        n.unsignedInteger = it->toULongLong();
        break;
    // Signed integers and the other accepted kinds end here with both flags false; a boolean true
    // becomes 1.
    default:
        n.integer = it->toLongLong();
        break;
    }
    return n;
}
} // namespace detail

std::optional<double> doubleValue(const QVariantMap& dictionary, const QString& key)
{
    const std::optional<detail::NumberParts> n = detail::numberParts(dictionary, key);
    if (!n)
        return std::nullopt;
    if (n->isReal)
        return n->real;
    // Integers beyond 2^53 may round: 9007199254740993 reads as 9007199254740992.
    return n->isUnsigned ? static_cast<double>(n->unsignedInteger) : static_cast<double>(n->integer);
}

std::optional<bool> boolValue(const QVariantMap& dictionary, const QString& key)
{
    const std::optional<detail::NumberParts> n = detail::numberParts(dictionary, key);
    if (!n)
        return std::nullopt;
    // Compared without cutting to an integer first, so 0.5 is true here while integerValue gives
    // 0.
    if (n->isReal)
        return n->real != 0; // NaN is not zero
    return n->isUnsigned ? n->unsignedInteger != 0 : n->integer != 0;
}

std::optional<QString> stringValue(const QVariantMap& dictionary, const QString& key)
{
    const auto it = dictionary.constFind(key);
    if (it == dictionary.constEnd() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

std::optional<QUrl> urlValue(const QVariantMap& dictionary, const QString& key)
{
    const auto it = dictionary.constFind(key);
    if (it == dictionary.constEnd())
        return std::nullopt;
    if (it->typeId() == QMetaType::QUrl) {
        QUrl url = it->toUrl();
        return url.isEmpty() ? std::nullopt : std::optional<QUrl>(std::move(url));
    }
    if (it->typeId() == QMetaType::QString) {
        // The text is taken as a path, not parsed as a URL, so a # or % stays part of the file
        // name.
        const QString path = it->toString();
        return path.isEmpty() ? std::nullopt : std::optional<QUrl>(QUrl::fromLocalFile(path));
    }
    return std::nullopt;
}

std::optional<QRectF> rectValue(const QVariantMap& dictionary, const QString& key)
{
    const auto it = dictionary.constFind(key);
    if (it == dictionary.constEnd())
        return std::nullopt;
    QRectF r;
    if (it->typeId() == QMetaType::QRectF)
        r = it->toRectF();
    else if (it->typeId() == QMetaType::QRect)
        r = QRectF(it->toRect());
    else
        return std::nullopt;
    // Only finiteness is tested; zero or negative widths and heights pass through to the caller.
    if (!std::isfinite(r.x()) || !std::isfinite(r.y()) || !std::isfinite(r.width()) ||
        !std::isfinite(r.height()))
        return std::nullopt;
    return r;
}

std::optional<QVariantMap> dictionaryValue(const QVariantMap& dictionary, const QString& key)
{
    const auto it = dictionary.constFind(key);
    if (it == dictionary.constEnd() || it->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return it->toMap();
}

std::optional<QVariantList> arrayValue(const QVariantMap& dictionary, const QString& key)
{
    const auto it = dictionary.constFind(key);
    if (it == dictionary.constEnd())
        return std::nullopt;
    if (it->typeId() == QMetaType::QVariantList)
        return it->toList();
    // toList wraps each string in a variant, so callers handle one list type. An empty list still
    // counts as present.
    if (it->typeId() == QMetaType::QStringList)
        return it->toList();
    return std::nullopt;
}

ReplayClipSettings replayClipSettings(const QVariantMap& dictionary)
{
    namespace key = QLNPlayoutItemKey;
    ReplayClipSettings s;
    s.isReplayClip = boolValue(dictionary, key::itemIsReplayClip).value_or(false);
    // The unsigned fields clamp at zero, so -5 gives 0, just like an absent key; maxFrameSize is
    // signed and keeps a negative value.
    s.bytesPerSecond = integerValue<uint64_t>(dictionary, key::itemReplayClipBytesPerSecond).value_or(0);
    s.headerSize = integerValue<uint64_t>(dictionary, key::itemReplayClipHeaderSize).value_or(0);
    s.maxFrameSize = integerValue<int64_t>(dictionary, key::itemReplayClipMaxFrameSize).value_or(0);
    s.playbackRate = doubleValue(dictionary, key::itemPlaybackRate).value_or(0.0);
    return s;
}

} // namespace QLNPlayoutItemDictionary
