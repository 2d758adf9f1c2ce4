// The writing loop of the asset-writer movie writer: one run is one block on writingQueue that
// repeats passes until it has nothing to do.
#include <QFileInfo>
#include <chrono>
#include <cmath>
#include <thread>

#include "recorder/writers/QLNAVFQuickTimeFileWriter.h"
#include "recorder/writers/QLNWriterQueueSeconds.h"

namespace
{

} // namespace

uint64_t QLNAVFQuickTimeFileWriter::totalEnqueuedSampleBuffers() const
{
    uint64_t total = totalEnqueuedVideoSampleBuffers() + totalEnqueuedTimecodes();
    for (int64_t i = 0; i < numberOfAudioTracks(); ++i)
        total += totalEnqueuedAudioSampleBuffers(i);
    return total;
}

bool QLNAVFQuickTimeFileWriter::goIdle(uint64_t enqueuedAtPassStart)
{
    // A stop or cancel may have set state 2 meanwhile: it stays.
    int32_t running = 1;
    if (!writingThreadIsRunning().compare_exchange_strong(running, 0))
        return false;
    // A producer that queued a sample during the pass found the run going and started none:
    // without going on, its sample would wait for the next one (lost for good at a stop).
    if (totalEnqueuedSampleBuffers() == enqueuedAtPassStart)
        return false;
    int32_t idle = 0;
    return writingThreadIsRunning().compare_exchange_strong(idle, 1);
}

void QLNAVFQuickTimeFileWriter::writingThread()
{
    while (writingThreadIsRunning().load() == 1) {
        const uint64_t enqueued = totalEnqueuedSampleBuffers();
        if (manualSplitFileRequested()) {
            setManualSplitFileRequested(false);
            shortenSegmentForManualSplit();
        }
        if (m_shouldSetSourceTime) {
            if (!startSessionIfPossible()) {
                if (goIdle(enqueued))
                    continue;
                return; // the next sample buffer starts a new run
            }
            continue;
        }
        if (tracksAreCompleted()) {
            const bool segmentWasOpen = m_assetWriter != nullptr;
            endSegment();
            const BufferQueue* tcQueue = timecodeBufferQueue();
            const bool canOpenSegment = firstTimecode() || (tcQueue && !tcQueue->isEmpty());
            if (stopRequested()) {
                // A stop that came before the first segment opened (a short export) still
                // writes what is queued, in a segment of its own.
                if (!segmentWasOpen && !m_segmentEverOpened && canOpenSegment && !m_segmentOpenedForStop) {
                    m_segmentOpenedForStop = true;
                    startNewSegment();
                    applyStopBudgets();
                    continue;
                }
                writingThreadIsRunning().store(2);
                // No segment's completion will say the writer finished: say it here.
                if (!m_segmentEverOpened)
                    if (QLNFileWriterDelegate* d = delegate())
                        d->fileWriterFinishedWriting(this);
                return;
            }
            if (canOpenSegment) {
                startNewSegment();
                continue;
            }
            if (goIdle(enqueued))
                continue;
            return;
        }
        bool notReady = false;
        const bool appended = feedTracks(&notReady);
        // Our muxer writes synchronously: slow storage holds the pass in its write rather than
        // making an input not ready, so the backlog is watched after every pass.
        if (bufferWatch())
            return; // dead: the state stays 1 so that no run starts again
        if (appended)
            continue;
        if (stopRequested() && notReady) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        if (goIdle(enqueued))
            continue;
        return;
    }
}

void QLNAVFQuickTimeFileWriter::shortenSegmentForManualSplit()
{
    const MediaTime segment = segmentDuration();
    const int32_t timescale = frameDuration().timescale;
    // Tracks whose budget is 0 (absent, or the one-sample timecode track) say nothing about how
    // far the segment got: counting them as fully written would cancel every split.
    MediaTime longest = kCMTimeZero;
    auto consider = [&](const MediaTime& left) {
        if (left.value != 0)
            longest = maximum(longest, subtract(segment, left));
    };
    consider(m_videoLeftToWrite);
    consider(m_closedCaptionLeftToWrite);
    consider(m_timecodeLeftToWrite);
    for (const MediaTime& a : m_audioLeftToWrite)
        if (a.value != 0)
            longest = maximum(
                longest,
                subtract(segment, a.convertScale(timescale, MediaTimeRoundingMethod::RoundTowardZero)));
    const MediaTime rounded = roundedDurationToAvoidFractionalAudioIssuesFromDuration(longest);
    const MediaTime cut = subtract(segment, rounded);
    if (cut.value <= 0)
        return;
    auto shorten = [&](MediaTime& left, const MediaTime& by) {
        if (left.value != 0)
            left = subtract(left, by);
    };
    shorten(m_videoLeftToWrite, cut);
    shorten(m_closedCaptionLeftToWrite, cut);
    shorten(m_timecodeLeftToWrite, cut);
    const MediaTime audioCut = cut.convertScale(48000, MediaTimeRoundingMethod::QuickTime);
    for (MediaTime& a : m_audioLeftToWrite)
        shorten(a, audioCut);
}

