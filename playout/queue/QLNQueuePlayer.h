#pragma once
// Plays a sequence of queue-player items one after the other with overlaps (mixes) between
// neighbours: at any frame up to three items are shown, the one fading out, the current one and
// the one fading in. The player keeps only a short queue, filled one item at a time from its
// data source whenever the queued items hold less than the read-ahead budget of play time, and
// spreads that budget over the queue so that items read ahead in play order. It keeps a playback
// status that follows the requested one as soon as the items allow, switches at mix points or at
// item ends, can be forced to switch to a fresh item at once, and reports every change.
//
// Threads: the queue, the shown items, the status and the budget change only on the player's
// serial queue. Transport operations and item callbacks hop to it asynchronously; the per-frame
// calls and the status getters run on it synchronously (the caller waits). The three shown items
// are also read from any thread under the recursive currentItemLock. stepForward and the
// waiting-for-force-switch flag are set on the caller's thread. The data source is called on the
// player's queue and must not call the player's synchronous operations.
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/captions/QLNSubtitleRecord.h"
#include "platform/captions/QLNVANCPacket.h"
#include "platform/devices/QLNDisplayMode.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/AudioStreamBasicDescription.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "playout/queue/QLNMediaQueuePlayerItem.h"
#include "playout/queue/QLNQueuePlayerItem.h"
#include "playout/queue/QLNQueuePlayerItemDelegate.h"
#include "playout/queue/QLNQueuePlayerPlaybackStatus.h"
#include "playout/queue/QLNQueuePlayerRenderingInfo.h"

class GpuCommandBuffer;
class GpuDevice;
class QLNQueuePlayer;

class QLNQueuePlayerDataSource
{
public:
    virtual ~QLNQueuePlayerDataSource() = default;
    // Called on the player's queue. afterItem is the item dictionary of the last queued item (none
    // for an empty queue); becauseOfError is true when an item turned out invalid. Answers an item
    // ready to start reading, or none; with none it may fill playbackControllerInfo with
    // playbackControllerNoNextItemReason and playbackControllerShouldHoldFrameOnLastItem.
    virtual QLNMediaQueuePlayerItemRef nextItemForQueuePlayer(QLNQueuePlayer* player,
                                                              const std::optional<QVariantMap>& afterItem,
                                                              bool becauseOfError,
                                                              QVariantMap* playbackControllerInfo) = 0;
};

// Every method is required. Queues: didInitializeValidItem and didBecomeReadyForPlaybackForItem
// on the main queue, lockedClipsChanged on the caller of the queue change, the rest on the
// player's queue.
class QLNQueuePlayerDelegate
{
public:
    virtual ~QLNQueuePlayerDelegate() = default;
    virtual void itemsOrStatusChangedForQueuePlayer(QLNQueuePlayer* player, uint64_t currentStatus,
                                                    const QLNQueuePlayerItemRef& fadeOutItem,
                                                    const QLNQueuePlayerItemRef& currentItem,
                                                    const QLNQueuePlayerItemRef& fadeInItem) = 0;
    virtual void queuePlayerDidInitializeValidItem(QLNQueuePlayer* player,
                                                   const QLNQueuePlayerItemRef& item) = 0;
    virtual void queuePlayerEncounterInvalidItem(QLNQueuePlayer* player,
                                                 const QLNQueuePlayerItemRef& item) = 0;
    virtual void queuePlayerDidStartItem(QLNQueuePlayer* player, const QLNQueuePlayerItemRef& item) = 0;
    virtual void queuePlayerDidStopItem(QLNQueuePlayer* player, const QLNQueuePlayerItemRef& item) = 0;
    virtual void queuePlayerStatusDidChange(QLNQueuePlayer* player, uint64_t status) = 0;
    // The item dictionaries of the queued media items, in queue order.
    virtual void queuePlayerLockedClipsChanged(QLNQueuePlayer* player, const QVariantList& clips) = 0;
    virtual void queuePlayerDidBecomeReadyForPlaybackForItem(QLNQueuePlayer* player,
                                                             const QLNQueuePlayerItemRef& item) = 0;
    virtual void queuePlayerFadeOutItemDidChange(QLNQueuePlayer* player,
                                                 const QLNQueuePlayerItemRef& item) = 0;
    virtual void queuePlayerFadeInItemDidChange(QLNQueuePlayer* player,
                                                const QLNQueuePlayerItemRef& item) = 0;
    virtual void queuePlayerDidUpdateLogoURL(QLNQueuePlayer* player, const QUrl& url) = 0;
};

