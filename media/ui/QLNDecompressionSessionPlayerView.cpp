/*
 * Shows the pictures of a playback session in a widget and plays their sound. A session made from
 * a URL or a live source reports on the guarded main queue: once initialised it is configured and
 * buffers, once ready its first picture goes up and a wish to play starts the timer. Each tick on
 * the preview queue pulls a picture with its audio and hands the picture to the display layer; the
 * render queue draws the layer, and the main thread paints the result. m_lock guards the session
 * and playback state and is taken again by nested calls, so it must stay recursive. m_drawnLock
 * covers just the finished drawing and its size, so painting does not wait for a tick.
 */
#include "media/ui/QLNDecompressionSessionPlayerView.h"

#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <cmath>

#include "core/log/QLNLogController.h"
#include "core/timecode/QLNTimeCodeUtility.h"
#include "media/live/QLNLiveSourceController.h"
#include "media/sessions/QLNDecompressionSession.h"
#include "media/sessions/QLNLiveInputSession.h"
#include "platform/devices/QLNTimeValue.h"
#include "playout/audio/QLNAudioPreview.h"
#include "playout/queue/QLNMediaQueuePlayerItem.h"

namespace
{
// Seeks closer than this to where the view is are not worth a scrub.
constexpr double kSeekTolerance = 0.01;

} // namespace

// The main queue for the view's own work: a block still queued when the view goes is dropped
// (the view is destroyed on the main thread, so the check cannot race with it).
class QLNDecompressionSessionPlayerView::GuardedMainQueue : public dispatch::Queue
{
public:
    // Holds the token weakly: the queue can tell that the view has gone, but does not keep it
    // alive.
    explicit GuardedMainQueue(std::weak_ptr<int> alive) : m_alive(std::move(alive)), m_main(dispatch::main())
    {
    }
    QString label() const override { return m_main->label(); }
    void async(dispatch::Task block) override
    {
        // The token is tested when the block runs, not when it is posted, so blocks queued before
        // the view went are dropped as well.
        m_main->async([alive = m_alive, block = std::make_shared<dispatch::Task>(std::move(block))] {
            if (alive.lock())
                (*block)();
        });
    }
    void sync(const dispatch::Block& block) override
    {
        // Capturing by reference works because sync returns after the block. When the view has
        // gone the block is skipped without notice, and whatever it should have filled in stays as
        // it was.
        m_main->sync([&] {
            if (m_alive.lock())
                block();
        });
    }
    void after(dispatch::Duration delay, dispatch::Task block) override
    {
        m_main->after(delay, [alive = m_alive, block = std::move(block)]() mutable {
            if (alive.lock())
                block();
        });
    }
    bool isCurrent() const override { return m_main->isCurrent(); }
    size_t pendingCount() const override { return m_main->pendingCount(); }

private:
    std::weak_ptr<int> m_alive;
    dispatch::QueuePtr m_main;
};

QLNDecompressionSessionPlayerView::QLNDecompressionSessionPlayerView(QWidget* parent)
    : QWidget(parent), m_alive(std::make_shared<int>(0)), m_audioPreview(std::make_unique<QLNAudioPreview>()),
      m_outputFrameDuration(MediaTime::make(1000, 25000))
{
    // Needs m_alive, which the initialiser list has set by now. Sessions get this queue for their
    // reports, so a late report cannot reach a view that has gone.
    m_mainQueue = std::make_shared<GuardedMainQueue>(m_alive);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_displayLayer = SampleBufferDisplayLayer::create();
    m_displayLayer->setBackgroundColor(SampleBufferDisplayLayer::kBlackBackground);
    m_displayLayer->setAnchorPoint(QPointF(0, 0));
    m_displayLayer->setFrame(QRectF(QPointF(0, 0), QSizeF(size())));
    m_displayLayer->setAutoresizingMask(63);
    QLNMediaQueuePlayerItem::setAVSampleBufferDisplayLayer(m_displayLayer);

    // Drawing has a queue of its own, so a slow drawing does not hold up the ticks on the preview
    // queue.
    m_renderQueue = dispatch::createSerial(QLNVideoPreviewQueueLabel + QStringLiteral(".render"));
    m_previewQueue = dispatch::createSerial(QLNVideoPreviewQueueLabel);
    m_timer = dispatch::TimerSource::create(m_previewQueue);
    // The handler holds a bare pointer to the view. The cancel and the drain in the destructor are
    // what keep it from running too late.
    if (m_timer)
        m_timer->setEventHandler([this] { retrieveNextBuffer(); });
}

