// The viewer grid of the main window over a live session, as the application runs it: N
// test-signal inputs (16 by default) at 1080p50 in the 16-pod layout, the first R of them (4)
// recording ProRes 422 Proxy ('apco') and the others paused (captured and shown only), a virtual
// output on input 1, the window shown on an X server (Xvfb when none is given).
//
//   figure preview_cpu_percent_per_pod <p> %
//        CPU of all the pods' preview queues (taking, converting and drawing the frames) over the
//        wall clock, divided by the pods showing an engine
//   figure engine_missed_frames <n> frames
//        stream times missing from the recording inputs' frame indexes ("ts2"), plus the output's
//        pulls that found no rendered frame and the stream times its late device dropped
//   figure pods_frames_shown_ratio <r>
//        frames painted over frames the previews accepted at their own refresh rate
//   figure relayout_ms_p99 <ms> ms
//        the pods area resized 60 times a second: the resize and the grid's relayout of its pods
//   figure swap_animation_fps <fps> fps
//        frames of a two-pod swap animation over its duration, the mean of the swaps (and _min)
//
// Targets: engine_missed_frames 0, pods_frames_shown_ratio >= 0.99, relayout_ms_p99 <= 8,
// swap_animation_fps >= 50. Memory: each input keeps its last 5 s of pictures (about 1 GB at
// 1080p), so the default run needs some 23 GB; the bench refuses to start without that and 4 GB
// to spare. --inputs and --mode make smaller runs.
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QLayout>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <unistd.h>

#include "app/application/QLNAppObjectFactory.h"
#include "app/application/VantrelApplication.h"
#include "app/previews/QLNAVSampleBufferDisplayView.h"
#include "app/viewers/PodsController.h"
#include "app/window/QLNVantrelWindowController.h"
#include "bench/BenchDisplay.h"
#include "bench/BenchOptions.h"
#include "bench/BenchStats.h"
#include "engines/testing/ReplaySession.h"
#include "platform/devices/QLNDisplayMode.h"
#include "platform/foundation/NotificationCenter.h"

namespace
{

using Clock = std::chrono::steady_clock;

void runEventLoopFor(double seconds)
{
    bench::runEventLoopFor(int(seconds * 1000));
}

template <typename F> bool runUntil(F&& condition, double seconds)
{
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
    while (!condition()) {
        if (Clock::now() > end)
            return false;
        runEventLoopFor(0.05);
    }
    return true;
}

struct PreviewCounts {
    uint64_t accepted = 0, painted = 0;
    double cpu = 0;
};

PreviewCounts previewCounts(const app::PodsController& grid)
{
    PreviewCounts c;
    for (app::PodViewController* pod : grid.podViewControllers())
        if (app::QLNAVSampleBufferDisplayView* v = pod->sampleBufferDisplayView()) {
            c.accepted += v->acceptedCount();
            c.painted += v->paintedCount();
            c.cpu += v->queueCpuSeconds();
        }
    return c;
}

// The bytes the inputs' live caches hold (5 s of '2vuy' pictures each), and what the system has.
double liveCacheGigabytes(int inputs, const QLNDisplayModeRef& mode)
{
    return double(inputs) * std::ceil(5 * mode->frameRate()) * mode->width() * mode->height() * 2 / 1e9;
}

double availableGigabytes()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : meminfo.readAll().split('\n'))
        if (line.startsWith("MemAvailable:"))
            return line.mid(13).trimmed().split(' ').first().toDouble() * 1024 / 1e9;
    return -1;
}

uint64_t indexGaps(e2e::Input* input)
{
    QString error;
    const std::vector<e2e::IndexRecord> records =
        e2e::readIndex(input->timeStampedFramesURL().toLocalFile(), &error);
    if (records.empty())
        std::fprintf(stderr, "grid-bench: no index for %s: %s\n", qPrintable(input->displayName()),
                     qPrintable(error));
    uint64_t gaps = 0;
    for (size_t i = 1; i < records.size(); ++i)
        if (records[i].tsFrame > records[i - 1].tsFrame + 1)
            gaps += records[i].tsFrame - records[i - 1].tsFrame - 1;
    return gaps;
}

uint64_t outputMisses(e2e::Output* output)
{
    QLNVideoOutput* device = output ? output->selectedOutput() : nullptr;
    if (!device)
        return 0;
    return device->property("framesDropped").toULongLong();
}

