/*
 * Copies whole textures between client memory and OpenGL ES, and deletes the GL texture when the
 * object goes. replaceRegion uploads and getBytes reads back; both check the row stride first and
 * then take a device scope. Old GL errors are cleared before a transfer, so an error found
 * afterwards belongs to it. uploadFromBacking and writeBackToBacking send the memory of the
 * pixel-buffer plane through the same two methods.
 */
#include "platform/gpu/GpuTexture.h"

// gl2ext.h needs the core declarations first.
#include <GLES3/gl3.h>

#include <GLES2/gl2ext.h>

#include "platform/gpu/GpuDevice.h"
#include "platform/gpu/GpuError.h"

namespace
{
// GL may hold several error flags at once and glGetError returns one per call, hence the loop.
void clearGlErrors()
{
    while (glGetError() != GL_NO_ERROR) {
    }
}

// A transfer of whole rows: bytes to read or write, at least a texture row per bytesPerRow.
bool checkTransferRows(const void* bytes, size_t bytesPerRow, size_t rowBytes, const QString& what,
                       Error* error)
{
    // A row of 100 RGBA8 texels needs 400 bytes: a stride of 512 passes, 399 fails. A null pointer
    // fails with the same message, whatever the stride.
    if (bytes && bytesPerRow >= rowBytes)
        return true;
    setError(error,
             gpuError(GpuErrorInvalidArgument, QStringLiteral("Texture %1 needs %2 bytes per row, got %3")
                                                   .arg(what)
                                                   .arg(rowBytes)
                                                   .arg(bytesPerRow)));
    return false;
}

bool checkBacking(const PixelBufferRef& backing, Error* error)
{
    if (backing)
        return true;
    setError(error, gpuError(GpuErrorInvalidArgument, QStringLiteral("The texture has no pixel buffer")));
    return false;
}
} // namespace

GpuTexture::~GpuTexture()
{
    if (!m_name || !m_device)
        return;
    // glDeleteTextures acts on the current context, so the name is deleted only if the scope could
    // make this device's current.
    GpuDevice::Scope scope(*m_device);
    if (scope.isCurrent())
        glDeleteTextures(1, &m_name);
}

bool GpuTexture::replaceRegion(const void* bytes, size_t bytesPerRow, Error* error)
{
    const GpuPixelFormatInfo* f = gpuPixelFormatInfo(m_format);
    // Rows are measured in texels, which for the packed 4:2:2 format hold two pixels each. The
    // cast makes the product a size_t, not an int.
    if (!checkTransferRows(bytes, bytesPerRow, size_t(m_texelWidth) * f->bytesPerTexel,
                           QStringLiteral("upload"), error))
        return false;
    GpuDevice::Scope scope(*m_device);
    if (!scope.isCurrent()) {
        setError(error, gpuError(GpuErrorNoDevice, QStringLiteral("The GPU context is not available")));
        return false;
    }
    clearGlErrors();
    glBindTexture(GL_TEXTURE_2D, m_name);
    // GL counts the row length in texels, not bytes. With 4-byte texels a stride of 512 becomes
    // 128, while 510 cannot be expressed and takes the loop.
    if (bytesPerRow % size_t(f->bytesPerTexel) == 0) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(bytesPerRow / f->bytesPerTexel));
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m_texelWidth, m_height, f->dataFormat, f->dataType, bytes);
        // The row length is context state and would skew later uploads if it stayed set.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    } else {
        // A stride that is no whole number of texels: row by row.
        for (int y = 0; y < m_height; ++y)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, m_texelWidth, 1, f->dataFormat, f->dataType,
                            static_cast<const uint8_t*>(bytes) + size_t(y) * bytesPerRow);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    if (const GLenum e = glGetError(); e != GL_NO_ERROR) {
        setError(error,
                 gpuError(GpuErrorExecution,
                          QStringLiteral("Texture upload failed: %1").arg(GpuDevice::glErrorString(e))));
        return false;
    }
    return true;
}

bool GpuTexture::getBytes(void* bytes, size_t bytesPerRow, Error* error) const
{
    const GpuPixelFormatInfo* f = gpuPixelFormatInfo(m_format);
    if (!checkTransferRows(bytes, bytesPerRow, size_t(m_texelWidth) * f->bytesPerTexel,
                           QStringLiteral("read-back"), error))
        return false;
    GpuDevice::Scope scope(*m_device);
    if (!scope.isCurrent()) {
        setError(error, gpuError(GpuErrorNoDevice, QStringLiteral("The GPU context is not available")));
        return false;
    }
    return readInScope(bytes, bytesPerRow, error);
}

// The caller must hold the device scope and have checked the stride, as getBytes does. The texture
// is attached to a temporary framebuffer that exists only for this call.
bool GpuTexture::readInScope(void* bytes, size_t bytesPerRow, Error* error) const
{
    const GpuPixelFormatInfo* f = gpuPixelFormatInfo(m_format);
    clearGlErrors();
    GLint previous = 0;
    // Only the read binding is changed and later restored, so a framebuffer bound for drawing is
    // not disturbed.
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_name, 0);
    bool ok = glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (ok) {
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        // Same choice as for uploads, here with the pack setting. Padding between the end of a row
        // and the next one is not written.
        if (bytesPerRow % size_t(f->bytesPerTexel) == 0) {
            glPixelStorei(GL_PACK_ROW_LENGTH, GLint(bytesPerRow / f->bytesPerTexel));
            glReadPixels(0, 0, m_texelWidth, m_height, f->dataFormat, f->dataType, bytes);
            glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        } else {
            for (int y = 0; y < m_height; ++y)
                glReadPixels(0, y, m_texelWidth, 1, f->dataFormat, f->dataType,
                             static_cast<uint8_t*>(bytes) + size_t(y) * bytesPerRow);
        }
    }
    // Read before the clean-up, so the result covers the read-back only; the clean-up then runs on
    // success and failure alike.
    const GLenum e = glGetError();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previous));
    glDeleteFramebuffers(1, &framebuffer);
    if (!ok || e != GL_NO_ERROR) {
        // Formats whose layout GL cannot read back directly (R8Uint, R16Unorm on some drivers).
        setError(error,
                 gpuError(ok ? GpuErrorUnsupported : GpuErrorExecution,
                          QStringLiteral("Read-back of a %1 texture failed: %2")
                              .arg(QLatin1String(f->name), ok ? GpuDevice::glErrorString(e)
                                                              : QStringLiteral("incomplete framebuffer"))));
        return false;
    }
    return true;
}

// Passes the plane's own stride, so rows with padding are handled. A plane without a base address
// is refused by checkTransferRows.
bool GpuTexture::uploadFromBacking(Error* error)
{
    if (!checkBacking(m_backing, error))
        return false;
    return replaceRegion(m_backing->baseAddressOfPlane(m_backingPlane),
                         m_backing->bytesPerRowOfPlane(m_backingPlane), error);
}

// Overwrites the plane's rows with the texture's present contents, the reverse of
// uploadFromBacking. It takes the device scope itself through getBytes.
bool GpuTexture::writeBackToBacking(Error* error) const
{
    if (!checkBacking(m_backing, error))
        return false;
    return getBytes(m_backing->baseAddressOfPlane(m_backingPlane),
                    m_backing->bytesPerRowOfPlane(m_backingPlane), error);
}
