/*
 * Works on packed, single-plane pictures row by row, turning pixel positions into byte offsets and
 * moving bytes with memcpy. Both the copy and the fill look up the format's pixel group, align x
 * down to it and ask byteOffsetForPixel where to start in a row, so the left edge never splits
 * pixels that share chroma. The copy goes through a temporary picture when the formats differ; the
 * fill builds the bytes of one group, using colorToYCbCr for 4:2:2, and repeats them. Making a
 * sample buffer is separate: it wraps a picture with a format, timing and attachments. No state is
 * kept between calls.
 */
#include "platform/devices/QLNCVPixelBufferUtility.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/media/PixelTransfer.h"

double QLNCVPixelBufferUtility::bytesPerPixelsForPixelFormat2(OSType f)
{
    switch (f) {
    case kCVPixelFormatType_422YpCbCr8:
    case kCVPixelFormatType_422YpCbCr8_yuvs:
        return 2;
    case kCVPixelFormatType_32ARGB:
    case kCVPixelFormatType_32BGRA:
    case kCVPixelFormatType_32ABGR:
    case kCVPixelFormatType_32RGBA:
    case kCVPixelFormatType_30RGB:
    case kCVPixelFormatType_422YpCbCr16:
        return 4;
    case kCVPixelFormatType_24RGB:
    case kCVPixelFormatType_24BGR:
        return 3;
    case kCVPixelFormatType_422YpCbCr10:
        // 48 pixels take 128 bytes, about 2.67 each. The whole-number version rounds this to 3,
        // too coarse for offsets, so byteOffsetForPixel handles this format on its own.
        return 128.0 / 48.0;
    case kCVPixelFormatType_64ARGB:
    case kCVPixelFormatType_4444AYpCbCr16:
        return 8;
    default:
        return 0;
    }
}

int QLNCVPixelBufferUtility::bytesPerPixelsForPixelFormat(OSType f)
{
    return int(std::ceil(bytesPerPixelsForPixelFormat2(f)));
}

bool QLNCVPixelBufferUtility::createSampleBufferWithPixelBuffer(const PixelBufferRef& pixelBuffer,
                                                                const SampleBufferRef& timingSource,
                                                                const QVariantMap& attachments,
                                                                SampleBufferRef* outSampleBuffer,
                                                                QString* outErrorString)
{
    // Failures also empty the caller's output, so a buffer left there by an earlier call can't be
    // taken for a new one.
    auto fail = [&](const QString& text) {
        if (outErrorString)
            *outErrorString = text;
        if (outSampleBuffer)
            outSampleBuffer->reset();
        return false;
    };
    if (!pixelBuffer)
        return fail(QStringLiteral("No pixel buffer"));
    OSStatus status = 0;
    FormatDescriptionRef format = FormatDescription::createVideoForImageBuffer(
        pixelBuffer->pixelFormatType(), pixelBuffer->width(), pixelBuffer->height(),
        pixelBuffer->attachments(AttachmentMode::ShouldPropagate), &status);
    if (!format)
        return fail(QStringLiteral("Failed to create video format description (%1)").arg(status));
    SampleTimingInfo timing;
    // A source whose first timing entry can't be read is treated like no source: the reset drops
    // anything the failed call may have written.
    if (timingSource && timingSource->sampleTimingInfo(0, &timing) != 0)
        timing = SampleTimingInfo{};
    SampleBufferRef sb = SampleBuffer::createReadyWithImageBuffer(pixelBuffer, format, timing, &status);
    if (!sb)
        return fail(QStringLiteral("Failed to create video sample buffer (%1)").arg(status));
    if (timingSource)
        timingSource->propagateAttachments(*sb);
    // Set after the propagated ones, so for a key present in both the caller's value is the last
    // one written.
    for (auto it = attachments.begin(); it != attachments.end(); ++it)
        sb->setAttachment(it.key(), it.value());
    // A null output is allowed: the buffer is built, dropped, and the call still succeeds.
    if (outSampleBuffer)
        *outSampleBuffer = std::move(sb);
    return true;
}

