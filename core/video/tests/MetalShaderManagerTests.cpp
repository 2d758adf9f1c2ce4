// The shader manager's selection, its helpers, and its conversion and deinterlacing functions
// run on the GL stand-in against the CPU results. GPU cases skip without a usable EGL display.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <random>

#include "core/video/QLNFragmentShaderParameters.h"
#include "core/video/QLNFrameTextureWrapper.h"
#include "core/video/QLNMetalShaderManager.h"
#include "core/video/QLNMetalUtilities.h"
#include "core/video/QLNMetalUtility.h"
#include "platform/gpu/GpuCommandBuffer.h"
#include "platform/gpu/GpuError.h"
#include "platform/gpu/GpuRenderCommandEncoder.h"
#include "platform/gpu/GpuTextureCache.h"
#include "platform/gpu/GpuTextureDescriptor.h"
#include "platform/media/PixelTransfer.h"

namespace
{

// Passed where a case has no buffer format for the source or the destination.
const OSType kNone = kPixelFormatSentinel_Unknown;
const OSType k2vuy = kCVPixelFormatType_422YpCbCr8;
const OSType kV210 = kCVPixelFormatType_422YpCbCr10;

// Sets VANTREL_NO_GPU for its lifetime and restores what was there.
struct NoGpuEnvironment {
    // The old value has to be read before the body overwrites it. `had` is kept apart because
    // qgetenv alone cannot tell a variable set to nothing from one that is not set.
    NoGpuEnvironment() : had(qEnvironmentVariableIsSet("VANTREL_NO_GPU")), old(qgetenv("VANTREL_NO_GPU"))
    {
        qputenv("VANTREL_NO_GPU", "1");
    }
    // A variable that was absent is removed again, not left behind as an empty one, since code may
    // test only whether it is set.
    ~NoGpuEnvironment()
    {
        if (had)
            qputenv("VANTREL_NO_GPU", old);
        else
            qunsetenv("VANTREL_NO_GPU");
    }
    bool had;
    QByteArray old;
};

// One row of the selection table: the request on the left, the expected fragment function and
// render target format on the right.
struct SelectionCase {
    QLNFragmentShaderOperation operation;
    MTLPixelFormat format;
    OSType source;
    OSType destination;
    QString fragment; // empty: the answer is NO
    // Checked for refusals as well: format 13 with operation 1 names no function but still answers
    // 80.
    MTLPixelFormat renderable;
};

TEST(MetalShaderManagerSelection, ChoosesFunctionsByOperationAndFormats)
{
    // The same format can lead to different answers. With operation 1, format 20 and an 'x422'
    // source select the planar decoder and a target of 90, while operation 7 on the same input
    // selects the interlacer and keeps 20. Format 60 passes through with no source format but is
    // decoded when the source is v210, even if the destination is v210 too.
    const SelectionCase cases[] = {
        {1, 70, kNone, kNone, passThrough2DTextureFragmentShader, 70},
        {7, 90, kNone, kV210, rgbaToV210Interlace2DTextureFragmentShader, 90},
        {1, 13, kNone, kNone, QString(), 80},
        {1, 80, kNone, k2vuy, rgba2yuv8bits2DTextureFragmentShader, 80},
        {7, 110, kNone, k2vuy, rgba2yuv8bitsInterlace2DTextureFragmentShader, 110},
        {7, 20, kNone, kNone, interlace2DTextureFragmentShader, 20},
        {1, 20, fourCC("x422"), kNone, yuv10BiPlanar2rgba2DTextureFragmentShader, 90}, // planes to RGB
        {7, 20, fourCC("x422"), kNone, interlace2DTextureFragmentShader, 20},
        {1, 60, kV210, kV210, yuv10bits2rgba2DTextureFragmentShader, 110}, // the source rule comes first
        {7, 90, kV210, kNone, interlace2DTextureFragmentShader, 90},
        {1, 90, k2vuy, kV210, rgbaToV2102DTextureFragmentShader, 90},
        {1, 60, kNone, k2vuy, passThrough2DTextureFragmentShader, 110},
        {1, 241, kNone, kNone, yuv8bits2rgba2DTextureFragmentShader, 80},
        {7, 241, k2vuy, k2vuy, interlace2DTextureFragmentShader, 80},
        {1, 91, kV210, kNone, QString(), 91},
        {0, 13, kNone, kNone, passThroughColorFragmentShader, 80},
        {2, 999, kNone, kNone, deinterlaceTop2DTextureFragmentShader, 999},
        {3, 80, kNone, kNone, deinterlaceBottom2DTextureFragmentShader, 80},
        {4, 80, kNone, kNone, deinterlaceBlend2DTextureFragmentShader, 80},
        {5, 80, kNone, kNone, deinterlace2DTextureFragmentShader, 80},
        {6, 80, kNone, kNone, deinterlaceFullSize2DTextureFragmentShader, 80},
    };
    // The optional gives the variable a lifetime shorter than the test: it has to be set while the
    // manager is constructed, and is restored right after so that nothing later runs with it.
    std::optional<NoGpuEnvironment> noGpu(std::in_place); // the selection needs no device
    QLNMetalShaderManager manager;
    noGpu.reset();
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(QStringLiteral("operation %1 format %2").arg(c.operation).arg(c.format).toStdString());
        // The old text in `fragment` proves that a refusal clears the output: for those rows the
        // expected name is empty, so leaving "stale" in place would fail.
        QString vertex, fragment = QStringLiteral("stale");
        MTLPixelFormat renderable = 0;
        // The answer is yes exactly for the rows that name a fragment function.
        EXPECT_EQ(manager.getVertexFunctionName(&vertex, &fragment, &renderable, c.operation, c.format,
                                                c.source, c.destination),
                  !c.fragment.isEmpty());
        // The vertex function is the same for every row and is filled in even when the answer is
        // no.
        EXPECT_EQ(vertex, passThroughVertexShader);
        EXPECT_EQ(fragment, c.fragment);
        EXPECT_EQ(renderable, c.renderable);
    }
    // Operation 8 lies past the last known one and is refused for each format. The null outputs
    // also show that a caller may ask only for the answer.
    for (MTLPixelFormat f : {13u, 20u, 60u, 70u, 80u, 90u, 91u, 110u, 241u})
        EXPECT_FALSE(manager.getVertexFunctionName(nullptr, nullptr, nullptr, 8, f, kNone, kNone)) << f;
}

