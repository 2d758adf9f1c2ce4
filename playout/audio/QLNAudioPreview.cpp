/*
 * Audio crosses two rings of three. A producer's chunks are copied into the pending ring, and the
 * device's pull drains the play buffers in queue order, refilling each from the pending ring the
 * moment it runs out. Configuration builds both rings and primes the play queue before it starts
 * the stream; teardown stops the stream before it resets them, so the play queue is handled
 * without the semaphore. Only the pending ring is shared with the producer. Volume is applied to
 * the device's copy on the way out.
 */
#include "playout/audio/QLNAudioPreview.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/audio/AudioLog.h"
#include "platform/audio/AudioOutputDevices.h"

QLNAudioPreview::QLNAudioPreview() = default;

QLNAudioPreview::~QLNAudioPreview()
{
    destroyAudioPreviewQueue();
}

void QLNAudioPreview::configureAudioPreviewWithAudioStreamBasicDescription(
    const AudioStreamBasicDescription* format)
{
    // Tearing down first means a format rejected below leaves the preview unconfigured, not
    // playing in the old format.
    destroyAudioPreviewQueue();
    if (!format || !format->isLinearPCM() || format->isNonInterleaved() || format->mChannelsPerFrame == 0 ||
        !(format->mSampleRate > 0) || m_samplesPerBuffer <= 0)
        return;
    AudioSampleFormat sampleFormat;
    const bool isFloat = (format->mFormatFlags & kAudioFormatFlagIsFloat) != 0;
    if (isFloat && format->mBitsPerChannel == 32)
        sampleFormat = AudioSampleFormat::Float32;
    else if (!isFloat && format->mBitsPerChannel == 16)
        sampleFormat = AudioSampleFormat::Int16;
    else if (!isFloat && format->mBitsPerChannel == 32)
        sampleFormat = AudioSampleFormat::Int32;
    else
        return;
    // Samples must be packed: stereo 16-bit needs exactly 4 bytes per packet. The byte counts and
    // the casts in applyVolume rest on this.
    if (format->mBytesPerPacket != format->mChannelsPerFrame * audioSampleFormatBytes(sampleFormat) ||
        (format->mFormatFlags & kAudioFormatFlagIsBigEndian))
        return;
    m_format = *format;
    if (!m_backend)
        m_backend = audiooutput::backend();
    uint32_t device = 0;
    int status = m_backend->readDefaultDevice(AudioDeviceBackend::kDefaultOutputDevice, device);
    if (status != 0)
        return;
    // Opened, not started: no callback runs before the buffers below exist.
    m_stream = m_backend->openOutputStream(device, format->mChannelsPerFrame, format->mSampleRate,
                                           sampleFormat, uint32_t(m_samplesPerBuffer), this, &status);
    if (!m_stream)
        return;
    // 800 samples of stereo 16-bit at 4 bytes each give 3200 bytes. A changed samples-per-buffer
    // setting counts only from the next configuration.
    const size_t capacity = size_t(m_samplesPerBuffer) * format->mBytesPerPacket;
    for (auto& b : m_buffers) {
        b.data.assign(capacity, 0);
        b.byteCount = 0;
    }
    // A producer may already be calling addPointer; once the slots have a size, its chunks are
    // accepted.
    m_semaphore.acquire();
    for (auto& p : m_pending)
        p.assign(capacity, 0);
    m_semaphore.release();
    m_queueHead = 0;
    m_queueCount = 0;
    m_playedBytes = 0;
    // Queues buffers 0, 1, 2 in that order. With nothing pending they hold silence, so 2400 frames
    // (50 ms at 48 kHz) play before the first chunk.
    for (int i = 0; i < kBufferCount; ++i)
        audioQueueOutputCallbackWithAvailableBuffer(i);
    m_stream->start();
}

void QLNAudioPreview::addPointer(const void* data, size_t size)
{
    if (size == 0 || !data)
        return;
    m_semaphore.acquire();
    const size_t capacity = m_pending[0].size(); // 0 while unconfigured
    if (capacity == 0) {
        m_semaphore.release();
        return;
    }
    // With head 0 and three waiting, the head moves to 1 and the count to 2, so the new chunk
    // lands in slot (1 + 2) % 3 = 0, the one just given up.
    if (m_pendingCount == kBufferCount) {
        m_pendingHead = (m_pendingHead + 1) % kBufferCount;
        --m_pendingCount;
        m_droppedChunks.fetch_add(1, std::memory_order_relaxed);
    }
    const int slot = (m_pendingHead + m_pendingCount) % kBufferCount;
    // Only what fits one queue buffer is ever played.
    const size_t n = std::min(size, capacity);
    std::memcpy(m_pending[slot].data(), data, n);
    m_pendingSize[slot] = n;
    ++m_pendingCount;
    m_semaphore.release();
}

