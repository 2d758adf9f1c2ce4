/*
 * Turns calls from arbitrary threads into blocks on one serial queue, where bytes are gathered
 * into an aligned buffer and written in whole blocks. A data block checks for cancellation, an
 * earlier abort and a missing descriptor, joins the carried-over bytes with the new ones, writes
 * them and reports the outcome. The public object holds just a shared pointer to its state, which
 * the queued blocks also hold. Flags, descriptor and counters are atomics because other threads
 * read them; the buffers and cache bookkeeping have no lock and depend on queue order. The first
 * error is latched, and every queued step looks at it before touching the file.
 */
#include "recorder/writers/QLNAsyncWriter.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/log/QLNLogController.h"

namespace
{

constexpr uint64_t kDefaultBlockSize = 4096;
constexpr uint64_t kMaxBlockSize = 32768;
// Buffer alignment and granularity: O_DIRECT needs the memory aligned to the logical block size.
constexpr size_t kBufferAlignment = 4096;

void logLine(const QString& text)
{
    QLNLogController::sharedLogController().logMessage(text, 3, false);
}

} // namespace

// Held by the public object and by each queued block, so it lives until the last of them is gone.
struct QLNAsyncWriter::State {
    std::atomic<bool> processBlocks{true};
    // Zero means no failure. Once set it is never cleared, not even by a new descriptor.
    std::atomic<int32_t> abortError{0};
    std::atomic<int> fd{-1};
    std::atomic<uint64_t> blockSize{kDefaultBlockSize};
    std::atomic<uint64_t> totalBytesWritten{0};
    std::atomic<bool> directIO{false};
    const bool writeUsingBlockSize = true;
    QString sourceName;
    QString destinationName;
    Hooks hooks;
    dispatch::QueuePtr queue;

    std::mutex failureLock; // guards the two members below only
    dispatch::QueuePtr failureQueue;
    FailureHandler failureHandler;

    // Touched only on the writer's queue (and by the constructor before anything is queued).
    std::vector<uint8_t> leftover; // fewer than blockSize bytes, waiting for the next write
    std::vector<uint8_t> scratch;
    // Stays null until the first request that fills a block or flushes a tail. It then grows but
    // never shrinks, and is freed with the state.
    uint8_t* buffer = nullptr;
    size_t bufferSize = 0;
    bool fdIsDirect = false;    // O_DIRECT currently set on fd
    bool directRefused = false; // the file system refused O_DIRECT
    off_t previousOffset = -1;  // last range written through the cache, still to be dropped
    size_t previousLength = 0;

    ~State() { std::free(buffer); }

