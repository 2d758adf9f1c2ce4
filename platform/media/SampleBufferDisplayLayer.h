#pragma once
// The layer a player view shows decoded video in (the platform's sample-buffer display layer):
// sample buffers over pixel buffers are queued to it and it shows the newest one; with none it is
// its background, black. There is no timebase here, so a picture shows as soon as it is queued
// (the previews mark theirs to be shown at once anyway); flush forgets what was queued and keeps
// the picture on screen, flushAndRemoveImage takes that away too. A view paints the layer by
// asking for its picture drawn into BGRA at the view's size, aspect kept, black around it.
//
// Threads: enqueue and flush from any thread (a preview queues from its timer's queue); rendering
// from the interface thread. m_lock guards the picture and the counters and is never held while
// the picture-changed handler runs; m_renderLock guards the transfer session and its cache.
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelTransfer.h"
#include "platform/media/SampleBuffer.h"

// A layer inside the display layer's own tree: a name, its sublayers, and values for the keys
// it answers (what the platform's layers take by key-value coding). Threads: any; m_lock guards
// the values.
class DisplaySublayer
{
public:
    DisplaySublayer(QString name, QStringList keys,
                    std::vector<std::shared_ptr<DisplaySublayer>> sublayers = {})
        : m_name(std::move(name)), m_keys(std::move(keys)), m_sublayers(std::move(sublayers))
    {
    }
    QString name() const { return m_name; }
    const std::vector<std::shared_ptr<DisplaySublayer>>& sublayers() const { return m_sublayers; }
    bool answers(const QString& key) const { return m_keys.contains(key); }
    // False, and nothing kept, for a key the layer does not answer.
    bool setValue(const QString& key, const QVariant& value);
    // Invalid while unset.
    QVariant value(const QString& key) const;

    // The first direct sublayer of the name, else the first found by asking each sublayer in
    // turn (depth first); none without a match.
    static std::shared_ptr<DisplaySublayer>
    sublayerWithName(const std::vector<std::shared_ptr<DisplaySublayer>>& sublayers, const QString& name);

private:
    const QString m_name;
    const QStringList m_keys;
    const std::vector<std::shared_ptr<DisplaySublayer>> m_sublayers;
    mutable std::mutex m_lock;
    QVariantMap m_values;
};

using DisplaySublayerRef = std::shared_ptr<DisplaySublayer>;

// The display layer's video sublayer and the key it answers: whether the display may composite
// the picture itself rather than through the window's drawing. Nothing here draws differently
// for it; the layer keeps the value as set.
inline const QString kSampleBufferVideoLayerName = QStringLiteral("internal-videolayer");
inline const QString kAllowsDisplayCompositingKey = QStringLiteral("allowsDisplayCompositing");

class SampleBufferDisplayLayer
{
public:
    // Autoresizing mask bits, as the platform's views take them (all six: 63).
    enum AutoresizingMask : uint32_t {
        kNotSizable = 0,
        kMinXMargin = 1,
        kWidthSizable = 2,
        kMaxXMargin = 4,
        kMinYMargin = 8,
        kHeightSizable = 16,
        kMaxYMargin = 32,
    };
    static constexpr uint32_t kBlackBackground = 0xff000000; // ARGB

    static std::shared_ptr<SampleBufferDisplayLayer> create();
    SampleBufferDisplayLayer() = default;
    SampleBufferDisplayLayer(const SampleBufferDisplayLayer&) = delete;
    SampleBufferDisplayLayer& operator=(const SampleBufferDisplayLayer&) = delete;

    // A buffer without an image (or none) is refused and counted.
    void enqueueSampleBuffer(const SampleBufferRef& sampleBuffer);
    void flush();
    void flushAndRemoveImage();

    // The picture on screen; none when the layer shows its background.
    SampleBufferRef currentSampleBuffer() const;
    bool hasImage() const { return currentSampleBuffer() != nullptr; }
    uint64_t enqueuedCount() const;
    uint64_t refusedCount() const;
    uint64_t flushCount() const;

    // Called on the thread that changed the picture (a new one, or none after flushAndRemoveImage).
    // Once set returns, the previous handler is not running and is not called again (unless set
    // from within the handler itself), so its owner may go.
    void setPictureChangedHandler(std::function<void(const SampleBufferRef&)> handler);

    // The layer's own sublayers: its video layer, "internal-videolayer".
    const std::vector<DisplaySublayerRef>& sublayers() const { return m_sublayers; }
    DisplaySublayerRef sublayerWithName(const QString& name) const
    {
        return DisplaySublayer::sublayerWithName(m_sublayers, name);
    }

    // Geometry and look, as the view that owns the layer sets them.
    QPointF anchorPoint() const;
    void setAnchorPoint(QPointF p);
    QRectF frame() const;
    void setFrame(const QRectF& frame);
    uint32_t autoresizingMask() const;
    void setAutoresizingMask(uint32_t mask);
    uint32_t backgroundColor() const;
    void setBackgroundColor(uint32_t argb);

    // The picture in BGRA at size (letterboxed), or the background without one; none for an
    // empty size or a picture that cannot be converted. The same picture at the same size gives
    // the same buffer again without converting.
    std::shared_ptr<PixelBuffer> renderBGRA(QSize size, Error* error = nullptr);

private:
    void callHandler(const SampleBufferRef& sampleBuffer);
    mutable std::mutex m_lock;
    SampleBufferRef m_current;
    uint64_t m_enqueued = 0;
    uint64_t m_refused = 0;
    uint64_t m_flushes = 0;
    std::shared_ptr<std::function<void(const SampleBufferRef&)>> m_pictureChanged;
    std::recursive_mutex m_handlerCallLock; // held while the handler runs
    QPointF m_anchorPoint{0.5, 0.5};
    QRectF m_frame;
    uint32_t m_autoresizingMask = kNotSizable;
    uint32_t m_backgroundColor = kBlackBackground;

    std::mutex m_renderLock;
    PixelTransfer m_transfer;
    SampleBufferRef m_renderedSample; // what m_rendered shows (none: the background)
    std::shared_ptr<PixelBuffer> m_rendered;
    std::shared_ptr<PixelBuffer> m_spare; // the drawing before m_rendered, drawn into next if free
    uint32_t m_renderedBackground = 0;    // the colour drawn when m_renderedSample is none
    const std::vector<DisplaySublayerRef> m_sublayers{std::make_shared<DisplaySublayer>(
        kSampleBufferVideoLayerName, QStringList{kAllowsDisplayCompositingKey})};
};

using SampleBufferDisplayLayerRef = std::shared_ptr<SampleBufferDisplayLayer>;
