// The pages window and its editors in a real X server: pads from the scripted HID backend, drags
// started with the mouse and dropped by the test where a user would let go, the files they write
// read back with plistlib.
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QUndoStack>

#include "StreamDeckWindowTestSupport.h"
#include "platform/testing/Screenshots.h"
#include "streamdeck/ui/QLNStreamDeckActionEditingViewController.h"
#include "streamdeck/ui/QLNStreamDeckCustomTableView.h"
#include "streamdeck/ui/QLNStreamDeckDeviceEditingViewController.h"
#include "streamdeck/ui/QLNStreamDeckDeviceViewController.h"
#include "streamdeck/ui/QLNStreamDeckDragging.h"
#include "streamdeck/ui/QLNStreamDeckPageEditingViewController.h"
#include "streamdeck/ui/QLNStreamDeckWindowController.h"

namespace
{
QLNStreamDeckController& controller()
{
    return QLNStreamDeckController::sharedController();
}

// The feature report a pad gives its serial in. The classic form has 17 bytes, id 3 and the serial
// from byte 5; the other has 32 bytes, id 6, the length in byte 1 and the serial from byte 2.
// attach() registers it under the same id.
QByteArray serialAnswer(const QByteArray& serial, bool classic)
{
    QByteArray a(classic ? 17 : 32, '\0');
    if (classic) {
        a[0] = 3;
        a.replace(5, serial.size(), serial);
    } else {
        a[0] = 6;
        a[1] = char(serial.size());
        a.replace(2, serial.size(), serial);
    }
    // replace() makes the array longer when the serial runs past its end, so it is cut back to the
    // report's size. PADSERIAL001 has 12 characters and just fits the classic form: 5 + 12 = 17.
    return a.left(classic ? 17 : 32);
}

// The event is handled before this returns. The left button is the cause in each event, while
// `buttons` is what is still held afterwards, which is none for a release.
void sendMouse(QWidget* w, QEvent::Type type, const QPoint& at, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Press, move past the drag distance (the drag runs to its end inside the move), release.
void mouseDrag(QWidget* w, const QPoint& from)
{
    sendMouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton);
    // 6 + 3 is 9 pixels by Manhattan length, just under Qt's default start distance of 10; the
    // next move is at 36, well beyond it.
    sendMouse(w, QEvent::MouseMove, from + QPoint(6, 3), Qt::LeftButton);
    sendMouse(w, QEvent::MouseMove, from + QPoint(24, 12), Qt::LeftButton);
    sendMouse(w, QEvent::MouseButtonRelease, from + QPoint(24, 12), Qt::NoButton);
}

QString pagesFolder(const QString& type)
{
    return QLNStreamDeckController::pathToStreamDeckUserPagesFolder() + "/" + type;
}

// The name alone doesn't identify a page, as each model can have its own "Main". The result is
// null when there is no such page.
std::shared_ptr<QLNStreamDeckActionPage> page(const QString& name, int type)
{
    return controller().actionPageWithName(name, type);
}

// A plistlib view of a file: the value of the expression over `d`, printed as JSON.
QString plistlib(const QString& path, const QString& expression)
{
    // The path goes in as an argument and needs no quoting; the expression becomes part of the
    // script. As the result is JSON, a string comes back in its quotes ("Mark") while a number is
    // bare (0), and the expected values are written that way.
    const auto run =
        python("import plistlib,json,sys\nd=plistlib.load(open(sys.argv[1],'rb'))\nprint(json.dumps(" +
                   expression + "))",
               {path});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    return QString::fromUtf8(run.out).trimmed();
}

QStringList names(const std::vector<std::shared_ptr<QLNStreamDeckActionPage>>& pages)
{
    QStringList list;
    for (const auto& p : pages)
        list << p->displayName;
    return list;
}
} // namespace

class StreamDeckWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world();
        // The window and its controller live on from test to test, so what a test changes in them
        // has to be put back in TearDown().
        wc = &controller().windowController();
        wc->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(wc->window()));
        // 1000 answers with the first button, which is Cancel in these alerts, and 1001 with the
        // second. A test that doesn't set 1001 therefore deletes nothing.
        world().environment->answer = 1000;
        world().environment->alerts.clear();
        // Stands in for the drag's own loop: the drop goes to whatever `next` names at that
        // moment, and its outcome is returned as the drag's. A test sets `next` before it moves
        // the mouse.
        QLNStreamDeckDragging::setRunner([this](QDrag* drag, Qt::DropActions supported, Qt::DropAction) {
            next.ran = true;
            next.result =
                deliverDrop(next.target, next.at, drag->mimeData(), supported, &next.enteredAccepted);
            return next.result;
        });
    }
    void TearDown() override
    {
        // The runner holds this fixture, and a chooser may hold a test's locals; neither may
        // outlive them.
        QLNStreamDeckDragging::setRunner(nullptr);
        QLNStreamDeckActionEditingViewController::setImageChooser(nullptr);
        wc->closeEditPane();
        wc->filterDeviceTypesWithType(0);
        // Steps left here would change the counts and undo texts the next test looks at.
        wc->undoManager()->clear();
        for (const QString& p : attached)
            world().backend->detach(p);
        // The backend's detach is seen only once events run, and later tests count the pads from
        // zero.
        waitFor([] { return controller().connectedDevices().empty(); });
    }

    // Connects a pad and waits for it to be listed; null after five seconds without one. Attach
    // one at a time, since the new pad is taken to be the last in the list.
    std::shared_ptr<QLNStreamDeckDevice> attach(uint16_t product, bool use = false)
    {
        // The counter is never reset, so each pad of the run has its own serial and path, and
        // settings saved for an earlier one don't apply to it.
        const QByteArray serial = QString("PADSERIAL%1").arg(++serials, 3, 10, QChar('0')).toLatin1();
        const QString path = QString("/dev/fake-window-deck-%1").arg(serials);
        // Stored before the pad appears, so that it is already there when the pad's settings are
        // looked up by serial.
        world().defaults->setValue(QString::fromLatin1(serial) + "_Settings",
                                   QVariantMap{{"shouldUse", use}});
        // These two products answer with report 3, the rest with report 6. Report id and layout
        // have to agree, or the serial can't be read.
        const bool classic = product == 0x60 || product == 0x63;
        world().backend->attach(FakeHIDBackend::device(path, 0x0FD9, product, 0x100, true));
        world().backend->setFeatureAnswer(path, classic ? 3 : 6, serialAnswer(serial, classic));
        attached << path;
        const size_t before = controller().connectedDevices().size();
        if (!waitFor([&] { return controller().connectedDevices().size() > before; }, 5000))
            return nullptr;
        return controller().connectedDevices().back();
    }

    QLNStreamDeckPageEditingViewController* editor() { return wc->pageEditingViewController(); }
    // Asked for anew each time, because the number of keys depends on the edited page's model: 6,
    // 10, 15 or 32 in these tests.
    std::vector<QLNStreamDeckDeviceButtonView*> keys()
    {
        return editor()->deviceEditingViewController()->view()->deviceButtonViews();
    }
    // Bottom-left origin of key i in the device editing view, as the layout gives it.
    QPoint keyOrigin(size_t i)
    {
        QWidget* key = keys()[i];
        // Qt counts y down from the parent's top, so it is turned over here: in a parent 300 high,
        // a key 50 high at y 74 has its bottom at 300 - 74 - 50 = 176.
        return {key->x(), key->parentWidget()->height() - key->y() - key->height()};
    }

    QLNStreamDeckWindowController* wc = nullptr;
    ScriptedDrop next;
    QStringList attached;
    // Shared by all tests of the run, while the other members start afresh with each.
    static inline int serials = 0;
};

TEST_F(StreamDeckWindow, PadsSitInTwoColumnsAndCloseUpWhenOneLeaves)
{
    for (uint16_t product : {0x60, 0x63, 0x6C, 0x9A, 0xAA})
        ASSERT_TRUE(attach(product));
    const auto& views = wc->deviceViewControllers();
    ASSERT_EQ(views.size(), 5u);
    // Top-left corners, filled row by row: columns are 340 apart and rows 200, from (20, 20).
    // Index 3 is column 1, row 1, so (360, 220); index 4 starts the third row.
    const QList<QPoint> expected{{20, 20}, {360, 20}, {20, 220}, {360, 220}, {20, 420}};
    for (size_t i = 0; i < views.size(); ++i)
        EXPECT_EQ(views[i]->view()->pos(), expected[int(i)]) << i;
    // The views follow the order of attaching, so each page type goes with its pad: 1 for 0x60, 3
    // for 0x6C, 2 for 0x63 and 5 for 0x9A.
    views[0]->setActionPage(page("Main", 1), false);
    views[2]->setActionPage(page("Main", 3), false);
    views[1]->setActionPage(page("Main", 2), false);
    views[3]->setActionPage(page("Main", 5), false);
    const QString shot = Screenshots::save(Screenshots::grab(*wc->window()), "StreamDeckPagesWindow");
    EXPECT_FALSE(shot.isEmpty());

    // `views` refers to the live list, where the indexes shift when a pad leaves, so the device is
    // kept by itself.
    const auto third = views[2]->device();
    world().backend->detach(attached[1]);
    ASSERT_TRUE(waitFor([&] { return wc->deviceViewControllers().size() == 4; }));
    EXPECT_EQ(wc->deviceViewControllers()[1]->device(), third);
    EXPECT_EQ(wc->deviceViewControllers()[1]->view()->pos(), QPoint(360, 20));
    // The fifth pad has moved up from index 4 to 3, and from the third row to the second.
    EXPECT_EQ(wc->deviceViewControllers()[3]->view()->pos(), QPoint(360, 220));
}

