/*
 * Plays black pictures and silence on one output device, whatever input engine or player is routed
 * to it. The engine acts as the device's delegate: prepareFrames sets up the picture and the
 * silence limit, the start follows, and the device then pulls frames through
 * videoOutputCopyNextPixelBuffer. Pictures and silence are shared by all engines of the process.
 * Routing, names, warnings and the sync group are kept under m_lock, and signals are emitted after
 * it is released. Some calls are merely counted.
 */
#include "session/standins/QLNStandInOutputEngine.h"

#include <QHash>
#include <algorithm>

#include "core/log/QLNLogController.h"
#include "platform/devices/QLNDeviceType.h"
#include "session/model/QLNSessionObjectFactory.h"
#include "session/model/QLNVantrelSession.h"

namespace
{

// Pulls ask for one frame's samples; a second at 48 kHz covers every mode.
constexpr uint64_t kSilentSamples = 48000;
// 48000 samples of 64 bytes are 3072000 bytes, allocated once and shared by all outputs.
constexpr size_t kSilentBytes = kSilentSamples * 16 * 4; // up to 16 channels of 32 bits

// One black picture per size and format for every output: devices only read what they pull.
PixelBufferRef sharedBlackFrame(int width, int height, OSType format, Error* error)
{
    static std::mutex lock;
    static QHash<QString, PixelBufferRef> frames;
    const QString key = QStringLiteral("%1x%2/%3").arg(width).arg(height).arg(format);
    // Held while the picture is created too, so two outputs that ask for the same size and format
    // at once get one picture. Entries are never removed. A failed creation is not stored, so the
    // next call tries again.
    std::lock_guard g(lock);
    if (const PixelBufferRef f = frames.value(key))
        return f;
    PixelBufferRef f = PixelBuffer::create(width, height, format, {}, error);
    if (!f)
        return nullptr;
    f->fillBlack();
    frames.insert(key, f);
    return f;
}

const uint8_t* sharedSilence()
{
    // Built on the first call, which C++ makes thread-safe for a local static. It never changes
    // size, so the pointer handed to devices stays valid while the process runs.
    static const std::vector<uint8_t> silence(kSilentBytes, 0);
    return silence.data();
}

} // namespace

QLNStandInOutputEngine::QLNStandInOutputEngine(const QLNVideoOutputRef& output)
{
    setSelectedOutput(output);
}

QLNStandInOutputEngine::~QLNStandInOutputEngine()
{
    // Stops the device and takes this engine off as its delegate, so that it doesn't pull from a
    // deleted object.
    closeWithReason(QStringLiteral("Engine released"));
}

QString QLNStandInOutputEngine::outputUniqueID() const
{
    std::lock_guard g(m_lock);
    return m_outputUniqueID;
}

QString QLNStandInOutputEngine::displayName() const
{
    std::lock_guard g(m_lock);
    if (!m_customName.isEmpty())
        return m_customName;
    return m_outputName.isEmpty() ? m_outputUniqueID : m_outputName;
}

QString QLNStandInOutputEngine::customOutputDisplayName() const
{
    std::lock_guard g(m_lock);
    return m_customName;
}

void QLNStandInOutputEngine::setCustomOutputDisplayName(const QString& name)
{
    {
        std::lock_guard g(m_lock);
        if (m_customName == name)
            return;
        m_customName = name;
    }
    emit displayNameChanged();
    if (QLNVantrelSession* s = session())
        s->updateOutputInfoForOutputEngine(this);
}

void QLNStandInOutputEngine::setEnabled(bool enabled)
{
    // Compared before the base class call, which changes what isEnabled() returns.
    const bool changed = isEnabled() != enabled;
    QLNVantrelOutputEngine::setEnabled(enabled);
    if (!changed)
        return;
    QLNVantrelSession* s = session();
    // Only virtual outputs are saved here. While the session closes nothing is written, so the
    // stored state stays as it was before the close.
    if (s && !s->isClosingSession() && isVirtualOutput())
        QLNSessionObjectFactory::shared().application().addOrUpdateOutputToUserDefaults(this);
}

bool QLNStandInOutputEngine::readyToBeEnabled() const
{
    std::lock_guard g(m_lock);
    return m_output && m_output->canBeEnabled();
}

QLNVideoOutput* QLNStandInOutputEngine::selectedOutput() const
{
    std::lock_guard g(m_lock);
    return m_output.get();
}

