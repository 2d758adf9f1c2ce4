/*
 * Turns rows of pod sizes into placed rectangles and derives grid sizes from slot counts. Entries
 * pass through podSize, which lets through only sizes up to the limit, and podInfosWithDictionary
 * then works in two stages: it packs square pods into a slot grid, then scales that grid to the
 * container. The counts it reports can be passed to slotCounts, whose rows and columns suit the
 * size formulas that follow. Nothing is kept between calls.
 */
#include "app/viewers/PodsLayoutUtility.h"

#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <vector>

namespace app
{

namespace
{

// Tests the stored type, not convertibility: a string such as "3" is rejected although QVariant
// could convert it.
bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// The size of one entry, or none (logged) when it is skipped.
std::optional<quint64> podSize(const QVariant& entry)
{
    const std::optional<quint64> s = PodsLayoutUtility::unsignedValue(entry);
    if (!s) {
        qWarning("Size is not NSNumber");
        return std::nullopt;
    }
    if (*s > PodsLayoutUtility::maxPodSlotSize) {
        qWarning("Size out of range");
        return std::nullopt;
    }
    return s;
}

} // namespace

std::optional<quint64> PodsLayoutUtility::unsignedValue(const QVariant& v)
{
    if (!isNumber(v))
        return std::nullopt;
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        // Casting such a value to an unsigned integer would be undefined, so it becomes the
        // maximum, which podSize then rejects as out of range. A fraction is cut: 2.9 gives 2.
        if (!std::isfinite(d) || d < 0 || d >= 18446744073709551616.0)
            return std::numeric_limits<quint64>::max();
        return static_cast<quint64>(d);
    }
    case QMetaType::ULongLong:
    case QMetaType::UInt:
        return v.toULongLong();
    default:
        // A signed -1 wraps to the largest quint64 and so also fails podSize's limit; true reads
        // as 1.
        return static_cast<quint64>(v.toLongLong());
    }
}

// Counts the entries podInfosWithDictionary would place, since both skip zeros, non-numbers and
// sizes above the limit.
quint64 PodsLayoutUtility::numberOfPodWithDictionary(const QVariantMap& d)
{
    const QVariant r = d.value(QStringLiteral("Layout"));
    if (r.typeId() != QMetaType::QVariantList) {
        qWarning("Layout is not NSArray");
        return 0;
    }
    quint64 n = 0;
    for (const QVariant& row : r.toList()) {
        if (row.typeId() != QMetaType::QVariantList) {
            qWarning("Row is not NSArray");
            continue;
        }
        for (const QVariant& entry : row.toList()) {
            const std::optional<quint64> s = podSize(entry);
            if (s && *s != 0)
                ++n;
        }
    }
    return n;
}

QVariantList PodsLayoutUtility::podInfosWithDictionary(const QVariantMap& d, const QRectF& fittingRect,
                                                       double horizontalSpacing, double verticalSpacing,
                                                       double leadingTrailingSpace, double topBottomSpace,
                                                       double topOffsetSpace, quint64& rowSlotCount,
                                                       quint64& columnSlotCount, quint64& minSlotSize)
{
    // With a zero minimum, slots shrink with the container, down to 0.
    return podInfosWithDictionary(d, QSizeF(0, 0), fittingRect, horizontalSpacing, verticalSpacing,
                                  leadingTrailingSpace, topBottomSpace, topOffsetSpace, rowSlotCount,
                                  columnSlotCount, minSlotSize, nullptr);
}

