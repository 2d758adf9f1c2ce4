#pragma once
// The records of an input engine's recorded frames in memory: the ordered list (contiguous
// recording frame numbers, so that a number finds its record by subtraction), the same records by
// stream time, the paused stream times (frames received while not recording) and the records
// captured but not yet in the index file.
//
// Threads: any. Everything is under one recursive lock, the engine's frame-index lock: the members
// named ...Locked and the containers reached through records(), waiting() and paused() need it
// held (lock() or whileLocked), the others take it themselves. It is taken first whenever another
// of the engine's locks is needed with it; the capture path takes it alone.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/text/QLNIndexSet.h"
#include "engines/frames/QLNTimeStampedFrame.h"

namespace engines
{

class QLNBufferQueue;

class QLNInputFrameIndex
{
public:
    using Records = std::deque<QLNTimeStampedFrameRef>;

    QLNInputFrameIndex();
    ~QLNInputFrameIndex();
    QLNInputFrameIndex(const QLNInputFrameIndex&) = delete;
    QLNInputFrameIndex& operator=(const QLNInputFrameIndex&) = delete;

    std::recursive_mutex& lock() const { return m_lock; }
    // A template rather than a std::function, which may allocate.
    template <typename Steps> void whileLocked(Steps&& steps) const
    {
        std::lock_guard g(m_lock);
        steps();
    }
    // Under lock().
    Records& records() { return m_records; }
    const Records& records() const { return m_records; }
    Records& waiting() { return m_waiting; }
    QLNIndexSet& paused() { return m_paused; }
    const QLNIndexSet& paused() const { return m_paused; }

    // Forgets every record.
    void clear();

    // The record offset frames from frame in the ordered list (shouldLock false: under lock()).
    QLNTimeStampedFrameRef withOffset(int64_t offset, const QLNTimeStampedFrameRef& frame,
                                      bool shouldLock) const;
    QLNTimeStampedFrameRef forRecordingFrame(uint64_t number) const;
    std::vector<QLNTimeStampedFrameRef> copy() const;
    size_t count() const;
    QLNTimeStampedFrameRef last() const;
    size_t waitingCount() const;
    void removeFirstLocked(size_t count);

    // The stream-time queue (the lock taken, but for addToStreamTimeQueueLocked).
    void addToStreamTimeQueueLocked(const QLNTimeStampedFrameRef& frame, uint64_t frameNumber);
    void reserveStreamTimeQueueLocked(size_t more);
    QLNTimeStampedFrameRef lastInStreamTimeQueue() const;
    void removeLastFromStreamTimeQueue();
    void removeFromStreamTimeQueueUpTo(uint64_t recordingFrameNumber);

private:
    mutable std::recursive_mutex m_lock;
    // Records hold their media only while some cache holds them: the queue keeps none.
    std::shared_ptr<QLNBufferQueue> m_streamTimeQueue;
    Records m_records;
    QLNIndexSet m_paused;
    // In recording frame number order (work queue; the numbers are contiguous, so a deque serves
    // as the queue by recording frame number).
    Records m_waiting;
};

} // namespace engines
