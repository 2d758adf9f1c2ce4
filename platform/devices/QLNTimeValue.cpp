/*
 * Converts a frame count at a given rate to and from its timecode label, seconds, a packed 32-bit
 * form, a dictionary, an SMPTETime record and media timecode samples. A value stores the count,
 * the rate and the drop-frame flag; the label is derived on demand, after the count is wrapped
 * into one day. The constructors normalise the rate and clear a drop flag the rate cannot carry,
 * and the rest of the code depends on that when it compares rates exactly. labelOf and
 * frameNumberFromFields are inverses and must change together. Two caches are shared between
 * calls: the day length per thread, and the format descriptions under a mutex.
 */
#include "platform/devices/QLNTimeValue.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "platform/media/BlockBuffer.h"

namespace
{

// Index = rate code of the data form; never reorder (stored in files).
constexpr double kRates[] = {30.0,
                             24000.0 / 1001.0,
                             24.0,
                             25.0,
                             30000.0 / 1001.0,
                             48.0,
                             50.0,
                             60000.0 / 1001.0,
                             60.0,
                             48000.0 / 1001.0,
                             96000.0 / 1001.0,
                             96.0,
                             100.0,
                             120000.0 / 1001.0,
                             120.0,
                             12.5,
                             15.0,
                             15000.0 / 1001.0,
                             10.0,
                             20.0,
                             72.0,
                             90.0};
// The packed form has five bits for the code, so the table can grow at its end to 32 entries at
// most.
constexpr int kRateCount = int(sizeof(kRates) / sizeof(kRates[0]));

// Finds an entry for any rate, however far off; a caller that needs a real match must check the
// distance itself, as normalizedFrameRate does.
int nearestRateCode(double fps)
{
    int best = 0;
    for (int i = 1; i < kRateCount; ++i)
        if (std::fabs(kRates[i] - fps) < std::fabs(kRates[best] - fps))
            best = i;
    return best;
}

bool dropAllowed(double fps)
{
    // 1000/1001 multiples of 30.
    const double nominal = std::round(fps * 1.001);
    // The tolerance is tight enough that a typed 29.97 fails, being 0.00003 off 30000/1001, so the
    // rate must be normalised first. 59.94 passes; 23.976 fails because 24 is no multiple of 30,
    // and exactly 30 fails because it is not a 1000/1001 rate.
    return std::fabs(nominal * 1000.0 / 1001.0 - fps) < 1e-6 && int(nominal) % 30 == 0;
}

// Frames counted in one label second: 30 for 29.97, 24 for 23.976, 25 for 25.
int baseOf(double fps)
{
    // Written as a negation so that NaN takes this branch as well.
    if (!(fps > 0))
        return 30;
    const double nominal = std::round(fps * 1.001);
    if (std::fabs(nominal * 1000.0 / 1001.0 - fps) < 0.01 && std::fabs(nominal - fps) >= 0.01)
        return int(nominal);
    // At least 1, because labelOf divides by the base.
    return std::max(1, int(std::lround(fps)));
}

// Frame numbers the drop-frame counter skips each minute (0 without drop frame).
int dropsPerMinute(int base, bool drop)
{
    // 2 for base 30, 4 for base 60 and 8 for base 120.
    return drop ? base / 15 : 0;
}

int64_t wrapIntoDay(int64_t frame, int64_t perDay)
{
    // % keeps the sign of the dividend, hence the second step: at 25 fps frame -1 becomes 2159999,
    // which is 23:59:59:24.
    return perDay > 0 ? ((frame % perDay) + perDay) % perDay : frame;
}

struct Fields {
    int64_t h, m, s, f;
};

// Counted frames → the label's fields.
Fields labelOf(int64_t frame, int base, bool drop)
{
    // Drop frame skips numbers, not pictures: every minute but each tenth one starts at frame d.
    // At 29.97 a ten-minute block therefore holds 17982 frames, its first minute 1800 and the
    // other nine 1798. The frame must not be negative; callers wrap it into the day first.
    const int d = dropsPerMinute(base, drop);
    if (d > 0) {
        const int64_t per10 = int64_t(base) * 600 - 9 * d;
        const int64_t perMinute = int64_t(base) * 60 - d;
        const int64_t tens = frame / per10;
        const int64_t rem = frame % per10;
        // Adds back the skipped numbers so that plain division gives the fields. At 29.97 frame
        // 1799 gains nothing and reads 00:00:59;29, frame 1800 gains 2 and reads 00:01:00;02, and
        // frame 17982 gains 18 and reads 00:10:00;00.
        frame += 9 * d * tens + (rem >= d ? d * ((rem - d) / perMinute) : 0);
    }
    return Fields{(frame / (int64_t(base) * 3600)) % 24, (frame / (int64_t(base) * 60)) % 60,
                  (frame / base) % 60, frame % base};
}

} // namespace

