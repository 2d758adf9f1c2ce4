/*
 * Shows video frames in a Qt widget, passing them from the producer's thread through a ring to a
 * serial queue and on to the main thread. setPixelBuffer throttles and stores, takeFromSlots
 * drains the ring on the queue and wraps buffers in samples for the display layer, drawPicture
 * scales the layer's current sample into a pooled BGRA image, and paintEvent puts the newest image
 * on screen. Widget geometry is read on the main thread and reaches the queue as m_drawSize. State
 * that crosses threads sits behind small separate locks or in atomics, while m_transfer and the
 * remembered aspect ratio are used on the queue without a lock.
 */
#include "app/previews/QLNAVSampleBufferDisplayView.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <cmath>
#include <ctime>
#include <numbers>

#include "app/previews/QLNPreviewConsole.h"
#include "app/previews/QLNPreviewDefaults.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/VariantNumbers.h"
#include "platform/media/MediaTypes.h"

namespace app
{
namespace
{

// The minimum interval once a rate is set: one buffer per 16 ms at most.
constexpr double kSampleBufferMinimumRefreshInterval = 0.016;
// Intervals are 1/n and clock readings sums of seconds: a frame due at exactly the interval is not
// refused for the last bits of a double.
constexpr double kSampleBufferClockSlack = 1e-9;

// Guards g_debugLayer, which is one slot for the whole process and not one per view.
std::mutex g_debugLayerLock;
QLNAVSampleBufferDisplayLayerRef g_debugLayer;

} // namespace

QLNAVSampleBufferDisplayView::QLNAVSampleBufferDisplayView(QWidget* parent) : QWidget(parent)
{
    // Qt then skips erasing the background, so paintEvent has to cover the whole widget itself;
    // its first black fill does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_self = this;
    // The queue and the layer must exist before the preferences are read at the end: applying one
    // may set a flag on the layer or schedule a draw on the queue.
    m_sampleBufferSerialQueue = dispatch::createSerial(QLNSampleBufferQueueLabel);
    auto layer = QLNAVSampleBufferDisplayLayer::create();
    layer->setBackgroundColor(SampleBufferDisplayLayer::kBlackBackground);
    layer->setAnchorPoint(QPointF(0.5, 0.5));
    layer->setFrame(QRectF(0, 0, width(), height()));
    layer->setMasksToBounds(true);
    m_rootLayer = QLNTestLayer::create();
    m_rootLayer->setBackgroundColor(SampleBufferDisplayLayer::kBlackBackground);
    m_rootLayer->setAnchorPoint(QPointF(0.5, 0.5));
    m_rootLayer->setFrame(QRectF(0, 0, width(), height()));
    m_rootLayer->setMasksToBounds(true);
    m_rootLayer->addSublayer(layer);
    m_sampleBufferDisplayLayer = std::move(layer);

    // Changes made on other threads arrive here queued, on the main thread.
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Connected before the first read, so a change made in between is not lost. preferenceChanged
    // fetches the current value itself, so handling a key twice does no harm.
    m_defaultsConnection = connect(&defaults, &UserDefaults::valueChanged, this,
                                   [this](const QString& key) { preferenceChanged(key); });
    for (const QString& key :
         {kPreviewRefresh, kPreviewDeinterlace, kPreviewWantsEDR, kPreviewAllowsDisplayCompositing,
          kPreviewToneMapMode, kPreviewDebugInfoVisibility})
        preferenceChanged(key);
}

QLNAVSampleBufferDisplayView::~QLNAVSampleBufferDisplayView()
{
    disconnect(m_defaultsConnection);
    // From here on setPixelBuffer returns at once and puts nothing more on the queue.
    m_stopUpdates.store(true);
    // What is queued still runs and may post to this object: QObject drops those posts with it.
    m_sampleBufferSerialQueue.reset();
}

// --- preferences ---

void QLNAVSampleBufferDisplayView::preferenceChanged(const QString& key)
{
    const QVariant value = UserDefaults::standardUserDefaults().value(key);
    // A missing value or one of the wrong type leaves the present setting alone instead of
    // resetting it to zero or false.
    const bool isNumber =
        isNumberVariant(value, VariantBooleans::AreNumbers, VariantCharacters::AreNotNumbers);
    if (key == kPreviewRefresh) {
        if (isNumber) {
            const double n = value.toDouble();
            // The preference is a rate: 30 gives an interval of 1/30 s. Zero is kept away from the
            // division, as an infinite interval would refuse each later frame; it goes on as 0,
            // which setRefreshInterval raises to the minimum.
            setRefreshInterval(n == 0 ? 0 : 1.0 / n);
        }
    } else if (key == kPreviewDeinterlace) {
        if (isNumber)
            setDeinterlacingRequested(value.toBool());
    } else if (key == kPreviewWantsEDR) {
        if (isNumber)
            setWantsExtendedDynamicRangeContent(value.toBool());
    } else if (key == kPreviewAllowsDisplayCompositing) {
        if (isNumber)
            setAllowsDisplayCompositing(value.toBool());
    } else if (key == kPreviewToneMapMode) {
        if (value.typeId() == QMetaType::QString)
            setToneMapMode(value.toString());
    } else if (key == kPreviewDebugInfoVisibility) {
        if (isNumber)
            setEnableDebugInfoString(value.toBool());
    }
}

void QLNAVSampleBufferDisplayView::setRefreshInterval(double seconds)
{
    std::lock_guard lk(m_pixelBufferLock);
    // Rates too fast for the minimum are capped here: 120 per second asks for 0.0083 s and gets
    // 0.016 s, while 30 per second keeps its 0.0333 s.
    m_refreshInterval = std::max(kSampleBufferMinimumRefreshInterval, seconds);
}

double QLNAVSampleBufferDisplayView::refreshInterval() const
{
    std::lock_guard lk(m_pixelBufferLock);
    return m_refreshInterval;
}

void QLNAVSampleBufferDisplayView::setWantsExtendedDynamicRangeContent(bool)
{
    // The wish is dropped and the flag stays false whatever is passed, so the preference has no
    // effect on drawing.
    m_wantsExtendedDynamicRangeContent.store(false);
}

void QLNAVSampleBufferDisplayView::setAllowsDisplayCompositing(bool allows)
{
    // Only a video sublayer that answers the key takes the flag; without one nothing is stored.
    const DisplaySublayerRef videoLayer =
        sampleBufferDisplayLayer()->sublayerWithName(kSampleBufferVideoLayerName);
    if (!videoLayer || !videoLayer->setValue(kAllowsDisplayCompositingKey, allows))
        return;
    // The value is stored before the applied flag, so recreateSampleBufferDisplayLayer, which
    // tests the flag first, finds the matching value when it sees the flag set.
    m_allowsDisplayCompositing.store(allows);
    m_displayCompositingApplied.store(true);
}

void QLNAVSampleBufferDisplayView::setToneMapMode(const QString&)
{
    // Tone-map modes exist from a newer display system on: ignored, as there.
}

QString QLNAVSampleBufferDisplayView::toneMapMode() const
{
    std::lock_guard lk(m_debugLock);
    return m_toneMapMode;
}

// --- deinterlacing and geometry ---

void QLNAVSampleBufferDisplayView::setDeinterlacingRequested(bool requested)
{
    std::lock_guard lk(m_deinterlaceLock);
    if (requested == m_deinterlacingRequested)
        return;
    // The old answer has to be taken before the member changes, since the setup below acts on the
    // difference. shouldDeinterlace locks m_deinterlaceLock again on this thread, so that lock
    // must stay recursive.
    const bool previous = shouldDeinterlace();
    m_deinterlacingRequested = requested;
    setupForDeinterlaceWithPreviousValue(previous);
}

bool QLNAVSampleBufferDisplayView::deinterlacingRequested() const
{
    std::lock_guard lk(m_deinterlaceLock);
    return m_deinterlacingRequested;
}

void QLNAVSampleBufferDisplayView::setNumberOfFields(int fields)
{
    std::lock_guard lk(m_deinterlaceLock);
    if (fields == m_numberOfFields)
        return;
    const bool previous = shouldDeinterlace();
    m_numberOfFields = fields;
    setupForDeinterlaceWithPreviousValue(previous);
}

int QLNAVSampleBufferDisplayView::numberOfFields() const
{
    std::lock_guard lk(m_deinterlaceLock);
    return m_numberOfFields;
}

bool QLNAVSampleBufferDisplayView::shouldDeinterlace() const
{
    std::lock_guard lk(m_deinterlaceLock);
    // Both conditions count: a request on material with one field changes nothing, and a later
    // setNumberOfFields(2) then switches deinterlacing on without a new request.
    return m_deinterlacingRequested && m_numberOfFields == 2;
}

void QLNAVSampleBufferDisplayView::setupForDeinterlaceWithPreviousValue(bool previous)
{
    const bool should = shouldDeinterlace();
    if (should == previous)
        return;
    previewConsole(QStringLiteral("[QLNAVSampleBufferDisplayLayer] Changing should deinterlace to %1")
                       .arg(should ? QStringLiteral("YES") : QStringLiteral("NO")));
    // applyLayerFrame reads the widget's size and pixel ratio, which belong to the main thread, so
    // a call from elsewhere posts the work. The decision is captured by value, so the posted call
    // applies what was decided here.
    auto apply = [this, should] {
        sampleBufferDisplayLayer()->setDeinterlace(should);
        applyLayerFrame();
    };
    if (dispatch::isMainThread())
        apply();
    else
        onMain(apply);
}

void QLNAVSampleBufferDisplayView::setPreviewRotationInDegrees(int degrees)
{
    m_rotationDegrees.store(degrees);
    const auto layer = sampleBufferDisplayLayer();
    // The layer takes radians: 90 degrees becomes about 1.5708. The rotation is set on the calling
    // thread, ahead of the frame, so the bounds read in applyLayerFrame already belong to the new
    // angle.
    layer->setRotationInRadians(degrees * std::numbers::pi / 180.0);
    if (dispatch::isMainThread())
        applyLayerFrame();
    else
        onMain([this] { applyLayerFrame(); });
}

void QLNAVSampleBufferDisplayView::applyLayerFrame()
{
    const auto layer = sampleBufferDisplayLayer();
    layer->setFrame(QRectF(0, 0, width(), height()));
    // The picture is drawn unrotated at the size of the layer's bounds and transformed only in
    // paintEvent, so the bounds and not the widget's size decide the image size. They are scaled
    // to device pixels and rounded: 321 by 181 at a ratio of 1.25 is 401.25 by 226.25 and gives
    // 401 by 226.
    const QSizeF bounds = layer->bounds() * devicePixelRatioF();
    {
        std::lock_guard lk(m_drawnLock);
        m_drawSize = QSize(int(std::lround(bounds.width())), int(std::lround(bounds.height())));
    }
    scheduleDraw();
}

void QLNAVSampleBufferDisplayView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The root and its first sublayer, the display layer, take the view's new bounds.
    m_rootLayer->setFrame(QRectF(0, 0, width(), height()));
    applyLayerFrame();
}

