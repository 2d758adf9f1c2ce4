// The replay road as the application runs it: N test-signal inputs recording 1080p50 through a
// live session (the engines' factory, the session's engine controller), M virtual outputs.
// Output 1 shows input 1 and replays a 10 s clip of it, marked at live time, at 1.0 and then at
// 0.5; then a 2 s range inside that clip at 0.25 and back over it at -1; then, from live, a 2 s
// clip marked with its out point at the live edge, played at once at 1.0; then live delays of
// 2 s and 8 s, each held for 10 s. Output 2 shows input 2 at the same play head, the others the
// further inputs. Every input keeps recording throughout.
//
//   figure recorded_dropped_frames <n> frames   stream times missing from the inputs' indexes
//   figure replay_wrong_frames <n> frames        clip frames output 1 showed other than once (1.0)
//                                                or twice (0.5), in order, as ffmpeg decodes them
//                                                at the file frame the index names, plus pulls
//                                                of any other picture (stalls apart)
//   figure replay_stalled_frames <n> frames      clip frames shown other than once or twice next
//                                                to a stall: a black pull, a stream time the late
//                                                output dropped, a frame the input skipped
//   figure output_black_pulls <n> frames         pulls after anchoring sent without a picture
//   figure output_dropped_frames <n> frames      stream times the outputs' devices dropped late
//   figure output_pull_p99, output_pull_max <ms> ms   one pull, the device's call to its answer
//   figure render_pass_p99 <ms> ms               one render pass, from its start to its end
//   figure render_pass_interval_p99 <ms> ms      from one pass's end to the next's, seen from
//                                                outside: a pass that starts late shows here
//   figure render_pass_engines_p99 <ms> ms       within a pass, its first request to its inputs'
//                                                last answer (or the wait's end): where a late
//                                                pass spends its time
//   figure render_pass_unanswered <n> passes     passes that ended without an input's answer
//   figure replay_quarter_rate_wrong_frames <n>  the range at 0.25: frames of it shown other than
//          frames                                four times (its first included), in order, as
//                                                ffmpeg decodes them, and pulls of other pictures
//                                                (stalls apart, as for replay_wrong_frames)
//   figure replay_quarter_rate_black_pulls <n>   the output's pulls without a picture during it
//   figure replay_reverse_wrong_frames <n>       the range played back at -1: frames shown other
//          frames                                than once, newest first, or other pictures
//   figure replay_reverse_black_pulls <n>        the output's pulls without a picture during it
//   figure replay_in_point_hold_frames <n>       the clip ending at the live edge: passes that
//          frames                                showed its in point beyond the first, and those
//                                                between the play command and it beyond one (the
//                                                frames near live are in memory: nothing to wait
//                                                for)
//   figure live_delay_error_frames <n> frames    the delays of 2 s and 8 s: the largest distance,
//                                                over the passes of each hold after its first
//                                                second, between the delay asked and the one
//                                                shown (the live tick less the time stamp of the
//                                                frame the pass rendered; the pictures near live
//                                                are the capture's, which no decode of the movie
//                                                gives back, so the frames are named by the pass)
//   figure steady_state_allocations <n> count    heap allocations in the pulls once warm
//   figure cpu_seconds <s> s                     the process, recording and replaying
//   ratio readback_decode_cpu_vs_ffmpeg <r>      the recording's reader: CPU per frame read back
//                                                and decoded to '2vuy', over `ffmpeg -threads 1
//                                                -i rec.mov -pix_fmt uyvy422 -f null -` per frame;
//                                                the median of three rounds, each side in turn
//                                                (one round on a shared machine varies by 10%)
// and with --stacks N, on stderr, the N most frequent stacks of the allocations counted in the
// pulls.
//
// Targets: 0 dropped, 0 wrong, 0 black pulls, pull p99 <= 5 ms and max < 20 ms, pass p99 <=
// 20 ms, 0 allocations, ratio <= 1.1; at 0.25 and -1 0 wrong and 0 black, 0 in-point hold
// frames, a live delay error of at most 1 frame.
#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <sys/resource.h>
#include <thread>
#include <utility>

#include "bench/AllocationStacks.h"
#include "bench/BenchOptions.h"
#include "bench/BenchStats.h"
#include "engines/clips/ClipMarkersDocument.h"
#include "engines/reader/QLNQuickTimeFileReader.h"
#include "engines/testing/ReplaySession.h"

