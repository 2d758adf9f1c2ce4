#pragma once
// The two-grey chessboard drawn behind transparent content: 24-point squares of grey 24/255 with
// the darker 7/255 in the lower-left and upper-right quarter of every 48-point tile. Tiles are
// anchored at the painter's origin, not at the rectangle's corner.
#include <QPainter>
#include <QRectF>

class ChessboardUtil
{
public:
    static constexpr int TileSize = 48;

    // Fills the rectangle with the pattern, leaving the painter's state as it found it.
    static void drawInContext(QPainter& painter, const QRectF& bounds);
};
