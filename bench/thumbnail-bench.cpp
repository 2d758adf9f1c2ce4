// JPEG thumbnails at 320x180 of 1080p50 H.264 (long GOP) and ProRes files at random times, four
// generators at once, against ffmpeg making the same JPEGs four processes at a time in the same
// run (ffmpeg -noaccurate_seek -ss T -i f -frames:v 1 -fps_mode passthrough -s 320x180 out.jpg:
// the first frame decoded after the key frame before T, as ours; ffmpeg's default constant-rate
// output would drop the frames before T and so decode on to T, which is other work):
//   figure thumbnails_per_s <n> thumbnails/s            ours, whole requests (open, seek, decode, JPEG)
//   figure ffmpeg_thumbnails_per_s <n> thumbnails/s     ffmpeg's, its process start-up taken out
//   figure ffmpeg_startup_ms <ms> ms                    ffmpeg -version timed alone
//   ratio thumbnails_per_s_vs_ffmpeg <r>                ours over ffmpeg's (target: at least 1.0)
//   figure max_decodes_per_thumbnail <n> samples        the most video samples one thumbnail decoded (<= 25)
//   figure raw_thumbnail_copied_bytes <n> bytes         format 2 at 1920x1080: bytes of the results that
//                                                       are not the decoded frame's own memory (0)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "bench/BenchOptions.h"
#include "bench/FFmpegPeer.h"
#include "media/readers/QLNAssetThumbnailGenerator.h"

namespace
{

constexpr int kParallel = 4;
constexpr int kWidth = 320;
constexpr int kHeight = 180;

struct Job {
    QString path;
    double time = 0;
};

// Milliseconds of one ffmpeg process that does nothing: the median of a few.
double ffmpegStartupMs()
{
    std::vector<double> runs;
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer timer;
        timer.start();
        QProcess p;
        p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-version")});
        p.waitForFinished(-1);
        runs.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

// Runs every job, kParallel at a time, through run(job index); the seconds it all took.
template <typename Run> double runParallel(size_t count, Run run)
{
    std::atomic<size_t> next{0};
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < kParallel; ++lane)
        lanes.emplace_back([&] {
            for (size_t i = next++; i < count; i = next++)
                run(i);
        });
    for (std::thread& t : lanes)
        t.join();
    return double(timer.nsecsElapsed()) / 1e9;
}

struct Answer {
    BlockBufferRef data;
    int64_t bytesPerRow = 0;
    int decodes = 0;
    PixelBufferRef frame;
};

Answer askGenerator(const Job& job, int32_t width, int32_t height, int32_t format, bool observe)
{
    Answer answer;
    std::binary_semaphore done(0);
    auto generator = QLNAssetThumbnailGenerator::create(QUrl::fromLocalFile(job.path));
    if (observe)
        generator->setKeptFrameObserver([&answer](const PixelBufferRef& frame) { answer.frame = frame; });
    generator->thumbnailWithDimensions(width, height, job.time, false, format,
                                       [&](const BlockBufferRef& data, int64_t bytesPerRow) {
                                           answer.data = data;
                                           answer.bytesPerRow = bytesPerRow;
                                           answer.decodes = generator->lastStatistics().decodedSamples;
                                           done.release();
                                       });
    done.acquire();
    return answer;
}

} // namespace

