#include "platform/gpu/GpuPixelFormat.h"

// gl2ext.h needs the core declarations first.
#include <GLES3/gl3.h>

#include <GLES2/gl2ext.h>

namespace
{
// BGRA8 is held in GL's BGRA_EXT storage so that colours sampled and written keep their meaning
// (red is red) while uploads and read-backs see the platform's byte order.
const GpuPixelFormatInfo kFormats[] = {
    {MTLPixelFormatR8Uint, GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, 1, 1, true, true, false, false,
     "R8Uint"},
    {MTLPixelFormatR16Unorm, GL_R16_EXT, GL_RED, GL_UNSIGNED_SHORT, 2, 1, false, true, true, false,
     "R16Unorm"},
    {MTLPixelFormatRG16Unorm, GL_RG16_EXT, GL_RG, GL_UNSIGNED_SHORT, 4, 1, false, true, true, false,
     "RG16Unorm"},
    {MTLPixelFormatRGBA8Unorm, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, 1, false, true, false, false,
     "RGBA8Unorm"},
    {MTLPixelFormatBGRA8Unorm, GL_BGRA_EXT, GL_BGRA_EXT, GL_UNSIGNED_BYTE, 4, 1, false, true, false, true,
     "BGRA8Unorm"},
    {MTLPixelFormatRGB10A2Unorm, GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 4, 1, false, true,
     false, false, "RGB10A2Unorm"},
    {MTLPixelFormatRGB10A2Uint, GL_RGB10_A2UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT_2_10_10_10_REV, 4, 1, true,
     true, false, false, "RGB10A2Uint"},
    {MTLPixelFormatRGBA16Unorm, GL_RGBA16_EXT, GL_RGBA, GL_UNSIGNED_SHORT, 8, 1, false, true, true, false,
     "RGBA16Unorm"},
    {MTLPixelFormatBGRG422, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, 2, false, false, false, false, "BGRG422"},
};
} // namespace

const GpuPixelFormatInfo* gpuPixelFormatInfo(MTLPixelFormat format)
{
    for (const GpuPixelFormatInfo& f : kFormats) {
        if (f.format == format)
            return &f;
    }
    return nullptr;
}

int gpuTexelsForPixels(MTLPixelFormat format, int pixels)
{
    const GpuPixelFormatInfo* f = gpuPixelFormatInfo(format);
    if (!f || pixels <= 0)
        return 0;
    return (pixels + f->pixelsPerTexel - 1) / f->pixelsPerTexel;
}
