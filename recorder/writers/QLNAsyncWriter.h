#pragma once
// Writes byte ranges to an open file descriptor on a serial queue of its own, so that the thread
// preparing the data never waits for the disk. Data writes are whole multiples of the file's
// preferred I/O block size (the remainder is carried over to the next write and flushed by a
// barrier), gathered into one reused buffer so that one request is one system write at the
// descriptor's current position. Each write's outcome goes to a handler on the caller's queue.
//
// The page cache: after each write the written range is handed back to the kernel
// (sync_file_range to start write-back, then posix_fadvise(POSIX_FADV_DONTNEED) once the previous
// range is on disk), so a long recording does not fill memory with file pages. With
// setDirectIO(true) a write whose file offset, length and buffer are all block-aligned uses
// O_DIRECT instead; any other write (a barrier's tail, a header patch) goes through the cache as
// above. The technical log names the choice.
//
// Failures: a short write is continued until every byte is written or an error comes. A failed
// write (data or a barrier's tail) is reported and aborts the writer: the descriptor's position
// is no longer where the caller's layout expects it, so later writes are not attempted (their
// handlers get the same error) and what reached the file stays intact.
//
// Thread contract: every method may be called from any thread; all buffer and leftover state is
// touched only on the writer's queue. Handlers never run on the writer's queue. The queued blocks
// hold the writer's state, so the object may be released from inside one of its own blocks.
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <sys/types.h>

#include "platform/foundation/Dispatch.h"
#include "platform/media/BlockBuffer.h"

class QLNAsyncWriter
{
public:
    // (error number or 0, bytes written or -1, seconds from the start of the request to the end
    // of the write, sleep included).
    using Handler = std::function<void(int32_t error, int64_t count, double seconds)>;
    // The error that aborted the writer.
    using FailureHandler = std::function<void(int32_t error)>;

    // Stand-ins for the system calls, for tests: a write that may write less than asked or fail
    // (set errno and return -1), and the file's preferred I/O size (negative: status unreadable).
    struct Hooks {
        std::function<ssize_t(int fd, const void* buffer, size_t length)> write;
        std::function<int64_t(int fd)> preferredIOSize;
    };

    // The descriptor stays the caller's: the writer never opens or closes it. -1 means none.
    explicit QLNAsyncWriter(int fd, const QString& sourceName = {}, const QString& destinationName = {},
                            Hooks hooks = {});
    ~QLNAsyncWriter();
    QLNAsyncWriter(const QLNAsyncWriter&) = delete;
    QLNAsyncWriter& operator=(const QLNAsyncWriter&) = delete;

    // Queues one write of data (kept alive until written). A null callback queue means a global
    // queue. writeSleep (microseconds) throttles the write.
    void writeData(BlockBufferRef data, dispatch::QueuePtr queue, uint32_t writeSleep, Handler handler);
    void writeData(BlockBufferRef data, dispatch::QueuePtr queue, Handler handler)
    {
        writeData(std::move(data), std::move(queue), 0, std::move(handler));
    }
    // Runs block on the writer's queue after everything queued before it; dropped once the writer
    // is cancelled or aborted.
    void enqueueBlock(dispatch::Block block);
    // After everything queued before it: writes the carried-over bytes when asked (and the writer
    // is neither cancelled nor aborted), then runs block, always, so a waiter is always released.
    // A failed tail write aborts the writer before the block runs (see failed()).
    void barrier(dispatch::Block block, bool writeAnyPendingData = true);
    // Later writes and blocks are dropped without handler calls; barriers still run their blocks.
    void cancel();

    // Called by the failure path once, on the callback queue, when the writer aborts itself.
    void setFailureHandler(dispatch::QueuePtr queue, FailureHandler handler);
    // The error number that aborted the writer, or 0.
    int32_t failed() const;
    bool isCancelled() const;

    // O_DIRECT for aligned writes; set before writing (applies from the next write on).
    void setDirectIO(bool direct);
    bool directIO() const;

    int fd() const;
    // A new descriptor (or -1 once the caller closed it) takes effect in queue order: writes
    // queued before it still use the old one; its block size and cache mode are set up then.
    void setFd(int fd);
    uint64_t blockSize() const;
    uint64_t totalBytesWritten() const;
    // The caller's accounting when it resumes an existing file.
    void setTotalBytesWritten(uint64_t total);
    QString sourceName() const;
    QString destinationName() const;

    // 4096 unless the preferred size is in 1 ... 32768.
    static uint64_t blockSizeForPreferredIOSize(int64_t preferred);

    static inline const QString queueLabel = QStringLiteral("com.quillonmedia.asyncWriter.writeQueue");

private:
    struct State;
    std::shared_ptr<State> m_state;
};
