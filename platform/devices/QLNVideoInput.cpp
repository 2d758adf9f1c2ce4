#include "platform/devices/QLNVideoInput.h"

#include <algorithm>

namespace {
template <typename T>
bool assign(std::mutex& lock, T& member, const T& value)
{
    std::lock_guard g(lock);
    if (member == value)
        return false;
    member = value;
    return true;
}
} // namespace

QLNVideoInput::QLNVideoInput(QString name, QString uniqueID, int64_t deviceType, QObject* parent)
    : QObject(parent), m_uniqueID(std::move(uniqueID)), m_deviceType(deviceType), m_name(std::move(name)),
      m_displayMode(QLNDisplayMode::defaultDisplayMode())
{
    m_audioFormat = FormatDescription::createAudio(AudioStreamBasicDescription::linearPCM(48000, 16, 16));
}

QLNVideoInput::~QLNVideoInput() = default;

QString QLNVideoInput::name() const
{
    std::lock_guard g(m_stateLock);
    return m_name;
}

void QLNVideoInput::setName(const QString& name)
{
    if (assign(m_stateLock, m_name, name)) {
        emit nameChanged();
        emit displayNameChanged();
    }
}

bool QLNVideoInput::isRunning() const
{
    std::lock_guard g(m_stateLock);
    return m_running;
}

void QLNVideoInput::setRunning(bool running)
{
    if (assign(m_stateLock, m_running, running))
        emit isRunningChanged();
}

QString QLNVideoInput::connectionDescription() const
{
    std::lock_guard g(m_stateLock);
    return m_connectionDescription;
}

void QLNVideoInput::setConnectionDescription(const QString& text)
{
    if (assign(m_stateLock, m_connectionDescription, text))
        emit connectionDescriptionChanged();
}

bool QLNVideoInput::canBeEnabled() const
{
    std::lock_guard g(m_stateLock);
    return m_canBeEnabled;
}

void QLNVideoInput::setCanBeEnabled(bool v)
{
    if (assign(m_stateLock, m_canBeEnabled, v))
        emit canBeEnabledChanged();
}

int QLNVideoInput::status() const
{
    std::lock_guard g(m_stateLock);
    return m_status;
}

void QLNVideoInput::setStatus(int status)
{
    if (assign(m_stateLock, m_status, status))
        emit statusChanged();
}

QLNDisplayModeRef QLNVideoInput::selectedDisplayMode() const
{
    std::lock_guard g(m_stateLock);
    return m_displayMode;
}

void QLNVideoInput::setSelectedDisplayMode(const QLNDisplayModeRef& mode)
{
    if (mode && assign(m_stateLock, m_displayMode, mode))
        emit selectedDisplayModeChanged();
}

QList<QLNDisplayModeRef> QLNVideoInput::supportedDisplayModes() const
{
    return QLNDisplayMode::displayModesArrayIncludingHFR(false);
}

bool QLNVideoInput::applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(const QLNDisplayModeRef& mode)
{
    if (!mode)
        return false;
    for (const QLNDisplayModeRef& m : supportedDisplayModes())
        if (m->isEqualTo(*mode)) {
            setSelectedDisplayMode(m);
            return true;
        }
    return false;
}

OSType QLNVideoInput::bufferFormat() const
{
    std::lock_guard g(m_stateLock);
    return m_bufferFormat;
}

bool QLNVideoInput::setBufferFormat(OSType format)
{
    if (!isPixelFormatSupported(format))
        return false;
    assign(m_stateLock, m_bufferFormat, format);
    return true;
}

int QLNVideoInput::bufferUsage() const
{
    std::lock_guard g(m_stateLock);
    return m_bufferUsage;
}

void QLNVideoInput::setBufferUsage(int buffers) { assign(m_stateLock, m_bufferUsage, std::clamp(buffers, 2, 64)); }

int32_t QLNVideoInput::timecodeOffset() const
{
    std::lock_guard g(m_stateLock);
    return m_timecodeOffset;
}

void QLNVideoInput::setTimecodeOffset(int32_t frames) { assign(m_stateLock, m_timecodeOffset, frames); }

bool QLNVideoInput::autoDetect() const
{
    std::lock_guard g(m_stateLock);
    return m_autoDetect;
}

void QLNVideoInput::setAutoDetect(bool v) { assign(m_stateLock, m_autoDetect, v); }

bool QLNVideoInput::requiresPTSWithoutGapWhenDroppingFrames() const
{
    std::lock_guard g(m_stateLock);
    return m_requiresPTSWithoutGap;
}

void QLNVideoInput::setRequiresPTSWithoutGapWhenDroppingFrames(bool v) { assign(m_stateLock, m_requiresPTSWithoutGap, v); }

bool QLNVideoInput::videoInputHasEmbeddedTimecode() const
{
    std::lock_guard g(m_stateLock);
    return m_hasEmbeddedTimecode;
}

void QLNVideoInput::setHasEmbeddedTimecode(bool has) { assign(m_stateLock, m_hasEmbeddedTimecode, has); }

int QLNVideoInput::hfrPhase() const
{
    std::lock_guard g(m_stateLock);
    return m_hfrPhase;
}

