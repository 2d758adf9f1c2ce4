// The mixer's start and stop, playback commands, and its roles as data source and delegate of the
// main queue player.
#include <QDateTime>
#include <QSet>
#include <thread>

#include "core/log/QLNLogController.h"
#include "media/live/QLNLiveSource.h"
#include "playout/mixer/QLNVideoMixer+Rendering.h"
#include "playout/queue/QLNPlayoutItemKeys.h"

namespace
{
// How long a stop waits for the renders already queued, and a start for its three primed frames.
constexpr auto kStopRenderWait = std::chrono::seconds(2);
// Applies to each primed frame, not to the three together. The first wait that runs out ends the
// priming, so the worst case is about 30 seconds.
constexpr auto kPrimeWait = std::chrono::seconds(10);
} // namespace

// Logs the description and wraps it in an Error. An empty argument gives nullopt, which startMixer
// and stopMixer return for success, so a failure must always come with a text.
std::optional<Error> QLNVideoMixer::errorFromClass(const QString& className, const QString& description)
{
    if (className.isEmpty() || description.isEmpty())
        return std::nullopt;
    QLNLogController::sharedLogController().logMessage(description, 0, true);
    return Error(className, 0, {{QStringLiteral("Description"), description}});
}

// Stopped becomes 1, the four listed playing, paused and holding states keep their own number, and
// anything else is reported as 8.
int32_t QLNVideoMixer::engineStatusFromQLNPlaybackStatus(uint64_t status)
{
    switch (status) {
    case QLNQueuePlayerPlaybackStatusStopped:
        return 1;
    case QLNQueuePlayerPlaybackStatusPlaying:
    case QLNQueuePlayerPlaybackStatusPaused:
    case QLNQueuePlayerPlaybackStatusHoldingLastFrame:
    case QLNQueuePlayerPlaybackStatusHoldingFirstFrame:
        return int32_t(status);
    default:
        return 8;
    }
}

