// The Browser in a session window without inputs: the search, the menu of a selection, duplicates
// (read back from the autosaved document by Python's plistlib), exports of the whole document,
// Escape, drags and copies (the clipboard bytes read by plistlib), what bad clipboard data and
// menu items of the wrong kind do, and the line and selection of an added entry.
#include <QClipboard>
#include <QDrag>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QToolButton>

#include "app/browser/tests/BrowserTestSupport.h"
#include "platform/appkit/BlackControls.h"
#include "platform/appkit/QLNDarkAppearance.h"
#include "platform/testing/Screenshots.h"

using namespace browsertest;

namespace
{

// Each test gets its own session and window. Entries are put straight into the document, and the
// tests then look at what the Browser shows, selects, logs or exports in response.
class BrowserTest : public apptesting::SessionPackageTest
{
protected:
    void SetUp() override
    {
        // The window needs the open session, and the browser and document pointers come from the
        // window. A fatal failure inside a helper returns only from that helper, so the wrapper is
        // what stops SetUp here.
        ASSERT_NO_FATAL_FAILURE(openSession());
        ASSERT_NO_FATAL_FAILURE(openWindow());
        browser = controller->clipsMarkersViewController();
        ASSERT_NE(browser, nullptr);
        document = browser->document();
        ASSERT_NE(document, nullptr);
    }
    // BrowserFactory's static exports and locations are what the tests read to count exports and
    // to take the default location away.
    void installFactory() override { QLNSessionObjectFactory::install(std::make_unique<BrowserFactory>()); }
    // The entry goes in through the document, so the Browser learns of it as it would of a newly
    // marked one. The shared entry is returned so that a test can change it afterwards. For a
    // marker the out value is ignored: entry() sets the out point to the in point and the duration
    // to 0.
    engines::ClipMarkerInfoRef add(const QString& name, double in, double out, bool marker = false)
    {
        auto e = entry(name, in, out, marker);
        document->addClipMarker(e);
        return e;
    }
    // Names in displayed order, after the search text has been applied; entries it hides are left
    // out.
    QStringList shownNames() const
    {
        QStringList names;
        for (const auto& e : browser->filteredClipsAndMarkers())
            names << e->name();
        return names;
    }
    // The focus may arrive only after events have run, hence the wait. Keys are used only while
    // the table has the focus, so tests that press keys call this first.
    void focusBrowser()
    {
        controller->setFocusLocation(QLNFocusLocation::Browser);
        ASSERT_TRUE(waitFor([&] { return browser->isFirstResponder(); }, 5));
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(browser->tableView(), key, modifiers);
    }
    void select(std::initializer_list<int> rows)
    {
        // The whole selection is applied in one call that replaces the former one, so the Browser
        // never sees a half-built set. Rows widens each index of column 0 to its full row.
        QItemSelection s;
        for (int r : rows)
            s.select(browser->tableView()->model()->index(r, 0), browser->tableView()->model()->index(r, 0));
        browser->tableView()->selectionModel()->select(s, QItemSelectionModel::ClearAndSelect |
                                                              QItemSelectionModel::Rows);
    }
    QMap<QString, QAction*> items(QMenu* menu) const
    {
        // Keyed by title, so a test can ask for an item wherever it stands in the menu. The map
        // sorts its keys, and a title that is absent gives a null action. Submenus are not
        // entered; their items need a call of their own.
        QMap<QString, QAction*> byTitle;
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                byTitle.insert(a->text(), a);
        return byTitle;
    }
    // plistlib's reading of property-list bytes, as JSON.
    static QJsonArray plistlib(const QByteArray& bytes, const QString& path)
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        // Closing flushes the bytes to disk before the other process opens the file.
        f.close();
        // Reading with a separate implementation shows that the bytes are a real property list,
        // not merely something this program can read back. The script fails unless the top level
        // is a list, and it turns byte values into hex because JSON has no type for them.
        const peer::ToolRun r = peer::runTool(
            q("/usr/bin/python3"),
            {q("-c"),
             q("import plistlib, json, sys\n"
               "data = plistlib.load(open(sys.argv[1], 'rb'))\n"
               "assert isinstance(data, list)\n"
               "print(json.dumps([{k: (v if not isinstance(v, bytes) else v.hex()) for k, v in d.items()}"
               " for d in data]))"),
             path});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        // Output that is not JSON gives an empty array, so the callers' comparisons of sizes or
        // names fail as well.
        return QJsonDocument::fromJson(r.out).array();
    }

