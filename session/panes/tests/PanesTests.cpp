#include <QMimeData>
#include <QSignalSpy>

#include "platform/devices/QLNMultiDevicesInput.h"
#include "platform/devices/QLNMultiDevicesOutput.h"
#include "session/panes/QLNInputsPane.h"
#include "session/panes/QLNOutputsPane.h"
#include "session/panes/QLNPaneEngines.h"
#include "session/panes/tests/PanesTestSupport.h"

using namespace panestest;

namespace
{

// Folds the enabled state into the title, so that one list comparison checks the wording, order
// and state of a whole menu. An item that is off reads "Create HFR Input (disabled)".
QStringList titles(const QLNPaneMenu& menu)
{
    QStringList t;
    for (const QLNPaneMenuItem& i : menu)
        t << i.title + (i.enabled ? q("") : q(" (disabled)"));
    return t;
}

// Lets one braced list mix engine and device pointers: each converts to QObject* here, which is
// the element type the panes' methods take.
QList<QObject*> objects(std::initializer_list<QObject*> list)
{
    return QList<QObject*>(list);
}

// Shared by collectWarnings and the test that installs it, because a Qt message handler is a plain
// function and cannot capture. While the handler is installed, warnings must be null or point to a
// list that is still alive.
QtMessageHandler previousHandler = nullptr;
QStringList* warnings = nullptr;
// A collected warning is kept from the previous handler. Other message types still go there, and
// so do warnings while no list is set.
void collectWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (warnings && type == QtWarningMsg)
        warnings->append(text);
    else if (previousHandler)
        previousHandler(type, context, text);
}

} // namespace

TEST_F(PanesTest, InputsAreSortedByNameWithNumbersAndFilteredByTheSessionsMode)
{
    QLNVantrelSession& s = liveSession();
    QLNInputsPane pane;
    pane.setSession(&s);
    ASSERT_EQ(pane.treeModel().arrangedObjects().size(), 2);
    auto* a = s.inputEngineAtIndex(0);
    auto* b = s.inputEngineAtIndex(1);
    // The names reverse the session's own order, a before b, so the rows can match only if the
    // pane really sorts them.
    a->setCustomInputDisplayName(q("cam 10"));
    b->setCustomInputDisplayName(q("Cam 2"));
    ASSERT_TRUE(waitFor(
        [&] {
            // Compared letter by letter, "cam 10" would come first, since '1' sorts before '2'.
            // Taking the digit runs as numbers puts 2 before 10.
            return names(pane.treeModel().arrangedObjects()) == QStringList{q("Cam 2"), q("cam 10")};
        },
        5))
        << names(pane.treeModel().arrangedObjects()).join(q(", ")).toStdString();
    EXPECT_EQ(pane.treeModel().data(pane.treeModel().index(0, 0), Qt::DisplayRole).toString(), q("Cam 2"));
    for (QLNVantrelInputEngine* e : {a, b}) {
        EXPECT_FALSE(QLNInputsPane::inUse(e));
        EXPECT_TRUE(QLNInputsPane::canEnableDisableInput(e));
        EXPECT_TRUE(QLNPaneEngines::isLeaf(e));
    }

    // A hidden device's engine is not listed live.
    a->selectedInput()->setVisible_mainThread(false);
    // Asks for the filter to run now, so the next line can read the rows without waiting for the
    // event loop.
    pane.treeModel().rearrangeObjects();
    EXPECT_EQ(names(pane.treeModel().arrangedObjects()), QStringList{q("Cam 2")});
    a->selectedInput()->setVisible_mainThread(true);

    // The archive filter goes by the saved flag and not by the device's visibility, so b drops out
    // and a stays. The rows are read straight after setMode, so they must be right by the time it
    // returns.
    b->setShouldBeSavedInSession(false);
    s.setMode(QLNVantrelSession::Archive);
    EXPECT_EQ(names(pane.treeModel().arrangedObjects()), QStringList{q("cam 10")});
    // The reverse of the live results above, although the test has enabled neither engine: the
    // session's mode alone makes the inputs count as in use and locks their check boxes.
    for (QLNVantrelInputEngine* e : {a, b}) {
        EXPECT_TRUE(QLNInputsPane::inUse(e));
        EXPECT_FALSE(QLNInputsPane::canEnableDisableInput(e));
    }
    s.setMode(QLNVantrelSession::FakeLiveMode);
    // Fake live lists b too, unsaved as it is. The extra parentheses keep the preprocessor from
    // taking the comma in the braces as the start of another macro argument.
    EXPECT_EQ(names(pane.treeModel().arrangedObjects()), (QStringList{q("Cam 2"), q("cam 10")}));
}

