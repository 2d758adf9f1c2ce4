// Files of the growing-file writer: starting one (new, appended or a loop pass), its headers,
// ending it, stop and cancel.
#include "recorder/writers/QLNQuickTimeFileWriter.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/identifiers/RecEngineGenerateUniqueID.h"

namespace
{

constexpr int kStopWaitSeconds = 60; // longest wait at a stop for the ended file's final header

// Writes all of data at offset without moving the descriptor's position. 0 or the error number.
int writeAllAt(int fd, const char* data, size_t length, off_t offset)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(fd, data + done, length - done, offset + off_t(done));
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? errno : EIO;
    }
    return 0;
}

QString openFailureReason(int error)
{
    switch (error) {
    case EPERM:
    case EACCES:
        return QStringLiteral("Permission denied");
    case ENOENT:
        return QStringLiteral("Directory could not be found");
    case ENOSPC:
        return QStringLiteral("Disk is full");
    case ENAMETOOLONG:
        return QStringLiteral("File name is too long");
    default:
        return QStringLiteral("Error %1").arg(error);
    }
}

// The path resolved against the folder, or empty when it would lie outside it.
QString pathInsideFolder(const QString& folder, const QString& path)
{
    if (folder.isEmpty())
        return QString();
    const QString root = QDir::cleanPath(QDir(folder).absolutePath());
    const QString resolved = QDir::cleanPath(QDir(root).absoluteFilePath(path));
    return resolved.startsWith(root + QLatin1Char('/')) && resolved.size() > root.size() + 1 ? resolved
                                                                                             : QString();
}

// Appending trusts the layout of the file there. A regular file this writer made is at least a
// header long and starts with its movie atom, or with zeros when no header reached it before a
// stop; an empty one is a new file when nothing was recorded yet. A file that cannot be opened
// here is left to the writer's own opening, which says why. The file is opened without waiting,
// so that a pipe there cannot stall the writer.
bool isGrowingFileToAppendTo(const QString& path, uint64_t headerSize, bool nothingRecorded)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true;
    struct stat st {
    };
    char head[8];
    bool ours = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (st.st_size == 0)
            ours = nothingRecorded;
        else if (uint64_t(st.st_size) >= headerSize &&
                 ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head))
            ours = std::memcmp(head + 4, "moov", 4) == 0 ||
                   std::all_of(head, head + 8, [](char b) { return b == 0; });
    }
    ::close(fd);
    return ours;
}

} // namespace

void QLNQuickTimeFileWriter::startNewSegment()
{
    const std::optional<QLNTimeValue> first = firstTimecode();
    m_dropFrame = first && first->isDropFrame();
    m_shouldStartNewSegment = false;

    if (loop() && m_fileIsOpen) {
        startLoopPass();
        return;
    }

    bool appending = false;
    QString path;
    const QString append = appendFilePath();
    if (shouldAppend() && !append.isEmpty()) {
        // The owner's path must stay inside the destination folder like every other name.
        path = pathInsideFolder(destinationPath(), append);
        if (path.isEmpty()) {
            setShouldAppend(false);
            message(QStringLiteral("Error: Path or file name is invalid for destination %1")
                        .arg(destinationName()),
                    0, true);
            failToCreate(append, QString());
            return;
        }
        setCurrentSegmentURL(QUrl::fromLocalFile(path));
        // Writing continues at a whole second: the block layout has no other resume point.
        m_framesWritten = appendFrameIndex() / uint64_t(m_R) * uint64_t(m_R);
        appending = true;
    } else {
        QLNBaseFileWriter::startNewSegment();
        m_framesWritten = 0;
        setShouldAppend(false);
        path = currentSegmentPath();
        if (path.isEmpty()) { // the base refused the name and said why
            failToCreate(path, QString());
            return;
        }
    }
    const std::optional<QLNGrowingFileLayout> l = layout();
    for (size_t t = 0; t < m_audioSamplesWritten.size(); ++t)
        m_audioSamplesWritten[t] = l ? int64_t(l->audioSampleCountForFrameCount(m_framesWritten, t)) : 0;
    m_headerIsWritten.store(appending && m_framesWritten > 0);
    if (!openFile(path, appending))
        return;
    if (!m_headerIsWritten.load())
        generateHeader(path, true, segmentDuration());
    if (QLNFileWriterDelegate* d = delegate())
        d->fileWriterStartedToWriteAtURL(this, currentSegmentURL());
}