bool QLNCVPixelBufferUtility::writePixelBuffer(const PixelBuffer& source, PixelBuffer& destination,
                                               const QRect& rect, Error* error)
{
    // One plane is required because the row copy below uses a single base address and stride.
    const PixelFormatInfo* info = pixelFormatInfo(destination.pixelFormatType());
    if (!info || info->planeCount != 1) {
        setError(error,
                 cvError(kCVReturnInvalidPixelFormat, QStringLiteral("Unsupported destination format")));
        return false;
    }
    // Owns the converted picture until the function returns; src may point into it, so it must
    // outlive the copy loop.
    PixelBufferRef converted;
    const PixelBuffer* src = &source;
    if (source.pixelFormatType() != destination.pixelFormatType()) {
        converted =
            PixelBuffer::create(source.width(), source.height(), destination.pixelFormatType(), {}, error);
        if (!converted)
            return false;
        PixelTransfer transfer;
        if (transfer.transferImage(source, *converted, error) != kCVReturnSuccess)
            return false;
        src = converted.get();
    }
    const int g = std::max(1, info->pixelGranularity);
    // Integer division drops the remainder: with a group of 6, x = 8 becomes 8 / 6 * 6 = 6.
    const int x0 = rect.x() / g * g;
    const int y0 = rect.y();
    // The smallest of three limits wins, and a rect width of zero or less means the full source
    // width. A 1920-wide source placed at 1800 in a 1920-wide destination copies 120 pixels.
    const int w =
        std::min({src->width(), destination.width() - x0, rect.width() > 0 ? rect.width() : src->width()});
    const int h = std::min(
        {src->height(), destination.height() - y0, rect.height() > 0 ? rect.height() : src->height()});
    // The test uses rect.x() and not x0, since division rounds toward zero and would hide a small
    // negative: -1 / 2 * 2 is 0. Negative origins are refused, not clipped.
    if (rect.x() < 0 || y0 < 0 || w <= 0 || h <= 0) {
        setError(error,
                 cvError(kCVReturnInvalidArgument, QStringLiteral("Rectangle outside the destination")));
        return false;
    }
    // The row size for w pixels can include padding, so it is capped at what is left of the row
    // after x0; without the cap a copy could run into the next row.
    const size_t bytes =
        std::min(minimumBytesPerRow(destination.pixelFormatType(), 0, w),
                 destination.bytesPerRow() - byteOffsetForPixel(destination.pixelFormatType(), x0));
    const size_t dstOffset = byteOffsetForPixel(destination.pixelFormatType(), x0);
    for (int row = 0; row < h; ++row)
        std::memcpy(destination.baseAddress() + size_t(y0 + row) * destination.bytesPerRow() + dstOffset,
                    src->baseAddress() + size_t(row) * src->bytesPerRow(), bytes);
    return true;
}

size_t QLNCVPixelBufferUtility::byteOffsetForPixel(OSType f, int x)
{
    // Whole groups only: x = 12 gives 12 / 6 * 16 = 32 bytes, and an x inside a group gives that
    // group's start.
    if (f == kCVPixelFormatType_422YpCbCr10)
        return size_t(x / 6) * 16;
    return size_t(x) * size_t(bytesPerPixelsForPixelFormat(f));
}

// Derives luma from the weights, then scales the blue and red differences to -0.5..0.5 before
// moving them to video range. Taking kg as the remainder makes the weights add up to 1, so greys
// get neutral chroma. In 8 bits white gives 235, 128, 128; pure red in BT.709 gives 63, 102, 240.
void QLNCVPixelBufferUtility::colorToYCbCr(const QColor& color, bool rec709, int bits, int* y, int* cb,
                                           int* cr)
{
    const double r = color.redF(), g = color.greenF(), b = color.blueF();
    const double kr = rec709 ? 0.2126 : 0.299, kb = rec709 ? 0.0722 : 0.114, kg = 1.0 - kr - kb;
    const double Y = kr * r + kg * g + kb * b;
    const double Cb = (b - Y) / (2.0 * (1.0 - kb));
    const double Cr = (r - Y) / (2.0 * (1.0 - kr));
    // Levels are defined for 8 bits and multiplied up: at 10 bits the scale is 4 and white luma is
    // 940. Depths below 8 would make the shift count negative.
    const double scale = double(1 << (bits - 8));
    *y = int(std::lround((16.0 + 219.0 * Y) * scale));
    *cb = int(std::lround((128.0 + 224.0 * Cb) * scale));
    *cr = int(std::lround((128.0 + 224.0 * Cr) * scale));
}

