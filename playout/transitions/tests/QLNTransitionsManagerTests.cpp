// The transitions manager: loading with warnings, duplicates, the hidden list, sort order, undo of
// additions and property changes, and the custom file as Python's plistlib reads it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Resources.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/PeerTools.h"
#include "playout/transitions/QLNLayerTransition.h"
#include "playout/transitions/QLNMovieTransition.h"
#include "playout/transitions/QLNShaderTransition.h"
#include "playout/transitions/QLNTransitionPackage.h"
#include "playout/transitions/QLNTransitionsManager.h"

namespace
{
// A complete, valid layer entry. The user flag matters to the manager: it affects the sort order,
// the hidden list, what the custom file holds and which changes can be undone. The option "left"
// reads as 8.
QVariantMap layer(const QString& id, const QString& name, bool user = false)
{
    return {{"uniqueID", id},         {"displayName", name},   {"transitionType", "layer"},
            {"duration", 1.0},        {"itemAEndOffset", 1.0}, {"itemBStartOffset", 0.0},
            {"userTransition", user}, {"option", "left"}};
}

// A well-formed entry that the manager still refuses to list, because of its type. That makes it
// useful as data which must survive in the custom file without being usable.
QVariantMap maskingMovie()
{
    return {{"uniqueID", "Mask1"},
            {"displayName", "Mask"},
            {"transitionType", "maskingMovie"},
            {"duration", 1.0},
            {"itemAEndOffset", 0.5},
            {"itemBStartOffset", 0.5},
            {"userTransition", true},
            {"TransitionFilePath", "/media/mask.mov"},
            {"ShouldPremultiplyByAlpha", false}};
}

// Additions and removals count transitions, not calls, so one call with two transitions adds 2.
// Changes count calls.
class Delegate : public QLNtransitionsManagerDelegate
{
public:
    void transitionsAdded(const QList<QLNTransitionRef>& t) override { added += t.size(); }
    void transitionsRemoved(const QList<QLNTransitionRef>& t) override { removed += t.size(); }
    void transitionChanged(const QLNTransitionRef&) override { ++changed; }
    int added = 0, removed = 0, changed = 0;
};

class TransitionsManagerTest : public ::testing::Test
{
protected:
    // No custom folder is set here, so the manager writes no custom file until a test gives it
    // one. The preferences live in the temporary directory and start out empty for each test.
    void SetUp() override
    {
        defaults = std::make_unique<UserDefaults>(dir.filePath("defaults.plist"));
        manager = std::make_unique<QLNTransitionsManager>(defaults.get());
        manager->setDelegate(&delegate);
    }
    // Keeps the order of the manager's list, so comparing the result also checks the sorting.
    QStringList names() const
    {
        QStringList n;
        for (const auto& t : manager->transitions())
            n << t->name();
        return n;
    }
    QString customPath() const { return dir.filePath("Transitions.plist"); }
    // The custom file as plistlib reads it: one line per entry, "uniqueID type duration".
    QString plistlibSummary() const
    {
        const QString script = QStringLiteral(
            "import plistlib,sys\n"
            "a=plistlib.load(open(sys.argv[1],'rb'))\n"
            "assert isinstance(a,list)\n"
            "for d in a:\n"
            "  if not isinstance(d,dict):\n"
            "    print('kept',d); continue\n"
            "  assert isinstance(d['duration'],float) and isinstance(d['userTransition'],bool)\n"
            "  print(d['uniqueID'],d['transitionType'],d['duration'])\n");
        auto r = peer::runTool("/usr/bin/python3", {"-c", script, customPath()});
        // An ASSERT macro needs a function returning void, so a failure is only recorded here and
        // the text still goes back to the caller.
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return QString::fromUtf8(r.out).trimmed();
    }

    // Members are destroyed in reverse order. The directory therefore outlasts the preferences
    // stored in it, and those outlast the manager, which was given a plain pointer to them.
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<QLNTransitionsManager> manager;
    Delegate delegate;
};
} // namespace

