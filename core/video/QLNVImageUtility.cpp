/*
 * Counts the byte values of a locked buffer into four caller-owned tables, then derives the mean
 * from the fourth table alone. Counting and averaging are separate steps: a refused pixel format
 * skips the first but still reaches the second, so the tables must hold defined values on entry.
 * Missing tables or a missing buffer give 0.
 */
#include "core/video/QLNVImageUtility.h"

#include <QtGlobal>
#include <cstring>

namespace
{

bool isFourBytesPerPixel(OSType f)
{
    return f == kCVPixelFormatType_32ARGB || f == kCVPixelFormatType_32BGRA ||
           f == kCVPixelFormatType_32RGBA || f == kCVPixelFormatType_32ABGR;
}

} // namespace

double QLNVImageUtility::averageAlphaFromPixelBuffer(const PixelBufferRef& pixelBuffer,
                                                     uint64_t* histogram[4])
{
    if (!histogram || !histogram[0] || !histogram[1] || !histogram[2] || !histogram[3]) {
        qWarning("Failed to create histogram %ld", kvImageNullPointerArgument);
        return 0.0;
    }
    if (!pixelBuffer) {
        qWarning("Failed to create histogram %ld", kvImageNullPointerArgument);
    } else if (!isFourBytesPerPixel(pixelBuffer->pixelFormatType())) {
        qWarning("Failed to create histogram %ld", kvImageInvalidParameter);
    } else {
        pixelBuffer->lockBaseAddress(kCVPixelBufferLock_ReadOnly);
        // The counts are added up in place, so whatever an earlier call left in the tables has to
        // go first.
        for (int c = 0; c < 4; ++c)
            std::memset(histogram[c], 0, 256 * sizeof(uint64_t));
        for (int y = 0; y < pixelBuffer->height(); ++y) {
            const uint8_t* p = pixelBuffer->baseAddress() + size_t(y) * pixelBuffer->bytesPerRow();
            for (int x = 0; x < pixelBuffer->width(); ++x, p += 4) {
                ++histogram[0][p[0]];
                ++histogram[1][p[1]];
                ++histogram[2][p[2]];
                ++histogram[3][p[3]];
            }
        }
        pixelBuffer->unlockBaseAddress(kCVPixelBufferLock_ReadOnly);
    }
    // Keeps the division below from a null buffer and from a pixel count of zero.
    if (!pixelBuffer || pixelBuffer->width() <= 0 || pixelBuffer->height() <= 0)
        return 0.0;
    double sum = 0;
    for (int i = 0; i < 256; ++i)
        sum += double(i) * double(histogram[3][i]);
    // Two pixels with fourth bytes 255 and 0 sum to 255; over 2 pixels and 255 that is 0.5.
    return sum / (double(pixelBuffer->width()) * double(pixelBuffer->height())) / 255.0;
}

void QLNVImageUtility::histogramFromPixelBuffer(const PixelBufferRef& pixelBuffer)
{
    // Zeroed because a refused format leaves the tables unfilled and they are summed all the same.
    uint64_t counts[4][256] = {};
    uint64_t* arrays[4] = {counts[0], counts[1], counts[2], counts[3]};
    averageAlphaFromPixelBuffer(pixelBuffer, arrays);
}
