/*
 * Writes blocks of bytes with pwrite at a position the handle keeps itself, wraps that position
 * inside the ring when a record limit is set, and passes failures to the delegate. A write and the
 * ring check after it form one step, run at once or as one block on the queue. Seeking and
 * truncating move the same position, and the ring's end is computed from the header size, record
 * size and limit, so these have to be set before records are written.
 */
#include "engines/files/QLNFileHandle.h"

#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engines/files/QLNFileHandleDelegate.h"
#include "engines/frames/QLNEnginesLog.h"

namespace engines
{

namespace
{

const QString kPOSIXErrorDomain = QStringLiteral("NSPOSIXErrorDomain");
// The platform's name for an exception raised by a file handle's read or write.
const QString kFileHandleExceptionName = QStringLiteral("NSFileHandleOperationException");

// memcpy is used because the field may lie at an address not aligned for an integer.
uint32_t readLE32(const char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return qFromLittleEndian(v);
}

uint64_t readLE64(const char* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return qFromLittleEndian(v);
}

} // namespace

std::unique_ptr<QLNFileHandle> QLNFileHandle::initWithURL(const QUrl& url, Error* error)
{
    if (url.isEmpty())
        return nullptr;
    auto handle = std::make_unique<QLNFileHandle>(PrivateTag{});
    handle->m_url = url;
    const QByteArray path = QFile::encodeName(url.isLocalFile() ? url.toLocalFile() : url.toString());
    if (::access(path.constData(), F_OK) != 0) {
        // Opened just to create the file, and closed again; the descriptor that is kept comes from
        // the read and write open below, which is tried even if this fails.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            const int e = errno;
            setError(error, Error::make(kPOSIXErrorDomain, e, QString::fromLocal8Bit(std::strerror(e)),
                                        QString::fromLocal8Bit(path)));
        } else {
            ::close(fd);
        }
    }
    handle->m_fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    if (handle->m_fd < 0) {
        // Kept so that each later write can report why the open failed, not merely that the
        // descriptor is bad.
        handle->m_openError = errno;
    } else {
        struct stat st {
        };
        if (::fstat(handle->m_fd, &st) == 0)
            handle->m_position = uint64_t(st.st_size);
    }
    return handle;
}

QLNFileHandle::~QLNFileHandle()
{
    // Queued writes refer to this handle: let them finish before the descriptor goes.
    synchronize();
    if (m_fd >= 0)
        ::close(m_fd);
}

QUrl QLNFileHandle::URL() const
{
    std::lock_guard lock(m_urlLock);
    return m_url;
}

// Changes the URL shown in failure messages; the open descriptor stays on the same file. The lock
// is there because a failing write on the queue reads the URL.
void QLNFileHandle::setURL(const QUrl& url)
{
    std::lock_guard lock(m_urlLock);
    m_url = url;
}

void QLNFileHandle::writeData(const QByteArray& data)
{
    if (!m_queue) {
        writeDataOnCurrentThread(data);
        seekToStartIfLimitIsReached();
        return;
    }
    // The data is captured by value, so it outlives the caller's array. Write and wrap share one
    // block, so the next queued write starts from the wrapped position.
    m_queue->async([this, data] {
        writeDataOnCurrentThread(data);
        seekToStartIfLimitIsReached();
    });
}

void QLNFileHandle::synchronize()
{
    // An empty block finishes after those queued before it. From the queue itself the wait is
    // skipped, since it would wait for the very block that is running.
    if (m_queue && !m_queue->isCurrent())
        m_queue->sync([] {});
}

// With a header of 256 and records of 46, offset 358 lies 102 bytes into the records; 102 / 46 is
// 2, so the result is 256 + 92 = 348.
uint64_t QLNFileHandle::recordBoundaryAtOrBelow(uint64_t offset) const
{
    if (offset <= m_headerSize)
        return offset;
    return m_headerSize + (offset - m_headerSize) / m_recordSize * m_recordSize;
}

