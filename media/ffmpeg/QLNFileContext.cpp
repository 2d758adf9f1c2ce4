#include "media/ffmpeg/QLNFileContext.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include "core/log/QLNLogController.h"
#include "media/readers/QLNAssetReader.h"
#include "platform/media/MediaTime.h"

namespace
{

constexpr std::chrono::nanoseconds kFileWatchdogFirstReport = std::chrono::milliseconds(1000);
constexpr std::chrono::nanoseconds kFileWatchdogInterval = std::chrono::milliseconds(500);

int64_t fileWatchNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// State shared by the context's system reads and their watchdog, so the watchdog never needs
// the reader or the context, either of which may be gone when it fires. One watchdog block is
// pending at a time, however many reads there are: it reports a read that has lasted past
// one second every half second, and stops once no read is in progress.
struct QLNFileReadWatch {
    // Start of the read in progress (steady clock, ns), 0 when none.
    std::atomic<int64_t> readStart{0};
    std::atomic<bool> scheduled{false};
    dispatch::QueuePtr queue;
    std::mutex lock; // guards statistics
    std::shared_ptr<QLNReadStatistics> statistics;
    // The watchdog's own, touched by the one pending block only.
    int64_t watchedStart = 0;
    int64_t reportsMade = 0;

    static void schedule(const std::shared_ptr<QLNFileReadWatch>& watch, int64_t at)
    {
        const int64_t delay = std::max<int64_t>(0, at - fileWatchNow());
        watch->queue->after(dispatch::Duration(delay), [watch] { run(watch); });
    }

    static void run(const std::shared_ptr<QLNFileReadWatch>& watch)
    {
        int64_t start = watch->readStart.load();
        if (start == 0) {
            watch->scheduled.store(false);
            // A read that began meanwhile may have found the block still pending.
            start = watch->readStart.load();
            if (start == 0 || watch->scheduled.exchange(true))
                return;
        }
        if (start != watch->watchedStart) {
            watch->watchedStart = start;
            watch->reportsMade = 0;
        }
        // Deadlines are absolute from the read's start so the reports do not drift.
        int64_t due =
            start + kFileWatchdogFirstReport.count() + watch->reportsMade * kFileWatchdogInterval.count();
        if (fileWatchNow() >= due) {
            std::shared_ptr<QLNReadStatistics> statistics;
            {
                std::lock_guard guard(watch->lock);
                statistics = watch->statistics;
            }
            if (statistics)
                statistics->didReadFrames(0, 0.5);
            ++watch->reportsMade;
            due += kFileWatchdogInterval.count();
        }
        schedule(watch, due);
    }

    // Called by the reading thread around each system read.
    void begin(const std::shared_ptr<QLNFileReadWatch>& self, const std::shared_ptr<QLNReadStatistics>& stats)
    {
        {
            std::lock_guard guard(lock);
            if (statistics != stats)
                statistics = stats;
        }
        const int64_t now = fileWatchNow();
        readStart.store(now);
        if (!scheduled.exchange(true))
            schedule(self, now + kFileWatchdogFirstReport.count());
    }
    void end() { readStart.store(0); }
};

// Drops handed to the drop queue. Each posted block takes one range from the ring (so that
// posting captures a pointer only and allocates nothing); the block closeFile posts last holds
// the dropper until the queue has made every drop before it, then closes the descriptor.
struct QLNCacheDropper {
    static constexpr int kRanges = 16;
    int fd = -1;
    std::function<int(int fd, off_t offset, off_t length, int advice)> fadvise;
    std::mutex lock;
    std::pair<off_t, off_t> ranges[kRanges];
    int first = 0;
    int count = 0;