// Packs each row from the left, moving pods right past cells taken by taller pods above. For rows
// [2, 1] and [1], the 2 lands at column 0, the first 1 at column 2, and the second row's 1 also at
// column 2, because the big pod still covers columns 0 and 1. That reports 2 rows, 3 columns and a
// smallest size of 1.
QVariantList PodsLayoutUtility::podInfosWithDictionary(const QVariantMap& d, QSizeF minPodSize,
                                                       const QRectF& fittingRect, double horizontalSpacing,
                                                       double verticalSpacing, double leadingTrailingSpace,
                                                       double topBottomSpace, double topOffsetSpace,
                                                       quint64& rowSlotCount, quint64& columnSlotCount,
                                                       quint64& minSlotSize, QSizeF* minContainerSize)
{
    const QVariant layout = d.value(QStringLiteral("Layout"));
    if (layout.typeId() != QMetaType::QVariantList) {
        qWarning("Layout is not NSArray");
        rowSlotCount = 0;
        columnSlotCount = 0;
        // 100 lies above the largest accepted size, so it marks "no pod", and slotCounts turns it
        // with the zero counts into 1 by 1. On this path minContainerSize is left unwritten.
        minSlotSize = 100;
        return {};
    }

    struct Placement {
        quint64 column, row, size;
    };
    std::vector<Placement> placements;
    // One row of occupied columns per slot row, created on demand.
    std::vector<std::vector<bool>> occupied;
    const auto isFree = [&](quint64 row, quint64 column) {
        const std::vector<bool>& cells = occupied[row];
        return column >= cells.size() || !cells[column];
    };

    quint64 m = 100, firstRowWidth = 0, rightEdge = 0, declaredRows = 0, r = 0;
    const QVariantList rows = layout.toList();
    for (const QVariant& rowValue : rows) {
        if (rowValue.typeId() != QMetaType::QVariantList) {
            qWarning("Row is not NSArray");
            continue;
        }
        const QVariantList row = rowValue.toList();
        quint64 c = 0;
        for (const QVariant& entry : row) {
            const std::optional<quint64> size = podSize(entry);
            if (!size || *size == 0)
                continue;
            const quint64 s = *size;
            m = std::min(m, s);
            if (r == 0)
                firstRowWidth += s;
            // isFree indexes occupied[r] unchecked, so the row must exist first. Growing only when
            // too short keeps the cells that taller pods have already marked.
            if (occupied.size() < r + s)
                occupied.resize(r + s);
            // Pods placed so far start at rows <= r, so whatever covers rows r+1.. at these columns
            // also covers row r: testing row r alone is enough.
            for (;;) {
                quint64 k = 0;
                while (k < s && isFree(r, c + k))
                    ++k;
                if (k == s)
                    break;
                // Column c + k is taken, so no start up to it can work; the search resumes just
                // after it. c is not advanced after a placement either: the next entry steps over
                // the cells just filled.
                c += k + 1;
            }
            placements.push_back({c, r, s});
            // Marking all s rows makes later rows flow around this pod.
            for (quint64 y = r; y < r + s; ++y) {
                std::vector<bool>& cells = occupied[y];
                if (cells.size() < c + s)
                    cells.resize(c + s, false);
                std::fill(cells.begin() + qsizetype(c), cells.begin() + qsizetype(c + s), true);
            }
            rightEdge = std::max(rightEdge, c + s);
        }
        if (r + 1 == quint64(rows.size())) {
            // The last row declares its height by its first entry (a skipped size counts 0).
            quint64 first = 0;
            if (!row.isEmpty()) {
                const std::optional<quint64> v = unsignedValue(row.first());
                if (v && *v <= maxPodSlotSize)
                    first = *v;
            }
            declaredRows += first;
        } else {
            declaredRows += 1;
        }
        ++r;
    }
    // The reported counts come from what the rows declare, while the geometry below uses the real
    // extent. For rows [2] and [1] the reported columns are 2, but the 1 sits at column 2, so
    // rightEdge is 3.
    rowSlotCount = declaredRows;
    columnSlotCount = firstRowWidth;
    minSlotSize = m;

    const double C = double(rightEdge);
    const double R = double(occupied.size());
    const double cMinus1 = double(rightEdge - 1); // unsigned: no pod leaves these unused
    const double rMinus1 = double(quint64(occupied.size()) - 1);
    const double spaceW = cMinus1 * horizontalSpacing + 2 * leadingTrailingSpace;
    const double spaceH = rMinus1 * (verticalSpacing + topOffsetSpace) + 2 * topBottomSpace;
    const double availW = fittingRect.width() - spaceW;
    const double availH = fittingRect.height() - spaceH;

    QVariantList infos;
    if (!placements.empty()) {
        QSizeF grid;
        // Slots aim at 16:9, and the tighter direction sets the scale. With C = 2, R = 1 and 320
        // by 180 available, 32/320 exceeds 9/180, so width decides and the grid is 320 by 90.
        if (16 * C / availW > 9 * R / availH)
            grid = QSizeF(availW, 9 * R * availW / (16 * C));
        else
            grid = QSizeF(16 * C * availH / (9 * R), availH);
        const double md = double(m);
        // minPodSize applies to the smallest pod, so one slot needs only its m-th part: 220 with m
        // = 2 asks for 110 per slot. When this minimum wins, the pods can extend beyond
        // fittingRect.
        const double slotW = std::max(minPodSize.width() / md, std::floor(grid.width() / C));
        const double slotH = std::max(minPodSize.height() / md, std::floor(grid.height() / R));
        // Centres the grid in the space left over: 90 high in 180 available starts at 45, plus the
        // margin.
        const double originX = std::floor((availW - grid.width()) * 0.5 + leadingTrailingSpace);
        const double originY = std::floor((availH - grid.height()) * 0.5 + topBottomSpace);
        const double pitchX = slotW + horizontalSpacing;
        const double pitchY = slotH + verticalSpacing + topOffsetSpace;
        infos.reserve(qsizetype(placements.size()));
        for (const Placement& p : placements) {
            const double s = double(p.size);
            // A pod of s slots also swallows the s - 1 gaps between them, so its edges line up
            // with smaller neighbours. With slotW 160 and spacing 4, a 2 is 324 wide, the same as
            // two 1s and their gap.
            const QRectF rect(double(p.column) * pitchX + originX, double(p.row) * pitchY + originY,
                              s * slotW + (s - 1) * horizontalSpacing,
                              s * slotH + (s - 1) * (verticalSpacing + topOffsetSpace) + topOffsetSpace);
            infos.append(QVariantMap{{podRectKey, rect}, {podSlotSizeKey, QVariant::fromValue(p.size)}});
        }
    }
    // The smallest container that gives the smallest pod minPodSize, spacing and margins included;
    // callers that don't need it pass null.
    if (minContainerSize)
        *minContainerSize =
            QSizeF(minPodSize.width() * C / double(m) + spaceW, minPodSize.height() * R / double(m) + spaceH);
    return infos;
}