namespace
{

using Clock = std::chrono::steady_clock;

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Times the engine's pulls on the device's thread and counts their allocations once warm.
class TimedDelegate : public QLNVideoOutputDelegate
{
public:
    explicit TimedDelegate(QLNVideoOutputDelegate* inner) : m_inner(inner) { times.reserve(20000); }
    void videoOutputCopyNextPixelBuffer(QLNVideoOutput* output, PixelBufferRef* pixelBuffer,
                                        const void** audioSamples, uint64_t numberOfSamples,
                                        SampleBufferRef* closedCaptionBuffer,
                                        SampleBufferRef* timecodeSampleBuffer,
                                        std::vector<QLNVANCPacketRef>* additionalVANCPackets, bool preroll,
                                        uint64_t outputPTS, uint64_t streamTimeInFrames) override
    {
        const bool counting = measuring.load();
        const long before = bench::threadAllocationCount;
        bench::allocationCountingThisThread = counting;
        const auto start = Clock::now();
        m_inner->videoOutputCopyNextPixelBuffer(
            output, pixelBuffer, audioSamples, numberOfSamples, closedCaptionBuffer, timecodeSampleBuffer,
            additionalVANCPackets, preroll, outputPTS, streamTimeInFrames);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        bench::allocationCountingThisThread = false;
        if (counting) {
            allocations += bench::threadAllocationCount - before;
            if (times.size() < times.capacity())
                times.push_back(ms);
        }
    }
    void videoOutputLogMessage(QLNVideoOutput* output, const QString& message, int level, bool show) override
    {
        m_inner->videoOutputLogMessage(output, message, level, show);
    }

    std::atomic<bool> measuring{false};
    std::vector<double> times; // the device thread only, while measuring
    std::atomic<long> allocations{0};

private:
    QLNVideoOutputDelegate* m_inner;
};

// The passes' own time, whole and waiting for their input engines, on the clock's thread while
// measuring.
class PassTimes : public engines::QLNRenderPassObserver
{
public:
    // What one pass showed: its live tick and the time stamp of the frame it rendered (0: none).
    struct Shown {
        uint64_t index;
        double tick, shown;
    };
    explicit PassTimes(const engines::QLNEngineController& clock) : m_clock(clock)
    {
        seconds.reserve(20000);
        passes.reserve(20000);
        shown.reserve(20000);
    }
    void renderPassEnded(const Pass& pass) override
    {
        if (!measuring.load())
            return;
        // Called before the next tick: the tick is this pass's.
        if (shown.size() < shown.capacity())
            shown.push_back({pass.frameIndex, m_clock.engineControllerCurrentRenderLoopTimestamp(),
                             m_clock.playHeadTimeStamp()});
        if (seconds.size() < seconds.capacity())
            seconds.push_back(pass.requestSeconds * 1000);
        if (passes.size() < passes.capacity())
            passes.push_back(pass.passSeconds * 1000);
        if (pass.unanswered > 0)
            ++unanswered;
    }
    std::atomic<bool> measuring{false};
    std::vector<double> seconds; // in ms; the clock's thread only, while measuring
    std::vector<double> passes;  // the same
    std::vector<Shown> shown;    // the same
    long unanswered = 0;

private:
    const engines::QLNEngineController& m_clock;
};

// ffmpeg's user and system CPU for decoding frames of the movie to uyvy422 on one thread.
double ffmpegDecodeCpu(const QString& movie, int frames)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {"-hide_banner", "-nostdin", "-benchmark", "-threads", "1", "-i", movie, "-map", "0:v",
             "-frames:v", QString::number(frames), "-pix_fmt", "uyvy422", "-f", "null", "-"});
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        return -1;
    const QString err = QString::fromUtf8(p.readAllStandardError());
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("utime=([0-9.]+)s stime=([0-9.]+)s")).match(err);
    return m.hasMatch() ? m.captured(1).toDouble() + m.captured(2).toDouble() : -1;
}

