// Recorded-clip items in a session of fake inputs: linking to an input from a clip, validity,
// the saved form, relinking of copies, the playout dictionary, and the REST checks and forms
// read by Python's json.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QSignalSpy>

#include "engines/playlists/VantrelPlaylistItem.h"
#include "engines/playlists/tests/PlaylistTestSupport.h"
#include "playout/queue/QLNPlayoutItemKeys.h"

namespace e = engines;
namespace key = QLNPlayoutItemKey;
using namespace playlisttest;

namespace
{

// Both inputs run at 25 fps but start ten frames apart, so one time stamp falls on different file
// frames: 41 s is session frame 1025, which is frame 25 of A and frame 15 of B. An item linked to
// the wrong input therefore shows up in its in and out points.
class VantrelPlaylistItemTest : public SessionFixture
{
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        a = addInput(QStringLiteral("A"));
        b = addInput(QStringLiteral("B"));
        // A's recording started at session frame 1000, B's at 1010; both in 25 fps files.
        a->addRecords(1000, 0, 500);
        b->addRecords(1010, 0, 500);
        a->reader.url = QUrl::fromLocalFile(QStringLiteral("/rec/A.mov"));
        a->reader.bytes = 4096000;
        a->reader.header = 40 << 20;
    }
    FakeInput* a = nullptr;
    FakeInput* b = nullptr;
};

} // namespace

// The constructor takes name, times, timecode and input from the clip. The second half checks
// which input it picks when the clip's own cannot be used.
TEST_F(VantrelPlaylistItemTest, AClipLinksToItsInputOrTheDefaultPlaylistItemInput)
{
    Clip* clip = addClip(QStringLiteral("c1"), 41.0, 43.0, QStringLiteral("B"));
    clip->setInPointSMPTETime(QLNTimeValue(1025, 25, false));
    e::VantrelPlaylistItem item(*clip);
    EXPECT_EQ(item.input(), b);
    EXPECT_EQ(item.inputUniqueID(), QStringLiteral("B"));
    EXPECT_EQ(item.name(), QStringLiteral("Clip c1"));
    EXPECT_EQ(item.duration(), 2.0);
    // Status 2 is a linked item whose in and out points were accepted; 1 is invalid and 3 is
    // offline.
    EXPECT_EQ(item.validationStatus(), 2);
    EXPECT_EQ(item.dimensions(), (e::PlaylistItem::Dimensions{1920, 1080}));
    // An assertion that ends the test, because the next line dereferences the value.
    ASSERT_TRUE(item.inPointSMPTETime());
    EXPECT_EQ(item.inPointSMPTETime()->frameNumber(), 1025);
    // 41 s is session frame 1025: B's file frame 15.
    EXPECT_DOUBLE_EQ(item.inPointInSeconds(), 15.0 / 25);
    // 43 s is session frame 1075, 65 frames after B's first one.
    EXPECT_DOUBLE_EQ(item.outpointInSeconds(), 65.0 / 25);

    // The clip's input disabled (or unknown): the session's default playlist-item input.
    b->setEnabled(false);
    // A new item is built for each check, so it is the constructor's choice that is tested and not
    // a relinking of the item above.
    EXPECT_EQ(e::VantrelPlaylistItem(*clip).input(), session->defaultPlaylistItemInputEngine());
    EXPECT_EQ(e::VantrelPlaylistItem(*clip).input(), a);
    clip->input = QStringLiteral("nobody");
    EXPECT_EQ(e::VantrelPlaylistItem(*clip).input(), a);
}

// setInput both links and validates, so the times are set before it. Handing it the input it
// already has must neither validate again nor emit a signal.
TEST_F(VantrelPlaylistItemTest, SetInputValidatesAndTheSameInputChangesNothing)
{
    e::VantrelPlaylistItem item;
    EXPECT_EQ(item.type(), 1);
    EXPECT_EQ(item.validationStatus(), 3); // offline until linked
    EXPECT_FALSE(item.isLinkedToClip());
    EXPECT_TRUE(item.fileURL().isEmpty());
    EXPECT_EQ(item.inPointInSeconds(), 0);
    // 40 s is session frame 1000, the very first frame of A's file, and 42 s is file frame 50. The
    // first recorded frame is thus accepted as an in point.
    item.setInPointTimeStamp(40.0);
    item.setOutPointTimeStamp(42.0);
    item.setInput(a);
    EXPECT_EQ(item.validationStatus(), 2);
    EXPECT_EQ(item.fileURL(), a->reader.url);
    QSignalSpy spy(&item, &e::PlaylistItem::valueChanged);
    // The status is set to 1, which validation would not give for these times. If setInput(a)
    // looked at the item again, the 2 would come back and be noticed.
    item.setValidationStatus(1);
    // Drops what the status change emitted, so that only signals from the next setInput are
    // counted.
    spy.clear();
    item.setInput(a);
    EXPECT_TRUE(spy.isEmpty());
    EXPECT_EQ(item.validationStatus(), 1); // not looked at again
    // In and out on the same file frame: invalid (40.00 and 40.01 s are both session frame 1000).
    e::VantrelPlaylistItem same;
    same.setInPointTimeStamp(40.0);
    same.setOutPointTimeStamp(40.01);
    same.setInput(a);
    EXPECT_EQ(same.validationStatus(), 1);
    // Removing the input from an invalid item leaves it at 1; it does not go to 3 like an item
    // that was never linked.
    same.setInput(nullptr);
    EXPECT_EQ(same.validationStatus(), 1);
    EXPECT_EQ(same.inputUniqueID(), QStringLiteral("A")); // kept for relinking
}

