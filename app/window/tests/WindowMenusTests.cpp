// The main window's viewer-layout, detail and VU-meter actions with the buttons that show the
// viewers' values, the validation of its menus (shot saved with a menu open), the undo of the
// focused area's document, a side pane dragged shut, and the end of a window resize.
#include <QAbstractItemView>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QSplitterHandle>
#include <QStandardItemModel>
#include <QToolButton>

#include "app/browser/ClipsMarkersViewController.h"
#include "app/playlists/PlaylistViewController.h"
#include "app/viewers/PodsController.h"
#include "app/viewers/PodsLayoutsViewController.h"
#include "app/window/QLNControlStateButton.h"
#include "app/window/tests/WindowTestSupport.h"
#include "engines/clips/ClipMarkerInfo.h"
#include "engines/clips/ClipMarkersDocument.h"
#include "engines/playlists/Playlist.h"
#include "platform/appkit/QLNPopover.h"
#include "platform/foundation/UndoManager.h"
#include "platform/testing/Screenshots.h"

using namespace windowtest;
using Area = QLNFocusLocation;
using State = QLNControlStateButton;

namespace
{

// Looks a button up by its tag, which is the channel count it selects. The result is null when no
// button has that tag, and the callers below dereference it at once, so they pass only 2, 4, 8 or
// 16.
QLNControlStateButton* channelButton(app::QLNVantrelWindowController& c, qint64 channels)
{
    for (QLNControlStateButton* b : c.vuMetersButtons())
        if (b->tag() == channels)
            return b;
    return nullptr;
}

// Each channel button's state, in the popover's order.
QList<int> channelStates(app::QLNVantrelWindowController& c)
{
    QList<int> states;
    // This order gives each position in the expected lists its meaning: {0, -1, 0, 0} says that
    // the 4-channel button is mixed and the other three are off.
    for (qint64 n : {2, 4, 8, 16})
        states << channelButton(c, n)->controlState();
    return states;
}

// Returns the first action directly in this menu with the selector; submenus are not searched. The
// default tag of -1 matches whatever the tag is. An action without a tag property reads as 0, so
// asking for tag 0 would accept it too.
QAction* itemOf(QMenu* menu, const QString& selector, qint64 tag = -1)
{
    for (QAction* a : menu->actions())
        if (a->property("selectorName").toString() == selector &&
            (tag < 0 || a->property("tag").toLongLong() == tag))
            return a;
    return nullptr;
}

} // namespace

// The setting is driven by two routes, the menu action and the button, and after each step both
// the viewers' value and the button's state are read, so neither route can leave the other behind.
TEST_F(WindowTest, DetailControlsFollowTheirMenuItemsAndButton)
{
    app::PodsController* pods = controller->podsController();
    QLNControlStateButton* button = controller->detailControlsButton();
    ASSERT_NE(button, nullptr);
    // Plain objects carrying just a tag: the actions read the wanted value from it, so these tests
    // can call them without looking up a real menu item.
    Tagged always(2), overlay(1);
    controller->otherOverlayVisibilityMenuItemAction(&always);
    EXPECT_EQ(pods->headerAndFooterOverlayVisibility(), 2);
    EXPECT_EQ(button->controlState(), State::OnState);
    controller->otherOverlayVisibilityMenuItemAction(&overlay);
    EXPECT_EQ(pods->headerAndFooterOverlayVisibility(), 1);
    EXPECT_EQ(button->controlState(), State::OffState);
    // A click turns the button on (always shown), the next off (overlay).
    button->click();
    EXPECT_EQ(pods->headerAndFooterOverlayVisibility(), 2);
    EXPECT_EQ(button->controlState(), State::OnState);
    button->click();
    EXPECT_EQ(pods->headerAndFooterOverlayVisibility(), 1);
    EXPECT_EQ(button->controlState(), State::OffState);
    EXPECT_EQ(UserDefaults::standardUserDefaults().integerForKey(q("DetailControlsVisibility")), 1);
}

