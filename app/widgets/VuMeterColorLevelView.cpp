/*
 * Draws a level as a stack of 2-high bars with gaps of 1, and repaints only when the level has
 * moved far enough to matter. setDoubleValue stores each value at once but asks for a redraw only
 * when it lies at least m_valueStep away from the value last drawn. setFrame derives that step
 * from the height, so until a frame with a height is set, new levels cause no redraw. paintEvent,
 * litBarCount and barCount walk the same loop, so a change to the bar spacing must reach all
 * three.
 */
#include "app/widgets/VuMeterColorLevelView.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
enum Hue { Green, Orange, Red };
} // namespace

VuMeterColorLevelView::VuMeterColorLevelView(QWidget* parent) : QWidget(parent)
{
    m_on[Green] = QColor::fromRgbF(0, 0.9f, 0);
    m_on[Orange] = QColor::fromRgbF(1, 0.6f, 0);
    m_on[Red] = QColor::fromRgbF(1, 0, 0);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    m_valueStep = std::numeric_limits<double>::infinity();
}

double VuMeterColorLevelView::valueForDB(double dB)
{
    // Written as a negation so that NaN, for which each comparison is false, also returns 0.
    if (!(dB > -120))
        return 0;
    // Halves about every 20 dB: 0 dB gives 1 and -20 dB gives 0.5, while levels above 0 dB are cut
    // to 1.
    return std::clamp(std::pow(2.0, dB * 0.05), 0.0, 1.0);
}

void VuMeterColorLevelView::setDoubleValue(double value)
{
    // clamp would let NaN through, and a NaN in m_previousValue would make later comparisons fail
    // for good.
    if (std::isnan(value))
        value = 0;
    value = std::clamp(value, 0.0, 1.0);
    m_value = value;
    // Compares with the value last drawn, not the last one stored, so slow drifts add up until
    // they redraw; a height of 300 gives a step of 0.01.
    if (std::abs(value - m_previousValue) >= m_valueStep) {
        ++m_redrawRequests;
        update();
        m_previousValue = value;
    }
}

void VuMeterColorLevelView::setFrame(const QRectF& frame)
{
    m_frame = frame;
    setGeometry(frame.toRect());
    // A zero height gives an infinite step: the bar redraws only once it has a height.
    m_valueStep = frame.height() > 0 ? (m_spaceHeight + m_barHeight) / frame.height()
                                     : std::numeric_limits<double>::infinity();
}

void VuMeterColorLevelView::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    update();
}

int VuMeterColorLevelView::barCount(double h) const
{
    int n = 0;
    for (double y = 0; y + m_barHeight < h; y += m_barHeight + m_spaceHeight)
        ++n;
    return n;
}

int VuMeterColorLevelView::litBarCount(double h) const
{
    if (m_value < 0.05)
        return 0;
    int n = 0;
    for (double y = 0; y + m_barHeight < h; y += m_barHeight + m_spaceHeight) {
        // A bar lights only once the level reaches its top edge: with h 30 and value 0.5 the level
        // is 15, so the tops at 2, 5, 8, 11 and 14 pass and 17 stops the loop at 5.
        if (m_value * h < y + m_barHeight)
            break;
        ++n;
    }
    return n;
}

QColor VuMeterColorLevelView::colourFor(int hue, bool lit) const
{
    QColor c = m_on[hue];
    if (m_enabled)
        c.setAlphaF(lit ? 1.0f : 0.3f);
    else
        c.setAlphaF(lit ? 0.4f : 0.2f);
    return c;
}

void VuMeterColorLevelView::paintEvent(QPaintEvent*)
{
    ++m_paints;
    QPainter p(this);
    const double w = width();
    const double h = m_frame.height() > 0 ? m_frame.height() : height();
    const int lit = litBarCount(h);
    QColor current;
    int k = 0;
    for (double y = 0; y + m_barHeight < h; y += m_barHeight + m_spaceHeight, ++k) {
        // The bar's lower edge picks the hue: with h 100, orange starts at y 81 and red at y 90.
        const int hue = y > 0.89 * h ? Red : (y > 0.8 * h ? Orange : Green);
        const QColor c = colourFor(hue, k < lit);
        if (c != current)
            current = c;
        // Bars are counted from the bottom; Qt's y grows downwards.
        p.fillRect(QRectF(0, h - y - m_barHeight, w, m_barHeight), current);
    }
}

void VuMeterColorLevelView::mousePressEvent(QMouseEvent* event)
{
    if (m_delegate)
        m_delegate->vuMeterColorLevelViewDidReceivedMouseEvent(this, event);
}
