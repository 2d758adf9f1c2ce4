// The key-forwarding table of the playlist and the Browser, grabbed from the X server: its bands,
// its drag picture of stacked rows, the rows its context menu is for, where refused keys go and
// the edit commands on the data source; and the small views beside it.
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QStandardItemModel>
#include <QTest>
#include <gtest/gtest.h>

#include "app/widgets/Channel.h"
#include "app/widgets/KeyDownTableViewVantrel.h"
#include "app/widgets/PlaylistItemRowView.h"
#include "app/widgets/QLNRowDragImage.h"
#include "app/widgets/RightBackgroundView.h"
#include "platform/testing/TestStrings.h"

namespace
{

// Records what the table asks and replies with preset answers. For keys, true means handled, false
// means refused and an empty optional means the delegate does not answer at all; the key test
// depends on the table telling the last two apart.
class TableDelegate : public KeyDownTableViewVantrelDelegate
{
public:
    std::optional<bool> answer;
    bool answersMenu = true;
    QList<int> keys;
    std::optional<QLNIndexSet> menuRows;
    int focusIn = 0, focusOut = 0;
    std::optional<bool> handleKeyDown(QKeyEvent* e) override
    {
        keys << e->key();
        return answer;
    }
    std::optional<QMenu*> tableViewMenuForRows(KeyDownTableViewVantrel*, const QLNIndexSet& rows) override
    {
        if (!answersMenu)
            return std::nullopt;
        // Set only when the table asks for a menu and gets an answer, so an empty menuRows
        // afterwards shows that no rows were offered.
        menuRows = rows;
        // The optional holds a null pointer here, which counts as an answer, unlike the nullopt
        // above.
        return nullptr;
    }
    bool tableViewDidBecomeFirstResponder(KeyDownTableViewVantrel*) override { return ++focusIn, true; }
    bool tableViewDidResignFirstResponder(KeyDownTableViewVantrel*) override { return ++focusOut, true; }
};

// Logs each call as text in the order it arrives. The operations mask is what the table is told
// this source can do, so a test can withdraw an operation without another class.
class DataSource : public KeyDownTableViewVantrelDataSource
{
public:
    int operations = CopyRows | PasteRows;
    QStringList calls;
    int answeredOperations() const override { return operations; }
    bool copyRows(const QLNIndexSet& rows, QClipboard* clipboard) override
    {
        calls << q("copy ") + rows.stringRepresentation();
        // Fixed text, so that a paste logged as "paste rows" proves the copy reached the clipboard
        // first.
        clipboard->setText(q("rows"));
        return true;
    }
    bool pasteRowsFromPasteboard(QClipboard* clipboard) override
    {
        calls << q("paste ") + clipboard->text();
        return false;
    }
    void removeSelectedPlaylistItems() override { calls << q("remove"); }
};

// A shown table of six rows and two columns, built anew for each test. The delegate and the data
// source are not attached here; each test sets the one it needs.
class TableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        model.setColumnCount(2);
        model.setHorizontalHeaderLabels({q("Name"), q("In")});
        for (int i = 0; i < 6; ++i)
            model.appendRow({new QStandardItem(q("Row %1").arg(i)), new QStandardItem(q("00:00"))});
        table.setModel(&model);
        table.setColumnWidth(0, 120);
        // Leaves room below the six rows, which the band test samples and the context click test
        // clicks.
        table.resize(320, 400);
        table.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    }
    void select(std::initializer_list<int> rows)
    {
        // clear() drops the current index as well as the selection; the Rows flag below then
        // widens each column 0 index to its whole row.
        table.selectionModel()->clear();
        for (int r : rows)
            table.selectionModel()->select(model.index(r, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    int rowHeight() const { return table.rowHeight(0); }

    QStandardItemModel model;
    KeyDownTableViewVantrel table;
    TableDelegate delegate;
    DataSource dataSource;
};

// Returns one channel as the grey level after checking that all three agree; a tinted pixel fails
// the test but does not stop it.
int grey(const QImage& image, int x, int y)
{
    const QColor c = image.pixelColor(x, y);
    EXPECT_EQ(c.red(), c.green());
    EXPECT_EQ(c.green(), c.blue());
    return c.red();
}

} // namespace

TEST_F(TableTest, EvenRowsLieOnThe36GreyBandAndOddOnesOnThe40OneAndTheBandsGoOnBelow)
{
    QTest::qWait(50);
    const QImage shown = table.viewport()->grab().toImage();
    ASSERT_FALSE(shown.isNull());
    // The grabbed image is in device pixels while the table's geometry is in logical ones, so each
    // sample position is multiplied by this ratio.
    const qreal dpr = shown.devicePixelRatio();
    // Right of the text of the second column, in the middle of each row.
    const int x = int((table.viewport()->width() - 6) * dpr);
    // Rows 6 to 8 do not exist in the model; they check that the bands carry on below the last row
    // in the same rhythm.
    for (int row = 0; row < 9; ++row) {
        const int y = int((row * rowHeight() + rowHeight() / 2) * dpr);
        EXPECT_EQ(grey(shown, x, y), row % 2 == 0 ? 36 : 40) << "row " << row;
    }
    // The grid: a solid vertical line of white 0.1 (26) between the columns.
    EXPECT_EQ(grey(shown, int((table.columnViewportPosition(1) - 1) * dpr), int(rowHeight() / 2 * dpr)), 26);

    table.setUsesAlternatingRowBackgroundColors(false);
    const QImage plain = table.viewport()->grab().toImage();
    EXPECT_EQ(grey(plain, x, int(rowHeight() * 1.5 * dpr)), 41); // white 0.16
}

TEST_F(TableTest, ThreeRowsDragAsThreeTrimmedCellPicturesWithTwoSeparators)
{
    // Each row's picture loses 2 at the top and 2 at the bottom, so a row height of 30 leaves 26
    // and three rows stack to 78.
    const int cell = rowHeight() - 4;
    const QPixmap one = table.dragImageForRows(QLNIndexSet{2});
    EXPECT_EQ(one.deviceIndependentSize().toSize(), QSize(120, cell));
    const QPixmap three = table.dragImageForRows(QLNIndexSet{0, 2, 3});
    ASSERT_EQ(three.deviceIndependentSize().toSize(), QSize(120, 3 * cell));
    const QImage image = three.toImage();
    const qreal dpr = image.devicePixelRatio();
    const QColor separator = QLNRowDragImage::separatorColor();
    const int x = int(110 * dpr); // right of the names
    QList<int> lines;
    // Walks down one column of pixels and notes where the separator colour shows. With cell 26 at
    // a ratio of 1 the lines are expected at 25 and 51, the last scan line of the first and second
    // picture, and none under the third.
    for (int y = 0; y < image.height(); ++y)
        if (image.pixelColor(x, y) == separator)
            lines << int(y / dpr);
    EXPECT_EQ(lines, (QList<int>{cell - 1, 2 * cell - 1}));
    // Elsewhere the dark grey the rows were drawn on (the cells paint no background).
    EXPECT_EQ(grey(image, x, int(cell / 2 * dpr)), 33);

    // The drag carries the model's data; a model that gives none starts nothing.
    table.setUseCustomDragImage(true);
    std::unique_ptr<QDrag> drag = table.dragForRows(QLNIndexSet{0, 2, 3});
    ASSERT_TRUE(drag);
    EXPECT_EQ(drag->pixmap().deviceIndependentSize().toSize(), QSize(120, 3 * cell));
    // An empty set of rows yields no drag object at all.
    EXPECT_FALSE(table.dragForRows({}));
}

TEST_F(TableTest, AContextClickOffersTheSelectionOrTheClickedRowAloneAndBelowTheRowsNothing)
{
    table.setTableDelegate(&delegate);
    select({1, 3});
    const auto click = [&](int row) {
        // Cleared before each click, so rows left from the click before cannot pass for a new
        // answer.
        delegate.menuRows.reset();
        const QPoint at = row < 0 ? QPoint(10, table.viewport()->height() - 4)
                                  : table.visualRect(model.index(row, 0)).center();
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, table.viewport()->mapToGlobal(at));
        // sendEvent delivers the event before it returns, so menuRows can be read straight away.
        QApplication::sendEvent(table.viewport(), &e);
        return delegate.menuRows;
    };
    // Row 3 belongs to the selection {1, 3}, so both rows are offered; row 4 does not, so it is
    // offered alone.
    EXPECT_EQ(click(3), (QLNIndexSet{1, 3}));
    EXPECT_EQ(table.clickedRow(), 3);
    EXPECT_EQ(click(4), QLNIndexSet{4});
    EXPECT_EQ(table.clickedRow(), 4);
    EXPECT_EQ(click(-1), std::nullopt); // below the last row: the standard (no) menu
    EXPECT_EQ(table.clickedRow(), -1);
    // With the delegate not answering, the result must be an empty optional rather than a null
    // menu.
    delegate.answersMenu = false;
    EXPECT_EQ(table.menuForRowsAt(table.visualRect(model.index(0, 0)).center()), std::nullopt);
}

