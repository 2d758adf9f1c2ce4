#pragma once
// A GPU-drawn preview that shows one texture at a time inside a zoomable, scrollable canvas,
// converting packed 4:2:2 video to RGB and dropping the second field of interlaced pictures in an
// optional first render pass. The video mixer hands it finished textures
// (setTextureToRender); its subclass QLNCVMetalView takes pixel buffers from the engines.
//
// Drawing: the drawable is an offscreen BGRA texture of the view's size in device pixels; a draw
// renders into it through the device (EGL, surfaceless), reads it back and the paint event shows
// that picture. Draws run on the main thread when the view is marked for display, one at a time;
// at most three command buffers are in flight (here they complete when committed).
//
// Threads: setTextureToRender and the subclass's setPixelBuffer come from any thread; m_lock
// (recursive) guards the texture and pixel buffer handed over; the flags the draw reads are
// atomics. Un-pausing for a new picture is posted to the main queue.
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <vector>

#include "graphics/render/QLNGraphicContext.h"
#include "platform/foundation/Dispatch.h"
#include "platform/gpu/GpuCommandBuffer.h"
#include "platform/gpu/GpuDevice.h"
#include "platform/gpu/GpuLibrary.h"
#include "platform/gpu/GpuRenderPipelineState.h"
#include "platform/gpu/GpuTexture.h"
#include "playout/mixer/QLNVideoMixerPreview.h"

class QNativeGestureEvent;

namespace app
{

// One corner of a quad, as the shaders read it (48 bytes, four to a quad).
struct QLNMetalVertex {
    float position[4]; // x, y, 1, unused
    float extra[4];    // 0, 0, 0, 1
    float texCoord[2];
    float reserved[2];
};
static_assert(sizeof(QLNMetalVertex) == 48);

// Vertex buffer 1: 1 in the final pass with the canvas's projection, zeros in the first.
struct QLNMetalVertexParameters {
    uint8_t projected = 0;
    uint8_t padding[15] = {};
    float projection[16] = {};
};
static_assert(sizeof(QLNMetalVertexParameters) == 80);

// Fragment buffer 0 (28 bytes).
struct QLNMetalFragmentParameters {
    float scale = 1.0f;
    uint8_t enabled = 1;
    uint8_t padding0[3] = {};
    float pixelsPerTexel = 1.0f; // a v210 source: first-pass width over texture width
    uint32_t layout = 0;         // the first pass's source layout ("rgba", "yuv2", "v210")
    uint8_t padding1[4] = {};
    int32_t fields = 1;
    uint8_t padding2[4] = {};
};
static_assert(sizeof(QLNMetalFragmentParameters) == 28);

class QLNMetalView : public QWidget, public QLNVideoMixerPreview
{
    Q_OBJECT
public:
    // Registers "PreviewDeinterlace" and "PreviewHighQuality" YES and "PreviewRefresh" 0, once.
    static void initializeClass();

    explicit QLNMetalView(QWidget* parent = nullptr, std::shared_ptr<GpuDevice> device = nullptr);
    ~QLNMetalView() override;

    // False when set-up failed (no device, no shader library): the view draws nothing then.
    bool isValid() const { return m_valid; }
    virtual bool setup();

    // The video mixer's entry (any thread). A texture over a pixel buffer (the mixer's frame) is
    // drawn at the buffer's width; one of another device is brought over to this one at the draw.
    void setTextureToRender(std::shared_ptr<GpuTexture> texture, bool shouldRedraw) override;
    bool isTextureOutDated() const override;
    std::shared_ptr<GpuTexture> textureToRender() const;
    void setTextureToRender(std::shared_ptr<GpuTexture> texture);
    unsigned textureToRenderOriginalWidth() const;
    void setTextureToRenderOriginalWidth(unsigned width);
    bool shouldRedraw() const { return m_shouldRedraw.load(); }
    void setShouldRedraw(bool redraw) { m_shouldRedraw.store(redraw); }
    bool shouldUpdateTexture() const { return m_shouldUpdateTexture.load(); }
    void setShouldUpdateTexture(bool update) { m_shouldUpdateTexture.store(update); }
    int numberOfFields() const { return m_numberOfFields.load(); }
    virtual void setNumberOfFieldsValue(int fields) { m_numberOfFields.store(fields); }
    bool deinterlacingRequested() const { return m_deinterlacingRequested.load(); }
    void setDeinterlacingRequested(bool requested) { m_deinterlacingRequested.store(requested); }
    bool highQuality() const { return m_highQuality.load(); }
    void setHighQuality(bool high) { m_highQuality.store(high); }
    bool isAnamorphic() const { return m_anamorphic; }
    void setAnamorphic(bool anamorphic) { m_anamorphic = anamorphic; }
    double refreshInterval() const;
    void setRefreshInterval(double seconds);
    int samplerFilter() const { return m_samplerFilter.load(); }
    QLNGraphicContext& graphicContext() { return m_graphicContext; }
    bool shouldDeinterlace() const { return deinterlacingRequested() && numberOfFields() == 2; }
    void setDescription(const QString& description);
    QString description() const;

    virtual void updateTextureToRender() {}
    virtual PixelBufferRef currentPixelBuffer() const { return nullptr; }
    bool allowRedraw() const { return true; }

    void viewDidAppear();
    void viewDidDisappear();
    bool isPaused() const { return m_paused.load(); }

