// The playlists pane in the main window: the window's playlists side is the pane (the surfaces'
// key paths reach its table), its selector shows the playlists' names, the command set's first and
// last flags and the Stream Deck keys follow the pane's selection whoever moves it, the window at
// its default size fits a 1920 x 1080 screen with its toolbar and the playlist's buttons whole,
// and clips dragged by the mouse from the Browser onto the table become its rows.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>

#include "app/browser/ClipsMarkersViewController.h"
#include "app/playlists/PlaylistViewController.h"
#include "app/playlists/PlaylistsViewController.h"
#include "app/playlists/QLNPopUpButton.h"
#include "app/window/tests/WindowTestSupport.h"
#include "core/text/KeyPathObservation.h"
#include "engines/clips/ClipMarkerInfo.h"
#include "engines/clips/ClipMarkersDocument.h"
#include "engines/playlists/Playlist.h"
#include "engines/playlists/VantrelPlaylistItem.h"
#include "platform/testing/PeerTools.h"
#include "platform/testing/Screenshots.h"

using namespace windowtest;

namespace
{

class PlaylistsPaneWindowTest : public WindowTest
{
protected:
    // Three named playlists, the session's first kept.
    QList<::Playlist*> threePlaylists()
    {
        while (session->playlistsCount() < 3)
            if (!session->addNewPlaylist())
                return {};
        QList<::Playlist*> all = session->playlists();
        const char* names[] = {"Opening", "Goals", "Interviews"};
        for (int i = 0; i < 3; ++i)
            all.at(i)->setPlaylistDisplayName(q(names[i]));
        return all;
    }
    QStringList menuTitles(app::PlaylistsViewController* pane)
    {
        pane->menuNeedsUpdate();
        QStringList titles;
        for (QAction* a : pane->playlistsOptionsMenu()->actions())
            if (a->property("tag").toInt() == app::PlaylistsViewController::kPlaylistMenuItemTag)
                titles << a->text();
        return titles;
    }
    QAction* menuEntryFor(app::PlaylistsViewController* pane, ::Playlist* playlist)
    {
        pane->menuNeedsUpdate();
        for (QAction* a : pane->playlistsOptionsMenu()->actions())
            if (a->data().value<QObject*>() == playlist)
                return a;
        return nullptr;
    }
};

// Whether the widget shows whole inside its window (not cut off by the window's edge).
bool showsWhole(QWidget* w)
{
    if (!w || !w->isVisible())
        return false;
    const QRect inWindow(w->mapTo(w->window(), QPoint(0, 0)), w->size());
    return w->window()->rect().contains(inWindow) && w->visibleRegion().boundingRect().size() == w->size();
}

} // namespace

TEST_F(PlaylistsPaneWindowTest, ThePaneIsTheWindowsPlaylistsSideAndShowsThePlaylistsNames)
{
    app::PlaylistsViewController* pane = controller->playlistsViewController();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(controller->playlistsViewControllerObject(), pane);
    EXPECT_EQ(pane->playlistViewController(), controller->playlistViewController());
    // The surfaces' dotted key path "playlistsViewController.playlistViewController".
    EXPECT_EQ(controller->property("playlistsViewController").value<QObject*>(), pane);
    EXPECT_EQ(pane->property("playlistViewController").value<QObject*>(),
              controller->playlistViewController());
    EXPECT_TRUE(pane->isVisible());
    EXPECT_EQ(pane->session(), session.get());
    EXPECT_EQ(controller->playlistTableView(), controller->playlistViewController()->tableView());

    const QList<::Playlist*> all = threePlaylists();
    ASSERT_EQ(all.size(), 3);
    menuEntryFor(pane, all.at(1))->trigger();
    EXPECT_EQ(pane->selectedPlaylist(), all.at(1));
    EXPECT_EQ(controller->playlistViewController()->currentPlaylist(), all.at(1));
    // The selector is the name field with its menu of names; no unique ID shows anywhere.
    EXPECT_EQ(pane->playlistNameTextField()->text(), q("Goals"));
    EXPECT_TRUE(pane->playlistNameTextField()->isVisible());
    EXPECT_FALSE(controller->playlistViewController()->playlistPopupButton()->isVisible());
    EXPECT_EQ(menuTitles(pane), (QStringList{q("Opening"), q("Goals"), q("Interviews")}));
    const QImage shot = Screenshots::grab(*controller->window());
    Screenshots::save(shot, q("main_window_playlists_pane"));
    // The options menu open under the name field: the names, the shown one ticked.
    pane->showPlaylistsOptionsMenu();
    ASSERT_TRUE(waitFor([&] { return pane->playlistsOptionsMenu()->isVisible(); }, 5));
    Screenshots::save(Screenshots::grab(*controller->window()), q("main_window_playlists_options_menu"));
    pane->playlistsOptionsMenu()->close();
    for (::Playlist* p : all)
        for (const QLineEdit* field : controller->window()->findChildren<QLineEdit*>()) {
            if (!field->isVisible())
                continue;
            EXPECT_FALSE(field->text().contains(p->uniqueID())) << field->objectName().toStdString();
        }
}