TEST_F(PanesTest, CheckBoxesEnableAndDisableWithTheirReasonsAndRenamesAreSaved)
{
    QLNVantrelSession& s = liveSession();
    QLNInputsPane inputs;
    inputs.setSession(&s);
    QLNOutputsPane outputs;
    outputs.setSession(&s);
    QLNVantrelInputEngine* in = s.inputEngineAtIndex(0);

    // Only a rise in the count is asked for below, so the test does not depend on how many saves
    // one click makes.
    const uint64_t saves = s.saveCount();
    inputs.inputCheckBoxAction(in, true);
    EXPECT_TRUE(in->isEnabled());
    EXPECT_GT(s.saveCount(), saves);
    inputs.inputCheckBoxAction(in, false);
    EXPECT_FALSE(in->isEnabled());
    // The reason tells a stop by the check box from other stops, and each pane passes its own
    // text: "Input deselected" here, "Output CheckBox" for the outputs.
    EXPECT_EQ(standIn(in)->lastStopReason(), q("Input deselected"));

    QLNVantrelOutputEngine* out = outputs.addVirtualOutput();
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(waitFor([&] { return outputs.treeModel().arrangedObjects().contains(out); }, 5));
    outputs.outputCheckBoxAction(out, false);
    EXPECT_FALSE(out->isEnabled());
    EXPECT_EQ(standIn(out)->lastStopReason(), q("Output CheckBox"));
    outputs.outputCheckBoxAction(out, true);
    EXPECT_TRUE(out->isEnabled());

    inputs.inputDisplayNameFieldAction(in, q("Wide"));
    outputs.outputDisplayNameFieldAction(out, q("Program"));
    // No save is called between the renames and this read, so the rename actions themselves must
    // have written the file.
    const QString file = QDir(s.path()).filePath(QLNVantrelSession::kConfigFileName);
    // Sorting makes the check independent of the order of the engines in the file. An engine
    // without a custom name reads as "" and so comes before "Wide".
    EXPECT_EQ(plistValue(file, q("sorted(e.get('CustomDisplayName', '') for e in d['Engines'])"))
                  .toArray()
                  .toVariantList(),
              (QVariantList{q(""), q("Wide")}));
    // Exactly one output is expected, the virtual one added above. A further output without a name
    // would show up as a null entry and fail the comparison.
    EXPECT_EQ(plistValue(file, q("[o.get('CustomOutputDisplayName') for o in d['Outputs']]"))
                  .toArray()
                  .toVariantList(),
              QVariantList{q("Program")});
}

TEST_F(PanesTest, InputMenusFollowRecordingRateAndHFRGroups)
{
    // The rate sits right on the limit: creating a group needs more than 60 frames a second, so
    // the item is shown but disabled until the mode changes further down.
    QLNVantrelSession& s = liveSession(q("1080p60"));
    QLNInputsPane pane;
    pane.setSession(&s);
    QLNVantrelInputEngine* a = s.inputEngineAtIndex(0);
    QLNVantrelInputEngine* b = s.inputEngineAtIndex(1);
    for (QLNVantrelInputEngine* e : {a, b})
        s.enableInputEngine(e, false);
    // The menu follows the state of the engines, so both have to get there before it is built. The
    // disabling below is awaited for the same reason.
    ASSERT_TRUE(waitFor([&] { return a->status() == 1 && b->status() == 1; }, 30));

    QLNPaneMenu menu = pane.menuForObjects(objects({a, b}));
    EXPECT_EQ(titles(menu), (QStringList{q("Pause Record"), q("Create HFR Input (disabled)")}));
    pane.performMenuItem(menu.at(0));
    // The engine controller here only notes what it is given, so this shows that the item passed
    // both engines on, in the order of the selection.
    EXPECT_EQ(engineController(s).paused, (QList<QLNVantrelInputEngine*>{a, b}));
    // A single engine offers no group.
    EXPECT_EQ(titles(pane.menuForObjects(objects({a}))), QStringList{q("Pause Record")});

    for (QLNVantrelInputEngine* e : {a, b})
        s.disableInputEngine(e, false, q("test"));
    ASSERT_TRUE(waitFor([&] { return a->status() == 0 && b->status() == 0; }, 30));
    // Disabled engines are neither paused nor resumed.
    EXPECT_TRUE(pane.menuForObjects(objects({a})).isEmpty());
    // This time the engine is enabled directly and not through the session, and the menu offers to
    // resume instead of to pause.
    a->setEnabled(true);
    menu = pane.menuForObjects(objects({a}));
    EXPECT_EQ(titles(menu), QStringList{q("Resume Record")});
    pane.performMenuItem(menu.at(0));
    EXPECT_EQ(engineController(s).resumed, QList<QLNVantrelInputEngine*>{a});
    a->setEnabled(false);

    // 119.88 is above 60, so the create item becomes enabled. Both engines are disabled again and
    // get no record item, which leaves it alone in the menu.
    s.setVideoMode(QLNDisplayMode::displayModeWithName(q("1080p119.88")));
    menu = pane.menuForObjects(objects({a, b}));
    ASSERT_EQ(titles(menu), QStringList{q("Create HFR Input")});

    // Held because the later steps select the devices themselves, as members of the group, and no
    // longer their engines a and b.
    const QLNVideoInputRef first = a->selectedInputRef();
    const QLNVideoInputRef second = b->selectedInputRef();
    // The spy has to exist before the action runs, or a signal sent during the action would be
    // missed.
    QSignalSpy selected(&pane, &QLNInputsPane::selectRowRequested);
    pane.performMenuItem(menu.at(0));
    // The request to select the new row may come after performMenuItem has returned. Its argument
    // is the index of that row, which the model turns back into the group's engine.
    ASSERT_TRUE(waitFor([&] { return selected.count() == 1; }, 15));
    const QModelIndex row = selected.at(0).at(0).toModelIndex();
    auto* group = qobject_cast<QLNVantrelInputEngine*>(pane.treeModel().representedObject(row));
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->selectedInput()->deviceType(), QLNDeviceTypeMultiDevicesInput);
    EXPECT_FALSE(QLNPaneEngines::isLeaf(group));
    ASSERT_EQ(pane.treeModel().rowCount(row), 2);
    // A child row stands for the member device itself, not for an engine, and the first child is
    // the input of the engine selected first.
    EXPECT_EQ(pane.treeModel().representedObject(pane.treeModel().index(0, 0, row)), first.get());
    // The offsets depend on the kind of row: the second line starts at 24 for a group and at 5 for
    // a plain engine. For the source description a group moves from 3 to 21 once it has a warning,
    // while a is at 21 without the test touching its warnings.
    EXPECT_EQ(QLNInputsPane::line2Leading(group), 24);
    EXPECT_EQ(QLNInputsPane::line2Leading(a), 5);
    group->clearWarnings();
    EXPECT_EQ(QLNInputsPane::sourceDescriptionLeading(group), 3);
    group->addWarning(q("late frame"));
    EXPECT_EQ(QLNInputsPane::sourceDescriptionLeading(group), 21);
    EXPECT_EQ(QLNInputsPane::sourceDescriptionLeading(a), 21);

    // Writes the defaults out first, since plistValue reads the file and not the values held by
    // this process.
    ASSERT_TRUE(UserDefaults::standardUserDefaults().synchronize());
    // One inner list means one saved group, and the IDs stand in the order in which the engines
    // were selected.
    EXPECT_EQ(
        plistValue(defaultsPath(), q("[g['inputUniqueIDs'] for g in d['HighFrameRateInputs']]")).toArray(),
        (QJsonArray{QJsonArray{first->uniqueID(), second->uniqueID()}}));

    // Members beside their enabled group cannot leave it; alone they can.
    group->setEnabled(true);
    // Two members give the plural "Inputs" and a single group the singular "Input". The enabled
    // group engine in the selection turns both removals off but leaves its own record item on.
    EXPECT_EQ(titles(pane.menuForObjects(objects({group, first.get(), second.get()}))),
              (QStringList{q("Resume Record"), q("Remove Inputs from HFR Input (disabled)"),
                           q("Remove HFR Input (disabled)")}));
    EXPECT_EQ(titles(pane.menuForObjects(objects({first.get(), second.get()}))),
              QStringList{q("Remove Inputs from HFR Input")});
    // An enabled group is never removed, even when asked.
    pane.removeMultiDeviceInputEngines(objects({group}));
    EXPECT_NE(controller->inputWithUniqueID(group->selectedInput()->uniqueID()), nullptr);
    group->setEnabled(false);

    menu = pane.menuForObjects(objects({second.get()}));
    ASSERT_EQ(titles(menu), QStringList{q("Remove Input from HFR Input")});
    auto* groupDevice = qobject_cast<QLNMultiDevicesInput*>(group->selectedInput());
    pane.performMenuItem(menu.at(0));
    // Taking one of two members away leaves a group of one instead of dissolving it, and the
    // removed device loses its link to the group.
    EXPECT_EQ(groupDevice->inputUniqueIDs(), QStringList{first->uniqueID()});
    EXPECT_EQ(second->multiDevicesInput(), nullptr);

    // Copied now because the removal may destroy the device, after which groupDevice could no
    // longer be read.
    const QString groupID = groupDevice->uniqueID();
    menu = pane.menuForObjects(objects({group}));
    ASSERT_EQ(titles(menu).last(), q("Remove HFR Input"));
    pane.performMenuItem(menu.last());
    EXPECT_EQ(controller->inputWithUniqueID(groupID), nullptr);
}