TEST_F(WindowTest, VuMeterButtonsShowTheVisibilityAndTheChannelCount)
{
    app::PodsController* pods = controller->podsController();
    QLNControlStateButton* toolbar = controller->vuMeterToolBarButton();
    ASSERT_NE(toolbar, nullptr);
    // Checked before channelStates() is used, since that helper dereferences the button for each
    // of the four counts.
    ASSERT_EQ(controller->vuMetersButtons().size(), 4);
    Tagged four(4), hidden(0), overlay(1), shown(2);
    // The count is fixed at 4 first, so in every row of the table below only the second channel
    // button may differ from 0.
    controller->numberOfVuMetersToShowChanged(&four);
    EXPECT_EQ(pods->numberOfChannelsToDisplay(), 4);

    // One row per visibility: the item sent, the toolbar button's expected state and image, and
    // the channel buttons' states. Overlay, tag 1, gives mixed on both the toolbar and the
    // 4-channel button; shown, tag 2, gives on; hidden, tag 0, turns everything off. Hidden comes
    // last because the clicks after the loop start from it.
    struct Case {
        Tagged* visibility;
        int toolbarState;
        const char* image;
        QList<int> channels; // 2, 4, 8, 16
    };
    for (const Case& c : {Case{&overlay, State::MixedState, "VuMeterOverlayTemplate", {0, -1, 0, 0}},
                          Case{&shown, State::OnState, "VuMeterTemplate", {0, 1, 0, 0}},
                          Case{&hidden, State::OffState, "VuMeterTemplate", {0, 0, 0, 0}}}) {
        controller->vuMetersVisibilityMenuItemAction(c.visibility);
        EXPECT_EQ(pods->vuMeterVisibility(), app::QLNVantrelWindowController::tagOf(c.visibility));
        EXPECT_EQ(toolbar->controlState(), c.toolbarState);
        EXPECT_EQ(controller->vuMeterToolBarImageName(), q(c.image));
        EXPECT_EQ(toolbar->property("imageName").toString(), q(c.image));
        EXPECT_EQ(channelStates(*controller), c.channels);
    }

    // Hidden: a channel button shows the meters at its count.
    channelButton(*controller, 2)->click();
    EXPECT_EQ(pods->numberOfChannelsToDisplay(), 2);
    // One click changes two values here: the count goes from 4 to 2 and the visibility from 0 to
    // 2.
    EXPECT_EQ(pods->vuMeterVisibility(), 2);
    EXPECT_EQ(channelStates(*controller), (QList<int>{1, 0, 0, 0}));
    // As an overlay, another count keeps the overlay; the same count's button, clicked from mixed,
    // shows the meters, and clicked again hides them.
    controller->vuMetersVisibilityMenuItemAction(&overlay);
    channelButton(*controller, 8)->click();
    EXPECT_EQ(pods->numberOfChannelsToDisplay(), 8);
    EXPECT_EQ(pods->vuMeterVisibility(), 1);
    EXPECT_EQ(channelStates(*controller), (QList<int>{0, 0, -1, 0}));
    channelButton(*controller, 8)->click();
    EXPECT_EQ(pods->vuMeterVisibility(), 2);
    channelButton(*controller, 8)->click();
    EXPECT_EQ(pods->vuMeterVisibility(), 0);
    EXPECT_EQ(channelStates(*controller), (QList<int>{0, 0, 0, 0}));
    // Hiding the meters does not reset the count: the visibility is 0 by now, yet 8 is still the
    // stored value.
    EXPECT_EQ(UserDefaults::standardUserDefaults().integerForKey(q("numberOfChannelsToDisplay")), 8);

    // The toolbar button only opens the popover: its click changes nothing it shows.
    controller->vuMetersVisibilityMenuItemAction(&overlay);
    toolbar->click();
    EXPECT_EQ(toolbar->controlState(), State::MixedState);
    EXPECT_EQ(pods->vuMeterVisibility(), 1);
    EXPECT_TRUE(controller->audioLevelsPopover()->isVisible());
    EXPECT_TRUE(controller->audioLevelsPopover()->windowFlags().testFlag(Qt::Popup));
    // A Qt::Popup window takes the mouse and keyboard input while it is open, so it is closed
    // before the test ends.
    controller->audioLevelsPopover()->hide();
}

