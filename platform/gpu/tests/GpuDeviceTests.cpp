// The GL stand-in on its own: device, textures per format, libraries, passes and the thread
// contract. Every case that needs a context skips when the machine has no usable EGL display.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <random>
#include <thread>
#include <vector>

#include "platform/gpu/GpuCommandBuffer.h"
#include "platform/gpu/GpuDevice.h"
#include "platform/gpu/GpuError.h"
#include "platform/gpu/GpuLibrary.h"
#include "platform/gpu/GpuRenderCommandEncoder.h"
#include "platform/gpu/GpuRenderPipelineState.h"
#include "platform/gpu/GpuTexture.h"
#include "platform/gpu/GpuTextureCache.h"
#include "platform/gpu/GpuTextureDescriptor.h"

namespace
{

// Sets VANTREL_NO_GPU for its lifetime and restores what was there.
struct NoGpuEnvironment {
    // Both members are read in the initialiser list, before the body overwrites the variable they
    // save.
    NoGpuEnvironment() : had(qEnvironmentVariableIsSet("VANTREL_NO_GPU")), old(qgetenv("VANTREL_NO_GPU"))
    {
        qputenv("VANTREL_NO_GPU", "1");
    }
    ~NoGpuEnvironment()
    {
        // qgetenv() gives an empty array for an unset variable as well as for an empty one, so the
        // flag is what decides between putting a value back and unsetting it.
        if (had)
            qputenv("VANTREL_NO_GPU", old);
        else
            qunsetenv("VANTREL_NO_GPU");
    }
    bool had;
    QByteArray old;
};

// Gives each test a fresh device and an empty temporary folder, since the framework builds a new
// fixture object per test. The helpers record a failure and go on, so a caller that dereferences
// their result has to check it first.
class GpuDeviceTest : public ::testing::Test
{
protected:
    // A skip raised here also keeps the test body from running, so the tests may use the device
    // without a null check.
    void SetUp() override
    {
        Error error;
        device = GpuDevice::createSystemDefaultDevice(&error);
        if (!device)
            GTEST_SKIP() << "No usable EGL display: " << error.localizedDescription().toStdString();
    }

    // Makes a texture with the default usage. EXPECT is used because the ASSERT macros return
    // without a value and so cannot stand in a function that returns one; on failure the result is
    // null.
    std::shared_ptr<GpuTexture> texture(MTLPixelFormat format, int width, int height)
    {
        GpuTextureDescriptor d;
        d.pixelFormat = format;
        d.width = width;
        d.height = height;
        Error error;
        auto t = device->newTexture(d, &error);
        EXPECT_TRUE(t) << error.localizedDescription().toStdString();
        return t;
    }

