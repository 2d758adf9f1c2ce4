/*
 * Computes where every sample of a movie file with fixed-size slots lies, so that the header can
 * be written without recording offsets. After the header region come equal blocks, one per R
 * frames (about a second): R video slots, each audio track's samples, optional timecode and
 * caption slots, then filler up to the write block size. make() checks the parameters and derives
 * the sizes R, C and B that the other methods divide by, so a layout has to come from it. From
 * there the methods turn frame or sample numbers into offsets, chunk lists and durations, and
 * build the header bytes around a finished movie atom.
 */
#include "recorder/writers/QLNGrowingFileLayout.h"

#include <QtDebug>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{

using u128 = unsigned __int128;
// Blocks and offsets stay far below this, so every sum of them is exact in 64 bits.
constexpr u128 kMaxBytes = u128(1) << 62;

// Writes the most significant byte first, as movie atoms require; the array must already reach at
// + 4.
void putBE32(QByteArray& out, qsizetype at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = char(v >> (24 - 8 * i));
}

void putBE64(QByteArray& out, qsizetype at, quint64 v)
{
    for (int i = 0; i < 8; ++i)
        out[at + i] = char(v >> (56 - 8 * i));
}

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

// For 1001/30000 s this gives (60000 + 1001) / 2002 = 30, so fractional rates share the block size
// of their whole-number neighbour. An unusable duration gives 1, which keeps the result usable as
// a divisor.
qint64 QLNGrowingFileLayout::roundedFrameRate(const MediaTime& frameDuration)
{
    if (!frameDuration.isNumeric() || frameDuration.value <= 0)
        return 1;
    // Half away from zero on exact integers: (2ts + v) div 2v.
    const qint64 ts = frameDuration.timescale;
    const qint64 v = frameDuration.value;
    return (2 * ts + v) / (2 * v);
}

// Lists how many frames go into each video chunk of one block. Every row adds up to the rate, for
// instance 7 + 7 + 7 + 4 = 25, so a chunk never runs across the audio into the next block; a
// changed row must keep that sum. Rates not listed return none and leave the choice to chunkSizes.
std::optional<std::vector<quint32>> QLNGrowingFileLayout::videoChunksTable(quint64 slotSize,
                                                                           qint64 roundedRate)
{
    auto rep = [](quint32 n, int times) { return std::vector<quint32>(size_t(times), n); };
    auto with = [](std::vector<quint32> v, quint32 last) {
        v.push_back(last);
        return v;
    };
    // Upper bounds belong to the lower band: a slot of exactly 400000 bytes is band 1, one byte
    // more is band 2.
    int band = slotSize <= 200000    ? 0
               : slotSize <= 400000  ? 1
               : slotSize <= 600000  ? 2
               : slotSize <= 1500000 ? 3
                                     : 4;
    switch (roundedRate) {
    case 24: {
        const std::vector<quint32> rows[] = {
            {7, 7, 7, 3}, rep(4, 6), {7, 7, 7, 3}, {5, 5, 5, 5, 4}, rep(1, 24)};
        return rows[band];
    }
    case 25: {
        const std::vector<quint32> rows[] = {
            {7, 7, 7, 4}, with(rep(4, 6), 1), {7, 7, 7, 4}, rep(5, 5), rep(1, 25)};
        return rows[band];
    }
    case 30: {
        const std::vector<quint32> rows[] = {{8, 8, 8, 6}, rep(3, 10), rep(6, 5), rep(5, 6), rep(1, 30)};
        return rows[band];
    }
    case 50: {
        const std::vector<quint32> rows[] = {
            {18, 18, 14}, {12, 12, 12, 11, 3}, rep(10, 5), rep(5, 10), rep(2, 25)};
        return rows[band];
    }
    case 60: {
        const std::vector<quint32> rows[] = {
            {16, 16, 16, 12}, rep(12, 5), rep(10, 6), rep(5, 12), rep(2, 30)};
        return rows[band];
    }
    default:
        return std::nullopt;
    }
}

