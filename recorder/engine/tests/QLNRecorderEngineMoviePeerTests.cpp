// Movie destinations (the asset-writer writer) of whole recordings from the test-signal device,
// read back by ffprobe and ffmpeg: plain, fragmented and split movies of one recording, a
// fragmented movie whose recording process is killed, and destinations whose storage fails.
#include "EngineTestSupport.h"

#include <csignal>
#include <sys/mount.h>
#include <unistd.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/foundation/UserDefaults.h"
#include "platform/media/AssetWriter.h"
#include "recorder/writers/QLNAVFQuickTimeFileWriter.h"

using namespace enginetest;

namespace
{

constexpr int kMovieFPS = 50; // 720p50

// The program's standard output; its error output into *errors.
QByteArray output(const QString& program, const QStringList& args, int* exitCode,
                  QByteArray* errors = nullptr)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(120000);
    *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if (errors)
        *errors = p.readAllStandardError();
    return p.readAllStandardOutput();
}

QJsonObject probeStreams(const QString& path)
{
    int code = 0;
    QByteArray errors;
    const QByteArray out =
        output(QStringLiteral("ffprobe"),
               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                QStringLiteral("-show_streams"), QStringLiteral("-of"), QStringLiteral("json"), path},
               &code, &errors);
    EXPECT_EQ(code, 0) << path.toStdString() << ": " << errors.toStdString();
    return QJsonDocument::fromJson(out).object();
}

QJsonObject stream(const QJsonObject& probed, const QString& type)
{
    for (const QJsonValue& s : probed.value(QStringLiteral("streams")).toArray())
        if (s.toObject().value(QStringLiteral("codec_type")).toString() == type)
            return s.toObject();
    return {};
}

int64_t frames(const QJsonObject& probed)
{
    return stream(probed, QStringLiteral("video"))
        .value(QStringLiteral("nb_read_frames"))
        .toString()
        .toLongLong();
}

QString timecodeOf(const QJsonObject& probed)
{
    for (const QJsonValue& s : probed.value(QStringLiteral("streams")).toArray()) {
        const QString tc = s.toObject()
                               .value(QStringLiteral("tags"))
                               .toObject()
                               .value(QStringLiteral("timecode"))
                               .toString();
        if (!tc.isEmpty())
            return tc;
    }
    return {};
}

// Frames since midnight of a non-drop "HH:MM:SS:FF" (or ";") timecode at fps.
int64_t timecodeFrames(const QString& tc, int fps)
{
    const QStringList p = QString(tc).replace(QLatin1Char(';'), QLatin1Char(':')).split(QLatin1Char(':'));
    if (p.size() != 4)
        return -1;
    return ((p[0].toLongLong() * 60 + p[1].toLongLong()) * 60 + p[2].toLongLong()) * fps + p[3].toLongLong();
}

// One checksum per decoded video frame (ffmpeg's framemd5 with the timing columns dropped).
QStringList videoFrameHashes(const QString& path)
{
    int code = 0;
    const QString out = QString::fromLatin1(output(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-map"),
         QStringLiteral("0:v"), QStringLiteral("-f"), QStringLiteral("framemd5"), QStringLiteral("-")},
        &code));
    QStringList hashes;
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('#')) || line.trimmed().isEmpty())
            continue;
        hashes << line.section(QLatin1Char(','), -1).trimmed();
    }
    return hashes;
}

// The presentation times of the video packets in frames of 1/fps, in decode order.
std::vector<int64_t> videoFramePTS(const QString& path, int fps)
{
    int code = 0;
    const QByteArray out = output(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
         QStringLiteral("v:0"), QStringLiteral("-show_entries"),
         QStringLiteral("stream=time_base:packet=pts"), QStringLiteral("-of"), QStringLiteral("json"), path},
        &code);
    const QJsonObject o = QJsonDocument::fromJson(out).object();
    const QStringList tb = o.value(QStringLiteral("streams"))
                               .toArray()
                               .at(0)
                               .toObject()
                               .value(QStringLiteral("time_base"))
                               .toString()
                               .split(QLatin1Char('/'));
    std::vector<int64_t> pts;
    if (tb.size() != 2)
        return pts;
    const int64_t num = tb[0].toLongLong(), den = tb[1].toLongLong();
    for (const QJsonValue& v : o.value(QStringLiteral("packets")).toArray()) {
        const int64_t t = v.toObject().value(QStringLiteral("pts")).toInteger();
        pts.push_back((t * num * fps + den / 2) / den);
    }
    return pts;
}

