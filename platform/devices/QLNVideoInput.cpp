/*
 * Carries frames and events from a capture device to one delegate and holds the input's settings.
 * deliverFrame settles which timecode a frame gets, then passes the frame on through withDelegate,
 * as the notify methods do with their events. Plain settings, the delegate and the timecode source
 * each have their own lock, so a slow delegate call does not block readers of the settings. The
 * completion-handler and synchronized starts both end in startCapture.
 */
#include "platform/devices/QLNVideoInput.h"

#include <utility>

#include <algorithm>

QLNVideoInput::QLNVideoInput(QString name, QString uniqueID, int64_t deviceType, QObject* parent)
    : QLNVideoDevice(std::move(name), std::move(uniqueID), deviceType, 0, parent)
{
    // The arguments are rate, channels and bits, so an input starts with a description of 48 kHz
    // audio, 16 channels at 16 bits.
    m_audioFormat = FormatDescription::createAudio(AudioStreamBasicDescription::linearPCM(48000, 16, 16));
}

QLNVideoInput::~QLNVideoInput() = default;

void QLNVideoInput::setMultiDevicesInput(QLNMultiDevicesInput* group)
{
    // The swap is one atomic step, so when two threads set a group at once each reports the group
    // it really replaced. Setting the current group again emits nothing.
    QLNMultiDevicesInput* previous = m_multiDevicesInput.exchange(group, std::memory_order_acq_rel);
    if (previous != group)
        emit multiDevicesInputChanged(previous, group);
}

int QLNVideoInput::bufferUsage() const
{
    return read(m_bufferUsage);
}

void QLNVideoInput::setBufferUsage(int buffers)
{
    // Out-of-range counts are pulled to the nearest limit, not refused: 1 becomes 2 and 100
    // becomes 64.
    assign(m_bufferUsage, std::clamp(buffers, 2, 64));
}

int32_t QLNVideoInput::timecodeOffset() const
{
    return read(m_timecodeOffset);
}

void QLNVideoInput::setTimecodeOffset(int32_t frames)
{
    assign(m_timecodeOffset, frames);
}

bool QLNVideoInput::autoDetect() const
{
    return read(m_autoDetect);
}

void QLNVideoInput::setAutoDetect(bool v)
{
    assign(m_autoDetect, v);
}

bool QLNVideoInput::requiresPTSWithoutGapWhenDroppingFrames() const
{
    return read(m_requiresPTSWithoutGap);
}

void QLNVideoInput::setRequiresPTSWithoutGapWhenDroppingFrames(bool v)
{
    assign(m_requiresPTSWithoutGap, v);
}

bool QLNVideoInput::videoInputHasEmbeddedTimecode() const
{
    return read(m_hasEmbeddedTimecode);
}

void QLNVideoInput::setHasEmbeddedTimecode(bool has)
{
    assign(m_hasEmbeddedTimecode, has);
}

FormatDescriptionRef QLNVideoInput::audioFormatDescription() const
{
    return read(m_audioFormat);
}

int QLNVideoInput::numberOfChannels() const
{
    return read(m_channels);
}

int QLNVideoInput::bitsPerChannel() const
{
    return read(m_bits);
}

void QLNVideoInput::setAudioFormatDescription(const FormatDescriptionRef& format, int channels, int bits)
{
    {
        // Description, channel count and bit depth change under one lock, so no reader sees one of
        // them half written. The signal waits until the lock is released because slots may call
        // the getters, which take the same non-recursive mutex. It is sent even when the values
        // are unchanged.
        std::lock_guard g(m_stateLock);
        m_audioFormat = format;
        m_channels = channels;
        m_bits = bits;
    }
    emit audioFormatDescriptionChanged();
}

bool QLNVideoInput::setNumberOfChannels(int channels)
{
    if (channels < 1 || channels > 64)
        return false;
    // The current bit depth is carried over and the whole description rebuilt, at 48 kHz whatever
    // rate an earlier format had.
    const int bits = bitsPerChannel();
    setAudioFormatDescription(
        FormatDescription::createAudio(AudioStreamBasicDescription::linearPCM(48000, channels, bits)),
        channels, bits);
    return true;
}

bool QLNVideoInput::setBitsPerChannel(int bits)
{
    if (bits != 16 && bits != 24 && bits != 32)
        return false;
    const int channels = numberOfChannels();
    setAudioFormatDescription(
        FormatDescription::createAudio(AudioStreamBasicDescription::linearPCM(48000, channels, bits)),
        channels, bits);
    return true;
}

