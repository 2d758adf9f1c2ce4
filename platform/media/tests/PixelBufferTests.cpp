// Creation, wrapping, attachments and black fills of pixel buffers.
#include <cstring>
#include <gtest/gtest.h>

#include "platform/media/FFmpeg.h"
#include "platform/media/PixelBuffer.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace
{

// Checks how pixel buffers are created, wrapped around outside memory, given attachments, locked
// and filled with black. Two parameterised suites run from tables, one of refused inputs and one
// of black byte patterns, while the remaining tests stand alone. The wrapping tests drop their
// holders in a chosen order and watch a release counter or the memory itself to see who keeps it
// alive. The last test passes a black fill through FFmpeg's decoder as an independent check of the
// packed layout.
struct BadCase {
    const char* name;
    int width, height;
    OSType format;
    QVariantMap attributes;
    CVReturn status;
};

class PixelBufferBadInput : public ::testing::TestWithParam<BadCase>
{
};

// Each row must fail with its own status in the CVReturn domain and a readable description. The
// second call leaves out the error pointer, so the failure path must also work when there is
// nowhere to report to.
TEST_P(PixelBufferBadInput, AnswersNullAndAnError)
{
    const BadCase& c = GetParam();
    Error error;
    EXPECT_EQ(PixelBuffer::create(c.width, c.height, c.format, c.attributes, &error), nullptr);
    EXPECT_EQ(error.code(), c.status);
    EXPECT_EQ(error.domain(), CVReturnErrorDomain);
    EXPECT_FALSE(error.localizedDescription().isEmpty());
    // Without an error out-argument too.
    EXPECT_EQ(PixelBuffer::create(c.width, c.height, c.format, c.attributes), nullptr);
}

const OSType k2vuy = kCVPixelFormatType_422YpCbCr8;

// The size rows fail for different reasons. The 100000 by 10 picture would take only 2,000,000
// bytes, so its side alone is refused, whereas 32768 by 32768 at 8 bytes a pixel comes to 8 GiB.
// INT32_MIN is a special negative because it cannot be negated within an int. The name field
// becomes part of the test name, so it must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PixelBufferBadInput,
    ::testing::Values(
        BadCase{"zero", 0, 1080, k2vuy, {}, kCVReturnInvalidSize},
        BadCase{"negative", 1920, -1, k2vuy, {}, kCVReturnInvalidSize},
        BadCase{"int_min", INT32_MIN, INT32_MIN, k2vuy, {}, kCVReturnInvalidSize},
        BadCase{"absurd_side", 100000, 10, k2vuy, {}, kCVReturnInvalidSize},
        // Each side allowed, the whole too big (32768² × 8 bytes).
        BadCase{"absurd_area", 32768, 32768, kCVPixelFormatType_4444AYpCbCr16, {}, kCVReturnInvalidSize},
        BadCase{"unknown_format", 16, 16, fourCC("abcd"), {}, kCVReturnInvalidPixelFormat},
        BadCase{"zero_format", 16, 16, 0, {}, kCVReturnInvalidPixelFormat},
        BadCase{"compressed_format",
                16,
                16,
                kCVPixelFormatType_Lossless_420YpCbCr10PackedBiPlanarVideoRange,
                {},
                kCVReturnInvalidPixelFormat},
        BadCase{"alignment_zero",
                16,
                16,
                k2vuy,
                {{kCVPixelBufferBytesPerRowAlignmentKey, 0}},
                kCVReturnInvalidPixelBufferAttributes},
        BadCase{"alignment_text",
                16,
                16,
                k2vuy,
                {{kCVPixelBufferPlaneAlignmentKey, QStringLiteral("x")}},
                kCVReturnInvalidPixelBufferAttributes},
        BadCase{"extended_negative",
                16,
                16,
                k2vuy,
                {{kCVPixelBufferExtendedPixelsLeftKey, -2}},
                kCVReturnInvalidPixelBufferAttributes}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PixelBuffer, WrappedBytesReleaseExactlyOnceAfterTheLastHolder)
{
    // Eight rows of 64 BGRA pixels at 4 bytes each, 2048 bytes with no row padding, which is why
    // dataSize can be compared with the vector's size.
    std::vector<uint8_t> memory(64 * 4 * 8);
    int released = 0;
    Error error;
    auto b = PixelBuffer::createWithBytes(
        64, 8, kCVPixelFormatType_32BGRA, memory.data(), 64 * 4, [&] { ++released; }, {}, &error);
    ASSERT_TRUE(b) << qPrintable(error.description());
    // The same address shows that the bytes were wrapped and not copied.
    EXPECT_EQ(b->baseAddress(), memory.data());
    EXPECT_EQ(b->dataSize(), memory.size());
    EXPECT_EQ(b->avFrame()->format, AV_PIX_FMT_BGRA);

    // An encoder keeping the frame keeps the memory.
    AVFramePtr kept = makeAVFrameRef(b->avFrame());
    ASSERT_TRUE(kept);
    // The buffer goes first, leaving the frame reference as the last holder. Running the callback
    // here would let the owner free memory that an encoder is still reading.
    b.reset();
    EXPECT_EQ(released, 0);
    kept.reset();
    EXPECT_EQ(released, 1);
}

TEST(PixelBuffer, FailedWrapLeavesTheMemoryToTheCaller)
{
    // Large enough for two rows of 32 bytes, but 32 BGRA pixels need 128 bytes a row, so the first
    // call below must be refused on its row length.
    uint8_t memory[64] = {};
    int released = 0;
    Error error;
    // Rows too short for 32 BGRA pixels, a null base, a zero size: all refused without release.
    EXPECT_FALSE(PixelBuffer::createWithBytes(
        32, 2, kCVPixelFormatType_32BGRA, memory, 32, [&] { ++released; }, {}, &error));
    EXPECT_EQ(error.code(), kCVReturnInvalidArgument);
    // Sixteen bytes a row is exactly right for 4 BGRA pixels, which leaves the null base as the
    // only thing wrong.
    EXPECT_FALSE(
        PixelBuffer::createWithBytes(4, 2, kCVPixelFormatType_32BGRA, nullptr, 16, [&] { ++released; }));
    EXPECT_FALSE(
        PixelBuffer::createWithBytes(0, 2, kCVPixelFormatType_32BGRA, memory, 16, [&] { ++released; }));
    // The callback means that ownership was handed over. If it ran on a refused wrap, a caller
    // that also cleans up after failure would free the memory twice.
    EXPECT_EQ(released, 0);
}

TEST(PixelBuffer, PlanarBytesTakeTheCallersLayout)
{
    // A decoder's three 10-bit planes declared 'x422' (not its bi-planar layout).
    AVFramePtr frame = makeAVFrame();
    // Format and size must be set before av_frame_get_buffer, which works out the planes and their
    // row lengths from them.
    frame->format = AV_PIX_FMT_YUV422P10;
    frame->width = 64;
    frame->height = 4;
    ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    std::vector<PixelBuffer::PlaneDescriptor> planes;
    // 4:2:2 halves the chroma width but not its height: 64 by 4 luma and two planes of 32 by 4.
    // The row lengths come from the frame because FFmpeg may pad them.
    for (int p = 0; p < 3; ++p)
        planes.push_back({frame->data[p], p ? 32 : 64, 4, size_t(frame->linesize[p])});
    int released = 0;
    // The callback only counts. The frame still owns the planes and outlives the buffer, so
    // nothing is freed twice.
    auto b = PixelBuffer::createWithPlanarBytes(64, 4, kCVPixelFormatType_422YpCbCr10BiPlanarVideoRange,
                                                planes, [&] { ++released; });
    ASSERT_TRUE(b);
    // The descriptors decide the plane count here, not the format, whose own layout has two
    // planes.
    EXPECT_EQ(b->planeCount(), 3);
    EXPECT_EQ(b->widthOfPlane(2), 32);
    EXPECT_EQ(b->baseAddressOfPlane(2), frame->data[2]);
    // Not FFmpeg's P210 layout, so no FFmpeg name for it.
    EXPECT_EQ(b->avFrame()->format, AV_PIX_FMT_NONE);
    // Attachments have to work even on a buffer that has no FFmpeg format.
    b->setAttachment(kColorMultiplierAttachmentKey, 64, AttachmentMode::ShouldNotPropagate);
    EXPECT_EQ(b->attachment(kColorMultiplierAttachmentKey).toInt(), 64);
    b.reset();
    EXPECT_EQ(released, 1);
}

TEST(PixelBuffer, WrapsAnAVFrameWithoutCopying)
{
    AVFramePtr frame = makeAVFrame();
    frame->format = AV_PIX_FMT_NV12;
    frame->width = 32;
    frame->height = 16;
    ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    std::memset(frame->data[0], 0x42, size_t(frame->linesize[0]) * 16);
    // Saved now because the frame is reset before the address is compared.
    uint8_t* const y = frame->data[0];

    Error error;
    // A format of 0 asks for the type to be derived from the frame's own format, here NV12, which
    // comes out as the video-range type.
    auto b = PixelBuffer::createWithAVFrame(frame.get(), 0, &error);
    ASSERT_TRUE(b) << qPrintable(error.description());
    // Dropped before anything is read, so the checks below pass only if the buffer holds its own
    // reference to the frame's memory.
    frame.reset();
    EXPECT_EQ(b->baseAddress(), y);
    EXPECT_EQ(b->baseAddress()[0], 0x42);
    EXPECT_EQ(b->pixelFormatType(), kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
    EXPECT_EQ(b->planeCount(), 2);
    // Chroma is halved both ways in 4:2:0, so 32 by 16 becomes 16 by 8. The width counts CbCr
    // pairs, not bytes.
    EXPECT_EQ(b->widthOfPlane(1), 16);
    EXPECT_EQ(b->heightOfPlane(1), 8);

    AVFramePtr odd = makeAVFrame();
    odd->format = AV_PIX_FMT_YUV422P10;
    odd->width = 32;
    odd->height = 16;
    ASSERT_EQ(av_frame_get_buffer(odd.get(), 0), 0);
    // No pixel format type is derived from this three-plane layout, so with 0 it is refused, and
    // the message must name the FFmpeg format so that a log shows what arrived.
    EXPECT_FALSE(PixelBuffer::createWithAVFrame(odd.get(), 0, &error));
    EXPECT_EQ(error.code(), kCVReturnInvalidPixelFormat);
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("yuv422p10")));
    // Declared by the caller, it wraps (three planes).
    auto declared =
        PixelBuffer::createWithAVFrame(odd.get(), kCVPixelFormatType_422YpCbCr10BiPlanarVideoRange);
    ASSERT_TRUE(declared);
    EXPECT_EQ(declared->planeCount(), 3);
    EXPECT_EQ(declared->widthOfPlane(1), 16);

    EXPECT_FALSE(PixelBuffer::createWithAVFrame(nullptr, 0, &error));
    AVFramePtr empty = makeAVFrame();
    // A newly made frame has no format, size or data; it must be refused just like a null pointer.
    EXPECT_FALSE(PixelBuffer::createWithAVFrame(empty.get(), 0, &error));
}

