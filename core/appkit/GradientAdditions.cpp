/*
 * Turns gradients between stored dictionaries, stop lists and a drawable QLinearGradient. Reading
 * rejects the whole gradient if one stop is unusable, whereas copyCoreGraphicsGradient drops or
 * clamps bad locations. Drawing first derives the gradient line from the path's bounds with
 * getStartPoint, then fills with the cleaned stops.
 */
#include "core/appkit/GradientAdditions.h"

#include "core/appkit/ColorAdditions.h"

#include <QtDebug>
#include <algorithm>
#include <cmath>

std::optional<QGradientStops> gradientWithDictionary(const QVariantMap& dictionary)
{
    const QVariantList colors = dictionary.value(GradientColorsKey).toList();
    const QVariantList locations = dictionary.value(GradientLocationsKey).toList();
    QGradientStops stops;
    // Two empty or missing lists also match and give a gradient without stops, which differs from
    // no gradient.
    if (colors.size() == locations.size()) {
        for (qsizetype i = 0; i < colors.size(); ++i) {
            // Only a dictionary can describe a colour; anything else is skipped like an unreadable one.
            if (colors.at(i).typeId() != QMetaType::QVariantMap)
                continue;
            const QColor c = colorFromDictionary(colors.at(i).toMap());
            bool ok = false;
            const double at = locations.at(i).toDouble(&ok);
            if (c.isValid() && ok && std::isfinite(at))
                stops.append({at, rgbaColor(c)});
        }
        // A skipped entry leaves fewer stops than locations, so one bad colour fails the whole
        // read. A colour dictionary of unknown type still counts, since it reads as light grey.
        if (stops.size() == locations.size())
            return stops;
    }
    qWarning("Gradient init failed: colors count != locations count");
    return std::nullopt;
}

QVariantMap dictionaryRepresentation(const QGradientStops& gradient)
{
    QVariantList colors, locations;
    for (const auto& [at, color] : gradient) {
        colors << myDictionaryRepresentation(color);
        locations << double(at);
    }
    return {{GradientColorsKey, colors}, {GradientLocationsKey, locations}};
}

bool isColor(const QColor& color, const QColor& likeColor)
{
    if (colorModel(color) != colorModel(likeColor))
        return false;
    const QList<double> a = colorComponents(color), b = colorComponents(likeColor);
    if (a.size() != b.size())
        return false;
    // The negated test makes a NaN difference count as unlike.
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!(std::abs(a[i] - b[i]) <= 0.001))
            return false;
    return true;
}

bool isEqualToGradient(const QGradientStops& a, const QGradientStops& b)
{
    if (a.size() != b.size())
        return false;
    // Stops are compared pair by pair, so the same stops in another order are unequal.
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].first != b[i].first || !isColor(a[i].second, b[i].second))
            return false;
    return true;
}

QGradientStops gradientWithAlphaComponent(const QGradientStops& gradient, double alpha)
{
    // A non-finite alpha counts as opaque; clamp alone would let NaN through.
    const float a = std::isfinite(alpha) ? float(std::clamp(alpha, 0.0, 1.0)) : 1.0f;
    QGradientStops out = gradient;
    for (auto& stop : out)
        stop.second.setAlphaF(a);
    return out;
}

void getColors(const QGradientStops& gradient, QList<QColor>& colors, QList<double>& locations)
{
    // Both lists are appended to without being cleared, so a reused list keeps its earlier entries
    // in front.
    for (const auto& [at, color] : gradient) {
        colors << color;
        locations << double(at);
    }
}

QLinearGradient copyCoreGraphicsGradient(const QGradientStops& gradient)
{
    // QGradient wants ascending locations within 0..1.
    QGradientStops stops;
    for (const auto& [at, color] : gradient)
        if (std::isfinite(at))
            stops.append({std::clamp<qreal>(at, 0.0, 1.0), color});
    // Clamping can make locations equal, as -0.5 and 0 both land on 0; the stable sort keeps such
    // stops in their given order.
    std::stable_sort(stops.begin(), stops.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    QLinearGradient g;
    g.setStops(stops);
    return g;
}

void myDrawInBezierPath(QPainter& painter, const QGradientStops& gradient, const QPainterPath& path,
                        double angle)
{
    QPointF start, end;
    // The end points are in the path's own coordinates, which suits the gradient's default logical
    // mode.
    getStartPoint(&start, &end, angle, path.boundingRect());
    QLinearGradient g = copyCoreGraphicsGradient(gradient);
    g.setStart(start);
    g.setFinalStop(end);
    painter.fillPath(path, g);
}

void getStartPoint(QPointF* startPoint, QPointF* endPoint, double angle, const QRectF& rect)
{
    if (!std::isfinite(angle))
        angle = 0.0; // no direction to take; NaN would make the quadrant undefined
    const double a = std::fmod(angle, 360.0);
    const int q = int(std::floor(a / 90.0));
    const bool widthFirst = q == 0 || q == 2;
    const double A = widthFirst ? rect.width() : rect.height();
    const double B = widthFirst ? rect.height() : rect.width();
    // The half length blends from one side's half to the other's across each quarter turn. In a
    // 200 × 100 rectangle, 0 degrees gives 100, 45 gives 50 + 25 = 75 and 90 gives 50; swapping
    // the sides at each quarter keeps the length continuous there.
    const double t = std::fmod(a, 90.0) / 90.0;
    const double r = (1.0 - t) * A / 2.0 + t * B / 2.0;
    const double radians = angle * M_PI / 180.0;
    const QPointF d(std::cos(radians) * r, std::sin(radians) * r);
    const QPointF centre = rect.center();
    if (endPoint)
        *endPoint = centre + d;
    if (startPoint)
        *startPoint = centre - d;
}