TEST(MetalShaderManagerSelection, WithoutDeviceEveryRequestFailsCleanly)
{
    std::optional<NoGpuEnvironment> noGpu(std::in_place);
    // The manager must be built before the guard is dropped, because it settles on having no
    // device during construction.
    QLNMetalShaderManager manager;
    noGpu.reset();
    EXPECT_EQ(manager.metalDevice(), nullptr);
    EXPECT_EQ(manager.metalLib(), nullptr);
    // The constructor cannot return an error, so the reason is kept in the manager and read
    // afterwards.
    EXPECT_EQ(manager.initError().code(), GpuErrorNoDevice);
    std::shared_ptr<GpuFunction> v, f;
    // This request is one the selection accepts, as the first row of the table above shows. It
    // fails here because no function can be made without a device.
    EXPECT_FALSE(manager.vertexShader(&v, &f, 1, 70, kNone, kNone));
    EXPECT_EQ(manager.functionWithName(passThroughVertexShader), nullptr);
    Error error;
    EXPECT_EQ(manager.firstPassPipelineStateWithLabel(QStringLiteral("x"), passThroughVertexShader,
                                                      passThrough2DTextureFragmentShader, 80, 1, &error),
              nullptr);
    // Failure to build a pipeline is reported through the error as well as by the null result.
    EXPECT_EQ(error.domain(), GpuErrorDomain);
}

TEST(MetalShaderManagerSelection, SharedManagerIsMadeOnceUntilReset)
{
    auto first = QLNMetalShaderManager::sharedShaderManager();
    EXPECT_EQ(QLNMetalShaderManager::sharedShaderManager(), first);
    // Resetting only lets go of the shared manager; the next request builds another.
    QLNMetalShaderManager::resetShaderManager();
    auto second = QLNMetalShaderManager::sharedShaderManager();
    EXPECT_NE(second, first);
    // The old manager stays usable for those who hold it.
    if (first->metalLib()) {
        // Without a device there is no library to take a function from, so this is checked only
        // when one was loaded.
        EXPECT_TRUE(first->functionWithName(passThroughVertexShader));
    }
}

TEST(MetalUtilityTexts, NamesAndOutOfRange)
{
    // The texts are compared letter for letter, unusual spellings included, so a change in the
    // utility has to be made here too.
    EXPECT_EQ(QLNMetalUtility::stringFromMTLBlendFactor(0), "Zero");
    EXPECT_EQ(QLNMetalUtility::stringFromMTLBlendFactor(10), "Source Alpha Saturated");
    EXPECT_EQ(QLNMetalUtility::stringFromMTLBlendFactor(18), "One Minus Source 1 Alpha");
    // 18 is the last factor with a name, so 19 checks the first value past the end. The other
    // groups are probed at their own upper limit in the same way.
    EXPECT_EQ(QLNMetalUtility::stringFromMTLBlendFactor(19), "Invalid Blend Factor");
    EXPECT_EQ(QLNMetalUtility::stringFromMTLBlendOperation(1), "Substract");
    EXPECT_EQ(QLNMetalUtility::stringFromMTLBlendOperation(4), "Max");
    EXPECT_EQ(QLNMetalUtility::stringFromMTLBlendOperation(5), "Invalid Blend Opeartion");
    EXPECT_EQ(QLNMetalUtility::stringFromMTLSamplerMinMagFilter(1), "Linear");
    EXPECT_EQ(QLNMetalUtility::stringFromMTLSamplerMinMagFilter(2), "Invalid Sampler Min Mag Filter");
    EXPECT_EQ(QLNMetalUtility::stringFromMTLSamplerMipFilter(0), "Not MipMapped");
    EXPECT_EQ(QLNMetalUtility::stringFromMTLSamplerMipFilter(2), "Mip Linear");
    EXPECT_EQ(QLNMetalUtility::stringFromMTLSamplerMipFilter(3), "Invalid Mip Filter");

    EXPECT_EQ(QLNMetalUtilities::bufferFormatForMTLPixelFormat(70), kCVPixelFormatType_32BGRA);
    EXPECT_EQ(QLNMetalUtilities::bufferFormatForMTLPixelFormat(80), kCVPixelFormatType_32RGBA);
    EXPECT_EQ(QLNMetalUtilities::bufferFormatForMTLPixelFormat(91), kV210);
    EXPECT_EQ(QLNMetalUtilities::bufferFormatForMTLPixelFormat(241), k2vuy);
    // Formats 90 and 91 are told apart: 91 stands for a v210 buffer, while 90 has no buffer format
    // and gives the sentinel.
    EXPECT_EQ(QLNMetalUtilities::bufferFormatForMTLPixelFormat(90), kNone);
}

// GPU cases: one manager per test on the default device.
class MetalShaderManagerGpuTest : public ::testing::Test
{
protected:
    // A skip raised in SetUp keeps the test body from running, so the tests below may use the
    // manager, device and cache without checking them.
    void SetUp() override
    {
        manager = std::make_unique<QLNMetalShaderManager>();
        if (!manager->metalDevice())
            GTEST_SKIP() << "No usable EGL display: "
                         << manager->initError().localizedDescription().toStdString();
        // This comes after the device check because the cache is built on the device.
        device = manager->metalDevice();
        cache = std::make_unique<GpuTextureCache>(device);
    }

