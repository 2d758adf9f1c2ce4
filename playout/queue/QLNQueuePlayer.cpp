/*
 * Keeps a list of items to play, chooses for each frame which of them fade out, are current or
 * fade in, and tops the list up from a data source. Transport calls mostly record a requested
 * status in a block on the player's serial queue; at the next frame the picture methods choose the
 * items with updateCurrentFadeInFadeOutItems and then let updatePlaybackStatus put the request in
 * force. The item list and its bookkeeping have no lock and belong to that queue, so the methods
 * that change them directly must run there. The three shown items and the settings have locks of
 * their own. Callbacks from items take a shared reference and move their list changes to the
 * queue. A forced switch suspends the normal budget and choice of items until its item is shown.
 */
#include "playout/queue/QLNQueuePlayer.h"

#include <QFileInfo>
#include <QVarLengthArray>
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/engine/QLNIOLibUtilities.h"
#include "core/log/QLNLogController.h"
#include "media/sessions/QLNSessionBase.h"
#include "playout/engine/QLNEngineBase.h"
#include "playout/queue/QLNPlayoutItemDictionary.h"
#include "playout/queue/QLNPlayoutItemKeys.h"

namespace key = QLNPlayoutItemKey;

namespace
{
// Turns a time that is not finite into 0. A NaN would otherwise make every comparison in the
// switching code false and spoil the sums in the budget.
double queuePlayerSeconds(const MediaTime& time)
{
    const double s = time.seconds();
    return std::isfinite(s) ? s : 0.0;
}

QLNMediaQueuePlayerItem* queuePlayerMediaItem(const QLNQueuePlayerItemRef& item)
{
    return dynamic_cast<QLNMediaQueuePlayerItem*>(item.get());
}

QString queuePlayerStatusName(uint64_t status)
{
    return QLNIOLibUtilities::stringFromPlaybackStatus(status);
}
} // namespace

// The queue takes its label from the name given here, and a later setDisplayName does not change
// it.
QLNQueuePlayer::QLNQueuePlayer(const QString& displayName)
    : m_displayName(displayName.isEmpty() ? QStringLiteral("QueuePlayer") : displayName)
{
    m_queue = dispatch::createSerial(QStringLiteral("com.quillonmedia.queueplayer.%1").arg(m_displayName));
}

QLNQueuePlayer::~QLNQueuePlayer()
{
    // Cleared first, so that queued blocks that look at the flag, and calls waiting on the main
    // queue, find the player going away and do nothing.
    m_alive->store(false);
    // Blocks still queued run first; then no item points back at the player.
    m_queue->sync([] {});
    for (const QLNQueuePlayerItemRef& item : m_items) {
        item->setDelegate(nullptr);
        // A transition refers to the media item it leads to, and that item to its start
        // transition. Cutting one side keeps the two from holding on to each other.
        item->setPlayerItemAfterTransition(nullptr);
    }
}

void QLNQueuePlayer::log(const QString& text, qint64 level, bool show) const
{
    // A log function set on this player takes the place of the shared log, it does not add to it.
    if (m_log)
        m_log(text, level, show);
    else
        QLNLogController::sharedLogController().logMessage(text, level, show);
}

QString QLNQueuePlayer::kindString(const QLNQueuePlayerItemRef& item)
{
    return item && item->isTransition() ? QStringLiteral("Transition") : QStringLiteral("Item");
}

// --- settings ---

QString QLNQueuePlayer::displayName() const
{
    // The settings share one lock apart from the queue, so any thread can read them without
    // waiting for a frame in progress. The getters return copies.
    std::lock_guard lock(m_valuesLock);
    return m_displayName;
}

void QLNQueuePlayer::setDisplayName(const QString& name)
{
    std::lock_guard lock(m_valuesLock);
    m_displayName = name;
}

QLNDisplayModeRef QLNQueuePlayer::outputDisplayMode() const
{
    std::lock_guard lock(m_valuesLock);
    return m_outputDisplayMode;
}

void QLNQueuePlayer::setOutputDisplayMode(const QLNDisplayModeRef& mode)
{
    std::lock_guard lock(m_valuesLock);
    m_outputDisplayMode = mode;
}

QUrl QLNQueuePlayer::staticOverlayLogoURL() const
{
    std::lock_guard lock(m_valuesLock);
    return m_staticOverlayLogoURL;
}

void QLNQueuePlayer::setStaticOverlayLogoURL(const QUrl& url)
{
    std::lock_guard lock(m_valuesLock);
    m_staticOverlayLogoURL = url;
}

QSizeF QLNQueuePlayer::renderingSize() const
{
    std::lock_guard lock(m_valuesLock);
    return m_renderingSize;
}

void QLNQueuePlayer::setRenderingSize(const QSizeF& size)
{
    std::lock_guard lock(m_valuesLock);
    m_renderingSize = size;
}

// Blocks may capture the bare player pointer, because the destructor waits for those already
// queued. They run in the order posted, which prepare and startPlayback depend on.
void QLNQueuePlayer::asyncOnQueue(dispatch::Block block)
{
    m_queue->async(std::move(block));
}

// The destructor does not wait for the main queue, so the block keeps a weak reference to the
// alive flag and checks it before touching the player. The delegate is fetched when the block
// runs, so one set in the meantime receives the call.
void QLNQueuePlayer::onMainQueue(std::function<void(QLNQueuePlayerDelegate*)> call)
{
    std::weak_ptr<std::atomic<bool>> alive = m_alive;
    dispatch::main()->async([this, alive, call = std::move(call)] {
        auto a = alive.lock();
        if (!a || !a->load())
            return;
        if (QLNQueuePlayerDelegate* d = delegate())
            call(d);
    });
}

// --- the queue ---

QLNQueuePlayerItemRef QLNQueuePlayer::queuedReference(const QLNQueuePlayerItem* item) const
{
    // Turns a bare item pointer into the reference the queue holds. The result is null if the item
    // is not queued.
    for (const QLNQueuePlayerItemRef& queued : m_items)
        if (queued.get() == item)
            return queued;
    return nullptr;
}

void QLNQueuePlayer::addItem(const QLNQueuePlayerItemRef& item)
{
    insertItem(item, m_items.size());
}

// Adds an item without sharing out the read-ahead again, so that a transition and its media item
// can go in as a pair and be counted once. The item must not be null; an index past the end
// appends.
void QLNQueuePlayer::insertItemWithoutBudget(const QLNQueuePlayerItemRef& item, size_t index)
{
    m_items.insert(m_items.begin() + std::min(index, m_items.size()), item);
    item->setDelegate(this);
    // While an item is on this list, updateAllowedBuffer asks for no further one.
    // queuePlayerItemDidInitialize takes it off again.
    if (item->itemState() == QLNQueuePlayerItemStateNotInitialized)
        m_initializingItems.push_back(item);
}

void QLNQueuePlayer::insertItem(const QLNQueuePlayerItemRef& item, size_t index)
{
    if (!item)
        return;
    insertItemWithoutBudget(item, index);
    updateAllowedBuffer();
    lockedClipsChanged();
}

