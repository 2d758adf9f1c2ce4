// The layout chooser over the application's layouts and a user folder of plistlib-written files
// (XML and binary, one unreadable, one with more pods than a window can hold viewers for).
#include <QComboBox>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/viewers/PodsLayoutCollectionViewItem.h"
#include "app/viewers/PodsLayoutsViewController.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/PeerTools.h"
#include "session/model/QLNVantrelSession.h"

using app::PodsLayoutsViewController;

namespace
{

// Stands in for the grid: it supplies the slot limit and counts how often the chooser reports a
// change. Tests declare it before the chooser, so it outlives the chooser that is given its
// address.
struct GridStub : app::PodsLayoutsViewController_Delegate {
    quint64 slotNumber = 12;
    int changes = 0;
    void selectedPodsLayoutDidChange() override { ++changes; }
    quint64 maxPodSlotsNumber() const override { return slotNumber; }
};

class Chooser : public ::testing::Test
{
protected:
    QTemporaryDir home;
    // Read when the fixture is built, before SetUp changes the variable, so TearDown has the real
    // value even if SetUp stops early.
    QByteArray oldHome = qgetenv("HOME");
    QString oldStore;

    void SetUp() override
    {
        // Skipping returns before the environment or the store path is touched.
        if (!peer::havePrograms({"/usr/bin/python3"}))
            GTEST_SKIP();
        // The tests' data folder lies under the home folder: a fresh one per test.
        qputenv("HOME", home.path().toUtf8());
        // The old path is kept before switching to a file in the temporary folder, so the
        // selections stored by the tests do not reach the usual defaults.
        oldStore = UserDefaults::standardUserDefaults().storePath();
        UserDefaults::standardUserDefaults().setStorePath(home.filePath("defaults.plist"));
        // HOME must already be changed here, because the folder handed to the script is derived
        // from it. U-5 declares 99 pods but has five, U-4 has four pods of size 2, and the broken
        // file ends inside a key.
        const peer::ToolRun py =
            peer::runTool(QStringLiteral("/usr/bin/python3"),
                          {QStringLiteral("-c"), QStringLiteral(R"(
import os, plistlib, sys
d = os.path.join(sys.argv[1], "Quillon", "Vantrel", "ViewerLayouts")
os.makedirs(os.path.join(d, "more"))
def put(name, layout, fmt, **extra):
    with open(os.path.join(d, name), "wb") as f:
        plistlib.dump(dict(Layout=layout, **extra), f, fmt=fmt)
put("ViewerLayout-user-b.plist", [[1, 1, 1, 1, 1]], plistlib.FMT_BINARY, Name="Five", UniqueID="U-5", NumberOfPod=99)
put("ViewerLayout-user-a.plist", [[2, 2], [2, 2]], plistlib.FMT_XML, Name="Big four", UniqueID="U-4")
put("more/ViewerLayout-deep.plist", [[1] * 20], plistlib.FMT_BINARY, Name="Twenty", UniqueID="U-20")
put("ViewerLayout-huge.plist", [[1] * 300], plistlib.FMT_BINARY, Name="Huge", UniqueID="U-300")
put("Other.plist", [[1]], plistlib.FMT_XML, Name="Not a layout file", UniqueID="U-x")
open(os.path.join(d, "ViewerLayout-broken.plist"), "wb").write(b"<?xml version='1.0'?><plist><dict><key>")
)"),
                           QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)});
        // A failure here ends SetUp and keeps the test body from running, with the script's error
        // output in the message.
        ASSERT_EQ(py.exitCode, 0) << py.err.constData();
    }
    void TearDown() override
    {
        // TearDown also runs after a skip or a failed SetUp. An empty path then means that the
        // store was never switched, so there is nothing to put back.
        if (!oldStore.isEmpty())
            UserDefaults::standardUserDefaults().setStorePath(oldStore);
        qputenv("HOME", oldHome);
    }

