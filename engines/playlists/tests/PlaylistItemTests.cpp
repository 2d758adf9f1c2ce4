// The item base: its tables, defaults, saved and copied forms against Python's plistlib, the
// thumbnail rules over a scripted thumbnail service, and the REST lock.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>

#include "engines/playlists/ExternalPlaylistItem.h"
#include "engines/playlists/PlaylistItem.h"
#include "engines/playlists/VantrelPlaylistItem.h"
#include "engines/playlists/tests/PlaylistTestSupport.h"
#include "platform/foundation/PropertyList.h"
#include "session/model/Playlist.h"

namespace e = engines;
using namespace playlisttest;

namespace
{

// The buffer writes straight into bytes, so it has to be opened before the save. Tests compare
// thumbnails byte for byte with this result and, in the undo test, call it twice with the same
// size expecting equal PNG data.
QByteArray pngOf(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    // A QImage made from a size has undefined pixels; filling it is what makes two calls with one
    // size encode alike.
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A media-file item with a picture size and a file, without touching any file.
class SizedItem : public e::PlaylistItem
{
public:
    QUrl fileURL() const override { return url; }
    // With the in point at 0, an out point of 10 puts the middle of the file at 5.0 s, the time
    // the thumbnail test looks for.
    double outpointInSeconds() const override { return 10; }
    QUrl url = QUrl::fromLocalFile(QStringLiteral("/media/a.mov"));
};

} // namespace

TEST(PlaylistItem, ANewItemHasTheDefaults)
{
    e::PlaylistItem item;
    EXPECT_EQ(item.name(), QStringLiteral("New Playlist Item"));
    // By the tables tested below, 2 reads "Valid", while playback 0 is "Stopped" and type 0 is
    // "Unknown": a plain item needs no validation pass before it counts as valid.
    EXPECT_EQ(item.validationStatus(), 2);
    EXPECT_EQ(item.playbackStatus(), 0);
    EXPECT_EQ(item.type(), 0);
    EXPECT_EQ(item.definedRate(), 1.0);
    EXPECT_TRUE(item.thumbnailAsData().isEmpty());
    EXPECT_TRUE(item.thumbnail().isNull());
    EXPECT_FALSE(item.uniqueID().isEmpty());
    // The temporary item shows that the identity is made per object and is not a shared default.
    EXPECT_NE(e::PlaylistItem().uniqueID(), item.uniqueID());
}

TEST(PlaylistItem, TextTables)
{
    // Entries 0 to 4 are the texts of those values; the sixth is the text for a value outside the
    // table. An unlisted type falls back to "Vantrel Clip", not to "Unknown", so the fallback
    // differs from entry 0 here, while the other two tables fall back to their entry 0.
    const char* types[] = {"Unknown", "Vantrel Clip", "Movie", "Still Image", "Sound", "Vantrel Clip"};
    const char* playback[] = {"Stopped",          "Playing",         "Paused",
                              "Hold First Frame", "Hold Last Frame", "Stopped"};
    const char* validation[] = {"Not Yet Validated", "Invalid",           "Valid",
                                "Offline",           "Not Yet Validated", "Not Yet Validated"};
    for (int v = 0; v <= 5; ++v) {
        // The last round asks for 17, far outside the table, but still compares with entry 5.
        const int value = v == 5 ? 17 : v;
        EXPECT_EQ(e::PlaylistItem::stringFromPlaylistItemType(value), QLatin1String(types[v])) << value;
        EXPECT_EQ(e::PlaylistItem::stringFromPlaylistItemPlaybackStatus(value), QLatin1String(playback[v]));
        EXPECT_EQ(e::PlaylistItem::stringFromPlaylistItemValidationStatus(value),
                  QLatin1String(validation[v]));
    }
    // A positive rate below 1 is shown as a percentage, so 0.25 gives "25 %". From 1 up, and for a
    // negative rate, the text is the factor with one decimal, so -2 gives "-2.0 x" and not "-200
    // %".
    const struct {
        double rate;
        const char* text;
    } rates[] = {{0.5, "50 %"}, {1.0, "1.0 x"}, {-2.0, "-2.0 x"}, {2.0, "2.0 x"}, {0.25, "25 %"}};
    e::PlaylistItem item;
    for (const auto& r : rates) {
        item.setDefinedRate(r.rate);
        EXPECT_EQ(item.rateDescription(), QLatin1String(r.text)) << r.rate;
    }
    // The percentage is divided by 100 and rounded to four decimals, halves away from zero: 33.333
    // becomes 0.33333 and then 0.3333, 0.005 becomes 0.00005 and then 0.0001, and 0.004 falls to
    // 0. The negative case shows that the rounding mirrors around zero.
    const struct {
        double percentage, rate;
    } hundredths[] = {{100, 1.0},       {0.004, 0}, {0.005, 0.0001},
                      {33.333, 0.3333}, {50, 0.5},  {-0.005, -0.0001}};
    for (const auto& h : hundredths)
        EXPECT_DOUBLE_EQ(e::PlaylistItem::definedRateAsHundredthWithPercentage(h.percentage), h.rate)
            << h.percentage;
}

TEST(PlaylistItem, DerivedValuesAndTheirChangeReports)
{
    e::PlaylistItem item;
    QSignalSpy spy(&item, &e::PlaylistItem::valueChanged);
    item.setDuration(10);
    item.setDefinedRate(0.5);
    // The duration is divided by the rate: 10 s at half speed play for 20 s.
    EXPECT_DOUBLE_EQ(item.playbackDuration(), 20);
    QStringList keys;
    for (const auto& args : spy)
        keys << args.at(0).toString();
    // Each setter reports its own key first and then the values derived from it, and the list
    // comparison fixes that order. playbackDuration comes twice because both setters change it.
    EXPECT_EQ(keys, (QStringList{"duration", "playbackDuration", "definedRate", "playbackDuration",
                                 "rateDescription"}));
    // The two reports of setDuration come first, so index 2 is the definedRate report; its second
    // argument is the default rate held before 0.5 was set.
    EXPECT_EQ(spy.at(2).at(1).toDouble(), 1.0); // the old value
    spy.clear();
    item.setDefinedRate(0.5);
    EXPECT_TRUE(spy.isEmpty()); // no change, no report
    // A rate of 0 (or below) cannot divide the duration.
    item.setDefinedRate(0);
    EXPECT_DOUBLE_EQ(item.playbackDuration(), 10);
    item.setDefinedRate(-2);
    EXPECT_DOUBLE_EQ(item.playbackDuration(), 10);
    // Key-value coding: no value for the rate is 1.0; unknown keys are refused.
    EXPECT_TRUE(item.setValueForKey(QStringLiteral("definedRate"), QVariant()));
    // The rate was -2 just before, so 1.0 here really comes from the invalid QVariant and is not a
    // value left untouched.
    EXPECT_EQ(item.definedRate(), 1.0);
    EXPECT_TRUE(item.setValueForKey(QStringLiteral("clipEndBehavior"), 3));
    EXPECT_EQ(item.valueForKey(QStringLiteral("clipEndBehavior")).toInt(), 3);
    EXPECT_FALSE(item.setValueForKey(QStringLiteral("noSuchKey"), 1));
    item.setPlaybackStatus(1);
    EXPECT_TRUE(item.isPlaying());
}

TEST(PlaylistItem, UndoListsOfTheThreeClasses)
{
    e::PlaylistItem base;
    e::VantrelPlaylistItem clip;
    e::ExternalPlaylistItem file;
    // The undo keys are compared as sets, so their order is free, whereas the non-undoable keys
    // and the thumbnail key paths below are lists whose order counts.
    EXPECT_EQ(base.keysForValuesToObserveForUndo(), (QSet<QString>{"clipEndBehavior", "definedRate"}));
    EXPECT_EQ(clip.keysForValuesToObserveForUndo(),
              (QSet<QString>{"clipEndBehavior", "definedRate", "inputUniqueID"}));
    EXPECT_EQ(file.nonUndoableKeysAffectingPlaylist(),
              (QStringList{"thumbnailAsData", "lastModificationDate"}));
    EXPECT_EQ(base.presentablePropertyNameForKey(QStringLiteral("clipEndBehavior")),
              QStringLiteral("Clip end behavior"));
    // The clip class has its own wording for keys it shares with the base, and adds inputUniqueID
    // to both its undo set and its names.
    EXPECT_EQ(clip.presentablePropertyNameForKey(QStringLiteral("definedRate")),
              QStringLiteral("Clip playback speed"));
    EXPECT_EQ(clip.presentablePropertyNameForKey(QStringLiteral("inputUniqueID")),
              QStringLiteral("Selected input"));
    // isNull is stricter than isEmpty: a key without a presentable name must give a null string,
    // not merely an empty one.
    EXPECT_TRUE(base.presentablePropertyNameForKey(QStringLiteral("name")).isNull());
    EXPECT_EQ(clip.keyPathsForValueAffectingThumbnailData(), (QStringList{"input", "inPointTimeStamp"}));
    EXPECT_TRUE(e::PlaylistItem::VantrelPlaylistItemsPredicate(&clip));
    EXPECT_FALSE(e::PlaylistItem::VantrelPlaylistItemsPredicate(&file));
}

// The scripted service answers inside the request itself, so each result can be checked as soon as
// updateThumbnail returns, without running an event loop.
TEST(PlaylistItem, ThumbnailRequestsFollowTheSizeAndTimeRules)
{
    ScriptedThumbnails service;
    const QByteArray png = pngOf(120, 68);
    // The width is fixed at 120 and the height follows the picture's shape: 120 * 1080 / 1920 =
    // 67.5, rounded to 68, and 120 * 576 / 720 = 96.
    const struct {
        int w, h, expectedHeight;
    } sizes[] = {{1920, 1080, 68}, {720, 576, 96}};
    for (const auto& s : sizes) {
        SizedItem item;
        item.setType(2);
        item.setDimensions({s.w, s.h});
        // One answer for one expected request; a second request would find the script used up and
        // get empty bytes.
        service.answers = {png};
        service.requests.clear();
        item.updateThumbnail();
        // This must stop the test on failure, because the next lines index requests[0].
        ASSERT_EQ(service.requests.size(), 1u);
        EXPECT_EQ(service.requests[0].width, 120);
        EXPECT_EQ(service.requests[0].height, s.expectedHeight);
        EXPECT_DOUBLE_EQ(service.requests[0].time, 5.0); // the middle of a 10 s file
        EXPECT_FALSE(service.requests[0].precisely);
        EXPECT_EQ(item.thumbnailAsData(), png);
        // The answer is 120 by 68 for the 720 by 576 item too: the item keeps the bytes it is
        // given and does not fit them to the height it asked for.
        EXPECT_EQ(item.thumbnail().size(), QSize(120, 68));
        // Made once: asking again requests nothing.
        item.updateThumbnail();
        EXPECT_EQ(service.requests.size(), 1u);
    }
    // No picture in the middle: asked again at the in point, then the default picture.
    SizedItem item;
    item.setType(2);
    item.setDimensions({1920, 1080});
    service.requests.clear();
    // With no answers left, both requests receive empty data, which the item takes as "no
    // picture".
    service.answers = {};
    item.updateThumbnail();
    ASSERT_EQ(service.requests.size(), 2u);
    EXPECT_DOUBLE_EQ(service.requests[1].time, 0.0);
    EXPECT_EQ(item.thumbnailAsData(), e::PlaylistItem::defaultMovieThumbnailData());
    EXPECT_FALSE(item.thumbnail().isNull()); // our own picture opens
    // A sound gets the note without a request; no size or no file gives the movie picture.
    SizedItem sound;
    sound.setType(4);
    // The sound has both a size and a file, so only its type can be the reason that no request is
    // made.
    sound.setDimensions({1920, 1080});
    service.requests.clear();
    sound.updateThumbnail();
    EXPECT_TRUE(service.requests.empty());
    EXPECT_EQ(sound.thumbnailAsData(), e::PlaylistItem::soundClipThumbnailData());
    EXPECT_FALSE(QImage::fromData(sound.thumbnailAsData()).isNull());
    // The bare item has neither a picture size nor a file of its own.
    e::PlaylistItem bare;
    bare.updateThumbnail();
    EXPECT_TRUE(service.requests.empty());
    EXPECT_EQ(bare.thumbnailAsData(), e::PlaylistItem::defaultMovieThumbnailData());
}

TEST(PlaylistItem, SavedFormsReadByPlistlibAndWrittenByIt)
{
    // The independent reader is needed for the whole test, so without Python it is skipped rather
    // than failed.
    if (!peer::havePrograms({"python3"}))
        GTEST_SKIP();
    QTemporaryDir dir;
    e::PlaylistItem item;
    item.setName(QStringLiteral("Élan"));
    item.setDuration(12.5);
    item.setDefinedRate(0.5);
    const QByteArray png = pngOf(120, 68);
    item.setThumbnailAsData(png);
    const QString ours = dir.filePath(QStringLiteral("ours.plist"));
    ASSERT_TRUE(PropertyList::writeFile(ours, item.dictionaryRepresentation()));
    const QString theirs = dir.filePath(QStringLiteral("theirs.plist"));
    // The script does both directions in one run: it reads our file, printing the value types and
    // then the values, and writes a second file with deliberately wrong types for the item to
    // load. The Base64 text must hold no line breaks.
    const peer::ToolRun run = python(QStringLiteral(R"(
import plistlib, sys, base64
d = plistlib.load(open(sys.argv[1], 'rb'))
print(sorted((k, type(v).__name__) for k, v in d.items()))
assert '\n' not in d['thumbnailAsData']
assert base64.b64decode(d['thumbnailAsData']).startswith(b'\x89PNG')
print(d['name'], d['type'], d['definedRate'], d['duration'], d['isExternal'])
bad = {'type': 2, 'name': 7, 'uniqueID': 'U-1', 'definedRate': 'fast', 'duration': 3.0,
       'thumbnailAsData': 'not base64 !!', 'isExternal': True}
plistlib.dump(bad, open(sys.argv[2], 'wb'))
)"),
                                     {ours, theirs});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Exactly two lines are expected, the sorted key and type pairs and then the values, so any
    // further print in the script breaks the checks below.
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    // Python's type names tell integers, reals and booleans apart, which a comparison of values
    // alone would miss, since False equals 0 there.
    EXPECT_EQ(lines[0],
              QByteArray("[('definedRate', 'float'), ('duration', 'float'), ('isExternal', 'bool'), "
                         "('name', 'str'), ('thumbnailAsData', 'str'), ('type', 'int'), "
                         "('uniqueID', 'str')]"));
    EXPECT_EQ(lines[1], QStringLiteral("Élan 0 0.5 12.5 False").toUtf8());

    // Wrong types are skipped key by key; bad Base64 leaves no thumbnail, and one is then made.
    e::PlaylistItem loaded(PropertyList::readFile(theirs).toMap());
    // The name is a number and the rate a string in that file, so both keep their defaults, while
    // the well-typed identity, duration and type are taken over.
    EXPECT_EQ(loaded.uniqueID(), QStringLiteral("U-1"));
    EXPECT_EQ(loaded.name(), QStringLiteral("New Playlist Item"));
    EXPECT_EQ(loaded.definedRate(), 1.0);
    EXPECT_EQ(loaded.duration(), 3.0);
    EXPECT_EQ(loaded.type(), 2);
    EXPECT_TRUE(loaded.thumbnailAsData().isEmpty());
    loaded.updateThumbnail();
    EXPECT_FALSE(loaded.thumbnailAsData().isEmpty());
}

TEST(PlaylistItem, CopiesAndArchivesKeepTheIdentityAndMakeNothingFromBadBytes)
{
    e::VantrelPlaylistItem clip;
    clip.setName(QStringLiteral("Goal"));
    clip.setInputUniqueID(QStringLiteral("IN-A"));
    const auto copy = clip.copy();
    // copy() hands back a base pointer; the cast proves that the clip class survived and was not
    // sliced to the base.
    ASSERT_TRUE(dynamic_cast<e::VantrelPlaylistItem*>(copy.get()));
    EXPECT_EQ(copy->uniqueID(), clip.uniqueID());
    EXPECT_EQ(copy->name(), QStringLiteral("Goal"));

    const auto pasted = e::PlaylistItem::playlistItemWithArchivedData(clip.archivedData());
    // Bad archives give a null pointer, so this has to hold before the pasted item is used.
    ASSERT_TRUE(pasted);
    EXPECT_TRUE(pasted->isVantrelPlaylistItem());
    EXPECT_EQ(pasted->uniqueID(), clip.uniqueID());
    // The static_cast relies on the archive restoring the clip class, as the check two lines up
    // expects.
    EXPECT_EQ(static_cast<e::VantrelPlaylistItem*>(pasted.get())->inputUniqueID(), QStringLiteral("IN-A"));

    // The dictionary inside would name a usable type; the data is refused because its root is an
    // array.
    const QByteArray arrayPlist = PropertyList::toXml(QVariantList{QVariantMap{{"type", 1}}});
    // After unreadable, empty and array data come dictionaries that fail on the type alone:
    // missing, 0, the string "1" instead of a number, and the unknown 9.
    for (const QByteArray& bad :
         {QByteArray("garbage"), QByteArray(), arrayPlist, PropertyList::toXml(QVariantMap{{"name", "x"}}),
          PropertyList::toXml(QVariantMap{{"type", 0}}), PropertyList::toXml(QVariantMap{{"type", "1"}}),
          PropertyList::toXml(QVariantMap{{"type", 9}})})
        EXPECT_FALSE(e::PlaylistItem::playlistItemWithArchivedData(bad)) << bad.left(60).toStdString();
}

TEST(PlaylistItem, ALockedItemRefusesRestUpdates)
{
    e::VantrelPlaylistItem clip;
    clip.setLocked(true);
    Error error;
    // The lock is tested before anything is applied, so the rate checked below is still the
    // default 1.0 although the update names a new one.
    EXPECT_FALSE(clip.updateWithJSONDictionary({{"playback_rate", 50}}, true, &error));
    EXPECT_EQ(error.domain(), QStringLiteral("API Error"));
    EXPECT_EQ(error.code(), -1);
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("Clip is playing"));
    EXPECT_EQ(clip.definedRate(), 1.0);
    e::PlaylistItem base;
    // An unlocked item accepts an empty update, which shows that the refusal below comes from the
    // lock and not from the empty dictionary.
    EXPECT_TRUE(base.updateWithJSONDictionary({}, true, nullptr));
    base.setLocked(true);
    EXPECT_FALSE(base.validateJSONDictionary({}, nullptr)); // no error pointer: just NO
}

