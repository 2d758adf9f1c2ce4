#pragma once
// The display layer of the sample-buffer preview: the platform's sample-buffer display layer
// with a deinterlace flag and a rotation. Its transform stretches a field shown at half height
// back to full height (deinterlace) and rotates the picture; setting a frame gives the layer the
// bounds whose transformed box is that frame, as a transformed layer takes its frame. The layer
// takes no animations (there are none here to refuse).
//
// Threads: the flags and the geometry may be read from any thread (the preview's queue reads
// them to draw); they are set on the main thread.
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/media/SampleBufferDisplayLayer.h"

namespace app
{

class QLNTestLayer;

class QLNAVSampleBufferDisplayLayer : public SampleBufferDisplayLayer
{
public:
    static std::shared_ptr<QLNAVSampleBufferDisplayLayer> create();

    bool deinterlace() const { return m_deinterlace.load(); }
    void setDeinterlace(bool deinterlace) { m_deinterlace.store(deinterlace); }
    double rotationInRadians() const { return m_rotation.load(); }
    void setRotationInRadians(double radians) { m_rotation.store(radians); }

    // Applies the transform of the flags above, then the frame.
    void setFrame(const QRectF& frame);
    QTransform transform() const;
    // The layer's own size, before its transform (the frame's for the identity).
    QSizeF bounds() const;
    bool masksToBounds() const { return m_masksToBounds.load(); }
    void setMasksToBounds(bool masks) { m_masksToBounds.store(masks); }
    // The root layer holding it (set by the root's addSublayer); none while it is in no tree.
    std::shared_ptr<QLNTestLayer> superlayer() const;
    void setSuperlayer(std::weak_ptr<QLNTestLayer> superlayer);
    // Adds nothing: no implicit animation runs on the layer.
    void addAnimation(const QString&) {}

private:
    std::atomic<bool> m_deinterlace{false};
    std::atomic<double> m_rotation{0.0};
    std::atomic<bool> m_masksToBounds{false};
    mutable std::mutex m_geometryLock; // guards the three below
    QTransform m_transform;
    QSizeF m_bounds;
    std::weak_ptr<QLNTestLayer> m_superlayer;
};

using QLNAVSampleBufferDisplayLayerRef = std::shared_ptr<QLNAVSampleBufferDisplayLayer>;

} // namespace app