    // Makes a texture with no pixel buffer behind it. Both usages are set because the v210 test
    // renders into one such texture and samples from another.
    std::shared_ptr<GpuTexture> texture(MTLPixelFormat format, int width, int height)
    {
        GpuTextureDescriptor d;
        d.pixelFormat = format;
        d.width = width;
        d.height = height;
        d.usage = MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget;
        return device->newTexture(d);
    }

    // Wraps the memory of a pixel buffer as a texture, so what a pass draws can be read back
    // through the buffer. Width and height count texels of `format`, not picture pixels: a
    // 1280-pixel v210 row is seen as 856 texels of RGB10A2.
    std::shared_ptr<GpuTexture> over(const PixelBufferRef& buffer, MTLPixelFormat format, int width,
                                     int height)
    {
        Error error;
        auto cv = cache->createTextureFromImage(buffer, format, width, height, 0, &error);
        EXPECT_TRUE(cv) << error.localizedDescription().toStdString();
        // A failure is recorded and null returned, but the test goes on, so most callers assert
        // the texture before drawing.
        return cv ? cv->texture() : nullptr;
    }

    // One first pass of `fragment` into `target`, as the drawing code makes it.
    void draw(const QString& fragment, const std::vector<std::shared_ptr<GpuTexture>>& inputs,
              const std::shared_ptr<GpuTexture>& target, const void* bytes = nullptr, size_t length = 0)
    {
        Error error;
        // The pipeline's colour format is taken from the target, as the two have to agree for the
        // pass to be valid.
        auto pipeline =
            manager->firstPassPipelineStateWithLabel(QStringLiteral("first pass"), passThroughVertexShader,
                                                     fragment, target->pixelFormat(), 1, &error);
        // ASSERT returns from this helper only. The calling test carries on and compares a target
        // that was never drawn.
        ASSERT_TRUE(pipeline) << error.localizedDescription().toStdString();
        drawWith(pipeline, inputs, target, bytes, length);
    }

    void drawWith(const std::shared_ptr<GpuRenderPipelineState>& pipeline,
                  const std::vector<std::shared_ptr<GpuTexture>>& inputs,
                  const std::shared_ptr<GpuTexture>& target, const void* bytes, size_t length)
    {
        // Kept apart from draw so that a pipeline assembled by hand, such as the one for the
        // "Deinterlace" kernel, runs through the same pass.
        auto commands = device->newCommandBuffer();
        GpuRenderPassDescriptor pass;
        pass.colorAttachments[0].texture = target;
        // Clearing first means that pixels the pass fails to cover do not keep what the buffer
        // held before.
        pass.colorAttachments[0].loadAction = MTLLoadActionClear;
        auto encoder = commands->renderCommandEncoder(pass);
        ASSERT_TRUE(encoder) << commands->error().localizedDescription().toStdString();
        encoder->setRenderPipelineState(pipeline);
        // The position in the vector is the texture slot, so order matters: the interlace shader
        // gets its first frame at 0 and its second at 1.
        for (size_t i = 0; i < inputs.size(); ++i)
            encoder->setFragmentTexture(inputs[i], int(i));
        // Shaders without parameters pass no bytes, and nothing is bound for them. Otherwise the
        // block goes to slot 0.
        if (bytes)
            encoder->setFragmentBytes(bytes, length, 0);
        // Four strip vertices make two triangles that cover the target. No vertex buffer is bound,
        // so the vertex function must derive the corners by itself.
        encoder->drawPrimitives(MTLPrimitiveTypeTriangleStrip, 0, 4);
        // Encoding has to be closed before the command buffer is committed.
        encoder->endEncoding();
        commands->commit();
        // The status is read right after commit with no wait between them, so commit must have
        // finished the work when it returns. The tests depend on this too, as they read the
        // buffers next.
        ASSERT_EQ(commands->status(), GpuCommandBufferStatus::Completed)
            << commands->error().localizedDescription().toStdString();
    }

    // Members are destroyed in reverse order: the cache goes first, then this reference to the
    // device, then the manager.
    std::unique_ptr<QLNMetalShaderManager> manager;
    std::shared_ptr<GpuDevice> device;
    std::unique_ptr<GpuTextureCache> cache;
};

// Largest difference over the bytes of each row (rowBytes of each), the pixel where it is.
int maxDifference(const PixelBuffer& a, const PixelBuffer& b, size_t rowBytes, QString* where)
{
    // `where` is written only when a difference is found, and a strict comparison below keeps the
    // first place with the largest one.
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        // Each buffer is walked with its own stride, since a padded row may be longer in one than
        // in the other. The caller passes rowBytes so that padding is not compared.
        const uint8_t* pa = a.baseAddress() + y * a.bytesPerRow();
        const uint8_t* pb = b.baseAddress() + y * b.bytesPerRow();
        for (size_t i = 0; i < rowBytes; ++i) {
            const int d = std::abs(int(pa[i]) - int(pb[i]));
            if (d > worst) {
                worst = d;
                *where = QStringLiteral("row %1 byte %2: %3 vs %4").arg(y).arg(i).arg(pa[i]).arg(pb[i]);
            }
        }
    }
    return worst;
}

PixelBufferRef randomPicture(OSType format, int width, int height, unsigned seed)
{
    auto buffer = PixelBuffer::create(width, height, format);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        uint8_t* p = buffer->baseAddress() + y * buffer->bytesPerRow();
        // The loop runs over the padding too. Column patterns start afresh on each row, so byte i
        // has the same role whatever the stride is.
        for (size_t i = 0; i < buffer->bytesPerRow(); ++i) {
            // The odd bytes are luma: 16 + 0..219 ends at 235. The even ones are chroma: 16 +
            // 0..224 ends at 240. In the other branch each fourth byte is alpha and stays 255, so
            // the picture is opaque.
            if (format == k2vuy) // legal video range: luma 16..235, chroma 16..240
                p[i] = uint8_t(16 + random() % ((i & 1) ? 220 : 225));
            else
                p[i] = (i & 3) == 3 ? 255 : uint8_t(random());
        }
    }
    return buffer;
}

