#pragma once
// A decode request still waiting for its frame: a packet record of its own that holds its own
// reference to the request's packet data, so the demuxer may reuse its packet meanwhile.
#include "media/decoders/QLNDecoderProtocol.h"
#include "platform/media/FFmpegFwd.h"

class QLNFFmpegFrameToDecode
{
public:
    // Copies the packet's fields and takes a new reference to its data (the data is copied only
    // when the packet holds no reference of its own). Null packet: an empty record.
    explicit QLNFFmpegFrameToDecode(const AVPacket* packet,
                                    QLNDecoderProtocol::CompletionHandler completionBlock = {});
    ~QLNFFmpegFrameToDecode();
    QLNFFmpegFrameToDecode(const QLNFFmpegFrameToDecode&) = delete;
    QLNFFmpegFrameToDecode& operator=(const QLNFFmpegFrameToDecode&) = delete;

    // Fills the record again for another request (a decoder's records are reused): the packet's
    // times, flags and stream, without its data or side data, and the handler. A decoder pairs by
    // time alone, and a record without data keeps no packet memory busy. Null packet: emptied.
    void reuse(const AVPacket* packet, const QLNDecoderProtocol::CompletionHandler& completionBlock);

    // Null when the record could not be made (out of memory, or a copy refused).
    AVPacket* packet() const { return m_packet.get(); }
    // The request's completion handler.
    const QLNDecoderProtocol::CompletionHandler& completionBlock() const { return m_completionBlock; }
    // YES at construction: the holder releases and frees the record when it goes away. With NO
    // the record is handed to whoever took packet(), who frees it with av_packet_free.
    void setShouldUnrefAndFreePacket(bool should) { m_shouldUnrefAndFreePacket = should; }
    bool shouldUnrefAndFreePacket() const { return m_shouldUnrefAndFreePacket; }

private:
    AVPacketPtr m_packet;
    QLNDecoderProtocol::CompletionHandler m_completionBlock;
    bool m_shouldUnrefAndFreePacket = true;
};