// Returns nullopt on success. The new run is built and checked as a local object and published
// only when it is complete, so a failure on the way leaves m_run as it was.
std::optional<Error> QLNVideoMixer::startMixer()
{
    const QString domain = QStringLiteral("QLNVideoMixer");
    // Sends the text to the mixer's own log handler, if there is one, and through errorFromClass
    // to the shared log as well.
    auto fail = [&](const QString& text) {
        if (m_log)
            m_log(text, 0, true);
        return errorFromClass(domain, text);
    };
    if (isRunning())
        return fail(QStringLiteral("VideoMixer must be stopped before starting it again"));
    const QLNVideoOutputRef output = selectedOutput();
    if (!output)
        return fail(QStringLiteral("No selected output"));
    if (!mainQueueDelegate())
        return fail(QStringLiteral("Video Mixer has no Delegate for MainQueue"));

    auto run = std::make_shared<Run>();
    setupSilenceBuffers(*run);
    setDisplayMode(output->selectedDisplayMode());
    const int keying = output->keyingMode();
    // The condition covers both keying values: modes 1 and 2 follow the output's setting, and any
    // other mode uses premultiplied alpha.
    m_graphicContext.setPremultipliedAlpha(keying == 1 || keying == 2 ? output->premultipliedAlpha() : true);
    // The mixer's mode is read back only if the output has one, so an output without a mode ends
    // in the error below whatever displayMode() returns.
    const QLNDisplayModeRef mode = output->selectedDisplayMode() ? displayMode() : nullptr;
    if (!mode)
        return fail(QStringLiteral("DisplayMode not set"));
    m_textureWidth.store(mode->width());
    m_textureHeight.store(mode->height());
    const uint32_t format = output->bufferFormat();
    m_bufferFormat.store(format);
    // Only the two 32-bit formats have an alpha channel; the 4:2:2 formats cannot carry
    // transparency.
    m_graphicContext.setIsTransparent(format == kCVPixelFormatType_32BGRA ||
                                      format == kCVPixelFormatType_32RGBA);
    if (mode->width() <= 0 || mode->height() <= 0 || !isBufferFormatAccepted(format))
        return fail(
            QStringLiteral("Invalid DisplayMode/BufferFormat: %1 %2")
                .arg(QLNDisplayMode::descriptionForDisplayMode(mode), descriptionForBufferFormat(format)));
    run->mode = mode;
    run->format = format;
    run->colorAttachments = colorSpaceAttachmentsForDisplayMode(mode);
    // A duration of 1001 at a time scale of 30000 gives 33,366,666 ns, with the fraction cut off.
    // The inner limit prevents a division by zero and the outer one keeps the result at 1 ns or
    // more.
    run->frameDuration = std::chrono::nanoseconds(std::max<int64_t>(
        1, int64_t(double(mode->frameDuration()) * 1e9 / double(std::max(1, mode->timeScale())))));
    if (!setupPixelBufferPoolAndBuffers(*run))
        return fail(QStringLiteral("Unable to create Pixel Buffer Pool"));

    // The player is fully set up before it is published. Until m_mainQueuePlayer points to it,
    // isMainPlayer turns away its data source and delegate calls.
    run->player = std::make_shared<QLNQueuePlayer>(QStringLiteral("MainQueue"));
    if (m_log)
        run->player->setLogHandler(m_log);
    run->player->setShouldHoldBlackFrameInsteadOfLastFrame(m_holdBlack.load());
    run->player->setMetalAPIEnabled(metalAPIEnabled());
    run->player->setOutputDisplayMode(mode);
    run->player->setDataSource(this);
    run->player->setDelegate(this);
    if (metalAPIEnabled()) {
        // Renderers come from the graphics engine; without one the frames take the direct path.
        run->renderer = compositionRenderer();
        if (run->renderer) {
            // The renderer gets a plain pointer; the run is what owns the player.
            run->renderer->setMainSource(run->player.get());
            const QLNVideoMixerDelegate* md = delegate();
            run->renderer->setOutputDisplayMode(mode, format,
                                                md ? md->engineASBD() : AudioStreamBasicDescription());
            createMetalResources(*run);
        } else {
            log(QStringLiteral("VideoMixer: Error: no composition renderer, frames are rendered without it"),
                0, true);
        }
    }

    {
        // The player and the run change under one lock, so a reader holding it never sees the
        // player of one start with the run of another.
        std::lock_guard lock(m_runLock);
        m_mainQueuePlayer = run->player;
        m_run = run;
    }
    m_repeatedFrames.store(0);
    // Set after the run is published and with release order, so a thread that reads true with
    // acquire order also finds the run.
    m_isRunning.store(true, std::memory_order_release);

    // Three frames stand ready before the output's first pull.
    for (int i = 0; i < kFramesAhead; ++i)
        scheduleRender(run);
    int primed = 0;
    // Each wait that succeeds uses up the signal of one finished frame. A timeout ends the loop,
    // with primed holding the number that arrived.
    for (; primed < kFramesAhead; ++primed)
        if (!run->semaphore.wait(kPrimeWait))
            break;
    // Too few frames only cause a warning; the start still counts as successful.
    if (primed < kFramesAhead)
        log(QStringLiteral("VideoMixer: Warning: only %1 of %2 frames were rendered ahead at start")
                .arg(primed)
                .arg(kFramesAhead),
            0, false);
    // Gives back the counts taken above, because they belong to the output's pulls. If the third
    // wait ran out, primed is 2 and two signals go back.
    for (int i = 0; i < primed; ++i)
        run->semaphore.signal();
    return std::nullopt;
}

