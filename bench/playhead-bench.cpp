// The play head over a growing recording: test-signal 1080p50 'apco' recorded with the growing
// writer, its frames indexed as an input engine indexes them, then played through the input
// engine's frame requests at 50 passes a second at rates 1.0, 0.5, 2.0 and -1.0 while an output
// pulls every pass from a thread of its own.
//
//   figure request_p99_<rate> <ms> ms         request to completion
//   figure no_frame_<rate> <n> count          requests answered without a frame, after the
//                                             readiness wait
//   figure steady_state_allocations <n> count heap allocations in the measured passes (all rates)
//   figure pull_wait_p99 <ms> ms              the output's pull of each pass
//   figure pull_misses <n> count              pulls that gave up at their bound
//
// Targets: request p99 <= 20 ms at every rate, 0 no-frame, 0 allocations per pass.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "bench/AllocationCounter.h"
#include "bench/BenchOptions.h"
#include "bench/BenchStats.h"
#include "engines/controller/QLNRenderPassState.h"
#include "engines/frames/QLNEnginesLog.h"
#include "engines/input/QLNRecordingReaderAdapter.h"
#include "engines/input/QLNVantrelInputEngine.h"
#include "engines/reader/tests/ReaderRecording.h"
#include "platform/audio/NullAudioDeviceBackend.h"

