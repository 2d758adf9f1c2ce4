#pragma once
// Draws of one render pass. Holds the device's scope from creation to endEncoding, so other
// threads using the device wait meanwhile.
//
// Bindings: fragment texture i is the sampler uniform texture<i> (i < 4); fragment bytes i the
// std140 uniform block FragmentBuffer<i>, vertex bytes i the block VertexBuffer<i> (i < 4).
// A block given fewer bytes than it declares is padded with zeros; one given none reads zeros.
#include <QByteArray>
#include <memory>

#include "platform/gpu/GpuDevice.h"
#include "platform/gpu/GpuRenderPassDescriptor.h"

class GpuCommandBuffer;
class GpuRenderPipelineState;

// MTLPrimitiveType numbers.
inline constexpr int MTLPrimitiveTypePoint = 0;
inline constexpr int MTLPrimitiveTypeLine = 1;
inline constexpr int MTLPrimitiveTypeLineStrip = 2;
inline constexpr int MTLPrimitiveTypeTriangle = 3;
inline constexpr int MTLPrimitiveTypeTriangleStrip = 4;

struct GpuViewport {
    double originX = 0, originY = 0, width = 0, height = 0, znear = 0, zfar = 1;
};

class GpuRenderCommandEncoder
{
public:
    ~GpuRenderCommandEncoder();
    GpuRenderCommandEncoder(const GpuRenderCommandEncoder&) = delete;
    GpuRenderCommandEncoder& operator=(const GpuRenderCommandEncoder&) = delete;

    void setLabel(const QString& label) { m_label = label; }
    void setRenderPipelineState(std::shared_ptr<GpuRenderPipelineState> state);
    void setViewport(const GpuViewport& viewport);
    void setFragmentTexture(std::shared_ptr<GpuTexture> texture, int index);
    // Textures are sampled nearest unless their binding asks for linear filtering (integer
    // formats always nearest).
    void setFragmentLinearFiltering(bool linear, int index);
    void setFragmentBytes(const void* bytes, size_t length, int index);
    void setVertexBytes(const void* bytes, size_t length, int index);
    // Failures (no pipeline, attachment formats that differ from the pipeline's, a GL error)
    // skip the draw and fail the command buffer.
    void drawPrimitives(int primitiveType, int vertexStart, int vertexCount);
    void endEncoding();

private:
    friend class GpuCommandBuffer;
    explicit GpuRenderCommandEncoder(std::shared_ptr<GpuCommandBuffer> buffer);
    bool begin(const GpuRenderPassDescriptor& pass);
    void bindBlock(int binding, const QByteArray& bytes, int blockSize, unsigned* buffer);

    std::shared_ptr<GpuCommandBuffer> m_buffer;
    std::unique_ptr<GpuDevice::Scope> m_scope;
    QString m_label;
    unsigned m_framebuffer = 0;
    MTLPixelFormat m_formats[kGpuMaxColorAttachments] = {};
    int m_targetWidth = 0;
    int m_targetHeight = 0;
    std::shared_ptr<GpuRenderPipelineState> m_pipeline;
    std::shared_ptr<GpuTexture> m_textures[4];
    bool m_linear[4] = {};
    QByteArray m_fragmentBytes[4];
    QByteArray m_vertexBytes[4];
    unsigned m_fragmentBuffers[4] = {};
    unsigned m_vertexBuffers[4] = {};
    bool m_ended = false;
};
