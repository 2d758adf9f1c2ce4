// Records N test-signal inputs (1080p50) through recorder engines into growing files and prints
// what each input captured, wrote and dropped and the CPU time the process spent; then times
// ffmpeg encoding as many frames with the same ProRes variant and prints the CPU ratio. A frame
// counts as dropped when the device skipped it while recording, when it is missing from the
// file, or when the encoder replaced it with a copy of the previous frame.
// The ratio compares encoding with encoding: the inputs' own cost, measured before the
// recording in the same run, is taken out of ours, and ffmpeg encodes pictures from memory.
//   record-bench [--inputs N] [--seconds S] [--codec FOURCC] [--out DIR] [--stress-cpus N]
//                [--hold-back none|writer|encoder]
// --hold-back holds input 0's destination back while the others record: its disk takes nothing
// (writer) or its encoder hangs (encoder); the process's peak resident memory (peak_rss_mb) shows
// what the held destination costs, and the other inputs' figures that they lose nothing.
//   record-bench --engines [--inputs N] [--seconds S] [--codec FOURCC] [--out DIR]
// With --engines the same inputs record through a live session's input engines (stream time,
// frame index, caches), after a plain recorder run with the session's own recording settings in
// the same process: the figures above for the engines, the capture callback's p99 (and p50, and
// the p99 of the capture thread's own processor time in the calls, which tells work from waiting),
// the index's bytes per record and the CPU ratio between the two; then a synthetic 25 h 50p frame
// index is loaded by an engine beside cat reading the same file.
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "bench/BenchOptions.h"
#include "bench/BenchRecorder.h"
#include "bench/BenchStats.h"
#include "engines/factory/QLNEnginesObjectFactory.h"
#include "engines/frames/QLNEnginesLog.h"
#include "engines/frames/QLNTimeStampedFrame.h"
#include "engines/input/QLNInputEngineEnvironment.h"
#include "engines/input/QLNVantrelInputEngine.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/PixelFormat.h"
#include "platform/testing/TestSignalPlugin.h"
#include "recorder/encoders/QLNEncoderSettingsKeys.h"
#include "recorder/engine/QLNRecorderEngine.h"
#include "recorder/engine/QLNRecordingContext.h"
#include "recorder/engine/QLNRecordingSettingsKeys.h"
#include "session/model/QLNSessionObjectFactory.h"
#include "session/model/QLNVantrelSession.h"
#include "session/presets/AudioVideoPresetController.h"

