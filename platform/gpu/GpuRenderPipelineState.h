#pragma once
// A linked program with the attachment formats it renders into. Its fragment shader may read
// the uniforms vt_targetSize (ivec2, attachment 0's size in texels) and vt_targetFormat (int,
// attachment 0's pixel-format number), which the encoder sets for every draw.
#include <QString>
#include <memory>

#include "platform/gpu/GpuDevice.h"
#include "platform/gpu/GpuRenderPipelineDescriptor.h"

class GpuRenderPipelineState
{
public:
    QString label() const { return m_label; }
    MTLPixelFormat colorAttachmentPixelFormat(int index) const
    {
        return index >= 0 && index < kGpuMaxColorAttachments ? m_formats[index] : MTLPixelFormatInvalid;
    }
    const std::shared_ptr<GpuDevice>& device() const { return m_device; }
    const std::shared_ptr<GpuDevice::Program>& program() const { return m_program; }

private:
    friend class GpuDevice;
    GpuRenderPipelineState() = default;
    std::shared_ptr<GpuDevice> m_device;
    std::shared_ptr<GpuDevice::Program> m_program;
    QString m_label;
    MTLPixelFormat m_formats[kGpuMaxColorAttachments] = {};
};
