// The playlists pane over a session of its own: stepping through three playlists and the first
// and last flags, the options menu's entries, and renaming through the name field (an empty name
// beeps and keeps the editing, an unchanged one reports it, a new one reaches the file).
#include <QMenu>

#include "app/playlists/PlaylistsViewController.h"
#include "app/playlists/tests/PlaylistPaneTestSupport.h"
#include "platform/testing/PeerTools.h"

using namespace panetest;

namespace
{

// Sits between the name field and its real delegate: it records how an edit ended and then passes
// the call on, so the pane behaves as it would without the spy. The next delegate is held as a
// plain pointer, is not owned, and must be non-null and alive while the field can still call the
// spy.
class FinishedSpy : public app::ImprovedEditingTextFieldDelegate
{
public:
    explicit FinishedSpy(app::ImprovedEditingTextFieldDelegate* next) : m_next(next) {}
    void textFieldFinishedEditingWithModifications(app::ImprovedEditingTextField* f, bool unchanged) override
    {
        flags << unchanged;
        m_next->textFieldFinishedEditingWithModifications(f, unchanged);
    }
    bool controlTextShouldEndEditing(app::ImprovedEditingTextField* f) override
    {
        // The next delegate's verdict is returned untouched; a fixed answer here would change
        // whether the field may stop editing and so defeat the test of the empty name.
        return m_next->controlTextShouldEndEditing(f);
    }
    QList<bool> flags;

private:
    app::ImprovedEditingTextFieldDelegate* m_next;
};

// Each test gets its own session, a visible pane on it and a beep counter that starts at 0.
class PlaylistsPaneTest : public apptesting::SessionPackageTest
{
protected:
    void SetUp() override
    {
        // A fatal failure inside a helper only leaves that helper; the macro makes SetUp return
        // too, before the session is used.
        ASSERT_NO_FATAL_FAILURE(openSession());
        session->createDefaultPlaylist();
        // The sink is set on the class, not on a pane, and captures this fixture, so TearDown has
        // to replace it.
        app::PlaylistsViewController::setBeepSink([this] { ++beeps; });
        pane = std::make_unique<app::PlaylistsViewController>();
        pane->resize(480, 400);
        pane->setSession(session.get());
        pane->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    }
    void TearDown() override
    {
        // The pane was handed a raw session pointer, so it goes before the base class tears its
        // own state down.
        pane.reset();
        SessionPackageTest::TearDown();
        // Without this, a beep after the test would increment a counter in a destroyed fixture.
        app::PlaylistsViewController::setBeepSink({});
    }
    // Turns the playlist entries into comparable strings: other menu entries are dropped by their
    // tag, and a checked entry gets " *" at its end, so a ticked "A" reads "A *".
    QStringList menuTitles()
    {
        // The menu is not opened here, so its entries are brought up to date by hand before they
        // are read.
        pane->menuNeedsUpdate();
        QStringList titles;
        for (QAction* a : pane->playlistsOptionsMenu()->actions())
            if (a->property("tag").toInt() == app::PlaylistsViewController::kPlaylistMenuItemTag)
                titles << a->text() + (a->isChecked() ? q(" *") : QString());
        return titles;
    }
    void type(int key) { QTest::keyClick(pane->playlistNameTextField(), Qt::Key(key), Qt::NoModifier); }

    std::unique_ptr<app::PlaylistsViewController> pane;
    int beeps = 0;
};

} // namespace

TEST_F(PlaylistsPaneTest, NextAndPreviousStepThroughThePlaylistsAndSetTheFlags)
{
    ASSERT_EQ(session->playlistsCount(), 1);
    session->playlistAtIndex(0)->setPlaylistDisplayName(q("A"));
    pane->addNewPlaylistAndStartEditingName(false);
    pane->addNewPlaylistAndStartEditingName(false);
    // The default playlist plus two added ones: three is the smallest count with a middle entry,
    // where both flags are false.
    ASSERT_EQ(session->playlistsCount(), 3);
    const QList<::Playlist*> all = session->playlists();
    pane->setSelectedPlaylist(all.at(1));
    EXPECT_FALSE(pane->isShowingFirstPlaylist());
    EXPECT_FALSE(pane->isShowingLastPlaylist());
    EXPECT_EQ(pane->playlistViewController()->currentPlaylist(), all.at(1));

    pane->showNextPlaylist();
    EXPECT_EQ(pane->selectedPlaylist(), all.at(2));
    EXPECT_EQ(pane->playlistViewController()->currentPlaylist(), all.at(2));
    EXPECT_TRUE(pane->isShowingLastPlaylist());
    EXPECT_EQ(pane->playlistNameTextField()->text(), all.at(2)->playlistDisplayName());
    pane->showNextPlaylist();
    EXPECT_EQ(pane->selectedPlaylist(), all.at(2)) << "nothing after the last";

    // Two steps back from index 2: first to 1, then to 0.
    pane->showPreviousPlaylist();
    pane->showPreviousPlaylist();
    EXPECT_EQ(pane->selectedPlaylist(), all.at(0));
    EXPECT_TRUE(pane->isShowingFirstPlaylist());
    pane->showPreviousPlaylist();
    EXPECT_EQ(pane->selectedPlaylist(), all.at(0)) << "nothing before the first";

    // The menu lists them in order with a tick on the shown one; a nameless one as empty.
    all.at(1)->setPlaylistDisplayName(QString());
    const QStringList titles = menuTitles();
    ASSERT_EQ(titles.size(), 3);
    EXPECT_EQ(titles.at(0), all.at(0)->playlistDisplayName() + q(" *"));
    EXPECT_EQ(titles.at(1), QString());
    // The entry is found by the playlist stored in its data, not by its title, and handed straight
    // to the action handler in place of a click.
    pane->playlistMenuItemAction([&] {
        for (QAction* a : pane->playlistsOptionsMenu()->actions())
            if (a->property("tag").toInt() == app::PlaylistsViewController::kPlaylistMenuItemTag &&
                a->data().value<QObject*>() == all.at(2))
                return a;
        // The cast gives this return the same type as the one in the loop, which the lambda's
        // deduced return type requires.
        return static_cast<QAction*>(nullptr);
    }());
    EXPECT_EQ(pane->playlistViewController()->currentPlaylist(), all.at(2));

    // No session: no selection, both flags.
    pane->setSession(nullptr);
    EXPECT_TRUE(pane->isShowingFirstPlaylist());
    EXPECT_TRUE(pane->isShowingLastPlaylist());
}

