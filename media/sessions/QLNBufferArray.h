#pragma once
// The sample buffers a playback session has in flight (handed to the decoder and not yet back),
// held by identity with their summed duration. Every change takes the array's own lock, so the
// reading and the decoding threads can share one; the duration is read without it (the render
// thread asks for it every frame and must not wait for the decoding thread).
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/foundation/PublishedValue.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

class QLNBufferArray
{
public:
    // Room for as many buffers as a decoder has in flight at once, made with the array: the first
    // frames of an item, decoded while the item before it plays, then allocate nothing.
    static constexpr size_t kReservedBuffers = 32;
    QLNBufferArray() { m_items.reserve(kReservedBuffers); }
    QLNBufferArray(const QLNBufferArray&) = delete;
    QLNBufferArray& operator=(const QLNBufferArray&) = delete;

    // Keeps a reference and appends it; a null buffer is ignored. A buffer whose duration is not a
    // number (no timing) is held but adds nothing to the duration.
    void addSampleBuffer(const SampleBufferRef& buffer);
    // Drops the first entry that is this very buffer; nothing when it is not held or null.
    void removeSampleBuffer(const SampleBufferRef& buffer);
    void removeAllSampleBuffers();

    // The sum of the held buffers' durations; zero when empty. Takes no lock.
    MediaTime duration() const { return m_publishedDuration.get(); }
    int64_t count() const;

private:
    mutable std::mutex m_lock;
    std::vector<SampleBufferRef> m_items;
    MediaTime m_totalDuration = kCMTimeZero;
    PublishedValue<MediaTime> m_publishedDuration{kCMTimeZero}; // m_totalDuration, set under m_lock
};