TEST_F(StreamDeckWindow, DraggingAPageWithinTheListRenumbersAndWritesIt)
{
    // With one model shown, the rows are simply the places of its three pages.
    wc->filterDeviceTypesWithType(1);
    auto* table = wc->pagesTableView();
    ASSERT_EQ(names(wc->arrangedPages()), QStringList({"Main", "Second", "Third"}));
    auto dragRow = [&](int row, int dropAbove) {
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        next.target = table->viewport();
        // Two pixels below the row's top edge, close enough to count as the gap above that row
        // rather than the row itself.
        next.at = table->visualRect(table->model()->index(dropAbove, 0)).topLeft() + QPoint(10, 2);
        // Cleared for each drag; otherwise the second could pass on the first one's run.
        next.ran = false;
        mouseDrag(table->viewport(), table->visualRect(table->model()->index(row, 0)).center());
        EXPECT_TRUE(next.ran);
    };
    // Between the second and third rows: where it was.
    dragRow(2, 2);
    EXPECT_EQ(names(wc->arrangedPages()), QStringList({"Main", "Second", "Third"}));
    // Between the first and second: second.
    dragRow(2, 1);
    EXPECT_EQ(next.result, Qt::MoveAction);
    // Row 2 dropped above row 1 takes that place, and "Second" goes down to the last.
    EXPECT_EQ(names(wc->arrangedPages()), QStringList({"Main", "Third", "Second"}));
    // The rows are remembered only while the drag lasts; left over, they would be taken for part
    // of a later one.
    EXPECT_TRUE(wc->rowsBeingDragged().isEmpty());
    // The new order must be in each page's file, counted from 0, not only in the list.
    for (auto [name, order] : {std::pair{"Main", "0"}, std::pair{"Third", "1"}, std::pair{"Second", "2"}})
        EXPECT_EQ(plistlib(pagesFolder("Classic") + "/" + name + ".plist", "d['sortOrder']"), order) << name;
    // Counted in the controller's own list rather than the view: a move must not leave a second
    // entry behind.
    EXPECT_EQ(std::count_if(controller().pages().begin(), controller().pages().end(),
                            [](const auto& p) { return p->deviceType == 1; }),
              3);

    // A page from another program names a file of its own: the list never writes it.
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.path() + "/victim.plist";
    // Created empty, so a size of 0 later on shows that nothing was written to it.
    QFile(victim).open(QIODevice::WriteOnly);
    // A copy of the page, so that giving it another path doesn't touch the one in the list.
    auto outsider = std::make_shared<QLNStreamDeckActionPage>(*page("Second", 1));
    outsider->filePath = victim;
    QMimeData data;
    outsider->writeToMimeData(&data);
    const QPoint top = table->visualRect(table->model()->index(0, 0)).topLeft() + QPoint(10, 2);
    // Only copying is offered, so the drop makes a new page. Put above row 0, it gets sort order
    // 0, a free name and a file in the model's own folder, whatever path came with the data.
    EXPECT_EQ(deliverDrop(table->viewport(), top, &data, Qt::CopyAction), Qt::CopyAction);
    EXPECT_EQ(QFileInfo(victim).size(), 0);
    const auto arranged = wc->arrangedPages();
    ASSERT_EQ(arranged.size(), 4u);
    EXPECT_EQ(arranged[0]->filePath, pagesFolder("Classic") + "/Second copy 1.plist");
    EXPECT_EQ(plistlib(arranged[0]->filePath, "[d['displayName'], d['sortOrder']]"),
              "[\"Second copy 1\", 0]");
    // A pasteboard without a page's file path is no page.
    QVariantMap bare = outsider->dictionary();
    bare.remove("filePath");
    QMimeData noPath;
    // The rest of the page is intact, so the missing path alone is the reason for refusing it.
    noPath.setData(QLNStreamDeckActionPageMimeType, PropertyList::toXml(bare));
    EXPECT_EQ(deliverDrop(table->viewport(), top, &noPath, Qt::CopyAction), Qt::IgnoreAction);
    EXPECT_EQ(wc->arrangedPages().size(), 4u);

    // Right-clicking a page outside the selection deletes that page alone.
    table->selectionModel()->select(table->model()->index(1, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    table->selectionModel()->select(table->model()->index(2, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    world().environment->answer = 1001;
    // Asking for the menu also records the clicked row, and the delete item goes by it. Row 0 is
    // outside the selected rows 1 and 2, so only that page goes.
    QMenu* menu = wc->contextMenuForRow(0);
    menu->findChild<QAction*>("delete")->trigger();
    // The two selected pages are still there, in the order the drag gave them.
    EXPECT_EQ(names(wc->arrangedPages()), QStringList({"Main", "Third", "Second"}));
    EXPECT_FALSE(QFileInfo::exists(pagesFolder("Classic") + "/Second copy 1.plist"));
    EXPECT_TRUE(world().environment->alerts.last().startsWith(
        "Warning !|Deleting these pages cannot be undone. Are you sure you want to do this ?|Cancel,Delete"));
}

TEST_F(StreamDeckWindow, ResetUnderTheMiniFilterDeletesOnlyMiniFilesThenReinstalls)
{
    auto extraMini = QLNStreamDeckActionPage::withDeviceType(2);
    auto extraClassic = QLNStreamDeckActionPage::withDeviceType(1);
    ASSERT_TRUE(extraMini && extraClassic);
    // The list is copied, extended and handed back whole through setPages().
    auto list = controller().pages();
    list.push_back(extraMini);
    list.push_back(extraClassic);
    controller().setPages(list);
    wc->filterDeviceTypesWithType(2);
    // The extra page and the model's own "Main"; the classic one is filtered out.
    ASSERT_EQ(wc->arrangedPages().size(), 2u);

    // Cancel leaves everything.
    wc->resetToDefaultPages();
    // The answer is still the 1000 of SetUp().
    EXPECT_TRUE(QFileInfo::exists(extraMini->filePath));

    world().environment->answer = 1001;
    wc->resetToDefaultPages();
    EXPECT_TRUE(world().environment->alerts.last().startsWith(
        "Warning !|Reset pages cannot be undone. Are you sure you want to do this ?|Cancel,Reset"));
    EXPECT_FALSE(QFileInfo::exists(extraMini->filePath));
    EXPECT_TRUE(QFileInfo::exists(pagesFolder("Mini") + "/Main.plist"));
    // The classic page's file is outside the filter, so the reset must leave it on disk.
    EXPECT_TRUE(QFileInfo::exists(extraClassic->filePath));
    EXPECT_EQ(names(wc->arrangedPages()), QStringList({"Main"}));
    // Every file once in the reloaded list, and the pages other models' pads may show kept.
    QStringList files;
    for (const auto& p : controller().pages())
        files << p->filePath;
    // removeDuplicates() returns how many it took out, so 0 means that each path occurs once.
    EXPECT_EQ(files.removeDuplicates(), 0) << files.join(", ").toStdString();
    // Compared by pointer: it has to be the same object, not an equal page read again from the
    // file.
    EXPECT_NE(std::find(controller().pages().begin(), controller().pages().end(), extraClassic),
              controller().pages().end());
    world().environment->answer = 1001;
    wc->filterDeviceTypesWithType(0);
    const auto all = wc->arrangedPages();
    // Called for the row it records, which the next call deletes. This also takes the extra page
    // out again, as other tests count on three classic pages.
    wc->contextMenuForRow(int(std::find(all.begin(), all.end(), extraClassic) - all.begin()));
    wc->deletePageContextualAction();
    EXPECT_FALSE(QFileInfo::exists(extraClassic->filePath));
}

TEST_F(StreamDeckWindow, MenuItemsFollowTheClickAndAreAllOffWhileEditing)
{
    wc->filterDeviceTypesWithType(1);
    // The names of the items that can be chosen, in menu order, after a right click on the row; -1
    // is a click below the rows.
    auto enabled = [&](int row) {
        QStringList on;
        for (QAction* a : wc->contextMenuForRow(row)->actions())
            if (!a->isSeparator() && a->isEnabled())
                on << a->objectName();
        return on;
    };
    EXPECT_EQ(enabled(-1), QStringList({"new"}));
    EXPECT_EQ(enabled(0), QStringList({"new", "edit", "duplicate", "delete"}));
    auto* table = wc->pagesTableView();
    table->selectAll();
    // The clicked row is part of a selection of three. Editing takes a single page, so that item
    // goes off, while the others act on the whole selection.
    EXPECT_EQ(enabled(0), QStringList({"new", "duplicate", "delete"}));
    // The Delete key asks before deleting the selection; Cancel keeps every page.
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Delete);
    // value(0) gives an empty string when no alert came, so the check fails instead of reading
    // past the list.
    EXPECT_TRUE(world().environment->alerts.value(0).contains("Deleting these pages"));
    EXPECT_EQ(wc->arrangedPages().size(), 3u);

    const auto first = wc->arrangedPages()[0];
    const auto second = wc->arrangedPages()[1];
    wc->editPage(first);
    EXPECT_EQ(wc->pageBeingEdited(), first);
    EXPECT_TRUE(enabled(0).isEmpty());
    EXPECT_TRUE(enabled(-1).isEmpty());
    // One page at a time: a double click elsewhere is ignored.
    wc->doubleClickOnPageTableView(table->model()->index(1, 0));
    EXPECT_EQ(wc->pageBeingEdited(), first);
    // The controller and the editor each hold the page, and both must keep the first one.
    EXPECT_EQ(editor()->editedPage(), first);
    wc->closeEditPane();
    // The same double click works once the pane is closed, so it was the open editor that blocked
    // it.
    wc->doubleClickOnPageTableView(table->model()->index(1, 0));
    EXPECT_EQ(wc->pageBeingEdited(), second);
}

TEST_F(StreamDeckWindow, APadTakesOnlyAPageOfItsModelAndTheDropUndoes)
{
    const auto xl = attach(0x6C);
    ASSERT_TRUE(xl);
    ASSERT_EQ(wc->deviceViewControllers().size(), 1u);
    QLNStreamDeckDeviceView* view = wc->deviceViewControllers()[0]->view();
    const QPoint centre = view->rect().center();

    QMimeData neo;
    page("Main", 5)->writeToMimeData(&neo);
    // Starts as true, so that false can only come from the refused enter event.
    bool entered = true;
    EXPECT_EQ(deliverDrop(view, centre, &neo, Qt::CopyAction | Qt::MoveAction, &entered), Qt::IgnoreAction);
    EXPECT_FALSE(entered);
    // A refused drag must not leave the pad highlighted as a target.
    EXPECT_FALSE(view->isSelected());
    QMimeData none;
    none.setText("Other");
    EXPECT_EQ(deliverDrop(view, centre, &none, Qt::CopyAction), Qt::IgnoreAction);
    QMimeData two;
    // Both pages are of the pad's model, so it is their number that gets them refused: a pad takes
    // exactly one.
    two.setData(
        QLNStreamDeckActionPageMimeType,
        PropertyList::toXml(QVariantList{page("Main", 3)->dictionary(), page("Other", 3)->dictionary()}));
    EXPECT_EQ(deliverDrop(view, centre, &two, Qt::CopyAction), Qt::IgnoreAction);
    // None of the refused drops may leave an empty step on the undo stack.
    EXPECT_EQ(wc->undoManager()->count(), 0);
    EXPECT_FALSE(xl->actionPage());

    QMimeData other;
    page("Other", 3)->writeToMimeData(&other);
    EXPECT_NE(deliverDrop(view, centre, &other, Qt::CopyAction | Qt::MoveAction), Qt::IgnoreAction);
    ASSERT_TRUE(xl->actionPage());
    EXPECT_EQ(xl->actionPage()->displayName, "Other");
    // Attached with shouldUse false, the pad is switched on by the drop itself.
    EXPECT_TRUE(xl->shouldUseDevice());
    EXPECT_EQ(wc->undoManager()->undoText(), "Set Action Page");
    wc->undoManager()->undo();
    EXPECT_FALSE(xl->actionPage());
    // Undo must restore the earlier flag along with the page, and redo must set both again.
    EXPECT_FALSE(xl->shouldUseDevice());
    wc->undoManager()->redo();
    ASSERT_TRUE(xl->actionPage());
    EXPECT_EQ(xl->actionPage()->displayName, "Other");
    EXPECT_TRUE(xl->shouldUseDevice());
    xl->setShouldUseDevice(false);
}

TEST_F(StreamDeckWindow, KeysTakeActionsFromTheListAndFromEachOtherOneUndoStepEach)
{
    const auto main = page("Main", 1);
    wc->editPage(main);
    ASSERT_EQ(keys().size(), 15u);
    QUndoStack* undo = wc->undoManager();
    auto* list = editor()->availableActionsTableView();
    // The action object itself, since undo has to put the same one back and not an equal copy.
    const auto key3Before = main->actions[3];

    // The list's first action ("Mark") onto key 3.
    list->selectionModel()->select(list->model()->index(0, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    next.target = keys()[3];
    // A point inside the key. It stays set for the later drops of this test, which change only the
    // target.
    next.at = {23, 23};
    mouseDrag(list->viewport(), list->visualRect(list->model()->index(0, 0)).center());
    EXPECT_EQ(main->actions[3]->displayName, "Mark");
    // The key's view must follow the page, both here and after the undo.
    EXPECT_EQ(keys()[3]->action(), main->actions[3]);
    EXPECT_EQ(undo->undoText(), "Replace Action");
    EXPECT_EQ(undo->count(), 1);
    undo->undo();
    EXPECT_EQ(main->actions[3], key3Before);
    EXPECT_EQ(keys()[3]->action(), key3Before);

    // Key 0 onto key 4: both keys in one step.
    const auto key0 = main->actions[0], key4 = main->actions[4];
    next.target = keys()[4];
    // The key is the source here: one drag fills the target and clears the source. Undone by
    // halves, it would lose an action or leave it twice, so both belong to one step.
    mouseDrag(keys()[0], {10, 10});
    EXPECT_EQ(next.result, Qt::MoveAction);
    EXPECT_EQ(main->actions[4]->selectorName, key0->selectorName);
    EXPECT_TRUE(main->actions[0]->selectorName.isEmpty());
    EXPECT_EQ(undo->undoText(), "Remove Action");
    undo->undo();
    EXPECT_EQ(main->actions[0], key0);
    EXPECT_EQ(main->actions[4], key4);
    undo->redo();
    EXPECT_TRUE(main->actions[0]->selectorName.isEmpty());
    undo->undo();

    // Back on its own key: nothing.
    const int steps = undo->count() - (undo->count() - undo->index());
    next.target = keys()[2];
    const auto key2 = main->actions[2];
    mouseDrag(keys()[2], {10, 10});
    EXPECT_EQ(main->actions[2], key2);
    EXPECT_EQ(undo->index(), steps);

    // Off the pad: the key is cleared with a fade, and undo brings it back.
    const auto key1 = main->actions[1];
    // With no target the scripted drop returns IgnoreAction, as when no widget takes it.
    next.target = nullptr;
    mouseDrag(keys()[1], {10, 10});
    EXPECT_TRUE(main->actions[1]->selectorName.isEmpty());
    // Looked for right after the drag, because the fading widget is there only for a short time.
    EXPECT_TRUE(wc->window()->findChild<QWidget*>("poof"));
    EXPECT_EQ(undo->undoText(), "Remove Action");
    undo->undo();
    EXPECT_EQ(main->actions[1], key1);

    // The file follows only OK.
    const QString file = main->filePath;
    next.target = keys()[3];
    mouseDrag(list->viewport(), list->visualRect(list->model()->index(0, 0)).center());
    EXPECT_EQ(plistlib(file, "d['actions'][3]['displayName']"), "\"playPause:\"");
    // The pane's slide and the fade are over.
    QTest::qWait(400);
    const QString shot = Screenshots::save(Screenshots::grab(*wc->window()), "StreamDeckPageEditor");
    EXPECT_FALSE(shot.isEmpty());
    QTest::mouseClick(editor()->okButton(), Qt::LeftButton);
    EXPECT_EQ(plistlib(file, "d['actions'][3]['displayName']"), "\"Mark\"");
    EXPECT_FALSE(wc->pageBeingEdited());
    EXPECT_FALSE(editor()->isVisible());
    EXPECT_TRUE(wc->splitViewRightView()->isVisible());
}

TEST_F(StreamDeckWindow, KeyViewsSitAtEachModelsOrigins)
{
    wc->editPage(page("Main", 2));
    ASSERT_EQ(keys().size(), 6u);
    // Three columns and two rows, 58 apart both ways. The origins are bottom-left, so the first
    // row has the larger y: 176, then 176 - 58 = 118.
    const QList<QPoint> mini{{174, 176}, {232, 176}, {290, 176}, {174, 118}, {232, 118}, {290, 118}};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(keyOrigin(i), mini[int(i)]) << i;
    wc->closeEditPane();
    wc->editPage(page("Main", 3));
    ASSERT_EQ(keys().size(), 32u);
    EXPECT_EQ(keyOrigin(0), QPoint(35, 216));
    // Key 31 is the last of eight columns and four rows: 35 + 7 * 58 = 441 and 216 - 3 * 58 = 42.
    EXPECT_EQ(keyOrigin(31), QPoint(441, 42));
    // Every key lies inside the picture's pane.
    QWidget* container = editor()->streamDeckDeviceContainerView();
    for (auto* key : keys())
        EXPECT_TRUE(container->rect().contains(QRect(key->mapTo(container, QPoint(0, 0)), key->size())))
            << key->index();
}

TEST_F(StreamDeckWindow, UserActionsAreDuplicatedEditedAndDeletedAndSavedEachTime)
{
    wc->editPage(page("Second", 1));
    const QString customs =
        QLNStreamDeckController::pathToStreamDeckUserPagesFolder() + "/Custom Actions.plist";
    // A reference to the controller's list, so the sizes and entries below show each change as it
    // is made.
    const auto& actions = controller().availableApplicationActions();
    ASSERT_EQ(actions.size(), 4u);
    auto enabled = [&](int row) {
        QStringList on;
        for (QAction* a : editor()->contextMenuForRow(row)->actions())
            if (!a->isSeparator() && a->isEnabled())
                on << a->objectName();
        return on;
    };
    // Row 0 is one of the program's actions, which can only be copied; row 3 is the user's and can
    // be edited and deleted too.
    EXPECT_EQ(enabled(0), QStringList({"new", "duplicate"}));
    EXPECT_EQ(enabled(3), QStringList({"new", "edit", "duplicate", "delete"}));
    EXPECT_EQ(enabled(-1), QStringList({"new"}));

    editor()->contextMenuForRow(0)->findChild<QAction*>("duplicate")->trigger();
    ASSERT_EQ(actions.size(), 5u);
    // "Mark copy 1" is taken by the user's action, so the copy gets the next free number.
    EXPECT_EQ(actions[4]->displayName, "Mark copy 2");
    EXPECT_TRUE(actions[4]->isUserAction);
    // Just the user's actions are in this file; the program's own three are not.
    EXPECT_EQ(plistlib(customs, "[a['displayName'] for a in d]"), "[\"Mark copy 1\", \"Mark copy 2\"]");

    // Editing a copy changes the list only on Apply; the chosen image is copied beside the user's.
    const QString images = QLNStreamDeckController::pathToStreamDeckImagesFolder();
    // One plain colour, so that a single pixel tells later which picture the file holds.
    QImage blue(72, 72, QImage::Format_RGB32);
    blue.fill(QColor(20, 40, 230));
    const QString chosen = world().home.path() + "/picked/blue.png";
    QDir().mkpath(QFileInfo(chosen).path());
    ASSERT_TRUE(blue.save(chosen));
    // Takes the place of the file dialog. It reads `chosen` by reference when the button is
    // pushed.
    QLNStreamDeckActionEditingViewController::setImageChooser(
        [&](QWidget*) { return QUrl::fromLocalFile(chosen); });
    editor()->editAction(actions[4], editor()->availableActionsTableView());
    auto* popup = editor()->actionEditingViewController();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    auto* name = popup->findChild<QLineEdit*>("displayName");
    name->selectAll();
    QTest::keyClicks(name, "Replay");
    QTest::mouseClick(popup->findChild<QPushButton*>("selectEnabledImage"), Qt::LeftButton);
    // The popup works on its own copy, so neither the typed name nor the picked image shows in the
    // list yet.
    EXPECT_EQ(actions[4]->displayName, "Mark copy 2");
    Screenshots::save(Screenshots::grab(*popup), "StreamDeckActionEditor");
    QTest::mouseClick(popup->findChild<QPushButton*>("apply"), Qt::LeftButton);
    EXPECT_FALSE(popup->isVisible());
    // An action stores the image's bare file name, not the path it was picked from.
    EXPECT_EQ(plistlib(customs, "[[a['displayName'], a['enabledImageName']] for a in d]"),
              "[[\"Mark copy 1\", \"red.png\"], [\"Replay\", \"blue.png\"]]");
    EXPECT_EQ(QImage(images + "/blue.png").pixelColor(5, 5), QColor(20, 40, 230));

    // A file of that name already among the images stays as it is.
    QImage other(72, 72, QImage::Format_RGB32);
    other.fill(Qt::yellow);
    // The same path now holds a yellow picture, so its name clashes with the blue one already
    // copied.
    ASSERT_TRUE(other.save(chosen));
    editor()->editAction(actions[4], editor()->availableActionsTableView());
    // The pick of the first edit must be gone, or Apply would handle that file a second time.
    EXPECT_TRUE(popup->enabledImageView()->userImagePath().isEmpty());
    popup->selectActiveImageButtonPushed();
    popup->applyButtonPushed();
    EXPECT_EQ(actions[4]->activeImageName, "blue.png");
    // Still blue: the action refers to the name, and the picture already there was not replaced.
    EXPECT_EQ(QImage(images + "/blue.png").pixelColor(5, 5), QColor(20, 40, 230));

    // The program's own actions are not deleted from the keyboard.
    auto* list = editor()->availableActionsTableView();
    list->selectionModel()->select(list->model()->index(0, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(actions.size(), 5u);
    // Deleting asks; Cancel keeps the action.
    editor()->deleteActionAtIndex(4);
    EXPECT_EQ(actions.size(), 5u);
    world().environment->answer = 1001;
    editor()->deleteActionAtIndex(4);
    EXPECT_TRUE(world().environment->alerts.last().startsWith(
        "Warning !|Deleting this action cannot be undone. Are you sure you want to do this ?|Cancel,Delete"));
    EXPECT_EQ(actions.size(), 4u);
    // The list is back to the one user action that this test found, which
    // ActionCellsAndImageWellsOpenAndRememberWhatTheUserPicked expects at index 3.
    EXPECT_EQ(plistlib(customs, "[a['displayName'] for a in d]"), "[\"Mark copy 1\"]");
}

TEST_F(StreamDeckWindow, PagesAreMadeDuplicatedRenamedAndOpenedFromTheirCellsAndPads)
{
    // A new page: the model chooser under the button, then the editor on the new page.
    QTest::mouseClick(wc->createNewPageButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wc->deviceSelectionPopover()));
    QTest::mouseClick(wc->deviceSelectionPopover()->findChild<QPushButton*>("createNewNeoPageButton"),
                      Qt::LeftButton);
    EXPECT_FALSE(wc->deviceSelectionPopover()->isVisible());
    const auto made = wc->pageBeingEdited();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->deviceType, 5);
    EXPECT_EQ(keys().size(), 10u);
    // The file is there as soon as the page is made, before OK, with an entry for each of the ten
    // keys.
    EXPECT_EQ(plistlib(made->filePath, "[d['deviceType'], len(d['actions'])]"), "[5, 10]");
    wc->closeEditPane();

    // Duplicating the clicked page copies its file beside it, with the copy's name.
    wc->filterDeviceTypesWithType(5);
    const auto neoMain = page("Main", 5);
    const auto arranged = wc->arrangedPages();
    // The menu takes a row of the list as it is sorted now, so the page is looked up in that
    // order.
    const int row = int(std::find(arranged.begin(), arranged.end(), neoMain) - arranged.begin());
    wc->contextMenuForRow(row)->findChild<QAction*>("duplicate")->trigger();
    const auto copy = page("Main copy 1", 5);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->filePath, pagesFolder("Neo") + "/Main copy 1.plist");
    EXPECT_EQ(plistlib(copy->filePath, "[d['displayName'], len(d['actions'])]"), "[\"Main copy 1\", 10]");

    // Renaming in the list moves the file; a name taken already is refused with an alert.
    auto* table = wc->pagesTableView();
    // Worked out anew for each use, because the list sorts by name among other things and a rename
    // can move the row.
    auto indexOf = [&](const std::shared_ptr<QLNStreamDeckActionPage>& p) {
        const auto all = wc->arrangedPages();
        return table->model()->index(int(std::find(all.begin(), all.end(), p) - all.begin()), 0);
    };
    EXPECT_TRUE(table->model()->setData(indexOf(copy), "Replays", Qt::EditRole));
    EXPECT_EQ(copy->filePath, pagesFolder("Neo") + "/Replays.plist");
    EXPECT_TRUE(QFileInfo::exists(copy->filePath));
    // A refused name makes setData() return false, and the page keeps the name it had.
    EXPECT_FALSE(table->model()->setData(indexOf(copy), "Main", Qt::EditRole));
    EXPECT_EQ(copy->displayName, "Replays");
    EXPECT_TRUE(world().environment->alerts.last().contains("already exists"));

    // The cell's edit button opens its page.
    const QModelIndex cell = indexOf(copy);
    // The button is painted in the cell and is no widget of its own, so the click goes to the
    // viewport at the place the cell's rectangle gives.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      QLNStreamDeckEditButtonCell::buttonRect(table->visualRect(cell)).center());
    EXPECT_EQ(wc->pageBeingEdited(), copy);
    wc->closeEditPane();

    // A pad's second click opens the page it shows; not while another page is edited.
    const auto neo = attach(0x9A);
    ASSERT_TRUE(neo);
    // The pad must show a page before a double click on it has anything to open.
    wc->deviceViewControllers()[0]->setActionPage(neoMain, false);
    QWidget* padView = wc->deviceViewControllers()[0]->view();
    wc->editPage(copy);
    QTest::mouseDClick(padView, Qt::LeftButton);
    // The page being edited stays open, so the pad's click can't discard the work on it.
    EXPECT_EQ(wc->pageBeingEdited(), copy);
    wc->closeEditPane();
    QTest::mouseDClick(padView, Qt::LeftButton);
    EXPECT_EQ(wc->pageBeingEdited(), neoMain);
    wc->closeEditPane();
    world().environment->answer = 1001;
    // Records the row for the deletion below, which clears the renamed copy away.
    wc->contextMenuForRow(indexOf(copy).row());
    wc->deletePageContextualAction();
    EXPECT_FALSE(page("Replays", 5));
}

TEST_F(StreamDeckWindow, ActionCellsAndImageWellsOpenAndRememberWhatTheUserPicked)
{
    wc->editPage(page("Third", 1));
    auto* list = editor()->availableActionsTableView();
    const auto& actions = controller().availableApplicationActions();
    // Only the user's action has an edit button; pushing it opens a copy of it.
    const QModelIndex user = list->model()->index(3, 0);
    ASSERT_TRUE(actions[3]->isUserAction);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      QLNStreamDeckEditButtonCell::buttonRect(list->visualRect(user)).center());
    auto* popup = editor()->actionEditingViewController();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    EXPECT_EQ(editor()->indexOfEditedAction(), std::optional<size_t>(3));
    // Different objects with the same content: that is what lets Cancel drop the edits without
    // touching the list.
    EXPECT_NE(popup->editedAction(), actions[3]);
    EXPECT_EQ(popup->editedAction()->displayName, actions[3]->displayName);

    // A file dropped on a well is remembered and named on Apply.
    QImage orange(72, 72, QImage::Format_RGB32);
    orange.fill(QColor(250, 140, 0));
    const QString file = world().home.path() + "/dropped/orange key.png";
    QDir().mkpath(QFileInfo(file).path());
    ASSERT_TRUE(orange.save(file));
    QMimeData data;
    // The form in which a file manager offers a dragged file.
    data.setUrls({QUrl::fromLocalFile(file)});
    auto* well = popup->activeImageView();
    EXPECT_NE(deliverDrop(well, well->rect().center(), &data, Qt::CopyAction), Qt::IgnoreAction);
    EXPECT_EQ(well->userImagePath(), file);
    QMimeData text;
    text.setText("not an image");
    EXPECT_EQ(deliverDrop(well, well->rect().center(), &text, Qt::CopyAction), Qt::IgnoreAction);
    // A refused drop must not clear the file taken before it.
    EXPECT_EQ(well->userImagePath(), file);
    popup->applyButtonPushed();
    EXPECT_FALSE(popup->isVisible());
    // The name is kept as it is, with its space, and the copy in the images folder has the same
    // one.
    EXPECT_EQ(actions[3]->activeImageName, "orange key.png");
    EXPECT_EQ(
        QImage(QLNStreamDeckController::pathToStreamDeckImagesFolder() + "/orange key.png").pixelColor(1, 1),
        QColor(250, 140, 0));
    // Cancel leaves the list as it was.
    editor()->editAction(actions[3], list);
    popup->findChild<QLineEdit*>("displayName")->setText("Never");
    popup->cancelButtonPushed();
    EXPECT_EQ(actions[3]->displayName, "Mark copy 1");
    // This asks whether there is an index at all; an index of 0 would still count as one.
    EXPECT_FALSE(editor()->indexOfEditedAction());
    // The window's texts are legible, once the pane's slide is over.
    QTest::qWait(400);
    const QStringList illegible = Screenshots::checkLegibility(*wc->window());
    EXPECT_TRUE(illegible.isEmpty()) << illegible.join("\n").toStdString();
}
