#pragma once
// The picture of a viewer (pod): engines hand it one pixel buffer per frame from their own
// threads and it shows the newest through its sample-buffer display layer. It limits the update
// rate, shows interlaced material by its first field when asked to deinterlace (a view of every
// second line, no copy), rotates the picture, replaces its layer when the pixel aspect ratio
// changes, and can describe each frame's colour metadata in a debug text.
//
// Each accepted frame is wrapped, enqueued and then drawn once, on the view's serial queue: the
// layer's picture converted and scaled to the layer's size in device pixels into an image from a
// pool. The main thread only paints that image (rotated and stretched by the layer's transform).
//
// Threads: setPixelBuffer from any thread, serialised by m_pixelBufferLock (the delegate is told
// inside it, on the caller's thread); it leaves the buffer in a ring of eight slots that the
// queue empties (when it is full the oldest gives way); the sample buffers are made,
// enqueued and drawn on m_sampleBufferSerialQueue in the order the buffers were accepted; the layer is
// replaced and its geometry set on the main thread. The flags the queue and the engines read (stopUpdates,
// canEnqueuePixelBuffer, the preferences) are atomics; m_deinterlaceLock guards the deinterlace
// request with the field count; m_layerLock guards which layer is current.
// Lock order: m_pixelBufferLock, then m_deinterlaceLock, then m_layerLock, then m_drawnLock;
// m_slotLock is taken last, alone or under m_pixelBufferLock.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "app/previews/QLNAVSampleBufferDisplayLayer.h"
#include "app/previews/QLNTestLayer.h"
#include "engines/shared/QLNPreview.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/DecompressionSession.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/media/PixelTransfer.h"
#include "platform/media/SampleBuffer.h"

namespace app
{

inline const QString QLNSampleBufferQueueLabel = QStringLiteral("com.quillonmedia.preview.samplebufferqueue");

// Pixel-buffer attachments of the colour metadata the debug text reads (the platform's keys).
inline const QString kCVImageBufferGammaLevelKey = QStringLiteral("GammaLevel");
inline const QString kCVImageBufferCGColorSpaceKey = QStringLiteral("CGColorSpace");
using ::kCVImageBufferContentLightLevelInfoKey;
using ::kCVImageBufferMasteringDisplayColorVolumeKey;
inline const QString kCVImageBufferChromaLocationTopFieldKey = QStringLiteral("ChromaLocationTopField");
inline const QString kCVImageBufferChromaLocationBottomFieldKey = QStringLiteral("ChromaLocationBottomField");
inline const QString kCVImageBufferAmbientViewingEnvironmentKey = QStringLiteral("AmbientViewingEnvironment");

class QLNAVSampleBufferDisplayView : public QWidget, public engines::QLNPreview
{
    Q_OBJECT
public:
    explicit QLNAVSampleBufferDisplayView(QWidget* parent = nullptr);
    ~QLNAVSampleBufferDisplayView() override;

    // --- QLNPreview ---
    void setPixelBuffer(const PixelBufferRef& pixelBuffer) override;
    PixelBufferRef copyPixelBuffer() const override;
    void setNumberOfFields(int fields) override;
    void setNeedsDisplay() override {} // the layer shows what is enqueued
    void setPreviewDelegate(engines::QLNPreviewDelegate* delegate) override
    {
        m_previewDelegate.store(delegate);
    }
    engines::QLNPreviewDelegate* previewDelegate() const { return m_previewDelegate.load(); }

    // The pod's appearance calls.
    void viewDidAppear() { setStopUpdates(false); }
    void viewDidDisappear() { setStopUpdates(true); }
    bool stopUpdates() const { return m_stopUpdates.load(); }
    void setStopUpdates(bool stop) { m_stopUpdates.store(stop); }

    // Seconds, at least 0.016.
    void setRefreshInterval(double seconds);
    double refreshInterval() const;
    bool canEnqueuePixelBuffer() const { return m_canEnqueuePixelBuffer.load(); }
    void setCanEnqueuePixelBuffer(bool can) { m_canEnqueuePixelBuffer.store(can); }

