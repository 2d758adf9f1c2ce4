/*
 * Turns sizes, zoom and scroll into a 4x4 projection, by one of two formulas that the screen
 * preview flag selects. In a preview, changes of size, zoom value or scroll value reshape the
 * visible rectangle and refresh the matrix at once. Otherwise setOutputSize, setScroll and setZoom
 * only store, and updateProjectionMatrix has to run before projectionMatrix shows the new values.
 * Public methods take the lock and those ending in Locked expect it held: the mutex isn't
 * recursive, so a Locked method must not call a public one that locks.
 */
#include "graphics/render/QLNGraphicContext.h"

#include <algorithm>

QLNGraphicContext::QLNGraphicContext(const QString& name, bool isScreenPreview, bool flipped)
    : m_name(name), m_isScreenPreview(isScreenPreview), m_flipped(flipped)
{
}

QString QLNGraphicContext::name() const
{
    std::lock_guard lock(m_lock);
    return m_name;
}

void QLNGraphicContext::setName(const QString& name)
{
    std::lock_guard lock(m_lock);
    m_name = name;
}

bool QLNGraphicContext::isScreenPreview() const
{
    std::lock_guard lock(m_lock);
    return m_isScreenPreview;
}

void QLNGraphicContext::setIsScreenPreview(bool isScreenPreview)
{
    std::lock_guard lock(m_lock);
    m_isScreenPreview = isScreenPreview;
    // Switches the formula right away; the visible rectangle stays as it was.
    updateProjectionLocked();
}

bool QLNGraphicContext::flipHorizontal() const
{
    std::lock_guard lock(m_lock);
    return m_flipHorizontal;
}

void QLNGraphicContext::setFlipHorizontal(bool flip)
{
    std::lock_guard lock(m_lock);
    m_flipHorizontal = flip;
    updateProjectionLocked();
}

QSizeF QLNGraphicContext::viewSize() const
{
    std::lock_guard lock(m_lock);
    return m_viewSize;
}

void QLNGraphicContext::setViewSize(const QSizeF& size)
{
    std::lock_guard lock(m_lock);
    m_viewSize = size;
    // The view size reaches the projection only through the preview's visible rectangle.
    if (m_isScreenPreview)
        updateCanvasLocked();
}

QSizeF QLNGraphicContext::outputSize() const
{
    std::lock_guard lock(m_lock);
    return m_outputSize;
}

void QLNGraphicContext::setOutputSize(const QSizeF& size)
{
    std::lock_guard lock(m_lock);
    m_outputSize = size;
    // Outside a preview the matrix keeps the old size until its next update.
    if (m_isScreenPreview)
        updateCanvasLocked();
}

double QLNGraphicContext::scrollX() const
{
    std::lock_guard lock(m_lock);
    return m_scrollX;
}

double QLNGraphicContext::scrollY() const
{
    std::lock_guard lock(m_lock);
    return m_scrollY;
}

void QLNGraphicContext::setScroll(double x, double y)
{
    std::lock_guard lock(m_lock);
    // Both change under one lock, so a projection update on another thread can't pair a new x with
    // an old y.
    m_scrollX = x;
    m_scrollY = y;
}

double QLNGraphicContext::zoom() const
{
    std::lock_guard lock(m_lock);
    return m_zoom;
}

void QLNGraphicContext::setZoom(double zoom)
{
    std::lock_guard lock(m_lock);
    m_zoom = zoom;
}

double QLNGraphicContext::horizontalZoom() const
{
    std::lock_guard lock(m_lock);
    return m_horizontalZoom;
}

void QLNGraphicContext::setHorizontalZoom(double zoom)
{
    std::lock_guard lock(m_lock);
    m_horizontalZoom = zoom;
}

bool QLNGraphicContext::premultipliedAlpha() const
{
    std::lock_guard lock(m_lock);
    return m_premultipliedAlpha;
}

void QLNGraphicContext::setPremultipliedAlpha(bool premultiplied)
{
    std::lock_guard lock(m_lock);
    m_premultipliedAlpha = premultiplied;
}

bool QLNGraphicContext::isTransparent() const
{
    std::lock_guard lock(m_lock);
    return m_transparent;
}

void QLNGraphicContext::setIsTransparent(bool transparent)
{
    std::lock_guard lock(m_lock);
    m_transparent = transparent;
}

bool QLNGraphicContext::drawsTiledBackground() const
{
    std::lock_guard lock(m_lock);
    return m_drawsTiledBackground;
}

void QLNGraphicContext::setDrawsTiledBackground(bool draws)
{
    std::lock_guard lock(m_lock);
    m_drawsTiledBackground = draws;
}

void QLNGraphicContext::updateProjectionMatrix()
{
    std::lock_guard lock(m_lock);
    updateProjectionLocked();
}

