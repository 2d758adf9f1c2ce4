// The engine clock's render loop driven by 8 capture threads that deliver a frame every frame
// duration (clock_nanosleep to absolute times, raised as an input's capture thread is) to 8 input
// engines answering at once, at 50 and 59.94 frames per second; beside it, for the same time,
// clock_nanosleep(TIMER_ABSTIME) loops of the same period as peers: one on a thread given what
// the loop's thread is given (real-time priority where allowed, 1 ns timer slack), one on a
// thread left as created, and one that also waits as the loop does (asleep until 0.3 ms before
// its time, then watching the clock):
//   figure tick_lateness_p99_<rate> <ms> ms        a pass's start after the input frame that made
//                                                  it due, 99th percentile (target <= 1 ms)
//   figure nanosleep[_plain|_watch]_lateness_p99_<rate> <ms> ms   the peers' wake-up lateness
//   figure jumps_<rate> <n> count                  jumps to the present (target 0)
//   figure loop_cpu_<rate> <pct> percent           CPU time of the loop thread per wall time
//                                                  (target <= 5 % of a core)
//   figure stream_time_call_p99_<rate> <us> us     the stream-time call on the capture threads
//   figure steady_state_allocations_<rate> <n> count  heap allocations after warm-up (target 0)
//   figure load_average_<rate> <n> load            the machine's 1-minute load meanwhile
//   ratio tick_lateness_p99_vs_nanosleep_<rate> <r>   ours over the peer on a thread treated as
//                                                  the loop's (target <= 2)
//   ratio tick_lateness_p99_vs_nanosleep_watch_<rate> <r>  ours over the peer that also waits
//                                                  as the loop does
// The figures without a rate suffix are the worse of the two rates.
#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "bench/AllocationCounter.h"
#include "bench/BenchEngineSession.h"
#include "bench/BenchOptions.h"
#include "bench/BenchStats.h"
#include "engines/controller/QLNEngineController.h"
#include "engines/frames/QLNEnginesLog.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/QLNThreadPriority.h"
#include "platform/foundation/UserDefaults.h"

