/*
 * Writes XML sidecar documents for all four target systems into temporary folders and reads them
 * back from disk. Most tests go through one helper that sets the media URL, queues the items,
 * waits for the queue and loads the result; another turns each system's layout into the same key
 * and text pairs, so one expectation can serve them all. Well-formedness is judged separately by
 * the xmllint program, which must be installed. The last tests cover how destination settings
 * select a sidecar and at which points of a segment a file writer writes it.
 */
#include "recorder/metadata/QLNXMLMetadataSidecar.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <typeinfo>

#include "core/tokens/QLNToken.h"
#include "recorder/metadata/QLNAxleMetadataSidecar.h"
#include "recorder/metadata/QLNBorneoMetadataSidecar.h"
#include "recorder/metadata/QLNCantemoMetadataSidecar.h"
#include "recorder/metadata/QLNCatDVMetadataSidecar.h"
#include "recorder/metadata/QLNMetadataItem.h"
#include "recorder/metadata/QLNSidecarSettingsKeys.h"
#include "recorder/writers/QLNBaseFileWriter.h"

namespace
{

// The numbers are the ones the sidecar factory and the destination type setting take, so they
// cannot be renumbered here alone.
enum Type { CatDV = 1, Cantemo = 2, Axle = 3, Borneo = 4 };
const std::vector<Type> kAllTypes{CatDV, Cantemo, Axle, Borneo};

// Hostile text: markup characters, whitespace XML normalises, characters XML 1.0 cannot hold, and
// non-ASCII up to a surrogate pair.
const QString kHostile = QString::fromUtf8("a<b>&c\"d'e]]>f\tg\nh\ri é 日本 \U0001F600 ") + QChar(0x01) +
                         QChar(0x1F) + QChar(0xD800) + QChar(0xFFFF) + QStringLiteral("end");
// Differs from the input only at the four characters XML 1.0 cannot hold: U+0001, U+001F, the lone
// surrogate U+D800 and U+FFFF each become U+FFFD. Tab, newline and carriage return must come back
// unchanged, although a parser turns a raw carriage return into a newline.
const QString kHostileAsStored = QString::fromUtf8("a<b>&c\"d'e]]>f\tg\nh\ri é 日本 \U0001F600 ") +
                                 QString(4, QChar(0xFFFD)) + QStringLiteral("end");

std::shared_ptr<QLNMetadataItem> item(const QString& key, const QVariant& value)
{
    return QLNMetadataItem::initWithKey(key, value);
}

// What one writing left behind. The path is empty when the sidecar has no usable place for a
// document, and the document stays null when nothing could be read or parsed.
struct Written {
    QString path;
    QStringList errors;
    QDomDocument document;
    QByteArray data;
};

// Writes the items for mediaPath and waits for the write queue.
Written write(QLNXMLMetadataSidecar& sidecar, const QString& mediaPath, const QLNMetadataItemList& items)
{
    Written w;
    // The media URL comes first, because both the document's path and the writing depend on it.
    sidecar.setMediaFileURL(QUrl::fromLocalFile(mediaPath));
    w.path = sidecar.sidecarPath();
    // Held by shared pointer, so the handler keeps the list alive for as long as the sidecar keeps
    // the handler.
    auto errors = std::make_shared<QStringList>();
    sidecar.writeMetadata(items, [errors](const QString& m) { errors->append(m); });
    // Writing happens on a queue. Reading the errors or the file before this returns could miss
    // the result or meet it half done.
    sidecar.waitUntilDone();
    w.errors = *errors;
    QFile f(w.path);
    if (!w.path.isEmpty() && f.open(QIODevice::ReadOnly)) {
        w.data = f.readAll();
        w.document.setContent(w.data);
    }
    return w;
}

// The independent check: libxml2's parser, without validation.
void expectWellFormed(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path});
    // Waits without a time limit. If xmllint cannot be started this fails, and the return leaves
    // only this helper; the calling test carries on.
    ASSERT_TRUE(p.waitForFinished(-1));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // The message on the exit code check is evaluated only when that check fails, so after a clean
    // exit this still sees any warnings xmllint printed.
    EXPECT_TRUE(p.readAllStandardError().isEmpty()) << path.toStdString();
}

