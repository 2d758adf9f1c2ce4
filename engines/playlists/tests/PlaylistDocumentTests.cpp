// Playlist files: Python's plistlib and xmllint read what we write, we read what plistlib writes,
// a round trip keeps the playlist, a change autosaves, a write replaces the file by rename, and
// bad files fail with the parser's error and change nothing.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <sys/stat.h>

#include "engines/playlists/Playlist.h"
#include "engines/playlists/tests/PlaybackTestSupport.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/PeerTools.h"

using namespace playbacktest;
using engines::PlaylistItemRef;

namespace
{

// The directory and the defaults are fixture members, so they are new for each test and outlive
// the playlists made in its body.
class PlaylistDocumentTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    // A playlist of a recorded clip and a media file, chained.
    std::unique_ptr<engines::Playlist> sample()
    {
        auto p = std::make_unique<engines::Playlist>(&defaults);
        p->setPlaylistDisplayName("Show Open");
        p->setChain(true);
        auto clip = std::make_shared<engines::VantrelPlaylistItem>();
        clip->setName("Goal");
        // The in and out points lie 7.5 seconds apart. They and the lengths below are exact in
        // binary, so a reloaded duration can be compared with plain equality.
        clip->setInPointTimeStamp(12.5);
        clip->setOutPointTimeStamp(20);
        p->addPlaylistItem(clip);
        p->addPlaylistItem(makeItem("Sting", 4));
        p->addPlaylistItem(makeItem("Promo", 30));
        return p;
    }
    static QStringList names(const engines::Playlist& p)
    {
        QStringList out;
        for (const PlaylistItemRef& item : p.items())
            out << item->name();
        return out;
    }

    QTemporaryDir dir;
    UserDefaults defaults{QString()};
};

} // namespace

TEST_F(PlaylistDocumentTest, PlistlibAndXmllintReadOurFiles)
{
    if (!peer::havePrograms({"python3", "xmllint"}))
        GTEST_SKIP() << "python3 or xmllint is missing";
    const auto p = sample();
    const QString file = path(p->uniqueID());
    Error error;
    ASSERT_TRUE(p->writeToURL(QUrl::fromLocalFile(file), engines::Playlist::fileType(), &error))
        << error.localizedDescription().toStdString();
    // This checks that the XML is well formed, not that it follows the plist format; plistlib
    // covers that next.
    const peer::ToolRun lint = peer::runTool("xmllint", {"--noout", file});
    EXPECT_EQ(lint.exitCode, 0) << lint.err.toStdString();
    // The script turns the file into one line of JSON. It sorts the keys, so their order in the
    // file does not matter, and looking up a missing key raises, which shows as a nonzero exit
    // code.
    const peer::ToolRun py = peer::runTool(
        "/usr/bin/python3",
        {"-c",
         "import json, plistlib, sys\n"
         "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
         "print(json.dumps({'keys': sorted(d), 'types': [i['type'] for i in d['playlistItems']],\n"
         "  'names': [i['name'] for i in d['playlistItems']], 'chain': d['chain'], 'loop': d['loop'],\n"
         "  'id': d['uniqueID'], 'name': d['displayName']}))",
         file});
    ASSERT_EQ(py.exitCode, 0) << py.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(py.out).object();
    // The whole list is compared, so a new top-level key in the written file has to be added here
    // as well.
    EXPECT_EQ(o.value("keys").toVariant().toStringList(),
              (QStringList{"chain", "displayName", "loop", "playlistItems", "uniqueID"}));
    EXPECT_EQ(o.value("types").toVariant().toList(), (QVariantList{1, 2, 2}));
    EXPECT_EQ(o.value("names").toVariant().toStringList(), (QStringList{"Goal", "Sting", "Promo"}));
    // toBool gives false for a value that is not a JSON boolean, so this also fails if chain is
    // written as the number 1.
    EXPECT_TRUE(o.value("chain").toBool());
    EXPECT_FALSE(o.value("loop").toBool());
    EXPECT_EQ(o.value("id").toString(), p->uniqueID());
    EXPECT_EQ(o.value("name").toString(), "Show Open");
}

