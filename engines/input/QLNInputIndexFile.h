#pragma once
// The frame index file an input engine writes beside its movie ("ts2"): where it is, the handle
// that writes it, whether it may be written at all, and the batch a refused write left for the
// next one.
//
// Threads: any. Every member is under one recursive lock of its own; whileLocked runs a sequence
// of calls that no other thread may come between. The engine's frame-index lock, when it is
// needed too, is taken first; the callbacks given here run under this lock and take only locks
// that are never held while this one is taken.
#include <QUrl>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engines/frames/QLNTimeStampedFrame.h"
#include "platform/foundation/Error.h"

namespace engines
{

class QLNFileHandle;
class QLNFileHandleDelegate;

class QLNInputIndexFile
{
public:
    QLNInputIndexFile() = default;
    ~QLNInputIndexFile();
    QLNInputIndexFile(const QLNInputIndexFile&) = delete;
    QLNInputIndexFile& operator=(const QLNInputIndexFile&) = delete;

    // Told of the handle's failed writes (none: not told).
    void setDelegate(QLNFileHandleDelegate* delegate);
    QUrl url() const;
    // Whether the index file may be rewritten (its handle opened on a rewritable path); otherwise
    // it is only read.
    bool isWritable() const { return m_writable.load(); }
    // A handle is open and the file may be written.
    bool isOpenForWriting() const;

    // What setURL did.
    struct Change {
        bool readOnly = false; // a new URL on a path that may not be rewritten
        Error error;           // the handle's, when it could not create the file
    };
    // Points at url. A new URL (or one without a handle yet) closes the handle and opens one where
    // isRewritable says the path may be rewritten. With a handle open, a loop of more than 0 frames
    // (loopLength, asked under the lock) makes the file a ring of that many records.
    Change setURL(const QUrl& url, const std::function<bool(const QString&)>& isRewritable,
                  const std::function<uint64_t()>& loopLength);
    // Drops the handle; the file is then read only. detach only stops the handle's reports.
    void close();
    void detach();

    void seekToRecord(uint64_t index);
    // Writes the records at the handle's position, after a batch that failed before; false (and
    // the records kept for the next write) when there is no handle or the write failed.
    bool write(const std::vector<QLNTimeStampedFrameRef>& records);
    bool hasUnwrittenBatch() const;
    // A new file: a ring of loop records when loop is over 0, and the header alone unless the
    // recording resumes.
    void startFile(uint64_t loop, bool resume);
    // A resumed recording writes again from recordingFrame (file slot slot) on: the batch keeps
    // what comes before, and the file continues at the slot.
    void resumeAt(uint64_t recordingFrame, uint64_t slot, uint64_t loopLength);

    // A template rather than a std::function, which may allocate.
    template <typename Steps> void whileLocked(Steps&& steps) const
    {
        std::lock_guard g(m_lock);
        steps();
    }

private:
    mutable std::recursive_mutex m_lock;
    QLNFileHandleDelegate* m_delegate = nullptr;
    QUrl m_url;
    std::shared_ptr<QLNFileHandle> m_handle;
    std::atomic<bool> m_writable{true};
    std::vector<QLNTimeStampedFrameRef> m_unwrittenBatch;
};

} // namespace engines
