// The media information and thumbnail dispatcher against ffprobe and ffmpeg on ffmpeg-made
// files, its failure reasons, its order and width (jobs held open on named pipes), and the
// handler called once, on the main thread, on every road.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "media/ffmpeg/tests/LiveServer.h"
#include "media/ffmpeg/tests/MediaTestSupport.h"
#include "media/readers/QLNAssetReader.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/MediaTypes.h"
#include "platform/testing/PeerTools.h"
#include "playout/engine/QLNEngineBase.h"
#include "playout/engine/QLNMediaInformationKeys.h"

namespace
{

namespace key = QLNMediaInformationKey;

// Runs the main queue until the predicate holds or the time is up.
bool spinUntil(const std::function<bool()>& done, int seconds = 60)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

struct InfoAnswer {
    QVariantMap info;
    int calls = 0;
    bool onMain = true;
};

// Loads and waits, then runs the main queue a little longer so a second call would be seen.
InfoAnswer loadInfo(const QUrl& url)
{
    auto answer = std::make_shared<InfoAnswer>();
    QLNEngineBase::loadInfoDictionaryForURL(url, [answer](const QVariantMap& info) {
        answer->info = info;
        answer->onMain = answer->onMain && dispatch::isMainThread();
        ++answer->calls;
    });
    EXPECT_TRUE(spinUntil([&] { return answer->calls > 0; }));
    spinUntil([] { return false; }, 0);
    QThread::msleep(50);
    QCoreApplication::processEvents();
    return *answer;
}

uint32_t fourcc(const char* c)
{
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
           (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}

double rate(const QString& fraction)
{
    const QStringList parts = fraction.split(u'/');
    return parts.size() == 2 && parts[1].toDouble() != 0 ? parts[0].toDouble() / parts[1].toDouble() : 0;
}

int fieldOrderFromProbe(const QString& s)
{
    static const QMap<QString, int> table{{"progressive", 1}, {"tt", 2}, {"bb", 3}, {"tb", 4}, {"bt", 5}};
    return table.value(s, 0);
}

struct Fixture {
    const char* name;
    QStringList args;
    bool dropFrame;
};

class EngineBaseWorkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!peer::havePrograms({"ffmpeg", "ffprobe"}))
            GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        ASSERT_TRUE(dir.isValid());
    }
    QTemporaryDir dir;
};

