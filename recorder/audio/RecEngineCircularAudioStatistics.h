#pragma once
// A ring of (sample count, time) entries giving the rate at which samples arrive, in samples
// per second of the times given. Appended to from the device's real-time thread and read from
// the frame thread: the lock is held only for a few arithmetic operations, nothing allocates
// after construction.
#include <cstdint>
#include <mutex>
#include <vector>

class RecEngineCircularAudioStatistics
{
public:
    explicit RecEngineCircularAudioStatistics(int32_t capacity);

    void append(int32_t count, double time);
    // Samples delivered between the oldest and the newest entry per second of that span; 0
    // before three entries.
    double samplesPerSeconds() const;
    void reset();

    uint64_t totalEnqueuedSamples() const;
    // The index of the latest entry since the last reset; -1 when empty.
    int64_t appendCount() const;
    double firstReceivedTimestamp() const;
    std::vector<double> timestamps() const;
    int32_t capacity() const { return m_capacity; }

private:
    mutable std::mutex m_lock;
    std::vector<double> m_timestamps;
    std::vector<int32_t> m_samplesCount;
    uint64_t m_totalSamples = 0;
    const int32_t m_capacity;
    uint64_t m_currentIndex = UINT64_MAX;
    uint64_t m_totalEnqueuedSamples = 0;
    double m_firstReceivedTimestamp = -1;
};