void QLNQueuePlayer::removeItem(const QLNQueuePlayerItemRef& item)
{
    if (auto index = indexOfItem(item))
        removeItemsAtIndexes({*index});
}

void QLNQueuePlayer::removeAllItems()
{
    std::vector<size_t> all(m_items.size());
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    removeItemsAtIndexes(std::move(all));
}

// Accepts indexes in any order, repeated or out of range, and brings them into the form the next
// method requires. With five items queued, {4, 1, 1, 9} becomes {1, 4}.
void QLNQueuePlayer::removeItemsAtIndexes(std::vector<size_t> indexes)
{
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    std::erase_if(indexes, [this](size_t i) { return i >= m_items.size(); });
    removeItemsAtSortedIndexes(indexes.data(), indexes.size());
}

// The indexes must be ascending, without repeats and within the queue; nothing here checks it.
// removeUnusedItems calls this directly, as it gathers them that way.
void QLNQueuePlayer::removeItemsAtSortedIndexes(const size_t* indexes, size_t count)
{
    if (count == 0)
        return;
    // In place for the few items an item change removes: this runs inside the render's pull.
    QVarLengthArray<QLNQueuePlayerItemRef, 8> removed;
    // The references are copied first. They keep the items alive while they are shut down and
    // after they have left the queue.
    for (size_t k = 0; k < count; ++k)
        removed.push_back(m_items[indexes[k]]);
    for (const QLNQueuePlayerItemRef& item : removed) {
        item->setPlayerItemAfterTransition(nullptr);
        if (item->itemState() == QLNQueuePlayerItemStateReading)
            item->stopReadingAndDecodingFrames();
        // The delegate goes before discard, so that a callback caused by discarding finds no
        // player to report to.
        item->setDelegate(nullptr);
        std::erase(m_initializingItems, item);
        std::erase(m_currentReadingItems, item);
        item->discard();
    }
    // Erasing from the back keeps the remaining indexes right: for {0, 2}, taking out 2 first
    // leaves 0 where it was.
    for (size_t k = count; k-- > 0;)
        m_items.erase(m_items.begin() + std::ptrdiff_t(indexes[k]));
    clipsChangedBesideThePull();
}

// Items are compared by identity, not by content. A null or unknown item gives no index, and the
// neighbour lookups and removeItem turn that into null or into doing nothing.
std::optional<size_t> QLNQueuePlayer::indexOfItem(const QLNQueuePlayerItemRef& item) const
{
    if (!item)
        return std::nullopt;
    auto it = std::find(m_items.begin(), m_items.end(), item);
    if (it == m_items.end())
        return std::nullopt;
    return size_t(it - m_items.begin());
}

QLNQueuePlayerItemRef QLNQueuePlayer::nextItemAfterItem(const QLNQueuePlayerItemRef& item) const
{
    auto index = indexOfItem(item);
    if (!index || *index + 1 >= m_items.size())
        return nullptr;
    return m_items[*index + 1];
}

QLNQueuePlayerItemRef QLNQueuePlayer::itemBeforeItem(const QLNQueuePlayerItemRef& item) const
{
    auto index = indexOfItem(item);
    if (!index || *index == 0)
        return nullptr;
    return m_items[*index - 1];
}

QLNQueuePlayerItemRef QLNQueuePlayer::nextMediaItemAfterItem(const QLNQueuePlayerItemRef& item) const
{
    auto index = indexOfItem(item);
    if (!index)
        return nullptr;
    QLNQueuePlayerItemRef found;
    for (size_t i = *index + 1; i < m_items.size(); ++i)
        if (!m_items[i]->isTransition())
            found = m_items[i];
    return found;
}

// Reports a changed list at once, or after the frame when called during a render pull, so that
// building the dictionaries does not hold up the picture.
void QLNQueuePlayer::clipsChangedBesideThePull()
{
    if (!m_inRenderPull) {
        lockedClipsChanged();
        return;
    }
    // Several removals in one pull lead to a single report, which lists the queue as it is when
    // the block runs.
    if (m_clipsChangePosted)
        return;
    m_clipsChangePosted = true;
    m_queue->async([this] {
        // Cleared before the report, so that a change made while it is delivered can post another.
        m_clipsChangePosted = false;
        if (m_alive->load())
            lockedClipsChanged();
    });
}

// Must run on the player's queue, as it walks m_items without a lock. The list holds media items
// only; transitions are left out.
void QLNQueuePlayer::lockedClipsChanged()
{
    QLNQueuePlayerDelegate* d = delegate();
    if (!d)
        return;
    QVariantList clips;
    for (const QLNQueuePlayerItemRef& item : m_items)
        if (queuePlayerMediaItem(item))
            clips << item->itemDictionary();
    d->queuePlayerLockedClipsChanged(this, clips);
}

// --- shown items ---

QLNQueuePlayerItemRef QLNQueuePlayer::currentItem() const
{
    std::lock_guard lock(m_currentItemLock);
    return m_currentItem;
}

QLNQueuePlayerItemRef QLNQueuePlayer::fadeOutItem() const
{
    std::lock_guard lock(m_currentItemLock);
    return m_fadeOutItem;
}

QLNQueuePlayerItemRef QLNQueuePlayer::fadeInItem() const
{
    std::lock_guard lock(m_currentItemLock);
    return m_fadeInItem;
}

// Reads the places under one lock, so that they belong to the same moment. Each output may be
// null.
void QLNQueuePlayer::getFadeOutItem(QLNQueuePlayerItemRef* fadeOut, QLNQueuePlayerItemRef* current,
                                    QLNQueuePlayerItemRef* fadeIn) const
{
    std::lock_guard lock(m_currentItemLock);
    if (fadeOut)
        *fadeOut = m_fadeOutItem;
    if (current)
        *current = m_currentItem;
    // When nothing fades in and a transition is current, this gives the item after the transition.
    // Callers that need the real fade-in item use fadeInItem. With neither, the output is left
    // untouched.
    if (fadeIn) {
        if (m_fadeInItem)
            *fadeIn = m_fadeInItem;
        else if (m_currentItem && m_currentItem->isTransition())
            *fadeIn = m_currentItem->playerItemAfterTransition();
    }
}

// --- transport ---

void QLNQueuePlayer::prepare()
{
    // Pending before the status request is: see startPlayback.
    setWaitingForForceSwitchItem(true);
    asyncOnQueue([this] {
        setFadeOutItemCurrentItemFadeInItem(nullptr, nullptr, nullptr);
        removeAllItems();
        // Must come last: clearing a current item above requests Stopped, and that would remain
        // the request.
        m_requestedPlaybackStatus.store(QLNQueuePlayerPlaybackStatusPaused);
    });
    // Its block is queued behind the one above, so the new item goes into an empty queue.
    forceSwitchToNextItem();
}

