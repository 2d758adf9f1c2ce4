// The writing pass of the growing-file writer: moves the queued media into the one-second
// blocks, hands the bytes to the file's asynchronous writer, watches the backlog, and the
// completion, abort and flush paths. Everything here runs on the writing queue unless it says
// otherwise.
#include "recorder/writers/QLNQuickTimeFileWriter.h"
#include "recorder/writers/QLNWriterQueueSeconds.h"

#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <unistd.h>

namespace
{

constexpr uint64_t kBytesPerTurn = 4194304; // frames gathered into one write
constexpr double kAbortSeconds = 30;
// The audio encoders fill at most this much missing input with silence; past it their timeline
// goes on without a gap, and so does the picture's here: a longer jump (or one back) is a new
// time line, not pictures that never came.
constexpr int64_t kMaxSkippedPictureSeconds = 60;

void storeBE32(QByteArray& out, qsizetype at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = char(v >> (24 - 8 * i));
}

} // namespace

void QLNQuickTimeFileWriter::startWritingThread()
{
    std::weak_ptr<int> alive = m_lifetime;
    m_writingQueue->async([this, alive] {
        if (alive.lock())
            writingPass();
    });
}

uint64_t QLNQuickTimeFileWriter::enqueuedCount() const
{
    uint64_t n = totalEnqueuedVideoSampleBuffers() + totalEnqueuedTimecodes();
    for (int64_t t = 0; t < numberOfAudioTracks(); ++t)
        n += totalEnqueuedAudioSampleBuffers(t);
    if (const BufferQueue* cc = closedCaptionBufferQueue())
        n += uint64_t(cc->bufferCount());
    return n;
}

void QLNQuickTimeFileWriter::writingPass()
{
    for (;;) {
        if (m_stopped) {
            writingThreadIsRunning().store(0);
            return;
        }
        const uint64_t seen = enqueuedCount();
        const uint64_t seenCompletions = m_writesCompleted.load();
        const bool progressed = writingTurn();
        if (m_noMorePasses.load())
            return; // the running flag stays set: no pass starts again
        if (progressed && writingThreadIsRunning().load() == 1)
            continue;
        if (m_passEndingHook)
            m_passEndingHook();
        writingThreadIsRunning().store(0);
        // A sample queued, or a write completed, while this pass was deciding to end found the
        // flag still set and started no pass: this one goes on for it. A turn held back by two
        // writes in flight waits for their completions, and nothing else may come (a producer
        // waiting for the writer to catch up).
        int32_t idle = 0;
        if ((enqueuedCount() != seen || m_writesCompleted.load() != seenCompletions) &&
            writingThreadIsRunning().compare_exchange_strong(idle, 1))
            continue;
        return;
    }
}

bool QLNQuickTimeFileWriter::blockPartsDone() const
{
    return m_currentAudioTrackIndex >= m_samplesLeftToWrite.size() && m_timecodeSamplesLeftToWrite <= 0 &&
           m_ccSamplesLeftToWrite <= 0;
}

void QLNQuickTimeFileWriter::appendZeros(const BlockBufferRef& data, uint64_t length)
{
    const size_t chunk = m_paddingData->dataLength();
    while (length > 0) {
        const size_t n = size_t(std::min<uint64_t>(length, chunk));
        data->appendBufferReference(m_paddingData, 0, n);
        length -= n;
    }
}

void QLNQuickTimeFileWriter::padTo(BlockBufferRef& data, uint64_t fileOffset)
{
    const uint64_t end = m_currentFileOffset + data->dataLength();
    if (fileOffset <= end)
        return;
    if (m_keepBytesBetweenParts)
        skipTo(data, fileOffset);
    else
        appendZeros(data, fileOffset - end);
}

