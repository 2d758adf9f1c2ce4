/*
 * Keeps a set of indexes as sorted ranges with a gap between neighbours. Adding and removing
 * restore that form themselves, and the binary searches, the comparison of sets and the text form
 * all rely on it. Reading the text goes through the same adding code, so pieces may come in any
 * order or overlap.
 */
#include "core/text/QLNIndexSet.h"

#include <QStringList>
#include <algorithm>
#include <optional>

QLNIndexSet::QLNIndexSet(std::initializer_list<quint64> indexes)
{
    for (quint64 i : indexes)
        addIndex(i);
}

void QLNIndexSet::addIndexesInRange(Range range)
{
    if (range.length == 0 || range.location >= NotFound)
        return;
    // Cuts the range to end at NotFound at the latest, so end() cannot overflow.
    range.length = std::min(range.length, NotFound - range.location);
    quint64 start = range.location, end = range.end();
    // Merge every range that overlaps or touches [start, end).
    auto first = std::lower_bound(m_ranges.begin(), m_ranges.end(), start,
                                  [](const Range& r, quint64 v) { return r.end() < v; });
    auto last = first;
    // With [2,4) and [6,8) held, adding {4, 2} starts from 4 to 6, takes in both neighbours
    // because touching counts, and leaves the single range {2, 6}.
    while (last != m_ranges.end() && last->location <= end) {
        start = std::min(start, last->location);
        end = std::max(end, last->end());
        ++last;
    }
    // Taken as a number before erase(), which invalidates the iterators.
    const qsizetype at = first - m_ranges.begin();
    m_ranges.erase(first, last);
    m_ranges.insert(at, Range{start, end - start});
}

void QLNIndexSet::removeIndexesInRange(Range range)
{
    if (range.length == 0 || range.location >= NotFound)
        return;
    range.length = std::min(range.length, NotFound - range.location);
    QList<Range> kept;
    // A removal can split at most one range in two, hence one extra place.
    kept.reserve(m_ranges.size() + 1);
    for (const Range& r : std::as_const(m_ranges)) {
        if (r.end() <= range.location || r.location >= range.end()) {
            kept.append(r);
            continue;
        }
        // Removing {3, 2} from {0, 10} keeps {0, 3} here and {5, 5} below; a range fully covered
        // keeps neither part.
        if (r.location < range.location)
            kept.append({r.location, range.location - r.location});
        if (r.end() > range.end())
            kept.append({range.end(), r.end() - range.end()});
    }
    m_ranges = std::move(kept);
}

bool QLNIndexSet::containsIndex(quint64 index) const
{
    // Finds the first range that ends after the index; earlier ones cannot hold it. For 4 in [2,4)
    // and [6,8) that is [6,8), which starts too late.
    auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), index,
                               [](quint64 v, const Range& r) { return v < r.end(); });
    return it != m_ranges.end() && it->location <= index;
}

quint64 QLNIndexSet::count() const
{
    quint64 n = 0;
    for (const Range& r : m_ranges)
        n += r.length;
    return n;
}

quint64 QLNIndexSet::firstMissingIndexGreaterThan(quint64 n) const
{
    if (n >= NotFound - 1)
        return NotFound;
    const quint64 c = n + 1;
    if (c < firstIndex())
        return c;
    // The end of a range is never in the set, since neighbours do not touch. With [2,5) held, n =
    // 2 gives 5.
    for (const Range& r : m_ranges)
        if (r.end() > c)
            return r.end();
    return c;
}

QString QLNIndexSet::stringRepresentation() const
{
    QStringList pieces;
    for (const Range& r : m_ranges)
        pieces << QStringLiteral("{%1, %2}").arg(r.location).arg(r.length);
    return pieces.join(QLatin1Char(';'));
}

// The platform's range text form read leniently: the first two digit runs are location and length;
// a piece without them, or with a number too large for an index, gives nothing.
static std::optional<QLNIndexSet::Range> rangeFromString(QStringView text)
{
    quint64 values[2] = {0, 0};
    int found = 0;
    qsizetype i = 0;
    while (found < 2 && i < text.size()) {
        // isDigit() also accepts digits of other scripts, so the ASCII test keeps those out of the
        // number.
        if (!text.at(i).isDigit() || text.at(i).unicode() > 0x7F) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < text.size() && text.at(j).unicode() < 0x80 && text.at(j).isDigit())
            ++j;
        bool ok = false;
        values[found++] = text.mid(i, j - i).toULongLong(&ok);
        if (!ok)
            return std::nullopt;
        i = j;
    }
    if (found == 0)
        return std::nullopt;
    // A single number leaves the length at 0, and the caller drops the piece as empty.
    return QLNIndexSet::Range{values[0], values[1]};
}

QLNIndexSet QLNIndexSet::initWithStringRepresentation(const QString& text)
{
    QLNIndexSet set;
    for (QStringView piece : QStringView(text).split(u';')) {
        const auto r = rangeFromString(piece);
        // Compared by subtraction, as location + length could overflow for numbers read from text.
        // Adding directly would shorten a range that is too long instead of dropping it.
        if (r && r->length != 0 && r->location < NotFound && r->length <= NotFound - r->location)
            set.addIndexesInRange(*r);
    }
    return set;
}
