#pragma once
// Reads frames back from a growing recording of the classic writer (and from finished ones for
// export) without parsing the movie header: after a reserved header area the file is a run of
// one-second blocks of fixed size with a fixed slot for every frame, so offsets follow from a few
// layout numbers that the owner hands over from the writer. Whole seconds (or single slots at
// rates above twice, and of a second not yet whole) are read with the page cache bypassed into a
// cache of reusable blocks; pictures, audio and timecode are wrapped in sample buffers (pictures
// without copying), and pictures are decoded to '2vuy' on a few decode lanes, the pictures render
// passes wait for first.
//
// Layout numbers are checked before any read: with numbers that cannot describe a file (no slot
// size, a block too small for its slots and audio, or absurdly large) no frame is readable.
//
// Thread contract: configure (layout setters, setFileURL, createDecompressionSession) before
// reading. readAndDecodeFrame, prepareReadingBasedOnFrame and the export calls may come from any
// thread; reads run one at a time on the read queue, decodes on the decode lanes; completion
// handlers and the delegate are called from those threads. The block list and the pool are
// guarded by the recursive blocks lock, the performance counters by their own.
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engines/frames/QLNBlockBuffer.h"
#include "engines/frames/QLNTimeStampedFrame.h"
#include "platform/devices/QLNTimeValue.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/AudioStreamBasicDescription.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"

class DecompressionSession;
class MemoryPool;
class PixelBufferPool;
class QLNGrowingFileLayout;

namespace engines
{

class QLNFileReaderDelegate;

class QLNQuickTimeFileReader
{
public:
    using CompletionHandler = std::function<void(bool success, const QString& message)>;
    // lastWrittenFrameNumber before anything is on disk.
    static constexpr uint64_t kNoFrameWritten = ~uint64_t(0);
    static constexpr uint64_t kBlockLimit = 10;
    // Header sizes tried when none was handed over (4, 10, 16 and 40 MiB, each + 4: the "icpf" of
    // the first picture).
    static constexpr uint64_t kProbeOffsets[] = {4194308, 10485764, 16777220, 41943044};
    // Largest block accepted from layout numbers.
    static constexpr uint64_t kMaximumBytesPerSecond = uint64_t(2) << 30;
    // Pictures read ahead in an export to find a good one.
    static constexpr uint32_t kMaximumExportReadAhead = 50;
    // Up to this speed (either way) whole seconds are read and read ahead: at twice the speed
    // the play head still shows every other picture of a second, and one read of the second
    // costs less than 25 single slots. Faster, single slots are read on request.
    static constexpr double kWholeSecondsUpToSpeed = 2.5;

    QLNQuickTimeFileReader();
    ~QLNQuickTimeFileReader();
    QLNQuickTimeFileReader(const QLNQuickTimeFileReader&) = delete;
    QLNQuickTimeFileReader& operator=(const QLNQuickTimeFileReader&) = delete;

    QLNFileReaderDelegate* delegate() const { return m_delegate; }
    void setDelegate(QLNFileReaderDelegate* delegate) { m_delegate = delegate; }