QLNDecompressionSessionPlayerView::~QLNDecompressionSessionPlayerView()
{
    // Cancelling is safe while suspended; the drain waits out a tick already running, which
    // takes m_lock and posts to the main queue only asynchronously.
    if (m_timer)
        m_timer->cancel();
    // Has to come before m_lock is taken: a tick waiting for the lock would otherwise never
    // finish, and neither would the drain.
    m_previewQueue->sync([] {});
    {
        std::lock_guard lk(m_lock);
        m_playerViewDelegate = nullptr;
        // Still uses the timer, the layer and the audio preview, so those are released further
        // down. It also queues one more drawing, which is why the render queue is drained after
        // it.
        setSession(nullptr);
        m_liveSource.reset();
        m_itemInitializedHandler = nullptr;
    }
    m_renderQueue->sync([] {}); // a drawing under way reads the layer
    // From here on, blocks on the main queue that carry this view's pointer are dropped, including
    // those posted by the last drawing.
    m_alive.reset();
    m_timer.reset();
    m_audioPreview.reset();
}

// --- session ---

bool QLNDecompressionSessionPlayerView::isCurrentSession(QLNSessionBase* session) const
{
    // Compares addresses and never follows the reported pointer, so a report from a replaced
    // session is harmless to test. Null is never the current session. Call with m_lock held.
    return session && m_session.get() == session;
}

void QLNDecompressionSessionPlayerView::setSession(std::shared_ptr<QLNSessionBase> session)
{
    std::lock_guard lk(m_lock);
    // Stops the ticks before the session is exchanged, and tells the delegate about the pause if
    // the timer was running.
    suspendTimer();
    m_displayLayer->flushAndRemoveImage();
    scheduleRender();
    if (std::shared_ptr<QLNSessionBase> old = std::move(m_session)) {
        // Its reports still queued are ignored: it is no longer the view's session. Discarding
        // waits on its queues (up to the decoder's time-out), so it happens off this thread.
        old->setDelegate(nullptr);
        // The block takes over the view's reference, so the old session stays alive at least until
        // discard() has returned.
        dispatch::global(dispatch::Priority::Background)->async([old = std::move(old)] { old->discard(); });
    }
    m_session.reset();
    m_audioPreview->destroyAudioPreviewQueue();
    // All that belonged to the previous session goes back to its starting value. Callers that want
    // a start position or a wish to play for the new session must set them after this call.
    m_shouldStartWhenReadyForPlayback = false;
    m_shouldSkipOneFrame = false;
    m_pictureShownWhenReady.reset();
    m_isScrubbing = false;
    m_scrubAwaitsReady = false;
    m_scrubbingPrecisely = false;
    m_preciseScrubRequested = false;
    // A negative time means that no scrub has been asked for; the ready report tests for it.
    m_requestedScrubTime = -1.0;
    m_startPositionInSeconds = 0.0;
    m_frameCount = 0;
    m_asbd = AudioStreamBasicDescription{};
    m_session = std::move(session);
    if (m_session) {
        // One second is the shortest read-ahead a session accepts; smaller values are raised to
        // it.
        m_session->setReadAheadBufferInSeconds(1.0);
        m_session->setDisplayName(
            QStringLiteral("Clip Inspector Preview - %1").arg(m_session->shortDescription()));
    }
}

std::shared_ptr<QLNSessionBase> QLNDecompressionSessionPlayerView::session() const
{
    std::lock_guard lk(m_lock);
    return m_session;
}

void QLNDecompressionSessionPlayerView::setItemURL(const QUrl& url, double startPosition,
                                                   std::function<void()> completionHandler)
{
    std::unique_lock lk(m_lock);
    if (!m_forceNewSessionCreation && url == m_URL) {
        // The item is already loaded: the session and its position stay, and startPosition is not
        // used. The lock is released first so that the handler does not run while this call holds
        // it.
        lk.unlock();
        if (completionHandler)
            completionHandler();
        return;
    }
    pause();
    // Kept until the session reports that it is initialised. It is stored after the early return
    // above, so asking for the same URL leaves the stored handler alone.
    m_itemInitializedHandler = std::move(completionHandler);
    if (url.isEmpty()) {
        setSession(nullptr);
    } else {
        const QString name = QFileInfo(url.isLocalFile() ? url.toLocalFile() : url.path()).completeBaseName();
        std::shared_ptr<QLNDecompressionSession> s = QLNDecompressionSession::createWithMediaURL(
            url, QStringLiteral("Inspector - Clip '%1'").arg(name), this, m_mainQueue);
        if (s) {
            s->setShouldProduceGlobalIOSurface(false);
            s->setInspectorOutput(true);
        }
        setSession(s);
    }
    // After setSession, which resets it for the session before.
    m_startPositionInSeconds = startPosition;
    m_URL = url;
    // The ready report treats a view with a live source differently, so a source from before must
    // not linger beside a URL.
    m_liveSource.reset();
}

