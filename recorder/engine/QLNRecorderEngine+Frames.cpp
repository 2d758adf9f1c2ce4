// The per-frame path on the device's capture thread, the recording limits it checks and the
// stop of a recording.
#include <QTimeZone>
#include <cmath>

#include "platform/media/PixelBuffer.h"
#include "recorder/engine/QLNRecorderEngine.h"

namespace
{
constexpr double kReferenceDateOffset = 978307200.0; // 1 January 2001 in Unix seconds
} // namespace

void QLNRecorderEngine::videoInputDidProduceVideoBuffer(QLNVideoInput* input,
                                                        const SampleBufferRef& videoBuffer,
                                                        const SampleBufferRef& deviceAudioBuffer,
                                                        const SampleBufferRef& closedCaptionBuffer,
                                                        const QLNTimeValue* timecode, double systemTime,
                                                        double frameAbsoluteTime, uint64_t /*frameIndex*/)
{
    // The encoders, writers and hand-offs fed below learn of their work through one wake-up.
    dispatch::WakeHandOff handOff;
    const QLNDisplayModeRef mode = input->selectedDisplayMode();

    // Timecode, shifted by the device's offset.
    std::optional<QLNTimeValue> tc;
    if (timecode && timecode->isValid() && mode)
        tc = timecode->timecodeWithFrameRate(mode->frameRate(), systemTime);
    if (tc && input->timecodeOffset() != 0)
        tc = QLNTimeValue(tc->frameNumber() + input->timecodeOffset(), tc->framesPerSecond(),
                          tc->isDropFrame(), tc->timestamp(), tc->hostTime());

    // The live timecode.
    m_timecodeSemaphore.wait();
    m_currentTimecode = tc;
    m_timecodeSemaphore.signal();
    emit currentTimecodeStringChanged();

    // Audio: the external device's in place of the device's own when it is in use.
    const std::shared_ptr<QLNAudioCaptureSynchronizer> synchronizer = audioCaptureSynchronizer();
    SampleBufferRef audioBuffer = deviceAudioBuffer;
    {
        SampleBufferRef external;
        if (synchronizer && deviceAudioBuffer)
            external =
                makeExternalAudioBuffer(*synchronizer, deviceAudioBuffer, systemTime, frameAbsoluteTime);
        if (external)
            audioBuffer = external;
        std::lock_guard g(m_propertyLock);
        m_lastAudioSampleBuffer = synchronizer ? external : deviceAudioBuffer;
    }

    // The schedule and the maximal duration, before the frame counts.
    const QDateTime frameDate = QDateTime::fromMSecsSinceEpoch(
        qint64(std::llround((systemTime + kReferenceDateOffset) * 1000.0)), Qt::UTC);
    m_schedulingSemaphore.wait();
    m_schedule.checkWhileRecording(frameDate, tc);
    checkRecordingLimits();
    m_schedule.checkWhileNotRecording(frameDate, tc);
    m_schedulingSemaphore.signal();

    // Recording: the frame goes to the context; the first paused frame tells it once.
    const int32_t status = m_status.load();
    m_lastFrameWentToARecording = false;
    if (status == QLNRecorderStatusRecording && videoBuffer && mode) {
        m_lastFrameWentToARecording = recordFrame(mode, videoBuffer, audioBuffer, closedCaptionBuffer, tc);
    } else if (status == QLNRecorderStatusPaused && m_statusOnLastReceivedFrame != QLNRecorderStatusPaused) {
        m_recordingContextSemaphore.wait();
        if (m_recordingContext)
            m_recordingContext->recordingStatusChangedToPaused();
        m_recordingContextSemaphore.signal();
    }
    if (status == QLNRecorderStatusRecording &&
        m_framesCountWithoutARecordingForTesting.load(std::memory_order_relaxed))
        m_lastFrameWentToARecording = true;

    // The caption flag, announced only when it changes.
    const bool hasCC = bool(closedCaptionBuffer);
    if (m_hasIncomingCC.exchange(hasCC) != hasCC)
        emit hasIncomingCCChanged();

    // The status this frame saw, for the next frame's pause check.
    m_statusOnLastReceivedFrame = status;
}

