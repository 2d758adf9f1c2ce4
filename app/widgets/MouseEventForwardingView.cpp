/*
 * Passes presses and geometry changes to the controller, if one is set, and always runs the base
 * handlers too.
 */
#include "app/widgets/MouseEventForwardingView.h"

#include <QMouseEvent>

MouseEventForwardingView::MouseEventForwardingView(QWidget* parent) : QWidget(parent) {}

void MouseEventForwardingView::mousePressEvent(QMouseEvent* event)
{
    if (m_controller)
        m_controller->mouseDown(event);
    // The base handler ignores the press, so it still travels on to the parent widget, whatever
    // the controller returned.
    QWidget::mousePressEvent(event);
}

void MouseEventForwardingView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_controller)
        m_controller->frameDidChange(this);
}

void MouseEventForwardingView::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    if (m_controller)
        m_controller->frameDidChange(this);
}