std::optional<QLNGrowingFileLayout> QLNGrowingFileLayout::make(const Parameters& p, QString* error)
{
    const MediaTime& fd = p.frameDuration;
    if (!fd.isNumeric() || fd.value <= 0 || fd.timescale <= 0) {
        fail(error, QStringLiteral("Invalid frame duration %1").arg(fd.description()));
        return std::nullopt;
    }
    // The slot size is a divisor in frameNumberAtFileOffset, so zero cannot be let through.
    if (p.maxVideoFrameSize == 0 || p.maxVideoFrameSize > (quint64(1) << 40)) {
        fail(error, QStringLiteral("Invalid video frame slot size %1").arg(p.maxVideoFrameSize));
        return std::nullopt;
    }
    QLNGrowingFileLayout l;
    l.m_p = p;
    l.m_R = roundedFrameRate(fd);
    // A frame of 3 s gives (2 + 3) / 6 = 0. R divides in nearly every method, so it must be at
    // least 1.
    if (l.m_R < 1) {
        fail(error, QStringLiteral("Frame duration %1 is longer than a second").arg(fd.description()));
        return std::nullopt;
    }
    if (p.closedCaptions && p.maxClosedCaptionSize == 0) {
        fail(error, QStringLiteral("Closed caption track without a caption slot size"));
        return std::nullopt;
    }
    // Every track's audio part holds C sample frames, C counted at the first track's rate, so
    // tracks of another rate would drift out of their blocks: they are refused.
    if (!p.audioTracks.empty()) {
        const double rate = p.audioTracks.front().sampleRate;
        for (const AudioTrack& t : p.audioTracks) {
            // Written as a negated comparison so that NaN is refused too. The rate must be whole
            // and fit 31 bits because it is used as a time scale below.
            if (!(t.sampleRate > 0) || t.sampleRate != std::floor(t.sampleRate) ||
                t.sampleRate > 0x7fffffff) {
                fail(error, QStringLiteral("Unsupported audio sample rate %1").arg(t.sampleRate));
                return std::nullopt;
            }
            if (t.sampleRate != rate) {
                fail(error, QStringLiteral("Audio tracks of different sample rates (%1 and %2)")
                                .arg(rate)
                                .arg(t.sampleRate));
                return std::nullopt;
            }
            if (t.bytesPerPacket == 0 || t.bytesPerPacket > 65536) {
                fail(error, QStringLiteral("Audio without a constant size per sample frame"));
                return std::nullopt;
            }
            l.m_sumP += t.bytesPerPacket;
        }
        // C comes from the true length of R frames, not from a nominal second: 30 frames of
        // 1001/30000 s last 1.001 s, which at 48000 Hz is 48048 samples, not 48000.
        const MediaTime second = MediaTime::make(l.m_R * fd.value, fd.timescale);
        l.m_C = quint64(second.convertScale(CMTimeScale(rate), MediaTimeRoundingMethod::QuickTime).value);
    }
    l.m_A = l.m_C * l.m_sumP;
    l.m_T = p.perFrameTimecode ? kTimecodeSampleSize * quint64(l.m_R) : 0;
    l.m_K = p.closedCaptions ? p.maxClosedCaptionSize * quint64(l.m_R) : 0;
    // Summed in 128 bits so that the check sees the real total even when the product would
    // overflow 64. Blocks must stay under 2^42 bytes, which leaves room for 2^20 of them below
    // kMaxBytes.
    const u128 raw = u128(l.m_R) * p.maxVideoFrameSize + l.m_A + l.m_T + l.m_K;
    if (raw >= kMaxBytes / (1u << 20)) {
        fail(error, QStringLiteral("Block size too large"));
        return std::nullopt;
    }
    l.m_raw = quint64(raw);
    return l.withWriteBlockSize(p.writeBlockSize);
}

