/*
 * Applies a vertical line filter to each plane of a picture, either as one GPU draw per plane or
 * as plain byte loops. Both paths pass checkInput first, create an output of the same size and
 * format, and propagate the attachments only once the planes are done. A kernel object holds just
 * the name, device and pipeline set by kernelWithFunctionName, and apply changes none of them; the
 * CPU path is static and needs no kernel object. Lines are treated as bare bytes, which is why
 * formats of other than 8 bits per component are refused.
 */
#include "core/video/QLNDeinterlaceKernel.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/gpu/GpuCommandBuffer.h"
#include "platform/gpu/GpuError.h"
#include "platform/gpu/GpuRenderCommandEncoder.h"
#include "platform/gpu/GpuRenderPipelineDescriptor.h"
#include "platform/gpu/GpuTextureCache.h"

std::shared_ptr<QLNDeinterlaceKernel>
QLNDeinterlaceKernel::kernelWithFunctionName(const QString& name, const std::shared_ptr<GpuLibrary>& library,
                                             const std::shared_ptr<GpuFunction>& vertexFunction, Error* error)
{
    if (!library || !library->device() || !vertexFunction) {
        setError(error, gpuError(GpuErrorInvalidArgument,
                                 QStringLiteral("A kernel needs a library and a vertex function")));
        return nullptr;
    }
    // Kept apart from the caller's error, so that a null function that came without a reason can
    // be given one below.
    Error e;
    GpuRenderPipelineDescriptor descriptor;
    descriptor.label = name;
    descriptor.sampleCount = 1;
    descriptor.vertexFunction = vertexFunction;
    descriptor.fragmentFunction = library->newFunctionWithName(name, &e);
    if (!descriptor.fragmentFunction) {
        setError(error, e.isNull()
                            ? gpuError(GpuErrorMissingLibrary,
                                       QStringLiteral("No kernel named \u201C%1\u201D in the library %2")
                                           .arg(name, library->path()))
                            : e);
        return nullptr;
    }
    // Has to match the format of the target textures that apply() attaches.
    descriptor.colorAttachmentPixelFormats[0] = MTLPixelFormatRGBA8Unorm;
    auto pipeline = library->device()->newRenderPipelineState(descriptor, error);
    if (!pipeline)
        return nullptr;
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<QLNDeinterlaceKernel> kernel(new QLNDeinterlaceKernel);
    kernel->m_name = name;
    kernel->m_device = library->device();
    kernel->m_pipeline = std::move(pipeline);
    return kernel;
}

int QLNDeinterlaceKernel::checkInput(const PixelBuffer& input, double method, Error* error)
{
    const PixelFormatInfo* info = pixelFormatInfo(input.pixelFormatType());
    if (!info || info->bitsPerComponent != 8) {
        setError(error, cvError(kCVReturnInvalidPixelFormat,
                                QStringLiteral("Deinterlace does not handle pixel format %1")
                                    .arg(pixelFormatString(input.pixelFormatType()))));
        return -1;
    }
    const int mode = int(method);
    // Only the whole numbers 0, 1 and 2 pass: 1.5 truncates to 1, differs from the method and is
    // refused.
    if (double(mode) != method || mode < 0 || mode > 2) {
        setError(error, cvError(kCVReturnInvalidArgument,
                                QStringLiteral("Unknown deinterlace method %1").arg(method)));
        return -1;
    }
    return mode;
}

