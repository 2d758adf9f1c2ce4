/*
 * Does exact arithmetic on rational times and on the ranges built from them. Operations first
 * settle the values that are not numbers, then work on 128-bit fractions, and for sums and integer
 * ratios hand the result to fromRational(), which finds a timescale where it fits 64 bits. The
 * rounded flag travels from operands to results, so a time keeps the mark once precision was lost.
 * Ordering rests on compare(), which minimum(), maximum() and the TimeRange methods use, so a
 * change to its ranking changes how ranges meet.
 */
#include "platform/media/MediaTime.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace
{

using i128 = __int128;

constexpr i128 kInt64Max = std::numeric_limits<int64_t>::max();
constexpr i128 kInt64Min = std::numeric_limits<int64_t>::min();

bool fitsInt64(i128 v)
{
    return v >= kInt64Min && v <= kInt64Max;
}

int sign(i128 v)
{
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

// num ÷ den (den > 0) rounded by a method that does not depend on the timescales.
i128 divideRounding(i128 num, i128 den, MediaTimeRoundingMethod method, bool& inexact)
{
    // Each method corrects this truncated quotient by at most one. For -7 / 2, q is -3 and r is
    // -1: toward zero and toward positive infinity keep -3, the others give -4.
    i128 q = num / den;       // truncates toward zero
    const i128 r = num % den; // same sign as num
    inexact = r != 0;
    if (!inexact)
        return q;
    switch (method) {
    case MediaTimeRoundingMethod::RoundTowardZero:
        break;
    case MediaTimeRoundingMethod::RoundAwayFromZero:
        // The step follows the sign of num because q may be 0 and have none: 1 / 3 truncates to 0
        // and must become 1, -1 / 3 must become -1.
        q += sign(num);
        break;
    case MediaTimeRoundingMethod::RoundTowardPositiveInfinity:
        // With a negative remainder, truncation has already moved the quotient up, so only a
        // positive one needs the step.
        if (r > 0)
            q += 1;
        break;
    case MediaTimeRoundingMethod::RoundTowardNegativeInfinity:
        if (r < 0)
            q -= 1;
        break;
    case MediaTimeRoundingMethod::QuickTime: // resolved by the caller
    case MediaTimeRoundingMethod::RoundHalfAwayFromZero:
    default: {
        // Doubling the remainder compares it with one half without fractions; a tie such as 5 / 2
        // has twice equal to den and goes away from zero, to 3.
        const i128 twice = (r < 0 ? -r : r) * 2;
        if (twice >= den)
            q += sign(num);
        break;
    }
    }
    return q;
}

MediaTime saturated(int s)
{
    return s < 0 ? kCMTimeNegativeInfinity : kCMTimePositiveInfinity;
}

// The time num/den seconds (den > 0) at timescale ts, rounded half away from zero; while the
// value does not fit 64 bits the timescale is halved, and below 1 the result saturates.
MediaTime fromRational(i128 num, i128 den, int64_t ts, uint32_t extraFlags, CMTimeEpoch epoch)
{
    bool rounded = false;
    // A least common multiple may not fit a 32-bit timescale: 2147483647 and 2 give 4294967294,
    // which is capped here. The cap alone does not mark the time as rounded; an inexact division
    // below does.
    if (ts > kCMTimeMaxTimescale) {
        ts = kCMTimeMaxTimescale;
    }
    while (ts >= 1) {
        bool inexact = false;
        // The value is computed from the original fraction on each turn, so halvings do not add up
        // rounding errors. Callers keep num below 2^95 and ts is below 2^31, so the product stays
        // within 128 bits.
        const i128 v = divideRounding(num * ts, den, MediaTimeRoundingMethod::RoundHalfAwayFromZero, inexact);
        rounded = rounded || inexact;
        if (fitsInt64(v)) {
            MediaTime t{int64_t(v), CMTimeScale(ts), kCMTimeFlags_Valid | extraFlags, epoch};
            if (rounded)
                t.flags |= kCMTimeFlags_HasBeenRounded;
            return t;
        }
        // A time moved to a smaller timescale is marked as rounded even if the division there
        // comes out even.
        rounded = true;
        ts /= 2;
    }
    return saturated(sign(num));
}

// Places the kinds of time in one order, so that compare() looks at values and epochs only when
// both times are numbers. Validity is tested first because the other tests are false for an
// invalid time.
int rank(const MediaTime& t)
{
    if (!t.isValid())
        return 4;
    if (t.isNumeric())
        return 1;
    if (t.isIndefinite())
        return 2;
    if (t.isPositiveInfinity())
        return 3;
    return 0; // negative infinity
}

uint32_t roundedFlag(const MediaTime& a, const MediaTime& b)
{
    return (a.flags | b.flags) & kCMTimeFlags_HasBeenRounded;
}

} // namespace

MediaTime MediaTime::makeWithSeconds(double seconds, CMTimeScale preferredTimescale)
{
    if (preferredTimescale <= 0 || std::isnan(seconds))
        return kCMTimeInvalid;
    if (std::isinf(seconds))
        return seconds > 0 ? kCMTimePositiveInfinity : kCMTimeNegativeInfinity;
    // Limit at 2^63 (exactly representable) so the conversion below cannot overflow.
    constexpr double kLimit = 9223372036854775808.0;
    bool rounded = false;
    // At timescale 1, 2.5 seconds becomes 3/1 with the rounded flag. At timescale 2147483647, 1e10
    // seconds would need about 2.1e19 units, so two halvings bring it to 536870911, where it fits.
    for (int64_t ts = preferredTimescale; ts >= 1; ts /= 2) {
        const double x = seconds * double(ts);
        const double r = std::round(x); // halves away from zero
        // The lower bound is included and the upper is not, because int64_t holds -2^63 but not
        // 2^63.
        if (r < kLimit && r >= -kLimit) {
            MediaTime t{int64_t(r), CMTimeScale(ts), kCMTimeFlags_Valid, 0};
            if (rounded || r != x)
                t.flags |= kCMTimeFlags_HasBeenRounded;
            return t;
        }
        rounded = true;
    }
    return seconds > 0 ? kCMTimePositiveInfinity : kCMTimeNegativeInfinity;
}

MediaTime MediaTime::makeFromDictionary(const QVariantMap& dictionary)
{
    const QVariant v = dictionary.value(QStringLiteral("value"));
    const QVariant s = dictionary.value(QStringLiteral("timescale"));
    bool okV = false;
    bool okS = false;
    const qlonglong value = v.toLongLong(&okV);
    const qlonglong scale = s.toLongLong(&okS);
    if (!okV || !okS)
        return kCMTimeInvalid;
    uint32_t flags = kCMTimeFlags_Valid;
    if (dictionary.contains(QStringLiteral("flags"))) {
        bool okF = false;
        flags = uint32_t(dictionary.value(QStringLiteral("flags")).toLongLong(&okF));
        if (!okF)
            return kCMTimeInvalid;
    }
    const qlonglong epoch = dictionary.value(QStringLiteral("epoch")).toLongLong();
    // The range is checked before the cast to 32 bits, which could turn a large number into a
    // plausible timescale. 0 passes, since infinite and indefinite times are stored with it.
    if (scale > kCMTimeMaxTimescale || scale < 0)
        return kCMTimeInvalid;
    MediaTime t{value, CMTimeScale(scale), flags, epoch};
    // Rejects a number with timescale 0 and flags without the valid bit, and returns the plain
    // invalid time in place of the stray fields.
    return t.isValid() ? t : kCMTimeInvalid;
}

double MediaTime::seconds() const
{
    // Where long double is wider than double, this avoids rounding a large value to 53 bits before
    // the division.
    if (isNumeric())
        return double(static_cast<long double>(value) / static_cast<long double>(timescale));
    if (isPositiveInfinity())
        return std::numeric_limits<double>::infinity();
    if (isNegativeInfinity())
        return -std::numeric_limits<double>::infinity();
    return std::numeric_limits<double>::quiet_NaN();
}

MediaTime MediaTime::convertScale(CMTimeScale newTimescale, MediaTimeRoundingMethod method) const
{
    if (!isValid())
        return kCMTimeInvalid;
    if (!isNumeric())
        return *this;
    if (newTimescale <= 0)
        return kCMTimeInvalid;
    if (newTimescale == timescale)
        return *this;
    MediaTimeRoundingMethod m = method;
    // From 1001/30000 to timescale 600 the exact value is 20.02 and becomes 20; from 1/600 to 1000
    // it is 1.67 and becomes 2.
    if (m == MediaTimeRoundingMethod::QuickTime)
        m = newTimescale < timescale ? MediaTimeRoundingMethod::RoundTowardZero
                                     : MediaTimeRoundingMethod::RoundAwayFromZero;
    bool inexact = false;
    i128 q = divideRounding(i128(value) * newTimescale, timescale, m, inexact);
    // -1/30000 at timescale 600 is -0.02, which truncates to 0 and is put back to -1. The test
    // reads method, not m, because m no longer says QuickTime.
    if (method == MediaTimeRoundingMethod::QuickTime && value < 0 && q == 0)
        q = -1;
    if (!fitsInt64(q))
        return saturated(sign(q));
    // Copying flags keeps an earlier rounded mark even when this conversion is exact.
    MediaTime t{int64_t(q), newTimescale, flags, epoch};
    if (inexact)
        t.flags |= kCMTimeFlags_HasBeenRounded;
    return t;
}

QString MediaTime::description() const
{
    if (!isValid())
        return QStringLiteral("{INVALID}");
    if (isIndefinite())
        return QStringLiteral("{INDEFINITE}");
    if (isPositiveInfinity())
        return QStringLiteral("{+INFINITY}");
    if (isNegativeInfinity())
        return QStringLiteral("{-INFINITY}");
    QString text = QStringLiteral("{%1%2/%3 = %4")
                       .arg(hasBeenRounded() ? QStringLiteral("~") : QString())
                       .arg(value)
                       .arg(timescale)
                       .arg(seconds(), 0, 'f', 3);
    if (epoch != 0)
        text += QStringLiteral(", epoch = %1").arg(epoch);
    return text + QLatin1Char('}');
}

QVariantMap MediaTime::asDictionary() const
{
    return QVariantMap{
        {QStringLiteral("value"), qlonglong(value)},
        {QStringLiteral("timescale"), int(timescale)},
        {QStringLiteral("flags"), uint(flags)},
        {QStringLiteral("epoch"), qlonglong(epoch)},
    };
}

int32_t compare(const MediaTime& a, const MediaTime& b)
{
    const int ra = rank(a);
    const int rb = rank(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    // Two times of the same non-numeric kind are equal whatever their epochs or leftover values.
    if (ra != 1)
        return 0;
    // The epoch outweighs the value: 5 seconds in epoch 0 come before 1 second in epoch 1.
    if (a.epoch != b.epoch)
        return a.epoch < b.epoch ? -1 : 1;
    // Cross-multiplying compares without division, and positive timescales keep the order. 1/2 and
    // 500/1000 both give 1000, so equality means the same moment, not the same fields.
    const i128 l = i128(a.value) * b.timescale;
    const i128 r = i128(b.value) * a.timescale;
    return l < r ? -1 : (l > r ? 1 : 0);
}

namespace
{

// Shared by add() and subtract(); bSign is 1 or -1. The order of the checks decides mixed cases:
// invalid wins over indefinite, and indefinite over the infinities.
MediaTime addSigned(const MediaTime& a, const MediaTime& b, int bSign)
{
    if (!a.isValid() || !b.isValid())
        return kCMTimeInvalid;
    if (a.isIndefinite() || b.isIndefinite())
        return kCMTimeIndefinite;
    const int aInf = a.isPositiveInfinity() ? 1 : (a.isNegativeInfinity() ? -1 : 0);
    // Applying bSign here makes subtracting an infinity the same as adding the opposite one, so
    // +inf - +inf meets the conflict test below and gives invalid.
    const int bInf = (b.isPositiveInfinity() ? 1 : (b.isNegativeInfinity() ? -1 : 0)) * bSign;
    if (aInf != 0 || bInf != 0) {
        if (aInf != 0 && bInf != 0 && aInf != bInf)
            return kCMTimeInvalid;
        return saturated(aInf != 0 ? aInf : bInf);
    }
    // Tested after the infinities, so an infinite operand gives an infinite result even across
    // epochs.
    if (a.epoch != b.epoch)
        return kCMTimeInvalid;
    const uint32_t rounded = roundedFlag(a, b);
    if (a.timescale == b.timescale) {
        const i128 sum = i128(a.value) + i128(b.value) * bSign;
        if (fitsInt64(sum))
            return MediaTime{int64_t(sum), a.timescale, kCMTimeFlags_Valid | rounded, a.epoch};
        // The sum did not fit at the shared timescale, so fromRational() looks for a smaller one.
        return fromRational(sum, a.timescale, a.timescale, rounded, a.epoch);
    }
    // 1/30 + 1/24 has the multiple 120, num 24 + 30 = 54 and den 720, which gives 9/120 exactly.
    // Dividing by g before multiplying keeps the product within 64 bits.
    const int64_t g = std::gcd(int64_t(a.timescale), int64_t(b.timescale));
    const int64_t lcm = int64_t(a.timescale) / g * int64_t(b.timescale);
    const i128 num = i128(a.value) * b.timescale + i128(b.value) * a.timescale * bSign;
    const i128 den = i128(a.timescale) * b.timescale;
    return fromRational(num, den, lcm, rounded, a.epoch);
}

} // namespace

MediaTime add(const MediaTime& a, const MediaTime& b)
{
    return addSigned(a, b, 1);
}

MediaTime subtract(const MediaTime& a, const MediaTime& b)
{
    return addSigned(a, b, -1);
}

MediaTime multiply(const MediaTime& t, int32_t multiplier)
{
    return multiplyByRatio(t, multiplier, 1);
}

MediaTime multiplyByRatio(const MediaTime& t, int32_t multiplier, int32_t divisor)
{
    if (!t.isValid() || divisor == 0)
        return kCMTimeInvalid;
    if (t.isIndefinite())
        return t;
    // The sign of multiplier / divisor, 0 when the multiplier is 0; it decides the result for an
    // infinite time.
    const int s = (multiplier > 0 ? 1 : (multiplier < 0 ? -1 : 0)) * (divisor > 0 ? 1 : -1);
    if (t.isInfinite()) {
        if (s == 0)
            return kCMTimeInvalid;
        return saturated((t.isPositiveInfinity() ? 1 : -1) * s);
    }
    i128 num = i128(t.value) * multiplier;
    i128 den = i128(divisor) * t.timescale;
    // divideRounding() needs a positive divisor, so the sign moves to num. 5/600 times 3 over -2
    // becomes -15 / 1200, or -7.5 units, and rounds to -8/600.
    if (den < 0) {
        num = -num;
        den = -den;
    }
    return fromRational(num, den, t.timescale, t.flags & kCMTimeFlags_HasBeenRounded, t.epoch);
}

MediaTime multiplyByFloat64(const MediaTime& t, double multiplier)
{
    if (!t.isValid() || std::isnan(multiplier))
        return kCMTimeInvalid;
    if (t.isIndefinite())
        return t;
    if (t.isInfinite() || std::isinf(multiplier)) {
        // A finite time counts by its sign when the multiplier is infinite, so zero times infinity
        // is invalid, like infinity times zero.
        const int ts =
            t.isInfinite() ? (t.isPositiveInfinity() ? 1 : -1) : (t.value > 0 ? 1 : (t.value < 0 ? -1 : 0));
        const int ms = multiplier > 0 ? 1 : (multiplier < 0 ? -1 : 0);
        if (ts * ms == 0)
            return kCMTimeInvalid;
        return saturated(ts * ms);
    }
    // 80-bit long double holds every 64-bit value exactly, so only the product is rounded.
    constexpr long double kLimit = 9223372036854775808.0L;
    bool rounded = (t.flags & kCMTimeFlags_HasBeenRounded) != 0;
    for (int64_t ts = t.timescale; ts >= 1; ts /= 2) {
        const long double x = static_cast<long double>(t.value) * multiplier * ts / t.timescale;
        const long double r = std::roundl(x);
        if (r < kLimit && r >= -kLimit) {
            MediaTime out{int64_t(r), CMTimeScale(ts), kCMTimeFlags_Valid, t.epoch};
            if (rounded || r != x)
                out.flags |= kCMTimeFlags_HasBeenRounded;
            return out;
        }
        rounded = true;
    }
    // Reached when the product is too large even at timescale 1. Neither factor can be 0 here, as
    // a zero product would have fitted, so comparing the two signs is enough.
    return saturated((t.value < 0) != (multiplier < 0) ? -1 : 1);
}

MediaTime minimum(const MediaTime& a, const MediaTime& b)
{
    // On a tie the first argument comes back, with its own timescale and flags. Invalid ranks
    // highest, so minimum() of a number and an invalid time is the number, while maximum() is
    // invalid.
    return compare(a, b) <= 0 ? a : b;
}

MediaTime maximum(const MediaTime& a, const MediaTime& b)
{
    return compare(a, b) >= 0 ? a : b;
}

MediaTime absoluteValue(const MediaTime& t)
{
    if (t.isNegativeInfinity())
        return kCMTimePositiveInfinity;
    if (!t.isNumeric() || t.value >= 0)
        return t;
    // Negating through multiply() covers the value -2^63, whose opposite does not fit 64 bits: the
    // timescale is halved, or the result becomes infinite when the timescale is 1.
    return multiply(t, -1);
}

TimeRange TimeRange::fromTimeToTime(const MediaTime& start, const MediaTime& end)
{
    // An end before the start gives a negative duration, which isValid() then refuses.
    return TimeRange{start, subtract(end, start)};
}

bool TimeRange::isValid() const
{
    // A positive infinite duration is accepted, so a range may be open-ended.
    return start.isValid() && duration.isValid() && duration.epoch == 0 && !duration.isNegativeInfinity() &&
           !(duration.isNumeric() && duration.value < 0);
}

bool TimeRange::isEmpty() const
{
    // The comparison is by value, so a duration of 0/600 is as empty as 0/1.
    return isValid() && duration == kCMTimeZero;
}

MediaTime TimeRange::end() const
{
    return isValid() ? add(start, duration) : kCMTimeInvalid;
}

bool TimeRange::containsTime(const MediaTime& t) const
{
    // The end is excluded, so ranges that touch share no time: with {0, 1} and {1, 1}, time 1
    // belongs to the second.
    return isValid() && t.isValid() && compare(start, t) <= 0 && compare(t, end()) < 0;
}

bool TimeRange::containsTimeRange(const TimeRange& other) const
{
    // Ends may coincide, so an empty range at the very end is contained: {2, 0} lies in {0, 2},
    // although containsTime() is false for 2.
    return isValid() && other.isValid() && compare(start, other.start) <= 0 &&
           compare(other.end(), end()) <= 0;
}

TimeRange TimeRange::intersection(const TimeRange& other) const
{
    if (!isValid() || !other.isValid())
        return kCMTimeRangeInvalid;
    const MediaTime s = maximum(start, other.start);
    const MediaTime e = minimum(end(), other.end());
    // Ranges that do not overlap give a valid empty range at the later start: {0, 1} and {5, 1}
    // give {5, 0}. Overlapping ones such as {0, 4} and {2, 4} give {2, 2}.
    if (compare(e, s) <= 0)
        return TimeRange{s, kCMTimeZero};
    return fromTimeToTime(s, e);
}

TimeRange TimeRange::unionRange(const TimeRange& other) const
{
    if (!isValid() || !other.isValid())
        return kCMTimeRangeInvalid;
    // The result also covers the gap between separate ranges: {0, 1} and {5, 1} give {0, 6}. An
    // empty range is not skipped, so {9, 0} stretches {0, 1} to {0, 9}.
    return fromTimeToTime(minimum(start, other.start), maximum(end(), other.end()));
}

QString TimeRange::description() const
{
    return QStringLiteral("{%1, %2}").arg(start.description(), duration.description());
}
