#pragma once
// The queue-player item that plays one piece of media (a movie file, a still, an audio-only file,
// a recorded clip, a live event, a live input or a live network stream) through one playback
// session. It reads and decodes nothing itself: its item dictionary chooses and configures the
// session, the item becomes the session's delegate, and for every output frame the queue player
// asks for it takes one decoded picture with the audio, captions and timecode that belong to it.
//
// Two roads for the picture, chosen by metalAPIEnabled: the pixel-buffer road (the mixer's items)
// has the session decode to the size the resize mode needs, then centres that picture in an
// output-sized buffer of the shared pool with black margins; the texture road (graphics items)
// wraps each picture's planes in GPU textures, optionally runs a first pass (conversion, fields)
// and queues one or two textures per output frame.
//
// Threads: applySettingsFromDictionary runs on the creating thread before the item is queued.
// Session callbacks and the per-frame calls run on the queue player's serial queue. The current
// picture is replaced under textureLock (recursive) because the renderer may copy it from its own
// thread. Other whole values live under m_itemLock (a leaf lock, never held calling out); flags are
// atomics. The session is discarded on a background global queue.
//
// Subclasses (the movie transition item) override createSession, the settings hook and the frame
// fetch; the per-frame data calls stay virtual for the queue player's test items.
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QUrl>
#include <QVariantMap>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "media/sessions/QLNDecompressionSessionDelegate.h"
#include "platform/captions/QLNSubtitleRecord.h"
#include "platform/captions/QLNVANCPacket.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"
#include "playout/engine/QLNEngineBase.h"
#include "playout/queue/QLNQueuePlayerItem.h"

class QLNSessionBase;
class QLNFrameTextureWrapper;
class GpuCVTexture;
class GpuTextureCache;
class GpuRenderPipelineState;
// The platform media layer's display layer; the item only keeps it.
class SampleBufferDisplayLayer;

// Source kinds (`type`).
enum QLNMediaItemType : int64_t {
    QLNMediaItemTypeUnknown = 0,
    QLNMediaItemTypeMovie = 1, // movie file or recorded clip
    QLNMediaItemTypeStillImage = 2,
    QLNMediaItemTypeLiveEvent = 3,
    QLNMediaItemTypeAudioOnly = 4,
    QLNMediaItemTypeLiveInput = 5,
    QLNMediaItemTypeLiveStream = 6,
};

// Field dominance of the item (not the readers' field-order codes).
enum QLNMediaItemFieldDominance : int64_t {
    QLNMediaItemFieldDominanceUnknown = 0,
    QLNMediaItemFieldDominanceBottomFirst = 1,
    QLNMediaItemFieldDominanceTopFirst = 2,
    QLNMediaItemFieldDominanceProgressive = 3,
};

class QLNMediaQueuePlayerItem : public QLNQueuePlayerItem, public QLNDecompressionSessionDelegate
{
public:
    // Endless duration in frames of the output time scale: INT64_MAX / 1000.
    static constexpr int64_t kEndlessDurationFrames = 9223372036854775;
    // Seconds a still plays when the dictionary gives no duration.
    static constexpr double kDefaultStillDurationSeconds = 10.0;
    // First-pass operations (the shader manager's numbering); 8 is none.
    static constexpr int32_t kFirstPassNone = 8;

    QLNMediaQueuePlayerItem();
    ~QLNMediaQueuePlayerItem() override;

    // "Not Initialized" ... "Finished", else "Missing state string".
    static QString stringFromQueuePlayerItemState(int64_t state);
    // The item's dominance for a reader's field-order code; *outString gets the code's text
    // (codes above 5: dominance 0 and the empty string).
    static int64_t fieldDominanceFromAVFieldOrder(int64_t fieldOrder, QString* outString = nullptr);
    // The display layer of the process; kept, never read here.
    static void setAVSampleBufferDisplayLayer(std::shared_ptr<SampleBufferDisplayLayer> layer);
    static std::shared_ptr<SampleBufferDisplayLayer> AVSampleBufferDisplayLayer();

    // --- settings ---
    // Needs the delegate, the output display mode and, with metalAPIEnabled, the Metal device;
    // otherwise logs "Apply setting ignored. Error: %@" and applies nothing (no session).
    void applySettingsFromDictionary(const QVariantMap& dictionary) override;
    bool updateWithAttributes(const QVariantMap& attributes, QString* errorString) override;
    void setEndBehaviour(int32_t behaviour) override;
    void setRequestedItemState(int32_t state) override;