bool QLNAVFQuickTimeFileWriter::startSessionIfPossible()
{
    BufferQueue* video = videoBufferQueue();
    if (!m_assetWriter || !video || video->bufferCount() < (iFrameOnly() ? 1 : 2))
        return false;
    const MediaTime earliest = video->minPresentationTimeStamp();
    const MediaTime begin = sessionBeginTimes(nullptr);
    m_assetWriter->startSessionAtSourceTime(begin);
    m_usedSessionBeginTime = begin;
    m_shouldSetSourceTime = false;
    // Set in every case, so that a timecode input that was not ready now gets per-frame samples
    // from the right time instead of from an unset one.
    m_nextTimecodePTS = earliest;
    if (m_timecodeWriter && m_timecodeWriter->isReadyForMoreMediaData() && !shouldGenerateFragmentedMovie()) {
        SampleBufferRef sample = timecodeBufferQueue() ? timecodeBufferQueue()->dequeue() : nullptr;
        if (!sample)
            if (const std::optional<QLNTimeValue> tc = firstTimecode())
                sample = timecodeSampleBufferForTimecode(*tc, earliest, m_timecodeLeftToWrite);
        if (sample) {
            m_timecodeWriter->appendSampleBuffer(sample);
            m_timecodeWriter->markAsFinished();
            m_timecodeLeftToWrite.value = 0;
        }
    }
    return true;
}

bool QLNAVFQuickTimeFileWriter::feedTracks(bool* notReady)
{
    bool appended = false;
    const bool fragmented = shouldGenerateFragmentedMovie();
    const MediaTime fd = frameDuration();

    // Where the video step owns the timecode list (one value off it for each frame written), the
    // value of the frame written in this pass, for the timecode step.
    std::optional<QLNTimeValue> frameTimecode;
    MediaTime framePTS;

    // Budgets are tested for > 0 rather than != 0: a sample longer than what is left would
    // otherwise take the budget below 0 and the track would never stop in this segment.
    BufferQueue* videoQueue = videoBufferQueue();
    if (m_videoWriter && m_videoLeftToWrite.value > 0 && videoQueue && !videoQueue->isEmpty()) {
        if (m_videoWriter->isReadyForMoreMediaData()) {
            const SampleBufferRef sample = videoQueue->dequeue();
            m_videoWriter->appendSampleBuffer(sample);
            appended = true;
            const MediaTime pts = sample->presentationTimeStamp();
            if (pts.value != 0 && pts > m_lastVideoPTS)
                m_lastVideoPTS = maximum(m_lastVideoPTS, pts);
            m_videoLeftToWrite = subtract(m_videoLeftToWrite, sample->duration());
            if (!(fragmented && m_timecodeWriter)) {
                frameTimecode = firstTimecode();
                framePTS = pts;
                removefirstTimecodeFromArray();
            }
            if (m_videoLeftToWrite.value <= 0)
                m_videoWriter->markAsFinished();
        } else {
            *notReady = true;
        }
    }

    const size_t audioCount = std::min(m_audioWriterInputArray.size(), m_audioLeftToWrite.size());
    for (size_t i = 0; i < audioCount; ++i) {
        BufferQueue* queue = audioBufferQueue(int64_t(i));
        MediaTime& left = m_audioLeftToWrite[i];
        if (left.value <= 0 || !queue || queue->isEmpty())
            continue;
        QLNAVAssetWriterInput& input = *m_audioWriterInputArray[i];
        if (!input.isReadyForMoreMediaData()) {
            *notReady = true;
            continue;
        }
        SampleBufferRef sample = std::exchange(m_remainingAudioSampleBuffer[i], nullptr);
        if (!sample)
            sample = queue->dequeue();
        input.appendSampleBuffer(sample);
        appended = true;
        left = subtract(left, sample->outputDuration());
        if (left.value < 1)
            input.markAsFinished();
        if (left.value < 0) {
            // The buffer ran past the segment end: its tail starts the next segment's track.
            const AudioStreamBasicDescription* asbd =
                sample->formatDescription() ? sample->formatDescription()->streamBasicDescription() : nullptr;
            const int32_t rate = asbd && asbd->mSampleRate > 0 ? int32_t(asbd->mSampleRate) : 48000;
            const int64_t overrun = subtract(kCMTimeZero, left)
                                        .convertScale(rate, MediaTimeRoundingMethod::RoundAwayFromZero)
                                        .value;
            const int64_t framesPerSample = asbd && asbd->mFramesPerPacket > 0 ? asbd->mFramesPerPacket : 1;
            const int64_t count =
                std::min(sample->numSamples(), (overrun + framesPerSample - 1) / framesPerSample);
            OSStatus status = 0;
            SampleBufferRef tail =
                count > 0 ? sample->copyForRange(sample->numSamples() - count, count, &status) : nullptr;
            if (tail)
                m_remainingAudioSampleBuffer[i] = tail;
            else
                message(QStringLiteral("Error: Probably losing audio sync (%1)").arg(status), 1, true);
        }
    }

    // A plain movie's video step takes every frame's value off the list: a writer that keeps up
    // with its input would find the list empty here every time (and taking more values off it
    // would leave the next segment a later frame's start timecode). The track reads the value of
    // the frame just written instead, counted back to where the track starts.
    const bool videoOwnsTimecodes = !fragmented;
    BufferQueue* tcQueue = timecodeBufferQueue();
    const bool timecodeWaiting =
        (tcQueue && !tcQueue->isEmpty()) ||
        (videoOwnsTimecodes ? frameTimecode.has_value() : firstTimecode().has_value());
    if (m_timecodeWriter && m_timecodeLeftToWrite.value > 0 && timecodeWaiting) {
        if (m_timecodeWriter->isReadyForMoreMediaData()) {
            SampleBufferRef sample = tcQueue ? tcQueue->dequeue() : nullptr;
            if (!sample && videoOwnsTimecodes) {
                if (frameTimecode) {
                    const double ahead = subtract(framePTS, m_nextTimecodePTS).seconds() / fd.seconds();
                    const int64_t frames = std::isfinite(ahead) && ahead > 0 ? std::llround(ahead) : 0;
                    sample = timecodeSampleBufferForTimecode(
                        frameTimecode->timecodeByAddingFrameCount(-frames), m_nextTimecodePTS, fd);
                }
            } else if (!sample) {
                if (const std::optional<QLNTimeValue> tc = firstTimecode()) {
                    removefirstTimecodeFromArray();
                    sample = timecodeSampleBufferForTimecode(*tc, m_nextTimecodePTS, fd);
                }
            }
            if (sample) {
                m_timecodeWriter->appendSampleBuffer(sample);
                appended = true;
                m_nextTimecodePTS = add(m_nextTimecodePTS, fd);
                m_timecodeLeftToWrite = subtract(m_timecodeLeftToWrite, fd);
                if (m_timecodeLeftToWrite.value < 1)
                    m_timecodeWriter->markAsFinished();
            }
        } else {
            *notReady = true;
        }
    }

    BufferQueue* ccQueue = closedCaptionBufferQueue();
    if (m_closedCaptionWriter && m_closedCaptionLeftToWrite.value > 0 && ccQueue && !ccQueue->isEmpty()) {
        if (m_closedCaptionWriter->isReadyForMoreMediaData()) {
            const SampleBufferRef sample = ccQueue->dequeue();
            m_closedCaptionWriter->appendSampleBuffer(sample);
            m_closedCaptionLeftToWrite = subtract(m_closedCaptionLeftToWrite, sample->duration());
            if (m_closedCaptionLeftToWrite.value <= 0)
                m_closedCaptionWriter->markAsFinished();
            return true;
        }
        *notReady = true;
    }
    return appended;
}

