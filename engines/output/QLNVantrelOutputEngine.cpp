// Creation, the device, video modes, start and stop, and the direct link.
#include "engines/output/QLNVantrelOutputEngine.h"

#include <cstring>

#include "core/video/QLNBlackFrameGenerator.h"
#include "engines/controller/QLNEngineController.h"
#include "engines/frames/QLNEnginesLog.h"
#include "platform/devices/QLNDeviceType.h"
#include "playout/audio/QLNAudioEngine.h"
#include "playout/directlink/QLNDirectLinkOutput.h"
#include "session/model/QLNVantrelSession.h"

namespace engines
{

namespace
{

// The session's engine controller as the pull's clock.
class SessionOutputClock final : public QLNOutputEngineClock
{
public:
    explicit SessionOutputClock(QLNEngineController* controller) : m_controller(controller) {}
    int64_t lastReadyEngineControllerFrameIndex() const override
    {
        return m_controller->lastReadyEngineControllerFrameIndex();
    }
    SampleBufferRef createTimecodeSampleBufferForEngineControllerFrameIndex(uint64_t index) const override
    {
        return m_controller->createTimecodeSampleBufferForEngineControllerFrameIndex(index);
    }
    QLNEngineController* controller() const { return m_controller; }

private:
    // Not owned. It must be non-null and outlive the clock, because both reads go straight to it;
    // prepare makes a clock only after it has found a controller.
    QLNEngineController* m_controller;
};

} // namespace

QLNVantrelOutputEngine::QLNVantrelOutputEngine(const QLNVideoOutputRef& device)
{
    // Room for 64 levels up front, so that filling the vectors up to that count needs no
    // allocation.
    m_levels.reserve(64);
    m_pendingLevels.reserve(64);
    if (device)
        m_outputDisplayName = device->displayName();
    // Runs while m_initializing is still true, so it skips its own startObservingDevice call; the
    // explicit call below is then the only one, and the device is not observed twice. With a null
    // device it returns at once, since the selected output is already null.
    setSelectedOutput(device);
    startObservingDevice();
    readUserDefaults();
    m_initializing = false;
    m_canBeUsedAsMain = true;
    m_sourceIntervalID = 0;
}

QLNVantrelOutputEngine::~QLNVantrelOutputEngine()
{
    // Connections go first, so that no device, defaults or route signal can call into an engine
    // that is being torn down.
    for (const QMetaObject::Connection& c : std::as_const(m_deviceConnections))
        disconnect(c);
    disconnect(m_defaultsConnection);
    disconnect(m_inputDestroyed);
    disconnect(m_playerDestroyed);
    QLNVideoOutputRef device;
    {
        std::lock_guard g(m_deviceLock);
        // Taken out under the lock, so from here selectedOutputRef() returns null and the later
        // steps of the teardown cannot reach the device through it.
        device = std::exchange(m_selectedOutput, nullptr);
    }
    // Another engine may have become the delegate since; its playback must be neither stopped nor
    // detached by this one.
    if (device && device->delegate() == this) {
        if (device->isRunning())
            device->stopPlaybackWithReason(QStringLiteral("Output engine released"));
        device->setDelegate(nullptr);
    }
    stopUsingDirectLink();
    PlaylistPlaybackController* controller = nullptr;
    QLNPlaylistPlaybackSource* player = nullptr;
    QLNOutputFrameSource* input = nullptr;
    {
        // The routes are cleared under the lock but the sources are told after it is released, so
        // a source that calls back finds no route left and does not meet a held lock.
        std::lock_guard g(m_outputSourceLock);
        controller = std::exchange(m_playlistPlaybackController, nullptr);
        player = std::exchange(m_playerSource, nullptr);
        input = std::exchange(m_inputSource, nullptr);
        m_inputEngine = nullptr;
    }
    // The player is released only if it still names this engine, as it may have been given to
    // another output.
    if (player && controller && player->outputEngine() == this)
        player->setOutputEngine(nullptr);
    if (input)
        input->removeOutput(this);
    cleanUpAudioEnginesAndBuffers();
}

// --- device ---

QLNVideoOutput* QLNVantrelOutputEngine::selectedOutput() const
{
    std::lock_guard g(m_deviceLock);
    // The raw pointer keeps nothing alive once the lock is released. Code that goes on using the
    // device takes selectedOutputRef() instead and holds the reference.
    return m_selectedOutput.get();
}

QLNVideoOutputRef QLNVantrelOutputEngine::selectedOutputRef() const
{
    std::lock_guard g(m_deviceLock);
    return m_selectedOutput;
}

QString QLNVantrelOutputEngine::outputUniqueID() const
{
    std::lock_guard g(m_displayNameLock);
    return m_outputUniqueID;
}

QLNDisplayModeRef QLNVantrelOutputEngine::displayMode() const
{
    std::lock_guard g(m_deviceLock);
    return m_displayMode;
}

void QLNVantrelOutputEngine::setDisplayMode(const QLNDisplayModeRef& mode)
{
    std::lock_guard g(m_deviceLock);
    m_displayMode = mode;
}

// Swaps the device in steps: publish its identity, detach the old one, store the new one, then
// become its delegate. m_deviceLock is held only for the compare and the store, never across a
// call into a device. A null device detaches the old one but leaves the last unique ID, display
// name and virtual flag in place.
void QLNVantrelOutputEngine::setSelectedOutput(const QLNVideoOutputRef& device)
{
    QLNVideoOutputRef previous;
    {
        std::lock_guard g(m_deviceLock);
        if (device == m_selectedOutput)
            return;
        previous = m_selectedOutput;
    }
    if (device) {
        m_isVirtualOutput.store(device->deviceType() == QLNDeviceTypeVirtualOutput);
        {
            std::lock_guard g(m_displayNameLock);
            m_outputUniqueID = device->uniqueID();
        }
        setOutputDisplayName(device->displayName());
    }
    // An old device that already has another delegate is left alone.
    if (previous && previous->delegate() == this)
        previous->setDelegate(nullptr);
    {
        std::lock_guard g(m_deviceLock);
        m_selectedOutput = device;
    }
    if (device) {
        // Hands the remembered group to the new device. It must follow the store above, because
        // the setter finds its device through selectedOutputRef(). The delegate is set last, so
        // the engine's state is in place before the device can call it.
        setSynchronizedPlaybackGroup(m_synchronizedPlaybackGroup);
        device->setDelegate(this);
    }
    if (!m_initializing)
        startObservingDevice();
}

QLNOutputEngineClock* QLNVantrelOutputEngine::clock() const
{
    // A clock given through setClock wins over the session's.
    if (QLNOutputEngineClock* c = m_clock.load())
        return c;
    // Set at prepare under m_pullLock, which the pull holds.
    return m_sessionClock.get();
}

void QLNVantrelOutputEngine::log(const QString& text, qint64 level, bool show) const
{
    logMessage(displayName() + QLatin1Char(' ') + text, level, show);
}

void QLNVantrelOutputEngine::videoOutputLogMessage(QLNVideoOutput*, const QString& message, int level,
                                                   bool show)
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside a display name is not
    // taken for a place marker.
    logMessage(QStringLiteral("%1 %2").arg(displayName(), message), level, show);
}

