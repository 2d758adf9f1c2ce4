#pragma once
// The decodes the play head has asked of its reader, each with the render passes waiting for its
// picture. A pass whose frame is already being decoded (read ahead, or asked by an earlier pass)
// joins that decode instead of asking again: the reader answers a second request for a frame in
// flight with a failure, and the pass would show no picture. The slots are fixed, so asking,
// joining and finishing allocate nothing; the reader's completion carries only the slot.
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
    static constexpr size_t kSlots = 12;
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
        Refused, // no slot (all busy, or a decode in flight with no room): the caller decides
    };

    // The frame's decode in flight takes the waiter; else a free slot starts one (the waiter,
    // when given, its first). A read-ahead (no waiter) never joins.
    Outcome attach(const QLNTimeStampedFrameRef& frame, const Waiter* waiter, Slot** started)
    {
        std::lock_guard g(m_lock);
        Slot* free = nullptr;
        for (Slot& s : m_slots) {
            if (s.busy && s.frame == frame) {
                if (!waiter || s.waiterCount == kWaitersPerSlot)
                    return Outcome::Refused;
                s.waiters[s.waiterCount++] = *waiter;
                return Outcome::Joined;
            }
            if (!s.busy && !free)
                free = &s;
        }
        if (!free)
            return Outcome::Refused;
        free->busy = true;
        free->frame = frame;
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
