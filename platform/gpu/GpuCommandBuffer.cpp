/*
 * Hands out render encoders while the buffer is open; commit then finishes the GL work, writes
 * results back and settles the status. Failures met here go through fail, and the error it keeps
 * decides between Completed and Error. Once commit has begun, new encoders are refused.
 */
#include "platform/gpu/GpuCommandBuffer.h"

#include <GLES3/gl3.h>

#include "platform/gpu/GpuDevice.h"
#include "platform/gpu/GpuError.h"
#include "platform/gpu/GpuRenderCommandEncoder.h"
#include "platform/gpu/GpuTexture.h"

std::shared_ptr<GpuRenderCommandEncoder>
GpuCommandBuffer::renderCommandEncoder(const GpuRenderPassDescriptor& pass)
{
    if (m_status != GpuCommandBufferStatus::NotEnqueued) {
        fail(gpuError(GpuErrorInvalidArgument, QStringLiteral("The command buffer was already committed")));
        return nullptr;
    }
    std::shared_ptr<GpuRenderCommandEncoder> encoder(new GpuRenderCommandEncoder(shared_from_this()));
    if (!encoder->begin(pass))
        return nullptr;
    return encoder;
}

void GpuCommandBuffer::addCompletedHandler(std::function<void(GpuCommandBuffer&)> handler)
{
    if (handler)
        m_handlers.push_back(std::move(handler));
}

void GpuCommandBuffer::fail(const Error& error)
{
    // Later errors are dropped, so the one that started the trouble is reported.
    if (m_error.isNull())
        m_error = error;
}

void GpuCommandBuffer::commit()
{
    if (m_status != GpuCommandBufferStatus::NotEnqueued)
        return;
    m_status = GpuCommandBufferStatus::Committed;
    {
        GpuDevice::Scope scope(*m_device);
        if (!scope.isCurrent())
            fail(gpuError(GpuErrorNoDevice, QStringLiteral("The GPU context is not available")));
        else
            glFinish();
        for (const auto& texture : m_rendered) {
            Error e;
            // Once an error is held, the remaining textures are not written back.
            if (m_error.isNull() && texture->backingPixelBuffer() && !texture->writeBackToBacking(&e))
                fail(e);
        }
    }
    m_rendered.clear();
    m_status = m_error.isNull() ? GpuCommandBufferStatus::Completed : GpuCommandBufferStatus::Error;
    // Moved out first, so the loop stays valid if a handler adds another to this buffer.
    auto handlers = std::move(m_handlers);
    for (auto& handler : handlers)
        handler(*this);
}
