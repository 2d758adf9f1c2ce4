#pragma once
// The sample buffers a playback session has in flight (handed to the decoder and not yet back),
// held by identity with their summed duration. Every operation takes the array's own lock, so the
// reading and the decoding threads can share one.
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

class QLNBufferArray
{
public:
    QLNBufferArray() = default;
    QLNBufferArray(const QLNBufferArray&) = delete;
    QLNBufferArray& operator=(const QLNBufferArray&) = delete;

    // Keeps a reference and appends it; a null buffer is ignored. A buffer whose duration is not a
    // number (no timing) is held but adds nothing to the duration.
    void addSampleBuffer(const SampleBufferRef& buffer);
    // Drops the first entry that is this very buffer; nothing when it is not held or null.
    void removeSampleBuffer(const SampleBufferRef& buffer);
    void removeAllSampleBuffers();

    // The sum of the held buffers' durations; zero when empty.
    MediaTime duration() const;
    int64_t count() const;

private:
    mutable std::mutex m_lock;
    std::vector<SampleBufferRef> m_items;
    MediaTime m_totalDuration = kCMTimeZero;
};