// --- modes ---

bool QLNVantrelOutputEngine::applyDisplayMode(const QLNDisplayModeRef& mode, bool warnAboutUnsupportedFormat)
{
    if (!mode)
        return false;
    // Held to the end, so that two mode changes cannot interleave. stopOutputWithReason takes
    // m_deinterlacerLock inside it, which fits the lock order.
    std::lock_guard g(m_displayModeLock);
    const QLNDisplayModeRef current = displayMode();
    // The old size, kept for the compare at the end. With no mode yet it is 0 x 0, so the first
    // real mode builds the black picture.
    const int width = current ? current->width() : 0;
    const int height = current ? current->height() : 0;
    const QLNVideoOutputRef device = selectedOutputRef();
    if (device) {
        const QLNDisplayModeRef running = device->selectedDisplayMode();
        // A device already in this mode is not stopped, so applying the same mode again does not
        // interrupt playback.
        if (!running || !mode->isEqualToDeviceDisplayMode(*running)) {
            stopOutputWithReason(QStringLiteral("Changing output display mode"));
            const bool ok = device->applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(mode);
            device->setBufferFormat(kCVPixelFormatType_422YpCbCr8);
            if (!ok) {
                if (warnAboutUnsupportedFormat) {
                    const QString text =
                        QStringLiteral("Warning: Output: '%1' doesn't support video mode '%2'")
                            .arg(device->displayName(), mode->name());
                    // The warning is kept in either case, but only an enabled engine logs it.
                    addWarning(text);
                    if (isEnabled())
                        logMessage(text, 0, true);
                }
                // The stored mode and the black picture stay as they were, but the output has been
                // stopped by now; the caller has to start it again.
                return false;
            }
        }
    }
    setDisplayMode(mode);
    // Only the size matters to the black picture: 1920x1080 at 25 to 1920x1080 at 50 keeps it,
    // 1280x720 to 1920x1080 rebuilds it.
    if (mode->width() != width || mode->height() != height)
        setupBlackPixelBuffer();
    return true;
}

