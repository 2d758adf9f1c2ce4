// Encodes 1080p50 '2vuy' frames (moving bars over a band of noise) through each ProRes variant
// and the H.264 encoder, and times the ffmpeg command line encoding the same frames with the
// same encoder and settings.
//   figure encode_fps_<variant> <n> fps
//   figure encode_cpu_s_per_frame_<variant> <n> s
//   ratio encode_fps_vs_ffmpeg_<variant> <ours/theirs>
#include <time.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <vector>

#include "bench/BenchOptions.h"
#include "bench/BenchStats.h"
#include "platform/media/FFmpeg.h"
#include "recorder/encoders/QLNH264Encoder.h"
#include "recorder/encoders/QLNProResEncoder.h"

namespace
{

// Ten synthetic pictures are drawn once and used twice: as in-memory sample buffers for this
// program's encoders, and as one raw file for the ffmpeg process. For each variant, main sets up a
// fresh encoder, queues 100 timestamped frames, drains it and prints its figures, then runs ffmpeg
// and prints the ratio. The two runs follow one another, so they do not compete for the processor.
// A CountingDelegate counts the samples that come out, which is how missing frames are noticed.
// kFrames has to stay a multiple of kDistinct, because ffmpeg reaches the same total by replaying
// the file whole.
constexpr int kWidth = 1920, kHeight = 1080, kFrames = 100, kDistinct = 10;

class CountingDelegate : public QLNEncoderDelegate
{
public:
    // Only the count matters here; the encoded data is dropped, much as ffmpeg's null output drops
    // its own.
    void encoderDidEncodeSampleBuffer(QLNBaseEncoder*, const SampleBufferRef&) override { ++samples; }
    void encoderFailed(QLNBaseEncoder*) override {}
    void encoderMessage(QLNBaseEncoder*, const QString& m, int64_t level, bool) override
    {
        // Messages with a level above 1 are discarded.
        if (level <= 1)
            std::fprintf(stderr, "encoder: %s\n", qPrintable(m));
    }
    bool isFinishing() override { return false; }
    // Atomic, so that a callback on another thread can count while main reads the total.
    std::atomic<int> samples{0};
};

// Draws one picture straight into a new pixel buffer, four bytes for each pair of pixels in the
// order Cb, Y, Cr, Y. The same index gives the same picture in each run, so results stay
// comparable.
std::shared_ptr<PixelBuffer> picture(int index)
{
    auto pb = PixelBuffer::create(kWidth, kHeight, kCVPixelFormatType_422YpCbCr8);
    // The offset avoids seed 0, which minstd_rand replaces with 1; without it pictures 0 and 1
    // would share their noise.
    std::minstd_rand rng(uint32_t(index + 1));
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = pb->baseAddress() + size_t(y) * pb->bytesPerRow();
        for (int x = 0; x < kWidth / 2; ++x) {
            uint8_t* p = row + 4 * x;
            // x counts pixel pairs, so the noise covers rows 811 to 1079 and pairs 241 to 719,
            // which are pixels 482 to 1439.
            if (y > kHeight * 3 / 4 && x > kWidth / 8 && x < kWidth * 3 / 8) {
                const uint32_t r = rng();
                // The noise bytes lie between 64 and 191, inside video range for luma and chroma
                // alike.
                p[0] = uint8_t(64 + (r & 127));
                p[1] = uint8_t(64 + ((r >> 8) & 127));
                p[2] = uint8_t(64 + ((r >> 16) & 127));
                p[3] = uint8_t(64 + ((r >> 24) & 127));
            } else {
                // Each bar is 240 pixels wide and moves left by 4 pixels per picture. The modulo
                // wraps the right edge: for index 9 and x 959, (1918 + 36) * 8 / 1920 gives 8,
                // which becomes bar 0 again.
                const int bar = ((2 * x + index * 4) * 8 / kWidth) % 8;
                p[0] = uint8_t(16 + bar * 28);
                p[1] = uint8_t(235 - bar * 27);
                p[2] = uint8_t(240 - bar * 28);
                p[3] = uint8_t(235 - bar * 27);
            }
        }
    }
    return pb;
}

