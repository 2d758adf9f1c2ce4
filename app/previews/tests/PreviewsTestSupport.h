#pragma once
// Pictures for the preview tests: ffmpeg's testsrc2 frames as raw bytes in our pixel buffers,
// ffmpeg's own conversions of the same frames to compare the views' grabs with, and waits.
#include <QCoreApplication>
#include <QImage>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <ostream>
#include <vector>

#include "app/previews/QLNPreviewConsole.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/PixelBuffer.h"
#include "platform/testing/PeerTools.h"

namespace previews_testing
{

// ffmpeg's lavfi graph written as one raw frame on standard output.
inline QByteArray ffmpegFrame(const QString& graph, const QStringList& output)
{
    QStringList args = {QStringLiteral("-v"),        QStringLiteral("error"), QStringLiteral("-f"),
                        QStringLiteral("lavfi"),     QStringLiteral("-i"),    graph,
                        QStringLiteral("-frames:v"), QStringLiteral("1")};
    args << output << QStringLiteral("-f") << QStringLiteral("rawvideo") << QStringLiteral("-");
    const peer::ToolRun run = peer::runTool(QStringLiteral("ffmpeg"), args);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    return run.out;
}

// A pixel buffer holding raw rows of rowBytes each.
inline PixelBufferRef bufferFromRaw(const QByteArray& raw, int width, int height, OSType format,
                                    size_t rowBytes)
{
    PixelBufferRef b = PixelBuffer::create(width, height, format);
    if (!b || size_t(raw.size()) < rowBytes * size_t(height))
        return nullptr;
    b->lockBaseAddress();
    for (int y = 0; y < height; ++y)
        std::memcpy(b->baseAddress() + size_t(y) * b->bytesPerRow(), raw.constData() + size_t(y) * rowBytes,
                    std::min(rowBytes, b->bytesPerRow()));
    b->unlockBaseAddress();
    return b;
}

inline QImage imageFromBGRA(const QByteArray& raw, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), raw.constData() + size_t(y) * size_t(width) * 4, size_t(width) * 4);
    return image;
}

inline PixelBufferRef imageBuffer(const QImage& image)
{
    const QImage bgra = image.convertToFormat(QImage::Format_RGB32);
    PixelBufferRef b = PixelBuffer::create(bgra.width(), bgra.height(), kCVPixelFormatType_32BGRA);
    b->lockBaseAddress();
    for (int y = 0; y < bgra.height(); ++y)
        std::memcpy(b->baseAddress() + size_t(y) * b->bytesPerRow(), bgra.constScanLine(y),
                    size_t(bgra.width()) * 4);
    b->unlockBaseAddress();
    return b;
}

// A pixel format of ours, the ffmpeg format testsrc2 is converted to first, the output options
// that give our raw layout, and our rows' length.
struct RawFormat {
    const char* name;
    OSType code;
    QString ffmpegFormat;
    QStringList encode;
    size_t (*rowBytes)(int width);
};

inline void PrintTo(const RawFormat& f, std::ostream* os)
{
    *os << f.name;
}

inline const RawFormat kRawFormats[] = {
    {"2vuy",
     kCVPixelFormatType_422YpCbCr8,
     QStringLiteral("uyvy422"),
     {},
     [](int w) { return size_t(w) * 2; }},
    {"BGRA", kCVPixelFormatType_32BGRA, QStringLiteral("bgra"), {}, [](int w) { return size_t(w) * 4; }},
    {"v210",
     kCVPixelFormatType_422YpCbCr10,
     QStringLiteral("yuv422p10le"),
     {QStringLiteral("-c:v"), QStringLiteral("v210")},
     [](int w) { return size_t((w + 47) / 48) * 128; }},
};

// ffmpeg's 1080p testsrc2 in the format's ffmpeg format.
inline QString rawSource(const RawFormat& f)
{
    return QStringLiteral("testsrc2=size=1920x1080:rate=25,format=%1").arg(f.ffmpegFormat);
}

// Even lines green, odd lines red.
inline PixelBufferRef fieldPattern(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = y % 2 ? qRgb(255, 0, 0) : qRgb(0, 255, 0);
    }
    return imageBuffer(image);
}

// The pixels of a grab that show fieldPattern's red.
inline int redPixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            n += qRed(p) > 200 && qGreen(p) < 60;
        }
    return n;
}

// A view shown without a frame at the screen's corner, width x height, and exposed.
inline void showAtCorner(QWidget& view, int width, int height)
{
    view.setWindowFlag(Qt::FramelessWindowHint);
    view.resize(width, height);
    view.move(0, 0);
    view.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
}

inline bool waitFor(const std::function<bool()>& done, double seconds = 10)
{
    const double end = dispatch::hostTimeSeconds() + seconds;
    while (!done()) {
        if (dispatch::hostTimeSeconds() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qWait(1);
    }
    return true;
}

// A clock the rate limit reads, moved by the test.
struct ManualClock {
    double now = 100.0;
    std::function<double()> function()
    {
        return [this] { return now; };
    }
};

// The console lines the previews write while it lives.
class ConsoleCapture
{
public:
    ConsoleCapture()
    {
        app::setPreviewConsoleSink([this](const QString& line) {
            std::lock_guard lk(m_lock);
            m_lines << line;
        });
    }
    ~ConsoleCapture() { app::setPreviewConsoleSink({}); }
    QStringList lines() const
    {
        std::lock_guard lk(m_lock);
        return m_lines;
    }
    int count(const QString& line) const { return int(lines().count(line)); }

private:
    mutable std::mutex m_lock;
    QStringList m_lines;
};

} // namespace previews_testing
