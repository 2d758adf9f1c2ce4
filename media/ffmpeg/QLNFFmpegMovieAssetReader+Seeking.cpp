// Seeks that land on the frame asked for: from the key frame before it (one GOP earlier for an
// open GOP), with the frames before it marked not to be displayed.
#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"
#include "platform/media/FFmpeg.h"

#include <algorithm>
#include <mutex>

namespace
{

// A stream whose key flags lie (or are missing) would make the walk back go on for ever.
constexpr int kMaximumSeeksPerRequest = 32;

} // namespace

std::optional<int64_t>
QLNFFmpegMovieAssetReader::v2nearestTsFromAVIndexEntryForTimestamp(int64_t timestamp, bool preferNext,
                                                                   int64_t maxFrameDuration) const
{
    if (!m_videoStream)
        return std::nullopt;
    AVStream* stream = m_videoStream;
    const int count = avformat_index_get_entries_count(stream);
    if (count <= 0)
        return std::nullopt;
    const int keyIndex = av_index_search_timestamp(stream, timestamp, AVSEEK_FLAG_BACKWARD);
    const int nextIndex = av_index_search_timestamp(stream, timestamp, AVSEEK_FLAG_ANY);
    if (keyIndex < 0 || nextIndex < 0)
        return std::nullopt;
    const AVIndexEntry* key = avformat_index_get_entry(stream, keyIndex);
    const AVIndexEntry* next = avformat_index_get_entry(stream, nextIndex);
    if (!key || !next)
        return std::nullopt;
    const int64_t before = key->timestamp;
    const int64_t after = next->timestamp;
    if (!isUsableTimestamp(before) || !isUsableTimestamp(after))
        return std::nullopt;
    if (after - before > maxFrameDuration) {
        if (timestamp == before || timestamp == after)
            return timestamp;
        return std::nullopt;
    }
    const int64_t toBefore = timestamp - before;
    const int64_t toAfter = after - timestamp;
    if (toBefore == toAfter)
        return preferNext ? after : before;
    return toBefore < toAfter ? before : after;
}

void QLNFFmpegMovieAssetReader::noteKeyFrame(int64_t dts, int64_t pts, int64_t previousKeyDTS)
{
    auto it = std::lower_bound(m_knownKeyFrames.begin(), m_knownKeyFrames.end(), dts,
                               [](const KnownKeyFrame& k, int64_t d) { return k.dts < d; });
    if (it == m_knownKeyFrames.end() || it->dts != dts) {
        if (m_knownKeyFrames.size() >= kMaximumKnownKeyFrames)
            return;
        if (m_knownKeyFrames.capacity() == 0) {
            // Once, so that reading a file allocates nothing per key frame.
            const size_t offset = size_t(it - m_knownKeyFrames.begin());
            m_knownKeyFrames.reserve(1024);
            it = m_knownKeyFrames.begin() + std::ptrdiff_t(offset);
        }
        it = m_knownKeyFrames.insert(it, KnownKeyFrame{dts, pts, false});
    }
    if (previousKeyDTS != AV_NOPTS_VALUE && it != m_knownKeyFrames.begin() && (it - 1)->dts == previousKeyDTS)
        (it - 1)->nextIsAdjacent = true;
}

void QLNFFmpegMovieAssetReader::noteAdjacentKeyFrames(int64_t first, int64_t second)
{
    auto it = std::lower_bound(m_knownKeyFrames.begin(), m_knownKeyFrames.end(), first,
                               [](const KnownKeyFrame& k, int64_t d) { return k.dts < d; });
    if (it == m_knownKeyFrames.end() || it->dts != first || it + 1 == m_knownKeyFrames.end() ||
        (it + 1)->dts != second)
        return;
    it->nextIsAdjacent = true;
    m_keyFrameInterval = std::max(m_keyFrameInterval, second - first);
}