// Times go in as session seconds and must come out as seconds within the recording's file.
TEST_F(VantrelPlaylistItemTest, PlayoutDictionaryOfARecordedClip)
{
    e::VantrelPlaylistItem item;
    item.setName(QStringLiteral("Goal"));
    // 44 s is session frame 1100, so file frame 100 or 4.0 s; 46 s is file frame 150 or 6.0 s.
    item.setInPointTimeStamp(44.0);
    item.setOutPointTimeStamp(46.0);
    // The rate travels as its own value: the in and out points below are the same as they would be
    // at full speed.
    item.setDefinedRate(0.5);
    item.setInput(a);
    const QVariantMap d = item.playbackDictionary();
    // The same ID is expected under three keys.
    EXPECT_EQ(d.value(key::itemUniqueID).toString(), item.uniqueID());
    EXPECT_EQ(d.value(key::playlistItemUniqueID).toString(), item.uniqueID());
    EXPECT_EQ(d.value(QStringLiteral("uniqueID")).toString(), item.uniqueID());
    EXPECT_EQ(d.value(key::itemDisplayName).toString(), QStringLiteral("Goal"));
    EXPECT_EQ(d.value(key::itemURL).toUrl(), a->reader.url);
    EXPECT_DOUBLE_EQ(d.value(key::itemInPoint).toDouble(), 100.0 / 25);
    EXPECT_DOUBLE_EQ(d.value(key::itemOutPoint).toDouble(), 150.0 / 25);
    EXPECT_TRUE(d.value(key::itemIsReplayClip).toBool());
    EXPECT_EQ(d.value(key::itemReplayClipBytesPerSecond).toULongLong(), 4096000u);
    // Widened before the shift, so the arithmetic is done in 64 bits; the value is 41943040 bytes.
    EXPECT_EQ(d.value(key::itemReplayClipHeaderSize).toULongLong(), uint64_t(40) << 20);
    EXPECT_EQ(d.value(key::itemPlaybackRate).toDouble(), 0.5);
    // Unlinked: no file, seconds 0.
    e::VantrelPlaylistItem unlinked;
    EXPECT_FALSE(unlinked.playbackDictionary().contains(key::itemURL));
    // A missing key also reads as 0 through value(), so this holds whether the entry is absent or
    // zero, unlike the URL, which must be absent.
    EXPECT_EQ(unlinked.playbackDictionary().value(key::itemReplayClipBytesPerSecond).toULongLong(), 0u);
}

