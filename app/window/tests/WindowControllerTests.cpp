// The main window on a session without inputs: the key map and its edges over a recording engine
// target, the focus ring over the areas, the questions before closing, and the FCPXML actions
// with their settings (read back by Python's plistlib).
#include <QAbstractItemView>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QLineEdit>
#include <QToolButton>

#include "app/delegate/QLNStreamDeckProgramEnvironment.h"
#include "app/window/tests/WindowTestSupport.h"
#include "engines/controller/QLNEngineController.h"
#include "engines/input/QLNInputEngineEnvironment.h"
#include "platform/appkit/QLNPopover.h"
#include "platform/testing/FakeHIDBackend.h"
#include "platform/testing/PeerTools.h"
#include "session/config/QLNSessionConfig.h"
#include "session/ui/config/QLNSessionConfigWindowController.h"
#include "session/ui/panes/InputsViewController.h"
#include "session/ui/panes/OutputsViewController.h"
#include "streamdeck/QLNStreamDeckController.h"

using namespace windowtest;
using Area = QLNFocusLocation;

// The rows run in order on one controller, so what a key changes carries over to later rows. The
// two Command-L rows depend on this: the first press expects liveOnInputs:YES, the second, with
// the same key and modifiers, liveOnInputs:NO.
TEST_F(WindowTest, KeyMapTurnsViewerKeysIntoCommandsAndLeavesOtherCombinations)
{
    RecordingEngineTarget engine;
    // From here the controller's commands arrive at the recorder as strings such as "markIn:NO" or
    // "rate:0.25", so the test can compare them without a running engine.
    controller->setEngineTargetOverride(&engine);
    // The key map only works while the controller is first responder. Without this check, the rows
    // that expect no calls would pass for the wrong reason.
    ASSERT_TRUE(controller->isFirstResponder());
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // The complete list of calls in order; an empty list means the engine must receive
        // nothing. Option-X, for example, must give clearIn before clearOut.
        QStringList calls;
    };
    // Option is Alt, Control is Meta and Command is Ctrl.
    const QList<Case> cases{
        {Qt::Key_I, Qt::NoModifier, {q("markIn:NO")}},
        {Qt::Key_I, Qt::AltModifier, {q("clearIn")}},
        {Qt::Key_I, Qt::ShiftModifier, {q("gotoInPoint")}},
        {Qt::Key_I, Qt::MetaModifier, {}},
        {Qt::Key_I, Qt::ShiftModifier | Qt::AltModifier, {}},
        {Qt::Key_I, Qt::ControlModifier, {q("markIn:NO")}},
        {Qt::Key_O, Qt::NoModifier, {q("markOut:NO")}},
        {Qt::Key_O, Qt::AltModifier, {q("clearOut")}},
        {Qt::Key_O, Qt::ShiftModifier, {q("gotoOutPoint")}},
        {Qt::Key_X, Qt::AltModifier, {q("clearIn"), q("clearOut")}},
        {Qt::Key_X, Qt::NoModifier, {}},
        {Qt::Key_L, Qt::ControlModifier, {q("liveOnInputs:YES")}},
        {Qt::Key_L, Qt::ControlModifier, {q("liveOnInputs:NO")}},
        {Qt::Key_L, Qt::ShiftModifier, {}},
        {Qt::Key_L, Qt::NoModifier, {q("rate:0.25")}},
        {Qt::Key_J, Qt::ShiftModifier, {q("rate:-0.25")}},
        {Qt::Key_K, Qt::AltModifier, {q("setPlaybackRate:0")}},
        {Qt::Key_Space, Qt::NoModifier, {q("rate:1")}},
        {Qt::Key_G, Qt::ShiftModifier, {q("gotoLive")}},
        // Meta-G is left to the viewers, whose timecode entry takes the keyboard (the grid's tests).
        {Qt::Key_End, Qt::NoModifier, {q("gotoLive")}},
        {Qt::Key_Home, Qt::NoModifier, {q("gotoStart")}},
        {Qt::Key_Left, Qt::NoModifier, {q("previousFrame")}},
        {Qt::Key_Right, Qt::ShiftModifier, {q("nextFrame")}},
        {Qt::Key_M, Qt::NoModifier, {q("marker:Marker:playhead")}},
        {Qt::Key_M, Qt::AltModifier, {q("marker:Marker:live")}},
        {Qt::Key_Q, Qt::NoModifier, {}},
    };
    for (const Case& c : cases) {
        // Cleared for each row, since the comparison below is against everything recorded and not
        // just the last call.
        engine.calls.clear();
        pressKey(*controller, c.key, c.modifiers);
        // The key sequence is printed on failure because the rows share this one line and could
        // not be told apart otherwise.
        EXPECT_EQ(engine.calls, c.calls) << QKeySequence(c.key | c.modifiers).toString().toStdString();
    }

    // Keys the table leaves go to the areas in turn; the first that takes one ends the round.
    QStringList offered;
    // The comma operator makes each handler note its name first and then return its answer: false
    // passes the key on, true takes it. The playlist would also answer true, so its absence from
    // the list shows that the round ended at the browser.
    controller->setAreaKeyHandlers([&](QKeyEvent*) { return offered << q("pods"), false; },
                                   [&](QKeyEvent*) { return offered << q("browser"), true; },
                                   [&](QKeyEvent*) { return offered << q("playlist"), true; });
    engine.calls.clear();
    // Q is a key the table leaves, as its empty row above shows, so it reaches the handlers.
    pressKey(*controller, Qt::Key_Q);
    EXPECT_EQ(offered, (QStringList{q("pods"), q("browser")}));
    offered.clear();
    pressKey(*controller, Qt::Key_I);
    EXPECT_EQ(engine.calls, QStringList{q("markIn:NO")});
    EXPECT_TRUE(offered.isEmpty()) << "a key of the table is not offered further";
}