// Expresses the counts in smallest pods, at least 1 each way: 4 rows and 6 columns with a smallest
// size of 2 give 2 by 3, and remainders are dropped. minSlotSize must not be 0, as it is the
// divisor; podInfosWithDictionary never reports 0.
PodsLayoutUtility::SlotCounts PodsLayoutUtility::slotCounts(quint64 rowSlotCount, quint64 columnSlotCount,
                                                            quint64 minSlotSize)
{
    SlotCounts counts;
    counts.rows = minSlotSize > rowSlotCount ? 1 : rowSlotCount / minSlotSize;
    counts.columns = minSlotSize > columnSlotCount ? 1 : columnSlotCount / minSlotSize;
    return counts;
}

// 3 columns and 2 rows need 660 + 30 + 8 = 698 by 370 + 30 + 2.5 = 402.5. A single column or row
// falls back to the floors of 444 and 310.
QSizeF PodsLayoutUtility::podsLayoutMinimumSize(quint64 columns, quint64 rows)
{
    const float c = float(columns), r = float(rows);
    const float w = std::max(444.0f, 220.0f * c + 30.0f + 4.0f * (c - 1.0f));
    const float h = std::max(310.0f, 185.0f * r + 30.0f + 2.5f * (r - 1.0f));
    return QSizeF(double(w), double(h));
}

QSizeF PodsLayoutUtility::sizeThatFitsPodsSize(QSizeF podSize, quint64 columns, quint64 rows)
{
    // Converting before subtracting matters: 0 columns give -4 here, where unsigned arithmetic
    // would wrap to a huge number.
    const float spacingW = 4.0f * (float(columns) - 1.0f);
    const float spacingH = 2.5f * (float(rows) - 1.0f);
    return QSizeF(double(columns) * podSize.width() + double(spacingW) + 30,
                  double(rows) * podSize.height() + double(spacingH) + 30);
}

QSizeF PodsLayoutUtility::fixedSlotSize(QSizeF requestedPodSize, quint64 podSlotSize)
{
    // A size of 0 counts as 1 to avoid dividing by zero. A 600 by 300 pod of 2 slots gives 300 by
    // 185, because 150 is below the height floor.
    const double s = double(podSlotSize == 0 ? 1 : podSlotSize);
    return QSizeF(std::max(220.0, requestedPodSize.width() / s),
                  std::max(185.0, requestedPodSize.height() / s));
}

// Without sizeToFit the counts are ignored. With it, 4 columns and 2 rows give 880 + 30 + 34 = 944
// by 370 + 180 = 550; only the width has a floor, so 3 columns, at 724, still get 790.
QSizeF PodsLayoutUtility::minimumPodsContainerSize(bool sizeToFit, quint64 columns, quint64 rows)
{
    if (!sizeToFit)
        return QSizeF(790, 265);
    const float w = 220.0f * float(columns) + 30.0f;
    const float h = 185.0f * float(rows) + 150.0f + 30.0f;
    return QSizeF(std::max(790.0, double(w) + 34), double(h));
}

quint64 PodsLayoutUtility::maxPodSlotsNumberWithFrame(const QRectF& r)
{
    // Negative sizes are raised to 0 because casting them to unsigned would be undefined. Only
    // whole slots count, without spacing: 1000 by 600 holds 4 times 3, so 12.
    const double w = std::max(0.0, r.width() / 220), h = std::max(0.0, r.height() / 185);
    return quint64(w) * quint64(h);
}

} // namespace app
