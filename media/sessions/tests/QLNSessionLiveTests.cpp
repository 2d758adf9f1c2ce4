// A live stream from ffmpeg as an SRT listener on loopback: it plays, a scrub only moves the
// play position, and killing ffmpeg ends the session after the reader's time-out without a core
// spinning meanwhile.
#include <QProcess>
#include <QThread>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"
#include "media/sessions/tests/SessionTestSupport.h"

namespace
{

using namespace sessiontest;

// SRT runs over UDP, hence the datagram socket. The port in the zeroed address is 0, which makes
// the system choose a free one; getsockname then tells which. The socket is closed again so that
// ffmpeg can bind the port. Returns 0 on failure.
int freeUDPPort()
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

bool udpBound(int port)
{
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // The kernel's table writes ports as four upper-case hex digits after a colon, so port 5000 is
    // looked for as ":1388".
    const QByteArray local = ":" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        // The second column is the local address; the remote one follows it and must not match.
        if (f.size() > 1 && f[1].endsWith(local))
            return true;
    }
    return false;
}

double cpuSeconds()
{
    // User and system time of all threads of this process. The ffmpeg child is not included, so
    // its encoding does not distort the measurement.
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool ffmpegHasSRT()
{
    QByteArray out;
    // The list indents its names by two spaces. Comparing the whole line keeps "srtp" from passing
    // for "srt".
    return mediatest::runTool(QStringLiteral("ffmpeg"), {"-hide_banner", "-protocols"}, &out) &&
           out.split('\n').contains(QByteArray("  srt"));
}

TEST(QLNSessionLive, SRTStreamPlaysScrubsInPlaceAndEndsWhenTheSenderGoes)
{
    if (!ffmpegHasSRT())
        GTEST_SKIP() << "this ffmpeg has no srt protocol";
    const int port = freeUDPPort();
    ASSERT_GT(port, 0);
    QProcess server;
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "fatal", "-re", "-f", "lavfi", "-i",
                  "testsrc=size=320x240:rate=25", "-t", "30", "-c:v", "mpeg2video", "-g", "5", "-b:v", "1M",
                  "-f", "mpegts", QStringLiteral("srt://127.0.0.1:%1?mode=listener").arg(port)});
    ASSERT_TRUE(server.waitForStarted(5000));
    // A started process is not yet listening. The reader connects only once the port shows up as
    // bound.
    ASSERT_TRUE(waitUntil([&] { return udpBound(port); }, std::chrono::seconds(5)));

    auto reader = std::make_unique<QLNFFmpegMovieAssetReader>(
        QUrl(QStringLiteral("srt://127.0.0.1:%1").arg(port)), QStringLiteral("live"));
    // A short time-out keeps the test quick, and it sets the lower bound checked at the end.
    reader->setStreamConnectionTimeout(2.0);
    Player player;
    player.session = TestSession::make(std::move(reader), &player.delegate);
    ASSERT_TRUE(player.configure()) << player.session->lines().join('\n').toStdString();
    EXPECT_EQ(player.session->asset()->assetType(), uint64_t(QLNAssetTypeLiveStream));

    // The play position runs by itself, one output frame a pull.
    MediaTime last;
    // On the first round no earlier position exists, so the step of 1/25 s is checked from the
    // second pull on.
    for (int k = 0; k < 25; ++k) {
        EXPECT_TRUE(player.pull(false).frame) << k;
        const MediaTime pts = player.session->videoPresentationTimestamp();
        if (last.isValid()) {
            EXPECT_EQ(pts - last, MediaTime::make(1, 25)) << k;
        }
        last = pts;
    }
    player.delegate.clear();
    player.session->scrubToTime(10.0, true, true);
    ASSERT_TRUE(player.delegate.waitFor("ready", 1, std::chrono::seconds(5)));
    // The position jumps to 10 s although the stream has only run for about a second: there is
    // nothing to seek to, only the clock moves.
    EXPECT_DOUBLE_EQ(player.session->videoPresentationTimestamp().seconds(), 10.0);
    EXPECT_EQ(player.session->status(), QLNSessionBase::kStatusBuffering); // no rebuild
    EXPECT_TRUE(player.pull(false).frame);

    ::kill(pid_t(server.processId()), SIGKILL);
    server.waitForFinished(5000);
    const double cpuBefore = cpuSeconds();
    const auto killed = std::chrono::steady_clock::now();
    // Pull as the item does (every output frame) until the session has finished.
    bool ended = waitUntil(
        [&] {
            // The pulled frames are thrown away; pulling uses up what is still buffered. The 40 ms
            // pause matches one frame at 25 fps.
            player.session->nextVideoSampleBuffer();
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            return player.session->status() >= QLNSessionBase::kStatusFinishedDecompressing;
        },
        std::chrono::seconds(10));
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    const double cpu = cpuSeconds() - cpuBefore;
    ASSERT_TRUE(ended) << player.session->lines().join('\n').toStdString();
    EXPECT_GE(waited, 1.5); // the reader's time-out
    // A reading loop that retried without waiting would take about one full core; the limit is
    // half of one.
    EXPECT_LT(cpu, 0.5 * waited) << "cpu " << cpu << " s in " << waited << " s";
    // The status can change before the report has run on the delegate's queue, so the report is
    // waited for separately.
    ASSERT_TRUE(player.delegate.waitFor("readAll", 1, std::chrono::seconds(5)));
    // Frames decoded before the end are still played out. Only when they are used up does the
    // session count as finished playing.
    for (int k = 0; k < 400 && !player.session->isFinishedPlaying(); ++k)
        player.session->nextVideoSampleBuffer();
    EXPECT_EQ(player.session->status(), QLNSessionBase::kStatusFinishedPlaying);
}

} // namespace