    app::ClipsMarkersViewController* browser = nullptr;
    engines::ClipMarkersDocument* document = nullptr;
};

} // namespace

// Of the five names only two hold the search text: "Own goa" stops one letter short, and
// "Kick-off" and "Corner" share nothing with it.
TEST_F(BrowserTest, CapitalGoalFindsTheEntriesWhoseNamesHoldItWithAnyCaseOrMarkAndClearingShowsAll)
{
    add(q("Goal 2"), 10, 12);
    add(q("Kick-off"), 1, 2);
    add(q("g\u00f4al"), 20, 25);
    add(q("Corner"), 30, 30, true);
    add(q("Own goa"), 40, 41);
    EXPECT_EQ(shownNames(),
              (QStringList{q("Goal 2"), q("Kick-off"), q("g\u00f4al"), q("Corner"), q("Own goa")}));
    // Typed key by key, so the filter runs on each partial text; the checks see the list for the
    // complete word.
    QTest::keyClicks(browser->searchField(), q("GOAL"));
    EXPECT_EQ(shownNames(), (QStringList{q("Goal 2"), q("g\u00f4al")}));
    EXPECT_EQ(browser->tableView()->model()->rowCount(), 2);
    // A decomposed search text finds the composed name too.
    browser->searchField()->setText(q("go\u0302al"));
    EXPECT_EQ(shownNames(), (QStringList{q("Goal 2"), q("g\u00f4al")}));
    browser->searchField()->clear();
    EXPECT_EQ(shownNames().size(), 5);
}

// Rows 0 and 1 are markers and row 2 is a clip, so menus for {0, 1}, {1, 2} and {2} cover markers
// alone, a mixture and a clip alone.
TEST_F(BrowserTest, AMenuOfTwoMarkersOffersOnlyWhatMarkersTakeAndAngleTicksFollowTheEntries)
{
    add(q("M1"), 1, 1, true);
    add(q("M2"), 2, 2, true);
    auto c = add(q("C1"), 3, 5);
    std::unique_ptr<QMenu> menu(browser->menuForRows(QLNIndexSet{0, 1}));
    ASSERT_TRUE(menu);
    const QMap<QString, QAction*> byTitle = items(menu.get());
    for (const char* off : {"Export", "Cancel Export", "Clear Export Status", "Show in Finder", "Go to Out"})
        EXPECT_FALSE(byTitle.value(q(off))->isEnabled()) << off;
    // These work on a marker too: it has an in point and can be copied or removed like a clip.
    for (const char* on : {"Go to In", "Duplicate", "Delete"})
        EXPECT_TRUE(byTitle.value(q(on))->isEnabled()) << on;
    EXPECT_FALSE(byTitle.value(q("Export To..."))->isEnabled());
    // Two entries without inputs: "None" ticked.
    QMenu* angles = byTitle.value(q("Select Angle..."))->menu();
    ASSERT_TRUE(angles);
    EXPECT_TRUE(items(angles).value(q("None"))->isChecked());
    // Row 1 still has no input while row 2 now has one. The entries share no common answer, so
    // even "None" must lose its tick.
    c->setDefaultInputUniqueID(q("CAM-1"));
    std::unique_ptr<QMenu> mixed(browser->menuForRows(QLNIndexSet{1, 2}));
    EXPECT_FALSE(items(items(mixed.get()).value(q("Select Angle..."))->menu()).value(q("None"))->isChecked());
    // The clip's menu exports, also to each location.
    std::unique_ptr<QMenu> clip(browser->menuForRows(QLNIndexSet{2}));
    const QMap<QString, QAction*> clipItems = items(clip.get());
    EXPECT_TRUE(clipItems.value(q("Export"))->isEnabled());
    // The keys come sorted from the map, so this checks which locations are offered, not their
    // order in the menu.
    EXPECT_EQ(items(clipItems.value(q("Export To..."))->menu()).keys(),
              (QStringList{q("Desk"), q("Server")}));
    items(clipItems.value(q("Export To..."))->menu()).value(q("Desk"))->trigger();
    // One trigger makes one export call, and the location it received is the one named by the
    // item, not the default "Server".
    ASSERT_EQ(BrowserFactory::exports->locations.size(), 1);
    EXPECT_EQ(BrowserFactory::exports->locations[0]->name(), q("Desk"));
    // "None" clears the clip's input.
    items(items(clip.get()).value(q("Select Angle..."))->menu()).value(q("None"))->trigger();
    EXPECT_FALSE(c->hasDefaultInput());

    // Items whose carried values are of another kind do nothing.
    QAction wrong(q("Delete"));
    // The data is a string where a list of entries is expected.
    wrong.setData(q("0"));
    browser->removeClipsMarkersMenuItemAction(&wrong);
    browser->exportMenuItemAction(&wrong);
    // Now it is a list, but its one element is an object that is no entry. A single such element
    // must make the whole list count as nothing.
    wrong.setData(QVariantList{QVariant::fromValue<QObject*>(&wrong)});
    browser->exportMenuItemAction(&wrong);
    browser->gotoInPointMenuItemAction(&wrong);
    EXPECT_EQ(document->count(), 3);
    // Still the one export to "Desk" from above.
    EXPECT_EQ(BrowserFactory::exports->locations.size(), 1);
}

