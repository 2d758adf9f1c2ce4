/*
 * Paints a one-line title strip whose fill and text colour both follow one flag, and hands mouse
 * presses to a delegate.
 */
#include "platform/appkit/BlackBackgroundTitleBarView.h"

#include <QMouseEvent>
#include <QPainter>

BlackBackgroundTitleBarView::BlackBackgroundTitleBarView(QWidget* parent) : QWidget(parent)
{
    // Qt no longer erases the background first, so paintEvent must go on filling the whole
    // rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void BlackBackgroundTitleBarView::setTitle(const QString& title)
{
    m_title = title;
    update();
}

void BlackBackgroundTitleBarView::setIsColored(bool colored)
{
    if (m_colored == colored)
        return;
    m_colored = colored;
    update();
    emit isColoredChanged();
    // The text colour is derived from the flag, so its property has to notify along with it.
    emit textColorChanged();
}

QColor BlackBackgroundTitleBarView::textColor() const
{
    return m_colored ? QColor::fromRgbF(0.95f, 0.95f, 0.95f) : QColor::fromRgbF(0.55f, 0.55f, 0.55f);
}

void BlackBackgroundTitleBarView::setShowResizeCursor(bool show)
{
    m_showResizeCursor = show;
    if (show)
        setCursor(Qt::SizeVerCursor);
    else
        unsetCursor();
}

QSize BlackBackgroundTitleBarView::sizeHint() const
{
    return {160, fontMetrics().height() + 8};
}

void BlackBackgroundTitleBarView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(),
               m_colored ? QColor::fromRgbF(0.16f, 0.28f, 0.45f) : QColor::fromRgbF(0.1f, 0.1f, 0.1f));
    p.setPen(textColor());
    p.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, m_title);
}

void BlackBackgroundTitleBarView::mousePressEvent(QMouseEvent* event)
{
    // The delegate is optional; with or without one, the press goes on to the base class.
    if (m_delegate)
        m_delegate->titleBarMouseDownPerformed();
    QWidget::mousePressEvent(event);
}
