// Media-file items over files made by ffmpeg: validation against ffprobe, offline and damaged
// files, modification dates, stills' durations, thumbnails opened by PIL, the saved form against
// plistlib and the REST form against Python's json.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "engines/playlists/ExternalPlaylistItem.h"
#include "engines/playlists/tests/PlaylistTestSupport.h"
#include "platform/foundation/PropertyList.h"
#include "playout/queue/QLNPlayoutItemKeys.h"

namespace e = engines;
namespace key = QLNPlayoutItemKey;
using namespace playlisttest;

namespace
{

// What ffprobe reports for one file. A value it does not report stays 0, so a sound file has a
// size of 0 by 0.
struct Probe {
    double duration = 0;
    int width = 0, height = 0;
};

Probe ffprobe(const QString& path)
{
    const peer::ToolRun run = peer::runTool(
        QStringLiteral("ffprobe"),
        {"-v", "error", "-show_entries", "format=duration:stream=width,height", "-of", "json", path});
    Probe p;
    const QJsonObject root = QJsonDocument::fromJson(run.out).object();
    p.duration = root.value("format").toObject().value("duration").toString().toDouble();
    for (const auto& s : root.value("streams").toArray()) {
        const QJsonObject o = s.toObject();
        // Audio streams have no width and are passed over. With several picture streams the last
        // one would count.
        if (o.contains("width")) {
            p.width = o.value("width").toInt();
            p.height = o.value("height").toInt();
        }
    }
    return p;
}

// The media files are made once for the whole suite and only read by the tests. A test that
// damages, deletes or redates a file works on a copy in its own folder.
class ExternalPlaylistItemTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Leaves media null, which SetUp takes as the sign to skip each test instead of failing
        // it.
        if (!peer::havePrograms({"ffmpeg", "ffprobe", "python3"}))
            return;
        media = new QTemporaryDir;
        const auto make = [](const QString& name, const QStringList& args) {
            const peer::ToolRun r = peer::runTool(
                QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args + QStringList{path(name)});
            return r.exitCode == 0;
        };
        // One file for each kind: a movie with sound, a movie without, a still and a sound. The &&
        // stops at the first file that cannot be made, and SetUp then fails the tests.
        made = make("h264.mov", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=2", "-f",
                                 "lavfi", "-i", "sine=frequency=440:duration=2", "-c:v", "libx264",
                                 "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"}) &&
               make("prores.mov", {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=1", "-c:v",
                                   "prores_ks", "-profile:v", "2"}) &&
               make("still.png", {"-f", "lavfi", "-i", "testsrc2=size=640x360", "-frames:v", "1"}) &&
               make("sound.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1.5"});
    }
    static void TearDownTestSuite()
    {
        delete media;
        // Reset so that the suite can be set up again in the same process, as in repeated runs,
        // without SetUp seeing a dangling pointer.
        media = nullptr;
    }
    void SetUp() override
    {
        if (!media)
            GTEST_SKIP() << "ffmpeg, ffprobe or python3 missing";
        ASSERT_TRUE(made);
        ASSERT_TRUE(dir.isValid());
        // Defaults go to a file in the test's own folder, so the user's settings neither influence
        // the results nor get changed by them.
        UserDefaults::standardUserDefaults().setStorePath(dir.filePath(QStringLiteral("defaults.plist")));
    }
    void TearDown() override
    {
        runUntil([] { return true; });
        // Taken off the test's file while its folder still exists; dir removes the folder when the
        // fixture is destroyed after this.
        UserDefaults::standardUserDefaults().setStorePath(QString());
    }
    static QString path(const QString& name) { return QDir(media->path()).filePath(name); }
    static QUrl url(const QString& name) { return QUrl::fromLocalFile(path(name)); }
    // A copy under another name in this test's folder.
    QString copyOf(const QString& name, const QString& as, qint64 length = -1)
    {
        const QString to = dir.filePath(as);
        // Removed first so that the same name can be used twice in a test, as when other content
        // takes a file's place.
        QFile::remove(to);
        QFile in(path(name)), out(to);
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
            return {};
        // A negative length copies everything; 3000 copies just the first 3000 bytes, which makes
        // a truncated file. Both files are closed when they go out of scope, before the caller
        // uses the path.
        out.write(length < 0 ? in.readAll() : in.read(length));
        return to;
    }
    static bool validated(const e::ExternalPlaylistItem& item)
    {
        // Status 0 means not yet validated. Any other result ends the wait, invalid and offline
        // included, so callers check which one they got. On an item validated before, it returns
        // true at once.
        return runUntil([&] { return item.validationStatus() != 0; });
    }

    QTemporaryDir dir;
    static inline QTemporaryDir* media = nullptr;
    static inline bool made = false;
};

} // namespace

