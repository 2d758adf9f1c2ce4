// Clip markers: defaults, the point rules against the session's timecode history, undo of edits,
// the export-status table, the dictionary, archive and REST forms (the last read by Python's
// json), and the category registry.
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include "platform/foundation/PropertyList.h"

#include "engines/clips/ClipMarkerCategoryManager.h"
#include "engines/clips/tests/ClipsTestSupport.h"

using Category = engines::ClipMarkerCategory;
using engines::ClipMarkerCategoryManager;
using Entry = engines::ClipMarkerInfo;
using namespace clipstest;

TEST_F(ClipsTest, NewEntryIsAnUnmarkedClipAndCategoriesAreLookedUpExactly)
{
    Entry c;
    EXPECT_EQ(c.name(), "Clip");
    // Minus one stands for an unset point, and the optional timecodes are empty beside it. Zero
    // would not do as the mark, since it is an ordinary time stamp.
    EXPECT_EQ(c.inPoint(), -1.0);
    EXPECT_EQ(c.outPoint(), -1.0);
    EXPECT_FALSE(c.inPointSMPTETime());
    EXPECT_FALSE(c.outPointSMPTETime());
    EXPECT_EQ(c.category(), nullptr);
    EXPECT_FALSE(c.hasDefaultInput());
    EXPECT_FALSE(c.hasInPoint());
    EXPECT_FALSE(c.isValid());
    EXPECT_FALSE(c.isMarker());
    // 36 characters is the length of a UUID written with its four hyphens and without braces.
    EXPECT_EQ(c.uniqueID().size(), 36);
    EXPECT_NE(Entry().uniqueID(), c.uniqueID());
    EXPECT_FALSE(c.badgeImage().isNull()); // the application's "Clip" image

    // The registry is shared by the whole process, so the size check allows further categories
    // after the built-in ones. The first five are held to their order, because the loop and the
    // lookup below go by index.
    const auto builtIn = ClipMarkerCategoryManager::sharedClipMarkerCategoryManager().categories();
    ASSERT_GE(builtIn.size(), 5u);
    const QStringList names{"Clip", "Marker", "Pause Recording", "Resume Recording", "Debug"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(builtIn[size_t(i)]->name(), names[i]);
        EXPECT_FALSE(builtIn[size_t(i)]->icon().isNull()) << names[i].toStdString();
        EXPECT_FALSE(builtIn[size_t(i)]->color());
    }
    // The lookup hands back the registered category itself, not an equal copy, so categories can
    // be compared by identity. Case counts: "marker" finds nothing.
    EXPECT_EQ(Category::categoryNamed("Marker"), builtIn[1]);
    EXPECT_EQ(Category::categoryNamed("marker"), nullptr);
    // An empty name is replaced when the category is built, so it never shows up blank.
    EXPECT_EQ(Category("", QImage(), std::nullopt).name(), "Untitled Category");
    c.setCategoryNamed("Debug");
    EXPECT_TRUE(c.isDebug());
    // A name that is not found clears the category instead of keeping the previous one: the entry
    // goes from "Debug" to none.
    c.setCategoryNamed("debug");
    EXPECT_EQ(c.category(), nullptr);
}