TEST_F(BrowserTest, DuplicatingRowOneInsertsACopyWithANewIDAndCopyNameAsRowTwoAsTheSavedFileHolds)
{
    if (!peer::havePrograms({"/usr/bin/python3"}))
        GTEST_SKIP() << "python3 missing";
    add(q("A"), 1, 2);
    auto b = add(q("Goal"), 3, 4);
    add(q("C"), 5, 6);
    // Row 1 is "Goal"; its copy must land at row 2 and push "C" to row 3.
    browser->duplicateClipsMarkersAtIndexes(QLNIndexSet{1});
    ASSERT_EQ(shownNames(), (QStringList{q("A"), q("Goal"), q("Goal copy 1"), q("C")}));
    const auto copy = browser->filteredClipsAndMarkers()[2];
    EXPECT_NE(copy->uniqueID(), b->uniqueID());
    EXPECT_EQ(copy->inPoint(), 3.0);
    // The copy has to belong to the session like any other entry in the document.
    EXPECT_EQ(copy->session(), session.get());
    // The copy is selected once the main queue runs.
    ASSERT_TRUE(waitFor([&] { return browser->selectedClipMarker() == copy; }, 5));
    // With a search text the copy goes right after the duplicated entry in the document.
    browser->searchField()->setText(q("goal"));
    // The search shows "Goal" and "Goal copy 1", so displayed row 0 is document index 1. The new
    // copy goes to index 2, ahead of the first copy, and takes number 2 because 1 is in use.
    // Taking the displayed row for a document index would duplicate "A" instead.
    browser->duplicateClipsMarkersAtIndexes(QLNIndexSet{0});
    browser->searchField()->clear();
    EXPECT_EQ(shownNames(), (QStringList{q("A"), q("Goal"), q("Goal copy 2"), q("Goal copy 1"), q("C")}));

    Error e;
    // The file is read only after this explicit save, so it holds both copies.
    ASSERT_TRUE(document->autosave(&e)) << e.localizedDescription().toStdString();
    QFile saved(document->fileURL().toLocalFile());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QJsonArray read = plistlib(saved.readAll(), dir.filePath(q("saved.plist")));
    QStringList names, ids;
    for (const QJsonValue& v : read) {
        names << v[q("ClipMarkerName")].toString();
        ids << v[q("ClipMarkerUniqueID")].toString();
    }
    // With the search cleared, the displayed order is the document's order, which the file must
    // keep.
    EXPECT_EQ(names, shownNames());
    // The first copy stood at index 2 until the second was inserted before it.
    EXPECT_EQ(ids[3], copy->uniqueID());
    // A set drops repeats, so equal sizes mean that no two saved entries share an ID.
    EXPECT_EQ(ids.size(), QSet<QString>(ids.begin(), ids.end()).size());
}

