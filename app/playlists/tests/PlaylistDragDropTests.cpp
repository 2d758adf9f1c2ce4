// Drags within the playlist table and drops onto it: moves refused where they would not change
// the order, moves of scattered rows, copies with new IDs, and files dropped from elsewhere
// (a ProRes movie made by ffmpeg passes, a text file blocks the drop, folders, missing files and
// web addresses add nothing), each file asked about once per drag however often the drag moves.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>

#include "app/playlists/PlaylistItemPasteboard.h"
#include "app/playlists/tests/PlaylistPaneTestSupport.h"
#include "platform/foundation/Document.h"
#include "platform/testing/PeerTools.h"
#include "platform/testing/Screenshots.h"

using namespace panetest;
using DropInfo = app::PlaylistViewController::DropInfo;

namespace
{

class PlaylistDragDropTest : public PaneTest
{
protected:
    QStringList names() const
    {
        QStringList n;
        for (const auto& item : view->playlistItems())
            n << item->name();
        return n;
    }
    void addRows(int count)
    {
        for (int i = 0; i < count; ++i)
            addItem(QByteArray(1, char('a' + i)).constData(), 5);
        // The end of the gesture that added them, as the event loop marks it.
        playlist->undoManager()->checkpoint();
    }
    // A drag of the rows as the table starts it: its data from the model.
    std::unique_ptr<QMimeData> startDrag(const QLNIndexSet& rows)
    {
        QModelIndexList indexes;
        for (const QLNIndexSet::Range& range : rows.ranges())
            for (quint64 r = range.location; r < range.end(); ++r)
                indexes << view->tableModel()->index(int(r), 0);
        view->selectRowIndexes(rows, false);
        return std::unique_ptr<QMimeData>(view->tableModel()->mimeData(indexes));
    }
    // The point of the viewport above row (row == count: below the last).
    QPoint pointAbove(int row) const
    {
        const int count = view->tableModel()->rowCount();
        QTableView* t = view->tableView();
        if (row < count)
            return t->visualRect(view->tableModel()->index(row, 0)).topLeft() + QPoint(10, 2);
        return t->visualRect(view->tableModel()->index(count - 1, 0)).bottomLeft() + QPoint(10, -2);
    }
    // A drag from elsewhere: enter, a few moves over the rows, and the drop above row. Whether
    // the last move was taken and whether the drop was.
    std::pair<bool, bool> dropFiles(QMimeData& data, int row, int moves = 4)
    {
        QWidget* viewport = view->tableView()->viewport();
        const QPoint at = pointAbove(row);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        bool moveTaken = false;
        for (int i = 0; i < moves; ++i) {
            QDragMoveEvent move(i + 1 == moves ? at : QPoint(at.x(), 1 + i), Qt::CopyAction, &data,
                                Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(viewport, &move);
            moveTaken = move.isAccepted() && move.dropAction() == Qt::CopyAction;
        }
        if (!moveTaken) {
            QDragLeaveEvent leave;
            QApplication::sendEvent(viewport, &leave);
            return {false, false};
        }
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        return {true, drop.isAccepted()};
    }
    static std::unique_ptr<QMimeData> urls(const QList<QUrl>& list)
    {
        auto data = std::make_unique<QMimeData>();
        data->setUrls(list);
        return data;
    }
};

} // namespace

TEST_F(PlaylistDragDropTest, RowsMoveWhereTheOrderChangesAndOneUndoPutsThemBack)
{
    addRows(9); // a..i
    auto data = startDrag(QLNIndexSet{3, 4, 5});
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(data->hasFormat(app::PlaylistItemPasteboardType));
    EXPECT_EQ(view->draggingRowIndexes(), (QLNIndexSet{3, 4, 5}));
    const DropInfo move{data.get(), view->tableView(), false};
    for (qint64 r : {3, 4, 5, 6})
        EXPECT_EQ(view->validateDrop(move, r), app::PlaylistViewController::DragOperationNone) << r;
    for (qint64 r : {0, 2, 7, 9})
        EXPECT_EQ(view->validateDrop(move, r), app::PlaylistViewController::DragOperationMove) << r;

    EXPECT_TRUE(view->acceptDrop(move, 7));
    EXPECT_EQ(names(), (QStringList{"a", "b", "c", "g", "d", "e", "f", "h", "i"}));
    EXPECT_EQ(view->selectedRowIndexes(), (QLNIndexSet{4, 5, 6}));
    EXPECT_TRUE(view->draggingRowIndexes().isEmpty());
    playlist->undoManager()->checkpoint();
    playlist->undoManager()->undo();
    EXPECT_EQ(names(), (QStringList{"a", "b", "c", "d", "e", "f", "g", "h", "i"})) << "one undo";

    // Scattered rows go anywhere, between them too.
    data = startDrag(QLNIndexSet{0, 3});
    const DropInfo scattered{data.get(), view->tableView(), false};
    for (qint64 r : {0, 1, 2, 3, 4, 9})
        EXPECT_EQ(view->validateDrop(scattered, r), app::PlaylistViewController::DragOperationMove) << r;
    view->acceptDrop(scattered, 2);
    EXPECT_EQ(names(), (QStringList{"b", "a", "d", "c", "e", "f", "g", "h", "i"}));
    EXPECT_EQ(view->selectedRowIndexes(), (QLNIndexSet{1, 2}));
}

TEST_F(PlaylistDragDropTest, OptionOrCtrlDragDuplicatesWithNewIDs)
{
    addRows(4);
    auto data = startDrag(QLNIndexSet{0, 1});
    const DropInfo copy{data.get(), view->tableView(), true};
    // Even where a move would change nothing.
    EXPECT_EQ(view->validateDrop(copy, 1), app::PlaylistViewController::DragOperationCopy);
    view->acceptDrop(copy, 1);
    EXPECT_EQ(names(), (QStringList{"a", "a", "b", "b", "c", "d"}));
    EXPECT_EQ(view->selectedRowIndexes(), (QLNIndexSet{1, 2}));
    const auto items = view->playlistItems();
    EXPECT_NE(items[0]->uniqueID(), items[1]->uniqueID());
    EXPECT_NE(items[2]->uniqueID(), items[3]->uniqueID());
}

TEST_F(PlaylistDragDropTest, DroppedFilesArePlayableLocalFilesAskedAboutOncePerDrag)
{
    if (!peer::havePrograms({"ffmpeg"}))
        GTEST_SKIP() << "ffmpeg missing";
    addRows(2);
    const QString movie = dir.filePath(q("clip.mov"));
    const peer::ToolRun made =
        peer::runTool(q("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25",
                                    "-frames:v", "5", "-c:v", "prores_ks", "-profile:v", "0", movie});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QString link = dir.filePath(q("link.mov"));
    ASSERT_TRUE(QFile::link(movie, link));
    const QString text = dir.filePath(q("notes.txt"));
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a movie\n");
    }
    const QString dangling = dir.filePath(q("dangling.mov"));
    ASSERT_TRUE(QFile::link(dir.filePath(q("gone.mov")), dangling));
    const QUrl folder = QUrl::fromLocalFile(dir.path());
    const QUrl missing = QUrl::fromLocalFile(dir.filePath(q("missing.mov")));

