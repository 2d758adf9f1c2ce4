// The movie reader's packets and seeks against a plain libavformat loop over the same file in
// the same run (the file evicted from the page cache before each read; best of --runs, taken in
// turns: a read of these files lasts tens of milliseconds, and a loaded machine's I/O varies):
//   figure <movie>_packets_per_s <n> packets/s          the reader's sample buffers, whole file
//                                                       (reading loop; the open is <movie>_open_ms)
//   ratio <movie>_packets_per_s_vs_libavformat <r>      ours over av_read_frame's (target >= 0.9)
//   ratio <movie>_packets_per_s_vs_ring_loop <r>        ours over the same loop through our paged
//                                                       input: the reader's own cost per packet
//   figure copied_bytes_per_packet <n> bytes            bytes our code allocated per sample buffer
//                                                       in blocks of 1 KiB or more (a copy of
//                                                       packet data would need one)
//   figure own_allocations_per_packet <n> allocations   our allocations per sample buffer, warm
//   figure seek_p99_ms <ms> ms                          100 precise seeks to frame times, H.264 TS,
//                                                       each from a file evicted from the cache
//   ratio seek_ms_vs_libavformat <r>                    ours over libavformat doing the same: back
//                                                       a GOP before the target, on to the key
//                                                       frame, then read to the target frame
//   figure packets_per_seek <n> packets                 packets demuxed per seek (all streams)
//   figure gops_per_seek <n> GOPs                       the same in GOPs of all streams (target <= 2)
// Movies: 1080p50 ProRes HQ with 16 channels of PCM in MOV, 1080p50 H.264 (GOP 50, B-frames)
// with AAC in MPEG-TS; made once with ffmpeg and kept in the folder.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "bench/AllocationCounter.h"
#include "bench/BenchFiles.h"
#include "bench/BenchOptions.h"
#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"
#include "platform/media/FFmpeg.h"

namespace
{

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool makeMovie(const QString& path, const QStringList& args)
{
    return bench::makeFFmpegFixture(path, args + QStringList{"-f", path.endsWith(".ts") ? "mpegts" : "mov"});
}

struct ReadRun {
    double seconds = 0;
    double openSeconds = 0;
    uint64_t packets = 0;
    uint64_t allocations = 0; // over the second half of the file (warm)
    uint64_t allocatedBytes = 0;
    uint64_t warmPackets = 0;
};

ReadRun readWithReader(const QString& path)
{
    ReadRun run;
    const auto start = Clock::now();
    QLNFFmpegMovieAssetReader reader(QUrl::fromLocalFile(path), QStringLiteral("bench"));
    reader.loadInfo(false, false);
    if (!reader.isValid())
        return run;
    reader.initReading();
    run.openSeconds = since(start);
    int32_t track = 0;
    uint64_t allocations = 0, bytes = 0;
    while (SampleBufferRef s = reader.nextSampleBufferForTrackIndex(&track)) {
        ++run.packets;
        if (run.packets == 200) {
            allocations = uint64_t(bench::allocationCount.load());
            bytes = uint64_t(bench::largeAllocationBytes.load());
        }
        s.reset(); // handed back before the next one, as a session does once it has decoded it
    }
    if (run.packets > 200) {
        run.allocations = uint64_t(bench::allocationCount.load()) - allocations;
        run.allocatedBytes = uint64_t(bench::largeAllocationBytes.load()) - bytes;
        run.warmPackets = run.packets - 200;
    }
    run.seconds = since(start);
    // The reader drops what it read from the page cache on a queue of its own: done before the
    // peer reads, which it would otherwise slow down.
    reader.close();
    QLNFileContext::sharedCacheDropQueue()->sync([] {});
    return run;
}

ReadRun readWithLibavformat(const QString& path)
{
    ReadRun run;
    const auto start = Clock::now();
    AVFormatInputPtr format = openAVFormatInput(path);
    if (!format || avformat_find_stream_info(format.get(), nullptr) < 0)
        return run;
    run.openSeconds = since(start);
    AVPacketPtr packet = makeAVPacket();
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        ++run.packets;
        av_packet_unref(packet.get());
    }
    run.seconds = since(start);
    return run;
}