TEST_F(TransitionsManagerTest, ArrayWithAStringLoadsTheRestAndWarns)
{
    QString error, warnings;
    // One bad entry does not stop the load: the result is true, the error stays empty and the
    // problem appears only in the warnings. The number in the text is the position in the array,
    // counted from 0, so "junk" is 1.
    EXPECT_TRUE(manager->loadTransitionsFromArray({layer("A", "Alpha"), "junk", layer("B", "Beta")}, &error,
                                                  &warnings));
    EXPECT_EQ(warnings, "ignoring transition 1 (must be NSDictionary)\n");
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(names(), (QStringList{"Alpha", "Beta"}));
    EXPECT_EQ(delegate.added, 2);
    EXPECT_FALSE(manager->undoManager()->canUndo()); // loads register no undo

    // Cleared so that the text compared below comes from the second load alone.
    warnings.clear();
    QVariantMap wrongType = layer("C", "Gamma");
    wrongType.insert("duration", "long");
    // Here nothing can be used, so the load returns false. There is one warning line for each
    // entry, and the error repeats the reason of the last one.
    EXPECT_FALSE(manager->loadTransitionsFromArray({maskingMovie(), wrongType, QVariantMap{{"x", 1}}}, &error,
                                                   &warnings));
    EXPECT_EQ(warnings, "ignoring transition 0 (Invalid transition type)\n"
                        "ignoring transition 1 (Value for key: duration is missing or invalid)\n"
                        "ignoring transition 2 (Missing value for TransitionType)\n");
    EXPECT_EQ(error, "Missing value for TransitionType");
}

TEST_F(TransitionsManagerTest, DuplicatesAndTruncatedFiles)
{
    const QString path = dir.filePath("list.plist");
    ASSERT_TRUE(PropertyList::writeFile(path, QVariantList{layer("A", "Alpha"), layer("B", "Beta")}));
    QString error, warnings;
    EXPECT_TRUE(manager->loadTransitionsFromPropertyListAtURL(QUrl::fromLocalFile(path), &error, &warnings));
    // The same file again holds nothing but known IDs, so the load fails. The error names B, the
    // last duplicate met, and the list keeps its two transitions.
    EXPECT_FALSE(manager->loadTransitionsFromPropertyListAtURL(QUrl::fromLocalFile(path), &error, &warnings));
    EXPECT_EQ(error, "Transition with uniqueID B already exists");
    EXPECT_EQ(manager->transitions().size(), 2);

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray whole = f.readAll();
    f.close();
    // Half a file is not a readable property list. The load must fail as a whole and leave the
    // current list alone.
    const QString cut = dir.filePath("cut.plist");
    QFile c(cut);
    ASSERT_TRUE(c.open(QIODevice::WriteOnly));
    c.write(whole.left(whole.size() / 2));
    c.close();
    // The duplicate error from above is wiped, so the check for a non-empty string proves that
    // this load reported something.
    error.clear();
    EXPECT_FALSE(manager->loadTransitionsFromPropertyListAtURL(QUrl::fromLocalFile(cut), &error, &warnings));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(manager->transitions().size(), 2);

    // This file parses, but its root is a dictionary where an array is needed, and that has a
    // message of its own.
    ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"a", 1}}));
    EXPECT_FALSE(manager->loadTransitionsFromPropertyListAtURL(QUrl::fromLocalFile(path), &error, &warnings));
    EXPECT_EQ(error, "Invalid transition propertyList, root must be NSArray");
    EXPECT_FALSE(manager->loadTransitionsFromPropertyListAtURL(
        QUrl::fromLocalFile(dir.filePath("none.plist")), &error, &warnings));
    EXPECT_TRUE(manager->loadTransitionsFromPropertyListAtURL(
                    QUrl::fromLocalFile(dir.filePath("defaults.plist") + ".txt"), &error, &warnings) ==
                false);

    EXPECT_FALSE(manager->loadTransitionsFromUserDefaultsUsingKeyPath("Nothing", &error, &warnings));
    EXPECT_EQ(error,
              "Failed to load transitions from preferences (invalid or missing value for key Nothing)");
    // The preferences hold the same kind of array as a file. Before this line the key was missing,
    // and the load said so by naming the key.
    defaults->setValue("MyTransitions", QVariantList{layer("U", "User", true)});
    EXPECT_TRUE(manager->loadTransitionsFromUserDefaultsUsingKeyPath("MyTransitions", &error, &warnings));
    EXPECT_TRUE(manager->transitionWithUniqueID("U"));
}

