// Audio and pictures of whole recordings from the test-signal device stay together: the tone
// starts every second of the timecode with a gap whose length tells the second, and the checker
// (recorder/writers/tests/av_sync_check.py, ffmpeg and ffprobe) measures in frames how far each
// gap lies from the frame that begins its second, in growing files and in the movie of the same
// recording, with runs of frames skipped by the device, an encoder that falls behind and a pause.
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>

#include "platform/testing/PeerTools.h"
#include "recorder/encoders/QLNBaseVideoEncoder.h"
#include "recorder/engine/tests/EngineTestSupport.h"

using namespace enginetest;

namespace
{

struct SyncResult {
    bool ran = false;
    bool ok = false;
    int gaps = 0;
    double worstOffsetFrames = 0;
    QString text;
};

SyncResult checkSync(const QString& movie)
{
    const QString script = QStringLiteral(VANTREL_SOURCE_DIR "/recorder/writers/tests/av_sync_check.py");
    const peer::ToolRun r = peer::runTool(QStringLiteral("/usr/bin/python3"), {script, movie, "--json"});
    SyncResult s;
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    s.text = QString::fromUtf8(r.out + r.err);
    if (o.isEmpty())
        return s;
    s.ran = true;
    s.ok = o.value("ok").toBool() && r.exitCode == 0;
    s.gaps = o.value("gaps").toInt();
    s.worstOffsetFrames = o.value("worst_offset_frames").toDouble();
    return s;
}

class SyncEngineTest : public EngineTest
{
protected:
    void SetUp() override
    {
        // Kept for a person to look at with the checker.
        if (qEnvironmentVariableIsSet("VANTREL_KEEP_TEST_FILES"))
            dir.setAutoRemove(false);
        if (!peer::havePrograms({"ffprobe", "ffmpeg"}) || !QFile::exists("/usr/bin/python3"))
            GTEST_SKIP() << "ffmpeg, ffprobe or /usr/bin/python3 not installed";
    }
    QTemporaryDir dir;
    static QLNVideoInputRef input720p50(int i, const QVariantMap& faults = {})
    {
        const QLNVideoInputRef in = input(i);
        QVariantMap s{{QStringLiteral("displayModeName"), QStringLiteral("720p50")},
                      {QStringLiteral("audioChannels"), 2}};
        s.insert(faults);
        in->setSettingsDictionary(s);
        return in;
    }
    static void record(TestInputEngine& engine, const QVariantList& settings)
    {
        engine.startWithNextFrame(settings);
        ASSERT_TRUE(startInput(engine));
        ASSERT_TRUE(waitFor([&] { return engine.started.load(); }, 30));
    }
    static void waitUntilFinished(TestInputEngine& engine)
    {
        ASSERT_TRUE(waitFor([&] { return !engine.isRecording(); }, 120));
        ASSERT_TRUE(engine.waitForFinishedRecordings(std::chrono::seconds(60)));
        drainMainQueue();
    }
    // One recording to a growing file and to a movie at once (one audio encoder feeds both),
    // until the engine's maximal duration.
    void recordToGrowingFileAndMovie(TestInputEngine& engine)
    {
        const QVariantMap avPreset = preset(QStringLiteral("QLNProResEncoder"), apco, 2);
        QVariantMap movie =
            destination(QStringLiteral("M"), dir.filePath("movie"), QStringLiteral("Cam M"), avPreset);
        movie[DestinationQTEditWhileIngestType] = qlonglong(-1);
        record(engine,
               {destination(QStringLiteral("G"), dir.filePath("growing"), QStringLiteral("Cam G"), avPreset),
                movie});
        if (!HasFatalFailure())
            waitUntilFinished(engine);
    }
    void expectBothInSync(int minGaps)
    {
        expectInSync(QDir(dir.filePath("growing")).filePath("Cam G.mov"), minGaps);
        expectInSync(QDir(dir.filePath("movie")).filePath("Cam M.mov"), minGaps);
    }
    static void expectInSync(const QString& movie, int minGaps)
    {
        SCOPED_TRACE(movie.toStdString());
        const SyncResult s = checkSync(movie);
        ASSERT_TRUE(s.ran) << s.text.toStdString();
        EXPECT_TRUE(s.ok) << s.text.toStdString();
        EXPECT_LE(s.worstOffsetFrames, 1.0);
        EXPECT_GE(s.gaps, minGaps) << "too few gaps measured";
        std::printf("figure av_gap_worst_offset %s %.2f frames (%d gaps)\n", qPrintable(movie),
                    s.worstOffsetFrames, s.gaps);
    }
};

} // namespace

// Runs of frames skipped by the device, recorded to a growing file and to a movie at once (one
// audio encoder feeds both): the growing file leaves the skipped frames' audio out, the movie keeps
// it as silence at its time; in both each gap sits on its second's frame. The device delivers
// `every` frames, then leaves out `count`, over and over.
struct SkipCase {
    const char* name;
    const char* mode;
    int every;
    int count;
    int seconds; // recorded, skipped frames not counted
    // Or the capture thread held once this long (seconds) after 3 s of frames: it misses them all.
    double stall;
    // The fewest seconds whose first frame is recorded (whatever frame the recording starts on),
    // less the two the file's ends may cut and one for frames a busy machine misses.
    int minGaps;
};