void QLNQuickTimeFileWriter::skipTo(BlockBufferRef& data, uint64_t fileOffset)
{
    std::shared_ptr<QLNAsyncWriter> writer;
    {
        std::lock_guard lk(m_fileLock);
        writer = m_writer;
    }
    if (!writer)
        return;
    if (data->dataLength() > 0) {
        writeCollected(data); // the file's writer keeps that buffer: collecting goes on in a new one
        data = BlockBuffer::createWithMemoryBlock(0);
    }
    // After the bytes queued so far (the barrier writes their unaligned tail first).
    writer->barrier([this, writer, fileOffset] {
        if (writer->fd() < 0 || writer->isCancelled() || writer->failed())
            return;
        if (::lseek(writer->fd(), off_t(fileOffset), SEEK_SET) < 0)
            abortWithErrorMessage(QStringLiteral("Error: An error occured while seeking (%1). As a result, "
                                                 "the destination will stop.")
                                      .arg(errno));
    });
    m_currentFileOffset = fileOffset;
}

void QLNQuickTimeFileWriter::appendContent(BlockBufferRef& data, const BlockBufferRef& source, size_t offset,
                                           size_t length)
{
    padTo(data, m_partCursor);
    size_t available = 0;
    if (source && offset < source->dataLength())
        available = std::min(length, source->dataLength() - offset);
    if (available > 0)
        data->appendBufferReference(source, offset, available);
    appendZeros(data, length - available); // unreachable bytes become zeros: the part keeps its size
    m_partCursor += length;
}

void QLNQuickTimeFileWriter::beginBlock()
{
    m_blockStart = m_passLayout->fileOffsetForFrameNumber(m_framesWritten / uint64_t(m_R) * uint64_t(m_R));
    m_framesInBlock = 0;
    m_framesLeftToWrite = m_R;
    m_partCursor = m_blockStart;
    m_blockSkips.clear();
    std::fill(m_blockAudioWritten.begin(), m_blockAudioWritten.end(), 0);
    std::fill(m_nextBlockSkip.begin(), m_nextBlockSkip.end(), 0);
}

void QLNQuickTimeFileWriter::notePictureTime(const SampleBufferRef& frame)
{
    const MediaTime pts = frame->presentationTimeStamp();
    const MediaTime fd = frameDuration();
    if (!pts.isNumeric() || !fd.isNumeric() || fd.value <= 0)
        return;
    if (m_nextPicturePTS) {
        const MediaTime gap = pts - *m_nextPicturePTS;
        // Under half a frame is the timing's own rounding.
        if (gap.isNumeric() && compare(multiply(gap, 2), fd) >= 0 &&
            compare(gap, MediaTime::make(kMaxSkippedPictureSeconds, 1)) <= 0) {
            m_skippedPictures += gap;
            m_blockSkips.push_back({m_framesInBlock, m_skippedPictures});
        }
    }
    m_nextPicturePTS = pts + fd;
}

int64_t QLNQuickTimeFileWriter::samplesBeforeNextSkip(size_t track) const
{
    if (m_nextBlockSkip[track] >= m_blockSkips.size())
        return INT64_MAX;
    const uint64_t at = m_blockSkips[m_nextBlockSkip[track]].frameInBlock;
    return int64_t(m_passLayout->audioSampleCountForFrameCount(at, track)) - m_blockAudioWritten[track];
}

void QLNQuickTimeFileWriter::leaveOutAudioOfSkippedPictures(size_t track)
{
    // Every skip whose first frame's audio is next: the audio of the skipped time goes. Counted
    // from the total skipped, so that rounding never adds up over many skips.
    const CMTimeScale rate = CMTimeScale(m_passLayout->parameters().audioTracks[track].sampleRate);
    while (samplesBeforeNextSkip(track) <= 0) {
        const MediaTime& skipped = m_blockSkips[m_nextBlockSkip[track]++].skippedSoFar;
        const int64_t total =
            skipped.convertScale(rate, MediaTimeRoundingMethod::RoundHalfAwayFromZero).value;
        m_audioToLeaveOut[track] += std::max<int64_t>(0, total - m_audioLeftOut[track]);
        m_audioLeftOut[track] = std::max(m_audioLeftOut[track], total);
    }
}

