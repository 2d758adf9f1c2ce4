// Records N test-signal inputs (1080p50) through recorder engines into growing files and prints
// what each input captured, wrote and dropped and the CPU time the process spent; then times
// ffmpeg encoding as many frames with the same ProRes variant and prints the CPU ratio. A frame
// counts as dropped when the device skipped it while recording, when it is missing from the
// file, or when the encoder replaced it with a copy of the previous frame.
// The ratio compares encoding with encoding: the inputs' own cost, measured before the
// recording in the same run, is taken out of ours, and ffmpeg encodes pictures from memory.
//   record-bench [--inputs N] [--seconds S] [--codec FOURCC] [--out DIR] [--stress-cpus N]
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "bench/BenchOptions.h"
#include "platform/media/PixelFormat.h"
#include "platform/testing/TestSignalPlugin.h"
#include "recorder/encoders/QLNEncoderSettingsKeys.h"
#include "recorder/engine/QLNRecorderEngine.h"
#include "recorder/engine/QLNRecordingContext.h"
#include "recorder/engine/QLNRecordingSettingsKeys.h"

namespace
{

double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The device's count of frames it did not deliver (the test-signal input's "skippedFrames"
// property), read without linking to the plug-in.
uint64_t deviceSkipped(QLNVideoInput* input)
{
    return input ? input->property("skippedFrames").toULongLong() : 0;
}

class BenchEngine : public QLNRecorderEngine, public QLNRecorderEngineDelegate
{
public:
    explicit BenchEngine(QLNVideoInputRef input) : QLNRecorderEngine(std::move(input), this) {}
    ~BenchEngine() override
    {
        if (const QLNVideoInputRef in = selectedInput()) {
            in->stopCaptureWithReason(QStringLiteral("bench over"));
            in->setDelegate(nullptr);
        }
    }
    void logMessage(const QString& text, int32_t, const QString&, int64_t level, bool) override
    {
        static const bool verbose = qEnvironmentVariableIsSet("VANTREL_BENCH_VERBOSE");
        if (level <= 0 || verbose)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    }
    void videoInputDidProduceVideoBuffer(QLNVideoInput* input, const SampleBufferRef& video,
                                         const SampleBufferRef& audio, const SampleBufferRef& cc,
                                         const QLNTimeValue* tc, double systemTime, double absoluteTime,
                                         uint64_t index) override
    {
        seen.fetch_add(1, std::memory_order_relaxed);
        const bool recording = status() == QLNRecorderStatusRecording;
        QLNRecorderEngine::videoInputDidProduceVideoBuffer(input, video, audio, cc, tc, systemTime,
                                                           absoluteTime, index);
        if (recording && isRecording()) {
            if (captured.load() == 0) {
                firstIndex = index;
                skippedAtFirst = deviceSkipped(input);
                context = recordingContext(); // kept to read the encoders' figures after the stop
            }
            captured.fetch_add(1);
            lastIndex = index;
            skippedAtLast = deviceSkipped(input);
        }
    }
    // Frames the recording missed or lost: the device's skips between the first and the last
    // recorded frame, frames captured but not in the file, and frames the encoder replaced by
    // copies of the previous one (those are in the file, so the file's count does not show them).
    struct Loss {
        uint64_t spanSkipped = 0;   // from the gaps in the frame indexes
        uint64_t deviceSkipped = 0; // from the device's own count
        uint64_t lost = 0;
        uint64_t duplicated = 0;
        uint64_t total() const { return std::max(spanSkipped, deviceSkipped) + lost + duplicated; }
    };
    Loss loss(uint64_t written) const
    {
        Loss l;
        const uint64_t n = captured.load();
        const uint64_t span = n ? lastIndex - firstIndex + 1 : 0;
        l.spanSkipped = span > n ? span - n : 0;
        l.deviceSkipped = skippedAtLast - skippedAtFirst;
        l.lost = n > written ? n - written : 0;
        if (context)
            for (const auto& encoder : context->videoEncoderArray())
                l.duplicated += encoder->droppedFrameCount();
        return l;
    }
    std::atomic<uint64_t> seen{0}; // every frame the input delivered
    std::atomic<uint64_t> captured{0};
    uint64_t firstIndex = 0;
    uint64_t lastIndex = 0;
    uint64_t skippedAtFirst = 0;
    uint64_t skippedAtLast = 0;
    std::shared_ptr<QLNRecordingContext> context;
};

QVariantMap destinationFor(int i, const QString& folder, uint32_t codec)
{
    QVariantList channels;
    for (int c = 1; c <= 16; ++c)
        channels.append(
            QVariantMap{{AudioVideoPresetAudioTrackTag, 0}, {AudioVideoPresetAudioTrackDeviceChannel, c}});
    const QVariantMap preset{
        {AudioVideoPresetName, QStringLiteral("Bench")},
        {AudioVideoPresetVideoEncoderClass, QStringLiteral("QLNProResEncoder")},
        {AudioVideoPresetVideoEncoderSettings, QVariantMap{{QLNEncoderSettingsKeys::codec, codec}}},
        {AudioVideoPresetAudioTracks,
         QVariantList{QVariantMap{
             {AudioVideoPresetAudioEncoderClass, QStringLiteral("QLNPCMEncoder")},
             {AudioVideoPresetAudioEncoderSettings, QVariantMap{{QLNEncoderSettingsKeys::sampleSize, 24}}},
             {AudioVideoPresetAudioTrackChannelMap, channels}}}}};
    return {{DestinationUniqueID, QStringLiteral("D%1").arg(i)},
            {DestinationDisplayName, QStringLiteral("Input %1").arg(i)},
            {DestinationFormatType, 0},
            {DestinationEraseExistingFiles, true}, // a rerun into the same folder replaces, not adds
            {DestinationQTEditWhileIngestType, 0},
            {localPath, folder},
            {fileName, QStringLiteral("input%1").arg(i)},
            {writeGlobalTimecode, false},
            {audioVideoEncoderArray, QVariantList{preset}}};
}

int proResProfile(const QString& codec)
{
    const QStringList order{QStringLiteral("apco"), QStringLiteral("apcs"), QStringLiteral("apcn"),
                            QStringLiteral("apch"), QStringLiteral("ap4h")};
    return std::max<int>(0, int(order.indexOf(codec)));
}

} // namespace

