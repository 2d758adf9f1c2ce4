/*
 * Draws a dark table with its own row bands and column lines, and passes keys, menus and focus to
 * a delegate and clipboard commands to a data source. A key press goes to the delegate first,
 * whose answer decides whether the table goes on to its edit commands or to Qt's handling. Those
 * commands run when the data source answers for the operations they need. Copying and dragging
 * work on the selected rows, gathered as an index set, while a menu may apply to the clicked row
 * instead. Without a delegate, keys and menus fall to the table and Qt.
 */
#include "app/widgets/KeyDownTableViewVantrel.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <cmath>

#include "app/widgets/QLNRowDragImage.h"
#include "core/log/QLNLogController.h"
#include "platform/appkit/BlackControls.h"

namespace
{

// One sink is shared by the tables; while it is empty, messages go to the shared log controller.
KeyDownTableViewVantrel::LogSink& tableLogSink()
{
    static KeyDownTableViewVantrel::LogSink sink;
    return sink;
}

void tableLog(const QString& text)
{
    if (tableLogSink())
        tableLogSink()(text);
    else
        QLNLogController::sharedLogController().logMessage(text, 2, false);
}

QColor calibratedGrey(int level)
{
    return QColor::fromRgbF(float(level / 255.0), float(level / 255.0), float(level / 255.0), 1.0f);
}

} // namespace

KeyDownTableViewVantrel::KeyDownTableViewVantrel(QWidget* parent)
    : QTableView(parent), m_row0(calibratedGrey(36)), m_row1(calibratedGrey(40)),
      m_background(calibratedGrey(36))
{
    installBlackHeader();
    verticalHeader()->hide();
    // Rows cannot be resized by hand, which keeps them at the default height that the bands are
    // computed from.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The bands are this table's own; Qt's alternate base would paint over them.
    QTableView::setAlternatingRowColors(false);
    // Only vertical lines, drawn after the cells.
    setShowGrid(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setFocusPolicy(Qt::StrongFocus);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    applyBackground();
}

KeyDownTableViewVantrel::~KeyDownTableViewVantrel() = default;

void KeyDownTableViewVantrel::setLogSink(LogSink sink)
{
    tableLogSink() = std::move(sink);
}

void KeyDownTableViewVantrel::installBlackHeader()
{
    auto* header = new BlackTableHeaderView(Qt::Horizontal, this);
    // The old header's settings are read before setHorizontalHeader, which deletes that header.
    // Clicking has to be switched on, since a new QHeaderView ignores clicks on its sections.
    if (QHeaderView* old = horizontalHeader()) {
        header->setDefaultAlignment(old->defaultAlignment());
        header->setStretchLastSection(old->stretchLastSection());
        header->setSectionsClickable(true);
        header->setSortIndicatorShown(old->isSortIndicatorShown());
    }
    setHorizontalHeader(header);
}

void KeyDownTableViewVantrel::applyBackground()
{
    QPalette p = palette();
    p.setColor(QPalette::Base, m_background);
    // The bands are dark whatever the application's palette: the rows' text is light on them in a
    // light palette too (13:1 on the bands; dimmed 4:1).
    p.setColor(QPalette::Active, QPalette::Text, QColor(0xe8, 0xe8, 0xe8));
    p.setColor(QPalette::Inactive, QPalette::Text, QColor(0xe8, 0xe8, 0xe8));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x85, 0x85, 0x85));
    setPalette(p);
    viewport()->setAutoFillBackground(false);
    viewport()->update();
}

void KeyDownTableViewVantrel::setAlternateRow0Color(const QColor& color)
{
    m_row0 = color;
    viewport()->update();
}

void KeyDownTableViewVantrel::setAlternateRow1Color(const QColor& color)
{
    m_row1 = color;
    viewport()->update();
}

void KeyDownTableViewVantrel::setIbackGroundColor(const QColor& color)
{
    m_background = color;
    applyBackground();
}