void QLNGraphicContext::updateProjectionLocked()
{
    if (m_isScreenPreview) {
        // An empty rectangle, as before any size is set, counts as 1 by 1 to keep the divisions
        // finite.
        const double w = m_orthoRect.width() > 0 ? m_orthoRect.width() : 1;
        const double h = m_orthoRect.height() > 0 ? m_orthoRect.height() : 1;
        double sx = 2.0 / w;
        double tx = -1.0 - m_orthoRect.x() * sx;
        const double sy = 2.0 / h;
        // Puts the lower edge on -1 and the upper on 1. For a rectangle at y -60, 1200 high, sy is
        // 2/1200 and ty is -0.9, so y -60 gives -1 and y 1140 gives 1.
        const double ty = -1.0 - m_orthoRect.y() * sy;
        if (m_flipHorizontal) {
            // Scale and offset are negated together to mirror about the drawable's centre; the
            // scale alone would also shift the picture.
            sx = -sx;
            tx = -tx;
        }
        // Column-major, so the offsets sit in elements 12 and 13.
        m_projection = {float(sx), 0, 0, 0, 0, float(sy), 0, 0, 0, 0, 1, 0, float(tx), float(ty), 0, 1};
        return;
    }
    const double w = m_outputSize.width() > 0 ? m_outputSize.width() : 1;
    const double h = m_outputSize.height() > 0 ? m_outputSize.height() : 1;
    const double sx = 2.0 * m_zoom * m_horizontalZoom / (w * m_horizontalZoom);
    // Unflipped, y runs down: at height 1080, zoom 1 and no scroll, row 0 gives 1 and row 1080
    // gives -1.
    const double sy = (m_flipped ? 2.0 : -2.0) * m_zoom / h;
    // The offsets use the zoomed scales, so the pixel at the scroll position stays on the starting
    // corner at any zoom.
    const double tx = -1.0 - m_scrollX * sx;
    const double ty = (m_flipped ? -1.0 : 1.0) - m_scrollY * sy;
    m_projection = {float(sx), 0, 0, 0, 0, float(sy), 0, 0, 0, 0, 1, 0, float(tx), float(ty), 0, 1};
}

std::array<float, 16> QLNGraphicContext::projectionMatrix() const
{
    std::lock_guard lock(m_lock);
    return m_projection;
}

// --- the canvas ---

double QLNGraphicContext::zoomThatFitLocked() const
{
    // The result has to stay above zero because fitLocked divides by it.
    if (m_outputSize.width() <= 0 || m_outputSize.height() <= 0 || m_viewSize.isEmpty())
        return 1;
    // The smaller ratio shows the whole picture: 1920x1080 in a 960x600 view gives min(0.5,
    // 0.556), so 0.5.
    return std::min(m_viewSize.width() / m_outputSize.width(), m_viewSize.height() / m_outputSize.height());
}

void QLNGraphicContext::fitLocked()
{
    m_zoomValue = zoomThatFitLocked();
    const QSizeF size(m_viewSize.width() / m_zoomValue, m_viewSize.height() / m_zoomValue);
    // In that example the rectangle is 1920x1200 at (0, -60). The spare 120 rows are split evenly,
    // so a negative origin is normal.
    m_orthoRect = QRectF((m_outputSize.width() - size.width()) / 2,
                         (m_outputSize.height() - size.height()) / 2, size.width(), size.height());
    updateProjectionLocked();
}

void QLNGraphicContext::updateCanvasLocked()
{
    // While fitting, the zoom is derived afresh from the sizes instead of being kept.
    if (m_sizedToFit) {
        fitLocked();
        return;
    }
    // A new view size or zoom keeps the visible rectangle's centre.
    const QPointF centre = m_orthoRect.center();
    const double z = m_zoomValue > 0 ? m_zoomValue : 1;
    const QSizeF size(m_viewSize.width() / z, m_viewSize.height() / z);
    m_orthoRect =
        QRectF(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height());
    updateProjectionLocked();
}

double QLNGraphicContext::scaleFactor() const
{
    std::lock_guard lock(m_lock);
    return m_scaleFactor;
}

void QLNGraphicContext::setScaleFactor(double factor)
{
    std::lock_guard lock(m_lock);
    // Zero, negative and NaN factors become 1, so convertPoint can't collapse or mirror points.
    m_scaleFactor = factor > 0 ? factor : 1;
    updateProjectionLocked();
}

double QLNGraphicContext::zoomValue() const
{
    std::lock_guard lock(m_lock);
    return m_zoomValue;
}

void QLNGraphicContext::setZoomValue(double zoom)
{
    std::lock_guard lock(m_lock);
    // Written this way round to refuse NaN as well as zero and negatives; a refused zoom leaves
    // fitting on.
    if (!(zoom > 0))
        return;
    // Has to come before updateCanvasLocked, which would otherwise fit again and overwrite the new
    // zoom.
    m_sizedToFit = false;
    m_zoomValue = zoom;
    updateCanvasLocked();
}