    QString queuePlayerTypeString() const override;
    QString descriptionForLogs() const override;
    QString logDescription() const;

    int64_t type() const { return m_type.load(std::memory_order_relaxed); }
    void setType(int64_t type) { m_type.store(type, std::memory_order_relaxed); }
    bool isLiveInput() const override { return type() == QLNMediaItemTypeLiveInput; }
    bool isStillImage() const override { return type() == QLNMediaItemTypeStillImage; }
    bool isInterlaced() const;
    bool playForever() const override;
    bool hasVideo() const;
    bool isValid() const override;

    QUrl URL() const;
    // Also names the item after the last path component when it has no name yet.
    void setURL(const QUrl& url);

    virtual std::shared_ptr<QLNSessionBase> decompressionSession() const;

    // Seconds of play time the player reads ahead (the session's once there is one).
    double readAheadBufferInSeconds() const;
    void setReadAheadBufferInSeconds(double s)
    {
        m_readAheadBufferInSeconds.store(s, std::memory_order_relaxed);
    }
    double currentReadAheadDurationInSeconds() override;
    void setAllowedReadAheadDurationInSeconds(double seconds) override;

    // The transition item queued right before this one, or none.
    QLNQueuePlayerItemRef startTransition() const;
    void setStartTransition(QLNQueuePlayerItemRef transition);
    QUrl staticOverlayLogoURL() const;
    void setStaticOverlayLogoURL(const QUrl& url);

    bool allowDeinterlace() const { return m_allowDeinterlace.load(std::memory_order_relaxed); }
    virtual void setAllowDeinterlace(bool allow)
    {
        m_allowDeinterlace.store(allow, std::memory_order_relaxed);
    }
    bool explicitFieldInversion() const { return m_explicitFieldInversion.load(std::memory_order_relaxed); }
    virtual void setExplicitFieldInversion(bool invert)
    {
        m_explicitFieldInversion.store(invert, std::memory_order_relaxed);
    }
    bool dequeueOneFrameRequested() const
    {
        return m_dequeueOneFrameRequested.load(std::memory_order_relaxed);
    }
    bool ignoreOutputFrameRate() const { return m_ignoreOutputFrameRate.load(std::memory_order_relaxed); }

    // --- rates ---
    // Frames per second as value / time scale.
    MediaTime naturalPlaybackRate() const;
    // Snaps to the nearest standard rate within 0.01 fps, else keeps it and logs a warning.
    void setNaturalPlaybackRate(const MediaTime& rate);
    void updateDesiredPlaybackRate();
    void setDesiredPlaybackRate(const MediaTime& rate, bool interlaced);
    // The output frame duration last handed to the session.
    MediaTime desiredFrameDuration() const;
    bool twoFramesDecodedUsedToOuputOneFrame() const { return m_twoFramesForOne.load(); }
    bool oneFrameDecodedUsedToOuputTwoFrames() const { return m_oneFrameForTwo.load(); }
    bool shouldAlternateFields() const { return m_shouldAlternateFields.load(); }
    bool shouldUseTextureTwice() const { return m_shouldUseTextureTwice.load(); }
    int32_t acceptableAudioSampleRequestsCount() const { return m_acceptableAudioRequests.load(); }
    int32_t duplicatedFramesCount() const { return m_duplicatedFramesCount.load(); }
    bool scrubRequested() const { return m_scrubRequested.load(); }
    MediaTime lastDequeuedFramePTS() const;

    // --- fields ---
    int64_t fieldOrder() const { return m_fieldOrder.load(std::memory_order_relaxed); }
    // Takes a reader's field-order code and stores its dominance.
    void setFieldOrder(int64_t avFieldOrder);
    bool shouldInvertFieldsOrder() const { return m_shouldInvertFieldsOrder.load(); }
    bool shouldInverseFieldOrder() override;
    bool shouldInvertFieldsOrderWithExplicitInvertion() const;
    bool finalShouldInvertFieldsOrder() const;

