// The reading loop: samples from the reader sorted by kind, within the read-ahead budget.
#include <algorithm>
#include <chrono>
#include <thread>

#include "media/sessions/QLNDecompressionSession.h"
#include "media/sessions/QLNSessionLoopStarter.h"

// The exchange succeeds only for the caller that really changes the flag, so of several threads
// asking for a start at once a single one gets true and posts the loop.
bool QLNDecompressionSession::atomicSetShouldRead(bool value)
{
    int32_t expected = value ? 0 : 1;
    return m_shouldRead.compare_exchange_strong(expected, value ? 1 : 0);
}

bool QLNDecompressionSession::atomicSetShouldDecode(bool value)
{
    int32_t expected = value ? 0 : 1;
    return m_shouldDecode.compare_exchange_strong(expected, value ? 1 : 0);
}

// Returns true only when this call posted the loop; setAllowedBufferPercentage relies on that to
// wake the decoding itself otherwise.
bool QLNDecompressionSession::startReadingThreadIfNeeded()
{
    const int32_t status = m_status.load();
    if ((status != kStatusBuffering && status != kStatusReading) || m_scrubsPending.load() > 0)
        return false;
    const MediaTime budget = allowedReadAheadBufferDuration();
    // Both measures must be full to refuse. With a budget of 2 s, 2.1 s of video and 0.5 s of
    // audio, reading still starts unless the audio is ignored.
    if (currentReadAheadDuration() >= budget &&
        (ignoreAudioReadAhead() || audioReadAheadDuration() >= budget))
        return false;
    // Tested last: a flag raised ahead of a refusal would stay at 1 with no loop running and block
    // later starts.
    if (!atomicSetShouldRead(true))
        return false;
    postLoop(kReadingLoop);
    return true;
}

// The first start from startBuffering: it looks at no budget and posts whether or not the flag was
// already raised.
void QLNDecompressionSession::startReadingThread()
{
    if (m_status.load() > kStatusIdle)
        return;
    m_shouldRead.store(1);
    postLoopBlock(kReadingLoop);
}

void QLNDecompressionSession::postLoop(uint32_t loop)
{
    // The session's own queues post at once; any other thread (the render thread, the item's
    // queue that the render thread waits for) must not wait for the queues' locks or the pool's:
    // the starter's thread posts for it.
    if (m_readingQueue->isCurrent() || m_videoDecompressionQueue->isCurrent()) {
        postLoopBlock(loop);
        return;
    }
    // The loop's bit is set before the flag is tested, while startRequestedLoops lowers the flag
    // before it takes the bits. A request arriving between those two steps is either picked up or
    // queued anew, not lost.
    m_loopsToStart.fetch_or(loop);
    if (!m_queuedForStarter.exchange(true))
        QLNSessionLoopStarter::shared().request(this);
}

void QLNDecompressionSession::postLoopBlock(uint32_t loop)
{
    // The block captures a bare this, so the hold is counted before the block is queued and keeps
    // the session alive until it runs.
    holdForLoopBlock();
    if (loop == kReadingLoop) {
        m_readingQueue->async([this] {
            // Kept in a local until the loop returns, as the shared hold may be released while
            // this block is still running.
            const std::shared_ptr<QLNDecompressionSession> self = takeLoopBlockHold();
            readingLoop();
        });
    } else {
        m_videoDecompressionQueue->async([this] {
            const std::shared_ptr<QLNDecompressionSession> self = takeLoopBlockHold();
            decodingLoop();
        });
    }
}

std::shared_ptr<QLNDecompressionSession> QLNDecompressionSession::startRequestedLoops()
{
    m_queuedForStarter.store(false);
    // A session going away (its last holder let go) is left alone: its destructor waits for
    // the starter to finish with it.
    std::shared_ptr<QLNDecompressionSession> self =
        std::static_pointer_cast<QLNDecompressionSession>(weak_from_this().lock());
    if (!self)
        return nullptr;
    // Takes the requests of both loops in one step, so each is served once.
    const uint32_t loops = m_loopsToStart.exchange(0);
    // A loop cleared since the request (a stop, a scrub) is not started: its flag says so.
    if ((loops & kReadingLoop) && m_shouldRead.load() == 1 && m_status.load() <= kStatusIdle)
        postLoopBlock(kReadingLoop);
    if ((loops & kDecodingLoop) && m_shouldDecode.load() == 1)
        postLoopBlock(kDecodingLoop);
    // The caller receives the strong reference and so decides when it is let go.
    return self;
}

// One shared reference serves all queued loop blocks. With a reading and a decoding block queued
// the count is 2; the first to run leaves 1 and the hold stays, the second leaves 0 and clears it.
void QLNDecompressionSession::holdForLoopBlock()
{
    std::lock_guard lk(m_loopBlockHoldLock);
    if (m_loopBlocksQueued++ == 0)
        m_loopBlockHold = std::static_pointer_cast<QLNDecompressionSession>(shared_from_this());
}

