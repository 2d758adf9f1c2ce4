// Getting ready to read, the per-packet checks of the demuxer reads, the packets held past the
// out point and the video decoder context.
#include "core/log/QLNMaskedURL.h"
#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"
#include "media/ffmpeg/QLNMPEG2Utilities.h"
#include "platform/media/FFmpeg.h"

#include <mutex>

// Gets the reader ready, filters each packet the demuxer returns, and keeps both the packets read
// past the out point and the video decoder context. initReading samples waiting and newly read
// video packets for the start offset, the reordering distance and the MPEG-2 timestamp correction.
// localAvReadFrame discards impossible times, then repairs key flags and missing times and records
// key-frame distances for seeking. Held packets wait until updateOutPoint puts them back in front
// of m_bufferedPackets or dropHeldPackets discards them. nextPacket calls localAvReadFrame while
// holding m_readerLock, so that lock must be recursive.
void QLNFFmpegMovieAssetReader::initReading()
{
    std::lock_guard guard(m_readerLock);
    m_maxPtsDtsDelta = 0;
    if (!m_formatContext || !m_videoStream)
        return;
    const bool repairMPEG2 = m_videoStream->codecpar->codec_id == AV_CODEC_ID_MPEG2VIDEO &&
                             m_assetType != QLNAssetTypeQuickTimeMovie;
    int64_t smallestPTS = AV_NOPTS_VALUE;
    int64_t largestSize = 0;
    int64_t lastDuration = 0;
    int sampled = 0;
    const auto sample = [&](AVPacket* p) {
        // Packets without a pts do not count toward the ten, so more than ten may be read.
        if (p->stream_index != m_videoStream->index || p->pts == AV_NOPTS_VALUE)
            return;
        ++sampled;
        if (repairMPEG2) {
            uint64_t frameType = 1;
            int32_t temporalOrder = -1;
            if (QLNMPEG2Utilities::parseBufferForFrameType(p->data, size_t(std::max(p->size, 0)), &frameType,
                                                           &temporalOrder)) {
                if (frameType == 3)
                    m_hasBFrames = true;
                // With m_gopStartPTS 9000, duration 3600 and temporal order 2, 16200 is expected;
                // a pts of 9000 then stores a correction of -7200. A packet that agrees leaves an
                // earlier correction in place.
                const int64_t expected = int64_t(temporalOrder) * p->duration + m_gopStartPTS;
                if (p->pts != expected)
                    m_mpeg2OffsetToAddToComputePTS = p->pts - expected;
            }
        }
        if (smallestPTS == AV_NOPTS_VALUE || p->pts < smallestPTS)
            smallestPTS = p->pts;
        if (p->dts != AV_NOPTS_VALUE)
            m_maxPtsDtsDelta = std::max(m_maxPtsDtsDelta, p->pts - p->dts);
        largestSize = std::max<int64_t>(largestSize, p->size);
        lastDuration = p->duration;
    };
    // Packets already waiting are sampled first, so the demuxer is read only for what is still
    // lacking.
    for (const AVPacketPtr& waiting : m_bufferedPackets) {
        if (sampled >= 10)
            break;
        sample(waiting.get());
    }
    AVPacketPtr packet = makeAVPacket();
    while (packet && sampled < 10) {
        if (nextPacketAndBufferIt(packet.get()) < 0)
            break;
        sample(packet.get());
        av_packet_unref(packet.get());
    }
    const AVRational tb = m_videoStream->time_base;
    int64_t start = 0;
    // Stored in units of 1/tb.den, which lets samplesTime subtract it from video times without a
    // conversion. With no pts seen, the previous offset stays.
    if (smallestPTS != AV_NOPTS_VALUE && valueAtTimeScale(smallestPTS, tb, &start))
        m_startOffset = MediaTime::make(start, tb.den);
    // Video samples before seekPoint are marked as not to be displayed, so an earlier seek must
    // not carry over.
    m_seekContext = {};
    m_fileContext.sizeMemoryPages(largestSize, lastDuration, m_videoStream->duration,
                                  m_videoStream->r_frame_rate, tb, m_numberOfAudioStreams,
                                  fileSystemAtPath(fileURL().toLocalFile()));
}

// Adds the key flag to H.264 packets by looking at their NAL units up to the first slice. Packets
// that do not begin with 00 00 00 01 keep the demuxer's flags, and a flag already set is never
// cleared.
void QLNFFmpegMovieAssetReader::checkFrameType(AVPacket* packet)
{
    const uint8_t* d = packet->data;
    const int size = packet->size;
    if (!d || size < 5 || d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 1)
        return;
    bool sps = false;
    bool pps = false;
    for (int i = 0; i + 3 < size; ++i) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1)
            continue;
        // The low five bits are the NAL type: 0x67 gives 7 (SPS), 0x68 gives 8 (PPS) and 0x65
        // gives 5 (IDR slice).
        const int type = d[i + 3] & 0x1F;
        if (type == 7)
            sps = true;
        else if (type == 8)
            pps = true;
        else if (type == 5) {
            packet->flags |= AV_PKT_FLAG_KEY;
            return;
        } else if (type >= 1 && type <= 4) {
            // A non-IDR slice counts as a key frame only when both parameter sets came before it
            // in the same packet.
            if (sps && pps)
                packet->flags |= AV_PKT_FLAG_KEY;
            return;
        }
        // Together with the loop's ++i this steps over the three-byte start code to the NAL
        // header.
        i += 2;
    }
}

