// The crop and resize nodes: the crop rectangle's rounding, in-place crops of a test pattern,
// scaling to 32-bit ARGB, the field routine, and the messages of bad frames.
#include "recorder/nodes/QLNCropNode.h"
#include "recorder/nodes/QLNImageProcessingSettingsKeys.h"
#include "recorder/nodes/QLNResizeNode.h"

#include <gtest/gtest.h>

#include "platform/media/FormatDescription.h"

using Keys = QLNImageProcessingSettingsKeys;

namespace
{

// '2vuy' frame whose pixel (x, y) has luma (x + 3y) mod 256 and chroma bytes 100 (Cb), 150 (Cr).
PixelBufferRef pattern(int width, int height)
{
    // Bytes run Cb, Y, Cr, Y, so the first byte of a pixel is Cb on even columns and Cr on odd
    // ones, and its luma is the second. Pixel (5, 2) gets 150 and 5 + 3 * 2 = 11. Since luma
    // changes with both x and y, a crop shifted by one line or one column shows up as wrong
    // values.
    auto b = PixelBuffer::create(width, height, kCVPixelFormatType_422YpCbCr8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = b->baseAddress() + size_t(y) * b->bytesPerRow() + size_t(x) * 2;
            p[0] = x % 2 ? 150 : 100;
            p[1] = uint8_t((x + 3 * y) & 0xFF);
        }
    return b;
}

// Reads the luma that pattern() wrote: two bytes per pixel, luma at offset 1. It fits packed
// '2vuy' buffers, not ARGB or v210 ones.
uint8_t luma(const PixelBuffer& b, int x, int y)
{
    return b.baseAddress()[size_t(y) * b.bytesPerRow() + size_t(x) * 2 + 1];
}

// The format description is built from the buffer's own type and size, so the two agree whatever
// frame a test passes in. The default pts of 7 gives 7/25, the time the tests look for again on
// the output sample.
SampleBufferRef sample(const PixelBufferRef& b, int64_t pts = 7)
{
    auto format =
        FormatDescription::createVideoForImageBuffer(b->pixelFormatType(), b->width(), b->height(), {});
    return SampleBuffer::createReadyWithImageBuffer(
        b, format, SampleTimingInfo{MediaTime::make(1, 25), MediaTime::make(pts, 25), MediaTime()});
}

// The arguments run top, bottom, left, right, the order rectWithWidth() takes them in too. The
// mode of 3 is what mode() is expected to answer further down.
QVariantMap crop(int top, int bottom, int left, int right)
{
    return {{Keys::cropOffsetTop, top},
            {Keys::cropOffsetBottom, bottom},
            {Keys::cropOffsetLeft, left},
            {Keys::cropOffsetRight, right},
            {Keys::cropMode, 3}};
}

} // namespace