    // Reads the full list of layouts, whatever pod count is chosen.
    static QStringList ids(const PodsLayoutsViewController& c)
    {
        QStringList out;
        for (const auto& item : c.podLayoutItems())
            out << item->uniqueID();
        return out;
    }
    // Reads through the array controller's rows, so it sees only the layouts with the chosen pod
    // count, in display order.
    static QStringList shownIDs(const PodsLayoutsViewController& c)
    {
        QStringList out;
        for (int i = 0; i < c.podsLayoutsArrayController()->rowCount(); ++i)
            out << c.podsLayoutsArrayController()
                       ->index(i, 0)
                       .data(app::PodLayoutItemsModel::UniqueIDRole)
                       .toString();
        return out;
    }
};

TEST_F(Chooser, listsLayoutsInCandidateOrderWithCountsAndTheStoredSelection)
{
    // Stored before viewDidLoad, which picks up the selection. The ID alone is enough to find the
    // listed layout.
    UserDefaults::standardUserDefaults().setValue("QLNPodsLayoutKey", QVariantMap{{"UniqueID", "U-4"}});
    GridStub grid;
    PodsLayoutsViewController chooser;
    chooser.setDelegate(&grid);
    chooser.viewDidLoad();

    // Resources first (by name), then the user folder recursively; the broken file, the file not
    // named as a layout and the 300-pod layout are not listed.
    EXPECT_EQ(ids(chooser),
              (QStringList{"ViewerLayout-01", "ViewerLayout-02", "ViewerLayout-03", "ViewerLayout-04",
                           "ViewerLayout-06", "ViewerLayout-09", "ViewerLayout-16", "U-4", "U-5", "U-20"}));
    // The count comes from the rows, not the file's "NumberOfPod".
    EXPECT_EQ(chooser.podLayoutItemWithUniqueID("U-5")->numberOfPod(), 5);
    ASSERT_TRUE(chooser.selectedPodsLayout());
    EXPECT_EQ(chooser.selectedPodsLayout()->uniqueID(), "U-4");
    EXPECT_TRUE(chooser.podLayoutItemWithUniqueID("U-4")->isSelected());
    EXPECT_FALSE(chooser.podLayoutItemWithUniqueID("ViewerLayout-04")->isSelected());

    // Each count once, ascending; above the grid's 12 slots disabled.
    QComboBox* popUp = chooser.numberOfPodPopUpButton();
    QStringList titles;
    QList<bool> enabled;
    // A combo box uses a QStandardItemModel unless given another model, and the enabled state of
    // an entry is read from its item.
    auto* menu = static_cast<QStandardItemModel*>(popUp->model());
    for (int i = 0; i < popUp->count(); ++i) {
        titles << popUp->itemText(i);
        enabled << menu->item(i)->isEnabled();
    }
    // Ten layouts give nine titles, since ViewerLayout-04 and U-4 both have four pods.
    EXPECT_EQ(titles, (QStringList{"1", "2", "3", "4", "5", "6", "9", "16", "20"}));
    EXPECT_EQ(enabled, (QList<bool>{true, true, true, true, true, true, true, false, false}));
    EXPECT_EQ(popUp->currentText(), "4");
    EXPECT_EQ(shownIDs(chooser), (QStringList{"ViewerLayout-04", "U-4"}));

    // A restored ID selects; an unknown one changes nothing.
    EXPECT_TRUE(chooser.selectPodLayoutWithUniqueID("ViewerLayout-09"));
    EXPECT_EQ(chooser.numberOfPod(), 9);
    EXPECT_EQ(shownIDs(chooser), (QStringList{"ViewerLayout-09"}));
    EXPECT_FALSE(chooser.selectPodLayoutWithUniqueID("nope"));
    EXPECT_EQ(chooser.selectedPodsLayout()->uniqueID(), "ViewerLayout-09");
    // Neither loading the stored selection nor selecting by ID informs the delegate; the count
    // moves only with the notifications below.
    EXPECT_EQ(grid.changes, 0);

    // The notification, with an ID string or with a picked item, tells the grid.
    const QString id = "ViewerLayout-03";
    // The notification carries a pointer to the string, which must stay alive during the post. The
    // checks right after it rely on observers running before post returns.
    NotificationCenter::defaultCenter().post(PodsLayoutSelectionDidChangeNotification, &id);
    EXPECT_EQ(chooser.selectedPodsLayout()->uniqueID(), "ViewerLayout-03");
    EXPECT_EQ(grid.changes, 1);
    const QString unknown = "nope";
    NotificationCenter::defaultCenter().post(PodsLayoutSelectionDidChangeNotification, &unknown);
    EXPECT_EQ(grid.changes, 1);
    // Picking a thumbnail posts the notification with the item.
    int posted = 0;
    // The observer captures a local by reference, so it is removed by its token before the test
    // ends.
    const auto token = NotificationCenter::defaultCenter().addObserver(
        PodsLayoutSelectionDidChangeNotification, nullptr, [&](const Notification&) { ++posted; });
    // Twenty pods exceed the 12 slots and that entry is disabled in the menu, but selecting by ID
    // still works. It leaves one row shown, so row 0 below is this layout.
    chooser.selectPodLayoutWithUniqueID("U-20");
    // The row is a row of the filtered list. The result is null if the view has no cell widget
    // there, hence the assertion on it.
    const auto cellAt = [&](int row) {
        return qobject_cast<app::PodsLayoutCollectionViewItem*>(
            chooser.podsLayoutsCollectionView()->indexWidget(
                chooser.podsLayoutsArrayController()->index(row, 0)));
    };
    app::PodsLayoutCollectionViewItem* cell = cellAt(0);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->layoutName(), "Twenty");
    EXPECT_TRUE(cell->podsLayoutRepresentationButton()->isChecked());
    // The cell's button follows its layout's state.
    cell->representedObject()->setIsSelected(false);
    EXPECT_FALSE(cell->podsLayoutRepresentationButton()->isChecked());
    cell->podsLayoutRepresentationButton()->click();
    NotificationCenter::defaultCenter().removeObserver(token);
    // Exactly one post: the click made it, and the earlier selection by ID made none.
    EXPECT_EQ(posted, 1);
    // One change from the ID string above and one from this click; the unknown ID added nothing.
    EXPECT_EQ(grid.changes, 2);
    EXPECT_EQ(chooser.selectedPodsLayout()->uniqueID(), "U-20");
}

