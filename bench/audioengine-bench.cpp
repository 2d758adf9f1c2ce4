// The audio engine at the system's largest usual shape: two inputs of 16 channels of float at
// 48 kHz mixed through crosspoints into 16 outputs, fed one video frame (1920 samples) at a time.
// Prints the mix and the varispeed (0.5, pitch kept) as multiples of real time on one core (audio
// seconds over the CPU seconds of the feeding thread, so that a loaded machine's preemption does
// not count; the wall-clock varispeed figure too), the varispeed against ffmpeg's rubberband
// filter on the same 16 channels with the same stretcher options in the same run (CPU seconds of
// both) and against the stretcher alone on the same mix, the
// heap allocations per fed buffer once warm (operator new; FFmpeg's own allocator is not seen),
// and the device-mode render callback's 99th percentile on a synthetic output device.
#include "bench/AllocationCounter.h"
#include "bench/BenchOptions.h"
#include "bench/BenchStats.h"
#include "platform/audio/SyntheticAudioDeviceBackend.h"
#include "platform/media/FFmpeg.h"
#include "playout/audio/QLNAudioEngine.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <rubberband/RubberBandStretcher.h>
#include <sys/resource.h>
#include <vector>

namespace
{
constexpr uint32_t kChannels = 16;
constexpr double kRate = 48000;
constexpr uint32_t kFrame = 1920;

using Clock = std::chrono::steady_clock;

double childrenCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

std::vector<float> tones(uint32_t frames, double base)
{
    std::vector<float> v(size_t(frames) * kChannels);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < kChannels; ++c)
            v[size_t(i) * kChannels + c] = float(0.25 * std::sin(2 * M_PI * (base + 37 * c) * i / kRate));
    return v;
}

void configure(QLNAudioEngine& engine, int32_t mode, double inputRate = kRate)
{
    engine.setEngineMode(mode);
    engine.setOutputFormat(AudioStreamBasicDescription::linearPCM(kRate, kChannels, 32, true));
    QList<QLNAudioEngineCrosspointRef> points;
    for (uint32_t c = 0; c < kChannels; ++c)
        points << QLNAudioEngineCrosspoint::crosspointWithInput(c, c, 0.5f)
               << QLNAudioEngineCrosspoint::crosspointWithInput(kChannels + c, (c + 1) % kChannels, 0.5f);
    engine.setCrossPoints(points);
    const auto in = AudioStreamBasicDescription::linearPCM(inputRate, kChannels, 32, true);
    engine.addInputWithAudioStreamBasicDescription(in, 1.0, 0);
    engine.addInputWithAudioStreamBasicDescription(in, 1.0, kChannels);
}

struct PullRun {
    double realtime = 0;     // over CPU time
    double realtimeWall = 0; // over wall-clock time
    double allocationsPerBuffer = 0;
    QByteArray firstOutput; // the mix, for the ffmpeg peer
};

