#pragma once
// The inspector's preview of one media file or one live source: a playback session decodes it,
// a timer on the "com.quillonmedia.videoPreview" queue takes one picture per frame of the item's
// rate into the view's sample-buffer display layer and hands that frame's audio to an audio
// preview; play, pause, stepping and scrubbing go through the player-view operations.
//
// Threads: the operations and the session's reports come on the main thread; the timer ticks run
// on the preview queue. Both take m_lock, which is recursive because a short seek runs ticks
// under it. The view's queued work (its delegate's messages, repaints, the session's reports)
// goes through a main queue that drops what is still queued once the view is gone. A replaced
// session is discarded on a background queue: discarding waits for its reading and decoding.
// Nothing is called on another queue synchronously while m_lock is held. The layer's picture is
// converted to BGRA at the view's size on a render queue of its own; painting only blits the
// latest drawing, so the main thread never scales or converts a picture.
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "media/live/QLNLiveSource.h"
#include "media/sessions/QLNDecompressionSessionDelegate.h"
#include "media/sessions/QLNSessionBase.h"
#include "media/ui/QLNPlayerView.h"
#include "media/ui/QLNPlayerViewDelegate.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/AudioStreamBasicDescription.h"
#include "platform/media/SampleBufferDisplayLayer.h"

class QLNAudioPreview;

inline const QString QLNVideoPreviewQueueLabel = QStringLiteral("com.quillonmedia.videoPreview");