// Every function the selection can name exists in the library, compiles, and links into a
// first-pass pipeline with the vertex function.
TEST_F(MetalShaderManagerGpuTest, EverySelectableFunctionBuildsAPipeline)
{
    const QStringList names = {passThroughColorFragmentShader,
                               passThrough2DTextureFragmentShader,
                               deinterlaceTop2DTextureFragmentShader,
                               deinterlaceBottom2DTextureFragmentShader,
                               deinterlaceBlend2DTextureFragmentShader,
                               deinterlace2DTextureFragmentShader,
                               deinterlaceFullSize2DTextureFragmentShader,
                               interlace2DTextureFragmentShader,
                               yuv8bits2rgba2DTextureFragmentShader,
                               yuv10bits2rgba2DTextureFragmentShader,
                               rgba2yuv8bits2DTextureFragmentShader,
                               rgba2yuv8bitsInterlace2DTextureFragmentShader,
                               rgbaToV2102DTextureFragmentShader,
                               rgbaToV210Interlace2DTextureFragmentShader};
    // Each function is linked against format 80, even those meant for a 10-bit target. This proves
    // only that they compile and link; what they draw is checked by the tests below.
    for (const QString& name : names) {
        Error error;
        auto pipeline =
            manager->firstPassPipelineStateWithLabel(name, passThroughVertexShader, name, 80, 1, &error);
        EXPECT_TRUE(pipeline) << name.toStdString() << ": " << error.localizedDescription().toStdString();
        if (pipeline) {
            EXPECT_EQ(pipeline->label(), name);
            EXPECT_EQ(pipeline->colorAttachmentPixelFormat(0), 80u);
            // Only one colour attachment was asked for, so the second has to report format 0,
            // meaning unused.
            EXPECT_EQ(pipeline->colorAttachmentPixelFormat(1), 0u);
        }
    }
    std::shared_ptr<GpuFunction> v, f;
    // Format 241 with no buffer formats selects the 8-bit YUV decoder, and this path also loads
    // the two functions, not just their names.
    EXPECT_TRUE(manager->vertexShader(&v, &f, 1, 241, kNone, kNone));
    EXPECT_EQ(v->functionType(), GpuFunctionType::Vertex);
    EXPECT_EQ(f->name(), yuv8bits2rgba2DTextureFragmentShader);
    // The unknown operation is refused with a working device as well.
    EXPECT_FALSE(manager->vertexShader(&v, &f, 8, 80, kNone, kNone));
    // Nothing is cached in the manager: each request is a new object.
    EXPECT_NE(manager->functionWithName(passThroughVertexShader),
              manager->functionWithName(passThroughVertexShader));
    Error error;
    // A name missing from the library gives no pipeline and an error that says so, not a pipeline
    // with an empty stage.
    EXPECT_EQ(manager->firstPassPipelineStateWithLabel(QStringLiteral("x"), passThroughVertexShader,
                                                       QStringLiteral("noSuchFunction"), 80, 1, &error),
              nullptr);
    EXPECT_FALSE(error.isNull());
}

TEST_F(MetalShaderManagerGpuTest, FrameTextureWrapperKeepsPlanesInOrder)
{
    auto buffer = PixelBuffer::create(16, 2, k2vuy);
    // The wrapper starts with no textures. Planes get their index from the order of the add calls,
    // so a caller has to add them in plane order.
    QLNFrameTextureWrapper wrapper(buffer);
    auto cv = cache->createTextureFromImage(buffer, 241, 16, 2, 0);
    ASSERT_TRUE(cv);
    auto second = texture(80, 4, 4);
    wrapper.addCVMetalTexture(cv, cv->texture());
    // A texture without a cache object behind it is accepted and takes the next index.
    wrapper.addCVMetalTexture(nullptr, second);
    // With no texture at all the call is ignored: the count stays at 2 and no index is used up.
    wrapper.addCVMetalTexture(nullptr, nullptr);
    EXPECT_EQ(wrapper.textureCount(), 2u);
    EXPECT_TRUE(wrapper.containsCVMetalTexture());
    EXPECT_EQ(wrapper.textureForPlaneAtIndex(0), cv->texture());
    EXPECT_EQ(wrapper.textureForPlaneAtIndex(1), second);
    // An index past the end answers null.
    EXPECT_EQ(wrapper.textureForPlaneAtIndex(2), nullptr);
    EXPECT_EQ(wrapper.pixelBuffer(), buffer);
    // A wrapper may have no pixel buffer and still hold textures.
    QLNFrameTextureWrapper plain(nullptr);
    plain.addCVMetalTexture(nullptr, second);
    // Holding a texture is not enough here: the answer is yes only if a cache object was added
    // with one.
    EXPECT_FALSE(plain.containsCVMetalTexture());
}

// The exact video-range conversion of one 2vuy pixel (chroma of its pair) to 8-bit B, G, R.
void exactBgr(int y, int cb, int cr, bool hd, double out[3])
{
    // The weights of red, green and blue sum to 1, so green follows from the other two.
    const double kr = hd ? 0.2126 : 0.299, kb = hd ? 0.0722 : 0.114, kg = 1 - kr - kb;
    // Video-range luma 16..235 maps to 0..1 and chroma 16..240 to -0.5..0.5. With y = 235 and both
    // chromas 128, luma is 1 and every channel comes out at 255.
    const double luma = (y - 16) / 219.0, pb = (cb - 128) / 224.0, pr = (cr - 128) / 224.0;
    // Red and blue come straight from their colour differences. Green is then solved from luma =
    // kr r + kg g + kb b, so it has to be declared after them.
    const double r = luma + 2 * (1 - kr) * pr, b = luma + 2 * (1 - kb) * pb,
                 g = (luma - kr * r - kb * b) / kg;
    // Legal codes can still describe colours outside RGB: in HD, y = 235 with cr = 240 gives a red
    // of about 1.79. The clamp below brings it to 1 before scaling to 255.
    const double bgr[3] = {b, g, r};
    for (int i = 0; i < 3; ++i)
        out[i] = std::clamp(bgr[i], 0.0, 1.0) * 255;
}