void QLNQuickTimeFileWriter::enterPart(uint64_t offsetInBlock)
{
    m_partCursor = m_blockStart + offsetInBlock;
}

int64_t QLNQuickTimeFileWriter::audioOwed(size_t track) const
{
    const int64_t due = int64_t(m_passLayout->audioSampleCountForFrameCount(m_framesWritten, track));
    return std::max<int64_t>(0, due - m_audioSamplesWritten[track]);
}

uint32_t QLNQuickTimeFileWriter::timecodeSample(const QLNTimeValue& value) const
{
    return uint32_t(value.timecodeWithFrameRate(frameRate(), value.timestamp()).frameNumber());
}

void QLNQuickTimeFileWriter::endFileAfterThisFrame()
{
    for (size_t t = 0; t < m_samplesLeftToWrite.size(); ++t)
        m_samplesLeftToWrite[t] = audioOwed(t);
    m_timecodeSamplesLeftToWrite = writeGlobalTimecodeSample() ? 0 : int64_t(m_framesInBlock);
    m_ccSamplesLeftToWrite = writeClosedCaptionTrack() ? int64_t(m_framesInBlock) : 0;
    m_framesLeftToWrite = 0;
    m_currentAudioTrackIndex = 0;
    enterPart(m_samplesLeftToWrite.empty() ? m_passLayout->timecodeOffsetInBlock()
                                           : m_passLayout->audioOffsetInBlock(0));
    m_shouldStartNewSegment = true;
}

void QLNQuickTimeFileWriter::extendPlannedLength()
{
    const MediaTime d = roundedDurationForSeconds(segmentDurationInSeconds() +
                                                  QLNGrowingFileLayout::kDurationExtensionSeconds);
    const MediaTime planned = segmentDuration();
    const MediaTime fd = frameDuration();
    if (!d.isNumeric() || !planned.isNumeric() || d.value <= planned.value)
        return;
    {
        std::lock_guard lk(m_fileLock);
        m_segmentDurationAsCMTime = d;
    }
    m_segmentDurationInSeconds.store(d.seconds());
    m_segmentDurationInFrames.store(uint64_t(d.value / fd.value));
    message(QStringLiteral("Increasing file duration: regenerating header"), 2, false);
    QString path;
    {
        std::lock_guard lk(m_fileLock);
        path = m_currentPath;
    }
    generateHeader(path, true, d);
}

void QLNQuickTimeFileWriter::writeGlobalTimecode(const QLNTimeValue& value)
{
    QByteArray bytes(4, '\0');
    if (value.isValid())
        storeBE32(bytes, 0, timecodeSample(value));
    std::shared_ptr<QLNAsyncWriter> writer;
    {
        std::lock_guard lk(m_fileLock);
        writer = m_writer;
    }
    m_numberOfWritingOperations.fetch_add(1);
    std::weak_ptr<int> alive = m_lifetime;
    writer->writeData(BlockBuffer::createWithData(bytes), m_callbackQueue,
                      [this, alive, writer](int32_t error, int64_t count, double seconds) {
                          if (alive.lock())
                              onWriteCompleted(writer, error, count, seconds);
                      });
    writer->barrier([] {}); // the 4 bytes go out on their own, before the frames
    m_currentFileOffset += 4;
}

