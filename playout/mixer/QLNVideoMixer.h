#pragma once
// Turns the main queue player's frames into the stream of one video output. The mixer renders up
// to three frames ahead on its own high-priority rendering queue and hands out the oldest when
// the output pulls, each with its audio (the display mode's sample count for that frame), its
// caption and its timecode sample buffer; a pull queues the next render. With nothing to show it
// hands out black, silence, no caption and a frame-0 timecode.
//
// The mixer is also the data source and delegate of its main queue player ("MainQueue"): it asks
// the engine's delegate for item dictionaries, turns away live inputs that cannot play on this
// output, completes the dictionaries with the output's timing and builds the media items, and
// passes the player's reports on in the engine delegate's vocabulary.
//
// Threads: start, stop and the playback commands on the engine's (main) thread; renders on the
// rendering queue; the pull on the output's thread; the data source and reports on the queue
// player's threads. A pull never waits more than two frame durations: a stalled render makes it
// hand out the last frame again with silence. Everything one run needs (player, semaphore, the
// five per-frame queues, audio slots, placeholders) lives in a Run that renders and pulls hold,
// so a render still queued when a bounded stop gives up finishes on its own run's memory.
//
// Lock order: m_runLock, then a run's framesLock; neither is held while calling out.
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "graphics/render/QLNCGCompositionRenderer.h"
#include "graphics/render/QLNCGProjectsPlaybackController.h"
#include "graphics/render/QLNGraphicContext.h"
#include "platform/devices/QLNVideoOutput.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"
#include "platform/media/PixelBufferPool.h"
#include "playout/engine/QLNEngineDelegate.h"
#include "playout/mixer/QLNVideoMixerPreview.h"
#include "playout/queue/QLNQueuePlayer.h"

class QLNVideoMixer;
// What the mixer asks of the engine that owns it.
class QLNVideoMixerDelegate
{
public:
    virtual ~QLNVideoMixerDelegate() = default;
    // The engine audio format: silence, the audio slots and every media item use it.
    virtual AudioStreamBasicDescription engineASBD() const = 0;
    // Engine status (already converted) and the three items' dictionaries (empty for none).
    virtual void itemsOrStatusChanged(int32_t status, const QVariantMap& fadeOutItem,
                                      const QVariantMap& currentItem, const QVariantMap& fadeInItem) = 0;
    // False while nothing reads those dictionaries: the render, which reports the changes, then
    // copies none.
    virtual bool wantsItemDictionaries() const { return true; }
    // Optional: answered only when answersVideoMixerStatusDidChange().
    virtual bool answersVideoMixerStatusDidChange() const { return false; }
    virtual void videoMixerStatusDidChange(QLNVideoMixer*, uint64_t) {}
};

class QLNVideoMixer : public QLNQueuePlayerDataSource, public QLNQueuePlayerDelegate
{
public:
    using LogHandler = std::function<void(const QString& text, qint64 level, bool show)>;
    // Makes the media item for a completed item dictionary (the mixer then configures it); none
    // when the dictionary cannot be played.
    using ItemFactory = std::function<QLNMediaQueuePlayerItemRef(const QVariantMap& dictionary)>;

    static constexpr uint32_t kBufferFormatNotSpecified = 0x5231324D; // 'R12M'
    static constexpr int kFramesAhead = 3;
    // Audio slots: the frame handed out, the three rendered or queued after it, and the ten
    // further renders the next ten pulls queue, none of which may land in its slot.
    static constexpr int kAudioSlots = 14;
    static constexpr int kAudioSlotFrames = 2002;
    // A live-item search gives up after this many skips in one request.
    static constexpr int kMaximumLiveItemSkips = 100;
    static constexpr double kLateFrameWarningSeconds = 0.01;

    QLNVideoMixer();
    ~QLNVideoMixer() override;
    QLNVideoMixer(const QLNVideoMixer&) = delete;
    QLNVideoMixer& operator=(const QLNVideoMixer&) = delete;

