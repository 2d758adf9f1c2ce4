/*
 * Keeps rendered frames sorted by pass index and answers pulls by binary search. add and
 * setCapacity drop the lowest indexes once there are too many, and lookupLocked decides for a
 * waiting pull whether its answer is final. Every path that takes a frame in or lets it go pairs
 * one increment of its reference counter with one decrement, and the decrements run outside the
 * lock.
 */
#include "engines/input/QLNOutputFrameQueue.h"

#include <QStringList>
#include <algorithm>

namespace engines
{

QLNOutputFrameQueue::QLNOutputFrameQueue(size_t capacity)
{
    setCapacity(capacity);
}

QLNOutputFrameQueue::~QLNOutputFrameQueue()
{
    clear();
}

void QLNOutputFrameQueue::setCapacity(size_t capacity)
{
    // At least 1: with 0, add would trim away each frame it had just inserted.
    capacity = std::max<size_t>(1, capacity);
    std::vector<Entry> dropped;
    {
        std::lock_guard guard(m_lock);
        m_capacity = capacity;
        // One more than the capacity: an add inserts before it trims.
        m_entries.reserve(capacity + 1);
        if (m_entries.size() > capacity) {
            // With 7 entries and a new capacity of 4 the excess is 3, and the three lowest indexes
            // at the front go.
            const auto excess = ptrdiff_t(m_entries.size() - capacity);
            std::move(m_entries.begin(), m_entries.begin() + excess, std::back_inserter(dropped));
            m_entries.erase(m_entries.begin(), m_entries.begin() + excess);
        }
    }
    for (Entry& e : dropped)
        release(e.frame);
}

void QLNOutputFrameQueue::release(const QLNTimeStampedFrameRef& frame)
{
    if (frame)
        frame->decrementRefCounterWithReason();
}

size_t QLNOutputFrameQueue::capacity() const
{
    std::lock_guard guard(m_lock);
    return m_capacity;
}

size_t QLNOutputFrameQueue::count() const
{
    std::lock_guard guard(m_lock);
    return m_entries.size();
}

void QLNOutputFrameQueue::add(const QLNTimeStampedFrameRef& frame, uint64_t index)
{
    // The frame pushed out is released after the lock: its last release may free its media.
    QLNTimeStampedFrameRef pushedOut;
    // Counted before the frame is in the queue: once it is there, another thread may push it out
    // and release it at any moment.
    if (frame)
        frame->incrementRefCounterWithReason();
    {
        std::lock_guard guard(m_lock);
        auto it = std::lower_bound(m_entries.begin(), m_entries.end(), index,
                                   [](const Entry& e, uint64_t i) { return e.index < i; });
        // A second frame for the same pass takes the place of the first, whose count is released
        // below. Adding the same frame again leaves its count as it was.
        if (it != m_entries.end() && it->index == index) {
            pushedOut = std::move(it->frame);
            it->frame = frame;
        } else {
            m_entries.insert(it, Entry{index, frame});
            // The lowest index goes, which can be the new one: with capacity 3 and passes 5, 6, 7
            // kept, adding 4 inserts it in front and drops it again.
            if (m_entries.size() > m_capacity) {
                pushedOut = std::move(m_entries.front().frame);
                m_entries.erase(m_entries.begin());
            }
        }
    }
    release(pushedOut);
    m_added.notify_all();
}

void QLNOutputFrameQueue::clear()
{
    std::vector<QLNTimeStampedFrameRef> frames;
    {
        std::lock_guard guard(m_lock);
        frames.reserve(m_entries.size());
        for (Entry& e : m_entries)
            frames.push_back(std::move(e.frame));
        m_entries.clear();
    }
    for (const QLNTimeStampedFrameRef& f : frames)
        release(f);
    // Woken pulls find the queue empty and ask their mayWait again, rather than sleeping out the
    // step.
    m_added.notify_all();
}

QString QLNOutputFrameQueue::indexesDescription() const
{
    std::lock_guard guard(m_lock);
    if (m_entries.empty())
        return QStringLiteral("(empty)");
    QStringList ranges;
    size_t start = 0;
    // Runs one past the last entry so that the final range is closed too: 4, 5, 6, 9 gives
    // "4-6,9".
    for (size_t i = 1; i <= m_entries.size(); ++i) {
        if (i < m_entries.size() && m_entries[i].index == m_entries[i - 1].index + 1)
            continue;
        const uint64_t first = m_entries[start].index, last = m_entries[i - 1].index;
        ranges << (first == last ? QString::number(first) : QStringLiteral("%1-%2").arg(first).arg(last));
        start = i;
    }
    return ranges.join(QLatin1Char(','));
}

int64_t QLNOutputFrameQueue::availableFrom(uint64_t index) const
{
    std::lock_guard guard(m_lock);
    if (m_entries.empty())
        return 0;
    return int64_t(m_entries.back().index) - int64_t(index) + 1;
}

uint64_t QLNOutputFrameQueue::missedPulls() const
{
    std::lock_guard guard(m_lock);
    return m_missedPulls;
}

bool QLNOutputFrameQueue::lookupLocked(uint64_t index, Pull& result) const
{
    // An empty queue tells nothing about the pass, so the pull waits.
    if (m_entries.empty())
        return false;
    if (index < m_entries.front().index) {
        result = Pull{nullptr, Outcome::Gone, m_entries.size() >= m_capacity};
        return true;
    }
    // With 5 and 7 kept, 7 is found, 6 lands on the entry of 7 and is given up, and 8 lands on the
    // end, so its pull waits.
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), index,
                               [](const Entry& e, uint64_t i) { return e.index < i; });
    if (it != m_entries.end() && it->index == index) {
        result = Pull{it->frame, Outcome::Found, false};
        return true;
    }
    if (it != m_entries.end()) {
        result = Pull{nullptr, Outcome::WillNotBeRendered, false};
        return true;
    }
    return false;
}

} // namespace engines
