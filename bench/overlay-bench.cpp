// Burning a three-line information text (font size 50, transparency not kept, as the input
// engines do) into 1080p '2vuy' frames on one thread, with the timecode line changing every
// frame and with a text that stays the same; and the time of one 160x90 thumbnail of such a frame.
#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/BenchOptions.h"
#include "recorder/encoders/QLNThumbnailEncoder.h"
#include "recorder/metadata/QLNOverlayController.h"
#include "recorder/metadata/QLNTextOverlayItem.h"

namespace
{

using Clock = std::chrono::steady_clock;

std::vector<PixelBufferRef> frames(int count)
{
    std::vector<PixelBufferRef> out;
    for (int i = 0; i < count; ++i) {
        auto b = PixelBuffer::create(1920, 1080, kCVPixelFormatType_422YpCbCr8);
        // A picture with some detail, so the blend touches real data.
        for (int y = 0; y < 1080; ++y)
            for (size_t x = 0; x < b->bytesPerRow(); ++x)
                b->baseAddress()[size_t(y) * b->bytesPerRow() + x] =
                    uint8_t((x * 7 + size_t(y) * 3 + size_t(i)) & 0xFF);
        out.push_back(b);
    }
    return out;
}

QString infoText(int frame)
{
    const int f = frame % 25, s = (frame / 25) % 60, m = (frame / 1500) % 60;
    return QStringLiteral("Camera 1 - ISO 3\nTC 10:%1:%2:%3\nClip 0042 / Reel A001")
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'))
        .arg(f, 2, 10, QLatin1Char('0'));
}

double overlayFps(bool changingText, const std::vector<PixelBufferRef>& pool, double seconds)
{
    QLNOverlayController controller;
    auto item = std::make_shared<QLNTextOverlayItem>();
    item->setFontSize(50);
    item->setKeepTransparency(false);
    item->setPositions({QPointF(0, 700)});
    controller.addItem(item);
    int n = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    while (elapsed < seconds) {
        item->setText(infoText(changingText ? n : 0));
        item->setSize(item->sizeThatFits());
        controller.renderIntoPixelBuffer(pool[size_t(n) % pool.size()]);
        ++n;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    return n / elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    if (const int status = bench::parseOptions(
            argc, argv,
            "Burning the three-line information text into 1080p frames, and one thumbnail of such a frame.",
            {});
        status >= 0)
        return status;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const auto pool = frames(4);
    overlayFps(true, pool, 0.3); // warm-up: fonts, caches
    std::printf("figure overlay_fps_1080p_2vuy %.1f fps\n", overlayFps(true, pool, 3.0));
    std::printf("figure overlay_fps_1080p_2vuy_static %.1f fps\n", overlayFps(false, pool, 2.0));

    QLNThumbnailEncoder encoder;
    encoder.setMaxAllowedCompressionsPerSeconds(1e9);
    encoder.thumbnailDataFromPixelBuffer(pool[0], 90, 0.7, false); // session set-up
    const int count = 200;
    const auto start = Clock::now();
    size_t bytes = 0;
    for (int i = 0; i < count; ++i)
        bytes += size_t(encoder.thumbnailDataFromPixelBuffer(pool[size_t(1 + i % 3)], 90, 0.7, false).size());
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / count;
    std::printf("figure thumbnail_ms %.3f ms\n", ms);
    std::fprintf(stderr, "thumbnail bytes average %zu\n", bytes / count);
    return 0;
}
