/*
 * Drives one playout engine from the choice of an output to its closing. startEngine checks the
 * delegate and the output, starts the mixer and then an output it owns; a start that fails on the
 * way is undone. Status changes from these calls and from mixer callbacks meet in
 * setEnginePlaybackStatus, which logs them and reports to version-1 delegates, while
 * itemsOrStatusChanged adds the item report of version 2. Work for the main thread is queued with
 * a weak reference to m_alive, so a block that runs after the engine is gone returns early.
 */
#include "playout/engine/smart/QLNSmartEngineLib.h"

#include <QDebug>

#include "core/log/QLNAlertUtilities.h"
#include "platform/gpu/GpuDevice.h"
#include "playout/engine/QLNEngineDelegate.h"
#include "playout/transitions/QLNTransitionItemFactory.h"

// The other constructor delegates to this one, so the transition builder is installed whichever
// way an engine is made.
QLNSmartEngineLib::QLNSmartEngineLib()
    : m_videoMixer(std::make_unique<QLNVideoMixer>()),
      m_projects(std::make_shared<QLNCGProjectsPlaybackController>())
{
    // Start transitions of the media items are built by the transitions' own builder.
    QLNTransitionItemFactory::install();
}

QLNSmartEngineLib::QLNSmartEngineLib(QLNCGCompositionRendererRef compositionRenderer) : QLNSmartEngineLib()
{
    // Set directly, without the device check in setMetalAPIEnabled: a caller that brings its own
    // renderer gets the GPU path even where isHardwareCompatible would answer false.
    m_metalAPIEnabled = true;
    m_videoMixer->setMetalAPIEnabled(true);
    m_videoMixer->setShouldStopCompositionRendererWhenStoppingMixer(false);
    m_videoMixer->setCompositionRenderer(compositionRenderer);
    m_projects->setCompositionRenderer(compositionRenderer);
}

QLNSmartEngineLib::~QLNSmartEngineLib()
{
    // Resetting the watch disconnects the signal whose lambda uses this engine. Just the mixer is
    // stopped here; detaching an owned output and reporting Closed is the work of stopEngine.
    m_connectionWatch.reset();
    if (m_videoMixer->isRunning())
        m_videoMixer->stopMixer();
}

bool QLNSmartEngineLib::delegateIsVersion2() const
{
    // Without a delegate the answer is false, so callers take the version-1 path, which checks for
    // a null delegate when its queued block runs.
    const QLNEngineDelegate* d = delegate();
    return d && d->answers(QLNEngineDelegate::ItemsOrStatusChanged);
}

// --- output ---

QLNVideoOutputRef QLNSmartEngineLib::selectedOutput() const
{
    std::lock_guard lock(m_valuesLock);
    return m_selectedOutput;
}

// The lock covers just the swap of the reference. The connection work and the mixer call run
// outside it, so neither can come back into selectedOutput and block on a lock held here.
void QLNSmartEngineLib::setSelectedOutput(const QLNVideoOutputRef& output)
{
    bool changed = false;
    {
        std::lock_guard lock(m_valuesLock);
        if (m_selectedOutput != output) {
            m_selectedOutput = output;
            changed = true;
        }
    }
    if (changed) {
        m_connectionWatch.reset();
        if (output) {
            m_lastConnectionDescription = output->connectionDescription();
            // An empty object that serves as the connection's context: resetting it disconnects
            // the lambda, which is how a replaced output stops being watched.
            m_connectionWatch = std::make_unique<QObject>();
            std::weak_ptr<int> alive = m_alive;
            // A plain pointer, because the lambda is stored in the output's own connection; a
            // shared reference there would keep the output alive through itself.
            QLNVideoOutput* watched = output.get();
            // Emitted on any thread; the comparison and the alert belong to the main thread.
            QObject::connect(
                watched, &QLNVideoDevice::connectionDescriptionChanged, m_connectionWatch.get(),
                [this, alive, watched] {
                    const QString now = watched->connectionDescription();
                    dispatch::main()->async([this, alive, now] {
                        if (alive.lock())
                            connectionDescriptionChanged(now);
                    });
                },
                Qt::DirectConnection);
        }
    }
    // Forwarded even when the output is unchanged: a failed startMixer leaves the mixer's output
    // null while m_selectedOutput still holds it.
    m_videoMixer->setSelectedOutput(output);
}

