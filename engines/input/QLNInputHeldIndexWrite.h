#pragma once
// What loading a frame index would have written into it while the session only plays its package
// back (an archive or a fake live): the records rebuilt from the movie after an index cut short, or
// the index rewritten in the current form. Another program, on another host sharing the volume,
// may still be recording into that file, so it keeps its bytes; the records are served from memory
// and written once the session records the package itself.
//
// Threads: any; one lock of its own.
#include <QUrl>
#include <mutex>
#include <utility>
#include <vector>

#include "engines/frames/QLNTimeStampedFrame.h"

namespace engines
{

class QLNInputHeldIndexWrite
{
public:
    struct Write {
        enum Kind { None, Append, Rewrite };
        Kind kind = None;
        // Append: records written from the first one's file slot on. Rewrite: the whole index.
        std::vector<QLNTimeStampedFrameRef> records;
        QUrl index;         // the file the records were loaded from
        QUrl target;        // Rewrite: the current-form file that replaces it
        QUrl convertedFrom; // Rewrite: the text index backed up in place of the target
    };

    // Replaces what an earlier load held: only the newest load's view of the file counts.
    void hold(Write write)
    {
        std::lock_guard g(m_lock);
        m_write = std::move(write);
    }
    void forget() { hold({}); }
    // What is held, which is then forgotten.
    Write take()
    {
        std::lock_guard g(m_lock);
        return std::exchange(m_write, {});
    }
    Write::Kind kind() const
    {
        std::lock_guard g(m_lock);
        return m_write.kind;
    }

private:
    mutable std::mutex m_lock;
    Write m_write;
};

} // namespace engines