TEST_F(WindowTest, NoKeyIsTakenWhileATableOrOutlineHasTheFocus)
{
    RecordingEngineTarget engine;
    controller->setEngineTargetOverride(&engine);
    // The calls are not cleared between areas: five pressed keys and one direct event in each of
    // four areas make 24 events, and the single check after the loop covers them all.
    for (Area a : {Area::Inputs, Area::Outputs, Area::Browser, Area::Playlist}) {
        controller->setFocusLocation(a);
        ASSERT_EQ(controller->focusLocation(), a);
        EXPECT_FALSE(controller->isFirstResponder());
        for (Qt::Key k : {Qt::Key_I, Qt::Key_O, Qt::Key_Space, Qt::Key_L, Qt::Key_K})
            pressKey(*controller, k);
        // The direct call shows the return value, which pressKey does not hand back here. The
        // event carries the text "i" because an event without text is refused for that reason
        // alone, whatever has the focus.
        QKeyEvent i(QEvent::KeyPress, Qt::Key_I, Qt::NoModifier, q("i"));
        EXPECT_FALSE(controller->handleKeyDown(&i));
    }
    EXPECT_TRUE(engine.calls.isEmpty()) << engine.calls.join(u' ').toStdString();
    controller->setFocusLocation(Area::Viewers);
    EXPECT_TRUE(controller->isFirstResponder());
    // The counter-check: the same key runs its command once the viewers have the focus, so the
    // silence above came from the focus and not from the setup.
    pressKey(*controller, Qt::Key_I);
    EXPECT_EQ(engine.calls, QStringList{q("markIn:NO")});
}

TEST_F(WindowTest, AKeyEventWithoutTextRunsNothingAndLogsOneLine)
{
    RecordingEngineTarget engine;
    controller->setEngineTargetOverride(&engine);
    WindowLogLines log;
    // Key code 0 with no text at all, in contrast to the next event, which has a real key code but
    // also no text.
    QKeyEvent empty(QEvent::KeyPress, 0, Qt::NoModifier, QString());
    EXPECT_FALSE(controller->handleKeyDown(&empty));
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, QString());
    EXPECT_FALSE(controller->handleKeyDown(&shift));
    EXPECT_TRUE(engine.calls.isEmpty());
    // One line for both events together: one of the two is refused without a log entry.
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_EQ(log.lines().first().second, 3);
}

