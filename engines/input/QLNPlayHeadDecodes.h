#pragma once
// The decodes the play head has asked of its reader, each with the render passes waiting for its
// picture. A pass whose frame is already being decoded (read ahead, or asked by an earlier pass)
// joins that decode instead of asking again: the reader answers a second request for a frame in
// flight with a failure, and the pass would show no picture. The slots are fixed, so asking,
// joining and finishing allocate nothing; the reader's completion carries only the slot.
// Decodes ahead never take the last slots, so that a pass always finds one; a decode that has
// kept more passes waiting than it holds lets its oldest go (that pass ended without it long ago).
// A decode in flight holds its frame's content: the passes that asked for a frame let go of it
// two passes on, and a frame nobody else holds would then drop what the decode has set so far
// (the sound comes out of the block before the picture is decoded), leaving the picture alone.
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "engines/controller/QLNEngineControllerInput.h"
#include "engines/frames/QLNTimeStampedFrame.h"

namespace engines
{

class QLNPlayHeadDecodes
{
public:
    static constexpr size_t kSlots = 16;
    static constexpr size_t kSlotsForPasses = 4;
    static constexpr size_t kWaitersPerSlot = 4;

    // A render pass that gets the frame once decoded.
    struct Waiter {
        uint64_t pass = 0;
        double rate = 0;
        bool step = false;
        QLNRenderCompletion completion;
    };
    struct Slot {
        QLNTimeStampedFrameRef frame;
        std::array<Waiter, kWaitersPerSlot> waiters;
        size_t waiterCount = 0;
        bool busy = false;
    };
    enum class Outcome {
        Joined,  // the waiter joined the decode in flight for the frame
        Started, // a slot was taken: the caller asks the reader and finishes the slot
        Refused, // no slot (all busy; for a read-ahead, the frame in flight or only the passes'
                 // slots left): the caller decides
    };

    // The frame's decode in flight takes the waiter; else a free slot starts one (the waiter,
    // when given, its first). A read-ahead (no waiter) never joins. A waiter joining a full
    // decode pushes its oldest out into *evicted (when given; *hasEvicted tells).
    Outcome attach(const QLNTimeStampedFrameRef& frame, const Waiter* waiter, Slot** started,
                   Waiter* evicted = nullptr, bool* hasEvicted = nullptr)
    {
        if (hasEvicted)
            *hasEvicted = false;
        std::lock_guard g(m_lock);
        Slot* free = nullptr;
        size_t freeCount = 0;
        for (Slot& s : m_slots) {
            if (s.busy && s.frame == frame) {
                if (!waiter)
                    return Outcome::Refused;
                if (s.waiterCount == kWaitersPerSlot) {
                    if (!evicted || !hasEvicted)
                        return Outcome::Refused;
                    *evicted = std::move(s.waiters[0]);
                    *hasEvicted = true;
                    for (size_t k = 1; k < kWaitersPerSlot; ++k)
                        s.waiters[k - 1] = std::move(s.waiters[k]);
                    --s.waiterCount;
                }
                s.waiters[s.waiterCount++] = *waiter;
                return Outcome::Joined;
            }
            if (!s.busy) {
                ++freeCount;
                if (!free)
                    free = &s;
            }
        }
        if (!free || (!waiter && freeCount <= kSlotsForPasses))
            return Outcome::Refused;
        free->busy = true;
        free->frame = frame;
        if (frame)
            frame->incrementRefCounterWithReason();
        free->waiterCount = 0;
        if (waiter)
            free->waiters[free->waiterCount++] = *waiter;
        *started = free;
        return Outcome::Started;
    }

    // Ends the slot's decode: gives `each` the frame and every waiter, after freeing the slot.
    template <typename Each> void finish(Slot* slot, Each&& each)
    {
        std::array<Waiter, kWaitersPerSlot> waiters;
        size_t count = 0;
        QLNTimeStampedFrameRef frame;
        {
            std::lock_guard g(m_lock);
            frame = std::move(slot->frame);
            count = slot->waiterCount;
            for (size_t k = 0; k < count; ++k)
                waiters[k] = std::move(slot->waiters[k]);
            slot->waiterCount = 0;
            slot->busy = false;
        }
        for (size_t k = 0; k < count; ++k)
            each(frame, waiters[k]);
        // The waiters have taken their copies; a decoded frame is held on its way to the cache.
        if (frame)
            frame->decrementRefCounterWithReason();
    }

    size_t busyCount() const
    {
        std::lock_guard g(m_lock);
        size_t n = 0;
        for (const Slot& s : m_slots)
            n += s.busy ? 1 : 0;
        return n;
    }

private:
    mutable std::mutex m_lock;
    std::array<Slot, kSlots> m_slots;
};

} // namespace engines
