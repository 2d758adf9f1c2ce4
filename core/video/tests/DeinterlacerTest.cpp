// The CPU "Deinterlace" kernel (field blend, line doubling), the filter that finds it through its
// kernel library, and the GPU deinterlacer stub.
#include "core/video/QLNCLDeinterlacer.h"
#include "core/video/QLNDeinterlaceCIFilter.h"
#include "core/video/QLNDeinterlaceKernel.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

// A '2vuy' frame whose luma is 200 on even lines and 40 on odd lines (combing), chroma 128.
PixelBufferRef combed(int width, int height)
{
    auto b = PixelBuffer::create(width, height, kCVPixelFormatType_422YpCbCr8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 2; ++x)
            b->baseAddress()[size_t(y) * b->bytesPerRow() + size_t(x)] = x % 2 ? (y % 2 ? 40 : 200) : 128;
    return b;
}

uint8_t luma(const PixelBuffer& b, int x, int y)
{
    // Luma follows chroma in each byte pair, so pixel 3 is at byte 7 of its line.
    return b.baseAddress()[size_t(y) * b.bytesPerRow() + size_t(x) * 2 + 1];
}

std::shared_ptr<QLNDeinterlaceKernel> kernel()
{
    return QLNDeinterlaceKernel::kernelWithFunctionName(QStringLiteral("Deinterlace"), "kernel Deinterlace\n");
}

// The kernel and its search paths are static and shared by all filters. Each test therefore starts
// without a cached kernel and puts the shipped path back afterwards, so a temporary directory does
// not leak into the next test.
class DeinterlaceFilter : public ::testing::Test {
protected:
    void SetUp() override { QLNDeinterlaceCIFilter::resetSharedKernelForTesting(); }
    void TearDown() override
    {
        QLNDeinterlaceCIFilter::resetSharedKernelForTesting();
        QLNDeinterlaceCIFilter::setKernelLibrarySearchPaths({QStringLiteral(VANTREL_SOURCE_DIR "/resources")});
    }
};

} // namespace

TEST(DeinterlaceKernel, BlendRemovesCombingAndDoublingKeepsOneField)
{
    auto k = kernel();
    ASSERT_TRUE(k);
    auto in = combed(8, 7);
    // Set on the input only, to show that the output carries the colour attachments along.
    in->setAttachment(kCVImageBufferYCbCrMatrixKey, kCVImageBufferYCbCrMatrix_ITU_R_709_2, AttachmentMode::ShouldPropagate);

    auto blended = k->apply(*in, QLNDeinterlaceMethodBlend);
    ASSERT_TRUE(blended);
    EXPECT_EQ(blended->pixelFormatType(), kCVPixelFormatType_422YpCbCr8);
    EXPECT_EQ(blended->attachment(kCVImageBufferYCbCrMatrixKey).toString(), kCVImageBufferYCbCrMatrix_ITU_R_709_2);
    // (40 + 2 × 200 + 40) / 4 = 120 on even lines, (200 + 80 + 200) / 4 = 120 on odd ones; edges mirror.
    for (int y = 0; y < 7; ++y)
        EXPECT_EQ(luma(*blended, 3, y), 120) << y;
    EXPECT_EQ(blended->baseAddress()[0], 128); // chroma unchanged

    auto top = k->apply(*in, QLNDeinterlaceMethodTopField);
    auto bottom = k->apply(*in, QLNDeinterlaceMethodBottomField);
    ASSERT_TRUE(top && bottom);
    // Even lines hold 200 and odd ones 40, so a single value over all lines proves that just one
    // field was used.
    for (int y = 0; y < 7; ++y) {
        EXPECT_EQ(luma(*top, 5, y), 200) << y;
        EXPECT_EQ(luma(*bottom, 5, y), 40) << y; // the odd last line takes the field's last line
    }
}

