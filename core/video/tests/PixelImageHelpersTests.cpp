// Pixel-buffer, image and colour helpers: black frames, status names, colour codes, TIFF files
// (read back by ffmpeg), image loading errors, image-made pixel buffers, average alpha, dumps.
#include "core/video/QLNBlackFrameGenerator.h"
#include "core/video/QLNCoreVideoUtility.h"
#include "core/video/QLNIOLibCGImageUtil.h"
#include "core/video/QLNImageUtil.h"
#include "core/video/QLNRecorderEngineCGImageUtil.h"
#include "core/video/QLNVImageUtility.h"
#include "core/video/ValueAdditions.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/SampleBuffer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstring>
#include <semaphore>
#include <type_traits>

namespace
{

// Runs a helper program to its end and returns what it wrote to standard output. Failure to start,
// a run longer than 60 seconds and a crash all give the exit code -1, so a caller that needs to
// tell failure from empty output must pass exitCode. Standard error is not part of the result.
QByteArray runPeer(const QString& program, const QStringList& arguments, int* exitCode = nullptr)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForStarted() || !p.waitForFinished(60000)) {
        if (exitCode)
            *exitCode = -1;
        return {};
    }
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

// The picture of an image file as ffmpeg decodes it, as RGBA bytes.
QByteArray ffmpegRGBA(const QString& path)
{
    int rc = 0;
    const QByteArray out =
        runPeer(QStringLiteral("ffmpeg"),
                {"-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgba", "-"}, &rc);
    // Output from a failed decode is dropped, so a test sees an empty array and fails on its size
    // instead of comparing part of a picture.
    return rc == 0 ? out : QByteArray();
}

// The csv options leave out the section name and join the two numbers with an x, so a 64 by 32
// picture reads "64x32". The exit code is not looked at: a program that cannot be started gives an
// empty string, which matches no expected size.
QString ffprobeSize(const QString& path)
{
    return QString::fromUtf8(
               runPeer(QStringLiteral("ffprobe"),
                       {"-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0:s=x", path}))
        .trimmed();
}

// Builds a sample whose format description is 4:2:2 at 16x16 whatever image is passed. Tests can
// thus vary the extensions and the image buffer separately and see which of the two a helper
// reads.
SampleBufferRef sampleWithExtensions(const QVariantMap& extensions, PixelBufferRef image = nullptr)
{
    if (!image)
        image = PixelBuffer::create(16, 16, kCVPixelFormatType_422YpCbCr8);
    auto format = FormatDescription::createVideo(kCVPixelFormatType_422YpCbCr8, 16, 16, extensions);
    return SampleBuffer::createReadyWithImageBuffer(image, format, SampleTimingInfo{});
}

QString writePNG(const QTemporaryDir& dir, const QImage& image, const QString& name = QStringLiteral("p.png"))
{
    const QString path = dir.filePath(name);
    // EXPECT is used because googletest's ASSERT macros return without a value and so cannot stand
    // in a function that returns a string. The default name means a second call for the same
    // folder overwrites the first file.
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

} // namespace

// Both names must stay one type: the tests below call the functions through
// QLNRecorderEngineCGImageUtil alone and cover the other name only because of this.
static_assert(std::is_same_v<QLNIOLibCGImageUtil, QLNRecorderEngineCGImageUtil>);

