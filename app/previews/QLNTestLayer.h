#pragma once
// The sample-buffer preview's root layer: the view's own layer, whose only sublayer is the display
// layer. It is black and masks its sublayer to its bounds, so a picture rotated in a view of
// another shape stays inside the view; like the display layer it takes no animations, so a change
// of frame or transform shows at once.
//
// Threads: the geometry may be read from any thread; the tree is changed on the main thread.
#include <QRectF>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <vector>

#include "app/previews/QLNAVSampleBufferDisplayLayer.h"

namespace app
{

class QLNTestLayer : public std::enable_shared_from_this<QLNTestLayer>
{
public:
    static std::shared_ptr<QLNTestLayer> create();

    // Adds the layer at the end and becomes its superlayer (it leaves any other first).
    void addSublayer(const QLNAVSampleBufferDisplayLayerRef& layer);
    // Takes the layer out; nothing for a layer that is not a sublayer.
    void removeSublayer(const QLNAVSampleBufferDisplayLayerRef& layer);
    std::vector<QLNAVSampleBufferDisplayLayerRef> sublayers() const;
    QLNAVSampleBufferDisplayLayerRef firstSublayer() const;

    QRectF frame() const;
    void setFrame(const QRectF& frame);
    QPointF anchorPoint() const;
    void setAnchorPoint(QPointF point);
    uint32_t backgroundColor() const;
    void setBackgroundColor(uint32_t argb);
    bool masksToBounds() const;
    void setMasksToBounds(bool masks);

    // Adds nothing: no implicit animation runs on the layer.
    void addAnimation(const QString&) {}
    QStringList animationKeys() const { return {}; }

private:
    mutable std::mutex m_lock; // guards everything below
    std::vector<QLNAVSampleBufferDisplayLayerRef> m_sublayers;
    QRectF m_frame;
    QPointF m_anchorPoint{0.5, 0.5};
    uint32_t m_backgroundColor = SampleBufferDisplayLayer::kBlackBackground;
    bool m_masksToBounds = false;
};

using QLNTestLayerRef = std::shared_ptr<QLNTestLayer>;

} // namespace app
