#pragma once
// A named byte buffer that hands audio from one producer thread to one consumer thread.
//
// Unlike a ring it keeps the unread bytes in one contiguous run, so both sides always read or
// write one block of memory: it holds 3 x capacity bytes, and once the read position has moved
// past the first third the unread bytes (at most one capacity) are copied back to the start.
// When the writer gets more than one capacity ahead, the oldest bytes are dropped (they count as
// read) and "Error: Circular Buffer '<name>' is full" goes to the technical log.
//
// Thread contract: one producer (getWritePointer, advanceWritePointer) and one consumer
// (getReadPointer, advanceReadPointer) may run at the same time without a lock. Positions are
// kept as byte totals; the memory address of a byte is its total minus the total sitting at the
// start of the memory, which only the producer moves. A consumer that still reads at the old
// address of a run the producer has just compacted reads valid bytes: as long as the producer
// writes no more than availableBytesForWriting, it never writes over bytes not yet consumed.
// The producer writes at most byteCapacity bytes per advance; the consumer reads at most
// availableBytesForReading. reset is for when neither side is busy (a flush, a seek).
//
// Nothing allocates after construction.
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class QLNCircularBuffer
{
public:
    QLNCircularBuffer(const QString& name, uint64_t byteCapacity);
    explicit QLNCircularBuffer(uint64_t byteCapacity);
    QLNCircularBuffer(const QLNCircularBuffer&) = delete;
    QLNCircularBuffer& operator=(const QLNCircularBuffer&) = delete;

    // At most byteCapacity, also while the producer overruns: with getReadPointer read after it,
    // the run always lies inside the memory (it may hold bytes being dropped).
    uint64_t availableBytesForReading() const;
    uint64_t availableBytesForWriting() const;
    // Valid until the other side's next advance; neither side keeps one across calls.
    uint8_t* getReadPointer() const;
    uint8_t* getWritePointer() const;

    // Consumes min(n, unread) bytes.
    void advanceReadPointer(uint64_t n);
    // Commits n bytes written at the write pointer, dropping the oldest beyond one capacity.
    // A commit that would end past the memory (n above byteCapacity) is refused and logged.
    void advanceWritePointer(uint64_t n);
    void reset();

    // "<start> - > <end>" of the 3 x capacity bytes of memory.
    QString memoryRangeString() const;

    uint64_t byteCapacity() const { return m_capacity; }
    QString name() const;
    void setName(const QString& name);
    bool shouldLogBufferFull() const { return m_shouldLogBufferFull.load(std::memory_order_relaxed); }
    void setShouldLogBufferFull(bool log) { m_shouldLogBufferFull.store(log, std::memory_order_relaxed); }

    // Since the last reset; dropped bytes count as read.
    uint64_t totalRead() const { return m_read.load(std::memory_order_acquire); }
    uint64_t totalWritten() const { return m_written.load(std::memory_order_acquire); }
    // Bytes dropped since the last reset (part of totalRead), for the queue counters.
    uint64_t droppedBytes() const { return m_dropped.load(std::memory_order_relaxed); }

private:
    const uint64_t m_capacity;
    std::unique_ptr<uint8_t[]> m_buffer;

    mutable std::mutex m_nameMutex;
    QString m_name;
    std::atomic<bool> m_shouldLogBufferFull{true};

    // Consumer-owned; the producer also moves it forward (CAS) when it drops bytes.
    alignas(64) std::atomic<uint64_t> m_read{0};
    // Producer-owned: bytes committed, and the total located at the start of the memory.
    alignas(64) std::atomic<uint64_t> m_written{0};
    std::atomic<uint64_t> m_shift{0};
    std::atomic<uint64_t> m_dropped{0};
};
