/*
 * Paints a filled, rimmed popup and works out its place in global coordinates: right of the
 * anchor's window, else left, else under the anchor.
 */
#include "platform/appkit/QLNPopover.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <algorithm>

namespace
{
constexpr int kGap = 6;
}

QLNPopover::QLNPopover(QWidget* parent) : QFrame(parent, Qt::Popup)
{
    setAutoFillBackground(false);
    setBackgroundRole(QPalette::Window);
    // The rim is painted inside the frame's width.
    setFrameShape(QFrame::NoFrame);
    // Keeps laid-out content off the rim that paintEvent draws.
    setContentsMargins(2, 2, 2, 2);
}

QColor QLNPopover::rimColor() const
{
    // Half way from the window to its text: 3:1 or more on the window in any palette.
    const QColor w = palette().color(QPalette::Window), t = palette().color(QPalette::WindowText);
    return QColor((w.red() + t.red()) / 2, (w.green() + t.green()) / 2, (w.blue() + t.blue()) / 2);
}

void QLNPopover::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    p.setPen(rimColor());
    // A one-pixel outline reaches one pixel past the rectangle's size, hence the -1.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void QLNPopover::showRelativeToWidget(QWidget* anchor)
{
    // Comes first because the placement below depends on the final size.
    adjustSize();
    const QSize size = this->size();
    QWidget* window = anchor ? anchor->window() : nullptr;
    QScreen* screen = window && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1 << 16, 1 << 16);
    QPoint at;
    if (anchor && window) {
        const QRect frame = window->frameGeometry();
        const QPoint anchorTop = anchor->mapToGlobal(QPoint(0, 0));
        // The inner max keeps clamp's bounds in order when the popover is taller than the screen;
        // it then starts at the top.
        const int top = std::clamp(anchorTop.y(), available.top(),
                                   std::max(available.top(), available.bottom() - size.height()));
        // With the window's right edge at 800 and a width of 300, the screen must reach 1106; the
        // popover then starts at 806.
        if (frame.right() + kGap + size.width() <= available.right())
            at = QPoint(frame.right() + kGap, top);
        else if (frame.left() - kGap - size.width() >= available.left())
            at = QPoint(frame.left() - kGap - size.width(), top);
        else
            at = anchor->mapToGlobal(QPoint(0, anchor->height()));
    }
    move(at);
    show();
    raise();
}