TEST_F(TableTest, KeysGoToTheDelegateFirstAndARefusedOneOnlyOnWhileForwarding)
{
    table.setTableDelegate(&delegate);
    // From row 0, each Down that gets through to the table moves one row, so the current row tells
    // whether a key was passed on: 0, 1, 1, 1, then 2.
    table.setCurrentIndex(model.index(0, 0));
    delegate.answer = true;
    QTest::keyClick(&table, Qt::Key_Down);
    EXPECT_EQ(table.currentIndex().row(), 0); // handled
    delegate.answer = false;
    QTest::keyClick(&table, Qt::Key_Down);
    EXPECT_EQ(table.currentIndex().row(), 1); // refused, forwarded
    table.setForwardKeyDownEventToSuperIfDelegateDoesNotHandleIt(false);
    QTest::keyClick(&table, Qt::Key_Down);
    EXPECT_EQ(table.currentIndex().row(), 1); // refused, swallowed
    QTest::keyClick(&table, Qt::Key_Tab);     // offered too, before the focus chain
    EXPECT_EQ(table.currentIndex().row(), 1);
    // Forwarding is still off here, yet the next Down moves the row: the flag governs refused
    // keys, not unanswered ones.
    delegate.answer.reset();
    QTest::keyClick(&table, Qt::Key_Down);
    EXPECT_EQ(table.currentIndex().row(), 2); // no answer: the table's own handling
    // Four Downs and one Tab: each was offered to the delegate, whatever became of it afterwards.
    EXPECT_EQ(delegate.keys.size(), 5);
}