// Returns a copy whose blocks are a multiple of w; 0 means no filler. It starts from the unpadded
// size, so repeated calls do not add filler to filler. With 1000000 raw bytes and w = 4096 the
// remainder is 576, so 3520 bytes are added and B is 1003520.
QLNGrowingFileLayout QLNGrowingFileLayout::withWriteBlockSize(quint64 w) const
{
    QLNGrowingFileLayout l = *this;
    l.m_p.writeBlockSize = w;
    l.m_B = m_raw;
    if (w > 0 && m_raw % w != 0)
        l.m_B = m_raw + (w - m_raw % w);
    return l;
}

quint64 QLNGrowingFileLayout::fileOffsetForFrameNumber(quint64 n) const
{
    return fileOffsetForFrameNumber(n, kHeaderSize, quint64(m_R), m_B, m_p.maxVideoFrameSize);
}

// In a loop recording the frames wrap onto the same slots: with a loop of 250 frames, frame 260
// lands in slot 10. A length of 0 means no loop.
quint64 QLNGrowingFileLayout::fileOffsetForFrameNumber(quint64 n, quint64 loopLengthInFrames) const
{
    return fileOffsetForFrameNumber(loopLengthInFrames > 0 ? n % loopLengthInFrames : n);
}

// Inverse of fileOffsetForFrameNumber for offsets inside the video slots. Offsets in the later
// parts of a block are not held to its own frames: with R = 25 and 1000-byte slots, byte 26000 of
// block 0 gives 26.
quint64 QLNGrowingFileLayout::frameNumberAtFileOffset(quint64 o) const
{
    if (o < kHeaderSize)
        return 0; // the rule's floor is negative there
    const quint64 rel = o - kHeaderSize;
    const quint64 d = rel / m_B;
    return (rel - d * m_B) / m_p.maxVideoFrameSize + d * quint64(m_R);
}

// Audio lies behind the video of its block, so a block counts only when complete: with R = 25, two
// and a half blocks give 50 frames.
quint64 QLNGrowingFileLayout::totalFramesWrittenWithAudio(quint64 t) const
{
    return t > kHeaderSize ? quint64(m_R) * ((t - kHeaderSize) / m_B) : 0;
}

// Tracks follow one another behind the R video slots, each taking C samples. With 25 slots of
// 1000000 bytes, C = 48000 and 4 bytes per sample, track 1 starts at 25000000 + 192000 = 25192000.
quint64 QLNGrowingFileLayout::audioOffsetInBlock(size_t track) const
{
    quint64 o = quint64(m_R) * m_p.maxVideoFrameSize;
    for (size_t u = 0; u < track && u < m_p.audioTracks.size(); ++u)
        o += m_C * m_p.audioTracks[u].bytesPerPacket;
    return o;
}

quint64 QLNGrowingFileLayout::timecodeOffsetInBlock() const
{
    return quint64(m_R) * m_p.maxVideoFrameSize + m_A;
}

quint64 QLNGrowingFileLayout::closedCaptionOffsetInBlock() const
{
    return timecodeOffsetInBlock() + m_T;
}

// At 25 frames per second and 48000 Hz, 60 frames are 2 blocks of 48000 plus 10 frames of 1920
// samples, 115200 in all. A track index out of range gives 0.
quint64 QLNGrowingFileLayout::audioSampleCountForFrameCount(quint64 n, size_t track) const
{
    if (track >= m_p.audioTracks.size())
        return 0;
    // Whole seconds hold C samples each; the frames of a partial second convert as the header
    // converts its duration, so that a file ending inside a second declares what it holds.
    const quint64 R = quint64(m_R);
    const MediaTime& fd = m_p.frameDuration;
    const MediaTime rest = MediaTime::make(CMTimeValue((n % R) * quint64(fd.value)), fd.timescale);
    const MediaTime samples =
        rest.convertScale(CMTimeScale(m_p.audioTracks[track].sampleRate), MediaTimeRoundingMethod::QuickTime);
    return (n / R) * m_C + (samples.isNumeric() && samples.value > 0 ? quint64(samples.value) : 0);
}

