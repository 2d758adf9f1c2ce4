/*
 * Makes timecode from the local time of day instead of an incoming signal. updateCurrentTimeCode()
 * hands the stored rate, the drop flag and the present time to timecodeWithFramesPerSecond(),
 * which works out the seconds since local midnight and adds the resulting value to the base
 * class's history. The settings and the rate setter keep the flag in step with the rate: on for
 * fractional rates, except near 23.98, where it is off.
 */
#include "control/timecode/MacClockTimecodeSource.h"

#include <cmath>
#include <ctime>

namespace
{

// Seconds from the Unix epoch to 1 January 2001 UTC.
constexpr double kReferenceDateOffset = 978307200.0;

bool isWholeRate(double rate)
{
    return std::fabs(rate - std::round(rate)) < 0.0001;
}

bool is2398(double rate)
{
    // The tolerance takes in both 23.98 and 23.976 but not 24, which is 0.02 away.
    return std::fabs(rate - 23.98) < 0.01;
}

} // namespace

MacClockTimecodeSource::MacClockTimecodeSource()
{
    setSourceType(MacClock);
}

MacClockTimecodeSource::~MacClockTimecodeSource() = default;

void MacClockTimecodeSource::applySettingsFromDictionary(const QVariantMap& settings)
{
    QLNTimecodeSource::applySettingsFromDictionary(settings);
    // Gives no value for a missing key or a non-numeric type, so the stored setting stays.
    const auto number = [&](const QString& key) -> std::optional<double> {
        const QVariant v = settings.value(key);
        const int t = v.typeId();
        if (t == QMetaType::Double || t == QMetaType::Int || t == QMetaType::LongLong ||
            t == QMetaType::UInt || t == QMetaType::ULongLong || t == QMetaType::Bool ||
            t == QMetaType::Float)
            return v.toDouble();
        return std::nullopt;
    };
    if (const auto rate = number(MacClockFrameRateKey))
        storeFramesPerSecond(*rate);
    if (const auto drop = number(MacClockDropFrameKey))
        setDropFrame(*drop != 0);
    const double rate = framesPerSecond();
    // Has to follow both settings, because a fractional rate overrides the drop key: 29.97 is made
    // drop frame even if the key says no. At a whole rate the key stands.
    if (!isWholeRate(rate))
        setDropFrame(!is2398(rate));
}

QVariantMap MacClockTimecodeSource::settingsDictionary() const
{
    QVariantMap d = QLNTimecodeSource::settingsDictionary();
    d.insert(MacClockFrameRateKey, framesPerSecond());
    d.insert(MacClockDropFrameKey, dropFrame());
    return d;
}

QString MacClockTimecodeSource::userDescription() const
{
    return QStringLiteral("Mac Clock (fps:%1 %2)")
        .arg(framesPerSecond(), 0, 'f', 2)
        .arg(dropFrame() ? QStringLiteral("Drop frame") : QStringLiteral("Non drop frame"));
}

void MacClockTimecodeSource::setFramesPerSecond(double framesPerSecond)
{
    storeFramesPerSecond(framesPerSecond);
    // Unlike the settings path, a whole rate clears the flag here.
    setDropFrame(!isWholeRate(framesPerSecond) && !is2398(framesPerSecond));
}

std::optional<QLNTimeValue> MacClockTimecodeSource::timecodeWithFramesPerSecond(double framesPerSecond,
                                                                                bool dropFrame,
                                                                                double absoluteTime,
                                                                                double caMediaTime)
{
    // Infinity or NaN has no defined conversion to time_t.
    if (!std::isfinite(absoluteTime))
        return std::nullopt;
    // Rounding down keeps the fraction between 0 and 1 for times before 2001 too, where the value
    // is negative.
    const double whole = std::floor(absoluteTime);
    const time_t unixSeconds = time_t(whole + kReferenceDateOffset);
    tm local{};
    m_calendarSemaphore.acquire();
    const bool decomposed = localtime_r(&unixSeconds, &local) != nullptr;
    // Released before the result is checked, so the early return cannot leave it held.
    m_calendarSemaphore.release();
    if (!decomposed)
        return std::nullopt;
    // 01:02:03 local time and half a second gives 3600 + 120 + 3 + 0.5 = 3723.5.
    double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + (absoluteTime - whole);
    bool drop = dropFrame;
    if (is2398(framesPerSecond)) {
        // At this rate 24 counted frames take 1.001 s, so an unscaled count would fall behind the
        // clock. 3600 s becomes 3603.6 s, which at 24000/1001 frames per second is 86400 frames,
        // exactly 24 * 3600.
        seconds *= 1.001;
        drop = false;
    }
    QLNTimeValue value = QLNTimeValue::fromSeconds(seconds, framesPerSecond, drop);
    value.setTimestamp(absoluteTime);
    // Seconds become nanoseconds, so 2.5 is stored as 2500000000. Zero stands for no usable host
    // time.
    value.setHostTime(caMediaTime > 0 ? uint64_t(caMediaTime * 1e9) : 0);
    addSMPTEValue(value);
    return value;
}

void MacClockTimecodeSource::updateCurrentTimeCode()
{
    // The returned value is not needed here, since the call has already added it to the history.
    timecodeWithFramesPerSecond(framesPerSecond(), dropFrame(), currentAbsoluteTime(),
                                currentHostTime() + CATimeOffset());
}
