#pragma once
// A black picture for when there is nothing to show (no reader, an undecodable first frame, a
// still's padding): the engine base answers its class function from here, so media below the
// engines can make one too.
#include "platform/foundation/Error.h"
#include "platform/media/PixelBuffer.h"

// A new width × height buffer of pixelFormat filled with video black (PixelBuffer::fillBlack with
// a transparent alpha, so every RGB format is all zero bytes). ioSurfaceBacked puts it in a global
// SharedSurface another process can map. On failure (bad size, unknown format, no memory) it
// returns null and, when asked, sets *error to the platform's code and a description; *error is
// left alone on success.
PixelBufferRef createEmptyPixelBufferWithSize(int width, int height, OSType pixelFormat, bool ioSurfaceBacked,
                                              Error* error = nullptr);
