#pragma once
// The reader of movie files over FFmpeg's demuxers. It opens files itself and feeds the demuxer
// through the paged file input (QLNFileContext); during the information load it turns each
// chosen stream's parameters into a format description (video, audio, captions, VANC data,
// timecode), reading the first packets of a stream where the parameters say too little. Those
// packets wait in an ordered read-ahead list, so reading later starts with them again.
//
// Driven by one thread at a time (its information-loading queue, then its session's reading
// queue), except close(), which may come from another thread while a network read blocks: the
// reader lock keeps the freeing until the driving thread has left the reader.
#include <QByteArray>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

extern "C" {
#include <libavutil/avutil.h>
}

#include "media/decoders/QLNFFmpegFrameToDecode.h"
#include "media/ffmpeg/QLNFileContext.h"
#include "media/readers/QLNAssetReader.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/FFmpegFwd.h"
#include "platform/media/SampleBuffer.h"

// How an H.264 or HEVC stream frames its NAL units.
struct QLNH26xFormat {
    uint8_t is_h264 = 0;
    uint8_t is_hevc = 0;
    uint64_t format = 0; // 0 not known, 1 length-prefixed NAL units, 2 Annex B start codes
    int32_t nal_length_size = 0;
};

inline const QString isBeyondOutPoint = QStringLiteral("isBeyondOutPoint");

// Where the last seek went. A time scale of 0 in seekPoint means no seek was made.
struct SeekContext {
    int32_t seekCount = 0;
    uint8_t seekingInPreviousGOP = 0;
    MediaTime seekPoint; // video-stream ticks at the time-base denominator
};

class QLNFFmpegMovieAssetReader;

// The connection state of a live stream, which FFmpeg's interrupt callback reads on whatever
// thread is inside FFmpeg. Times are monotonic seconds.
struct QLNStreamContext {
    std::atomic<double> connectionTimestamp{0};
    std::atomic<double> connectionTimeout{20.0};
    std::atomic<bool> isOpen{false};
    std::atomic<bool> aborting{false};
    // When the last packet arrived or the blocking call in progress began: once open, a stream
    // silent for connectionTimeout gives up.
    std::atomic<double> lastDataTimestamp{0};
    QLNFFmpegMovieAssetReader* assetReader = nullptr;

    static double monotonicSeconds()
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
};

class QLNFFmpegMovieAssetReader : public QLNAssetReader
{
public:
    // Read-ahead bound of one packet search: a stream that never shows up within this many bytes
    // of packets is taken as having none, so the list never holds the whole file.
    static constexpr int64_t kMaximumLookAheadBytes = 64ll * 1024 * 1024;

    QLNFFmpegMovieAssetReader(const QUrl& mediaURL, const QString& sourceDescription,
                              std::shared_ptr<QLNDemuxingOptions> demuxingOptions = {});
    ~QLNFFmpegMovieAssetReader() override;

    // --- file systems ---
    // The type name of the file system holding the path, at most 16 characters; empty for a
    // path that cannot be examined.
    static QString fileSystemAtPath(const QString& path);
    static bool isPathInSMB(const QString& path);
    static bool isPathInNFS(const QString& path);
    static bool isPathInHFS(const QString& path);
    static bool isPathInAvidVolume(const QString& path);

    // Class-wide: whether DNxHD video gets a description (YES unless set).
    static void setShouldCreateVideoFormatDescriptionForDNxHD(bool should);
    static bool shouldCreateVideoFormatDescriptionForDNxHD();

    // Diagnostic: reads the movie through and writes its timecode samples, one "<timecode>\n"
    // line each ("<timecode> <---------" where the frame number jumps by 3 or more), then the
    // positions of the jumps, as UTF-8 beside the file with the extension "tc". This reader
    // makes no timecode samples, so the listing holds the (empty) positions only. False, with a
    // log line, when the movie cannot be read or the listing cannot be written.
    static bool printTimecodesFromFileAtURL(const QUrl& url);

    // --- URLs ---
    static const QStringList& supportedMediaFileExtensions();
    static const QStringList& supportedStreamURLSchemes();
    // A network stream: a scheme that begins with one of supportedStreamURLSchemes (so rtmps
    // and https too) and a host; never a directory.
    // An srt URL only in caller mode (a listener waits for a sender and is no stream to read).
    static bool isLiveStreamURL(const QUrl& url);
    // A movie type by the MIME database (by name), a live-stream URL, or one of the extensions
    // (compared in lower case).
    static bool canOpenAssetWithMediaURL(const QUrl& url);
    bool isLiveStream() const { return isLiveStreamURL(fileURL()); }
    bool isSeekableLiveStream() const;