// Parses the picture header to mark type 1 pictures as key frames and to fill in a missing pts.
// False means the header could not be parsed, and the packet and outputs are then untouched.
bool QLNFFmpegMovieAssetReader::extractPtsFromMPEG2Header(AVPacket* packet, uint64_t* frameType,
                                                          int32_t* temporalOrder)
{
    uint64_t type = 0;
    int32_t order = -1;
    if (!QLNMPEG2Utilities::parseBufferForFrameType(packet->data, size_t(std::max(packet->size, 0)), &type,
                                                    &order))
        return false;
    if (type == 1)
        packet->flags = AV_PKT_FLAG_KEY;
    // This pts becomes the base from which later packets without one are computed.
    if (packet->flags == AV_PKT_FLAG_KEY && packet->pts != AV_NOPTS_VALUE)
        m_gopStartPTS = packet->pts;
    if (packet->pts == AV_NOPTS_VALUE && m_gopStartPTS != AV_NOPTS_VALUE) {
        // With base 9000, duration 3600 and correction -7200, temporal order 0 gives 1800 and
        // order 3 gives 12600.
        packet->pts = m_gopStartPTS + int64_t(order) * packet->duration + m_mpeg2OffsetToAddToComputePTS;
        logMessage(
            QStringLiteral("MovieAssetReader: Setting pts %1 for dts %2").arg(packet->pts).arg(packet->dts),
            1, false);
    }
    if (frameType)
        *frameType = type;
    if (temporalOrder)
        *temporalOrder = order;
    return true;
}

int QLNFFmpegMovieAssetReader::localAvReadFrame(AVPacket* packet)
{
    std::lock_guard guard(m_readerLock);
    if (!m_formatContext)
        return AVERROR(EINVAL);
    int ret = 0;
    if (!m_streamContext.assetReader) {
        ret = av_read_frame(m_formatContext.get(), packet);
    } else {
        // A live stream: the silence timeout counts from the start of this call (the reading
        // queue may have paused) or from the last packet. Once aborting, a call still hands out
        // what the demuxer holds, without waiting on the network.
        const double start = QLNStreamContext::monotonicSeconds();
        m_streamContext.lastDataTimestamp.store(start);
        ret = av_read_frame(m_formatContext.get(), packet);
        const double end = QLNStreamContext::monotonicSeconds();
        if (ret >= 0)
            m_streamContext.lastDataTimestamp.store(end);
        // Given up for silence, not by close(): the one call that waited that long says so.
        if (m_streamContext.aborting.load() && end - start >= m_streamContext.connectionTimeout.load()) {
            logMessage(QStringLiteral("MovieAssetReader: Error: stream clip %1 sent no data for %2 second(s)")
                           .arg(QLNMaskedURL::stringWithURL(fileURL()))
                           .arg(m_streamContext.connectionTimeout.load(), 0, 'f', 2),
                       0, true);
        }
    }
    if (ret >= 0) {
        ++m_demuxedPacketCount;
        // A damaged index can give times at the ends of the 64-bit range, where the seek's steps,
        // the key-frame intervals and the times in the stream's time base would overflow; no
        // stream comes near, so they count as none.
        const bool known =
            packet->stream_index >= 0 && unsigned(packet->stream_index) < m_formatContext->nb_streams;
        // Ticks are later multiplied by the time base's numerator, so the limit is divided by it:
        // for 1001/30000, ticks times 1001 still stays within kTimestampLimit.
        const int64_t limit =
            kTimestampLimit /
            (known ? std::max(m_formatContext->streams[packet->stream_index]->time_base.num, 1) : 1);
        for (int64_t* t : {&packet->pts, &packet->dts})
            if (*t < -limit || *t > limit)
                *t = AV_NOPTS_VALUE;
        // Zero stands for unknown; the video sample code then derives a duration from the frame
        // rate.
        if (packet->duration < 0 || packet->duration > limit)
            packet->duration = 0;
    }
    if (ret < 0 || !m_videoStream || packet->stream_index != m_videoStream->index)
        return ret;
    const AVCodecID codec = m_videoStream->codecpar->codec_id;
    if (codec == AV_CODEC_ID_H264) {
        checkFrameType(packet);
    } else if (codec == AV_CODEC_ID_MPEG2VIDEO) {
        // Kept before the header repair below can alter its pts or flags. If the reference fails,
        // the next MPEG-2 packet is tried.
        if (!m_firstMPEGPacket) {
            m_firstMPEGPacket = makeAVPacket();
            if (m_firstMPEGPacket && av_packet_ref(m_firstMPEGPacket.get(), packet) < 0)
                m_firstMPEGPacket.reset();
        }
        if (m_assetType != QLNAssetTypeQuickTimeMovie)
            extractPtsFromMPEG2Header(packet, nullptr, nullptr);
    }
    // Has to follow the codec checks above, since they may have set the key flag.
    if ((packet->flags & AV_PKT_FLAG_KEY) && packet->dts != AV_NOPTS_VALUE) {
        // The distance between key frames read one after the other, for seeks in streams
        // without a key-frame index.
        if (m_lastKeyFrameDTS != AV_NOPTS_VALUE && packet->dts > m_lastKeyFrameDTS)
            m_keyFrameInterval = std::max(m_keyFrameInterval, packet->dts - m_lastKeyFrameDTS);
        if (!m_streamContext.assetReader)
            noteKeyFrame(packet->dts, packet->pts, m_lastKeyFrameDTS);
        // Updated last, because the interval and noteKeyFrame need the previous key frame.
        // seekVideoStream clears it, so no distance is measured across a seek.
        m_lastKeyFrameDTS = packet->dts;
    }
    return ret;
}

