/*
 * Keeps the settings a playout device shares with its user and does the per-frame pull for
 * subclasses. A subclass's output thread calls pullNextFrame(), which asks the delegate for
 * picture, sound, captions and timecode while holding the delegate lock. setDelegate() takes the
 * same lock, so a swap waits for a running call on another thread to end. The run of missing
 * pictures is tracked under the separate state lock.
 */
#include "platform/devices/QLNVideoOutput.h"

QLNVideoOutput::QLNVideoOutput(QString name, QString uniqueID, int64_t deviceType, QObject* parent)
    : QLNVideoDevice(std::move(name), std::move(uniqueID), deviceType, QLNVideoOutputStatusStopped, parent)
{
}

QLNVideoOutput::~QLNVideoOutput() = default;

void QLNVideoOutput::setMultiDevicesOutput(QLNMultiDevicesOutput* group)
{
    // The exchange stores the new group and fetches the old one in a single step, so two threads
    // changing the group cannot both report the same previous value. Setting the current group
    // again emits nothing.
    QLNMultiDevicesOutput* previous = m_multiDevicesOutput.exchange(group, std::memory_order_acq_rel);
    if (previous != group)
        emit multiDevicesOutputChanged(previous, group);
}

int QLNVideoOutput::recommendedVideoCardBufferSizeForDisplayMode(const QLNDisplayModeRef& mode)
{
    if (!mode)
        return 4;
    const double rate = mode->frameRate();
    // The half-frame margins keep nominal rates on the right side despite rounding: 29.97 and 30
    // give 3, 59.94 and 60 give 4, 119.88 gives 6.
    return rate <= 30.5 ? 3 : rate <= 60.5 ? 4 : 6;
}

int QLNVideoOutput::videoCardBufferSize() const
{
    return read(m_cardBufferSize);
}
void QLNVideoOutput::setVideoCardBufferSize(int frames)
{
    // Out-of-range sizes are pulled to the nearest limit, not refused: 0 becomes 1 and 100 becomes
    // 32.
    assign(m_cardBufferSize, std::clamp(frames, 1, 32));
}
bool QLNVideoOutput::premultipliedAlpha() const
{
    return read(m_premultiplied);
}
void QLNVideoOutput::setPremultipliedAlpha(bool v)
{
    assign(m_premultiplied, v);
}
int QLNVideoOutput::keyingMode() const
{
    return read(m_keyingMode);
}
void QLNVideoOutput::setKeyingMode(int mode)
{
    assign(m_keyingMode, mode);
}
int QLNVideoOutput::keyModeAudioSource() const
{
    return read(m_keyModeAudioSource);
}
void QLNVideoOutput::setKeyModeAudioSource(int source)
{
    assign(m_keyModeAudioSource, source);
}
bool QLNVideoOutput::force169() const
{
    return read(m_force169);
}
void QLNVideoOutput::setForce169(bool force169)
{
    assign(m_force169, force169);
}

void QLNVideoOutput::sendFrame(const PixelBufferRef&, const void*, uint64_t, const SampleBufferRef&,
                               const SampleBufferRef&, const std::vector<QLNVANCPacketRef>&,
                               const AudioStreamBasicDescription&)
{
}

AudioStreamBasicDescription QLNVideoOutput::audioStreamBasicDescription() const
{
    // Both members are read under one hold of the state lock, instead of calling the two getters
    // one after the other.
    std::lock_guard g(m_stateLock);
    return AudioStreamBasicDescription::linearPCM(48000, uint32_t(m_channels), uint32_t(m_bits));
}
int QLNVideoOutput::numberOfChannels() const
{
    return read(m_channels);
}
int QLNVideoOutput::bitsPerChannel() const
{
    return read(m_bits);
}
bool QLNVideoOutput::setNumberOfChannels(int channels)
{
    // A refused count leaves the old one in place. storeNumberOfChannels() skips this check for
    // outputs that need 0 channels.
    if (channels < 1 || channels > 64)
        return false;
    assign(m_channels, channels);
    return true;
}
bool QLNVideoOutput::setBitsPerChannel(int bits)
{
    if (bits != 16 && bits != 24 && bits != 32)
        return false;
    assign(m_bits, bits);
    return true;
}