double QLNTimeValue::normalizedFrameRate(double fps)
{
    // No rate comes near the cap; beyond it the label's base would not fit an int.
    constexpr double kMaximumRate = 1e6;
    // Both tests are negated so that NaN also ends up at 30.
    if (!(fps > 0) || !(fps <= kMaximumRate))
        return 30.0;
    const int code = nearestRateCode(fps);
    // Gives the usual short spellings one exact value: 29.97 and 30000/1001 become the same
    // double, so rates can be compared with == afterwards. A rate further than 0.01 from every
    // entry is kept as it is.
    return std::fabs(kRates[code] - fps) < 0.01 ? kRates[code] : fps;
}

int64_t QLNTimeValue::framesPerDay(double fps, bool isDropFrame)
{
    // Asked with every captured frame, nearly always at the rate before: each thread keeps its
    // last answer.
    thread_local double lastFps = 0;
    thread_local bool lastDrop = false;
    thread_local int64_t lastFrames = 0;
    // The key is the rate as passed in, before normalising. The last condition stops the initial
    // zeros from being taken for an answer.
    if (fps == lastFps && isDropFrame == lastDrop && lastFrames > 0)
        return lastFrames;
    const double rate = normalizedFrameRate(fps);
    const int base = baseOf(rate);
    const int d = dropAllowed(rate) && isDropFrame ? dropsPerMinute(base, true) : 0;
    // A day has 144 blocks of ten minutes: 15000 * 144 = 2160000 frames at 25 fps, 17982 * 144 =
    // 2589408 at 29.97 drop frame.
    const int64_t frames = (int64_t(base) * 600 - 9 * d) * 144;
    lastFps = fps;
    lastDrop = isDropFrame;
    lastFrames = frames;
    return frames;
}

QLNTimeValue::QLNTimeValue(int32_t frameNumber, double framesPerSecond, bool isDropFrame)
    : m_valid(true), m_frameNumber(frameNumber), m_fps(normalizedFrameRate(framesPerSecond))
{
    // Tested on the normalised rate, so this has to come after m_fps is set. Asking for drop frame
    // at 25 fps gives a value without it.
    m_drop = isDropFrame && dropAllowed(m_fps);
}

QLNTimeValue::QLNTimeValue(int32_t frameNumber, double framesPerSecond, bool isDropFrame, double timestamp,
                           uint64_t hostTime)
    : QLNTimeValue(frameNumber, framesPerSecond, isDropFrame)
{
    m_timestamp = timestamp;
    m_hostTime = hostTime;
}

int QLNTimeValue::timecodeBase() const
{
    return baseOf(m_fps);
}

QLNTimeValue QLNTimeValue::fromSeconds(double seconds, double framesPerSecond, bool isDropFrame)
{
    const double fps = normalizedFrameRate(framesPerSecond);
    // Floor, since a moment inside a frame belongs to that frame: 1.99 s at 25 fps is 49.75, frame
    // 49. The small addition rescues whole counts that come out just under, such as 2.9999999999.
    // NaN and infinity become frame 0.
    double frames = std::isfinite(seconds) ? std::floor(seconds * fps + 1e-6) : 0.0;
    // Clamped before the cast, because converting an out-of-range double to int32_t is undefined.
    frames = std::clamp(frames, double(INT32_MIN), double(INT32_MAX));
    return QLNTimeValue(int32_t(frames), fps, isDropFrame);
}