void QLNQuickTimeFileWriter::failToCreate(const QString& path, const QString& reason)
{
    if (!reason.isEmpty())
        message(QStringLiteral("Error: Could not create file %1. Reason: %2").arg(path, reason), 0, true);
    const QUrl url = currentSegmentURL().isEmpty() ? QUrl::fromLocalFile(path) : currentSegmentURL();
    onMain([url](QLNQuickTimeFileWriter* w) {
        if (QLNFileWriterDelegate* d = w->delegate())
            d->fileWriterFailedToCreateSegmentAtURL(w, url);
    });
    m_numberOfWritingOperations.store(2); // no pass writes again
    m_blocked.store(true);
    m_operationsChanged.notify_all();
}

bool QLNQuickTimeFileWriter::openFile(const QString& path, bool appending)
{
    // A new file never replaces one that is there (the naming stepped around it or removed it);
    // resuming at a later second needs the file that holds the earlier ones.
    int flags = O_WRONLY | O_CLOEXEC;
    if (!appending)
        flags |= O_CREAT | O_EXCL;
    else if (m_framesWritten == 0)
        flags |= O_CREAT;
    if (appending) {
        if (!isGrowingFileToAppendTo(path, m_headerSize.load(), m_framesWritten == 0)) {
            setShouldAppend(false);
            failToCreate(path, QStringLiteral("It is not a growing recording to append to"));
            return false;
        }
        ::chmod(QFile::encodeName(path).constData(), 0644);
    }
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0644);
    if (fd < 0) {
        failToCreate(path, openFailureReason(errno));
        return false;
    }
    auto writer = std::make_shared<QLNAsyncWriter>(fd, sourceName(), destinationName(), m_asyncWriterHooks);
    std::weak_ptr<int> alive = m_lifetime;
    writer->setFailureHandler(m_callbackQueue, [this, alive](int32_t error) {
        if (alive.lock())
            onWriteCompleted(nullptr, error, -1, 0);
    });
    m_W = writer->blockSize();
    m_asyncWriterBlockSize.store(m_W);
    if (m_paddingData->dataLength() < m_W)
        m_paddingData = BlockBuffer::createWithMemoryBlock(size_t(m_W));
    std::optional<QLNGrowingFileLayout> l;
    {
        std::lock_guard lk(m_fileLock);
        if (m_layout)
            m_layout = m_layout->withWriteBlockSize(m_W);
        l = m_layout;
        m_passLayout = m_layout;
        m_writer = writer;
        m_currentPath = path;
    }
    m_fileIsOpen = true;
    m_clipID = RecEngineGenerateUniqueID::generateUniqueID();
    m_lastFlushFrames = UINT64_MAX;
    const uint64_t H = m_headerSize.load();
    const uint64_t B = l->bytesPerSecond();
    const bool global = writeGlobalTimecodeSample();
    m_timecodeSampleOffset = H - 4;

    uint64_t position = 0;
    if (appending) {
        ::fchmod(fd, 0444);
        // A global timecode sample is the first thing of a file (or pass): it goes at H - 4.
        position = global && m_framesWritten == 0 ? H - 4 : H + B * (m_framesWritten / uint64_t(m_R));
        writer->setTotalBytesWritten(B * ((segmentDurationInFrames() * loopIndex()) / uint64_t(m_R)) +
                                     position);
        setShouldAppend(false);
        if (::lseek(fd, off_t(position), SEEK_SET) < 0) {
            abortWithErrorMessage(
                QStringLiteral("Error: An error occured while seeking (%1). Impossible to append in the "
                               "file. As a result, the destination will stop.")
                    .arg(errno));
        }
    } else {
        if (::ftruncate(fd, off_t(H)) != 0) {
            abortWithErrorMessage(
                QStringLiteral("Error: Could not reserve header space (%1). As a result, the "
                               "destination will stop.")
                    .arg(errno));
        } else {
            position = global ? H - 4 : H;
            if (::lseek(fd, off_t(position), SEEK_SET) < 0)
                abortWithErrorMessage(
                    QStringLiteral("Error: An error occured while seeking (%1). Impossible to seek "
                                   "after the header reserved space. As a result, the destination "
                                   "will stop.")
                        .arg(errno));
            writer->setTotalBytesWritten(position);
        }
    }
    m_currentFileOffset = position;
    beginBlock();
    message(QStringLiteral("NewSegment Setting %1 bytes written loopIndex %2")
                .arg(writer->totalBytesWritten())
                .arg(loopIndex()),
            3, false);
    if (m_aborting.load())
        return false;

    if (loopIndex() == 0 && preallocateOnXsan() && isPathOnXsan(path)) {
        uint64_t length =
            B * ((segmentDurationInFrames() - std::min(segmentDurationInFrames(), m_framesWritten)) /
                 uint64_t(m_R));
        if (m_framesWritten == 0)
            length += 4194304;
        struct stat st {
        };
        ::fstat(fd, &st);
        const int error = ::posix_fallocate(fd, st.st_size, off_t(length));
        if (error != 0)
            message(
                QStringLiteral("Warning: Could not preallocate space on Xsan Volume. Write performances may "
                               "decrease (error = %1 - %2)")
                    .arg(error)
                    .arg(QString::fromLocal8Bit(std::strerror(error))),
                1, true);
        else
            message(QStringLiteral("Successfully preallocated space on Xsan Volume"), 2, false);
    }
    return true;
}

