/*
 * Runs a render-and-pull loop around a shared Run. scheduleRender queues renderFrame on the serial
 * rendering queue; finishRender stores the result in the run's ring and signals its semaphore.
 * copyNextPixelBuffer waits on that semaphore, takes the frame at the head and schedules one
 * replacement, so pulls, not a timer, drive the rendering. A run's pool, placeholders and silence
 * have to be set up before its first render, because both sides fall back on them. Settings sit
 * behind m_valuesLock, the current run and player behind m_runLock, and the getters hand out
 * references to use after the lock is released.
 */
#include "playout/mixer/QLNVideoMixer.h"

#include <cstring>

#include "core/log/QLNLogController.h"
#include "core/video/QLNCoreVideoUtility.h"
#include "media/sessions/QLNEmptyPixelBuffer.h"
#include "platform/captions/QLNCCUtilities.h"
#include "platform/devices/QLNTimeValue.h"
#include "platform/foundation/QLNThreadPriority.h"
#include "playout/mixer/QLNVideoMixer+Rendering.h"

QLNVideoMixer::QLNVideoMixer()
    : m_itemFactory(defaultItemFactory()),
      m_graphicContext(QStringLiteral("VideoMixer Graphic Context"), false, false),
      m_renderingQueue(dispatch::createSerial(renderingQueueLabel(), dispatch::Threading::Dedicated))
{
}

QLNVideoMixer::ItemFactory QLNVideoMixer::defaultItemFactory()
{
    return [](const QVariantMap&) -> QLNMediaQueuePlayerItemRef {
        return std::make_shared<QLNMediaQueuePlayerItem>();
    };
}

QLNVideoMixer::~QLNVideoMixer()
{
    // Stopping here, in the destructor body, happens while every member still exists; queued
    // renders hold a raw pointer to the mixer.
    if (isRunning())
        stopMixer();
}

void QLNVideoMixer::log(const QString& text, qint64 level, bool show) const
{
    // A handler, when set, replaces the shared log controller; a message never goes to both.
    if (m_log)
        m_log(text, level, show);
    else
        QLNLogController::sharedLogController().logMessage(text, level, show);
}

void QLNVideoMixer::setItemFactory(ItemFactory factory)
{
    std::lock_guard lock(m_valuesLock);
    m_itemFactory = std::move(factory);
}

QLNVideoOutputRef QLNVideoMixer::selectedOutput() const
{
    std::lock_guard lock(m_valuesLock);
    return m_selectedOutput;
}

// Stores the output first, because setDisplayMode reads it back to decide on the 16:9 width. A
// null output is stored too, but leaves the display mode and the canvas as they were.
void QLNVideoMixer::setSelectedOutput(const QLNVideoOutputRef& output)
{
    {
        // The lock has to end with this block: setDisplayMode takes m_valuesLock again, and a
        // std::mutex locked twice by one thread is undefined behaviour, typically a deadlock.
        std::lock_guard lock(m_valuesLock);
        m_selectedOutput = output;
    }
    if (!output)
        return;
    setDisplayMode(output->selectedDisplayMode());
    if (output->keyingMode() != 0)
        m_graphicContext.setIsTransparent(true);
}

std::shared_ptr<QLNCGProjectsPlaybackController> QLNVideoMixer::projectPlaybackController() const
{
    std::lock_guard lock(m_valuesLock);
    return m_projectPlaybackController;
}

void QLNVideoMixer::setProjectPlaybackController(std::shared_ptr<QLNCGProjectsPlaybackController> controller)
{
    std::lock_guard lock(m_valuesLock);
    m_projectPlaybackController = std::move(controller);
}

QLNCGCompositionRendererRef QLNVideoMixer::compositionRenderer() const
{
    std::lock_guard lock(m_valuesLock);
    return m_compositionRenderer;
}

void QLNVideoMixer::setCompositionRenderer(QLNCGCompositionRendererRef renderer)
{
    std::lock_guard lock(m_valuesLock);
    m_compositionRenderer = std::move(renderer);
}

void QLNVideoMixer::setShouldHoldBlackFrameInsteadOfLastFrame(bool hold)
{
    m_holdBlack.store(hold);
    // The flag is kept even without a player. mainQueuePlayer releases m_runLock before it
    // returns, so the player is not called under the lock.
    if (QLNQueuePlayerRef player = mainQueuePlayer())
        player->setShouldHoldBlackFrameInsteadOfLastFrame(hold);
}

