#pragma once
// An input engine's audio: the preview that plays and meters the frames its pod shows (at the
// loudest of its listeners' volumes), the slow-motion graph for rates other than 1, and the
// converter that brings a capture input's audio into the session's format.
//
// Threads: the set-up and clean-up on the main thread, the conversion on the capture thread, the
// preview feed on the render pass's completion threads, the slow-motion audio on a serial queue of
// its own, volumes and levels from the pods and outputs. One recursive lock guards the graphs, the
// buffers and the converter; the slow-motion contexts and the meter readings have locks of their
// own, taken under it. No engine lock is taken under any of them.
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engines/frames/QLNTimeStampedFrame.h"
#include "engines/input/QLNPreviewAudioVolumes.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/AudioStreamBasicDescription.h"
#include "platform/media/SampleBuffer.h"

class AudioDeviceBackend;
class QLNAudioEngine;
class QLNCircularBuffer;
class QLNVideoInput;

namespace engines
{

class QLNInputAudioConverter;
class QLNPreviewAudio;

class QLNInputEngineAudio
{
public:
    // ownContext: the engine's own listener (its pod), at volume 0 to begin with.
    explicit QLNInputEngineAudio(uint64_t ownContext);
    ~QLNInputEngineAudio();
    QLNInputEngineAudio(const QLNInputEngineAudio&) = delete;
    QLNInputEngineAudio& operator=(const QLNInputEngineAudio&) = delete;

    // The serial queue the slow-motion audio is prepared on.
    void setQueue(dispatch::QueuePtr queue) { m_queue = std::move(queue); }
    // The graphs and buffers in the session's format, named after the engine; a converter when
    // the input's channels or sample size differ from the format's.
    void setUp(const AudioStreamBasicDescription& format, const QString& displayName, QLNVideoInput* input);
    void cleanUp();
    void rename(const QString& displayName);
    // The captured audio in the session's format (converted when a converter exists).
    SampleBufferRef convert(const SampleBufferRef& audioBuffer);
    bool hasConverter() const;
    // The device the preview plays to (the shared default when none is set); before the set-up.
    void setPreviewDeviceBackend(std::shared_ptr<AudioDeviceBackend> backend);

    void setVolume(double volume, uint64_t context);
    double volume() const { return m_volumes.maxVolume(); }
    double volumeForContext(uint64_t context) const { return m_volumes.volumeForContext(context); }
    std::vector<bool> channelStates() const;
    void setChannelStates(const std::vector<bool>& states);
    void setChannelState(bool state, int channel);

    // The meter's values as read from the graph (at most every 37 ms), one per set-up channel.
    void getLevels(float* levels) const;
    // channels: the session's count; another count than the set-up's reads silence (-120 dB).
    std::vector<float> levelsInDecibels(uint32_t channels) const;
    // From 0 to 1, as the pods' and outputs' meters take them.
    void levels(std::vector<float>& levels, uint32_t channels) const;
    QLNPreviewAudio* preview() const;
    QLNCircularBuffer* previewBuffer() const;

    // Stretches the frame's audio to its playback rate, on the queue, once per frame.
    void prepareSlowMotion(const QLNTimeStampedFrameRef& frame);
    void removeSlowMotionContext(uint64_t context);

private:
    class PreviewFeed;

    QLNPreviewAudioVolumes m_volumes;
    mutable std::recursive_mutex m_lock; // guards the members below, but for the contexts and meters
    std::shared_ptr<PreviewFeed> m_previewFeed;
    std::shared_ptr<QLNAudioEngine> m_previewEngine;
    std::shared_ptr<QLNCircularBuffer> m_previewBuffer;
    std::shared_ptr<AudioDeviceBackend> m_previewDeviceBackend;
    std::vector<bool> m_channelStates;
    std::shared_ptr<QLNInputAudioConverter> m_converter;
    std::shared_ptr<QLNAudioEngine> m_slowMotionEngine;
    std::shared_ptr<QLNCircularBuffer> m_slowMotionBuffer;
    uint64_t m_varispeedNumberOfInputSamples = 0;
    uint64_t m_varispeedNumberOfOutputSamples = 0;
    bool m_shouldReinitializeVarispeed = false;
    mutable std::recursive_mutex m_slowMotionContextsLock;
    QVariantMap m_slowMotionContexts;
    // The latest levels (dB) and when they were read (m_meterSemaphore).
    mutable dispatch::Semaphore m_meterSemaphore{1};
    mutable std::vector<float> m_meterValues;
    mutable double m_meterLastUpdateTime = 0;
    dispatch::QueuePtr m_queue;
};

} // namespace engines
