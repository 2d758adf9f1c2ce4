/*
 * Delivers a clip at normal or reduced speed by repeating decoded frames, with audio fed only at
 * rate 1. Audio samples wait in m_audioBufferQueue until a task on m_audioQueue feeds them to the
 * engine, then in m_processedAudioBufferQueue until video passes them, so that a return to rate 1
 * can feed them again. A newly delivered video frame drops at most one of these samples, which
 * keeps the audio close to the picture. The hold time still owed is m_slowMoShift, guarded with
 * the last frame by m_deliveryLock. startBuffering() creates both queues, and samples arriving
 * before that are ignored.
 */
#include "media/sessions/QLNReplayClipSession.h"

#include <algorithm>
#include <cmath>

QLNReplayClipSession::QLNReplayClipSession(std::unique_ptr<QLNAssetReader> reader, double playbackRate,
                                           QLNDecompressionSessionDelegate* delegate,
                                           dispatch::QueuePtr delegateQueue)
    : QLNDecompressionSession(std::move(reader), delegate, std::move(delegateQueue)),
      m_playbackRate(limitedPlaybackRate(playbackRate)),
      // Its own thread: the output ring must be refilled within a frame, whatever the pool is doing.
      m_audioQueue(dispatch::createSerial(QStringLiteral("com.quillonmedia.replayClipSession.audioQueue"),
                                          dispatch::Threading::Dedicated))
{
}

std::shared_ptr<QLNReplayClipSession>
QLNReplayClipSession::create(const QUrl& url, const QString& sourceDescription, double playbackRate,
                             double inPointInSeconds, double outPointInSeconds, uint64_t headerSize,
                             uint64_t bytesPerSecond, uint64_t maxFrameSize,
                             QLNDecompressionSessionDelegate* delegate, dispatch::QueuePtr delegateQueue)
{
    auto reader =
        std::make_unique<QLNReplayClipAssetReader>(url, inPointInSeconds, outPointInSeconds, headerSize,
                                                   bytesPerSecond, maxFrameSize, sourceDescription);
    // The constructor is protected, which rules out make_shared. load() follows the shared_ptr
    // because shared_from_this() needs an object that already has an owner.
    std::shared_ptr<QLNReplayClipSession> session(
        new QLNReplayClipSession(std::move(reader), playbackRate, delegate, std::move(delegateQueue)));
    session->load();
    return session;
}

QLNReplayClipSession::~QLNReplayClipSession()
{
    // The task holds the session while it runs, so none is running here.
    m_lastVideoSampleBuffer.reset();
    m_audioBufferQueue.reset();
    m_processedAudioBufferQueue.reset();
}

double QLNReplayClipSession::limitedPlaybackRate(double rate)
{
    if (!(rate >= kMinimumPlaybackRate)) // NaN too
        return kMinimumPlaybackRate;
    return std::min(rate, 1.0);
}

MediaTime QLNReplayClipSession::slowMoShift() const
{
    // std::mutex is not recursive, so code already holding m_deliveryLock must read m_slowMoShift
    // directly.
    std::lock_guard lk(const_cast<std::mutex&>(m_deliveryLock));
    return m_slowMoShift;
}

int64_t QLNReplayClipSession::pendingAudioSampleCount() const
{
    return m_audioBufferQueue ? m_audioBufferQueue->bufferCount() : 0;
}

int64_t QLNReplayClipSession::processedAudioSampleCount() const
{
    return m_processedAudioBufferQueue ? m_processedAudioBufferQueue->bufferCount() : 0;
}

bool QLNReplayClipSession::startBuffering()
{
    if (m_status.load() != kStatusInitialized || !m_asset || !m_asset->isValid())
        return false;
    // Both queues must exist before the base starts buffering, as processAudioSampleBuffer()
    // discards samples while there is none. Sorting lets samples put back by setPlaybackRate()
    // take their place ahead of later ones.
    m_audioBufferQueue =
        std::make_unique<BufferQueue>(BufferQueue::Ordering::SortedByOutputPresentationTimeStamp);
    m_processedAudioBufferQueue =
        std::make_unique<BufferQueue>(BufferQueue::Ordering::SortedByOutputPresentationTimeStamp);
    return QLNDecompressionSession::startBuffering();
}

void QLNReplayClipSession::startAudioProcessingThread()
{
    std::shared_ptr<QLNReplayClipSession> self =
        std::static_pointer_cast<QLNReplayClipSession>(shared_from_this());
    m_audioQueue->async([self] { self->audioProcessingTask(); });
}

void QLNReplayClipSession::startAudioProcessingIfIdle()
{
    int32_t idle = 0;
    if (m_shouldProcessAudio.compare_exchange_strong(idle, 1))
        startAudioProcessingThread();
}

