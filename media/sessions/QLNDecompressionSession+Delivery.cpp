// Frame delivery to the item (dropping and repeating to the output rate), the time accounting,
// moving the out point, and scrubbing.
#include <cmath>

#include "media/sessions/QLNDecompressionSession.h"

// Times such as scrub targets and elapsed time are counted from here, so a missing reader or a
// non-numeric in point has to give zero rather than spoil the sums.
MediaTime QLNDecompressionSession::inPointOrZero() const
{
    const MediaTime in = m_asset ? m_asset->inPoint() : kCMTimeInvalid;
    return in.isNumeric() ? in : kCMTimeZero;
}

// Frames counted in m_unorderedCount are in the queue but may not go out yet: with 3 published and
// 3 unordered the answer is false, with 4 published one frame can go.
bool QLNDecompressionSession::frameAvailable() const
{
    return m_uncompressedBufferQueue &&
           m_uncompressedBufferQueue->publishedBufferCount() > m_unorderedCount.load();
}

// Past the early returns, each call stands for one output frame. m_shift sums output time minus
// file time over the frames handed out, and later calls pay it back by dropping or repeating. Even
// when no frame comes out, the end checks and the loop wake-ups still run.
SampleBufferRef QLNDecompressionSession::nextVideoSampleBuffer()
{
    if (!m_asset || !m_uncompressedBufferQueue)
        return nullptr;
    const uint64_t type = m_asset->assetType();
    const MediaTime out = outputFrameDuration();
    if (type == QLNAssetTypeImage || type == QLNAssetTypeSound) {
        if (m_status.load() == kStatusFinishedPlaying || m_uncompressedBufferQueue->isEmpty())
            return nullptr;
        // The head stays in the queue, so the same still, or the empty sample of a sound item, can
        // be handed out call after call.
        SampleBufferRef head = m_uncompressedBufferQueue->head();
        if (!head)
            return nullptr;
        const MediaTime pts = m_playbackPTS.get();
        const MediaTime next = pts.isValid() ? pts + head->duration() : inPointOrZero();
        m_playbackPTS.set(next);
        // Ends with the frame returned now: at 25 frames a second and an out point of 10 s, the
        // clock reaching 9.96 s finishes the item.
        if (out.isValid() && next + out >= m_asset->outPoint())
            setStatus(kStatusFinishedPlaying);
        return head;
    }

    SampleBufferRef frame;
    bool taken = false;
    bool repeatPending = false;
    {
        // scrubBody resets the shift, the two flags and the held frame under this same lock, so a
        // delivery never mixes the accounting of two positions.
        std::lock_guard lk(m_deliveryLock);
        bool take = true;
        if (m_shouldDropFrame) {
            // A scrub may empty the queue between the count and the dequeue.
            if (frameAvailable()) {
                // The flag is cleared only once a frame was really dropped; with an empty queue
                // the drop stays owed to a later call.
                if (SampleBufferRef dropped = m_uncompressedBufferQueue->dequeue()) {
                    m_shift = m_shift - dropped->duration();
                    m_shouldDropFrame = false;
                    if (m_shift >= dropped->duration() && frameAvailable())
                        if (SampleBufferRef second = m_uncompressedBufferQueue->dequeue())
                            m_shift = m_shift - second->duration();
                }
            }
        } else if (m_shouldRepeatFrame) {
            // A repeat takes nothing from the queue and adds one output period back. A 10 fps
            // frame on a 50 fps output leaves the shift at -0.08 s; repeats bring it to -0.06,
            // -0.04, -0.02 and 0, so the frame is shown five times.
            take = false;
            m_shift = m_shift + out;
            frame = m_sampleBufferToRepeat;
            m_shouldRepeatFrame = false;
            if (m_shift <= MediaTime::make(-out.value, out.timescale))
                m_shouldRepeatFrame = true; // the same frame once more
            else
                m_sampleBufferToRepeat.reset();
        }
        // After a drop the following frame is still taken in the same call, so dropping does not
        // by itself leave an output period without a picture.
        if (take && frameAvailable()) {
            frame = m_uncompressedBufferQueue->dequeue();
            taken = frame != nullptr;
        }
        if (taken) {
            if (type != QLNAssetTypeLiveStream)
                m_playbackPTS.set(frame->outputPresentationTimeStamp());
            if (!m_fileAndOutputShareSameFrameRate.load()) {
                MediaTime d = frame->duration();
                if (m_status.load() == kStatusFinishedDecompressing &&
                    m_uncompressedBufferQueue->publishedBufferCount() == 0) {
                    // The last frame of a file with an odd duration counts as one output frame.
                    const int64_t q = d.value != 0 ? int64_t(d.timescale) / d.value : 0;
                    const double rate = m_asset->framerate();
                    // A last frame of 1/600 s gives q = 600, far above twice a rate of 25, so it
                    // is charged as one output frame and causes no drop or repeat. A zero duration
                    // gives q = 0 and ends the same way.
                    if (double(q) < rate / 2 || double(q) > rate * 2)
                        d = out;
                }
                // A 30 fps file on a 25 fps output gains 1/25 - 1/30 = 1/150 s per frame; after
                // five frames the sum is 1/30 s, a whole file frame, and one is dropped.
                const MediaTime delta = out - d;
                if (delta.isValid() && delta.value != 0) {
                    m_shift = m_shift + delta;
                    if (m_logTimeDifference) {
                        m_logTimeDifference = false;
                        if (std::fabs(delta.seconds()) > 1e-6)
                            logPrefixed(QStringLiteral(
                                            "Warning: Frame rate is different than output. Will drop or "
                                            "duplicate frames to maintain audio sync. (file %1/%2 - output "
                                            "%3/%4)")
                                            .arg(d.value)
                                            .arg(d.timescale)
                                            .arg(out.value)
                                            .arg(out.timescale),
                                        2, false);
                    }
                    // Between minus one output frame and plus one file frame nothing is corrected.
                    // A 25 fps file on a 50 fps output reaches -0.02 s with each frame, so each is
                    // shown twice.
                    if (m_shift < d) {
                        if (out.isValid() && m_shift <= MediaTime::make(-out.value, out.timescale)) {
                            m_shouldRepeatFrame = true;
                            m_sampleBufferToRepeat = frame;
                        }
                    } else {
                        m_shouldDropFrame = true;
                    }
                }
            }
        }
        // Copied while the lock is held, for the end check below: an empty queue is not the end
        // while the last frame still has repeats to come.
        repeatPending = m_shouldRepeatFrame;
    }

    // End checks, after every call.
    const MediaTime movedOut = m_updatedOutPoint.get();
    const MediaTime pts = m_playbackPTS.get();
    // An out point moved during playback is used up once reached, so it cannot finish the session
    // a second time after a later scrub.
    if (movedOut.isValid() && pts.isValid() && pts + out >= movedOut) {
        m_updatedOutPoint.set(kCMTimeInvalid);
        setStatus(kStatusFinishedPlaying);
        if (!isReadyForPlayback())
            markAsReadyForPlayback();
    } else if (m_status.load() == kStatusFinishedDecompressing &&
               m_uncompressedBufferQueue->publishedBufferCount() == 0 && !repeatPending) {
        setStatus(kStatusFinishedPlaying);
        if (!isReadyForPlayback())
            markAsReadyForPlayback();
    }
    // The clock of a live stream runs by the output, not by the frames: it moves on one period per
    // call even when no frame arrived.
    if (type == QLNAssetTypeLiveStream) {
        MediaTime next;
        if (out.isValid() && out.value > 0) {
            next = pts.isValid() ? pts + out : inPointOrZero();
        } else {
            const MediaTime natural = naturalFrameDuration();
            next = pts.isValid()
                       ? pts + natural
                       : MediaTime::make(inPointOrZero().value, natural.isValid() ? natural.timescale : 1);
        }
        m_playbackPTS.set(next);
        const MediaTime outPoint = m_asset->outPoint();
        // Without a positive numeric out point a live stream is not ended by its clock.
        if (outPoint.isNumeric() && outPoint.value > 0 && next.seconds() >= outPoint.seconds())
            setStatus(kStatusFinishedPlaying);
    }
    // Taking a frame lowers the read-ahead, so this is where loops that stopped at their budget
    // are woken again.
    startReadingThreadIfNeeded();
    startDecodingIfNeeded();
    // Captions are taken only from a frame fresh from the queue; a repeated frame would deliver
    // them twice.
    if (taken)
        processCCAttachmentFromVideoSampleBuffer(frame);
    return frame;
}

