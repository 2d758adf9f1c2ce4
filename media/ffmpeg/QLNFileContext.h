#pragma once
// The paged, uncached file input under the movie reader's demuxer: the reader opens the file
// itself and hands libavformat a custom I/O context whose callbacks serve it from a small ring
// of large, block-aligned pages, each filled by one system read of a fixed size. The demuxer's
// many small reads and back-and-forth seeks between the video and audio of an interleaved movie
// are then served from memory, and the disk sees few large reads.
//
// The page cache is kept out of the way with posix_fadvise: DONTNEED on each range once it has
// been read (gathered into runs of a few MiB), so that playing a long movie does not push
// everything else out of memory. The kernel's own read-ahead keeps the disk busy while the
// demuxer takes what was read; asking for the bytes ahead ourselves (RANDOM and WILLNEED) reads
// in single pages and is several times slower.
//
// On local volumes the demuxer's buffer is small (as FFmpeg's own file protocol makes it), and a
// request at least as large as it that no page holds is read straight into the demuxer's memory:
// the demuxer keeps those bytes itself, and a copy through a page would only cost time. Large
// packets are read straight into the packet. A small buffer is also what keeps demuxing fast:
// the demuxer parses bytes that were just copied and are still in the processor's cache, and
// the kernel's read-ahead keeps ahead of reads of that size (1 MiB reads were a third slower
// on transport streams).
//
// Dropping a run from the cache makes the kernel drain the page lists of every processor, which
// on a busy machine can hold the caller for milliseconds: with a drop queue set, the drops are
// made there, through a descriptor of their own, and reading goes on meanwhile.
//
// Thread contract: the callbacks run on the thread that drives the demuxer; the context has no
// lock of its own (the drops handed to the drop queue have theirs). The stall watchdog runs on its own queue
// (the main queue unless set) and touches only the shared state of the read it watches and the read
// statistics.
#include <sys/stat.h>
#include <sys/types.h>

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "platform/foundation/Dispatch.h"

class QLNAssetReader;
class QLNReadStatistics;
struct QLNFileReadWatch;
struct QLNCacheDropper;

// One page of the ring: the bytes [startPosition, endPosition) of the file.
struct QLNMemoryPage {
    QLNMemoryPage() = default;
    QLNMemoryPage(const QLNMemoryPage&) = delete;
    QLNMemoryPage& operator=(const QLNMemoryPage&) = delete;
    ~QLNMemoryPage();

    uint8_t* bytes = nullptr;  // aligned, owned
    int64_t startPosition = 0; // file offset of bytes[0]
    int64_t endPosition = 0;   // file offset just past the last valid byte; 0 = never filled
    int64_t readPosition = 0;  // bytes of the buffer already handed to the demuxer

    bool isFilled() const { return endPosition > startPosition; }
    bool holds(int64_t offset) const { return isFilled() && startPosition <= offset && offset < endPosition; }
};

// The system calls of the input, replaceable so tests can count, slow down or fail them.
struct QLNFileInputSystemCalls {
    std::function<ssize_t(int fd, void* buffer, size_t size, off_t offset)> pread;
    std::function<int(int fd, struct stat* st)> fstat;
    std::function<int(int fd, off_t offset, off_t length, int advice)> fadvise;
    static QLNFileInputSystemCalls system();
};

class QLNFileContext
{
public:
    // Bytes of the one page made at open: small on network volumes, whose servers answer large
    // reads slowly, 1 MiB elsewhere.
    static constexpr uint64_t kNetworkVolumePageSize = 49152;
    static constexpr uint64_t kLocalVolumePageSize = 1048576;
    // Bytes of the demuxer's buffer on local volumes (demuxerBufferSize); on network volumes it
    // is the page size.
    static constexpr uint64_t kLocalDemuxerBufferSize = 32768;
    static constexpr int32_t kDefaultBlockSize = 4096;
    // A read size derived from the file (packet sizes, file size over frames) is clamped here:
    // a damaged header must not make the reader allocate gigabytes per page.
    static constexpr uint64_t kMaximumPageSize = 64ull * 1024 * 1024;
    // Ranges read are dropped from the page cache in runs of this many bytes.
    static constexpr int64_t kCacheDropRun = 16ll * 1024 * 1024;
    static constexpr int64_t kCacheDropAlignment = 2ll * 1024 * 1024;

    QLNFileContext();
    ~QLNFileContext();
    QLNFileContext(const QLNFileContext&) = delete;
    QLNFileContext& operator=(const QLNFileContext&) = delete;

    // Opens the path read-only, turns the cache off (failure only logged) and makes the one
    // page of the open. False with errno set when the file cannot be opened.
    bool openFile(const QString& path, bool onNetworkVolume);
    // Closes the descriptor (fd -1) and frees the pages.
    void closeFile();

    // The callbacks of the custom AVIOContext; opaque is the QLNFileContext. The read answers
    // the bytes given, AVERROR_EOF at the end of the file, or a negative AVERROR of errno.
    static int readPacket(void* opaque, uint8_t* destination, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);