void QLNQuickTimeFileWriter::collectFrames(BlockBufferRef& data, bool* endPass)
{
    BufferQueue* video = videoBufferQueue();
    const bool global = writeGlobalTimecodeSample();
    while (m_framesLeftToWrite > 0 && data->dataLength() < kBytesPerTurn) {
        SampleBufferRef frame = video->dequeue();
        if (!frame) {
            *endPass = true;
            return;
        }
        notePictureTime(frame);
        if (global) {
            std::optional<QLNTimeValue> first;
            if (m_framesWritten == 0)
                first = firstTimecode();
            removefirstTimecodeFromArray();
            if (m_framesWritten == 0)
                writeGlobalTimecode(first.value_or(QLNTimeValue()));
        }
        enterPart(m_framesInBlock * m_S);
        BlockBufferRef bytes = newBlockDataWithSampleBuffer(frame, 0);
        const size_t length = bytes ? bytes->dataLength() : 0;
        if (length > m_S) {
            // The slot cannot hold it and the layout cannot move: the slot stays empty.
            if (!iFrameOnly()) {
                const MediaTime fd = frameDuration();
                const uint64_t group = fd.timescale % 30000 == 0 ? 15 : 12;
                const QString type = m_framesWritten % group == 0 ? QStringLiteral("I")
                                     : m_framesWritten % 3 == 0   ? QStringLiteral("P")
                                                                  : QStringLiteral("B");
                message(QStringLiteral("Frame type: %1, max I frame size: %2").arg(type).arg(qint64(m_S)), 3,
                        false);
            }
            message(QStringLiteral("Warning: Encoder produced a frame that exceeded max size (%1 > %2)")
                        .arg(quint64(length))
                        .arg(qint64(m_S)),
                    0, true);
            appendContent(data, nullptr, 0, size_t(m_S));
        } else {
            appendContent(data, bytes, 0, length);
            appendContent(data, nullptr, 0, size_t(m_S - length));
        }
        frame.reset();
        ++m_framesWritten;
        ++m_framesInBlock;

        const bool split = manualSplitFileRequested();
        if (split)
            setManualSplitFileRequested(false);
        if (m_framesWritten == segmentDurationInFrames() || split) {
            if (!increaseDurationWhenReachingDuration()) {
                endFileAfterThisFrame();
                return;
            }
            extendPlannedLength();
        }
        if (--m_framesLeftToWrite == 0) {
            std::fill(m_samplesLeftToWrite.begin(), m_samplesLeftToWrite.end(), int64_t(m_C));
            m_currentAudioTrackIndex = 0;
            m_timecodeSamplesLeftToWrite = global ? 0 : m_R;
            m_ccSamplesLeftToWrite = writeClosedCaptionTrack() ? m_R : 0;
            enterPart(m_samplesLeftToWrite.empty() ? m_passLayout->timecodeOffsetInBlock()
                                                   : m_passLayout->audioOffsetInBlock(0));
        }
    }
}

bool QLNQuickTimeFileWriter::collectAudio(BlockBufferRef& data)
{
    const size_t tracks = m_samplesLeftToWrite.size();
    while (m_currentAudioTrackIndex < tracks) {
        const size_t t = m_currentAudioTrackIndex;
        const size_t P = size_t(m_bytesPerPacket[t]);
        while (m_samplesLeftToWrite[t] > 0) {
            leaveOutAudioOfSkippedPictures(t);
            if (!m_currentAudioSampleBuffer[t]) {
                SampleBufferRef buffer = audioBufferQueue(int64_t(t))->dequeue();
                if (!buffer) {
                    if (!m_shouldStopWriting)
                        return false; // the next pass continues at this track and count
                    // The stop gives up the samples that never came; silence keeps the part whole.
                    appendContent(data, nullptr, 0, size_t(m_samplesLeftToWrite[t]) * P);
                    m_audioSamplesWritten[t] += m_samplesLeftToWrite[t]; // their place is taken
                    m_blockAudioWritten[t] += m_samplesLeftToWrite[t];
                    m_samplesLeftToWrite[t] = 0;
                    m_audioToLeaveOut[t] = 0;
                    break;
                }
                m_samplesLeftInCurrentAudioSampleBuffer[t] = buffer->numSamples();
                if (m_samplesLeftInCurrentAudioSampleBuffer[t] <= 0)
                    continue;
                m_currentAudioSampleBuffer[t] = std::move(buffer);
            }
            const SampleBufferRef& buffer = m_currentAudioSampleBuffer[t];
            int64_t& left = m_samplesLeftInCurrentAudioSampleBuffer[t];
            if (m_audioToLeaveOut[t] > 0) {
                const int64_t n = std::min(left, m_audioToLeaveOut[t]);
                m_audioToLeaveOut[t] -= n;
                left -= n;
            } else {
                // Up to the next skipped pictures at most: their audio is left out there.
                const int64_t n = std::min({left, m_samplesLeftToWrite[t], samplesBeforeNextSkip(t)});
                const int64_t taken = buffer->numSamples() - left;
                appendContent(data, buffer->dataBuffer(), size_t(taken) * P, size_t(n) * P);
                m_samplesLeftToWrite[t] -= n;
                m_audioSamplesWritten[t] += n;
                m_blockAudioWritten[t] += n;
                left -= n;
            }
            if (left == 0)
                m_currentAudioSampleBuffer[t].reset();
        }
        m_currentAudioTrackIndex = t + 1;
        enterPart(t + 1 < tracks ? m_passLayout->audioOffsetInBlock(t + 1)
                                 : m_passLayout->timecodeOffsetInBlock());
    }
    return true;
}