void QLNDecompressionSessionPlayerView::setLiveSourceName(const QString& name,
                                                          std::function<void()> completionHandler)
{
    std::lock_guard lk(m_lock);
    QLNLiveSourceRef source = QLNLiveSourceController::sharedLiveSourceController().sourceWithName(name);
    if (!m_forceNewSessionCreation && source == m_liveSource)
        return;
    // Read before pause(), which clears both flags. Only a forced re-creation carries playing over
    // to the new session.
    const bool startWhenReady =
        m_forceNewSessionCreation && (m_timerActivated || m_shouldStartWhenReadyForPlayback);
    pause();
    m_itemInitializedHandler = std::move(completionHandler);
    std::shared_ptr<QLNLiveInputSession> s;
    if (source) {
        s = QLNLiveInputSession::create(source, this, m_mainQueue);
        if (s) {
            s->setShouldProduceGlobalIOSurface(false);
            const QLNDisplayModeRef mode = source->inputDisplayMode();
            // A source without a known input mode gets a zero duration.
            s->setOutputFrameDuration(mode ? mode->frameDurationAsCMTime() : kCMTimeZero);
        }
    }
    setSession(s);
    // Comes after setSession, which clears the wish to play.
    m_shouldStartWhenReadyForPlayback = startWhenReady;
    // With the URL emptied, going back to the earlier file later is not mistaken for asking for
    // the item already loaded.
    m_URL = QUrl();
    m_liveSource = source;
}

// --- the session's reports (main thread) ---

void QLNDecompressionSessionPlayerView::decompressionSessionDidInitialize(QLNSessionBase* reported)
{
    std::function<void()> handler;
    {
        std::lock_guard lk(m_lock);
        // A report queued by a session that has since been replaced must not configure the present
        // one.
        if (!isCurrentSession(reported))
            return;
        QLNSessionBase* s = m_session.get();
        m_frameCount = 0;
        // An invalid session is neither configured nor started, but the handler below still runs,
        // so the caller learns that opening has ended either way.
        if (s->isValid()) {
            const double fps = framesPerSecond();
            setTimerInterval();
            const uint64_t type = s->asset() ? s->asset()->assetType() : QLNAssetTypeUnknown;
            // A sound file brings no picture size, so its empty picture is given one.
            if (type == QLNAssetTypeSound)
                s->setDecompressSize(QSizeF(640, 480));
            // Zero means that no format was chosen, and the session keeps its own.
            if (m_selectedOutputBufferFormat != 0)
                s->setBufferFormat(m_selectedOutputBufferFormat);
            // Stills, sounds and live streams take the view's output frame duration, 1000/25000
            // unless it was set; other kinds are left as they are.
            if (type == QLNAssetTypeImage || type == QLNAssetTypeSound || type == QLNAssetTypeLiveStream)
                s->setOutputFrameDuration(m_outputFrameDuration);
            const int64_t channels = s->numberOfAudioChannels();
            if (channels > 0 && fps > 0) {
                m_asbd = AudioStreamBasicDescription::linearPCM(48000, uint32_t(channels), 16);
                s->setOutputAudioStreamBasicDescription(m_asbd);
                // Rounded up so that one buffer holds a whole frame's audio: 1920 samples at 25
                // fps, and 1602 at 30000/1001, where a frame lasts 1601.6.
                m_audioPreview->setPreferedAudioSamplesPerAudioBuffer(int32_t(std::ceil(48000.0 / fps)));
                m_audioPreview->configureAudioPreviewWithAudioStreamBasicDescription(&m_asbd);
            }
            if (m_startPositionInSeconds > 0)
                s->setStartPositionInSeconds(m_startPositionInSeconds);
            // Buffering starts last, when format, size, audio layout and start position are all in
            // place.
            s->setAllowedBufferPercentage(1.0);
            s->startBuffering();
        }
        // Copied under the lock and called after its release, so the handler may use the view
        // freely or even replace its session.
        handler = m_itemInitializedHandler;
    }
    if (handler)
        handler();
}