int main(int argc, char** argv)
{
    std::string countText = "100", secondsText = "4";
    const int parsed = bench::parseOptions(
        argc, argv,
        "JPEG thumbnails of 1080p50 H.264 and ProRes at random times, four at once, against ffmpeg making "
        "the same JPEGs four at a time; raw 1920x1080 thumbnails checked for copies.",
        {{"--count", "N", "thumbnails, shared between the two files", &countText},
         {"--seconds", "S", "length of each file", &secondsText}});
    if (parsed >= 0)
        return parsed;
    int count = 0, seconds = 0;
    if (!bench::positiveNumber("thumbnail-bench", "--count", countText, &count) ||
        !bench::positiveNumber("thumbnail-bench", "--seconds", secondsText, &seconds))
        return 2;
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QStringList source{
        "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=50", "-t", QString::number(seconds)};
    const QString h264 = dir.filePath(QStringLiteral("h264.mov"));
    const QString prores = dir.filePath(QStringLiteral("prores.mov"));
    if (!bench::runFFmpeg(source + QStringList{"-c:v", "libx264", "-preset", "veryfast", "-g", "50", "-bf",
                                               "2", "-pix_fmt", "yuv420p", h264}) ||
        !bench::runFFmpeg(source + QStringList{"-c:v", "prores_ks", "-profile:v", "2", prores}))
        return 1;

    std::vector<Job> jobs;
    QRandomGenerator random(20261217);
    for (int i = 0; i < count; ++i)
        jobs.push_back({i % 2 ? prores : h264, random.bounded(double(seconds) - 0.1)});

    // Ours.
    std::atomic<int> made{0};
    std::atomic<int> maxDecodes{0};
    const double oursSeconds = runParallel(jobs.size(), [&](size_t i) {
        const Answer a =
            askGenerator(jobs[i], kWidth, kHeight, QLNAssetThumbnailGenerator::FormatJPEG, false);
        if (a.data && a.data->dataLength() > 0)
            ++made;
        int seen = maxDecodes.load();
        while (a.decodes > seen && !maxDecodes.compare_exchange_weak(seen, a.decodes)) {
        }
    });
    if (made.load() != count) {
        std::fprintf(stderr, "thumbnail-bench: %d of %d thumbnails made\n", made.load(), count);
        return 1;
    }

    // ffmpeg, the same JPEGs.
    const double startupMs = ffmpegStartupMs();
    std::atomic<bool> peerFailed{false};
    const double peerWall = runParallel(jobs.size(), [&](size_t i) {
        const QString out = dir.filePath(QStringLiteral("ffmpeg-%1.jpg").arg(i));
        if (!bench::runFFmpeg({"-noaccurate_seek", "-ss", QString::number(jobs[i].time, 'f', 3), "-i",
                               jobs[i].path, "-frames:v", "1", "-fps_mode", "passthrough", "-s",
                               QStringLiteral("%1x%2").arg(kWidth).arg(kHeight), out}))
            peerFailed = true;
    });
    if (peerFailed)
        return 1;
    // Each lane ran count / kParallel processes, each paying the start-up once.
    const double peerSeconds = std::max(1e-3, peerWall - startupMs / 1000.0 * double(count) / kParallel);

    // Raw BGRA at full size: the result must be the decoded frame's own memory.
    long copied = 0;
    for (int i = 0; i < 6; ++i) {
        const Answer a = askGenerator(jobs[size_t(i) % jobs.size()], 1920, 1080,
                                      QLNAssetThumbnailGenerator::FormatBGRA, true);
        if (!a.data || !a.frame) {
            std::fprintf(stderr, "thumbnail-bench: no raw thumbnail\n");
            return 1;
        }
        const bool ownMemory = a.data->contiguousData() == a.frame->baseAddress() &&
                               a.data->dataLength() == a.frame->bytesPerRow() * size_t(a.frame->height());
        if (!ownMemory)
            copied += long(a.data->dataLength());
    }

    const double ours = double(count) / oursSeconds;
    const double peer = double(count) / peerSeconds;
    std::printf("figure thumbnails_per_s %.1f thumbnails/s\n", ours);
    std::printf("figure ffmpeg_thumbnails_per_s %.1f thumbnails/s\n", peer);
    std::printf("figure ffmpeg_startup_ms %.1f ms\n", startupMs);
    std::printf("ratio thumbnails_per_s_vs_ffmpeg %.2f\n", ours / peer);
    std::printf("figure max_decodes_per_thumbnail %d samples\n", maxDecodes.load());
    std::printf("figure raw_thumbnail_copied_bytes %ld bytes\n", copied);
    std::fflush(stdout);
    return 0;
}