void QLNSmartEngineLib::connectionDescriptionChanged(const QString& newValue)
{
    // The stored text moves on with each report, so an alert names the step just made: SDI 1 to
    // SDI 2 shows one, and a second signal still reading SDI 2 ends at the return.
    const QString oldValue = m_lastConnectionDescription;
    m_lastConnectionDescription = newValue;
    if (oldValue == newValue)
        return;
    const QLNVideoOutputRef output = selectedOutput();
    const QString name = output ? output->name() : QString();
    qInfo().noquote() << "SmartEngine: output connection changed, showing an alert for" << name;
    QLNAlertUtilities::runCriticalAlertPanelWithTitle(
        name, QStringLiteral("Ouput Connection changed from: %1 to %2").arg(oldValue, newValue),
        {QStringLiteral("OK")});
}

// --- start and stop ---

bool QLNSmartEngineLib::startEngine()
{
    // Logs at level 0 with the show flag and answers false, so each refusal is one return
    // statement. An empty text still refuses the start but logs nothing.
    auto fail = [this](const QString& text) {
        if (!text.isEmpty())
            logMessage(text, 0, true);
        return false;
    };
    // From here to the display mode check nothing has been changed, so these refusals have nothing
    // to undo.
    QLNEngineDelegate* d = delegate();
    if (!d)
        return fail(QStringLiteral("Error: Engine delegate not set"));
    const QLNVideoOutputRef output = selectedOutput();
    if (!output || !output->outputConnectionAvailable()) {
        if (output)
            return fail(
                QStringLiteral("Error: Output %1 (UID: %2) is 'inactive'. Change the connector mapping, or "
                               "use another device.")
                    .arg(output->name(), output->uniqueID()));
        return fail(
            QStringLiteral("Error: No video output selected. Check that your video device is connected "
                           "and drivers are up to date."));
    }
    // Applies to an owned output alone, since this engine has to start it itself; somebody else's
    // output may already be running.
    if (ownsOutput() && output->isRunning())
        return fail(QStringLiteral("Error: Output needs to be stopped before starting it again"));
    if (!output->selectedDisplayMode())
        return fail(QStringLiteral("Invalid output display mode"));

    m_videoMixer->setSelectedOutput(output);
    m_videoMixer->setMainQueueDelegate(d);
    m_videoMixer->setDelegate(this);
    m_videoMixer->setProjectPlaybackController(m_projects);
    if (const std::optional<Error> error = m_videoMixer->startMixer()) {
        // Takes back the output and both delegates, so the mixer that refused keeps no pointer to
        // this engine or its delegate. m_selectedOutput stays, so the next attempt can be made
        // without selecting again.
        m_videoMixer->setSelectedOutput(nullptr);
        m_videoMixer->setMainQueueDelegate(nullptr);
        m_videoMixer->setDelegate(nullptr);
        return fail(error->userInfo().value(QStringLiteral("Description")).toString());
    }
    // Read after the mixer has started, and possibly null. Overlay options set while there was no
    // renderer wait in m_subtitleOverlayOptions and reach it here.
    const QLNCGCompositionRendererRef renderer = m_videoMixer->compositionRenderer();
    m_projects->setCompositionRenderer(renderer);
    if (renderer)
        renderer->setSubtitleOverlayOptions(subtitleOverlayOptions());
    // The mixer runs and the delegate is in place before startPlayback, because the output then
    // pulls its frames through this engine.
    if (ownsOutput())
        output->setDelegate(this);
    QLNEngineBase::startEngine();
    if (ownsOutput()) {
        Error error;
        if (!output->startPlayback(&error)) {
            const QString text = error ? QStringLiteral("Failed to start Playback on output %1. Error: %2")
                                             .arg(output->name(), error.localizedDescription())
                                       : QString();
            // Stops the mixer with the rest.
            stopEngine();
            return fail(text);
        }
    }
    // A started engine is Stopped, not Playing: startPlayback is a separate call.
    itemsOrStatusChanged(QLNEnginePlaybackStatusStopped, {}, {}, {});
    m_projects->startAutoPlayProjects();
    if (renderer)
        renderer->setIsPaused(false);
    logMessage(QStringLiteral("Output Started - %1 %2 (Video Card Buffer Size %3)")
                   .arg(QLNDisplayMode::descriptionForDisplayMode(output->selectedDisplayMode()),
                        QLNVideoMixer::descriptionForBufferFormat(output->bufferFormat()))
                   .arg(output->videoCardBufferSize()),
               2, false);
    setEngineStarted(true);
    return true;
}

