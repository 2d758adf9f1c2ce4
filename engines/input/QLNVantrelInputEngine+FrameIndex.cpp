// The records of the recorded frames: the ordered list and the stream-time queue in memory, the
// file writer's progress moving whole seconds of records into the frame index file, loop
// recording keeping one loop, and the recorder's end-of-recording reports.
#include <QPointer>

#include "engines/controller/QLNEngineController.h"
#include "engines/frames/QLNEnginesLog.h"
#include "engines/input/QLNVantrelInputEngine.h"
#include "engines/input/QLNVantrelInputEngineRecorder.h"
#include "recorder/writers/QLNQuickTimeFileWriter.h"
#include "session/model/QLNVantrelSession.h"

namespace engines
{

// --- records in memory ---

bool QLNVantrelInputEngine::addTimeStampedFrame(QLNTimeStampedFrameRef frame, uint64_t frameNumber, bool lock)
{
    if (!frame)
        return false;
    std::unique_lock g(m_frameIndex.lock(), std::defer_lock);
    if (lock)
        g.lock();
    if (!m_frameIndex.records().empty() &&
        m_frameIndex.records().back()->fileFrameNumber() == frame->fileFrameNumber()) {
        logMessage(QStringLiteral("%1 frame %2 skipped (same fileFrameNumber as previous frame)")
                       .arg(displayName())
                       .arg(frame->fileFrameNumber()),
                   0, false);
        return false;
    }
    if (frameNumber >= kFirstInvalidFrameNumber) {
        logMessage(
            QStringLiteral("%1 frame %2 skipped (invalid frame number)").arg(displayName()).arg(frameNumber),
            0, false);
        return false;
    }
    m_frameIndex.addToStreamTimeQueueLocked(frame, frameNumber);
    m_frameIndex.records().push_back(std::move(frame));
    return true;
}

uint64_t QLNVantrelInputEngine::fileFrameIndexForRecordingFrameIndex(uint64_t recordingFrameIndex) const
{
    const uint64_t loop = m_loopDurationInFrames.load(std::memory_order_acquire);
    return loop ? recordingFrameIndex % loop : recordingFrameIndex;
}

QLNTimeStampedFrameRef QLNVantrelInputEngine::frameForFileRecordingFrameNumber(uint64_t number) const
{
    return m_frameIndex.forRecordingFrame(number);
}

std::vector<::QLNTimeStampedFrame> QLNVantrelInputEngine::timeStampeFrames() const
{
    std::lock_guard g(m_frameIndex.lock());
    std::vector<::QLNTimeStampedFrame> out;
    out.reserve(m_frameIndex.records().size());
    for (const QLNTimeStampedFrameRef& f : m_frameIndex.records())
        out.push_back({f->timeStamp(), f->smpteTimecode().value_or(QLNTimeValue())});
    return out;
}

std::optional<::QLNTimeStampedFrame> QLNVantrelInputEngine::lastFrame() const
{
    const QLNTimeStampedFrameRef f = m_frameIndex.last();
    if (!f)
        return std::nullopt;
    return ::QLNTimeStampedFrame{f->timeStamp(), f->smpteTimecode().value_or(QLNTimeValue())};
}

void QLNVantrelInputEngine::syncWithWorkQueue() const
{
    syncWithCaptureQueue(); // its blocks queue the records on the work queue
    if (m_workQueue)
        m_workQueue->sync([] {});
}

void QLNVantrelInputEngine::trimToWholeSecondsLocked(uint64_t roundedFramesPerSecond)
{
    if (roundedFramesPerSecond == 0)
        return;
    const uint64_t index = m_fileRecordingFrameIndex.load();
    const uint64_t r = index % roundedFramesPerSecond;
    if (r == 0 || m_frameIndex.records().size() < r)
        return;
    m_fileRecordingFrameIndex.store(index - r);
    // The stream-time queue keeps them: they stay viewable until overwritten.
    m_frameIndex.records().erase(m_frameIndex.records().end() - std::ptrdiff_t(r),
                                 m_frameIndex.records().end());
}

// --- written time stamps ---

void QLNVantrelInputEngine::setOldestWrittenTimeStamp(double timeStamp)
{
    const double old = m_oldestWrittenTimeStamp.exchange(timeStamp);
    if (old == timeStamp)
        return;
    if (QLNEngineController* ec = engineController())
        ec->updateEnginesOldestTimeStamps();
    emit oldestWrittenTimeStampChanged();
}

void QLNVantrelInputEngine::setLatestWrittenTimeStamp(double timeStamp)
{
    const double old = m_latestWrittenTimeStamp.exchange(timeStamp);
    if (old == timeStamp)
        return;
    if (QLNEngineController* ec = engineController())
        ec->setLatestTimeStamp(timeStamp, this);
}

// --- writer callbacks ---

void QLNVantrelInputEngine::fileWriterStartedToWriteAtURL(QLNFileWriter* writer, const QUrl& url)
{
    const std::optional<WriterGeometry> g = WriterGeometry::of(writer);
    if (!g)
        return;
    writerStartedFile(*g, url);
}

void QLNVantrelInputEngine::writerStartedFile(const WriterGeometry& writer, const QUrl& url)
{
    m_workQueue->async([this, writer, url] { startedToWriteOnWorkQueue(writer, url); });
}

void QLNVantrelInputEngine::writerWroteFrames(uint64_t segmentDurationInFrames,
                                              uint64_t roundedFramesPerSecond, uint64_t totalFrames)
{
    if (totalFrames == 0)
        return;
    const uint64_t R = std::max<uint64_t>(roundedFramesPerSecond, 1);
    onWorkQueueAfterCapturedFrames([this, segmentDurationInFrames, R, totalFrames] {
        wroteFramesOnWorkQueue(segmentDurationInFrames, R, totalFrames);
    });
}

void QLNVantrelInputEngine::writerStoppedBecauseOfIssue(uint64_t segmentDurationInFrames)
{
    m_writerIssueRewindsPending.fetch_add(1);
    // The recording under way when the issue came: a later one is not the writer's.
    const uint64_t recording = m_recordingNumber.load(std::memory_order_acquire);
    onWorkQueueAfterCapturedFrames([this, segmentDurationInFrames, recording] {
        stoppedBecauseOfIssueOnWorkQueue(segmentDurationInFrames, recording);
    });
}

bool QLNVantrelInputEngine::recordsInLoop() const
{
    if (const QLNVantrelSession* s = session())
        return s->loopRecording();
    return m_loopDurationInFrames.load() > 0;
}

void QLNVantrelInputEngine::fileWriterWroteBytesTotalBytesWrittenTotalFramesWrittenWithAudio(
    QLNFileWriter* writer, int64_t, uint64_t, uint64_t totalFrames)
{
    const auto* w = dynamic_cast<const QLNQuickTimeFileWriter*>(writer);
    if (totalFrames == 0 || !w)
        return;
    // Only the recording's own writer settles its watch: a stopped one may still be finishing.
    std::weak_ptr<QLNQuickTimeFileWriter> current;
    if (std::shared_ptr<QLNQuickTimeFileWriter> r = quickTimeFileWriter(); r.get() == w)
        current = r;
    if (!current.expired())
        onWorkQueueAfterCapturedFrames([this, current] { writerWroteOnWorkQueue(current); });
    writerWroteFrames(w->segmentDurationInFrames(),
                      uint64_t(std::max<int64_t>(w->roundedFramePerSeconds(), 1)), totalFrames);
}

namespace
{

// Whether two pointers share their object's ownership (the weak one keeps its control block, so a
// later writer at the same address is never taken for it).
template <typename A, typename B> bool sameOwner(const A& a, const B& b)
{
    return !a.owner_before(b) && !b.owner_before(a);
}

} // namespace

void QLNVantrelInputEngine::watchFirstWriteOnWorkQueue()
{
    // The engine's own writer only: the recorder's lists take locks the capture thread waits on,
    // and the writer's own count holds the frames it was given before startRecording returned.
    const std::shared_ptr<QLNQuickTimeFileWriter> writer = quickTimeFileWriter();
    if (!writer)
        return;
    if (!sameOwner(m_watchedWriter, writer)) {
        m_watchedWriter = writer;
        m_watchedWriterSettled = false;
    }
    if (m_watchedWriterSettled)
        return;
    // The frames the writer itself was given, not those captured: an encoder that lags is not the
    // writer's, and a pause gives it nothing.
    const double handed = double(writer->totalEnqueuedVideoSampleBuffers()) * frameDurationInSeconds();
    if (handed < kFirstWriteBoundSeconds)
        return;
    m_watchedWriterSettled = true;
    // Nothing of it reached the file and nothing said why (a storage that never answers, a
    // writer that never starts): holding on would only pile up its media until the backlog bound,
    // many seconds later. The writer's own stop drops the destination and rewinds the index.
    QString destination = writer->currentSegmentURL().toLocalFile();
    if (destination.isEmpty())
        destination = writer->destinationPath();
    writer->failWithErrorMessage(
        QStringLiteral("Error: %1: the destination \"%2\" wrote no frame in %3 s: the "
                       "recording stops.")
            .arg(displayName(), destination)
            .arg(kFirstWriteBoundSeconds));
}

void QLNVantrelInputEngine::writerWroteOnWorkQueue(const std::weak_ptr<QLNQuickTimeFileWriter>& writer)
{
    // The report may come before the watch saw the writer's first frame.
    m_watchedWriter = writer;
    m_watchedWriterSettled = true;
}

void QLNVantrelInputEngine::fileWriterDidWriteSegment(QLNFileWriter* writer)
{
    const auto* w = dynamic_cast<const QLNQuickTimeFileWriter*>(writer);
    // The recording ended and its file is complete: every frame handed to the writer is on disk,
    // so the records of the last, partial second follow (the writer counts whole seconds only).
    if (!w || m_recorder->status() != QLNRecorderStatusStopped)
        return;
    writerWroteFrames(w->segmentDurationInFrames(), 1, m_fileRecordingFrameIndex.load());
    // After those records: the reader may then read the last second up to its last frame.
    onWorkQueueAfterCapturedFrames([this] {
        if (m_files.reader())
            m_files.reader()->setRecordingFinished(true);
    });
}

void QLNVantrelInputEngine::writerGaveUp(QLNFileWriter* writer, const std::function<void()>& recorderHandling)
{
    const auto* w = dynamic_cast<const QLNQuickTimeFileWriter*>(writer);
    const uint64_t loop = w ? w->segmentDurationInFrames() : 0;
    // The recorder drops the destination first (which may release the writer): once the recording
    // has stopped the capture path counts no more frames, so the rewind, queued behind the frames
    // it did count, is not overtaken by one of them.
    recorderHandling();
    std::shared_ptr<QLNQuickTimeFileWriter> dropped;
    {
        // The next recording's first frames, which may come before its start has returned, take
        // their file offsets from its own writer.
        std::lock_guard g(m_fileWriterLock);
        if (m_fileWriter.get() == writer)
            dropped = std::exchange(m_fileWriter, nullptr);
    }
    if (dropped)
        QLNRecorderEngine::releaseInBackground(std::move(dropped));
    writerStoppedBecauseOfIssue(loop);
}

void QLNVantrelInputEngine::fileWriterLoopedRecordingAtURL(QLNFileWriter*, const QUrl&, uint64_t loopCount,
                                                           uint64_t loopFramesCount)
{
    logMessage(QStringLiteral("loop[%1] count: %2").arg(loopCount).arg(loopFramesCount), 3, false);
}

void QLNVantrelInputEngine::recordingReachedMaximalDuration()
{
    QLNVantrelSession* s = session();
    if (!s)
        return;
    QPointer<QLNVantrelInputEngine> self(this);
    QPointer<QLNVantrelSession> session(s);
    dispatch::main()->async([self, session] {
        if (self && session)
            session->maxDurationReachedForEngine(self.data());
    });
}

void QLNVantrelInputEngine::wroteFramesOnWorkQueue(uint64_t segmentDurationInFrames, uint64_t R,
                                                   uint64_t totalFrames)
{
    // A write of the stopped writer that completed after its issue: the rewind stands.
    if (m_recordingEndedByWriterIssue != 0 &&
        m_recordingEndedByWriterIssue == m_recordingNumber.load(std::memory_order_acquire))
        return;
    QLNTimeStampedFrameRef oldest;
    {
        std::lock_guard g(m_frameIndex.lock());
        QLNTimeStampedFrameRef last = frameForFileRecordingFrameNumber(totalFrames - 1);
        if (!last)
            last = m_frameIndex.lastInStreamTimeQueue();
        if (last) {
            setLatestWrittenTimeStamp(last->timeStamp());
            setLastWrittenFileRecordingFrameNumber(last->fileRecordingFrameNumber());
        }
        if (recordsInLoop() && segmentDurationInFrames > 0 && last && !m_frameIndex.records().empty()) {
            const uint64_t keep = std::min(segmentDurationInFrames, totalFrames);
            const uint64_t lastNumber = last->fileRecordingFrameNumber();
            uint64_t cut = 0;
            if (lastNumber >= keep) {
                if (const QLNTimeStampedFrameRef c = frameForFileRecordingFrameNumber(lastNumber - keep))
                    cut = c->fileRecordingFrameNumber();
            }
            const uint64_t first = m_frameIndex.records().front()->fileRecordingFrameNumber();
            if (cut > first)
                m_frameIndex.removeFirstLocked(size_t(cut - first));
            m_frameIndex.removeFromStreamTimeQueueUpTo(cut);
        }
        if (!m_frameIndex.records().empty())
            oldest = m_frameIndex.records().front();
    }
    if (oldest)
        setOldestWrittenTimeStamp(oldest->timeStamp());

    // Whole seconds only: the index, and the reader's view of the movie, never run ahead of it.
    const uint64_t w = totalFrames - totalFrames % R;
    m_files.setReaderLastWrittenFrameNumber(w - 1);
    std::vector<QLNTimeStampedFrameRef> batch;
    {
        std::lock_guard g(m_frameIndex.lock());
        while (!m_frameIndex.waiting().empty() &&
               m_frameIndex.waiting().front()->fileRecordingFrameNumber() < w) {
            batch.push_back(std::move(m_frameIndex.waiting().front()));
            m_frameIndex.waiting().pop_front();
        }
        // A frame captured before its writer had opened the file got an offset from a layout
        // without the volume's block size (past the first second of a resumed file, another one).
        if (m_writtenFileLayout) {
            for (const QLNTimeStampedFrameRef& r : batch) {
                const int64_t offset =
                    int64_t(m_writtenFileLayout->fileOffsetForFrameNumber(r->fileFrameNumber()));
                if (r->fileOffset() != offset)
                    r->setFileOffset(offset);
            }
        }
    }
    if (!batch.empty() || m_files.indexFile().hasUnwrittenBatch())
        writeFramesWithFileHandle(batch);
}

void QLNVantrelInputEngine::stoppedBecauseOfIssueOnWorkQueue(uint64_t loop, uint64_t recording)
{
    const uint64_t lastOnDisk = readerLastWrittenFrameNumber();
    const uint64_t next = lastOnDisk == kNoFrame ? 0 : lastOnDisk + 1;
    QLNTimeStampedFrameRef last;
    {
        std::lock_guard g(m_frameIndex.lock());
        m_frameIndex.waiting().clear();
        // The records of frames the movie never got go too: neither the play head nor the next
        // recording, whose records follow the last frame on disk, may find them.
        while (!m_frameIndex.records().empty() &&
               m_frameIndex.records().back()->fileRecordingFrameNumber() >= next)
            m_frameIndex.records().pop_back();
        while (const QLNTimeStampedFrameRef f = m_frameIndex.lastInStreamTimeQueue()) {
            if (f->fileRecordingFrameNumber() < next)
                break;
            m_frameIndex.removeLastFromStreamTimeQueue();
        }
        if (!m_frameIndex.records().empty())
            last = m_frameIndex.records().back();
    }
    if (last) {
        setLastWrittenFileRecordingFrameNumber(last->fileRecordingFrameNumber());
        setLatestWrittenTimeStamp(last->timeStamp());
    }
    {
        std::lock_guard g(m_fileIndexLock);
        m_fileRecordingFrameIndex.store(next);
        m_fileFrameIndex.store(loop ? next % loop : next);
        ++m_fileIndexRewinds;
    }
    m_recordingEndedByWriterIssue = recording;
    setRecordingStoppedBecauseOfError(true);
    m_writerIssueRewindsPending.fetch_sub(1);
}

} // namespace engines