void QLNDecompressionSessionPlayerView::decompressionSessionIsReadyForPlayback(QLNSessionBase* reported)
{
    std::lock_guard lk(m_lock);
    if (!isCurrentSession(reported))
        return;
    // A live source shows its first picture with the first tick and has no scrub to finish.
    if (!m_liveSource) {
        if (SampleBufferRef head = m_session->videoBufferCopyHead()) {
            setSampleBuffer(head);
            // The head was only looked at, so the first tick will deliver the same picture again.
            // The flag and the remembered image buffer let that tick recognise it.
            m_shouldSkipOneFrame = true;
            m_pictureShownWhenReady = head->imageBuffer();
        }
        // Two flags, because the reports of reading or decoding to the end clear m_isScrubbing and
        // can arrive before this one. m_scrubAwaitsReady still tells that a scrub is to be
        // completed.
        if (m_isScrubbing || m_scrubAwaitsReady) {
            m_scrubAwaitsReady = false;
            m_session->setAllowedBufferPercentage(1.0);
            setIsScrubbing(false);
            postPosition();
            const double requested = m_requestedScrubTime;
            // Either way: a scrub ends on the latest time asked for, behind or ahead.
            if (requested >= 0 && std::fabs(requested - m_scrubbingTime) > kSeekTolerance) {
                // Requests made during a scrub only move m_requestedScrubTime. If the scrub went
                // to 2.0 s and 5.0 s was asked for meanwhile, another scrub starts here; a request
                // for 2.005 s lies within the tolerance and counts as reached.
                seekToTime(MediaTime::makeWithSeconds(requested, 600000), m_preciseScrubRequested,
                           requested < m_scrubbingTime);
            } else if (m_scrubbingPrecisely || !m_preciseScrubRequested) {
                scrubEnded();
            } else {
                seekToTime(MediaTime::makeWithSeconds(requested, 600000), true, requested < m_scrubbingTime);
            }
        }
    }
    // When the lines above have started another scrub, m_isScrubbing is set again and playing
    // waits for the ready report of that one.
    if (!m_isScrubbing && m_shouldStartWhenReadyForPlayback)
        play();
}

void QLNDecompressionSessionPlayerView::scrubEnded()
{
    // Both times go back to -1, so that the next ready report does not chase an old request.
    m_scrubbingTime = -1.0;
    m_requestedScrubTime = -1.0;
    m_scrubbingPrecisely = false;
    m_preciseScrubRequested = false;
    if (m_session)
        m_session->setAllowedBufferPercentage(1.0);
}

void QLNDecompressionSessionPlayerView::decompressionSessionDidReadAllFrames(QLNSessionBase* reported)
{
    // Near the end of an item everything can be read before the scrub is ready. m_scrubAwaitsReady
    // is left alone here, so the ready report still completes the scrub.
    std::lock_guard lk(m_lock);
    if (isCurrentSession(reported))
        setIsScrubbing(false);
}

void QLNDecompressionSessionPlayerView::decompressionSessionDidDecompressAllFrames(QLNSessionBase* reported)
{
    std::lock_guard lk(m_lock);
    if (isCurrentSession(reported))
        setIsScrubbing(false);
}

// --- frames ---

void QLNDecompressionSessionPlayerView::retrieveNextBuffer()
{
    // Runs on the preview queue for a tick and on the caller's thread when a seek steps forward;
    // the lock keeps the two apart for the whole step.
    std::lock_guard lk(m_lock);
    if (!m_session)
        return;
    SampleBufferRef picture = m_session->nextVideoSampleBuffer();
    if (!picture) {
        // No picture means either the end, which stops the timer, or a session that has not caught
        // up, in which case the next tick tries again. Neither takes audio, so sound does not run
        // ahead of the picture.
        if (m_session->isFinishedPlaying()) {
            suspendTimer();
            m_frameCount = 0;
            m_audioPreview->stop();
        }
        return;
    }
    // The frame's audio is taken whether or not there is a device to play it, so the session's
    // audio keeps flowing; the pointer lives until the session's next call and the preview copies.
    if (m_asbd.mChannelsPerFrame > 0) {
        const MediaTime rate = m_session->frameRateAsCMTime();
        // The frame duration is the rate turned upside down: 30000/1001 becomes 1001/30000.
        const MediaTime frameDuration = MediaTime::make(rate.timescale, int32_t(rate.value));
        // The count can differ from frame to frame: at 30000/1001 a frame lasts 1601.6 samples,
        // and only five frames make a whole number, 8008. That is why the frame's number goes into
        // the calculation.
        const uint64_t count =
            QLNTimeCodeUtility::audioSamplesPerFrameForFrameDuration(frameDuration, uint64_t(m_frameCount));
        ++m_frameCount;
        if (count > 0) {
            const uint8_t* audio = m_session->nextAudioSamples(uint32_t(count));
            // Sound is heard only while the timer runs at normal speed. Frames stepped through by
            // a seek stay silent, as the seek has paused the timer first.
            if (audio && m_timerActivated && m_playbackRate == 1.0 && m_audioPreview->isConfigured())
                m_audioPreview->addPointer(audio, size_t(count) * m_asbd.mBytesPerPacket);
        }
    }
    // The first picture went up when the session became ready: it is not queued a second time.
    if (m_shouldSkipOneFrame) {
        // Cleared whether or not the picture matches: the check is for the first picture after the
        // ready report alone.
        m_shouldSkipOneFrame = false;
        // Comparing the image buffer, and not just trusting the flag, lets a different first
        // picture through to the display. The audio of this frame has been taken by now, so sound
        // starts with the right samples.
        if (picture->imageBuffer() && picture->imageBuffer() == m_pictureShownWhenReady) {
            m_pictureShownWhenReady.reset();
            postPosition();
            return;
        }
    }
    m_pictureShownWhenReady.reset();
    setSampleBuffer(picture);
}