struct Warm {
    double copiedBytesPerPacket = 0;
    double allocationsPerPacket = 0;
};

// The same plain loop through the reader's paged input: what is left of the gap is the reader's
// own work per packet.
ReadRun readThroughRing(const QString& path)
{
    ReadRun run;
    const auto start = Clock::now();
    QLNFileContext file;
    if (!file.openFile(path, false))
        return run;
    AVIOContextPtr io = makeAVIOContext(int(file.demuxerBufferSize), false, &file,
                                        &QLNFileContext::readPacket, nullptr, &QLNFileContext::seek);
    AVFormatContext* ctx = avformat_alloc_context();
    ctx->pb = io.get();
    ctx->probesize = 10485760;
    ctx->flags |= AVFMT_FLAG_GENPTS | AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&ctx, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return run;
    AVFormatInputPtr format(ctx);
    if (avformat_find_stream_info(ctx, nullptr) < 0)
        return run;
    const int v = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (v < 0)
        return run;
    AVStream* video = ctx->streams[v];
    AVPacketPtr packet = makeAVPacket();
    int64_t largest = 0, lastDuration = 0;
    for (int sampled = 0; sampled < 10 && av_read_frame(ctx, packet.get()) >= 0;) {
        ++run.packets;
        if (packet->stream_index == v) {
            largest = std::max<int64_t>(largest, packet->size);
            lastDuration = packet->duration;
            ++sampled;
        }
        av_packet_unref(packet.get());
    }
    file.sizeMemoryPages(largest, lastDuration, video->duration, video->r_frame_rate, video->time_base, 0,
                         QStringLiteral("bench"));
    run.openSeconds = since(start);
    while (av_read_frame(ctx, packet.get()) >= 0) {
        ++run.packets;
        av_packet_unref(packet.get());
    }
    run.seconds = since(start);
    format.reset();
    return run;
}

bool comparePackets(const char* name, const QString& path, int runs, Warm* warm)
{
    ReadRun ours, theirs, ring;
    for (int i = 0; i < runs; ++i) {
        bench::evictFromPageCache(path);
        const ReadRun r = readThroughRing(path);
        if (!ring.packets || r.seconds - r.openSeconds < ring.seconds - ring.openSeconds)
            ring = r;
        bench::evictFromPageCache(path);
        const ReadRun o = readWithReader(path);
        bench::evictFromPageCache(path);
        const ReadRun t = readWithLibavformat(path);
        if (!o.packets || !t.packets)
            return false;
        if (!ours.packets || o.seconds - o.openSeconds < ours.seconds - ours.openSeconds)
            ours = o;
        if (!theirs.packets || t.seconds - t.openSeconds < theirs.seconds - theirs.openSeconds)
            theirs = t;
    }
    // The reading loops; opening (stream information, descriptions, the first packets sampled)
    // is a figure of its own.
    const double oursRate = double(ours.packets) / (ours.seconds - ours.openSeconds);
    const double theirRate = double(theirs.packets) / (theirs.seconds - theirs.openSeconds);
    std::printf("figure %s_packets_per_s %.0f packets/s\n", name, oursRate);
    std::printf("figure %s_libavformat_packets_per_s %.0f packets/s\n", name, theirRate);
    std::printf("ratio %s_packets_per_s_vs_libavformat %.2f\n", name, oursRate / theirRate);
    const double ringRate = double(ring.packets) / (ring.seconds - ring.openSeconds);
    std::printf("figure %s_ring_loop_packets_per_s %.0f packets/s\n", name, ringRate);
    std::printf("ratio %s_packets_per_s_vs_ring_loop %.2f\n", name, oursRate / ringRate);
    std::printf("figure %s_open_ms %.1f ms (libavformat %.1f ms)\n", name, ours.openSeconds * 1000,
                theirs.openSeconds * 1000);
    if (ours.warmPackets) {
        warm->copiedBytesPerPacket =
            std::max(warm->copiedBytesPerPacket, double(ours.allocatedBytes) / double(ours.warmPackets));
        warm->allocationsPerPacket =
            std::max(warm->allocationsPerPacket, double(ours.allocations) / double(ours.warmPackets));
    }
    std::fflush(stdout);
    return true;
}

