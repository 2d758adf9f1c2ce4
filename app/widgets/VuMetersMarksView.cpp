/*
 * Paints a half-transparent dark panel and, while labels are on, five dB marks on it. labels() and
 * labelPoint() share one index that runs from the lowest level up to 0 dB, so their order must
 * stay the same as that of kMarkHeights. The heights follow the curve of
 * VuMeterColorLevelView::valueForDB, so -6 dB sits at 2^-0.3, about 0.812.
 */
#include "app/widgets/VuMetersMarksView.h"

#include <QPainter>

namespace
{
// The bar heights the level scale gives for −48, −24, −12, −6 and 0 dB.
constexpr double kMarkHeights[5] = {0.189464, 0.435275, 0.65975, 0.812252, 1};
} // namespace

VuMetersMarksView::VuMetersMarksView(QWidget* parent) : QWidget(parent) {}

void VuMetersMarksView::setAlignement(int alignment)
{
    m_alignment = alignment;
    update();
}

void VuMetersMarksView::setShowDecibelLabels(bool show)
{
    if (m_showDecibelLabels == show)
        return;
    m_showDecibelLabels = show;
    update();
}

void VuMetersMarksView::setFrame(const QRectF& frame)
{
    m_frame = frame;
    setGeometry(frame.toRect());
}

QStringList VuMetersMarksView::labels() const
{
    if (m_alignment == 1)
        return {QStringLiteral("48-"), QStringLiteral("24-"), QStringLiteral("12-"), QStringLiteral("  6-"),
                QStringLiteral("  0-")};
    return {QStringLiteral("-48"), QStringLiteral("-24"), QStringLiteral("-12"), QStringLiteral("-6"),
            QStringLiteral("-0")};
}

// k must be 0 to 4. In a frame 220 high, label 4 lies 1 × 200 + 5 = 205 above the bottom, so y is
// 15, and label 0 lies about 42.9 above it, so y is about 177.1.
QPointF VuMetersMarksView::labelPoint(int k) const
{
    const double f = m_frame.height() > 0 ? m_frame.height() : height();
    const double x = m_alignment == 1 ? 1 : (m_frame.width() > 0 ? m_frame.width() : width()) - 18;
    // Measured from the bottom, as the marks line up with the bars' scale.
    const double fromBottom = kMarkHeights[k] * (f - 20) + 10 - 5;
    return {x, f - fromBottom};
}

void VuMetersMarksView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgbF(32 / 255.f, 32 / 255.f, 32 / 255.f, 0.5f));
    if (!m_showDecibelLabels)
        return;
    QFont font = p.font();
    font.setPixelSize(9);
    p.setFont(font);
    p.setPen(QColor::fromRgbF(1, 1, 1, 0.7f));
    const QStringList texts = labels();
    const QFontMetricsF metrics(font);
    for (int k = 0; k < texts.size(); ++k) {
        // drawText puts the text's baseline at the point it gets, hence the descent taken off
        // below.
        const QPointF at = labelPoint(k);
        // The point is the label box's lower-left corner.
        p.drawText(QPointF(at.x(), at.y() - metrics.descent()), texts[k]);
    }
}