// Checks when a row warns of a missing timecode, first for an engine by way of a table and then
// for a member device, which is judged without an engine.
TEST_F(PanesTest, MissingTimecodeOfRowsAndMembers)
{
    QLNVantrelSession& s = liveSession();
    auto device = addInput(s, std::make_shared<GroupInput>(q("Cam"), q("cam"), false));
    QLNVantrelInputEngine* e = s.inputEngineWithDevice(device.get());
    ASSERT_NE(e, nullptr);
    struct Case {
        bool enabled;
        int status;
        bool embedded;
        int64_t sourceType;
        bool missing;
    };
    // The first row meets all the conditions: enabled, status 8, no embedded timecode and source
    // type 0. Each of the others changes just one of them and must lose the warning, so a
    // condition that gets dropped fails in a row of its own.
    const Case cases[] = {
        {true, 8, false, 0, true}, {false, 8, false, 0, false}, {true, 7, false, 0, false},
        {true, 8, true, 0, false}, {true, 8, false, 2, false},
    };
    for (const Case& c : cases) {
        // The qualified name calls the base class's setter and bypasses any override in the
        // engine's real class. The table needs the enabled flag; the status is set by hand on the
        // device.
        e->QLNVantrelInputEngine::setEnabled(c.enabled);
        device->setStatusMainThread(c.status);
        device->setEmbeddedTimecode(c.embedded);
        device->setTimecodeSourceType(c.sourceType);
        EXPECT_EQ(QLNInputsPane::showMissingTimecode(e), c.missing)
            << c.enabled << c.status << c.embedded << c.sourceType;
    }
    // The source type is still 2 from the last case. That ruled the warning out for the engine's
    // row but does not do so for a member, where status 6 warns and 5 does not.
    device->setEmbeddedTimecode(false);
    device->setStatusMainThread(6);
    EXPECT_TRUE(QLNInputsPane::memberShowMissingTimecode(device.get()));
    device->setStatusMainThread(5);
    EXPECT_FALSE(QLNInputsPane::memberShowMissingTimecode(device.get()));
    e->QLNVantrelInputEngine::setEnabled(false);
}