// A precise seek done with libavformat alone: back one GOP (1 s) before the target, on to the
// first key frame, then read until the target frame's packet.
uint64_t seekWithLibavformat(AVFormatContext* ctx, int video, int64_t target, int64_t gop)
{
    if (av_seek_frame(ctx, video, target - gop, AVSEEK_FLAG_BACKWARD) < 0)
        return 0;
    AVPacketPtr packet = makeAVPacket();
    uint64_t videoPackets = 0;
    bool key = false;
    while (av_read_frame(ctx, packet.get()) >= 0) {
        const bool isVideo = packet->stream_index == video;
        const int64_t dts = packet->dts;
        key = key || (isVideo && (packet->flags & AV_PKT_FLAG_KEY));
        av_packet_unref(packet.get());
        if (!isVideo)
            continue;
        ++videoPackets;
        if (key && dts != AV_NOPTS_VALUE && dts >= target)
            break;
    }
    return videoPackets;
}

bool compareSeeks(const QString& path, int count)
{
    QLNFFmpegMovieAssetReader reader(QUrl::fromLocalFile(path), QStringLiteral("bench"));
    reader.loadInfo(false, false);
    if (!reader.isValid())
        return false;
    reader.initReading();
    AVFormatInputPtr format = openAVFormatInput(path);
    if (!format || avformat_find_stream_info(format.get(), nullptr) < 0)
        return false;
    const int video = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0)
        return false;
    // Packets of all streams in one GOP (1 s): the unit of packets_per_seek's target.
    uint64_t total = 0;
    {
        AVPacketPtr p = makeAVPacket();
        while (av_read_frame(format.get(), p.get()) >= 0) {
            ++total;
            av_packet_unref(p.get());
        }
    }
    const double packetsPerGOP = double(total) / reader.duration().seconds();
    const AVRational tb = format->streams[video]->time_base;
    const int64_t start =
        format->streams[video]->start_time == AV_NOPTS_VALUE ? 0 : format->streams[video]->start_time;
    const int frames = int(reader.duration().seconds() * reader.framerate()) - 1;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pick(0, std::max(frames - 1, 0));
    std::vector<double> ours, theirs;
    uint64_t videoPackets = 0; // every packet demuxed, in fact
    uint64_t seekCalls = 0;
    int32_t track = 0;
    for (int i = 0; i < count; ++i) {
        const double seconds = pick(random) / reader.framerate();
        const uint64_t before = reader.demuxedPacketCount();
        // Each seek from the disk: the reader drops what it reads from the cache, and neither
        // side may find what the other has just read there.
        bench::evictFromPageCache(path);
        auto t0 = Clock::now();
        reader.seekToTime(seconds, true, false);
        // the first sample is what a session waits for
        SampleBufferRef first = reader.nextSampleBufferForTrackIndex(&track);
        ours.push_back(since(t0) * 1000);
        (void)first;
        seekCalls += reader.seekContext().seekCount;
        const uint64_t read = reader.demuxedPacketCount() - before;
        const int64_t target = start + int64_t(std::llround(seconds * tb.den / tb.num));
        QLNFileContext::sharedCacheDropQueue()->sync([] {}); // our drops, made before the peer reads
        bench::evictFromPageCache(path);
        t0 = Clock::now();
        const uint64_t peerVideo = seekWithLibavformat(format.get(), video, target, tb.den / tb.num);
        theirs.push_back(since(t0) * 1000);
        (void)peerVideo;
        videoPackets += read;
    }
    std::vector<double> sorted = ours;
    std::sort(sorted.begin(), sorted.end());
    const double p99 =
        sorted[std::min<size_t>(sorted.size() - 1, size_t(std::ceil(0.99 * double(sorted.size()))) - 1)];
    double oursTotal = 0, theirsTotal = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        oursTotal += ours[i];
        theirsTotal += theirs[i];
    }
    std::printf("figure seek_p99_ms %.2f ms\n", p99);
    std::printf("figure seek_mean_ms %.2f ms\n", oursTotal / double(ours.size()));
    std::printf("figure libavformat_seek_mean_ms %.2f ms\n", theirsTotal / double(theirs.size()));
    std::printf("ratio seek_ms_vs_libavformat %.2f\n", oursTotal / theirsTotal);
    std::printf("figure packets_per_seek %.1f packets\n", double(videoPackets) / double(count));
    std::printf("figure gops_per_seek %.2f GOPs\n", double(videoPackets) / double(count) / packetsPerGOP);
    std::printf("figure demuxer_seeks_per_seek %.2f seeks\n", double(seekCalls) / double(count));
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    bench::allocationCounting = true; // the reading loops read the counters as they go
    std::string folder = QDir::temp().filePath(QStringLiteral("vantrel-moviereader-bench")).toStdString();
    std::string seeks = "100";
    std::string runsText = "9";
    const int parsed = bench::parseOptions(
        argc, argv, "Packets and precise seeks of the movie reader against a plain libavformat loop.",
        {{"--dir", "FOLDER", "where the test movies are made and kept", &folder},
         {"--seeks", "N", "precise seeks to measure", &seeks},
         {"--runs", "N", "whole-file reads of each side, the best taken", &runsText}});
    if (parsed >= 0)
        return parsed;
    QCoreApplication app(argc, argv);
    av_log_set_level(AV_LOG_QUIET);
    const QDir dir(QString::fromStdString(folder));
    QDir().mkpath(dir.path());
    const QString prores = dir.filePath("prores_hq_1080p50_pcm16.mov");
    const QString h264 = dir.filePath("h264_1080p50_gop50.ts");
    if (!makeMovie(prores, {"-f",         "lavfi",     "-i",       "testsrc2=size=1920x1080:rate=50",
                            "-f",         "lavfi",     "-i",       "sine=sample_rate=48000",
                            "-t",         "4",         "-map",     "0",
                            "-map",       "1",         "-c:v",     "prores",
                            "-profile:v", "3",         "-pix_fmt", "yuv422p10le",
                            "-c:a",       "pcm_s24le", "-ac",      "16"}) ||
        !makeMovie(h264, {"-f",
                          "lavfi",
                          "-i",
                          "testsrc2=size=1920x1080:rate=50",
                          "-f",
                          "lavfi",
                          "-i",
                          "sine=sample_rate=48000",
                          "-t",
                          "10",
                          "-map",
                          "0",
                          "-map",
                          "1",
                          "-c:v",
                          "libx264",
                          "-preset",
                          "superfast",
                          "-g",
                          "50",
                          "-keyint_min",
                          "50",
                          "-sc_threshold",
                          "0",
                          "-bf",
                          "3",
                          "-pix_fmt",
                          "yuv420p",
                          "-c:a",
                          "aac"}))
        return 1;
    Warm warm;
    const int runs = std::max(1, std::atoi(runsText.c_str()));
    if (!comparePackets("prores_pcm16", prores, runs, &warm) ||
        !comparePackets("h264_ts", h264, runs, &warm)) {
        std::fprintf(stderr, "could not read the movies\n");
        return 1;
    }
    std::printf("figure copied_bytes_per_packet %.1f bytes\n", warm.copiedBytesPerPacket);
    std::printf("figure own_allocations_per_packet %.2f allocations\n", warm.allocationsPerPacket);
    if (!compareSeeks(h264, std::max(1, std::atoi(seeks.c_str())))) {
        std::fprintf(stderr, "could not seek in %s\n", qPrintable(h264));
        return 1;
    }
    return 0;
}
