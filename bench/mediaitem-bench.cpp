// Media queue-player items pulled as fast as their sessions decode, fitted to a 1080p50 '2vuy'
// output, against ffmpeg doing the same decoding, scaling and padding with the same threads in
// the same run:
//   figure fps_<case>_t<N> <fps> fps            output frames per second, pulls back to back
//   ratio fps_vs_ffmpeg_<case>_t<N> <r>         over ffmpeg -threads N -i f -vf scale,pad
//                                               -pix_fmt uyvy422 -f null - (target: at least 0.9)
//   figure centring_ms <ms> ms                  centring a 1350×1080 picture into 1920×1080 with
//                                               black margins (target: at most 1.5)
//   figure allocations_per_frame <n> allocations  heap allocations of one warm pull on the pulling
//                                               thread (target 0)
// Cases: prores_hq (1080p50 ProRes 422 HQ), h264 (1080p50 H.264), letterbox (1280×720 H.264,
// scaled to the raster).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <thread>

#include "bench/AllocationCounter.h"
#include "bench/BenchOptions.h"
#include "bench/FFmpegPeer.h"
#include "media/decoders/QLNDecoder.h"
#include "media/decoders/QLNFFmpegDecoder.h"
#include "media/sessions/QLNDecompressionSession.h"
#include "platform/devices/QLNDisplayMode.h"
#include "platform/media/FFmpeg.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelFormat.h"
#include "playout/queue/QLNMediaQueuePlayerItem.h"
#include "playout/queue/QLNPlayoutItemKeys.h"
#include "playout/queue/QLNQueuePlayerItemDelegate.h"

namespace
{
namespace key = QLNPlayoutItemKey;

// Callbacks only raise flags here and playItem polls them from its own thread, so nothing blocks
// inside a callback. The other callbacks are empty because the pull loop asks the item and its
// session directly.
class Delegate : public QLNQueuePlayerItemDelegate
{
public:
    dispatch::QueuePtr playerItemDelegateDispatchQueue() override { return queue; }
    int64_t fieldToRender() override { return 0; }
    void queuePlayerItemDidInitialize(QLNQueuePlayerItem*) override { initialized = true; }
    void queuePlayerItemDidStartReadingFrames(QLNQueuePlayerItem*) override {}
    void queuePlayerItemDidBecomeReadyForPlayback(QLNQueuePlayerItem*) override { ready = true; }
    void queuePlayerItemDidReadAllFrames(QLNQueuePlayerItem*) override {}
    void queuePlayerItemDidDecompressAllFrames(QLNQueuePlayerItem*) override {}
    void queuePlayerItemDidRenderAllFrames(QLNQueuePlayerItem*) override {}
    void queuePlayerItemBecameInvalid(QLNQueuePlayerItem*) override {}
    void liveSessionDidNotReceiveAnyFramesSince(QLNLiveInputSession*, double, QLNQueuePlayerItem*) override {}
    void queuePlayerItemChangedEndBehaviour(QLNQueuePlayerItem*, int32_t, int32_t) override {}
    dispatch::QueuePtr queue = dispatch::createSerial(QStringLiteral("com.quillonmedia.queueplayer.bench"));
    // Atomic because the polling thread is not the one the delegate's queue runs on. Nothing
    // resets them, so each playItem call needs a new Delegate.
    std::atomic<bool> initialized{false}, ready{false};
};

// The item with the decoder's thread count set, as the decoding peer gets it.
class BenchItem : public QLNMediaQueuePlayerItem
{
public:
    int threads = 0;
    void logMessage(const QString&, int64_t, bool) const override {}

protected:
    // The base class builds the session; a decompression session then gets a factory that puts the
    // thread count on the codec context before the session receives the decoder. The count is
    // captured by value, so threads must be set before the session is created, and later changes
    // don't reach it.
    std::shared_ptr<QLNSessionBase> createSession(const QVariantMap& dictionary) override
    {
        std::shared_ptr<QLNSessionBase> s = QLNMediaQueuePlayerItem::createSession(dictionary);
        if (auto* d = dynamic_cast<QLNDecompressionSession*>(s.get()))
            d->setDecoderFactory([n = threads](QLNAssetReader* reader) {
                std::unique_ptr<QLNDecoderProtocol> decoder = QLNDecoder::copyDecoderForAsset(reader);
                // A decoder of another kind, or one without a codec context, is passed on
                // unchanged and runs with its own threading.
                if (auto* f = dynamic_cast<QLNFFmpegDecoder*>(decoder.get()); f && f->codecContext())
                    f->codecContext()->thread_count = n;
                return decoder;
            });
        return s;
    }
};

// Polls about every 200 µs and returns false once the time is up. The condition is tested before
// the clock, so it runs at least once, and it may have side effects, as the one in playItem's pull
// loop does.
template <typename F> bool spinUntil(F condition, int seconds = 60)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > seconds * 1000)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// The defaults stand for a run that failed: 0 fps, and -1 for allocations never measured, which
// main's maximum ignores.
struct Result {
    double fps = 0;
    double allocationsPerFrame = -1;
};