// Pairs track IDs with their place in a block; an ID of 0 means the movie lacks that track. Sound
// IDs match audio tracks by index, so a skipped one does not shift the offsets of those after it.
// Offsets count from the start of a block, not of the file.
std::vector<QLNGrowingFileLayout::TrackInfo>
QLNGrowingFileLayout::trackInfos(qint32 videoTrackID, const std::vector<qint32>& soundTrackIDs,
                                 qint32 timecodeTrackID, qint32 captionTrackID) const
{
    std::vector<TrackInfo> infos;
    if (videoTrackID)
        infos.push_back({videoTrackID, TrackType::Video, 0, qint64(m_p.maxVideoFrameSize)});
    for (size_t t = 0; t < soundTrackIDs.size() && t < m_p.audioTracks.size(); ++t)
        if (soundTrackIDs[t])
            infos.push_back({soundTrackIDs[t], TrackType::Sound, qint64(audioOffsetInBlock(t)),
                             qint64(m_p.audioTracks[t].bytesPerPacket)});
    if (timecodeTrackID && m_p.perFrameTimecode)
        infos.push_back({timecodeTrackID, TrackType::Timecode, qint64(timecodeOffsetInBlock()),
                         qint64(kTimecodeSampleSize)});
    if (captionTrackID && m_p.closedCaptions)
        infos.push_back({captionTrackID, TrackType::ClosedCaption, qint64(closedCaptionOffsetInBlock()),
                         qint64(m_p.maxClosedCaptionSize)});
    return infos;
}

quint64 QLNGrowingFileLayout::fileOffsetForSampleNumber(quint64 x, TrackType type,
                                                        const TrackInfo& info) const
{
    const quint64 R = quint64(m_R);
    const quint64 o = quint64(info.offset);
    const quint64 z = quint64(info.sampleSize);
    switch (type) {
    case TrackType::Video:
        return fileOffsetForFrameNumber(x);
    case TrackType::Sound:
        // Without this, a layout whose C is 0 would divide by zero below.
        if (m_C == 0)
            return fileOffsetForFrameNumber(0) + o;
        // x / C is the block, and times R it is that block's first frame. With C = 48000 and
        // 4-byte samples, sample 100000 lies in block 2, 4000 samples or 16000 bytes into the
        // track's part.
        return fileOffsetForFrameNumber((x / m_C) * R) + o + (x % m_C) * z;
    case TrackType::Timecode:
    case TrackType::ClosedCaption:
        // Subtracting x % R gives the first frame of the block, whose offset is the block's start.
        return fileOffsetForFrameNumber(x - x % R) + o + (x % R) * z;
    }
    return 0;
}

// Gives samples per chunk for one block; chunkPlan repeats the list block after block. It must
// therefore add up to the track's samples per block, or chunks would cross into foreign data.
std::vector<quint32> QLNGrowingFileLayout::chunkSizes(TrackType type) const
{
    switch (type) {
    case TrackType::Video:
        if (auto table = videoChunksTable(m_p.maxVideoFrameSize, m_R))
            return *table;
        return {quint32(m_R)};
    case TrackType::Sound:
        // At least 1, because a chunk of 0 samples would keep the loop in chunkPlan from
        // advancing.
        return {quint32(std::max<quint64>(m_C, 1))};
    case TrackType::Timecode:
    case TrackType::ClosedCaption:
        return {quint32(m_R)};
    }
    return {quint32(m_R)};
}

