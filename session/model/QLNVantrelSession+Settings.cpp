// The settings every input and output of the session shares, the inputs' timecode source and
// the viewer (pods) configuration.
#include "session/model/QLNVantrelSession.h"

#include "control/timecode/TimecodeBuddyController.h"
#include "core/log/QLNLogController.h"
#include "platform/devices/QLNCard.h"
#include "platform/devices/QLNVideoInput.h"
#include "platform/devices/QLNVideoOutput.h"
#include "platform/foundation/UserDefaults.h"
#include "recorder/writers/QLNQuickTimeFileWriter.h"

#include <QDebug>
#include <cmath>

namespace
{

// Calls f with the device of each input engine that has one.
template <typename F> void forEachInputDevice(const QList<QLNVantrelInputEngine*>& engines, F&& f)
{
    // Both helpers walk a list that inputEngines() or outputEngines() returned by value, so a
    // setter that leads to a change of the session's own lists does not disturb the loop. The
    // engine pointers in it stay valid because engines are removed on the main thread alone.
    for (QLNVantrelInputEngine* engine : engines)
        if (QLNVideoInput* d = engine->selectedInput())
            f(d);
}

template <typename F> void forEachOutputDevice(const QList<QLNVantrelOutputEngine*>& engines, F&& f)
{
    for (QLNVantrelOutputEngine* engine : engines)
        if (QLNVideoOutput* d = engine->selectedOutput())
            f(d);
}

} // namespace

// Builds the interleaved integer PCM format the session shares. The sample rate is fixed at 48
// kHz; just the channel count and the sample size vary.
AudioStreamBasicDescription QLNVantrelSession::asbdWithNumberOfChannels(uint32_t channels, uint32_t bits)
{
    AudioStreamBasicDescription d;
    d.mSampleRate = 48000.0;
    d.mFormatID = kAudioFormatLinearPCM;
    // Samples that fill whole bytes are packed. Other sizes sit in the high bits of a container
    // rounded up to whole bytes, so the two flags must follow the same rounding as the byte count
    // below.
    d.mFormatFlags = kAudioFormatFlagIsSignedInteger |
                     (bits % 8 == 0 ? kAudioFormatFlagIsPacked : kAudioFormatFlagIsAlignedHigh);
    // Bits are rounded up to bytes before multiplying by the channels: 24 bits and 2 channels give
    // 3 * 2 = 6 bytes a frame, and 10 bits with 2 channels give 2 * 2 = 4. A linear PCM packet
    // holds one frame, so both sizes are equal.
    d.mBytesPerFrame = d.mBytesPerPacket = ((bits + 7) / 8) * channels;
    d.mFramesPerPacket = 1;
    d.mChannelsPerFrame = channels;
    d.mBitsPerChannel = bits;
    d.mReserved = 0;
    return d;
}

void QLNVantrelSession::setVideoMode(const QLNDisplayModeRef& mode)
{
    m_videoMode = mode;
    // The mode decides the transport anew on each call. A null mode or one that is not 4K goes
    // back to single link, even after setTransport chose something else; a 4K mode takes the
    // transport from the user defaults.
    m_transport = QLNVideoTransportSingleLinkValue;
    if (mode && mode->is4K())
        m_transport = QLNCard::QLNVideoTransportFromString(
            UserDefaults::standardUserDefaults().value(DefaultTransport).toString());
    if (m_engineController)
        m_engineController->setVideoMode(mode);
    for (QLNVantrelInputEngine* engine : inputEngines()) {
        QLNVideoInput* device = engine->selectedInput();
        // A device whose hfrPhase is not -1 keeps its present mode and its warnings. An engine
        // without a device does not stop here and still receives the mode.
        if (device && device->hfrPhase() != -1)
            continue;
        engine->clearWarnings();
        engine->applyDisplayMode(mode, true);
    }
    for (QLNVantrelOutputEngine* engine : outputEngines()) {
        QLNVideoOutput* device = engine->selectedOutput();
        if (device && device->hfrPhase() != -1)
            continue;
        engine->clearWarnings();
        engine->applyDisplayMode(mode, true);
    }
    // Emitted after the engine controller and the engines have the mode, so a slot that queries
    // them sees the new state.
    emit videoModeChanged();
    saveConfig();
}

