// 1080p50 ProRes-sized frames through the asynchronous writer to a file on the work volume, in
// writes of up to 4 MiB as the growing writer makes them (at most two in flight), for about 5 s
// or 2 GiB per run; then dd with the same request size and byte count, oflag=direct, in the same
// folder. Prints the writer's rate with the page-cache hand-back (the default) and with direct
// I/O, dd's rate, and their ratio. Files are removed afterwards.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "bench/BenchOptions.h"
#include "platform/foundation/Dispatch.h"
#include "recorder/writers/QLNAsyncWriter.h"

namespace
{

using Clock = std::chrono::steady_clock;
constexpr uint64_t kMaxBytes = 2ull << 30;
constexpr double kSeconds = 5.0;
constexpr size_t kMaxWrite = 4u << 20;

// The outcome of one run, by the writer or by dd. An error of 0 means none was seen, and blockSize
// is filled in by writerRun alone.
struct Run {
    uint64_t bytes = 0;
    double seconds = 0;
    size_t requestSize = 0;
    uint64_t blockSize = 0;
    int error = 0;
    // Decimal megabytes, so 1,850,000,000 bytes in 2 s are 925 MB/s. A run that never got as far
    // as measuring time yields 0 instead of dividing by it.
    double mbPerSecond() const { return seconds > 0 ? double(bytes) / 1e6 / seconds : 0; }
};

// Queues the same request over and over until the time, the byte limit or an error stops it, then
// waits for the data to be flushed before it reads the clock and the totals.
Run writerRun(const QString& path, size_t frameSize, bool direct)
{
    Run run;
    const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0) {
        run.error = errno;
        return run;
    }
    QLNAsyncWriter writer(fd, QStringLiteral("bench"), QStringLiteral("bench"));
    writer.setDirectIO(direct);
    run.blockSize = writer.blockSize();
    // The division rounds up and the result is capped at ten frames. For 370000-byte frames it
    // gives 12, capped to 10, a request of 3,700,000 bytes; for 550000-byte frames it gives 8, a
    // request of 4,400,000.
    const size_t framesPerWrite = std::min<size_t>(10, (kMaxWrite + frameSize - 1) / frameSize);
    run.requestSize = framesPerWrite * frameSize;
    // One write's worth of frames, referenced (not copied) as the writing pass does.
    auto frame = BlockBuffer::createWithMemoryBlock(frameSize);
    frame->fillDataBytes(0x5a, 0, frameSize);
    auto request = BlockBuffer::createWithMemoryBlock(0);
    for (size_t i = 0; i < framesPerWrite; ++i)
        request->appendBufferReference(frame, 0, frameSize);

    // Completions run one after another on this serial queue, apart from the loop that waits for
    // them.
    auto callbacks = dispatch::createSerial(QStringLiteral("bench.completion"));
    dispatch::Semaphore inFlight(2);
    std::atomic<int> error{0};
    const auto start = Clock::now();
    uint64_t queued = 0;
    // A request has to fit under the limit as a whole: at 3,700,000 bytes the loop ends after 580
    // requests at the latest, with 2,146,000,000 bytes queued.
    while (queued + run.requestSize <= kMaxBytes &&
           std::chrono::duration<double>(Clock::now() - start).count() < kSeconds && error.load() == 0) {
        // Blocks while two writes are outstanding. Without this brake the loop would queue far
        // ahead of the disk and the time limit would say little about writing.
        inFlight.wait();
        writer.writeData(request, callbacks, [&](int32_t e, int64_t, double) {
            // The loop tests this value before queueing more, so a failed write ends the run
            // early.
            if (e != 0)
                error.store(e);
            inFlight.signal();
        });
        queued += run.requestSize;
    }
    dispatch::Semaphore done;
    // The flush happens before the clock is read below, so the seconds include it, just as dd's
    // conv=fsync counts it in.
    writer.barrier([&] {
        ::fsync(fd);
        done.signal();
    });
    done.wait();
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.bytes = writer.totalBytesWritten();
    // An error reported to a completion handler takes precedence over the writer's own failure
    // state.
    run.error = error.load() ? error.load() : writer.failed();
    // Both permits can be taken only after every handler has signalled. The handlers use error and
    // inFlight by reference, so returning earlier would leave them with dead locals.
    inFlight.wait(), inFlight.wait(); // the last handlers have run
    ::close(fd);
    QFile::remove(path);
    return run;
}