void QLNQueuePlayer::startPlayback()
{
    // The force switch is pending before Playing is requested: a frame rendered in between would
    // otherwise fill the read-ahead buffer from the data source, take the item this start is meant
    // to play, and the force switch would then skip to the item after it.
    setWaitingForForceSwitchItem(true);
    // Queued ahead of the block that fetches the item, so the request to play is in place when the
    // item arrives.
    asyncOnQueue([this] { m_requestedPlaybackStatus.store(QLNQueuePlayerPlaybackStatusPlaying); });
    forceSwitchToNextItem();
}

// Unlike stop, this respects an item that is to hold its last frame: the first call freezes the
// picture and, once that status is in force, a second call stops for good.
void QLNQueuePlayer::stopPlayback()
{
    asyncOnQueue([this] {
        if (m_playbackStatus.load() == QLNQueuePlayerPlaybackStatusHoldingLastFrame) {
            m_requestedPlaybackStatus.store(QLNQueuePlayerPlaybackStatusStopped);
            return;
        }
        QLNQueuePlayerItemRef shown[3];
        getFadeOutItem(&shown[0], &shown[1], nullptr);
        shown[2] = fadeInItem();
        // One holding item among the three shown is enough, even if it is only fading in or out.
        const bool holds =
            std::any_of(std::begin(shown), std::end(shown), [](const QLNQueuePlayerItemRef& i) {
                return i && i->endBehaviour() == QLNClipEndBehaviourHold;
            });
        if (!holds) {
            m_requestedPlaybackStatus.store(QLNQueuePlayerPlaybackStatusStopped);
            return;
        }
        m_requestedPlaybackStatus.store(QLNQueuePlayerPlaybackStatusHoldingLastFrame);
        for (const QLNQueuePlayerItemRef& item : shown) {
            if (!item)
                continue;
            // Freezes all shown items, also those that do not hold themselves: no new textures and
            // no further reading, so the picture stays on the frame shown now.
            item->setCanReturnNewTexture(false);
            stopReadingAndDecodingFramesForItem(item);
        }
    });
}

void QLNQueuePlayer::play()
{
    setRequestedPlaybackStatus(QLNQueuePlayerPlaybackStatusPlaying);
}

void QLNQueuePlayer::pause()
{
    setRequestedPlaybackStatus(QLNQueuePlayerPlaybackStatusPaused);
}

void QLNQueuePlayer::stop()
{
    setRequestedPlaybackStatus(QLNQueuePlayerPlaybackStatusStopped);
}

// Only records the wish. The status itself changes at a coming frame, in updatePlaybackStatus, and
// may wait there until the items are ready.
void QLNQueuePlayer::setRequestedPlaybackStatus(uint64_t status)
{
    asyncOnQueue([this, status] { m_requestedPlaybackStatus.store(status); });
}

uint64_t QLNQueuePlayer::requestedPlaybackStatus() const
{
    uint64_t status = 0;
    // The value is atomic, yet it is read on the queue, so that requests posted earlier have been
    // carried out. A call right after play therefore sees that request.
    m_queue->sync([&] { status = m_requestedPlaybackStatus.load(); });
    return status;
}

uint64_t QLNQueuePlayer::playbackStatus() const
{
    uint64_t status = 0;
    m_queue->sync([&] { status = m_playbackStatus.load(); });
    return status;
}

void QLNQueuePlayer::claimNextItem()
{
    asyncOnQueue([this] {
        log(QStringLiteral("'%1' QueuePlayer asking next item (claimed by application) ").arg(displayName()),
            2);
        // The application says that there is something to play again. With the flag still set, the
        // call below would return without asking the data source.
        m_delegateIsRunningOutOfClips = false;
        appendDataSourceNextItemBecauseOfError(false);
    });
}

// Fetches a new item and marks it to replace what is on air. The switch itself happens in
// updateCurrentFadeInFadeOutItems, once the item or its start transition is ready.
void QLNQueuePlayer::forceSwitchToNextItem()
{
    log(QStringLiteral("'%1' Force switch to next item").arg(displayName()), 2);
    // Set before the block is posted: from now on updateAllowedBuffer asks for nothing and a
    // first-frame hold is refused, so neither can get in the way of the coming item.
    setWaitingForForceSwitchItem(true);
    asyncOnQueue([this] {
        m_delegateIsRunningOutOfClips = false;
        QLNMediaQueuePlayerItemRef item = appendDataSourceNextItemBecauseOfError(false, true);
        // The item is set before the waiting flag is cleared, so code that checks both sees a
        // switch pending throughout. If the data source gave nothing the item is null, and what is
        // on air carries on.
        setForceSwitchItem(item);
        setWaitingForForceSwitchItem(false);
    });
}

void QLNQueuePlayer::setForceSwitchItem(const QLNMediaQueuePlayerItemRef& item)
{
    if (m_forceSwitchItem == item)
        return;
    m_forceSwitchItem = item;
    if (!item)
        return;
    // While a forced switch is pending updateAllowedBuffer returns early, so the item and its
    // transition get the full read-ahead here. Without it they might not load enough to become
    // ready.
    const double budget = readAheadBufferInSeconds();
    item->setAllowedReadAheadDurationInSeconds(budget);
    if (QLNQueuePlayerItemRef transition = item->startTransition())
        transition->setAllowedReadAheadDurationInSeconds(budget);
}

namespace
{
// The lock and the builder are created at first use, so a builder can be installed from a static
// initialiser in another source file. Both are shared by all players in the process.
std::mutex& transitionBuilderLock()
{
    static std::mutex m;
    return m;
}
QLNQueuePlayer::TransitionItemBuilder& installedTransitionBuilder()
{
    static QLNQueuePlayer::TransitionItemBuilder b;
    return b;
}
} // namespace

void QLNQueuePlayer::setTransitionItemBuilder(TransitionItemBuilder builder)
{
    std::lock_guard lock(transitionBuilderLock());
    installedTransitionBuilder() = std::move(builder);
}

// Asks the installed builder for a transition. If there is none, or it returns null, the reason is
// logged and the result is null.
QLNQueuePlayerItemRef QLNQueuePlayer::transitionFromDictionary(
    const QVariantMap& dictionary, const std::shared_ptr<GpuDevice>& metalDevice,
    const QLNDisplayModeRef& outputDisplayMode, uint32_t outputBufferFormat,
    const AudioStreamBasicDescription& asbd, int32_t resizeMode, QLNQueuePlayerItemDelegate* delegate)
{
    TransitionItemBuilder builder;
    {
        // The builder is copied under the lock and called outside it, so it may take its time or
        // install another builder without blocking on this lock.
        std::lock_guard lock(transitionBuilderLock());
        builder = installedTransitionBuilder();
    }
    QString text;
    if (builder) {
        if (QLNQueuePlayerItemRef item = builder(dictionary, metalDevice, outputDisplayMode,
                                                 outputBufferFormat, asbd, resizeMode, delegate, &text))
            return item;
    } else {
        const QString type =
            QLNPlayoutItemDictionary::stringValue(dictionary, QStringLiteral("transitionType"))
                .value_or(QString());
        text = QStringLiteral("Cannot create transition of type \"%1\"").arg(type);
    }
    // The delegate is the player that queues the media item: its log is the one to write to.
    if (auto* player = dynamic_cast<QLNQueuePlayer*>(delegate))
        player->log(text, 2, false);
    else
        QLNLogController::sharedLogController().logMessage(text, 2, false);
    return nullptr;
}

