/*
 * Turns incoming pixel buffers into textures for the base view's draw. setPixelBuffer keeps the
 * newest buffer and, when the refresh interval has passed, raises the flags for a new texture and
 * a redraw. The next draw then calls updateTextureToRender, which wraps the kept buffer and hands
 * the texture to the base through setCVMetalTexture. The buffer and its texture are shared under
 * m_lock, which these methods take again while already holding it, so it has to stay recursive.
 */
#include "app/previews/QLNCVMetalView.h"

#include <cmath>

#include "app/previews/QLNPreviewConsole.h"

namespace app
{

QLNCVMetalView::QLNCVMetalView(QWidget* parent, std::shared_ptr<GpuDevice> device)
    : QLNMetalView(parent, std::move(device))
{
    // The base's constructor ran the base's set-up; the cache is this class's.
    if (isValid())
        setup();
}

QLNCVMetalView::~QLNCVMetalView() = default;

bool QLNCVMetalView::setup()
{
    if (!m_metalTextureCache && m_device)
        m_metalTextureCache = std::make_unique<GpuTextureCache>(m_device);
    return true;
}

void QLNCVMetalView::setPixelBuffer(const PixelBufferRef& pixelBuffer)
{
    bool redraw = false;
    {
        std::lock_guard lk(m_lock);
        m_totalPixelBufferReceived.fetch_add(1);
        // The same buffer again is counted but changes nothing, and the delegate is not told.
        if (pixelBuffer == m_currentPixelBuffer)
            return;
        if (pixelBuffer)
            unpauseIfOnScreen();
        m_currentPixelBuffer = pixelBuffer;
        // A null buffer passes the rate limit so that the picture clears at once. With an interval
        // of 0.04 s, a buffer 0.01 s after the last update is stored without raising the flags.
        if (!pixelBuffer || isTextureOutDated()) {
            setShouldUpdateTexture(true);
            setShouldRedraw(true);
            m_lastUpdateTimestamp.store(dispatch::hostTimeSeconds());
            redraw = true;
        }
        if (engines::QLNPreviewDelegate* delegate = m_previewDelegate.load())
            delegate->previewDidUpdatePixelBuffer(this);
    }
    // Drawn when marked for display: on the main thread, at its next paint.
    if (redraw)
        onMain([this] { update(); });
}

PixelBufferRef QLNCVMetalView::currentPixelBuffer() const
{
    std::lock_guard lk(m_lock);
    return m_currentPixelBuffer;
}

void QLNCVMetalView::setCVMetalTexture(std::shared_ptr<GpuCVTexture> texture)
{
    std::lock_guard lk(m_lock);
    if (texture == m_pixelBufferCVMetalTexture)
        return;
    m_pixelBufferCVMetalTexture = std::move(texture);
    setTextureToRender(m_pixelBufferCVMetalTexture ? m_pixelBufferCVMetalTexture->texture() : nullptr);
}

void QLNCVMetalView::updateTextureToRender()
{
    const PixelBufferRef buffer = currentPixelBuffer();
    if (!buffer) {
        setCVMetalTexture(nullptr);
        setShouldUpdateTexture(false);
        return;
    }
    MTLPixelFormat format = MTLPixelFormatInvalid;
    int width = buffer->width();
    switch (buffer->pixelFormatType()) {
    case kCVPixelFormatType_422YpCbCr8:
        format = MTLPixelFormatBGRG422;
        break;
    case kCVPixelFormatType_32BGRA:
    case kCVPixelFormatType_32RGBA:
        format = MTLPixelFormatBGRA8Unorm;
        break;
    case kCVPixelFormatType_422YpCbCr10:
        format = MTLPixelFormatRGB10A2Unorm;
        // v210 packs six pixels into four 32-bit words, so the texture's width counts words: 1920
        // pixels give 1280, and 1280 give 853.3, rounded up to 854.
        width = int(std::ceil(buffer->width() / 1.5));
        break;
    default:
        // The picture before stays; the next draw tries again.
        previewConsole(QStringLiteral("Buffer format not handled"));
        return;
    }
    // Every buffer here can be uploaded: the cache makes the texture over its plane.
    if (m_totalTextureCreated.load() % 10 == 0) {
        m_metalTextureCache->flush();
        m_cacheFlushes.fetch_add(1);
    }
    Error e;
    auto texture =
        m_metalTextureCache->createTextureFromImage(buffer, format, width, buffer->height(), 0, &e);
    if (!texture) {
        previewConsole(QStringLiteral("!!!Failed to create texture"));
        setCVMetalTexture(nullptr);
    } else {
        setCVMetalTexture(texture);
        // setCVMetalTexture leaves the width alone, so the picture's own is set here: 1920 for a
        // v210 texture 1280 wide.
        setTextureToRenderOriginalWidth(unsigned(buffer->width()));
    }
    m_totalTextureCreated.fetch_add(1);
    setShouldUpdateTexture(false);
}

} // namespace app