// Gives the direct child elements in document order, skipping text and anything nested deeper.
QStringList childNames(const QDomElement& e)
{
    QStringList names;
    for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        names << c.tagName();
    return names;
}

// The (key, text) pairs of a document, read the way each system reads its own format.
QList<std::pair<QString, QString>> pairs(Type type, const QDomDocument& d)
{
    QList<std::pair<QString, QString>> out;
    const QDomElement root = d.documentElement();
    switch (type) {
    case Cantemo:
        // Looking up a child of a null element gives another null element, so a document lacking
        // one of these levels yields an empty list and shows up as a failed comparison in the
        // caller.
        for (QDomElement f = root.firstChildElement("timespan").firstChildElement("field"); !f.isNull();
             f = f.nextSiblingElement("field"))
            out.append({f.firstChildElement("name").text(), f.firstChildElement("value").text()});
        break;
    case Axle:
        for (QDomElement r = root.firstChildElement("table").firstChildElement("row"); !r.isNull();
             r = r.nextSiblingElement("row")) {
            // A row holds two columns: the first is the key, and the next one after it is the
            // value.
            const QDomElement property = r.firstChildElement("column");
            out.append({property.text(), property.nextSiblingElement("column").text()});
        }
        break;
    // The key sits in an attribute and the value is the element's own text.
    case CatDV:
        for (QDomElement f =
                 root.firstChildElement("clip").firstChildElement("metadata").firstChildElement("field");
             !f.isNull(); f = f.nextSiblingElement("field"))
            out.append({f.attribute("index"), f.text()});
        break;
    // The element name itself is the key, so what comes back is the name made from the key, which
    // can differ from the key given.
    case Borneo:
        for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
            out.append({e.tagName(), e.text()});
        break;
    }
    return out;
}

// A new fixture is made for each test, so each starts with an empty folder that is deleted
// afterwards.
class SidecarTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    // Only builds a path. No media file is created, since the sidecar needs just its name and
    // location.
    QString media(const QString& name = QStringLiteral("clip.mov")) const { return dir.filePath(name); }
};

} // namespace

TEST_F(SidecarTest, DocumentIsNamedAfterTheMediaFileInItsFolderOrTheChosenOne)
{
    struct Case {
        Type type;
        QString mediaName;
        bool ownFolder;
        QString expected;
    };
    // Three of the systems replace the last extension, so "a.b.mov" gives "a.b.xml", while Borneo
    // appends to the full name and gives "clip.mov.xml". The name ".hidden" counts as having no
    // extension, so nothing is cut from it.
    const QList<Case> cases{
        {Cantemo, "clip.mov", false, "clip.xml"},     {Axle, "clip.mov", false, "clip.xml"},
        {CatDV, "clip.mov", false, "clip.xml"},       {Borneo, "clip.mov", false, "clip.mov.xml"},
        {Cantemo, "clip.mov", true, "meta/clip.xml"}, {Borneo, "clip.mov", true, "meta/clip.mov.xml"},
        {CatDV, "a.b.mov", false, "a.b.xml"},         {CatDV, ".hidden", false, ".hidden.xml"},
        {Axle, "Cam A.mov/", false, "Cam A.xml"}, // a growing-file folder URL
    };
    // The chosen folder has to exist beforehand, because writing does not create it.
    ASSERT_TRUE(QDir(dir.path()).mkdir("meta"));
    for (const Case& c : cases) {
        // A new sidecar for each case keeps a folder chosen in one case from carrying over to the
        // next.
        auto sidecar = QLNXMLMetadataSidecar::sidecarWithType(c.type);
        if (c.ownFolder)
            sidecar->setFileURL(QUrl::fromLocalFile(dir.filePath("meta") + '/'));
        const Written w = write(*sidecar, media(c.mediaName), {item("k", "v")});
        EXPECT_EQ(w.path, dir.filePath(c.expected)) << c.mediaName.toStdString();
        EXPECT_TRUE(w.errors.isEmpty());
        EXPECT_TRUE(QFileInfo::exists(w.path)) << c.expected.toStdString();
    }
}