TEST_F(ExternalPlaylistItemTest, FilesValidateToTheirTypesWithFFprobesDurationAndSize)
{
    // Types are 2 for a movie, 3 for a still and 4 for a sound. A null codec name means that the
    // codec is not checked, not that it has to be empty.
    const struct {
        const char* file;
        int type;
        const char* video;
        const char* audio;
    } cases[] = {
        {"h264.mov", 2, "H.264", "AAC"},
        {"prores.mov", 2, "Apple ProRes 422", nullptr},
        {"still.png", 3, nullptr, nullptr},
        {"sound.wav", 4, nullptr, "PCM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        e::ExternalPlaylistItem item(url(c.file));
        EXPECT_EQ(item.name(), QFileInfo(c.file).completeBaseName());
        ASSERT_TRUE(validated(item));
        EXPECT_EQ(item.validationStatus(), 2);
        EXPECT_EQ(item.type(), c.type);
        const Probe p = ffprobe(path(c.file));
        if (c.type == 3) {
            // A still has no length of its own to compare with ffprobe's, so it takes the default.
            EXPECT_EQ(item.duration(), 5.0); // the registered "StillImageDefaultDuration"
        } else {
            // At 25 frames a second one frame lasts 0.04 s: a difference of one frame passes, one
            // of two frames (0.08 s) does not.
            EXPECT_NEAR(item.duration(), p.duration, 0.05);
        }
        // Checked for the sound too, where both sides have to be 0 by 0.
        EXPECT_EQ(item.dimensions(), (e::PlaylistItem::Dimensions{p.width, p.height}));
        if (c.video) {
            EXPECT_EQ(item.videoCodec(), QString::fromUtf8(c.video));
        }
        if (c.audio) {
            EXPECT_EQ(item.audioCodec(), QString::fromUtf8(c.audio));
        }
        EXPECT_TRUE(item.lastModificationDate().isValid());
        // Dates are held in whole seconds, so one that was stored without fractions still compares
        // equal to the file's.
        EXPECT_EQ(item.lastModificationDate().time().msec(), 0);
        // The playout dictionary: the file from 0 to its duration; a still also says how long.
        const QVariantMap d = item.playbackDictionary();
        EXPECT_EQ(d.value(key::itemURL).toUrl(), url(c.file));
        EXPECT_EQ(d.value(key::itemInPoint).toDouble(), 0);
        EXPECT_EQ(d.value(key::itemOutPoint).toDouble(), item.duration());
        EXPECT_EQ(d.contains(key::itemDuration), c.type == 3);
        // Every valid item ends with a thumbnail (the note for the sound).
        ASSERT_TRUE(runUntil([&] { return !item.thumbnailAsData().isEmpty(); }));
        if (c.type == 4) {
            EXPECT_EQ(item.thumbnailAsData(), e::PlaylistItem::soundClipThumbnailData());
        }
    }
}

TEST_F(ExternalPlaylistItemTest, TheThumbnailOfA1080FileOpensInPILAt120By68)
{
    e::ExternalPlaylistItem item(url("h264.mov"));
    ASSERT_TRUE(validated(item));
    ASSERT_TRUE(runUntil([&] { return !item.thumbnailAsData().isEmpty(); }));
    EXPECT_NE(item.thumbnailAsData(), e::PlaylistItem::defaultMovieThumbnailData());
    const QString thumb = dir.filePath(QStringLiteral("thumb"));
    QFile f(thumb);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(item.thumbnailAsData());
    f.close();
    // Image.open reads little more than the header; load() forces the whole picture to be decoded,
    // so damaged data fails here.
    const peer::ToolRun run =
        python(QStringLiteral("from PIL import Image; import sys; "
                              "im = Image.open(sys.argv[1]); im.load(); print(im.size)"),
               {thumb});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // 1080 lines scaled from a width of 1920 to 120 give 67.5, rounded up to 68.
    EXPECT_EQ(run.out.trimmed(), QByteArray("(120, 68)"));
}

TEST_F(ExternalPlaylistItemTest, MissingTruncatedAndUnreadableFiles)
{
    // Missing: offline, also for a file that was valid once (a playlist loaded later).
    const QString gone = copyOf("prores.mov", "gone.mov");
    e::ExternalPlaylistItem item(QUrl::fromLocalFile(gone));
    // Validated while the file exists, so that there are dimensions to keep once it is gone.
    ASSERT_TRUE(validated(item));
    EXPECT_EQ(item.validationStatus(), 2);
    ASSERT_TRUE(QFile::remove(gone));
    // The status is still 2 at this point, so the wait below is for 3 and not for any nonzero
    // value, which would end it at once.
    item.performValidation();
    EXPECT_TRUE(runUntil([&] { return item.validationStatus() == 3; }));
    EXPECT_EQ(item.dimensions(), (e::PlaylistItem::Dimensions{1280, 720})); // kept
    // The dictionary claims a valid item (2), but loading looks at the file again and ends
    // offline. The saved fileURL is a plain path, not a URL string.
    e::ExternalPlaylistItem loaded({{"type", 2}, {"name", "x"}, {"fileURL", gone}, {"validationStatus", 2}});
    EXPECT_TRUE(runUntil([&] { return loaded.validationStatus() == 3; }));

    // Truncated: invalid.
    e::ExternalPlaylistItem cut(QUrl::fromLocalFile(copyOf("h264.mov", "cut.mov", 3000)));
    // FFmpeg writes a MOV file's index at the end unless told otherwise, so the first 3000 bytes
    // do not describe the streams. The file exists, hence invalid (1) and not offline (3), and no
    // type is found.
    ASSERT_TRUE(validated(cut));
    EXPECT_EQ(cut.validationStatus(), 1);
    EXPECT_EQ(cut.type(), 0);

    // Noise FFmpeg cannot open: answered later, never on the calling (main) thread.
    const QString noise = dir.filePath(QStringLiteral("noise.mov"));
    QFile n(noise);
    ASSERT_TRUE(n.open(QIODevice::WriteOnly));
    // 64 KiB of one repeated byte: a file that exists and can be read but has no container header.
    n.write(QByteArray(65536, '\x5a'));
    n.close();
    e::ExternalPlaylistItem bad(QUrl::fromLocalFile(noise));
    EXPECT_EQ(bad.validationStatus(), 0);
    ASSERT_TRUE(validated(bad));
    EXPECT_EQ(bad.validationStatus(), 1);
}

TEST_F(ExternalPlaylistItemTest, ANewModificationDateValidatesAgain)
{
    const QString file = copyOf("h264.mov", "take.mov");
    e::ExternalPlaylistItem item(QUrl::fromLocalFile(file));
    ASSERT_TRUE(validated(item));
    ASSERT_EQ(item.dimensions(), (e::PlaylistItem::Dimensions{1920, 1080}));
    const QDateTime first = item.lastModificationDate();

    // The same date: nothing is looked at again.
    item.setDuration(99);
    item.performValidationIfLastModificationDateChange();
    // The condition is never true, so this waits out the full 1.5 s and gives an unwanted
    // validation time to show itself.
    runUntil([] { return false; }, 1.5);
    EXPECT_EQ(item.duration(), 99);

    // Other content with a new date: validated again.
    {
        // The block closes the file before the item looks at it. Its date is set by hand, 30 s on,
        // because a copy made within the same second could carry the same whole-second date and go
        // unnoticed.
        QFile::remove(file);
        copyOf("prores.mov", "take.mov");
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(first.addSecs(30), QFileDevice::FileModificationTime));
    }
    item.performValidationIfLastModificationDateChange();
    // Waits for the new size, since the status is already nonzero from the first validation and
    // would not show that a second one had run.
    EXPECT_TRUE(runUntil([&] { return item.dimensions() == e::PlaylistItem::Dimensions{1280, 720}; }));
    EXPECT_EQ(item.lastModificationDate(), first.addSecs(30));
    // A date that cannot be read: not yet validated.
    QFile::remove(file);
    item.performValidationIfLastModificationDateChange();
    EXPECT_TRUE(runUntil([&] { return item.validationStatus() == 0; }));
}

