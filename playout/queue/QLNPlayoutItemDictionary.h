#pragma once
// Typed reads of a playout item dictionary. Playlists and graphics projects come from files, so
// every value is tested for its kind before it is used: a value of another kind reads as absent,
// and the caller keeps its own default. Every reader of the dictionary goes through these, so a
// key means the same thing to each of them.
#include <QRectF>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace QLNPlayoutItemDictionary
{

// Numbers: integers of every width, reals, booleans and characters (a boolean is a number whose
// boolean value is read, and a number read as a boolean is YES when it is not zero).
std::optional<double> doubleValue(const QVariantMap& dictionary, const QString& key);
std::optional<bool> boolValue(const QVariantMap& dictionary, const QString& key);
// A real is cut toward zero; a value outside T's range gives T's nearest bound, and a NaN reads
// as absent, so a damaged file cannot push an out-of-range value into a field.
template <std::integral T> std::optional<T> integerValue(const QVariantMap& dictionary, const QString& key);

// A string, and nothing else (a number is not turned into text).
std::optional<QString> stringValue(const QVariantMap& dictionary, const QString& key);
// A URL, or a non-empty string holding a file path (made a file URL). An empty URL is absent.
std::optional<QUrl> urlValue(const QVariantMap& dictionary, const QString& key);
// A rectangle whose four numbers are finite.
std::optional<QRectF> rectValue(const QVariantMap& dictionary, const QString& key);
std::optional<QVariantMap> dictionaryValue(const QVariantMap& dictionary, const QString& key);
std::optional<QVariantList> arrayValue(const QVariantMap& dictionary, const QString& key);
// An object of exactly the type T (a live source, a playlist's item, a reader's metadata).
template <class T> std::optional<T> objectValue(const QVariantMap& dictionary, const QString& key)
{
    const auto it = dictionary.constFind(key);
    if (it == dictionary.constEnd() || it->metaType() != QMetaType::fromType<T>())
        return std::nullopt;
    return it->value<T>();
}

// What a recorded clip's session is made with. These values, like the content rectangle, the
// live source and the live input's wait flag, come from playlist files as every other key does,
// so they too go through the readers above: a value of another kind is absent and gives the
// default, and a value of the right kind reads as it is.
struct ReplayClipSettings {
    bool isReplayClip = false;
    uint64_t bytesPerSecond = 0;
    uint64_t headerSize = 0;
    int64_t maxFrameSize = 0;
    double playbackRate = 0.0;
};
ReplayClipSettings replayClipSettings(const QVariantMap& dictionary);

namespace detail
{
// The number's value as a signed or unsigned 64-bit integer or a real, whichever it holds.
struct NumberParts {
    bool isReal = false;
    bool isUnsigned = false;
    double real = 0;
    int64_t integer = 0;
    uint64_t unsignedInteger = 0;
};
std::optional<NumberParts> numberParts(const QVariantMap& dictionary, const QString& key);
} // namespace detail

template <std::integral T> std::optional<T> integerValue(const QVariantMap& dictionary, const QString& key)
{
    const std::optional<detail::NumberParts> n = detail::numberParts(dictionary, key);
    if (!n)
        return std::nullopt;
    using Limits = std::numeric_limits<T>;
    if (n->isReal) {
        if (n->real != n->real)
            return std::nullopt;
        if (n->real <= static_cast<double>(Limits::min()))
            return Limits::min();
        // max() rounds up to the next power of two as a double: that and above saturate.
        if (n->real >= static_cast<double>(Limits::max()))
            return Limits::max();
        return static_cast<T>(n->real);
    }
    if (n->isUnsigned)
        return std::cmp_greater(n->unsignedInteger, Limits::max()) ? Limits::max()
                                                                   : static_cast<T>(n->unsignedInteger);
    if (std::cmp_less(n->integer, Limits::min()))
        return Limits::min();
    if (std::cmp_greater(n->integer, Limits::max()))
        return Limits::max();
    return static_cast<T>(n->integer);
}

} // namespace QLNPlayoutItemDictionary
