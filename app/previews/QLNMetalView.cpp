/*
 * Draws one texture, zoomed and scrolled, into an off-screen drawable on the GPU and paints the
 * result into the widget. Setters store the texture under m_lock, raise atomic flags and ask the
 * main queue for a paint. The paint runs drawInMTKView, which refreshes the texture if asked,
 * copies it over when it belongs to another device, sends deinterlaced and v210 pictures through a
 * first pass, and applies the projection of m_graphicContext in the final one. The drawable is
 * then read back into m_drawableImage, which later paints show again until m_shouldRedraw is
 * raised.
 */
#include "app/previews/QLNMetalView.h"

#include <QNativeGestureEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>
#include <cmath>

#include "app/previews/QLNPreviewConsole.h"
#include "app/previews/QLNPreviewDefaults.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/VariantNumbers.h"
#include "platform/gpu/GpuRenderCommandEncoder.h"
#include "platform/gpu/GpuRenderPassDescriptor.h"
#include "platform/gpu/GpuRenderPipelineDescriptor.h"
#include "platform/gpu/GpuTextureDescriptor.h"

namespace app
{
namespace
{

// Packs four characters with the first in the top byte: "v210" gives 0x76323130. Going through
// uint8_t keeps a negative char from spreading its sign over the other bytes.
constexpr uint32_t metalFourCC(const char (&c)[5])
{
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint32_t(uint8_t(c[3]));
}

// These names are looked up in the library that setup loads, so they have to match its functions
// exactly.
const QString kMetalPassThroughVertex = QStringLiteral("passThroughVertexShader");
const QString kMetalPassThroughFragment = QStringLiteral("passThrough2DTextureFragmentShader");
const QString kMetalYuv8Fragment = QStringLiteral("yuv8bits2rgba2DTextureFragmentShader");
const QString kMetalYuv10Fragment = QStringLiteral("yuv10bits2rgba2DTextureFragmentShader");
const QString kMetalDeinterlaceTopFragment = QStringLiteral("deinterlaceTop2DTextureFragmentShader");
// The first field of a packed 4:2:2 source, converted as it is taken.
const QString kMetalDeinterlaceTopPackedFragment =
    QStringLiteral("deinterlaceTopPacked2DTextureFragmentShader");

// Fills a quad covering the whole target, in triangle-strip order: bottom left, top left, bottom
// right, top right. The vertical texture coordinate is 1 at y = -1, which puts the picture's first
// row at the top.
void startQuad(std::array<QLNMetalVertex, 4>& quad)
{
    const float positions[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    const float texCoords[4][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}};
    for (int i = 0; i < 4; ++i)
        quad[size_t(i)] = QLNMetalVertex{{positions[i][0], positions[i][1], 1, 0},
                                         {0, 0, 0, 1},
                                         {texCoords[i][0], texCoords[i][1]},
                                         {0, 0}};
}

} // namespace

void QLNMetalView::initializeClass()
{
    static std::once_flag once;
    std::call_once(once, [] { registerPreviewDefaults(UserDefaults::standardUserDefaults()); });
}

QLNMetalView::QLNMetalView(QWidget* parent, std::shared_ptr<GpuDevice> device)
    : QWidget(parent), m_device(std::move(device))
{
    // Comes before the preferences are read below, so that their registered defaults are already
    // there.
    initializeClass();
    // Qt no longer clears the background before a paint, so paintEvent has to fill the widget
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_self = this;
    // setupInit
    if (!m_device)
        m_device = GpuDevice::createSystemDefaultDevice();
    m_lastFPSTime = dispatch::hostTimeSeconds();
    m_graphicContext.setName(QStringLiteral("Metal Preview Context"));
    m_graphicContext.setIsScreenPreview(true);
    m_graphicContext.setZoomValue(1.0);
    m_graphicContext.sizeToFit();
    m_graphicContext.setFlipHorizontal(false);
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // The signal reports later changes; the loop below feeds the present values through the same
    // handler.
    m_defaultsConnection = connect(&defaults, &UserDefaults::valueChanged, this,
                                   [this](const QString& key) { preferenceChanged(key); });
    for (const QString& key : {kPreviewRefresh, kPreviewHighQuality, kPreviewDeinterlace})
        preferenceChanged(key);
    // A virtual call in a constructor stays in this class, so a subclass has to run its own setup
    // afterwards. When this is false, drawInMTKView returns at once and the widget stays black.
    m_valid = m_device && setup();
}

QLNMetalView::~QLNMetalView()
{
    // Ends the handler while the members it writes still exist; QObject's destructor would drop
    // the connection after they are gone.
    disconnect(m_defaultsConnection);
}

// Needs m_device, which the constructor checks before calling.
bool QLNMetalView::setup()
{
    Error e;
    m_library = m_device->newDefaultLibrary(&e);
    if (!m_library) {
        previewConsole(
            QStringLiteral("!!!Failed to load the shader library: %1").arg(e.localizedDescription()));
        return false;
    }
    // The first pass keeps these clip-space corners. The positions in m_vertices are replaced by
    // picture pixels at a draw, while their texture coordinates stay.
    startQuad(m_firstPassVertices);
    startQuad(m_vertices);
    return true;
}

void QLNMetalView::preferenceChanged(const QString& key)
{
    const QVariant value = UserDefaults::standardUserDefaults().value(key);
    // A missing or non-numeric value leaves the present setting as it is.
    if (!isNumberVariant(value, VariantBooleans::AreNumbers, VariantCharacters::AreNotNumbers))
        return;
    if (key == kPreviewRefresh) {
        const double n = value.toDouble();
        // The preference is a rate and the member an interval: 25 per second gives 0.04 s. 0 stays
        // 0, which turns the limit off and avoids the division.
        setRefreshInterval(n == 0 ? 0 : 1.0 / n);
    } else if (key == kPreviewHighQuality) {
        m_samplerFilter.store(value.toBool() ? 1 : 0);
    } else if (key == kPreviewDeinterlace) {
        // The pipelines follow at the next draw.
        setDeinterlacingRequested(value.toBool());
    }
}

double QLNMetalView::refreshInterval() const
{
    return m_refreshInterval.load();
}

void QLNMetalView::setRefreshInterval(double seconds)
{
    m_refreshInterval.store(seconds);
}

void QLNMetalView::setDescription(const QString& description)
{
    std::lock_guard lk(m_lock);
    m_description = description;
}

QString QLNMetalView::description() const
{
    std::lock_guard lk(m_lock);
    return m_description;
}

// --- textures ---

void QLNMetalView::setTextureToRender(std::shared_ptr<GpuTexture> texture, bool redraw)
{
    {
        std::lock_guard lk(m_lock);
        // A packed frame's texture is narrower than its picture: the buffer has the width.
        const PixelBufferRef& backing = texture ? texture->backingPixelBuffer() : PixelBufferRef();
        // 0 stands for no backing buffer; the draw then falls back to the texture's own width.
        m_textureToRenderOriginalWidth = backing ? unsigned(backing->width()) : 0;
        m_textureToRender = std::move(texture);
    }
    m_lastUpdateTimestamp.store(dispatch::hostTimeSeconds());
    // A redraw already asked for is kept when the caller passes false.
    m_shouldRedraw.store(redraw || m_shouldRedraw.load());
    unpauseIfOnScreen();
}

// Swaps the texture alone: the width, the timestamp and the redraw flag stay. This is the form for
// use inside a draw, where asking for another paint would be wasted.
void QLNMetalView::setTextureToRender(std::shared_ptr<GpuTexture> texture)
{
    std::lock_guard lk(m_lock);
    m_textureToRender = std::move(texture);
}

std::shared_ptr<GpuTexture> QLNMetalView::textureToRender() const
{
    std::lock_guard lk(m_lock);
    return m_textureToRender;
}

unsigned QLNMetalView::textureToRenderOriginalWidth() const
{
    std::lock_guard lk(m_lock);
    return m_textureToRenderOriginalWidth;
}

void QLNMetalView::setTextureToRenderOriginalWidth(unsigned width)
{
    std::lock_guard lk(m_lock);
    m_textureToRenderOriginalWidth = width;
}

std::shared_ptr<GpuTexture> QLNMetalView::textureOnThisDevice(const std::shared_ptr<GpuTexture>& texture)
{
    // Another device's texture names nothing in this one's context: its picture is copied into a
    // texture of this device, from the pixel buffer it was rendered into when it has one (written
    // back when its commands completed), else read back through its own device.
    if (!texture || texture->device() == m_device)
        return texture;
    const GpuPixelFormatInfo* info = gpuPixelFormatInfo(texture->pixelFormat());
    // A null result is drawn like a missing texture, as black.
    if (!info)
        return nullptr;
    // The copy is reused while format and size match, so a steady stream of frames allocates no
    // new texture.
    if (!m_broughtOver || m_broughtOver->pixelFormat() != texture->pixelFormat() ||
        m_broughtOver->width() != texture->width() || m_broughtOver->height() != texture->height()) {
        GpuTextureDescriptor d;
        d.pixelFormat = texture->pixelFormat();
        d.width = texture->width();
        d.height = texture->height();
        d.usage = MTLTextureUsageShaderRead;
        d.label = QStringLiteral("MetalView Mixer Texture");
        m_broughtOver = m_device->newTexture(d);
        if (!m_broughtOver)
            return nullptr;
    }
    const PixelBufferRef& backing = texture->backingPixelBuffer();
    bool copied = false;
    // The buffer's rows stand in for the texture's when both have the same height; otherwise the
    // texture is read through its own device.
    if (backing && backing->height() == texture->height()) {
        // The base address may be read by the CPU between lock and unlock, so the upload has to
        // finish before the unlock below.
        backing->lockBaseAddress(kCVPixelBufferLock_ReadOnly);
        const int plane = texture->backingPlane();
        const uint8_t* bytes =
            backing->isPlanar() ? backing->baseAddressOfPlane(plane) : backing->baseAddress();
        const size_t rowBytes =
            backing->isPlanar() ? backing->bytesPerRowOfPlane(plane) : backing->bytesPerRow();
        copied = bytes && m_broughtOver->replaceRegion(bytes, rowBytes);
        backing->unlockBaseAddress(kCVPixelBufferLock_ReadOnly);
    } else {
        // Rows are packed without padding here, and texelWidth counts stored texels, which can
        // differ from the pixel width in packed formats.
        const size_t rowBytes = size_t(texture->texelWidth()) * size_t(info->bytesPerTexel);
        m_broughtOverBytes.resize(rowBytes * size_t(texture->height()));
        copied = texture->getBytes(m_broughtOverBytes.data(), rowBytes) &&
                 m_broughtOver->replaceRegion(m_broughtOverBytes.data(), rowBytes);
    }
    // After a failed copy m_broughtOver may still hold an earlier picture, so null is returned in
    // its place.
    return copied ? m_broughtOver : nullptr;
}

// With an interval of 0.04 s and the last update at 10.00, this is false at 10.03 and true at
// 10.05. An interval of 0 lets every frame through.
bool QLNMetalView::isTextureOutDated() const
{
    return m_refreshInterval.load() <= dispatch::hostTimeSeconds() - m_lastUpdateTimestamp.load();
}

// Callers may be on other threads, while update() belongs to the main one. The paint is asked for
// even when the view stays paused, as paintEvent also draws a paused view whose redraw flag is up.
void QLNMetalView::unpauseIfOnScreen()
{
    onMain([this] {
        if (m_paused.load() && m_isOnScreen.load())
            m_paused.store(false);
        update();
    });
}

void QLNMetalView::viewDidAppear()
{
    m_isOnScreen.store(true);
    // Picks up the present size and pixel ratio and raises the redraw flag, so the view draws on
    // appearing without waiting for a new frame.
    drawableSizeWillChange((QSizeF(size()) * devicePixelRatioF()).toSize());
    m_paused.store(false);
    update();
}

void QLNMetalView::viewDidDisappear()
{
    m_isOnScreen.store(false);
    m_paused.store(true);
}

void QLNMetalView::setCommandBufferFactory(std::function<std::shared_ptr<GpuCommandBuffer>()> factory)
{
    m_commandBufferFactory = std::move(factory);
}

// --- geometry ---

void QLNMetalView::drawableSizeWillChange(QSize size)
{
    // The size is in device pixels. The drawable itself is remade at the next draw, when
    // drawable() sees that the size differs.
    m_viewportSize = size;
    m_graphicContext.setViewSize(QSizeF(size));
    m_graphicContext.setScaleFactor(devicePixelRatioF());
    m_shouldRedraw.store(true);
}

void QLNMetalView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    drawableSizeWillChange((QSizeF(size()) * devicePixelRatioF()).toSize());
    update();
}

