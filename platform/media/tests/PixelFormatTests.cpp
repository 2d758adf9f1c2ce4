// Plane layout of every allocatable format, as created buffers lay it out.
#include <gtest/gtest.h>

#include "platform/media/FFmpeg.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelFormat.h"

namespace
{

// Checks the plane layout of each listed pixel format in three places: the format table, the
// row-size function and a buffer really created with it. Each table row gives the expected bits
// and planes, and a single parameterised test walks the buffer's planes in memory order, adding up
// their sizes to bound the total allocation. It then compares the buffer's FFmpeg frame with the
// same expectations. A separate test covers how codes print and what unsupported input answers.
struct PlaneCase {
    int width, height;
    // Bytes that the pixels themselves need, before the row is rounded up to its alignment.
    size_t minimumBytesPerRow;
};

struct LayoutCase {
    const char* name;
    OSType format;
    int width, height;
    // Bits per component, not per pixel: BGRA is 8 here although a pixel takes 32.
    int bits;
    std::vector<PlaneCase> planes;
};

class PixelFormatLayout : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P(PixelFormatLayout, BuffersFollowTheFormat)
{
    const LayoutCase& c = GetParam();
    const PixelFormatInfo* info = pixelFormatInfo(c.format);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->bitsPerComponent, c.bits);
    // Must stop on a mismatch, since the planes vector is indexed by plane number below.
    ASSERT_EQ(info->planeCount, int(c.planes.size()));

    Error error;
    auto b = PixelBuffer::create(c.width, c.height, c.format, {}, &error);
    ASSERT_TRUE(b) << qPrintable(error.description());
    EXPECT_EQ(b->planeCount(), int(c.planes.size()));
    EXPECT_EQ(b->isPlanar(), c.planes.size() > 1);
    size_t total = 0;
    for (int p = 0; p < b->planeCount(); ++p) {
        SCOPED_TRACE(p);
        const PlaneCase& pc = c.planes[size_t(p)];
        EXPECT_EQ(minimumBytesPerRow(c.format, p, c.width), pc.minimumBytesPerRow);
        EXPECT_EQ(b->widthOfPlane(p), pc.width);
        EXPECT_EQ(b->heightOfPlane(p), pc.height);
        // Default row alignment 16 (v210: its own 128-byte blocks), planes 16-byte aligned.
        const size_t rowAlignment = c.format == kCVPixelFormatType_422YpCbCr10 ? 128 : 16;
        // The expected length is the minimum rounded up to the next multiple. The odd UYVY row
        // needs 3844 bytes and becomes 3856; a row that is already a multiple, such as 3840, stays
        // as it is.
        EXPECT_EQ(b->bytesPerRowOfPlane(p),
                  (pc.minimumBytesPerRow + rowAlignment - 1) / rowAlignment * rowAlignment);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b->baseAddressOfPlane(p)) % 16, 0u);
        // Planes must follow one another in memory without overlapping. A gap is allowed, because
        // the start of a plane may be moved up to reach its alignment.
        if (p > 0) {
            EXPECT_GE(b->baseAddressOfPlane(p),
                      b->baseAddressOfPlane(p - 1) +
                          b->bytesPerRowOfPlane(p - 1) * size_t(b->heightOfPlane(p - 1)));
        }
        total += b->bytesPerRowOfPlane(p) * size_t(b->heightOfPlane(p));
    }
    EXPECT_GE(b->dataSize(), total);
    // Aligning a plane costs fewer than 16 bytes and no format in the table has more than three
    // planes, so the slack stays below 48 bytes.
    EXPECT_LT(b->dataSize(), total + 16 * 3);

    const AVFrame* f = b->avFrame();
    EXPECT_EQ(f->format, info->avFormat);
    EXPECT_EQ(f->width, c.width);
    // The frame describes the buffer's own memory, so address and row length must match exactly.
    EXPECT_EQ(f->data[0], b->baseAddress());
    EXPECT_EQ(size_t(f->linesize[0]), b->bytesPerRow());
    // These full-range formats are left out because their FFmpeg format does not tell the range
    // apart; mapping NV12 back, for example, gives the video-range type.
    if (info->avFormat != AV_PIX_FMT_NONE && c.format != kCVPixelFormatType_420YpCbCr8BiPlanarFullRange &&
        c.format != kCVPixelFormatType_420YpCbCr10BiPlanarFullRange &&
        c.format != kCVPixelFormatType_422YpCbCr10BiPlanarFullRange &&
        c.format != kCVPixelFormatType_444YpCbCr10BiPlanarFullRange) {
        EXPECT_EQ(pixelFormatForAVPixelFormat(info->avFormat), c.format);
    }
}

