#pragma once
// The frames an input engine's play head points at: the last one received from the capture, the
// last and the previous one requested by the render loop, the last one rendered for a pass, and
// the sync frame. Each reference holds one count of its frame's content reference counter.
//
// Threads: any. Everything is under one recursive lock of its own; whileLocked runs a sequence of
// calls that no other thread may come between. The engine's frame-index lock, when it is needed
// too, is taken first, and no other engine lock is taken under this one.
#include <QString>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "engines/frames/QLNTimeStampedFrame.h"

namespace engines
{

class QLNInputFrameReferences
{
public:
    // The counts are changed with the reference's name as their reason while logReasons is set.
    explicit QLNInputFrameReferences(const std::atomic<bool>& logReasons) : m_logReasons(logReasons) {}
    QLNInputFrameReferences(const QLNInputFrameReferences&) = delete;
    QLNInputFrameReferences& operator=(const QLNInputFrameReferences&) = delete;

    QLNTimeStampedFrameRef lastReceived() const;
    void setLastReceived(const QLNTimeStampedFrameRef& frame);
    QLNTimeStampedFrameRef lastRequested() const;
    QLNTimeStampedFrameRef previousRequested() const;
    void setPreviousRequested(const QLNTimeStampedFrameRef& frame);
    QLNTimeStampedFrameRef lastRendered() const;
    void setLastRendered(const QLNTimeStampedFrameRef& frame);
    QLNTimeStampedFrameRef sync() const;
    void setSync(const QLNTimeStampedFrameRef& frame);

    // The frame requested at rate; the one requested before becomes the previous one. True when the
    // play head starts holding one frame at rate 1 (asked again, after another one or none).
    bool setLastRequested(const QLNTimeStampedFrameRef& frame, double rate);
    // The pass's rendered frame becomes the last rendered one unless a later pass's already is:
    // decodes finish out of order.
    void showRenderedIfNewest(const QLNTimeStampedFrameRef& rendered, uint64_t pass);
    void forgetRenderedPass();

    // A template rather than a std::function: the play head runs it on every pass, which must
    // not allocate.
    template <typename Steps> void whileLocked(Steps&& steps) const
    {
        std::lock_guard g(m_lock);
        steps();
    }

private:
    QString reason(const char* name) const;
    void replace(QLNTimeStampedFrameRef& slot, const QLNTimeStampedFrameRef& frame, const char* name);

    const std::atomic<bool>& m_logReasons;
    mutable std::recursive_mutex m_lock;
    QLNTimeStampedFrameRef m_lastReceived, m_lastRequested, m_previousRequested, m_lastRendered, m_sync;
    // The last request at rate 1 was given the frame of the one before.
    bool m_returningSameFrame = false;
    // The pass of m_lastRendered: an older pass rendered later leaves it.
    std::optional<uint64_t> m_lastRenderedPass;
};

} // namespace engines