TEST_F(PlaylistDocumentTest, APlistlibFileOfTypesOneThreeAndZeroLoadsTwoItems)
{
    if (!peer::havePrograms({"python3"}))
        GTEST_SKIP() << "python3 is missing";
    const QString file = path("ABC-123");
    // Seven entries go in: types 1 and 3 are kept, while type 0, no type, type 9, a text type and
    // a plain string are dropped without failing the load. The top-level key extra does not fail
    // it either, and the still loads though its path is made up.
    const peer::ToolRun py = peer::runTool(
        "/usr/bin/python3",
        {"-c",
         "import plistlib, sys\n"
         "items = [{'type': 1, 'name': 'Clip', 'uniqueID': 'C1', 'inPointTimeStamp': 1.0,\n"
         "          'outPointTimeStamp': 3.0, 'definedRate': 1.0, 'duration': 2.0, 'isExternal': False},\n"
         "         {'type': 3, 'name': 'Still', 'uniqueID': 'S1', 'fileURL': '/nonexistent/still.png',\n"
         "          'duration': 5.0, 'isExternal': True, 'validationStatus': 2},\n"
         "         {'type': 0, 'name': 'Nothing'}, {'name': 'No type'}, {'type': 9, 'name': 'Unknown'},\n"
         "         {'type': 'one', 'name': 'Text'}, 'not a dictionary']\n"
         "plistlib.dump({'uniqueID': 'ABC-123', 'displayName': 'From Python', 'chain': True,\n"
         "  'loop': 1, 'playlistItems': items, 'extra': [1, 2]}, open(sys.argv[1], 'wb'))",
         file});
    ASSERT_EQ(py.exitCode, 0) << py.err.toStdString();
    engines::Playlist p(&defaults);
    Error error;
    ASSERT_TRUE(p.readFromURL(QUrl::fromLocalFile(file), engines::Playlist::fileType(), &error))
        << error.localizedDescription().toStdString();
    ASSERT_EQ(p.playlistItemsCount(), 2);
    EXPECT_TRUE(p.playlistItemAtIndex(0)->isVantrelPlaylistItem());
    EXPECT_FALSE(p.playlistItemAtIndex(1)->isVantrelPlaylistItem());
    EXPECT_EQ(p.playlistItemAtIndex(1)->type(), 3);
    EXPECT_EQ(p.uniqueID(), "ABC-123");
    EXPECT_EQ(p.playlistDisplayName(), "From Python");
    EXPECT_TRUE(p.chain());
    EXPECT_TRUE(p.loop()) << "a number counts";
    EXPECT_FALSE(p.undoManager()->canUndo()) << "loading records no undo";
    EXPECT_EQ(p.playlistItemAtIndex(0)->playlist(), &p);
}

TEST_F(PlaylistDocumentTest, SaveAndReloadKeepThePlaylist)
{
    const auto p = sample();
    // The sample leaves loop off, so it is turned on here to show that the value comes from the
    // file and not from the default.
    p->setLoop(true);
    const QUrl url = QUrl::fromLocalFile(path(p->uniqueID()));
    ASSERT_TRUE(p->writeToURL(url, engines::Playlist::fileType(), nullptr));
    engines::Playlist back(&defaults);
    ASSERT_TRUE(back.readFromURL(url, engines::Playlist::fileType(), nullptr));
    EXPECT_EQ(back.uniqueID(), p->uniqueID());
    EXPECT_EQ(back.playlistDisplayName(), "Show Open");
    EXPECT_TRUE(back.chain());
    EXPECT_TRUE(back.loop());
    EXPECT_EQ(names(back), (QStringList{"Goal", "Sting", "Promo"}));
    EXPECT_EQ(back.playlistItemAtIndex(0)->uniqueID(), p->playlistItemAtIndex(0)->uniqueID());
    EXPECT_EQ(back.duration(), p->duration());
    EXPECT_EQ(back.fileURL(), url);
}