    // --- geometry ---
    void setOutputDisplayMode(const QLNDisplayModeRef& mode) override;
    void setRasterSize(const QSizeF& size) override;
    int32_t resizeMode() const { return m_resizeMode.load(std::memory_order_relaxed); }
    void setResizeMode(int32_t mode) { m_resizeMode.store(mode, std::memory_order_relaxed); }
    int32_t resizeModeOption() const { return m_resizeModeOption.load(std::memory_order_relaxed); }
    void setResizeModeOption(int32_t option) { m_resizeModeOption.store(option, std::memory_order_relaxed); }
    QSizeF videoFrameSize() const;
    // Rounded to even; a zero dimension takes the output mode's size.
    void setVideoFrameSize(const QSizeF& size);
    // The session's display size rounded to even.
    QSizeF videoDisplaySize() const;
    // Raster pixels of the picture for a resize mode.
    QRectF getFrameUsingResizeMode(int32_t mode) const;
    void setContentRect(const QRectF& rect) override;
    // The size the session decodes to on the pixel-buffer road.
    QSizeF overridenDecompressionSize() const;

    // --- pictures ---
    uint32_t decodedPixelFormat() const { return m_decodedPixelFormat.load(); }
    PixelBufferRef copyCurrentPixelBuffer() override;
    PixelBufferRef nextPixelBufferByAllowingItemToDequeue(bool allowDequeue,
                                                          uint64_t playbackStatus) override;
    // Centres the picture in an output-sized buffer of the shared pool (no scaling); none, and a
    // log line, when the pool or a lock fails.
    PixelBufferRef resizePixelBuffer(const PixelBufferRef& pixelBuffer);
    SampleBufferRef currentSampleBuffer() const;

    // --- per-frame data ---
    virtual const uint8_t* nextAudioSamples(uint32_t frames, uint32_t* outSizeInBytes);
    virtual SampleBufferRef nextClosedCaptionSampleBuffer();
    virtual SampleBufferRef nextTimecodeSampleBuffer();
    virtual QList<QLNVANCPacketRef> VANCPackets();
    virtual void addSubtitleRecords(const QList<QLNSubtitleRecordRef>& records);
    virtual void deleteSubtitleRecords();
    virtual QList<QLNSubtitleRecordRef> subtitleRecords() const;
    std::shared_ptr<QLNSubtitleRecord> currentSubtitleRecord() override;
    void incrementElapsedBy(const MediaTime& time) override;

    // --- reading ---
    void startReading() override;
    void stopReadingAndDecodingFrames() override;
    virtual void scrubToTime(double seconds, bool precisely);
    void discard() override;

    // --- texture road ---
    void setMetalDevice(const std::shared_ptr<GpuDevice>& device) override;
    void prepareNextTextureUsingCommandBuffer(const std::shared_ptr<GpuCommandBuffer>& commandBuffer,
                                              bool shouldDequeue, uint64_t playbackStatus) override;
    std::shared_ptr<GpuTexture> nextTexture() override;
    // Whether the current picture needs a first pass, and which operation.
    bool requireFirstPass(int32_t* fragmentShaderOperation) const;
    std::shared_ptr<GpuTexture> pixelBufferTexture() const;
    std::shared_ptr<GpuTexture> firstFieldTexture() const;
    std::shared_ptr<GpuTexture> secondaryFieldTexture() const;
    int32_t firstPassColorMultiplier() const { return m_firstPassColorMultiplier.load(); }

    // --- session delegate (the player's queue) ---
    void decompressionSessionDidInitialize(QLNSessionBase* session) override;
    void decompressionSessionIsReadyForPlayback(QLNSessionBase* session) override;
    void decompressionSessionDidReadAllFrames(QLNSessionBase* session) override;
    void decompressionSessionDidDecompressAllFrames(QLNSessionBase* session) override;
    void decompressionSessionDidBecomeInvalid(QLNSessionBase* session) override;
    void liveSessionDidNotReceiveAnyFramesSince(QLNSessionBase* session, double seconds) override;

    // Every line the item writes; the technical log unless a subclass (a test) catches them.
    virtual void logMessage(const QString& text, int64_t level, bool show) const;

protected:
    // Step 5 of the settings: the session for the kind and dictionary (none when it cannot be made).
    virtual std::shared_ptr<QLNSessionBase> createSession(const QVariantMap& dictionary);
    // Settings after the preconditions held; the transition item extends it.
    virtual void applyItemSettings(const QVariantMap& dictionary);
    // Takes (with *dequeue) or peeks at the session's next frame and makes it current; answers
    // whether a frame came. *dequeue becomes whether one was taken.
    virtual bool getNextSampleBufferAndUpdateTexture(bool* dequeue, uint64_t playbackStatus);
    void setCurrentSampleBuffer(const SampleBufferRef& sampleBuffer);
    // Replaces the current picture (under textureLock); the pixel road resizes it first.
    virtual void setCurrentPixelBuffer(const PixelBufferRef& pixelBuffer);
    void setDecompressionSession(std::shared_ptr<QLNSessionBase> session);
    void logDuplicatedFrames(bool start);
    std::recursive_mutex& textureLock() const { return m_textureLock; }
    // The session's display size (tests give one without a session).
    virtual QSizeF sessionDisplaySize() const;

private:
    void computeContentRect();
    void applyDuration(const QVariantMap& dictionary, const MediaTime& frameDuration);
    void createStartTransition(const QVariantMap& dictionary);
    void setPixelBufferForTextures(const PixelBufferRef& pixelBuffer);
    bool setupFirstPass(int32_t operation);
    void performFirstRenderingPass(const std::shared_ptr<GpuCommandBuffer>& commandBuffer, int32_t operation);
    std::shared_ptr<GpuTexture> planeTexture(const PixelBufferRef& pixelBuffer, int plane, QString* error);
    void removeTextureWrappers(size_t count);

