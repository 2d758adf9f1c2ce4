/*
 * Loads and measures local image files and turns images into renderer bitmaps, pixel buffers and
 * JPEG data. File access goes through openReader, which fixes the rules on location and
 * orientation for the three URL functions. The pixel-buffer functions first bring the picture to
 * premultiplied ARGB32, then createPacked32 supplies the memory and storeImage writes the
 * components in the positions byteOrder gives. Bitmaps for the renderer are drawn on a global
 * dispatch queue and handed to a completion handler; the rest is done on the caller's thread. No
 * state is shared between calls.
 */
#include "core/video/QLNRecorderEngineCGImageUtil.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <cstdlib>
#include <cstring>

#include "platform/foundation/Dispatch.h"
#include "platform/media/PixelTransfer.h"

namespace
{

// A reader that does not apply the file's orientation (only thumbnails would).
bool openReader(const QUrl& url, QImageReader& reader)
{
    // Remote URLs are refused here; nothing is downloaded.
    if (!url.isLocalFile())
        return false;
    const QString path = url.toLocalFile();
    QFileInfo info(path);
    // A directory exists and may be readable, so isFile() is needed to turn it away.
    if (!info.isFile() || !info.isReadable())
        return false;
    reader.setFileName(path);
    reader.setAutoTransform(false);
    return true;
}

bool isFloatFormat(QImage::Format f)
{
    // Half-float and 32-bit float pictures have separate format values, with and without alpha, so
    // each one is listed.
    switch (f) {
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
    case QImage::Format_RGBX32FPx4:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied:
        return true;
    default:
        return false;
    }
}

// Byte positions of A, R, G, B in a 32-bit format; false for other formats.
bool byteOrder(OSType f, int order[4])
{
    // The array is indexed by component (A, R, G, B) and holds that component's byte offset. BGRA
    // pixels lie in memory as B, G, R, A, so alpha is at 3, red at 2, green at 1 and blue at 0.
    // For an unlisted format the array is left unwritten and must not be used.
    switch (f) {
    case kCVPixelFormatType_32ARGB:
        order[0] = 0, order[1] = 1, order[2] = 2, order[3] = 3;
        return true;
    case kCVPixelFormatType_32BGRA:
        order[0] = 3, order[1] = 2, order[2] = 1, order[3] = 0;
        return true;
    case kCVPixelFormatType_32RGBA:
        order[0] = 3, order[1] = 0, order[2] = 1, order[3] = 2;
        return true;
    case kCVPixelFormatType_32ABGR:
        order[0] = 0, order[1] = 3, order[2] = 2, order[3] = 1;
        return true;
    default:
        return false;
    }
}

// A buffer over 4 × width × height bytes of malloc memory, freed with the buffer.
PixelBufferRef createPacked32(int width, int height, OSType format)
{
    // Checked before the sizes are cast to size_t, where a negative number would turn into a huge
    // allocation.
    if (width <= 0 || height <= 0 || width > PixelBuffer::kMaximumDimension ||
        height > PixelBuffer::kMaximumDimension)
        return nullptr;
    // Rows are packed without padding: a width of 1920 gives 7680 bytes per row.
    const size_t bytesPerRow = size_t(width) * 4;
    void* memory = std::calloc(size_t(height), bytesPerRow);
    if (!memory)
        return nullptr;
    const QVariantMap attributes{{kCVPixelBufferCGImageCompatibilityKey, false},
                                 {kCVPixelBufferCGBitmapContextCompatibilityKey, false},
                                 {kCVPixelBufferOpenGLCompatibilityKey, true}};
    // The callback captures the raw pointer, so from here on the memory belongs to the buffer and
    // is freed through it.
    auto buffer = PixelBuffer::createWithBytes(
        width, height, format, memory, bytesPerRow, [memory] { std::free(memory); }, attributes);
    // Without a buffer nobody is left to run the release callback, so the memory is freed here.
    if (!buffer)
        std::free(memory);
    return buffer;
}

// Writes a premultiplied ARGB32 image into a 32-bit buffer of the same size in its byte order.
void storeImage(const QImage& premultiplied, PixelBuffer& buffer, const int order[4])
{
    // The image must be in a 32-bit ARGB format and at least as large as the buffer, since its
    // lines are read as QRgb without a check. Half-transparent red, 0x80800000 when premultiplied,
    // is written to a BGRA buffer as 00 00 80 80.
    for (int y = 0; y < buffer.height(); ++y) {
        const auto* s = reinterpret_cast<const QRgb*>(premultiplied.constScanLine(y));
        // Rows are found through bytesPerRow, so a buffer with padded rows would be filled
        // correctly too.
        uint8_t* d = buffer.baseAddress() + size_t(y) * buffer.bytesPerRow();
        for (int x = 0; x < buffer.width(); ++x, d += 4) {
            d[order[0]] = uint8_t(qAlpha(s[x]));
            d[order[1]] = uint8_t(qRed(s[x]));
            d[order[2]] = uint8_t(qGreen(s[x]));
            d[order[3]] = uint8_t(qBlue(s[x]));
        }
    }
}

} // namespace

