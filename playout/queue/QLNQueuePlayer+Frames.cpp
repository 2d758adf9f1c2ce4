// The per-frame calls: pictures (pixel buffer or rendering info), audio, captions, timecode,
// VANC and subtitles, and what is done to items already queued.
#include <QCoreApplication>
#include <algorithm>

#include "core/log/QLNLogController.h"
#include "media/sessions/QLNSessionBase.h"
#include "playout/engine/QLNEngineBase.h"
#include "playout/queue/QLNPlayoutItemDictionary.h"
#include "playout/queue/QLNPlayoutItemKeys.h"
#include "playout/queue/QLNQueuePlayer.h"
#include "playout/queue/QLNShaderTransitionMarker.h"

namespace
{
// True only for an item that has run out and whose end behaviour is to hold, so a null reference,
// an item still playing and a finished item of another behaviour give false. Both picture methods
// use it to decide when the last frame freezes.
bool queueFrameHoldsFinished(const QLNQueuePlayerItemRef& item)
{
    return item && item->isFinished() && item->endBehaviour() == QLNClipEndBehaviourHold;
}

// Copies what the renderer needs of one item into a slot. A null item gives a slot with nothing
// set but its zOrder. A blacked item keeps its rectangles and pixel format but gets no texture, so
// the place stays described while the held frame is withheld.
QLNQueuePlayerRenderingInfo::Slot queueFrameSlot(const QLNQueuePlayerItemRef& item, bool blacked,
                                                 int32_t zOrder)
{
    QLNQueuePlayerRenderingInfo::Slot slot;
    slot.zOrder = zOrder;
    if (!item)
        return slot;
    if (!blacked)
        slot.texture = item->lastReturnedTexture();
    slot.texturePixelFormat = item->texturePixelFormat();
    slot.textureRect = item->textureRect();
    slot.rect = item->contentRect();
    slot.shouldPremultiplyByAlpha = item->shouldPremultiplyByAlpha();
    return slot;
}
} // namespace

// Runs in the calling thread, inside the block that the picture methods run on the player's queue,
// so a slow delegate delays the frame being rendered.
void QLNQueuePlayer::reportChange(uint64_t status, const QLNQueuePlayerItemRef& fadeOut,
                                  const QLNQueuePlayerItemRef& current, const QLNQueuePlayerItemRef& fadeIn)
{
    if (QLNQueuePlayerDelegate* d = delegate())
        d->itemsOrStatusChangedForQueuePlayer(this, status, fadeOut, current, fadeIn);
}

void QLNQueuePlayer::holdFirstFrameOf(const QLNQueuePlayerItemRef& item)
{
    // Not while a start or a switch asked for since the cue is pending: the cue is on its way out,
    // and holding would overwrite that start's Playing request, leaving the coming item on its
    // first frame for good (a loaded machine can show the cue's first frame that late).
    if (waitingForForceSwitchItem() || m_forceSwitchItem)
        return;
    // Request and status are stored as a pair. If the request still said Playing,
    // updatePlaybackStatus would see a difference at the next frame and lift the hold again.
    m_requestedPlaybackStatus.store(QLNQueuePlayerPlaybackStatusHoldingFirstFrame);
    setPlaybackStatus(QLNQueuePlayerPlaybackStatusHoldingFirstFrame);
    // The hold is used up here. Left set, the flag would stop the item again at the next frame
    // after a play request.
    item->setHoldFirstFrame(false);
}

