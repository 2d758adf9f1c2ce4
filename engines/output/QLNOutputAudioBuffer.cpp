/*
 * Queues output audio as bytes and hands it out in blocks of whole sample frames, making up the
 * difference when too little is waiting. Audio enters through write(), or is placed at the write
 * pointer and then passed to commit(). Both note the last sample frame, which handOut() can
 * repeat.
 */
#include "engines/output/QLNOutputAudioBuffer.h"

#include <algorithm>
#include <cstring>

namespace engines
{

QLNOutputAudioBuffer::QLNOutputAudioBuffer(const QString& name, uint64_t byteCapacity,
                                           uint32_t bytesPerSampleFrame)
    : m_buffer(name, byteCapacity), m_frameSize(bytesPerSampleFrame)
{
}

void QLNOutputAudioBuffer::noteLastSampleFrame(const uint8_t* end, uint64_t length)
{
    // Input shorter than a sample frame leaves the earlier note in place; the upper limit bounds
    // the copy.
    if (m_frameSize == 0 || m_frameSize > kMaximumSampleFrameSize || length < m_frameSize)
        return;
    std::memcpy(m_lastSampleFrame.data(), end - m_frameSize, m_frameSize);
    m_hasLastSampleFrame = true;
}

uint64_t QLNOutputAudioBuffer::write(const void* bytes, uint64_t length)
{
    uint64_t room = m_buffer.availableBytesForWriting();
    // Cuts only between sample frames: with 10 bytes of room and 4-byte frames, 8 are usable, so a
    // write of 12 stores 8 and drops the newest 4.
    if (m_frameSize)
        room -= room % m_frameSize;
    const uint64_t n = std::min(length, room);
    if (length > n)
        m_dropped += length - n;
    if (n == 0)
        return 0;
    uint8_t* to = m_buffer.getWritePointer();
    std::memcpy(to, bytes, n);
    noteLastSampleFrame(to + n, n);
    m_buffer.advanceWritePointer(n);
    return n;
}

void QLNOutputAudioBuffer::commit(uint64_t length)
{
    const uint64_t n = std::min(length, m_buffer.availableBytesForWriting());
    if (n == 0)
        return;
    // Must come before the advance, while the write pointer still marks the start of the committed
    // bytes.
    noteLastSampleFrame(m_buffer.getWritePointer() + n, n);
    m_buffer.advanceWritePointer(n);
}

void QLNOutputAudioBuffer::writeSilence(uint64_t sampleFrames)
{
    const uint64_t length = sampleFrames * m_frameSize;
    const uint64_t n = std::min(length, m_buffer.availableBytesForWriting());
    if (length > n)
        m_dropped += length - n;
    if (n == 0)
        return;
    uint8_t* to = m_buffer.getWritePointer();
    std::memset(to, 0, n);
    // Silence becomes the last sample frame too, so a later repeat is silent.
    noteLastSampleFrame(to + n, n);
    m_buffer.advanceWritePointer(n);
}

const uint8_t* QLNOutputAudioBuffer::handOut(uint64_t sampleFrames, TopUp* topUp)
{
    const uint64_t w = sampleFrames * m_frameSize;
    if (topUp)
        *topUp = TopUp::None;
    if (w == 0 || w > m_buffer.byteCapacity())
        return nullptr;
    if (m_buffer.availableBytesForReading() < w) {
        // Room for w more: the unread bytes are fewer than w, so at most capacity - w remain
        // unless the buffer is smaller than two requests, where the oldest are dropped.
        if (sampleFrames == 1 && m_hasLastSampleFrame) {
            uint8_t* to = m_buffer.getWritePointer();
            std::memcpy(to, m_lastSampleFrame.data(), m_frameSize);
            m_buffer.advanceWritePointer(m_frameSize);
            if (topUp)
                *topUp = TopUp::Repeat;
        } else {
            // Adds the full request, not just the shortfall: with 8 bytes waiting and 16 wanted,
            // 16 are added and 8 of silence stay queued.
            writeSilence(sampleFrames);
            if (topUp)
                *topUp = TopUp::Silence;
        }
    }
    if (m_buffer.availableBytesForReading() < w)
        return nullptr;
    const uint8_t* out = m_buffer.getReadPointer();
    // The block becomes writable again here, so the caller must use it before new audio reaches
    // it.
    m_buffer.advanceReadPointer(w);
    return out;
}

void QLNOutputAudioBuffer::reset()
{
    m_buffer.reset();
    // Keeps audio from before the reset from being repeated.
    m_hasLastSampleFrame = false;
    m_dropped = 0;
}

} // namespace engines
