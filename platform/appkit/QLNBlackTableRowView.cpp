/*
 * Fills the row with one flat colour, chosen anew at each paint so that palette changes show.
 */
#include "platform/appkit/QLNBlackTableRowView.h"

#include <QPainter>

QLNBlackTableRowView::QLNBlackTableRowView(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(false);
    setBackgroundRole(QPalette::Base);
    setForegroundRole(QPalette::Text);
}

void QLNBlackTableRowView::setCustomBackgroundColor(const QColor& color)
{
    m_color = color;
    update();
}

QColor QLNBlackTableRowView::backgroundColor() const
{
    // An invalid colour means none is set, so passing QColor() returns the row to the palette.
    return m_color.isValid() ? m_color : palette().color(QPalette::Base);
}

void QLNBlackTableRowView::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), backgroundColor());
}