    // Returns false only when memory runs out, leaving the old buffer in place. Growing does not
    // copy the old contents, so call it before filling the buffer, never halfway through.
    bool ensureBuffer(size_t length)
    {
        if (length <= bufferSize)
            return true;
        // aligned_alloc is given a size that is a multiple of the alignment: 5000 bytes become
        // (5000 + 4095) / 4096 = 2 units, so 8192.
        const size_t rounded = (length + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment;
        auto* grown = static_cast<uint8_t*>(std::aligned_alloc(kBufferAlignment, rounded));
        if (!grown)
            return false;
        std::memset(grown, 0, rounded);
        std::free(buffer);
        buffer = grown;
        bufferSize = rounded;
        return true;
    }

    ssize_t systemWrite(int f, const void* data, size_t length)
    {
        return hooks.write ? hooks.write(f, data, length) : ::write(f, data, length);
    }

    // Writes length bytes of the buffer at the descriptor's position, continuing after short
    // writes. Returns 0 or the error number; written gets the bytes the system accepted.
    int32_t writeBuffer(int f, size_t length, bool allowDirect, size_t& written)
    {
        written = 0;
        // A descriptor that cannot seek gives -1 here. The write still goes ahead, but without
        // O_DIRECT and without dropping a range from the cache.
        const off_t offset = ::lseek(f, 0, SEEK_CUR);
        const uint64_t bs = blockSize.load(std::memory_order_relaxed);
        // With 4096-byte blocks, 12288 bytes at offset 8192 qualify. After a tail of 2808 bytes
        // the offset is 11000, so following writes go through the cache until the position is a
        // multiple of the block size again.
        const bool aligned = offset >= 0 && length > 0 && uint64_t(offset) % bs == 0 && length % bs == 0;
        setDirect(f, allowDirect && aligned && directIO.load(std::memory_order_acquire) && !directRefused);
        int32_t error = 0;
        while (written < length) {
            const ssize_t n = systemWrite(f, buffer + written, length - written);
            if (n > 0) {
                written += size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EINVAL && fdIsDirect && written == 0) {
                // Accepted by fcntl but refused at write time: fall back to the cache for good.
                refuseDirect(f, EINVAL);
                continue;
            }
            error = n < 0 ? errno : EIO; // a write that makes no progress would spin forever
            break;
        }
        // Counted even when the loop ended with an error, so the total includes bytes that reached
        // the file before the failure.
        totalBytesWritten.fetch_add(written, std::memory_order_acq_rel);
        if (!fdIsDirect && offset >= 0 && written > 0)
            dropFromCache(f, offset, written);
        return error;
    }

    // Changes the descriptor's flag only when the wanted mode differs from the remembered one,
    // which saves two fcntl calls on most writes. fdIsDirect must therefore follow every change of
    // the flag.
    void setDirect(int f, bool direct)
    {
        if (direct == fdIsDirect)
            return;
        const int flags = ::fcntl(f, F_GETFL);
        if (flags < 0 || ::fcntl(f, F_SETFL, direct ? (flags | O_DIRECT) : (flags & ~O_DIRECT)) < 0) {
            if (direct)
                refuseDirect(f, errno);
            return;
        }
        fdIsDirect = direct;
    }

    void refuseDirect(int f, int error)
    {
        // Keeps later aligned writes from trying again; configureFileDescriptor clears it for a
        // new descriptor or a changed setting.
        directRefused = true;
        const int flags = ::fcntl(f, F_GETFL);
        if (flags >= 0)
            ::fcntl(f, F_SETFL, flags & ~O_DIRECT);
        fdIsDirect = false;
        logLine(QStringLiteral(
                    "O_DIRECT refused by the file system (%1): using posix_fadvise(POSIX_FADV_DONTNEED) "
                    "after each write Source: '%2' Destination: '%3'")
                    .arg(error)
                    .arg(sourceName, destinationName));
    }

    // Start write-back of the new range, wait for the previous one and drop both from the cache,
    // so at most about two writes' worth of file pages stay resident.
    void dropFromCache(int f, off_t offset, size_t length)
    {
        ::sync_file_range(f, offset, off_t(length), SYNC_FILE_RANGE_WRITE);
        // POSIX_FADV_DONTNEED leaves dirty pages alone, so the previous range is waited for before
        // it is dropped. Waiting one write late gives the disk time to work while the next data is
        // prepared.
        if (previousLength > 0) {
            ::sync_file_range(f, previousOffset, off_t(previousLength),
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                  SYNC_FILE_RANGE_WAIT_AFTER);
            ::posix_fadvise(f, previousOffset, off_t(previousLength), POSIX_FADV_DONTNEED);
        }
        ::posix_fadvise(f, offset, off_t(length), POSIX_FADV_DONTNEED);
        previousOffset = offset;
        previousLength = length;
    }

    void abort(int32_t error)
    {
        int32_t expected = 0;
        // Only the first error gets past this exchange, which is why the failure handler runs at
        // most once. A handler installed after that is not called for the earlier error.
        if (!abortError.compare_exchange_strong(expected, error, std::memory_order_acq_rel))
            return;
        dispatch::QueuePtr q;
        FailureHandler h;
        {
            // Queue and handler are copied together so that a concurrent setFailureHandler cannot
            // pair the old one with the new. The call itself happens after the lock is released.
            std::lock_guard lk(failureLock);
            q = failureQueue;
            h = failureHandler;
        }
        if (h)
            (q ? q : dispatch::global())->async([h, error] { h(error); });
    }

    // Must run on the writer's queue, or in the constructor before anything is queued, because it
    // resets the unlocked cache fields. With no descriptor it returns early and the last block
    // size stays in force.
    void configureFileDescriptor()
    {
        const int f = fd.load(std::memory_order_acquire);
        if (f < 0)
            return;
        int64_t preferred = -1;
        if (hooks.preferredIOSize) {
            preferred = hooks.preferredIOSize(f);
        } else {
            struct stat st {
            };
            if (::fstat(f, &st) == 0)
                preferred = int64_t(st.st_blksize);
        }
        blockSize.store(blockSizeForPreferredIOSize(preferred), std::memory_order_release);
        // Read from the descriptor rather than assumed, since the caller may have opened it with
        // O_DIRECT already; setDirect then knows it has to clear the flag for an unaligned write.
        fdIsDirect = (::fcntl(f, F_GETFL) & O_DIRECT) != 0;
        directRefused = false;
        // The remembered range is an offset in the file written so far and would name unrelated
        // bytes in another one.
        previousOffset = -1;
        previousLength = 0;
        const QString source = sourceName;
        const QString destination = destinationName;
        logLine(QStringLiteral("Using block size: %1 Source: '%2' Destination: '%3'")
                    .arg(qint64(blockSize.load()))
                    .arg(source, destination));
        logLine(directIO.load()
                    ? QStringLiteral("Page cache: O_DIRECT for block-aligned writes, "
                                     "posix_fadvise(POSIX_FADV_DONTNEED) after the others Source: "
                                     "'%1' Destination: '%2'")
                          .arg(source, destination)
                    : QStringLiteral("Page cache: posix_fadvise(POSIX_FADV_DONTNEED) after each write "
                                     "Source: '%1' Destination: '%2'")
                          .arg(source, destination));
    }
};

QLNAsyncWriter::QLNAsyncWriter(int fd, const QString& sourceName, const QString& destinationName, Hooks hooks)
    : m_state(std::make_shared<State>())
{
    m_state->sourceName = sourceName;
    m_state->destinationName = destinationName;
    m_state->hooks = std::move(hooks);
    m_state->queue = dispatch::createSerial(queueLabel, dispatch::Threading::Dedicated);
    m_state->fd.store(fd);
    // Runs on the constructing thread, which is fine because no block has been queued yet. The
    // names, hooks and descriptor must be set first, as it uses them all.
    m_state->configureFileDescriptor();
}

// Does not cancel anything: blocks already queued hold the state and keep it alive until they have
// run.
QLNAsyncWriter::~QLNAsyncWriter() = default;

// The result is never zero, so it can be used as a divisor. A preferred size of 65536 is above the
// limit and gives 4096, not 32768.
uint64_t QLNAsyncWriter::blockSizeForPreferredIOSize(int64_t preferred)
{
    return preferred > 0 && uint64_t(preferred) <= kMaxBlockSize ? uint64_t(preferred) : kDefaultBlockSize;
}

// With 4096-byte blocks, 1000 bytes carried over and 10000 new ones, the total is 11000: 8192 are
// written, 2808 are carried over and the handler gets a count of 8192. The count is thus what this
// request wrote, not the size of its data.
void QLNAsyncWriter::writeData(BlockBufferRef data, dispatch::QueuePtr queue, uint32_t writeSleep,
                               Handler handler)
{
    if (!queue)
        queue = dispatch::global();
    m_state->queue->async([st = m_state, data = std::move(data), queue = std::move(queue), writeSleep,
                           handler = std::move(handler)] {
        // The one early exit that makes no handler call, so a caller that cancels must not wait
        // for outstanding handlers; a barrier still runs its block.
        if (!st->processBlocks.load(std::memory_order_acquire))
            return;
        auto report = [&](int32_t error, int64_t count, double seconds) {
            if (handler)
                queue->async([handler, error, count, seconds] { handler(error, count, seconds); });
        };
        if (const int32_t aborted = st->abortError.load(std::memory_order_acquire)) {
            report(aborted, -1, 0);
            return;
        }
        const int f = st->fd.load(std::memory_order_acquire);
        // A missing descriptor fails this request without aborting the writer, so requests that
        // run after setFd supplies one can succeed. The data of this request is not added to the
        // carried-over bytes.
        if (f < 0) {
            report(-1, 0, 0);
            return;
        }
        const size_t dataLength = data ? data->dataLength() : 0;
        const size_t total = st->leftover.size() + dataLength;
        const uint64_t bs = st->blockSize.load(std::memory_order_relaxed);
        // Without block-size writing nothing is ever carried over, so total is the data alone.
        const size_t now = st->writeUsingBlockSize ? size_t(total - total % bs) : total;
        if (!st->ensureBuffer(now)) {
            st->abort(ENOMEM);
            report(ENOMEM, -1, 0);
            return;
        }
        // Gather the carried-over bytes, then the new data piece by piece; what does not fill a
        // whole block is carried over (scratch is reused so a warm writer does not allocate).
        size_t filled = std::min(st->leftover.size(), now);
        if (filled > 0)
            std::memcpy(st->buffer, st->leftover.data(), filled);
        // The old remainder goes in ahead of the new data, which keeps the bytes in file order.
        st->scratch.assign(st->leftover.begin() + ptrdiff_t(filled), st->leftover.end());
        size_t offset = 0;
        while (offset < dataLength) {
            size_t pieceLength = 0;
            uint8_t* piece = nullptr;
            if (data->dataPointer(offset, &pieceLength, nullptr, &piece) != 0 || !piece || pieceLength == 0)
                break;
            // A contiguous piece is clamped to the data still expected, so nothing beyond
            // dataLength is copied.
            pieceLength = std::min(pieceLength, dataLength - offset);
            const size_t toBuffer = std::min(pieceLength, now - filled);
            if (toBuffer > 0) // no block buffer at all while nothing fills a whole block
                std::memcpy(st->buffer + filled, piece, toBuffer);
            filled += toBuffer;
            st->scratch.insert(st->scratch.end(), piece + toBuffer, piece + pieceLength);
            offset += pieceLength;
        }
        st->leftover.swap(st->scratch);

        const auto start = std::chrono::steady_clock::now();
        if (writeSleep != 0)
            std::this_thread::sleep_for(std::chrono::microseconds(writeSleep));
        size_t written = 0;
        // When no whole block is filled there is no system call, and the handler gets error 0 with
        // a count of 0.
        const int32_t error = filled > 0 ? st->writeBuffer(f, filled, true, written) : 0;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Latched before the report is queued, so a handler that asks failed() already sees the
        // error.
        if (error != 0)
            st->abort(error);
        report(error, error != 0 ? -1 : int64_t(written), seconds);
    });
}

void QLNAsyncWriter::enqueueBlock(dispatch::Block block)
{
    // The flags are tested when the block's turn comes, so cancelling after this call still drops
    // a block that has not started.
    m_state->queue->async([st = m_state, block = std::move(block)] {
        if (st->processBlocks.load(std::memory_order_acquire) &&
            st->abortError.load(std::memory_order_acquire) == 0 && block)
            block();
    });
}

void QLNAsyncWriter::barrier(dispatch::Block block, bool writeAnyPendingData)
{
    m_state->queue->async([st = m_state, block = std::move(block), writeAnyPendingData] {
        if (writeAnyPendingData && st->processBlocks.load(std::memory_order_acquire) &&
            st->abortError.load(std::memory_order_acquire) == 0 && !st->leftover.empty()) {
            const size_t length = st->leftover.size();
            const int f = st->fd.load(std::memory_order_acquire);
            // Stands when there is no descriptor to take the tail, which makes unwritten bytes
            // count as a failure.
            int32_t error = EBADF;
            if (f >= 0 && st->ensureBuffer(length)) {
                std::memcpy(st->buffer, st->leftover.data(), length);
                size_t written = 0;
                // Direct writing is ruled out because a tail is normally shorter than a block;
                // writeBuffer clears the flag first if it is set.
                error = st->writeBuffer(f, length, false, written);
            } else if (f >= 0) {
                error = ENOMEM;
            }
            // Cleared on failure too, so a later barrier does not attempt the same bytes again.
            st->leftover.clear();
            if (error != 0) {
                QLNLogController::sharedLogController().logMessage(
                    QStringLiteral(
                        "Error: Could not write the last %1 bytes (%2) Source: '%3' Destination: '%4'")
                        .arg(qint64(length))
                        .arg(error)
                        .arg(st->sourceName, st->destinationName),
                    0, false);
                st->abort(error);
            }
        }
        if (block)
            block();
    });
}

// Takes effect between blocks: a write already in progress runs to its end. Carried-over bytes are
// no longer flushed, and nothing sets the flag back.
void QLNAsyncWriter::cancel()
{
    m_state->processBlocks.store(false, std::memory_order_release);
}

void QLNAsyncWriter::setFailureHandler(dispatch::QueuePtr queue, FailureHandler handler)
{
    std::lock_guard lk(m_state->failureLock);
    m_state->failureQueue = std::move(queue);
    m_state->failureHandler = std::move(handler);
}

int32_t QLNAsyncWriter::failed() const
{
    return m_state->abortError.load(std::memory_order_acquire);
}
bool QLNAsyncWriter::isCancelled() const
{
    return !m_state->processBlocks.load(std::memory_order_acquire);
}
void QLNAsyncWriter::setDirectIO(bool direct)
{
    // The new value is visible to the very next write, including ones queued earlier. Only the
    // reconfiguration waits its turn, and it is skipped when the value does not change.
    if (m_state->directIO.exchange(direct, std::memory_order_acq_rel) == direct)
        return;
    m_state->queue->async([st = m_state] { st->configureFileDescriptor(); }); // names the new choice
}
bool QLNAsyncWriter::directIO() const
{
    return m_state->directIO.load(std::memory_order_acquire);
}
// After setFd from another thread this gives the old descriptor until the queued switch has run.
// Close the old one only after a barrier queued behind the switch.
int QLNAsyncWriter::fd() const
{
    return m_state->fd.load(std::memory_order_acquire);
}

void QLNAsyncWriter::setFd(int fd)
{
    // The switch takes its place in the queue, so writes queued before it still go to the old
    // descriptor; from one of the writer's own blocks it takes effect at once.
    auto apply = [st = m_state, fd] {
        // Stored before configuring, because configureFileDescriptor reads the descriptor from
        // here.
        st->fd.store(fd, std::memory_order_release);
        st->configureFileDescriptor();
    };
    if (m_state->queue->isCurrent())
        apply();
    else
        m_state->queue->async(apply);
}

uint64_t QLNAsyncWriter::blockSize() const
{
    return m_state->blockSize.load(std::memory_order_acquire);
}
uint64_t QLNAsyncWriter::totalBytesWritten() const
{
    return m_state->totalBytesWritten.load(std::memory_order_acquire);
}
// Replaces the total at once instead of taking a place in the queue; writes that finish later add
// to the new value.
void QLNAsyncWriter::setTotalBytesWritten(uint64_t total)
{
    m_state->totalBytesWritten.store(total, std::memory_order_release);
}
// Read without a lock because both names are set in the constructor and not changed afterwards.
QString QLNAsyncWriter::sourceName() const
{
    return m_state->sourceName;
}
QString QLNAsyncWriter::destinationName() const
{
    return m_state->destinationName;
}
