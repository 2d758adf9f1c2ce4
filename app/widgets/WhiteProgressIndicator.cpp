/*
 * Paints a circle outline and fills it with a wedge sized by fraction(), leaving the outline alone
 * when there is no fraction.
 */
#include "app/widgets/WhiteProgressIndicator.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

WhiteProgressIndicator::WhiteProgressIndicator(QWidget* parent) : QWidget(parent) {}

std::optional<double> WhiteProgressIndicator::fraction() const
{
    // Equal limits divide by zero, and the resulting infinity or NaN becomes no fraction.
    const double f = m_value / (m_max - m_min);
    if (!std::isfinite(f))
        return std::nullopt;
    return f;
}

void WhiteProgressIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    const QColor white = QColor::fromRgbF(1, 1, 1, 0.75f);
    p.setPen(QPen(white, 1));
    p.drawEllipse(r);
    const std::optional<double> f = fraction();
    if (!f)
        return;
    // From the top, clockwise on screen.
    const double radius = std::min(r.width(), r.height()) / 2;
    const QPointF c = r.center();
    QPainterPath wedge;
    wedge.moveTo(c);
    wedge.lineTo(c.x(), c.y() - radius);
    // Qt counts angles anticlockwise from three o'clock, so 90 is the top and a negative sweep
    // runs clockwise: 0.25 sweeps -90 degrees.
    wedge.arcTo(QRectF(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius), 90, -*f * 360);
    wedge.closeSubpath();
    p.fillPath(wedge, white);
}