// Checks whole buffers, row padding included, against a repeating byte pattern per format. A
// generator that filled just the visible pixels would fail wherever a row has spare bytes that
// differ from the pattern.
TEST(BlackFrameGenerator, FillsEveryRowByteWithTheFormatsBlackPattern)
{
    struct Case {
        OSType format;
        int width, height;
        std::vector<uint8_t> pattern;
    };
    const std::vector<uint8_t> v210{0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04,
                                    0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04};
    const std::vector<uint8_t> uyvy{0x80, 0x10, 0x80, 0x10};
    const std::vector<uint8_t> alphaLast{0x00, 0x00, 0x00, 0xff}, alphaFirst{0xff, 0x00, 0x00, 0x00};
    // v210 rows are padded to 128 bytes (1920 px: 5120 used of 5120; 1280 px: 3456 used, spare after);
    // RGB formats are opaque black, the alpha byte where the format keeps it.
    for (const Case& c : {Case{kCVPixelFormatType_422YpCbCr10, 1920, 1080, v210},
                          Case{kCVPixelFormatType_422YpCbCr10, 1280, 720, v210},
                          Case{kCVPixelFormatType_422YpCbCr8, 720, 576, uyvy},
                          Case{kCVPixelFormatType_32BGRA, 33, 7, alphaLast},
                          Case{kCVPixelFormatType_32RGBA, 16, 4, alphaLast},
                          Case{kCVPixelFormatType_32ARGB, 33, 7, alphaFirst},
                          Case{kCVPixelFormatType_24RGB, 31, 5, {0x00}}}) {
        // Names the format and width in failure messages, since the cases share the same checks
        // and two of them share a format.
        SCOPED_TRACE(pixelFormatString(c.format).toStdString() + " " + std::to_string(c.width));
        auto b = QLNBlackFrameGenerator::copyBlackPixelBufferWithWidth(c.width, c.height, c.format);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->pixelFormatType(), c.format);
        EXPECT_TRUE(b->isSurfaceBacked());
        const size_t total = b->bytesPerRow() * size_t(b->height());
        size_t wrong = 0;
        // The index runs through the buffer without restarting at each row, so the check relies on
        // the row length being a multiple of the pattern length: a 5120-byte v210 row holds the
        // 16-byte pattern 320 times. The one-byte pattern for 24RGB fits rows of any length.
        // Mismatches are counted and checked once, because a 1080-line v210 frame has over five
        // million bytes and could otherwise report each one.
        for (size_t i = 0; i < total; ++i)
            wrong += b->baseAddress()[i] != c.pattern[i % c.pattern.size()];
        EXPECT_EQ(wrong, 0u);
        // The generator must undo any lock it took for filling, so the caller receives an unlocked
        // buffer.
        EXPECT_EQ(b->lockCount(), 0);
    }
    // An empty size and an unknown format both give a null buffer, so callers have to test the
    // result.
    EXPECT_EQ(QLNBlackFrameGenerator::copyBlackPixelBufferWithWidth(0, 1080, kCVPixelFormatType_422YpCbCr8),
              nullptr);
    EXPECT_EQ(QLNBlackFrameGenerator::copyBlackPixelBufferWithWidth(64, 64, fourCC("zzzz")), nullptr);
}

TEST(CoreVideoUtility, StatusNamesAndPixelSizes)
{
    EXPECT_EQ(QLNCoreVideoUtility::stringFromCVReturn(0), "Success");
    // Two constants share the value -6660, so the text carries both names. A code without a name,
    // such as -6663 below, still yields a text with its number, even though it lies between First
    // and Last.
    EXPECT_EQ(QLNCoreVideoUtility::stringFromCVReturn(-6660), "Error || First");
    EXPECT_EQ(QLNCoreVideoUtility::stringFromCVReturn(-6683), "PixelBufferNotOpenGLCompatible");
    EXPECT_EQ(QLNCoreVideoUtility::stringFromCVReturn(-6699), "Last");
    EXPECT_EQ(QLNCoreVideoUtility::stringFromCVReturn(-6663), "Missing return code (-6663)");

    // The 1 for the 10-bit 4:2:2 format is not a byte count to compute rows with: v210 packs six
    // pixels into 16 bytes, which is no whole number per pixel. Take row lengths of such buffers
    // from bytesPerRow.
    const std::pair<OSType, int> sizes[] = {
        {kCVPixelFormatType_24RGB, 3},      {kCVPixelFormatType_24BGR, 3},
        {kCVPixelFormatType_32ARGB, 4},     {kCVPixelFormatType_32ABGR, 4},
        {kCVPixelFormatType_32BGRA, 4},     {kCVPixelFormatType_32RGBA, 4},
        {kCVPixelFormatType_422YpCbCr8, 2}, {kCVPixelFormatType_422YpCbCr10, 1}};
    for (auto [format, size] : sizes)
        EXPECT_EQ(QLNCoreVideoUtility::pixelSizeForCVPixelFormat(format), size)
            << pixelFormatString(format).toStdString();
}

