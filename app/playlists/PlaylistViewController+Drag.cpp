// Dragging rows within the playlist table (moved, or duplicated with Option or Ctrl), clips
// dragged from the Browser, and media files dropped from elsewhere. Drops go between rows only.
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>

#include "app/browser/ClipsMarkersViewController.h"
#include "app/playlists/PlaylistItemPasteboard.h"
#include "app/playlists/PlaylistTableModel.h"
#include "app/playlists/PlaylistViewController.h"
#include "app/playlists/PlaylistsLog.h"
#include "core/identifiers/GenerateUniqueID.h"
#include "engines/playlists/ExternalPlaylistItem.h"
#include "engines/playlists/Playlist.h"
#include "engines/playlists/VantrelPlaylistItem.h"
#include "playout/engine/QLNEngineBase.h"

namespace app
{

// The table and its viewport both may receive the drag's events, depending on where Qt finds
// the drop target; both end up here before the item view's own handling, which would refuse
// them (the table is drag-only for Qt).
class PlaylistDropFilter : public QObject
{
public:
    // The view is the filter's parent and deletes it, so nobody else has to keep the pointer.
    explicit PlaylistDropFilter(PlaylistViewController* view) : QObject(view), m_view(view) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::DragLeave:
        case QEvent::Drop:
            // A true result ends the event here; other event types return false and reach the
            // table as usual.
            return m_view->handleDragEvent(watched, event);
        default:
            return false;
        }
    }

private:
    PlaylistViewController* m_view;
};

namespace
{

// The line between the rows a drop goes between. Painted by hand: the table's style sheet
// would paint over a palette's fill.
class DropIndicatorLine : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0x5a, 0xb0, 0xff));
    }
};

// Finds the Browser a drag came from by walking up the parents. Only its clips table counts: a
// drag from another widget inside the Browser gives null, as does a null source, which Qt reports
// for drags from other applications.
ClipsMarkersViewController* browserOfSource(const QObject* source)
{
    for (const QObject* o = source; o; o = o->parent())
        if (auto* browser = qobject_cast<ClipsMarkersViewController*>(const_cast<QObject*>(o)))
            return source == browser->clipsAndMarkersTableView() ? browser : nullptr;
    return nullptr;
}

} // namespace

// Needs m_table and m_model to exist and is meant to run once, since each call would add another
// filter and another indicator line.
void PlaylistViewController::installDragAndDrop()
{
    m_model->setMimeDataProvider([this](const QLNIndexSet& rows) { return writeRowsToPasteboard(rows); });
    auto* filter = new PlaylistDropFilter(this);
    m_table->setAcceptDrops(true);
    m_table->viewport()->setAcceptDrops(true);
    m_table->installEventFilter(filter);
    m_table->viewport()->installEventFilter(filter);
    // As a child of the viewport the line uses the same coordinates as visualRect, so
    // showDropIndicator needs no mapping.
    m_dropIndicator = new DropIndicatorLine(m_table->viewport());
    m_dropIndicator->setObjectName(QStringLiteral("playlistDropIndicator"));
    // Keeps the viewport the widget under the pointer even where the line is painted.
    m_dropIndicator->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_dropIndicator->hide();
}

QMimeData* PlaylistViewController::writeRowsToPasteboard(const QLNIndexSet& rows)
{
    if (rows.isEmpty())
        return nullptr;
    // Remembered at the start of a drag because validateDrop and acceptDrop need the row numbers
    // to judge and carry out a move; acceptDrop clears them again.
    m_draggingRowIndexes = rows;
    return mimeDataForRows(rows);
}

// Gives the gap nearest to the point, from 0 (before the first row) to the row count (after the
// last). If row 2 covers y 40 to 59, its centre is 49: y 45 gives 2 and y 52 gives 3. Below the
// last row, or in an empty table, the result is the count.
qint64 PlaylistViewController::dropRowAtPoint(const QPoint& viewportPoint) const
{
    const qint64 count = m_model->rowCount();
    const int row = m_table->rowAt(viewportPoint.y());
    if (row < 0)
        return viewportPoint.y() < 0 ? 0 : count;
    const QRect rect = m_table->visualRect(m_model->index(row, 0));
    return viewportPoint.y() < rect.center().y() ? row : row + 1;
}

