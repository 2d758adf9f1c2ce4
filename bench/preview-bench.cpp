// The inspector preview offscreen: a 1080p50 ProRes HQ file and a 1080i50 H.264 file played for
// a while each. Measures the pictures shown per second, how late the timer's pictures come
// (the gap between two pictures beyond one frame period), the ticks that showed nothing or were
// merged because the previous one was still running, and the longest stall of the main thread's
// event loop while the view's session is replaced (the old session is discarded off it).
// No peer shows this preview: the frame period is the target.
#include "BenchOptions.h"
#include "BenchStats.h"
#include "FFmpegPeer.h"
#include "media/ui/QLNDecompressionSessionPlayerView.h"
#include "platform/audio/AudioOutputDevices.h"
#include "platform/audio/NullAudioDeviceBackend.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

namespace
{

struct Result {
    double framesPerSecond = 0;
    double lateP99Ms = 0;
    uint64_t missedTicks = 0;
    double blockMaxMs = 0;
    double playingBlockMaxMs = 0;
};

template <typename F> bool spinUntil(F condition, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(500);
    }
    return true;
}

void spinFor(int ms)
{
    spinUntil([] { return false; }, ms);
}

bool run(const QString& path, int seconds, int replacements, double frameRate, Result* out)
{
    QLNDecompressionSessionPlayerView view;
    view.resize(960, 540);
    view.show();
    std::mutex lock;
    std::vector<qint64> shownAt; // ns on the monotonic clock
    QElapsedTimer clock;
    clock.start();
    view.displayLayer()->setPictureChangedHandler([&](const SampleBufferRef& s) {
        if (!s)
            return;
        std::lock_guard lk(lock);
        shownAt.push_back(clock.nsecsElapsed());
    });
    auto load = [&](bool force) {
        view.setForceNewSessionCreation(force);
        bool initialized = false;
        view.setItemURL(QUrl::fromLocalFile(path), 0, [&] { initialized = true; });
        return spinUntil([&] { return initialized; }, 30000) && view.isPlayable();
    };
    if (!load(false)) {
        std::fprintf(stderr, "preview-bench: %s does not open\n", qPrintable(path));
        return false;
    }
    if (!spinUntil([&] { return view.displayLayer()->hasImage(); }, 30000)) {
        std::fprintf(stderr, "preview-bench: %s shows no picture before playing\n", qPrintable(path));
        return false;
    }
    spinFor(1500); // the read-ahead fills
    {
        std::lock_guard lk(lock);
        shownAt.clear();
    }
    // The main loop's longest gap, seen by a 1 ms timer: while playing (the baseline of the
    // machine and the painting), then while the session is replaced.
    qint64 lastTick = clock.nsecsElapsed();
    qint64 longest = 0;
    bool watching = true;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (watching)
            longest = std::max(longest, now - lastTick);
        lastTick = now;
    });
    heartbeat.start();
    const uint64_t firedBefore = view.timer()->firedTickCount();
    const uint64_t mergedBefore = view.timer()->mergedTickCount();
    view.play();
    spinFor(seconds * 1000);
    // The ticks counted are those handed to the preview queue up to here, and each has run
    // before the pause: a tick still queued at the pause would be dropped, not missed.
    const uint64_t fired = view.timer()->firedTickCount() - firedBefore;
    const uint64_t merged = view.timer()->mergedTickCount() - mergedBefore;
    view.previewQueue()->sync([] {});
    view.pause();
    watching = false;
    spinFor(50);
    std::vector<qint64> times;
    {
        std::lock_guard lk(lock);
        times = shownAt;
    }
    const double periodMs = 1000.0 / frameRate;
    std::vector<double> late;
    for (size_t i = 1; i < times.size(); ++i)
        late.push_back(std::max(0.0, double(times[i] - times[i - 1]) / 1e6 - periodMs));
    out->framesPerSecond =
        times.size() > 1 ? double(times.size() - 1) * 1e9 / double(times.back() - times.front()) : 0;
    out->lateP99Ms = bench::percentile(late, 0.99);
    // The first tick shows the picture put up when the session became ready, which is not
    // queued again: it is shown, though not among the pictures seen queued.
    const uint64_t shown = times.size() + 1;
    out->missedTicks = merged + (fired > shown ? fired - shown : 0);

    out->playingBlockMaxMs = double(longest) / 1e6;

    // Replacing the session while it plays: the main loop's longest gap from the replacement
    // until the new session shows its first picture.
    longest = 0;
    for (int r = 0; r < replacements; ++r) {
        view.play();
        spinFor(500);
        lastTick = clock.nsecsElapsed();
        watching = true;
        if (!load(true) || !spinUntil([&] { return view.displayLayer()->hasImage(); }, 30000)) {
            std::fprintf(stderr, "preview-bench: %s shows no picture once replaced\n", qPrintable(path));
            return false;
        }
        watching = false;
    }
    out->blockMaxMs = double(longest) / 1e6;
    view.displayLayer()->setPictureChangedHandler({});
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string seconds = "20", replacements = "5";
    const int parsed = bench::parseOptions(
        argc, argv,
        "Plays a 1080p50 ProRes HQ and a 1080i50 H.264 file in the inspector preview offscreen and "
        "measures pictures per second, late and missed ticks, and main-thread stalls while the "
        "session is replaced.",
        {{"--seconds", "S", "seconds each file plays", &seconds},
         {"--replacements", "N", "session replacements timed per file", &replacements}});
    if (parsed >= 0)
        return parsed;
    int nSeconds = 0, nReplacements = 0;
    if (!bench::positiveNumber("preview-bench", "--seconds", seconds, &nSeconds) ||
        !bench::positiveNumber("preview-bench", "--replacements", replacements, &nReplacements))
        return 2;

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    audiooutput::setBackend(std::make_shared<NullAudioDeviceBackend>());
    QTemporaryDir dir;
    const QString d = QString::number(nSeconds + 5);
    const QString prores = dir.filePath(QStringLiteral("prores_hq_1080p50.mov"));
    const QString h264 = dir.filePath(QStringLiteral("h264_1080i50.mov"));
    const QStringList tone{"-f", "lavfi", "-i",
                           QStringLiteral("sine=frequency=1000:sample_rate=48000:duration=%1").arg(d)};
    if (!bench::runFFmpeg(QStringList{"-f", "lavfi", "-i",
                                      QStringLiteral("testsrc2=size=1920x1080:rate=50:duration=%1").arg(d)} +
                          tone +
                          QStringList{"-c:v", "prores", "-profile:v", "3", "-pix_fmt", "yuv422p10le", "-c:a",
                                      "pcm_s16le", "-ac", "2", prores}) ||
        !bench::runFFmpeg(QStringList{"-f", "lavfi", "-i",
                                      QStringLiteral("testsrc2=size=1920x1080:rate=25:duration=%1").arg(d)} +
                          tone +
                          QStringList{"-c:v", "libx264", "-preset", "veryfast", "-flags", "+ildct+ilme",
                                      "-x264opts", "tff=1", "-pix_fmt", "yuv420p", "-b:v", "25M", "-c:a",
                                      "pcm_s16le", "-ac", "2", h264}))
        return 1;

    struct File {
        const char* name;
        QString path;
        double frameRate; // pictures per second of the file
    } files[] = {{"prores_hq_1080p50", prores, 50}, {"h264_1080i50", h264, 25}};
    Result worst;
    worst.framesPerSecond = 1e9;
    for (const File& f : files) {
        Result r;
        if (!run(f.path, nSeconds, nReplacements, f.frameRate, &r))
            return 1;
        std::printf("figure preview_frames_per_s_%s %.2f fps\n", f.name, r.framesPerSecond);
        std::printf("figure preview_tick_late_p99_ms_%s %.2f ms\n", f.name, r.lateP99Ms);
        std::printf("figure preview_missed_ticks_%s %llu ticks\n", f.name, (unsigned long long)r.missedTicks);
        std::printf("figure preview_main_thread_block_max_ms_%s %.2f ms\n", f.name, r.blockMaxMs);
        std::printf("figure preview_main_thread_block_max_ms_playing_%s %.2f ms\n", f.name,
                    r.playingBlockMaxMs);
        if (f.frameRate == 50)
            worst.framesPerSecond = std::min(worst.framesPerSecond, r.framesPerSecond);
        worst.lateP99Ms = std::max(worst.lateP99Ms, r.lateP99Ms);
        worst.missedTicks += r.missedTicks;
        worst.blockMaxMs = std::max(worst.blockMaxMs, r.blockMaxMs);
        std::fflush(stdout);
    }
    std::printf("figure preview_frames_per_s %.2f fps\n", worst.framesPerSecond);
    std::printf("figure preview_tick_late_p99_ms %.2f ms\n", worst.lateP99Ms);
    std::printf("figure preview_missed_ticks %llu ticks\n", (unsigned long long)worst.missedTicks);
    std::printf("figure preview_main_thread_block_max_ms %.2f ms\n", worst.blockMaxMs);
    return 0;
}