std::optional<int64_t> QLNFFmpegMovieAssetReader::knownKeyFrameBefore(int64_t target) const
{
    const auto shownAfter = [target](const KnownKeyFrame& k) {
        return (k.pts != AV_NOPTS_VALUE ? k.pts : k.dts) > target;
    };
    auto it = std::upper_bound(m_knownKeyFrames.begin(), m_knownKeyFrames.end(), target,
                               [](int64_t t, const KnownKeyFrame& k) { return t < k.dts; });
    while (it != m_knownKeyFrames.begin()) {
        const KnownKeyFrame& key = *(it - 1);
        const bool nextShownAfter = it != m_knownKeyFrames.end() && shownAfter(*it);
        if (!shownAfter(key)) {
            // Known to be the key frame before the target, or at most as far from it as key
            // frames have been apart (a key frame not yet seen in between costs less than a GOP
            // of reading).
            const bool before = key.nextIsAdjacent && nextShownAfter;
            const bool near = m_keyFrameInterval > 0 && target - key.dts <= m_keyFrameInterval;
            return before || near ? std::optional<int64_t>(key.dts) : std::nullopt;
        }
        --it; // shown after the target (B-frames before it): the GOP before
    }
    return std::nullopt;
}

bool QLNFFmpegMovieAssetReader::seekVideoStream(int64_t target, int flags)
{
    m_lastKeyFrameDTS = AV_NOPTS_VALUE; // key frames after a seek are not the next ones
    if (av_seek_frame(m_formatContext.get(), m_videoStream->index, target, flags) >= 0)
        return true;
    logMessage(
        QStringLiteral("MovieAssetReader: Error: Seek to requested frame failed, seeking will be made to "
                       "the next key frame"),
        2, false);
    return false;
}