// v210 packs 48 pixels into 128 bytes and uses whole blocks, so 1280 pixels need 27 blocks, or
// 3456 bytes. Odd sizes round up: UYVY at 1921 is stored as 1922 pixels, and 101 by 51 NV12 has 51
// by 26 chroma pairs, 102 bytes a row. Ten-bit bi-planar samples take 2 bytes each, so a 4:4:4
// chroma row of 1920 pairs needs 7680 bytes.
INSTANTIATE_TEST_SUITE_P(
    AllFormats, PixelFormatLayout,
    ::testing::Values(
        LayoutCase{"uyvy", kCVPixelFormatType_422YpCbCr8, 1920, 1080, 8, {{1920, 1080, 3840}}},
        LayoutCase{"uyvy_odd", kCVPixelFormatType_422YpCbCr8, 1921, 3, 8, {{1921, 3, 3844}}},
        LayoutCase{"yuvs", kCVPixelFormatType_422YpCbCr8_yuvs, 720, 486, 8, {{720, 486, 1440}}},
        LayoutCase{"v210_1920", kCVPixelFormatType_422YpCbCr10, 1920, 1080, 10, {{1920, 1080, 5120}}},
        LayoutCase{"v210_1280", kCVPixelFormatType_422YpCbCr10, 1280, 720, 10, {{1280, 720, 3456}}},
        LayoutCase{"v210_720", kCVPixelFormatType_422YpCbCr10, 720, 486, 10, {{720, 486, 1920}}},
        LayoutCase{"v216", kCVPixelFormatType_422YpCbCr16, 1920, 1080, 16, {{1920, 1080, 7680}}},
        LayoutCase{"y416", kCVPixelFormatType_4444AYpCbCr16, 1920, 1080, 16, {{1920, 1080, 15360}}},
        LayoutCase{"bgra", kCVPixelFormatType_32BGRA, 1920, 1080, 8, {{1920, 1080, 7680}}},
        LayoutCase{"argb", kCVPixelFormatType_32ARGB, 33, 2, 8, {{33, 2, 132}}},
        LayoutCase{"rgba", kCVPixelFormatType_32RGBA, 64, 2, 8, {{64, 2, 256}}},
        LayoutCase{"abgr", kCVPixelFormatType_32ABGR, 64, 2, 8, {{64, 2, 256}}},
        LayoutCase{"rgb24", kCVPixelFormatType_24RGB, 1918, 2, 8, {{1918, 2, 5754}}},
        LayoutCase{"bgr24", kCVPixelFormatType_24BGR, 10, 2, 8, {{10, 2, 30}}},
        LayoutCase{"b64a", kCVPixelFormatType_64ARGB, 10, 2, 16, {{10, 2, 80}}},
        LayoutCase{"r210", kCVPixelFormatType_30RGB, 10, 2, 10, {{10, 2, 40}}},
        LayoutCase{"nv12",
                   kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
                   1920,
                   1080,
                   8,
                   {{1920, 1080, 1920}, {960, 540, 1920}}},
        LayoutCase{"nv12_odd",
                   kCVPixelFormatType_420YpCbCr8BiPlanarFullRange,
                   101,
                   51,
                   8,
                   {{101, 51, 101}, {51, 26, 102}}},
        LayoutCase{"yuv420p",
                   kCVPixelFormatType_420YpCbCr8Planar,
                   1920,
                   1080,
                   8,
                   {{1920, 1080, 1920}, {960, 540, 960}, {960, 540, 960}}},
        LayoutCase{"x420",
                   kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange,
                   1920,
                   1080,
                   10,
                   {{1920, 1080, 3840}, {960, 540, 3840}}},
        LayoutCase{"x422",
                   kCVPixelFormatType_422YpCbCr10BiPlanarVideoRange,
                   1920,
                   1080,
                   10,
                   {{1920, 1080, 3840}, {960, 1080, 3840}}},
        LayoutCase{"xf22",
                   kCVPixelFormatType_422YpCbCr10BiPlanarFullRange,
                   1280,
                   720,
                   10,
                   {{1280, 720, 2560}, {640, 720, 2560}}},
        LayoutCase{"xf44",
                   kCVPixelFormatType_444YpCbCr10BiPlanarFullRange,
                   1920,
                   1080,
                   10,
                   {{1920, 1080, 3840}, {1920, 1080, 7680}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PixelFormat, CodesPrintAsThePlatformPrintsThem)
{
    // A code made of printable characters appears as quoted text, while a small numeric code such
    // as 32 appears as a plain number.
    EXPECT_EQ(pixelFormatString(kCVPixelFormatType_422YpCbCr8), QStringLiteral("'2vuy'"));
    EXPECT_EQ(pixelFormatString(kCVPixelFormatType_32ARGB), QStringLiteral("32"));
    EXPECT_EQ(kCVPixelFormatType_32RGBA, 0x52474241u);
    EXPECT_EQ(kPixelFormatSentinel_Unknown, 0x3F3F3F3Fu);
    EXPECT_FALSE(isPixelFormatSupported(kPixelFormatSentinel_Unknown));
    EXPECT_FALSE(isPixelFormatSupported(kCVPixelFormatType_Lossless_420YpCbCr10PackedBiPlanarVideoRange));
    // Zero means that no type matches. Wrapping a frame of this format therefore needs the caller
    // to declare one.
    EXPECT_EQ(pixelFormatForAVPixelFormat(AV_PIX_FMT_YUV422P10), 0u);
    // A plane the format does not have and a negative width both answer 0. Without the check, -4
    // pixels at 2 bytes each would wrap to a huge size_t.
    EXPECT_EQ(minimumBytesPerRow(kCVPixelFormatType_422YpCbCr8, 1, 1920), 0u);
    EXPECT_EQ(minimumBytesPerRow(kCVPixelFormatType_422YpCbCr8, 0, -4), 0u);
}

} // namespace