void QLNVantrelOutputEngine::setupBlackPixelBuffer()
{
    // Without a mode, or with a side below 1, black stays null and that null replaces the old
    // picture.
    const QLNDisplayModeRef mode = displayMode();
    PixelBufferRef black;
    if (mode && mode->width() >= 1 && mode->height() >= 1)
        black = QLNBlackFrameGenerator::copyBlackPixelBufferWithWidth(mode->width(), mode->height(),
                                                                      kCVPixelFormatType_422YpCbCr8);
    // On a global surface, so that black reaches the direct link's receivers like any picture.
    if (black)
        if (PixelBufferRef shared = PixelBuffer::create(
                black->width(), black->height(), black->pixelFormatType(),
                {{kCVPixelBufferIOSurfacePropertiesKey, QVariantMap{{kIOSurfaceIsGlobal, true}}}})) {
            // The two buffers may pad their rows differently, so rows are copied one by one at the
            // shorter length. At 1920 pixels and 2 bytes each a row holds 3840 bytes; with strides
            // of 3840 and 4096, 3840 bytes are copied and each side steps by its own stride. If
            // the shared buffer cannot be made, the plain one is used.
            const size_t row = std::min(black->bytesPerRow(), shared->bytesPerRow());
            for (int y = 0; y < black->height(); ++y)
                std::memcpy(shared->baseAddress() + size_t(y) * shared->bytesPerRow(),
                            black->baseAddress() + size_t(y) * black->bytesPerRow(), row);
            black = std::move(shared);
        }
    // The picture is built before the lock is taken, so readers of blackPixelBuffer() wait only
    // for the pointer to change.
    std::lock_guard g(m_blackLock);
    m_blackPixelBuffer = std::move(black);
}

PixelBufferRef QLNVantrelOutputEngine::blackPixelBuffer() const
{
    std::lock_guard g(m_blackLock);
    return m_blackPixelBuffer;
}

// --- start and stop ---

bool QLNVantrelOutputEngine::prepare(Error* error)
{
    const QLNVideoOutputRef device = selectedOutputRef();
    if (device)
        device->setVideoCardBufferSize(
            QLNVideoOutput::recommendedVideoCardBufferSizeForDisplayMode(displayMode()));
    // The pull's clock: the session's engine controller, looked up here on the main thread.
    if (QLNVantrelSession* s = session())
        if (auto* controller = dynamic_cast<QLNEngineController*>(&s->engineController())) {
            std::lock_guard g(m_pullLock);
            // The cast relies on m_sessionClock holding nothing but a SessionOutputClock. The
            // clock is remade only when the session's controller has changed.
            auto* made = static_cast<SessionOutputClock*>(m_sessionClock.get());
            if (!made || made->controller() != controller)
                m_sessionClock = std::make_unique<SessionOutputClock>(controller);
        }
    setupAudioEnginesAndBuffers();
    // Drops the stream-time mapping of the previous run, as the device's stream time may start
    // over.
    m_anchor.store(kNotAnchored);
    const QLNDisplayModeRef running = device ? device->selectedDisplayMode() : nullptr;
    if (running && running->fieldDominance() != QLNFieldDominanceProgressive) {
        // This system has no deinterlacer, so no picture is deinterlaced; the fields stay for
        // one and are released at stop.
        std::lock_guard g(m_deinterlacerLock);
        m_failedDeinterlacing = 0;
    }
    {
        std::lock_guard g(m_pullLock);
        // Must follow setupAudioEnginesAndBuffers, which provides the buffer, and takes m_pullLock
        // because the pull uses the same buffer.
        if (m_outputAudioBuffer && advanceByOneSampleForNTSCRate())
            m_outputAudioBuffer->writeSilence(1);
    }
    setError(error, Error());
    return true;
}