void QLNFFmpegMovieAssetReader::seekToTime(double seconds, bool precisely, bool backwards)
{
    std::lock_guard guard(m_readerLock);
    if (!m_formatContext || !m_videoStream)
        return;
    AVStream* video = m_videoStream;
    const AVRational tb = video->time_base;
    if (tb.num <= 0 || tb.den <= 0)
        return;
    const AVRational rate = video->r_frame_rate;
    // One frame, in ticks, rounded up; a rate read from a damaged file may make it absurd, and
    // the steps back below are multiples of it.
    const int64_t oneFrame =
        rate.num > 0 && rate.den > 0
            ? std::clamp<int64_t>(
                  av_rescale_rnd(int64_t(tb.den) * rate.den, 1, int64_t(tb.num) * rate.num, AV_ROUND_UP), 1,
                  kTimestampLimit / 16)
            : 1;
    const MediaTime offset = m_startOffset.convertScale(tb.den, MediaTimeRoundingMethod::QuickTime);
    int64_t target = std::llround(std::max(seconds, 0.0) * tb.den) + offset.value;
    const MediaTime out = outPoint();
    if (out.isNumeric()) {
        const int64_t limit =
            (out + m_startOffset).convertScale(tb.den, MediaTimeRoundingMethod::QuickTime).value;
        if (target >= limit) {
            const int64_t averageFrame =
                video->nb_frames > 0 && video->duration > 0 && isUsableTimestamp(video->duration)
                    ? std::clamp<int64_t>(av_rescale(video->duration, tb.num, video->nb_frames), 0,
                                          kTimestampLimit)
                    : tb.num;
            target = limit - averageFrame;
        }
    }
    target /= tb.num; // ticks
    if (const std::optional<int64_t> snapped =
            v2nearestTsFromAVIndexEntryForTimestamp(target, !backwards, oneFrame))
        target = *snapped;
    m_timeToSeekTo = target;

    m_finishedReading = false;
    clearPacketBuffer();
    m_ccQueue.clear();
    dropHeldPackets(); // they belong to where reading was
    for (auto& [index, dictionary] : m_streamDictionaries)
        if (dictionary.contains(isBeyondOutPoint))
            dictionary.insert(isBeyondOutPoint, false);

    // A demuxer without an index of key frames (a transport stream) lands on any frame. Reading
    // then goes on to the next key frame, taken when it is at or before keyLimit; one after it
    // means the key frame needed lies before the landing, and the next try starts twice as far
    // back. So a key frame is found in a few seeks and about a GOP of reading, where stepping
    // back one frame per seek would take a seek per frame of the GOP. Where the key frame
    // before the target is known, or how far apart key frames are, the first seek goes there.
    bool toNextKey = false;
    int64_t keyLimit = 0;
    int64_t firstSeek = target;
    if (m_seeksLandOnAnyFrame && !m_isIFrameOnlyCodec) {
        if (const std::optional<int64_t> key = knownKeyFrameBefore(target)) {
            firstSeek = *key;
            toNextKey = true;
        } else if (m_keyFrameInterval > 0) {
            firstSeek = target - m_keyFrameInterval - oneFrame;
            toNextKey = true;
        }
        keyLimit = target;
    }

    bool lastSeekFailed = false;
    if (!backwards && m_isIFrameOnlyCodec)
        lastSeekFailed = !seekVideoStream(target, 0) && !seekVideoStream(target, AVSEEK_FLAG_BACKWARD);
    else
        lastSeekFailed = !seekVideoStream(firstSeek, AVSEEK_FLAG_BACKWARD);
    if (lastSeekFailed && firstSeek != target) {
        // Before the stream's start, say: as without the shortcut.
        toNextKey = false;
        lastSeekFailed = !seekVideoStream(target, AVSEEK_FLAG_BACKWARD);
    }
    m_seekContext.seekCount = 1;
    m_seekContext.seekPoint = MediaTime::make(target, tb.den);
    m_seekContext.seekingInPreviousGOP = 0;
    m_fallbackTarget = target;

    bool firstAfterSeek = true;
    // What the reading shows of where key frames are: [keyFreeFrom, keyAfter) holds no key
    // frame, and from the key frame taken (acceptedKey) on none other has come.
    int64_t keyFreeFrom = AV_NOPTS_VALUE;
    int64_t keyAfter = AV_NOPTS_VALUE;
    int64_t acceptedKey = AV_NOPTS_VALUE;
    bool anotherKeySince = false;
    const auto learnFromReading = [&](int64_t lastDTS) {
        if (acceptedKey != AV_NOPTS_VALUE && !anotherKeySince && keyAfter != AV_NOPTS_VALUE &&
            acceptedKey < keyFreeFrom && lastDTS + oneFrame >= keyFreeFrom && lastDTS < keyAfter)
            noteAdjacentKeyFrames(acceptedKey, keyAfter);
    };
    int64_t step = std::max(oneFrame * 16, m_keyFrameInterval + oneFrame);
    int64_t earliestThisTry = INT64_MAX;
    const auto seekBack = [&](int64_t from) {
        clearPacketBuffer();
        firstAfterSeek = true;
        acceptedKey = AV_NOPTS_VALUE;
        earliestThisTry = INT64_MAX;
        if (++m_seekContext.seekCount > kMaximumSeeksPerRequest) {
            lastSeekFailed = true; // take the next key frame from here on
            return;
        }
        lastSeekFailed = !seekVideoStream(from, AVSEEK_FLAG_BACKWARD);
    };

    AVPacketPtr holder = makeAVPacket();
    AVPacket* packet = holder.get();
    if (!packet)
        return;
    for (;;) {
        av_packet_unref(packet);
        if (localAvReadFrame(packet) < 0) {
            if (toNextKey && firstAfterSeek && !lastSeekFailed && earliestThisTry != INT64_MAX) {
                // Landed after the last key frame: further back.
                const int64_t from = earliestThisTry - step;
                step = std::min(step, kTimestampLimit) * 2;
                seekBack(from);
                continue;
            }
            // End of file before a decode time reached the target (B-frames keep decode times
            // behind): the target when a frame shows at or after it, else the last frame shown.
            int64_t last = AV_NOPTS_VALUE;
            for (const AVPacketPtr& p : m_bufferedPackets)
                if (p->stream_index == video->index && p->pts != AV_NOPTS_VALUE)
                    last = std::max(last, p->pts);
            if (last != AV_NOPTS_VALUE && last < m_seekContext.seekPoint.value)
                m_seekContext.seekPoint.value = last;
            return;
        }
        if (packet->stream_index < 0 || unsigned(packet->stream_index) >= m_formatContext->nb_streams)
            continue;
        AVStream* stream = m_formatContext->streams[packet->stream_index];
        if (stream != video) {
            if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO || stream == m_ccStream)
                bufferPacket(packet);
            continue;
        }
        const bool hasDTS = packet->dts != AV_NOPTS_VALUE;
        if (hasDTS) {
            m_fallbackTarget = std::min(packet->dts, m_fallbackTarget) - 1;
            earliestThisTry = std::min(earliestThisTry, packet->dts);
        }
        const bool key = packet->flags & AV_PKT_FLAG_KEY;
        int64_t& seekPoint = m_seekContext.seekPoint.value;
        if (lastSeekFailed) {
            if (key) {
                if (packet->pts != AV_NOPTS_VALUE)
                    seekPoint = packet->pts;
                bufferPacket(packet);
                return;
            }
            clearPacketBuffer();
            continue;
        }
        if (firstAfterSeek) {
            if (!key) {
                if (!lastSeekFailed)
                    m_seeksLandOnAnyFrame = true;
                clearPacketBuffer();
                if (!toNextKey) {
                    toNextKey = true;
                    keyLimit = seekPoint;
                    if (m_keyFrameInterval > 0 && hasDTS) {
                        // The key frame before the target is at most one key-frame interval
                        // before this landing: go there rather than read on to the next one.
                        seekBack(packet->dts - m_keyFrameInterval - oneFrame);
                        continue;
                    }
                }
                continue;
            }
            if (toNextKey && hasDTS && packet->dts > keyLimit) {
                if (earliestThisTry < packet->dts) {
                    if (keyAfter != packet->dts)
                        keyFreeFrom = earliestThisTry;
                    keyAfter = packet->dts;
                    keyFreeFrom = std::min(keyFreeFrom, earliestThisTry);
                }
                const int64_t from = (earliestThisTry == INT64_MAX ? packet->dts : earliestThisTry) - step;
                step = std::min(step, kTimestampLimit) * 2;
                seekBack(from);
                continue;
            }
            toNextKey = false;
            if (precisely) {
                if (hasDTS && packet->dts > seekPoint) {
                    seekBack(m_fallbackTarget);
                    continue;
                }
                if (!m_isIFrameOnlyCodec && !m_seekContext.seekingInPreviousGOP &&
                    packet->pts != AV_NOPTS_VALUE && packet->pts > seekPoint && packet->dts > 0) {
                    // An open GOP: its leading frames need the GOP before.
                    m_seekContext.seekingInPreviousGOP = 1;
                    toNextKey = true;
                    keyLimit = packet->dts - 1;
                    seekBack(m_fallbackTarget);
                    continue;
                }
            } else if (packet->pts != AV_NOPTS_VALUE) {
                seekPoint = packet->pts;
            }
            firstAfterSeek = false;
            acceptedKey = hasDTS ? packet->dts : AV_NOPTS_VALUE;
            anotherKeySince = false;
        } else if (key) {
            anotherKeySince = true;
        }
        if (packet->pts != AV_NOPTS_VALUE && packet->pts >= 0 && packet->pts < seekPoint &&
            (m_isIFrameOnlyCodec || (m_hasBFrames && packet->pts == packet->dts)))
            continue; // not needed to decode the target
        bufferPacket(packet);
        if (!precisely)
            return;
        if (packet->dts != AV_NOPTS_VALUE && packet->dts >= seekPoint) {
            learnFromReading(packet->dts);
            seekPoint = packet->dts;
            return;
        }
    }
}