    // Layout numbers.
    // From any thread: the session asks for it while the owner may be starting a new file.
    QUrl fileURL() const
    {
        std::lock_guard lock(m_fileURLLock);
        return m_fileURL;
    }
    // A different URL opens the file (read-only, page cache bypassed) and, while usedHeaderSize is
    // 0, probes for the header size.
    void setFileURL(const QUrl& url);
    bool isOpen() const { return m_fd >= 0; }
    uint64_t usedHeaderSize() const { return m_usedHeaderSize; }
    void setUsedHeaderSize(uint64_t size) { m_usedHeaderSize = size; }
    uint64_t bytesPerSecond() const { return m_bytesPerSecond; }
    void setBytesPerSecond(uint64_t bytes) { m_bytesPerSecond = bytes; }
    uint64_t maxFrameSize() const { return m_maxFrameSize; }
    void setMaxFrameSize(uint64_t bytes) { m_maxFrameSize = bytes; }
    uint64_t audioBytesPerSecond() const { return m_audioBytesPerSecond; }
    void setAudioBytesPerSecond(uint64_t bytes) { m_audioBytesPerSecond = bytes; }
    uint64_t ccBytesPerSecond() const { return m_ccBytesPerSecond; }
    void setCcBytesPerSecond(uint64_t bytes) { m_ccBytesPerSecond = bytes; }
    double framesPerSecond() const { return m_framesPerSecond; }
    // Also sets R (the rate rounded half away from zero) and the frame duration.
    void setFramesPerSecond(double fps);
    uint64_t roundedFramesPerSecond() const { return m_R; }
    void setRoundedFramesPerSecond(uint64_t r) { m_R = r; }
    MediaTime frameDuration() const { return m_frameDuration; }
    MediaTime loopDuration() const { return m_loopDuration; }
    void setLoopDuration(const MediaTime& d) { m_loopDuration = d; }
    uint32_t codec() const { return m_codec; }
    void setCodec(uint32_t codec) { m_codec = codec; }
    QSizeF frameSize() const { return m_frameSize; }
    void setFrameSize(const QSizeF& size) { m_frameSize = size; }
    const AudioStreamBasicDescription& asbd() const { return m_asbd; }
    void setAsbd(const AudioStreamBasicDescription& asbd) { m_asbd = asbd; }
    const std::optional<QLNTimeValue>& firstTimecode() const { return m_firstTimecode; }
    void setFirstTimecode(std::optional<QLNTimeValue> tc) { m_firstTimecode = std::move(tc); }
    uint64_t lastWrittenFrameNumber() const { return m_lastWritten.load(std::memory_order_acquire); }
    void setLastWrittenFrameNumber(uint64_t n) { m_lastWritten.store(n, std::memory_order_release); }
    // Set by the owner once the recording has ended and its file is complete (cleared when a new
    // one starts). A growing recording's last second is read only once it is whole; a finished
    // one ends inside its last second, which is then read up to lastWrittenFrameNumber.
    bool recordingFinished() const { return m_recordingFinished.load(std::memory_order_acquire); }
    void setRecordingFinished(bool finished)
    {
        m_recordingFinished.store(finished, std::memory_order_release);
    }
    // The writer's numbers in one call: header, block, slot, audio and caption sizes and R.
    void setLayout(const QLNGrowingFileLayout& layout);
    // Whether the layout numbers describe a readable file (logged once at level 0 when not).
    bool layoutIsReadable() const;

    void createAudioVideoFormatDescription();
    FormatDescriptionRef videoFormatDescription() const { return m_videoFormat; }
    FormatDescriptionRef audioFormatDescription() const { return m_audioFormat; }
    // The format descriptions, then a decompression session on each decode lane (the lanes
    // decode into one pool of pictures).
    void createDecompressionSession();
    // Makes the lanes' pool of pictures able to hold `count` decoded pictures at once without
    // allocating, in the background, once for each larger count: the owner gives what its caches
    // and queues can hold as it starts reading, before its passes take them. The read blocks the
    // cache holds at most, and the small objects of `count` frames in the play head's pool, are
    // made too, on the read queue before the reads that follow.
    void reservePictures(size_t count);
    // Pictures the lanes' pool has made (for benchmarks).
    int picturesAllocated() const;

    uint64_t fileOffsetForFrameNumber(uint64_t frameNumber) const;

    // A frame of the movie as it lies on disk: its slot, and its per-frame timecode sample.
    struct FrameOnDisk {
        uint64_t fileOffset = 0;
        int32_t timecodeFrameNumber = 0;
    };
    // The frames from recording frame `from` on that the movie holds in whole seconds (a second
    // whose pictures, audio and timecodes are all there, its last slot not empty), for an index
    // that lost their records; none for a loop, whose slots are used again. Reads the file.
    std::vector<FrameOnDisk> wholeSecondsOnDiskFrom(uint64_t from) const;