void QLNVideoMixer::setScreenShotURL(const QUrl& url)
{
    std::lock_guard lock(m_valuesLock);
    m_screenShotURL = url;
    // The flag lets the pull skip the lock while no shot is wanted. It changes under the same lock
    // as the URL, so the two agree for whoever holds it. An empty URL withdraws a request not yet
    // served.
    m_screenShotPending.store(!url.isEmpty(), std::memory_order_release);
}

QLNQueuePlayerRef QLNVideoMixer::mainQueuePlayer() const
{
    std::lock_guard lock(m_runLock);
    return m_mainQueuePlayer;
}

// The returned reference keeps the run's memory alive for its holder, even if m_run is replaced
// meanwhile. Null when there is no run.
std::shared_ptr<QLNVideoMixer::Run> QLNVideoMixer::currentRun() const
{
    std::lock_guard lock(m_runLock);
    return m_run;
}

QLNDisplayModeRef QLNVideoMixer::displayMode() const
{
    std::lock_guard lock(m_valuesLock);
    return m_displayMode;
}

int QLNVideoMixer::displayWidth() const
{
    std::lock_guard lock(m_valuesLock);
    return m_displayWidth;
}

// Derives the display width, keeps a mode that carries it, and resets the canvas to match. A null
// mode changes nothing. The view takes the display width while the output size keeps the raster
// width, and the horizontal zoom bridges the two: 720×576 forced to 16:9 gives a view 1024 wide
// and a zoom of 1024 / 720, about 1.42. Without forcing, the zoom is 1.
void QLNVideoMixer::setDisplayMode(const QLNDisplayModeRef& mode)
{
    if (!mode)
        return;
    const QLNVideoOutputRef output = selectedOutput();
    int displayWidth = mode->width();
    if (output && output->force169()) {
        if (mode->height() == 576)
            displayWidth = 1024;
        else if (mode->height() == 486)
            displayWidth = 854;
    }
    {
        std::lock_guard lock(m_valuesLock);
        // A different mode object is copied rather than kept, since the copy has to carry the
        // width computed here. Passing in the mode already held keeps that object.
        if (m_displayMode != mode)
            m_displayMode = std::make_shared<QLNDisplayMode>(
                mode->name(), mode->oldName(), mode->width(), mode->height(), displayWidth,
                mode->frameDuration(), mode->timeScale(), mode->fieldDominance(), mode->isHFR());
        m_displayWidth = displayWidth;
    }
    m_graphicContext.setViewSize(QSizeF(displayWidth, mode->height()));
    m_graphicContext.setOutputSize(QSizeF(mode->width(), mode->height()));
    m_graphicContext.setScroll(0, 0);
    m_graphicContext.setZoom(1);
    m_graphicContext.setHorizontalZoom(double(displayWidth) / double(mode->width()));
    // Comes last, after the sizes, scroll and zoom have been set.
    m_graphicContext.updateProjectionMatrix();
}

bool QLNVideoMixer::interlaced() const
{
    const QLNDisplayModeRef mode = displayMode();
    // With no mode set the answer is true, so colorAttachmentCount gives 3 until a progressive
    // mode arrives.
    return !mode || mode->fieldDominance() != QLNFieldDominanceProgressive;
}

// Interlacing is tested first and outweighs the format: an interlaced mode gives 3 even for BGRA.
// Progressive modes give 2 for the two 4:2:2 formats and 1 for anything else, including an
// unspecified format.
int QLNVideoMixer::colorAttachmentCount() const
{
    if (interlaced())
        return 3;
    const uint32_t format = bufferFormat();
    return format == kCVPixelFormatType_422YpCbCr10 || format == kCVPixelFormatType_422YpCbCr8 ? 2 : 1;
}

std::shared_ptr<PixelBufferPool> QLNVideoMixer::pixelBufferPool() const
{
    const std::shared_ptr<Run> run = currentRun();
    return run ? run->pool : nullptr;
}

