/*
 * Keeps a running sum over the ring, so the rate needs no loop over the entries. The index counts
 * appends and its remainder by the capacity picks the slot; its empty value, UINT64_MAX, wraps to
 * 0 on the first append. Every access to the changing state takes the lock.
 */
#include "recorder/audio/RecEngineCircularAudioStatistics.h"

#include <algorithm>

RecEngineCircularAudioStatistics::RecEngineCircularAudioStatistics(int32_t capacity)
    : m_timestamps(size_t(std::max(capacity, 1))), m_samplesCount(size_t(std::max(capacity, 1))),
      m_capacity(std::max(capacity, 1))
{
}

void RecEngineCircularAudioStatistics::append(int32_t count, double time)
{
    std::lock_guard lk(m_lock);
    if (m_currentIndex == UINT64_MAX)
        m_firstReceivedTimestamp = time;
    ++m_currentIndex;
    const size_t slot = size_t(m_currentIndex % uint64_t(m_capacity));
    // Once the ring is full, the slot's old count leaves the sum before being overwritten: with
    // capacity 4, index 4 evicts entry 0. After a reset this test also keeps leftover counts from
    // being subtracted.
    if (m_currentIndex >= uint64_t(m_capacity))
        m_totalSamples -= uint64_t(m_samplesCount[slot]);
    m_samplesCount[slot] = count;
    m_timestamps[slot] = time;
    m_totalSamples += uint64_t(count);
    m_totalEnqueuedSamples += uint64_t(count);
}

double RecEngineCircularAudioStatistics::samplesPerSeconds() const
{
    std::lock_guard lk(m_lock);
    if (m_currentIndex == UINT64_MAX || m_currentIndex < 2)
        return 0;
    const size_t newest = size_t(m_currentIndex % uint64_t(m_capacity));
    // In a full ring the oldest entry is in the slot to be overwritten next.
    const size_t oldest =
        m_currentIndex < uint64_t(m_capacity) ? 0 : size_t((m_currentIndex + 1) % uint64_t(m_capacity));
    const double span = m_timestamps[newest] - m_timestamps[oldest];
    if (span <= 0)
        return 0; // equal times would divide by zero
    // The newest count is left out because n times bound n - 1 intervals: 128 samples at 10.0,
    // 10.1 and 10.2 give 256 / 0.2 = 1280.
    return double(m_totalSamples - uint64_t(m_samplesCount[newest])) / span;
}

void RecEngineCircularAudioStatistics::reset()
{
    std::lock_guard lk(m_lock);
    m_totalSamples = 0;
    m_currentIndex = UINT64_MAX;
    m_totalEnqueuedSamples = 0;
    m_firstReceivedTimestamp = -1;
}

uint64_t RecEngineCircularAudioStatistics::totalEnqueuedSamples() const
{
    std::lock_guard lk(m_lock);
    return m_totalEnqueuedSamples;
}

int64_t RecEngineCircularAudioStatistics::appendCount() const
{
    std::lock_guard lk(m_lock);
    return int64_t(m_currentIndex);
}

double RecEngineCircularAudioStatistics::firstReceivedTimestamp() const
{
    std::lock_guard lk(m_lock);
    return m_firstReceivedTimestamp;
}

std::vector<double> RecEngineCircularAudioStatistics::timestamps() const
{
    // Copied in slot order, not time order, including slots not written since the last reset.
    std::lock_guard lk(m_lock);
    return m_timestamps;
}