QImage QLNRecorderEngineCGImageUtil::newImageRefFromURL(const QUrl& url, Error* error)
{
    if (url.isEmpty()) {
        setError(error, Error::make(QLNImageLoadingErrorDomain, QLNImageLoadingErrorNoURL,
                                    QStringLiteral("Image Loading Error no URL")));
        return {};
    }
    // Used for the error texts only; a URL that is not a local file is shown in full.
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
    QImageReader reader;
    if (!openReader(url, reader)) {
        setError(error, Error::make(QLNImageLoadingErrorDomain, QLNImageLoadingErrorNoSource,
                                    QStringLiteral("Image Loading Error (%1)").arg(path)));
        return {};
    }
    // The file could be opened, so a null image from here on means that its content could not be
    // decoded, which has an error code of its own.
    QImage image = reader.read();
    if (image.isNull()) {
        setError(error,
                 Error::make(
                     QLNImageLoadingErrorDomain, QLNImageLoadingErrorNoImage,
                     QStringLiteral("Image Loading Error can't create imageRef from Source (%1)").arg(path)));
        return {};
    }
    return image;
}

QSize QLNRecorderEngineCGImageUtil::sizeOfImageAtURL(const QUrl& url)
{
    QImageReader reader;
    if (url.isEmpty() || !openReader(url, reader))
        return {0, 0};
    // Not every format handler can tell the size in advance; the invalid QSize it then gives is
    // turned into 0 × 0. The size is that of the stored pixels: a 4000 × 3000 photo marked as
    // rotated still gives 4000 × 3000, in line with what newImageRefFromURL loads.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0)
        return {0, 0};
    return size;
}

void QLNRecorderEngineCGImageUtil::createMetalCompatibleCGImageFromURL(const QUrl& url,
                                                                       CompletionHandler handler)
{
    // The file is read and decoded on the caller's thread, and both failures call the handler
    // before this function returns. Only the drawing step moves to the background queue, so a
    // handler must cope with either thread.
    QImageReader reader;
    if (url.isEmpty() || !openReader(url, reader)) {
        if (handler)
            handler(QImage(), QStringLiteral("Failed to create ImageSource from URL"));
        return;
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        if (handler)
            handler(QImage(), QStringLiteral("Failed to create ImageRef from ImageSource"));
        return;
    }
    createMetalCompatibleCGImageFromCGImage(image, std::move(handler));
}

void QLNRecorderEngineCGImageUtil::createMetalCompatibleCGImageFromCGImage(const QImage& image,
                                                                           CompletionHandler handler)
{
    // The image is captured by value, so the caller may drop or change its own while the block
    // waits in the queue.
    dispatch::global(dispatch::Priority::High)->async([image, handler = std::move(handler)] {
        QImage bitmap;
        // A null image leaves the bitmap null as well, so missing input and a failed allocation
        // end in the same error.
        if (!image.isNull())
            bitmap = QImage(image.size(), defaultImageFormat());
        if (bitmap.isNull()) {
            if (handler)
                handler(QImage(), QStringLiteral("Failed to create BitmapContext"));
            return;
        }
        // A new QImage has undefined pixels, and drawing blends over what is there, so the bitmap
        // has to be cleared first.
        bitmap.fill(Qt::transparent);
        {
            // The inner block ends the painter before the bitmap is moved to the handler; a QImage
            // must not be handed on while it is being painted on.
            QPainter painter(&bitmap);
            // The target rectangle makes the picture fill the bitmap pixel for pixel, even if the
            // image carries a device pixel ratio other than 1.
            painter.drawImage(QRect(QPoint(0, 0), bitmap.size()), image);
        }
        if (handler)
            handler(std::move(bitmap), QString());
    });
}

