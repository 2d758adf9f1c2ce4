#include "app/viewers/TimecodeNavigationContentView.h"

#include <QFocusEvent>
#include <QPainter>

TimecodeNavigationContentView::TimecodeNavigationContentView(QWidget* parent) : QWidget(parent)
{
    // Only the panel gives it the keyboard (never Tab): the entry is opened by the grid's keys.
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_StyledBackground, false);
}

void TimecodeNavigationContentView::becomeFirstResponder()
{
    m_firstResponder = true;
    setFocus(Qt::OtherFocusReason);
}

void TimecodeNavigationContentView::resignFirstResponder()
{
    if (!m_firstResponder)
        return;
    m_firstResponder = false;
    if (hasFocus())
        clearFocus();
    if (m_delegate)
        m_delegate->stopEdition(this);
}

void TimecodeNavigationContentView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    // A popup or another window taking the keyboard for a moment is no leaving of the panel.
    if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason)
        return;
    resignFirstResponder();
}

void TimecodeNavigationContentView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(30, 30, 30));
    p.setPen(QColor(70, 70, 70));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}
