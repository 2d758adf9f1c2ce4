/*
 * Drives an outline view with synthetic events and checks what reaches its delegate and what the
 * view does by itself. The fixture shows four plain rows and offers a recorder that logs keys and
 * menu rows and whose answer to a key can be changed between events. The tests set that recorder
 * as the delegate themselves, so the view can also be checked without one. The last two tests
 * stand apart from the fixture: one reads the background colour of a content view, the other
 * measures text and triangle contrast under two palettes.
 */
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QStandardItemModel>
#include <gtest/gtest.h>

#include "app/widgets/NavigationContentView.h"
#include "app/widgets/VantrelOutlineView.h"
#include "platform/appkit/QLNDarkAppearance.h"
#include "platform/testing/Screenshots.h"
#include "platform/testing/TestStrings.h"

namespace
{

// Stands in for the application behind the view. Each method returns an optional, so the delegate
// can tell an answer apart from no answer.
class Recorder : public VantrelOutlineViewDelegate
{
public:
    // True takes the key and false declines it. Empty means the delegate does not answer, which
    // the view treats differently from declining.
    std::optional<bool> handles;
    std::optional<bool> outlineViewHandleKeyDown(VantrelOutlineView*, QKeyEvent* e) override
    {
        keys.append(e->key());
        return handles;
    }
    std::optional<QMenu*> outlineViewMenuForRows(VantrelOutlineView*, const QModelIndexList& rows) override
    {
        menuRows = rows;
        // This is an answer holding a null menu, not an empty optional.
        return nullptr;
    }
    std::optional<QRect> outlineViewFrameOfOutlineCellAtRow(VantrelOutlineView*, const QModelIndex&,
                                                            const QRect& proposed) override
    {
        // The shift by 100 is large enough to show whether the view used the delegate's rectangle
        // or the proposed one.
        return proposed.translated(100, 0);
    }
    QList<int> keys;
    QModelIndexList menuRows;
};

// A view over four rows whose item data holds a QObject at the represented-object role.
class OutlineViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int i = 0; i < 4; ++i) {
            // An object is made for every row, row 2 included, so objects[i] always belongs to row
            // i. Row 2 just does not get it as item data, which provides the row without an
            // object.
            objects.push_back(std::make_unique<QObject>());
            auto* item = new QStandardItem(QStringLiteral("Row %1").arg(i));
            if (i != 2)
                item->setData(QVariant::fromValue(objects.back().get()), Qt::UserRole + 1);
            model.appendRow(item);
        }
        view.setModel(&model);
        view.resize(200, 200);
        view.show();
    }
    QModelIndex row(int r) const { return model.index(r, 0); }
    void select(std::initializer_list<int> rows)
    {
        // Clearing the selection model also drops the current index, so a test that needs a
        // current row has to set it after calling this. The loop then adds rows one by one without
        // replacing earlier ones.
        view.selectionModel()->clear();
        for (int r : rows)
            view.selectionModel()->select(row(r), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // Members are destroyed in reverse order, so the view goes before its model, and the model
    // before the objects its items point to.
    std::vector<std::unique_ptr<QObject>> objects;
    QStandardItemModel model;
    VantrelOutlineView view;
    Recorder delegate;
};

} // namespace

TEST_F(OutlineViewTest, RightClickAsksForTheSelectionOrTheClickedRowAlone)
{
    view.setOutlineDelegate(&delegate);
    select({1, 3});
    const QPoint onRow3 = view.visualRect(row(3)).center();
    const QPoint onRow0 = view.visualRect(row(0)).center();
    // Row 3 is part of the selection, so the whole selection is returned. Row 0 is not, so it is
    // returned alone even though rows 1 and 3 stay selected.
    EXPECT_EQ(view.rowsForContextMenuAt(onRow3), (QModelIndexList{row(1), row(3)}));
    EXPECT_EQ(view.rowsForContextMenuAt(onRow0), QModelIndexList{row(0)});
    // visualRect works in viewport coordinates, and a scroll area receives its context menu events
    // on the viewport. The event is therefore built for and sent to the viewport, not the view.
    QContextMenuEvent e(QContextMenuEvent::Mouse, onRow0, view.viewport()->mapToGlobal(onRow0));
    QApplication::sendEvent(view.viewport(), &e);
    EXPECT_EQ(delegate.menuRows, QModelIndexList{row(0)});
    EXPECT_TRUE(view.representedObjectsForRows({}).isEmpty());
    // Shown order, skipping the row without an object.
    EXPECT_EQ(view.representedObjectsForRows({row(3), row(2), row(0)}),
              (QList<QObject*>{objects[0].get(), objects[3].get()}));
}

