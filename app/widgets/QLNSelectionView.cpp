/*
 * Keeps the press point and the latest mouse point and paints the rectangle between them during a
 * drag. A press alone shows nothing: the first move starts the drag, and the release clears both
 * points.
 */
#include "app/widgets/QLNSelectionView.h"

#include <QMouseEvent>
#include <QPainter>

QLNSelectionView::QLNSelectionView(QWidget* parent) : QWidget(parent) {}

// Drags up or to the left still give a positive size: from (50, 40) to (20, 60) the result is x
// 20, y 40, 30 wide and 20 high.
QRectF QLNSelectionView::selectionRect() const
{
    const QPointF a = m_mouseDownPoint, b = m_lastKnownMousePoint;
    return {std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(a.x() - b.x()), std::abs(a.y() - b.y())};
}

void QLNSelectionView::mousePressEvent(QMouseEvent* event)
{
    m_mouseDownPoint = event->position();
    QWidget::mousePressEvent(event);
}

void QLNSelectionView::mouseMoveEvent(QMouseEvent* event)
{
    m_dragging = true;
    m_lastKnownMousePoint = event->position();
    update();
}

void QLNSelectionView::mouseReleaseEvent(QMouseEvent*)
{
    m_dragging = false;
    m_mouseDownPoint = m_lastKnownMousePoint = {};
    update();
}

void QLNSelectionView::paintEvent(QPaintEvent*)
{
    if (!m_dragging)
        return;
    QPainter p(this);
    const QRectF r = selectionRect();
    p.fillRect(r, QColor::fromRgbF(160 / 255.f, 0.8f, 253 / 255.f, 0.1f));
    p.setPen(QPen(QColor(Qt::blue), 1));
    p.drawRect(r);
}