class SkippedFramesTest : public SyncEngineTest, public ::testing::WithParamInterface<SkipCase>
{
};

TEST_P(SkippedFramesTest, KeepAudioWithItsPicturesInGrowingFilesAndMovies)
{
    const SkipCase& c = GetParam();
    const QLNVideoInputRef in = input(0);
    in->setSettingsDictionary({{QStringLiteral("displayModeName"), QString::fromLatin1(c.mode)},
                               {QStringLiteral("audioChannels"), 2},
                               {QStringLiteral("skipFramesEvery"), c.every},
                               {QStringLiteral("skipFrameCount"), c.count},
                               {QStringLiteral("stallAfterFrames"), c.stall > 0 ? 150 : 0},
                               {QStringLiteral("stallDuration"), c.stall}});
    // The input left as the other tests of this file leave it, however this one ends.
    const auto restore = qScopeGuard([&in] {
        in->setSettingsDictionary({{QStringLiteral("displayModeName"), QStringLiteral("720p50")},
                                   {QStringLiteral("audioChannels"), 2}});
    });
    TestInputEngine engine(in);
    engine.setMaximalRecordingDuration(MediaTime::make(c.seconds, 1));
    recordToGrowingFileAndMovie(engine);
    if (HasFatalFailure())
        return;
    expectBothInSync(c.minGaps);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SkippedFramesTest,
    ::testing::Values(SkipCase{"FiveOfFifty", "720p50", 45, 5, 12, 0, 10},
                      SkipCase{"OneSecondAcrossASecond", "720p50", 75, 50, 10, 0, 7},
                      SkipCase{"OneHundredFifteen", "720p50", 130, 115, 10, 0, 5},
                      // 1601.6 samples a frame: where audio and pictures part is rounded.
                      SkipCase{"FiftyAt2997", "486i59.94", 40, 50, 8, 0, 9},
                      SkipCase{"OneHundredThreeAt2997", "486i59.94", 37, 103, 8, 0, 5},
                      SkipCase{"CaptureHeldTwoSeconds", "720p50", 0, 1, 8, 2.3, 5},
                      SkipCase{"CaptureHeldTwoSecondsAt2997", "486i59.94", 0, 1, 8, 2.3, 5}),
    [](const ::testing::TestParamInfo<SkipCase>& i) { return std::string(i.param.name); });

// The video encoder stalls 3 s into the recording (a machine too busy) until more frames wait
// than it keeps: it repeats its last frame in place of the oldest of them, and the audio of every
// picture in both files stays with it.
TEST_F(SyncEngineTest, AnEncoderFallingBehindKeepsAudioWithItsPictures)
{
    TestInputEngine engine(input720p50(0));
    engine.setMaximalRecordingDuration(MediaTime::make(8, 1));
    engine.onRecordingStarted = [](QLNRecordingContext& context) {
        for (const std::shared_ptr<QLNBaseVideoEncoder>& e : context.videoEncoderArray()) {
            QLNBaseVideoEncoder* encoder = e.get();
            auto encodes = std::make_shared<int>(0);
            e->setEncodeHookForTesting([encoder, encodes] {
                if (++*encodes != 150)
                    return;
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (encoder->uncompressedBufferCount() <= QLNBaseVideoEncoder::kDropThreshold + 5 &&
                       std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            });
        }
    };
    recordToGrowingFileAndMovie(engine);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(
        engine.hasLineContaining(QStringLiteral("Encoding is too slow... duplicating"), QStringLiteral("G")))
        << "the encoder did not fall behind";
    expectBothInSync(8 - 2);
}

// A 2 s pause in a growing-file recording: the file goes on from the frame after the pause with
// that frame's audio, and the audio of its last seconds is all there.
TEST_F(SyncEngineTest, APauseLeavesPicturesAndAudioOutTogether)
{
    TestInputEngine engine(input720p50(1));
    engine.setMaximalRecordingDuration(MediaTime::make(8, 1));
    record(engine, {destination(QStringLiteral("G"), dir.filePath("growing"), QStringLiteral("Cam P"),
                                preset(QStringLiteral("QLNProResEncoder"), apco, 2))});
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(engine.canPauseRecording());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(engine.pauseRecording());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(engine.resumeRecording());
    waitUntilFinished(engine);
    if (HasFatalFailure())
        return;
    const QString path = QDir(dir.filePath("growing")).filePath("Cam P.mov");
    expectInSync(path, 8 - 2);
    // The recording lasted 8 s of pictures: the audio of all of them is in the file.
    const peer::ToolRun r =
        peer::runTool(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                  "stream=nb_frames", "-of", "csv=p=0", path});
    EXPECT_NEAR(QString::fromUtf8(r.out).trimmed().toDouble(), 8 * 48000, 48000 / 50 + 1);
}