void QLNDecompressionSessionPlayerView::setSampleBuffer(const SampleBufferRef& sampleBuffer)
{
    if (!sampleBuffer)
        return;
    // The timer decides when a picture is due, so the layer must show it at once and not wait for
    // its time stamp.
    sampleBuffer->setSampleAttachment(0, kCMSampleAttachmentKey_DisplayImmediately, true);
    m_displayLayer->enqueueSampleBuffer(sampleBuffer);
    scheduleRender();
    postPosition();
}

// --- timer ---

void QLNDecompressionSessionPlayerView::resumeTimer()
{
    std::lock_guard lk(m_lock);
    // The flag keeps resume and suspend strictly in turn. Dispatch timers count their suspensions,
    // so an unpaired call would leave the timer stuck or fail.
    if (m_timerActivated || !m_timer)
        return;
    m_timer->resume();
    m_audioPreview->start();
    m_timerActivated = true;
    postStatus(false);
}

void QLNDecompressionSessionPlayerView::suspendTimer()
{
    std::lock_guard lk(m_lock);
    // Returning here also means that the delegate hears of a pause only when something was in fact
    // running.
    if (!m_timerActivated)
        return;
    m_timer->suspend();
    m_audioPreview->pause();
    m_timerActivated = false;
    postStatus(true);
}

void QLNDecompressionSessionPlayerView::play()
{
    std::lock_guard lk(m_lock);
    // During a scrub just the wish is recorded; the ready report that ends the scrub starts the
    // timer.
    if (!m_isScrubbing)
        resumeTimer();
    m_shouldStartWhenReadyForPlayback = true;
}

void QLNDecompressionSessionPlayerView::pause()
{
    std::lock_guard lk(m_lock);
    suspendTimer();
    m_shouldStartWhenReadyForPlayback = false;
}

void QLNDecompressionSessionPlayerView::setIsPlaying(bool playing)
{
    // Moves the timer alone. Unlike play() and pause() it leaves the wish to play unchanged.
    if (playing)
        resumeTimer();
    else
        suspendTimer();
}

void QLNDecompressionSessionPlayerView::togglePlayPause()
{
    std::lock_guard lk(m_lock);
    if (m_timerActivated) {
        pause();
        return;
    }
    // At the end, playing starts over from zero. The seek marks the view as scrubbing, so play()
    // then only records the wish, and the timer starts when the session is ready at the beginning.
    if (m_session && m_session->isFinishedPlaying())
        seekToTime(MediaTime::make(0, 1), true, true);
    play();
}

void QLNDecompressionSessionPlayerView::setRate(float rate)
{
    // Only the sign counts: 0.5 and 2.0 both play at the speed set with setPlaybackRate, and
    // rate() answers 1 or 0.
    if (rate > 0)
        play();
    else
        pause();
}

float QLNDecompressionSessionPlayerView::rate() const
{
    return timerActivated() ? 1.0f : 0.0f;
}

void QLNDecompressionSessionPlayerView::setTimerInterval()
{
    const double fps = framesPerSecond();
    if (fps <= 0 || !m_timer)
        return;
    // At 25 fps this gives 40 ms with a leeway of 4 ms; at a playback rate of 2 it gives 20 ms and
    // 2 ms. Call with m_lock held.
    const auto interval = std::chrono::nanoseconds(int64_t(std::llround(1e9 / (fps * m_playbackRate))));
    m_timer->setTimer(std::chrono::nanoseconds(0), interval, interval / 10);
}

void QLNDecompressionSessionPlayerView::setPlaybackRate(double rate)
{
    std::lock_guard lk(m_lock);
    // Zero, negative values and NaN all fail the comparison and mean normal speed, so the interval
    // is never divided by zero.
    const double wanted = rate > 0 ? rate : 1.0;
    if (wanted == m_playbackRate)
        return;
    m_playbackRate = wanted;
    // Without a valid session the rate is merely stored; the initialised report sets the interval
    // from it.
    if (m_session && m_session->isValid())
        setTimerInterval();
}

double QLNDecompressionSessionPlayerView::playbackRate() const
{
    std::lock_guard lk(m_lock);
    return m_playbackRate;
}

void QLNDecompressionSessionPlayerView::setIsScrubbing(bool scrubbing)
{
    std::lock_guard lk(m_lock);
    m_isScrubbing = scrubbing;
}

bool QLNDecompressionSessionPlayerView::isScrubbing() const
{
    std::lock_guard lk(m_lock);
    return m_isScrubbing;
}

// --- seeking ---