void QLNQuickTimeFileWriter::startLoopPass()
{
    const uint64_t passFrames = m_framesWritten;
    m_framesWritten = 0;
    std::fill(m_audioSamplesWritten.begin(), m_audioSamplesWritten.end(), 0);
    const uint64_t H = m_headerSize.load();
    const uint64_t position = writeGlobalTimecodeSample() ? m_timecodeSampleOffset : H;
    m_currentFileOffset = position;
    m_lastFlushFrames = UINT64_MAX;
    m_loopIndex.fetch_add(1);
    beginBlock();
    const uint64_t count = loopIndex();
    const QUrl url = currentSegmentURL();
    onMain([url, count, passFrames](QLNQuickTimeFileWriter* w) {
        if (QLNFileWriterDelegate* d = w->delegate())
            d->fileWriterLoopedRecordingAtURLLoopCountLoopFramesCount(w, url, count, passFrames);
    });
    std::shared_ptr<QLNAsyncWriter> writer;
    {
        std::lock_guard lk(m_fileLock);
        writer = m_writer;
    }
    writer->barrier([this, writer, position] {
        if (writer->fd() < 0 || writer->isCancelled() || writer->failed())
            return;
        if (::lseek(writer->fd(), off_t(position), SEEK_SET) < 0)
            abortWithErrorMessage(
                QStringLiteral("Error: An error occured while seeking (%1). Impossible to create a "
                               "looped file. As a result, the destination will stop.")
                    .arg(errno));
        else
            message(QStringLiteral("Loop duration reached ... starting over at the start of the loop"), 2,
                    false);
    });
}

void QLNQuickTimeFileWriter::generateHeader(const QString& path, bool growing, const MediaTime& duration)
{
    const std::optional<QLNGrowingFileLayout> l = layout();
    QLNQuickTimeHeaderBuilder::Configuration c;
    c.frameDuration = frameDuration();
    c.frameSize = m_S;
    c.iFrameOnly = iFrameOnly();
    c.videoFormatDescription = videoFormatDescription();
    c.audioFormatDescriptions = audioFormatDescriptions();
    c.writeGlobalTimecodeSample = writeGlobalTimecodeSample();
    c.writeClosedCaptionTrack = writeClosedCaptionTrack();
    c.maxClosedCaptionSize = l ? l->maxClosedCaptionSize() : 0;
    c.dropFrame = m_dropFrame;
    c.reelName = reelName();
    c.software = m_software;
    c.segmentDuration = segmentDuration();
    c.writeBlockSize = m_W;
    m_builder.setConfiguration(c);
    m_builder.generateHeaderAtPath(path, growing, m_W, uniqueID(), duration, headerSettings());
}