TEST_F(TransitionsManagerTest, HiddenListAndSortOrder)
{
    // Stored before the load, because loading is when the manager applies the hidden list to the
    // transitions it adds.
    defaults->setValue(QLNHiddenTransitionsKey, QStringList{"A", "Z"});
    QString error, warnings;
    ASSERT_TRUE(manager->loadTransitionsFromArray(
        {layer("B", "Beta"), layer("Z", "Zeta", true), layer("A", "Alpha")}, &error, &warnings));
    // The user transition comes first although its name sorts last; the built-in ones follow by
    // name. Being hidden does not move Alpha.
    EXPECT_EQ(names(), (QStringList{"Zeta", "Alpha", "Beta"}));
    EXPECT_FALSE(manager->transitionWithUniqueID("A")->show());
    EXPECT_TRUE(manager->transitionWithUniqueID("Z")->show()); // a user transition stays shown
    manager->transitionWithUniqueID("B")->setShow(false);
    // The change reaches the preferences at once. Z has left the stored list as well, since it is
    // shown.
    EXPECT_EQ(defaults->value(QLNHiddenTransitionsKey).toStringList(), (QStringList{"A", "B"}));
    EXPECT_EQ(manager->undoManager()->undoActionName(), "Show/Hide Transition");
    // Undo has to restore both the flag and the stored list, otherwise B would be hidden again at
    // the next start.
    manager->undoManager()->undo();
    EXPECT_TRUE(manager->transitionWithUniqueID("B")->show());
    EXPECT_EQ(defaults->value(QLNHiddenTransitionsKey).toStringList(), (QStringList{"A"}));
}

TEST_F(TransitionsManagerTest, TransitionWithNameAndDuration)
{
    QString error, warnings;
    ASSERT_TRUE(manager->loadTransitionsFromArray(
        {layer("Push", "Push"), QVariantMap{{"uniqueID", "M"},
                                            {"displayName", "Movie"},
                                            {"transitionType", "alphaMovie"},
                                            {"duration", 1.0},
                                            {"itemAEndOffset", 1.0},
                                            {"itemBStartOffset", 0.0},
                                            {"TransitionFilePath", "/m.mov"},
                                            {"ShouldPremultiplyByAlpha", true}}},
        &error, &warnings));
    QLNTransitionRef listed = manager->transitionWithName("Push");
    // Asking for another duration gives a scaled copy: the end of A moves from 1.0 to 2.0 and the
    // start of B stays at 0. The listed transition must keep its 1.0, because others hold the same
    // object.
    QLNTransitionRef longer = manager->transitionWithName("Push", 2.0);
    ASSERT_TRUE(longer);
    EXPECT_NE(longer, listed);
    EXPECT_DOUBLE_EQ(longer->itemAEndOffset(), 2.0);
    EXPECT_DOUBLE_EQ(longer->itemBStartOffset(), 0.0);
    EXPECT_DOUBLE_EQ(listed->duration(), 1.0);
    // The copy has to keep the layer class and its option, not only the common values.
    EXPECT_EQ(std::static_pointer_cast<QLNLayerTransition>(longer)->option(), 8);
    // A movie transition has no editable duration, so the requested 5.0 is ignored and the listed
    // object itself comes back.
    EXPECT_EQ(manager->transitionWithName("Movie", 5.0), manager->transitionWithName("Movie"));
    EXPECT_FALSE(manager->transitionWithName("Nope", 1.0));
    // A null name finds nothing, just like an unknown one.
    EXPECT_FALSE(manager->transitionWithName(QString()));
}

TEST_F(TransitionsManagerTest, NoFolderMeansNoCustomFile)
{
    EXPECT_TRUE(manager->customTransitionsFilePath().isEmpty());
    QString error;
    // Adding a user transition normally writes the custom file. Without a folder the addition
    // still works, but a bare "Transitions.plist" must not turn up in the working directory.
    ASSERT_TRUE(manager->addTransitionFromDictionary(layer("U", "Mine", true), &error));
    EXPECT_FALSE(QFile::exists("Transitions.plist"));
    EXPECT_FALSE(manager->addTransitionFromDictionary(layer("U", "Mine", true), &error));
    EXPECT_EQ(error, "Transition with uniqueID U already exists");
}

