#include "core/video/QLNBlackFrameGenerator.h"

#include <algorithm>
#include <cstring>

namespace
{

constexpr uint8_t kV210Black[16] = {0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04,
                                    0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04};
constexpr uint8_t k2vuyBlack[4] = {0x80, 0x10, 0x80, 0x10};

} // namespace

PixelBufferRef QLNBlackFrameGenerator::copyBlackPixelBufferWithWidth(int width, int height,
                                                                     OSType pixelFormat)
{
    auto buffer = PixelBuffer::create(width, height, pixelFormat,
                                      {{kCVPixelBufferIOSurfacePropertiesKey, QVariantMap()}});
    if (!buffer)
        return nullptr;
    buffer->lockBaseAddress();
    if (pixelFormat != kCVPixelFormatType_422YpCbCr10 && pixelFormat != kCVPixelFormatType_422YpCbCr8) {
        // RGB black is opaque black: a 4:2:2 pattern there reads as a green-purple picture and,
        // through an alpha byte of 0x80 or 0x10, as a key that lets the fill show through.
        buffer->fillBlack(true);
        buffer->unlockBaseAddress();
        return buffer;
    }
    const uint8_t* pattern = pixelFormat == kCVPixelFormatType_422YpCbCr10 ? kV210Black : k2vuyBlack;
    const size_t n = pixelFormat == kCVPixelFormatType_422YpCbCr10 ? sizeof kV210Black : sizeof k2vuyBlack;
    // One run over the first plane's rows, spare row bytes included; a pattern that does not
    // fit the end is cut short rather than written past it.
    uint8_t* base = buffer->baseAddress();
    const size_t total = buffer->bytesPerRow() * size_t(buffer->heightOfPlane(0));
    const size_t first = std::min(total, n);
    std::memcpy(base, pattern, first);
    for (size_t done = first; done < total;) {
        const size_t chunk = std::min(done, total - done);
        std::memcpy(base + done, base, chunk);
        done += chunk;
    }
    buffer->unlockBaseAddress();
    return buffer;
}
