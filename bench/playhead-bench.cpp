// The play head over growing recordings, driven by the session's engine controller: test-signal
// inputs recording 1080p50 'apco' through the input engines of a live session (the engines'
// factory, the session's binding of its devices) while the controller's render loop plays their
// archive at rates 1.0, 0.5, 2.0 and -1.0 (a quarter of the run each). Every pass of the loop asks
// every engine for its frame; an output routed to each engine pulls every pass from a thread of
// its own as soon as the pass is asked for: an output with nothing buffered, which waits for the
// whole of its engine's answer (a device pulls passes that ended a few frames before, and waits
// only for answers that came after their pass's end).
//
//   figure request_p99_<rate> <ms> ms         a pass's requests to its last completion
//   figure no_frame_<rate> <n> count          frames rendered without a picture, after the
//                                             readiness wait
//   figure late_answers_<rate> <n> count      requests not answered within the pass's wait
//   figure file_reads_<rate> <n> count        requests that found their frame unread and waited
//                                             for a file read (the read-ahead was behind)
//   figure steady_state_allocations <n> count heap allocations of the play head's threads (the
//                                             render loop, the readers' and the outputs') once
//                                             warm, all rates
//   figure allocations_<rate> <n> count       the steady-state allocations made at that rate
//   figure writer_lag_max_<rate> <s> s        the most the movies' whole seconds on disk lagged
//                                             behind the newest captured frame
//   figure asked_past_written_<rate> <n> count requests for a time past the movie's whole seconds
//   figure pull_wait_p99 <ms> ms              the outputs' pull of each pass, from the moment
//                                             the loop asks its engines for it
//   figure pull_misses <n> count              pulls that gave up at their bound
//   figure decoded_pictures <n> count         pictures the readers' pools made, all told
// and on stderr, the reasons the requests that failed were given, with their counts by rate, and with
// --stacks N the N most frequent stacks of the counted allocations (module+offset, for addr2line).
//
// Targets: request p99 <= 20 ms at every rate, 0 no-frame, 0 allocations per pass.
#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/AllocationCounter.h"
#include "bench/AllocationStacks.h"
#include "bench/BenchOptions.h"
#include "bench/BenchStats.h"
#include "engines/reader/QLNFileReaderDelegate.h"
#include "engines/reader/QLNQuickTimeFileReader.h"
#include "engines/testing/ReplaySession.h"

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

// The reader's read and decode threads (its own) join the counted road the first time they
// call their delegate, the engine's.
class CountedDelegate : public engines::QLNFileReaderDelegate
{
public:
    explicit CountedDelegate(engines::QLNFileReaderDelegate* inner) : m_inner(inner) {}
    void fileReaderDidDecodeFrame(engines::QLNQuickTimeFileReader* reader,
                                  const engines::QLNTimeStampedFrameRef& frame) override
    {
        bench::allocationRoadThread = true;
        m_inner->fileReaderDidDecodeFrame(reader, frame);
    }
    engines::QLNTimeStampedFrameRef frameForFileRecordingFrameNumber(uint64_t n) override
    {
        bench::allocationRoadThread = true;
        return m_inner->frameForFileRecordingFrameNumber(n);
    }
    QString displayName() const override { return m_inner->displayName(); }
    engines::QLNFileReaderDelegate* inner() const { return m_inner; }

private:
    engines::QLNFileReaderDelegate* m_inner;
};

// One rate's passes, as the loop reports them.
struct Segment {
    Segment(const char* n, double r) : name(n), rate(r) {}
    const char* name;
    double rate;
    std::vector<double> latencies; // ms, once warm
    long noFrame = 0, late = 0, passes = 0;
    // How far the movies' whole seconds on disk lag behind the newest captured frame, and the
    // requests that asked past them (the reader answers those "not written yet").
    double writerLagMax = 0;
    long askedPastWritten = 0;
};

