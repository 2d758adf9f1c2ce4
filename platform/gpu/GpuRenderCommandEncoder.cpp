/*
 * Turns the settings of one render pass into OpenGL ES calls. begin takes the device scope, builds
 * a framebuffer from the pass's attachments and clears those that ask for it. The setters for
 * pipeline, textures, filtering and bytes only store values; drawPrimitives checks the pipeline
 * against the attachments, binds everything and draws, so the order of those setters before a draw
 * does not matter. setViewport instead calls GL at once. endEncoding resets bindings, deletes the
 * pass's GL objects and gives up the scope. Errors are reported to the command buffer through
 * fail.
 */
#include "platform/gpu/GpuRenderCommandEncoder.h"

#include <GLES3/gl3.h>

#include <algorithm>

#include "platform/gpu/GpuCommandBuffer.h"
#include "platform/gpu/GpuError.h"
#include "platform/gpu/GpuPixelFormat.h"
#include "platform/gpu/GpuRenderPipelineState.h"
#include "platform/gpu/GpuTexture.h"

GpuRenderCommandEncoder::GpuRenderCommandEncoder(std::shared_ptr<GpuCommandBuffer> buffer)
    : m_buffer(std::move(buffer))
{
}

// An encoder dropped without endEncoding still gives up its GL objects and the scope here; after
// an explicit call this does nothing.
GpuRenderCommandEncoder::~GpuRenderCommandEncoder()
{
    endEncoding();
}

bool GpuRenderCommandEncoder::begin(const GpuRenderPassDescriptor& pass)
{
    const auto& device = m_buffer->device();
    m_scope = std::make_unique<GpuDevice::Scope>(*device);
    if (!m_scope->isCurrent()) {
        m_buffer->fail(gpuError(GpuErrorNoDevice, QStringLiteral("The GPU context is not available")));
        // With m_ended set, later calls of setViewport and drawPrimitives return before they reach
        // GL.
        m_ended = true;
        m_scope.reset();
        return false;
    }
    // Drains errors left by earlier GL calls, so the check at the end of this method sees only
    // those of this set-up.
    while (glGetError() != GL_NO_ERROR) {
    }
    glGenFramebuffers(1, &m_framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_framebuffer);
    GLenum drawBuffers[kGpuMaxColorAttachments];
    int count = 0;
    for (int i = 0; i < kGpuMaxColorAttachments; ++i) {
        const auto& attachment = pass.colorAttachments[i];
        // Unused slots stay GL_NONE so that the others keep their index: textures in slots 0 and 2
        // give attachment 0, none, attachment 2.
        drawBuffers[i] = GL_NONE;
        if (!attachment.texture)
            continue;
        const auto& texture = attachment.texture;
        const GpuPixelFormatInfo* f = gpuPixelFormatInfo(texture->pixelFormat());
        if (texture->device() != device || !f->renderable) {
            m_buffer->fail(gpuError(GpuErrorInvalidArgument,
                                    QStringLiteral("Colour attachment %1 cannot be rendered into").arg(i)));
            endEncoding();
            return false;
        }
        // count stays 0 until a texture is found, so the lowest used slot sets the target size.
        // The width is in texels, not pixels.
        if (count == 0) {
            m_targetWidth = texture->texelWidth();
            m_targetHeight = texture->height();
        }
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + i), GL_TEXTURE_2D,
                               texture->glName(), 0);
        drawBuffers[i] = GLenum(GL_COLOR_ATTACHMENT0 + i);
        m_formats[i] = texture->pixelFormat();
        // One past the highest used slot, not the number of textures: slots 0 and 2 give 3, the
        // length glDrawBuffers needs.
        count = i + 1;
        if (attachment.storeAction != MTLStoreActionDontCare)
            m_buffer->m_rendered.push_back(texture);
    }
    if (count == 0 || glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        m_buffer->fail(gpuError(GpuErrorUnsupported,
                                count ? QStringLiteral("The pass's attachments are not renderable together")
                                      : QStringLiteral("A render pass needs a colour attachment")));
        endEncoding();
        return false;
    }
    // Must come before the clears, because glClearBuffer takes a draw buffer index and relies on
    // this mapping.
    glDrawBuffers(count, drawBuffers);
    glViewport(0, 0, m_targetWidth, m_targetHeight);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    // Clears obey the scissor rectangle, so a test left enabled would restrict them to part of the
    // target.
    glDisable(GL_SCISSOR_TEST);
    for (int i = 0; i < count; ++i) {
        const auto& attachment = pass.colorAttachments[i];
        if (!attachment.texture || attachment.loadAction != MTLLoadActionClear)
            continue;
        const GpuPixelFormatInfo* f = gpuPixelFormatInfo(attachment.texture->pixelFormat());
        const auto& c = attachment.clearColor;
        // Integer attachments need the unsigned clear; the float one has undefined results on
        // them. The casts cut fractions, so 2.7 clears to 2.
        if (f->integer) {
            const GLuint v[4] = {GLuint(c.red), GLuint(c.green), GLuint(c.blue), GLuint(c.alpha)};
            glClearBufferuiv(GL_COLOR, i, v);
        } else {
            const GLfloat v[4] = {GLfloat(c.red), GLfloat(c.green), GLfloat(c.blue), GLfloat(c.alpha)};
            glClearBufferfv(GL_COLOR, i, v);
        }
    }
    if (const GLenum e = glGetError(); e != GL_NO_ERROR) {
        m_buffer->fail(
            gpuError(GpuErrorExecution,
                     QStringLiteral("Render pass set-up failed: %1").arg(GpuDevice::glErrorString(e))));
        endEncoding();
        return false;
    }
    return true;
}

