// The output engine's frame pull on its own: N outputs, each routed to an input whose rendered
// passes (pooled pictures and 16-channel audio, one pass per frame, on a render thread) the
// output's device thread pulls at the mode's rate; the audio goes through the converter from the
// session's 16 bits to the device's 32. The recording and the play head are not part
// of it (bench/replay-bench measures the whole road).
//
// Figures: output_pull_p99 and output_pull_max (ms, one pull from the device's call to its
// answer), output_black_pulls (frames, after anchoring), steady_state_allocations (per pull,
// counted on the device threads once warm; the timecode buffer each pull makes is counted too).
#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/AllocationCounter.h"
#include "bench/BenchOptions.h"
#include "bench/BenchStats.h"
#include "engines/frames/QLNEnginesLog.h"
#include "engines/output/QLNVantrelOutputEngine.h"
#include "platform/media/BlockBuffer.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/PixelBufferPool.h"
#include "session/model/QLNVantrelInputEngine.h"
#include "session/model/QLNVantrelSession.h"

namespace
{

using Clock = std::chrono::steady_clock;

// Finished passes, one per frame duration from the start.
class RenderClock : public engines::QLNOutputEngineClock
{
public:
    // Until the render thread stores its first pass, last is -1 and the caller gets kNotAnchored;
    // from then on it gets the newest finished pass.
    int64_t lastReadyEngineControllerFrameIndex() const override
    {
        const int64_t v = last.load();
        return v < 0 ? engines::QLNVantrelOutputEngine::kNotAnchored : v;
    }
    // With --timecodes no this returns null, which leaves the cost of the timecode buffer out of
    // each pull's time and allocation count.
    SampleBufferRef createTimecodeSampleBufferForEngineControllerFrameIndex(uint64_t index) const override
    {
        if (!makeTimecodes)
            return nullptr;
        // As the engine controller makes it.
        const QLNTimeValue tc(int32_t(index), mode->frameRate(), false);
        // The time stamp is the frame duration times the index, so at 50 frames a second index 100
        // lands at 2 s. The index is narrowed to 32 bits here and in the timecode.
        return tc.createTimecodeSampleBufferWithPTS(multiply(mode->frameDurationAsCMTime(), int32_t(index)),
                                                    nullptr);
    }
    std::atomic<int64_t> last{-1};
    // Set in main before the render and device threads start and not changed afterwards, so they
    // read it without a lock.
    QLNDisplayModeRef mode;
    bool makeTimecodes = true;
};

// An input's output queue: the passes of the last 16 frames, each with a picture and audio.
class Source : public QLNVantrelInputEngine, public engines::QLNOutputFrameSource
{
public:
    QString inputUniqueID() const override { return QStringLiteral("bench-input"); }
    QVariantMap dictionaryRepresentation() const override { return {}; }
    engines::QLNTimeStampedFrameRef renderedFrameForReplayOutputEngine(engines::QLNReplayOutputEngine*,
                                                                       uint64_t index) override
    {
        std::lock_guard g(lock);
        // A slot is shared by indexes 16 apart, so the stored index has to match as well. Slot 4
        // holds frame 20 until frame 36 replaces it; asking for 20 after that, or for 36 too
        // early, gives null.
        return ring[index % kRing].first == index ? ring[index % kRing].second : nullptr;
    }
    bool rendersPassesFrom(uint64_t) const override { return true; }
    void previewViewMeterLevels(std::vector<float>& levels) const override { levels.assign(16, 0.5f); }
    void setPreviewAudioVolume(double, engines::QLNReplayOutputEngine*) override {}
    void addOutput(engines::QLNReplayOutputEngine*) override {}
    void removeOutput(engines::QLNReplayOutputEngine*) override {}
    void gotoPreviousAvailableFrame() override {}
    void gotoNextAvailableFrame() override {}
    // Called on the render thread while pulls may be reading, hence the same lock as the lookup.
    // Storing frame n drops the ring's reference to frame n - 16.
    void put(uint64_t index, engines::QLNTimeStampedFrameRef frame)
    {
        std::lock_guard g(lock);
        ring[index % kRing] = {index, std::move(frame)};
    }
    // Also sizes the picture pool in main, which must cover every slot of every ring.
    static constexpr size_t kRing = 16;
    std::mutex lock;
    std::pair<uint64_t, engines::QLNTimeStampedFrameRef> ring[kRing];
};

// A paced device that times every pull.
class TimedOutput : public QLNVideoOutput
{
public:
    explicit TimedOutput(const QString& id) : QLNVideoOutput(id, id, QLNDeviceTypeVirtualOutput) {}
    // Destroying a std::thread that is still joinable ends the program, so the thread is stopped
    // here even if nobody stopped the output before.
    ~TimedOutput() override { stopPlaybackWithReason(QStringLiteral("bench over")); }
    bool startPlayback(Error*) override
    {
        // Cleared before the thread starts, or a restarted output would leave its loop at once. An
        // earlier thread must have been joined by now, because assigning over a joinable
        // std::thread terminates the program.
        stop = false;
        thread = std::thread([this] { loop(); });
        setRunning(true);
        return true;
    }
    void stopPlaybackWithReason(const QString&) override
    {
        // The loop looks at this flag only between pulls, so the join can wait for the current
        // sleep and one more pull. A second call finds nothing to join and does no harm.
        stop = true;
        if (thread.joinable())
            thread.join();
        setRunning(false);
    }
    void loop()
    {
        // Read once for the whole run and used without a null check, so the device needs a
        // selected mode before playback starts.
        const QLNDisplayModeRef mode = selectedDisplayMode();
        // Multiplying before dividing, in 64 bits, keeps the error below a nanosecond: a frame of
        // 1001/30000 s becomes 33366666 ns.
        const auto period =
            std::chrono::nanoseconds(1000000000LL * mode->frameDuration() / mode->timeScale());
        const auto start = Clock::now();
        for (uint64_t s = 0; !stop; ++s) {
            // Deadlines are counted from the start and not from the last pull, so one slow pull
            // does not shift the later ones. A loop that is behind does not sleep until it has
            // caught up.
            std::this_thread::sleep_until(start + s * period);
            PulledFrame f;
            // Asked for by frame index because the count need not be constant: 48 kHz gives 960
            // samples a frame at 50 frames a second, but 1601.6 at 30000/1001.
            const uint64_t samples = uint64_t(QLNDisplayMode::audioSamplesPerFrameForDisplayMode(mode, s));
            // Raised for the pull alone, so the growth of durations below is not charged to the
            // engine. It is set before the clock is read, which keeps it out of the time too.
            bench::allocationCountingThisThread = counting.load();
            const auto t0 = Clock::now();
            pullNextFrame(&f, samples, false, 0, s);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            bench::allocationCountingThisThread = false;
            if (counting.load())
                durations.push_back(ms);
            // Lets go of what the pull handed over after the clock and the counter have stopped,
            // so its release is not part of the figures.
            f = PulledFrame{};
        }
    }
    std::atomic<bool> stop{false};
    // Switched by main while the device thread runs; pulls outside the measured span still happen
    // but leave no duration.
    std::atomic<bool> counting{false};
    std::vector<double> durations; // the device thread's own until joined
    std::thread thread;
};

} // namespace