// Builds the chunk offsets and the run-length list of chunk sizes for the movie's tables. A run is
// recorded only where the size changes, with chunk numbers from 1: 30 frames in chunks of 7, 7, 7,
// 4 give a last chunk of 5 and the runs (1, 7), (4, 4), (5, 5).
QLNGrowingFileLayout::ChunkPlan QLNGrowingFileLayout::chunkPlan(const TrackInfo& info,
                                                                quint64 sampleCount) const
{
    ChunkPlan plan;
    const std::vector<quint32> sizes = chunkSizes(info.type);
    quint64 perList = 0;
    for (quint32 s : sizes)
        perList += s;
    plan.chunkOffsets.reserve(
        size_t(sampleCount / std::max<quint64>(perList, 1) * sizes.size() + sizes.size()));
    quint64 sample = 0;
    quint32 previous = 0;
    for (size_t j = 0; sample < sampleCount; ++j) {
        // The last chunk takes only what is left, so the plan never describes samples beyond
        // sampleCount.
        const quint32 take = quint32(std::min<quint64>(sizes[j % sizes.size()], sampleCount - sample));
        plan.chunkOffsets.push_back(fileOffsetForSampleNumber(sample, info.type, info));
        if (take != previous)
            plan.runs.push_back({quint32(j + 1), take});
        previous = take;
        sample += take;
    }
    return plan;
}

// Converts a duration to the frame time scale and caps it so that the 32-bit header fields can
// hold it; invalid or negative input becomes 0. The cap is a multiple of the frame duration, so a
// capped header still ends on a whole frame.
MediaTime QLNGrowingFileLayout::headerDuration(const MediaTime& d) const
{
    const MediaTime& fd = m_p.frameDuration;
    MediaTime D = d.isNumeric() ? d.convertScale(fd.timescale) : MediaTime::make(0, fd.timescale);
    if (!D.isNumeric() || D.value < 0)
        D = MediaTime::make(0, fd.timescale);
    const quint64 v = quint64(fd.value);
    quint64 limit = kMax32 - kMax32 % v;
    // A sound track's sample count is a 32-bit field of its sample-size table.
    for (const AudioTrack& t : m_p.audioTracks) {
        // The longest duration, in frame ticks, whose samples still fit. It falls below the first
        // limit once the sample rate exceeds the time scale, as with 48000 Hz against 30000.
        const u128 maxD = u128(kMax32) * quint64(fd.timescale) / quint64(t.sampleRate);
        if (maxD < limit)
            limit = quint64(maxD) - quint64(maxD) % v;
    }
    if (quint64(D.value) > limit)
        D.value = CMTimeValue(limit);
    return D;
}

// Drops a partial frame. D must be in the frame time scale, as headerDuration returns it, since
// only the values are divided.
quint64 QLNGrowingFileLayout::frameCountForHeaderDuration(const MediaTime& D) const
{
    return D.isNumeric() && D.value > 0 ? quint64(D.value) / quint64(m_p.frameDuration.value) : 0;
}

quint64 QLNGrowingFileLayout::audioSampleCountForHeaderDuration(const MediaTime& D, size_t track) const
{
    if (track >= m_p.audioTracks.size() || !D.isNumeric() || D.value <= 0)
        return 0;
    // The writer's own count for the frames described, plus whatever part of a frame D adds.
    const MediaTime& fd = m_p.frameDuration;
    const MediaTime inFrameScale = D.convertScale(fd.timescale, MediaTimeRoundingMethod::QuickTime);
    const quint64 N = frameCountForHeaderDuration(inFrameScale);
    // For a whole number of frames this part is 0, and the result is exactly
    // audioSampleCountForFrameCount.
    const MediaTime part =
        MediaTime::make(inFrameScale.value - CMTimeValue(N * quint64(fd.value)), fd.timescale);
    const MediaTime s =
        part.convertScale(CMTimeScale(m_p.audioTracks[track].sampleRate), MediaTimeRoundingMethod::QuickTime);
    return audioSampleCountForFrameCount(N, track) + (s.isNumeric() && s.value > 0 ? quint64(s.value) : 0);
}

