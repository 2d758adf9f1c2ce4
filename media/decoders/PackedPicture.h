#pragma once
// One packed uncompressed picture ('2vuy', 'v210', ...) over memory that already holds it, without a
// copy: the movie reader wraps its packets so, and the pixel-format decoder the data blocks of
// recorded clips.
#include <QString>
#include <functional>

#include "platform/media/FormatDescription.h"
#include "platform/media/PixelBuffer.h"

// The rows are size / height bytes apart (stored rows may be padded). Memory that cannot hold
// height rows of the format's pixels, or a format without a known packed layout, is refused with
// a text in *error. release runs exactly once: when the picture is let go, or at once on refusal.
PixelBufferRef packedPictureOverMemory(const VideoDimensions& dimensions, OSType pixelFormat, void* memory,
                                       size_t size, std::function<void()> release, QString* error = nullptr);