    // A library in a temporary folder with the given files.
    std::shared_ptr<GpuLibrary> library(const std::vector<std::pair<QString, QByteArray>>& files,
                                        Error* error)
    {
        // Each file object ends with its loop turn, which flushes and closes it before the folder
        // is read below. Files from an earlier call in the same test stay in the folder.
        for (const auto& [name, text] : files) {
            QFile f(QDir(dir.path()).filePath(name));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        return device->newLibraryWithDirectory(dir.path(), error);
    }

    std::shared_ptr<GpuDevice> device;
    QTemporaryDir dir;
};

// Draws without a vertex buffer: IDs 0 to 3 give c = (0,0), (1,0), (0,1), (1,1), which map to the
// clip-space corners (-1,-1), (1,-1), (-1,1), (1,1). A strip of four vertices therefore covers the
// whole target.
const QByteArray kVertex =
    "out vec2 texCoord;\n"
    "void main() { vec2 c = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));\n"
    "  texCoord = c; gl_Position = vec4(c * 2.0 - 1.0, 0.0, 1.0); }\n";
// Red encodes the row: gl_FragCoord.y sits at pixel centres, so a target 4 rows high gets 0.125,
// 0.375, 0.625 and 0.875. The tint is added on top, which shows whether the uniform block was
// filled.
const QByteArray kRowColour =
    "precision highp float; in vec2 texCoord; out vec4 fragColor;\n"
    "uniform ivec2 vt_targetSize;\n"
    "layout(std140) uniform FragmentBuffer0 { vec4 tint; } p;\n"
    "void main() { fragColor = vec4(gl_FragCoord.y / float(vt_targetSize.y), 0.0, 0.0, 1.0) + p.tint; }\n";

// A plain TEST rather than one on the fixture, so it also runs on machines where the device tests
// skip.
TEST(GpuDeviceDisabled, NoDeviceIsACleanError)
{
    Error error;
    {
        // The inner scope puts the environment back before the checks, so the tests that follow
        // can still create a device.
        NoGpuEnvironment noGpu;
        EXPECT_EQ(GpuDevice::createSystemDefaultDevice(&error), nullptr);
    }
    EXPECT_EQ(error.domain(), GpuErrorDomain);
    EXPECT_EQ(error.code(), GpuErrorNoDevice);
}

// Every format goes up and comes back byte for byte, in its own memory layout and with padded
// rows, so the GL formats, types and row lengths match the platform's layouts.
TEST_F(GpuDeviceTest, TexturesRoundTripEveryFormat)
{
    const MTLPixelFormat formats[] = {
        MTLPixelFormatR8Uint,      MTLPixelFormatR16Unorm,    MTLPixelFormatRG16Unorm,
        MTLPixelFormatRGBA8Unorm,  MTLPixelFormatBGRA8Unorm,  MTLPixelFormatRGB10A2Unorm,
        MTLPixelFormatRGB10A2Uint, MTLPixelFormatRGBA16Unorm, MTLPixelFormatBGRG422};
    // A fixed seed makes the bytes the same on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (MTLPixelFormat format : formats) {
        SCOPED_TRACE(format);
        ASSERT_TRUE(device->supportsPixelFormat(format));
        const int width = 38, height = 5; // odd texel counts, padded rows
        auto t = texture(format, width, height);
        ASSERT_TRUE(t);
        // For RGBA8 this gives 38 * 4 = 152 bytes of pixels in a stride of 176. Code that ignored
        // the stride would shift every row after the first.
        const size_t rowBytes = size_t(t->texelWidth()) * gpuPixelFormatInfo(format)->bytesPerTexel;
        const size_t stride = rowBytes + 24;
        // The output starts as 0xEE, so a read-back that reports success without writing anything
        // does not pass for the random input.
        std::vector<uint8_t> in(stride * height), out(stride * height, 0xEE);
        for (auto& b : in)
            b = uint8_t(random());
        Error error;
        ASSERT_TRUE(t->replaceRegion(in.data(), stride, &error))
            << error.localizedDescription().toStdString();
        if (!t->getBytes(out.data(), stride, &error)) {
            // GL may refuse to read some integer layouts back; that must be a clean error.
            EXPECT_EQ(error.code(), GpuErrorUnsupported) << error.localizedDescription().toStdString();
            std::printf("read-back of format %u: %s\n", format, qPrintable(error.localizedDescription()));
            continue;
        }
        // Only the pixel part of a row is compared: the padding holds random bytes on one side and
        // the 0xEE fill on the other.
        for (int y = 0; y < height; ++y)
            ASSERT_EQ(0, memcmp(in.data() + y * stride, out.data() + y * stride, rowBytes)) << "row " << y;
    }
    // An odd width rounds up: 7 pixels at two per texel need 4 texels, not 3.
    EXPECT_EQ(texture(MTLPixelFormatBGRG422, 7, 1)->texelWidth(), 4);
}

TEST_F(GpuDeviceTest, InvalidRequestsFailCleanly)
{
    Error error;
    GpuTextureDescriptor d;
    // The size is valid here, so the unknown format is the only thing that can be refused; the
    // next case turns this round, with a valid format and a zero width.
    d.pixelFormat = 999;
    d.width = d.height = 4;
    EXPECT_EQ(device->newTexture(d, &error), nullptr);
    EXPECT_EQ(error.code(), GpuErrorUnsupported);
    d.pixelFormat = MTLPixelFormatBGRA8Unorm;
    d.width = 0;
    EXPECT_EQ(device->newTexture(d, &error), nullptr);
    EXPECT_EQ(error.code(), GpuErrorInvalidArgument);

    EXPECT_EQ(device->newLibraryWithDirectory(dir.path() + QStringLiteral("/missing"), &error), nullptr);
    EXPECT_EQ(error.code(), GpuErrorMissingLibrary);

    // The library itself loads although one of its shaders cannot compile. The error is expected
    // only when that function is asked for by name.
    auto lib = library({{"v.vert", kVertex}, {"broken.frag", "void main() { undefinedCall(); }"}}, &error);
    ASSERT_TRUE(lib);
    // No error pointer is passed, so this also covers a failing lookup by a caller that does not
    // want the reason.
    EXPECT_EQ(lib->newFunctionWithName(QStringLiteral("absent")), nullptr);
    EXPECT_EQ(lib->newFunctionWithName(QStringLiteral("broken"), &error), nullptr);
    EXPECT_EQ(error.code(), GpuErrorCompileFailure);
    // The description has to carry the compiler's own message, recognised here by the undefined
    // name it complains about.
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("undefinedCall")));

    GpuRenderPipelineDescriptor p;
    p.vertexFunction = lib->newFunctionWithName(QStringLiteral("v"));
    p.fragmentFunction = p.vertexFunction;
    p.colorAttachmentPixelFormats[0] = MTLPixelFormatBGRA8Unorm;
    EXPECT_EQ(device->newRenderPipelineState(p, &error), nullptr);
    EXPECT_EQ(error.code(), GpuErrorInvalidArgument) << "a vertex function in the fragment slot";
    // The packed 4:2:2 format has no GL render target.
    QFile(QDir(dir.path()).filePath("broken.frag")).remove();
    QFile ok(QDir(dir.path()).filePath("ok.frag"));
    ASSERT_TRUE(ok.open(QIODevice::WriteOnly));
    ok.write("precision highp float; out vec4 c; void main() { c = vec4(1.0); }");
    // Without the close the text could still sit in the file object's buffer when the library
    // reads the folder.
    ok.close();
    p.fragmentFunction =
        device->newLibraryWithDirectory(dir.path())->newFunctionWithName(QStringLiteral("ok"), &error);
    ASSERT_TRUE(p.fragmentFunction) << error.localizedDescription().toStdString();
    // With a working function in each slot, the colour format is the only reason left for the
    // pipeline to be refused.
    p.colorAttachmentPixelFormats[0] = MTLPixelFormatBGRG422;
    EXPECT_EQ(device->newRenderPipelineState(p, &error), nullptr);
    EXPECT_EQ(error.code(), GpuErrorUnsupported);
}