// Runs in fixed stages: build one source, device and engine per output, start rendering, start the
// outputs, warm up for a second, measure, stop the outputs, stop rendering, then add up. Bad
// arguments or an unknown mode end it with status 2.
int main(int argc, char** argv)
{
    std::string outputsText = "2", secondsText = "10", modeName = "1080p50", timecodes = "yes";
    const int parsed = bench::parseOptions(
        argc, argv, "Times the output engine's frame pull on paced outputs routed to rendered inputs.",
        {{"--outputs", "N", "outputs, each with its input", &outputsText},
         {"--seconds", "S", "seconds measured after a second of warm-up", &secondsText},
         {"--mode", "NAME", "video mode", &modeName},
         {"--timecodes", "yes|no", "make each pull's timecode buffer (no: what the pull itself allocates)",
          &timecodes}});
    // A negative result means carry on; zero or more is the exit status to return.
    if (parsed >= 0)
        return parsed;
    int outputs = 0, seconds = 0;
    if (!bench::positiveNumber(argv[0], "--outputs", outputsText, &outputs) ||
        !bench::positiveNumber(argv[0], "--seconds", secondsText, &seconds))
        return 2;
    QCoreApplication app(argc, argv);
    engines::setLogSink([](const QString&, qint64, bool) {});
    const QLNDisplayModeRef mode = QLNDisplayMode::displayModeWithName(QString::fromStdString(modeName));
    if (!mode) {
        std::fprintf(stderr, "%s: unknown video mode %s\n", argv[0], modeName.c_str());
        return 2;
    }

    RenderClock clock;
    clock.mode = mode;
    // Any value other than "no" leaves the timecodes on.
    clock.makeTimecodes = timecodes != "no";
    // The session's default audio, 16 channels of 16 bits, converted to the device's 32 bits.
    QLNVantrelSession session;
    // Must come before the format is read back below, since that copy sizes the audio blocks: 16
    // interleaved channels of 2 bytes are 32 bytes a sample frame, so 960 samples take 30720
    // bytes.
    session.setAsbd(QLNVantrelSession::asbdWithNumberOfChannels(16, 16));
    const AudioStreamBasicDescription asbd = session.asbd();
    const FormatDescriptionRef audioFormat = FormatDescription::createAudio(asbd);
    const FormatDescriptionRef videoFormat = FormatDescription::createVideoForImageBuffer(
        kCVPixelFormatType_422YpCbCr8, mode->width(), mode->height(), {});
    std::vector<std::unique_ptr<Source>> sources;
    std::vector<std::shared_ptr<TimedOutput>> devices;
    std::vector<std::unique_ptr<engines::QLNVantrelOutputEngine>> engines;
    for (int i = 0; i < outputs; ++i) {
        sources.push_back(std::make_unique<Source>());
        devices.push_back(std::make_shared<TimedOutput>(QStringLiteral("bench-output-%1").arg(i)));
        auto e = std::make_unique<engines::QLNVantrelOutputEngine>(devices.back());
        e->setClock(&clock);
        e->setSession(&session);
        e->applyDisplayMode(mode, true);
        // The engine gets a plain pointer and the source stays owned by the vector. Holding
        // sources through unique_ptr keeps their addresses steady while the vector grows.
        e->setInputEngine(sources.back().get());
        engines.push_back(std::move(e));
    }

    // The render thread: one pass per frame duration, each input's frame from a pool.
    std::atomic<bool> rendering{true};
    // Captures main's locals by reference, so it has to be joined before any of them goes away.
    std::thread render([&] {
        // Room for every ring slot plus 8 pictures in use elsewhere: two outputs ask for 16 * 2 +
        // 8 = 40.
        const std::shared_ptr<PixelBufferPool> pool = PixelBufferPool::create(
            {{kCVPixelBufferPoolMinimumBufferCountKey, int(Source::kRing) * outputs + 8}},
            {{kCVPixelBufferPixelFormatTypeKey, qlonglong(kCVPixelFormatType_422YpCbCr8)},
             {kCVPixelBufferWidthKey, mode->width()},
             {kCVPixelBufferHeightKey, mode->height()}});
        const auto period =
            std::chrono::nanoseconds(1000000000LL * mode->frameDuration() / mode->timeScale());
        const auto start = Clock::now();
        for (uint64_t pass = 0; rendering.load(); ++pass) {
            std::this_thread::sleep_until(start + pass * period);
            const uint64_t samples = uint64_t(QLNDisplayMode::audioSamplesPerFrameForDisplayMode(mode, pass));
            for (auto& source : sources) {
                // If the pool could not be made or has no buffer to give, a picture is allocated
                // on its own, so a pass is not left without one.
                PixelBufferRef picture = pool ? pool->createPixelBuffer() : nullptr;
                if (!picture)
                    picture =
                        PixelBuffer::create(mode->width(), mode->height(), kCVPixelFormatType_422YpCbCr8, {});
                auto frame = engines::QLNTimeStampedFrame::create();
                frame->setVideoSampleBuffer(
                    SampleBuffer::createReadyWithImageBuffer(picture, videoFormat, {}));
                frame->setAudioSampleBuffer(SampleBuffer::createAudioReadyWithPacketDescriptions(
                    BlockBuffer::createWithMemoryBlock(size_t(samples) * asbd.mBytesPerFrame), audioFormat,
                    int64_t(samples), MediaTime::make(int64_t(pass * samples), 48000), {}));
                source->put(pass, std::move(frame));
            }
            // Published only after every source holds the frame. Stored any earlier, a pull could
            // ask for a pass that is not in its ring yet and get null.
            clock.last.store(int64_t(pass));
        }
    });

    for (auto& e : engines)
        e->startOutput(nullptr);
    // Pulls made before the first pass, and first-time allocations, fall into this second and stay
    // out of the figures.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // The engines' counters run from their start, so their values here are subtracted at the end.
    std::vector<uint64_t> blackBefore;
    for (auto& e : engines)
        blackBefore.push_back(e->blackPulls());
    for (auto& d : devices)
        d->counting = true;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    for (auto& d : devices)
        d->counting = false;
    // The outputs stop while passes are still being rendered. The other way round, the last pulls
    // would find no new frames and could add black ones.
    for (auto& e : engines)
        e->stopOutputWithReason(QStringLiteral("bench over"));
    rendering = false;
    render.join();

    std::vector<double> all;
    uint64_t black = 0;
    for (size_t i = 0; i < engines.size(); ++i) {
        // Each list belongs to its device thread while that runs, so it may be read only once the
        // outputs have stopped.
        all.insert(all.end(), devices[i]->durations.begin(), devices[i]->durations.end());
        black += engines[i]->blackPulls() - blackBefore[i];
    }
    // With no pulls max_element would return the end iterator, which must not be dereferenced.
    const double maxMs = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
    std::printf("figure output_pull_p99 %.3f ms\n", bench::percentile(all, 0.99));
    std::printf("figure output_pull_max %.3f ms\n", maxMs);
    std::printf("figure output_black_pulls %llu frames\n", static_cast<unsigned long long>(black));
    // One total over all outputs divided by all their pulls: 3000 allocations in 1000 pulls print
    // as 3.00.
    std::printf("figure steady_state_allocations %.2f per_pull\n",
                all.empty() ? 0.0 : double(bench::allocationCount.load()) / double(all.size()));
    // The engines go first because they were given pointers to the clock, the session and the
    // sources, and share the devices.
    engines.clear();
    devices.clear();
    return 0;
}