QLNVideoInputDelegate* QLNVideoInput::delegate() const
{
    return m_delegate.load(std::memory_order_acquire);
}

void QLNVideoInput::setDelegate(QLNVideoInputDelegate* delegate)
{
    // Shares its lock with withDelegate, so a call from another thread waits for a running
    // callback to finish. Once it returns, withDelegate no longer reaches the former delegate.
    std::lock_guard g(m_delegateLock);
    m_delegate.store(delegate, std::memory_order_release);
}

template <typename F> void QLNVideoInput::withDelegate(F&& f)
{
    // The lock is held while f runs, which keeps the delegate from being replaced in the middle of
    // a call. With no delegate set, f is not run and the event is dropped.
    std::lock_guard g(m_delegateLock);
    if (QLNVideoInputDelegate* d = m_delegate.load(std::memory_order_acquire))
        f(d);
}

QVariantMap QLNVideoInput::settingsDictionary() const
{
    return read(m_settings);
}

void QLNVideoInput::setSettingsDictionary(const QVariantMap& settings)
{
    {
        std::lock_guard g(m_stateLock);
        m_settings = settings;
        // Written directly because setAutoDetect would lock the state mutex a second time. A
        // dictionary without the key leaves the flag as it was.
        if (settings.contains(QLNVideoInputAutoDetectInputFormatKey))
            m_autoDetect = settings.value(QLNVideoInputAutoDetectInputFormatKey).toBool();
    }
    // Runs after the lock is released, since selecting a mode takes it again. The base
    // implementation refuses a null or unsupported mode; the selection then stays, though the
    // dictionary is already stored.
    if (settings.contains(QLNVideoInputDisplayModeNameKey))
        applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(
            QLNDisplayMode::displayModeWithName(settings.value(QLNVideoInputDisplayModeNameKey).toString()));
}

bool QLNVideoInput::ignoreLogs() const
{
    return read(m_ignoreLogs);
}

void QLNVideoInput::setIgnoreLogs(bool ignore)
{
    assign(m_ignoreLogs, ignore);
}

QString QLNVideoInput::settingsShortDescription() const
{
    const QLNDisplayModeRef mode = selectedDisplayMode();
    // With 16 channels at 24 bits the text ends in "16ch 24bit"; a missing mode shows as "-".
    return QStringLiteral("%1 %2 %3ch %4bit")
        .arg(mode ? mode->name() : QStringLiteral("-"), pixelFormatString(bufferFormat()))
        .arg(numberOfChannels())
        .arg(bitsPerChannel());
}

void QLNVideoInput::setDebugSleepDuration(double seconds)
{
    // Negative values become 0, and so does NaN, because max keeps its first argument when the
    // comparison is false.
    assign(m_debugSleep, std::max(0.0, seconds));
}

double QLNVideoInput::debugSleepDuration() const
{
    return read(m_debugSleep);
}

void QLNVideoInput::startCaptureWithCompletionHandler(CompletionHandler handler)
{
    Error error;
    // The start is synchronous: the handler runs on the calling thread before this method returns,
    // with an empty text on success.
    const bool ok = startCapture(&error);
    if (handler)
        handler(ok, ok ? QString() : error.localizedDescription());
}

void QLNVideoInput::stopCaptureWithReasonCompletionHandler(const QString& reason,
                                                           std::function<void()> completion)
{
    stopCaptureWithReason(reason);
    if (completion)
        completion();
}

int QLNVideoInput::synchronizedCaptureGroup() const
{
    return read(m_syncGroup);
}

void QLNVideoInput::setSynchronizedCaptureGroup(int group)
{
    assign(m_syncGroup, group);
}

bool QLNVideoInput::prepareForSynchronizedCapture(Error* error)
{
    if (supportsSynchronizedCaptureGroup())
        return true;
    setError(error, Error::make(QStringLiteral("QLNVideoInputErrorDomain"), 1,
                                QStringLiteral("Synchronized capture is not supported by %1").arg(name())));
    return false;
}

bool QLNVideoInput::startSynchronizedCapture(Error* error)
{
    // Repeats the support check, so calling this without preparing first still fails cleanly with
    // the error filled in.
    if (!prepareForSynchronizedCapture(error))
        return false;
    return startCapture(error);
}

