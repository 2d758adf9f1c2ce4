/*
 * Keeps one fixed table of video modes and answers lookups by name, by stored dictionary or by
 * size and rate. Lookups walk the table in order and return its shared, constant entries or null,
 * so the first match wins and the order of rows matters. Frame rates are kept as a duration over a
 * time scale, which lets rates be compared exactly and audio samples be counted per frame without
 * drift. The remaining methods derive rectangles, timecode base, texts and a dictionary from a
 * mode's values.
 */
#include "platform/devices/QLNDisplayMode.h"
#include "platform/foundation/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <numeric>

#include "platform/foundation/PropertyList.h"

namespace
{

// One row of the table. A frame lasts frameDuration / timeScale seconds, so 1001 over 30000 is
// 29.97 frames per second.
struct ModeSpec {
    const char* name;
    const char* oldName;
    int width;
    int height;
    int displayWidth;
    int64_t frameDuration;
    int32_t timeScale;
    int32_t fieldDominance;
    bool hfr;
};

constexpr int32_t P = QLNFieldDominanceProgressive;
constexpr int32_t U = QLNFieldDominanceUpperFieldFirst;
constexpr int32_t L = QLNFieldDominanceLowerFieldFirst;

// Interlaced modes are named by their frame rate (1080i50 is 25 frames, 50 fields per second).
constexpr ModeSpec kModes[] = {
    {"486i59.94", "NTSC", 720, 486, 720, 1001, 30000, L, false},
    {"576i50", "PAL", 720, 576, 720, 1000, 25000, U, false},
    {"720p50", "HD 720p 50", 1280, 720, 1280, 1000, 50000, P, false},
    {"720p59.94", "HD 720p 59.94", 1280, 720, 1280, 1001, 60000, P, false},
    {"720p60", "HD 720p 60", 1280, 720, 1280, 1000, 60000, P, false},
    {"1080i50", "HD 1080i 50", 1920, 1080, 1920, 1000, 25000, U, false},
    {"1080i59.94", "HD 1080i 59.94", 1920, 1080, 1920, 1001, 30000, U, false},
    {"1080i60", "HD 1080i 60", 1920, 1080, 1920, 1000, 30000, U, false},
    {"1080p23.98", "HD 1080p 23.98", 1920, 1080, 1920, 1001, 24000, P, false},
    {"1080p24", "HD 1080p 24", 1920, 1080, 1920, 1000, 24000, P, false},
    {"1080p25", "HD 1080p 25", 1920, 1080, 1920, 1000, 25000, P, false},
    {"1080p29.97", "HD 1080p 29.97", 1920, 1080, 1920, 1001, 30000, P, false},
    {"1080p30", "HD 1080p 30", 1920, 1080, 1920, 1000, 30000, P, false},
    {"1080p50", "HD 1080p 50", 1920, 1080, 1920, 1000, 50000, P, false},
    {"1080p59.94", "HD 1080p 59.94", 1920, 1080, 1920, 1001, 60000, P, false},
    {"1080p60", "HD 1080p 60", 1920, 1080, 1920, 1000, 60000, P, false},
    {"2160p23.98", "4K 2160p 23.98", 3840, 2160, 3840, 1001, 24000, P, false},
    {"2160p24", "4K 2160p 24", 3840, 2160, 3840, 1000, 24000, P, false},
    {"2160p25", "4K 2160p 25", 3840, 2160, 3840, 1000, 25000, P, false},
    {"2160p29.97", "4K 2160p 29.97", 3840, 2160, 3840, 1001, 30000, P, false},
    {"2160p30", "4K 2160p 30", 3840, 2160, 3840, 1000, 30000, P, false},
    {"2160p50", "4K 2160p 50", 3840, 2160, 3840, 1000, 50000, P, false},
    {"2160p59.94", "4K 2160p 59.94", 3840, 2160, 3840, 1001, 60000, P, false},
    {"2160p60", "4K 2160p 60", 3840, 2160, 3840, 1000, 60000, P, false},
    {"1080p100", "HD 1080p 100", 1920, 1080, 1920, 1000, 100000, P, true},
    {"1080p119.88", "HD 1080p 119.88", 1920, 1080, 1920, 1001, 120000, P, true},
    {"1080p120", "HD 1080p 120", 1920, 1080, 1920, 1000, 120000, P, true},
    {"2160p100", "4K 2160p 100", 3840, 2160, 3840, 1000, 100000, P, true},
    {"2160p119.88", "4K 2160p 119.88", 3840, 2160, 3840, 1001, 120000, P, true},
    {"2160p120", "4K 2160p 120", 3840, 2160, 3840, 1000, 120000, P, true},
};

const QList<QLNDisplayModeRef>& table()
{
    // Built once on first use; C++ makes this initialisation thread-safe, and afterwards the list
    // is only read.
    static const QList<QLNDisplayModeRef> modes = [] {
        QList<QLNDisplayModeRef> list;
        for (const ModeSpec& m : kModes)
            list.append(std::make_shared<const QLNDisplayMode>(
                QString::fromLatin1(m.name), QString::fromLatin1(m.oldName), m.width, m.height,
                m.displayWidth, m.frameDuration, m.timeScale, m.fieldDominance, m.hfr));
        return list;
    }();
    return modes;
}

// Leaves *out untouched when the value is missing or not a number, so the caller's starting value
// acts as the default.
bool toInt64(const QVariant& v, int64_t* out)
{
    if (!v.isValid())
        return false;
    bool ok = false;
    const qlonglong x = v.toLongLong(&ok);
    if (ok)
        *out = x;
    return ok;
}

} // namespace

