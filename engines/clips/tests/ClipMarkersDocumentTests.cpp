// The clips-and-markers document: the file read and written by Python's plistlib, bad files,
// undo of additions and removals, rules, marker navigation, lookups and autosave in place.
#include <QFile>
#include <QSignalSpy>

#include "platform/foundation/PropertyList.h"

#include "engines/clips/tests/ClipsTestSupport.h"
#include "engines/factory/QLNEnginesObjectFactory.h"

using Entry = engines::ClipMarkerInfo;
using engines::ClipMarkerInfoRef;
using Doc = engines::ClipMarkersDocument;
using namespace clipstest;

namespace
{

// A file that cannot be opened gives an empty array, the same as an empty file, so a comparison
// with this result means something where the expected bytes are not empty.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed assertion leaves this helper, not the calling test. The QFile is closed, and its buffer
// flushed, as it goes out of scope, so the bytes can be read back once this returns.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Keeps one number per call, the size of the batch, so a single comparison checks both how often
// the document reported entries and how many it reported.
class CountingDelegate : public engines::ClipMarkersDocumentDelegate
{
public:
    void clipMarkersDocumentDidReceiveClipsAndMarkers(Doc*, const QList<ClipMarkerInfoRef>& e) override
    {
        received.append(e.size());
    }
    QList<qsizetype> received;
};

QStringList names(const Doc& doc)
{
    QStringList n;
    for (const ClipMarkerInfoRef& e : doc.clipsAndMarkers())
        n << e->name();
    return n;
}

} // namespace

TEST_F(ClipsTest, PlistlibReadsTheFileAsAnArrayOfTypedDictionaries)
{
    if (!peer::havePrograms({"python3"}))
        GTEST_SKIP() << "python3 missing";
    Doc doc;
    doc.setSession(session.get());
    auto c = clip("Goal", 10, 15);
    // Set by hand because no output is selected here to supply an input. This is why the clip's
    // key list below has a default input and the marker's has not.
    c->setDefaultInputUniqueID("CAM-1");
    doc.addClipMarker(c);
    auto m = marker("Card", 12);
    m->setCategoryNamed("Pause Recording");
    doc.addClipMarker(m);
    const QString path = dir.filePath("Clips and Markers.plist");
    Error error;
    ASSERT_TRUE(doc.writeToURL(QUrl::fromLocalFile(path), Doc::fileType(), &error))
        << error.description().toStdString();
    EXPECT_FALSE(doc.isDocumentEdited());
    EXPECT_EQ(doc.fileType(), "ClipMarkerDocType");

    // The script prints one line of sorted key:type pairs per entry and then two lines of values:
    // four lines for the two entries. Sorting makes the comparison independent of the order of
    // keys in the file.
    const auto r = python(R"(
import plistlib, sys
root = plistlib.load(open(sys.argv[1], 'rb'))
assert type(root) is list, type(root)
for d in root:
    print(' '.join('%s:%s' % (k, type(v).__name__) for k, v in sorted(d.items())))
print(root[0]['ClipMarkerInPointTC'], root[0]['ClipMarkerOutPointTC'], root[1]['ClipMarkerOutPointTC'])
print(root[0]['ClipMarkerInPoint'], root[0]['ClipMarkerDuration'], root[1]['ClipMarkerCategoryName'])
)",
                          {path});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Without trimming, the newline after the last print would give a fifth, empty element and the
    // size check would fail.
    const QStringList lines = QString::fromUtf8(r.out).trimmed().split('\n');
    ASSERT_EQ(lines.size(), 4);
    // A clip made without a category writes no category name.
    EXPECT_EQ(lines[0].toStdString(),
              "ClipMarkerDefaultInputUniqueID:str ClipMarkerDuration:float "
              "ClipMarkerExported:bool ClipMarkerInPoint:float ClipMarkerInPointTC:int "
              "ClipMarkerIsMarker:bool ClipMarkerName:str ClipMarkerOutPoint:float "
              "ClipMarkerOutPointTC:int ClipMarkerUniqueID:str");
    // The marker has no default input (no output selected) and its category is its own.
    EXPECT_EQ(lines[1].toStdString(),
              "ClipMarkerCategoryName:str ClipMarkerDuration:float ClipMarkerExported:bool "
              "ClipMarkerInPoint:float ClipMarkerInPointTC:int ClipMarkerIsMarker:bool "
              "ClipMarkerName:str ClipMarkerOutPoint:float ClipMarkerOutPointTC:int "
              "ClipMarkerUniqueID:str");
    // The clip's points are frames 90000 + 250 and 90000 + 375 (10 s and 15 s at 25 fps), written
    // as their data values. The marker never had an out point set and writes 0 for its timecode.
    EXPECT_EQ(lines[2].toStdString(),
              QString("%1 %2 0").arg(tcAtTime(10).dataValue()).arg(tcAtTime(15).dataValue()).toStdString());
    // The duration is out minus in, 15 - 10 = 5. The decimal points show that Python received
    // floats, not integers.
    EXPECT_EQ(lines[3].toStdString(), "10.0 5.0 Pause Recording");
}

