#pragma once
// Lends fixed-size buffers for encoded audio packets so the encoders do not allocate per packet:
// in steady state the same few buffers circulate, bursts grow the pool, and a reclaim every
// second frees the idle buffers beyond the minimum one second after their last use.
//
// Lending and reclaiming run on the serial queue "com.quillonmedia.audioBufferPool"; buffers are
// given back (QLNAudioBuffer::dropRef) from any thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "recorder/audio/QLNAudioBuffer.h"

class QLNAudioBufferPool
{
public:
    QLNAudioBufferPool(uint64_t minimumBufferCount, uint64_t bufferSize);
    ~QLNAudioBufferPool();
    QLNAudioBufferPool(const QLNAudioBufferPool&) = delete;
    QLNAudioBufferPool& operator=(const QLNAudioBufferPool&) = delete;

    // A free buffer (first in list order) with one hold for the caller, or a new one appended when
    // every buffer is lent. The caller gives it back with dropRef.
    QLNAudioBufferRef newAudioBuffer();
    // No more reclaiming; the buffers stay.
    void stopBufferReclaimation();

    uint64_t minimumBufferCount() const { return m_minimumBufferCount; }
    uint64_t bufferSize() const { return m_bufferSize; }
    // Buffers of the pool, lent or free.
    size_t bufferCount() const;
    // One reclaim pass as the timer runs it, with the given host time (seconds).
    void reclaim(double now);

    struct State; // shared with the timer blocks

private:
    const uint64_t m_minimumBufferCount;
    const uint64_t m_bufferSize;
    dispatch::QueuePtr m_workQueue;
    // The timer blocks hold it weakly, so a released pool stops them.
    std::shared_ptr<State> m_state;
};
