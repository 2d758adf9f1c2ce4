/*
 * Blends two pictures by drawing one textured quad with the transition shader functions. The
 * object keeps the pipeline, both textures, the quad's vertices and the animation uniforms from
 * frame to frame, so a caller changes only what differs before the next draw. The pipeline must be
 * set up and both textures assigned first, because encoding refuses to start without them. A still
 * goes from render, which makes the target, through renderInto, which owns the command buffer and
 * the read back, to encode, which issues the draw; encode can also be called alone with a caller's
 * own buffer and pass.
 */
#include "playout/transitions/QLNTransitionShaderRenderer.h"

#include <cmath>
#include <cstring>

#include "core/video/QLNMetalShaderManager.h"
#include "core/video/QLNMetalUtilities.h"
#include "platform/gpu/GpuCommandBuffer.h"
#include "platform/gpu/GpuDevice.h"
#include "platform/gpu/GpuFunction.h"
#include "platform/gpu/GpuLibrary.h"
#include "platform/gpu/GpuRenderCommandEncoder.h"
#include "platform/gpu/GpuRenderPassDescriptor.h"
#include "platform/gpu/GpuRenderPipelineDescriptor.h"
#include "platform/gpu/GpuTexture.h"
#include "platform/gpu/GpuTextureDescriptor.h"

