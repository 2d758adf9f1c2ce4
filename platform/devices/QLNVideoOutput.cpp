#include "platform/devices/QLNVideoOutput.h"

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
template <typename T>
T read(std::mutex& lock, const T& member)
{
    std::lock_guard g(lock);
    return member;
}
} // namespace

QLNVideoOutput::QLNVideoOutput(QString name, QString uniqueID, int64_t deviceType, QObject* parent)
    : QObject(parent), m_uniqueID(std::move(uniqueID)), m_deviceType(deviceType), m_name(std::move(name)),
      m_displayMode(QLNDisplayMode::defaultDisplayMode())
{
}

QLNVideoOutput::~QLNVideoOutput() = default;

int QLNVideoOutput::recommendedVideoCardBufferSizeForDisplayMode(const QLNDisplayModeRef& mode)
{
    if (!mode)
        return 4;
    const double rate = mode->frameRate();
    return rate <= 30.5 ? 3 : rate <= 60.5 ? 4 : 6;
}

QString QLNVideoOutput::name() const { return read(m_stateLock, m_name); }
void QLNVideoOutput::setName(const QString& name)
{
    if (assign(m_stateLock, m_name, name))
        emit nameChanged();
}
bool QLNVideoOutput::isRunning() const { return read(m_stateLock, m_running); }
void QLNVideoOutput::setRunning(bool running)
{
    if (assign(m_stateLock, m_running, running))
        emit isRunningChanged();
}
QString QLNVideoOutput::connectionDescription() const { return read(m_stateLock, m_connectionDescription); }
void QLNVideoOutput::setConnectionDescription(const QString& text)
{
    if (assign(m_stateLock, m_connectionDescription, text))
        emit connectionDescriptionChanged();
}
bool QLNVideoOutput::canBeEnabled() const { return read(m_stateLock, m_canBeEnabled); }
void QLNVideoOutput::setCanBeEnabled(bool v)
{
    if (assign(m_stateLock, m_canBeEnabled, v))
        emit canBeEnabledChanged();
}
int QLNVideoOutput::status() const { return read(m_stateLock, m_status); }
void QLNVideoOutput::setStatus(int status)
{
    if (assign(m_stateLock, m_status, status))
        emit statusChanged();
}
QLNDisplayModeRef QLNVideoOutput::selectedDisplayMode() const { return read(m_stateLock, m_displayMode); }
void QLNVideoOutput::setSelectedDisplayMode(const QLNDisplayModeRef& mode)
{
    if (mode && assign(m_stateLock, m_displayMode, mode))
        emit selectedDisplayModeChanged();
}
QList<QLNDisplayModeRef> QLNVideoOutput::supportedDisplayModes() const
{
    return QLNDisplayMode::displayModesArrayIncludingHFR(false);
}
bool QLNVideoOutput::applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(const QLNDisplayModeRef& mode)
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
OSType QLNVideoOutput::bufferFormat() const { return read(m_stateLock, m_bufferFormat); }
bool QLNVideoOutput::setBufferFormat(OSType format)
{
    if (!isPixelFormatSupported(format))
        return false;
    assign(m_stateLock, m_bufferFormat, format);
    return true;
}
int QLNVideoOutput::videoCardBufferSize() const { return read(m_stateLock, m_cardBufferSize); }
void QLNVideoOutput::setVideoCardBufferSize(int frames) { assign(m_stateLock, m_cardBufferSize, std::clamp(frames, 1, 32)); }
int QLNVideoOutput::hfrPhase() const { return read(m_stateLock, m_hfrPhase); }
void QLNVideoOutput::setHfrPhase(int phase) { assign(m_stateLock, m_hfrPhase, phase); }
bool QLNVideoOutput::premultipliedAlpha() const { return read(m_stateLock, m_premultiplied); }
void QLNVideoOutput::setPremultipliedAlpha(bool v) { assign(m_stateLock, m_premultiplied, v); }
int QLNVideoOutput::keyingMode() const { return read(m_stateLock, m_keyingMode); }
void QLNVideoOutput::setKeyingMode(int mode) { assign(m_stateLock, m_keyingMode, mode); }
int QLNVideoOutput::keyModeAudioSource() const { return read(m_stateLock, m_keyModeAudioSource); }
void QLNVideoOutput::setKeyModeAudioSource(int source) { assign(m_stateLock, m_keyModeAudioSource, source); }