    void setDeinterlacingRequested(bool requested);
    bool deinterlacingRequested() const;
    int numberOfFields() const;
    bool shouldDeinterlace() const;

    // Extended dynamic range and tone mapping need a newer display system than this one: the
    // request is stored as NO, and a tone-map mode is ignored.
    void setWantsExtendedDynamicRangeContent(bool wants);
    bool wantsExtendedDynamicRangeContent() const { return m_wantsExtendedDynamicRangeContent.load(); }
    // Applied to the display layer's "internal-videolayer" sublayer, and stored, only when that
    // layer answers the key.
    void setAllowsDisplayCompositing(bool allows);
    bool allowDisplayCompositing() const { return m_allowsDisplayCompositing.load(); }
    void setToneMapMode(const QString& mode);
    QString toneMapMode() const;

    void setPreviewRotationInDegrees(int degrees);

    void setEnableDebugInfoString(bool enable) { m_enableDebugInfoString.store(enable); }
    bool enableDebugInfoString() const { return m_enableDebugInfoString.load(); }
    QString debugInfoString() const;
    void setDebugInfoString(const QString& text);

    // --- colour metadata ---
    // The content-light-level extension: false (and 0, 0) when missing or shorter than 4 bytes.
    static bool getMaxCLL(uint32_t* maxCLL, uint32_t* maxFALL, const FormatDescriptionRef& format);
    // SMPTE ST 2086 as stored (24 bytes): false for any other length.
    static bool getRedX(double* redX, double* redY, double* greenX, double* greenY, double* blueX,
                        double* blueY, double* whiteX, double* whiteY, double* maxDisplayMasteringLuminance,
                        double* minDisplayMasteringLuminance, const QByteArray& masteringVolumeData);
    static QString
    masteringDisplayColorVolumeDescriptonFromVideoFormatDescription(const FormatDescriptionRef& format);
    static void logStringConstants();
    // Debugging only: keeps the layer in a process-wide variable.
    static void setAVSampleBufferDisplayLayer(const QLNAVSampleBufferDisplayLayerRef& layer);
    static QLNAVSampleBufferDisplayLayerRef debugSampleBufferDisplayLayer();

    // --- the internal steps (public, as the platform's are) ---
    QLNAVSampleBufferDisplayLayerRef sampleBufferDisplayLayer() const;
    // The view's own layer, whose only sublayer is the display layer.
    const QLNTestLayerRef& rootLayer() const { return m_rootLayer; }
    const dispatch::QueuePtr& sampleBufferSerialQueue() const { return m_sampleBufferSerialQueue; }
    void recreateSampleBufferDisplayLayer();
    void customEnqueueSampleBuffer(const SampleBufferRef& sampleBuffer);
    static SampleBufferRef sideBySideSampleBufferFromSampleBuffer(const SampleBufferRef& sampleBuffer);
    void updateDebugInfoStringWithSampleBuffer(const SampleBufferRef& sampleBuffer);
    // The buffer's video format description: its format code, size and the attachments that
    // describe the picture as extensions; none when it cannot be made.
    static FormatDescriptionRef formatDescriptionForPixelBuffer(const PixelBuffer& pixelBuffer);

