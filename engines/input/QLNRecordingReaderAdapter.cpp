/*
 * Passes the play head's and the session's questions to one shared reader, and the reader's
 * callbacks on to the engine. The three calls that start reading or decoding run attach before
 * they hand over, so that a reader left without a delegate can again deliver frames and look up
 * records. Without a reader the queries give neutral values; without an engine decoded frames are
 * dropped and lookups come back empty.
 */
#include "engines/input/QLNRecordingReaderAdapter.h"

#include "engines/input/QLNVantrelInputEngine.h"

namespace engines
{

QLNRecordingReaderAdapter::QLNRecordingReaderAdapter(std::shared_ptr<QLNQuickTimeFileReader> reader,
                                                     QLNVantrelInputEngine* engine)
    : m_reader(std::move(reader)), m_engine(engine)
{
    attach();
}

void QLNRecordingReaderAdapter::attach()
{
    // A delegate already set stays in place and gets the callbacks; m_isDelegate then stays false
    // and the destructor leaves the reader running.
    if (m_reader && !m_reader->delegate()) {
        m_reader->setDelegate(this);
        m_isDelegate = true;
    }
}

QLNRecordingReaderAdapter::~QLNRecordingReaderAdapter()
{
    // The flag only tells that this adapter was set once. If the delegate has been cleared or
    // replaced since, the reader is not stopped here. Clearing the pointer keeps the reader from
    // calling a destroyed adapter.
    if (m_reader && m_isDelegate && m_reader->delegate() == this) {
        m_reader->stopReadingAndDecoding();
        m_reader->setDelegate(nullptr);
    }
}

QUrl QLNRecordingReaderAdapter::fileURL() const
{
    return m_reader ? m_reader->fileURL() : QUrl();
}

uint64_t QLNRecordingReaderAdapter::bytesPerSecond() const
{
    return m_reader ? m_reader->bytesPerSecond() : 0;
}

uint64_t QLNRecordingReaderAdapter::usedHeaderSize() const
{
    return m_reader ? m_reader->usedHeaderSize() : 0;
}

uint64_t QLNRecordingReaderAdapter::lastWrittenFrameNumber() const
{
    const uint64_t n =
        m_reader ? m_reader->lastWrittenFrameNumber() : QLNQuickTimeFileReader::kNoFrameWritten;
    // The reader's marker for nothing written becomes the play head's own; a missing reader takes
    // the same way, so callers test for kNoFrame alone.
    return n == QLNQuickTimeFileReader::kNoFrameWritten ? kNoFrame : n;
}

uint64_t QLNRecordingReaderAdapter::roundedFramesPerSecond() const
{
    return m_reader ? m_reader->roundedFramesPerSecond() : 0;
}

uint64_t QLNRecordingReaderAdapter::contigusFramesAvailableForFrame(const QLNTimeStampedFrameRef& frame,
                                                                    bool backwards)
{
    return m_reader ? m_reader->contigusFramesAvailableForFrame(frame, backwards) : 0;
}

void QLNRecordingReaderAdapter::readAndDecodeFrame(const QLNTimeStampedFrameRef& frame, double playbackRate,
                                                   DecodeCompletion completion)
{
    if (!m_reader) {
        // Answered before returning, so whoever waits on the completion is released even without a
        // reader.
        completion(false, QStringLiteral("No reader"));
        return;
    }
    attach();
    m_reader->readAndDecodeFrame(frame, playbackRate, std::move(completion));
}

void QLNRecordingReaderAdapter::prepareReadingBasedOnFrame(const QLNTimeStampedFrameRef& frame,
                                                           double playbackRate)
{
    if (!m_reader)
        return;
    attach();
    m_reader->prepareReadingBasedOnFrame(frame, playbackRate);
}

void QLNRecordingReaderAdapter::reservePictures(size_t count)
{
    if (m_reader)
        m_reader->reservePictures(count);
}

bool QLNRecordingReaderAdapter::decodeIfRead(const QLNTimeStampedFrameRef& frame, DecodeCompletion completion)
{
    if (!m_reader || !frame)
        return false;
    const uint64_t n = frame->fileRecordingFrameNumber();
    const QLNBlockBufferRef block = m_reader->blockBufferForFrameNumber(n, false);
    // The block found must also hold the frame. Both refusals come before the completion is handed
    // over, so false means it will not be called.
    if (!block || !block->containsFrameIndex(n))
        return false;
    attach();
    m_reader->decodeFrame(frame, block, std::move(completion));
    return true;
}

void QLNRecordingReaderAdapter::fileReaderDidDecodeFrame(QLNQuickTimeFileReader* reader,
                                                         const QLNTimeStampedFrameRef& frame)
{
    if (m_engine)
        m_engine->fileReaderDidDecodeFrame(reader, frame);
}

QLNTimeStampedFrameRef
QLNRecordingReaderAdapter::frameForFileRecordingFrameNumber(uint64_t recordingFrameNumber)
{
    return m_engine ? m_engine->frameForFileRecordingFrameNumber(recordingFrameNumber) : nullptr;
}

QString QLNRecordingReaderAdapter::displayName() const
{
    return m_engine ? m_engine->displayName() : QString();
}

} // namespace engines
