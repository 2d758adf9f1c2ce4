#pragma once
// Plays a layer transition: times it, and animates the two graphic layers that show items A and
// B with key frames made from the transition's two presets.
#include "playout/transitions/QLNCGItem.h"
#include "playout/transitions/QLNLayerTransition.h"
#include "playout/transitions/QLNTransitionTimedItem.h"

class QLNLayerTransitionQueuePlayerItem : public QLNTransitionTimedItem
{
public:
    // The item takes its two presets from the transition, so that the layers move as the
    // transition says.
    explicit QLNLayerTransitionQueuePlayerItem(const QLNLayerTransitionRef& transition);

    QLNLayerTransitionRef layerTransition() const;
    void setLayerTransition(const QLNLayerTransitionRef& transition);
    QLNCGItemRef itemA() const;
    QLNCGItemRef itemB() const;
    // A layer other than the current one rebuilds both key-frame dictionaries.
    void setItemA(const QLNCGItemRef& item);
    void setItemB(const QLNCGItemRef& item);
    QLNBasicAnimationRef itemABasicAnimation() const;
    void setItemABasicAnimation(const QLNBasicAnimationRef& animation);
    QLNBasicAnimationRef itemBBasicAnimation() const;
    void setItemBBasicAnimation(const QLNBasicAnimationRef& animation);
    QLNKeyFrameAnimations itemAKeyFrameAnimations() const;
    QLNKeyFrameAnimations itemBKeyFrameAnimations() const;

    // Applies the key frames at the elapsed time; a side without key frames is left alone.
    void updateLayersForNextFrame();
    void updateKeyFrameAnimationsFromBasicAnimations();

    uint32_t transitionType() const;
    double itemAEndOffset() const;
    double itemBStartOffset() const;

protected:
    void didStartTiming() override { updateKeyFrameAnimationsFromBasicAnimations(); }

private:
    mutable std::mutex m_lock; // guards the whole values below; never held calling out
    QLNLayerTransitionRef m_transition;
    QLNCGItemRef m_itemA;
    QLNCGItemRef m_itemB;
    QLNBasicAnimationRef m_itemABasicAnimation;
    QLNBasicAnimationRef m_itemBBasicAnimation;
    QLNKeyFrameAnimations m_itemAKeyFrames;
    QLNKeyFrameAnimations m_itemBKeyFrames;
};
