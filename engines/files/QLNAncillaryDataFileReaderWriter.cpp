/*
 * Appends caption bytes to one of two side files and reads them back by the offset and size kept
 * in the frame. The loop that a frame's recording number falls in picks the file, for writing and
 * reading alike, and a loop's first frame empties its file before anything is added. The factory
 * call hands out an object only when both descriptors and the shared format exist, so the write
 * and read calls do not check them again.
 */
#include "engines/files/QLNAncillaryDataFileReaderWriter.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engines/frames/QLNEnginesLog.h"
#include "platform/media/BlockBuffer.h"
#include "platform/media/SampleBuffer.h"

namespace engines
{

namespace
{

const QString kAncillaryPOSIXErrorDomain = QStringLiteral("NSPOSIXErrorDomain");

// "/rec/Cam 1.mov" gives "/rec/Cam 1". "/rec.d/Cam" has no suffix and comes back whole, as does a
// file named just ".mov", which would otherwise leave an empty name.
QString moviePathWithoutExtension(const QUrl& movieURL)
{
    const QString path = movieURL.isLocalFile() ? movieURL.toLocalFile() : movieURL.toString();
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    // Only the file name's extension goes, never a dot of a folder name.
    if (suffix.isEmpty() || info.fileName() == QLatin1Char('.') + suffix)
        return path;
    return path.left(path.size() - suffix.size() - 1);
}

// O_TRUNC is left out on purpose of keeping content: opening the files again leaves earlier bytes
// where the frames' offsets point.
int openForUpdating(const QString& path, Error* error)
{
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        // errno is copied first, since the string conversions that follow may change it.
        const int e = errno;
        setError(error,
                 Error::make(kAncillaryPOSIXErrorDomain, e, QString::fromLocal8Bit(std::strerror(e)), path));
    }
    return fd;
}

// pwrite may take fewer bytes than asked. If 60 of 100 bytes at offset 40 are taken, the next
// round writes the other 40 at offset 100. A length of 0 succeeds without a write.
bool writeAll(int fd, const uint8_t* bytes, size_t length, uint64_t offset, int* errorNumber)
{
    while (length > 0) {
        const ssize_t n = ::pwrite(fd, bytes, length, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 sets no errno, so it is reported as a full disk; going round again could
        // loop without end.
        if (n <= 0) {
            *errorNumber = n < 0 ? errno : ENOSPC;
            return false;
        }
        bytes += n;
        length -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

} // namespace

QString QLNAncillaryDataFileReaderWriter::evenLoopFilePath(const QUrl& movieURL)
{
    return moviePathWithoutExtension(movieURL) + QStringLiteral("_evenLoop.ancd");
}

QString QLNAncillaryDataFileReaderWriter::oddLoopFilePath(const QUrl& movieURL)
{
    return moviePathWithoutExtension(movieURL) + QStringLiteral("_oddLoop.ancd");
}

std::unique_ptr<QLNAncillaryDataFileReaderWriter>
QLNAncillaryDataFileReaderWriter::initWithMovieRecordingFileURL(const QUrl& movieURL,
                                                                uint64_t loopDurationInFrames, Error* error)
{
    if (movieURL.isEmpty()) {
        setError(error, Error::make(kAncillaryPOSIXErrorDomain, ENOENT, QStringLiteral("No recording URL")));
        return nullptr;
    }
    auto object = std::make_unique<QLNAncillaryDataFileReaderWriter>(PrivateTag{});
    // Replacing 0 keeps the divisions by the loop length defined. With kNeverWraps the quotient is
    // 0 for frame numbers below that value, so they stay in the even file.
    object->m_loopDuration = loopDurationInFrames ? loopDurationInFrames : kNeverWraps;
    object->m_evenFd = openForUpdating(evenLoopFilePath(movieURL), error);
    if (object->m_evenFd < 0)
        return nullptr;
    object->m_oddFd = openForUpdating(oddLoopFilePath(movieURL), error);
    // Returning here destroys the object, whose destructor closes the even file opened before.
    if (object->m_oddFd < 0)
        return nullptr;
    OSStatus status = 0;
    object->m_format = FormatDescription::create(kCMMediaType_Metadata, fourCC("VANC"), {}, &status);
    if (!object->m_format) {
        setError(error, Error::make(QStringLiteral("NSOSStatusErrorDomain"), status,
                                    QStringLiteral("Failed to create the VANC format description")));
        return nullptr;
    }
    return object;
}

QLNAncillaryDataFileReaderWriter::~QLNAncillaryDataFileReaderWriter()
{
    if (m_evenFd >= 0)
        ::close(m_evenFd);
    if (m_oddFd >= 0)
        ::close(m_oddFd);
}

// With a loop of 250, frames 0 to 249 give quotient 0 and the even file, 250 to 499 give 1 and the
// odd file, and 500 gives 2 and the even file again.
int QLNAncillaryDataFileReaderWriter::fileForRecordingFrameNumber(uint64_t r) const
{
    return (r / m_loopDuration) % 2 ? m_oddFd : m_evenFd;
}

void QLNAncillaryDataFileReaderWriter::writeAncillarySampleBufferFromFrame(QLNTimeStampedFrame& frame)
{
    const uint64_t r = frame.fileRecordingFrameNumber();
    std::lock_guard lock(m_lock);
    const int fd = fileForRecordingFrameNumber(r);
    // This comes before the caption check, so a first frame without a caption still clears the
    // bytes of the file's previous loop.
    if (r % m_loopDuration == 0) {
        while (::ftruncate(fd, 0) < 0 && errno == EINTR) {
        }
    }
    const SampleBufferRef caption = frame.closedCaptionSampleBuffer();
    if (!caption)
        return;
    const BlockBufferRef data = caption->dataBuffer();
    const size_t length = data ? data->dataLength() : 0;
    if (length == 0)
        return;
    if (length > kMaximumCaptionSize) {
        // The record holds 16 bits: a cut size would read back part of the packet as if whole.
        logMessage(QStringLiteral("Error: caption data of frame %1 is %2 bytes, more than %3: not stored")
                       .arg(frame.tsFrameNumber())
                       .arg(length)
                       .arg(kMaximumCaptionSize),
                   1, false);
        frame.setClosedCaptionSize(0);
        frame.setClosedCaptionFileOffset(0);
        return;
    }
    struct stat st {
    };
    int errorNumber = 0;
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok)
        errorNumber = errno;
    // The append position is the file's present size. It is read and used under the same lock, so
    // another write cannot take the same offset.
    const uint64_t offset = ok ? uint64_t(st.st_size) : 0;
    if (ok) {
        uint8_t* bytes = data->contiguousData();
        // Holds the bytes when the block is not contiguous; it is declared out here so that it
        // lives until the write is done.
        QByteArray copy;
        if (!bytes) {
            copy = data->toByteArray();
            bytes = reinterpret_cast<uint8_t*>(copy.data());
        }
        ok = writeAll(fd, bytes, length, offset, &errorNumber);
        // A part written is not referred to by anything: take it back, so the next frame's
        // bytes start where this one's did.
        if (!ok)
            while (::ftruncate(fd, off_t(offset)) < 0 && errno == EINTR) {
            }
    }
    if (!ok) {
        logMessage(Error::make(kAncillaryPOSIXErrorDomain, errorNumber,
                               QString::fromLocal8Bit(std::strerror(errorNumber)))
                       .description(),
                   0, false);
        frame.setClosedCaptionSize(0);
        frame.setClosedCaptionFileOffset(0);
        return;
    }
    // The cast keeps the whole value, as longer captions have returned above. The fields are set
    // only after all bytes are written.
    frame.setClosedCaptionSize(uint16_t(length));
    frame.setClosedCaptionFileOffset(int64_t(offset));
}

// The frame must carry the recording number, size and offset it had after the write: the number
// picks the file, the other two the bytes within it.
void QLNAncillaryDataFileReaderWriter::readAncillarySampleBufferForFrame(QLNTimeStampedFrame& frame)
{
    if (frame.closedCaptionSampleBuffer() || frame.closedCaptionSize() == 0 ||
        frame.closedCaptionFileOffset() < 0)
        return;
    const size_t size = frame.closedCaptionSize();
    OSStatus status = 0;
    BlockBufferRef block = BlockBuffer::createWithMemoryBlock(size, &status);
    if (!block)
        return;
    uint8_t* bytes = block->contiguousData();
    {
        // The lock covers just the file access; the sample buffer is built after it is released.
        std::lock_guard lock(m_lock);
        const int fd = fileForRecordingFrameNumber(frame.fileRecordingFrameNumber());
        size_t done = 0;
        while (done < size) {
            const ssize_t n =
                ::pread(fd, bytes + done, size - done, off_t(frame.closedCaptionFileOffset()) + off_t(done));
            if (n < 0 && errno == EINTR)
                continue;
            // End of file before size bytes also lands here, and the frame stays without a buffer
            // instead of getting a partly filled one.
            if (n <= 0)
                return;
            done += size_t(n);
        }
    }
    SampleBufferRef buffer = SampleBuffer::createReady(block, m_format, 1, {}, {size}, &status);
    if (buffer)
        frame.setClosedCaptionSampleBuffer(buffer);
}

} // namespace engines