TEST_F(PlaylistsPaneWindowTest, TheCommandSetsFirstAndLastFlagsFollowThePanesSelection)
{
    app::PlaylistsViewController* pane = controller->playlistsViewController();
    const QList<::Playlist*> all = threePlaylists();
    ASSERT_EQ(all.size(), 3);
    // The pane answers the window's playlist commands.
    EXPECT_EQ(controller->playlistTarget(), static_cast<QLNCommandPlaylistTarget*>(pane));
    // The surfaces' dotted key paths run through the pane to its table.
    KeyPathObserver items(controller,
                          q("playlistsViewController.playlistViewController.selectedVantrelPlaylistItems"),
                          KeyPathObserver::New, [](const KeyPathObserver::Change&) {});
    EXPECT_EQ(items.boundObjects(),
              (QList<QObject*>{controller, pane, controller->playlistViewController()}));
    QList<bool> lastFlags;
    KeyPathObserver last(controller, q("playlistsViewController.isShowingLastPlaylist"), KeyPathObserver::New,
                         [&](const KeyPathObserver::Change& c) { lastFlags << c.newValue.toBool(); });

    struct Step {
        const char* how;
        std::function<void()> act;
        int shown;
    };
    const QList<Step> steps{
        {"the options menu", [&] { menuEntryFor(pane, all.at(1))->trigger(); }, 1},
        {"the Stream Deck's next key",
         [&] { QLNOperatorCommandRegistry::perform(controller, q("streamDeckShowNextPlaylist")); }, 2},
        {"next again at the last",
         [&] { QLNOperatorCommandRegistry::perform(controller, q("streamDeckShowNextPlaylist")); }, 2},
        // The table's own stepping (its Command-( key); the pane's selection follows it.
        {"the table's previous playlist",
         [&] { controller->playlistViewController()->showPreviousPlaylist(); }, 1},
        {"the Stream Deck's previous key",
         [&] { QLNOperatorCommandRegistry::perform(controller, q("streamDeckShowPreviousPlaylist")); }, 0},
        {"previous again at the first",
         [&] { QLNOperatorCommandRegistry::perform(controller, q("streamDeckShowPreviousPlaylist")); }, 0},
        // The shuttle's turn with the playlist focused switches playlists through the same target.
        {"the shuttle turned forward",
         [&] {
             controller->setFocusLocation(QLNFocusLocation::Playlist);
             controller->shuttleValueChangedTo(5, {-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8});
             controller->shuttleValueChangedTo(0, {-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8});
         },
         1},
    };
    for (const Step& s : steps) {
        s.act();
        const int n = s.shown;
        EXPECT_EQ(pane->selectedPlaylist(), all.at(n)) << s.how;
        EXPECT_EQ(controller->playlistViewController()->currentPlaylist(), all.at(n)) << s.how;
        EXPECT_EQ(pane->playlistNameTextField()->text(), all.at(n)->playlistDisplayName()) << s.how;
        EXPECT_EQ(controller->isShowingFirstPlaylist(), n == 0) << s.how;
        EXPECT_EQ(controller->isShowingLastPlaylist(), n == 2) << s.how;
        EXPECT_EQ(controller->statusOfActionWithSelectorName(q("streamDeckShowPreviousPlaylist"), {}),
                  n == 0 ? 0 : 1)
            << s.how;
        EXPECT_EQ(controller->statusOfActionWithSelectorName(q("streamDeckShowNextPlaylist"), {}),
                  n == 2 ? 0 : 1)
            << s.how;
    }

    // Told each time the flag turned: on at the third playlist, off again on the way back.
    EXPECT_EQ(lastFlags, (QList<bool>{true, false})) << "told when it turned, not at every step";

    // A new playlist from the Stream Deck is the pane's selection and the last one.
    ASSERT_TRUE(QLNOperatorCommandRegistry::perform(controller, q("streamDeckCreateNewPlaylist")));
    ASSERT_EQ(session->playlistsCount(), 4);
    EXPECT_EQ(pane->selectedPlaylist(), session->playlists().last());
    EXPECT_TRUE(controller->isShowingLastPlaylist());
    EXPECT_FALSE(controller->isShowingFirstPlaylist());
}