    // --- for tests and the benchmark ---
    // The media clock the rate limit reads (seconds); empty: the host clock.
    void setMediaClock(std::function<double()> clock);
    // Waits until the queue has drawn what it was handed.
    void waitUntilDrawn();
    // The latest drawing (BGRA, the layer's bounds in device pixels); none while black.
    PixelBufferRef drawnImage() const;
    uint64_t acceptedCount() const { return m_accepted.load(); }
    // Accepted buffers dropped as the queue was eight behind.
    uint64_t supersededCount() const { return m_superseded.load(); }
    uint64_t drawnCount() const { return m_drawn.load(); }
    uint64_t paintedCount() const { return m_painted.load(); }
    // CPU time of the view's queue (taking the frames, converting and drawing them), seconds.
    double queueCpuSeconds() const { return double(m_queueCpuNanoseconds.load()) / 1e9; }
    uint64_t layerReplacementCount() const { return m_layerReplacements.load(); }
    // Images the drawing pools have allocated (a steady stream of frames allocates none).
    int drawingAllocationCount() const;

signals:
    void debugInfoStringChanged(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Runs the block on the main queue while the view lives. The main queue's hand-over is one
    // the thread sanitizer follows (a posted Qt event is not), and the view may go meanwhile.
    template <typename F> void onMain(F&& block)
    {
        dispatch::main()->async([self = m_self, block = std::forward<F>(block)]() mutable {
            if (self)
                block();
        });
    }
    void preferenceChanged(const QString& key);
    void setupForDeinterlaceWithPreviousValue(bool previous);
    void applyLayerFrame(); // main thread
    void enqueuePixelBuffer(const PixelBufferRef& pixelBuffer);
    void takeFromSlots(); // queue only
    // Draws the current layer's picture at its bounds (queue only).
    void drawPicture();
    void scheduleDraw();
    double now() const;

    mutable std::recursive_mutex m_pixelBufferLock; // the received buffer, the rate limit
    mutable std::recursive_mutex m_deinterlaceLock; // the request and the field count
    dispatch::QueuePtr m_sampleBufferSerialQueue;
    QLNTestLayerRef m_rootLayer;    // made in the constructor, never replaced
    mutable std::mutex m_layerLock; // which layer is current
    QLNAVSampleBufferDisplayLayerRef m_sampleBufferDisplayLayer;
    PixelBufferRef m_lastReceivedPixelBuffer;
    double m_refreshInterval = 0;
    double m_lastUpdateTimestamp = 0;
    QVariant m_previousPixelBufferAspectRatio; // queue only
    std::atomic<bool> m_canEnqueuePixelBuffer{true};
    mutable std::mutex m_debugLock;
    QString m_debugInfoString;
    std::atomic<engines::QLNPreviewDelegate*> m_previewDelegate{nullptr};
    std::atomic<bool> m_allowsDisplayCompositing{false};
    std::atomic<bool> m_displayCompositingApplied{false}; // the preference was ever applied
    bool m_deinterlacingRequested = false;
    int32_t m_numberOfFields = 1;
    std::atomic<bool> m_wantsExtendedDynamicRangeContent{false};
    QString m_toneMapMode; // under m_debugLock
    std::atomic<bool> m_enableDebugInfoString{false};
    std::atomic<bool> m_stopUpdates{false};
    std::atomic<int> m_rotationDegrees{0};
    std::function<double()> m_mediaClock; // under m_pixelBufferLock

    // Accepted buffers (none: flush) until the queue takes them, oldest at m_slotHead.
    std::mutex m_slotLock;
    std::array<PixelBufferRef, 8> m_slots;
    size_t m_slotHead = 0;
    size_t m_slotCount = 0;
    bool m_slotQueued = false; // a run of takeFromSlots is queued

    // Drawing (queue only, but the pool may be asked its count).
    PixelTransfer m_transfer;
    mutable std::mutex m_poolLock;
    std::shared_ptr<PixelBufferPool> m_pool;
    int m_poolAllocationsBefore = 0; // of pools already let go
    // The layer's size in device pixels as the main thread set it, and the drawing.
    mutable std::mutex m_drawnLock;
    QSize m_drawSize;
    PixelBufferRef m_drawnImage;
    SampleBufferRef m_drawnSample;
    std::atomic<bool> m_repaintQueued{false};
    std::atomic<bool> m_drawQueued{false};
    PixelBufferRef m_paintedImage; // main thread: the drawing painted last

    std::atomic<uint64_t> m_accepted{0};
    std::atomic<uint64_t> m_superseded{0};
    std::atomic<uint64_t> m_drawn{0};
    std::atomic<uint64_t> m_painted{0};
    std::atomic<uint64_t> m_queueCpuNanoseconds{0};
    std::atomic<uint64_t> m_layerReplacements{0};
    QMetaObject::Connection m_defaultsConnection;
    QPointer<QLNAVSampleBufferDisplayView> m_self; // set once, on the main thread
};

} // namespace app