TEST_F(OutlineViewTest, KeysGoToTheDelegateAndOnlyDeclinedOnesOnWhenForwarding)
{
    view.setCurrentIndex(row(0));
    view.setOutlineDelegate(&delegate);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    delegate.handles = true;
    QApplication::sendEvent(&view, &down);
    EXPECT_EQ(view.currentIndex(), row(0)); // handled: the view did not move
    delegate.handles = false;
    QApplication::sendEvent(&view, &down);
    EXPECT_EQ(view.currentIndex(), row(1)); // declined and forwarded
    // From here on a declined key no longer reaches the base view.
    view.setForwardKeyDownEventToSuperIfDelegateDoesNotHandleIt(false);
    QApplication::sendEvent(&view, &down);
    EXPECT_EQ(view.currentIndex(), row(1)); // swallowed
    // Forwarding is still off, yet the row moves: the switch applies only when the delegate
    // answers false, not when it gives no answer.
    delegate.handles.reset();
    QApplication::sendEvent(&view, &down);
    EXPECT_EQ(view.currentIndex(), row(2)); // a delegate that does not answer leaves it to the view
    // The delegate was asked for each of the four presses, whatever became of the key afterwards.
    EXPECT_EQ(delegate.keys.size(), 4);
}

TEST_F(OutlineViewTest, DragImageStacksRowPicturesTrimmedOfTwoPoints)
{
    // The view owns its index widgets.
    auto* a = new QLabel(q("first"));
    auto* b = new QLabel(q("second"));
    a->resize(120, 30);
    // Two points are cut at the top and two at the bottom, so 30 becomes 26 while the width stays.
    // Sizes are compared in device-independent units so the screen's scale does not matter.
    EXPECT_EQ(VantrelOutlineView::imageOfView(a).deviceIndependentSize().toSize(), QSize(120, 26));
    view.setIndexWidget(row(0), a);
    view.setIndexWidget(row(1), b);
    // The view lays its cells out at the rows' size.
    const QSize cell = a->size() - QSize(0, 4);
    const QPixmap one = view.dragImageForRows({row(0)});
    EXPECT_EQ(one.deviceIndependentSize().toSize(), cell);
    // As tall as the first row times the count, in row order whatever the order asked.
    const QPixmap two = view.dragImageForRows({row(1), row(0)});
    EXPECT_EQ(two.deviceIndependentSize().toSize(), QSize(cell.width(), cell.height() * 2));
    // No delegate is set yet, so the proposed rectangle comes back unchanged. With the recorder
    // set it moves by 100.
    EXPECT_EQ(view.frameOfOutlineCellAtRow(row(0), QRect(0, 0, 10, 10)), QRect(0, 0, 10, 10));
    view.setOutlineDelegate(&delegate);
    EXPECT_EQ(view.frameOfOutlineCellAtRow(row(0), QRect(0, 0, 10, 10)), QRect(100, 0, 10, 10));
}

TEST(NavigationContentView, PaintsItsBackground)
{
    NavigationContentView v;
    v.resize(40, 20);
    const QImage image = v.grab().toImage();
    EXPECT_EQ(image.pixelColor(20, 10), v.palette().color(QPalette::Window));
}

// Rows and their disclosure triangles read on the list in the dark palette and Qt's light one.
TEST(VantrelOutlineView, RowsAndTrianglesStandOutInBothPalettes)
{
    QLNDarkAppearance::apply(*qApp);
    for (const auto& [name, palette] :
         {std::pair{"dark", QLNDarkAppearance::palette()}, std::pair{"light", Screenshots::lightPalette()}}) {
        // Declared before the model and the view, so it is destroyed after them in every pass of
        // the loop.
        Screenshots::ScopedPalette scoped(palette);
        QStandardItemModel model;
        for (int i = 0; i < 3; ++i) {
            auto* item = new QStandardItem(QStringLiteral("Engine %1").arg(i));
            // The child gives the row a disclosure triangle; without one there would be no shape
            // to measure.
            item->appendRow(new QStandardItem(QStringLiteral("Member %1").arg(i)));
            model.appendRow(item);
        }
        VantrelOutlineView view;
        view.setModel(&model);
        view.setIndentation(20);
        // Only the first row is opened, so the loop below meets both an open triangle and closed
        // ones.
        view.expand(model.index(0, 0));
        view.resize(240, 160);
        view.move(40, 40);
        const QImage picture = Screenshots::grab(view);
        Screenshots::save(picture, QStringLiteral("OutlineView.rows_%1").arg(QLatin1String(name)));
        const QStringList failures = Screenshots::checkLegibility(view, 4.5, picture);
        EXPECT_TRUE(failures.isEmpty()) << name << ":\n" << failures.join(u'\n').toStdString();
        for (int r = 0; r < 3; ++r) {
            const QRect item = view.visualRect(model.index(r, 0));
            // The item's rectangle is in viewport coordinates but the picture covers the whole
            // view, so the point is mapped to include the frame and anything else around the
            // viewport.
            const QPoint origin = view.viewport()->mapTo(&view, QPoint(0, item.top()));
            // The triangle lies in the strip left of the item. If the item starts at 20, the strip
            // is 20 wide, and trimming 2 on each side leaves 16 to measure, clear of the
            // neighbouring edges.
            const QRect branch(origin, QSize(item.left(), item.height()));
            const Screenshots::TextContrast c =
                Screenshots::measureShape(picture, branch.adjusted(2, 2, -2, -2));
            EXPECT_GE(c.ratio, 3.0) << name << " row " << r << ": " << c.text.name().toStdString() << " on "
                                    << c.background.name().toStdString();
        }
    }
}