TEST(CropNode, RectangleStartsOnEvenLinesAndColumns)
{
    struct Case {
        QSizeF size;
        QVariantMap settings;
        QRectF rect;
    };
    // The first case's origin drops from (5, 3) to (4, 2). Its far edges land on 4 + 1912 = 1916
    // and 2 + 1076 = 1078, so a right offset of 5 removes 4 columns and a bottom offset of 3
    // removes 2 lines. Negative offsets also go down to an even number: a top of -3 becomes -4,
    // which makes the height 1084. Fractions of the frame size are dropped, 1920.7 counting as
    // 1920.
    for (const Case& c :
         {Case{{1920, 1080}, crop(3, 3, 5, 5), {4, 2, 1912, 1076}},
          Case{{1920, 1080}, {}, {0, 0, 1920, 1080}},
          Case{{1920, 1080}, crop(-3, 0, 0, 0), {0, -4, 1920, 1084}},
          Case{{721, 487}, crop(0, 0, 0, 0), {0, 0, 720, 486}}, // odd sizes: bottom/right move up by 1
          Case{{721, 487}, crop(2, -2, 0, -3), {0, 2, 724, 486}},
          Case{{1920.7, 1080.9}, crop(1, 1, 1, 1), {0, 0, 1920, 1080}}}) {
        QLNCropNode node(c.settings, c.size);
        EXPECT_EQ(node.cropRect(), c.rect) << c.settings.value(Keys::cropOffsetTop).toInt();
    }
    // With no settings the crop covers the whole frame and the node is a no-op. The settings map
    // still holds all 5 keys, with a null value for the mode that was not given.
    QLNCropNode whole({}, {1920, 1080});
    EXPECT_TRUE(whole.isNoOp());
    EXPECT_EQ(whole.imageProcessingType(), 0u);
    EXPECT_EQ(whole.displayName(), "Crop Unit");
    EXPECT_EQ(whole.settings().size(), 5);
    EXPECT_TRUE(whole.settings().value(Keys::cropMode).isNull());
    QLNCropNode cut(crop(3, 3, 5, 5), {1920, 1080});
    EXPECT_FALSE(cut.isNoOp());
    EXPECT_EQ(cut.mode(), 3u);
    EXPECT_EQ(cut.resultingFrameSize(), QSizeF(1912, 1076));
    // An odd top offset never makes an odd origin, so the field order passes through.
    for (int64_t dominance : {0, 1, 2, 3}) {
        cut.setIncomingFieldDominance(dominance);
        EXPECT_EQ(cut.resultingFrameFieldDominance(), dominance);
    }
    // The static helper does no rounding: the width is 100 - 5 - 6 = 89, the height 50 - 3 - 4 =
    // 43, and the origin is (left, top) = (5, 3). Even numbers come from the node, not from here.
    EXPECT_EQ(QLNCropNode::rectWithWidth(100, 50, 3, 4, 5, 6), QRectF(5, 3, 89, 43));
}

TEST(CropNode, OutputPointsIntoTheInputAndOutlivesIt)
{
    // On 64x32 these offsets give the origin (4, 2) and the size 56x28: 64 less 4 on each side, 32
    // less 2 on each side. The colour matrix set on the node is expected back as an attachment of
    // the output sample.
    QLNCropNode node(crop(3, 3, 5, 5), {64, 32});
    node.setSourceColorSettings({{kCVImageBufferYCbCrMatrixKey, kCVImageBufferYCbCrMatrix_ITU_R_709_2}});
    ASSERT_TRUE(node.setupWithError(nullptr));
    SampleBufferRef input = sample(pattern(64, 32));
    const uint8_t* inputBase = input->imageBuffer()->baseAddress();
    SampleBufferRef output;
    QString error;
    ASSERT_TRUE(node.processSampleBuffer(input, &output, nullptr, &error)) << error.toStdString();
    ASSERT_TRUE(output && output->imageBuffer());
    PixelBufferRef cropped = output->imageBuffer();
    EXPECT_EQ(cropped->width(), 56);
    EXPECT_EQ(cropped->height(), 28);
    EXPECT_EQ(cropped->pixelFormatType(), kCVPixelFormatType_422YpCbCr8);
    // Equal addresses prove that no pixels were copied: the crop starts 2 lines down and 4 pixels
    // of 2 bytes to the right, inside the input's memory.
    EXPECT_EQ(cropped->baseAddress(), inputBase + 2 * input->imageBuffer()->bytesPerRow() + 4 * 2);
    EXPECT_EQ(output->presentationTimeStamp(), MediaTime::make(7, 25));
    EXPECT_EQ(output->attachment(kCVImageBufferYCbCrMatrixKey).toString(),
              kCVImageBufferYCbCrMatrix_ITU_R_709_2);
    // The node has to undo any lock it takes on the input, or the count would stay above zero.
    EXPECT_EQ(input->imageBuffer()->lockCount(), 0);

    // Dropping both samples leaves `cropped` as the last holder here. If it did not keep the
    // input's memory alive, the reads below would touch freed memory.
    input.reset();
    output.reset();
    // Only the crop holds the frame now: its pixels are the input's (x + 4, y + 2).
    size_t wrong = 0;
    // Mismatches are counted and checked once, so a wrong offset gives one failure rather than up
    // to 1568. Crop pixel (0, 0) is input pixel (4, 2) and must read 4 + 3 * 2 = 10.
    for (int y = 0; y < 28; ++y)
        for (int x = 0; x < 56; ++x)
            wrong += luma(*cropped, x, y) != uint8_t((x + 4 + 3 * (y + 2)) & 0xFF);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(cropped->baseAddress()[0], 100); // starts on a Cb byte
}

