#pragma once
// A texture made over a pixel-buffer plane, keeping the buffer alive with it.
#include <memory>

#include "platform/gpu/GpuTexture.h"

class GpuCVTexture
{
public:
    GpuCVTexture(std::shared_ptr<GpuTexture> texture, PixelBufferRef pixelBuffer, int plane)
        : m_texture(std::move(texture)), m_pixelBuffer(std::move(pixelBuffer)), m_plane(plane)
    {
    }
    const std::shared_ptr<GpuTexture>& texture() const { return m_texture; }
    const PixelBufferRef& pixelBuffer() const { return m_pixelBuffer; }
    int plane() const { return m_plane; }

private:
    std::shared_ptr<GpuTexture> m_texture;
    PixelBufferRef m_pixelBuffer;
    int m_plane = 0;
};
