// The "Deinterlace" kernel on the CPU (field blend, line doubling) and on the GPU against it, the
// filter that finds it through its kernel library, and the GPU deinterlacer stub.
#include "core/video/QLNCLDeinterlacer.h"
#include "core/video/QLNDeinterlaceCIFilter.h"
#include "core/video/QLNDeinterlaceKernel.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <random>

#include "core/video/QLNMetalShaderManager.h"

namespace
{

// A '2vuy' frame whose luma is 200 on even lines and 40 on odd lines (combing), chroma 128.
PixelBufferRef combed(int width, int height)
{
    // Reading the stride from the buffer matters because create may pad rows: bytesPerRow can
    // exceed width * 2.
    auto b = PixelBuffer::create(width, height, kCVPixelFormatType_422YpCbCr8);
    // Two bytes make a pixel and run chroma, luma, chroma, luma, so an odd byte offset is luma.
    // Padding bytes past width * 2 are left as create made them.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 2; ++x)
            b->baseAddress()[size_t(y) * b->bytesPerRow() + size_t(x)] = x % 2 ? (y % 2 ? 40 : 200) : 128;
    return b;
}

uint8_t luma(const PixelBuffer& b, int x, int y)
{
    // Luma of pixel x sits at byte 2x + 1 of its row, so x = 3 reads byte 7.
    return b.baseAddress()[size_t(y) * b.bytesPerRow() + size_t(x) * 2 + 1];
}

// Source folder of the shipped kernel library.
const QString kShippedLibrary = QStringLiteral(VANTREL_SOURCE_DIR "/resources/shaders/Deinterlace.ci");

// Bytes of every plane filled from a seed (row padding included).
PixelBufferRef noise(int width, int height, OSType format, unsigned seed)
{
    auto b = PixelBuffer::create(width, height, format);
    // The standard fixes the sequence mt19937 gives for a seed, so a failure repeats with the same
    // picture on every run.
    std::mt19937 random(seed);
    // The max keeps one pass for a packed buffer that reports no planes; it is then addressed as
    // plane 0.
    for (int p = 0; p < std::max(1, b->planeCount()); ++p)
        for (int y = 0; y < b->heightOfPlane(p); ++y)
            for (size_t i = 0; i < b->bytesPerRowOfPlane(p); ++i)
                b->baseAddressOfPlane(p)[size_t(y) * b->bytesPerRowOfPlane(p) + i] = uint8_t(random());
    return b;
}

// Largest difference over the picture bytes of every plane; where it is.
int maxDifference(const PixelBuffer& a, const PixelBuffer& b, std::string* where)
{
    // Starting from zero means `where` is written only when some byte differs; for equal pictures
    // it stays as the caller passed it.
    int worst = 0;
    for (int p = 0; p < std::max(1, a.planeCount()); ++p) {
        // The row length comes from `a` alone, so both buffers must share format and size. Their
        // strides may differ, since each is indexed with its own.
        const size_t rowBytes = minimumBytesPerRow(a.pixelFormatType(), p, a.width());
        for (int y = 0; y < a.heightOfPlane(p); ++y)
            for (size_t i = 0; i < rowBytes; ++i) {
                const int va = a.baseAddressOfPlane(p)[size_t(y) * a.bytesPerRowOfPlane(p) + i];
                const int vb = b.baseAddressOfPlane(p)[size_t(y) * b.bytesPerRowOfPlane(p) + i];
                // A strict comparison keeps the first place that reaches the largest difference.
                if (std::abs(va - vb) > worst) {
                    worst = std::abs(va - vb);
                    *where = "plane " + std::to_string(p) + " row " + std::to_string(y) + " byte " +
                             std::to_string(i);
                }
            }
    }
    return worst;
}

// The filter's kernel and its search paths belong to the class, not to one filter object, so they
// outlive a test. The fixture clears them on both sides to keep tests independent of their order.
class DeinterlaceFilter : public ::testing::Test
{
protected:
    void SetUp() override { QLNDeinterlaceCIFilter::resetSharedKernelForTesting(); }
    void TearDown() override
    {
        // Dropping the kernel is not enough: a test may have pointed the search paths at a
        // temporary folder that is gone by now, so the source folder is put back too.
        QLNDeinterlaceCIFilter::resetSharedKernelForTesting();
        QLNDeinterlaceCIFilter::setKernelLibrarySearchPaths(
            {QStringLiteral(VANTREL_SOURCE_DIR "/resources")});
    }
    // Skips the test on machines without a GPU context.
    bool gpu()
    {
        // This only reports whether a device exists. The caller has to write GTEST_SKIP itself,
        // because that macro returns from the function it stands in.
        auto manager = QLNMetalShaderManager::sharedShaderManager();
        if (!manager->metalDevice())
            return false;
        device = manager->metalDevice();
        vertex = manager->functionWithName(passThroughVertexShader);
        return true;
    }
    // Both stay null until gpu() has returned true.
    std::shared_ptr<GpuDevice> device;
    std::shared_ptr<GpuFunction> vertex;
};

} // namespace