class QLNDecompressionSessionPlayerView : public QWidget,
                                          public QLNPlayerView,
                                          public QLNDecompressionSessionDelegate
{
public:
    explicit QLNDecompressionSessionPlayerView(QWidget* parent = nullptr);
    ~QLNDecompressionSessionPlayerView() override;

    // --- QLNPlayerView ---
    void setPlayerViewDelegate(QLNPlayerViewDelegate* delegate) override;
    void setItemURL(const QUrl& url, double startPosition, std::function<void()> completionHandler) override;
    void setVolume(double volume) override;
    bool isPlayable() const override;
    QUrl itemURL() const override { return URL(); }
    double itemDuration() const override;
    void setItemDuration(double seconds) override;
    MediaTime itemFrameDuration() const override;
    bool itemIsDropFrame() const override;
    void togglePlayPause() override;
    MediaTime currentTime() const override;
    void seekToTime(const MediaTime& time, bool precisely, bool backwards) override;
    void seekToTime(const MediaTime& time, bool precisely) { seekToTime(time, precisely, false); }
    void setRate(float rate) override;
    float rate() const override;
    std::optional<int64_t> firstTCFrameNumber() const override;

    // --- the view's own operations ---
    // Shows the live source registered under name; the handler is called once its session is set up.
    void setLiveSourceName(const QString& name, std::function<void()> completionHandler);
    void play();
    void pause();
    void setIsPlaying(bool playing);
    bool isPlaying() const { return timerActivated(); }
    bool isFinishedPlaying() const;
    void setItemOutPoint(double seconds);
    bool itemIsLive() const;
    bool itemIsStreamClip() const;
    bool itemIsStreamLive() const;
    // Frame duration given to sessions of pictures without a rate of their own (stills, sound,
    // live streams); 1/25 s at first.
    void setOutputFrameDuration(const MediaTime& duration);
    MediaTime outputFrameDuration() const;
    // Pictures a second as a share of the item's own rate (1 at first; 0 or less gives 1); the
    // sound is heard at 1 only, as the preview's audio has no varispeed.
    void setPlaybackRate(double rate);
    double playbackRate() const;
    // Whether the view paints black where it has no picture (the default); a view drawn over a
    // background of its owner's leaves that background showing instead.
    void setDrawsBackground(bool draws);
    bool drawsBackground() const { return m_drawsBackground; }
    // The view's lifecycle event: pauses.
    void viewWillDisappear() { pause(); }

    // --- accessors ---
    QLNPlayerViewDelegate* playerViewDelegate() const;
    bool timerActivated() const;
    bool forceNewSessionCreation() const;
    void setForceNewSessionCreation(bool force);
    uint32_t selectedOutputBufferFormat() const;
    void setSelectedOutputBufferFormat(uint32_t format);
    QUrl URL() const;
    QLNLiveSourceRef liveSource() const;
    std::function<void()> itemInitializedHandler() const;
    void setItemInitializedHandler(std::function<void()> handler);

    std::shared_ptr<QLNSessionBase> session() const;
    const SampleBufferDisplayLayerRef& displayLayer() const { return m_displayLayer; }
    QLNAudioPreview* audioPreview() const { return m_audioPreview.get(); }
    const dispatch::TimerSourcePtr& timer() const { return m_timer; }
    const dispatch::QueuePtr& previewQueue() const { return m_previewQueue; }
    AudioStreamBasicDescription audioStreamBasicDescription() const;
    bool isScrubbing() const;
    int64_t frameCount() const;

    // --- the internal steps (public as the platform's are) ---
    void setSession(std::shared_ptr<QLNSessionBase> session);
    void setSampleBuffer(const SampleBufferRef& sampleBuffer);
    void retrieveNextBuffer();
    void resumeTimer();
    void suspendTimer();
    void setIsScrubbing(bool scrubbing);

    // --- QLNDecompressionSessionDelegate ---
    void decompressionSessionDidInitialize(QLNSessionBase* session) override;
    void decompressionSessionIsReadyForPlayback(QLNSessionBase* session) override;
    void decompressionSessionDidReadAllFrames(QLNSessionBase* session) override;
    void decompressionSessionDidDecompressAllFrames(QLNSessionBase* session) override;
    void decompressionSessionDidBecomeInvalid(QLNSessionBase*) override {}
    bool shouldInverseFieldOrder() override { return false; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class GuardedMainQueue;
    bool isCurrentSession(QLNSessionBase* session) const; // under m_lock
    void postPosition();
    void postStatus(bool paused);
    void requestRepaint();
    // Redraws the layer's picture at the view's size on the render queue; one redraw is queued
    // at most, and it draws the picture newest when it runs.
    void scheduleRender();
    void render();
    // The session's rate as frames per second; 0 without a session or rate.
    double framesPerSecond() const;
    // Sets the timer to one tick per picture at the session's rate times the playback rate.
    void setTimerInterval();
    void scrubEnded();

    mutable std::recursive_mutex m_lock; // the view's lock ("syncObject")
    std::shared_ptr<int> m_alive;        // the guarded main queue's token: gone with the view
    dispatch::QueuePtr m_mainQueue;      // guarded
    QLNLiveSourceRef m_liveSource;
    std::shared_ptr<QLNSessionBase> m_session;
    int64_t m_frameCount = 0;
    dispatch::QueuePtr m_previewQueue;
    dispatch::TimerSourcePtr m_timer;
    double m_startPositionInSeconds = 0.0;
    bool m_isScrubbing = false;
    // A scrub asked of the session whose ready report has not come: the end of reading may end
    // the scrub first, and the report still chases the latest time asked for.
    bool m_scrubAwaitsReady = false;
    bool m_shouldStartWhenReadyForPlayback = false;
    bool m_shouldSkipOneFrame = false;
    std::shared_ptr<PixelBuffer> m_pictureShownWhenReady; // the head shown at ready, for the skip
    std::unique_ptr<QLNAudioPreview> m_audioPreview;
    AudioStreamBasicDescription m_asbd{};
    bool m_scrubbingPrecisely = false;
    double m_scrubbingTime = 1.0;
    bool m_preciseScrubRequested = false;
    double m_requestedScrubTime = -1.0;
    SampleBufferDisplayLayerRef m_displayLayer;
    std::atomic<QLNPlayerViewDelegate*> m_playerViewDelegate{nullptr}; // read by queued reports
    dispatch::QueuePtr m_renderQueue;
    std::atomic<bool> m_renderQueued{false};
    std::mutex m_drawnLock;               // guards the two below
    QSize m_drawSize;                     // the view's size, as the render queue draws at
    std::shared_ptr<PixelBuffer> m_drawn; // the latest drawing of the layer, BGRA
    MediaTime m_outputFrameDuration;
    uint32_t m_selectedOutputBufferFormat = 0;
    bool m_timerActivated = false;
    bool m_forceNewSessionCreation = false;
    bool m_drawsBackground = true;
    double m_playbackRate = 1.0;
    QUrl m_URL;
    std::function<void()> m_itemInitializedHandler;
};
