/*
 * Keeps the cell in step with its button: a toggle writes 1 or 0 into its state, and the enabled
 * flag is copied before each drawing. The cell must not be null.
 */
#include "app/widgets/QLNButtonCell.h"

QLNCellButton::QLNCellButton(std::unique_ptr<QLNButtonCell> cell, QWidget* parent)
    : QAbstractButton(parent), m_cell(std::move(cell))
{
    connect(this, &QAbstractButton::toggled, this, [this](bool on) { m_cell->setState(on ? 1 : 0); });
}

void QLNCellButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    m_cell->setEnabled(isEnabled());
    m_cell->drawWithFrame(p, QRectF(rect()), this);
}