// Stills and sound items are left out because nextVideoSampleBuffer advances their clock itself.
void QLNDecompressionSession::updatePlaybackPTSBasedOnSampleBufferIfNeeded(
    const SampleBufferRef& sampleBuffer)
{
    if (!m_asset || !sampleBuffer)
        return;
    const uint64_t type = m_asset->assetType();
    if (type == QLNAssetTypeImage || type == QLNAssetTypeSound)
        return;
    m_playbackPTS.set(sampleBuffer->outputPresentationTimeStamp());
}

// Reading is woken after the samples are taken, since the audio read-ahead may have fallen below
// the budget.
const uint8_t* QLNDecompressionSession::nextAudioSamples(uint32_t frames)
{
    if (!m_asset || m_asset->numberOfAudioTracks() == 0)
        return nullptr;
    const uint8_t* bytes = QLNSessionBase::nextAudioSamples(frames);
    startReadingThreadIfNeeded();
    return bytes;
}

// An aborted session counts as finished, so that a caller waiting for the end is not held up by a
// failed item.
bool QLNDecompressionSession::isFinishedPlaying() const
{
    const int32_t s = m_status.load();
    return s == kStatusFinishedPlaying || s == kStatusAborted;
}

MediaTime QLNDecompressionSession::playbackDuration() const
{
    if (!m_asset)
        return kCMTimeZero;
    return m_asset->outPoint() - inPointOrZero();
}