Run ddRun(const QString& path, size_t requestSize, uint64_t bytes)
{
    Run run;
    run.requestSize = requestSize;
    // Rounds down to whole requests: 1,850,000,000 bytes in requests of 3,698,688 make 500. At
    // least one is written even if the writer managed nothing.
    const uint64_t count = std::max<uint64_t>(1, bytes / requestSize);
    QProcess dd;
    const auto start = Clock::now();
    dd.start(QStringLiteral("dd"),
             {QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + path,
              QStringLiteral("bs=%1").arg(requestSize), QStringLiteral("count=%1").arg(count),
              QStringLiteral("oflag=direct"), QStringLiteral("conv=fsync")});
    dd.waitForFinished(600000);
    // A stand-by value that includes starting the process; dd's own time replaces it when the
    // report can be read.
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const QString report = QString::fromLocal8Bit(dd.readAllStandardError());
    // dd reports on standard error, for instance "1849344000 bytes (1.8 GB, 1.7 GiB) copied, 2.5
    // s, 740 MB/s", from which the byte count and 2.5 are taken.
    const auto m = QRegularExpression(QStringLiteral("(\\d+) bytes .* copied, ([0-9.]+) s")).match(report);
    if (m.hasMatch()) {
        run.bytes = m.captured(1).toULongLong();
        run.seconds = m.captured(2).toDouble();
    } else {
        // An unreadable report after a normal exit becomes -1, so this branch cannot leave the
        // error at 0.
        run.error = dd.exitCode() ? dd.exitCode() : -1;
        std::fprintf(stderr, "dd: %s\n", qPrintable(report));
    }
    QFile::remove(path);
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    if (const int status =
            bench::parseOptions(argc, argv,
                                "ProRes-sized frames through the asynchronous writer beside dd writing the "
                                "same bytes (VANTREL_BENCH_DIR picks the folder).",
                                {});
        status >= 0)
        return status;
    QCoreApplication app(argc, argv);
    // A folder on the work volume; /tmp may be a tmpfs, which would measure memory.
    QString base = qEnvironmentVariable("VANTREL_BENCH_DIR");
    if (base.isEmpty())
        base = QFileInfo::exists(QStringLiteral("/work")) ? QStringLiteral("/work") : QDir::currentPath();
    QTemporaryDir dir(base + QStringLiteral("/writer-bench-XXXXXX"));
    struct statfs fs {
    };
    if (!dir.isValid() || ::statfs(QFile::encodeName(dir.path()).constData(), &fs) != 0) {
        std::fprintf(stderr, "no temporary folder under %s\n", qPrintable(base));
        return 1;
    }
    // This is just a warning: the run goes on and prints its figures.
    if (fs.f_type == TMPFS_MAGIC)
        std::fprintf(stderr, "warning: %s is a tmpfs; the figures measure memory\n", qPrintable(dir.path()));
    std::printf("folder %s\n", qPrintable(dir.path()));

    // 1080p50: 147 Mbit/s 422 ≈ 370 KB per frame; HQ ≈ 550 KB per frame.
    const std::pair<const char*, size_t> profiles[] = {{"422", 370000}, {"hq", 550000}};
    double writerBytes = 0, writerSeconds = 0, ddBytes = 0, ddSeconds = 0, directBytes = 0, directSeconds = 0;
    for (const auto& [name, frameSize] : profiles) {
        const Run w = writerRun(dir.filePath(QStringLiteral("writer.bin")), frameSize, false);
        const Run wd = writerRun(dir.filePath(QStringLiteral("writer-direct.bin")), frameSize, true);
        // dd comes last because it takes its request size and byte count from the first run.
        // Direct I/O wants whole blocks, so the request is rounded down: with 4096-byte blocks,
        // 3,700,000 becomes 3,698,688.
        const Run dd = ddRun(dir.filePath(QStringLiteral("dd.bin")),
                             w.requestSize - w.requestSize % w.blockSize, w.bytes);
        if (w.error || wd.error || dd.error)
            std::fprintf(stderr, "%s: errors writer %d direct %d dd %d\n", name, w.error, wd.error, dd.error);
        std::printf("profile %s frame %zu B, request %zu B, block %llu B, %.0f MB in %.2f s\n", name,
                    frameSize, w.requestSize, static_cast<unsigned long long>(w.blockSize),
                    double(w.bytes) / 1e6, w.seconds);
        std::printf("figure writer_mb_per_s_%s %.1f MB/s\n", name, w.mbPerSecond());
        std::printf("figure writer_direct_mb_per_s_%s %.1f MB/s\n", name, wd.mbPerSecond());
        std::printf("figure dd_direct_mb_per_s_%s %.1f MB/s\n", name, dd.mbPerSecond());
        std::printf("figure frames_per_s_%s %.0f frames/s\n", name,
                    w.mbPerSecond() * 1e6 / double(frameSize));
        writerBytes += double(w.bytes), writerSeconds += w.seconds;
        directBytes += double(wd.bytes), directSeconds += wd.seconds;
        ddBytes += double(dd.bytes), ddSeconds += dd.seconds;
    }
    // Total bytes over total seconds, not the mean of the two rates: 1000 MB in 1 s and 1000 MB in
    // 4 s make 400 MB/s, not 625.
    const double writerRate = writerSeconds > 0 ? writerBytes / 1e6 / writerSeconds : 0;
    const double directRate = directSeconds > 0 ? directBytes / 1e6 / directSeconds : 0;
    const double ddRate = ddSeconds > 0 ? ddBytes / 1e6 / ddSeconds : 0;
    std::printf("figure writer_mb_per_s %.1f MB/s\n", writerRate);
    std::printf("figure writer_direct_mb_per_s %.1f MB/s\n", directRate);
    std::printf("figure dd_direct_mb_per_s %.1f MB/s\n", ddRate);
    std::printf("ratio writer_vs_dd %.2f\n", ddRate > 0 ? writerRate / ddRate : 0);
    std::printf("ratio writer_direct_vs_dd %.2f\n", ddRate > 0 ? directRate / ddRate : 0);
    return 0;
}
