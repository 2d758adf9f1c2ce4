#include "app/browser/ClipsMarkersFilterModel.h"

#include "app/browser/ClipsMarkersTableModel.h"

namespace app
{

ClipsMarkersFilterModel::ClipsMarkersFilterModel(QObject* parent) : QSortFilterProxyModel(parent)
{
    setDynamicSortFilter(false);
}

void ClipsMarkersFilterModel::setEntries(ClipsMarkersTableModel* model)
{
    m_entries = model;
    setSourceModel(model);
}

void ClipsMarkersFilterModel::setSearchText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    m_folded = ClipsMarkersTableModel::foldedForSearch(text);
    // One layout change for the whole list: row by row, a widened search inserts thousands of
    // scattered ranges, each of which the table's header lays out again.
    invalidate();
}

bool ClipsMarkersFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const
{
    if (m_folded.isEmpty())
        return true;
    return m_entries && sourceRow < m_entries->rowCount() &&
           m_entries->foldedNameAt(sourceRow).contains(m_folded);
}

} // namespace app
