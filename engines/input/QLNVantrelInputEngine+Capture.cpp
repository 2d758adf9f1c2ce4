// The capture path: every frame the device delivers is stamped with the session stream time, its
// timecode and its place in the recording file, feeds the session's timecode source, goes on to
// the recorder, and, while recording, moves its record to the work queue. Nothing here touches a
// file or waits, and on the capture thread only what the recorder needs happens: the stamps, the
// recorder's hand-off, the next file slot; the record then goes to the engine's own hand-off
// queue (a thread of its own, so no lock other work holds) for the caches, the clock's reports,
// the audio conversion, the side files and the work queue.
#include <QStringList>

#include "engines/controller/QLNEngineController.h"
#include "engines/frames/QLNEnginesLog.h"
#include "engines/input/QLNVantrelInputEngine.h"
#include "engines/input/QLNVantrelInputEngineRecorder.h"
#include "recorder/writers/QLNQuickTimeFileWriter.h"

namespace engines
{

void QLNVantrelInputEngine::videoInputDidProduceVideoBuffer(QLNVideoInput* input,
                                                            const SampleBufferRef& videoBuffer,
                                                            const SampleBufferRef& audioBuffer,
                                                            const SampleBufferRef& closedCaptionBuffer,
                                                            const QLNTimeValue* timecode, double systemTime,
                                                            double frameAbsoluteTime, uint64_t frameIndex)
{
    // The recorder's queues and the hand-off below learn of their work through one wake-up.
    dispatch::WakeHandOff handOff;
    // An input without timecode gives the clock no timecode frame number, adds nothing to the
    // timecode source, and its records carry none.
    std::optional<QLNTimeValue> tc;
    if (timecode)
        tc = timecode->timecodeByAddingFrameCount(timecodeOffset());

    QLNEngineController* ec = engineController();
    const uint64_t n = ec ? ec->engineControllerStreamTimeForEngine(*this, frameIndex, frameAbsoluteTime,
                                                                    tc ? tc->frameNumber() : -1)
                          : frameIndex;
    const double ts = double(n) * frameDurationInSeconds();
    if (tc)
        tc->setTimestamp(ts);

    uint64_t fileFrame = 0, recordingFrame = 0, rewinds = 0;
    {
        std::lock_guard g(m_fileIndexLock);
        fileFrame = m_fileFrameIndex.load(std::memory_order_relaxed);
        recordingFrame = m_fileRecordingFrameIndex.load(std::memory_order_relaxed);
        rewinds = m_fileIndexRewinds;
    }
    if (burnTimingInfo() && tc)
        burnTimingInformation(videoBuffer, *tc, n, frameAbsoluteTime);

    m_recorder->recordFrame(input, videoBuffer, audioBuffer, closedCaptionBuffer, tc ? &*tc : nullptr,
                            systemTime, frameAbsoluteTime, frameIndex);

    // Whether a recording took the frame, not the status: a stop takes the recording away before
    // its status says stopped, and a frame counted in between would be indexed past the movie's end.
    const bool recorded = m_recorder->lastFrameWentToARecording();
    if (recorded && !m_lastFrameRecorded)
        m_recordingNumber.fetch_add(1, std::memory_order_acq_rel);
    m_lastFrameRecorded = recorded;
    const uint64_t recording = recorded ? m_recordingNumber.load(std::memory_order_relaxed) : 0;
    int64_t offset = 0;
    if (recorded) {
        // Here, while the recording's writer surely exists (the last frames' hand-off can come
        // after the stop).
        std::shared_ptr<QLNQuickTimeFileWriter> writer = quickTimeFileWriter();
        if (!writer) {
            // The first frames of a recording can come before startRecording has returned.
            if (const std::shared_ptr<QLNRecordingContext> context = m_recorder->recordingContext();
                context && !context->fileWriterArray().empty())
                writer =
                    std::dynamic_pointer_cast<QLNQuickTimeFileWriter>(context->fileWriterArray().front());
        }
        if (writer)
            offset = int64_t(writer->fileOffsetForFrameNumber(fileFrame));
        const uint64_t next = recordingFrame + 1;
        std::lock_guard g(m_fileIndexLock);
        // A writer's issue that rewound the indexes since they were read holds: the next recording
        // follows the last frame on disk, not this one.
        if (m_fileIndexRewinds == rewinds) {
            m_fileRecordingFrameIndex.store(next, std::memory_order_release);
            m_fileFrameIndex.store(fileFrameIndexForRecordingFrameIndex(next), std::memory_order_release);
        }
    }
    // The record carries the device's audio until the hand-off has converted it. The blocks fit a
    // queue task in place: queueing them allocates nothing.
    CapturedFrame& slot = m_capturedFrames.frames[m_capturedFrames.next];
    if (!slot.busy.load(std::memory_order_acquire)) {
        slot.video = videoBuffer;
        slot.audio = audioBuffer;
        slot.closedCaption = closedCaptionBuffer;
        slot.timecode = std::move(tc);
        slot.tsFrameNumber = n;
        slot.timeStamp = ts;
        slot.recordingFrame = recordingFrame;
        slot.fileFrame = fileFrame;
        slot.fileOffset = offset;
        slot.recording = recording;
        slot.busy.store(true, std::memory_order_relaxed); // the queue orders it before the block
        m_capturedFrames.next = (m_capturedFrames.next + 1) % QLNCapturedFrameRing::kSlots;
        m_capturedFrames.queue->async([this, &slot] { handleCapturedFrameSlot(slot); });
        return;
    }
    // The hand-off is a whole ring behind: the record is made here (the slots are taken in order,
    // so this one still reaches the queue behind the frames before it).
    QLNTimeStampedFrameRef frame =
        QLNTimeStampedFrame::create(videoBuffer, audioBuffer, closedCaptionBuffer, std::move(tc), n, ts,
                                    recordingFrame, fileFrame, offset, 0);
    m_capturedFrames.queue->async(
        [this, frame = std::move(frame), recording] { handleCapturedFrame(frame, recording); });
}

void QLNVantrelInputEngine::handleCapturedFrameSlot(CapturedFrame& slot)
{
    const QLNTimeStampedFrameRef frame = QLNTimeStampedFrame::create(
        std::move(slot.video), std::move(slot.audio), std::move(slot.closedCaption), std::move(slot.timecode),
        slot.tsFrameNumber, slot.timeStamp, slot.recordingFrame, slot.fileFrame, slot.fileOffset, 0);
    const uint64_t recording = slot.recording;
    slot.video.reset();
    slot.audio.reset();
    slot.closedCaption.reset();
    slot.timecode.reset();
    slot.busy.store(false, std::memory_order_release); // the capture thread may fill it again
    handleCapturedFrame(frame, recording);
}

void QLNVantrelInputEngine::handleCapturedFrame(const QLNTimeStampedFrameRef& frame, uint64_t recording)
{
    const std::optional<QLNTimeValue>& tc = frame->smpteTimecode();
    setLastReceivedEmbededTC(tc);
    QLNEngineController* ec = engineController();
    if (tc && ec)
        ec->timecodeSource().addSMPTEValue(tc, sessionIndex());

    if (const SampleBufferRef audio = frame->audioSampleBuffer()) {
        const SampleBufferRef converted = m_audio.convert(audio);
        if (converted != audio)
            frame->setAudioSampleBuffer(converted);
    }
    const double ts = frame->timeStamp();
    m_playHead.references().setLastReceived(frame);
    if (ts > m_latestReceivedTimeStamp.load(std::memory_order_acquire)) {
        m_latestReceivedTimeStamp.store(ts, std::memory_order_release);
        if (ec)
            ec->setLatestReceivedTimeStamp(ts, this);
    }
    cacheLiveFrame(frame);

    if (recording) {
        m_files.writeAncillaryData(frame);
        enqueueRecordedFrame(frame, frame->tsFrameNumber(), recording);
    } else {
        std::lock_guard g(m_frameIndex.lock());
        m_frameIndex.paused().addIndex(frame->tsFrameNumber());
    }
    frame->decrementRefCounterWithReason(m_logRefCountModifications.load(std::memory_order_relaxed)
                                             ? QStringLiteral("opposit of init")
                                             : QString());
}

void QLNVantrelInputEngine::onWorkQueueAfterCapturedFrames(dispatch::Task block)
{
    // Through the hand-off queue: the records of the frames captured before this call reach the
    // work queue first, as they did when the capture thread queued them itself.
    m_capturedFrames.queue->async(
        [queue = m_workQueue, block = std::move(block)]() mutable { queue->async(std::move(block)); });
}

void QLNVantrelInputEngine::syncWithCaptureQueue() const
{
    if (m_capturedFrames.queue)
        m_capturedFrames.queue->sync([] {});
}

void QLNVantrelInputEngine::enqueueRecordedFrame(const QLNTimeStampedFrameRef& frame, uint64_t tsFrameNumber,
                                                 uint64_t recording)
{
    const bool logRefs = m_logRefCountModifications.load(std::memory_order_relaxed);
    frame->incrementRefCounterWithReason(logRefs ? QStringLiteral("Input Produced disptch async")
                                                 : QString());
    m_workQueue->async([this, frame, tsFrameNumber, recording, logRefs] {
        if (ignoreIncomingFrames()) {
            consoleLine(QStringLiteral("Frame ignored"));
        } else if (recording == m_recordingEndedByWriterIssue) {
            // Counted while the writer's issue reached the recorder: its place lies past the
            // last frame on disk, where the next recording continues.
        } else {
            addTimeStampedFrame(frame, tsFrameNumber, true);
            {
                std::lock_guard g(m_frameIndex.lock());
                m_frameIndex.waiting().push_back(frame);
            }
            watchFirstWriteOnWorkQueue();
        }
        frame->decrementRefCounterWithReason(logRefs ? QStringLiteral("Input Produced dispatch async")
                                                     : QString());
    });
}

void QLNVantrelInputEngine::burnTimingInformation(const SampleBufferRef& videoBuffer,
                                                  const QLNTimeValue& timecode, uint64_t tsFrameNumber,
                                                  double frameAbsoluteTime)
{
    const QLNDisplayModeRef mode = displayMode();
    QString error;
    if (!m_timingOverlay.burn(videoBuffer, timecode, tsFrameNumber, frameAbsoluteTime,
                              frameCAMediaTimeSyncOffset(), mode ? double(mode->width()) : -1, &error))
        logMessage(QStringLiteral("%1 can't burn timing info: %2").arg(displayName(), error), 2, false);
}

std::optional<QLNTimeValue> QLNVantrelInputEngine::lastReceivedEmbededTC() const
{
    std::lock_guard g(m_lastReceivedEmbededTCLock);
    return m_lastReceivedEmbededTC;
}

void QLNVantrelInputEngine::setLastReceivedEmbededTC(const std::optional<QLNTimeValue>& timecode)
{
    std::lock_guard g(m_lastReceivedEmbededTCLock);
    m_lastReceivedEmbededTC = timecode;
}

QLNIndexSet QLNVantrelInputEngine::pausedFrameTimeStampIndexes() const
{
    std::lock_guard g(m_frameIndex.lock());
    return m_frameIndex.paused();
}

void QLNVantrelInputEngine::addPausedFrameTimeStampIndexes(const QLNIndexSet& indexes)
{
    std::lock_guard g(m_frameIndex.lock());
    for (const QLNIndexSet::Range& r : indexes.ranges())
        m_frameIndex.paused().addIndexesInRange(r);
}

uint64_t QLNVantrelInputEngine::fileFrameIndex() const
{
    return m_fileFrameIndex.load(std::memory_order_acquire);
}

uint64_t QLNVantrelInputEngine::fileRecordingFrameIndex() const
{
    return m_fileRecordingFrameIndex.load(std::memory_order_acquire);
}

} // namespace engines