// The conversions a first pass makes of queued media, each against the CPU pixel transfer on
// the same picture: SD (BT.601) and HD (BT.709) sizes. Decoding 2vuy is also held to the exact
// arithmetic; the CPU transfer is within one code of it too, so the two differ by 2 at most.
struct ConversionCase {
    const char* name;
    OSType source;
    OSType destination;
    int width;
    int height;
    // Largest difference allowed for any byte, in 8-bit codes.
    int tolerance;
};

TEST_F(MetalShaderManagerGpuTest, ConversionsMatchThePixelTransfer)
{
    // The plain copy has tolerance 0, as no arithmetic is involved, and its 202x17 size checks an
    // odd number of rows. The other cases round on both sides and may differ by 2.
    const ConversionCase cases[] = {
        {"2vuy to BGRA, SD", k2vuy, kCVPixelFormatType_32BGRA, 720, 486, 2},
        {"2vuy to BGRA, HD", k2vuy, kCVPixelFormatType_32BGRA, 1280, 720, 2},
        {"BGRA to BGRA", kCVPixelFormatType_32BGRA, kCVPixelFormatType_32BGRA, 202, 17, 0},
        {"BGRA to 2vuy, SD", kCVPixelFormatType_32BGRA, k2vuy, 720, 486, 2},
        {"BGRA to 2vuy, HD", kCVPixelFormatType_32BGRA, k2vuy, 1920, 1080, 2},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The width doubles as the seed, so a case gets the same picture on every run.
        auto source = randomPicture(c.source, c.width, c.height, unsigned(c.width));
        auto expected = PixelBuffer::create(c.width, c.height, c.destination);
        auto actual = PixelBuffer::create(c.width, c.height, c.destination);
        PixelTransfer transfer;
        ASSERT_EQ(transfer.transferImage(*source, *expected), kCVReturnSuccess);

        // A 2vuy buffer is sampled through a packed 4:2:2 format that gives one texel per pixel,
        // so the input texture has the full picture width in every case.
        const MTLPixelFormat textureFormat =
            c.source == k2vuy ? MTLPixelFormatBGRG422 : MTLPixelFormatBGRA8Unorm;
        QString vertex, fragment;
        MTLPixelFormat renderable = 0;
        // The fragment function comes from the manager's own selection, so this test covers the
        // choice together with the result.
        ASSERT_TRUE(manager->getVertexFunctionName(&vertex, &fragment, &renderable,
                                                   QLNFragmentShaderOperationConvert, textureFormat, c.source,
                                                   c.destination));
        ASSERT_EQ(renderable, MTLPixelFormatBGRA8Unorm);
        auto input = over(source, textureFormat, c.width, c.height);
        // A '2vuy' destination is a BGRA8 target of one texel per pixel pair over its memory.
        const int targetWidth = c.destination == k2vuy ? (c.width + 1) / 2 : c.width;
        // Two 2vuy pixels take four bytes, which is one BGRA8 texel. For a width of 720 the target
        // has 360 texels, or 1440 bytes a row.
        auto target = over(actual, renderable, targetWidth, c.height);
        ASSERT_TRUE(input && target);
        draw(fragment, {input}, target);
        QString where;
        // Target width times 4 is the number of picture bytes in a row for both destinations, so
        // padding is left out.
        EXPECT_LE(maxDifference(*actual, *expected, size_t(targetWidth) * 4, &where), c.tolerance)
            << where.toStdString();

        if (c.source == k2vuy) {
            double worst = 0;
            for (int y = 0; y < c.height; ++y) {
                const uint8_t* s = source->baseAddress() + y * source->bytesPerRow();
                const uint8_t* a = actual->baseAddress() + y * actual->bytesPerRow();
                for (int x = 0; x < c.width; ++x) {
                    // Two pixels share four bytes. For x = 5 the pair starts at byte 8 and the
                    // luma is byte 3 of the pair, at offset 11.
                    const uint8_t* pair = s + 4 * (x / 2);
                    double bgr[3];
                    // Widths above 1024 take the BT.709 weights, so 720 is treated as SD and 1280
                    // as HD. Both pixels of a pair use the same chroma, so a decoder that
                    // interpolated chroma between pairs would fail here.
                    exactBgr(pair[1 + 2 * (x & 1)], pair[0], pair[2], c.width > 1024, bgr);
                    for (int i = 0; i < 3; ++i)
                        worst = std::max(worst, std::abs(a[4 * x + i] - bgr[i]));
                    // The source has no alpha, so decoding has to write an opaque one.
                    EXPECT_EQ(a[4 * x + 3], 255);
                }
            }
            EXPECT_LE(worst, 1.0) << "against the exact conversion";
        }
    }
}