// The top-level boxes of a movie file, in order; "truncated" last when the file ends inside one.
QStringList topLevelBoxes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    QStringList boxes;
    auto be = [&](qsizetype at, int bytes) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | uint8_t(b[at + i]);
        return v;
    };
    qsizetype at = 0;
    while (at + 8 <= b.size()) {
        uint64_t size = be(at, 4);
        if (size == 1 && at + 16 <= b.size())
            size = be(at + 8, 8);
        else if (size == 0)
            size = uint64_t(b.size() - at);
        if (size < 8 || at + qsizetype(size) > b.size())
            break;
        boxes << QString::fromLatin1(b.mid(at + 4, 4));
        at += qsizetype(size);
    }
    if (at != b.size())
        boxes << QStringLiteral("truncated");
    return boxes;
}

// ffmpeg's error output of decoding every stream (empty for a clean file).
QString decodeErrors(const QString& path, int* exitCode)
{
    return run(QStringLiteral("ffmpeg"),
               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
               exitCode)
        .trimmed();
}

// An asset-writer destination: -1 plain, 1 fragmented; splitSeconds > 0 cuts files of that length.
QVariantMap movieDestination(const QString& id, const QString& folder, int64_t type,
                             const QVariantMap& avPreset, uint64_t splitSeconds = 0)
{
    QVariantMap d = destination(id, folder, QStringLiteral("Cam ") + id, avPreset);
    d[DestinationQTEditWhileIngestType] = qlonglong(type);
    if (splitSeconds > 0) {
        d[DestinationQTIsSwitchFileEnabled] = true;
        d[DestinationQTSwitchFileInterval] = qulonglong(splitSeconds);
    }
    return d;
}

QVariantMap proxyPreset(const QString& audioClass)
{
    return preset(QStringLiteral("QLNProResEncoder"), apco, 2, audioClass);
}

// Fragments every second (the writer's own default of 10 s is registered by its first use).
void useOneSecondFragments()
{
    {
        QLNAVFQuickTimeFileWriter registersItsDefaults;
    }
    UserDefaults::standardUserDefaults().registerDefaults(
        {{QLNAVFQuickTimeFileWriter::movieFragmentIntervalKey, 1}});
}

// The movies of a folder in the order the writer named them ("Cam S.mov", "Cam S 2.mov", ...).
QStringList moviesIn(const QString& folder)
{
    QStringList files = QDir(folder).entryList({QStringLiteral("*.mov")}, QDir::Files);
    std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (QString& f : files)
        f = QDir(folder).filePath(f);
    return files;
}

class MovieEngineTest : public EngineTest
{
protected:
    // Starts the recording with the next frame of the input at 720p50 and waits until it runs.
    static void startRecording(TestInputEngine& engine, const QVariantList& settings)
    {
        engine.startWithNextFrame(settings);
        ASSERT_TRUE(startInput(engine));
        ASSERT_TRUE(waitFor([&] { return engine.started.load(); }, 30));
    }
    static QLNVideoInputRef input720p50(int i)
    {
        const QLNVideoInputRef in = input(i, "720p50", 2);
        return in;
    }
    static void waitUntilFinished(TestInputEngine& engine)
    {
        ASSERT_TRUE(waitFor([&] { return !engine.isRecording(); }, 60));
        ASSERT_TRUE(engine.waitForFinishedRecordings(std::chrono::seconds(60)));
        drainMainQueue();
    }
};

} // namespace