TEST(PixelBuffer, AttachmentsKeepTheirPropagationMode)
{
    auto a = PixelBuffer::create(16, 16, k2vuy);
    auto b = PixelBuffer::create(16, 16, k2vuy);
    ASSERT_TRUE(a && b);
    a->setAttachment(kCVImageBufferYCbCrMatrixKey, kCVImageBufferYCbCrMatrix_ITU_R_709_2,
                     AttachmentMode::ShouldPropagate);
    // The second attachment gets the other mode, so the propagation below has one key to copy and
    // one to leave behind.
    a->setAttachment(kColorMultiplierAttachmentKey, 16, AttachmentMode::ShouldNotPropagate);
    AttachmentMode mode{};
    EXPECT_EQ(a->attachment(kColorMultiplierAttachmentKey, &mode).toInt(), 16);
    EXPECT_EQ(mode, AttachmentMode::ShouldNotPropagate);

    a->propagateAttachments(*b);
    EXPECT_EQ(b->attachment(kCVImageBufferYCbCrMatrixKey).toString(), kCVImageBufferYCbCrMatrix_ITU_R_709_2);
    EXPECT_FALSE(b->attachment(kColorMultiplierAttachmentKey).isValid());

    // Moving a key to the other mode leaves one entry.
    a->setAttachment(kColorMultiplierAttachmentKey, 64, AttachmentMode::ShouldPropagate);
    // A key lives under one mode at a time. If the old entry stayed, lookups could answer with the
    // stale 16 and this list would not be empty.
    EXPECT_TRUE(a->attachments(AttachmentMode::ShouldNotPropagate).isEmpty());
    // The matrix key and the moved multiplier key.
    EXPECT_EQ(a->attachments(AttachmentMode::ShouldPropagate).size(), 2);
    a->removeAllAttachments();
    EXPECT_FALSE(a->attachment(kCVImageBufferYCbCrMatrixKey).isValid());
}

