/*
 * Exercises presets and their controller through the public interface: tree contents, channel
 * maps, user presets, tolerance of bad dictionaries, and the property list format. Tests that use
 * the shared controller run on a fixture that rebuilds its tree, while the others create presets
 * directly. The expected names, numbers and orders are written out literally, so a change to the
 * recommended presets has to be made here too. One test starts /usr/bin/python3 and fails where
 * that is not available.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/foundation/PropertyList.h"
#include "platform/testing/TestStrings.h"
#include "recorder/encoders/QLNEncoderSettingsKeys.h"
#include "recorder/encoders/QLNH264Encoder.h"
#include "recorder/engine/QLNRecordingSettingsKeys.h"
#include "session/presets/AudioVideoPresetController.h"

namespace
{

class PresetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The controller lives as long as the process, so user presets from an earlier test would
        // still be there. Rebuilding drops them, and the refresh has to follow for the flat list
        // to lose them as well.
        controller().addRecommendedAudioVideoPresets();
        controller().refreshAudioVideoPresets();
    }
    static AudioVideoPresetController& controller()
    {
        return AudioVideoPresetController::sharedAudioVideoPresetController();
    }
};

// Tags and device channels of one track's map.
std::vector<std::pair<int, int>> mapOf(const AudioVideoPreset& p, int track)
{
    std::vector<std::pair<int, int>> out;
    // The track must exist, since the result of audioTrackAtIndex is dereferenced unchecked. A
    // track without a map gives an empty list. In each pair the tag comes first and the device
    // channel second.
    for (const QVariant& e : p.audioTrackAtIndex(track)->value(AudioVideoPresetAudioTrackChannelMap).toList())
        out.emplace_back(e.toMap().value(AudioVideoPresetAudioTrackTag).toInt(),
                         e.toMap().value(AudioVideoPresetAudioTrackDeviceChannel).toInt());
    return out;
}

} // namespace

TEST_F(PresetTest, TreeAndFlatListHoldTheTwelveRecommendedPresetsInOrder)
{
    QStringList names;
    for (const AudioVideoPresetRef& p : controller().audioVideoPresets()) {
        names.append(p->name());
        EXPECT_TRUE(p->isRecommendedPreset());
        // Recommended presets use their name as identifier, which lets the default identifiers be
        // written as plain names.
        EXPECT_EQ(p->audioVideoPresetUniqueID(), p->name());
    }
    // Five ProRes presets, six H.264 ones and the passthrough make twelve. The comparison covers
    // order too, which follows the groups and then the presets inside each group.
    EXPECT_EQ(names,
              (QStringList{q("Apple ProRes 422 (Proxy)"), q("Apple ProRes 422 (LT)"), q("Apple ProRes 422"),
                           q("Apple ProRes 422 (HQ)"), q("Apple ProRes 4444"), q("H.264 SD NTSC"),
                           q("H.264 SD PAL"), q("H.264 720p"), q("H.264 1080"), q("H.264 UHD 25/30"),
                           q("H.264 UHD 50/60"), q("Uncompressed (Passthrough)")}));

    const auto& tree = controller().audioVideoPresetsTree();
    // Asserted and not just expected, because the lines below index both groups.
    ASSERT_EQ(tree.size(), 2);
    EXPECT_EQ(tree[0]->parent, q("RECOMMENDED PRESETS"));
    EXPECT_EQ(tree[1]->parent, q("USER PRESETS"));
    EXPECT_TRUE(tree[1]->children.isEmpty());
    QStringList groups;
    // std::get throws if a child is a preset, so this loop also checks that the recommended group
    // holds nothing but groups.
    for (const AudioVideoPresetTreeNode& n : tree[0]->children)
        groups.append(std::get<AudioVideoPresetGroupRef>(n)->parent);
    EXPECT_EQ(groups, (QStringList{q("Apple ProRes"), q("DNxHD"), q("H.264"), q("JPEG 2000"),
                                   q("Pro Codecs (SD)"), q("Pro Codecs (HD & 4K)"), q("Uncompressed")}));

    // Rebuilding drops user presets and does not double the recommended ones.
    controller().addAnUserAudioVideoPreset();
    // Adding a user preset has brought the flat list to 13. After the rebuild it must be 12 again:
    // 13 would mean that the user preset survived, 24 or more that the recommended ones were
    // appended instead of replaced.
    controller().addRecommendedAudioVideoPresets();
    controller().refreshAudioVideoPresets();
    EXPECT_EQ(controller().audioVideoPresets().size(), 12);
}

TEST_F(PresetTest, RecommendedPresetContents)
{
    const AudioVideoPresetRef hq = controller().audioVideoPresetWithName(q("Apple ProRes 422 (HQ)"));
    ASSERT_TRUE(hq);
    EXPECT_EQ(hq->videoEncoderClassDescription(), q("QLNProResEncoder"));
    // The bytes 61 70 63 68 are the characters "apch", first character highest.
    EXPECT_EQ(hq->videoEncoderSettings()->value(QLNEncoderSettingsKeys::codec).toUInt(), 0x61706368u);
    ASSERT_EQ(hq->audioTracksCount(), 1);
    EXPECT_EQ(hq->audioTrackAtIndex(0)->value(AudioVideoPresetAudioTrackTypeKey).toInt(), 16);
    // The track builder sets 24 and the recommended list then overrides it with 16 for the 422
    // presets. The 4444 preset below skips that override and stays at 24.
    EXPECT_EQ(
        hq->audioEncoderSettingsForAudioTrackAtIndex(0)->value(QLNEncoderSettingsKeys::sampleSize).toInt(),
        16);
    // In a 16-channel track each entry has tag 9, so the last one pairs 9 with device channel 16.
    EXPECT_EQ(mapOf(*hq, 0).back(), std::make_pair(9, 16));

    const AudioVideoPresetRef p4444 = controller().audioVideoPresetWithName(q("Apple ProRes 4444"));
    ASSERT_EQ(p4444->audioTracksCount(), 2);
    // The first stereo track takes source channels 1 and 2, so the second has 3 and 4. The tags 2
    // and 3 come from the track type and do not move with the channels.
    EXPECT_EQ(mapOf(*p4444, 1), (std::vector<std::pair<int, int>>{{2, 3}, {3, 4}}));
    EXPECT_EQ(
        p4444->audioEncoderSettingsForAudioTrackAtIndex(1)->value(QLNEncoderSettingsKeys::sampleSize).toInt(),
        24);

    const AudioVideoPresetRef uhd = controller().audioVideoPresetWithName(q("H.264 UHD 50/60"));
    const QVariantMap v = *uhd->videoEncoderSettings();
    EXPECT_EQ(v.value(QLNEncoderSettingsKeys::profileLevel).toString(), kVTProfileLevel_H264_High_AutoLevel);
    EXPECT_EQ(v.value(QLNEncoderSettingsKeys::bitrate).toInt(), 60000000);
    EXPECT_EQ(v.value(QLNEncoderSettingsKeys::width).toInt(), 3840);
    EXPECT_EQ(uhd->audioTrackAtIndex(0)->value(AudioVideoPresetAudioEncoderClass).toString(),
              q("QLNAACEncoder"));
    EXPECT_EQ(uhd->audioTrackAtIndex(0)->value(AudioVideoPresetAudioTrackLanguage).toString(), q("eng"));
    EXPECT_EQ(
        uhd->audioEncoderSettingsForAudioTrackAtIndex(0)->value(QLNEncoderSettingsKeys::bitrate).toInt(),
        320);

    const QString def =
        AudioVideoPresetController::defaultRecommendedAudioPresetUniqueIDForDestinationType(0);
    EXPECT_EQ(def, q("Apple ProRes 422"));
    EXPECT_EQ(controller().audioVideoPresetWithUniqueID(def)->name(), q("Apple ProRes 422"));
    // Type 7 stands for any value without a case of its own; it must fall back to the same
    // identifier as type 0.
    EXPECT_EQ(AudioVideoPresetController::defaultRecommendedAudioPresetUniqueIDForDestinationType(7), def);
    EXPECT_TRUE(
        AudioVideoPresetController::defaultRecommendedAudioPresetUniqueIDForDestinationType(2).isEmpty());
    // The identifier for type 1 belongs to none of the recommended presets, so the lookup gives
    // null and a caller has to be ready for that.
    EXPECT_FALSE(controller().audioVideoPresetWithUniqueID(
        AudioVideoPresetController::defaultRecommendedAudioPresetUniqueIDForDestinationType(1)));

    // Lookups by list keep the flat-list order and repeat a preset for each equal entry.
    const auto found = controller().audioVideoPresetsWithNames(
        {q("H.264 720p"), q("Apple ProRes 422"), q("H.264 720p"), q("missing")});
    // Four names go in and three presets come out: the ProRes preset once, the 720p preset twice,
    // and nothing for the unknown name. ProRes is first although it was asked for second.
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found[0]->name(), q("Apple ProRes 422"));
    EXPECT_EQ(found[1]->name(), q("H.264 720p"));
    EXPECT_EQ(found[2]->name(), q("H.264 720p"));
}

TEST(AudioVideoPresetTest, ChannelMapsOfEveryTrackType)
{
    using Map = std::vector<std::pair<int, int>>;
    // Each row gives a track type and the map that addAudioTrack must derive from it. Device
    // channels simply count up from 1, and only the tags depend on the type: 3 and 5 to 8 begin
    // with 2, 3, 1, and of these 6 and 8 put tag 8 in fourth place. Types 12 and 0 get no entries.
    const struct {
        int type;
        Map expected;
    } cases[] = {
        {1, {{1, 1}}},
        {2, {{2, 1}, {3, 2}}},
        {3, {{2, 1}, {3, 2}, {1, 3}}},
        {4, {{2, 1}, {3, 2}, {4, 3}, {5, 4}}},
        {5, {{2, 1}, {3, 2}, {1, 3}, {4, 4}, {5, 5}}},
        {6, {{2, 1}, {3, 2}, {1, 3}, {8, 4}, {4, 5}, {5, 6}}},
        {7, {{2, 1}, {3, 2}, {1, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}},
        {8, {{2, 1}, {3, 2}, {1, 3}, {8, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}}},
        {12, {}},
        {0, {}},
    };
    for (const auto& c : cases) {
        // A fresh preset for each row keeps the track under test at index 0.
        AudioVideoPreset p;
        p.addAudioTrack({{AudioVideoPresetAudioTrackTypeKey, c.type}});
        EXPECT_EQ(mapOf(p, 0), c.expected) << "type " << c.type;
    }
    // The large types share one rule: as many entries as the type says, all with tag 9, on device
    // channels 1 up to the type.
    for (int type : {16, 32, 64, 128}) {
        AudioVideoPreset p;
        p.addAudioTrack({{AudioVideoPresetAudioTrackTypeKey, type}});
        const Map m = mapOf(p, 0);
        // Stops the test on a wrong size, because the loop below indexes the map up to the type.
        ASSERT_EQ(int(m.size()), type);
        for (int i = 0; i < type; ++i)
            EXPECT_EQ(m[i], std::make_pair(9, i + 1));
    }

    // A track that brings its own map keeps it; a new type replaces map and type.
    AudioVideoPreset p;
    p.addAudioTrack({{AudioVideoPresetAudioTrackTypeKey, 16},
                     {AudioVideoPresetAudioTrackChannelMap,
                      QVariantList{QVariantMap{{AudioVideoPresetAudioTrackTag, 9},
                                               {AudioVideoPresetAudioTrackDeviceChannel, 7}}}}});
    // Type 16 alone would give sixteen entries; the single supplied entry shows that the derived
    // map is used only when the track has none.
    EXPECT_EQ(mapOf(p, 0), (Map{{9, 7}}));
    // Appends a second track, at index 1, with a sixteen-entry map. The next call takes the type
    // first and the index second, and must shrink that map to the two entries of type 2.
    AudioVideoPresetController::buildAudioTracksForAudioVideoPreset(p, 1, 16);
    p.setAudioTrackType(2, 1);
    EXPECT_EQ(mapOf(p, 1), (Map{{2, 1}, {3, 2}}));
    EXPECT_EQ(p.audioTrackAtIndex(1)->value(AudioVideoPresetAudioTrackTypeKey).toInt(), 2);
}

TEST(AudioVideoPresetTest, BuiltTracksTakeConsecutiveSourceChannels)
{
    AudioVideoPreset quad;
    AudioVideoPresetController::buildQuadMonoDefaultAudioTracksForAudioVideoPreset(quad);
    ASSERT_EQ(quad.audioTracksCount(), 4);
    for (int i = 0; i < 4; ++i) {
        // Type 1 derives the entry (1, 1), and the builder then moves only its channel: the four
        // tracks read 1, 2, 3 and 4 under the same tag.
        EXPECT_EQ(mapOf(quad, i), (std::vector<std::pair<int, int>>{{1, i + 1}}));
        EXPECT_EQ(quad.audioTrackAtIndex(i)->value(AudioVideoPresetAudioEncoderClass).toString(),
                  q("QLNPCMEncoder"));
        EXPECT_EQ(quad.audioTrackAtIndex(i)->value(AudioVideoPresetAudioTrackLanguage).toString(), q("eng"));
    }
    AudioVideoPreset none;
    AudioVideoPresetController::buildAudioTracksForAudioVideoPreset(none, 0, 2);
    // A count of zero is accepted and adds no track, even though a channel count is given.
    EXPECT_EQ(none.audioTracksCount(), 0);
}

TEST_F(PresetTest, UserPresetNamesAndDuplicates)
{
    const auto a = controller().addAnUserAudioVideoPreset();
    const auto b = controller().addAnUserAudioVideoPreset();
    const auto c = controller().addAnUserAudioVideoPreset();
    // The first preset gets the bare base name; numbering begins at 1 with the second one, not at
    // 2.
    EXPECT_EQ(a->name(), q("User Audio/Video Preset"));
    EXPECT_EQ(b->name(), q("User Audio/Video Preset 1"));
    EXPECT_EQ(c->name(), q("User Audio/Video Preset 2"));
    EXPECT_FALSE(a->isRecommendedPreset());
    EXPECT_EQ(a->videoEncoderClassDescription(), q("QLNProResEncoder"));
    // Compares the whole map, so a user preset must have the codec and nothing else, unlike the
    // recommended ProRes presets, which also carry useIncomingSize.
    EXPECT_EQ(*a->videoEncoderSettings(), (QVariantMap{{QLNEncoderSettingsKeys::codec, 0x6170636Eu}}));
    EXPECT_EQ(a->audioTracksCount(), 2);
    // Twelve recommended and three user presets, without an explicit refresh, because adding
    // refreshes the flat list itself.
    EXPECT_EQ(controller().audioVideoPresets().size(), 15);

    const AudioVideoPresetRef original = controller().audioVideoPresetWithName(q("Apple ProRes 422"));
    const auto copy1 = controller().duplicateAudioPreset(original);
    const auto copy2 = controller().duplicateAudioPreset(original);
    const auto copy3 = controller().duplicateAudioPreset(copy1);
    // The first copy finds "copy 1" free and the second has to go on to "copy 2". The third is
    // made from the first copy and yet becomes "copy 3", not "copy 1 copy 1": an existing copy
    // suffix is counted on and not extended.
    EXPECT_EQ(copy1->name(), q("Apple ProRes 422 copy 1"));
    EXPECT_EQ(copy2->name(), q("Apple ProRes 422 copy 2"));
    EXPECT_EQ(copy3->name(), q("Apple ProRes 422 copy 3"));
    // A plain copy keeps the identifier of its source, so these two checks show that duplicating
    // assigns a new one each time.
    EXPECT_NE(copy1->audioVideoPresetUniqueID(), original->audioVideoPresetUniqueID());
    EXPECT_NE(copy1->audioVideoPresetUniqueID(), copy2->audioVideoPresetUniqueID());
    EXPECT_FALSE(copy1->isRecommendedPreset());
    EXPECT_EQ(copy1->audioTracks(), original->audioTracks());
    // The user group comes last in the tree and new presets go to its end, so the latest duplicate
    // closes the flat list. The comparison is between pointers: the list holds the returned object
    // itself.
    EXPECT_EQ(controller().audioVideoPresets().back(), copy3);
    EXPECT_FALSE(controller().duplicateAudioPreset(nullptr));

    // The copy's tracks are its own.
    copy1->setAudioTrackLanguage(q("fra"), 0);
    EXPECT_EQ(original->audioTrackAtIndex(0)->value(AudioVideoPresetAudioTrackLanguage).toString(), q("eng"));

    controller().removeUserAudioPreset(copy2);
    controller().removeUserAudioPreset(nullptr);
    // The local pointer keeps the removed preset alive, so its identifier can still be read and
    // looked up.
    EXPECT_FALSE(controller().audioVideoPresetWithUniqueID(copy2->audioVideoPresetUniqueID()));
    // Fifteen presets plus three duplicates less the removed one make 17; removing null has
    // changed nothing.
    EXPECT_EQ(controller().audioVideoPresets().size(), 17);
}

TEST(AudioVideoPresetTest, BadInputLeavesCurrentValues)
{
    AudioVideoPreset p(QVariantMap{{AudioVideoPresetName, q("Kept")},
                                   {AudioVideoPresetUniqueID, q("ID-1")},
                                   {AudioVideoPresetVideoEncoderClass, q("QLNH264Encoder")},
                                   {AudioVideoPresetVideoEncoderSettings, QVariantMap{{q("bitrate"), 5}}}});
    // Each value has the wrong type for its key. A number is not turned into the name "42", and
    // the string "yes" does not set the flag.
    p.loadFromDict({{AudioVideoPresetName, 42},
                    {AudioVideoPresetUniqueID, QVariantList{}},
                    {AudioVideoPresetIsRecommendedPreset, q("yes")},
                    {AudioVideoPresetVideoEncoderSettings, q("not a dictionary")},
                    {AudioVideoPresetAudioTracks,
                     QVariantList{q("not a track"), 3,
                                  QVariantMap{{AudioVideoPresetAudioEncoderClass, q("QLNPCMEncoder")}}}}});
    EXPECT_EQ(p.name(), q("Kept"));
    EXPECT_EQ(p.audioVideoPresetUniqueID(), q("ID-1"));
    EXPECT_FALSE(p.isRecommendedPreset());
    EXPECT_EQ(p.videoEncoderSettings()->value(q("bitrate")).toInt(), 5);
    // The track list is filtered entry by entry: the string and the number are dropped, and the
    // one dictionary remains as track 0.
    EXPECT_EQ(p.audioTracksCount(), 1);

    // Unknown class names give no class and are not written back.
    p.loadFromDict({{AudioVideoPresetVideoEncoderClass, q("NSObject")}});
    EXPECT_FALSE(p.videoEncoderClass());
    EXPECT_FALSE(p.dictionary().contains(AudioVideoPresetVideoEncoderClass));
    // An audio class is no video class.
    p.setVideoEncoderClass(q("QLNPCMEncoder"));
    EXPECT_FALSE(p.videoEncoderClass());

    // Out-of-range reads answer nothing; writes do nothing.
    EXPECT_FALSE(p.audioTrackAtIndex(1));
    // The preset has one track, so 1 is the first index past the end and -1 the one before the
    // start.
    EXPECT_FALSE(p.audioTrackAtIndex(-1));
    EXPECT_FALSE(p.channelMapAtIndex(0, 0)); // the loaded track has no map
    EXPECT_FALSE(p.audioEncoderClassForAudioTrackAtIndex(5));
    // The track names an encoder class but has no settings, and the answer is empty instead of an
    // empty dictionary.
    EXPECT_FALSE(p.audioEncoderSettingsForAudioTrackAtIndex(0));
    const QList<QVariantMap> before = p.audioTracks();
    // The arguments are source channel, map entry and track. Track 0 exists but has no map entry
    // to change, and track 4 does not exist; neither call may create anything.
    p.setSourceChannel(3, 0, 0);
    p.setSourceChannel(3, 0, 4);
    EXPECT_EQ(p.audioTracks(), before);
    // Passing no settings to a track that has none must not leave an empty entry behind.
    p.setAudioEncoderSettings(std::nullopt, 0);
    EXPECT_EQ(p.audioTracks(), before);
}

TEST_F(PresetTest, GrowingFileCompatibilityOfAudioClasses)
{
    AudioVideoPreset p;
    // With no audio tracks there is nothing that could be incompatible, so the answer is true.
    EXPECT_TRUE(p.audioEncodersAreCompatibleEditWhileIngest());
    for (const char* name : {"Apple ProRes 422", "Apple ProRes 4444", "Uncompressed (Passthrough)"})
        EXPECT_TRUE(
            controller().audioVideoPresetWithName(q(name))->audioEncodersAreCompatibleEditWhileIngest())
            << name;
    // The H.264 presets have an AAC track, while the three above use PCM for all of theirs.
    EXPECT_FALSE(
        controller().audioVideoPresetWithName(q("H.264 1080"))->audioEncodersAreCompatibleEditWhileIngest());
    p.addAudioTrack({{AudioVideoPresetAudioEncoderClass, q("QLNPCMEncoder")}});
    EXPECT_TRUE(p.audioEncodersAreCompatibleEditWhileIngest());
    p.addAudioTrack({{AudioVideoPresetAudioTrackTypeKey, 2}}); // no class
    // The PCM track added before is still compatible; one track without a class is enough to turn
    // the answer for the whole preset.
    EXPECT_FALSE(p.audioEncodersAreCompatibleEditWhileIngest());
}

TEST_F(PresetTest, DictionaryRoundTripsAndCopies)
{
    for (const AudioVideoPresetRef& p : controller().audioVideoPresets()) {
        // Comparing dictionaries covers each stored field at once, for all recommended presets,
        // including those with several tracks or empty video settings.
        const AudioVideoPreset back(p->dictionary());
        EXPECT_EQ(back.dictionary(), p->dictionary()) << p->name().toStdString();
        const AudioVideoPresetRef c = p->copy();
        // copy() keeps the identifier and clears the recommended flag. Only duplicateAudioPreset
        // makes the copy distinct, so a bare copy must not be put in the tree beside its source.
        EXPECT_EQ(c->audioVideoPresetUniqueID(), p->audioVideoPresetUniqueID());
        EXPECT_FALSE(c->isRecommendedPreset());
        EXPECT_EQ(c->audioTracks(), p->audioTracks());
        EXPECT_EQ(c->videoEncoderSettings(), p->videoEncoderSettings());
    }
    // A new preset writes its defaults, without class or settings.
    const QVariantMap d = AudioVideoPreset().dictionary();
    EXPECT_EQ(d.value(AudioVideoPresetName).toString(), q("New Audio Video Preset"));
    // The type is checked and not just the value, since property lists keep booleans apart from
    // numbers and a 0 would be written differently.
    EXPECT_EQ(d.value(AudioVideoPresetIsGroupTitle).typeId(), QMetaType::Bool);
    EXPECT_FALSE(d.contains(AudioVideoPresetVideoEncoderClass));
    EXPECT_FALSE(d.contains(AudioVideoPresetVideoEncoderSettings));
    // 36 characters is the length of a UUID written with hyphens and without braces.
    EXPECT_EQ(d.value(AudioVideoPresetUniqueID).toString().size(), 36);
}

TEST_F(PresetTest, PresetDictionaryReadsInPlistlib)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(q("preset.plist"));
    const AudioVideoPresetRef p = controller().audioVideoPresetWithName(q("Apple ProRes 422"));
    Error error;
    ASSERT_TRUE(PropertyList::writeFile(path, p->dictionary(), &error)) << error.description().toStdString();

    // The script reads the file with an independent parser, so an error made alike by our writer
    // and reader cannot go unnoticed. Types are tested inside Python, where "is True" rejects a
    // plain 1, and the results are passed back as JSON. Only the first two of the sixteen channels
    // are returned.
    const char* script = R"(
import json, plistlib, sys
d = plistlib.load(open(sys.argv[1], 'rb'))
v = d['AudioVideoPresetVideoEncoderSettings']
t = d['AudioVideoPresetAudioTracks'][0]
m = t['AudioVideoPresetAudioTrackChannelMap']
print(json.dumps({
  'codec': v['codec'], 'codecType': type(v['codec']).__name__,
  'incoming': v['useIncomingSize'] is True,
  'videoClass': d['AudioVideoPresetVideoEncoderClass'],
  'audioClass': t['AudioVideoPresetAudioEncoderClass'],
  'recommended': d['AudioVideoPresetIsRecommendedPreset'] is True,
  'groupTitle': d['AudioVideoPresetIsGroupTitle'] is False,
  'type': t['AudioVideoPresetAudioTrackTypeKey'],
  'channels': [[c['AudioVideoPresetAudioTrackTag'], c['AudioVideoPresetAudioTrackDeviceChannel']] for c in m][:2],
  'language': t['AudioVideoPresetAudioTrackLanguage'],
}))
)";
    QProcess py;
    // With -c, the argument after the script becomes sys.argv[1], which is where the script looks
    // for the path.
    py.start(q("/usr/bin/python3"), {q("-c"), QString::fromUtf8(script), path});
    // Gives false if the interpreter could not be started or has not finished within 30000
    // milliseconds, so the test cannot hang here.
    ASSERT_TRUE(py.waitForFinished(30000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    const QJsonObject o = QJsonDocument::fromJson(py.readAllStandardOutput()).object();
    // 1634755438 is 0x6170636E, the code "apcn". It has to arrive as an integer, not as text or a
    // floating-point number, which the next line checks.
    EXPECT_EQ(o.value(q("codec")).toInteger(), 1634755438);
    EXPECT_EQ(o.value(q("codecType")).toString(), q("int"));
    EXPECT_TRUE(o.value(q("incoming")).toBool());
    EXPECT_EQ(o.value(q("videoClass")).toString(), q("QLNProResEncoder"));
    EXPECT_EQ(o.value(q("audioClass")).toString(), q("QLNPCMEncoder"));
    EXPECT_TRUE(o.value(q("recommended")).toBool());
    EXPECT_TRUE(o.value(q("groupTitle")).toBool());
    EXPECT_EQ(o.value(q("type")).toInt(), 16);
    // Each inner list is a tag followed by a device channel, here the first two entries of the
    // 16-channel map.
    EXPECT_EQ(o.value(q("channels")).toVariant().toList(),
              (QVariantList{QVariantList{9, 1}, QVariantList{9, 2}}));
    EXPECT_EQ(o.value(q("language")).toString(), q("eng"));

    // And back: the file read by our reader gives the same preset.
    const AudioVideoPreset back(PropertyList::readFile(path).toMap());
    EXPECT_EQ(back.dictionary(), p->dictionary());
}

TEST(AudioVideoPresetTest, AudioLanguagesAreThreeLetterCodes)
{
    const QStringList languages = AudioVideoPreset::audioLanguages();
    EXPECT_TRUE(languages.contains(q("eng")));
    EXPECT_TRUE(languages.contains(q("fra")));
    // A track stores its language as such a code, for example "eng", so a longer or shorter entry
    // would not fit the others.
    for (const QString& l : languages)
        EXPECT_EQ(l.size(), 3) << l.toStdString();
    // A second call must give the same codes in the same order, so positions in the list stay
    // valid between calls.
    EXPECT_EQ(AudioVideoPreset::audioLanguages(), languages);
}