// Before the first frame the clock is invalid and the whole playback duration remains.
MediaTime QLNDecompressionSession::remainingTime() const
{
    if (isFinishedPlaying())
        return kCMTimeZero;
    const MediaTime pts = m_playbackPTS.get();
    if (!pts.isValid() || !m_asset)
        return playbackDuration();
    return m_asset->outPoint() - pts;
}

MediaTime QLNDecompressionSession::elapsedTime() const
{
    const MediaTime pts = m_playbackPTS.get();
    if (!pts.isValid() || !m_asset)
        return MediaTime::make(0,
                               m_asset && m_asset->duration().isValid() ? m_asset->duration().timescale : 1);
    return pts - inPointOrZero();
}

void QLNDecompressionSession::setDuration(const MediaTime& duration)
{
    QLNSessionBase::setDuration(duration);
    if (m_asset)
        m_asset->setDuration(duration);
    if (m_status.load() >= kStatusBuffering) {
        MediaTime pts = m_playbackPTS.get();
        if (pts.isValid() && pts.value >= duration.value) {
            pts.value = duration.value;
            m_playbackPTS.set(pts);
        }
    }
}

// Zero or a negative value stands for the full duration of the asset as the limit. When the clock
// is already at or past the limit the session finishes at once and the reader is not touched.
void QLNDecompressionSession::updateOutPoint(double seconds)
{
    if (!m_asset)
        return;
    const double limit = seconds > 0 ? seconds : m_asset->duration().seconds();
    const MediaTime pts = m_playbackPTS.get();
    if (pts.isValid() && pts.seconds() >= limit) {
        setStatus(kStatusFinishedPlaying);
        return;
    }
    // The reader is the reading queue's: change its out point between two reads.
    bool finished = false;
    m_readingQueue->sync([&] {
        m_asset->updateOutPoint(seconds);
        m_updatedOutPoint.set(m_asset->outPoint());
        finished = m_asset->finishedReading();
    });
    // Reading may have ended at the old out point. If the reader now has more to give, the status
    // goes back to Reading, which startReadingThreadIfNeeded requires; Idle and Aborted sessions
    // are not revived.
    if (m_status.load() >= kStatusFinishedReading && m_status.load() < kStatusIdle && !finished) {
        setStatus(kStatusReading);
        startReadingThreadIfNeeded();
        startDecodingIfNeeded();
    }
}

void QLNDecompressionSession::updatePlaybackDuration(double seconds)
{
    if (!m_asset)
        return;
    const uint64_t type = m_asset->assetType();
    if (type != QLNAssetTypeImage && type != QLNAssetTypeLiveInput)
        return;
    m_asset->updatePlaybackDuration(seconds);
    // Also brings back a still that had finished playing: nextVideoSampleBuffer gives nothing in
    // FinishedPlaying, but hands out the head again from this status.
    setStatus(kStatusFinishedDecompressing);
}