    // A movie, a link to it, a folder and a missing file: the two files, above row 1.
    auto data = urls({QUrl::fromLocalFile(movie), folder, QUrl::fromLocalFile(link), missing});
    const int before = view->fileValidationCount();
    const auto [taken, dropped] = dropFiles(*data, 1, 6);
    EXPECT_TRUE(taken);
    EXPECT_TRUE(dropped);
    EXPECT_EQ(view->fileValidationCount() - before, 2) << "each file once per drag, not per move";
    EXPECT_EQ(names(), (QStringList{"a", "clip", "link", "b"}));
    const auto items = view->playlistItems();
    auto* linked = dynamic_cast<engines::ExternalPlaylistItem*>(items[2].get());
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(linked->fileURL().toLocalFile(), link) << "the item keeps the link's own path";
    EXPECT_EQ(view->selectedRowIndexes(), (QLNIndexSet{1, 2}));

    // Only folders and missing files: the drop is taken and adds nothing.
    data = urls({folder, missing});
    EXPECT_TRUE(dropFiles(*data, 0).second);
    EXPECT_EQ(view->playlistItems().size(), 4);

    // One file that cannot be played, a link that leads nowhere, or an address that is not a
    // file refuses the whole drop.
    for (const QList<QUrl>& refused :
         {QList<QUrl>{QUrl::fromLocalFile(movie), QUrl::fromLocalFile(text)},
          QList<QUrl>{QUrl::fromLocalFile(dangling)}, QList<QUrl>{QUrl(q("http://127.0.0.1:1/movie.mov"))},
          QList<QUrl>{QUrl(q("ftp://host/movie.mov"))}}) {
        data = urls(refused);
        EXPECT_FALSE(dropFiles(*data, 0).first) << refused.first().toString().toStdString();
        EXPECT_EQ(view->playlistItems().size(), 4);
    }
    // Nothing the table takes: a large text, the items' type holding something else.
    auto big = std::make_unique<QMimeData>();
    big->setText(QString(10 * 1024 * 1024, QLatin1Char('t')));
    EXPECT_FALSE(dropFiles(*big, 0).first);
    EXPECT_EQ(view->playlistItems().size(), 4);

    // The indicator between rows while a movie is dragged over them.
    data = urls({QUrl::fromLocalFile(movie)});
    QWidget* viewport = view->tableView()->viewport();
    QDragEnterEvent enter(pointAbove(2), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(pointAbove(2), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    ASSERT_TRUE(view->dropIndicator()->isVisible());
    EXPECT_NEAR(view->dropIndicator()->geometry().center().y(),
                view->tableView()->visualRect(view->tableModel()->index(2, 0)).top(), 2);
    const QImage shot = Screenshots::grab(*view);
    ASSERT_FALSE(shot.isNull());
    Screenshots::save(shot, q("PlaylistDropIndicatorAboveRow2"));
    const QPoint line = view->dropIndicator()->mapTo(view.get(), view->dropIndicator()->rect().center());
    const qreal ratio = shot.width() / qreal(view->width());
    EXPECT_EQ(QColor(shot.pixel(int(line.x() * ratio), int(line.y() * ratio))), QColor(0x5a, 0xb0, 0xff));
    QDragLeaveEvent leave;
    QApplication::sendEvent(viewport, &leave);
    EXPECT_FALSE(view->dropIndicator()->isVisible());
}
