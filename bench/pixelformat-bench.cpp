// The pixel-format decoder on 1080p v210 frames into '2vuy' at the same size, against FFmpeg doing
// the same conversion of the same frames in the same run (its v210 decoder, then libswscale to
// uyvy422, one thread each), best of three runs each:
//   figure pixelformat_fps <fps> fps                 the decoder, frames per second
//   figure ffmpeg_swscale_fps <fps> fps              FFmpeg's v210 decoder and swscale
//   ratio pixelformat_fps_vs_ffmpeg <r>              ours over FFmpeg's (target: at least 0.9)
//   figure allocations_per_frame <n> allocations     heap allocations of a warm decoder (target: 0)
//   figure argb_to_720p_fps <fps> fps                a 1080p ARGB still scaled into 720p '2vuy'
//   figure argb_to_720p_allocations_per_frame <n> allocations   the same, warm (target: 0)
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/BenchOptions.h"
#include "media/decoders/QLNPixelFormatDecoder.h"
#include "platform/media/FFmpeg.h"

extern "C" {
#include <libswscale/swscale.h>
}

// Every heap allocation of the process goes through these (operator new included), so the count
// sees FFmpeg's and Qt's allocations as well as ours.
extern "C" {
// glibc's own entry points. The replacements below forward to these names because calling malloc
// from inside malloc would recurse without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace
{
// Off except around the timed decoder loops, so setup, warm-up and the FFmpeg passes leave the
// count alone. While it is on, an allocation from any thread counts.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
// Runs inside malloc itself, so it must not allocate. Relaxed order is enough because the counter
// publishes no other data between threads.
inline void countOne()
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

extern "C" {
void* malloc(size_t n)
{
    countOne();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size)
{
    countOne();
    return __libc_calloc(n, size);
}
// Counts one allocation per call, even when the block could grow in place.
void* realloc(void* p, size_t n)
{
    countOne();
    return __libc_realloc(p, n);
}
void* memalign(size_t alignment, size_t n)
{
    countOne();
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n)
{
    countOne();
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n)
{
    // The alignment must be a power of two and at least a pointer's size: 64 & 63 is 0 and passes,
    // 24 & 23 is 16 and gives EINVAL. Errors are returned as codes, with *out left untouched.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    countOne();
    void* p = __libc_memalign(alignment, n);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
// Not counted, but it has to be replaced together with the allocators so that blocks go back to
// the heap they came from.
void free(void* p)
{
    __libc_free(p);
}
}

namespace
{

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// v210 packs 48 pixels into 128 bytes and pads a row to a whole group: (1920 + 47) / 48 is 40
// groups, so 5120 bytes. A width of 1921 would need 41 groups, 5248 bytes.
constexpr size_t kV210RowBytes = size_t((kWidth + 47) / 48) * 128;

// Runs the ffmpeg tool and blocks until it ends, with no timeout. The raw output has no headers,
// so frame i starts at i times the frame size; the moving noise makes the frames differ.
bool makeFrames(const QString& path, int frames)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
             "testsrc2=size=1920x1080:rate=50,format=yuv422p10le,noise=alls=16:allf=t", "-frames:v",
             QString::number(frames), "-c:v", "v210", "-f", "rawvideo", path});
    p.waitForFinished(-1);
    if (p.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", p.readAllStandardError().constData());
        return false;
    }
    return true;
}

double secondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// FFmpeg's road from v210 bytes to uyvy422: libavcodec's v210 decoder, then libswscale.
struct FFmpegPeer {
    AVCodecContextPtr codec;
    AVPacketPtr packet = makeAVPacket();
    AVFramePtr decoded = makeAVFrame();
    AVFramePtr out = makeAVFrame();
    // Made by the first convert(), since the source pixel format is known only once a frame has
    // been decoded.
    SwsContextPtr sws;

    bool open()
    {
        const AVCodec* v210 = avcodec_find_decoder(AV_CODEC_ID_V210);
        codec = makeAVCodecContext(v210);
        if (!codec || !packet || !decoded || !out)
            return false;
        // Raw v210 carries no header, so the decoder has to be told the size before it is opened.
        codec->width = kWidth;
        codec->height = kHeight;
        // Besides keeping the comparison to one thread, this avoids the delay of frame threading:
        // convert() expects a picture straight after each packet.
        codec->thread_count = 1;
        if (!FF_CHECK(nullptr, avcodec_open2, codec.get(), v210, nullptr))
            return false;
        out->width = kWidth;
        out->height = kHeight;
        out->format = AV_PIX_FMT_UYVY422;
        // Needs the size and format set just above; 0 lets FFmpeg pick the row alignment. This one
        // picture is overwritten by each convert().
        return FF_CHECK(nullptr, av_frame_get_buffer, out.get(), 0);
    }

    // Takes one frame through decoder and scaler into out. open() must have succeeded first; a
    // false return means no picture was converted.
    bool convert(AVBufferRef* frameBytes)
    {
        // Sending a packet leaves the caller's reference in place, so the previous frame's is
        // dropped here before the packet is reused.
        av_packet_unref(packet.get());
        // Adds a reference to the caller's buffer instead of copying 5 MB, so the timing holds no
        // copy on the way in.
        packet->buf = av_buffer_ref(frameBytes);
        packet->data = frameBytes->data;
        // The padding is left out of the size: 5120 * 1080 = 5529600 bytes.
        packet->size = int(kV210RowBytes * kHeight);
        if (avcodec_send_packet(codec.get(), packet.get()) < 0 ||
            avcodec_receive_frame(codec.get(), decoded.get()) < 0)
            return false;
        // The cached call returns the same context while the parameters match, and otherwise frees
        // it and makes another. Ownership is therefore released to it first; keeping the pointer
        // here would risk a double free.
        sws.reset(sws_getCachedContext(sws.release(), kWidth, kHeight, AVPixelFormat(decoded->format), kWidth,
                                       kHeight, AV_PIX_FMT_UYVY422, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!sws)
            return false;
        sws_scale(sws.get(), decoded->data, decoded->linesize, 0, kHeight, out->data, out->linesize);
        av_frame_unref(decoded.get());
        return true;
    }
};

} // namespace

int main(int argc, char** argv)
{
    std::string framesText = "20", loopsText = "10";
    // A negative status means carry on; zero or more is the exit code to leave with.
    if (const int status =
            bench::parseOptions(argc, argv,
                                "1080p v210 frames into '2vuy' by the pixel-format decoder and by FFmpeg "
                                "(v210 decoder + swscale).",
                                {{"--frames", "N", "distinct test frames made by ffmpeg", &framesText},
                                 {"--loops", "N", "passes over the frames in each timed run", &loopsText}});
        status >= 0)
        return status;
    int frameCount = 0, loops = 0;
    if (!bench::positiveNumber("pixelformat-bench", "--frames", framesText, &frameCount) ||
        !bench::positiveNumber("pixelformat-bench", "--loops", loopsText, &loops))
        return 2;
    QCoreApplication app(argc, argv);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("frames.v210"));
    if (!makeFrames(path, frameCount))
        return 1;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    // The whole file is held in memory, about 110 MB for 20 frames, so no disk read falls inside a
    // timed loop.
    const QByteArray all = file.readAll();
    const size_t frameBytes = kV210RowBytes * kHeight;
    // Guards the per-frame offsets below, which would otherwise run past the end of a short file.
    if (size_t(all.size()) < frameBytes * size_t(frameCount)) {
        std::fprintf(stderr, "ffmpeg wrote %lld bytes, fewer than %d frames\n", qlonglong(all.size()),
                     frameCount);
        return 1;
    }

    // The same bytes for both: our pixel buffers, and FFmpeg packets over copies with padding.
    const FormatDescriptionRef v210Description =
        FormatDescription::createVideoForImageBuffer(kCVPixelFormatType_422YpCbCr10, kWidth, kHeight, {});
    std::vector<SampleBufferRef> samples;
    std::vector<AVBufferRefPtr> packets;
    for (int i = 0; i < frameCount; ++i) {
        const char* bytes = all.constData() + frameBytes * size_t(i);
        auto buffer = PixelBuffer::create(kWidth, kHeight, kCVPixelFormatType_422YpCbCr10);
        if (!buffer || buffer->bytesPerRow() < kV210RowBytes)
            return 1;
        // Copied row by row because the buffer's rows may be longer than the file's 5120 bytes.
        for (int r = 0; r < kHeight; ++r)
            std::memcpy(buffer->baseAddress() + size_t(r) * buffer->bytesPerRow(),
                        bytes + size_t(r) * kV210RowBytes, kV210RowBytes);
        samples.push_back(SampleBuffer::createReadyWithImageBuffer(
            buffer, v210Description,
            SampleTimingInfo{MediaTime::make(1, 50), MediaTime::make(i, 50), kCMTimeInvalid}));
        AVBufferRefPtr packet = makeAVBufferRef(frameBytes + AV_INPUT_BUFFER_PADDING_SIZE);
        if (!samples.back() || !packet)
            return 1;
        std::memcpy(packet->data, bytes, frameBytes);
        // libavcodec may read a little past the end of a packet, so it requires this zeroed tail.
        std::memset(packet->data + frameBytes, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        packets.push_back(std::move(packet));
    }

    QLNPixelFormatDecoder decoder(v210Description, QStringLiteral("pixelformat-bench"));
    decoder.setPixelBufferPoolSize(4);
    if (!decoder.setup()) {
        std::fprintf(stderr, "decoder setup failed\n");
        return 1;
    }
    // Shared by both decoders, warm-up included. One failure anywhere suppresses the figures at
    // the end.
    long failures = 0;
    // Built once, outside the loops, so wrapping the lambda is neither timed nor counted as an
    // allocation.
    const QLNDecoderProtocol::CompletionHandler handler = [&](bool ok, const QString&,
                                                              const SampleBufferRef& s) {
        if (!ok || !s)
            ++failures;
    };
    FFmpegPeer peer;
    if (!peer.open())
        return 1;

    for (const SampleBufferRef& s : samples) // warm-up: the pool, the description
        decoder.decodeSampleBuffer(s, true, handler);
    // Also creates the scaler context, which keeps that cost out of the first timed run.
    for (const AVBufferRefPtr& p : packets)
        if (!peer.convert(p.get()))
            return 1;

    // Frames per timed run: the defaults give 20 * 10 = 200.
    const int total = frameCount * loops;
    double ours = 0, theirs = 0;
    long allocations = 0;
    // The two sides alternate within each run, so a slow spell of the machine is less likely to
    // hit just one of them.
    for (int run = 0; run < 3; ++run) {
        g_allocations = 0;
        g_counting = true;
        auto t0 = std::chrono::steady_clock::now();
        for (int l = 0; l < loops; ++l)
            for (const SampleBufferRef& s : samples)
                decoder.decodeSampleBuffer(s, true, handler);
        const double seconds = secondsSince(t0);
        g_counting = false;
        // Allocations keep the worst run while speeds keep the best: runs of 0, 4 and 0 over 200
        // frames report 0.02 per frame.
        allocations = std::max(allocations, g_allocations.load());
        ours = std::max(ours, total / seconds);

        t0 = std::chrono::steady_clock::now();
        for (int l = 0; l < loops; ++l)
            for (const AVBufferRefPtr& p : packets)
                if (!peer.convert(p.get()))
                    return 1;
        theirs = std::max(theirs, total / secondsSince(t0));
    }
    // The still-image road: ARGB scaled in RGB, then converted (two transfers a frame).
    auto argb = PixelBuffer::create(kWidth, kHeight, kCVPixelFormatType_32ARGB);
    if (!argb)
        return 1;
    // Byte 0 of each pixel is alpha, fully opaque; the rest vary by column and row. In row 0, byte
    // 1 is 7 and byte 41 is 287 % 251 = 36.
    for (int r = 0; r < kHeight; ++r)
        for (size_t x = 0; x < size_t(kWidth) * 4; ++x)
            argb->baseAddress()[size_t(r) * argb->bytesPerRow() + x] =
                uint8_t(x % 4 == 0 ? 255 : (x * 7 + r) % 251);
    const SampleBufferRef still = SampleBuffer::createReadyWithImageBuffer(
        argb, FormatDescription::createVideoForImageBuffer(kCVPixelFormatType_32ARGB, kWidth, kHeight, {}),
        SampleTimingInfo{MediaTime::make(1, 25), MediaTime::make(0, 25), kCMTimeInvalid});
    QLNPixelFormatDecoder stillDecoder(still->formatDescription(), QStringLiteral("pixelformat-bench still"));
    stillDecoder.setOutputDimensions(1280, 720);
    stillDecoder.setPixelBufferPoolSize(4);
    if (!still || !stillDecoder.setup())
        return 1;
    // Warm-up, so that first-use allocations stay out of the count below.
    for (int i = 0; i < 3; ++i)
        stillDecoder.decodeSampleBuffer(still, true, handler);
    // A quarter of the v210 work, 50 frames by default, but at least 10 so that small options
    // still give a measurable time.
    const int stillFrames = std::max(10, total / 4);
    g_allocations = 0;
    g_counting = true;
    const auto s0 = std::chrono::steady_clock::now();
    for (int i = 0; i < stillFrames; ++i)
        stillDecoder.decodeSampleBuffer(still, true, handler);
    const double stillSeconds = secondsSince(s0);
    g_counting = false;
    const long stillAllocations = g_allocations.load();

    if (failures) {
        std::fprintf(stderr, "%ld decodes failed\n", failures);
        return 1;
    }
    std::printf("figure pixelformat_fps %.1f fps\n", ours);
    std::printf("figure ffmpeg_swscale_fps %.1f fps\n", theirs);
    std::printf("ratio pixelformat_fps_vs_ffmpeg %.2f\n", ours / theirs);
    std::printf("figure allocations_per_frame %.2f allocations\n", double(allocations) / total);
    std::printf("figure argb_to_720p_fps %.1f fps\n", stillFrames / stillSeconds);
    std::printf("figure argb_to_720p_allocations_per_frame %.2f allocations\n",
                double(stillAllocations) / stillFrames);
    return 0;
}