QLNAVSampleBufferDisplayLayerRef QLNAVSampleBufferDisplayView::sampleBufferDisplayLayer() const
{
    // Callers get their own reference, so a layer replaced meanwhile stays alive until they are
    // done with it. Take it once per operation where several calls must reach the same layer.
    std::lock_guard lk(m_layerLock);
    return m_sampleBufferDisplayLayer;
}

void QLNAVSampleBufferDisplayView::recreateSampleBufferDisplayLayer()
{
    previewConsole(QStringLiteral("[QLNAVSampleBufferDisplayLayer] recreateSampleBufferDisplayLayer"));
    // Runs on the main thread, as it reads the widget's geometry. The old layer is held in a local
    // until the end because its deinterlace flag and rotation are still read after it has left its
    // superlayer.
    const auto old = sampleBufferDisplayLayer();
    const QLNTestLayerRef superlayer = old->superlayer();
    if (superlayer)
        superlayer->removeSublayer(old);
    auto layer = QLNAVSampleBufferDisplayLayer::create();
    layer->setBackgroundColor(SampleBufferDisplayLayer::kBlackBackground);
    layer->setAnchorPoint(QPointF(0.5, 0.5));
    layer->setMasksToBounds(true);
    layer->setDeinterlace(old->deinterlace());
    // The rotation goes over too: a rotated viewer should not turn back on a new aspect ratio.
    layer->setRotationInRadians(old->rotationInRadians());
    // So does a compositing preference once applied: the new video layer would keep its own.
    if (m_displayCompositingApplied.load())
        if (const DisplaySublayerRef videoLayer = layer->sublayerWithName(kSampleBufferVideoLayerName))
            videoLayer->setValue(kAllowsDisplayCompositingKey, m_allowsDisplayCompositing.load());
    layer->setFrame(QRectF(0, 0, width(), height()));
    if (superlayer)
        superlayer->addSublayer(layer);
    {
        // Published only once fully configured: the queue may pick the new layer up as soon as the
        // lock is released.
        std::lock_guard lk(m_layerLock);
        m_sampleBufferDisplayLayer = std::move(layer);
    }
    m_layerReplacements.fetch_add(1);
    applyLayerFrame();
}

