// Caption and VANC sample buffers from the packets of the caption and data streams.
#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"
#include "platform/captions/QLNVANCPacket.h"
#include "platform/media/FFmpeg.h"

namespace
{

// The caller must have four bytes at p, as nothing is checked here. The bytes 00 00 00 51 give 81.
uint32_t captionsBigEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// length bytes at offset of the packet, keeping its buffer alive (the packet's buffer is
// reference-counted by then).
BlockBufferRef captionsBlock(const AVPacket* packet, int offset, int length)
{
    // A second reference to the packet's buffer, so the bytes outlive the packet once the reader
    // lets go of it.
    std::shared_ptr<AVBufferRef> ref = AVBufferRefPtr(av_buffer_ref(packet->buf));
    if (!ref)
        return {};
    // The block is given the packet's own memory. Its release callback holds the extra reference
    // and drops it when the block is done with the bytes.
    return BlockBuffer::createWithMemory(packet->data + offset, size_t(length),
                                         [ref](void*, size_t) mutable { ref.reset(); });
}

// The time base's numerator goes into the value and its denominator becomes the timescale, so
// nothing is rounded: with a time base of 1001/30000, pts 10 becomes 10010/30000. A packet without
// a pts keeps an invalid presentation time.
SampleTimingInfo captionsTiming(const AVPacket* packet, const AVStream* stream)
{
    const int32_t den = stream->time_base.den;
    const int32_t num = stream->time_base.num;
    return {MediaTime::make(packet->duration * num, den),
            packet->pts == AV_NOPTS_VALUE ? MediaTime::invalid() : MediaTime::make(packet->pts * num, den),
            MediaTime::invalid()};
}

} // namespace

