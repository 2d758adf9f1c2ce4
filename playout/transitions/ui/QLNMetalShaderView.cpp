/*
 * Renders a transition between two textures into an offscreen texture, reads the pixels back into
 * an image and paints that image in the widget. Setters change the renderer's uniforms or textures
 * and mark the view dirty, and the next paintEvent then draws on demand. During a preview the
 * timer draws instead, and paintEvent only shows the latest image. startPreview and stopPreview
 * switch between these modes by flipping m_enableSetNeedsDisplay and m_paused together. A draw
 * needs a non-empty viewport, which the resize and show events supply in device pixels.
 */
#include "playout/transitions/ui/QLNMetalShaderView.h"

#include <QPainter>
#include <QResizeEvent>
#include <algorithm>

#include "platform/foundation/Dispatch.h"
#include "platform/gpu/GpuCommandBuffer.h"
#include "platform/gpu/GpuDevice.h"
#include "platform/gpu/GpuTexture.h"
#include "platform/gpu/GpuTextureDescriptor.h"
#include "playout/transitions/QLNTransition.h"

// The renderer takes the member m_device, since the parameter may already have been moved from.
// This relies on m_device being declared before m_renderer.
QLNMetalShaderView::QLNMetalShaderView(QWidget* parent, std::shared_ptr<GpuDevice> device)
    : QWidget(parent), m_device(device ? std::move(device) : GpuDevice::createSystemDefaultDevice()),
      m_renderer(std::make_unique<QLNTransitionShaderRenderer>(m_device)), m_clock(&dispatch::hostTimeSeconds)
{
    // Integer division gives 16 ms. The cut-off comes from the clock, not from counting ticks, so
    // late ticks make the preview coarser but not longer.
    m_timer.setInterval(1000 / 60);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        drawInMTKView();
        update();
    });
    // Runs before a caller can use setConsole, so set-up errors go to qInfo.
    setupInit();
}

QLNMetalShaderView::~QLNMetalShaderView() = default;

void QLNMetalShaderView::console(const QString& line) const
{
    if (m_console)
        m_console(line);
    else
        qInfo().noquote() << line;
}

void QLNMetalShaderView::setupInit()
{
    Error error;
    // Captures error by reference and so prints whatever the failing step stored last. Each
    // failure returns early and leaves m_setUp false.
    const auto fail = [&] {
        console(QStringLiteral("MetalShaderPreview setup error. %1").arg(error.description()));
    };
    if (!m_device) {
        error = Error::make(QStringLiteral("GpuErrorDomain"), 1, QStringLiteral("No GPU device"));
        return fail();
    }
    for (const char* name : {"TR_ItemA", "TR_ItemB"}) {
        const QImage image = QLNTransition::applicationImageNamed(QString::fromLatin1(name));
        std::shared_ptr<GpuTexture> texture =
            QLNTransitionShaderRenderer::textureFromImage(m_device, image, &error);
        if (!texture) {
            // A null picture replaces the texture error with one that names the picture.
            if (image.isNull())
                error =
                    Error::make(QStringLiteral("GpuErrorDomain"), 3,
                                QStringLiteral("The picture %1 is missing").arg(QString::fromLatin1(name)));
            return fail();
        }
        // Index 7 is the last letter of "TR_ItemA" or "TR_ItemB".
        if (name[7] == 'A')
            m_renderer->setTextureA(texture);
        else
            m_renderer->setTextureB(texture);
    }
    if (!m_renderer->setupPipelineState(&error))
        return fail();
    m_renderer->uniforms() = QLNTransitionAnimationUniforms{0.5f, 0, 0, 0};
    m_enableSetNeedsDisplay = true;
    m_paused = true;
    m_setUp = true;
}

void QLNMetalShaderView::setNeedsDisplay()
{
    // The flag tells a real change from a plain repaint, which reuses the stored image. Several
    // setters called in a row can share one draw, because update() merges pending repaints.
    m_needsDisplay = true;
    update();
}

void QLNMetalShaderView::setCutOff(double cutOff)
{
    m_renderer->uniforms().cutOff = float(cutOff);
    setNeedsDisplay();
}

void QLNMetalShaderView::setAnimationType(int32_t type)
{
    m_renderer->uniforms().type = type;
    setNeedsDisplay();
}

void QLNMetalShaderView::setAnimationOption(int32_t option)
{
    m_renderer->uniforms().option = option;
    setNeedsDisplay();
}

void QLNMetalShaderView::setTextureA(std::shared_ptr<GpuTexture> texture)
{
    m_renderer->setTextureA(std::move(texture));
    setNeedsDisplay();
}

void QLNMetalShaderView::setTextureB(std::shared_ptr<GpuTexture> texture)
{
    m_renderer->setTextureB(std::move(texture));
    setNeedsDisplay();
}

void QLNMetalShaderView::startPreview()
{
    // Backdates the start so that elapsed time equals the cut-off. At cut-off 0.25 and clock 100
    // the start is 99.75, so at 100.5 the cut-off is 0.75.
    m_startTime = m_clock() - double(m_renderer->uniforms().cutOff);
    m_enableSetNeedsDisplay = false;
    m_paused = false;
    m_timer.start();
}