bool QLNQuickTimeFileWriter::collectTimecode(BlockBufferRef& data)
{
    if (m_timecodeSamplesLeftToWrite <= 0)
        return true;
    const int64_t needed = m_timecodeSamplesLeftToWrite;
    const int64_t available = timecodeArrayCount();
    if (available < needed && !m_shouldStopWriting)
        return false; // the block stays open until every frame's value is queued
    QByteArray bytes(qsizetype(needed * 4), '\0');
    for (int64_t i = 0; i < std::min(needed, available); ++i) {
        const std::optional<QLNTimeValue> value = firstTimecode();
        removefirstTimecodeFromArray();
        if (value)
            storeBE32(bytes, qsizetype(i * 4), timecodeSample(*value));
    }
    appendContent(data, BlockBuffer::createWithData(bytes), 0, size_t(bytes.size()));
    m_timecodeSamplesLeftToWrite = 0;
    enterPart(m_passLayout->closedCaptionOffsetInBlock());
    return true;
}

bool QLNQuickTimeFileWriter::collectCaptions(BlockBufferRef& data)
{
    BufferQueue* captions = closedCaptionBufferQueue();
    const size_t M = size_t(m_passLayout->maxClosedCaptionSize());
    while (m_ccSamplesLeftToWrite > 0) {
        SampleBufferRef sample = captions ? captions->dequeue() : nullptr;
        if (!sample) {
            if (!m_shouldStopWriting)
                return false;
            appendContent(data, nullptr, 0, size_t(m_ccSamplesLeftToWrite) * M);
            m_ccSamplesLeftToWrite = 0;
            break;
        }
        const BlockBufferRef bytes = sample->dataBuffer();
        if (!bytes)
            continue; // nothing to copy: the next sample fills the slot
        const QByteArray slot = m_passLayout->closedCaptionSlot(bytes->toByteArray());
        appendContent(data, BlockBuffer::createWithData(slot), 0, M);
        --m_ccSamplesLeftToWrite;
    }
    return true;
}