// The reader's CPU for reading back and decoding frames [0, frames) one at a time, less what the
// process spends meanwhile without it (the inputs keep capturing).
double readerDecodeCpu(engines::QLNQuickTimeFileReader& reader, const std::vector<e2e::IndexRecord>& records,
                       int frames)
{
    const auto decodeAll = [&] {
        for (int k = 0; k < frames; ++k) {
            const engines::QLNTimeStampedFrameRef copy = engines::QLNTimeStampedFrame::create();
            copy->setFileRecordingFrameNumber(records[size_t(k)].recordingFrame);
            copy->setFileFrameNumber(records[size_t(k)].fileFrame);
            copy->setTsFrameNumber(records[size_t(k)].tsFrame);
            std::promise<bool> done;
            reader.readAndDecodeFrame(copy, 1.0, [&](bool ok, const QString&) { done.set_value(ok); });
            auto answer = done.get_future();
            if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready || !answer.get())
                return false;
        }
        return true;
    };
    const auto wall0 = Clock::now();
    const double cpu0 = cpuSeconds();
    if (!decodeAll())
        return -1;
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    const double cpu = cpuSeconds() - cpu0;
    // The same wall time without decoding.
    const double idle0 = cpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(wall));
    const double idle = cpuSeconds() - idle0;
    return std::max(0.0, cpu - idle);
}

} // namespace