    // Makes the ring of `pages` pages of `pageSize` bytes aligned to `alignment`; a page whose
    // buffer cannot be had is left out, and with none the input reads directly. The position
    // is kept.
    void makeMemoryPages(int32_t pages, uint64_t pageSize, uint64_t alignment);
    void freeFileContextMemoryPages();

    // --- read sizing (the movie reader's initReading) ---
    // The descriptor's preferred I/O block size, or 4096 when it cannot be read or is not a
    // positive multiple of 512 up to 32 MiB; *reported gets what fstat said (0 when it failed).
    int32_t preferredBlockSize(int64_t* reported = nullptr) const;
    // Bytes of an average frame: file size over the number of frames of the duration, a frame
    // lasting the last sampled packet's duration, else one frame at the real base rate, else a
    // 25-fps frame. 0 when any step gives 0.
    static int64_t averageFrameSize(int64_t fileSize, int64_t durationValue, int64_t lastPacketDuration,
                                    AVRational realBaseRate, AVRational timeBase);
    // Ten frames (of the largest sampled packet when it is well above the average), rounded up
    // to the next block boundary plus one block, clamped to kMaximumPageSize. *clamped tells
    // whether the clamp applied.
    static uint64_t readSize(int64_t blockSize, int64_t largestPacketSize, int64_t averageFrameSize,
                             bool* clamped = nullptr);
    // One page per audio track plus one, 3 to 20.
    static int32_t numberOfPagesForAudioTracks(int64_t audioTracks);
    // Steps of initReading once the first video packets are sampled: block size, average frame,
    // read size (each logged), then a new ring of that size, keeping the position.
    void sizeMemoryPages(int64_t largestPacketSize, int64_t lastPacketDuration, int64_t durationValue,
                         AVRational realBaseRate, AVRational timeBase, int64_t audioTracks,
                         const QString& fileSystemName);
    // The file size from the descriptor, or a negative AVERROR.
    int64_t fileSize() const;

    // --- fields ---
    int32_t fd = -1;
    int64_t pos = 0;
    bool usesMemoryPages = false;
    std::vector<std::unique_ptr<QLNMemoryPage>> memoryPages;
    int32_t numberOfMemoryPages = 0;
    int32_t indexOfLastWrittenMemoryPage = -1;
    uint64_t memoryPageSize = 0;
    QLNMemoryPage* currentMemoryPage = nullptr;
    // Receives the read statistics and the warning lines; not owned.
    QLNAssetReader* assetReader = nullptr;

    // --- seams ---
    QLNFileInputSystemCalls systemCalls = QLNFileInputSystemCalls::system();
    // Where the stall watchdog reports; null: the main queue.
    dispatch::QueuePtr watchdogQueue;
    // A serial queue where ranges read are dropped from the page cache; null: on the reading
    // thread. Set before openFile.
    dispatch::QueuePtr cacheDropQueue;
    // The one the movie reader sets, for every reader of the process (the drops are short).
    static const dispatch::QueuePtr& sharedCacheDropQueue();
    // While set, what is read stays in the page cache: the movie reader sets it while it loads
    // a file's information, whose header and first packets the next opening of the same file
    // (thumbnails, playback, the next information load) reads again. Each drop also makes the
    // kernel drain the page lists of every processor, which cost more than the whole load of a
    // small file.
    bool keepsReadsCached = false;
    // System reads made (pages filled and direct reads), for the counters and tests.
    uint64_t systemReadCount = 0;
    // The size to make the demuxer's buffer (the AVIOContext) with, set by openFile.
    uint64_t demuxerBufferSize = 0;
    // Requests of at least this many bytes that no page holds are read straight into the
    // demuxer's memory (0: never); openFile sets it to the demuxer's buffer size on local
    // volumes.
    uint64_t directReadMinimum = 0;

private:
    int readDirect(uint8_t* destination, int size);
    int readPaged(uint8_t* destination, int size);
    // One system read of memoryPageSize bytes at offset into the page; EINTR is retried.
    ssize_t fillPage(QLNMemoryPage* page, int64_t offset);
    // One timed, watched system read (EINTR retried), reported to the read statistics; the
    // range read is dropped from the page cache.
    ssize_t systemRead(uint8_t* buffer, size_t size, int64_t offset);
    // The range read is dropped from the page cache, gathered with the ranges read before it.
    void dropFromCache(int64_t from, int64_t end);
    void flushDropFromCache(int64_t readAheadTail = 0);
    int64_t dropStart = -1;
    int64_t dropEnd = -1;
    int64_t lastReadEnd = -1; // end of the last system read
    void logWarning(int error, int64_t result) const;
    void logLine(const QString& text, int64_t level, bool show) const;
    const std::shared_ptr<QLNReadStatistics>& statistics() const;

    std::shared_ptr<QLNFileReadWatch> m_watch;
    std::shared_ptr<QLNCacheDropper> m_dropper;
};