namespace
{

double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double threadCpuMicros()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// The device's count of frames it did not deliver (the test-signal input's "skippedFrames"
// property), read without linking to the plug-in.
uint64_t deviceSkipped(QLNVideoInput* input)
{
    return input ? input->property("skippedFrames").toULongLong() : 0;
}

class BenchEngine : public bench::RecorderEngine
{
public:
    using RecorderEngine::RecorderEngine;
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
    return bench::proResDestination(i, folder, codec, QStringLiteral("input%1").arg(i));
}

int proResProfile(const QString& codec)
{
    const QStringList order{QStringLiteral("apco"), QStringLiteral("apcs"), QStringLiteral("apcn"),
                            QStringLiteral("apch"), QStringLiteral("ap4h")};
    return std::max<int>(0, int(order.indexOf(codec)));
}

// Times each capture callback of an input (the delegate's whole call: stamping, recorder hand-off,
// index hand-off), then hands it on. Installed while recording only; read once removed (the
// input's delegate contract: no call runs after setDelegate returns).
class TimedDelegate : public QLNVideoInputDelegate
{
public:
    explicit TimedDelegate(QLNVideoInputDelegate* inner) : m_inner(inner)
    {
        micros.reserve(1 << 16);
        cpuMicros.reserve(1 << 16);
    }
    QLNVideoInputDelegate* inner() const { return m_inner; }
    void videoInputDidProduceVideoBuffer(QLNVideoInput* input, const SampleBufferRef& video,
                                         const SampleBufferRef& audio, const SampleBufferRef& cc,
                                         const QLNTimeValue* tc, double systemTime, double absoluteTime,
                                         uint64_t index) override
    {
        const double cpu0 = threadCpuMicros();
        const auto t0 = std::chrono::steady_clock::now();
        m_inner->videoInputDidProduceVideoBuffer(input, video, audio, cc, tc, systemTime, absoluteTime,
                                                 index);
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        cpuMicros.push_back(threadCpuMicros() - cpu0);
        if (micros.size() == 1) {
            firstIndex = index;
            skippedAtFirst = deviceSkipped(input);
        }
        lastIndex = index;
        skippedAtLast = deviceSkipped(input);
    }
    void videoInputDisplayModeWillChange(QLNVideoInput* i, const QLNDisplayModeRef& m) override
    {
        m_inner->videoInputDisplayModeWillChange(i, m);
    }
    void videoInputDisplayModeDidChange(QLNVideoInput* i, const QLNDisplayModeRef& m) override
    {
        m_inner->videoInputDisplayModeDidChange(i, m);
    }
    void videoInputAudioFormatWillChange(QLNVideoInput* i, const FormatDescriptionRef& f) override
    {
        m_inner->videoInputAudioFormatWillChange(i, f);
    }
    void videoInputAudioFormatDidChange(QLNVideoInput* i, const FormatDescriptionRef& f) override
    {
        m_inner->videoInputAudioFormatDidChange(i, f);
    }
    void videoInputLogMessage(QLNVideoInput* i, const QString& t, int level, bool show) override
    {
        m_inner->videoInputLogMessage(i, t, level, show);
    }
    void videoInputDidStart(QLNVideoInput* i) override { m_inner->videoInputDidStart(i); }
    void videoInputFailedToStart(QLNVideoInput* i) override { m_inner->videoInputFailedToStart(i); }
    void videoInputInputUserBitsDidChange(QLNVideoInput* i, uint32_t bits) override
    {
        m_inner->videoInputInputUserBitsDidChange(i, bits);
    }
    // Frames the device skipped between the first and the last timed frame.
    uint64_t skipped() const
    {
        const uint64_t n = micros.size();
        const uint64_t span = n ? lastIndex - firstIndex + 1 : 0;
        return std::max<uint64_t>(span > n ? span - n : 0, skippedAtLast - skippedAtFirst);
    }

    std::vector<double> micros;
    std::vector<double> cpuMicros; // the capture thread's own processor time in the same calls
    uint64_t firstIndex = 0, lastIndex = 0, skippedAtFirst = 0, skippedAtLast = 0;

private:
    QLNVideoInputDelegate* const m_inner;
};

// Puts a timing delegate in front of each input's delegate, and takes it away again.
class CallbackTimers
{
public:
    void install(const QList<QLNVideoInputRef>& inputs)
    {
        for (const QLNVideoInputRef& in : inputs) {
            m_timers.push_back(std::make_unique<TimedDelegate>(in->delegate()));
            in->setDelegate(m_timers.back().get());
            m_inputs.push_back(in);
        }
    }
    void remove()
    {
        for (size_t i = 0; i < m_inputs.size(); ++i)
            m_inputs[i]->setDelegate(m_timers[i]->inner());
    }
    const TimedDelegate& timer(size_t i) const { return *m_timers[i]; }
    // Of the wall time of the calls, or of the processor time they took (a tail far above the
    // processor time's is waiting: a lock, a wake-up, a preempted holder).
    double percentile(double p, bool cpu = false) const
    {
        std::vector<double> all;
        for (const auto& t : m_timers) {
            const std::vector<double>& v = cpu ? t->cpuMicros : t->micros;
            all.insert(all.end(), v.begin(), v.end());
        }
        return bench::percentile(std::move(all), p);
    }
    double p99() const { return percentile(0.99); }
    uint64_t frames() const
    {
        uint64_t n = 0;
        for (const auto& t : m_timers)
            n += t->micros.size();
        return n;
    }

private:
    std::vector<QLNVideoInputRef> m_inputs;
    std::vector<std::unique_ptr<TimedDelegate>> m_timers;
};

// The processor time the host took from this machine's processors (its "steal"), and all of
// theirs, in clock ticks since boot: a callback's wall time far above its processor time in a
// phase that shows steal is the host's, not ours.
struct HostTicks {
    uint64_t steal = 0, total = 0;
    static HostTicks now()
    {
        HostTicks t;
        if (FILE* f = std::fopen("/proc/stat", "r")) {
            unsigned long long v[8] = {};
            if (std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3],
                            &v[4], &v[5], &v[6], &v[7]) == 8) {
                for (unsigned long long x : v)
                    t.total += x;
                t.steal = v[7];
            }
            std::fclose(f);
        }
        return t;
    }
    // Of the processors' time since `from`, the percentage the host took.
    double stealPercentSince(const HostTicks& from) const
    {
        return total > from.total ? 100.0 * double(steal - from.steal) / double(total - from.total) : 0;
    }
};

