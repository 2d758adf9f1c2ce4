#pragma once
// One unit of GPU work. Encoders run their GL calls as they are made (inside the device's
// scope); commit finishes the work and writes every rendered texture that stands over a
// pixel-buffer plane back into that plane, then calls the completion handlers on the
// committing thread.
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/Error.h"

class GpuDevice;
class GpuTexture;
class GpuRenderCommandEncoder;
struct GpuRenderPassDescriptor;

enum class GpuCommandBufferStatus { NotEnqueued = 0, Committed = 2, Completed = 4, Error = 5 };

class GpuCommandBuffer : public std::enable_shared_from_this<GpuCommandBuffer>
{
public:
    QString label() const { return m_label; }
    void setLabel(const QString& label) { m_label = label; }
    const std::shared_ptr<GpuDevice>& device() const { return m_device; }

    // Null with the error kept (error()) when the attachments cannot be rendered into.
    std::shared_ptr<GpuRenderCommandEncoder> renderCommandEncoder(const GpuRenderPassDescriptor& pass);
    void addCompletedHandler(std::function<void(GpuCommandBuffer&)> handler);
    void commit();
    void waitUntilCompleted() {}

    GpuCommandBufferStatus status() const { return m_status; }
    // The first failure of an encoder or of the completion.
    const Error& error() const { return m_error; }

private:
    friend class GpuDevice;
    friend class GpuRenderCommandEncoder;
    GpuCommandBuffer() = default;
    void fail(const Error& error);

    std::shared_ptr<GpuDevice> m_device;
    QString m_label;
    GpuCommandBufferStatus m_status = GpuCommandBufferStatus::NotEnqueued;
    Error m_error;
    std::vector<std::shared_ptr<GpuTexture>> m_rendered;
    std::vector<std::function<void(GpuCommandBuffer&)>> m_handlers;
};