// Sets the item up on the delegate's queue, waits for initialized and then ready, and pulls until
// the item is finished. If either wait times out, the default Result comes back.
Result playItem(const QString& path, int threads, const QLNDisplayModeRef& mode)
{
    // Declared before item, so on an early return the local reference to the item is released
    // before the delegate it points to.
    Delegate delegate;
    auto item = std::make_shared<BenchItem>();
    item->threads = threads;
    item->setDelegate(&delegate);
    item->setOutputDisplayMode(mode);
    item->setOutputBufferFormat(kCVPixelFormatType_422YpCbCr8);
    Result r;
    delegate.queue->sync([&] {
        item->applySettingsFromDictionary({{key::itemURL, path},
                                           {key::itemTimeScale, mode->timeScale()},
                                           {key::itemFrameDuration, qint64(mode->frameDuration())}});
    });
    if (!spinUntil([&] { return delegate.initialized.load(); }))
        return r;
    delegate.queue->sync([&] { item->setAllowedReadAheadDurationInSeconds(10); });
    if (!spinUntil([&] { return delegate.ready.load(); }))
        return r;
    auto* session = dynamic_cast<QLNDecompressionSession*>(item->decompressionSession().get());
    // Started only after ready, so opening and initialising the item stay out of the rate.
    QElapsedTimer clock;
    clock.start();
    int frames = 0, counted = 0;
    long allocations = 0;
    MediaTime last = kCMTimeInvalid;
    while (!item->isFinished()) {
        // Pulls wait for a decoded frame, so the loop runs at decoding speed instead of spinning
        // on empty pulls. At the end no more frames come, so a status of finished or beyond also
        // ends the wait and lets the remaining pulls drain the item.
        spinUntil([&] {
            const bool ok = session->decodeAheadFrameCount() >= 1 ||
                            session->status() >= QLNSessionBase::kStatusFinishedDecompressing;
            if (!ok)
                session->setAllowedBufferPercentage(1.0);
            return ok;
        });
        // The first 21 distinct frames are left out, so allocations made while buffers and pools
        // fill don't count.
        const bool warm = frames > 20;
        const long before = bench::allocationCount.load();
        if (warm)
            bench::allocationCountingThisThread = true;
        // p lives until the end of the iteration, after the counter is read, so giving up this
        // reference is not part of the measured pull.
        PixelBufferRef p = item->nextPixelBufferByAllowingItemToDequeue(true, 2);
        bench::allocationCountingThisThread = false;
        if (warm) {
            allocations += bench::allocationCount.load() - before;
            ++counted;
        }
        // A pull that repeats the previous timestamp adds no frame: timestamps 0, 0, 20 ms count
        // as two. Repeats therefore can't inflate the rate.
        if (item->lastDequeuedFramePTS() != last) {
            last = item->lastDequeuedFramePTS();
            ++frames;
        }
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    r.fps = seconds > 0 ? frames / seconds : 0;
    r.allocationsPerFrame = counted ? double(allocations) / counted : -1;
    // The item is discarded on its delegate's queue and then detached, before the local delegate
    // is destroyed, so no pointer to it stays in the item.
    delegate.queue->sync([&] { item->discard(); });
    item->setDelegate(nullptr);
    return r;
}

// The frame count comes from the caller, not from ffmpeg's output. Placed before -i, -threads
// applies to the decoder. A failed run gives 0.
double peerFps(const QString& path, int threads, int frames)
{
    double seconds = 0;
    if (!bench::runFFmpeg(
            {"-threads", QString::number(threads), "-i", path, "-an", "-vf",
             "scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2",
             "-pix_fmt", "uyvy422", "-f", "null", "-"},
            &seconds))
        return 0;
    return seconds > 0 ? frames / seconds : 0;
}

// Calls the resize directly, with no session or delegate. The margins are (1920 - 1350) / 2 = 285
// pixels a side. Twenty untimed runs come first, then the mean of 200: 240 ms in total would give
// 1.2 ms.
double centringMs()
{
    BenchItem item;
    item.setOutputDisplayMode(QLNDisplayMode::defaultDisplayMode());
    item.setOutputBufferFormat(kCVPixelFormatType_422YpCbCr8);
    PixelBufferRef in = PixelBuffer::create(1350, 1080, kCVPixelFormatType_422YpCbCr8);
    in->fillBlack();
    for (int i = 0; i < 20; ++i)
        item.resizePixelBuffer(in);
    const int runs = 200;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < runs; ++i)
        item.resizePixelBuffer(in);
    return double(clock.nsecsElapsed()) / 1e6 / runs;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::string secondsText = "4";
    const int parsed = bench::parseOptions(
        argc, argv, "Plays ProRes, H.264 and letterboxed files through media items on a 1080p50 output.",
        {{"--seconds", "S", "length of each file", &secondsText}});
    if (parsed >= 0)
        return parsed;
    // atoi turns text that is no number into 0, which is raised to 1 here.
    const int seconds = std::max(1, std::atoi(secondsText.c_str()));
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QString size;
        QStringList codec;
    } cases[] = {
        {"prores_hq", "1920x1080", {"-c:v", "prores_ks", "-profile:v", "3"}},
        {"h264", "1920x1080", {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"}},
        {"letterbox", "1280x720", {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"}},
    };
    const QLNDisplayModeRef mode = QLNDisplayMode::defaultDisplayMode();
    double worstAllocations = 0;
    for (const Case& c : cases) {
        const QString path = dir.filePath(QStringLiteral("%1.mov").arg(c.name));
        QStringList make{"-f", "lavfi", "-i",
                         QStringLiteral("testsrc2=size=%1:rate=50:duration=%2").arg(c.size).arg(seconds)};
        make << c.codec << path;
        if (!bench::runFFmpeg(make))
            return 1;
        // Both thread counts play the same encoded file, and the peer runs right after our item.
        for (int threads : {2, 8}) {
            const Result ours = playItem(path, threads, mode);
            // The sources are made at 50 frames per second, so 4 seconds means 200 frames; a
            // change of rate in the source string must be made here too.
            const double peer = peerFps(path, threads, seconds * 50);
            std::printf("figure fps_%s_t%d %.1f fps\n", c.name, threads, ours.fps);
            std::printf("figure ffmpeg_fps_%s_t%d %.1f fps\n", c.name, threads, peer);
            std::printf("ratio fps_vs_ffmpeg_%s_t%d %.2f\n", c.name, threads, peer > 0 ? ours.fps / peer : 0);
            worstAllocations = std::max(worstAllocations, ours.allocationsPerFrame);
            // Flushed per run, so finished figures are out even if a later case fails.
            std::fflush(stdout);
        }
    }
    std::printf("figure centring_ms %.3f ms\n", centringMs());
    std::printf("figure allocations_per_frame %.2f allocations\n", worstAllocations);
    return 0;
}
