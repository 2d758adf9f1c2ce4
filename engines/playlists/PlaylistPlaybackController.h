#pragma once
// Plays one playlist on one output through a playout engine of its own, whose delegate it is:
// it answers the engine's requests for the next item with the items' playout dictionaries plus
// the playlist-level decisions (cue or play, start position, hold at the end), follows what the
// engine reports (current item and its status, the queue, whose items are locked against
// edits) and keeps the timing values the interface shows.
//
// Threads: set-up, transport and observation on the main thread; nextItemAfterItem on the
// engine's queue-player thread; the frame pull on the output device's thread. The values both
// sides read (current item, item to play, last queued dictionary) sit under m_valuesLock, the
// queue under m_queuedPlaylistItemsLock (taken before m_valuesLock, never the reverse). Item
// positions reported by the pull reach the item on the main queue.
#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <atomic>
#include <memory>
#include <mutex>

#include "engines/playlists/Playlist.h"
#include "engines/playlists/PlaylistPlayoutEngine.h"
#include "engines/shared/QLNPlaylistPlaybackSource.h"
#include "playout/engine/QLNEngineDelegate.h"
#include "session/model/QLNSessionNeighbours.h"
#include "session/model/QLNVantrelOutputEngine.h"

namespace engines
{

class PlaylistPlaybackController : public ::PlaylistPlaybackController,
                                   public QLNEngineDelegate,
                                   public QLNPlaylistPlaybackSource
{
    Q_OBJECT
    Q_PROPERTY(int enginePlaybackStatus READ enginePlaybackStatus NOTIFY enginePlaybackStatusChanged)

public:
    // Without an engine, a QLNSmartPlaylistPlayoutEngine is made.
    explicit PlaylistPlaybackController(std::unique_ptr<PlaylistPlayoutEngine> engine = nullptr);
    ~PlaylistPlaybackController() override;

    PlaylistPlayoutEngine& engine() { return *m_engine; }

    // --- set-up ---
    void setPlaylist(::Playlist* playlist) override;
    Playlist* playlist() const override { return m_playlist; }
    void setOutputEngine(::QLNVantrelOutputEngine* outputEngine) override;
    ::QLNVantrelOutputEngine* outputEngine() const override { return m_outputEngine; }
    void setOutputDevice(const QLNVideoOutputRef& device);
    bool hasCurrentPlaylistItem() const override { return currentPlaylistItem() != nullptr; }

    PlaylistItemRef currentPlaylistItem() const;
    PlaylistItemRef itemToPlay() const;
    QVariantMap lastQueuedItem() const;
    int32_t enginePlaybackStatus() const { return m_enginePlaybackStatus.load(); }
    bool shouldPlay() const { return m_shouldPlay.load(); }
    bool isCueModeEnabled() const { return m_isCueModeEnabled.load(); }
    double cueTime() const;
    bool stopRequested() const { return m_stopRequested; }

    // --- transport (main thread) ---
    void cueClip(const PlaylistItemRef& item) { cueClip(item, 0); }
    // The output engine's form: the item is found in its playlist.
    void cueClip(::PlaylistItem* item) override;
    void cueClip(const PlaylistItemRef& item, double seconds);
    void playClip(const PlaylistItemRef& item);
    void playItem(const PlaylistItemRef& item, double seconds, bool cue);
    void pause();
    void resume();
    void skipToNext();
    void skipToPrevious();
    void stopPlayback() override;
    void forceNextItem();
    void gotoXSecondsBeforeEndOfCurrentClip(double seconds);
    void gotoXSecondsOfPreviousClipEnd(double seconds);
    void updatePlaybackRateForPlaylistItems(const QList<PlaylistItemRef>& items, double rate);
    QList<PlaylistItemRef> queuedPlaylistItems() const;

    bool isPlaying() const;
    bool isPaused() const;
    bool isPlayingOrPaused() const { return isPlaying() || isPaused(); }
    bool isPlayingWithoutBeingPaused() const { return enginePlaybackStatus() == 2; }
    QVariantMap playbackStatus() const { return m_engine->playbackStatus(); }
    double diskPerformanceRatio() const override { return m_engine->diskPerformanceRatio(); }
    double decompressionPerformanceRatio() const override
    {
        return m_engine->decompressionPerformanceRatio();
    }
    double renderingPerformanceRatio() const override { return m_engine->renderingPerformanceRatio(); }
    double transferPerformanceRatio() const { return m_engine->transferPerformanceRatio(); }

    // --- timing (main thread) ---
    double itemElapsedTime() const { return m_itemElapsedTime; }
    double itemRemainingTime() const { return m_itemRemainingTime; }
    double itemProgress() const { return m_itemProgress; }
    double playlistElapsedTime() const { return m_playlistElapsedTime; }
    double playlistRemainingTime() const { return m_playlistRemainingTime; }
    double playlistProgress() const { return m_playlistProgress; }
    double elapsedToDisplay() const { return m_elapsedToDisplay; }
    double remainingToDisplay() const { return m_remainingToDisplay; }
    void updateTimingProperties();

    // --- frame pull (output device thread) ---
    void copyNextPixelBuffer(PixelBufferRef* pixelBuffer, int fieldToRender, const void** audioSamples,
                             uint64_t numberOfSamples, SampleBufferRef* closedCaptionBuffer,
                             bool preroll) override;
    void updateForEnginePlaybackStatus();

    // --- QLNEngineDelegate ---
    QVariantMap nextItemAfterItem(const QVariantMap& item, bool becauseOfError,
                                  QVariantMap* playbackControllerInfo) override;
    QVariantMap nextItemAfterItem(const QVariantMap& item, bool becauseOfError) override;
    void itemsOrStatusChanged(int32_t status, const QVariantMap& fadeOutItem, const QVariantMap& currentItem,
                              const QVariantMap& fadeInItem) override;
    void queuedItemsDidChange(const QVariantList& items) override;
    void engineEncounterInvalidItem(const QVariantMap& item) override;
    void logMessage(const QString& text, int64_t level, bool show) override;
    void itemWillChange(const QVariantMap&) override {}
    void itemDidChange(const QVariantMap&) override {}
    void fadeOutItemDidChange(const QVariantMap&) override {}
    void fadeInItemDidChange(const QVariantMap&) override {}
    void itemDidStop(const QVariantMap&) override {}
    uint32_t optionalMethods() const override
    {
        return EngineEncounterInvalidItem | NextItemAfterItemBecauseOfError | ItemsOrStatusChanged;
    }

    // The item object a playout dictionary carries (its "playlistItem").
    static PlaylistItemRef playlistItemOfDictionary(const QVariantMap& dictionary);
    // Engine status → item playback status: 2 → 1, 3 → 2, 4 → 4, 5 → 3, else 0.
    static int32_t itemStatusForEngineStatus(int32_t status);

signals:
    void timingChanged();
    void currentPlaylistItemChanged();
    void enginePlaybackStatusChanged();
    // The output engine it plays to changed (routed, or let go).
    void outputEngineChanged();

private:
    // forSwitch: the ask may take the item to play (a force switch's, or from a caller that does
    // not say which ask it makes); the engine's read-ahead asks leave it and its cue to that ask.
    QVariantMap nextItem(bool forSwitch = true);
    QVariantMap nextItemBecauseOfError(bool forSwitch = true);
    void setCurrentPlaylistItem(const PlaylistItemRef& item);
    void setItemToPlay(const PlaylistItemRef& item);
    void setLastQueuedItem(const QVariantMap& dictionary);
    void setCueTime(double seconds);
    // Cues item x seconds before its end (at its in point when shorter); nothing for none.
    void cueBeforeEnd(const PlaylistItemRef& item, double x);
    // Pauses the engine when the item plays (status 1); answers whether it did.
    bool pauseWhenPlaying(int32_t itemStatus);
    void scheduleTimingUpdate();
    void playlistModeChanged();
    void playlistItemsChanged(int kind, const QLNIndexSet& indexes);
    void queuedClipChanged(const std::weak_ptr<PlaylistItem>& item, const QString& key);

    std::unique_ptr<PlaylistPlayoutEngine> m_engine;
    QPointer<::QLNVantrelOutputEngine> m_outputEngine;
    Playlist* m_playlist = nullptr; // owned by the session
    std::vector<QMetaObject::Connection> m_playlistConnections;

    mutable std::recursive_mutex m_queuedPlaylistItemsLock; // guards the queue and its observations
    QList<PlaylistItemRef> m_queuedPlaylistItems;
    QHash<const PlaylistItem*, QMetaObject::Connection> m_queuedClipObservations;

    mutable std::mutex m_valuesLock; // the values both sides read, below
    PlaylistItemRef m_currentPlaylistItem;
    PlaylistItemRef m_itemToPlay;
    QVariantMap m_lastQueuedItem;
    double m_cueTime = 0;

    std::atomic<bool> m_shouldPlay{false};
    std::atomic<bool> m_isCueModeEnabled{false};
    bool m_stopRequested = false;
    std::atomic<int32_t> m_enginePlaybackStatus{0};
    QMetaObject::Connection m_currentItemConnection;

    double m_itemElapsedTime = 0, m_itemRemainingTime = 0, m_itemProgress = 0;
    double m_playlistElapsedTime = 0, m_playlistRemainingTime = 0, m_playlistProgress = 0;
    double m_elapsedToDisplay = 0, m_remainingToDisplay = 0;

    // The newest position the pull saw, handed to the item on the main queue (one hop at a time).
    std::atomic<double> m_pulledPosition{0};
    std::atomic<bool> m_positionHopPending{false};
    std::atomic<bool> m_timingUpdatePending{false};
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace engines