TEST_F(TransitionsManagerTest, AddingAndUndoingRewriteTheCustomFileKeepingWhatItCannotUse)
{
    if (!peer::havePrograms({"python3"}))
        GTEST_SKIP();
    // One entry the manager can list, one whose type it refuses and one that is no dictionary at
    // all. The last two must not be lost when the file is rewritten.
    const QVariantList original{layer("U1", "First", true), maskingMovie(), "note"};
    // The file has to exist before the manager is pointed at the folder and told to load. Done
    // later, the manager would start without these entries, and its next save would drop them.
    ASSERT_TRUE(PropertyList::writeFile(customPath(), original));
    manager->setCustomTransitionsDirectoryPath(dir.path());
    manager->loadCustomTransitions();
    // Only U1 is listed; the other two are held back for writing.
    ASSERT_EQ(manager->transitions().size(), 1);

    QString error;
    ASSERT_TRUE(manager->addTransitionFromDictionary(layer("U2", "Second", true), &error));
    EXPECT_EQ(manager->undoManager()->undoActionName(), "Add Transition");
    // The addition is saved without an explicit call. Listed transitions are written first and the
    // kept entries after them, so Mask1, second in the original file, is now third.
    EXPECT_EQ(plistlibSummary(), "U1 layer 1.0\nU2 layer 1.0\nMask1 maskingMovie 1.0\nkept note");
    // The entries the list cannot use are written back exactly as read.
    const QVariantList written = PropertyList::readFile(customPath()).toList();
    ASSERT_EQ(written.size(), 4);
    // The whole entry is compared, so a kept dictionary may not lose, gain or convert a single
    // value.
    EXPECT_EQ(written.at(2), original.at(1));
    EXPECT_EQ(written.at(3), original.at(2));

    // Undoing the addition rewrites the file too; U2 goes from the list and from the disk, while
    // the kept entries stay.
    manager->undoManager()->undo();
    EXPECT_FALSE(manager->transitionWithUniqueID("U2"));
    EXPECT_EQ(plistlibSummary(), "U1 layer 1.0\nMask1 maskingMovie 1.0\nkept note");
    manager->undoManager()->redo();
    EXPECT_TRUE(manager->transitionWithUniqueID("U2"));
    // The undo accounts for the single removal; the redo adds and removes nothing.
    EXPECT_EQ(delegate.removed, 1);

    // Loading the file again adds nothing and keeps no second copy of the unusable entries.
    manager->loadCustomTransitions();
    // The four entries are U1, U2, Mask1 and the note. If the second load had kept the unusable
    // ones again, there would be six.
    manager->saveCustomTransitions();
    EXPECT_EQ(PropertyList::readFile(customPath()).toList().size(), 4);
}

TEST_F(TransitionsManagerTest, SeveralPropertiesInOneGroupUndoTogether)
{
    if (!peer::havePrograms({"python3"}))
        GTEST_SKIP();
    manager->setCustomTransitionsDirectoryPath(dir.path());
    QString error;
    ASSERT_TRUE(manager->addTransitionFromDictionary(layer("U", "Mine", true), &error));
    // Closes the group that holds the addition. Without this the changes below would join it, and
    // one undo would remove the transition as well.
    manager->undoManager()->checkpoint();
    QLNTransitionRef t = manager->transitionWithUniqueID("U");
    // The test counts from here, so calls made during the addition do not matter.
    const int changedBefore = delegate.changed;
    t->setDuration(3.0);
    EXPECT_EQ(manager->undoManager()->undoActionName(), "Transition Duration");
    t->setName("Renamed");
    // While a group holds changes to one property, the action carries that property's name; with a
    // second property it gets the general name. The setters that change something number three:
    // 3.0, the new name and 4.0.
    t->setDuration(4.0);
    t->setDuration(4.0); // no change: nothing recorded
    EXPECT_EQ(manager->undoManager()->undoActionName(), "Change Multiple Transition Properties");
    EXPECT_EQ(delegate.changed - changedBefore, 3);
    manager->undoManager()->checkpoint(); // the group closes and the file is saved
    EXPECT_EQ(plistlibSummary(), "U layer 4.0");
    // One undo takes back the whole group, so the duration returns to 1.0 and not to the 3.0 in
    // between. The file follows.
    manager->undoManager()->undo();
    EXPECT_EQ(t->name(), "Mine");
    EXPECT_DOUBLE_EQ(t->duration(), 1.0);
    EXPECT_EQ(plistlibSummary(), "U layer 1.0");
    // Redo leads to the final values, 4.0 and not 3.0.
    manager->undoManager()->redo();
    EXPECT_EQ(t->name(), "Renamed");
    EXPECT_DOUBLE_EQ(t->duration(), 4.0);

    // A built-in transition records only its visibility.
    ASSERT_TRUE(manager->addTransitionFromDictionary(layer("B", "Built", false), &error));
    manager->undoManager()->checkpoint();
    // The transition is not a user transition, so a new duration leaves no undo step. The name on
    // top is still that of the addition.
    manager->transitionWithUniqueID("B")->setDuration(9.0);
    EXPECT_EQ(manager->undoManager()->undoActionName(), "Add Transition");
}

