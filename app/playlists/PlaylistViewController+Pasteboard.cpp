// Copy and paste of playlist rows: the items' own form, and the Browser's clips pasted as
// recorded-clip items.
#include <QClipboard>
#include <QMimeData>

#include "app/playlists/PlaylistItemPasteboard.h"
#include "app/playlists/PlaylistViewController.h"
#include "app/playlists/PlaylistsLog.h"
#include "core/identifiers/GenerateUniqueID.h"
#include "engines/clips/ClipMarkerInfo.h"
#include "engines/playlists/Playlist.h"
#include "engines/playlists/VantrelPlaylistItem.h"

namespace app
{

// Packs the items of these rows as one archive under the playlist's own format, the one
// pasteRowsFromMimeData looks for first. The caller receives a new object and must hand it on or
// delete it.
QMimeData* PlaylistViewController::mimeDataForRows(const QLNIndexSet& rows) const
{
    auto* data = new QMimeData;
    data->setData(PlaylistItemPasteboardType,
                  PlaylistItemPasteboard::archivedArrayData(playlistItemsAtIndexes(rows)));
    return data;
}

bool PlaylistViewController::copyRows(const QLNIndexSet& rows, QClipboard* clipboard)
{
    // The clipboard takes ownership of the mime data, so it is made only when there is a clipboard
    // to take it; without one the call still returns true.
    if (clipboard)
        clipboard->setMimeData(mimeDataForRows(rows));
    return true;
}

bool PlaylistViewController::pasteRowsFromPasteboard(QClipboard* clipboard)
{
    return pasteRowsFromMimeData(clipboard ? clipboard->mimeData() : nullptr);
}

// Inserts above the topmost selected row, or at the end when nothing is selected. Data that
// carries both formats adds its items first and its clips after them. Every way out returns true,
// so the result doesn't tell whether rows were added.
bool PlaylistViewController::pasteRowsFromMimeData(const QMimeData* data)
{
    if (!m_currentPlaylist || !data)
        return true;
    const QLNIndexSet selected = selectedRowIndexes();
    const quint64 at =
        selected.isEmpty() ? quint64(m_currentPlaylist->playlistItemsCount()) : selected.firstIndex();

    QList<engines::PlaylistItemRef> made;
    if (data->hasFormat(PlaylistItemPasteboardType)) {
        Error error;
        const QList<engines::PlaylistItemRef> items =
            PlaylistItemPasteboard::fromArchivedArrayData(data->data(PlaylistItemPasteboardType), &error);
        if (items.isEmpty() && !error.isNull())
            playlists::log(
                QStringLiteral("Playlist: Pasted items refused: %1").arg(error.localizedDescription()), 1);
        for (const engines::PlaylistItemRef& item : items) {
            item->updateWithSession(m_session);
            // A pasted item may sit beside the one it was copied from, so it gets an identifier of
            // its own.
            item->setUniqueID(GenerateUniqueID::generateUniqueID());
            made << item;
        }
    }
    if (data->hasFormat(engines::ClipMarkerPasteboardType)) {
        Error error;
        const auto clips = engines::ClipMarkerInfo::fromArchivedArrayData(
            data->data(engines::ClipMarkerPasteboardType), &error);
        if (clips.isEmpty() && !error.isNull())
            playlists::log(
                QStringLiteral("Playlist: Pasted clips refused: %1").arg(error.localizedDescription()), 1);
        for (const auto& clip : clips)
            made << std::make_shared<engines::VantrelPlaylistItem>(*clip);
    }
    if (made.isEmpty())
        return true;
    QLNIndexSet range;
    // One run of new rows: 3 items pasted at row 2 take rows 2, 3 and 4, which then become the
    // selection.
    range.addIndexesInRange({at, quint64(made.size())});
    m_currentPlaylist->insertPlaylistItems(made, range, false);
    selectRowsAlone(range);
    return true;
}

} // namespace app