TEST(DeinterlaceKernel, BlendRemovesCombingAndDoublingKeepsOneField)
{
    auto in = combed(8, 7);
    // The colour matrix is set on the input so that the test can see it carried over to the
    // output.
    in->setAttachment(kCVImageBufferYCbCrMatrixKey, kCVImageBufferYCbCrMatrix_ITU_R_709_2,
                      AttachmentMode::ShouldPropagate);

    auto blended = QLNDeinterlaceKernel::applyOnCPU(*in, QLNDeinterlaceMethodBlend);
    ASSERT_TRUE(blended);
    EXPECT_EQ(blended->pixelFormatType(), kCVPixelFormatType_422YpCbCr8);
    EXPECT_EQ(blended->attachment(kCVImageBufferYCbCrMatrixKey).toString(),
              kCVImageBufferYCbCrMatrix_ITU_R_709_2);
    // (40 + 2 × 200 + 40) / 4 = 120 on even lines, (200 + 80 + 200) / 4 = 120 on odd ones; edges mirror.
    for (int y = 0; y < 7; ++y)
        EXPECT_EQ(luma(*blended, 3, y), 120) << y;
    EXPECT_EQ(blended->baseAddress()[0], 128); // chroma unchanged

    // The top field is the even lines, all 200 here, and the bottom field the odd ones, all 40, so
    // a single wrong source line shows at once.
    auto top = QLNDeinterlaceKernel::applyOnCPU(*in, QLNDeinterlaceMethodTopField);
    auto bottom = QLNDeinterlaceKernel::applyOnCPU(*in, QLNDeinterlaceMethodBottomField);
    ASSERT_TRUE(top && bottom);
    for (int y = 0; y < 7; ++y) {
        EXPECT_EQ(luma(*top, 5, y), 200) << y;
        EXPECT_EQ(luma(*bottom, 5, y), 40) << y; // the odd last line takes the field's last line
    }
}