int QLNAudioPreview::pendingChunkCount() const
{
    m_semaphore.acquire();
    const int n = m_pendingCount;
    m_semaphore.release();
    return n;
}

void QLNAudioPreview::audioQueueOutputCallbackWithAvailableBuffer(int bufferIndex)
{
    if (bufferIndex < 0 || bufferIndex >= kBufferCount)
        return;
    QueueBuffer& b = m_buffers[size_t(bufferIndex)];
    m_semaphore.acquire();
    if (m_pendingCount > 0) {
        const size_t n = std::min(m_pendingSize[size_t(m_pendingHead)], b.data.size());
        std::memcpy(b.data.data(), m_pending[size_t(m_pendingHead)].data(), n);
        b.byteCount = n;
        m_pendingHead = (m_pendingHead + 1) % kBufferCount;
        --m_pendingCount;
    } else {
        // Silence fills the whole buffer, whereas a short chunk sets byteCount to its own length
        // and is not padded.
        std::memset(b.data.data(), 0, b.data.size());
        b.byteCount = b.data.size();
    }
    m_semaphore.release();
    if (m_queueCount < kBufferCount) {
        m_queue[size_t((m_queueHead + m_queueCount) % kBufferCount)] = bufferIndex;
        ++m_queueCount;
    }
}

void QLNAudioPreview::applyVolume(uint8_t* data, size_t bytes, float gain) const
{
    if (gain >= 1.0f)
        return;
    const bool isFloat = (m_format.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
    if (isFloat) {
        auto* s = reinterpret_cast<float*>(data);
        for (size_t i = 0; i < bytes / 4; ++i)
            s[i] *= gain;
    } else if (m_format.mBitsPerChannel == 16) {
        auto* s = reinterpret_cast<int16_t*>(data);
        for (size_t i = 0; i < bytes / 2; ++i)
            s[i] = int16_t(std::lrint(float(s[i]) * gain));
    } else {
        // Goes through double because a float's 24-bit mantissa can't hold every 32-bit sample.
        auto* s = reinterpret_cast<int32_t*>(data);
        for (size_t i = 0; i < bytes / 4; ++i)
            s[i] = int32_t(std::llrint(double(s[i]) * double(gain)));
    }
}

void QLNAudioPreview::audioOutput(void* data, uint32_t frames, const AudioTimeStamp&)
{
    auto* out = static_cast<uint8_t*>(data);
    size_t want = size_t(frames) * m_format.mBytesPerPacket;
    const float gain = float(m_volume.load(std::memory_order_relaxed));
    // A request may span buffers: 4096 bytes take 3200 from the head and 896 from the next. Each
    // pass makes progress, since addPointer refuses empty chunks and byteCount is therefore never
    // 0.
    while (want > 0) {
        if (m_queueCount == 0) {
            std::memset(out, 0, want);
            return;
        }
        const int index = m_queue[size_t(m_queueHead)];
        QueueBuffer& b = m_buffers[size_t(index)];
        const size_t n = std::min(want, b.byteCount - std::min(m_playedBytes, b.byteCount));
        std::memcpy(out, b.data.data() + m_playedBytes, n);
        applyVolume(out, n, gain);
        out += n;
        want -= n;
        m_playedBytes += n;
        if (m_playedBytes >= b.byteCount) {
            // Played: back to the caller's callback, then to the end of the queue.
            m_queueHead = (m_queueHead + 1) % kBufferCount;
            --m_queueCount;
            m_playedBytes = 0;
            audioQueueOutputCallbackWithAvailableBuffer(index);
        }
    }
}

// Needed only after pause or stop, as configuration starts the stream itself. Play goes on from
// the same byte of the head buffer.
void QLNAudioPreview::start()
{
    if (m_stream)
        m_stream->start();
}

void QLNAudioPreview::pause()
{
    if (m_stream)
        m_stream->stop();
}

void QLNAudioPreview::stop()
{
    if (m_stream)
        m_stream->stop();
}

void QLNAudioPreview::destroyAudioPreviewQueue()
{
    if (m_stream) {
        m_stream->stop();
        m_stream.reset();
    }
    m_queueCount = 0;
    m_queueHead = 0;
    m_playedBytes = 0;
    m_semaphore.acquire();
    m_pendingCount = 0;
    m_pendingHead = 0;
    // Empty slots are what addPointer takes as unconfigured, so later chunks are ignored until the
    // next configuration.
    for (auto& p : m_pending)
        p.clear();
    m_semaphore.release();
}

void QLNAudioPreview::setVolume(double volume)
{
    // A NaN passes through clamp, but its comparison below is false, so the old volume stays. So
    // does a change of 0.01 or less.
    const double v = std::clamp(volume, 0.0, 1.0);
    if (std::fabs(v - m_volume.load()) > 0.01)
        m_volume = v;
}
