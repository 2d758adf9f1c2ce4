#include "platform/appkit/QLNBlackTableRowView.h"

#include <QPainter>

QLNBlackTableRowView::QLNBlackTableRowView(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(false);
}

void QLNBlackTableRowView::setCustomBackgroundColor(const QColor& color)
{
    m_color = color.isValid() ? color : kDefaultBackgroundColor;
    update();
}

void QLNBlackTableRowView::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), m_color);
}