// The timecodes here run at 25 frames a second, so one frame is 0.04 seconds. Each edit passes a
// time stamp with its timecode; the point that gets pushed has its timecode moved by a frame, and
// its time stamp is looked up from that.
TEST_F(ClipsTest, CrossingPointsMoveTheOtherOneFrameAndMarkersKeepOnePoint)
{
    // In point after the out point: the out point moves to one frame after it.
    auto c = clip("c", 10, 15);
    EXPECT_DOUBLE_EQ(c->duration(), 5.0);
    c->setInPoint(20, tcAtTime(20));
    // In point 20 passes out point 15. Twenty seconds are 500 frames, so the out timecode becomes
    // frame 501 after the first, which the session's history turns back into 501 / 25 = 20.04.
    EXPECT_EQ(c->outPointSMPTETime()->frameNumber(), kFirstTimecode + 20 * 25 + 1);
    EXPECT_NEAR(c->outPoint(), 20.04, 1e-9);
    EXPECT_NEAR(c->duration(), 0.04, 1e-9);
    EXPECT_TRUE(c->isValid());

    // Out point before the in point: the in point moves to one frame before it.
    auto d = clip("d", 10, 15);
    d->setOutPoint(5, tcAtTime(5));
    // The mirror case: 5 seconds are 125 frames, one less is 124, and 124 / 25 = 4.96. The point
    // just set stays where it was put and the other one gives way.
    EXPECT_EQ(d->inPointSMPTETime()->frameNumber(), kFirstTimecode + 5 * 25 - 1);
    EXPECT_NEAR(d->inPoint(), 4.96, 1e-9);
    EXPECT_NEAR(d->duration(), 0.04, 1e-9);

    // Without a session the history is out of reach: time stamp 0, and no endless back-and-forth.
    Entry lone;
    lone.setInPoint(30, tcAtTime(30));
    lone.setOutPoint(31, tcAtTime(31));
    // 40 lies past the out point 31, so the crossing rule runs. The pushed out point gets time
    // stamp 0, which now lies before the in point and could set off the opposite rule in turn.
    lone.setInPoint(40, tcAtTime(40));
    EXPECT_EQ(lone.outPoint(), 0.0);
    // Just an upper bound is checked: what counts is that the adjustment ends and never pushes the
    // in point later than the value asked for.
    EXPECT_LE(lone.inPoint(), 40.0);

    // A marker's in point is its out time stamp too; its duration is left alone.
    auto m = marker("m", 12);
    EXPECT_EQ(m->outPoint(), 12.0);
    EXPECT_FALSE(m->outPointSMPTETime());
    EXPECT_EQ(m->duration(), 0.0);

    // In point from timecode seconds finds its time stamp and notes when it is out of date.
    session->setOldestEnginesTimestamp(8.0);
    auto e = clip("e", 10, 15);
    e->setInPointTcInSeconds(e->inPointTcInSeconds() - 3.0);
    EXPECT_NEAR(e->inPoint(), 7.0, 1e-9);
    EXPECT_TRUE(e->isOutDated());
    // The flag is worked out again on each such edit, so an entry that was out of date recovers
    // once its in point is back in range.
    e->setInPointTcInSeconds(e->inPointTcInSeconds() + 2.0);
    EXPECT_FALSE(e->isOutDated());
    e->setNilValueForKey("inPointTcInSeconds"); // ignored
    EXPECT_NEAR(e->inPoint(), 9.0, 1e-9);
}

TEST_F(ClipsTest, DurationSignalsRealChangesAndFillsTheMissingPoint)
{
    Entry c;
    QSignalSpy spy(&c, &Entry::durationChanged);
    c.setDuration(2.0, false);
    c.setDuration(2.0, false);
    // The second call sets the value already there and sends nothing, so two calls give one
    // signal.
    EXPECT_EQ(spy.count(), 1);
    c.setDuration(std::nan(""), false);
    c.setDuration(std::nan(""), false); // not a number is never equal
    // Both calls with not-a-number signal, the repeated one too, which takes the count from 1 to
    // 3.
    EXPECT_EQ(spy.count(), 3);

    auto only = std::make_shared<Entry>();
    // The session has to be set before the duration: the out point made from it needs the timecode
    // history to find its time stamp, and without a session that would come out as 0.
    only->setSession(session.get());
    only->setInPoint(10, tcAtTime(10));
    only->setDuration(3.0); // no out timecode: made from the duration
    // In point 10 plus 3 seconds gives 13. The duration must remain exactly 3 and not drift when
    // the new out point is set.
    EXPECT_NEAR(only->outPoint(), 13.0, 1e-9);
    EXPECT_DOUBLE_EQ(only->duration(), 3.0);
}