int PlaylistViewController::validateFileDrop(const QMimeData* data)
{
    // Move events come in quick succession, and the checks below touch the file system, so the
    // verdict is kept for the whole drag. handleDragEvent resets it on enter, leave and drop. One
    // refused URL refuses the whole drop.
    if (m_fileDropVerdict)
        return *m_fileDropVerdict;
    int verdict = DragOperationCopy;
    const QList<QUrl> urls = data->hasUrls() ? data->urls() : QList<QUrl>();
    if (urls.isEmpty())
        verdict = DragOperationNone; // nothing this table can take
    for (const QUrl& url : urls) {
        // Only files of this machine are items; a web address or another scheme is refused.
        if (!url.isLocalFile()) {
            playlists::log(QStringLiteral("Playlist: Drop of \"%1\" refused: not a file").arg(url.toString()),
                           2);
            verdict = DragOperationNone;
            break;
        }
        const QFileInfo info(url.toLocalFile());
        // exists() follows links, so a dangling link counts as missing. It has to be caught here,
        // before the test below that merely skips missing files.
        if (info.isSymLink() && !info.exists()) {
            playlists::log(QStringLiteral("Playlist: Drop of \"%1\" refused: its link does not resolve")
                               .arg(info.filePath()),
                           2);
            verdict = DragOperationNone;
            break;
        }
        // Missing files and folders are skipped at the drop; they do not block it.
        if (!info.exists() || info.isDir())
            continue;
        ++m_fileValidationCount;
        // The playability question goes to the link's target, while acceptDrop stores the path as
        // it was dropped.
        if (!QLNEngineBase::canPlayItemWithURL(QUrl::fromLocalFile(info.canonicalFilePath()))) {
            playlists::log(
                QStringLiteral("Playlist: Drop of \"%1\" refused: it cannot be played").arg(info.filePath()),
                2);
            verdict = DragOperationNone;
            break;
        }
    }
    m_fileDropVerdict = verdict;
    return verdict;
}

// Answers for one gap whether a drop would copy, move or be refused. The source decides first: the
// Browser, then this table, and anything else is judged by its files. A row equal to the count is
// valid and means after the last row.
int PlaylistViewController::validateDrop(const DropInfo& info, qint64 row)
{
    if (!m_currentPlaylist || !info.data || row < 0 || row > m_model->rowCount())
        return DragOperationNone;
    if (browserOfSource(info.source))
        return DragOperationCopy;
    if (info.source && (info.source == m_table || info.source == m_table->viewport())) {
        if (info.copyRequested)
            return DragOperationCopy;
        if (m_draggingRowIndexes.isEmpty())
            return DragOperationNone;
        const qint64 f = qint64(m_draggingRowIndexes.firstIndex());
        const qint64 l = qint64(m_draggingRowIndexes.lastIndex());
        const qint64 n = qint64(m_draggingRowIndexes.count());
        // Rows with gaps between them can move anywhere, even in among themselves, because that
        // changes the order. Rows 2 and 4 give l - f = 2 against n - 1 = 1.
        if (l - f != n - 1)
            return DragOperationMove;
        // A solid block has to land somewhere new. For rows 2 to 4, gaps 2 to 5 would leave the
        // order as it is and are refused; gap 1 or less and gap 6 or more are moves.
        return row < f || row >= l + 2 ? DragOperationMove : DragOperationNone;
    }
    return validateFileDrop(info.data);
}

// Carries out a drop that validateDrop has allowed. New items gather in made and are inserted
// together at the end; a move within the table changes the playlist at once and keeps its items in
// moved for the selection.
bool PlaylistViewController::acceptDrop(const DropInfo& info, qint64 row)
{
    if (!m_currentPlaylist || !info.data)
        return true;
    row = std::clamp<qint64>(row, 0, m_currentPlaylist->playlistItemsCount());
    QList<engines::PlaylistItemRef> made, moved;
    if (ClipsMarkersViewController* browser = browserOfSource(info.source)) {
        for (const auto& clip : browser->draggingClips())
            made << std::make_shared<engines::VantrelPlaylistItem>(*clip);
    } else if (info.source && (info.source == m_table || info.source == m_table->viewport())) {
        if (info.copyRequested) {
            Error error;
            for (const engines::PlaylistItemRef& item : PlaylistItemPasteboard::fromArchivedArrayData(
                     info.data->data(PlaylistItemPasteboardType), &error)) {
                // A duplicate needs an ID of its own, or it would share one with the row it was
                // copied from.
                item->setUniqueID(GenerateUniqueID::generateUniqueID());
                // The items were decoded from the drag data without a session, so they are handed
                // the current one before they enter the playlist.
                item->updateWithSession(m_session);
                made << item;
            }
        } else {
            // Taken as refs before the move, because afterwards the old row numbers stand for
            // other items.
            moved = playlistItemsAtIndexes(selectedRowIndexes());
            if (moved.isEmpty())
                moved = playlistItemsAtIndexes(m_draggingRowIndexes);
            // The target row is counted with the dragged rows still in place.
            m_currentPlaylist->movePlaylistItemsFromIndexes(m_draggingRowIndexes, row);
        }
    } else if (info.data->hasUrls()) {
        for (const QUrl& url : info.data->urls()) {
            if (!url.isLocalFile())
                continue;
            // The item keeps the dropped path itself, a link included.
            const QFileInfo file(url.toLocalFile());
            if (file.exists() && !file.isDir())
                made << std::make_shared<engines::ExternalPlaylistItem>(QUrl::fromLocalFile(file.filePath()));
        }
    }
    if (!made.isEmpty()) {
        QLNIndexSet range;
        // One place per new item: two items dropped at row 3 take places 3 and 4.
        range.addIndexesInRange({quint64(row), quint64(made.size())});
        m_currentPlaylist->insertPlaylistItems(made, range, false);
    }
    m_draggingRowIndexes = QLNIndexSet();
    // The places are looked up after the change, since only then are they final. An empty result,
    // as after a drop of folders alone, leaves the selection untouched.
    const QLNIndexSet rows = m_currentPlaylist->indexesOfPlaylistItems(made.isEmpty() ? moved : made);
    if (!rows.isEmpty())
        selectRowsAlone(rows);
    return true;
}