void QLNDecompressionSessionPlayerView::seekToTime(const MediaTime& time, bool precisely, bool backwards)
{
    const double target = time.seconds();
    std::lock_guard lk(m_lock);
    if (!m_session)
        return;
    // A live input moves its position directly and sends no ready report to wait for, so none of
    // the scrub flags are set.
    if (dynamic_cast<QLNLiveInputSession*>(m_session.get())) {
        m_session->scrubToTime(target, !precisely, m_scrubbingPrecisely, backwards);
        postPosition();
        return;
    }
    // Before the session is initialised there is nothing to seek in, and the request is dropped.
    if (m_session->status() <= QLNSessionBase::kStatusInitialized)
        return;
    // Stored ahead of every early return for a running scrub, because this is the value the ready
    // report compares with.
    m_requestedScrubTime = target;
    // pause() would clear the wish to play, so it is carried across; otherwise an item that was
    // playing would stay stopped after the scrub.
    const bool startWhenReady = m_shouldStartWhenReadyForPlayback;
    pause();
    m_shouldStartWhenReadyForPlayback = startWhenReady;

    const double fps = framesPerSecond();
    const double now = m_session->elapsedTime().seconds();
    const int64_t currentFrame = QLNTimeValue::fromSeconds(now, fps, false).frameNumber();
    const int64_t targetFrame = QLNTimeValue::fromSeconds(target, fps, false).frameNumber();
    const int64_t distance = targetFrame - currentFrame;
    auto* decompression = dynamic_cast<QLNDecompressionSession*>(m_session.get());
    const int64_t decodedAhead = decompression ? decompression->decodeAheadFrameCount() : 0;
    // A target among the pictures already decoded is reached by stepping, without a scrub. From
    // frame 100 to frame 103 with five decoded ahead, three pictures are pulled. Targets behind
    // the position have a distance below 1 and always take the long way.
    if (distance >= 1 && distance <= decodedAhead) {
        if (itemIsStreamLive())
            return;
        // The picture shown at ready is still first in the queue. It is taken out here, or the
        // loop would spend one of its steps on a picture already on screen.
        if (m_shouldSkipOneFrame) {
            m_session->nextVideoSampleBuffer();
            m_shouldSkipOneFrame = false;
            m_pictureShownWhenReady.reset();
        }
        for (int64_t i = 0; i < distance; ++i)
            retrieveNextBuffer();
        return;
    }
    m_preciseScrubRequested = true;
    if (m_isScrubbing)
        return; // the ready report chases m_requestedScrubTime
    if (std::fabs(now - target) <= kSeekTolerance) {
        // The view is already there. The request is withdrawn, so that a later ready report finds
        // nothing to chase.
        m_preciseScrubRequested = false;
        m_requestedScrubTime = -1.0;
        return;
    }
    m_scrubbingPrecisely = true;
    // The time this scrub goes to; m_requestedScrubTime may move on while it runs, and the ready
    // report compares the two.
    m_scrubbingTime = target;
    setIsScrubbing(true);
    // The flags are complete before the session is told, so the ready report finds them set.
    m_scrubAwaitsReady = true;
    QLNLogController::sharedLogController().logMessage(
        QStringLiteral("Timeline Inspector: Scrub to time %1 %2")
            .arg(QString::number(target, 'f', 6), QStringLiteral("P")),
        3, false);
    m_session->scrubToTime(target, false, true, backwards);
}

// --- getters and setters ---

double QLNDecompressionSessionPlayerView::framesPerSecond() const
{
    // Answers 0 without a session or with an unusable rate, and callers must test for that before
    // dividing. 30000/1001 gives 29.97. Call with m_lock held.
    if (!m_session)
        return 0;
    const MediaTime rate = m_session->frameRateAsCMTime();
    return rate.timescale > 0 && rate.value > 0 ? double(rate.value) / double(rate.timescale) : 0;
}

void QLNDecompressionSessionPlayerView::setPlayerViewDelegate(QLNPlayerViewDelegate* delegate)
{
    m_playerViewDelegate = delegate;
}

// Without m_lock: the reports run on the main thread while a tick may hold it.
QLNPlayerViewDelegate* QLNDecompressionSessionPlayerView::playerViewDelegate() const
{
    return m_playerViewDelegate;
}

void QLNDecompressionSessionPlayerView::setVolume(double volume)
{
    std::lock_guard lk(m_lock);
    // The volume goes straight to the session and is not remembered, so it has to be set again for
    // the next one.
    if (m_session)
        m_session->setOutputVolume(volume);
}

bool QLNDecompressionSessionPlayerView::isPlayable() const
{
    std::lock_guard lk(m_lock);
    return m_session && m_session->isValid();
}

double QLNDecompressionSessionPlayerView::itemDuration() const
{
    std::lock_guard lk(m_lock);
    // Without a session the length is given as one second, not zero.
    return m_session ? m_session->playbackDuration().seconds() : 1.0;
}

