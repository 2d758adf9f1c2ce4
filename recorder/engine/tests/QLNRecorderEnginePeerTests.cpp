// Whole recordings from the test-signal device, read back by ffprobe and ffmpeg; destinations
// whose storage fails during the recording.
#include "EngineTestSupport.h"

#include <unistd.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace enginetest;

namespace
{

// The -count_frames option makes ffprobe read and count the frames itself, so nb_read_frames tells
// what can really be read rather than what the file's header claims. Output that is no JSON object
// gives an empty object; callers then find no streams.
QJsonObject probe(const QString& path)
{
    int code = 0;
    const QString out =
        run(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
             QStringLiteral("-show_streams"), QStringLiteral("-of"), QStringLiteral("json"), path},
            &code);
    EXPECT_EQ(code, 0) << out.toStdString();
    return QJsonDocument::fromJson(out.toUtf8()).object();
}

// Decodes every stream whole; the error output of a clean file is empty.
void expectDecodesCleanly(const QString& path)
{
    // The null muxer throws the decoded frames away, so with -v error the text left to see is
    // error messages. Both checks are needed because ffmpeg can report a damaged frame and still
    // exit with 0.
    int code = 0;
    const QString out = run(QStringLiteral("ffmpeg"),
                            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                             QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
                            &code);
    EXPECT_EQ(code, 0) << path.toStdString();
    EXPECT_TRUE(out.trimmed().isEmpty()) << path.toStdString() << ": " << out.toStdString();
}

// Real user id 0 is taken as the right to mount.
bool canMount()
{
    return ::getuid() == 0;
}

} // namespace

TEST_F(EngineTest, ThreeDestinationsRecordFourSecondsThatFFmpegDecodes)
{
    QTemporaryDir dir;
    const QLNVideoInputRef in = input(0);
    in->setSettingsDictionary({{QStringLiteral("displayModeName"), QStringLiteral("1080p50")}});
    TestInputEngine engine(in);
    // The length is 4/1 seconds. The engine ends the recording by itself at this limit, and at 50
    // frames per second that makes the 200 frames expected in each file below.
    engine.setMaximalRecordingDuration(MediaTime::make(4, 1));
    // A and B differ only in folder and file name, while C asks for another codec. That is why two
    // encoders have to feed three file writers.
    const QVariantList settings{
        destination(QStringLiteral("A"), dir.filePath(QStringLiteral("a")), QStringLiteral("proxy"),
                    preset(QStringLiteral("QLNProResEncoder"), apco)),
        destination(QStringLiteral("B"), dir.filePath(QStringLiteral("b")), QStringLiteral("proxy2"),
                    preset(QStringLiteral("QLNProResEncoder"), apco)),
        destination(QStringLiteral("C"), dir.filePath(QStringLiteral("c")), QStringLiteral("lt"),
                    preset(QStringLiteral("QLNProResEncoder"), apcs))};
    // The recording is armed before the input runs, so it begins with a frame that arrives later;
    // hence the wait for the started flag.
    engine.startWithNextFrame(settings);
    ASSERT_TRUE(startInput(engine));
    ASSERT_TRUE(waitFor([&] { return engine.started.load(); }, 30));
    {
        // The braces end this local before the waits below, so the test keeps no handle on the
        // context while the recording finishes.
        const auto context = engine.recordingContext();
        ASSERT_TRUE(context);
        EXPECT_EQ(context->videoEncoderCount(), 2u); // A and B share theirs
        EXPECT_EQ(context->fileWriters().size(), 3u);
    }
    ASSERT_TRUE(waitFor([&] { return !engine.isRecording(); }, 120));
    // The end of recording alone is not taken to mean that the files are complete; this second
    // wait has to come before ffprobe reads them.
    ASSERT_TRUE(engine.waitForFinishedRecordings(std::chrono::seconds(120)));
    EXPECT_TRUE(engine.hasLine(QStringLiteral("Maximal recording duration reached"), 0, QString(), 2, false));
    ASSERT_TRUE(engine.firstTimecode);
    const QString firstTimecode = engine.firstTimecode->string();

    for (const QString& id : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}) {
        const auto path = engine.currentSegmentPathForDestinationUniqueID(id);
        ASSERT_TRUE(path) << id.toStdString();
        EXPECT_TRUE(engine.hasLineContaining(QStringLiteral("Started writing file: ") + *path, id));
        SCOPED_TRACE(path->toStdString());
        const QJsonObject info = probe(*path);
        int video = 0, audio = 0;
        QString timecode;
        for (const QJsonValue& v : info.value(QStringLiteral("streams")).toArray()) {
            const QJsonObject s = v.toObject();
            const QString type = s.value(QStringLiteral("codec_type")).toString();
            if (type == QLatin1String("video")) {
                ++video;
                EXPECT_EQ(s.value(QStringLiteral("codec_tag_string")).toString(),
                          id == QLatin1String("C") ? QStringLiteral("apcs") : QStringLiteral("apco"));
                EXPECT_EQ(s.value(QStringLiteral("width")).toInt(), 1920);
                EXPECT_EQ(s.value(QStringLiteral("height")).toInt(), 1080);
                EXPECT_EQ(s.value(QStringLiteral("r_frame_rate")).toString(), QStringLiteral("50/1"));
                // ffprobe writes frame counts, sample rates and durations as JSON strings but
                // width, height and channels as numbers. Calling toInt directly on a string value
                // would give 0, so the two kinds are read differently.
                EXPECT_EQ(s.value(QStringLiteral("nb_read_frames")).toString(), QStringLiteral("200"));
            } else if (type == QLatin1String("audio")) {
                ++audio;
                EXPECT_EQ(s.value(QStringLiteral("channels")).toInt(), 16);
                EXPECT_EQ(s.value(QStringLiteral("sample_rate")).toString(), QStringLiteral("48000"));
            }
            // The tag is looked up on every stream, whatever its type, because a movie's timecode
            // may be listed on a separate data stream as well as on the video. The last one that
            // is not empty is kept.
            const QString tc =
                s.value(QStringLiteral("tags")).toObject().value(QStringLiteral("timecode")).toString();
            if (!tc.isEmpty())
                timecode = tc;
        }
        // These counts also catch an empty probe result: with no streams the loop body never runs,
        // and none of the checks inside it could fail.
        EXPECT_EQ(video, 1);
        EXPECT_EQ(audio, 1);
        EXPECT_EQ(timecode, firstTimecode);
        expectDecodesCleanly(*path);
    }
}

