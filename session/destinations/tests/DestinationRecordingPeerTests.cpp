// Each recommended preset recorded through a destination's recording settings from the
// test-signal input, read back by ffprobe.
#include "recorder/engine/tests/EngineTestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "core/tokens/QLNToken.h"
#include "session/destinations/Destination.h"
#include "session/presets/AudioVideoPresetController.h"

using namespace enginetest;

namespace
{

QString rq(const char* s)
{
    return QString::fromUtf8(s);
}

// Returns the entries of ffprobe's "streams" array. If ffprobe fails or its output is not JSON,
// the array is empty, so a caller that counts streams fails as well.
QJsonArray recordedStreams(const QString& path)
{
    int code = 0;
    const QString out =
        run(rq("ffprobe"), {rq("-v"), rq("error"), rq("-show_streams"), rq("-of"), rq("json"), path}, &code);
    EXPECT_EQ(code, 0) << out.toStdString();
    return QJsonDocument::fromJson(out.toUtf8()).object().value(rq("streams")).toArray();
}

// The settings the session hands the input engine for one destination, with the input engine's
// own additions.
QVariantMap recordingSettingsFor(const Destination& d)
{
    // A copy of the destination's settings; the two inserts come afterwards so that they replace
    // entries under the same keys.
    QVariantMap s = d.recordingSetting();
    s.insert(writeGlobalTimecode, false);
    s.insert(classicIncreaseDuration, 1);
    return s;
}

// Runs a Destination's settings through a real input engine. SetUp provides the recommended
// presets, and record drives one recording from start to finished file.
class DestinationRecordingTest : public EngineTest
{
protected:
    void SetUp() override
    {
        AudioVideoPresetController::sharedAudioVideoPresetController().addRecommendedAudioVideoPresets();
        AudioVideoPresetController::sharedAudioVideoPresetController().refreshAudioVideoPresets();
    }

    // Records the destination for the given seconds; the path of its file.
    std::optional<QString> record(const Destination& d, int seconds, const QString& mode = rq("1080p50"),
                                  std::vector<LogLine>* lines = nullptr)
    {
        const QLNVideoInputRef in = input(0);
        in->setSettingsDictionary({{rq("displayModeName"), mode}});
        auto engine = std::make_unique<TestInputEngine>(in);
        // The recording ends by itself at this length, as nothing here calls stop; the wait for
        // isRecording further down relies on it.
        engine->setMaximalRecordingDuration(MediaTime::make(seconds, 1));
        engine->startWithNextFrame({recordingSettingsFor(d)});
        EXPECT_TRUE(startInput(*engine));
        // Started, or refused with an error line.
        EXPECT_TRUE(waitFor(
            [&] {
                // Both outcomes end the wait, so a refused recording does not use up the full 30
                // seconds.
                if (engine->started.load())
                    return true;
                for (const LogLine& l : engine->snapshot())
                    if (l.text.startsWith(rq("Error: Could not start recording")))
                        return true;
                return false;
            },
            30));
        if (!engine->started.load()) {
            // The reason for the destination follows the general line.
            waitFor(
                [&] {
                    // Waiting for this second line before the snapshot is needed, or the caller
                    // could miss the reason.
                    return engine->hasLineContaining(rq("for destination ") + *d.displayName(),
                                                     d.destinationUniqueID());
                },
                10);
            if (lines)
                *lines = engine->snapshot();
            // An empty result means refused; the log lines are handed out only in this case.
            return std::nullopt;
        }
        // Two waits, because the end of recording does not yet mean a finished file: ffprobe may
        // read it only after the second.
        EXPECT_TRUE(waitFor([&] { return !engine->isRecording(); }, 120));
        EXPECT_TRUE(engine->waitForFinishedRecordings(std::chrono::seconds(120)));
        return engine->currentSegmentPathForDestinationUniqueID(d.destinationUniqueID());
    }
};

} // namespace

