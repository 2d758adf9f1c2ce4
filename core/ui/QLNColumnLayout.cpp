/*
 * Stacks its items from top to bottom with fixed outer spaces and a common gap. The size queries
 * add up the rows' hints or minimums through columnSize, while setGeometry starts from the hints,
 * spreads the difference to the real height over the growing rows and then places the rows in list
 * order. Both count the gaps the same way, one fewer than the rows, so a change to one has to be
 * matched in the other.
 */
#include "core/ui/QLNColumnLayout.h"

#include <QWidget>
#include <algorithm>
#include <limits>

namespace
{
// Limiting a space to a quarter of the int range leaves headroom when a few of them are added
// together.
int clampToInt(int64_t value)
{
    return int(
        std::clamp<int64_t>(value, std::numeric_limits<int>::min() / 4, std::numeric_limits<int>::max() / 4));
}
int clampToInt(uint64_t value)
{
    return int(std::min<uint64_t>(value, std::numeric_limits<int>::max() / 4));
}
} // namespace

QLNColumnLayout::QLNColumnLayout(QWidget* parent, int64_t topSpace, int64_t bottomSpace, int64_t spacing,
                                 uint64_t leadingSpace, uint64_t trailingSpace)
    : QLayout(parent), m_top(clampToInt(topSpace)), m_bottom(clampToInt(bottomSpace)),
      m_spacing(clampToInt(spacing)), m_leading(clampToInt(leadingSpace)),
      m_trailing(clampToInt(trailingSpace))
{
    setContentsMargins(0, 0, 0, 0);
}

QLNColumnLayout::~QLNColumnLayout()
{
    // The layout owns the items, not the widgets they wrap; those belong to their parent widget.
    qDeleteAll(m_items);
}

void QLNColumnLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

int QLNColumnLayout::count() const
{
    return int(m_items.size());
}

QLayoutItem* QLNColumnLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

// Ownership of the item passes to the caller, since the destructor no longer sees it.
QLayoutItem* QLNColumnLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

QSize QLNColumnLayout::columnSize(bool minimum) const
{
    // Without rows the outer spaces do not count either, and the gap count below would be -1.
    if (m_items.isEmpty())
        return {0, 0};
    int width = 0;
    int height = m_top + m_bottom + m_spacing * int(m_items.size() - 1);
    for (const QLayoutItem* item : m_items) {
        const QSize s = minimum ? item->minimumSize() : item->sizeHint();
        width = std::max(width, s.width());
        height += s.height();
    }
    // Negative spaces can pull the sums below zero, hence the floor.
    return {std::max(0, width + m_leading + m_trailing), std::max(0, height)};
}

QSize QLNColumnLayout::sizeHint() const
{
    return columnSize(false);
}

QSize QLNColumnLayout::minimumSize() const
{
    return columnSize(true);
}

Qt::Orientations QLNColumnLayout::expandingDirections() const
{
    Qt::Orientations directions;
    for (const QLayoutItem* item : m_items)
        directions |= item->expandingDirections();
    return directions;
}

void QLNColumnLayout::setGeometry(const QRect& rect)
{
    // The base class records the rectangle that geometry() reports.
    QLayout::setGeometry(rect);
    if (m_items.isEmpty())
        return;
    QList<int> heights;
    int used = m_top + m_bottom + m_spacing * int(m_items.size() - 1);
    QList<int> growing;
    for (int i = 0; i < m_items.size(); ++i) {
        const QLayoutItem* item = m_items.at(i);
        heights.append(item->sizeHint().height());
        used += heights.last();
        if (item->expandingDirections() & Qt::Vertical)
            growing.append(i);
    }
    if (growing.isEmpty())
        growing.append(int(m_items.size() - 1));
    // The height the column does not need (or lacks), shared by the growing rows.
    int surplus = rect.height() - used;
    // Dividing what is left by the rows still to come loses no pixel to rounding: a surplus of 5
    // over two rows gives 2, then 3. What a row refuses because of its limits passes on to later
    // rows: with 30 over two rows, if the first can take just 5 of its 15, the second is offered
    // 25. A negative surplus shrinks rows the same way, down to their minimum.
    for (int k = 0; k < growing.size(); ++k) {
        const int i = growing.at(k);
        const int share = surplus / int(growing.size() - k);
        const QLayoutItem* item = m_items.at(i);
        const int h =
            std::clamp(heights[i] + share, item->minimumSize().height(), item->maximumSize().height());
        surplus -= h - heights[i];
        heights[i] = h;
    }
    const int width = std::max(0, rect.width() - m_leading - m_trailing);
    int y = rect.y() + m_top;
    for (int i = 0; i < m_items.size(); ++i) {
        m_items.at(i)->setGeometry(QRect(rect.x() + m_leading, y, width, heights[i]));
        y += heights[i] + m_spacing;
    }
}