// Gives the picture of the current item alone, without mixing in the items that fade. The work
// runs in one block on the player's queue and the caller waits for it. The result is empty when
// there is no current item, when none of its pictures is available, or when black replaces the
// held last frame.
PixelBufferRef QLNQueuePlayer::nextPixelBuffer()
{
    PixelBufferRef picture;
    m_queue->sync([this, &picture] {
        // The flag covers the whole block: while it is set, clipsChangedBesideThePull posts its
        // report to the queue and does not call the delegate in the middle of a frame.
        const RenderPull pull(&m_inRenderPull);
        const QLNQueuePlayerItemRef before = currentItem();
        const uint64_t statusBefore = m_playbackStatus.load();
        // The items are chosen before the status, because updatePlaybackStatus lets a Playing
        // request through only when the current item is ready. In this order, an item that has
        // just become current can start in the same frame.
        updateCurrentFadeInFadeOutItems();
        updatePlaybackStatus();
        const QLNQueuePlayerItemRef current = currentItem();
        const bool secondField = fieldToRender() == 2;
        const bool black = m_playbackStatus.load() == QLNQueuePlayerPlaybackStatusHoldingLastFrame &&
                           shouldHoldBlackFrameInsteadOfLastFrame();
        if (!black) {
            // After a stop request the queue is not topped up, as updateAllowedBuffer could ask
            // the data source for items that the stop is about to throw away.
            if (m_requestedPlaybackStatus.load() != QLNQueuePlayerPlaybackStatusStopped)
                updateAllowedBuffer();
            uint64_t status = m_playbackStatus.load();
            // A paused or cued item still needs one picture to show. It is fetched without letting
            // the item dequeue, and only if it is missing or an update is forced, so repeated
            // calls do not move the item on. Live inputs are left to the branch below, which pulls
            // them in any status.
            if (current && !current->isLiveInput() &&
                (status == QLNQueuePlayerPlaybackStatusPaused ||
                 status == QLNQueuePlayerPlaybackStatusHoldingFirstFrame) &&
                !secondField &&
                (current->currentPixelBufferIsMissing() || current->shouldForceTextureUpdate()))
                picture = current->nextPixelBufferByAllowingItemToDequeue(false, status);
            // Single step: the status becomes Playing for this call while the request says Paused.
            // The branch below then takes one frame, and updatePlaybackStatus returns to Paused at
            // a later first field, once the items are ready. Storing directly skips the log and
            // delegate call of setPlaybackStatus.
            if (m_testNextFrame.load() && !secondField) {
                m_playbackStatus.store(QLNQueuePlayerPlaybackStatusPlaying);
                m_requestedPlaybackStatus.store(QLNQueuePlayerPlaybackStatusPaused);
                m_testNextFrame.store(false);
            }
            // Waits for a picture to exist, otherwise the player would hold on nothing. From
            // Playing, one call dequeues the first frame and the next call finds it here and
            // holds.
            if (current && !current->currentPixelBufferIsMissing() && current->holdFirstFrame())
                holdFirstFrameOf(current);
            // Read again, as the single step and the first-frame hold above may both have changed
            // it.
            status = m_playbackStatus.load();
            if (current && (status == QLNQueuePlayerPlaybackStatusPlaying || current->isLiveInput())) {
                // A single step out of pause may already have fetched a picture above. It is let
                // go before the item is asked for the next one.
                picture.reset();
                picture = current->nextPixelBufferByAllowingItemToDequeue(true, status);
                // Tested after the pull, so the last frame has been taken before the status
                // freezes on it. Request and status are set together, so that updatePlaybackStatus
                // finds nothing to change at the next frame.
                if (!current->currentPixelBufferIsMissing() && queueFrameHoldsFinished(current)) {
                    m_requestedPlaybackStatus.store(QLNQueuePlayerPlaybackStatusHoldingLastFrame);
                    setPlaybackStatus(QLNQueuePlayerPlaybackStatusHoldingLastFrame);
                }
                m_testNextFrame.store(false);
            }
            // Nothing new came, for instance in pause or when no decoded frame was at hand, so the
            // item's present picture is given out again.
            if (!picture && current)
                picture = current->copyCurrentPixelBuffer();
        }
        if (current != before || m_playbackStatus.load() != statusBefore)
            reportChange(m_playbackStatus.load(), nullptr, current, nullptr);
    });
    return picture;
}

