// The frame pull, on the device's output thread, and the mapping of the device's stream time
// onto engine-controller frame indexes.
#include <QPointer>
#include <utility>

#include "engines/frames/QLNEnginesLog.h"
#include "engines/output/QLNVantrelOutputEngine.h"
#include "engines/shared/QLNEnginePod.h"
#include "platform/foundation/Dispatch.h"
#include "playout/audio/QLNAudioEngine.h"
#include "playout/directlink/QLNDirectLinkOutput.h"

namespace engines
{

uint64_t QLNVantrelOutputEngine::engineControllerStreamTimeForOutputStreamTimeInFrames(
    uint64_t streamTime, const QLNOutputFrameSource* input)
{
    const int64_t anchor = m_anchor.load();
    if (anchor != kNotAnchored) {
        // A re-anchor before B + 1 passes exist points before the first pass: nothing to ask for.
        const int64_t index = int64_t(streamTime) + anchor;
        return index < 0 ? kNoIndex : uint64_t(index);
    }
    QLNOutputEngineClock* c = clock();
    const QLNVideoOutputRef device = selectedOutputRef();
    if (!c || !device)
        return kNoIndex;
    const int64_t last = c->lastReadyEngineControllerFrameIndex();
    const int64_t bufferSize = int64_t(int32_t(device->videoCardBufferSize()));
    // Unsigned, as the device's frames: a buffer size that is negative counts as huge.
    if (last == kNotAnchored || uint64_t(last) <= uint64_t(bufferSize + 1))
        return kNoIndex;
    // An input first asked for pass L (routed as L began) never rendered L - 1: anchoring there
    // would send a black frame after anchoring. The next pull anchors a pass later.
    if (input && !input->rendersPassesFrom(uint64_t(last - 1)))
        return kNoIndex;
    const int64_t newAnchor = last - int64_t(streamTime) - 1;
    m_anchor.store(newAnchor);
    const uint64_t index = uint64_t(last - 1);
    consoleLine(
        QStringLiteral("EC LastReadyFrameIndex %1, Output StreamTime %2, EC Frame index for ouput stream "
                       "time 0 %3, result %4 \"%5\"")
            .arg(last)
            .arg(streamTime)
            .arg(newAnchor)
            .arg(index)
            .arg(displayName()));
    return index;
}

void QLNVantrelOutputEngine::resetEngineControllerFrameIndexAtOutputStreamTime0ToFillOutputBuffer(
    uint64_t streamTime)
{
    QLNOutputEngineClock* c = clock();
    const QLNVideoOutputRef device = selectedOutputRef();
    if (!c || !device)
        return;
    const int64_t last = c->lastReadyEngineControllerFrameIndex();
    if (last == kNotAnchored)
        return;
    const int64_t bufferSize = int64_t(int32_t(device->videoCardBufferSize()));
    const int64_t old = m_anchor.load();
    const int64_t anchor = last - (int64_t(streamTime) + bufferSize + 1);
    m_anchor.store(anchor);
    consoleLine(QStringLiteral("EC FrameIndex at StreamTime 0 from %1 to %2 delta %3")
                    .arg(old)
                    .arg(anchor)
                    .arg(anchor - old));
}

// A pull that gave up on a pass the engine controller had not finished: the passes have fallen
// behind the device's clock (one overran its tick), and from then on every pull would wait out its
// bound for a pass still being rendered, and miss it. The next pull asks for the same pass again:
// the output goes on one pass later, skipping and repeating nothing.
void QLNVantrelOutputEngine::holdBackAfterUnfinishedPass(uint64_t index)
{
    QLNOutputEngineClock* c = clock();
    const int64_t anchor = m_anchor.load();
    if (!c || anchor == kNotAnchored)
        return;
    const int64_t last = c->lastReadyEngineControllerFrameIndex();
    if (last != kNotAnchored && int64_t(index) > last)
        m_anchor.store(anchor - 1);
}

void QLNVantrelOutputEngine::videoOutputCopyNextPixelBuffer(
    QLNVideoOutput* output, PixelBufferRef* pixelBuffer, const void** audioSamples, uint64_t numberOfSamples,
    SampleBufferRef* closedCaptionBuffer, SampleBufferRef* timecodeSampleBuffer,
    std::vector<QLNVANCPacketRef>* additionalVANCPackets, bool preroll, uint64_t, uint64_t streamTime)
{
    std::lock_guard pullGuard(m_pullLock);
    m_pulls.fetch_add(1, std::memory_order_relaxed);

    if (preroll && m_anchor.load() != kNotAnchored)
        m_anchor.store(kNotAnchored);
    if (m_shouldResetECOffset.load()) {
        resetEngineControllerFrameIndexAtOutputStreamTime0ToFillOutputBuffer(streamTime);
        m_shouldResetECOffset.store(false);
    }
#ifdef VANTREL_SIGNPOSTS
    std::shared_ptr<QLNOSLog> debugLog;
    {
        std::lock_guard g(m_displayNameLock);
        debugLog = m_debugLog;
    }
    QLNOSLog::Interval interval(*debugLog, QStringLiteral("CopyNext request"),
                                QStringLiteral("output StreamTime:%1").arg(streamTime));
#endif

    QLNOutputFrameSource* input = nullptr;
    QLNPlaylistPlaybackSource* player = nullptr;
    {
        // The routes stay alive for the pull: routing waits for m_pullLock before it lets one go.
        std::lock_guard g(m_outputSourceLock);
        input = m_inputSource;
        player = m_playerSource;
    }
    const uint64_t index =
        preroll ? kNoIndex : engineControllerStreamTimeForOutputStreamTimeInFrames(streamTime, input);

    PixelBufferRef picture;
    SampleBufferRef captions;
    const void* audio = nullptr;
    bool hasLevels = false;
    const uint64_t frameSize = m_outputAudioBuffer ? m_outputAudioBuffer->bytesPerSampleFrame() : 0;
    const bool requestFits = numberOfSamples <= kMaximumSamplesPerFrame;
    if (!requestFits && !m_loggedOversizedRequest) {
        m_loggedOversizedRequest = true;
        log(QStringLiteral("The device asks for %1 sample frames, more than a frame holds")
                .arg(numberOfSamples),
            1, false);
    }

    if (input) {
        QLNTimeStampedFrameRef frame;
        if (index != kNoIndex)
            frame = input->renderedFrameForReplayOutputEngine(this, index);
        uint64_t k = 0;
        if (frame) {
            m_missingPass = false;
            captions = frame->closedCaptionSampleBuffer();
            if (const SampleBufferRef video = frame->videoSampleBuffer())
                picture = video->imageBuffer();
            takeInputAudio(frame->audioSampleBuffer(), &k);
        } else if (index != kNoIndex) {
            const uint64_t missed = m_missedFrames.fetch_add(1, std::memory_order_relaxed) + 1;
            // A dropped output frame: whoever checks what the output sent must be able to tell
            // it from a fault, so it is logged (once for a run of them, as passes come late
            // together).
            if (!std::exchange(m_missingPass, true))
                log(QStringLiteral("sent frame %1 without picture: its pass was not rendered in time "
                                   "(%2 so far)")
                        .arg(index)
                        .arg(missed),
                    1, false);
            holdBackAfterUnfinishedPass(index);
        }
        if (k > 0 && frameSize && requestFits) {
            input->previewViewMeterLevels(m_levels);
            hasLevels = true;
            QLNOutputAudioBuffer::TopUp topUp = QLNOutputAudioBuffer::TopUp::None;
            audio = m_outputAudioBuffer->handOut(numberOfSamples, &topUp);
            if (topUp == QLNOutputAudioBuffer::TopUp::Repeat)
                consoleLine(QStringLiteral("'%1' Duplicating the last sample").arg(displayName()));
            else if (topUp == QLNOutputAudioBuffer::TopUp::Silence)
                consoleLine(QStringLiteral("'%1' Adding %2 samples of silence")
                                .arg(displayName())
                                .arg(numberOfSamples));
        }
    } else if (player) {
        const void* playerAudio = nullptr;
        player->copyNextPixelBuffer(&picture, 0, &playerAudio, numberOfSamples, &captions, preroll);
        if (playerAudio && requestFits) {
            audio = playerAudio;
            if (m_playlistPreviewAudioEngine) {
                m_playlistPreviewAudioEngine->processAudioBuffer(playerAudio, size_t(numberOfSamples), 0);
                const QList<float> levels = m_playlistPreviewAudioEngine->vuMeterLevels();
                m_levels.assign(levels.begin(), levels.end());
                hasLevels = true;
            }
        }
    }

    if (!picture) {
        picture = blackPixelBuffer();
        m_blackPulls.fetch_add(1, std::memory_order_relaxed);
    }
    if (!audio && requestFits && !m_silenceAudioBuffer.empty())
        audio = m_silenceAudioBuffer.data();

    const bool shown = m_podSlot.push([&](QLNEnginePod& pod) {
        if (QLNPreview* preview = pod.previewView())
            preview->setPixelBuffer(picture);
    });
    if (shown)
        postMeterLevels(hasLevels);

    *pixelBuffer = picture;
    *audioSamples = audio;
    *closedCaptionBuffer = captions;
    QLNOutputEngineClock* c = clock();
    *timecodeSampleBuffer =
        index != kNoIndex && c ? c->createTimecodeSampleBufferForEngineControllerFrameIndex(index) : nullptr;
    additionalVANCPackets->clear();

    if (m_enableDirectLinkOutput.load() && m_directLinkStarted.load() && m_directLinkOutput) {
        // Sent only to a link that started: one that failed has mapped no memory.
        m_directLinkOutput->sendFrame(picture, audio, audio ? numberOfSamples : 0, captions, nullptr, {},
                                      output ? output->audioStreamBasicDescription()
                                             : AudioStreamBasicDescription{});
    }
#ifdef VANTREL_SIGNPOSTS
    interval.end(QString());
#endif
}

// Device thread: the newest levels go to the pod on the main queue; one hop at a time, later
// levels replace the ones still waiting.
void QLNVantrelOutputEngine::postMeterLevels(bool hasLevels)
{
    {
        std::lock_guard g(m_metersLock);
        if (hasLevels)
            m_pendingLevels.assign(m_levels.begin(), m_levels.end());
        else
            m_pendingLevels.clear();
        m_pendingHasLevels = hasLevels;
    }
    if (m_metersPending.exchange(true))
        return;
    QPointer<QObject> self(this);
    dispatch::main()->async([this, self] {
        if (!self)
            return;
        m_metersPending.store(false);
        std::vector<float> levels;
        {
            std::lock_guard g(m_metersLock);
            levels = m_pendingLevels;
        }
        // On the main queue, where pods are bound and freed.
        if (auto* pod = dynamic_cast<QLNEnginePod*>(m_podSlot.load()))
            pod->updateVuMetersWithValues(levels);
    });
}

} // namespace engines