// A duration or time scale of zero or less becomes 1, which keeps the divisions by them in other
// methods defined.
QLNDisplayMode::QLNDisplayMode(QString name, QString oldName, int width, int height, int displayWidth,
                               int64_t frameDuration, int32_t timeScale, int32_t fieldDominance, bool hfr)
    : m_name(std::move(name)), m_oldName(std::move(oldName)), m_width(width), m_height(height),
      m_displayWidth(displayWidth), m_frameDuration(frameDuration > 0 ? frameDuration : 1),
      m_timeScale(timeScale > 0 ? timeScale : 1), m_fieldDominance(fieldDominance), m_hfr(hfr)
{
}

QLNDisplayModeRef QLNDisplayMode::defaultDisplayMode()
{
    static const QLNDisplayModeRef mode = displayModeWithName(QStringLiteral("1080p50"));
    return mode;
}

// Accepts the current or the old name, so "576i50" and "PAL" give the same mode. The match is
// exact, including case.
QLNDisplayModeRef QLNDisplayMode::displayModeWithName(const QString& name)
{
    if (name.isEmpty())
        return nullptr;
    for (const QLNDisplayModeRef& m : table())
        if (m->name() == name || m->oldName() == name)
            return m;
    return nullptr;
}

// A known name decides alone, even if the numbers beside it differ. Otherwise size and rate must
// all be present, and duration and scale positive.
QLNDisplayModeRef QLNDisplayMode::displayModeWithDictionary(const QVariantMap& dictionary)
{
    if (QLNDisplayModeRef byName = displayModeWithName(dictionary.value(QLNDisplayModeNameKey).toString()))
        return byName;
    int64_t width = 0, height = 0, duration = 0, scale = 0, dominance = 0;
    if (!toInt64(dictionary.value(QLNDisplayModeWidthKey), &width) ||
        !toInt64(dictionary.value(QLNDisplayModeHeightKey), &height) ||
        !toInt64(dictionary.value(QLNDisplayModeFrameDurationKey), &duration) ||
        !toInt64(dictionary.value(QLNDisplayModeTimeScaleKey), &scale) || duration <= 0 || scale <= 0)
        return nullptr;
    // Optional: if missing, dominance stays 0 and matches any mode. 1920x1080 at 1000/25000 then
    // gives 1080i50, which comes before 1080p25 in the table.
    toInt64(dictionary.value(QLNDisplayModeFieldDominance), &dominance);
    for (const QLNDisplayModeRef& m : table()) {
        // Compare rates as ratios so 1000/25000 and 1/25 are the same mode.
        if (m->width() == width && m->height() == height &&
            __int128(m->frameDuration()) * scale == __int128(duration) * m->timeScale() &&
            (dominance == 0 || m->fieldDominance() == dominance))
            return m;
    }
    return nullptr;
}

