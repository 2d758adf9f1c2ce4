#pragma once
// A debugging aid: raw frames dumped to numbered TIFF files in the background.
#include <QSize>
#include <QUrl>

#include "platform/media/PixelFormat.h"

class QLNImageUtil
{
public:
    // Copies (format '2vuy' ? 2 : 4) × width × height bytes of tightly packed rows at once, then
    // writes them on a background queue to "<folder>/Sample <n>.tiff" (n counts dumps in the
    // process, from 1) as 4-byte RGBA groups with the first and third byte swapped: a BGRA frame
    // reads as its colours, a '2vuy' frame as half-width false colour. Answers n, or 0 when
    // nothing was queued (no pixels, empty size).
    static int writeImageOfSize(QSize size, OSType bufferFormat, const void* pixels, const QUrl& url);
};
