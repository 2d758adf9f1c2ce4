#pragma once
// Gradients as QGradientStops (location, colour) in stop order: their dictionary form, equality
// within a tolerance, an alpha variant, a drawable QLinearGradient and the end points for an
// angle. Stateless, any thread (drawing on the painter's thread).
#include <QGradientStops>
#include <QLinearGradient>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QVariantMap>
#include <optional>

inline const QString GradientColorsKey = QStringLiteral("colors");
inline const QString GradientLocationsKey = QStringLiteral("locations");

// From {colors: [colour dictionaries], locations: [numbers]}: none (with the warning "Gradient
// init failed: colors count != locations count") unless every colour reads and there are as many
// colours as finite locations. Colours are converted to RGB.
std::optional<QGradientStops> gradientWithDictionary(const QVariantMap& dictionary);
QVariantMap dictionaryRepresentation(const QGradientStops& gradient);

// Same stop count, exactly equal locations, colours alike by isColor.
bool isEqualToGradient(const QGradientStops& a, const QGradientStops& b);
// Same colour space and every component (alpha included) within 0.001.
bool isColor(const QColor& color, const QColor& likeColor);

// Every stop's colour with the given alpha (limited to 0..1), in its own colour space.
QGradientStops gradientWithAlphaComponent(const QGradientStops& gradient, double alpha);

void getColors(const QGradientStops& gradient, QList<QColor>& colors, QList<double>& locations);
// A linear gradient of the stops (sorted by location, limited to 0..1) for QPainter; its end
// points are set by the caller or by myDrawInBezierPath.
QLinearGradient copyCoreGraphicsGradient(const QGradientStops& gradient);
// Fills the path with the gradient at the angle (degrees) across the path's bounds.
void myDrawInBezierPath(QPainter& painter, const QGradientStops& gradient, const QPainterPath& path,
                        double angle);

// The gradient line for an angle in degrees across a rectangle, in the document's y-up sense:
// 0 runs from the middle of the left edge to the middle of the right edge, 90 from the bottom
// middle (minimum y) to the top middle.
void getStartPoint(QPointF* startPoint, QPointF* endPoint, double angle, const QRectF& rect);