// Maps a rectangle into the range -1 to 1. In bounds of 100 by 100, a rectangle at 0, 0 of 50 by
// 100 gives x = -1, y = -1, width 1 and height 2. The bounds must not be empty, and their origin
// is not subtracted.
QRectF QLNMetalView::normalizedRect(const QRectF& rect, const QRectF& bounds)
{
    const double x = rect.left() / bounds.width() * 2 - 1;
    const float y = float(rect.top() / bounds.height() * 2 - 1);
    const double w = rect.right() / bounds.width() * 2 - 1 - x;
    const float h = float(rect.bottom() / bounds.height() * 2 - 1) - y;
    return QRectF(x, double(y), w, double(h));
}

// Writes the corners in picture pixels, in the same order as startQuad so that they still match
// the texture coordinates. The projection matrix later takes them to clip space.
void QLNMetalView::updateVerticesPositionsForTextureSize(QSizeF size)
{
    const float corners[4][2] = {{0, 0},
                                 {0, float(size.height())},
                                 {float(size.width()), 0},
                                 {float(size.width()), float(size.height())}};
    for (size_t i = 0; i < 4; ++i) {
        m_vertices[i].position[0] = corners[i][0];
        m_vertices[i].position[1] = corners[i][1];
    }
}

// Widget coordinates grow downwards and the graphic context's upwards: in a widget 400 high, y =
// 100 becomes 300.
QPointF QLNMetalView::viewPoint(QPointF widgetPoint) const
{
    return QPointF(widgetPoint.x(), height() - widgetPoint.y());
}