TEST_F(EngineBaseWorkTest, InformationMatchesFFprobe)
{
    const QStringList video{"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25",
                            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                            "-f", "lavfi", "-i", "sine=frequency=880:sample_rate=48000"};
    const std::vector<Fixture> fixtures{
        {"h264.mov",
         video + QStringList{"-map", "0", "-map", "1", "-map", "2", "-t", "1", "-c:v", "libx264", "-preset",
                             "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-timecode", "01:00:00:00"},
         false},
        {"prores.mov",
         QStringList{"-f",         "lavfi",     "-i",           "testsrc2=size=720x486:rate=30000/1001",
                     "-f",         "lavfi",     "-i",           "sine=sample_rate=48000",
                     "-t",         "1",         "-c:v",         "prores_ks",
                     "-profile:v", "2",         "-flags",       "+ildct",
                     "-top",       "1",         "-field_order", "tt",
                     "-c:a",       "pcm_s16le", "-timecode",    "00:59:59;28"},
         true},
        {"sound.wav",
         QStringList{"-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", "1", "-c:a", "pcm_s16le"}, false},
    };
    const QMap<QString, uint32_t> audioFormat{{"aac", fourcc("aac ")}, {"pcm_s16le", fourcc("lpcm")}};
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        const QString path = mediatest::makeFixture(dir, QString::fromLatin1(f.name), f.args);
        ASSERT_FALSE(path.isEmpty());
        const QJsonObject probe = mediatest::ffprobe(path, {"-show_streams", "-show_format"});
        QJsonObject v, a, tmcd;
        int audioStreams = 0;
        for (const QJsonValue& s : probe["streams"].toArray()) {
            const QString type = s["codec_type"].toString();
            if (type == "video" && v.isEmpty())
                v = s.toObject();
            if (type == "audio" && audioStreams++ == 0)
                a = s.toObject();
            if (type == "data" && s["codec_tag_string"].toString() == "tmcd")
                tmcd = s.toObject();
        }
        const InfoAnswer answer = loadInfo(QUrl::fromLocalFile(path));
        EXPECT_EQ(answer.calls, 1);
        EXPECT_TRUE(answer.onMain);
        const QVariantMap& info = answer.info;
        ASSERT_TRUE(info.value(key::itemIsValidMediaFile).toBool())
            << info.value(key::itemValidationErrorKey).toInt();
        EXPECT_EQ(info.value(key::itemURL).toUrl(), QUrl::fromLocalFile(path));
        const double duration = probe["format"].toObject()["duration"].toString().toDouble();
        const double fps = v.isEmpty() ? 0 : rate(v["r_frame_rate"].toString());
        EXPECT_NEAR(info.value(key::itemDuration).toDouble(), duration, fps > 0 ? 1.0 / fps : 0.03);
        EXPECT_EQ(info.value(key::itemNumberOfAudioStreams).toInt(), audioStreams);
        EXPECT_EQ(info.value(key::itemAudioCodec).toUInt(), audioFormat.value(a["codec_name"].toString()));
        EXPECT_EQ(info.value(key::itemIsSoundOnly).toBool(), v.isEmpty());
        EXPECT_FALSE(info.value(key::itemIsStillImage).toBool());
        EXPECT_TRUE(info.contains(key::itemMediaFileLastModificationDate));
        EXPECT_FALSE(info.value(key::itemIsStreamed, false).toBool());
        EXPECT_FALSE(info.contains(key::itemIsStreamed)); // network streams only
        if (v.isEmpty()) {
            EXPECT_EQ(info.value(key::itemVideoCodec).toUInt(), 0u);
            continue;
        }
        EXPECT_NEAR(info.value(key::itemFrameRate).toDouble(), fps, 1e-3);
        EXPECT_EQ(info.value(key::itemMediaFileDisplayWidth).toDouble(), v["width"].toInt());
        EXPECT_EQ(info.value(key::itemMediaFileDisplayHeight).toDouble(), v["height"].toInt());
        EXPECT_EQ(info.value(key::itemFieldOrder).toInt(), fieldOrderFromProbe(v["field_order"].toString()));
        EXPECT_EQ(info.value(key::itemVideoCodec).toUInt(),
                  fourcc(v["codec_tag_string"].toString().toLatin1().constData()));
        ASSERT_FALSE(tmcd.isEmpty());
        EXPECT_EQ(info.value(key::itemTimeCodeFirstTimeCode).toString(),
                  tmcd["tags"].toObject()["timecode"].toString());
        EXPECT_EQ(info.value(key::itemTimeCodeFramePerSecond).toUInt(), uint32_t(std::lround(fps)));
        EXPECT_EQ(info.value(key::itemTimeCodeIsDropFrame).toBool(), f.dropFrame);
    }
}