TEST_F(ClipsTest, PlistlibWrittenFilesOpenWithTheirDictionariesOnly)
{
    if (!peer::havePrograms({"python3"}))
        GTEST_SKIP() << "python3 missing";
    for (const char* format : {"FMT_XML", "FMT_BINARY"}) {
        // Each format gets its own file, so the second pass cannot succeed by reading what the
        // first one left behind.
        const QString path = dir.filePath(QString("peer-%1.plist").arg(format));
        // The root mixes a string with two dictionaries, the second holding just four keys: the
        // reader has to pass over the string and cope with absent keys. The script contains no
        // percent signs besides the four placeholders, which QString::arg fills in order.
        const auto r = python(QString(R"(
import plistlib, sys
root = ['a string',
        {'ClipMarkerName': 'Goal', 'ClipMarkerInPoint': 10.0, 'ClipMarkerOutPoint': 15.0,
         'ClipMarkerInPointTC': %1, 'ClipMarkerOutPointTC': %2, 'ClipMarkerDuration': 5.0,
         'ClipMarkerIsMarker': False, 'ClipMarkerUniqueID': 'ID-1', 'ClipMarkerExported': True},
        {'ClipMarkerName': 'Card', 'ClipMarkerInPoint': 12.0, 'ClipMarkerIsMarker': True,
         'ClipMarkerInPointTC': %3}]
plistlib.dump(root, open(sys.argv[1], 'wb'), fmt=plistlib.%4)
)")
                                  .arg(tcAtTime(10).dataValue())
                                  .arg(tcAtTime(15).dataValue())
                                  .arg(tcAtTime(12).dataValue())
                                  .arg(format),
                              {path});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        Doc doc;
        CountingDelegate delegate;
        doc.setDelegate(&delegate);
        Error error;
        ASSERT_TRUE(doc.readFromURL(QUrl::fromLocalFile(path), Doc::fileType(), &error))
            << format << error.description().toStdString();
        // The session arrives after the entries were read, so the document has to hand it on to
        // entries it already holds. The loop below checks that for each of them.
        doc.setSession(session.get());
        const auto entries = doc.clipsAndMarkers();
        ASSERT_EQ(entries.size(), 2) << format;
        for (const ClipMarkerInfoRef& e : entries) {
            EXPECT_EQ(e->document(), &doc);
            EXPECT_EQ(e->session(), session.get());
        }
        EXPECT_EQ(entries[0]->uniqueID(), "ID-1");
        EXPECT_TRUE(entries[0]->hasBeenExported());
        // 15 s at 25 fps is 375 frames after the first timecode of the session's history.
        EXPECT_EQ(entries[0]->outPointSMPTETime()->frameNumber(), kFirstTimecode + 375);
        EXPECT_TRUE(entries[1]->isMarker());
        // The second dictionary names no category, and a marker without one reports "Marker".
        EXPECT_EQ(entries[1]->category()->name(), "Marker");
        EXPECT_EQ(doc.lastCreatedMarker(), entries[1]);
        // One call with two entries: the document reports what it read as a single batch, and the
        // string in the root is not counted.
        EXPECT_EQ(delegate.received, QList<qsizetype>{2});
        // What the file held is not an edit: nothing to undo, nothing changed.
        EXPECT_FALSE(doc.undoManager()->canUndo());
        EXPECT_FALSE(doc.isDocumentEdited());
    }
}

