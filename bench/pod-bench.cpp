// Pods under a virtual X server: 16 pods in one window, each bound to a fake engine whose thread
// runs at 50 frames a second and does what the render pass does per frame: a 480x270 picture
// pushed into the pod's preview through the engine's pod binding, then one hop to the main
// queue with the frame's timecode and 16 channels of meter levels (a tone whose level drifts).
// Measures the main thread's busy share of the wall clock, the time of one pod's meter update,
// and the meter bars' repaints per second.
#include "BenchDisplay.h"
#include "BenchOptions.h"
#include "BenchStats.h"
#include "app/viewers/PodViewController.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/PixelFormat.h"

#include <QApplication>
#include <QEventLoop>
#include <QGridLayout>
#include <QStandardPaths>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace
{

// Laid out four to a row, and at 50 frames a second from each engine's thread the expected total
// is 16 * 50 = 800 meter updates a second.
constexpr int kPods = 16;
constexpr int kChannels = 16;

// The slot is the only part that matters to the measurement. The pod pointer is stored there
// through setPod, the engine's thread pushes pictures through it, and the main queue's block reads
// it back with pod(). The other overrides return fixed answers or do nothing.
class FakeEngine : public QObject, public engines::QLNInOutEngine
{
public:
    explicit FakeEngine(int n) : m_id(QStringLiteral("Bench %1").arg(n)) {}
    QString displayName() const override { return m_id; }
    QString inputOrOutputUniqueID() const override { return m_id; }
    QLNDisplayModeRef displayMode() const override { return nullptr; }
    QLNVantrelSession* session() const override { return nullptr; }
    void setPod(PodViewController* pod) override { slot.store(pod); }
    PodViewController* pod() const override { return slot.load(); }
    void setPreviewAudioVolume(double) override {}
    void addWarning(const QString&) override {}
    bool isOutput() const override { return false; }
    bool isEnabled() const override { return true; }
    bool hasWarnings() const override { return false; }
    QString warningString() const override { return {}; }
    int recordingStatus() const override { return 0; }
    void gotoPreviousAvailableFrame() override {}
    void gotoNextAvailableFrame() override {}
    engines::QLNEnginePodSlot slot;

private:
    QString m_id;
};

// Guards the vector below, which the main queue's blocks append to and main() clears after the
// warm-up and copies at the end.
std::mutex g_samplesLock;
std::vector<double> g_updateMicroseconds;

} // namespace