TEST_F(ClipsTest, EditsUndoThroughTheDocumentAndTheSameNameRecordsNothing)
{
    engines::ClipMarkersDocument doc;
    doc.setSession(session.get());
    auto c = clip("Goal", 10, 15);
    // Adding the entry ties it to this document, which is how its later edits reach the document's
    // undo manager. The addition is itself recorded, under the name "Add".
    doc.addClipMarker(c);
    UndoManager* undo = doc.undoManager();
    // The checkpoint closes the step recorded so far, so that the next edit can be undone by
    // itself.
    undo->checkpoint();

    c->setName("Goal");
    undo->checkpoint();
    EXPECT_EQ(undo->undoActionName(), "Add"); // no "Rename" recorded

    const struct {
        const char* action;
        std::function<void()> edit;
    } edits[] = {
        {"Rename", [&] { c->setName("Penalty"); }},
        {"Update In Point", [&] { c->setInPoint(11, tcAtTime(11)); }},
        {"Update Out Point", [&] { c->setOutPoint(14, tcAtTime(14)); }},
    };
    // The edits build on each other, since each round ends with a redo: the name changes, then the
    // in point goes from 10 to 11, then the out point from 15 to 14. The points never cross, so
    // the rule that moves the other point stays out of it.
    for (const auto& e : edits) {
        const QVariantMap before = c->dictionaryRepresentation();
        e.edit();
        undo->checkpoint();
        EXPECT_EQ(undo->undoActionName(), e.action);
        const QVariantMap after = c->dictionaryRepresentation();
        undo->undo();
        // Comparing the whole dictionary also catches side effects of an edit that undo or redo
        // would leave behind, not just the field that was edited.
        EXPECT_EQ(c->dictionaryRepresentation(), before) << e.action;
        undo->redo();
        EXPECT_EQ(c->dictionaryRepresentation(), after) << e.action;
    }
    EXPECT_TRUE(doc.isDocumentEdited());
}

TEST_F(ClipsTest, ExportabilityFollowsTheExportStatus)
{
    engines::ClipMarkersDocument doc;
    auto c = std::make_shared<Entry>();
    doc.addClipMarker(c);
    // Adding the entry has marked the document as edited. Clearing that first lets the checks
    // below show what the export status alone does to it.
    doc.updateChangeCount(Document::ChangeCleared);
    // This entry has no points set, so being exportable says nothing about having a valid range.
    EXPECT_TRUE(c->isExportable());
    EXPECT_FALSE(c->exportInProgressOrPending());
    EXPECT_TRUE(c->exportedFileURLs().isEmpty());

    auto batch = std::make_shared<MovieExportSession>();
    c->setMovieExportSession(batch);
    // Statuses 0 to 2 count as pending and bar another export, while 3 ends the pending state and
    // lets the clip be exported again. Status 4 is tested apart because it leaves a lasting mark
    // on the entry.
    const struct {
        int status;
        bool exportable, pending;
    } table[] = {{0, false, true}, {1, false, true}, {2, false, true}, {3, true, false}};
    for (const auto& row : table) {
        batch->setStatus(row.status);
        EXPECT_EQ(c->isExportable(), row.exportable) << row.status;
        EXPECT_EQ(c->exportInProgressOrPending(), row.pending) << row.status;
    }
    EXPECT_FALSE(c->hasBeenExported());
    EXPECT_FALSE(doc.isDocumentEdited());
    // No method of the entry is called here: the status change on the export session is enough to
    // set the exported flag and mark the document as edited.
    batch->setStatus(4);
    EXPECT_TRUE(c->hasBeenExported());
    EXPECT_FALSE(c->isExportable()); // exported once
    EXPECT_TRUE(doc.isDocumentEdited());

    auto m = marker("m", 1);
    EXPECT_FALSE(m->isExportable());
    // The kind of entry decides before the export session does: a marker is never pending, even
    // with a session attached.
    m->setMovieExportSession(std::make_shared<MovieExportSession>());
    EXPECT_FALSE(m->exportInProgressOrPending());
}