// Four entries are prepared so that two qualify: "Corner" is a marker and "Old" has already been
// exported. The search text hides "Save" but must not keep it from being exported.
TEST_F(BrowserTest, CtrlEExportsEveryExportableClipEvenHiddenOnesAndWithoutADefaultLocationNothing)
{
    BrowserLogLines log;
    add(q("Goal"), 1, 2);
    add(q("Save"), 3, 4);
    add(q("Corner"), 5, 5, true);
    auto done = add(q("Old"), 6, 7);
    done->setHasBeenExported(true);
    focusBrowser();
    browser->searchField()->setText(q("goal"));
    BrowserFactory::locations->hasDefault = false;
    // Adding entries has already written lines, so only the difference counts.
    const qsizetype lines = log.lines().size();
    press(Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(BrowserFactory::exports->locations.isEmpty());
    ASSERT_EQ(log.lines().size(), lines + 1);
    // The refusal is told at level 1, unlike the level 2 of an added entry.
    EXPECT_EQ(log.lines().last().second, 1);
    BrowserFactory::locations->hasDefault = true;
    press(Qt::Key_E, Qt::ControlModifier);
    // Each clip is exported by a call of its own, so the number of recorded locations is the
    // number of clips.
    EXPECT_EQ(BrowserFactory::exports->locations.size(), 2); // Goal and the hidden Save
    // Index 1 in the document is "Save", which the table does not show at this moment.
    EXPECT_TRUE(document->clipsAndMarkers()[1]->exportInProgressOrPending());
}

TEST_F(BrowserTest, EscapeDeselectsAndGivesTheFocusBackAndDigitsKeysAreUsedWithoutInputs)
{
    add(q("A"), 1, 2);
    add(q("B"), 3, 4);
    focusBrowser();
    select({0, 1});
    EXPECT_EQ(browser->selectedClipsMarkers().size(), 2);
    // Built by hand so that the event carries a native scan code next to the key and its text, and
    // given straight to the handler so that its answer can be checked.
    QKeyEvent three(QEvent::KeyPress, Qt::Key_3, Qt::NoModifier, quint32(12), 0, 0, q("3"));
    EXPECT_TRUE(browser->handleKeyDownEvent(&three)); // no third input: used all the same
    EXPECT_FALSE(browser->selectedClipsMarkers()[0]->hasDefaultInput());
    press(Qt::Key_Escape);
    EXPECT_TRUE(browser->selectedClipsMarkers().isEmpty());
    // The selection is gone at once, but the focus may move only after events have run.
    EXPECT_TRUE(waitFor([&] { return !browser->isFirstResponder(); }, 5));
    EXPECT_EQ(controller->focusLocation(), QLNFocusLocation::Viewers);
}

// Rows 0 and 2 are clips and row 1 is a marker. A drag refuses any set that holds a marker, while
// a copy takes all three rows.
TEST_F(BrowserTest, ADragWithAMarkerDoesNotStartAndCtrlCCopiesAllOfItAsPlistlibReads)
{
    if (!peer::havePrograms({"/usr/bin/python3"}))
        GTEST_SKIP() << "python3 missing";
    add(q("Goal"), 1, 2);
    add(q("Corner"), 3, 3, true);
    add(q("Save"), 5, 8);
    EXPECT_FALSE(browser->tableView()->dragForRows(QLNIndexSet{0, 1}));
    // A refused drag must leave no rows recorded; otherwise a drop target asking for the dragged
    // clips would get some.
    EXPECT_TRUE(browser->draggingClips().isEmpty());
    // The drag is only prepared, never run, so the test can look at its data without a mouse loop.
    // The rows need not be adjacent.
    std::unique_ptr<QDrag> drag = browser->tableView()->dragForRows(QLNIndexSet{0, 2});
    ASSERT_TRUE(drag);
    EXPECT_EQ(browser->draggingRowIndexes(), (QLNIndexSet{0, 2}));
    EXPECT_EQ(browser->draggingClips().size(), 2);
    EXPECT_TRUE(drag->mimeData()->hasFormat(engines::ClipMarkerPasteboardType));

    focusBrowser();
    select({0, 1, 2});
    press(Qt::Key_C, Qt::ControlModifier);
    const QByteArray bytes = QApplication::clipboard()->mimeData()->data(engines::ClipMarkerPasteboardType);
    const QJsonArray read = plistlib(bytes, dir.filePath(q("clipboard.plist")));
    ASSERT_EQ(read.size(), 3);
    const QList<engines::ClipMarkerInfoRef> all = document->clipsAndMarkers();
    // The clipboard array keeps the rows' order, so element i is compared with document entry i.
    for (int i = 0; i < 3; ++i) {
        const QVariantMap expected = all[i]->dictionaryRepresentation();
        const QJsonObject got = read[i].toObject();
        QStringList gotKeys = got.keys(), expectedKeys = expected.keys();
        gotKeys.sort();
        expectedKeys.sort();
        // Equal sorted key lists mean that no field of the dictionary form is lost or added on its
        // way through the clipboard.
        EXPECT_EQ(gotKeys, expectedKeys);
        EXPECT_EQ(got[q("ClipMarkerUniqueID")].toString(), all[i]->uniqueID());
        EXPECT_EQ(got[q("ClipMarkerIsMarker")].toBool(), all[i]->isMarker());
        EXPECT_EQ(got[q("ClipMarkerInPoint")].toDouble(), all[i]->inPoint());
    }
    // What the clipboard holds reads back as the entries; bytes that are no array of entries
    // make none.
    EXPECT_EQ(engines::ClipMarkerInfo::fromArchivedArrayData(bytes, nullptr).size(), 3);
    // The data opens like a binary property list but has no valid body, so a reader that checked
    // only the beginning would be misled.
    EXPECT_TRUE(engines::ClipMarkerInfo::fromArchivedArrayData("bplist00junk", nullptr).isEmpty());
    // Paste in the Browser does nothing.
    const qsizetype before = document->count();
    // The format on the clipboard is one the program can read, so the unchanged count shows that
    // the Browser itself declines the paste.
    browser->tableView()->paste();
    EXPECT_EQ(document->count(), before);
}

TEST_F(BrowserTest, AnAddedEntryIsLoggedAtLevelTwoAndSelectedButADebugMarkerAloneIsNot)
{
    BrowserLogLines log;
    add(q("Goal"), 1, 2);
    auto added = add(q("Save"), 3, 4);
    // Selection follows the addition through the main queue, so it has to be waited for.
    ASSERT_TRUE(waitFor([&] { return browser->selectedClipMarker() == added; }, 5));
    ASSERT_GE(log.lines().size(), 2);
    EXPECT_EQ(log.lines().last(), (std::pair{q("Browser: Added Clip \"Save\" at index 1"), qint64(2)}));
    auto debug = entry(q("Debug 1"), 5, 5, true);
    // The category is what makes the entry a debug one; its name plays no part in the setup beyond
    // being shown.
    debug->setCategoryNamed(q("Debug"));
    ASSERT_TRUE(debug->isDebug());
    const qsizetype lines = log.lines().size();
    document->addClipMarker(debug);
    // Nothing is expected to happen, so there is no condition to wait for. The fixed pause gives
    // queued work time to change the selection or write a line if it were going to.
    QTest::qWait(50);
    EXPECT_EQ(browser->selectedClipMarker(), added);
    EXPECT_EQ(log.lines().size(), lines);
    EXPECT_EQ(browser->filteredClipsAndMarkers().size(), 3); // shown, not selected
}

namespace
{

// An export batch that writes no files. The test sets the URLs it reports and counts the calls
// that reach it.
class WrittenBatch : public MovieExportSession
{
public:
    QList<QUrl> exportedFileURLs() const override { return files; }
    void cancelExport() override
    {
        ++cancels;
        // The status changes along with the count, so the clip's export does not go on looking as
        // if it were running.
        setStatus(Cancelled);
    }
    void removeWarnings() override { ++warningsRemoved; }
    QList<QUrl> files;
    int cancels = 0, warningsRemoved = 0;
};

} // namespace

TEST_F(BrowserTest, AClipWithExportedFilesIsShownInTheFileManagerAndItsRunningExportCancelled)
{
    QList<QUrl> revealed;
    // The hook is static and captures a local by reference, so it is replaced by an empty one at
    // the end of the test, before that local goes away.
    app::ClipsMarkersViewController::setRevealHook([&](const QList<QUrl>& urls) { revealed = urls; });
    auto c = add(q("Goal"), 1, 2);
    add(q("Corner"), 3, 3, true);
    auto batch = std::make_shared<WrittenBatch>();
    batch->files = {QUrl::fromLocalFile(dir.filePath(q("Goal.mov"))),
                    QUrl::fromLocalFile(dir.filePath(q("Goal 2.mov")))};
    // A batch whose status has not been touched counts as running, which is why the menu below
    // refuses a second export and offers to cancel.
    c->setMovieExportSession(batch);
    // The marker in row 1 has no batch. It must neither disable the clip's items nor add anything
    // to the revealed files.
    std::unique_ptr<QMenu> menu(browser->menuForRows(QLNIndexSet{0, 1}));
    const QMap<QString, QAction*> byTitle = items(menu.get());
    EXPECT_FALSE(byTitle.value(q("Export"))->isEnabled()); // running
    ASSERT_TRUE(byTitle.value(q("Show in Finder"))->isEnabled());
    byTitle.value(q("Show in Finder"))->trigger();
    EXPECT_EQ(revealed, batch->files);
    ASSERT_TRUE(byTitle.value(q("Cancel Export"))->isEnabled());
    byTitle.value(q("Cancel Export"))->trigger();
    EXPECT_EQ(batch->cancels, 1);
    browser->warningsButtonPushed(1); // the marker: no batch
    browser->warningsButtonPushed(7); // no such row
    // Of the three calls only this one reaches a batch, so the count ends at 1.
    browser->warningsButtonPushed(0);
    EXPECT_EQ(batch->warningsRemoved, 1);
    // Delete carries the rows: both go.
    byTitle.value(q("Delete"))->trigger();
    EXPECT_EQ(document->count(), 0);
    // With no entries left nothing can be selected, so there is nothing for the button to remove.
    EXPECT_FALSE(browser->removeButton()->isEnabled());
    app::ClipsMarkersViewController::setRevealHook({});
}

// The letter keys: the playlist hooks (none while unset), the areas, and Ctrl-Delete; then the
// selection moved with and without extending, never past either end.
TEST_F(BrowserTest, LetterKeysReachThePlaylistHooksAndTheAreasAndTheSelectionMovesWithinTheList)
{
    add(q("A"), 1, 2);
    add(q("M"), 3, 3, true);
    add(q("B"), 5, 6);
    add(q("C"), 7, 8);
    focusBrowser();
    select({0, 1});
    press(Qt::Key_W); // no hook yet: nothing, no crash
    QStringList calls;
    // The recorded text joins the names and the position flag, so one comparison checks both the
    // clips passed and where they are to go.
    browser->setAddClipsHook([&](const QList<engines::ClipMarkerInfoRef>& clips, bool atTop) {
        QStringList names;
        for (const auto& c : clips)
            names << c->name();
        calls << names.join(u',') + (atTop ? q(" top") : q(" end"));
    });
    browser->setScrollToEndOfPlaylistHook([&] { calls << q("scroll"); });
    // W adds at the selected position. E adds at the end and then scrolls the playlist, in that
    // order, so that the scroll reaches the new clips.
    press(Qt::Key_W);
    press(Qt::Key_E);
    EXPECT_EQ(calls, (QStringList{q("A top"), q("A end"), q("scroll")})); // markers are not clips
    press(Qt::Key_P);
    EXPECT_EQ(controller->focusLocation(), QLNFocusLocation::Playlist);

    // P has just handed the focus to the playlist.
    focusBrowser();
    select({2});
    // Row 2 gives way to row 3 because the selection is not kept.
    browser->selectNextClipMarkerByPreservingCurrentSelection(false);
    EXPECT_EQ(browser->tableView()->selectedRowIndexes(), QLNIndexSet{3});
    browser->selectNextClipMarkerByPreservingCurrentSelection(false); // the last row stays
    EXPECT_EQ(browser->tableView()->selectedRowIndexes(), QLNIndexSet{3});
    // From {3} the first call gives {2, 3} and the second {1, 2, 3}. Row 3 is where the selection
    // started and stays; the upper end is the one that moves.
    browser->selectPreviousClipMarkerByPreservingCurrentSelection(true); // grows upwards
    browser->selectPreviousClipMarkerByPreservingCurrentSelection(true);
    EXPECT_EQ(browser->tableView()->selectedRowIndexes(), (QLNIndexSet{1, 2, 3}));
    // Moving down brings the upper end back towards row 3, so row 1 is dropped rather than a row
    // added below.
    browser->selectNextClipMarkerByPreservingCurrentSelection(true); // shrinks from the top
    EXPECT_EQ(browser->tableView()->selectedRowIndexes(), (QLNIndexSet{2, 3}));
    select({0});
    browser->selectPreviousClipMarkerByPreservingCurrentSelection(false); // row 0 stays
    EXPECT_EQ(browser->tableView()->selectedRowIndexes(), QLNIndexSet{0});

    // Row 0, "A", is selected, so it is the entry that goes and the rest move up.
    press(Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(document->count(), 3);
    EXPECT_EQ(shownNames(), (QStringList{q("M"), q("B"), q("C")}));
    browser->deselectAllInClipMarkerTableView();
    // Taking the focus with nothing selected selects the first row, so the arrow and letter keys
    // have something to act on.
    browser->makeTableViewAsFirstResponder();
    EXPECT_EQ(browser->tableView()->selectedRowIndexes(), QLNIndexSet{0});
}

namespace
{

// The grey level of a pixel, none where the pixel is not grey.
std::optional<int> greyAt(const QImage& image, QPoint at)
{
    const QColor c = image.pixelColor(at);
    // A tinted pixel gives no value instead of one of its channels: (36, 36, 36) yields 36, but
    // (36, 36, 40) yields none and fails the comparison.
    if (c.red() != c.green() || c.green() != c.blue())
        return std::nullopt;
    return c.red();
}

} // namespace

// The Browser as it shows itself, in the dark and in the light palette: rows 0, 2, 4 lie on the
// 36/255 band and 1, 3, 5 on the 40/255 one, and every text it shows stands out from its band.
TEST_F(BrowserTest, TheBrowsersRowsLieOnTheirBandsAndItsTextsAreLegibleInBothPalettes)
{
    // Row 3 is a marker, so the bands and texts of both kinds of entry are in the picture.
    for (int i = 0; i < 6; ++i)
        add(q("Clip %1").arg(i), i * 10, i * 10 + 2, i == 3);
    KeyDownTableViewVantrel* table = browser->tableView();
    ASSERT_TRUE(waitFor(
        [&] { return table->model()->rowCount() == 6 && !table->selectedRowIndexes().isEmpty(); }, 5));
    // Added entries are selected through the main queue. The pause lets late selections arrive
    // before the selection is cleared; one coming afterwards would paint a highlight over a band.
    QTest::qWait(50);
    // Selected rows are highlighted; the bands show under the others.
    table->clearSelection();
    controller->window()->resize(1400, 800);
    for (const auto& [name, palette] :
         {std::pair{"dark", QLNDarkAppearance::palette()}, std::pair{"light", Screenshots::lightPalette()}}) {
        // The palette holds for one pass of the loop and is restored at its end; the pause that
        // follows leaves time for the repaint.
        Screenshots::ScopedPalette scoped(palette);
        QTest::qWait(50);
        const QImage picture = Screenshots::grab(*browser);
        ASSERT_FALSE(picture.isNull());
        Screenshots::save(picture, QStringLiteral("Browser.bands_%1").arg(QLatin1String(name)));
        // The picture may have more pixels than the widget has units. At twice the width, a point
        // at (100, 50) in the widget is read at (200, 100).
        const qreal dpr = picture.width() / qreal(browser->width());
        for (int row = 0; row < 6; ++row) {
            const QRect cell =
                table->visualRect(table->model()->index(row, table->model()->columnCount() - 1));
            // Right of the last column's text, in the middle of the row.
            const QPoint at = table->viewport()->mapTo(browser, QPoint(cell.right() - 3, cell.center().y()));
            EXPECT_EQ(greyAt(picture, QPoint(int(at.x() * dpr), int(at.y() * dpr))), row % 2 == 0 ? 36 : 40)
                << name << " row " << row;
        }
        // The same picture is handed on, so the texts are judged against the very pixels whose
        // bands were just checked.
        const QStringList failures = Screenshots::checkLegibility(*browser, 4.5, picture);
        EXPECT_TRUE(failures.isEmpty()) << name << ":\n" << failures.join(u'\n').toStdString();
    }
}

// "Edit In/Out Points" from the table's own menu as from the actions button: the clip becomes the
// one the mark commands edit; a marker's item is disabled and does nothing.
TEST_F(BrowserTest, EditInOutPointsFromTheTablesMenuAndTheActionsButtonEditTheClip)
{
    auto marker = add(q("M"), 1, 1, true);
    auto clip = add(q("C"), 3, 5);
    // The session hands out its engine controller by a more general type; the clip being edited
    // belongs to this one.
    auto* ec = dynamic_cast<engines::QLNEngineController*>(&session->engineController());
    ASSERT_NE(ec, nullptr);
    KeyDownTableViewVantrel* table = browser->tableView();
    ASSERT_TRUE(waitFor([&] { return table->model()->rowCount() == 2; }, 5));
    QTest::qWait(50);
    auto editItem = [](QMenu* menu) -> QAction* {
        for (QAction* a : menu->actions())
            if (a->text() == q("Edit In/Out Points"))
                return a;
        return nullptr;
    };
    // The clip comes first and must become the edited one; the marker must leave none.
    for (const auto& [row, expected] : {std::pair{1, clip}, std::pair{0, engines::ClipMarkerInfoRef()}}) {
        // Cleared on each pass, otherwise the clip set by the first would still be there when the
        // marker is checked.
        ec->setClipToUpdate(nullptr);
        const std::optional<QMenu*> menu =
            table->menuForRowsAt(table->visualRect(table->model()->index(row, 0)).center());
        // The outer value tells whether the menu request was answered at all, the inner one
        // whether there is a menu to show.
        ASSERT_TRUE(menu && *menu) << "row " << row;
        std::unique_ptr<QMenu> owned(*menu);
        QAction* edit = editItem(owned.get());
        ASSERT_NE(edit, nullptr) << "row " << row;
        EXPECT_EQ(edit->isEnabled(), row == 1);
        // Called directly, because triggering a disabled action does nothing in Qt. This way the
        // handler's own refusal of a marker is tested too.
        browser->editInOutPointMenuItemAction(edit);
        EXPECT_EQ(ec->clipToUpdate(), expected) << "row " << row;
    }
    EXPECT_TRUE(marker->isMarker());

    ec->setClipToUpdate(nullptr);
    select({1});
    QMenu* actions = browser->actionsButton()->contextualMenu();
    ASSERT_NE(actions, nullptr);
    // The menu is never popped up here, so the signal that precedes showing is sent by hand, and
    // the item is looked up only afterwards, for the current selection.
    emit actions->aboutToShow();
    QAction* edit = editItem(actions);
    ASSERT_NE(edit, nullptr);
    edit->trigger();
    EXPECT_EQ(ec->clipToUpdate(), clip);
}

// A cell's keyboard field: the field of a widget shown in it (one that takes Tab), none for a
// painted cell, a row past the list or an unknown column.
TEST_F(BrowserTest, TheControlViewOfACellIsItsTabbableFieldAndPaintedCellsHaveNone)
{
    add(q("A"), 1, 2);
    add(q("B"), 3, 4);
    KeyDownTableViewVantrel* table = browser->tableView();
    ASSERT_TRUE(waitFor([&] { return table->model()->rowCount() == 2; }, 5));
    EXPECT_EQ(browser->controlViewAtIndex(0, q("name")), nullptr) << "painted";
    auto* cell = new QWidget;
    auto* label = new QLineEdit(cell);
    // This field comes first in the cell but refuses the focus, so the search has to pass over it
    // instead of taking the first field it finds.
    label->setFocusPolicy(Qt::NoFocus);
    auto* field = new QLineEdit(cell);
    // The table takes ownership of the widget, so the test does not delete it. Column 1 is the one
    // known as "inPoint".
    table->setIndexWidget(table->model()->index(1, 1), cell);
    EXPECT_EQ(browser->controlViewAtIndex(1, q("inPoint")), field);
    EXPECT_EQ(browser->controlViewAtIndex(1, q("name")), nullptr);
    // Two entries give rows 0 and 1, so row 2 is the first past the end.
    EXPECT_EQ(browser->controlViewAtIndex(2, q("inPoint")), nullptr);
    EXPECT_EQ(browser->controlViewAtIndex(1, q("nothing")), nullptr);
    EXPECT_EQ(browser->controlViewAtIndex(-1, q("inPoint")), nullptr);
}
