// Reads back a recording of the growing writer (test signal, 1080p50) the way an input engine
// does: whole seconds at rate 1.0 beside dd reading the same bytes without the page cache, and
// frames read and decoded at 1.0, 2.0 and -1.0 beside ffmpeg decoding them with one thread; then
// counts the allocations of steady reading. The file's pages are dropped before each run.
//   readback-bench [--seconds S] [--decode-seconds D] [--codec FOURCC] [--out DIR]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "bench/AllocationCounter.h"
#include "bench/BenchFiles.h"
#include "bench/BenchOptions.h"
#include "bench/FFmpegPeer.h"
#include "engines/frames/QLNEnginesLog.h"
#include "engines/reader/tests/ReaderRecording.h"

using engines::QLNQuickTimeFileReader;
using engines::QLNTimeStampedFrameRef;

namespace
{

// Waits for one completion at a time without allocating (the handler captures a pointer).
struct Completion {
    // Guards done and ok; ok has a meaning only once done is true.
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
    // Must run before each new request is handed over: with done still set from the last one,
    // wait() would return at once with the old result.
    void reset()
    {
        std::lock_guard l(lock);
        done = false;
    }
    void finish(bool success)
    {
        std::lock_guard l(lock);
        ok = success;
        done = true;
        // Notified with the lock still held, so the waiter cannot see done and leave wait() before
        // this call returns; the Completion lives on the waiter's stack and may go away soon
        // after.
        cv.notify_one();
    }
    bool wait()
    {
        std::unique_lock l(lock);
        // The predicate covers a completion that arrives before the wait begins, as well as
        // spurious wake-ups.
        cv.wait(l, [this] { return done; });
        return ok;
    }
};

// Frames first, first + step, ... (count of them) read and decoded one after the other; the
// frames per second of the whole run, or -1 when a frame failed.
double decodeRun(QLNQuickTimeFileReader& reader, uint64_t first, int64_t step, uint64_t count, double rate)
{
    // One object serves the whole run: a request is waited for before the next is made, so the
    // handler's pointer stays valid and two completions never overlap.
    Completion completion;
    QElapsedTimer timer;
    timer.start();
    for (uint64_t i = 0; i < count; ++i) {
        // Worked out in signed numbers so that a negative step counts down: first 999, step -1 and
        // i 999 give frame 0.
        const QLNTimeStampedFrameRef f =
            readertest::recordedFrame(uint64_t(int64_t(first) + step * int64_t(i)));
        completion.reset();
        Completion* c = &completion;
        reader.readAndDecodeFrame(f, rate, [c](bool ok, const QString&) { c->finish(ok); });
        if (!completion.wait()) {
            std::fprintf(stderr, "readback-bench: frame %llu at %.1f failed\n",
                         static_cast<unsigned long long>(f->fileRecordingFrameNumber()), rate);
            return -1;
        }
    }
    // Counts the frames decoded, not the stretch they span: 500 frames taken at step 2 in 2.5 s
    // are 200 fps, though they cover 1000 recorded frames.
    return double(count) / (double(timer.nsecsElapsed()) / 1e9);
}

// Packs the first four characters with the first in the highest byte, so "apcn" gives 0x6170636E.
// Shorter text is padded with spaces; the uint8_t casts keep a negative char from spreading its
// sign into the other bytes.
uint32_t codeOf(const std::string& text)
{
    const std::string t = (text + "    ").substr(0, 4);
    return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) |
           (uint32_t(uint8_t(t[2])) << 8) | uint32_t(uint8_t(t[3]));
}

} // namespace

