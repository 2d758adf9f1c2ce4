#pragma once
// Placement helpers on points, sizes and rectangles for pictures and graphics items: translation,
// centring, a point at an angle and the pixel-snapping roundings. The platform offers each
// rounding under an "NS" and a "CG" name for the same two- or four-double value; both names are
// kept so that either kind of caller finds the one it expects.
#include <QPointF>
#include <QRectF>
#include <QSizeF>

class GeometryUtil
{
public:
    static QRectF CGRectTranslate(const QRectF& rect, double deltaX, double deltaY);
    static QRectF CGRectMakeWithOrigin(const QPointF& origin, const QSizeF& size);
    static QRectF CGRectMakeWithCenter(const QPointF& center, const QSizeF& size);
    static QRectF CGRectWithFromRect(const QRectF& rect, const QPointF& center);
    static QRectF CGRectFromCGSize(const QSizeF& size);
    // (cos, sin) × offset of the angle in degrees.
    static QPointF getXYFromAngle(double angle, double offset);

    // Every coordinate to 2 × round(v / 2), halves away from zero: always a multiple of 2.
    static QPointF x2NSPointFromNSPoint(const QPointF& p);
    static QSizeF x2NSSizeFromNSSize(const QSizeF& s);
    static QRectF x2NSRectFromNSRect(const QRectF& r);
    static QPointF x2NSPointFromCGPoint(const QPointF& p) { return x2NSPointFromNSPoint(p); }
    static QPointF x2CGPointFromNSPoint(const QPointF& p) { return x2NSPointFromNSPoint(p); }
    static QPointF x2CGPointFromCGPoint(const QPointF& p) { return x2NSPointFromNSPoint(p); }
    static QSizeF x2NSSizeFromCGSize(const QSizeF& s) { return x2NSSizeFromNSSize(s); }
    static QSizeF x2CGSizeFromNSSize(const QSizeF& s) { return x2NSSizeFromNSSize(s); }
    static QSizeF x2CGSizeFromCGSize(const QSizeF& s) { return x2NSSizeFromNSSize(s); }
    static QRectF x2NSRectFromCGRect(const QRectF& r) { return x2NSRectFromNSRect(r); }
    static QRectF x2CGRectFromNSRect(const QRectF& r) { return x2NSRectFromNSRect(r); }
    static QRectF x2CGRectFromCGRect(const QRectF& r) { return x2NSRectFromNSRect(r); }

    // Every coordinate rounded up (ceiling).
    static QPointF roundedNSPointFromNSPoint(const QPointF& p);
    static QSizeF roundedNSSizeFromNSSize(const QSizeF& s);
    static QRectF roundedNSRectFromNSRect(const QRectF& r);
    static QPointF roundedNSPointFromCGPoint(const QPointF& p) { return roundedNSPointFromNSPoint(p); }
    static QPointF roundedCGPointFromNSPoint(const QPointF& p) { return roundedNSPointFromNSPoint(p); }
    static QPointF roundedCGPointFromCGPoint(const QPointF& p) { return roundedNSPointFromNSPoint(p); }
    static QSizeF roundedNSSizeFromCGSize(const QSizeF& s) { return roundedNSSizeFromNSSize(s); }
    static QSizeF roundedCGSizeFromNSSize(const QSizeF& s) { return roundedNSSizeFromNSSize(s); }
    static QSizeF roundedCGSizeFromCGSize(const QSizeF& s) { return roundedNSSizeFromNSSize(s); }
    static QRectF roundedNSRectFromCGRect(const QRectF& r) { return roundedNSRectFromNSRect(r); }
    static QRectF roundedCGRectFromNSRect(const QRectF& r) { return roundedNSRectFromNSRect(r); }
    static QRectF roundedCGRectFromCGRect(const QRectF& r) { return roundedNSRectFromNSRect(r); }
};
