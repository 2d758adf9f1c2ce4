#pragma once
#include "platform/gpu/GpuPixelFormat.h"
#include "platform/media/PixelFormat.h"

class QLNMetalUtilities
{
public:
    // The pixel-buffer format the views use for a texture format: RGBA8Unorm gives 'BGRA' and
    // BGRA8Unorm 'RGBA' (crossed: the views' surfaces hold RGBA bytes under a BGRA8 texture),
    // RGB10A2Uint 'v210', BGRG422 '2vuy', anything else '????'.
    static OSType bufferFormatForMTLPixelFormat(MTLPixelFormat format);
};
