#include "engines/input/QLNInputFrameCaches.h"

#include <algorithm>
#include <cmath>

namespace engines
{

void QLNInputFrameCaches::setLimits(uint64_t maxDecoded, uint64_t maxLive)
{
    m_maxDecoded.store(maxDecoded);
    m_maxLive.store(maxLive);
}

void QLNInputFrameCaches::addLive(const QLNTimeStampedFrameRef& frame)
{
    std::lock_guard g(m_liveLock);
    const uint64_t max = std::max<uint64_t>(1, maxLive());
    m_live.reserve(size_t(max));
    while (m_live.count() >= max)
        m_live.removeFirst();
    m_live.setObjectAtIndex(frame, frame->tsFrameNumber());
}

QLNTimeStampedFrameRef QLNInputFrameCaches::nearestLive(uint64_t tsFrameNumber, double timeStamp) const
{
    std::lock_guard g(m_liveLock);
    return m_live.nearest(tsFrameNumber, timeStamp);
}

void QLNInputFrameCaches::addDecoded(const QLNTimeStampedFrameRef& frame, std::optional<double> nearTimeStamp)
{
    std::lock_guard g(m_decodedLock);
    const uint64_t max = std::max<uint64_t>(1, maxDecoded());
    m_decoded.reserve(size_t(max));
    while (m_decoded.count() >= max) {
        if (nearTimeStamp) {
            const double first = std::fabs(m_decoded.firstObject()->timeStamp() - *nearTimeStamp);
            const double last = std::fabs(m_decoded.lastObject()->timeStamp() - *nearTimeStamp);
            if (first > last)
                m_decoded.removeFirst();
            else
                m_decoded.removeLast();
        } else {
            m_decoded.removeFirst();
        }
    }
    m_decoded.setObjectAtIndex(frame, frame->fileRecordingFrameNumber());
}

QLNTimeStampedFrameRef QLNInputFrameCaches::nearestDecoded(uint64_t recordingFrame, double timeStamp) const
{
    std::lock_guard g(m_decodedLock);
    return m_decoded.nearest(recordingFrame, timeStamp);
}

QLNInputFrameCaches::DecodedNear QLNInputFrameCaches::decodedNear(uint64_t r, bool backwards) const
{
    std::lock_guard g(m_decodedLock);
    DecodedNear near;
    near.holdsAhead = backwards ? r >= 4 && m_decoded.containsIndexesInRange(r - 4, 5)
                                : m_decoded.containsIndexesInRange(r, 5);
    near.holds = m_decoded.containsIndex(r);
    return near;
}

bool QLNInputFrameCaches::liveHolds(uint64_t tsFrameNumber) const
{
    std::lock_guard g(m_liveLock);
    return m_live.containsIndex(tsFrameNumber);
}

bool QLNInputFrameCaches::decodedHolds(uint64_t recordingFrame) const
{
    std::lock_guard g(m_decodedLock);
    return m_decoded.containsIndex(recordingFrame);
}

void QLNInputFrameCaches::clear()
{
    {
        std::lock_guard g(m_liveLock);
        m_live.clear();
    }
    std::lock_guard g(m_decodedLock);
    m_decoded.clear();
}

size_t QLNInputFrameCaches::liveCount() const
{
    std::lock_guard g(m_liveLock);
    return m_live.count();
}

size_t QLNInputFrameCaches::decodedCount() const
{
    std::lock_guard g(m_decodedLock);
    return m_decoded.count();
}

} // namespace engines