// --- choosing the shown items ---

void QLNQueuePlayer::stopReadingAndDecodingFramesForItem(const QLNQueuePlayerItemRef& item)
{
    // Relies on the states being ordered: an item beyond FinishedReading is not stopped again, but
    // it still leaves the list of reading items.
    if (item->itemState() <= QLNQueuePlayerItemStateFinishedReading)
        item->stopReadingAndDecodingFrames();
    std::erase(m_currentReadingItems, item);
}

// Frees resources for a forced switch by stopping the items queued ahead of the target. The
// fade-out and current items are still on screen until the target is ready, so they keep decoding
// and are only left out of the budget.
void QLNQueuePlayer::stopReadingAndDecodingUntilItem(const QLNQueuePlayerItemRef& target)
{
    QLNQueuePlayerItemRef fadeOut, current;
    getFadeOutItem(&fadeOut, &current, nullptr);
    for (size_t i = 0; i < m_items.size() && m_items[i] != target; ++i) {
        QLNQueuePlayerItemRef item = m_items[i];
        if (item == fadeOut || item == current)
            item->setShouldBeIgnoredForAllowedBuffer(true);
        else
            stopReadingAndDecodingFramesForItem(item);
    }
}

// Picks the candidate for the current place, from a pending forced switch or from the mix points
// and remaining times, and then works out its neighbours. Each early return leaves the items on
// screen as they are, apart from the case without a candidate.
void QLNQueuePlayer::updateCurrentFadeInFadeOutItems()
{
    // The second field keeps the choice made for the first, so one frame does not mix two sets of
    // items.
    if (fieldToRender() == 2)
        return;
    const bool beganWithForceSwitch = m_forceSwitchItem != nullptr;
    QLNQueuePlayerItemRef candidate;
    QLNQueuePlayerItemRef current = currentItem();
    if (beganWithForceSwitch) {
        // An item with a start transition is entered through it, and the transition is then the
        // one that has to be ready.
        QLNQueuePlayerItemRef transition = m_forceSwitchItem->startTransition();
        QLNQueuePlayerItemRef target = transition ? transition : QLNQueuePlayerItemRef(m_forceSwitchItem);
        stopReadingAndDecodingUntilItem(target);
        if (!target->isReadyForPlayback())
            return;
        candidate = target;
    } else {
        // A current item taken out of the queue (a live time-out, an invalid item) has no next
        // item any more: the choice starts again from the head of the queue.
        candidate = current && indexOfItem(current) ? current : nullptr;
        if (!candidate && !m_items.empty() && m_items.front()->isReadyForPlayback())
            candidate = m_items.front();
        if (candidate && !candidate->isTransition()) {
            // Time left before the next item takes over. Take a 10 s item with its next mix point
            // at 8 s, now at 7 s, and a follower with its previous mix point at 1 s: 8 - 7 - 1 =
            // 0, so the follower starts now and its 1 s mark meets the 8 s mark.
            double toSwitch = queuePlayerSeconds(candidate->remainingTime());
            if (candidate->hasNextItemMixPoint())
                toSwitch =
                    candidate->nextItemMixPointFromInPoint() - queuePlayerSeconds(candidate->elapsedTime());
            QLNQueuePlayerItemRef next = nextItemAfterItem(candidate);
            if (next && next->hasPreviousItemMixPoint())
                toSwitch -= next->previousItemMixPointFromInPoint();
            if (next && candidate->endBehaviour() != QLNClipEndBehaviourHold && toSwitch <= 0) {
                // An item that is still being mixed in is not replaced yet, even if its own mix
                // point has come, which can happen with short items.
                const bool insideOwnMixIn =
                    candidate->hasPreviousItemMixPoint() && queuePlayerSeconds(candidate->elapsedTime()) <=
                                                                candidate->previousItemMixPointFromInPoint();
                if (!insideOwnMixIn)
                    candidate = next;
            }
        }
    }

    // Passes over cancelled items and finished ones that do not hold. This is also how a finished
    // transition gives way to its media item, as the time test above leaves transitions out.
    while (candidate && (candidate->isCanceled() ||
                         (candidate->isFinished() && candidate->endBehaviour() != QLNClipEndBehaviourHold))) {
        QLNQueuePlayerItemRef next = nextItemAfterItem(candidate);
        // At the end of the queue the budget is updated on the spot: with no play time left it
        // asks the data source directly, so the second lookup may find a new item.
        if (!next) {
            updateAllowedBuffer();
            next = nextItemAfterItem(candidate);
        }
        candidate = next;
    }

    QLNQueuePlayerItemRef fadeOut, fadeIn;
    getFadeOutItem(&fadeOut, nullptr, nullptr);
    fadeIn = fadeInItem();
    if (!candidate) {
        // A player told to avoid an empty current item keeps showing the old one. Otherwise the
        // current place is cleared, and if nothing fades in either, playback stops.
        if (!preventFromNilCurrentItem())
            setFadeOutItemCurrentItemFadeInItem(fadeOut, nullptr, fadeIn);
        return;
    }

    const double elapsed = queuePlayerSeconds(candidate->elapsedTime());
    // How long the item before stays on after the candidate's start. If that one lasts 10 s with
    // its mix point at 8 s, and the candidate's previous mix point is at 1 s, this gives 1 + (10 -
    // 8) = 3 s.
    double overlap =
        candidate->hasPreviousItemMixPoint() ? candidate->previousItemMixPointFromInPoint() : 0.0;
    if (!beganWithForceSwitch) {
        fadeOut = itemBeforeItem(candidate);
        if (fadeOut && fadeOut->hasNextItemMixPoint())
            overlap += fadeOut->playbackDuration() - fadeOut->nextItemMixPointFromInPoint();
        // A short candidate limits the overlap to its own length.
        overlap = std::min(overlap, candidate->playbackDuration());
    } else {
        // In a forced switch the outgoing item is the one on air, which need not stand just before
        // the candidate in the queue. If that is a transition, the item before it is used.
        fadeOut = current;
        if (current && current->isTransition())
            fadeOut = itemBeforeItem(current);
    }
    if (fadeOut == candidate)
        fadeOut = nullptr;
    if (fadeOut &&
        (elapsed >= overlap || (fadeOut->isFinished() && fadeOut->endBehaviour() != QLNClipEndBehaviourHold)))
        fadeOut = nullptr;

    fadeIn = nextItemAfterItem(candidate);
    if (fadeIn) {
        // The next item joins once elapsed reaches the mix point less its own lead-in; with 8 s
        // and 1 s, from 7 s on. DBL_MAX stands for no mix point, so the condition below then drops
        // the next item.
        double mixPoint =
            candidate->hasNextItemMixPoint() ? candidate->nextItemMixPointFromInPoint() : DBL_MAX;
        if (fadeIn->hasPreviousItemMixPoint())
            mixPoint -= fadeIn->previousItemMixPointFromInPoint();
        if (elapsed < mixPoint)
            fadeIn = nullptr;
    }

    if (!candidate->isReadyForPlayback()) {
        // This point is reached at each frame while the item loads, so the message is written once
        // per item.
        if (!candidate->didLogItemNotReadyForPlayback()) {
            candidate->setDidLogItemNotReadyForPlayback(true);
            log(QStringLiteral("'%1': Don't change current items as \"%2\" is not ready for playback")
                    .arg(displayName(), candidate->displayName()),
                2);
        }
        return;
    }
    setFadeOutItemCurrentItemFadeInItem(fadeOut, candidate, fadeIn);

    // The forced switch is over once its item is on screen. Only after it is cleared can
    // updateAllowedBuffer share out the read-ahead again.
    if (beganWithForceSwitch && currentItem()) {
        setForceSwitchItem(nullptr);
        updateAllowedBuffer();
    }
}