bool QLNFileHandle::writeDataOnCurrentThread(const QByteArray& data)
{
    if (m_fd < 0) {
        reportFailure(data, m_openError ? m_openError : EBADF, QStringLiteral("open"));
        return false;
    }
    const uint64_t start = m_position;
    struct stat st {
    };
    // Noted before the first byte goes out, so that a failure can tell what this write added to
    // the file.
    const uint64_t sizeBefore = ::fstat(m_fd, &st) == 0 && st.st_size > 0 ? uint64_t(st.st_size) : 0;
    const char* bytes = data.constData();
    uint64_t remaining = uint64_t(data.size());
    uint64_t position = m_position;
    while (remaining > 0) {
        uint64_t piece = remaining;
        if (hasRingLimit()) {
            // A write never runs past the ring: what does not fit continues at record 0.
            if (position >= ringEnd() && start >= m_headerSize)
                position = m_headerSize;
            // In a ring of 3, a batch of three records starting at record 2 writes one here, then
            // the other two at records 0 and 1. A write that starts inside the header is not
            // split.
            if (position < ringEnd() && position + piece > ringEnd() && start >= m_headerSize)
                piece = ringEnd() - position;
        }
        while (piece > 0) {
            const ssize_t n = ::pwrite(m_fd, bytes, size_t(piece), off_t(position));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // Saved before cutBackTo, whose system calls may change errno.
                const int e = n < 0 ? errno : ENOSPC;
                // Back to where this write began, so the same bytes can be written again, and
                // the file no longer than it was: no part of a record is left at its end.
                m_position = recordBoundaryAtOrBelow(start);
                // The larger value is used so that a write begun inside the file does not cut off
                // older records lying after its start.
                cutBackTo(std::max(start, sizeBefore));
                reportFailure(data, e, QStringLiteral("writeData:"));
                return false;
            }
            bytes += n;
            position += uint64_t(n);
            piece -= uint64_t(n);
            remaining -= uint64_t(n);
        }
    }
    // The position moves only once all pieces are written; the failure path sets it on its own.
    m_position = position;
    return true;
}

void QLNFileHandle::cutBackTo(uint64_t size)
{
    struct stat st {
    };
    // Without the size check, ftruncate would lengthen a shorter file with zeros.
    if (::fstat(m_fd, &st) != 0 || st.st_size < 0 || uint64_t(st.st_size) <= size)
        return;
    int r;
    do {
        r = ::ftruncate(m_fd, off_t(size));
    } while (r < 0 && errno == EINTR);
}

void QLNFileHandle::reportFailure(const QByteArray& data, int errorNumber, const QString& operation)
{
    const QString details = QStringLiteral("*** -[NSConcreteFileHandle %1]: %2 (errno %3) %4")
                                .arg(operation, QString::fromLocal8Bit(std::strerror(errorNumber)))
                                .arg(errorNumber)
                                .arg(URL().toString());
    const QString message = QStringLiteral("%1 %2").arg(kFileHandleExceptionName, details);
    if (m_delegate)
        m_delegate->fileHandleFailedToWriteDataErrorMessage(this, data, message);
}

// A position exactly at the ring's end wraps too, so after filling a ring of 3 the current record
// index is 0 and not 3.
void QLNFileHandle::seekToStartIfLimitIsReached()
{
    if (hasRingLimit() && m_position >= ringEnd())
        m_position = m_headerSize;
}

// Moves the position without touching the file, and accepts an offset beyond its end.
bool QLNFileHandle::seekToFileOffset(uint64_t offset)
{
    if (m_fd < 0)
        return false;
    m_position = offset;
    return true;
}

uint64_t QLNFileHandle::currentRecordIndex() const
{
    if (m_position <= m_headerSize)
        return 0;
    return (m_position - m_headerSize) / m_recordSize;
}

bool QLNFileHandle::truncateFileAtOffset(uint64_t offset)
{
    if (m_fd < 0)
        return false;
    int r;
    do {
        r = ::ftruncate(m_fd, off_t(offset));
    } while (r < 0 && errno == EINTR);
    // On failure the position stays where it was.
    if (r < 0)
        return false;
    m_position = offset;
    return true;
}

void QLNFileHandle::printFrameFromData(const QByteArray& data) const
{
    // The last field read is 8 bytes at offset 28, so at least 36 bytes are needed.
    if (data.size() == 181 || data.size() < 36)
        return;
    // Taken from the present position, so the call belongs before the record's write. The division
    // is in floating point, so a position inside a record shows as a fraction.
    const double recordIndex =
        m_position >= m_headerSize ? double(m_position - m_headerSize) / double(m_recordSize) : 0.0;
    const char* p = data.constData();
    const uint32_t frameNumber = readLE32(p + 12);
    const uint32_t recordingFrameNumber = readLE32(p + 16);
    const uint64_t fileOffset = readLE64(p + 20);
    const uint64_t tsFrameNumber = readLE64(p + 28);
    consoleLine(QString::asprintf("FileHandle writing to index %0.1f frameNumber %u recordingFrameNumber %u "
                                  "fileoffset %llu tsFrameNumber %llu",
                                  recordIndex, frameNumber, recordingFrameNumber,
                                  static_cast<unsigned long long>(fileOffset),
                                  static_cast<unsigned long long>(tsFrameNumber)));
    if (uint64_t(recordIndex) != frameNumber)
        consoleLine(QStringLiteral("!!! FileHandle"));
    if (frameNumber >= 1800)
        consoleLine(QStringLiteral("!!! FileHandle framenumber %1").arg(frameNumber));
}

} // namespace engines