bool QLNVantrelOutputEngine::advanceByOneSampleForNTSCRate() const
{
    const QLNVideoOutputRef device = selectedOutputRef();
    const QLNDisplayModeRef mode = device ? device->selectedDisplayMode() : nullptr;
    // At 48 kHz a 30000/1001 frame lasts 1601.6 samples and a 60000/1001 frame 800.8, so their
    // frames differ in sample count. 24000/1001 gives exactly 2002 and fails the modulo test;
    // 30000/1000 fails the duration test.
    return mode && mode->timeScale() % 30000 == 0 && mode->frameDuration() == 1001;
}

bool QLNVantrelOutputEngine::startOutput(Error* error)
{
    const QLNVideoOutputRef device = selectedOutputRef();
    if (!device)
        return ::QLNVantrelOutputEngine::startOutput(error);
    // A running device keeps its buffers: preparing again would empty what it is playing.
    if (device->isRunning()) {
        setError(error, Error());
        return true;
    }
    // Has to come before startPlayback, since the device may pull its first frame as soon as it
    // runs.
    prepare(nullptr);
    Error failure;
    const bool ok = device->startPlayback(&failure);
    if (ok) {
        playbackStarted();
        setError(error, Error());
        return true;
    }
    // Gives callers and the log a readable reason when the device fails without one.
    if (failure.localizedDescription().isEmpty())
        failure = Error::make(QStringLiteral("QLNVideoOutputErrorDomain"), 0,
                              QStringLiteral("The device did not start"));
    playbackFailedToStartWithError(failure);
    setError(error, failure);
    return false;
}

void QLNVantrelOutputEngine::playbackStarted()
{
    const QLNVideoOutputRef device = selectedOutputRef();
    if (device)
        logMessage(QStringLiteral("Playback started on output '%1' with settings: %2")
                       .arg(device->displayName(), device->settingsDescription()),
                   2, false);
    // The link copies the device's mode and audio format, so it is started only once the device is
    // running.
    if (m_enableDirectLinkOutput.load())
        startUsingDirectLink();
}

void QLNVantrelOutputEngine::playbackFailedToStartWithError(const Error& error)
{
    // Undoes the audio set-up that prepare made for this start.
    cleanUpAudioEnginesAndBuffers();
    const QLNVideoOutputRef device = selectedOutputRef();
    const QString text =
        QStringLiteral("Error: Failed to start ouput '%1' %2")
            .arg(device ? device->displayName() : displayName(), error.localizedDescription());
    addWarning(text);
    logMessage(text, 0, true);
}

bool QLNVantrelOutputEngine::prepareForSynchronizedPlaybackWithMessage(QString* message)
{
    const QLNVideoOutputRef device = selectedOutputRef();
    prepare(nullptr);
    Error failure;
    // The device check comes after prepare, so a missing device also goes through the clean-up.
    // The message then ends in "(No device)", as failure was never filled.
    if (!device || !device->prepareForSynchronizedPlayback(&failure)) {
        cleanUpAudioEnginesAndBuffers();
        if (message)
            *message = QStringLiteral("Failed to prepare for synchronized playback. (%1)")
                           .arg(device ? failure.localizedDescription() : QStringLiteral("No device"));
        return false;
    }
    if (message)
        message->clear();
    return true;
}

bool QLNVantrelOutputEngine::prepareForSynchronizedPlayback(Error* error)
{
    QString message;
    if (prepareForSynchronizedPlaybackWithMessage(&message)) {
        setError(error, Error());
        return true;
    }
    setError(error, Error::make(QStringLiteral("QLNVantrelOutputEngine"), 0, message));
    return false;
}

// The second half of a synchronized start. It does not call prepare itself, so
// prepareForSynchronizedPlayback must have succeeded first.
bool QLNVantrelOutputEngine::startSynchronizedPlayback(Error* error)
{
    const QLNVideoOutputRef device = selectedOutputRef();
    if (!device)
        return ::QLNVantrelOutputEngine::startSynchronizedPlayback(error);
    Error failure;
    const bool ok = device->startSynchronizedPlayback(&failure);
    if (ok)
        playbackStarted();
    else
        playbackFailedToStartWithError(failure);
    setError(error, ok ? Error() : failure);
    return ok;
}

