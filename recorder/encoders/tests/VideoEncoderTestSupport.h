/*
 * Supplies both ends of an encoder test: deterministic input frames, and a delegate that stores
 * the encoder's callbacks for the test to examine. Callbacks and test may run on different
 * threads, so the delegate's lists are guarded by one mutex, with a condition variable to wait for
 * samples or a failure. A separate gate can block a thread at a chosen point until the test opens
 * it. Frames take their picture and their timestamp from the same index, so a sequence can be made
 * again exactly.
 */
#pragma once
// Shared pieces of the video encoder tests: a delegate that records what it is told, and
// '2vuy' frames with a moving picture (bars and a band of noise) or pure noise.
#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/media/FormatDescription.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelFormat.h"
#include "platform/media/SampleBuffer.h"
#include "recorder/encoders/QLNEncoderDelegate.h"

namespace videoenc_test
{

struct Message {
    QString text;
    int64_t level = 0;
    bool show = false;
};

// The const readers lock too, which is why the mutex and condition variable are mutable. They
// return copies, so a test can walk the result while callbacks keep arriving.
class RecordingDelegate : public QLNEncoderDelegate
{
public:
    void encoderDidEncodeSampleBuffer(QLNBaseEncoder*, const SampleBufferRef& sampleBuffer) override
    {
        std::lock_guard lk(m_lock);
        m_samples.push_back(sampleBuffer);
        m_cv.notify_all();
    }
    void encoderFailed(QLNBaseEncoder*) override
    {
        std::lock_guard lk(m_lock);
        ++m_failed;
        m_cv.notify_all();
    }
    void encoderMessage(QLNBaseEncoder*, const QString& message, int64_t level, bool show) override
    {
        // No notify here, as neither wait below looks at messages.
        std::lock_guard lk(m_lock);
        m_messages.push_back({message, level, show});
    }
    bool isFinishing() override { return false; }