// The movie's video packets as ffprobe counts them; none, and why, when they cannot be counted (a
// figure of 0 would claim that nothing was written).
std::optional<uint64_t> videoPackets(const QString& path, QString* why)
{
    if (path.isEmpty()) {
        *why = QStringLiteral("the recording named no file");
        return std::nullopt;
    }
    if (!QFileInfo(path).isFile()) {
        *why = QStringLiteral("%1 is not a file").arg(path);
        return std::nullopt;
    }
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                 QStringLiteral("v:0"), QStringLiteral("-count_packets"), QStringLiteral("-show_entries"),
                 QStringLiteral("stream=nb_read_packets"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
                 path});
    if (!probe.waitForStarted()) {
        *why = QStringLiteral("ffprobe did not start (%1)").arg(probe.errorString());
        return std::nullopt;
    }
    probe.waitForFinished(-1);
    const QString answer = QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
    const QString errors = QString::fromUtf8(probe.readAllStandardError()).trimmed();
    bool ok = false;
    const uint64_t packets = answer.toULongLong(&ok);
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0 || !ok) {
        *why = QStringLiteral("ffprobe could not count the video packets of %1 (exit %2, answer \"%3\"): %4")
                   .arg(path)
                   .arg(probe.exitCode())
                   .arg(answer, errors.isEmpty() ? QStringLiteral("no message") : errors);
        return std::nullopt;
    }
    return packets;
}

