#pragma once
// Shows what a shader transition looks like: draws the two sample pictures A and B through the
// transition fragment shader (on the GLES layer, surfaceless, read back and painted) at a
// cut-off, an animation type and an option, and can play the transition once over one second.
// A settings or picker window sets the type and option and starts the preview.
//
// Drawing runs on the widget's (main) thread; at most three frames are in flight and one draw
// runs at a time.
#include <QImage>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <semaphore>

#include "platform/gpu/GpuRenderPassDescriptor.h"
#include "playout/transitions/QLNTransitionShaderRenderer.h"

class GpuDevice;
class GpuTexture;

class QLNMetalShaderView : public QWidget
{
    Q_OBJECT
public:
    // The given device, or the system's default one when none is given.
    explicit QLNMetalShaderView(QWidget* parent = nullptr, std::shared_ptr<GpuDevice> device = nullptr);
    ~QLNMetalShaderView() override;

    double cutOff() const { return m_renderer->uniforms().cutOff; }
    void setCutOff(double cutOff);
    int32_t animationType() const { return m_renderer->uniforms().type; }
    void setAnimationType(int32_t type);
    int32_t animationOption() const { return m_renderer->uniforms().option; }
    void setAnimationOption(int32_t option);
    std::shared_ptr<GpuTexture> textureA() const { return m_renderer->textureA(); }
    void setTextureA(std::shared_ptr<GpuTexture> texture);
    std::shared_ptr<GpuTexture> textureB() const { return m_renderer->textureB(); }
    void setTextureB(std::shared_ptr<GpuTexture> texture);

    // Continues from the current cut-off and draws continuously until it reaches 1.0.
    void startPreview();
    // Back to drawing on demand, paused.
    void stopPreview();
    bool isPaused() const { return m_paused; }
    bool enableSetNeedsDisplay() const { return m_enableSetNeedsDisplay; }

    // The view's delegate steps.
    void drawableSizeWillChange(const QSize& size);
    void drawInMTKView();
    // None while the view has no drawable (an empty size).
    std::optional<GpuRenderPassDescriptor> getRenderPassDescriptor();

    // Seconds of the media clock; a test sets its own.
    void setMediaClock(std::function<double()> clock) { m_clock = std::move(clock); }
    // Where console lines go (standard error unless set).
    void setConsole(std::function<void(const QString&)> console) { m_console = std::move(console); }
    // The last frame presented, as painted.
    QImage presentedImage() const { return m_presented; }
    int framesInFlightAllowed() const { return m_framesAvailable.load(); }
    QSizeF viewportSize() const { return m_viewportSize; }
    const QLNTransitionShaderRenderer& renderer() const { return *m_renderer; }
    bool isSetUp() const { return m_setUp; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setupInit();
    void setNeedsDisplay();
    void console(const QString& line) const;

    std::shared_ptr<GpuDevice> m_device;
    std::unique_ptr<QLNTransitionShaderRenderer> m_renderer;
    std::function<double()> m_clock;
    std::function<void(const QString&)> m_console;
    double m_startTime = 0.0;
    std::counting_semaphore<3> m_framesInFlight{3};
    std::atomic<int> m_framesAvailable{3};
    std::binary_semaphore m_rendering{1};
    bool m_enableSetNeedsDisplay = true;
    bool m_paused = true;
    bool m_needsDisplay = true;
    bool m_setUp = false;
    QTimer m_timer;
    QSizeF m_viewportSize;
    std::shared_ptr<GpuTexture> m_drawable;
    QImage m_presented;
};