TEST(PixelBuffer, CreationAttributesDescribeTheFormat)
{
    // An empty surface property map is enough to make the buffer surface-backed; the presence of
    // the key matters, not its contents.
    const QVariantMap attrs{{kCVPixelBufferMetalCompatibilityKey, true},
                            {kCVPixelBufferIOSurfacePropertiesKey, QVariantMap()}};
    auto v = PixelBuffer::create(16, 16, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, attrs);
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->isSurfaceBacked());
    EXPECT_FALSE(v->sharedSurface()); // not global: nothing to share
    const QVariantMap ca = v->creationAttributes();
    EXPECT_TRUE(ca.value(kCVPixelBufferMetalCompatibilityKey).toBool());
    EXPECT_EQ(ca.value(kCVPixelBufferPixelFormatDescriptionKey).toMap().value(kCVPixelFormatComponentRange),
              kCVPixelFormatComponentRange_FullRange);
    // Created without attributes, yet the format description is still filled in, and the range in
    // it comes from the pixel format.
    auto u = PixelBuffer::create(16, 16, k2vuy);
    EXPECT_EQ(u->creationAttributes()
                  .value(kCVPixelBufferPixelFormatDescriptionKey)
                  .toMap()
                  .value(kCVPixelFormatComponentRange),
              kCVPixelFormatComponentRange_VideoRange);
    EXPECT_FALSE(u->isSurfaceBacked());
}

