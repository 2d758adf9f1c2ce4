#pragma once
// A bounded set of frames by number (stream time for the live cache, recording frame number for
// decoded frames), kept sorted. Frames arrive mostly at the end and leave from either end; the
// storage is reserved for the bound, so once warm nothing allocates. The cache holds one count
// of each frame's content reference counter. Not thread-safe: the owner's lock guards it.
//
// Also the look-ups by stream time over any sorted run of records (the engine's ordered list,
// whose stream times never decrease).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "engines/frames/QLNTimeStampedFrame.h"

namespace engines
{

class QLNFrameCache
{
public:
    QLNFrameCache() = default;
    ~QLNFrameCache() { clear(); }
    QLNFrameCache(const QLNFrameCache&) = delete;
    QLNFrameCache& operator=(const QLNFrameCache&) = delete;

    void reserve(size_t count) { m_entries.reserve(count + 1); }
    size_t count() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.empty(); }
    std::optional<uint64_t> firstIndex() const
    {
        return m_entries.empty() ? std::nullopt : std::optional<uint64_t>(m_entries.front().index);
    }
    std::optional<uint64_t> lastIndex() const
    {
        return m_entries.empty() ? std::nullopt : std::optional<uint64_t>(m_entries.back().index);
    }
    QLNTimeStampedFrameRef firstObject() const
    {
        return m_entries.empty() ? nullptr : m_entries.front().frame;
    }
    QLNTimeStampedFrameRef lastObject() const { return m_entries.empty() ? nullptr : m_entries.back().frame; }
    QLNTimeStampedFrameRef objectAtIndex(uint64_t index) const
    {
        const auto it = find(index);
        return it != m_entries.end() && it->index == index ? it->frame : nullptr;
    }
    bool containsIndex(uint64_t index) const { return objectAtIndex(index) != nullptr; }
    // Whether every index of [first, first + length) is held.
    bool containsIndexesInRange(uint64_t first, uint64_t length) const
    {
        if (length == 0)
            return true;
        auto it = find(first);
        for (uint64_t i = 0; i < length; ++i, ++it)
            if (it == m_entries.end() || it->index != first + i)
                return false;
        return true;
    }
    // Stores the frame at the index (one count taken; a frame replaced gives its count back).
    void setObjectAtIndex(const QLNTimeStampedFrameRef& frame, uint64_t index)
    {
        if (!frame)
            return;
        frame->incrementRefCounterWithReason();
        auto it = find(index);
        if (it != m_entries.end() && it->index == index) {
            QLNTimeStampedFrameRef previous = std::move(it->frame);
            it->frame = frame;
            release(previous);
            return;
        }
        m_entries.insert(it, Entry{index, frame});
    }
    void removeFirst()
    {
        if (m_entries.empty())
            return;
        QLNTimeStampedFrameRef f = std::move(m_entries.front().frame);
        m_entries.erase(m_entries.begin());
        release(f);
    }
    void removeLast()
    {
        if (m_entries.empty())
            return;
        QLNTimeStampedFrameRef f = std::move(m_entries.back().frame);
        m_entries.pop_back();
        release(f);
    }
    void clear()
    {
        while (!m_entries.empty())
            removeLast();
    }
    // The frame at n, else the neighbour (below or above n) whose time stamp is nearer t.
    QLNTimeStampedFrameRef nearest(uint64_t n, double t) const
    {
        if (m_entries.empty())
            return nullptr;
        auto it = find(n);
        if (it != m_entries.end() && it->index == n)
            return it->frame;
        if (it == m_entries.end())
            return m_entries.back().frame;
        if (it == m_entries.begin())
            return it->frame;
        const auto below = std::prev(it);
        return std::fabs(below->frame->timeStamp() - t) <= std::fabs(it->frame->timeStamp() - t)
                   ? below->frame
                   : it->frame;
    }

private:
    struct Entry {
        uint64_t index = 0;
        QLNTimeStampedFrameRef frame;
    };
    std::vector<Entry>::const_iterator find(uint64_t index) const
    {
        return std::lower_bound(m_entries.begin(), m_entries.end(), index,
                                [](const Entry& e, uint64_t i) { return e.index < i; });
    }
    std::vector<Entry>::iterator find(uint64_t index)
    {
        return std::lower_bound(m_entries.begin(), m_entries.end(), index,
                                [](const Entry& e, uint64_t i) { return e.index < i; });
    }
    static void release(const QLNTimeStampedFrameRef& frame)
    {
        if (frame)
            frame->decrementRefCounterWithReason();
    }

    std::vector<Entry> m_entries;
};

// Look-ups by stream time over records sorted by stream time (a deque or vector of frames).
namespace streamtime
{

template <typename Records> auto lowerBound(const Records& records, uint64_t n)
{
    return std::lower_bound(
        records.begin(), records.end(), n,
        [](const QLNTimeStampedFrameRef& f, uint64_t i) { return f->tsFrameNumber() < i; });
}

// The record at stream time n (of several, the one nearest t), else the nearer neighbour.
template <typename Records> QLNTimeStampedFrameRef nearest(const Records& records, uint64_t n, double t)
{
    if (records.empty())
        return nullptr;
    auto it = lowerBound(records, n);
    QLNTimeStampedFrameRef best;
    double bestDistance = 0;
    const auto consider = [&](const QLNTimeStampedFrameRef& f) {
        const double d = std::fabs(f->timeStamp() - t);
        if (!best || d < bestDistance) {
            best = f;
            bestDistance = d;
        }
    };
    if (it != records.end() && (*it)->tsFrameNumber() == n) {
        for (auto j = it; j != records.end() && (*j)->tsFrameNumber() == n; ++j)
            consider(*j);
        return best;
    }
    if (it != records.end())
        consider(*it);
    if (it != records.begin())
        consider(*std::prev(it));
    return best;
}

// The first record at or after n / the last at or before n; null when there is none.
template <typename Records> QLNTimeStampedFrameRef greaterThanOrEqual(const Records& records, uint64_t n)
{
    auto it = lowerBound(records, n);
    return it == records.end() ? nullptr : *it;
}

template <typename Records> QLNTimeStampedFrameRef lessThanOrEqual(const Records& records, uint64_t n)
{
    auto it =
        std::upper_bound(records.begin(), records.end(), n,
                         [](uint64_t i, const QLNTimeStampedFrameRef& f) { return i < f->tsFrameNumber(); });
    return it == records.begin() ? nullptr : *std::prev(it);
}

// The nearest stream time below / above n held by a record.
template <typename Records> std::optional<uint64_t> indexLessThan(const Records& records, uint64_t n)
{
    auto it = lowerBound(records, n);
    if (it == records.begin())
        return std::nullopt;
    return (*std::prev(it))->tsFrameNumber();
}

template <typename Records> std::optional<uint64_t> indexGreaterThan(const Records& records, uint64_t n)
{
    if (n == UINT64_MAX)
        return std::nullopt;
    auto it = lowerBound(records, n + 1);
    if (it == records.end())
        return std::nullopt;
    return (*it)->tsFrameNumber();
}

} // namespace streamtime

} // namespace engines