// Puts the three items in place, reports starts and ends, and then clears out the queue. Starts,
// ends and delegate calls happen with the lock held. Passing three nulls takes everything off the
// screen.
void QLNQueuePlayer::setFadeOutItemCurrentItemFadeInItem(const QLNQueuePlayerItemRef& fadeOut,
                                                         const QLNQueuePlayerItemRef& current,
                                                         const QLNQueuePlayerItemRef& fadeIn)
{
    std::lock_guard lock(m_currentItemLock);
    bool changed = false;
    QLNQueuePlayerDelegate* d = delegate();
    if (fadeOut != m_fadeOutItem) {
        if (m_fadeOutItem)
            itemDidFinishPlaying(m_fadeOutItem);
        m_fadeOutItem = fadeOut;
        if (d)
            d->queuePlayerFadeOutItemDidChange(this, fadeOut);
        changed = true;
    }
    if (current != m_currentItem) {
        log(QStringLiteral("'%1': Set Current %2: %3")
                .arg(displayName(), kindString(current),
                     current ? current->descriptionForLogs() : QStringLiteral("(null)")),
            2);
        QLNQueuePlayerItemRef old = m_currentItem;
        // An item that only moves to another place has not finished: a current item that becomes
        // the fade-out item is reported as finished when it leaves that place.
        if (old && old != fadeIn && old != fadeOut)
            itemDidFinishPlaying(old);
        m_currentItem = current;
        // A change of current item ends the hold of the last frame. If the new one is null and
        // nothing fades in, the lines further down turn this into Stopped.
        if (m_playbackStatus.load() == QLNQueuePlayerPlaybackStatusHoldingLastFrame) {
            m_requestedPlaybackStatus.store(QLNQueuePlayerPlaybackStatusPlaying);
            setPlaybackStatus(QLNQueuePlayerPlaybackStatusPlaying);
        }
        // An item that first fades in and then becomes current passes here twice; the flag makes
        // its start count once.
        if (current && !current->didLogItemStarted())
            itemDidStartPlaying(current);
        if (!current && !fadeIn) {
            m_requestedPlaybackStatus.store(QLNQueuePlayerPlaybackStatusStopped);
            setPlaybackStatus(QLNQueuePlayerPlaybackStatusStopped);
        }
        changed = true;
    }
    if (fadeIn != m_fadeInItem) {
        log(QStringLiteral("'%1': Transiting to item %2")
                .arg(displayName(), fadeIn ? fadeIn->displayName() : QStringLiteral("(null)")),
            2);
        QLNQueuePlayerItemRef old = m_fadeInItem;
        if (old && old != current && old != fadeOut)
            itemDidFinishPlaying(old);
        m_fadeInItem = fadeIn;
        if (fadeIn && !fadeIn->didLogItemStarted())
            itemDidStartPlaying(fadeIn);
        if (d)
            d->queuePlayerFadeInItemDidChange(this, fadeIn);
        changed = true;
    }
    // Done after all three places are set, as the cleanup spares exactly the items found in them.
    if (changed)
        removeUnusedItems();
}

// Removes the items ahead of the current one that are no longer shown. It is called under the lock
// of the shown items and therefore reads the members, not the getters.
void QLNQueuePlayer::removeUnusedItems()
{
    // The item of a pending forced switch and its transition must survive until they are shown,
    // wherever they stand.
    QLNQueuePlayerItemRef forceTransition =
        m_forceSwitchItem ? m_forceSwitchItem->startTransition() : nullptr;
    // Without a current item the whole queue is searched. A current item that has itself left the
    // queue gives 0, and nothing is removed.
    const size_t end = m_currentItem ? indexOfItem(m_currentItem).value_or(0) : m_items.size();
    // Ascending and in range as gathered; in place, as this runs at an item change in the pull.
    QVarLengthArray<size_t, 8> unused;
    for (size_t i = 0; i < end && i < m_items.size(); ++i) {
        const QLNQueuePlayerItemRef& item = m_items[i];
        if (item != m_fadeOutItem && item != m_fadeInItem && item != m_forceSwitchItem &&
            item != forceTransition)
            unused.push_back(i);
    }
    removeItemsAtSortedIndexes(unused.data(), size_t(unused.size()));
}

void QLNQueuePlayer::itemDidStartPlaying(const QLNQueuePlayerItemRef& item)
{
    log(QStringLiteral("'%1': Started Playing %2: %3")
            .arg(displayName(), kindString(item), item->descriptionForLogs()),
        2);
    item->setDidLogItemStarted(true);
    // Each media item brings its own logo address, replacing the previous one even with an empty
    // one. A transition leaves it as it was.
    if (QLNMediaQueuePlayerItem* media = queuePlayerMediaItem(item))
        setStaticOverlayLogoURL(media->staticOverlayLogoURL());
    if (QLNQueuePlayerDelegate* d = delegate())
        d->queuePlayerDidStartItem(this, item);
}

void QLNQueuePlayer::itemDidFinishPlaying(const QLNQueuePlayerItemRef& item)
{
    log(QStringLiteral("'%1': Finished Playing %2: %3")
            .arg(displayName(), kindString(item), item->descriptionForLogs()),
        2);
    if (QLNQueuePlayerDelegate* d = delegate())
        d->queuePlayerDidStopItem(this, item);
}

// --- read-ahead budget and the data source ---

