// The vocabulary of the playout item dictionary and its typed readers: every key's value is its
// own name, and each reader takes only a value of its own kind, so a damaged playlist or graphics
// project cannot put a value of another kind into a field.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QRect>
#include <QSet>
#include <QUrl>
#include <cmath>
#include <limits>
#include <memory>

#include "playout/queue/QLNPlayoutItemDictionary.h"
#include "playout/queue/QLNPlayoutItemKeys.h"

namespace key = QLNPlayoutItemKey;
namespace value = QLNPlayoutItemDictionary;

// Pins the spelling of the keys. Values are looked up in a map by these strings, so a changed
// string would make entries stored under the old one read as absent. The test checks spelling,
// uniqueness, the naming prefix and the identity of two shared constants in turn.
TEST(QLNPlayoutItemKeys, SixtyFiveKeysEachNamedByItsValue)
{
    // Each row holds the address of a constant beside its expected text written out by hand, so a
    // typing slip in the constant's value shows up as a mismatch. A new key needs its own row
    // here, and both counts of 65 below raised.
    const struct {
        const QString* constant;
        const char* name;
    } keys[] = {
        {&key::playlistItemUniqueID, "playlistItemUniqueID"},
        {&key::itemURL, "itemURL"},
        {&key::itemIsLiveEvent, "itemIsLiveEvent"},
        {&key::itemIsValidMediaFile, "itemIsValidMediaFile"},
        {&key::itemValidationErrorKey, "itemValidationErrorKey"},
        {&key::itemVideoCodec, "itemVideoCodec"},
        {&key::itemAudioCodec, "itemAudioCodec"},
        {&key::itemReverseFieldOrder, "itemReverseFieldOrder"},
        {&key::itemIsStillImage, "itemIsStillImage"},
        {&key::itemIsSoundOnly, "itemIsSoundOnly"},
        {&key::itemIsLiveInput, "itemIsLiveInput"},
        {&key::itemIsReplayClip, "itemIsReplayClip"},
        {&key::itemReplayClipBytesPerSecond, "itemReplayClipBytesPerSecond"},
        {&key::itemReplayClipHeaderSize, "itemReplayClipHeaderSize"},
        {&key::itemReplayClipMaxFrameSize, "itemReplayClipMaxFrameSize"},
        {&key::itemPlaybackRate, "itemPlaybackRate"},
        {&key::itemReadAheadBuffer, "itemReadAheadBuffer"},
        {&key::itemMediaFileDisplayWidth, "itemMediaFileDisplayWidth"},
        {&key::itemMediaFileDisplayHeight, "itemMediaFileDisplayHeight"},
        {&key::itemFrameRate, "itemFrameRate"},
        {&key::itemTimeCodeIsDropFrame, "itemTimeCodeIsDropFrame"},
        {&key::itemTimeCodeFirstTimeCode, "itemTimeCodeFirstTimeCode"},
        {&key::itemFieldOrder, "itemFieldOrder"},
        {&key::itemDuration, "itemDuration"},
        {&key::playlistItem, "playlistItem"},
        {&key::transitionNextItemDictionary, "transitionNextItemDictionary"},
        {&key::transitionEndOffset, "transitionEndOffset"},
        {&key::transitionStartOffset, "transitionStartOffset"},
        {&key::elapsedTime, "elapsedTime"},
        {&key::remainingTime, "remainingTime"},
        {&key::itemMetadata, "itemMetadata"},
        {&key::itemUniqueID, "itemUniqueID"},
        {&key::itemHoldFirstFrame, "itemHoldFirstFrame"},
        {&key::itemEndBehaviour, "itemEndBehaviour"},
        {&key::itemResizeMode, "itemResizeMode"},
        {&key::itemResizeModeOption, "itemResizeModeOption"},
        {&key::itemSDAspectRatio, "itemSDAspectRatio"},
        {&key::itemInPoint, "itemInPoint"},
        {&key::itemOutPoint, "itemOutPoint"},
        {&key::itemStartPosition, "itemStartPosition"},
        {&key::itemAudioRouting, "itemAudioRouting"},
        {&key::itemAudioMixerCrosspoints, "itemAudioMixerCrosspoints"},
        {&key::itemTimeScale, "itemTimeScale"},
        {&key::itemFrameDuration, "itemFrameDuration"},
        {&key::itemOutputBufferFormat, "itemOutputBufferFormat"},
        {&key::itemShouldPremultiplyByAlpha, "itemShouldPremultiplyByAlpha"},
        {&key::itemDisplayName, "itemDisplayName"},
        {&key::itemStaticOverlayLogoURL, "itemStaticOverlayLogoURL"},
        {&key::itemPreviousItemMixPoint, "itemPreviousItemMixPoint"},
        {&key::itemNextItemMixPoint, "itemNextItemMixPoint"},
        {&key::itemStartTransition, "itemStartTransition"},
        {&key::itemContentRect, "itemContentRect"},
        {&key::itemAllowSmartResize, "itemAllowSmartResize"},
        {&key::itemSidecarSubtitleFileURL, "itemSidecarSubtitleFileURL"},
        {&key::itemMediaFileLastModificationDate, "itemMediaFileLastModificationDate"},
        {&key::itemIgnoreOutputFrameRate, "itemIgnoreOutputFrameRate"},
        {&key::itemDequeueOneFrameRequestedKey, "itemDequeueOneFrameRequestedKey"},
        {&key::itemLiveSource, "itemLiveSource"},
        {&key::itemWaitForActionCompletionCallBack, "itemWaitForActionCompletionCallBack"},
        {&key::itemVirtualSourceDisplayName, "itemVirtualSourceDisplayName"},
        {&key::itemVirtualSourceUniqueID, "itemVirtualSourceUniqueID"},
        {&key::itemOutputVolume, "itemOutputVolume"},
        {&key::liveSourceName, "liveSourceName"},
        {&key::playbackControllerNoNextItemReason, "playbackControllerNoNextItemReason"},
        {&key::playbackControllerShouldHoldFrameOnLastItem, "playbackControllerShouldHoldFrameOnLastItem"},
    };
    // An ASSERT, unlike the EXPECTs that follow, ends the test at once: with a row missing or
    // added, the later results would describe the wrong set of keys.
    ASSERT_EQ(std::size(keys), 65u);
    QSet<QString> seen;
    // Collected in table order and later compared as an ordered list, so moving an unprefixed row
    // in the table also means moving it in the expected list.
    QStringList withoutPrefix;
    for (const auto& k : keys) {
        EXPECT_EQ(*k.constant, QLatin1String(k.name));
        seen.insert(*k.constant);
        if (!k.constant->startsWith(QLatin1String("item")))
            withoutPrefix << *k.constant;
    }
    // A set drops repeats, so a row entered twice would pass the spelling check, yet leave 64
    // entries here while the table still counts 65.
    EXPECT_EQ(seen.size(), 65);
    // These ten are the only names allowed to lack the "item" prefix. The match is case-sensitive
    // and made at the start of the string, which is why "playlistItem" belongs in this list. An
    // eleventh unprefixed key fails until it is added on purpose.
    EXPECT_EQ(withoutPrefix,
              QStringList({"playlistItemUniqueID", "playlistItem", "transitionNextItemDictionary",
                           "transitionEndOffset", "transitionStartOffset", "elapsedTime", "remainingTime",
                           "liveSourceName", "playbackControllerNoNextItemReason",
                           "playbackControllerShouldHoldFrameOnLastItem"}));
    // The media information keys are the engine base's own constants, not second copies.
    EXPECT_EQ(&key::itemURL, &QLNMediaInformationKey::itemURL);
    // Addresses are compared, not text: a separate constant with the same spelling would pass the
    // table above but fail here.
    EXPECT_EQ(&key::itemDuration, &QLNMediaInformationKey::itemDuration);
}

