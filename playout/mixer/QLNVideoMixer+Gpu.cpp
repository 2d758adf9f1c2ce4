// The mixer's GPU path: the composition renderer draws each frame, or each field of an interlaced
// mode, into RGBA textures; one pass interlaces or converts them into a pool buffer of the output
// format (a texture over the buffer's memory, written back when the command buffer completes).
// Progressive RGBA outputs are drawn into the pool buffer directly.
#include "core/log/QLNLogController.h"
#include "core/video/QLNFragmentShaderParameters.h"
#include "core/video/QLNMetalShaderManager.h"
#include "platform/gpu/GpuCommandBuffer.h"
#include "platform/gpu/GpuRenderCommandEncoder.h"
#include "platform/gpu/GpuRenderPassDescriptor.h"
#include "platform/gpu/GpuTexture.h"
#include "platform/gpu/GpuTextureCache.h"
#include "platform/gpu/GpuTextureDescriptor.h"
#include "playout/mixer/QLNVideoMixer+Rendering.h"

// Builds a run's GPU objects once at start and then uses them to mix one frame per call.
// createMetalResources picks the texture formats, sizes and pipeline from the run's mode and
// buffer format and hands them over as run.gpu, which renderFrameWithGpu needs. Each render takes
// a picture from the pool, draws through one slot of the three-texture rings, gathers the audio
// and passes the frame to finishRender. The frame time and the ring index live here and carry over
// from one render to the next. The preview pointer is shared with setPreview under m_previewLock.
struct QLNVideoMixer::GpuResources {
    std::shared_ptr<GpuDevice> device;
    std::unique_ptr<GpuTextureCache> cache;
    std::array<std::shared_ptr<GpuTexture>, 3> firstField;
    std::array<std::shared_ptr<GpuTexture>, 3> secondField;
    std::array<std::shared_ptr<GpuTexture>, 3> progressive;
    std::shared_ptr<GpuRenderPipelineState> pipeline; // none for progressive RGBA
    MTLPixelFormat finalFormat = MTLPixelFormatBGRA8Unorm;
    // The renderer's textures: 10-bit for 'v210', so nothing is lost before the conversion.
    MTLPixelFormat textureFormat = MTLPixelFormatBGRA8Unorm;
    // Width of the pool buffer in texels of finalFormat, which is less than the mode's width when
    // a texel packs more than one pixel.
    int finalWidth = 0;
    bool interlaced = false;
    bool yuv = false;
    // Only counts up; the ring slot is this value modulo 3, so renders 0, 1, 2 and 3 use slots 0,
    // 1, 2 and 0.
    uint64_t nextTextureIndex = 0;
    uint64_t commandBufferIndex = 0;
    MediaTime nextRenderTime = MediaTime::zero();
};