    ~QLNCacheDropper()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // False when the ring is full: the caller drops the range itself.
    bool post(const dispatch::QueuePtr& queue, off_t offset, off_t length)
    {
        {
            std::lock_guard guard(lock);
            if (count == kRanges)
                return false;
            ranges[(first + count++) % kRanges] = {offset, length};
        }
        queue->async([this] { dropOne(); });
        return true;
    }
    void dropOne()
    {
        std::pair<off_t, off_t> range;
        {
            std::lock_guard guard(lock);
            if (count == 0)
                return;
            range = ranges[first];
            first = (first + 1) % kRanges;
            --count;
        }
        fadvise(fd, range.first, range.second, POSIX_FADV_DONTNEED);
    }
};

const dispatch::QueuePtr& QLNFileContext::sharedCacheDropQueue()
{
    // Lives until exit, as the pool it runs on does: no drop is waited for at exit.
    static const auto* queue =
        new dispatch::QueuePtr(dispatch::createSerial(QStringLiteral("com.quillonmedia.fileCacheDropQueue")));
    return *queue;
}

QLNMemoryPage::~QLNMemoryPage()
{
    std::free(bytes);
}

QLNFileInputSystemCalls QLNFileInputSystemCalls::system()
{
    QLNFileInputSystemCalls calls;
    calls.pread = [](int fd, void* buffer, size_t size, off_t offset) {
        return ::pread(fd, buffer, size, offset);
    };
    calls.fstat = [](int fd, struct stat* st) { return ::fstat(fd, st); };
    calls.fadvise = [](int fd, off_t offset, off_t length, int advice) {
        return ::posix_fadvise(fd, offset, length, advice);
    };
    return calls;
}

QLNFileContext::QLNFileContext() = default;

QLNFileContext::~QLNFileContext()
{
    closeFile();
}

bool QLNFileContext::openFile(const QString& path, bool onNetworkVolume)
{
    closeFile();
    int f;
    do {
        f = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC, 0666);
    } while (f < 0 && errno == EINTR);
    if (f < 0)
        return false;
    fd = f;
    pos = 0;
    lastReadEnd = -1;
    dropStart = dropEnd = -1;
    // The system's equivalent of turning the file cache off: each range is dropped once read
    // (systemRead). The kernel's own read-ahead, which grows while reads go on in order and
    // stays small after a seek, keeps the disk busy while the demuxer takes what was read.
    if (systemCalls.fadvise(fd, 0, 0, POSIX_FADV_NORMAL) != 0)
        logLine(QStringLiteral("MovieAssetReader: Error: could not disable file cache"), 1, false);
    else
        logLine(QStringLiteral(
                    "MovieAssetReader: File cache off: posix_fadvise DONTNEED on each range once read (the "
                    "system reads ahead)"),
                3, false);
    const uint64_t size = onNetworkVolume ? kNetworkVolumePageSize : kLocalVolumePageSize;
    makeMemoryPages(1, size, 4096);
    // Network volumes keep every read in pages, with a demuxer's buffer of the page's size:
    // their servers answer many small reads slowly, and their clients read ahead little, so the
    // large page reads are what keeps them fast.
    demuxerBufferSize = onNetworkVolume ? size : kLocalDemuxerBufferSize;
    directReadMinimum = onNetworkVolume ? 0 : demuxerBufferSize;
    return true;
}

