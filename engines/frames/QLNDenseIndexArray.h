#pragma once
// A sparse array indexed by unsigned 64-bit frame numbers, stored densely in index order in a
// ring of slots. Frames arrive at the end and leave from either end, so adding and removing there
// is O(1), finding an index is a binary search, and once the ring has grown to the working size
// nothing allocates (an insert in the middle, from loading, moves the slots after it). The two
// hooks see every object put in and taken out. Not thread-safe: the owner serialises access.
#include <QString>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace engines
{

template <typename T> class QLNDenseIndexArray
{
public:
    using Index = uint64_t;

    virtual ~QLNDenseIndexArray() = default;

    const QString& displayName() const { return m_displayName; }
    void setDisplayName(const QString& name) { m_displayName = name; }

    size_t count() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    std::optional<Index> firstIndex() const
    {
        return m_count ? std::optional<Index>(slot(0).index) : std::nullopt;
    }
    std::optional<Index> lastIndex() const
    {
        return m_count ? std::optional<Index>(slot(m_count - 1).index) : std::nullopt;
    }
    // The index at a position of the dense storage (position < count).
    Index indexAtPosition(size_t position) const { return slot(position).index; }
    const T* objectAtPosition(size_t position) const
    {
        return position < m_count ? &slot(position).object : nullptr;
    }
    const T* objectAtIndex(Index i) const
    {
        const size_t p = lowerBound(i);
        return p < m_count && slot(p).index == i ? &slot(p).object : nullptr;
    }
    // Puts the object at the index, replacing (and handing to willRemoveObject) what was there.
    void setObjectAtIndex(const T& object, Index i)
    {
        const size_t p = lowerBound(i);
        if (p < m_count && slot(p).index == i) {
            T previous = std::move(slot(p).object);
            slot(p).object = object;
            willRemoveObject(previous);
            didInsertObject(object);
            return;
        }
        insertAt(p, i, object);
        didInsertObject(object);
    }
    // The object at the nearest index; of two equally near, the lower index.
    const T* objectNearestToIndex(Index i, Index* foundIndex = nullptr) const
    {
        if (!m_count)
            return nullptr;
        size_t p = lowerBound(i);
        if (p == m_count) {
            p = m_count - 1;
        } else if (slot(p).index != i && p > 0 && i - slot(p - 1).index <= slot(p).index - i) {
            --p;
        }
        if (foundIndex)
            *foundIndex = slot(p).index;
        return &slot(p).object;
    }
    void removeFirstObjects(size_t n)
    {
        while (n-- > 0 && m_count) {
            T object = std::move(slot(0).object);
            slot(0).object = T();
            m_head = (m_head + 1) % m_slots.size();
            --m_count;
            willRemoveObject(object);
        }
    }
    void removeLastObject()
    {
        if (!m_count)
            return;
        T object = std::move(slot(m_count - 1).object);
        slot(m_count - 1).object = T();
        --m_count;
        willRemoveObject(object);
    }
    void removeObjectAtIndex(Index i)
    {
        const size_t p = lowerBound(i);
        if (p >= m_count || slot(p).index != i)
            return;
        T object = std::move(slot(p).object);
        for (size_t k = p; k + 1 < m_count; ++k)
            slot(k) = std::move(slot(k + 1));
        slot(m_count - 1).object = T();
        --m_count;
        willRemoveObject(object);
    }
    void removeAllObjects()
    {
        while (m_count)
            removeLastObject();
        m_head = 0;
    }
    // Indexes strictly increase through the storage.
    bool checkConsistency() const
    {
        for (size_t p = 1; p < m_count; ++p)
            if (slot(p - 1).index >= slot(p).index)
                return false;
        return true;
    }
    // Slots kept for reuse (the ring's capacity).
    size_t capacity() const { return m_slots.size(); }
    void reserve(size_t n)
    {
        if (n > m_slots.size())
            grow(n);
    }

protected:
    virtual void didInsertObject(const T&) {}
    virtual void willRemoveObject(const T&) {}

private:
    struct Slot {
        Index index = 0;
        T object{};
    };
    // position < capacity and head < capacity, so one subtraction wraps it (no division: every
    // lookup and insert goes through here several times).
    size_t ring(size_t position) const
    {
        const size_t at = m_head + position;
        return at < m_slots.size() ? at : at - m_slots.size();
    }
    Slot& slot(size_t position) { return m_slots[ring(position)]; }
    const Slot& slot(size_t position) const { return m_slots[ring(position)]; }
    size_t lowerBound(Index i) const
    {
        if (!m_count || slot(m_count - 1).index < i)
            return m_count;
        size_t lo = 0, hi = m_count;
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (slot(mid).index < i)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }
    void grow(size_t atLeast)
    {
        std::vector<Slot> bigger(std::max<size_t>({atLeast, m_slots.size() * 2, 64}));
        for (size_t p = 0; p < m_count; ++p)
            bigger[p] = std::move(slot(p));
        m_slots = std::move(bigger);
        m_head = 0;
    }
    void insertAt(size_t p, Index i, const T& object)
    {
        if (m_count == m_slots.size())
            grow(m_count + 1);
        if (p == 0 && m_count) {
            m_head = (m_head + m_slots.size() - 1) % m_slots.size();
        } else {
            for (size_t k = m_count; k > p; --k)
                slot(k) = std::move(slot(k - 1));
        }
        ++m_count;
        slot(p).index = i;
        slot(p).object = object;
    }

    std::vector<Slot> m_slots;
    size_t m_head = 0;
    size_t m_count = 0;
    QString m_displayName;
};

} // namespace engines