    // The play-head path: handler(success, message) from the read queue or a decode lane.
    void readAndDecodeFrame(const QLNTimeStampedFrameRef& frame, double rate, CompletionHandler handler);
    void prepareReadingBasedOnFrame(const QLNTimeStampedFrameRef& frame, double rate);
    bool v2readFrame(const QLNTimeStampedFrameRef& frame, double rate, bool shouldDecode,
                     QLNBlockBufferRef* blockBuffer = nullptr);
    // urgent: a render pass waits for this picture; it is decoded before any queued ahead.
    void decodeFrame(const QLNTimeStampedFrameRef& frame, const QLNBlockBufferRef& block,
                     CompletionHandler handler = {}, bool urgent = false);
    uint64_t contigusFramesAvailableForFrame(const QLNTimeStampedFrameRef& frame, bool backwards);
    uint64_t readAheadFramesRequiredForPlaybackRate(double rate) const;
    // The cached block holding recording frame n (made, with range (n - n mod R, R), when missing
    // and asked for).
    QLNBlockBufferRef blockBufferForFrameNumber(uint64_t n, bool createIfNotExisting);

    // Sample buffers from slot k of a block (new buffers; the picture refers to the block).
    SampleBufferRef createCompressedVideoSampleBufferFromBlockBuffer(const QLNBlockBufferRef& block,
                                                                     uint64_t k, bool* isValid = nullptr);
    SampleBufferRef createAudioSampleBufferFromBlockBuffer(const QLNBlockBufferRef& block, uint64_t k);
    SampleBufferRef createTimecodeSampleBufferFromBlockBuffer(const QLNBlockBufferRef& block, uint64_t k);

    // Export: each copyNext call gives the next buffer of the range, or none at its end or after a
    // failed read (exportFailed() tells which).
    void setExportRange(uint64_t location, uint64_t length);
    bool readIntoBlockBuffer(const QLNBlockBufferRef& block);
    SampleBufferRef copyNextVideoSampleBuffer();
    SampleBufferRef copyNextAudioSampleBuffer();
    SampleBufferRef copyNextTimecodeSampleBuffer();
    bool exportFailed() const { return m_exportFailed.load(); }

    // For good: no further reads; waits for the decode lanes.
    void stopReadingAndDecoding();
    // Waits for both queues and recycles every block.
    void clearCache();
    // Waits until every read and decode asked for so far has ended.
    void waitForReadsAndDecodes();
    size_t cachedBlockCount() const;
    int32_t pendingDecodes() const { return m_pendingDecodes.load(); }
    // Play-head requests that found their frame unread and queued a file read.
    uint64_t playHeadReads() const { return m_playHeadReads.load(std::memory_order_relaxed); }

    // Performance.
    void didRead(uint64_t bytes, double seconds);
    void updateReadPerformanceRatio();
    void resetReadRatio();
    void didDecode(uint64_t frames, double seconds);
    void updateDecompressionPerformanceRatio();
    void resetDecompressionRatio();
    double readPerformanceRatio() const;
    double decompressionPerformanceRatio() const;

    // Debug hooks; they change nothing in reading.
    static void setDebugSlowDownValue(double) {}
    void simulateReadingIssue() { m_debugDelay = 1.5; }

    // Kept for the owner.
    QLNTimeStampedFrameRef lastRequestedFrame() const;
    void setLastRequestedFrame(const QLNTimeStampedFrameRef& frame);
    double lastRequestedPlaybackRate() const { return m_lastRequestedRate.load(); }
    void setLastRequestedPlaybackRate(double rate) { m_lastRequestedRate.store(rate); }
    bool isReadingFrame() const { return m_isReadingFrame.load(); }
    bool abortFollowingReads() const { return m_abortFollowingReads.load(); }
    void setAbortFollowingReads(bool abort) { m_abortFollowingReads.store(abort); }

private:
    struct DecodeLane;
    // One read or decode in flight; recycled, so that queuing one allocates nothing once warm.
    struct Request {
        QLNTimeStampedFrameRef frame;
        QLNBlockBufferRef block;
        CompletionHandler handler;
        double rate = 0;
        uint64_t generation = 0;
        bool urgent = false;
        // The lane decoding it: the decoder's output handler then holds two pointers, which
        // std::function keeps without allocating.
        DecodeLane* lane = nullptr;
    };
    // Pictures are independent, and one session decoding them one after the other falls behind
    // the play head on a busy machine (its slice threads wait for each other on every picture):
    // decodes run on a few lanes, each a thread with a session of its own.
    static constexpr size_t kDecodeLanes = 3;
    struct DecodeLane {
        dispatch::QueuePtr queue;
        std::unique_ptr<DecompressionSession> session;
        // The decoded pictures' description, made from the first and reused while it fits.
        FormatDescriptionRef imageFormat;
    };
    enum class ExportStream { Video, Audio, Timecode };

