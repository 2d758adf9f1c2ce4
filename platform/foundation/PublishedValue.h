#pragma once
// A small value that one side publishes and any thread reads without waiting: for measures and
// budgets that a real-time thread looks at while the threads that change them hold their locks.
//
// Writers take a lock of the value's own (held only by writers, so a reader never waits for it)
// and write into the slot that readers are not sent to, then send readers there. A reader copies
// the current slot and checks that no write went over it and that readers were not sent on
// meanwhile; when either happened, it copies the slot of now: it tries again only when a writer
// finished a write, never while one is stopped part-way.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <type_traits>

template <typename T> class PublishedValue
{
    static_assert(std::is_trivially_copyable_v<T>, "published values are copied word by word");

public:
    PublishedValue() : PublishedValue(T{}) {}
    explicit PublishedValue(const T& v)
    {
        write(m_slots[0], v);
        write(m_slots[1], v);
    }
    PublishedValue(const PublishedValue&) = delete;
    PublishedValue& operator=(const PublishedValue&) = delete;

    T get() const
    {
        for (;;) {
            const uint32_t current = m_current.load(std::memory_order_acquire);
            const Slot& slot = m_slots[current];
            const uint64_t before = slot.sequence.load(std::memory_order_acquire);
            if (before & 1)
                continue; // a write began here after the switch we read: the other slot is newer
            std::array<uint64_t, kWords> words;
            for (size_t i = 0; i < kWords; ++i)
                words[i] = slot.words[i].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            // A write went over the copy, or readers were sent on meanwhile (the slot may then
            // hold a value not yet published, and a later read could go back to an older one).
            if (slot.sequence.load(std::memory_order_relaxed) != before ||
                m_current.load(std::memory_order_relaxed) != current)
                continue;
            T v;
            std::memcpy(static_cast<void*>(&v), words.data(), sizeof(T));
            return v;
        }
    }
    void set(const T& v)
    {
        std::lock_guard lk(m_writeLock);
        publishLocked(v);
    }
    // Reads, changes and publishes the value as one step with respect to other writers.
    template <typename F> T update(F&& change)
    {
        std::lock_guard lk(m_writeLock);
        T v = m_slots[m_current.load(std::memory_order_relaxed)].value();
        change(v);
        publishLocked(v);
        return v;
    }

private:
    static constexpr size_t kWords = (sizeof(T) + sizeof(uint64_t) - 1) / sizeof(uint64_t);
    struct Slot {
        std::atomic<uint64_t> sequence{0}; // odd while a write is under way
        std::array<std::atomic<uint64_t>, kWords> words{};
        T value() const
        {
            std::array<uint64_t, kWords> w;
            for (size_t i = 0; i < kWords; ++i)
                w[i] = words[i].load(std::memory_order_relaxed);
            T v;
            std::memcpy(static_cast<void*>(&v), w.data(), sizeof(T));
            return v;
        }
    };
    static void write(Slot& slot, const T& v)
    {
        std::array<uint64_t, kWords> w{};
        std::memcpy(w.data(), &v, sizeof(T));
        const uint64_t s = slot.sequence.load(std::memory_order_relaxed);
        slot.sequence.store(s + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (size_t i = 0; i < kWords; ++i)
            slot.words[i].store(w[i], std::memory_order_relaxed);
        slot.sequence.store(s + 2, std::memory_order_release);
    }
    void publishLocked(const T& v)
    {
        const uint32_t next = m_current.load(std::memory_order_relaxed) ^ 1u;
        write(m_slots[next], v);
        m_current.store(next, std::memory_order_release);
    }

    std::array<Slot, 2> m_slots;
    std::atomic<uint32_t> m_current{0};
    std::mutex m_writeLock;
};
