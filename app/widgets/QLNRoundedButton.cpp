/*
 * Paints the rounded bezel and the number over it, and hands the button its cell. The colours are
 * fixed at construction; the bezel's look depends on the state and on isSubclassCell(), the
 * label's colour on the state alone.
 */
#include "app/widgets/QLNRoundedButton.h"

#include <QApplication>
#include <QPainterPath>
#include <QPalette>

QLNRoundedButtonCell::QLNRoundedButtonCell()
    : m_off(QColor::fromRgbF(0.3f, 0.3f, 0.3f)), m_on(QColor::fromRgbF(0.05f, 0.05f, 0.05f)),
      m_stroke(QColor::fromRgbF(0.15f, 0.15f, 0.15f))
{
}

void QLNRoundedButtonCell::drawBezelWithFrame(QPainter& p, const QRectF& frame, QWidget*)
{
    QPainterPath path;
    path.addRoundedRect(frame, 3, 3);
    // A state other than 0 and 1 gets the on fill but keeps the grey label, which is highlighted
    // only at 1.
    if (state() != 0 && isSubclassCell()) {
        p.fillPath(path, m_on);
        return;
    }
    p.fillPath(path, m_stroke);
    p.fillPath(path, m_off);
}

void QLNRoundedButtonCell::drawNumberLabel(QPainter& p, const QRectF& frame, const QString& number) const
{
    QFont font = QApplication::font();
    font.setPixelSize(16);
    font.setWeight(QFont::DemiBold);
    const QColor colour = state() == 1 ? QApplication::palette().color(QPalette::Highlight)
                                       : QColor::fromRgbF(0.65f, 0.65f, 0.65f);
    const QFontMetricsF metrics(font);
    const double labelHeight =
        metrics.boundingRect(frame, Qt::AlignHCenter | Qt::TextWordWrap, number).height();
    // Centred vertically, half a point higher, never outside the cell.
    const QRectF at(frame.x(), frame.y() + (frame.height() - labelHeight) * 0.5 - 0.5, frame.width(),
                    labelHeight);
    p.save();
    // A label taller than the frame starts above it, so the clip is what keeps the text inside the
    // cell.
    p.setClipRect(frame);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(at, Qt::AlignHCenter | Qt::AlignTop, number);
    p.restore();
}

// cellClass() is static, so it can be called here before the base class exists.
QLNRoundedButton::QLNRoundedButton(QWidget* parent) : QLNCellButton(cellClass(), parent) {}

QLNRoundedButton::QLNRoundedButton(std::unique_ptr<QLNRoundedButtonCell> cell, QWidget* parent)
    : QLNCellButton(std::move(cell), parent)
{
}
