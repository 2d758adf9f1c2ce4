/*
 * Checks the rate tables, the conversions between seconds, frame counts and timecode strings, and
 * the results for bad input. Hand-worked tables cover the drop-frame boundaries, and a long sweep
 * compares strings with libavutil. Many cases go from frames to seconds and back, so the two
 * directions are tested as a pair: a change to the rounding in one of them shows up as a frame
 * that is off by one.
 */
#include "core/timecode/QLNTimeCodeUtility.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

extern "C" {
#include <libavutil/timecode.h>
}

using TC = QLNTimeCodeUtility;

// GoogleTest finds PrintTo through the namespace of its argument, so it has to be declared where
// QString lives, which is not the global namespace when Qt is built with one of its own. Failures
// then show the text of the string.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace
{
// Written as the same divisions as in the rate table, so the doubles are identical and EXPECT_EQ
// can compare them without a tolerance.
constexpr double k2398 = 24000.0 / 1001.0;
constexpr double k2997 = 30000.0 / 1001.0;
constexpr double k5994 = 60000.0 / 1001.0;
} // namespace

TEST(QLNTimeCodeUtility, RateTypeTable)
{
    // The codes are spelled as literals and not through the class constants. Settings store them,
    // so a changed constant has to fail here. Each row is checked in both directions, from type to
    // name and from name to type.
    const struct {
        QLNVideoRateType type;
        const char* string;
        double fps;
        bool dropFrame;
    } rows[] = {
        {24, "24p", 24, false},        {25, "25p", 25, false},         {251, "25i", 25, false},
        {30, "30p", 30, false},        {301, "30i", 30, false},        {50, "50p", 50, false},
        {60, "60p", 60, false},        {2398, "23.98p", k2398, false}, {23381, "23.98i", k2398, false},
        {2997, "29.97p", k2997, true}, {29971, "29.97i", k2997, true}, {5994, "59.94p", k5994, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.string);
        EXPECT_EQ(TC::frameRateForRateType(row.type), row.fps);
        EXPECT_EQ(TC::stringFromFrameRate(row.type), QString::fromLatin1(row.string));
        EXPECT_EQ(TC::frameRateFromString(QString::fromLatin1(row.string)), row.type);
        EXPECT_EQ(TC::dropFrameAvailableForRate(row.type), row.dropFrame);
    }
    // 23981 looks like the interlaced 23.98 code, but that one is 23381, so this takes the
    // unknown-type fallback of 1.
    EXPECT_EQ(TC::frameRateForRateType(23981), 1.0);
    EXPECT_EQ(TC::stringFromFrameRate(0), QStringLiteral("unsupported frame rate"));
    EXPECT_FALSE(TC::dropFrameAvailableForRate(0));
}

TEST(QLNTimeCodeUtility, RateTypeFromStringAcceptsBareNumbersOnlyForProgressive)
{
    EXPECT_EQ(TC::frameRateFromString(QStringLiteral("59.94")), 5994u);
    EXPECT_EQ(TC::frameRateFromString(QStringLiteral("23.98")), 2398u);
    EXPECT_EQ(TC::frameRateFromString(QStringLiteral("60")), 60u);
    // Near misses count as unknown: there is no interlaced 59.94, and an inner space or an extra
    // digit breaks the exact match. They share their result with the valid "23.98".
    for (const char* unknown : {"", "59.94i", "25 p", "48", "23.981", "garbage"})
        EXPECT_EQ(TC::frameRateFromString(QString::fromLatin1(unknown)), 2398u) << unknown;
}

TEST(QLNTimeCodeUtility, RateTypeFromNumber)
{
    // Walks the edges of the 0.01 window: 59.945 is 0.005 from 59.94 and matches, while 59.95
    // falls just outside it and is 0.05 from 60, so it drops to the fallback. Rows with the
    // interlaced flag at 60, 59.94, 50 and 24 expect the progressive type.
    const struct {
        double fps;
        bool interlaced;
        QLNVideoRateType type;
    } rows[] = {
        {60, true, 60},
        {59.945, false, 5994},
        {59.95, false, 2398},
        {k5994, true, 5994},
        {50, true, 50},
        {30, false, 30},
        {30, true, 301},
        {29.97, false, 2997},
        {k2997, true, 29971},
        {25, false, 25},
        {25.005, true, 251},
        {24, true, 24},
        {23.976, false, 2398},
        {k2398, true, 23381},
        {48, false, 2398},
        {0, false, 2398},
        {std::nan(""), true, 2398},
    };
    for (const auto& row : rows)
        EXPECT_EQ(TC::videoRateTypeWithDouble(row.fps, row.interlaced), row.type)
            << row.fps << " " << row.interlaced;
}