// An input is saved and copied as its unique ID, not as a pointer. A copy therefore starts offline
// and finds its input again through the session.
TEST_F(VantrelPlaylistItemTest, SavedFormCopiesAndRelinking)
{
    e::VantrelPlaylistItem item;
    item.setInPointTimeStamp(44.0);
    item.setOutPointTimeStamp(46.0);
    item.setInPointSMPTETime(QLNTimeValue(1100, 25, false));
    item.setInput(b);
    const QVariantMap d = item.dictionaryRepresentation();
    EXPECT_EQ(d.value(QStringLiteral("inputUniqueID")).toString(), QStringLiteral("B"));
    EXPECT_EQ(d.value(QStringLiteral("inPointSMPTETime")).toUInt(),
              QLNTimeValue(1100, 25, false).dataValue());
    // An out point timecode was never set, and the key is left out instead of being written as
    // zero.
    EXPECT_FALSE(d.contains(QStringLiteral("outPointSMPTETime")));
    EXPECT_EQ(d.value(QStringLiteral("isExternal")).toBool(), false);

    const auto copy = item.copy();
    // The raw pointer is borrowed from copy, which has to stay in scope for as long as c is used.
    auto* c = static_cast<e::VantrelPlaylistItem*>(copy.get());
    // The copy stands for the same item and keeps its ID; no new one is made.
    EXPECT_EQ(c->uniqueID(), item.uniqueID());
    EXPECT_EQ(c->inputUniqueID(), QStringLiteral("B"));
    EXPECT_EQ(c->input(), nullptr);
    EXPECT_EQ(c->validationStatus(), 3);
    ASSERT_TRUE(c->inPointSMPTETime());
    EXPECT_EQ(c->inPointSMPTETime()->frameNumber(), 1100);
    // Looks up the kept ID among the session's inputs. Linking validates as well, which moves the
    // status from 3 to 2.
    c->updateWithSession(session.get());
    EXPECT_EQ(c->input(), b);
    EXPECT_EQ(c->validationStatus(), 2);

    // Wrongly typed values are skipped one by one.
    e::VantrelPlaylistItem bad({{"type", 1},
                                {"name", "N"},
                                {"inputUniqueID", 5},
                                {"inPointTimeStamp", "x"},
                                {"outPointTimeStamp", 9.0},
                                {"inPointSMPTETime", "tc"}});
    EXPECT_EQ(bad.name(), QStringLiteral("N"));
    // QVariant could turn the number 5 into the text "5". The empty ID shows that the stored type
    // decides, not whether a conversion exists.
    EXPECT_TRUE(bad.inputUniqueID().isEmpty());
    EXPECT_EQ(bad.inPointTimeStamp(), 0);
    EXPECT_EQ(bad.outPointTimeStamp(), 9.0);
    EXPECT_FALSE(bad.inPointSMPTETime());
}

// The checks run over clip, input and rate, and a later failure replaces the text of an earlier
// one: with input "Z" and rate 200 the caller reads about the rate. An item that already has an
// input needs no clip.
TEST_F(VantrelPlaylistItemTest, RestChecksTheLastFailingOneWins)
{
    addClip(QStringLiteral("c1"), 41.0, 43.0, QStringLiteral("A"));
    // The rate is given in percent and both ends are excluded: 99.9 passes while 100 and 0 fail. A
    // number sent as text, such as "50", fails too.
    const struct {
        QVariantMap json;
        bool linked;
        const char* error; // null: passes
    } cases[] = {
        {{}, false, "Missing 'browser_item_unique_id' value"},
        {{}, true, nullptr},
        {{{"browser_item_unique_id", "c1"}}, false, nullptr},
        {{{"browser_item_unique_id", "nope"}}, false, "Invalid 'browser_item_unique_id' value"},
        {{{"browser_item_unique_id", 7}}, false, "Invalid 'browser_item_unique_id' value"},
        {{{"browser_item_unique_id", "nope"}, {"input_unique_id", "Z"}},
         false,
         "Invalid 'input_unique_id' value'"},
        {{{"input_unique_id", "B"}}, true, nullptr},
        {{{"playback_rate", 99.9}}, true, nullptr},
        {{{"playback_rate", 25}}, true, nullptr},
        {{{"playback_rate", 100}}, true, "Invalid 'playback_rate' value"},
        {{{"playback_rate", "50"}}, true, "Invalid 'playback_rate' value"},
        // Zero and below would stop the clip or reverse it and divide its duration by zero.
        {{{"playback_rate", 0}}, true, "Invalid 'playback_rate' value"},
        {{{"playback_rate", -0.5}}, true, "Invalid 'playback_rate' value"},
        {{{"playback_rate", -1}}, true, "Invalid 'playback_rate' value"},
        {{{"input_unique_id", "Z"}, {"playback_rate", 200}}, true, "Invalid 'playback_rate' value"},
    };
    for (const auto& c : cases) {
        // Names the row by its JSON when a check in the loop fails.
        SCOPED_TRACE(QJsonDocument::fromVariant(c.json).toJson(QJsonDocument::Compact).toStdString());
        e::VantrelPlaylistItem item;
        if (c.linked)
            item.setInput(a);
        // New for each row, so a text left by an earlier row cannot satisfy the comparison.
        Error error;
        EXPECT_EQ(item.validateJSONDictionary(c.json, &error), c.error == nullptr);
        if (c.error) {
            EXPECT_EQ(error.localizedDescription(), QString::fromUtf8(c.error));
        }
        // The saved form stands for the item's state, so one comparison covers all saved values.
        // Rows that pass are only validated here, not applied.
        const QVariantMap before = item.dictionaryRepresentation();
        if (c.error) {
            EXPECT_FALSE(item.updateWithJSONDictionary(c.json, true, nullptr));
            EXPECT_EQ(item.dictionaryRepresentation(), before); // nothing applied
        }
    }
    // A new item from JSON without a clip is not made; with one it is linked.
    Error error;
    // Input "A" exists, but a new item is not linked yet when it is checked, so it needs a clip
    // just as in the table's first row.
    EXPECT_FALSE(e::PlaylistItem::itemWithJSONDictionary<e::VantrelPlaylistItem>({{"input_unique_id", "A"}},
                                                                                 true, &error));
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("Missing 'browser_item_unique_id' value"));
    const auto made = e::PlaylistItem::itemWithJSONDictionary<e::VantrelPlaylistItem>(
        {{"browser_item_unique_id", "c1"}}, true, nullptr);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->input(), a);
    EXPECT_EQ(made->name(), QStringLiteral("Clip c1"));
}