bool QLNVideoMixer::isBufferFormatAccepted(uint32_t format)
{
    return format == kCVPixelFormatType_422YpCbCr8 || format == kCVPixelFormatType_32BGRA ||
           format == kCVPixelFormatType_32RGBA || format == kCVPixelFormatType_422YpCbCr10;
}

QString QLNVideoMixer::descriptionForBufferFormat(uint32_t format)
{
    switch (format) {
    case kCVPixelFormatType_422YpCbCr8:
        return QStringLiteral("2vuy 8-bit");
    case kCVPixelFormatType_32BGRA:
        return QStringLiteral("BGRA");
    case kCVPixelFormatType_32RGBA:
        return QStringLiteral("RGBA");
    case kCVPixelFormatType_422YpCbCr10:
        return QStringLiteral("yuv 10-bit");
    case kBufferFormatNotSpecified:
        return QStringLiteral("Format not specified");
    default:
        // An unknown code is shown as a signed decimal, so one with its top bit set prints as a
        // negative number.
        return QString::number(int32_t(format));
    }
}

// --- pool, placeholders and silence, once per start ---

QVariantMap QLNVideoMixer::colorSpaceAttachmentsForDisplayMode(const QLNDisplayModeRef& mode)
{
    if (!mode)
        return {};
    // Width alone separates high from standard definition. Below 1280 only a height of exactly 486
    // selects SMPTE-C; any other height gets the EBU primaries.
    if (mode->width() >= 1280)
        return {{kCVImageBufferColorPrimariesKey, kCVImageBufferColorPrimaries_ITU_R_709_2},
                {kCVImageBufferTransferFunctionKey, kCVImageBufferTransferFunction_ITU_R_709_2},
                {kCVImageBufferYCbCrMatrixKey, kCVImageBufferYCbCrMatrix_ITU_R_709_2}};
    return {{kCVImageBufferColorPrimariesKey, mode->height() == 486 ? kCVImageBufferColorPrimaries_SMPTE_C
                                                                    : kCVImageBufferColorPrimaries_EBU_3213},
            {kCVImageBufferTransferFunctionKey, kCVImageBufferTransferFunction_ITU_R_709_2},
            {kCVImageBufferYCbCrMatrixKey, kCVImageBufferYCbCrMatrix_ITU_R_601_4}};
}

void QLNVideoMixer::appendColorSpaceAttachmentsToPixelBuffer(const Run& run, PixelBuffer& pixelBuffer)
{
    // A recycled pool buffer has no attachments: it takes the run's map as it is, shared.
    pixelBuffer.setAttachments(run.colorAttachments, AttachmentMode::ShouldPropagate);
}

// Makes what a run needs before its first render; run.mode and run.format must be set by then, as
// the mode is dereferenced unchecked. Only a missing pool makes it return false. A black frame
// that cannot be made is just logged, so a frame may later carry a null picture.
bool QLNVideoMixer::setupPixelBufferPoolAndBuffers(Run& run)
{
    const QLNDisplayModeRef& mode = run.mode;
    const QVariantMap bufferAttributes{
        {kCVPixelBufferPixelFormatTypeKey, uint(run.format)},
        {kCVPixelBufferWidthKey, mode->width()},
        {kCVPixelBufferHeightKey, mode->height()},
        {kCVPixelBufferIOSurfacePropertiesKey, QVariantMap{{kIOSurfaceIsGlobal, true}}}};
    // The frames ahead, the one the output shows and the items' own read-ahead come from here.
    run.pool = PixelBufferPool::create({{kCVPixelBufferPoolMinimumBufferCountKey, kFramesAhead + 3}},
                                       bufferAttributes);
    Error error;
    run.emptyPixelBuffer =
        ::createEmptyPixelBufferWithSize(mode->width(), mode->height(), run.format, true, &error);
    // The black frame bears the same colour tags as the run's pictures, so a switch to black does
    // not change the signalled colour space.
    if (run.emptyPixelBuffer)
        appendColorSpaceAttachmentsToPixelBuffer(run, *run.emptyPixelBuffer);
    else
        log(QStringLiteral("VideoMixer: Error: Failed to create empty pixelBuffer with err: %1")
                .arg(error.code()),
            0, true);
    run.emptyClosedCaption = QLNCCUtilities::createEmptyCEA708SampleBufferWithPTS(
        MediaTime::make(0, mode->timeScale()), mode->frameDurationAsCMTime(), 0);
    run.emptyTimecode =
        QLNTimeValue(0, mode->frameRate(), true)
            .createTimecodeSampleBufferWithPTS(MediaTime::make(0, mode->timeScale()), nullptr);
    run.head = 0;
    run.count = 0;
    return run.pool != nullptr;
}