QLNVideoOutputRef QLNStandInOutputEngine::selectedOutputRef() const
{
    std::lock_guard g(m_lock);
    return m_output;
}

void QLNStandInOutputEngine::setSelectedOutput(const QLNVideoOutputRef& output)
{
    // Holds the old device past the lock, so that it can be stopped and released outside it.
    QLNVideoOutputRef previous;
    {
        std::lock_guard g(m_lock);
        if (output == m_output)
            return;
        previous = std::exchange(m_output, output);
        // Unbinding leaves the ID and the name in place, so the engine can still be named and
        // identified without a device.
        if (output) {
            m_outputUniqueID = output->uniqueID();
            m_outputName = output->displayName();
        }
    }
    // Another engine may have become the device's delegate in the meantime; its playback must not
    // be stopped from here.
    if (previous && previous->delegate() == this) {
        previous->stopPlaybackWithReason(QStringLiteral("Output unbound"));
        previous->setDelegate(nullptr);
    }
    if (output)
        output->setDelegate(this);
    emit displayNameChanged();
}

bool QLNStandInOutputEngine::isVirtualOutput() const
{
    std::lock_guard g(m_lock);
    return m_output && m_output->deviceType() == QLNDeviceTypeVirtualOutput;
}

QLNVantrelInputEngine* QLNStandInOutputEngine::inputEngine() const
{
    std::lock_guard g(m_lock);
    return m_inputEngine;
}

PlaylistPlaybackController* QLNStandInOutputEngine::playlistPlaybackController() const
{
    std::lock_guard g(m_lock);
    return m_player;
}

// An input engine and a player exclude each other, and the input engine wins if both are given.
// Passing null for both clears the routing. The routing is saved only when the engine has a
// session, even if saving is asked for.
void QLNStandInOutputEngine::setInputEnginePlaylistPlaybackController(QLNVantrelInputEngine* input,
                                                                      PlaylistPlaybackController* player,
                                                                      bool saveChangeToUserDefaults)
{
    {
        std::lock_guard g(m_lock);
        m_inputEngine = input;
        m_player = input ? nullptr : player;
    }
    if (QLNVantrelSession* s = session()) {
        s->updateOutputInfoForOutputEngine(this);
        if (saveChangeToUserDefaults)
            QLNVantrelSession::saveOutputEngineRouting(this);
    }
}

void QLNStandInOutputEngine::clearWarnings()
{
    {
        std::lock_guard g(m_lock);
        if (m_warnings.isEmpty())
            return;
        m_warnings.clear();
    }
    emit hasWarningsChanged();
}

void QLNStandInOutputEngine::addWarning(const QString& warning)
{
    bool first = false;
    {
        std::lock_guard g(m_lock);
        first = m_warnings.isEmpty();
        m_warnings.append(warning);
    }
    if (first)
        emit hasWarningsChanged();
}

bool QLNStandInOutputEngine::hasWarnings() const
{
    std::lock_guard g(m_lock);
    return !m_warnings.isEmpty();
}

void QLNStandInOutputEngine::startUsingDirectLink()
{
    // No link is set up: the start and stop calls are counted and have no other effect.
    m_directLinkStarts.fetch_add(1);
}

void QLNStandInOutputEngine::stopUsingDirectLink()
{
    m_directLinkStops.fetch_add(1);
}

bool QLNStandInOutputEngine::startSynchronizedPlayback(Error* error)
{
    m_synchronizedPlaybackStarts.fetch_add(1);
    return QLNVantrelOutputEngine::startSynchronizedPlayback(error);
}

QStringList QLNStandInOutputEngine::warnings() const
{
    std::lock_guard g(m_lock);
    return m_warnings;
}

bool QLNStandInOutputEngine::applyDisplayMode(const QLNDisplayModeRef& mode, bool warnAboutUnsupportedFormat)
{
    const QLNVideoOutputRef output = selectedOutputRef();
    if (!output || !mode)
        return true;
    if (output->applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(mode))
        return true;
    if (warnAboutUnsupportedFormat)
        addWarning(
            QStringLiteral("%1 Warning: doesn't support video mode '%2'").arg(output->name(), mode->name()));
    return false;
}

