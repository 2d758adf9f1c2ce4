// The sound-file reader and the reader factory against libavformat, on files made by ffmpeg
// (kept in a folder and reused across runs), read from the page cache:
//   figure audio_read_mb_s <MB/s> MB/s        a 10-minute 48 kHz 16-channel 24-bit WAV and a
//                                             320 kb/s MP3 read through the audio reader
//   ratio audio_read_vs_ffmpeg <r>            ours over `ffmpeg -i f -c copy -f null -` on the
//                                             same files, same run (target: at least 0.9)
//   figure allocations_per_buffer <n>         pool allocations per buffer once warm (target 0)
//   figure load_info_ms <ms> ms               information of 100 mixed files through the factory
//   ratio load_info_vs_libavformat <r>        ours over avformat_open_input +
//                                             avformat_find_stream_info on the same files, in
//                                             the same process (target: at most 1.2)
//   ratio load_info_cpu_vs_libavformat <r>    the same in processor time of the whole process
//                                             (all threads), which a loaded machine disturbs less
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <semaphore>
#include <string>
#include <vector>

#include "bench/BenchFiles.h"
#include "bench/BenchOptions.h"
#include "media/readers/QLNAssetReader.h"
#include "media/readers/QLNAudioAssetReader.h"
#include "platform/media/FFmpeg.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace
{

// Reads the file once so both sides start from the page cache.
void warm(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    while (!f.read(size_t(8) << 20).isEmpty()) {
    }
}

struct AudioRun {
    double seconds = 0;
    int64_t bytes = 0;
    int64_t buffers = 0;
    int64_t warmBuffers = 0;
    size_t warmAllocations = 0;
    size_t allocations = 0;
};

AudioRun readThroughReader(const QString& path)
{
    AudioRun run;
    QElapsedTimer timer;
    timer.start();
    QLNAudioAssetReader reader(QUrl::fromLocalFile(path), QStringLiteral("bench"));
    reader.loadInfo();
    reader.initReading();
    while (SampleBufferRef b = reader.nextSampleBufferForTrackIndex(nullptr)) {
        run.bytes += int64_t(b->dataBuffer()->dataLength());
        if (++run.buffers == 100) {
            run.warmBuffers = run.buffers;
            run.warmAllocations = reader.poolAllocationCount();
        }
    }
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.allocations = reader.poolAllocationCount();
    return run;
}

double ffmpegCopySeconds(const QString& path)
{
    QElapsedTimer timer;
    timer.start();
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {"-v", "error", "-i", path, "-map", "0:a", "-c", "copy", "-f", "null", "-"});
    p.waitForFinished(-1);
    return timer.nsecsElapsed() / 1e9;
}

// Processor time of the whole process (every thread), in milliseconds: on a loaded machine the
// wall-clock figures mostly measure waiting for a processor, this the work done.
double processCPUMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct LoadTime {
    double wallMs = 0;
    double cpuMs = 0;
};

LoadTime loadThroughFactory(const std::vector<QString>& files)
{
    QElapsedTimer timer;
    timer.start();
    const double cpu = processCPUMilliseconds();
    for (const QString& path : files) {
        auto reader =
            QLNAssetReader::assetReaderWithMediaURL(QUrl::fromLocalFile(path), QStringLiteral("bench"));
        if (!reader)
            continue;
        std::binary_semaphore done(0);
        reader->loadInfoWithMetadata(true, [&] { done.release(); });
        done.acquire();
        if (!reader->isValid())
            std::fprintf(stderr, "not valid: %s (%d)\n", qPrintable(path), reader->validationError());
    }
    return {timer.nsecsElapsed() / 1e6, processCPUMilliseconds() - cpu};
}

