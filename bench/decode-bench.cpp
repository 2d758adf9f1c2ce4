// Decoding through the decoder the factory picks, set up as the application sets it up (its
// threads, its flags), against ffmpeg decoding the same file to the same packed format with the
// same thread count, in the same run:
//   figure decode_fps_<codec>_<format> <fps> fps     ours: read + decode + convert, from an opened
//                                                    reader (ffmpeg's -benchmark time, too, starts
//                                                    with its input opened and probed)
//   figure decode_threads_<codec> <n> threads        the codec threads ours ran with
//   figure ffmpeg_decode_fps_<codec> <fps> fps       ffmpeg -threads N -i f -pix_fmt uyvy422 -f null -
//   ratio decode_fps_vs_ffmpeg_<codec> <r>           ours ("2vuy") over ffmpeg's
//   ratio decode_fps_vs_ffmpeg_low_delay_<codec> <r> where our decoder asks libavcodec for low delay
//                                                    (H.264 in TS), the same against ffmpeg -flags
//                                                    low_delay on the same threads: like with like
//   ratio decode_fps_vs_ffmpeg_low_delay <r>         the worst of those (target: at least 0.9)
//   figure allocations_per_frame <n> allocations     heap allocations per frame once warm (2vuy),
//                                                    the whole process's (worst file)
//   figure allocations_per_frame_<owner>[_<codec>]   the same split by owner in a short extra pass:
//                                                    "ours" (the decoding thread outside libavcodec),
//                                                    "libavcodec" (inside its decoding calls and on its
//                                                    threads), "elsewhere" (our other threads)
//   figure own_allocations_per_frame[_<codec>] <n>   in that pass, those made by our code itself: no
//                                                    FFmpeg frame on the stack between the allocation
//                                                    and our code (target: 0)
// Files: 1080p50 ProRes 422 HQ (MOV), H.264 GOP 50 with B-frames in MOV and in TS.
#include <dlfcn.h>
#include <execinfo.h>
#include <malloc.h>
#include <pthread.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/BenchOptions.h"
#include "bench/FFmpegPeer.h"
#include "media/decoders/QLNDecoder.h"
#include "media/decoders/QLNFFmpegDecoder.h"
#include "media/decoders/QLNVideoToolboxDecoder.h"
#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"
#include "platform/media/FFmpeg.h"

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

// Attribution of each counted allocation:
// - libavcodec's own when it happens inside a decoding call of ours into libavcodec or libswscale
//   (sending, receiving, flushing, scaling) or on a thread with no frame of this program on its
//   stack (libavcodec's workers);
// - ours when it happens anywhere else on the decoding thread (our code, and the FFmpeg utility
//   calls it makes: packets, buffer references, frames);
// - elsewhere when it happens on another thread of ours (timers, queues: not decoding work).
enum class Owner { Ours, Libavcodec, Elsewhere };
const char* const kOwnerNames[] = {"ours", "libavcodec", "elsewhere"};
std::atomic<bool> g_attributing{false};
std::atomic<long> g_owned[3] = {};
// Made by our code itself: the stack holds no FFmpeg frame between the allocation and our code.
std::atomic<long> g_own{0};
pthread_t g_decodingThread{};
thread_local bool t_inHook = false;
const void* g_programBase = nullptr;
const void* g_libavBases[2] = {};

constexpr int kStackDepth = 40;
constexpr size_t kMaximumStacks = 1 << 16;
struct Stack {
    void* frames[kStackDepth];
    int depth;
    Owner owner;
    bool own;
};
Stack* g_stacks = nullptr; // the attributed allocations' stacks, when asked for
std::atomic<size_t> g_stackCount{0};

const void* moduleOf(const void* address)
{
    Dl_info info;
    return dladdr(address, &info) ? info.dli_fbase : nullptr;
}

// FFmpeg's libraries (libavcodec, libavutil, libswscale, ...), by file name.
bool isFFmpegModule(const void* address)
{
    Dl_info info;
    if (!dladdr(address, &info) || !info.dli_fname)
        return false;
    const char* slash = std::strrchr(info.dli_fname, '/');
    const char* name = slash ? slash + 1 : info.dli_fname;
    return std::strncmp(name, "libav", 5) == 0 || std::strncmp(name, "libsw", 5) == 0;
}

bool isDecodingCall(const void* address)
{
    Dl_info info;
    if (!dladdr(address, &info) || !info.dli_sname ||
        (info.dli_fbase != g_libavBases[0] && info.dli_fbase != g_libavBases[1]))
        return false;
    for (const char* name : {"avcodec_send_packet", "avcodec_receive_frame", "avcodec_flush_buffers",
                             "sws_scale", "sws_scale_frame"})
        if (std::strcmp(info.dli_sname, name) == 0)
            return true;
    return false;
}