void QLNQueuePlayer::updateAllowedBuffer()
{
    // The waiting item got its allowance in setForceSwitchItem; sharing it out here would take
    // part of it away again.
    if (m_forceSwitchItem && !m_forceSwitchItem->isFinished())
        return;
    const double readAhead = readAheadBufferInSeconds();
    double end = 0;
    const QLNQueuePlayerItem* previous = nullptr;
    double previousStart = 0;
    // Lays the items out on a time line that begins now, with start and end in seconds. With a
    // read-ahead of 10 s, A having 4 s left and B 8 s: A may read 10 s ahead, B starts at 4 and
    // gets 6, and the end at 12 means that nothing more is needed.
    for (size_t i = 0; i < m_items.size(); ++i) {
        QLNQueuePlayerItem* item = m_items[i].get();
        if (item->isCanceled() || item->shouldBeIgnoredForAllowedBuffer())
            continue;
        double start = end;
        // An overlap moves the start forward in time. The first item has nothing before it to
        // overlap.
        if (item->hasPreviousItemMixPoint() && i != 0)
            start -= item->previousItemMixPointFromInPoint();
        double budget = readAhead;
        // While the item before is still loading, this one may not get ahead of it. If A above has
        // only 3 s ready, B gets 3 - 4 = -1 s.
        if (previous && previous->itemState() <= QLNQueuePlayerItemStateReading)
            budget = std::min(
                budget, previousStart +
                            const_cast<QLNQueuePlayerItem*>(previous)->currentReadAheadDurationInSeconds());
        item->setAllowedReadAheadDurationInSeconds(budget - start);
        end = start + std::max(0.0, queuePlayerSeconds(item->remainingTime()));
        // The follower begins at the mix point, not at the end: a 10 s item with its mix point at
        // 8 s moves the end back by 2 s.
        if (item->hasNextItemMixPoint())
            end += item->nextItemMixPointFromInPoint() - item->playbackDuration();
        previous = item;
        previousStart = start;
        if (end >= readAhead)
            break;
    }
    // No item is asked for when the source has run out, the buffer is covered, the last item plays
    // forever or a forced switch will bring one. An item still initialising also stops it; once
    // that is done, this method is called again.
    if (m_delegateIsRunningOutOfClips || end >= readAhead ||
        (!m_items.empty() && m_items.back()->playForever()) || !m_initializingItems.empty() ||
        waitingForForceSwitchItem())
        return;
    // While what is queued still plays, the next item is asked for and built in a block of the
    // player's queue of its own: this call is often the render's, which must not wait for a
    // delegate or build an item (nor allocate) on its thread. With nothing left to play the
    // answer is needed now.
    if (end > 0 && !m_askingNextItemAhead) {
        // This method runs at nearly each frame, so the flag keeps it to one waiting block.
        if (!m_nextItemAskedAhead) {
            m_nextItemAskedAhead = true;
            const bool stopped = m_requestedPlaybackStatus.load() == QLNQueuePlayerPlaybackStatusStopped;
            m_queue->async([this, stopped] {
                m_nextItemAskedAhead = false;
                // A player going away or stopped since asks nothing; a start asks again.
                if (!m_alive->load() ||
                    (!stopped && m_requestedPlaybackStatus.load() == QLNQueuePlayerPlaybackStatusStopped))
                    return;
                // Lets the inner call go past the branch that posts a block and reach the data
                // source.
                m_askingNextItemAhead = true;
                updateAllowedBuffer();
                m_askingNextItemAhead = false;
            });
        }
        return;
    }
    // Adding the item calls this method again, so one request can lead to the next until the
    // buffer is covered, an item has to initialise or the source has no more.
    log(QStringLiteral("'%1': Asking next item in order to fill readAhead buffer").arg(displayName()), 2);
    appendDataSourceNextItemBecauseOfError(false);
}

// Gets the next item from the data source and queues it behind its start transition. Returns null
// if the source is known to be empty or gives nothing.
QLNMediaQueuePlayerItemRef QLNQueuePlayer::appendDataSourceNextItemBecauseOfError(bool becauseOfError,
                                                                                  bool forceSwitch)
{
    if (m_delegateIsRunningOutOfClips)
        return nullptr;
    QLNQueuePlayerDataSource* source = dataSource();
    std::optional<QVariantMap> after;
    // The source is told the last queued item so that it can continue from there. An empty queue
    // passes no value.
    if (!m_items.empty())
        after = m_items.back()->itemDictionary();
    // Works in both directions: it tells the source of a forced switch, and brings back why there
    // is no item and whether to hold the last one.
    QVariantMap info;
    if (forceSwitch)
        info[QLNPlayoutItemKey::playbackControllerForceSwitch] = true;
    QLNMediaQueuePlayerItemRef item =
        source ? source->nextItemForQueuePlayer(this, after, becauseOfError, &info) : nullptr;
    if (item) {
        using namespace QLNPlayoutItemDictionary;
        const QVariantMap dict = item->itemDictionary();
        QStringList parts{item->descriptionForLogs()};
        parts << QStringLiteral("URL: \"%1\"").arg(urlValue(dict, key::itemURL).value_or(QUrl()).path());
        const auto seconds = [&](const QString& k, const char* label, bool onlyPositive) {
            if (auto v = doubleValue(dict, k); v && (!onlyPositive || *v > 0))
                parts << QString::asprintf("%s: %0.3fs", label, *v);
        };
        seconds(key::itemStartPosition, "start_position", true);
        seconds(key::itemInPoint, "in_point", false);
        seconds(key::itemOutPoint, "out_point", false);
        seconds(key::itemPreviousItemMixPoint, "previous_item_mix_point", false);
        seconds(key::itemNextItemMixPoint, "next_item_mix_point", false);
        seconds(key::itemDuration, "item_duration", false);
        if (auto v = integerValue<uint32_t>(dict, key::itemEndBehaviour))
            parts << QStringLiteral("item_end_behaviour: %1")
                         .arg(QLNEngineBase::stringFromClipEndBehaviour(*v));
        if (boolValue(dict, key::itemHoldFirstFrame).value_or(false))
            parts << QStringLiteral("HOLD First Frame");
        if (auto transition = dictionaryValue(dict, key::itemStartTransition))
            parts << QStringLiteral("start_transition: \"%1\"")
                         .arg(stringValue(*transition, QStringLiteral("displayName")).value_or(QString()));
        log(QStringLiteral("'%1': Received next item: %2")
                .arg(displayName(), parts.join(QStringLiteral(", "))),
            2);
        // An item can bring another read-ahead length for the whole player. It is taken over
        // before the item is added, since adding shares out the budget.
        if (item->readAheadBufferInSeconds() != readAheadBufferInSeconds()) {
            setReadAheadBufferInSeconds(item->readAheadBufferInSeconds());
            log(QString::asprintf("'%s': Changed readAheadBuffer to %0.0f seconds",
                                  qUtf8Printable(displayName()), item->readAheadBufferInSeconds()),
                2);
        }
        // The transition goes in ahead of its media item so that it plays first. It is added
        // without a budget, and addItem then counts both.
        if (QLNQueuePlayerItemRef transition = item->startTransition()) {
            transition->setPlayerItemAfterTransition(item);
            insertItemWithoutBudget(transition, m_items.size());
        }
        addItem(item);
        return item;
    }
    if (QLNPlayoutItemDictionary::boolValue(info, key::playbackControllerShouldHoldFrameOnLastItem)
            .value_or(false)) {
        // The source wants the picture to stay when all is played, so the last valid item is made
        // to hold; invalid ones at the end are passed over.
        for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
            if ((*it)->isValid()) {
                (*it)->setEndBehaviour(QLNClipEndBehaviourHold);
                log(QStringLiteral("%1: setting clip end behavior to hold for item %2")
                        .arg(displayName(), (*it)->descriptionForLogs()),
                    2);
                break;
            }
        }
    }
    // Keeps the player from asking again at each frame. claimNextItem, a forced switch or certain
    // changes of end behaviour clear it.
    m_delegateIsRunningOutOfClips = true;
    if (!preventFromNilCurrentItem()) {
        auto reason = QLNPlayoutItemDictionary::stringValue(info, key::playbackControllerNoNextItemReason);
        const QString why = reason ? QStringLiteral("No next item (Reason: %1)").arg(*reason)
                                   : QStringLiteral("There is nothing left to play in Playlist or Schedule");
        log(QStringLiteral("'%1': %2").arg(displayName(), why), 2);
    }
    return nullptr;
}

