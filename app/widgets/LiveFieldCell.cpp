/*
 * Fills the plate first, then lets QLabel draw its text over it.
 */
#include "app/widgets/LiveFieldCell.h"

#include <QPainter>
#include <QPainterPath>

void LiveFieldCell::paintEvent(QPaintEvent* event)
{
    {
        // The inner block ends this painter before QLabel opens its own on the same widget.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath plate;
        plate.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(plate, QColor(192, 0, 16));
    }
    QLabel::paintEvent(event);
}
