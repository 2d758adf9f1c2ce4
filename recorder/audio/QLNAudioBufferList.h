#pragma once
// One block of captured audio: one mono float buffer per channel, with the device's time stamp
// and its host-clock span. Shared by use count: each holder takes a use and gives it back;
// the last give-back hands the block to its recycle callback (the capture's free list), which
// may run on the device's thread or on the frame thread. Nothing allocates after construction.
#include "platform/audio/AudioDeviceBackend.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QLNAudioBufferList
{
public:
    using RecycleCallback = std::function<void(QLNAudioBufferList*)>;

    QLNAudioBufferList(uint32_t numberOfChannels, uint32_t dataSize, uint32_t samplesPerChannels);
    QLNAudioBufferList(const QLNAudioBufferList&) = delete;
    QLNAudioBufferList& operator=(const QLNAudioBufferList&) = delete;

    void incrementUseCount();
    void decrementUseCount();
    int32_t useCount() const { return m_useCount.load(std::memory_order_acquire); }
    void setRecycleCallback(RecycleCallback callback) { m_recycleCallback = std::move(callback); }

    uint32_t numberOfChannels() const { return uint32_t(m_pointers.size()); }
    uint32_t dataSize() const { return m_dataSize; }
    float* channel(uint32_t c) { return m_pointers[c]; }
    const float* channel(uint32_t c) const { return m_pointers[c]; }
    float* const* channels() { return m_pointers.data(); }

    // Written by the device's thread before the block is handed on; the hand-off (a lock or a
    // use count) orders the reads after it.
    const AudioTimeStamp& timestamp() const { return m_timestamp; }
    void setTimestamp(const AudioTimeStamp& ts) { m_timestamp = ts; }
    double startTime() const { return m_startTime; }
    void setStartTime(double t) { m_startTime = t; }
    double endTime() const { return m_endTime; }
    void setEndTime(double t) { m_endTime = t; }
    uint32_t samplesPerChannels() const { return m_samplesPerChannels; }
    void setSamplesPerChannels(uint32_t n) { m_samplesPerChannels = n; }

private:
    const uint32_t m_dataSize;
    std::unique_ptr<float[]> m_memory;
    std::vector<float*> m_pointers;
    std::atomic<int32_t> m_useCount{0};
    RecycleCallback m_recycleCallback;
    AudioTimeStamp m_timestamp;
    double m_startTime = 0;
    double m_endTime = 0;
    uint32_t m_samplesPerChannels;
};
