// Packets within the out point, and video and audio sample buffers over their memory.
#include "media/decoders/PackedPicture.h"
#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"
#include "platform/media/AudioStreamBasicDescription.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/PixelBuffer.h"

namespace
{

// A block over [data, data + size) of the packet that keeps the packet's buffer alive; a copy
// when the packet's data is not reference-counted.
BlockBufferRef samplesBlockOverPacket(const AVPacket* packet, int offset)
{
    // The offset must not exceed the packet size, or the unsigned length would wrap; the audio
    // caller checks for a positive payload first.
    const size_t length = size_t(packet->size - offset);
    if (!packet->buf)
        return BlockBuffer::createWithData(packet->data + offset, length);
    // The block's release callback owns this extra reference, so the caller may unref the packet
    // while the sample is still in use.
    std::shared_ptr<AVBufferRef> ref = AVBufferRefPtr(av_buffer_ref(packet->buf));
    if (!ref)
        return {};
    return BlockBuffer::createWithMemory(packet->data + offset, length,
                                         [ref](void*, size_t) mutable { ref.reset(); });
}

// Turns stream ticks into movie time in units of 1/tb.den. For 1001/30000, 3 ticks less an offset
// of 1001 give 3003 - 1001 = 2002, that is 2002/30000 s.
MediaTime samplesTime(int64_t ticks, AVRational tb, const MediaTime& offset)
{
    if (ticks == AV_NOPTS_VALUE)
        return MediaTime::invalid();
    // The offset has the video stream's scale, so audio usually needs the conversion: 45000/90000
    // becomes 24000 at 48000.
    const int64_t shift = offset.timescale == tb.den ? offset.value : offset.convertScale(tb.den).value;
    return MediaTime::make(ticks * tb.num - shift, tb.den);
}

} // namespace

// Returns 0 with the next packet to deliver, or -1 once reading has finished. The packet is
// emptied on each round, so the caller's previous contents do not survive.
int QLNFFmpegMovieAssetReader::nextPacket(AVPacket* packet)
{
    std::lock_guard guard(m_readerLock);
    const auto shortenToLastVideo = [this] {
        if (m_lastDTS == AV_NOPTS_VALUE || !m_videoStream || m_firstVideoDTS == AV_NOPTS_VALUE)
            return;
        const AVRational tb = m_videoStream->time_base;
        // m_lastDTS is the end of the last video packet. At 1/90000, a first dts of 3600 and a
        // last packet at 900000 lasting 3600 give 903600 - 3600 = 900000, or 10 s. An out point
        // beyond that is pulled in.
        m_duration = MediaTime::make((m_lastDTS - m_firstVideoDTS) * tb.num, tb.den);
        if (m_duration < outPoint())
            setOutPoint(m_duration);
    };
    for (;;) {
        // The end is remembered: further calls return -1 until a seek or a later out point clears
        // the flag.
        if (m_finishedReading || !m_formatContext)
            return -1;
        av_packet_unref(packet);
        // Buffered packets were read earlier than anything the demuxer still has, so they go
        // first. Any read failure counts as the end.
        if (!nextBufferedPacket(packet) && localAvReadFrame(packet) < 0) {
            m_finishedReading = true;
            if (m_shouldUpdateDurationWhenReadingAfterEOF)
                shortenToLastVideo();
            return -1;
        }
        // The index is used on the streams array below, so packets outside its range are skipped.
        if (packet->stream_index < 0 || unsigned(packet->stream_index) >= m_formatContext->nb_streams)
            continue;
        AVStream* stream = m_formatContext->streams[packet->stream_index];
        if (packet->dts == AV_NOPTS_VALUE) {
            // Closed captions are delivered even without a decode time, and so without the out
            // point check.
            if (stream == m_ccStream)
                return 0;
            if (packet->size == 0) {
                logMessage(
                    QStringLiteral(
                        "MovieAssetReader: av_read_frame was successfull but returned an empty packet"),
                    3, false);
                m_finishedReading = true;
                shortenToLastVideo();
                return -1;
            }
            continue;
        }
        if (stream == m_videoStream) {
            if (m_firstVideoDTS == AV_NOPTS_VALUE)
                m_firstVideoDTS = packet->dts;
            // Taken before the out point check, so packets past the out point also advance it; the
            // one-second rule below relies on that.
            m_lastDTS = packet->dts + packet->duration;
        }
        if (!beyondOutPoint(stream, packet->dts))
            return 0;

        bool finished = true;
        if (isLiveStream()) {
            // Live packets past the out point are dropped, not held. Reading ends once this
            // packet's time, converted to each stream's time base, is past the out point for the
            // video and all audio streams.
            for (unsigned i = 0; i < m_formatContext->nb_streams; ++i) {
                AVStream* s = m_formatContext->streams[i];
                if ((s == m_videoStream || s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) &&
                    !beyondOutPoint(s, av_rescale_q(packet->dts, stream->time_base, s->time_base)))
                    finished = false;
            }
            if (finished) {
                m_finishedReading = true;
                return -1;
            }
            continue;
        }
        // Past the out point: kept, so that a later out point loses nothing.
        if (QVariantMap* d = opaquePointerWithStream(stream))
            d->insert(isBeyondOutPoint, true);
        const bool audio = stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        bool videoPast = false;
        for (unsigned i = 0; i < m_formatContext->nb_streams; ++i) {
            const AVStream* s = m_formatContext->streams[i];
            const QVariantMap* d = opaquePointerWithStream(s);
            const bool beyond = d && d->value(isBeyondOutPoint).toBool();
            if (s == m_videoStream)
                videoPast = beyond;
            // Reading goes on while the video, or an audio stream that has a dictionary, has not
            // yet passed the out point. Audio streams without a dictionary are not waited for.
            if ((s == m_videoStream || (d && s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)) && !beyond)
                finished = false;
        }
        addBeyondOutPointPacket(packet);
        av_packet_unref(packet);
        // An audio track that ends before the out point would keep the reader holding the rest
        // of the file: a second of video past the out point without audio ends it, and so does
        // a full hold.
        if (videoPast && stream == m_videoStream) {
            // The first video packet past the out point, once the stream is flagged, sets the
            // mark. At 1/90000, a mark of 90000 ends the reading when m_lastDTS reaches 180000.
            if (m_beyondOutPointVideoDTS == AV_NOPTS_VALUE)
                m_beyondOutPointVideoDTS = m_lastDTS;
            else if (av_compare_ts(m_lastDTS - m_beyondOutPointVideoDTS, stream->time_base, 1, {1, 1}) >= 0)
                finished = true;
        } else if (audio && videoPast) {
            m_beyondOutPointVideoDTS = AV_NOPTS_VALUE; // audio is still coming
        }
        // Bounds the memory used by held packets. They stay in the list after the end is reported,
        // so updateOutPoint can still release them.
        if (m_beyondOutPointBytes > kMaximumHeldBytes)
            finished = true;
        if (finished) {
            m_finishedReading = true;
            return -1;
        }
    }
}