TEST_F(EngineBaseWorkTest, FailureReasonsAndTruncatedFile)
{
    QFile text(dir.filePath("notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a movie\n");
    text.close();
    const struct {
        QUrl url;
        int reason;
    } cases[] = {
        {QUrl::fromLocalFile(dir.filePath("missing.mov")), 1},
        {QUrl::fromLocalFile(text.fileName()), 10},
        {QUrl("http://127.0.0.1:1/x"), 19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.toString().toStdString());
        const InfoAnswer answer = loadInfo(c.url);
        EXPECT_EQ(answer.calls, 1);
        EXPECT_TRUE(answer.onMain);
        EXPECT_FALSE(answer.info.value(key::itemIsValidMediaFile, true).toBool());
        EXPECT_EQ(answer.info.value(key::itemValidationErrorKey).toInt(), c.reason);
    }

    // A movie cut in half: the reader's own reason, once.
    const QString whole = mediatest::makeFixture(
        dir, "whole.mov", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "1", "-c:v", "mjpeg"});
    ASSERT_FALSE(whole.isEmpty());
    QFile in(whole);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    QFile cut(dir.filePath("cut.mov"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(bytes.left(bytes.size() / 2));
    cut.close();
    const QUrl cutURL = QUrl::fromLocalFile(cut.fileName());
    auto reader = QLNAssetReader::assetReaderWithMediaURL(cutURL, QStringLiteral("cut"));
    ASSERT_TRUE(reader);
    std::binary_semaphore loaded(0);
    reader->loadInfoWithMetadata(true, true, [&] { loaded.release(); });
    loaded.acquire();
    ASSERT_FALSE(reader->isValid());
    const InfoAnswer answer = loadInfo(cutURL);
    EXPECT_EQ(answer.calls, 1);
    EXPECT_FALSE(answer.info.value(key::itemIsValidMediaFile, true).toBool());
    EXPECT_EQ(answer.info.value(key::itemValidationErrorKey).toInt(), reader->validationError());
}

// A stream that ffmpeg serves is live: the loader answers reason 19 at once, without opening it
// (the server's one client is still free), and says nothing of streaming.
TEST_F(EngineBaseWorkTest, ALiveStreamIsRefusedUnopened)
{
    const int port = mediatest::liveFreePort(SOCK_STREAM);
    mediatest::LiveServer server;
    ASSERT_TRUE(server.startFFmpeg(QStringLiteral("tcp://127.0.0.1:%1?listen=1").arg(port), {}, port, false));
    const InfoAnswer answer = loadInfo(QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(port)));
    EXPECT_EQ(answer.calls, 1);
    EXPECT_TRUE(answer.onMain);
    EXPECT_FALSE(answer.info.value(key::itemIsValidMediaFile, true).toBool());
    EXPECT_EQ(answer.info.value(key::itemValidationErrorKey).toInt(), 19);
    EXPECT_FALSE(answer.info.contains(key::itemIsStreamed));
    EXPECT_TRUE(mediatest::liveIsBound(port, false));
}

TEST_F(EngineBaseWorkTest, WorkListLineMasksURLs)
{
    QStringList lines;
    QLNEngineBase::setWorkLogObserver([&lines](const QString& text, int64_t level, bool show) {
        if (level == 3 && !show)
            lines << text;
    });
    loadInfo(QUrl("http://user:secret@127.0.0.1:1/x?passphrase=hunter22"));
    QLNEngineBase::setWorkLogObserver({});
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.first().startsWith("LOG-DEMUXING-OPTIONS: inDemuxingOptions = (null); work = ("));
    EXPECT_TRUE(lines.first().contains("127.0.0.1:1/x"));
    EXPECT_FALSE(lines.first().contains("hunter22"));
    EXPECT_FALSE(lines.first().contains("secret"));
}