// A pass through a library of our own: fragment bytes reach the block, vt_targetSize is set,
// row 0 of the target is the first row in memory, a render over a pixel buffer lands in it,
// and a target whose format differs from the pipeline's fails the command buffer.
TEST_F(GpuDeviceTest, PassRendersIntoPixelBufferInMemoryOrder)
{
    Error error;
    auto lib = library({{"v.vert", kVertex}, {"rows.frag", kRowColour}}, &error);
    ASSERT_TRUE(lib) << error.localizedDescription().toStdString();
    GpuRenderPipelineDescriptor p;
    p.vertexFunction = lib->newFunctionWithName(QStringLiteral("v"), &error);
    p.fragmentFunction = lib->newFunctionWithName(QStringLiteral("rows"), &error);
    p.colorAttachmentPixelFormats[0] = MTLPixelFormatBGRA8Unorm;
    auto pipeline = device->newRenderPipelineState(p, &error);
    ASSERT_TRUE(pipeline) << error.localizedDescription().toStdString();

    auto buffer = PixelBuffer::create(8, 4, kCVPixelFormatType_32BGRA);
    GpuTextureCache cache(device);
    // Plane 0 is the whole picture of a BGRA buffer, and 8 by 4 fills it exactly.
    auto target = cache.createTextureFromImage(buffer, MTLPixelFormatBGRA8Unorm, 8, 4, 0, &error);
    ASSERT_TRUE(target) << error.localizedDescription().toStdString();
    auto commands = device->newCommandBuffer();
    GpuRenderPassDescriptor pass;
    pass.colorAttachments[0].texture = target->texture();
    pass.colorAttachments[0].loadAction = MTLLoadActionClear;
    auto encoder = commands->renderCommandEncoder(pass);
    ASSERT_TRUE(encoder);
    encoder->setRenderPipelineState(pipeline);
    // Added to the shader's (red, 0, 0, 1) this gives full blue and leaves red and alpha alone. In
    // BGRA memory order that is 255 in byte 0, the row's red in byte 2 and 255 in byte 3.
    const float tint[4] = {0, 0, 1, 0};
    // Index 0 is the FragmentBuffer0 block of the shader.
    encoder->setFragmentBytes(tint, sizeof tint, 0);
    encoder->drawPrimitives(MTLPrimitiveTypeTriangleStrip, 0, 4);
    encoder->endEncoding();
    // Becomes true only if the handler runs and already sees the final status, so it checks both
    // the call and its timing.
    bool handled = false;
    commands->addCompletedHandler(
        [&](GpuCommandBuffer& b) { handled = b.status() == GpuCommandBufferStatus::Completed; });
    // The status, the handler's flag and the buffer's bytes are read straight after this with no
    // wait, so the test depends on commit() finishing all of that before it returns.
    commands->commit();
    ASSERT_EQ(commands->status(), GpuCommandBufferStatus::Completed)
        << commands->error().localizedDescription().toStdString();
    EXPECT_TRUE(handled);
    for (int y = 0; y < 4; ++y) {
        // Rows are stepped by the buffer's own stride, which may be larger than the 32 bytes of
        // pixels.
        const uint8_t* px = buffer->baseAddress() + y * buffer->bytesPerRow();
        EXPECT_EQ(px[0], 255) << "blue from the fragment bytes";
        // Row 0 should hold about 32 (0.125 * 255) and row 3 about 223. An upside-down image would
        // swap them, far outside the tolerance of 1 that is there for rounding.
        EXPECT_NEAR(px[2], (y + 0.5) / 4 * 255, 1) << "red grows from the first row, y " << y;
        EXPECT_EQ(px[3], 255);
    }

    // RGBA8 against a BGRA8 pipeline. Encoding goes through as usual, and the mismatch is read
    // from the command buffer after the commit.
    auto wrong = texture(MTLPixelFormatRGBA8Unorm, 8, 4);
    auto failing = device->newCommandBuffer();
    GpuRenderPassDescriptor pass2;
    pass2.colorAttachments[0].texture = wrong;
    auto e2 = failing->renderCommandEncoder(pass2);
    ASSERT_TRUE(e2);
    e2->setRenderPipelineState(pipeline);
    e2->drawPrimitives(MTLPrimitiveTypeTriangleStrip, 0, 4);
    e2->endEncoding();
    failing->commit();
    EXPECT_EQ(failing->status(), GpuCommandBufferStatus::Error);
    EXPECT_EQ(failing->error().code(), GpuErrorInvalidArgument);
}