// Both panes share one counting controller, so the calls of the whole sequence add up in a single
// map that is compared at the end.
TEST_F(PanesTest, AreaKeysOfBothPanes)
{
    CountingWindowController wc;
    QLNInputsPane inputs;
    QLNOutputsPane outputs;
    inputs.setVantrelWindowController(&wc);
    outputs.setVantrelWindowController(&wc);
    EXPECT_TRUE(inputs.handleKeyDown(Qt::Key_U, q("u"), Qt::NoModifier));
    // Shift held down blocks a letter, while an upper-case text without a modifier is accepted, as
    // the caps-lock case below shows.
    EXPECT_FALSE(inputs.handleKeyDown(Qt::Key_U, q("U"), Qt::ShiftModifier));
    // The letter for the other pane works in one direction only: "s" does nothing in the inputs
    // and "u" nothing in the outputs, since it would lead to the pane that already has the focus.
    EXPECT_FALSE(inputs.handleKeyDown(Qt::Key_S, q("s"), Qt::NoModifier));
    EXPECT_TRUE(outputs.handleKeyDown(Qt::Key_S, q("s"), Qt::NoModifier));
    EXPECT_FALSE(outputs.handleKeyDown(Qt::Key_U, q("u"), Qt::NoModifier));
    EXPECT_TRUE(inputs.handleKeyDown(Qt::Key_Tab, q("\t"), Qt::NoModifier));
    EXPECT_TRUE(outputs.handleKeyDown(Qt::Key_Backtab, q(""), Qt::ShiftModifier));
    EXPECT_FALSE(inputs.handleKeyDown(Qt::Key_Tab, q("\t"), Qt::ControlModifier));
    EXPECT_TRUE(inputs.handleKeyDown(Qt::Key_B, q("B"), Qt::NoModifier)); // caps lock
    EXPECT_TRUE(inputs.handleKeyDown(Qt::Key_P, q("p"), Qt::NoModifier));
    EXPECT_TRUE(inputs.handleKeyDown(Qt::Key_V, q("v"), Qt::NoModifier));
    EXPECT_FALSE(inputs.handleKeyDown(Qt::Key_X, q("x"), Qt::NoModifier));
    // Comparing the whole map also shows that the refused keys called nothing. The one nextArea
    // comes from Tab in the inputs, the one previousArea from back-tab in the outputs.
    EXPECT_EQ(wc.calls, (QMap<QString, int>{{q("outputs"), 1},
                                            {q("inputs"), 1},
                                            {q("nextArea"), 1},
                                            {q("previousArea"), 1},
                                            {q("clips"), 1},
                                            {q("playlists"), 1},
                                            {q("pods"), 1}}));
    // A cell of 20 by 20 gets a frame of 12 by 12, moved to 8.5, 38.5. A null rectangle has to
    // come back null and not as a frame of that size.
    EXPECT_EQ(QLNInputsPane::frameOfOutlineCell(QRectF(2, 10, 20, 20)), QRectF(8.5, 38.5, 12, 12));
    EXPECT_EQ(QLNInputsPane::frameOfOutlineCell(QRectF()), QRectF());
}

TEST_F(PanesTest, RemoveButtonTakesVirtualOutputsAndDisabledGroupsOnly)
{
    QLNVantrelSession& s = liveSession();
    QLNOutputsPane pane;
    pane.setSession(&s);
    auto plain = addOutput(s, std::make_shared<TestOutput>(q("SDI 1"), q("sdi-1")));
    QLNVantrelOutputEngine* plainEngine = s.outputEngineWithVideoOutput(plain.get());
    QLNVantrelOutputEngine* virt = pane.addVirtualOutput();
    ASSERT_NE(virt, nullptr);
    // Kept as text because virt may no longer exist after the removal, while the ID is still
    // needed to look for it.
    const QString virtID = virt->outputUniqueID();
    EXPECT_FALSE(QLNOutputsPane::removeOutputButtonEnabled(objects({plainEngine})));
    // One removable object is enough to enable the button. The action then has to pass over the
    // others, which is why plainEngine is still found further down.
    EXPECT_TRUE(QLNOutputsPane::removeOutputButtonEnabled(objects({plainEngine, virt})));

    ASSERT_TRUE(UserDefaults::standardUserDefaults().synchronize());
    EXPECT_TRUE(plistValue(defaultsPath(), q("'%1' in d['SavedOutputs']").arg(virtID)).toBool());
    pane.removeOutputButtonAction(objects({plainEngine, virt}));
    EXPECT_EQ(s.outputEngineWithVideoOutputUniqueID(virtID), nullptr);
    EXPECT_EQ(s.outputEngineWithVideoOutput(plain.get()), plainEngine);
    ASSERT_TRUE(UserDefaults::standardUserDefaults().synchronize());
    // The default of an empty dictionary covers the case that the whole SavedOutputs entry has
    // gone along with its last output.
    EXPECT_FALSE(plistValue(defaultsPath(), q("'%1' in d.get('SavedOutputs', {})").arg(virtID)).toBool());

    auto m1 = addOutput(s, std::make_shared<TestOutput>(q("SDI 2"), q("sdi-2")));
    auto m2 = addOutput(s, std::make_shared<TestOutput>(q("SDI 3"), q("sdi-3")));
    std::shared_ptr<QLNMultiDevicesOutput> group;
    onOwnThread([&] { group = controller->addMultiDevicesOutputWithOutputs({m1, m2}); });
    // The session's engine for the group may appear only after the call that made the group has
    // returned, so it is awaited before it is looked up.
    ASSERT_TRUE(waitFor([&] { return s.outputEngineWithVideoOutput(group.get()) != nullptr; }, 10));
    QLNVantrelOutputEngine* groupEngine = s.outputEngineWithVideoOutput(group.get());
    EXPECT_TRUE(QLNOutputsPane::removeOutputButtonEnabled(objects({groupEngine})));
    // Here the selection is the member device and not an engine. For it the button means leaving
    // the group, so a plain output that belongs to one is accepted.
    EXPECT_TRUE(QLNOutputsPane::removeOutputButtonEnabled(objects({m1.get()})));
    EXPECT_EQ(QLNOutputsPane::line2Leading(groupEngine), 24);

    groupEngine->QLNVantrelOutputEngine::setEnabled(true);
    // mid(1) skips the item ahead of the two removals, which is not what is tested here.
    EXPECT_EQ(
        titles(pane.menuForObjects(objects({groupEngine, m1.get()}))).mid(1),
        (QStringList{q("Remove output from HFR Output (disabled)"), q("Remove HFR Output (disabled)")}));
    // With the group's enabled engine in the selection neither the member nor the group may go.
    // The button's action has to keep this rule itself, as no disabled menu item stands in front
    // of it.
    pane.removeOutputButtonAction(objects({groupEngine, m1.get()}));
    EXPECT_EQ(group->outputs().size(), 2);
    EXPECT_NE(controller->outputWithUniqueID(group->uniqueID()), nullptr);

    groupEngine->QLNVantrelOutputEngine::setEnabled(false);
    pane.removeOutputButtonAction(objects({m1.get()}));
    EXPECT_EQ(group->outputUniqueIDs(), QStringList{q("sdi-3")});
    const QString groupID = group->uniqueID();
    pane.removeOutputButtonAction(objects({groupEngine}));
    // Looked up in the controller by ID, because the test's own shared pointer keeps the device
    // object alive after it has been removed.
    EXPECT_EQ(controller->outputWithUniqueID(groupID), nullptr);
}

