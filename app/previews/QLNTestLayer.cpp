/*
 * Keeps an ordered list of display layers with their parent's geometry and colour, all under one
 * mutex. Adding and removing keep both directions in step: the parent holds its children strongly,
 * and a child is handed only a weak link back. Calls into a child are made while the mutex is not
 * held.
 */
#include "app/previews/QLNTestLayer.h"

#include <algorithm>

namespace app
{

std::shared_ptr<QLNTestLayer> QLNTestLayer::create()
{
    return std::make_shared<QLNTestLayer>();
}

void QLNTestLayer::addSublayer(const QLNAVSampleBufferDisplayLayerRef& layer)
{
    if (!layer)
        return;
    // Runs before the lock is taken, because the previous parent may be this very layer and the
    // mutex is not recursive. In that case the child moves to the end instead of being listed
    // twice.
    if (const std::shared_ptr<QLNTestLayer> previous = layer->superlayer())
        previous->removeSublayer(layer);
    {
        std::lock_guard lk(m_lock);
        m_sublayers.push_back(layer);
    }
    // The weak link is empty unless a shared_ptr owns this object, which create() ensures.
    layer->setSuperlayer(weak_from_this());
}

void QLNTestLayer::removeSublayer(const QLNAVSampleBufferDisplayLayerRef& layer)
{
    bool removed = false;
    {
        std::lock_guard lk(m_lock);
        const auto it = std::find(m_sublayers.begin(), m_sublayers.end(), layer);
        if (it != m_sublayers.end()) {
            m_sublayers.erase(it);
            removed = true;
        }
    }
    // A layer not found here keeps its link, which may point to another parent.
    if (removed)
        layer->setSuperlayer({});
}

std::vector<QLNAVSampleBufferDisplayLayerRef> QLNTestLayer::sublayers() const
{
    std::lock_guard lk(m_lock);
    return m_sublayers;
}

QLNAVSampleBufferDisplayLayerRef QLNTestLayer::firstSublayer() const
{
    std::lock_guard lk(m_lock);
    return m_sublayers.empty() ? nullptr : m_sublayers.front();
}

QRectF QLNTestLayer::frame() const
{
    std::lock_guard lk(m_lock);
    return m_frame;
}

void QLNTestLayer::setFrame(const QRectF& frame)
{
    std::lock_guard lk(m_lock);
    m_frame = frame;
}

QPointF QLNTestLayer::anchorPoint() const
{
    std::lock_guard lk(m_lock);
    return m_anchorPoint;
}

void QLNTestLayer::setAnchorPoint(QPointF point)
{
    std::lock_guard lk(m_lock);
    m_anchorPoint = point;
}

uint32_t QLNTestLayer::backgroundColor() const
{
    std::lock_guard lk(m_lock);
    return m_backgroundColor;
}

void QLNTestLayer::setBackgroundColor(uint32_t argb)
{
    std::lock_guard lk(m_lock);
    m_backgroundColor = argb;
}

bool QLNTestLayer::masksToBounds() const
{
    std::lock_guard lk(m_lock);
    return m_masksToBounds;
}

void QLNTestLayer::setMasksToBounds(bool masks)
{
    std::lock_guard lk(m_lock);
    m_masksToBounds = masks;
}

} // namespace app