TEST_F(ExternalPlaylistItemTest, StillDurationsAndPlaybackDuration)
{
    e::ExternalPlaylistItem still(url("still.png"));
    ASSERT_TRUE(validated(still));
    EXPECT_EQ(still.duration(), 5.0);
    // The lower limit for a still: 0.01 is raised to 0.05, while 7 below is taken as it is.
    still.setPlaybackDuration(0.01);
    EXPECT_EQ(still.duration(), 0.05);
    still.setPlaybackDuration(7);
    EXPECT_EQ(still.duration(), 7.0);

    e::ExternalPlaylistItem twelve;
    // A duration set before the file arrives is kept: the still has 12 s and not the default 5.
    twelve.setDuration(12);
    twelve.setFileURL(url("still.png"));
    ASSERT_TRUE(runUntil([&] { return twelve.type() == 3; }));
    EXPECT_EQ(twelve.duration(), 12.0);

    // The user's own setting.
    UserDefaults::standardUserDefaults().setValue(e::StillImageDefaultDurationKey, 2.5);
    e::ExternalPlaylistItem set(url("still.png"));
    ASSERT_TRUE(validated(set));
    EXPECT_EQ(set.duration(), 2.5);

    e::ExternalPlaylistItem movie(url("prores.mov"));
    ASSERT_TRUE(validated(movie));
    const double d = movie.duration();
    // A movie's length comes from its file, so the call that changed the still leaves it alone.
    movie.setPlaybackDuration(0.01);
    EXPECT_EQ(movie.duration(), d);
}

