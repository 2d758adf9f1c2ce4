#include "app/previews/RecordViewContainerView.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace app
{

RecordViewContainerView::RecordViewContainerView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void RecordViewContainerView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF r = rect();
    painter.fillRect(r, m_color);
    // The inner shadow: the blurred edge of a frame outside the rectangle, cast inwards by the
    // offset (downwards on screen) and clipped to the rectangle.
    painter.save();
    painter.setClipRect(r);
    const double dy = -m_shadowOffset.y(); // y down on screen
    const double dx = m_shadowOffset.x();
    const int steps = int(std::ceil(m_shadowBlurRadius));
    for (int i = 0; i <= steps; ++i) {
        QColor c = m_shadowColor;
        c.setAlphaF(float(0.6 * (1.0 - double(i) / (steps + 1))));
        painter.setPen(QPen(c, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(r.adjusted(dx + i - 0.5, dy + i - 0.5, dx - i + 0.5, dy - i + 0.5));
    }
    painter.restore();
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace app
