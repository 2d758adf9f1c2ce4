/*
 * Callers push sessions onto a lock-free stack linked through the sessions themselves, then
 * release a semaphore. One detached thread wakes, takes the whole stack in a single exchange,
 * restores arrival order and starts the loops under m_lock. Removal takes the same lock, so once
 * it returns the thread no longer holds that raw pointer. References gained during a pass are
 * dropped after unlocking, because a session's destructor takes m_lock again.
 */
#include "media/sessions/QLNSessionLoopStarter.h"

#include <algorithm>
#include <pthread.h>
#include <thread>

#include "media/sessions/QLNDecompressionSession.h"

QLNSessionLoopStarter& QLNSessionLoopStarter::shared()
{
    static QLNSessionLoopStarter* starter = new QLNSessionLoopStarter; // lives until exit, as its thread
    return *starter;
}

QLNSessionLoopStarter::QLNSessionLoopStarter()
{
    m_batch.reserve(64);
    m_holds.reserve(64);
    std::thread([this] { run(); }).detach();
}

void QLNSessionLoopStarter::request(QLNDecompressionSession* session)
{
    QLNDecompressionSession* head = m_pushed.load(std::memory_order_relaxed);
    do
        session->m_nextForStarter = head;
    // Release order publishes the link written above to the acquiring exchange; a failed attempt
    // reloads head, so the link is rewritten before retrying.
    while (
        !m_pushed.compare_exchange_weak(head, session, std::memory_order_release, std::memory_order_relaxed));
    m_signal.release();
}

void QLNSessionLoopStarter::takePushedLocked()
{
    QLNDecompressionSession* s = m_pushed.exchange(nullptr, std::memory_order_acquire);
    const size_t first = m_batch.size();
    for (; s; s = s->m_nextForStarter)
        m_batch.push_back(s);
    // Pushes A, B, C come off as C, B, A; only this new tail is reversed, behind entries an
    // earlier forget() left waiting.
    std::reverse(m_batch.begin() + std::ptrdiff_t(first), m_batch.end());
}

void QLNSessionLoopStarter::forget(QLNDecompressionSession* session)
{
    std::lock_guard lk(m_lock);
    // A session cannot be unlinked from the middle of the atomic stack, so everything moves to
    // m_batch first.
    takePushedLocked();
    m_batch.erase(std::remove(m_batch.begin(), m_batch.end(), session), m_batch.end());
}

void QLNSessionLoopStarter::run()
{
    pthread_setname_np(pthread_self(), "session.starter");
    for (;;) {
        m_signal.acquire();
        // One pass serves all pushes so far, so surplus permits are dropped. Each push precedes
        // its release, so a later request still wakes the thread.
        while (m_signal.try_acquire()) {
        }
        {
            std::lock_guard lk(m_lock);
            takePushedLocked();
            for (QLNDecompressionSession* s : m_batch)
                if (std::shared_ptr<QLNDecompressionSession> held = s->startRequestedLoops())
                    m_holds.push_back(std::move(held));
            m_batch.clear();
        }
        // A session whose last holder let go meanwhile goes here, and its destructor forgets it.
        m_holds.clear();
    }
}