TEST_F(PanesTest, DirectLinkItemsActOnTheirEnabledEnginesOnly)
{
    QLNVantrelSession& s = liveSession();
    QLNOutputsPane pane;
    pane.setSession(&s);
    auto d1 = addOutput(s, std::make_shared<TestOutput>(q("A"), q("a")));
    auto d2 = addOutput(s, std::make_shared<TestOutput>(q("B"), q("b")));
    auto d3 = addOutput(s, std::make_shared<TestOutput>(q("C"), q("c")));
    // The three engines cover the cases: one enabled with DirectLink, one enabled without it, and
    // one that is not enabled and must be left alone.
    auto* on = standIn(s.outputEngineWithVideoOutput(d1.get()));
    auto* off = standIn(s.outputEngineWithVideoOutput(d2.get()));
    auto* disabledOff = standIn(s.outputEngineWithVideoOutput(d3.get()));
    on->setEnableDirectLinkOutput(true);
    off->setEnableDirectLinkOutput(false);
    disabledOff->setEnableDirectLinkOutput(false);
    on->QLNVantrelOutputEngine::setEnabled(true);
    off->QLNVantrelOutputEngine::setEnabled(true);

    const QLNPaneMenu menu = pane.menuForObjects(objects({on, off, disabledOff}));
    // Both DirectLink items appear together because the selection holds an enabled engine in each
    // state. The create item is off since the session runs at the default of 50 frames a second.
    ASSERT_EQ(titles(menu), (QStringList{q("Enable DirectLink"), q("Disable DirectLink"),
                                         q("Create HFR Output (disabled)")}));
    pane.performMenuItem(menu.at(0));
    EXPECT_EQ(off->directLinkStarts(), 1);
    EXPECT_TRUE(off->enableDirectLinkOutput());
    // The engine that is not enabled was part of the selection, but it must see no start and keep
    // its setting.
    EXPECT_EQ(disabledOff->directLinkStarts(), 0);
    EXPECT_FALSE(disabledOff->enableDirectLinkOutput());
    // The menu was built before the first action ran, so this item still carries the objects
    // picked at that time.
    pane.performMenuItem(menu.at(1));
    EXPECT_EQ(on->directLinkStops(), 1);
    EXPECT_FALSE(on->enableDirectLinkOutput());
    // DirectLink was on already for this engine, so the enable item must not have started it a
    // second time.
    EXPECT_EQ(on->directLinkStarts(), 0);
    for (auto* e : {on, off})
        e->QLNVantrelOutputEngine::setEnabled(false);
}

// The pane works out both flags from the enabled outputs of the playback group and has to update
// them without being asked. The test therefore only changes statuses, enabled flags and group
// numbers and waits for the result.
TEST_F(PanesTest, SynchronisedPlaybackFlagsFollowStatusesByThemselves)
{
    QLNVantrelSession& s = liveSession();
    QLNOutputsPane pane;
    pane.setSession(&s);
    // No output belongs to a group yet, and an empty group can neither start nor count as started.
    EXPECT_FALSE(pane.canStartSynchronizedPlayback());
    EXPECT_FALSE(pane.isSynchronizedPlaybackStarted());
    auto d1 = addOutput(s, std::make_shared<GroupOutput>(q("P1"), q("p1")));
    auto d2 = addOutput(s, std::make_shared<GroupOutput>(q("P2"), q("p2")));
    auto d3 = addOutput(s, std::make_shared<GroupOutput>(q("P3"), q("p3")));
    for (auto& d : {d1, d2}) {
        d->setSynchronizedPlaybackGroup(1);
        s.outputEngineWithVideoOutput(d.get())->QLNVantrelOutputEngine::setEnabled(true);
    }
    // Not in a group: its status does not count.
    s.outputEngineWithVideoOutput(d3.get())->QLNVantrelOutputEngine::setEnabled(true);
    // Status 3 holds the start back inside the group, as the third case below shows, so counting
    // this output would make the first case fail.
    d3->setStatus(3);

    struct Case {
        int first, second;
        bool canStart, started;
    };
    // Starting needs both outputs at 6. With one at 7 playback counts as started, and with one at
    // 3 neither flag is set. The last case repeats the first to show that the flags come back.
    for (const Case& c : {Case{6, 6, true, false}, Case{6, 7, false, true}, Case{6, 3, false, false},
                          Case{6, 6, true, false}}) {
        d1->setStatus(c.first);
        onOwnThread([&] { d2->setStatus(c.second); }); // a device reports from its own thread
        EXPECT_TRUE(waitFor(
            [&] {
                return pane.canStartSynchronizedPlayback() == c.canStart &&
                       pane.isSynchronizedPlaybackStarted() == c.started;
            },
            5))
            << c.first << " " << c.second;
    }
    // Disabling one of the group recomputes as well; leaving the group too.
    s.outputEngineWithVideoOutput(d1.get())->QLNVantrelOutputEngine::setEnabled(false);
    // With the first output disabled, only the second one is left to count, and at 3 it holds the
    // start back.
    d2->setStatus(3);
    EXPECT_TRUE(waitFor([&] { return !pane.canStartSynchronizedPlayback(); }, 5));
    d2->setSynchronizedPlaybackGroup(0);
    EXPECT_TRUE(waitFor([&] { return !pane.canStartSynchronizedPlayback(); }, 5));
    // The first output is now the only member, so its status 6 is enough. The second is still at 3
    // but has left the group and no longer matters.
    s.outputEngineWithVideoOutput(d1.get())->QLNVantrelOutputEngine::setEnabled(true);
    d1->setStatus(6);
    EXPECT_TRUE(waitFor([&] { return pane.canStartSynchronizedPlayback(); }, 5));

    // The button reaches the members of the group only: the first output is started once, while
    // the second, still enabled but outside the group, is not.
    pane.startSynchronizedPlaybackButtonAction();
    EXPECT_EQ(standIn(s.outputEngineWithVideoOutput(d1.get()))->synchronizedPlaybackStarts(), 1);
    EXPECT_EQ(standIn(s.outputEngineWithVideoOutput(d2.get()))->synchronizedPlaybackStarts(), 0);
    for (auto& d : {d1, d2, d3})
        s.outputEngineWithVideoOutput(d.get())->QLNVantrelOutputEngine::setEnabled(false);
}

