// Live streams served by ffmpeg (and python3's http.server) on loopback ports: opening, packets,
// the silence timeout, close from another thread, network-only inputs and masked log lines.
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <atomic>
#include <mutex>
#include <thread>

#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"
#include "media/ffmpeg/tests/LiveServer.h"
#include "media/ffmpeg/tests/MediaTestSupport.h"
#include "media/ffmpeg/tests/ReaderTestSupport.h"
#include "platform/testing/PeerTools.h"

using namespace mediatest;

namespace
{

class LiveTestReader : public LoggingMovieReader
{
public:
    explicit LiveTestReader(const QString& url, double timeout)
        : LoggingMovieReader(QUrl(url), QStringLiteral("live test"))
    {
        setStreamConnectionTimeout(timeout);
    }
    // Video sample buffers until `count` or the end; their number.
    int readVideo(int count)
    {
        int got = 0;
        int32_t track = -1;
        while (got < count) {
            SampleBufferRef s = nextSampleBufferForTrackIndex(&track);
            if (!s)
                break;
            if (track == 0 && s->formatDescription() == videoFormatDescription())
                ++got;
        }
        return got;
    }
    // Reads to the end; the seconds it took.
    double secondsToEnd()
    {
        QElapsedTimer t;
        t.start();
        int32_t track = -1;
        while (nextSampleBufferForTrackIndex(&track)) {
        }
        return t.elapsed() / 1000.0;
    }
};

bool liveHaveSRT()
{
    QByteArray out;
    return runTool(QStringLiteral("ffmpeg"), {"-hide_banner", "-protocols"}, &out) &&
           out.split('\n').contains(QByteArray("  srt"));
}

struct LiveCase {
    const char* name;
    QString serve;            // ffmpeg's output URL (%1: the port)
    QStringList serveOptions; // before it
    QString read;             // the reader's URL
    bool udp;
    const char* secret; // in the URL, never in a log line
};

std::vector<LiveCase> liveCases()
{
    return {
        {"tcp",
         "tcp://127.0.0.1:%1?listen=1",
         {},
         "tcp://127.0.0.1:%1?token=tcpsecret1",
         false,
         "tcpsecret1"},
        {"http",
         "http://127.0.0.1:%1/live.ts",
         {"-listen", "1"},
         "http://viewer:httpsecret1@127.0.0.1:%1/live.ts",
         false,
         "httpsecret1"},
        {"srt",
         "srt://127.0.0.1:%1?mode=listener&passphrase=srtsecret123",
         {},
         "srt://127.0.0.1:%1?passphrase=srtsecret123",
         true,
         "srtsecret123"},
    };
}

} // namespace

// Each protocol opens as a live stream and delivers packets; its secret stays out of the log.
TEST(QLNFFmpegMovieAssetReaderLive, ServedStreamsOpenAsLiveAndPacketsFlow)
{
    if (!peer::havePrograms({"ffmpeg"}))
        GTEST_SKIP() << "ffmpeg is not installed";
    const bool srt = liveHaveSRT();
    for (const LiveCase& k : liveCases()) {
        SCOPED_TRACE(k.name);
        if (QLatin1String(k.name) == QLatin1String("srt") && !srt) {
            std::cout << "[ SKIPPED  ] srt row: this ffmpeg has no srt protocol\n";
            continue;
        }
        const int port = liveFreePort(k.udp ? SOCK_DGRAM : SOCK_STREAM);
        LiveServer server;
        ASSERT_TRUE(server.startFFmpeg(k.serve.arg(port), k.serveOptions, port, k.udp));
        LiveTestReader reader(k.read.arg(port), 5.0);
        ASSERT_TRUE(reader.isLiveStream());
        reader.loadInfo(false, false);
        ASSERT_TRUE(reader.isValid()) << reader.allLines().toStdString();
        EXPECT_EQ(reader.assetType(), QLNAssetTypeLiveStream);
        EXPECT_FALSE(reader.isSeekableLiveStream());
        EXPECT_EQ(reader.decodedFrameSize(), QSizeF(320, 240));
        EXPECT_EQ(reader.readVideo(10), 10);
        EXPECT_TRUE(reader.allLines().contains(QLatin1String("Open stream clip")));
        EXPECT_FALSE(reader.allLines().contains(QLatin1String(k.secret))) << reader.allLines().toStdString();
    }
}