bool QLNRecorderEngine::recordFrame(const QLNDisplayModeRef& mode, const SampleBufferRef& video,
                                    const SampleBufferRef& audio, const SampleBufferRef& captions,
                                    const std::optional<QLNTimeValue>& timecode)
{
    m_recordingContextSemaphore.wait();
    const std::shared_ptr<QLNRecordingContext> context = m_recordingContext;
    if (!context) {
        // A stop took the context away in the meantime.
        m_recordingContextSemaphore.signal();
        return false;
    }
    QLNTimeValue tc;
    if (timecode) {
        tc = *timecode;
    } else {
        const double fps =
            std::floor(double(mode->timeScale()) / double(mode->frameDuration()) * 100.0) / 100.0;
        const bool drop = mode->frameDuration() == 1001 && mode->timeScale() % 30000 == 0;
        tc = QLNTimeValue(0, fps, drop);
    }
    QVariantMap colors;
    {
        std::lock_guard g(m_propertyLock);
        const MediaTime duration = video->duration();
        if (duration.isValid())
            m_totalTimeRecorded = m_totalTimeRecorded + duration;
        colors = m_sourceColorSettings;
    }
    if (const auto& image = video->imageBuffer()) {
        // Devices tag their buffers with the same colours: setting an equal value again would
        // copy the buffer's attachments (shared with the device's) on this thread with every frame.
        for (auto it = colors.constBegin(); it != colors.constEnd(); ++it) {
            AttachmentMode mode = AttachmentMode::ShouldNotPropagate;
            if (image->attachment(it.key(), &mode) != it.value() || mode != AttachmentMode::ShouldPropagate)
                image->setAttachment(it.key(), it.value(), AttachmentMode::ShouldPropagate);
        }
    }
    SampleBufferRef cc = captions;
    if (!cc) {
        const MediaTime pts = video->presentationTimeStamp();
        const MediaTime duration = video->duration();
        cc = m_emptyCaptions.make(QLNEmptyCaptionBuffers::usesCEA608(mode->width(), mode->height()), pts,
                                  duration, m_ccSequenceCounter);
        ++m_ccSequenceCounter;
    }
    context->enqueueVideo(video, audio, tc, cc);
    m_recordingContextSemaphore.signal();
    return true;
}

void QLNRecorderEngine::checkRecordingLimits()
{
    if (!isRecording())
        return;
    // Checked before the frame's own duration is added: a 10 s limit at 25 fps keeps 250 frames.
    const MediaTime total = totalTimeRecorded();
    const MediaTime limit = maximalRecordingDuration();
    if (limit.isValid() && !limit.isPositiveInfinity() && compare(total, limit) >= 0) {
        internalStopRecording();
        if (QLNRecorderEngineDelegate* d = delegate())
            d->recordingReachedMaximalDuration();
        logMessage(QStringLiteral("Maximal recording duration reached"), QLNRecorderLogOriginEngine,
                   QString(), 2, false);
    }
}

void QLNRecorderEngine::stopRecording()
{
    m_schedule.stopRecording();
}

void QLNRecorderEngine::internalStopRecording()
{
    m_recordingContextSemaphore.wait();
    {
        std::lock_guard g(m_propertyLock);
        m_totalTimeRecorded = kCMTimeZero;
    }
    std::shared_ptr<QLNRecordingContext> context = std::move(m_recordingContext);
    m_recordingContext.reset();
    m_recordingContextSemaphore.signal();
    // Counted as finishing before the status says stopped, so that whoever sees the stop and
    // waits for the finished recordings also waits for this one.
    if (context)
        m_finishingContexts.enter();

    setRecordingDestinationsList({});
    setStatus(QLNRecorderStatusStopped);
    if (!context)
        return;

    {
        std::lock_guard g(m_finishingLock);
        std::erase_if(m_finishingWriters, [](const std::weak_ptr<QLNFileWriter>& w) { return w.expired(); });
        for (const QLNFileWriterRef& writer : context->fileWriters())
            m_finishingWriters.push_back(writer);
    }
    context->setIsFinishing(true);
    // The writers close their files after this returns; the group lets the engine (and tests)
    // wait until the last one is done.
    dispatch::global()->async([this, context = std::move(context)]() mutable {
        context->finish();
        context.reset();
        m_finishingContexts.leave();
    });
}