TEST(CoreVideoUtility, PoolsMakeSurfaceBackedBuffersOrReportTheStatus)
{
    // Starts at a value other than success, so the check below proves that the call wrote the
    // status.
    CVReturn status = 1;
    auto pool = QLNCoreVideoUtility::createPixelBufferPoolWithFormat(kCVPixelFormatType_422YpCbCr8,
                                                                     QSizeF(1920, 1080), false, 3, &status);
    ASSERT_TRUE(pool);
    EXPECT_EQ(status, kCVReturnSuccess);
    // The count is already 3 before any buffer is requested, so the pool allocates the requested
    // number when it is created.
    EXPECT_EQ(pool->allocationCount(), 3);
    auto b = pool->createPixelBuffer();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->width(), 1920);
    EXPECT_TRUE(b->isSurfaceBacked());

    // The status still holds success from the first call. The check after this one therefore shows
    // that a failing call overwrites it as well as returning null.
    EXPECT_EQ(QLNCoreVideoUtility::createPixelBufferPoolWithFormat(kCVPixelFormatType_422YpCbCr8,
                                                                   QSizeF(0, 1080), true, 1, &status),
              nullptr);
    EXPECT_NE(status, kCVReturnSuccess);
}

// Matrix and transfer function are looked up separately, each from its own extension. A missing
// extension, a matrix without a code of its own (SMPTE 240M) and a null sample all give "unkn"
// rather than an error.
TEST(CoreVideoUtility, ColourCodesOfASampleBuffer)
{
    struct Case {
        QVariantMap extensions;
        uint32_t matrix, transfer;
    };
    const QString M = kCMFormatDescriptionExtension_YCbCrMatrix,
                  T = kCMFormatDescriptionExtension_TransferFunction;
    // The codes are four characters long, so the short ones are padded with spaces: "sdr " and "pq
    // " would not match without them.
    for (const Case& c : {Case{{{M, kCMFormatDescriptionYCbCrMatrix_ITU_R_709_2},
                                {T, kCMFormatDescriptionTransferFunction_ITU_R_709_2}},
                               fourCC("r709"),
                               fourCC("sdr ")},
                          Case{{{M, kCMFormatDescriptionYCbCrMatrix_ITU_R_2020},
                                {T, kCMFormatDescriptionTransferFunction_SMPTE_ST_2084_PQ}},
                               fourCC("2020"),
                               fourCC("pq  ")},
                          Case{{{M, kCMFormatDescriptionYCbCrMatrix_ITU_R_601_4},
                                {T, kCMFormatDescriptionTransferFunction_ITU_R_2100_HLG}},
                               fourCC("r601"),
                               fourCC("hlg ")},
                          Case{{{M, kCMFormatDescriptionYCbCrMatrix_SMPTE_240M_1995},
                                {T, kCMFormatDescriptionTransferFunction_UseGamma}},
                               fourCC("unkn"),
                               fourCC("ga24")},
                          Case{{}, fourCC("unkn"), fourCC("unkn")}}) {
        auto sb = sampleWithExtensions(c.extensions);
        EXPECT_EQ(QLNCoreVideoUtility::CMSampleBufferGetYcbCrMatrixType(sb), c.matrix);
        EXPECT_EQ(QLNCoreVideoUtility::CMSampleBufferGetTransferFunctionType(sb), c.transfer);
    }
    EXPECT_EQ(QLNCoreVideoUtility::CMSampleBufferGetYcbCrMatrixType(nullptr), fourCC("unkn"));
    EXPECT_EQ(QLNCoreVideoUtility::CMSampleBufferGetTransferFunctionType(nullptr), fourCC("unkn"));

    // Range from the image buffer's creation attributes.
    EXPECT_EQ(QLNCoreVideoUtility::CMSampleBufferGetComponentRangeType(sampleWithExtensions({})),
              fourCC("vide"));
    // The format description is the same 4:2:2 one as in the call above, so the change from "vide"
    // to "full" can come only from the image buffer.
    EXPECT_EQ(QLNCoreVideoUtility::CMSampleBufferGetComponentRangeType(sampleWithExtensions(
                  {}, PixelBuffer::create(16, 16, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange))),
              fourCC("full"));
    // An RGB buffer has no video or full range to report, so it gives the unknown code, as a null
    // sample does.
    EXPECT_EQ(QLNCoreVideoUtility::CMSampleBufferGetComponentRangeType(
                  sampleWithExtensions({}, PixelBuffer::create(16, 16, kCVPixelFormatType_32BGRA))),
              fourCC("unkn"));
    EXPECT_EQ(QLNCoreVideoUtility::CMSampleBufferGetComponentRangeType(nullptr), fourCC("unkn"));
}

