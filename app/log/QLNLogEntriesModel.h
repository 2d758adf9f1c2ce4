#pragma once
// The log view's lists: the entries shown (the array controller's content), the filter over them
// (its arranged objects) and the drawing of the message column. Main thread only.
#include <QAbstractTableModel>
#include <QFont>
#include <QList>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStyledItemDelegate>
#include <QVariantMap>
#include <optional>

// One line of the log view: its date text and message, each absent when null, and the text
// attributes both are drawn with ("font": QFont, "color": QColor; an absent colour is the
// view's label colour).
struct QLNLogEntry {
    QString date;
    QString message;
    QVariantMap attributes;
    int lineCount = 1; // of the message, for the row's height

    // "date message", an absent part as the empty text; none when both are absent.
    std::optional<QString> logString() const;
    // Whether logString() holds filter, ignoring case, without building the joined text.
    bool matches(const QString& filter) const;
};

class QLNLogEntriesModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { DateColumn = 0, MessageColumn = 1 };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const QList<QLNLogEntry>& entries() const { return m_entries; }
    const QLNLogEntry& entry(int row) const { return m_entries.at(row); }
    void setEntries(QList<QLNLogEntry> entries);
    void removeFront(qsizetype count);
    void append(const QList<QLNLogEntry>& entries);
    void prepend(const QLNLogEntry& entry);

private:
    QList<QLNLogEntry> m_entries;
};

// Keeps the entries whose "date message" text contains the filter string, ignoring case; an
// empty filter keeps every entry.
class QLNLogFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void setFilterString(const QString& filter);
    QString filterString() const { return m_filter; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QString m_filter;
};

// Draws a cell's text without eliding. A long text in a fixed-pitch font is drawn only where
// the painter is exposed: laying out a megabyte for every paint would take the main thread for
// seconds. A column holds at most about a million pixels (Qt's limit), so a line longer than
// kWrapCharacters goes on in the next line of the row.
class QLNLogItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int kLongText = 2048;
    static constexpr qsizetype kWrapCharacters = 100000;

    // The lines a text takes: its own lines, each wrapped every kWrapCharacters.
    static int lineCount(const QString& text);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};