TEST_F(PlaylistsPaneWindowTest, TheDefaultWindowFitsA1920By1080ScreenWithItsButtonsWhole)
{
    QScreen* screen = controller->window()->screen();
    ASSERT_NE(screen, nullptr);
    ASSERT_GE(screen->geometry().width(), 1920) << "the x11 tests run on a 1920 x 1080 screen";
    QMainWindow* window = controller->window();
    QTest::qWait(50);
    const QImage shot = Screenshots::grab(*window);
    Screenshots::save(shot, q("main_window_default_1920x1080"));
    const QSize minimum = window->minimumSizeHint().expandedTo(window->minimumSize());
    EXPECT_LE(minimum.width(), 1920) << minimum.width();
    EXPECT_LE(minimum.height(), 1080) << minimum.height();
    EXPECT_LE(window->frameGeometry().width(), 1920) << window->frameGeometry().width();
    EXPECT_LE(window->frameGeometry().height(), 1080) << window->frameGeometry().height();
    for (QWidget* w : {static_cast<QWidget*>(controller->showHideRightAreaButton()),
                       static_cast<QWidget*>(controller->showHideLeftAreaButton()),
                       static_cast<QWidget*>(controller->playlistViewController()->actionsButton())})
        EXPECT_TRUE(showsWhole(w)) << w->objectName().toStdString();
    // The playlist's time fields show their text whole.
    for (QLabel* field : {controller->playlistViewController()->elapsedTimeField(),
                          controller->playlistViewController()->remainingTimeField()})
        EXPECT_LE(field->fontMetrics().horizontalAdvance(field->text()), field->contentsRect().width())
            << field->text().toStdString();
    QWidget* browser = controller->clipsMarkersViewController();
    for (QAbstractButton* b : browser->findChildren<QAbstractButton*>()) {
        if (!b->isVisibleTo(browser))
            continue;
        EXPECT_TRUE(showsWhole(b)) << b->objectName().toStdString() << " " << b->text().toStdString();
    }
}