    mutable std::mutex m_itemLock; // leaf: guards the whole values below
    std::shared_ptr<QLNSessionBase> m_session;
    QUrl m_URL;
    QLNQueuePlayerItemRef m_startTransition;
    QUrl m_staticOverlayLogoURL;
    MediaTime m_naturalPlaybackRate = MediaTime::make(1, 1);
    MediaTime m_desiredFrameDuration = kCMTimeInvalid;
    MediaTime m_lastDequeuedFramePTS = kCMTimeInvalid;
    QSizeF m_videoFrameSize;
    std::shared_ptr<PixelBufferPool> m_ownPool; // without the mixer's pool

    mutable std::recursive_mutex m_textureLock; // guards the current picture and the textures
    SampleBufferRef m_currentSampleBuffer;
    PixelBufferRef m_currentPixelBuffer;

    // Texture road (the player's queue).
    std::shared_ptr<GpuTextureCache> m_textureCache;
    std::shared_ptr<QLNFrameTextureWrapper> m_currentFrameTextureWrapper;
    std::shared_ptr<GpuCVTexture> m_pendingCVTexture; // the cache's wrapper of the plane being made
    std::deque<std::shared_ptr<QLNFrameTextureWrapper>> m_texturePoolFrames;
    std::vector<std::shared_ptr<GpuTexture>> m_reusableTextures;
    std::deque<std::shared_ptr<GpuTexture>> m_textures;
    std::shared_ptr<GpuTexture> m_pixelBufferTexture;
    std::shared_ptr<GpuTexture> m_firstPassTexture;
    std::shared_ptr<GpuTexture> m_topFieldTexture;
    std::shared_ptr<GpuTexture> m_bottomFieldTexture;
    std::vector<std::shared_ptr<GpuTexture>> m_firstPassColorAttachmentTextures;
    std::shared_ptr<GpuRenderPipelineState> m_firstPassPipelineState;
    int32_t m_lastFirstPassFragmentShaderOperation = kFirstPassNone;
    QSizeF m_lastFirstPassPixelBufferTextureSize;

    std::atomic<int64_t> m_type{QLNMediaItemTypeUnknown};
    std::atomic<int64_t> m_fieldOrder{QLNMediaItemFieldDominanceUnknown};
    std::atomic<double> m_readAheadBufferInSeconds{10.0};
    std::atomic<uint32_t> m_decodedPixelFormat{0};
    std::atomic<int32_t> m_resizeMode{QLNResizeModeLetterbox};
    std::atomic<int32_t> m_resizeModeOption{0};
    std::atomic<int32_t> m_acceptableAudioRequests{0};
    std::atomic<int32_t> m_duplicatedFramesCount{0};
    std::atomic<int32_t> m_firstPassColorMultiplier{1};
    std::atomic<bool> m_shouldInvertFieldsOrder{false};
    std::atomic<bool> m_allowDeinterlace{true};
    std::atomic<bool> m_explicitFieldInversion{false};
    std::atomic<bool> m_dequeueOneFrameRequested{false};
    std::atomic<bool> m_ignoreOutputFrameRate{false};
    std::atomic<bool> m_scrubRequested{false};
    std::atomic<bool> m_twoFramesForOne{false};
    std::atomic<bool> m_oneFrameForTwo{false};
    std::atomic<bool> m_shouldSendCloseCaption{false};
    std::atomic<bool> m_shouldAlternateFields{true};
    std::atomic<bool> m_shouldUseTextureTwice{false};
};

using QLNMediaQueuePlayerItemRef = std::shared_ptr<QLNMediaQueuePlayerItem>;
