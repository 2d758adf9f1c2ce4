#include "core/appkit/BezierPathAdditions.h"

#include <cmath>

namespace
{
int pointCount(BezierPathElement::Type type)
{
    switch (type) {
    case BezierPathElement::MoveTo:
    case BezierPathElement::LineTo:
        return 1;
    case BezierPathElement::QuadraticCurveTo:
        return 2;
    case BezierPathElement::CurveTo:
        return 3;
    case BezierPathElement::ClosePath:
        break;
    }
    return 0;
}

// Rounds to single precision. Through a volatile store, because GCC drops a plain
// double -> float -> double round trip once cos and sin are merged into sincos.
double toSinglePrecision(double v)
{
    volatile float f = float(v);
    return double(f);
}
} // namespace

std::optional<QPainterPath> copyQuartzPath(const QList<BezierPathElement>& elements)
{
    if (elements.isEmpty())
        return std::nullopt;
    QPainterPath out;
    bool closed = true;
    for (const BezierPathElement& e : elements) {
        for (int i = 0; i < pointCount(e.type); ++i) {
            if (std::isnan(e.points[i].x()) || std::isnan(e.points[i].y())) {
                QPainterPath box;
                box.addRect(0, 0, 25, 25);
                return box;
            }
        }
        switch (e.type) {
        case BezierPathElement::MoveTo:
            out.moveTo(e.points[0]);
            break;
        case BezierPathElement::LineTo:
            out.lineTo(e.points[0]);
            closed = false;
            break;
        case BezierPathElement::CurveTo:
            out.cubicTo(e.points[0], e.points[1], e.points[2]);
            closed = false;
            break;
        case BezierPathElement::QuadraticCurveTo:
            out.quadTo(e.points[0], e.points[1]);
            closed = false;
            break;
        case BezierPathElement::ClosePath:
            out.closeSubpath();
            closed = true;
            break;
        }
    }
    if (!closed)
        out.closeSubpath();
    return out;
}

std::optional<QPainterPath> copyQuartzPath(const QPainterPath& path)
{
    QList<BezierPathElement> elements;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            elements.append({BezierPathElement::MoveTo, {QPointF(e), {}, {}}});
            break;
        case QPainterPath::LineToElement:
            elements.append({BezierPathElement::LineTo, {QPointF(e), {}, {}}});
            break;
        case QPainterPath::CurveToElement:
            if (i + 2 < path.elementCount()) {
                elements.append(
                    {BezierPathElement::CurveTo,
                     {QPointF(e), QPointF(path.elementAt(i + 1)), QPointF(path.elementAt(i + 2))}});
                i += 2;
            }
            break;
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    return copyQuartzPath(elements);
}

QPainterPath bezierPathForRegularPolygon(int corners)
{
    const int n = std::min(corners, 10000);
    QPainterPath path;
    path.moveTo(1, 0);
    for (int k = 1; k < n; ++k) {
        const double angle = 2.0 * M_PI * k / n;
        path.lineTo(toSinglePrecision(std::cos(angle)), toSinglePrecision(std::sin(angle)));
    }
    path.closeSubpath();
    return path;
}