// Durations with their frame counts and timecode strings, worked out by hand from the drop-frame
// rule (2 numbers a minute at 29.97, 4 at 59.94, none in each tenth minute).
TEST(QLNTimeCodeUtility, DurationsToFramesAndStrings)
{
    // In an hour 60 minutes begin and 6 of them are tenths, so 54 drop numbers: 108000 - 108 =
    // 107892 frames at 29.97. The 0.5 s row gives 0.5001 x 29.97 = 14.99, which is cut to 14 and
    // not rounded to 15.
    const struct {
        double seconds;
        double fps;
        bool dropFrame;
        int64_t frames;
        const char* timecode;
    } rows[] = {
        {3600, k2997, true, 108000 - 2 * (60 - 6), "01:00:00;00"},
        {3600, k5994, true, 216000 - 4 * (60 - 6), "01:00:00;00"},
        // 60 real seconds are 1,798.2 frames: the minute's first numbers are skipped, so the
        // last whole frame shows as 59;28.
        {60, k2997, true, 1798, "00:00:59;28"},
        {60, k5994, true, 3596, "00:00:59;56"},
        {600, k2997, true, 17982, "00:10:00;00"},
        {600, k5994, true, 35964, "00:10:00;00"},
        {10, 25, false, 250, "00:00:10:00"},
        {0.5, k2997, false, 14, "00:00:00:14"},
        {0, k5994, true, 0, "00:00:00;00"},
        {3600, k2997, false, 108000, "01:00:00:00"},
        {90000, 25, false, 2250000, "01:00:00:00"}, // 25 hours wrap at 24
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.timecode);
        EXPECT_EQ(TC::frameNumberWithDurationInSeconds(row.seconds, row.fps, row.dropFrame), row.frames);
        EXPECT_EQ(TC::timeCodeStringWithSeconds(row.seconds, row.fps, row.dropFrame),
                  QString::fromLatin1(row.timecode));
    }
}

TEST(QLNTimeCodeUtility, DropFrameNumbersSkippedAtTheMinute)
{
    // Rows come in pairs around a boundary, the last frame before the skip and the first after it.
    // The 17982 + 1800 row checks that the second ten-minute block repeats the first: 18 numbers
    // for the full block plus 2 for the minute, so 19782 becomes 19802.
    const struct {
        int64_t frame;
        double fps;
        int64_t timecodeFrame;
        const char* timecode;
    } rows[] = {
        {1799, k2997, 1799, "00:00:59;29"},
        {1800, k2997, 1802, "00:01:00;02"},
        {17981, k2997, 17999, "00:09:59;29"},
        {17982, k2997, 18000, "00:10:00;00"},
        {17982 + 1800, k2997, 18000 + 1802, "00:11:00;02"},
        {3599, k5994, 3599, "00:00:59;59"},
        {3600, k5994, 3604, "00:01:00;04"},
        {35963, k5994, 35999, "00:09:59;59"},
        {35964, k5994, 36000, "00:10:00;00"},
        {35964 + 3600, k5994, 36000 + 3604, "00:11:00;04"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.timecode);
        EXPECT_EQ(TC::modifiedFrameNumberWithFrameNumber(row.frame, row.fps, true), row.timecodeFrame);
        // The string is made from seconds and not from the frame, so the row also fails if the
        // trip through a double loses a frame.
        const double seconds = TC::durationInSecondsWithFrameNumber(row.frame, row.fps, true);
        EXPECT_EQ(TC::timeCodeStringWithSeconds(seconds, row.fps, true), QString::fromLatin1(row.timecode));
    }
    // With the flag off the same frame keeps its number.
    EXPECT_EQ(TC::modifiedFrameNumberWithFrameNumber(1800, k2997, false), 1800);
}

