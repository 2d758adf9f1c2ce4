/*
 * Turns one plane of a pixel buffer into a sampleable, renderable device texture. The request is
 * checked against the plane's row size and height before the device is asked for anything, then
 * the new texture is tied to the plane and filled from it. Whichever step fails, the caller gets a
 * null pointer.
 */
#include "platform/gpu/GpuTextureCache.h"

#include "platform/gpu/GpuDevice.h"
#include "platform/gpu/GpuError.h"
#include "platform/gpu/GpuTextureDescriptor.h"

std::shared_ptr<GpuCVTexture> GpuTextureCache::createTextureFromImage(const PixelBufferRef& pixelBuffer,
                                                                      MTLPixelFormat format, int width,
                                                                      int height, int planeIndex,
                                                                      Error* error)
{
    const GpuPixelFormatInfo* f = gpuPixelFormatInfo(format);
    // The max() lets plane 0 through even for a buffer that counts no planes.
    if (!m_device || !pixelBuffer || !f || planeIndex < 0 ||
        planeIndex >= std::max(1, pixelBuffer->planeCount())) {
        setError(error, gpuError(GpuErrorInvalidArgument,
                                 QStringLiteral("Invalid texture request over a pixel buffer")));
        return nullptr;
    }
    // Rows are measured in texels, not pixels: 8 BGRA8 pixels need 32 bytes, while 7 BGRG422
    // pixels round up to 4 texels.
    const size_t rowBytes = size_t(gpuTexelsForPixels(format, width)) * f->bytesPerTexel;
    if (rowBytes > pixelBuffer->bytesPerRowOfPlane(planeIndex) ||
        height > pixelBuffer->heightOfPlane(planeIndex)) {
        setError(error,
                 gpuError(GpuErrorInvalidArgument,
                          QStringLiteral("A %1 texture %2x%3 does not fit plane %4 of the pixel buffer")
                              .arg(QLatin1String(f->name))
                              .arg(width)
                              .arg(height)
                              .arg(planeIndex)));
        return nullptr;
    }
    GpuTextureDescriptor descriptor;
    descriptor.pixelFormat = format;
    descriptor.width = width;
    descriptor.height = height;
    descriptor.usage = MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget;
    auto texture = m_device->newTexture(descriptor, error);
    if (!texture)
        return nullptr;
    // Both fields must be set before uploadFromBacking(), which is given no source of its own.
    texture->m_backing = pixelBuffer;
    texture->m_backingPlane = planeIndex;
    if (!texture->uploadFromBacking(error))
        return nullptr;
    return std::make_shared<GpuCVTexture>(texture, pixelBuffer, planeIndex);
}
