#pragma once
// Plays audio that a caller produces in chunks (one per video frame, say) on the default output
// device. Like the platform's audio queue it plays three buffers in turn; each played buffer is
// refilled with the oldest pending chunk (cut to the buffer) or with silence, and put back at the
// end of the queue. At most three chunks wait: a producer faster than the device loses its
// oldest chunks instead of building latency.
//
// Chunks are copied when added, into three slots made at configuration, so the producer may
// reuse its memory at once. Before configuration chunks are ignored.
//
// Threads: addPointer on the producer's thread, the buffer callback on the device's thread;
// both hold the semaphore while they touch the pending chunks.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <semaphore>
#include <vector>

#include "platform/audio/AudioDeviceBackend.h"
#include "platform/media/AudioStreamBasicDescription.h"

class QLNAudioPreview : private AudioOutputSource
{
public:
    static constexpr int kBufferCount = 3;

    QLNAudioPreview();
    ~QLNAudioPreview() override;
    QLNAudioPreview(const QLNAudioPreview&) = delete;
    QLNAudioPreview& operator=(const QLNAudioPreview&) = delete;

    // audiooutput::backend() when none is set.
    void setDeviceBackend(std::shared_ptr<AudioDeviceBackend> backend) { m_backend = std::move(backend); }

    // Interleaved 16- or 32-bit integer or 32-bit float PCM; anything else, or no output device,
    // leaves the preview unconfigured.
    void configureAudioPreviewWithAudioStreamBasicDescription(const AudioStreamBasicDescription* format);
    bool isConfigured() const { return m_stream != nullptr; }
    void addPointer(const void* data, size_t size);

    void start();
    void pause();
    void stop();
    void destroyAudioPreviewQueue();

    void setVolume(double volume);
    double volume() const { return m_volume.load(); }
    int32_t preferedAudioSamplesPerAudioBuffer() const { return m_samplesPerBuffer; }
    void setPreferedAudioSamplesPerAudioBuffer(int32_t samples) { m_samplesPerBuffer = samples; }

    // A played buffer comes back: refilled and queued again.
    void audioQueueOutputCallbackWithAvailableBuffer(int bufferIndex);

    // Chunks waiting, for tests and counters.
    int pendingChunkCount() const;
    uint64_t droppedChunkCount() const { return m_droppedChunks.load(); }

private:
    struct QueueBuffer {
        std::vector<uint8_t> data; // capacity bytes
        size_t byteCount = 0;
    };
    void audioOutput(void* data, uint32_t frames, const AudioTimeStamp& timeStamp) override;
    void applyVolume(uint8_t* data, size_t bytes, float gain) const;

    std::shared_ptr<AudioDeviceBackend> m_backend;
    std::unique_ptr<AudioOutputStream> m_stream;
    AudioStreamBasicDescription m_format;
    int32_t m_samplesPerBuffer = 800;
    std::atomic<double> m_volume{1.0};

    std::array<QueueBuffer, kBufferCount> m_buffers;
    // The queue's play order: buffer indexes, oldest first; only the device thread touches it
    // after configuration.
    std::array<int, kBufferCount> m_queue{};
    int m_queueHead = 0;
    int m_queueCount = 0;
    size_t m_playedBytes = 0; // of the head buffer

    mutable std::binary_semaphore m_semaphore{1}; // guards the pending chunks
    std::array<std::vector<uint8_t>, kBufferCount> m_pending;
    std::array<size_t, kBufferCount> m_pendingSize{};
    int m_pendingHead = 0;
    int m_pendingCount = 0;
    std::atomic<uint64_t> m_droppedChunks{0};
};
