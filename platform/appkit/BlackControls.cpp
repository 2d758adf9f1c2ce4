/*
 * Small palette-driven widgets that share little beyond their look. The setters of the painted
 * ones store a value and schedule a repaint, and the paint handlers read the stored state. Header
 * cells and header views meet in one static drawing routine, so both look alike. The output
 * control rebuilds its buttons when the count changes and passes clicks and rebuilds alike through
 * one selection setter, which keeps checked buttons and stored number in step.
 */
#include "platform/appkit/BlackControls.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>
#include <cmath>

BlackButtonCell::BlackButtonCell(QWidget* parent) : QPushButton(parent) {}

BlackButtonCell::BlackButtonCell(const QString& title, QWidget* parent) : QPushButton(title, parent) {}

void BlackButtonCell::setIgnoreState(bool ignore)
{
    if (m_ignoreState == ignore)
        return;
    m_ignoreState = ignore;
    update();
}

void BlackButtonCell::paintEvent(QPaintEvent* event)
{
    if (!m_ignoreState) {
        QPushButton::paintEvent(event);
        return;
    }
    // The option is filled from the live button, so text, icon and enabled state match the stock
    // painting. Only the drawing changes: isChecked() still reports the real state.
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Momentary: drawn raised unless pressed, whatever the checked state.
    option.state &= ~QStyle::State_On;
    if (!isDown())
        option.state |= QStyle::State_Raised;
    painter.drawControl(QStyle::CE_PushButton, option);
}

BlackTableHeaderCell::BlackTableHeaderCell(QWidget* parent) : QWidget(parent) {}

void BlackTableHeaderCell::setTablecolumnAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void BlackTableHeaderCell::setStringValue(const QString& text)
{
    m_text = text;
    // The size hint depends on the text, so the layout must be told to ask for it again.
    updateGeometry();
    update();
}

QSize BlackTableHeaderCell::sizeHint() const
{
    // The 12 pixels are the 6-pixel inset that draw() leaves on each side of the text.
    return {fontMetrics().horizontalAdvance(m_text) + 12, fontMetrics().height() + 6};
}

void BlackTableHeaderCell::draw(QPainter& painter, const QRect& rect, const QPalette& palette,
                                const QString& text, Qt::Alignment alignment, const QFont& font)
{
    // A header view passes one painter through many sections, so pen and font are restored at the
    // end.
    painter.save();
    painter.fillRect(rect, palette.color(QPalette::Button));
    painter.setPen(palette.color(QPalette::Mid));
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomRight());
    painter.setPen(palette.color(QPalette::ButtonText));
    painter.setFont(font);
    // Only the horizontal part of the alignment counts; the text is centred vertically in any
    // case. An alignment of AlignVCenter alone leaves h at zero and falls back to left.
    const Qt::Alignment h = alignment & Qt::AlignHorizontal_Mask;
    painter.drawText(rect.adjusted(6, 0, -6, 0), int((h ? h : Qt::AlignLeft) | Qt::AlignVCenter), text);
    painter.restore();
}

void BlackTableHeaderCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    draw(painter, rect(), palette(), m_text, m_alignment, font());
}

BlackTableHeaderView::BlackTableHeaderView(Qt::Orientation orientation, QWidget* parent)
    : QHeaderView(orientation, parent)
{
}

// Replaces the base painting entirely, so the stock sort arrow and the pressed look are not drawn.
void BlackTableHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    if (!model())
        return;
    const QString text = model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
    const QVariant align = model()->headerData(logicalIndex, orientation(), Qt::TextAlignmentRole);
    BlackTableHeaderCell::draw(*painter, rect, palette(), text,
                               align.isValid() ? Qt::Alignment(align.toInt()) : defaultAlignment(), font());
}

QLNRoundedView::QLNRoundedView(QWidget* parent) : QWidget(parent) {}

void QLNRoundedView::setCornerRadius(double radius)
{
    m_radius = radius;
    update();
}