// caller: the return address into whoever called the allocation function.
void attribute(const void* caller)
{
    void* frames[kStackDepth];
    const int depth = backtrace(frames, kStackDepth);
    // The first frames are this hook's own, up to the allocation function; the caller may be our
    // code as well (a direct malloc).
    int first = 0;
    while (first < depth && frames[first] != caller)
        ++first;
    if (first == depth) {
        first = 0;
        while (first < depth && moduleOf(frames[first]) == g_programBase)
            ++first;
    }
    bool sawOurs = false, libav = false, own = false, throughFFmpeg = false;
    for (int i = first; i < depth && !sawOurs; ++i) {
        if (moduleOf(frames[i]) != g_programBase) {
            throughFFmpeg = throughFFmpeg || isFFmpegModule(frames[i]);
            continue;
        }
        sawOurs = true;
        libav = i > first && isDecodingCall(frames[i - 1]);
        own = !throughFFmpeg;
    }
    Owner owner = Owner::Libavcodec;
    if (sawOurs && !libav)
        owner = pthread_equal(pthread_self(), g_decodingThread) ? Owner::Ours : Owner::Elsewhere;
    g_owned[int(owner)].fetch_add(1, std::memory_order_relaxed);
    if (own)
        g_own.fetch_add(1, std::memory_order_relaxed);
    if (g_stacks) {
        const size_t at = g_stackCount.fetch_add(1, std::memory_order_relaxed);
        if (at < kMaximumStacks) {
            std::memcpy(g_stacks[at].frames, frames + first, sizeof(void*) * size_t(depth - first));
            g_stacks[at].depth = depth - first;
            g_stacks[at].owner = owner;
            g_stacks[at].own = own;
        }
    }
}

void countAllocation(const void* caller)
{
    if (t_inHook)
        return; // the attribution's own
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (g_attributing.load(std::memory_order_relaxed)) {
        t_inHook = true;
        attribute(caller);
        t_inHook = false;
    }
}

} // namespace

// Every heap allocation of the process, C++ and FFmpeg's alike, is counted.
extern "C" void* malloc(size_t n)
{
    countAllocation(__builtin_return_address(0));
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t s)
{
    countAllocation(__builtin_return_address(0));
    return __libc_calloc(n, s);
}
extern "C" void* realloc(void* p, size_t n)
{
    countAllocation(__builtin_return_address(0));
    return __libc_realloc(p, n);
}
extern "C" int posix_memalign(void** out, size_t alignment, size_t n)
{
    countAllocation(__builtin_return_address(0));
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
    int threads = 0;       // the codec's, where our decoder exposes it (0: libavcodec's choice)
    bool lowDelay = false; // our decoder asked libavcodec for low delay
    double allocationsPerFrame = -1;
    double ownedPerFrame[3] = {-1, -1, -1}; // attributed runs only, by Owner
    double ownPerFrame = -1;                // attributed runs only: made by our code itself
};

constexpr long kWarmUpPackets = 20;
constexpr long kAttributedPackets = 40;

