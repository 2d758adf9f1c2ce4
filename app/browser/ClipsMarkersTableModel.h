#pragma once
// The Browser's rows: every entry of the session's clips-and-markers document in document order,
// one column per shown property (identifiers "name", "inPoint", "outPoint", "duration",
// "defaultInput"), each row's entry at EntryRole. The names are kept folded for the search
// (decomposed, marks dropped, case folded), so that a keystroke filters without decoding every
// name again. Main thread.
#include <QAbstractTableModel>
#include <QList>
#include <functional>
#include <vector>

#include "engines/clips/ClipMarkerInfo.h"

class QLNVantrelSession;

namespace app
{

class ClipsMarkersTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Role { EntryRole = Qt::UserRole + 1, FoldedNameRole };
    explicit ClipsMarkersTableModel(QObject* parent = nullptr);
    ~ClipsMarkersTableModel() override;

    // The session's document and time formatters (none: no rows).
    void setSession(QLNVantrelSession* session);
    // Takes the document's list again: appended entries come as inserted rows, any other change
    // as a reset; the same list only redraws. Answers whether the rows were reset.
    bool reload();

    static const QStringList& columnIdentifiers();
    // The entry property a column sorts by (ClipMarkerInfo::valueForKey), empty for none.
    static QString sortKeyForColumn(int column);
    // Decomposed, combining marks dropped, case folded: what the search compares.
    static QString foldedForSearch(const QString& text);

    const QList<engines::ClipMarkerInfoRef>& entries() const { return m_entries; }
    engines::ClipMarkerInfoRef entryAt(int row) const;
    const QString& foldedNameAt(int row) const { return m_folded[size_t(row)]; }
    // The row of the entry, -1 when it has none.
    int rowOfEntry(const engines::ClipMarkerInfo* entry) const;

    // The drag's data of the rows (none refuses the drag).
    using MimeDataProvider = std::function<QMimeData*(const QList<int>& rows)>;
    void setMimeDataProvider(MimeDataProvider provider) { m_mimeData = std::move(provider); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction; }

private:
    void watch(const engines::ClipMarkerInfoRef& entry);
    void unwatchAll();
    QString inputName(const QString& uniqueID) const;

    QLNVantrelSession* m_session = nullptr;
    QList<engines::ClipMarkerInfoRef> m_entries;
    std::vector<QString> m_folded;
    QList<QMetaObject::Connection> m_connections;
    MimeDataProvider m_mimeData;
};

} // namespace app
