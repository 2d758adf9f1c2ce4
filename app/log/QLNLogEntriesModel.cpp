/*
 * Holds log lines as a flat two-column table, narrows them by a text filter and paints long
 * messages piece by piece. Changes to the list are bracketed by Qt's begin and end calls, which
 * keep the filter and the view above it in step. The filter casts its source to
 * QLNLogEntriesModel, so it can stand on no other model. Row height and painting share one
 * wrapping rule: lineCount tells how many lines a text takes and paint has to split it the same
 * way, or text would run out of its row.
 */
#include "app/log/QLNLogEntriesModel.h"

#include <QApplication>
#include <QColor>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <cmath>

std::optional<QString> QLNLogEntry::logString() const
{
    if (date.isNull() && message.isNull())
        return std::nullopt;
    return date + QLatin1Char(' ') + message;
}

// The parts are searched separately first, which settles most calls without building a string.
bool QLNLogEntry::matches(const QString& filter) const
{
    if (date.contains(filter, Qt::CaseInsensitive) || message.contains(filter, Qt::CaseInsensitive))
        return true;
    // Only a filter holding the separating space can straddle the two parts.
    if (!filter.contains(QLatin1Char(' ')))
        return false;
    // With the date "12:09" and the message "error", the filter "9 err" is in neither part but is
    // in "12:09 error".
    const std::optional<QString> joined = logString();
    return joined && joined->contains(filter, Qt::CaseInsensitive);
}

int QLNLogEntriesModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : int(m_entries.size());
}

int QLNLogEntriesModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant QLNLogEntriesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const QLNLogEntry& e = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return index.column() == DateColumn ? e.date : e.message;
    // A missing font or colour gives an invalid value, which leaves the choice to the view.
    case Qt::FontRole:
        return e.attributes.value(QStringLiteral("font"));
    case Qt::ForegroundRole: {
        const QVariant colour = e.attributes.value(QStringLiteral("color"));
        return colour.isValid() ? QVariant(QColor(colour.value<QColor>())) : QVariant();
    }
    case Qt::TextAlignmentRole:
        return int(Qt::AlignLeft | Qt::AlignTop);
    default:
        return {};
    }
}

QVariant QLNLogEntriesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == DateColumn ? QStringLiteral("Date") : QStringLiteral("Message");
}

void QLNLogEntriesModel::setEntries(QList<QLNLogEntry> entries)
{
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
}

void QLNLogEntriesModel::removeFront(qsizetype count)
{
    // Qt takes the last row inclusively: a count of 3 removes rows 0 to 2. A count of zero would
    // give the range 0 to -1, so it has to return first.
    count = std::min(count, m_entries.size());
    if (count <= 0)
        return;
    beginRemoveRows({}, 0, int(count - 1));
    m_entries.remove(0, count);
    endRemoveRows();
}

void QLNLogEntriesModel::append(const QList<QLNLogEntry>& entries)
{
    if (entries.isEmpty())
        return;
    const int first = int(m_entries.size());
    beginInsertRows({}, first, first + int(entries.size()) - 1);
    m_entries.append(entries);
    endInsertRows();
}

void QLNLogEntriesModel::prepend(const QLNLogEntry& entry)
{
    beginInsertRows({}, 0, 0);
    m_entries.prepend(entry);
    endInsertRows();
}

void QLNLogFilterModel::setFilterString(const QString& filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    invalidateRowsFilter();
}

bool QLNLogFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const
{
    if (m_filter.isEmpty())
        return true;
    const auto* source = static_cast<const QLNLogEntriesModel*>(sourceModel());
    return source->entry(sourceRow).matches(m_filter);
}

int QLNLogItemDelegate::lineCount(const QString& text)
{
    int lines = 0;
    qsizetype start = 0;
    while (true) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        // Division rounded up, with at least one line for an empty text: 100000 characters take 1
        // line, 100001 take 2 and 250000 take 3. A text ending in a newline gets one more, empty
        // line.
        lines += int(std::max<qsizetype>(1, (end - start + kWrapCharacters - 1) / kWrapCharacters));
        if (end == text.size())
            return lines;
        start = end + 1;
    }
}

void QLNLogItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const
{
    const QString text = index.data(Qt::DisplayRole).toString();
    const QVariant fontValue = index.data(Qt::FontRole);
    const QFont font = fontValue.isValid() ? fontValue.value<QFont>() : option.font;
    // The shortcut below finds a character's place by multiplying its column by one advance, which
    // holds only for a fixed-pitch font.
    if (text.size() < kLongText || !QFontInfo(font).fixedPitch()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text.clear(); // the panel and the selection only: the text is drawn below
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRectF cell = QRectF(option.rect).adjusted(margin, 0, -margin, 0);
    // Without clipping the whole cell counts as exposed. An empty clip falls back to the widget's
    // area, so that a huge cell is still cut down to what can be seen.
    QRectF exposed = painter->hasClipping() ? painter->clipBoundingRect() : QRectF(cell);
    if (exposed.isEmpty() && widget)
        exposed = QRectF(widget->rect());
    exposed = exposed.intersected(cell);
    if (exposed.isEmpty())
        return;

    const QFontMetricsF metrics(font);
    const qreal advance = metrics.horizontalAdvance(QLatin1Char('M'));
    // The advance is a divisor below.
    if (advance <= 0)
        return;
    // With an advance of 7, an exposed part starting 700 pixels into the cell and 350 wide gives
    // first 100 and count 52. The two extra characters cover those cut at either edge.
    const qsizetype first = qsizetype(std::floor((exposed.left() - cell.left()) / advance));
    const qsizetype count = qsizetype(std::ceil(exposed.width() / advance)) + 2;
    QColor colour =
        opt.palette.color((opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text);
    const QVariant foreground = index.data(Qt::ForegroundRole);
    if (foreground.isValid() && !(opt.state & QStyle::State_Selected))
        colour = foreground.value<QColor>();
    painter->save();
    painter->setFont(font);
    painter->setPen(colour);
    qreal y = cell.top() + metrics.ascent();
    qsizetype start = 0;
    // y is the baseline, so y minus the ascent is the top of the line; once that lies below the
    // exposed part, the rest of the text is skipped.
    while (start <= text.size() && y - metrics.ascent() < exposed.bottom()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        qsizetype from = start;
        // The body runs once even for an empty line, which therefore takes up a line's height just
        // as it does in lineCount. Lines above the exposed part are not drawn but still move y on.
        do {
            const qsizetype length = std::min(kWrapCharacters, end - from);
            if (y + metrics.descent() >= exposed.top() && first < length)
                painter->drawText(QPointF(cell.left() + qreal(first) * advance, y),
                                  text.mid(from + first, std::min(count, length - first)));
            y += metrics.lineSpacing();
            from += length;
        } while (from < end);
        start = end + 1;
    }
    painter->restore();
}