TEST_F(ExternalPlaylistItemTest, SavedFormsWithPlistlib)
{
    e::ExternalPlaylistItem item(url("h264.mov"));
    ASSERT_TRUE(validated(item));
    ASSERT_TRUE(runUntil([&] { return !item.thumbnailAsData().isEmpty(); }));
    // Two directions are tested: ours is written here and read by plistlib, theirs is written by
    // plistlib and loaded here.
    const QString ours = dir.filePath(QStringLiteral("ours.plist"));
    ASSERT_TRUE(PropertyList::writeFile(ours, item.dictionaryRepresentation()));
    const QString theirs = dir.filePath(QStringLiteral("theirs.plist"));
    // The script checks that the thumbnail is base64 on a single line. The item it writes is wrong
    // on purpose: an old name, a date that is not the file's, an outdated video codec and a number
    // where the audio codec's text belongs.
    const peer::ToolRun run = python(QStringLiteral(R"(
import plistlib, sys, base64, datetime
d = plistlib.load(open(sys.argv[1], 'rb'))
print(sorted((k, type(v).__name__) for k, v in d.items()))
assert '\n' not in d['thumbnailAsData'] and base64.b64decode(d['thumbnailAsData'])
print(d['type'], d['isExternal'], d['validationStatus'], d['video_codec'], d['audio_codec'], d['fileURL'] == sys.argv[3])
items = [{'type': 2, 'name': 'Old name', 'uniqueID': 'MF-1', 'fileURL': sys.argv[3], 'validationStatus': 2,
          'last_modification_date': datetime.datetime(2001, 1, 1), 'video_codec': 'old', 'audio_codec': 3,
          'definedRate': 0.0, 'duration': 2.0, 'isExternal': True}]
plistlib.dump(items[0], open(sys.argv[2], 'wb'))
)"),
                                     {ours, theirs, path("h264.mov")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    // The full list of saved keys with their types. A key added to the saved form, or one whose
    // type changes, has to be entered here in sorted order.
    EXPECT_EQ(lines[0],
              QByteArray("[('audio_codec', 'str'), ('definedRate', 'float'), ('duration', 'float'), "
                         "('fileURL', 'str'), ('isExternal', 'bool'), ('last_modification_date', "
                         "'datetime'), ('name', 'str'), ('thumbnailAsData', 'str'), ('type', 'int'), "
                         "('uniqueID', 'str'), ('validationStatus', 'int'), ('video_codec', 'str')]"));
    EXPECT_EQ(lines[1], QByteArray("2 True 2 H.264 AAC True"));

    // Loaded: renamed after its file, validated again (its date is not the file's); a saved rate
    // of 0 still gives a playable duration.
    const auto loaded = e::PlaylistItem::playlistItemWithDictionary(PropertyList::readFile(theirs).toMap());
    ASSERT_TRUE(loaded);
    auto* file = static_cast<e::ExternalPlaylistItem*>(loaded.get());
    EXPECT_EQ(file->uniqueID(), QStringLiteral("MF-1"));
    // The saved 'Old name' gives way to the file's base name, while the unique ID is kept as
    // saved.
    EXPECT_EQ(file->name(), QStringLiteral("h264"));
    // The saved codec shows until the new validation answers; the wait below sees it replaced by
    // H.264.
    EXPECT_EQ(file->videoCodec(), QStringLiteral("old"));
    // The number 3 is not text, so it is dropped and not turned into "3".
    EXPECT_EQ(file->audioCodec(), QStringLiteral(""));
    EXPECT_TRUE(runUntil([&] { return file->videoCodec() == QStringLiteral("H.264"); }));
    EXPECT_EQ(file->lastModificationDate(), item.lastModificationDate());
    EXPECT_EQ(file->playbackDuration(), file->duration());
    // A copy keeps the identity.
    EXPECT_EQ(file->copy()->uniqueID(), QStringLiteral("MF-1"));
}

TEST_F(ExternalPlaylistItemTest, RestFileURLsAndTheFormReadByPythonJson)
{
    const QString h264 = url("h264.mov").toString();
    // Accepted are file URLs with an absolute path and no host. Other schemes, bare paths,
    // relative names, empty text and numbers are refused.
    const struct {
        QVariant value;
        bool ok;
    } cases[] = {
        {h264, true},
        {QStringLiteral("file:///nowhere/at/all.mov"), true}, // a URL; the file may come later
        {QStringLiteral("http://example.com/a.mov"), false},
        {QStringLiteral("rtmp://example.com/live"), false},
        {QStringLiteral("concat:/a.mov|/b.mov"), false},
        {QStringLiteral("/media/a.mov"), false},
        {QStringLiteral("a.mov"), false},
        {QStringLiteral("file://host/a.mov"), false},
        {QStringLiteral(""), false},
        {5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toString().toStdString());
        e::ExternalPlaylistItem item;
        Error error;
        EXPECT_EQ(item.updateWithJSONDictionary({{"file_url", c.value}}, true, &error), c.ok);
        if (!c.ok) {
            EXPECT_EQ(error.localizedDescription(), QStringLiteral("Invalid 'file_url' value"));
            // A refused request must leave the item untouched, not only return false.
            EXPECT_TRUE(item.fileURL().isEmpty());
        }
    }
    e::ExternalPlaylistItem empty;
    Error error;
    // An item without a file needs 'file_url'; further down the same empty request passes because
    // the item has one by then.
    EXPECT_FALSE(empty.validateJSONDictionary({}, &error));
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("Missing 'file_url' value"));

    e::ExternalPlaylistItem item;
    ASSERT_TRUE(item.updateWithJSONDictionary({{"file_url", h264}}, true, nullptr));
    EXPECT_EQ(item.name(), QStringLiteral("h264"));
    // The update returns before the file has been examined, so the type is waited for before the
    // REST form is read.
    ASSERT_TRUE(runUntil([&] { return item.type() == 2; }));
    EXPECT_TRUE(item.validateJSONDictionary({}, nullptr));
    const QByteArray json = QJsonDocument::fromVariant(item.JSONDictionary()).toJson();
    const peer::ToolRun run = python(QStringLiteral(R"(
import json, sys
d = json.loads(sys.argv[1])
print(sorted(d.keys()))
print(d['type'], d['validation_status'], d['playback_status'], d['video_codec'], d['audio_codec'], d['file_url'] == sys.argv[2])
)"),
                                     {QString::fromUtf8(json), h264});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0],
              QByteArray("['audio_codec', 'duration', 'file_url', 'name', 'playback_status', 'type', "
                         "'unique_id', 'validation_status', 'video_codec']"));
    // The REST form gives type and status as words where the saved form has numbers: type 2 is
    // Movie and status 2 is Valid.
    EXPECT_EQ(lines[1], QByteArray("Movie Valid Stopped H.264 AAC True"));
    // A locked item refuses a request that is otherwise valid; the unchanged name shows that
    // nothing of it was applied.
    item.setLocked(true);
    EXPECT_FALSE(item.updateWithJSONDictionary({{"file_url", url("prores.mov").toString()}}, true, &error));
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("Clip is playing"));
    EXPECT_EQ(item.name(), QStringLiteral("h264"));
}