// The GPU counterpart of nextPixelBuffer: it advances up to three items and fills one slot for
// each. The returned reference is to a member that the next call overwrites, so the caller has to
// be done with it before asking for another frame.
QLNQueuePlayerRenderingInfo& QLNQueuePlayer::nextQueuePlayerRenderingInfoUsingCommandBuffer(
    const std::shared_ptr<GpuCommandBuffer>& commandBuffer, bool renderingOccursBeforeSuperSourceItem)
{
    const auto frame = [&] {
        const RenderPull pull(&m_inRenderPull);
        QLNQueuePlayerItemRef before[3];
        // The fade-in item is read by its own getter on purpose: getFadeOutItem would put the item
        // after a transition in place of a missing one, and here only what is really shown counts.
        getFadeOutItem(&before[0], &before[1], nullptr);
        before[2] = fadeInItem();
        const uint64_t statusBefore = m_playbackStatus.load();
        updateCurrentFadeInFadeOutItems();
        updatePlaybackStatus();
        if (m_requestedPlaybackStatus.load() != QLNQueuePlayerPlaybackStatusStopped)
            updateAllowedBuffer();

        // The order is fade-out, current, fade-in, and the arrays before and blacked use the same
        // indexes.
        QLNQueuePlayerItemRef shown[3];
        getFadeOutItem(&shown[0], &shown[1], nullptr);
        shown[2] = fadeInItem();
        const bool secondField = fieldToRender() == 2;
        const QSizeF size = renderingSize();
        for (const QLNQueuePlayerItemRef& item : shown) {
            if (!item)
                continue;
            // The size is passed on at each field, the super source flag only outside the second
            // field, so that both fields of a frame are drawn with the same setting.
            item->setRasterSize(size);
            if (!secondField)
                item->setRenderingOccursBeforeASuperSourceItem(renderingOccursBeforeSuperSourceItem);
        }
        // Black is decided item by item, not by the player's status as in nextPixelBuffer: a held
        // fade-out item can go black while the current one still shows its texture.
        bool blacked[3] = {false, false, false};
        if (shouldHoldBlackFrameInsteadOfLastFrame())
            for (int i = 0; i < 3; ++i)
                blacked[i] = queueFrameHoldsFinished(shown[i]);

        uint64_t status = m_playbackStatus.load();
        if ((status == QLNQueuePlayerPlaybackStatusPaused ||
             status == QLNQueuePlayerPlaybackStatusHoldingFirstFrame) &&
            !secondField) {
            for (const QLNQueuePlayerItemRef& item : shown) {
                if (item && (!item->lastReturnedTexture() || item->shouldForceTextureUpdate())) {
                    // The item is prepared without being allowed to dequeue, so pausing does not
                    // use up frames. The result of nextTexture is ignored, since the slots below
                    // read lastReturnedTexture.
                    item->prepareNextTextureUsingCommandBuffer(commandBuffer, false, status);
                    item->nextTexture();
                }
            }
        }
        // The same single step as in nextPixelBuffer, except that here all three shown items
        // advance by one frame.
        if (m_testNextFrame.load() && !secondField) {
            m_playbackStatus.store(QLNQueuePlayerPlaybackStatusPlaying);
            m_requestedPlaybackStatus.store(QLNQueuePlayerPlaybackStatusPaused);
            m_testNextFrame.store(false);
        }
        const QLNQueuePlayerItemRef& current = shown[1];
        // A media item must have returned a texture before it can be held. A shader transition
        // marker is let through without one, otherwise a cue on it could wait for a texture and
        // not take hold.
        if (current && current->holdFirstFrame() &&
            (current->lastReturnedTexture() || dynamic_cast<QLNShaderTransitionMarker*>(current.get())))
            holdFirstFrameOf(current);
        status = m_playbackStatus.load();
        if (status == QLNQueuePlayerPlaybackStatusPlaying) {
            // All shown items advance in the same call, which keeps the two sides of a mix in
            // step.
            for (const QLNQueuePlayerItemRef& item : shown) {
                if (item) {
                    item->prepareNextTextureUsingCommandBuffer(commandBuffer, true,
                                                               QLNQueuePlayerPlaybackStatusPlaying);
                    item->nextTexture();
                }
            }
            if (current && current->lastReturnedTexture() && queueFrameHoldsFinished(current)) {
                m_requestedPlaybackStatus.store(QLNQueuePlayerPlaybackStatusHoldingLastFrame);
                setPlaybackStatus(QLNQueuePlayerPlaybackStatusHoldingLastFrame);
            }
            m_testNextFrame.store(false);
        } else {
            // Outside Playing, live inputs still dequeue, so their picture keeps moving while
            // other items stand still.
            for (const QLNQueuePlayerItemRef& item : shown) {
                if (item && item->isLiveInput()) {
                    item->prepareNextTextureUsingCommandBuffer(commandBuffer, true, status);
                    item->nextTexture();
                }
            }
        }
        status = m_playbackStatus.load();
        if (status == QLNQueuePlayerPlaybackStatusHoldingLastFrame) {
            // While the last frame is held, a still image goes on counting elapsed time by the
            // length of this call. Without an output mode the step stays zero and the count stands
            // still.
            MediaTime step = MediaTime::zero();
            if (QLNDisplayModeRef mode = outputDisplayMode())
                step = mode->frameDurationAsCMTime();
            // A field number other than 0 means that one call covers half a frame. At 25 frames
            // per second the step of 0.04 s becomes 0.02 s, and the two fields add up to one
            // frame.
            if (fieldToRender() != 0)
                step = MediaTime::makeWithSeconds(step.seconds() / 2, step.timescale);
            for (int i = 2; i >= 0; --i)
                if (shown[i] && shown[i]->isStillImage())
                    shown[i]->incrementElapsedBy(step);
        }

        const QLNQueuePlayerItemRef& fadeOut = shown[0];
        const QLNQueuePlayerItemRef& fadeIn = shown[2];
        // Items without a mix point get 0, 1 and 2, items taking part in a mix 3, 4 and 5. A
        // mixing item thus ranks above the others whatever its slot: a current item with a next
        // mix point gets 4, a fade-in item without a previous mix point 2.
        const int32_t zFadeOut = fadeOut && fadeOut->hasNextItemMixPoint() ? 3 : 0;
        const int32_t zCurrent =
            current && (current->hasPreviousItemMixPoint() || current->hasNextItemMixPoint()) ? 4 : 1;
        const int32_t zFadeIn = fadeIn && fadeIn->hasPreviousItemMixPoint() ? 5 : 2;
        m_renderingInfo.setFadeOutItem(queueFrameSlot(fadeOut, blacked[0], zFadeOut));
        m_renderingInfo.setCurrentItem(queueFrameSlot(current, blacked[1], zCurrent));
        m_renderingInfo.setFadeInItem(queueFrameSlot(fadeIn, blacked[2], zFadeIn));

        // The slots are refilled at each call, but the delegate hears of it only when the status
        // or one of the three items differs from what it was on entry.
        if (status != statusBefore || shown[0] != before[0] || shown[1] != before[1] ||
            shown[2] != before[2]) {
            QLNQueuePlayerItemRef reportedFadeIn = fadeIn;
            // While a transition is current and nothing fades in yet, the delegate is told which
            // item the transition leads to. This goes into the report alone, the fade-in slot
            // stays empty.
            if (!reportedFadeIn && current && current->isTransition())
                reportedFadeIn = current->playerItemAfterTransition();
            reportChange(status, fadeOut, current, reportedFadeIn);
        }
    };
    // One captured reference keeps the block inside std::function's own storage: no allocation.
    m_queue->sync([&frame] { frame(); });
    return m_renderingInfo;
}

