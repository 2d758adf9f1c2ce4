#pragma once
// The preview view under test: files made by ffmpeg, the view's main-queue work run while
// waiting, the pictures its layer receives (as ffmpeg's uyvy422 framemd5 sees them) and the
// messages its delegate gets.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "media/ffmpeg/tests/MediaTestSupport.h"
#include "media/live/tests/LiveTestSupport.h"
#include "media/ui/QLNDecompressionSessionPlayerView.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/PixelBuffer.h"

namespace viewtest
{

using livetest::spinFor;
using livetest::spinUntil;

// The md5 of a 2vuy picture's rows, as ffmpeg's framemd5 of uyvy422 computes it.
inline QString pictureMD5(const SampleBufferRef& s)
{
    if (!s || !s->imageBuffer())
        return {};
    PixelBuffer& p = *s->imageBuffer();
    p.lockBaseAddress();
    QCryptographicHash h(QCryptographicHash::Md5);
    const qsizetype row = qsizetype(p.width()) * 2;
    for (int y = 0; y < p.height(); ++y)
        h.addData(QByteArrayView(reinterpret_cast<const char*>(p.baseAddress() + size_t(y) * p.bytesPerRow()),
                                 row));
    p.unlockBaseAddress();
    return QString::fromLatin1(h.result().toHex());
}

// ffmpeg's framemd5 of the file's video as uyvy422, in frame order.
inline QStringList framemd5(const QString& path)
{
    QByteArray out;
    QStringList list;
    if (!mediatest::runTool(QStringLiteral("ffmpeg"),
                            {"-hide_banner", "-loglevel", "error", "-i", path, "-map", "0:v", "-pix_fmt",
                             "uyvy422", "-f", "framemd5", "-"},
                            &out))
        return list;
    for (const QByteArray& line : out.split('\n')) {
        if (line.startsWith('#') || line.trimmed().isEmpty())
            continue;
        list << QString::fromLatin1(line.split(',').last().trimmed());
    }
    return list;
}

// A 25 or 50 fps movie with a tone, small enough to decode quickly on a loaded machine.
inline QString makeMovie(const QTemporaryDir& dir, const QString& name, int rate, double seconds,
                         const QStringList& extra = {})
{
    QStringList args{
        "-f",       "lavfi",
        "-i",       QStringLiteral("testsrc2=size=320x240:rate=%1:duration=%2").arg(rate).arg(seconds),
        "-f",       "lavfi",
        "-i",       QStringLiteral("sine=frequency=1000:sample_rate=48000:duration=%1").arg(seconds),
        "-pix_fmt", "yuv422p",
        "-c:v",     "libx264",
        "-preset",  "ultrafast",
        "-g",       "10",
        "-bf",      "0",
        "-c:a",     "pcm_s16le",
        "-ac",      "2"};
    args << extra;
    return mediatest::makeFixture(dir, name, args);
}

// Every picture the layer receives, in order (none for a removed picture).
class LayerRecorder
{
public:
    explicit LayerRecorder(const SampleBufferDisplayLayerRef& layer) : m_layer(layer)
    {
        layer->setPictureChangedHandler([this](const SampleBufferRef& s) {
            if (!s)
                return;
            const QString md5 = pictureMD5(s);
            const QSize size(s->imageBuffer()->width(), s->imageBuffer()->height());
            std::lock_guard lk(m_lock);
            m_md5s << md5;
            m_sizes.push_back(size);
        });
    }
    ~LayerRecorder() { m_layer->setPictureChangedHandler({}); }
    QStringList md5s() const
    {
        std::lock_guard lk(m_lock);
        return m_md5s;
    }
    int count() const
    {
        std::lock_guard lk(m_lock);
        return int(m_md5s.size());
    }
    QSize lastSize() const
    {
        std::lock_guard lk(m_lock);
        return m_sizes.empty() ? QSize() : m_sizes.back();
    }
    void clear()
    {
        std::lock_guard lk(m_lock);
        m_md5s.clear();
        m_sizes.clear();
    }

private:
    SampleBufferDisplayLayerRef m_layer;
    mutable std::mutex m_lock;
    QStringList m_md5s;
    std::vector<QSize> m_sizes;
};

class RecordingViewDelegate : public QLNPlayerViewDelegate
{
public:
    void playerViewPositionChanged(QLNPlayerView*, const MediaTime& position) override
    {
        offMain += dispatch::isMainThread() ? 0 : 1;
        positions.push_back(position);
    }
    void playerViewStatusChanged(QLNPlayerView*, bool paused) override
    {
        offMain += dispatch::isMainThread() ? 0 : 1;
        statuses.push_back(paused);
    }
    // Both only touched on the main thread (checked by offMain).
    std::vector<MediaTime> positions;
    std::vector<bool> statuses;
    int offMain = 0;
};

} // namespace viewtest
