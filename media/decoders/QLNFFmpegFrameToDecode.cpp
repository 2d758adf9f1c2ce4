/*
 * Ties a completion handler to a packet record, which holds a reference to the caller's data when
 * constructed and only the packet's fields when reused.
 */
#include "media/decoders/QLNFFmpegFrameToDecode.h"
#include "platform/media/FFmpeg.h"

QLNFFmpegFrameToDecode::QLNFFmpegFrameToDecode(const AVPacket* packet,
                                               QLNDecoderProtocol::CompletionHandler completionBlock)
    : m_completionBlock(std::move(completionBlock))
{
    // Built aside and moved in only on success, so a refused reference leaves packet() null, not
    // half filled.
    AVPacketPtr record = makeAVPacket();
    if (!record)
        return;
    if (packet && !ffCheck(av_packet_ref(record.get(), packet), "av_packet_ref"))
        return;
    m_packet = std::move(record);
}

QLNFFmpegFrameToDecode::~QLNFFmpegFrameToDecode()
{
    if (!m_shouldUnrefAndFreePacket)
        (void)m_packet.release(); // the taker of packet() frees it
}

void QLNFFmpegFrameToDecode::reuse(const AVPacket* packet,
                                   const QLNDecoderProtocol::CompletionHandler& completionBlock)
{
    m_completionBlock = completionBlock;
    if (!m_packet)
        m_packet = makeAVPacket();
    if (!m_packet)
        return;
    // Drops what the last request held and resets the fields, so a null packet ends below with an
    // empty record.
    av_packet_unref(m_packet.get());
    m_shouldUnrefAndFreePacket = true;
    if (!packet)
        return;
    m_packet->pts = packet->pts;
    m_packet->dts = packet->dts;
    m_packet->duration = packet->duration;
    m_packet->pos = packet->pos;
    m_packet->flags = packet->flags;
    m_packet->stream_index = packet->stream_index;
}