TEST_F(TransitionsManagerTest, MissingMovieFileSetsTheWarningAndOffline)
{
    QString error, warnings;
    QVariantMap movie{{"uniqueID", "M"},
                      {"displayName", "Movie"},
                      {"transitionType", "alphaMovie"},
                      {"duration", 1.0},
                      {"itemAEndOffset", 1.0},
                      {"itemBStartOffset", 0.0},
                      {"TransitionFilePath", dir.filePath("gone.mov")},
                      {"ShouldPremultiplyByAlpha", true}};
    ASSERT_TRUE(manager->loadTransitionsFromArray({movie}, &error, &warnings));
    // Loading may already have told the delegate something, so only calls after this point are
    // counted.
    const int before = delegate.changed;
    manager->checkForMissingClips();
    // Runs the events that are waiting, so a result delivered through the event loop is in place
    // before it is checked.
    QCoreApplication::processEvents();
    QLNTransitionRef t = manager->transitionWithUniqueID("M");
    EXPECT_EQ(t->warning(), QString("Transition file does not exist at: '%1'").arg(dir.filePath("gone.mov")));
    EXPECT_FALSE(t->online());
    // The warning and the online flag both change, yet the delegate is told only once.
    EXPECT_EQ(delegate.changed - before, 1);
}

TEST(TransitionPackage, ReadingAndWritingAreNotImplemented)
{
    QLNTransitionPackage package;
    Error error;
    EXPECT_FALSE(package.readFromData("x", "transitions", &error));
    EXPECT_EQ(error.domain(), NSOSStatusErrorDomain);
    EXPECT_EQ(error.code(), -4);
    // A fresh error, so the next check cannot pass on the code left by the failed read.
    error = Error();
    EXPECT_FALSE(package.dataOfType("transitions", &error));
    EXPECT_EQ(error.code(), -4);
    EXPECT_TRUE(QLNTransitionPackage::autosavesInPlace());
    QTemporaryDir dir;
    // A failed write must also leave no empty or partial file behind.
    EXPECT_FALSE(package.writeToURL(QUrl::fromLocalFile(dir.filePath("p.trp")), "transitions", &error));
    EXPECT_FALSE(QFile::exists(dir.filePath("p.trp")));
}

