#pragma once
// A 2D texture of one pixel format, without mipmaps, sampled with nearest filtering and
// clamped to its edges. Row 0 is the first row in memory: uploads, renders and read-backs keep
// that order, so nothing is flipped anywhere.
#include <QString>
#include <memory>

#include "platform/foundation/Error.h"
#include "platform/gpu/GpuPixelFormat.h"
#include "platform/media/PixelBuffer.h"

class GpuDevice;
struct GpuTextureDescriptor;

class GpuTexture
{
public:
    ~GpuTexture();
    GpuTexture(const GpuTexture&) = delete;
    GpuTexture& operator=(const GpuTexture&) = delete;

    MTLPixelFormat pixelFormat() const { return m_format; }
    int width() const { return m_width; } // pixels
    int height() const { return m_height; }
    int texelWidth() const { return m_texelWidth; }
    unsigned usage() const { return m_usage; }
    QString label() const { return m_label; }
    void setLabel(const QString& label) { m_label = label; }
    const std::shared_ptr<GpuDevice>& device() const { return m_device; }

    // The whole texture from / into client memory in the format's byte layout; bytesPerRow
    // is at least texelWidth × bytes per texel.
    bool replaceRegion(const void* bytes, size_t bytesPerRow, Error* error = nullptr);
    bool getBytes(void* bytes, size_t bytesPerRow, Error* error = nullptr) const;

    // A texture made over a pixel-buffer plane (GpuTextureCache): the plane is uploaded when it
    // is made, and a command buffer that rendered into the texture writes the result back into
    // the plane when it completes, so the pair behaves like shared memory.
    const PixelBufferRef& backingPixelBuffer() const { return m_backing; }
    int backingPlane() const { return m_backingPlane; }
    bool uploadFromBacking(Error* error = nullptr);
    bool writeBackToBacking(Error* error = nullptr) const;

    unsigned glName() const { return m_name; }

private:
    friend class GpuDevice;
    friend class GpuTextureCache;
    GpuTexture() = default;
    // Reads through a framebuffer made for the call (GL reads only from framebuffers).
    bool readInScope(void* bytes, size_t bytesPerRow, Error* error) const;

    std::shared_ptr<GpuDevice> m_device;
    unsigned m_name = 0;
    MTLPixelFormat m_format = MTLPixelFormatInvalid;
    int m_width = 0;
    int m_height = 0;
    int m_texelWidth = 0;
    unsigned m_usage = 0;
    QString m_label;
    PixelBufferRef m_backing;
    int m_backingPlane = 0;
};
