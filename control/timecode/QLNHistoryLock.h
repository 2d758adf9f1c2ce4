#pragma once
// The timecode history's recursive lock. Its holders keep it for a few hundred nanoseconds
// (a ring slot, a table entry, a walk of ten values), while up to a dozen capture, device, render
// and web threads take it once per frame: a thread that finds it taken first spins briefly, since
// being put to sleep and woken again costs far more than the wait, and only then blocks.
#include <atomic>
#include <mutex>
#include <thread>

class QLNHistoryLock
{
public:
    void lock()
    {
        const std::thread::id me = std::this_thread::get_id();
        if (m_owner.load(std::memory_order_relaxed) == me) {
            ++m_depth;
            return;
        }
        bool held = false;
        for (int i = 0; i < kSpins && !held; ++i) {
            held = m_mutex.try_lock();
            if (!held)
                pause();
        }
        if (!held)
            m_mutex.lock();
        m_owner.store(me, std::memory_order_relaxed);
        m_depth = 1;
    }
    bool try_lock()
    {
        const std::thread::id me = std::this_thread::get_id();
        if (m_owner.load(std::memory_order_relaxed) == me) {
            ++m_depth;
            return true;
        }
        if (!m_mutex.try_lock())
            return false;
        m_owner.store(me, std::memory_order_relaxed);
        m_depth = 1;
        return true;
    }
    void unlock()
    {
        if (--m_depth > 0)
            return;
        m_owner.store(std::thread::id(), std::memory_order_relaxed);
        m_mutex.unlock();
    }

private:
    // About a microsecond of spinning: a few holds' worth.
    static constexpr int kSpins = 64;
    static void pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#else
        std::this_thread::yield();
#endif
    }

    std::mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
    int m_depth = 0; // the owner's only
};