// attributedPackets > 0: a short pass of that many packets after the warm-up, each allocation
// attributed (slower: not timed).
Run decodeFile(const QString& path, OSType format, long attributedPackets = 0)
{
    Run run;
    QLNFFmpegMovieAssetReader reader(QUrl::fromLocalFile(path), QStringLiteral("bench"));
    reader.loadInfo(false, false);
    if (!reader.isValid())
        return run;
    // From here on, as ffmpeg's figure: its timing starts once its input is open and probed.
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QLNDecoderProtocol> decoder = QLNDecoder::copyDecoderForAsset(&reader);
    if (!decoder)
        return run;
    decoder->setMetalAPIEnabled(true);
    decoder->setBitDepth(10);
    decoder->setPixelFormat(format);
    decoder->setPixelBufferPoolSize(8);
    if (!decoder->setup())
        return run;
    if (auto* ffmpeg = dynamic_cast<QLNFFmpegDecoder*>(decoder.get())) {
        run.threads = ffmpeg->codecContext()->thread_count;
        run.lowDelay = ffmpeg->codecContext()->flags & AV_CODEC_FLAG_LOW_DELAY;
    } else if (auto* toolbox = dynamic_cast<QLNVideoToolboxDecoder*>(decoder.get());
               toolbox && toolbox->decompressionSession()) {
        run.threads = toolbox->decompressionSession()->threadCount();
    }
    AVPacketPtr packet = makeAVPacket();
    long frames = 0, warmFrames = 0, warmAllocations = 0;
    const auto handler = [&frames](bool, const QString&, const SampleBufferRef& s) { frames += s ? 1 : 0; };
    long packets = 0;
    long ownedBefore[3];
    for (int o = 0; o < 3; ++o)
        ownedBefore[o] = g_owned[o].load();
    const long ownBefore = g_own.load();
    g_decodingThread = pthread_self();
    while (reader.nextPacket(packet.get()) >= 0) {
        if (packet->stream_index != reader.videoStream()->index)
            continue;
        SampleBufferRef sample = reader.createCMSampleBufferWithVideoPacket(packet.get());
        const bool warm = ++packets > kWarmUpPackets;
        if (warm && attributedPackets > 0)
            g_attributing.store(true);
        const long before = g_allocations.load();
        decoder->decodeSampleBuffer(sample, true, handler);
        sample.reset();
        if (warm) {
            warmAllocations += g_allocations.load() - before;
            ++warmFrames;
        }
        g_attributing.store(false);
        if (attributedPackets > 0 && warmFrames >= attributedPackets)
            break;
    }
    decoder->finish();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    run.fps = seconds > 0 ? double(frames) / seconds : 0;
    if (warmFrames > 0) {
        run.allocationsPerFrame = double(warmAllocations) / double(warmFrames);
        if (attributedPackets > 0) {
            for (int o = 0; o < 3; ++o)
                run.ownedPerFrame[o] = double(g_owned[o].load() - ownedBefore[o]) / double(warmFrames);
            run.ownPerFrame = double(g_own.load() - ownBefore) / double(warmFrames);
        }
    }
    return run;
}