void QLNMetalView::setZoomValue(double zoom, QPointF point)
{
    const double fit = m_graphicContext.zoomThatFit();
    // The zoom runs from the whole picture fitting to ten times that: with a fit of 0.5, a request
    // for 8 becomes 5.
    zoom = std::clamp(zoom, fit, 10 * fit);
    // The point is converted before the zoom changes, so it names the spot in the picture that lay
    // under the pointer.
    m_graphicContext.setZoomValue(zoom, m_graphicContext.convertPoint(point));
}

void QLNMetalView::magnifyWithEvent(double magnification, QPointF point)
{
    const QRectF before = m_graphicContext.orthoRect();
    // A gesture step of 0.05 adds 1 to the zoom value, before the clamp in setZoomValue.
    setZoomValue(m_graphicContext.zoomValue() + magnification * 20, point);
    // At a zoom limit the visible rectangle stays the same and no redraw is asked for.
    if (m_graphicContext.orthoRect() != before) {
        m_shouldRedraw.store(true);
        update();
    }
}

void QLNMetalView::wheelEvent(QWheelEvent* event)
{
    const QRectF before = m_graphicContext.orthoRect();
    // One notch of a wheel counts as ten lines of a trackpad's scroll.
    const QPointF delta =
        event->pixelDelta().isNull() ? QPointF(event->angleDelta()) / 12.0 : QPointF(event->pixelDelta());
    const double fit = m_graphicContext.zoomThatFit();
    if (event->modifiers() & Qt::ShiftModifier) {
        // Some platforms turn a shifted wheel sideways: either axis zooms.
        const double dy = delta.y() != 0 ? delta.y() : delta.x();
        // A delta of 10 multiplies the zoom by 0.9, and one of -10 by 1.1.
        setZoomValue(m_graphicContext.zoomValue() * (1 - dy / 100), viewPoint(event->position()));
        // Back at the fitting zoom, any scroll offset left from before is removed by centring the
        // picture.
        if (std::abs(fit - m_graphicContext.zoomValue()) <= 0.01) {
            m_graphicContext.centerVertically();
            m_graphicContext.centerHorizontally();
        }
    } else if (std::abs(fit - m_graphicContext.zoomValue()) >= 0.01) {
        // Scrolling applies once the zoom has left the fitting value. The two signs differ because
        // the view's y axis points upwards.
        m_graphicContext.setHorizontalScrollValue(m_graphicContext.horizontalScrollValue() - delta.x());
        m_graphicContext.setVerticalScrollValue(m_graphicContext.verticalScrollValue() + delta.y());
    }
    if (m_graphicContext.orthoRect() != before) {
        m_shouldRedraw.store(true);
        update();
    }
    event->accept();
}