TEST(PixelBuffer, AlignmentAndExtendedPixels)
{
    // The left border of 3 is widened to 4 because UYVY stores pixels in pairs, while the right
    // border of 2 is already whole. A row then holds 4 + 720 + 2 = 726 pixels, or 1452 bytes,
    // which rounds up to 1472 at 64-byte alignment.
    const QVariantMap attrs{{kCVPixelBufferBytesPerRowAlignmentKey, 64},
                            {kCVPixelBufferExtendedPixelsLeftKey, 3},
                            {kCVPixelBufferExtendedPixelsTopKey, 1},
                            {kCVPixelBufferExtendedPixelsRightKey, 2},
                            {kCVPixelBufferExtendedPixelsBottomKey, 2}};
    auto b = PixelBuffer::create(720, 486, k2vuy, attrs);
    ASSERT_TRUE(b);
    int l, r, t, bo;
    b->extendedPixels(&l, &r, &t, &bo);
    EXPECT_EQ(l, 4); // whole UYVY pairs
    EXPECT_EQ(r, 2);
    EXPECT_EQ(t, 1);
    EXPECT_EQ(b->bytesPerRow() % 64, 0u);
    EXPECT_GE(b->bytesPerRow(), size_t(726 * 2));
    // The black fill covers the border too: the byte before the picture is black.
    b->fillBlack();
    // The base address is the first visible pixel, so negative offsets land in the left border.
    // Going back one byte gives luma 0x10, and going back two gives chroma 0x80. These reads stay
    // inside the allocation only because the border was requested.
    EXPECT_EQ(b->baseAddress()[-1], 0x10);
    EXPECT_EQ(b->baseAddress()[-2], 0x80);
    // One full row up is the extended row above the picture. It starts on a pair, so its first
    // byte is chroma.
    EXPECT_EQ(b->baseAddress()[-ptrdiff_t(b->bytesPerRow())], 0x80);
}