AudioStreamBasicDescription QLNVideoOutput::audioStreamBasicDescription() const
{
    std::lock_guard g(m_stateLock);
    return AudioStreamBasicDescription::linearPCM(48000, uint32_t(m_channels), uint32_t(m_bits));
}
int QLNVideoOutput::numberOfChannels() const { return read(m_stateLock, m_channels); }
int QLNVideoOutput::bitsPerChannel() const { return read(m_stateLock, m_bits); }
bool QLNVideoOutput::setNumberOfChannels(int channels)
{
    if (channels < 1 || channels > 64)
        return false;
    assign(m_stateLock, m_channels, channels);
    return true;
}
bool QLNVideoOutput::setBitsPerChannel(int bits)
{
    if (bits != 16 && bits != 24 && bits != 32)
        return false;
    assign(m_stateLock, m_bits, bits);
    return true;
}

void QLNVideoOutput::setDelegate(QLNVideoOutputDelegate* delegate)
{
    std::lock_guard g(m_delegateLock);
    m_delegate.store(delegate, std::memory_order_release);
}

QVariantMap QLNVideoOutput::settingsDictionary() const { return read(m_stateLock, m_settings); }
void QLNVideoOutput::setSettingsDictionary(const QVariantMap& settings)
{
    assign(m_stateLock, m_settings, settings);
    if (settings.contains(QStringLiteral("displayModeName")))
        applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(
            QLNDisplayMode::displayModeWithName(settings.value(QStringLiteral("displayModeName")).toString()));
}

QString QLNVideoOutput::settingsDescription() const
{
    const QLNDisplayModeRef mode = selectedDisplayMode();
    return QStringLiteral("%1 %2 %3ch %4bit buffer %5")
        .arg(mode ? mode->name() : QStringLiteral("-"), pixelFormatString(bufferFormat()))
        .arg(numberOfChannels())
        .arg(bitsPerChannel())
        .arg(videoCardBufferSize());
}

int QLNVideoOutput::synchronizedPlaybackGroup() const { return read(m_stateLock, m_syncGroup); }
void QLNVideoOutput::setSynchronizedPlaybackGroup(int group) { assign(m_stateLock, m_syncGroup, group); }

bool QLNVideoOutput::prepareForSynchronizedPlayback(Error* error)
{
    if (supportsSynchronizedPlaybackGroup())
        return true;
    setError(error, Error::make(QStringLiteral("QLNVideoOutputErrorDomain"), 1,
                                QStringLiteral("Synchronized playback is not supported by %1").arg(name())));
    return false;
}

bool QLNVideoOutput::startSynchronizedPlayback(Error* error)
{
    return prepareForSynchronizedPlayback(error) && startPlayback(error);
}

bool QLNVideoOutput::pullNextFrame(PulledFrame* frame, uint64_t numberOfSamples, bool preroll, uint64_t outputPTS,
                                   uint64_t streamTimeInFrames)
{
    *frame = PulledFrame{};
    std::unique_lock g(m_delegateLock);
    QLNVideoOutputDelegate* d = m_delegate.load(std::memory_order_acquire);
    if (!d)
        return false;
    d->videoOutputCopyNextPixelBuffer(this, &frame->pixelBuffer, &frame->audioSamples, numberOfSamples,
                                      &frame->closedCaptionBuffer, &frame->timecodeSampleBuffer, &frame->vancPackets,
                                      preroll, outputPTS, streamTimeInFrames);
    g.unlock();
    if (!frame->pixelBuffer) {
        bool first = false;
        {
            std::lock_guard s(m_stateLock);
            first = !m_missing;
            m_missing = true;
        }
        if (first)
            logMessage(QStringLiteral("Output '%1': no picture from the delegate at frame %2")
                           .arg(name())
                           .arg(streamTimeInFrames),
                       1, false);
        return false;
    }
    std::lock_guard s(m_stateLock);
    m_missing = false;
    return true;
}

void QLNVideoOutput::logMessage(const QString& text, int level, bool show)
{
    std::lock_guard g(m_delegateLock);
    if (QLNVideoOutputDelegate* d = m_delegate.load(std::memory_order_acquire))
        d->videoOutputLogMessage(this, text, level, show);
}
