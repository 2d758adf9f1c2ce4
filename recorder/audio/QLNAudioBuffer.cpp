/*
 * Allocates the zeroed bytes and gives holds back without a lock, stamping the time before each
 * drop.
 */
#include "recorder/audio/QLNAudioBuffer.h"

#include "platform/foundation/Dispatch.h"

QLNAudioBuffer::QLNAudioBuffer(uint64_t size) : m_data(std::make_unique<uint8_t[]>(size)), m_size(size) {}

void QLNAudioBuffer::dropRef()
{
    uint64_t count = m_refCount.load(std::memory_order_acquire);
    // A failed exchange reloads the count, so it can't pass below 0.
    while (count > 0) {
        m_lastTimeUsed.store(dispatch::hostTimeSeconds(), std::memory_order_release);
        if (m_refCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel))
            return;
    }
}
