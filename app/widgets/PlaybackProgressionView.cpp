/*
 * Keeps a fraction and paints it as a whole number of units over the track.
 */
#include "app/widgets/PlaybackProgressionView.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

PlaybackProgressionView::PlaybackProgressionView(QWidget* parent) : QWidget(parent) {}

PlaybackProgressionView::PlaybackProgressionView(const QRect& frame, QWidget* parent) : QWidget(parent)
{
    setGeometry(frame);
}

void PlaybackProgressionView::setDoubleValue(double v)
{
    m_value = std::min(v, 1.0);
    // Compares with the value last seen here, not with m_value, which setValue changes without
    // asking for a redraw.
    if (m_value != m_previousValue) {
        update();
        m_previousValue = m_value;
    }
}

void PlaybackProgressionView::setFillColor(const QColor& color)
{
    m_fillColor = color;
    update();
}

void PlaybackProgressionView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QRectF track = QRectF(rect()).adjusted(0, 1, 0, -1);
    painter.fillRect(track, QColor::fromRgbF(0.17f, 0.17f, 0.17f));
    // Rounding down keeps the edge sharp: 0.333 of a width of 200 is 66.6 and fills 66. A negative
    // value gives a negative width and is skipped below.
    const double played = std::floor(m_value * track.width());
    if (played > 0)
        painter.fillRect(QRectF(track.left(), track.top(), played, track.height()), m_fillColor);
}
