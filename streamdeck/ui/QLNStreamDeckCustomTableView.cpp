/*
 * Shows a list as a table with its own row lines, drop marker and drag handling. The owner plugs
 * in callbacks: writeRows fills a drag, acceptsDrop and acceptDrop decide about drops, and
 * dragFinished reports the end of a drag. Enter and move events keep the target row in m_dropRow,
 * which painting turns into a marker line; leaving or dropping resets it to -1.
 */
#include "streamdeck/ui/QLNStreamDeckCustomTableView.h"

#include <QDragEnterEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>

#include "streamdeck/ui/QLNStreamDeckDragging.h"

QLNStreamDeckCustomTableView::QLNStreamDeckCustomTableView(QWidget* parent) : QTableView(parent)
{
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    verticalHeader()->hide();
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    // Drawn below within the rows only.
    setShowGrid(false);
    // A selection dark enough for white text to read on it.
    QPalette p = palette();
    p.setColor(QPalette::Highlight, QColor(28, 92, 160));
    p.setColor(QPalette::HighlightedText, Qt::white);
    setPalette(p);
}

// Yields 0 to the row count, where the count means after the last row or below the rows. For a row
// 2 covering y 40 to 59 the centre is 49: y 45 gives 2, y 49 gives 3.
int QLNStreamDeckCustomTableView::dropRowAt(const QPoint& pos) const
{
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    const int row = rowAt(pos.y());
    if (row < 0)
        return rows;
    const QRect r = visualRect(model()->index(row, 0, rootIndex()));
    return pos.y() < r.center().y() ? row : row + 1;
}

void QLNStreamDeckCustomTableView::paintEvent(QPaintEvent* event)
{
    QTableView::paintEvent(event);
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    QPainter painter(viewport());
    if (rows > 0) {
        const QRect last = visualRect(model()->index(rows - 1, 0, rootIndex()));
        // Stops the lines at the bottom of the last row, leaving the empty area plain.
        painter.setClipRect(QRect(0, 0, viewport()->width(), last.bottom() + 1));
        painter.setPen(palette().color(QPalette::Mid));
        for (int r = 0; r < rows; ++r) {
            const int y = rowViewportPosition(r) + rowHeight(r) - 1;
            painter.drawLine(0, y, viewport()->width(), y);
        }
    }
    if (m_dropRow >= 0) {
        // A drop after the last row has no row to take its top from, so the last row's bottom is
        // used, or 0 in an empty list.
        const int y = m_dropRow < rows ? rowViewportPosition(m_dropRow)
                                       : (rows ? rowViewportPosition(rows - 1) + rowHeight(rows - 1) : 0);
        // The marker may lie on the edge of the clipped area, which would cut its 2 pixel pen.
        painter.setClipping(false);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.drawLine(0, y, viewport()->width(), y);
    }
}

// The argument is ignored; dragOperations says what is offered.
void QLNStreamDeckCustomTableView::startDrag(Qt::DropActions)
{
    QList<int> rows;
    for (const QModelIndex& i : selectionModel()->selectedRows())
        rows << i.row();
    // Only one row at a time.
    if (rows.size() != 1 || !writeRows)
        return;
    auto* data = new QMimeData;
    if (!writeRows(rows, data)) {
        // No drag owns the data yet. After setMimeData below, the drag does.
        delete data;
        return;
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const QModelIndex index = model()->index(rows.first(), 0, rootIndex());
    const QPixmap picture = QLNStreamDeckDragging::cellDraggingImage(this, index);
    if (!picture.isNull()) {
        drag->setPixmap(picture);
        // Keeps the picture under the pointer at the spot where the row was grabbed.
        drag->setHotSpot(viewport()->mapFromGlobal(QCursor::pos()) - visualRect(index).topLeft());
    }
    QLNStreamDeckDragging::run(drag, dragOperations, Qt::MoveAction);
    drag->deleteLater();
    if (dragFinished)
        dragFinished();
}

void QLNStreamDeckCustomTableView::dragEnterEvent(QDragEnterEvent* event)
{
    // Without acceptDrop the list takes no drops; without acceptsDrop it takes data of every kind.
    if (acceptDrop && (!acceptsDrop || acceptsDrop(event->mimeData()))) {
        m_dropRow = dropRowAt(event->position().toPoint());
        viewport()->update();
        event->acceptProposedAction();
    } else
        event->ignore();
}

void QLNStreamDeckCustomTableView::dragMoveEvent(QDragMoveEvent* event)
{
    if (acceptDrop && (!acceptsDrop || acceptsDrop(event->mimeData()))) {
        m_dropRow = dropRowAt(event->position().toPoint());
        viewport()->update();
        event->acceptProposedAction();
    } else
        event->ignore();
}

void QLNStreamDeckCustomTableView::dragLeaveEvent(QDragLeaveEvent*)
{
    m_dropRow = -1;
    viewport()->update();
}

void QLNStreamDeckCustomTableView::dropEvent(QDropEvent* event)
{
    // Cleared before the owner is called, so the marker goes even when the drop is refused.
    m_dropRow = -1;
    viewport()->update();
    if (!acceptDrop) {
        event->ignore();
        return;
    }
    // Exactly copy is a copy; anything else moves.
    const bool copy = event->possibleActions() == Qt::CopyAction;
    // The owner's answer decides what the drag's source is told: a false leaves the drop ignored.
    if (acceptDrop(event->mimeData(), dropRowAt(event->position().toPoint()), copy)) {
        event->setDropAction(copy ? Qt::CopyAction : Qt::MoveAction);
        event->accept();
    } else
        event->ignore();
}
