/*
 * Exercises gradient dictionaries, gradient comparison, alpha changes and drawing, and then the
 * conversion and construction of paths. The gradient tests mostly share one two-stop gradient,
 * which goes through the dictionary form and back. Malformed dictionaries must yield an empty
 * optional, whereas an empty dictionary yields a gradient without stops. The path tests look at
 * element counts and bounds, because closing a subpath or replacing a bad path shows up there.
 */
#include "core/appkit/BezierPathAdditions.h"
#include "core/appkit/ColorAdditions.h"
#include "core/appkit/GradientAdditions.h"
#include "platform/testing/TestStrings.h"

#include <QImage>
#include <cmath>
#include <gtest/gtest.h>

namespace
{
void expectPoint(const QPointF& p, double x, double y)
{
    EXPECT_NEAR(p.x(), x, 1e-9);
    EXPECT_NEAR(p.y(), y, 1e-9);
}

// One stop is given in fractions and the other in 8-bit values with partial alpha, so the round
// trip covers both ways of making a colour.
const QGradientStops kTwoStops{{0.0, QColor::fromRgbF(0.2f, 0.4f, 0.6f, 1.0f)},
                               {1.0, QColor(255, 255, 255, 128)}};
} // namespace

TEST(GradientDictionary, RoundTripsAndRefusesMismatches)
{
    const QVariantMap d = dictionaryRepresentation(kTwoStops);
    EXPECT_EQ(d.value(GradientLocationsKey), (QVariantList{0.0, 1.0}));
    EXPECT_EQ(d.value(GradientColorsKey).toList().at(1).toMap(),
              dictionaryRepresentation(QColor(255, 255, 255, 128)));
    const auto back = gradientWithDictionary(d);
    ASSERT_TRUE(back);
    EXPECT_TRUE(isEqualToGradient(*back, kTwoStops));

    const QVariantList colors = d.value(GradientColorsKey).toList();
    // One defect each, in order: three locations for two colours, a colour that is a string, a
    // colour marked as archived data without the data, a location that is text, and a location
    // that is NaN.
    const QVariantMap bad[] = {
        {{GradientColorsKey, colors}, {GradientLocationsKey, QVariantList{0.0, 0.5, 1.0}}},
        {{GradientColorsKey, QVariantList{colors.at(0), q("red")}},
         {GradientLocationsKey, QVariantList{0.0, 1.0}}},
        {{GradientColorsKey, QVariantList{colors.at(0), QVariantMap{{ColorTypeKey, ColorDataType}}}},
         {GradientLocationsKey, QVariantList{0.0, 1.0}}},
        {{GradientColorsKey, colors}, {GradientLocationsKey, QVariantList{0.0, q("end")}}},
        {{GradientColorsKey, colors}, {GradientLocationsKey, QVariantList{0.0, std::nan("")}}},
    };
    for (const QVariantMap& dict : bad)
        EXPECT_FALSE(gradientWithDictionary(dict));
    // No stops at all is a gradient, equal to any other without stops.
    const auto none = gradientWithDictionary({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isEmpty());
    EXPECT_TRUE(isEqualToGradient(*none, QGradientStops{}));
}

TEST(GradientEquality, ColoursWithinATolerance)
{
    // Moves only the red part of the first stop, so each comparison below depends on a single
    // difference.
    auto shifted = [](double dr) {
        return QGradientStops{{0.0, QColor::fromRgbF(float(0.5 + dr), 0.5f, 0.5f, 1.0f)},
                              {1.0, QColor(Qt::black)}};
    };
    // The limit per component lies between these two shifts: 0.0005 still counts as equal, 0.002
    // does not.
    EXPECT_TRUE(isEqualToGradient(shifted(0), shifted(0.0005)));
    EXPECT_FALSE(isEqualToGradient(shifted(0), shifted(0.002)));
    EXPECT_FALSE(
        isEqualToGradient(shifted(0), QGradientStops{{0.0, QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f)}}));
    // Locations are held to a stricter rule than colours need here: a move of 0.001 is enough to
    // make the gradients differ.
    QGradientStops moved = shifted(0);
    moved[1].first = 0.999;
    EXPECT_FALSE(isEqualToGradient(shifted(0), moved));
    // Both are pure red, but one is stored as RGB and the other as HSV, and this comparison tells
    // the models apart.
    EXPECT_FALSE(isColor(QColor(255, 0, 0), QColor::fromHsvF(0, 1, 1)));
}