TEST_F(Chooser, aStoredLayoutMatchingNoneBecomesTheUnlistedSelection)
{
    // Has rows but no UniqueID, so the selection has to be built from the stored dictionary
    // itself.
    const QVariantMap stored{
        {"Layout", QVariantList{QVariant(QVariantList{1, 1}), QVariant(QVariantList{1, 1})}}};
    UserDefaults::standardUserDefaults().setValue("QLNPodsLayoutKey", stored);
    GridStub grid;
    PodsLayoutsViewController chooser;
    chooser.setDelegate(&grid);
    chooser.viewDidLoad();
    ASSERT_TRUE(chooser.selectedPodsLayout());
    // The missing ID reads as an empty string, and the stored rows are kept unchanged.
    EXPECT_EQ(chooser.selectedPodsLayout()->uniqueID(), "");
    EXPECT_EQ(chooser.selectedPodsLayout()->layout(), stored.value("Layout").toList());
    // The selection must be an item of its own and not one of the listed ones, even though the
    // list also holds layouts with four pods.
    for (const auto& item : chooser.podLayoutItems())
        EXPECT_NE(item, chooser.selectedPodsLayout());
    // Two rows of two pods; the stored dictionary has no NumberOfPod to take the number from.
    EXPECT_EQ(chooser.numberOfPod(), 4);
}

} // namespace
