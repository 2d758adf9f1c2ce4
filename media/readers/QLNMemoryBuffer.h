#pragma once
// The reusable byte buffer that holds the one-second block a recorded-clip reader read last: its
// memory is obtained once, at creation, and refilled by every read.
#include <cstddef>
#include <cstdint>
#include <memory>

class QLNMemoryBuffer
{
public:
    // The memory is not cleared: a read fills what it covers and dataLength tells how far.
    explicit QLNMemoryBuffer(uint64_t bufferSize);
    ~QLNMemoryBuffer();
    QLNMemoryBuffer(const QLNMemoryBuffer&) = delete;
    QLNMemoryBuffer& operator=(const QLNMemoryBuffer&) = delete;

    // Null when the memory could not be had.
    uint8_t* buffer() const { return m_buffer.get(); }
    uint64_t bufferSize() const { return m_buffer ? m_bufferSize : 0; }
    // Frames whose slots the buffer holds, the first at the buffer's start.
    int64_t firstFrame() const { return m_firstFrame; }
    void setFirstFrame(int64_t f) { m_firstFrame = f; }
    int64_t lastFrame() const { return m_lastFrame; }
    void setLastFrame(int64_t f) { m_lastFrame = f; }
    // Bytes of the last read; every copy out of the buffer stays below this.
    uint64_t dataLength() const { return m_dataLength; }
    void setDataLength(uint64_t n) { m_dataLength = n < bufferSize() ? n : bufferSize(); }

private:
    struct Free {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, Free> m_buffer;
    uint64_t m_bufferSize = 0;
    int64_t m_firstFrame = 0;
    int64_t m_lastFrame = 0;
    uint64_t m_dataLength = 0;
};