// --- frames ---

double QLNAVSampleBufferDisplayView::now() const
{
    // Takes no lock itself: setPixelBuffer calls it with m_pixelBufferLock held, the same lock
    // under which setMediaClock swaps the function. Another caller has to hold it too. An empty
    // function falls back to the host clock.
    return m_mediaClock ? m_mediaClock() : dispatch::hostTimeSeconds();
}

void QLNAVSampleBufferDisplayView::setMediaClock(std::function<double()> clock)
{
    std::lock_guard lk(m_pixelBufferLock);
    m_mediaClock = std::move(clock);
}

void QLNAVSampleBufferDisplayView::setPixelBuffer(const PixelBufferRef& pixelBuffer)
{
    std::lock_guard lk(m_pixelBufferLock);
    // The same buffer twice in a row is ignored, and so is a second null. The comparison is by
    // handle, so new pixels written into the same buffer do not count as a new frame.
    if (m_stopUpdates.load() || pixelBuffer == m_lastReceivedPixelBuffer)
        return;
    const double t = now();
    // Null skips the throttle because it clears the picture and must not be refused. The time is
    // measured from the last accepted call, so refused frames do not push the next one back: at an
    // interval of 1/30 s with frames at 0, 1/60 and 2/60 s, the second is refused and the third
    // accepted.
    if (pixelBuffer && t - m_lastUpdateTimestamp + kSampleBufferClockSlack < m_refreshInterval)
        return;
    m_lastUpdateTimestamp = t;
    m_lastReceivedPixelBuffer = pixelBuffer;
    if (pixelBuffer)
        m_accepted.fetch_add(1);
    // The engine's thread only leaves the buffer in the hand-off ring: the queue takes them in
    // order, and at most one run of it is queued, so the caller never waits for the queue's lock
    // or its pool's and makes no wake-up of its own (a system call that, on a loaded machine,
    // gave its core to the thread it woke for milliseconds).
    PixelBufferRef superseded;
    bool queue = false;
    {
        std::lock_guard slot(m_slotLock);
        if (m_slotCount == m_slots.size()) {
            // The queue is that far behind: the oldest waiting frame gives way.
            superseded = std::move(m_slots[m_slotHead]);
            m_slotHead = (m_slotHead + 1) % m_slots.size();
            --m_slotCount;
            m_superseded.fetch_add(1);
        }
        // The write position follows from head and count. In a ring of four with the head at 3 and
        // two waiting, the new buffer goes to (3 + 2) % 4 = 1. A null takes a slot like a frame,
        // so that the clearing keeps its place in the order.
        m_slots[(m_slotHead + m_slotCount) % m_slots.size()] = pixelBuffer;
        ++m_slotCount;
        // True only if no run was outstanding. takeFromSlots clears the flag under this same lock
        // after finding the ring empty, so a buffer stored here is either seen by the current run
        // or starts a new one.
        queue = !std::exchange(m_slotQueued, true);
    }
    if (queue) {
        dispatch::WakeHandOff handOff;
        m_sampleBufferSerialQueue->async([this] { takeFromSlots(); });
    }
    if (pixelBuffer)
        if (engines::QLNPreviewDelegate* delegate = m_previewDelegate.load())
            delegate->previewDidUpdatePixelBuffer(this);
}