bool QLNQuickTimeFileWriter::writingTurn()
{
    if (m_numberOfWritingOperations.load() >= 2) {
        if (!m_draining)
            superviseBacklog();
        return false;
    }
    if (m_S == 0 || !m_passLayout)
        return false;
    BufferQueue* video = videoBufferQueue();
    if (m_fileIsOpen && m_framesLeftToWrite > 0) {
        const int64_t needed =
            m_draining ? 1 : std::min<int64_t>(m_framesLeftToWrite, int64_t(framesPerBlock()));
        if (video->bufferCount() < needed)
            return false;
    }
    bool progressed = false;
    bool endPass = false;
    BlockBufferRef data = BlockBuffer::createWithMemoryBlock(0);
    if (m_fileIsOpen) {
        const int64_t framesBefore = m_framesLeftToWrite;
        collectFrames(data, &endPass);
        progressed = m_framesLeftToWrite != framesBefore;
        if (m_framesLeftToWrite == 0 && !m_aborting.load()) {
            const auto before = std::make_tuple(m_currentAudioTrackIndex, m_timecodeSamplesLeftToWrite,
                                                m_ccSamplesLeftToWrite);
            if (!collectAudio(data))
                endPass = true;
            else if (!collectTimecode(data))
                endPass = true;
            else if (!collectCaptions(data))
                endPass = true;
            progressed =
                progressed || before != std::make_tuple(m_currentAudioTrackIndex,
                                                        m_timecodeSamplesLeftToWrite, m_ccSamplesLeftToWrite);
        }
        progressed = progressed || data->dataLength() > 0;
        // At the stop only the last block ends right after its parts; one followed by more
        // frames keeps its full size.
        if ((!m_shouldStopWriting || !video->isEmpty()) && m_framesLeftToWrite == 0 && blockPartsDone()) {
            if (m_shouldStartNewSegment) {
                // The file ends inside its block: only the alignment of its end is owed.
                const uint64_t end = m_currentFileOffset + data->dataLength();
                if (end % m_W != 0)
                    appendZeros(data, m_W - end % m_W);
            } else {
                padTo(data, m_blockStart + m_passLayout->bytesPerSecond());
            }
            beginBlock();
            progressed = true;
        }
        if (data->dataLength() > 0)
            writeCollected(data);
    }
    if (m_aborting.load())
        return false;
    if (m_shouldStartNewSegment && blockPartsDone()) {
        if (loop() && m_fileIsOpen) {
            startNewSegment();
        } else {
            endSegment();
            if (timecodeArrayCount() == 0 && video->isEmpty()) {
                m_framesLeftToWrite = 0;
                return false;
            }
            startNewSegment();
        }
        return true;
    }
    if (m_shouldStopWriting && blockPartsDone() && video->isEmpty())
        return false;
    return progressed && !endPass;
}

void QLNQuickTimeFileWriter::writeCollected(const BlockBufferRef& data)
{
    std::shared_ptr<QLNAsyncWriter> writer;
    {
        std::lock_guard lk(m_fileLock);
        writer = m_writer;
    }
    if (!writer)
        return;
    m_numberOfWritingOperations.fetch_add(1);
    m_currentFileOffset += data->dataLength();
    std::weak_ptr<int> alive = m_lifetime;
    writer->writeData(data, m_callbackQueue,
                      [this, alive, writer](int32_t error, int64_t count, double seconds) {
                          if (alive.lock())
                              onWriteCompleted(writer, error, count, seconds);
                      });
    // Every 5 seconds of video, what has been written goes to the disk.
    if (!m_shouldStartNewSegment && m_framesWritten % (5 * uint64_t(m_R)) == 0 &&
        m_framesWritten != m_lastFlushFrames) {
        m_lastFlushFrames = m_framesWritten;
        writer->barrier(
            [this, writer] {
                const int fd = writer->fd();
                if (fd < 0)
                    return;
                const auto start = std::chrono::steady_clock::now();
                ::fsync(fd);
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                if (seconds >= 1)
                    message(QStringLiteral(
                                "fsync: Time to flush cache to disk took %1. Make sure that your storage "
                                "have 'Disk Write Cache' Disabled")
                                .arg(seconds, 0, 'f', 2),
                            1, true);
            },
            false);
    }
}