TEST_F(SidecarTest, HostileMediaNamesNeverLeaveTheDocumentFolder)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath("meta/deep"));
    const QString folder = dir.filePath("meta/deep");
    auto sidecar = QLNXMLMetadataSidecar::sidecarWithType(Borneo);
    sidecar->setFileURL(QUrl::fromLocalFile(folder + '/'));
    for (const QString& name :
         {QStringLiteral("../../evil.mov"), QStringLiteral("x/../../../evil.mov"), QStringLiteral(".."),
          QStringLiteral("."), QStringLiteral("a%2F..%2Fb.mov")}) {
        // Only the path is computed in this loop; nothing is written yet. In the last name the
        // percent signs are literal characters, and decoding them would turn it into "a/../b.mov".
        sidecar->setMediaFileURL(QUrl::fromLocalFile(dir.filePath("meta/deep/") + name));
        const QString path = sidecar->sidecarPath();
        // This takes the text before the last slash without resolving "..", so a leftover
        // "meta/deep/../.." would not equal the folder.
        EXPECT_EQ(QFileInfo(path).path(), folder) << name.toStdString() << " -> " << path.toStdString();
        EXPECT_FALSE(QFileInfo(path).fileName().contains('/'));
    }
    // A name the system call would cut short, and no name at all: nothing is written, the
    // handler hears of it.
    for (const QString& mediaPath :
         {dir.filePath(QStringLiteral("bad") + QChar(0) + QStringLiteral("name.mov")), QStringLiteral("/")}) {
        const Written w = write(*sidecar, mediaPath, {item("k", "v")});
        EXPECT_TRUE(w.path.isEmpty());
        // One message for each attempt, even though there is no path to write to.
        ASSERT_EQ(w.errors.size(), 1);
        EXPECT_TRUE(w.errors[0].startsWith("Could not write XML sidecar to ")) << w.errors[0].toStdString();
    }
    // Hidden entries are listed too, so a temporary file left behind would also be noticed.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

