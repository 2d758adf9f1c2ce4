#pragma once
// A file made of a fixed header followed by fixed-size records, written at a position of its own,
// optionally as a ring of maxRecordCount records after the header (the frame index file of a loop
// recording). Writes never throw: a failure goes to the delegate.
//
// A write is carried out until every byte is on disk or the system reports an error. A write that
// fails puts the position back where that write began (a record boundary), so the owner can write
// the same bytes again and every later record stays aligned, and cuts off what it added to the
// file, so no partial record is left at the end. A write that crosses the end of the
// ring is split there: its first records fill the ring, the rest continue at the first record.
//
// Thread contract: no lock. The owner serialises its calls; with a dispatch queue set, writeData
// runs on it, in order, and the other calls must not race with queued writes (sync on the queue).
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"

namespace engines
{

class QLNFileHandleDelegate;

class QLNFileHandle
{
    struct PrivateTag {
    };

public:
    static constexpr uint64_t kNoRecordLimit = ~uint64_t(0);

    // None without a URL. A missing file is created empty first (a failure there is handed out
    // through error, the handle is still made); the file is opened for reading and writing and
    // the position is its end. When it cannot be opened every write fails to the delegate.
    static std::unique_ptr<QLNFileHandle> initWithURL(const QUrl& url, Error* error = nullptr);

    explicit QLNFileHandle(PrivateTag) {}
    ~QLNFileHandle();
    QLNFileHandle(const QLNFileHandle&) = delete;
    QLNFileHandle& operator=(const QLNFileHandle&) = delete;

    // Without a queue: writeDataOnCurrentThread then seekToStartIfLimitIsReached at once; with
    // one, both on the queue, in order.
    void writeData(const QByteArray& data);
    // Writes at the position; false when the write failed (the delegate has been told).
    bool writeDataOnCurrentThread(const QByteArray& data);
    // With a record limit: at or beyond the end of the ring, the position goes back to the header.
    void seekToStartIfLimitIsReached();

    bool seekToFileOffset(uint64_t offset);
    bool seekToRecordAtIndex(uint64_t index) { return seekToFileOffset(m_headerSize + index * m_recordSize); }
    // floor((position - headerSize) / recordSize); 0 before the first record.
    uint64_t currentRecordIndex() const;
    uint64_t offsetInFile() const { return m_position; }
    // Cuts (or extends with zeros) the file to offset, and puts the position there.
    bool truncateFileAtOffset(uint64_t offset);
    // Waits for the writes queued so far (at once without a queue).
    void synchronize();

    // Debug print of a record about to be written (the 181-byte header text is skipped).
    void printFrameFromData(const QByteArray& data) const;

    QLNFileHandleDelegate* delegate() const { return m_delegate; }
    void setDelegate(QLNFileHandleDelegate* delegate) { m_delegate = delegate; }
    QUrl URL() const;
    void setURL(const QUrl& url);
    dispatch::QueuePtr dispatchQueue() const { return m_queue; }
    void setDispatchQueue(dispatch::QueuePtr queue) { m_queue = std::move(queue); }
    uint64_t recordSizeInBytes() const { return m_recordSize; }
    // A size of 0 is taken as 1.
    void setRecordSizeInBytes(uint64_t size) { m_recordSize = size ? size : 1; }
    uint64_t headerSize() const { return m_headerSize; }
    void setHeaderSize(uint64_t size) { m_headerSize = size; }
    uint64_t maxRecordCount() const { return m_maxRecordCount; }
    void setMaxRecordCount(uint64_t count) { m_maxRecordCount = count; }
    bool isOpen() const { return m_fd >= 0; }

private:
    bool hasRingLimit() const { return m_maxRecordCount != kNoRecordLimit && m_maxRecordCount > 0; }
    uint64_t ringEnd() const { return m_headerSize + m_recordSize * m_maxRecordCount; }
    // The record boundary at or below offset (offset itself inside the header).
    uint64_t recordBoundaryAtOrBelow(uint64_t offset) const;
    // Shortens the file to size when it is longer (what a failed write added).
    void cutBackTo(uint64_t size);
    void reportFailure(const QByteArray& data, int errorNumber, const QString& operation);

    QLNFileHandleDelegate* m_delegate = nullptr;
    int m_fd = -1;
    int m_openError = 0;
    uint64_t m_position = 0;
    mutable std::mutex m_urlLock;
    QUrl m_url;
    dispatch::QueuePtr m_queue;
    uint64_t m_recordSize = 1;
    uint64_t m_headerSize = 0;
    uint64_t m_maxRecordCount = kNoRecordLimit;
};

} // namespace engines
