// 1080p '2vuy' to BGRA through the shader manager's first pass on the GL stand-in (upload,
// render, read-back into a pixel buffer) against the CPU pixel transfer, plus what building a
// first-pass pipeline costs with and without the device's program cache, and the deinterlace
// filter's GPU kernel against the CPU one.
#include <chrono>
#include <cstdio>
#include <functional>

#include "bench/BenchOptions.h"
#include "core/video/QLNDeinterlaceCIFilter.h"
#include "core/video/QLNDeinterlaceKernel.h"
#include "core/video/QLNMetalShaderManager.h"
#include "platform/gpu/GpuCommandBuffer.h"
#include "platform/gpu/GpuRenderCommandEncoder.h"
#include "platform/gpu/GpuTextureCache.h"
#include "platform/media/PixelTransfer.h"

namespace
{

using Clock = std::chrono::steady_clock;

// Calls per second of `step` over about `seconds` (after one warm-up call).
double rate(double seconds, const std::function<bool()>& step)
{
    if (!step())
        return 0;
    int n = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    while (elapsed < seconds) {
        if (!step())
            return 0;
        ++n;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    return n / elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    if (const int status = bench::parseOptions(argc, argv,
                                               "1080p '2vuy' to BGRA on the GL stand-in against the CPU "
                                               "transfer, pipeline build times, and the deinterlace kernels.",
                                               {});
        status >= 0)
        return status;
    const int width = 1920, height = 1080;
    auto source = PixelBuffer::create(width, height, kCVPixelFormatType_422YpCbCr8);
    for (int y = 0; y < height; ++y)
        for (size_t i = 0; i < source->bytesPerRow(); ++i)
            source->baseAddress()[y * source->bytesPerRow() + i] = uint8_t(16 + (i * 7 + y * 3) % 220);
    auto destination = PixelBuffer::create(width, height, kCVPixelFormatType_32BGRA);

    PixelTransfer transfer;
    const double cpu =
        rate(2.0, [&] { return transfer.transferImage(*source, *destination) == kCVReturnSuccess; });
    std::printf("figure cpu_convert_1080p_fps %.1f fps\n", cpu);

    auto manager = QLNMetalShaderManager::sharedShaderManager();
    auto device = manager->metalDevice();
    if (!device) {
        std::printf("# no GPU device: %s\n", qPrintable(manager->initError().localizedDescription()));
        return 0;
    }
    std::printf("# renderer: %s\n", qPrintable(device->name()));

    // A pipeline build plus one small draw: the software renderer compiles its code at the first
    // draw of a program, so building alone would hide most of the cost.
    GpuTextureCache cache(device);
    auto small = PixelBuffer::create(16, 16, kCVPixelFormatType_32BGRA);
    auto smallTarget = cache.createTextureFromImage(small, MTLPixelFormatBGRA8Unorm, 16, 16, 0);
    auto pipelineTime = [&](bool cached) {
        device->setProgramCacheEnabled(cached);
        const double perSecond = rate(1.0, [&] {
            auto state = manager->firstPassPipelineStateWithLabel(
                QStringLiteral("bench"), passThroughVertexShader, yuv8bits2rgba2DTextureFragmentShader,
                MTLPixelFormatBGRA8Unorm, 1);
            auto commands = device->newCommandBuffer();
            GpuRenderPassDescriptor pass;
            pass.colorAttachments[0].texture = smallTarget ? smallTarget->texture() : nullptr;
            auto encoder = state ? commands->renderCommandEncoder(pass) : nullptr;
            if (!encoder)
                return false;
            encoder->setRenderPipelineState(state);
            encoder->drawPrimitives(MTLPrimitiveTypeTriangleStrip, 0, 4);
            encoder->endEncoding();
            commands->commit();
            return commands->status() == GpuCommandBufferStatus::Completed;
        });
        return perSecond > 0 ? 1000.0 / perSecond : 0;
    };
    std::printf("figure gpu_pipeline_first_draw_uncached_ms %.2f ms\n", pipelineTime(false));
    std::printf("figure gpu_pipeline_first_draw_cached_ms %.3f ms\n", pipelineTime(true));

    auto input = cache.createTextureFromImage(source, MTLPixelFormatBGRG422, width, height, 0);
    auto target = cache.createTextureFromImage(destination, MTLPixelFormatBGRA8Unorm, width, height, 0);
    auto pipeline = manager->firstPassPipelineStateWithLabel(QStringLiteral("bench"), passThroughVertexShader,
                                                             yuv8bits2rgba2DTextureFragmentShader,
                                                             MTLPixelFormatBGRA8Unorm, 1);
    if (!input || !target || !pipeline) {
        std::printf("# GPU set-up failed\n");
        return 1;
    }
    // Per frame: upload the source plane, one draw, read-back into the destination buffer.
    const double gpu = rate(3.0, [&] {
        if (!input->texture()->uploadFromBacking())
            return false;
        auto commands = device->newCommandBuffer();
        GpuRenderPassDescriptor pass;
        pass.colorAttachments[0].texture = target->texture();
        auto encoder = commands->renderCommandEncoder(pass);
        if (!encoder)
            return false;
        encoder->setRenderPipelineState(pipeline);
        encoder->setFragmentTexture(input->texture(), 0);
        encoder->drawPrimitives(MTLPrimitiveTypeTriangleStrip, 0, 4);
        encoder->endEncoding();
        commands->commit();
        return commands->status() == GpuCommandBufferStatus::Completed;
    });
    std::printf("figure gpu_convert_1080p_fps %.1f fps\n", gpu);
    if (cpu > 0)
        std::printf("ratio gpu_convert_fps_vs_cpu %.2f\n", gpu / cpu);

    // The deinterlace filter's GPU kernel (field blend) on the same frame, beside the CPU kernel.
    const double cpuDeinterlace =
        rate(2.0, [&] { return QLNDeinterlaceKernel::applyOnCPU(*source, 0) != nullptr; });
    auto filter = QLNDeinterlaceCIFilter::filterWithName({});
    filter->setInputImage(source);
    const double gpuDeinterlace = rate(2.0, [&] { return filter->outputImage() != nullptr; });
    std::printf("figure cpu_deinterlace_1080i_fps %.1f fps\n", cpuDeinterlace);
    std::printf("figure gpu_deinterlace_filter_1080i_fps %.1f fps\n", gpuDeinterlace);
    return 0;
}