TEST(CoreVideoUtility, WritesA2vuyFrameAsATIFFOfTheConvertedPicture)
{
    QTemporaryDir dir;
    // Left half white, right half black, video range.
    auto b = PixelBuffer::create(64, 32, kCVPixelFormatType_422YpCbCr8);
    ASSERT_TRUE(b);
    // Each step writes one pair of pixels in four bytes, Cb Y Cr Y, at two bytes per pixel. The
    // colour changes at x = 32, an even column, so no pair holds both white and black. Rows are
    // addressed through bytesPerRow because they may be padded.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; x += 2) {
            uint8_t* p = b->baseAddress() + size_t(y) * b->bytesPerRow() + size_t(x) * 2;
            const uint8_t luma = x < 32 ? 235 : 16;
            p[0] = 128, p[1] = luma, p[2] = 128, p[3] = luma;
        }
    const QString path = dir.filePath("frame.tiff");
    // The text must be gone after a successful write: writePixelBuffer clears the error string.
    // bitmapImageDataForImage, tested further down, leaves it alone.
    QString error = QStringLiteral("untouched");
    ASSERT_TRUE(QLNCoreVideoUtility::writePixelBuffer(b, QUrl::fromLocalFile(path), &error));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(ffprobeSize(path), "64x32");
    const QByteArray rgba = ffmpegRGBA(path);
    ASSERT_EQ(rgba.size(), 64 * 32 * 4);
    // Four bytes per pixel without row padding: px(50, 10, 3) reads byte (10 * 64 + 50) * 4 + 3 =
    // 2763. The cast matters, since a QByteArray element is a char, which may be signed and would
    // turn 255 into -1.
    auto px = [&](int x, int y, int c) { return uint8_t(rgba[(y * 64 + x) * 4 + c]); };
    // The columns 5 and 50 lie well inside the two halves, and the limits leave room for rounding:
    // luma 235 has to arrive as nearly 255 and luma 16 as nearly 0, which shows that video range
    // was expanded.
    for (int c = 0; c < 3; ++c) {
        EXPECT_GE(px(5, 10, c), 250);
        EXPECT_LE(px(50, 10, c), 5);
    }
    EXPECT_EQ(px(50, 10, 3), 255);

    // An ARGB buffer is written as it is.
    auto argb = PixelBuffer::create(4, 2, kCVPixelFormatType_32ARGB);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            uint8_t* p = argb->baseAddress() + size_t(y) * argb->bytesPerRow() + size_t(x) * 4;
            p[0] = 255, p[1] = 10, p[2] = 20, p[3] = 30;
        }
    ASSERT_TRUE(
        QLNCoreVideoUtility::writePixelBuffer(argb, QUrl::fromLocalFile(dir.filePath("a.tiff")), &error));
    // The stored bytes 255, 10, 20, 30 are alpha first; read back as RGBA they are 10, 20, 30,
    // 255, with no change of value.
    EXPECT_EQ(ffmpegRGBA(dir.filePath("a.tiff")).left(4), QByteArray("\x0a\x14\x1e\xff", 4));
}

