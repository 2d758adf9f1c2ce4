// The play head over growing recordings: test-signal inputs recording 1080p50 'apco' with the
// growing writer while an input engine for each, its frames indexed as they are written, plays
// the archive at rates 1.0, 0.5, 2.0 and -1.0 (a quarter of the run each). Every render pass asks
// every engine for its frame, as the engine controller does, and waits for all completions; an
// output routed to each engine pulls every pass from a thread of its own.
//
//   figure request_p99_<rate> <ms> ms         a pass's requests to the last completion
//   figure no_frame_<rate> <n> count          frames rendered without a picture, after the
//                                             readiness wait
//   figure steady_state_allocations <n> count heap allocations of the play head's threads (the
//                                             passes, the readers' and the outputs') once warm,
//                                             all rates
//   figure pull_wait_p99 <ms> ms              the outputs' pull of each pass
//   figure pull_misses <n> count              pulls that gave up at their bound
//   figure inputs_played <n> count            inputs whose recording kept up until the play began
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
constexpr double kFrameDuration = 0.02;

class Output : public engines::QLNReplayOutputEngine
{
public:
    QString displayName() const override { return QStringLiteral("Bench Out"); }
    QLNDisplayModeRef displayMode() const override { return QLNDisplayMode::displayModeWithName("1080p50"); }
    void setShouldResetECOffset(bool) override {}
};

// The reader's threads join the counted road the first time they call back.
class CountedAdapter : public engines::QLNRecordingReaderAdapter
{
public:
    using QLNRecordingReaderAdapter::QLNRecordingReaderAdapter;
    void fileReaderDidDecodeFrame(engines::QLNQuickTimeFileReader* reader,
                                  const engines::QLNTimeStampedFrameRef& frame) override
    {
        bench::allocationRoadThread = true;
        QLNRecordingReaderAdapter::fileReaderDidDecodeFrame(reader, frame);
    }
    engines::QLNTimeStampedFrameRef frameForFileRecordingFrameNumber(uint64_t n) override
    {
        bench::allocationRoadThread = true;
        return QLNRecordingReaderAdapter::frameForFileRecordingFrameNumber(n);
    }
};

// One input: its recorder, the engine playing its recording, and the records indexed so far.
struct Input {
    std::unique_ptr<readertest::Recorder> recorder;
    std::shared_ptr<engines::QLNQuickTimeFileReader> reader;
    std::unique_ptr<engines::QLNVantrelInputEngine> engine;
    Output output;
    uint64_t indexed = 0;

    uint64_t written() const { return recorder->totalFramesWrittenWithAudio(); }
    // What the engine learns as the recording grows: the records written, and the last frame of
    // a whole second on disk for its reader.
    void follow()
    {
        const uint64_t total = written();
        for (; indexed < total; ++indexed) {
            const uint64_t k = indexed;
            const engines::QLNTimeStampedFrameRef record = engines::QLNTimeStampedFrame::create(
                nullptr, nullptr, nullptr, std::nullopt, k, double(k) * kFrameDuration, k, k,
                int64_t(reader->fileOffsetForFrameNumber(k)), 0);
            engine->addTimeStampedFrame(record, k, true);
            // The index's record holds its picture only while a cache or a request refers to it.
            record->decrementRefCounterWithReason();
        }
        const uint64_t r = reader->roundedFramesPerSecond();
        if (r && total >= r)
            reader->setLastWrittenFrameNumber(total - total % r - 1);
    }
};

struct Pass {
    std::shared_ptr<engines::QLNRenderPassState> state = std::make_shared<engines::QLNRenderPassState>();
};

// One pass over every engine: the requests, then the wait for all their completions.
void requestPass(std::vector<std::unique_ptr<Input>>& inputs, double t, double rate, uint64_t pass, Pass& p)
{
    engines::QLNRenderPassState& state = *p.state;
    {
        std::lock_guard g(state.lock);
        state.pass = pass;
        state.open = true;
        state.pending = inputs.size();
        for (auto& slot : state.engineSlots)
            slot.answered = false;
        state.smallestDistance = 9999999999.0;
    }
    for (size_t k = 0; k < inputs.size(); ++k)
        inputs[k]->engine->appendFrameWithInputTimestamp(t, rate, false, pass,
                                                         engines::QLNRenderCompletion(p.state, k, pass));
    std::unique_lock g(state.lock);
    state.answered.wait_for(g, std::chrono::seconds(2), [&] { return state.pending == 0; });
    state.open = false;
}

} // namespace