class QLNQueuePlayer : public QLNQueuePlayerItemDelegate, public std::enable_shared_from_this<QLNQueuePlayer>
{
public:
    // Where the log lines go: the technical log unless replaced (before the player is used).
    using LogHandler = std::function<void(const QString& text, qint64 level, bool show)>;

    // A null or empty name gives "QueuePlayer".
    explicit QLNQueuePlayer(const QString& displayName = QString());
    ~QLNQueuePlayer() override;
    QLNQueuePlayer(const QLNQueuePlayer&) = delete;
    QLNQueuePlayer& operator=(const QLNQueuePlayer&) = delete;

    void setLogHandler(LogHandler handler) { m_log = std::move(handler); }

    // --- settings ---
    QString displayName() const;
    void setDisplayName(const QString& name);
    QLNDisplayModeRef outputDisplayMode() const;
    void setOutputDisplayMode(const QLNDisplayModeRef& mode);
    int64_t fieldToRender() override { return m_fieldToRender.load(std::memory_order_relaxed); }
    void setFieldToRender(int64_t field) { m_fieldToRender.store(field, std::memory_order_relaxed); }
    // Not owned; set before playback starts.
    QLNQueuePlayerDelegate* delegate() const { return m_delegate.load(std::memory_order_acquire); }
    void setDelegate(QLNQueuePlayerDelegate* d) { m_delegate.store(d, std::memory_order_release); }
    QLNQueuePlayerDataSource* dataSource() const { return m_dataSource.load(std::memory_order_acquire); }
    void setDataSource(QLNQueuePlayerDataSource* d) { m_dataSource.store(d, std::memory_order_release); }
    bool preventFromNilCurrentItem() const { return m_preventFromNil.load(std::memory_order_relaxed); }
    void setPreventFromNilCurrentItem(bool p) { m_preventFromNil.store(p, std::memory_order_relaxed); }
    QUrl staticOverlayLogoURL() const;
    void setStaticOverlayLogoURL(const QUrl& url);
    bool metalAPIEnabled() const { return m_metalAPIEnabled.load(std::memory_order_relaxed); }
    void setMetalAPIEnabled(bool e) { m_metalAPIEnabled.store(e, std::memory_order_relaxed); }
    QSizeF renderingSize() const;
    void setRenderingSize(const QSizeF& size);
    bool waitingForForceSwitchItem() const { return m_waitingForForceSwitch.load(std::memory_order_acquire); }
    void setWaitingForForceSwitchItem(bool w) { m_waitingForForceSwitch.store(w, std::memory_order_release); }
    bool shouldHoldBlackFrameInsteadOfLastFrame() const
    {
        return m_holdBlack.load(std::memory_order_relaxed);
    }
    void setShouldHoldBlackFrameInsteadOfLastFrame(bool b)
    {
        m_holdBlack.store(b, std::memory_order_relaxed);
    }
    // Read on the player's queue (the caller's thread sees the value of the last queue block).
    double readAheadBufferInSeconds() const
    {
        return m_readAheadBufferInSeconds.load(std::memory_order_relaxed);
    }
    void setReadAheadBufferInSeconds(double s)
    {
        m_readAheadBufferInSeconds.store(s, std::memory_order_relaxed);
    }
    dispatch::QueuePtr queuePlayerDispatchQueue() const { return m_queue; }
    dispatch::QueuePtr playerItemDelegateDispatchQueue() override { return m_queue; }
    QLNQueuePlayerRenderingInfo& renderingInfo() { return m_renderingInfo; }

