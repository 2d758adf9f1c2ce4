#pragma once
// The preview views engines push pictures into (implemented by the operator interface). A
// preview handles its own threading: engines call it from their own threads.
#include "platform/media/PixelBuffer.h"

namespace engines
{

class QLNPreview;

// Told of every picture a preview accepts, on the thread that handed it over.
class QLNPreviewDelegate
{
public:
    virtual ~QLNPreviewDelegate() = default;
    virtual void previewDidUpdatePixelBuffer(QLNPreview* preview) = 0;
};

class QLNPreview
{
public:
    virtual ~QLNPreview() = default;
    // Null clears the picture.
    virtual void setPixelBuffer(const PixelBufferRef& pixelBuffer) = 0;
    virtual PixelBufferRef copyPixelBuffer() const = 0;
    // 1 progressive, 2 interlaced.
    virtual void setNumberOfFields(int fields) = 0;
    virtual void setNeedsDisplay() {}
    // Not owned; the owner clears it before it goes.
    virtual void setPreviewDelegate(QLNPreviewDelegate*) {}
};

} // namespace engines
