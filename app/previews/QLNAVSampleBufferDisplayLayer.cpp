#include "app/previews/QLNAVSampleBufferDisplayLayer.h"

#include <QString>
#include <cmath>

namespace app
{

std::shared_ptr<QLNAVSampleBufferDisplayLayer> QLNAVSampleBufferDisplayLayer::create()
{
    return std::make_shared<QLNAVSampleBufferDisplayLayer>();
}

void QLNAVSampleBufferDisplayLayer::setFrame(const QRectF& frame)
{
    const double theta = rotationInRadians();
    const double sy = deinterlace() ? 2.0 : 1.0;
    QTransform t;
    t.rotateRadians(theta);
    t.scale(1.0, sy); // points are stretched first, then rotated
    // Bounds b whose transformed box is the frame: |cos| b.w + |sin| sy b.h = W and
    // |sin| b.w + |cos| sy b.h = H. At 45 degrees the box fixes no single size: the frame's
    // area is kept then.
    double c = std::abs(std::cos(theta)), s = std::abs(std::sin(theta));
    if (c < 1e-12)
        c = 0;
    if (s < 1e-12)
        s = 0;
    const double det = c * c - s * s;
    QSizeF bounds;
    if (std::abs(det) > 1e-9) {
        const double w = (c * frame.width() - s * frame.height()) / det;
        const double h = (c * frame.height() - s * frame.width()) / det / sy;
        bounds = QSizeF(std::max(0.0, w), std::max(0.0, h));
    } else {
        bounds = QSizeF(frame.width(), frame.height() / sy);
    }
    {
        std::lock_guard lk(m_geometryLock);
        m_transform = t;
        m_bounds = bounds;
    }
    SampleBufferDisplayLayer::setFrame(frame);
}

QTransform QLNAVSampleBufferDisplayLayer::transform() const
{
    std::lock_guard lk(m_geometryLock);
    return m_transform;
}

std::shared_ptr<QLNTestLayer> QLNAVSampleBufferDisplayLayer::superlayer() const
{
    std::lock_guard lk(m_geometryLock);
    return m_superlayer.lock();
}

void QLNAVSampleBufferDisplayLayer::setSuperlayer(std::weak_ptr<QLNTestLayer> superlayer)
{
    std::lock_guard lk(m_geometryLock);
    m_superlayer = std::move(superlayer);
}

QSizeF QLNAVSampleBufferDisplayLayer::bounds() const
{
    std::lock_guard lk(m_geometryLock);
    return m_bounds;
}

} // namespace app