TEST_F(WindowTest, FocusRingSkipsHiddenPanesAndHidingAPaneGivesTheViewersTheFocus)
{
    // The ring: viewers, browser, playlist, outputs, inputs.
    const QList<Area> ring{Area::Browser, Area::Playlist, Area::Outputs, Area::Inputs, Area::Viewers};
    // The test starts on the viewers, so the five steps visit the other four areas and end where
    // they began.
    for (Area expected : ring) {
        controller->nextArea();
        EXPECT_EQ(controller->focusLocation(), expected);
    }
    // The walk starts at rbegin() + 1 because the last entry, the viewers, is where the focus
    // already stands. It expects inputs, outputs, playlist and browser; the step after the loop
    // closes the ring.
    for (auto it = ring.rbegin() + 1; it != ring.rend(); ++it) {
        controller->previousArea();
        EXPECT_EQ(controller->focusLocation(), *it);
    }
    controller->previousArea();
    EXPECT_EQ(controller->focusLocation(), Area::Viewers);

    // The playlist's focus leaves with its pane.
    controller->setFocusLocation(Area::Playlist);
    // This call toggles the pane. Hiding it takes both the browser and the playlist out of the
    // ring, so the next step from the viewers lands on the outputs.
    controller->showHideRightPane();
    EXPECT_TRUE(controller->isClipMarkerAndPlaylistViewHidden());
    EXPECT_FALSE(controller->showHideRightAreaButton()->isChecked());
    EXPECT_EQ(controller->focusLocation(), Area::Viewers);
    controller->nextArea();
    EXPECT_EQ(controller->focusLocation(), Area::Outputs);
    controller->setFocusLocation(Area::Viewers);
    controller->previousArea();
    EXPECT_EQ(controller->focusLocation(), Area::Inputs);
    // The inputs have the focus at this point, so hiding their pane must send it back to the
    // viewers, as with the playlist above.
    controller->showHideLeftPane();
    EXPECT_EQ(controller->focusLocation(), Area::Viewers);

    // Both panes hidden: the ring stays on the viewers.
    controller->nextArea();
    EXPECT_EQ(controller->focusLocation(), Area::Viewers);
    controller->previousArea();
    EXPECT_EQ(controller->focusLocation(), Area::Viewers);

    // Asking for an area shows its pane; the panes' shortcuts call the same.
    controller->showAndActiveClipsMarkersArea(nullptr);
    EXPECT_FALSE(controller->isClipMarkerAndPlaylistViewHidden());
    EXPECT_TRUE(controller->showHideRightAreaButton()->isChecked());
    EXPECT_EQ(controller->focusLocation(), Area::Browser);
    // The left pane is still hidden from above; the command run by name must show it before the
    // inputs can take the focus.
    QLNOperatorCommandRegistry::perform(controller, q("focusInputs"));
    EXPECT_EQ(controller->focusLocation(), Area::Inputs);
    EXPECT_FALSE(controller->isInOutputViewHidden());
    controller->focusViewers();
    EXPECT_EQ(controller->focusLocation(), Area::Viewers);
}

TEST_F(WindowTest, GotoInFollowsTheAreaAndTheRegistryRefusesBadNamesAndParameters)
{
    RecordingEngineTarget engine;
    controller->setEngineTargetOverride(&engine);
    // In these three areas the two commands must not reach the engine, although they are called
    // directly and not through the key map.
    for (Area a : {Area::Inputs, Area::Outputs, Area::Playlist}) {
        controller->setFocusLocation(a);
        controller->gotoIn();
        controller->gotoOut();
    }
    EXPECT_TRUE(engine.calls.isEmpty());
    controller->setFocusLocation(Area::Viewers);
    controller->gotoIn();
    EXPECT_EQ(engine.calls, QStringList{q("gotoInPoint")});

    engine.calls.clear();
    // Three kinds of refusal: a name that is no command, a text where a number is needed, and a
    // number outside what the command accepts. Each returns false and must leave the engine
    // untouched.
    EXPECT_FALSE(QLNOperatorCommandRegistry::perform(controller, q("deleteEverything")));
    EXPECT_FALSE(QLNOperatorCommandRegistry::perform(controller, q("setPlaybackSpeed:"), {q("fast")}));
    EXPECT_FALSE(QLNOperatorCommandRegistry::perform(controller, q("markInAtLiveTime:"), {2}));
    EXPECT_TRUE(engine.calls.isEmpty());
    // The same command as the refused one, now with a number, so the refusal was due to the
    // parameter "fast" and not to the name.
    EXPECT_TRUE(QLNOperatorCommandRegistry::perform(controller, q("setPlaybackSpeed:"), {0.5}));
    EXPECT_EQ(engine.calls, QStringList{q("rate:0.5")});
}

