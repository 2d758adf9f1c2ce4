/*
 * Keeps a child widget as large as its parent by filtering the parent's resize events, and fills
 * the ring between two rounded rectangles over it. The parent has to be given at construction for
 * resizes to be followed, because the filter is installed there.
 */
#include "app/viewers/CACustomLayer.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace app
{

CACustomLayer::CACustomLayer(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    if (parent) {
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
}

void CACustomLayer::setFrame(const QRect& frame)
{
    setGeometry(parentWidget() ? parentWidget()->rect() : frame);
}

void CACustomLayer::setBorderColor(const QColor& colour)
{
    m_colour = colour;
    update();
}

void CACustomLayer::setBorderWidth(double width)
{
    m_width = width;
    update();
}

bool CACustomLayer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // False lets the parent go on to handle its own event.
    return false;
}

void CACustomLayer::paintEvent(QPaintEvent*)
{
    if (m_width <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The rim lies inside the bounds, as a layer's border does.
    QPainterPath outer, inner;
    outer.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    // With radius 6 and width 2 the inner corner gets 4; a width above the radius gives square
    // inner corners.
    const double r = std::max(0.0, m_radius - m_width);
    inner.addRoundedRect(QRectF(rect()).adjusted(m_width, m_width, -m_width, -m_width), r, r);
    p.fillPath(outer.subtracted(inner), m_colour);
}

} // namespace app
