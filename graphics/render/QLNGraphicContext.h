#pragma once
// The canvas a composition is drawn on: the output raster, the view it is shown in, the zoom and
// scroll of that view and the projection that maps output pixels to clip space. The video mixer
// keeps one for its output; previews keep their own. Values are read and written whole under the
// context's lock, so the renderer may read it while the owner changes it.
//
// A screen preview's context is a canvas: the picture (output size, pixels) is seen through a
// visible rectangle (the ortho rectangle, in picture pixels, y up from the picture's bottom
// edge) of the view's size (drawable pixels) divided by the zoom. Its projection maps picture
// pixels inside that rectangle onto the drawable (x and y -1..1, y up), and every change of
// size, zoom or scroll updates it.
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <array>
#include <mutex>

class QLNGraphicContext
{
public:
    QLNGraphicContext(const QString& name, bool isScreenPreview, bool flipped);
    // Unnamed, not a screen preview, not flipped.
    QLNGraphicContext() : QLNGraphicContext(QString(), false, false) {}

    QString name() const;
    void setName(const QString& name);
    bool isScreenPreview() const;
    void setIsScreenPreview(bool isScreenPreview);
    bool isFlipped() const { return m_flipped; }
    bool flipHorizontal() const;
    void setFlipHorizontal(bool flip);

    // --- the screen preview's canvas ---
    double scaleFactor() const;
    void setScaleFactor(double factor);
    double zoomValue() const;
    // About the visible rectangle's centre.
    void setZoomValue(double zoom);
    // The visible rectangle becomes the view size divided by the zoom, placed so that the point
    // (canvas coordinates) keeps its relative position in it.
    void setZoomValue(double zoom, QPointF zoomPoint);
    // The zoom at which the whole picture just fits the view.
    double zoomThatFit() const;
    // The zoom that fits, the picture centred; it keeps fitting as the sizes change until a zoom
    // or a scroll is set.
    void sizeToFit();
    QRectF orthoRect() const;
    // A view point (points, y up from the bottom edge) in canvas coordinates.
    QPointF convertPoint(QPointF viewPoint) const;
    double horizontalScrollValue() const;
    double verticalScrollValue() const;
    void setHorizontalScrollValue(double value);
    void setVerticalScrollValue(double value);
    void centerHorizontally();
    void centerVertically();
    void setMinOrthoToOutputSizeDeltaX(double delta);
    void setMaxOrthoToOutputSizeDeltaX(double delta);
    void setMinOrthoToOutputSizeDeltaY(double delta);
    void setMaxOrthoToOutputSizeDeltaY(double delta);
    double minOrthoToOutputSizeDeltaX() const;
    double maxOrthoToOutputSizeDeltaX() const;
    double minOrthoToOutputSizeDeltaY() const;
    double maxOrthoToOutputSizeDeltaY() const;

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
    // A screen preview's projection is the canvas's (see above), kept up to date by its setters.
    void updateProjectionMatrix();
    std::array<float, 16> projectionMatrix() const;

private:
    void updateCanvasLocked();     // the ortho rectangle's size for the view and zoom, then the projection
    void updateProjectionLocked(); // the mixer's projection, or the canvas's
    double zoomThatFitLocked() const;
    void fitLocked();

    mutable std::mutex m_lock; // guards every value below
    QString m_name;
    bool m_isScreenPreview;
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
    bool m_flipHorizontal = false;
    double m_scaleFactor = 1;
    double m_zoomValue = 1;
    QRectF m_orthoRect; // canvas: the visible rectangle
    bool m_sizedToFit = false;
    double m_minDeltaX = 0, m_maxDeltaX = 0, m_minDeltaY = 0, m_maxDeltaY = 0;
    std::array<float, 16> m_projection{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};