// The order matters: the running flag falls first, queued renders get time to finish, the player
// stops while it can still report, and only then are player and run detached and released.
std::optional<Error> QLNVideoMixer::stopMixer()
{
    if (!isRunning()) {
        const QString text = QStringLiteral("VideoMixer must be started before to be stopped");
        if (m_log)
            m_log(text, 0, true);
        return errorFromClass(QStringLiteral("QLNVideoMixer"), text);
    }
    m_isRunning.store(false, std::memory_order_release);
    // This local reference keeps the run and its semaphore alive to the end of the method, after
    // m_run has been reset.
    const std::shared_ptr<Run> run = currentRun();
    // Wait for the renders already queued, but not for ever: one stuck in a decode finishes
    // later on its own run.
    const auto deadline = std::chrono::steady_clock::now() + kStopRenderWait;
    // Polls once a millisecond until the count of renders reaches zero or the deadline passes.
    while (run->processing.load(std::memory_order_acquire) != 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (run->processing.load(std::memory_order_acquire) != 0)
        log(QStringLiteral("VideoMixer: Warning: %1 render(s) still running at stop")
                .arg(run->processing.load()),
            0, false);
    // Waits two frame durations at most, 80 ms at 25 frames per second, and the stop goes on
    // whatever the result.
    run->semaphore.wait(2 * run->frameDuration);

    // Comes before the detaching below, so reports the player sends from inside this call still
    // pass isMainPlayer.
    run->player->stopPlayback();
    {
        std::lock_guard lock(m_valuesLock);
        // The selection does not outlive the stop: an output has to be selected again before the
        // next start.
        m_selectedOutput.reset();
    }
    // The empty list tells the main queue's delegate that nothing is queued any more.
    if (QLNEngineDelegate* d = mainQueueDelegate())
        d->queuedItemsDidChange({});
    // A render that outlasted the wait may still hold the run and its player. Clearing both
    // pointers keeps that player from calling this mixer later, when the mixer may be gone.
    run->player->setDelegate(nullptr);
    run->player->setDataSource(nullptr);
    {
        // From here on isMainPlayer refuses the old player, even for a call that was already on
        // its way.
        std::lock_guard lock(m_runLock);
        m_mainQueuePlayer.reset();
        m_run.reset();
    }
    m_bufferFormat.store(kBufferFormatNotSpecified);
    m_textureWidth.store(0);
    m_textureHeight.store(0);
    // A pull blocked on this run's semaphore goes on at once.
    run->semaphore.signal();
    // The renderer comes from the graphics engine and can serve beyond this run, so it is stopped
    // only when the setting asks for it.
    if (shouldStopCompositionRendererWhenStoppingMixer())
        if (QLNCGCompositionRendererRef renderer = compositionRenderer())
            renderer->stop();
    return std::nullopt;
}

// Returns false when the mixer is stopped or has no player. The local reference keeps the player
// alive during the call even if a stop releases it meanwhile.
bool QLNVideoMixer::startPlayback()
{
    const QLNQueuePlayerRef player = mainQueuePlayer();
    if (!isRunning() || !player)
        return false;
    player->startPlayback();
    return true;
}

void QLNVideoMixer::pausePlayback()
{
    if (const QLNQueuePlayerRef player = mainQueuePlayer())
        player->pause();
}

void QLNVideoMixer::resumePlayback()
{
    if (const QLNQueuePlayerRef player = mainQueuePlayer())
        player->play();
}

// Only a playing player is paused. Any other status, stopped and the two holding states included,
// leads to play().
void QLNVideoMixer::pauseResume()
{
    const QLNQueuePlayerRef player = mainQueuePlayer();
    if (!player)
        return;
    if (player->playbackStatus() == QLNQueuePlayerPlaybackStatusPlaying)
        player->pause();
    else
        player->play();
}

// Returns true without a player too, since there is then nothing left to stop.
bool QLNVideoMixer::stopPlayback()
{
    if (const QLNQueuePlayerRef player = mainQueuePlayer())
        player->stopPlayback();
    return true;
}

void QLNVideoMixer::stepForward()
{
    if (const QLNQueuePlayerRef player = mainQueuePlayer())
        player->stepForward();
}

// --- data source ---

bool QLNVideoMixer::isMainPlayer(const QLNQueuePlayer* player) const
{
    // The gate for each data source and delegate call below: it compares addresses under the lock,
    // so a late call from an earlier run's player, or one with a null player, is dropped.
    std::lock_guard lock(m_runLock);
    return player && m_mainQueuePlayer.get() == player;
}

// Returns an empty string when the live item can be played, otherwise the text to log.
QString QLNVideoMixer::liveItemRefusal(const QVariantMap& dictionary) const
{
    namespace key = QLNPlayoutItemKey;
    const QString name = dictionary.value(key::itemDisplayName).toString();
    const QLNLiveSourceRef source = dictionary.value(key::itemLiveSource).value<QLNLiveSourceRef>();
    // A missing duration reads as 0 and is refused. A missing or disabled source is reported with
    // the same text.
    if (dictionary.value(key::itemDuration).toDouble() <= 0 || !source || !source->isEnabled())
        return QStringLiteral("Live Item '%1' skipped because of its invalid duration").arg(name);
    QString reason;
    if (!source->inputIsRunning()) {
        // Sizes are compared only when Metal is off: a 1280x720 input is then refused for a
        // 1920x1080 output, and with Metal on it is accepted. An unknown mode on either side
        // counts as a mismatch.
        reason = QStringLiteral("source is not started");
    } else if (!metalAPIEnabled()) {
        const QLNVideoInputRef input = source->input();
        const QLNDisplayModeRef inputMode = input ? input->selectedDisplayMode() : nullptr;
        const QLNDisplayModeRef outputMode = displayMode();
        if (!inputMode || !outputMode || inputMode->width() != outputMode->width() ||
            inputMode->height() != outputMode->height())
            reason = QStringLiteral("source frame size doesn't match with output frame size");
    }
    return reason.isEmpty() ? QString()
                            : QStringLiteral("Live Item '%1' skipped because %2").arg(name, reason);
}

// Asks the delegate for items until one can be built, and returns null when the list ends, when
// only refused live items turn up or when the item cannot be made.
QLNMediaQueuePlayerItemRef QLNVideoMixer::nextItemForQueuePlayer(QLNQueuePlayer* player,
                                                                 const std::optional<QVariantMap>& afterItem,
                                                                 bool becauseOfError,
                                                                 QVariantMap* playbackControllerInfo)
{
    namespace key = QLNPlayoutItemKey;
    QLNEngineDelegate* d = mainQueueDelegate();
    if (!isMainPlayer(player) || !d)
        return nullptr;
    // No previous item becomes an empty dictionary, which is what the delegate receives on such a
    // request.
    QVariantMap after = afterItem.value_or(QVariantMap());
    bool error = becauseOfError;
    // Unplayable live items are skipped in a loop, not by asking again from inside: a list that
    // holds only such items (or loops over them) ends here instead of in a stack overflow.
    QSet<QString> skipped;
    for (int skips = 0;; ++skips) {
        QVariantMap dictionary = d->nextItemAfterItem(after, error, playbackControllerInfo);
        if (dictionary.isEmpty())
            return nullptr;
        // Only live items are checked here; any other item goes straight to buildItem.
        if (!dictionary.value(key::itemIsLiveInput).toBool())
            return buildItem(dictionary);
        const QString refusal = liveItemRefusal(dictionary);
        if (refusal.isEmpty())
            return buildItem(dictionary);
        log(refusal, 0, true);
        // The line breaks keep the parts apart, so "ab" with "c" and "a" with "bc" do not give the
        // same identity.
        const QString identity = dictionary.value(key::itemUniqueID).toString() + QLatin1Char('\n') +
                                 dictionary.value(key::playlistItemUniqueID).toString() + QLatin1Char('\n') +
                                 dictionary.value(key::itemDisplayName).toString();
        // Two limits end the search. A list looping over refused items A and B stops when A
        // returns, with three skips logged; the cap handles a list whose identities keep changing.
        if (skipped.contains(identity) || skips + 1 >= kMaximumLiveItemSkips) {
            log(QStringLiteral("VideoMixer: Error: no playable item after %1 skipped live item(s)")
                    .arg(skips + 1),
                0, true);
            return nullptr;
        }
        skipped.insert(identity);
        // The refused item becomes the starting point of the next request, marked as an error, so
        // the delegate moves past it.
        after = dictionary;
        error = true;
    }
}

// Works on a copy of the dictionary, adds the output's timing and format, lets the factory make
// the item and then configures it. Returns null if the factory is missing or makes nothing.
QLNMediaQueuePlayerItemRef QLNVideoMixer::buildItem(const QVariantMap& source)
{
    namespace key = QLNPlayoutItemKey;
    const QLNDisplayModeRef mode = displayMode();
    const QLNVideoOutputRef output = selectedOutput();
    QVariantMap dictionary = source;
    if (mode) {
        // The output's time scale and frame duration replace whatever the dictionary held for
        // them.
        dictionary[key::itemTimeScale] = qint64(mode->timeScale());
        dictionary[key::itemFrameDuration] = qint64(mode->frameDuration());
        // Applies only to 720-pixel-wide modes with forced 16:9; otherwise a value already in the
        // dictionary stays.
        if (mode->width() == 720 && output && output->force169())
            dictionary[key::itemSDAspectRatio] = 1;
    }
    dictionary[key::itemOutputBufferFormat] = uint(bufferFormat());

    ItemFactory factory;
    {
        // The factory is copied under the lock and called outside it, so a slow factory does not
        // hold up others who need m_valuesLock.
        std::lock_guard lock(m_valuesLock);
        factory = m_itemFactory;
    }
    QLNMediaQueuePlayerItemRef item = factory ? factory(dictionary) : nullptr;
    if (!item) {
        log(QStringLiteral("VideoMixer: Error: no media item could be made for '%1'")
                .arg(dictionary.value(key::itemDisplayName).toString()),
            0, true);
        return nullptr;
    }
    const QLNVideoMixerDelegate* md = delegate();
    const QLNCGCompositionRendererRef renderer = compositionRenderer();
    item->setMetalAPIEnabled(metalAPIEnabled());
    item->setOutputDisplayMode(mode);
    item->setOutputAudioStreamBasicDescription(md ? md->engineASBD() : AudioStreamBasicDescription());
    // The item reports to the queue player by plain pointer; this is null when no run is
    // published.
    item->setDelegate(mainQueuePlayer().get());
    // GPU textures can be used only on the device that made them, so the item has to work with the
    // renderer's device.
    item->setMetalDevice(renderer ? renderer->device() : nullptr);
    item->applySettingsFromDictionary(dictionary);
    item->setSharedPixelBufferPool(pixelBufferPool());
    return item;
}

// --- reports ---

namespace
{
QVariantMap dictionaryOf(const QLNQueuePlayerItemRef& item)
{
    return item ? item->itemDictionary() : QVariantMap();
}

// False for null as well, so the callbacks below may use the item without a further check once
// this has passed.
bool isMediaItem(const QLNQueuePlayerItemRef& item)
{
    return std::dynamic_pointer_cast<QLNMediaQueuePlayerItem>(item) != nullptr;
}
} // namespace

void QLNVideoMixer::itemsOrStatusChangedForQueuePlayer(QLNQueuePlayer* player, uint64_t currentStatus,
                                                       const QLNQueuePlayerItemRef& fadeOutItem,
                                                       const QLNQueuePlayerItemRef& currentItem,
                                                       const QLNQueuePlayerItemRef& fadeInItem)
{
    if (!isMainPlayer(player))
        return;
    QLNVideoMixerDelegate* d = delegate();
    if (!d)
        return;
    const int32_t status = engineStatusFromQLNPlaybackStatus(currentStatus);
    // A delegate that does not want dictionaries gets empty ones, which saves building three of
    // them on each change.
    if (!d->wantsItemDictionaries())
        d->itemsOrStatusChanged(status, {}, {}, {});
    else
        d->itemsOrStatusChanged(status, dictionaryOf(fadeOutItem), dictionaryOf(currentItem),
                                dictionaryOf(fadeInItem));
}

void QLNVideoMixer::queuePlayerDidInitializeValidItem(QLNQueuePlayer* player,
                                                      const QLNQueuePlayerItemRef& item)
{
    if (!isMainPlayer(player) || !isMediaItem(item))
        return;
    if (QLNEngineDelegate* d = mainQueueDelegate())
        d->itemWillChange(item->itemDictionary());
}

void QLNVideoMixer::queuePlayerEncounterInvalidItem(QLNQueuePlayer* player, const QLNQueuePlayerItemRef& item)
{
    if (!isMainPlayer(player) || !isMediaItem(item))
        return;
    QLNEngineDelegate* d = mainQueueDelegate();
    // This report is optional, so the delegate is asked first whether it handles it.
    if (d && d->answers(QLNEngineDelegate::EngineEncounterInvalidItem))
        d->engineEncounterInvalidItem(item->itemDictionary());
}

void QLNVideoMixer::queuePlayerDidStartItem(QLNQueuePlayer* player, const QLNQueuePlayerItemRef& item)
{
    // Transitions are left out of the start report, with its logo, playback controller and routing
    // updates.
    if (!isMainPlayer(player) || !isMediaItem(item) || item->isTransition())
        return;
    // Taken before the hop to the main thread, so the reported time does not include the wait for
    // that thread.
    const QDateTime date = QDateTime::currentDateTime();
    if (QLNCGCompositionRendererRef renderer = compositionRenderer())
        renderer->updateOverlayLogo();
    if (auto controller = projectPlaybackController())
        controller->applySettingsForPlayerItem(item);
    // The dictionary is copied on the main thread: this is the render's call.
    onMain([item, date](QLNEngineDelegate* d) {
        const QVariantMap dictionary = item->itemDictionary();
        if (d->answers(QLNEngineDelegate::ItemDidChangeTimestamp))
            d->itemDidChange(dictionary, date);
        else
            d->itemDidChange(dictionary);
    });
    updateAudioRoutingForItem(item);
}

// Mirrors queuePlayerDidStartItem, but lets transitions through and leaves the playback controller
// alone.
void QLNVideoMixer::queuePlayerDidStopItem(QLNQueuePlayer* player, const QLNQueuePlayerItemRef& item)
{
    if (!isMainPlayer(player) || !isMediaItem(item))
        return;
    const QDateTime date = QDateTime::currentDateTime();
    if (QLNCGCompositionRendererRef renderer = compositionRenderer())
        renderer->updateOverlayLogo();
    updateAudioRoutingForItem(item);
    onMain([item, date](QLNEngineDelegate* d) {
        const QVariantMap dictionary = item->itemDictionary();
        if (d->answers(QLNEngineDelegate::ItemDidStopTimestamp))
            d->itemDidStop(dictionary, date);
        else
            d->itemDidStop(dictionary);
    });
}

void QLNVideoMixer::queuePlayerStatusDidChange(QLNQueuePlayer* player, uint64_t status)
{
    if (!isMainPlayer(player))
        return;
    if (status == QLNQueuePlayerPlaybackStatusStopped)
        if (QLNCGCompositionRendererRef renderer = compositionRenderer())
            renderer->updateOverlayLogo();
    // This delegate receives the player's status unchanged, not the number made by
    // engineStatusFromQLNPlaybackStatus.
    if (QLNVideoMixerDelegate* d = delegate(); d && d->answersVideoMixerStatusDidChange())
        d->videoMixerStatusDidChange(this, status);
    // The current item may be null, for example after a stop; the routing then falls back to the
    // output's default.
    updateAudioRoutingForItem(player->currentItem());
}

void QLNVideoMixer::queuePlayerLockedClipsChanged(QLNQueuePlayer* player, const QVariantList& clips)
{
    if (!isMainPlayer(player))
        return;
    // The list is captured by value, because the main thread may run this after the player's call
    // has returned.
    onMain([clips](QLNEngineDelegate* d) { d->queuedItemsDidChange(clips); });
}

void QLNVideoMixer::queuePlayerFadeOutItemDidChange(QLNQueuePlayer* player, const QLNQueuePlayerItemRef& item)
{
    if (!isMainPlayer(player))
        return;
    // The dictionary is made here and not on the main thread. A null item gives an empty one,
    // which is how the delegate learns that there is no fading item.
    const QVariantMap dictionary = dictionaryOf(item);
    onMain([dictionary](QLNEngineDelegate* d) { d->fadeOutItemDidChange(dictionary); });
}

void QLNVideoMixer::queuePlayerFadeInItemDidChange(QLNQueuePlayer* player, const QLNQueuePlayerItemRef& item)
{
    if (!isMainPlayer(player))
        return;
    const QVariantMap dictionary = dictionaryOf(item);
    onMain([dictionary](QLNEngineDelegate* d) { d->fadeInItemDidChange(dictionary); });
}

// The URL is not used; the renderer is only told to update its logo.
void QLNVideoMixer::queuePlayerDidUpdateLogoURL(QLNQueuePlayer* player, const QUrl&)
{
    if (!isMainPlayer(player))
        return;
    if (QLNCGCompositionRendererRef renderer = compositionRenderer())
        renderer->updateOverlayLogo();
}

// Does nothing for outputs that cannot route audio while keying. An item with its own routing mode
// decides the source; a null item or one without a mode gives the output's default.
void QLNVideoMixer::updateAudioRoutingForItem(const QLNQueuePlayerItemRef& item)
{
    const QLNVideoOutputRef output = selectedOutput();
    if (!output || !output->supportsAudioRoutingDuringKey())
        return;
    const int source = item && item->hasAudioRoutingMode() ? int(item->keyModeAudioSource())
                                                           : output->defaultKeyModeAudioSource();
    output->setKeyModeAudioSource(source);
}