PullRun runPull(bool varispeed, double seconds, const std::vector<float>& a, const std::vector<float>& b,
                bool keep)
{
    QLNAudioEngine engine;
    configure(engine, QLNAudioEngine::kPullMode);
    engine.setEnableVarispeed(varispeed);
    engine.setVarispeed(0.5);
    PullRun run;
    uint64_t sink = 0;
    engine.setOutputCallback([&](const uint8_t* data, size_t n) {
        sink += n ? data[n - 1] : 0;
        if (keep)
            run.firstOutput.append(reinterpret_cast<const char*>(data), qsizetype(n));
    });
    if (!engine.start()) {
        std::fprintf(stderr, "audioengine-bench: prepare failed\n");
        std::exit(1);
    }
    const uint32_t loopFrames = uint32_t(a.size() / kChannels);
    const uint64_t buffers = uint64_t(seconds * kRate / kFrame);
    // Warm: every buffer and the stretcher's history exist before counting.
    for (int i = 0; i < 50; ++i) {
        const size_t at = (size_t(i) * kFrame % (loopFrames - kFrame)) * kChannels;
        engine.processAudioBuffer(a.data() + at, kFrame, 0);
        engine.processAudioBuffer(b.data() + at, kFrame, 1);
    }
    bench::allocationCount = 0;
    bench::allocationCounting = !keep;
    const auto start = Clock::now();
    const double cpuStart = bench::threadCpuSeconds();
    for (uint64_t i = 0; i < buffers; ++i) {
        const size_t at = (size_t(i) * kFrame % (loopFrames - kFrame)) * kChannels;
        engine.processAudioBuffer(a.data() + at, kFrame, 0);
        engine.processAudioBuffer(b.data() + at, kFrame, 1);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = bench::threadCpuSeconds() - cpuStart;
    bench::allocationCounting = false;
    run.realtime = double(buffers) * kFrame / kRate / cpu;
    run.realtimeWall = double(buffers) * kFrame / kRate / wall;
    run.allocationsPerBuffer = double(bench::allocationCount.load()) / double(buffers * 2);
    if (sink == 0xdeadbeef)
        std::printf("\n");
    return run;
}

// ffmpeg's filter crashes above eight channels (Debian's 5.1), so it stretches the 16 channels
// as two runs of eight, one after the other: the same work on the same samples.
double ffmpegRubberbandRealtime(const QByteArray& input16)
{
    QTemporaryDir dir;
    const size_t frames = size_t(input16.size()) / (kChannels * sizeof(float));
    const auto* in = reinterpret_cast<const float*>(input16.constData());
    // ffmpeg ORs its option values into the stretcher's options: one carries the engine's whole word.
    const QString filter =
        QStringLiteral("rubberband=tempo=0.5:window=%1").arg(QLNAudioEngine::stretcherOptions());
    double cpu = 0;
    for (uint32_t half = 0; half < 2; ++half) {
        QByteArray eight(qsizetype(frames * 8 * sizeof(float)), Qt::Uninitialized);
        auto* out = reinterpret_cast<float*>(eight.data());
        for (size_t i = 0; i < frames; ++i)
            for (uint32_t c = 0; c < 8; ++c)
                out[i * 8 + c] = in[i * kChannels + half * 8 + c];
        const QString path = dir.filePath(QStringLiteral("mix%1.raw").arg(half));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(eight) != eight.size())
            return 0;
        f.close();
        QProcess p;
        const double before = childrenCpuSeconds();
        p.start("ffmpeg", {"-hide_banner", "-nostdin", "-loglevel", "error", "-threads", "1", "-f", "f32le",
                           "-ar", "48000", "-ac", "8", "-i", path, "-af", filter, "-f", "null", "-"});
        if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return 0;
        cpu += childrenCpuSeconds() - before;
    }
    return cpu > 0 ? double(frames) / kRate / cpu : 0;
}

// The stretcher alone on the same mix with the engine's options, one thread: what the engine's
// varispeed figure is bounded by (ours over it is the share the engine adds).
double stretcherRealtime(const QByteArray& input16)
{
    const size_t frames = size_t(input16.size()) / (kChannels * sizeof(float));
    const auto* in = reinterpret_cast<const float*>(input16.constData());
    std::vector<std::vector<float>> planes(kChannels, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < kChannels; ++c)
            planes[c][i] = in[i * kChannels + c];
    constexpr size_t kBlock = QLNAudioEngine::kMaximumFramesPerSlice;
    RubberBand::RubberBandStretcher stretcher(size_t(kRate), kChannels, QLNAudioEngine::stretcherOptions(),
                                              2.0);
    stretcher.setMaxProcessSize(kBlock);
    std::vector<std::vector<float>> out(kChannels, std::vector<float>(kBlock));
    std::vector<const float*> inPointers(kChannels);
    std::vector<float*> outPointers(kChannels);
    for (uint32_t c = 0; c < kChannels; ++c)
        outPointers[c] = out[c].data();
    const double cpuStart = bench::threadCpuSeconds();
    for (size_t at = 0; at < frames;) {
        const size_t required = stretcher.getSamplesRequired(); // none: a block as the engine feeds
        const size_t n = std::min({required ? required : size_t(512), kBlock, frames - at});
        for (uint32_t c = 0; c < kChannels; ++c)
            inPointers[c] = planes[c].data() + at;
        stretcher.process(inPointers.data(), n, false);
        at += n;
        for (int available; (available = stretcher.available()) > 0;)
            stretcher.retrieve(outPointers.data(), size_t(std::min<int>(available, int(kBlock))));
    }
    const double cpu = bench::threadCpuSeconds() - cpuStart;
    return cpu > 0 ? double(frames) / kRate / cpu : 0;
}