// Sizes both buffers for the largest frame, so any sample count up to kAudioSlotFrames fits. At 8
// bytes per sample frame, silence takes 2002 × 8 = 16016 bytes and the slots 14 × 16016 = 224224.
// The format is read once here, and gatherAudio computes its offsets from the stored
// bytesPerFrame, so a later change of engine format does not reach this run.
void QLNVideoMixer::setupSilenceBuffers(Run& run)
{
    const QLNVideoMixerDelegate* d = delegate();
    const AudioStreamBasicDescription asbd = d ? d->engineASBD() : AudioStreamBasicDescription();
    run.bytesPerFrame = asbd.mBytesPerFrame;
    run.silence.assign(size_t(run.bytesPerFrame) * kAudioSlotFrames, 0);
    run.audioSlots.assign(size_t(run.bytesPerFrame) * kAudioSlotFrames * kAudioSlots, 0);
}

// --- rendering ---

void QLNVideoMixer::renderNextFrame()
{
    if (std::shared_ptr<Run> run = currentRun())
        scheduleRender(run);
}

// Does nothing once the mixer is not running, which ends the chain in which each pull queues a
// render. The block captures the shared run, so a late render still has its buffers.
void QLNVideoMixer::scheduleRender(const std::shared_ptr<Run>& run)
{
    if (!isRunning())
        return;
    // Counted before the block is queued, so processing also covers renders still waiting.
    // finishRender takes the count back.
    run->processing.fetch_add(1, std::memory_order_acq_rel);
    m_renderingQueue->async([this, run] { renderFrame(*run); });
}

// Fills in everything but the picture. On the GPU path caption and audio come from the composition
// renderer; the timecode comes from the player on both paths. sampleCount must not exceed
// kAudioSlotFrames, a limit renderFrame applies on the direct path.
void QLNVideoMixer::gatherAudio(Run& run, uint32_t sampleCount, RenderedFrame* frame)
{
    frame->closedCaption =
        run.gpu ? run.renderer->nextClosedCaptionSampleBuffer() : run.player->nextClosedCaptionSampleBuffer();
    frame->timecode = run.player->nextTimecodeSampleBuffer();
    uint32_t size = 0;
    const uint8_t* audio = run.gpu ? run.renderer->nextAudioSamples(&size, &m_graphicContext)
                                   : run.player->nextAudioSamples(sampleCount, &size, 0);
    const size_t wanted = size_t(sampleCount) * run.bytesPerFrame;
    // Missing audio becomes silence of exactly the wanted length, so the copy below needs no
    // special case.
    if (!audio || size == 0) {
        audio = run.silence.data();
        size = uint32_t(wanted);
    }
    // Each frame's audio gets a slot of its own, so a block handed out stays whole until the
    // slot comes round again, kAudioSlots frames later.
    uint8_t* slot =
        run.audioSlots.data() + size_t(run.frameCpt % kAudioSlots) * kAudioSlotFrames * run.bytesPerFrame;
    const size_t slotBytes = size_t(kAudioSlotFrames) * run.bytesPerFrame;
    // The copy is bounded by what the source gave, by the slot and by what the frame needs. With
    // 1920 sample frames of 8 bytes wanted (15360 bytes) and 8000 delivered, 8000 are copied and
    // the remaining 7360 zeroed.
    const size_t copied = std::min<size_t>(std::min<size_t>(size, slotBytes), wanted);
    if (copied)
        std::memcpy(slot, audio, copied);
    // A reused slot still holds the sound of 14 frames earlier; without this fill a short block
    // would end in old audio.
    if (copied < wanted)
        std::memset(slot + copied, 0, std::min(wanted, slotBytes) - copied);
    frame->audio = slot;
    frame->sampleCount = sampleCount;
}