    // --- opening ---
    // Opens the file under the demuxer (paged input, `file` protocol only) or the live stream
    // (network protocols only, given up after the connection timeout), reads the stream
    // information, picks the streams and the asset type. False with validationError set and the
    // reader closed. YES at once when a file is already open.
    bool open();
    // Seconds a live stream may take to open, and stay silent once open (20 unless set); takes
    // effect at once on an open stream.
    void setStreamConnectionTimeout(double seconds)
    {
        m_streamConnectionTimeout = seconds;
        m_streamContext.connectionTimeout.store(seconds);
    }
    const QLNStreamContext& streamContext() const { return m_streamContext; }

    // Runs loadInfo on "com.quillonmedia.loadInfoQueue" and then the handler, on that queue.
    void loadInfoWithMetadata(bool loadMetadata, bool validateUsingMediaInfo,
                              CompletionHandler completionHandler) override;
    using QLNAssetReader::loadInfoWithMetadata;
    // The steps of the information load on the calling thread; isValid() afterwards.
    void loadInfo(bool withMetadata, bool validateUsingMediaInfo);

    // --- reading ---
    // The next video or audio sample buffer within the out point, over the packet's memory (no
    // copy); null at the end. *trackIndex gets the audio track number (0 for video).
    SampleBufferRef nextSampleBufferForTrackIndex(int32_t* trackIndex);
    // The next packet within the out point: 0, or -1 once reading has finished.
    int nextPacket(AVPacket* packet);
    SampleBufferRef createCMSampleBufferWithVideoPacket(AVPacket* packet);
    SampleBufferRef createCMSampleBufferWithAudioPacket(AVPacket* packet);
    // Caption and VANC samples; null for packets that carry none.
    SampleBufferRef createCMSampleBufferWithCCPacket(AVPacket* packet);
    SampleBufferRef createCMSampleBufferWithQuickTimeDataPacket(AVPacket* packet);

    // Samples the first video packets (start offset, B-frames, MPEG-2 time correction), clears
    // the seek state and sizes the file input.
    void initReading() override;
    // Lands reading on the frame at that time: from the key frame before it, the frames before
    // it marked not to be displayed.
    void seekToTime(double seconds, bool precisely, bool backwards) override;
    void seekToStartPoint() override;
    // A later out point hands the held packets back to reading.
    void updateOutPoint(double seconds) override;
    // The time of the last seek point (less the start offset), or 0.
    MediaTime syncPTS() override;
    const SeekContext& seekContext() const { return m_seekContext; }
    // Key flags of H.264 packets in start-code form, from their NAL units.
    static void checkFrameType(AVPacket* packet);
    // Rebuilds a missing MPEG-2 pts from the GOP start and the temporal reference.
    bool extractPtsFromMPEG2Header(AVPacket* packet, uint64_t* frameType, int32_t* temporalOrder);
    // The nearest index-entry time to timestamp within maxFrameDuration ticks; nullopt for none.
    std::optional<int64_t> v2nearestTsFromAVIndexEntryForTimestamp(int64_t timestamp, bool preferNext,
                                                                   int64_t maxFrameDuration) const;
    // Keeps a packet read past the out point (its own reference).
    void addBeyondOutPointPacket(const AVPacket* packet);
    size_t beyondOutPointPacketCount() const { return m_beyondOutPointPackets.size(); }
    // Packets read from the demuxer so far (for the benchmarks).
    uint64_t demuxedPacketCount() const { return m_demuxedPacketCount; }
    // Held packets beyond this many bytes are dropped, oldest first (a stream that ends early
    // must not make the reader keep the rest of the file).
    static constexpr int64_t kMaximumHeldBytes = 64ll * 1024 * 1024;

    // The video stream's decoder context, made from its parameters on first use and shared with
    // its decoder: the reader lets go of it at close, the decoder when it is done.
    std::shared_ptr<AVCodecContext> codecContext();