void QLNReplayClipSession::audioProcessingTask()
{
    while (m_shouldProcessAudio.load() == 1) {
        if (m_audioEngine && m_audioSamplesBuffered.load() <= kMaximumBufferedAudioFrames &&
            m_audioBufferQueue && !m_audioBufferQueue->isEmpty()) {
            SampleBufferRef s = m_audioBufferQueue->dequeue();
            // Video delivery also takes samples from this queue, so it can become empty between
            // the isEmpty() test and dequeue().
            if (!s)
                continue;
            m_audioEngine->processBuffer(s, 0, false);
            m_processedAudioBufferQueue->enqueue(std::move(s));
            continue;
        }
        // The exchange fails if a stop request has raised the state to 3, and the requester then
        // settles it. A sample queued just before it finds the state still 1 and starts nothing;
        // the next nextAudioSamples() at rate 1 restarts the task while the ring is low.
        int32_t running = 1;
        m_shouldProcessAudio.compare_exchange_strong(running, 0);
        return;
    }
}

void QLNReplayClipSession::processAudioSampleBuffer(const SampleBufferRef& sampleBuffer, int32_t)
{
    if (!m_audioBufferQueue || !sampleBuffer)
        return;
    m_audioBufferQueue->enqueue(sampleBuffer);
    if (m_playbackRate.load() == 1.0)
        startAudioProcessingIfIdle();
}

const uint8_t* QLNReplayClipSession::nextAudioSamples(uint32_t frames)
{
    if (m_playbackRate.load() != 1.0)
        return nullptr;
    if (m_audioSamplesBuffered.load() <= kMaximumBufferedAudioFrames)
        startAudioProcessingIfIdle();
    return QLNDecompressionSession::nextAudioSamples(frames);
}

SampleBufferRef QLNReplayClipSession::nextVideoSampleBufferWithFieldToRender(int32_t* field)
{
    QLNReplayClipAssetReader* reader = clipReader();
    if (!reader || !m_uncompressedBufferQueue)
        return nullptr;
    const MediaTime V = reader->videoFrameDuration();
    const double rate = m_playbackRate.load();
    // S is the output time one file frame must fill. With V = 1000/25000 and rate 0.4, S is 2500:
    // a new frame adds 1500 to the shift, one repeat leaves 500, the next new frame makes it 2000,
    // and two repeats bring it to 0. Two file frames thus fill five output frames.
    const MediaTime S = MediaTime::make(CMTimeValue(double(V.value) / rate), V.timescale);
    const bool interlaced = reader->isInterlaced();
    SampleBufferRef frame;
    {
        std::lock_guard lk(m_deliveryLock);
        if (m_slowMoShift >= V && m_lastVideoSampleBuffer) {
            frame = m_lastVideoSampleBuffer;
            if (interlaced && field) {
                // The second field starts once half of S or less is owed. At rate 0.25 with V =
                // 1000, S is 4000 and the shift runs 3000, 2000, 1000 over the repeats, so the
                // four outputs show fields 1, 1, 2, 2.
                const MediaTime twice = m_slowMoShift + m_slowMoShift;
                *field = twice <= S ? 2 : 1;
            }
            const MediaTime d = frame->duration();
            m_slowMoShift = m_slowMoShift - (d.isNumeric() && d.value > 0 ? d : V);
        } else if (frameAvailable()) {
            frame = m_uncompressedBufferQueue->dequeue();
        }
        // A repeated frame is the same object as the last one and must skip this part, or it would
        // add hold time again and use up audio.
        if (frame && frame != m_lastVideoSampleBuffer) {
            if (rate < 1.0) {
                m_lastVideoSampleBuffer = frame;
                if (interlaced && field)
                    *field = 1;
                const MediaTime d = frame->duration();
                m_slowMoShift = m_slowMoShift + (S - (d.isNumeric() && d.value > 0 ? d : V));
            } else {
                m_lastVideoSampleBuffer.reset();
                if (interlaced && field)
                    *field = 1;
            }
            // One audio sample per video frame: the kept audio stays that of the frames to come.
            // At normal speed a sample not yet fed is this frame's own (the task is about to feed
            // it) unless it lies before the frame: only a stale one goes, so none is lost.
            if (m_processedAudioBufferQueue && !m_processedAudioBufferQueue->isEmpty()) {
                m_processedAudioBufferQueue->dequeue();
            } else if (m_audioBufferQueue) {
                const SampleBufferRef head = m_audioBufferQueue->head();
                // Half a frame of tolerance: with V = 1000 and a frame at 5000, a head at 4400 is
                // stale and goes, while one at 4500 stays.
                const MediaTime half = MediaTime::make(V.value / 2, V.timescale);
                if (head &&
                    (rate < 1.0 || head->presentationTimeStamp() + half < frame->presentationTimeStamp()))
                    m_audioBufferQueue->dequeue();
            }
        }
    }
    if (frame)
        m_playbackPTS.set(frame->outputPresentationTimeStamp());
    startReadingThreadIfNeeded();
    startDecodingIfNeeded();
    return frame;
}

bool QLNReplayClipSession::isFinishedPlaying() const
{
    const int32_t s = m_status.load();
    if (s == kStatusAborted)
        return true;
    if (s != kStatusFinishedDecompressing || !m_uncompressedBufferQueue ||
        m_uncompressedBufferQueue->publishedBufferCount() != 0)
        return false;
    // Below rate 1 the last frame may still be owed repeats after the queue has emptied.
    // slowMoShift() takes the delivery lock, so this must not be called with that lock held.
    if (m_playbackRate.load() == 1.0)
        return true;
    const QLNReplayClipAssetReader* reader = clipReader();
    return !reader || slowMoShift() < reader->videoFrameDuration();
}