TEST_F(ClipsTest, DictionaryFormRoundTripsWithCategoriesAndSkipsWrongTypes)
{
    auto c = clip("Goal", 10, 15);
    c->setDefaultInputUniqueID("CAM-1");
    c->setCategoryNamed("Clip");
    const QVariantMap d = c->dictionaryRepresentation();
    // The type is checked as well as the value, because toUInt would also convert other number
    // types and numeric text.
    EXPECT_EQ(d.value("ClipMarkerInPointTC").typeId(), QMetaType::UInt);
    EXPECT_EQ(d.value("ClipMarkerInPointTC").toUInt(), tcAtTime(10).dataValue());
    EXPECT_EQ(d.value("ClipMarkerCategoryName"), "Clip");
    Entry back(d);
    // Equality covers the unique ID too, so rebuilding from a dictionary keeps an entry's
    // identity, whereas copy() further down gives a new one.
    EXPECT_EQ(back.dictionaryRepresentation(), d);
    // 10 seconds at 25 frames are 250 frames. The rebuilt entry has no session, so its timecode
    // comes from the stored value alone.
    EXPECT_EQ(back.inPointSMPTETime()->frameNumber(), kFirstTimecode + 250);

    // Without a category name: a marker's is "Marker", a clip's "Clip"; a name given is looked up.
    EXPECT_EQ(Entry(QVariantMap{{"ClipMarkerIsMarker", true}}).category()->name(), "Marker");
    EXPECT_EQ(Entry(QVariantMap{{"ClipMarkerIsMarker", false}}).category()->name(), "Clip");
    EXPECT_EQ(Entry(QVariantMap{{"ClipMarkerCategoryName", "Pause Recording"}}).category(),
              Category::categoryNamed("Pause Recording"));
    // The default category fills in just for an absent name. A name that is given but unknown
    // leaves the entry with no category.
    EXPECT_EQ(Entry(QVariantMap{{"ClipMarkerCategoryName", "None such"}}).category(), nullptr);

    // Wrongly typed values read as absent; nothing throws or crashes.
    const Entry odd(QVariantMap{{"ClipMarkerName", 42},
                                {"ClipMarkerInPoint", "ten"},
                                {"ClipMarkerInPointTC", QVariantList{1}},
                                {"ClipMarkerOutPointTC", qlonglong(1) << 40},
                                {"ClipMarkerIsMarker", "yes"},
                                {"ClipMarkerUniqueID", QVariantMap()},
                                {"ClipMarkerCategoryName", 3},
                                {"ClipMarkerDefaultInputUniqueID", 5}});
    EXPECT_EQ(odd.name(), "Clip");
    // A missing or unusable point reads as 0 here, unlike the -1 of an entry built without a
    // dictionary.
    EXPECT_EQ(odd.inPoint(), 0.0);
    EXPECT_FALSE(odd.isMarker());
    // An ID of the wrong type is replaced by a fresh one, so the entry can still be looked up.
    EXPECT_EQ(odd.uniqueID().size(), 36);
    // The number 3 counts as no name at all, so the clip default applies, not the empty result of
    // an unknown name.
    EXPECT_EQ(odd.category()->name(), "Clip");
    EXPECT_FALSE(odd.hasDefaultInput());

    // Copies: new identity, same points and kind; no export state.
    c->setHasBeenExported(true);
    const auto copy = c->copy();
    EXPECT_NE(copy->uniqueID(), c->uniqueID());
    EXPECT_EQ(copy->name(), "Goal");
    EXPECT_EQ(copy->inPoint(), 10.0);
    EXPECT_EQ(copy->outPoint(), 15.0);
    EXPECT_EQ(copy->duration(), 5.0);
    EXPECT_EQ(copy->defaultInputUniqueID(), "CAM-1");
    EXPECT_FALSE(copy->hasBeenExported());
    EXPECT_EQ(copy->session(), nullptr);
}