    // --- input ---
    // The file input the demuxer reads through.
    QLNFileContext& fileContext() { return m_fileContext; }
    // Takes over a demuxer opened over fileContext() (or any input) and its custom I/O; the
    // file context stays open.
    void setInput(AVFormatInputPtr formatContext, AVIOContextPtr ioContext);
    AVFormatContext* formatContext() const { return m_formatContext.get(); }
    void setStreams(AVStream* video, AVStream* closedCaptions, AVStream* quickTimeData, AVStream* timecode);
    AVStream* videoStream() const { return m_videoStream; }
    AVStream* ccStream() const { return m_ccStream; }
    AVStream* quickTimeDataStream() const { return m_quickTimeDataStream; }
    AVStream* tmcdStream() const { return m_tmcdStream; }
    void close();

    // --- per-stream dictionaries (FFmpeg's streams carry no user pointer: kept by index) ---
    QVariantMap* opaquePointerWithStream(const AVStream* stream);
    void setOpaquePointer(const QVariantMap& dictionary, const AVStream* stream);
    void removeOpaquePointer(const AVStream* stream);

    // --- the description step of the information load ---
    // Audio descriptions (one slot per described audio stream, with its dictionary), bits per
    // raw sample, alpha, the H.26x framing, the video description, then the caption, VANC and
    // timecode descriptions (a stream without one is dropped). False without a video
    // description (validation code 6).
    bool createFormatDescriptions();

    FormatDescriptionRef createVideoFormatDescriptionFromVideoStream(AVStream* stream,
                                                                     bool* foundEmbeddedCaptions);
    FormatDescriptionRef createAudioFormatDescriptionFromAudioStream(AVStream* stream);
    FormatDescriptionRef createClosedCaptionFormatDescriptionFromCCStream(AVStream* stream);
    FormatDescriptionRef createVANCFormatDescriptionFromQuickTimeDataStream(AVStream* stream);
    FormatDescriptionRef createTimecodeFormatDescriptionFromTimecodeStream(AVStream* stream);
    static QLNH26xFormat probe_h26x_from_stream(const AVStream* stream);
    // The largest component depth of the pixel format; 0 for hardware surfaces and unknown ones.
    static int32_t bitsPerRawSampleFromPixelFormat(int pixelFormat);
    // The MPEG-4 ES descriptor wrapping an AudioSpecificConfig.
    static void appendDescriptorWithTag(uint8_t tag, uint32_t size, QByteArray* data);
    static QByteArray audioAACMagicCookieFromExtradata(const uint8_t* extradata, int extradataSize);
    // Bytes of an AC-3 sync frame for frmsizecod and fscod; 0 when the codes name none.
    static uint32_t ac3FrameSizeForCodes(int frmsizecod, int fscod);

    // --- read-ahead list ---
    void bufferPacket(const AVPacket* packet);
    // Moves the head of the list into the caller's packet; false when empty.
    bool nextBufferedPacket(AVPacket* packet);
    void clearPacketBuffer();
    size_t bufferedPacketCount() const { return m_bufferedPackets.size(); }
    // One demuxer read, also added to the list; FFmpeg's result.
    int nextPacketAndBufferIt(AVPacket* packet);
    // Reads until a packet of that stream (adding every packet read to the list when asked);
    // null after a read error or once the look-ahead bound was read without one.
    AVPacketPtr nextPacketForStreamIndex(int streamIndex, bool addToBufferedPackets);
    // The first packet of the stream: from the list when one waits there, else read (buffered).
    AVPacketPtr firstPacketForStreamIndex(int streamIndex);
    void setMaximumLookAheadBytes(int64_t bytes) { m_maximumLookAheadBytes = bytes; }