TEST(DeinterlaceKernel, PlanarFormatsAndRefusals)
{
    const auto cpu = [](const PixelBufferRef& b, double method, Error* error = nullptr) {
        return QLNDeinterlaceKernel::applyOnCPU(*b, method, error);
    };
    // Rows are numbered within each plane: the 4x4 luma plane has four rows and the chroma plane
    // two, with 100 on even rows and 0 on odd ones.
    auto nv = PixelBuffer::create(4, 4, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
    for (int p = 0; p < nv->planeCount(); ++p)
        for (int y = 0; y < nv->heightOfPlane(p); ++y)
            std::memset(nv->baseAddressOfPlane(p) + size_t(y) * nv->bytesPerRowOfPlane(p), y % 2 ? 0 : 100,
                        nv->bytesPerRowOfPlane(p));
    auto out = cpu(nv, QLNDeinterlaceMethodTopField);
    ASSERT_TRUE(out);
    // Both rows read here held 0 in the source. Luma row 3 must now repeat row 2, and chroma row 1
    // must repeat row 0, which shows that fields are separated in each plane by its own rows.
    EXPECT_EQ(out->baseAddressOfPlane(0)[3 * out->bytesPerRowOfPlane(0)], 100);
    EXPECT_EQ(out->baseAddressOfPlane(1)[1 * out->bytesPerRowOfPlane(1)], 100);

    Error error;
    // This format packs three 10-bit samples into a 32-bit word, so averaging its bytes would mix
    // bits of different samples. It is refused with an error code.
    EXPECT_EQ(cpu(PixelBuffer::create(12, 4, kCVPixelFormatType_422YpCbCr10), 0.0, &error), nullptr);
    EXPECT_EQ(error.code(), kCVReturnInvalidPixelFormat);
    // A method has to match a known value exactly: 3.0 lies past the last one and 0.5 between two,
    // and neither is rounded to a neighbour.
    EXPECT_EQ(cpu(combed(4, 4), 3.0), nullptr);
    EXPECT_EQ(cpu(combed(4, 4), 0.5), nullptr);
    // A one-line picture has nothing to blend with.
    auto line = cpu(combed(4, 1), 0.0);
    ASSERT_TRUE(line);
    // The single line comes back unchanged at 200, without reading a neighbour outside the
    // picture.
    EXPECT_EQ(luma(*line, 1, 0), 200);
}

// The GPU kernel against the CPU one, byte for byte within one code: packed and planar formats,
// odd sizes and a one-line picture, every method.
TEST_F(DeinterlaceFilter, GpuKernelMatchesTheCpuKernel)
{
    if (!gpu())
        GTEST_SKIP() << "No GPU context";
    Error error;
    // Loading straight from the source folder keeps this test independent of the filter's search
    // paths.
    auto library = device->newLibraryWithDirectory(kShippedLibrary, &error);
    ASSERT_TRUE(library) << error.localizedDescription().toStdString();
    auto k =
        QLNDeinterlaceKernel::kernelWithFunctionName(QStringLiteral("Deinterlace"), library, vertex, &error);
    ASSERT_TRUE(k) << error.localizedDescription().toStdString();
    struct Case {
        int width, height;
        OSType format;
    };
    // The odd sizes reach the mirrored last line and rows that do not fill a tidy width. The 18x10
    // planar case has a chroma plane of 5 rows, so an odd plane height is covered although the
    // picture height is even.
    const Case cases[] = {{24, 16, kCVPixelFormatType_32BGRA},
                          {33, 7, kCVPixelFormatType_32BGRA},
                          {10, 9, kCVPixelFormatType_422YpCbCr8},
                          {64, 1, kCVPixelFormatType_422YpCbCr8},
                          {18, 10, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange}};
    unsigned seed = 1;
    for (const Case& c : cases) {
        // One noise picture serves all three methods of a case, and the seed moves on for the next
        // case.
        auto in = noise(c.width, c.height, c.format, seed++);
        for (double method :
             {QLNDeinterlaceMethodBlend, QLNDeinterlaceMethodTopField, QLNDeinterlaceMethodBottomField}) {
            SCOPED_TRACE(testing::Message()
                         << c.width << "x" << c.height << " " << pixelFormatString(c.format).toStdString()
                         << " method " << method);
            auto gpuOut = k->apply(in, method, &error);
            ASSERT_TRUE(gpuOut) << error.localizedDescription().toStdString();
            auto cpuOut = QLNDeinterlaceKernel::applyOnCPU(*in, method);
            ASSERT_TRUE(cpuOut);
            EXPECT_EQ(gpuOut->pixelFormatType(), c.format);
            EXPECT_EQ(gpuOut->width(), c.width);
            std::string where;
            // Line doubling copies bytes, so it must agree exactly. The blend divides by four, and
            // the two sides may round a fraction differently, hence one code of slack.
            EXPECT_LE(maxDifference(*gpuOut, *cpuOut, &where), method == QLNDeinterlaceMethodBlend ? 1 : 0)
                << where;
        }
    }
    // The refusals of the CPU kernel hold on the GPU too.
    EXPECT_EQ(k->apply(PixelBuffer::create(12, 4, kCVPixelFormatType_422YpCbCr10), 0.0, &error), nullptr);
    EXPECT_EQ(error.code(), kCVReturnInvalidPixelFormat);
    EXPECT_EQ(k->apply(combed(4, 4), 3.0), nullptr);
    // A null input yields a null result and is not dereferenced.
    EXPECT_EQ(k->apply(nullptr, 0.0), nullptr);
    // A library without the function gives no kernel and says why.
    QTemporaryDir empty;
    // Clearing the error left by the refusal above makes sure the last check passes only if this
    // call sets one.
    error = Error();
    EXPECT_EQ(QLNDeinterlaceKernel::kernelWithFunctionName(QStringLiteral("Deinterlace"),
                                                           device->newLibraryWithDirectory(empty.path()),
                                                           vertex, &error),
              nullptr);
    EXPECT_FALSE(error.isNull());
}

TEST_F(DeinterlaceFilter, MadeByAnyNameAndRunsTheKernelFromTheShippedLibrary)
{
    // The name is ignored: even that of another Core Image filter yields a deinterlacer under its
    // own name.
    auto f = QLNDeinterlaceCIFilter::filterWithName(QStringLiteral("CIGaussianBlur"));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->name(), "QLNDeinterlaceCIFilter");
    const QVariantMap attributes = QLNDeinterlaceCIFilter::classAttributes();
    EXPECT_EQ(attributes.value(kCIAttributeFilterDisplayName).toString(), "QLNDeinterlaceCIFilter");
    EXPECT_EQ(attributes.value(kCIAttributeFilterCategories).toStringList().size(), 5);
    // The checks above need no device and so run on every machine; those below render.
    if (!gpu())
        GTEST_SKIP() << "No GPU context";

    // The path names the parent folder; the library is found below it in shaders/Deinterlace.ci.
    QLNDeinterlaceCIFilter::setKernelLibrarySearchPaths({QStringLiteral(VANTREL_SOURCE_DIR "/resources")});
    EXPECT_EQ(f->outputImage(), nullptr); // no input
    auto in = noise(16, 9, kCVPixelFormatType_422YpCbCr8, 7);
    in->setAttachment(kCVImageBufferYCbCrMatrixKey, kCVImageBufferYCbCrMatrix_ITU_R_709_2,
                      AttachmentMode::ShouldPropagate);
    f->setValue(QVariant::fromValue(in), QStringLiteral("inputImage"));
    ASSERT_TRUE(f->inputImage());
    auto out = f->valueForKey(QStringLiteral("outputImage")).value<PixelBufferRef>();
    ASSERT_TRUE(out);
    // The result is a new buffer, so the input can still serve as the reference for the CPU kernel
    // below.
    EXPECT_NE(out, in);
    std::string where;
    // No method was set on the filter, so this also pins down the blend as its default.
    EXPECT_LE(maxDifference(*out, *QLNDeinterlaceKernel::applyOnCPU(*in, QLNDeinterlaceMethodBlend), &where),
              1)
        << where;
    EXPECT_EQ(out->attachment(kCVImageBufferYCbCrMatrixKey).toString(),
              kCVImageBufferYCbCrMatrix_ITU_R_709_2);
    EXPECT_EQ(f->kernel(), QLNDeinterlaceCIFilter::filterWithName({})->kernel()); // shared
    // Setting nil through the key is ignored for this property: the earlier input is still there.
    f->setNilValueForKey(QStringLiteral("inputImage"));
    EXPECT_TRUE(f->inputImage());
}

