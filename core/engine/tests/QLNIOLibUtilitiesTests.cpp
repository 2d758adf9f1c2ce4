/*
 * Pins down the exact strings and numbers of the state names, item types, JSON dates, metadata
 * keys and digit keys. Expected values are spelled out here instead of being taken from the code
 * under test, so a changed name or a reordered table fails. Most groups also cover near misses
 * such as wrong case, stray spaces or neighbouring numbers.
 */
#include "core/engine/QLNEnginesSharedKeys.h"
#include "core/engine/QLNIOLibEnginesSharedKeys.h"
#include "core/engine/QLNIOLibUtilities.h"
#include "core/engine/QLNKeyboardUtility.h"

#include <QSet>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <set>
#include <type_traits>

TEST(QLNIOLibUtilities, PlaybackAndLoadingStateNames)
{
    const char* names[] = {
        "Stopped", "Waiting", "Playing", "Paused", "Holding Last Frame", "Holding First Frame", "Stopping"};
    // Each name goes both ways, which ties its position in the list to its status number.
    for (uint64_t s = 0; s < 7; ++s) {
        EXPECT_EQ(QLNIOLibUtilities::stringFromPlaybackStatus(s), QString::fromLatin1(names[s]));
        EXPECT_EQ(QLNIOLibUtilities::playbackStatusFromString(QString::fromLatin1(names[s])), s);
    }
    EXPECT_EQ(QLNIOLibUtilities::stringFromPlaybackStatus(7),
              QStringLiteral("Missing description for Playback status: 7"));
    // The largest value must reach the fallback text and not wrap to a negative list index.
    EXPECT_EQ(QLNIOLibUtilities::stringFromPlaybackStatus(UINT64_MAX),
              QStringLiteral("Missing description for Playback status: 18446744073709551615"));
    // Wrong case, a trailing space, empty text and a loading name all fall back to 0.
    for (const char* other : {"playing", "Playing ", "", "Load Err"})
        EXPECT_EQ(QLNIOLibUtilities::playbackStatusFromString(QString::fromLatin1(other)), 0u) << other;

    const std::pair<uint64_t, const char*> loading[] = {
        {0, ""}, {1, "Loading"}, {2, "Loaded"}, {3, "Load Err"}, {4, ""}};
    for (const auto& [s, name] : loading) {
        EXPECT_EQ(QLNIOLibUtilities::stringFromLoadingStatus(s), QString::fromLatin1(name));
        // 0 and 4 share the empty name, so only 1 to 3 can be parsed back to their number.
        if (*name) {
            EXPECT_EQ(QLNIOLibUtilities::loadingStatusFromString(QString::fromLatin1(name)), s);
        }
    }
    EXPECT_EQ(QLNIOLibUtilities::loadingStatusFromString(QStringLiteral("loaded")), 0u);
}

TEST(QLNIOLibUtilities, CombinedStateShowsLoadingOnlyWhileStoppedAndNotLoaded)
{
    // Each row is playback status, loading status, expected text. {0, 0} gives empty text because
    // nothing is loaded, while in {9, 1} the playback status is not 0, so loading is ignored even
    // though 9 has no name.
    const std::tuple<uint64_t, uint64_t, const char*> cases[] = {
        {0, 3, "Load Err"}, {0, 2, "Stopped"}, {2, 1, "Playing"},
        {0, 1, "Loading"},  {0, 0, ""},        {9, 1, "Missing description for Playback status: 9"}};
    for (const auto& [playback, loading, text] : cases)
        EXPECT_EQ(QLNIOLibUtilities::stringFromPlaybackStatus(playback, loading), QString::fromLatin1(text));
}

TEST(QLNIOLibUtilities, IndexSetsBecomeAscendingNumbers)
{
    EXPECT_EQ(QLNIOLibUtilities::numbersArrayFromIndexSet(std::set<uint64_t>{9, 2, 5}),
              (QVariantList{qulonglong(2), qulonglong(5), qulonglong(9)}));
    // A QSet holds 3 once and has no fixed order, so the ascending result depends on the sort. The
    // int indexes come out as qulonglong.
    EXPECT_EQ(QLNIOLibUtilities::numbersArrayFromIndexSet(QSet<int>{3, 1, 3}),
              (QVariantList{qulonglong(1), qulonglong(3)}));
    EXPECT_TRUE(QLNIOLibUtilities::numbersArrayFromIndexSet(std::set<uint64_t>{}).isEmpty());
}