void QLNVantrelSession::setTransport(int transport)
{
    m_transport = transport;
    // Handed to every device also when unchanged.
    forEachInputDevice(inputEngines(), [&](QLNVideoInput* d) { d->setTransport(transport); });
    forEachOutputDevice(outputEngines(), [&](QLNVideoOutput* d) { d->setTransport(transport); });
    saveConfig();
}

void QLNVantrelSession::setLevelA(bool levelA)
{
    // An unchanged value ends here, so the devices are not touched and no file is written. The
    // setters below that compare first follow the same rule.
    if (m_levelA == levelA)
        return;
    m_levelA = levelA;
    forEachInputDevice(inputEngines(), [&](QLNVideoInput* d) { d->setLevelA(levelA); });
    saveConfig();
}

void QLNVantrelSession::setOverridenColorSpace(int64_t code)
{
    if (m_overridenColorSpace == code)
        return;
    m_overridenColorSpace = code;
    forEachInputDevice(inputEngines(), [&](QLNVideoInput* d) { d->setOverridenVideoFrameColorSpace(code); });
    saveConfig();
}

void QLNVantrelSession::setIncomingTCIsHalfSourceFrameRate(bool half)
{
    if (m_incomingTCIsHalfSourceFrameRate == half)
        return;
    m_incomingTCIsHalfSourceFrameRate = half;
    forEachInputDevice(inputEngines(),
                       [&](QLNVideoInput* d) { d->setIncomingTCIsHalfSourceFrameRate(half); });
    saveConfig();
}

void QLNVantrelSession::setNumberOfAudioChannels(uint32_t channels, uint32_t bitsPerChannel)
{
    // The stored format changes before the devices do and before the signal, so a listener that
    // calls asbd() reads the new one.
    setAsbd(asbdWithNumberOfChannels(channels, bitsPerChannel));
    // The parameter is auto because input and output devices are separate types that share these
    // two setter names; one lambda serves both lists.
    const auto apply = [&](auto* d) {
        d->setNumberOfChannels(int(channels));
        d->setBitsPerChannel(int(bitsPerChannel));
    };
    forEachInputDevice(inputEngines(), apply);
    forEachOutputDevice(outputEngines(), apply);
    emit audioFormatChanged();
    saveConfig();
}

AudioStreamBasicDescription QLNVantrelSession::asbd() const
{
    // The whole structure is copied under the lock, so a reader on another thread cannot get the
    // channel count of one format with the sample size of another.
    std::lock_guard g(m_asbdLock);
    return m_asbd;
}

void QLNVantrelSession::setAsbd(const AudioStreamBasicDescription& asbd)
{
    std::lock_guard g(m_asbdLock);
    m_asbd = asbd;
}

void QLNVantrelSession::setPresetDuration(double seconds)
{
    const double rounded = std::round(seconds); // halves away from zero
    // The comparison uses the rounded value: with 10800 stored, 10800.4 changes nothing and emits
    // nothing, while 10800.5 becomes 10801.
    if (rounded == m_presetDuration)
        return;
    m_presetDuration = rounded;
    emit presetDurationChanged();
    saveConfig();
}

void QLNVantrelSession::setLoopRecording(bool loop)
{
    if (m_loopRecording == loop)
        return;
    m_loopRecording = loop;
    emit loopRecordingChanged();
    saveConfig();
}

void QLNVantrelSession::setVideoPresetName(const QString& name)
{
    if (m_videoPresetName == name)
        return;
    m_videoPresetName = name;
    saveConfig();
}

