// Decoding through the decoder the factory picks, against ffmpeg decoding the same file to the
// same packed format with the same thread count, in the same run:
//   figure decode_fps_<codec>_<format> <fps> fps     ours: read + decode + convert
//   figure ffmpeg_decode_fps_<codec> <fps> fps       ffmpeg -threads N -i f -pix_fmt uyvy422 -f null -
//   ratio decode_fps_vs_ffmpeg_<codec> <r>           ours ("2vuy") over ffmpeg's (target: at least 0.9)
//   figure allocations_per_frame <n> allocations     heap allocations per frame once warm (2vuy)
// Files: 1080p50 ProRes 422 HQ (MOV), H.264 GOP 50 with B-frames in MOV and in TS.
#include <malloc.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <atomic>
#include <cstdio>
#include <thread>

#include "bench/BenchOptions.h"
#include "bench/FFmpegPeer.h"
#include "media/decoders/QLNDecoder.h"
#include "media/decoders/QLNFFmpegDecoder.h"
#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace
{

using bench::runFFmpeg;
std::atomic<long> g_allocations{0};
} // namespace

// Every heap allocation of the process, C++ and FFmpeg's alike, is counted.
extern "C" void* malloc(size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t s)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, s);
}
extern "C" void* realloc(void* p, size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
extern "C" int posix_memalign(void** out, size_t alignment, size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = __libc_memalign(alignment, n);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

namespace
{

struct Run {
    double fps = 0;
    double allocationsPerFrame = -1;
};

Run decodeFile(const QString& path, OSType format, int threads)
{
    Run run;
    QElapsedTimer timer;
    timer.start();
    QLNFFmpegMovieAssetReader reader(QUrl::fromLocalFile(path), QStringLiteral("bench"));
    reader.loadInfo(false, false);
    if (!reader.isValid())
        return run;
    std::unique_ptr<QLNDecoderProtocol> decoder = QLNDecoder::copyDecoderForAsset(&reader);
    if (!decoder)
        return run;
    if (auto* ffmpeg = dynamic_cast<QLNFFmpegDecoder*>(decoder.get()))
        ffmpeg->codecContext()->thread_count = threads;
    decoder->setMetalAPIEnabled(true);
    decoder->setBitDepth(10);
    decoder->setPixelFormat(format);
    decoder->setPixelBufferPoolSize(8);
    if (!decoder->setup())
        return run;
    AVPacketPtr packet = makeAVPacket();
    long frames = 0, warmFrames = 0, warmAllocations = 0;
    const auto handler = [&frames](bool, const QString&, const SampleBufferRef& s) { frames += s ? 1 : 0; };
    long packets = 0;
    while (reader.nextPacket(packet.get()) >= 0) {
        if (packet->stream_index != reader.videoStream()->index)
            continue;
        SampleBufferRef sample = reader.createCMSampleBufferWithVideoPacket(packet.get());
        const long before = g_allocations.load();
        decoder->decodeSampleBuffer(sample, true, handler);
        sample.reset();
        if (++packets > 20) {
            warmAllocations += g_allocations.load() - before;
            ++warmFrames;
        }
    }
    decoder->finish();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    run.fps = seconds > 0 ? double(frames) / seconds : 0;
    if (warmFrames > 0)
        run.allocationsPerFrame = double(warmAllocations) / double(warmFrames);
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    std::string secondsText = "2", threadsText = "0";
    const int parsed = bench::parseOptions(
        argc, argv, "Decoding 1080p50 ProRes and H.264 into 2vuy and v210, against ffmpeg on the same files.",
        {{"--seconds", "S", "length of each file", &secondsText},
         {"--threads", "N", "codec threads for both sides (0: automatic)", &threadsText}});
    if (parsed >= 0)
        return parsed;
    int seconds = 0;
    if (!bench::positiveNumber("decode-bench", "--seconds", secondsText, &seconds))
        return 2;
    char* end = nullptr;
    const long threads = std::strtol(threadsText.c_str(), &end, 10);
    if (threadsText.empty() || *end || threads < 0 || threads > 256) {
        std::fprintf(stderr, "decode-bench: --threads must be 0 or more, not \"%s\"\n", threadsText.c_str());
        return 2;
    }
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    struct Movie {
        const char* codec;
        const char* file;
        QStringList args;
    };
    const QStringList source{
        "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=50", "-t", QString::number(seconds)};
    const std::vector<Movie> movies = {
        {"prores", "prores.mov", {"-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le"}},
        {"h264_mov", "h264.mov", {"-c:v", "libx264", "-preset", "veryfast", "-g", "50", "-bf", "2"}},
        {"h264_ts", "h264.ts", {"-c:v", "libx264", "-preset", "veryfast", "-g", "50", "-bf", "2"}},
    };
    double worstRatio = 1e9;
    long worstAllocations = -1;
    for (const Movie& m : movies) {
        const QString path = dir.filePath(m.file);
        if (!runFFmpeg(source + m.args + QStringList{path}))
            return 1;
        double peerSeconds = 0;
        if (!runFFmpeg(
                {"-threads", QString::number(threads), "-i", path, "-pix_fmt", "uyvy422", "-f", "null", "-"},
                &peerSeconds))
            return 1;
        const double peerFPS = 50.0 * seconds / peerSeconds;
        Run packed;
        for (const auto& [name, format] :
             {std::pair{"2vuy", kCVPixelFormatType_422YpCbCr8}, {"v210", kCVPixelFormatType_422YpCbCr10}}) {
            const Run r = decodeFile(path, format, int(threads));
            std::printf("figure decode_fps_%s_%s %.1f fps\n", m.codec, name, r.fps);
            if (format == kCVPixelFormatType_422YpCbCr8)
                packed = r;
        }
        std::printf("figure ffmpeg_decode_fps_%s %.1f fps\n", m.codec, peerFPS);
        const double ratio = peerFPS > 0 ? packed.fps / peerFPS : 0;
        std::printf("ratio decode_fps_vs_ffmpeg_%s %.2f\n", m.codec, ratio);
        worstRatio = std::min(worstRatio, ratio);
        worstAllocations = std::max(worstAllocations, long(packed.allocationsPerFrame + 0.5));
    }
    std::printf("figure allocations_per_frame %ld allocations\n", worstAllocations);
    std::fflush(stdout);
    return 0;
}