// One recording of 6 s to a plain movie, a fragmented movie and 2 s split files at once. The
// destinations share one video encoder, so their frames are the same packets: the three movies
// hold every recorded frame, and the split files, joined, are the plain movie frame for frame
// (no frame lost or repeated at the joins), their timecodes following on.
TEST_F(MovieEngineTest, PlainFragmentedAndSplitMoviesOfOneRecordingAgree)
{
    useOneSecondFragments();
    QTemporaryDir dir;
    TestInputEngine engine(input720p50(0));
    engine.setMaximalRecordingDuration(MediaTime::make(3, 1));
    const QString plainDir = dir.filePath(QStringLiteral("plain")),
                  fragDir = dir.filePath(QStringLiteral("frag")),
                  splitDir = dir.filePath(QStringLiteral("split"));
    startRecording(
        engine,
        {movieDestination(QStringLiteral("P"), plainDir, -1, proxyPreset(QStringLiteral("QLNAACEncoder"))),
         movieDestination(QStringLiteral("F"), fragDir, 1, proxyPreset(QStringLiteral("QLNAACEncoder"))),
         movieDestination(QStringLiteral("S"), splitDir, -1, proxyPreset(QStringLiteral("QLNPCMEncoder")),
                          1)});
    if (HasFatalFailure())
        return;
    {
        const auto context = engine.recordingContext();
        ASSERT_TRUE(context);
        EXPECT_EQ(context->videoEncoderCount(), 1u);
        EXPECT_EQ(context->fileWriters().size(), 3u);
    }
    EXPECT_FALSE(engine.canPauseRecording());
    waitUntilFinished(engine);
    if (HasFatalFailure())
        return;
    for (const LogLine& l : engine.snapshot())
        EXPECT_FALSE(l.level == 0 && l.show) << l.identifier.toStdString() << ": " << l.text.toStdString();
    ASSERT_TRUE(engine.firstTimecode);
    const int64_t recorded = 3 * kMovieFPS;

    const QString plain = QDir(plainDir).filePath(QStringLiteral("Cam P.mov"));
    const QJsonObject p = probeStreams(plain);
    EXPECT_EQ(frames(p), recorded);
    EXPECT_EQ(stream(p, QStringLiteral("video")).value(QStringLiteral("codec_tag_string")).toString(),
              QStringLiteral("apco"));
    EXPECT_EQ(stream(p, QStringLiteral("video")).value(QStringLiteral("width")).toInt(), 1280);
    const QJsonObject pa = stream(p, QStringLiteral("audio"));
    EXPECT_EQ(pa.value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
    EXPECT_EQ(pa.value(QStringLiteral("channels")).toInt(), 2);
    // The audio spans the video: frames the device skipped under load leave silence of their
    // length in the audio, and a gap of their length in the video's times.
    const double videoSpan =
        stream(p, QStringLiteral("video")).value(QStringLiteral("duration")).toString().toDouble();
    EXPECT_GE(videoSpan, 3.0 - 1e-6);
    EXPECT_NEAR(pa.value(QStringLiteral("duration")).toString().toDouble(), videoSpan, 0.05);
    EXPECT_EQ(timecodeOf(p), engine.firstTimecode->string());
    const QStringList plainHashes = videoFrameHashes(plain);
    EXPECT_EQ(plainHashes.size(), recorded);
    int code = 0;
    EXPECT_EQ(decodeErrors(plain, &code), QString());
    EXPECT_EQ(code, 0);

    const QString frag = QDir(fragDir).filePath(QStringLiteral("Cam F.mov"));
    const QJsonObject f = probeStreams(frag);
    EXPECT_EQ(frames(f), recorded);
    EXPECT_EQ(stream(f, QStringLiteral("audio")).value(QStringLiteral("codec_name")).toString(),
              QStringLiteral("aac"));
    EXPECT_EQ(timecodeOf(f), timecodeOf(p));
    EXPECT_EQ(videoFrameHashes(frag), plainHashes);
    QFile file(frag);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_GE(file.readAll().count("moof"), 2);

    // A loaded machine makes the input drop frames: the plain movie's times (its frame n is
    // frame n of the joined parts) say where each part's first frame was captured, and so
    // which timecode it must carry, and how the frames of each part are spaced.
    const std::vector<int64_t> plainPTS = videoFramePTS(plain, kMovieFPS);
    ASSERT_EQ(int64_t(plainPTS.size()), recorded);
    const int64_t plainTimecode = timecodeFrames(timecodeOf(p), kMovieFPS);
    const QStringList parts = moviesIn(splitDir);
    ASSERT_EQ(parts.size(), 3) << parts.join(' ').toStdString();
    QStringList joined;
    int64_t audioSamples = 0;
    for (const QString& part : parts) {
        SCOPED_TRACE(part.toStdString());
        const QJsonObject s = probeStreams(part);
        EXPECT_EQ(frames(s), kMovieFPS);
        std::printf("figure split_part_frames %s %lld, timecode %s\n", qPrintable(QFileInfo(part).fileName()),
                    static_cast<long long>(frames(s)), qPrintable(timecodeOf(s)));
        const size_t first = size_t(joined.size());
        ASSERT_LT(first, plainPTS.size());
        EXPECT_EQ(timecodeFrames(timecodeOf(s), kMovieFPS), plainTimecode + plainPTS[first] - plainPTS[0])
            << timecodeOf(s).toStdString();
        const std::vector<int64_t> pts = videoFramePTS(part, kMovieFPS);
        ASSERT_FALSE(pts.empty());
        for (size_t j = 0; j < pts.size() && first + j < plainPTS.size(); ++j)
            ASSERT_EQ(pts[j] - pts[0], plainPTS[first + j] - plainPTS[first]) << "frame " << j;
        const QJsonObject a = stream(s, QStringLiteral("audio"));
        EXPECT_EQ(a.value(QStringLiteral("codec_name")).toString().left(4), QStringLiteral("pcm_"));
        EXPECT_EQ(a.value(QStringLiteral("duration_ts")).toInteger(), 48000);
        audioSamples += a.value(QStringLiteral("duration_ts")).toInteger();
        joined += videoFrameHashes(part);
    }
    EXPECT_EQ(joined, plainHashes);
    EXPECT_EQ(audioSamples, 3 * 48000);
    std::printf("figure movie_frames plain %lld fragmented %lld split_sum %lld\n",
                static_cast<long long>(frames(p)), static_cast<long long>(frames(f)),
                static_cast<long long>(joined.size()));
}

// The child half of FragmentedMovieOfAKilledRecordingDecodes: records a fragmented movie with 1 s
// fragments until it is killed, printing the seconds recorded. Runs only when started for it.
TEST_F(MovieEngineTest, ChildRecordsFragmentedMovieUntilKilled)
{
    const QString folder = qEnvironmentVariable("VANTREL_ENGINE_MOVIE_CHILD_FOLDER");
    if (folder.isEmpty())
        GTEST_SKIP() << "runs as the child of FragmentedMovieOfAKilledRecordingDecodes";
    useOneSecondFragments();
    TestInputEngine engine(input720p50(1));
    startRecording(engine, {movieDestination(QStringLiteral("K"), folder, 1,
                                             proxyPreset(QStringLiteral("QLNAACEncoder")))});
    for (;;) {
        std::printf("recorded %.2f\n", engine.totalTimeRecorded().seconds());
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

TEST_F(MovieEngineTest, FragmentedMovieOfAKilledRecordingDecodes)
{
    QTemporaryDir dir;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VANTREL_ENGINE_MOVIE_CHILD_FOLDER"), dir.path());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=MovieEngineTest.ChildRecordsFragmentedMovieUntilKilled")});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray out;
    double recorded = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            child.waitForReadyRead(10);
            out += child.readAllStandardOutput();
            const qsizetype at = out.lastIndexOf("recorded ");
            if (at >= 0)
                recorded = out.mid(at + 9, out.indexOf('\n', at) - at - 9).toDouble();
            return recorded >= 5.0;
        },
        40))
        << out.right(2000).toStdString();
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished());
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    const QString path = dir.filePath(QStringLiteral("Cam K.mov"));
    ASSERT_TRUE(QFileInfo::exists(path));
    const QJsonObject p = probeStreams(path);
    ASSERT_FALSE(p.isEmpty()) << "the killed recording's movie does not open";
    // Each fragment reaches the file as soon as it is cut; a kill that lands while one is being
    // written (likely on a loaded machine) leaves only that fragment cut short, after whole ones.
    const QStringList boxes = topLevelBoxes(path);
    QStringList whole = boxes;
    if (whole.value(whole.size() - 1) == QStringLiteral("truncated")) {
        whole.removeLast();
        if (whole.value(whole.size() - 1) == QStringLiteral("moof"))
            whole.removeLast();
    }
    EXPECT_EQ(whole.value(whole.size() - 1), QStringLiteral("mdat")) << boxes.join(' ').toStdString();
    EXPECT_GE(boxes.count(QStringLiteral("moof")), 3) << boxes.join(' ').toStdString();
    const int64_t n = frames(p);
    // What was lost is the fragment under way (about 1 s) and what waited in the encoder and
    // writer queues.
    EXPECT_GE(n, int64_t((recorded - 2) * kMovieFPS));
    EXPECT_LE(n, int64_t(recorded * kMovieFPS) + kMovieFPS);
    EXPECT_FALSE(stream(p, QStringLiteral("audio")).isEmpty());
    int code = -1;
    const QString errors = decodeErrors(path, &code);
    EXPECT_EQ(code, 0) << errors.toStdString();
    std::printf("figure killed_recording recorded %.2f s, frames decoded %lld\n", recorded,
                static_cast<long long>(n));
    if (!errors.isEmpty())
        std::printf("ffmpeg on the killed movie: %s\n", qPrintable(errors.left(400)));
}

