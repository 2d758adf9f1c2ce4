#pragma once
// The layout of the growing recording file ("classic" QuickTime movie), shared by its writer, its
// header builder and the two readers that find frames without parsing the movie header.
//
// Bytes 0..H-1 are a reserved header region (movie atom, "free" filler, then the "mdat" header
// at H-16); from H on, one-second blocks of B bytes follow without gaps. Block k holds, from its
// start: R video slots of S bytes, the audio of every track (C sample frames each, track after
// track), the per-frame timecode samples (4 bytes each), the caption slots (M bytes each) and
// zero filler up to B. Every part sits at the same place in every block, the last (partial)
// block of a file included, so a frame or sample is found from H, S and B alone.
//
// All sizes are bytes; all values are immutable once made, so a layout may be read from any thread.
#include "platform/media/MediaTime.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

class QLNGrowingFileLayout
{
public:
    static constexpr quint64 kHeaderSize = 41943040; // H, 40 MiB for every file
    static constexpr quint64 kDefaultWriteBlockSize = 4096;
    static constexpr quint64 kTimecodeSampleSize = 4;
    static constexpr double kMaximalSegmentSeconds = 90000;
    static constexpr double kDurationExtensionSeconds = 3600;
    // Largest value a 32-bit duration or sample-count field holds.
    static constexpr quint64 kMax32 = 0xFFFFFFFFull;

    enum class TrackType { Video, Sound, Timecode, ClosedCaption };

    // One entry of the track-info table of a header build: a track and its fixed place in a block.
    struct TrackInfo {
        qint32 trackID = 0;
        TrackType type = TrackType::Video;
        qint64 offset = 0;     // o, inside every block
        qint64 sampleSize = 0; // z
    };

    struct AudioTrack {
        double sampleRate = 0;
        quint64 bytesPerPacket = 0; // P(t): all channels of one sample instant
    };

    struct Parameters {
        MediaTime frameDuration;
        quint64 maxVideoFrameSize = 0; // S
        // Kept for the owner; it does not change the layout: every codec fills whole slots.
        bool iFrameOnly = true;
        std::vector<AudioTrack> audioTracks;
        bool perFrameTimecode = true; // false: global-timecode mode (one sample at H - 4)
        bool closedCaptions = false;
        quint64 maxClosedCaptionSize = 0; // M
        quint64 writeBlockSize = 0;       // W; 0 before the file is opened (B is then unrounded)
    };

    // Sample-to-chunk run of a chunk plan: from firstChunk (counted from 1) on, samplesPerChunk.
    struct ChunkRun {
        quint32 firstChunk = 0;
        quint32 samplesPerChunk = 0;
        bool operator==(const ChunkRun&) const = default;
    };
    struct ChunkPlan {
        std::vector<quint64> chunkOffsets;
        std::vector<ChunkRun> runs;
    };

    // Refuses (with a message) a frame duration that is not a positive number, S of 0, audio
    // that is not constant-size per sample frame, tracks of differing or non-integer sample
    // rates, captions without a slot size, and sizes whose blocks would not fit 64 bits.
    static std::optional<QLNGrowingFileLayout> make(const Parameters& parameters, QString* error = nullptr);

    // R: time scale over frame-duration value, rounded half away from zero; 1 when not a number.
    static qint64 roundedFrameRate(const MediaTime& frameDuration);
    // Frames per video chunk within one second, by slot size and rounded rate; none for a rate
    // without a row (its chunks are whole seconds).
    static std::optional<std::vector<quint32>> videoChunksTable(quint64 slotSize, qint64 roundedRate);

    const Parameters& parameters() const { return m_p; }
    quint64 headerSize() const { return kHeaderSize; }
    qint64 roundedFramePerSeconds() const { return m_R; }
    quint64 frameSize() const { return m_p.maxVideoFrameSize; }
    quint64 audioSamplesCountForRoundedFrameRate() const { return m_C; } // C, 0 without audio
    quint64 audioBytesPerSecond() const { return m_A; }
    quint64 timecodeBytesPerSecond() const { return m_T; }
    quint64 maxClosedCaptionSize() const { return m_p.closedCaptions ? m_p.maxClosedCaptionSize : 0; }
    quint64 ccBytesPerSecond() const { return m_K; }
    // B before rounding: R x S + A + T + K.
    quint64 rawBytesPerSecond() const { return m_raw; }
    // B: rounded up to a multiple of W when W is known.
    quint64 bytesPerSecond() const { return m_B; }
    size_t numberOfAudioTracks() const { return m_p.audioTracks.size(); }