int main(int argc, char** argv)
{
    std::string inputsText = "4", secondsText = "10", codecText = "apco", outText, stressText = "0";
    if (const int status = bench::parseOptions(
            argc, argv,
            "Records test-signal inputs (1080p50) through recorder engines into growing files; prints what "
            "each captured, wrote and dropped, and the CPU it cost beside ffmpeg encoding as many frames.",
            {{"--inputs", "N", "number of inputs recorded at once", &inputsText},
             {"--seconds", "S", "length of the recording", &secondsText},
             {"--codec", "FOURCC", "ProRes variant: apco, apcs, apcn, apch or ap4h", &codecText},
             {"--out", "DIR", "folder of the movie files (a temporary one when not given)", &outText},
             {"--stress-cpus", "N", "run stress-ng --cpu N beside the recording (0: none)", &stressText}});
        status >= 0)
        return status;
    int inputs = 0, seconds = 0;
    if (!bench::positiveNumber("record-bench", "--inputs", inputsText, &inputs) ||
        !bench::positiveNumber("record-bench", "--seconds", secondsText, &seconds))
        return 2;
    int stressCpus = 0;
    if (stressText != "0" && !bench::positiveNumber("record-bench", "--stress-cpus", stressText, &stressCpus))
        return 2;
    const QString codec = QString::fromStdString(codecText);
    if (!QStringList{QStringLiteral("apco"), QStringLiteral("apcs"), QStringLiteral("apcn"),
                     QStringLiteral("apch"), QStringLiteral("ap4h")}
             .contains(codec)) {
        std::fprintf(stderr, "record-bench: unknown --codec %s\n", codecText.c_str());
        return 2;
    }
    QString out = QString::fromStdString(outText);
    QCoreApplication app(argc, argv);
    std::unique_ptr<QTemporaryDir> temp;
    if (out.isEmpty()) {
        temp = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("record-bench-XXXXXX")));
        out = temp->path();
    }
    QDir().mkpath(out);

    testsignal::Plugin testSignal;
    if (!testSignal.isLoaded()) {
        std::fprintf(stderr, "no test-signal plug-in: %s\n", qPrintable(testSignal.errorString()));
        return 1;
    }
    const QList<QLNVideoInputRef> available = testSignal.inputs();
    inputs = std::min<int>(inputs, int(available.size()));
    const QByteArray c4 = codec.toLatin1().leftJustified(4, ' ', true);
    const uint32_t fourcc = (uint32_t(uint8_t(c4[0])) << 24) | (uint32_t(uint8_t(c4[1])) << 16) |
                            (uint32_t(uint8_t(c4[2])) << 8) | uint32_t(uint8_t(c4[3]));

    std::vector<std::unique_ptr<BenchEngine>> engines;
    std::vector<QVariantList> settings;
    for (int i = 0; i < inputs; ++i) {
        const QLNVideoInputRef in = available[i];
        in->setSettingsDictionary({{QStringLiteral("displayModeName"), QStringLiteral("1080p50")}});
        auto engine = std::make_unique<BenchEngine>(in);
        engine->setMaximalRecordingDuration(MediaTime::make(seconds, 1));
        settings.push_back({destinationFor(i, out, fourcc)});
        engines.push_back(std::move(engine));
    }
    for (auto& engine : engines) {
        std::promise<bool> started;
        engine->startInputWithCompletionHandler([&](bool ok, const QString&) { started.set_value(ok); });
        if (!started.get_future().get())
            return 1;
    }
    const auto framesSeen = [&] {
        uint64_t n = 0;
        for (auto& engine : engines)
            n += engine->seen.load();
        return n;
    };
    // What the inputs cost without a recording (drawing the test signal, the engine's frame path
    // while stopped), per frame, measured in this run: the ratio below compares encoding with
    // encoding, so this is taken out of our side as ffmpeg's peer draws no source per frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double sourceCpu0 = cpuSeconds(RUSAGE_SELF);
    const uint64_t sourceFrames0 = framesSeen();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const uint64_t sourceFrames = framesSeen() - sourceFrames0;
    const double sourceCpuPerFrame =
        sourceFrames ? (cpuSeconds(RUSAGE_SELF) - sourceCpu0) / double(sourceFrames) : 0;

    // Other programs competing for the machine, when asked.
    QProcess stress;
    if (stressCpus > 0) {
        stress.start(QStringLiteral("stress-ng"),
                     {QStringLiteral("--cpu"), QString::number(stressCpus), QStringLiteral("--timeout"),
                      QStringLiteral("%1s").arg(seconds + 30), QStringLiteral("--quiet")});
        if (!stress.waitForStarted()) {
            std::fprintf(stderr, "record-bench: cannot run stress-ng (scripts/bench installs it)\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    const uint64_t framesBefore = framesSeen();
    // Started from this thread, as the operator starts a recording: setting up encoders and
    // files is no work for a capture thread, which would miss frames meanwhile.
    std::vector<double> startMs;
    for (size_t i = 0; i < engines.size(); ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!engines[i]->startRecording(settings[i], {}))
            return 1;
        startMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    for (;;) {
        bool any = false;
        for (auto& engine : engines)
            any |= engine->isRecording();
        if (!any)
            break;
        app.processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (auto& engine : engines)
        engine->waitForFinishedRecordings();
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    const double sourceCpu = sourceCpuPerFrame * double(framesSeen() - framesBefore);
    double load[3] = {0, 0, 0};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3)
            load[0] = load[1] = load[2] = 0;
        std::fclose(f);
    }
    if (stressCpus > 0) {
        // Ended and reaped now, so that its CPU is not counted as the peer's below.
        stress.terminate();
        if (!stress.waitForFinished(10000)) {
            stress.kill();
            stress.waitForFinished();
        }
    }

    uint64_t totalFrames = 0;
    for (int i = 0; i < inputs; ++i) {
        BenchEngine& engine = *engines[size_t(i)];
        const QString path =
            engine.currentSegmentPathForDestinationUniqueID(QStringLiteral("D%1").arg(i)).value_or(QString());
        QProcess probe;
        probe.start(QStringLiteral("ffprobe"),
                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                     QStringLiteral("v:0"), QStringLiteral("-count_packets"), QStringLiteral("-show_entries"),
                     QStringLiteral("stream=nb_read_packets"), QStringLiteral("-of"),
                     QStringLiteral("csv=p=0"), path});
        probe.waitForFinished(-1);
        const uint64_t written = QString::fromUtf8(probe.readAll()).trimmed().toULongLong();
        const uint64_t captured = engine.captured.load();
        const BenchEngine::Loss loss = engine.loss(written);
        std::printf("figure captured_frames_%d %llu frames\n", i, (unsigned long long)captured);
        std::printf("figure written_frames_%d %llu frames\n", i, (unsigned long long)written);
        std::printf("figure dropped_frames_%d %llu frames\n", i, (unsigned long long)loss.total());
        std::printf("figure device_skipped_frames_%d %llu frames\n", i,
                    (unsigned long long)std::max(loss.spanSkipped, loss.deviceSkipped));
        std::printf("figure encoder_dropped_frames_%d %llu frames\n", i, (unsigned long long)loss.duplicated);
        std::printf("figure start_recording_ms_%d %.1f ms\n", i, startMs[size_t(i)]);
        totalFrames += captured;
    }
    std::printf("figure stress_cpus %d cpus\n", stressCpus);
    std::printf("figure load_average_1min %.2f runnable\n", load[0]);
    std::printf("figure cpu_seconds %.2f s\n", cpu);
    std::printf("figure source_cpu_seconds %.2f s\n", sourceCpu);
    std::printf("figure recording_cpu_seconds %.2f s\n", cpu - sourceCpu);
    std::fflush(stdout);
    for (auto& engine : engines)
        engine->context.reset();
    engines.clear();
    testSignal.plugin()->stop();

    // The peer: the same number of 8-bit 4:2:2 pictures encoded by ffmpeg's ProRes encoder,
    // converted to its 10-bit input as ours are. Its source draws 50 pictures once and the loop
    // filter hands them out again from memory, so ffmpeg's time is encoding as well.
    const double childBefore = cpuSeconds(RUSAGE_CHILDREN);
    QProcess ffmpeg;
    ffmpeg.start(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
         QStringLiteral("-i"),
         QStringLiteral("testsrc2=size=1920x1080:rate=50,format=uyvy422,loop=loop=-1:size=50:start=0"),
         QStringLiteral("-frames:v"), QString::number(totalFrames), QStringLiteral("-c:v"),
         QStringLiteral("prores"), QStringLiteral("-profile:v"), QString::number(proResProfile(codec)),
         QStringLiteral("-pix_fmt"), QStringLiteral("yuv422p10le"), QStringLiteral("-f"),
         QStringLiteral("null"), QStringLiteral("-")});
    ffmpeg.waitForFinished(-1);
    const double peer = cpuSeconds(RUSAGE_CHILDREN) - childBefore;
    std::printf("figure ffmpeg_cpu_seconds %.2f s\n", peer);
    // Ours without the inputs' own cost (measured above) over ffmpeg encoding from memory.
    if (peer > 0)
        std::printf("ratio cpu_vs_ffmpeg %.2f\n", (cpu - sourceCpu) / peer);
    return 0;
}