// Answers 0 when loop recording is off or no usable frame duration is known; otherwise the preset
// duration as a count of whole frames.
int64_t QLNVantrelSession::loopDurationInFrames() const
{
    // Without a video mode there is no frame duration to divide by.
    if (!m_loopRecording || !m_videoMode || m_videoMode->frameDuration() <= 0)
        return 0;
    const MediaTime frame = m_videoMode->frameDurationAsCMTime();
    const MediaTime rounded =
        QLNQuickTimeFileWriter::roundedDurationForSeconds(m_presetDuration, frame, true);
    // Once in the frame's timescale, the duration divides by the frame's value in integers. With a
    // frame of 1001/30000, a rounded duration of 300300/30000 gives 300 frames.
    const MediaTime inScale = rounded.convertScale(frame.timescale);
    return frame.value > 0 ? inScale.value / frame.value : 0;
}

int64_t QLNVantrelSession::inputsTimecodeSourceType() const
{
    std::lock_guard g(m_sessionLock);
    return m_inputsTimecodeSourceType;
}

void QLNVantrelSession::setInputsTimecodeSourceType(int64_t type)
{
    if (type == QLNTimecodeSourceTypeVideoCard) {
        // The video card type has no source object: the null source makes the call below stop and
        // release the one in use.
        setInputsTimecodeSource(nullptr, QLNTimecodeSourceTypeVideoCard);
    } else if (type == QLNTimecodeSourceTypeApplication) {
        QLNTimecodeSourceRef source = timecodeSourceBasedOnPrefs();
        if (m_engineController)
            m_engineController->setSyncInputsUsingTimecode(false);
        setInputsTimecodeSource(source, QLNTimecodeSourceTypeApplication);
    } else {
        QLNLogController::sharedLogController().logMessage(QStringLiteral("Unexpected timecode source type"),
                                                           1, true);
        // An unknown type falls back to the application source. The nested call takes the branch
        // above, so the recursion is one level deep.
        setInputsTimecodeSourceType(QLNTimecodeSourceTypeApplication);
    }
}

QLNTimecodeSourceRef QLNVantrelSession::timecodeSourceBasedOnPrefs() const
{
    const UserDefaults& defaults = UserDefaults::standardUserDefaults();
    QVariantMap settings;
    for (const QString& key :
         {TimecodeSettingsGlobalTimecodeSourceTypeKey, TimecodeSourceIdentifier,
          TimecodeSettingsAudioLTCInputNameKey, TimecodeSettingsAudioLTCChannelNameKey,
          TimecodeSettingsAudioLTCFrameRateKey, TimeCodeBuddyTCPPortNumberKey, TimeCodeBuddyUDPPortNumberKey})
        settings.insert(key,
                        defaults.value(key)); // a missing one: an invalid value, neither string nor number
    // The result may be null. The caller passes it on as it is, and the type is then still
    // recorded as the application's with no source running.
    QLNTimecodeSourceRef source = QLNTimecodeSource::timecodeSourceFromDictionary(settings);
    if (source)
        source->setKeepTrackOfTimestamps(true);
    return source;
}

QLNTimecodeSourceRef QLNVantrelSession::inputsTimecodeSource() const
{
    std::lock_guard g(m_sessionLock);
    return m_inputsTimecodeSource;
}

