#pragma once
// Draws pictures A and B through the transition fragment shader on the GLES layer: the quad of
// four vertex records, the per-texture parameter blocks and the animation uniforms the shader
// reads. The preview view draws with it; so do the tools that render stills of a transition.
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <array>
#include <cstdint>
#include <memory>

#include "platform/foundation/Error.h"

class GpuCommandBuffer;
class GpuDevice;
class GpuRenderPipelineState;
class GpuTexture;
struct GpuRenderPassDescriptor;

// 16 bytes at fragment buffer 2.
struct QLNTransitionAnimationUniforms {
    float cutOff = 0.5f;
    int32_t type = 0;
    int32_t option = 0;
    uint32_t invertAnimation = 0; // a shader boolean: 4 bytes
};
static_assert(sizeof(QLNTransitionAnimationUniforms) == 16);

// 48 bytes at vertex buffer 0, four of them.
struct QLNTransitionVertex {
    float position[4];
    float fragCoord[2];
    float texCoordsA[2];
    float texCoordsB[2];
    float reserved[2];
};
static_assert(sizeof(QLNTransitionVertex) == 48);

inline const QString QLNTransitionVertexFunctionName =
    QStringLiteral("passThroughTextureAnimationVertexShader");
inline const QString QLNTransitionFragmentFunctionName =
    QStringLiteral("alphaTransition2DTextureFragmentShader");

class QLNTransitionShaderRenderer
{
public:
    explicit QLNTransitionShaderRenderer(std::shared_ptr<GpuDevice> device);
    ~QLNTransitionShaderRenderer();

    const std::shared_ptr<GpuDevice>& device() const { return m_device; }
    // The pipeline "MetalShader Preview Texture Pipeline State" on BGRA8; false with the error.
    bool setupPipelineState(Error* error);
    bool hasPipeline() const { return m_pipeline != nullptr; }

    // A BGRA8 texture with the picture's pixels (first row first).
    static std::shared_ptr<GpuTexture> textureFromImage(const std::shared_ptr<GpuDevice>& device,
                                                        const QImage& image, Error* error);
    std::shared_ptr<GpuTexture> textureA() const { return m_textureA; }
    std::shared_ptr<GpuTexture> textureB() const { return m_textureB; }
    void setTextureA(std::shared_ptr<GpuTexture> t) { m_textureA = std::move(t); }
    void setTextureB(std::shared_ptr<GpuTexture> t) { m_textureB = std::move(t); }

    QLNTransitionAnimationUniforms& uniforms() { return m_uniforms; }
    const std::array<QLNTransitionVertex, 4>& vertices() const { return m_vertices; }

    // The rectangle in normalised device coordinates (x and y from [0, view size] to [-1, 1]).
    static QRectF normalizedRect(const QRectF& rect, const QRectF& viewBounds);
    // Fits texture A's size into the bounds keeping its aspect, origin floored to whole points,
    // and writes the corners into the four vertex positions.
    void updateVerticesPositionsForTextureSize(const QSizeF& textureSize, const QRectF& viewBounds);

    // Encodes one draw of the quad into the pass (viewport of width × height); false when there
    // is nothing to draw with (no pipeline or textures) or the encoder cannot be made.
    bool encode(const std::shared_ptr<GpuCommandBuffer>& commandBuffer, const GpuRenderPassDescriptor& pass,
                float viewportWidth, float viewportHeight);
    // One frame into a new BGRA8 target of that size, read back (null on failure). The quad
    // covers the whole target unless fitted before.
    QImage render(int width, int height, Error* error = nullptr);
    // One frame into the given BGRA8 target, read back into the bytes (rows of bytesPerRow).
    bool renderInto(const std::shared_ptr<GpuTexture>& target, uint8_t* bytes, size_t bytesPerRow,
                    Error* error = nullptr);

private:
    std::shared_ptr<GpuDevice> m_device;
    std::shared_ptr<GpuRenderPipelineState> m_pipeline;
    std::shared_ptr<GpuTexture> m_textureA;
    std::shared_ptr<GpuTexture> m_textureB;
    QLNTransitionAnimationUniforms m_uniforms;
    std::array<QLNTransitionVertex, 4> m_vertices;
    std::array<uint8_t, 28> m_parameters{};
};