// Nothing is checked here; drawPrimitives compares the device and formats of the pipeline at each
// draw.
void GpuRenderCommandEncoder::setRenderPipelineState(std::shared_ptr<GpuRenderPipelineState> state)
{
    m_pipeline = std::move(state);
}

// Replaces the full-target viewport set by begin and holds for the following draws. Fractions are
// cut, so a width of 99.9 becomes 99.
void GpuRenderCommandEncoder::setViewport(const GpuViewport& v)
{
    if (m_ended)
        return;
    glViewport(GLint(v.originX), GLint(v.originY), GLsizei(v.width), GLsizei(v.height));
    glDepthRangef(GLfloat(v.znear), GLfloat(v.zfar));
}

// An index outside 0 to 3 is ignored. The texture is held until it is replaced or encoding ends,
// and applies to each draw in between.
void GpuRenderCommandEncoder::setFragmentTexture(std::shared_ptr<GpuTexture> texture, int index)
{
    if (index >= 0 && index < 4)
        m_textures[index] = std::move(texture);
}

void GpuRenderCommandEncoder::setFragmentLinearFiltering(bool linear, int index)
{
    if (index >= 0 && index < 4)
        m_linear[index] = linear;
}

// Copies the bytes, so the caller may reuse its memory right after the call. A length of 0 empties
// the slot, and the block then reads zeros.
void GpuRenderCommandEncoder::setFragmentBytes(const void* bytes, size_t length, int index)
{
    if (index >= 0 && index < 4)
        m_fragmentBytes[index] = QByteArray(static_cast<const char*>(bytes), qsizetype(length));
}

void GpuRenderCommandEncoder::setVertexBytes(const void* bytes, size_t length, int index)
{
    if (index >= 0 && index < 4)
        m_vertexBytes[index] = QByteArray(static_cast<const char*>(bytes), qsizetype(length));
}

// Connects one uniform block to its binding point. A blockSize of 0 or less binds nothing. 12
// bytes for a 16-byte block gain four zero bytes, while longer data is uploaded whole. The GL
// buffer is made on first use, stored through the pointer and reused by later draws until
// endEncoding deletes it.
void GpuRenderCommandEncoder::bindBlock(int binding, const QByteArray& bytes, int blockSize, unsigned* buffer)
{
    if (blockSize <= 0)
        return;
    if (bytes.isEmpty()) {
        glBindBufferBase(GL_UNIFORM_BUFFER, GLuint(binding),
                         m_buffer->device()->zeroUniformBuffer(blockSize));
        return;
    }
    if (!*buffer)
        glGenBuffers(1, buffer);
    QByteArray padded = bytes;
    if (padded.size() < blockSize)
        padded.append(QByteArray(blockSize - padded.size(), '\0'));
    glBindBuffer(GL_UNIFORM_BUFFER, *buffer);
    // New storage for each draw: draws already issued still see the bytes they were given.
    glBufferData(GL_UNIFORM_BUFFER, padded.size(), padded.constData(), GL_STREAM_DRAW);
    glBindBufferBase(GL_UNIFORM_BUFFER, GLuint(binding), *buffer);
}

