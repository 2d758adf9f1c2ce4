/*
 * Converts between seconds, frame counts and timecode numbers, maps rate types to and from rates
 * and names, and places video frames on a 48 kHz sample grid. A string takes two steps: seconds
 * become a count of real frames, then the dropped numbers are added back before the split into
 * fields. The seconds are those of the timecode display, where a full second holds one whole
 * timecode base of frames, so frameNumberWithDurationInSeconds and
 * durationInSecondsWithFrameNumber must change together to keep the round trip. The audio part
 * works in integers alone.
 */
#include "core/timecode/QLNTimeCodeUtility.h"

#include <cmath>

namespace
{

struct RateRow {
    QLNVideoRateType type;
    const char* string;
    double framesPerSecond;
};

constexpr RateRow kRates[] = {
    {QLNTimeCodeUtility::kRate24p, "24p", 24.0},
    {QLNTimeCodeUtility::kRate25p, "25p", 25.0},
    {QLNTimeCodeUtility::kRate25i, "25i", 25.0},
    {QLNTimeCodeUtility::kRate30p, "30p", 30.0},
    {QLNTimeCodeUtility::kRate30i, "30i", 30.0},
    {QLNTimeCodeUtility::kRate50p, "50p", 50.0},
    {QLNTimeCodeUtility::kRate60p, "60p", 60.0},
    {QLNTimeCodeUtility::kRate2398p, "23.98p", 24000.0 / 1001.0},
    {QLNTimeCodeUtility::kRate2398i, "23.98i", 24000.0 / 1001.0},
    {QLNTimeCodeUtility::kRate2997p, "29.97p", 30000.0 / 1001.0},
    {QLNTimeCodeUtility::kRate2997i, "29.97i", 30000.0 / 1001.0},
    {QLNTimeCodeUtility::kRate5994p, "59.94p", 60000.0 / 1001.0},
};

// Null for a type outside the table; both callers pick their own fallback.
const RateRow* rowFor(QLNVideoRateType type)
{
    for (const RateRow& row : kRates)
        if (row.type == type)
            return &row;
    return nullptr;
}

// Guards the frame arithmetic against int64 overflow: far beyond any real recording.
constexpr double kMaxFrames = 4.0e18;

int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Expects a timecode number, with the dropped numbers already added back. Number 1802 on base 30
// is 60 seconds and 2 frames, 00:01:00;02. A base or number of 0 or less leaves the fields at
// zero, which also avoids dividing by zero.
QString timeCodeString(int64_t timecodeFrame, int64_t base, bool dropFrame)
{
    unsigned long hours = 0, minutes = 0, seconds = 0, frames = 0;
    if (base > 0 && timecodeFrame > 0) {
        frames = static_cast<unsigned long>(timecodeFrame % base);
        const int64_t totalSeconds = timecodeFrame / base;
        seconds = static_cast<unsigned long>(totalSeconds % 60);
        minutes = static_cast<unsigned long>((totalSeconds / 60) % 60);
        hours = static_cast<unsigned long>((totalSeconds / 3600) % 24);
    }
    return QString::asprintf("%02lu:%02lu:%02lu%s%02lu", hours, minutes, seconds, dropFrame ? ";" : ":",
                             frames);
}

} // namespace

double QLNTimeCodeUtility::frameRateForRateType(QLNVideoRateType rateType)
{
    const RateRow* row = rowFor(rateType);
    return row ? row->framesPerSecond : 1.0;
}

// The 0.01 window takes 23.976 for 23.98 (0.004 off) yet keeps 29.97 apart from 30. The interlaced
// flag has no effect at 60, 59.94, 50 and 24. NaN fails each comparison and, like 48, ends at
// kRate2398p.
QLNVideoRateType QLNTimeCodeUtility::videoRateTypeWithDouble(double fps, bool interlaced)
{
    const auto near = [fps](double rate) { return std::fabs(fps - rate) < 0.01; };
    if (near(60.0))
        return kRate60p;
    if (near(59.94))
        return kRate5994p;
    if (near(50.0))
        return kRate50p;
    if (near(30.0))
        return interlaced ? kRate30i : kRate30p;
    if (near(29.97))
        return interlaced ? kRate2997i : kRate2997p;
    if (near(25.0))
        return interlaced ? kRate25i : kRate25p;
    if (near(24.0))
        return kRate24p;
    if (near(23.98))
        return interlaced ? kRate2398i : kRate2398p;
    return kRate2398p;
}

