// The configuration file "VantrelSession.plist" (written after every recorded change, read when
// a package opens) and the user defaults that seed a new session.
#include "session/model/QLNVantrelSession.h"

#include "platform/devices/QLNCard.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "session/destinations/Destination.h"
#include "session/presets/AudioVideoPresetController.h"

#include "core/log/QLNLogController.h"

#include <QDateTime>
#include <cmath>
#include <cstdint>

namespace
{

// Seconds between 1970 and the 2001 reference date of the stored wall-clock times.
constexpr double kSecondsFrom1970To2001 = 978307200.0;

// Guards installedClocks(); take it before touching that object.
std::mutex& clocksLock()
{
    static std::mutex m;
    return m;
}

// Starts with neither function set. Each is tested on its own, so a caller can replace one clock
// and leave the other real.
QLNVantrelSession::Clocks& installedClocks()
{
    static QLNVantrelSession::Clocks c;
    return c;
}

// What the platform takes as a number: integers, reals and booleans.
bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

bool isString(const QVariant& v)
{
    return v.typeId() == QMetaType::QString;
}

// A stored number within [low, high], and a whole one where asked. Anything else stored under
// the key (NaN, a negative count, a duration of 1e300) is logged once and gives none, so the
// caller keeps its default: these numbers size buffers and files.
std::optional<double> numberInRange(const QVariantMap& config, const QString& key, double low, double high,
                                    bool whole, const QString& fallback)
{
    // A missing key or a non-numeric type ends here without a log line; only a number that fails
    // the test below is reported. The fallback argument is just text for that message, and the
    // caller must apply the value itself.
    const QVariant v = config.value(key);
    if (!isNumber(v))
        return std::nullopt;
    const double d = v.toDouble();
    // NaN fails both comparisons and so is rejected without a test of its own. With whole set,
    // 24.0 passes and 24.5 does not.
    if (d >= low && d <= high && (!whole || d == std::floor(d)))
        return d;
    QLNLogController::sharedLogController().logMessage(
        QStringLiteral("Session: Error: %1 %2 is out of range (%3 to %4), using %5")
            .arg(key, v.toString())
            .arg(low, 0, 'g', 12)
            .arg(high, 0, 'g', 12)
            .arg(fallback),
        1, true);
    return std::nullopt;
}

} // namespace

// Replaces both clocks together; a default-constructed Clocks brings the real ones back. The
// installed functions are called with the lock held, and the mutex is not recursive, so they must
// not call setClocks, wallClockNow or mediaClockNow.
void QLNVantrelSession::setClocks(Clocks clocks)
{
    std::lock_guard g(clocksLock());
    installedClocks() = std::move(clocks);
}

double QLNVantrelSession::wallClockNow()
{
    {
        std::lock_guard g(clocksLock());
        if (installedClocks().wall)
            return installedClocks().wall();
    }
    // Milliseconds since 1970 become seconds since 2001: 978307260500 ms gives 978307260.5 s, less
    // 978307200, which is 60.5.
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - kSecondsFrom1970To2001;
}

// Works like wallClockNow(), but falls back to the host time, whose zero point is unrelated to the
// calendar. Values from the two clocks can be compared only through a pair taken together, as
// applyCreationDates does.
double QLNVantrelSession::mediaClockNow()
{
    {
        std::lock_guard g(clocksLock());
        if (installedClocks().media)
            return installedClocks().media();
    }
    return dispatch::hostTimeSeconds();
}

void QLNVantrelSession::registerDefaults(UserDefaults& defaults)
{
    // The 16 channels and 16 bits equal the fallbacks in applyConfiguration, and the auto-stop
    // threshold equals the one in VantrelApplication::autoStopThresholdInMinutes; change them
    // together.
    defaults.registerDefaults({
        {DefaultCodec,
         AudioVideoPresetController::defaultRecommendedAudioPresetUniqueIDForDestinationType(0)},
        {DefaultVideoMode, QLNDisplayMode::defaultDisplayMode()->dictionaryRepresentation()},
        {DefaultTransport, QString(QLatin1String(""))},
        // The application class registers these two as well; the session needs them without it.
        {DefaultNumberOfAudioChannels, 16},
        {DefaultBitsPerAudioChannel, 16},
        {DefaultDuration, 10800},
        {DefaultLoopRecording, false},
        {DefaultSessionPath, Destination::defaultDestinationPath()},
        {PreallocateOnXsan, true},
        {DefaultOverridenColorSpace, 1635087471},
        {DefaultTimecodeSourceType, 0},
        {DefaultSyncSourcesWithTimecode, false},
        {DefaultIncomingTCIsHalfSourceFrameRate, true},
        {DefaultWarnAboutDiskSpace, true},
        // The application class registers these two as well.
        {AutoStopThresholdInMinutes, 5.0},
        {SessionsPaths, QVariantList()},
    });
}

