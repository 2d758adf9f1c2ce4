/*
 * Translates a texture format into a pixel-buffer format code with one stateless switch; an
 * unlisted format gets the unknown sentinel, so callers must check for it.
 */
#include "core/video/QLNMetalUtilities.h"

OSType QLNMetalUtilities::bufferFormatForMTLPixelFormat(MTLPixelFormat format)
{
    switch (format) {
    case MTLPixelFormatRGBA8Unorm:
        return kCVPixelFormatType_32BGRA;
    case MTLPixelFormatBGRA8Unorm:
        return kCVPixelFormatType_32RGBA;
    case MTLPixelFormatRGB10A2Uint:
        return kCVPixelFormatType_422YpCbCr10;
    case MTLPixelFormatBGRG422:
        return kCVPixelFormatType_422YpCbCr8;
    default:
        return kPixelFormatSentinel_Unknown;
    }
}
