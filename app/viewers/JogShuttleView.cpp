/*
 * Gives up keyboard focus on a press, through makeFirstResponder on a QLNVantrelWindow and
 * setFocus on any other window, and paints a flat dark background.
 */
#include "app/viewers/JogShuttleView.h"

#include <QMouseEvent>
#include <QPainter>

#include "app/windows/QLNVantrelWindow.h"

void JogShuttleView::mousePressEvent(QMouseEvent* event)
{
    if (auto* window = qobject_cast<QLNVantrelWindow*>(this->window()))
        window->makeFirstResponder(nullptr);
    else
        this->window()->setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

void JogShuttleView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(30, 30, 30));
}
