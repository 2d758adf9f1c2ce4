// Frames for the play head and the outputs, and the caches behind them.
// (Placeholder definitions until the play-head concern is built: no frame is served.)
#include "engines/controller/QLNEngineController.h"
#include "engines/input/QLNVantrelInputEngine.h"

namespace engines
{

uint64_t QLNVantrelInputEngine::timeStampFrameNumberForTimeStamp(double timeStamp) const
{
    const double fd = frameDurationInSeconds();
    return fd > 0 ? uint64_t(int64_t(QLNEngineController::roundHalfAway(timeStamp / fd))) : 0;
}

bool QLNVantrelInputEngine::isReadyForPlaybackAtTimeStamp(double)
{
    return true;
}

void QLNVantrelInputEngine::appendFrameWithInputTimestamp(double, double, bool, uint64_t,
                                                          const QLNRenderCompletion& completion)
{
    completion(false);
}

void QLNVantrelInputEngine::setLastRequestedFrame(const QLNTimeStampedFrameRef& frame,
                                                  double requestedTimeStamp, double requestedPlaybackRate)
{
    std::lock_guard g(m_framesAccessorLock);
    m_lastRequestedFrame = frame;
    setLastRequestedTimeStamp(requestedTimeStamp);
    setLastRequestedPlaybackRate(requestedPlaybackRate);
}

void QLNVantrelInputEngine::appendRenderedFrame(const QLNTimeStampedFrameRef&, uint64_t, double, bool) {}

QLNTimeStampedFrameRef QLNVantrelInputEngine::renderedFrameForReplayOutputEngine(QLNVantrelOutputEngine*,
                                                                                 uint64_t)
{
    return nullptr;
}

void QLNVantrelInputEngine::cacheLiveFrame(const QLNTimeStampedFrameRef&) {}

QLNTimeStampedFrameRef QLNVantrelInputEngine::nearestLiveFrameFromTSFrameNumber(uint64_t, double)
{
    return nullptr;
}

void QLNVantrelInputEngine::fileReaderDidDecodeFrame(QLNQuickTimeFileReader*, const QLNTimeStampedFrameRef&)
{
}

void QLNVantrelInputEngine::cacheFrame(const QLNTimeStampedFrameRef&) {}

QLNTimeStampedFrameRef QLNVantrelInputEngine::nearestCachedFrame() const
{
    return nullptr;
}

QLNTimeStampedFrameRef QLNVantrelInputEngine::lastReceivedFrame() const
{
    std::lock_guard g(m_framesAccessorLock);
    return m_lastReceivedFrame;
}

void QLNVantrelInputEngine::setLastReceivedFrame(const QLNTimeStampedFrameRef& frame)
{
    std::lock_guard g(m_framesAccessorLock);
    if (frame == m_lastReceivedFrame)
        return;
    if (frame)
        frame->incrementRefCounterWithReason();
    if (m_lastReceivedFrame)
        m_lastReceivedFrame->decrementRefCounterWithReason();
    m_lastReceivedFrame = frame;
}

QLNTimeStampedFrameRef QLNVantrelInputEngine::lastRequestedFrame() const
{
    std::lock_guard g(m_framesAccessorLock);
    return m_lastRequestedFrame;
}

QLNTimeStampedFrameRef QLNVantrelInputEngine::previousRequestedFrame() const
{
    std::lock_guard g(m_framesAccessorLock);
    return m_previousRequestedFrame;
}

void QLNVantrelInputEngine::setPreviousRequestedFrame(const QLNTimeStampedFrameRef& frame)
{
    std::lock_guard g(m_framesAccessorLock);
    m_previousRequestedFrame = frame;
}

QLNTimeStampedFrameRef QLNVantrelInputEngine::lastRenderedFrame() const
{
    std::lock_guard g(m_framesAccessorLock);
    return m_lastRenderedFrame;
}

void QLNVantrelInputEngine::setLastRenderedFrame(const QLNTimeStampedFrameRef& frame)
{
    std::lock_guard g(m_framesAccessorLock);
    m_lastRenderedFrame = frame;
}

QLNTimeStampedFrameRef QLNVantrelInputEngine::syncFrame() const
{
    std::lock_guard g(m_framesAccessorLock);
    return m_syncFrame;
}

void QLNVantrelInputEngine::setSyncFrame(const QLNTimeStampedFrameRef& frame)
{
    std::lock_guard g(m_framesAccessorLock);
    m_syncFrame = frame;
}

std::optional<QLNTimeValue> QLNVantrelInputEngine::recordedTimecodeNearestTimeStamp(double, double*) const
{
    return std::nullopt;
}

void QLNVantrelInputEngine::gotoPreviousAvailableFrame() {}

void QLNVantrelInputEngine::gotoNextAvailableFrame() {}

uint64_t QLNVantrelInputEngine::fileFrameNumberForTimeStamp(double) const
{
    return kNoFrame;
}

double QLNVantrelInputEngine::fileOffsetInSecondsForTimeStamp(double) const
{
    return 0;
}

MediaTime QLNVantrelInputEngine::fileOffsetInSecondsFrameGreaterOrEqualToTimeStamp(double, int64_t*) const
{
    return MediaTime::invalid();
}

MediaTime QLNVantrelInputEngine::fileOffsetInSecondsFrameLessOrEqualToTimeStamp(double, int64_t*) const
{
    return MediaTime::invalid();
}

void QLNVantrelInputEngine::addOutput(QLNVantrelOutputEngine* output)
{
    std::lock_guard g(m_outputsLock);
    m_outputs.insert(output);
}

void QLNVantrelInputEngine::removeOutput(QLNVantrelOutputEngine* output)
{
    std::lock_guard g(m_outputsLock);
    m_outputs.erase(output);
}

bool QLNVantrelInputEngine::usedByAnOutput() const
{
    std::lock_guard g(m_outputsLock);
    return !m_outputs.empty();
}

void QLNVantrelInputEngine::emptyCachesForDisabling() {}

} // namespace engines
