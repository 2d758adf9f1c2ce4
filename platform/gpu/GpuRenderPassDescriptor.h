/*
 * Describes what a render pass draws into: up to eight colour attachments, with what happens to
 * their contents when the pass begins and ends.
 */
#pragma once
#include <memory>

#include "platform/gpu/GpuRenderPipelineDescriptor.h"

class GpuTexture;

// MTLLoadAction and MTLStoreAction numbers.
inline constexpr int MTLLoadActionDontCare = 0;
// The encoder acts only on Clear; Load and DontCare both leave the texture's contents alone.
inline constexpr int MTLLoadActionLoad = 1;
inline constexpr int MTLLoadActionClear = 2;
inline constexpr int MTLStoreActionDontCare = 0;
inline constexpr int MTLStoreActionStore = 1;

struct GpuClearColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
};

struct GpuRenderPassColorAttachment {
    // Null marks the slot as unused.
    std::shared_ptr<GpuTexture> texture;
    int loadAction = MTLLoadActionDontCare;
    int storeAction = MTLStoreActionStore;
    GpuClearColor clearColor;
};

struct GpuRenderPassDescriptor {
    GpuRenderPassColorAttachment colorAttachments[kGpuMaxColorAttachments];
};
