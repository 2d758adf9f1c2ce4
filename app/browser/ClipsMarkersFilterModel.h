#pragma once
// The Browser's displayed list: the entries whose name contains the search text, ignoring case
// and diacritics, in document order; every entry while the text is empty.
#include <QSortFilterProxyModel>

namespace app
{

class ClipsMarkersTableModel;

class ClipsMarkersFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit ClipsMarkersFilterModel(QObject* parent = nullptr);
    void setEntries(ClipsMarkersTableModel* model);
    QString searchText() const { return m_text; }
    void setSearchText(const QString& text);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    ClipsMarkersTableModel* m_entries = nullptr;
    QString m_text;
    QString m_folded;
};

} // namespace app