// Waits on the main queue (the session's and the engines' main-thread work runs meanwhile).
template <typename F> bool runUntil(QCoreApplication& app, F&& condition, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        app.processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

QString presetNameForCodec(const QString& codec)
{
    if (codec == QStringLiteral("apcs"))
        return QStringLiteral("Apple ProRes 422 (LT)");
    if (codec == QStringLiteral("apcn"))
        return QStringLiteral("Apple ProRes 422");
    if (codec == QStringLiteral("apch"))
        return QStringLiteral("Apple ProRes 422 (HQ)");
    if (codec == QStringLiteral("ap4h"))
        return QStringLiteral("Apple ProRes 4444");
    return QStringLiteral("Apple ProRes 422 (Proxy)");
}

// A device that never captures: the engine that loads an index needs one.
class IdleInput : public QLNVideoInput
{
public:
    IdleInput() : QLNVideoInput(QStringLiteral("Idle"), QStringLiteral("IDLE-1"), QLNDeviceTypeTestSignal) {}
    bool startCapture(Error*) override { return true; }
    void stopCaptureWithReason(const QString&) override {}
};

// Resident memory in MB from /proc/self/status ("VmRSS:" now, "VmHWM:" the peak).
double residentMB(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// The high-water mark starts again from the current resident size.
void resetResidentPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// A 25 h 50p index of the current form, written through the record's own bytes; then loaded by
// an engine (as a reopened session does) and read by cat, from the page cache both.
int loadLongIndex(const QString& folder)
{
    const uint64_t records = 25ull * 3600 * 50;
    const QString path = QDir(folder).filePath(QStringLiteral("Long.ts2"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::fprintf(stderr, "record-bench: cannot write %s\n", qPrintable(path));
            return 1;
        }
        f.write(engines::QLNTimeStampedFrame::headerData());
        const engines::QLNTimeStampedFrameRef r = engines::QLNTimeStampedFrame::create();
        QByteArray chunk;
        for (uint64_t i = 0; i < records; ++i) {
            r->setTsFrameNumber(i + 100);
            r->setTimeStamp(double(i + 100) * 0.02);
            r->setFileFrameNumber(i);
            r->setFileRecordingFrameNumber(i);
            r->setFileOffset(int64_t(i) * 344064);
            r->setSmpteTimecode(QLNTimeValue(int32_t(i % 4320000), 50, false));
            chunk += r->dataRepresentation();
            if (chunk.size() >= (1 << 22) || i + 1 == records) {
                f.write(chunk);
                chunk.clear();
            }
        }
    }
    QProcess cat;
    const auto c0 = std::chrono::steady_clock::now();
    cat.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cat \"$0\" > /dev/null"), path});
    cat.waitForFinished(-1);
    const double catSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count();

    auto input = std::make_shared<IdleInput>();
    size_t loaded = 0;
    double loadSeconds = 0, loadCpuSeconds = 0, peakMB = 0, heldMB = 0;
    {
        engines::QLNVantrelInputEngine engine(input, nullptr, nullptr);
        engine.setDisplayMode(QLNDisplayMode::displayModeWithName(QStringLiteral("1080p50")));
        // The load's own memory: the peak from here on (the recording before it reset out of the
        // high-water mark) and what the loaded engine still holds.
        // As a reopened session: the index's address first, then the load, which hands nothing back.
        engine.setTimeStampedFramesURL(QUrl::fromLocalFile(path));
        resetResidentPeak();
        const double before = residentMB("VmRSS:");
        const double cpu0 = cpuSeconds(RUSAGE_THREAD);
        const auto l0 = std::chrono::steady_clock::now();
        engine.loadTimeStampedFramesFromFile();
        loaded = engine.frameIndex().count();
        loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - l0).count();
        // On a loaded machine the wall clock mostly measures waiting for a processor.
        loadCpuSeconds = cpuSeconds(RUSAGE_THREAD) - cpu0;
        peakMB = residentMB("VmHWM:") - before;
        heldMB = residentMB("VmRSS:") - before;
    }
    std::printf("figure ts2_records %zu records\n", loaded);
    std::printf("figure ts2_bytes %lld bytes\n", (long long)QFileInfo(path).size());
    std::printf("figure ts2_load %.2f s\n", loadSeconds);
    std::printf("figure ts2_load_cpu %.2f s\n", loadCpuSeconds);
    std::printf("figure ts2_load_resident_mb %.0f MB\n", peakMB);
    std::printf("figure ts2_loaded_resident_mb %.0f MB\n", heldMB);
    if (loaded)
        std::printf("figure ts2_resident_bytes_per_record %.1f bytes\n",
                    heldMB * 1024.0 * 1024.0 / double(loaded));
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("figure peak_resident_memory %.0f MB\n", double(u.ru_maxrss) / 1024.0);
    std::printf("figure ts2_read %.3f s\n", catSeconds);
    if (catSeconds > 0)
        std::printf("ratio ts2_load_vs_read %.1f\n", loadSeconds / catSeconds);
    QFile::remove(path);
    return loaded == records ? 0 : 1;
}