void QLNMetalShaderView::stopPreview()
{
    // The cut-off is left as it is, so a later startPreview resumes from there.
    m_enableSetNeedsDisplay = true;
    m_paused = true;
    m_timer.stop();
}

void QLNMetalShaderView::drawableSizeWillChange(const QSize& size)
{
    m_viewportSize = QSizeF(size);
    setNeedsDisplay();
}

void QLNMetalShaderView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Qt reports logical sizes while the texture is sized in device pixels: 480x270 at ratio 2
    // becomes 960x540.
    drawableSizeWillChange(event->size() * devicePixelRatio());
}

void QLNMetalShaderView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    drawableSizeWillChange(size() * devicePixelRatio());
}

std::optional<GpuRenderPassDescriptor> QLNMetalShaderView::getRenderPassDescriptor()
{
    const int w = int(m_viewportSize.width()), h = int(m_viewportSize.height());
    if (!m_device || w <= 0 || h <= 0)
        return std::nullopt;
    // The target texture is kept between frames and replaced only when the size changes. The
    // returned pass may hold a null texture, which the caller tests separately.
    if (!m_drawable || m_drawable->width() != w || m_drawable->height() != h) {
        GpuTextureDescriptor d;
        d.pixelFormat = MTLPixelFormatBGRA8Unorm;
        d.width = w;
        d.height = h;
        d.usage = MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead;
        m_drawable = m_device->newTexture(d);
    }
    GpuRenderPassDescriptor pass;
    pass.colorAttachments[0].texture = m_drawable;
    pass.colorAttachments[0].loadAction = MTLLoadActionClear;
    // Opaque black shows wherever the fitted picture does not cover the viewport.
    pass.colorAttachments[0].clearColor = GpuClearColor{0, 0, 0, 1};
    return pass;
}

void QLNMetalShaderView::drawInMTKView()
{
    bool reachedEnd = false;
    if (!m_enableSetNeedsDisplay && !m_paused) {
        // The clamp yields exactly 1.0 once a second has passed, so the equality test below is
        // reliable even when a tick comes late.
        const float c = float(std::clamp(m_clock() - m_startTime, 0.0, 1.0));
        m_renderer->uniforms().cutOff = c;
        reachedEnd = c == 1.0f;
    }
    m_needsDisplay = false;
    m_rendering.acquire();
    m_framesInFlight.acquire();
    // Mirrors the semaphore, whose own count cannot be read, so both must change together.
    --m_framesAvailable;
    std::shared_ptr<GpuCommandBuffer> commandBuffer = m_device ? m_device->newCommandBuffer() : nullptr;
    if (!commandBuffer) {
        // Without a command buffer no completion handler will run, so the slot is given back here.
        ++m_framesAvailable;
        m_framesInFlight.release();
        console(QStringLiteral("!!!Failed to get command Buffer"));
    } else {
        std::optional<GpuRenderPassDescriptor> pass = getRenderPassDescriptor();
        std::shared_ptr<GpuTexture> drawable;
        if (!pass) {
            console(QStringLiteral("!!!Failed to get view's renderPassDescriptor"));
            console(QStringLiteral("!!! invalid render pass descriptor"));
        } else if (!pass->colorAttachments[0].texture) {
            console(QStringLiteral("!!! invalid render pass descriptor"));
        } else {
            drawable = pass->colorAttachments[0].texture;
            // Fitting uses the size of texture A alone and is repeated for each draw, since the
            // texture or the viewport may have changed.
            if (std::shared_ptr<GpuTexture> a = m_renderer->textureA())
                m_renderer->updateVerticesPositionsForTextureSize(QSizeF(a->width(), a->height()),
                                                                  QRectF(QPointF(0, 0), m_viewportSize));
            m_renderer->encode(commandBuffer, *pass, float(m_viewportSize.width()),
                               float(m_viewportSize.height()));
            if (drawable != m_drawable)
                console(QStringLiteral("!!!Should not happen"));
        }
        // Added before commit, and also when no pass was encoded, so that a skipped frame still
        // returns its slot.
        commandBuffer->addCompletedHandler([this](GpuCommandBuffer& buffer) {
            ++m_framesAvailable;
            m_framesInFlight.release();
            if (buffer.status() == GpuCommandBufferStatus::Error)
                console(QStringLiteral("!!!%1").arg(buffer.error().description()));
        });
        commandBuffer->commit();
        // Presenting: the rendered frame read back for painting.
        if (drawable && commandBuffer->status() != GpuCommandBufferStatus::Error) {
            // Format_ARGB32 has the byte order of BGRA8 on little-endian machines, so rows need no
            // conversion. If the read fails, the previous image stays.
            QImage frame(drawable->width(), drawable->height(), QImage::Format_ARGB32);
            if (drawable->getBytes(frame.bits(), size_t(frame.bytesPerLine())))
                m_presented = frame;
        }
    }
    m_rendering.release();
    // Stopping comes last, so the frame at cut-off 1.0 is rendered and stored first.
    if (reachedEnd)
        stopPreview();
}

void QLNMetalShaderView::paintEvent(QPaintEvent*)
{
    // False during a preview, where drawing here as well would render each frame twice.
    if (m_enableSetNeedsDisplay && m_needsDisplay)
        drawInMTKView();
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (!m_presented.isNull())
        p.drawImage(rect(), m_presented);
}
