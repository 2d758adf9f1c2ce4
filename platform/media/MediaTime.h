#pragma once
// Rational media time: a 64-bit count of 1/timescale seconds, with flags for the values that are
// not numbers (invalid, indefinite, +/- infinity) and an epoch that separates otherwise equal
// times (loops). Arithmetic follows the platform's rules so that times computed here match the
// platform's own: mixed timescales meet at their least common multiple, overflow
// halves the timescale (rounding half away from zero), and only then saturates to infinity.
// Intermediate products are 128-bit, so no operation overflows silently or divides by zero.
#include <QString>
#include <QVariantMap>
#include <compare>
#include <cstdint>

using CMTimeValue = int64_t;
using CMTimeScale = int32_t;
using CMTimeEpoch = int64_t;

enum CMTimeFlags : uint32_t {
    kCMTimeFlags_Valid = 1u << 0,
    kCMTimeFlags_HasBeenRounded = 1u << 1,
    kCMTimeFlags_PositiveInfinity = 1u << 2,
    kCMTimeFlags_NegativeInfinity = 1u << 3,
    kCMTimeFlags_Indefinite = 1u << 4,
    kCMTimeFlags_ImpliedValueFlagsMask =
        kCMTimeFlags_PositiveInfinity | kCMTimeFlags_NegativeInfinity | kCMTimeFlags_Indefinite,
};

// The platform's numbering (stored in settings and named by number elsewhere: "method 4").
enum class MediaTimeRoundingMethod : uint32_t {
    RoundHalfAwayFromZero = 1,
    RoundTowardZero = 2,
    RoundAwayFromZero = 3,
    // Toward zero when the new timescale is smaller, away from zero when it is larger; a negative
    // time never becomes 0 but -1/newTimescale.
    QuickTime = 4,
    RoundTowardPositiveInfinity = 5,
    RoundTowardNegativeInfinity = 6,
    Default = RoundHalfAwayFromZero,
};

inline constexpr CMTimeScale kCMTimeMaxTimescale = 0x7fffffff;

struct MediaTime {
    CMTimeValue value = 0;
    CMTimeScale timescale = 0;
    uint32_t flags = 0;
    CMTimeEpoch epoch = 0;

    // A timescale of 0 or below gives an invalid time.
    static constexpr MediaTime make(CMTimeValue value, CMTimeScale timescale)
    {
        return timescale > 0 ? MediaTime{value, timescale, kCMTimeFlags_Valid, 0} : MediaTime{};
    }
    static constexpr MediaTime makeWithEpoch(CMTimeValue value, CMTimeScale timescale, CMTimeEpoch epoch)
    {
        MediaTime t = make(value, timescale);
        if (t.isValid())
            t.epoch = epoch;
        return t;
    }
    // Seconds rounded half away from zero at the preferred timescale (halved while the value would
    // overflow); NaN gives invalid, +/-inf the infinities.
    static MediaTime makeWithSeconds(double seconds, CMTimeScale preferredTimescale);
    // The form of asDictionary; "value" and "timescale" are required, "flags" defaults to valid.
    static MediaTime makeFromDictionary(const QVariantMap& dictionary);

    static constexpr MediaTime invalid() { return MediaTime{}; }
    static constexpr MediaTime zero() { return MediaTime{0, 1, kCMTimeFlags_Valid, 0}; }
    static constexpr MediaTime indefinite()
    {
        return MediaTime{0, 0, kCMTimeFlags_Valid | kCMTimeFlags_Indefinite, 0};
    }
    static constexpr MediaTime positiveInfinity()
    {
        return MediaTime{0, 0, kCMTimeFlags_Valid | kCMTimeFlags_PositiveInfinity, 0};
    }
    static constexpr MediaTime negativeInfinity()
    {
        return MediaTime{0, 0, kCMTimeFlags_Valid | kCMTimeFlags_NegativeInfinity, 0};
    }

    // Valid needs the flag and, for a number, a positive timescale: a hand-built time with timescale
    // 0 counts as invalid rather than dividing by zero later.
    constexpr bool isValid() const
    {
        return (flags & kCMTimeFlags_Valid) &&
               ((flags & kCMTimeFlags_ImpliedValueFlagsMask) || timescale > 0);
    }
    constexpr bool isNumeric() const { return isValid() && !(flags & kCMTimeFlags_ImpliedValueFlagsMask); }
    constexpr bool isIndefinite() const { return isValid() && (flags & kCMTimeFlags_Indefinite); }
    constexpr bool isPositiveInfinity() const
    {
        return isValid() && !(flags & kCMTimeFlags_Indefinite) && (flags & kCMTimeFlags_PositiveInfinity);
    }
    constexpr bool isNegativeInfinity() const
    {
        return isValid() && !(flags & kCMTimeFlags_Indefinite) && !(flags & kCMTimeFlags_PositiveInfinity) &&
               (flags & kCMTimeFlags_NegativeInfinity);
    }
    constexpr bool isInfinite() const { return isPositiveInfinity() || isNegativeInfinity(); }
    constexpr bool hasBeenRounded() const { return isNumeric() && (flags & kCMTimeFlags_HasBeenRounded); }

