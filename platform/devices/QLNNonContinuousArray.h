#pragma once
// A sparse array indexed by unsigned 64-bit integers (frame indexes), ordered by index. Lookups
// by index and by nearness are O(log n). Not thread-safe: the owner serialises access (the buffer
// queue built on it holds its own lock). Subclasses may watch insertions and removals through the
// two hooks.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

template <typename T> class QLNNonContinuousArray
{
public:
    using Index = uint64_t;

    virtual ~QLNNonContinuousArray() = default;

    const QString& displayName() const { return m_displayName; }
    void setDisplayName(const QString& name) { m_displayName = name; }

    size_t count() const { return m_items.size(); }
    bool isEmpty() const { return m_items.empty(); }
    std::optional<Index> firstIndex() const
    {
        return m_items.empty() ? std::nullopt : std::optional<Index>(m_items.begin()->first);
    }
    std::optional<Index> lastIndex() const
    {
        return m_items.empty() ? std::nullopt : std::optional<Index>(m_items.rbegin()->first);
    }
    bool containsIndex(Index i) const { return m_items.count(i) != 0; }
    const T* objectAtIndex(Index i) const
    {
        auto it = m_items.find(i);
        return it == m_items.end() ? nullptr : &it->second;
    }
    T* objectAtIndex(Index i)
    {
        auto it = m_items.find(i);
        return it == m_items.end() ? nullptr : &it->second;
    }
    // Replaces what was at the index.
    void setObject(const T& object, Index i)
    {
        auto [it, inserted] = m_items.insert_or_assign(i, object);
        (void)inserted;
        didInsert(i, it->second);
    }
    bool removeObjectAtIndex(Index i)
    {
        auto it = m_items.find(i);
        if (it == m_items.end())
            return false;
        willRemove(it->first, it->second);
        m_items.erase(it);
        return true;
    }
    // The object at the nearest index; of two equally near, the lower index.
    const T* objectNearestToIndex(Index i, Index* foundIndex = nullptr) const
    {
        if (m_items.empty())
            return nullptr;
        auto hi = m_items.lower_bound(i);
        auto pick = hi;
        if (hi == m_items.end()) {
            pick = std::prev(hi);
        } else if (hi->first != i && hi != m_items.begin()) {
            auto lo = std::prev(hi);
            pick = (i - lo->first) <= (hi->first - i) ? lo : hi;
        }
        if (foundIndex)
            *foundIndex = pick->first;
        return &pick->second;
    }
    std::optional<Index> indexGreaterThanIndex(Index i) const
    {
        auto it = m_items.upper_bound(i);
        return it == m_items.end() ? std::nullopt : std::optional<Index>(it->first);
    }
    std::optional<Index> indexLessThanIndex(Index i) const
    {
        auto it = m_items.lower_bound(i);
        if (it == m_items.begin())
            return std::nullopt;
        return std::prev(it)->first;
    }
    const T* objectGreaterThanOrEqualToIndex(Index i, Index* foundIndex = nullptr) const
    {
        auto it = m_items.lower_bound(i);
        if (it == m_items.end())
            return nullptr;
        if (foundIndex)
            *foundIndex = it->first;
        return &it->second;
    }
    const T* objectLessThanOrEqualToIndex(Index i, Index* foundIndex = nullptr) const
    {
        auto it = m_items.upper_bound(i);
        if (it == m_items.begin())
            return nullptr;
        --it;
        if (foundIndex)
            *foundIndex = it->first;
        return &it->second;
    }
    // Objects whose index is below i, in index order.
    std::vector<T> objectsBeforeIndex(Index i) const
    {
        std::vector<T> out;
        for (auto it = m_items.begin(); it != m_items.end() && it->first < i; ++it)
            out.push_back(it->second);
        return out;
    }
    // Removes every object whose index is at most i; returns how many.
    size_t removeToIndex(Index i)
    {
        size_t n = 0;
        while (!m_items.empty() && m_items.begin()->first <= i) {
            willRemove(m_items.begin()->first, m_items.begin()->second);
            m_items.erase(m_items.begin());
            ++n;
        }
        return n;
    }
    void removeFirstObjects(size_t count)
    {
        while (count-- > 0 && !m_items.empty()) {
            willRemove(m_items.begin()->first, m_items.begin()->second);
            m_items.erase(m_items.begin());
        }
    }
    void removeLastObject()
    {
        if (m_items.empty())
            return;
        auto last = std::prev(m_items.end());
        willRemove(last->first, last->second);
        m_items.erase(last);
    }
    void removeAllObjects()
    {
        for (auto& [i, o] : m_items)
            willRemove(i, o);
        m_items.clear();
    }
    // Every index of [start, start + length) holds an object.
    bool containsIndexesInRange(Index start, Index length) const
    {
        if (length == 0)
            return true;
        auto it = m_items.find(start);
        for (Index k = 0; k < length; ++k, ++it)
            if (it == m_items.end() || it->first != start + k)
                return false;
        return true;
    }
    // Position access in index order (O(n) from the nearer end).
    const T* objectAtPosition(size_t position, Index* foundIndex = nullptr) const
    {
        if (position >= m_items.size())
            return nullptr;
        auto it = position < m_items.size() / 2 ? std::next(m_items.begin(), position)
                                                : std::prev(m_items.end(), m_items.size() - position);
        if (foundIndex)
            *foundIndex = it->first;
        return &it->second;
    }
    // Ordered map by construction; kept for callers that assert it after bulk edits.
    bool checkConsistency() const { return true; }
    // "[3-7, 9, 12-13]".
    QString indexesDescription() const
    {
        QStringList runs;
        auto it = m_items.begin();
        while (it != m_items.end()) {
            const Index start = it->first;
            Index end = start;
            for (++it; it != m_items.end() && it->first == end + 1; ++it)
                end = it->first;
            runs << (start == end ? QString::number(start) : QStringLiteral("%1-%2").arg(start).arg(end));
        }
        return QLatin1Char('[') + runs.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    template <typename F> void forEach(F&& f) const
    {
        for (const auto& [i, o] : m_items)
            f(i, o);
    }

protected:
    virtual void didInsert(Index, const T&) {}
    virtual void willRemove(Index, const T&) {}

private:
    std::map<Index, T> m_items;
    QString m_displayName;
};