QString QLNTimeCodeUtility::stringFromFrameRate(QLNVideoRateType rateType)
{
    const RateRow* row = rowFor(rateType);
    return row ? QString::fromLatin1(row->string) : QStringLiteral("unsupported frame rate");
}

// Matches the whole text exactly. Interlaced names have no bare form, so "25" means 25p. Unknown
// text gives the same answer as "23.98", so a caller cannot detect it from the result.
QLNVideoRateType QLNTimeCodeUtility::frameRateFromString(const QString& s)
{
    static const struct {
        const char* progressive;
        const char* bare;
        QLNVideoRateType type;
    } kNames[] = {
        {"23.98p", "23.98", kRate2398p}, {"24p", "24", kRate24p},    {"25p", "25", kRate25p},
        {"29.97p", "29.97", kRate2997p}, {"30p", "30", kRate30p},    {"50p", "50", kRate50p},
        {"59.94p", "59.94", kRate5994p}, {"60p", "60", kRate60p},    {"23.98i", nullptr, kRate2398i},
        {"25i", nullptr, kRate25i},      {"30i", nullptr, kRate30i}, {"29.97i", nullptr, kRate2997i},
    };
    for (const auto& name : kNames) {
        if (s == QLatin1String(name.progressive) || (name.bare && s == QLatin1String(name.bare)))
            return name.type;
    }
    return kRate2398p;
}

int64_t QLNTimeCodeUtility::timecodeBase(double frameRate)
{
    // The negated comparison also rejects NaN. Callers have to test for the 0 before they divide
    // by the base.
    if (!(frameRate > 0.0) || !std::isfinite(frameRate) || frameRate > 1.0e6)
        return 0;
    // A rate computed as 25.0000001 still counts on a base of 25.
    return static_cast<int64_t>(std::ceil(frameRate - 1.0e-6));
}

int64_t QLNTimeCodeUtility::droppedFramesPerMinute(int64_t base)
{
    return (base > 0 && base % 30 == 0) ? 2 * (base / 30) : 0;
}

// Whole seconds count base frames each, the remainder counts at the real rate. 60 s at 29.97 drop
// frame is 60 x 30 = 1800, less 2 for the one minute begun, so 1798. At 600 s the tenth minute
// drops nothing: 18000 - 2 x (10 - 1) = 17982.
int64_t QLNTimeCodeUtility::frameNumberWithDurationInSeconds(double seconds, double frameRate, bool dropFrame)
{
    const int64_t base = timecodeBase(frameRate);
    if (base == 0 || !std::isfinite(seconds) || seconds < 0.0)
        return 0;
    const double s = seconds + 0.0001; // absorbs representation error of the caller's sum
    // Must precede the casts, because converting a double beyond the int64 range is undefined.
    if (s * static_cast<double>(base) > kMaxFrames)
        return 0;
    const double whole = std::floor(s);
    const int64_t hours = static_cast<int64_t>(std::floor(s / 3600.0));
    const int64_t minutes =
        static_cast<int64_t>(std::floor((s - static_cast<double>(hours) * 3600.0) / 60.0));
    const double fraction = s - whole;
    int64_t frames = base * static_cast<int64_t>(whole) + static_cast<int64_t>(fraction * frameRate);
    if (dropFrame) {
        const int64_t m = hours * 60 + minutes;
        frames -= droppedFramesPerMinute(base) * (m - m / 10);
    }
    return frames;
}

int64_t QLNTimeCodeUtility::modifiedFrameNumberWithFrameNumber(int64_t n, double frameRate, bool dropFrame)
{
    if (n < 0)
        return 0;
    if (!dropFrame)
        return n;
    const int64_t base = timecodeBase(frameRate);
    const int64_t drop = droppedFramesPerMinute(base);
    if (drop == 0)
        return n;
    const int64_t perTenMinutes = 600 * base - 9 * drop; // 17,982 at 29.97
    const int64_t perMinute = 60 * base - drop;          // 1,798 at 29.97
    const int64_t rest = n % perTenMinutes;
    // The first minute of a ten-minute block is longer than the other nine by drop frames, hence
    // the shift; max keeps the numerator from going negative. Frame 1799 gives 1797 / 1798 = 0 and
    // stays, frame 1800 gives 1 and becomes 1802.
    return n + 9 * drop * (n / perTenMinutes) + drop * ((std::max(rest, drop) - drop) / perMinute);
}