TEST_F(ClipsTest, BadFilesFailToOpenAndChangeNothing)
{
    // The first two rows fail while the bytes are parsed. The last two are well-formed property
    // lists that are refused because their root is not an array.
    const struct {
        const char* name;
        QByteArray bytes;
    } files[] = {
        {"not a property list", "ClipMarkerName = Goal"},
        {"truncated XML", PropertyList::toXml(QVariantList{QVariantMap{{"ClipMarkerName", "x"}}}).left(120)},
        {"root a dictionary", PropertyList::toXml(QVariantMap{{"ClipMarkerName", "x"}})},
        {"root a string", PropertyList::toXml(QString("Goal"))},
    };
    for (const auto& file : files) {
        const QString path = dir.filePath("bad.plist");
        writeBytes(path, file.bytes);
        Doc doc;
        doc.addClipMarker(clip("kept", 1, 2));
        // Adding the entry counted as a change. Clearing it here means that an unsaved change
        // found after the failed read could only have come from the read.
        doc.updateChangeCount(Document::ChangeCleared);
        Error error;
        EXPECT_FALSE(doc.readFromURL(QUrl::fromLocalFile(path), Doc::fileType(), &error)) << file.name;
        EXPECT_FALSE(error.isNull()) << file.name;
        EXPECT_FALSE(error.description().isEmpty()) << file.name;
        // The entry added beforehand is still there, so the document does not empty its list
        // before it knows that the new content is usable.
        EXPECT_EQ(names(doc), QStringList{"kept"}) << file.name;
        EXPECT_TRUE(doc.fileURL().isEmpty()) << file.name;
        EXPECT_FALSE(doc.hasUnautosavedChanges()) << file.name;
        EXPECT_EQ(fileBytes(path), file.bytes) << file.name;
    }
}

TEST_F(ClipsTest, UndoOfAddAndDeleteRestoresTheSameObjectsAtTheirIndexes)
{
    Doc doc;
    doc.setSession(session.get());
    UndoManager* undo = doc.undoManager();
    const ClipMarkerInfoRef a = clip("a", 1, 2), b = clip("b", 3, 4), m = marker("m", 5), d = clip("d", 6, 7);
    for (const auto& e : {a, b, m, d})
        doc.addClipMarker(e);
    // Closes the gesture: the four additions before it form one undo step, kept apart from the
    // removal that follows.
    undo->checkpoint();
    EXPECT_EQ(undo->undoActionName(), "Add");
    const QList<ClipMarkerInfoRef> all = doc.clipsAndMarkers();

    // Indexes 1 and 3 are b and d. They are not adjacent, so undo has to put each back at its own
    // place and not simply append them: a, m becomes a, b, m, d again.
    QLNIndexSet gone{1, 3};
    doc.removeClipsAndMarkersAtIndexes(gone);
    undo->checkpoint();
    EXPECT_EQ(undo->undoActionName(), "Delete");
    EXPECT_EQ(names(doc), (QStringList{"a", "m"}));
    EXPECT_EQ(doc.lastCreatedMarker(), m);
    undo->undo();
    // The lists hold shared references, so equality here means the very same objects in the same
    // order; rebuilt entries with equal contents would not pass.
    EXPECT_EQ(doc.clipsAndMarkers(), all);
    undo->redo();
    EXPECT_EQ(names(doc), (QStringList{"a", "m"}));
    undo->undo();
    EXPECT_EQ(doc.clipsAndMarkers(), all);

    // Observation of the names resumed with the entries: a rename runs the rules again.
    rules->applied.clear();
    b->setName("b2");
    EXPECT_EQ(rules->applied, QStringList{"b2"});

    // Removing entries by object ignores those not in the list; removing everything undoes too.
    doc.removeClipsAndMarkers({d, clip("stranger", 0, 1)});
    // Four entries less d. The stranger was never in the list, and its presence in the argument
    // does not stop d from being removed.
    EXPECT_EQ(doc.count(), 3);
    undo->checkpoint();
    doc.removeAllClipsAndMarkers();
    undo->checkpoint();
    EXPECT_EQ(doc.count(), 0);
    undo->undo();
    // Undo takes back the removal of everything and no more: d stays out, because the checkpoint
    // before that removal put its own removal in an earlier step.
    EXPECT_EQ(names(doc), (QStringList{"a", "b2", "m"}));
    undo->undo();
    EXPECT_EQ(doc.clipsAndMarkers(), all);
    undo->undo(); // the rename
    undo->undo(); // the four additions, one gesture
    EXPECT_EQ(doc.count(), 0);

    // Indexes out of step with the list insert nothing.
    EXPECT_FALSE(doc.insertClipsAndMarkers({a}, QLNIndexSet(5)));
    // Two entries with one index do not match in number, so the call is refused as a whole. The
    // count below shows that not even the first of them went in.
    EXPECT_FALSE(doc.insertClipsAndMarkers({a, b}, QLNIndexSet(0)));
    EXPECT_EQ(doc.count(), 0);
}