TEST_F(PanesTest, AFailedSynchronisedCaptureIsLoggedAndTheOthersStillStart)
{
    QLNVantrelSession& s = liveSession();
    QLNInputsPane pane;
    pane.setSession(&s);
    auto failing = addInput(s, std::make_shared<GroupInput>(q("G1"), q("g1"), true));
    auto working = addInput(s, std::make_shared<GroupInput>(q("G2"), q("g2"), false));
    auto outside = addInput(s, std::make_shared<GroupInput>(q("G3"), q("g3"), false));
    for (auto& d : {failing, working}) {
        d->setSynchronizedCaptureGroup(1);
        s.inputEngineWithDevice(d.get())->QLNVantrelInputEngine::setEnabled(true);
    }
    QStringList seen;
    warnings = &seen;
    // The handler is installed just for the button's action and put back before the checks, so
    // warnings from other steps do not land in the list.
    previousHandler = qInstallMessageHandler(collectWarnings);
    pane.startCaptureGroupButtonAction();
    qInstallMessageHandler(previousHandler);
    warnings = nullptr;
    // The counter goes up on each attempt, before the outcome is known, so the failing input reads
    // 1 as well. The input without a group is enough to show that others are not tried.
    EXPECT_EQ(failing->syncStarts.load(), 1);
    EXPECT_EQ(working->syncStarts.load(), 1);
    EXPECT_EQ(outside->syncStarts.load(), 0);
    // One warning has to name the failure and one has to carry the device's own error text, so
    // that the cause can be found in the log.
    EXPECT_EQ(seen.filter(q("Failed to start Synchronized Capture (")).size(), 1)
        << seen.join(q("\n")).toStdString();
    EXPECT_TRUE(seen.filter(q("reference lost")).size() == 1);
    // The started one records with the session's settings.
    EXPECT_FALSE(standIn(s.inputEngineWithDevice(working.get()))->lastRecordingDictionary().isEmpty());
    for (auto& d : {failing, working}) {
        QLNVantrelInputEngine* e = s.inputEngineWithDevice(d.get());
        e->stopRecording();
        e->QLNVantrelInputEngine::setEnabled(false);
    }
}

TEST_F(PanesTest, ARenameMovesRowsWithoutResettingTheTree)
{
    QLNVantrelSession& s = liveSession();
    QLNInputsPane pane;
    pane.setSession(&s);
    QLNEnginesTreeModel& tree = pane.treeModel();
    auto* a = s.inputEngineAtIndex(0);
    auto* b = s.inputEngineAtIndex(1);
    a->setCustomInputDisplayName(q("A"));
    b->setCustomInputDisplayName(q("B"));
    ASSERT_TRUE(waitFor([&] { return names(tree.arrangedObjects()) == QStringList{q("A"), q("B")}; }, 5));
    // A persistent index follows its row through a layout change, but a reset makes it invalid. It
    // stands for what a view remembers about its rows, such as the selection.
    const QPersistentModelIndex rowOfA = tree.indexOfObject(a);
    // The spies are made only after the first two renames have shown in the rows, so that they
    // count what the next rename causes.
    QSignalSpy resets(&tree, &QAbstractItemModel::modelReset);
    QSignalSpy moves(&tree, &QAbstractItemModel::layoutChanged);
    a->setCustomInputDisplayName(q("C"));
    ASSERT_TRUE(waitFor([&] { return names(tree.arrangedObjects()) == QStringList{q("B"), q("C")}; }, 5));
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(moves.count(), 1);
    // The engine was at row 0 as "A" and sorts behind "B" as "C", so the index has to have moved
    // to row 1 and still lead to the same engine.
    EXPECT_EQ(rowOfA.row(), 1);
    EXPECT_EQ(tree.representedObject(rowOfA), a);
    // A change of the rows themselves rebuilds the tree.
    a->selectedInput()->setVisible_mainThread(false);
    tree.rearrangeObjects();
    EXPECT_EQ(resets.count(), 1);
    a->selectedInput()->setVisible_mainThread(true);
}

