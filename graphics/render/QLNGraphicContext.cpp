#include "graphics/render/QLNGraphicContext.h"

QLNGraphicContext::QLNGraphicContext(const QString& name, bool isScreenPreview, bool flipped)
    : m_name(name), m_isScreenPreview(isScreenPreview), m_flipped(flipped)
{
}

QString QLNGraphicContext::name() const
{
    std::lock_guard lock(m_lock);
    return m_name;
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
    const double w = m_outputSize.width() > 0 ? m_outputSize.width() : 1;
    const double h = m_outputSize.height() > 0 ? m_outputSize.height() : 1;
    const double sx = 2.0 * m_zoom * m_horizontalZoom / (w * m_horizontalZoom);
    const double sy = (m_flipped ? 2.0 : -2.0) * m_zoom / h;
    const double tx = -1.0 - m_scrollX * sx;
    const double ty = (m_flipped ? -1.0 : 1.0) - m_scrollY * sy;
    m_projection = {float(sx), 0, 0, 0, 0, float(sy), 0, 0, 0, 0, 1, 0, float(tx), float(ty), 0, 1};
}

std::array<float, 16> QLNGraphicContext::projectionMatrix() const
{
    std::lock_guard lock(m_lock);
    return m_projection;
}