QImage QLNRecorderEngineCGImageUtil::newCGImageFromNSImage(const QImage& image)
{
    if (image.isNull())
        return {};
    // Floating-point pictures become 8-bit with straight alpha, or with an opaque filler byte if
    // they have no alpha channel.
    if (isFloatFormat(image.format()))
        return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_RGBA8888
                                                             : QImage::Format_RGBX8888);
    // A deep copy in the same format, so the result does not share pixels with the argument.
    return image.copy();
}

PixelBufferRef QLNRecorderEngineCGImageUtil::createPixelBufferFromCGImage(const QImage& image)
{
    if (image.isNull())
        return nullptr;
    auto buffer = createPacked32(image.width(), image.height(), kCVPixelFormatType_32ARGB);
    if (!buffer)
        return nullptr;
    int order[4];
    byteOrder(kCVPixelFormatType_32ARGB, order);
    // storeImage reads QRgb values, so any source format is converted to premultiplied ARGB32
    // first.
    storeImage(image.convertToFormat(QImage::Format_ARGB32_Premultiplied), *buffer, order);
    return buffer;
}

PixelBufferRef QLNRecorderEngineCGImageUtil::createPixelBufferColor(const QColor& color, QSize size,
                                                                    OSType pixelFormat)
{
    if (size.width() <= 0 || size.height() <= 0 || !color.isValid())
        return nullptr;
    QImage solid(size, QImage::Format_ARGB32_Premultiplied);
    if (solid.isNull())
        return nullptr;
    // fill() premultiplies the colour for this format: red with alpha 128 is stored as alpha 128,
    // red 128, green 0, blue 0.
    solid.fill(color);
    int order[4];
    // A 32-bit format is written directly, with no conversion pass.
    if (byteOrder(pixelFormat, order)) {
        auto buffer = createPacked32(size.width(), size.height(), pixelFormat);
        if (buffer)
            storeImage(solid, *buffer, order);
        return buffer;
    }
    // Formats of another layout (4:2:2, 24-bit RGB, ...) are converted from the 32-bit picture:
    // 4 bytes per pixel would not describe their memory.
    if (!isPixelFormatSupported(pixelFormat))
        return nullptr;
    auto argb = createPacked32(size.width(), size.height(), kCVPixelFormatType_32ARGB);
    auto buffer = PixelBuffer::create(size.width(), size.height(), pixelFormat);
    if (!argb || !buffer)
        return nullptr;
    // The failed lookup above left the array unset, so it is filled again for the intermediate
    // ARGB buffer.
    byteOrder(kCVPixelFormatType_32ARGB, order);
    storeImage(solid, *argb, order);
    PixelTransfer transfer;
    // If the conversion fails, the buffer is dropped rather than returned with undefined content.
    if (transfer.transferImage(*argb, *buffer) != kCVReturnSuccess)
        return nullptr;
    return buffer;
}

QImage QLNRecorderEngineCGImageUtil::bitmapImageRepForImage(const QImage& image, QSize size)
{
    if (size.width() <= 0 || size.height() <= 0)
        return {};
    QImage bitmap(size, QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.isNull())
        return {};
    // A null image is not an error here: the result is then a fully transparent bitmap of the
    // requested size.
    bitmap.fill(Qt::transparent);
    if (!image.isNull()) {
        QPainter painter(&bitmap);
        // Source mode replaces the pixels, alpha included, instead of blending them.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setOpacity(1.0);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The image is stretched to the rectangle without keeping its proportions: 400 × 200 drawn
        // into 100 × 100 shrinks to a quarter in width and to half in height.
        painter.drawImage(QRect(QPoint(0, 0), size), image);
    }
    return bitmap;
}

QByteArray QLNRecorderEngineCGImageUtil::bitmapImageDataForImage(const QImage& image, QSize size,
                                                                 double compressionFactor,
                                                                 QString* errorString)
{
    Q_UNUSED(errorString);
    // A null image still gives a JPEG, all black; an empty size gives empty data.
    const QImage bitmap = bitmapImageRepForImage(image, size);
    if (bitmap.isNull())
        return {};
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // The factor is scaled to Qt's 0 to 100 and clamped: 0.8 gives 80, 1.5 gives 100 and a
    // negative factor gives 0.
    writer.setQuality(qBound(0, int(qRound(compressionFactor * 100.0)), 100));
    // JPEG has no alpha: transparent parts become black, as the premultiplied colour is.
    writer.write(bitmap.convertToFormat(QImage::Format_RGB32));
    return data;
}
