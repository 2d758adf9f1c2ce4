/*
 * Checks rounding and rectangle helpers against hand-computed values, then paints a chessboard
 * into QImages and reads pixels back. The painting test first examines a single 48 by 48 tile,
 * then a larger white image that shows where tiles start, where painting stops and which painter
 * state survives the call.
 */
#include "core/appkit/ChessboardUtil.h"
#include "core/appkit/GeometryUtil.h"

#include <QImage>
#include <cmath>
#include <gtest/gtest.h>

TEST(GeometryUtil, EvenAndUpwardRounding)
{
    // In the even column the fraction is cut towards zero first, and an odd result then moves one
    // away from zero: 2.9 gives 2, 3 gives 4, -1 gives -2. The up column is a plain ceiling, so
    // -2.9 gives -2.
    const struct {
        double in, even, up;
    } cases[] = {{3, 4, 3},   {2.9, 2, 3}, {1, 2, 1},      {-1, -2, -1}, {5, 6, 5},
                 {0.4, 0, 1}, {2.1, 2, 3}, {-2.9, -2, -2}, {4, 4, 4}};
    for (const auto& c : cases) {
        EXPECT_EQ(GeometryUtil::x2NSPointFromNSPoint({c.in, c.in}), QPointF(c.even, c.even)) << c.in;
        EXPECT_EQ(GeometryUtil::x2CGSizeFromCGSize({c.in, c.in}), QSizeF(c.even, c.even)) << c.in;
        EXPECT_EQ(GeometryUtil::roundedCGPointFromNSPoint({c.in, c.in}), QPointF(c.up, c.up)) << c.in;
    }
    EXPECT_EQ(GeometryUtil::x2NSPointFromNSPoint({3, 2.9}), QPointF(4, 2));
    EXPECT_EQ(GeometryUtil::x2NSPointFromNSPoint({-1, 0.4}), QPointF(-2, 0));
    // Position and size are evened one number at a time: 3 to 4, 2.9 to 2, 5 to 6, 1 to 2.
    EXPECT_EQ(GeometryUtil::x2CGRectFromNSRect({3, 2.9, 5, 1}), QRectF(4, 2, 6, 2));
    EXPECT_EQ(GeometryUtil::roundedCGRectFromCGRect({0.2, -0.5, 10.01, 20}), QRectF(1, 0, 11, 20));
}

TEST(GeometryUtil, PlacementHelpers)
{
    EXPECT_EQ(GeometryUtil::CGRectMakeWithCenter({100, 50}, {40, 20}), QRectF(80, 40, 40, 20));
    // Only the size of the first rectangle counts; its origin of 500 has no effect on the result.
    EXPECT_EQ(GeometryUtil::CGRectWithFromRect({500, 500, 40, 20}, {100, 50}), QRectF(80, 40, 40, 20));
    EXPECT_EQ(GeometryUtil::CGRectTranslate({1, 2, 3, 4}, 10, -2), QRectF(11, 0, 3, 4));
    EXPECT_EQ(GeometryUtil::CGRectMakeWithOrigin({1, 2}, {3, 4}), QRectF(1, 2, 3, 4));
    EXPECT_EQ(GeometryUtil::CGRectFromCGSize({3, 4}), QRectF(0, 0, 3, 4));
    // The angle is in degrees. The cosine of 90 degrees is not exactly zero in floating point,
    // hence the tolerance.
    const QPointF p = GeometryUtil::getXYFromAngle(90, 10);
    EXPECT_NEAR(p.x(), 0, 1e-12);
    EXPECT_NEAR(p.y(), 10, 1e-12);
}

namespace
{
constexpr QRgb kLight = 0xFF181818; // grey 24/255
constexpr QRgb kDark = 0xFF070707;  // grey 7/255
} // namespace

TEST(ChessboardUtil, OneTileAndAnchoring)
{
    QImage tile(48, 48, QImage::Format_ARGB32_Premultiplied);
    tile.fill(Qt::transparent);
    {
        QPainter painter(&tile);
        ChessboardUtil::drawInContext(painter, QRectF(0, 0, 48, 48));
    }
    // Darker lower-left and upper-right quarters (rows run top-down in the image).
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x)
            ASSERT_EQ(tile.pixel(x, y), ((x < 24) == (y >= 24)) ? kDark : kLight) << x << "," << y;

    // Tiles hang from the painter's origin, not from the rectangle; outside it nothing is drawn.
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    // A colour found in neither square, so a brush left behind by the drawing would show in the
    // check below.
    painter.setBrush(Qt::red);
    painter.setOpacity(1.0);
    ChessboardUtil::drawInContext(painter, QRectF(10, 10, 80, 80));
    EXPECT_EQ(painter.brush().color(), QColor(Qt::red)); // state left as found
    EXPECT_EQ(painter.brushOrigin(), QPointF(0, 0));
    painter.end();
    EXPECT_EQ(image.pixel(5, 5), 0xFFFFFFFF);
    EXPECT_EQ(image.pixel(95, 50), 0xFFFFFFFF);
    EXPECT_EQ(image.pixel(30, 30), kLight);
    // This pixel tells the two anchorings apart: from the origin it is tile position (12, 30), a
    // dark quarter, while from the rectangle's corner it would be (2, 20), a light one.
    EXPECT_EQ(image.pixel(60, 30), kDark);
    EXPECT_EQ(image.pixel(80, 60), kDark);
    EXPECT_EQ(image.pixel(50, 60), kLight);
}
