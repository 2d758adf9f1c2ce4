#pragma once
// External audio for one recorder engine: delivers with each video frame exactly the number of
// samples the video input delivered, taken from an external audio device whose clock drifts
// against the video input's. It keeps the last second of the device's blocks, measures both
// rates, resamples continuously to follow the video clock (0.95 ... 1.05) and resynchronises
// when the audio fed has wandered more than maxDesyncBeforeResync from the frame's time.
//
// Threads: processAudioBufferList() runs on the device's thread; copyAudioInto() and the
// feed on the engine's frame thread; setup and stop on the engine's control thread. The pending
// list is a fixed ring guarded by m_audioBufferListsMutex, which is never held while logging.
#include "platform/media/FormatDescription.h"
#include "recorder/audio/QLNAudioCapture.h"
#include "recorder/audio/QLNAudioCaptureListener.h"
#include "recorder/audio/QLNVarispeedResampler.h"
#include "recorder/audio/RecEngineCircularAudioStatistics.h"

#include <QStringList>
#include <memory>
#include <mutex>
#include <vector>

class QLNAudioCaptureSynchronizer : public QLNAudioCaptureListener, public QLNVarispeedResampler::Feeder
{
public:
    static constexpr double kOutputSampleRate = 48000;

    QLNAudioCaptureSynchronizer();
    ~QLNAudioCaptureSynchronizer() override;
    QLNAudioCaptureSynchronizer(const QLNAudioCaptureSynchronizer&) = delete;
    QLNAudioCaptureSynchronizer& operator=(const QLNAudioCaptureSynchronizer&) = delete;

    // Call after setEngineFPS().
    bool setupWithAudioDevice(const std::shared_ptr<QLNAudioDevice>& device);
    // `destination` takes numberOfSamples x channels interleaved floats. `time` is the frame's
    // system time (for messages), `absoluteTime` its host-clock time in seconds.
    void copyAudioInto(void* destination, uint64_t numberOfSamples, double time, double absoluteTime);
    void stop();

    void setVarispeedValue(double value);
    double varispeedValue() const { return m_varispeedValue; }

    void processAudioBufferList(QLNAudioBufferList* audioBufferList) override;
    void setCurrentAudioBufferList(QLNAudioBufferList* audioBufferList);

    double maxDesyncBeforeResync() const { return m_maxDesyncBeforeResync; }
    void setMaxDesyncBeforeResync(double seconds) { m_maxDesyncBeforeResync = seconds; }
    double engineFPS() const { return m_engineFPS; }
    void setEngineFPS(double fps) { m_engineFPS = fps; }

    const FormatDescriptionRef& audioFormatDescription() const { return m_audioFormatDescription; }
    uint32_t incomingBytesPerSample() const;
    uint32_t outgoingBytesPerSample() const;
    const std::shared_ptr<QLNAudioCapture>& audioCapture() const { return m_audioCapture; }

    // For the counters and tests: resyncs since setup, the current block's offset and the
    // silence owed before its next frame.
    uint64_t resyncCount() const { return m_resyncCount; }
    uint32_t currentAudioBufferListOffset() const { return m_currentAudioBufferListOffset; }
    int32_t silenceSampleCountBeforeCurrentABL() const { return m_silenceSampleCountBeforeCurrentABL; }
    size_t pendingBufferCount() const;

private:
    static constexpr size_t kPendingCapacity = 1024;

    void feed(uint32_t frames, float* const* buffers) override;
    void feedVarispeedWithNumberOfFrames(uint32_t frames, float* const* buffers, bool* isSilence);
    void resyncLocked(QStringList& messages);
    QLNAudioBufferList* pendingAt(size_t i) const
    {
        return m_pending[(m_pendingHead + i) % kPendingCapacity];
    }
    QLNAudioBufferList* popPendingLocked();
    QString deviceName() const;

    std::shared_ptr<QLNAudioCapture> m_audioCapture;
    std::unique_ptr<QLNVarispeedResampler> m_varispeedAudioUnit;
    double m_renderSampleTime = 0;
    std::vector<std::vector<float>> m_renderBuffers;
    std::vector<float*> m_renderPointers;
    FormatDescriptionRef m_audioFormatDescription;
    RecEngineCircularAudioStatistics m_engineRequestStatistics{125};
    double m_frameTime = -1;
    double m_frameTimeShift = 0;
    double m_captureRate = 48000;
    uint32_t m_channels = 0;

    mutable std::mutex m_audioBufferListsMutex;
    std::vector<QLNAudioBufferList*> m_pending; // ring of kPendingCapacity, oldest at head
    size_t m_pendingHead = 0;
    size_t m_pendingCount = 0;
    uint64_t m_audioBufferListsTotalSamples = 0;

    QLNAudioBufferList* m_currentAudioBufferList = nullptr;
    int32_t m_silenceSampleCountBeforeCurrentABL = 0;
    uint32_t m_currentAudioBufferListOffset = 0;
    double m_varispeedValue = 1.0;
    double m_lastLogTime;
    double m_lastSyncLogTime = 0;
    bool m_isFirstFeedRequestForCurrentFrame = false;
    double m_maxDesyncBeforeResync = 0.02;
    double m_engineFPS = 0;
    uint64_t m_resyncCount = 0;
};
