// Packets within the out point, and video and audio sample buffers over their memory.
#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"
#include "platform/media/AudioStreamBasicDescription.h"

namespace
{

// A block over [data, data + size) of the packet that keeps the packet's buffer alive; a copy
// when the packet's data is not reference-counted.
BlockBufferRef samplesBlockOverPacket(const AVPacket* packet, int offset)
{
    const size_t length = size_t(packet->size - offset);
    if (!packet->buf)
        return BlockBuffer::createWithData(packet->data + offset, length);
    AVBufferRef* ref = av_buffer_ref(packet->buf);
    if (!ref)
        return {};
    return BlockBuffer::createWithMemory(packet->data + offset, length,
                                         [ref](void*, size_t) mutable { av_buffer_unref(&ref); });
}

MediaTime samplesTime(int64_t ticks, AVRational tb, const MediaTime& offset)
{
    if (ticks == AV_NOPTS_VALUE)
        return MediaTime::invalid();
    const int64_t shift = offset.timescale == tb.den ? offset.value : offset.convertScale(tb.den).value;
    return MediaTime::make(ticks * tb.num - shift, tb.den);
}

} // namespace

int QLNFFmpegMovieAssetReader::nextPacket(AVPacket* packet)
{
    std::lock_guard guard(m_readerLock);
    for (;;) {
        if (m_finishedReading || !m_formatContext)
            return -1;
        av_packet_unref(packet);
        if (!nextBufferedPacket(packet) && localAvReadFrame(packet) < 0) {
            m_finishedReading = true;
            if (m_lastDTS != AV_NOPTS_VALUE && m_shouldUpdateDurationWhenReadingAfterEOF && m_videoStream &&
                m_firstVideoDTS != AV_NOPTS_VALUE) {
                const AVRational tb = m_videoStream->time_base;
                m_duration = MediaTime::make((m_lastDTS - m_firstVideoDTS) * tb.num, tb.den);
                if (m_duration < outPoint())
                    setOutPoint(m_duration);
            }
            return -1;
        }
        if (packet->stream_index < 0 || unsigned(packet->stream_index) >= m_formatContext->nb_streams)
            continue;
        AVStream* stream = m_formatContext->streams[packet->stream_index];
        if (packet->dts == AV_NOPTS_VALUE) {
            if (stream == m_ccStream)
                return 0;
            if (packet->size == 0) {
                logMessage(
                    QStringLiteral(
                        "MovieAssetReader: av_read_frame was successfull but returned an empty packet"),
                    3, false);
                m_finishedReading = true;
                return -1;
            }
            continue;
        }
        if (stream == m_videoStream) {
            if (m_firstVideoDTS == AV_NOPTS_VALUE)
                m_firstVideoDTS = packet->dts;
            m_lastDTS = packet->dts + packet->duration;
        }
        const MediaTime out = outPoint();
        if (!out.isNumeric())
            return 0;
        const AVRational tb = stream->time_base;
        const MediaTime limit =
            (out + m_startOffset).convertScale(tb.den, MediaTimeRoundingMethod::QuickTime);
        if (packet->dts * tb.num < limit.value)
            return 0;
        // Past the out point: kept, so that a later out point loses nothing.
        if (QVariantMap* d = opaquePointerWithStream(stream))
            d->insert(isBeyondOutPoint, true);
        bool finished = true;
        for (unsigned i = 0; i < m_formatContext->nb_streams; ++i) {
            const AVStream* s = m_formatContext->streams[i];
            const QVariantMap* d = opaquePointerWithStream(s);
            if ((s == m_videoStream || (d && s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)) &&
                !(d && d->value(isBeyondOutPoint).toBool()))
                finished = false;
        }
        AVPacketPtr held = makeAVPacket();
        if (held) {
            av_packet_move_ref(held.get(), packet);
            m_beyondOutPointPackets.push_back(std::move(held));
        }
        if (finished) {
            m_finishedReading = true;
            return -1;
        }
    }
}

