// The capture thread's hand-off to a recording context runs beside the encoders' hand-offs and
// the performance figures: a thread of those stuck inside a writer (preempted, or a writer that
// hangs) must not hold up a captured frame.
#include "recorder/engine/QLNRecordingContext.h"

#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <semaphore>
#include <thread>

#include "recorder/encoders/QLNAudioEncoder.h"
#include "recorder/encoders/QLNBaseVideoEncoder.h"
#include "recorder/writers/QLNBaseFileWriter.h"
#include "recorder/writers/tests/WriterTestSupport.h"

using namespace writertest;

namespace
{

// A writer that can be made to stop inside the encoders' hand-off or inside its figures until
// released.
class StallingWriter : public QLNBaseFileWriter
{
public:
    QString type() const override { return QStringLiteral("Test"); }
    MediaTime segmentDuration() const override { return MediaTime::make(3600, 1); }
    void cancelWriting() override {}
    void stopWriting() override {}
    void addSampleBuffer(const SampleBufferRef& sampleBuffer, int64_t trackIndex) override
    {
        if (sampleBuffer && sampleBuffer->mediaType() == kCMMediaType_Video && stallInHandOff)
            stall();
        QLNBaseFileWriter::addSampleBuffer(sampleBuffer, trackIndex);
    }
    double writingSpeed() override
    {
        if (stallInFigures)
            stall();
        return QLNBaseFileWriter::writingSpeed();
    }
    void stall()
    {
        entered.release();
        released.acquire();
    }

    bool stallInHandOff = false;
    bool stallInFigures = false;
    std::binary_semaphore entered{0};
    std::binary_semaphore released{0};

protected:
    void startWritingThread() override {}
};

SampleBufferRef captionSample()
{
    const MediaTime fd = MediaTime::make(1, 50);
    return SampleBuffer::createReady(block(QByteArray(16, 'c')), nullptr, 1,
                                     {SampleTimingInfo{fd, MediaTime::make(0, 50), MediaTime::invalid()}},
                                     {16});
}

} // namespace

TEST(QLNRecordingContextHandOff, CapturedFramesDoNotWaitForAStuckEncoderOrFigures)
{
    struct Case {
        const char* name;
        bool inHandOff;
        std::function<void(QLNRecordingContext&, QLNBaseEncoder*)> stuck;
    };
    const Case cases[] = {
        {"an encoder's hand-off", true,
         [](QLNRecordingContext& c, QLNBaseEncoder* e) {
             c.encoderDidEncodeSampleBuffer(e, videoSample(QByteArray(64, 'v'), 0));
         }},
        {"the performance figures", false,
         [](QLNRecordingContext& c, QLNBaseEncoder*) { (void)c.performanceIndicators(); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        QLNRecordingContext context(nullptr);
        auto video = std::make_shared<QLNBaseVideoEncoder>();
        auto audio = std::make_shared<QLNAudioEncoder>();
        auto writer = std::make_shared<StallingWriter>();
        writer->setup();
        writer->stallInHandOff = k.inHandOff;
        writer->stallInFigures = !k.inHandOff;
        context.addVideoEncoder(video);
        context.addAudioEncoder(audio);
        context.addFileWriter(writer, video.get());
        context.addFileWriter(writer, audio.get());

        std::thread other([&] { k.stuck(context, video.get()); });
        writer->entered.acquire();
        auto handOff = std::async(std::launch::async, [&] {
            context.enqueueVideo(nullptr, audioSample(0, 960), QLNTimeValue(12, 50, false), captionSample());
        });
        // A hang guard, not a timing target: a hand-off waiting for the stuck thread never ends.
        const bool done = handOff.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        writer->released.release();
        other.join();
        handOff.wait();
        EXPECT_TRUE(done);
        EXPECT_EQ(writer->timecodeArrayCount(), 1);
        audio->stop();
    }
}
