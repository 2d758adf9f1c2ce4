// The encoding loop, the fill-level triggers, duplication, the end-of-recording drain and the
// format-description extensions of the video encoder base, over a stand-in encoder.
#include <gtest/gtest.h>

#include <atomic>

#include "recorder/encoders/QLNBaseVideoEncoder.h"
#include "recorder/encoders/tests/VideoEncoderTestSupport.h"

using namespace videoenc_test;

namespace
{

const MediaTime kFrame = MediaTime::make(1, 50);

// Hands out a one-byte "compressed" sample per frame with the frame's timing.
class StandInEncoder : public QLNBaseVideoEncoder
{
public:
    std::atomic<int> encodes{0};
    std::atomic<bool> produce{true};
    void encodeSampleBuffer(const SampleBufferRef& input) override
    {
        ++encodes;
        if (!produce)
            return;
        static const auto fd = FormatDescription::createVideo(fourCC("apcn"), 16, 16);
        SampleTimingInfo t{input->duration(), input->presentationTimeStamp(), input->presentationTimeStamp()};
        auto out = SampleBuffer::createReady(BlockBuffer::createWithMemoryBlock(1), fd, 1, {t}, {1});
        sendEncodedSampleBuffer(out);
        setLastEncodedFrame(out);
    }
    using QLNBaseVideoEncoder::drainUncompressedQueue;
};

SampleBufferRef frame(int index)
{
    return makeFrame(16, 16, index, kFrame);
}

std::vector<int64_t> frameIndexes(const std::vector<SampleBufferRef>& samples)
{
    std::vector<int64_t> out;
    for (const auto& s : samples)
        out.push_back(s->presentationTimeStamp().value);
    return out;
}

struct VideoEncoderQueue : ::testing::Test {
    std::shared_ptr<StandInEncoder> encoder = std::make_shared<StandInEncoder>();
    RecordingDelegate delegate;
    Gate gate;
    void SetUp() override
    {
        encoder->setDelegate(&delegate);
        encoder->setInputFrameRate(MediaTime::make(50, 1));
        encoder->setEncodeHookForTesting([this] { gate.pass(); });
    }
    // A failed check leaves no loop held at the gate (the encoder's end waits for it).
    void TearDown() override { gate.open(); }
    // Holds the loop on frame 0 and queues `more` frames behind it.
    void fillBehindHeldFrame(int more)
    {
        gate.close();
        encoder->enqueueSampleBuffer(frame(0));
        ASSERT_TRUE(gate.waitForHeld());
        for (int i = 1; i <= more; ++i)
            encoder->enqueueSampleBuffer(frame(i));
    }
};

} // namespace

TEST_F(VideoEncoderQueue, WarningAt64DuplicationAt91AndClearBelow62)
{
    fillBehindHeldFrame(91); // 91 waiting behind the held one
    EXPECT_EQ(delegate.count("Warning: Encoder buffer is filling up (70%). Check CPU usage."), 1);
    gate.open();
    ASSERT_TRUE(delegate.waitForSamples(92));
    encoder->finishFrames();
    // One output per input frame: ten of them are copies of frame 0 at the dropped frames' times.
    std::vector<int64_t> expected(92);
    for (int i = 0; i < 92; ++i)
        expected[size_t(i)] = i;
    EXPECT_EQ(frameIndexes(delegate.samples()), expected);
    EXPECT_EQ(encoder->encodes.load(), 92 - 10);
    EXPECT_EQ(encoder->droppedFrameCount(), 10u); // in the file, yet lost: counted
    const auto samples = delegate.samples();
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(samples[size_t(i)]->dataBuffer(), samples[0]->dataBuffer()) << i;
    EXPECT_EQ(delegate.count("Warning: Encoding is too slow... duplicating 10 frames"), 1);
    EXPECT_EQ(delegate.count("Encoder buffer returned under 70%"), 1);
    for (const Message& m : delegate.messages()) {
        if (m.text.startsWith(QLatin1String("Warning: Encoder buffer"))) {
            EXPECT_TRUE(m.level == 1 && m.show);
        }
        if (m.text.startsWith(QLatin1String("Warning: Encoding is too slow"))) {
            EXPECT_TRUE(m.level == 0 && m.show);
        }
        if (m.text.startsWith(QLatin1String("Encoder buffer returned"))) {
            EXPECT_TRUE(m.level == 2 && !m.show);
        }
    }
}

// A queue far past the bound when the duplication runs is brought back to it, batch after batch:
// the trigger fires only as the count crosses 90, so a queue left above would never shrink and
// would hold every frame the input sends (memory without end when the machine stays too busy).
TEST_F(VideoEncoderQueue, DuplicationBringsAQueueFarPastTheBoundBackToIt)
{
    fillBehindHeldFrame(170);
    EXPECT_EQ(encoder->uncompressedBufferCount(), 170);
    gate.open();
    ASSERT_TRUE(delegate.waitForSamples(171));
    encoder->finishFrames();
    EXPECT_EQ(encoder->droppedFrameCount(), 80u); // 170 down to 90, in batches of 10
    EXPECT_EQ(encoder->encodes.load(), 1 + 90);
    EXPECT_EQ(delegate.count("Warning: Encoding is too slow... duplicating 10 frames"), 8);
    EXPECT_EQ(encoder->refusedFrameCount(), 0u);
    std::vector<int64_t> expected(171);
    for (int i = 0; i <= 170; ++i)
        expected[size_t(i)] = i;
    EXPECT_EQ(frameIndexes(delegate.samples()), expected);
}