TEST_F(ClipsTest, RulesRunOncePerAddedOrRenamedClipAndNeverForMarkers)
{
    Doc doc;
    doc.setSession(session.get());
    const ClipMarkerInfoRef c = clip("Goal", 1, 2), m = marker("Card", 3);
    doc.addClipMarker(c);
    doc.addClipMarker(m);
    // Both entries were added but just the clip reached the rules; the marker was passed over.
    EXPECT_EQ(rules->applied, QStringList{"Goal"});
    // Setting the name a clip already has is no rename. Neither this line nor the marker's new
    // name adds to the list of applied rules.
    c->setName("Goal");
    m->setName("Red card");
    EXPECT_EQ(rules->applied, QStringList{"Goal"});
    c->setName("Own goal");
    EXPECT_EQ(rules->applied, (QStringList{"Goal", "Own goal"}));
    // Removal ends the observation of the clip's name, so the rename that follows goes unnoticed
    // although the test still holds the object.
    doc.removeClipsAndMarkers({c});
    c->setName("after removal");
    EXPECT_EQ(rules->applied.size(), 2);
}

TEST_F(ClipsTest, MarkerNavigationAndLookups)
{
    Doc doc;
    doc.setSession(session.get());
    const ClipMarkerInfoRef c10 = clip("c10", 10, 11), m20 = marker("m20", 20), m30 = marker("m30", 30),
                            c40 = clip("c40", 40, 41);
    doc.insertClipsAndMarkers({c10, m20, m30, c40}, QLNIndexSet{0, 1, 2, 3});
    // Both searches are strict and look at markers alone. Before 30 finds m20, not the marker at
    // 30 itself; before 20 finds nothing although clip c10 is earlier; before 100 finds m30
    // although clip c40 is later.
    const struct {
        bool before;
        double t;
        ClipMarkerInfoRef expected;
    } table[] = {
        {true, 35, m30},  {true, 30, m20},      {true, 20, nullptr}, {true, 100, m30},
        {false, 20, m30}, {false, 30, nullptr}, {false, 5, m20},     {false, 15, m20},
    };
    for (const auto& row : table) {
        const ClipMarkerInfoRef got =
            row.before ? doc.firstMarkerBeforeTimeStamp(row.t) : doc.firstMarkerAfterTimeStamp(row.t);
        EXPECT_EQ(got, row.expected) << (row.before ? "before " : "after ") << row.t;
    }
    EXPECT_EQ(doc.lastCreatedMarker(), m30); // the last marker of the inserted array

    EXPECT_EQ(doc.clipOrMarkerWithUniqueID(m20->uniqueID()), m20);
    EXPECT_EQ(doc.clipOrMarkerWithUniqueID("no such ID"), nullptr);
    EXPECT_EQ(doc.clipsAndMarkersAtIndexes(QLNIndexSet{1, 2}), (QList<ClipMarkerInfoRef>{m20, m30}));
    // Index 4 is one past the end of the four entries. A single bad index empties the whole
    // answer; the valid index 1 does not yield a partial list.
    EXPECT_TRUE(doc.clipsAndMarkersAtIndexes(QLNIndexSet{1, 4}).isEmpty());

    doc.invalidateClipsAndMarkersBeforeTimestamp(25);
    EXPECT_TRUE(c10->isOutDated());
    EXPECT_TRUE(m20->isOutDated());
    EXPECT_FALSE(m30->isOutDated());
    doc.invalidateClipsAndMarkersBeforeTimestamp(0);
    EXPECT_TRUE(c10->isOutDated()); // never reset here

    // False sorts descending: markers (true) come before clips (false), then later in points
    // before earlier ones, which gives 30, 20 and then 40, 10.
    doc.setSortDescriptors({{"isMarker", false}, {"inPoint", false}});
    doc.sort();
    QStringList n;
    for (const auto& e : doc.clipsAndMarkers())
        n << e->name();
    EXPECT_EQ(n, (QStringList{"m30", "m20", "c40", "c10"}));
}

