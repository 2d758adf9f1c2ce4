#include "engines/playlists/PlaylistPlaybackController.h"

#include <cmath>

#include "core/identifiers/GenerateUniqueID.h"
#include "engines/frames/QLNEnginesLog.h"
#include "engines/playlists/QLNSmartPlaylistPlayoutEngine.h"
#include "engines/playlists/VantrelPlaylistItem.h"
#include "platform/foundation/Dispatch.h"
#include "playout/queue/QLNPlayoutItemKeys.h"
#include "session/model/QLNVantrelOutputEngine.h"

namespace engines
{

namespace key = QLNPlayoutItemKey;

namespace
{
const QString kCurrentPositionKey = QStringLiteral("currentPosition");

QString quoted(const PlaylistItemRef& item)
{
    return QStringLiteral("\"%1\"").arg(item ? item->name() : QString());
}

double atLeastZero(double v)
{
    return v > 0 ? v : 0;
}
} // namespace

PlaylistPlaybackController::PlaylistPlaybackController(std::unique_ptr<PlaylistPlayoutEngine> engine)
    : m_engine(engine ? std::move(engine) : std::make_unique<QLNSmartPlaylistPlayoutEngine>())
{
    setUniqueID(GenerateUniqueID::generateUniqueID());
    setDisplayName(QStringLiteral("Untitled Controller"));
    m_engine->setOwnsOutput(false);
    m_engine->setDelegate(this);
}

PlaylistPlaybackController::~PlaylistPlaybackController()
{
    m_engine->stopEngine();
    m_engine->setDelegate(nullptr);
    queuedItemsDidChange({});
    setPlaylist(nullptr);
    disconnect(m_currentItemConnection);
}

// --- values both sides read ---

PlaylistItemRef PlaylistPlaybackController::currentPlaylistItem() const
{
    std::lock_guard lock(m_valuesLock);
    return m_currentPlaylistItem;
}

PlaylistItemRef PlaylistPlaybackController::itemToPlay() const
{
    std::lock_guard lock(m_valuesLock);
    return m_itemToPlay;
}

QVariantMap PlaylistPlaybackController::lastQueuedItem() const
{
    std::lock_guard lock(m_valuesLock);
    return m_lastQueuedItem;
}

double PlaylistPlaybackController::cueTime() const
{
    std::lock_guard lock(m_valuesLock);
    return m_cueTime;
}

void PlaylistPlaybackController::setItemToPlay(const PlaylistItemRef& item)
{
    std::lock_guard lock(m_valuesLock);
    m_itemToPlay = item;
}

void PlaylistPlaybackController::setLastQueuedItem(const QVariantMap& dictionary)
{
    std::lock_guard lock(m_valuesLock);
    m_lastQueuedItem = dictionary;
}

void PlaylistPlaybackController::setCueTime(double seconds)
{
    std::lock_guard lock(m_valuesLock);
    m_cueTime = seconds;
}

void PlaylistPlaybackController::setCurrentPlaylistItem(const PlaylistItemRef& item)
{
    {
        std::lock_guard lock(m_valuesLock);
        if (m_currentPlaylistItem == item)
            return;
        m_currentPlaylistItem = item;
    }
    disconnect(m_currentItemConnection);
    if (item)
        m_currentItemConnection =
            connect(item.get(), &PlaylistItem::valueChanged, this, [this](const QString& k, const QVariant&) {
                if (k == kCurrentPositionKey)
                    scheduleTimingUpdate();
            });
    emit currentPlaylistItemChanged();
    scheduleTimingUpdate();
}

PlaylistItemRef PlaylistPlaybackController::playlistItemOfDictionary(const QVariantMap& dictionary)
{
    return dictionary.value(key::playlistItem).value<PlaylistItemRef>();
}

int32_t PlaylistPlaybackController::itemStatusForEngineStatus(int32_t status)
{
    switch (status) {
    case 2:
        return 1;
    case 3:
        return 2;
    case 4:
        return 4;
    case 5:
        return 3;
    default:
        return 0;
    }
}

// --- set-up ---

void PlaylistPlaybackController::setPlaylist(::Playlist* base)
{
    auto* playlist = dynamic_cast<Playlist*>(base);
    if (playlist == m_playlist)
        return;
    for (const QMetaObject::Connection& c : m_playlistConnections)
        disconnect(c);
    m_playlistConnections.clear();
    m_playlist = playlist;
    if (!playlist)
        return;
    m_playlistConnections = {
        connect(playlist, &Playlist::durationChanged, this,
                &PlaylistPlaybackController::scheduleTimingUpdate),
        connect(playlist, &Playlist::chainChanged, this,
                [this] {
                    scheduleTimingUpdate();
                    playlistModeChanged();
                }),
        connect(playlist, &Playlist::loopChanged, this, &PlaylistPlaybackController::playlistModeChanged),
        connect(playlist, &Playlist::playlistItemsChanged, this,
                &PlaylistPlaybackController::playlistItemsChanged),
        connect(playlist, &QObject::destroyed, this, [this] { setPlaylist(nullptr); }),
    };
}

void PlaylistPlaybackController::setOutputEngine(::QLNVantrelOutputEngine* outputEngine)
{
    const bool changed = m_outputEngine != outputEngine;
    m_outputEngine = outputEngine;
    setOutputDevice(outputEngine ? outputEngine->selectedOutputRef() : nullptr);
    if (changed)
        emit outputEngineChanged();
}

void PlaylistPlaybackController::setOutputDevice(const QLNVideoOutputRef& device)
{
    if (m_engine->selectedOutput() == device)
        return;
    if (m_engine->engineStarted()) {
        m_engine->stopPlayback();
        m_engine->stopEngine();
    }
    m_engine->setSelectedOutput(device);
    if (device) {
        m_engine->setEngineASBD(device->audioStreamBasicDescription());
        m_engine->startEngine();
    } else {
        m_engine->setEngineASBD(AudioStreamBasicDescription());
    }
    m_shouldPlay = false;
}

// --- transport ---

void PlaylistPlaybackController::cueClip(const PlaylistItemRef& item, double seconds)
{
    if (!item)
        return;
    playItem(item, seconds, true);
    engines::logMessage(QStringLiteral("Asked to cue clip ") + quoted(item), 2, false);
}

void PlaylistPlaybackController::cueClip(::PlaylistItem* raw)
{
    auto* item = dynamic_cast<PlaylistItem*>(raw);
    if (!item)
        return;
    Playlist* owner = item->playlist() ? dynamic_cast<Playlist*>(item->playlist()) : m_playlist;
    if (!owner)
        return;
    const qsizetype index = owner->indexOfPlaylistItem(item);
    if (index >= 0)
        cueClip(owner->playlistItemAtIndex(index));
}

void PlaylistPlaybackController::playClip(const PlaylistItemRef& item)
{
    playItem(item, 0, false);
    engines::logMessage(QStringLiteral("Asked to play clip %1").arg(item ? item->name() : QString()), 2,
                        false);
}

void PlaylistPlaybackController::playItem(const PlaylistItemRef& item, double seconds, bool cue)
{
    if (item && item->playlist() && item->playlist() != m_playlist)
        setPlaylist(item->playlist());
    if (item) {
        if (item->validationStatus() != 2)
            return;
        m_isCueModeEnabled = cue;
        m_shouldPlay = true;
        setItemToPlay(item);
    } else {
        m_isCueModeEnabled = cue;
        m_shouldPlay = true;
        setItemToPlay(nullptr);
        if (!m_playlist || !m_playlist->nextValidPlaylistItemAfterItem(nullptr, true, false)) {
            stopPlayback();
            return;
        }
    }
    setCueTime(seconds);
    switch (m_engine->enginePlaybackStatus()) {
    case 0: // Closed: the item waits for the engine's first Stopped report
        break;
    case 1:
    case 4:
        m_engine->startPlayback();
        break;
    default:
        m_engine->forceNextItem();
        break;
    }
}

void PlaylistPlaybackController::pause()
{
    const PlaylistItemRef current = currentPlaylistItem();
    if (current && current->playbackStatus() == 4)
        skipToNext();
    else
        m_engine->pausePlayback(true);
}

void PlaylistPlaybackController::resume()
{
    m_engine->pausePlayback(false);
}

void PlaylistPlaybackController::skipToNext()
{
    const PlaylistItemRef current = currentPlaylistItem();
    const PlaylistItemRef next =
        m_playlist ? m_playlist->nextValidPlaylistItemAfterItem(current.get(), true, true) : nullptr;
    if (next) {
        const bool cue = !(m_playlist->chain() && current && current->playbackStatus() == 1);
        playItem(next, 0, cue);
    }
    engines::logMessage(QStringLiteral("Asked to skip to next clip %1").arg(next ? next->name() : QString()),
                        2, false);
}

void PlaylistPlaybackController::skipToPrevious()
{
    const PlaylistItemRef current = currentPlaylistItem();
    if (!current)
        return;
    PlaylistItemRef previous = current;
    if (current->playbackStatus() == 3)
        previous = m_playlist ? m_playlist->previousValidPlaylistItemBeforeItem(current.get()) : nullptr;
    if (previous)
        cueClip(previous);
}

void PlaylistPlaybackController::stopPlayback()
{
    m_engine->stopPlayback();
}

void PlaylistPlaybackController::forceNextItem()
{
    m_stopRequested = false;
    m_engine->forceNextItem();
}

void PlaylistPlaybackController::cueBeforeEnd(const PlaylistItemRef& item, double x)
{
    if (item)
        cueClip(item, atLeastZero(item->duration() - x));
}

bool PlaylistPlaybackController::pauseWhenPlaying(int32_t itemStatus)
{
    const bool play = itemStatus == 1;
    if (play)
        m_engine->pausePlayback(true);
    return play;
}

void PlaylistPlaybackController::gotoXSecondsBeforeEndOfCurrentClip(double x)
{
    engines::logMessage(QString::asprintf("Requesting to go %.2fs before the end of the current clip", x), 3,
                        false);
    const PlaylistItemRef current = currentPlaylistItem();
    const int32_t s = current ? current->playbackStatus() : 0;
    if (!m_playlist)
        return;
    if (s == 4 || s == 0) {
        cueBeforeEnd(m_playlist->nextValidPlaylistItemAfterItem(s == 4 ? current.get() : nullptr, true, true),
                     x);
        return;
    }
    const bool play = pauseWhenPlaying(s);
    const double T = atLeastZero(current->duration() - x);
    const double P = current->currentPosition();
    if (T > P && std::fabs(T - P) > 0.02) {
        engines::logMessage(QString::asprintf("Going from position %.2f to %.2f of the current clip", P, T),
                            3, false);
        m_engine->setCurrentItemTime(T);
        if (play)
            m_engine->pausePlayback(false);
        return;
    }
    if (const PlaylistItemRef n = m_playlist->nextValidPlaylistItemAfterItem(current.get(), true, true)) {
        playItem(n, atLeastZero(n->duration() - x), !play);
        engines::logMessage(QString::asprintf("Going to position %.2f of the next clip", cueTime()), 3,
                            false);
    }
}

void PlaylistPlaybackController::gotoXSecondsOfPreviousClipEnd(double x)
{
    const PlaylistItemRef current = currentPlaylistItem();
    const int32_t s = current ? current->playbackStatus() : 0;
    if (!m_playlist)
        return;
    if (s == 4 || s == 0) {
        cueBeforeEnd(s == 4 ? current : m_playlist->nextValidPlaylistItemAfterItem(nullptr, true, true), x);
        return;
    }
    const bool play = pauseWhenPlaying(s);
    const double T = atLeastZero(current->duration() - x);
    const double P = current->currentPosition();
    if (P > T + 1.0 && std::fabs(T - P) > 0.02) {
        playItem(current, T, !play);
        return;
    }
    if (const PlaylistItemRef p = m_playlist->previousValidPlaylistItemBeforeItem(current.get()))
        playItem(p, atLeastZero(p->duration() - x), !play);
}

void PlaylistPlaybackController::updatePlaybackRateForPlaylistItems(const QList<PlaylistItemRef>& list,
                                                                    double rate)
{
    const PlaylistItemRef current = currentPlaylistItem();
    const QList<PlaylistItemRef> queued = queuedPlaylistItems();
    for (const PlaylistItemRef& item : list) {
        item->setDefinedRate(rate);
        if (item != current && !queued.contains(item))
            continue;
        const QString name = item->name();
        const double defined = item->definedRate();
        m_engine->updateItemWithUniqueID(item->uniqueID(), {{key::itemPlaybackRate, defined}},
                                         [name, defined](const std::optional<QString>& error) {
                                             QString text = QString::asprintf(
                                                 "LOCKED CLIP UPDATE: %s playback rate: %0.2f",
                                                 qPrintable(name), defined);
                                             if (error)
                                                 text += QStringLiteral(" %1").arg(*error);
                                             engines::logMessage(text, 0, false);
                                         });
    }
}

QList<PlaylistItemRef> PlaylistPlaybackController::queuedPlaylistItems() const
{
    std::lock_guard lock(m_queuedPlaylistItemsLock);
    return m_queuedPlaylistItems;
}

bool PlaylistPlaybackController::isPlaying() const
{
    const int32_t s = enginePlaybackStatus();
    return s == 2 || s == 3 || s == 5;
}

bool PlaylistPlaybackController::isPaused() const
{
    const int32_t s = enginePlaybackStatus();
    return s == 3 || s == 4 || s == 5;
}

// --- timing ---

void PlaylistPlaybackController::scheduleTimingUpdate()
{
    if (m_timingUpdatePending.exchange(true))
        return;
    std::weak_ptr<int> alive = m_alive;
    dispatch::main()->async([this, alive] {
        if (!alive.lock())
            return;
        m_timingUpdatePending = false;
        updateTimingProperties();
    });
}

void PlaylistPlaybackController::updateTimingProperties()
{
    const PlaylistItemRef c = currentPlaylistItem();
    if (!m_outputEngine || !c) {
        m_itemElapsedTime = m_itemRemainingTime = m_itemProgress = 0;
        m_playlistElapsedTime = m_playlistRemainingTime = m_playlistProgress = 0;
        m_elapsedToDisplay = m_remainingToDisplay = 0;
        emit timingChanged();
        return;
    }
    const double position = c->currentPosition();
    const double rate = c->definedRate();
    const double playbackDuration = c->playbackDuration();
    m_itemElapsedTime = position * rate;
    m_itemRemainingTime = playbackDuration - rate * position;
    m_itemProgress = c->duration() > 0 && playbackDuration != 0 ? position / playbackDuration : 0;
    const double blockDuration = c->playlistItemsBlockDuration();
    m_playlistElapsedTime = c->playlistItemsBlockOffset() + position;
    m_playlistRemainingTime = blockDuration - m_playlistElapsedTime;
    m_playlistProgress = blockDuration > 0 ? m_playlistElapsedTime / blockDuration : 0;
    const bool chained = m_playlist && m_playlist->chain();
    m_elapsedToDisplay = chained ? m_playlistElapsedTime : m_itemElapsedTime;
    m_remainingToDisplay = chained ? m_playlistRemainingTime : m_itemRemainingTime;
    emit timingChanged();
}

// --- frame pull ---

void PlaylistPlaybackController::copyNextPixelBuffer(PixelBufferRef* pixelBuffer, int,
                                                     const void** audioSamples, uint64_t numberOfSamples,
                                                     SampleBufferRef* closedCaptionBuffer, bool preroll)
{
    m_engine->copyNextPixelBuffer(pixelBuffer, audioSamples, numberOfSamples, closedCaptionBuffer, preroll);
    updateForEnginePlaybackStatus();
}

void PlaylistPlaybackController::updateForEnginePlaybackStatus()
{
    const QVariantMap item = m_engine->playbackStatus().value(QStringLiteral("item")).toMap();
    if (item.isEmpty())
        return;
    const PlaylistItemRef playing = playlistItemOfDictionary(item);
    if (!playing || playing != currentPlaylistItem())
        return;
    m_pulledPosition = item.value(key::elapsedTime).toDouble();
    // The item belongs to the main thread: the newest position goes there, one hop at a time.
    if (m_positionHopPending.exchange(true))
        return;
    std::weak_ptr<int> alive = m_alive;
    std::weak_ptr<PlaylistItem> weak = playing;
    dispatch::main()->async([this, alive, weak] {
        if (!alive.lock())
            return;
        m_positionHopPending = false;
        if (const PlaylistItemRef strong = weak.lock(); strong && strong == currentPlaylistItem())
            strong->setCurrentPosition(m_pulledPosition.load());
    });
}

// --- engine delegate ---

QVariantMap PlaylistPlaybackController::nextItemAfterItem(const QVariantMap&, bool becauseOfError,
                                                          QVariantMap* playbackControllerInfo)
{
    // The item to play is set before the engine is told to switch to it; a frame rendered in
    // between asks to fill the read-ahead buffer and must not take it, or the switch would skip
    // to the item after it. Only the switch's own ask (the engine marks it) takes it.
    const bool forSwitch =
        !playbackControllerInfo || playbackControllerInfo->value(key::playbackControllerForceSwitch).toBool();
    return becauseOfError ? nextItemBecauseOfError(forSwitch) : nextItem(forSwitch);
}

QVariantMap PlaylistPlaybackController::nextItemAfterItem(const QVariantMap&, bool becauseOfError)
{
    return becauseOfError ? nextItemBecauseOfError() : nextItem();
}

QVariantMap PlaylistPlaybackController::nextItem(bool forSwitch)
{
    if (!m_shouldPlay)
        return {};
    Playlist* playlist = m_playlist;
    PlaylistItemRef candidate;
    // The cue (hold on the first frame, start position) belongs to the item to play.
    bool cue = true;
    {
        std::lock_guard lock(m_valuesLock);
        if (forSwitch)
            candidate = std::exchange(m_itemToPlay, nullptr);
        else
            cue = m_itemToPlay == nullptr;
    }
    if (!candidate) {
        if (!playlist) {
            if (cue)
                m_isCueModeEnabled = false;
            return {};
        }
        std::lock_guard lock(m_queuedPlaylistItemsLock);
        const QVariantMap last = lastQueuedItem();
        if (!last.isEmpty()) {
            const PlaylistItemRef lastItem = playlistItemOfDictionary(last);
            candidate = playlist->nextValidPlaylistItemAfterItem(lastItem.get(), false, true);
            if (!candidate)
                engines::logMessage(QStringLiteral("Reached end of playlist"), 2, false);
        } else {
            candidate = playlist->nextValidPlaylistItemAfterItem(nullptr, true, false);
            if (!candidate)
                engines::logMessage(QStringLiteral("No valid item found in the playlist"), 1, true);
        }
    }
    if (!candidate) {
        if (cue)
            m_isCueModeEnabled = false;
        return {};
    }
    QVariantMap d = candidate->playbackDictionary();
    d[key::itemHoldFirstFrame] = cue && m_isCueModeEnabled.load();
    if (cue) {
        std::lock_guard lock(m_valuesLock);
        if (m_cueTime > 0) {
            d[key::itemStartPosition] = m_cueTime;
            m_cueTime = 0;
        }
    }
    Playlist* owner = candidate->playlist() ? dynamic_cast<Playlist*>(candidate->playlist()) : playlist;
    if (owner) {
        const bool chained = owner->chain();
        const bool looping = owner->loop();
        if ((!chained && !looping) || (chained && !looping && owner->lastPlaylistItem() == candidate))
            d[key::itemEndBehaviour] = 2;
    }
    d[key::playlistItem] = QVariant::fromValue(candidate);
    setLastQueuedItem(d);
    if (cue)
        m_isCueModeEnabled = false;
    return d;
}

QVariantMap PlaylistPlaybackController::nextItemBecauseOfError(bool forSwitch)
{
    const QVariantMap failed = lastQueuedItem();
    const PlaylistItemRef failedItem = playlistItemOfDictionary(failed);
    if (failedItem) {
        failedItem->setHadPlaybackIssue(true);
        engines::logMessage(
            QStringLiteral("Item '%1' encountered an error: skipping it").arg(failedItem->name()), 2, false);
    }
    const QVariantMap next = nextItem(forSwitch);
    // No answer ends playout: there is no next item to compare.
    if (next.isEmpty()) {
        if (m_playlist)
            m_playlist->clearPlaybackIssueStatus();
        return {};
    }
    if (next.value(key::itemUniqueID) != failed.value(key::itemUniqueID)) {
        const PlaylistItemRef nextItemRef = playlistItemOfDictionary(next);
        if (nextItemRef && !nextItemRef->hadPlaybackIssue())
            return next;
        bool anyWithoutIssue = false;
        if (m_playlist)
            m_playlist->enumeratePlaylistItemsUsingBlock(
                [&](const PlaylistItemRef& i, qsizetype, bool& stop) {
                    if (!i->hadPlaybackIssue())
                        anyWithoutIssue = stop = true;
                });
        if (anyWithoutIssue)
            return next;
        engines::logMessage(QStringLiteral("%1 - Error: All clips in playlist are invalid. Stopping playback")
                                .arg(m_playlist ? m_playlist->playlistDisplayName() : QString()),
                            2, false);
    }
    if (m_playlist)
        m_playlist->clearPlaybackIssueStatus();
    return {};
}

void PlaylistPlaybackController::itemsOrStatusChanged(int32_t a, const QVariantMap&,
                                                      const QVariantMap& currentItem, const QVariantMap&)
{
    const PlaylistItemRef r = playlistItemOfDictionary(currentItem);
    const int32_t b = itemStatusForEngineStatus(a);
    const PlaylistItemRef previous = currentPlaylistItem();
    if (r != previous) {
        if (previous) {
            engines::logMessage(QStringLiteral("Playlist item %1 stopped").arg(quoted(previous)), 2, false);
            previous->setPlaybackStatus(0);
            previous->setCurrentPosition(0);
        }
        setCurrentPlaylistItem(r);
        if (r) {
            r->setPlaybackStatus(b);
            engines::logMessage(QStringLiteral("Playlist item %1 started%2")
                                    .arg(quoted(r), r->playbackStatus() == 3
                                                        ? QStringLiteral(" on hold first frame")
                                                        : QString()),
                                2, false);
        }
    }
    if (a == m_enginePlaybackStatus.load())
        return;
    if (a == 1 && m_enginePlaybackStatus.load() == 0) {
        // The engine has just opened: a command given while it was closed plays now.
        if (itemToPlay())
            m_engine->startPlayback();
        m_enginePlaybackStatus = 1;
        setLastQueuedItem({});
    } else {
        m_enginePlaybackStatus = a;
        if (a == 1)
            setLastQueuedItem({});
    }
    if (r)
        r->setPlaybackStatus(b);
    emit enginePlaybackStatusChanged();
}

void PlaylistPlaybackController::queuedItemsDidChange(const QVariantList& dictionaries)
{
    std::lock_guard lock(m_queuedPlaylistItemsLock);
    QList<PlaylistItemRef> now;
    for (const QVariant& v : dictionaries)
        if (const PlaylistItemRef item = playlistItemOfDictionary(v.toMap()); item && !now.contains(item))
            now.append(item);
    for (const PlaylistItemRef& item : std::as_const(m_queuedPlaylistItems)) {
        if (now.contains(item))
            continue;
        item->setLocked(false);
        disconnect(m_queuedClipObservations.take(item.get()));
    }
    for (const PlaylistItemRef& item : std::as_const(now)) {
        if (m_queuedPlaylistItems.contains(item))
            continue;
        item->setLocked(true);
        if (item->isVantrelPlaylistItem()) {
            std::weak_ptr<PlaylistItem> weak = item;
            m_queuedClipObservations.insert(item.get(),
                                            connect(item.get(), &PlaylistItem::valueChanged, this,
                                                    [this, weak](const QString& k, const QVariant&) {
                                                        if (k == u"input" || k == u"inPointTimeStamp" ||
                                                            k == u"outPointTimeStamp")
                                                            queuedClipChanged(weak, k);
                                                    }));
        }
    }
    m_queuedPlaylistItems = now;
}

void PlaylistPlaybackController::engineEncounterInvalidItem(const QVariantMap& item)
{
    std::weak_ptr<PlaylistItem> weak = playlistItemOfDictionary(item);
    std::weak_ptr<int> alive = m_alive;
    dispatch::main()->async([weak, alive] {
        if (!alive.lock())
            return;
        if (const PlaylistItemRef strong = weak.lock())
            strong->setValidationStatus(1);
    });
}

void PlaylistPlaybackController::logMessage(const QString& text, int64_t level, bool show)
{
    engines::logMessage(text, level, show);
}

// --- observations ---

void PlaylistPlaybackController::playlistModeChanged()
{
    const PlaylistItemRef c = currentPlaylistItem();
    if (!c || !m_playlist)
        return;
    const bool chained = m_playlist->chain();
    const bool looping = m_playlist->loop();
    int32_t n = 2;
    if (chained)
        n = !looping && m_playlist->lastPlaylistItem() == c ? 2 : 3;
    else if (looping)
        n = 4;
    m_engine->updateItemWithUniqueID(c->uniqueID(), {{key::itemEndBehaviour, n}}, nullptr);
}

void PlaylistPlaybackController::playlistItemsChanged(int kind, const QLNIndexSet& indexes)
{
    if (kind != Playlist::ItemsInserted || !m_playlist || !m_outputEngine)
        return;
    if (qint64(indexes.count()) != qint64(m_playlist->playlistItemsCount()))
        return;
    cueClip(m_playlist->firstPlaylistItem());
}

void PlaylistPlaybackController::queuedClipChanged(const std::weak_ptr<PlaylistItem>& weak, const QString& k)
{
    const PlaylistItemRef item = weak.lock();
    if (!item)
        return;
    if (item == currentPlaylistItem()) {
        const int32_t s = item->playbackStatus();
        if (s != 2 && s != 3)
            return;
        cueClip(item, k == u"input" ? item->currentPosition() * item->definedRate() : 0);
        return;
    }
    m_engine->clearQueuedItemsAndAskForNextItem(true);
}

} // namespace engines