TEST_F(PanesTest, CreatingAnHFROutputGroupsTheEnginesOutputsAndSelectsItsRow)
{
    QLNVantrelSession& s = liveSession(q("1080p60"));
    QLNOutputsPane pane;
    pane.setSession(&s);
    auto d1 = addOutput(s, std::make_shared<TestOutput>(q("H1"), q("h1")));
    auto d2 = addOutput(s, std::make_shared<TestOutput>(q("H2"), q("h2")));
    QLNVantrelOutputEngine* e1 = s.outputEngineWithVideoOutput(d1.get());
    QLNVantrelOutputEngine* e2 = s.outputEngineWithVideoOutput(d2.get());
    // last() is enough because the group items are appended at the end, after any other items the
    // outputs may have.
    EXPECT_EQ(titles(pane.menuForObjects(objects({e1, e2}))).last(), q("Create HFR Output (disabled)"));
    s.setVideoMode(QLNDisplayMode::displayModeWithName(q("1080p119.88")));
    const QLNPaneMenu menu = pane.menuForObjects(objects({e1, e2}));
    ASSERT_EQ(titles(menu).last(), q("Create HFR Output"));
    QSignalSpy selected(&pane, &QLNOutputsPane::selectRowRequested);
    pane.performMenuItem(menu.last());
    ASSERT_TRUE(waitFor([&] { return selected.count() == 1; }, 15));
    // The index from the signal is resolved through the model, which shows that the row to select
    // is that of the new group and not of an engine it was made from.
    auto* group = qobject_cast<QLNVantrelOutputEngine*>(
        pane.treeModel().representedObject(selected.at(0).at(0).toModelIndex()));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->selectedOutput()->deviceType(), QLNDeviceTypeMultiDevicesOutput);
    EXPECT_EQ(d1->multiDevicesOutput(), group->selectedOutput());
    ASSERT_TRUE(UserDefaults::standardUserDefaults().synchronize());
    // The outer list has one entry for the one group, and its members are saved by ID in the order
    // of the selection.
    EXPECT_EQ(
        plistValue(defaultsPath(), q("[g['outputUniqueIDs'] for g in d['HighFrameRateOutputs']]")).toArray(),
        (QJsonArray{QJsonArray{q("h1"), q("h2")}}));
}

TEST_F(PanesTest, DraggedEngineRowsCarryTheEnginesPasteboardForm)
{
    // The drags do not depend on the rate. It is needed further down, where the Create HFR Input
    // item is enabled only above 60.
    QLNVantrelSession& s = liveSession(q("1080p119.88"));
    Panes panes(s);
    QLNInputsPane& inputs = panes.inputs;
    QLNOutputsPane& outputs = panes.outputs;
    auto* a = s.inputEngineAtIndex(0);
    auto* b = s.inputEngineAtIndex(1);
    a->setCustomInputDisplayName(q("A"));
    b->setCustomInputDisplayName(q("B"));
    // Just one of the two is enabled, so the Enabled value in the form tells the engines apart as
    // well as the name does.
    s.enableInputEngine(b, false);
    QLNEnginesTreeModel& tree = inputs.treeModel();
    ASSERT_TRUE(waitFor([&] { return names(tree.arrangedObjects()) == QStringList{q("A"), q("B")}; }, 5));
    const QString inputMime = q("application/x-com.quillonmedia.vantrel.inputType");
    EXPECT_EQ(tree.mimeTypes(), QStringList{inputMime});

    struct Case {
        const char* name;
        QModelIndexList rows;
        QJsonValue form; // null: nothing to drag
    } cases[] = {
        {"one row",
         {tree.indexOfObject(b)},
         QJsonObject{
             {q("InputUniqueID"), b->inputUniqueID()}, {q("DisplayName"), q("B")}, {q("Enabled"), true}}},
        // A drop takes one engine: the first row's, whatever order the view hands the rows in.
        {"two rows",
         {tree.indexOfObject(b), tree.indexOfObject(a)},
         QJsonObject{
             {q("InputUniqueID"), a->inputUniqueID()}, {q("DisplayName"), q("A")}, {q("Enabled"), false}}},
        {"no row", {}, QJsonValue()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A model's mimeData hands the object over to its caller, so the result is taken into a
        // unique_ptr at once.
        std::unique_ptr<QMimeData> data(tree.mimeData(c.rows));
        // Qt's item views start no drag when they get null, so the empty case has to be null and
        // not an object without formats.
        if (c.form.isNull()) {
            EXPECT_EQ(data, nullptr);
            continue;
        }
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->formats(), QStringList{inputMime});
        // The whole dictionary is compared, so an additional key in the form would fail as well as
        // a wrong value.
        EXPECT_EQ(plistValue(dir, data->data(inputMime), q("d")), c.form);
    }

    // Member devices write nothing; their group's engine writes its own form.
    const QLNPaneMenu menu = inputs.menuForObjects(objects({a, b}));
    ASSERT_EQ(menu.last().title, q("Create HFR Input"));
    QSignalSpy selected(&inputs, &QLNInputsPane::selectRowRequested);
    inputs.performMenuItem(menu.last());
    ASSERT_TRUE(waitFor([&] { return selected.count() == 1; }, 15));
    const QModelIndex group = selected.at(0).at(0).toModelIndex();
    ASSERT_EQ(tree.rowCount(group), 2);
    EXPECT_EQ(std::unique_ptr<QMimeData>(tree.mimeData({tree.index(0, 0, group)})), nullptr);
    // A member in the selection must not get in the way of the form of its group's engine.
    std::unique_ptr<QMimeData> groupData(tree.mimeData({group, tree.index(0, 0, group)}));
    ASSERT_NE(groupData, nullptr);
    EXPECT_EQ(
        plistValue(dir, groupData->data(inputMime), q("d['InputUniqueID']")),
        QJsonValue(qobject_cast<QLNVantrelInputEngine*>(tree.representedObject(group))->inputUniqueID()));

    // Outputs: the engine's dictionary form under its own type.
    QLNVantrelOutputEngine* out = outputs.addVirtualOutput();
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(waitFor([&] { return outputs.treeModel().arrangedObjects().contains(out); }, 5));
    const QString outputMime = q("application/x-com.quillonmedia.vantrel.outputType");
    std::unique_ptr<QMimeData> outData(
        outputs.treeModel().mimeData({outputs.treeModel().indexOfObject(out)}));
    ASSERT_NE(outData, nullptr);
    EXPECT_EQ(outData->formats(), QStringList{outputMime});
    // The two forms use different keys for the ID: uniqueID for an output, InputUniqueID for an
    // input.
    EXPECT_EQ(plistValue(dir, outData->data(outputMime), q("d['uniqueID']")),
              QJsonValue(out->outputUniqueID()));
}

