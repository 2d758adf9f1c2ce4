#pragma once
// The base of everything a queue player plays: media items (a file, a recorded clip, a live input)
// and transition items. It holds what the player reasons about without knowing the kind of item:
// identity, the item dictionary it was made from, the one-way lifecycle state, play times, mix
// points with its neighbours, end behaviour, first-frame hold, the rectangles and pixel format of
// its texture, and the flags the player sets on it during a frame. Reading, decoding and rendering
// are hooks that concrete items override; the base's hooks write "missing override for ..." to
// standard error and answer nothing.
//
// Threads: the player changes items on its serial queue and the renderer reads them on its own.
// Strings, textures, dictionaries, items, rectangles, sizes and times are read and written whole
// under the item's property lock (never held while calling out); the flags and numbers are
// relaxed atomics. The state callbacks run on whichever thread moves the state.
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/devices/QLNDisplayMode.h"
#include "platform/media/AudioStreamBasicDescription.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "playout/queue/QLNQueuePlayerPlaybackStatus.h"

class GpuCommandBuffer;
class GpuDevice;
class GpuTexture;
class PixelBufferPool;
class QLNQueuePlayerItemDelegate;
class QLNSubtitleRecord;

// Lifecycle states, in the only order they are reached.
enum QLNQueuePlayerItemState : int32_t {
    QLNQueuePlayerItemStateNotInitialized = 0,
    QLNQueuePlayerItemStateInitialized = 1,
    QLNQueuePlayerItemStateReading = 2,
    QLNQueuePlayerItemStateFinishedReading = 3,
    QLNQueuePlayerItemStateFinishedDecoding = 4,
    QLNQueuePlayerItemStateFinished = 5,
};

// "Four question marks": the pixel format of a texture not known yet.
inline constexpr uint32_t QLNQueuePlayerItemUnknownPixelFormat = 0x3F3F3F3F;

class QLNQueuePlayerItem : public std::enable_shared_from_this<QLNQueuePlayerItem>
{
public:
    virtual ~QLNQueuePlayerItem();
    QLNQueuePlayerItem(const QLNQueuePlayerItem&) = delete;
    QLNQueuePlayerItem& operator=(const QLNQueuePlayerItem&) = delete;

    // --- settings from the item dictionary ---
    // Merges every entry into itemDictionary, then reads the base's keys; a value of the wrong
    // kind leaves its field as it was. Subclasses call this first and read their own keys after.
    virtual void applySettingsFromDictionary(const QVariantMap& dictionary);
    // Applies the attributes that may change while the item is queued or playing (first-frame
    // hold, end behaviour, graphics projects). Any other key is not applied: *errorString names
    // them and the answer is false; the known ones apply all the same.
    virtual bool updateWithAttributes(const QVariantMap& attributes, QString* errorString);
    // itemDictionary with the current timing: remainingTime, elapsedTime and itemDuration in
    // seconds, and for a transition the item after it and its two offsets.
    QVariantMap extendedItemDictionary() const;

    // --- state ---
    int32_t itemState() const { return m_itemState.load(std::memory_order_acquire); }
    // Moves forward one state at a time up to the target (unsigned comparison: a target at or
    // below the state does nothing), storing each state before sending its callback; past 5
    // without callbacks.
    void setItemState(int32_t state);
    // Sets isReadyForPlayback and tells the delegate, the first time only.
    void markAsReadyForPlayback();
    bool isReadyForPlayback() const { return m_isReadyForPlayback.load(std::memory_order_acquire); }
    bool isFinished() const { return m_isFinished.load(std::memory_order_acquire); }
    // Only a change acts: YES moves the state to 5 (with any callbacks still due) and zeroes the
    // remaining time; NO only clears the flag.
    void setIsFinished(bool finished);
    virtual int32_t requestedItemState() const
    {
        return m_requestedItemState.load(std::memory_order_relaxed);
    }
    virtual void setRequestedItemState(int32_t state)
    {
        m_requestedItemState.store(state, std::memory_order_relaxed);
    }
    virtual bool isValid() const { return m_isValid.load(std::memory_order_acquire); }
    void setIsValid(bool valid) { m_isValid.store(valid, std::memory_order_release); }
    QString invalidReason() const;
    void setInvalidReason(const QString& reason);