// Covers each way a frame can be refused: no sample, no image, a rectangle outside the frame,
// several planes, and a start inside a pixel group. It ends with a v210 crop that is accepted, to
// show where the limit lies.
TEST(CropNode, BadFramesFailWithAMessage)
{
    QLNCropNode node(crop(2, 2, 2, 2), {64, 32});
    ASSERT_TRUE(node.setupWithError(nullptr));
    SampleBufferRef out;
    QString error;
    EXPECT_FALSE(node.processSampleBuffer(nullptr, &out, nullptr, &error));
    EXPECT_EQ(error, "Error: failed to crop (Can't process empty SampleBuffer)");
    // The sample is ready and has a format description, but carries no image buffer, so it gets
    // past the empty-sample check and must fail at the next one.
    auto noImage =
        SampleBuffer::createReady(nullptr, FormatDescription::createVideo(fourCC("apcn"), 64, 32), 0, {}, {});
    ASSERT_TRUE(noImage);
    EXPECT_FALSE(node.processSampleBuffer(noImage, &out, nullptr, &error));
    EXPECT_EQ(error, "Error: failed to crop (Can't get ImageBuffer from SampleBuffer)");

    // A frame smaller than the one the node was made for, and a rectangle past the top.
    for (const auto& [n, frame] :
         {std::pair{std::make_shared<QLNCropNode>(crop(2, 2, 2, 2), QSizeF(64, 32)), pattern(32, 16)},
          std::pair{std::make_shared<QLNCropNode>(crop(-4, 0, 0, 0), QSizeF(64, 32)), pattern(64, 32)}}) {
        error.clear();
        EXPECT_FALSE(n->processSampleBuffer(sample(frame), &out, nullptr, &error));
        EXPECT_TRUE(error.startsWith("Error: failed to crop (Crop rectangle")) << error.toStdString();
        EXPECT_EQ(frame->lockCount(), 0);
    }
    // Several planes, and a v210 crop that does not start on a 6-pixel group.
    error.clear();
    // The size matches the node's, so the two-plane layout is what gets the frame refused. The
    // wording is left open; some message has to be there.
    EXPECT_FALSE(node.processSampleBuffer(
        sample(PixelBuffer::create(64, 32, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange)), &out, nullptr,
        &error));
    EXPECT_FALSE(error.isEmpty());
    error.clear();
    // v210 packs 6 pixels into 16 bytes, so a crop can start only where a group does. This node's
    // left offset of 2 falls inside the first group.
    EXPECT_FALSE(node.processSampleBuffer(sample(PixelBuffer::create(64, 32, kCVPixelFormatType_422YpCbCr10)),
                                          &out, nullptr, &error));
    EXPECT_TRUE(error.contains("pixel group"));
    // A left offset of 6 skips exactly one group, which is why the output starts 16 bytes in. The
    // top offset is 0, so no line stride is added.
    QLNCropNode v210(crop(0, 0, 6, 0), {64, 32});
    auto frame = PixelBuffer::create(64, 32, kCVPixelFormatType_422YpCbCr10);
    ASSERT_TRUE(v210.processSampleBuffer(sample(frame), &out, nullptr, &error));
    EXPECT_EQ(out->imageBuffer()->baseAddress(), frame->baseAddress() + 16);
}