int run(int inputs, int recording, const QString& mode, int seconds, double relayoutSeconds, int swaps,
        bool memoryCheck)
{
    const QLNDisplayModeRef displayMode = QLNDisplayMode::displayModeWithName(mode);
    if (!displayMode) {
        std::fprintf(stderr, "grid-bench: no video mode %s\n", qPrintable(mode));
        return 2;
    }
    // A shared machine is not to be pushed out of memory: the run needs its live caches, a quarter
    // more for the pools and the decoders, and 2 GB; 4 GB stay for everything else.
    const double needed = liveCacheGigabytes(inputs, displayMode) * 1.25 + 2,
                 available = availableGigabytes();
    if (memoryCheck && available >= 0 && available < needed + 4) {
        std::fprintf(stderr,
                     "grid-bench: %d inputs at %s need about %.1f GB and 4 GB to spare, %.1f GB available; "
                     "fewer --inputs, a smaller --mode or --memory-check no\n",
                     inputs, qPrintable(mode), needed, available);
        return 1;
    }
    QTemporaryDir dir;
    e2e::ReplaySession replay(dir.path(), inputs);
    if (!replay.loadError().isEmpty()) {
        std::fprintf(stderr, "grid-bench: %s\n", qPrintable(replay.loadError()));
        return 1;
    }
    app::QLNAppObjectFactory::install();
    QString error;
    if (!replay.open(mode, inputs, &error) || !replay.record()) {
        std::fprintf(stderr, "grid-bench: the session did not start: %s\n", qPrintable(error));
        return 1;
    }
    e2e::Output* output = replay.addOutput(QStringLiteral("Out 1"),
                                           dir.filePath(QStringLiteral("out1.pulls")), replay.inputs.at(0));
    if (!output) {
        std::fprintf(stderr, "grid-bench: the virtual output did not start\n");
        return 1;
    }
    QList<::QLNVantrelInputEngine*> shownOnly;
    for (int i = recording; i < inputs; ++i)
        shownOnly << replay.inputs.at(i);
    replay.clock().pauseRecordingForInputEngines(shownOnly);

    QLNVantrelSession& session = *replay.session;
    session.makeWindowController();
    auto* controller = dynamic_cast<app::QLNVantrelWindowController*>(session.windowController());
    if (!controller) {
        std::fprintf(stderr, "grid-bench: the factory made no main window\n");
        return 1;
    }
    controller->showWindow();
    controller->window()->resize(1920, 1080);
    app::PodsController* grid = controller->podsController();
    const QString sixteen = QStringLiteral("ViewerLayout-16");
    NotificationCenter::defaultCenter().post(PodsLayoutSelectionDidChangeNotification, &sixteen);
    const auto shown = [&] {
        int n = 0;
        for (app::PodViewController* pod : grid->podViewControllers())
            n += pod->engine() != nullptr && dynamic_cast<::QLNVantrelInputEngine*>(pod->engine()) != nullptr;
        return n;
    };
    const int pods = int(grid->podViewControllers().size());
    if (pods != 16 || !runUntil([&] { return shown() >= std::min(inputs, 16); }, 60)) {
        std::fprintf(stderr, "grid-bench: %d pods, %d of them showing inputs\n", pods, shown());
        return 1;
    }
    // Pools, scalers and the writers warm up.
    runEventLoopFor(2.0);

    const PreviewCounts before = previewCounts(*grid);
    const uint64_t missedBefore = outputMisses(output) + replay.inputs.at(0)->playHead().outputMissedPulls();
    const Clock::time_point t0 = Clock::now();
    runEventLoopFor(seconds);
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    const PreviewCounts after = previewCounts(*grid);
    const uint64_t missedAfter = outputMisses(output) + replay.inputs.at(0)->playHead().outputMissedPulls();
    int showing = 0;
    for (app::PodViewController* pod : grid->podViewControllers())
        showing += pod->engine() != nullptr;

    // The pods area resized 60 times a second, a few points at a time and back.
    QWidget* area = grid->podsView();
    const QSize base = area->size();
    std::vector<double> relayouts;
    int unapplied = 0;
    {
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1000 / 60);
        int step = 0;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const int k = step < 10 ? step : 20 - step;
            step = (step + 1) % 20;
            const QSize size(base.width() - 8 * k, base.height() - 5 * k);
            const Clock::time_point s = Clock::now();
            area->setFixedSize(size);
            grid->podsAndTimingView()->layout()->activate();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            relayouts.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
            // The grid's container follows the area within the call, or the time measures nothing.
            unapplied += grid->podsViewContainer()->size() != size;
        });
        tick.start();
        runEventLoopFor(relayoutSeconds);
        tick.stop();
    }
    if (unapplied)
        std::fprintf(stderr, "grid-bench: %d of %zu resizes did not reach the pods' container at once\n",
                     unapplied, relayouts.size());
    area->setMinimumSize(0, 0);
    area->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    runEventLoopFor(0.5);

    // Swaps of two pods: the animation's frames over its length.
    std::vector<double> swapFps;
    for (int i = 0; i < swaps; ++i) {
        const quint64 a = quint64(i % 16), b = 15 - a;
        if (!grid->swapPodAtIndexWithPodAtIndex(a, b) || !grid->swapAnimation())
            break;
        int frames = 0;
        QParallelAnimationGroup* group = grid->swapAnimation();
        if (auto* first = qobject_cast<QPropertyAnimation*>(group->animationAt(0)))
            QObject::connect(first, &QPropertyAnimation::valueChanged, [&frames] { ++frames; });
        const Clock::time_point s = Clock::now();
        if (!runUntil([&] { return !grid->isSwappingPods(); }, 10))
            break;
        const double length = std::chrono::duration<double>(Clock::now() - s).count();
        swapFps.push_back(double(frames) / std::max(length, 1e-3));
        runEventLoopFor(0.1);
    }

    replay.stopOutputs();
    if (!replay.stopRecording())
        std::fprintf(stderr, "grid-bench: a recording did not finish\n");
    uint64_t dropped = 0;
    for (int i = 0; i < recording; ++i)
        dropped += indexGaps(replay.inputs.at(i));

    const double cpuPercentPerPod = 100.0 * (after.cpu - before.cpu) / elapsed / std::max(1, showing);
    const uint64_t accepted = after.accepted - before.accepted;
    const double shownRatio = accepted ? double(after.painted - before.painted) / double(accepted) : 0;
    double swapMean = 0;
    for (double f : swapFps)
        swapMean += f / double(swapFps.size());
    std::printf("%d inputs %s, %d recording, %d s; %llu frames accepted by the previews, %zu relayouts, "
                "%zu swaps\n",
                inputs, qPrintable(mode), recording, seconds, static_cast<unsigned long long>(accepted),
                relayouts.size(), swapFps.size());
    std::printf("figure preview_cpu_percent_per_pod %.2f %%\n", cpuPercentPerPod);
    std::printf("figure engine_missed_frames %llu frames\n",
                static_cast<unsigned long long>(dropped + (missedAfter - missedBefore)));
    std::printf("figure recorded_dropped_frames %llu frames\n", static_cast<unsigned long long>(dropped));
    std::printf("figure output_missed_frames %llu frames\n",
                static_cast<unsigned long long>(missedAfter - missedBefore));
    std::printf("figure pods_frames_shown_ratio %.4f\n", shownRatio);
    std::printf("figure relayout_ms_p99 %.2f ms\n", bench::percentile(relayouts, 0.99));
    std::printf("figure swap_animation_fps %.1f fps\n", swapMean);
    std::printf("figure swap_animation_fps_min %.1f fps\n",
                swapFps.empty() ? 0.0 : *std::min_element(swapFps.begin(), swapFps.end()));
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string seconds = "60", inputs = "16", recording = "4", mode = "1080p50", relayout = "5",
                swaps = "10", memoryCheck = "yes";
    const int parsed = bench::parseOptions(
        argc, argv,
        "The main window's viewer grid over a live session: test-signal inputs in the 16-pod layout, the "
        "first of them recording 'apco' and the others shown only, a virtual output on input 1; the "
        "previews' CPU per pod, missed frames, frames shown, relayout time and swap animation rate. "
        "Runs on $DISPLAY, or under xvfb-run when there is none. Each input keeps 5 s of pictures: "
        "about 1 GB at 1080p.",
        {{"--seconds", "S", "seconds measured with every pod showing", &seconds},
         {"--inputs", "N", "test-signal inputs (at most 16 are shown)", &inputs},
         {"--recording", "R", "inputs that record; the others are paused", &recording},
         {"--mode", "NAME", "video mode of the session (1080p50, 720p50, ...)", &mode},
         {"--relayout-seconds", "S", "seconds of resizing the pods area", &relayout},
         {"--swaps", "N", "pod swaps timed", &swaps},
         {"--memory-check", "yes|no",
          "no: start even when the estimate says the machine is short of memory (the kernel may stop "
          "the run)",
          &memoryCheck}});
    if (parsed >= 0)
        return parsed;
    int s = 0, n = 0, r = 0, rs = 0, w = 0;
    if (!bench::positiveNumber("grid-bench", "--seconds", seconds, &s) ||
        !bench::positiveNumber("grid-bench", "--inputs", inputs, &n) ||
        !bench::positiveNumber("grid-bench", "--recording", recording, &r) ||
        !bench::positiveNumber("grid-bench", "--relayout-seconds", relayout, &rs) ||
        !bench::positiveNumber("grid-bench", "--swaps", swaps, &w))
        return 2;
    if (memoryCheck != "yes" && memoryCheck != "no") {
        std::fprintf(stderr, "grid-bench: --memory-check takes yes or no, not %s\n", memoryCheck.c_str());
        return 2;
    }
    if (r > n) {
        std::fprintf(stderr, "grid-bench: --recording %d is more than --inputs %d\n", r, n);
        return 2;
    }

    // A window needs an X server: the virtual one when none is given.
    if (!bench::onXServer(argc, argv, "grid-bench"))
        return 1;
    app::VantrelApplication application(argc, argv);
    return run(n, r, QString::fromStdString(mode), s, double(rs), w, memoryCheck == "yes");
}