// Pinch gestures have no handler of their own in QWidget, so they are picked out here; other
// events go on to the base.
bool QLNMetalView::event(QEvent* event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            magnifyWithEvent(gesture->value(), viewPoint(gesture->position()));
            return true;
        }
    }
    return QWidget::event(event);
}

// --- drawing ---

std::shared_ptr<GpuTexture> QLNMetalView::drawable()
{
    if (m_viewportSize.isEmpty())
        return nullptr;
    // The texture is kept from draw to draw and remade when the viewport changes size. An empty
    // viewport gives none, and the draw then has no target.
    if (!m_drawable || m_drawable->width() != m_viewportSize.width() ||
        m_drawable->height() != m_viewportSize.height()) {
        GpuTextureDescriptor d;
        d.pixelFormat = MTLPixelFormatBGRA8Unorm;
        d.width = m_viewportSize.width();
        d.height = m_viewportSize.height();
        d.usage = MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget;
        d.label = QStringLiteral("MetalView Drawable");
        m_drawable = m_device->newTexture(d);
    }
    return m_drawable;
}

void QLNMetalView::readBackDrawable(const std::shared_ptr<GpuTexture>& texture)
{
    // On a little-endian machine, Format_RGB32 lies in memory as blue, green, red and a filler
    // byte, the order of the BGRA drawable, so the rows need no conversion. When the read fails,
    // the image before stays.
    QImage image(texture->width(), texture->height(), QImage::Format_RGB32);
    if (texture->getBytes(image.bits(), size_t(image.bytesPerLine())))
        m_drawableImage = std::move(image);
}