// The most frequent stacks of the attributed allocations, those made by our code itself first, one
// frame a line as "module(+offset)": feed the offsets to addr2line -f -C -e <module>.
void printStacks(int count)
{
    const size_t n = std::min(g_stackCount.load(), kMaximumStacks);
    using Key = std::tuple<bool, Owner, std::vector<void*>>;
    std::map<Key, long> tally;
    for (size_t i = 0; i < n; ++i)
        ++tally[{g_stacks[i].own, g_stacks[i].owner,
                 std::vector<void*>(g_stacks[i].frames, g_stacks[i].frames + g_stacks[i].depth)}];
    std::vector<std::pair<long, Key>> sorted;
    for (const auto& [stack, times] : tally)
        sorted.emplace_back(times, stack);
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        if (std::get<0>(a.second) != std::get<0>(b.second))
            return std::get<0>(a.second);
        return a.first > b.first;
    });
    int printed[2] = {0, 0};
    for (const auto& [times, stack] : sorted) {
        const auto& [own, owner, frames] = stack;
        if (printed[own]++ >= count)
            continue;
        std::printf("stack %d (%s%s): %ld allocations\n", printed[own], own ? "own, " : "",
                    kOwnerNames[int(owner)], times);
        for (void* pc : frames) {
            Dl_info info;
            if (dladdr(pc, &info) && info.dli_fname)
                std::printf("  %s+0x%zx\n", info.dli_fname,
                            size_t(static_cast<char*>(pc) - static_cast<char*>(info.dli_fbase)) - 1);
            else
                std::printf("  %p\n", pc);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string secondsText = "2", stacksText = "0", onlyText = "all";
    const int parsed = bench::parseOptions(
        argc, argv, "Decoding 1080p50 ProRes and H.264 into 2vuy and v210, against ffmpeg on the same files.",
        {{"--seconds", "S", "length of each file", &secondsText},
         {"--only", "CODEC", "one file alone: prores, h264_mov or h264_ts (for profiling)", &onlyText},
         {"--stacks", "N", "print the N most frequent allocation stacks (ours and libavcodec's)",
          &stacksText}});
    if (parsed >= 0)
        return parsed;
    int seconds = 0, stacks = 0;
    if (!bench::positiveNumber("decode-bench", "--seconds", secondsText, &seconds))
        return 2;
    if (stacksText != "0" && !bench::positiveNumber("decode-bench", "--stacks", stacksText, &stacks))
        return 2;
    Dl_info self;
    if (dladdr(reinterpret_cast<const void*>(&printStacks), &self))
        g_programBase = self.dli_fbase;
    g_libavBases[0] = moduleOf(reinterpret_cast<const void*>(&avcodec_send_packet));
    g_libavBases[1] = moduleOf(reinterpret_cast<const void*>(&sws_scale));
    if (stacks > 0)
        g_stacks = static_cast<Stack*>(std::calloc(kMaximumStacks, sizeof(Stack)));
    {
        // The unwinder loads and allocates on its first use.
        void* warm[4];
        backtrace(warm, 4);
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
    double worstRatio = 1e9, worstLowDelayRatio = 1e9;
    long worstAllocations = -1;
    double worstOwned[3] = {-1, -1, -1};
    double worstOwn = -1;
    if (onlyText != "all" &&
        std::none_of(movies.begin(), movies.end(), [&](const Movie& m) { return onlyText == m.codec; })) {
        std::fprintf(stderr, "decode-bench: --only must be prores, h264_mov or h264_ts, not \"%s\"\n",
                     onlyText.c_str());
        return 2;
    }
    for (const Movie& m : movies) {
        if (onlyText != "all" && onlyText != m.codec)
            continue;
        const QString path = dir.filePath(m.file);
        if (!runFFmpeg(source + m.args + QStringList{path}))
            return 1;
        Run packed;
        for (const auto& [name, format] :
             {std::pair{"2vuy", kCVPixelFormatType_422YpCbCr8}, {"v210", kCVPixelFormatType_422YpCbCr10}}) {
            const Run r = decodeFile(path, format);
            std::printf("figure decode_fps_%s_%s %.1f fps\n", m.codec, name, r.fps);
            if (format == kCVPixelFormatType_422YpCbCr8)
                packed = r;
        }
        if (packed.threads <= 0) {
            std::fprintf(stderr, "decode-bench: %s: the decoder did not open or does not tell its threads\n",
                         m.codec);
            return 1;
        }
        std::printf("figure decode_threads_%s %d threads\n", m.codec, packed.threads);
        // ffmpeg on the threads ours ran with.
        const QStringList peerThreads{"-threads", QString::number(packed.threads)};
        double peerSeconds = 0;
        if (!runFFmpeg(peerThreads + QStringList{"-i", path, "-pix_fmt", "uyvy422", "-f", "null", "-"},
                       &peerSeconds))
            return 1;
        const double peerFPS = 50.0 * seconds / peerSeconds;
        std::printf("figure ffmpeg_decode_fps_%s %.1f fps\n", m.codec, peerFPS);
        const double ratio = peerFPS > 0 ? packed.fps / peerFPS : 0;
        std::printf("ratio decode_fps_vs_ffmpeg_%s %.2f\n", m.codec, ratio);
        if (packed.lowDelay) {
            double lowDelaySeconds = 0;
            if (!runFFmpeg(peerThreads + QStringList{"-flags", "low_delay", "-i", path, "-pix_fmt", "uyvy422",
                                                     "-f", "null", "-"},
                           &lowDelaySeconds))
                return 1;
            const double lowDelayFPS = 50.0 * seconds / lowDelaySeconds;
            const double lowDelayRatio = lowDelayFPS > 0 ? packed.fps / lowDelayFPS : 0;
            std::printf("figure ffmpeg_low_delay_decode_fps_%s %.1f fps\n", m.codec, lowDelayFPS);
            std::printf("ratio decode_fps_vs_ffmpeg_low_delay_%s %.2f\n", m.codec, lowDelayRatio);
            worstLowDelayRatio = std::min(worstLowDelayRatio, lowDelayRatio);
        }
        worstRatio = std::min(worstRatio, ratio);
        worstAllocations = std::max(worstAllocations, long(packed.allocationsPerFrame + 0.5));
        const Run attributed = decodeFile(path, kCVPixelFormatType_422YpCbCr8, kAttributedPackets);
        for (int o = 0; o < 3; ++o) {
            std::printf("figure allocations_per_frame_%s_%s %.1f allocations\n", kOwnerNames[o], m.codec,
                        attributed.ownedPerFrame[o]);
            worstOwned[o] = std::max(worstOwned[o], attributed.ownedPerFrame[o]);
        }
        std::printf("figure own_allocations_per_frame_%s %.1f allocations\n", m.codec,
                    attributed.ownPerFrame);
        worstOwn = std::max(worstOwn, attributed.ownPerFrame);
    }
    if (worstLowDelayRatio < 1e9)
        std::printf("ratio decode_fps_vs_ffmpeg_low_delay %.2f\n", worstLowDelayRatio);
    std::printf("figure allocations_per_frame %ld allocations\n", worstAllocations);
    for (int o = 0; o < 3; ++o)
        std::printf("figure allocations_per_frame_%s %.1f allocations\n", kOwnerNames[o], worstOwned[o]);
    std::printf("figure own_allocations_per_frame %.1f allocations\n", worstOwn);
    if (stacks > 0)
        printStacks(stacks);
    std::fflush(stdout);
    return 0;
}