void QLNFileContext::closeFile()
{
    // With what the kernel read ahead and the demuxer never took.
    if (dropEnd < 0 && lastReadEnd >= 0)
        dropStart = dropEnd = lastReadEnd;
    flushDropFromCache(2 * kCacheDropRun);
    // The last block: the dropper, and its descriptor, go once every drop is made.
    if (m_dropper && cacheDropQueue)
        cacheDropQueue->async([dropper = std::move(m_dropper)] {});
    m_dropper.reset();
    lastReadEnd = -1;
    freeFileContextMemoryPages();
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void QLNFileContext::makeMemoryPages(int32_t pages, uint64_t pageSize, uint64_t alignment)
{
    freeFileContextMemoryPages();
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        alignment = 4096;
    for (int32_t i = 0; i < pages && pageSize > 0; ++i) {
        void* memory = nullptr;
        if (::posix_memalign(&memory, alignment, pageSize) != 0 || !memory)
            continue; // left out; fewer pages still work
        auto page = std::make_unique<QLNMemoryPage>();
        page->bytes = static_cast<uint8_t*>(memory);
        memoryPages.push_back(std::move(page));
    }
    memoryPageSize = pageSize;
    numberOfMemoryPages = int32_t(memoryPages.size());
    indexOfLastWrittenMemoryPage = -1;
    currentMemoryPage = nullptr;
    usesMemoryPages = numberOfMemoryPages > 0;
}

void QLNFileContext::freeFileContextMemoryPages()
{
    if (!usesMemoryPages && memoryPages.empty())
        return;
    memoryPages.clear();
    numberOfMemoryPages = 0;
    usesMemoryPages = false;
    currentMemoryPage = nullptr;
    indexOfLastWrittenMemoryPage = -1;
}

const std::shared_ptr<QLNReadStatistics>& QLNFileContext::statistics() const
{
    static const std::shared_ptr<QLNReadStatistics> none;
    return assetReader ? assetReader->readStatistics() : none;
}

void QLNFileContext::logLine(const QString& text, int64_t level, bool show) const
{
    if (assetReader)
        assetReader->logMessage(text, level, show);
    else
        QLNLogController::sharedLogController().logMessage(text, level, show);
}

void QLNFileContext::logWarning(int error, int64_t result) const
{
    logLine(QStringLiteral("MovieAssetReader: Warning: AVERROR: %1 - %2").arg(error).arg(result), 1, false);
}

int QLNFileContext::readPacket(void* opaque, uint8_t* destination, int size)
{
    auto* context = static_cast<QLNFileContext*>(opaque);
    if (!context || context->fd < 0)
        return AVERROR(EBADF);
    if (size <= 0)
        return 0;
    return context->usesMemoryPages ? context->readPaged(destination, size)
                                    : context->readDirect(destination, size);
}

int QLNFileContext::readDirect(uint8_t* destination, int size)
{
    ssize_t n;
    do {
        ++systemReadCount;
        n = systemCalls.pread(fd, destination, size_t(size), off_t(pos));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        const int error = errno;
        logWarning(error, n);
        return AVERROR(error);
    }
    if (n == 0)
        return AVERROR_EOF;
    pos += n;
    return int(n);
}

ssize_t QLNFileContext::systemRead(uint8_t* buffer, size_t size, int64_t offset)
{
    dispatch::QueuePtr queue = watchdogQueue ? watchdogQueue : dispatch::main();
    if (!m_watch || m_watch->queue != queue) {
        m_watch = std::make_shared<QLNFileReadWatch>();
        m_watch->queue = std::move(queue);
    }
    const std::shared_ptr<QLNReadStatistics>& stats = statistics();
    const auto start = std::chrono::steady_clock::now();
    m_watch->begin(m_watch, stats);
    ssize_t n;
    do {
        ++systemReadCount;
        n = systemCalls.pread(fd, buffer, size, off_t(offset));
    } while (n < 0 && errno == EINTR);
    const int error = errno;
    m_watch->end();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (n > 0) {
        if (!keepsReadsCached)
            dropFromCache(offset, offset + n);
        // One full page counts as ten frames.
        if (stats)
            stats->didReadFrames(double(n) / (double(memoryPageSize) / 10.0), seconds);
    }
    errno = error;
    return n;
}

void QLNFileContext::dropFromCache(int64_t from, int64_t end)
{
    lastReadEnd = end;
    // Gathered into runs: each call makes the kernel drain the page lists of every processor,
    // which costs more than the dropping itself.
    if (dropEnd >= 0 && from <= dropEnd && end >= dropStart) {
        dropStart = std::min(dropStart, from);
        dropEnd = std::max(dropEnd, end);
    } else {
        flushDropFromCache();
        dropStart = from;
        dropEnd = end;
    }
    if (dropEnd - dropStart >= kCacheDropRun)
        flushDropFromCache();
}

void QLNFileContext::flushDropFromCache(int64_t readAheadTail)
{
    // From the start of the large page (folio) the run begins in: the kernel keeps a folio the
    // range covers only in part, and its first bytes were read with the run before.
    if (dropEnd >= 0 && (dropEnd > dropStart || readAheadTail > 0) && fd >= 0) {
        const int64_t from = dropStart / kCacheDropAlignment * kCacheDropAlignment;
        const off_t length = off_t(dropEnd + readAheadTail - from);
        if (cacheDropQueue && !m_dropper) {
            const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (copy >= 0) {
                m_dropper = std::make_shared<QLNCacheDropper>();
                m_dropper->fd = copy;
                m_dropper->fadvise = systemCalls.fadvise;
            }
        }
        if (!cacheDropQueue || !m_dropper || !m_dropper->post(cacheDropQueue, off_t(from), length))
            systemCalls.fadvise(fd, off_t(from), length, POSIX_FADV_DONTNEED);
    }
    dropStart = dropEnd = -1;
}

ssize_t QLNFileContext::fillPage(QLNMemoryPage* page, int64_t offset)
{
    // Until the read has succeeded the page holds nothing valid.
    page->startPosition = offset;
    page->endPosition = 0;
    page->readPosition = 0;
    const ssize_t n = systemRead(page->bytes, size_t(memoryPageSize), offset);
    if (n > 0)
        page->endPosition = offset + n;
    return n;
}

int QLNFileContext::readPaged(uint8_t* destination, int size)
{
    int copied = 0;
    const auto copyFrom = [&](QLNMemoryPage* page) {
        const int64_t available = page->endPosition - page->startPosition - page->readPosition;
        const int n = int(std::min<int64_t>(available, size - copied));
        if (n > 0) {
            std::memcpy(destination + copied, page->bytes + page->readPosition, size_t(n));
            page->readPosition += n;
            copied += n;
        }
    };

    if (QLNMemoryPage* page = currentMemoryPage) {
        copyFrom(page);
        if (copied >= size)
            return copied;
    }

    const int64_t offset = currentMemoryPage ? currentMemoryPage->endPosition : pos;

    for (const auto& page : memoryPages) {
        if (page->holds(offset)) {
            currentMemoryPage = page.get();
            page->readPosition = offset - page->startPosition;
            copyFrom(page.get());
            return copied;
        }
    }

    const int wanted = size - copied;
    if (directReadMinimum > 0 && uint64_t(wanted) >= directReadMinimum) {
        currentMemoryPage = nullptr;
        const ssize_t n = systemRead(destination + copied, size_t(wanted), offset);
        if (n < 0) {
            const int error = errno;
            pos = offset;
            logWarning(error, n);
            return copied > 0 ? copied : AVERROR(error);
        }
        pos = offset + n;
        copied += int(n);
        return copied > 0 ? copied : AVERROR_EOF;
    }

    indexOfLastWrittenMemoryPage = (indexOfLastWrittenMemoryPage + 1) % numberOfMemoryPages;
    QLNMemoryPage* page = memoryPages[size_t(indexOfLastWrittenMemoryPage)].get();
    currentMemoryPage = page;
    const ssize_t n = fillPage(page, offset);
    if (n > 0) {
        copyFrom(page);
        return copied;
    }
    if (n < 0) {
        const int error = errno;
        currentMemoryPage = nullptr;
        pos = offset;
        logWarning(error, n);
        return copied > 0 ? copied : AVERROR(error);
    }
    // End of file: the next read starts again from pos.
    currentMemoryPage = nullptr;
    pos = offset;
    return copied > 0 ? copied : AVERROR_EOF;
}

int64_t QLNFileContext::fileSize() const
{
    struct stat st {
    };
    if (systemCalls.fstat(fd, &st) != 0)
        return AVERROR(errno);
    return int64_t(st.st_size);
}

int64_t QLNFileContext::seek(void* opaque, int64_t offset, int whence)
{
    auto* context = static_cast<QLNFileContext*>(opaque);
    if (!context || context->fd < 0)
        return AVERROR(EBADF);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE)
        return context->fileSize();

    int64_t target = offset;
    if (whence == SEEK_CUR) {
        const QLNMemoryPage* page = context->currentMemoryPage;
        target += page ? page->startPosition + page->readPosition : context->pos;
    } else if (whence == SEEK_END) {
        const int64_t size = context->fileSize();
        if (size < 0)
            return size;
        target += size;
    } else if (whence != SEEK_SET) {
        return AVERROR(EINVAL);
    }
    if (target < 0)
        return AVERROR(EINVAL);

    // Reads take their offset with them (pread), so a seek is bookkeeping only: a filled page
    // that holds the target becomes current, else the next read starts at pos.
    context->currentMemoryPage = nullptr;
    if (context->usesMemoryPages) {
        for (const auto& page : context->memoryPages) {
            if (page->holds(target)) {
                context->currentMemoryPage = page.get();
                page->readPosition = target - page->startPosition;
                break;
            }
        }
    }
    context->pos = target;
    return target;
}