// Six information jobs on named pipes: a job holds its slot while its reader waits for a writer,
// so which pipes have a reader tells which jobs run.
TEST_F(EngineBaseWorkTest, SixJobsRunFourAtATimeInOrder)
{
    constexpr int kJobs = 6;
    std::vector<QString> pipes;
    for (int i = 0; i < kJobs; ++i) {
        pipes.push_back(dir.filePath(QStringLiteral("pipe%1.mov").arg(i)));
        ASSERT_EQ(mkfifo(pipes.back().toLocal8Bit().constData(), 0600), 0);
    }
    auto calls = std::make_shared<std::vector<int>>(kJobs, 0);
    auto order = std::make_shared<std::vector<int>>();
    auto offMain = std::make_shared<int>(0);
    for (int i = 0; i < kJobs; ++i)
        QLNEngineBase::loadInfoDictionaryForURL(QUrl::fromLocalFile(pipes[size_t(i)]),
                                                [=](const QVariantMap&) {
                                                    ++(*calls)[size_t(i)];
                                                    order->push_back(i);
                                                    *offMain += dispatch::isMainThread() ? 0 : 1;
                                                });
    // Opening for writing without blocking succeeds only while a reader waits on the pipe, and
    // lets that reader go on (to fail on a pipe it cannot seek): a probe that succeeds ends its job.
    std::vector<int> writers(kJobs, -1);
    std::vector<bool> freed(kJobs, false);
    auto released = [&](int i) {
        if (!freed[size_t(i)]) {
            writers[size_t(i)] = ::open(pipes[size_t(i)].toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
            freed[size_t(i)] = writers[size_t(i)] >= 0;
        }
        return bool(freed[size_t(i)]);
    };
    // Whatever fails, no job is left waiting on a pipe (its thread would hold the process at exit).
    struct ReleaseAll {
        std::function<void()> run;
        ~ReleaseAll() { run(); }
    } releaseAll{[&] {
        spinUntil(
            [&] {
                bool all = true;
                for (int i = 0; i < kJobs; ++i)
                    all = released(i) && all;
                return all;
            },
            10);
        for (int& w : writers)
            if (w >= 0)
                ::close(std::exchange(w, -1));
    }};
    // Waits a while and answers whether the job had started by then.
    auto startsWithin = [&](int i, int ms) {
        for (int t = 0; t < ms; t += 10) {
            if (released(i))
                return true;
            QThread::msleep(10);
        }
        return false;
    };
    ASSERT_TRUE(spinUntil([&] { return released(3); }, 30));
    // Job 3's slot goes to job 4; with 0, 1, 2 (still waiting) and 4 holding the four slots, job 5
    // does not start.
    EXPECT_FALSE(startsWithin(5, 400));
    ASSERT_TRUE(spinUntil([&] { return released(4); }, 30));
    ASSERT_TRUE(spinUntil([&] { return released(5); }, 30));
    for (int i : {0, 1, 2})
        EXPECT_TRUE(released(i)) << i << " was not waiting alongside 3 and 4";
    for (int& w : writers)
        ::close(std::exchange(w, -1));
    ASSERT_TRUE(spinUntil([&] { return order->size() == size_t(kJobs); }, 30));
    QThread::msleep(50);
    QCoreApplication::processEvents();
    for (int i = 0; i < kJobs; ++i)
        EXPECT_EQ((*calls)[size_t(i)], 1) << i;
    EXPECT_EQ(*offMain, 0);
}

// ffmpeg's frame at T scaled, against ours through PIL: same size, PSNR at least 30 dB. A smooth
// picture, so the figure measures the frame and its scaling rather than JPEG on sharp edges.
TEST_F(EngineBaseWorkTest, OverlayLogosAreFilesOfAnImageTypeThatLoad)
{
    const QString png = mediatest::makeFixture(
        dir, QStringLiteral("logo.png"), {"-f", "lavfi", "-i", "testsrc2=size=64x32", "-frames:v", "1"});
    const QString jpeg = mediatest::makeFixture(
        dir, QStringLiteral("logo.jpg"), {"-f", "lavfi", "-i", "testsrc2=size=64x32", "-frames:v", "1"});
    const QString movie =
        mediatest::makeFixture(dir, QStringLiteral("clip.mov"),
                               {"-f", "lavfi", "-i", "testsrc2=size=64x32", "-t", "0.2", "-c:v", "prores"});
    ASSERT_FALSE(png.isEmpty() || jpeg.isEmpty() || movie.isEmpty());
    QFile whole(png);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray pngBytes = whole.readAll();
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    QDir(dir.path()).mkdir(QStringLiteral("folder.png"));
    const struct {
        QUrl url;
        bool valid;
    } cases[] = {
        {QUrl::fromLocalFile(png), true},
        {QUrl::fromLocalFile(jpeg), true},
        {QUrl::fromLocalFile(write("named-by-content", pngBytes)), true},
        {QUrl::fromLocalFile(write("truncated.png", pngBytes.left(pngBytes.size() / 3))), false},
        {QUrl::fromLocalFile(write("text.png", "not an image")), false},
        {QUrl::fromLocalFile(write("empty.png", QByteArray())), false},
        {QUrl::fromLocalFile(movie), false},
        {QUrl::fromLocalFile(dir.filePath(QStringLiteral("folder.png"))), false},
        {QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.png"))), false},
        {QUrl(QStringLiteral("http://127.0.0.1:9/logo.png")), false},
        {QUrl(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QLNEngineBase::isValidOverlayLogoFileAtURL(c.url), c.valid)
            << c.url.toString().toStdString();

    // The timecode listing is the movie reader's, written beside the movie.
    EXPECT_TRUE(QLNEngineBase::printTimecodesFromFileAtURL(QUrl::fromLocalFile(movie)));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("clip.tc"))).isFile());
}

TEST_F(EngineBaseWorkTest, ThumbnailsMatchFFmpeg)
{
    if (!QFile::exists("/usr/bin/python3"))
        GTEST_SKIP() << "python3 with PIL is needed";
    const QString movie = mediatest::makeFixture(dir, "gop.mov",
                                                 {"-f", "lavfi", "-i", "gradients=size=1280x720:rate=25",
                                                  "-t", "1", "-c:v", "libx264", "-preset", "ultrafast", "-g",
                                                  "5", "-bf", "0", "-pix_fmt", "yuv420p"});
    ASSERT_FALSE(movie.isEmpty());
    const double time = 0.4; // a key frame: no seek leaves any doubt which frame it is
    struct Answer {
        QByteArray jpeg;
        int calls = 0;
        bool onMain = false;
    };
    auto answer = std::make_shared<Answer>();
    QLNEngineBase::thumbnailForURL(QUrl::fromLocalFile(movie), 320, 180, time, false,
                                   [answer](const BlockBufferRef& data, int64_t) {
                                       answer->jpeg = data ? data->toByteArray() : QByteArray();
                                       answer->onMain = dispatch::isMainThread();
                                       ++answer->calls;
                                   });
    ASSERT_TRUE(spinUntil([&] { return answer->calls > 0; }));
    EXPECT_TRUE(answer->onMain);
    ASSERT_FALSE(answer->jpeg.isEmpty());
    const QByteArray sync = QLNEngineBase::thumbnailForURL(QUrl::fromLocalFile(movie), 320, 180, time, false);
    EXPECT_FALSE(sync.isEmpty());

    const QString ours = dir.filePath("ours.jpg");
    QFile out(ours);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(answer->jpeg);
    out.close();
    const QString theirs = dir.filePath("theirs.png");
    ASSERT_FALSE(mediatest::makeFixture(dir, "theirs.png",
                                        {"-ss", QString::number(time), "-i", movie, "-frames:v", "1", "-vf",
                                         "scale=320:180:flags=bilinear"})
                     .isEmpty());
    QByteArray result;
    ASSERT_TRUE(
        mediatest::runTool("/usr/bin/python3",
                           {"-c",
                            "import sys, math; from PIL import Image, ImageChops, ImageStat\n"
                            "a = Image.open(sys.argv[1]); b = Image.open(sys.argv[2]).convert('RGB')\n"
                            "print(a.format, a.size[0], a.size[1], end=' ')\n"
                            "d = ImageStat.Stat(ImageChops.difference(a.convert('RGB'), b)).rms\n"
                            "mse = sum(x * x for x in d) / 3\n"
                            "print(99 if mse == 0 else round(10 * math.log10(255 * 255 / mse), 1))",
                            ours, theirs},
                           &result));
    const QStringList facts = QString::fromUtf8(result).trimmed().split(u' ');
    ASSERT_EQ(facts.size(), 4) << result.constData();
    EXPECT_EQ(facts[0], "JPEG");
    EXPECT_EQ(facts[1], "320");
    EXPECT_EQ(facts[2], "180");
    EXPECT_GE(facts[3].toDouble(), 30.0);

    // Nothing to make: still one answer, with nothing, on the main thread; the synchronous form
    // returns nothing.
    auto none = std::make_shared<Answer>();
    const QUrl missing = QUrl::fromLocalFile(dir.filePath("missing.mov"));
    QLNEngineBase::thumbnailForURL(missing, 320, 180, 0, false, [none](const BlockBufferRef& data, int64_t) {
        none->jpeg = data ? data->toByteArray() : QByteArray();
        none->onMain = dispatch::isMainThread();
        ++none->calls;
    });
    ASSERT_TRUE(spinUntil([&] { return none->calls > 0; }));
    EXPECT_TRUE(none->onMain);
    EXPECT_TRUE(none->jpeg.isEmpty());
    EXPECT_TRUE(QLNEngineBase::thumbnailForURL(missing, 320, 180, 0, false).isEmpty());
}

} // namespace