bool QLNCVPixelBufferUtility::drawColorInRect(const QRect& rect, const QColor& color, PixelBuffer& pb)
{
    const OSType f = pb.pixelFormatType();
    const PixelFormatInfo* info = pixelFormatInfo(f);
    if (!info || info->planeCount != 1)
        return false;
    const int g = std::max(1, info->pixelGranularity);
    // Clipping first keeps the rows inside the picture; a rect wholly outside leaves nothing to
    // paint and counts as success.
    QRect r = rect.intersected(QRect(0, 0, pb.width(), pb.height()));
    if (r.isEmpty())
        return true;
    const int x0 = r.x() / g * g;
    // The right edge rounds up to a whole group, so neighbours in a partly covered group are
    // painted too. With g = 6, x = 7 and width 4, right() is 10, x0 is 6, x1 is 12 and one group
    // is written.
    const int x1 = std::min((r.right() + g) / g * g, (pb.width() + g - 1) / g * g);
    const int groups = (x1 - x0) / g;
    // Sixteen bytes fit the largest group written here, the six pixels of 10-bit 4:2:2.
    uint8_t pattern[16];
    size_t patternBytes = 0;
    const bool rec709 = pb.width() >= 1280;
    switch (f) {
    case kCVPixelFormatType_422YpCbCr8: {
        int y, cb, cr;
        colorToYCbCr(color, rec709, 8, &y, &cb, &cr);
        // Two pixels share one Cb and one Cr, in the order Cb Y Cr Y.
        const uint8_t p[4] = {uint8_t(cb), uint8_t(y), uint8_t(cr), uint8_t(y)};
        std::memcpy(pattern, p, 4);
        patternBytes = 4;
        break;
    }
    case kCVPixelFormatType_422YpCbCr10: {
        int y, cb, cr;
        colorToYCbCr(color, rec709, 10, &y, &cb, &cr);
        // Six pixels in four little-endian words: Cb Y Cr / Y Cb Y / Cr Y Cb / Y Cr Y.
        const uint32_t w[4] = {uint32_t(cb) | uint32_t(y) << 10 | uint32_t(cr) << 20,
                               uint32_t(y) | uint32_t(cb) << 10 | uint32_t(y) << 20,
                               uint32_t(cr) | uint32_t(y) << 10 | uint32_t(cb) << 20,
                               uint32_t(y) | uint32_t(cr) << 10 | uint32_t(y) << 20};
        // Shifting out the low byte first gives little-endian words whatever the byte order of the
        // host.
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 4; ++k)
                pattern[i * 4 + k] = uint8_t(w[i] >> (8 * k));
        patternBytes = 16;
        break;
    }
    case kCVPixelFormatType_32BGRA:
    case kCVPixelFormatType_32ARGB:
    case kCVPixelFormatType_32RGBA:
    case kCVPixelFormatType_32ABGR:
    case kCVPixelFormatType_24RGB:
    case kCVPixelFormatType_24BGR: {
        const uint8_t R = uint8_t(color.red()), G = uint8_t(color.green()), B = uint8_t(color.blue()),
                      A = uint8_t(color.alpha());
        const uint8_t* order = nullptr;
        uint8_t bgra[4] = {B, G, R, A}, argb[4] = {A, R, G, B}, rgba[4] = {R, G, B, A},
                abgr[4] = {A, B, G, R};
        uint8_t rgb[3] = {R, G, B}, bgr[3] = {B, G, R};
        patternBytes = 4;
        if (f == kCVPixelFormatType_32BGRA)
            order = bgra;
        else if (f == kCVPixelFormatType_32ARGB)
            order = argb;
        else if (f == kCVPixelFormatType_32RGBA)
            order = rgba;
        else if (f == kCVPixelFormatType_32ABGR)
            order = abgr;
        else {
            patternBytes = 3;
            order = f == kCVPixelFormatType_24RGB ? rgb : bgr;
        }
        std::memcpy(pattern, order, patternBytes);
        break;
    }
    default:
        return false;
    }
    const size_t offset = byteOffsetForPixel(f, x0);
    for (int row = r.y(); row <= r.bottom(); ++row) {
        uint8_t* d = pb.baseAddress() + size_t(row) * pb.bytesPerRow() + offset;
        // The first row must be complete before the others, which use it as their source.
        if (row == r.y()) {
            for (int i = 0; i < groups; ++i)
                std::memcpy(d + size_t(i) * patternBytes, pattern, patternBytes);
        } else {
            // Later rows copy the first: one memcpy per row.
            std::memcpy(d, pb.baseAddress() + size_t(r.y()) * pb.bytesPerRow() + offset,
                        size_t(groups) * patternBytes);
        }
    }
    return true;
}