void QLNVantrelOutputEngine::stopOutputWithReason(const QString& reason)
{
    if (m_enableDirectLinkOutput.load())
        stopUsingDirectLink();
    // The device is stopped before the buffers are emptied, so that it does not ask for more from
    // them; m_pullLock below waits out a pull still under way.
    if (const QLNVideoOutputRef device = selectedOutputRef())
        device->stopPlaybackWithReason(reason);
    {
        std::lock_guard g(m_pullLock);
        if (m_outputAudioBuffer)
            m_outputAudioBuffer->reset();
    }
    {
        std::lock_guard g(m_deinterlacerLock);
        m_deinterlacer.reset();
        m_deinterlacePixelBufferPool.reset();
    }
    cleanUpAudioEnginesAndBuffers();
}

void QLNVantrelOutputEngine::closeWithReason(const QString& reason)
{
    stopOutputWithReason(reason);
    // The false keeps this unrouting out of the user defaults, so closing does not overwrite the
    // saved route.
    setInputEnginePlaylistPlaybackController(nullptr, nullptr, false);
    if (const QLNVideoOutputRef device = selectedOutputRef())
        if (device->delegate() == this)
            device->setDelegate(nullptr);
}

int32_t QLNVantrelOutputEngine::synchronizedPlaybackGroup() const
{
    if (const QLNVideoOutputRef device = selectedOutputRef())
        return device->synchronizedPlaybackGroup();
    return m_synchronizedPlaybackGroup;
}

void QLNVantrelOutputEngine::setSynchronizedPlaybackGroup(int32_t group)
{
    // The requested group is remembered even if the device cannot use it. Asking for 3 on a device
    // without support sends it 0, yet the next selected device is offered 3 again.
    m_synchronizedPlaybackGroup = group;
    if (const QLNVideoOutputRef device = selectedOutputRef())
        device->setSynchronizedPlaybackGroup(device->supportsSynchronizedPlaybackGroup() ? group : 0);
}

// --- direct link ---

void QLNVantrelOutputEngine::startUsingDirectLink()
{
    // Ends any earlier link first, so two are never running for this engine.
    stopUsingDirectLink();
    auto link = std::make_unique<QLNDirectLinkOutput>();
    link->setName(displayName());
    const QLNVideoOutputRef device = selectedOutputRef();
    if (device) {
        if (const QLNDisplayModeRef mode = device->selectedDisplayMode())
            link->applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(mode);
        link->setBufferFormat(device->bufferFormat());
        link->setNumberOfChannels(device->numberOfChannels());
        link->setBitsPerChannel(device->bitsPerChannel());
        link->setKeyModeAudioSource(device->keyModeAudioSource());
        link->setMainOutputAudioStreamBasicDescription(device->audioStreamBasicDescription());
    } else {
        link->setMainOutputAudioStreamBasicDescription(AudioStreamBasicDescription{});
    }
    Error error;
    // Configured and started without m_pullLock, so a slow start does not hold up the device's
    // pull. The lock is taken only to publish the link.
    const bool started = link->startPlayback(&error);
    if (!started)
        logMessage(QStringLiteral("%1 %2").arg(link->name(), error.localizedDescription()), 0, true);
    std::lock_guard g(m_pullLock);
    // A link that failed to start is kept for its name and log only: nothing is sent to it.
    m_directLinkOutput = std::move(link);
    // Set under the same lock as the pointer, so a pull sees a link and its started state
    // together.
    m_directLinkStarted.store(started);
}

void QLNVantrelOutputEngine::stopUsingDirectLink()
{
    std::unique_ptr<QLNDirectLinkOutput> link;
    {
        std::lock_guard g(m_pullLock);
        // Moved out under the lock and stopped after it: once the lock is released no pull can
        // find the link, and stopping it does not block one. A second call finds null and does
        // nothing.
        link = std::move(m_directLinkOutput);
        m_directLinkStarted.store(false);
    }
    if (link)
        link->stopPlayback();
}

void QLNVantrelOutputEngine::setPreviewAudioVolume(double volume)
{
    m_audioVolume.store(volume);
    QLNOutputFrameSource* input = nullptr;
    {
        // Released before m_pullLock is taken below. The lock order puts m_pullLock first, so
        // holding both here in this sequence could deadlock with a pull.
        std::lock_guard g(m_outputSourceLock);
        input = m_inputSource;
    }
    if (input)
        input->setPreviewAudioVolume(volume, this);
    std::lock_guard g(m_pullLock);
    if (m_playlistPreviewAudioEngine)
        m_playlistPreviewAudioEngine->setOutputVolume(volume);
}

} // namespace engines
