#pragma once
// The audio an output engine hands its device: bytes in the device's format written after each
// frame it takes, and handed out a device request (n sample frames) at a time.
//
// Rules the device relies on:
// - a request finding fewer bytes than it wants gets a whole request of silence appended, so
//   that the real bytes go out first and the rest of the silence leads the next request (the
//   1601/1602 sample frames of 29.97 modes);
// - a request for one sample frame repeats the last sample frame written instead; with nothing
//   written yet it gets silence;
// - a write never goes past the room left: what does not fit is dropped and counted.
//
// One thread at a time (the output's device thread, or the main thread while it holds the
// engine's pull lock). Nothing allocates after construction.
#include <QString>
#include <array>
#include <cstdint>
#include <memory>

#include "core/audio/QLNCircularBuffer.h"

namespace engines
{

class QLNOutputAudioBuffer
{
public:
    // Sample frames of up to 32 channels of 32 bits can be repeated.
    static constexpr size_t kMaximumSampleFrameSize = 128;

    QLNOutputAudioBuffer(const QString& name, uint64_t byteCapacity, uint32_t bytesPerSampleFrame);

    uint32_t bytesPerSampleFrame() const { return m_frameSize; }
    QLNCircularBuffer& buffer() { return m_buffer; }
    const QLNCircularBuffer& buffer() const { return m_buffer; }

    // Copies at most the room left at the write position (whole sample frames) and commits it;
    // answers the bytes committed.
    uint64_t write(const void* bytes, uint64_t length);
    // Where a producer writing in place (a converter's callback) may write, and how much; commit
    // what it wrote with commit().
    uint8_t* writePointer() const { return m_buffer.getWritePointer(); }
    uint64_t writableBytes() const { return m_buffer.availableBytesForWriting(); }
    void commit(uint64_t length);
    // Zeroed sample frames at the write position.
    void writeSilence(uint64_t sampleFrames);

    // Hands out n sample frames: tops the buffer up by the rules above, then answers the read
    // position and consumes the request. The bytes stay valid until the next write. Null when n
    // sample frames cannot fit.
    enum class TopUp { None, Silence, Repeat };
    const uint8_t* handOut(uint64_t sampleFrames, TopUp* topUp = nullptr);

    // Bytes dropped because a write found no room (countDropped: by a producer writing in place).
    void countDropped(uint64_t length) { m_dropped += length; }
    uint64_t droppedBytes() const { return m_dropped; }
    void reset();

private:
    void noteLastSampleFrame(const uint8_t* end, uint64_t length);

    QLNCircularBuffer m_buffer;
    const uint32_t m_frameSize;
    std::array<uint8_t, kMaximumSampleFrameSize> m_lastSampleFrame{};
    bool m_hasLastSampleFrame = false;
    uint64_t m_dropped = 0;
};

} // namespace engines