void QLNFFmpegMovieAssetReader::seekToStartPoint()
{
    std::lock_guard guard(m_readerLock);
    if (!m_videoStream)
        return;
    const MediaTime start = inPoint() + startPosition();
    if (!(start > kCMTimeZero && start < m_duration))
        return;
    const FourCharCode subtype = m_videoFormatDescription ? m_videoFormatDescription->mediaSubType() : 0;
    AVPacketPtr sequenceHeader;
    if (subtype == fourCC("mp2v") || subtype == fourCC("mp1v")) {
        while (!m_bufferedPackets.empty()) {
            AVPacketPtr p = std::move(m_bufferedPackets.front());
            m_bufferedPackets.pop_front();
            if (p->stream_index == m_videoStream->index) {
                sequenceHeader = std::move(p);
                break;
            }
        }
    }
    seekToTime(start.seconds(), true, false);
    // Decoded first and, being before the seek point, never shown.
    if (sequenceHeader)
        m_bufferedPackets.push_front(std::move(sequenceHeader));
}

MediaTime QLNFFmpegMovieAssetReader::syncPTS()
{
    const AVRational tb = videoStreamTimeBase();
    if (m_seekContext.seekPoint.timescale == 0)
        return MediaTime::make(0, tb.den > 0 ? tb.den : 1);
    const MediaTime offset = m_startOffset.convertScale(tb.den, MediaTimeRoundingMethod::QuickTime);
    return MediaTime::make(m_seekContext.seekPoint.value * tb.num - offset.value, tb.den);
}