// Every frame of the first two hours, and a stretch across midnight, against libavutil: the
// string of the frame and the round trip frames -> seconds -> frames.
TEST(QLNTimeCodeUtility, MatchesLibavutilTimecodes)
{
    const struct {
        AVRational rate;
        bool dropFrame;
    } rates[] = {
        {{30000, 1001}, true}, {{60000, 1001}, true}, {{30000, 1001}, false}, {{24000, 1001}, false},
        {{25, 1}, false},      {{50, 1}, false},      {{60, 1}, false},
    };
    for (const auto& r : rates) {
        const double fps = av_q2d(r.rate);
        AVTimecode tc{};
        const int flags = AV_TIMECODE_FLAG_24HOURSMAX | (r.dropFrame ? AV_TIMECODE_FLAG_DROPFRAME : 0);
        ASSERT_EQ(av_timecode_init(&tc, r.rate, flags, 0, nullptr), 0);
        // Taken from the code under test: 107892 frames at 29.97 drop frame, 108000 without. An
        // error in it would move the tested range, but the comparison with libavutil does not
        // depend on it.
        const int64_t perHour = TC::frameNumberWithDurationInSeconds(3600, fps, r.dropFrame);
        const int64_t lastFrame = 2 * perHour;
        const int64_t midnight = 24 * perHour;
        int mismatches = 0;
        // Compares two things for a frame: its string with the one from libavutil, and the count
        // regained from its seconds with the frame itself. The second catches rounding that the
        // string could hide past midnight, since hours wrap in the text but the count does not.
        const auto check = [&](int64_t n) {
            char buf[AV_TIMECODE_STR_SIZE];
            const QString expected = QString::fromLatin1(av_timecode_make_string(&tc, buf, int(n)));
            const double seconds = TC::durationInSecondsWithFrameNumber(n, fps, r.dropFrame);
            const QString ours = TC::timeCodeStringWithSeconds(seconds, fps, r.dropFrame);
            const int64_t back = TC::frameNumberWithDurationInSeconds(seconds, fps, r.dropFrame);
            // Counts each mismatch but prints the first five only, to keep the log readable.
            if ((ours != expected || back != n) && ++mismatches <= 5)
                ADD_FAILURE() << fps << (r.dropFrame ? " DF" : " NDF") << " frame " << n << ": "
                              << ours.toStdString() << " vs " << expected.toStdString() << ", back " << back;
        };
        for (int64_t n = 0; n <= lastFrame; ++n)
            check(n);
        // 5000 frames on either side of 24 hours, where the hour field has to go from 23 back to 0
        // in both libraries.
        for (int64_t n = midnight - 5000; n <= midnight + 5000; ++n)
            check(n);
        EXPECT_EQ(mismatches, 0) << fps;
    }
}

TEST(QLNTimeCodeUtility, DurationStringBetweenTwoTimes)
{
    // The numbers at 10 s and 70 s are 300 and 2100, and their difference of 1800 reads as one
    // full minute. Drop-frame counting itself never shows 00:01:00;00, so this is a length and not
    // a position.
    EXPECT_EQ(TC::durationTimeCodeStringWithBetween(10, 70, k2997, true), QStringLiteral("00:01:00;00"));
    // 15.5 s is 375 + 12 = 387 frames, as the half frame is cut off. Less 125 that leaves 262, or
    // 10 seconds and 12 frames.
    EXPECT_EQ(TC::durationTimeCodeStringWithBetween(5, 15.5, 25, false), QStringLiteral("00:00:10:12"));
    // A reversed span must not print as wrapped unsigned fields.
    EXPECT_EQ(TC::durationTimeCodeStringWithBetween(70, 10, k2997, true), QStringLiteral("00:00:00;00"));
}

TEST(QLNTimeCodeUtility, BadInputGivesZero)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // None of these rates has a timecode base, so each conversion must stop before it divides by
    // the base or the rate.
    for (double fps : {0.0, -25.0, nan, inf}) {
        SCOPED_TRACE(fps);
        EXPECT_EQ(TC::frameNumberWithDurationInSeconds(10, fps, true), 0);
        EXPECT_EQ(TC::durationInSecondsWithFrameNumber(100, fps, true), 0.0);
        EXPECT_EQ(TC::modifiedFrameNumberWithFrameNumber(100, fps, true), 100); // nothing to drop
        EXPECT_EQ(TC::timeCodeStringWithSeconds(10, fps, false), QStringLiteral("00:00:00:00"));
    }
    // 1e300 is finite and positive, so it passes the first checks and is stopped by the frame
    // limit. The others are negative or not finite.
    for (double seconds : {-1.0, nan, inf, -inf, 1e300}) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(TC::frameNumberWithDurationInSeconds(seconds, 25, false), 0);
        // The separator follows the flag even when the time collapses to zero.
        EXPECT_EQ(TC::timeCodeStringWithSeconds(seconds, k2997, true), QStringLiteral("00:00:00;00"));
    }
    EXPECT_EQ(TC::modifiedFrameNumberWithFrameNumber(-1800, k2997, true), 0);
    EXPECT_EQ(TC::durationInSecondsWithFrameNumber(-5, 25, false), 0.0);
    // No drop-frame counting exists at 25: the flag changes only the separator.
    EXPECT_EQ(TC::frameNumberWithDurationInSeconds(120, 25, true), 3000);
    EXPECT_EQ(TC::timeCodeStringWithSeconds(120, 25, true), QStringLiteral("00:02:00;00"));
}