// v210 in and out through RGB10A2 textures: decoding matches the CPU transfer to 8-bit BGRA,
// and encoding matches the CPU transfer from the same 8-bit picture (widened to 10 bits).
TEST_F(MetalShaderManagerGpuTest, V210ConversionsMatchThePixelTransfer)
{
    // 1280 = 213 × 6 + 2, so the last group holds only two real pixels.
    const int width = 1280, height = 8; // 1280 is not a multiple of 6: a partial last group
    // The 10-bit source is made from a legal 2vuy picture by the CPU transfer. Random bytes
    // written straight into v210 words would include codes outside the video range.
    auto yuv = randomPicture(k2vuy, width, height, 3);
    auto v210 = PixelBuffer::create(width, height, kV210);
    PixelTransfer transfer;
    ASSERT_EQ(transfer.transferImage(*yuv, *v210), kCVReturnSuccess);
    auto expected = PixelBuffer::create(width, height, kCVPixelFormatType_32BGRA);
    ASSERT_EQ(transfer.transferImage(*v210, *expected), kCVReturnSuccess);

    QString vertex, fragment;
    MTLPixelFormat renderable = 0;
    ASSERT_TRUE(manager->getVertexFunctionName(&vertex, &fragment, &renderable, 1, 90, kV210, kNone));
    // Six pixels pack into four 32-bit words, and a started group counts in full: (1280 + 5) / 6 =
    // 214 groups, so 856 words. Each word is one RGB10A2 texel.
    const int words = (width + 5) / 6 * 4;
    auto input = over(v210, MTLPixelFormatRGB10A2Unorm, words, height);
    // Decoding renders into a plain texture because its 10-bit words are read back with getBytes,
    // not through a pixel buffer.
    auto rgb = texture(renderable, width, height);
    ASSERT_TRUE(input && rgb);
    draw(fragment, {input}, rgb);
    std::vector<uint32_t> decoded(size_t(width) * height);
    ASSERT_TRUE(rgb->getBytes(decoded.data(), size_t(width) * 4));
    double worst = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* e = expected->baseAddress() + y * expected->bytesPerRow();
        for (int x = 0; x < width; ++x) {
            const uint32_t w = decoded[size_t(y) * width + x];
            // The shift turns the channel order round: i = 0 is blue at bits 20-29 and i = 2 is
            // red at bits 0-9. Scaling by 255 / 1023 brings the 10-bit code to the scale of the
            // CPU picture.
            for (int i = 0; i < 3; ++i) // B, G, R of the CPU picture; R is bits 0-9 of the word
                worst =
                    std::max(worst, std::abs(((w >> (10 * (2 - i))) & 1023) * 255.0 / 1023 - e[4 * x + i]));
        }
    }
    EXPECT_LE(worst, 2.0) << "both within a code of the exact conversion, the CPU at 8 bits";
    // Against the exact arithmetic on the unpacked 10-bit samples (chroma of each pair).
    const int chroma = (width + 1) / 2;
    // Chroma has one sample per pixel pair, so its planes are half as wide as luma, rounded up.
    std::vector<uint16_t> ys(size_t(width) * height), cbs(size_t(chroma) * height),
        crs(size_t(chroma) * height);
    // The strides are in bytes and the samples are 16 bits wide, hence the factor of 2.
    PixelTransfer::unpackV210(v210->baseAddress(), v210->bytesPerRow(), width, height, ys.data(), width * 2,
                              cbs.data(), chroma * 2, crs.data(), chroma * 2);
    worst = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb; // 1280 wide: BT.709
            // The 10-bit ranges are four times the 8-bit ones: luma 64..940 spans 876, and chroma
            // is centred on 512 with a span of 896.
            const double l = (ys[size_t(y) * width + x] - 64) / 876.0;
            const double pb = (cbs[size_t(y) * chroma + x / 2] - 512) / 896.0;
            const double pr = (crs[size_t(y) * chroma + x / 2] - 512) / 896.0;
            const double r = l + 2 * (1 - kr) * pr, b = l + 2 * (1 - kb) * pb, g = (l - kr * r - kb * b) / kg;
            // This array runs red, green, blue, the order of the bits in the word, so the shift
            // below is simply 10 × i, unlike in the comparison above. It hides the texture of the
            // same name inside the loop.
            const double rgb[3] = {r, g, b};
            const uint32_t w = decoded[size_t(y) * width + x];
            for (int i = 0; i < 3; ++i)
                worst = std::max(
                    worst, std::abs(double((w >> (10 * i)) & 1023) - std::clamp(rgb[i], 0.0, 1.0) * 1023));
        }
    // One 10-bit code is about a quarter of an 8-bit one, so this bound is much tighter than the
    // one against the CPU picture.
    EXPECT_LE(worst, 1.0) << "10-bit codes against the exact conversion";

    // Encode: the CPU's BGRA picture widened to RGB10A2, against the CPU encoding of that picture.
    ASSERT_TRUE(manager->getVertexFunctionName(&vertex, &fragment, &renderable, 1, 90, kNone, kV210));
    EXPECT_EQ(fragment, rgbaToV2102DTextureFragmentShader);
    std::vector<uint32_t> widened(size_t(width) * height);
    // Repeating the top two bits below the value maps the full range onto the full range: 255
    // becomes 1020 | 3 = 1023 and 0 stays 0. A plain shift would stop at 1020 and darken white.
    auto widen = [](int v) { return uint32_t((v << 2) | (v >> 6)); };
    for (int y = 0; y < height; ++y) {
        // The CPU row is ordered blue, green, red, while the word takes red in its low bits, then
        // green, then blue. The two top bits are set for full alpha.
        const uint8_t* e = expected->baseAddress() + y * expected->bytesPerRow();
        for (int x = 0; x < width; ++x)
            widened[size_t(y) * width + x] =
                widen(e[4 * x + 2]) | widen(e[4 * x + 1]) << 10 | widen(e[4 * x]) << 20 | 3u << 30;
    }
    auto source10 = texture(MTLPixelFormatRGB10A2Unorm, width, height);
    ASSERT_TRUE(source10->replaceRegion(widened.data(), size_t(width) * 4));
    auto encoded = PixelBuffer::create(width, height, kV210);
    auto expectedV210 = PixelBuffer::create(width, height, kV210);
    // The reference is encoded from the same 8-bit picture that was widened, so both encoders
    // start from equal colours.
    ASSERT_EQ(transfer.transferImage(*expected, *expectedV210), kCVReturnSuccess);
    // The target lies over the v210 memory with one texel per word, 856 to a row, and not one per
    // pixel.
    auto target = over(encoded, renderable, words, height);
    ASSERT_TRUE(target);
    draw(fragment, {source10}, target);
    int worstCode = 0;
    for (int y = 0; y < height; ++y) {
        // Rows are compared as 32-bit words because the samples cross byte boundaries; a byte
        // difference would say nothing about the size of an error.
        auto a = reinterpret_cast<const uint32_t*>(encoded->baseAddress() + y * encoded->bytesPerRow());
        auto e =
            reinterpret_cast<const uint32_t*>(expectedV210->baseAddress() + y * expectedV210->bytesPerRow());
        // Each word holds three 10-bit samples. Its two top bits are not looked at.
        for (int i = 0; i < words; ++i)
            for (int s = 0; s < 3; ++s)
                worstCode = std::max(
                    worstCode, std::abs(int((a[i] >> (10 * s)) & 1023) - int((e[i] >> (10 * s)) & 1023)));
    }
    EXPECT_LE(worstCode, 3) << "10-bit codes";
}

