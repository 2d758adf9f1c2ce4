/*
 * Computes placements and snapped coordinates by plain arithmetic, with no state shared between
 * calls. The rectangle roundings are built from the point and size roundings.
 */
#include "core/appkit/GeometryUtil.h"

#include <cmath>

namespace
{
// std::round rounds halves away from zero, as the platform's round() does.
double x2(double v)
{
    // For example 3 gives 1.5, rounds to 2 and becomes 4, while 0.9 gives 0.45 and becomes 0; -1
    // becomes -2.
    return 2.0 * std::round(v / 2.0);
}
} // namespace

QRectF GeometryUtil::CGRectTranslate(const QRectF& rect, double deltaX, double deltaY)
{
    return rect.translated(deltaX, deltaY);
}

QRectF GeometryUtil::CGRectMakeWithOrigin(const QPointF& origin, const QSizeF& size)
{
    return QRectF(origin, size);
}

QRectF GeometryUtil::CGRectMakeWithCenter(const QPointF& center, const QSizeF& size)
{
    return QRectF(center.x() - size.width() * 0.5, center.y() - size.height() * 0.5, size.width(),
                  size.height());
}

QRectF GeometryUtil::CGRectWithFromRect(const QRectF& rect, const QPointF& center)
{
    // Only the size of the given rectangle is used; its old position is dropped.
    return CGRectMakeWithCenter(center, rect.size());
}

QRectF GeometryUtil::CGRectFromCGSize(const QSizeF& size)
{
    return QRectF(QPointF(0, 0), size);
}

QPointF GeometryUtil::getXYFromAngle(double angle, double offset)
{
    // An angle of 90 with offset 10 gives about (0, 10), so growing angles turn towards larger y.
    const double radians = angle * M_PI / 180.0;
    return QPointF(std::cos(radians) * offset, std::sin(radians) * offset);
}

QPointF GeometryUtil::x2NSPointFromNSPoint(const QPointF& p)
{
    return QPointF(x2(p.x()), x2(p.y()));
}

QSizeF GeometryUtil::x2NSSizeFromNSSize(const QSizeF& s)
{
    return QSizeF(x2(s.width()), x2(s.height()));
}

QRectF GeometryUtil::x2NSRectFromNSRect(const QRectF& r)
{
    // Origin and size are snapped separately, so the far edge can move further than either: x 1
    // with width 1 becomes x 2 with width 2, moving the right edge from 2 to 4.
    return QRectF(x2NSPointFromNSPoint(r.topLeft()), x2NSSizeFromNSSize(r.size()));
}

QPointF GeometryUtil::roundedNSPointFromNSPoint(const QPointF& p)
{
    return QPointF(std::ceil(p.x()), std::ceil(p.y()));
}

QSizeF GeometryUtil::roundedNSSizeFromNSSize(const QSizeF& s)
{
    return QSizeF(std::ceil(s.width()), std::ceil(s.height()));
}

QRectF GeometryUtil::roundedNSRectFromNSRect(const QRectF& r)
{
    return QRectF(roundedNSPointFromNSPoint(r.topLeft()), roundedNSSizeFromNSSize(r.size()));
}
