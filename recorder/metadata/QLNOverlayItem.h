#pragma once
// Something drawn into video frames by the overlay controller, once per position. Items are
// shared between the thread that changes them and the capture thread that renders them: every
// property is read and written under the item's lock or atomically.
#include <QList>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/foundation/Error.h"
#include "platform/media/PixelBuffer.h"

class QLNOverlayItem
{
public:
    QLNOverlayItem() = default;
    virtual ~QLNOverlayItem() = default;
    QLNOverlayItem(const QLNOverlayItem&) = delete;
    QLNOverlayItem& operator=(const QLNOverlayItem&) = delete;

    // Draws the item into rect of the context (image coordinates, y down). Nothing in the base.
    virtual void drawInGraphicContext(QPainter& context, const QRectF& rect);

    // In frame pixels.
    QSizeF size() const;
    void setSize(const QSizeF& size);
    // Top-left corners in frame pixels (origin top left, y down).
    QList<QPointF> positions() const;
    void setPositions(const QList<QPointF>& positions);

    // Drawn over the frame's picture; otherwise the item's rectangle replaces it.
    bool keepTransparency() const { return m_keepTransparency.load(); }
    void setKeepTransparency(bool keep) { m_keepTransparency.store(keep); }
    bool shouldRender() const { return m_shouldRender.load(); }
    void setShouldRender(bool render) { m_shouldRender.store(render); }
    // Must be drawn again rather than copied from its last rendering.
    bool dirty() const { return m_dirty.load(); }
    void setDirty(bool dirty) { m_dirty.store(dirty); }

    // The last rendering, in the frame's format, of the rectangle actually written.
    PixelBufferRef pixelBuffer() const;
    void setPixelBuffer(PixelBufferRef buffer);

    Error error() const;
    void setError(const Error& error);

protected:
    mutable std::mutex m_mutex; // guards the members below and those of subclasses that say so

private:
    QSizeF m_size{0, 0};
    QList<QPointF> m_positions;
    PixelBufferRef m_pixelBuffer;
    Error m_error;
    std::atomic<bool> m_keepTransparency{false};
    std::atomic<bool> m_shouldRender{true};
    std::atomic<bool> m_dirty{true};
};

using QLNOverlayItemRef = std::shared_ptr<QLNOverlayItem>;
