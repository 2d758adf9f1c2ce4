#include "core/audio/QLNCircularBuffer.h"

#include "core/audio/AudioLog.h"

#include <algorithm>
#include <cstring>

QLNCircularBuffer::QLNCircularBuffer(const QString& name, uint64_t byteCapacity)
    : m_capacity(byteCapacity), m_buffer(new uint8_t[3 * byteCapacity + 1]()), m_name(name)
{
}

QLNCircularBuffer::QLNCircularBuffer(uint64_t byteCapacity) : QLNCircularBuffer(QString(""), byteCapacity) {}

uint64_t QLNCircularBuffer::availableBytesForReading() const
{
    const uint64_t r = m_read.load(std::memory_order_acquire);
    const uint64_t w = m_written.load(std::memory_order_acquire);
    // While the producer commits an overrunning write, the unread run is briefly longer than one
    // capacity until it drops the oldest bytes; a consumer that read that figure and then a read
    // position already moved by the drop would read past the memory.
    return w > r ? std::min(w - r, m_capacity) : 0;
}

uint64_t QLNCircularBuffer::availableBytesForWriting() const
{
    const uint64_t unread = availableBytesForReading();
    return unread < m_capacity ? m_capacity - unread : 0;
}

uint8_t* QLNCircularBuffer::getReadPointer() const
{
    // The read total and the shift must come from the same compaction: a drop plus compaction
    // between two plain loads gives a shift past the read total. The producer stores a shift only
    // after it saw that read total, so a read total loaded after the shift is never below it; the
    // second load of the shift proves no compaction came in between, which bounds the offset.
    for (;;) {
        const uint64_t shift = m_shift.load(std::memory_order_acquire);
        const uint64_t r = m_read.load(std::memory_order_acquire);
        if (m_shift.load(std::memory_order_acquire) == shift && r >= shift)
            return m_buffer.get() + (r - shift);
    }
}

uint8_t* QLNCircularBuffer::getWritePointer() const
{
    return m_buffer.get() +
           (m_written.load(std::memory_order_relaxed) - m_shift.load(std::memory_order_relaxed));
}

void QLNCircularBuffer::advanceReadPointer(uint64_t n)
{
    if (n == 0)
        return;
    uint64_t r = m_read.load(std::memory_order_relaxed);
    for (;;) {
        const uint64_t w = m_written.load(std::memory_order_acquire);
        const uint64_t next = r + std::min(n, w > r ? w - r : 0);
        // Release: the producer may overwrite what was read once it sees the new total.
        if (m_read.compare_exchange_weak(r, next, std::memory_order_acq_rel, std::memory_order_relaxed))
            return;
    }
}

void QLNCircularBuffer::advanceWritePointer(uint64_t n)
{
    if (n == 0)
        return;
    const uint64_t shift = m_shift.load(std::memory_order_relaxed);
    const uint64_t w0 = m_written.load(std::memory_order_relaxed);
    if (w0 - shift + n > 3 * m_capacity) {
        audiolog::write(
            QStringLiteral(
                "Error: Circular Buffer '%1': a write of %2 bytes overruns its memory (capacity %3 bytes)")
                .arg(name())
                .arg(n)
                .arg(m_capacity),
            0, false);
        return;
    }
    const uint64_t w = w0 + n;
    m_written.store(w, std::memory_order_release);

    uint64_t r = m_read.load(std::memory_order_acquire);
    if (w - r > m_capacity) {
        // Keep the newest capacity bytes. The consumer may advance at the same time; whichever
        // total is further wins.
        uint64_t dropped = 0;
        for (;;) {
            const uint64_t target = w - m_capacity;
            if (r >= target)
                break;
            if (m_read.compare_exchange_weak(r, target, std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
                dropped = target - r;
                r = target;
                break;
            }
        }
        if (dropped) {
            m_dropped.fetch_add(dropped, std::memory_order_relaxed);
            if (shouldLogBufferFull())
                audiolog::write(QStringLiteral("Error: Circular Buffer '%1' is full").arg(name()), 0, false);
        }
    }

    if (r - shift >= m_capacity) {
        // The unread run [r, w) is at most one capacity long and starts at or past the end of
        // the first third, so the copy to the start never overlaps its source. Bytes the
        // consumer moves past meanwhile are copied too, harmlessly.
        std::memcpy(m_buffer.get(), m_buffer.get() + (r - shift), w - r);
        m_shift.store(r, std::memory_order_release);
    }
}

void QLNCircularBuffer::reset()
{
    m_shift.store(0, std::memory_order_relaxed);
    m_written.store(0, std::memory_order_release);
    m_read.store(0, std::memory_order_release);
    m_dropped.store(0, std::memory_order_relaxed);
}

QString QLNCircularBuffer::memoryRangeString() const
{
    const void* start = m_buffer.get();
    const void* end = m_buffer.get() + 3 * m_capacity;
    return QString::asprintf("%p - > %p", start, end);
}

QString QLNCircularBuffer::name() const
{
    std::lock_guard lk(m_nameMutex);
    return m_name;
}

void QLNCircularBuffer::setName(const QString& name)
{
    std::lock_guard lk(m_nameMutex);
    m_name = name;
}
