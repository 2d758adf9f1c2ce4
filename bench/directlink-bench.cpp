// The direct link at 1080p60 '2vuy' with 16 channels of 32-bit audio and two receiving processes,
// on a private session bus: each receiver listens on its message port, maps every picture it is
// sent through the attached memfd, reads its first and last byte and replies. Prints the frame thread's
// time in sendFrame (99th percentile), the time from sendFrame to a receiver holding the mapped
// picture (99th percentile over both receivers) and the frames a receiver never got.
#include "bench/BenchOptions.h"
#include "platform/foundation/DistributedNotificationCenter.h"
#include "platform/foundation/MessagePort.h"
#include "platform/foundation/PropertyList.h"
#include "platform/media/BlockBuffer.h"
#include "platform/media/FormatDescription.h"
#include "platform/testing/MessagePortPeer.h"
#include "playout/directlink/QLNDirectLinkOutput.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

// Works on a sorted copy, so the caller's samples keep their order. The index is p times the size,
// cut to a whole number: 3600 samples at 0.99 give index 3564. The min keeps p = 1 inside the
// vector, and no samples at all give 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// What the receiving processes and the sender share: send and receive times per frame, in
// CLOCK_MONOTONIC nanoseconds (steady_clock's clock on Linux), in memory mapped before fork().
struct SharedTimes {
    // 36000 frames, which is the 600 seconds main allows at 60 frames a second; raising that limit
    // means raising this one, since the sender stores into sent without a check.
    static constexpr size_t kMaximumFrames = 60 * 60 * 10;
    static constexpr int kMaximumReceivers = 8;
    // No constructor runs on this memory: the anonymous mapping starts as zeros, and a zero in
    // received stands for a frame that did not arrive.
    std::atomic<int64_t> sent[kMaximumFrames];
    std::atomic<int64_t> received[kMaximumReceivers][kMaximumFrames];
};

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// One receiving process: listens on its port, maps each picture through the attached memfd, reads
// its first and last byte, notes the time and replies. Plain POSIX after fork().
[[noreturn]] void receiverProcess(const QByteArray& path, int index, int64_t frameDuration,
                                  SharedTimes* times, int readyFd)
{
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    // A failure here leaves without writing the ready byte; the pipe then closes and the parent's
    // read returns 0 instead of waiting. _exit skips the exit handlers and stdio buffers inherited
    // from the parent.
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(listener, 1) != 0)
        _exit(1);
    (void)!write(readyFd, "r", 1);
    close(readyFd);
    const int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::vector<char> in;
    std::vector<int> fds;
    for (;;) {
        char buffer[8192];
        const ssize_t n = peer::receiveWithDescriptors(conn, buffer, sizeof(buffer), &fds);
        if (n <= 0)
            _exit(0);
        in.insert(in.end(), buffer, buffer + n);
        // The socket is a byte stream, so one read may hold part of a message or several. Bytes
        // collect in the buffer until the 20-byte header and its body are complete: a length of
        // 300 needs 320 bytes. What is left over waits for the next read.
        while (in.size() >= 20) {
            uint32_t seq, length;
            std::memcpy(&seq, in.data() + 8, 4);
            std::memcpy(&length, in.data() + 16, 4);
            if (in.size() < 20 + size_t(length))
                break;
            const QVariantMap d =
                PropertyList::fromXml(QByteArray(in.data() + 20, qsizetype(length))).toMap();
            in.erase(in.begin(), in.begin() + 20 + length);
            // Descriptors are queued apart from the bytes, and a complete message takes the oldest
            // one waiting. This pairs them rightly as long as pictures and descriptors come in the
            // same order.
            if (!fds.empty()) {
                const size_t size = size_t(d.value(QStringLiteral("bytesPerRow")).toULongLong()) *
                                    size_t(d.value(QStringLiteral("height")).toInt());
                void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fds.front(), 0);
                if (map != MAP_FAILED) {
                    // volatile keeps the compiler from dropping the two reads, which make the
                    // first and last pages of the picture really accessible before the time is
                    // noted.
                    volatile uint8_t sink = static_cast<const uint8_t*>(map)[0];
                    sink = static_cast<const uint8_t*>(map)[size - 1];
                    (void)sink;
                    munmap(map, size);
                }
                // Closed for each picture, or a long run would use up the process's descriptors.
                close(fds.front());
                fds.erase(fds.begin());
            }
            // Turns the picture's time into the sender's loop index, so vpts has to start at 0 and
            // grow by one frameDuration per frame: five durations give frame 5. A negative result
            // becomes a huge size_t and fails the range check below.
            const size_t frame = size_t(d.value(QStringLiteral("vpts")).toLongLong() / frameDuration);
            if (frame < SharedTimes::kMaximumFrames)
                times->received[index][frame].store(nowNs());
            char reply[20] = {'Q', 'L', 'M', 'P'};
            // These land at offsets 4, 8, 12 and 16 of the reply, so seq goes back at the offset
            // it was read from and the length of 0 means that no body follows.
            const uint32_t fields[4] = {2u, seq, 0u, 0u};
            std::memcpy(reply + 4, fields, sizeof(fields));
            (void)!send(conn, reply, sizeof(reply), MSG_NOSIGNAL);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string secondsOption = "60";
    std::string receiversOption = "2";
    if (const int status = bench::parseOptions(
            argc, argv,
            "The direct link: 1080p60 '2vuy', 16 x 32-bit audio, captions, to receivers on a private session "
            "bus; sendFrame time, receiver latency and lost frames.",
            {{"--seconds", "S", "seconds of frames at 60 per second", &secondsOption},
             {"--receivers", "N", "receivers connected", &receiversOption}});
        status >= 0)
        return status;
    // Text that is not a number reads as 0 and is raised to the minimum, here and for the
    // receivers. The upper bounds keep frame and receiver indexes inside SharedTimes.
    const double seconds = std::clamp(std::atof(secondsOption.c_str()), 1.0, 600.0);
    const int receiverCount =
        std::clamp(std::atoi(receiversOption.c_str()), 1, SharedTimes::kMaximumReceivers);
    const int64_t frames = int64_t(seconds * 60);
    const QLNDisplayModeRef mode = QLNDisplayMode::displayModeWithName(QStringLiteral("1080p60"));

    // A bus and a runtime folder of our own: nothing of the user's session is touched. The folder
    // is on tmpfs, as a session's runtime folder is.
    QTemporaryDir runtime(
        (QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath()) +
        QStringLiteral("/directlink-bench-XXXXXX"));
    chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QDir().mkpath(RemoteMessagePort::portDirectory());

    // The receivers are processes of their own, forked before this one has any thread.
    auto* times = static_cast<SharedTimes*>(
        mmap(nullptr, sizeof(SharedTimes), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (times == MAP_FAILED)
        return 1;
    std::vector<pid_t> children;
    for (int i = 0; i < receiverCount; ++i) {
        int ready[2];
        if (pipe(ready) != 0)
            return 1;
        const QByteArray path = QFile::encodeName(
            RemoteMessagePort::socketPathForName(QStringLiteral("directlink-bench-%1").arg(i)));
        const pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            receiverProcess(path, i, mode->frameDuration(), times, ready[1]);
        }
        // The parent must drop its copy of the write end, or the read below would wait forever for
        // a child that died early. One byte read means the receiver is already listening.
        close(ready[1]);
        char c;
        if (pid < 0 || read(ready[0], &c, 1) != 1)
            return 1;
        close(ready[0]);
        children.push_back(pid);
    }

    QCoreApplication app(argc, argv);
    QProcess daemon;
    // --nofork keeps the daemon as this QProcess's own child, so terminate() at the end reaches
    // it. It prints its address on standard output, where the first line is read below.
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                 QStringLiteral("--print-address=1")});
    if (!daemon.waitForStarted() || !daemon.waitForReadyRead(5000)) {
        std::fprintf(stderr, "directlink-bench: dbus-daemon did not start\n");
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", daemon.readLine().trimmed());

    QLNDirectLinkOutput out;
    out.setName(QStringLiteral("directlink-bench"));
    out.applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(
        QLNDisplayMode::displayModeWithName(QStringLiteral("1080p60")));
    out.setNumberOfChannels(16);
    out.setBitsPerChannel(32);
    out.startPlayback();
    for (int i = 0; i < receiverCount; ++i)
        DistributedNotificationCenter::defaultCenter().post(QLNDirectLinkStartSending,
                                                            QStringLiteral("directlink-bench-%1").arg(i),
                                                            {{QStringLiteral("serverName"), out.name()}});
    // Events are processed between the checks so that connecting can go on while this thread
    // waits, for ten seconds at most.
    const auto connectDeadline = Clock::now() + std::chrono::seconds(10);
    while (out.receiverCount() < receiverCount && Clock::now() < connectDeadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(5);
    }
    if (out.receiverCount() < receiverCount) {
        std::fprintf(stderr, "directlink-bench: receivers did not connect\n");
        return 1;
    }

    // Pictures from a small ring, as a mixer's pool would hand them out.
    std::vector<PixelBufferRef> ring;
    for (int i = 0; i < 8; ++i) {
        ring.push_back(PixelBuffer::create(
            1920, 1080, kCVPixelFormatType_422YpCbCr8,
            {{kCVPixelBufferIOSurfacePropertiesKey, QVariantMap{{kIOSurfaceIsGlobal, true}}}}));
        ring.back()->fillBlack();
    }
    // 800 samples for each of 16 channels: at 60 frames a second that makes 48000 samples a second
    // per channel.
    std::vector<int32_t> audio(800 * 16, 1);
    const auto caption =
        SampleBuffer::createReady(BlockBuffer::createWithData(QByteArray::fromHex("9420942c")),
                                  FormatDescription::createClosedCaption(fourCC("c608")), 1, {}, {4});
    std::vector<double> sendMs;
    sendMs.reserve(size_t(frames));
    std::thread frameThread([&] {
        const auto start = Clock::now();
        for (int64_t f = 0; f < frames; ++f) {
            // Each deadline is counted from start, not from the previous frame, so late wake-ups
            // do not add up: frame 60 is due at 60 x 16667 = 1000020 microseconds. After a slow
            // send the next frames go out at once until the schedule is met again.
            std::this_thread::sleep_until(start + f * std::chrono::microseconds(16667));
            const auto t0 = Clock::now();
            // Stored before sendFrame, because a receiver may have the picture before that call
            // returns. The latency therefore includes the time spent in sendFrame.
            times->sent[f].store(
                std::chrono::duration_cast<std::chrono::nanoseconds>(t0.time_since_epoch()).count());
            out.sendFrame(ring[size_t(f) % ring.size()], audio.data(), 800, caption, nullptr, {}, {});
            sendMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    });
    // Nothing on the main thread is needed while the frames go out.
    frameThread.join();
    // Frames still waiting get up to five seconds to go out before playback stops, so that they
    // are not counted as lost merely because the run ended.
    const auto drainDeadline = Clock::now() + std::chrono::seconds(5);
    while (out.framesWaiting() > 0 && Clock::now() < drainDeadline)
        QThread::msleep(10);
    out.stopPlayback();

    // Waiting for each child to end also means that the received times can no longer change when
    // they are read below.
    for (pid_t pid : children) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    std::vector<double> latencies;
    uint64_t received = 0;
    for (int r = 0; r < receiverCount; ++r)
        for (int64_t f = 0; f < frames; ++f)
            if (const int64_t at = times->received[r][f].load()) {
                // Both times come from the same monotonic clock, in nanoseconds: a difference of
                // 2500000 is 2.5 ms. Frames with no receive time are left out of the latencies and
                // show up as lost instead.
                latencies.push_back(double(at - times->sent[f].load()) / 1e6);
                ++received;
            }
    daemon.terminate();
    daemon.waitForFinished(2000);

    std::printf("figure send_time_p50 %.3f ms\n", percentile(sendMs, 0.5));
    std::printf("figure send_time_p99 %.3f ms\n", percentile(sendMs, 0.99));
    std::printf("figure receiver_latency_p99 %.2f ms\n", percentile(latencies, 0.99));
    std::fprintf(stderr, "directlink-bench: %llu frames dropped for slow receivers\n",
                 static_cast<unsigned long long>(out.framesDropped()));
    // Every receiver is expected to get every frame: 3600 frames to 2 receivers make 7200, so 7190
    // received would print 10.
    std::printf("figure frames_lost %llu frames\n",
                static_cast<unsigned long long>(uint64_t(frames) * uint64_t(receiverCount) - received));
    return 0;
}