    // NaN for invalid and indefinite times, +/-inf for the infinities.
    double seconds() const;
    // Non-numeric times come back unchanged; a timescale of 0 or below gives invalid; a value that
    // does not fit 64 bits at the new timescale saturates to the infinity of its sign.
    MediaTime convertScale(CMTimeScale newTimescale,
                           MediaTimeRoundingMethod method = MediaTimeRoundingMethod::Default) const;
    // "{1001/30000 = 0.033}", "{INVALID}", "{INDEFINITE}", "{+INFINITY}", "{-INFINITY}"; a rounded
    // value is marked "~", a non-zero epoch is appended.
    QString description() const;
    // {"value", "timescale", "flags", "epoch"} as 64-bit and 32-bit integers.
    QVariantMap asDictionary() const;
};

inline constexpr MediaTime kCMTimeInvalid = MediaTime::invalid();
inline constexpr MediaTime kCMTimeZero = MediaTime::zero();
inline constexpr MediaTime kCMTimeIndefinite = MediaTime::indefinite();
inline constexpr MediaTime kCMTimePositiveInfinity = MediaTime::positiveInfinity();
inline constexpr MediaTime kCMTimeNegativeInfinity = MediaTime::negativeInfinity();

// -1, 0 or 1. Order: -inf < numbers (by epoch, then value) < indefinite < +inf < invalid; two
// invalid times are equal.
int32_t compare(const MediaTime& a, const MediaTime& b);
// Invalid when either is invalid or the epochs differ; indefinite when either is; +inf + -inf is
// invalid.
MediaTime add(const MediaTime& a, const MediaTime& b);
MediaTime subtract(const MediaTime& a, const MediaTime& b);
// Same timescale unless the value overflows (then halved, rounding half away from zero). An
// infinity times 0 is invalid; times a negative number it changes sign.
MediaTime multiply(const MediaTime& t, int32_t multiplier);
MediaTime multiplyByFloat64(const MediaTime& t, double multiplier);
// t × multiplier ÷ divisor at t's timescale; a divisor of 0 gives invalid.
MediaTime multiplyByRatio(const MediaTime& t, int32_t multiplier, int32_t divisor);
MediaTime minimum(const MediaTime& a, const MediaTime& b);
MediaTime maximum(const MediaTime& a, const MediaTime& b);
MediaTime absoluteValue(const MediaTime& t);

inline bool operator==(const MediaTime& a, const MediaTime& b)
{
    return compare(a, b) == 0;
}
inline std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b)
{
    return compare(a, b) <=> 0;
}
inline MediaTime operator+(const MediaTime& a, const MediaTime& b)
{
    return add(a, b);
}
inline MediaTime operator-(const MediaTime& a, const MediaTime& b)
{
    return subtract(a, b);
}
inline MediaTime& operator+=(MediaTime& a, const MediaTime& b)
{
    return a = add(a, b);
}
inline MediaTime& operator-=(MediaTime& a, const MediaTime& b)
{
    return a = subtract(a, b);
}

// A start and a duration.
struct TimeRange {
    MediaTime start;
    MediaTime duration;

    static constexpr TimeRange make(MediaTime start, MediaTime duration)
    {
        return TimeRange{start, duration};
    }
    static TimeRange fromTimeToTime(const MediaTime& start, const MediaTime& end);

    // Start and duration valid, duration not negative and of epoch 0.
    bool isValid() const;
    bool isEmpty() const;
    MediaTime end() const;
    // start <= t < end.
    bool containsTime(const MediaTime& t) const;
    bool containsTimeRange(const TimeRange& other) const;
    TimeRange intersection(const TimeRange& other) const;
    TimeRange unionRange(const TimeRange& other) const;
    // "{{start}, {duration}}".
    QString description() const;
    bool operator==(const TimeRange& o) const { return start == o.start && duration == o.duration; }
};

inline constexpr TimeRange kCMTimeRangeZero = TimeRange{kCMTimeZero, kCMTimeZero};
inline constexpr TimeRange kCMTimeRangeInvalid = TimeRange{kCMTimeInvalid, kCMTimeInvalid};

// The timing of one sample (or of every sample, when a buffer has a single entry).
struct SampleTimingInfo {
    MediaTime duration;
    MediaTime presentationTimeStamp;
    MediaTime decodeTimeStamp;

    bool operator==(const SampleTimingInfo& o) const = default;
};

inline constexpr SampleTimingInfo kCMTimingInfoInvalid = SampleTimingInfo{};