// Sees every pass on the render loop's thread, which it makes part of the counted road.
class PassObserver : public engines::QLNRenderPassObserver
{
public:
    explicit PassObserver(const std::vector<e2e::Input*>& engines) : m_engines(engines) {}
    // The outputs wait on it for each pass (a futex: nothing allocated, nobody blocked).
    void renderPassStarting(uint64_t frameIndex) override
    {
        asked.store(frameIndex + 1, std::memory_order_release);
        asked.notify_all();
    }
    void renderPassEnded(const Pass& pass) override
    {
        bench::allocationRoadThread = true;
        Segment* s = segment.load(std::memory_order_acquire);
        if (!s || pass.rate != s->rate)
            return;
        ++s->passes;
        s->late += long(pass.unanswered);
        for (e2e::Input* e : m_engines) {
            const engines::QLNTimeStampedFrameRef shown = e->lastRenderedFrame();
            if (!shown || !shown->videoSampleBuffer())
                ++s->noFrame;
            const uint64_t w = e->files().readerLastWrittenFrameNumber();
            const engines::QLNTimeStampedFrameRef written =
                w == e2e::Input::kNoFrame ? nullptr : e->frameForFileRecordingFrameNumber(w);
            if (!written)
                continue;
            s->writerLagMax = std::max(s->writerLagMax, e->latestReceivedTimeStamp() - written->timeStamp());
            if (e->lastRequestedTimeStamp() > written->timeStamp() + 0.001)
                ++s->askedPastWritten;
        }
        // A second of warm-up at each rate.
        const bool warm = s->passes > 50;
        bench::allocationCountingRoad.store(warm, std::memory_order_relaxed);
        if (warm && s->latencies.size() < s->latencies.capacity())
            s->latencies.push_back(pass.requestSeconds * 1000);
    }

    std::atomic<Segment*> segment{nullptr};
    // The frame index of the pass the engines are being asked for, plus one (0: none yet).
    std::atomic<uint64_t> asked{0};

private:
    const std::vector<e2e::Input*>& m_engines;
};

} // namespace