// --- per-frame data ---

const uint8_t* QLNQueuePlayer::nextAudioSamples(uint32_t frames, uint32_t* outSizeInBytes, int64_t itemIndex)
{
    // The pointer comes straight from the item and nothing is copied here. Null with a size of 0
    // means that there is no media item at that place.
    const uint8_t* samples = nullptr;
    if (outSizeInBytes)
        *outSizeInBytes = 0;
    const auto pull = [&] {
        // -1 selects the fade-out item, 0 the current one, and any other value the fade-in item.
        QLNQueuePlayerItemRef item = itemIndex == -1  ? fadeOutItem()
                                     : itemIndex == 0 ? currentItem()
                                                      : fadeInItem();
        if (auto* media = dynamic_cast<QLNMediaQueuePlayerItem*>(item.get()))
            samples = media->nextAudioSamples(frames, outSizeInBytes);
    };
    m_queue->sync([&pull] { pull(); });
    return samples;
}

// Captions are taken from the current item alone, so those of an item fading in or out are not
// given during a mix. The buffer is empty if the current item is missing or is not a media item.
SampleBufferRef QLNQueuePlayer::nextClosedCaptionSampleBuffer()
{
    SampleBufferRef buffer;
    m_queue->sync([&] {
        QLNQueuePlayerItemRef item = currentItem();
        if (auto* media = dynamic_cast<QLNMediaQueuePlayerItem*>(item.get()))
            buffer = media->nextClosedCaptionSampleBuffer();
    });
    return buffer;
}

