#pragma once
// The GPU-drawn preview of the engines' pixel buffers: each buffer handed over becomes a texture
// through the texture cache at the next draw ('2vuy' as packed 4:2:2, 'BGRA' and 'RGBA' as BGRA,
// 'v210' as RGB10A2 words), converted on the GPU.
//
// Threads: setPixelBuffer from any thread, under the view's lock; the draw on the main thread.
#include <memory>

#include "app/previews/QLNMetalView.h"
#include "engines/shared/QLNPreview.h"
#include "platform/gpu/GpuCVTexture.h"
#include "platform/gpu/GpuTextureCache.h"

namespace app
{

class QLNCVMetalView : public QLNMetalView, public engines::QLNPreview
{
    Q_OBJECT
public:
    explicit QLNCVMetalView(QWidget* parent = nullptr, std::shared_ptr<GpuDevice> device = nullptr);
    ~QLNCVMetalView() override;

    bool setup() override;

    // --- QLNPreview ---
    void setPixelBuffer(const PixelBufferRef& pixelBuffer) override;
    PixelBufferRef copyPixelBuffer() const override { return currentPixelBuffer(); }
    void setNumberOfFields(int fields) override { setNumberOfFieldsValue(fields); }
    void setNeedsDisplay() override { update(); }
    void setPreviewDelegate(engines::QLNPreviewDelegate* delegate) override
    {
        m_previewDelegate.store(delegate);
    }
    engines::QLNPreviewDelegate* previewDelegate() const { return m_previewDelegate.load(); }

    PixelBufferRef currentPixelBuffer() const override;
    void setCVMetalTexture(std::shared_ptr<GpuCVTexture> texture);
    void setIsAnamorphic(bool) {}
    void updateTextureToRender() override;

    uint32_t totalPixelBufferReceived() const { return m_totalPixelBufferReceived.load(); }
    uint32_t totalTextureCreated() const { return m_totalTextureCreated.load(); }
    uint32_t textureCacheFlushes() const { return m_cacheFlushes.load(); }

private:
    std::unique_ptr<GpuTextureCache> m_metalTextureCache;
    std::shared_ptr<GpuCVTexture> m_pixelBufferCVMetalTexture; // under m_lock
    PixelBufferRef m_currentPixelBuffer;                       // under m_lock
    std::atomic<engines::QLNPreviewDelegate*> m_previewDelegate{nullptr};
    std::atomic<uint32_t> m_cacheFlushes{0};
};

} // namespace app
