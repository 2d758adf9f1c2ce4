/*
 * Fills the exposed area, then strokes the left edge from back to front, so the last dark line
 * lies on the band.
 */
#include "app/widgets/RightBackgroundView.h"

#include <QPaintEvent>
#include <QPainter>

void RightBackgroundView::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(event->rect(), QColor::fromRgbF(0.2f, 0.2f, 0.2f, 1.0f));
    // QRect's bottom() is one less than the real edge; a height of 100 gives 100 here.
    const qreal left = rect().left(), top = rect().top(), bottom = rect().bottom() + 1;
    const auto line = [&](qreal x, const QColor& colour, qreal width) {
        p.setPen(QPen(colour, width, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(x, top), QPointF(x, bottom));
    };
    const QColor dark = QColor::fromRgbF(0.1f, 0.1f, 0.1f, 1.0f);
    line(left + 4, dark, 1);
    // Centred on the edge, so only its inner 3.5 points can show.
    line(left, QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f), 7);
    line(left + 0.5, dark, 1);
}