TEST(DeinterlaceKernel, PlanarFormatsAndRefusals)
{
    auto k = kernel();
    // The 4 × 4 picture has four luma rows but two chroma rows; in both planes even rows hold 100
    // and odd rows 0.
    auto nv = PixelBuffer::create(4, 4, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
    for (int p = 0; p < nv->planeCount(); ++p)
        for (int y = 0; y < nv->heightOfPlane(p); ++y)
            std::memset(nv->baseAddressOfPlane(p) + size_t(y) * nv->bytesPerRowOfPlane(p), y % 2 ? 0 : 100,
                        nv->bytesPerRowOfPlane(p));
    auto out = k->apply(*nv, QLNDeinterlaceMethodTopField);
    ASSERT_TRUE(out);
    // Row 3 of luma and row 1 of chroma were 0 and must now repeat the even row above, so each
    // plane is doubled by its own rows.
    EXPECT_EQ(out->baseAddressOfPlane(0)[3 * out->bytesPerRowOfPlane(0)], 100);
    EXPECT_EQ(out->baseAddressOfPlane(1)[1 * out->bytesPerRowOfPlane(1)], 100);

    Error error;
    EXPECT_EQ(k->apply(*PixelBuffer::create(12, 4, kCVPixelFormatType_422YpCbCr10), 0.0, &error), nullptr);
    EXPECT_EQ(error.code(), kCVReturnInvalidPixelFormat);
    // Neither 3.0 nor the fraction 0.5 names a method, and both are refused rather than rounded.
    EXPECT_EQ(k->apply(*combed(4, 4), 3.0), nullptr);
    EXPECT_EQ(k->apply(*combed(4, 4), 0.5), nullptr);
    // The library text has to contain the function asked for; another name gives null and sets the
    // error.
    EXPECT_EQ(QLNDeinterlaceKernel::kernelWithFunctionName(QStringLiteral("Deinterlace"), "kernel Other\n", &error), nullptr);
    EXPECT_FALSE(error.isNull());
    // A one-line picture has nothing to blend with.
    auto line = k->apply(*combed(4, 1), 0.0);
    ASSERT_TRUE(line);
    EXPECT_EQ(luma(*line, 1, 0), 200);
}

// The requested name has no influence: even a blur's name yields this filter.
TEST_F(DeinterlaceFilter, MadeByAnyNameAndRunsTheKernelFromTheShippedLibrary)
{
    auto f = QLNDeinterlaceCIFilter::filterWithName(QStringLiteral("CIGaussianBlur"));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->name(), "QLNDeinterlaceCIFilter");
    const QVariantMap attributes = QLNDeinterlaceCIFilter::classAttributes();
    EXPECT_EQ(attributes.value(kCIAttributeFilterDisplayName).toString(), "QLNDeinterlaceCIFilter");
    EXPECT_EQ(attributes.value(kCIAttributeFilterCategories).toStringList().size(), 5);

    QLNDeinterlaceCIFilter::setKernelLibrarySearchPaths({QStringLiteral(VANTREL_SOURCE_DIR "/resources")});
    EXPECT_EQ(f->outputImage(), nullptr); // no input
    f->setValue(QVariant::fromValue(combed(8, 4)), QStringLiteral("inputImage"));
    ASSERT_TRUE(f->inputImage());
    auto out = f->valueForKey(QStringLiteral("outputImage")).value<PixelBufferRef>();
    ASSERT_TRUE(out);
    EXPECT_EQ(luma(*out, 2, 1), 120);
    // Compares pointers: a second filter gets the same kernel object, not an equal one.
    EXPECT_EQ(f->kernel(), QLNDeinterlaceCIFilter::filterWithName({})->kernel()); // shared
    // Setting nil is ignored for this key, so the earlier input stays.
    f->setNilValueForKey(QStringLiteral("inputImage"));
    EXPECT_TRUE(f->inputImage());
}

// A failed lookup is not remembered but a successful one is: the same filter finds nothing in an
// empty directory, succeeds once the file appears, and keeps its kernel after the file is deleted.
TEST_F(DeinterlaceFilter, WithoutTheLibraryAnswersNoneAndLooksAgainEachTime)
{
    QTemporaryDir dir;
    QLNDeinterlaceCIFilter::setKernelLibrarySearchPaths({dir.path()});
    auto f = QLNDeinterlaceCIFilter::filterWithName({});
    f->setInputImage(combed(8, 4));
    EXPECT_EQ(f->kernel(), nullptr);
    EXPECT_EQ(f->outputImage(), nullptr);
    QFile lib(dir.filePath("Deinterlace.ci.metallib"));
    ASSERT_TRUE(lib.open(QIODevice::WriteOnly));
    lib.write("kernel Deinterlace\n");
    // Closing flushes the text to disk, so the lookup on the next line can read it.
    lib.close();
    EXPECT_TRUE(f->outputImage());
    // Once made, the kernel stays although the library goes.
    lib.remove();
    EXPECT_TRUE(f->kernel());
}

TEST(CLDeinterlacer, CannotBeCreated)
{
    Error error;
    EXPECT_EQ(QLNCLDeinterlacer::create(QStringLiteral("14.0"), &error), nullptr);
    // The refusal sets no error, so callers have to test the returned pointer.
    EXPECT_TRUE(error.isNull());
}