TEST_F(DestinationRecordingTest, EveryRecommendedPresetRecordsWhatItNames)
{
    QTemporaryDir dir;
    for (const AudioVideoPresetRef& preset :
         AudioVideoPresetController::sharedAudioVideoPresetController().audioVideoPresets()) {
        SCOPED_TRACE(preset->name().toStdString());
        const QString video = preset->videoEncoderClassDescription();
        // The encoder class name picks the expectations below: H.264, passthrough, or otherwise a
        // codec given by its four-character tag.
        const bool h264 = video == QLatin1String("QLNH264Encoder");
        const bool passthrough = video == QLatin1String("QLNPassthroughEncoder");
        const QVariantMap settings = preset->videoEncoderSettings().value_or(QVariantMap());
        // Only the H.264 presets are held to a size of their own; the others must keep the
        // 1920x1080 of the input.
        const int width = h264 ? settings.value(QLNEncoderSettingsKeys::width).toInt() : 1920;
        const int height = h264 ? settings.value(QLNEncoderSettingsKeys::height).toInt() : 1080;
        // Passthrough and pictures wider than 1920 get a shorter recording, as they cost the most
        // data or encoding time.
        const int seconds = (passthrough || width > 1920) ? 2 : 3;

        Destination d;
        d.setDisplayName(preset->name());
        // Each preset gets its own folder. A slash in the ID would be taken as a path separator,
        // so it is replaced.
        d.setDestinationPath(dir.filePath(QString(preset->audioVideoPresetUniqueID()).replace(u'/', u'_')));
        d.setTokens(
            {QVariant::fromValue(QLNToken::tokenWithCode(QLNToken::AVPresetName, rq("AVPresetName")))});
        d.addAudioVideoPresetUniqueID(preset->audioVideoPresetUniqueID());
        // AAC does not go into the growing file: H.264 presets record an asset-writer movie.
        EXPECT_EQ(preset->audioEncodersAreCompatibleEditWhileIngest(), !h264);
        d.setEditWhileIngestType(h264 ? -1 : 0);

        // The SD levels cap the frame rate at 30: the H.264 presets record 25 frames a second,
        // but for the one made for 50 and 60.
        const bool at50 = !h264 || preset->name().contains(rq("50/60"));
        const auto path = record(d, seconds, at50 ? rq("1080p50") : rq("1080p25"));
        // Without a path the checks below have nothing to read, so this ends the whole test, not
        // just this preset.
        ASSERT_TRUE(path);
        const QJsonArray streams = recordedStreams(*path);
        int videoStreams = 0;
        QStringList audio; // codec and channels of each audio track
        for (const QJsonValue& v : streams) {
            const QJsonObject s = v.toObject();
            const QString type = s.value(rq("codec_type")).toString();
            if (type == QLatin1String("video")) {
                ++videoStreams;
                EXPECT_EQ(s.value(rq("width")).toInt(), width);
                EXPECT_EQ(s.value(rq("height")).toInt(), height);
                EXPECT_EQ(s.value(rq("r_frame_rate")).toString(), at50 ? rq("50/1") : rq("25/1"));
                if (h264) {
                    EXPECT_EQ(s.value(rq("codec_name")).toString(), rq("h264"));
                    const QString level = settings.value(QLNEncoderSettingsKeys::profileLevel).toString();
                    // The profile is read from the level name: one containing "_High_" must give
                    // High, any other Main.
                    EXPECT_EQ(s.value(rq("profile")).toString(),
                              level.contains(rq("_High_")) ? rq("High") : rq("Main"));
                    // x264 writes its rate control into the first frame. The test picture
                    // is too simple to fill the target, so the measured rate is only bounded
                    // above; the target itself is read from the stream.
                    const double target = settings.value(QLNEncoderSettingsKeys::bitrate).toDouble();
                    QFile file(*path);
                    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
                    const QByteArray bytes = file.readAll();
                    EXPECT_TRUE(bytes.contains("rc=abr"));
                    // x264 notes its bitrate in kbit/s, so a target of 5000000 is searched as
                    // "bitrate=5000 ". The trailing space keeps 5000 from matching 50000.
                    EXPECT_TRUE(bytes.contains(QByteArray("bitrate=") +
                                               QByteArray::number(qint64(target / 1000)) + ' '));
                    // The upper bound leaves 25% of room: a target of 8000000 allows up to
                    // 10000000 bits per second.
                    if (width <= 1920) {
                        EXPECT_LE(s.value(rq("bit_rate")).toString().toDouble(), target * 1.25);
                    }
                } else if (passthrough) {
                    EXPECT_EQ(s.value(rq("pix_fmt")).toString(), rq("uyvy422"));
                } else {
                    const uint32_t codec = settings.value(QLNEncoderSettingsKeys::codec).toUInt();
                    // Unpacks the codec number into its four characters, highest byte first:
                    // 0x61626364 becomes "abcd". The closing 0 ends the string for fromLatin1.
                    const char tag[5] = {char(codec >> 24), char(codec >> 16), char(codec >> 8), char(codec),
                                         0};
                    EXPECT_EQ(s.value(rq("codec_tag_string")).toString(), QString::fromLatin1(tag));
                }
            } else if (type == QLatin1String("audio")) {
                // One entry per track in file order, such as "aac/2" for stereo AAC.
                audio.append(QStringLiteral("%1/%2")
                                 .arg(s.value(rq("codec_name")).toString())
                                 .arg(s.value(rq("channels")).toInt()));
                EXPECT_EQ(s.value(rq("sample_rate")).toString(), rq("48000"));
            }
        }
        EXPECT_EQ(videoStreams, 1);
        const bool dualStereo = passthrough || preset->name() == QLatin1String("Apple ProRes 4444");
        // Three layouts: one stereo AAC track for H.264, two 24-bit stereo tracks for passthrough
        // and ProRes 4444, and one 16-channel 16-bit track for the rest. Comparing whole lists
        // also catches a missing, extra or misplaced track.
        const QStringList expectedAudio = h264         ? QStringList{rq("aac/2")}
                                          : dualStereo ? QStringList{rq("pcm_s24le/2"), rq("pcm_s24le/2")}
                                                       : QStringList{rq("pcm_s16le/16")};
        EXPECT_EQ(audio, expectedAudio);
    }
}

