// Reading a range of frames in order for a movie export, with picture repair.
#include "engines/frames/QLNEnginesLog.h"
#include "engines/reader/QLNQuickTimeFileReader.h"

namespace engines
{

void QLNQuickTimeFileReader::setExportRange(uint64_t location, uint64_t length)
{
    m_exportLocation = location;
    m_exportLength = length;
    m_nextVideo = m_nextAudio = m_nextTimecode = location;
    m_videoReturned = 0;
    m_lastGoodExportPicture.reset();
    m_framesReadAhead = 0;
    m_exportFailed.store(false);
}

bool QLNQuickTimeFileReader::readIntoBlockBuffer(const QLNBlockBufferRef& block)
{
    if (!block || m_fd < 0 || !layoutIsReadable())
        return false;
    uint8_t* memory = block->buffer();
    if (!memory || block->blockBufferSize() < m_bytesPerSecond)
        return false;
    const uint64_t first = block->range().location;
    // A finished recording's last block holds its frames up to the last written one, and the file
    // may end before the block's size.
    const uint64_t last = lastWrittenFrameNumber();
    const uint64_t frames =
        recordingFinished() && last != kNoFrameWritten && last >= first && last - first + 1 < m_R
            ? last - first + 1
            : m_R;
    block->incrementRefCount();
    uint64_t got = 0;
    const bool ok = loadBlock(block, first, first, frames, &got);
    block->decrementRefCount();
    return ok;
}

QLNBlockBufferRef QLNQuickTimeFileReader::exportBlockFor(uint64_t n)
{
    if (m_R == 0)
        return nullptr;
    const QLNBlockBufferRef block = blockStartingAt(n - n % m_R, true);
    if (!block)
        return nullptr;
    // A block that could not be read gives nothing: never a recycled block's stale frames.
    if (!block->containsFrameIndex(n) && (!readIntoBlockBuffer(block) || !block->containsFrameIndex(n)))
        return nullptr;
    return block;
}

SampleBufferRef QLNQuickTimeFileReader::copyNextVideoSampleBuffer()
{
    return exportBuffer(ExportStream::Video);
}

SampleBufferRef QLNQuickTimeFileReader::copyNextAudioSampleBuffer()
{
    return exportBuffer(ExportStream::Audio);
}

SampleBufferRef QLNQuickTimeFileReader::copyNextTimecodeSampleBuffer()
{
    return exportBuffer(ExportStream::Timecode);
}

SampleBufferRef QLNQuickTimeFileReader::exportBuffer(ExportStream stream)
{
    const uint64_t end = m_exportLocation + m_exportLength;
    if (stream != ExportStream::Video) {
        uint64_t& cursor = stream == ExportStream::Audio ? m_nextAudio : m_nextTimecode;
        if (cursor >= end)
            return nullptr;
        const QLNBlockBufferRef block = exportBlockFor(cursor);
        if (!block) {
            m_exportFailed.store(true);
            return nullptr;
        }
        const uint64_t k = cursor - block->range().location;
        ++cursor;
        return stream == ExportStream::Audio ? createAudioSampleBufferFromBlockBuffer(block, k)
                                             : createTimecodeSampleBufferFromBlockBuffer(block, k);
    }

    // Each picture returned takes the place of the next frame of the range, whatever frame it
    // came from.
    const auto placed = [this](const SampleBufferRef& picture) -> SampleBufferRef {
        const MediaTime fd = m_frameDuration;
        const MediaTime pts =
            MediaTime::make(fd.value * int64_t(m_exportLocation + m_videoReturned), fd.timescale);
        ++m_videoReturned;
        if (picture->presentationTimeStamp() == pts)
            return picture;
        return picture->copyWithNewTiming({SampleTimingInfo{fd, pts, MediaTime::invalid()}});
    };
    for (;;) {
        // Frames read ahead to find the first good picture are paid back with it.
        if (m_framesReadAhead > 0 && m_lastGoodExportPicture) {
            --m_framesReadAhead;
            return placed(m_lastGoodExportPicture);
        }
        if (m_nextVideo >= end)
            return nullptr;
        const QLNBlockBufferRef block = exportBlockFor(m_nextVideo);
        if (!block) {
            m_exportFailed.store(true);
            return nullptr;
        }
        bool valid = false;
        SampleBufferRef picture = createCompressedVideoSampleBufferFromBlockBuffer(
            block, m_nextVideo - block->range().location, &valid);
        ++m_nextVideo;
        if (picture && valid) {
            m_lastGoodExportPicture = picture;
            return placed(picture);
        }
        if (m_lastGoodExportPicture)
            return placed(m_lastGoodExportPicture);
        if (++m_framesReadAhead > kMaximumExportReadAhead) {
            logMessage(QStringLiteral("%1 Error: no readable picture in the first %2 frames of the export")
                           .arg(displayName())
                           .arg(kMaximumExportReadAhead),
                       0, true);
            m_exportFailed.store(true);
            return nullptr;
        }
    }
}

} // namespace engines