int32_t QLNFileContext::preferredBlockSize(int64_t* reported) const
{
    struct stat st {
    };
    if (systemCalls.fstat(fd, &st) != 0) {
        if (reported)
            *reported = 0;
        return kDefaultBlockSize;
    }
    const int64_t b = int64_t(st.st_blksize);
    if (reported)
        *reported = b;
    if (b <= 0 || b % 512 != 0 || b > 33554432)
        return kDefaultBlockSize;
    return int32_t(b);
}

int64_t QLNFileContext::averageFrameSize(int64_t fileSize, int64_t durationValue, int64_t lastPacketDuration,
                                         AVRational realBaseRate, AVRational timeBase)
{
    if (durationValue == 0 || fileSize <= 0 || timeBase.num <= 0 || timeBase.den <= 0)
        return 0;
    int64_t frameTicks = 0;
    if (lastPacketDuration > 0) {
        frameTicks = lastPacketDuration;
    } else if (realBaseRate.num == 0) {
        return 0;
    } else if (realBaseRate.den == 0) {
        frameTicks = timeBase.den / 25;
    } else {
        frameTicks = MediaTime::make(realBaseRate.den, realBaseRate.num)
                         .convertScale(timeBase.den, MediaTimeRoundingMethod::QuickTime)
                         .value;
    }
    // A damaged file's packet duration can be anything: a frame too long to count is none.
    int64_t frameLength = 0;
    if (__builtin_mul_overflow(frameTicks, int64_t(timeBase.num), &frameLength) || frameLength <= 0)
        return 0;
    const int64_t frames = durationValue / frameLength;
    if (frames <= 0)
        return 0;
    return fileSize / frames;
}