void QLNQuickTimeFileWriter::didCreateHeader(const QLNQuickTimeHeader& header)
{
    std::shared_ptr<QLNAsyncWriter> writer;
    {
        std::lock_guard lk(m_fileLock);
        if (header.growing) {
            if (header.path == m_currentPath)
                writer = m_writer;
        } else if (auto it = m_closingWriters.find(header.path); it != m_closingWriters.end()) {
            writer = it->second; // leaves the list once closed, so the destructor waits for it
        }
    }
    if (!writer)
        return; // a growing header of a file that has ended: its final header follows
    if (!header.growing) {
        closeWriter(writer, header.path, true, header);
        return;
    }
    if (!m_headerIsWritten.load())
        message(QStringLiteral("Frame size: %1. Frames per block: %2")
                    .arg(header.frameSize)
                    .arg(framesPerBlock()),
                3, false);
    const bool global = writeGlobalTimecodeSample();
    writer->enqueueBlock([this, writer, header, global] {
        const int fd = writer->fd();
        if (fd < 0 || !m_builder.claimHeaderWrite(header))
            return; // closed, or a newer header of this file is already there
        // In global-timecode mode the region's last 4 bytes are the file's timecode sample.
        const size_t length = size_t(header.data.size()) - (global ? 4 : 0);
        if (const int error = writeAllAt(fd, header.data.constData(), length, 0)) {
            abortWithErrorMessage(
                QStringLiteral("Error: An error occured while writing the header (%1). As a result, "
                               "the destination will stop.")
                    .arg(error));
            return;
        }
        m_headerIsWritten.store(true);
    });
}

void QLNQuickTimeFileWriter::failedCreatingGrowingHeader(bool growing, const QString& error,
                                                         const QString& path, quint64 sequenceNumber)
{
    Q_UNUSED(sequenceNumber)
    message(QStringLiteral("Error: Failed %1 header (%2)")
                .arg(growing ? QStringLiteral("generating") : QStringLiteral("updating"), error),
            0, true);
    std::shared_ptr<QLNAsyncWriter> writer;
    bool current = false;
    {
        std::lock_guard lk(m_fileLock);
        current = path == m_currentPath;
        if (!growing) {
            if (auto it = m_closingWriters.find(path); it != m_closingWriters.end())
                writer = it->second;
        }
    }
    if (!growing) {
        if (writer)
            closeWriter(writer, path, false, std::nullopt); // the file keeps the header it had
        return;
    }
    if (current && !m_headerIsWritten.load()) {
        const QUrl url = QUrl::fromLocalFile(path);
        onMain([url](QLNQuickTimeFileWriter* w) {
            if (QLNFileWriterDelegate* d = w->delegate())
                d->fileWriterFailedToCreateSegmentAtURL(w, url);
        });
    }
}

void QLNQuickTimeFileWriter::headerBuilderMessage(const QString& text, int level, bool show)
{
    message(text, level, show);
}

void QLNQuickTimeFileWriter::closeWriter(const std::shared_ptr<QLNAsyncWriter>& writer, const QString& path,
                                         bool writeHeader, const std::optional<QLNQuickTimeHeader>& header,
                                         bool finishedWithHeaderKept)
{
    QLNFileWriterDelegate* updateDelegate = nullptr;
    {
        std::lock_guard lk(m_fileLock);
        if (auto it = m_closingUpdateDelegates.find(path); it != m_closingUpdateDelegates.end()) {
            if (writeHeader || finishedWithHeaderKept)
                updateDelegate = it->second;
            m_closingUpdateDelegates.erase(it);
        }
        if (m_closingUpdateDelegates.empty())
            m_headerUpdateDelegate.store(nullptr);
    }
    const bool global = writeGlobalTimecodeSample();
    writer->barrier([this, writer, path, header, writeHeader, updateDelegate, global,
                     finishedWithHeaderKept] {
        if (m_closingHook)
            m_closingHook();
        const int fd = writer->fd();
        if (fd < 0) {
            forgetClosingWriter(path, writer);
            return;
        }
        // A writer that failed or was cancelled keeps the header it has: the final one would
        // describe frames that never reached the file.
        bool updated = false;
        if (writeHeader && header && !writer->failed() && !writer->isCancelled() &&
            m_builder.claimHeaderWrite(*header)) {
            // A last block that was completed during the stop ends right after its parts, while a
            // header ending on a block boundary declares the block's filler too: the file is made
            // that long first, so that no reader finds the header promising more than the file has.
            struct stat st {
            };
            if (::fstat(fd, &st) == 0 && uint64_t(st.st_size) < header->fileSize &&
                ::ftruncate(fd, off_t(header->fileSize)) != 0)
                message(
                    QStringLiteral("Error: An error occured while extending the file to its last block (%1)")
                        .arg(errno),
                    0, false);
            const size_t length = size_t(header->data.size()) - (global ? 4 : 0);
            if (const int error = writeAllAt(fd, header->data.constData(), length, 0))
                message(
                    QStringLiteral("Error: An error occured while writing the header (%1). As a result, the "
                                   "destination will stop.")
                        .arg(error),
                    0, true);
            else
                updated = true;
        }
        ::fsync(fd);
        ::close(fd);
        writer->setFd(-1);
        if (updated && updateDelegate) {
            updateDelegate->fileWriterMessageLevelShow(this, QStringLiteral("Header has been updated"), 3,
                                                       false);
            updateDelegate->fileWriterDidWriteSegmentNumberAtURL(this, 0, QUrl::fromLocalFile(path));
        } else if (finishedWithHeaderKept && updateDelegate && !writer->failed() && !writer->isCancelled()) {
            updateDelegate->fileWriterDidWriteSegmentNumberAtURL(this, 0, QUrl::fromLocalFile(path));
        }
        forgetClosingWriter(path, writer);
    });
}