void QLNVantrelSession::setInputsTimecodeSource(const QLNTimecodeSourceRef& source, int64_t type)
{
    bool changed = false;
    {
        // Taken before inputEngines() is called under it, which is the session's lock order. The
        // lock is recursive, so code reached from here on the same thread may read the source
        // through its accessor.
        std::lock_guard g(m_sessionLock);
        if (source != m_inputsTimecodeSource) {
            changed = true;
            // Enabled inputs move to the new source before the old one is stopped, so they are not
            // left reading a stopped source.
            for (QLNVantrelInputEngine* engine : inputEngines())
                if (engine->isEnabled())
                    if (QLNVideoInput* d = engine->selectedInput()) {
                        d->setTimecodeSource(source);
                        d->setTimecodeSourceType(type);
                    }
            if (m_inputsTimecodeSource) {
                QLNLogController::sharedLogController().logMessage(
                    QStringLiteral("Stop using Timecode Source: %1")
                        .arg(m_inputsTimecodeSource->userDescription()),
                    2, false);
                m_inputsTimecodeSource->stop();
                m_inputsTimecodeSource.reset();
            }
            m_inputsTimecodeSource = source;
            if (source) {
                // The time offset, and for a MacClock source the frame rate of the video mode, are
                // set before start(), so the source does not begin with stale values.
                source->setCATimeOffset(m_CATimeOffset);
                if (source->sourceType() == QLNTimecodeSource::MacClock && m_videoMode)
                    source->setFramesPerSecond(m_videoMode->frameRate());
                QLNLogController::sharedLogController().logMessage(
                    QStringLiteral("Start using Timecode Source: %1").arg(source->userDescription()), 2,
                    false);
                source->start();
            }
        }
        // The same source with another type also counts as a change, so it is announced and saved.
        changed = changed || m_inputsTimecodeSourceType != type;
        m_inputsTimecodeSourceType = type;
    }
    // The signal and the save come after the lock is released, so slots do not run while this call
    // holds it.
    if (changed) {
        emit inputsTimecodeSourceChanged();
        saveConfig();
    }
}

void QLNVantrelSession::timecodeSettingsChanged()
{
    // Choosing the same type again rebuilds the source from the current user defaults. With the
    // video card type those settings are not in use and nothing happens.
    if (inputsTimecodeSourceType() == QLNTimecodeSourceTypeApplication)
        setInputsTimecodeSourceType(QLNTimecodeSourceTypeApplication);
}

void QLNVantrelSession::onTimecodeRateOrDropChanged()
{
    // Runs on a change of rate or drop-frame, and from the two setters below, because the offset
    // depends on all of them. A delay of 50 frames is 2 s at 25 frames a second but 1 s at 50; a
    // rate of 0 gives no offset instead of a division by zero.
    const QLNTimecodeSource& history = m_engineController->timecodeSource();
    const double fps = history.framesPerSecond();
    const bool drop = history.dropFrame();
    for (QLNTimeFormatter* f :
         {&m_timeFormatterWithOffset, &m_timeFormatterWithoutOffset, &m_frameTimeFormatter}) {
        f->setFramesPerSeconds(fps);
        f->setDropFrame(drop);
    }
    // The user offset is kept in frames; the formatter takes seconds at the current rate.
    m_timeFormatterWithOffset.setOffset(
        m_displayUserTimecode && fps > 0 ? double(m_userTimecodeDelayInFrames) / fps : 0.0);
}

void QLNVantrelSession::setUserTimecodeDelayInFrames(int64_t frames)
{
    if (m_userTimecodeDelayInFrames == frames)
        return;
    m_userTimecodeDelayInFrames = frames;
    // The formatters are brought up to date before the signal, so a view that redraws on it
    // formats with the new offset.
    onTimecodeRateOrDropChanged();
    emit userTimecodeDelayInFramesChanged();
    saveConfig();
}

void QLNVantrelSession::setDisplayUserTimecode(bool display)
{
    if (m_displayUserTimecode == display)
        return;
    m_displayUserTimecode = display;
    onTimecodeRateOrDropChanged();
    emit displayUserTimecodeChanged();
    saveConfig();
}

void QLNVantrelSession::setupInputEngineWithSessionSettings(QLNVantrelInputEngine* engine)
{
    QLNVideoInput* d = engine ? engine->selectedInput() : nullptr;
    if (!d)
        return;
    // One copy supplies both values, so the channels and the bits belong to the same format even
    // if another thread replaces it meanwhile.
    const AudioStreamBasicDescription a = asbd();
    d->setNumberOfChannels(int(a.mChannelsPerFrame));
    d->setBitsPerChannel(int(a.mBitsPerChannel));
    d->setOverridenVideoFrameColorSpace(m_overridenColorSpace);
    d->setLevelA(m_levelA);
    d->setIncomingTCIsHalfSourceFrameRate(m_incomingTCIsHalfSourceFrameRate);
    d->setTransport(m_transport);
    d->setTimecodeSourceType(inputsTimecodeSourceType());
}

