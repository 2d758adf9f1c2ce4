/*
 * Adapts the base asset writer to export: samples are handed on as copies, and a stop becomes work
 * on the writing queue. stopWriting raises the stop flag and posts stopWork, which trims each
 * track's budget and then makes sure a writing thread is running to spend it. The running flag, 0
 * or 1, is what keeps a second thread from being started beside the first.
 */
#include "recorder/writers/QLNExportAVFQuickTimeFileWriter.h"

#include <QDebug>
#include <mutex>

#include "platform/foundation/UserDefaults.h"

QLNExportAVFQuickTimeFileWriter::QLNExportAVFQuickTimeFileWriter()
{
    static std::once_flag once;
    std::call_once(once, [] {
        UserDefaults::standardUserDefaults().registerDefaults(
            {{movieFragmentIntervalKey, 10}, {QStringLiteral("SegmentReportSampleBufferCount"), 180}});
    });
}

void QLNExportAVFQuickTimeFileWriter::addSampleBuffer(const SampleBufferRef& sampleBuffer, int64_t trackIndex)
{
    if (stopRequested())
        qDebug() << "appending samples while stop is already requested";
    // If the copy comes back null, the original goes on in its place, so a failed copy loses no
    // sample; a null buffer is passed on as null.
    const SampleBufferRef copy = sampleBuffer ? sampleBuffer->copy() : nullptr;
    QLNAVFQuickTimeFileWriter::addSampleBuffer(copy ? copy : sampleBuffer, trackIndex);
}

void QLNExportAVFQuickTimeFileWriter::startWritingThreadIfNotRunning()
{
    int32_t idle = 0;
    // The change from 0 to 1 is atomic, so of two callers arriving together one starts the thread
    // and the other does nothing.
    if (writingThreadIsRunning().compare_exchange_strong(idle, 1))
        startWritingThread();
}

void QLNExportAVFQuickTimeFileWriter::stopWriting()
{
    if (stopRequested())
        qDebug() << "Stop requested while already asked for";
    setStopRequested(true);
    // The block holds a bare this, so the writer has to stay alive until it has run.
    writingQueue()->async([this] { stopWork(); });
}

void QLNExportAVFQuickTimeFileWriter::stopWork()
{
    // Budgets are set first, so a thread started by the next step already finds the final amounts.
    applyStopBudgets();
    startWritingThreadIfNotRunning();
}

void QLNExportAVFQuickTimeFileWriter::applyStopBudgets()
{
    if (const BufferQueue* video = videoBufferQueue()) {
        const MediaTime queued = video->duration();
        if (m_videoLeftToWrite != queued)
            m_videoLeftToWrite = queued;
        // With nothing queued, no further sample would bring the track to its end, so its input is
        // finished here.
        if (m_videoLeftToWrite.value == 0 && videoWriter())
            videoWriter()->markAsFinished();
    }
    for (size_t i = 0; i < m_audioLeftToWrite.size(); ++i) {
        const BufferQueue* queue = audioBufferQueue(int64_t(i));
        if (!queue)
            continue;
        const MediaTime queued = queue->duration();
        if (m_audioLeftToWrite[i] != queued)
            m_audioLeftToWrite[i] = queued;
        if (m_audioLeftToWrite[i].value == 0 && i < audioWriterInputArray().size())
            audioWriterInputArray()[i]->markAsFinished();
    }
    const int64_t values = timecodeArrayCount();
    const BufferQueue* tcQueue = timecodeBufferQueue();
    // Timecode values take precedence over queued timecode buffers: 3 values at 1001/30000 s per
    // frame give 3003/30000 s.
    const MediaTime pendingTimecode = values > 0 ? multiply(frameDuration(), int32_t(values))
                                      : tcQueue  ? tcQueue->duration()
                                                 : kCMTimeZero;
    if (m_timecodeLeftToWrite != pendingTimecode)
        m_timecodeLeftToWrite = pendingTimecode;
    if (m_timecodeLeftToWrite.value == 0 && timecodeWriter())
        timecodeWriter()->markAsFinished();
    // Only a caption track that the segment has: a refused one (an MPEG-4 export) would never drain.
    if (writeClosedCaptionTrack() && closedCaptionWriter()) {
        const BufferQueue* cc = closedCaptionBufferQueue();
        const MediaTime queued = cc ? cc->duration() : kCMTimeZero;
        if (m_closedCaptionLeftToWrite != queued)
            m_closedCaptionLeftToWrite = queued;
        if (m_closedCaptionLeftToWrite.value == 0 && closedCaptionWriter())
            closedCaptionWriter()->markAsFinished();
    }
}

bool QLNExportAVFQuickTimeFileWriter::stillHasDataToBeWritten() const
{
    auto holds = [](const BufferQueue* q) { return q && !q->isEmpty(); };
    if (holds(videoBufferQueue()) || holds(timecodeBufferQueue()) || holds(closedCaptionBufferQueue()))
        return true;
    for (int64_t i = 0; i < numberOfAudioTracks(); ++i)
        if (holds(audioBufferQueue(i)))
            return true;
    return false;
}