namespace
{
// The order of these values is the column order of the accepted flags in the test below.
// ReaderCount has to stay last, since it sizes that array and bounds the loop. A new reader needs
// a value before it, a case in reads() and a further column in each row, as a column left out is
// initialised to false.
enum Reader { Double, Bool, Int, String, Url, Rect, Dictionary, Array, Object, ReaderCount };

// Reduces the typed readers to one yes or no, whether the returned optional holds a value, so that
// a loop can run them by number. What was read is not looked at here; the separate checks after
// the loop do that for URLs and rectangles.
bool reads(Reader reader, const QVariantMap& d)
{
    // One key serves every reader, whatever its name suggests: the outcome must follow from the
    // kind of the stored value and not from the key.
    const QString& k = key::itemURL;
    switch (reader) {
    case Double:
        return value::doubleValue(d, k).has_value();
    case Bool:
        return value::boolValue(d, k).has_value();
    case Int:
        return value::integerValue<int32_t>(d, k).has_value();
    case String:
        return value::stringValue(d, k).has_value();
    case Url:
        return value::urlValue(d, k).has_value();
    case Rect:
        return value::rectValue(d, k).has_value();
    case Dictionary:
        return value::dictionaryValue(d, k).has_value();
    case Array:
        return value::arrayValue(d, k).has_value();
    // The template argument is part of the test: a shared pointer to int is accepted, while a
    // shared pointer to double, also an object, must read as absent.
    case Object:
        return value::objectValue<std::shared_ptr<int>>(d, k).has_value();
    default:
        return false;
    }
}
} // namespace

