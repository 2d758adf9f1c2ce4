// The actions menu: nothing on an empty playlist, a context click outside the selection acting on
// that row alone, the angle ticked only when every involved clip uses it, and the playlist's export
// to the default or a chosen location of the session, its cancelling and its warnings.
#include <QMenu>

#include "app/playlists/PlaylistsLog.h"
#include "app/playlists/tests/PlaylistPaneTestSupport.h"

using namespace panetest;

namespace
{

class PlaylistActionsMenuTest : public PaneTest
{
protected:
    QAction* find(QMenu& menu, const char* name)
    {
        for (QAction* a : menu.actions())
            if (a->objectName() == q(name) || (a->menu() && a->menu()->objectName() == q(name)))
                return a;
        return nullptr;
    }
    QStringList ticks(QMenu& menu)
    {
        QStringList t;
        for (QAction* a : find(menu, "playlistSelectAngleMenuItem")->menu()->actions())
            if (a->isChecked())
                t << a->text();
        return t;
    }
};

class RecordedBatch : public MovieExportSession
{
public:
    void cancelExport() override
    {
        ++cancels;
        setStatus(Cancelled);
    }
    void removeWarnings() override { ++warningClears; }
    int cancels = 0, warningClears = 0;
};

class PlaylistExports : public MovieExportController
{
public:
    struct Call {
        QString name;
        ExportLocation* location;
        QStringList displayNames;
    };
    std::shared_ptr<MovieExportSession> exportPlaylistWithName(const QString& name,
                                                               const MovieExportLists& lists,
                                                               ExportLocation* location) override
    {
        calls.append({name, location, lists.displayNames});
        last = std::make_shared<RecordedBatch>();
        last->setStatus(MovieExportSession::Running);
        return last;
    }
    QList<Call> calls;
    std::shared_ptr<RecordedBatch> last;
};

class ActivityCounter : public QLNVantrelAppDelegate
{
public:
    void showActivityWindowController(QObject*) override { ++shown; }
    int shown = 0;
};

// The playlist's exports recorded, the locations "Server" (the default) and "Desk".
class ExportFactory : public apptesting::ExportsFactory<PlaylistExports>
{
public:
    QLNVantrelAppDelegate& appDelegate() override { return activity; }
    static inline ActivityCounter activity;
};

class PlaylistExportMenuTest : public PlaylistActionsMenuTest
{
protected:
    void installFactory() override { QLNSessionObjectFactory::install(std::make_unique<ExportFactory>()); }
};

} // namespace

