/*
 * A tree view that asks a delegate about menus, keys, disclosure frames and focus, and a data
 * source about copy and paste. An empty optional from the delegate means it has no answer and the
 * default behaviour applies, while a value counts as its decision. The selection passes through
 * inShownOrder(), so menus, copying and drags get rows from top to bottom. A custom drag runs from
 * startDrag() through dragForRows() and dragImageForRows() to the shared stacking helper.
 */
#include "app/widgets/VantrelOutlineView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "app/widgets/QLNRowDragImage.h"

VantrelOutlineView::VantrelOutlineView(QWidget* parent) : QTreeView(parent)
{
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setDragEnabled(true);
    // This policy is what routes menu requests to contextMenuEvent().
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

// Rows under a collapsed parent are not met by the walk and drop out, and duplicates come back
// once. The walk compares whole indexes in column 0, so indexes of other columns never match.
QModelIndexList VantrelOutlineView::inShownOrder(QModelIndexList rows) const
{
    // Walk the shown rows once: visual order is the order a tree walk meets them.
    QModelIndexList ordered;
    if (!model())
        return ordered;
    for (QModelIndex i = model()->index(0, 0); i.isValid(); i = indexBelow(i))
        if (rows.contains(i))
            ordered.append(i);
    return ordered;
}

QModelIndexList VantrelOutlineView::selectedRowIndexes() const
{
    return selectionModel() ? inShownOrder(selectionModel()->selectedRows(0)) : QModelIndexList();
}

// A click inside the selection stands for all of it, a click elsewhere for that row alone, and the
// selection itself stays as it is. With rows 2, 3 and 5 selected, clicking 3 returns all three and
// clicking 4 returns just 4. Empty space returns no rows.
QModelIndexList VantrelOutlineView::rowsForContextMenuAt(const QPoint& viewportPoint) const
{
    QModelIndex clicked = indexAt(viewportPoint);
    if (!clicked.isValid())
        return {};
    // The selected rows are held as column 0 indexes, so a click in another column has to be moved
    // there to match.
    clicked = clicked.siblingAtColumn(0);
    const QModelIndexList selected = selectedRowIndexes();
    return selected.contains(clicked) ? selected : QModelIndexList{clicked};
}

// Null here covers both no answer and no menu. contextMenuEvent() asks the delegate directly
// because it has to tell the two apart.
QMenu* VantrelOutlineView::menuForRows(const QModelIndexList& rows)
{
    if (m_delegate)
        if (std::optional<QMenu*> menu = m_delegate->outlineViewMenuForRows(this, rows))
            return *menu;
    return nullptr;
}

void VantrelOutlineView::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndexList rows = rowsForContextMenuAt(event->pos());
    if (!m_delegate) {
        QTreeView::contextMenuEvent(event);
        return;
    }
    std::optional<QMenu*> menu = m_delegate->outlineViewMenuForRows(this, rows);
    if (!menu) {
        QTreeView::contextMenuEvent(event);
        return;
    }
    // A null menu shows nothing, yet the event still counts as handled. exec() returns once the
    // menu closes and the menu is then deleted, so the delegate must hand over a heap-allocated
    // one that it will not use again.
    if (*menu) {
        (*menu)->exec(event->globalPos());
        (*menu)->deleteLater();
    }
    event->accept();
}

QRect VantrelOutlineView::frameOfOutlineCellAtRow(const QModelIndex& row, const QRect& proposed)
{
    if (m_delegate)
        if (std::optional<QRect> frame = m_delegate->outlineViewFrameOfOutlineCellAtRow(this, row, proposed))
            return *frame;
    return proposed;
}

// The delegate comes first, then copy and paste, then QTreeView. An answer of true ends the event;
// false ends it too unless m_forwardKeys is set; no answer lets the key go on as if there were no
// delegate.
void VantrelOutlineView::keyPressEvent(QKeyEvent* event)
{
    if (m_delegate)
        if (std::optional<bool> handled = m_delegate->outlineViewHandleKeyDown(this, event)) {
            if (*handled) {
                event->accept();
                return;
            }
            if (!m_forwardKeys) {
                event->accept(); // swallowed
                return;
            }
        }
    // The edit menu's copy and paste, which the platform sends to the focused list.
    if (event->matches(QKeySequence::Copy) && m_dataSource) {
        copy();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Paste) && m_dataSource) {
        paste();
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

// QWidget::event() uses Tab and Backtab to move the focus before keyPressEvent() would see them,
// so the delegate is asked about these two keys here, under the same rules.
bool VantrelOutlineView::event(QEvent* event)
{
    if (event->type() == QEvent::KeyPress && m_delegate) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            std::optional<bool> handled = m_delegate->outlineViewHandleKeyDown(this, key);
            if (handled && (*handled || !m_forwardKeys)) {
                event->accept();
                return true;
            }
        }
    }
    return QTreeView::event(event);
}

void VantrelOutlineView::focusInEvent(QFocusEvent* event)
{
    QTreeView::focusInEvent(event);
    if (m_delegate)
        m_delegate->outlineViewDidBecomeFirstResponder(this);
}

void VantrelOutlineView::focusOutEvent(QFocusEvent* event)
{
    QTreeView::focusOutEvent(event);
    if (m_delegate)
        m_delegate->outlineViewDidResignFirstResponder(this);
}

void VantrelOutlineView::copy()
{
    if (m_dataSource)
        m_dataSource->outlineViewCopyRows(this, selectedRowIndexes(), QApplication::clipboard());
}

