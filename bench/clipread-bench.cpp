// Records four test-signal inputs (1080p50 ProRes 422 HQ, 16 channels of PCM) into growing files,
// then reads the four files at once with one recorded-clip reader each and prints the read rate,
// the reads per one-second block and the block allocations per frame once warm; dd reads the
// same bytes of the same files (O_DIRECT, the reader's block size) in the same run for the ratio.
// Last, four slow-motion sessions at rate 0.5 are pulled at 50 frames per second and the p99 of
// a pull is printed.
//   clipread-bench [--seconds S] [--files DIR] [--out DIR] [--pulls N]
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "bench/BenchFiles.h"
#include "bench/BenchOptions.h"
#include "bench/BenchRecorder.h"
#include "media/readers/QLNReplayClipAssetReader.h"
#include "media/sessions/QLNReplayClipSession.h"
#include "platform/testing/TestSignalPlugin.h"
#include "recorder/encoders/QLNEncoderSettingsKeys.h"
#include "recorder/engine/QLNRecorderEngine.h"
#include "recorder/engine/QLNRecordingSettingsKeys.h"

namespace
{

// Gives the recorder fixed names: whatever tokens, recorder or date come in, the name text is
// "clip", so nothing in it varies between runs.
class ClipBenchEngine : public bench::RecorderEngine
{
public:
    using RecorderEngine::RecorderEngine;
    std::optional<QString> displayName() override { return QStringLiteral("Bench Input"); }
    std::optional<QString> stringValueWithTokensForRecorder(const QVariantList&, const QString&,
                                                            const QString&, const QString&, const QDateTime&,
                                                            bool, const QString&, uint64_t) override
    {
        return QStringLiteral("clip");
    }
};

// Input i records as clip0 to clip3. The edit-while-ingest setting belongs to the case being
// measured, files that are still growing, so dropping it would change what the readers are given.
QVariantMap clipBenchDestination(int i, const QString& folder)
{
    return bench::proResDestination(i, folder, fourCC("apch"), QStringLiteral("clip%1").arg(i),
                                    {{DestinationQTEditWhileIngestUpdate, true}});
}

// Records the four files into folder; their paths, or none on a failure.
QStringList recordClips(const QString& folder, double seconds)
{
    // Declared before the engines, so it is destroyed after them: they hold inputs that come from
    // this plugin.
    testsignal::Plugin plugin;
    if (!plugin.isLoaded())
        return {};
    std::vector<std::unique_ptr<ClipBenchEngine>> engines;
    for (int i = 0; i < 4; ++i) {
        const QLNVideoInputRef in = plugin.input(i);
        if (!in)
            return {};
        in->setSettingsDictionary({{QStringLiteral("displayModeName"), QStringLiteral("1080p50")}});
        auto engine = std::make_unique<ClipBenchEngine>(in);
        // This limit is what ends a recording, since nothing below calls a stop. 4 s becomes
        // 4000/1000, so lengths are exact to a millisecond.
        engine->setMaximalRecordingDuration(MediaTime::makeWithSeconds(seconds, 1000));
        // The handler captures this local by reference, which holds only because get() blocks
        // until the value is set. It has to be called once: a second set_value would throw.
        std::promise<bool> started;
        engine->startInputWithCompletionHandler([&](bool ok, const QString&) { started.set_value(ok); });
        if (!started.get_future().get())
            return {};
        engines.push_back(std::move(engine));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int i = 0; i < 4; ++i)
        if (!engines[size_t(i)]->startRecording(QVariantList{clipBenchDestination(i, folder)}, {}))
            return {};
    // The engines record at the same time, so waiting for them in turn takes about as long as the
    // slowest one. Events are still processed meanwhile, and the paths are read only after
    // waitForFinishedRecordings has returned for every engine.
    for (auto& engine : engines) {
        while (engine->isRecording()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        engine->waitForFinishedRecordings();
    }
    QStringList paths;
    // An engine without a path is skipped, which leaves fewer than four paths, and main treats
    // that as a failed recording.
    for (int i = 0; i < 4; ++i)
        if (const auto p =
                engines[size_t(i)]->currentSegmentPathForDestinationUniqueID(QStringLiteral("D%1").arg(i)))
            paths.append(*p);
    return paths;
}

// What one reader reports. The byte count is worked out from whole blocks rather than summed from
// samples, and blockSize and headerSize are kept so that dd can be pointed at the same range.
struct ReadResult {
    int64_t bytes = 0;
    int64_t frames = 0;
    int64_t reads = 0;
    int64_t blocks = 0;
    size_t warmAllocations = 0;
    uint64_t blockSize = 0;
    uint64_t headerSize = 0;
    bool ok = false;
};

// Loads the file (the header is not part of the figure), waits for the start, then reads to the end.
ReadResult readClip(const QString& path, std::shared_future<void> start)
{
    ReadResult r;
    QLNReplayClipAssetReader reader(QUrl::fromLocalFile(path), -1, -1, 0, 0, 0, QStringLiteral("bench"));
    reader.loadInfo();
    if (reader.isValid())
        reader.initReading();
    // Even an invalid reader waits here and returns with ok still false, so main sees the failure
    // when it collects the results.
    start.wait();
    if (!reader.isValid())
        return r;
    const int64_t R = reader.roundedFramesPerSecond();
    size_t allocationsAfterFirstBlock = 0;
    while (SampleBufferRef s = reader.nextSampleBufferForTrackIndex(nullptr)) {
        // Only video samples advance the count; audio stops at the first test. At 50 frames per
        // second the pool's count is noted on the 50th frame, so later allocations are the warm
        // ones. A clip shorter than one second never gets there, and then all its allocations
        // count as warm.
        if (s->mediaType() == kCMMediaType_Video && ++r.frames == R)
            allocationsAfterFirstBlock = reader.poolAllocationCount();
    }
    r.reads = reader.readCount();
    // Rounded up to whole one-second blocks: at 50 frames per second, 200 frames give 249 / 50 = 4
    // blocks and 201 frames give 250 / 50 = 5.
    r.blocks = (r.frames + R - 1) / R;
    r.blockSize = reader.bytesPerSecond();
    r.headerSize = reader.usedHeaderSize();
    r.bytes = int64_t(r.blocks) * int64_t(r.blockSize);
    r.warmAllocations = reader.poolAllocationCount() - allocationsAfterFirstBlock;
    r.ok = true;
    return r;
}

// Called before each of the two timed passes. Otherwise pages left by the recording or by the
// previous pass could be served from memory instead of the disk.
void dropCache(const QStringList& paths)
{
    for (const QString& p : paths)
        bench::evictFromPageCache(p);
}

// The counters are atomic because the sessions report through their own delegate queues while main
// polls the values.
class PullDelegate : public QLNDecompressionSessionDelegate
{
public:
    void decompressionSessionIsReadyForPlayback(QLNSessionBase*) override { ready.fetch_add(1); }
    void decompressionSessionDidInitialize(QLNSessionBase*) override { initialized.fetch_add(1); }
    void decompressionSessionDidReadAllFrames(QLNSessionBase*) override {}
    void decompressionSessionDidDecompressAllFrames(QLNSessionBase*) override {}
    void decompressionSessionDidBecomeInvalid(QLNSessionBase*) override {}
    bool shouldInverseFieldOrder() override { return false; }
    std::atomic<int> ready{0};
    std::atomic<int> initialized{0};
};

} // namespace

int main(int argc, char** argv)
{
    std::string seconds = "4";
    std::string files;
    std::string out;
    std::string pulls = "150";
    if (const int rc = bench::parseOptions(
            argc, argv, "Recorded-clip reading of four 1080p50 ProRes 422 HQ growing files, and slow motion.",
            {{"--seconds", "S", "length of each recording", &seconds},
             {"--files", "DIR", "read the four .mov files of DIR instead of recording", &files},
             {"--out", "DIR", "record into DIR and keep the files", &out},
             {"--pulls", "N", "output frames pulled from each slow-motion session", &pulls}});
        rc >= 0)
        return rc;
    QCoreApplication app(argc, argv);

    // Lives until main returns and then deletes its directory, so recordings made without --out
    // are gone after the run.
    QTemporaryDir temp;
    QStringList paths;
    // --files wins over --out and --seconds. The names are sorted, so a directory with more than
    // four clips gives the same four each time.
    if (!files.empty()) {
        const QDir dir(QString::fromStdString(files));
        for (const QString& f : dir.entryList({QStringLiteral("*.mov")}, QDir::Files, QDir::Name))
            paths.append(dir.filePath(f));
    } else {
        paths = recordClips(out.empty() ? temp.path() : QString::fromStdString(out), std::stod(seconds));
    }
    if (paths.size() < 4) {
        std::fprintf(stderr, "clipread-bench: no four recordings\n");
        return 1;
    }
    paths = paths.mid(0, 4);

    // Ours: four readers at once.
    dropCache(paths);
    std::vector<std::future<ReadResult>> jobs;
    // One promise releases all the readers together. Each job holds its own copy of the shared
    // future, and std::launch::async gives each its own thread; deferred jobs would run one after
    // another inside get().
    std::promise<void> go;
    const std::shared_future<void> start = go.get_future().share();
    for (const QString& p : paths)
        jobs.push_back(std::async(std::launch::async, [p, start] { return readClip(p, start); }));
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the four headers are loaded by then
    QElapsedTimer timer;
    timer.start();
    go.set_value();
    std::vector<ReadResult> results;
    for (auto& j : jobs)
        results.push_back(j.get());
    // Runs from the release to the end of the slowest reader, so the rate below is that of the
    // four together.
    const double ourSeconds = double(timer.nsecsElapsed()) / 1e9;
    int64_t bytes = 0, frames = 0, reads = 0, blocks = 0;
    size_t warm = 0;
    for (const ReadResult& r : results) {
        if (!r.ok) {
            std::fprintf(stderr, "clipread-bench: a recording could not be read\n");
            return 1;
        }
        bytes += r.bytes;
        frames += r.frames;
        reads += r.reads;
        blocks += r.blocks;
        warm += r.warmAllocations;
    }

    // The peer: dd of the same blocks with the same block size, without the page cache.
    dropCache(paths);
    std::vector<std::unique_ptr<QProcess>> dds;
    timer.restart();
    for (size_t i = 0; i < 4; ++i) {
        auto dd = std::make_unique<QProcess>();
        // skip_bytes makes skip a byte offset instead of a number of blocks, so dd starts right
        // after the header and reads count blocks of the reader's size. All four are started
        // before any is waited for, to load the disk as the readers did.
        dd->start(QStringLiteral("dd"),
                  {QStringLiteral("if=") + paths[int(i)], QStringLiteral("of=/dev/null"),
                   QStringLiteral("bs=%1").arg(results[i].blockSize),
                   QStringLiteral("skip=%1").arg(results[i].headerSize),
                   QStringLiteral("count=%1").arg(results[i].blocks),
                   QStringLiteral("iflag=direct,skip_bytes"), QStringLiteral("status=none")});
        dds.push_back(std::move(dd));
    }
    for (auto& dd : dds)
        dd->waitForFinished(600000);
    const double ddSeconds = double(timer.nsecsElapsed()) / 1e9;

    const double ours = double(bytes) / ourSeconds / 1e6;
    const double peer = double(bytes) / ddSeconds / 1e6;
    std::printf("figure clip_read_mb_s %.1f MB/s\n", ours);
    std::printf("figure dd_direct_mb_s %.1f MB/s\n", peer);
    // Both rates divide the same byte count, so this is dd's time over ours: 1.8 s against 2.0 s
    // gives 0.900, and above 1 the reader is the faster.
    std::printf("ratio clip_read_vs_dd %.3f\n", ours / peer);
    std::printf("figure reads_per_block %.3f reads\n", blocks > 0 ? double(reads) / double(blocks) : 0.0);
    std::printf("figure allocations_per_frame %.3f allocations\n",
                frames > 0 ? double(warm) / double(frames) : 0.0);
    std::fflush(stdout);

    // Four slow-motion sessions at 0.5 on a 50 frames per second output.
    const int N = std::stoi(pulls);
    // Sized once and never grown, because each session keeps the address of its element. Declared
    // before the sessions, so it also outlives them.
    std::vector<PullDelegate> delegates(4);
    std::vector<std::shared_ptr<QLNReplayClipSession>> sessions;
    for (size_t i = 0; i < 4; ++i) {
        auto s = QLNReplayClipSession::create(QUrl::fromLocalFile(paths[int(i)]), QStringLiteral("bench"),
                                              0.5, -1, -1, 0, 0, 0, &delegates[i],
                                              dispatch::createSerial(QStringLiteral("bench.delegate")));
        // The settings below need an initialized session: the out point is taken from its
        // duration.
        while (delegates[i].initialized.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s->setBufferFormat(kCVPixelFormatType_422YpCbCr8);
        s->setInPointInSeconds(0);
        s->setOutPointInSeconds(s->duration().seconds());
        s->setStartPositionInSeconds(0);
        // One output frame lasts 20 ms, the pace of the pullers below. At rate 0.5 the default 150
        // pulls cover 3 s of output and 1.5 s of the clip, well inside a 4 s recording.
        s->setOutputFrameDuration(MediaTime::make(1, 50));
        s->setAllowedBufferPercentage(0.25);
        if (!s->startBuffering()) {
            std::fprintf(stderr, "clipread-bench: a session did not start\n");
            return 1;
        }
        sessions.push_back(std::move(s));
    }
    // No puller starts until every session is ready, so the first pulls are not measured against a
    // buffer still filling.
    for (auto& d : delegates)
        while (d.ready.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<std::future<std::pair<std::vector<double>, std::vector<double>>>> pullers;
    for (auto& s : sessions)
        pullers.push_back(std::async(std::launch::async, [s, N] {
            std::vector<double> us, cpu;
            auto next = std::chrono::steady_clock::now();
            for (int i = 0; i < N; ++i) {
                // Deadlines advance from the previous deadline, not from the end of the pull, so
                // delays do not add up. After a 25 ms pull the next deadline has already passed
                // and the next pull starts at once.
                next += std::chrono::milliseconds(20);
                std::this_thread::sleep_until(next);
                timespec c0{}, c1{};
                const auto t0 = std::chrono::steady_clock::now();
                ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
                // The frame is held to the end of the iteration, so releasing it falls outside
                // both clocks, as does the call after the timing.
                SampleBufferRef frame = s->nextVideoSampleBuffer();
                ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
                const auto t1 = std::chrono::steady_clock::now();
                s->setAllowedBufferPercentage(0.25);
                us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
                // The nanosecond difference may be negative across a second boundary and the sum
                // still holds: from 1 s 999999000 ns to 2 s 1000 ns is 1000000 - 999998 = 2 us.
                cpu.push_back(double(c1.tv_sec - c0.tv_sec) * 1e6 + double(c1.tv_nsec - c0.tv_nsec) / 1e3);
            }
            return std::make_pair(us, cpu);
        }));
    std::vector<double> all, allCPU;
    for (auto& p : pullers) {
        const auto [us, cpu] = p.get();
        all.insert(all.end(), us.begin(), us.end());
        allCPU.insert(allCPU.end(), cpu.begin(), cpu.end());
    }
    // Sorts its argument in place. Four sessions of 150 pulls give 600 values and index 594, the
    // sixth largest; an empty list gives 0.
    const auto p99 = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
    };
    // Wall time includes the pulling thread being descheduled while the four decoders run.
    std::printf("figure slowmo_pull_us_p99 %.1f us\n", p99(all));
    std::printf("figure slowmo_pull_cpu_us_p99 %.1f us\n", p99(allCPU));
    for (auto& s : sessions) {
        s->discard();
        // The queue is serial, so this empty block returns only after the callbacks queued before
        // it have run, while the delegates still exist.
        s->delegateQueue()->sync([] {});
    }
    return 0;
}