// Returns false at the first failure. run.gpu is assigned only at the end, so a half-built set
// never reaches a render.
bool QLNVideoMixer::createMetalResources(Run& run)
{
    auto gpu = std::make_shared<GpuResources>();
    gpu->device = run.renderer ? run.renderer->device() : nullptr;
    if (!gpu->device) {
        log(QStringLiteral("VideoMixer: Error: the composition renderer has no GPU device"), 0, true);
        return false;
    }
    const int width = run.mode->width(), height = run.mode->height();
    switch (run.format) {
    case kCVPixelFormatType_422YpCbCr8:
        gpu->finalFormat = MTLPixelFormatBGRA8Unorm;
        // A 1920-pixel row of '2vuy' is 3840 bytes, or 960 four-byte texels. An odd width is
        // rounded up so that the last pixel keeps a texel.
        gpu->finalWidth = (width + 1) / 2; // two pixels per texel
        gpu->yuv = true;
        break;
    case kCVPixelFormatType_32BGRA:
    case kCVPixelFormatType_32RGBA:
        gpu->finalFormat = MTLPixelFormatBGRA8Unorm;
        gpu->finalWidth = width;
        break;
    case kCVPixelFormatType_422YpCbCr10:
        gpu->finalFormat = MTLPixelFormatRGB10A2Unorm;
        gpu->textureFormat = MTLPixelFormatRGB10A2Unorm;
        // Dividing before multiplying gives a partial group its full four texels: 1280 gives 1285
        // / 6 = 214 groups and 856 texels, the last group holding only two pixels.
        gpu->finalWidth = (width + 5) / 6 * 4; // six pixels in four texels
        gpu->yuv = true;
        break;
    default:
        log(QStringLiteral("VideoMixer: Error: Invalid buffer format %1").arg(int32_t(run.format)), 0, true);
        return false;
    }
    gpu->interlaced = run.mode->fieldDominance() != QLNFieldDominanceProgressive;
    gpu->cache = std::make_unique<GpuTextureCache>(gpu->device);
    auto texture = [&](const QString& label) {
        GpuTextureDescriptor d;
        d.pixelFormat = gpu->textureFormat;
        d.width = width;
        d.height = height;
        // Both usages are needed: the renderer draws into the texture and the final pass samples
        // it.
        d.usage = MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget;
        d.label = label;
        return gpu->device->newTexture(d);
    };
    for (int i = 0; i < 3; ++i) {
        if (gpu->interlaced) {
            gpu->firstField[i] = texture(QStringLiteral("First Field Texture [%1]").arg(i));
            gpu->secondField[i] = texture(QStringLiteral("Secondary Field Texture [%1]").arg(i));
            if (!gpu->firstField[i] || !gpu->secondField[i])
                return false;
        } else if (gpu->yuv) {
            gpu->progressive[i] = texture(QStringLiteral("Progressive RGBA Texture [%1]").arg(i));
            if (!gpu->progressive[i])
                return false;
        }
    }
    if (gpu->interlaced || gpu->yuv) {
        const std::shared_ptr<QLNMetalShaderManager> manager = QLNMetalShaderManager::sharedShaderManager();
        QString vertex, fragment;
        MTLPixelFormat renderable = 0;
        Error error;
        std::shared_ptr<GpuRenderPipelineState> pipeline;
        if (manager->getVertexFunctionName(&vertex, &fragment, &renderable,
                                           gpu->interlaced ? QLNFragmentShaderOperationInterlace
                                                           : QLNFragmentShaderOperationConvert,
                                           gpu->textureFormat, kPixelFormatSentinel_Unknown, run.format))
            pipeline = manager->firstPassPipelineStateWithLabel(
                gpu->interlaced ? QStringLiteral("Interlace") : QStringLiteral("RGBA to YUV"), vertex,
                fragment, renderable, 1, &error);
        // Also reached when the shader lookup fails; the pipeline is then still null and error was
        // never filled in.
        if (!pipeline) {
            log(QStringLiteral("VideoMixer: Error: Failed to create videoMixer renderPipeline State: %1")
                    .arg(error.localizedDescription()),
                0, true);
            return false;
        }
        gpu->pipeline = pipeline;
        // The texture over the pool buffer is created with this format, because a render pass
        // needs an attachment of the pixel format its pipeline was built for.
        gpu->finalFormat = renderable;
    }
    gpu->nextRenderTime = MediaTime::make(0, run.mode->timeScale());
    run.gpu = std::move(gpu);
    return true;
}

// Takes the lock that renderFrameWithGpu holds while it uses the preview, so once this returns
// that code no longer touches the old pointer. Only a plain pointer is kept, so a preview has to
// be replaced or set to null here before it is destroyed.
void QLNVideoMixer::setPreview(QLNVideoMixerPreview* preview)
{
    std::lock_guard previewLock(m_previewLock);
    m_preview = preview;
}