int main(int argc, char** argv)
{
    std::string inputsText = "4", outputsText = "2", secondsText = "100", codec = "apco", stacksText = "0";
    const int status = bench::parseOptions(
        argc, argv,
        "The replay road: inputs recording 1080p50 through a live session while output 1 replays a 10 s "
        "clip of input 1 at 1.0 then 0.5, a range of it at 0.25 and -1, a clip ending at the live edge "
        "at 1.0 and live delays of 2 s and 8 s, and output 2 shows input 2 at the same play head.",
        {{"--inputs", "N", "test-signal inputs recording (at least 2)", &inputsText},
         {"--outputs", "M", "virtual outputs (at least 1)", &outputsText},
         {"--seconds", "S", "seconds recorded in all (at least 100: the plays take about 90)", &secondsText},
         {"--codec", "FOURCC", "the recording's codec: apco (ProRes 422 Proxy) or apcn (ProRes 422)", &codec},
         {"--stacks", "N",
          "print the N most frequent stacks of the allocations counted in the pulls (0: none)",
          &stacksText}});
    if (status >= 0)
        return status;
    int inputs = 0, outputs = 0, seconds = 0, stacks = 0;
    if (!bench::positiveNumber(argv[0], "--inputs", inputsText, &inputs) ||
        !bench::positiveNumber(argv[0], "--outputs", outputsText, &outputs) ||
        !bench::positiveNumber(argv[0], "--seconds", secondsText, &seconds))
        return 2;
    if (stacksText != "0" && !bench::positiveNumber(argv[0], "--stacks", stacksText, &stacks))
        return 2;
    if (inputs < 2 || seconds < 100 || (codec != "apco" && codec != "apcn")) {
        std::fprintf(stderr, "replay-bench: needs --inputs >= 2, --seconds >= 100, --codec apco or apcn\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    e2e::ReplaySession replay(dir.path(), inputs);
    if (!replay.loadError().isEmpty()) {
        std::fprintf(stderr, "plug-ins: %s\n", qPrintable(replay.loadError()));
        return 1;
    }
    engines::setLogSink([](const QString& text, qint64 level, bool) {
        if (level <= 0)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    const QString mode = QStringLiteral("1080p50");
    QString error;
    if (!replay.open(mode, inputs, &error)) {
        std::fprintf(stderr, "session: %s\n", qPrintable(error));
        return 1;
    }
    replay.session->setVideoPresetName(codec == "apco" ? QStringLiteral("Apple ProRes 422 (Proxy)")
                                                       : QStringLiteral("Apple ProRes 422"));
    std::printf("load before: %s", qPrintable(QString::fromUtf8([] {
                    QFile f(QStringLiteral("/proc/loadavg"));
                    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("?\n");
                }())));
    const double cpu0 = cpuSeconds();
    const auto start = Clock::now();
    if (!replay.record()) {
        std::fprintf(stderr, "the inputs did not start recording\n");
        return 1;
    }
    std::vector<engines::QLNVantrelOutputEngine*> outs;
    std::vector<std::shared_ptr<TimedDelegate>> timed;
    const QString pullLog = dir.filePath(QStringLiteral("out1.pulls"));
    for (int i = 0; i < outputs; ++i) {
        engines::QLNVantrelOutputEngine* o =
            replay.addOutput(QStringLiteral("Out %1").arg(i + 1), i == 0 ? pullLog : QString(),
                             replay.inputs[size_t(i % inputs)]);
        if (!o) {
            std::fprintf(stderr, "output %d did not start\n", i + 1);
            return 1;
        }
        outs.push_back(o);
        // The session holds the wrapper and puts the engine back before it stops the output.
        timed.push_back(std::make_shared<TimedDelegate>(o->selectedOutput()->delegate()));
        replay.interposeOutputDelegate(o, timed.back());
    }

    // The render passes, seen from outside: the time between two passes' ends.
    std::atomic<bool> sampling{true};
    std::vector<double> passIntervals;
    passIntervals.reserve(size_t(seconds) * 60);
    PassTimes passTimes(replay.clock());
    replay.clock().setRenderPassObserver(&passTimes);
    std::thread sampler([&] {
        uint64_t last = replay.clock().engineControllerFrameIndex();
        auto at = Clock::now();
        while (sampling.load()) {
            const uint64_t now = replay.clock().engineControllerFrameIndex();
            if (now != last) {
                const auto t = Clock::now();
                if (passIntervals.size() < passIntervals.capacity())
                    passIntervals.push_back(std::chrono::duration<double, std::milli>(t - at).count() /
                                            double(now - last));
                at = t;
                last = now;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // On every way out, an early one included: the sampler joined, the observer no longer called.
    const auto stopSampling = [&] {
        sampling = false;
        if (sampler.joinable())
            sampler.join();
        replay.clock().setRenderPassObserver(nullptr);
    };
    struct AtExit {
        std::function<void()> run;
        ~AtExit()
        {
            if (run)
                run();
        }
    } stopSamplingAtExit{stopSampling};

    e2e::spin(3.0);
    if (stacks > 0)
        bench::startKeepingAllocationStacks();
    for (auto& t : timed)
        t->measuring = true;
    passTimes.measuring = true;
    replay.clock().markInAtLiveTime(true);
    e2e::spin(10.0);
    replay.clock().markOutAtLiveTime(true);
    auto* document = static_cast<engines::ClipMarkersDocument*>(replay.session->clipsAndMarkersDocument());
    if (!document || document->clipsAndMarkers().isEmpty()) {
        std::fprintf(stderr, "no clip was marked\n");
        return 1;
    }
    const engines::ClipMarkerInfoRef clip = document->clipsAndMarkers().first();
    struct Play {
        int each;
        int64_t from, to; // the device's stream times
        uint64_t missed;  // pulls without a picture
    };
    std::vector<Play> plays;
    std::vector<uint64_t> missedAtFirstPlay, missedBeforeLive;
    for (engines::QLNVantrelOutputEngine* o : outs)
        missedAtFirstPlay.push_back(o->missedFrames());
    for (const int each : {1, 2}) {
        const int64_t from = e2e::nextStreamTime(outs[0]);
        const uint64_t missed = outs[0]->missedFrames();
        replay.clock().setClipMarkerToPlay(clip, false);
        replay.clock().setPlaybackRate(1.0 / each);
        e2e::waitFor([&] { return replay.clock().playbackRate() > 0; }, 10);
        e2e::waitFor([&] { return replay.clock().playbackRate() == 0; }, 60);
        e2e::spin(0.5);
        plays.push_back({each, from, e2e::nextStreamTime(outs[0]), outs[0]->missedFrames() - missed});
    }
    // A range of the clip, read back from the movie: at 0.25 from its in point to its out point,
    // then back over it at -1 from its out point.
    const double fd = replay.clock().frameDurationInSeconds();
    const uint64_t clipIn = uint64_t(std::llround(clip->inPoint() / fd));
    const uint64_t rangeIn = clipIn + 100, rangeOut = clipIn + 200;
    auto range = std::make_shared<engines::ClipMarkerInfo>();
    range->setInPoint(double(rangeIn) * fd);
    range->setOutPoint(double(rangeOut) * fd);
    struct RangePlay {
        const char* name;
        int each;
        int64_t from, to;
        uint64_t missed;
    };
    std::vector<RangePlay> rangePlays;
    {
        const int64_t from = e2e::nextStreamTime(outs[0]);
        const uint64_t missed = outs[0]->missedFrames();
        replay.clock().setClipMarkerToPlay(range, false);
        replay.clock().setPlaybackRate(0.25);
        e2e::waitFor([&] { return replay.clock().playbackRate() > 0; }, 10);
        e2e::waitFor([&] { return replay.clock().playbackRate() == 0; }, 60);
        e2e::spin(0.5);
        rangePlays.push_back(
            {"0.25", 4, from, e2e::nextStreamTime(outs[0]), outs[0]->missedFrames() - missed});
    }
    {
        const int64_t from = e2e::nextStreamTime(outs[0]);
        const uint64_t missed = outs[0]->missedFrames();
        replay.clock().setPlaybackRate(-1);
        replay.clock().gotoTime(range->outPoint());
        e2e::waitFor(
            [&] {
                return replay.clock().engineControllerTimeStampToRequestToInputEngines() <= range->inPoint();
            },
            20);
        replay.clock().setPlaybackRate(0);
        e2e::spin(0.5);
        rangePlays.push_back({"-1", 1, from, e2e::nextStreamTime(outs[0]), outs[0]->missedFrames() - missed});
    }

    // From live, a clip whose out point is the live edge, played at once at 1.0.
    replay.clock().gotoLive();
    e2e::spin(1.5);
    replay.clock().markInAtLiveTime(true);
    e2e::spin(2.0);
    replay.clock().markOutAtLiveTime(true);
    engines::ClipMarkerInfoRef nearLive;
    for (const engines::ClipMarkerInfoRef& c : document->clipsAndMarkers())
        if (c != clip && !c->isMarker() && (!nearLive || c->inPoint() > nearLive->inPoint()))
            nearLive = c;
    if (!nearLive) {
        std::fprintf(stderr, "no clip was marked near live\n");
        return 1;
    }
    const uint64_t nearLiveFromPass = replay.clock().engineControllerFrameIndex();
    replay.clock().setClipMarkerToPlay(nearLive, false);
    replay.clock().setPlaybackRate(1.0);
    e2e::waitFor([&] { return replay.clock().clipMarkerToPlay() == nullptr; }, 20);
    const uint64_t nearLiveToPass = replay.clock().engineControllerFrameIndex();
    e2e::spin(0.5);

    // Live delays held for 10 s each, asked from live.
    struct Delay {
        double seconds;
        uint64_t fromPass, toPass;
    };
    std::vector<Delay> delays;
    for (const double delay : {2.0, 8.0}) {
        replay.clock().gotoLive();
        e2e::spin(1.5);
        const uint64_t from = replay.clock().engineControllerFrameIndex();
        replay.clock().movePlayHeadByOffset(-delay);
        e2e::spin(10.0);
        delays.push_back({delay, from, replay.clock().engineControllerFrameIndex()});
    }

    for (engines::QLNVantrelOutputEngine* o : outs)
        missedBeforeLive.push_back(o->missedFrames());
    replay.clock().gotoLive();
    const double left = double(seconds) - std::chrono::duration<double>(Clock::now() - start).count();
    if (left > 0)
        e2e::spin(left);
    for (auto& t : timed)
        t->measuring = false;
    if (stacks > 0) {
        bench::stopKeepingAllocationStacks();
        bench::printAllocationStacks(stacks);
    }
    passTimes.measuring = false;
    stopSampling();
    // Where the black pulls fell: before the plays, during them (output 1's per play), back in live.
    for (size_t i = 0; i < outs.size(); ++i) {
        std::printf("output %zu black pulls: %llu before the plays, ", i + 1,
                    static_cast<unsigned long long>(missedAtFirstPlay[i]));
        if (i == 0) {
            for (const Play& play : plays)
                std::printf("%llu at %.1f, ", static_cast<unsigned long long>(play.missed), 1.0 / play.each);
        } else {
            std::printf("%llu in the plays, ",
                        static_cast<unsigned long long>(missedBeforeLive[i] - missedAtFirstPlay[i]));
        }
        std::printf("%llu back in live\n",
                    static_cast<unsigned long long>(outs[i]->missedFrames() - missedBeforeLive[i]));
    }
    uint64_t blackPulls = 0, outputDropped = 0;
    for (engines::QLNVantrelOutputEngine* o : outs) {
        blackPulls += o->missedFrames();
        outputDropped += o->selectedOutput()->property("framesDropped").toULongLong();
    }
    replay.stopOutputs();
    replay.stopRecording();
    const double cpu = cpuSeconds() - cpu0;

    // Recorded frames: the stream times each index misses between its first and last record.
    uint64_t dropped = 0;
    std::vector<e2e::IndexRecord> first;
    for (e2e::Input* e : replay.inputs) {
        const std::vector<e2e::IndexRecord> records =
            e2e::readIndex(e->timeStampedFramesURL().toLocalFile(), &error);
        if (records.empty()) {
            std::fprintf(stderr, "no index for %s: %s\n", qPrintable(e->displayName()), qPrintable(error));
            return 1;
        }
        dropped += records.back().tsFrame - records.front().tsFrame + 1 - records.size();
        if (first.empty())
            first = records;
    }

    // Output 1's replay against ffmpeg's decode of input 1's movie.
    const QString movie = replay.inputs[0]->files().recordingFileURL().toLocalFile();
    const QStringList sums = e2e::framemd5(movie);
    const QList<qint64> offsets = e2e::packetOffsets(movie);
    const e2e::ClipFrames frames =
        e2e::clipFrames(first, sums, offsets, uint64_t(std::llround(clip->inPoint() / fd)),
                        uint64_t(std::llround(clip->outPoint() / fd)));
    if (!frames.error.isEmpty()) {
        std::fprintf(stderr, "clip frames: %s\n", qPrintable(frames.error));
        return 1;
    }
    uint64_t overflows = 0;
    const std::vector<e2e::Pull> pulls = e2e::readPulls(pullLog, &overflows);
    if (overflows > 0)
        std::fprintf(stderr, "the pull log lost %llu lines\n", static_cast<unsigned long long>(overflows));
    const QString black = e2e::md5OfPicture(outs[0]->blackPixelBuffer());
    if (!plays.empty()) {
        int64_t firstPicture = -1;
        QStringList seen;
        for (const e2e::Pull& p : pulls) {
            if (p.streamTime >= plays.front().from)
                break;
            if (p.preroll)
                continue;
            if (p.picture != black && firstPicture < 0)
                firstPicture = p.streamTime;
            else if (p.picture == black && firstPicture >= 0)
                seen << QString::number(p.streamTime - firstPicture);
        }
        std::fprintf(stderr,
                     "output 1 before the plays: first picture at stream time %lld, black after it at +%s\n",
                     static_cast<long long>(firstPicture), qPrintable(seen.join(QStringLiteral(", +"))));
    }
    // Wrong: a picture other than the clip's frames in order, or a frame shown other than `each`
    // times where nothing stalled beside it. Stalled: frames shown other than `each` times next
    // to a black pull, a stream time the late output dropped or a recorded frame the device
    // skipped (the black pulls and drops are counted on their own).
    long wrong = 0, stalled = 0;
    for (const Play& play : plays) {
        const auto [from, to] = e2e::pullsBetween(pulls, play.from, play.to);
        const e2e::ClipRun run = e2e::followClip(pulls, from, to, frames.md5s, black, overflows > 0);
        if (run.first < 0) {
            (play.missed > 0 ? stalled : wrong) += frames.md5s.size() * play.each;
            continue;
        }
        wrong += run.foreign + run.backwards;
        for (size_t k = 1; k + 1 < size_t(frames.md5s.size()); ++k) {
            const int shown = k < run.repeats.size() ? run.repeats[k] : 0;
            if (shown == play.each)
                continue;
            const bool besideStall = frames.spans[k] > 1 || frames.spans[k - 1] > 1 ||
                                     (k < run.stalled.size() && run.stalled[k]) ||
                                     (k - 1 < run.stalled.size() && run.stalled[k - 1]) ||
                                     k >= run.repeats.size();
            ++(besideStall || run.linesDropped ? stalled : wrong);
            if (!besideStall && !run.linesDropped)
                std::fprintf(stderr, "at %.1f clip frame %zu shown %d times (spans %llu, %llu)\n",
                             1.0 / play.each, k, shown, static_cast<unsigned long long>(frames.spans[k - 1]),
                             static_cast<unsigned long long>(frames.spans[k]));
        }
        std::fprintf(stderr,
                     "play at %.1f: %d foreign, %d backwards, %d black, %lld stream times dropped, %d passed "
                     "over, last frame %zu of %lld%s\n%s\n",
                     1.0 / play.each, run.foreign, run.backwards, run.blackPulls,
                     static_cast<long long>(run.streamTimesSkipped), run.framesPassedOver,
                     run.repeats.size() - 1, static_cast<long long>(frames.md5s.size() - 1),
                     run.linesDropped ? ", pull-log lines dropped" : "",
                     qPrintable(e2e::describePulls(pulls, from, to, frames.md5s, sums, black)));
    }

    // The range at 0.25 (its in point shown as long as its other frames) and back at -1 (its out
    // point is the frame the 0.25 play held, so the first checked is the one before it).
    long rangeWrong[2] = {0, 0}, rangeBlack[2] = {0, 0};
    for (size_t p = 0; p < rangePlays.size(); ++p) {
        const RangePlay& play = rangePlays[p];
        const bool reverse = play.each == 1;
        e2e::ClipFrames frames =
            e2e::clipFrames(first, sums, offsets, reverse ? rangeIn - 50 : rangeIn, rangeOut);
        if (!frames.error.isEmpty()) {
            std::fprintf(stderr, "range frames: %s\n", qPrintable(frames.error));
            return 1;
        }
        if (reverse) {
            std::reverse(frames.md5s.begin(), frames.md5s.end());
            std::reverse(frames.spans.begin(), frames.spans.end());
        }
        const auto [from, to] = e2e::pullsBetween(pulls, play.from, play.to);
        const e2e::ClipRun run = e2e::followClip(pulls, from, to, frames.md5s, black, overflows > 0);
        // The pulls the output sent without a picture, before the range's first frame too.
        rangeBlack[p] = long(play.missed);
        if (run.first < 0) {
            rangeWrong[p] += frames.md5s.size();
            std::fprintf(stderr, "at %s no frame of the range was shown\n", play.name);
            continue;
        }
        long stalled = 0;
        rangeWrong[p] += run.foreign + run.backwards;
        rangeBlack[p] = std::max<long>(rangeBlack[p], run.blackPulls);
        // The whole range forwards (to the frame before its out point, which it holds); back, as far
        // as the play went before it was paused.
        const size_t end = reverse ? run.repeats.size() - 1 : size_t(frames.md5s.size()) - 1;
        for (size_t k = reverse ? 1 : 0; k < end; ++k) {
            const int shown = k < run.repeats.size() ? run.repeats[k] : 0;
            if (shown == play.each)
                continue;
            const bool besideStall = frames.spans[k] > 1 || (k > 0 && frames.spans[k - 1] > 1) ||
                                     (k < run.stalled.size() && run.stalled[k]) ||
                                     (k > 0 && k - 1 < run.stalled.size() && run.stalled[k - 1]) ||
                                     k >= run.repeats.size() || run.linesDropped;
            ++(besideStall ? stalled : rangeWrong[p]);
            if (!besideStall)
                std::fprintf(stderr, "at %s range frame %zu shown %d times\n", play.name, k, shown);
        }
        std::fprintf(stderr,
                     "range at %s: %d foreign, %d backwards, %d black, %ld stalled, %llu pulls missed, last "
                     "frame %zu of %lld\n%s\n",
                     play.name, run.foreign, run.backwards, run.blackPulls, stalled,
                     static_cast<unsigned long long>(play.missed), run.repeats.size() - 1,
                     static_cast<long long>(frames.md5s.size() - 1),
                     qPrintable(e2e::describePulls(pulls, from, to, frames.md5s, sums, black)));
    }

    // The clip ending at the live edge: the passes that showed its in point, and those between the
    // play command and it (the pass under way at the command shows live).
    long inPointHold = 0;
    {
        const double in = double(std::llround(nearLive->inPoint() / fd)) * fd;
        const double length = (nearLive->outPoint() - in) / fd;
        int atIn = 0, before = 0;
        bool reached = false, passedOver = false;
        QStringList shownFrames;
        for (const PassTimes::Shown& pass : passTimes.shown) {
            if (pass.index < nearLiveFromPass || pass.index > nearLiveToPass)
                continue;
            const double d = (pass.shown - in) / fd;
            if (shownFrames.size() < 16)
                shownFrames << QString::number(d, 'f', 1);
            if (std::fabs(d) < 0.5) {
                reached = true;
                ++atIn;
            } else if (d >= 0.5 && d < length - 0.5) {
                passedOver = !reached;
                break;
            } else if (!reached) {
                ++before;
            }
        }
        inPointHold = std::max(0, atIn - 1) + std::max(0, before - 1) + (passedOver ? 1 : 0);
        std::fprintf(stderr,
                     "clip ending at the live edge: in point shown by %d passes, %d passes before it%s; "
                     "frames shown from the command, from the in point: %s\n",
                     atIn, before, passedOver ? ", passed over" : "",
                     qPrintable(shownFrames.join(QStringLiteral(" "))));
    }

    // The delays: the live tick less the frame each pass rendered, from a second into each hold.
    double delayError = 0;
    for (const Delay& delay : delays) {
        double worst = 0, sum = 0;
        long counted = 0, without = 0;
        for (const PassTimes::Shown& pass : passTimes.shown) {
            if (pass.index < delay.fromPass + 50 || pass.index >= delay.toPass)
                continue;
            if (pass.shown <= 0) {
                ++without;
                continue;
            }
            const double error = std::fabs((pass.tick - pass.shown - delay.seconds) / fd);
            worst = std::max(worst, error);
            sum += error;
            ++counted;
        }
        if (counted == 0) {
            std::fprintf(stderr, "delay %.0f s: no pass rendered a frame\n", delay.seconds);
            worst = 1e9;
        }
        std::fprintf(stderr,
                     "delay %.0f s: %ld passes, error mean %.2f, max %.2f frames, %ld without a frame\n",
                     delay.seconds, counted, counted ? sum / double(counted) : 0.0, worst, without);
        delayError = std::max(delayError, worst);
    }

    // Read back: the reader of input 1's recording against ffmpeg, 250 frames each.
    double ratio = -1;
    if (engines::QLNQuickTimeFileReader* reader = replay.inputs[0]->files().reader()) {
        const int n = int(std::min<size_t>(250, first.size()));
        std::vector<double> ratios;
        for (int round = 0; round < 3; ++round) {
            const double ours = readerDecodeCpu(*reader, first, n);
            const double peer = ffmpegDecodeCpu(movie, n);
            if (ours < 0 || peer <= 0)
                break;
            ratios.push_back(ours / peer);
            std::fprintf(stderr, "read back, round %d: reader %.3f s, ffmpeg %.3f s of CPU\n", round + 1,
                         ours, peer);
        }
        if (ratios.size() == 3) {
            std::sort(ratios.begin(), ratios.end());
            ratio = ratios[1];
        }
    }

    std::vector<double> pullTimes;
    long allocations = 0;
    for (auto& t : timed) {
        pullTimes.insert(pullTimes.end(), t->times.begin(), t->times.end());
        allocations += t->allocations.load();
    }
    std::printf("load after: %s", qPrintable(QString::fromUtf8([] {
                    QFile f(QStringLiteral("/proc/loadavg"));
                    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("?\n");
                }())));
    std::printf("figure recorded_dropped_frames %llu frames\n", static_cast<unsigned long long>(dropped));
    std::printf("figure replay_wrong_frames %ld frames\n", wrong);
    std::printf("figure replay_stalled_frames %ld frames\n", stalled);
    std::printf("figure output_black_pulls %llu frames\n", static_cast<unsigned long long>(blackPulls));
    std::printf("figure output_dropped_frames %llu frames\n", static_cast<unsigned long long>(outputDropped));
    std::printf("figure output_pull_p99 %.3f ms\n", bench::percentile(pullTimes, 0.99));
    std::printf("figure output_pull_max %.3f ms\n",
                pullTimes.empty() ? 0.0 : *std::max_element(pullTimes.begin(), pullTimes.end()));
    std::printf("figure render_pass_p99 %.3f ms\n", bench::percentile(passTimes.passes, 0.99));
    std::printf("figure render_pass_interval_p99 %.3f ms\n", bench::percentile(passIntervals, 0.99));
    std::printf("figure render_pass_engines_p99 %.3f ms\n", bench::percentile(passTimes.seconds, 0.99));
    std::printf("figure render_pass_unanswered %ld passes\n", passTimes.unanswered);
    std::printf("figure replay_quarter_rate_wrong_frames %ld frames\n", rangeWrong[0]);
    std::printf("figure replay_quarter_rate_black_pulls %ld frames\n", rangeBlack[0]);
    std::printf("figure replay_reverse_wrong_frames %ld frames\n", rangeWrong[1]);
    std::printf("figure replay_reverse_black_pulls %ld frames\n", rangeBlack[1]);
    std::printf("figure replay_in_point_hold_frames %ld frames\n", inPointHold);
    std::printf("figure live_delay_error_frames %.2f frames\n", delayError);
    std::printf("figure steady_state_allocations %ld count\n", allocations);
    std::printf("figure cpu_seconds %.2f s\n", cpu);
    std::printf("ratio readback_decode_cpu_vs_ffmpeg %.3f\n", ratio);
    // Before the session closes: its clock goes with it.
    std::exchange(stopSamplingAtExit.run, nullptr)();
    replay.close();
    return 0;
}