    QString displayName() const;
    void logOnce(std::atomic<bool>& flag, const QString& text) const;
    void probeHeaderSize();
    // First recording frame of the block holding the frame, from its slot in the file.
    bool blockStartForFrame(const QLNTimeStampedFrame& frame, uint64_t* start, uint64_t* k) const;
    QLNBlockBufferRef blockStartingAt(uint64_t start, bool createIfNotExisting);
    void insertBlock(const QLNBlockBufferRef& block, uint64_t n);
    // direct: bypass the page cache when memory, offset and length allow it.
    bool preadFully(uint8_t* into, uint64_t length, uint64_t offset, uint64_t* got,
                    bool direct = false) const;
    uint64_t framesPerLoop() const;
    // The bytes of a block that hold its first `frames` frames' pictures, audio and timecodes.
    uint64_t bytesNeededPerBlock(uint64_t frames) const;
    uint64_t bytesNeededPerBlock() const { return bytesNeededPerBlock(m_R); }
    // The bytes of the file from offset on (0 when it cannot be told or none).
    uint64_t fileBytesFrom(uint64_t offset) const;
    void markLoaded(const QLNBlockBufferRef& block, uint64_t first, uint64_t fileFirst, uint64_t frames);
    void markLoaded(const QLNBlockBufferRef& block, uint64_t first, uint64_t fileFirst)
    {
        markLoaded(block, first, fileFirst, m_R);
    }
    // Reads the block holding recording frame `first` on (file frame fileFirst) and marks its
    // first `frames` frames loaded. A block of fewer than R frames is the file's last: only the
    // bytes that exist are read. False (logged at level 0) when the frames are not all there.
    bool loadBlock(const QLNBlockBufferRef& block, uint64_t first, uint64_t fileFirst, uint64_t frames,
                   uint64_t* got);
    bool blockHoldsFrames(const QLNBlockBufferRef& block, uint64_t first, uint64_t frames) const;
    bool blockLoaded(uint64_t n);
    void runRead(Request* request);
    // One queued decode, the most urgent, on the lane's thread.
    void runNextDecode(DecodeLane& lane);
    void runDecode(DecodeLane& lane, Request* request);
    void decodeOutput(Request* request, OSStatus status, const PixelBufferRef& image);
    void syncDecodeLanes();
    void finishDecode(Request* request, bool success, const QString& message);
    Request* takeRequest();
    void giveBackRequest(Request* request);
    // Makes requests until there are `count`, free: the decodes and reads in flight at once take
    // them without allocating.
    void reserveRequests(size_t count);
    SampleBufferRef exportBuffer(ExportStream stream);
    QLNBlockBufferRef exportBlockFor(uint64_t n);

    QLNFileReaderDelegate* m_delegate = nullptr;
    mutable std::mutex m_fileURLLock;
    QUrl m_fileURL; // m_fileURLLock
    int m_fd = -1;
    int m_directFd = -1; // the same file opened for reads that bypass the page cache
    uint64_t m_usedHeaderSize = 0;
    uint64_t m_bytesPerSecond = 0;
    uint64_t m_maxFrameSize = 0;
    uint64_t m_audioBytesPerSecond = 0;
    uint64_t m_ccBytesPerSecond = 0;
    double m_framesPerSecond = 0;
    uint64_t m_R = 0;
    MediaTime m_frameDuration;
    MediaTime m_loopDuration;
    uint32_t m_codec = 0;
    QSizeF m_frameSize;
    AudioStreamBasicDescription m_asbd;
    std::optional<QLNTimeValue> m_firstTimecode;
    std::atomic<uint64_t> m_lastWritten{kNoFrameWritten};
    std::atomic<bool> m_recordingFinished{false};

