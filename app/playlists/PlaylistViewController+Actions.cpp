// The playlist table's actions menu, opened from the actions button or as the table's context
// menu: the playlist's export, the angle (input) of the involved recorded-clip items and their
// rate editor.
#include <QAction>
#include <QMenu>
#include <QPushButton>

#include "app/playlists/PlaylistRateEditor.h"
#include "app/playlists/PlaylistViewController.h"
#include "app/playlists/PlaylistsLog.h"
#include "engines/playlists/Playlist.h"
#include "engines/playlists/VantrelPlaylistItem.h"
#include "session/model/QLNSessionObjectFactory.h"
#include "session/model/QLNVantrelInputEngine.h"
#include "session/model/QLNVantrelSession.h"

namespace app
{

// Decides what a menu entry acts on. With rows 2 and 3 selected, a click on 3 gives both, a click
// on 5 gives 5 alone, and -1 (no clicked row) gives the selection. Membership is tested by item,
// not by row number.
QList<engines::PlaylistItemRef>
PlaylistViewController::menuCurrentlyInvolvedPlaylistItems(int clickedRow, bool onlyFromVantrel) const
{
    QList<engines::PlaylistItemRef> items = playlistItemsAtIndexes(selectedRowIndexes());
    // A click on a row outside the selection acts on that row alone.
    if (const engines::PlaylistItemRef clicked = clickedRow >= 0 ? playlistItemAtIndex(clickedRow) : nullptr;
        clicked && !items.contains(clicked))
        items = {clicked};
    // Null refs go too, so callers that pass true may use the items without a test.
    if (onlyFromVantrel)
        items.removeIf([](const engines::PlaylistItemRef& i) { return !i || !i->isVantrelPlaylistItem(); });
    return items;
}

// Fills the menu for both ways of opening it. clickedRow is -1 from the actions button, and
// fromActionsButton later decides where the rate editor is anchored. Clearing first lets the same
// menu be filled again.
void PlaylistViewController::buildActionsMenu(QMenu* menu, int clickedRow, bool fromActionsButton)
{
    menu->clear();
    if (!m_currentPlaylist || m_currentPlaylist->playlistItemsCount() == 0)
        return; // an empty playlist shows no entries
    // The actions below capture this list by value, so they act on the items involved when the
    // menu was built, even if the selection changes, and the refs keep those items alive.
    const QList<engines::PlaylistItemRef> involved = menuCurrentlyInvolvedPlaylistItems(clickedRow, true);

    QAction* exportItem = menu->addAction(QStringLiteral("Export Playlist"));
    exportItem->setObjectName(QStringLiteral("exportPlaylistMenuItem"));
    exportItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    connect(exportItem, &QAction::triggered, this, [this] { exportPlaylist(); });
    QMenu* exportTo = menu->addMenu(QStringLiteral("Export Playlist To"));
    exportTo->setObjectName(QStringLiteral("exportPlaylistToMenuItem"));
    if (m_session)
        for (ExportLocation* location : m_session->exportLocationsManager().exportLocations()) {
            if (!location)
                continue;
            QAction* a = exportTo->addAction(location->name());
            // Checked against the session's list again when chosen.
            connect(a, &QAction::triggered, this, [this, location] { exportPlaylistToLocation(location); });
        }
    // Covers a missing session as well as a list with nothing but null entries.
    exportTo->menuAction()->setEnabled(!exportTo->isEmpty());
    QAction* cancel = menu->addAction(QStringLiteral("Cancel Export"));
    cancel->setObjectName(QStringLiteral("cancelPlaylistExportationMenuItem"));
    const std::shared_ptr<MovieExportSession> batch = m_currentPlaylist->movieExportSession();
    // Without a batch, or with one in another state than these three, there is nothing left to
    // cancel. The action fetches the batch again when chosen, because it may have changed while
    // the menu was open.
    cancel->setEnabled(batch && (batch->status() == MovieExportSession::Idle ||
                                 batch->status() == MovieExportSession::Running ||
                                 batch->status() == MovieExportSession::Paused));
    connect(cancel, &QAction::triggered, this, [this] { cancelPlaylistExportation(); });
    menu->addSeparator();

    QAction* rate = menu->addAction(QStringLiteral("Set Playback Rate…"));
    rate->setObjectName(QStringLiteral("playlistSetPlaybackRateMenuItem"));
    // External items were filtered out above, so a selection made only of them disables this entry
    // and the angle submenu.
    rate->setEnabled(!involved.isEmpty());
    connect(rate, &QAction::triggered, this, [this, involved, fromActionsButton] {
        if (fromActionsButton)
            m_rateEditorPopup->showPlaylistItemRateEditorRelativeToActionsButton(involved);
        else
            m_rateEditorPopup->showPlaylistItemRateEditorRelativeToCellView(involved);
    });

    QMenu* angles = menu->addMenu(QStringLiteral("Select Angle"));
    angles->setObjectName(QStringLiteral("playlistSelectAngleMenuItem"));
    angles->menuAction()->setEnabled(!involved.isEmpty());
    if (involved.isEmpty() || !m_session)
        return;
    ::QLNVantrelInputEngine* shared = nullptr;
    // An angle gets its check mark only if all involved items use it: inputs A, A check A, while
    // A, A, B check nothing. If the first input is null, shared stays null and matches no engine
    // in the loop below.
    bool allShare = true;
    for (const engines::PlaylistItemRef& item : involved) {
        auto* clip = dynamic_cast<engines::VantrelPlaylistItem*>(item.get());
        ::QLNVantrelInputEngine* input = clip ? clip->input() : nullptr;
        if (item == involved.first())
            shared = input;
        else if (input != shared)
            allShare = false;
    }
    for (QLNVantrelInputEngine* engine : m_session->inputEngines()) {
        QAction* a = angles->addAction(engine->displayName());
        // A disabled input stays listed but cannot be chosen.
        a->setEnabled(engine->isEnabled());
        a->setCheckable(true);
        a->setChecked(allShare && shared == engine);
        // The engine is captured as a raw pointer, so its QObject side is watched through a
        // QPointer. Once the engine is destroyed the guard is null and the action returns before
        // touching it. An engine that is no QObject would give a null guard from the start, and
        // choosing it would do nothing.
        QPointer<QObject> guard(dynamic_cast<QObject*>(engine));
        connect(a, &QAction::triggered, this, [involved, engine, guard] {
            if (!guard)
                return;
            for (const engines::PlaylistItemRef& item : involved)
                if (auto* clip = dynamic_cast<engines::VantrelPlaylistItem*>(item.get()))
                    clip->setInput(engine);
        });
    }
}

std::optional<QMenu*> PlaylistViewController::tableViewMenuForRows(KeyDownTableViewVantrel*,
                                                                   const QLNIndexSet&)
{
    // Both arguments are unused: the table supplies the clicked row, and the selection is read
    // while the menu is built. The controller is the menu's parent and deletes it at the latest
    // with itself.
    auto* menu = new QMenu(this);
    buildActionsMenu(menu, m_table->clickedRow(), false);
    return menu;
}

void PlaylistViewController::exportPlaylist()
{
    // Without a session the null location ends at the first test of exportPlaylistToLocation; with
    // a session but no default location it ends there with a log entry.
    exportPlaylistToLocation(m_session ? m_session->exportLocationsManager().defaultExportLocation()
                                       : nullptr);
}

void PlaylistViewController::exportPlaylistToLocation(ExportLocation* location)
{
    if (!m_session || !m_currentPlaylist)
        return;
    // Only a location of the session's own list (a menu item may outlive a reload of it).
    if (!location || !m_session->exportLocationsManager().exportLocations().contains(location)) {
        // The test above compares the pointer without following it, so a location that has left
        // the list is turned away here unread.
        playlists::log(QStringLiteral("Playlist: No export location to export playlist \"%1\" to")
                           .arg(m_currentPlaylist->playlistDisplayName()),
                       1);
        return;
    }
    // The export takes what playlistItems() returns, whatever is selected. These raw pointers do
    // not keep the items alive.
    QList<::PlaylistItem*> items;
    for (const engines::PlaylistItemRef& item : playlistItems())
        items << item.get();
    m_session->exportPlaylistItems(items, m_currentPlaylist, location);
}

void PlaylistViewController::cancelPlaylistExportation()
{
    if (m_currentPlaylist)
        if (const std::shared_ptr<MovieExportSession> batch = m_currentPlaylist->movieExportSession())
            batch->cancelExport();
}

void PlaylistViewController::warningsButtonPushed()
{
    if (m_currentPlaylist)
        if (const std::shared_ptr<MovieExportSession> batch = m_currentPlaylist->movieExportSession())
            batch->removeWarnings();
    // The activity window opens even when there was no batch whose warnings could be removed.
    QLNSessionObjectFactory::shared().appDelegate().showActivityWindowController(this);
}

void PlaylistViewController::actionsButtonPushed()
{
    QMenu menu(this);
    buildActionsMenu(&menu, -1, true);
    // exec blocks until the menu closes, so the menu can live on the stack while its actions run.
    // The point is the button's lower left corner.
    menu.exec(m_actionsButton->mapToGlobal(QPoint(0, m_actionsButton->height())));
}

} // namespace app
