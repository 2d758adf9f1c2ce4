// The decoding loop, reordering to presentation order, replacements for frames that fail, and
// readiness.
#include <chrono>

#include "media/sessions/QLNDecompressionSession.h"
#include "media/sessions/QLNEmptyPixelBuffer.h"
#include "platform/captions/QLNCCUtilities.h"

namespace
{
// Seconds on a steady clock, so a change of the system time cannot distort a measured span. Only
// differences between two readings mean anything.
double sessionNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

// Starts the loop only when there is a usable budget, a queue and a decoder, and the session has
// not got past the end of reading. Calling it again while decoding runs is harmless: the flag
// below lets one caller through.
void QLNDecompressionSession::startDecodingIfNeeded()
{
    const MediaTime budget = allowedDecodeAheadBufferDuration();
    if (!budget.isValid() || budget.value < 1 || !m_uncompressedBufferQueue || !m_decoder ||
        m_status.load() > kStatusFinishedReading)
        return;
    // Frames in flight in the decoder do not count against the budget, as in the decoding loop:
    // a decoder that keeps frames in flight (frame threads) gives them out only as more come,
    // and may hold more than a short budget.
    if (m_uncompressedBufferQueue->publishedDuration() >= budget)
        return;
    // The caller whose set succeeds is the one that posts the loop; a failed set means there is
    // nothing to start.
    if (!atomicSetShouldDecode(true))
        return;
    postLoop(kDecodingLoop);
}

// Runs until the flag is cleared, here or elsewhere. Each pass decodes at most one sample and then
// decides whether to go on, so the flag and the budget are looked at again after every sample.
void QLNDecompressionSession::decodingLoop()
{
    while (m_shouldDecode.load() == 1) {
        if (SampleBufferRef s = m_compressedBufferQueue->dequeue()) {
            decodeVideoSampleBuffer(s);
            // The sample left the read-ahead for the decoder: the reading may go on.
            startReadingThreadIfNeeded();
        }
        // Tested after the decode in the same pass, so the last sample is handed over before the
        // decoder is finished. finish() comes before the reorder state is cleared, so an answer
        // given during that call still finds it.
        if (m_status.load() == kStatusFinishedReading && m_compressedBufferQueue->isEmpty()) {
            m_decoder->finish();
            m_unorderedPTSArray.clear();
            m_unorderedCount.store(0);
            setStatus(kStatusFinishedDecompressing);
            // A clip shorter than the number of frames needed for playback would otherwise never
            // be reported as ready.
            if (!isReadyForPlayback())
                markAsReadyForPlayback();
            atomicSetShouldDecode(false);
        } else if (!m_compressedBufferQueue->isEmpty()) {
            // Only frames already given out count. With a budget of 1 s and frames of 1/25 s, the
            // loop stops once 25 frames are queued, however many the decoder still holds.
            if (m_uncompressedBufferQueue->duration() >= allowedDecodeAheadBufferDuration())
                atomicSetShouldDecode(false);
        } else {
            atomicSetShouldDecode(false);
            // A sample read (or the end reached) while the flag was still set woke nobody.
            if ((!m_compressedBufferQueue->isEmpty() || m_status.load() == kStatusFinishedReading) &&
                atomicSetShouldDecode(true))
                continue;
        }
    }
}

// Records are owned by m_decodeRequests and reused through a linked free list, so new ones are
// made only when all are in use. Each is allocated on its own, which keeps its address fixed for
// the callback that holds it while the container grows.
QLNDecompressionSession::DecodeRequest* QLNDecompressionSession::takeDecodeRequest()
{
    std::lock_guard lk(m_decodeRequestLock);
    if (!m_freeDecodeRequests) {
        m_decodeRequests.push_back(std::make_unique<DecodeRequest>());
        return m_decodeRequests.back().get();
    }
    DecodeRequest* request = m_freeDecodeRequests;
    m_freeDecodeRequests = request->nextFree;
    return request;
}

void QLNDecompressionSession::decodeVideoSampleBuffer(const SampleBufferRef& s)
{
    const bool doNotDisplay = doNotDisplayFlagValueFromSampleBuffer(s);
    const double start = sessionNow();
    // Registered before the decoder is called, because the answer may arrive inside that call and
    // takes the buffer out again.
    m_decoderPendingFrames.addSampleBuffer(s);
    DecodeRequest* request = takeDecodeRequest();
    request->sample = s;
    request->doNotDisplay = doNotDisplay;
    // Stamps the request with the current position, so that an answer arriving after the
    // generation has changed can be recognised and dropped.
    request->generation = m_decodeGeneration;
    m_decoder->decodeSampleBuffer(
        s, !doNotDisplay, [this, request](bool success, const QString& error, const SampleBufferRef& frame) {
            answerDecodeRequest(request, success, error, frame);
        });
    // Measures the decodeSampleBuffer call alone; work that a decoder goes on doing after it
    // returns is not included.
    const double e = sessionNow() - start;
    const bool still = m_asset->assetType() == QLNAssetTypeImage;
    {
        std::lock_guard lk(m_performanceSync);
        m_decompressionPerformanceCpt += still ? 10 : 1;
        m_decompressionPerformanceElapsedTime += e;
    }
    const double f = s->duration().seconds();
    ++m_decodeRequestCount;
    // When every frame stands alone, each is judged by itself. For other codecs single frames vary
    // in cost, so the average of ten is judged instead.
    if (m_asset->isIFrameOnlyCodec()) {
        if (still) {
            // A still image is held to a fixed half second, not to its display duration.
            if (e >= 0.5)
                logPrefixed(QStringLiteral("Warning: Decoding image took %1s (frame duration: %2s)")
                                .arg(e, 0, 'f', 6)
                                .arg(f, 0, 'f', 3),
                            1, false);
        } else if (e >= f) {
            logPrefixed(QStringLiteral("Warning: Decoding[%1] took %2s (frame duration: %3s)")
                            .arg(m_decodeRequestCount, 5, 10, QLatin1Char('0'))
                            .arg(e, 0, 'f', 6)
                            .arg(f, 0, 'f', 3),
                        1, false);
        }
    } else {
        m_frameDecodingDurations[size_t(m_currentIndexInFrameDecodingDurations++)] = e;
        if (m_currentIndexInFrameDecodingDurations == 10) {
            double sum = 0;
            for (double d : m_frameDecodingDurations)
                sum += d;
            // Compares the sum of ten calls with ten times the latest frame's duration: at 0.04 s
            // a frame, the warning comes from 0.4 s on. The index then returns to 0, so each group
            // of ten is judged once and the array is never overrun.
            if (sum >= 10 * f)
                logPrefixed(QStringLiteral(
                                "Warning: Decoding too slow, avg decoding duration %1s (frame duration: %2s)")
                                .arg(sum / 10, 0, 'f', 3)
                                .arg(f, 0, 'f', 3),
                            1, false);
            m_currentIndexInFrameDecodingDurations = 0;
        }
    }
}

void QLNDecompressionSession::answerDecodeRequest(DecodeRequest* request, bool success, const QString& error,
                                                  const SampleBufferRef& frame)
{
    // Taken out first: the record is free for the next request once the answer is read.
    const SampleBufferRef s = std::move(request->sample);
    // Copied before the record goes back on the free list, since another request may overwrite it
    // from then on.
    const bool doNotDisplay = request->doNotDisplay;
    const uint64_t generation = request->generation;
    {
        std::lock_guard lk(m_decodeRequestLock);
        request->nextFree = m_freeDecodeRequests;
        m_freeDecodeRequests = request;
    }
    // The decoder answers only while the session holds it; during the session's destruction
    // (the decoder invalidated, its requests answered) nothing more is done.
    std::shared_ptr<QLNSessionBase> self = weak_from_this().lock();
    if (!self)
        return;
    // A flushed decoder may still answer requests made before a scrub: not this position's.
    if (generation != m_decodeGeneration)
        return;
    // Failures in a row are logged twice and then only counted. After seven failures the log holds
    // the first error, the notice that logging stops, and, at the next frame produced, one line
    // giving 7 as the number lost. Frames not meant for display do not count.
    if (!success) {
        decodingFailedForPresentationTimestampFromSampleBuffer(s->presentationTimeStamp(), s);
        if (!doNotDisplay) {
            if (m_consecutiveDecodeFails == 0)
                logPrefixed(QStringLiteral("Error: Decoding frame produced an error: %1").arg(error), 2,
                            true);
            else if (m_consecutiveDecodeFails == 1)
                logPrefixed(QStringLiteral("Error: Decoding frame produced an error. (Error occurred again - "
                                           "we\u2019ll stop logging until it works again)"),
                            2, true);
            ++m_consecutiveDecodeFails;
        }
    } else if (doNotDisplay) {
        m_doNotDisplayDuration.update([&](MediaTime& d) { d = d - s->duration(); });
    } else if (frame) {
        decoderDidProduceFrame(frame, s);
        if (m_consecutiveDecodeFails > 0) {
            logPrefixed(QStringLiteral("Error: Decoding frame produced an error. (Decompression now "
                                       "successful - %1 frames were not decoded)")
                            .arg(m_consecutiveDecodeFails),
                        2, true);
            m_consecutiveDecodeFails = 0;
        }
    }
    // Removed last, so a frame that was produced has already been passed on when its sample stops
    // counting as in flight.
    m_decoderPendingFrames.removeSampleBuffer(s);
}

// A replacement made at once takes the same path as a decoded frame. Without one the time is
// remembered, and the reordering walk tries again when it reaches that time, by when a
// neighbouring frame may have been decoded.
void QLNDecompressionSession::decodingFailedForPresentationTimestampFromSampleBuffer(const MediaTime& t,
                                                                                     const SampleBufferRef& s)
{
    if (SampleBufferRef duplicate = createDuplicateSampleBufferNearPresentationTimestamp(t))
        decoderDidProduceFrame(duplicate, s);
    else
        m_failedToDecodeFramesPTS.push_back(t);
    startReadingThreadIfNeeded();
}

SampleBufferRef
QLNDecompressionSession::createDuplicateSampleBufferNearPresentationTimestamp(const MediaTime& t)
{
    // Nothing has been decoded that could be copied, so an empty picture stands in at this time.
    if (m_numberOfFramesDecoded.load() == 0 && m_last5DecodedSampleBufferArray.empty()) {
        OSStatus error = 0;
        SampleBufferRef empty = createEmptySampleBufferWithPTS(t, &error);
        if (!empty)
            logPrefixed(QStringLiteral("Warning: Failed to create empty sampleBuffer (err: %1)").arg(error),
                        0, true);
        return empty;
    }
    for (const SampleBufferRef& frame : m_last5DecodedSampleBufferArray) {
        const MediaTime pts = frame->presentationTimeStamp();
        const MediaTime d = frame->duration();
        if (!pts.isValid() || !d.isValid())
            continue;
        // The first match in decoding order wins, not the nearest one. With frames of 1/25 s and t
        // at 10/25, a frame at 9/25 qualifies, while one at 8/25 is exactly two durations away and
        // does not.
        if (absoluteValue(pts - t) < multiply(d, 2)) {
            SampleBufferRef copy = frame->copyWithNewTiming({SampleTimingInfo{d, t, kCMTimeInvalid}});
            if (copy) {
                logPrefixed(QStringLiteral("Error: Frame %1 could not be decoded. Frame %2 got duplicated")
                                .arg(t.value)
                                .arg(pts.value),
                            1, false);
                return copy;
            }
        }
    }
    return nullptr;
}

SampleBufferRef QLNDecompressionSession::createEmptySampleBufferWithPTS(const MediaTime& t, OSStatus* error)
{
    // The requested size comes first, then the output size, then a fixed one, so the pixel buffer
    // is never asked for with an empty size.
    QSizeF size = decompressSize();
    if (size.width() <= 0 || size.height() <= 0)
        size = outputFrameDimensions();
    if (size.width() <= 0 || size.height() <= 0)
        size = QSizeF(1920, 1080); // an audio-only file with no size asked for
    Error e;
    PixelBufferRef pixels =
        createEmptyPixelBufferWithSize(int(size.width()), int(size.height()), bufferFormat(), true, &e);
    if (!pixels) {
        // A failure without a code is reported as -1, so that the caller's log does not show 0,
        // which reads as success.
        if (error)
            *error = OSStatus(e.code() ? e.code() : -1);
        return nullptr;
    }
    OSStatus status = 0;
    FormatDescriptionRef format = FormatDescription::createVideoForImageBuffer(
        bufferFormat(), int32_t(size.width()), int32_t(size.height()),
        pixels->attachments(AttachmentMode::ShouldPropagate), &status);
    if (!format) {
        if (error)
            *error = status ? status : -1;
        return nullptr;
    }
    // The duration is the rate turned upside down, which keeps it exact: 30000/1001 frames per
    // second gives 1001/30000 s. Without a positive rate, 1/25 s is used.
    const MediaTime rate = frameRateAsCMTime();
    const MediaTime duration =
        rate.value > 0 ? MediaTime::make(rate.timescale, int32_t(rate.value)) : MediaTime::make(1, 25);
    SampleBufferRef s = SampleBuffer::createReadyWithImageBuffer(
        pixels, format, SampleTimingInfo{duration, t, kCMTimeInvalid}, &status);
    if (!s && error)
        *error = status ? status : -1;
    return s;
}

bool QLNDecompressionSession::doNotDisplayFlagValueFromSampleBuffer(const SampleBufferRef& s)
{
    if (!s || !s->hasSampleAttachments())
        return false;
    return s->sampleAttachments(0).value(kCMSampleAttachmentKey_DoNotDisplay).toBool();
}

// The result is always numeric and above zero. The walk in decoderDidProduceFrame advances by this
// step, and with a zero step it would never reach its end.
MediaTime QLNDecompressionSession::walkDuration(const MediaTime& d) const
{
    if (d.isNumeric() && d.value > 0)
        return d;
    const MediaTime natural = naturalFrameDuration();
    if (natural.isNumeric() && natural.value > 0)
        return natural;
    return MediaTime::make(1, 25);
}

void QLNDecompressionSession::enqueueDecoded(const SampleBufferRef& frame)
{
    if (m_uncompressedBufferQueue->enqueue(frame) != 0)
        consoleMessage(QStringLiteral("Could not enqueue buffer"));
}

// Accounts for presentation times in order while frames arrive in the decoder's order.
// m_lastOrderedPTS is the last time accounted for, E the next one expected. Times that come early
// wait in m_unorderedPTSArray, and the sample's decode time D says how far the sequence should be
// complete by now; gaps up to there are filled or logged.
void QLNDecompressionSession::decoderDidProduceFrame(const SampleBufferRef& v, const SampleBufferRef& s)
{
    const MediaTime D = s ? s->decodeTimeStamp() : kCMTimeInvalid;
    const MediaTime P = v->presentationTimeStamp();
    const MediaTime d = walkDuration(v->duration());

    // A frame without a time cannot take part in the walk. During a scrub it is queued as it is;
    // otherwise the latest five are kept to fill gaps, the oldest making room.
    if (!P.isValid()) {
        if (m_scrubbingTriggerToken.load() != 0) {
            enqueueDecoded(v);
        } else {
            if (m_uncompressedVideoBuffersWithoutPTS.size() >= 5)
                m_uncompressedVideoBuffersWithoutPTS.erase(m_uncompressedVideoBuffersWithoutPTS.begin());
            m_uncompressedVideoBuffersWithoutPTS.push_back(v);
        }
        return;
    }
    if (m_last5DecodedSampleBufferArray.size() >= 5)
        m_last5DecodedSampleBufferArray.erase(m_last5DecodedSampleBufferArray.begin());
    m_last5DecodedSampleBufferArray.push_back(v);

    // For the first frame the last time is set one duration back, so the frame itself is the one
    // expected next.
    if (!m_lastOrderedPTS.isValid())
        m_lastOrderedPTS = subtract(P, d);
    // The decode time is preferred, because a reordered frame may properly be presented well ahead
    // of its neighbours, which is no jump.
    const MediaTime ahead = D.isValid() ? D : P;
    if (ahead - m_lastOrderedPTS > multiply(d, int32_t(kReorderResyncFrames))) {
        // A jump (a live stream's restart): walking every frame up to it would only log misses.
        logPrefixed(QStringLiteral("Warning: Presentation time jumped by %1s, reordering restarts at %2")
                        .arg((ahead - m_lastOrderedPTS).seconds(), 0, 'f', 3)
                        .arg(P.value),
                    1, false);
        m_lastOrderedPTS = P;
        m_unorderedPTSArray.clear();
    } else {
        MediaTime E = m_lastOrderedPTS + d;
        // Half a frame of tolerance absorbs rounded timestamps. With d at 40/1000 and E at 80, any
        // time from 60 to 100 counts as the expected frame, and the walk goes on from its actual
        // time. A frame earlier than that changes nothing here and is just queued below.
        const MediaTime half = MediaTime::make(d.value / 2, d.timescale);
        if (P == E || absoluteValue(P - E) <= half) {
            m_lastOrderedPTS = P;
            E = P + d;
        } else if (P > E) {
            m_unorderedPTSArray.push_back(P);
            // Keeps the list bounded when waiting times are never reached; all of them are given
            // up together.
            if (m_unorderedPTSArray.size() >= 30)
                m_unorderedPTSArray.clear();
        }
        // With 40 ms frames and 0 accounted for, (P 120, D 0) waits, then (40, 40) and (80, 80)
        // arrive as expected. (240, 120) waits too, but its D lets the walk go from 80 to 120,
        // where the waiting 120 is taken out. Without a valid D there is no walk.
        while (D.isValid() && m_lastOrderedPTS < D) {
            auto early = std::find_if(m_unorderedPTSArray.begin(), m_unorderedPTSArray.end(),
                                      [&](const MediaTime& t) { return t < E + d; });
            if (early != m_unorderedPTSArray.end()) {
                m_lastOrderedPTS = *early;
                E = *early + d;
                m_unorderedPTSArray.erase(early);
                continue;
            }
            // Only an exact match with E counts. The entry is dropped even when no duplicate could
            // be made, so each failed time gets one attempt here.
            auto failed = std::find(m_failedToDecodeFramesPTS.begin(), m_failedToDecodeFramesPTS.end(), E);
            if (failed != m_failedToDecodeFramesPTS.end()) {
                if (SampleBufferRef duplicate = createDuplicateSampleBufferNearPresentationTimestamp(E)) {
                    enqueueDecoded(duplicate);
                    if (m_last5DecodedSampleBufferArray.size() >= 5)
                        m_last5DecodedSampleBufferArray.erase(m_last5DecodedSampleBufferArray.begin());
                    m_last5DecodedSampleBufferArray.push_back(duplicate);
                }
                m_failedToDecodeFramesPTS.erase(failed);
            } else if (!m_uncompressedVideoBuffersWithoutPTS.empty()) {
                // The oldest frame without a time takes the free slot, so these frames keep the
                // order in which they were decoded.
                SampleBufferRef frame = m_uncompressedVideoBuffersWithoutPTS.front();
                m_uncompressedVideoBuffersWithoutPTS.erase(m_uncompressedVideoBuffersWithoutPTS.begin());
                frame->setOutputPresentationTimeStamp(E);
                enqueueDecoded(frame);
                logPrefixed(QStringLiteral("Warning: Reordering a frame at %1").arg(E.value), 1, false);
            } else {
                logPrefixed(QStringLiteral("Warning: Frame may be missing, this may result in a sync issue"),
                            3, false);
            }
            // Moves on even if nothing filled the slot, which is what brings the walk to its end.
            m_lastOrderedPTS = E;
            E = E + d;
        }
    }
    m_unorderedCount.store(int64_t(m_unorderedPTSArray.size()));
    // Counted before the readiness check below, so that this frame already helps to reach the
    // number needed.
    m_numberOfFramesDecoded.fetch_add(1);
    enqueueDecoded(v);
    updateReadyForPlaybackStatus();
}

void QLNDecompressionSession::processCCAttachmentFromVideoSampleBuffer(const SampleBufferRef& s)
{
    if (!s || !s->hasSampleAttachments())
        return;
    const QVariant data = s->sampleAttachments(0).value(QStringLiteral("a53CCData"));
    if (!data.isValid() || s->sampleTimingInfoArray().empty())
        return;
    // The exchange lets one caller request the format description while the flag stays set. The
    // work goes to the reading queue, and the captured reference keeps the session alive until it
    // has run.
    if (!m_ccDescriptionMade.exchange(true)) {
        std::shared_ptr<QLNDecompressionSession> self =
            std::static_pointer_cast<QLNDecompressionSession>(shared_from_this());
        m_readingQueue->async([self] { self->m_asset->createCCSampleFormatDescription(); });
    }
    SampleBufferRef caption = QLNCCUtilities::createCEA708SampleBufferWithSampleTimingInfo(
        s->sampleTimingInfoArray().front(), s->duration(), 0, data.toByteArray());
    enqueueClosedCaptionSampleBuffer(caption);
}

// Every condition must hold, and each returns early when it does not, so this can be called after
// every frame.
void QLNDecompressionSession::updateReadyForPlaybackStatus()
{
    if (m_preventMarkingAsReady.load() || isReadyForPlayback() || !m_asset)
        return;
    const int32_t status = m_status.load();
    // An audio-only file is made ready by its reading (4000 frames buffered).
    if (m_asset->assetType() == QLNAssetTypeSound && status < kStatusReading)
        return;
    // Once decompression has finished no more frames will come, so a file with fewer frames than
    // needed is accepted.
    if (m_numberOfFramesDecoded.load() < m_framesNeededForPlayback.load() &&
        status != kStatusFinishedDecompressing)
        return;
    // Waits for audio only while more can still be read and it will be heard: muted sound or the
    // end of reading lifts the condition.
    if (m_asset->numberOfAudioTracks() > 0 && m_audioSamplesBuffered.load() < kScratchFrames &&
        status < kStatusFinishedReading && !audioMuted())
        return;
    // The status changes before the delegate is told, and only from reading, so a later status is
    // not set back.
    if (status == kStatusReading)
        setStatus(kStatusBuffering);
    markAsReadyForPlayback();
}

void QLNDecompressionSession::markAsReadyForPlayback()
{
    if (m_isReadyForPlayback.exchange(true))
        return; // reported once per fill
    // The posted call holds a strong reference, so the session it passes to the delegate still
    // exists when it runs.
    std::shared_ptr<QLNSessionBase> self = shared_from_this();
    postToDelegate([self](QLNDecompressionSessionDelegate* d) {
        d->decompressionSessionIsReadyForPlayback(self.get());
    });
}
