/*
 * Insets the rectangle by half a unit so that the one-wide border stays wholly inside the widget.
 */
#include "app/widgets/NavigationContentView.h"

#include <QPainter>

void NavigationContentView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.fillRect(bounds, palette().color(QPalette::Window));
    p.setPen(QPen(palette().color(QPalette::Mid), 1));
    p.drawRect(bounds);
}
