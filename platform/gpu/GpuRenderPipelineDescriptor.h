#pragma once
#include <QString>
#include <memory>

#include "platform/gpu/GpuPixelFormat.h"

class GpuFunction;

inline constexpr int kGpuMaxColorAttachments = 8;

struct GpuRenderPipelineDescriptor {
    QString label;
    int sampleCount = 1; // only 1 is supported
    std::shared_ptr<GpuFunction> vertexFunction;
    std::shared_ptr<GpuFunction> fragmentFunction;
    // MTLPixelFormatInvalid where an attachment is unused.
    MTLPixelFormat colorAttachmentPixelFormats[kGpuMaxColorAttachments] = {};
};
