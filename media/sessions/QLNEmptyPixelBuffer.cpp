/*
 * Creates a pixel buffer and paints it black, handing a failed creation on through the error
 * argument and a null result.
 */
#include "media/sessions/QLNEmptyPixelBuffer.h"

#include <QVariantMap>

PixelBufferRef createEmptyPixelBufferWithSize(int width, int height, OSType pixelFormat, bool ioSurfaceBacked,
                                              Error* error)
{
    QVariantMap attributes;
    if (ioSurfaceBacked)
        attributes.insert(kCVPixelBufferIOSurfacePropertiesKey, QVariantMap{{kIOSurfaceIsGlobal, true}});
    Error e;
    PixelBufferRef buffer = PixelBuffer::create(width, height, pixelFormat, attributes, &e);
    if (!buffer) {
        setError(error, e);
        return nullptr;
    }
    // The fill writes to the pixels from the CPU, so it needs the base address locked.
    buffer->lockBaseAddress();
    buffer->fillBlack(false);
    buffer->unlockBaseAddress();
    return buffer;
}