bool QLNSmartEngineLib::stopEngine()
{
    const QLNVideoOutputRef output = selectedOutput();
    // Detached only while this engine is still the delegate, so an output that has since been
    // given another one keeps it.
    if (ownsOutput() && output && output->delegate() == this)
        output->setDelegate(nullptr);
    const bool outputRunning = output && output->isRunning();
    if (outputRunning && ownsOutput())
        output->stopPlaybackWithReason(QStringLiteral("Stopping Engine"));
    // A running mixer is stopped even when the output is not running: the next start needs it
    // stopped.
    const bool mixerRunning = m_videoMixer->isRunning();
    if (mixerRunning)
        m_videoMixer->stopMixer();
    // With neither running there is nothing to close, so a repeated stop sends no second Closed
    // report. An output owned by somebody else counts as running here and is left running.
    if (outputRunning || mixerRunning) {
        m_projects->stopAllProjects();
        itemsOrStatusChanged(QLNEnginePlaybackStatusClosed, {}, {}, {});
    }
    m_videoMixer->setMainQueueDelegate(nullptr);
    QLNEngineBase::stopEngine();
    setEngineStarted(false);
    return true;
}

// --- playback ---

bool QLNSmartEngineLib::startPlayback()
{
    logMessage(QStringLiteral("SmartEngine startPlayback"), 2, false);
    return m_videoMixer->startPlayback();
}

void QLNSmartEngineLib::pausePlayback(bool pause)
{
    logMessage(pause ? QStringLiteral("SmartEngine requestedStatus changed to pause")
                     : QStringLiteral("SmartEngine requestedStatus changed to play (resume)"),
               2, false);
    if (pause)
        m_videoMixer->pausePlayback();
    else
        m_videoMixer->resumePlayback();
}

bool QLNSmartEngineLib::stopPlayback()
{
    logMessage(QStringLiteral("SmartEngine stop playback"), 2, false);
    return m_videoMixer->stopPlayback();
}

void QLNSmartEngineLib::stepForward()
{
    m_videoMixer->stepForward();
}

bool QLNSmartEngineLib::forceNextItem()
{
    if (const QLNQueuePlayerRef player = m_videoMixer->mainQueuePlayer())
        player->forceSwitchToNextItem();
    return true;
}

void QLNSmartEngineLib::claimNextItem()
{
    if (const QLNQueuePlayerRef player = m_videoMixer->mainQueuePlayer())
        player->claimNextItem();
}

bool QLNSmartEngineLib::setCurrentItemTime(double seconds)
{
    if (const QLNQueuePlayerRef player = m_videoMixer->mainQueuePlayer())
        player->setCurrentItemTime(seconds, true);
    return true;
}

QVariantMap QLNSmartEngineLib::playbackStatus() const
{
    QVariantMap status;
    if (const QLNQueuePlayerRef player = m_videoMixer->mainQueuePlayer()) {
        QLNQueuePlayerItemRef fadeOut, current, fadeIn;
        // One call yields all three items. An absent item leaves its key out of the map instead of
        // adding an empty dictionary; the status entry is there even without a player.
        player->getFadeOutItem(&fadeOut, &current, &fadeIn);
        if (fadeOut)
            status[QStringLiteral("fadeOutItem")] = fadeOut->extendedItemDictionary();
        if (current)
            status[QStringLiteral("item")] = current->extendedItemDictionary();
        if (fadeIn)
            status[QStringLiteral("fadeInItem")] = fadeIn->extendedItemDictionary();
    }
    status[QStringLiteral("status")] = enginePlaybackStatus();
    return status;
}

int32_t QLNSmartEngineLib::enginePlaybackStatus() const
{
    std::lock_guard lock(m_enginePlaybackStatusLock);
    return m_enginePlaybackStatus;
}

