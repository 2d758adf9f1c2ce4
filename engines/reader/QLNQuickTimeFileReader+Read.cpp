// Reading frames into the block cache: the play-head path, reading ahead, and whole seconds or
// single slots.
#include <chrono>
#include <cmath>

#include "engines/frames/QLNEnginesLog.h"
#include "engines/reader/QLNFileReaderDelegate.h"
#include "engines/reader/QLNQuickTimeFileReader.h"

namespace engines
{

namespace
{

double secondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Holds a block's count while its memory is being filled, so that no other thread recycles it.
struct BlockInUse {
    explicit BlockInUse(const QLNBlockBufferRef& b) : block(b) { block->incrementRefCount(); }
    ~BlockInUse() { block->decrementRefCount(); }
    const QLNBlockBufferRef& block;
};

} // namespace

QLNQuickTimeFileReader::Request* QLNQuickTimeFileReader::takeRequest()
{
    std::lock_guard lock(m_requestsLock);
    if (m_freeRequests.empty()) {
        m_requests.push_back(std::make_unique<Request>());
        return m_requests.back().get();
    }
    Request* r = m_freeRequests.back();
    m_freeRequests.pop_back();
    return r;
}

void QLNQuickTimeFileReader::reserveRequests(size_t count)
{
    std::lock_guard lock(m_requestsLock);
    while (m_requests.size() < count) {
        m_requests.push_back(std::make_unique<Request>());
        m_freeRequests.push_back(m_requests.back().get());
    }
}

void QLNQuickTimeFileReader::giveBackRequest(Request* request)
{
    request->frame.reset();
    request->block.reset();
    request->handler = nullptr;
    request->urgent = false;
    request->lane = nullptr;
    std::lock_guard lock(m_requestsLock);
    m_freeRequests.push_back(request);
}

bool QLNQuickTimeFileReader::v2readFrame(const QLNTimeStampedFrameRef& frame, double rate, bool shouldDecode,
                                         QLNBlockBufferRef* blockBuffer)
{
    if (!frame || m_fd < 0 || !layoutIsReadable())
        return false;
    uint64_t first = 0, k = 0;
    if (!blockStartForFrame(*frame, &first, &k))
        return false;
    const uint64_t rn = frame->fileRecordingFrameNumber();
    const uint64_t fileFirst = frame->fileFrameNumber() - k;
    const QLNBlockBufferRef block = blockStartingAt(first, true);
    if (!block)
        return false;
    uint8_t* memory = block->buffer();
    if (!memory || block->blockBufferSize() < m_bytesPerSecond)
        return false;
    const uint64_t blockOffset = fileOffsetForFrameNumber(fileFirst);
    const uint64_t lastWritten = lastWrittenFrameNumber();
    bool success = false;
    {
        BlockInUse inUse(block);
        const auto t0 = std::chrono::steady_clock::now();
        // Only a second that is whole on disk is read: nothing written means nothing readable.
        // A finished recording ends inside its last second: that second ends at its last frame.
        const bool finished = recordingFinished();
        const uint64_t frames = lastWritten == kNoFrameWritten || lastWritten < first ? 0
                                : lastWritten - first + 1 >= m_R                      ? m_R
                                : finished ? lastWritten - first + 1
                                           : 0;
        const double speed = std::fabs(rate);
        // Up to twice the speed the second is read whole, the passes after this one take their
        // pictures from it; at twice the speed a second not yet whole still gives its slots.
        const bool wholeSecond =
            speed <= 1.5 || (speed <= kWholeSecondsUpToSpeed && frames > 0 && rn - first < frames);
        if (wholeSecond) {
            if (frames == 0 || rn - first >= frames) {
                success = false;
            } else if (blockHoldsFrames(block, first, frames)) {
                success = true;
            } else {
                uint64_t got = 0;
                success = loadBlock(block, first, fileFirst, frames, &got);
                didRead(got, secondsSince(t0));
            }
        } else if (block->containsFrameIndex(rn)) {
            success = true;
        } else if (lastWritten != kNoFrameWritten && rn <= lastWritten) {
            const bool hadNone = block->frameIndexCount() == 0;
            uint64_t got = 0;
            if (preadFully(memory + k * m_maxFrameSize, m_maxFrameSize, blockOffset + k * m_maxFrameSize,
                           &got)) {
                block->addFrameIndex(rn);
                success = true;
            } else {
                logMessage(QStringLiteral("%1 Error: failed to read 1 F").arg(displayName()), 0, true);
            }
            uint64_t total = got;
            if (success && hadNone && m_audioBytesPerSecond > 0) {
                const uint64_t audioAt = m_R * m_maxFrameSize;
                if (!preadFully(memory + audioAt, m_audioBytesPerSecond, blockOffset + audioAt, &got))
                    logMessage(QStringLiteral("%1 Error: failed to read Audio").arg(displayName()), 0, true);
                total += got;
            }
            didRead(total, secondsSince(t0));
        }
    }
    if (success && shouldDecode)
        decodeFrame(frame, block, {});
    if (blockBuffer)
        *blockBuffer = block;
    return success;
}

void QLNQuickTimeFileReader::readAndDecodeFrame(const QLNTimeStampedFrameRef& frame, double rate,
                                                CompletionHandler handler)
{
    const uint64_t lastWritten = lastWrittenFrameNumber();
    if (!frame || lastWritten == kNoFrameWritten || frame->fileRecordingFrameNumber() > lastWritten) {
        if (handler)
            handler(false, QStringLiteral("Frame is not written yet"));
        return;
    }
    setLastRequestedFrame(frame);
    setLastRequestedPlaybackRate(rate);
    const uint64_t rn = frame->fileRecordingFrameNumber();
    {
        std::lock_guard lock(m_blocksLock);
        for (const QLNBlockBufferRef& b : m_blocks) {
            if (b->containsFrameIndex(rn)) {
                decodeFrame(frame, b, std::move(handler), true);
                return;
            }
        }
    }
    Request* request = takeRequest();
    request->frame = frame;
    request->rate = rate;
    request->handler = std::move(handler);
    // Every read-ahead queued before this one is cancelled, and the play-head reads far from it.
    m_latestPlayHeadRead.store(rn);
    m_playHeadReads.fetch_add(1, std::memory_order_relaxed);
    request->generation = m_readGeneration.fetch_add(1) + 1;
    m_readQueue->async([this, request] { runRead(request); });
}

void QLNQuickTimeFileReader::runRead(Request* request)
{
    const QLNTimeStampedFrameRef frame = request->frame;
    CompletionHandler handler = std::move(request->handler);
    const double rate = request->rate;
    const uint64_t rn = frame->fileRecordingFrameNumber();
    const uint64_t latest = m_latestPlayHeadRead.load();
    const bool farFromLatest = (rn > latest ? rn - latest : latest - rn) > 2 * m_R;
    const bool cancelled =
        m_stopped.load() || (request->generation != m_readGeneration.load() && farFromLatest);
    giveBackRequest(request);
    if (cancelled) {
        // Answered all the same: an owner waiting for its frame is never left waiting.
        if (handler)
            handler(false, QStringLiteral("Read cancelled"));
        return;
    }
    m_isReadingFrame.store(true);
    QLNBlockBufferRef block;
    const bool read = v2readFrame(frame, rate, false, &block);
    m_isReadingFrame.store(false);
    if (read) {
        decodeFrame(frame, block, std::move(handler), true);
        return;
    }
    if (handler)
        handler(false, QStringLiteral("Failed to Read frame %1").arg(frame->fileRecordingFrameNumber()));
}

void QLNQuickTimeFileReader::prepareReadingBasedOnFrame(const QLNTimeStampedFrameRef& frame, double rate)
{
    const uint64_t lastWritten = lastWrittenFrameNumber();
    if (!frame || lastWritten == kNoFrameWritten || frame->fileRecordingFrameNumber() > lastWritten ||
        m_stopped.load())
        return;
    const uint64_t needed = readAheadFramesRequiredForPlaybackRate(rate);
    if (needed < 2)
        return;
    if (contigusFramesAvailableForFrame(frame, rate < 0) >= needed)
        return;
    // One read ahead waits on the read queue at a time, for the newest frame asked: one queued
    // each pass while a slow disk reads a block would only pile up behind it (and grow the queue),
    // to read for frames the play head has passed by the time they run.
    {
        std::lock_guard g(m_readAheadLock);
        m_readAhead = ReadAhead{frame, rate, m_readGeneration.load()};
        if (m_readAheadQueued)
            return;
        m_readAheadQueued = true;
    }
    m_readQueue->async([this] {
        ReadAhead next;
        {
            std::lock_guard g(m_readAheadLock);
            next = std::move(m_readAhead);
            m_readAhead = ReadAhead{};
            m_readAheadQueued = false;
        }
        readAhead(next);
    });
}

void QLNQuickTimeFileReader::readAhead(const ReadAhead& ahead)
{
    const QLNTimeStampedFrameRef& frame = ahead.frame;
    if (!frame)
        return;
    const uint64_t needed = readAheadFramesRequiredForPlaybackRate(ahead.rate);
    const bool backwards = ahead.rate < 0;
    const uint64_t rn = frame->fileRecordingFrameNumber();
    uint64_t have = contigusFramesAvailableForFrame(frame, backwards);
    while (have < needed && !m_stopped.load() && ahead.generation == m_readGeneration.load()) {
        QLNTimeStampedFrameRef target = frame;
        if (have > 0) {
            if (backwards && rn < have)
                break;
            target = m_delegate
                         ? m_delegate->frameForFileRecordingFrameNumber(backwards ? rn - have : rn + have)
                         : nullptr;
        }
        if (!target || !v2readFrame(target, ahead.rate, false))
            break;
        const uint64_t now = contigusFramesAvailableForFrame(frame, backwards);
        if (now <= have)
            break;
        have = now;
    }
}

} // namespace engines
