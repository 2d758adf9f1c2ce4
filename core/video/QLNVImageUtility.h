#pragma once
// The mean alpha of a 32-bit pixel buffer from a per-channel histogram. Stateless, any thread.
#include <cstdint>

#include "platform/media/PixelBuffer.h"

class QLNVImageUtility
{
public:
    // Histogram errors (as the platform numbers them), logged as "Failed to create histogram %ld".
    static constexpr long kvImageNullPointerArgument = -21772;
    static constexpr long kvImageInvalidParameter = -21773;

    // Fills the four 256-entry arrays with the counts of each byte value, channel by channel in
    // memory order, and answers the mean of the fourth byte over 255 (0..1). Buffers that are not
    // 4 bytes per pixel are refused with a log line; the arrays are then used as they are.
    static double averageAlphaFromPixelBuffer(const PixelBufferRef& pixelBuffer, uint64_t* histogram[4]);
    static void histogramFromPixelBuffer(const PixelBufferRef& pixelBuffer);
};