TEST_F(WindowTest, TheViewersButtonOpensTheLayoutChooserInItsPopover)
{
    app::PodsLayoutsViewController* chooser = controller->podsLayoutsViewController();
    EXPECT_EQ(chooser->parentWidget(), controller->podsLayoutsViewContainer());
    EXPECT_EQ(chooser->delegate(), controller->podsController());
    EXPECT_FALSE(controller->podsLayoutsPopover()->isVisible());
    controller->numberOfPodToDisplayButton()->click();
    EXPECT_TRUE(controller->podsLayoutsPopover()->isVisible());
    EXPECT_TRUE(chooser->isVisible());
    controller->podsLayoutsPopover()->hide();

    // The viewers' selection line shows while they hold the keyboard.
    QWidget* line = controller->podsController()->selectionLine();
    ASSERT_NE(line, nullptr);
    // isVisibleTo() asks whether the line would show if the window did, so the answer depends on
    // the line and its parents below the window, not on the window being on screen. The first
    // check relies on SetUp() having given the focus to the viewers.
    EXPECT_TRUE(line->isVisibleTo(controller->window()));
    controller->setFocusLocation(Area::Browser);
    EXPECT_FALSE(line->isVisibleTo(controller->window()));
    controller->setFocusLocation(Area::Viewers);
    EXPECT_TRUE(line->isVisibleTo(controller->window()));
}

