#pragma once
// Image helpers of the recorder's image overlay and of the graphics items (which know the class
// as QLNIOLibCGImageUtil): loading and measuring image files, bitmap images in the renderer's
// layout made in the background, pixel buffers from an image or a solid colour, and JPEG data of
// a scaled image. Images are QImage values; a null QImage is "no image". Stateless, any thread.
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>

#include "platform/foundation/Error.h"
#include "platform/media/PixelBuffer.h"

inline const QString QLNImageLoadingErrorDomain = QStringLiteral("Image Loading Error");
inline constexpr qint64 QLNImageLoadingErrorNoURL = 1000;
inline constexpr qint64 QLNImageLoadingErrorNoSource = 1001;
inline constexpr qint64 QLNImageLoadingErrorNoImage = 1002;

class QLNRecorderEngineCGImageUtil
{
public:
    // Called on a background queue with the new image (the handler's own) and an empty text, or
    // with a null image and the reason.
    using CompletionHandler = std::function<void(QImage image, QString errorText)>;

    // Image 0 of the file, without applying its orientation; errors in QLNImageLoadingErrorDomain.
    static QImage newImageRefFromURL(const QUrl& url, Error* error = nullptr);
    // Pixel size from the file's header without decoding it; zero size when unknown.
    static QSize sizeOfImageAtURL(const QUrl& url);
    static void createMetalCompatibleCGImageFromURL(const QUrl& url, CompletionHandler handler);
    static void createMetalCompatibleCGImageFromCGImage(const QImage& image, CompletionHandler handler);
    // 8 bits per component, RGB plus alpha, premultiplied, alpha last.
    static uint32_t defaultBitmapInfo() { return 1; }
    static QImage::Format defaultImageFormat() { return QImage::Format_RGBA8888_Premultiplied; }
    // An image with 8-bit components (floating-point pictures are converted).
    static QImage newCGImageFromNSImage(const QImage& image);
    // 32-bit ARGB (bytes A, R, G, B, premultiplied), 4 × width bytes per row; null for a null image.
    static PixelBufferRef createPixelBufferFromCGImage(const QImage& image);
    // The colour over the whole picture. 32-bit formats: 4 × width bytes per row in the format's
    // own byte order (premultiplied); other formats the converter can write get their own layout.
    // Null for an empty size or a format nothing can write.
    static PixelBufferRef createPixelBufferColor(const QColor& color, QSize size, OSType pixelFormat);
    // An 8-bit RGBA bitmap of the size with the image drawn over the whole of it (copy compositing).
    static QImage bitmapImageRepForImage(const QImage& image, QSize size);
    // JPEG of that bitmap at the quality factor (0..1); the error text is never set.
    static QByteArray bitmapImageDataForImage(const QImage& image, QSize size, double compressionFactor,
                                              QString* errorString);
};