int main(int argc, char** argv)
{
    std::string secondsText = "60", inputsText = "4";
    const int status = bench::parseOptions(
        argc, argv,
        "The input engines' play heads over 1080p50 'apco' growing recordings at rates 1, 0.5, 2 and -1 "
        "while the inputs record, with an output pulling every pass of every engine.",
        {{"--seconds", "S", "seconds of play, a quarter at each rate (the inputs record S/2 s before)",
          &secondsText},
         {"--inputs", "N", "inputs recording, each with an engine playing its recording", &inputsText}});
    if (status >= 0)
        return status;
    int seconds = 0, inputCount = 0;
    if (!bench::positiveNumber(argv[0], "--seconds", secondsText, &seconds) ||
        !bench::positiveNumber(argv[0], "--inputs", inputsText, &inputCount))
        return 2;
    qputenv("VANTREL_TESTSIGNAL_INPUTS", QByteArray::number(inputCount));
    QCoreApplication app(argc, argv);
    engines::setLogSink([](const QString& text, qint64 level, bool) {
        if (level <= 0)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });

    testsignal::Plugin plugin;
    QTemporaryDir dir;
    const double perRate = double(seconds) / 4;
    // Rate 2 plays twice its time of archive; -1 plays back from the newest frame.
    const double prefill = 2 * perRate + 2;
    std::vector<std::unique_ptr<Input>> inputs;
    for (int i = 0; i < inputCount; ++i) {
        const QLNVideoInputRef device = plugin.input(i);
        if (!device) {
            std::fprintf(stderr, "no test-signal input %d: %s\n", i, qPrintable(plugin.errorString()));
            return 1;
        }
        device->setSettingsDictionary({{QStringLiteral("displayModeName"), QStringLiteral("1080p50")}});
        auto in = std::make_unique<Input>();
        in->recorder = std::make_unique<readertest::Recorder>(device);
        std::promise<bool> started;
        in->recorder->startInputWithCompletionHandler(
            [&](bool ok, const QString&) { started.set_value(ok); });
        if (!started.get_future().get()) {
            std::fprintf(stderr, "input %d did not start\n", i);
            return 1;
        }
        in->recorder->setMaximalRecordingDuration(MediaTime::makeWithSeconds(prefill + seconds + 60, 1000));
        if (!in->recorder->startRecording(
                {readertest::destination(dir.path(), QStringLiteral("PlayHeadBench%1").arg(i),
                                         fourCC("apco"))},
                {})) {
            std::fprintf(stderr, "input %d did not record\n", i);
            return 1;
        }
        inputs.push_back(std::move(in));
    }
    const auto allStarted = [&] {
        for (const auto& in : inputs)
            if (!in->recorder->started())
                return false;
        return true;
    };
    if (!readertest::pumpUntil(allStarted, 30)) {
        std::fprintf(stderr, "recording failed to start\n");
        return 1;
    }
    for (auto& in : inputs) {
        in->reader = std::make_shared<engines::QLNQuickTimeFileReader>();
        readertest::configure(*in->reader, in->recorder->geometry());
        in->engine = std::make_unique<engines::QLNVantrelInputEngine>(QLNVideoInputRef(), nullptr, nullptr);
        in->engine->setDisplayMode(QLNDisplayMode::displayModeWithName("1080p50"));
        in->engine->setMode(1);
        in->engine->setPreviewAudioDeviceBackend(std::make_shared<NullAudioDeviceBackend>());
        in->engine->setPlayHeadReader(std::make_shared<CountedAdapter>(in->reader, in->engine.get()));
        in->engine->addOutput(&in->output);
        in->engine->setEnabled(true);
    }
    const uint64_t prefillFrames = uint64_t(prefill / kFrameDuration);
    // Every input has its archive, or has stopped recording (a loaded machine makes writers give up).
    const auto prefilled = [&] {
        bool all = true;
        for (auto& in : inputs) {
            in->follow();
            all = all && (in->written() >= prefillFrames || !in->recorder->isRecording());
        }
        return all;
    };
    readertest::pumpUntil(prefilled, prefill * 4 + 60);
    for (size_t k = 0; k < inputs.size();) {
        if (inputs[k]->written() >= prefillFrames) {
            ++k;
            continue;
        }
        std::fprintf(stderr, "input %zu left out: its recording stopped at %llu of %llu frames\n", k,
                     static_cast<unsigned long long>(inputs[k]->written()),
                     static_cast<unsigned long long>(prefillFrames));
        Input& in = *inputs[k];
        in.engine->removeOutput(&in.output);
        in.engine->setEnabled(false);
        in.engine->syncWithWorkQueue();
        in.reader->stopReadingAndDecoding();
        in.engine->setPlayHeadReader(nullptr);
        in.recorder->stopRecording();
        in.recorder->waitForFinishedRecordings();
        inputs.erase(inputs.begin() + ptrdiff_t(k));
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "no recording reached %llu frames\n",
                     static_cast<unsigned long long>(prefillFrames));
        return 1;
    }
    std::printf("figure inputs_played %zu count\n", inputs.size());

    Pass pass;
    pass.state->engineSlots.resize(inputs.size());
    for (size_t k = 0; k < inputs.size(); ++k)
        pass.state->engineSlots[k].input = inputs[k]->engine.get();

    // The outputs pull each pass as soon as it is asked for, as devices would.
    std::atomic<uint64_t> askedPass{0};
    std::atomic<bool> stop{false};
    std::vector<double> pullWaits;
    const uint64_t passesPerRate = uint64_t(perRate / kFrameDuration);
    pullWaits.reserve(size_t(4 * (passesPerRate + 2) * inputs.size() + 100));
    std::thread puller([&] {
        bench::allocationRoadThread = true;
        uint64_t done = 0;
        while (!stop.load()) {
            const uint64_t p = askedPass.load();
            if (p == done) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            for (auto& in : inputs) {
                const auto start = Clock::now();
                in->engine->renderedFrameForReplayOutputEngine(&in->output, p);
                if (pullWaits.size() < pullWaits.capacity())
                    pullWaits.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
            done = p;
        }
    });

    bench::allocationRoadThread = true;
    const std::pair<const char*, double> rates[] = {{"1.0", 1.0}, {"0.5", 0.5}, {"2.0", 2.0}, {"-1.0", -1.0}};
    uint64_t passIndex = 0;
    std::vector<double> latencies;
    latencies.reserve(size_t(passesPerRate + 2));
    for (const auto& [name, rate] : rates) {
        // Forwards from the start of the archive, backwards from its newest whole second.
        const uint64_t newest = inputs[0]->reader->lastWrittenFrameNumber();
        double t = rate > 0 ? kFrameDuration : double(newest - 1) * kFrameDuration;
        // The readiness wait of the engine controller after a jump (at most 0.5 s).
        const auto readyBy = Clock::now() + std::chrono::milliseconds(500);
        requestPass(inputs, t, 0, ++passIndex, pass);
        const auto ready = [&] {
            for (auto& in : inputs)
                if (!in->engine->isReadyForPlaybackAtTimeStamp(t))
                    return false;
            return true;
        };
        while (!ready() && Clock::now() < readyBy)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        latencies.clear();
        long noFrame = 0;
        auto next = Clock::now();
        for (uint64_t i = 0; i < passesPerRate; ++i) {
            next += std::chrono::microseconds(20000);
            const bool measured = i >= 50; // a second of warm-up per rate
            bench::allocationCountingRoad.store(measured);
            const auto start = Clock::now();
            ++passIndex;
            askedPass.store(passIndex);
            requestPass(inputs, t, rate, passIndex, pass);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            bench::allocationCountingRoad.store(false);
            if (measured)
                latencies.push_back(ms);
            for (auto& in : inputs) {
                const engines::QLNTimeStampedFrameRef shown = in->engine->lastRenderedFrame();
                if (!shown || !shown->videoSampleBuffer())
                    ++noFrame;
            }
            t += rate * kFrameDuration;
            // Between passes, as the capture path does on its own thread.
            for (auto& in : inputs)
                in->follow();
            std::this_thread::sleep_until(next);
        }
        std::printf("figure request_p99_%s %.3f ms\n", name, bench::percentile(latencies, 0.99));
        std::printf("figure no_frame_%s %ld count\n", name, noFrame);
        std::fflush(stdout);
    }
    const long allocations = bench::allocationCount.load();
    stop.store(true);
    puller.join();
    uint64_t misses = 0;
    for (auto& in : inputs)
        misses += in->engine->outputMissedPulls();
    std::printf("figure steady_state_allocations %ld count\n", allocations);
    std::printf("figure pull_wait_p99 %.3f ms\n", bench::percentile(pullWaits, 0.99));
    std::printf("figure pull_misses %llu count\n", static_cast<unsigned long long>(misses));
    for (auto& in : inputs) {
        in->engine->removeOutput(&in->output);
        in->engine->setEnabled(false);
        in->engine->syncWithWorkQueue();
        in->reader->stopReadingAndDecoding();
        in->engine->setPlayHeadReader(nullptr);
        in->recorder->stopRecording();
    }
    for (auto& in : inputs)
        in->recorder->waitForFinishedRecordings();
    return 0;
}