    // --- identity and dictionary ---
    QString displayName() const;
    void setDisplayName(const QString& name);
    QString uniqueID() const;
    void setUniqueID(const QString& uniqueID);
    QString playlistItemUniqueID() const;
    void setPlaylistItemUniqueID(const QString& uniqueID);
    QVariantMap itemDictionary() const;
    // One string of the item's dictionary, without copying the dictionary (log lines ask per frame).
    std::optional<QString> itemDictionaryString(const QString& key) const;
    void setItemDictionary(const QVariantMap& dictionary);
    // For a transition item: the dictionary of the item after it (absent until set).
    std::optional<QVariantMap> itemBDictionary() const;
    void setItemBDictionary(std::optional<QVariantMap> dictionary);
    std::shared_ptr<QLNQueuePlayerItem> playerItemAfterTransition() const;
    void setPlayerItemAfterTransition(std::shared_ptr<QLNQueuePlayerItem> item);
    // Whether itemDictionary holds a number under itemAudioRouting, and its integer value (0 without).
    bool hasAudioRoutingMode() const;
    int64_t keyModeAudioSource() const;
    // "'name' (UID = 'id')".
    virtual QString descriptionForLogs() const;
    virtual QString queuePlayerTypeString() const;

    // --- output ---
    QLNDisplayModeRef outputDisplayMode() const;
    // Stores the mode; when it changed and contentRect is still zero, the content becomes the
    // mode's whole raster.
    virtual void setOutputDisplayMode(const QLNDisplayModeRef& mode);
    uint32_t outputBufferFormat() const { return m_outputBufferFormat.load(std::memory_order_relaxed); }
    void setOutputBufferFormat(uint32_t format)
    {
        m_outputBufferFormat.store(format, std::memory_order_relaxed);
    }
    AudioStreamBasicDescription outputAudioStreamBasicDescription() const;
    void setOutputAudioStreamBasicDescription(const AudioStreamBasicDescription& format);
    // Not kept alive by the item.
    std::shared_ptr<GpuDevice> metalDevice() const;
    virtual void setMetalDevice(const std::shared_ptr<GpuDevice>& device);
    bool metalAPIEnabled() const { return m_metalAPIEnabled.load(std::memory_order_relaxed); }
    void setMetalAPIEnabled(bool enabled) { m_metalAPIEnabled.store(enabled, std::memory_order_relaxed); }
    std::shared_ptr<PixelBufferPool> sharedPixelBufferPool() const;
    void setSharedPixelBufferPool(std::shared_ptr<PixelBufferPool> pool);

    // --- texture ---
    std::shared_ptr<GpuTexture> lastReturnedTexture() const;
    void setLastReturnedTexture(std::shared_ptr<GpuTexture> texture);
    uint32_t texturePixelFormat() const { return m_texturePixelFormat.load(std::memory_order_relaxed); }
    void setTexturePixelFormat(uint32_t format)
    {
        m_texturePixelFormat.store(format, std::memory_order_relaxed);
    }
    float textureWidthRatio() const { return m_textureWidthRatio.load(std::memory_order_relaxed); }
    void setTextureWidthRatio(float ratio) { m_textureWidthRatio.store(ratio, std::memory_order_relaxed); }
    // Output raster pixels; zero until set or until a display mode gives the whole raster.
    virtual QRectF contentRect() const;
    virtual void setContentRect(const QRectF& rect);
    // Normalised texture coordinates.
    QRectF textureRect() const;
    void setTextureRect(const QRectF& rect);
    QSizeF rasterSize() const;
    virtual void setRasterSize(const QSizeF& size);
    bool shouldPremultiplyByAlpha() const
    {
        return m_shouldPremultiplyByAlpha.load(std::memory_order_relaxed);
    }
    void setShouldPremultiplyByAlpha(bool premultiply)
    {
        m_shouldPremultiplyByAlpha.store(premultiply, std::memory_order_relaxed);
    }
    bool currentPixelBufferIsMissing() const
    {
        return m_currentPixelBufferIsMissing.load(std::memory_order_acquire);
    }
    bool canReturnNewTexture() const { return m_canReturnNewTexture.load(std::memory_order_relaxed); }
    void setCanReturnNewTexture(bool can) { m_canReturnNewTexture.store(can, std::memory_order_relaxed); }
    virtual bool shouldForceTextureUpdate() const
    {
        return m_shouldForceTextureUpdate.load(std::memory_order_relaxed);
    }
    virtual void setShouldForceTextureUpdate(bool force)
    {
        m_shouldForceTextureUpdate.store(force, std::memory_order_relaxed);
    }

    // --- timing ---
    MediaTime elapsedTime() const;
    void setElapsedTime(const MediaTime& time);
    MediaTime remainingTime() const;
    void setRemainingTime(const MediaTime& time);
    // Still images held on their last frame keep counting time this way.
    virtual void incrementElapsedBy(const MediaTime& time);
    double playbackDuration() const { return m_playbackDuration.load(std::memory_order_relaxed); }
    virtual void setPlaybackDuration(double seconds)
    {
        m_playbackDuration.store(seconds, std::memory_order_relaxed);
    }

