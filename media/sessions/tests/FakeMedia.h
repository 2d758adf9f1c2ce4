#pragma once
// A reader that hands out made-up compressed video samples with the timing a test gives, and a
// decoder that answers each one with a small frame (or fails, hangs, or strips the timing), so
// the session's ordering, replacements and teardown can be driven frame by frame.
#include <QByteArray>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <set>

#include "media/decoders/tests/NoOpDecoder.h"
#include "media/readers/QLNAssetReader.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/BlockBuffer.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelFormat.h"

namespace sessiontest
{

class FakeReader : public QLNAssetReader
{
public:
    // Samples at 25 frames per second, PTS = DTS = index, unless the test changes the list.
    explicit FakeReader(int frames = 0) : QLNAssetReader(QUrl(), QStringLiteral("fake"))
    {
        m_assetType = QLNAssetTypeQuickTimeMovie;
        m_videoFormatDescription = FormatDescription::createVideo(fourCC("avc1"), 64, 36);
        for (int i = 0; i < frames; ++i)
            timings.push_back({MediaTime::make(1, 25), MediaTime::make(i, 25), MediaTime::make(i, 25)});
    }
    void loadInfoWithMetadata(bool, bool, CompletionHandler handler) override
    {
        m_isValid = true;
        m_hasVideo = true;
        setDuration(MediaTime::make(int64_t(timings.size()), 25));
        if (handler)
            handler();
    }
    SampleBufferRef nextSampleBufferForTrackIndex(int32_t* track) override
    {
        calls.fetch_add(1);
        if (track)
            *track = 0;
        if (next >= timings.size()) {
            m_finishedReading = !neverEnds;
            return nullptr;
        }
        const SampleTimingInfo t = timings[next++];
        return SampleBuffer::createReady(BlockBuffer::createWithData(QByteArray(16, char(next))),
                                         m_videoFormatDescription, 1, {t}, {16});
    }
    MediaTime frameRateAsCMTime() const override { return MediaTime::make(25, 1); }
    MediaTime frameDuration() const override { return MediaTime::make(1, 25); }
    double framerate() const override { return 25; }

    std::vector<SampleTimingInfo> timings;
    size_t next = 0;
    bool neverEnds = false; // a live stream with nothing to give
    std::atomic<int64_t> calls{0};
};

class FakeDecoder : public decodertest::NoOpDecoder
{
public:
    int64_t framesNeededForPlayback() override { return needed; }
    void decodeSampleBuffer(const SampleBufferRef& s, bool, const CompletionHandler& done) override
    {
        const int64_t index = requests++;
        if (failing.count(index)) {
            done(false, QStringLiteral("made to fail"), nullptr);
            return;
        }
        SampleTimingInfo t{s->duration(), s->presentationTimeStamp(), kCMTimeInvalid};
        if (zeroDuration)
            t.duration = MediaTime::make(0, 25);
        if (withoutPTS.count(index))
            t.presentationTimeStamp = kCMTimeInvalid;
        PixelBufferRef pixels = PixelBuffer::create(64, 36, kCVPixelFormatType_422YpCbCr8);
        // Each frame's bytes carry its request number.
        std::memset(pixels->baseAddress(), int(index & 0xFF), pixels->bytesPerRow() * 36);
        FormatDescriptionRef format =
            FormatDescription::createVideoForImageBuffer(kCVPixelFormatType_422YpCbCr8, 64, 36, {});
        done(true, QString(), SampleBuffer::createReadyWithImageBuffer(pixels, format, t));
    }
    void invalidate() override
    {
        if (hang)
            hang->wait();
    }

    int64_t needed = 1;
    int64_t requests = 0;
    std::set<int64_t> failing;
    std::set<int64_t> withoutPTS;
    bool zeroDuration = false;
    std::shared_ptr<dispatch::Semaphore> hang; // invalidate waits for it
};

} // namespace sessiontest
