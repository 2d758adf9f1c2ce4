/*
 * Keeps a file of fixed-size frame records, written in batches through one handle. setURL decides
 * whether there is a handle at all, and without one nothing reaches the file. startFile lays down
 * the header and resumeAt moves back to an earlier slot, so both decide where the next write
 * lands. Records from a failed write wait in memory and go out ahead of the next batch. The
 * methods call one another with the lock held, which is why it must stay recursive.
 */
#include "engines/input/QLNInputIndexFile.h"

#include <algorithm>

#include "engines/files/QLNFileHandle.h"

namespace engines
{

QLNInputIndexFile::~QLNInputIndexFile() = default;

void QLNInputIndexFile::setDelegate(QLNFileHandleDelegate* delegate)
{
    std::lock_guard g(m_lock);
    m_delegate = delegate;
}

QUrl QLNInputIndexFile::url() const
{
    std::lock_guard g(m_lock);
    return m_url;
}

bool QLNInputIndexFile::isOpenForWriting() const
{
    std::lock_guard g(m_lock);
    // The flag starts out true, before a URL is set, so it cannot stand for an open file alone.
    return m_handle && isWritable();
}

QLNInputIndexFile::Change QLNInputIndexFile::setURL(const QUrl& url,
                                                    const std::function<bool(const QString&)>& isRewritable,
                                                    const std::function<uint64_t()>& loopLength)
{
    Change change;
    std::lock_guard g(m_lock);
    const QUrl current = m_handle ? m_handle->URL() : m_url;
    // Without a handle, asking again for the same valid URL retries the opening. An invalid URL
    // that differs from the current one just closes the handle.
    if (url != current || (!m_handle && url.isValid())) {
        const bool sameURL = url == m_url;
        m_url = url;
        close();
        if (url.isValid() && isRewritable(url.toLocalFile())) {
            m_handle = QLNFileHandle::initWithURL(url, &change.error);
            if (m_handle) {
                m_handle->setHeaderSize(QLNTimeStampedFrame::headerSizeInBytes());
                m_handle->setRecordSizeInBytes(QLNTimeStampedFrame::dataRepresentationSize());
                m_handle->setDelegate(m_delegate);
                m_writable.store(m_handle->isOpen());
            }
        } else if (url.isValid() && !sameURL) {
            // Reported once per new URL: repeating the call with the same one leaves it false.
            change.readOnly = true;
        }
    }
    // Runs for an unchanged URL too, so a changed loop length reaches the open handle.
    if (m_handle) {
        if (const uint64_t loop = loopLength(); loop > 0)
            m_handle->setMaxRecordCount(loop);
    }
    return change;
}

void QLNInputIndexFile::close()
{
    std::lock_guard g(m_lock);
    detach();
    m_handle.reset();
    m_writable.store(false);
}

void QLNInputIndexFile::detach()
{
    std::lock_guard g(m_lock);
    if (m_handle)
        m_handle->setDelegate(nullptr);
}

void QLNInputIndexFile::seekToRecord(uint64_t index)
{
    std::lock_guard g(m_lock);
    if (m_handle)
        m_handle->seekToRecordAtIndex(index);
}

bool QLNInputIndexFile::write(const std::vector<QLNTimeStampedFrameRef>& records)
{
    std::lock_guard g(m_lock);
    QLNFileHandle* handle = m_handle.get();
    if (!handle)
        return false;
    // A batch that failed before goes first, so that the records stay in order and aligned.
    std::vector<QLNTimeStampedFrameRef> batch = std::move(m_unwrittenBatch);
    m_unwrittenBatch.clear();
    batch.insert(batch.end(), records.begin(), records.end());
    if (batch.empty())
        return true;
    // The buffer starts uninitialized, so every record must fill its whole kRecordSize bytes.
    QByteArray data(qsizetype(batch.size() * QLNTimeStampedFrame::kRecordSize), Qt::Uninitialized);
    char* out = data.data();
    for (const QLNTimeStampedFrameRef& r : batch) {
        r->writeDataRepresentation(out);
        out += QLNTimeStampedFrame::kRecordSize;
    }
    // The whole joined batch is kept: if 25 records fail and the next 25 fail too, the third call
    // starts with 50.
    if (!handle->writeDataOnCurrentThread(data)) {
        m_unwrittenBatch = std::move(batch); // the handle told its delegate
        return false;
    }
    handle->seekToStartIfLimitIsReached();
    return true;
}

bool QLNInputIndexFile::hasUnwrittenBatch() const
{
    std::lock_guard g(m_lock);
    return !m_unwrittenBatch.empty();
}

void QLNInputIndexFile::startFile(uint64_t loop, bool resume)
{
    std::lock_guard g(m_lock);
    QLNFileHandle* handle = m_handle.get();
    if (!handle)
        return;
    if (loop > 0)
        handle->setMaxRecordCount(loop);
    if (!resume) {
        handle->truncateFileAtOffset(0);
        handle->writeDataOnCurrentThread(QLNTimeStampedFrame::dataDescription());
        // Ends the file at the header size, where resumeAt places slot 0.
        handle->truncateFileAtOffset(handle->headerSize());
    }
}

// With loopLength 1000, recordingFrame 1200 only seeks to the slot, while 999 cuts the file there.
void QLNInputIndexFile::resumeAt(uint64_t recordingFrame, uint64_t slot, uint64_t loopLength)
{
    const auto past = [recordingFrame](const QLNTimeStampedFrameRef& r) {
        return r->fileRecordingFrameNumber() >= recordingFrame;
    };
    std::lock_guard g(m_lock);
    // Done even without a handle. With recordingFrame 100, waiting records 90 to 109 shrink to 90
    // to 99, still in order.
    m_unwrittenBatch.erase(std::remove_if(m_unwrittenBatch.begin(), m_unwrittenBatch.end(), past),
                           m_unwrittenBatch.end());
    QLNFileHandle* handle = m_handle.get();
    if (!handle)
        return;
    // The stopped recording indexed its last, partial second, which the new one writes again. Once
    // a loop has come round, the records past the slot are the previous pass's, still in the movie.
    if (loopLength > 0 && recordingFrame >= loopLength)
        handle->seekToRecordAtIndex(slot);
    else
        handle->truncateFileAtOffset(handle->headerSize() + slot * handle->recordSizeInBytes());
}

} // namespace engines
