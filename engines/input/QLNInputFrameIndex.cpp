#include "engines/input/QLNInputFrameIndex.h"

#include <algorithm>

#include "engines/frames/QLNBufferQueue.h"

namespace engines
{

QLNInputFrameIndex::QLNInputFrameIndex() : m_streamTimeQueue(std::make_shared<QLNBufferQueue>())
{
    m_streamTimeQueue->setDisplayName(QStringLiteral("tsFrames Q"));
    m_streamTimeQueue->setKeepSampleBuffersAlive(false);
}

QLNInputFrameIndex::~QLNInputFrameIndex() = default;

void QLNInputFrameIndex::clear()
{
    std::lock_guard g(m_lock);
    m_streamTimeQueue->removeAllObjects();
    m_records.clear();
    m_waiting.clear();
}

QLNTimeStampedFrameRef QLNInputFrameIndex::withOffset(int64_t offset, const QLNTimeStampedFrameRef& frame,
                                                      bool shouldLock) const
{
    if (!frame)
        return nullptr;
    std::unique_lock g(m_lock, std::defer_lock);
    if (shouldLock)
        g.lock();
    if (m_records.empty())
        return nullptr;
    const int64_t index = offset + int64_t(frame->fileRecordingFrameNumber()) -
                          int64_t(m_records.front()->fileRecordingFrameNumber());
    if (index < 0 || uint64_t(index) >= m_records.size())
        return nullptr;
    return m_records[size_t(index)];
}

QLNTimeStampedFrameRef QLNInputFrameIndex::forRecordingFrame(uint64_t number) const
{
    std::lock_guard g(m_lock);
    if (m_records.empty())
        return nullptr;
    const uint64_t index = number - m_records.front()->fileRecordingFrameNumber();
    return index < m_records.size() ? m_records[size_t(index)] : nullptr;
}

std::vector<QLNTimeStampedFrameRef> QLNInputFrameIndex::copy() const
{
    std::lock_guard g(m_lock);
    return {m_records.begin(), m_records.end()};
}

size_t QLNInputFrameIndex::count() const
{
    std::lock_guard g(m_lock);
    return m_records.size();
}

QLNTimeStampedFrameRef QLNInputFrameIndex::last() const
{
    std::lock_guard g(m_lock);
    return m_records.empty() ? nullptr : m_records.back();
}

size_t QLNInputFrameIndex::waitingCount() const
{
    std::lock_guard g(m_lock);
    return m_waiting.size();
}

void QLNInputFrameIndex::removeFirstLocked(size_t count)
{
    count = std::min(count, m_records.size());
    m_records.erase(m_records.begin(), m_records.begin() + std::ptrdiff_t(count));
}

void QLNInputFrameIndex::addToStreamTimeQueueLocked(const QLNTimeStampedFrameRef& frame, uint64_t frameNumber)
{
    m_streamTimeQueue->addTimeStampedFrame(frame, frameNumber);
}

void QLNInputFrameIndex::reserveStreamTimeQueueLocked(size_t more)
{
    m_streamTimeQueue->reserve(m_streamTimeQueue->count() + more);
}

QLNTimeStampedFrameRef QLNInputFrameIndex::lastInStreamTimeQueue() const
{
    std::lock_guard g(m_lock);
    const std::optional<uint64_t> last = m_streamTimeQueue->lastFrameNumber();
    return last ? m_streamTimeQueue->timeStampedFrameForFrameNumber(*last) : nullptr;
}

void QLNInputFrameIndex::removeLastFromStreamTimeQueue()
{
    std::lock_guard g(m_lock);
    m_streamTimeQueue->removeLastFrame();
}

void QLNInputFrameIndex::removeFromStreamTimeQueueUpTo(uint64_t recordingFrameNumber)
{
    std::lock_guard g(m_lock);
    m_streamTimeQueue->removeUpToFrameRecordingFrameNumber(recordingFrameNumber);
}

} // namespace engines