// A binding filters linearly only when asked: a black and a white texel stretched over eight
// pixels blend in between, while the default binding keeps the two values.
TEST_F(GpuDeviceTest, LinearFilteringIsPerBinding)
{
    Error error;
    const QByteArray sampled = "precision highp float; in vec2 texCoord; out vec4 fragColor;\n"
                               "uniform sampler2D texture0;\n"
                               "void main() { fragColor = texture(texture0, texCoord); }\n";
    auto lib = library({{"v.vert", kVertex}, {"sampled.frag", sampled}}, &error);
    ASSERT_TRUE(lib) << error.localizedDescription().toStdString();
    GpuRenderPipelineDescriptor p;
    p.vertexFunction = lib->newFunctionWithName(QStringLiteral("v"), &error);
    p.fragmentFunction = lib->newFunctionWithName(QStringLiteral("sampled"), &error);
    p.colorAttachmentPixelFormats[0] = MTLPixelFormatBGRA8Unorm;
    auto pipeline = device->newRenderPipelineState(p, &error);
    ASSERT_TRUE(pipeline) << error.localizedDescription().toStdString();
    auto source = texture(MTLPixelFormatBGRA8Unorm, 2, 1);
    // Two opaque BGRA texels, black then white. They form a single row, so the array's size is
    // also its stride.
    const uint8_t texels[8] = {0, 0, 0, 255, 255, 255, 255, 255};
    ASSERT_TRUE(source->replaceRegion(texels, sizeof texels, &error));

    // Stretches the source over a fresh target of 8 by 1 and returns the blue byte of each pixel.
    // Since the source is grey, one channel is enough to tell how it was filtered.
    const auto draw = [&](bool linear) {
        // The pixel format stays at the descriptor's default, BGRA8Unorm, which has to match the
        // pipeline's.
        GpuTextureDescriptor d;
        d.width = 8;
        d.height = 1;
        d.usage = MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead;
        auto target = device->newTexture(d, &error);
        auto commands = device->newCommandBuffer();
        GpuRenderPassDescriptor pass;
        pass.colorAttachments[0].texture = target;
        auto encoder = commands->renderCommandEncoder(pass);
        encoder->setRenderPipelineState(pipeline);
        encoder->setFragmentTexture(source, 0);
        encoder->setFragmentLinearFiltering(linear, 0);
        encoder->drawPrimitives(MTLPrimitiveTypeTriangleStrip, 0, 4);
        encoder->endEncoding();
        commands->commit();
        std::vector<uint8_t> row(8 * 4);
        EXPECT_TRUE(target->getBytes(row.data(), row.size(), &error));
        std::vector<int> blue;
        for (int x = 0; x < 8; ++x)
            blue.push_back(row[size_t(x) * 4]);
        return blue;
    };
    const std::vector<int> linear = draw(true);
    // Pixel x samples the source at x / 4 - 0.375, counted in texels from the centre of the first.
    // Pixel 0 lands at -0.375 and pixel 7 at 1.375, both beyond the outer centres, so they are
    // pure black and white only if sampling clamps at the edge.
    EXPECT_EQ(linear.front(), 0);
    EXPECT_EQ(linear.back(), 255);
    // Pixels 2 to 5 land at 0.125, 0.375, 0.625 and 0.875 between the two centres, so each must be
    // brighter than the one before and none may reach an end value.
    for (int x = 2; x < 6; ++x) {
        EXPECT_GT(linear[size_t(x)], linear[size_t(x) - 1]) << x;
        EXPECT_GT(linear[size_t(x)], 0);
        EXPECT_LT(linear[size_t(x)], 255);
    }
    // Nearest sampling splits at the middle: pixels 0 to 3 fall in the black texel, 4 to 7 in the
    // white one.
    EXPECT_EQ(draw(false), (std::vector<int>{0, 0, 0, 0, 255, 255, 255, 255}));
}

