// The playlist pane over a session's playlist and a player with a scripted playout engine: rows
// follow the playlist's insertions and removals, the play rules, the selection commands, the
// table's keys, the output pop-up with the timing display, and the counter menu.
#include <QAbstractItemModelTester>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>

#include "app/playlists/QLNPopUpButton.h"
#include "app/playlists/tests/PlaylistPaneTestSupport.h"
#include "app/widgets/PlaybackProgressionView.h"
#include "app/widgets/QLNLongPressButton.h"
#include "platform/testing/PeerTools.h"

using namespace panetest;

namespace
{

class PlaylistPaneTest : public PaneTest
{
protected:
    // Three 10 s items A, B, C.
    void addThree() { items << addItem("A", 10) << addItem("B", 10) << addItem("C", 10); }
    QStringList calls() { return engine->take(); }
    QList<engines::PlaylistItemRef> items;
};

} // namespace

TEST_F(PlaylistPaneTest, RowsAreInsertedAndRemovedAsThePlaylistReportsThem)
{
    QAbstractItemModelTester tester(view->tableModel(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(view->tableModel(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(view->tableModel(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(view->tableModel(), &QAbstractItemModel::modelReset);
    EXPECT_FALSE(view->actionsButton()->isEnabled());
    addThree();
    EXPECT_EQ(view->tableModel()->rowCount(), 3);
    EXPECT_EQ(inserted.count(), 3);
    EXPECT_TRUE(view->actionsButton()->isEnabled());
    EXPECT_EQ(view->selectionInfoLabel()->text(), q("Playlist: 00:00:30:00 (3 items)"));
    // Two items inserted at once land where the playlist put them.
    const auto x = playbacktest::makeItem(q("X"), 5), y = playbacktest::makeItem(q("Y"), 5);
    playlist->insertPlaylistItems({x, y}, QLNIndexSet{1, 3}, false);
    QStringList names;
    for (int r = 0; r < view->tableModel()->rowCount(); ++r)
        names << view->tableModel()->itemAtRow(r)->name();
    EXPECT_EQ(names, (QStringList{q("A"), q("X"), q("B"), q("Y"), q("C")}));

    // The selection of the rows that stay survives the removal of others.
    view->selectRowIndexes(QLNIndexSet(4), false);
    EXPECT_EQ(view->selectionInfoLabel()->text(), q("Selection: 00:00:10:00 (1 item)"));
    EXPECT_TRUE(view->removeButton()->isEnabled());
    playlist->removePlaylistItemsAtIndexes(QLNIndexSet{1, 3}, false);
    EXPECT_EQ(view->tableModel()->rowCount(), 3);
    EXPECT_GE(removed.count(), 1);
    EXPECT_EQ(reset.count(), 0) << "no reload for insertions and removals";
    EXPECT_EQ(view->selectedPlaylistItem(), items[2]);
}

TEST_F(PlaylistPaneTest, PlayRules)
{
    addThree();
    playlist->setLoop(true);
    RoutedOutput* out = addOutput("out");
    out->setInputEnginePlaylistPlaybackController(nullptr, player.get(), false);
    report(1, nullptr);
    calls();

    // The last item holding its last frame: play takes the next valid one, looping to the first.
    report(4, items[2]);
    ASSERT_EQ(items[2]->playbackStatus(), 4);
    view->playButtonPushed();
    EXPECT_EQ(player->itemToPlay(), items[0]);
    // Paused: play resumes; playing: play does nothing.
    report(3, items[1]);
    calls();
    view->playButtonPushed();
    EXPECT_EQ(calls(), QStringList{q("pausePlayback NO")});
    report(2, items[1]);
    calls();
    view->playButtonPushed();
    EXPECT_TRUE(calls().isEmpty());
    // The window's toggle pauses a playing item and resumes a paused one.
    view->performPlayOnPlaylistItem(true);
    EXPECT_EQ(calls(), QStringList{q("pausePlayback YES")});
    report(3, items[1]);
    view->performPlayOnPlaylistItem(true);
    EXPECT_EQ(calls(), QStringList{q("pausePlayback NO")});

    // The player holds an item of another playlist: play switches it to this one's first.
    engines::Playlist other;
    const auto foreign = playbacktest::makeItem(q("F"), 10);
    other.addPlaylistItem(foreign);
    player->setPlaylist(&other);
    report(2, foreign);
    report(1, nullptr); // stopped
    foreign->setPlaybackStatus(0);
    view->tableView()->clearSelection();
    view->playButtonPushed();
    EXPECT_EQ(player->playlist(), playlist);
    EXPECT_EQ(player->itemToPlay(), items[0]);
    // With a row selected, the stopped first item cues the selected row instead.
    player->setPlaylist(&other);
    view->selectRowIndexes(QLNIndexSet(2), false);
    view->playButtonPushed();
    EXPECT_EQ(player->playlist(), playlist);
    EXPECT_EQ(player->itemToPlay(), items[2]);
    out->setInputEnginePlaylistPlaybackController(nullptr, nullptr, false);
    player->setPlaylist(nullptr);
}

TEST_F(PlaylistPaneTest, HoldingTheLastFrameMovesTheSelectionWithoutChainAndChainFollowsThePlayingRow)
{
    addThree();
    report(1, nullptr);
    playlist->setChain(false);
    report(4, items[0]);
    ASSERT_TRUE(waitFor([&] { return selection() == QLNIndexSet(1); }, 5));
    EXPECT_EQ(player->itemToPlay(), nullptr) << "nothing is cued";
    // With chain on, a playing row is scrolled to.
    for (int i = 0; i < 40; ++i)
        addItem("more", 10);
    playlist->setChain(true);
    report(2, items[2]);
    report(2, playlist->playlistItemAtIndex(30));
    EXPECT_TRUE(waitFor([&] { return view->tableView()->verticalScrollBar()->value() > 0; }, 5));
}

TEST_F(PlaylistPaneTest, ExtendingTheSelectionByCommand)
{
    for (int i = 0; i < 10; ++i)
        addItem("row", 10);
    // No selection: row 0.
    view->selectNextClipByPreservingCurrentSelection(true);
    EXPECT_EQ(selection(), QLNIndexSet(0));
    // A single row 4, then 4 to 6 by extending down; once more gives 4 to 7; up drops 7.
    view->selectRowIndexes(QLNIndexSet(4), false);
    view->selectNextClipByPreservingCurrentSelection(true);
    view->selectNextClipByPreservingCurrentSelection(true);
    EXPECT_EQ(selection(), (QLNIndexSet{4, 5, 6}));
    view->selectNextClipByPreservingCurrentSelection(true);
    EXPECT_EQ(selection(), (QLNIndexSet{4, 5, 6, 7}));
    view->selectPreviousClipByPreservingCurrentSelection(true);
    EXPECT_EQ(selection(), (QLNIndexSet{4, 5, 6}));
    // Moving (no extension) goes past the ends of the selection; at the ends nothing changes.
    view->selectNextClipByPreservingCurrentSelection(false);
    EXPECT_EQ(selection(), QLNIndexSet(7));
    view->selectRowIndexes(QLNIndexSet(9), false);
    view->selectNextClipByPreservingCurrentSelection(false);
    EXPECT_EQ(selection(), QLNIndexSet(9));
    view->selectRowIndexes(QLNIndexSet(0), false);
    view->selectPreviousClipByPreservingCurrentSelection(true);
    EXPECT_EQ(selection(), QLNIndexSet(0));
    // Extending up from a single row 6 grows upwards; down from there drops the top row.
    view->selectRowIndexes(QLNIndexSet(6), false);
    view->selectPreviousClipByPreservingCurrentSelection(true);
    EXPECT_EQ(selection(), (QLNIndexSet{5, 6}));
    view->selectNextClipByPreservingCurrentSelection(true);
    EXPECT_EQ(selection(), QLNIndexSet(6));
}

TEST_F(PlaylistPaneTest, DeletingThePlayingRowCuesTheNewFirstOne)
{
    addThree();
    report(1, nullptr);
    report(2, items[0]);
    calls();
    // Another row: playback goes on.
    view->selectRowIndexes(QLNIndexSet(2), false);
    view->removeSelectedPlaylistItems();
    EXPECT_TRUE(calls().isEmpty());
    EXPECT_EQ(view->tableModel()->rowCount(), 2);
    // The playing row: the new first row is cued.
    view->selectRowIndexes(QLNIndexSet(0), false);
    view->removeSelectedPlaylistItems();
    EXPECT_EQ(view->tableModel()->rowCount(), 1);
    EXPECT_EQ(player->itemToPlay(), items[1]);
    EXPECT_TRUE(presenter->shown().isEmpty()) << "no confirmation";
    // The question nobody asks: "Cancel" alone answers no.
    presenter->answer(q("Cancel"));
    EXPECT_FALSE(view->areYouSureToDeleteSelection());
    presenter->answer(q("OK"));
    EXPECT_TRUE(view->areYouSureToDeleteSelection());
    EXPECT_EQ(presenter->shown().last().message, q("Are you sure you want to delete the selected clip?"));
}

TEST_F(PlaylistPaneTest, TransportKeys)
{
    addThree();
    RoutedOutput* out = addOutput("out");
    out->setInputEnginePlaylistPlaybackController(nullptr, player.get(), false);
    report(1, nullptr);
    focusTable();
    calls();

    // Space without a current item cues from the selection (none: the first item).
    key(Qt::Key_Space, Qt::NoModifier, q(" "));
    EXPECT_EQ(player->itemToPlay(), items[0]);
    report(2, items[0]);
    calls();
    key(Qt::Key_Space, Qt::NoModifier, q(" "));
    EXPECT_EQ(calls(), QStringList{q("pausePlayback YES")});
    // Alt-space cues the selected row even while one plays.
    report(2, items[0]);
    view->selectRowIndexes(QLNIndexSet(2), false);
    calls();
    key(Qt::Key_Space, Qt::AltModifier, q(" "));
    EXPECT_EQ(player->itemToPlay(), items[2]);
    // "k" pauses.
    report(2, items[2]);
    calls();
    key(Qt::Key_K, Qt::NoModifier, q("k"));
    EXPECT_EQ(calls(), QStringList{q("pausePlayback YES")});

    // Arrows alone are swallowed; with Shift they go to the table.
    view->selectRowIndexes(QLNIndexSet(1), false);
    const std::optional<bool> plainLeft = [&] {
        QKeyEvent e(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier, 113, 0, 0);
        return view->handleKeyDown(&e);
    }();
    EXPECT_EQ(plainLeft, std::optional<bool>(true));
    QKeyEvent shiftLeft(QEvent::KeyPress, Qt::Key_Left, Qt::ShiftModifier, 113, 0, 0);
    EXPECT_EQ(view->handleKeyDown(&shiftLeft), std::optional<bool>(false));
    key(Qt::Key_Right);
    key(Qt::Key_Left);
    EXPECT_EQ(selection(), QLNIndexSet(1));
    EXPECT_TRUE(calls().isEmpty());
    key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(selection(), (QLNIndexSet{1, 2})) << "Shift-down extends the table's selection";

    // Alt-right and Alt-left skip.
    report(2, items[0]);
    calls();
    key(Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(player->itemToPlay(), items[1]);
    report(2, items[1]);
    report(5, items[1]); // cued, holding its first frame
    calls();
    key(Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(player->itemToPlay(), items[0]);
    // Ctrl-Alt-right: 5 s before the end of the current (10 s) item.
    report(2, items[1]);
    items[1]->setCurrentPosition(1);
    calls();
    key(Qt::Key_Right, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(calls().contains(q("setCurrentItemTime 5"))) << calls().join(q("; ")).toStdString();
    out->setInputEnginePlaylistPlaybackController(nullptr, nullptr, false);
}

TEST_F(PlaylistPaneTest, DigitsChangeTheInputOfRecordedClipRowsOnly)
{
    NamedInput* a = addInput("A", "Camera A");
    NamedInput* b = addInput("B", "Camera B");
    NamedInput* c = addInput("C", "Camera C");
    auto clip1 = addClip("clip 1", a);
    auto movie = addItem("movie", 10);
    auto clip2 = addClip("clip 2", b);
    focusTable();
    view->selectRowIndexes(QLNIndexSet{0, 1, 2}, false);
    key(Qt::Key_3, Qt::NoModifier, q("3"));
    EXPECT_EQ(clip1->input(), c);
    EXPECT_EQ(clip2->input(), c);
    EXPECT_EQ(movie->input(), nullptr);
    // Shift on the number row is still the digit's key.
    key(Qt::Key_Exclam, Qt::ShiftModifier, q("!"));
    EXPECT_EQ(clip1->input(), c) << "a digit with Shift is no input command";
    key(Qt::Key_2, Qt::NoModifier, q("2"));
    EXPECT_EQ(clip1->input(), b);
    // No fourth input: nothing changes, yet the key is handled.
    QKeyEvent four(QEvent::KeyPress, Qt::Key_4, Qt::NoModifier, 13, 0, 0, q("4"));
    EXPECT_EQ(view->handleKeyDown(&four), std::optional<bool>(true));
    EXPECT_EQ(clip1->input(), b);
}

TEST_F(PlaylistPaneTest, ChainLoopAndPlaylistKeysReachThePlaylistFiles)
{
    if (!peer::havePrograms({"/usr/bin/python3"}))
        GTEST_SKIP() << "python3 missing";
    addThree();
    playlist->setAutosavingDelay(50);
    focusTable();
    const bool chain = playlist->chain(), loop = playlist->loop();
    key(Qt::Key_C, Qt::AltModifier, q("c"));
    key(Qt::Key_L, Qt::AltModifier, q("l"));
    EXPECT_EQ(playlist->chain(), !chain);
    EXPECT_EQ(playlist->loop(), !loop);
    EXPECT_EQ(view->chainButton()->isChecked(), !chain);
    EXPECT_EQ(view->loopButton()->isChecked(), !loop);
    // The autosaved document, read by plistlib.
    const QString file = playlist->fileURL().toLocalFile();
    ASSERT_FALSE(file.isEmpty());
    const char* read =
        "import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); print(d['chain'], d['loop'])";
    const QString want = QStringLiteral("%1 %2").arg(!chain ? "True" : "False", !loop ? "True" : "False");
    EXPECT_TRUE(waitFor(
        [&] {
            const peer::ToolRun r =
                peer::runTool(q("/usr/bin/python3"), {q("-c"), QString::fromLatin1(read), file});
            return QString::fromUtf8(r.out).trimmed() == want;
        },
        20))
        << want.toStdString();

    // Ctrl-Shift-N makes a playlist whose file appears in "Playlists/"; Ctrl-( and Ctrl-) step.
    const qsizetype before = session->playlistsCount();
    key(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier, q("\x0e"));
    ASSERT_EQ(session->playlistsCount(), before + 1);
    engines::Playlist* made = view->currentPlaylist();
    ASSERT_NE(made, playlist);
    const QDir folder(session->sessionURL().toLocalFile() + q("/Playlists"));
    EXPECT_TRUE(waitFor([&] { return folder.exists(made->uniqueID()); }, 20)) << folder.path().toStdString();
    const QList<::Playlist*> all = session->playlists();
    const qsizetype at = all.indexOf(made);
    key(Qt::Key_ParenLeft, Qt::ControlModifier, q("("));
    ASSERT_GT(at, 0) << "the new playlist sorts after the default one";
    EXPECT_EQ(view->currentPlaylist(), all.at(at - 1));
    key(Qt::Key_ParenRight, Qt::ControlModifier, q(")"));
    EXPECT_EQ(view->currentPlaylist(), made);
}

TEST_F(PlaylistPaneTest, TheOutputPopUpRoutesThePlayerAndTheTimerShowsItsTimes)
{
    addThree();
    RoutedOutput* out1 = addOutput("Out 1");
    RoutedOutput* off = addOutput("Off");
    off->setEnabled(false);
    ASSERT_TRUE(waitFor([&] { return view->selectedOutputPopupButton()->count() == 3; }, 5));
    QLNPopUpButton* popUp = view->selectedOutputPopupButton();
    EXPECT_EQ(popUp->itemText(0), q("Select Output..."));
    EXPECT_EQ(popUp->itemText(2), q("Out 1"));
    EXPECT_FALSE(view->playButton()->isEnabled());
    EXPECT_FALSE(view->hasPlaylistTimingTimer());
    EXPECT_EQ(view->elapsedTimeField()->text(), q("-- : -- : -- : --"));

    view->outputsPopUpButtonPushed(2);
    EXPECT_EQ(player->outputEngine(), out1);
    EXPECT_TRUE(view->hasPlaylistTimingTimer());
    for (QWidget* b :
         std::initializer_list<QWidget*>{view->playButton(), view->pauseButton(), view->stopButton(),
                                         view->skipToNextButton(), view->skipToPreviousButton()})
        EXPECT_TRUE(b->isEnabled());
    EXPECT_EQ(popUp->currentIndex(), 2);

    // Each tick shows the player's times: B playing 4 s in, 14 s into the playlist.
    player->setPlaylist(playlist);
    report(1, nullptr);
    report(2, items[1]);
    items[1]->setCurrentPosition(4);
    player->updateTimingProperties();
    QSignalSpy ticks(view.get(), &app::PlaylistViewController::timingDisplayUpdated);
    ASSERT_TRUE(ticks.wait(2000));
    QLNTimeFormatter f;
    f.setFramesPerSeconds(50);
    f.setFormat(QLNTimeFormatter::Timecode);
    EXPECT_EQ(view->elapsedTimeField()->text(), f.stringForSeconds(player->elapsedToDisplay()));
    EXPECT_EQ(view->remainingTimeField()->text(), f.stringForSeconds(player->remainingToDisplay()));
    EXPECT_DOUBLE_EQ(view->playlistProgressionView()->doubleValue(), player->playlistProgress());
    EXPECT_DOUBLE_EQ(view->playlistItemProgressionView()->doubleValue(), player->itemProgress());
    EXPECT_GT(player->playlistProgress(), 0);

    // Item times from the counter menu at the next tick; the choice is stored as 0 and 1.
    view->itemElapsedContextualMenuItem()->trigger();
    view->itemRemainingContextualMenuItem()->trigger();
    EXPECT_FALSE(view->playlistElapsedContextualMenuItem()->isChecked());
    EXPECT_TRUE(view->itemElapsedContextualMenuItem()->isChecked());
    ASSERT_TRUE(ticks.wait(2000));
    EXPECT_EQ(view->elapsedTimeField()->text(), f.stringForSeconds(player->itemElapsedTime()));
    EXPECT_EQ(view->remainingTimeField()->text(), f.stringForSeconds(player->itemRemainingTime()));
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    EXPECT_EQ(defaults.value(q("QLNPlaylistShowPlaylistElasped")), QVariant(0));
    EXPECT_EQ(defaults.value(q("QLNPlaylistShowPlaylistRemaining")), QVariant(0));
    {
        app::PlaylistViewController again;
        EXPECT_FALSE(again.showPlaylistElapsed());
        EXPECT_TRUE(again.itemRemainingContextualMenuItem()->isChecked());
    }
    view->showPlaylistElapsedSelected();
    EXPECT_EQ(defaults.value(q("QLNPlaylistShowPlaylistElasped")), QVariant(1));

    // Another playlist on the player: this view shows zeros.
    engines::Playlist other;
    player->setPlaylist(&other);
    ASSERT_TRUE(ticks.wait(2000));
    EXPECT_EQ(view->elapsedTimeField()->text(), f.stringForSeconds(0));
    EXPECT_EQ(view->playlistProgressionView()->doubleValue(), 0);
    player->setPlaylist(playlist);

    // "<None>" while the menu is open detaches the player: buttons off, fields dashed.
    popUp->showPopup();
    EXPECT_EQ(popUp->itemText(0), q("<None>"));
    popUp->hidePopup();
    view->outputsPopUpButtonPushed(0);
    EXPECT_EQ(player->outputEngine(), nullptr);
    EXPECT_FALSE(view->hasPlaylistTimingTimer());
    EXPECT_FALSE(view->playButton()->isEnabled());
    EXPECT_FALSE(view->skipToNextButton()->isEnabled());
    EXPECT_EQ(view->elapsedTimeField()->text(), q("-- : -- : -- : --"));
    EXPECT_EQ(view->remainingTimeField()->text(), q("-- : -- : -- : --"));
}

TEST_F(PlaylistPaneTest, TheTimeDisplayWidensAbove100FramesASecond)
{
    // 110 up to 100 frames a second, 125 above, or the width of the widest text it has shown
    // (the placeholder of an unknown time) when that is wider.
    QLabel* field = view->elapsedTimeField();
    const int text = field->fontMetrics().horizontalAdvance(q("-- : -- : -- : --")) + 4;
    EXPECT_EQ(view->elapsedViewContainer()->width(), std::max(110, text));
    session->setVideoMode(QLNDisplayMode::displayModeWithName(q("1080p100")));
    ASSERT_EQ(session->videoMode()->frameRate(), 100);
    EXPECT_EQ(view->elapsedViewContainer()->width(), std::max(110, text));
    session->setVideoMode(QLNDisplayMode::displayModeWithName(q("1080p120")));
    ASSERT_EQ(session->videoMode()->frameRate(), 120);
    EXPECT_EQ(view->elapsedViewContainer()->width(), std::max(125, text));
    EXPECT_LE(field->fontMetrics().horizontalAdvance(field->text()), field->contentsRect().width());
    EXPECT_EQ(view->elapsedTimeFormatter().framesPerSeconds(), 120);
}