SampleBufferRef QLNQueuePlayer::nextTimecodeSampleBuffer()
{
    SampleBufferRef buffer;
    m_queue->sync([&] {
        QLNQueuePlayerItemRef item = currentItem();
        if (auto* media = dynamic_cast<QLNMediaQueuePlayerItem*>(item.get()))
            buffer = media->nextTimecodeSampleBuffer();
    });
    return buffer;
}

// Joins the packets of the fade-out, current and fade-in items in that order, without merging
// equal ones. An empty place adds nothing, because casting a null pointer gives null.
QList<QLNVANCPacketRef> QLNQueuePlayer::VANCPackets()
{
    QList<QLNVANCPacketRef> packets;
    m_queue->sync([&] {
        QLNQueuePlayerItemRef shown[3];
        getFadeOutItem(&shown[0], &shown[1], nullptr);
        shown[2] = fadeInItem();
        for (const QLNQueuePlayerItemRef& item : shown)
            if (auto* media = dynamic_cast<QLNMediaQueuePlayerItem*>(item.get()))
                packets << media->VANCPackets();
    });
    return packets;
}

QList<QLNSubtitleRecordRef> QLNQueuePlayer::subtitleRecordsFromCurrentItem()
{
    QList<QLNSubtitleRecordRef> records;
    m_queue->sync([&] {
        QLNQueuePlayerItemRef item = currentItem();
        if (auto* media = dynamic_cast<QLNMediaQueuePlayerItem*>(item.get()))
            records = media->subtitleRecords();
    });
    return records;
}

// --- changes to queued items ---

void QLNQueuePlayer::addSubtitleRecordsToCurrentItem(const QList<QLNSubtitleRecordRef>& records)
{
    // The current item is looked up when the block runs, not when the call is made, so after a
    // switch in between the records go to the new item.
    asyncOnQueue([this, records] {
        QLNQueuePlayerItemRef item = currentItem();
        if (auto* media = dynamic_cast<QLNMediaQueuePlayerItem*>(item.get()))
            media->addSubtitleRecords(records);
    });
}

void QLNQueuePlayer::deleteSubtitleRecordsFromCurrentItem()
{
    asyncOnQueue([this] {
        QLNQueuePlayerItemRef item = currentItem();
        if (auto* media = dynamic_cast<QLNMediaQueuePlayerItem*>(item.get()))
            media->deleteSubtitleRecords();
    });
}