// Deinterlacing on a frame whose even and odd rows differ: row r of the source is
// value(r, x) in every colour channel.
uint8_t sourceValue(int row, int x)
{
    // Even rows climb from 20 and odd rows fall from 197, and within 16 rows the two ranges stay
    // apart: at most 97 on even rows, at least 155 on odd ones. A line taken from the wrong field
    // therefore cannot pass, and no value leaves the byte range.
    return uint8_t((row & 1) ? 200 - 3 * row + (x & 7) : 20 + 5 * row + (x & 7));
}

struct DeinterlaceCase {
    const char* name;
    QString fragment; // of the default library, or empty for the "Deinterlace" kernel
    // Read only for the kernel cases; the library shaders get the field order through their
    // parameter block.
    float kernelMethod;
    int fieldOrder;
    // The target then has one row for each pair of source rows.
    bool halfHeight;
    // Takes the row in the output, but the height of the source, which the edge rules need.
    std::function<double(int row, int x, int height)> expected;
};

TEST_F(MetalShaderManagerGpuTest, DeinterlaceShadersBlendOrDoubleFields)
{
    const int width = 24, height = 16;
    auto mean = [](int a, int b, int x) { return (sourceValue(a, x) + sourceValue(b, x)) / 2.0; };
    // The edges mirror: row 0 uses row 1 on both sides and row 15 uses row 14. For row 0 at x = 0
    // that is (197 + 2 × 20 + 197) / 4 = 108.5.
    auto blend121 = [](int r, int x, int h) {
        const int above = r > 0 ? r - 1 : 1, below = r + 1 < h ? r + 1 : h - 2;
        return (sourceValue(above, x) + 2.0 * sourceValue(r, x) + sourceValue(below, x)) / 4.0;
    };
    // Clearing the lowest bit of a row gives the top line of its pair and setting it gives the
    // bottom one, so row 5 reads 4 or stays 5. At half height, output row k stands for source rows
    // 2k and 2k + 1.
    const DeinterlaceCase cases[] = {
        {"top, line-doubled", deinterlaceTop2DTextureFragmentShader, 0, 0, false,
         [](int r, int x, int) { return double(sourceValue(r & ~1, x)); }},
        {"bottom, line-doubled", deinterlaceBottom2DTextureFragmentShader, 0, 0, false,
         [](int r, int x, int) { return double(sourceValue(r | 1, x)); }},
        {"top field at half height", deinterlaceTop2DTextureFragmentShader, 0, 0, true,
         [](int k, int x, int) { return double(sourceValue(2 * k, x)); }},
        {"blend at half height", deinterlaceBlend2DTextureFragmentShader, 0, 0, true,
         [&](int k, int x, int) { return mean(2 * k, 2 * k + 1, x); }},
        {"blend at full height", deinterlaceBlend2DTextureFragmentShader, 0, 0, false,
         [&](int r, int x, int) { return mean(r & ~1, r | 1, x); }},
        {"full size keeping the top field", deinterlaceFullSize2DTextureFragmentShader, 0, 0, false,
         [&](int r, int x, int h) {
             // Kept rows pass unchanged and odd rows are the mean of their neighbours. Row 15 has
             // nothing below it, so it repeats row 14.
             return (r & 1) == 0 ? double(sourceValue(r, x))
                    : r + 1 < h  ? mean(r - 1, r + 1, x)
                                 : double(sourceValue(r - 1, x));
         }},
        {"full size keeping the bottom field", deinterlaceFullSize2DTextureFragmentShader, 0, 1, false,
         [&](int r, int x, int) {
             // The mirror case: row 0 has nothing above it and repeats row 1. The height is even,
             // so every other even row has an odd row on both sides.
             return (r & 1)  ? double(sourceValue(r, x))
                    : r == 0 ? double(sourceValue(1, x))
                             : mean(r - 1, r + 1, x);
         }},
        {"[1 2 1] filter", deinterlace2DTextureFragmentShader, 0, 0, false, blend121},
        {"kernel, blend", QString(), 0.0f, 0, false, blend121},
        {"kernel, top field", QString(), 1.0f, 0, false,
         [](int r, int x, int) { return double(sourceValue(r & ~1, x)); }},
        {"kernel, bottom field", QString(), 2.0f, 0, false,
         [](int r, int x, int) { return double(sourceValue(r | 1, x)); }},
    };

    auto frame = PixelBuffer::create(width, height, kCVPixelFormatType_32BGRA);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = frame->baseAddress() + y * frame->bytesPerRow() + 4 * x;
            // The same value in all three colours lets one expected number check each channel.
            p[0] = p[1] = p[2] = sourceValue(y, x);
            p[3] = 255;
        }
    auto input = over(frame, MTLPixelFormatBGRA8Unorm, width, height);
    ASSERT_TRUE(input);

    Error error;
    // The kernel lives in a library of its own, not in the one the manager loads, so its pipeline
    // is put together by hand.
    auto kernelLibrary = device->newLibraryWithName(QStringLiteral("Deinterlace.ci"), &error);
    ASSERT_TRUE(kernelLibrary) << error.localizedDescription().toStdString();
    GpuRenderPipelineDescriptor kernelPipeline;
    kernelPipeline.label = QStringLiteral("Deinterlace");
    // The vertex function still comes from the manager, so both kinds of case draw the same
    // geometry.
    kernelPipeline.vertexFunction = manager->functionWithName(passThroughVertexShader);
    kernelPipeline.fragmentFunction =
        kernelLibrary->newFunctionWithName(QStringLiteral("Deinterlace"), &error);
    ASSERT_TRUE(kernelPipeline.fragmentFunction) << error.localizedDescription().toStdString();
    // Has to match the BGRA8 target that each case creates.
    kernelPipeline.colorAttachmentPixelFormats[0] = MTLPixelFormatBGRA8Unorm;
    // Built once and used by the three kernel cases, which differ only in the method passed to it.
    auto kernel = device->newRenderPipelineState(kernelPipeline, &error);
    ASSERT_TRUE(kernel) << error.localizedDescription().toStdString();

    for (const DeinterlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int rows = c.halfHeight ? height / 2 : height;
        auto output = PixelBuffer::create(width, rows, kCVPixelFormatType_32BGRA);
        auto target = over(output, MTLPixelFormatBGRA8Unorm, width, rows);
        if (c.fragment.isEmpty()) {
            // The method travels as the first of four floats, so the block is 16 bytes long; the
            // rest are zero.
            const float method[4] = {c.kernelMethod, 0, 0, 0};
            drawWith(kernel, {input}, target, method, sizeof method);
        } else {
            QLNFragmentShaderParameters parameters;
            // Only the field order is set. The other parameters keep their defaults.
            parameters.fieldOrder = c.fieldOrder;
            draw(c.fragment, {input}, target, &parameters, sizeof parameters);
        }
        double worst = 0;
        QString where;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = output->baseAddress() + y * output->bytesPerRow() + 4 * x;
                const double e = c.expected(y, x, height);
                // Only the colours are compared; alpha is not checked here.
                for (int ch = 0; ch < 3; ++ch)
                    if (std::abs(p[ch] - e) > worst) {
                        worst = std::abs(p[ch] - e);
                        where =
                            QStringLiteral("row %1 x %2: %3, expected %4").arg(y).arg(x).arg(p[ch]).arg(e);
                    }
            }
        // Exact results can end in a half or a quarter, such as 108.5, so one code is left for
        // rounding.
        EXPECT_LE(worst, 1.0) << where.toStdString();
    }
}