TEST_F(TableTest, EditCommandsReachTheDataSourceAndDuplicateLeavesTheClipboardEmpty)
{
    QStringList lines;
    // The sink captures the local list by reference and is shared by the whole class, so it has to
    // be removed before this test returns.
    KeyDownTableViewVantrel::setLogSink([&](const QString& text) { lines << text; });
    table.setTableDataSource(&dataSource);
    select({0, 2, 3});
    table.setFocus();
    QTest::keyClick(&table, Qt::Key_C, Qt::ControlModifier);
    // The pairs read as first row and count: {0, 1} is row 0 and {2, 2} is rows 2 and 3.
    EXPECT_EQ(dataSource.calls, QStringList{q("copy {0, 1};{2, 2}")});
    EXPECT_EQ(QApplication::clipboard()->text(), q("rows"));
    dataSource.calls.clear();
    table.duplicate();
    // The paste saw "rows", so the clipboard is emptied after the paste and not before it.
    EXPECT_EQ(dataSource.calls, (QStringList{q("copy {0, 1};{2, 2}"), q("paste rows")}));
    EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());
    EXPECT_FALSE(QApplication::clipboard()->mimeData()->hasText());
    dataSource.calls.clear();
    // The mask still holds only copy and paste. The empty call list shows that cut checks for the
    // remove operation before it copies anything.
    table.cut(); // no remove operation: the log line, nothing copied
    EXPECT_TRUE(dataSource.calls.isEmpty());
    // Swaps paste for remove, so cut now runs in full, copying before it removes, while the
    // duplicate further down has no paste and is logged.
    dataSource.operations = DataSource::CopyRows | DataSource::RemoveSelectedPlaylistItems;
    table.cut();
    EXPECT_EQ(dataSource.calls, (QStringList{q("copy {0, 1};{2, 2}"), q("remove")}));
    table.duplicate(); // no paste operation
    EXPECT_EQ(lines, (QStringList{q("'cut' not implemented"), q("'duplicate' not implemented")}));
    KeyDownTableViewVantrel::setLogSink({});
}

namespace
{

// Offers a setSelected slot through its meta-object, which the plain QWidget in the test below
// lacks. Because the class has Q_OBJECT and lives in a source file, the moc include at the end of
// the file is needed to link it.
class Column : public QWidget
{
    Q_OBJECT
public:
    bool selected = false;
public slots:
    void setSelected(bool s) { selected = s; }
};

} // namespace

TEST(SmallTableViews, RowStateReachesColumnsThatTakeItChannelsKeepTheirKeysAndTheEdgeIsDrawn)
{
    PlaylistItemRowView row;
    auto* column = new Column;
    auto* plain = new QWidget;
    row.addColumnView(column);
    // A column without the slot must be accepted quietly next to one that has it.
    row.addColumnView(plain);
    row.setSelected(true);
    row.setEmphasized(true);
    EXPECT_TRUE(column->selected);
    EXPECT_TRUE(row.isSelected() && row.isEmphasized());

    // Both keys are present with 0 even when the channel was made from an empty map.
    const Channel empty(QVariantMap{});
    EXPECT_EQ(empty.dictionary(), (QVariantMap{{q("isMuted"), 0}, {q("channelNumber"), 0}}));
    const Channel three(QVariantMap{{q("isMuted"), 1}, {q("channelNumber"), 3}});
    EXPECT_EQ(three.channelNumberAsString(), q("3"));
    EXPECT_EQ(three.isMuted(), 1);
    // Feeding the dictionary back in must reproduce it, so no key is lost or changed on the way.
    EXPECT_EQ(Channel(three.dictionary()).dictionary(), three.dictionary());

    RightBackgroundView edge;
    edge.resize(40, 20);
    const QImage image = edge.grab().toImage();
    const qreal dpr = image.devicePixelRatio();
    // Samples the red channel at a logical x, halfway down the 20-high view; 26 and 51 are white
    // 0.1 and 0.2 on the 255 scale.
    const auto at = [&](int x) { return image.pixelColor(int(x * dpr), int(10 * dpr)).red(); };
    EXPECT_EQ(at(0), 26);  // the dark line on the band
    EXPECT_EQ(at(2), 128); // the mid-grey band
    EXPECT_EQ(at(4), 26);  // the dark line 4 in
    EXPECT_EQ(at(20), 51); // white 0.2
}

#include "KeyDownTableViewTests.moc"