int main(int argc, char** argv)
{
    std::string secondsText = "60", inputsText = "4", stacksText = "0";
    const int status = bench::parseOptions(
        argc, argv,
        "The input engines' play heads, driven by the session's engine controller, over 1080p50 'apco' "
        "growing recordings at rates 1, 0.5, 2 and -1 while the inputs record, with an output pulling "
        "every pass of every engine.",
        {{"--seconds", "S", "seconds of play, a quarter at each rate (the inputs record S/4 + 12 s before)",
          &secondsText},
         {"--inputs", "N", "test-signal inputs recording, each through its engine", &inputsText},
         {"--stacks", "N", "print the N most frequent stacks of the counted allocations (0: none)",
          &stacksText}});
    if (status >= 0)
        return status;
    int seconds = 0, inputCount = 0, stacks = 0;
    if (!bench::positiveNumber(argv[0], "--seconds", secondsText, &seconds) ||
        !bench::positiveNumber(argv[0], "--inputs", inputsText, &inputCount))
        return 2;
    if (stacksText != "0" && !bench::positiveNumber(argv[0], "--stacks", stacksText, &stacks))
        return 2;
    if (stacks > 0)
        bench::startKeepingAllocationStacks();
    // Why requests failed, counted outside the counted road (before the session: it logs as it goes).
    std::mutex reasonsLock;
    std::map<QString, long> reasons;
    // The rate playing, for the reasons ("-" between the rates' plays).
    std::atomic<const char*> playing{"-"};
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    e2e::ReplaySession replay(dir.path(), inputCount);
    engines::setLogSink([&](const QString& text, qint64 level, bool) {
        const bool road = bench::allocationRoadThread;
        bench::allocationRoadThread = false;
        if (level <= 0)
            std::fprintf(stderr, "%s\n", qPrintable(text));
        if (text.startsWith(QStringLiteral("QLNEngineController: AppendFrameWithInputTimestamp Error"))) {
            static const QRegularExpression quoted(QStringLiteral("\"([^\"]*)\""));
            static const QRegularExpression digits(QStringLiteral("[0-9.]+"));
            QString reason = quoted.match(text).captured(1);
            reason.replace(digits, QStringLiteral("N"));
            reason = QString::fromLatin1(playing.load()) + QStringLiteral(": ") + reason;
            std::lock_guard g(reasonsLock);
            ++reasons[reason];
        }
        bench::allocationRoadThread = road;
    });
    QString error;
    if (!replay.open(QStringLiteral("1080p50"), inputCount, &error)) {
        std::fprintf(stderr, "session: %s\n", qPrintable(error));
        return 1;
    }
    const auto loadText = [] {
        QFile f(QStringLiteral("/proc/loadavg"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QStringLiteral("?");
    };
    std::printf("load before: %s\n", qPrintable(loadText()));
    if (!replay.record()) {
        std::fprintf(stderr, "the inputs did not start recording\n");
        return 1;
    }
    engines::QLNEngineController& clock = replay.clock();
    const double fd = 0.02;
    const double perRate = double(seconds) / 4;
    // Archive enough for the rate 2 quarter to stay clear of the live cache (5 s): it gains
    // perRate on live.
    e2e::spin(perRate + 12);

    std::vector<std::unique_ptr<Output>> outputs;
    std::vector<std::unique_ptr<CountedDelegate>> delegates;
    for (e2e::Input* e : replay.inputs) {
        outputs.push_back(std::make_unique<Output>());
        e->addOutput(outputs.back().get());
        // The engine's reader view becomes the reader's delegate; counted, it forwards to it.
        e->fileReader();
        engines::QLNQuickTimeFileReader* reader = e->files().reader();
        if (!reader || !reader->delegate()) {
            std::fprintf(stderr, "%s has no recording reader\n", qPrintable(e->displayName()));
            return 1;
        }
        delegates.push_back(std::make_unique<CountedDelegate>(reader->delegate()));
        reader->setDelegate(delegates.back().get());
    }

    // Each output pulls each pass from a thread of its own as soon as the loop asks for it.
    PassObserver observer(replay.inputs);
    std::atomic<bool> stop{false};
    std::atomic<bool> pullCounted{false};
    std::vector<std::vector<double>> pullWaits(outputs.size());
    std::vector<std::thread> pullers;
    for (size_t k = 0; k < outputs.size(); ++k) {
        pullWaits[k].reserve(size_t(double(seconds) / fd + 100));
        pullers.emplace_back([&, k] {
            bench::allocationRoadThread = true;
            uint64_t done = 0;
            for (;;) {
                observer.asked.wait(done, std::memory_order_acquire);
                if (stop.load())
                    return;
                const uint64_t asked = observer.asked.load(std::memory_order_acquire);
                const bool counted = pullCounted.load();
                const auto start = Clock::now();
                replay.inputs[k]->renderedFrameForReplayOutputEngine(outputs[k].get(), asked - 1);
                if (counted && pullWaits[k].size() < pullWaits[k].capacity())
                    pullWaits[k].push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                done = asked;
            }
        });
    }
    const auto stopPullers = [&] {
        stop.store(true);
        observer.asked.fetch_add(1);
        observer.asked.notify_all();
        for (std::thread& t : pullers)
            t.join();
        pullers.clear();
    };

    clock.setRenderPassObserver(&observer);
    Segment segments[] = {{"1.0", 1.0}, {"0.5", 0.5}, {"2.0", 2.0}, {"-1.0", -1.0}};
    for (Segment& s : segments) {
        s.latencies.reserve(size_t(perRate / fd) + 100);
        const double live = clock.engineControllerCurrentRenderLoopTimestamp();
        const double oldest = std::max(0.0, clock.enginesOldestTimeStamp());
        // Forwards from a second into every input's archive: the inputs start recording one after
        // another, on a loaded machine more than a second apart, and an input asked for a time
        // before its first frame rightly has none to give. Backwards from 10 s behind live (clear
        // of the live cache) and a second before the last whole second on disk, so every frame
        // comes from the movie: on a loaded machine the writers can fall further behind than 10 s
        // (writer_lag_max), and a frame captured but not yet written has no picture to give.
        double t = s.rate > 0 ? oldest + 1 : live - 10;
        if (s.rate > 0)
            for (e2e::Input* e : replay.inputs)
                t = std::max(t, e->oldestWrittenTimeStamp() + e->frameCAMediaTimeSyncOffset() + 1);
        if (s.rate < 0)
            for (e2e::Input* e : replay.inputs) {
                const uint64_t w = e->files().readerLastWrittenFrameNumber();
                if (const engines::QLNTimeStampedFrameRef written =
                        w == e2e::Input::kNoFrame ? nullptr : e->frameForFileRecordingFrameNumber(w))
                    t = std::min(t, written->timeStamp() + e->frameCAMediaTimeSyncOffset() - 1);
            }
        clock.setPlaybackRate(0);
        clock.gotoTime(t);
        // The readiness wait the controller makes after a jump (at most 0.5 s).
        const auto readyBy = Clock::now() + std::chrono::milliseconds(500);
        const auto ready = [&] {
            for (e2e::Input* e : replay.inputs)
                if (!e->isReadyForPlaybackAtTimeStamp(t))
                    return false;
            return true;
        };
        while (!ready() && Clock::now() < readyBy)
            e2e::spin(0.002);
        const auto fileReads = [&] {
            uint64_t n = 0;
            for (e2e::Input* e : replay.inputs)
                if (engines::QLNQuickTimeFileReader* reader = e->files().reader())
                    n += reader->playHeadReads();
            return n;
        };
        const uint64_t readsBefore = fileReads();
        const long allocationsBefore = bench::allocationCount.load();
        observer.segment.store(&s);
        playing.store(s.name);
        pullCounted = true;
        clock.setPlaybackRate(s.rate);
        e2e::spin(perRate);
        pullCounted = false;
        observer.segment.store(nullptr);
        playing.store("-");
        bench::allocationCountingRoad.store(false);
        e2e::spin(0.1); // the loop's report of its last pass at this rate is over
        std::printf("figure request_p99_%s %.3f ms\n", s.name, bench::percentile(s.latencies, 0.99));
        std::printf("figure no_frame_%s %ld count\n", s.name, s.noFrame);
        std::printf("figure late_answers_%s %ld count\n", s.name, s.late);
        std::printf("figure file_reads_%s %llu count\n", s.name,
                    static_cast<unsigned long long>(fileReads() - readsBefore));
        std::printf("figure allocations_%s %ld count\n", s.name,
                    bench::allocationCount.load() - allocationsBefore);
        std::printf("figure writer_lag_max_%s %.2f s\n", s.name, s.writerLagMax);
        std::printf("figure asked_past_written_%s %ld count\n", s.name, s.askedPastWritten);
        std::fflush(stdout);
    }
    clock.setRenderPassObserver(nullptr);
    bench::allocationCountingRoad.store(false);
    const long allocations = bench::allocationCount.load();
    stopPullers();
    std::vector<double> allPullWaits;
    for (const std::vector<double>& w : pullWaits)
        allPullWaits.insert(allPullWaits.end(), w.begin(), w.end());
    uint64_t misses = 0;
    for (e2e::Input* e : replay.inputs)
        misses += e->playHead().outputMissedPulls();
    std::printf("load after: %s\n", qPrintable(loadText()));
    std::printf("figure steady_state_allocations %ld count\n", allocations);
    std::printf("figure pull_wait_p99 %.3f ms\n", bench::percentile(allPullWaits, 0.99));
    std::printf("figure pull_misses %llu count\n", static_cast<unsigned long long>(misses));
    long pictures = 0;
    for (e2e::Input* e : replay.inputs)
        if (engines::QLNQuickTimeFileReader* reader = e->files().reader())
            pictures += reader->picturesAllocated();
    std::printf("figure decoded_pictures %ld count\n", pictures);
    {
        std::lock_guard g(reasonsLock);
        for (const auto& [reason, count] : reasons)
            std::fprintf(stderr, "failed requests: %ld \"%s\"\n", count, qPrintable(reason));
    }
    if (stacks > 0) {
        bench::stopKeepingAllocationStacks();
        bench::printAllocationStacks(stacks);
    }
    std::fflush(stdout);
    for (size_t k = 0; k < replay.inputs.size(); ++k) {
        replay.inputs[k]->removeOutput(outputs[k].get());
        if (engines::QLNQuickTimeFileReader* reader = replay.inputs[k]->files().reader())
            if (reader->delegate() == delegates[k].get())
                reader->setDelegate(delegates[k]->inner());
    }
    replay.stopRecording();
    replay.close();
    engines::setLogSink({});
    return 0;
}