TEST_F(ClipsTest, ArchivedFormIsTheDictionaryAsPropertyListBytes)
{
    auto m = marker("Kick-off", 3);
    // A category other than the marker default shows that the name is really stored: if it were
    // lost, the entry would come back as "Marker".
    m->setCategoryNamed("Resume Recording");
    const auto back = Entry::fromArchivedData(m->archivedData(), nullptr);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->dictionaryRepresentation(), m->dictionaryRepresentation());

    // What another application may put on the clipboard: never a class, only checked values.
    Error error;
    EXPECT_FALSE(Entry::fromArchivedData("not a property list", &error));
    EXPECT_FALSE(error.isNull());
    Error notDict;
    // These bytes parse as a property list but their root is an array, so this reaches the check
    // of the root and not the parser's failure above.
    EXPECT_FALSE(Entry::fromArchivedData(PropertyList::toXml(QVariantList{1, 2}), &notDict));
    EXPECT_FALSE(notDict.isNull());
    const QVariantMap keyed{{"$archiver", "NSKeyedArchiver"},
                            {"$objects", QVariantList{"$null", QVariantMap{{"$class", 1}}}},
                            {"ClipMarkerName", "Kept"}};
    // Unknown keys are passed over and the name is read from the top level. This form also accepts
    // an entry without an ID or points, which the array form below refuses.
    const auto fromKeyed = Entry::fromArchivedData(PropertyList::toXml(keyed), nullptr);
    ASSERT_TRUE(fromKeyed);
    EXPECT_EQ(fromKeyed->name(), "Kept");
}

// The Browser's clipboard form holds an array; bytes another process wrote make entries only when
// every element is a whole entry of the right types.
TEST_F(ClipsTest, ClipboardArrayFormMakesEntriesOnlyFromWholeWellTypedDictionaries)
{
    auto m = marker("Kick-off", 3);
    auto c = clip("Goal", 10, 15);
    // Reading a dictionary without a category name fills in a default, so both entries get one
    // beforehand to make the comparison after the round trip fair.
    m->setCategoryNamed("Marker");
    c->setCategoryNamed("Clip");
    const QByteArray data = Entry::archivedArrayData({c, m});
    const auto back = Entry::fromArchivedArrayData(data, nullptr);
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[0]->dictionaryRepresentation(), c->dictionaryRepresentation());
    EXPECT_EQ(back[1]->dictionaryRepresentation(), m->dictionaryRepresentation());

    const QVariantMap good = c->dictionaryRepresentation();
    // Builds an array of one good marker followed by the clip with a single key changed, or
    // removed when the value is invalid. As the good element comes first, the cases also prove
    // that one bad element refuses the whole array and no partial list comes back.
    const auto with = [&](const QString& key, const QVariant& value) {
        QVariantMap d = good;
        if (value.isValid())
            d.insert(key, value);
        else
            d.remove(key);
        return PropertyList::toXml(QVariantList{m->dictionaryRepresentation(), d});
    };
    const std::vector<std::pair<const char*, QByteArray>> bad{
        {"no property list", "<plist><array><dict>"},
        {"a dictionary, not an array", PropertyList::toXml(good)},
        {"an element that is no dictionary", PropertyList::toXml(QVariantList{good, 7})},
        {"a name that is a number", with(engines::ClipMarkerNameKey, 5)},
        {"an in point that is text", with(engines::ClipMarkerInPointKey, "ten")},
        {"a timecode past 32 bits", with(engines::ClipMarkerInPointTCKey, qint64(1) << 40)},
        {"a marker flag that is a date",
         with(engines::ClipMarkerIsMarkerKey, QDateTime::currentDateTimeUtc())},
        {"an input that is data", with(engines::ClipMarkerDefaultInputUniqueIDKey, QByteArray("IN"))},
        {"no unique ID", with(engines::ClipMarkerUniqueIDKey, QVariant())},
        {"no out point", with(engines::ClipMarkerOutPointKey, QVariant())},
    };
    for (const auto& [what, bytes] : bad) {
        // A new error for each case, so that one left from an earlier case cannot satisfy the
        // check.
        Error error;
        EXPECT_TRUE(Entry::fromArchivedArrayData(bytes, &error).isEmpty()) << what;
        EXPECT_FALSE(error.isNull()) << what;
    }
    // An empty array gives an empty list as well, so a caller cannot tell it from refused bytes by
    // the list alone.
    EXPECT_TRUE(Entry::fromArchivedArrayData(PropertyList::toXml(QVariantList{}), nullptr).isEmpty());
}

