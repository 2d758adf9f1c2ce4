// Four test-signal inputs at 1080p50 '2vuy' for about five seconds: the frame rate each delivers
// and the CPU the plug-in costs (process CPU time over wall time).
#include <QDir>
#include <QGuiApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <thread>

#include "bench/BenchOptions.h"
#include "platform/foundation/Dispatch.h"
#include "platform/testing/TestSignalPlugin.h"

namespace
{

// Runs four inputs of the loaded plug-in together and prints their mean frame rate and the CPU
// cores the process used. Each input reports to its own Counter, whose atomic count the video
// callback raises while main sleeps. Main sets format and delegate before starting capture, lets
// half a second pass, then takes counts, wall time and CPU time on both sides of a five-second
// sleep, so the figures are differences.
struct Counter : QLNVideoInputDelegate {
    std::atomic<uint64_t> frames{0};
    void videoInputDidProduceVideoBuffer(QLNVideoInput*, const SampleBufferRef&, const SampleBufferRef&,
                                         const SampleBufferRef&, const QLNTimeValue*, double, double,
                                         uint64_t) override
    {
        // Relaxed order is enough: the count stands alone and publishes no other data.
        frames.fetch_add(1, std::memory_order_relaxed);
    }
};

double cpuSeconds()
{
    // RUSAGE_SELF covers all threads of the process, user and system time together.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

} // namespace

int main(int argc, char** argv)
{
    // A negative status means carry on; zero or more ends the run as its exit code.
    if (const int status = bench::parseOptions(argc, argv,
                                               "Four test-signal inputs at 1080p50 for about five seconds: "
                                               "the rate each delivers and the CPU it costs.",
                                               {});
        status >= 0)
        return status;
    // Must precede the QGuiApplication, which picks its platform plug-in when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const testsignal::Plugin testSignal;
    if (!testSignal.isLoaded()) {
        std::fprintf(stderr, "cannot load the test-signal plug-in: %s\n",
                     qPrintable(testSignal.errorString()));
        return 1;
    }
    const QList<QLNVideoInputRef> inputs = testSignal.inputs();
    if (inputs.size() < 4) {
        std::fprintf(stderr, "expected 4 inputs, got %lld\n", qlonglong(inputs.size()));
        return 1;
    }
    Counter counters[4];
    for (int i = 0; i < 4; ++i) {
        inputs[i]->setSettingsDictionary({{QStringLiteral("displayModeName"), QStringLiteral("1080p50")},
                                          {QStringLiteral("bufferFormat"), QStringLiteral("2vuy")}});
        inputs[i]->setDelegate(&counters[i]);
    }
    // Start-up (pictures, pools) is not part of the figure.
    for (int i = 0; i < 4; ++i)
        if (!inputs[i]->startCapture()) {
            std::fprintf(stderr, "input %d failed to start\n", i + 1);
            return 1;
        }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    uint64_t startFrames[4];
    for (int i = 0; i < 4; ++i)
        startFrames[i] = counters[i].frames.load();
    const double wall0 = dispatch::hostTimeSeconds(), cpu0 = cpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    // The sleep can overrun, so rates divide by measured time: 255 frames in 5.1 s still give 50.
    const double wall = dispatch::hostTimeSeconds() - wall0, cpu = cpuSeconds() - cpu0;
    double fps = 0;
    for (int i = 0; i < 4; ++i)
        fps += double(counters[i].frames.load() - startFrames[i]) / wall;
    for (int i = 0; i < 4; ++i) {
        inputs[i]->stopCaptureWithReason(QStringLiteral("benchmark over"));
        // The counters, declared after the inputs, are destroyed first, so no input may keep a
        // pointer to one.
        inputs[i]->setDelegate(nullptr);
    }
    std::printf("figure testsignal_fps_per_input %.2f fps\n", fps / 4);
    // 2.5 CPU seconds over 5 s print 0.500, for all four inputs together.
    std::printf("figure testsignal_cpu_cores %.3f cores\n", cpu / wall);
    return 0;
}
