#pragma once
// The canvas a composition is drawn on: the output raster, the view it is shown in, the zoom and
// scroll of that view and the projection that maps output pixels to clip space. The video mixer
// keeps one for its output; previews keep their own. Values are read and written whole under the
// context's lock, so the renderer may read it while the owner changes it.
#include <QSizeF>
#include <QString>
#include <array>
#include <mutex>

class QLNGraphicContext
{
public:
    QLNGraphicContext(const QString& name, bool isScreenPreview, bool flipped);

    QString name() const;
    bool isScreenPreview() const { return m_isScreenPreview; }
    bool isFlipped() const { return m_flipped; }

    QSizeF viewSize() const;
    void setViewSize(const QSizeF& size);
    QSizeF outputSize() const;
    void setOutputSize(const QSizeF& size);
    double scrollX() const;
    double scrollY() const;
    void setScroll(double x, double y);
    double zoom() const;
    void setZoom(double zoom);
    // Display width over raster width: above 1 for anamorphic standard definition.
    double horizontalZoom() const;
    void setHorizontalZoom(double zoom);
    bool premultipliedAlpha() const;
    void setPremultipliedAlpha(bool premultiplied);
    bool isTransparent() const;
    void setIsTransparent(bool transparent);
    bool drawsTiledBackground() const;
    void setDrawsTiledBackground(bool draws);

    // Recomputes the column-major orthographic projection from output pixels (origin top left,
    // or bottom left when flipped) to clip space, scaled by zoom and horizontal zoom and moved by
    // the scroll values.
    void updateProjectionMatrix();
    std::array<float, 16> projectionMatrix() const;

private:
    mutable std::mutex m_lock; // guards every value below
    QString m_name;
    const bool m_isScreenPreview;
    const bool m_flipped;
    QSizeF m_viewSize;
    QSizeF m_outputSize;
    double m_scrollX = 0;
    double m_scrollY = 0;
    double m_zoom = 1;
    double m_horizontalZoom = 1;
    bool m_premultipliedAlpha = true;
    bool m_transparent = false;
    bool m_drawsTiledBackground = true;
    std::array<float, 16> m_projection{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};
