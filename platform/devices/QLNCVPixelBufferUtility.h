#pragma once
// Small pixel-buffer operations of the device layer: sizes of formats, sample buffers over
// captured pictures, copying a picture into part of another and painting a rectangle.
#include <QColor>
#include <QRect>
#include <QString>
#include <QVariantMap>

#include "platform/foundation/Error.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"

class QLNCVPixelBufferUtility
{
public:
    // Whole bytes per pixel, rounded up (2 for '2vuy', 4 for 32-bit ARGB, 3 for 'v210'); 0 when
    // unsupported.
    static int bytesPerPixelsForPixelFormat(OSType pixelFormat);
    // Real bytes per pixel ('v210' 128 / 48); 0 means unsupported.
    static double bytesPerPixelsForPixelFormat2(OSType pixelFormat);

    // A ready video sample buffer over the picture, with the timing (and propagated attachments)
    // of timingSource when given, else one frame of unknown timing; attachments are set on it.
    static bool createSampleBufferWithPixelBuffer(const PixelBufferRef& pixelBuffer,
                                                  const SampleBufferRef& timingSource,
                                                  const QVariantMap& attachments,
                                                  SampleBufferRef* outSampleBuffer, QString* outErrorString);

    // Copies source into destination with its top-left at rect's (clipped to the destination;
    // a rect smaller than the source clips the source). Same format: direct row copies, x
    // aligned down to the format's pixel group; other formats are converted first.
    static bool writePixelBuffer(const PixelBuffer& source, PixelBuffer& destination, const QRect& rect,
                                 Error* error = nullptr);

    // Paints rect (clipped, x aligned to the pixel group) with the colour: 8-bit and 10-bit 4:2:2
    // (BT.709 from 1280 pixels wide, BT.601 below, video range) and the 24/32-bit RGB orders.
    // False for other formats.
    static bool drawColorInRect(const QRect& rect, const QColor& color, PixelBuffer& pixelBuffer);

    // Bytes from the start of a row to pixel x of a packed format, x on the format's pixel group
    // ('v210' 6 pixels in 16 bytes, not the 48-pixel blocks its rows are padded to).
    static size_t byteOffsetForPixel(OSType pixelFormat, int x);

    // The colour as video-range Y, Cb, Cr at the bit depth.
    static void colorToYCbCr(const QColor& color, bool rec709, int bits, int* y, int* cb, int* cr);
};