void PlaylistViewController::showDropIndicator(qint64 row)
{
    if (row < 0) {
        m_dropIndicator->hide();
        return;
    }
    int y = 0;
    const qint64 count = m_model->rowCount();
    // The line sits at the top of the row below the gap, or just under the last row. With two rows
    // of 20 pixels, gap 1 gives y 20 and gap 2 gives 39 + 1 = 40, as QRect's bottom is its last
    // pixel. An empty table keeps y 0.
    if (count > 0)
        y = row < count ? m_table->visualRect(m_model->index(int(row), 0)).top()
                        : m_table->visualRect(m_model->index(int(count - 1), 0)).bottom() + 1;
    // The three pixels straddle the edge, 39 to 41 for y 40; at the very top the line is held at 0
    // so that it is not cut off.
    m_dropIndicator->setGeometry(0, std::max(0, y - 1), m_table->viewport()->width(), 3);
    m_dropIndicator->show();
    m_dropIndicator->raise();
}

bool PlaylistViewController::handleDragEvent(QObject* receiver, QEvent* event)
{
    // Has to come before the cast below: a leave event is not a QDropEvent and carries neither
    // position nor data.
    if (event->type() == QEvent::DragLeave) {
        m_fileDropVerdict.reset();
        showDropIndicator(-1);
        return true;
    }
    auto* drop = static_cast<QDropEvent*>(event);
    if (event->type() == QEvent::DragEnter) {
        // A new drag: its files are asked about at its first move. The enter is always taken so
        // that the moves come, each of which says whether a drop there is allowed.
        m_fileDropVerdict.reset();
        drop->acceptProposedAction();
        return true;
    }
    QPoint point = drop->position().toPoint();
    // Events sent to the table itself use its coordinates, which differ from the viewport's by the
    // frame and any header.
    if (receiver != m_table->viewport())
        point = m_table->viewport()->mapFrom(m_table, point);
    // Read from each event, so pressing or releasing the key in mid-drag switches between copy and
    // move.
    const DropInfo info{drop->mimeData(), drop->source(),
                        (drop->modifiers() & (Qt::AltModifier | Qt::ControlModifier)) != 0};
    const qint64 row = dropRowAtPoint(point);
    // A drop goes through the same check as a move, so it cannot succeed where the last move was
    // refused.
    const int operation = validateDrop(info, row);
    const Qt::DropAction action = operation == DragOperationMove   ? Qt::MoveAction
                                  : operation == DragOperationCopy ? Qt::CopyAction
                                                                   : Qt::IgnoreAction;
    if (event->type() == QEvent::Drop) {
        showDropIndicator(-1);
        // Reset only now, after validateDrop could still use the verdict reached during the moves.
        m_fileDropVerdict.reset();
        // A drop that validation refuses is never accepted.
        if (action == Qt::IgnoreAction) {
            drop->ignore();
            return true;
        }
        // The action is set explicitly because it may differ from the one Qt proposed, and the
        // drag's source is told this one.
        drop->setDropAction(action);
        acceptDrop(info, row);
        drop->accept();
        return true;
    }
    // A refusal holds for this position only; the next move is judged afresh.
    if (action == Qt::IgnoreAction) {
        showDropIndicator(-1);
        drop->ignore();
        return true;
    }
    drop->setDropAction(action);
    drop->accept();
    showDropIndicator(row);
    return true;
}

} // namespace app