void KeyDownTableViewVantrel::setUsesAlternatingRowBackgroundColors(bool use)
{
    m_alternating = use;
    viewport()->update();
}

void KeyDownTableViewVantrel::drawBackgroundInClipRect(QPainter& painter, const QRect& clip) const
{
    if (!m_alternating) {
        painter.fillRect(clip, QColor::fromRgbF(0.16f, 0.16f, 0.16f, 1.0f));
        return;
    }
    // The table's content coordinates: the bands scroll with the rows and go on below the last.
    const int offset = verticalOffset();
    // Bands use the default row height and not the real ones, so they can go on past the last row;
    // a row of another height would no longer match its band.
    const float rowHeight = float(verticalHeader()->defaultSectionSize());
    const float spacing = 0; // no horizontal grid: the bands touch
    const float h = rowHeight + spacing;
    // With h at 0 there is no usable band number and the loop below would not move on.
    if (h <= 0)
        return;
    const float top = float(clip.top() + offset);
    const float bottom = float(clip.top() + clip.height() + offset);
    // Starts at the band that holds the top of the clip: with h = 20, an offset of 30 and a clip
    // from 0, k starts at 1 and its band begins at 20 - 30 = -10, then is cut to the clip.
    for (int64_t k = int64_t(std::floor(top / h)); float(k) * h < bottom; ++k) {
        const QRectF band(clip.left(), double(float(k) * h) - offset, clip.width(), rowHeight);
        const QRectF cut = band.intersected(QRectF(clip));
        if (cut.isEmpty())
            continue;
        // Taken from the band's middle, away from rounding at its edges: for k = 1 and h = 20, 30
        // / 20 floors to 1, which is odd, so m_row1 is used.
        const int64_t parity = int64_t(std::floor((float(k) * h + h / 2) / h));
        painter.fillRect(cut, parity % 2 == 0 ? m_row0 : m_row1);
    }
}

void KeyDownTableViewVantrel::paintEvent(QPaintEvent* event)
{
    {
        // This painter has to end before the base class opens its own on the same viewport, hence
        // the block. Bands go first so that the cells are drawn over them.
        QPainter painter(viewport());
        drawBackgroundInClipRect(painter, event->rect());
    }
    QTableView::paintEvent(event);
    QPainter painter(viewport());
    painter.setPen(QPen(gridColor(), 0));
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    const int bottom = rows > 0 ? rowViewportPosition(rows - 1) + rowHeight(rows - 1) : 0;
    for (int c = 1; model() && c < model()->columnCount(rootIndex()); ++c) {
        if (isColumnHidden(c))
            continue;
        const int x = columnViewportPosition(c) - 1;
        painter.drawLine(x, 0, x, std::min(bottom, viewport()->height()));
    }
}

QLNIndexSet KeyDownTableViewVantrel::selectedRowIndexes() const
{
    QLNIndexSet rows;
    if (!selectionModel())
        return rows;
    for (const QModelIndex& i : selectionModel()->selectedRows(0))
        rows.addIndex(quint64(i.row()));
    return rows;
}

QLNIndexSet KeyDownTableViewVantrel::rowsForContextMenuAt(const QPoint& viewportPoint) const
{
    // With rows 2 to 4 selected, a click on 3 gives 2 to 4 and a click on 7 gives 7 alone; the
    // selection itself is left as it is. Empty space gives no rows.
    const QModelIndex clicked = indexAt(viewportPoint);
    if (!clicked.isValid())
        return {};
    const QLNIndexSet selected = selectedRowIndexes();
    return selected.containsIndex(quint64(clicked.row())) ? selected : QLNIndexSet(quint64(clicked.row()));
}