// Works in three passes: the selectors the menus must offer, then a deliberately wrong state put
// on the items, then each menu opened to see validation correct that state.
TEST_F(WindowTest, EveryMenuItemIsEnabledAndTheVisibilityItemsTickTheViewersValues)
{
    // Every action the window's menus name.
    QSet<QString> selectors;
    // Several items may share one selector and differ only by tag, as the visibility items do, so
    // the names go into a set and each counts once.
    for (QAction* a : controller->menuItems())
        selectors << a->property("selectorName").toString();
    for (const char* s :
         {"pauseRecordingOnAllInputsMenuItemAction:", "resumeRecordingOnAllInputsMenuItemAction:",
          "stopAndArchiveCurrentSessionAction:", "showSessionConfigViewAction:", "exportFCPXMLAction:",
          "sendToFinalCutProAction:", "showHideLeftPane:", "showHideRightPane:",
          "numberOfPodToDisplayButtonPushed:", "otherOverlayVisibilityMenuItemAction:",
          "vuMetersVisibilityMenuItemAction:", "numberOfVuMetersToShowChanged:", "undo:", "redo:"})
        EXPECT_TRUE(selectors.contains(q(s))) << s;

    Tagged shown(2), overlay(1);
    // The two settings get different values, 1 for the meters and 2 for the details, so a menu
    // that ticked its items from the other setting would fail the checks below.
    controller->vuMetersVisibilityMenuItemAction(&overlay);
    controller->otherOverlayVisibilityMenuItemAction(&shown);
    QMenu* view = controller->viewMenu();
    QMenu* meters = view->findChild<QMenu*>(q("vuMetersMenu"));
    QMenu* details = view->findChild<QMenu*>(q("detailControlsMenu"));
    ASSERT_TRUE(meters && details);
    // Items left disabled and ticked wrongly: validation sets them as each menu opens.
    for (QAction* a : controller->menuItems()) {
        // With every item disabled and every checkable one ticked, a later correct state can only
        // come from validation, not from how the menu was built.
        a->setEnabled(false);
        if (a->isCheckable())
            a->setChecked(true);
    }
    QAction* channels = itemOf(meters, q("numberOfVuMetersToShowChanged:"), 4);
    ASSERT_NE(channels, nullptr);
    // A channel-count item is made checkable and ticked by hand as a control: validation must
    // enable it but leave its tick as it is, which is checked after the menus have been opened.
    channels->setCheckable(true);
    channels->setChecked(true);

    // Each menu's items as it shows them.
    QList<QMenu*> menus{controller->sessionMenu(), controller->editMenu(), view, details, meters};
    // The meters menu is last in the list because it stays open for the shot; the others are
    // hidden before the next one pops up.
    for (QMenu* menu : menus) {
        menu->popup(controller->window()->mapToGlobal(QPoint(40, 40)));
        // popup() returns without waiting for the menu to close, unlike exec(), so the test polls
        // until the menu is visible before reading its items.
        ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }, 5)) << menu->title().toStdString();
        for (QAction* a : menu->actions()) {
            // Separators and the entries that open submenus are left out; the submenus' own items
            // are checked when details and meters come up in the list.
            if (a->isSeparator() || a->menu())
                continue;
            const QString selector = a->property("selectorName").toString();
            // SetUp() left the focus on the viewers, where the window has no undo manager to
            // return, so these two are the only items expected to be disabled.
            if (selector == q("undo:") || selector == q("redo:"))
                EXPECT_FALSE(a->isEnabled()) << "the viewers have no document to undo";
            else
                EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
        }
        if (menu != meters)
            menu->hide();
    }
    // Closed, the undo items take their key again (the manager answers when it fires).
    EXPECT_TRUE(itemOf(controller->editMenu(), q("undo:"))->isEnabled());
    // All the checkable items were ticked beforehand, so tags 0 and 2 must have been unticked
    // while 1, the current overlay value, keeps its tick.
    for (qint64 tag : {0, 1, 2})
        EXPECT_EQ(itemOf(meters, q("vuMetersVisibilityMenuItemAction:"), tag)->isChecked(), tag == 1) << tag;
    for (qint64 tag : {1, 2})
        EXPECT_EQ(itemOf(details, q("otherOverlayVisibilityMenuItemAction:"), tag)->isChecked(), tag == 2)
            << tag;
    EXPECT_TRUE(channels->isChecked()) << "the state of other items is left alone";

    // The shot: the window with its Audio Meters menu open.
    const QString path = Screenshots::save(Screenshots::grab(*controller->window()),
                                           q("WindowMenus_AudioMetersMenuValidated"));
    EXPECT_FALSE(path.isEmpty());
    meters->hide();

    // An item chosen from the open menu acts with its tag.
    itemOf(meters, q("vuMetersVisibilityMenuItemAction:"), 2)->trigger();
    EXPECT_EQ(controller->podsController()->vuMeterVisibility(), 2);
}

