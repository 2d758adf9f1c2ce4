/*
 * Feeds mouse and drag events of one pod to its delegate and runs the swap drag itself. A press
 * records the starting point, moves are compared with it, and once the threshold is passed the
 * delegate's data goes into a drag that blocks until it ends. The flag set just before that drag
 * stops a second one from starting and keeps this view's own drag from being reported as leaving.
 * Without a delegate, nothing is dragged or accepted.
 */
#include "app/viewers/PodView.h"

#include <QAbstractItemView>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace app
{

PodView::PodView(QWidget* parent) : QWidget(parent), m_menu(new QMenu(this))
{
    setMouseTracking(true);
    setAcceptDrops(true);
}

void PodView::setDelegate(PodViewDelegate* delegate)
{
    m_delegate = delegate;
}

bool PodView::shouldStartDrag(QPointF p) const
{
    if (m_podSwapDraggingSessionStarted || !m_delegate || !m_delegate->shouldStartPodSwappingDraggingSource())
        return false;
    // Each axis is judged alone and the limit is exclusive: from a press at (10, 10), (14, 14)
    // starts nothing, while (15, 10) does.
    const QPointF p0 = m_initialDraggingPoint;
    return std::abs(std::abs(p.x()) - std::abs(p0.x())) > 4 ||
           std::abs(std::abs(p.y()) - std::abs(p0.y())) > 4;
}

void PodView::beginDraggingSession(QMimeData* data)
{
    // The runner only borrows the data, which is deleted right after it returns; QDrag takes
    // ownership instead. Both ways end by clearing the flag before the delegate hears of the end,
    // so it may already allow another drag.
    if (m_dragRunner) {
        m_dragRunner(data);
        delete data;
    } else {
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        drag->exec(Qt::MoveAction);
    }
    m_podSwapDraggingSessionStarted = false;
    if (m_delegate)
        m_delegate->draggingEnded();
}

void PodView::mousePressEvent(QMouseEvent* event)
{
    m_initialDraggingPoint = event->position();
    if (event->button() == Qt::RightButton || (event->modifiers() & Qt::MetaModifier)) {
        // Control-click on the platform: the context menu instead of a selection.
        ++m_menuRequests;
        // popup() returns at once, so the delegate's update below runs while the menu is open.
        if (!m_menu->isEmpty())
            m_menu->popup(event->globalPosition().toPoint());
        if (m_delegate)
            m_delegate->updateLockUnlockContextualMenu();
        return;
    }
    if (m_delegate)
        m_delegate->mouseDown(event);
}

void PodView::mouseMoveEvent(QMouseEvent* event)
{
    // Mouse tracking delivers moves without a button too; those must not resize or drag.
    if (!(event->buttons() & Qt::LeftButton))
        return;
    if (m_delegate)
        m_delegate->mouseDragged(event);
    if (!shouldStartDrag(event->position()))
        return;
    // The delegate is not null here, since shouldStartDrag refuses without one. Empty data still
    // starts a drag, but one that carries no pod format.
    const QByteArray data = m_delegate->podSwappingPasteboardData();
    auto* mime = new QMimeData;
    if (!data.isEmpty())
        mime->setData(kPodSwappingPasteboardDataType, data);
    // Must be set before the session starts: the drag runs its own event loop, and further moves
    // could otherwise start another.
    m_podSwapDraggingSessionStarted = true;
    beginDraggingSession(mime);
}

void PodView::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget* hit = childAt(event->position().toPoint());
    if (hit && hit->inherits("QAbstractButton"))
        return;
    if (m_delegate)
        m_delegate->mouseUp();
}

void PodView::enterEvent(QEnterEvent*)
{
    if (m_delegate)
        m_delegate->mouseEntered();
    m_mouseInThePlace = true;
    update();
}

void PodView::leaveEvent(QEvent*)
{
    if (m_delegate)
        m_delegate->mouseExited();
    m_mouseInThePlace = false;
    update();
}

bool PodView::isPodSource(const QObject* source) const
{
    return qobject_cast<const PodView*>(source) != nullptr;
}

void PodView::dragEnterEvent(QDragEnterEvent* event)
{
    // Only the inputs and outputs lists and pods may drop here.
    const QObject* source = event->source();
    // A drag from a list may name the view or its viewport as source, hence the look at the
    // parent. Drags from other applications have no source and are refused.
    const bool known =
        source && (isPodSource(source) || qobject_cast<const QAbstractItemView*>(source) ||
                   (source->parent() && qobject_cast<const QAbstractItemView*>(source->parent())));
    const Qt::DropAction action = m_delegate ? m_delegate->draggingEntered(event) : Qt::IgnoreAction;
    if (known && action != Qt::IgnoreAction) {
        event->setDropAction(action);
        event->accept();
    } else {
        event->ignore();
    }
}

Qt::DropAction PodView::draggingUpdated(QDragMoveEvent* event, const QObject* source)
{
    // The delegate is not asked about the pod's own drag; performDragOperation later refuses the
    // drop itself.
    if (source == this)
        return Qt::MoveAction;
    return m_delegate ? m_delegate->draggingUpdated(event) : Qt::IgnoreAction;
}

bool PodView::performDragOperation(QDropEvent* event, const QObject* source)
{
    return source != this && m_delegate && m_delegate->performDragOperation(event);
}

void PodView::dragMoveEvent(QDragMoveEvent* event)
{
    const Qt::DropAction action = draggingUpdated(event, event->source());
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

void PodView::dragLeaveEvent(QDragLeaveEvent* event)
{
    // Qt's leave event has no source; a drag of this very view is the swap drag under way.
    if (!m_podSwapDraggingSessionStarted && m_delegate)
        m_delegate->draggingExited(event);
    update();
}

void PodView::dropEvent(QDropEvent* event)
{
    // A pod dropped on itself does nothing.
    if (!performDragOperation(event, event->source())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void PodView::paintEvent(QPaintEvent*)
{
    if (!(m_showResizableCursor && m_mouseInThePlace))
        return;
    QPainter p(this);
    // A 10-point mark in the bottom-right corner (Qt's y grows downwards).
    const double w = width(), h = height();
    QPainterPath mark;
    mark.moveTo(w, h);
    mark.lineTo(w, h - 10);
    mark.lineTo(w - 10, h);
    mark.closeSubpath();
    p.fillPath(mark, QColor::fromRgbF(0.5f, 0.5f, 0.5f));
}

} // namespace app