void QLNVideoMixer::renderFrame(Run& run)
{
    // The pull that queued this render hands its own frame out first: woken, the rendering thread
    // (frames ahead of the output) does not take the output thread's processor.
    static thread_local const bool yielding = QLNThreadPriority::yieldOnWakeUp();
    (void)yielding;
    if (run.gpu) {
        renderFrameWithGpu(run);
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    RenderedFrame frame;
    // The count is asked for by frame number because it may differ from frame to frame. The cap
    // keeps it within one audio slot.
    const uint32_t sampleCount = uint32_t(
        std::min(QLNDisplayMode::audioSamplesPerFrameForDisplayMode(run.mode, uint64_t(run.frameCpt)),
                 kAudioSlotFrames));
    frame.pixelBuffer = run.player->nextPixelBuffer();
    if (!frame.pixelBuffer)
        frame.pixelBuffer = run.emptyPixelBuffer;
    gatherAudio(run, sampleCount, &frame);
    finishRender(run, std::move(frame), start);
}

// Completes a render. The frame has to be in the ring before the signal, or a woken pull could
// find nothing to take. frameCpt advances last, since it chose this frame's sample count and audio
// slot; it needs no lock because renders run one at a time on the serial queue.
void QLNVideoMixer::finishRender(Run& run, RenderedFrame&& frame, std::chrono::steady_clock::time_point start)
{
    if (!frame.closedCaption)
        frame.closedCaption = run.emptyClosedCaption;
    if (!frame.timecode)
        frame.timecode = run.emptyTimecode;
    {
        std::lock_guard lock(run.framesLock);
        if (run.count < Run::kRingSize) {
            // The write position wraps: with head 6 and count 3 the frame goes to (6 + 3) % 8 = 1.
            run.frames[(run.head + run.count) % Run::kRingSize] = std::move(frame);
            ++run.count;
        }
    }
    run.semaphore.signal();
    run.processing.fetch_sub(1, std::memory_order_acq_rel);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    {
        std::lock_guard lock(m_performanceSync);
        m_renderingPerformanceElapsedTime += elapsed;
        ++m_renderingPerformanceCpt;
    }
    ++run.frameCpt;
}

// --- the pull ---

void QLNVideoMixer::copyNextPixelBuffer(PixelBufferRef* pixelBuffer, const void** audioSamples, uint64_t,
                                        SampleBufferRef* closedCaptionBuffer,
                                        SampleBufferRef* timecodeSampleBuffer, bool, uint64_t,
                                        uint32_t* outNumberOfSamples)
{
    const std::shared_ptr<Run> run = currentRun();
    if (!run) {
        // Idle: nothing rendered, nothing to hand out.
        if (pixelBuffer)
            *pixelBuffer = nullptr;
        if (audioSamples)
            *audioSamples = nullptr;
        if (outNumberOfSamples)
            *outNumberOfSamples = 0;
        if (closedCaptionBuffer)
            *closedCaptionBuffer = nullptr;
        if (timecodeSampleBuffer)
            *timecodeSampleBuffer = nullptr;
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    // A render that stalls (a decode that hangs) must not freeze the output's thread: after two
    // frame durations the last frame goes out again, with silence.
    if (!run->semaphore.wait(2 * run->frameDuration)) {
        m_repeatedFrames.fetch_add(1, std::memory_order_relaxed);
        if (!run->loggedRepeat) {
            run->loggedRepeat = true;
            log(QStringLiteral("VideoMixer: Warning: no frame rendered within two frame durations, "
                               "the last frame is repeated with silence"),
                1, false);
        }
        // Before the first frame of a run there is nothing to repeat, so black goes out, with a
        // sample count of 0.
        if (pixelBuffer)
            *pixelBuffer = run->lastPixelBuffer ? run->lastPixelBuffer : run->emptyPixelBuffer;
        if (audioSamples)
            *audioSamples = run->silence.data();
        if (outNumberOfSamples)
            *outNumberOfSamples = run->lastSampleCount;
        if (closedCaptionBuffer)
            *closedCaptionBuffer = nullptr;
        if (timecodeSampleBuffer)
            *timecodeSampleBuffer = run->lastTimecode ? run->lastTimecode : run->emptyTimecode;
        // No render is queued here: no frame was taken, and the late one is still to come. Queuing
        // one at each timeout would pile up renders behind the stalled one.
        return;
    }
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (waited > kLateFrameWarningSeconds)
        log(QStringLiteral("VideoMixer: Warning: Had to wait %1s").arg(waited, 0, 'f', 6), 2, false);

    RenderedFrame frame;
    {
        std::lock_guard lock(run->framesLock);
        if (run->count > 0) {
            frame = std::move(run->frames[run->head]);
            // Clears the raw audio pointer and sample count too, which a move leaves in place.
            run->frames[run->head] = RenderedFrame();
            run->head = (run->head + 1) % Run::kRingSize;
            --run->count;
        }
    }
    // The placeholder stands for "no caption" inside the ring only; the output gets null instead.
    // A placeholder timecode, in contrast, is handed out as it is.
    if (frame.closedCaption == run->emptyClosedCaption)
        frame.closedCaption = nullptr;
    // Kept for the timeout branch above. The copies must be made before the frame's members are
    // moved out below.
    run->lastPixelBuffer = frame.pixelBuffer;
    run->lastSampleCount = frame.sampleCount;
    run->lastTimecode = frame.timecode;
    // The values lock is shared with the item set-up on the rendering queue: a pull takes it only
    // when a screen shot was asked for.
    if (frame.pixelBuffer && m_screenShotPending.load(std::memory_order_acquire)) {
        QUrl screenShot;
        {
            std::lock_guard lock(m_valuesLock);
            // Swapping with an empty URL takes the request, so one request gives one picture. The
            // URL may have been withdrawn since the flag was read, hence the check that follows.
            std::swap(screenShot, m_screenShotURL);
            m_screenShotPending.store(false, std::memory_order_relaxed);
        }
        if (!screenShot.isEmpty()) {
            // This reference holds the picture for the half second until it is written, off the
            // output's thread.
            PixelBufferRef kept = frame.pixelBuffer;
            dispatch::global(dispatch::Priority::Background)
                ->after(std::chrono::milliseconds(500), [kept, screenShot] {
                    QLNCoreVideoUtility::writePixelBuffer(kept, screenShot, nullptr);
                });
        }
    }
    if (pixelBuffer)
        *pixelBuffer = std::move(frame.pixelBuffer);
    if (audioSamples)
        *audioSamples = frame.audio;
    if (outNumberOfSamples)
        *outNumberOfSamples = frame.sampleCount;
    if (closedCaptionBuffer)
        *closedCaptionBuffer = std::move(frame.closedCaption);
    if (timecodeSampleBuffer)
        *timecodeSampleBuffer = std::move(frame.timecode);
    // One render for each frame taken keeps the number of frames ahead constant.
    scheduleRender(run);
}

// --- counters ---

double QLNVideoMixer::diskPerformanceRatio() const
{
    const QLNQueuePlayerRef player = mainQueuePlayer();
    return player ? player->diskPerformanceRatio() : 0;
}

double QLNVideoMixer::decompressionPerformanceRatio() const
{
    const QLNQueuePlayerRef player = mainQueuePlayer();
    return player ? player->decompressionPerformanceRatio() : 0;
}

double QLNVideoMixer::transferPerformanceRatio() const
{
    const QLNVideoOutputRef output = selectedOutput();
    return output ? output->transferPerformanceRatio() : 0;
}

// Reading resets the counters, so each call covers only the time since the previous one, and two
// readers would split the figures between them. With a frame duration of 1000 at time scale 25000
// (40 ms), 50 renders taking 0.5 s in total give 0.5 × 25000 / (1000 × 50) = 0.25. Values above 1
// mean that renders take longer than a frame lasts.
double QLNVideoMixer::renderingPerformanceRatio()
{
    const QLNVideoOutputRef output = selectedOutput();
    // The mode is fetched before m_performanceSync is taken, so this lock and m_valuesLock are not
    // nested.
    const QLNDisplayModeRef mode = output ? output->selectedDisplayMode() : displayMode();
    std::lock_guard lock(m_performanceSync);
    double ratio = 0;
    if (mode && mode->frameDuration() > 0 && mode->timeScale() > 0 && m_renderingPerformanceCpt > 0)
        ratio = m_renderingPerformanceElapsedTime * mode->timeScale() /
                (double(mode->frameDuration()) * m_renderingPerformanceCpt);
    m_renderingPerformanceCpt = 0;
    m_renderingPerformanceElapsedTime = 0;
    return ratio;
}