// --- scrubbing ---

void QLNDecompressionSession::scrubToTime(double seconds, bool quickly, bool precisely, bool backwards)
{
    // Both flags are cleared before the scrub is queued, so that a loop in progress ends and lets
    // the body have its turn.
    atomicSetShouldRead(false);
    atomicSetShouldDecode(false);
    // Whoever swaps out a non-zero token removes the trigger, so this call and the delegate task
    // of frameIsReadyForScrub cannot both remove it.
    if (const BufferQueue::TriggerToken token = m_scrubbingTriggerToken.exchange(0);
        token && m_uncompressedBufferQueue)
        m_uncompressedBufferQueue->removeTrigger(token);
    if (!m_asset)
        return;
    // From here on the time is the asset's own: with an in point of 10 s, a scrub to 2.5 s looks
    // for 12.5 s.
    const double T = inPointOrZero().seconds() + seconds;
    const int32_t status = m_status.load();
    if (status < kStatusBuffering || status > kStatusAborted) {
        logMessage(QStringLiteral("%1: Scrub request while status is %2 ")
                       .arg(m_asset->sourceDescription(), stringFromStatus(status)),
                   2, false);
        return;
    }
    std::shared_ptr<QLNDecompressionSession> self =
        std::static_pointer_cast<QLNDecompressionSession>(shared_from_this());
    // Until the body has run no wake-up may restart the reading loop in progress, or it would
    // keep the reading queue (and the scrub waiting on it) busy.
    m_scrubsPending.fetch_add(1);
    // The reading queue waits for the decoding queue here, as it does in discard. Code on the
    // decoding queue must therefore never wait for the reading queue, or both would stand still.
    m_readingQueue->async([self, T, quickly, precisely, backwards] {
        // Neither loop runs while the body rebuilds the queues.
        self->m_videoDecompressionQueue->sync([&] { self->scrubBody(T, quickly, precisely, backwards); });
        // Lowered before the wake-up, which refuses while the count is above zero. Being a count,
        // it keeps reading stopped until the last of several queued scrubs has run.
        self->m_scrubsPending.fetch_sub(1);
        self->startReadingThreadIfNeeded();
    });
}

