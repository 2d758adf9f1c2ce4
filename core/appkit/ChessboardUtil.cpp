/*
 * Paints the checker by tiling one cached 48-pixel image as a texture brush, so no square is drawn
 * one by one.
 */
#include "core/appkit/ChessboardUtil.h"

#include <QBrush>
#include <QImage>

namespace
{
QImage makeTile()
{
    constexpr int half = ChessboardUtil::TileSize / 2;
    QImage tile(ChessboardUtil::TileSize, ChessboardUtil::TileSize, QImage::Format_ARGB32_Premultiplied);
    tile.fill(QColor(24, 24, 24));
    QPainter p(&tile);
    // Lower-left and upper-right in the image's top-down rows.
    p.fillRect(0, half, half, half, QColor(7, 7, 7));
    p.fillRect(half, 0, half, half, QColor(7, 7, 7));
    return tile;
}
} // namespace

void ChessboardUtil::drawInContext(QPainter& painter, const QRectF& bounds)
{
    static const QImage tile = makeTile(); // made once, then only read
    painter.save();
    // A brush origin left by the caller would shift the squares; save and restore give it back
    // afterwards.
    painter.setBrushOrigin(0, 0);
    painter.fillRect(bounds, QBrush(tile));
    painter.restore();
}