// An encode that hangs never lets the duplication run (it waits on the encoding queue): the
// queue stops at its bound, every frame past it is refused and counted, and the encoder fails
// once, from another thread than the producer's, so that its destinations stop.
TEST_F(VideoEncoderQueue, AHungEncoderHoldsNoMoreThanItsBoundThenRefusesFramesAndFailsOnce)
{
    const std::thread::id producer = std::this_thread::get_id();
    std::atomic<bool> failedOnProducer{false};
    struct FailureThread : RecordingDelegate {
        std::thread::id producer;
        std::atomic<bool>* onProducer = nullptr;
        void encoderFailed(QLNBaseEncoder* e) override
        {
            if (std::this_thread::get_id() == producer)
                onProducer->store(true);
            RecordingDelegate::encoderFailed(e);
        }
    } watched;
    watched.producer = producer;
    watched.onProducer = &failedOnProducer;
    encoder->setDelegate(&watched);
    fillBehindHeldFrame(QLNBaseVideoEncoder::kMaxQueuedFrames + 40);
    EXPECT_EQ(encoder->uncompressedBufferCount(), QLNBaseVideoEncoder::kMaxQueuedFrames);
    EXPECT_EQ(encoder->refusedFrameCount(), 40u);
    ASSERT_TRUE(watched.waitForFailure());
    EXPECT_FALSE(failedOnProducer.load());
    // Refused from now on, and no second failure.
    for (int i = 0; i < 5; ++i)
        encoder->enqueueSampleBuffer(frame(1000 + i));
    EXPECT_EQ(encoder->refusedFrameCount(), 45u);
    EXPECT_EQ(encoder->uncompressedBufferCount(), QLNBaseVideoEncoder::kMaxQueuedFrames);
    gate.open();
    encoder->stop();
    EXPECT_EQ(watched.failed(), 1);
    EXPECT_EQ(watched.count("Warning: Encoder buffer is full (180 frames"), 1);
    EXPECT_EQ(watched.count("Error: Encoding is too slow... As a result, the destination will stop."), 1);
    encoder->setDelegate(&delegate);
}

TEST_F(VideoEncoderQueue, WarningRepeatsOnlyAfterTheLevelFellBelow62)
{
    fillBehindHeldFrame(70);
    gate.open();
    ASSERT_TRUE(delegate.waitForSamples(71));
    fillBehindHeldFrame(70);
    gate.open();
    ASSERT_TRUE(delegate.waitForSamples(142));
    encoder->finishFrames();
    EXPECT_EQ(delegate.count("Warning: Encoder buffer is filling up"), 2);
    EXPECT_EQ(delegate.count("Encoder buffer returned under 70%"), 2);
    EXPECT_EQ(delegate.count("duplicating"), 0);
}

TEST_F(VideoEncoderQueue, OverflowBeforeAnyEncodedFrameTakesNothingOut)
{
    encoder->produce = false;
    fillBehindHeldFrame(91);
    gate.open();
    encoder->finishFrames();
    EXPECT_EQ(encoder->encodes.load(), 92);
    EXPECT_TRUE(delegate.samples().empty());
    EXPECT_EQ(encoder->droppedFrameCount(), 0u);
}

TEST_F(VideoEncoderQueue, FinishFramesEncodesWhatIsQueuedEvenUnderLoad)
{
    // More than 5 waiting frames used to be thrown away; they are encoded within the time limit.
    for (int pending : {5, 6, 40}) {
        RecordingDelegate d;
        auto e = std::make_shared<StandInEncoder>();
        e->setDelegate(&d);
        Gate g;
        e->setEncodeHookForTesting([&] {
            g.pass();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        g.close();
        e->enqueueSampleBuffer(frame(0));
        ASSERT_TRUE(g.waitForHeld());
        for (int i = 1; i <= pending; ++i)
            e->enqueueSampleBuffer(frame(i));
        g.open();
        e->finishFrames();
        EXPECT_EQ(d.samples().size(), size_t(pending + 1)) << pending;
        EXPECT_EQ(d.count("Discarded"), 0) << pending;
    }
}

TEST_F(VideoEncoderQueue, FinishFramesOutOfTimeDiscardsAndSaysHowMany)
{
    encoder->setFinishTimeLimit(std::chrono::milliseconds(50));
    fillBehindHeldFrame(20);
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        gate.open();
    });
    encoder->finishFrames();
    opener.join();
    EXPECT_EQ(delegate.samples().size(), 1u); // the frame being encoded when time ran out
    EXPECT_EQ(delegate.count("Discarded 20 of 20 frames pending to encode to close file"), 1);
    EXPECT_EQ(encoder->uncompressedBufferCount(), 0);
}