// --- held packets ---

bool QLNFFmpegMovieAssetReader::beyondOutPoint(AVStream* stream, int64_t dts) const
{
    const MediaTime out = outPoint();
    if (!out.isNumeric())
        return false;
    const AVRational tb = stream->time_base;
    // The out point counts from the movie's start while dts includes the start offset. At 1/600,
    // an out point of 2 s and an offset of 0.5 s give 1500: dts 1499 is inside, 1500 is beyond.
    const MediaTime limit = (out + m_startOffset).convertScale(tb.den, MediaTimeRoundingMethod::QuickTime);
    return dts * tb.num >= limit.value;
}

// Holds the packet for a later out point and adds its size to the total that nextPacket checks
// against kMaximumHeldBytes. A holder without a packet is dropped uncounted.
void QLNFFmpegMovieAssetReader::addBeyondOutPointPacket(const AVPacket* packet)
{
    auto holder = std::make_unique<QLNFFmpegFrameToDecode>(packet);
    if (!holder->packet())
        return;
    m_beyondOutPointBytes += packet->size;
    m_beyondOutPointPackets.push_back(std::move(holder));
}

// The list, its byte count and the video mark behind the one-second rule must be reset together.
void QLNFFmpegMovieAssetReader::dropHeldPackets()
{
    m_beyondOutPointPackets.clear();
    m_beyondOutPointBytes = 0;
    m_beyondOutPointVideoDTS = AV_NOPTS_VALUE;
}

void QLNFFmpegMovieAssetReader::updateOutPoint(double seconds)
{
    std::lock_guard guard(m_readerLock);
    const CMTimeScale scale = m_duration.timescale > 0 ? m_duration.timescale : 1;
    // At a timescale of 600, 2.5 s becomes 1500. The rounded value serves the comparison only; the
    // seconds are passed on as given.
    const MediaTime later = MediaTime::make(std::llround(seconds * scale), scale);
    // Only a later out point releases the held packets; otherwise they stay held.
    if (later > outPoint()) {
        for (auto& [index, dictionary] : m_streamDictionaries)
            if (dictionary.contains(isBeyondOutPoint))
                dictionary.insert(isBeyondOutPoint, false);
        // Back in front of what waits in the list, in the order they were read.
        for (auto it = m_beyondOutPointPackets.rbegin(); it != m_beyondOutPointPackets.rend(); ++it)
            if (AVPacket* p = (*it)->packet()) {
                (*it)->setShouldUnrefAndFreePacket(false); // the list owns it from here
                m_bufferedPackets.push_front(AVPacketPtr(p));
            }
        dropHeldPackets();
        // Lets nextPacket deliver again after it has reported the end.
        m_finishedReading = false;
    }
    setOutPointInSeconds(seconds);
}

// --- decoder context ---

std::shared_ptr<AVCodecContext> QLNFFmpegMovieAssetReader::codecContext()
{
    std::lock_guard guard(m_readerLock);
    // Built on first use and then shared. A failure below stores nothing, so the next call tries
    // again.
    if (m_codecContext || !m_videoStream)
        return m_codecContext;
    const AVCodec* codec = avcodec_find_decoder(m_videoStream->codecpar->codec_id);
    if (!codec)
        return nullptr;
    AVCodecContextPtr context = makeAVCodecContext(codec);
    if (!context || avcodec_parameters_to_context(context.get(), m_videoStream->codecpar) < 0)
        return nullptr;
    context->pkt_timebase = m_videoStream->time_base;
    // Ownership passes to the shared pointer, whose deleter frees the context after its last user.
    // The context carries the stream's parameters but is not opened here.
    m_codecContext = std::shared_ptr<AVCodecContext>(context.release(), AVCodecContextDeleter());
    return m_codecContext;
}
