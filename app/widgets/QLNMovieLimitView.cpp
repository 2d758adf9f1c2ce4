/*
 * Builds one square tile as wide as the widget and covers the widget with it as a texture brush.
 * The tile is rendered when a frame is given or the width changes, so painting only repeats a
 * cached image and a change of height needs no new tile.
 */
#include "app/widgets/QLNMovieLimitView.h"

#include <QPainter>
#include <QResizeEvent>

QLNMovieLimitView::QLNMovieLimitView(QWidget* parent) : QWidget(parent) {}

QLNMovieLimitView::QLNMovieLimitView(const QRect& frame, QWidget* parent) : QWidget(parent)
{
    setGeometry(frame);
    makePattern(frame.width());
}

QPainterPath QLNMovieLimitView::patternImagePathWithRectSize(QSizeF size, double r, double dx, double dy)
{
    QPainterPath path;
    path.addRect(QRectF(QPointF(0, 0), size));
    QPainterPath hole;
    // The shift by -1 leaves room for the vertical lines at the right edge: with a width of 20 and
    // dx of 3 the hole runs from x 2 to 16.
    hole.addRoundedRect(QRectF(QPointF(0, 0), size).adjusted(dx, dy, -dx, -dy).translated(-1, 0), r, r);
    path.addPath(hole.toReversed());
    // A point inside both outlines counts twice, so the odd-even rule leaves the hole unfilled.
    path.setFillRule(Qt::OddEvenFill);
    return path;
}

QImage QLNMovieLimitView::patternImageWithSize(QSizeF size, double r, double dx, double dy)
{
    QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // A size that rounds to zero gives a null image, which a painter cannot open.
    if (image.isNull())
        return image;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = size.width(), h = size.height();
    p.fillPath(patternImagePathWithRectSize(size, r, dx, dy), QColor::fromRgbF(0, 0, 0, 0.5f));
    const QRectF base(-1, 0, w, h);
    QPainterPath inner;
    inner.addRoundedRect(base.adjusted(dx + 1, dy + 1, -(dx + 1), -(dy + 1)), r, r);
    p.strokePath(inner, QPen(QColor::fromRgbF(0.9f, 0.9f, 0.9f, 0.5f), 1));
    QPainterPath outer;
    outer.addRoundedRect(base.adjusted(dx, dy, -dx, -dy), r, r);
    p.strokePath(outer, QPen(QColor::fromRgbF(0, 0, 0, 0.8f), 1));
    QPainterPath lines;
    lines.moveTo(w - 1, 0);
    lines.lineTo(w - 1, h);
    p.strokePath(lines, QPen(QColor::fromRgbF(0, 0, 0, 0.9f), 1));
    lines.moveTo(w, 0);
    lines.lineTo(w, h);
    p.strokePath(lines, QPen(QColor::fromRgbF(0.9f, 0.9f, 0.9f, 0.5f), 1));
    return image;
}

void QLNMovieLimitView::makePattern(int width)
{
    m_pattern = width > 0 ? patternImageWithSize(QSizeF(width, width), 2, 3, 4) : QImage();
}

void QLNMovieLimitView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        makePattern(event->size().width());
}

void QLNMovieLimitView::paintEvent(QPaintEvent* event)
{
    if (m_pattern.isNull())
        return;
    QPainter p(this);
    // The brush starts at the widget's origin, not at the exposed rectangle, so partial repaints
    // line up with what is already there.
    p.fillRect(event->rect(), QBrush(m_pattern));
}
