#include "core/audio/QLNMutex.h"

#include "core/audio/AudioLog.h"

QLNMutex& QLNMutex::sharedMutex()
{
    static QLNMutex* shared = new QLNMutex; // never destroyed: codecs may close during exit
    return *shared;
}

bool QLNMutex::lock()
{
    if (isHeldByCurrentThread()) {
        audiolog::write(
            QStringLiteral("Error: QLNMutex %1: lock refused, the calling thread already holds it")
                .arg(quintptr(this), 0, 16),
            0, false);
        return false;
    }
    m_lockers.fetch_add(1, std::memory_order_acq_rel);
    m_mutex.acquire();
    m_holder.store(std::this_thread::get_id(), std::memory_order_release);
    return true;
}

bool QLNMutex::unlock()
{
    if (!isHeldByCurrentThread()) {
        audiolog::write(
            QStringLiteral("Error: QLNMutex %1: unlock refused, the calling thread does not hold it")
                .arg(quintptr(this), 0, 16),
            0, false);
        return false;
    }
    m_holder.store(std::thread::id(), std::memory_order_release);
    m_lockers.fetch_sub(1, std::memory_order_acq_rel);
    m_mutex.release();
    return true;
}