    void setLogHandler(LogHandler handler) { m_log = std::move(handler); }
    // The mixer starts with defaultItemFactory(): the media item of the queue.
    void setItemFactory(ItemFactory factory);
    static ItemFactory defaultItemFactory();

    // --- owners (set by the engine before the start) ---
    QLNVideoMixerDelegate* delegate() const { return m_delegate.load(std::memory_order_acquire); }
    void setDelegate(QLNVideoMixerDelegate* d) { m_delegate.store(d, std::memory_order_release); }
    QLNEngineDelegate* mainQueueDelegate() const
    {
        return m_mainQueueDelegate.load(std::memory_order_acquire);
    }
    void setMainQueueDelegate(QLNEngineDelegate* d)
    {
        m_mainQueueDelegate.store(d, std::memory_order_release);
    }
    QLNVideoOutputRef selectedOutput() const;
    // Applies the output's selected display mode; a keying output makes the canvas transparent.
    void setSelectedOutput(const QLNVideoOutputRef& output);
    std::shared_ptr<QLNCGProjectsPlaybackController> projectPlaybackController() const;
    void setProjectPlaybackController(std::shared_ptr<QLNCGProjectsPlaybackController> controller);
    QLNCGCompositionRendererRef compositionRenderer() const;
    void setCompositionRenderer(QLNCGCompositionRendererRef renderer);
    bool shouldStopCompositionRendererWhenStoppingMixer() const { return m_stopRendererWithMixer.load(); }
    void setShouldStopCompositionRendererWhenStoppingMixer(bool s) { m_stopRendererWithMixer.store(s); }
    bool metalAPIEnabled() const { return m_metalAPIEnabled.load(); }
    void setMetalAPIEnabled(bool enabled) { m_metalAPIEnabled.store(enabled); }
    bool debugOutputKeyOnly() const { return m_debugOutputKeyOnly.load(); }
    void setDebugOutputKeyOnly(bool d) { m_debugOutputKeyOnly.store(d); }
    void setShouldHoldBlackFrameInsteadOfLastFrame(bool hold);
    // Not owned. Once setPreview returns, no hand-over to the previous preview runs, so its owner
    // may let it go.
    void setPreview(QLNVideoMixerPreview* preview);
    void setScreenShotURL(const QUrl& url);

    // --- state ---
    QLNQueuePlayerRef mainQueuePlayer() const;
    QLNGraphicContext& graphicContext() { return m_graphicContext; }
    QLNDisplayModeRef displayMode() const;
    // The mode's raster width, or the anamorphic width of a 16:9 standard-definition output.
    int displayWidth() const;
    void setDisplayMode(const QLNDisplayModeRef& mode);
    uint32_t bufferFormat() const { return m_bufferFormat.load(); }
    int textureWidth() const { return m_textureWidth.load(); }
    int textureHeight() const { return m_textureHeight.load(); }
    bool isRunning() const { return m_isRunning.load(std::memory_order_acquire); }
    bool interlaced() const;
    int colorAttachmentCount() const;
    std::shared_ptr<PixelBufferPool> pixelBufferPool() const;

    // --- start and stop (the playback manager's side) ---
    std::optional<Error> startMixer();
    std::optional<Error> stopMixer();
    bool startPlayback();
    void pausePlayback();
    void resumePlayback();
    void pauseResume();
    bool stopPlayback();
    void stepForward();

    // --- the pull, on the output's thread ---
    // The oldest rendered frame. *audioSamples stays valid for at least the next ten pulls; the
    // count of sample frames it holds goes to *outNumberOfSamples. While idle: nothing at all.
    void copyNextPixelBuffer(PixelBufferRef* pixelBuffer, const void** audioSamples, uint64_t numberOfSamples,
                             SampleBufferRef* closedCaptionBuffer, SampleBufferRef* timecodeSampleBuffer,
                             bool preroll, uint64_t outputPTS, uint32_t* outNumberOfSamples = nullptr);
    void renderNextFrame();