TEST(CoreVideoUtility, WriteFailuresAnswerNoWithAReason)
{
    QTemporaryDir dir;
    auto b = PixelBuffer::create(8, 8, kCVPixelFormatType_32BGRA);
    QString error;
    // The parent folder does not exist, and the writer reports this instead of creating it.
    EXPECT_FALSE(QLNCoreVideoUtility::writePixelBuffer(b, QUrl::fromLocalFile(dir.filePath("missing/x.tiff")),
                                                       &error));
    EXPECT_FALSE(error.isEmpty());
    // Cleared before the next call, or the message from the previous failure would satisfy the
    // check.
    error.clear();
    EXPECT_FALSE(
        QLNCoreVideoUtility::writePixelBuffer(b, QUrl(QStringLiteral("http://example.com/x.tiff")), &error));
    EXPECT_FALSE(error.isEmpty());
    error.clear();
    EXPECT_FALSE(
        QLNCoreVideoUtility::writePixelBuffer(nullptr, QUrl::fromLocalFile(dir.filePath("x.tiff")), &error));
    EXPECT_FALSE(error.isEmpty());
    // A format the converter cannot read.
    auto odd = PixelBuffer::createWithBytes(8, 8, fourCC("zzzz"), b->baseAddress(), b->bytesPerRow(), [b] {});
    ASSERT_TRUE(odd);
    EXPECT_FALSE(
        QLNCoreVideoUtility::writePixelBuffer(odd, QUrl::fromLocalFile(dir.filePath("y.tiff")), &error));
    EXPECT_EQ(error, "Failed to convert to destination format");
    // A failed conversion must not leave an empty or partial file at the target path.
    EXPECT_FALSE(QFile::exists(dir.filePath("y.tiff")));
}