uint64_t encoderDuplicated(const std::shared_ptr<QLNRecordingContext>& context)
{
    uint64_t n = 0;
    if (context)
        for (const auto& encoder : context->videoEncoderArray())
            n += encoder->droppedFrameCount();
    return n;
}

struct Timed {
    double cpu = 0;
    uint64_t frames = 0;
    double p99 = 0;
    double p50 = 0;
    double cpuP99 = 0;
    double steal = 0;
};

// The inputs recorded by plain recorder engines with the session's recording settings, timed
// from when every one records until the stop has finished.
bool recordPlain(QCoreApplication& app, const QList<QLNVideoInputRef>& inputs, const QVariantMap& settings,
                 const QString& folder, int seconds, Timed* out)
{
    QDir().mkpath(folder);
    std::vector<std::unique_ptr<BenchEngine>> plain;
    for (const QLNVideoInputRef& in : inputs) {
        in->setSettingsDictionary({{QStringLiteral("displayModeName"), QStringLiteral("1080p50")}});
        plain.push_back(std::make_unique<BenchEngine>(in));
        std::promise<bool> started;
        plain.back()->startInputWithCompletionHandler(
            [&](bool ok, const QString&) { started.set_value(ok); });
        if (!started.get_future().get())
            return false;
    }
    for (size_t i = 0; i < plain.size(); ++i) {
        QVariantMap d = settings;
        d.remove(DestinationTokensV3);
        d.insert(localPath, folder);
        d.insert(fileName, QStringLiteral("input%1").arg(i));
        d.insert(DestinationUniqueID, QStringLiteral("R%1").arg(i));
        if (!plain[i]->startRecording({d}, {}))
            return false;
    }
    if (!runUntil(
            app,
            [&] {
                return std::all_of(plain.begin(), plain.end(),
                                   [](const auto& e) { return e->isRecording(); });
            },
            60))
        return false;
    CallbackTimers timers;
    timers.install(inputs);
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    const HostTicks ticks0 = HostTicks::now();
    runUntil(
        app, [] { return false; }, seconds);
    out->steal = HostTicks::now().stealPercentSince(ticks0);
    for (auto& e : plain)
        e->stopRecording();
    for (auto& e : plain)
        e->waitForFinishedRecordings();
    out->cpu = cpuSeconds(RUSAGE_SELF) - cpu0;
    timers.remove();
    out->frames = timers.frames();
    out->p99 = timers.p99();
    out->p50 = timers.percentile(0.5);
    out->cpuP99 = timers.percentile(0.99, true);
    for (size_t i = 0; i < plain.size(); ++i)
        std::printf("figure recorder_dropped_frames_%zu %llu frames\n", i,
                    (unsigned long long)plain[i]->loss(plain[i]->captured.load()).total());
    for (auto& e : plain)
        e->context.reset();
    return true;
}

