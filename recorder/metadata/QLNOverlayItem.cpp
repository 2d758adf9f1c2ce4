/*
 * Gives the base item an empty drawing and guards each property with the item's lock, so a reader
 * gets a whole value while another thread sets it. Two properties read one after the other can
 * still come from different moments.
 */
#include "recorder/metadata/QLNOverlayItem.h"

void QLNOverlayItem::drawInGraphicContext(QPainter&, const QRectF&) {}

QSizeF QLNOverlayItem::size() const
{
    std::lock_guard lock(m_mutex);
    return m_size;
}

void QLNOverlayItem::setSize(const QSizeF& size)
{
    std::lock_guard lock(m_mutex);
    m_size = size;
}

QList<QPointF> QLNOverlayItem::positions() const
{
    std::lock_guard lock(m_mutex);
    return m_positions;
}

void QLNOverlayItem::setPositions(const QList<QPointF>& positions)
{
    std::lock_guard lock(m_mutex);
    m_positions = positions;
}

PixelBufferRef QLNOverlayItem::pixelBuffer() const
{
    std::lock_guard lock(m_mutex);
    return m_pixelBuffer;
}

// Null drops the cached rendering, and the controller then draws the item in full.
void QLNOverlayItem::setPixelBuffer(PixelBufferRef buffer)
{
    std::lock_guard lock(m_mutex);
    m_pixelBuffer = std::move(buffer);
}

Error QLNOverlayItem::error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

void QLNOverlayItem::setError(const Error& error)
{
    std::lock_guard lock(m_mutex);
    m_error = error;
}