// Storage failures of single destinations during one recording: a fragmented movie whose disk
// fills (a write hook answers ENOSPC past 3 MB for its folder only) and, with mount rights, 2 s
// split files whose folder turns read-only after the first file was opened. Each failure
// reaches the delegate as a shown error of its destination and takes that destination out;
// the plain movie records to the end and is complete, and the full disk's fragments are kept.
TEST_F(MovieEngineTest, FailingMovieDestinationsFailAlone)
{
    useOneSecondFragments();
    QTemporaryDir dir;
    const QString goodDir = dir.filePath(QStringLiteral("good")),
                  fullDir = dir.filePath(QStringLiteral("full")), roDir = dir.filePath(QStringLiteral("ro"));
    QDir().mkpath(roDir);
    const bool canMount = ::getuid() == 0;
    AssetWriter::setPathWriteHookForTesting([fullDir](const QString& path, int64_t offset, size_t length) {
        return path.startsWith(fullDir) && offset + int64_t(length) > 3 * 1024 * 1024 ? ENOSPC : 0;
    });
    TestInputEngine engine(input720p50(2));
    engine.setMaximalRecordingDuration(MediaTime::make(6, 1));
    QVariantList settings{
        movieDestination(QStringLiteral("GOOD"), goodDir, -1, proxyPreset(QStringLiteral("QLNAACEncoder"))),
        movieDestination(QStringLiteral("FULL"), fullDir, 1, proxyPreset(QStringLiteral("QLNAACEncoder")))};
    if (canMount)
        settings.append(movieDestination(QStringLiteral("RO"), roDir, -1,
                                         proxyPreset(QStringLiteral("QLNPCMEncoder")), 2));
    startRecording(engine, settings);
    if (HasFatalFailure()) {
        AssetWriter::setPathWriteHookForTesting(nullptr);
        return;
    }
    bool mounted = false;
    if (canMount) {
        ASSERT_TRUE(waitFor(
            [&] { return engine.currentSegmentPathForDestinationUniqueID(QStringLiteral("RO")).has_value(); },
            30));
        // A read-only view over the folder: the open file goes on, the next one cannot be made.
        mounted = ::mount(roDir.toLocal8Bit().constData(), roDir.toLocal8Bit().constData(), nullptr, MS_BIND,
                          nullptr) == 0 &&
                  ::mount(nullptr, roDir.toLocal8Bit().constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                          nullptr) == 0;
        EXPECT_TRUE(mounted) << std::strerror(errno);
    }
    const bool dropped =
        waitFor([&] { return engine.recordingDestinations() == QStringList{QStringLiteral("GOOD")}; }, 30);
    EXPECT_TRUE(dropped) << engine.recordingDestinations().join(' ').toStdString();
    EXPECT_EQ(engine.status(), QLNRecorderStatusRecording);
    waitUntilFinished(engine);
    AssetWriter::setPathWriteHookForTesting(nullptr);
    if (mounted)
        ::umount2(roDir.toLocal8Bit().constData(), MNT_DETACH);
    if (HasFatalFailure())
        return;

    auto shownErrors = [&](const QString& id) {
        QStringList texts;
        for (const LogLine& l : engine.snapshot())
            if (l.origin == QLNRecorderLogOriginDestination && l.identifier == id && l.level == 0 && l.show)
                texts << l.text;
        return texts.join('\n');
    };
    EXPECT_TRUE(
        shownErrors(QStringLiteral("FULL"))
            .contains(QStringLiteral("Error: There is no space left on the destination volume. As a result, "
                                     "the destination will stop.")))
        << shownErrors(QStringLiteral("FULL")).toStdString();
    EXPECT_EQ(shownErrors(QStringLiteral("GOOD")), QString());

    const QString good = QDir(goodDir).filePath(QStringLiteral("Cam GOOD.mov"));
    const QJsonObject g = probeStreams(good);
    EXPECT_EQ(frames(g), 6 * kMovieFPS);
    EXPECT_FALSE(stream(g, QStringLiteral("audio")).isEmpty());
    int code = -1;
    EXPECT_EQ(decodeErrors(good, &code), QString());
    EXPECT_EQ(code, 0);

    // The fragments written before the disk filled are a readable movie.
    const QString full = QDir(fullDir).filePath(QStringLiteral("Cam FULL.mov"));
    ASSERT_TRUE(QFileInfo::exists(full)) << "the failed destination's file was removed";
    const QJsonObject fp = probeStreams(full);
    EXPECT_GT(frames(fp), 0);
    EXPECT_LT(frames(fp), 6 * kMovieFPS);
    std::printf("figure disk_full_fragments_kept %lld frames\n", static_cast<long long>(frames(fp)));

    if (mounted) {
        // The next file could not be created: the muxer's own reason, shown.
        EXPECT_TRUE(shownErrors(QStringLiteral("RO")).contains(QStringLiteral("Read-only file system")))
            << shownErrors(QStringLiteral("RO")).toStdString();
        // The first split file was complete before the folder turned read-only.
        const QStringList parts = moviesIn(roDir);
        ASSERT_EQ(parts.size(), 1) << parts.join(' ').toStdString();
        EXPECT_EQ(frames(probeStreams(parts[0])), 2 * kMovieFPS);
    }
}