TEST_F(ExternalPlaylistItemTest, ResourceValuesAreReadAfreshOffTheMainThreadAndAnsweredOnTheQueue)
{
    const QString file = copyOf("still.png", "r.png");
    // A fixed past time in whole seconds, so it cannot be mistaken for the copy's own date and
    // compares exactly.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    }
    struct Answer {
        bool done = false, success = false, onMain = false;
        QVariant value;
        Error error;
    };
    const auto ask = [](const QString& k, const QString& p) {
        // Shared with the callback, so that an answer arriving after the wait has given up still
        // writes to live memory.
        auto a = std::make_shared<Answer>();
        e::ExternalPlaylistItem::getRessourceValueForKey(
            k, QUrl::fromLocalFile(p), true, dispatch::main(),
            [a](bool ok, const QVariant& v, const Error& err) {
                *a = {true, ok, dispatch::isMainThread(), v, err};
            });
        EXPECT_FALSE(a->done); // never answered inside the call
        EXPECT_TRUE(runUntil([a] { return a->done; }));
        return a;
    };
    auto a = ask(e::NSURLContentModificationDateKey, file);
    // The main queue was passed in, so the answer has to arrive on the main thread.
    EXPECT_TRUE(a->success && a->onMain);
    EXPECT_EQ(a->value.toDateTime(), when);
    // Changed behind its back: the new date, nothing cached.
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(when.addSecs(7), QFileDevice::FileModificationTime));
    }
    // Seven seconds on from the first answer: a cached date would fail the comparison.
    EXPECT_EQ(ask(e::NSURLContentModificationDateKey, file)->value.toDateTime(), when.addSecs(7));
    EXPECT_EQ(ask(e::NSURLFileSizeKey, file)->value.toLongLong(), QFileInfo(file).size());
    auto missing = ask(e::NSURLContentModificationDateKey, dir.filePath(QStringLiteral("none")));
    // A missing file is reported through the callback as well, with an error to go with it, and
    // not by staying silent.
    EXPECT_FALSE(missing->success);
    EXPECT_FALSE(missing->error.isNull());
}
