/*
 * Keeps a packet reference that is freed with the record unless the packet was given away.
 */
#include "media/ffmpeg/QLNFFmpegFrameToDecode.h"

QLNFFmpegFrameToDecode::QLNFFmpegFrameToDecode(const AVPacket* packet)
{
    if (!packet)
        return;
    m_packet = av_packet_alloc();
    if (m_packet && av_packet_ref(m_packet, packet) < 0)
        av_packet_free(&m_packet);
}

QLNFFmpegFrameToDecode::~QLNFFmpegFrameToDecode()
{
    if (m_packet && m_shouldUnrefAndFreePacket)
        av_packet_free(&m_packet);
}

AVPacketPtr QLNFFmpegFrameToDecode::takePacket()
{
    AVPacketPtr out(m_packet);
    // Clearing the pointer keeps the destructor from freeing what the caller now owns.
    m_packet = nullptr;
    return out;
}