    // Zoom about a point in view coordinates (points, y up), clamped to [fit, 10 x fit].
    void setZoomValue(double zoom, QPointF viewPoint);
    static QRectF normalizedRect(const QRectF& rect, const QRectF& viewBounds);

    // One draw, as the display asks for it (main thread).
    void drawInMTKView();
    // The drawable as last read back (BGRA).
    QImage drawableImage() const { return m_drawableImage; }
    void drawableSizeWillChange(QSize size);

    // --- for tests ---
    // Where command buffers come from (empty: the device).
    void setCommandBufferFactory(std::function<std::shared_ptr<GpuCommandBuffer>()> factory);
    int framesInFlight() const { return m_framesInFlight.load(); }
    uint64_t drawCount() const { return m_draws.load(); }
    std::shared_ptr<GpuTexture> firstPassTexture() const { return m_firstPassTexture; }
    bool usedFirstPass() const { return m_usedFirstPass; }
    QLNMetalFragmentParameters firstPassFragmentParameters() const { return m_firstPassFragment; }
    QString finalPassFragmentFunction() const { return m_finalPassFunction; }
    const std::array<QLNMetalVertex, 4>& vertices() const { return m_vertices; }
    std::shared_ptr<GpuDevice> device() const { return m_device; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;
    void magnifyWithEvent(double magnification, QPointF viewPoint);
    void unpauseIfOnScreen();
    // Posts to the main queue while the view lives.
    template <typename F> void onMain(F&& block)
    {
        dispatch::main()->async([self = m_self, block = std::forward<F>(block)]() mutable {
            if (self)
                block();
        });
    }

    mutable std::recursive_mutex m_lock; // the texture and pixel buffer handed over
    std::atomic<double> m_lastUpdateTimestamp{0};
    std::shared_ptr<GpuDevice> m_device;

private:
    void preferenceChanged(const QString& key);
    void performFirstRenderingPass(const std::shared_ptr<GpuCommandBuffer>& commandBuffer,
                                   const std::shared_ptr<GpuTexture>& source, unsigned width);
    void updatePipelineForPixelBufferTexture(const std::shared_ptr<GpuTexture>& texture);
    void updateVerticesPositionsForTextureSize(QSizeF size);
    std::shared_ptr<GpuTexture> drawable();
    void readBackDrawable(const std::shared_ptr<GpuTexture>& drawable);
    QPointF viewPoint(QPointF widgetPoint) const; // y up, as the canvas takes it
    std::shared_ptr<GpuTexture> textureOnThisDevice(const std::shared_ptr<GpuTexture>& texture);

    bool m_valid = false;
    std::atomic<bool> m_isOnScreen{false};
    std::atomic<int> m_numberOfFields{1};
    std::atomic<bool> m_highQuality{true};
    std::atomic<double> m_refreshInterval{0};
    std::atomic<bool> m_shouldRedraw{true};
    std::atomic<bool> m_deinterlacingRequested{true};
    bool m_configuredToDeinterlace = false; // draw only
    MTLPixelFormat m_pixelFormatUsedForPipelineState = MTLPixelFormatInvalid;
    MTLPixelFormat m_lastPixelBufferTexturePixelFormat = MTLPixelFormatInvalid;
    bool m_firstPassConfiguredToDeinterlace = false;
    bool m_pipelineBuiltForDeinterlace = false;
    std::counting_semaphore<3> m_getRenderPassDescriptorSemaphore{3};
    std::atomic<int> m_framesInFlight{0};
    std::mutex m_renderingSemaphore; // one draw at a time
    double m_lastFPSTime = 0;
    QLNGraphicContext m_graphicContext;
    QString m_description; // under m_lock
    std::shared_ptr<GpuRenderPipelineState> m_pipelineState;
    std::shared_ptr<GpuRenderPipelineState> m_firstPassPipelineState;
    std::shared_ptr<GpuTexture> m_firstPassTexture;
    std::shared_ptr<GpuTexture> m_textureToRender; // under m_lock
    std::shared_ptr<GpuLibrary> m_library;
    std::array<QLNMetalVertex, 4> m_firstPassVertices{};
    std::array<QLNMetalVertex, 4> m_vertices{};
    QSize m_viewportSize;
    uint32_t m_firstPassTexturePixelFormat = 0;
    std::atomic<int> m_samplerFilter{1};
    bool m_anamorphic = false;
    unsigned m_textureToRenderOriginalWidth = 0; // under m_lock
    std::atomic<bool> m_shouldUpdateTexture{false};
    std::atomic<bool> m_paused{false};
    QLNMetalFragmentParameters m_firstPassFragment;
    QString m_finalPassFunction;
    bool m_usedFirstPass = false;
    std::shared_ptr<GpuTexture> m_drawable;
    std::shared_ptr<GpuTexture> m_broughtOver; // draw only: a texture of another device, copied
    std::vector<uint8_t> m_broughtOverBytes;   // draw only
    QImage m_drawableImage;
    std::function<std::shared_ptr<GpuCommandBuffer>()> m_commandBufferFactory;
    std::atomic<uint64_t> m_draws{0};
    QMetaObject::Connection m_defaultsConnection;
    QPointer<QLNMetalView> m_self;

protected:
    std::atomic<uint32_t> m_totalPixelBufferReceived{0};
    std::atomic<uint32_t> m_totalTextureCreated{0};
};

} // namespace app