void QLNRoundedView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset keeps the one-pixel outline inside the widget: at a width of 100 the
    // path runs from 0.5 to 99.5 and its stroke covers 0 to 100.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
    painter.fillPath(path, palette().color(QPalette::AlternateBase));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawPath(path);
}

QLNColorView::QLNColorView(QWidget* parent) : QWidget(parent) {}

void QLNColorView::setColor(const QColor& color, double alpha)
{
    QColor c = color;
    // Replaces any alpha the colour carried. A NaN would pass through clamp, so non-finite values
    // become opaque first; 1.5 becomes 1 and -0.2 becomes 0.
    c.setAlphaF(float(std::clamp(std::isfinite(alpha) ? alpha : 1.0, 0.0, 1.0)));
    m_color = c;
    update();
}

void QLNColorView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_color);
}

ResizableField::ResizableField(QWidget* parent) : QLabel(parent) {}

void ResizableField::alignToTheRight()
{
    m_right = true;
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

// Hides QLabel::setText, which is not virtual: a call through a QLabel pointer changes the text
// without resizing the field.
void ResizableField::setText(const QString& text)
{
    const QRect before = geometry();
    QLabel::setText(text);
    const int width = fontMetrics().horizontalAdvance(text) + 2 * margin() + 4;
    // QRect::right() is x + width - 1, hence the + 1. A field at x 100, 50 wide, has its right
    // edge at 149; growing to 70 moves x to 80 and the edge stays at 149.
    if (m_right)
        setGeometry(before.right() - width + 1, before.y(), width, before.height());
    else
        resize(width, before.height());
}

QLNOutputNumberControl::QLNOutputNumberControl(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
}

void QLNOutputNumberControl::setNumberOfOutputs(int count)
{
    count = std::clamp(count, 0, 64);
    // Deleted at once rather than later, because the new buttons reuse the object names by which
    // buttonForNumber finds them.
    for (QAbstractButton* b : findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly))
        delete b;
    // Must be set before the selection below, which checks its range against it.
    m_count = count;
    for (int n = 1; n <= count; ++n) {
        auto* b = new QToolButton(this);
        b->setText(QString::number(n));
        b->setCheckable(true);
        b->setObjectName(QStringLiteral("output%1").arg(n));
        layout()->addWidget(b);
        connect(b, &QToolButton::clicked, this, [this, n] { setSelectedNumber(n); });
    }
    // With 6 selected, going from 8 outputs to 4 clears the selection and emits the signal. With 3
    // selected, the call only checks the new button 3, silently.
    if (m_selected > count)
        setSelectedNumber(0);
    else
        setSelectedNumber(m_selected);
}

void QLNOutputNumberControl::setSelectedNumber(int number)
{
    if (number < 0 || number > m_count)
        number = 0;
    // Runs even when the number is unchanged: a click on the selected button has just unchecked
    // it, and freshly built buttons start unchecked. setChecked does not emit clicked, so this
    // cannot re-enter.
    for (int n = 1; n <= m_count; ++n)
        if (QAbstractButton* b = buttonForNumber(n))
            b->setChecked(n == number);
    if (m_selected == number)
        return;
    m_selected = number;
    emit selectedNumberChanged(number);
}

QAbstractButton* QLNOutputNumberControl::buttonForNumber(int number) const
{
    // Null for a number that has no button, such as 0.
    return findChild<QAbstractButton*>(QStringLiteral("output%1").arg(number), Qt::FindDirectChildrenOnly);
}

BlackJogShuttleSlider::BlackJogShuttleSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    // The delegate is looked up when the signal arrives, so it may be set, changed or cleared
    // after construction.
    connect(this, &QSlider::sliderPressed, this, [this] {
        if (m_delegate)
            m_delegate->userStartedDraggingSlider(this);
    });
    connect(this, &QSlider::sliderReleased, this, [this] {
        if (m_delegate)
            m_delegate->userStoppedDraggingSlider(this);
    });
}

QLNMenuButton::QLNMenuButton(QWidget* parent) : QToolButton(parent)
{
    setPopupMode(QToolButton::InstantPopup);
}