    // --- end, hold and mix points ---
    int32_t endBehaviour() const { return m_endBehaviour.load(std::memory_order_relaxed); }
    virtual void setEndBehaviour(int32_t behaviour)
    {
        m_endBehaviour.store(behaviour, std::memory_order_relaxed);
    }
    bool holdFirstFrame() const { return m_holdFirstFrame.load(std::memory_order_relaxed); }
    void setHoldFirstFrame(bool hold) { m_holdFirstFrame.store(hold, std::memory_order_relaxed); }
    bool hasPreviousItemMixPoint() const { return m_hasPreviousItemMixPoint.load(std::memory_order_relaxed); }
    void setHasPreviousItemMixPoint(bool has)
    {
        m_hasPreviousItemMixPoint.store(has, std::memory_order_relaxed);
    }
    // Seconds from this item's in point.
    double previousItemMixPointFromInPoint() const
    {
        return m_previousItemMixPoint.load(std::memory_order_relaxed);
    }
    void setPreviousItemMixPointFromInPoint(double s)
    {
        m_previousItemMixPoint.store(s, std::memory_order_relaxed);
    }
    bool hasNextItemMixPoint() const { return m_hasNextItemMixPoint.load(std::memory_order_relaxed); }
    void setHasNextItemMixPoint(bool has) { m_hasNextItemMixPoint.store(has, std::memory_order_relaxed); }
    double nextItemMixPointFromInPoint() const { return m_nextItemMixPoint.load(std::memory_order_relaxed); }
    void setNextItemMixPointFromInPoint(double s) { m_nextItemMixPoint.store(s, std::memory_order_relaxed); }

    // --- flags the player keeps on the item ---
    bool isCanceled() const { return m_isCanceled.load(std::memory_order_relaxed); }
    void setIsCanceled(bool canceled) { m_isCanceled.store(canceled, std::memory_order_relaxed); }
    bool didLogItemStarted() const { return m_didLogItemStarted.load(std::memory_order_relaxed); }
    void setDidLogItemStarted(bool did) { m_didLogItemStarted.store(did, std::memory_order_relaxed); }
    bool didLogItemNotReadyForPlayback() const
    {
        return m_didLogItemNotReady.load(std::memory_order_relaxed);
    }
    void setDidLogItemNotReadyForPlayback(bool did)
    {
        m_didLogItemNotReady.store(did, std::memory_order_relaxed);
    }
    bool renderingOccursBeforeASuperSourceItem() const
    {
        return m_beforeSuperSource.load(std::memory_order_relaxed);
    }
    void setRenderingOccursBeforeASuperSourceItem(bool before)
    {
        m_beforeSuperSource.store(before, std::memory_order_relaxed);
    }
    bool shouldBeIgnoredForAllowedBuffer() const
    {
        return m_ignoredForBuffer.load(std::memory_order_relaxed);
    }
    void setShouldBeIgnoredForAllowedBuffer(bool ignored)
    {
        m_ignoredForBuffer.store(ignored, std::memory_order_relaxed);
    }

    // Not owned: the queue player holding the item, which clears it before it lets the item go.
    QLNQueuePlayerItemDelegate* delegate() const { return m_delegate.load(std::memory_order_acquire); }
    void setDelegate(QLNQueuePlayerItemDelegate* delegate)
    {
        m_delegate.store(delegate, std::memory_order_release);
    }

