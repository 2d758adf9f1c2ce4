// Frames per second of the per-frame picture operations on the path the recorder uses (the CPU:
// swscale plus our own v210 and deinterlace loops, and the QPainter overlay), each beside the
// ffmpeg command line doing the same conversion on the same number of frames.
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench/BenchOptions.h"
#include "core/video/QLNDeinterlaceKernel.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelFormat.h"
#include "platform/media/PixelTransfer.h"
#include "recorder/metadata/QLNOverlayController.h"
#include "recorder/metadata/QLNTextOverlayItem.h"

namespace
{

using Clock = std::chrono::steady_clock;
// Steps timed for each operation and frames written for ffmpeg, so both rates rest on the same
// count. It also sets the size of the raw file: 100 frames of 1080p uyvy422 take about 415 MB in
// the temporary directory.
constexpr int kFrames = 100;

// Draws in BGRA, where each pixel is four plain bytes, and lets PixelTransfer convert to the
// wanted format, so one drawing loop serves them all.
PixelBufferRef picture(int w, int h, OSType format)
{
    auto bgra = PixelBuffer::create(w, h, kCVPixelFormatType_32BGRA);
    for (int y = 0; y < h; ++y) {
        // Rows are found through bytesPerRow because a row may be longer than its pixels.
        uint8_t* row = bgra->baseAddress() + size_t(y) * bgra->bytesPerRow();
        for (int x = 0; x < w; ++x) {
            // Blue rises from left to right and green from top to bottom, while red is the XOR of
            // the coordinates and changes from pixel to pixel. At x = 1919 of 1920 blue reaches
            // 254.
            row[4 * x + 0] = uint8_t(x * 255 / w);
            row[4 * x + 1] = uint8_t(y * 255 / h);
            row[4 * x + 2] = uint8_t((x ^ y) & 0xFF);
            row[4 * x + 3] = 255;
        }
    }
    if (format == kCVPixelFormatType_32BGRA)
        return bgra;
    auto out = PixelBuffer::create(w, h, format);
    PixelTransfer t;
    t.transferImage(*bgra, *out);
    return out;
}

// Calls the step once untimed and then kFrames times, so a step with its own state sees 101 calls.
// A hundred steps in half a second give 200.
template <typename F> double fps(F&& step)
{
    step(); // warm up pools and scaler contexts
    const auto start = Clock::now();
    for (int i = 0; i < kFrames; ++i)
        step();
    return kFrames / std::chrono::duration<double>(Clock::now() - start).count();
}

// Both pictures and the PixelTransfer are made once and reused by every step, so the rate covers
// the conversion without allocation or set-up.
double transferFps(OSType from, OSType to, int w, int h, int dw, int dh)
{
    auto src = picture(w, h, from);
    auto dst = PixelBuffer::create(dw, dh, to);
    PixelTransfer t;
    return fps([&] { t.transferImage(*src, *dst); });
}

// ffmpeg reading the same raw frames from a file and converting them with one thread, as our
// conversion runs on one thread.
double ffmpegFps(const QString& dir, const char* inFormat, int w, int h, const QString& filter)
{
    // Each call writes the same file again; opening it for writing truncates what the previous
    // format left.
    const QString raw = dir + QStringLiteral("/in.raw");
    {
        // The inner scope closes the file, which flushes it before ffmpeg opens it.
        QFile f(raw);
        if (!f.open(QIODevice::WriteOnly))
            return 0;
        // Grey frames are enough: swscale's speed does not depend on the content.
        const qint64 bytesPerFrame = qstrcmp(inFormat, "bgra") == 0   ? qint64(w) * h * 4
                                     : qstrcmp(inFormat, "v210") == 0 ? qint64((w + 47) / 48 * 128) * h
                                                                      : qint64(w) * h * 2;
        // A v210 row packs 48 pixels into 128 bytes and is rounded up to whole groups: 1920 pixels
        // make 40 groups, 5120 bytes a row and 5529600 bytes a frame.
        QByteArray buf(bytesPerFrame, char(0x80));
        for (int i = 0; i < kFrames; ++i)
            f.write(buf);
    }
    QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-threads"),
                     QStringLiteral("1")};
    // v210 is a packed codec and not a pixel format, so it is read by its own demuxer; the others
    // are raw video and need -pix_fmt.
    if (qstrcmp(inFormat, "v210") == 0)
        args << QStringLiteral("-f") << QStringLiteral("v210");
    else
        args << QStringLiteral("-f") << QStringLiteral("rawvideo") << QStringLiteral("-pix_fmt")
             << QString::fromLatin1(inFormat);
    // Raw frames carry no header, so the size has to stand before -i to apply to the input. The
    // null output drops the converted frames, which keeps encoding and writing out of the time.
    args << QStringLiteral("-s") << QStringLiteral("%1x%2").arg(w).arg(h) << QStringLiteral("-i") << raw
         << QStringLiteral("-filter_threads") << QStringLiteral("1") << QStringLiteral("-vf") << filter
         << QStringLiteral("-f") << QStringLiteral("null") << QStringLiteral("-");
    QProcess p;
    // The time takes in starting the process and reading the file as well as the conversion.
    const auto start = Clock::now();
    p.start(QStringLiteral("ffmpeg"), args);
    // A failed start, a run over two minutes or an error status gives 0, which report takes as no
    // figure to compare.
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return 0;
    return kFrames / std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const char* name, double ours, double theirs)
{
    std::printf("figure %s_fps %.1f fps\n", name, ours);
    // Zero stands for no ffmpeg figure: its line and the ratio are left out, which also avoids
    // dividing by zero. Otherwise 300 against 200 prints 2 lines, the ratio being 1.50.
    if (theirs > 0) {
        std::printf("figure %s_ffmpeg_fps %.1f fps\n", name, theirs);
        std::printf("ratio %s_fps_vs_ffmpeg %.2f\n", name, ours / theirs);
    }
    // Shows each result as soon as it is known, even when the output goes to a pipe or a file.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (const int status = bench::parseOptions(
            argc, argv,
            "The recorder's per-frame picture operations beside ffmpeg doing the same conversions.", {});
        status >= 0)
        return status;
    // Has to be set before the application object, which picks its platform plugin while it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    QProcess probe;
    probe.start(QStringLiteral("ffmpeg"), {QStringLiteral("-version")});
    // Tried once up front, so a machine without ffmpeg skips the comparisons and does not write
    // the large raw files.
    const bool peer = probe.waitForFinished(10000) && probe.exitCode() == 0;
    auto peerFps = [&](const char* in, int w, int h, const QString& filter) {
        return peer ? ffmpegFps(dir, in, w, h, filter) : 0.0;
    };

    // The two measurements are arguments of one call; the compiler may choose their order, but
    // they do not overlap, so neither slows the other.
    report("2vuy_to_bgra_1080p",
           transferFps(kCVPixelFormatType_422YpCbCr8, kCVPixelFormatType_32BGRA, 1920, 1080, 1920, 1080),
           peerFps("uyvy422", 1920, 1080, QStringLiteral("format=bgra")));
    report("bgra_to_2vuy_1080p",
           transferFps(kCVPixelFormatType_32BGRA, kCVPixelFormatType_422YpCbCr8, 1920, 1080, 1920, 1080),
           peerFps("bgra", 1920, 1080, QStringLiteral("format=uyvy422")));
    report("v210_to_bgra_1080p",
           transferFps(kCVPixelFormatType_422YpCbCr10, kCVPixelFormatType_32BGRA, 1920, 1080, 1920, 1080),
           peerFps("v210", 1920, 1080, QStringLiteral("format=bgra")));
    report("resize_1080_to_720_2vuy",
           transferFps(kCVPixelFormatType_422YpCbCr8, kCVPixelFormatType_422YpCbCr8, 1920, 1080, 1280, 720),
           peerFps("uyvy422", 1920, 1080, QStringLiteral("scale=1280:720,format=uyvy422")));

    {
        auto src = picture(1920, 1080, kCVPixelFormatType_422YpCbCr8);
        const double ours = fps([&] { QLNDeinterlaceKernel::applyOnCPU(*src, 0); });
        report("deinterlace_1080i_2vuy", ours,
               peerFps("uyvy422", 1920, 1080, QStringLiteral("yadif=mode=0")));
    }
    {
        QLNOverlayController controller;
        auto item = std::make_shared<QLNTextOverlayItem>();
        item->setFontSize(50);
        item->setKeepTransparency(false);
        item->setPositions({QPointF(0, 700)});
        controller.addItem(item);
        auto frame = picture(1920, 1080, kCVPixelFormatType_422YpCbCr8);
        int n = 0;
        const double ours = fps([&] {
            // The text counts frames at 25 a second, so step 60 reads TC 10:00:02:10. Changing it
            // every step keeps the drawing of new text in the measured work.
            item->setText(QStringLiteral("Camera 1\nTC 10:00:%1:%2")
                              .arg((n / 25) % 60, 2, 10, QLatin1Char('0'))
                              .arg(n % 25, 2, 10, QLatin1Char('0')));
            // The size follows the text, so it is worked out again after each change and before
            // rendering.
            item->setSize(item->sizeThatFits());
            controller.renderIntoPixelBuffer(frame);
            ++n;
        });
        // The frame number in the drawtext filter makes ffmpeg's text change on every frame too.
        report("text_overlay_1080p_2vuy", ours,
               peerFps("uyvy422", 1920, 1080,
                       QStringLiteral("drawtext=text='TC %{n}':fontsize=50:x=0:y=700:fontcolor=white")));
    }
    return 0;
}