TEST_F(PanesTest, ADevicesVisibilityRefiltersBothTreesByItself)
{
    QLNVantrelSession& s = liveSession();
    Panes panes(s);
    QLNInputsPane& inputs = panes.inputs;
    QLNOutputsPane& outputs = panes.outputs;
    QLNVantrelInputEngine* a = s.inputEngineAtIndex(0);
    QLNVideoInput* device = a->selectedInput();
    ASSERT_TRUE(inputs.treeModel().arrangedObjects().contains(a));

    QSignalSpy visibility(device, &QLNVideoDevice::isVisible_mainThreadChanged);
    device->setVisible_mainThread(false);
    device->setVisible_mainThread(false);
    EXPECT_EQ(visibility.count(), 1); // changes only
    // Unlike in the sorting test, rearrangeObjects() is not called: the tree has to follow the
    // device's signal by itself.
    EXPECT_TRUE(waitFor([&] { return !inputs.treeModel().arrangedObjects().contains(a); }, 5));
    device->setVisible_mainThread(true);
    EXPECT_TRUE(waitFor([&] { return inputs.treeModel().arrangedObjects().contains(a); }, 5));

    // An engine that arrives hidden is listed once its device is shown.
    auto hidden = std::make_shared<TestInput>(q("Late"), q("late"));
    // Hidden before it joins the session, so the first change of visibility the pane can see for
    // it is the showing below.
    hidden->setVisible_mainThread(false);
    addInput(s, hidden);
    QLNVantrelInputEngine* late = s.inputEngineWithDevice(hidden.get());
    ASSERT_NE(late, nullptr);
    // Lets pending updates run first, so that the next check cannot pass merely because the tree
    // had not caught up yet.
    QCoreApplication::processEvents();
    EXPECT_FALSE(inputs.treeModel().arrangedObjects().contains(late));
    hidden->setVisible_mainThread(true);
    EXPECT_TRUE(waitFor([&] { return inputs.treeModel().arrangedObjects().contains(late); }, 5));

    auto deck = addOutput(s, std::make_shared<TestOutput>(q("Deck"), q("deck")));
    QLNVantrelOutputEngine* out = s.outputEngineWithVideoOutput(deck.get());
    ASSERT_TRUE(waitFor([&] { return outputs.treeModel().arrangedObjects().contains(out); }, 5));
    deck->setVisible_mainThread(false);
    EXPECT_TRUE(waitFor([&] { return !outputs.treeModel().arrangedObjects().contains(out); }, 5));
    deck->setVisible_mainThread(true);
    EXPECT_TRUE(waitFor([&] { return outputs.treeModel().arrangedObjects().contains(out); }, 5));
}

TEST_F(PanesTest, TestActionsReachTheirEnginesAndDevicesThroughNoMenu)
{
    QLNVantrelSession& s = liveSession();
    Panes panes(s);
    QLNInputsPane& inputs = panes.inputs;
    QLNOutputsPane& outputs = panes.outputs;
    auto member = addInput(s, std::make_shared<DebugInput>(q("Member"), q("member")));
    // The session returns the base type. The cast reaches the counters and gives null if the
    // test's factory did not make this engine.
    auto* engine = dynamic_cast<CountingInputEngine*>(s.inputEngineWithDevice(member.get()));
    ASSERT_NE(engine, nullptr);
    auto deck = addOutput(s, std::make_shared<TestOutput>(q("Deck"), q("deck")));
    // This output is not added to the session, so it has no engine and the action has to work on
    // the device alone.
    auto stopped = std::make_shared<TestOutput>(q("Stopped"), q("stopped"));
    stopped->setStatus(5);
    QLNVantrelOutputEngine* deckEngine = s.outputEngineWithVideoOutput(deck.get());

    // No menu offers them, whatever is selected.
    const QStringList testActions{q("simulateReadingIssueMenuItemAction"), q("debugActionMenuItem"),
                                  q("simulateReadyToStartMenuItemAction")};
    for (const QLNPaneMenu& menu : {inputs.menuForObjects(objects({engine, member.get()})),
                                    outputs.menuForObjects(objects({deckEngine, stopped.get()}))})
        for (const QLNPaneMenuItem& item : menu)
            EXPECT_FALSE(testActions.contains(item.action)) << item.title.toStdString();

    const QList<QObject*> both = objects({engine, member.get()});
    // An item made by hand takes the same way through performMenuItem as one from a menu, so this
    // tests the pane's table of action names.
    inputs.performMenuItem({q("Simulate"), true, q("simulateReadingIssueMenuItemAction"), both});
    inputs.performMenuItem({q("Debug"), true, q("debugActionMenuItem"), both});
    EXPECT_EQ(engine->readingIssues, 1); // engines only
    EXPECT_EQ(engine->debugActions, 1);
    EXPECT_EQ(member->debugActions, 1); // engines and capture inputs

    // The list mixes an engine and a device on purpose: the device has to go from status 5 to 6
    // although an engine comes before it.
    outputs.performMenuItem(
        {q("Ready"), true, q("simulateReadyToStartMenuItemAction"), objects({deckEngine, stopped.get()})});
    EXPECT_EQ(stopped->status(), 6); // a member output
    outputs.performMenuItem({q("Debug"), true, q("debugActionMenuItem"), objects({stopped.get()})});
    EXPECT_EQ(stopped->status(), 6);
}