// Gathers the state that applyConfiguration reads back. That function does not read the engine
// list, the outputs or the timecode source's text form, so a change to those entries has to be
// matched by whatever else consumes them.
QVariantMap QLNVantrelSession::dictionaryRepresentation() const
{
    QVariantList engines;
    for (QLNVantrelInputEngine* engine : inputEngines())
        if (engine->shouldBeSavedInSession())
            engines.append(engine->dictionaryRepresentation());
    QVariantList outputs;
    // These are the stored descriptions of enabled outputs, copied as they stand; no output engine
    // is asked here.
    for (const QVariantMap& o : m_enabledOutputsInfoDictionaries)
        outputs.append(o);
    // Read once so that the number and the text written below describe the same source type.
    const int64_t tcType = inputsTimecodeSourceType();
    // The qlonglong casts give the integers a variant type that isNumber() accepts; a plain long
    // is not on its list, and such a value would be ignored on reading.
    QVariantMap d{
        {Engines, engines},
        {CFCreationDate, m_CFCreationDate},
        {CACreationDate, m_CACreationDate},
        {Codec, m_videoPresetName.isNull() ? QString(QLatin1String("")) : m_videoPresetName},
        {Transport, QLNCard::stringFromVideoTransport(m_transport)},
        {LevelA, m_levelA},
        {TimecodeSourceType, qlonglong(tcType)},
        {TimecodeSourceTypeString, QLNTimecodeSource::stringFromQLNTimecodeSourceType(tcType)},
        {SyncSourcesWithTimecode, m_engineController->syncInputsUsingTimecode()},
        {IncomingTCIsHalfSourceFrameRate, m_incomingTCIsHalfSourceFrameRate},
        {NumberOfAudioChannelsKey, qlonglong(numberOfAudioChannels())},
        {BitsPerAudioChannelKey, qlonglong(bitsPerAudioChannel())},
        {OverridenColorSpace, qlonglong(m_overridenColorSpace)},
        {LoopRecording, m_loopRecording},
        {PresetDuration, double(m_presetDuration)},
        {UserTimeCodeDelayInFrames, qlonglong(m_userTimecodeDelayInFrames)},
        {DisplayUserTimecode, m_displayUserTimecode},
        {PodsConfiguration, podsConfigurationDictionary()},
        {MulticamUniqueID, m_sessionMulticamUniqueID},
        {FCPXEventUniqueID, m_fcpxEportEventUniqueID},
        {Outputs, outputs},
    };
    // Both forms are written, and the reader prefers the dictionary. Without a video mode neither
    // key exists, and reading then keeps the mode the session already has.
    if (m_videoMode) {
        d.insert(DisplayMode, m_videoMode->oldName());
        d.insert(DisplayModeV2, m_videoMode->dictionaryRepresentation());
    }
    return d;
}

// Restores the creation times and works out how far the media clock must be shifted to continue
// the session's time line. Both dates must be numbers, or neither is taken.
void QLNVantrelSession::applyCreationDates(const QVariantMap& config)
{
    // Cleared first so that a configuration without usable dates does not inherit the shift of one
    // applied earlier.
    m_CATimeOffset = 0;
    const QVariant cf = config.value(CFCreationDate);
    const QVariant ca = config.value(CACreationDate);
    if (isNumber(cf) && isNumber(ca)) {
        m_CFCreationDate = cf.toDouble();
        m_CACreationDate = ca.toDouble();
        if (m_CFCreationDate > 0 && m_CACreationDate > 0) {
            // Say the stored pair is wall 1000 and media 500, and now they read 4000 and 200. The
            // gaps are 3800 and 500, which differ by 3300, so the offset is 500 + 3000 - 200 =
            // 3300. Media time plus offset is then 3500, the creation time plus the 3000 seconds
            // elapsed. A difference of 10 seconds or less, or a negative one, leaves the offset at
            // 0.
            const double nowCF = wallClockNow();
            const double nowCA = mediaClockNow();
            // The media clock restarts from zero with the computer: a stored pair further apart
            // than now's pair means a restart since the session was created.
            if ((nowCF - nowCA) - (m_CFCreationDate - m_CACreationDate) > 10.0)
                m_CATimeOffset = m_CACreationDate + (nowCF - m_CFCreationDate) - nowCA;
        }
    }
    // Outside the conditions, so that the timecode source also receives a zero and drops any
    // earlier offset.
    m_engineController->timecodeSource().setCATimeOffset(m_CATimeOffset);
}

