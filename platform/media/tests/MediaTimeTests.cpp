// Rational time: rounding methods, the non-numeric values, overflow and ordering.
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "platform/media/MediaTime.h"

namespace
{

using RM = MediaTimeRoundingMethod;
// The largest value a time can hold; the overflow tests start at or near it.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// One conversion: value/from seconds, expressed in units of 1/to by the given method, must give
// `expected` units.
struct RoundingCase {
    int64_t value;
    int32_t from;
    int32_t to;
    RM method;
    int64_t expected;
};

// Empty because it only ties the parameter type to the test; the cases come from the instantiation
// below.
class MediaTimeRounding : public ::testing::TestWithParam<RoundingCase>
{
};

TEST_P(MediaTimeRounding, ConvertScale)
{
    const RoundingCase c = GetParam();
    const MediaTime t = MediaTime::make(c.value, c.from).convertScale(c.to, c.method);
    // Stops here for a non-numeric result, whose value and timescale would say nothing about
    // rounding.
    ASSERT_TRUE(t.isNumeric());
    EXPECT_EQ(t.timescale, c.to);
    EXPECT_EQ(t.value, c.expected) << c.value << "/" << c.from << " -> " << c.to << " method "
                                   << int(c.method);
    // The flag must be set exactly when the division leaves a remainder: 12 * 1 % 10 is 2, so
    // 12/10 is rounded, while 20 * 1 % 10 is 0 and stays exact.
    EXPECT_EQ(t.hasBeenRounded(), c.value * c.to % c.from != 0);
}

// 1.2, 1.5, 1.8 and their negatives from tenths to whole units, for every method.
INSTANTIATE_TEST_SUITE_P(
    Methods, MediaTimeRounding,
    ::testing::Values(
        RoundingCase{12, 10, 1, RM::RoundHalfAwayFromZero, 1},
        RoundingCase{15, 10, 1, RM::RoundHalfAwayFromZero, 2},
        RoundingCase{18, 10, 1, RM::RoundHalfAwayFromZero, 2},
        RoundingCase{-12, 10, 1, RM::RoundHalfAwayFromZero, -1},
        RoundingCase{-15, 10, 1, RM::RoundHalfAwayFromZero, -2},
        RoundingCase{-18, 10, 1, RM::RoundHalfAwayFromZero, -2},
        RoundingCase{-3, 10, 1, RM::RoundHalfAwayFromZero, 0},

        RoundingCase{15, 10, 1, RM::RoundTowardZero, 1}, RoundingCase{18, 10, 1, RM::RoundTowardZero, 1},
        RoundingCase{-18, 10, 1, RM::RoundTowardZero, -1}, RoundingCase{-3, 10, 1, RM::RoundTowardZero, 0},

        RoundingCase{12, 10, 1, RM::RoundAwayFromZero, 2},
        RoundingCase{-12, 10, 1, RM::RoundAwayFromZero, -2},
        RoundingCase{-3, 10, 1, RM::RoundAwayFromZero, -1}, RoundingCase{20, 10, 1, RM::RoundAwayFromZero, 2},

        RoundingCase{12, 10, 1, RM::RoundTowardPositiveInfinity, 2},
        RoundingCase{-18, 10, 1, RM::RoundTowardPositiveInfinity, -1},
        RoundingCase{18, 10, 1, RM::RoundTowardNegativeInfinity, 1},
        RoundingCase{-12, 10, 1, RM::RoundTowardNegativeInfinity, -2},

        // QuickTime: toward zero to a smaller scale, away from zero to a larger one, and a negative
        // time never rounds to 0.
        RoundingCase{18, 10, 1, RM::QuickTime, 1}, RoundingCase{-18, 10, 1, RM::QuickTime, -1},
        RoundingCase{3, 10, 1, RM::QuickTime, 0}, RoundingCase{-3, 10, 1, RM::QuickTime, -1},
        RoundingCase{1, 3, 10, RM::QuickTime, 4}, RoundingCase{-1, 3, 10, RM::QuickTime, -4},
        RoundingCase{2, 3, 10, RM::QuickTime, 7},
        // One 29.97 frame at 48 kHz is 1601.6 samples; 30 such frames are exactly 48048.
        RoundingCase{1001, 30000, 48000, RM::QuickTime, 1602},
        RoundingCase{30030, 30000, 48000, RM::QuickTime, 48048},
        RoundingCase{1001, 30000, 48000, RM::RoundTowardZero, 1601}));

TEST(MediaTime, NonNumericAndZeroTimescale)
{
    // A timescale of 0, made or hand-built, is invalid everywhere and never divides.
    EXPECT_FALSE(MediaTime::make(5, 0).isValid());
    EXPECT_FALSE(MediaTime::make(5, -3).isValid());
    // Built member by member, past the checks in make(), with the valid flag set. isValid()
    // therefore has to look at the timescale as well as the flag.
    const MediaTime handBuilt{5, 0, kCMTimeFlags_Valid, 0};
    EXPECT_FALSE(handBuilt.isValid());
    EXPECT_TRUE(std::isnan(handBuilt.seconds()));
    EXPECT_FALSE(add(handBuilt, kCMTimeZero).isValid());
    EXPECT_FALSE(handBuilt.convertScale(600).isValid());
    EXPECT_FALSE(MediaTime::make(1, 25).convertScale(0).isValid());
    EXPECT_FALSE(MediaTime::makeWithSeconds(1.0, 0).isValid());
    EXPECT_FALSE(multiplyByRatio(MediaTime::make(1, 25), 3, 0).isValid());
    EXPECT_FALSE(MediaTime::makeFromDictionary({{"value", 1}, {"timescale", 0}}).isValid());
    // Ordering treats it as equal to the invalid time, so it needs no special handling when times
    // are sorted.
    EXPECT_EQ(compare(handBuilt, kCMTimeInvalid), 0);

    EXPECT_TRUE(std::isnan(kCMTimeInvalid.seconds()));
    EXPECT_TRUE(std::isnan(kCMTimeIndefinite.seconds()));
    EXPECT_EQ(kCMTimePositiveInfinity.seconds(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(kCMTimeNegativeInfinity.seconds(), -std::numeric_limits<double>::infinity());
    // An infinity has no value to rescale and passes through unchanged.
    EXPECT_EQ(kCMTimePositiveInfinity.convertScale(600), kCMTimePositiveInfinity);
}

TEST(MediaTime, ArithmeticOfSpecialValues)
{
    const MediaTime five = MediaTime::make(5, 1);
    struct Case {
        MediaTime result;
        MediaTime expected;
        const char* what;
    };
    // The cases fix a precedence: invalid wins over indefinite, indefinite over an infinity, and
    // an infinity over a number. Combinations with no meaningful answer, such as opposite
    // infinities added, become invalid.
    const Case cases[] = {
        {add(kCMTimePositiveInfinity, kCMTimeNegativeInfinity), kCMTimeInvalid, "+inf + -inf"},
        {subtract(kCMTimePositiveInfinity, kCMTimePositiveInfinity), kCMTimeInvalid, "+inf - +inf"},
        {subtract(kCMTimePositiveInfinity, kCMTimeNegativeInfinity), kCMTimePositiveInfinity, "+inf - -inf"},
        {add(kCMTimePositiveInfinity, five), kCMTimePositiveInfinity, "+inf + 5"},
        {subtract(five, kCMTimePositiveInfinity), kCMTimeNegativeInfinity, "5 - +inf"},
        {add(kCMTimeIndefinite, five), kCMTimeIndefinite, "indefinite + 5"},
        {add(kCMTimeIndefinite, kCMTimePositiveInfinity), kCMTimeIndefinite, "indefinite + +inf"},
        {add(kCMTimeInvalid, kCMTimeIndefinite), kCMTimeInvalid, "invalid + indefinite"},
        {add(MediaTime::makeWithEpoch(1, 1, 1), five), kCMTimeInvalid, "different epochs"},
        {multiply(kCMTimePositiveInfinity, -2), kCMTimeNegativeInfinity, "+inf x -2"},
        {multiply(kCMTimePositiveInfinity, 0), kCMTimeInvalid, "+inf x 0"},
        {multiply(kCMTimeIndefinite, 3), kCMTimeIndefinite, "indefinite x 3"},
        {multiplyByFloat64(five, std::nan("")), kCMTimeInvalid, "5 x NaN"},
        {multiplyByFloat64(five, -INFINITY), kCMTimeNegativeInfinity, "5 x -inf"},
        {absoluteValue(kCMTimeNegativeInfinity), kCMTimePositiveInfinity, "|-inf|"},
    };
    for (const Case& c : cases) {
        // Uses compare() so that special values are matched by kind; the check after it confirms
        // validity separately.
        EXPECT_EQ(compare(c.result, c.expected), 0) << c.what << ": " << c.result.description().toStdString();
        EXPECT_EQ(c.result.isValid(), c.expected.isValid()) << c.what;
    }
}

TEST(MediaTime, MixedTimescalesAndOverflow)
{
    // Different timescales meet at their least common multiple.
    const MediaTime sum = add(MediaTime::make(1, 25), MediaTime::make(1001, 30000));
    // 30000 is already a multiple of 25, so 1/25 becomes 1200/30000 and the sum is exact.
    EXPECT_EQ(sum.timescale, 30000);
    EXPECT_EQ(sum.value, 1200 + 1001);
    EXPECT_FALSE(sum.hasBeenRounded());
    const MediaTime difference = subtract(MediaTime::make(1, 25), MediaTime::make(1, 48));
    // 25 and 48 share no factor, so the common timescale is 25 * 48 = 1200, giving 48/1200 -
    // 25/1200 = 23/1200.
    EXPECT_EQ(difference.timescale, 1200);
    EXPECT_EQ(difference.value, 48 - 25);

    // An LCM beyond the largest timescale is capped and rounded.
    const MediaTime capped = add(MediaTime::make(1, 2147483647), MediaTime::make(1, 2147483646));
    // Neighbouring integers share no factor, so the common multiple is their product, far beyond
    // 32 bits. At the capped timescale each term is about one unit, hence the value of 2 below.
    EXPECT_EQ(capped.timescale, kCMTimeMaxTimescale);
    EXPECT_TRUE(capped.hasBeenRounded());
    EXPECT_EQ(capped.value, 2);

    // Overflow halves the timescale before it gives up.
    const MediaTime halved = add(MediaTime::make(kMax, 2), MediaTime::make(kMax, 2));
    // The sum is 2 * kMax halves, which does not fit in 64 bits; in whole units it is kMax, which
    // just does. The rounded flag is expected although this total is exact.
    EXPECT_EQ(halved.timescale, 1);
    EXPECT_EQ(halved.value, kMax);
    EXPECT_TRUE(halved.hasBeenRounded());

    // kMax / 2 + 1 is 2^62, and doubling it gives 2^63, one more than kMax. Halving the timescale
    // from 1000 to 500 brings the value back to 2^62.
    const MediaTime product = multiply(MediaTime::make(kMax / 2 + 1, 1000), 2);
    ASSERT_TRUE(product.isNumeric());
    EXPECT_EQ(product.timescale, 500);
    EXPECT_EQ(product.value, kMax / 2 + 1);

    // At timescale 1 there is nothing left to halve: the result saturates.
    EXPECT_EQ(add(MediaTime::make(kMax, 1), MediaTime::make(1, 1)), kCMTimePositiveInfinity);
    // Subtracts 2 rather than 1 because -kMax - 1 is still a valid 64-bit integer; only the next
    // step down overflows.
    EXPECT_EQ(subtract(MediaTime::make(-kMax, 1), MediaTime::make(2, 1)), kCMTimeNegativeInfinity);
    EXPECT_EQ(multiply(MediaTime::make(kMax, 1), -3), kCMTimeNegativeInfinity);
    // Here the caller has fixed the timescale, so an unrepresentable value becomes infinity
    // instead of a time at a smaller scale.
    EXPECT_EQ(MediaTime::make(kMax, 1).convertScale(1000), kCMTimePositiveInfinity);
    EXPECT_EQ(MediaTime::makeWithSeconds(1e300, 1000), kCMTimePositiveInfinity);

    // The endless value of a playout item fits and keeps its timescale.
    const MediaTime endless = MediaTime::make(kMax / 1000, 30000);
    // Dividing by 1000 leaves ample headroom, so adding a frame of 1001 units neither overflows
    // nor lowers the timescale.
    EXPECT_EQ(add(endless, MediaTime::make(1001, 30000)).value, kMax / 1000 + 1001);
}

TEST(MediaTime, SecondsAndScaling)
{
    const MediaTime t = MediaTime::makeWithSeconds(1.5, 1000);
    EXPECT_EQ(t.value, 1500);
    EXPECT_EQ(t.timescale, 1000);
    EXPECT_FALSE(t.hasBeenRounded());
    // -0.0005 s is -0.5 units at 1000 per second; rounding the half away from zero gives -1, not
    // 0.
    EXPECT_EQ(MediaTime::makeWithSeconds(-0.0005, 1000).value, -1); // half away from zero
    EXPECT_TRUE(MediaTime::makeWithSeconds(-0.0005, 1000).hasBeenRounded());
    EXPECT_FALSE(MediaTime::makeWithSeconds(std::nan(""), 600).isValid());
    EXPECT_DOUBLE_EQ(MediaTime::make(1001, 30000).seconds(), 1001.0 / 30000.0);

    const MediaTime scaled = multiplyByFloat64(MediaTime::make(3, 10), 0.5);
    EXPECT_EQ(scaled.value, 2); // 1.5 rounds away from zero
    EXPECT_TRUE(scaled.hasBeenRounded());
    // 48000 * 1001 / 1000 = 48048 units: an integer ratio keeps exact what a floating-point factor
    // might not.
    EXPECT_EQ(multiplyByRatio(MediaTime::make(48000, 48000), 1001, 1000).value, 48048);
    EXPECT_EQ(absoluteValue(MediaTime::make(-7, 3)).value, 7);
}

TEST(MediaTime, OrderingAndText)
{
    // Each entry sorts strictly before the next.
    const MediaTime ordered[] = {
        kCMTimeNegativeInfinity, MediaTime::make(-1, 1),  kCMTimeZero,
        MediaTime::make(1, 2),   MediaTime::make(1, 1),   MediaTime::makeWithEpoch(0, 1, 1),
        kCMTimeIndefinite,       kCMTimePositiveInfinity, kCMTimeInvalid,
    };
    const int n = int(std::size(ordered));
    // Compares every pair in both directions and each entry with itself, so the order must be
    // antisymmetric and special values equal to themselves. The list also shows that the epoch
    // outranks the value: 0 s in epoch 1 sorts after 1 s in epoch 0.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            EXPECT_EQ(compare(ordered[i], ordered[j]), i < j ? -1 : (i > j ? 1 : 0)) << i << " vs " << j;
    // Equality is of the time, not of the fields: 1/2 and 500/1000 are the same moment.
    EXPECT_TRUE(MediaTime::make(1, 2) == MediaTime::make(500, 1000));
    EXPECT_EQ(minimum(MediaTime::make(3, 2), MediaTime::make(1, 1)), MediaTime::make(1, 1));
    // The invalid time sorts last, so maximum() returns it and the invalidity is not hidden by a
    // valid operand.
    EXPECT_EQ(maximum(kCMTimeInvalid, MediaTime::make(1, 1)).isValid(), false);

    // Seconds are printed with three decimals, so 0.03337 shows as 0.033.
    EXPECT_EQ(MediaTime::make(1001, 30000).description(), QStringLiteral("{1001/30000 = 0.033}"));
    EXPECT_EQ(MediaTime::make(-1, 2).description(), QStringLiteral("{-1/2 = -0.500}"));
    EXPECT_EQ(kCMTimeInvalid.description(), QStringLiteral("{INVALID}"));
    EXPECT_EQ(kCMTimePositiveInfinity.description(), QStringLiteral("{+INFINITY}"));
    EXPECT_EQ(kCMTimeIndefinite.description(), QStringLiteral("{INDEFINITE}"));

    // A negative value has to survive the trip through a dictionary with its sign and its
    // timescale.
    const MediaTime back = MediaTime::makeFromDictionary(MediaTime::make(-2112, 48000).asDictionary());
    EXPECT_EQ(back.value, -2112);
    EXPECT_EQ(back.timescale, 48000);
    EXPECT_EQ(MediaTime::makeFromDictionary({{"value", 1024}, {"timescale", 48000}}),
              MediaTime::make(1024, 48000));
    // A missing timescale must not be filled in with a default.
    EXPECT_FALSE(MediaTime::makeFromDictionary({{"value", 1024}}).isValid());
}

TEST(MediaTime, Ranges)
{
    const TimeRange r = TimeRange::make(MediaTime::make(10, 1), MediaTime::make(5, 1));
    EXPECT_TRUE(r.containsTime(MediaTime::make(10, 1)));
    EXPECT_FALSE(r.containsTime(MediaTime::make(15, 1))); // the end is outside
    EXPECT_EQ(r.end(), MediaTime::make(15, 1));
    // [10, 15) and [12, 22) overlap from 12 to 15: the later start, and a duration of 3 up to the
    // earlier end.
    const TimeRange i = r.intersection(TimeRange::make(MediaTime::make(12, 1), MediaTime::make(10, 1)));
    EXPECT_EQ(i.start, MediaTime::make(12, 1));
    EXPECT_EQ(i.duration, MediaTime::make(3, 1));
    // Ranges that do not meet give an empty range, not one with a negative duration, which the
    // next check shows to be invalid.
    EXPECT_TRUE(r.intersection(TimeRange::make(MediaTime::make(20, 1), MediaTime::make(1, 1))).isEmpty());
    EXPECT_FALSE(TimeRange::make(kCMTimeZero, MediaTime::make(-1, 1)).isValid());
    EXPECT_EQ(r.description(), QStringLiteral("{{10/1 = 10.000}, {5/1 = 5.000}}"));
}

} // namespace