// Finds the furthest byte that a header of duration D refers to, as the maximum over all tracks.
// In a partial block the video alone is not enough: with R = 25 and 10 frames, their audio still
// sits behind all 25 slots.
quint64 QLNGrowingFileLayout::dataEndOffsetForHeaderDuration(const MediaTime& D) const
{
    const quint64 N = frameCountForHeaderDuration(D);
    const quint64 R = quint64(m_R);
    quint64 end = kHeaderSize;
    // Also protects the N - 1 below from wrapping around.
    if (N == 0)
        return end;
    // A header ending on a block boundary covers the block's filler too, so the data ends there.
    if (N % R == 0)
        end = blockOffset(N / R);
    end = std::max(end, fileOffsetForFrameNumber(N - 1) + m_p.maxVideoFrameSize);
    for (size_t t = 0; t < m_p.audioTracks.size(); ++t) {
        const quint64 s = audioSampleCountForHeaderDuration(D, t);
        if (s == 0)
            continue;
        const quint64 P = m_p.audioTracks[t].bytesPerPacket;
        const TrackInfo info{1, TrackType::Sound, qint64(audioOffsetInBlock(t)), qint64(P)};
        end = std::max(end, fileOffsetForSampleNumber(s - 1, TrackType::Sound, info) + P);
    }
    if (m_p.perFrameTimecode) {
        const TrackInfo info{1, TrackType::Timecode, qint64(timecodeOffsetInBlock()),
                             qint64(kTimecodeSampleSize)};
        end =
            std::max(end, fileOffsetForSampleNumber(N - 1, TrackType::Timecode, info) + kTimecodeSampleSize);
    }
    if (m_p.closedCaptions) {
        const quint64 M = m_p.maxClosedCaptionSize;
        const TrackInfo info{1, TrackType::ClosedCaption, qint64(closedCaptionOffsetInBlock()), qint64(M)};
        end = std::max(end, fileOffsetForSampleNumber(N - 1, TrackType::ClosedCaption, info) + M);
    }
    return end;
}

// Lays out the region as movie atom, free atom, then the 16 bytes that open the media data. It
// returns none when the movie atom is too long or leaves a gap that cannot be filled, so the
// caller has to be ready for a movie atom of that size being refused.
std::optional<QByteArray> QLNGrowingFileLayout::headerRegion(const QByteArray& movieAtom,
                                                             quint64 dataEnd) const
{
    const qint64 H = qint64(kHeaderSize);
    const qint64 L = movieAtom.size();
    const qint64 freeSize = H - L - 16;
    // A "free" atom needs its 8-byte header; a gap of 1 to 7 bytes cannot be filled.
    if (freeSize < 0 || (freeSize > 0 && freeSize < 8))
        return std::nullopt;
    QByteArray region(qsizetype(H), '\0');
    std::memcpy(region.data(), movieAtom.constData(), size_t(L));
    if (freeSize > 0) {
        putBE32(region, L, quint32(freeSize));
        std::memcpy(region.data() + L + 4, "free", 4);
    }
    // The "mdat" atom starts at H - 16 and runs to the end of the data.
    const quint64 mdatSize = std::max<quint64>(dataEnd, kHeaderSize) - (kHeaderSize - 16);
    std::memcpy(region.data() + H - 12, "mdat", 4);
    // A 32-bit size leaves 8 bytes before the data, which an empty "wide" atom fills.
    if (mdatSize <= kMax32) {
        putBE32(region, H - 16, quint32(mdatSize));
        putBE32(region, H - 8, 8);
        std::memcpy(region.data() + H - 4, "wide", 4);
    } else if (!m_p.perFrameTimecode) {
        // A size of 0 tells readers that the atom runs to the end of the file.
        putBE32(region, H - 16, 0); // the timecode sample at H - 4 leaves no room for a 64-bit size
    } else {
        // A size of 1 tells readers that the real size follows the type as 64 bits.
        putBE32(region, H - 16, 1);
        putBE64(region, H - 8, mdatSize);
    }
    return region;
}