void GpuRenderCommandEncoder::drawPrimitives(int primitiveType, int vertexStart, int vertexCount)
{
    if (m_ended)
        return;
    if (!m_pipeline || m_pipeline->device() != m_buffer->device()) {
        m_buffer->fail(gpuError(GpuErrorInvalidArgument,
                                QStringLiteral("Draw without a render pipeline state of this device")));
        return;
    }
    // Unused slots are compared too: both sides must then be MTLPixelFormatInvalid, so a pipeline
    // with an additional output is refused.
    for (int i = 0; i < kGpuMaxColorAttachments; ++i) {
        if (m_pipeline->colorAttachmentPixelFormat(i) != m_formats[i]) {
            m_buffer->fail(gpuError(
                GpuErrorInvalidArgument,
                QStringLiteral("Colour attachment %1 has pixel format %2, the pipeline \"%3\" expects %4")
                    .arg(i)
                    .arg(m_formats[i])
                    .arg(m_pipeline->label())
                    .arg(m_pipeline->colorAttachmentPixelFormat(i))));
            return;
        }
    }
    GLenum mode;
    switch (primitiveType) {
    case MTLPrimitiveTypePoint:
        mode = GL_POINTS;
        break;
    case MTLPrimitiveTypeLine:
        mode = GL_LINES;
        break;
    case MTLPrimitiveTypeLineStrip:
        mode = GL_LINE_STRIP;
        break;
    case MTLPrimitiveTypeTriangle:
        mode = GL_TRIANGLES;
        break;
    case MTLPrimitiveTypeTriangleStrip:
        mode = GL_TRIANGLE_STRIP;
        break;
    default:
        m_buffer->fail(gpuError(GpuErrorInvalidArgument,
                                QStringLiteral("Unknown primitive type %1").arg(primitiveType)));
        return;
    }
    const auto& program = *m_pipeline->program();
    glUseProgram(program.name);
    // GL gives location -1 for a uniform the linked program does not use, and such a uniform is
    // skipped.
    if (program.targetSizeLocation >= 0)
        glUniform2i(program.targetSizeLocation, m_targetWidth, m_targetHeight);
    if (program.targetFormatLocation >= 0)
        glUniform1i(program.targetFormatLocation, GLint(m_formats[0]));
    for (int i = 0; i < 4; ++i) {
        glActiveTexture(GLenum(GL_TEXTURE0 + i));
        // An empty slot binds texture 0, so it does not keep the texture of an earlier draw.
        glBindTexture(GL_TEXTURE_2D, m_textures[i] ? m_textures[i]->glName() : 0);
        const GpuPixelFormatInfo* f =
            m_textures[i] ? gpuPixelFormatInfo(m_textures[i]->pixelFormat()) : nullptr;
        // Sampler 0 leaves the texture's own filtering in force. Integer textures count as
        // incomplete under linear filtering, so the linear request is dropped for them.
        glBindSampler(GLuint(i), m_linear[i] && f && !f->integer ? m_buffer->device()->linearSampler() : 0);
        bindBlock(i, m_fragmentBytes[i], program.fragmentBlockSize[i], &m_fragmentBuffers[i]);
        // Fragment blocks take binding points 0 to 3 and vertex blocks 4 to 7, so vertex bytes 2
        // go to point 6. The program's blocks must be assigned to the same points.
        bindBlock(4 + i, m_vertexBytes[i], program.vertexBlockSize[i], &m_vertexBuffers[i]);
    }
    glActiveTexture(GL_TEXTURE0);
    glDrawArrays(mode, vertexStart, vertexCount);
    if (const GLenum e = glGetError(); e != GL_NO_ERROR)
        m_buffer->fail(
            gpuError(GpuErrorExecution, QStringLiteral("Draw failed: %1").arg(GpuDevice::glErrorString(e))));
}

// Runs once; further calls return at once. begin also uses it to clean up after a failure, when
// only some of the GL objects exist.
void GpuRenderCommandEncoder::endEncoding()
{
    if (m_ended)
        return;
    m_ended = true;
    if (m_scope && m_scope->isCurrent()) {
        glUseProgram(0);
        for (int i = 0; i < 4; ++i) {
            glActiveTexture(GLenum(GL_TEXTURE0 + i));
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        glActiveTexture(GL_TEXTURE0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        if (m_framebuffer)
            glDeleteFramebuffers(1, &m_framebuffer);
        // Slots that were not used hold 0, which glDeleteBuffers ignores.
        glDeleteBuffers(4, m_fragmentBuffers);
        glDeleteBuffers(4, m_vertexBuffers);
    }
    m_framebuffer = 0;
    std::fill(std::begin(m_fragmentBuffers), std::end(m_fragmentBuffers), 0u);
    std::fill(std::begin(m_vertexBuffers), std::end(m_vertexBuffers), 0u);
    m_textures[0] = m_textures[1] = m_textures[2] = m_textures[3] = nullptr;
    std::fill(std::begin(m_linear), std::end(m_linear), false);
    m_pipeline.reset();
    // The scope goes last, since the deletions above need the context to be current.
    m_scope.reset();
}