// One row of the comparison: codec selects our ProRes flavour, h264 selects the encoder class, and
// ffmpegArgs holds the matching output options for the command line.
struct Variant {
    const char* name;
    bool h264;
    FourCharCode codec;
    QStringList ffmpegArgs;
};

} // namespace

int main(int argc, char** argv)
{
    // A status of zero or more is an exit code to return at once; a negative one means carry on.
    if (const int status = bench::parseOptions(argc, argv,
                                               "Encodes 1080p50 frames through each ProRes variant and "
                                               "H.264, beside ffmpeg encoding the same frames.",
                                               {});
        status >= 0)
        return status;
    QCoreApplication app(argc, argv);
    av_log_set_level(AV_LOG_ERROR); // libx264 reports its settings at info level
    std::vector<std::shared_ptr<PixelBuffer>> pictures;
    for (int i = 0; i < kDistinct; ++i)
        pictures.push_back(picture(i));
    // Deletes the raw file when main returns, so it has to live until the last ffmpeg run is over.
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("frames.uyvy"));
    {
        QFile f(raw);
        f.open(QIODevice::WriteOnly);
        for (const auto& pb : pictures)
            f.write(reinterpret_cast<const char*>(pb->baseAddress()), qint64(pb->bytesPerRow()) * kHeight);
    }
    const auto fd =
        FormatDescription::createVideoForImageBuffer(kCVPixelFormatType_422YpCbCr8, kWidth, kHeight, {});
    // ffmpeg gets the ProRes encoder's own frame thread count, so the ratio does not merely
    // reflect a different number of threads.
    const QString threads = QString::number(QLNProResEncoder::kFrameThreads);
    auto prores = [&](const char* name, FourCharCode codec, int profile, const char* pixfmt) {
        return Variant{name,
                       false,
                       codec,
                       {QStringLiteral("-c:v"), QStringLiteral("prores"), QStringLiteral("-profile:v"),
                        QString::number(profile), QStringLiteral("-threads"), threads,
                        QStringLiteral("-pix_fmt"), QLatin1String(pixfmt)}};
    };
    const std::vector<Variant> variants = {
        prores("apco", kQLNCodecProRes422Proxy, 0, "yuv422p10le"),
        prores("apcs", kQLNCodecProRes422LT, 1, "yuv422p10le"),
        prores("apcn", kQLNCodecProRes422, 2, "yuv422p10le"),
        prores("apch", kQLNCodecProRes422HQ, 3, "yuv422p10le"),
        prores("ap4h", kQLNCodecProRes4444, 4, "yuv444p10le"),
        {"h264",
         true,
         kQLNCodecH264,
         {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
          QStringLiteral("veryfast"), QStringLiteral("-profile:v"), QStringLiteral("high"),
          QStringLiteral("-level"), QStringLiteral("4.2"), QStringLiteral("-b:v"), QStringLiteral("20000000"),
          QStringLiteral("-forced-idr"), QStringLiteral("1"), QStringLiteral("-x264-params"),
          QStringLiteral("bframes=0"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")}},
    };
    for (const Variant& v : variants) {
        // Declared before the encoder, which is handed its address, so that it is destroyed after
        // this scope's reference to the encoder.
        CountingDelegate delegate;
        std::shared_ptr<QLNVideoToolboxEncoder> encoder;
        if (v.h264) {
            encoder = std::make_shared<QLNH264Encoder>();
            encoder->setSettingsDictionary({{QStringLiteral("profileLevel"), kVTProfileLevel_H264_High_4_2},
                                            {QStringLiteral("bitrate"), 20000000}});
        } else {
            encoder = std::make_shared<QLNProResEncoder>();
            encoder->setSettingsDictionary({{QStringLiteral("codec"), uint(v.codec)}});
        }
        encoder->setDelegate(&delegate);
        encoder->setWidth(kWidth);
        encoder->setHeight(kHeight);
        encoder->setIncomingPixelFormat(kCVPixelFormatType_422YpCbCr8);
        // 3 stands for progressive.
        encoder->setFieldDominance(3);
        // 50000 / 1000 is 50 frames per second, in step with the timestamps below and ffmpeg's -r
        // 50.
        encoder->setInputFrameRate(MediaTime::make(50000, 1000));
        encoder->setInputWidth(kWidth);
        encoder->setInputHeight(kHeight);
        encoder->setIs169(true);
        QString error;
        // A failed setup ends the whole benchmark, whereas a failed ffmpeg run only costs that
        // variant its ratio.
        if (!encoder->setupWithError(&error)) {
            std::fprintf(stderr, "%s: %s\n", v.name, qPrintable(error));
            return 1;
        }
        // Built before the clock starts, so wrapping the pictures is not timed. Frame 1 is stamped
        // 1000 / 50000, or 0.02 s, and frames 0, 10, 20 and so on share picture 0.
        std::vector<SampleBufferRef> frames;
        for (int i = 0; i < kFrames; ++i) {
            const SampleTimingInfo t{MediaTime::make(1000, 50000), MediaTime::make(1000 * i, 50000),
                                     MediaTime::make(1000 * i, 50000)};
            frames.push_back(
                SampleBuffer::createReadyWithImageBuffer(pictures[size_t(i % kDistinct)], fd, t));
        }
        // Offered at the rate the queue takes (a capture thread would offer 50 per second).
        QElapsedTimer timer;
        const double cpu0 = bench::processCpuSeconds();
        timer.start();
        for (const auto& f : frames) {
            // Waiting until the count is down to 30 bounds the backlog, since this loop is the
            // only producer.
            while (encoder->uncompressedBufferCount() > 30)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            encoder->enqueueSampleBuffer(f);
        }
        // Inside the timed span, so that frames still queued after the loop count towards the wall
        // and processor time.
        encoder->finishFrames();
        const double wall = double(timer.nsecsElapsed()) * 1e-9;
        const double cpu = bench::processCpuSeconds() - cpu0;
        // encoderFailed is silent, so lost frames show up here as a short count.
        if (delegate.samples.load() != kFrames)
            std::fprintf(stderr, "%s: %d of %d frames\n", v.name, delegate.samples.load(), kFrames);
        // The cast gives null for the H.264 encoder, which skips the check.
        if (auto* p = dynamic_cast<QLNProResEncoder*>(encoder.get()); p && p->reencodedFrames())
            std::fprintf(stderr, "%s: %llu frames re-encoded to fit\n", v.name,
                         (unsigned long long)p->reencodedFrames());
        const double fps = kFrames / wall;
        std::printf("figure encode_fps_%s %.1f fps\n", v.name, fps);
        std::printf("figure encode_cpu_s_per_frame_%s %.4f s\n", v.name, cpu / kFrames);

        // ffmpeg applies options to the file that follows them, so those describing the raw input
        // stand before -i. -stream_loop counts extra passes: 100 / 10 - 1 = 9 repeats, ten passes
        // in total.
        QStringList args{QStringLiteral("-v"),
                         QStringLiteral("error"),
                         QStringLiteral("-y"),
                         QStringLiteral("-f"),
                         QStringLiteral("rawvideo"),
                         QStringLiteral("-pix_fmt"),
                         QStringLiteral("uyvy422"),
                         QStringLiteral("-s"),
                         QStringLiteral("%1x%2").arg(kWidth).arg(kHeight),
                         QStringLiteral("-r"),
                         QStringLiteral("50"),
                         QStringLiteral("-stream_loop"),
                         QString::number(kFrames / kDistinct - 1),
                         QStringLiteral("-i"),
                         raw,
                         QStringLiteral("-frames:v"),
                         QString::number(kFrames)};
        args << v.ffmpegArgs << QStringLiteral("-f") << QStringLiteral("null") << QStringLiteral("-");
        QProcess ffmpeg;
        QElapsedTimer peer;
        // Started before the process, so ffmpeg's time also includes its launch and reading the
        // raw file.
        peer.start();
        ffmpeg.start(QStringLiteral("ffmpeg"), args);
        ffmpeg.waitForFinished(300000);
        const double peerWall = double(peer.nsecsElapsed()) * 1e-9;
        if (ffmpeg.exitCode() != 0) {
            std::fprintf(stderr, "ffmpeg: %s\n", ffmpeg.readAllStandardError().constData());
            continue;
        }
        // Above 1 means our encoder was faster: 200 fps against 100 frames in 1 s gives 2.00.
        std::printf("ratio encode_fps_vs_ffmpeg_%s %.2f\n", v.name, fps / (kFrames / peerWall));
        std::fflush(stdout);
    }
    return 0;
}