void QLNAVSampleBufferDisplayView::takeFromSlots()
{
    // The queue's CPU, for the benchmarks' share of the previews.
    timespec start{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    const auto account = [&] {
        timespec end{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        // The nanosecond part may be negative, but the sum is right: from 1 s 900,000,000 ns to 2
        // s 100,000,000 ns gives 1,000,000,000 - 800,000,000 = 200,000,000 ns. Relaxed order is
        // enough for a counter that guards no other data.
        m_queueCpuNanoseconds.fetch_add(
            uint64_t((end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec)),
            std::memory_order_relaxed);
    };
    for (;;) {
        PixelBufferRef pixelBuffer;
        {
            // The lock covers only taking one buffer out. Drawing happens after it is released, so
            // the producer can store new frames while the previous one is being scaled.
            std::lock_guard slot(m_slotLock);
            if (m_slotCount == 0) {
                m_slotQueued = false; // the next buffer queues a run again
                account();
                return;
            }
            pixelBuffer = std::move(m_slots[m_slotHead]);
            m_slotHead = (m_slotHead + 1) % m_slots.size();
            --m_slotCount;
        }
        if (pixelBuffer) {
            enqueuePixelBuffer(pixelBuffer);
        } else {
            // A null buffer empties the layer; drawPicture then finds no sample and stores an
            // empty image, which leaves paintEvent with the background alone.
            sampleBufferDisplayLayer()->flushAndRemoveImage();
            drawPicture();
        }
    }
}

PixelBufferRef QLNAVSampleBufferDisplayView::copyPixelBuffer() const
{
    std::lock_guard lk(m_pixelBufferLock);
    // This is the last frame that passed the throttle, which may still be waiting in the ring, and
    // not necessarily the one on screen; drawnImage gives that side.
    return m_lastReceivedPixelBuffer;
}

FormatDescriptionRef
QLNAVSampleBufferDisplayView::formatDescriptionForPixelBuffer(const PixelBuffer& pixelBuffer)
{
    // Attachments that describe the picture, under the buffer's name and the description's.
    static const std::pair<QString, QString> kPictureKeys[] = {
        {kCVImageBufferPixelAspectRatioKey, kCMFormatDescriptionExtension_PixelAspectRatio},
        {kCVImageBufferCleanApertureKey, kCMFormatDescriptionExtension_CleanAperture},
        {kCVImageBufferFieldCountKey, kCMFormatDescriptionExtension_FieldCount},
        {kCVImageBufferFieldDetailKey, kCMFormatDescriptionExtension_FieldDetail},
        {kCVImageBufferColorPrimariesKey, kCMFormatDescriptionExtension_ColorPrimaries},
        {kCVImageBufferTransferFunctionKey, kCMFormatDescriptionExtension_TransferFunction},
        {kCVImageBufferGammaLevelKey, kCMFormatDescriptionExtension_GammaLevel},
        {kCVImageBufferYCbCrMatrixKey, kCMFormatDescriptionExtension_YCbCrMatrix},
        {kCVImageBufferChromaLocationTopFieldKey, kCMFormatDescriptionExtension_ChromaLocationTopField},
        {kCVImageBufferChromaLocationBottomFieldKey, kCMFormatDescriptionExtension_ChromaLocationBottomField},
        {kCVImageBufferContentLightLevelInfoKey, kCMFormatDescriptionExtension_ContentLightLevelInfo},
        {kCVImageBufferMasteringDisplayColorVolumeKey,
         kCMFormatDescriptionExtension_MasteringDisplayColorVolume},
    };
    if (!isPixelFormatSupported(pixelBuffer.pixelFormatType()))
        return nullptr;
    QVariantMap extensions;
    for (const auto& [attachmentKey, extensionKey] : kPictureKeys) {
        // The buffer's own name wins and the description's name is the fallback. Either way the
        // value is stored under the description's key, so enqueuePixelBuffer has one place to look
        // for the aspect ratio.
        QVariant v = pixelBuffer.attachment(attachmentKey);
        if (!v.isValid())
            v = pixelBuffer.attachment(extensionKey);
        if (v.isValid())
            extensions.insert(extensionKey, v);
    }
    return FormatDescription::createVideo(pixelBuffer.pixelFormatType(), pixelBuffer.width(),
                                          pixelBuffer.height(), extensions);
}

void QLNAVSampleBufferDisplayView::enqueuePixelBuffer(const PixelBufferRef& pixelBuffer)
{
    const FormatDescriptionRef format = formatDescriptionForPixelBuffer(*pixelBuffer);
    if (!format) {
        previewConsole(
            QStringLiteral("[QLNAVSampleBufferDisplayLayer] Failed to create video format description"));
        return;
    }
    // The times carry no schedule: customEnqueueSampleBuffer marks the sample for immediate
    // display, so the layer need not wait for a clock.
    const SampleTimingInfo timing{MediaTime::zero(), MediaTime::zero(), MediaTime::invalid()};
    const SampleBufferRef sample = SampleBuffer::createReadyWithImageBuffer(pixelBuffer, format, timing);
    if (!sample) {
        previewConsole(QStringLiteral("[QLNAVSampleBufferDisplayLayer] Failed to create sample buffer"));
        return;
    }
    const QVariant aspectRatio = format->extension(kCMFormatDescriptionExtension_PixelAspectRatio);
    // A changed pixel aspect ratio needs a new layer, but the first one seen is only remembered. A
    // frame without a ratio changes nothing: the sequence 1:1, none, 1:1, 4:3 replaces the layer
    // once, at 4:3.
    if (aspectRatio.isValid() && aspectRatio != m_previousPixelBufferAspectRatio) {
        if (m_previousPixelBufferAspectRatio.isValid()) {
            // The gate closes on the queue before the replacement is posted and opens after it on
            // the main thread. Frames that meet it closed are not enqueued, so none goes to the
            // layer about to be removed.
            m_canEnqueuePixelBuffer.store(false);
            onMain([this] {
                recreateSampleBufferDisplayLayer();
                setCanEnqueuePixelBuffer(true);
            });
        }
        m_previousPixelBufferAspectRatio = aspectRatio;
    }
    if (m_canEnqueuePixelBuffer.load())
        customEnqueueSampleBuffer(sample);
}

void QLNAVSampleBufferDisplayView::customEnqueueSampleBuffer(const SampleBufferRef& sampleBuffer)
{
    // The debug text is made from the sample as received, before deinterlacing halves its height.
    if (m_enableDebugInfoString.load())
        updateDebugInfoStringWithSampleBuffer(sampleBuffer);
    SampleBufferRef shown = sampleBuffer;
    if (shouldDeinterlace()) {
        shown = sideBySideSampleBufferFromSampleBuffer(sampleBuffer);
        if (!shown)
            return;
    }
    shown->setSampleAttachment(0, kCMSampleAttachmentKey_DisplayImmediately, true);
    sampleBufferDisplayLayer()->enqueueSampleBuffer(shown);
    drawPicture();
}

SampleBufferRef
QLNAVSampleBufferDisplayView::sideBySideSampleBufferFromSampleBuffer(const SampleBufferRef& sampleBuffer)
{
    if (!sampleBuffer)
        return nullptr;
    PixelBufferRef source = sampleBuffer->imageBuffer();
    SampleTimingInfo timing;
    if (!source || sampleBuffer->sampleTimingInfo(0, &timing) != 0)
        return nullptr;
    // The lock must come before the base addresses are read, and must last as long as the field
    // that points into this memory, hence the unlock in the release callback instead of at the end
    // of this method.
    if (source->lockBaseAddress(kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess) {
        previewConsole(QStringLiteral("[QLNAVSampleBufferDisplayLayer] Failed to lock"));
        return nullptr;
    }
    // Every second line of the same memory: the first field, half the height, twice the row bytes.
    // The wrapper keeps the source locked and alive until it goes.
    PixelBuffer::ReleaseCallback release = [source]() mutable {
        source->unlockBaseAddress(kCVPixelBufferLock_ReadOnly);
        source.reset();
    };
    PixelBufferRef field;
    const int halfHeight = source->height() / 2;
    if (source->planeCount() <= 1) {
        field = PixelBuffer::createWithBytes(source->width(), halfHeight, source->pixelFormatType(),
                                             source->baseAddress(), source->bytesPerRow() * 2,
                                             std::move(release));
    } else {
        std::vector<PixelBuffer::PlaneDescriptor> planes;
        for (int p = 0; p < source->planeCount(); ++p)
            planes.push_back({source->baseAddressOfPlane(p), source->widthOfPlane(p),
                              source->heightOfPlane(p) / 2, source->bytesPerRowOfPlane(p) * 2});
        field = PixelBuffer::createWithPlanarBytes(source->width(), halfHeight, source->pixelFormatType(),
                                                   planes, std::move(release));
    }
    if (!field) {
        previewConsole(QStringLiteral(
            "[QLNAVSampleBufferDisplayLayer] Failed to create pixelBuffer from avsampleBufferDisplayLayer"));
        source->unlockBaseAddress(kCVPixelBufferLock_ReadOnly);
        return nullptr;
    }
    // The wrapper starts without the source's attachments. They are copied in both modes before
    // the format description is built, because that reads colour, aperture and aspect ratio from
    // the field.
    field->setAttachments(source->attachments(AttachmentMode::ShouldPropagate),
                          AttachmentMode::ShouldPropagate);
    field->setAttachments(source->attachments(AttachmentMode::ShouldNotPropagate),
                          AttachmentMode::ShouldNotPropagate);
    const FormatDescriptionRef format = formatDescriptionForPixelBuffer(*field);
    if (!format) {
        previewConsole(
            QStringLiteral("[QLNAVSampleBufferDisplayLayer] Failed to create video format description"));
        // No unlock by hand here: the field owns the release callback by now, and letting it go
        // unlocks the source.
        return nullptr;
    }
    return SampleBuffer::createReadyWithImageBuffer(field, format, timing);
}

// --- drawing ---

void QLNAVSampleBufferDisplayView::scheduleDraw()
{
    // Several requests before the queue gets round to it share one draw. The flag is cleared
    // before drawing, so a size change that comes during the draw queues another and is not
    // missed.
    if (m_drawQueued.exchange(true))
        return;
    m_sampleBufferSerialQueue->async([this] {
        m_drawQueued.store(false);
        drawPicture();
    });
}

void QLNAVSampleBufferDisplayView::drawPicture()
{
    // Must run on the serial queue, since m_transfer has no lock. A missing sample or an empty
    // size goes on with a null image, which clears the view; a failure in the pool or the transfer
    // returns early and leaves the last image in place.
    const SampleBufferRef picture = sampleBufferDisplayLayer()->currentSampleBuffer();
    QSize size;
    {
        std::lock_guard lk(m_drawnLock);
        size = m_drawSize;
    }
    PixelBufferRef image;
    if (picture && !size.isEmpty()) {
        std::shared_ptr<PixelBufferPool> pool;
        {
            std::lock_guard lk(m_poolLock);
            if (!m_pool || m_pool->width() != size.width() || m_pool->height() != size.height()) {
                // The old pool's count is kept before the pool is replaced, so
                // drawingAllocationCount does not fall on a resize: 3 from the old pool and 2 from
                // the new one report 5.
                if (m_pool)
                    m_poolAllocationsBefore += m_pool->allocationCount();
                Error e;
                // The one painted, the one being drawn and one spare.
                m_pool =
                    PixelBufferPool::create({{kCVPixelBufferPoolMinimumBufferCountKey, 3}},
                                            {{kCVPixelBufferPixelFormatTypeKey, kCVPixelFormatType_32BGRA},
                                             {kCVPixelBufferWidthKey, size.width()},
                                             {kCVPixelBufferHeightKey, size.height()}},
                                            &e);
                if (!m_pool) {
                    previewConsole(
                        QStringLiteral("[QLNAVSampleBufferDisplayLayer] Failed to create the drawing "
                                       "pool: %1")
                            .arg(e.localizedDescription()));
                    return;
                }
            }
            // A local reference lets the lock go before a buffer is created, so
            // drawingAllocationCount does not have to wait for that.
            pool = m_pool;
        }
        Error e;
        image = pool->createPixelBuffer(&e);
        if (!image)
            return;
        // Letterboxing keeps the picture's shape: a square-pixel 1920 by 1080 frame in an 800 by
        // 600 image takes 800 by 450, with bars of 75 lines above and below.
        m_transfer.setScalingMode(kVTScalingMode_Letterbox);
        m_transfer.setFastDownscaling(true);
        if (m_transfer.transferImage(*picture->imageBuffer(), *image, &e) != kCVReturnSuccess) {
            previewConsole(QStringLiteral("[QLNAVSampleBufferDisplayLayer] Failed to draw the picture: %1")
                               .arg(e.localizedDescription()));
            return;
        }
    }
    {
        std::lock_guard lk(m_drawnLock);
        m_drawnImage = std::move(image);
        m_drawnSample = picture;
    }
    m_drawn.fetch_add(1);
    // While one repaint is posted, further draws add none; paintEvent fetches the newest image
    // when it runs. More pictures may therefore be drawn than painted.
    if (!m_repaintQueued.exchange(true))
        onMain([this] {
            m_repaintQueued.store(false);
            update();
        });
}

void QLNAVSampleBufferDisplayView::waitUntilDrawn()
{
    // An empty task on a serial queue ends only after all that was queued before it. The picture
    // is then drawn into its image, but the repaint may still be waiting on the main thread.
    m_sampleBufferSerialQueue->sync([] {});
}

PixelBufferRef QLNAVSampleBufferDisplayView::drawnImage() const
{
    std::lock_guard lk(m_drawnLock);
    return m_drawnImage;
}

int QLNAVSampleBufferDisplayView::drawingAllocationCount() const
{
    std::lock_guard lk(m_poolLock);
    return m_poolAllocationsBefore + (m_pool ? m_pool->allocationCount() : 0);
}

void QLNAVSampleBufferDisplayView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF root = m_rootLayer->frame();
    painter.fillRect(rect(), Qt::black);
    painter.fillRect(root, QColor::fromRgba(m_rootLayer->backgroundColor()));
    // The clip is set before the transform below, so it stays in the widget's coordinates and does
    // not turn with the picture.
    if (m_rootLayer->masksToBounds())
        painter.setClipRect(root);
    // Holding a reference keeps the pixels alive while the queue swaps in a newer image.
    PixelBufferRef image = drawnImage();
    if (!image) {
        m_paintedImage.reset();
        return;
    }
    const auto layer = sampleBufferDisplayLayer();
    const QSizeF bounds = layer->bounds();
    const QTransform transform = layer->transform();
    image->lockBaseAddress(kCVPixelBufferLock_ReadOnly);
    {
        // The QImage wraps the buffer's memory without a copy, so the inner scope ends it before
        // the unlock. RGB32 ignores the alpha byte of the BGRA pixels.
        QImage picture(image->baseAddress(), image->width(), image->height(), qsizetype(image->bytesPerRow()),
                       QImage::Format_RGB32);
        picture.setDevicePixelRatio(devicePixelRatioF());
        QTransform world;
        world.translate(width() / 2.0, height() / 2.0);
        // Qt applies the left factor first: the layer's rotation and scale act about the origin,
        // then the translation moves that to the widget's centre. This is why the picture is drawn
        // from minus half to plus half of its bounds.
        painter.setTransform(transform * world);
        // A field stretched back to full height is filtered, as a compositor stretches a layer.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, transform.isScaling());
        painter.drawImage(QRectF(-bounds.width() / 2, -bounds.height() / 2, bounds.width(), bounds.height()),
                          picture);
    }
    image->unlockBaseAddress(kCVPixelBufferLock_ReadOnly);
    // Counts different images, not paint events: an expose that repaints the same image adds
    // nothing. Keeping the reference also stops the pool from handing the same buffer out again as
    // a new picture, which this comparison would miss.
    if (image != m_paintedImage) {
        m_paintedImage = std::move(image);
        m_painted.fetch_add(1);
    }
}

// --- debug text and colour metadata ---

QString QLNAVSampleBufferDisplayView::debugInfoString() const
{
    std::lock_guard lk(m_debugLock);
    return m_debugInfoString;
}

void QLNAVSampleBufferDisplayView::setDebugInfoString(const QString& text)
{
    {
        std::lock_guard lk(m_debugLock);
        if (text == m_debugInfoString)
            return;
        m_debugInfoString = text;
    }
    // Emitted after the lock is released, so a directly connected slot may call debugInfoString.
    // Unchanged text has returned above and sends no signal.
    emit debugInfoStringChanged(text);
}

void QLNAVSampleBufferDisplayView::setAVSampleBufferDisplayLayer(
    const QLNAVSampleBufferDisplayLayerRef& layer)
{
    previewConsole(QStringLiteral("Not supposed to be called... Debugging purpose only"));
    std::lock_guard lk(g_debugLayerLock);
    // Only stored for debugSampleBufferDisplayLayer to return; the layer this view draws from
    // stays as it is.
    g_debugLayer = layer;
}

QLNAVSampleBufferDisplayLayerRef QLNAVSampleBufferDisplayView::debugSampleBufferDisplayLayer()
{
    std::lock_guard lk(g_debugLayerLock);
    return g_debugLayer;
}

} // namespace app