    // --- counters ---
    double diskPerformanceRatio() const;
    double decompressionPerformanceRatio() const;
    double transferPerformanceRatio() const;
    // Mean render time over one frame duration since the last reading; 0 without renders.
    double renderingPerformanceRatio();
    // Pulls that found no frame within two frame durations and repeated the last one.
    uint64_t repeatedFrameCount() const { return m_repeatedFrames.load(std::memory_order_relaxed); }

    // --- QLNQueuePlayerDataSource ---
    QLNMediaQueuePlayerItemRef nextItemForQueuePlayer(QLNQueuePlayer* player,
                                                      const std::optional<QVariantMap>& afterItem,
                                                      bool becauseOfError,
                                                      QVariantMap* playbackControllerInfo) override;

    // --- QLNQueuePlayerDelegate ---
    void itemsOrStatusChangedForQueuePlayer(QLNQueuePlayer* player, uint64_t currentStatus,
                                            const QLNQueuePlayerItemRef& fadeOutItem,
                                            const QLNQueuePlayerItemRef& currentItem,
                                            const QLNQueuePlayerItemRef& fadeInItem) override;
    void queuePlayerDidInitializeValidItem(QLNQueuePlayer* player,
                                           const QLNQueuePlayerItemRef& item) override;
    void queuePlayerEncounterInvalidItem(QLNQueuePlayer* player, const QLNQueuePlayerItemRef& item) override;
    void queuePlayerDidStartItem(QLNQueuePlayer* player, const QLNQueuePlayerItemRef& item) override;
    void queuePlayerDidStopItem(QLNQueuePlayer* player, const QLNQueuePlayerItemRef& item) override;
    void queuePlayerStatusDidChange(QLNQueuePlayer* player, uint64_t status) override;
    void queuePlayerLockedClipsChanged(QLNQueuePlayer* player, const QVariantList& clips) override;
    void queuePlayerDidBecomeReadyForPlaybackForItem(QLNQueuePlayer*, const QLNQueuePlayerItemRef&) override
    {
    }
    void queuePlayerFadeOutItemDidChange(QLNQueuePlayer* player, const QLNQueuePlayerItemRef& item) override;
    void queuePlayerFadeInItemDidChange(QLNQueuePlayer* player, const QLNQueuePlayerItemRef& item) override;
    void queuePlayerDidUpdateLogoURL(QLNQueuePlayer* player, const QUrl& url) override;

    void updateAudioRoutingForItem(const QLNQueuePlayerItemRef& item);

    // --- class side ---
    static bool isBufferFormatAccepted(uint32_t format);
    static QString descriptionForBufferFormat(uint32_t format);
    // Queue-player status to engine status: 0 → 1, 2 to 5 unchanged, anything else 8.
    static int32_t engineStatusFromQLNPlaybackStatus(uint64_t status);
    // None when either is empty; else logs the description (level 0, shown) and answers an error
    // of that domain, code 0, the description under "Description".
    static std::optional<Error> errorFromClass(const QString& className, const QString& description);
    // The colour primaries, transfer function and Y'CbCr matrix of the pictures of an output in
    // this mode: BT.709 from 720p up; standard definition BT.601 with SMPTE-C primaries (486
    // lines) or EBU 3213 primaries (576 lines), the BT.709 transfer function. The GPU conversion
    // picks its matrix by picture size the same way, so the tags say what the pixels are.
    static QVariantMap colorSpaceAttachmentsForDisplayMode(const QLNDisplayModeRef& mode);
    static QString renderingQueueLabel()
    {
        return QStringLiteral("com.quillonmedia.videoMixer.renderingQueue");
    }

private:
    struct Run;
    struct GpuResources;
    struct RenderedFrame {
        PixelBufferRef pixelBuffer;
        const uint8_t* audio = nullptr;
        uint32_t sampleCount = 0;
        SampleBufferRef closedCaption; // the run's empty caption placeholder when none
        SampleBufferRef timecode;      // the run's empty timecode buffer when none
    };