TEST(QLNIOLibUtilities, AttributeTypeOfGraphicsItemTypes)
{
    for (const char* t : {"textField", "ticker", "QRCode"})
        EXPECT_EQ(QLNIOLibUtilities::attributeTypeForCGItemType(QString::fromLatin1(t)), 2) << t;
    for (const char* t : {"image", "imageSequence", "watchFolderTicker", "analogClock", "sound", "movie"})
        EXPECT_EQ(QLNIOLibUtilities::attributeTypeForCGItemType(QString::fromLatin1(t)), 3) << t;
    for (const char* t : {"rectangle", "", "Movie"})
        EXPECT_EQ(QLNIOLibUtilities::attributeTypeForCGItemType(QString::fromLatin1(t)), 0) << t;
}

TEST(QLNIOLibUtilities, JSONDatesAreGMTWithANumericOffset)
{
    const QDateTime date(QDate(2024, 3, 1), QTime(14, 5, 9), QTimeZone::utc());
    EXPECT_EQ(QLNIOLibUtilities::JSONStringWithDate(date), QStringLiteral("2024-03-01T14:05:09+0000"));
    EXPECT_EQ(QLNIOLibUtilities::dateWithJSONString(QStringLiteral("2024-03-01T14:05:09+0000")), date);
    // 16:05:09 at +0200 is 14:05:09 GMT. QDateTime compares instants, so the offset in the text
    // does not matter.
    EXPECT_EQ(QLNIOLibUtilities::dateWithJSONString(QStringLiteral("2024-03-01T16:05:09+0200")), date);
    // Equal addresses show that both calls return the one shared formatter.
    EXPECT_EQ(&QLNIOLibUtilities::JSONDateFormatter(), &QLNIOLibUtilities::JSONDateFormatter());
    // A date without a time, or with a space in place of the T, must be rejected and not partly
    // parsed.
    for (const char* bad : {"", "2024-03-01", "2024-03-01 14:05:09+0000", "yesterday"})
        EXPECT_FALSE(QLNIOLibUtilities::dateWithJSONString(QString::fromLatin1(bad)).isValid()) << bad;
}

TEST(QLNEnginesSharedKeys, BothNamesGiveTheGrowingFileKeys)
{
    // Checked at compile time: the build breaks if the alias ever becomes a class of its own with
    // separate keys.
    static_assert(std::is_same_v<QLNIOLibEnginesSharedKeys, QLNEnginesSharedKeys>);
    EXPECT_EQ(QLNEnginesSharedKeys::classicHeaderSizeMetataKey(),
              QStringLiteral("com.quillonmedia.classic.headersize"));
    EXPECT_EQ(QLNIOLibEnginesSharedKeys::classicMaxFrameSizeMetadataKey(),
              QStringLiteral("com.quillonmedia.classic.maxframesize"));
    EXPECT_EQ(QLNIOLibEnginesSharedKeys::classicBytesPerSecondMetadataKey(),
              QStringLiteral("com.quillonmedia.classic.bytespersecond"));
}

TEST(QLNKeyboardUtility, DigitKeysOfTheNumberRowAndKeypad)
{
    // The index is the expected digit, as in the tables of the code under test.
    const uint16_t row[] = {0x1D, 0x12, 0x13, 0x14, 0x15, 0x17, 0x16, 0x1A, 0x1C, 0x19};
    const uint16_t pad[] = {0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5B, 0x5C};
    for (int64_t d = 0; d < 10; ++d) {
        EXPECT_EQ(QLNKeyboardUtility::numericKeyboardValueForKeyCode(row[d]), d);
        EXPECT_EQ(QLNKeyboardUtility::numericKeyboardValueForKeyCode(pad[d]), d);
    }
    // 0x18, 0x1B and 0x5A lie in gaps between digit codes: 0x5A sits between keypad 7 (0x59) and 8
    // (0x5B), so a plain range test would wrongly accept it.
    for (uint16_t other : {0x18, 0x1B, 0x5A, 0x00, 0xFFFF})
        EXPECT_EQ(QLNKeyboardUtility::numericKeyboardValueForKeyCode(other), -1) << other;
}