void QLNMetalView::updatePipelineForPixelBufferTexture(const std::shared_ptr<GpuTexture>& texture)
{
    const bool deinterlacing = m_configuredToDeinterlace;
    // Packed 4:2:2 is converted here when it comes straight from the source. After a deinterlacing
    // first pass the picture is already RGB and is passed through.
    const QString fragment = texture->pixelFormat() == MTLPixelFormatBGRG422 && !deinterlacing
                                 ? kMetalYuv8Fragment
                                 : kMetalPassThroughFragment;
    Error e;
    GpuRenderPipelineDescriptor d;
    d.label = QStringLiteral("MetalView Texture Pipeline State");
    d.vertexFunction = m_library->newFunctionWithName(kMetalPassThroughVertex, &e);
    d.fragmentFunction = d.vertexFunction ? m_library->newFunctionWithName(fragment, &e) : nullptr;
    d.colorAttachmentPixelFormats[0] = MTLPixelFormatBGRA8Unorm;
    auto state = d.fragmentFunction ? m_device->newRenderPipelineState(d, &e) : nullptr;
    // The old pipeline and the values it was built for stay on failure, so a draw that still finds
    // a mismatch tries again.
    if (!state) {
        previewConsole(e.localizedDescription());
        return;
    }
    m_pipelineState = std::move(state);
    m_pixelFormatUsedForPipelineState = texture->pixelFormat();
    m_pipelineBuiltForDeinterlace = deinterlacing;
    m_finalPassFunction = fragment;
}