TEST(PixelBuffer, LockCountsPair)
{
    auto b = PixelBuffer::create(16, 16, k2vuy);
    // Read-only and writing locks share one count, and each needs its own unlock. An unlock too
    // many reports an invalid argument and leaves the count at 0 instead of going negative.
    EXPECT_EQ(b->lockBaseAddress(kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
    EXPECT_EQ(b->lockBaseAddress(), kCVReturnSuccess);
    EXPECT_EQ(b->lockCount(), 2);
    EXPECT_EQ(b->unlockBaseAddress(), kCVReturnSuccess);
    EXPECT_EQ(b->unlockBaseAddress(kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
    EXPECT_EQ(b->unlockBaseAddress(), kCVReturnInvalidArgument);
    EXPECT_EQ(b->lockCount(), 0);
}

struct BlackCase {
    const char* name;
    OSType format;
    bool opaque;
    std::vector<std::vector<uint8_t>> patterns; // per plane, repeating from each row's start
};

class PixelBufferBlack : public ::testing::TestWithParam<BlackCase>
{
};

TEST_P(PixelBufferBlack, FillsEveryByteOfEveryRow)
{
    const BlackCase& c = GetParam();
    // An odd width leaves spare bytes at the ends of rows; they must be black too.
    auto b = PixelBuffer::create(1918, 6, c.format);
    ASSERT_TRUE(b);
    // Fills each plane with a value that no pattern contains, so a byte that the black fill skips
    // shows up as a mismatch.
    for (int p = 0; p < b->planeCount(); ++p)
        std::memset(b->baseAddressOfPlane(p), 0xEE, b->bytesPerRowOfPlane(p) * size_t(b->heightOfPlane(p)));
    b->fillBlack(c.opaque);
    // Has to stop the test on a mismatch, because the loop below uses the plane number as an index
    // into the patterns.
    ASSERT_EQ(size_t(b->planeCount()), c.patterns.size());
    for (int p = 0; p < b->planeCount(); ++p) {
        const auto& pat = c.patterns[size_t(p)];
        for (int r = 0; r < b->heightOfPlane(p); ++r) {
            const uint8_t* row = b->baseAddressOfPlane(p) + size_t(r) * b->bytesPerRowOfPlane(p);
            // Runs over the full row length, padding included, and the pattern starts again at
            // each row. For 24-bit RGB, 1918 pixels take 5754 bytes and the row is padded to 5760,
            // so the last 6 bytes are checked as well.
            for (size_t i = 0; i < b->bytesPerRowOfPlane(p); ++i)
                ASSERT_EQ(row[i], pat[i % pat.size()]) << "plane " << p << " row " << r << " byte " << i;
        }
    }
}

// The opaque flag changes alpha only: the two BGRA rows differ just in their fourth byte. Range
// changes luma only: NV12 black has luma 16 in video range and 0 in full range, with chroma 128 in
// both.
INSTANTIATE_TEST_SUITE_P(
    Formats, PixelBufferBlack,
    ::testing::Values(
        BlackCase{"uyvy", kCVPixelFormatType_422YpCbCr8, false, {{0x80, 0x10, 0x80, 0x10}}},
        BlackCase{"yuvs", kCVPixelFormatType_422YpCbCr8_yuvs, false, {{0x10, 0x80, 0x10, 0x80}}},
        BlackCase{"v210",
                  kCVPixelFormatType_422YpCbCr10,
                  false,
                  {{0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04}}},
        BlackCase{"v216", kCVPixelFormatType_422YpCbCr16, false, {{0x00, 0x80, 0x00, 0x10}}},
        BlackCase{"y416",
                  kCVPixelFormatType_4444AYpCbCr16,
                  true,
                  {{0xff, 0xff, 0x00, 0x10, 0x00, 0x80, 0x00, 0x80}}},
        BlackCase{"bgra_clear", kCVPixelFormatType_32BGRA, false, {{0, 0, 0, 0}}},
        BlackCase{"bgra_opaque", kCVPixelFormatType_32BGRA, true, {{0, 0, 0, 0xff}}},
        BlackCase{"argb_opaque", kCVPixelFormatType_32ARGB, true, {{0xff, 0, 0, 0}}},
        BlackCase{"rgb24", kCVPixelFormatType_24RGB, true, {{0}}},
        BlackCase{"nv12_video", kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, false, {{16}, {128}}},
        BlackCase{"nv12_full", kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, false, {{0}, {128}}},
        BlackCase{"yuv420p", kCVPixelFormatType_420YpCbCr8Planar, false, {{16}, {128}, {128}}},
        BlackCase{
            "x422", kCVPixelFormatType_422YpCbCr10BiPlanarVideoRange, false, {{0x00, 0x10}, {0x00, 0x80}}},
        BlackCase{
            "xf44", kCVPixelFormatType_444YpCbCr10BiPlanarFullRange, false, {{0x00, 0x00}, {0x00, 0x80}}}),
    [](const auto& info) { return std::string(info.param.name); });

// FFmpeg's own v210 decoder reads our black as luma 64, chroma 512 everywhere.
TEST(PixelBuffer, V210BlackDecodesAsTenBitBlack)
{
    auto b = PixelBuffer::create(1920, 1080, kCVPixelFormatType_422YpCbCr10);
    ASSERT_TRUE(b);
    b->fillBlack();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_V210);
    ASSERT_TRUE(codec);
    AVCodecContextPtr ctx = makeAVCodecContext(codec);
    // Raw v210 data carries no header, so the decoder must be told the picture size before it is
    // opened.
    ctx->width = 1920;
    ctx->height = 1080;
    ASSERT_TRUE(FF_CHECK(nullptr, avcodec_open2, ctx.get(), codec, nullptr));
    AVPacketPtr pkt = makeAVPacket();
    // The packet borrows the buffer's memory without a reference of its own, so the pixel buffer
    // has to stay alive while the packet is in use.
    pkt->data = b->baseAddress();
    // Whole rows including any padding: 5120 bytes × 1080 rows = 5,529,600 bytes.
    pkt->size = int(b->bytesPerRow() * 1080);
    ASSERT_TRUE(FF_CHECK(nullptr, avcodec_send_packet, ctx.get(), pkt.get()));
    AVFramePtr out = makeAVFrame();
    ASSERT_TRUE(FF_CHECK(nullptr, avcodec_receive_frame, ctx.get(), out.get()));
    ASSERT_EQ(out->format, AV_PIX_FMT_YUV422P10);
    // Checks every seventh row, 155 in all, to limit the number of assertions. The row length is
    // in bytes, so it is added before the cast to 16-bit samples.
    for (int r = 0; r < 1080; r += 7) {
        const auto* y = reinterpret_cast<const uint16_t*>(out->data[0] + r * out->linesize[0]);
        const auto* u = reinterpret_cast<const uint16_t*>(out->data[1] + r * out->linesize[1]);
        for (int i = 0; i < 1920; ++i)
            ASSERT_EQ(y[i], 64);
        for (int i = 0; i < 960; ++i)
            ASSERT_EQ(u[i], 512);
    }
}

} // namespace