void QLNDecompressionSession::scrubBody(double T, bool quickly, bool precisely, bool backwards)
{
    QLNAssetReader* reader = m_asset.get();
    const uint64_t type = reader->assetType();
    const MediaTime out = outputFrameDuration();
    const int32_t scale = out.isValid() && out.timescale > 0 ? out.timescale : 1000;
    // The fraction of a tick is cut: with an output of 1/25 s, 12.5 s becomes 312/25, that is
    // 12.48 s.
    const MediaTime target = MediaTime::make(int64_t(T * scale), scale);
    // discard may have run between the request and this body; an aborted session must not be
    // filled again.
    if (m_status.load() == kStatusAborted)
        return;
    // There is nothing to seek in these items, so moving the clock is the whole scrub.
    if (type == QLNAssetTypeImage ||
        (type == QLNAssetTypeLiveStream && !isLiveStreamingAssetAndSeekable(reader))) {
        m_playbackPTS.set(target);
        m_isReadyForPlayback.store(false);
        markAsReadyForPlayback();
        return;
    }
    m_preventMarkingAsReady.store(true);
    // The queues of a sound item are kept: the decoded one holds the single empty sample made in
    // startBuffering, and without it nextVideoSampleBuffer would return nothing.
    if (type == QLNAssetTypeSound) {
        m_playbackPTS.set(target);
    } else {
        // Flushed before the queues are emptied, so that whatever reaches them during the flush is
        // thrown away too.
        if (m_decoder)
            m_decoder->flush();
        ++m_decodeGeneration;
        m_decoderPendingFrames.removeAllSampleBuffers();
        m_compressedBufferQueue->reset();
        m_uncompressedBufferQueue->reset();
        m_closedCaptionQueue->reset();
        m_timecodeQueue->reset();
        m_uncompressedVideoBuffersWithoutPTS.clear();
        m_unorderedPTSArray.clear();
        // Must fall to zero with the array: a count left over would make frameAvailable hold back
        // as many new frames.
        m_unorderedCount.store(0);
        m_failedToDecodeFramesPTS.clear();
    }
    {
        std::lock_guard lk(m_deliveryLock);
        m_sampleBufferToRepeat.reset();
        m_audioSamplesBuffered.store(0);
        if (m_circularAudioBuffer)
            m_circularAudioBuffer->reset();
        m_lastAudioReadSize = 0;
        m_audioBytesToDiscard = 0;
        m_audioSamplesLateToLog = 0;
        // A shift carried over from the old position would drop or repeat frames at the new one.
        m_shift = MediaTime::make(0, 1);
        m_shouldDropFrame = false;
        m_shouldRepeatFrame = false;
    }
    m_numberOfFramesDecoded.store(0);
    m_isReadyForPlayback.store(false);
    m_doNotDisplayDuration.set(kCMTimeZero);
    assetWillSeek();
    m_preventMarkingAsReady.store(false);

    reader->seekToTime(T, precisely, backwards);
    // Read after the seek, as the reader decides where it lands. The audio engine and the frame
    // ordering both start from this one time.
    const MediaTime sync = reader->syncPTS();
    if (m_audioEngine)
        m_audioEngine->setSyncTime(sync);
    m_lastOrderedPTS = sync;
    if (sync.isValid() && sync.value != 0)
        m_playbackPTS.set(sync);

    if (quickly) {
        setStatus(kStatusReading);
        // A quick scrub wants one picture: the budget is a single frame, and the trigger fires as
        // soon as the decoded queue is no longer empty.
        m_allowedReadAheadBufferDuration.set(reader->frameDuration());
        // The session owns the queue that keeps this callback, so a strong reference would keep
        // both alive for good.
        std::weak_ptr<QLNSessionBase> weak = weak_from_this();
        BufferQueue::TriggerToken token = 0;
        m_uncompressedBufferQueue->installTriggerWithIntegerThreshold(
            [this, weak](BufferQueue::TriggerToken) {
                if (std::shared_ptr<QLNSessionBase> self = weak.lock())
                    frameIsReadyForScrub();
            },
            BufferQueue::kCMBufferQueueTrigger_WhenBufferCountBecomesGreaterThan, 0, &token);
        // Neither loop runs during the body, so the token is in place before a decoded frame can
        // set off the trigger.
        m_scrubbingTriggerToken.store(token);
    } else {
        setStatus(kStatusBuffering);
        m_allowedReadAheadBufferDuration.set(MediaTime::makeWithSeconds(readAheadBufferInSeconds(), 1000));
    }
    // Puts back the callback that stopBuffering took away, but not after discard.
    if (m_audioEngine && !m_hasAudioCallback.load() && !m_audioCallbackDropped.load()) {
        m_audioEngine->setOutputCallback(
            [this](const uint8_t* bytes, size_t length) { audioOutput(bytes, length); });
        m_hasAudioCallback.store(true);
    }
}

void QLNDecompressionSession::frameIsReadyForScrub()
{
    // On the thread that queued the frame (the decoding queue), with the decoded queue's lock held.
    m_unorderedPTSArray.clear();
    // With nothing counted as unordered, the one frame just queued is deliverable: 1 > 0 in
    // frameAvailable.
    m_unorderedCount.store(0);
    if (SampleBufferRef head = m_uncompressedBufferQueue->head())
        m_lastOrderedPTS = head->presentationTimeStamp();
    std::shared_ptr<QLNDecompressionSession> self =
        std::static_pointer_cast<QLNDecompressionSession>(shared_from_this());
    postToDelegate([self](QLNDecompressionSessionDelegate* d) {
        // A zero token means that the trigger was already taken, by a newer scrub or an earlier
        // firing, and the delegate is not told again.
        const BufferQueue::TriggerToken token = self->m_scrubbingTriggerToken.exchange(0);
        if (!token)
            return;
        self->m_uncompressedBufferQueue->removeTrigger(token);
        self->m_isReadyForPlayback.store(true);
        d->decompressionSessionIsReadyForPlayback(self.get());
    });
}