std::shared_ptr<QLNDecompressionSession> QLNDecompressionSession::takeLoopBlockHold()
{
    std::lock_guard lk(m_loopBlockHoldLock);
    // Copied before the hold is cleared, or the session could be destroyed here with its own lock
    // held.
    std::shared_ptr<QLNDecompressionSession> self = m_loopBlockHold;
    if (--m_loopBlocksQueued == 0)
        m_loopBlockHold.reset();
    return self;
}

void QLNDecompressionSession::readingLoop()
{
    QLNAssetReader* reader = m_asset.get();
    const bool audioOnly = reader->assetType() == QLNAssetTypeSound;
    // A live stream that has nothing yet is asked again after a back-off growing from 1 ms to
    // 5 ms, cut short when reading is cleared.
    int backoffMs = 1;
    // A pending scrub ends the loop as well, even if the flag has been raised again since.
    while (m_shouldRead.load() == 1 && m_scrubsPending.load() == 0) {
        int32_t track = 0;
        SampleBufferRef s = reader->nextSampleBufferForTrackIndex(&track);
        if (s) {
            backoffMs = 1;
            switch (s->mediaType()) {
            case kCMMediaType_ClosedCaption:
            case kCMMediaType_Metadata:
            case kCMMediaType_Subtitle:
                enqueueClosedCaptionSampleBuffer(s);
                break;
            case kCMMediaType_Audio:
                processAudioSampleBuffer(s, track);
                // With the 48000 samples a second used for the audio measures, 4000 samples are
                // about 83 ms. Leaving Buffering makes this happen once per buffering.
                if (audioOnly && m_status.load() == kStatusBuffering &&
                    m_audioSamplesBuffered.load() > 4000) {
                    setStatus(kStatusReading);
                    markAsReadyForPlayback();
                }
                break;
            case kCMMediaType_TimeCode:
                if (m_timecodeQueue)
                    m_timecodeQueue->enqueue(s);
                break;
            case kCMMediaType_Video: {
                // A frame that cannot be queued is skipped: the break leaves the switch, not the
                // loop, and the frame is not counted as read.
                const OSStatus err = m_compressedBufferQueue->enqueue(s);
                if (err != 0) {
                    logPrefixed(QStringLiteral("Failed to enqueue video frame (err: %1)").arg(err), 0, true);
                    break;
                }
                // currentReadAheadDuration subtracts this sum, so frames that will not be shown do
                // not use up the read-ahead budget.
                if (doNotDisplayFlagValueFromSampleBuffer(s))
                    m_doNotDisplayDuration.update([&](MediaTime& d) { d = d + s->duration(); });
                m_numberOfFramesRead.fetch_add(1);
                startDecodingIfNeeded();
                break;
            }
            default:
                break;
            }
            s.reset();
            if (m_shouldRead.load() == 1) {
                const MediaTime readAhead = currentReadAheadDuration();
                if (readAhead >= allowedReadAheadBufferDuration()) {
                    // A full video budget alone does not stop the reading: the audio may lie
                    // further on in the file, and stopping early would leave playback without it.
                    if (reader->numberOfAudioTracks() == 0 || m_audioSamplesBuffered.load() > 2001 ||
                        audioMuted()) {
                        atomicSetShouldRead(false);
                    } else if (readAhead.seconds() > 15.0) {
                        atomicSetShouldRead(false);
                        logPrefixed(
                            QStringLiteral("Error: Stop Reading. No audio available while video read ahead "
                                           "reached %1 seconds")
                                .arg(readAhead.seconds(), 0, 'f', 0),
                            0, true);
                    }
                }
            }
            continue;
        }
        // No sample can mean the end, a still that gave no picture, or a live source with nothing
        // yet; the three are told apart in this order.
        if (reader->finishedReading()) {
            // A sound item reads no video frames, so a count of zero is an error only for the
            // others.
            if (m_numberOfFramesRead.load() > 0 || audioOnly) {
                // The status is only moved forward here; an aborted session keeps its own.
                if (m_status.load() < kStatusFinishedReading)
                    setStatus(kStatusFinishedReading);
            } else {
                abortBecauseOfError(QStringLiteral("Finished reading without any frames being read"));
            }
            atomicSetShouldRead(false);
            startDecodingIfNeeded();
            break;
        }
        if (reader->assetType() == QLNAssetTypeImage) {
            logPrefixed(
                QStringLiteral("Error: Image could not be decoded. Skipping item '%1'").arg(displayName()), 0,
                true);
            // Asking again would not end, so the still is passed on as fully decoded with nothing
            // in its queue.
            setStatus(kStatusFinishedDecompressing);
            atomicSetShouldRead(false);
            break;
        }
        // One millisecond at a time, so that clearing reading stops the wait at once.
        for (int ms = 0; ms < backoffMs && m_shouldRead.load() == 1 && m_scrubsPending.load() == 0; ++ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The waits run 1, 2, 3, 4, 5, 5 ms and so on; a sample sets them back to 1.
        backoffMs = std::min(backoffMs + 1, 5);
    }
}
