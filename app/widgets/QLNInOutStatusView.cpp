/*
 * A state change starts a pulse that writes pulseScale and pulseOpacity; each write asks for a
 * repaint, and painting lays the dark disc over the bright one from those two values. Painting
 * does not read the state itself, so the picture depends on the pulse having run. The enabled flag
 * changes only the bright disc's shade.
 */
#include "app/widgets/QLNInOutStatusView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>

QLNInOutStatusView::QLNInOutStatusView(QWidget* parent) : QWidget(parent) {}

QLNInOutStatusView::QLNInOutStatusView(const QRect& frame, QWidget* parent) : QWidget(parent)
{
    setGeometry(frame);
}

void QLNInOutStatusView::setState(qint64 state)
{
    if (state == m_state)
        return;
    m_state = state;
    update();
    // Two running groups would write the same properties, so the old one stops first. A finished
    // group deletes itself and the QPointer turns null, hence the test.
    if (m_group)
        m_group->stop();
    // The animations keep their end values: the disc stays gone while marked.
    auto* group = new QParallelAnimationGroup(this);
    auto* scale = new QPropertyAnimation(this, "pulseScale", group);
    auto* opacity = new QPropertyAnimation(this, "pulseOpacity", group);
    if (state != 0) {
        scale->setDuration(300);
        scale->setKeyValueAt(0, 1.0);
        scale->setKeyValueAt(1, 0.1);
        opacity->setDuration(300);
        opacity->setStartValue(1.0);
        opacity->setEndValue(0.0);
    } else {
        // The disc is fully opaque after 100 ms but grows until 200 ms.
        scale->setDuration(200);
        scale->setStartValue(0.1);
        scale->setEndValue(1.0);
        opacity->setDuration(100);
        opacity->setStartValue(0.0);
        opacity->setEndValue(1.0);
    }
    group->addAnimation(scale);
    group->addAnimation(opacity);
    m_group = group;
    ++m_pulsesStarted;
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void QLNInOutStatusView::setEnabled(bool enabled)
{
    m_enabled = enabled;
    update();
}

void QLNInOutStatusView::setPulseScale(double s)
{
    m_pulseScale = s;
    update();
}

void QLNInOutStatusView::setPulseOpacity(double o)
{
    m_pulseOpacity = o;
    update();
}

void QLNInOutStatusView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    // With a width of 32 the inset is 2 and the pen 4, so the outer half of the stroke just
    // reaches the widget's edge.
    const QRectF oval = QRectF(rect()).adjusted(w / 16, w / 16, -w / 16, -w / 16);
    const QColor white =
        QColor::fromRgbF(m_enabled ? 0.95f : 0.3f, m_enabled ? 0.95f : 0.3f, m_enabled ? 0.95f : 0.3f);
    painter.setPen(QPen(white, w / 8));
    painter.setBrush(white);
    painter.drawEllipse(oval);

    if (m_pulseOpacity <= 0)
        return;
    painter.save();
    painter.setOpacity(m_pulseOpacity);
    // Moving the origin to the centre and back makes the disc shrink in place rather than towards
    // the corner.
    painter.translate(oval.center());
    painter.scale(m_pulseScale, m_pulseScale);
    painter.translate(-oval.center());
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0.1f, 0.1f, 0.1f));
    // The radius exceeds half the oval's width (16 against 14 for a width of 32) and is capped, so
    // a square widget gets a circle.
    painter.drawRoundedRect(oval, w / 2, w / 2);
    painter.restore();
}

void QLNInOutStatusView::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    if (m_delegate)
        m_delegate->inOutStatusViewClicked(this);
    // The base handler ignores the press; accepting it afterwards keeps it from reaching the
    // parent.
    event->accept();
}