void QLNVideoOutput::setDelegate(QLNVideoOutputDelegate* delegate)
{
    // The mutex is recursive, so a delegate may call this from inside its own callback without a
    // deadlock.
    std::lock_guard g(m_delegateLock);
    m_delegate.store(delegate, std::memory_order_release);
}

QVariantMap QLNVideoOutput::settingsDictionary() const
{
    return read(m_settings);
}
void QLNVideoOutput::setSettingsDictionary(const QVariantMap& settings)
{
    // The new map replaces the old one whole; keys are not merged. The display mode is touched
    // only when its key is present, and an unknown name passes a null mode on.
    assign(m_settings, settings);
    if (settings.contains(QStringLiteral("displayModeName")))
        applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(QLNDisplayMode::displayModeWithName(
            settings.value(QStringLiteral("displayModeName")).toString()));
}

QString QLNVideoOutput::settingsDescription() const
{
    const QLNDisplayModeRef mode = selectedDisplayMode();
    // The first arg() fills %1 and %2 together and each later call fills the lowest marker left,
    // so the calls must stay in this order.
    return QStringLiteral("%1 %2 %3ch %4bit buffer %5")
        .arg(mode ? mode->name() : QStringLiteral("-"), pixelFormatString(bufferFormat()))
        .arg(numberOfChannels())
        .arg(bitsPerChannel())
        .arg(videoCardBufferSize());
}

int QLNVideoOutput::synchronizedPlaybackGroup() const
{
    return read(m_syncGroup);
}
void QLNVideoOutput::setSynchronizedPlaybackGroup(int group)
{
    if (assign(m_syncGroup, group))
        emit synchronizedPlaybackGroupChanged();
}

bool QLNVideoOutput::prepareForSynchronizedPlayback(Error* error)
{
    // Nothing is prepared here: an output that reports support passes at once, and any other fills
    // in the error.
    if (supportsSynchronizedPlaybackGroup())
        return true;
    setError(error, Error::make(QStringLiteral("QLNVideoOutputErrorDomain"), 1,
                                QStringLiteral("Synchronized playback is not supported by %1").arg(name())));
    return false;
}

bool QLNVideoOutput::startSynchronizedPlayback(Error* error)
{
    // When preparation fails, startPlayback() is not called and the error from the preparation
    // stays.
    return prepareForSynchronizedPlayback(error) && startPlayback(error);
}

bool QLNVideoOutput::pullNextFrame(PulledFrame* frame, uint64_t numberOfSamples, bool preroll,
                                   uint64_t outputPTS, uint64_t streamTimeInFrames)
{
    *frame = PulledFrame{};
    std::unique_lock g(m_delegateLock);
    QLNVideoOutputDelegate* d = m_delegate.load(std::memory_order_acquire);
    if (!d)
        return false;
    d->videoOutputCopyNextPixelBuffer(this, &frame->pixelBuffer, &frame->audioSamples, numberOfSamples,
                                      &frame->closedCaptionBuffer, &frame->timecodeSampleBuffer,
                                      &frame->vancPackets, preroll, outputPTS, streamTimeInFrames);
    // Released before the miss is handled, so the state lock below is not taken inside this hold
    // of the delegate lock.
    g.unlock();
    if (!frame->pixelBuffer) {
        bool first = false;
        {
            std::lock_guard s(m_stateLock);
            // If frames 10 to 12 bring no picture, only 10 is logged. A good frame 13 clears the
            // flag, so a miss at 20 is logged again.
            first = !m_missing;
            m_missing = true;
        }
        // Logged after the state lock is released, because logging calls the delegate, which may
        // read this output's properties.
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