TEST(GradientVariants, AlphaColoursAndDrawableGradient)
{
    // The first stop is HSV to show that changing alpha does not convert the colour to RGB.
    const QGradientStops faded = gradientWithAlphaComponent(
        {{0.0, QColor::fromHsvF(0.3f, 0.5f, 0.5f, 1.0f)}, {1.0, QColor(1, 2, 3)}}, 0.25);
    EXPECT_EQ(colorModel(faded[0].second), QColor::Hsv);
    for (const auto& stop : faded)
        EXPECT_NEAR(stop.second.alphaF(), 0.25, 1e-4);
    // Alpha above the range is clamped, so 7.0 becomes 1.0.
    EXPECT_NEAR(gradientWithAlphaComponent(kTwoStops, 7.0)[0].second.alphaF(), 1.0, 1e-6);

    QList<QColor> colors;
    QList<double> locations;
    getColors(kTwoStops, colors, locations);
    EXPECT_EQ(colors, (QList<QColor>{kTwoStops[0].second, kTwoStops[1].second}));
    EXPECT_EQ(locations, (QList<double>{0.0, 1.0}));

    // Stops go in unsorted and partly out of range. They come out ordered by location, with 1.5
    // pulled back to 1.0.
    const QLinearGradient g = copyCoreGraphicsGradient({{0.8, Qt::red}, {1.5, Qt::blue}, {0.1, Qt::green}});
    EXPECT_EQ(g.stops(), (QGradientStops{{0.1, Qt::green}, {0.8, Qt::red}, {1.0, Qt::blue}}));

    QImage image(100, 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QPainterPath path;
    path.addRect(0, 0, 100, 10);
    // Angle 0 runs left to right over the path's 100 pixels, so column 2 is near 6 of 255 and
    // column 97 near 248. The bounds below leave room for differences in interpolation.
    myDrawInBezierPath(painter, {{0.0, Qt::black}, {1.0, Qt::white}}, path, 0);
    painter.end();
    EXPECT_LT(image.pixelColor(2, 5).red(), 20);
    EXPECT_GT(image.pixelColor(97, 5).red(), 235);
}

TEST(GradientEndPoints, ForAngles)
{
    const QRectF r(10, 20, 200, 100); // centre (110, 70)
    // Along an axis the line spans the whole rectangle through its centre: 100 to each side at 0
    // degrees, 50 at 90 degrees. With 90 degrees y increases from start to end. A NaN angle
    // behaves like 0.
    const struct {
        double angle;
        QPointF start, end;
    } cases[] = {
        {0, {10, 70}, {210, 70}},   {90, {110, 20}, {110, 120}},         {180, {210, 70}, {10, 70}},
        {360, {10, 70}, {210, 70}}, {std::nan(""), {10, 70}, {210, 70}},
    };
    for (const auto& c : cases) {
        QPointF start, end;
        getStartPoint(&start, &end, c.angle, r);
        expectPoint(start, c.start.x(), c.start.y());
        expectPoint(end, c.end.x(), c.end.y());
    }
    // 45 degrees runs over a radius of (W + H) / 4.
    QPointF start, end;
    // For this rectangle the radius is (200 + 100) / 4 = 75, and equal x and y offsets confirm the
    // direction.
    getStartPoint(&start, &end, 45, r);
    EXPECT_NEAR(std::hypot(end.x() - 110, end.y() - 70), 75, 1e-9);
    EXPECT_NEAR(end.x() - 110, end.y() - 70, 1e-9);
    getStartPoint(nullptr, &end, 30, r); // either point may be left out
}

TEST(Paths, ConversionClosesAndGuardsAgainstNaN)
{
    EXPECT_FALSE(copyQuartzPath(QList<BezierPathElement>{}));
    EXPECT_FALSE(copyQuartzPath(QPainterPath()));

    const double nan = std::nan("");
    // The NaN sits in a control point that the curve does use, so the whole path is replaced by a
    // 25 by 25 square at the origin instead of being refused.
    const auto boxed =
        copyQuartzPath({{BezierPathElement::MoveTo, {QPointF(0, 0)}},
                        {BezierPathElement::CurveTo, {QPointF(nan, 1), QPointF(2, 2), QPointF(3, 0)}}});
    ASSERT_TRUE(boxed);
    EXPECT_EQ(boxed->boundingRect(), QRectF(0, 0, 25, 25));
    // Unused point slots are not looked at.
    const auto line =
        copyQuartzPath({{BezierPathElement::MoveTo, {QPointF(0, 0), QPointF(nan, nan)}},
                        {BezierPathElement::LineTo, {QPointF(10, 0)}},
                        {BezierPathElement::QuadraticCurveTo, {QPointF(10, 10), QPointF(0, 10)}}});
    // The NaN is in the second slot of a MoveTo, which reads only its first point, so the real
    // shape survives.
    ASSERT_TRUE(line);
    EXPECT_EQ(line->boundingRect(), QRectF(0, 0, 10, 10));
    // The open subpath was closed: its last element returns to the start.
    const auto last = line->elementAt(line->elementCount() - 1);
    EXPECT_EQ(QPointF(last), QPointF(0, 0));

    // closeSubpath already adds the line back to the start, so the copy must not gain a second
    // closing element.
    QPainterPath closedAlready;
    closedAlready.moveTo(0, 0);
    closedAlready.lineTo(5, 0);
    closedAlready.lineTo(5, 5);
    closedAlready.closeSubpath();
    const auto copy = copyQuartzPath(closedAlready);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->elementCount(), closedAlready.elementCount());
}

TEST(Paths, RegularPolygons)
{
    const QPainterPath square = bezierPathForRegularPolygon(4);
    const QPointF expected[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 0}};
    // Four sides take five elements: the opening move and four lines, the last returning to the
    // start.
    ASSERT_EQ(square.elementCount(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(square.elementAt(i).x, expected[i].x(), 1e-7);
        EXPECT_NEAR(square.elementAt(i).y, expected[i].y(), 1e-7);
        // Coordinates are single-precision values.
        EXPECT_EQ(square.elementAt(i).x, double(float(square.elementAt(i).x)));
    }
    // Too few sides to draw give a path holding just the starting point, not an empty path.
    for (int n : {1, 0, -5}) {
        const QPainterPath p = bezierPathForRegularPolygon(n);
        EXPECT_EQ(p.elementCount(), 1) << n;
        EXPECT_EQ(QPointF(p.elementAt(0)), QPointF(1, 0));
    }
    // The side count is capped at 10000, which with the opening move makes 10001 elements. Without
    // a cap this call would try to build two billion.
    EXPECT_EQ(bezierPathForRegularPolygon(2000000000).elementCount(), 10001);
}
