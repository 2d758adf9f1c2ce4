#pragma once
// The rows of the playlist table: one per item of the shown playlist, in play order. Rows are
// inserted and removed as the playlist reports its "playlistItems" changes (so the table keeps
// its selection and scroll position); any other change reloads. A row repaints when its item's
// statuses, name, input or duration change. Main thread only.
#include <QAbstractTableModel>
#include <QHash>
#include <QPointer>
#include <functional>

#include "engines/playlists/Playlist.h"

namespace app
{

class PlaylistTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;
    ~PlaylistTableModel() override;

    void setPlaylist(engines::Playlist* playlist);
    engines::Playlist* playlist() const { return m_playlist; }
    engines::PlaylistItemRef itemAtRow(int row) const;
    int rowOfItem(const engines::PlaylistItem* item) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A drag of rows takes its data from the view controller.
    using MimeDataProvider = std::function<QMimeData*(const QLNIndexSet& rows)>;
    void setMimeDataProvider(MimeDataProvider provider) { m_mimeData = std::move(provider); }
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction; }

signals:
    // After rows came or went (kind: the playlist's change kind, 0 for a reload).
    void rowsChangedByPlaylist(int kind);

private:
    void playlistItemsChanged(int kind, const QLNIndexSet& indexes);
    void reload();
    void observe(const engines::PlaylistItemRef& item);
    void forget(const engines::PlaylistItem* item);

    QPointer<engines::Playlist> m_playlist;
    QMetaObject::Connection m_playlistConnection;
    QList<engines::PlaylistItemRef> m_rows;
    MimeDataProvider m_mimeData;
    QHash<const engines::PlaylistItem*, QMetaObject::Connection> m_itemConnections;
};

} // namespace app