// Returns the next sample of any delivered track, or an empty reference at the end. Queued closed
// captions go before new packets, and trackIndex may be null.
SampleBufferRef QLNFFmpegMovieAssetReader::nextSampleBufferForTrackIndex(int32_t* trackIndex)
{
    std::lock_guard guard(m_readerLock);
    if (!m_ccQueue.empty()) {
        SampleBufferRef s = std::move(m_ccQueue.front());
        m_ccQueue.pop_front();
        if (trackIndex)
            *trackIndex = m_ccStream ? m_ccStream->index : 0;
        return s;
    }
    if (!m_packet)
        m_packet = makeAVPacket();
    AVPacket* packet = m_packet.get();
    if (!packet)
        return {};
    // Packets that yield no sample, such as those of streams not handled here, are passed over and
    // the loop reads on.
    while (nextPacket(packet) == 0) {
        AVStream* stream = m_formatContext->streams[packet->stream_index];
        SampleBufferRef s;
        int32_t track = 0;
        if (stream == m_videoStream) {
            s = createCMSampleBufferWithVideoPacket(packet);
        } else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            const QVariantMap* d = opaquePointerWithStream(stream);
            // Audio is delivered only for streams whose dictionary has an "index"; that value, not
            // the stream's own index, is the track reported.
            if (d && d->contains(QStringLiteral("index"))) {
                track = int32_t(d->value(QStringLiteral("index")).toLongLong());
                s = createCMSampleBufferWithAudioPacket(packet);
            }
        } else if (stream == m_ccStream && m_closedCaptionFormatDescription) {
            track = stream->index;
            s = createCMSampleBufferWithCCPacket(packet);
        } else if (stream == m_quickTimeDataStream && m_quickTimeDataFormatDescription) {
            s = createCMSampleBufferWithQuickTimeDataPacket(packet);
        }
        // The sample's memory has its own reference or copy, so m_packet can be emptied and reused
        // for the next read.
        av_packet_unref(packet);
        if (s) {
            if (trackIndex)
                *trackIndex = track;
            return s;
        }
    }
    return {};
}