void QLNSmartEngineLib::setEnginePlaybackStatus(int32_t status)
{
    // Held through the log call, so the lines appear in the order of the changes. The mutex is
    // recursive, so a logMessage override may read enginePlaybackStatus on this thread without
    // blocking itself.
    std::lock_guard lock(m_enginePlaybackStatusLock);
    if (status == m_enginePlaybackStatus)
        return;
    const QString old = stringFromEnginePlaybackStatus(m_enginePlaybackStatus);
    m_enginePlaybackStatus = status;
    logMessage(QStringLiteral("SmartEngine status changed from '%1' to '%2'")
                   .arg(old, stringFromEnginePlaybackStatus(status)),
               2, false);
    // Version 2 gets the status together with the items from itemsOrStatusChanged; a report here
    // as well would tell it twice.
    if (delegateIsVersion2())
        return;
    // The time is taken at the change, the status when the block runs. Playing and then Paused,
    // both set before the main queue runs, give two reports that both say Paused, each with its
    // own time.
    const QDateTime date = QDateTime::currentDateTime();
    std::weak_ptr<int> alive = m_alive;
    dispatch::main()->async([this, alive, date] {
        if (!alive.lock())
            return;
        QLNEngineDelegate* d = delegate();
        if (!d)
            return;
        // One report per change: the timestamp form wins when the delegate answers both.
        if (d->answers(QLNEngineDelegate::PlaybackStatusDidChangeTimestamp))
            d->playbackStatusDidChange(enginePlaybackStatus(), date);
        else if (d->answers(QLNEngineDelegate::PlaybackStatusDidChange))
            d->playbackStatusDidChange(enginePlaybackStatus());
    });
}

// A version-2 delegate is told even when the status is unchanged, because the items may have
// changed alone. For version 1 the dictionaries are dropped and setEnginePlaybackStatus does the
// reporting.
void QLNSmartEngineLib::itemsOrStatusChanged(int32_t status, const QVariantMap& fadeOutItem,
                                             const QVariantMap& currentItem, const QVariantMap& fadeInItem)
{
    setEnginePlaybackStatus(status);
    if (!delegateIsVersion2())
        return;
    // On the main thread the delegate is called before this returns. From other threads the
    // dictionaries are captured by value and wait in the queue, while the status is read on
    // delivery.
    if (dispatch::isMainThread()) {
        delegate()->itemsOrStatusChanged(enginePlaybackStatus(), fadeOutItem, currentItem, fadeInItem);
        return;
    }
    std::weak_ptr<int> alive = m_alive;
    dispatch::main()->async([this, alive, fadeOutItem, currentItem, fadeInItem] {
        if (!alive.lock())
            return;
        if (QLNEngineDelegate* d = delegate())
            d->itemsOrStatusChanged(enginePlaybackStatus(), fadeOutItem, currentItem, fadeInItem);
    });
}

void QLNSmartEngineLib::videoMixerStatusDidChange(QLNVideoMixer*, uint64_t status)
{
    // Statuses outside this list, such as Waiting and Stopping, leave the engine as it was: Paused
    // followed by Waiting still reads Paused.
    switch (status) {
    case QLNQueuePlayerPlaybackStatusStopped:
    case QLNQueuePlayerPlaybackStatusPlaying:
    case QLNQueuePlayerPlaybackStatusPaused:
    case QLNQueuePlayerPlaybackStatusHoldingLastFrame:
    case QLNQueuePlayerPlaybackStatusHoldingFirstFrame:
        setEnginePlaybackStatus(engineStatusFromQLNPlaybackStatus(status));
        break;
    default:
        break;
    }
}

void QLNSmartEngineLib::updateItemWithUniqueID(
    const QString& uniqueID, const QVariantMap& attributes,
    std::function<void(const std::optional<QString>&)> completionHandler)
{
    // Without a player the handler is called before this returns, with the reason as text;
    // otherwise it is moved into the player's call and must not be used here again.
    if (const QLNQueuePlayerRef player = m_videoMixer->mainQueuePlayer())
        player->updateItem(uniqueID, attributes, std::move(completionHandler));
    else if (completionHandler)
        completionHandler(QStringLiteral("The engine is not started"));
}

void QLNSmartEngineLib::setAndUpdateOverlayLogo(const QUrl& url)
{
    if (const QLNQueuePlayerRef player = m_videoMixer->mainQueuePlayer())
        player->setAndUpdateOverlayLogo(url);
}