// Answers one sample for a caption packet, shaped by the container and the stream's description.
// When a packet holds several byte pairs, the later ones go to m_ccQueue, so a caller has to drain
// that queue as well as take the result.
SampleBufferRef QLNFFmpegMovieAssetReader::createCMSampleBufferWithCCPacket(AVPacket* packet)
{
    const FormatDescriptionRef& description = m_closedCaptionFormatDescription;
    // The eight-byte minimum covers the atom size and type read further down, and the index test
    // guards the lookup in the streams array.
    if (!description || !packet || packet->size < 8 || packet->stream_index < 0 ||
        unsigned(packet->stream_index) >= m_formatContext->nb_streams)
        return {};
    // Our own reference-counted copy of data the demuxer keeps.
    if (!packet->buf && av_packet_make_refcounted(packet) < 0)
        return {};
    const AVStream* stream = m_formatContext->streams[packet->stream_index];
    const SampleTimingInfo timing = captionsTiming(packet, stream);
    const auto whole = [&]() -> SampleBufferRef {
        BlockBufferRef block = captionsBlock(packet, 0, packet->size);
        return block ? SampleBuffer::createReadyWithOneSample(std::move(block), description, timing,
                                                              size_t(packet->size))
                     : nullptr;
    };

    if (m_assetType == QLNAssetTypeMXF) {
        const FourCharCode type = description->mediaType();
        const FourCharCode subtype = description->mediaSubType();
        if ((type == kCMMediaType_Subtitle && subtype == fourCC("op47")) ||
            (type == kCMMediaType_Metadata && subtype == fourCC("VANC")))
            return whole();
        // A SMPTE 436M ANC packet carrying a CDP: its data count is byte 18, the CDP follows.
        // Both are checked before any byte is read or written.
        if (packet->size < 19)
            return {};
        // Read before the header is rewritten, since the atom type below overwrites byte 18. A
        // count of 73 needs a packet of at least 92 bytes.
        const int count = packet->data[18];
        if (packet->size < count + 19)
            return {};
        // The header is about to be changed in place and the buffer may be shared. This call can
        // move the data, so the pointer is taken after it.
        if (av_packet_make_writable(packet) < 0)
            return {};
        uint8_t* d = packet->data;
        // The atom header replaces bytes 11 to 18, right before the CDP at byte 19. A count of 73
        // gives an atom of 81 bytes, stored as 00 00 00 51.
        const uint32_t atomSize = uint32_t(count + 8);
        d[11] = uint8_t(atomSize >> 24);
        d[12] = uint8_t(atomSize >> 16);
        d[13] = uint8_t(atomSize >> 8);
        d[14] = uint8_t(atomSize);
        memcpy(d + 15, "ccdp", 4);
        // Starting at byte 11 leaves out the rest of the ANC header. The block ends at count + 19,
        // the length checked above.
        BlockBufferRef block = captionsBlock(packet, 11, count + 8);
        return block ? SampleBuffer::createReadyWithOneSample(std::move(block), description, timing,
                                                              size_t(count + 8))
                     : nullptr;
    }
    if (m_assetType != QLNAssetTypeQuickTimeMovie && m_assetType != QLNAssetTypeLiveInput)
        return {};

    const AVRational tb = stream->time_base;
    // Brought to the stream's own timescale, so that frame.value can be added directly to a scaled
    // pts.
    const MediaTime frame = frameDuration().convertScale(tb.den, MediaTimeRoundingMethod::QuickTime);
    // One 2-byte sample per pair, a frame apart; the first is answered, the others wait.
    const auto pairs = [&](const std::vector<int>& offsets) -> SampleBufferRef {
        SampleBufferRef first;
        for (size_t k = 0; k < offsets.size(); ++k) {
            BlockBufferRef block = captionsBlock(packet, offsets[k], 2);
            // Without a reference to the buffer the remaining pairs are given up, but those
            // already made are kept.
            if (!block)
                return first;
            SampleTimingInfo t{frame, MediaTime::invalid(), MediaTime::invalid()};
            // With a time base of 1/30000 and a frame of 1001, the third pair (k = 2) is shown
            // 2002 ticks after the packet's pts.
            if (packet->pts != AV_NOPTS_VALUE)
                t.presentationTimeStamp =
                    MediaTime::make(packet->pts * tb.num + int64_t(k) * frame.value, tb.den);
            SampleBufferRef s = SampleBuffer::createReadyWithOneSample(std::move(block), description, t, 2);
            if (!s)
                continue;
            if (!first)
                first = std::move(s);
            else
                m_ccQueue.push_back(std::move(s));
        }
        return first;
    };

    const uint8_t* d = packet->data;
    const int size = packet->size;
    const bool eia608 = stream->codecpar->codec_id == AV_CODEC_ID_EIA_608;
    const uint32_t atomSize = captionsBigEndian32(d);
    const uint32_t atomType = captionsBigEndian32(d + 4);
    // Taken as an atom only if the size covers its own 8-byte header and stays inside the packet.
    // That bound keeps the pair offsets below within the data.
    if (atomSize >= 8 && atomSize <= uint32_t(size) &&
        (atomType == fourCC("cdat") || atomType == fourCC("ccdp"))) {
        if (eia608 && atomType == fourCC("cdat") && atomSize >= 9) {
            std::vector<int> offsets;
            // The pairs start after the atom header: an atom of 12 bytes gives offsets 8 and 10.
            // An odd last byte is left out.
            for (uint32_t i = 8; i + 2 <= atomSize; i += 2)
                offsets.push_back(int(i));
            return pairs(offsets);
        }
        return whole();
    }
    if (eia608 && size % 3 == 0) {
        // The demuxer hands a 'cdat' atom over as cc_data triplets: 0xFC and the field-1 pair.
        std::vector<int> offsets;
        // The offset skips the marker byte, so triplets at 0, 3 and 6 give pairs at 1, 4 and 7.
        // Triplets with another marker are passed over.
        for (int i = 0; i + 3 <= size; i += 3)
            if (d[i] == 0xFC)
                offsets.push_back(i + 1);
        return pairs(offsets);
    }
    return {};
}

// Rewraps a QuickTime data packet as MXF-style VANC data, the form that its 'VANC' metadata
// description announces. An empty result at any stage yields no sample.
SampleBufferRef QLNFFmpegMovieAssetReader::createCMSampleBufferWithQuickTimeDataPacket(AVPacket* packet)
{
    if (!m_quickTimeDataFormatDescription || !packet || packet->size < 8 ||
        m_assetType != QLNAssetTypeQuickTimeMovie || packet->stream_index < 0 ||
        unsigned(packet->stream_index) >= m_formatContext->nb_streams)
        return {};
    // A copy of the packet's bytes, so unlike the caption path this one needs no reference to the
    // packet's buffer.
    const QByteArray bytes(reinterpret_cast<const char*>(packet->data), packet->size);
    const QLNVANCPacketRef vanc = QLNVANCPacket::appleMetadataVANCPacketWithData(bytes, 10);
    if (!vanc)
        return {};
    const QByteArray data = QLNVANCPacket::MXFDataPacketWithVANCPackets({vanc});
    if (data.isEmpty())
        return {};
    BlockBufferRef block = BlockBuffer::createWithData(data);
    if (!block)
        return {};
    const SampleTimingInfo timing = captionsTiming(packet, m_formatContext->streams[packet->stream_index]);
    // The sample size is that of the rewrapped data, not of the packet it came from.
    return SampleBuffer::createReadyWithOneSample(std::move(block), m_quickTimeDataFormatDescription, timing,
                                                  size_t(data.size()));
}