// A server that accepts and never sends: the open gives up after the timeout with code 17, and
// its log line masks the URL's query values.
TEST(QLNFFmpegMovieAssetReaderLive, SilentSocketIsRefusedAfterTheTimeout)
{
    int port = 0;
    const int listener = loopbackSocket(SOCK_STREAM, true, &port); // connections wait unanswered
    ASSERT_GE(listener, 0);

    LiveTestReader reader(QStringLiteral("tcp://127.0.0.1:%1?passphrase=hunter22").arg(port), 1.0);
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(reader.open());
    const double seconds = t.elapsed() / 1000.0;
    ::close(listener);
    EXPECT_EQ(reader.validationError(), 17);
    EXPECT_GE(seconds, 0.9);
    EXPECT_LT(seconds, 3.0);
    EXPECT_FALSE(reader.isOpen());
    const QString log = reader.allLines();
    EXPECT_TRUE(log.contains(QStringLiteral("MovieAssetReader: Error: Failed to open stream clip with url: "
                                            "tcp://127.0.0.1:%1?passphrase=***")
                                 .arg(port)))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QLatin1String("hunter22")));
}

// The server dies (its socket closes, or, over UDP, just goes quiet) or stops sending with the
// connection up: reading ends within the timeout either way.
TEST(QLNFFmpegMovieAssetReaderLive, ReadingEndsWithinTheTimeoutWhenTheServerGoes)
{
    if (!peer::havePrograms({"ffmpeg"}))
        GTEST_SKIP() << "ffmpeg is not installed";
    const bool srt = liveHaveSRT();
    struct Row {
        const char* name;
        size_t stream; // into liveCases()
        int signal;
    };
    for (const Row& row :
         {Row{"tcp killed", 0, SIGKILL}, Row{"tcp stopped", 0, SIGSTOP}, Row{"srt killed", 2, SIGKILL}}) {
        SCOPED_TRACE(row.name);
        const LiveCase k = liveCases()[row.stream];
        if (row.stream == 2 && !srt) {
            std::cout << "[ SKIPPED  ] " << row.name << ": this ffmpeg has no srt protocol\n";
            continue;
        }
        const int port = liveFreePort(k.udp ? SOCK_DGRAM : SOCK_STREAM);
        LiveServer server;
        ASSERT_TRUE(server.startFFmpeg(k.serve.arg(port), k.serveOptions, port, k.udp));
        LiveTestReader reader(k.read.arg(port), 5.0); // an open takes about a second of stream
        reader.loadInfo(false, false);
        ASSERT_TRUE(reader.isValid()) << reader.allLines().toStdString();
        ASSERT_EQ(reader.readVideo(5), 5);
        const double timeout = 1.0;
        reader.setStreamConnectionTimeout(timeout);
        server.signal(row.signal);
        const double seconds = reader.secondsToEnd();
        EXPECT_LT(seconds, timeout + 1.5);
        if (row.signal == SIGSTOP) {
            EXPECT_TRUE(reader.allLines().contains(QLatin1String("sent no data for 1.00 second(s)")))
                << reader.allLines().toStdString();
        }
    }
}

// close() from another thread while the reading thread waits on a silent stream (the default
// 20 s timeout): the blocked read gives up at once, and the reader is freed only after it.
TEST(QLNFFmpegMovieAssetReaderLive, CloseFromAnotherThreadEndsABlockedRead)
{
    if (!peer::havePrograms({"ffmpeg"}))
        GTEST_SKIP() << "ffmpeg is not installed";
    const LiveCase k = liveCases()[0];
    const int port = liveFreePort(SOCK_STREAM);
    LiveServer server;
    ASSERT_TRUE(server.startFFmpeg(k.serve.arg(port), k.serveOptions, port, false));
    LiveTestReader reader(k.read.arg(port), 20.0);
    reader.loadInfo(false, false);
    ASSERT_TRUE(reader.isValid()) << reader.allLines().toStdString();
    ASSERT_EQ(reader.readVideo(3), 3);
    server.signal(SIGSTOP);

    std::atomic<bool> ended{false};
    std::thread reading([&] {
        reader.secondsToEnd();
        ended = true;
    });
    QThread::msleep(400);
    EXPECT_FALSE(ended.load());
    QElapsedTimer t;
    t.start();
    reader.close();
    EXPECT_LT(t.elapsed(), 2000);
    reading.join();
    EXPECT_TRUE(ended.load());
    EXPECT_FALSE(reader.isOpen());
    EXPECT_EQ(reader.nextSampleBufferForTrackIndex(nullptr), nullptr);
    EXPECT_TRUE(reader.streamContext().aborting.load());
}