// Two documents get one edit each, and the focus decides which of them undo reaches. Every step
// checks both documents, so an undo sent to the wrong one, or to both, shows up.
TEST_F(WindowTest, UndoAndRedoActOnTheFocusedAreasDocument)
{
    engines::Playlist* playlist = controller->playlistViewController()->currentPlaylist();
    // When no playlist is current, one is made here. The session takes ownership through the move,
    // so the raw pointer is taken before it and is good only while the session keeps the playlist.
    if (!playlist) {
        auto made = std::make_unique<engines::Playlist>();
        playlist = made.get();
        session->addPlaylist(std::move(made));
        controller->playlistViewController()->setCurrentPlaylist(playlist);
    }
    ASSERT_EQ(controller->playlistViewController()->currentPlaylist(), playlist);
    // The cast reaches the concrete document, whose addClipMarker() and undo manager the test
    // needs; a document of another type gives null and stops the test here.
    auto* document = dynamic_cast<engines::ClipMarkersDocument*>(session->clipsAndMarkersDocument());
    ASSERT_NE(document, nullptr);

    const QString before = playlist->playlistDisplayName();
    playlist->setPlaylistDisplayName(q("Goals"));
    playlist->undoManager()->checkpoint();
    // The clip's name and points are set before it is added, so adding it is the only edit made to
    // the document and a single Ctrl-Z has to empty the list again.
    auto clip = std::make_shared<engines::ClipMarkerInfo>();
    clip->setName(q("Save"));
    clip->setInPoint(1);
    clip->setOutPoint(3);
    document->addClipMarker(clip);
    document->undoManager()->checkpoint();
    ASSERT_EQ(document->clipsAndMarkers().size(), 1);

    // The viewers hold the keyboard: Ctrl-Z undoes nothing.
    EXPECT_EQ(controller->windowWillReturnUndoManager(), nullptr);
    pressKey(*controller, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(playlist->playlistDisplayName(), q("Goals"));
    EXPECT_EQ(document->clipsAndMarkers().size(), 1);

    // The playlist: its own undo, by the key and the menu's items.
    controller->setFocusLocation(Area::Playlist);
    EXPECT_EQ(controller->windowWillReturnUndoManager(), playlist->undoManager());
    pressKey(*controller, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(playlist->playlistDisplayName(), before);
    EXPECT_EQ(document->clipsAndMarkers().size(), 1);
    QAction* redo = itemOf(controller->editMenu(), q("redo:"));
    ASSERT_NE(redo, nullptr);
    // The Edit menu is not opened here, so validation is called directly to ask whether redo is
    // available after the undo.
    EXPECT_TRUE(controller->validateMenuItem(redo));
    redo->trigger();
    EXPECT_EQ(playlist->playlistDisplayName(), q("Goals"));

    // The Browser: the clips document's.
    controller->setFocusLocation(Area::Browser);
    EXPECT_EQ(controller->windowWillReturnUndoManager(), document->undoManager());
    QAction* undo = itemOf(controller->editMenu(), q("undo:"));
    EXPECT_TRUE(controller->validateMenuItem(undo));
    pressKey(*controller, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(document->clipsAndMarkers().isEmpty());
    EXPECT_EQ(playlist->playlistDisplayName(), q("Goals"));
    // The redo left the playlist with a change that can be undone, so a false answer here shows
    // that only the focused area's manager is asked.
    EXPECT_FALSE(controller->validateMenuItem(undo)) << "nothing left to undo";

    for (Area a : {Area::Inputs, Area::Outputs}) {
        controller->setFocusLocation(a);
        EXPECT_EQ(controller->windowWillReturnUndoManager(), nullptr);
    }
}

TEST_F(WindowTest, ASidePaneDraggedShutIsHiddenAndComesBackAtItsWidth)
{
    QSplitter* split = controller->mainSplitView();
    // Only the two side panes may be collapsed by dragging; the viewers between them must refuse.
    EXPECT_TRUE(controller->splitViewCanCollapseSubview(controller->leftPaneViewContainer()));
    EXPECT_TRUE(controller->splitViewCanCollapseSubview(controller->rightPaneViewContainer()));
    EXPECT_FALSE(controller->splitViewCanCollapseSubview(controller->podsViewContainer()));
    const int width = split->sizes().first();
    ASSERT_GT(width, 0);
    // The focus goes into the pane about to be hidden, because hiding it has to move the focus
    // elsewhere: the check after the drag expects the viewers.
    controller->setFocusLocation(Area::Inputs);

    // Drag the left pane's handle to the window's edge.
    QSplitterHandle* handle = split->handle(1);
    const QPoint from = handle->rect().center();
    // Mouse positions are relative to the handle, so the splitter's left edge is mapped into its
    // coordinates. With the handle at x = 240, the target x is about -240.
    const QPoint to = handle->mapFromGlobal(split->mapToGlobal(QPoint(0, from.y())));
    QTest::mousePress(handle, Qt::LeftButton, {}, from);
    // The move is built by hand so that it reports the left button as held: a splitter handle
    // ignores moves without it. The button that caused the event is none, as for any mouse move.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), handle->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, to);
    EXPECT_TRUE(controller->isInOutputViewHidden());
    EXPECT_FALSE(controller->showHideLeftAreaButton()->isChecked());
    EXPECT_EQ(controller->focusLocation(), Area::Viewers);
    controller->nextArea();
    EXPECT_EQ(controller->focusLocation(), Area::Browser) << "the ring skips the hidden pane";

    controller->showHideLeftPane();
    EXPECT_FALSE(controller->isInOutputViewHidden());
    // The pane may come back somewhat narrower than before, but not below 240 unless it started
    // below that: from 300 it must reach at least 240, from 200 at least 200.
    EXPECT_GE(split->sizes().first(), std::min(width, 240));

    // The Browser dragged up to the pane's top keeps some height.
    auto* right = controller->rightPaneViewContainer()->findChild<QSplitter*>(q("rightPaneSplitView"));
    ASSERT_NE(right, nullptr);
    QSplitterHandle* between = right->handle(1);
    const QPoint middle = between->rect().center();
    // The same drag on a vertical splitter: x stays at the handle's middle and only y moves, up to
    // the splitter's top edge.
    const QPoint top = between->mapFromGlobal(right->mapToGlobal(QPoint(middle.x(), 0)));
    QTest::mousePress(between, Qt::LeftButton, {}, middle);
    QMouseEvent up(QEvent::MouseMove, QPointF(top), between->mapToGlobal(QPointF(top)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(between, &up);
    QTest::mouseRelease(between, Qt::LeftButton, {}, top);
    // Unlike the left pane, the upper part must not collapse to 0 when the handle is dragged over
    // it, and the clips table must still have height.
    EXPECT_GT(right->sizes().first(), 0);
    EXPECT_GT(controller->clipsMarkersTableView()->height(), 0);
}

TEST_F(WindowTest, TheLayoutChoosersCountsFollowTheWindowOnceAResizeEnds)
{
    app::PodsController* grid = controller->podsController();
    QComboBox* counts = controller->podsLayoutsViewController()->numberOfPodPopUpButton();
    ASSERT_GT(counts->count(), 2);
    // Each count is offered while the grid's area holds that many pods of the smallest size.
    const auto offered = [&] {
        // The cast relies on the combo box keeping its default model, a QStandardItemModel, whose
        // items each carry an enabled flag.
        auto* model = static_cast<QStandardItemModel*>(counts->model());
        QList<bool> enabled;
        for (int i = 0; i < model->rowCount(); ++i)
            enabled << model->item(i)->isEnabled();
        return enabled;
    };
    const auto fitting = [&] {
        QList<bool> enabled;
        // Works out the expected flags from each entry's count, kept under Qt::UserRole: with room
        // for 4 pods, an entry of 4 is enabled and one of 6 is not.
        for (int i = 0; i < counts->count(); ++i)
            enabled << (counts->itemData(i, Qt::UserRole).toULongLong() <= grid->maxPodSlotsNumber());
        return enabled;
    };
    QWidget* window = controller->window();
    const QSize small = window->minimumSizeHint();
    window->resize(small);
    // The chooser catches up after the resize has ended, not inside resize(), so the comparison is
    // polled. The smallest maximum is read only after this wait, once the layout has settled.
    ASSERT_TRUE(waitFor([&] { return offered() == fitting(); }, 5));
    const quint64 fewest = grid->maxPodSlotsNumber();
    window->resize(window->screen()->availableGeometry().size());
    // Without a larger maximum the comparison after it could pass on the old state, so a failure
    // here ends the test.
    ASSERT_TRUE(waitFor([&] { return grid->maxPodSlotsNumber() > fewest; }, 5))
        << "the larger window holds more pods";
    EXPECT_TRUE(waitFor([&] { return offered() == fitting(); }, 5));
    // Two lists that are both all false would also compare equal, so at least one count must be
    // enabled.
    EXPECT_NE(offered(), QList<bool>(counts->count(), false));
}