TEST_F(ClipsTest, RESTFormsReadByPythonJsonCarryTheirKeysOnly)
{
    if (!peer::havePrograms({"python3"}))
        GTEST_SKIP() << "python3 missing";
    auto c = clip("Goal", 10, 15);
    c->setDefaultInputUniqueID("CAM-1");
    auto m = marker("Card", 12);
    // The order matters: the script unpacks the four forms by position.
    const QVariantList forms{c->RESTDictionaryRespresentation(), m->RESTDictionaryRespresentation(),
                             c->JSONDescription(), m->JSONDescription()};
    const QString path = dir.filePath("forms.json");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument::fromVariant(forms).toJson());
    // Closing writes out what is still buffered, so the script finds the complete file.
    f.close();
    const auto r = python(R"(
import json, sys
clip, marker, clipJ, markerJ = json.load(open(sys.argv[1]))
print(sorted(clip))
print(sorted(marker))
print(clip["in_point"], clip["out_point"], clip["duration"], clip["duration_tc"], marker["time"], marker["time_tc"])
print(sorted(clipJ))
print(sorted(markerJ))
)",
                          {path});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList lines = QString::fromUtf8(r.out).trimmed().split('\n');
    // One line for each print in the script. The test stops here on a mismatch, as the checks
    // below index into the list.
    ASSERT_EQ(lines.size(), 5);
    // Comparing the full sorted key list makes an extra key fail just as a missing one does.
    EXPECT_EQ(lines[0].toStdString(),
              "['duration', 'duration_tc', 'exported', 'in_point', 'in_point_tc', 'input_unique_id', "
              "'name', 'out_point', 'out_point_tc', 'unique_id']");
    EXPECT_EQ(lines[1].toStdString(),
              "['exported', 'input_unique_id', 'name', 'time', 'time_tc', 'unique_id']");
    // Points are given in timecode seconds: the session's timecode starts at one hour, so time
    // stamp 10 becomes 3600 + 10 = 3610 and the marker's 12 becomes 3612, or 01:00:12:00. The
    // duration is a length and gets no such offset.
    EXPECT_EQ(lines[2].toStdString(), "3610 3615 5 00:00:05:00 3612 01:00:12:00");
    EXPECT_EQ(lines[3].toStdString(),
              "['ClipMarkerDuration', 'ClipMarkerExported', 'ClipMarkerInPoint', 'ClipMarkerInPointString', "
              "'ClipMarkerIsMarker', 'ClipMarkerName', 'ClipMarkerOutPoint', 'ClipMarkerOutPointString', "
              "'ClipMarkerUniqueID']");
    // A marker has one point, so its form leaves out the duration and both out point keys that the
    // clip's form carries.
    EXPECT_EQ(lines[4].toStdString(),
              "['ClipMarkerExported', 'ClipMarkerInPoint', 'ClipMarkerInPointString', 'ClipMarkerIsMarker', "
              "'ClipMarkerName', 'ClipMarkerUniqueID']");
}