void QLNGraphicContext::setZoomValue(double zoom, QPointF zoomPoint)
{
    std::lock_guard lock(m_lock);
    if (!(zoom > 0))
        return;
    m_sizedToFit = false;
    const QRectF old = m_orthoRect;
    // The point's fraction of the old rectangle, or the middle if that is empty. With a 960x540
    // view, going from zoom 0.5 to 1 at (480, 270) in a rectangle of 1920x1080 at the origin gives
    // 0.25 both ways, and the new 960x540 rectangle starts at (240, 135).
    const double rx = old.width() > 0 ? (zoomPoint.x() - old.x()) / old.width() : 0.5;
    const double ry = old.height() > 0 ? (zoomPoint.y() - old.y()) / old.height() : 0.5;
    const QSizeF size(m_viewSize.width() / zoom, m_viewSize.height() / zoom);
    m_zoomValue = zoom;
    m_orthoRect = QRectF(zoomPoint.x() - rx * size.width(), zoomPoint.y() - ry * size.height(), size.width(),
                         size.height());
    updateProjectionLocked();
}

double QLNGraphicContext::zoomThatFit() const
{
    std::lock_guard lock(m_lock);
    return zoomThatFitLocked();
}

void QLNGraphicContext::sizeToFit()
{
    std::lock_guard lock(m_lock);
    m_sizedToFit = true;
    fitLocked();
}

QRectF QLNGraphicContext::orthoRect() const
{
    std::lock_guard lock(m_lock);
    return m_orthoRect;
}

QPointF QLNGraphicContext::convertPoint(QPointF viewPoint) const
{
    std::lock_guard lock(m_lock);
    const double z = m_zoomValue > 0 ? m_zoomValue : 1;
    // The scale factor turns points into drawable pixels and the zoom turns those into picture
    // pixels. With left edge -100, factor 2 and zoom 0.5, view x 50 becomes -100 + 100 / 0.5 =
    // 100.
    return QPointF(m_orthoRect.x() + viewPoint.x() * m_scaleFactor / z,
                   m_orthoRect.y() + viewPoint.y() * m_scaleFactor / z);
}

double QLNGraphicContext::horizontalScrollValue() const
{
    std::lock_guard lock(m_lock);
    return m_orthoRect.x();
}

double QLNGraphicContext::verticalScrollValue() const
{
    std::lock_guard lock(m_lock);
    return m_orthoRect.y();
}

void QLNGraphicContext::setHorizontalScrollValue(double value)
{
    std::lock_guard lock(m_lock);
    // Without this the next size change would fit again and discard the scroll.
    m_sizedToFit = false;
    // Moves the rectangle without resizing it; its width has to keep matching the view size and
    // zoom.
    m_orthoRect.moveLeft(value);
    updateProjectionLocked();
}

void QLNGraphicContext::setVerticalScrollValue(double value)
{
    std::lock_guard lock(m_lock);
    m_sizedToFit = false;
    // Qt's top is the smallest y, which on this canvas is the lower edge.
    m_orthoRect.moveTop(value);
    updateProjectionLocked();
}

void QLNGraphicContext::centerHorizontally()
{
    std::lock_guard lock(m_lock);
    // Unlike the scroll setters, this leaves fitting as it is. A rectangle 960 wide over a 1920
    // picture starts at 480; one wider than the picture gets a negative left edge.
    m_orthoRect.moveLeft((m_outputSize.width() - m_orthoRect.width()) / 2);
    updateProjectionLocked();
}

void QLNGraphicContext::centerVertically()
{
    std::lock_guard lock(m_lock);
    m_orthoRect.moveTop((m_outputSize.height() - m_orthoRect.height()) / 2);
    updateProjectionLocked();
}

void QLNGraphicContext::setMinOrthoToOutputSizeDeltaX(double delta)
{
    std::lock_guard lock(m_lock);
    // The four deltas are stored as given; setting them moves neither the rectangle nor the
    // projection.
    m_minDeltaX = delta;
}

void QLNGraphicContext::setMaxOrthoToOutputSizeDeltaX(double delta)
{
    std::lock_guard lock(m_lock);
    m_maxDeltaX = delta;
}

void QLNGraphicContext::setMinOrthoToOutputSizeDeltaY(double delta)
{
    std::lock_guard lock(m_lock);
    m_minDeltaY = delta;
}

void QLNGraphicContext::setMaxOrthoToOutputSizeDeltaY(double delta)
{
    std::lock_guard lock(m_lock);
    m_maxDeltaY = delta;
}

double QLNGraphicContext::minOrthoToOutputSizeDeltaX() const
{
    std::lock_guard lock(m_lock);
    return m_minDeltaX;
}

double QLNGraphicContext::maxOrthoToOutputSizeDeltaX() const
{
    std::lock_guard lock(m_lock);
    return m_maxDeltaX;
}

double QLNGraphicContext::minOrthoToOutputSizeDeltaY() const
{
    std::lock_guard lock(m_lock);
    return m_minDeltaY;
}

double QLNGraphicContext::maxOrthoToOutputSizeDeltaY() const
{
    std::lock_guard lock(m_lock);
    return m_maxDeltaY;
}