void QLNQuickTimeFileWriter::superviseBacklog()
{
    const double t = std::max(queueSeconds(videoBufferQueue()), queueSeconds(audioBufferQueue(0)));
    const double p = m_lastBufferLengthInSeconds;
    if (t >= kAbortSeconds) {
        int32_t none = 0;
        if (m_aborting.compare_exchange_strong(none, 1)) {
            m_numberOfWritingOperations.fetch_add(2);
            const bool exists = QFileInfo::exists(currentSegmentPath());
            message(exists ? QStringLiteral(
                                 "Error: Writing is too slow... As a result, the destination will stop.")
                           : QStringLiteral(
                                 "Error: The destination volume is not available anymore. As a result, the "
                                 "destination will stop."),
                    0, true);
            std::shared_ptr<QLNAsyncWriter> writer;
            {
                std::lock_guard lk(m_fileLock);
                writer = m_writer;
            }
            if (writer)
                writer->cancel();
            notifyStoppedWriting();
        }
        dropQueuedMedia();
        return;
    }
    if (t >= 20 && p < 20)
        message(QStringLiteral(
                    "Warning: Write buffer is filling up (%1 seconds). Recording will soon stop if storage "
                    "does not catch up.")
                    .arg(20.0, 0, 'f', 0),
                1, true);
    else if (t >= 10 && t < 20 && p >= 20)
        message(QStringLiteral("Write buffer returned under %1 seconds").arg(20.0, 0, 'f', 0), 2, true);
    else if (t >= 10 && t < 20 && p < 10)
        message(QStringLiteral("Warning: Write buffer is filling up (%1 seconds). Check the storage used.")
                    .arg(10.0, 0, 'f', 0),
                2, true);
    else if (t < 10 && p >= 10)
        message(QStringLiteral("Write buffer returned under %1 seconds").arg(10.0, 0, 'f', 0), 2, true);
    m_lastBufferLengthInSeconds = t;
}

void QLNQuickTimeFileWriter::dropQueuedMedia()
{
    while (videoBufferQueue()->dequeue()) {
    }
    for (int64_t t = 0; t < numberOfAudioTracks(); ++t)
        if (BufferQueue* audio = audioBufferQueue(t))
            audio->reset();
    m_noMorePasses.store(true);
    m_operationsChanged.notify_all();
}

// A producer's thread. The writing queue may be held in a write to a wedged disk: the stop is
// reported from here, and the queued media goes once the queue gets to it (meanwhile the base
// drops whatever comes, so nothing more is held).
void QLNQuickTimeFileWriter::queuedBytesBoundWasReached()
{
    failWithErrorMessage(
        QStringLiteral("Error: Writing is too slow... As a result, the destination will stop."));
}

void QLNQuickTimeFileWriter::failWithErrorMessage(const QString& text)
{
    abortWithErrorMessage(text);
    std::weak_ptr<int> alive = m_lifetime;
    m_writingQueue->async([this, alive] {
        if (alive.lock())
            dropQueuedMedia();
    });
}

// Completion queue.
void QLNQuickTimeFileWriter::onWriteCompleted(const std::shared_ptr<QLNAsyncWriter>& writer, int32_t error,
                                              int64_t count, double seconds)
{
    if (writer)
        m_numberOfWritingOperations.fetch_sub(1);
    m_writesCompleted.fetch_add(1); // before the pass start below: see writingPass
    if (error != 0) {
        int32_t none = 0;
        if (m_aborting.compare_exchange_strong(none, 1)) {
            m_numberOfWritingOperations.fetch_add(2);
            message(QStringLiteral("Error: %1. As a result, the destination will stop.")
                        .arg(stringForError(error)),
                    0, true);
            notifyStoppedWriting();
        }
        m_operationsChanged.notify_all();
        return;
    }
    m_operationsChanged.notify_all();
    addWritingTime(seconds, count);
    if (QLNFileWriterDelegate* d = delegate()) {
        const uint64_t total = writer->totalBytesWritten();
        const std::optional<QLNGrowingFileLayout> l = layout();
        d->fileWriterWroteBytesTotalBytesWrittenTotalFramesWrittenWithAudio(
            this, count, total, l ? l->totalFramesWrittenWithAudio(total) : 0);
    }
    // Media queued while two writes were in flight waits for no further sample.
    int32_t idle = 0;
    if (!m_noMorePasses.load() && writingThreadIsRunning().compare_exchange_strong(idle, 1))
        startWritingThread();
}

