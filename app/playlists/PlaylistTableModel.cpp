/*
 * Mirrors one playlist's items in m_rows and turns the playlist's change signal into Qt's insert,
 * remove and reset notifications. setPlaylist swaps the source and reloads; after that
 * playlistItemsChanged patches m_rows range by range and falls back to reload when the rows cannot
 * be brought in line. m_itemConnections holds one connection per distinct item, through which a
 * change of a shown value becomes dataChanged. The read methods answer from m_rows, not from the
 * playlist, so m_rows may change only between the matching begin and end calls.
 */
#include "app/playlists/PlaylistTableModel.h"

#include <QMimeData>

#include "app/playlists/PlaylistItemTableCellView.h"

namespace app
{

namespace
{
// The keys whose change redraws the row.
bool redrawsRow(const QString& key)
{
    static const QSet<QString> keys{QStringLiteral("playbackStatus"), QStringLiteral("validationStatus"),
                                    QStringLiteral("locked"),         QStringLiteral("name"),
                                    QStringLiteral("input"),          QStringLiteral("duration"),
                                    QStringLiteral("definedRate"),    QStringLiteral("playbackDuration")};
    return keys.contains(key);
}
} // namespace

PlaylistTableModel::~PlaylistTableModel()
{
    // The connected lambdas read m_rows, which is destroyed before the QObject base drops its
    // connections, so they are cut here first.
    for (const QMetaObject::Connection& c : std::as_const(m_itemConnections))
        disconnect(c);
}

void PlaylistTableModel::setPlaylist(engines::Playlist* playlist)
{
    if (m_playlist == playlist)
        return;
    // The old playlist must fall silent before m_playlist changes, since the slot reads its items
    // through m_playlist.
    disconnect(m_playlistConnection);
    m_playlist = playlist;
    if (playlist)
        m_playlistConnection = connect(playlist, &engines::Playlist::playlistItemsChanged, this,
                                       &PlaylistTableModel::playlistItemsChanged);
    reload();
}

void PlaylistTableModel::reload()
{
    beginResetModel();
    // Cut before m_rows is replaced: the keys are raw pointers, and dropping the refs may destroy
    // their items.
    for (const QMetaObject::Connection& c : std::as_const(m_itemConnections))
        disconnect(c);
    m_itemConnections.clear();
    m_rows = m_playlist ? m_playlist->items() : QList<engines::PlaylistItemRef>();
    for (const engines::PlaylistItemRef& item : std::as_const(m_rows))
        observe(item);
    endResetModel();
    emit rowsChangedByPlaylist(0);
}

void PlaylistTableModel::observe(const engines::PlaylistItemRef& item)
{
    // An item standing in two rows is observed once; a second connection would report each change
    // twice.
    if (!item || m_itemConnections.contains(item.get()))
        return;
    const engines::PlaylistItem* raw = item.get();
    // The lambda holds the raw pointer, not the ref: a ref stored in the item's own connection
    // would keep the item alive for good. The row is searched at each change because inserts and
    // removals shift it.
    m_itemConnections.insert(raw, connect(item.get(), &engines::PlaylistItem::valueChanged, this,
                                          [this, raw](const QString& key, const QVariant&) {
                                              if (!redrawsRow(key))
                                                  return;
                                              const int row = rowOfItem(raw);
                                              if (row >= 0)
                                                  emit dataChanged(index(row, 0), index(row, 0));
                                          }));
}

// Call this after the rows have left m_rows, or the loop finds the item and keeps its connection.
// The item may already be destroyed, so its address is compared but not followed.
void PlaylistTableModel::forget(const engines::PlaylistItem* item)
{
    // The same item may stand in two rows; keep the observation while one is left.
    for (const engines::PlaylistItemRef& r : std::as_const(m_rows))
        if (r.get() == item)
            return;
    const auto it = m_itemConnections.find(item);
    if (it != m_itemConnections.end()) {
        disconnect(*it);
        m_itemConnections.erase(it);
    }
}

void PlaylistTableModel::playlistItemsChanged(int kind, const QLNIndexSet& indexes)
{
    if (!m_playlist)
        return;
    if (kind == engines::Playlist::ItemsInserted) {
        // The indexes are the new rows' places in the playlist as it is now: ascending inserts
        // rebuild it row by row.
        for (const QLNIndexSet::Range& range : indexes.ranges()) {
            const int first = int(range.location), last = int(range.end()) - 1;
            // A range may start right at the end (append) but not past it. With 3 rows and the new
            // places 1, 4 and 5, the first insert makes 4 rows, so 4 is then a valid start.
            if (first > m_rows.size()) {
                reload();
                return;
            }
            beginInsertRows({}, first, last);
            for (int i = first; i <= last; ++i) {
                engines::PlaylistItemRef item = m_playlist->playlistItemAtIndex(i);
                m_rows.insert(i, item);
                observe(item);
            }
            endInsertRows();
        }
    } else if (kind == engines::Playlist::ItemsRemoved) {
        // The indexes are the rows' places before the removal: the last range goes first.
        const QList<QLNIndexSet::Range>& ranges = indexes.ranges();
        // Going backwards keeps the lower places valid: to remove 1, 4 and 5 of 6 rows, 5 and 4 go
        // first and 1 still names the right row.
        for (auto it = ranges.crbegin(); it != ranges.crend(); ++it) {
            const int first = int(it->location), last = int(it->end()) - 1;
            if (last >= m_rows.size()) {
                reload();
                return;
            }
            beginRemoveRows({}, first, last);
            QList<const engines::PlaylistItem*> gone;
            for (int i = last; i >= first; --i) {
                gone << m_rows.at(i).get();
                m_rows.removeAt(i);
            }
            for (const engines::PlaylistItem* item : gone)
                forget(item);
            endRemoveRows();
        }
    } else {
        // reload emits rowsChangedByPlaylist(0) itself, so each path that calls it returns before
        // the emit at the end.
        reload();
        return;
    }
    // Out of step (a change the signal did not describe): take the playlist as it is.
    if (m_rows.size() != m_playlist->playlistItemsCount()) {
        reload();
        return;
    }
    emit rowsChangedByPlaylist(kind);
}

engines::PlaylistItemRef PlaylistTableModel::itemAtRow(int row) const
{
    // A row out of range, such as the -1 of an invalid index, gives a null ref, which data and
    // flags test for.
    return row >= 0 && row < m_rows.size() ? m_rows.at(row) : nullptr;
}

int PlaylistTableModel::rowOfItem(const engines::PlaylistItem* item) const
{
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).get() == item)
            return i;
    return -1;
}

int PlaylistTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int PlaylistTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant PlaylistTableModel::data(const QModelIndex& index, int role) const
{
    const engines::PlaylistItemRef item = itemAtRow(index.row());
    if (!item)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return item->name();
    case PlaylistItemTableCellView::ItemRole:
        return QVariant::fromValue(item);
    default:
        return {};
    }
}

Qt::ItemFlags PlaylistTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // ItemIsDropEnabled is left out because drops are handled by the view controller's event
    // filter, not by the model.
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    const engines::PlaylistItemRef item = itemAtRow(index.row());
    if (item && item->isVantrelPlaylistItem())
        f |= Qt::ItemIsEditable;
    return f;
}

QMimeData* PlaylistTableModel::mimeData(const QModelIndexList& indexes) const
{
    // A null result makes Qt's item view start no drag.
    if (!m_mimeData)
        return nullptr;
    QLNIndexSet rows;
    for (const QModelIndex& index : indexes)
        if (index.isValid())
            rows.addIndex(quint64(index.row()));
    return m_mimeData(rows);
}

} // namespace app
