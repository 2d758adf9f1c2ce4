#pragma once
// A lock built on a counting semaphore of one. The process-wide shared instance serialises the
// opening and closing of FFmpeg codecs and containers, which are not safe to open concurrently.
//
// Only the thread that holds the lock can release it: an unlock from any other thread is
// refused and logged, so a caller that guesses wrongly who holds it cannot free somebody
// else's critical section. The lock is not recursive; a second lock by its holder is refused
// and logged instead of waiting for ever.
#include <atomic>
#include <semaphore>
#include <thread>

class QLNMutex
{
public:
    QLNMutex() = default;
    QLNMutex(const QLNMutex&) = delete;
    QLNMutex& operator=(const QLNMutex&) = delete;

    // Created on first use, lives until exit.
    static QLNMutex& sharedMutex();

    // Waits without time limit. False (at once) when the calling thread already holds it.
    bool lock();
    // False, and nothing released, when the calling thread does not hold it.
    bool unlock();
    // True from the start of a lock (also while still waiting) until the lock is released with
    // nobody else waiting. A hint: it may change as soon as it is read.
    bool isLocked() const { return m_lockers.load(std::memory_order_acquire) > 0; }
    // True when the calling thread holds the lock.
    bool isHeldByCurrentThread() const
    {
        return m_holder.load(std::memory_order_acquire) == std::this_thread::get_id();
    }

private:
    std::binary_semaphore m_mutex{1};
    std::atomic<std::thread::id> m_holder{};
    std::atomic<int> m_lockers{0}; // holding or waiting
};
