#include "media/ffmpeg/QLNFileContext.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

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

// State shared by a page read and its watchdog, so the watchdog never needs the reader or the
// context, either of which may be gone when it fires.
struct QLNPageReadWatch {
    std::atomic<bool> finished{false};
    std::shared_ptr<QLNReadStatistics> statistics;
    dispatch::QueuePtr queue;
    std::chrono::steady_clock::time_point start;
};

constexpr std::chrono::milliseconds kFileWatchdogFirstReport{1000};
constexpr std::chrono::milliseconds kFileWatchdogInterval{500};

// Reports zero throughput for each half second the read has been blocked, starting one second
// after it began, until it returns. Deadlines are absolute so the reports do not drift.
void scheduleFileReadWatch(const std::shared_ptr<QLNPageReadWatch>& watch, int reportIndex)
{
    const auto deadline = watch->start + kFileWatchdogFirstReport + reportIndex * kFileWatchdogInterval;
    const auto delay =
        std::max(std::chrono::steady_clock::duration::zero(), deadline - std::chrono::steady_clock::now());
    watch->queue->after(std::chrono::duration_cast<dispatch::Duration>(delay), [watch, reportIndex] {
        if (watch->finished.load(std::memory_order_acquire))
            return;
        if (watch->statistics)
            watch->statistics->didReadFrames(0, 0.5);
        scheduleFileReadWatch(watch, reportIndex + 1);
    });
}

} // namespace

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
    // The system's equivalent of turning the file cache off: no read-ahead of its own now, and
    // each page's range dropped once read (fillPage).
    if (::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM) != 0)
        logLine(QStringLiteral("MovieAssetReader: Error: could not disable file cache"), 1, false);
    else
        logLine(
            QStringLiteral("MovieAssetReader: File cache off: posix_fadvise RANDOM at open, DONTNEED on each "
                           "page once read"),
            3, false);
    const uint64_t size = onNetworkVolume ? kNetworkVolumePageSize : kLocalVolumePageSize;
    makeMemoryPages(1, size, 4096);
    return true;
}

void QLNFileContext::closeFile()
{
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

std::shared_ptr<QLNReadStatistics> QLNFileContext::statistics() const
{
    return assetReader ? assetReader->readStatistics() : nullptr;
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

ssize_t QLNFileContext::fillPage(QLNMemoryPage* page, int64_t offset)
{
    // Until the read has succeeded the page holds nothing valid.
    page->startPosition = offset;
    page->endPosition = 0;
    page->readPosition = 0;

    auto watch = std::make_shared<QLNPageReadWatch>();
    watch->statistics = statistics();
    watch->queue = watchdogQueue ? watchdogQueue : dispatch::main();
    watch->start = std::chrono::steady_clock::now();
    scheduleFileReadWatch(watch, 0);

    ssize_t n;
    do {
        ++systemReadCount;
        n = systemCalls.pread(fd, page->bytes, size_t(memoryPageSize), off_t(offset));
    } while (n < 0 && errno == EINTR);
    const int error = errno;
    watch->finished.store(true, std::memory_order_release);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - watch->start).count();

    if (n > 0) {
        page->endPosition = offset + n;
        ::posix_fadvise(fd, off_t(offset), off_t(n), POSIX_FADV_DONTNEED);
        // One full page counts as ten frames.
        if (const auto stats = watch->statistics)
            stats->didReadFrames(double(n) / (double(memoryPageSize) / 10.0), seconds);
    }
    errno = error;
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
    const int64_t frameLength = frameTicks * timeBase.num;
    if (frameLength <= 0)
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
