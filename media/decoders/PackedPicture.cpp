/*
 * Wraps a caller's block of memory as a single-plane pixel buffer once the format, the dimensions
 * and the block's size have passed their checks. Each refusal goes through one lambda that runs
 * release, stores the text and returns null.
 */
#include "media/decoders/PackedPicture.h"

#include "platform/foundation/Error.h"
#include "platform/media/PixelFormat.h"

PixelBufferRef packedPictureOverMemory(const VideoDimensions& dimensions, OSType pixelFormat, void* memory,
                                       size_t size, std::function<void()> release, QString* error)
{
    auto refuse = [&](const QString& text) -> PixelBufferRef {
        if (release)
            release();
        if (error)
            *error = text;
        return nullptr;
    };
    const PixelFormatInfo* info = pixelFormatInfo(pixelFormat);
    if (!info || info->planeCount != 1)
        return refuse(QStringLiteral("No packed layout for %1").arg(pixelFormatString(pixelFormat)));
    if (dimensions.width <= 0 || dimensions.height <= 0 || !memory)
        return refuse(
            QStringLiteral("No %1x%2 picture to wrap").arg(dimensions.width).arg(dimensions.height));
    // Checked here rather than left to the wrap: a short block must never be read past.
    const size_t rowBytes = minimumBytesPerRow(pixelFormat, 0, dimensions.width);
    // For '2vuy' at 1920x1080 a row takes 3840 bytes, so a block under 4147200 bytes is refused.
    const size_t needed = rowBytes * size_t(dimensions.height);
    if (rowBytes == 0 || size < needed)
        return refuse(QStringLiteral("%1 bytes cannot hold a %2x%3 %4 picture of %5 bytes")
                          .arg(size)
                          .arg(dimensions.width)
                          .arg(dimensions.height)
                          .arg(pixelFormatString(pixelFormat))
                          .arg(needed));
    Error wrapError;
    // The stride is the block's share per row, rounded down: 4423680 bytes over 1080 rows give
    // 4096. Having passed the check above, it is at least rowBytes.
    PixelBufferRef picture =
        PixelBuffer::createWithBytes(dimensions.width, dimensions.height, pixelFormat, memory,
                                     size / size_t(dimensions.height), release, {}, &wrapError);
    if (!picture)
        return refuse(wrapError.description());
    return picture;
}
