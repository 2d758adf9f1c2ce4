#pragma once
// A captured frame's buffers and stamps on their way from the capture thread to the input
// engine's hand-off queue, which makes the record: the capture thread neither allocates nor takes
// the allocator's shared locks. The capture thread fills a slot that is not busy and sets busy;
// the hand-off queue empties it and clears busy.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/devices/QLNTimeValue.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/SampleBuffer.h"

namespace engines
{

struct QLNCapturedFrameSlot {
    std::atomic<bool> busy{false}; // filled and not yet taken by the hand-off queue
    SampleBufferRef video, audio, closedCaption;
    std::optional<QLNTimeValue> timecode;
    uint64_t tsFrameNumber = 0;
    double timeStamp = 0;
    uint64_t recordingFrame = 0;
    uint64_t fileFrame = 0;
    int64_t fileOffset = 0;
    uint64_t recording = 0;
};

// The slots in turn: the capture thread fills the next one, the hand-off queue (serial, on a
// thread of its own) empties them in the same order. The slots are declared first: they outlive
// the queue's last blocks.
struct QLNCapturedFrameRing {
    static constexpr size_t kSlots = 64;
    std::array<QLNCapturedFrameSlot, kSlots> frames;
    size_t next = 0; // the capture thread's
    dispatch::QueuePtr queue;
};

} // namespace engines