// --- status ---

void QLNQueuePlayer::updatePlaybackStatus()
{
    // The status changes at the start of a frame, not between its two fields.
    if (fieldToRender() == 2)
        return;
    const uint64_t requested = m_requestedPlaybackStatus.load();
    if (requested == m_playbackStatus.load())
        return;
    // These take effect at once, as they need no new picture. The other statuses wait below for
    // the current item, and for one fading in, to be ready; the request stays and is tried again
    // at the next frame.
    bool putInForce = requested == QLNQueuePlayerPlaybackStatusStopped ||
                      requested == QLNQueuePlayerPlaybackStatusWaiting ||
                      requested == QLNQueuePlayerPlaybackStatusHoldingLastFrame ||
                      requested > QLNQueuePlayerPlaybackStatusHoldingFirstFrame;
    if (!putInForce) {
        QLNQueuePlayerItemRef current = currentItem(), fadeIn = fadeInItem();
        putInForce = current && current->isReadyForPlayback() && (!fadeIn || fadeIn->isReadyForPlayback());
    }
    if (!putInForce)
        return;
    setPlaybackStatus(requested);
    // With the last frame held, what is queued behind is not needed. A pending forced switch is
    // excluded, because its item would be stopped and removed here as well.
    if (requested == QLNQueuePlayerPlaybackStatusHoldingLastFrame && !m_forceSwitchItem) {
        QLNQueuePlayerItemRef fadeOut, current, fadeIn;
        getFadeOutItem(&fadeOut, &current, nullptr);
        fadeIn = fadeInItem();
        // Collected first and removed after the loop, so that the indexes stay right while it
        // runs. An item fading in is stopped but stays queued, as it is still shown.
        std::vector<size_t> others;
        for (size_t i = 0; i < m_items.size(); ++i) {
            const QLNQueuePlayerItemRef& item = m_items[i];
            if (item == fadeOut || item == current)
                item->setShouldBeIgnoredForAllowedBuffer(true);
            else
                stopReadingAndDecodingFramesForItem(item);
            if (item != fadeOut && item != current && item != fadeIn)
                others.push_back(i);
        }
        removeItemsAtIndexes(std::move(others));
    } else if (requested == QLNQueuePlayerPlaybackStatusStopped) {
        // The shown items go first, so that their end is reported while they are still queued. The
        // cleanup in that call spares the forced switch item, which removeAllItems then takes
        // along.
        setFadeOutItemCurrentItemFadeInItem(nullptr, nullptr, nullptr);
        setForceSwitchItem(nullptr);
        removeAllItems();
    }
}

// Puts a status in force and tells the delegate, but only on a real change. The request is left
// alone, so callers that skip updatePlaybackStatus set it themselves.
void QLNQueuePlayer::setPlaybackStatus(uint64_t status)
{
    const uint64_t old = m_playbackStatus.load();
    if (old == status)
        return;
    log(QStringLiteral("'%1' QueuePlayer Playback status changed from: %2 to: %3")
            .arg(displayName(), queuePlayerStatusName(old), queuePlayerStatusName(status)),
        3);
    m_playbackStatus.store(status);
    if (status == QLNQueuePlayerPlaybackStatusStopped)
        setStaticOverlayLogoURL(QUrl());
    if (QLNQueuePlayerDelegate* d = delegate())
        d->queuePlayerStatusDidChange(this, status);
}

// --- item callbacks ---

void QLNQueuePlayer::queuePlayerItemDidInitialize(QLNQueuePlayerItem* raw)
{
    log(QStringLiteral("'%1': %2 %3 did initialize")
            .arg(displayName(), raw->queuePlayerTypeString(), raw->descriptionForLogs()),
        3);
    // The reference keeps the item alive until the block has run, even if it is removed from the
    // queue meanwhile. The other callbacks do the same.
    QLNQueuePlayerItemRef item = raw->shared_from_this();
    asyncOnQueue([this, item] {
        // A cancelled item takes the same path as a valid one, so that giving it up is not logged
        // as an error.
        if (item->isCanceled() || item->isValid()) {
            onMainQueue([this, item](QLNQueuePlayerDelegate* d) {
                d->queuePlayerDidInitializeValidItem(this, item);
            });
            // Taken off the list first, as an entry there keeps updateAllowedBuffer from asking
            // for the next item.
            std::erase(m_initializingItems, item);
            if (indexOfItem(item))
                updateAllowedBuffer();
            return;
        }
        QString text = QStringLiteral("'%1': Invalid %2 %3")
                           .arg(displayName(), kindString(item), item->descriptionForLogs());
        if (!item->invalidReason().isEmpty())
            text += QStringLiteral(" (reason: %1)").arg(item->invalidReason());
        log(text, 1, true);
        std::erase(m_initializingItems, item);
        if (!indexOfItem(item))
            return;
        if (QLNMediaQueuePlayerItem* media = queuePlayerMediaItem(item)) {
            // Without its media item the transition would lead nowhere, so it leaves the queue as
            // well.
            if (QLNQueuePlayerItemRef transition = media->startTransition())
                removeItem(transition);
        } else if (item->isTransition()) {
            // The other way round, the media item stays and only loses its link to the failed
            // transition, so it can be played without one.
            for (const QLNQueuePlayerItemRef& queued : m_items)
                if (QLNMediaQueuePlayerItem* media = queuePlayerMediaItem(queued);
                    media && media->startTransition() == item)
                    media->setStartTransition(nullptr);
        }
        handleInvalidItem(item);
    });
}

void QLNQueuePlayer::queuePlayerItemDidStartReadingFrames(QLNQueuePlayerItem* raw)
{
    log(QStringLiteral("'%1': %2 %3 did start reading frames")
            .arg(displayName(), raw->queuePlayerTypeString(), raw->descriptionForLogs()),
        3);
    QLNQueuePlayerItemRef item = raw->shared_from_this();
    asyncOnQueue([this, item] {
        // The item may have been removed between the callback and this block. It is then
        // discarded, otherwise it would go on reading without a place in the queue.
        if (indexOfItem(item)) {
            if (std::find(m_currentReadingItems.begin(), m_currentReadingItems.end(), item) ==
                m_currentReadingItems.end())
                m_currentReadingItems.push_back(item);
            return;
        }
        log(QStringLiteral("'%1': %2 %3 item started reading but has been removed from _items")
                .arg(displayName(), item->queuePlayerTypeString(), item->descriptionForLogs()),
            2);
        item->discard();
    });
}

