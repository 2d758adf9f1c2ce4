// The play head's operations, kept by the engine and carried out by its play head
// (QLNInputPlayHead).
#include "engines/input/QLNVantrelInputEngine.h"

namespace engines
{

// The engine keeps no play state for these calls: each passes its arguments on unchanged, so
// whatever rules hold for a time stamp are the play head's, not set here.
uint64_t QLNVantrelInputEngine::timeStampFrameNumberForTimeStamp(double timeStamp) const
{
    return m_playHead.timeStampFrameNumber(timeStamp);
}

bool QLNVantrelInputEngine::isReadyForPlaybackAtTimeStamp(double timeStamp)
{
    return m_playHead.isReadyForPlaybackAtTimeStamp(timeStamp);
}

// The pass number is the one outputs later give to renderedFrameForReplayOutputEngine, so it has
// to reach the play head unaltered along with the completion.
void QLNVantrelInputEngine::appendFrameWithInputTimestamp(double timeStamp, double rate, bool step,
                                                          uint64_t pass,
                                                          const QLNRenderCompletion& completion)
{
    m_playHead.appendFrameWithInputTimestamp(timeStamp, rate, step, pass, completion);
}

// Frame, time stamp and rate go over in one call because they describe one request;
// setLastRequestedPlaybackRate below changes the rate alone.
void QLNVantrelInputEngine::setLastRequestedFrame(const QLNTimeStampedFrameRef& frame,
                                                  double requestedTimeStamp, double requestedPlaybackRate)
{
    m_playHead.setLastRequestedFrame(frame, requestedTimeStamp, requestedPlaybackRate);
}

// Files the frame under its pass, the number renderedFrameForReplayOutputEngine asks with.
void QLNVantrelInputEngine::appendRenderedFrame(const QLNTimeStampedFrameRef& frame, uint64_t pass,
                                                double rate, bool step)
{
    m_playHead.appendRenderedFrame(frame, pass, rate, step);
}

// The pointer type picks this overload or the next, and so the play head's own overload: an output
// has to be passed as its real class.
QLNTimeStampedFrameRef
QLNVantrelInputEngine::renderedFrameForReplayOutputEngine(QLNVantrelOutputEngine* output, uint64_t pass)
{
    return m_playHead.renderedFrameFor(output, pass);
}

QLNTimeStampedFrameRef
QLNVantrelInputEngine::renderedFrameForReplayOutputEngine(QLNReplayOutputEngine* output, uint64_t pass)
{
    return m_playHead.renderedFrameFor(output, pass);
}

void QLNVantrelInputEngine::cacheLiveFrame(const QLNTimeStampedFrameRef& frame)
{
    m_playHead.cacheLiveFrame(frame);
}

// The reader argument is unnamed because it is not used: the play head learns of the frame, not of
// which reader decoded it.
void QLNVantrelInputEngine::fileReaderDidDecodeFrame(QLNQuickTimeFileReader*,
                                                     const QLNTimeStampedFrameRef& frame)
{
    m_playHead.didDecodeFrame(frame);
}

void QLNVantrelInputEngine::cacheFrame(const QLNTimeStampedFrameRef& frame)
{
    m_playHead.cacheFrame(frame);
}

// This getter and the next four read the play head's references() and return the handle by value,
// so the caller's copy does not change when a later frame takes that place.
QLNTimeStampedFrameRef QLNVantrelInputEngine::lastReceivedFrame() const
{
    return m_playHead.references().lastReceived();
}

QLNTimeStampedFrameRef QLNVantrelInputEngine::lastRequestedFrame() const
{
    return m_playHead.references().lastRequested();
}

QLNTimeStampedFrameRef QLNVantrelInputEngine::previousRequestedFrame() const
{
    return m_playHead.references().previousRequested();
}

QLNTimeStampedFrameRef QLNVantrelInputEngine::lastRenderedFrame() const
{
    return m_playHead.references().lastRendered();
}

QLNTimeStampedFrameRef QLNVantrelInputEngine::syncFrame() const
{
    return m_playHead.references().sync();
}

// Goes straight to the references, while setLastRequestedFrame goes through the play head itself.
void QLNVantrelInputEngine::setSyncFrame(const QLNTimeStampedFrameRef& frame)
{
    m_playHead.references().setSync(frame);
}

bool QLNVantrelInputEngine::recordingWasPausedForLastRequestedFrame() const
{
    return m_playHead.recordingWasPausedForLastRequestedFrame();
}

double QLNVantrelInputEngine::lastRequestedTimeStamp() const
{
    return m_playHead.lastRequestedTimeStamp();
}

double QLNVantrelInputEngine::lastRequestedPlaybackRate() const
{
    return m_playHead.lastRequestedPlaybackRate();
}

void QLNVantrelInputEngine::setLastRequestedPlaybackRate(double rate)
{
    m_playHead.setLastRequestedPlaybackRate(rate);
}

// The optional can be empty, so test it before use; distance is passed on as given, without a null
// check here.
std::optional<QLNTimeValue> QLNVantrelInputEngine::recordedTimecodeNearestTimeStamp(double timeStamp,
                                                                                    double* distance) const
{
    return m_playHead.recordedTimecodeNearestTimeStamp(timeStamp, distance);
}

// The flag is the direction: false goes to the previous frame, true in the method below to the
// next.
void QLNVantrelInputEngine::gotoPreviousAvailableFrame()
{
    m_playHead.gotoNeighbourFrame(false);
}

void QLNVantrelInputEngine::gotoNextAvailableFrame()
{
    m_playHead.gotoNeighbourFrame(true);
}

uint64_t QLNVantrelInputEngine::fileFrameNumberForTimeStamp(double timeStamp) const
{
    return m_playHead.fileFrameNumberForTimeStamp(timeStamp);
}

double QLNVantrelInputEngine::fileOffsetInSecondsForTimeStamp(double timeStamp) const
{
    return m_playHead.fileOffsetInSecondsForTimeStamp(timeStamp);
}

// outRecordingFrame is handed on as it came; this method and the next differ in the side of the
// time stamp they search.
MediaTime
QLNVantrelInputEngine::fileOffsetInSecondsFrameGreaterOrEqualToTimeStamp(double timeStamp,
                                                                         int64_t* outRecordingFrame) const
{
    return m_playHead.fileOffsetGreaterOrEqual(timeStamp, outRecordingFrame);
}

MediaTime
QLNVantrelInputEngine::fileOffsetInSecondsFrameLessOrEqualToTimeStamp(double timeStamp,
                                                                      int64_t* outRecordingFrame) const
{
    return m_playHead.fileOffsetLessOrEqual(timeStamp, outRecordingFrame);
}

// Both kinds of output register with the same play head; remove an output through the overload of
// the same type it was added with.
void QLNVantrelInputEngine::addOutput(QLNVantrelOutputEngine* output)
{
    m_playHead.addOutput(output);
}

void QLNVantrelInputEngine::removeOutput(QLNVantrelOutputEngine* output)
{
    m_playHead.removeOutput(output);
}

void QLNVantrelInputEngine::addOutput(QLNReplayOutputEngine* output)
{
    m_playHead.addOutput(output);
}

void QLNVantrelInputEngine::removeOutput(QLNReplayOutputEngine* output)
{
    m_playHead.removeOutput(output);
}

bool QLNVantrelInputEngine::usedByAnOutput() const
{
    return m_playHead.usedByAnOutput();
}

bool QLNVantrelInputEngine::rendersPassesFrom(uint64_t pass) const
{
    return m_playHead.rendersPassesFrom(pass);
}

// A bare pointer, which does not keep the reader alive for the caller.
QLNEngineFileReader* QLNVantrelInputEngine::fileReader() const
{
    return m_playHead.fileReader();
}

} // namespace engines
