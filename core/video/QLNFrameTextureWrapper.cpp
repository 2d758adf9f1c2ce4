/*
 * Collects textures for a frame in two lists that grow independently.
 */
#include "core/video/QLNFrameTextureWrapper.h"

// Plane order is the order in which textures are added; a null texture takes no slot, so later
// ones move down an index.
void QLNFrameTextureWrapper::addCVMetalTexture(std::shared_ptr<GpuCVTexture> cvMetalTexture,
                                               std::shared_ptr<GpuTexture> texture)
{
    if (cvMetalTexture) {
        m_cvMetalTextures.push_back(std::move(cvMetalTexture));
        m_containsCVMetalTexture = true;
    }
    if (texture)
        m_metalTextures.push_back(std::move(texture));
}

std::shared_ptr<GpuTexture> QLNFrameTextureWrapper::textureForPlaneAtIndex(size_t index) const
{
    return index < m_metalTextures.size() ? m_metalTextures[index] : nullptr;
}