// The 0.01 tolerance accepts rounded rates such as 23.98 for 23.976, yet keeps 23.98 and 24 apart.
// The interlaced flag separates modes of equal size and rate, such as 1080i50 and 1080p25.
QLNDisplayModeRef QLNDisplayMode::displayModeWithWidth(int width, int displayWidth, int height,
                                                       double framesPerSeconds, bool isInterlaced)
{
    for (const QLNDisplayModeRef& m : table())
        if (m->width() == width && m->displayWidth() == displayWidth && m->height() == height &&
            std::fabs(m->frameRate() - framesPerSeconds) < 0.01 && m->interlaced() == isInterlaced)
            return m;
    return nullptr;
}

QList<QLNDisplayModeRef> QLNDisplayMode::displayModesArrayIncludingHFR(bool includingHFR)
{
    QList<QLNDisplayModeRef> list;
    for (const QLNDisplayModeRef& m : table())
        if (includingHFR || !m->isHFR())
            list.append(m);
    return list;
}

// Total samples before a frame, rounded to the nearest whole one. For 1001/30000 the cadence is 5
// frames and 8008 samples, and the totals run 0, 1602, 3203, 4805, 6406, 8008.
uint64_t QLNDisplayMode::audioSamplesBeforeFrame(const QLNDisplayModeRef& mode, uint64_t frameNumber)
{
    if (!mode)
        return 0;
    // samples(n) = round(n × 48000 × duration / timeScale); reduce n by whole cadence periods so
    // the product cannot overflow for any frame count.
    const uint64_t num = uint64_t(kAudioSampleRate) * uint64_t(mode->frameDuration());
    const uint64_t den = uint64_t(mode->timeScale());
    const uint64_t g = std::gcd(num, den);
    const uint64_t period = den / g;           // frames per cadence
    const uint64_t samplesPerPeriod = num / g; // samples per cadence
    const uint64_t whole = frameNumber / period;
    const uint64_t rest = frameNumber % period;
    // Adding den before dividing by 2 * den rounds to nearest in integers. Since rest is below one
    // period, its product stays small.
    return whole * samplesPerPeriod + (2 * rest * num + den) / (2 * den);
}

int QLNDisplayMode::audioSamplesPerFrameForDisplayMode(const QLNDisplayModeRef& mode, uint64_t frameNumber)
{
    if (!mode)
        return 0;
    // Taking the difference of two totals means the frame counts always add up to the exact total:
    // at 1001/30000 they are 1602, 1601, 1602, 1601, 1602.
    return int(audioSamplesBeforeFrame(mode, frameNumber + 1) - audioSamplesBeforeFrame(mode, frameNumber));
}

MediaTime QLNDisplayMode::frameDurationCMTimeForFrameRate(double framesPerSecond)
{
    // Written as a negated comparison so that NaN is refused too. The upper limit keeps the time
    // scales below within 32 bits.
    if (!(framesPerSecond > 0) || !std::isfinite(framesPerSecond) || framesPerSecond > 1000)
        return MediaTime::invalid();
    // Tests whether the rate is a whole one slowed by 1000/1001. 29.97 * 1.001 rounds to 30, and
    // 30 * 1000 / 1001 is 29.97, giving 1001/30000; 25 fails the test and gives 1000/25000.
    const double nominal = std::round(framesPerSecond * 1.001);
    if (std::fabs(nominal * 1000.0 / 1001.0 - framesPerSecond) < 0.01 &&
        std::fabs(nominal - framesPerSecond) >= 0.01)
        return MediaTime::make(1001, int32_t(nominal) * 1000);
    return MediaTime::make(1000, int32_t(std::llround(framesPerSecond * 1000.0)));
}