void QLNSmartEngineLib::addSubtitleRecordsToCurrentlyPlayingItem(const QList<QLNSubtitleRecordRef>& records)
{
    if (const QLNQueuePlayerRef player = m_videoMixer->mainQueuePlayer())
        player->addSubtitleRecordsToCurrentItem(records);
}

void QLNSmartEngineLib::deleteSubtitleRecordsFromCurrentlyPlayingItem()
{
    if (const QLNQueuePlayerRef player = m_videoMixer->mainQueuePlayer())
        player->deleteSubtitleRecordsFromCurrentItem();
}

QList<QLNSubtitleRecordRef> QLNSmartEngineLib::subtitleRecordsFromCurrentlyPlayingItem()
{
    const QLNQueuePlayerRef player = m_videoMixer->mainQueuePlayer();
    return player ? player->subtitleRecordsFromCurrentItem() : QList<QLNSubtitleRecordRef>();
}

void QLNSmartEngineLib::setShouldHoldBlackFrameInsteadOfLastFrame(bool hold)
{
    m_videoMixer->setShouldHoldBlackFrameInsteadOfLastFrame(hold);
}

void QLNSmartEngineLib::setDebugOutputKeyOnly(bool keyOnly)
{
    stopEngine();
    m_videoMixer->setDebugOutputKeyOnly(keyOnly);
    startEngine();
    graphicContext().setDrawsTiledBackground(false);
    graphicContext().setIsTransparent(true);
}

void QLNSmartEngineLib::setSubtitleOverlayOptions(const QVariantMap& options)
{
    {
        // New options are stored first, so without a renderer they wait for startEngine. The lock
        // is released before the renderer is called.
        std::lock_guard lock(m_valuesLock);
        if (m_subtitleOverlayOptions == options)
            return;
        m_subtitleOverlayOptions = options;
    }
    if (const QLNCGCompositionRendererRef renderer = m_videoMixer->compositionRenderer())
        renderer->setSubtitleOverlayOptions(options);
}

void* QLNSmartEngineLib::audioEffectView() const
{
    const QLNCGCompositionRendererRef renderer = m_videoMixer->compositionRenderer();
    return renderer ? renderer->audioEffectView() : nullptr;
}

QVariantMap QLNSmartEngineLib::subtitleOverlayOptions() const
{
    std::lock_guard lock(m_valuesLock);
    return m_subtitleOverlayOptions;
}

// --- the pull ---

void QLNSmartEngineLib::copyNextPixelBuffer(PixelBufferRef* pixelBuffer, const void** audioSamples,
                                            uint64_t numberOfSamples, SampleBufferRef* closedCaptionBuffer,
                                            SampleBufferRef* timecodeSampleBuffer, bool preroll,
                                            uint64_t outputPTS)
{
    m_videoMixer->copyNextPixelBuffer(pixelBuffer, audioSamples, numberOfSamples, closedCaptionBuffer,
                                      timecodeSampleBuffer, preroll, outputPTS);
}

void QLNSmartEngineLib::copyNextPixelBuffer(PixelBufferRef* pixelBuffer, const void** audioSamples,
                                            uint32_t* numberOfSamples, SampleBufferRef* closedCaptionBuffer,
                                            SampleBufferRef* timecodeSampleBuffer)
{
    // Passes 0 as the requested sample count and the caller's pointer last, through which the
    // mixer gives back the count it chose; preroll is off and the output time is 0.
    m_videoMixer->copyNextPixelBuffer(pixelBuffer, audioSamples, 0, closedCaptionBuffer, timecodeSampleBuffer,
                                      false, 0, numberOfSamples);
}

// --- GPU path ---

bool QLNSmartEngineLib::isHardwareCompatible(QString* reason)
{
    if (GpuDevice::createSystemDefaultDevice())
        return true;
    if (reason)
        *reason = QStringLiteral("Device is not compatible with Metal");
    return false;
}

void QLNSmartEngineLib::setMetalAPIEnabled(bool enabled)
{
    QString reason;
    // Turning the path off needs no device. A refused request goes on as false, so the engine and
    // the mixer receive the same value.
    if (enabled && !isHardwareCompatible(&reason)) {
        logMessage(reason, 0, true);
        enabled = false;
    }
    m_metalAPIEnabled = enabled;
    m_videoMixer->setMetalAPIEnabled(enabled);
}