// No value means that the delegate was not asked, because the click missed the rows or there is no
// delegate; a null menu is the delegate's answer that there is none to show.
std::optional<QMenu*> KeyDownTableViewVantrel::menuForRowsAt(const QPoint& viewportPoint)
{
    const QModelIndex clicked = indexAt(viewportPoint);
    m_clickedRow = clicked.isValid() ? clicked.row() : -1;
    if (!clicked.isValid() || !m_delegate)
        return std::nullopt;
    return m_delegate->tableViewMenuForRows(this, rowsForContextMenuAt(viewportPoint));
}

void KeyDownTableViewVantrel::contextMenuEvent(QContextMenuEvent* event)
{
    const std::optional<QMenu*> menu = menuForRowsAt(event->pos());
    if (!menu) {
        QTableView::contextMenuEvent(event);
        return;
    }
    if (QMenu* m = *menu) {
        m->exec(event->globalPos());
        // The table disposes of the menu after use, so the delegate has to hand over one it does
        // not keep.
        m->deleteLater();
    }
    event->accept();
}

void KeyDownTableViewVantrel::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The row is found and stored before the base class acts, so code it triggers already sees the
    // clicked row.
    const QModelIndex clicked = indexAt(event->position().toPoint());
    m_clickedRow = clicked.isValid() ? clicked.row() : -1;
    QTableView::mouseDoubleClickEvent(event);
    if (clicked.isValid() && event->button() == Qt::LeftButton)
        emit rowDoubleClicked(clicked.row());
}

void KeyDownTableViewVantrel::keyPressEvent(QKeyEvent* event)
{
    if (m_delegate)
        if (const std::optional<bool> handled = m_delegate->handleKeyDown(event)) {
            // True ends the key here. False does too, unless m_forwardKeys lets it go on to the
            // table; with no value the table carries on as if there were no delegate.
            if (*handled || !m_forwardKeys) {
                event->accept();
                return;
            }
        }
    // The edit menu's commands, which the platform sends to the focused table.
    if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::Paste)) {
        paste();
    } else if (event->matches(QKeySequence::Cut)) {
        cut();
    } else if (event->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_D)) {
        duplicate();
    } else {
        QTableView::keyPressEvent(event);
        return;
    }
    event->accept();
}

bool KeyDownTableViewVantrel::event(QEvent* event)
{
    if (event->type() == QEvent::KeyPress && m_delegate) {
        auto* key = static_cast<QKeyEvent*>(event);
        // QWidget::event turns Tab and Backtab into focus changes before keyPressEvent, so the
        // delegate has to be asked here to get them first.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            const std::optional<bool> handled = m_delegate->handleKeyDown(key);
            if (handled && (*handled || !m_forwardKeys)) {
                event->accept();
                return true;
            }
        }
    }
    return QTableView::event(event);
}

void KeyDownTableViewVantrel::focusInEvent(QFocusEvent* event)
{
    QTableView::focusInEvent(event);
    if (m_delegate)
        m_delegate->tableViewDidBecomeFirstResponder(this);
}

void KeyDownTableViewVantrel::focusOutEvent(QFocusEvent* event)
{
    QTableView::focusOutEvent(event);
    if (m_delegate)
        m_delegate->tableViewDidResignFirstResponder(this);
}

bool KeyDownTableViewVantrel::answers(int operations) const
{
    // All the requested bits must be set: asking for CopyRows and PasteRows fails if the source
    // answers CopyRows alone.
    return m_dataSource && (m_dataSource->answeredOperations() & operations) == operations;
}

void KeyDownTableViewVantrel::copy()
{
    if (answers(KeyDownTableViewVantrelDataSource::CopyRows))
        m_dataSource->copyRows(selectedRowIndexes(), QApplication::clipboard());
}

void KeyDownTableViewVantrel::paste()
{
    if (answers(KeyDownTableViewVantrelDataSource::PasteRows))
        m_dataSource->pasteRowsFromPasteboard(QApplication::clipboard());
}