    std::vector<SampleBufferRef> samples() const
    {
        std::lock_guard lk(m_lock);
        return m_samples;
    }
    std::vector<Message> messages() const
    {
        std::lock_guard lk(m_lock);
        return m_messages;
    }
    int failed() const
    {
        std::lock_guard lk(m_lock);
        return m_failed;
    }
    // Messages containing text.
    int count(const QString& text) const
    {
        std::lock_guard lk(m_lock);
        int n = 0;
        for (const Message& m : m_messages)
            n += m.text.contains(text) ? 1 : 0;
        return n;
    }
    // Waits (bounded, so a fault fails rather than hangs) until n samples arrived.
    bool waitForSamples(size_t n, std::chrono::seconds timeout = std::chrono::seconds(30)) const
    {
        std::unique_lock lk(m_lock);
        // The predicate is tested before sleeping, so samples that arrived earlier count at once.
        // n is the total since construction, not the number still to come; false means the timeout
        // passed first.
        return m_cv.wait_for(lk, timeout, [&] { return m_samples.size() >= n; });
    }
    bool waitForFailure(std::chrono::seconds timeout = std::chrono::seconds(10)) const
    {
        std::unique_lock lk(m_lock);
        return m_cv.wait_for(lk, timeout, [&] { return m_failed > 0; });
    }

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_cv;
    std::vector<SampleBufferRef> m_samples;
    std::vector<Message> m_messages;
    int m_failed = 0;
};

// A gate the encode hook waits on, to hold an encoder still while a test fills its queue.
class Gate
{
public:
    void close()
    {
        std::lock_guard lk(m_lock);
        m_open = false;
    }
    void open()
    {
        std::lock_guard lk(m_lock);
        m_open = true;
        m_cv.notify_all();
    }
    // The count goes up before the wait so that waitForHeld can see the blocked thread. When the
    // gate is open the wait returns without letting go of the lock, so a thread passing straight
    // through is never seen as held.
    void pass()
    {
        std::unique_lock lk(m_lock);
        ++m_waiting;
        m_cv.notify_all();
        m_cv.wait(lk, [&] { return m_open; });
        --m_waiting;
    }
    // Until somebody is held at the gate.
    bool waitForHeld(std::chrono::seconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lk(m_lock);
        return m_cv.wait_for(lk, timeout, [&] { return m_waiting > 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    // Open from the start: a hook that calls pass() does not block until a test calls close().
    bool m_open = true;
    int m_waiting = 0;
};

// Bars that move with index over a band of noise; pure noise (the hardest picture for an intra
// encoder); or flat grey (the easiest).
enum class FrameKind { Bars, Noise, Flat };

inline void fill2vuy(PixelBuffer& pb, int index, FrameKind kind, uint32_t seed = 1)
{
    if (kind == FrameKind::Flat) {
        for (int y = 0; y < pb.height(); ++y) {
            uint8_t* row = pb.baseAddress() + size_t(y) * pb.bytesPerRow();
            // Two bytes per pixel: chroma at even offsets (128, neutral), luma at odd ones (126).
            for (int x = 0; x < pb.width() * 2; ++x)
                row[x] = (x & 1) ? 126 : 128;
        }
        return;
    }
    const bool noiseOnly = kind == FrameKind::Noise;
    // Each entry is Y, Cb, Cr, while the buffer wants Cb, Y, Cr, Y; hence the index order 1, 0, 2,
    // 0 below.
    static const uint8_t bars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                       {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};
    // Seeded from the arguments alone, so the same seed and index give the same noise on each run,
    // and neighbouring frames differ. Seed 1 with index 2 starts from 15839.
    std::minstd_rand rng(seed + uint32_t(index) * 7919u);
    const int w = pb.width(), h = pb.height();
    for (int y = 0; y < h; ++y) {
        uint8_t* row = pb.baseAddress() + size_t(y) * pb.bytesPerRow();
        // At height 486 the noise covers rows 325 to 485.
        const bool noisy = noiseOnly || (y > h * 2 / 3);
        for (int x = 0; x < w / 2; ++x) {
            uint8_t* p = row + 4 * x;
            if (noisy) {
                // One random number fills a pair of pixels. The remainders keep chroma within 16
                // to 240 and luma within 16 to 235, the video range.
                const uint32_t r = rng();
                p[0] = uint8_t(16 + (r & 0xff) % 225);
                p[1] = uint8_t(16 + ((r >> 8) & 0xff) % 220);
                p[2] = uint8_t(16 + ((r >> 16) & 0xff) % 225);
                p[3] = uint8_t(16 + ((r >> 24) & 0xff) % 220);
            } else {
                // At width 1920 a bar is 240 pixels wide: pixel 240 of frame 0 gives 240 * 8 /
                // 1920 = bar 1. Each index moves the picture 8 pixels to the left, and the
                // remainder wraps it round.
                const int bar = ((2 * x + index * 8) * 8 / std::max(1, w)) % 8;
                p[0] = bars[bar][1];
                p[1] = bars[bar][0];
                p[2] = bars[bar][2];
                p[3] = bars[bar][0];
            }
        }
    }
}

inline SampleBufferRef makeFrame(int width, int height, int index, const MediaTime& frameDuration,
                                 FrameKind kind = FrameKind::Bars)
{
    auto pb = PixelBuffer::create(width, height, kCVPixelFormatType_422YpCbCr8);
    if (!pb)
        return nullptr;
    fill2vuy(*pb, index, kind);
    auto fd = FormatDescription::createVideoForImageBuffer(kCVPixelFormatType_422YpCbCr8, width, height, {});
    SampleTimingInfo t;
    t.duration = frameDuration;
    // Multiplying the value and keeping the timescale avoids rounding drift: index 3 at 1001/30000
    // is exactly 3003/30000.
    t.presentationTimeStamp = MediaTime::make(frameDuration.value * index, frameDuration.timescale);
    t.decodeTimeStamp = t.presentationTimeStamp;
    return SampleBuffer::createReadyWithImageBuffer(pb, fd, t);
}

} // namespace videoenc_test
