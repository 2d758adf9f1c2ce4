#pragma once
// The state of one input of the audio engine: its format, level and routing, the buffers waiting
// for its converter, the converter itself and the rings that hand converted audio to the mixer.
#include <QByteArray>
#include <atomic>
#include <memory>
#include <vector>

#include "core/audio/QLNCircularBuffer.h"
#include "platform/media/AudioStreamBasicDescription.h"
#include "platform/media/BufferQueue.h"
#include "platform/media/SampleBuffer.h"
#include "playout/audio/AudioSampleRateConverter.h"

class QLNAudioInputContext
{
public:
    QLNAudioInputContext() = default;
    QLNAudioInputContext(const QLNAudioInputContext&) = delete;
    QLNAudioInputContext& operator=(const QLNAudioInputContext&) = delete;

    void enqueue(const SampleBufferRef& buffer) { m_bufferQueue.enqueue(buffer); }
    // Takes the next queued buffer (nullptr when none) and keeps it as the last dequeued one,
    // releasing the previous.
    SampleBufferRef getNextSampleBufferAndReleaseLastDequeuedSampleBuffer()
    {
        m_lastDequeued = m_bufferQueue.dequeue();
        return m_lastDequeued;
    }
    const SampleBufferRef& lastDequeuedSampleBuffer() const { return m_lastDequeued; }
    BufferQueue& bufferQueue() { return m_bufferQueue; }

    // Once-token of the alignment to the sync time: 0 armed, 1 done.
    std::atomic<int64_t> audioSyncToken{0};
    QByteArray magicCookie;
    double volume = 0.5;
    uint64_t outputChannelOffset = 0;
    std::unique_ptr<AudioSampleRateConverter> audioConverter;
    uint64_t rateConversionRemainder = 0;
    std::vector<std::unique_ptr<QLNCircularBuffer>> circularBuffers;
    uint64_t samplesToDrop = 0;
    AudioStreamBasicDescription format;
    AudioStreamBasicDescription outputFormat;
    // Device mode: the render side's first pull after a sync time trims the backlog.
    std::atomic<bool> renderPrimed{false};
    // Pull mode with a graph: the input is float at the mix's rate, copied into its rings as is
    // (its converter stays unused).
    bool feedsMixDirectly = false;
    // Device mode: a buffer larger than the ring has been reported.
    bool loggedOversize = false;

    // Device mode, feeding thread: a compressed input is decoded (to interleaved float at its own
    // rate) before it enters the ring; the render side converts the ring's PCM (outputFormat).
    std::unique_ptr<AudioSampleRateConverter> feedDecoder;
    std::vector<float> feedScratch;
    std::vector<const uint8_t*> feedPlanes;
    // Device mode, render thread: converted frames made ahead of the mix (a rate conversion
    // gives whole filter steps), one run per channel, the first stagedFrames of each valid.
    std::vector<std::vector<float>> renderStage;
    uint32_t stagedFrames = 0;
    std::vector<uint8_t*> stagePlanes;
    std::vector<const uint8_t*> ringPlanes;

private:
    BufferQueue m_bufferQueue{BufferQueue::Ordering::Unsorted};
    SampleBufferRef m_lastDequeued;
};