void VantrelOutlineView::paste()
{
    if (m_dataSource)
        m_dataSource->outlineViewPasteRowsFromPasteboard(this, QApplication::clipboard());
}

// Rows whose role holds no QObject are skipped and the rest are put in shown order, so the result
// cannot be matched to the argument by position.
QList<QObject*> VantrelOutlineView::representedObjectsForRows(const QModelIndexList& rows) const
{
    QList<QObject*> objects;
    for (const QModelIndex& row : inShownOrder(rows))
        if (QObject* o = row.data(m_representedObjectRole).value<QObject*>())
            objects.append(o);
    return objects;
}

QPixmap VantrelOutlineView::imageOfView(QWidget* view)
{
    return QLNRowDragImage::imageOfView(view);
}

// A row with an index widget is pictured from that widget, any other from the viewport at its
// first column. Both ways drop 2 points at the top and the bottom, so the pictures stack alike.
QPixmap VantrelOutlineView::pictureOfRow(const QModelIndex& row)
{
    if (QWidget* cell = indexWidget(row.siblingAtColumn(0)))
        return imageOfView(cell);
    const QRect r = visualRect(row.siblingAtColumn(0)).adjusted(0, 2, 0, -2);
    // A row 4 points high or less has nothing left after the trim and gives a null pixmap.
    return r.isValid() ? viewport()->grab(r) : QPixmap();
}

QPixmap VantrelOutlineView::dragImageForRows(const QModelIndexList& rows)
{
    QList<QPixmap> pictures;
    for (const QModelIndex& row : inShownOrder(rows))
        pictures.append(pictureOfRow(row));
    return QLNRowDragImage::stackedRows(pictures);
}

void VantrelOutlineView::startDrag(Qt::DropActions supportedActions)
{
    if (!m_customDragImage) {
        QTreeView::startDrag(supportedActions);
        return;
    }
    // Ownership is given up before exec(), or the unique_ptr would delete the drag a second time.
    // Without mime data no drag starts.
    if (std::unique_ptr<QDrag> drag = dragForRows(selectedRowIndexes()))
        drag.release()->exec(supportedActions, defaultDropAction()); // deletes itself afterwards
}

std::unique_ptr<QDrag> VantrelOutlineView::dragForRows(const QModelIndexList& rows)
{
    QMimeData* data = model() ? model()->mimeData(rows) : nullptr;
    // A model may return null, as Qt's base model does for an empty list.
    if (!data)
        return nullptr;
    auto drag = std::make_unique<QDrag>(this);
    // The drag owns the mime data from here on.
    drag->setMimeData(data);
    drag->setPixmap(dragImageForRows(rows));
    return drag;
}

// Each channel goes three fifths of the way from the base colour to the text colour, in whole
// numbers: from 255 to 0 gives 102, from 30 to 220 gives 144. The triangle thus stands out on
// light and dark palettes alike.
QColor VantrelOutlineView::disclosureColor() const
{
    const QColor base = palette().color(QPalette::Base), text = palette().color(QPalette::Text);
    const auto mix = [](int from, int to) { return from + (to - from) * 3 / 5; };
    return QColor(mix(base.red(), text.red()), mix(base.green(), text.green()),
                  mix(base.blue(), text.blue()));
}

// Draws only the disclosure triangle, in place of QTreeView's own branch drawing; a row without
// children gets nothing.
void VantrelOutlineView::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const
{
    if (!model() || !model()->hasChildren(index))
        return;
    // The platform's frame is the branch area's last indentation step.
    const QRect proposed(rect.right() - indentation() + 1, rect.top(), indentation(), rect.height());
    // In a branch area from x 0 to 39 with an indentation of 20 the proposed frame starts at x 20.
    // The cast is needed because this method is const while the delegate is handed a view it may
    // change.
    const QRect frame = const_cast<VantrelOutlineView*>(this)->frameOfOutlineCellAtRow(index, proposed);
    // The delegate can hide the triangle by answering with an empty frame.
    if (frame.isEmpty())
        return;
    QPainterPath triangle;
    const QRectF f = QRectF(frame).adjusted(2, 2, -2, -2);
    // Expanded points down, collapsed points right; either way the triangle takes up three
    // quarters of the frame along its direction.
    if (isExpanded(index)) {
        triangle.moveTo(f.left(), f.top() + f.height() * 0.25);
        triangle.lineTo(f.right(), f.top() + f.height() * 0.25);
        triangle.lineTo(f.center().x(), f.bottom());
    } else {
        triangle.moveTo(f.left() + f.width() * 0.25, f.top());
        triangle.lineTo(f.right(), f.center().y());
        triangle.lineTo(f.left() + f.width() * 0.25, f.bottom());
    }
    triangle.closeSubpath();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(triangle, disclosureColor());
    painter->restore();
}

void VantrelOutlineView::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const
{
    // The cells go first, or their backgrounds would cover the grid lines.
    QTreeView::drawRow(painter, option, index);
    // A context menu's row is not highlighted; solid vertical grid lines between columns.
    painter->save();
    painter->setPen(gridColor());
    // Starting at 1 puts a line at the left edge of each later column, so a single column gets
    // none.
    for (int c = 1; model() && c < model()->columnCount(index.parent()); ++c) {
        const int x = columnViewportPosition(c);
        painter->drawLine(x, option.rect.top(), x, option.rect.bottom());
    }
    painter->restore();
}
