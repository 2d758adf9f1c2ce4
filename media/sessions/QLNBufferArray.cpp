/*
 * Adding and removing change the list and its running total together under the lock, and publish
 * the total before unlocking, so published values follow the order of the changes. Duration is
 * added and subtracted under the same numeric test, which keeps the two in balance. Buffers taken
 * out are moved to a local first and released once the lock is gone.
 */
#include "media/sessions/QLNBufferArray.h"

#include <algorithm>

void QLNBufferArray::addSampleBuffer(const SampleBufferRef& buffer)
{
    if (!buffer)
        return;
    const MediaTime d = buffer->duration();
    std::lock_guard lock(m_lock);
    m_items.push_back(buffer);
    // One buffer without timing must not make the total invalid for as long as the array lives.
    if (d.isNumeric())
        m_totalDuration += d;
    m_publishedDuration.set(m_totalDuration);
}

void QLNBufferArray::removeSampleBuffer(const SampleBufferRef& buffer)
{
    if (!buffer)
        return;
    SampleBufferRef removed; // released outside the lock
    {
        std::lock_guard lock(m_lock);
        const auto it = std::find(m_items.begin(), m_items.end(), buffer);
        if (it == m_items.end())
            return;
        removed = std::move(*it);
        m_items.erase(it);
        const MediaTime d = removed->duration();
        // Emptying sets an exact zero, so nothing left over from earlier sums carries into the
        // next fill.
        if (m_items.empty())
            m_totalDuration = kCMTimeZero;
        else if (d.isNumeric())
            m_totalDuration -= d;
        m_publishedDuration.set(m_totalDuration);
    }
}

void QLNBufferArray::removeAllSampleBuffers()
{
    std::vector<SampleBufferRef> removed;
    {
        std::lock_guard lock(m_lock);
        removed.swap(m_items);
        m_totalDuration = kCMTimeZero;
        m_publishedDuration.set(m_totalDuration);
    }
}

int64_t QLNBufferArray::count() const
{
    std::lock_guard lock(m_lock);
    return int64_t(m_items.size());
}