void QLNMetalView::performFirstRenderingPass(const std::shared_ptr<GpuCommandBuffer>& commandBuffer,
                                             const std::shared_ptr<GpuTexture>& source, unsigned width)
{
    const bool deinterlacing = shouldDeinterlace();
    const MTLPixelFormat sourceFormat = source->pixelFormat();
    // A packed 4:2:2 texture cannot be a render target, so its result goes into BGRA; other
    // formats keep their own.
    const MTLPixelFormat format =
        sourceFormat == MTLPixelFormatBGRG422 ? MTLPixelFormatBGRA8Unorm : sourceFormat;
    // One field has half the lines: 1080 become 540.
    const int height = deinterlacing ? source->height() / 2 : source->height();
    bool rebuild = sourceFormat != m_lastPixelBufferTexturePixelFormat ||
                   deinterlacing != m_firstPassConfiguredToDeinterlace;
    if (!m_firstPassTexture || m_firstPassTexture->width() != int(width) ||
        m_firstPassTexture->height() != height || m_firstPassTexture->pixelFormat() != format) {
        GpuTextureDescriptor d;
        d.pixelFormat = format;
        d.width = int(width);
        d.height = std::max(1, height);
        d.usage = MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget;
        d.label = QStringLiteral("MetalView First Pass Texture");
        m_firstPassTexture = m_device->newTexture(d);
        rebuild = true;
    }
    if (!m_firstPassTexture)
        return;
    m_firstPassFragment = QLNMetalFragmentParameters{};
    int32_t sourceCode = 0;
    if (sourceFormat == MTLPixelFormatBGRG422) {
        m_firstPassFragment.layout = metalFourCC("yuv2");
        sourceCode = 1;
    } else if (sourceFormat == MTLPixelFormatRGB10A2Unorm) {
        m_firstPassFragment.layout = metalFourCC("v210");
        // The number of pixels in one texture word, with the same rounding as the texture's width:
        // 1920 / 1280 = 1.5, and 1280 / 854 is about 1.499.
        m_firstPassFragment.pixelsPerTexel =
            float(double(m_firstPassTexture->width()) / std::ceil(double(width) / 1.5));
        sourceCode = 2;
    } else {
        m_firstPassFragment.layout = metalFourCC("rgba");
    }
    m_firstPassTexturePixelFormat = m_firstPassFragment.layout;
    if (rebuild) {
        QString fragment = kMetalPassThroughFragment;
        // Deinterlacing goes before plain conversion in this choice, since the packed variant
        // takes the field and converts it in one step.
        if (deinterlacing)
            fragment = sourceCode == 0 ? kMetalDeinterlaceTopFragment : kMetalDeinterlaceTopPackedFragment;
        else if (sourceCode == 1)
            fragment = kMetalYuv8Fragment;
        else if (sourceCode == 2)
            fragment = kMetalYuv10Fragment;
        Error e;
        GpuRenderPipelineDescriptor d;
        d.label = QStringLiteral("MetalView First Pass Pipeline State");
        d.vertexFunction = m_library->newFunctionWithName(kMetalPassThroughVertex, &e);
        d.fragmentFunction = d.vertexFunction ? m_library->newFunctionWithName(fragment, &e) : nullptr;
        d.colorAttachmentPixelFormats[0] = format;
        m_firstPassPipelineState = d.fragmentFunction ? m_device->newRenderPipelineState(d, &e) : nullptr;
        if (!m_firstPassPipelineState)
            previewConsole(e.localizedDescription());
        m_lastPixelBufferTexturePixelFormat = sourceFormat;
        m_firstPassConfiguredToDeinterlace = deinterlacing;
    }
    // Read by updatePipelineForPixelBufferTexture, so this pass has to be encoded before the final
    // pipeline is chosen.
    m_configuredToDeinterlace = deinterlacing;
    GpuRenderPassDescriptor pass;
    pass.colorAttachments[0].texture = m_firstPassTexture;
    // The quad covers the whole target, so its old content need not be loaded. The result has to
    // be stored because the final pass samples it.
    pass.colorAttachments[0].loadAction = MTLLoadActionDontCare;
    pass.colorAttachments[0].storeAction = MTLStoreActionStore;
    pass.colorAttachments[0].clearColor = GpuClearColor{0, 0, 0, 1};
    auto encoder = commandBuffer->renderCommandEncoder(pass);
    if (!encoder)
        return;
    encoder->setLabel(QStringLiteral("First Render pass"));
    // The target's own height: a field is half the source's.
    encoder->setViewport(
        {0, 0, double(m_firstPassTexture->width()), double(m_firstPassTexture->height()), 0, 1});
    encoder->setRenderPipelineState(m_firstPassPipelineState);
    encoder->setFragmentTexture(source, 0);
    encoder->setVertexBytes(m_firstPassVertices.data(), sizeof(m_firstPassVertices), 0);
    // No projection is set, unlike in the final pass: the first-pass quad is already in clip
    // space.
    const QLNMetalVertexParameters zeros;
    encoder->setVertexBytes(&zeros, sizeof(zeros), 1);
    encoder->setFragmentBytes(&m_firstPassFragment, sizeof(m_firstPassFragment), 0);
    encoder->setFragmentBytes(&sourceCode, sizeof(sourceCode), 1);
    encoder->drawPrimitives(MTLPrimitiveTypeTriangleStrip, 0, 4);
    // One encoder has to end before the command buffer can open the next, here the final pass.
    encoder->endEncoding();
}

