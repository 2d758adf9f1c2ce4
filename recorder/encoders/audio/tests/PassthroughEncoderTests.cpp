/*
 * Checks that the passthrough encoder describes its input correctly and hands frames on unchanged.
 * The first test sets pixel format and size, runs the setup and compares frame size, name and
 * format description with a table. The second sends one frame to a Collector and inspects it with
 * no wait in between.
 */
#include <gtest/gtest.h>

#include "AudioEncoderTestSupport.h"
#include "platform/media/PixelFormat.h"
#include "recorder/encoders/QLNPassthroughEncoder.h"

TEST(PassthroughEncoder, FrameSizesAndFormatNames)
{
    struct Case {
        int32_t w, h;
        OSType format;
        uint64_t size;
        const char* name;
    };
    // 10-bit 4:2:2 packs 48 pixels into 128 bytes: 1920 pixels take 5120 bytes per row, and 720
    // take 1920, times 486 rows is 933120. The last row expects a format with no size or name to
    // pass the setup all the same.
    const Case cases[] = {
        {1920, 1080, kCVPixelFormatType_422YpCbCr10, 5120ull * 1080, "Uncompressed 10-bit 4:2:2"},
        {720, 486, kCVPixelFormatType_422YpCbCr10, 933120, "Uncompressed 10-bit 4:2:2"},
        {1920, 1080, kCVPixelFormatType_422YpCbCr8, 1920ull * 1080 * 2, "Uncompressed 8-bit 4:2:2"},
        {1920, 1080, kCVPixelFormatType_32BGRA, 1920ull * 1080 * 4, "BGRA"},
        {1920, 1080, fourCC("yuvs"), 0, ""},
    };
    for (const auto& c : cases) {
        QLNPassthroughEncoder encoder;
        encoder.setIncomingPixelFormat(c.format);
        encoder.setInputWidth(c.w);
        encoder.setInputHeight(c.h);
        encoder.setWidth(640); // ignored: frames keep the input size
        // Starts out non-empty so that the check below proves the setup cleared it.
        QString error = QStringLiteral("unset");
        EXPECT_TRUE(encoder.setupWithError(&error));
        EXPECT_TRUE(error.isEmpty());
        EXPECT_EQ(encoder.width(), 0);
        EXPECT_EQ(encoder.maxCompressedFrameSize(), c.size) << c.w << "x" << c.h;
        EXPECT_EQ(encoder.formatName(), QString::fromLatin1(c.name));
        ASSERT_TRUE(encoder.videoFormatDescription());
        EXPECT_EQ(encoder.videoFormatDescription()->mediaSubType(), c.format);
        EXPECT_EQ(
            encoder.videoFormatDescription()->extension(kCMFormatDescriptionExtension_FormatName).toString(),
            QString::fromLatin1(c.name));
    }
    EXPECT_TRUE(QLNPassthroughEncoder::isPassthrough());
    // The codec entry leaves no trace in the hash, which is a fixed word.
    EXPECT_EQ(QLNPassthroughEncoder::hashForSettingsDictionary({{"codec", 1}}),
              QStringLiteral("Passthrough"));
}

TEST(PassthroughEncoder, HandsTheSameFrameOnBeforeEnqueueReturns)
{
    auto encoder = std::make_shared<QLNPassthroughEncoder>();
    audiotest::Collector collector;
    encoder->setDelegate(&collector);
    encoder->setSettingsDictionary({{"width", 1280}});
    EXPECT_TRUE(encoder->settingsDictionary().isEmpty());
    // A 4x2 picture at 2 bytes per pixel fills the 16 bytes. The time 5005/30000 is five frame
    // durations in, so a reset timestamp would show.
    const auto frame = SampleBuffer::createReady(
        BlockBuffer::createWithMemoryBlock(16),
        FormatDescription::createVideo(kCVPixelFormatType_422YpCbCr8, 4, 2), 1,
        {SampleTimingInfo{MediaTime::make(1001, 30000), MediaTime::make(5005, 30000), kCMTimeInvalid}}, {16});
    encoder->enqueueSampleBuffer(frame);
    // No wait comes first: the frame has to arrive within the enqueue call itself. The assertion
    // also guards front() below.
    ASSERT_EQ(collector.samples.size(), 1u);
    EXPECT_EQ(collector.samples.front(), frame); // the very buffer, timing untouched
    EXPECT_EQ(encoder->uncompressedBufferCount(), 0);
    encoder->finishFrames();
    encoder->stop();
    EXPECT_EQ(encoder->performance(), 0.0);
    EXPECT_EQ(encoder->buffer(), 0.0);
}
