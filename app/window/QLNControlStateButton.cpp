/*
 * Keeps a three-valued state beside Qt's two-valued checked flag, which is set for on and mixed
 * alike; the dashed line is what tells those two apart.
 */
#include "app/window/QLNControlStateButton.h"

#include <QPainter>

QLNControlStateButton::QLNControlStateButton(QWidget* parent) : QToolButton(parent)
{
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QToolButton::clicked, this, [this] { emit pushed(this); });
}

void QLNControlStateButton::setControlState(int state)
{
    // A value other than 1 or -1 becomes off: 2 is stored as 0.
    m_state = state == OnState || state == MixedState ? state : OffState;
    setChecked(m_state != OffState);
    update();
}

void QLNControlStateButton::nextCheckState()
{
    // Replaces Qt's own toggle, which would flip the checked flag and leave m_state behind.
    setControlState(m_state == OnState ? OffState : OnState);
}

void QLNControlStateButton::paintEvent(QPaintEvent* event)
{
    QToolButton::paintEvent(event);
    if (m_state != MixedState)
        return;
    // Mixed reads as a dashed underline beneath the checked look.
    QPainter p(this);
    QPen pen(palette().color(QPalette::Highlight), 2, Qt::DashLine);
    p.setPen(pen);
    const int y = height() - 3;
    p.drawLine(4, y, width() - 4, y);
}