namespace
{
// Corners in triangle strip order: bottom left, top left, bottom right, top right. Positions have
// y up while texture rows count from the top, so y = -1 pairs with v = 1 and the pictures come out
// upright.
constexpr QLNTransitionVertex kSetUpVertices[4] = {
    {{-1, -1, 1, 0}, {0, 1}, {0, 1}, {0, 1}, {0, 0}},
    {{-1, 1, 1, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{1, -1, 1, 0}, {1, 1}, {1, 1}, {1, 1}, {0, 0}},
    {{1, 1, 1, 0}, {1, 0}, {1, 0}, {1, 0}, {0, 0}},
};

// The width written follows from the argument's type, which is why call sites cast their
// constants. The offset plus that width must stay within the 28 bytes, as nothing here checks it.
template <class T> void put(std::array<uint8_t, 28>& block, size_t at, T value)
{
    std::memcpy(block.data() + at, &value, sizeof(T));
}
} // namespace

QLNTransitionShaderRenderer::QLNTransitionShaderRenderer(std::shared_ptr<GpuDevice> device)
    : m_device(std::move(device))
{
    // Starts with a quad that fills the target, so drawing works without a fitting call.
    std::memcpy(m_vertices.data(), kSetUpVertices, sizeof(kSetUpVertices));
}

QLNTransitionShaderRenderer::~QLNTransitionShaderRenderer() = default;

bool QLNTransitionShaderRenderer::setupPipelineState(Error* error)
{
    if (!m_device) {
        setError(error, Error::make(QStringLiteral("GpuErrorDomain"), 1, QStringLiteral("No GPU device")));
        return false;
    }
    std::shared_ptr<GpuFunction> vertex, fragment;
    // The shared manager's library when it works on this device, else this device's own.
    std::shared_ptr<QLNMetalShaderManager> manager = QLNMetalShaderManager::sharedShaderManager();
    // Shader functions belong to the device that made them, so the shared manager's are used only
    // if it holds this very device.
    if (manager && manager->metalDevice() == m_device) {
        vertex = manager->functionWithName(QLNTransitionVertexFunctionName);
        fragment = manager->functionWithName(QLNTransitionFragmentFunctionName);
    } else if (std::shared_ptr<GpuLibrary> library = m_device->newDefaultLibrary(error)) {
        vertex = library->newFunctionWithName(QLNTransitionVertexFunctionName, error);
        if (vertex)
            fragment = library->newFunctionWithName(QLNTransitionFragmentFunctionName, error);
    }
    // An error already stored while loading the library or a function is more precise, so the
    // general one is written only when none is there.
    if (!vertex || !fragment) {
        if (error && error->isNull())
            *error = Error::make(QStringLiteral("GpuErrorDomain"), 2,
                                 QStringLiteral("The transition shader functions are missing"));
        return false;
    }
    GpuRenderPipelineDescriptor d;
    d.label = QStringLiteral("MetalShader Preview Texture Pipeline State");
    d.sampleCount = 1;
    d.vertexFunction = vertex;
    d.fragmentFunction = fragment;
    // Has to match the pixel format of the target in the render pass; render creates its targets
    // in this same format.
    d.colorAttachmentPixelFormats[0] = MTLPixelFormatBGRA8Unorm;
    m_pipeline = m_device->newRenderPipelineState(d, error);
    return m_pipeline != nullptr;
}

std::shared_ptr<GpuTexture>
QLNTransitionShaderRenderer::textureFromImage(const std::shared_ptr<GpuDevice>& device, const QImage& image,
                                              Error* error)
{
    if (!device || image.isNull()) {
        setError(error,
                 Error::make(QStringLiteral("GpuErrorDomain"), 3, QStringLiteral("No picture to load")));
        return nullptr;
    }
    // ARGB32 is B, G, R, A in memory on this little-endian machine: the BGRA8 layout.
    const QImage bgra = image.convertToFormat(QImage::Format_ARGB32);
    GpuTextureDescriptor d;
    d.pixelFormat = MTLPixelFormatBGRA8Unorm;
    d.width = bgra.width();
    d.height = bgra.height();
    d.usage = MTLTextureUsageShaderRead;
    // The row stride is passed along with the pixels because an image's rows may be longer than
    // width times four bytes.
    std::shared_ptr<GpuTexture> texture = device->newTexture(d, error);
    if (!texture || !texture->replaceRegion(bgra.constBits(), size_t(bgra.bytesPerLine()), error))
        return nullptr;
    return texture;
}

// Maps 0 to -1 and the full view size to 1. In a view 600 high, y = 75 becomes 75 / 600 * 2 - 1 =
// -0.75. A width or height of zero is replaced by 1 to avoid dividing by it.
QRectF QLNTransitionShaderRenderer::normalizedRect(const QRectF& rect, const QRectF& viewBounds)
{
    const double w = viewBounds.width() > 0 ? viewBounds.width() : 1;
    const double h = viewBounds.height() > 0 ? viewBounds.height() : 1;
    const double x0 = rect.left() / w * 2.0 - 1.0;
    const double y0 = rect.top() / h * 2.0 - 1.0;
    const double x1 = rect.right() / w * 2.0 - 1.0;
    const double y1 = rect.bottom() / h * 2.0 - 1.0;
    return QRectF(QPointF(x0, y0), QPointF(x1, y1));
}

void QLNTransitionShaderRenderer::updateVerticesPositionsForTextureSize(const QSizeF& textureSize,
                                                                        const QRectF& viewBounds)
{
    // An empty size has no aspect to keep, so the previous positions remain in use.
    if (textureSize.isEmpty() || viewBounds.isEmpty())
        return;
    // A 1920 x 1080 texture in an 800 x 600 view is fitted to 800 x 450 with its origin at (0,
    // 75), which gives x from -1 to 1 and y from -0.75 to 0.75.
    const QSizeF fitted = textureSize.scaled(viewBounds.size(), Qt::KeepAspectRatio);
    const QPointF origin(std::floor(viewBounds.x() + (viewBounds.width() - fitted.width()) / 2.0),
                         std::floor(viewBounds.y() + (viewBounds.height() - fitted.height()) / 2.0));
    const QRectF n = normalizedRect(QRectF(origin, fitted), viewBounds);
    // Bottom left, top left, bottom right, top right, y up as in the view's coordinates.
    const float xs[4] = {float(n.left()), float(n.left()), float(n.right()), float(n.right())};
    // QRectF calls the smaller y its top, which is the lower edge when y points up.
    const float ys[4] = {float(n.top()), float(n.bottom()), float(n.top()), float(n.bottom())};
    // Only positions change; the texture coordinates keep their values, so the whole picture is
    // scaled into the new rectangle.
    for (int i = 0; i < 4; ++i) {
        m_vertices[size_t(i)].position[0] = xs[i];
        m_vertices[size_t(i)].position[1] = ys[i];
        m_vertices[size_t(i)].position[2] = 1.0f;
        m_vertices[size_t(i)].position[3] = 0.0f;
    }
}

bool QLNTransitionShaderRenderer::encode(const std::shared_ptr<GpuCommandBuffer>& commandBuffer,
                                         const GpuRenderPassDescriptor& pass, float viewportWidth,
                                         float viewportHeight)
{
    if (!commandBuffer || !m_pipeline || !m_textureA || !m_textureB)
        return false;
    std::shared_ptr<GpuRenderCommandEncoder> encoder = commandBuffer->renderCommandEncoder(pass);
    if (!encoder)
        return false;
    // The same parameter block for both pictures, carrying texture A's pixel format.
    put(m_parameters, 0, 1.0f);
    // Writes a single byte; bytes 5 to 7 keep the zeros they were initialised with, and the next
    // field starts at 8.
    put(m_parameters, 4, uint8_t(1));
    put(m_parameters, 8, 1.0f);
    put(m_parameters, 12,
        uint32_t(QLNMetalUtilities::bufferFormatForMTLPixelFormat(m_textureA->pixelFormat())));
    put(m_parameters, 16, uint32_t(0));
    put(m_parameters, 20, int32_t(1));
    put(m_parameters, 24, uint32_t(0));
    static const uint8_t zeros[80] = {};
    encoder->setLabel(QStringLiteral("MetalShaderView RenderCommandEncoder"));
    encoder->setViewport(GpuViewport{0, 0, viewportWidth, viewportHeight, 0, 1});
    encoder->setRenderPipelineState(m_pipeline);
    encoder->setVertexBytes(m_vertices.data(), sizeof(QLNTransitionVertex) * 4, 0);
    encoder->setVertexBytes(zeros, sizeof(zeros), 1);
    encoder->setFragmentTexture(m_textureA, 0);
    encoder->setFragmentTexture(m_textureB, 1);
    encoder->setFragmentLinearFiltering(true, 0);
    encoder->setFragmentLinearFiltering(true, 1);
    encoder->setFragmentBytes(m_parameters.data(), m_parameters.size(), 0);
    encoder->setFragmentBytes(m_parameters.data(), m_parameters.size(), 1);
    encoder->setFragmentBytes(&m_uniforms, sizeof(m_uniforms), 2);
    // Four vertices as a strip make two triangles sharing the diagonal, which is why the vertex
    // order matters.
    encoder->drawPrimitives(MTLPrimitiveTypeTriangleStrip, 0, 4);
    // A command buffer can be committed only after its encoder has ended.
    encoder->endEncoding();
    return true;
}

QImage QLNTransitionShaderRenderer::render(int width, int height, Error* error)
{
    // These cases give a null image and leave the error as it was.
    if (!m_device || width <= 0 || height <= 0)
        return QImage();
    GpuTextureDescriptor d;
    d.pixelFormat = MTLPixelFormatBGRA8Unorm;
    d.width = width;
    d.height = height;
    d.usage = MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead;
    std::shared_ptr<GpuTexture> target = m_device->newTexture(d, error);
    if (!target)
        return QImage();
    // Has the same byte order as the BGRA8 target, so the rows can be read straight into it
    // without conversion.
    QImage out(width, height, QImage::Format_ARGB32);
    if (!renderInto(target, out.bits(), size_t(out.bytesPerLine()), error))
        return QImage();
    return out;
}

bool QLNTransitionShaderRenderer::renderInto(const std::shared_ptr<GpuTexture>& target, uint8_t* bytes,
                                             size_t bytesPerRow, Error* error)
{
    if (!m_device || !target)
        return false;
    GpuRenderPassDescriptor pass;
    pass.colorAttachments[0].texture = target;
    // Whatever a fitted quad leaves uncovered shows as opaque black instead of old target
    // contents.
    pass.colorAttachments[0].loadAction = MTLLoadActionClear;
    pass.colorAttachments[0].clearColor = GpuClearColor{0, 0, 0, 1};
    std::shared_ptr<GpuCommandBuffer> buffer = m_device->newCommandBuffer();
    if (!encode(buffer, pass, float(target->width()), float(target->height()))) {
        // Missing textures or a missing pipeline also end here, and then the error is filled only
        // if the buffer itself reports one.
        if (error && buffer && !buffer->error().isNull())
            *error = buffer->error();
        return false;
    }
    buffer->commit();
    if (buffer->status() == GpuCommandBufferStatus::Error) {
        setError(error, buffer->error());
        return false;
    }
    // Reached only when the draw did not report an error. The destination needs room for the
    // target's height times bytesPerRow.
    return target->getBytes(bytes, bytesPerRow, error);
}