void QLNVantrelSession::setupOutputEngineWithSessionSettings(QLNVantrelOutputEngine* engine)
{
    QLNVideoOutput* d = engine ? engine->selectedOutput() : nullptr;
    if (!d)
        return;
    // An output takes the audio format, level and transport. The colour space override and the
    // timecode settings are handed to inputs alone.
    const AudioStreamBasicDescription a = asbd();
    d->setNumberOfChannels(int(a.mChannelsPerFrame));
    d->setBitsPerChannel(int(a.mBitsPerChannel));
    d->setLevelA(m_levelA);
    d->setTransport(m_transport);
}

QVariantMap QLNVantrelSession::podsConfigurationDictionary() const
{
    return {{PodsEnginesUniqueIDs, QVariant(m_podsEnginesUniqueIDs)},
            {SelectedPodLayoutUniqueID, m_podsSelectedLayoutUniqueID.isNull()
                                            ? QString(QLatin1String(""))
                                            : m_podsSelectedLayoutUniqueID}};
}

void QLNVantrelSession::setPodsConfigurationEngineUniqueID(const QString& uniqueID, int64_t podIndex)
{
    // This must come before the list is grown: kNotFound is the largest int64_t, and the loop
    // below would append entries until memory ran out.
    if (podIndex == kNotFound || podIndex < 0) {
        qInfo().noquote() << "Invalid parameters for setPodsConfigurationEngineUniqueID:forPodIndex Update "
                             "configuration ignored";
        return;
    }
    const QString id = uniqueID.isNull() ? QString(QLatin1String("")) : uniqueID;
    bool changed = false;
    // Grows the list until podIndex is a valid position: with 2 entries and podIndex 4, three are
    // added and the size becomes 5.
    while (m_podsEnginesUniqueIDs.size() <= podIndex) {
        m_podsEnginesUniqueIDs.append(QString(QLatin1String("")));
        changed = true;
    }
    // An engine is shown in one pod at most, so its ID is cleared wherever it stands, podIndex
    // included. The assignment must therefore follow this loop, as it puts the ID back in the
    // wanted pod. Entries that are already empty are not counted as duplicates.
    for (QString& entry : m_podsEnginesUniqueIDs)
        if (entry == id && !entry.isEmpty()) {
            entry = QString(QLatin1String(""));
            changed = true;
        }
    if (m_podsEnginesUniqueIDs[podIndex] != id) {
        m_podsEnginesUniqueIDs[podIndex] = id;
        changed = true;
    }
    qInfo().noquote() << QStringLiteral("PodConfig %1 (%2)")
                             .arg(m_podsEnginesUniqueIDs.join(QStringLiteral(", ")),
                                  changed ? QStringLiteral("Changed") : QStringLiteral("Unchanged"));
    if (changed)
        saveConfig();
}

QString QLNVantrelSession::podsConfigurationEngineUniqueIDForPodIndex(int64_t index) const
{
    if (index < 0 || index >= m_podsEnginesUniqueIDs.size())
        return QString(QLatin1String(""));
    return m_podsEnginesUniqueIDs[index];
}

int64_t QLNVantrelSession::podsConfigurationPodIndexForEngineWithUniqueID(const QString& uniqueID) const
{
    const qsizetype i = m_podsEnginesUniqueIDs.indexOf(uniqueID);
    // indexOf gives the first match or -1. The -1 becomes kNotFound, a value
    // setPodsConfigurationEngineUniqueID rejects, so an unchecked result cannot alter the pods.
    return i < 0 ? kNotFound : int64_t(i);
}

void QLNVantrelSession::restorePodsConfiguration()
{
    // Without a window there are no pods to fill; the stored configuration is left as it is for a
    // later call.
    if (!m_windowController)
        return;
    m_windowController->selectPodLayoutWithUniqueID(m_podsSelectedLayoutUniqueID);
    m_windowController->setPodsEnginesUniqueIDsPrefixedByDirection(m_podsEnginesUniqueIDs);
}
