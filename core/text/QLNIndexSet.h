#pragma once
// An ordered set of unsigned indexes kept as maximal ranges, with the text form stored in session
// files: "{location, length}" per range, joined by ";". Plain value type; not thread-safe.
#include <QList>
#include <QString>
#include <limits>

class QLNIndexSet
{
public:
    // Indexes run below NotFound, as on the platform, so that location + length never overflows.
    static constexpr quint64 NotFound = quint64(std::numeric_limits<qint64>::max());

    struct Range {
        quint64 location = 0;
        quint64 length = 0;
        quint64 end() const { return location + length; }
        bool operator==(const Range&) const = default;
    };

    QLNIndexSet() = default;
    explicit QLNIndexSet(quint64 index) { addIndex(index); }
    QLNIndexSet(std::initializer_list<quint64> indexes);
    // Reads the text form; pieces that are not a range, empty ranges and ranges reaching NotFound
    // are skipped.
    static QLNIndexSet initWithStringRepresentation(const QString& text);

    void addIndex(quint64 index) { addIndexesInRange({index, 1}); }
    void addIndexesInRange(Range range);
    void removeIndex(quint64 index) { removeIndexesInRange({index, 1}); }
    void removeIndexesInRange(Range range);
    void removeAllIndexes() { m_ranges.clear(); }

    bool containsIndex(quint64 index) const;
    bool isEmpty() const { return m_ranges.isEmpty(); }
    quint64 count() const;
    // NotFound for an empty set.
    quint64 firstIndex() const { return m_ranges.isEmpty() ? NotFound : m_ranges.first().location; }
    quint64 lastIndex() const { return m_ranges.isEmpty() ? NotFound : m_ranges.last().end() - 1; }
    const QList<Range>& ranges() const { return m_ranges; }

    // n + 1 when that lies below the first index; else the end of the first range that ends after
    // n + 1, or n + 1 when none does. Never an index of the set; NotFound when n + 1 is no index.
    quint64 firstMissingIndexGreaterThan(quint64 n) const;
    QString stringRepresentation() const;

    bool operator==(const QLNIndexSet&) const = default;

private:
    QList<Range> m_ranges; // ascending, disjoint, not adjacent
};
