/*
 * Turns four edge offsets into a rectangle once, in the constructor, and cuts that rectangle out
 * of each frame by pointer arithmetic. computeCropRect rounds the offsets so that position and
 * size come out even, and rectWithWidth does the subtraction. The base class calls
 * processSampleBuffer for a queued frame; it checks the rectangle against the real frame and the
 * pixel format before it computes an address, because m_cropRect is not recomputed when the
 * incoming size changes. isNoOp and the resulting field dominance are derived from the same
 * rectangle.
 */
#include "recorder/nodes/QLNCropNode.h"

#include <cmath>

#include "platform/devices/QLNCVPixelBufferUtility.h"
#include "recorder/nodes/QLNImageProcessingSettingsKeys.h"

namespace
{

using Keys = QLNImageProcessingSettingsKeys;

// A missing key, a null entry and text that is not a number all give 0.
int32_t offset(const QVariantMap& settings, const QString& key)
{
    return int32_t(settings.value(key, 0).toLongLong());
}

// Toward zero by one: a positive value down, zero or a negative value up.
int32_t stepTowardZero(int32_t v)
{
    return v > 0 ? v - 1 : v + 1;
}

QRectF computeCropRect(const QVariantMap& settings, const QSizeF& size)
{
    const int32_t W = int32_t(size.width()), H = int32_t(size.height());
    // Clearing the lowest bit rounds toward minus infinity (3 → 2, −3 → −4).
    const int32_t top = offset(settings, Keys::cropOffsetTop) & ~1;
    const int32_t left = offset(settings, Keys::cropOffsetLeft) & ~1;
    int32_t bottom = offset(settings, Keys::cropOffsetBottom);
    int32_t right = offset(settings, Keys::cropOffsetRight);
    // The edge that remains has to be even, not the offset: with H = 1080 a bottom of 3 leaves
    // 1077, so it becomes 2 and leaves 1078. With H = 1081 a bottom of 0 becomes 1, which cuts the
    // odd last line. As top is even too, the final height is even. Testing for != 0 also catches
    // the -1 that % gives for a negative odd number.
    if ((H - bottom) % 2 != 0)
        bottom = stepTowardZero(bottom);
    if ((W - right) % 2 != 0)
        right = stepTowardZero(right);
    return QLNCropNode::rectWithWidth(W, H, top, bottom, left, right);
}

QString cropRectText(const QRectF& r)
{
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

QLNCropNode::QLNCropNode(const QVariantMap& settingsDictionary, const QSizeF& incomingFrameSize)
    : QLNImageProcessingNode(settingsDictionary, incomingFrameSize)
{
    m_cropRect = computeCropRect(settingsDictionary, incomingFrameSize);
    takeSettings(settingsDictionary);
    m_mode = uint64_t(settingsDictionary.value(Keys::cropMode, 0).toLongLong());
    m_imageProcessingType = 0;
}

QRectF QLNCropNode::rectWithWidth(int32_t width, int32_t height, int32_t topOffset, int32_t bottomOffset,
                                  int32_t leftOffset, int32_t rightOffset)
{
    // Adding in double keeps two large offsets from overflowing int32_t. Offsets that together
    // exceed the frame give a negative width or height here, which processSampleBuffer refuses.
    return QRectF(leftOffset, topOffset, double(width) - (double(leftOffset) + rightOffset),
                  double(height) - (double(topOffset) + bottomOffset));
}

QStringList QLNCropNode::settingsKeys() const
{
    return {Keys::cropMode, Keys::cropOffsetTop, Keys::cropOffsetBottom, Keys::cropOffsetLeft,
            Keys::cropOffsetRight};
}

bool QLNCropNode::isNoOp() const
{
    // A frame with an odd side is not a no-op even with zero offsets: 1081 lines are cropped to
    // 1080.
    return m_cropRect == QRectF(QPointF(0, 0), incomingFrameSize());
}

int64_t QLNCropNode::resultingFrameFieldDominance() const
{
    const int64_t d = incomingFieldDominance();
    const int64_t top = int64_t(std::trunc(m_cropRect.y()));
    // Neighbouring lines belong to different fields, so a first line of 1 or 3 exchanges dominance
    // 1 and 2. Other values, such as 0, pass unchanged.
    if (top > 0 && top % 2 == 1 && (d == 1 || d == 2))
        return d == 1 ? 2 : 1;
    return d;
}

bool QLNCropNode::processSampleBuffer(const SampleBufferRef& input, SampleBufferRef* output,
                                      const QLNTimeValue*, QString* error)
{
    QString message;
    // A message forces false even when ok is true, so a failed step only has to set message.
    auto finish = [&](bool ok) {
        if (!message.isEmpty() && error)
            *error = QStringLiteral("Error: failed to crop (%1)").arg(message);
        return ok && message.isEmpty();
    };
    if (!input) {
        message = QStringLiteral("Can't process empty SampleBuffer");
        return finish(false);
    }
    const PixelBufferRef source = input->imageBuffer();
    if (!source) {
        message = QStringLiteral("Can't get ImageBuffer from SampleBuffer");
        return finish(false);
    }
    const OSType format = source->pixelFormatType();
    const int b = QLNCVPixelBufferUtility::bytesPerPixelsForPixelFormat(format);
    const QRect r(int(std::trunc(m_cropRect.x())), int(std::trunc(m_cropRect.y())), int(m_cropRect.width()),
                  int(m_cropRect.height()));
    // The output's memory must lie inside the input's: a rectangle from another frame size (or
    // from negative offsets) would reach outside it.
    if (r.width() <= 0 || r.height() <= 0 || !QRect(0, 0, source->width(), source->height()).contains(r)) {
        message = QStringLiteral("Crop rectangle %1 does not fit the frame of %2x%3")
                      .arg(cropRectText(m_cropRect))
                      .arg(source->width())
                      .arg(source->height());
        return finish(false);
    }
    const PixelFormatInfo* info = pixelFormatInfo(format);
    // One start address and one row length can describe only a single plane, and without a byte
    // count per pixel the left edge cannot be turned into an address.
    if (source->planeCount() > 1 || b == 0) {
        message = QStringLiteral("Pixel format %1 cannot be cropped in place").arg(pixelFormatString(format));
        return finish(false);
    }
    // Formats packed in groups of pixels (v210: 6 in 16 bytes) are addressed by whole groups.
    const int granularity = info ? std::max(1, info->pixelGranularity) : 1;
    if (r.x() % granularity != 0) {
        message = QStringLiteral("Crop left edge %1 is not on a pixel group of %2")
                      .arg(r.x())
                      .arg(pixelFormatString(format));
        return finish(false);
    }
    // With 6 pixels in 16 bytes, x = 12 lies 12 * 16 / 6 = 32 bytes into the row; no whole number
    // of bytes per pixel could express that.
    const size_t xBytes =
        granularity > 1 && info && info->planes[0].pixelsPerGroup > 1
            ? size_t(r.x()) * size_t(info->planes[0].bytesPerGroup) / size_t(info->planes[0].pixelsPerGroup)
            : size_t(r.x()) * size_t(b);

    const CVReturn lock = source->lockBaseAddress(kCVPixelBufferLock_ReadOnly);
    if (lock != kCVReturnSuccess) {
        message = QStringLiteral("Failed to lock PixelBuffer Sample (error: %1)").arg(lock);
        return finish(false);
    }
    // For x = 100, y = 4, 2 bytes a pixel and rows of 3840 bytes, start lies 4 * 3840 + 200 =
    // 15560 bytes in. The output keeps the source's row length, so each step to the next line
    // skips the columns cut off on both sides.
    uint8_t* start = source->baseAddress() + size_t(r.y()) * source->bytesPerRow() + xBytes;
    // The release callback holds the input until the output is gone.
    PixelBufferRef cropped = PixelBuffer::createWithBytes(r.width(), r.height(), format, start,
                                                          source->bytesPerRow(), [hold = source] {});
    if (cropped) {
        SampleBufferRef result;
        QString sampleError;
        if (QLNCVPixelBufferUtility::createSampleBufferWithPixelBuffer(cropped, input, sourceColorSettings(),
                                                                       &result, &sampleError)) {
            // Without an output pointer the new sample is dropped and the call still succeeds.
            if (output)
                *output = std::move(result);
        } else {
            message = sampleError;
        }
    }
    source->unlockBaseAddress(kCVPixelBufferLock_ReadOnly);
    // No buffer over the memory: the frame fails without a message.
    return finish(cropped != nullptr);
}