// Storage failures during the recording: a disk that fills and a folder that becomes read-only.
// Each takes out its own destination; the other records to the end and its file is complete.
TEST_F(EngineTest, AFailingDestinationFailsAlone)
{
    if (!canMount())
        GTEST_SKIP() << "needs mount privileges";
    for (const bool diskFull : {true, false}) {
        SCOPED_TRACE(diskFull ? "disk full" : "read-only folder");
        QTemporaryDir dir;
        const QString failing = dir.filePath(QStringLiteral("failing"));
        // The folder must exist before the mount, which needs it as its mount point.
        QDir().mkpath(failing);
        // 40 MB of header plus a few seconds of frames.
        if (diskFull) {
            // The small tmpfs gives this folder a space limit of its own. Filling it leaves the
            // file system under the temporary folder, where GOOD writes, with its space untouched.
            ASSERT_EQ(QProcess::execute(QStringLiteral("mount"),
                                        {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                         QStringLiteral("size=64m"), QStringLiteral("tmpfs"), failing}),
                      0);
        }
        const QLNVideoInputRef in = input(1);
        in->setSettingsDictionary({{QStringLiteral("displayModeName"), QStringLiteral("1080p50")}});
        TestInputEngine engine(in);
        // Eight seconds at 50 frames per second give the 400 frames expected of GOOD. The length
        // must also leave time for BAD to fail while GOOD is still recording, as the wait for the
        // destination list needs to see that state.
        engine.setMaximalRecordingDuration(MediaTime::make(8, 1));
        QVariantMap bad = destination(QStringLiteral("BAD"), failing, QStringLiteral("bad"),
                                      preset(QStringLiteral("QLNProResEncoder"), apcs, 2));
        // Short files, so the read-only folder is met by the next file's creation.
        bad[DestinationQTEditWhileIngestDuration] = 2.0;
        const QVariantList settings{
            bad, destination(QStringLiteral("GOOD"), dir.filePath(QStringLiteral("good")),
                             QStringLiteral("good"), preset(QStringLiteral("QLNProResEncoder"), apco, 2))};
        engine.startWithNextFrame(settings);
        ASSERT_TRUE(startInput(engine));
        ASSERT_TRUE(waitFor([&] { return engine.started.load(); }, 30));
        if (!diskFull) {
            // BAD must have its first file before the folder turns read-only; otherwise the very
            // first creation would fail and the case of a later file would go untested.
            ASSERT_TRUE(waitFor(
                [&] {
                    return engine.currentSegmentPathForDestinationUniqueID(QStringLiteral("BAD")).has_value();
                },
                30));
            // A read-only view over the folder: the open file goes on, the next one cannot be made.
            ASSERT_EQ(
                QProcess::execute(QStringLiteral("mount"), {QStringLiteral("--bind"), failing, failing}), 0);
            // Binding the folder onto itself first gives it a mount of its own, so the read-only
            // flag set here applies to that mount alone and the good folder beside it stays
            // writable.
            ASSERT_EQ(QProcess::execute(QStringLiteral("mount"),
                                        {QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), failing}),
                      0);
        }
        // The list must be exactly GOOD. An empty list, as when everything has stopped, does not
        // satisfy the wait.
        ASSERT_TRUE(waitFor(
            [&] { return engine.recordingDestinations() == QStringList{QStringLiteral("GOOD")}; }, 60))
            << engine.recordingDestinations().join(' ').toStdString();
        EXPECT_EQ(engine.status(), QLNRecorderStatusRecording);
        ASSERT_TRUE(waitFor([&] { return !engine.isRecording(); }, 120));
        ASSERT_TRUE(engine.waitForFinishedRecordings(std::chrono::seconds(120)));
        // Drained before the snapshot, so that a log line still queued there is counted.
        drainMainQueue();

        // The failure reached the delegate as a shown error line of the destination.
        bool errorLine = false;
        // One line must meet all four conditions at once; the others cannot undo a match.
        for (const LogLine& l : engine.snapshot())
            errorLine |= l.origin == QLNRecorderLogOriginDestination &&
                         l.identifier == QLatin1String("BAD") && l.level == 0 && l.show;
        EXPECT_TRUE(errorLine);
        const auto good = engine.currentSegmentPathForDestinationUniqueID(QStringLiteral("GOOD"));
        ASSERT_TRUE(good);
        int frames = 0;
        for (const QJsonValue& v : probe(*good).value(QStringLiteral("streams")).toArray())
            if (v.toObject().value(QStringLiteral("codec_type")).toString() == QLatin1String("video"))
                frames = v.toObject().value(QStringLiteral("nb_read_frames")).toString().toInt();
        EXPECT_EQ(frames, 400);
        expectDecodesCleanly(*good);
        // The lazy unmount detaches the folder even if something still holds it open. It has to
        // come before dir is destroyed at the end of the pass, since a mounted folder cannot be
        // removed.
        QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), failing});
    }
}