TEST(TransitionPresets, TheFortyTwoInTheirThreeFormsReadByPeers)
{
    if (!peer::havePrograms({"python3", "xmllint"}))
        GTEST_SKIP();
    // This is a copy of the kept preset list, so appending the 37 shader presets to the 5 layer
    // ones does not change the shared list.
    QList<QLNTransitionRef> all = QLNLayerTransition::availableTransitions();
    all += QLNShaderTransition::availableTransitions();
    ASSERT_EQ(all.size(), 42);
    QTemporaryDir dir;
    QVariantList list;
    QDomDocument doc;
    QDomElement root = doc.createElement("transitions");
    doc.appendChild(root);
    QJsonArray json;
    // All three forms are filled in the same order, which lets the script compare the IDs of the
    // JSON and the property list position by position.
    for (const QLNTransitionRef& t : all) {
        list << t->dictionaryRepresentation();
        root.appendChild(t->XMLElement(doc));
        json.append(t->JSONDictionary());
    }
    const QString plist = dir.filePath("Transitions.plist"), xml = dir.filePath("t.xml"),
                  js = dir.filePath("t.json");
    ASSERT_TRUE(PropertyList::writeFile(plist, list));
    QFile x(xml), j(js);
    ASSERT_TRUE(x.open(QIODevice::WriteOnly) && j.open(QIODevice::WriteOnly));
    x.write(doc.toByteArray());
    j.write(QJsonDocument(json).toJson());
    x.close();
    j.close();

    // Checks the stored types as well as the values: a duration written as an integer, or an
    // option written as a number, fails. Layer entries need their option as a word; the others
    // need words for both shader keys.
    const QString script = QStringLiteral(
        "import plistlib,json,sys\n"
        "a=plistlib.load(open(sys.argv[1],'rb'))\n"
        "types={'uniqueID':str,'displayName':str,'transitionType':str,'duration':float,\n"
        "       'itemAEndOffset':float,'itemBStartOffset':float,'userTransition':bool}\n"
        "for d in a:\n"
        "  for k,t in types.items(): assert isinstance(d[k],t),(k,d)\n"
        "  if d['transitionType']=='layer': assert isinstance(d['option'],str)\n"
        "  else: assert isinstance(d['ShaderAnimationType'],str) and "
        "isinstance(d['ShaderAnimationOption'],str)\n"
        "j=json.load(open(sys.argv[2]))\n"
        "assert [x['unique_id'] for x in j]==[d['uniqueID'] for d in a]\n"
        "print(len(a),sum(d['transitionType']=='shader' for d in a),a[0]['uniqueID'],a[5]['uniqueID'])\n");
    auto r = peer::runTool("/usr/bin/python3", {"-c", script, plist, js});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // 42 entries, 37 of them shaders. Index 0 is the first layer preset, and index 5 is the first
    // shader preset because five layer presets come before it.
    EXPECT_EQ(QString::fromUtf8(r.out).trimmed(), "42 37 CrossFade WipeCornersInFourBoxes_none");
    // With --noout xmllint prints nothing on success and only checks that the document is well
    // formed; there is no schema.
    auto lint = peer::runTool("xmllint", {"--noout", xml});
    EXPECT_EQ(lint.exitCode, 0) << lint.err.toStdString();

    // The built-in resource holds the same 42, with a thumbnail for each.
    UserDefaults defaults(dir.filePath("d.plist"));
    QLNTransitionsManager manager(&defaults);
    QString error, warnings;
    ASSERT_TRUE(manager.loadTransitionsFromPropertyListAtURL(
        QUrl::fromLocalFile(pathForResource("DefaultTransitions.plist")), &error, &warnings))
        << error.toStdString();
    EXPECT_EQ(manager.transitions().size(), 42);
    for (const QLNTransitionRef& t : all) {
        // Looked up by ID because the manager sorts its list, so positions do not match those of
        // the presets.
        QLNTransitionRef listed = manager.transitionWithUniqueID(t->uniqueID());
        ASSERT_TRUE(listed) << t->uniqueID().toStdString();
        // Compares the complete dictionaries, so a preset changed in code must be changed in the
        // resource too.
        EXPECT_EQ(listed->dictionaryRepresentation(), t->dictionaryRepresentation());
        EXPECT_FALSE(listed->thumbnail().isNull()) << t->uniqueID().toStdString();
    }
    EXPECT_FALSE(QLNTransition::transitionIcon().isNull());
}

TEST(TransitionThumbnails, UnreadableBytesKeepThePicture)
{
    QLNLayerTransition t;
    t.setUniqueID("Mine");
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    t.setCGImageRef(red);
    // The bytes come from encoding the picture that was just set; FF D8 is the start marker of a
    // JPEG file.
    const QByteArray jpeg = t.thumbnailAsData();
    ASSERT_TRUE(jpeg.startsWith("\xFF\xD8"));
    // Bytes and picture are separate state. Unreadable bytes are stored as given, but the last
    // good picture stays in use.
    t.setThumbnailAsData("not a picture");
    EXPECT_EQ(t.thumbnailAsData(), "not a picture");
    EXPECT_EQ(t.thumbnail().size(), QSize(8, 8));
    // Red is 255 in the source; the lower bound leaves room for JPEG loss.
    EXPECT_GT(qRed(t.thumbnail().pixel(4, 4)), 200);
    // This is not valid Base64, so even the stored bytes stay as they were, unlike bytes that
    // decode but are no picture.
    t.setThumbnailFromBase64String("***");
    EXPECT_EQ(t.thumbnailAsData(), "not a picture");
    t.setThumbnailFromBase64String(QString::fromLatin1(jpeg.toBase64()));
    // The decoded bytes must come back unchanged. Encoding the picture anew would lose quality
    // with every round trip.
    EXPECT_EQ(t.thumbnailAsData(), jpeg);
    t.setIsUserTransition(true);
    // For a user transition the dictionary carries the stored bytes themselves.
    EXPECT_EQ(t.dictionaryRepresentation().value("thumbnail").toByteArray(), jpeg);
}