void QLNAVFQuickTimeFileWriter::reportStoppedWriting(const QString& text)
{
    message(text, 0, true);
    dispatch::main()->async([this, url = currentSegmentURL()] {
        if (QLNFileWriterDelegate* d = delegate())
            d->fileWriterStoppedWritingBecauseOfUnrecoverableIssueAtURL(this, url);
    });
}

// A producer's thread: the writing thread may be held in a write to a wedged disk.
void QLNAVFQuickTimeFileWriter::queuedBytesBoundWasReached()
{
    if (m_aborting.exchange(true))
        return;
    reportStoppedWriting(
        QStringLiteral("Error: Writing is too slow... As a result, the destination will stop."));
}

bool QLNAVFQuickTimeFileWriter::bufferWatch()
{
    const double s = std::max(queueSeconds(videoBufferQueue()), queueSeconds(audioBufferQueue(0)));
    if (s >= 30) {
        reportStoppedWriting(
            QFileInfo::exists(currentSegmentPath())
                ? QStringLiteral("Error: Writing is too slow... As a result, the destination will stop.")
                : QStringLiteral("Error: The destination volume is not available anymore. As a result, "
                                 "the destination will stop."));
        if (BufferQueue* video = videoBufferQueue())
            video->reset();
        return true;
    }
    if (m_assetWriter && m_assetWriter->status() == AssetWriter::Status::Failed) {
        if (m_aborting.exchange(true))
            return true;
        reportStoppedWriting(QStringLiteral("Error: %1. As a result, the destination will stop.")
                                 .arg(errorMessageForAssetWriter()));
        return true;
    }
    const double l = m_lastBufferLengthInSeconds;
    if (s >= 20 && l < 20) {
        message(QStringLiteral(
                    "Warning: Write buffer is filling up (20 seconds). Recording will soon stop if storage "
                    "does not catch up."),
                1, true);
    } else if (s >= 10 && s < 20) {
        if (l >= 20)
            message(QStringLiteral("Write buffer returned under 20 seconds"), 2, true);
        else if (l < 10)
            message(
                QStringLiteral("Warning: Write buffer is filling up (10 seconds). Check the storage used."),
                2, true);
    } else if (s < 10 && l >= 10) {
        message(QStringLiteral("Write buffer returned under 10 seconds"), 2, true);
    }
    m_lastBufferLengthInSeconds = s;
    return false;
}