    FormatDescriptionRef m_videoFormat, m_audioFormat, m_timecodeFormat;
    std::unique_ptr<MemoryPool> m_audioMemory;

    mutable std::recursive_mutex m_blocksLock;
    QLNBlockBufferPool m_pool;
    std::vector<QLNBlockBufferRef> m_blocks; // by range start

    std::atomic<int32_t> m_pendingDecodes{0};
    dispatch::QueuePtr m_readQueue;
    std::array<DecodeLane, kDecodeLanes> m_decodeLanes;
    // The lanes' pictures: the pool the play head's caches take them from, whichever lane decoded
    // them, so that what it holds adds up in one pool rather than each lane's reaching its own peak.
    mutable std::mutex m_picturePoolLock;
    std::shared_ptr<PixelBufferPool> m_picturePool; // m_picturePoolLock
    std::atomic<size_t> m_reservedPictures{0};
    // The frames the read blocks and the play head's pool of small objects have room for.
    std::atomic<size_t> m_reservedFrames{0};
    // Decodes not yet taken by a lane, urgent ones first, each in the order asked. Every queued
    // decode posts one turn to a lane; a turn takes the head of this list, whichever lane runs it.
    std::mutex m_decodesLock;
    std::vector<Request*> m_queuedDecodes;
    std::atomic<size_t> m_nextLane{0};
    // A read captures the generation it was queued in; a play-head read moves it on, which
    // ends every read-ahead queued or in progress. An earlier play-head read goes on unless the
    // later one is far from it (a jump): near it, it reads the same seconds, and its pass, asked
    // for right before, is still to be answered.
    std::atomic<uint64_t> m_readGeneration{0};
    // The read ahead waiting on the read queue: the newest asked, taken as it starts.
    struct ReadAhead {
        QLNTimeStampedFrameRef frame;
        double rate = 0;
        uint64_t generation = 0;
    };
    void readAhead(const ReadAhead& ahead);
    std::mutex m_readAheadLock;
    ReadAhead m_readAhead;                         // m_readAheadLock
    bool m_readAheadQueued = false;                // m_readAheadLock
    std::atomic<uint64_t> m_latestPlayHeadRead{0}; // its recording frame number
    std::atomic<uint64_t> m_playHeadReads{0};
    std::atomic<bool> m_stopped{false};

    // Room for the requests in flight at once that the play head's decodes (its slots) and reads
    // make, and then some.
    static constexpr size_t kReservedRequests = 32;
    std::mutex m_requestsLock;
    std::vector<Request*> m_freeRequests;
    std::vector<std::unique_ptr<Request>> m_requests;

    struct PerformanceCounter {
        uint64_t units = 0; // bytes read or frames decoded
        double seconds = 0;
        double ratio = -1;
        void add(uint64_t amount, double spent);
        void update(double unitsPerSecondOfRecording);
        void reset();
    };
    mutable std::mutex m_performanceLock;
    PerformanceCounter m_reading, m_decoding;

    uint64_t m_exportLocation = 0, m_exportLength = 0;
    uint64_t m_nextVideo = 0, m_nextAudio = 0, m_nextTimecode = 0;
    uint64_t m_videoReturned = 0;
    SampleBufferRef m_lastGoodExportPicture;
    uint32_t m_framesReadAhead = 0;
    std::atomic<bool> m_exportFailed{false};

    mutable std::mutex m_requestLock;
    QLNTimeStampedFrameRef m_lastRequestedFrame;
    std::atomic<double> m_lastRequestedRate{0};
    std::atomic<bool> m_isReadingFrame{false};
    std::atomic<bool> m_abortFollowingReads{false};
    double m_debugDelay = 0;
    mutable std::atomic<bool> m_loggedBadLayout{false};
    mutable std::atomic<bool> m_loggedMissingIcpf{false};
};

} // namespace engines
