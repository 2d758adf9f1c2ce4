#pragma once
// The time-stamped frames of one input by session frame number. Several frames may share a
// number (after a resumed or re-synchronised recording): the index holds the head of a chain
// through nextFrameWithSameFrameNumber, in ascending time stamp. With keepSampleBuffersAlive the
// queue holds one content reference on every frame it holds, heads and chained frames alike, so
// a frame's media lives exactly while some holder has it.
//
// Thread contract: no lock; the input engine guards its queue with its frames lock.
#include <QString>
#include <cstdint>

#include "engines/frames/QLNDenseIndexArray.h"
#include "engines/frames/QLNTimeStampedFrame.h"

namespace engines
{

class QLNBufferQueue : public QLNDenseIndexArray<QLNTimeStampedFrameRef>
{
public:
    QLNBufferQueue() = default;
    // Every held reference is given back.
    ~QLNBufferQueue() override;
    QLNBufferQueue(const QLNBufferQueue&) = delete;
    QLNBufferQueue& operator=(const QLNBufferQueue&) = delete;

    std::optional<uint64_t> firstFrameNumber() const { return firstIndex(); }
    std::optional<uint64_t> lastFrameNumber() const { return lastIndex(); }
    // The head at that number, or none.
    QLNTimeStampedFrameRef timeStampedFrameForFrameNumber(uint64_t frameNumber) const;
    // The head at that position of the dense storage, or none past the count.
    QLNTimeStampedFrameRef timeStampedFrameAtIndex(size_t position) const;

    // Into the chain at its number, before the first member whose time stamp is at least its own.
    void addTimeStampedFrame(const QLNTimeStampedFrameRef& frame, uint64_t frameNumber);
    // The frame closest to the time stamp at the nearest number, or at the neighbouring number
    // when a frame there is strictly closer.
    QLNTimeStampedFrameRef nearestTimeStampedFrameForFrameNumber(uint64_t frameNumber,
                                                                 double timeStamp) const;
    // The member of the base's chain (base included) closest to the time stamp; the first of
    // equals wins.
    static QLNTimeStampedFrameRef timeStampedFrameNearestToTimeStamp(const QLNTimeStampedFrameRef& baseFrame,
                                                                     double timeStamp);
    // Sets frame's next, moving the queue's reference from the old next to the new one.
    void assignNextFrameWithSameFrameNumber(const QLNTimeStampedFrameRef& next,
                                            const QLNTimeStampedFrameRef& frame);

    // The first head goes; a chained head gives its place to the chain's second member.
    void removeFirstFrame();
    // The last chain member of the last number goes (the number itself when it holds one frame).
    void removeLastFrame();
    // Removes the leading heads whose recording frame number is below n.
    void removeUpToFrameRecordingFrameNumber(uint64_t n);

    // Every head's timecode and session frame number, to the console.
    void logDuplicates() const;

    bool keepSampleBuffersAlive() const { return m_keepAlive; }
    void setKeepSampleBuffersAlive(bool keep) { m_keepAlive = keep; }
    bool logRefCountModifications() const { return m_logRefCounts; }
    void setLogRefCountModifications(bool log) { m_logRefCounts = log; }

protected:
    void didInsertObject(const QLNTimeStampedFrameRef& frame) override;
    void willRemoveObject(const QLNTimeStampedFrameRef& frame) override;

private:
    QString reason(const char* format) const;
    QString reason(const char* format, const QLNTimeStampedFrame* frame) const;

    bool m_keepAlive = false;
    bool m_logRefCounts = false;
};

} // namespace engines
