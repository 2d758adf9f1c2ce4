/*
 * Plays a layer transition by moving two graphic layers along key frames. The constructor takes
 * the presets for both items from the transition. Setting a layer then builds key frames from the
 * presets, the layers' geometry and the output size, and each frame applies them at the elapsed
 * time. One lock guards the shared references and maps. Layers and the key frame builder are
 * called on local copies with that lock released.
 */
#include "playout/transitions/QLNLayerTransitionQueuePlayerItem.h"

QLNLayerTransitionQueuePlayerItem::QLNLayerTransitionQueuePlayerItem(const QLNLayerTransitionRef& transition)
    : m_transition(transition)
{
    // A null transition is accepted: the item is still marked valid but has no presets, so it
    // builds no key frames until some are set.
    if (transition) {
        setUniqueID(transition->uniqueID());
        setDisplayName(transition->name());
        setPlaybackDuration(transition->duration());
        m_itemABasicAnimation = transition->itemABasicAnimation();
        m_itemBBasicAnimation = transition->itemBBasicAnimation();
    }
    setIsValid(true);
}

QLNLayerTransitionRef QLNLayerTransitionQueuePlayerItem::layerTransition() const
{
    std::lock_guard l(m_lock);
    return m_transition;
}

// Swaps only the reference. The presets, name and duration taken in the constructor stay as they
// are.
void QLNLayerTransitionQueuePlayerItem::setLayerTransition(const QLNLayerTransitionRef& transition)
{
    std::lock_guard l(m_lock);
    m_transition = transition;
}

QLNCGItemRef QLNLayerTransitionQueuePlayerItem::itemA() const
{
    std::lock_guard l(m_lock);
    return m_itemA;
}

QLNCGItemRef QLNLayerTransitionQueuePlayerItem::itemB() const
{
    std::lock_guard l(m_lock);
    return m_itemB;
}

// Setting the same layer again does nothing, so a layer whose frame has changed needs a direct
// call to updateKeyFrameAnimationsFromBasicAnimations. The inner scope ends the lock first,
// because that method takes it again.
void QLNLayerTransitionQueuePlayerItem::setItemA(const QLNCGItemRef& item)
{
    {
        std::lock_guard l(m_lock);
        if (m_itemA == item)
            return;
        m_itemA = item;
    }
    updateKeyFrameAnimationsFromBasicAnimations();
}

void QLNLayerTransitionQueuePlayerItem::setItemB(const QLNCGItemRef& item)
{
    {
        std::lock_guard l(m_lock);
        if (m_itemB == item)
            return;
        m_itemB = item;
    }
    updateKeyFrameAnimationsFromBasicAnimations();
}

QLNBasicAnimationRef QLNLayerTransitionQueuePlayerItem::itemABasicAnimation() const
{
    std::lock_guard l(m_lock);
    return m_itemABasicAnimation;
}

// Existing key frames stay in use until the next rebuild, so set both presets first and then
// rebuild once.
void QLNLayerTransitionQueuePlayerItem::setItemABasicAnimation(const QLNBasicAnimationRef& animation)
{
    std::lock_guard l(m_lock);
    m_itemABasicAnimation = animation;
}

QLNBasicAnimationRef QLNLayerTransitionQueuePlayerItem::itemBBasicAnimation() const
{
    std::lock_guard l(m_lock);
    return m_itemBBasicAnimation;
}

void QLNLayerTransitionQueuePlayerItem::setItemBBasicAnimation(const QLNBasicAnimationRef& animation)
{
    std::lock_guard l(m_lock);
    m_itemBBasicAnimation = animation;
}

QLNKeyFrameAnimations QLNLayerTransitionQueuePlayerItem::itemAKeyFrameAnimations() const
{
    std::lock_guard l(m_lock);
    return m_itemAKeyFrames;
}

QLNKeyFrameAnimations QLNLayerTransitionQueuePlayerItem::itemBKeyFrameAnimations() const
{
    std::lock_guard l(m_lock);
    return m_itemBKeyFrames;
}

void QLNLayerTransitionQueuePlayerItem::updateKeyFrameAnimationsFromBasicAnimations()
{
    // Copies everything under one lock, so layers and presets belong together even if a setter
    // runs during the build.
    QLNCGItemRef a, b;
    QLNBasicAnimationRef animA, animB;
    {
        std::lock_guard l(m_lock);
        a = m_itemA;
        b = m_itemB;
        animA = m_itemABasicAnimation;
        animB = m_itemBBasicAnimation;
    }
    // Stays an empty rectangle while no output mode is set.
    QRectF reference;
    if (QLNDisplayModeRef mode = outputDisplayMode())
        reference = QRectF(0, 0, mode->width(), mode->height());
    const QRectF frameA = a ? a->frame() : QRectF();
    const QPointF anchorA = a ? a->anchorPoint() : QPointF();
    const QRectF frameB = b ? b->frame() : QRectF();
    const QPointF anchorB = b ? b->anchorPoint() : QPointF();
    // Item B's in animation ends with the transition.
    const double offsetB = playbackDuration() - (animB ? animB->duration() : 0.0);
    QLNKeyFrameAnimations keysA = QLNBasicAnimation::keyFrameAnimationsFromBasicAnimation(
        animA.get(), frameA, anchorA, reference, 0.0, true);
    QLNKeyFrameAnimations keysB = QLNBasicAnimation::keyFrameAnimationsFromBasicAnimation(
        animB.get(), frameB, anchorB, reference, offsetB, false);
    // Both maps change under one lock, so a frame never pairs A's new keys with B's old ones. The
    // old maps end up in keysA and keysB, which are destroyed after the lock is released.
    std::lock_guard l(m_lock);
    // Replaced whole: a reader sees the old or the new dictionary.
    std::swap(m_itemAKeyFrames, keysA);
    std::swap(m_itemBKeyFrames, keysB);
}

void QLNLayerTransitionQueuePlayerItem::updateLayersForNextFrame()
{
    QLNCGItemRef a, b;
    QLNKeyFrameAnimations keysA, keysB;
    {
        std::lock_guard l(m_lock);
        a = m_itemA;
        b = m_itemB;
        keysA = m_itemAKeyFrames;
        keysB = m_itemBKeyFrames;
    }
    // Read once, so both layers are placed for the same moment. B needs no shift here because its
    // offset was given to the builder.
    const double t = elapsedTime().seconds();
    // With no key frames the layer is not touched and keeps its own properties.
    if (!keysA.isEmpty() && a)
        a->updateAnimatedPropertiesWithDictionary(keysA, t);
    if (!keysB.isEmpty() && b)
        b->updateAnimatedPropertiesWithDictionary(keysB, t);
}

uint32_t QLNLayerTransitionQueuePlayerItem::transitionType() const
{
    QLNLayerTransitionRef t = layerTransition();
    // This is the general transition type, not the layer kind such as push or reveal. The local
    // reference keeps the transition alive while it is read outside the lock.
    return t ? t->type() : QLNTransitionTypeLayer;
}

double QLNLayerTransitionQueuePlayerItem::itemAEndOffset() const
{
    QLNLayerTransitionRef t = layerTransition();
    return t ? t->itemAEndOffset() : 0.0;
}

double QLNLayerTransitionQueuePlayerItem::itemBStartOffset() const
{
    QLNLayerTransitionRef t = layerTransition();
    return t ? t->itemBStartOffset() : 0.0;
}
