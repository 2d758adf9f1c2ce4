#pragma once
// Packet memory for libavcodec, reused from packet to packet. libavcodec reads up to
// AV_INPUT_BUFFER_PADDING_SIZE bytes past a packet's end, so a sample's bytes are copied into
// padded memory of ours. The buffers and their references stay ours: a packet only borrows one
// while it is sent, and a buffer is filled again once the codec has dropped every reference it
// took (frame threads keep a few packets). A warm decoder thus allocates nothing per packet, where
// a fresh buffer reference per packet would cost an allocation each time.
#include <cstddef>
#include <vector>

#include "platform/media/BlockBuffer.h"
#include "platform/media/FFmpegFwd.h"

class PaddedPacketBuffers
{
public:
    // Buffers kept at most; beyond them a packet gets memory of its own that it frees itself.
    explicit PaddedPacketBuffers(size_t maximumBuffers = 64);
    ~PaddedPacketBuffers();
    PaddedPacketBuffers(const PaddedPacketBuffers&) = delete;
    PaddedPacketBuffers& operator=(const PaddedPacketBuffers&) = delete;

    // Clears packet, then points it at a copy of data's first size bytes followed by zeroed
    // padding. False (packet left empty) when size is 0 or too large, the bytes cannot be read, or
    // memory runs out. Hand the packet back through release(), never av_packet_unref alone.
    bool fill(AVPacket* packet, const BlockBuffer& data, size_t size);
    // Clears packet, giving back a borrowed buffer without freeing it.
    void release(AVPacket* packet);

    size_t bufferCount() const { return m_buffers.size(); }

private:
    AVBufferRef* freeBuffer(size_t needed);

    std::vector<AVBufferRef*> m_buffers;
    size_t m_next = 0;
    size_t m_largest = 0; // bytes of the largest buffer made
    size_t m_maximum;
    AVBufferRef* m_borrowed = nullptr; // lent to the packet being sent
};