void QLNMetalView::drawInMTKView()
{
    std::lock_guard rendering(m_renderingSemaphore);
    // The request is taken down before the work starts, so one raised during the draw survives for
    // the next paint.
    if (!m_valid || !m_shouldRedraw.exchange(false))
        return;
    // Limits the frames in flight. From here each way out has to call signal once: the early
    // return below does so itself, and otherwise the completion handler does.
    m_getRenderPassDescriptorSemaphore.acquire();
    m_framesInFlight.fetch_add(1);
    auto signal = [this] {
        m_framesInFlight.fetch_sub(1);
        m_getRenderPassDescriptorSemaphore.release();
    };
    // Has to run before the texture is picked up below, or this draw would show the one before.
    if (m_shouldUpdateTexture.load())
        updateTextureToRender();
    std::shared_ptr<GpuCommandBuffer> commandBuffer =
        m_commandBufferFactory ? m_commandBufferFactory() : m_device->newCommandBuffer();
    if (!commandBuffer) {
        signal();
        previewConsole(QStringLiteral("!!!Failed to get command Buffer"));
        return;
    }
    m_draws.fetch_add(1);
    std::shared_ptr<GpuTexture> texture;
    PixelBufferRef pixelBuffer;
    unsigned width = 0;
    {
        // Texture, buffer and width are taken under one lock so that they belong to the same
        // frame. currentPixelBuffer may lock again in a subclass.
        std::lock_guard lk(m_lock);
        texture = m_textureToRender;
        pixelBuffer = currentPixelBuffer();
        width = m_textureToRenderOriginalWidth ? m_textureToRenderOriginalWidth
                                               : unsigned(texture ? texture->width() : 0);
    }
    // Done outside m_lock, so a copy between devices does not hold up threads that hand over
    // frames.
    texture = textureOnThisDevice(texture);
    const double started = dispatch::hostTimeSeconds();
    const std::shared_ptr<GpuTexture> target = drawable();
    if (!texture) {
        pixelBuffer.reset();
        // With nothing to show, the view clears to black and pauses; a new texture or buffer wakes
        // it through unpauseIfOnScreen.
        m_paused.store(true);
        if (target) {
            GpuRenderPassDescriptor pass;
            pass.colorAttachments[0].texture = target;
            pass.colorAttachments[0].loadAction = MTLLoadActionClear;
            pass.colorAttachments[0].clearColor = GpuClearColor{0, 0, 0, 1};
            if (auto encoder = commandBuffer->renderCommandEncoder(pass)) {
                encoder->setLabel(QStringLiteral("Clear Drawable"));
                encoder->endEncoding();
            }
        }
    } else {
        // Uses the picture's width, not the texture's: a v210 texture of 1280 by 1080 is laid out
        // as 1920 by 1080. A single field of 540 lines is likewise stretched over the full 1080.
        const QSizeF size(width, texture->height());
        updateVerticesPositionsForTextureSize(size);
        m_graphicContext.setOutputSize(size);
        std::shared_ptr<GpuTexture> drawn = texture;
        // v210 is unpacked first because the final pass filters linearly, and blending
        // neighbouring packed words would mix unrelated samples. Progressive 8-bit 4:2:2 skips the
        // extra pass and is converted in the final one.
        m_usedFirstPass = shouldDeinterlace() || texture->pixelFormat() == MTLPixelFormatRGB10A2Unorm;
        if (m_usedFirstPass) {
            performFirstRenderingPass(commandBuffer, texture, width);
            drawn = m_firstPassTexture;
        } else {
            m_configuredToDeinterlace = false;
        }
        // Comes after the first pass, which decides both the format to be drawn and
        // m_configuredToDeinterlace.
        if (drawn && (!m_pipelineState || drawn->pixelFormat() != m_pixelFormatUsedForPipelineState ||
                      m_configuredToDeinterlace != m_pipelineBuiltForDeinterlace))
            updatePipelineForPixelBufferTexture(drawn);
        if (!target) {
            previewConsole(QStringLiteral("!!!Failed to get view's renderPassDescriptor (took %1)")
                               .arg(dispatch::hostTimeSeconds() - started, 0, 'f', 2));
        } else if (m_pipelineState && drawn) {
            GpuRenderPassDescriptor pass;
            pass.colorAttachments[0].texture = target;
            // The zoomed picture may not cover the whole view, so the area around it is cleared to
            // black.
            pass.colorAttachments[0].loadAction = MTLLoadActionClear;
            pass.colorAttachments[0].clearColor = GpuClearColor{0, 0, 0, 1};
            if (auto encoder = commandBuffer->renderCommandEncoder(pass)) {
                encoder->setLabel(QStringLiteral("Draw in View RenderCommandEncoder"));
                encoder->setViewport({0, 0, double(target->width()), double(target->height()), 0, 1});
                encoder->setRenderPipelineState(m_pipelineState);
                QLNMetalVertexParameters parameters;
                // The vertices are in picture pixels here, so the shader needs the matrix that
                // carries zoom and scroll.
                parameters.projected = 1;
                const std::array<float, 16> projection = m_graphicContext.projectionMatrix();
                std::copy(projection.begin(), projection.end(), parameters.projection);
                encoder->setVertexBytes(m_vertices.data(), sizeof(m_vertices), 0);
                encoder->setVertexBytes(&parameters, sizeof(parameters), 1);
                encoder->setFragmentTexture(drawn, 0);
                encoder->setFragmentLinearFiltering(true, 0);
                const QLNMetalFragmentParameters fragment;
                encoder->setFragmentBytes(&fragment, sizeof(fragment), 0);
                encoder->drawPrimitives(MTLPrimitiveTypeTriangleStrip, 0, 4);
                encoder->endEncoding();
            }
        } else {
            previewConsole(m_pipelineState ? QStringLiteral("!!!Missing texture")
                                           : QStringLiteral("!!!Invalid pipelineState"));
        }
    }
    // The handler's copies keep the texture and its pixel buffer alive until the GPU has finished
    // with them. It has to be added before commit, and it gives back the frame slot whether or not
    // the commands failed.
    commandBuffer->addCompletedHandler([this, signal, texture, pixelBuffer](GpuCommandBuffer& done) mutable {
        texture.reset();
        pixelBuffer.reset();
        signal();
        if (!done.error().isNull())
            previewConsole(QStringLiteral("!!!%1").arg(done.error().localizedDescription()));
    });
    commandBuffer->commit();
    // After an error the picture before stays in m_drawableImage.
    if (target && commandBuffer->error().isNull())
        readBackDrawable(target);
}

void QLNMetalView::paintEvent(QPaintEvent*)
{
    // A paused view still draws when a redraw is wanted. Without a request, drawInMTKView returns
    // early and the last image is painted again, for example after the widget was uncovered.
    if (!m_paused.load() || m_shouldRedraw.load())
        drawInMTKView();
    QPainter painter(this);
    if (m_drawableImage.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    QImage image = m_drawableImage;
    // The image is in device pixels: at a ratio of 2, one 1600 pixels wide covers 800 widget
    // units.
    image.setDevicePixelRatio(devicePixelRatioF());
    painter.drawImage(QPointF(0, 0), image);
}

} // namespace app