TEST_F(SidecarTest, EmptyListKeepsEachDocumentsFixedParts)
{
    for (Type type : kAllTypes) {
        auto sidecar = QLNXMLMetadataSidecar::sidecarWithType(type);
        // An empty list still produces a document; what remains is the frame each system expects
        // around its fields.
        const Written w = write(*sidecar, media(), {});
        expectWellFormed(w.path);
        const QDomElement root = w.document.documentElement();
        EXPECT_TRUE(w.data.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << type;
        EXPECT_FALSE(w.data.contains("standalone"));
        switch (type) {
        case Cantemo:
            EXPECT_EQ(root.tagName(), "MetadataDocument");
            EXPECT_EQ(root.attribute("xmlns"), QLNCantemoMetadataSidecar::kVidispineSchemaNamespace);
            // The time span is written even without fields, and its open ends cover the whole
            // clip.
            EXPECT_EQ(childNames(root), QStringList{"timespan"});
            EXPECT_EQ(root.firstChildElement().attribute("start"), "-INF");
            EXPECT_EQ(root.firstChildElement().attribute("end"), "+INF");
            EXPECT_TRUE(childNames(root.firstChildElement()).isEmpty());
            break;
        case Axle: {
            EXPECT_EQ(root.tagName(), "metadata");
            EXPECT_EQ(childNames(root), (QStringList{"paths", "table"}));
            const QDomElement realpath = root.firstChildElement("paths").firstChildElement("realpath");
            EXPECT_EQ(realpath.attribute("type"), "unix-path");
            // The full path of the media file, not that of the sidecar document.
            EXPECT_EQ(realpath.text(), media());
            EXPECT_EQ(root.firstChildElement("table").attribute("name"), "metadatas");
            EXPECT_TRUE(childNames(root.firstChildElement("table")).isEmpty());
            break;
        }
        case CatDV: {
            // The raw bytes are checked for the exact declaration, and the parsed document for the
            // name it declares.
            EXPECT_TRUE(w.data.contains("<!DOCTYPE catdv>"));
            EXPECT_EQ(w.document.doctype().name(), "catdv");
            EXPECT_EQ(root.tagName(), "catdv");
            EXPECT_EQ(root.attribute("version"), "2.0");
            const QDomElement clip = root.firstChildElement("clip");
            EXPECT_EQ(clip.attribute("id"), "0");
            EXPECT_EQ(childNames(clip), (QStringList{"name", "metadata", "media"}));
            // The clip name keeps its extension, although the document's own file name drops it.
            EXPECT_EQ(clip.firstChildElement("name").text(), "clip.mov");
            EXPECT_TRUE(childNames(clip.firstChildElement("metadata")).isEmpty());
            EXPECT_EQ(clip.firstChildElement("media").attribute("id"), "0");
            EXPECT_EQ(clip.firstChildElement("media").firstChildElement("filePath").text(), media());
            break;
        }
        case Borneo:
            EXPECT_EQ(root.tagName(), "metadata");
            EXPECT_TRUE(childNames(root).isEmpty());
            break;
        }
    }
}

TEST_F(SidecarTest, EachTypeOfItemGivesItsTextInItemOrder)
{
    // Given in local time so that the clock reading expected in the Borneo document, 01:02:03,
    // holds in whatever zone the test runs.
    const QDateTime date(QDate(2026, 12, 15), QTime(1, 2, 3), Qt::LocalTime);
    auto token = item("Tokens", QVariantList{QStringLiteral("x")});
    // Token items are written with their filled-in text, so "Show 3" is expected and the raw token
    // "x" must not appear.
    token->setStringValue("Show 3");
    auto dateItem = item("Shot", date);
    const QLNMetadataItemList items{item("Title", "Final"), item("Take", 42), item("Ratio", 2.5),
                                    item("Live", true),     dateItem,         token};
    // Taken from the item itself, because this text varies with the machine's locale and zone.
    const QString longDate = dateItem->stringValue();
    // Without this, an empty date in the document would match an empty expectation.
    ASSERT_FALSE(longDate.isEmpty());
    for (Type type : kAllTypes) {
        auto sidecar = QLNXMLMetadataSidecar::sidecarWithType(type);
        const Written w = write(*sidecar, media(), items);
        expectWellFormed(w.path);
        // Borneo gets the date in ISO form, the others the long localised text.
        const QString dateText = type == Borneo ? QStringLiteral("2026-12-15T01:02:03") : longDate;
        // The order is part of the check. Numbers appear as plain text, and the bool true, being a
        // number item, appears as "1".
        const QList<std::pair<QString, QString>> expected{{"Title", "Final"}, {"Take", "42"},
                                                          {"Ratio", "2.5"},   {"Live", "1"},
                                                          {"Shot", dateText}, {"Tokens", "Show 3"}};
        EXPECT_EQ(pairs(type, w.document), expected) << type;
    }
    // Axle marks both columns as strings; CatDV keys the field by attribute.
    auto axle = QLNXMLMetadataSidecar::sidecarWithType(Axle);
    const Written axleWritten = write(*axle, media(), items);
    const QDomElement column = axleWritten.document.documentElement()
                                   .firstChildElement("table")
                                   .firstChildElement("row")
                                   .firstChildElement("column");
    // Only the first row is examined: its first column is labelled as the property and its second
    // as the value.
    EXPECT_EQ(column.attribute("name"), "property");
    EXPECT_EQ(column.attribute("type"), "string");
    EXPECT_EQ(column.nextSiblingElement().attribute("name"), "value");
    EXPECT_EQ(column.nextSiblingElement().attribute("type"), "string");
}

TEST_F(SidecarTest, HostileKeysAndValuesStayWellFormedAndComeBack)
{
    // Borneo names elements by key: a hostile key becomes a name, its value still comes back.
    const QLNMetadataItemList items{item(kHostile, kHostile), item("plain", kHostile),
                                    item("1 bad:key<", "v")};
    // The folder must exist, as the document is placed beside the media file. Its markup
    // characters matter because Axle and CatDV write the full media path into their documents.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QString::fromUtf8("dossier é&<")));
    const QString mediaPath = dir.filePath(QString::fromUtf8("dossier é&</clip \"&<日本>.mov"));
    for (Type type : kAllTypes) {
        auto sidecar = QLNXMLMetadataSidecar::sidecarWithType(type);
        const Written w = write(*sidecar, mediaPath, items);
        ASSERT_TRUE(w.errors.isEmpty()) << w.errors.join(',').toStdString();
        expectWellFormed(w.path);
        // A second parser has to accept the document too, since the pairs below are read from it.
        ASSERT_FALSE(w.document.isNull()) << type;
        const auto got = pairs(type, w.document);
        // Must hold before the entries are used by index.
        ASSERT_EQ(got.size(), 3) << type;
        if (type == Borneo) {
            EXPECT_EQ(got[0].second, kHostileAsStored);
            EXPECT_EQ(got[1], (std::pair<QString, QString>{"plain", kHostileAsStored}));
            // A name may not begin with a digit, so "_" goes in front, and the space, the colon
            // and the "<" each turn into "_": "1 bad:key<" becomes "_1_bad_key_".
            EXPECT_EQ(got[2].first, "_1_bad_key_");
        } else {
            EXPECT_EQ(got[0], (std::pair<QString, QString>{kHostileAsStored, kHostileAsStored})) << type;
            EXPECT_EQ(got[2].first, "1 bad:key<");
        }
        const QDomElement root = w.document.documentElement();
        if (type == CatDV) {
            // The text of an element includes that of its descendants, so this compares the path
            // and also shows that no other text sits beside it.
            EXPECT_EQ(root.firstChildElement("clip").firstChildElement("media").text(), mediaPath);
            EXPECT_EQ(root.firstChildElement("clip").firstChildElement("name").text(),
                      QFileInfo(mediaPath).fileName());
        }
        if (type == Axle) {
            EXPECT_EQ(root.firstChildElement("paths").text(), mediaPath);
        }
    }
    // An element cannot have an empty name, so an empty key becomes a single underscore.
    EXPECT_EQ(QLNXMLMetadataSidecar::xmlSafeName(""), "_");
    // Non-ASCII letters pass unchanged, as do digits, hyphens and dots after the first character.
    EXPECT_EQ(QLNXMLMetadataSidecar::xmlSafeName(QString::fromUtf8("Größe-1.x")),
              QString::fromUtf8("Größe-1.x"));
}

TEST_F(SidecarTest, WritingReplacesThePreviousDocumentAndNeverWritesThroughALink)
{
    auto sidecar = QLNXMLMetadataSidecar::sidecarWithType(Cantemo);
    write(*sidecar, media(), {item("k", "first")});
    Written w = write(*sidecar, media(), {item("k", "second")});
    // Exactly one pair is expected, which shows the second writing replaced the document and did
    // not add to it.
    EXPECT_EQ(pairs(Cantemo, w.document), (QList<std::pair<QString, QString>>{{"k", "second"}}));

    // A link planted at the document's place pointing elsewhere: the link is replaced, its
    // target untouched.
    QTemporaryDir outside;
    // Kept in a separate temporary folder so that the final listing of the media folder is not
    // affected by it.
    const QString target = outside.filePath("victim");
    QFile victim(target);
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.write("keep");
    victim.close();
    // The document must be removed first, because a link cannot be created where a file already
    // exists.
    ASSERT_TRUE(QFile::remove(w.path));
    ASSERT_TRUE(QFile::link(target, w.path));
    w = write(*sidecar, media(), {item("k", "third")});
    // The document's place now holds a regular file, which means the link itself was replaced and
    // not followed.
    EXPECT_FALSE(QFileInfo(w.path).isSymLink());
    EXPECT_EQ(pairs(Cantemo, w.document).value(0).second, "third");
    ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
    EXPECT_EQ(victim.readAll(), "keep");
    // No temporary files are left beside the document.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"clip.xml"}));
}

TEST_F(SidecarTest, MissingFolderIsReportedAndLaterWritingsGoOn)
{
    auto sidecar = QLNXMLMetadataSidecar::sidecarWithType(CatDV);
    sidecar->setFileURL(QUrl::fromLocalFile(dir.filePath("missing") + '/'));
    Written w = write(*sidecar, media(), {item("k", "v")});
    // Comparing the whole list shows that the failure is reported once, with the full path of the
    // document.
    EXPECT_EQ(w.errors, QStringList{"Could not write XML sidecar to " + dir.filePath("missing/clip.xml")});
    // The missing folder is not created on the way.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing")));
    // An empty URL sends the document back beside the media file. The same sidecar is used again,
    // so the earlier failure must not block later writings.
    sidecar->setFileURL(QUrl());
    w = write(*sidecar, media(), {item("k", "v")});
    EXPECT_TRUE(w.errors.isEmpty());
    expectWellFormed(w.path);
}

TEST(SidecarSettings, DestinationSettingsChooseClassAndFolder)
{
    struct Case {
        QVariantMap settings;
        // A null name marks the cases where the settings select no sidecar.
        const char* className; // none: no sidecar
        QString folder;
    };
    auto dest = [](bool on, int type, bool samePath, const QString& folder) {
        return QVariantMap{{DestinationSidecarMetadata, on},
                           {DestinationSidecarType, type},
                           {DestinationSameMetadataPathAsMovie, samePath},
                           {DestinationMetadataLocationPath, folder}};
    };
    // The folder applies only when the document is not kept beside the movie, so "/m" is ignored
    // in the first case. A path is cleaned before use, "/m/x/.." becoming "/m", and an empty one
    // counts as no folder. Types 0 and 5 lie just outside the known range and give no sidecar, as
    // do a switched-off setting and an empty map.
    const QList<Case> cases{
        {dest(true, 1, true, "/m"), typeid(QLNCatDVMetadataSidecar).name(), {}},
        {dest(true, 2, false, "/m/x/.."), typeid(QLNCantemoMetadataSidecar).name(), "/m"},
        {dest(true, 3, false, ""), typeid(QLNAxleMetadataSidecar).name(), {}},
        {dest(true, 4, false, "/meta"), typeid(QLNBorneoMetadataSidecar).name(), "/meta"},
        {dest(true, 0, false, "/meta"), nullptr, {}},
        {dest(true, 5, false, "/meta"), nullptr, {}},
        {dest(false, 1, false, "/meta"), nullptr, {}},
        {QVariantMap{}, nullptr, {}},
    };
    for (const Case& c : cases) {
        const auto sidecar = QLNXMLMetadataSidecar::sidecarForDestination(c.settings);
        if (!c.className) {
            EXPECT_FALSE(sidecar);
            continue;
        }
        ASSERT_TRUE(sidecar);
        // Dereferencing inside typeid gives the class of the actual object, not of the pointer's
        // base class.
        EXPECT_STREQ(typeid(*sidecar).name(), c.className);
        EXPECT_EQ(QLNXMLMetadataSidecar::localPath(sidecar->fileURL()), c.folder);
    }
}

namespace
{

// A writer base that records when the sidecar would be written and what its token items say.
class SidecarTimingWriter : public QLNBaseFileWriter, public QLNFileWriterDelegate
{
public:
    // The writer is its own delegate, so the token text asked for while naming segments and
    // filling items comes from the override below.
    SidecarTimingWriter() { setDelegate(this); }
    QString type() const override { return QStringLiteral("Test"); }
    MediaTime segmentDuration() const override { return MediaTime::make(3600, 1); }
    void cancelWriting() override {}
    void stopWriting() override {}

    QStringList events; // "start"/"end" per sidecar writing, with the token text

    void writeSidecar() override
    {
        // The base runs first, so the event records the token text as the base left it.
        QLNBaseFileWriter::writeSidecar();
        QString text;
        // The text stays empty when there is no token item, which gives events such as "start:".
        for (const auto& i : metadata())
            if (i->valueType() == QLNMetadataItem::TokenList)
                text = i->stringValue();
        events << QStringLiteral("%1:%2").arg(m_phase, text);
    }
    void segment()
    {
        // The phase is set before each call because the sidecar is written from inside it, and the
        // event takes whatever label is current then.
        m_phase = QStringLiteral("start");
        startNewSegment();
        m_phase = QStringLiteral("end");
        endSegment();
    }

    void fileWriterStartedToWriteAtURL(QLNFileWriter*, const QUrl&) override {}
    void fileWriterDidWriteSegmentNumberAtURL(QLNFileWriter*, uint64_t, const QUrl&) override {}
    void fileWriterFailedToCreateSegmentAtURL(QLNFileWriter*, const QUrl&) override {}
    void fileWriterStoppedWritingBecauseOfUnrecoverableIssueAtURL(QLNFileWriter*, const QUrl&) override {}
    void fileWriterMessageLevelShow(QLNFileWriter*, const QString&, int64_t, bool) override {}
    void fileWriterFinishedWriting(QLNFileWriter*) override {}
    // Ignores the tokens and answers with the counter alone, so "n2" in an event shows that the
    // second segment's counter was used.
    QString stringValueWithTokens(const QVariantList&, const QString&, const QString&, const QString&,
                                  const QDateTime&, bool, const QString&, uint64_t counter) override
    {
        return QStringLiteral("n%1").arg(counter);
    }

private:
    // Tells which half of a segment is running; it has a meaning only while a segment is being
    // started or ended.
    QString m_phase;
};

} // namespace

TEST(SidecarTiming, CreationSettingDecidesSegmentStartAndEnd)
{
    QTemporaryDir dir;
    struct Case {
        int creation;
        bool withItems;
        QStringList events; // two segments; token text is the counter the file name used
    };
    // Setting 0 writes at the start, 2 at the end and 1 at both, where start and end of a segment
    // share one counter: "start:n1", "end:n1", then "start:n2", "end:n2". Without items the end is
    // skipped, so setting 2 records nothing and setting 1 only its two starts.
    const QList<Case> cases{
        {0, true, {"start:n1", "start:n2"}}, {1, true, {"start:n1", "end:n1", "start:n2", "end:n2"}},
        {2, true, {"end:n1", "end:n2"}},     {2, false, {}},
        {1, false, {"start:", "start:"}}, // the start still fills in token text when there is any
    };
    for (const Case& c : cases) {
        // A new writer for each case lets the counter begin at 1 again, as the expected texts
        // require.
        SidecarTimingWriter w;
        w.setDestinationPath(dir.path());
        // The counter token in the name makes every segment's counter its own.
        w.setTokens(QVariantList{
            QVariant::fromValue(QLNToken::tokenWithCode(QStringLiteral("$$Counter"), "Counter"))});
        w.setMetadataSidecar(QLNXMLMetadataSidecar::sidecarWithType(Cantemo));
        w.setSidecarCreation(c.creation);
        if (c.withItems)
            w.setMetadata({item("t", QVariantList{QStringLiteral("$$Counter")})});
        // Two segments are needed to show that the second gets its own token text and does not
        // keep the first one's.
        w.segment();
        w.segment();
        EXPECT_EQ(w.events, c.events) << c.creation << c.withItems;
    }
}