int main(int argc, char** argv)
{
    // Defaults; parseOptions gets pointers to these strings, so they have to outlive the call.
    std::string secondsText = "60", decodeText = "20", codecText = "apcn", outText;
    // A negative status means go on; zero or more is the exit code to return.
    if (const int status = bench::parseOptions(
            argc, argv,
            "Records test-signal 1080p50 into a growing file, then reads it back as an input engine does: "
            "whole "
            "seconds beside dd without the page cache, and decoded frames at 1.0, 2.0 and -1.0 beside ffmpeg "
            "with one thread; and counts the allocations of steady reading.",
            {{"--seconds", "S", "length of the recording", &secondsText},
             {"--decode-seconds", "D", "seconds of frames decoded at each rate", &decodeText},
             {"--codec", "FOURCC", "ProRes variant: apco, apcs, apcn or apch", &codecText},
             {"--out", "DIR", "folder of the recording (a temporary one when not given)", &outText}});
        status >= 0)
        return status;
    int seconds = 0, decodeSeconds = 0;
    if (!bench::positiveNumber("readback-bench", "--seconds", secondsText, &seconds) ||
        !bench::positiveNumber("readback-bench", "--decode-seconds", decodeText, &decodeSeconds))
        return 2;
    if (codecText != "apco" && codecText != "apcs" && codecText != "apcn" && codecText != "apch") {
        std::fprintf(stderr, "readback-bench: unknown --codec %s\n", codecText.c_str());
        return 2;
    }
    QCoreApplication app(argc, argv);
    // Messages go to stderr, which leaves stdout to the figure and ratio lines.
    engines::setLogSink([](const QString& text, qint64 level, bool) {
        if (level <= 0)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    QString out = QString::fromStdString(outText);
    // Owns the temporary folder until main returns, and removes it with the recording inside; a
    // folder given with --out is kept.
    std::unique_ptr<QTemporaryDir> temp;
    if (out.isEmpty()) {
        temp =
            std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("readback-bench-XXXXXX")));
        out = temp->path();
    }
    QDir().mkpath(out);

    testsignal::Plugin plugin;
    if (!plugin.isLoaded()) {
        std::fprintf(stderr, "no test-signal plug-in: %s\n", qPrintable(plugin.errorString()));
        return 1;
    }
    readertest::Recorder* made = nullptr;
    const bool recorded = readertest::record(
        plugin.input(0), readertest::destination(out, QStringLiteral("readback"), codeOf(codecText)), seconds,
        &made);
    // Takes ownership before the result is looked at, so a recorder handed back by a failed
    // recording is freed too.
    std::unique_ptr<readertest::Recorder> recorder(made);
    if (!recorded || !recorder->geometry().layout) {
        std::fprintf(stderr, "readback-bench: the recording failed\n");
        return 1;
    }
    // A copy, because the recorder is destroyed below while the path and layout are needed to the
    // end.
    const readertest::WriterGeometry g = recorder->geometry();
    const uint64_t total = recorder->totalFramesWrittenWithAudio();
    const uint64_t R = uint64_t(g.layout->roundedFramePerSeconds());
    // Drops a last partial second: 3020 frames at 50 per second are 60 whole seconds.
    const uint64_t wholeSeconds = total / R;
    // Later steps keep one whole second in reserve; with three, two are left to decode or warm up
    // with and at least one to measure.
    if (wholeSeconds < 3) {
        std::fprintf(stderr, "readback-bench: only %llu frames recorded\n",
                     static_cast<unsigned long long>(total));
        return 1;
    }
    recorder.reset();

    // Whole seconds at 1.0, then dd over the same bytes with the block size as its buffer.
    const uint64_t B = g.layout->bytesPerSecond();
    const uint64_t H = g.layout->headerSize();
    double readSeconds = 0;
    {
        QLNQuickTimeFileReader reader;
        readertest::configure(reader, g);
        // Frames are numbered from 0, so the last one is total - 1.
        reader.setLastWrittenFrameNumber(total - 1);
        bench::evictFromPageCache(g.path);
        QElapsedTimer timer;
        timer.start();
        // One request per second of material, aimed at its first frame: at R = 50, second 2 is
        // frame 100.
        for (uint64_t s = 0; s < wholeSeconds; ++s)
            if (!reader.v2readFrame(readertest::recordedFrame(s * R), 1.0, false)) {
                std::fprintf(stderr, "readback-bench: second %llu could not be read\n",
                             static_cast<unsigned long long>(s));
                return 1;
            }
        readSeconds = double(timer.nsecsElapsed()) / 1e9;
    }
    bench::evictFromPageCache(g.path);
    QElapsedTimer ddTimer;
    ddTimer.start();
    QProcess dd;
    // skip_bytes makes skip count bytes, so dd starts right after the header, while count still
    // counts blocks of B. That gives the same bytes as the loop above.
    dd.start(QStringLiteral("dd"),
             {QStringLiteral("if=") + g.path, QStringLiteral("of=/dev/null"), QStringLiteral("bs=%1").arg(B),
              QStringLiteral("skip=%1").arg(H), QStringLiteral("count=%1").arg(wholeSeconds),
              QStringLiteral("iflag=direct,skip_bytes"), QStringLiteral("status=none")});
    dd.waitForFinished(-1);
    const double ddSeconds = double(ddTimer.nsecsElapsed()) / 1e9;
    const double bytes = double(B) * double(wholeSeconds);
    std::printf("figure read_mbps %.1f MB/s\n", bytes / readSeconds / 1e6);
    std::printf("figure dd_direct_mbps %.1f MB/s\n", bytes / ddSeconds / 1e6);
    // Both sides move the same bytes, so the times alone give the ratio: dd at 2.0 s and the
    // reader at 2.5 s print 0.800, and above 1 the reader is faster.
    if (dd.exitCode() == 0)
        std::printf("ratio read_vs_dd %.3f\n", ddSeconds / readSeconds);
    std::fflush(stdout);

    // Decoding: the same stretch of frames at each rate, from a cold file.
    const uint64_t decodeFrames = std::min<uint64_t>(uint64_t(decodeSeconds) * R, (wholeSeconds - 1) * R);
    struct Run {
        const char* name;
        double rate;
        uint64_t first;
        int64_t step;
        uint64_t count;
    };
    // With 1000 decode frames, 2.0 takes the 500 even frames 0 to 998 and -1.0 goes from 999 down
    // to 0, so no run leaves the stretch.
    const Run runs[] = {
        {"1.0", 1.0, 0, 1, decodeFrames},
        {"2.0", 2.0, 0, 2, decodeFrames / 2},
        {"-1.0", -1.0, decodeFrames - 1, -1, decodeFrames},
    };
    double fpsAtOne = 0;
    for (const Run& run : runs) {
        // A new reader for each rate, so that blocks cached by the run before cannot speed up this
        // one.
        QLNQuickTimeFileReader reader;
        readertest::configure(reader, g);
        reader.setLastWrittenFrameNumber(total - 1);
        bench::evictFromPageCache(g.path);
        const double fps = decodeRun(reader, run.first, run.step, run.count, run.rate);
        if (fps < 0)
            return 1;
        // The exact comparison holds because the rate is the table's own literal, never computed.
        if (run.rate == 1.0)
            fpsAtOne = fps;
        std::printf("figure decode_fps_%s %.1f fps\n", run.name, fps);
        std::fflush(stdout);
    }
    bench::evictFromPageCache(g.path);
    double ffmpegSeconds = 0;
    // Decodes the same number of frames from the start of the file and discards them, so its frame
    // rate compares with the 1.0 run.
    if (bench::runFFmpeg({"-threads", "1", "-i", g.path, "-map", "0:v", "-frames:v",
                          QString::number(decodeFrames), "-pix_fmt", "uyvy422", "-f", "null", "-"},
                         &ffmpegSeconds) &&
        ffmpegSeconds > 0) {
        const double ffmpegFps = double(decodeFrames) / ffmpegSeconds;
        std::printf("figure ffmpeg_decode_fps %.1f fps\n", ffmpegFps);
        std::printf("ratio decode_vs_ffmpeg %.3f\n", fpsAtOne / ffmpegFps);
    }

    // Steady reading at 1.0: once the block cache is full and its blocks have been reused, reading
    // and decoding allocates nothing.
    {
        QLNQuickTimeFileReader reader;
        readertest::configure(reader, g);
        reader.setLastWrittenFrameNumber(total - 1);
        // One second more than the block limit, so that a block has to be reused; the cap leaves
        // at least one second to measure, and a short recording therefore warms up less.
        const uint64_t warm =
            std::min<uint64_t>((QLNQuickTimeFileReader::kBlockLimit + 1) * R, (wholeSeconds - 1) * R);
        decodeRun(reader, 0, 1, warm, 1.0);
        const uint64_t measured = std::min<uint64_t>(10 * R, wholeSeconds * R - warm);
        // Built before counting starts, so that creating the frames and growing the vector are not
        // counted.
        std::vector<QLNTimeStampedFrameRef> frames;
        frames.reserve(measured);
        for (uint64_t i = 0; i < measured; ++i)
            frames.push_back(readertest::recordedFrame(warm + i));
        Completion completion;
        Completion* c = &completion;
        bench::allocationCount.store(0);
        bench::allocationCounting.store(true);
        for (const QLNTimeStampedFrameRef& f : frames) {
            completion.reset();
            reader.readAndDecodeFrame(f, 1.0, [c](bool ok, const QString&) { c->finish(ok); });
            completion.wait();
            // The vector keeps the frames alive to the end; without letting go here, up to ten
            // seconds of sample buffers would pile up and none could be reused.
            f->setVideoSampleBuffer(nullptr);
            f->setAudioSampleBuffer(nullptr);
        }
        // Switched off before printing, so that printf's own allocations stay out of the figure.
        bench::allocationCounting.store(false);
        std::printf("figure steady_state_allocations %ld count\n", bench::allocationCount.load());
    }
    return 0;
}
