// The playout engine at work: playlists of ProRes 422 HQ and H.264 files played to a virtual
// output that paces the pulls, at 1080i50, 1080p50 and 1080p60, with the process held to 2 and
// to 8 processors. Per case: the time a pull takes (p99), the pulls that took more than a frame
// (late), the pictures handed out twice in a row (duplicated: an item or the mixer showing a frame
// again because the next was not ready), the C++
// heap allocations per frame once warm, and the CPU time per frame against ffmpeg decoding the same
// file to 'uyvy422' on as many threads and processors in the same run.
//
// Allocations: every thread's, counted from when the decoder pools are warm (the third item has
// played most of the way), each laid to the pull it came before. allocations_per_frame is all of them
// over the frames; steady_allocations_per_frame leaves out the pulls near an item change (from the
// request for the next item to 3 s later, and from 1 s before an item starts to 3 s after), where
// an item is opened, built and ended, and allocations_per_item_change is those over the changes.
// realtime_allocations_per_frame and realtime_allocations_per_item_change count apart those made on
// the threads a frame's way to the output waits on (the mixer's render thread and the output's
// pulling one), beside the others (opening, reading and decoding the items ahead of time).
// With --stacks N, per case on stderr: the counted allocations by thread (name) in and away from
// the item changes, and the N most frequent stacks of each (module+offset, for addr2line).
#include "bench/AllocationCounter.h"
#include "bench/AllocationStacks.h"
#include "bench/BenchOptions.h"
#include "bench/BenchStats.h"
#include "bench/FFmpegPeer.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <tuple>
#include <vector>

#include "playout/devices/QLNDeviceController.h"
#include "playout/engine/smart/QLNSmartEngineLib.h"
#include "playout/queue/QLNPlayoutItemKeys.h"

namespace
{
namespace key = QLNPlayoutItemKey;

// The counted allocations made on the render and pulling threads.
std::atomic<long> realtimeAllocationCount{0};
thread_local bool pullingThread = false;
std::atomic<bool> keepingStacks{false};

void noteAllocation(size_t n)
{
    char name[16] = {};
    if (pullingThread || (pthread_getname_np(pthread_self(), name, sizeof name) == 0 &&
                          std::strcmp(name, "renderingQueue") == 0))
        realtimeAllocationCount.fetch_add(1, std::memory_order_relaxed);
    if (keepingStacks.load(std::memory_order_relaxed))
        bench::keepAllocationStack(n);
}

double nowSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Holds the process (and the ffmpeg it starts) to the first n processors it may use.
bool restrictToProcessors(int n, const cpu_set_t& all)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < n; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &set);
            ++taken;
        }
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

// Runs the main queue (the engine's delegate calls) for a while, sleeping between its events: a
// loop polling processEvents would keep a processor busy and count as the engine's CPU time.
// `started` runs once the timer is set, so what it starts counting leaves the set-up out.
void runMainQueueFor(double seconds, const std::function<void()>& started = {})
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(std::chrono::milliseconds(qint64(seconds * 1000)));
    if (started)
        started();
    loop.exec();
}

// The playlist: the same file again and again, each a new item.
class LoopingPlaylist : public QLNEngineDelegate
{
public:
    LoopingPlaylist(QString path, double seconds) : m_path(std::move(path)), m_seconds(seconds) {}
    QVariantMap nextItemAfterItem(const QVariantMap&, bool, QVariantMap*) override
    {
        const int n = m_count.fetch_add(1);
        note(&asks);
        return {{key::itemURL, m_path},
                {key::itemDuration, m_seconds},
                {key::itemDisplayName, QStringLiteral("Item %1").arg(n)},
                {key::itemUniqueID, QStringLiteral("item-%1").arg(n)},
                {key::playlistItemUniqueID, QStringLiteral("item-%1").arg(n)}};
    }
    void itemWillChange(const QVariantMap&) override {}
    void itemDidChange(const QVariantMap&) override { note(&changes); }
    void queuedItemsDidChange(const QVariantList&) override {}
    void fadeOutItemDidChange(const QVariantMap&) override {}
    void fadeInItemDidChange(const QVariantMap&) override {}
    void itemDidStop(const QVariantMap&) override {}
    void logMessage(const QString&, int64_t, bool) override {}

