#pragma once
// The rendered frames of an input engine, by engine-controller frame index (render pass), for
// the outputs that pull them from their device threads. At most `capacity` passes are kept; a
// new pass pushes the oldest out. Decodes finish out of order, so passes are kept sorted.
//
// An output pulling a pass not yet rendered waits, but never longer than the bound it gives
// (one output frame less a margin): a frame later than that is of no use to the device, which
// then sends black and silence. Each such give-up counts as a miss.
//
// The queue holds one count of each kept frame's content reference counter (the frame's media
// stays while an output may still pull it).
//
// Thread contract: any thread; the waiting pull is woken by every add. Nothing allocates once
// the capacity is set.
#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engines/frames/QLNTimeStampedFrame.h"

namespace engines
{

class QLNOutputFrameQueue
{
public:
    enum class Outcome {
        Found,
        // The pass is older than every kept pass: dropped, never to come back.
        Gone,
        // A later pass is rendered while this one is not: it never will be.
        WillNotBeRendered,
        // Waited the whole bound.
        TimedOut,
        // The caller's condition for waiting no longer held (disabled, unused, stopping).
        Abandoned,
    };
    struct Pull {
        QLNTimeStampedFrameRef frame;
        Outcome outcome = Outcome::Abandoned;
        // With Gone: the queue held `capacity` passes, so the output runs behind the engine.
        bool queueWasFull = false;
    };

    static constexpr auto kWaitStep = std::chrono::milliseconds(2);

    explicit QLNOutputFrameQueue(size_t capacity = 10);
    ~QLNOutputFrameQueue();
    QLNOutputFrameQueue(const QLNOutputFrameQueue&) = delete;
    QLNOutputFrameQueue& operator=(const QLNOutputFrameQueue&) = delete;

    void setCapacity(size_t capacity);
    size_t capacity() const;
    size_t count() const;
    // Stores the frame for the pass (replacing one already there) and wakes waiting pulls.
    void add(const QLNTimeStampedFrameRef& frame, uint64_t index);
    void clear();
    // The kept passes as ranges, "12-15" or "(empty)"; allocates (for log lines only).
    QString indexesDescription() const;
    // Passes available from index on (last index − index + 1), 0 when empty or none.
    int64_t availableFrom(uint64_t index) const;

    // The frame of pass `index`. While it is not there and no later pass is, waits in steps of at
    // most kWaitStep as long as mayWait() answers true (asked before every step, without the
    // queue's lock) and `maxWait` has not passed.
    template <typename MayWait> Pull pull(uint64_t index, std::chrono::nanoseconds maxWait, MayWait&& mayWait)
    {
        const auto deadline = std::chrono::steady_clock::now() + maxWait;
        std::unique_lock guard(m_lock);
        for (;;) {
            Pull result;
            if (lookupLocked(index, result))
                return result;
            guard.unlock();
            const bool wait = mayWait();
            guard.lock();
            if (!wait)
                return Pull{};
            // Look again: the pass may have come while the lock was free.
            if (lookupLocked(index, result))
                return result;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                ++m_missedPulls;
                return Pull{nullptr, Outcome::TimedOut, false};
            }
            const auto step = std::min<std::chrono::nanoseconds>(kWaitStep, deadline - now);
            m_added.wait_for(guard, step);
        }
    }
    uint64_t missedPulls() const;

private:
    struct Entry {
        uint64_t index = 0;
        QLNTimeStampedFrameRef frame;
    };
    // True with a final result (found, gone, will not be rendered); false to wait.
    bool lookupLocked(uint64_t index, Pull& result) const;
    static void release(const QLNTimeStampedFrameRef& frame);

    mutable std::mutex m_lock;
    std::condition_variable m_added;
    std::vector<Entry> m_entries; // ascending index
    size_t m_capacity = 10;
    uint64_t m_missedPulls = 0;
};

} // namespace engines