TEST_F(ClipsTest, AddedClipTakesTheSelectedOutputsInput)
{
    class Input : public QLNVantrelInputEngine
    {
    public:
        QString inputUniqueID() const override { return "CAM-2"; }
        QVariantMap dictionaryRepresentation() const override { return {}; }
    };
    class Output : public QLNVantrelOutputEngine
    {
    public:
        QString outputUniqueID() const override { return "OUT-1"; }
        QLNVantrelInputEngine* inputEngine() const override { return input; }
        QLNVantrelInputEngine* input = nullptr;
    };
    Input input;
    Output output;
    output.input = &input;
    // The clip added without an input of its own looks up this output's input engine and takes its
    // ID, CAM-2. A clip that already names an input keeps it.
    session->engineController().setSelectedOutputEngine(&output);
    Doc doc;
    doc.setSession(session.get());
    const ClipMarkerInfoRef c = clip("c", 1, 2), own = clip("own", 3, 4);
    own->setDefaultInputUniqueID("CAM-9");
    doc.addClipMarker(c);
    doc.addClipMarker(own);
    EXPECT_EQ(c->defaultInputUniqueID(), "CAM-2");
    EXPECT_EQ(own->defaultInputUniqueID(), "CAM-9");
    // The output and input live on this function's stack while the session lasts until TearDown,
    // so the selection must be dropped before they are destroyed.
    session->engineController().setSelectedOutputEngine(nullptr);
}

TEST_F(ClipsTest, TheEnginesDocumentAutosavesInPlaceInsideTheSessionPackage)
{
    ASSERT_TRUE(session->createPackageAtURL(QUrl::fromLocalFile(dir.filePath("Day.rpl")), nullptr));
    auto* doc = dynamic_cast<Doc*>(session->clipsAndMarkersDocument());
    ASSERT_NE(doc, nullptr);
    const QString path = doc->fileURL().toLocalFile();
    // The package starts with a file holding an empty array, so the wait below can recognise the
    // autosave by the array no longer being empty.
    EXPECT_EQ(PropertyList::readFile(path), QVariant(QVariantList()));
    doc->setAutosavingDelay(10);
    doc->addClipMarker(clip("Goal", 1, 2));
    // The gesture ends at the next turn of the event loop; autosave follows its delay.
    QElapsedTimer wait;
    // The wait gives up after 20 s, so a save that never comes ends in a failed check and not in a
    // test that hangs.
    wait.start();
    // The write lands on the writer's thread; the document hears of it on the main thread after.
    while ((PropertyList::readFile(path).toList().isEmpty() || doc->hasUnautosavedChanges()) &&
           wait.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(doc->hasUnautosavedChanges());
    const QVariantList saved = PropertyList::readFile(path).toList();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].toMap().value("ClipMarkerName"), "Goal");
}

TEST_F(ClipsTest, UniqueNamesTakeTheFirstFreeCounterAsEntriesComeAndGo)
{
    Doc doc;
    EXPECT_EQ(doc.uniqueDisplayName("Clip"), "Clip");
    const ClipMarkerInfoRef a = clip("Clip", 1, 2), b = clip("Clip 1", 3, 4), c = clip("Clip 2", 5, 6),
                            odd = clip("Clip 03", 7, 8);
    for (const auto& e : {a, b, c, odd})
        doc.addClipMarker(e);
    // "Clip", "Clip 1" and "Clip 2" are taken. "Clip 03" does not occupy counter 3, since the name
    // tried is "Clip 3" without a leading zero.
    EXPECT_EQ(doc.uniqueDisplayName("Clip"), "Clip 3");
    // The counter is added to the whole name asked for; a number already at its end is not raised.
    EXPECT_EQ(doc.uniqueDisplayName("Clip 1"), "Clip 1 1");
    doc.removeClipsAndMarkers({b});
    // Puts the removal of "Clip 1" in a step of its own. Otherwise the undo further down would
    // bring that entry back too, and the first free counter would be 3.
    doc.undoManager()->checkpoint();
    EXPECT_EQ(doc.uniqueDisplayName("Clip"), "Clip 1");
    c->setName("Goal");
    doc.addClipMarker(clip("Clip 1", 9, 10));
    EXPECT_EQ(doc.uniqueDisplayName("Clip"), "Clip 2");
    doc.undoManager()->checkpoint();
    doc.undoManager()->undo(); // the rename and the addition, one gesture
    // The undo takes "Clip 1" out again and turns "Goal" back into "Clip 2", so counter 1 is free
    // and so is the name "Goal".
    EXPECT_EQ(doc.uniqueDisplayName("Clip"), "Clip 1");
    EXPECT_EQ(doc.uniqueDisplayName("Goal"), "Goal");
}
