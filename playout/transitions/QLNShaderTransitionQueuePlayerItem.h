#pragma once
// Plays a shader transition: times it; the renderer turns elapsed ÷ duration into the cut-off of
// the transition shader.
#include "playout/queue/QLNShaderTransitionMarker.h"
#include "playout/transitions/QLNShaderTransition.h"
#include "playout/transitions/QLNTransitionTimedItem.h"

class QLNShaderTransitionQueuePlayerItem : public QLNTransitionTimedItem, public QLNShaderTransitionMarker
{
public:
    // One second until the queue player sets the dictionary's duration; the unique ID stays the
    // item's own and the display name none.
    explicit QLNShaderTransitionQueuePlayerItem(const QLNShaderTransitionRef& transition);

    QLNShaderTransitionRef transition() const;
    void setTransition(const QLNShaderTransitionRef& transition);
    // elapsed ÷ playback duration, clamped to [0, 1].
    double cutOff() const;
    QString descriptionForLogs() const override;

private:
    mutable std::mutex m_lock;
    QLNShaderTransitionRef m_transition; // guarded by m_lock
};
