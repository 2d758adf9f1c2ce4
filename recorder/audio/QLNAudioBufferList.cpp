/*
 * Lays out all channels in one zeroed block and hands the list to its recycle callback when the
 * last use ends.
 */
#include "recorder/audio/QLNAudioBufferList.h"

// Each channel's byte size is rounded up to whole floats: 10 bytes take (10 + 3) / 4 = 3.
QLNAudioBufferList::QLNAudioBufferList(uint32_t numberOfChannels, uint32_t dataSize,
                                       uint32_t samplesPerChannels)
    : m_dataSize(dataSize), m_memory(new float[size_t(numberOfChannels) * ((dataSize + 3) / 4)]()),
      m_pointers(numberOfChannels), m_samplesPerChannels(samplesPerChannels)
{
    for (uint32_t c = 0; c < numberOfChannels; ++c)
        m_pointers[c] = m_memory.get() + size_t(c) * ((dataSize + 3) / 4);
}

void QLNAudioBufferList::incrementUseCount()
{
    m_useCount.fetch_add(1, std::memory_order_acq_rel);
}

void QLNAudioBufferList::decrementUseCount()
{
    // Only the 1 -> 0 step recycles; a give-back without a use is ignored rather than wrapping.
    int32_t n = m_useCount.load(std::memory_order_acquire);
    while (n > 0 && !m_useCount.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel))
        ;
    // n holds the count before the successful step, so one thread sees 1.
    if (n == 1 && m_recycleCallback)
        m_recycleCallback(this);
}