QString QLNDisplayMode::description() const
{
    return QStringLiteral("%1 (%2x%3)").arg(m_name).arg(m_width).arg(m_height);
}

QString QLNDisplayMode::descriptionForDisplayMode(const QLNDisplayModeRef& mode)
{
    return mode ? mode->description() : QStringLiteral("(null)");
}

QString QLNDisplayMode::stringFromVideoFrameColorSpace(int32_t colorSpace)
{
    switch (colorSpace) {
    case QLNVideoFrameColorSpaceRec601:
        return QStringLiteral("r601");
    case QLNVideoFrameColorSpaceRec709:
        return QStringLiteral("r709");
    case QLNVideoFrameColorSpaceRec2020:
        return QStringLiteral("2020");
    default:
        return QStringLiteral("auto");
    }
}

QString QLNDisplayMode::pathForResource(const QString& name, const QString& type)
{
    // The leading :: selects the free function; without it the name would resolve to this
    // two-argument member.
    return ::pathForResource(QStringLiteral("devices/%1.%2").arg(name, type));
}

// Read from disk once and kept for the rest of the run. A missing file gives an empty map, which
// is kept as well.
const QVariantMap& QLNDisplayMode::maxFrameSizes()
{
    static const QVariantMap sizes = [] {
        const QString path = pathForResource(QStringLiteral("MaxFrameSizes"), QStringLiteral("plist"));
        return path.isEmpty() ? QVariantMap() : PropertyList::readFile(path).toMap();
    }();
    return sizes;
}

bool QLNDisplayMode::isPAL() const
{
    // Whole rates of the 25 Hz family: 25, 50, 100.
    if (isNTSCRate() || m_timeScale % m_frameDuration != 0)
        return false;
    // The remainder test above makes this division exact: 50000 / 1000 is 50 and passes, 30000 /
    // 1000 is 30 and does not.
    return (m_timeScale / m_frameDuration) % 25 == 0;
}

// Whole frames per timecode second. NTSC rates are scaled back up first, so 30000 / 1001 gives 30.
int QLNDisplayMode::timecodeBase() const
{
    return int(std::lround(double(m_timeScale) / double(m_frameDuration) * (isNTSCRate() ? 1.001 : 1.0)));
}

// The centred 90 percent of the picture: 1920x1080 gives 1728x972 at (96, 54).
QRect QLNDisplayMode::safeAreaRect() const
{
    const int w = m_width * 9 / 10, h = m_height * 9 / 10;
    return QRect((m_width - w) / 2, (m_height - h) / 2, w, h);
}

// The centred 80 percent: 1920x1080 gives 1536x864 at (192, 108).
QRect QLNDisplayMode::titleAreaRect() const
{
    const int w = m_width * 8 / 10, h = m_height * 8 / 10;
    return QRect((m_width - w) / 2, (m_height - h) / 2, w, h);
}

// Writes the keys displayModeWithDictionary reads, so the two must change together. Display width
// and the HFR flag are not stored; a lookup gets them back from the table entry.
QVariantMap QLNDisplayMode::dictionaryRepresentation() const
{
    return QVariantMap{
        {QLNDisplayModeNameKey, m_name},
        {QLNDisplayModeFrameDurationKey, qlonglong(m_frameDuration)},
        {QLNDisplayModeTimeScaleKey, m_timeScale},
        {QLNDisplayModeWidthKey, m_width},
        {QLNDisplayModeHeightKey, m_height},
        {QLNDisplayModeFieldDominance, m_fieldDominance},
    };
}

// Names, display width and the HFR flag don't count. Rates are cross-multiplied in 128 bits, so
// 1000/25000 equals 1/25 and the products can't overflow.
bool QLNDisplayMode::isEqualTo(const QLNDisplayMode& other) const
{
    return m_width == other.m_width && m_height == other.m_height &&
           m_fieldDominance == other.m_fieldDominance &&
           __int128(m_frameDuration) * other.m_timeScale == __int128(other.m_frameDuration) * m_timeScale;
}