void QLNQueuePlayer::queuePlayerItemDidBecomeReadyForPlayback(QLNQueuePlayerItem* raw)
{
    log(QStringLiteral("'%1': %2 %3 did become ready for playback")
            .arg(displayName(), raw->queuePlayerTypeString(), raw->descriptionForLogs()),
        3);
    QLNQueuePlayerItemRef item = raw->shared_from_this();
    onMainQueue([this, item](QLNQueuePlayerDelegate* d) {
        d->queuePlayerDidBecomeReadyForPlaybackForItem(this, item);
    });
}

void QLNQueuePlayer::queuePlayerItemDidReadAllFrames(QLNQueuePlayerItem* raw)
{
    log(QStringLiteral("'%1': %2 %3 did read all frames")
            .arg(displayName(), raw->queuePlayerTypeString(), raw->descriptionForLogs()),
        3);
    QLNQueuePlayerItemRef item = raw->shared_from_this();
    // Erasing an item that is not on the list does nothing, so this may come after the item was
    // stopped or removed.
    asyncOnQueue([this, item] { std::erase(m_currentReadingItems, item); });
}

void QLNQueuePlayer::queuePlayerItemDidDecompressAllFrames(QLNQueuePlayerItem* raw)
{
    log(QStringLiteral("'%1': %2 %3 did decompress all frames")
            .arg(displayName(), raw->queuePlayerTypeString(), raw->descriptionForLogs()),
        3);
}

void QLNQueuePlayer::queuePlayerItemDidRenderAllFrames(QLNQueuePlayerItem* raw)
{
    log(QStringLiteral("'%1': %2 %3 did render all frames")
            .arg(displayName(), raw->queuePlayerTypeString(), raw->descriptionForLogs()),
        3);
}

void QLNQueuePlayer::queuePlayerItemBecameInvalid(QLNQueuePlayerItem* raw)
{
    log(QStringLiteral("'%1': %2 %3 became invalid")
            .arg(displayName(), raw->queuePlayerTypeString(), raw->descriptionForLogs()),
        0);
    QLNQueuePlayerItemRef item = raw->shared_from_this();
    asyncOnQueue([this, item] {
        if (indexOfItem(item))
            handleInvalidItem(item);
    });
}

void QLNQueuePlayer::liveSessionDidNotReceiveAnyFramesSince(QLNLiveInputSession*, double seconds,
                                                            QLNQueuePlayerItem* raw)
{
    QLNQueuePlayerItemRef item = raw->shared_from_this();
    asyncOnQueue([this, item, seconds] {
        log(QString::asprintf(
                "'%s': Live Source '%s': Did not receive any frames since %0.2f sec. Time out reached, "
                "skipping to next clip",
                qUtf8Printable(displayName()), qUtf8Printable(item->displayName()), seconds),
            2);
        if (!indexOfItem(item))
            return;
        if (item == m_forceSwitchItem) {
            // Cleared before the budget is updated, which would return early while this item is
            // the pending switch. The update may queue further items, and the lookup after it can
            // then hand the switch on.
            m_forceSwitchItem = nullptr;
            stopReadingAndDecodingFramesForItem(item);
            updateAllowedBuffer();
            setForceSwitchItem(
                std::dynamic_pointer_cast<QLNMediaQueuePlayerItem>(nextMediaItemAfterItem(item)));
        } else {
            stopReadingAndDecodingFramesForItem(item);
            updateAllowedBuffer();
        }
        // Removed last, because the lookup of a replacement starts from this item's place in the
        // queue.
        removeItem(item);
    });
}

void QLNQueuePlayer::queuePlayerItemChangedEndBehaviour(QLNQueuePlayerItem* raw, int32_t, int32_t to)
{
    log(QStringLiteral("'%1' changing clip end behavior to \"%2\" for Item %3")
            .arg(displayName(), QLNEngineBase::stringFromClipEndBehaviour(uint32_t(to)),
                 raw->descriptionForLogs()),
        0);
    QLNQueuePlayerItemRef item = raw->shared_from_this();
    asyncOnQueue([this, item, to] {
        // For 1, 2, 4, 5 and 6 what was queued after the item is dropped and the source counts as
        // empty. For 0, 3, 4 and 7 the next block allows asking again. 4 is in both: the old
        // followers go and new ones are asked for.
        if (to >= 0 && to <= 7 && to != 0 && to != 3 && to != 7) {
            m_delegateIsRunningOutOfClips = true;
            if (auto index = indexOfItem(item)) {
                std::vector<size_t> after;
                for (size_t i = *index + 1; i < m_items.size(); ++i)
                    after.push_back(i);
                removeItemsAtIndexes(std::move(after));
            }
        }
        if (to == 0 || to == 3 || to == 4 || to == 7) {
            m_delegateIsRunningOutOfClips = false;
            updateAllowedBuffer();
        }
    });
}

// Reports an invalid item, asks for a replacement if nothing follows it, and takes it out of the
// queue.
void QLNQueuePlayer::handleInvalidItem(const QLNQueuePlayerItemRef& item)
{
    if (QLNQueuePlayerDelegate* d = delegate())
        d->queuePlayerEncounterInvalidItem(this, item);
    QString message;
    if (item == m_forceSwitchItem) {
        m_forceSwitchItem = nullptr;
        message = QStringLiteral(
                      "'%1': Asking to forceSwitch to next item as previous forceSwitch Item is invalid %2")
                      .arg(displayName(), item->descriptionForLogs());
    } else {
        // The item was meant to leave its last frame on screen. As it cannot, the item before
        // takes over the hold, unless it holds already.
        if (item->endBehaviour() == QLNClipEndBehaviourHold) {
            QLNQueuePlayerItemRef previous = itemBeforeItem(item);
            if (previous && previous->endBehaviour() != QLNClipEndBehaviourHold) {
                previous->setEndBehaviour(QLNClipEndBehaviourHold);
                log(QStringLiteral(
                        "'%1': Changing clip end behavior for previous item (%2) to hold last frame. As item "
                        "is invalid")
                        .arg(displayName(), previous->descriptionForLogs()),
                    1, true);
            }
        }
        message = QStringLiteral("'%1': Asking for next item because %2 is invalid")
                      .arg(displayName(), item->descriptionForLogs());
    }
    // If others are queued behind it, playback simply goes on with them. The request comes before
    // the removal, so the data source still sees this item as the last one and can continue after
    // it.
    if (!item->isTransition() && !m_items.empty() && m_items.back() == item) {
        log(message, 1, true);
        appendDataSourceNextItemBecauseOfError(true);
    }
    removeItem(item);
}