void QLNDecompressionSessionPlayerView::setItemDuration(double seconds)
{
    std::lock_guard lk(m_lock);
    if (!m_session)
        return;
    const MediaTime rate = m_session->frameRateAsCMTime();
    // With the rate's value as timescale a frame is a whole number of units: 1001 units of 1/30000
    // s, or one unit of 1/25 s. A rate that is missing or too large falls back to 600.
    const int32_t scale = rate.value > 0 && rate.value <= INT32_MAX ? int32_t(rate.value) : 600;
    m_session->setDuration(MediaTime::makeWithSeconds(seconds, scale));
}

MediaTime QLNDecompressionSessionPlayerView::itemFrameDuration() const
{
    std::lock_guard lk(m_lock);
    return m_session ? m_session->naturalFrameDuration() : kCMTimeZero;
}

bool QLNDecompressionSessionPlayerView::itemIsDropFrame() const
{
    std::lock_guard lk(m_lock);
    return m_session && m_session->isDropFrame();
}

MediaTime QLNDecompressionSessionPlayerView::currentTime() const
{
    std::lock_guard lk(m_lock);
    return m_session ? m_session->elapsedTime() : MediaTime::make(0, 1);
}

std::optional<int64_t> QLNDecompressionSessionPlayerView::firstTCFrameNumber() const
{
    std::lock_guard lk(m_lock);
    // Without a session this is frame 0 and not an empty optional.
    return m_session ? m_session->firstFrameNumber() : 0;
}

bool QLNDecompressionSessionPlayerView::isFinishedPlaying() const
{
    std::lock_guard lk(m_lock);
    return m_session && m_session->isFinishedPlaying();
}

void QLNDecompressionSessionPlayerView::setItemOutPoint(double seconds)
{
    std::lock_guard lk(m_lock);
    if (m_session)
        m_session->setOutPointInSeconds(seconds);
}

bool QLNDecompressionSessionPlayerView::itemIsLive() const
{
    std::lock_guard lk(m_lock);
    // Casting a null session gives null, so an empty view is not live.
    return dynamic_cast<QLNLiveInputSession*>(m_session.get()) != nullptr;
}

bool QLNDecompressionSessionPlayerView::itemIsStreamClip() const
{
    std::lock_guard lk(m_lock);
    auto* s = dynamic_cast<QLNDecompressionSession*>(m_session.get());
    return s && QLNDecompressionSession::isLiveStreamingAssetAndSeekable(s->asset());
}

bool QLNDecompressionSessionPlayerView::itemIsStreamLive() const
{
    std::lock_guard lk(m_lock);
    auto* s = dynamic_cast<QLNDecompressionSession*>(m_session.get());
    // The opposite of itemIsStreamClip() for a live stream: one that cannot be sought in.
    // seekToTime() does not step forward in it.
    return s && s->asset() && s->asset()->assetType() == QLNAssetTypeLiveStream &&
           !QLNDecompressionSession::isLiveStreamingAssetAndSeekable(s->asset());
}

void QLNDecompressionSessionPlayerView::setOutputFrameDuration(const MediaTime& duration)
{
    std::lock_guard lk(m_lock);
    // Read when a session reports that it is initialised, so a change leaves the current session
    // as it is.
    m_outputFrameDuration = duration;
}

MediaTime QLNDecompressionSessionPlayerView::outputFrameDuration() const
{
    std::lock_guard lk(m_lock);
    return m_outputFrameDuration;
}

bool QLNDecompressionSessionPlayerView::timerActivated() const
{
    std::lock_guard lk(m_lock);
    return m_timerActivated;
}

bool QLNDecompressionSessionPlayerView::forceNewSessionCreation() const
{
    std::lock_guard lk(m_lock);
    return m_forceNewSessionCreation;
}

void QLNDecompressionSessionPlayerView::setForceNewSessionCreation(bool force)
{
    std::lock_guard lk(m_lock);
    // Stays set until it is cleared; meanwhile asking for the item already loaded builds a new
    // session each time.
    m_forceNewSessionCreation = force;
}

uint32_t QLNDecompressionSessionPlayerView::selectedOutputBufferFormat() const
{
    std::lock_guard lk(m_lock);
    return m_selectedOutputBufferFormat;
}

void QLNDecompressionSessionPlayerView::setSelectedOutputBufferFormat(uint32_t format)
{
    std::lock_guard lk(m_lock);
    m_selectedOutputBufferFormat = format;
}

QUrl QLNDecompressionSessionPlayerView::URL() const
{
    std::lock_guard lk(m_lock);
    return m_URL;
}

QLNLiveSourceRef QLNDecompressionSessionPlayerView::liveSource() const
{
    std::lock_guard lk(m_lock);
    return m_liveSource;
}

std::function<void()> QLNDecompressionSessionPlayerView::itemInitializedHandler() const
{
    std::lock_guard lk(m_lock);
    return m_itemInitializedHandler;
}