// Hands one frame to finishRender even when the GPU work fails. run.gpu and run.renderer must both
// be set, since neither is checked.
void QLNVideoMixer::renderFrameWithGpu(Run& run)
{
    const auto start = std::chrono::steady_clock::now();
    GpuResources& gpu = *run.gpu;
    const int height = run.mode->height();
    RenderedFrame frame;
    // The count depends on the frame number because some rates have no whole number of samples per
    // frame: 48 kHz at 30000/1001 gives 1601.6. The cap keeps it within one audio slot.
    const uint32_t sampleCount = uint32_t(
        std::min(QLNDisplayMode::audioSamplesPerFrameForDisplayMode(run.mode, uint64_t(run.frameCpt)),
                 kAudioSlotFrames));

    Error error;
    PixelBufferRef picture = run.pool->createPixelBuffer(&error);
    if (picture)
        appendColorSpaceAttachmentsToPixelBuffer(run, *picture);
    else
        log(QStringLiteral("VideoMixer: Error: Failed to create pixelBuffer from pixelBuffer Pool"), 0, true);
    // A null picture or a failed texture leaves target null, which skips all the drawing below.
    std::shared_ptr<GpuCVTexture> target =
        picture
            ? gpu.cache->createTextureFromImage(picture, gpu.finalFormat, gpu.finalWidth, height, 0, &error)
            : nullptr;
    const size_t index = size_t(gpu.nextTextureIndex % 3);
    const double seconds = gpu.nextRenderTime.seconds();
    // The second field lies half a frame later: at 25 frames per second, a frame at 0.40 s draws
    // its fields for 0.40 and 0.42.
    const double half = 0.5 * run.mode->frameDurationAsCMTime().seconds();

    // Held from before the first draw until after the status check. No return lies in between, so
    // the unlock below pairs with it on each path.
    run.renderer->lockRendering();
    std::shared_ptr<GpuCommandBuffer> commands = gpu.device->newCommandBuffer();
    commands->setLabel(QStringLiteral("Video output command buffer %1").arg(gpu.commandBufferIndex++));
    auto passOver = [](const std::shared_ptr<GpuTexture>& texture) {
        GpuRenderPassDescriptor pass;
        pass.colorAttachments[0].texture = texture;
        // A ring texture still holds an older picture, so it is cleared first; storing keeps the
        // result for the pass that samples it.
        pass.colorAttachments[0].loadAction = MTLLoadActionClear;
        pass.colorAttachments[0].storeAction = MTLStoreActionStore;
        return pass;
    };
    // Stays empty for progressive RGBA and when there is no target; the preview code below tests
    // for that.
    std::vector<std::shared_ptr<GpuTexture>> sources;
    if (target) {
        if (gpu.interlaced) {
            // The second argument is 1 for the first field in time, 2 for the second and 0 for a
            // whole frame.
            run.renderer->renderAtTime(seconds, 1, &m_graphicContext, commands,
                                       passOver(gpu.firstField[index]));
            run.renderer->renderAtTime(seconds + half, 2, &m_graphicContext, commands,
                                       passOver(gpu.secondField[index]));
            // The shader takes its even rows from texture 0: the upper field.
            if (run.mode->fieldDominance() == QLNFieldDominanceUpperFieldFirst)
                sources = {gpu.firstField[index], gpu.secondField[index]};
            else
                sources = {gpu.secondField[index], gpu.firstField[index]};
        } else if (gpu.yuv) {
            run.renderer->renderAtTime(seconds, 0, &m_graphicContext, commands,
                                       passOver(gpu.progressive[index]));
            sources = {gpu.progressive[index]};
        } else {
            run.renderer->renderAtTime(seconds, 0, &m_graphicContext, commands, passOver(target->texture()));
        }
        // Without a pipeline the target already holds the finished picture, and another pass over
        // it would clear it.
        if (gpu.pipeline) {
            if (std::shared_ptr<GpuRenderCommandEncoder> encoder =
                    commands->renderCommandEncoder(passOver(target->texture()))) {
                encoder->setRenderPipelineState(gpu.pipeline);
                for (size_t i = 0; i < sources.size(); ++i)
                    encoder->setFragmentTexture(sources[i], int(i));
                QLNFragmentShaderParameters parameters;
                encoder->setFragmentBytes(&parameters, sizeof parameters, 0);
                // Four strip vertices make one rectangle. No vertex buffer is bound here, so the
                // vertex function has to work out the corners itself.
                encoder->drawPrimitives(MTLPrimitiveTypeTriangleStrip, 0, 4);
                encoder->endEncoding();
            }
        }
    }
    // Does not depend on target, so a frame that lost its picture still gets its audio.
    gatherAudio(run, sampleCount, &frame);
    commands->commit();
    if (commands->status() == GpuCommandBufferStatus::Error)
        log(QStringLiteral("VideoMixer: Command Buffer status error: %1")
                .arg(commands->error().localizedDescription()),
            0, true);
    run.renderer->unlockRendering();

    const bool rendered = target && commands->status() == GpuCommandBufferStatus::Completed;
    if (rendered) {
        // The output preview shows the mixed frame when its picture is due for a new one.
        // It takes BGRA and 'v210' textures; a '2vuy' frame's texture holds the packed bytes as
        // BGRA texels, so it is given the picture before the conversion (the upper field's).
        std::lock_guard previewLock(m_previewLock);
        if (m_preview && m_preview->isTextureOutDated())
            m_preview->setTextureToRender(run.format == kCVPixelFormatType_422YpCbCr8 && !sources.empty()
                                              ? sources[0]
                                              : target->texture(),
                                          true);
    }
    // Without a target, or with a command buffer that does not read Completed, the run's empty
    // buffer takes the picture's place.
    frame.pixelBuffer = rendered ? picture : run.emptyPixelBuffer;
    // Advances after a failure too, so a lost picture does not shift the times of the frames after
    // it.
    gpu.nextRenderTime = gpu.nextRenderTime + run.mode->frameDurationAsCMTime();
    ++gpu.nextTextureIndex;
    finishRender(run, std::move(frame), start);
}
