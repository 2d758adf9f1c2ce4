#pragma once
// One fixed-size, zero-filled byte buffer lent by QLNAudioBufferPool. The hold count is atomic
// because holders give buffers back from any thread (the writer's, when a sample buffer dies);
// lastTimeUsed is written before the count drops so the pool never sees a free buffer with a
// stale stamp.
#include <atomic>
#include <cstdint>
#include <memory>

class QLNAudioBuffer
{
public:
    explicit QLNAudioBuffer(uint64_t size);
    QLNAudioBuffer(const QLNAudioBuffer&) = delete;
    QLNAudioBuffer& operator=(const QLNAudioBuffer&) = delete;

    uint64_t refCount() const { return m_refCount.load(std::memory_order_acquire); }
    void addRef() { m_refCount.fetch_add(1, std::memory_order_acq_rel); }
    // One holder less, stamped with the current host time; nothing at a count of 0.
    void dropRef();
    // Host time in seconds of the last dropRef; 0 until then.
    double lastTimeUsed() const { return m_lastTimeUsed.load(std::memory_order_acquire); }
    uint64_t size() const { return m_size; }
    uint8_t* getMutableBytes() { return m_data.get(); }

private:
    std::unique_ptr<uint8_t[]> m_data;
    const uint64_t m_size;
    std::atomic<double> m_lastTimeUsed{0};
    std::atomic<uint64_t> m_refCount{1};
};

using QLNAudioBufferRef = std::shared_ptr<QLNAudioBuffer>;
