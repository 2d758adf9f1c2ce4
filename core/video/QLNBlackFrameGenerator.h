#pragma once
// Pixel buffers of video black for the output engines' black frames. Stateless, any thread.
#include "platform/media/PixelBuffer.h"

class QLNBlackFrameGenerator
{
public:
    // A surface-backed buffer whose bytes per row × height bytes repeat the black pattern: the
    // 10-bit words for 'v210', the '2vuy' pattern (Cb 128, Y 16, Cr 128, Y 16) for '2vuy'. Other
    // formats get their own black (RGB formats opaque black, alpha at full). Null when the buffer
    // cannot be made.
    static PixelBufferRef copyBlackPixelBufferWithWidth(int width, int height, OSType pixelFormat);
};