int main(int argc, char** argv)
{
    std::string secondsText = "10";
    const int parsed = bench::parseOptions(argc, argv,
                                           "16 pods fed by 16 fake engines at 50 fps (pictures, 16 channels "
                                           "of levels, timecode) under a virtual X "
                                           "server (started with xvfb-run when there is no display)",
                                           {{"--seconds", "S", "measured seconds", &secondsText}});
    // A negative result means carry on; zero or more is the exit status to return at once.
    if (parsed >= 0)
        return parsed;
    int seconds = 0;
    if (!bench::positiveNumber(argv[0], "--seconds", secondsText, &seconds))
        return 2;
    // Has to come before the QApplication, which connects to the display as it is constructed.
    if (!bench::onXServer(argc, argv, "pod-bench"))
        return 1;
    // Keeps Qt's standard locations away from the user's real settings, so it is set before the
    // pods are built.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);

    struct Delegate : app::PodViewController_Delegate {
    } grid;
    QWidget window;
    auto* layout = new QGridLayout(&window);
    layout->setSpacing(2);
    // Held by pointer so that an engine's address stays the same while the vector grows: pods,
    // threads and queued blocks all refer to it. Declared before the pods so that the engines
    // outlive them.
    std::vector<std::unique_ptr<FakeEngine>> engines;
    std::vector<std::unique_ptr<app::PodViewController>> pods;
    for (int i = 0; i < kPods; ++i) {
        engines.push_back(std::make_unique<FakeEngine>(i));
        pods.push_back(std::make_unique<app::PodViewController>());
        app::PodViewController& pod = *pods.back();
        pod.setDelegate(&grid);
        pod.setPodIndex(quint64(i));
        pod.setNumberOfChannelsToDisplay(kChannels);
        pod.view()->setMinimumSize(400, 277);
        // Row by division, column by remainder: pod 6 goes to row 1, column 2.
        layout->addWidget(pod.view(), i / 4, i % 4);
        pod.setEngine(engines.back().get(), false);
    }
    window.show();
    {
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kPods; ++i)
        threads.emplace_back([&, i] {
            PixelBufferRef pictures[2] = {PixelBuffer::create(480, 270, kCVPixelFormatType_32BGRA),
                                          PixelBuffer::create(480, 270, kCVPixelFormatType_32BGRA)};
            for (const PixelBufferRef& p : pictures)
                p->fillBlack();
            FakeEngine& engine = *engines[size_t(i)];
            // Deadlines are absolute, 20 ms apart, so a late wake-up does not shift the later
            // frames. After a stall the thread runs the overdue frames back to back until it has
            // caught up.
            auto next = std::chrono::steady_clock::now();
            for (uint64_t frame = 0; !stop.load(); ++frame) {
                next += std::chrono::milliseconds(20);
                std::this_thread::sleep_until(next);
                engine.slot.push([&](engines::QLNEnginePod& pod) {
                    pod.previewView()->setPixelBuffer(pictures[frame % 2]);
                });
                // A tone whose level moves slowly, as speech or music does, over 16 channels.
                std::vector<float> levels(kChannels);
                // Levels stay between 0.05 and 0.55. The channel and pod numbers shift the phase,
                // so neighbouring bars differ, and a full swing takes about 90 frames, or 1.8
                // seconds.
                for (int c = 0; c < kChannels; ++c)
                    levels[size_t(c)] = float(0.3 + 0.25 * std::sin(double(frame) * 0.07 + c + i));
                // Wraps after 24 hours: 86400 seconds * 50 frames = 4320000.
                const QLNTimeValue tc(int32_t(frame % 4320000), 50, false);
                // The levels and the timecode are copied because this pass of the loop may be over
                // before the block runs; the engine is owned by main() and can be captured by
                // reference.
                dispatch::main()->async([&engine, levels, tc] {
                    // A cast across to another base of the pod's class. It also gives null when
                    // the slot is empty, and then no sample is recorded.
                    auto* pod = dynamic_cast<engines::QLNEnginePod*>(engine.pod());
                    if (!pod)
                        return;
                    pod->setFrameTimeCode(tc);
                    // Only the meter update is timed: the timecode is set before the clock starts,
                    // and the lock is taken after it is read.
                    const auto t0 = std::chrono::steady_clock::now();
                    pod->updateVuMetersWithValues(levels);
                    const double us =
                        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                            .count();
                    std::lock_guard g(g_samplesLock);
                    g_updateMicroseconds.push_back(us);
                });
            }
        });

    // A warm-up second, then the measured span.
    {
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // The bars' counters run from their creation, so the figure is the difference between two
    // readings.
    quint64 paintsBefore = 0;
    for (const auto& pod : pods)
        for (auto* strip : {pod->leftVuMetersViewController(), pod->rightVuMetersViewController()})
            for (const VuMeterColorLevelView* bar : strip->vuMeterColorLevelViews())
                paintsBefore += bar->paintCount();
    {
        std::lock_guard g(g_samplesLock);
        g_updateMicroseconds.clear();
    }
    // Read on the main thread, so the engine threads' own work is not counted.
    const double cpu0 = bench::threadCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    {
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Measured, since the timer can fire late on a busy main thread; the rates divide by this and
    // not by the requested seconds.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = bench::threadCpuSeconds() - cpu0;
    quint64 paintsAfter = 0;
    for (const auto& pod : pods)
        for (auto* strip : {pod->leftVuMetersViewController(), pod->rightVuMetersViewController()})
            for (const VuMeterColorLevelView* bar : strip->vuMeterColorLevelViews())
                paintsAfter += bar->paintCount();
    // Each thread notices the flag at its next check, normally within a frame. The event loop does
    // not run during the joins, so blocks still queued add no samples before the copy below.
    stop = true;
    for (std::thread& t : threads)
        t.join();
    std::vector<double> samples;
    {
        std::lock_guard g(g_samplesLock);
        samples = g_updateMicroseconds;
    }
    (void)started;
    std::printf("pod frames measured: %zu (%.0f per second, %d expected)\n", samples.size(),
                double(samples.size()) / wall, kPods * 50);
    // Percent of one core: 2.5 CPU seconds over 10 seconds of wall clock prints 25.0.
    std::printf("figure main_thread_busy_percent %.1f %%\n", 100 * cpu / wall);
    std::printf("figure vu_update_us_p99 %.1f us\n", bench::percentile(samples, 0.99));
    std::printf("figure vu_update_us_p50 %.1f us\n", bench::percentile(samples, 0.5));
    std::printf("figure vu_repaints_per_s %.0f repaints/s\n", double(paintsAfter - paintsBefore) / wall);
    // Blocks posted before the joins may still be waiting, so events are processed while the pods
    // and engines exist.
    QCoreApplication::processEvents();
    pods.clear();
    return 0;
}