// A real drag inside the window: two clips pressed on in the Browser, dragged by the mouse over
// the playlist table and released there, then a ProRes movie made by ffmpeg dropped as a file:
// three rows, which the playlist's file holds (read by plistlib).
TEST_F(PlaylistsPaneWindowTest, TwoBrowserClipsDraggedAndAMovieDroppedMakeThreeRows)
{
    if (QGuiApplication::platformName() != q("xcb"))
        GTEST_SKIP() << "a drag runs on the X server";
    if (!peer::havePrograms({"/usr/bin/python3", "ffmpeg"}))
        GTEST_SKIP() << "python3 or ffmpeg missing";
    app::PlaylistsViewController* pane = controller->playlistsViewController();
    app::PlaylistViewController* table = controller->playlistViewController();
    if (session->playlistsCount() == 0) {
        ASSERT_NE(session->addNewPlaylist(), nullptr);
    }
    auto* playlist = dynamic_cast<engines::Playlist*>(session->playlistAtIndex(0));
    ASSERT_NE(playlist, nullptr);
    pane->setSelectedPlaylist(playlist);
    playlist->setAutosavingDelay(50);

    app::ClipsMarkersViewController* browser = controller->clipsMarkersViewController();
    for (const char* name : {"Goal", "Save"}) {
        auto e = std::make_shared<engines::ClipMarkerInfo>();
        e->setName(q(name));
        e->setInPoint(2);
        e->setOutPoint(6);
        e->setDuration(4, false);
        browser->document()->addClipMarker(e);
    }
    QAbstractItemView* from = browser->tableView();
    ASSERT_TRUE(waitFor([&] { return from->model()->rowCount() == 2; }, 5));
    from->selectAll();
    QWidget* source = from->viewport();
    QWidget* target = table->tableView()->viewport();
    const QPoint start = from->visualRect(from->model()->index(0, 0)).center();
    const QPoint end = target->rect().center();

    // The drag loop runs inside the press-and-move that starts it: the rest of the gesture waits
    // on a timer for the drag to have begun (the Browser then holds the dragged clips).
    QTimer gesture;
    gesture.setInterval(50);
    QObject::connect(&gesture, &QTimer::timeout, target, [&] {
        if (browser->draggingClips().size() != 2)
            return;
        gesture.stop();
        for (int i = 1; i <= 5; ++i)
            QTest::mouseMove(target, end + QPoint(0, i), 20);
        Screenshots::save(Screenshots::grab(*controller->window()), q("main_window_drag_over_playlist"));
        QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, end + QPoint(0, 5), 20);
    });
    gesture.start();
    QTest::mousePress(source, Qt::LeftButton, Qt::NoModifier, start);
    for (int i = 1; i <= 4; ++i)
        QTest::mouseMove(source, start + QPoint(10 * i, 0), 20);
    ASSERT_TRUE(waitFor([&] { return table->playlistItems().size() == 2; }, 10))
        << table->playlistItems().size();
    gesture.stop();

    // A movie from the file manager, below the two clips.
    const QString movie = dir.filePath(q("clip.mov"));
    const peer::ToolRun made =
        peer::runTool(q("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25",
                                    "-frames:v", "5", "-c:v", "prores_ks", "-profile:v", "0", movie});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(movie)});
    const QPoint below =
        table->tableView()->visualRect(table->tableView()->model()->index(1, 0)).bottomLeft() + QPoint(10, 8);
    QDragEnterEvent enter(below, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(below, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    ASSERT_TRUE(move.isAccepted());
    QDropEvent drop(QPointF(below), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    ASSERT_EQ(table->playlistItems().size(), 3);

    const QString file = playlist->fileURL().toLocalFile();
    ASSERT_FALSE(file.isEmpty());
    QString read;
    EXPECT_TRUE(waitFor(
        [&] {
            const peer::ToolRun r = peer::runTool(
                q("/usr/bin/python3"),
                {q("-c"),
                 q("import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                   "print(';'.join('%s,%s' % (i['name'], i['isExternal']) for i in d['playlistItems']))"),
                 file});
            read = QString::fromUtf8(r.out).trimmed();
            return read == q("Goal,False;Save,False;clip,True");
        },
        20))
        << read.toStdString();
}

// A real move inside the table: row "a" pressed on, dragged by the mouse and released above row
// "d" lands there, and nothing else of the table changes when the drag ends; one undo puts it back.
TEST_F(PlaylistsPaneWindowTest, ARowDraggedByTheMouseWithinTheTableMovesAndOneUndoPutsItBack)
{
    if (QGuiApplication::platformName() != q("xcb"))
        GTEST_SKIP() << "a drag runs on the X server";
    app::PlaylistViewController* table = controller->playlistViewController();
    if (session->playlistsCount() == 0) {
        ASSERT_NE(session->addNewPlaylist(), nullptr);
    }
    auto* playlist = dynamic_cast<engines::Playlist*>(session->playlistAtIndex(0));
    ASSERT_NE(playlist, nullptr);
    controller->playlistsViewController()->setSelectedPlaylist(playlist);
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        auto clip = std::make_shared<engines::VantrelPlaylistItem>();
        clip->setName(q(name));
        clip->setDuration(4);
        playlist->addPlaylistItem(clip);
    }
    playlist->undoManager()->checkpoint();
    const auto names = [&] {
        QStringList n;
        for (const auto& item : table->playlistItems())
            n << item->name();
        return n;
    };
    ASSERT_EQ(names(), (QStringList{"a", "b", "c", "d", "e"}));

    QAbstractItemView* view = table->tableView();
    QWidget* viewport = view->viewport();
    const QPoint start = view->visualRect(view->model()->index(0, 0)).center();
    const QPoint end = view->visualRect(view->model()->index(3, 0)).topLeft() + QPoint(20, 3);
    QTimer gesture;
    gesture.setInterval(50);
    QObject::connect(&gesture, &QTimer::timeout, viewport, [&] {
        if (table->draggingRowIndexes().isEmpty())
            return;
        gesture.stop();
        for (int i = 1; i <= 5; ++i)
            QTest::mouseMove(viewport, end + QPoint(i, 0), 20);
        Screenshots::save(Screenshots::grab(*table), q("playlist_row_drag_in_window"));
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, end + QPoint(5, 0), 20);
    });
    gesture.start();
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, start);
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, start);
    for (int i = 1; i <= 4; ++i)
        QTest::mouseMove(viewport, start + QPoint(0, 6 * i), 20);
    ASSERT_TRUE(waitFor(
        [&] {
            return names() == QStringList({"b", "c", "a", "d", "e"});
        },
        10))
        << names().join(u',').toStdString();
    gesture.stop();
    QTest::qWait(100);
    EXPECT_EQ(names(), (QStringList{"b", "c", "a", "d", "e"})) << "the drag's end removes nothing";
    playlist->undoManager()->checkpoint();
    playlist->undoManager()->undo();
    EXPECT_EQ(names(), (QStringList{"a", "b", "c", "d", "e"}));
}