    // --- the queue, on the player's queue ---
    void addItem(const QLNQueuePlayerItemRef& item);
    void insertItem(const QLNQueuePlayerItemRef& item, size_t index);
    void removeItem(const QLNQueuePlayerItemRef& item);
    void removeAllItems();
    // Indexes into items(); out-of-range ones are ignored.
    void removeItemsAtIndexes(std::vector<size_t> indexes);
    // std::nullopt for nil or an item not queued.
    std::optional<size_t> indexOfItem(const QLNQueuePlayerItemRef& item) const;
    QLNQueuePlayerItemRef nextItemAfterItem(const QLNQueuePlayerItemRef& item) const;
    QLNQueuePlayerItemRef itemBeforeItem(const QLNQueuePlayerItemRef& item) const;
    // The last item after the given one that is not a transition.
    QLNQueuePlayerItemRef nextMediaItemAfterItem(const QLNQueuePlayerItemRef& item) const;
    void lockedClipsChanged();
    // A copy of the queue (for tests and the inspector), read on the player's queue.
    std::vector<QLNQueuePlayerItemRef> items() const { return m_items; }
    QLNQueuePlayerItemRef forceSwitchItem() const { return m_forceSwitchItem; }

    // --- the shown items, from any thread ---
    QLNQueuePlayerItemRef currentItem() const;
    QLNQueuePlayerItemRef fadeOutItem() const;
    QLNQueuePlayerItemRef fadeInItem() const;
    // All three at once. Without a fade-in item, a current transition gives the item after it;
    // otherwise *fadeIn is left as the caller set it.
    void getFadeOutItem(QLNQueuePlayerItemRef* fadeOut, QLNQueuePlayerItemRef* current,
                        QLNQueuePlayerItemRef* fadeIn) const;

    // --- transport, asynchronous on the player's queue unless said otherwise ---
    void prepare();
    void startPlayback();
    void stopPlayback();
    void play();
    void pause();
    void stop();
    // On the caller's thread: the next frame advances one frame, then the player pauses again.
    void stepForward() { m_testNextFrame.store(true, std::memory_order_release); }
    void claimNextItem();
    void forceSwitchToNextItem();
    uint64_t requestedPlaybackStatus() const;
    uint64_t playbackStatus() const;
    void setRequestedPlaybackStatus(uint64_t status);

    // Builds the transition item played before a media item through the installed builder; on
    // failure the builder's error text (possibly none) is logged at level 2 and the answer is none.
    static QLNQueuePlayerItemRef
    transitionFromDictionary(const QVariantMap& dictionary, const std::shared_ptr<GpuDevice>& metalDevice,
                             const QLNDisplayModeRef& outputDisplayMode, uint32_t outputBufferFormat,
                             const AudioStreamBasicDescription& asbd, int32_t resizeMode,
                             QLNQueuePlayerItemDelegate* delegate);
    // The transition items live above the queue player; their library installs the builder
    // (an empty one restores "no transitions": every build fails).
    using TransitionItemBuilder = std::function<QLNQueuePlayerItemRef(
        const QVariantMap& dictionary, const std::shared_ptr<GpuDevice>& metalDevice,
        const QLNDisplayModeRef& outputDisplayMode, uint32_t outputBufferFormat,
        const AudioStreamBasicDescription& asbd, int32_t resizeMode, QLNQueuePlayerItemDelegate* delegate,
        QString* errorString)>;
    static void setTransitionItemBuilder(TransitionItemBuilder builder);

    // --- per-frame pictures, synchronous ---
    // The current item's picture for this frame, or none (show black or a fallback).
    PixelBufferRef nextPixelBuffer();
    // Encodes the three items' texture work and answers the refilled rendering info, which the
    // caller reads before its next frame call.
    QLNQueuePlayerRenderingInfo&
    nextQueuePlayerRenderingInfoUsingCommandBuffer(const std::shared_ptr<GpuCommandBuffer>& commandBuffer,
                                                   bool renderingOccursBeforeSuperSourceItem);