    int asked() const { return m_count.load(); }
    // Steady-clock seconds of the requests for items and of the items' starts.
    std::mutex m;
    std::vector<double> asks, changes;

private:
    void note(std::vector<double>* times)
    {
        std::lock_guard lock(m);
        times->push_back(nowSeconds());
    }
    QString m_path;
    double m_seconds;
    std::atomic<int> m_count{0};
};

// What the output engine does on the output's thread: pull through the engine, keep the audio.
class TimedPuller : public QLNVideoOutputDelegate
{
public:
    TimedPuller(QLNSmartEngineLib* engine, double frameSeconds)
        : m_engine(engine), m_frameSeconds(frameSeconds)
    {
        waits.reserve(1 << 16);
        pulls.reserve(1 << 16);
        audio.resize(2002 * 16 * 4);
    }
    void videoOutputCopyNextPixelBuffer(QLNVideoOutput*, PixelBufferRef* pixelBuffer,
                                        const void** audioSamples, uint64_t, SampleBufferRef* cc,
                                        SampleBufferRef* tc, std::vector<QLNVANCPacketRef>*, bool, uint64_t,
                                        uint64_t) override
    {
        pullingThread = true;
        const auto start = std::chrono::steady_clock::now();
        const void* samples = nullptr;
        uint32_t count = 0;
        m_engine->copyNextPixelBuffer(pixelBuffer, &samples, &count, cc, tc);
        if (samples)
            std::memcpy(audio.data(), samples, std::min<size_t>(audio.size(), size_t(count) * bytesPerFrame));
        *audioSamples = audio.data();
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::lock_guard lock(m);
        if (!measuring)
            return;
        if (waits.size() < waits.capacity())
            waits.push_back(waited);
        if (pulls.size() < pulls.capacity())
            pulls.push_back({nowSeconds(), bench::allocationCount.load(std::memory_order_relaxed),
                             realtimeAllocationCount.load(std::memory_order_relaxed)});
        late += waited > m_frameSeconds ? 1 : 0;
        // The same picture again: the mixer repeating a frame it had no successor for in time, or
        // an item showing a frame again because the next was not decoded yet.
        duplicated += *pixelBuffer && pixelBuffer->get() == m_last ? 1 : 0;
        m_last = pixelBuffer->get();
        ++frames;
    }
    std::mutex m;
    bool measuring = false;
    std::vector<double> waits;
    // When each measured pull ended and the allocation counts (all, render and pull) then.
    std::vector<std::tuple<double, long, long>> pulls;
    uint64_t late = 0;
    uint64_t duplicated = 0;
    uint64_t frames = 0;
    uint32_t bytesPerFrame = 64;
    std::vector<uint8_t> audio;

private:
    QLNSmartEngineLib* m_engine;
    double m_frameSeconds;
    const PixelBuffer* m_last = nullptr;
};

struct Codec {
    const char* name;
    QStringList args;
};

} // namespace