TEST(PlaylistItem, ThumbnailAffectingChangesRemakeThePictureOnlyWhileThePlaylistRecordsUndo)
{
    // The clip keeps a pointer to this playlist, so the playlist is declared first and outlives
    // it. The flag lets the test switch undo registration without a real undo stack.
    struct UndoPlaylist : ::Playlist {
        bool isUndoRegistrationEnabled() const override { return on; }
        bool on = false;
    } playlist;
    ScriptedThumbnails service;
    e::VantrelPlaylistItem clip;
    // A 4 by 4 picture cannot be mistaken for the default one, so the checks tell a kept thumbnail
    // from a remade one.
    clip.setThumbnailAsData(pngOf(4, 4));
    clip.setPlaylist(&playlist);
    clip.setInPointTimeStamp(5); // registration off: loading or undo bookkeeping
    EXPECT_FALSE(clip.thumbnailAsData().isEmpty());
    EXPECT_EQ(clip.thumbnailAsData(), pngOf(4, 4));
    playlist.on = true;
    // inPointTimeStamp is one of the clip's key paths affecting the thumbnail; only the playlist's
    // flag differs from the call above.
    clip.setInPointTimeStamp(6);
    // The old picture is dropped and a new one made (an unlinked clip has no file: the default).
    EXPECT_EQ(clip.thumbnailAsData(), e::PlaylistItem::defaultMovieThumbnailData());
}