    // --- properties ---
    bool isIFrameOnlyCodec() const override { return m_isIFrameOnlyCodec; }
    bool isUncompressed() const { return m_isUncompressed; }
    bool hasBFrames() const override { return m_hasBFrames; }
    int64_t maxPtsDtsDelta() const { return m_maxPtsDtsDelta; }
    bool hasAlpha() const { return m_hasAlpha; }
    void setHasAlpha(bool v) { m_hasAlpha = v; }
    bool hasEmbeddedCaptions() const override { return m_closedCaptionFormatDescription && !m_ccStream; }
    int64_t numberOfAudioTracks() const override { return m_numberOfAudioStreams; }
    int64_t numberOfAudioChannels() const override { return m_numberOfAudioChannels; }
    QSizeF decodedFrameSize() const override;
    double framerate() const override;
    MediaTime frameRateAsCMTime() const override;
    MediaTime frameDuration() const override;
    int32_t fieldOrder() const override;
    QSizeF displaySize() const override;
    QVariantMap metadata() const override { return m_metadata; }
    bool fieldBasedAVPacket() const { return m_fieldBasedAVPacket; }
    // The video stream's start time at its time base (0 when unknown).
    MediaTime startOffset() const { return m_startOffset; }
    AVRational videoStreamTimeBase() const;
    const QLNH26xFormat& h26xFormat() const { return m_h26xFormat; }
    uint64_t ac3FrameSize() const { return m_ac3FrameSize; }
    bool isOnSMB() const { return m_isOnSMB; }
    bool isOnNFS() const { return m_isOnNFS; }
    bool isOnAvidVolume() const { return m_isOnAvidVolume; }

    // The sample-description extension atoms the last video description carries, by name.
    QVariantMap sampleDescriptionExtensionAtoms() const;

private:
    bool openFileInput();
    bool openStreamInput();
    // Logs the time the stream took to open; NO once aborting.
    bool answerStreamOpen();
    void chooseStreamsAndAssetType();
    // The steps of the load after a successful open; sets isValid.
    void loadOpenedInfo(bool withMetadata);
    void loadDurationAndPoints();
    void loadFirstTimecode();
    void loadMetadata();
    int localAvReadFrame(AVPacket* packet);
    bool mpeg2ProfileAndFields(AVStream* stream, int32_t* profile, bool* foundEmbeddedCaptions);
    bool dvSubtype(AVStream* stream, FourCharCode* subtype);
    void dnxhdAtoms(AVStream* stream);
    // The steps of createVideoFormatDescriptionFromVideoStream.
    struct VideoCodecDescription;
    bool describeVideoCodec(AVStream* stream, bool* foundEmbeddedCaptions, VideoCodecDescription& codec);
    bool describeH264(AVStream* stream, bool* foundEmbeddedCaptions, VideoCodecDescription& codec);
    bool h264CarriesCaptions(AVStream* stream);
    // Animation, Cinepak, Sorenson and H.263.
    bool describeQuickTimeCodec(AVStream* stream, VideoCodecDescription& codec);
    QVariantMap videoFormatExtensions(AVStream* stream, const VideoCodecDescription& codec);
    // False when the codec's atom is missing.
    bool takeVideoExtensionAtoms(AVStream* stream, VideoCodecDescription& codec);
    // Puts the colour table of an indexed depth (from the palette beside the first packet) into
    // the atoms as "ctab"; false when the stream has none.
    bool insertColorTable(AVStream* stream, int depth, QVariantMap* atoms);
    bool fillDVDLPCM(AVStream* stream, AudioStreamBasicDescription* asbd);
    bool fillAC3(AVStream* stream, AudioStreamBasicDescription* asbd);

    QLNFileContext m_fileContext;
    AVIOContextPtr m_ioContext;
    AVFormatInputPtr m_formatContext;
    AVStream* m_videoStream = nullptr;
    AVStream* m_ccStream = nullptr;
    AVStream* m_quickTimeDataStream = nullptr;
    AVStream* m_tmcdStream = nullptr;
    std::deque<AVPacketPtr> m_bufferedPackets;
    std::map<int, QVariantMap> m_streamDictionaries;
    int64_t m_maximumLookAheadBytes = kMaximumLookAheadBytes;

    bool m_isIFrameOnlyCodec = false;
    bool m_hasAlpha = false;
    bool m_isUncompressed = false;
    bool m_isOnSMB = false;
    bool m_isOnNFS = false;
    bool m_isOnHFS = false;
    bool m_isOnAvidVolume = false;
    QSizeF m_decodedFrameSize;
    int64_t m_numberOfAudioStreams = 0;
    int64_t m_numberOfAudioChannels = 0;
    uint64_t m_ac3FrameSize = 0;
    QLNH26xFormat m_h26xFormat;
    bool m_fieldBasedAVPacket = false;
    MediaTime m_startOffset = kCMTimeZero;
    QVariantMap m_metadata;
    int64_t m_lastDTS = AV_NOPTS_VALUE;
    int64_t m_firstVideoDTS = AV_NOPTS_VALUE; // of the first video packet read
    std::deque<std::unique_ptr<QLNFFmpegFrameToDecode>> m_beyondOutPointPackets;
    int64_t m_beyondOutPointBytes = 0;
    int64_t m_beyondOutPointVideoDTS = AV_NOPTS_VALUE; // dts of the first video packet held