// What --engines measures: the plain recorder, then the session's input engines, with the same
// settings and inputs; then the long index.
int runEngines(QCoreApplication& app, testsignal::Plugin& testSignal, int inputCount, int seconds,
               const QString& codec, const QString& out)
{
    static const bool verbose = qEnvironmentVariableIsSet("VANTREL_BENCH_VERBOSE");
    engines::setLogSink([](const QString& text, qint64 level, bool) {
        if (level <= 0 || verbose)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    UserDefaults::standardUserDefaults().setStorePath(QDir(out).filePath(QStringLiteral("defaults.plist")));
    engines::QLNEnginesObjectFactory::install();
    engines::QLNInputEngineEnvironment::setBackupFolderPath(QDir(out).filePath(QStringLiteral("Backups")));
    AudioVideoPresetController& presets = AudioVideoPresetController::sharedAudioVideoPresetController();
    presets.addRecommendedAudioVideoPresets();
    presets.refreshAudioVideoPresets();
    auto session = std::make_unique<QLNVantrelSession>();
    Error error;
    if (!session->createPackageAtURL(QUrl::fromLocalFile(QDir(out).filePath(QStringLiteral("Bench.rpl"))),
                                     &error)) {
        std::fprintf(stderr, "record-bench: no session: %s\n", qPrintable(error.localizedDescription()));
        return 1;
    }
    session->setVideoPresetName(presetNameForCodec(codec));
    session->setVideoMode(QLNDisplayMode::displayModeWithName(QStringLiteral("1080p50")));
    session->setNumberOfAudioChannels(16, 16);
    const QList<QLNVideoInputRef> inputs = testSignal.inputs().mid(0, inputCount);

    Timed plain;
    if (!recordPlain(app, inputs, session->recordingSettings(),
                     QDir(out).filePath(QStringLiteral("Recorder")), seconds, &plain)) {
        std::fprintf(stderr, "record-bench: the plain recorder run did not record\n");
        return 1;
    }

    std::vector<engines::QLNVantrelInputEngine*> list;
    for (const QLNVideoInputRef& in : inputs) {
        in->setSettingsDictionary({{QStringLiteral("displayModeName"), QStringLiteral("1080p50")}});
        auto made = QLNSessionObjectFactory::shared().createInputEngineWithInput(
            in, session.get(), &session->engineController());
        auto* engine = dynamic_cast<engines::QLNVantrelInputEngine*>(made.get());
        if (!engine)
            return 1;
        session->addInputEngine(std::move(made));
        list.push_back(engine);
    }
    // The session's steps: enabling starts the device in the session's mode, then the recording.
    for (auto* e : list)
        session->enableInputEngine(e, false);
    if (!runUntil(
            app,
            [&] { return std::all_of(list.begin(), list.end(), [](auto* e) { return e->status() == 1; }); },
            60)) {
        std::fprintf(stderr, "record-bench: the input engines did not record\n");
        return 1;
    }
    CallbackTimers timers;
    timers.install(inputs);
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    const HostTicks ticks0 = HostTicks::now();
    runUntil(
        app, [] { return false; }, seconds);
    const double steal = HostTicks::now().stealPercentSince(ticks0);
    std::vector<uint64_t> duplicated;
    for (auto* e : list)
        duplicated.push_back(encoderDuplicated(e->recorder().recordingContext()));
    for (auto* e : list)
        e->stopRecording();
    for (auto* e : list) {
        e->recorder().waitForFinishedRecordings(std::chrono::seconds(120));
        e->syncWithWorkQueue();
    }
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpu0;
    timers.remove();

    uint64_t indexBytes = 0, records = 0;
    bool uncounted = false;
    for (size_t i = 0; i < list.size(); ++i) {
        engines::QLNVantrelInputEngine* e = list[i];
        const uint64_t captured = e->fileRecordingFrameIndex();
        QString why;
        const std::optional<uint64_t> written =
            videoPackets(e->files().recordingFileURL().toLocalFile(), &why);
        const uint64_t skipped = timers.timer(i).skipped();
        std::printf("figure captured_frames_%zu %llu frames\n", i, (unsigned long long)captured);
        if (written) {
            const uint64_t lost = captured > *written ? captured - *written : 0;
            std::printf("figure written_frames_%zu %llu frames\n", i, (unsigned long long)*written);
            std::printf("figure dropped_frames_%zu %llu frames\n", i,
                        (unsigned long long)(skipped + lost + duplicated[i]));
        } else {
            std::fprintf(stderr, "record-bench: written_frames_%zu and dropped_frames_%zu not counted: %s\n",
                         i, i, qPrintable(why));
            uncounted = true;
        }
        std::printf("figure device_skipped_frames_%zu %llu frames\n", i, (unsigned long long)skipped);
        std::printf("figure encoder_dropped_frames_%zu %llu frames\n", i, (unsigned long long)duplicated[i]);
        std::printf("figure index_records_%zu %zu records\n", i, e->frameIndex().count());
        indexBytes += uint64_t(QFileInfo(e->timeStampedFramesURL().toLocalFile()).size());
        records += e->frameIndex().count();
    }
    std::printf("figure load_average_1min %.2f runnable\n", bench::loadAverage());
    std::printf("figure host_steal %.2f %%\n", steal);
    std::printf("figure recorder_host_steal %.2f %%\n", plain.steal);
    std::printf("figure capture_callback_p99 %.1f us\n", timers.p99());
    std::printf("figure recorder_capture_callback_p99 %.1f us\n", plain.p99);
    std::printf("figure capture_callback_p50 %.1f us\n", timers.percentile(0.5));
    std::printf("figure recorder_capture_callback_p50 %.1f us\n", plain.p50);
    std::printf("figure capture_callback_cpu_p99 %.1f us\n", timers.percentile(0.99, true));
    std::printf("figure recorder_capture_callback_cpu_p99 %.1f us\n", plain.cpuP99);
    if (records)
        std::printf("figure index_bytes_per_record %.1f bytes\n", double(indexBytes) / double(records));
    std::printf("figure cpu_seconds %.2f s\n", cpu);
    std::printf("figure recorder_cpu_seconds %.2f s\n", plain.cpu);
    const uint64_t frames = timers.frames();
    if (frames && plain.frames && plain.cpu > 0)
        std::printf("ratio cpu_vs_recorder_engine %.3f\n",
                    (cpu / double(frames)) / (plain.cpu / double(plain.frames)));
    std::fflush(stdout);
    for (auto* e : list)
        e->closeWithReason(QStringLiteral("bench over"));
    session.reset();
    testSignal.plugin()->stop();
    const int status = loadLongIndex(out);
    engines::setLogSink({});
    return uncounted ? 1 : status;
}
} // namespace

int main(int argc, char** argv)
{
    // --engines takes no value: taken out before the options are read.
    bool enginesMode = false, indexOnly = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--engines") == 0)
            enginesMode = true;
        else if (i > 0 && std::strcmp(argv[i], "--index-only") == 0)
            indexOnly = true;
        else
            args.push_back(argv[i]);
    }
    argc = int(args.size());
    argv = args.data();
    std::string inputsText = "4", secondsText = "10", codecText = "apco", outText, stressText = "0",
                holdText = "none";
    if (const int status = bench::parseOptions(
            argc, argv,
            "Records test-signal inputs (1080p50) through recorder engines into growing files; prints what "
            "each captured, wrote and dropped, and the CPU it cost beside ffmpeg encoding as many frames.\n"
            "With --engines (no value): a plain recorder run with a live session's recording settings, then "
            "the same inputs through the session's input engines: their drops, capture callback p99 (us), "
            "frame index bytes per record and CPU per frame against the recorder's (ratio "
            "cpu_vs_recorder_engine), and the share of the processors' time the host took in each run "
            "(steal, %); then a synthetic 25 h 50p frame index loaded by an engine beside cat reading it "
            "(ratio ts2_load_vs_read), with the load's peak and held resident memory.\n"
            "With --index-only (no value): only that index load.",
            {{"--inputs", "N", "number of inputs recorded at once", &inputsText},
             {"--seconds", "S", "length of the recording", &secondsText},
             {"--codec", "FOURCC", "ProRes variant: apco, apcs, apcn, apch or ap4h", &codecText},
             {"--out", "DIR", "folder of the movie files (a temporary one when not given)", &outText},
             {"--stress-cpus", "N", "run stress-ng --cpu N beside the recording (0: none)", &stressText},
             {"--hold-back", "KIND",
              "hold input 0's destination back while recording: none, writer (its disk takes nothing) or "
              "encoder (its encoder hangs)",
              &holdText}});
        status >= 0)
        return status;
    int inputs = 0, seconds = 0;
    if (!bench::positiveNumber("record-bench", "--inputs", inputsText, &inputs) ||
        !bench::positiveNumber("record-bench", "--seconds", secondsText, &seconds))
        return 2;
    int stressCpus = 0;
    if (stressText != "0" && !bench::positiveNumber("record-bench", "--stress-cpus", stressText, &stressCpus))
        return 2;
    if (holdText != "none" && holdText != "writer" && holdText != "encoder") {
        std::fprintf(stderr, "record-bench: unknown --hold-back %s\n", holdText.c_str());
        return 2;
    }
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
    if (indexOnly) {
        engines::QLNInputEngineEnvironment::setBackupFolderPath(
            QDir(out).filePath(QStringLiteral("Backups")));
        return loadLongIndex(out);
    }

    testsignal::Plugin testSignal;
    if (!testSignal.isLoaded()) {
        std::fprintf(stderr, "no test-signal plug-in: %s\n", qPrintable(testSignal.errorString()));
        return 1;
    }
    if (enginesMode) {
        if (stressCpus > 0) {
            std::fprintf(stderr, "record-bench: --stress-cpus is not used with --engines\n");
            return 2;
        }
        if (holdText != "none") {
            std::fprintf(stderr, "record-bench: --hold-back is not used with --engines\n");
            return 2;
        }
        return runEngines(app, testSignal, inputs, seconds, codec, out);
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
    // Held until the recording is over; then what was held goes on and ends.
    std::atomic<bool> held{true};
    const auto waitWhileHeld = [&held] {
        while (held.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    if (holdText == "writer" && !engines.empty())
        engines[0]->setAsyncWriterHooks({[waitWhileHeld](int fd, const void* data, size_t length) -> ssize_t {
                                             waitWhileHeld();
                                             return ::write(fd, data, length);
                                         },
                                         {}});
    if (holdText == "encoder" && !engines.empty())
        engines[0]->setVideoEncodeHookForTesting(waitWhileHeld);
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
    const double residentBefore = residentMB("VmRSS:");
    resetResidentPeak();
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
    const double residentPeak = residentMB("VmHWM:");
    held.store(false);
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
    bool uncounted = false;
    for (int i = 0; i < inputs; ++i) {
        BenchEngine& engine = *engines[size_t(i)];
        const QString path =
            engine.currentSegmentPathForDestinationUniqueID(QStringLiteral("D%1").arg(i)).value_or(QString());
        QString why;
        const std::optional<uint64_t> written = videoPackets(path, &why);
        const uint64_t captured = engine.captured.load();
        const BenchEngine::Loss loss = engine.loss(written.value_or(captured));
        std::printf("figure captured_frames_%d %llu frames\n", i, (unsigned long long)captured);
        if (written) {
            std::printf("figure written_frames_%d %llu frames\n", i, (unsigned long long)*written);
            std::printf("figure dropped_frames_%d %llu frames\n", i, (unsigned long long)loss.total());
        } else {
            std::fprintf(stderr, "record-bench: written_frames_%d and dropped_frames_%d not counted: %s\n", i,
                         i, qPrintable(why));
            // The held-back destination may stop before its first frame: nothing to count there.
            uncounted = uncounted || holdText == "none" || i != 0;
        }
        std::printf("figure device_skipped_frames_%d %llu frames\n", i,
                    (unsigned long long)std::max(loss.spanSkipped, loss.deviceSkipped));
        std::printf("figure encoder_dropped_frames_%d %llu frames\n", i, (unsigned long long)loss.duplicated);
        std::printf("figure start_recording_ms_%d %.1f ms\n", i, startMs[size_t(i)]);
        totalFrames += captured;
    }
    if (holdText != "none")
        std::printf("figure held_back_inputs 1 inputs\n");
    std::printf("figure rss_before_recording_mb %.0f MB\n", residentBefore);
    std::printf("figure peak_rss_mb %.0f MB\n", residentPeak);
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
    return uncounted ? 1 : 0;
}