// Frame 1800 at 29.97 drop frame is number 1802, so the result is 60 + 2 / 29.97, about 60.0667 s,
// and not the 60.06 s that 1800 frame durations last.
double QLNTimeCodeUtility::durationInSecondsWithFrameNumber(int64_t n, double frameRate, bool dropFrame)
{
    const int64_t base = timecodeBase(frameRate);
    if (base == 0 || n < 0)
        return 0.0;
    const int64_t t = modifiedFrameNumberWithFrameNumber(n, frameRate, dropFrame);
    return static_cast<double>(floorDiv(t, base)) + static_cast<double>(t % base) / frameRate;
}

QString QLNTimeCodeUtility::timeCodeStringWithSeconds(double seconds, double frameRate, bool dropFrame)
{
    const int64_t n = frameNumberWithDurationInSeconds(seconds, frameRate, dropFrame);
    const int64_t t = modifiedFrameNumberWithFrameNumber(n, frameRate, dropFrame);
    return timeCodeString(t, timecodeBase(frameRate), dropFrame);
}

// Subtracts timecode numbers, not frame counts. From 10 s to 70 s at 29.97 drop frame that is 2100
// - 300 = 1800, shown as 00:01:00;00; the counts 2098 and 300 would show 00:00:59;28.
QString QLNTimeCodeUtility::durationTimeCodeStringWithBetween(double firstTime, double secondTime,
                                                              double frameRate, bool dropFrame)
{
    const int64_t first = modifiedFrameNumberWithFrameNumber(
        frameNumberWithDurationInSeconds(firstTime, frameRate, dropFrame), frameRate, dropFrame);
    const int64_t second = modifiedFrameNumberWithFrameNumber(
        frameNumberWithDurationInSeconds(secondTime, frameRate, dropFrame), frameRate, dropFrame);
    // A reversed span would print as huge unsigned fields; it shows as zero instead.
    return timeCodeString(second > first ? second - first : 0, timecodeBase(frameRate), dropFrame);
}

// The frame arithmetic does not consult this. It drops by timecode base, and 30 and 60 share their
// bases with 29.97 and 59.94.
bool QLNTimeCodeUtility::dropFrameAvailableForRate(QLNVideoRateType rateType)
{
    return rateType == kRate2997p || rateType == kRate2997i || rateType == kRate5994p;
}

uint64_t QLNTimeCodeUtility::audioSampleOffsetForFrameDuration(const MediaTime& frameDuration,
                                                               uint64_t frameNumber)
{
    if (!frameDuration.isNumeric() || frameDuration.value <= 0)
        return 0;
    // floor(n x 48000 x value / timescale) exactly: the cadence 1601, 1602, ... at 29.97 must
    // not drift with floating-point rounding.
    using u128 = unsigned __int128;
    const u128 scaled = u128(frameNumber) * 48000u;
    const u128 timescale = u128(uint32_t(frameDuration.timescale));
    const u128 value = u128(uint64_t(frameDuration.value));
    // Dividing first keeps the products within 128 bits. Frame 1 at 1001/30000: 48000 / 30000 is 1
    // rest 18000, so the offset is 1001 + 18000 x 1001 / 30000 = 1001 + 600 = 1601.
    const u128 whole = scaled / timescale;
    const u128 rest = scaled % timescale;
    // Bounds whole x value to 64 bits. Adding the second term can still pass that limit, hence the
    // check on the sum.
    if (whole > u128(UINT64_MAX) / value)
        return UINT64_MAX;
    const u128 offset = whole * value + (rest * value) / timescale;
    return offset > u128(UINT64_MAX) ? UINT64_MAX : uint64_t(offset);
}

// A difference of two offsets, so frame lengths add up to the next frame's offset and rounding
// never accumulates. Where both offsets are saturated the result is 0.
uint64_t QLNTimeCodeUtility::audioSamplesPerFrameForFrameDuration(const MediaTime& frameDuration,
                                                                  uint64_t frameNumber)
{
    // frameNumber + 1 would wrap to 0 here.
    if (frameNumber == UINT64_MAX)
        return 0;
    return audioSampleOffsetForFrameDuration(frameDuration, frameNumber + 1) -
           audioSampleOffsetForFrameDuration(frameDuration, frameNumber);
}
