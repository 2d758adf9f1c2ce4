// Empty black buffers: the video formats byte-equal to ffmpeg's black, RGB all zero, the shared
// surface holding the same black, and clear errors for what cannot be made.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include "media/ffmpeg/tests/MediaTestSupport.h"
#include "media/sessions/QLNEmptyPixelBuffer.h"
#include "platform/media/SharedSurface.h"
#include "platform/testing/PeerTools.h"

namespace
{

// The picture's rows without row padding, as a raw video file packs them.
QByteArray emptyBufferRows(const PixelBufferRef& b, size_t rowBytes)
{
    QByteArray out;
    // Only the first rowBytes of each row are copied while the step is bytesPerRow, so rows padded
    // for alignment still compare with a packed file. The caller must pass a rowBytes no larger
    // than bytesPerRow, or the copy runs into the next row and, on the last one, past the picture.
    for (int y = 0; y < b->height(); ++y)
        out.append(reinterpret_cast<const char*>(b->baseAddress() + size_t(y) * b->bytesPerRow()),
                   qsizetype(rowBytes));
    return out;
}

// Answers true for n == 0, so a caller has to check separately that there is something to scan.
bool emptyBufferAllZero(const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

} // namespace

TEST(QLNEmptyPixelBuffer, VideoBlackIsByteEqualToFFmpegs)
{
    if (!peer::havePrograms({"ffmpeg"}))
        GTEST_SKIP() << "ffmpeg not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // One frame, so the raw file holds exactly one picture. Each case appends its own encoding
    // options to this shared input.
    const QStringList black{"-f", "lavfi", "-i", "color=black:s=1920x1080", "-frames:v", "1"};
    struct Case {
        OSType format;
        QStringList encode;
        size_t rowBytes;
    };
    // The row sizes are those of packed rows: uyvy422 takes 2 bytes a pixel, 3840 in all; v210
    // packs 6 pixels into 16 bytes, so 1920 pixels are 320 groups or 5120 bytes.
    const Case cases[] = {
        {kCVPixelFormatType_422YpCbCr8, {"-pix_fmt", "uyvy422", "-f", "rawvideo"}, 1920 * 2},
        {kCVPixelFormatType_422YpCbCr10, {"-c:v", "v210", "-f", "rawvideo"}, 1920 / 6 * 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(pixelFormatString(c.format).toStdString());
        const QString path =
            mediatest::makeFixture(dir, pixelFormatString(c.format) + ".raw", black + c.encode);
        ASSERT_FALSE(path.isEmpty());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray theirs = f.readAll();
        // Fixes the file's layout before the pictures are compared: 3840 * 1080 = 4147200 bytes
        // for the 8-bit case, 5529600 for v210.
        ASSERT_EQ(size_t(theirs.size()), c.rowBytes * 1080);

        for (bool shared : {false, true}) {
            SCOPED_TRACE(shared ? "surface-backed" : "plain");
            Error error;
            const PixelBufferRef b = createEmptyPixelBufferWithSize(1920, 1080, c.format, shared, &error);
            ASSERT_TRUE(b) << error.description().toStdString();
            EXPECT_TRUE(error.isNull());
            EXPECT_EQ(b->pixelFormatType(), c.format);
            // Filling the buffer needs access to its memory; no lock from that may remain with the
            // caller.
            EXPECT_EQ(b->lockCount(), 0);
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing two arrays of several
            // megabytes.
            EXPECT_TRUE(emptyBufferRows(b, c.rowBytes) == theirs);
        }
    }
}

// 48 pixels are eight v210 groups, one 128-byte row: every component decodes to luma 64 or
// chroma 512, in the order Cb Y Cr Y.
TEST(QLNEmptyPixelBuffer, NarrowV210ReadsVideoBlack)
{
    const PixelBufferRef b = createEmptyPixelBufferWithSize(48, 4, kCVPixelFormatType_422YpCbCr10, false);
    ASSERT_TRUE(b);
    // The loop below reads 32 words of 4 bytes from each row, so a shorter row would be read past
    // its end.
    ASSERT_GE(b->bytesPerRow(), 128u);
    for (int y = 0; y < 4; ++y) {
        const uint8_t* row = b->baseAddress() + size_t(y) * b->bytesPerRow();
        // Counts on through the row's words, 0 to 95: 48 luma and 48 chroma values.
        int component = 0;
        for (int w = 0; w < 32; ++w) {
            // Put together byte by byte as little-endian, whatever the host's byte order. Each
            // byte is widened first, because shifting a promoted int by 24 could reach its sign
            // bit.
            const uint32_t word = uint32_t(row[4 * w]) | uint32_t(row[4 * w + 1]) << 8 |
                                  uint32_t(row[4 * w + 2]) << 16 | uint32_t(row[4 * w + 3]) << 24;
            // Three 10-bit components fill 30 bits; the top two stay zero.
            EXPECT_EQ(word >> 30, 0u) << "row " << y << " word " << w;
            for (int k = 0; k < 3; ++k, ++component) {
                // The lowest ten bits come first. Word 0 holds 512, 64, 512, which is 0x20010200;
                // word 1 starts on an odd component and holds 64, 512, 64, which is 0x04080040.
                const uint32_t v = (word >> (10 * k)) & 0x3ff;
                // Even components are chroma (Cb, Cr), odd ones luma.
                EXPECT_EQ(v, component % 2 == 0 ? 512u : 64u) << "row " << y << " component " << component;
            }
        }
    }
}

// Zero applies to alpha as well, so the formats that have it come out transparent.
TEST(QLNEmptyPixelBuffer, RGBFormatsAreAllZero)
{
    for (OSType format : {kCVPixelFormatType_24RGB, kCVPixelFormatType_24BGR, kCVPixelFormatType_32ARGB,
                          kCVPixelFormatType_32BGRA, kCVPixelFormatType_32ABGR, kCVPixelFormatType_32RGBA,
                          kCVPixelFormatType_30RGB, kCVPixelFormatType_64ARGB}) {
        SCOPED_TRACE(pixelFormatString(format).toStdString());
        for (bool shared : {false, true}) {
            const PixelBufferRef b = createEmptyPixelBufferWithSize(1918, 37, format, shared);
            ASSERT_TRUE(b);
            // Without this an empty buffer would pass the scan below.
            ASSERT_GT(b->dataSize(), 0u);
            EXPECT_TRUE(emptyBufferAllZero(b->baseAddress(), b->dataSize()));
        }
    }
}

// A surface-backed buffer is in a global shared surface: found by id in this process and mapped
// through its descriptor elsewhere, it holds the same black.
TEST(QLNEmptyPixelBuffer, SurfaceBackedBuffersAreShareable)
{
    const PixelBufferRef plain = createEmptyPixelBufferWithSize(64, 8, kCVPixelFormatType_422YpCbCr8, false);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->sharedSurface());
    EXPECT_FALSE(plain->isSurfaceBacked());

    const PixelBufferRef b = createEmptyPixelBufferWithSize(64, 8, kCVPixelFormatType_422YpCbCr8, true);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->isSurfaceBacked());
    const std::shared_ptr<SharedSurface> surface = b->sharedSurface();
    ASSERT_TRUE(surface);
    EXPECT_NE(surface->surfaceID(), 0u);
    // Compares pointers: the lookup has to give back the very same object, not a second mapping of
    // the memory.
    EXPECT_EQ(SharedSurface::lookup(surface->surfaceID()), surface);