// Applies a clip, an input and a rate together, then lets another JSON reader confirm the key
// names and value types.
TEST_F(VantrelPlaylistItemTest, RestUpdateAndTheFormReadByPythonJson)
{
    if (!peer::havePrograms({"python3"}))
        GTEST_SKIP();
    addClip(QStringLiteral("c1"), 41.0, 43.0, QStringLiteral("A"));
    e::VantrelPlaylistItem item;
    // The clip belongs to A, yet the item ends on B: an input named in the JSON takes precedence
    // over the clip's. The 25 is percent and is stored as 0.25.
    ASSERT_TRUE(item.updateWithJSONDictionary(
        {{"browser_item_unique_id", "c1"}, {"input_unique_id", "B"}, {"playback_rate", 25}}, true, nullptr));
    EXPECT_EQ(item.input(), b);
    EXPECT_DOUBLE_EQ(item.definedRate(), 0.25);
    // Two seconds of material at a quarter of the speed last 2 / 0.25 = 8 seconds.
    EXPECT_DOUBLE_EQ(item.playbackDuration(), 8.0);
    const QByteArray json = QJsonDocument::fromVariant(item.JSONDictionary()).toJson();
    // The script takes the JSON from its first argument, as passed here, or else from standard
    // input. It prints two lines: the sorted keys, then the values.
    const peer::ToolRun run = python(QStringLiteral(R"(
import json, sys
d = json.loads(sys.stdin.read() if len(sys.argv) < 2 else sys.argv[1])
print(sorted(d.keys()))
print(d['type'], d['validation_status'], d['playback_status'], d['playback_rate'], d['in_point'],
      d['out_point'], d['input_unique_id'], d['duration'], d['name'])
)"),
                                     {QString::fromUtf8(json)});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QByteArray("['duration', 'in_point', 'input_unique_id', 'name', 'out_point', "
                                   "'playback_rate', 'playback_status', 'type', 'unique_id', "
                                   "'validation_status']"));
    // Python prints 41, 43 and 2 without a decimal point because the JSON carries them as whole
    // numbers. The rate leaves as the factor 0.25, although it is received in percent.
    EXPECT_EQ(lines[1], QByteArray("Vantrel Clip Valid Stopped 0.25 41 43 B 2 Clip c1"));
    // Locked: refused, nothing changes.
    item.setLocked(true);
    Error error;
    // 50 would pass the range check, so the refusal comes from the lock alone.
    EXPECT_FALSE(item.updateWithJSONDictionary({{"playback_rate", 50}}, true, &error));
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("Clip is playing"));
    EXPECT_DOUBLE_EQ(item.definedRate(), 0.25);
}

TEST_F(VantrelPlaylistItemTest, TheThumbnailIsAskedAtTheInPointOfTheRecording)
{
    ScriptedThumbnails service;
    // The clip starts at file frame 100, 4.0 s, and its middle would be 6.0 s, so the requested
    // time tells the two apart.
    Clip* clip = addClip(QStringLiteral("c1"), 44.0, 48.0, QStringLiteral("A"));
    e::VantrelPlaylistItem item(*clip);
    item.updateThumbnail();
    ASSERT_EQ(service.requests.size(), 2u); // no picture: asked again, then the default
    EXPECT_EQ(service.requests[0].url, a->reader.url);
    EXPECT_EQ(service.requests[0].width, 120);
    // 120 x 1080 / 1920 is 67.5, rounded up to 68.
    EXPECT_EQ(service.requests[0].height, 68);              // 1920 x 1080 from the session's video mode
    EXPECT_DOUBLE_EQ(service.requests[0].time, 100.0 / 25); // the in point, not the middle
    EXPECT_EQ(item.thumbnailAsData(), e::PlaylistItem::defaultMovieThumbnailData());
}