TEST(ResizeNode, ScalesToARGBFromItsPool)
{
    // The width of 32.9 is cut to 32, not rounded to 33, and an unknown mode name falls back to
    // the normal scaling mode. Row bytes follow from the output: 32 pixels * 4 bytes = 128.
    QLNResizeNode node(
        {{Keys::resizeWidth, 32.9}, {Keys::resizeHeight, 16}, {Keys::resizeMode, QStringLiteral("Bogus")}},
        {64, 32});
    EXPECT_EQ(node.resizeDimensions(), QSize(32, 16));
    EXPECT_EQ(node.scalingModeString(), kVTScalingMode_Normal);
    EXPECT_EQ(node.imageProcessingType(), 2u);
    EXPECT_FALSE(node.isNoOp());
    EXPECT_EQ(node.resultingRowBytes(), 128u);
    ASSERT_TRUE(node.setupWithError(nullptr));
    EXPECT_EQ(node.transferSession()->scalingMode(), kVTScalingMode_Normal);
    // The pool has to exist before a frame is processed, since output buffers come from it.
    // setupPixelBuffer() answers an error text, so an empty string means success.
    ASSERT_TRUE(node.setupPixelBuffer().isEmpty());

    // Left half white, right half black.
    auto frame = PixelBuffer::create(64, 32, kCVPixelFormatType_422YpCbCr8);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            uint8_t* p = frame->baseAddress() + size_t(y) * frame->bytesPerRow() + size_t(x) * 2;
            // Chroma 128 is neutral, and luma 235 and 16 are white and black in video range. They
            // should reach about 255 and 0 in ARGB, which the checks below rely on.
            p[0] = 128;
            p[1] = x < 32 ? 235 : 16;
        }
    SampleBufferRef out;
    QString error;
    ASSERT_TRUE(node.processSampleBuffer(sample(frame), &out, nullptr, &error)) << error.toStdString();
    const PixelBufferRef argb = out->imageBuffer();
    ASSERT_EQ(argb->pixelFormatType(), kCVPixelFormatType_32ARGB);
    EXPECT_EQ(argb->width(), 32);
    EXPECT_EQ(argb->height(), 16);
    // Both samples lie on the middle line, at columns 4 and 28, well away from the edge at column
    // 16 where scaling blends the halves. Byte 0 is alpha, 1 red and 2 green; the small margins
    // allow for rounding in the conversion.
    const uint8_t* white = argb->baseAddress() + 8 * argb->bytesPerRow() + 4 * 4;
    const uint8_t* black = argb->baseAddress() + 8 * argb->bytesPerRow() + 28 * 4;
    EXPECT_EQ(white[0], 255);
    EXPECT_GE(white[1], 250);
    EXPECT_LE(black[2], 5);
    EXPECT_EQ(out->presentationTimeStamp(), MediaTime::make(7, 25));

    error.clear();
    EXPECT_FALSE(node.processSampleBuffer(nullptr, &out, nullptr, &error));
    EXPECT_EQ(error, "Failed to create getPixelBuffer from for ImageProcessingUnit Resize Unit");
}

TEST(ResizeNode, WithoutDimensionsKeepsTheSizeButStillConverts)
{
    // "wide" is not a number and the height is missing, so the incoming size is kept. isNoOp()
    // speaks of the size alone: the frame still goes in as '2vuy' and must come out as ARGB.
    QLNResizeNode node({{Keys::resizeWidth, QStringLiteral("wide")}}, {48, 16});
    EXPECT_EQ(node.resizeDimensions(), QSize(48, 16));
    EXPECT_TRUE(node.isNoOp());
    EXPECT_TRUE(node.scalingModeString().isEmpty());
    ASSERT_TRUE(node.setupWithError(nullptr));
    ASSERT_TRUE(node.setupPixelBuffer().isEmpty());
    SampleBufferRef out;
    ASSERT_TRUE(node.processSampleBuffer(sample(pattern(48, 16)), &out, nullptr, nullptr));
    EXPECT_EQ(out->imageBuffer()->pixelFormatType(), kCVPixelFormatType_32ARGB);
    EXPECT_EQ(out->imageBuffer()->width(), 48);
    QLNResizeNode letterbox({{Keys::resizeMode, kVTScalingMode_Letterbox}}, {48, 16});
    EXPECT_EQ(letterbox.scalingModeString(), kVTScalingMode_Letterbox);
}