MediaTime QLNReplayClipSession::stretched(const MediaTime& t) const
{
    const double rate = m_playbackRate.load();
    if (rate == 1.0 || !t.isNumeric())
        return t;
    // At rate 0.25, 250000/25000 (10 s) becomes 1000000/25000 (40 s).
    return MediaTime::make(CMTimeValue(double(t.value) / rate), t.timescale);
}

MediaTime QLNReplayClipSession::playbackDuration() const
{
    return stretched(QLNDecompressionSession::playbackDuration());
}

MediaTime QLNReplayClipSession::remainingTime() const
{
    return stretched(QLNDecompressionSession::remainingTime());
}

MediaTime QLNReplayClipSession::elapsedTime() const
{
    return stretched(QLNDecompressionSession::elapsedTime());
}

MediaTime QLNReplayClipSession::frameRateAsCMTime() const
{
    const QLNReplayClipAssetReader* reader = clipReader();
    if (!reader)
        return MediaTime{0, 0, 0, 0};
    const MediaTime V = reader->videoFrameDuration();
    // The rate is the inverted frame duration, 1001/30000 giving 30000/1001. It describes the file
    // and does not change with the playback rate.
    return MediaTime::make(V.timescale, int32_t(V.value));
}

void QLNReplayClipSession::setPlaybackRate(double requested)
{
    const double r = limitedPlaybackRate(requested);
    const double old = m_playbackRate.exchange(r);
    const double q = old / r;
    {
        std::lock_guard lk(m_deliveryLock);
        // At rate 1 no hold time may remain. Between two slow rates the owed time is scaled: going
        // from 0.5 to 0.25, q is 2 and a shift of 1000 becomes 2000.
        if (r == 1.0)
            m_slowMoShift = MediaTime::make(0, m_slowMoShift.timescale > 0 ? m_slowMoShift.timescale : 1);
        else if (old != 1.0)
            m_slowMoShift.value = CMTimeValue(double(m_slowMoShift.value) * q);
    }
    MediaTime pts = m_playbackPTS.get();
    if (pts.isNumeric()) {
        pts.value = CMTimeValue(double(pts.value) * q);
        m_playbackPTS.set(pts);
    }
    if (r != 1.0 || old == 1.0)
        return;
    // Back to normal speed: the audio not yet passed by video is fed again from the start.
    {
        std::lock_guard lk(m_deliveryLock);
        // Must be cleared along with the ring, or the next nextAudioSamples() would skip bytes
        // that were handed out before the reset.
        m_lastAudioReadSize = 0;
        if (m_circularAudioBuffer)
            m_circularAudioBuffer->reset();
    }
    if (m_audioEngine)
        m_audioEngine->setSyncTime(kCMTimeZero);
    // The added 2 ends a running task's loop after its current sample, and the block below then
    // gets its turn on the serial queue. With no other request pending, noted is 2 if the task was
    // idle and 3 if it was running; the exchange in the block turns it into 1 and the block
    // becomes the task.
    const int32_t noted = m_shouldProcessAudio.fetch_add(2) + 2;
    std::shared_ptr<QLNReplayClipSession> self =
        std::static_pointer_cast<QLNReplayClipSession>(shared_from_this());
    m_audioQueue->async([self, noted] {
        self->m_audioSamplesBuffered.store(0);
        if (self->m_processedAudioBufferQueue && self->m_audioBufferQueue) {
            std::vector<SampleBufferRef> fed;
            while (SampleBufferRef s = self->m_processedAudioBufferQueue->dequeue())
                fed.push_back(std::move(s));
            for (SampleBufferRef& s : fed)
                self->m_audioBufferQueue->enqueue(std::move(s));
        }
        int32_t expected = noted;
        if (self->m_shouldProcessAudio.compare_exchange_strong(expected, 1))
            self->audioProcessingTask();
    });
}

void QLNReplayClipSession::scrubToTime(double seconds, bool quickly, bool precisely, bool backwards)
{
    m_shouldProcessAudio.fetch_add(2);
    m_audioQueue->sync([this] {
        if (m_audioBufferQueue)
            m_audioBufferQueue->reset();
        if (m_processedAudioBufferQueue)
            m_processedAudioBufferQueue->reset();
    });
    // A task that was running left its loop without clearing its 1: the state went 1, 3 and now
    // back to 1. It is cleared here, since a start succeeds only from 0.
    if (m_shouldProcessAudio.fetch_sub(2) - 2 == 1) {
        int32_t stopped = 1;
        m_shouldProcessAudio.compare_exchange_strong(stopped, 0);
    }
    QLNDecompressionSession::scrubToTime(seconds, quickly, precisely, backwards);
}

void QLNReplayClipSession::assetWillSeek()
{
    std::lock_guard lk(m_deliveryLock);
    // A shift below one frame stops the frame from before the seek being repeated after it.
    m_slowMoShift = MediaTime::make(0, 1);
}