TEST_F(PlaylistDocumentTest, AWriteReplacesTheFileByRenameAndAChangeAutosaves)
{
    const auto p = sample();
    const QString file = path(p->uniqueID());
    ASSERT_TRUE(p->writeToURL(QUrl::fromLocalFile(file), engines::Playlist::fileType(), nullptr));
    struct stat before {
    };
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &before), 0);

    p->setAutosavingDelay(20);
    p->setPlaylistDisplayName("Renamed");
    // The file is opened anew by name on each try: a handle kept from before the replacement would
    // go on reading the old contents.
    ASSERT_TRUE(waitUntil([&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("Renamed");
    })) << "the rename was autosaved in place";
    struct stat after {
    };
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &after), 0);
    // The old file still exists while its replacement is written, so the two cannot share an inode
    // number; overwriting in place would have kept it.
    EXPECT_NE(before.st_ino, after.st_ino) << "a new file renamed into place, not the old one overwritten";
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{p->uniqueID()})
        << "no temporary file left";

    // An item's picture change autosaves too (no undo for it).
    ASSERT_TRUE(waitUntil([&] { return !p->hasUnautosavedChanges(); }));
    // The wait above clears the rename's own pending change; without it the next check could pass
    // even if the picture change went unnoticed.
    p->playlistItemAtIndex(1)->setThumbnailAsData(QByteArray("not a picture"));
    EXPECT_TRUE(p->hasUnautosavedChanges());
    EXPECT_TRUE(waitUntil([&] { return !p->hasUnautosavedChanges(); }));
    p->close();
}

TEST_F(PlaylistDocumentTest, BadFilesFailWithTheParsersErrorAndChangeNothing)
{
    const auto p = sample();
    const QString junk = path("junk");
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The text ends after a key, with no value and with dict and plist left open.
    f.write("<?xml version=\"1.0\"?><plist><dict><key>chain</key>");
    f.close();
    Error error;
    EXPECT_FALSE(p->readFromURL(QUrl::fromLocalFile(junk), engines::Playlist::fileType(), &error));
    EXPECT_EQ(error.domain(), PropertyListErrorDomain);
    EXPECT_FALSE(error.localizedDescription().isEmpty());
    // The failed read ran on a filled playlist, so these checks show that nothing was cleared or
    // half loaded and that the URL of the bad file was not taken over.
    EXPECT_EQ(names(*p), (QStringList{"Goal", "Sting", "Promo"}));
    EXPECT_EQ(p->playlistDisplayName(), "Show Open");
    EXPECT_TRUE(p->fileURL().isEmpty());

    // Wrong types are skipped key by key; an unsafe ID becomes a new safe one.
    for (const QString& id :
         {QStringLiteral("../../etc/x"), QStringLiteral(".."), QStringLiteral("a/b"), QString()}) {
        SCOPED_TRACE(id.toStdString());
        engines::Playlist q(&defaults);
        // The dictionary goes in directly, without a file, so only the handling of values is
        // tested. Text for chain, a number for displayName and text for playlistItems each fall
        // back: to the default setting, to the name Playlist and to an empty list.
        q.loadFromDict({{"uniqueID", id}, {"chain", "yes"}, {"displayName", 7}, {"playlistItems", "none"}});
        // An ID doubles as the file name in these tests, and one with a slash or made of two dots
        // would not name a file in the directory itself.
        EXPECT_TRUE(engines::Playlist::isSafeUniqueID(q.uniqueID()));
        EXPECT_NE(q.uniqueID(), id);
        EXPECT_EQ(q.chain(), defaults.boolForKey("ChainByDefault")) << "a string is no number";
        EXPECT_EQ(q.playlistDisplayName(), "Playlist");
        EXPECT_EQ(q.playlistItemsCount(), 0);
    }
}