namespace
{

using Clock = std::chrono::steady_clock;

class Output : public engines::QLNReplayOutputEngine
{
public:
    QString displayName() const override { return QStringLiteral("Bench Out"); }
    QLNDisplayModeRef displayMode() const override { return QLNDisplayMode::displayModeWithName("1080p50"); }
    void setShouldResetECOffset(bool) override {}
};

struct RateFigures {
    double requestP99Ms = 0;
    long noFrame = 0;
};

// One pass: the request, then the wait for its completion.
bool requestPass(engines::QLNVantrelInputEngine& engine, double t, double rate, uint64_t pass,
                 engines::QLNRenderPassState& state, const std::shared_ptr<engines::QLNRenderPassState>& ref)
{
    {
        std::lock_guard g(state.lock);
        state.pass = pass;
        state.open = true;
        state.pending = 1;
        state.engineSlots[0].answered = false;
        state.smallestDistance = 9999999999.0;
    }
    engine.appendFrameWithInputTimestamp(t, rate, false, pass, engines::QLNRenderCompletion(ref, 0, pass));
    std::unique_lock g(state.lock);
    state.answered.wait_for(g, std::chrono::seconds(2), [&] { return state.pending == 0; });
    state.open = false;
    return state.smallestDistance < 9999999999.0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string secondsText = "20";
    const int status = bench::parseOptions(
        argc, argv,
        "The input engine's play head over a 1080p50 'apco' growing recording at rates 1, 0.5, 2 and -1, "
        "with an output pulling every pass.",
        {{"--seconds", "S", "seconds recorded (each rate plays at most 8 s of them)", &secondsText}});
    if (status >= 0)
        return status;
    int seconds = 0;
    if (!bench::positiveNumber(argv[0], "--seconds", secondsText, &seconds))
        return 2;
    QCoreApplication app(argc, argv);
    engines::setLogSink([](const QString& text, qint64 level, bool) {
        if (level <= 0)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });

    testsignal::Plugin plugin;
    const QLNVideoInputRef input = plugin.input(0);
    if (!input) {
        std::fprintf(stderr, "no test-signal input: %s\n", qPrintable(plugin.errorString()));
        return 1;
    }
    QTemporaryDir dir;
    readertest::Recorder* raw = nullptr;
    const bool recorded = readertest::record(
        input, readertest::destination(dir.path(), "PlayHeadBench", fourCC("apco")), seconds, &raw);
    std::unique_ptr<readertest::Recorder> recorder(raw);
    if (!recorded || !recorder->geometry().layout) {
        std::fprintf(stderr, "recording failed\n");
        return 1;
    }
    auto reader = std::make_shared<engines::QLNQuickTimeFileReader>();
    readertest::configure(*reader, recorder->geometry());
    uint64_t total = recorder->totalFramesWrittenWithAudio();
    total -= total % reader->roundedFramesPerSecond();
    reader->setLastWrittenFrameNumber(total - 1);

    engines::QLNVantrelInputEngine engine(QLNVideoInputRef(), nullptr, nullptr);
    engine.setDisplayMode(QLNDisplayMode::displayModeWithName("1080p50"));
    engine.setMode(1);
    engine.setPreviewAudioDeviceBackend(std::make_shared<NullAudioDeviceBackend>());
    for (uint64_t k = 0; k < total; ++k) {
        const engines::QLNTimeStampedFrameRef record =
            engines::QLNTimeStampedFrame::create(nullptr, nullptr, nullptr, std::nullopt, k, double(k) * 0.02,
                                                 k, k, int64_t(reader->fileOffsetForFrameNumber(k)), 0);
        engine.addTimeStampedFrame(record, k, true);
        // As the capture path does: the index's record holds its picture only while a cache or
        // a request refers to it.
        record->decrementRefCounterWithReason();
    }
    engine.setPlayHeadReader(std::make_shared<engines::QLNRecordingReaderAdapter>(reader, &engine));
    Output output;
    engine.addOutput(&output);
    engine.setEnabled(true);

    auto state = std::make_shared<engines::QLNRenderPassState>();
    state->engineSlots.resize(1);
    state->engineSlots[0].input = &engine;

    // The output pulls each pass as soon as it is asked for, as a device would.
    std::atomic<uint64_t> askedPass{0};
    std::atomic<bool> stop{false};
    std::vector<double> pullWaits;
    pullWaits.reserve(size_t(4 * 8 * 50 + 100));
    std::thread puller([&] {
        uint64_t done = 0;
        while (!stop.load()) {
            const uint64_t p = askedPass.load();
            if (p == done) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            const auto start = Clock::now();
            engine.renderedFrameForReplayOutputEngine(&output, p);
            pullWaits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            done = p;
        }
    });

    const double fd = 0.02;
    const std::pair<const char*, double> rates[] = {{"1.0", 1.0}, {"0.5", 0.5}, {"2.0", 2.0}, {"-1.0", -1.0}};
    uint64_t pass = 0;
    long allocations = 0;
    std::vector<RateFigures> figures;
    for (const auto& [name, rate] : rates) {
        const uint64_t span = uint64_t(std::min<double>(8 * 50, double(total - 2) / std::abs(rate)));
        double t = rate > 0 ? fd : double(total - 2) * fd;
        // The readiness wait of the engine controller after a jump (at most 0.5 s).
        const auto readyBy = Clock::now() + std::chrono::milliseconds(500);
        requestPass(engine, t, 0, ++pass, *state, state);
        while (!engine.isReadyForPlaybackAtTimeStamp(t) && Clock::now() < readyBy)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::vector<double> latencies;
        latencies.reserve(span);
        RateFigures f;
        auto next = Clock::now();
        for (uint64_t i = 0; i < span; ++i) {
            next += std::chrono::microseconds(20000);
            const bool measured = i >= 50; // a second of warm-up per rate
            if (measured)
                bench::allocationCounting.store(true);
            const auto start = Clock::now();
            ++pass;
            askedPass.store(pass);
            const bool ok = requestPass(engine, t, rate, pass, *state, state);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            bench::allocationCounting.store(false);
            if (measured)
                latencies.push_back(ms);
            if (!ok)
                ++f.noFrame;
            t += rate * fd;
            std::this_thread::sleep_until(next);
        }
        f.requestP99Ms = bench::percentile(latencies, 0.99);
        figures.push_back(f);
        std::printf("figure request_p99_%s %.3f ms\n", name, f.requestP99Ms);
        std::printf("figure no_frame_%s %ld count\n", name, f.noFrame);
        std::fflush(stdout);
    }
    allocations = bench::allocationCount.load();
    stop.store(true);
    puller.join();
    std::printf("figure steady_state_allocations %ld count\n", allocations);
    std::printf("figure pull_wait_p99 %.3f ms\n", bench::percentile(pullWaits, 0.99));
    std::printf("figure pull_misses %llu count\n",
                static_cast<unsigned long long>(engine.outputMissedPulls()));
    engine.removeOutput(&output);
    engine.setEnabled(false);
    engine.syncWithWorkQueue();
    reader->stopReadingAndDecoding();
    engine.setPlayHeadReader(nullptr);
    return 0;
}