int main(int argc, char** argv)
{
    std::string seconds = "60", threads = "2,8", modes = "1080i50,1080p50,1080p60", codecs = "prores,h264",
                stacksText = "0";
    if (const int status = bench::parseOptions(
            argc, argv, "Playout engine: playlists to a paced virtual output, against ffmpeg's decode.",
            {{"--seconds", "S", "seconds of playout per case", &seconds},
             {"--threads", "N,N", "processor counts (and ffmpeg -threads)", &threads},
             {"--modes", "M,M", "output modes", &modes},
             {"--codecs", "C,C", "prores and/or h264", &codecs},
             {"--stacks", "N", "print the N most frequent stacks of the counted allocations (0: none)",
              &stacksText}});
        status >= 0)
        return status;
    int stacks = 0;
    if (stacksText != "0" && !bench::positiveNumber(argv[0], "--stacks", stacksText, &stacks))
        return 2;
    QCoreApplication app(argc, argv);
    if (!QLNVideoMixer::defaultItemFactory()) {
        std::fprintf(stderr, "playout-bench: this build has no media items to play\n");
        return 1;
    }
    cpu_set_t all;
    sched_getaffinity(0, sizeof all, &all);
    QTemporaryDir dir;
    QLNDeviceController controller({QString(), nullptr, nullptr, std::nullopt});
    const double runSeconds = std::stod(seconds);
    long warmAllocations = 0, steadyAllocations = 0, changeAllocations = 0, realtimeAllocations = 0,
         realtimeChangeAllocations = 0;
    uint64_t warmFrames = 0, steadyFrames = 0, itemChanges = 0;

    for (const QString& modeName : QString::fromStdString(modes).split(',')) {
        const QLNDisplayModeRef mode = QLNDisplayMode::displayModeWithName(modeName);
        if (!mode) {
            std::fprintf(stderr, "playout-bench: unknown mode %s\n", qPrintable(modeName));
            return 2;
        }
        const QString rate = QStringLiteral("%1/%2").arg(mode->timeScale()).arg(mode->frameDuration());
        const QStringList interlace =
            mode->interlaced() ? QStringList{"-flags", "+ildct+ilme", "-top", "1"} : QStringList{};
        for (const QString& codecName : QString::fromStdString(codecs).split(',')) {
            const bool prores = codecName == QLatin1String("prores");
            // Ten seconds of a moving test picture with tone, the file every item of the list plays.
            const QString file = dir.filePath(QStringLiteral("%1-%2.mov").arg(codecName, modeName));
            const QStringList encode =
                prores ? QStringList{"-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le"}
                       : QStringList{"-c:v",     "libx264", "-preset", "veryfast",
                                     "-pix_fmt", "yuv420p", "-b:v",    "20M"};
            if (!bench::runFFmpeg(QStringList{"-f", "lavfi", "-i",
                                              QStringLiteral("testsrc2=size=1920x1080:rate=%1").arg(rate),
                                              "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000",
                                              "-t", "10"} +
                                  encode + interlace + QStringList{"-c:a", "pcm_s24le", "-ac", "2", file}))
                return 1;
            for (const QString& t : QString::fromStdString(threads).split(',')) {
                const int n = t.toInt();
                const QString name = QStringLiteral("%1_%2_%3t").arg(codecName, modeName).arg(n);
                restrictToProcessors(n, all);

                const QLNVideoOutputRef output = controller.createVirtualOutputWithName(
                    QStringLiteral("Bench %1").arg(name), QStringLiteral("bench-%1").arg(name), true);
                if (!output || !output->applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(mode) ||
                    !output->setBufferFormat(kCVPixelFormatType_422YpCbCr8)) {
                    std::fprintf(stderr, "playout-bench: no virtual output for %s\n", qPrintable(modeName));
                    return 1;
                }
                QLNSmartEngineLib engine;
                engine.videoMixer().setLogHandler([](const QString&, qint64, bool) {});
                LoopingPlaylist playlist(file, 10.0);
                engine.setOwnsOutput(false);
                engine.setEngineASBD(output->audioStreamBasicDescription());
                engine.setDelegate(&playlist);
                engine.setSelectedOutput(output);
                TimedPuller puller(&engine, mode->frameDurationAsCMTime().seconds());
                puller.bytesPerFrame = output->audioStreamBasicDescription().mBytesPerFrame;
                if (!engine.startEngine() || !engine.startPlayback()) {
                    std::fprintf(stderr, "playout-bench: the engine did not start\n");
                    return 1;
                }
                output->setDelegate(&puller);
                output->startPlayback();
                // Warm: the third item has played most of the way. A session takes the decoder pool
                // of the one before the last, and each pool grows to its peak over its first two
                // items (the second one's start overlaps the end of the item before it), so from
                // the fourth item on no pool grows.
                for (int waited = 0; playlist.asked() < 4 && waited < 50; ++waited)
                    runMainQueueFor(1.0);
                runMainQueueFor(2.0);
                const uint64_t repeatedBefore = engine.videoMixer().repeatedFrameCount();
                const double cpuBefore = cpuSeconds(RUSAGE_SELF);
                runMainQueueFor(runSeconds, [&puller, stacks] {
                    std::lock_guard lock(puller.m);
                    if (stacks > 0) {
                        bench::startKeepingAllocationStacks();
                        keepingStacks.store(true);
                    }
                    bench::allocationHook.store(&noteAllocation);
                    bench::allocationCount.store(0);
                    realtimeAllocationCount.store(0);
                    bench::allocationCounting.store(true);
                    puller.measuring = true;
                });
                bench::allocationCounting.store(false);
                bench::stopKeepingAllocationStacks();
                keepingStacks.store(false);
                const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
                uint64_t frames = 0, late = 0, duplicated = 0;
                std::vector<double> waits;
                std::vector<std::tuple<double, long, long>> pulls;
                {
                    std::lock_guard lock(puller.m);
                    puller.measuring = false;
                    frames = puller.frames;
                    late = puller.late;
                    duplicated = puller.duplicated;
                    waits = puller.waits;
                    pulls = puller.pulls;
                }
                {
                    std::lock_guard lock(playlist.m);
                    auto nearChange = [&](double t) {
                        for (double a : playlist.asks)
                            if (t >= a && t <= a + 3.0)
                                return true;
                        for (double c : playlist.changes)
                            if (t >= c - 1.0 && t <= c + 3.0)
                                return true;
                        return false;
                    };
                    long before = 0, realtimeBefore = 0;
                    for (const auto& [t, count, realtime] : pulls) {
                        if (nearChange(t)) {
                            changeAllocations += count - before;
                            realtimeChangeAllocations += realtime - realtimeBefore;
                        } else {
                            steadyAllocations += count - before;
                            ++steadyFrames;
                        }
                        before = count;
                        realtimeBefore = realtime;
                    }
                    if (!pulls.empty())
                        for (double c : playlist.changes)
                            itemChanges +=
                                c >= std::get<0>(pulls.front()) && c <= std::get<0>(pulls.back()) ? 1 : 0;
                    if (stacks > 0) {
                        const auto near = [&](const bench::AllocationStack& a) {
                            return nearChange(a.seconds);
                        };
                        const auto away = [&](const bench::AllocationStack& a) {
                            return !nearChange(a.seconds);
                        };
                        const std::string c = name.toStdString();
                        std::fprintf(stderr, "case %s\n", c.c_str());
                        bench::printAllocationThreads("threads away from item changes", away);
                        bench::printAllocationThreads("threads near item changes", near);
                        bench::printAllocationStacks(stacks, "stacks away from item changes", away);
                        bench::printAllocationStacks(stacks, "stacks near item changes", near);
                    }
                }
                std::printf("figure mixer_repeated_frames_%s %llu frames\n", name.toStdString().c_str(),
                            (unsigned long long)(engine.videoMixer().repeatedFrameCount() - repeatedBefore));
                warmAllocations += bench::allocationCount.load();
                realtimeAllocations += realtimeAllocationCount.load();
                warmFrames += frames;
                output->stopPlaybackWithReason(QStringLiteral("done"));
                output->setDelegate(nullptr);
                engine.stopEngine();

                // The peer: the same file decoded and converted on as many threads and processors.
                const double ffmpegBefore = cpuSeconds(RUSAGE_CHILDREN);
                if (!bench::runFFmpeg({"-threads", QString::number(n), "-i", file, "-f", "rawvideo",
                                       "-pix_fmt", "uyvy422", "-y", "/dev/null"}))
                    return 1;
                const double ffmpegCpuPerFrame =
                    (cpuSeconds(RUSAGE_CHILDREN) - ffmpegBefore) / (10.0 * mode->frameRate());
                const double oursPerFrame = frames ? cpu / double(frames) : 0;
                const std::string c = name.toStdString();
                std::printf("figure pull_wait_p99_%s %.3f ms\n", c.c_str(),
                            1000 * bench::percentile(waits, 0.99));
                std::printf("figure late_frames_%s %llu frames\n", c.c_str(), (unsigned long long)late);
                std::printf("figure duplicated_frames_%s %llu frames\n", c.c_str(),
                            (unsigned long long)duplicated);
                std::printf("ratio cpu_per_frame_vs_ffmpeg_%s %.3f\n", c.c_str(),
                            ffmpegCpuPerFrame > 0 ? oursPerFrame / ffmpegCpuPerFrame : 0.0);
                std::fflush(stdout);
            }
            sched_setaffinity(0, sizeof all, &all);
        }
    }
    std::printf("figure allocations_per_frame %.2f allocations\n",
                warmFrames ? double(warmAllocations) / double(warmFrames) : 0.0);
    std::printf("figure steady_allocations_per_frame %.3f allocations\n",
                steadyFrames ? double(steadyAllocations) / double(steadyFrames) : 0.0);
    std::printf("figure allocations_per_item_change %.0f allocations\n",
                itemChanges ? double(changeAllocations) / double(itemChanges) : 0.0);
    std::printf("figure realtime_allocations_per_frame %.3f allocations\n",
                warmFrames ? double(realtimeAllocations) / double(warmFrames) : 0.0);
    std::printf("figure realtime_allocations_per_item_change %.1f allocations\n",
                itemChanges ? double(realtimeChangeAllocations) / double(itemChanges) : 0.0);
    return 0;
}