// Threads share one device: each scope makes the context current on its own thread and gives
// it back, so concurrent uploads and read-backs all see their own data.
TEST_F(GpuDeviceTest, DeviceIsUsableFromSeveralThreads)
{
    std::atomic<int> failures{0};
    // Runs on three threads at once. Each call has its own texture and buffers, and only the
    // device and the failure count are shared.
    auto work = [&](uint8_t seed) {
        auto t = texture(MTLPixelFormatRGBA8Unorm, 16, 16);
        std::vector<uint8_t> in(16 * 16 * 4), out(in.size());
        for (int round = 0; round < 25; ++round) {
            // The pattern moves by one each round, so stale data from the round before differs in
            // every byte. The seeds 1, 100 and 200 stay apart over 25 rounds, so another thread's
            // data would be noticed too.
            for (size_t i = 0; i < in.size(); ++i)
                in[i] = uint8_t(seed + round + i);
            // 64 is the stride of 16 RGBA pixels. A failed call and a wrong byte count alike, and
            // the loop goes on, so the final number tells how many rounds went wrong.
            if (!t->replaceRegion(in.data(), 64) || !t->getBytes(out.data(), 64) || in != out)
                ++failures;
        }
    };
    std::thread a(work, 1), b(work, 100), c(work, 200);
    // The joins must come before the count is read, and a thread destroyed while still joinable
    // would end the process.
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