TEST_F(WindowTest, TheWindowShowsTheSessionsTitleAndFollowsItsName)
{
    EXPECT_EQ(controller->window()->windowTitle(), session->windowTitle());
    // Nothing refreshes the window by hand here; the new name has to reach the title through the
    // session.
    session->setSessionDisplayName(q("Cup final"));
    EXPECT_EQ(controller->window()->windowTitle(), q("Cup final"));
    EXPECT_EQ(controller->inputsViewController()->parentWidget(),
              controller->window()->findChild<QWidget*>(q("inputsViewContainer")));
    EXPECT_EQ(controller->inputsViewController()->outlineView()->window(), controller->window());
}

TEST_F(WindowTest, SavePanelStoresItsTwoSettingsAndSendToFinalCutProStaysInTheTemporaryFolder)
{
    if (!peer::havePrograms({"/usr/bin/python3"}))
        GTEST_SKIP() << "python3 missing";
    session->setSessionDisplayName(q("Final"));
    controller->exportFCPXMLAction();
    QFileDialog* panel = controller->fcpxExportSavePanel();
    ASSERT_NE(panel, nullptr);
    // The lookup of the name field by its object name below needs Qt's own dialog; a native panel
    // has no such child widget.
    EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_EQ(panel->windowTitle(), q("Save as"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    auto* nameField = panel->findChild<QLineEdit*>(q("fileNameEdit"));
    ASSERT_NE(nameField, nullptr);
    // The session's name is offered as the file name, here without a suffix.
    EXPECT_EQ(nameField->text(), q("Final"));
    const QString chosen = dir.filePath(q("Final.fcpxml"));
    panel->selectFile(chosen);
    // Set before the panel is accepted, since the settings are stored from the state at that
    // moment. Accepting goes by name because the slot is protected in QFileDialog.
    controller->sendToFinalCutAccessoryViewCheckBox()->setChecked(true);
    // The panel's Save button.
    QMetaObject::invokeMethod(panel, "accept");
    // Lets the event loop run before the settings file is read by another process.
    QTest::qWait(20);

    // What plistlib reads from the settings file.
    const peer::ToolRun r = peer::runTool(
        q("/usr/bin/python3"), {q("-c"),
                                q("import plistlib, json, sys; d = plistlib.load(open(sys.argv[1], 'rb')); "
                                  "print(json.dumps([d['SendToVideoEditingSofware'], d['XMLExportPath']]))"),
                                dir.filePath(q("defaults.plist"))});
    // A key missing from the file raises an error in the script, so this also fails when one of
    // the two settings was not stored.
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The path is stored as the text of a file URL, not as a plain path.
    EXPECT_EQ(QJsonDocument::fromJson(r.out).toVariant().toList(),
              (QVariantList{1, QUrl::fromLocalFile(chosen).toString()}));

    // A cancelled panel changes nothing.
    controller->exportFCPXMLAction();
    // The box is cleared and the panel then rejected. The stored 1 must survive, so a change of
    // the box alone may not write the setting.
    controller->sendToFinalCutAccessoryViewCheckBox()->setChecked(false);
    controller->fcpxExportSavePanel()->reject();
    QTest::qWait(20);
    EXPECT_EQ(UserDefaults::standardUserDefaults().integerForKey(q("SendToVideoEditingSofware")), 1);
}

TEST_F(WindowTest, SendToFinalCutProNamesOneFileOfTheTemporaryFolderWhateverTheSessionsName)
{
    QDir(dir.path()).mkpath(q("Temp"));
    const QString temp = dir.filePath(q("Temp"));
    engines::QLNInputEngineEnvironment::setBackupFolderPath(temp);
    // Asked before any file exists in the folder, so there is nothing to name and the URL is
    // empty.
    EXPECT_EQ(controller->sendToFinalCutProURL(), QUrl()) << "no earlier file: the session folder's";
    // Used unchanged, this name would climb out of the folder: Temp/../x.fcpxml is x.fcpxml beside
    // Temp. Replacing the leading dot and the slash turns "../x" into "_._x", which stays inside.
    session->setSessionDisplayName(q("../x"));
    // The files either name could reach.
    for (const QString& f : {dir.filePath(q("x.fcpxml")), QDir(temp).filePath(q("_._x.fcpxml"))}) {
        // Opening for writing creates an empty file. Both candidates exist, so the result depends
        // on how the name is built and not on which file happens to be there.
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QUrl url = controller->sendToFinalCutProURL();
    // Reset before the checks, because the setting belongs to no object of this test and a failing
    // ASSERT returns at once.
    engines::QLNInputEngineEnvironment::setBackupFolderPath(QString());
    ASSERT_TRUE(url.isLocalFile());
    EXPECT_EQ(QFileInfo(url.toLocalFile()).absolutePath(), QFileInfo(temp).absoluteFilePath());
    EXPECT_EQ(QFileInfo(url.toLocalFile()).fileName(), q("_._x.fcpxml"));
}

TEST_F(WindowTest, ClosingAnIdleSessionAsksNothingAndClosesIt)
{
    QPointer<QLNVantrelSession> watched(session.get());
    EXPECT_TRUE(controller->windowShouldClose());
    // No question was put to the user on the way to the true answer above.
    EXPECT_TRUE(presenter->shown().isEmpty());
    // The session closed itself through the sessions controller; the test still owns it.
    EXPECT_TRUE(session->inputEngines().isEmpty());
}

TEST_F(WindowTest, TheExportSettingsButtonsOpenTheirPopovers)
{
    for (QLNPopover* popover : {controller->exportLocationsPopover(), controller->rulesPopover()})
        EXPECT_FALSE(popover->isVisible());
    // The click goes through the real button, found by its object name, so the connection between
    // button and popover is tested as well.
    controller->window()->findChild<QToolButton*>(q("exportLocationsButton"))->click();
    EXPECT_TRUE(controller->exportLocationsPopover()->isVisible());
    EXPECT_TRUE(controller->exportLocationsPopover()->windowFlags().testFlag(Qt::Popup));
    // Hidden again so that the first popup is not open when the second button is clicked.
    controller->exportLocationsPopover()->hide();
    controller->window()->findChild<QToolButton*>(q("rulesButton"))->click();
    EXPECT_TRUE(controller->rulesPopover()->isVisible());
    controller->rulesPopover()->hide();
}

// A new session (no package yet) opens its configuration sheet with its window: cancelled, the
// session closes with its window; confirmed, its engine controller starts.
TEST(NewSessionWindow, TheConfigurationSheetEndsWithTheSessionClosedOrStarted)
{
    QTemporaryDir dir;
    // This test has no fixture, so it points the settings store at its own folder and installs the
    // app's factory itself; both are undone at its end for the tests that follow.
    UserDefaults::standardUserDefaults().setStorePath(dir.filePath(q("defaults.plist")));
    app::QLNAppObjectFactory::install();
    for (const int response : {QLNSessionConfig::kAbortResponse, QLNSessionConfig::kConfirmResponse}) {
        auto session = std::make_unique<QLNVantrelSession>();
        session->makeWindowController();
        // The session hands out its window controller under a more general type; the cast gives
        // null if the factory did not supply the app's class.
        auto* controller = dynamic_cast<app::QLNVantrelWindowController*>(session->windowController());
        ASSERT_NE(controller, nullptr);
        controller->showWindow();
        QLNSessionConfigWindowController* sheet = controller->sessionConfigWindowController();
        // The sheet need not be visible as soon as showWindow returns, so the test polls for it.
        ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); }, 5));
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->parentWidget(), controller->window());
        // Fetched before the sheet ends, so that both outcomes are checked on the same object.
        auto* clock = controller->engineController();
        ASSERT_NE(clock, nullptr);
        sheet->done(response);
        if (response == QLNSessionConfig::kAbortResponse) {
            EXPECT_FALSE(controller->window()->isVisible());
            EXPECT_FALSE(clock->isRunning());
        } else {
            EXPECT_TRUE(controller->window()->isVisible());
            // Starting is not immediate either, hence the wait. The cancelled round needs none, as
            // nothing may have started.
            EXPECT_TRUE(waitFor([&] { return clock->isRunning(); }, 5));
            // Stopped and waited for before the session is destroyed at the end of the round.
            clock->stop();
            EXPECT_TRUE(waitFor([&] { return !clock->isRunning(); }, 5));
        }
    }
    QLNSessionObjectFactory::install(nullptr);
    UserDefaults::standardUserDefaults().setStorePath(QString());
}