// Applies the configuration key by key, so one bad entry does not stop the others. A missing or
// unusable entry normally leaves the current value alone; the codec and the audio format are the
// exceptions and go to fixed values.
void QLNVantrelSession::applyConfiguration(const QVariantMap& c)
{
    applyCreationDates(c);

    if (const auto v = numberInRange(c, PresetDuration, 1, kMaximumPresetDuration, false,
                                     QString::number(m_presetDuration)))
        setPresetDuration(*v);
    // Negative delays are allowed, down to minus the maximum. Requiring a whole number means the
    // cast to int64_t drops no fraction.
    if (const auto v =
            numberInRange(c, UserTimeCodeDelayInFrames, -kMaximumTimecodeDelayInFrames,
                          kMaximumTimecodeDelayInFrames, true, QString::number(m_userTimecodeDelayInFrames)))
        setUserTimecodeDelayInFrames(int64_t(*v));
    // Flags are accepted as any numeric type, so a stored 1 or 0 works as well as a boolean.
    if (const QVariant v = c.value(DisplayUserTimecode); isNumber(v))
        setDisplayUserTimecode(v.toBool());
    if (const QVariant v = c.value(LoopRecording); isNumber(v))
        setLoopRecording(v.toBool());
    const QVariant codec = c.value(Codec);
    // A missing codec selects this preset and does not keep the session's current one.
    setVideoPresetName(isString(codec) ? codec.toString() : QStringLiteral("Apple ProRes 422"));

    const QVariant v2 = c.value(DisplayModeV2);
    const QVariant v1 = c.value(DisplayMode);
    QLNDisplayModeRef mode;
    // The choice depends on the type of the newer entry, not on whether it yields a mode: if it is
    // a dictionary, the older name is not tried. A null result leaves the current mode in place.
    if (v2.typeId() == QMetaType::QVariantMap)
        mode = QLNDisplayMode::displayModeWithDictionary(v2.toMap());
    else if (isString(v1))
        mode = QLNDisplayMode::displayModeWithName(v1.toString());
    if (mode)
        setVideoMode(mode);

    if (const QVariant v = c.value(Transport); isString(v))
        setTransport(QLNCard::QLNVideoTransportFromString(v.toString()));
    if (const QVariant v = c.value(LevelA); isNumber(v))
        setLevelA(v.toBool());
    if (const auto v = numberInRange(c, TimecodeSourceType, INT32_MIN, INT32_MAX, true,
                                     QString::number(inputsTimecodeSourceType())))
        setInputsTimecodeSourceType(int64_t(*v));
    if (const QVariant v = c.value(SyncSourcesWithTimecode); isNumber(v))
        m_engineController->setSyncInputsUsingTimecode(v.toBool());
    if (const QVariant v = c.value(IncomingTCIsHalfSourceFrameRate); isNumber(v))
        setIncomingTCIsHalfSourceFrameRate(v.toBool());
    // Channels and bits go to one setter, so both are read first, and each falls back on its own:
    // 0 channels with 24 bits gives 16 channels at 24 bits. A file with neither key sets 16 and
    // 16.
    const auto channels = numberInRange(c, NumberOfAudioChannelsKey, 1, kMaximumNumberOfAudioChannels, true,
                                        QStringLiteral("16"));
    const auto bits = numberInRange(c, BitsPerAudioChannelKey, 8, 32, true, QStringLiteral("16"));
    setNumberOfAudioChannels(channels ? uint32_t(*channels) : 16u, bits ? uint32_t(*bits) : 16u);
    // The upper bound keeps the value within an unsigned 32-bit integer, which a double holds
    // exactly.
    if (const auto v = numberInRange(c, OverridenColorSpace, 0, UINT32_MAX, true,
                                     QString::number(m_overridenColorSpace)))
        setOverridenColorSpace(int64_t(*v));

    if (const QVariant v = c.value(PodsConfiguration); v.typeId() == QMetaType::QVariantMap) {
        const QVariantMap pods = v.toMap();
        if (const QVariant id = pods.value(SelectedPodLayoutUniqueID); isString(id))
            m_podsSelectedLayoutUniqueID = id.toString();
        // The old list is cleared only once a new one is known to be present, so a configuration
        // without it keeps the current IDs.
        if (const QVariant ids = pods.value(PodsEnginesUniqueIDs); ids.typeId() == QMetaType::QVariantList) {
            m_podsEnginesUniqueIDs.clear();
            // An entry that is not a string still takes a place, so the IDs after it keep their
            // positions: with a number second of three, the third stays third.
            for (const QVariant& e : ids.toList())
                m_podsEnginesUniqueIDs.append(isString(e) ? e.toString() : QString(QLatin1String("")));
        }
    }
    // The two IDs are independent, and the session keeps the one it already holds for any that is
    // missing or not a string.
    if (const QVariant v = c.value(MulticamUniqueID); isString(v))
        setSessionMulticamUniqueID(v.toString());
    if (const QVariant v = c.value(FCPXEventUniqueID); isString(v))
        setFcpxEportEventUniqueID(v.toString());
}