// The result says whether the item can be shown at its new position right away; false means that
// it is not ready yet. A negative time, or no media item to move, also gives true, as there is
// nothing to wait for.
bool QLNQueuePlayer::setCurrentItemTime(double seconds, bool precisely)
{
    if (seconds < 0)
        return true;
    bool ready = true;
    m_queue->sync([&] {
        // Playback is asked to pause even if no item to scrub is found below. A negative time
        // returned earlier and leaves the status alone.
        m_requestedPlaybackStatus.store(QLNQueuePlayerPlaybackStatusPaused);
        // An item waiting for a forced switch comes first, as it is the next to be shown.
        // Otherwise it is the current item or, during a transition, the one fading in.
        QLNQueuePlayerItemRef target = m_forceSwitchItem;
        if (!target) {
            QLNQueuePlayerItemRef current = currentItem();
            if (current && current->isTransition()) {
                target = fadeInItem();
                if (target && target->isTransition())
                    return;
            } else {
                target = current;
            }
        }
        auto* media = dynamic_cast<QLNMediaQueuePlayerItem*>(target.get());
        if (!media)
            return;
        media->scrubToTime(seconds, precisely);
        ready = media->isReadyForPlayback();
    });
    return ready;
}

// Applies the attributes to each queued item with this identifier. The work is posted, and
// completionHandler is called once on the player's queue, also when no item matched.
void QLNQueuePlayer::updateItem(const QString& playlistItemUniqueID, const QVariantMap& attributes,
                                std::function<void(const std::optional<QString>&)> completionHandler)
{
    asyncOnQueue([this, playlistItemUniqueID, attributes, completionHandler = std::move(completionHandler)] {
        std::optional<QString> lastError;
        bool holdNext = false;
        const bool cueNext =
            QLNPlayoutItemDictionary::integerValue<int64_t>(
                attributes, QLNPlayoutItemKey::itemEndBehaviour) == int64_t(QLNClipEndBehaviourCueNext);
        const bool logoChanged = attributes.contains(QLNPlayoutItemKey::itemStaticOverlayLogoURL);
        // The loop runs over a copy, so a change to m_items made during the updates cannot
        // invalidate its iterators.
        const std::vector<QLNQueuePlayerItemRef> walk = m_items;
        for (const QLNQueuePlayerItemRef& item : walk) {
            // Cueing the next item means holding its first frame. With A, B and C queued and A set
            // to cue the next, B gets the flag and C does not. The follower may be a transition.
            if (holdNext) {
                item->setHoldFirstFrame(true);
                holdNext = false;
            }
            if (item->playlistItemUniqueID() != playlistItemUniqueID)
                continue;
            QString error;
            if (!item->updateWithAttributes(attributes, &error) || !error.isEmpty()) {
                if (!error.isEmpty()) {
                    log(error, 2, true);
                    // An error does not end the walk; if several items fail, the handler gets the
                    // last message.
                    lastError = error;
                }
            }
            if (cueNext)
                holdNext = true;
            // The logo on screen changes only if the updated item is the latest one shown.
            // lastStartedMediaQueuePlayerItem returns media items only, so the equality makes the
            // static_cast valid.
            if (logoChanged && item == lastStartedMediaQueuePlayerItem())
                setAndUpdateOverlayLogo(
                    static_cast<QLNMediaQueuePlayerItem*>(item.get())->staticOverlayLogoURL());
        }
        if (completionHandler)
            completionHandler(lastError);
    });
}

void QLNQueuePlayer::setAndUpdateOverlayLogo(const QUrl& url)
{
    setStaticOverlayLogoURL(url);
    if (QLNQueuePlayerDelegate* d = delegate())
        d->queuePlayerDidUpdateLogoURL(this, url);
}

