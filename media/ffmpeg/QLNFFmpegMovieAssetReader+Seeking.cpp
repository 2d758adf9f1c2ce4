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

// The state of one seek's walk to the key frame it decodes from.
struct QLNFFmpegMovieAssetReader::SeekWalk {
    AVStream* video = nullptr;
    int64_t oneFrame = 1; // ticks
    bool precisely = false;
    // Reading on to the next key frame, taken when it is at or before keyLimit.
    bool toNextKey = false;
    int64_t keyLimit = 0;
    bool lastSeekFailed = false;
    bool firstAfterSeek = true;
    // What the reading shows of where key frames are: [keyFreeFrom, keyAfter) holds no key
    // frame, and from the key frame taken (acceptedKey) on none other has come.
    int64_t keyFreeFrom = AV_NOPTS_VALUE;
    int64_t keyAfter = AV_NOPTS_VALUE;
    int64_t acceptedKey = AV_NOPTS_VALUE;
    bool anotherKeySince = false;
    int64_t step = 0; // how far back the next try starts, doubled at each try
    int64_t earliestThisTry = INT64_MAX;
};

int64_t QLNFFmpegMovieAssetReader::seekTargetTicks(double seconds, bool backwards, int64_t oneFrame) const
{
    AVStream* video = m_videoStream;
    const AVRational tb = video->time_base;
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
    return target;
}

void QLNFFmpegMovieAssetReader::resetReadingForSeek()
{
    m_finishedReading = false;
    clearPacketBuffer();
    m_ccQueue.clear();
    dropHeldPackets(); // they belong to where reading was
    for (auto& [index, dictionary] : m_streamDictionaries)
        if (dictionary.contains(isBeyondOutPoint))
            dictionary.insert(isBeyondOutPoint, false);
}

void QLNFFmpegMovieAssetReader::startSeekWalk(SeekWalk& walk, int64_t target, bool backwards)
{
    // A demuxer without an index of key frames (a transport stream) lands on any frame. Reading
    // then goes on to the next key frame, taken when it is at or before keyLimit; one after it
    // means the key frame needed lies before the landing, and the next try starts twice as far
    // back. So a key frame is found in a few seeks and about a GOP of reading, where stepping
    // back one frame per seek would take a seek per frame of the GOP. Where the key frame
    // before the target is known, or how far apart key frames are, the first seek goes there.
    int64_t firstSeek = target;
    if (m_seeksLandOnAnyFrame && !m_isIFrameOnlyCodec) {
        if (const std::optional<int64_t> key = knownKeyFrameBefore(target)) {
            firstSeek = *key;
            walk.toNextKey = true;
        } else if (m_keyFrameInterval > 0) {
            firstSeek = target - m_keyFrameInterval - walk.oneFrame;
            walk.toNextKey = true;
        }
        walk.keyLimit = target;
    }

    if (!backwards && m_isIFrameOnlyCodec)
        walk.lastSeekFailed = !seekVideoStream(target, 0) && !seekVideoStream(target, AVSEEK_FLAG_BACKWARD);
    else
        walk.lastSeekFailed = !seekVideoStream(firstSeek, AVSEEK_FLAG_BACKWARD);
    if (walk.lastSeekFailed && firstSeek != target) {
        // Before the stream's start, say: as without the shortcut.
        walk.toNextKey = false;
        walk.lastSeekFailed = !seekVideoStream(target, AVSEEK_FLAG_BACKWARD);
    }
    m_seekContext.seekCount = 1;
    m_seekContext.seekPoint = MediaTime::make(target, walk.video->time_base.den);
    m_seekContext.seekingInPreviousGOP = 0;
    m_fallbackTarget = target;
    walk.firstAfterSeek = true;
    walk.step = std::max(walk.oneFrame * 16, m_keyFrameInterval + walk.oneFrame);
}

void QLNFFmpegMovieAssetReader::seekWalkBack(SeekWalk& walk, int64_t from)
{
    clearPacketBuffer();
    walk.firstAfterSeek = true;
    walk.acceptedKey = AV_NOPTS_VALUE;
    walk.earliestThisTry = INT64_MAX;
    if (++m_seekContext.seekCount > kMaximumSeeksPerRequest) {
        walk.lastSeekFailed = true; // take the next key frame from here on
        return;
    }
    walk.lastSeekFailed = !seekVideoStream(from, AVSEEK_FLAG_BACKWARD);
}

void QLNFFmpegMovieAssetReader::seekWalkFurtherBack(SeekWalk& walk, int64_t landing)
{
    const int64_t from = landing - walk.step;
    walk.step = std::min(walk.step, kTimestampLimit) * 2;
    seekWalkBack(walk, from);
}

void QLNFFmpegMovieAssetReader::learnFromSeekWalk(const SeekWalk& walk, int64_t lastDTS)
{
    if (walk.acceptedKey != AV_NOPTS_VALUE && !walk.anotherKeySince && walk.keyAfter != AV_NOPTS_VALUE &&
        walk.acceptedKey < walk.keyFreeFrom && lastDTS + walk.oneFrame >= walk.keyFreeFrom &&
        lastDTS < walk.keyAfter)
        noteAdjacentKeyFrames(walk.acceptedKey, walk.keyAfter);
}

void QLNFFmpegMovieAssetReader::settleSeekAtEndOfFile()
{
    // End of file before a decode time reached the target (B-frames keep decode times behind):
    // the target when a frame shows at or after it, else the last frame shown.
    int64_t last = AV_NOPTS_VALUE;
    for (const AVPacketPtr& p : m_bufferedPackets)
        if (p->stream_index == m_videoStream->index && p->pts != AV_NOPTS_VALUE)
            last = std::max(last, p->pts);
    if (last != AV_NOPTS_VALUE && last < m_seekContext.seekPoint.value)
        m_seekContext.seekPoint.value = last;
}