void QLNDecompressionSessionPlayerView::setItemInitializedHandler(std::function<void()> handler)
{
    std::lock_guard lk(m_lock);
    m_itemInitializedHandler = std::move(handler);
}

AudioStreamBasicDescription QLNDecompressionSessionPlayerView::audioStreamBasicDescription() const
{
    std::lock_guard lk(m_lock);
    return m_asbd;
}

int64_t QLNDecompressionSessionPlayerView::frameCount() const
{
    std::lock_guard lk(m_lock);
    // Counts pictures whose audio was taken, so it stays 0 for an item without sound.
    return m_frameCount;
}

// --- messages to the main queue ---

void QLNDecompressionSessionPlayerView::postPosition()
{
    // Read now, on the calling thread, so the delegate gets the position that belongs to this
    // picture even if the main queue is late. Call with m_lock held.
    const MediaTime position = m_session ? m_session->elapsedTime() : MediaTime::make(0, 1);
    m_mainQueue->async([this, position] {
        // Looked up when the block runs: a delegate removed in the meantime is not called.
        if (QLNPlayerViewDelegate* d = playerViewDelegate())
            d->playerViewPositionChanged(this, position);
    });
}

void QLNDecompressionSessionPlayerView::postStatus(bool paused)
{
    m_mainQueue->async([this, paused] {
        if (QLNPlayerViewDelegate* d = playerViewDelegate())
            d->playerViewStatusChanged(this, paused);
    });
}

void QLNDecompressionSessionPlayerView::requestRepaint()
{
    // Qt allows update() on the main thread only, while a drawing ends on the render queue.
    m_mainQueue->async([this] { update(); });
}

// --- view events ---

void QLNDecompressionSessionPlayerView::scheduleRender()
{
    // At most one drawing waits at a time. Further requests before it starts are covered by it,
    // since it draws the layer's latest state.
    if (m_renderQueued.exchange(true))
        return;
    m_renderQueue->async([this] { render(); });
}

void QLNDecompressionSessionPlayerView::render()
{
    // Cleared first: a picture queued while this one draws gets a drawing of its own.
    m_renderQueued = false;
    QSize size;
    {
        std::lock_guard lk(m_drawnLock);
        // The size is copied so that the lock is free while the layer draws; paintEvent can go on
        // using the previous drawing.
        size = m_drawSize;
    }
    std::shared_ptr<PixelBuffer> drawn = m_displayLayer->renderBGRA(size);
    if (!drawn)
        return;
    {
        std::lock_guard lk(m_drawnLock);
        if (size != m_drawSize)
            return; // resized meanwhile: the redraw queued by the resize follows
        // The same buffer back means that nothing changed, and a repaint would be wasted.
        if (drawn == m_drawn)
            return;
        m_drawn = std::move(drawn);
    }
    requestRepaint();
}

void QLNDecompressionSessionPlayerView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    std::shared_ptr<PixelBuffer> drawn;
    {
        std::lock_guard lk(m_drawnLock);
        // The copy keeps this drawing alive while the render queue may already be putting a new
        // one in its place.
        drawn = m_drawn;
    }
    // After a change of session m_drawn can still hold the last picture of the old one, so the
    // layer is asked whether it has an image at all.
    if (!drawn || !m_displayLayer->hasImage()) {
        if (m_drawsBackground)
            painter.fillRect(rect(), Qt::black);
        return;
    }
    // QImage uses the buffer's memory without copying it, so the buffer stays locked until the
    // painter is done.
    drawn->lockBaseAddress();
    // BGRA bytes are Qt's RGB32 on a little-endian machine; the drawing is opaque. Only while a
    // resize's redraw is on its way is the previous size stretched to the view.
    const QImage image(drawn->baseAddress(), drawn->width(), drawn->height(), qsizetype(drawn->bytesPerRow()),
                       QImage::Format_RGB32);
    if (image.size() == size())
        painter.drawImage(QPoint(0, 0), image);
    else
        painter.drawImage(rect(), image);
    drawn->unlockBaseAddress();
}

void QLNDecompressionSessionPlayerView::setDrawsBackground(bool draws)
{
    m_drawsBackground = draws;
    // The attribute promises Qt that paintEvent covers the whole widget. Without the black
    // background that does not hold while there is no picture, so the two must change together.
    setAttribute(Qt::WA_OpaquePaintEvent, draws);
    update();
}

void QLNDecompressionSessionPlayerView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_displayLayer->setFrame(QRectF(QPointF(0, 0), QSizeF(size())));
    {
        std::lock_guard lk(m_drawnLock);
        // A drawing under way compares its size with this one and gives way if they differ; the
        // one queued below then has the new size.
        m_drawSize = size();
    }
    scheduleRender();
}

void QLNDecompressionSessionPlayerView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Only the timer stops. The wish to play is kept, which pause() would have cleared.
    suspendTimer();
}