    SampleBufferRef uncompressedSampleFromPacket(AVPacket* packet, const SampleTimingInfo& timing);
    bool seekVideoStream(int64_t target, int flags);
    // The steps of seekToTime.
    struct SeekWalk;
    int64_t seekTargetTicks(double seconds, bool backwards, int64_t oneFrame) const;
    void resetReadingForSeek();
    void startSeekWalk(SeekWalk& walk, int64_t target, bool backwards);
    void seekWalkBack(SeekWalk& walk, int64_t from);
    // Twice as far back as the try before, from the earliest decode time it landed on.
    void seekWalkFurtherBack(SeekWalk& walk, int64_t landing);
    void learnFromSeekWalk(const SeekWalk& walk, int64_t lastDTS);
    void settleSeekAtEndOfFile();
    // False when the packet is not the key frame to decode from (the walk may have sought again).
    bool acceptFirstPacketAfterSeek(SeekWalk& walk, const AVPacket* packet);
    // True once the seek is done.
    bool takeSeekVideoPacket(SeekWalk& walk, AVPacket* packet);
    AVPacketPtr m_packet; // the record reading reuses
    uint64_t m_demuxedPacketCount = 0;
    int64_t m_lastKeyFrameDTS = AV_NOPTS_VALUE;
    int64_t m_keyFrameInterval = 0; // the longest seen between key frames read in a row
    // Key frames of the video stream read so far, in decode order. A demuxer without an index of
    // key frames (a transport stream) lands a seek on any frame; once the key frame before a
    // target and the one after it are known to follow each other, a seek goes straight there.
    struct KnownKeyFrame {
        int64_t dts;
        int64_t pts;
        bool nextIsAdjacent; // the next entry is the stream's next key frame
    };
    std::vector<KnownKeyFrame> m_knownKeyFrames;
    static constexpr size_t kMaximumKnownKeyFrames = 65536;
    // Times the reading computes with: within 2^60 ticks of zero (36 years at a nanosecond), so
    // that a few of them and their differences add up without overflow.
    static constexpr int64_t kTimestampLimit = int64_t(1) << 60;
    static bool isUsableTimestamp(int64_t t) { return t >= -kTimestampLimit && t <= kTimestampLimit; }
    // ticks of time base tb as a value at timescale tb.den; false when it does not fit 64 bits (a
    // damaged file's duration or start).
    static bool valueAtTimeScale(int64_t ticks, AVRational tb, int64_t* value)
    {
        return !__builtin_mul_overflow(ticks, int64_t(tb.num), value);
    }
    bool m_seeksLandOnAnyFrame = false;
    void noteKeyFrame(int64_t dts, int64_t pts, int64_t previousKeyDTS);
    void noteAdjacentKeyFrames(int64_t first, int64_t second);
    // The dts of the known key frame whose GOP shows the frame at pts target, or of one less
    // than a key-frame interval before it.
    std::optional<int64_t> knownKeyFrameBefore(int64_t target) const;
    bool beyondOutPoint(AVStream* stream, int64_t dts) const;
    void dropHeldPackets();
    SeekContext m_seekContext;
    int64_t m_timeToSeekTo = 0;
    int64_t m_fallbackTarget = 0;
    bool m_hasBFrames = false;
    int64_t m_gopStartPTS = 0;
    int64_t m_mpeg2OffsetToAddToComputePTS = 0;
    int64_t m_maxPtsDtsDelta = 0;
    AVPacketPtr m_firstMPEGPacket;
    FormatDescriptionRef m_uncompressedVideoFormatDescription;
    std::shared_ptr<AVCodecContext> m_codecContext; // shared with the decoder: either may go first
    std::deque<SampleBufferRef> m_ccQueue;
    QLNStreamContext m_streamContext;
    double m_streamConnectionTimeout = 20.0;
    // Held by the driving thread inside open, loadInfo, reads, and by close; recursive since
    // those call each other. Taken before QLNMutex::sharedMutex().
    std::recursive_mutex m_readerLock;
};