// Has to succeed before the device starts, because its pulls hand out what is stored here. On
// failure the earlier picture and limit stay in place.
bool QLNStandInOutputEngine::prepareFrames(Error* error)
{
    const QLNVideoOutputRef output = selectedOutputRef();
    const QLNDisplayModeRef mode = output ? output->selectedDisplayMode() : nullptr;
    if (!mode) {
        setError(error, Error::make(QStringLiteral("QLNVantrelOutputEngine"), 0,
                                    QStringLiteral("The output has no video mode")));
        return false;
    }
    PixelBufferRef black = sharedBlackFrame(mode->width(), mode->height(), output->bufferFormat(), error);
    if (!black)
        return false;
    // A second of the output's audio, at most 16 channels of 32 bits.
    const size_t bytesPerSample =
        size_t(std::max(output->numberOfChannels(), 1)) * size_t(std::max(output->bitsPerChannel(), 8) / 8);
    std::lock_guard g(m_lock);
    m_black = std::move(black);
    // Two channels of 24 bits take 6 bytes a sample and fit the shared buffer. 32 channels of 32
    // bits take 128, more than its 64, so the limit becomes 0 and pulls that ask for samples get
    // no audio.
    m_silentSamples = bytesPerSample <= 16 * 4 ? kSilentSamples : 0;
    return true;
}

bool QLNStandInOutputEngine::startOutput(Error* error)
{
    const QLNVideoOutputRef output = selectedOutputRef();
    if (!output)
        return QLNVantrelOutputEngine::startOutput(error);
    // A running device is left alone, so its picture isn't replaced while it pulls.
    if (output->isRunning())
        return true;
    if (!prepareFrames(error))
        return false;
    // The device may have been given another delegate since it was bound; without this the pulls
    // would go there.
    if (output->delegate() != this)
        output->setDelegate(this);
    return output->startPlayback(error);
}

void QLNStandInOutputEngine::stopOutputWithReason(const QString& reason)
{
    // The reason is kept even if no device is bound or it isn't running.
    const QLNVideoOutputRef output = selectedOutputRef();
    {
        std::lock_guard g(m_lock);
        m_lastStopReason = reason;
    }
    if (output && output->isRunning())
        output->stopPlaybackWithReason(reason);
}

void QLNStandInOutputEngine::closeWithReason(const QString& reason)
{
    // Stopping comes first so that the device gets the caller's reason, not the "Output unbound"
    // of setSelectedOutput.
    stopOutputWithReason(reason);
    setSelectedOutput(nullptr);
}

int32_t QLNStandInOutputEngine::synchronizedPlaybackGroup() const
{
    std::lock_guard g(m_lock);
    return m_syncGroup;
}

void QLNStandInOutputEngine::setSynchronizedPlaybackGroup(int32_t group)
{
    QLNVideoOutputRef output;
    {
        std::lock_guard g(m_lock);
        m_syncGroup = group;
        output = m_output;
    }
    if (output)
        output->setSynchronizedPlaybackGroup(group);
}

bool QLNStandInOutputEngine::prepareForSynchronizedPlayback(Error* error)
{
    const QLNVideoOutputRef output = selectedOutputRef();
    // Without a device the base class decides the result, as in startOutput.
    if (!output)
        return QLNVantrelOutputEngine::prepareForSynchronizedPlayback(error);
    if (!prepareFrames(error))
        return false;
    if (output->delegate() != this)
        output->setDelegate(this);
    return output->prepareForSynchronizedPlayback(error);
}

QString QLNStandInOutputEngine::lastStopReason() const
{
    std::lock_guard g(m_lock);
    return m_lastStopReason;
}

// Each pull gets the same picture, and the unnamed parameters are left untouched. Audio is null
// when more samples are asked for than the limit from prepareFrames, so the device never reads
// past the shared silence.
void QLNStandInOutputEngine::videoOutputCopyNextPixelBuffer(QLNVideoOutput*, PixelBufferRef* pixelBuffer,
                                                            const void** audioSamples,
                                                            uint64_t numberOfSamples, SampleBufferRef*,
                                                            SampleBufferRef*, std::vector<QLNVANCPacketRef>*,
                                                            bool, uint64_t, uint64_t)
{
    // m_black and m_silence change only while the device is stopped; the lock is taken for the
    // hand-over only (the device holds its delegate lock, never ours).
    std::lock_guard g(m_lock);
    *pixelBuffer = m_black;
    *audioSamples = numberOfSamples <= m_silentSamples ? sharedSilence() : nullptr;
    // Relaxed order is enough for a plain count that no other data depends on.
    m_pulled.fetch_add(1, std::memory_order_relaxed);
}