// Interlacing weaves two frames, and the interlacing 2vuy encoder packs the woven picture.
TEST_F(MetalShaderManagerGpuTest, InterlaceWeavesTwoFrames)
{
    const int width = 16, height = 8;
    // Different seeds give the frames different content, so a row taken from the wrong one is
    // noticed.
    auto first = randomPicture(kCVPixelFormatType_32BGRA, width, height, 1);
    auto second = randomPicture(kCVPixelFormatType_32BGRA, width, height, 2);
    auto a = over(first, 80, width, height), b = over(second, 80, width, height);
    for (int order : {0, 1}) {
        SCOPED_TRACE(order);
        auto woven = PixelBuffer::create(width, height, kCVPixelFormatType_32BGRA);
        QLNFragmentShaderParameters parameters;
        parameters.fieldOrder = order;
        draw(interlace2DTextureFragmentShader, {a, b}, over(woven, 80, width, height), &parameters,
             sizeof parameters);
        for (int y = 0; y < height; ++y) {
            // With order 0 the even rows come from the first frame and the odd ones from the
            // second; order 1 swaps them. For row 3 and order 1 both tests are false, hence equal,
            // and the row comes from the first frame.
            const auto& from = ((y & 1) == 0) == (order == 0) ? first : second;
            // Weaving only picks rows, so the bytes must match exactly. The length of width × 4
            // leaves out the padding.
            EXPECT_EQ(0, memcmp(woven->baseAddress() + y * woven->bytesPerRow(),
                                from->baseAddress() + y * from->bytesPerRow(), width * 4))
                << "row " << y;
        }
        // The woven picture, just checked against its two sources, becomes the input of the CPU
        // encoder. The shader has to reach the same result from the two frames in a single pass.
        if (order == 0) {
            auto packed = PixelBuffer::create(width, height, k2vuy);
            auto expected = PixelBuffer::create(width, height, k2vuy);
            PixelTransfer transfer;
            ASSERT_EQ(transfer.transferImage(*woven, *expected), kCVReturnSuccess);
            // The packed target has one texel for two pixels, so it is 8 texels wide for 16
            // pixels.
            draw(rgba2yuv8bitsInterlace2DTextureFragmentShader, {a, b}, over(packed, 80, width / 2, height),
                 &parameters, sizeof parameters);
            QString where;
            EXPECT_LE(maxDifference(*packed, *expected, width * 2, &where), 2) << where.toStdString();
        }
    }
}

TEST_F(MetalShaderManagerGpuTest, SolidColourFillsTheTarget)
{
    auto output = PixelBuffer::create(8, 2, kCVPixelFormatType_32BGRA);
    QLNFragmentShaderParameters parameters;
    // Red is full and blue is half, so swapped channels would show. Green is not set and is
    // expected to come out as 0.
    parameters.color[0] = 1.0f;
    parameters.color[2] = 0.5f;
    // The shader samples nothing, so the list of inputs is empty.
    draw(passThroughColorFragmentShader, {}, over(output, 80, 8, 2), &parameters, sizeof parameters);
    // Reads the last pixel of the last row, the corner a pass that covers too little would miss.
    const uint8_t* p = output->baseAddress() + output->bytesPerRow() + 4 * 7;
    // Bytes run blue, green, red, alpha: blue is 0.5 × 255 = 127.5, rounded up to 128. Alpha is
    // opaque although the test sets no value for it.
    EXPECT_EQ(p[0], 128);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 255);
    EXPECT_EQ(p[3], 255);
}

} // namespace