bool QLNFFmpegMovieAssetReader::acceptFirstPacketAfterSeek(SeekWalk& walk, const AVPacket* packet)
{
    const bool hasDTS = packet->dts != AV_NOPTS_VALUE;
    const bool key = packet->flags & AV_PKT_FLAG_KEY;
    int64_t& seekPoint = m_seekContext.seekPoint.value;
    if (!key) {
        if (!walk.lastSeekFailed)
            m_seeksLandOnAnyFrame = true;
        clearPacketBuffer();
        if (!walk.toNextKey) {
            walk.toNextKey = true;
            walk.keyLimit = seekPoint;
            if (m_keyFrameInterval > 0 && hasDTS) {
                // The key frame before the target is at most one key-frame interval before this
                // landing: go there rather than read on to the next one.
                seekWalkBack(walk, packet->dts - m_keyFrameInterval - walk.oneFrame);
            }
        }
        return false;
    }
    if (walk.toNextKey && hasDTS && packet->dts > walk.keyLimit) {
        if (walk.earliestThisTry < packet->dts) {
            if (walk.keyAfter != packet->dts)
                walk.keyFreeFrom = walk.earliestThisTry;
            walk.keyAfter = packet->dts;
            walk.keyFreeFrom = std::min(walk.keyFreeFrom, walk.earliestThisTry);
        }
        seekWalkFurtherBack(walk, walk.earliestThisTry == INT64_MAX ? packet->dts : walk.earliestThisTry);
        return false;
    }
    walk.toNextKey = false;
    if (walk.precisely) {
        if (hasDTS && packet->dts > seekPoint) {
            seekWalkBack(walk, m_fallbackTarget);
            return false;
        }
        if (!m_isIFrameOnlyCodec && !m_seekContext.seekingInPreviousGOP && packet->pts != AV_NOPTS_VALUE &&
            packet->pts > seekPoint && packet->dts > 0) {
            // An open GOP: its leading frames need the GOP before.
            m_seekContext.seekingInPreviousGOP = 1;
            walk.toNextKey = true;
            walk.keyLimit = packet->dts - 1;
            seekWalkBack(walk, m_fallbackTarget);
            return false;
        }
    } else if (packet->pts != AV_NOPTS_VALUE) {
        seekPoint = packet->pts;
    }
    walk.firstAfterSeek = false;
    walk.acceptedKey = hasDTS ? packet->dts : AV_NOPTS_VALUE;
    walk.anotherKeySince = false;
    return true;
}

bool QLNFFmpegMovieAssetReader::takeSeekVideoPacket(SeekWalk& walk, AVPacket* packet)
{
    if (packet->dts != AV_NOPTS_VALUE) {
        m_fallbackTarget = std::min(packet->dts, m_fallbackTarget) - 1;
        walk.earliestThisTry = std::min(walk.earliestThisTry, packet->dts);
    }
    const bool key = packet->flags & AV_PKT_FLAG_KEY;
    int64_t& seekPoint = m_seekContext.seekPoint.value;
    if (walk.lastSeekFailed) {
        if (!key) {
            clearPacketBuffer();
            return false;
        }
        if (packet->pts != AV_NOPTS_VALUE)
            seekPoint = packet->pts;
        bufferPacket(packet);
        return true;
    }
    if (walk.firstAfterSeek) {
        if (!acceptFirstPacketAfterSeek(walk, packet))
            return false;
    } else if (key) {
        walk.anotherKeySince = true;
    }
    if (packet->pts != AV_NOPTS_VALUE && packet->pts >= 0 && packet->pts < seekPoint &&
        (m_isIFrameOnlyCodec || (m_hasBFrames && packet->pts == packet->dts)))
        return false; // not needed to decode the target
    bufferPacket(packet);
    if (!walk.precisely)
        return true;
    if (packet->dts != AV_NOPTS_VALUE && packet->dts >= seekPoint) {
        learnFromSeekWalk(walk, packet->dts);
        seekPoint = packet->dts;
        return true;
    }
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
    SeekWalk walk;
    walk.video = video;
    walk.precisely = precisely;
    // One frame, in ticks, rounded up; a rate read from a damaged file may make it absurd, and
    // the steps back are multiples of it.
    walk.oneFrame = rate.num > 0 && rate.den > 0
                        ? std::clamp<int64_t>(av_rescale_rnd(int64_t(tb.den) * rate.den, 1,
                                                             int64_t(tb.num) * rate.num, AV_ROUND_UP),
                                              1, kTimestampLimit / 16)
                        : 1;
    const int64_t target = seekTargetTicks(seconds, backwards, walk.oneFrame);
    m_timeToSeekTo = target;
    resetReadingForSeek();
    startSeekWalk(walk, target, backwards);

    AVPacketPtr holder = makeAVPacket();
    AVPacket* packet = holder.get();
    if (!packet)
        return;
    for (;;) {
        av_packet_unref(packet);
        if (localAvReadFrame(packet) < 0) {
            if (walk.toNextKey && walk.firstAfterSeek && !walk.lastSeekFailed &&
                walk.earliestThisTry != INT64_MAX) {
                seekWalkFurtherBack(walk, walk.earliestThisTry); // landed after the last key frame
                continue;
            }
            settleSeekAtEndOfFile();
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
        if (takeSeekVideoPacket(walk, packet))
            return;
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