// Rebuilds a caption packet that sits behind 8 leading bytes: sections 0x72 and 0x74 are kept and
// moved together, others dropped, then lengths and checksum are set anew. On damage it keeps the
// sections gathered so far and reports invalid instead of failing. Samples under 13 bytes return
// unchanged, as byte 12 must be readable.
QByteArray QLNGrowingFileLayout::normalizedClosedCaptionSample(const QByteArray& sample, bool* invalidOut)
{
    if (invalidOut)
        *invalidOut = false;
    const qsizetype n = sample.size();
    if (n < 13)
        return sample;
    QByteArray s = sample;
    auto* b = reinterpret_cast<quint8*>(s.data());
    // Byte 10 holds the packet's length counted from byte 8, so adding 8 gives its end within the
    // sample.
    const qsizetype end = qsizetype(b[10]) + 8;

    // A packet already in the normalised form (flags 0x43) is kept when its length fits the
    // sample and its bytes sum to 0; one that fails either check is rebuilt below.
    if (b[12] == 0x43 && b[10] >= 8 && end <= n) {
        quint8 sum = 0;
        for (qsizetype i = 8; i < end; ++i)
            sum = quint8(sum + b[i]);
        if (sum == 0)
            return sample;
    }

    bool invalid = false;
    qsizetype len = 15;
    b[12] = 0x43; // caption data present, caption service active, reserved bit
    if (b[10] >= 8) {
        // v reads and w writes. w never passes v, so closing the gaps cannot overwrite a section
        // that is still unread.
        qsizetype v = 15, w = 15;
        while (v < end) {
            if (v >= n) {
                invalid = true;
                break;
            }
            const quint8 id = b[v];
            qsizetype size = 0;
            bool keep = false;
            if (id == 0x74) {
                size = 4;
                keep = true;
            } else if (id == 0x71) {
                size = 5;
            } else {
                if (v + 1 >= n) {
                    invalid = true;
                    break;
                }
                const quint8 next = b[v + 1];
                if (id == 0x72) {
                    // The low 5 bits count 3-byte entries: 0xF4 gives 20 entries and a section of
                    // 2 + 60 = 62 bytes.
                    size = 2 + 3 * (next & 0x1f);
                    keep = true;
                } else if (id == 0x73) {
                    // A zero length in any other section would leave v in place and the loop
                    // without an end.
                    size = 2 + 7 * (next & 0x0f);
                } else if (next == 0) {
                    invalid = true;
                    break;
                } else {
                    size = next;
                }
            }
            // A section reaching past the sample is left out whole, so the move below reads only
            // bytes that exist.
            if (v + size > n) {
                invalid = true;
                break;
            }
            if (keep) {
                std::memmove(b + w, b + v, size_t(size));
                w += size;
            }
            v += size;
        }
        len = w;
    }

    // Both lengths must be set before the checksum, because byte 10 is part of the sum.
    b[10] = quint8(len - 8);
    b[3] = quint8(len);
    if (len - 1 < n) {
        quint8 sum = 0;
        for (qsizetype i = 8; i < len - 1; ++i)
            sum = quint8(sum + b[i]);
        // Makes bytes 8 to len - 1 add up to 0 modulo 256, the same test applied to normalised
        // packets above: a sum of 0xF0 gives 0x10. It replaces the last byte kept.
        b[len - 1] = quint8(-sum);
    } else {
        invalid = true;
    }
    if (n > len && invalid)
        qWarning("invalid Closed caption");
    if (invalidOut)
        *invalidOut = invalid;
    s.truncate(std::min(len, n));
    return s;
}

// Returns exactly one slot's worth of bytes, because caption offsets are computed from a fixed
// size. Shorter samples are filled with zeros, longer ones lose their tail.
QByteArray QLNGrowingFileLayout::closedCaptionSlot(const QByteArray& sample) const
{
    QByteArray s = normalizedClosedCaptionSample(sample);
    const qsizetype M = qsizetype(m_p.maxClosedCaptionSize);
    if (s.size() > M)
        s.truncate(M);
    else if (s.size() < M)
        s.append(QByteArray(M - s.size(), '\0'));
    return s;
}
