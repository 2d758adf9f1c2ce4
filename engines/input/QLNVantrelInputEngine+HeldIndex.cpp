// The index writes a load holds back while the session only plays its package back: the package
// may be on a volume another host still records into, and that host's growing index is its own.
// Going live makes this program the recording one, and the writes are made then, before a resumed
// recording continues the index after them.
#include <QFileInfo>
#include <algorithm>

#include "engines/input/QLNVantrelInputEngine.h"
#include "session/model/QLNVantrelSession.h"

namespace engines
{

void QLNVantrelInputEngine::setMode(uint64_t mode)
{
    m_mode.store(mode);
    if (mayWriteLoadedIndex() && m_heldIndexWrite.kind() != QLNInputHeldIndexWrite::Write::None)
        writeHeldIndexWrite();
}

bool QLNVantrelInputEngine::mayWriteLoadedIndex() const
{
    return mode() == QLNVantrelSession::Live;
}

void QLNVantrelInputEngine::holdIndexWrite(QLNInputHeldIndexWrite::Write write)
{
    const QString path = write.index.toLocalFile();
    if (write.kind == QLNInputHeldIndexWrite::Write::Append && !write.records.empty())
        logMessage(QStringLiteral("%1: the session plays its package back only: records %2 to %3 rebuilt "
                                  "from the movie stay in memory, the frame index file '%4' as it is")
                       .arg(displayName())
                       .arg(write.records.front()->fileRecordingFrameNumber())
                       .arg(write.records.back()->fileRecordingFrameNumber())
                       .arg(path),
                   1, false);
    else if (write.kind == QLNInputHeldIndexWrite::Write::Rewrite)
        logMessage(QStringLiteral("%1: the session plays its package back only: the frame index file '%2' "
                                  "is not rewritten in the current form")
                       .arg(displayName(), path),
                   1, false);
    m_heldIndexWrite.hold(std::move(write));
}

void QLNVantrelInputEngine::writeHeldIndexWrite()
{
    QLNInputHeldIndexWrite::Write write = m_heldIndexWrite.take();
    if (write.kind == QLNInputHeldIndexWrite::Write::Rewrite) {
        setTimeStampedFramesURL(write.target);
        rewriteTimeStampedFile(write.records, write.convertedFrom);
        return;
    }
    if (write.kind != QLNInputHeldIndexWrite::Write::Append || write.records.empty())
        return;
    const QString path = write.index.toLocalFile();
    if (timeStampedFramesURL() != write.index || !timeStampedFramesFileIsWritable())
        return; // the engine writes another index now, or none
    // Records another program wrote there since the load stay: theirs have the frames' own times.
    const qint64 size = QFileInfo(path).size();
    const qint64 header = qint64(QLNTimeStampedFrame::headerSizeInBytes());
    const uint64_t onDisk =
        size > header ? uint64_t(size - header) / QLNTimeStampedFrame::dataRepresentationSize() : 0;
    const uint64_t first = write.records.front()->fileFrameNumber();
    if (onDisk < first) {
        logMessage(QStringLiteral("Error: %1: the frame index file '%2' holds %3 records, fewer than when it "
                                  "was read (%4): the records rebuilt from the movie are not written")
                       .arg(displayName(), path)
                       .arg(onDisk)
                       .arg(first),
                   0, true);
        return;
    }
    std::erase_if(write.records,
                  [onDisk](const QLNTimeStampedFrameRef& r) { return r->fileFrameNumber() < onDisk; });
    if (write.records.empty())
        return;
    m_files.indexFile().whileLocked([&] {
        m_files.indexFile().seekToRecord(write.records.front()->fileFrameNumber());
        writeFramesWithFileHandle(write.records);
        m_files.indexFile().seekToRecord(m_fileFrameIndex.load());
    });
    logMessage(QStringLiteral("%1: the session records its package: records %2 to %3 rebuilt from the movie "
                              "are written to the frame index file '%4'")
                   .arg(displayName())
                   .arg(write.records.front()->fileRecordingFrameNumber())
                   .arg(write.records.back()->fileRecordingFrameNumber())
                   .arg(path),
               1, false);
}

} // namespace engines