    Error error;
    const std::shared_ptr<SharedSurface> mapped =
        SharedSurface::mapFileDescriptor(surface->fileDescriptor(), true, 0, &error);
    ASSERT_TRUE(mapped) << error.description().toStdString();
    // The mapping is wrapped with the size, format and creation attributes of b, so its bytes are
    // read as the same picture.
    const PixelBufferRef other = PixelBuffer::createWithSharedSurface(
        mapped, 64, 8, kCVPixelFormatType_422YpCbCr8, b->creationAttributes(), &error);
    ASSERT_TRUE(other) << error.description().toStdString();
    // Four bytes are two pixels, Cb Y Cr Y with chroma 128 and luma 16. 32 of them make a 128-byte
    // row, and 8 rows make 1024 bytes.
    const QByteArray black = QByteArray("\x80\x10\x80\x10", 4).repeated(32 * 8);
    EXPECT_TRUE(emptyBufferRows(other, 128) == black);
    EXPECT_TRUE(emptyBufferRows(plain, 128) == black);
}

TEST(QLNEmptyPixelBuffer, BadSizesAndUnknownFormatsGiveAClearError)
{
    struct Case {
        int width, height;
        OSType format;
        CVReturn code;
    };
    // The 32768 x 32768 case takes 8 bytes a pixel, 8 GiB in total. The last case has a named
    // format constant, yet is refused with the same code as a made-up one.
    const Case cases[] = {
        {0, 1080, kCVPixelFormatType_422YpCbCr8, kCVReturnInvalidSize},
        {1920, 0, kCVPixelFormatType_422YpCbCr10, kCVReturnInvalidSize},
        {-16, 16, kCVPixelFormatType_32BGRA, kCVReturnInvalidSize},
        {PixelBuffer::kMaximumDimension + 1, 16, kCVPixelFormatType_32BGRA, kCVReturnInvalidSize},
        {32768, 32768, kCVPixelFormatType_64ARGB, kCVReturnInvalidSize}, // beyond the largest allocation
        {1920, 1080, fourCC("zzzz"), kCVReturnInvalidPixelFormat},
        {1920, 1080, 0, kCVReturnInvalidPixelFormat},
        {1920, 1080, kCVPixelFormatType_Lossless_420YpCbCr10PackedBiPlanarVideoRange,
         kCVReturnInvalidPixelFormat},
    };
    for (const Case& c : cases) {
        for (bool shared : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << c.width << "x" << c.height << " " << pixelFormatString(c.format).toStdString()
                         << (shared ? " shared" : ""));
            Error error;
            EXPECT_FALSE(createEmptyPixelBufferWithSize(c.width, c.height, c.format, shared, &error));
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.domain(), CVReturnErrorDomain);
            EXPECT_FALSE(error.localizedDescription().isEmpty());
            // Rules out the generic text that stands in for a missing description. The prefix
            // stops before the apostrophe, so its typographic form does not matter.
            EXPECT_FALSE(error.localizedDescription().startsWith(QStringLiteral("The operation couldn")));
            EXPECT_FALSE(
                createEmptyPixelBufferWithSize(c.width, c.height, c.format, shared)); // no out-parameter
        }
    }
    // Success leaves the caller's error as it was.
    Error kept = Error::make(QStringLiteral("test"), 7, QStringLiteral("earlier"));
    const Error before = kept;
    // Since success does not clear an earlier error, callers must judge by the returned reference
    // and not by the error.
    EXPECT_TRUE(createEmptyPixelBufferWithSize(16, 16, kCVPixelFormatType_32BGRA, true, &kept));
    EXPECT_EQ(kept, before);
}