// Runs every kind of value through every reader. QVariant's own conversions are far more lenient,
// for instance turning the text "12" into the number 12, so these rows prove that the readers
// check the stored type first. Numbers and booleans do stand in for one another, and text may
// serve as a URL.
TEST(QLNPlayoutItemDictionary, EachReaderTakesOnlyItsOwnKind)
{
    // NaN separates readers that otherwise agree: it is still a double and reads as a boolean, but
    // it has no integer value, and a rectangle with one NaN coordinate is refused whole.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* what;
        QVariant v;
        // Double, Bool, Int, String, Url, Rect, Dictionary, Array, Object
        bool accepted[ReaderCount];
    } cases[] = {
        {"int", QVariant(int(7)), {1, 1, 1, 0, 0, 0, 0, 0, 0}},
        {"unsigned 64", QVariant(quint64(1) << 63), {1, 1, 1, 0, 0, 0, 0, 0, 0}},
        {"real", QVariant(2.5), {1, 1, 1, 0, 0, 0, 0, 0, 0}},
        {"NaN", QVariant(nan), {1, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"boolean", QVariant(true), {1, 1, 1, 0, 0, 0, 0, 0, 0}},
        {"path", QVariant(QStringLiteral("/tmp/a.mov")), {0, 0, 0, 1, 1, 0, 0, 0, 0}},
        {"empty string", QVariant(QStringLiteral("")), {0, 0, 0, 1, 0, 0, 0, 0, 0}},
        {"number as text", QVariant(QStringLiteral("12")), {0, 0, 0, 1, 1, 0, 0, 0, 0}},
        {"URL", QVariant(QUrl(QStringLiteral("srt://host:9000"))), {0, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"empty URL", QVariant(QUrl()), {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"rectangle", QVariant(QRectF(0, 0, 640, 360)), {0, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"integer rectangle", QVariant(QRect(10, 10, 64, 36)), {0, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"rectangle with NaN", QVariant(QRectF(0, nan, 640, 360)), {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"dictionary", QVariant(QVariantMap{{"a", 1}}), {0, 0, 0, 0, 0, 0, 1, 0, 0}},
        {"array", QVariant(QVariantList{1, "b"}), {0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {"string list", QVariant(QStringList{"a"}), {0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {"data", QVariant(QByteArray("12")), {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"date", QVariant(QDateTime::currentDateTimeUtc()), {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"null", QVariant(), {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"object", QVariant::fromValue(std::make_shared<int>(1)), {0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"object of another class",
         QVariant::fromValue(std::make_shared<double>(1)),
         {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    // Crosses 21 values with 9 readers, 189 checks in all. The message gives the row's name and
    // the reader's number, counted from 0 in enum order, so "reader 4" means Url.
    for (const auto& c : cases)
        for (int r = 0; r < ReaderCount; ++r)
            EXPECT_EQ(reads(Reader(r), {{key::itemURL, c.v}}), c.accepted[r]) << c.what << ", reader " << r;
    // A key that is not in the map at all, as distinct from the "null" row, where the key is
    // present but holds an invalid QVariant.
    EXPECT_FALSE(reads(Double, {}));
    EXPECT_EQ(value::urlValue({{key::itemURL, QStringLiteral("/tmp/a.mov")}}, key::itemURL),
              QUrl::fromLocalFile(QStringLiteral("/tmp/a.mov")));
    // The width has to stay 64. QRect::right() is 73 for this rectangle, one less than x plus
    // width, so a conversion built from the corners would lose a pixel each way.
    EXPECT_EQ(value::rectValue({{key::itemURL, QRect(10, 10, 64, 36)}}, key::itemURL),
              QRectF(10, 10, 64, 36));
}

// Out-of-range numbers saturate at the nearest limit of the target type instead of wrapping. In
// C++, casting a double that does not fit the integer type is undefined, so the range has to be
// checked before the cast.
TEST(QLNPlayoutItemDictionary, IntegersAreCutTowardZeroAndHeldToTheirRange)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The four helpers differ only in target type. Each wraps its argument in a one-entry map, and
    // the QVariant keeps the argument's own type, so signed, unsigned, real and boolean sources
    // are all exercised.
    auto i32 = [](const QVariant& v) { return value::integerValue<int32_t>({{"k", v}}, "k"); };
    auto u32 = [](const QVariant& v) { return value::integerValue<uint32_t>({{"k", v}}, "k"); };
    auto i64 = [](const QVariant& v) { return value::integerValue<int64_t>({{"k", v}}, "k"); };
    auto u64 = [](const QVariant& v) { return value::integerValue<uint64_t>({{"k", v}}, "k"); };
    EXPECT_EQ(i32(2.9), 2);
    // Tells truncation from flooring, which would give -3.
    EXPECT_EQ(i32(-2.9), -2);
    EXPECT_EQ(i32(1e300), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(i32(-inf), std::numeric_limits<int32_t>::min());
    // The low 32 bits of this number are all zero, so plain narrowing would return 0, not the
    // maximum.
    EXPECT_EQ(i32(qint64(1) << 40), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(i32(true), 1);
    // Wrapping would give 4294967295 here.
    EXPECT_EQ(u32(-1), 0u);
    EXPECT_EQ(u32(qint64(0x32767576)), 0x32767576u); // 'v210'
    // A signed reinterpretation of this value would be -1, so an unsigned source must be compared
    // as unsigned before it is narrowed.
    EXPECT_EQ(i64(std::numeric_limits<quint64>::max()), std::numeric_limits<int64_t>::max());
    // The int64_t limit is about 9.22e18, so 9.3e18 lies just beyond it, and its negative just
    // beyond the lower end.
    EXPECT_EQ(i64(9.3e18), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(i64(-9.3e18), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(u64(std::numeric_limits<qint64>::min()), 0u);
    EXPECT_EQ(u64(inf), std::numeric_limits<uint64_t>::max());
    // NaN is neither above nor below any limit, so there is no end to clamp it to and the value
    // reads as absent.
    EXPECT_EQ(i64(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
    // The test is for non-zero on the real number itself; cutting to an integer first would turn
    // 0.25 into 0 and so into false.
    EXPECT_EQ(value::boolValue({{"k", 0.25}}, "k"), true);
    EXPECT_EQ(value::boolValue({{"k", 0}}, "k"), false);
}

// Recorded clips' values come from playlist files like every other key: read with a class test.
TEST(QLNPlayoutItemDictionary, ReplayClipValuesOfAnotherKindReadAsAbsent)
{
    // The control case: with values of the right kind, all five fields come through unchanged. The
    // two sizes are stored as plain ints, 41943040 and 1048576, showing that the stored width need
    // not match the field's.
    const auto right = value::replayClipSettings({{key::itemIsReplayClip, true},
                                                  {key::itemReplayClipBytesPerSecond, quint64(18750000)},
                                                  {key::itemReplayClipHeaderSize, 40 << 20},
                                                  {key::itemReplayClipMaxFrameSize, 1 << 20},
                                                  {key::itemPlaybackRate, 0.5}});
    EXPECT_TRUE(right.isReplayClip);
    EXPECT_EQ(right.bytesPerSecond, 18750000u);
    EXPECT_EQ(right.headerSize, uint64_t(40) << 20);
    EXPECT_EQ(right.maxFrameSize, 1 << 20);
    EXPECT_EQ(right.playbackRate, 0.5);

    // Every key is present, but each holds another kind, including text that looks usable such as
    // "YES" and "4096". None of it may be parsed.
    const auto wrong =
        value::replayClipSettings({{key::itemIsReplayClip, QStringLiteral("YES")},
                                   {key::itemReplayClipBytesPerSecond, QVariantList{1}},
                                   {key::itemReplayClipHeaderSize, QStringLiteral("4096")},
                                   {key::itemReplayClipMaxFrameSize, QVariantMap{}},
                                   {key::itemPlaybackRate, QUrl(QStringLiteral("file:///x"))}});
    // Each field falls back on its own to false or zero. That includes the playback rate, which
    // becomes 0.0 and not 1.0, so code using these settings has to expect a zero rate.
    EXPECT_FALSE(wrong.isReplayClip);
    EXPECT_EQ(wrong.bytesPerSecond, 0u);
    EXPECT_EQ(wrong.headerSize, 0u);
    EXPECT_EQ(wrong.maxFrameSize, 0);
    EXPECT_EQ(wrong.playbackRate, 0.0);
    // A negative size from a damaged file does not wrap into a huge one.
    EXPECT_EQ(value::replayClipSettings({{key::itemReplayClipHeaderSize, -4096}}).headerSize, 0u);
}
