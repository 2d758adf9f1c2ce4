#pragma once
#include <QString>

#include "platform/gpu/GpuPixelFormat.h"

// MTLTextureUsage bits; every texture here can be sampled and rendered into, the bits are kept
// for callers that log or compare them.
inline constexpr unsigned MTLTextureUsageShaderRead = 1;
inline constexpr unsigned MTLTextureUsageShaderWrite = 2;
inline constexpr unsigned MTLTextureUsageRenderTarget = 4;
inline constexpr unsigned MTLTextureUsagePixelFormatView = 16;

struct GpuTextureDescriptor {
    MTLPixelFormat pixelFormat = MTLPixelFormatBGRA8Unorm;
    int width = 0; // pixels (for BGRG422 twice the texels)
    int height = 0;
    unsigned usage = MTLTextureUsageShaderRead;
    QString label;
};