PixelBufferRef QLNDeinterlaceKernel::apply(const PixelBufferRef& input, double method, Error* error) const
{
    if (!input) {
        setError(error,
                 cvError(kCVReturnInvalidArgument, QStringLiteral("Deinterlace needs an input image")));
        return nullptr;
    }
    const int mode = checkInput(*input, method, error);
    if (mode < 0)
        return nullptr;
    auto output = PixelBuffer::create(input->width(), input->height(), input->pixelFormatType(), {}, error);
    if (!output)
        return nullptr;

    GpuTextureCache cache(m_device);
    auto commands = m_device->newCommandBuffer();
    commands->setLabel(m_name);
    // The shader gets the method as the first of four floats, 16 bytes in all; the other three are
    // zero.
    const float arguments[4] = {float(mode), 0, 0, 0};
    // Kept until the commit has written the results back into the output's planes.
    std::vector<std::shared_ptr<GpuCVTexture>> textures;
    // A format that reports no planes is still handled once, as plane 0.
    for (int p = 0; p < std::max(1, input->planeCount()); ++p) {
        const size_t rowBytes = minimumBytesPerRow(input->pixelFormatType(), p, input->width());
        // Rounded up to whole four-byte texels: 10 bytes give 13 / 4 = 3 texels, or 12 bytes. The
        // last texel can thus reach up to 3 bytes past the row's own data.
        const int texels = int((rowBytes + 3) / 4);
        const int rows = std::min(input->heightOfPlane(p), output->heightOfPlane(p));
        if (texels <= 0 || rows <= 0)
            continue;
        auto source = cache.createTextureFromImage(input, MTLPixelFormatRGBA8Unorm, texels, rows, p, error);
        auto target =
            source ? cache.createTextureFromImage(output, MTLPixelFormatRGBA8Unorm, texels, rows, p, error)
                   : nullptr;
        if (!target)
            return nullptr;
        GpuRenderPassDescriptor pass;
        pass.colorAttachments[0].texture = target->texture();
        // The target's old contents are not loaded, which suits only a draw that writes every
        // texel of the plane.
        pass.colorAttachments[0].loadAction = MTLLoadActionDontCare;
        auto encoder = commands->renderCommandEncoder(pass);
        if (!encoder) {
            setError(error, commands->error());
            return nullptr;
        }
        encoder->setRenderPipelineState(m_pipeline);
        encoder->setFragmentTexture(source->texture(), 0);
        encoder->setFragmentBytes(arguments, sizeof arguments, 0);
        encoder->drawPrimitives(MTLPrimitiveTypeTriangleStrip, 0, 4);
        encoder->endEncoding();
        textures.push_back(std::move(source));
        textures.push_back(std::move(target));
    }
    commands->commit();
    // Read straight after the commit, so this relies on commit() returning with the work finished;
    // any other state counts as a failed draw.
    if (commands->status() != GpuCommandBufferStatus::Completed) {
        setError(error, commands->error());
        return nullptr;
    }
    input->propagateAttachments(*output);
    return output;
}

// Rounds to nearest through the + 2: bytes 10, 20 and 40 from top to bottom give (10 + 40 + 40 +
// 2) >> 2 = 23. The largest sum, 4 × 255 + 2 = 1022, still yields 255, so no clamp is needed.
void QLNDeinterlaceKernel::blendPlane(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride,
                                      size_t rowBytes, int height)
{
    for (int y = 0; y < height; ++y) {
        const uint8_t* above = src + size_t(y > 0 ? y - 1 : std::min(1, height - 1)) * srcStride;
        const uint8_t* line = src + size_t(y) * srcStride;
        const uint8_t* below = src + size_t(y + 1 < height ? y + 1 : std::max(0, height - 2)) * srcStride;
        uint8_t* out = dst + size_t(y) * dstStride;
        // Plain loop over bytes: the compiler vectorises it (16-bit intermediates).
        for (size_t i = 0; i < rowBytes; ++i)
            out[i] = uint8_t((unsigned(above[i]) + 2u * unsigned(line[i]) + unsigned(below[i]) + 2u) >> 2);
    }
}

void QLNDeinterlaceKernel::doublePlane(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride,
                                       size_t rowBytes, int height, int field)
{
    if (height <= 0)
        return;
    // The last line of the field when the picture ends before it.
    const int lastOfField = ((height - 1) & 1) == field ? height - 1 : std::max(0, height - 2);
    for (int y = 0; y < height; ++y) {
        const int from = std::min((y & ~1) + field, lastOfField);
        std::memcpy(dst + size_t(y) * dstStride, src + size_t(from) * srcStride, rowBytes);
    }
}

PixelBufferRef QLNDeinterlaceKernel::applyOnCPU(const PixelBuffer& input, double method, Error* error)
{
    const int mode = checkInput(input, method, error);
    if (mode < 0)
        return nullptr;
    auto output = PixelBuffer::create(input.width(), input.height(), input.pixelFormatType(), {}, error);
    if (!output)
        return nullptr;
    for (int p = 0; p < std::max(1, input.planeCount()); ++p) {
        const size_t rowBytes = minimumBytesPerRow(input.pixelFormatType(), p, input.width());
        const int rows = std::min(input.heightOfPlane(p), output->heightOfPlane(p));
        // Methods 1 and 2 become fields 0 and 1 for doublePlane.
        if (mode == 0)
            blendPlane(input.baseAddressOfPlane(p), input.bytesPerRowOfPlane(p),
                       output->baseAddressOfPlane(p), output->bytesPerRowOfPlane(p), rowBytes, rows);
        else
            doublePlane(input.baseAddressOfPlane(p), input.bytesPerRowOfPlane(p),
                        output->baseAddressOfPlane(p), output->bytesPerRowOfPlane(p), rowBytes, rows,
                        mode - 1);
    }
    input.propagateAttachments(*output);
    return output;
}