SampleBufferRef QLNFFmpegMovieAssetReader::nextSampleBufferForTrackIndex(int32_t* trackIndex)
{
    std::lock_guard guard(m_readerLock);
    AVPacketPtr packet = makeAVPacket();
    if (!packet)
        return {};
    while (nextPacket(packet.get()) == 0) {
        AVStream* stream = m_formatContext->streams[packet->stream_index];
        if (stream == m_videoStream) {
            if (SampleBufferRef s = createCMSampleBufferWithVideoPacket(packet.get())) {
                if (trackIndex)
                    *trackIndex = 0;
                return s;
            }
        } else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            const QVariantMap* d = opaquePointerWithStream(stream);
            if (d && d->contains(QStringLiteral("index"))) {
                if (SampleBufferRef s = createCMSampleBufferWithAudioPacket(packet.get())) {
                    if (trackIndex)
                        *trackIndex = int32_t(d->value(QStringLiteral("index")).toLongLong());
                    return s;
                }
            }
        }
    }
    return {};
}

SampleBufferRef QLNFFmpegMovieAssetReader::createCMSampleBufferWithVideoPacket(AVPacket* packet)
{
    if (!m_videoFormatDescription || packet->size <= 0)
        return {};
    const AVRational tb = m_videoStream->time_base;
    int64_t duration = packet->duration;
    if (duration == 0) {
        const AVRational r = m_videoStream->r_frame_rate;
        duration = r.num > 0 ? av_rescale_q_rnd(1, AVRational{r.den, r.num}, tb, AV_ROUND_DOWN) : tb.den / 25;
    }
    BlockBufferRef block = samplesBlockOverPacket(packet, 0);
    if (!block)
        return {};
    SampleTimingInfo timing{MediaTime::make(duration * tb.num, tb.den),
                            samplesTime(packet->pts, tb, m_startOffset),
                            samplesTime(packet->dts, tb, m_startOffset)};
    return SampleBuffer::createReady(std::move(block), m_videoFormatDescription, 1, {timing},
                                     {size_t(packet->size)});
}

SampleBufferRef QLNFFmpegMovieAssetReader::createCMSampleBufferWithAudioPacket(AVPacket* packet)
{
    AVStream* stream = m_formatContext->streams[packet->stream_index];
    const QVariantMap* d = opaquePointerWithStream(stream);
    const FormatDescriptionRef description =
        d ? audioFormatDescriptionForTrackIndex(int32_t(d->value(QStringLiteral("index")).toLongLong()))
          : nullptr;
    const AudioStreamBasicDescription* asbd = description ? description->streamBasicDescription() : nullptr;
    if (!asbd)
        return {};
    int skip = 0;
    if (stream->codecpar->codec_id == AV_CODEC_ID_PCM_DVD)
        skip = 3;
    else if (asbd->mFormatID == kAudioFormatMPEG4AAC && packet->size > 6 && packet->data[0] == 0xFF &&
             (packet->data[1] & 0xF6) == 0xF0)
        skip = (packet->data[1] & 0x01) ? 7 : 9; // protection_absent 0: a 2-byte CRC follows
    const int payload = packet->size - skip;
    if (payload <= 0)
        return {};
    int64_t samples = 1;
    std::vector<AudioStreamPacketDescription> descriptions;
    switch (asbd->mFormatID) {
    case fourCC(".mp1"):
    case fourCC(".mp2"):
    case fourCC(".mp3"):
    case kAudioFormatMPEG4AAC:
    case fourCC("alac"):
    case fourCC("flac"):
        descriptions.push_back({0, 0, uint32_t(payload)});
        break;
    case kAudioFormatAC3: {
        const int64_t frames = payload / int64_t(m_ac3FrameSize ? m_ac3FrameSize : 1);
        samples = std::max<int64_t>(frames, 1);
        if (frames >= 1 && frames <= 9)
            for (int64_t i = 0; i < frames; ++i)
                descriptions.push_back({i * (payload / frames), 0, uint32_t(payload / frames)});
        break;
    }
    case fourCC("alaw"):
    case fourCC("ima4"):
    case kAudioFormatLinearPCM:
    case fourCC("ulaw"):
        samples = asbd->mBytesPerPacket ? payload / int64_t(asbd->mBytesPerPacket) : 0;
        break;
    default:
        break;
    }
    if (samples <= 0)
        return {};
    BlockBufferRef block = samplesBlockOverPacket(packet, skip);
    if (!block)
        return {};
    return SampleBuffer::createAudioReadyWithPacketDescriptions(
        std::move(block), description, samples, samplesTime(packet->pts, stream->time_base, m_startOffset),
        std::move(descriptions));
}