    // --- per-frame data, synchronous ---
    // Slot -1 the fade-out item, 0 the current item, any other value the fade-in item.
    const uint8_t* nextAudioSamples(uint32_t frames, uint32_t* outSizeInBytes, int64_t itemIndex);
    const uint8_t* fadeOutItemNextAudioSamples(uint32_t frames, uint32_t* outSizeInBytes)
    {
        return nextAudioSamples(frames, outSizeInBytes, -1);
    }
    const uint8_t* currentItemNextAudioSamples(uint32_t frames, uint32_t* outSizeInBytes)
    {
        return nextAudioSamples(frames, outSizeInBytes, 0);
    }
    const uint8_t* fadeInItemNextAudioSamples(uint32_t frames, uint32_t* outSizeInBytes)
    {
        return nextAudioSamples(frames, outSizeInBytes, 1);
    }
    SampleBufferRef nextClosedCaptionSampleBuffer();
    SampleBufferRef nextTimecodeSampleBuffer();
    QList<QLNVANCPacketRef> VANCPackets();
    QList<QLNSubtitleRecordRef> subtitleRecordsFromCurrentItem();

    // --- changes to queued items ---
    void addSubtitleRecordsToCurrentItem(const QList<QLNSubtitleRecordRef>& records);
    void deleteSubtitleRecordsFromCurrentItem();
    // Synchronous: whether the moved item is ready for playback.
    bool setCurrentItemTime(double seconds, bool precisely);
    void updateItem(const QString& playlistItemUniqueID, const QVariantMap& attributes,
                    std::function<void(const std::optional<QString>&)> completionHandler);
    void setAndUpdateOverlayLogo(const QUrl& url);
    QLNMediaQueuePlayerItemRef lastStartedMediaQueuePlayerItem() const;
    void setAllowSmartResize(bool allow);
    void setExplicitInvertFieldOrder(bool invert);
    void setShouldPremultiplyByAlpha(bool premultiply);
    // Synchronous; each covers the time since the previous call.
    double diskPerformanceRatio();
    double decompressionPerformanceRatio();

    // --- QLNQueuePlayerItemDelegate ---
    void queuePlayerItemDidInitialize(QLNQueuePlayerItem* item) override;
    void queuePlayerItemDidStartReadingFrames(QLNQueuePlayerItem* item) override;
    void queuePlayerItemDidBecomeReadyForPlayback(QLNQueuePlayerItem* item) override;
    void queuePlayerItemDidReadAllFrames(QLNQueuePlayerItem* item) override;
    void queuePlayerItemDidDecompressAllFrames(QLNQueuePlayerItem* item) override;
    void queuePlayerItemDidRenderAllFrames(QLNQueuePlayerItem* item) override;
    void queuePlayerItemBecameInvalid(QLNQueuePlayerItem* item) override;
    void liveSessionDidNotReceiveAnyFramesSince(QLNLiveInputSession* session, double seconds,
                                                QLNQueuePlayerItem* item) override;
    void queuePlayerItemChangedEndBehaviour(QLNQueuePlayerItem* item, int32_t from, int32_t to) override;

private:
    void log(const QString& text, qint64 level, bool show = false) const;
    // The queued reference for a raw item pointer, or none once it left the queue.
    QLNQueuePlayerItemRef queuedReference(const QLNQueuePlayerItem* item) const;
    static QString kindString(const QLNQueuePlayerItemRef& item);