// A change of the input's video mode or audio format during a recording ends its file; the
// recording goes on at once in a new file with the same settings, made for the new format:
// each file is read back whole in its own format, and the second one's audio, encoded from
// the new sample size, lasts exactly as long as its video.
TEST_F(EngineTest, FormatChangesGoOnInNewFiles)
{
    const QString mode = QStringLiteral("displayModeName");
    // The frame counts follow from the new mode: 576i50 has 25 full frames per second, so 2 s give
    // 50, while 720p50 gives 100. The audio case keeps the mode unchanged, so only the sample size
    // differs.
    const struct {
        const char* what;
        QVariantMap before, after;
        QString logLine;
        int width, height, frames; // of the second file: 2 s in the new format
    } cases[] = {
        {"video mode",
         {{mode, QStringLiteral("720p50")}},
         {{mode, QStringLiteral("576i50")}},
         QStringLiteral("Incoming format change detected. Automatically switching from 720p50 to 576i50"),
         720,
         576,
         50},
        {"audio format",
         {{mode, QStringLiteral("720p50")}},
         {{mode, QStringLiteral("720p50")}, {QStringLiteral("audioBitsPerChannel"), 32}},
         QStringLiteral("Incoming audio format change detected. New asbd"),
         1280,
         720,
         100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QLNVideoInputRef in = input(0);
        in->setSettingsDictionary(c.before);
        TestInputEngine engine(in);
        // The limit starts afresh with the second recording, so its file has the full 2 s and not
        // what the first one left over.
        engine.setMaximalRecordingDuration(MediaTime::make(2, 1)); // of each recording
        engine.startWithNextFrame({destination(QStringLiteral("A"), dir.path(), QStringLiteral("clip"),
                                               preset(QStringLiteral("QLNProResEncoder"), apco, 2))});
        ASSERT_TRUE(startInput(engine));
        const auto path = [&] {
            return engine.currentSegmentPathForDestinationUniqueID(QStringLiteral("A")).value_or(QString());
        };
        // The path must be known before it is stored as first. With an empty first, the later wait
        // for a different path would end as soon as the original file appeared.
        ASSERT_TRUE(waitFor([&] { return engine.started.load() && !path().isEmpty(); }, 30));
        const QString first = path();
        // Half a second at 50 frames per second is the source of the minimum of 25 frames below.
        // The change must then come before the 2 s limit ends the first recording.
        ASSERT_TRUE(waitFor([&] { return engine.totalTimeRecorded().seconds() >= 0.5; }, 30));
        in->setSettingsDictionary(c.after);
        ASSERT_TRUE(waitFor([&] { return path() != first; }, 30));
        EXPECT_TRUE(engine.isRecording());
        EXPECT_EQ(engine.recordingDestinations(), QStringList{QStringLiteral("A")});
        ASSERT_TRUE(waitFor([&] { return !engine.isRecording(); }, 60));
        ASSERT_TRUE(engine.waitForFinishedRecordings(std::chrono::seconds(60)));
        in->stopCaptureWithReason(QStringLiteral("test over"));
        // Clears what this case set, since the next case asks for input 0 again.
        in->setSettingsDictionary({});
        EXPECT_TRUE(engine.hasLineContaining(c.logLine, in->uniqueID()));

        EXPECT_EQ(first, dir.filePath(QStringLiteral("clip.mov")));
        // Both recordings use the same folder and the name clip, so the second file gets a number
        // instead of replacing the first.
        EXPECT_EQ(path(), dir.filePath(QStringLiteral("clip 2.mov")));
        for (const QString& file : {first, path()}) {
            SCOPED_TRACE(file.toStdString());
            QJsonObject video, audio;
            for (const QJsonValue& v : probe(file).value(QStringLiteral("streams")).toArray()) {
                const QJsonObject s = v.toObject();
                if (s.value(QStringLiteral("codec_type")).toString() == QLatin1String("video"))
                    video = s;
                else if (s.value(QStringLiteral("codec_type")).toString() == QLatin1String("audio"))
                    audio = s;
            }
            ASSERT_FALSE(video.isEmpty());
            ASSERT_FALSE(audio.isEmpty());
            const int frames = video.value(QStringLiteral("nb_read_frames")).toString().toInt();
            // The moment of the change depends on timing, so the first file has only a lower
            // bound. The second runs to its limit and is checked for an exact count.
            if (file == first) {
                EXPECT_EQ(video.value(QStringLiteral("width")).toInt(), 1280);
                EXPECT_EQ(video.value(QStringLiteral("height")).toInt(), 720);
                EXPECT_GE(frames, 25);
            } else {
                EXPECT_EQ(video.value(QStringLiteral("width")).toInt(), c.width);
                EXPECT_EQ(video.value(QStringLiteral("height")).toInt(), c.height);
                EXPECT_EQ(frames, c.frames);
                // The tolerance of 0.04 s is one frame at 25 frames per second, or two at 50.
                // Audio bytes divided by the wrong sample size would give another number of
                // samples and so a clearly different length.
                EXPECT_NEAR(audio.value(QStringLiteral("duration")).toString().toDouble(),
                            video.value(QStringLiteral("duration")).toString().toDouble(), 0.04);
            }
            expectDecodesCleanly(file);
        }
    }
}
