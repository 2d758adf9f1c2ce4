#pragma once
// Texture pixel formats under the platform's Metal numbers, and how each is held in OpenGL ES 3.
#include <cstdint>

using MTLPixelFormat = uint32_t;

inline constexpr MTLPixelFormat MTLPixelFormatInvalid = 0;
inline constexpr MTLPixelFormat MTLPixelFormatR8Uint = 13;
inline constexpr MTLPixelFormat MTLPixelFormatR16Unorm = 20;
inline constexpr MTLPixelFormat MTLPixelFormatRG16Unorm = 60;
inline constexpr MTLPixelFormat MTLPixelFormatRGBA8Unorm = 70;
inline constexpr MTLPixelFormat MTLPixelFormatBGRA8Unorm = 80;
inline constexpr MTLPixelFormat MTLPixelFormatRGB10A2Unorm = 90;
inline constexpr MTLPixelFormat MTLPixelFormatRGB10A2Uint = 91;
inline constexpr MTLPixelFormat MTLPixelFormatRGBA16Unorm = 110;
// Packed 4:2:2 ('2vuy' memory: Cb Y0 Cr Y1). GL has no such format: one RGBA8 texel holds the
// four bytes of a pixel pair, so the texture is half as wide in texels as in pixels, and the
// conversion shaders unpack it.
inline constexpr MTLPixelFormat MTLPixelFormatBGRG422 = 241;

struct GpuPixelFormatInfo {
    MTLPixelFormat format = MTLPixelFormatInvalid;
    unsigned internalFormat = 0; // GLenum
    unsigned dataFormat = 0;     // GLenum of client memory
    unsigned dataType = 0;       // GLenum
    int bytesPerTexel = 0;
    int pixelsPerTexel = 1; // 2 for the packed 4:2:2 format
    bool integer = false;   // sampled with usampler2D, never filtered
    bool renderable = false;
    bool needsNorm16 = false; // GL_EXT_texture_norm16
    bool needsBGRA = false;   // GL_EXT_texture_format_BGRA8888 and GL_EXT_read_format_bgra
    const char* name = "";
};

// Null for numbers this layer does not hold.
const GpuPixelFormatInfo* gpuPixelFormatInfo(MTLPixelFormat format);
// Texels of a row of `pixels` pixels.
int gpuTexelsForPixels(MTLPixelFormat format, int pixels);