namespace
{

double monotonicSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

timespec toTimespec(double seconds)
{
    timespec ts;
    ts.tv_sec = time_t(seconds);
    ts.tv_nsec = long((seconds - double(ts.tv_sec)) * 1e9);
    return ts;
}

void sleepUntil(double seconds)
{
    const timespec ts = toTimespec(seconds);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// Answers every request at once; the first one notes each pass's lateness and the loop thread.
class BenchInput : public QLNVantrelInputEngine, public engines::QLNEngineControllerInput
{
public:
    BenchInput(int index, engines::QLNEngineController* ec) : m_index(index), m_ec(ec)
    {
        setEnabled(true);
        m_frame = engines::QLNTimeStampedFrame::create();
        if (m_index == 0)
            lateness.reserve(10000);
    }
    QString inputUniqueID() const override { return QStringLiteral("bench-%1").arg(m_index); }
    QVariantMap dictionaryRepresentation() const override { return {}; }
    QString displayName() const override { return inputUniqueID(); }
    bool usedByAnOutput() const override { return true; }
    bool isReadyForPlaybackAtTimeStamp(double) override { return true; }
    void appendFrameWithInputTimestamp(double ts, double, bool, uint64_t,
                                       const engines::QLNRenderCompletion& completion) override
    {
        if (m_index == 0) {
            const double late = monotonicSeconds() - m_ec->CATimeOfLastUpdateOfInputEngineLatestTimeStamp();
            if (measuring.load(std::memory_order_acquire) && lateness.size() < lateness.capacity())
                lateness.push_back(late);
            if (!haveClock.load(std::memory_order_acquire)) {
                pthread_getcpuclockid(pthread_self(), &loopClock);
                haveClock.store(true, std::memory_order_release);
            }
        }
        m_frame->setTimeStamp(ts);
        completion(true);
    }
    engines::QLNTimeStampedFrameRef lastRenderedFrame() const override { return m_frame; }
    engines::QLNTimeStampedFrameRef lastReceivedFrame() const override { return nullptr; }

    std::atomic<bool> measuring{false};
    std::vector<double> lateness;
    std::atomic<bool> haveClock{false};
    clockid_t loopClock{};

private:
    int m_index;
    engines::QLNEngineController* m_ec;
    engines::QLNTimeStampedFrameRef m_frame;
};

double threadCpuSeconds(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

enum PeerKind { LoopThreadPeer, PlainPeer, WatchingPeer, kPeerKinds };

struct Figures {
    double latenessP99Ms = 0, cpuPercent = 0, streamTimeP99Us = 0;
    double peerP99Ms[kPeerKinds] = {};
    long jumps = 0, allocations = 0;
    QString treatment; // what the loop's kind of thread was given
};

Figures run(const QString& modeName, int inputs, double seconds)
{
    std::atomic<long> jumps{0};
    engines::setLogSink([&jumps](const QString& text, qint64, bool) {
        if (text.startsWith(QLatin1String("QLNEngineController: Jumping")))
            jumps.fetch_add(1);
    });
    UserDefaults defaults{QString()};
    bench::EngineSession session;
    auto ec = bench::makeController(session, defaults, modeName);
    const double fd = ec->frameDurationInSeconds();
    std::vector<BenchInput*> fakes;
    for (int i = 0; i < inputs; ++i) {
        auto in = std::make_shared<BenchInput>(i, ec.get());
        fakes.push_back(in.get());
        session.engines.push_back(in);
    }

    const double warmUp = 2.0;
    const double anchor = monotonicSeconds() + 0.1;
    const double end = anchor + warmUp + seconds;
    std::atomic<bool> measuring{false};
    // Capture threads: frame k of input i due at anchor + k fd (+ a small phase per input).
    std::vector<std::vector<double>> callTimes{size_t(inputs)};
    std::vector<std::thread> capture;
    for (int i = 0; i < inputs; ++i) {
        callTimes[size_t(i)].reserve(size_t((seconds + 1) / fd) + 16);
        capture.emplace_back([&, i] {
            BenchInput& engine = *fakes[size_t(i)];
            // As an input's capture thread runs.
            QLNThreadPriority::raiseForCapture();
            for (uint64_t k = 0;; ++k) {
                const double due = anchor + double(k) * fd + i * 0.0001;
                if (due >= end)
                    break;
                sleepUntil(due);
                const double t0 = monotonicSeconds();
                const uint64_t st = ec->engineControllerStreamTimeForEngine(engine, k, t0, int32_t(k));
                const double t1 = monotonicSeconds();
                ec->setLatestReceivedTimeStamp(double(st) * fd, &engine);
                std::vector<double>& times = callTimes[size_t(i)];
                if (measuring.load(std::memory_order_acquire) && times.size() < times.capacity())
                    times.push_back(t1 - t0);
            }
        });
    }
    // The peers: absolute-time sleep loops of the same period, on a thread as the loop's (its
    // priority and timer slack), on a thread left as it is, and on the loop's kind of thread
    // with the loop's wait (asleep until shortly before the time, then watching the clock).
    std::vector<double> peers[kPeerKinds];
    QString treatment;
    std::vector<std::thread> peerThreads;
    for (int kind = 0; kind < kPeerKinds; ++kind) {
        peers[kind].reserve(size_t((seconds + 1) / fd) + 16);
        peerThreads.emplace_back([&, kind] {
            std::vector<double>& out = peers[kind];
            QLNThreadPriority::SavedPriority saved;
            if (kind != PlainPeer) {
                QString applied;
                saved = QLNThreadPriority::raiseForClock(&applied);
                if (kind == LoopThreadPeer)
                    treatment = applied;
            }
            for (uint64_t k = 0;; ++k) {
                const double due = anchor + double(k) * fd + 0.00005 * (kind + 1);
                if (due >= end)
                    break;
                if (kind == WatchingPeer) {
                    sleepUntil(due - engines::QLNEngineController::kInputWatchLead);
                    while (monotonicSeconds() < due) {
                    }
                } else {
                    sleepUntil(due);
                }
                const double woke = monotonicSeconds();
                if (measuring.load(std::memory_order_acquire) && out.size() < out.capacity())
                    out.push_back(woke - due);
            }
            if (kind != PlainPeer)
                QLNThreadPriority::restore(saved);
        });
    }

    ec->start();
    sleepUntil(anchor + warmUp);
    while (!fakes[0]->haveClock.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double cpu0 = threadCpuSeconds(fakes[0]->loopClock);
    const double wall0 = monotonicSeconds();
    fakes[0]->lateness.reserve(size_t((seconds + 1) / fd) + 16);
    jumps.store(0);
    bench::allocationCount.store(0);
    bench::allocationCounting.store(true);
    measuring.store(true);
    fakes[0]->measuring.store(true);
    sleepUntil(end - 0.05);
    fakes[0]->measuring.store(false);
    measuring.store(false);
    bench::allocationCounting.store(false);
    const long allocations = bench::allocationCount.load();
    const double cpu1 = threadCpuSeconds(fakes[0]->loopClock);
    const double wall1 = monotonicSeconds();
    for (std::thread& t : capture)
        t.join();
    for (std::thread& t : peerThreads)
        t.join();
    ec->stop();
    while (ec->isRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    Figures f;
    f.latenessP99Ms = bench::percentile(fakes[0]->lateness, 0.99) * 1e3;
    for (int kind = 0; kind < kPeerKinds; ++kind)
        f.peerP99Ms[kind] = bench::percentile(peers[kind], 0.99) * 1e3;
    f.treatment = treatment;
    f.cpuPercent = (cpu1 - cpu0) / (wall1 - wall0) * 100;
    std::vector<double> all;
    for (const auto& v : callTimes)
        all.insert(all.end(), v.begin(), v.end());
    f.streamTimeP99Us = bench::percentile(all, 0.99) * 1e6;
    f.jumps = jumps.load();
    f.allocations = allocations;
    ec.reset();
    engines::setLogSink({});
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    std::string secondsText = "60", inputsText = "8";
    const int status = bench::parseOptions(
        argc, argv,
        "The engine clock's render loop with instant fake inputs at 50 and 59.94 fps, beside "
        "clock_nanosleep(TIMER_ABSTIME) loops of the same period (on a thread treated as the loop's, "
        "on a plain thread, and waiting as the loop does).",
        {{"--seconds", "S", "measured seconds per rate (after 2 s of warm-up)", &secondsText},
         {"--inputs", "N", "input engines and capture threads", &inputsText}});
    if (status >= 0)
        return status;
    int seconds = 0, inputs = 0;
    if (!bench::positiveNumber(argv[0], "--seconds", secondsText, &seconds) ||
        !bench::positiveNumber(argv[0], "--inputs", inputsText, &inputs))
        return 2;
    QCoreApplication app(argc, argv);

    Figures worst;
    double worstRatio = 0, worstWatchRatio = 0, worstLoad = 0;
    const std::pair<const char*, QString> rates[] = {{"50", QStringLiteral("1080p50")},
                                                     {"59.94", QStringLiteral("1080p59.94")}};
    for (const auto& [name, mode] : rates) {
        const double loadBefore = bench::loadAverage();
        const Figures f = run(mode, inputs, seconds);
        const double load = std::max(loadBefore, bench::loadAverage());
        const auto over = [&](int kind) {
            return f.peerP99Ms[kind] > 0 ? f.latenessP99Ms / f.peerP99Ms[kind] : 0;
        };
        const double ratio = over(LoopThreadPeer), watchRatio = over(WatchingPeer);
        std::printf("note loop and peer threads: %s\n",
                    f.treatment.isEmpty() ? "as created (no raise allowed)" : qPrintable(f.treatment));
        std::printf("figure load_average_%s %.2f load\n", name, load);
        std::printf("figure tick_lateness_p99_%s %.3f ms\n", name, f.latenessP99Ms);
        std::printf("figure nanosleep_lateness_p99_%s %.3f ms\n", name, f.peerP99Ms[LoopThreadPeer]);
        std::printf("figure nanosleep_plain_lateness_p99_%s %.3f ms\n", name, f.peerP99Ms[PlainPeer]);
        std::printf("figure nanosleep_watch_lateness_p99_%s %.3f ms\n", name, f.peerP99Ms[WatchingPeer]);
        std::printf("figure jumps_%s %ld count\n", name, f.jumps);
        std::printf("figure loop_cpu_%s %.2f percent\n", name, f.cpuPercent);
        std::printf("figure stream_time_call_p99_%s %.2f us\n", name, f.streamTimeP99Us);
        std::printf("figure steady_state_allocations_%s %ld count\n", name, f.allocations);
        std::printf("ratio tick_lateness_p99_vs_nanosleep_%s %.2f\n", name, ratio);
        std::printf("ratio tick_lateness_p99_vs_nanosleep_watch_%s %.2f\n", name, watchRatio);
        std::fflush(stdout);
        worst.latenessP99Ms = std::max(worst.latenessP99Ms, f.latenessP99Ms);
        worst.jumps = std::max(worst.jumps, f.jumps);
        worst.cpuPercent = std::max(worst.cpuPercent, f.cpuPercent);
        worst.streamTimeP99Us = std::max(worst.streamTimeP99Us, f.streamTimeP99Us);
        worst.allocations = std::max(worst.allocations, f.allocations);
        worstRatio = std::max(worstRatio, ratio);
        worstWatchRatio = std::max(worstWatchRatio, watchRatio);
        worstLoad = std::max(worstLoad, load);
    }
    std::printf("figure load_average %.2f load\n", worstLoad);
    std::printf("figure tick_lateness_p99 %.3f ms\n", worst.latenessP99Ms);
    std::printf("figure jumps %ld count\n", worst.jumps);
    std::printf("figure loop_cpu %.2f percent\n", worst.cpuPercent);
    std::printf("figure stream_time_call_p99 %.2f us\n", worst.streamTimeP99Us);
    std::printf("figure steady_state_allocations %ld count\n", worst.allocations);
    std::printf("ratio tick_lateness_p99_vs_nanosleep %.2f\n", worstRatio);
    std::printf("ratio tick_lateness_p99_vs_nanosleep_watch %.2f\n", worstWatchRatio);
    return 0;
}
