#include "engines/input/QLNInputFrameReferences.h"

namespace engines
{

QString QLNInputFrameReferences::reason(const char* name) const
{
    return m_logReasons.load() ? QString::fromLatin1(name) : QString();
}

void QLNInputFrameReferences::replace(QLNTimeStampedFrameRef& slot, const QLNTimeStampedFrameRef& frame,
                                      const char* name)
{
    std::lock_guard g(m_lock);
    if (slot == frame)
        return;
    if (slot)
        slot->decrementRefCounterWithReason(reason(name));
    slot = frame;
    if (frame)
        frame->incrementRefCounterWithReason(reason(name));
}

QLNTimeStampedFrameRef QLNInputFrameReferences::lastReceived() const
{
    std::lock_guard g(m_lock);
    return m_lastReceived;
}

void QLNInputFrameReferences::setLastReceived(const QLNTimeStampedFrameRef& frame)
{
    replace(m_lastReceived, frame, "lastReceivedFrame");
}

QLNTimeStampedFrameRef QLNInputFrameReferences::lastRequested() const
{
    std::lock_guard g(m_lock);
    return m_lastRequested;
}

QLNTimeStampedFrameRef QLNInputFrameReferences::previousRequested() const
{
    std::lock_guard g(m_lock);
    return m_previousRequested;
}

void QLNInputFrameReferences::setPreviousRequested(const QLNTimeStampedFrameRef& frame)
{
    replace(m_previousRequested, frame, "previousRequestedFrame");
}

QLNTimeStampedFrameRef QLNInputFrameReferences::lastRendered() const
{
    std::lock_guard g(m_lock);
    return m_lastRendered;
}

void QLNInputFrameReferences::setLastRendered(const QLNTimeStampedFrameRef& frame)
{
    replace(m_lastRendered, frame, "lastRenderedFrame");
}

QLNTimeStampedFrameRef QLNInputFrameReferences::sync() const
{
    std::lock_guard g(m_lock);
    return m_sync;
}

void QLNInputFrameReferences::setSync(const QLNTimeStampedFrameRef& frame)
{
    replace(m_sync, frame, "Sync Frame");
}

bool QLNInputFrameReferences::setLastRequested(const QLNTimeStampedFrameRef& frame, double rate)
{
    std::lock_guard g(m_lock);
    const QLNTimeStampedFrameRef previous = m_lastRequested;
    setPreviousRequested(previous);
    replace(m_lastRequested, frame, "lastRequestedFrame");
    const bool same = frame && rate == 1 && previous && previous == frame;
    const bool starts = same && !m_returningSameFrame;
    m_returningSameFrame = same;
    return starts;
}

void QLNInputFrameReferences::showRenderedIfNewest(const QLNTimeStampedFrameRef& rendered, uint64_t pass)
{
    std::lock_guard g(m_lock);
    if (!m_lastRenderedPass || pass >= *m_lastRenderedPass) {
        m_lastRenderedPass = pass;
        setLastRendered(rendered);
    }
}

void QLNInputFrameReferences::forgetRenderedPass()
{
    std::lock_guard g(m_lock);
    m_lastRenderedPass.reset();
}

} // namespace engines
