#include "app/widgets/QLNPlaybackButtonCells.h"

#include <QPainterPath>
#include <cmath>

namespace
{
double rounded(double v)
{
    return std::round(v); // halves away from zero
}
QPointF roundedPoint(double x, double y)
{
    return {rounded(x), rounded(y)};
}
} // namespace

QRectF QLNPlaybackButtonCell::symbolRect(const QRectF& frame) const
{
    double x = frame.x(), y = frame.y(), side;
    if (frame.width() <= frame.height()) {
        // A tall frame keeps the symbol at its top.
        side = frame.width();
    } else {
        side = frame.height();
        if (centresHorizontally())
            x += (frame.width() - frame.height()) * 0.5;
    }
    const double inset = 0.1 * side;
    return {x + inset, y + inset, side - 2 * inset, side - 2 * inset};
}

QColor QLNPlaybackButtonCell::fillColour() const
{
    QColor c = state() == 1 ? onColour() : QColor::fromRgbF(0.25f, 0.25f, 0.25f);
    if (!isEnabled())
        c.setAlphaF(0.6f);
    return c;
}

void QLNPlaybackButtonCell::drawWithFrame(QPainter& p, const QRectF& frame, QWidget*)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(fillColour());
    drawSymbol(p, symbolRect(frame));
    p.restore();
}

// The symbols are specified with y growing upwards; they are symmetric about the middle
// of the square or flipped here, so they look the same on screen.
void QLNPlaybackPlayButtonCell::drawSymbol(QPainter& p, const QRectF& s)
{
    const double X = s.x(), Y = s.y(), W = s.width(), H = s.height();
    QPainterPath path;
    path.moveTo(roundedPoint(X, Y));
    path.lineTo(roundedPoint(X, Y + H));
    path.lineTo(roundedPoint(X + W, Y + H / 2));
    path.closeSubpath();
    p.drawPath(path);
}

void QLNPlaybackPauseButtonCell::drawSymbol(QPainter& p, const QRectF& s)
{
    const double X = s.x(), Y = s.y(), W = s.width(), H = s.height();
    for (const double left : {X + 0.23 * W, X + 0.85 * W})
        p.drawRect(QRectF(rounded(left), rounded(Y), rounded(0.36 * W), rounded(H)));
}

void QLNPlaybackRewindButtonCell::drawSymbol(QPainter& p, const QRectF& s)
{
    const double X = s.x(), Y = s.y(), W = s.width(), H = s.height();
    QPainterPath path;
    path.moveTo(roundedPoint(X, Y + H / 2));
    path.lineTo(roundedPoint(X + W, Y + H));
    path.lineTo(roundedPoint(X + W, Y));
    path.closeSubpath();
    p.drawPath(path);
}
