// Copying and pasting playlist rows: the items' own property-list form (read by Python's
// plistlib), pasted items and Browser clips before the first selected row with new IDs, and data
// from other processes that is not in the items' form inserting nothing.
#include <QClipboard>
#include <QMimeData>

#include "app/playlists/PlaylistItemPasteboard.h"
#include "app/playlists/tests/PlaylistPaneTestSupport.h"
#include "engines/clips/ClipMarkerInfo.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/PeerTools.h"

using namespace panetest;

namespace
{

// Adds to the pane fixture what the paste tests need: the rows' names in order, so one list
// comparison checks both what was inserted and where, and a way to offer chosen bytes as playlist
// items.
class PlaylistPasteboardTest : public PaneTest
{
protected:
    QStringList names() const
    {
        QStringList n;
        for (const auto& item : view->playlistItems())
            n << item->name();
        return n;
    }
    // Puts the bytes under the items' type without going through mimeDataForRows, so a test can
    // offer content that copying rows would not produce.
    static std::unique_ptr<QMimeData> itemsData(const QByteArray& bytes)
    {
        auto data = std::make_unique<QMimeData>();
        data->setData(app::PlaylistItemPasteboardType, bytes);
        return data;
    }
};

// A minimal item in dictionary form. It has no isExternal key, and each one carries the same
// uniqueID; tests add, replace or remove single keys to make their cases.
QVariantMap itemDictionary(const char* name, qint64 type)
{
    return {{q("name"), q(name)}, {q("type"), type}, {q("uniqueID"), q("U-1")}, {q("duration"), 3.0}};
}

} // namespace

TEST_F(PlaylistPasteboardTest, PasteGoesBeforeTheFirstSelectedRowItemsThenClipsWithNewIDs)
{
    const auto a = addItem("A", 10), b = addItem("B", 10);
    const auto c = addClip("C", nullptr);
    // Rows 0 and 2 skip B and take one item of each class, so both forms are in the data.
    std::unique_ptr<QMimeData> data(view->mimeDataForRows(QLNIndexSet{0, 2}));
    ASSERT_TRUE(data->hasFormat(app::PlaylistItemPasteboardType));

    // The form is a plain XML property list of the items' dictionaries.
    QTemporaryDir tmp;
    const QString file = tmp.filePath(q("items.plist"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data->data(app::PlaylistItemPasteboardType));
    // Closing flushes the file, so the Python process started next reads all of it.
    f.close();
    // A missing key raises KeyError in the script and shows up as a nonzero exit code. A real
    // plist boolean prints as True or False, whereas an integer flag would print as 1 or 0.
    const peer::ToolRun py = peer::runTool(
        q("/usr/bin/python3"),
        {q("-c"),
         q("import plistlib,sys; a=plistlib.load(open(sys.argv[1],'rb')); "
           "print(';'.join('%s,%s,%s,%s' % (d['name'], d['type'], d['isExternal'], d['uniqueID']) "
           "for d in a))"),
         file});
    ASSERT_EQ(py.exitCode, 0) << py.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(py.out).trimmed(),
              q("A,2,True,%1;C,1,False,%2").arg(a->uniqueID(), c->uniqueID()));

    // A clip of the Browser on the same clipboard.
    auto clip = std::make_shared<engines::ClipMarkerInfo>();
    clip->setName(q("Goal"));
    clip->setInPoint(20);
    clip->setOutPoint(24);
    // Both formats sit in one QMimeData, so a single paste has to handle the items and the clip
    // together.
    data->setData(engines::ClipMarkerPasteboardType, engines::ClipMarkerInfo::archivedArrayData({clip}));

    // With rows 1 and 2 selected, the paste goes in at row 1: A stays at 0, the copies of A and C
    // and then Goal take 1 to 3, and B moves from 1 to 4.
    view->selectRowIndexes(QLNIndexSet{1, 2}, false);
    // The clipboard takes ownership here and data is null afterwards, which is why the second
    // paste below builds its own.
    QApplication::clipboard()->setMimeData(data.release());
    ASSERT_TRUE(view->pasteRowsFromPasteboard(QApplication::clipboard()));
    EXPECT_EQ(names(), (QStringList{q("A"), q("A"), q("C"), q("Goal"), q("B"), q("C")}));
    EXPECT_EQ(view->selectedRowIndexes(), (QLNIndexSet{1, 2, 3}));
    const auto pasted = view->playlistItems();
    EXPECT_FALSE(pasted[1]->isVantrelPlaylistItem());
    EXPECT_TRUE(pasted[2]->isVantrelPlaylistItem());
    EXPECT_TRUE(pasted[3]->isVantrelPlaylistItem());
    // The set drops duplicates, so a size of 6 means no copy shares an ID with its original,
    // although the copied data carries the originals' IDs.
    const QSet<QString> ids{pasted[0]->uniqueID(), pasted[1]->uniqueID(), pasted[2]->uniqueID(),
                            pasted[3]->uniqueID(), pasted[4]->uniqueID(), pasted[5]->uniqueID()};
    EXPECT_EQ(ids.size(), 6) << "pasted items get fresh unique IDs";
    // Compares pointers: B is the same object moved down, not a recreated one.
    EXPECT_EQ(pasted[4], b);

    // Nothing selected: appended.
    view->selectRowIndexes(QLNIndexSet(), false);
    view->tableView()->clearSelection();
    // Row 4 is B. Six rows occupy 0 to 5, so the appended copy lands at row 6.
    std::unique_ptr<QMimeData> again(view->mimeDataForRows(QLNIndexSet(4)));
    view->pasteRowsFromMimeData(again.get());
    EXPECT_EQ(names().last(), q("B"));
    EXPECT_EQ(view->selectedRowIndexes(), QLNIndexSet(6));
}