void QLNQuickTimeFileWriter::forgetClosingWriter(const QString& path,
                                                 const std::shared_ptr<QLNAsyncWriter>& writer)
{
    // Notified under the lock: the destructor, once it sees the map empty, destroys the condition
    // variable, which must not happen while this thread is still inside notify_all().
    std::lock_guard lk(m_fileLock);
    if (auto it = m_closingWriters.find(path); it != m_closingWriters.end() && it->second == writer)
        m_closingWriters.erase(it);
    m_closingWritersChanged.notify_all();
}

void QLNQuickTimeFileWriter::endSegment()
{
    if (!m_fileIsOpen)
        return;
    const MediaTime fd = frameDuration();
    MediaTime d = segmentDuration();
    if (updateMovieDuration() && loopIndex() == 0)
        d = MediaTime::make(fd.value * CMTimeValue(m_framesWritten), fd.timescale);
    std::shared_ptr<QLNAsyncWriter> writer;
    QString path;
    {
        std::lock_guard lk(m_fileLock);
        writer = std::move(m_writer);
        path = m_currentPath;
        m_currentPath.clear();
    }
    m_fileIsOpen = false;
    {
        std::lock_guard lk(m_fileLock);
        m_closingWriters[path] = writer; // until closed, so the destructor waits for it
    }
    // Without "update the duration" the file keeps its growing header; one that ended before that
    // header reached it (a stop soon after the start) gets the same header now, built for the
    // planned length, or it would have no movie atom at all. A loop's file (its last block was
    // completed, every frame is on disk) is reported finished, so whoever indexes its frames
    // takes the last ones too.
    const bool keepHeader = !updateMovieDuration() && m_headerIsWritten.load();
    const bool report = updateMovieDuration() || loop();
    if (report && !isBeingCancelled() && d.value >= 1 && !m_aborting.load()) {
        std::lock_guard lk(m_fileLock);
        m_closingUpdateDelegates[path] = delegate();
    }
    if (isBeingCancelled() || d.value < 1 || m_aborting.load()) {
        closeWriter(writer, path, false, std::nullopt);
    } else if (keepHeader) {
        closeWriter(writer, path, false, std::nullopt, report);
    } else {
        if (report)
            m_headerUpdateDelegate.store(delegate());
        generateHeader(path, false, d);
    }
    m_clipID.clear();
    QLNBaseFileWriter::endSegment();
}

void QLNQuickTimeFileWriter::stopWriting()
{
    int32_t running = 1;
    writingThreadIsRunning().compare_exchange_strong(running, 0);
    m_writingQueue->sync([this] {
        if (m_stopped)
            return;
        drain();
        finalFlush();
        endSegment();
        m_stopped = true;
    });
    // Stopped means finished: the owner reads the file (and reports the recording over) once this
    // returns, so its final header and close come first. The guard only keeps a wedged disk from
    // holding the owner for ever.
    bool closed = false;
    {
        std::unique_lock lk(m_fileLock);
        closed = m_closingWritersChanged.wait_for(lk, std::chrono::seconds(kStopWaitSeconds),
                                                  [this] { return m_closingWriters.empty(); });
    }
    if (!closed)
        message(QStringLiteral("Error: The file of destination %1 is still not finished %2 s after the stop")
                    .arg(destinationName())
                    .arg(kStopWaitSeconds),
                0, true);
}

void QLNQuickTimeFileWriter::cancelWriting()
{
    int32_t running = 1;
    writingThreadIsRunning().compare_exchange_strong(running, 0);
    m_isBeingCancelled.store(true);
    m_writingQueue->sync([this] {
        endSegment();
        m_stopped = true;
    });
}