    void log(const QString& text, qint64 level, bool show) const;
    std::shared_ptr<Run> currentRun() const;
    void scheduleRender(const std::shared_ptr<Run>& run);
    void renderFrame(Run& run);
    // The GPU path: the composition renderer draws each frame (or both fields) into textures,
    // which one pass converts to the output format in a pool buffer. False when the resources
    // cannot be made (logged); the run then renders on the direct path.
    bool createMetalResources(Run& run);
    void renderFrameWithGpu(Run& run);
    // Appends the frame with its placeholders, signals the puller and counts the render.
    void finishRender(Run& run, RenderedFrame&& frame, std::chrono::steady_clock::time_point start);
    void gatherAudio(Run& run, uint32_t sampleCount, RenderedFrame* frame);
    // The run's mode's colour attachments, propagated to what is made from the picture.
    static void appendColorSpaceAttachmentsToPixelBuffer(const Run& run, PixelBuffer& pixelBuffer);
    bool setupPixelBufferPoolAndBuffers(Run& run);
    void setupSilenceBuffers(Run& run);
    bool isMainPlayer(const QLNQueuePlayer* player) const;
    // The reason a live item cannot play here, or empty when it can.
    QString liveItemRefusal(const QVariantMap& dictionary) const;
    QLNMediaQueuePlayerItemRef buildItem(const QVariantMap& dictionary);
    // The call goes to the main queue in place (not in a std::function, whose captures of an
    // item would allocate on the render thread at every item change). The delegate is read when
    // the block runs: one taken away (the engine stopped) or a mixer gone by then gets nothing.
    template <typename F> void onMain(F&& call)
    {
        if (dispatch::isMainThread()) {
            if (QLNEngineDelegate* d = mainQueueDelegate())
                call(d);
            return;
        }
        dispatch::main()->async(
            [this, alive = std::weak_ptr<int>(m_alive), call = std::forward<F>(call)]() mutable {
                if (!alive.lock())
                    return;
                if (QLNEngineDelegate* d = mainQueueDelegate())
                    call(d);
            });
    }

    LogHandler m_log;
    std::atomic<QLNVideoMixerDelegate*> m_delegate{nullptr};
    std::atomic<QLNEngineDelegate*> m_mainQueueDelegate{nullptr};

    mutable std::mutex m_valuesLock; // guards output, mode, factory, controller, renderer, URL
    QLNVideoOutputRef m_selectedOutput;
    QLNDisplayModeRef m_displayMode;
    int m_displayWidth = 0;
    ItemFactory m_itemFactory;
    std::shared_ptr<QLNCGProjectsPlaybackController> m_projectPlaybackController;
    QLNCGCompositionRendererRef m_compositionRenderer;
    QUrl m_screenShotURL;
    std::atomic<bool> m_screenShotPending{false}; // m_screenShotURL is set; written under m_valuesLock

    mutable std::mutex m_runLock; // guards m_run and m_mainQueuePlayer
    std::shared_ptr<Run> m_run;
    QLNQueuePlayerRef m_mainQueuePlayer;

    QLNGraphicContext m_graphicContext;
    std::atomic<uint32_t> m_bufferFormat{kBufferFormatNotSpecified};
    std::atomic<int> m_textureWidth{0};
    std::atomic<int> m_textureHeight{0};
    std::atomic<bool> m_isRunning{false};
    std::atomic<bool> m_metalAPIEnabled{false};
    std::mutex m_previewLock; // held while a texture is handed over
    QLNVideoMixerPreview* m_preview = nullptr;
    std::atomic<bool> m_holdBlack{false};
    std::atomic<bool> m_stopRendererWithMixer{true};
    std::atomic<bool> m_debugOutputKeyOnly{false};
    std::atomic<uint64_t> m_repeatedFrames{0};

    std::mutex m_performanceSync; // the two rendering counters
    int32_t m_renderingPerformanceCpt = 0;
    double m_renderingPerformanceElapsedTime = 0;

    // Blocks queued on the main queue that outlive the mixer do nothing.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);

    // Last: destroyed first, so its queued renders run while the rest of the mixer still exists.
    dispatch::QueuePtr m_renderingQueue;
};