// E, F and S all have type 2, yet only the boolean true and the integer 1 give an external item.
// The string "yes" is accepted without an error but counts as not set, like the absent key in V.
TEST_F(PlaylistPasteboardTest, TheClassFollowsIsExternal)
{
    QVariantMap external = itemDictionary("E", 2), flagged = itemDictionary("F", 2),
                stringFlag = itemDictionary("S", 2);
    external[q("isExternal")] = true;
    flagged[q("isExternal")] = 1;
    stringFlag[q("isExternal")] = q("yes");
    Error error;
    const auto items = app::PlaylistItemPasteboard::fromArchivedArrayData(
        PropertyList::toXml(QVariantList{external, flagged, stringFlag, itemDictionary("V", 1)}), &error);
    ASSERT_EQ(items.size(), 4) << error.localizedDescription().toStdString();
    EXPECT_FALSE(items[0]->isVantrelPlaylistItem());
    EXPECT_FALSE(items[1]->isVantrelPlaylistItem());
    EXPECT_TRUE(items[2]->isVantrelPlaylistItem());
    EXPECT_TRUE(items[3]->isVantrelPlaylistItem());
}

// Other processes write the clipboard: anything not in the items' form inserts nothing.
TEST_F(PlaylistPasteboardTest, DataNotInTheItemsFormInsertsNothing)
{
    // This one row is the reference: if the list is still just A after a paste, nothing was added
    // or removed.
    addItem("A", 10);
    QVariantMap blob = itemDictionary("X", 2);
    // In its case this item follows a valid one, so a single bad element must reject the whole
    // array.
    blob[q("thumbnailAsData")] = QByteArray(64, 'x');
    QVariantMap nested = itemDictionary("X", 2);
    // The bytes sit in a dictionary inside a list, so checking only the item's top-level values
    // would miss them.
    nested[q("extra")] = QVariantList{QVariantMap{{q("d"), QByteArray("z")}}};
    QVariantMap badName = itemDictionary("X", 2);
    badName[q("name")] = 5;
    QVariantMap noType = itemDictionary("X", 2);
    noType.remove(q("type"));
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"not a property list", QByteArray("garbage <plist")},
        {"a dictionary, not an array", PropertyList::toXml(itemDictionary("X", 2))},
        {"an element that is not a dictionary",
         PropertyList::toXml(QVariantList{itemDictionary("X", 2), q("s")})},
        {"an unknown item type", PropertyList::toXml(QVariantList{itemDictionary("X", 9)})},
        {"no item type", PropertyList::toXml(QVariantList{noType})},
        {"a name that is not a string", PropertyList::toXml(QVariantList{badName})},
        {"a data value", PropertyList::toXml(QVariantList{itemDictionary("X", 2), blob})},
        {"a nested data value", PropertyList::toXml(QVariantList{nested})},
        {"clips data under the items type",
         engines::ClipMarkerInfo::archivedArrayData({std::make_shared<engines::ClipMarkerInfo>()})},
    };
    // Each case goes through the parser, which must return no items and set an error, and then
    // through the pane.
    for (const auto& c : cases) {
        auto data = itemsData(c.bytes);
        Error error;
        EXPECT_TRUE(app::PlaylistItemPasteboard::fromArchivedArrayData(c.bytes, &error).isEmpty()) << c.what;
        EXPECT_FALSE(error.isNull()) << c.what;
        // The paste returns true even though nothing is inserted, so its result does not tell
        // whether rows were added.
        EXPECT_TRUE(view->pasteRowsFromMimeData(data.get())) << c.what;
        EXPECT_EQ(names(), QStringList{q("A")}) << c.what;
    }
    // A large text on the clipboard is no playlist data either.
    auto text = std::make_unique<QMimeData>();
    text->setText(QString(10 * 1024 * 1024, QLatin1Char('t')));
    EXPECT_TRUE(view->pasteRowsFromMimeData(text.get()));
    EXPECT_EQ(names(), QStringList{q("A")});
}