    // --- hooks for concrete items ---
    // Called once when the player drops the item: release readers and buffers.
    virtual void discard() {}
    // The player's read-ahead budget in seconds of play time from now; 0 or less reads nothing yet.
    // The base starts reading for a budget above 0.
    virtual void setAllowedReadAheadDurationInSeconds(double seconds);
    virtual void startReading();
    virtual void stopReadingAndDecodingFrames();
    virtual double currentReadAheadDurationInSeconds();
    // A new reference to the picture now shown, without advancing.
    virtual PixelBufferRef copyCurrentPixelBuffer();
    // A new reference to the next picture; with allowDequeue false the item must not advance.
    virtual PixelBufferRef nextPixelBufferByAllowingItemToDequeue(bool allowDequeue, uint64_t playbackStatus);
    // Encodes the work for the next texture; with shouldDequeue false the item keeps its frame.
    virtual void prepareNextTextureUsingCommandBuffer(const std::shared_ptr<GpuCommandBuffer>& commandBuffer,
                                                      bool shouldDequeue, uint64_t playbackStatus);
    // The texture prepared last, which the item also keeps as lastReturnedTexture.
    virtual std::shared_ptr<GpuTexture> nextTexture();
    virtual std::shared_ptr<QLNSubtitleRecord> currentSubtitleRecord() { return nullptr; }
    // Never ends by itself (a live input, a looping item): the player asks for no further item.
    virtual bool playForever() const { return false; }
    virtual bool isTransition() const { return false; }
    // Live items are dequeued on every frame whatever the player's status.
    virtual bool isLiveInput() const { return false; }
    virtual bool isStillImage() const { return false; }

protected:
    QLNQueuePlayerItem();
    // Kept by the concrete items.
    void setCurrentPixelBufferIsMissing(bool missing)
    {
        m_currentPixelBufferIsMissing.store(missing, std::memory_order_release);
    }
    // A scrub takes the item back to reading without callbacks, and readiness comes again.
    void setItemStateDirectly(int32_t state) { m_itemState.store(state, std::memory_order_release); }
    void setIsReadyForPlaybackDirectly(bool ready)
    {
        m_isReadyForPlayback.store(ready, std::memory_order_release);
    }
    // Sets the flag alone, without the state change of setIsFinished.
    void storeIsFinished(bool finished) { m_isFinished.store(finished, std::memory_order_release); }
    // The platform log line of a hook that a concrete item did not override.
    static void missingOverride(const char* name);

private:
    template <class T> T lockedRead(const T& field) const
    {
        std::lock_guard lock(m_propertiesLock);
        return field;
    }
    // The old value leaves with `value`, after the lock is let go: a texture, pool or item
    // released here is never destroyed under the lock.
    template <class T> void lockedWrite(T& field, T value)
    {
        {
            std::lock_guard lock(m_propertiesLock);
            std::swap(field, value);
        }
    }

    mutable std::mutex m_propertiesLock; // guards the whole values below; never held calling out
    QString m_displayName;
    QString m_uniqueID;
    QString m_playlistItemUniqueID;
    QLNDisplayModeRef m_outputDisplayMode;
    AudioStreamBasicDescription m_outputASBD;
    std::weak_ptr<GpuDevice> m_metalDevice;
    std::shared_ptr<GpuTexture> m_lastReturnedTexture;
    QVariantMap m_itemDictionary;
    QString m_invalidReason;
    MediaTime m_elapsedTime = MediaTime::zero();
    MediaTime m_remainingTime = MediaTime::zero();
    QRectF m_contentRect;
    QRectF m_textureRect{0, 0, 1, 1};
    std::shared_ptr<PixelBufferPool> m_sharedPixelBufferPool;
    std::optional<QVariantMap> m_itemBDictionary;
    QSizeF m_rasterSize{1920, 1080};
    std::shared_ptr<QLNQueuePlayerItem> m_playerItemAfterTransition;

    std::atomic<QLNQueuePlayerItemDelegate*> m_delegate{nullptr};
    std::atomic<uint32_t> m_outputBufferFormat{0};
    std::atomic<uint32_t> m_texturePixelFormat{QLNQueuePlayerItemUnknownPixelFormat};
    std::atomic<float> m_textureWidthRatio{1.0f};
    std::atomic<int32_t> m_itemState{QLNQueuePlayerItemStateNotInitialized};
    std::atomic<int32_t> m_requestedItemState{QLNQueuePlayerItemStateInitialized};
    std::atomic<double> m_playbackDuration{0.0};
    std::atomic<bool> m_isValid{false};
    std::atomic<bool> m_isReadyForPlayback{false};
    std::atomic<bool> m_isFinished{false};
    std::atomic<bool> m_isCanceled{false};
    std::atomic<bool> m_didLogItemStarted{false};
    std::atomic<bool> m_didLogItemNotReady{false};
    std::atomic<int32_t> m_endBehaviour{0};
    std::atomic<bool> m_canReturnNewTexture{false};
    std::atomic<bool> m_shouldForceTextureUpdate{false};
    std::atomic<bool> m_holdFirstFrame{false};
    std::atomic<bool> m_metalAPIEnabled{false};
    std::atomic<bool> m_shouldPremultiplyByAlpha{false};
    std::atomic<bool> m_currentPixelBufferIsMissing{true};
    std::atomic<bool> m_hasPreviousItemMixPoint{false};
    std::atomic<double> m_previousItemMixPoint{0.0};
    std::atomic<bool> m_hasNextItemMixPoint{false};
    std::atomic<double> m_nextItemMixPoint{0.0};
    std::atomic<bool> m_beforeSuperSource{false};
    std::atomic<bool> m_ignoredForBuffer{false};
};

using QLNQueuePlayerItemRef = std::shared_ptr<QLNQueuePlayerItem>;