void KeyDownTableViewVantrel::cut()
{
    // Both operations are checked up front, so that rows are not copied without being removed, or
    // removed without a copy.
    if (!answers(KeyDownTableViewVantrelDataSource::CopyRows |
                 KeyDownTableViewVantrelDataSource::RemoveSelectedPlaylistItems)) {
        tableLog(QStringLiteral("'cut' not implemented"));
        QApplication::beep();
        return;
    }
    copy();
    m_dataSource->removeSelectedPlaylistItems();
}

void KeyDownTableViewVantrel::duplicate()
{
    if (!answers(KeyDownTableViewVantrelDataSource::CopyRows |
                 KeyDownTableViewVantrelDataSource::PasteRows)) {
        tableLog(QStringLiteral("'duplicate' not implemented"));
        QApplication::beep();
        return;
    }
    // The rows travel through the system clipboard and replace its content; clearing it afterwards
    // leaves no rows for a later paste.
    copy();
    paste();
    QApplication::clipboard()->clear();
}

QPixmap KeyDownTableViewVantrel::imageOfView(QWidget* view)
{
    return QLNRowDragImage::imageOfView(view);
}

QPixmap KeyDownTableViewVantrel::imageOfRow(int row) const
{
    if (!model() || row < 0 || row >= model()->rowCount(rootIndex()))
        return {};
    const QModelIndex index = model()->index(row, 0, rootIndex());
    if (QWidget* cell = indexWidget(index))
        return imageOfView(cell);
    // Painted by the item delegate into a picture of the cell's size, wherever the row is shown.
    const QSize size(columnWidth(0), rowHeight(row));
    // A hidden column or row has size 0, and a painter cannot open on an empty picture.
    if (size.isEmpty())
        return {};
    const qreal dpr = devicePixelRatioF();
    // At a pixel ratio of 2, a cell of 200 by 20 gets 400 by 40 pixels, while painting goes on in
    // cell units.
    QPixmap picture(size * dpr);
    picture.setDevicePixelRatio(dpr);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = QRect(QPoint(0, 0), size);
    option.index = index;
    if (selectionModel() && selectionModel()->isSelected(index))
        option.state |= QStyle::State_Selected;
    itemDelegateForIndex(index)->paint(&p, option, index);
    p.end();
    return QLNRowDragImage::trimmed(picture);
}

QPixmap KeyDownTableViewVantrel::dragImageForRows(const QLNIndexSet& rows) const
{
    QList<QPixmap> pictures;
    for (const QLNIndexSet::Range& r : rows.ranges())
        for (quint64 row = r.location; row < r.end(); ++row)
            pictures.append(imageOfRow(int(row)));
    return QLNRowDragImage::stackedRows(pictures);
}

// Returns null for no model, no rows or a model that offers no data; otherwise the caller owns the
// drag, and the drag owns the data.
std::unique_ptr<QDrag> KeyDownTableViewVantrel::dragForRows(const QLNIndexSet& rows)
{
    if (!model() || rows.isEmpty())
        return nullptr;
    QModelIndexList indexes;
    for (const QLNIndexSet::Range& r : rows.ranges())
        for (quint64 row = r.location; row < r.end(); ++row)
            indexes.append(model()->index(int(row), 0, rootIndex()));
    QMimeData* data = model()->mimeData(indexes);
    if (!data)
        return nullptr;
    auto drag = std::make_unique<QDrag>(this);
    drag->setMimeData(data);
    if (m_customDragImage)
        drag->setPixmap(dragImageForRows(rows));
    return drag;
}

void KeyDownTableViewVantrel::startDrag(Qt::DropActions supportedActions)
{
    if (!m_customDragImage) {
        QTableView::startDrag(supportedActions);
        return;
    }
    // Ownership is given up before exec, since the unique_ptr would otherwise delete the drag a
    // second time.
    if (std::unique_ptr<QDrag> drag = dragForRows(selectedRowIndexes()))
        drag.release()->exec(supportedActions, defaultDropAction()); // deletes itself afterwards
}