// Wraps one video packet as a sample, compressed over the packet's memory or uncompressed as a
// picture. Empty packets, or a missing format description, give no sample.
SampleBufferRef QLNFFmpegMovieAssetReader::createCMSampleBufferWithVideoPacket(AVPacket* packet)
{
    if (!m_videoFormatDescription || packet->size <= 0)
        return {};
    const AVRational tb = m_videoStream->time_base;
    int64_t duration = packet->duration;
    if (duration == 0) {
        const AVRational r = m_videoStream->r_frame_rate;
        // One frame at the stream's rate, in ticks: 30000/1001 with a time base of 1/90000 gives
        // 3003. Without a rate, tb.den / 25 is used, here 3600.
        duration = r.num > 0 ? av_rescale_q_rnd(1, AVRational{r.den, r.num}, tb, AV_ROUND_DOWN) : tb.den / 25;
    }
    if (packet->pts == AV_NOPTS_VALUE && m_isUncompressed)
        logMessage(QStringLiteral("%1 missing pts").arg(m_sourceDescription), 0, false);
    // The order is duration, presentation time, decode time. A missing pts or dts becomes an
    // invalid time.
    const SampleTimingInfo timing{MediaTime::make(duration * tb.num, tb.den),
                                  samplesTime(packet->pts, tb, m_startOffset),
                                  samplesTime(packet->dts, tb, m_startOffset)};
    SampleBufferRef sample;
    if (m_isUncompressed) {
        sample = uncompressedSampleFromPacket(packet, timing);
    } else {
        BlockBufferRef block = samplesBlockOverPacket(packet, 0);
        if (!block)
            return {};
        sample = SampleBuffer::createReadyWithOneSample(std::move(block), m_videoFormatDescription, timing,
                                                        size_t(packet->size));
    }
    // Frames before the seek target are still delivered, because later frames may need them for
    // decoding, but are marked as not shown. seekPoint holds raw stream ticks, so it is compared
    // with the packet's pts without the start offset. A timescale of 0 means there was no seek.
    if (sample && m_seekContext.seekPoint.timescale != 0 && packet->pts != AV_NOPTS_VALUE &&
        packet->pts < m_seekContext.seekPoint.value)
        sample->setSampleAttachment(0, kCMSampleAttachmentKey_DoNotDisplay, true);
    return sample;
}

// Builds a picture over the packet's bytes instead of a block, so the sample needs a format
// description made from the picture. A layout that cannot be wrapped is logged and gives no
// sample.
SampleBufferRef QLNFFmpegMovieAssetReader::uncompressedSampleFromPacket(AVPacket* packet,
                                                                        const SampleTimingInfo& timing)
{
    const VideoDimensions dims = m_videoFormatDescription->dimensions();
    // The picture holds the packet's buffer, or for data the demuxer reuses a copy of our own.
    std::shared_ptr<AVBufferRef> ref = AVBufferRefPtr(packet->buf ? av_buffer_ref(packet->buf) : nullptr);
    std::shared_ptr<void> copy;
    void* memory = packet->data;
    if (!ref) {
        copy = AVMemoryPtr(av_memdup(packet->data, size_t(packet->size)));
        memory = copy.get();
        if (!memory)
            return {};
    }
    QString error;
    std::shared_ptr<PixelBuffer> image = packedPictureOverMemory(
        dims, m_videoFormatDescription->mediaSubType(), memory, size_t(packet->size),
        [ref, copy]() mutable {
            ref.reset();
            copy.reset();
        },
        &error);
    if (!image) {
        logMessage(QStringLiteral("%1 %2").arg(m_sourceDescription, error), 1, false);
        return {};
    }
    // Made from the first picture and reused for all later ones.
    if (!m_uncompressedVideoFormatDescription)
        m_uncompressedVideoFormatDescription =
            FormatDescription::createVideoForImageBuffer(image->pixelFormatType(), dims.width, dims.height,
                                                         image->attachments(AttachmentMode::ShouldPropagate));
    if (!m_uncompressedVideoFormatDescription)
        return {};
    return SampleBuffer::createReadyWithImageBuffer(std::move(image), m_uncompressedVideoFormatDescription,
                                                    timing);
}

// Strips any per-packet header, works out how many audio packets the payload holds and wraps it
// without the header. Tracks without a stream description, and packets with nothing after the
// header, give no sample.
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
    // At most nine AC-3 frames are described; other formats have one packet or none.
    AudioStreamPacketDescription descriptions[9];
    size_t described = 0;
    switch (asbd->mFormatID) {
    case fourCC(".mp1"):
    case fourCC(".mp2"):
    case fourCC(".mp3"):
    case kAudioFormatMPEG4AAC:
    case fourCC("alac"):
    case fourCC("flac"):
        // Variable-size formats need a description; here one covers the whole payload. Offsets
        // count from after the skipped header.
        descriptions[described++] = {0, 0, uint32_t(payload)};
        break;
    case kAudioFormatAC3: {
        // With a frame size of 1792, a payload of 5376 gives 3 frames, described at offsets 0,
        // 1792 and 3584. A payload shorter than one frame still counts as one sample, without a
        // description.
        const int64_t frames = payload / int64_t(m_ac3FrameSize ? m_ac3FrameSize : 1);
        samples = std::max<int64_t>(frames, 1);
        if (frames >= 1 && frames <= 9)
            for (int64_t i = 0; i < frames; ++i)
                descriptions[described++] = {i * (payload / frames), 0, uint32_t(payload / frames)};
        break;
    }
    case fourCC("alaw"):
    case fourCC("ima4"):
    case kAudioFormatLinearPCM:
    case fourCC("ulaw"):
        // Constant-size formats need only a count: 4096 bytes at 4 per packet give 1024. An
        // unknown packet size gives 0, and the packet is dropped below.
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
    // The pts is in the audio stream's time base but is shifted by the start offset taken from the
    // video, which keeps both tracks on one timeline.
    return SampleBuffer::createAudioReadyWithPacketDescriptions(
        std::move(block), description, samples, samplesTime(packet->pts, stream->time_base, m_startOffset),
        descriptions, described);
}