TEST_F(PlaylistExportMenuTest, ExportEntriesGoToTheSessionsLocationsAndCancelTheRunningExport)
{
    ASSERT_NE(ExportFactory::exports, nullptr);
    ASSERT_NE(ExportFactory::locations, nullptr);
    PlaylistExports& exports = *ExportFactory::exports;
    apptesting::ServerAndDesk& locations = *ExportFactory::locations;
    playlist->setPlaylistDisplayName(q("Highlights"));
    NamedInput* cam = addInput("I1", "Cam 1");
    addClip("A", cam);
    addClip("B", cam);

    QMenu menu;
    view->buildActionsMenu(&menu, -1, true);
    QAction* exportItem = find(menu, "exportPlaylistMenuItem");
    QAction* exportTo = find(menu, "exportPlaylistToMenuItem");
    QAction* cancel = find(menu, "cancelPlaylistExportationMenuItem");
    ASSERT_TRUE(exportItem && exportTo && cancel);
    QStringList names;
    for (QAction* a : exportTo->menu()->actions())
        names << a->text();
    EXPECT_EQ(names, (QStringList{q("Server"), q("Desk")})) << "the session's locations in their order";
    EXPECT_FALSE(cancel->isEnabled()) << "nothing to cancel before an export";

    // Export: the default location, the whole playlist under its name.
    exportItem->trigger();
    ASSERT_EQ(exports.calls.size(), 1);
    EXPECT_EQ(exports.calls.at(0).name, q("Highlights"));
    EXPECT_EQ(exports.calls.at(0).location, &locations.server);
    EXPECT_EQ(playlist->movieExportSession(), exports.last);
    // The running export can be cancelled from the menu built again.
    view->buildActionsMenu(&menu, -1, true);
    cancel = find(menu, "cancelPlaylistExportationMenuItem");
    ASSERT_TRUE(cancel->isEnabled());
    const std::shared_ptr<RecordedBatch> first = exports.last;
    cancel->trigger();
    EXPECT_EQ(first->cancels, 1);
    view->buildActionsMenu(&menu, -1, true);
    EXPECT_FALSE(find(menu, "cancelPlaylistExportationMenuItem")->isEnabled()) << "a cancelled export";

    // Export To: the chosen location; a context menu on a row exports the whole playlist too.
    view->buildActionsMenu(&menu, 1, false);
    find(menu, "exportPlaylistToMenuItem")->menu()->actions().at(1)->trigger();
    ASSERT_EQ(exports.calls.size(), 2);
    EXPECT_EQ(exports.calls.at(1).location, &locations.desk);

    // Command-E in the table: the default location.
    focusTable();
    key(Qt::Key_E, Qt::ControlModifier, q("\x05"));
    ASSERT_EQ(exports.calls.size(), 3);
    EXPECT_EQ(exports.calls.at(2).location, &locations.server);

    // The warnings go and the activity window shows.
    const int shownBefore = ExportFactory::activity.shown;
    view->warningsButtonPushed();
    EXPECT_EQ(exports.last->warningClears, 1);
    EXPECT_EQ(ExportFactory::activity.shown, shownBefore + 1);

    // Without a default location, or with one no longer in the list: nothing is exported, a line says so.
    PaneLogLines log;
    locations.hasDefault = false;
    view->exportPlaylist();
    ExportLocation stale;
    view->exportPlaylistToLocation(&stale);
    EXPECT_EQ(exports.calls.size(), 3);
    EXPECT_EQ(log.lines().count(q("Playlist: No export location to export playlist \"Highlights\" to")), 2);
}

TEST_F(PlaylistActionsMenuTest, InvolvedItemsAndTheAngleTick)
{
    QMenu menu;
    view->buildActionsMenu(&menu, -1, true);
    EXPECT_TRUE(menu.actions().isEmpty()) << "an empty playlist hides every entry";

    NamedInput* cam1 = addInput("I1", "Cam 1");
    NamedInput* cam2 = addInput("I2", "Cam 2");
    const auto a = addClip("A", cam1), b = addClip("B", cam1), c = addClip("C", cam2);
    const auto movie = addItem("M", 5);
    view->selectRowIndexes(QLNIndexSet{0, 1}, false);
    view->buildActionsMenu(&menu, -1, true);
    EXPECT_EQ(view->menuCurrentlyInvolvedPlaylistItems(-1, true), (QList<engines::PlaylistItemRef>{a, b}));
    EXPECT_EQ(ticks(menu), QStringList{q("Cam 1")});
    // A context click on row 2, outside the selection: that row alone.
    view->buildActionsMenu(&menu, 2, false);
    EXPECT_EQ(view->menuCurrentlyInvolvedPlaylistItems(2, true), (QList<engines::PlaylistItemRef>{c}));
    EXPECT_EQ(ticks(menu), QStringList{q("Cam 2")});
    // Clips of two inputs: no tick; choosing one sets it on all of them.
    view->selectRowIndexes(QLNIndexSet{0, 1, 2}, false);
    view->buildActionsMenu(&menu, 1, false);
    EXPECT_TRUE(ticks(menu).isEmpty());
    find(menu, "playlistSelectAngleMenuItem")->menu()->actions().at(1)->trigger();
    EXPECT_EQ(a->input(), cam2);
    EXPECT_EQ(c->input(), cam2);
    // Only a movie involved: rate and angle are disabled.
    view->buildActionsMenu(&menu, 3, false);
    EXPECT_FALSE(find(menu, "playlistSetPlaybackRateMenuItem")->isEnabled());
    EXPECT_FALSE(find(menu, "playlistSelectAngleMenuItem")->isEnabled());
    Q_UNUSED(movie);
}
