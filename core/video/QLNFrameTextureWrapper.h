#pragma once
// A pixel buffer with the textures made for its planes, kept alive together with the frame.
#include <memory>
#include <vector>

#include "platform/gpu/GpuCVTexture.h"
#include "platform/gpu/GpuTexture.h"
#include "platform/media/PixelBuffer.h"

class QLNFrameTextureWrapper
{
public:
    explicit QLNFrameTextureWrapper(PixelBufferRef pixelBuffer = nullptr)
        : m_pixelBuffer(std::move(pixelBuffer))
    {
    }

    // A given texture object over a pixel buffer is kept and marks the wrapper; a given texture
    // becomes the next plane's.
    void addCVMetalTexture(std::shared_ptr<GpuCVTexture> cvMetalTexture, std::shared_ptr<GpuTexture> texture);
    // Null when index is not below textureCount().
    std::shared_ptr<GpuTexture> textureForPlaneAtIndex(size_t index) const;
    size_t textureCount() const { return m_metalTextures.size(); }
    bool containsCVMetalTexture() const { return m_containsCVMetalTexture; }

    const PixelBufferRef& pixelBuffer() const { return m_pixelBuffer; }
    const std::vector<std::shared_ptr<GpuCVTexture>>& cvMetalTextures() const { return m_cvMetalTextures; }
    const std::vector<std::shared_ptr<GpuTexture>>& metalTextures() const { return m_metalTextures; }

private:
    PixelBufferRef m_pixelBuffer;
    std::vector<std::shared_ptr<GpuCVTexture>> m_cvMetalTextures;
    std::vector<std::shared_ptr<GpuTexture>> m_metalTextures;
    bool m_containsCVMetalTexture = false;
};