TEST_F(DeinterlaceFilter, WithoutTheLibraryAnswersNoneAndLooksAgainEachTime)
{
    QTemporaryDir dir;
    QLNDeinterlaceCIFilter::setKernelLibrarySearchPaths({dir.path()});
    auto f = QLNDeinterlaceCIFilter::filterWithName({});
    f->setInputImage(combed(8, 4));
    // The answer is null with or without a device, so this part needs no GPU.
    EXPECT_EQ(f->kernel(), nullptr);
    EXPECT_EQ(f->outputImage(), nullptr);
    if (!gpu())
        GTEST_SKIP() << "No GPU context";
    // A library folder without the function: still none, and looked at again.
    ASSERT_TRUE(QDir(dir.path()).mkpath("shaders/Deinterlace.ci"));
    // The folder now exists but is empty. This failure must not be remembered, or the copy below
    // would go unnoticed by the same filter object.
    EXPECT_EQ(f->outputImage(), nullptr);
    ASSERT_TRUE(QFile::copy(kShippedLibrary + "/Deinterlace.frag",
                            dir.filePath("shaders/Deinterlace.ci/Deinterlace.frag")));
    auto out = f->outputImage();
    ASSERT_TRUE(out);
    EXPECT_EQ(luma(*out, 2, 1), 120);
    // Once made, the kernel stays although the library goes.
    QDir(dir.filePath("shaders")).removeRecursively();
    EXPECT_TRUE(f->kernel());
}

TEST(CLDeinterlacer, CannotBeCreated)
{
    Error error;
    // Creation fails without filling the error, so a caller has to test the returned pointer and
    // not the error.
    EXPECT_EQ(QLNCLDeinterlacer::create(QStringLiteral("14.0"), &error), nullptr);
    EXPECT_TRUE(error.isNull());
}