LoadTime loadThroughLibavformat(const std::vector<QString>& files)
{
    QElapsedTimer timer;
    timer.start();
    const double cpu = processCPUMilliseconds();
    for (const QString& path : files) {
        AVFormatContext* ctx = nullptr;
        if (avformat_open_input(&ctx, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
            continue;
        avformat_find_stream_info(ctx, nullptr);
        avformat_close_input(&ctx);
    }
    return {timer.nsecsElapsed() / 1e6, processCPUMilliseconds() - cpu};
}

void keepBest(LoadTime* best, const LoadTime& run)
{
    best->wallMs = std::min(best->wallMs, run.wallMs);
    best->cpuMs = std::min(best->cpuMs, run.cpuMs);
}
} // namespace

int main(int argc, char** argv)
{
    std::string dirText = QDir::temp().filePath(QStringLiteral("vantrel-reader-bench")).toStdString();
    std::string minutesText = "10";
    std::string onlyText = "all";
    if (const int status = bench::parseOptions(
            argc, argv, "The sound-file reader and the reader factory against libavformat.",
            {{"--dir", "FOLDER", "where the files are made and kept across runs", &dirText},
             {"--minutes", "N", "length of the two sound files", &minutesText},
             {"--only", "PART", "all, audio (the sound files) or load (the information of 100 files)",
              &onlyText}});
        status >= 0)
        return status;
    int minutes = 0;
    if (!bench::positiveNumber("reader-bench", "--minutes", minutesText, &minutes))
        return 2;
    if (onlyText != "all" && onlyText != "audio" && onlyText != "load") {
        std::fprintf(stderr, "reader-bench: --only must be all, audio or load, not \"%s\"\n",
                     onlyText.c_str());
        return 2;
    }
    const bool audio = onlyText != "load", load = onlyText != "audio";
    QCoreApplication app(argc, argv);
    const QDir dir(QString::fromStdString(dirText));
    if (!QDir().mkpath(dir.path()))
        return 1;
    const QString seconds = QString::number(minutes * 60);
    const QString wav = dir.filePath(QStringLiteral("tone-%1min-16ch-24.wav").arg(minutes));
    const QString mp3 = dir.filePath(QStringLiteral("tone-%1min-320k.mp3").arg(minutes));
    if (audio &&
        (!bench::makeFFmpegFixture(
             wav, {"-f", "lavfi", "-i", "sine=f=440:r=48000:d=" + seconds, "-af",
                   "pan=16c|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0|c6=c0|c7=c0|c8=c0|c9=c0|c10=c0|c11=c0|c12=c0|"
                   "c13=c0|c14=c0|c15=c0",
                   "-c:a", "pcm_s24le"}) ||
         !bench::makeFFmpegFixture(mp3, {"-f", "lavfi", "-i", "sine=f=440:r=48000:d=" + seconds, "-ac", "2",
                                         "-c:a", "libmp3lame", "-b:a", "320k"})))
        return 1;

    // Mixed files for the information load, ten of each kind.
    std::vector<QString> mixed;
    const QStringList video{"-f", "lavfi", "-i", "testsrc=s=320x240:d=1:r=25"};
    const QStringList still{"-f", "lavfi", "-i", "testsrc=s=320x240", "-frames:v", "1"};
    const QStringList sound{"-f", "lavfi", "-i", "sine=d=1"};
    const std::vector<std::pair<QString, QStringList>> kinds{
        {"mov", video}, {"mxf", video + QStringList{"-c:v", "mpeg2video"}},
        {"ts", video},  {"mkv", video},
        {"avi", video}, {"png", still},
        {"jpg", still}, {"wav", sound},
        {"mp3", sound}, {"m4a", sound}};
    for (int i = 0; i < 10; ++i)
        for (const auto& [suffix, args] : kinds) {
            const QString path = dir.filePath(QStringLiteral("mixed-%1.%2").arg(i).arg(suffix));
            if (!bench::makeFFmpegFixture(path, args))
                return 1;
            mixed.push_back(path);
        }

    double ours = 0, theirs = 0;
    int64_t bytes = 0, buffers = 0, allocations = 0;
    for (const QString& path : audio ? std::vector<QString>{wav, mp3} : std::vector<QString>{}) {
        warm(path);
        const AudioRun run = readThroughReader(path);
        const double peer = ffmpegCopySeconds(path);
        std::printf("figure audio_read_mb_s_%s %.1f MB/s\n", qPrintable(QFileInfo(path).suffix()),
                    run.bytes / run.seconds / 1e6);
        std::printf("ratio audio_read_vs_ffmpeg_%s %.2f\n", qPrintable(QFileInfo(path).suffix()),
                    peer / run.seconds);
        ours += run.seconds;
        theirs += peer;
        bytes += run.bytes;
        buffers += run.buffers - run.warmBuffers;
        allocations += int64_t(run.allocations - run.warmAllocations);
    }
    if (audio) {
        std::printf("figure audio_read_mb_s %.1f MB/s\n", bytes / ours / 1e6);
        std::printf("ratio audio_read_vs_ffmpeg %.2f\n", theirs / ours);
        std::printf("figure allocations_per_buffer %.4f allocations\n",
                    buffers ? double(allocations) / buffers : 0.0);
    }
    if (!load)
        return 0;

    for (const QString& path : mixed)
        warm(path);
    loadThroughFactory(mixed); // first pass: the type database, codecs and queues set up
    loadThroughLibavformat(mixed);
    LoadTime best{1e300, 1e300}, bestPeer{1e300, 1e300};
    for (int i = 0; i < 3; ++i) {
        keepBest(&best, loadThroughFactory(mixed));
        keepBest(&bestPeer, loadThroughLibavformat(mixed));
    }
    // Where the time goes: each kind alone, ours over the peer.
    for (size_t k = 0; k < kinds.size(); ++k) {
        std::vector<QString> same;
        for (size_t i = k; i < mixed.size(); i += kinds.size())
            same.push_back(mixed[i]);
        LoadTime kindOurs{1e300, 1e300}, kindPeer{1e300, 1e300};
        for (int i = 0; i < 3; ++i) {
            keepBest(&kindOurs, loadThroughFactory(same));
            keepBest(&kindPeer, loadThroughLibavformat(same));
        }
        const QByteArray kind = kinds[k].first.toLatin1();
        std::printf("figure load_info_ms_%s %.2f ms\n", kind.constData(), kindOurs.wallMs);
        std::printf("ratio load_info_vs_libavformat_%s %.2f\n", kind.constData(),
                    kindOurs.wallMs / kindPeer.wallMs);
        std::printf("ratio load_info_cpu_vs_libavformat_%s %.2f\n", kind.constData(),
                    kindOurs.cpuMs / kindPeer.cpuMs);
    }
    std::printf("figure load_info_ms %.1f ms\n", best.wallMs);
    std::printf("figure load_info_libavformat_ms %.1f ms\n", bestPeer.wallMs);
    std::printf("figure load_info_cpu_ms %.1f ms\n", best.cpuMs);
    std::printf("figure load_info_libavformat_cpu_ms %.1f ms\n", bestPeer.cpuMs);
    std::printf("ratio load_info_vs_libavformat %.2f\n", best.wallMs / bestPeer.wallMs);
    std::printf("ratio load_info_cpu_vs_libavformat %.2f\n", best.cpuMs / bestPeer.cpuMs);
    return 0;
}