void QLNVideoInput::setHfrPhase(int phase) { assign(m_stateLock, m_hfrPhase, phase); }

FormatDescriptionRef QLNVideoInput::audioFormatDescription() const
{
    std::lock_guard g(m_stateLock);
    return m_audioFormat;
}

int QLNVideoInput::numberOfChannels() const
{
    std::lock_guard g(m_stateLock);
    return m_channels;
}

int QLNVideoInput::bitsPerChannel() const
{
    std::lock_guard g(m_stateLock);
    return m_bits;
}

void QLNVideoInput::setAudioFormatDescription(const FormatDescriptionRef& format, int channels, int bits)
{
    {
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
    const int bits = bitsPerChannel();
    setAudioFormatDescription(FormatDescription::createAudio(AudioStreamBasicDescription::linearPCM(48000, channels, bits)),
                              channels, bits);
    return true;
}

bool QLNVideoInput::setBitsPerChannel(int bits)
{
    if (bits != 16 && bits != 24 && bits != 32)
        return false;
    const int channels = numberOfChannels();
    setAudioFormatDescription(FormatDescription::createAudio(AudioStreamBasicDescription::linearPCM(48000, channels, bits)),
                              channels, bits);
    return true;
}

QLNVideoInputDelegate* QLNVideoInput::delegate() const { return m_delegate.load(std::memory_order_acquire); }

void QLNVideoInput::setDelegate(QLNVideoInputDelegate* delegate)
{
    std::lock_guard g(m_delegateLock);
    m_delegate.store(delegate, std::memory_order_release);
}

template <typename F>
void QLNVideoInput::withDelegate(F&& f)
{
    std::lock_guard g(m_delegateLock);
    if (QLNVideoInputDelegate* d = m_delegate.load(std::memory_order_acquire))
        f(d);
}

QVariantMap QLNVideoInput::settingsDictionary() const
{
    std::lock_guard g(m_stateLock);
    return m_settings;
}

void QLNVideoInput::setSettingsDictionary(const QVariantMap& settings)
{
    {
        std::lock_guard g(m_stateLock);
        m_settings = settings;
        if (settings.contains(QLNVideoInputAutoDetectInputFormatKey))
            m_autoDetect = settings.value(QLNVideoInputAutoDetectInputFormatKey).toBool();
    }
    if (settings.contains(QLNVideoInputDisplayModeNameKey))
        applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(
            QLNDisplayMode::displayModeWithName(settings.value(QLNVideoInputDisplayModeNameKey).toString()));
}

bool QLNVideoInput::ignoreLogs() const
{
    std::lock_guard g(m_stateLock);
    return m_ignoreLogs;
}

void QLNVideoInput::setIgnoreLogs(bool ignore) { assign(m_stateLock, m_ignoreLogs, ignore); }

QString QLNVideoInput::settingsShortDescription() const
{
    const QLNDisplayModeRef mode = selectedDisplayMode();
    return QStringLiteral("%1 %2 %3ch %4bit")
        .arg(mode ? mode->name() : QStringLiteral("-"), pixelFormatString(bufferFormat()))
        .arg(numberOfChannels())
        .arg(bitsPerChannel());
}

void QLNVideoInput::setDebugSleepDuration(double seconds) { assign(m_stateLock, m_debugSleep, std::max(0.0, seconds)); }

double QLNVideoInput::debugSleepDuration() const
{
    std::lock_guard g(m_stateLock);
    return m_debugSleep;
}

void QLNVideoInput::startCaptureWithCompletionHandler(CompletionHandler handler)
{
    Error error;
    const bool ok = startCapture(&error);
    if (handler)
        handler(ok, ok ? QString() : error.localizedDescription());
}

void QLNVideoInput::stopCaptureWithReasonCompletionHandler(const QString& reason, std::function<void()> completion)
{
    stopCaptureWithReason(reason);
    if (completion)
        completion();
}

int QLNVideoInput::synchronizedCaptureGroup() const
{
    std::lock_guard g(m_stateLock);
    return m_syncGroup;
}

void QLNVideoInput::setSynchronizedCaptureGroup(int group) { assign(m_stateLock, m_syncGroup, group); }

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
    if (!prepareForSynchronizedCapture(error))
        return false;
    return startCapture(error);
}

void QLNVideoInput::deliverFrame(const SampleBufferRef& video, const SampleBufferRef& audio,
                                 const SampleBufferRef& captions, const QLNTimeValue* timecode, double systemTime,
                                 double frameAbsoluteTime, uint64_t frameIndex)
{
    withDelegate([&](QLNVideoInputDelegate* d) {
        d->videoInputDidProduceVideoBuffer(this, video, audio, captions, timecode, systemTime, frameAbsoluteTime,
                                           frameIndex);
    });
}

void QLNVideoInput::notifyDisplayModeWillChange(const QLNDisplayModeRef& mode)
{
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
    if (ignoreLogs())
        return;
    withDelegate([&](QLNVideoInputDelegate* d) { d->videoInputLogMessage(this, text, level, show); });
}