std::optional<int32_t> QLNTimeValue::frameNumberFromString(const QString& text, double framesPerSeconds,
                                                           bool isDropFrame)
{
    // The separators carry no meaning here: a semicolon does not turn drop frame on, only the
    // argument does.
    static const QRegularExpression re(
        QStringLiteral("^\\s*(\\d{1,2})[:.](\\d{1,2})[:.](\\d{1,2})[:;.,](\\d{1,3})\\s*$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return frameNumberFromFields(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                                 m.captured(4).toInt(), framesPerSeconds, isDropFrame);
}

std::optional<int32_t> QLNTimeValue::frameNumberFromFields(int hours, int minutes, int seconds, int frames,
                                                           double framesPerSeconds, bool isDropFrame)
{
    const double fps = normalizedFrameRate(framesPerSeconds);
    const int base = baseOf(fps);
    const int64_t h = hours, mi = minutes, s = seconds, f = frames;
    if (h < 0 || mi < 0 || s < 0 || f < 0 || h > 23 || mi > 59 || s > 59 || f >= base)
        return std::nullopt;
    const int d = dropsPerMinute(base, isDropFrame && dropAllowed(fps));
    // At 29.97 this refuses 00:01:00;00 and 00:01:00;01 but accepts 00:10:00;00.
    if (d > 0 && s == 0 && f < d && mi % 10 != 0)
        return std::nullopt; // a label the drop-frame counter never shows
    // Takes off the numbers skipped in all minutes so far except each tenth. At 29.97 drop frame
    // 00:01:00;02 is 1802 - 2 * (1 - 0) = 1800, the frame labelOf started from.
    const int64_t totalMinutes = h * 60 + mi;
    return int32_t(((h * 3600 + mi * 60 + s) * base + f) - d * (totalMinutes - totalMinutes / 10));
}

std::optional<QLNTimeValue> QLNTimeValue::fromString(const QString& text, double framesPerSecond,
                                                     bool isDropFrame)
{
    const std::optional<int32_t> frame = frameNumberFromString(text, framesPerSecond, isDropFrame);
    if (!frame)
        return std::nullopt;
    return QLNTimeValue(*frame, framesPerSecond, isDropFrame);
}

namespace
{
struct TypeRate {
    uint32_t type;
    double fps;
    bool drop;
};
// Searched in both directions, by type and by rate. The fractional rates are written with the same
// expressions as in kRates, which lets the lookup by rate use ==.
const TypeRate kTypes[] = {
    {kSMPTETimeType24, 24.0, false},
    {kSMPTETimeType25, 25.0, false},
    {kSMPTETimeType30Drop, 30.0, true},
    {kSMPTETimeType30, 30.0, false},
    {kSMPTETimeType2997, 30000.0 / 1001.0, false},
    {kSMPTETimeType2997Drop, 30000.0 / 1001.0, true},
    {kSMPTETimeType60, 60.0, false},
    {kSMPTETimeType5994, 60000.0 / 1001.0, false},
    {kSMPTETimeType60Drop, 60.0, true},
    {kSMPTETimeType5994Drop, 60000.0 / 1001.0, true},
    {kSMPTETimeType50, 50.0, false},
    {kSMPTETimeType2398, 24000.0 / 1001.0, false},
};
} // namespace

uint32_t QLNTimeValue::typeWithFramesPerSecond(double framesPerSecond, bool dropFrame)
{
    const double fps = normalizedFrameRate(framesPerSecond);
    const bool drop = dropFrame && dropAllowed(fps);
    for (const TypeRate& t : kTypes)
        if (t.fps == fps && t.drop == drop)
            return t.type;
    // Nearest by rate for rates the record has no type for.
    uint32_t best = kSMPTETimeType30;
    // Only types without drop frame compete here, so 48 fps gets the type for 50.
    double bestDistance = 1e9;
    for (const TypeRate& t : kTypes)
        if (!t.drop && std::fabs(t.fps - fps) < bestDistance) {
            bestDistance = std::fabs(t.fps - fps);
            best = t.type;
        }
    return best;
}

std::optional<QLNTimeValue> QLNTimeValue::fromStringWithSMPTETimeType(const QString& text, uint32_t type)
{
    for (const TypeRate& t : kTypes)
        if (t.type == type)
            return fromString(text, t.fps, t.drop);
    return std::nullopt;
}

std::optional<QLNTimeValue> QLNTimeValue::fromSMPTETime(const SMPTETime& time, double timestamp)
{
    // Field by field, without text: the audio LTC reader makes its values on the device's thread.
    for (const TypeRate& t : kTypes)
        if (t.type == time.mType) {
            // The record's fields get the same range and dropped-label checks as typed text, so a
            // label that cannot exist yields no value.
            const std::optional<int32_t> frame =
                frameNumberFromFields(time.mHours, time.mMinutes, time.mSeconds, time.mFrames, t.fps, t.drop);
            if (!frame)
                return std::nullopt;
            QLNTimeValue v(*frame, t.fps, t.drop);
            v.setTimestamp(timestamp);
            return v;
        }
    return std::nullopt;
}

std::optional<QLNTimeValue> QLNTimeValue::fromDataValue(uint32_t value)
{
    // Layout from the low end: 24 bits of frame number, 5 of rate code, 1 for drop frame, and 2
    // that must be zero. 0x24000708 has the drop bit, code 4 (29.97) and frame 1800, which reads
    // 00:01:00;02.
    const uint32_t code = (value >> 24) & 0x1F;
    if ((value >> 30) != 0 || code >= uint32_t(kRateCount))
        return std::nullopt;
    const bool drop = (value >> 29) & 1;
    const double fps = kRates[code];
    if (drop && !dropAllowed(fps))
        return std::nullopt;
    // A table rate is already normalised and its drop flag checked: an index load reads millions.
    QLNTimeValue t;
    // Sets the members without the normalising constructor, so whatever that constructor
    // guarantees must already hold at this point. Timestamp and host time are not part of the
    // packed form.
    t.m_valid = true;
    t.m_frameNumber = int32_t(value & 0xFFFFFF);
    t.m_fps = fps;
    t.m_drop = drop;
    return t;
}

std::optional<QLNTimeValue> QLNTimeValue::fromData(const QByteArray& data)
{
    if (data.size() != 4)
        return std::nullopt;
    const auto* b = reinterpret_cast<const uint8_t*>(data.constData());
    // Most significant byte first, whatever the machine's byte order, matching dataRepresentation.
    return fromDataValue(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
}

uint32_t QLNTimeValue::dataValue() const
{
    // Wrapped before masking: a day at 120 fps, the highest rate in the table, is 10368000 frames
    // and fits in 24 bits. A count beyond one day comes back as the frame within its day.
    const int64_t frame = wrapIntoDay(m_frameNumber, framesPerDay(m_fps, m_drop)) & 0xFFFFFF;
    return uint32_t(frame) | uint32_t(nearestRateCode(m_fps)) << 24 | (m_drop ? 1u << 29 : 0u);
}

QByteArray QLNTimeValue::dataRepresentation() const
{
    const uint32_t v = dataValue();
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(bytes, 4);
}

QVariantMap QLNTimeValue::dictionaryRepresentation() const
{
    // Unlike the packed form, this keeps the count unwrapped and the exact rate, along with both
    // times. The presentation time stamp is left out.
    return QVariantMap{{QStringLiteral("frameNumber"), m_frameNumber},
                       {QStringLiteral("framesPerSecond"), m_fps},
                       {QStringLiteral("isDropFrame"), m_drop},
                       {QStringLiteral("timestamp"), m_timestamp},
                       {QStringLiteral("hostTime"), qulonglong(m_hostTime)}};
}

std::optional<QLNTimeValue> QLNTimeValue::fromDictionary(const QVariantMap& d)
{
    bool okFrame = false, okFps = false;
    const qlonglong frame = d.value(QStringLiteral("frameNumber")).toLongLong(&okFrame);
    const double fps = d.value(QStringLiteral("framesPerSecond")).toDouble(&okFps);
    // The range is checked on the 64-bit number before it is narrowed. Frame number and rate are
    // required; the other keys read as false or zero when absent.
    if (!okFrame || !okFps || frame < INT32_MIN || frame > INT32_MAX || !(fps > 0))
        return std::nullopt;
    return QLNTimeValue(int32_t(frame), fps, d.value(QStringLiteral("isDropFrame")).toBool(),
                        d.value(QStringLiteral("timestamp")).toDouble(),
                        d.value(QStringLiteral("hostTime")).toULongLong());
}

QString QLNTimeValue::string() const
{
    const int base = timecodeBase();
    const Fields f = labelOf(wrapIntoDay(m_frameNumber, framesPerDay(m_fps, m_drop)), base, m_drop);
    // Base 100 still fits two digits, as its frames end at 99; base 120 needs three.
    const int frameDigits = base > 100 ? 3 : 2;
    // Labels are made for every clip of a REST answer and every row painted: the fields are
    // written straight into the text rather than through five passes of QString::arg.
    if (f.h >= 0 && f.m >= 0 && f.s >= 0 && f.f >= 0) {
        char text[64];
        int n = 0;
        // Digits come out lowest first, so they are collected in a scratch array, padding is
        // written, and then they are copied in reverse. The do loop runs at least once, so 0 still
        // produces a digit.
        const auto put = [&](int64_t value, int width) {
            char digits[24];
            int count = 0;
            do {
                digits[count++] = char('0' + value % 10);
                value /= 10;
            } while (value > 0);
            for (int pad = count; pad < width; ++pad)
                text[n++] = '0';
            while (count > 0)
                text[n++] = digits[--count];
        };
        put(f.h, 2);
        text[n++] = ':';
        put(f.m, 2);
        text[n++] = ':';
        put(f.s, 2);
        // The semicolon is the one sign of drop frame in the text; fromString does not read it
        // back and needs the flag passed in.
        text[n++] = m_drop ? ';' : ':';
        put(f.f, frameDigits);
        return QString::fromLatin1(text, n);
    }
    return QStringLiteral("%1:%2:%3%4%5")
        .arg(f.h, 2, 10, QLatin1Char('0'))
        .arg(f.m, 2, 10, QLatin1Char('0'))
        .arg(f.s, 2, 10, QLatin1Char('0'))
        .arg(m_drop ? QLatin1Char(';') : QLatin1Char(':'))
        .arg(f.f, frameDigits, 10, QLatin1Char('0'));
}

SMPTETime QLNTimeValue::smpteTime() const
{
    // The same wrapped label as string(), so the record and the text agree.
    const Fields f = labelOf(wrapIntoDay(m_frameNumber, framesPerDay(m_fps, m_drop)), timecodeBase(), m_drop);
    SMPTETime t;
    t.mType = smpteTimeType();
    t.mFlags = kSMPTETimeValid;
    t.mHours = int16_t(f.h);
    t.mMinutes = int16_t(f.m);
    t.mSeconds = int16_t(f.s);
    t.mFrames = int16_t(f.f);
    return t;
}

QLNTimeValue QLNTimeValue::timecodeWithFrameRate(double framesPerSecond, double timestamp) const
{
    const double fps = normalizedFrameRate(framesPerSecond);
    QLNTimeValue v = *this;
    // At an unchanged rate the count is left untouched and only the timestamp is replaced.
    if (fps != m_fps) {
        // Scales the count so that the moment stays the same: frame 100 at 25 fps becomes frame
        // 200 at 50 fps. The small addition serves the same purpose as in fromSeconds.
        const double frames = std::floor(double(m_frameNumber) * fps / m_fps + 1e-6);
        // The constructor clears the drop flag if the new rate cannot carry it, so going from
        // 29.97 drop frame to 25 and back ends without drop frame.
        v = QLNTimeValue(int32_t(std::clamp(frames, double(INT32_MIN), double(INT32_MAX))), fps, m_drop,
                         m_timestamp, m_hostTime);
        // The constructor takes no presentation time stamp, so it has to be carried over by hand.
        v.m_pts = m_pts;
    }
    v.m_timestamp = timestamp;
    return v;
}

QLNTimeValue QLNTimeValue::timecodeByAddingFrameCount(int64_t count) const
{
    QLNTimeValue v = *this;
    const int64_t perDay = framesPerDay(m_fps, m_drop);
    // A whole number of days changes no label: dropped first, so that an offset near the 64-bit
    // limits (a damaged setting) cannot overflow the sum.
    const int64_t withinDay = perDay > 0 ? count % perDay : count;
    // Counts may be negative and the result stays inside the day: at 25 fps 2159999 plus 1 gives
    // 0, and 0 minus 1 gives 2159999.
    v.m_frameNumber = int32_t(wrapIntoDay(int64_t(m_frameNumber) + withinDay, perDay));
    return v;
}

FormatDescriptionRef QLNTimeValue::createTimecodeFormatDescription(double framesPerSecond, bool isDropFrame)
{
    const double fps = normalizedFrameRate(framesPerSecond);
    // Descriptions are immutable and a session uses a handful of rates: each is made once, so
    // the per-frame timecode samples allocate no description.
    struct Cached {
        double fps;
        bool drop;
        FormatDescriptionRef description;
    };
    static std::mutex cacheLock;
    static std::vector<Cached> cache;
    // Held while a description is made as well, so two threads asking for a new rate at once do
    // not both add it.
    std::lock_guard lock(cacheLock);
    for (const Cached& c : cache)
        if (c.fps == fps && c.drop == isDropFrame)
            return c.description;
    // Exact fractions for the 1000/1001 rates, as 29.97 becomes 1001/30000; other rates are kept
    // to a thousandth of a frame per second, as 25 becomes 1000/25000.
    const MediaTime frameDuration = std::fabs(std::round(fps * 1.001) * 1000.0 / 1001.0 - fps) < 1e-6
                                        ? MediaTime::make(1001, int32_t(std::lround(fps * 1.001)) * 1000)
                                        : MediaTime::make(1000, int32_t(std::llround(fps * 1000.0)));
    const uint32_t flags =
        kCMTimeCodeFlag_24HourMax | (isDropFrame && dropAllowed(fps) ? kCMTimeCodeFlag_DropFrame : 0);
    FormatDescriptionRef description = FormatDescription::createTimeCode(
        kCMTimeCodeFormatType_TimeCode32, frameDuration, uint32_t(baseOf(fps)), flags);
    // The limit keeps a stream of odd rates from growing the list; past it, descriptions are still
    // made but not kept. A failed creation is not stored, so the next call tries again.
    if (description && cache.size() < 64)
        cache.push_back({fps, isDropFrame, description});
    return description;
}

SampleBufferRef QLNTimeValue::createTimecodeSampleBufferWithPTS(const MediaTime& pts,
                                                                const FormatDescriptionRef& description) const
{
    if (!m_valid)
        return nullptr;
    // A description passed in should have this value's rate and drop flag: the sample holds only a
    // frame count, and the reader below takes both from the description.
    FormatDescriptionRef format = description && description->mediaType() == kCMMediaType_TimeCode
                                      ? description
                                      : createTimecodeFormatDescription(m_fps, m_drop);
    if (!format)
        return nullptr;
    // The bytes hold the wrapped count, not the label's fields, most significant byte first.
    const uint32_t frame = uint32_t(wrapIntoDay(m_frameNumber, framesPerDay(m_fps, m_drop)));
    const uint8_t bytes[4] = {uint8_t(frame >> 24), uint8_t(frame >> 16), uint8_t(frame >> 8),
                              uint8_t(frame)};
    BlockBufferRef block = BlockBuffer::createWithData(bytes, 4);
    if (!block)
        return nullptr;
    // One sample: the buffer's recycled entry storage takes its timing and size, so a timecode a
    // frame costs no allocation.
    const SampleTimingInfo timing{format->frameDuration(), pts, MediaTime::invalid()};
    return SampleBuffer::createReadyWithOneSample(std::move(block), format, timing, 4);
}

std::optional<QLNTimeValue> QLNTimeValue::timeValueWithTimecodeSampleBuffer(const SampleBufferRef& sb)
{
    if (!sb || sb->mediaType() != kCMMediaType_TimeCode || !sb->dataBuffer())
        return std::nullopt;
    const FormatDescriptionRef& format = sb->formatDescription();
    // The duration becomes the divisor of the rate below, so it must be numeric and above zero.
    if (format->mediaSubType() != kCMTimeCodeFormatType_TimeCode32 || !format->frameDuration().isNumeric() ||
        format->frameDuration().value <= 0)
        return std::nullopt;
    uint8_t b[4];
    if (sb->dataBuffer()->copyDataBytes(0, 4, b) != 0)
        return std::nullopt;
    const int32_t frame = int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
    // Frames per second is the inverse of the frame duration: 1001/30000 gives 29.97. The
    // constructor then normalises it, so the value compares equal to one made directly at that
    // rate.
    const double fps = double(format->frameDuration().timescale) / double(format->frameDuration().value);
    QLNTimeValue v(frame, fps, format->timeCodeFlags() & kCMTimeCodeFlag_DropFrame);
    // The sample's time goes into the presentation time stamp; the separate timestamp and host
    // time are not filled from the buffer.
    v.setPTS(sb->presentationTimeStamp());
    return v;
}