// An HLS list over HTTP whose segment is a local file: the network-only input refuses it. The
// same list naming the segment over HTTP plays, so it is the file:// entry that is refused.
TEST(QLNFFmpegMovieAssetReaderLive, HLSListNamingALocalSegmentIsRefused)
{
    if (!peer::havePrograms({"ffmpeg"}))
        GTEST_SKIP() << "ffmpeg is not installed";
    QTemporaryDir dir;
    const QString segment = makeFixture(dir, QStringLiteral("segment.ts"),
                                        {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "1",
                                         "-c:v", "mpeg2video", "-f", "mpegts"});
    ASSERT_FALSE(segment.isEmpty());
    const int port = liveFreePort(SOCK_STREAM);
    auto writeList = [&](const QString& name, const QString& entry) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n%1\n"
                               "#EXT-X-ENDLIST\n")
                    .arg(entry)
                    .toUtf8());
    };
    writeList(QStringLiteral("local.m3u8"), QUrl::fromLocalFile(segment).toString());
    writeList(QStringLiteral("remote.m3u8"), QStringLiteral("http://127.0.0.1:%1/segment.ts").arg(port));
    LiveServer server;
    ASSERT_TRUE(server.start(
        QStringLiteral("/usr/bin/python3"),
        {"-m", "http.server", "--bind", "127.0.0.1", "--directory", dir.path(), QString::number(port)}, port,
        false, true));

    LiveTestReader refused(QStringLiteral("http://127.0.0.1:%1/local.m3u8").arg(port), 5.0);
    refused.loadInfo(false, false);
    EXPECT_FALSE(refused.isValid());
    EXPECT_EQ(refused.readVideo(1), 0);

    LiveTestReader played(QStringLiteral("http://127.0.0.1:%1/remote.m3u8").arg(port), 5.0);
    played.loadInfo(false, false);
    EXPECT_TRUE(played.isValid()) << played.allLines().toStdString();
    EXPECT_EQ(played.assetType(), QLNAssetTypeLiveStream);
    EXPECT_GT(played.readVideo(5), 0);
}

TEST(QLNFFmpegMovieAssetReaderLive, WhichURLsTheReaderTakes)
{
    struct Row {
        const char* url;
        bool live;
        bool taken;
    };
    for (const Row& r : {
             Row{"rtmps://host/app/key", true, true},
             Row{"https://host/list.m3u8", true, true},
             Row{"srt://host:9000", true, true},
             Row{"srt://host:9000?mode=caller", true, true},
             Row{"srt://host:9000?mode=listener", false, false},
             Row{"srt://host:9000?mode=rendezvous", false, false},
             Row{"http:///no-host", false, false},
             Row{"file:///media/clip.ts2", false, true},
             Row{"file:///media/clip.WEBM", false, true},
             Row{"file:///media/clip.mpg", false, true}, // a movie type, not a listed extension
             Row{"file:///media/notes.txt", false, false},
             Row{"file:///media/song.m4p", false, false}, // protected: declined
             Row{"file:///media/", false, false},
         }) {
        SCOPED_TRACE(r.url);
        const QUrl url(QString::fromLatin1(r.url));
        EXPECT_EQ(QLNFFmpegMovieAssetReader::isLiveStreamURL(url), r.live);
        EXPECT_EQ(QLNFFmpegMovieAssetReader::canOpenAssetWithMediaURL(url), r.taken);
    }
}