    // The same layout once the file's write block size is known.
    QLNGrowingFileLayout withWriteBlockSize(quint64 writeBlockSize) const;

    // Offset rule: H + (n div R) x B + (n mod R) x S.
    quint64 fileOffsetForFrameNumber(quint64 n) const;
    // The same rule from the sizes a reader finds in the file's metadata (R at least 1).
    static quint64 fileOffsetForFrameNumber(quint64 n, quint64 headerSize, quint64 roundedRate,
                                            quint64 bytesPerSecond, quint64 slotSize)
    {
        return headerSize + (n / roundedRate) * bytesPerSecond + (n % roundedRate) * slotSize;
    }
    // A loop file holds loopLengthInFrames frames; readers reduce n modulo that length first.
    quint64 fileOffsetForFrameNumber(quint64 n, quint64 loopLengthInFrames) const;
    // The frame whose slot holds offset o (0 when o lies before the first slot).
    quint64 frameNumberAtFileOffset(quint64 o) const;
    // Whole blocks' frames covered by the first t bytes.
    quint64 totalFramesWrittenWithAudio(quint64 t) const;
    quint64 totalFramesWritten(quint64 t) const { return frameNumberAtFileOffset(t); }

    quint64 blockOffset(quint64 k) const { return kHeaderSize + k * m_B; }
    quint64 audioOffsetInBlock(size_t track) const;
    quint64 timecodeOffsetInBlock() const;
    quint64 closedCaptionOffsetInBlock() const;

    // Sample frames of one track for the first n video frames: C per whole second, and the frames
    // of a partial second at the track's rate with QuickTime rounding (what the writer owes when a
    // file ends inside a second, and what a header for those frames declares).
    quint64 audioSampleCountForFrameCount(quint64 n, size_t track) const;

    // The track-info table: video, the sound tracks, the per-frame timecode track and the
    // caption track, each only when the file has it (an identifier of 0 leaves a track out).
    std::vector<TrackInfo> trackInfos(qint32 videoTrackID, const std::vector<qint32>& soundTrackIDs,
                                      qint32 timecodeTrackID, qint32 captionTrackID) const;
    // Where sample x of a track lies.
    quint64 fileOffsetForSampleNumber(quint64 x, TrackType type, const TrackInfo& info) const;
    // Chunk sizes repeating every block: the video chunk table (or [R]), [C] for sound, [R]
    // for timecode and captions.
    std::vector<quint32> chunkSizes(TrackType type) const;
    // The chunk offsets and sample-to-chunk runs for sampleCount samples of a track.
    ChunkPlan chunkPlan(const TrackInfo& info, quint64 sampleCount) const;

    // Header duration D in the frame duration's time scale: d converted there, cut to the largest
    // multiple of the frame-duration value that fits 32 bits, and further so that every sound
    // track's sample count fits its 32-bit tables.
    MediaTime headerDuration(const MediaTime& d) const;
    // N for a header duration (already limited).
    quint64 frameCountForHeaderDuration(const MediaTime& D) const;
    // Sample count of a sound track for a header duration: the count of the frames D describes
    // (as above), so that the header never declares audio the writer did not write.
    quint64 audioSampleCountForHeaderDuration(const MediaTime& D, size_t track) const;
    // End of the last byte that a header for D describes (H when it describes nothing).
    quint64 dataEndOffsetForHeaderDuration(const MediaTime& D) const;

    // The reserved region: the movie atom, a "free" atom up to H - 16, then the "mdat" header
    // for data ending at dataEnd: a 32-bit size followed by 00 00 00 08 "wide"; above 32 bits a
    // 64-bit size in the 8 bytes after the type, or (global-timecode mode, whose timecode sample
    // lies at H - 4) size 0 "to the end of the file" and 8 zero bytes. None when the movie atom
    // leaves no room for that.
    std::optional<QByteArray> headerRegion(const QByteArray& movieAtom, quint64 dataEnd) const;

    // Caption packet normalisation of one caption sample (an atom holding a caption distribution
    // packet from byte 8). *invalid tells whether the packet was found invalid.
    static QByteArray normalizedClosedCaptionSample(const QByteArray& sample, bool* invalid = nullptr);
    // The normalised sample zero-filled or cut to the caption slot M.
    QByteArray closedCaptionSlot(const QByteArray& sample) const;

private:
    Parameters m_p;
    qint64 m_R = 1;
    quint64 m_C = 0;
    quint64 m_sumP = 0;
    quint64 m_A = 0;
    quint64 m_T = 0;
    quint64 m_K = 0;
    quint64 m_raw = 0;
    quint64 m_B = 0;
};
