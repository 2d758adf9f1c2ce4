#include <QApplication>
#include <QCheckBox>
#include <QDrag>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>

#include "session/panes/tests/PanesTestSupport.h"
#include "session/ui/panes/InputsViewController.h"
#include "session/ui/panes/OutputsViewController.h"
#include "session/ui/panes/PaneCellViews.h"

using namespace panestest;

namespace
{

template <typename Cell> Cell* cellAt(PaneViewController& pane, int row)
{
    return qobject_cast<Cell*>(pane.outlineView()->indexWidget(pane.outlineView()->model()->index(row, 0)));
}

QStringList actionTitles(QMenu* menu)
{
    QStringList t;
    for (QAction* a : menu->actions())
        t << a->text() + (a->isEnabled() ? q("") : q(" (disabled)"));
    return t;
}

void press(QWidget* w, int key, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent e(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(w, &e);
}

} // namespace

TEST_F(PanesTest, InputsPaneShowsSortedRowsWhoseCheckBoxesAndNamesActOnTheEngines)
{
    QLNVantrelSession& s = liveSession(q("1080p60"));
    CountingWindowController wc;
    wc.setSession(&s);
    InputsViewController view;
    view.setVantrelWindowController(&wc);
    view.setSession(&s);
    view.resize(320, 400);
    view.show();
    EXPECT_EQ(view.titleBarView()->title(), q("Inputs"));
    EXPECT_TRUE(view.outlineView()->useCustomDragImage());

    s.inputEngineAtIndex(0)->setCustomInputDisplayName(q("cam 10"));
    s.inputEngineAtIndex(1)->setCustomInputDisplayName(q("Cam 2"));
    ASSERT_TRUE(waitFor(
        [&] {
            auto* first = cellAt<InputEngineTableCellView>(view, 0);
            return first && first->displayName() == q("Cam 2");
        },
        5));
    auto* cell = cellAt<InputEngineTableCellView>(view, 0);
    EXPECT_EQ(cell->objectName(), q("InputEngineCell"));
    EXPECT_EQ(cell->displayNameField()->text(), q("Cam 2"));
    EXPECT_TRUE(cell->displayNameEditable());
    EXPECT_EQ(cell->line2LeadingConstraint(), 5);
    EXPECT_EQ(cell->sourceDescriptionLeadingConstraint(), 21);

    QLNVantrelInputEngine* engine = cell->objectValue();
    cell->checkBox()->click();
    EXPECT_TRUE(engine->isEnabled());
    ASSERT_TRUE(waitFor([&] { return engine->status() == 1; }, 30));

    // The name field renames and saves.
    cell = cellAt<InputEngineTableCellView>(view, 0);
    cell->displayNameField()->setText(q("Cam 1"));
    emit cell->displayNameField()->editingFinished();
    EXPECT_EQ(engine->displayName(), q("Cam 1"));
    const QString file = QDir(s.path()).filePath(QLNVantrelSession::kConfigFileName);
    EXPECT_EQ(plistValue(file, q("sorted(e.get('CustomDisplayName', '') for e in d['Engines'])")).toArray(),
              (QJsonArray{q("Cam 1"), q("cam 10")}));

    // The context menu of the recording row; the title bar follows the outline's focus.
    const QModelIndex first = view.outlineView()->model()->index(0, 0);
    ASSERT_EQ(view.outlineView()->representedObjectsForRows({first}), QList<QObject*>{engine});
    QMenu* menu = view.outlineView()->menuForRows({first});
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(actionTitles(menu), QStringList{q("Pause Record")});
    menu->actions().first()->trigger();
    EXPECT_EQ(engineController(s).paused, QList<QLNVantrelInputEngine*>{engine});

    press(view.outlineView(), Qt::Key_U, q("u"));
    press(view.outlineView(), Qt::Key_U, q("U"), Qt::ShiftModifier);
    press(view.outlineView(), Qt::Key_Tab, q("\t"));
    press(view.outlineView(), Qt::Key_Backtab, q(""), Qt::ShiftModifier);
    EXPECT_EQ(wc.calls, (QMap<QString, int>{{q("outputs"), 1}, {q("nextArea"), 1}, {q("previousArea"), 1}}));

    cell->checkBox()->click();
    EXPECT_FALSE(engine->isEnabled());
    EXPECT_EQ(standIn(engine)->lastStopReason(), q("Input deselected"));
}

TEST_F(PanesTest, OutputsPaneButtonsFollowTheSelectionAndTheSynchronisedPlaybackFlags)
{
    QLNVantrelSession& s = liveSession();
    CountingWindowController wc;
    wc.setSession(&s);
    OutputsViewController view;
    view.setVantrelWindowController(&wc);
    view.setSession(&s);
    view.resize(320, 400);
    view.show();
    EXPECT_EQ(view.headerView()->title(), q("Outputs"));
    EXPECT_TRUE(view.headerView()->showResizeCursor());

    auto plain = addOutput(s, std::make_shared<GroupOutput>(q("SDI"), q("sdi")));
    view.addVirtualOutputButton()->click();
    ASSERT_TRUE(waitFor([&] { return view.pane().treeModel().rowCount() == 2; }, 5));
    auto rowOf = [&](QObject* engine) { return view.pane().treeModel().indexOfObject(engine); };
    QLNVantrelOutputEngine* plainEngine = s.outputEngineWithVideoOutput(plain.get());
    QLNVantrelOutputEngine* virt = nullptr;
    for (QLNVantrelOutputEngine* e : s.outputEngines())
        if (e->isVirtualOutput())
            virt = e;
    ASSERT_NE(virt, nullptr);
    auto* selection = view.outlineView()->selectionModel();
    selection->select(rowOf(plainEngine), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_FALSE(view.removeOutputButton()->isEnabled());
    selection->select(rowOf(virt), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_TRUE(view.removeOutputButton()->isEnabled());
    const QString virtID = virt->outputUniqueID();
    view.removeOutputButton()->click();
    EXPECT_EQ(s.outputEngineWithVideoOutputUniqueID(virtID), nullptr);
    ASSERT_TRUE(waitFor([&] { return view.pane().treeModel().rowCount() == 1; }, 5));

    auto* cell = cellAt<OutputEngineTableCellView>(view, 0);
    ASSERT_NE(cell, nullptr);
    cell->checkBox()->click();
    EXPECT_TRUE(plainEngine->isEnabled());
    EXPECT_FALSE(view.startSynchronizedPlaybackButton()->isEnabled());
    plain->setSynchronizedPlaybackGroup(1);
    plain->setStatus(6);
    EXPECT_TRUE(waitFor([&] { return view.startSynchronizedPlaybackButton()->isEnabled(); }, 5));
    plain->setStatus(7);
    EXPECT_TRUE(waitFor([&] { return !view.startSynchronizedPlaybackButton()->isEnabled(); }, 5));

    press(view.outlineView(), Qt::Key_S, q("s"));
    EXPECT_EQ(wc.calls.value(q("inputs")), 1);
    cell = cellAt<OutputEngineTableCellView>(view, 0);
    cell->checkBox()->click();
    EXPECT_EQ(standIn(plainEngine)->lastStopReason(), q("Output CheckBox"));
}

TEST_F(PanesTest, ArchiveRowsAreInUseWithTheirCheckBoxesDisabledAndFakeLiveListsAll)
{
    QLNVantrelSession& s = liveSession();
    InputsViewController view;
    view.setSession(&s);
    view.show();
    s.inputEngineAtIndex(1)->setShouldBeSavedInSession(false);
    s.setMode(QLNVantrelSession::Archive);
    ASSERT_EQ(view.inputsArrayController().rowCount(), 1);
    auto* cell = cellAt<InputEngineTableCellView>(view, 0);
    ASSERT_NE(cell, nullptr);
    EXPECT_TRUE(cell->inUse());
    EXPECT_TRUE(cell->checkBox()->isChecked());
    EXPECT_FALSE(cell->checkBox()->isEnabled());
    s.setMode(QLNVantrelSession::FakeLiveMode);
    EXPECT_EQ(view.inputsArrayController().rowCount(), 2);
    EXPECT_TRUE(cellAt<InputEngineTableCellView>(view, 1)->checkBox()->isEnabled());
}

TEST_F(PanesTest, DraggingSelectedRowsCarriesTheFirstEnginesFormAndTheRowsPicture)
{
    QLNVantrelSession& s = liveSession();
    InputsViewController view;
    view.setSession(&s);
    view.resize(320, 400);
    view.show();
    s.inputEngineAtIndex(0)->setCustomInputDisplayName(q("B"));
    s.inputEngineAtIndex(1)->setCustomInputDisplayName(q("A"));
    ASSERT_TRUE(waitFor(
        [&] {
            auto* first = cellAt<InputEngineTableCellView>(view, 0);
            return first && first->displayName() == q("A");
        },
        5));
    VantrelOutlineView* outline = view.outlineView();
    const QModelIndex a = outline->model()->index(0, 0), b = outline->model()->index(1, 0);
    outline->selectionModel()->select(QItemSelection(a, b),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    std::unique_ptr<QDrag> drag = outline->dragForRows(outline->selectedRowIndexes());
    ASSERT_NE(drag, nullptr);
    const QString mime = q("application/x-com.quillonmedia.vantrel.inputType");
    ASSERT_TRUE(drag->mimeData()->hasFormat(mime));
    EXPECT_EQ(plistValue(dir, drag->mimeData()->data(mime), q("d['DisplayName']")), QJsonValue(q("A")));
    const int rowHeight = outline->indexWidget(a)->height();
    EXPECT_EQ(drag->pixmap().height() / drag->pixmap().devicePixelRatio(), 2 * (rowHeight - 4));
    // Nothing to drag: no drag.
    EXPECT_EQ(outline->dragForRows({}), nullptr);
}
