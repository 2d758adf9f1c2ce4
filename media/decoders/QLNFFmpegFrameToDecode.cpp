#include "media/decoders/QLNFFmpegFrameToDecode.h"

QLNFFmpegFrameToDecode::QLNFFmpegFrameToDecode(const AVPacket* packet,
                                               QLNDecoderProtocol::CompletionHandler completionBlock)
    : m_completionBlock(std::move(completionBlock))
{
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