TEST_F(PlaylistsPaneTest, RenamingRefusesAnEmptyNameAndReachesTheFile)
{
    if (!peer::havePrograms({"/usr/bin/python3"}))
        GTEST_SKIP() << "python3 missing";
    auto* playlist = dynamic_cast<engines::Playlist*>(pane->selectedPlaylist());
    ASSERT_NE(playlist, nullptr);
    // A short delay lets the autosave land well within the polling time at the end of the test.
    playlist->setAutosavingDelay(50);
    FinishedSpy spy(pane.get());
    pane->playlistNameTextField()->setDelegate(&spy);
    app::ImprovedEditingTextField* field = pane->playlistNameTextField();
    pane->activateWindow();
    // Keyboard focus needs an active window, and editing the name depends on that focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(pane.get()));

    // Unchanged: YES.
    pane->startEditingCurrentPlaylistName();
    ASSERT_TRUE(waitFor([&] { return field->isEditing(); }, 5));
    const QString before = field->text();
    type(Qt::Key_Return);
    EXPECT_FALSE(field->isEditing());
    EXPECT_TRUE(field->isReadOnly());
    EXPECT_EQ(spy.flags, QList<bool>{true});

    // Empty: a beep, the editing goes on.
    pane->startEditingCurrentPlaylistName();
    ASSERT_TRUE(waitFor([&] { return field->isEditing(); }, 5));
    field->clear();
    type(Qt::Key_Return);
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(field->isEditing());
    EXPECT_FALSE(field->isReadOnly());

    // A new name: NO, and the file holds it.
    QTest::keyClicks(field, q("Goals"));
    type(Qt::Key_Return);
    // Three Returns but two flags: true for the unchanged name, nothing for the refused empty one,
    // false for "Goals".
    EXPECT_EQ(spy.flags, (QList<bool>{true, false}));
    EXPECT_EQ(playlist->playlistDisplayName(), q("Goals"));
    EXPECT_NE(before, q("Goals"));
    // The focus goes back to the table once the key is over.
    EXPECT_TRUE(waitFor([&] { return pane->playlistViewController()->tableView()->hasFocus(); }, 5));
    const QString file = playlist->fileURL().toLocalFile();
    ASSERT_FALSE(file.isEmpty());
    // The save happens later, so the file is read again until it matches; a missing or older file
    // just gives different output and another try. Reading it with plistlib checks the format
    // independently of the application's own code.
    EXPECT_TRUE(waitFor(
        [&] {
            const peer::ToolRun r = peer::runTool(
                q("/usr/bin/python3"),
                {q("-c"),
                 q("import plistlib,sys; print(plistlib.load(open(sys.argv[1],'rb'))['displayName'])"),
                 file});
            return QString::fromUtf8(r.out).trimmed() == q("Goals");
        },
        20));
    // The spy is a local while the field lives until TearDown, so the pane becomes the delegate
    // again first.
    pane->playlistNameTextField()->setDelegate(pane.get());
}

TEST_F(PlaylistsPaneTest, APlaylistAPlayerHasQueuedIsListedAsPlaying)
{
    pane->addNewPlaylistAndStartEditingName(false);
    const QList<::Playlist*> all = session->playlists();
    ASSERT_EQ(all.size(), 2);
    all.at(0)->setPlaylistDisplayName(q("Opening"));
    all.at(1)->setPlaylistDisplayName(q("Goals"));
    pane->setSelectedPlaylist(all.at(0));
    auto* goals = dynamic_cast<engines::Playlist*>(all.at(1));
    ASSERT_NE(goals, nullptr);
    const engines::PlaylistItemRef item = playbacktest::makeItem(q("M"), 5, 0);
    goals->addPlaylistItem(item);
    auto made = std::make_unique<engines::PlaylistPlaybackController>(
        std::make_unique<playbacktest::ScriptedPlayoutEngine>());
    // The plain pointer is taken before ownership moves to the session; afterwards "made" is
    // empty.
    engines::PlaylistPlaybackController* player = made.get();
    session->addPlaylistPlaybackController(std::move(made));
    EXPECT_EQ(menuTitles(), (QStringList{q("Opening *"), q("Goals")}));

    // Queued on a player: the entry says so, the shown one keeps its tick.
    player->queuedItemsDidChange({dictionaryOf(item)});
    // The queue report is delivered by a direct call, with no playback needed. Tick and playing
    // mark are independent: "Opening" is shown, "Goals" is queued.
    EXPECT_EQ(menuTitles(), (QStringList{q("Opening *"), q("Goals (Playing)")}));
    pane->setSelectedPlaylist(all.at(1));
    EXPECT_EQ(menuTitles(), (QStringList{q("Opening"), q("Goals (Playing) *")}));
    // The name field shows the name alone.
    EXPECT_EQ(pane->playlistNameTextField()->text(), q("Goals"));
    player->queuedItemsDidChange({});
    EXPECT_EQ(menuTitles(), (QStringList{q("Opening"), q("Goals *")}));
}