TEST(ResizeNode, FieldRoutineKeepsTheFirstField)
{
    QLNResizeNode node({}, {8, 8});
    ASSERT_TRUE(node.setupWithError(nullptr));
    ASSERT_TRUE(node.setupPixelBuffer().isEmpty());
    auto frame = PixelBuffer::create(8, 8, kCVPixelFormatType_32BGRA);
    for (int y = 0; y < 8; ++y)
        std::memset(frame->baseAddress() + size_t(y) * frame->bytesPerRow(), y % 2 ? 40 : 200,
                    frame->bytesPerRow());
    SampleBufferRef out;
    QString error;
    ASSERT_TRUE(node.processSampleBuffer1(sample(frame), &out, &error)) << error.toStdString();
    const PixelBufferRef pb = out->imageBuffer();
    EXPECT_EQ(pb->height(), 8);
    // Offset 8 is the first byte of the third pixel, at 4 bytes per pixel.
    for (int y = 0; y < 8; ++y)
        EXPECT_NEAR(pb->baseAddress()[size_t(y) * pb->bytesPerRow() + 8], 200, 1) << y;
    EXPECT_EQ(out->presentationTimeStamp(), MediaTime::make(7, 25));

    EXPECT_FALSE(node.processSampleBuffer1(nullptr, &out, &error));
    EXPECT_EQ(error, "Error: failed to resize/deinterlace (No input pixel buffer)");
    EXPECT_FALSE(node.processSampleBuffer1(sample(frame), nullptr, &error));
    EXPECT_EQ(error, "Error: failed to resize/deinterlace (No output sample buffer pointer provided)");
    // v210 data has no 4-byte pixels for the routine to take, so the frame is refused at the
    // scaling step instead of being read as something else.
    EXPECT_FALSE(node.processSampleBuffer1(sample(PixelBuffer::create(12, 8, kCVPixelFormatType_422YpCbCr10)),
                                           &out, &error));
    EXPECT_TRUE(error.contains("Could not resize image"));
}

// The routine keeps its scaler from frame to frame; a frame of another size must get a scaler of
// its own size, not the previous frame's (which would read only part of each line).
TEST(ResizeNode, FieldRoutineFollowsAChangeOfSourceSize)
{
    QLNResizeNode node({}, {8, 8});
    ASSERT_TRUE(node.setupWithError(nullptr));
    ASSERT_TRUE(node.setupPixelBuffer().isEmpty());
    // First-field lines: the left half at `left`, the right half at `right`; second field black.
    auto frame = [](int width, int height, uint8_t left, uint8_t right) {
        auto b = PixelBuffer::create(width, height, kCVPixelFormatType_32BGRA);
        for (int y = 0; y < height; ++y) {
            uint8_t* row = b->baseAddress() + size_t(y) * b->bytesPerRow();
            std::memset(row, y % 2 ? 0 : left, size_t(width / 2) * 4);
            std::memset(row + size_t(width / 2) * 4, y % 2 ? 0 : right, size_t(width - width / 2) * 4);
        }
        return b;
    };
    struct Case {
        int width, height;
        uint8_t left, right;
    };
    // The sizes grow, change shape and then return to earlier ones, while the output stays 8x8. If
    // the 8-wide scaler were still used for the second case, it would see just the left half of
    // each 16-pixel line and give 200 on the right instead of 40.
    for (const Case& c : {Case{8, 8, 200, 200}, Case{16, 12, 200, 40}, Case{32, 8, 90, 220},
                          Case{8, 8, 30, 30}, Case{16, 12, 10, 120}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        SampleBufferRef out;
        QString error;
        ASSERT_TRUE(
            node.processSampleBuffer1(sample(frame(c.width, c.height, c.left, c.right)), &out, &error))
            << error.toStdString();
        const PixelBufferRef pb = out->imageBuffer();
        ASSERT_EQ(pb->width(), 8);
        ASSERT_EQ(pb->height(), 8);
        // The output's format description must give the scaled size, not the size of the frame
        // that came in.
        ASSERT_EQ(out->formatDescription()->dimensions().width, 8);
        for (int y = 0; y < 8; ++y) {
            const uint8_t* row = pb->baseAddress() + size_t(y) * pb->bytesPerRow();
            // The first and last columns are as far as possible from the step in the middle, where
            // a Lanczos filter overshoots. The margin of 3 takes up what is left of that.
            EXPECT_NEAR(row[0 * 4], c.left, 3) << y;
            EXPECT_NEAR(row[7 * 4], c.right, 3) << y;
        }
    }
}