TEST_F(VideoEncoderQueue, NoFrameIsLeftBehindByTheLoopExit)
{
    encoder->setEncodeHookForTesting({});
    // Bursts with pauses make the producer meet the loop at its exit many times; the last frame
    // of each burst must be encoded without a further enqueue.
    int sent = 0;
    for (int burst = 0; burst < 300; ++burst) {
        for (int i = 0; i < 1 + burst % 3; ++i)
            encoder->enqueueSampleBuffer(frame(sent++));
        ASSERT_TRUE(delegate.waitForSamples(size_t(sent), std::chrono::seconds(5))) << "burst " << burst;
    }
}

TEST_F(VideoEncoderQueue, StopEndsTheLoopAndLeavesTheRestQueued)
{
    fillBehindHeldFrame(10);
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.open();
    });
    encoder->stop();
    opener.join();
    EXPECT_EQ(encoder->encodes.load(), 1);
    EXPECT_EQ(encoder->uncompressedBufferCount(), 10);
}

TEST_F(VideoEncoderQueue, PerformanceIsReadOnce)
{
    encoder->enqueueSampleBuffer(frame(0));
    ASSERT_TRUE(delegate.waitForSamples(1));
    encoder->finishFrames();
    EXPECT_GE(encoder->performance(), 0.0);
    EXPECT_EQ(encoder->performance(), 0.0);
}

TEST(QLNBaseVideoEncoderExtensions, PixelRatioColourAndFields)
{
    struct Case {
        int width, height;
        bool is169;
        int64_t dominance;
        QLNPixelRatio ratio;
        QString primaries, matrix;
        QVariant fieldCount, fieldDetail;
    } cases[] = {
        {720,
         486,
         true,
         0,
         {40, 33},
         kCMFormatDescriptionColorPrimaries_SMPTE_C,
         kCMFormatDescriptionYCbCrMatrix_ITU_R_601_4,
         {},
         {}},
        {720,
         486,
         false,
         1,
         {10, 11},
         kCMFormatDescriptionColorPrimaries_SMPTE_C,
         kCMFormatDescriptionYCbCrMatrix_ITU_R_601_4,
         2,
         kCMFormatDescriptionFieldDetail_SpatialFirstLineLate},
        {720,
         576,
         false,
         2,
         {59, 54},
         kCMFormatDescriptionColorPrimaries_EBU_3213,
         kCMFormatDescriptionYCbCrMatrix_ITU_R_601_4,
         2,
         kCMFormatDescriptionFieldDetail_SpatialFirstLineEarly},
        {720,
         576,
         true,
         3,
         {118, 81},
         kCMFormatDescriptionColorPrimaries_EBU_3213,
         kCMFormatDescriptionYCbCrMatrix_ITU_R_601_4,
         1,
         {}},
        {1920,
         1080,
         true,
         3,
         {1, 1},
         kCMFormatDescriptionColorPrimaries_ITU_R_709_2,
         kCMFormatDescriptionYCbCrMatrix_ITU_R_709_2,
         1,
         {}},
    };
    for (const Case& c : cases) {
        QLNBaseVideoEncoder e;
        e.setInputWidth(c.width);
        e.setInputHeight(c.height);
        e.setIs169(c.is169);
        e.setFieldDominance(c.dominance);
        EXPECT_EQ(e.pixelRatio(), c.ratio) << c.width << "x" << c.height;
        const QVariantMap x = e.copyVideoFormatDescriptionExtensions();
        const QVariantMap par = x.value(kCMFormatDescriptionExtension_PixelAspectRatio).toMap();
        EXPECT_EQ(par.value(kCMFormatDescriptionKey_PixelAspectRatioHorizontalSpacing).toInt(),
                  c.ratio.horizontal);
        EXPECT_EQ(par.value(kCMFormatDescriptionKey_PixelAspectRatioVerticalSpacing).toInt(),
                  c.ratio.vertical);
        EXPECT_EQ(x.value(kCMFormatDescriptionExtension_ColorPrimaries).toString(), c.primaries);
        EXPECT_EQ(x.value(kCMFormatDescriptionExtension_YCbCrMatrix).toString(), c.matrix);
        EXPECT_EQ(x.value(kCMFormatDescriptionExtension_TransferFunction).toString(),
                  kCMFormatDescriptionTransferFunction_ITU_R_709_2);
        EXPECT_EQ(x.value(kCMFormatDescriptionExtension_FieldCount), c.fieldCount) << c.dominance;
        EXPECT_EQ(x.value(kCMFormatDescriptionExtension_FieldDetail), c.fieldDetail) << c.dominance;
        EXPECT_FALSE(x.contains(kCMFormatDescriptionExtension_FormatName));
    }
}
