/*
 * Times a shader transition and turns its elapsed time into the cut-off; the transition itself is
 * read and swapped under a lock.
 */
#include "playout/transitions/QLNShaderTransitionQueuePlayerItem.h"

#include <algorithm>

QLNShaderTransitionQueuePlayerItem::QLNShaderTransitionQueuePlayerItem(
    const QLNShaderTransitionRef& transition)
    : m_transition(transition)
{
    setPlaybackDuration(1.0);
    setIsValid(true);
}

QLNShaderTransitionRef QLNShaderTransitionQueuePlayerItem::transition() const
{
    std::lock_guard l(m_lock);
    return m_transition;
}

void QLNShaderTransitionQueuePlayerItem::setTransition(const QLNShaderTransitionRef& transition)
{
    std::lock_guard l(m_lock);
    m_transition = transition;
}

double QLNShaderTransitionQueuePlayerItem::cutOff() const
{
    const double duration = playbackDuration();
    // A duration of zero or less counts as finished, which also avoids dividing by zero. With 2
    // seconds, 0.5 gives 0.25 and 3 gives 1.0.
    if (duration <= 0.0)
        return 1.0;
    return std::clamp(elapsedTime().seconds() / duration, 0.0, 1.0);
}

QString QLNShaderTransitionQueuePlayerItem::descriptionForLogs() const
{
    QLNShaderTransitionRef t = transition();
    return QStringLiteral("'%1'").arg(t ? t->name() : QString());
}