void QLNQuickTimeFileWriter::abortWithErrorMessage(const QString& text)
{
    int32_t none = 0;
    if (!m_aborting.compare_exchange_strong(none, 1))
        return;
    m_numberOfWritingOperations.fetch_add(2);
    std::shared_ptr<QLNAsyncWriter> writer;
    {
        std::lock_guard lk(m_fileLock);
        writer = m_writer;
    }
    if (writer)
        writer->cancel();
    message(text, 0, true);
    notifyStoppedWriting();
    m_operationsChanged.notify_all();
}

void QLNQuickTimeFileWriter::notifyStoppedWriting()
{
    const QUrl url = currentSegmentURL();
    onMain([url](QLNQuickTimeFileWriter* w) {
        if (QLNFileWriterDelegate* d = w->delegate())
            d->fileWriterStoppedWritingBecauseOfUnrecoverableIssueAtURL(w, url);
    });
}

void QLNQuickTimeFileWriter::waitForOperationsBelowTwo()
{
    std::unique_lock lk(m_operationsLock);
    while (m_numberOfWritingOperations.load() >= 2 && !m_aborting.load() && !m_blocked.load())
        m_operationsChanged.wait_for(lk, std::chrono::milliseconds(50));
}

void QLNQuickTimeFileWriter::drain()
{
    // Everything queued before the stop is written, waiting for writes in flight instead of
    // leaving it to a next sample that will not come.
    m_draining = true;
    while (!m_aborting.load() && !m_noMorePasses.load() && !m_blocked.load()) {
        waitForOperationsBelowTwo();
        if (m_aborting.load() || m_blocked.load() || !writingTurn())
            break;
    }
    // Frames are still queued behind a block whose audio, timecode or captions will never come
    // now: that block gives them up (silence, zero samples) so the frames after it are written.
    if (!m_fileIsOpen || videoBufferQueue()->isEmpty())
        return;
    m_shouldStopWriting = true;
    while (!m_aborting.load() && !m_noMorePasses.load() && !m_blocked.load() &&
           !videoBufferQueue()->isEmpty()) {
        waitForOperationsBelowTwo();
        if (m_aborting.load() || m_blocked.load() || !writingTurn())
            break;
    }
    m_shouldStopWriting = false;
}

void QLNQuickTimeFileWriter::finalFlush()
{
    // A loop completes its last block whether its header is updated or not: otherwise that block's
    // audio, timecode and captions stay the previous pass's while its pictures are new.
    if (!m_fileIsOpen || (!updateMovieDuration() && !loop()) || m_aborting.load() ||
        m_framesLeftToWrite >= m_R)
        return;
    // A loop's slots after these frames (and their audio, timecode and captions) hold the previous
    // pass's frames, which stay in the file: only these frames' places are written.
    m_keepBytesBetweenParts = loop();
    if (m_framesLeftToWrite > 0) {
        // The block ends after the frames written: their audio, timecode and captions follow at
        // the places of a full block.
        for (size_t t = 0; t < m_samplesLeftToWrite.size(); ++t)
            m_samplesLeftToWrite[t] = audioOwed(t);
        m_timecodeSamplesLeftToWrite = writeGlobalTimecodeSample() ? 0 : int64_t(m_framesInBlock);
        m_ccSamplesLeftToWrite = writeClosedCaptionTrack() ? int64_t(m_framesInBlock) : 0;
        m_currentAudioTrackIndex = 0;
        m_framesLeftToWrite = 0;
        enterPart(m_samplesLeftToWrite.empty() ? m_passLayout->timecodeOffsetInBlock()
                                               : m_passLayout->audioOffsetInBlock(0));
    }
    m_shouldStopWriting = true;
    m_shouldStartNewSegment = false;
    while (!m_aborting.load()) {
        waitForOperationsBelowTwo();
        if (m_aborting.load() || !writingTurn())
            break;
    }
    m_keepBytesBetweenParts = false;
}
