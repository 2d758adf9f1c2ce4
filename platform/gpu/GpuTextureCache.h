#pragma once
// Textures over pixel-buffer planes (the platform's Core Video texture cache). GL cannot sample
// client memory in place, so the plane is uploaded when the texture is made; rendering into it
// writes back at command-buffer completion (see GpuTexture).
#include <memory>

#include "platform/foundation/Error.h"
#include "platform/gpu/GpuCVTexture.h"
#include "platform/gpu/GpuPixelFormat.h"
#include "platform/media/PixelBuffer.h"

class GpuDevice;

class GpuTextureCache
{
public:
    explicit GpuTextureCache(std::shared_ptr<GpuDevice> device) : m_device(std::move(device)) {}

    // width and height in the texture format's pixels (BGRG422 over '2vuy': the picture's
    // size; RGB10A2 over 'v210': 32-bit words per row). The plane must hold them.
    std::shared_ptr<GpuCVTexture> createTextureFromImage(const PixelBufferRef& pixelBuffer,
                                                         MTLPixelFormat format, int width, int height,
                                                         int planeIndex, Error* error = nullptr);
    void flush() {}

private:
    std::shared_ptr<GpuDevice> m_device;
};