uint64_t QLNFileContext::readSize(int64_t blockSize, int64_t largestPacketSize, int64_t averageFrameSize,
                                  bool* clamped)
{
    if (blockSize <= 0)
        blockSize = kDefaultBlockSize;
    const uint64_t block = uint64_t(blockSize);
    const uint64_t largest = uint64_t(std::max<int64_t>(largestPacketSize, 0));
    const uint64_t average = uint64_t(std::max<int64_t>(averageFrameSize, 0));
    // Compared in quarters to stay in integers: 0.75 x largest > average.
    uint64_t size = (3 * largest > 4 * average) ? 10 * largest : 10 * average;
    bool wasClamped = false;
    if (size > kMaximumPageSize) {
        size = kMaximumPageSize;
        wasClamped = true;
    }
    size += block - size % block;
    if (size > kMaximumPageSize) {
        size = std::max(block, kMaximumPageSize / block * block);
        wasClamped = true;
    }
    if (clamped)
        *clamped = wasClamped;
    return size;
}

int32_t QLNFileContext::numberOfPagesForAudioTracks(int64_t audioTracks)
{
    return int32_t(std::min<int64_t>(std::max<int64_t>(audioTracks, 2), 19) + 1);
}

void QLNFileContext::sizeMemoryPages(int64_t largestPacketSize, int64_t lastPacketDuration,
                                     int64_t durationValue, AVRational realBaseRate, AVRational timeBase,
                                     int64_t audioTracks, const QString& fileSystemName)
{
    int64_t reported = 0;
    const int32_t block = preferredBlockSize(&reported);
    logLine(QStringLiteral(
                "MovieAssetReader: Using block size: %1 (block size given by fstat: %2) - File system: %3")
                .arg(block)
                .arg(reported)
                .arg(fileSystemName.isEmpty() ? QStringLiteral("<unknown>") : fileSystemName),
            3, false);
    const int64_t size = fileSize();
    const int64_t average =
        averageFrameSize(size > 0 ? size : 0, durationValue, lastPacketDuration, realBaseRate, timeBase);
    bool clamped = false;
    const uint64_t bytes = readSize(block, largestPacketSize, average, &clamped);
    if (clamped)
        logLine(
            QStringLiteral("MovieAssetReader: Warning: read size limited to %1 bytes (largest packet: %2, "
                           "average frame size: %3)")
                .arg(bytes)
                .arg(largestPacketSize)
                .arg(average),
            1, false);
    logLine(QStringLiteral("MovieAssetReader: Read size: %1 (average frame size from file: %2)")
                .arg(bytes)
                .arg(average),
            3, false);
    if (currentMemoryPage)
        pos = currentMemoryPage->startPosition + currentMemoryPage->readPosition;
    makeMemoryPages(numberOfPagesForAudioTracks(audioTracks), bytes, uint64_t(block));
}
