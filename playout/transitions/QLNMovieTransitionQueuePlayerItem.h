#pragma once
// Plays a movie transition like any media file; its picture is drawn over items A and B, or used
// as the mask between them.
#include "playout/queue/QLNMediaQueuePlayerItem.h"
#include "playout/transitions/QLNMovieTransition.h"

class QLNMovieTransitionQueuePlayerItem : public QLNMediaQueuePlayerItem
{
public:
    explicit QLNMovieTransitionQueuePlayerItem(const QLNMovieTransitionRef& transition);

    QLNMovieTransitionRef transition() const { return m_transition; }
    // Whatever it is given, the item plays the transition's file under the transition's name.
    void applySettingsFromDictionary(const QVariantMap& dictionary) override;
    bool isMask() const { return m_transition && m_transition->isMaskingMovie(); }
    uint32_t transitionType() const { return m_transition ? m_transition->type() : QLNTransitionTypeUnknown; }
    bool isTransition() const override { return true; }

private:
    const QLNMovieTransitionRef m_transition;
};