TEST_F(DestinationRecordingTest, AnUnknownEncoderClassIsRefusedWithoutAFile)
{
    QTemporaryDir dir;
    AudioVideoPresetController& controller = AudioVideoPresetController::sharedAudioVideoPresetController();
    const AudioVideoPresetRef preset = controller.addAnUserAudioVideoPreset();
    // The unknown class comes in through the stored form, as it would from saved settings naming
    // an encoder this program does not have.
    QVariantMap stored = preset->dictionary();
    stored.insert(AudioVideoPresetVideoEncoderClass, rq("QLNVanishedEncoder"));
    // Cleared first, so that a class left from before cannot pass for the result of loading.
    preset->setVideoEncoderClass(std::nullopt);
    preset->loadFromDict(stored);
    // The precondition of the test: with a usable class the recording would start and nothing
    // would be refused.
    ASSERT_FALSE(preset->videoEncoderClass());

    Destination d;
    d.setDisplayName(rq("Broken"));
    d.setDestinationPath(dir.filePath(rq("broken")));
    d.setTokens({rq("clip")});
    d.addAudioVideoPresetUniqueID(preset->audioVideoPresetUniqueID());
    EXPECT_FALSE(d.firstPresetVideoEncoderClass());

    std::vector<LogLine> lines;
    EXPECT_FALSE(record(d, 1, rq("1080p50"), &lines));
    bool refused = false;
    // The whole line has to match, including the display name set above.
    for (const LogLine& l : lines)
        refused = refused || l.text == rq("Error: encoder class is invalid for destination Broken");
    EXPECT_TRUE(refused);
    // entryList is also empty for a folder that does not exist, so this holds whether or not the
    // folder was created.
    EXPECT_TRUE(QDir(dir.filePath(rq("broken"))).entryList(QDir::Files).isEmpty());
}