TEST(CGImageUtil, LoadingAndMeasuringFiles)
{
    QTemporaryDir dir;
    QImage image(40, 30, QImage::Format_ARGB32);
    image.fill(QColor(200, 100, 50));
    const QString png = writePNG(dir, image);
    Error error;
    // Loading and measuring are separate calls on the same file and must agree on its size.
    const QImage loaded = QLNRecorderEngineCGImageUtil::newImageRefFromURL(QUrl::fromLocalFile(png), &error);
    ASSERT_FALSE(loaded.isNull());
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(loaded.size(), QSize(40, 30));
    EXPECT_EQ(QLNRecorderEngineCGImageUtil::sizeOfImageAtURL(QUrl::fromLocalFile(png)), QSize(40, 30));

    QFile text(dir.filePath("notes.png"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("this is not an image");
    // Closing writes out the buffered text, so the loader below finds the content and not an empty
    // file.
    text.close();
    struct Case {
        QUrl url;
        qint64 code;
        QString description;
    };
    // One case for each stage that can fail: no URL gives 1000, a file that is not there 1001, and
    // a file that exists but cannot be decoded 1002. The last one is named .png, so the extension
    // alone does not make it an image.
    for (const Case& c :
         {Case{QUrl(), 1000, "Image Loading Error no URL"},
          Case{QUrl::fromLocalFile(dir.filePath("absent.png")), 1001,
               "Image Loading Error (" + dir.filePath("absent.png") + ")"},
          Case{QUrl::fromLocalFile(text.fileName()), 1002,
               "Image Loading Error can't create imageRef from Source (" + text.fileName() + ")"}}) {
        error = Error();
        EXPECT_TRUE(QLNRecorderEngineCGImageUtil::newImageRefFromURL(c.url, &error).isNull());
        EXPECT_EQ(error.domain(), "Image Loading Error");
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.localizedDescription(), c.description);
        // Failure is reported as 0x0, which differs from a default QSize, whose sides are -1.
        EXPECT_EQ(QLNRecorderEngineCGImageUtil::sizeOfImageAtURL(c.url), QSize(0, 0));
    }
}

TEST(CGImageUtil, MetalCompatibleImagesArriveOnABackgroundQueue)
{
    QTemporaryDir dir;
    QImage image(20, 10, QImage::Format_ARGB32);
    image.fill(QColor(0, 0, 255, 128));
    const QString png = writePNG(dir, image);

    struct Result {
        QImage image;
        QString error;
        // Starts as true, so a handler that never ran cannot pass the check for a background
        // thread.
        bool mainThread = true;
    };
    // Turns a call with a completion handler into a blocking one. The handler shares ownership of
    // the result and the semaphore, so one that arrives after the 30-second limit still writes to
    // live memory. It fills in the fields before releasing the semaphore, which makes them visible
    // to the waiting thread.
    auto request = [](auto call) {
        auto result = std::make_shared<Result>();
        auto done = std::make_shared<std::binary_semaphore>(0);
        call([result, done](QImage i, QString e) {
            result->image = std::move(i);
            result->error = std::move(e);
            result->mainThread = dispatch::isMainThread();
            done->release();
        });
        EXPECT_TRUE(done->try_acquire_for(std::chrono::seconds(30)));
        return *result;
    };
    Result r = request([&](auto h) {
        QLNRecorderEngineCGImageUtil::createMetalCompatibleCGImageFromURL(QUrl::fromLocalFile(png), h);
    });
    ASSERT_FALSE(r.image.isNull());
    EXPECT_TRUE(r.error.isEmpty());
    EXPECT_FALSE(r.mainThread);
    EXPECT_EQ(r.image.format(), QImage::Format_RGBA8888_Premultiplied);
    EXPECT_EQ(r.image.size(), QSize(20, 10));
    const uchar* p = r.image.constScanLine(3);
    EXPECT_EQ(p[0], 0);
    // The file holds straight alpha, the result premultiplied: 255 * 128 / 255 = 128, with one
    // step allowed for rounding. Alpha itself stays exactly 128.
    EXPECT_NEAR(p[2], 128, 1); // blue, premultiplied by half alpha
    EXPECT_EQ(p[3], 128);

    // The next three requests fail at successive stages: opening the source, decoding it, and
    // making a bitmap from a null image. Each failure still calls the handler, with a null image
    // or a text of its own, so waiting callers are released.
    r = request([&](auto h) {
        QLNRecorderEngineCGImageUtil::createMetalCompatibleCGImageFromURL(
            QUrl::fromLocalFile(dir.filePath("none.png")), h);
    });
    EXPECT_TRUE(r.image.isNull());
    EXPECT_EQ(r.error, "Failed to create ImageSource from URL");
    QFile junk(dir.filePath("junk.jpg"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("junk");
    junk.close();
    r = request([&](auto h) {
        QLNRecorderEngineCGImageUtil::createMetalCompatibleCGImageFromURL(
            QUrl::fromLocalFile(junk.fileName()), h);
    });
    EXPECT_EQ(r.error, "Failed to create ImageRef from ImageSource");
    r = request(
        [&](auto h) { QLNRecorderEngineCGImageUtil::createMetalCompatibleCGImageFromCGImage(QImage(), h); });
    EXPECT_EQ(r.error, "Failed to create BitmapContext");
    EXPECT_EQ(QLNRecorderEngineCGImageUtil::defaultBitmapInfo(), 1u);
}

TEST(CGImageUtil, PixelBuffersFromAnImageAndFromAColour)
{
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(QColor(10, 20, 30, 255));
    image.setPixelColor(0, 0, QColor(255, 0, 0, 128));
    auto b = QLNRecorderEngineCGImageUtil::createPixelBufferFromCGImage(image);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->pixelFormatType(), kCVPixelFormatType_32ARGB);
    // Three pixels of four bytes with no padding, which the p + 4 below does not need but code
    // that copies whole rows may notice.
    EXPECT_EQ(b->bytesPerRow(), 12u);
    EXPECT_EQ(b->creationAttributes().value(kCVPixelBufferOpenGLCompatibilityKey).toBool(), true);
    const uint8_t* p = b->baseAddress();
    // Offset 4 is the second pixel, which is opaque, so premultiplying leaves its colour as 10,
    // 20, 30 behind the alpha byte. The first pixel has half alpha and shows the scaling.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(p + 4), 4), QByteArray("\xff\x0a\x14\x1e", 4));
    EXPECT_EQ(p[0], 128);
    EXPECT_NEAR(p[1], 128, 1); // premultiplied red
    EXPECT_EQ(QLNRecorderEngineCGImageUtil::createPixelBufferFromCGImage(QImage()), nullptr);

    auto bgra = QLNRecorderEngineCGImageUtil::createPixelBufferColor(QColor(1, 2, 3), QSize(5, 4),
                                                                     kCVPixelFormatType_32BGRA);
    ASSERT_TRUE(bgra);
    EXPECT_EQ(bgra->bytesPerRow(), 20u);
    // Offset 3 * 20 + 16 = 76 is the last pixel of the last row, so the fill has to reach the end
    // of the 80 bytes. Colour 1, 2, 3 appears reversed, because BGRA stores blue first.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(bgra->baseAddress() + 3 * 20 + 16), 4),
              QByteArray("\x03\x02\x01\xff", 4));
    // A 4:2:2 buffer gets its own layout: white is Y 235 everywhere.
    auto yuv = QLNRecorderEngineCGImageUtil::createPixelBufferColor(Qt::white, QSize(6, 2),
                                                                    kCVPixelFormatType_422YpCbCr8);
    ASSERT_TRUE(yuv);
    EXPECT_NEAR(yuv->baseAddress()[1], 235, 1);
    // Byte 11 of the second row is the luma of its sixth and last pixel: six pixels take 12 bytes,
    // with luma at the odd offsets.
    EXPECT_NEAR(yuv->baseAddress()[yuv->bytesPerRow() + 11], 235, 1);
    EXPECT_EQ(QLNRecorderEngineCGImageUtil::createPixelBufferColor(Qt::white, QSize(0, 2),
                                                                   kCVPixelFormatType_32BGRA),
              nullptr);
    EXPECT_EQ(QLNRecorderEngineCGImageUtil::createPixelBufferColor(Qt::white, QSize(4, 2), fourCC("zzzz")),
              nullptr);
}

TEST(CGImageUtil, ScaledBitmapAndJPEGData)
{
    QImage image(100, 50, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QImage bitmap = QLNRecorderEngineCGImageUtil::bitmapImageRepForImage(image, QSize(40, 20));
    ASSERT_EQ(bitmap.size(), QSize(40, 20));
    // The far corner is tested because a picture drawn without scaling to the full target, or one
    // pixel short, would show there first.
    EXPECT_EQ(bitmap.pixelColor(39, 19), QColor(Qt::red));
    QString error = QStringLiteral("untouched");
    const QByteArray jpeg =
        QLNRecorderEngineCGImageUtil::bitmapImageDataForImage(image, QSize(40, 20), 0.8, &error);
    // On success this function does not write to the error string, so callers must judge by the
    // returned data and not by an empty text.
    EXPECT_EQ(error, "untouched");
    // These two bytes are the marker that begins every JPEG stream.
    ASSERT_TRUE(jpeg.startsWith("\xff\xd8"));
    QBuffer buffer;
    buffer.setData(jpeg);
    QImageReader reader(&buffer, "jpeg");
    EXPECT_EQ(reader.size(), QSize(40, 20));
    // This source has 128 bits per pixel, so the 32 below shows that the image is converted and
    // not passed through.
    const QImage floaty = image.convertToFormat(QImage::Format_RGBA32FPx4);
    EXPECT_EQ(QLNRecorderEngineCGImageUtil::newCGImageFromNSImage(floaty).depth(), 32);
}

TEST(VImageUtility, AverageAlphaOfThe4thByte)
{
    auto b = PixelBuffer::create(4, 2, kCVPixelFormatType_32BGRA);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            uint8_t* p = b->baseAddress() + size_t(y) * b->bytesPerRow() + size_t(x) * 4;
            p[0] = uint8_t(x), p[1] = 0, p[2] = 0, p[3] = y == 0 ? 255 : 0;
        }
    uint64_t h[4][256];
    // Filled with junk so that the zero expected in h[3][1] proves the function resets the counts
    // itself on a successful run.
    std::memset(h, 0xAB, sizeof h);
    uint64_t* arrays[4] = {h[0], h[1], h[2], h[3]};
    // Four of the eight pixels have alpha 255 and four have 0, so the mean is 4 * 255 / (8 * 255)
    // = 0.5 on a scale from 0 to 1.
    EXPECT_DOUBLE_EQ(QLNVImageUtility::averageAlphaFromPixelBuffer(b, arrays), 0.5);
    // The arrays follow byte position in memory. Byte 0 holds the column number, so the value 3
    // occurs once in each of the two rows.
    EXPECT_EQ(h[0][3], 2u);
    EXPECT_EQ(h[3][255], 4u);
    EXPECT_EQ(h[3][0], 4u);
    EXPECT_EQ(h[3][1], 0u);
    // A 4:2:2 buffer is refused; the arrays are used as they are.
    std::memset(h, 0, sizeof h);
    // The zeroed arrays matter here: counts left from the first call would still give an average
    // of 0.5 for the refused buffer.
    EXPECT_DOUBLE_EQ(QLNVImageUtility::averageAlphaFromPixelBuffer(
                         PixelBuffer::create(4, 2, kCVPixelFormatType_422YpCbCr8), arrays),
                     0.0);
    EXPECT_DOUBLE_EQ(QLNVImageUtility::averageAlphaFromPixelBuffer(nullptr, arrays), 0.0);
    // Called for the sake of running it on a valid buffer; there is no result to compare.
    QLNVImageUtility::histogramFromPixelBuffer(b);
}

TEST(ImageUtil, DumpsNumberedTIFFsWithTheFirstAndThirdBytesSwapped)
{
    QTemporaryDir dir;
    // BGRA: blue, green, red, alpha bytes; the dump swaps them into RGBA order.
    std::vector<uint8_t> bgra(8 * 4 * 4);
    for (size_t i = 0; i < bgra.size(); i += 4)
        bgra[i] = 200, bgra[i + 1] = 100, bgra[i + 2] = 50, bgra[i + 3] = 255;
    std::vector<uint8_t> uyvy(8 * 4 * 2, 0x80);
    const QUrl folder = QUrl::fromLocalFile(dir.path());
    // The return value is the number in the file name, and 0 means nothing was written. The test
    // builds on the returned number because the count need not start at 1.
    const int first =
        QLNImageUtil::writeImageOfSize(QSize(8, 4), kCVPixelFormatType_32BGRA, bgra.data(), folder);
    const int second =
        QLNImageUtil::writeImageOfSize(QSize(8, 4), kCVPixelFormatType_422YpCbCr8, uyvy.data(), folder);
    ASSERT_GT(first, 0);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(QLNImageUtil::writeImageOfSize(QSize(8, 4), kCVPixelFormatType_32BGRA, nullptr, folder), 0);
    const QString a = dir.filePath(QStringLiteral("Sample %1.tiff").arg(first));
    const QString b = dir.filePath(QStringLiteral("Sample %1.tiff").arg(second));
    // The files may appear after the calls have returned, so the test polls for both, for up to
    // 600 * 50 ms = 30 seconds.
    for (int i = 0; i < 600 && !(QFile::exists(a) && QFile::exists(b)); ++i)
        QThread::msleep(50);
    EXPECT_EQ(ffprobeSize(a), "8x4");
    EXPECT_EQ(ffprobeSize(b), "4x4"); // two '2vuy' pixels per group
    // The input bytes 200, 100, 50, 255 come back as 50, 100, 200, 255, which is 32 64 c8 ff in
    // hex: the first and third bytes have changed places.
    EXPECT_EQ(ffmpegRGBA(a).left(4), QByteArray("\x32\x64\xc8\xff", 4));
}

TEST(ValueAdditions, BoxesThePreviewBufferRecord)
{
    // The second value is the largest 32-bit unsigned number, so boxing that narrowed or altered
    // it would show up in the comparison.
    const QLNPreviewBufferRecord record{7, 0xFFFFFFFFu};
    const QVariant v = valueWithPreviewBuffer(record);
    EXPECT_EQ(previewBuffer(v), record);
    // A variant holding another type gives a default record and not an error, so a caller cannot
    // tell it from a boxed default record.
    EXPECT_EQ(previewBuffer(QVariant(3)), QLNPreviewBufferRecord{});
    EXPECT_STREQ(QLNPreviewBufferObjCType, "{?=II}");
}
