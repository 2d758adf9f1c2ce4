// Demuxing speed of the movie reader's paged, uncached file input against FFmpeg's own file
// protocol, on a 5 s 1080p50 ProRes HQ movie (FFmpeg's "prores" encoder, with grain so the
// frames have a real size), evicted from the page cache before each run (best of five each, in turns):
//   figure fileinput_mb_per_s <MB/s> MB/s       the ring, one stream
//   figure fileinput_reads <n> reads            system reads the ring made for it
//   figure ffmpeg_file_mb_per_s <MB/s> MB/s     FFmpeg's file protocol, same file
//   ratio fileinput_mbps_vs_ffmpeg_file <r>     ours over FFmpeg's (target: at least 0.9)
//   figure parallel8_min_stream_fps <fps> fps   eight copies demuxed at once, the slowest
//                                               stream's video frames per second (target: 50)
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchFiles.h"
#include "bench/BenchOptions.h"
#include "media/ffmpeg/QLNFileContext.h"
#include "platform/media/FFmpeg.h"

namespace
{

constexpr int kStreams = 8;

bool makeMovie(const QString& path)
{
    return bench::makeFFmpegFixture(path, {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=50", "-t", "5",
                                           "-vf", "noise=alls=12:allf=t+u", "-c:v", "prores", "-profile:v",
                                           "3", "-pix_fmt", "yuv422p10le", "-f", "mov"});
}

struct Run {
    double seconds = 0;
    int64_t bytes = 0;
    int64_t videoPackets = 0;
    uint64_t reads = 0;
    bool ok = false;
};

int64_t drain(AVFormatContext* ctx, int64_t* videoPackets)
{
    AVPacketPtr pkt = makeAVPacket();
    int64_t packets = 0;
    while (av_read_frame(ctx, pkt.get()) >= 0) {
        if (ctx->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            ++*videoPackets;
        av_packet_unref(pkt.get());
        ++packets;
    }
    return packets;
}

// As the movie reader reads a file: the ring under the demuxer, sized from the first packets.
Run demuxThroughRing(const QString& path)
{
    Run run;
    const auto start = std::chrono::steady_clock::now();
    QLNFileContext file;
    if (!file.openFile(path, false))
        return run;
    AVIOContextPtr io = makeAVIOContext(int(file.demuxerBufferSize), false, &file,
                                        &QLNFileContext::readPacket, nullptr, &QLNFileContext::seek);
    AVFormatContext* ctx = avformat_alloc_context();
    ctx->pb = io.get();
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&ctx, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return run;
    AVFormatInputPtr format(ctx);
    if (avformat_find_stream_info(ctx, nullptr) < 0)
        return run;
    const int v = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (v < 0)
        return run;
    AVStream* video = ctx->streams[v];
    // The sizing of initReading: the largest of the first ten video packets.
    AVPacketPtr pkt = makeAVPacket();
    int64_t largest = 0, lastDuration = 0;
    for (int sampled = 0; sampled < 10 && av_read_frame(ctx, pkt.get()) >= 0;) {
        if (pkt->stream_index == v) {
            largest = std::max<int64_t>(largest, pkt->size);
            lastDuration = pkt->duration;
            ++sampled;
            ++run.videoPackets;
        }
        av_packet_unref(pkt.get());
    }
    file.sizeMemoryPages(largest, lastDuration, video->duration, video->r_frame_rate, video->time_base, 0,
                         QStringLiteral("bench"));
    drain(ctx, &run.videoPackets);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.bytes = QFileInfo(path).size();
    run.reads = file.systemReadCount;
    run.ok = true;
    format.reset();
    return run;
}

Run demuxThroughFileProtocol(const QString& path)
{
    Run run;
    const auto start = std::chrono::steady_clock::now();
    AVFormatInputPtr format = openAVFormatInput(path);
    if (!format || avformat_find_stream_info(format.get(), nullptr) < 0)
        return run;
    drain(format.get(), &run.videoPackets);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.bytes = QFileInfo(path).size();
    run.ok = true;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    std::string folder = QDir::temp().filePath(QStringLiteral("vantrel-fileinput-bench")).toStdString();
    std::string streamsText = std::to_string(kStreams);
    const int parsed = bench::parseOptions(
        argc, argv, "Demuxing through the paged, uncached file input against FFmpeg's file protocol.",
        {{"--dir", "FOLDER", "where the test movie and its copies are kept, reused across runs", &folder},
         {"--streams", "N", "movies demuxed at once for the parallel figure", &streamsText}});
    if (parsed >= 0)
        return parsed;
    int streams = kStreams;
    if (!bench::positiveNumber("fileinput-bench", "--streams", streamsText, &streams))
        return 2;
    QCoreApplication app(argc, argv);
    av_log_set_level(AV_LOG_QUIET);
    const QString dirPath = QString::fromStdString(folder);
    QDir().mkpath(dirPath);
    const QString movie = QDir(dirPath).filePath(QStringLiteral("prores_hq_1080p50_5s.mov"));
    if (!makeMovie(movie))
        return 1;

    // Alternating runs, the best of each: the first run of the process also pays for the
    // demuxer's and decoder's one-time set-up, which is no part of either input, and which goes
    // first changes too, so that neither side finds what the other left in a cache below ours.
    Run ring, plain;
    for (int i = 0; i < 5; ++i) {
        Run r, p;
        if (i % 2) {
            bench::evictFromPageCache(movie);
            p = demuxThroughFileProtocol(movie);
        }
        bench::evictFromPageCache(movie);
        r = demuxThroughRing(movie);
        if (i % 2 == 0) {
            bench::evictFromPageCache(movie);
            p = demuxThroughFileProtocol(movie);
        }
        if (!r.ok || !p.ok)
            break;
        if (!ring.ok || r.seconds < ring.seconds)
            ring = r;
        if (!plain.ok || p.seconds < plain.seconds)
            plain = p;
    }
    if (!ring.ok || !plain.ok) {
        std::fprintf(stderr, "could not demux %s\n", qPrintable(movie));
        return 1;
    }
    const double ringMBps = double(ring.bytes) / 1e6 / ring.seconds;
    const double plainMBps = double(plain.bytes) / 1e6 / plain.seconds;
    std::printf("figure fileinput_mb_per_s %.1f MB/s\n", ringMBps);
    std::printf("figure fileinput_reads %llu reads\n", static_cast<unsigned long long>(ring.reads));
    std::printf("figure ffmpeg_file_mb_per_s %.1f MB/s\n", plainMBps);
    std::printf("ratio fileinput_mbps_vs_ffmpeg_file %.2f\n", ringMBps / plainMBps);
    std::fflush(stdout);

    // Copies of their own, so the streams share no cached pages.
    std::vector<QString> copies;
    for (int i = 0; i < streams; ++i) {
        const QString copy = QDir(dirPath).filePath(QStringLiteral("copy%1.mov").arg(i));
        if (QFileInfo(copy).size() != QFileInfo(movie).size()) {
            QFile::remove(copy);
            if (!QFile::copy(movie, copy)) {
                std::fprintf(stderr, "could not copy %s\n", qPrintable(movie));
                return 1;
            }
        }
        bench::evictFromPageCache(copy);
        copies.push_back(copy);
    }
    std::vector<Run> runs(copies.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < copies.size(); ++i)
        threads.emplace_back([&, i] { runs[i] = demuxThroughRing(copies[i]); });
    for (std::thread& t : threads)
        t.join();
    double slowest = 1e18;
    for (const Run& r : runs) {
        if (!r.ok)
            return 1;
        slowest = std::min(slowest, double(r.videoPackets) / r.seconds);
    }
    std::printf("figure parallel%d_min_stream_fps %.1f fps\n", streams, slowest);
    return 0;
}