// Device mode: one callback per step of the test clock, each fed its frames first. Inputs at
// another rate than the device's are converted inside the callback.
double callbackP99(double seconds, double inputRate, const std::vector<float>& a, const std::vector<float>& b,
                   double* periodShare)
{
    auto backend = std::make_shared<SyntheticAudioDeviceBackend>();
    SyntheticAudioDeviceBackend::Device d;
    d.deviceID = 1;
    d.outputChannels = kChannels;
    d.keepOutput = false;
    backend->addDevice(d);
    backend->setDefaultDevice(AudioDeviceBackend::kDefaultOutputDevice, 1);
    QLNAudioEngine engine;
    configure(engine, QLNAudioEngine::kDeviceMode, inputRate);
    engine.setDeviceBackend(backend);
    if (!engine.start()) {
        std::fprintf(stderr, "audioengine-bench: device prepare failed\n");
        std::exit(1);
    }
    constexpr uint32_t period = 256;
    const uint32_t loopFrames = uint32_t(a.size() / kChannels);
    const uint64_t callbacks = uint64_t(seconds * kRate / period);
    std::vector<double> times;
    times.reserve(callbacks);
    size_t fed = 0;
    for (uint64_t i = 0; i < callbacks + 100; ++i) {
        // The input frames this callback calls for, carried exactly.
        const size_t due = size_t(std::llround(double(i + 1) * period * inputRate / kRate));
        const size_t n = due - fed;
        const size_t at = (fed % (loopFrames - 2 * period)) * kChannels;
        fed = due;
        engine.processAudioBuffer(a.data() + at, n, 0);
        engine.processAudioBuffer(b.data() + at, n, 1);
        const auto t0 = Clock::now();
        backend->advanceTo(double(i + 1) * period / kRate);
        if (i >= 100) // warm
            times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    const double p99 = times[size_t(double(times.size() - 1) * 0.99)];
    *periodShare = p99 / (period / kRate) * 100;
    return p99;
}
} // namespace

int main(int argc, char** argv)
{
    std::string secondsOption = "20";
    if (const int status = bench::parseOptions(
            argc, argv,
            "The audio engine: 2 inputs x 16 channels at 48 kHz mixed through crosspoints, varispeed 0.5 "
            "against ffmpeg's rubberband filter with the same options and against the stretcher alone, "
            "allocations once warm, device-mode callback time (inputs at "
            "the "
            "device's 48 kHz and at 44.1 kHz).",
            {{"--seconds", "S", "audio seconds per measurement", &secondsOption}});
        status >= 0)
        return status;
    QCoreApplication app(argc, argv);
    const double seconds = std::max(1.0, std::atof(secondsOption.c_str()));
    const std::vector<float> a = tones(uint32_t(kRate) * 2, 220), b = tones(uint32_t(kRate) * 2, 330);

    const PullRun mix = runPull(false, seconds, a, b, false);
    std::printf("figure realtime_factor_mix %.1f x\n", mix.realtime);
    const PullRun stretch = runPull(true, seconds, a, b, false);
    std::printf("figure realtime_factor_varispeed %.2f x\n", stretch.realtime);
    std::printf("figure realtime_factor_varispeed_wall %.2f x\n", stretch.realtimeWall);
    std::printf("figure allocations_per_buffer %.3f allocations\n",
                std::max(mix.allocationsPerBuffer, stretch.allocationsPerBuffer));

    // The peer stretches the same 16 channels the engine's stretcher gets: the mix (the warm-up's
    // buffers included, so the peers' seconds are the mix's own length).
    const PullRun mixed = runPull(false, seconds, a, b, true);
    const double peer = ffmpegRubberbandRealtime(mixed.firstOutput);
    if (peer > 0)
        std::printf("ratio varispeed_vs_ffmpeg %.2f\n", stretch.realtime / peer);
    else
        std::fprintf(stderr, "audioengine-bench: ffmpeg's rubberband filter did not run\n");

    const double alone = stretcherRealtime(mixed.firstOutput);
    std::printf("figure realtime_factor_stretcher_alone %.2f x\n", alone);
    if (alone > 0)
        std::printf("ratio varispeed_vs_stretcher_alone %.2f\n", stretch.realtime / alone);

    double share = 0;
    const double p99 = callbackP99(seconds, kRate, a, b, &share);
    std::printf("figure callback_time_p99 %.1f us\n", p99 * 1e6);
    std::printf("figure callback_time_p99_share %.2f %%\n", share);
    const double p99Converting = callbackP99(seconds, 44100, a, b, &share);
    std::printf("figure callback_time_p99_44100_inputs %.1f us\n", p99Converting * 1e6);
    std::printf("figure callback_time_p99_44100_inputs_share %.2f %%\n", share);
    return 0;
}