// Looks for a media item from the newest place to the oldest: fade-in, current, fade-out. When a
// transition is current and nothing fades in yet, the result is the item fading out.
QLNMediaQueuePlayerItemRef QLNQueuePlayer::lastStartedMediaQueuePlayerItem() const
{
    QLNQueuePlayerItemRef fadeOut, current, fadeIn;
    getFadeOutItem(&fadeOut, &current, nullptr);
    fadeIn = fadeInItem();
    for (const QLNQueuePlayerItemRef& item : {fadeIn, current, fadeOut})
        if (auto media = std::dynamic_pointer_cast<QLNMediaQueuePlayerItem>(item))
            return media;
    return nullptr;
}

void QLNQueuePlayer::setAllowSmartResize(bool allow)
{
    // Reaches the media items that are queued when the block runs. The player does not keep the
    // value here, so items added later do not get it from this call; the two setters below work
    // the same way.
    asyncOnQueue([this, allow] {
        for (const QLNQueuePlayerItemRef& item : m_items)
            if (auto* media = dynamic_cast<QLNMediaQueuePlayerItem*>(item.get()))
                media->setAllowDeinterlace(allow);
    });
}

void QLNQueuePlayer::setExplicitInvertFieldOrder(bool invert)
{
    asyncOnQueue([this, invert] {
        for (const QLNQueuePlayerItemRef& item : m_items)
            if (auto* media = dynamic_cast<QLNMediaQueuePlayerItem*>(item.get()))
                media->setExplicitFieldInversion(invert);
    });
}

void QLNQueuePlayer::setShouldPremultiplyByAlpha(bool premultiply)
{
    asyncOnQueue([this, premultiply] {
        for (const QLNQueuePlayerItemRef& item : m_items)
            item->setShouldPremultiplyByAlpha(premultiply);
    });
}

// Gives the share of real time that reading takes, for the worst item. At a rate of 25, 100 frames
// read in 1 s give 25 * 1 / 100 = 0.25. The result is 0 without measurements and is capped at 1.
double QLNQueuePlayer::diskPerformanceRatio()
{
    double ratio = 0;
    m_queue->sync([&] {
        for (const QLNQueuePlayerItemRef& item : m_items) {
            auto* media = dynamic_cast<QLNMediaQueuePlayerItem*>(item.get());
            if (!media || media->itemState() < QLNQueuePlayerItemStateReading)
                continue;
            std::shared_ptr<QLNSessionBase> session = media->decompressionSession();
            if (!session)
                continue;
            const double frames = session->diskReadPerformanceCpt();
            const double time = session->diskReadPerformanceElapsedTime();
            const double rate = session->frameRateAsCMTime().seconds();
            // Skips a session that has not measured anything yet, which also avoids dividing by
            // zero.
            if (time > 0 && rate > 0 && frames > 0)
                ratio = std::max(ratio, rate * time / frames);
        }
    });
    return std::min(ratio, 1.0);
}

// Unlike the disk ratio this is an average weighted by frames, and it is not capped. 100 frames in
// 1 s at a rate of 25 and 50 frames in 1 s at 50 give (25 + 50) / 150 = 0.5. Above 1, decoding
// takes longer than playing.
double QLNQueuePlayer::decompressionPerformanceRatio()
{
    double total = 0;
    int64_t count = 0;
    m_queue->sync([&] {
        for (const QLNQueuePlayerItemRef& item : m_items) {
            auto* media = dynamic_cast<QLNMediaQueuePlayerItem*>(item.get());
            if (!media)
                continue;
            std::shared_ptr<QLNSessionBase> session = media->decompressionSession();
            if (!session)
                continue;
            const int64_t frames = session->decompressionPerformanceCpt();
            if (frames == 0)
                continue;
            total += session->decompressionPerformanceElapsedTime() * session->frameRateAsCMTime().seconds();
            count += frames;
        }
    });
    return count ? total / double(count) : 0.0;
}