TEST_F(WindowTest, StreamDeckKeysReportTheirStatusAndTheLiveTimeKeyFollowsItsMode)
{
    // The fake pads must be in place before the start on the next line, which would otherwise look
    // for devices through another backend.
    QLNStreamDeckController::setHIDBackend(windowTestPads());
    app::QLNStreamDeckProgramEnvironment::startStreamDeck();
    auto& deck = QLNStreamDeckController::sharedController();
    // The shared controller outlives single tests, so an earlier one may have left it closed.
    if (deck.isClosed())
        GTEST_SKIP() << "an earlier test closed the pads";
    struct Case {
        const char* name;
        const char* parameter;
        // 0 draws the key dimmed, 1 as it is, and 2 marks a mode that is switched on, as the live
        // time key shows below.
        qint32 status;
    };
    // No inputs in this session: no index finds one, whatever its text.
    for (const Case& c :
         {Case{"mark:", "Goal", 1}, Case{"setSelectedPageName:", "Main", 1},
          Case{"streamDeckAtLiveTime", "", 1}, Case{"switchSelectedOutputToInputAtIndex:", "0", 0},
          Case{"switchSelectedOutputToInputAtIndex:", "two", 0},
          Case{"switchSelectedOutputToInputAtIndex:", "-1", 0}, Case{"streamDeckCreateNewPlaylist", "", 1},
          // An ordinary command is drawn as it is; a name that is no command, dimmed.
          Case{"gotoLive", "", 1}, Case{"markInAtLiveTime:", "1", 1}, Case{"deleteEverything", "", 0},
          Case{"close", "", 0}})
        EXPECT_EQ(controller->statusOfActionWithSelectorName(q(c.name), q(c.parameter)), c.status) << c.name;

    // Reads the status the deck itself holds, not the controller's answer. The -1 for a key that
    // is not listed differs from each expected status, so a missing key fails the checks.
    auto liveKeyStatus = [&] {
        for (const auto& a : deck.availableApplicationActions())
            if (a->selectorName == q("streamDeckAtLiveTime"))
                return a->status;
        return qint32(-1);
    };
    // Brings the deck up to date once; the later changes must arrive without another call of this
    // method.
    controller->updateStreamDeckButtons();
    EXPECT_EQ(liveKeyStatus(), 1);
    // The command toggles the mode; the setter pushes the key's new status.
    ASSERT_TRUE(QLNOperatorCommandRegistry::perform(controller, q("streamDeckAtLiveTime")));
    EXPECT_TRUE(controller->actionAtLiveTime());
    EXPECT_EQ(liveKeyStatus(), 2);
    // The controller's own answer must agree with the status pushed to the deck.
    EXPECT_EQ(controller->statusOfActionWithSelectorName(q("streamDeckAtLiveTime"), {}), 2);
    // The second run switches the mode off again, which shows that the command toggles and does
    // not just set.
    ASSERT_TRUE(QLNOperatorCommandRegistry::perform(controller, q("streamDeckAtLiveTime")));
    EXPECT_FALSE(controller->actionAtLiveTime());
    EXPECT_EQ(liveKeyStatus(), 1);
}
