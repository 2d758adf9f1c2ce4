#include "platform/media/PaddedPacketBuffers.h"
#include "platform/media/FFmpeg.h"

#include <algorithm>
#include <climits>
#include <cstring>

PaddedPacketBuffers::PaddedPacketBuffers(size_t maximumBuffers) : m_maximum(maximumBuffers)
{
    m_buffers.reserve(m_maximum);
}

PaddedPacketBuffers::~PaddedPacketBuffers()
{
    // The codec may still hold references of its own: each buffer lives until the last one goes.
    for (AVBufferRef*& b : m_buffers)
        av_buffer_unref(&b);
}

AVBufferRef* PaddedPacketBuffers::freeBuffer(size_t needed)
{
    // Every buffer made or grown gets the largest size yet: a key frame then fits whichever
    // buffer is free, and growing stops at the stream's largest packet.
    size_t rounded = 4096;
    while (rounded < needed)
        rounded *= 2;
    rounded = std::max(rounded, m_largest);
    m_largest = rounded;
    // Only a buffer nobody else references may be written: the codec drops its references from
    // its own threads, and the count it leaves is read atomically. One that already fits comes
    // first, so the few large packets (key frames) keep reusing the few buffers grown for them.
    AVBufferRef** smallFree = nullptr;
    for (size_t i = 0; i < m_buffers.size(); ++i) {
        const size_t at = (m_next + i) % m_buffers.size();
        AVBufferRef*& b = m_buffers[at];
        if (!av_buffer_is_writable(b))
            continue;
        if (b->size < needed) {
            smallFree = smallFree ? smallFree : &b;
            continue;
        }
        m_next = at + 1;
        return b;
    }
    if (smallFree) {
        if (av_buffer_realloc(smallFree, rounded) < 0)
            return nullptr;
        return *smallFree;
    }
    if (m_buffers.size() >= m_maximum)
        return nullptr;
    AVBufferRef* b = nullptr;
    if (av_buffer_realloc(&b, rounded) < 0)
        return nullptr;
    m_buffers.push_back(b);
    m_next = 0;
    return b;
}

bool PaddedPacketBuffers::fill(AVPacket* packet, const BlockBuffer& data, size_t size)
{
    release(packet);
    if (size == 0 || size > size_t(INT_MAX) - AV_INPUT_BUFFER_PADDING_SIZE || size > data.dataLength())
        return false;
    const size_t needed = size + AV_INPUT_BUFFER_PADDING_SIZE;
    AVBufferRef* borrowed = freeBuffer(needed);
    AVBufferRef* buffer = borrowed;
    if (!buffer) {
        buffer = av_buffer_alloc(needed); // every kept buffer is busy: one for this packet alone
        if (!buffer)
            return false;
    }
    if (data.copyDataBytes(0, size, buffer->data) != 0) {
        if (!borrowed)
            av_buffer_unref(&buffer);
        return false;
    }
    std::memset(buffer->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet->buf = buffer;
    packet->data = buffer->data;
    packet->size = int(size);
    m_borrowed = borrowed;
    return true;
}

void PaddedPacketBuffers::release(AVPacket* packet)
{
    if (packet->buf && packet->buf == m_borrowed)
        packet->buf = nullptr;
    m_borrowed = nullptr;
    av_packet_unref(packet);
}