void QLNVideoInput::deliverFrame(const SampleBufferRef& video, const SampleBufferRef& audio,
                                 const SampleBufferRef& captions, const QLNTimeValue* timecode,
                                 double systemTime, double frameAbsoluteTime, uint64_t frameIndex)
{
    // Timecode from the application: the source given is asked for this frame, by its host time
    // and wall-clock time, at the selected mode's rate, in place of the device's own (none when
    // the source has none).
    const QLNTimeValue* frameTimecode = timecode;
    // Declared at function level because frameTimecode may point into it until the delegate call
    // ends. A delegate that needs the timecode later must copy the value.
    std::optional<QLNTimeValue> applicationTimecode;
    // If the type is application but no source is set, the device's own timecode is passed on. The
    // local shared pointer keeps the source alive even if setTimecodeSource replaces it during the
    // query.
    if (timecodeSourceType() == QLNTimecodeSourceTypeApplication)
        if (const std::shared_ptr<QLNTimecodeSourceProtocol> source = timecodeSource()) {
            const QLNDisplayModeRef mode = selectedDisplayMode();
            // Normalizing turns 30000/1001 into exactly 29.97. Without a mode the rate comes from
            // the device's timecode, or is 30 if there is none.
            const double fps = mode ? QLNTimeValue::normalizedFrameRate(mode->frameRate())
                                    : (timecode ? timecode->framesPerSecond() : 30.0);
            // With a mode selected, its rate alone decides the drop-frame request; the flag of the
            // device's timecode counts only without one.
            const bool drop = mode ? mode->isNTSCRate() : (timecode && timecode->isDropFrame());
            // Seconds become nanoseconds: 12.5 gives 12,500,000,000. Zero or negative times give
            // 0, as converting a negative double to an unsigned integer is undefined.
            const uint64_t hostTime = frameAbsoluteTime > 0 ? uint64_t(frameAbsoluteTime * 1e9) : 0;
            applicationTimecode = source->timecodeAtMachAbsoluteTime(hostTime, systemTime, fps, drop);
            frameTimecode = applicationTimecode ? &*applicationTimecode : nullptr;
        }
    withDelegate([&](QLNVideoInputDelegate* d) {
        d->videoInputDidProduceVideoBuffer(this, video, audio, captions, frameTimecode, systemTime,
                                           frameAbsoluteTime, frameIndex);
    });
}

void QLNVideoInput::notifyDisplayModeWillChange(const QLNDisplayModeRef& mode)
{
    // Like the other notifications, this calls the delegate synchronously on the notifying thread.
    withDelegate([&](QLNVideoInputDelegate* d) { d->videoInputDisplayModeWillChange(this, mode); });
}

void QLNVideoInput::notifyDisplayModeDidChange(const QLNDisplayModeRef& mode)
{
    withDelegate([&](QLNVideoInputDelegate* d) { d->videoInputDisplayModeDidChange(this, mode); });
}

void QLNVideoInput::notifyAudioFormatWillChange(const FormatDescriptionRef& format)
{
    withDelegate([&](QLNVideoInputDelegate* d) { d->videoInputAudioFormatWillChange(this, format); });
}

void QLNVideoInput::notifyAudioFormatDidChange(const FormatDescriptionRef& format)
{
    withDelegate([&](QLNVideoInputDelegate* d) { d->videoInputAudioFormatDidChange(this, format); });
}

void QLNVideoInput::notifyDidStart()
{
    withDelegate([&](QLNVideoInputDelegate* d) { d->videoInputDidStart(this); });
}

void QLNVideoInput::notifyFailedToStart()
{
    withDelegate([&](QLNVideoInputDelegate* d) { d->videoInputFailedToStart(this); });
}

void QLNVideoInput::notifyUserBitsDidChange(uint32_t bits)
{
    withDelegate([&](QLNVideoInputDelegate* d) { d->videoInputInputUserBitsDidChange(this, bits); });
}

void QLNVideoInput::logMessage(const QString& text, int level, bool show)
{
    // The flag is read before the delegate lock is taken, so the two locks are not nested here.
    // Ignored messages are dropped, not queued.
    if (ignoreLogs())
        return;
    withDelegate([&](QLNVideoInputDelegate* d) { d->videoInputLogMessage(this, text, level, show); });
}

std::shared_ptr<QLNTimecodeSourceProtocol> QLNVideoInput::timecodeSource() const
{
    std::lock_guard g(m_timecodeSourceLock);
    return m_timecodeSource;
}

void QLNVideoInput::setTimecodeSource(std::shared_ptr<QLNTimecodeSourceProtocol> source)
{
    // Declared outside the block because dropping the last reference runs the source's destructor,
    // which would otherwise hold up a capture thread waiting for this lock.
    std::shared_ptr<QLNTimecodeSourceProtocol> old;
    {
        std::lock_guard g(m_timecodeSourceLock);
        old = std::exchange(m_timecodeSource, std::move(source));
    }
    // old is released here, outside the lock.
}