    void setForceSwitchItem(const QLNMediaQueuePlayerItemRef& item);
    void updateCurrentFadeInFadeOutItems();
    void setFadeOutItemCurrentItemFadeInItem(const QLNQueuePlayerItemRef& fadeOut,
                                             const QLNQueuePlayerItemRef& current,
                                             const QLNQueuePlayerItemRef& fadeIn);
    void itemDidStartPlaying(const QLNQueuePlayerItemRef& item);
    void itemDidFinishPlaying(const QLNQueuePlayerItemRef& item);
    void removeUnusedItems();
    // indexes: ascending, unique, each below items().size().
    void removeItemsAtSortedIndexes(const size_t* indexes, size_t count);
    // lockedClipsChanged, from a block of its own when called inside a render's pull: the
    // report copies every queued item's dictionary.
    void clipsChangedBesideThePull();
    void stopReadingAndDecodingUntilItem(const QLNQueuePlayerItemRef& target);
    void stopReadingAndDecodingFramesForItem(const QLNQueuePlayerItemRef& item);
    void updateAllowedBuffer();
    QLNMediaQueuePlayerItemRef appendDataSourceNextItemBecauseOfError(bool becauseOfError,
                                                                      bool forceSwitch = false);
    void insertItemWithoutBudget(const QLNQueuePlayerItemRef& item, size_t index);
    void updatePlaybackStatus();
    void setPlaybackStatus(uint64_t status);
    // The shown cued item holds its first frame: the status becomes Holding First Frame.
    void holdFirstFrameOf(const QLNQueuePlayerItemRef& item);
    void handleInvalidItem(const QLNQueuePlayerItemRef& item);
    void reportChange(uint64_t status, const QLNQueuePlayerItemRef& fadeOut,
                      const QLNQueuePlayerItemRef& current, const QLNQueuePlayerItemRef& fadeIn);
    void onMainQueue(std::function<void(QLNQueuePlayerDelegate*)> call);
    void asyncOnQueue(dispatch::Block block);
    // Blocks of the delegate queue that outlive the player do nothing.
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);

    LogHandler m_log;
    mutable std::mutex m_valuesLock; // guards the whole values below; never held calling out
    QString m_displayName;
    QLNDisplayModeRef m_outputDisplayMode;
    QUrl m_staticOverlayLogoURL;
    QSizeF m_renderingSize;

    // Player's queue only.
    std::vector<QLNQueuePlayerItemRef> m_items;
    std::vector<QLNQueuePlayerItemRef> m_initializingItems;
    std::vector<QLNQueuePlayerItemRef> m_currentReadingItems;
    QLNMediaQueuePlayerItemRef m_forceSwitchItem;
    bool m_delegateIsRunningOutOfClips = false;
    bool m_nextItemAskedAhead = false;  // a block that asks for the next item is queued
    bool m_askingNextItemAhead = false; // that block is running: ask at once
    bool m_inRenderPull = false;        // a render's pull is running on the player's queue
    bool m_clipsChangePosted = false;   // a block that reports the queued items is queued
    struct RenderPull {
        explicit RenderPull(bool* flag) : flag(flag) { *flag = true; }
        ~RenderPull() { *flag = false; }
        bool* flag;
    };

    mutable std::recursive_mutex m_currentItemLock; // the three shown items
    QLNQueuePlayerItemRef m_currentItem;
    QLNQueuePlayerItemRef m_fadeOutItem;
    QLNQueuePlayerItemRef m_fadeInItem;

    QLNQueuePlayerRenderingInfo m_renderingInfo;
    std::atomic<QLNQueuePlayerDelegate*> m_delegate{nullptr};
    std::atomic<QLNQueuePlayerDataSource*> m_dataSource{nullptr};
    std::atomic<uint64_t> m_playbackStatus{QLNQueuePlayerPlaybackStatusStopped};
    std::atomic<uint64_t> m_requestedPlaybackStatus{QLNQueuePlayerPlaybackStatusStopped};
    std::atomic<int64_t> m_fieldToRender{0};
    std::atomic<double> m_readAheadBufferInSeconds{10.0};
    std::atomic<bool> m_preventFromNil{false};
    std::atomic<bool> m_testNextFrame{false};
    std::atomic<bool> m_metalAPIEnabled{false};
    std::atomic<bool> m_waitingForForceSwitch{false};
    std::atomic<bool> m_holdBlack{false};
    dispatch::QueuePtr m_queue;
};

using QLNQueuePlayerRef = std::shared_ptr<QLNQueuePlayer>;
