// The window's Edit and View menus, the validation of every item of the window's menus as each
// menu opens, the undo of the focused area's document, and which panes the split view collapses.
#include "app/window/QLNVantrelWindowController.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>

#include "app/browser/ClipsMarkersViewController.h"
#include "app/playlists/PlaylistViewController.h"
#include "app/viewers/PodsController.h"
#include "engines/clips/ClipMarkersDocument.h"
#include "engines/playlists/Playlist.h"
#include "platform/foundation/UndoManager.h"

namespace app
{
namespace
{

// These have to match the names given to addMenuItem in buildMenus letter for letter.
// validateMenuItem knows an item by this text, and a mismatch would quietly leave it without its
// check mark or undo title.
const QString kUndoSelector = QStringLiteral("undo:");
const QString kRedoSelector = QStringLiteral("redo:");
const QString kVuMetersVisibilitySelector = QStringLiteral("vuMetersVisibilityMenuItemAction:");
const QString kOverlayVisibilitySelector = QStringLiteral("otherOverlayVisibilityMenuItemAction:");

QString selectorOf(const QAction* item)
{
    return item->property("selectorName").toString();
}

// The menus of the bar and their submenus.
QList<QMenu*> menusOf(const QList<QAction*>& actions)
{
    // Each menu is listed before its own submenus, at any depth: View comes first, then Detail
    // Controls and Audio Meters. Actions that open no menu are skipped.
    QList<QMenu*> menus;
    for (QAction* a : actions)
        if (QMenu* menu = a->menu())
            menus << menu << menusOf(menu->actions());
    return menus;
}

} // namespace

// The name and the tag travel on the item as properties, and the action is called with the item,
// so one handler can serve several items and tell them apart by tag.
QAction* QLNVantrelWindowController::addMenuItem(QMenu* menu, const QString& title, const char* selectorName,
                                                 qint64 tag, std::function<void(QAction*)> action)
{
    QAction* item = menu->addAction(title);
    item->setProperty("selectorName", QString::fromLatin1(selectorName));
    item->setProperty("tag", tag);
    // The lambda may hold the bare item pointer because the connection belongs to that item and
    // ends with it.
    connect(item, &QAction::triggered, this, [item, action = std::move(action)] { action(item); });
    return item;
}

// Needs m_window to exist already, since the menus go on its menu bar.
void QLNVantrelWindowController::buildMenus()
{
    m_editMenu = m_window->menuBar()->addMenu(QStringLiteral("Edit"));
    m_editMenu->setObjectName(QStringLiteral("editMenu"));
    m_undoItem = addMenuItem(m_editMenu, QStringLiteral("Undo"), "undo:", 0, [this](QAction*) { undo(); });
    m_undoItem->setShortcut(QKeySequence::Undo);
    m_redoItem = addMenuItem(m_editMenu, QStringLiteral("Redo"), "redo:", 0, [this](QAction*) { redo(); });
    m_redoItem->setShortcut(QKeySequence::Redo);

    m_viewMenu = m_window->menuBar()->addMenu(QStringLiteral("View"));
    m_viewMenu->setObjectName(QStringLiteral("viewMenu"));
    addMenuItem(m_viewMenu, QStringLiteral("Show/Hide Inputs and Outputs"), "showHideLeftPane:", 0,
                [this](QAction*) { showHideLeftPane(); });
    addMenuItem(m_viewMenu, QStringLiteral("Show/Hide Clips and Playlists"), "showHideRightPane:", 0,
                [this](QAction*) { showHideRightPane(); });
    m_viewMenu->addSeparator();
    // The button is read when the item is chosen, not when the menu is built, so it may be created
    // after this call.
    addMenuItem(m_viewMenu, QStringLiteral("Viewer Layout\u2026"), "numberOfPodToDisplayButtonPushed:", 0,
                [this](QAction*) { numberOfPodToDisplayButtonPushed(m_numberOfPodToDisplayButton); });

    QMenu* details = m_viewMenu->addMenu(QStringLiteral("Detail Controls"));
    details->setObjectName(QStringLiteral("detailControlsMenu"));
    // Headers and footers never stay hidden: the overlay and always shown.
    for (const auto& [title, tag] :
         {std::pair{QStringLiteral("As Overlay"), 1}, {QStringLiteral("Always Shown"), 2}})
        addMenuItem(details, title, "otherOverlayVisibilityMenuItemAction:", tag, [this](QAction* item) {
            otherOverlayVisibilityMenuItemAction(item);
        })->setCheckable(true);

    QMenu* meters = m_viewMenu->addMenu(QStringLiteral("Audio Meters"));
    meters->setObjectName(QStringLiteral("vuMetersMenu"));
    // The tags are the values validateMenuItem compares with the viewers' meter visibility, so
    // they must stay equal to the numbers used there. With visibility 1, "As Overlay" gets the
    // check mark.
    for (const auto& [title, tag] : {std::pair{QStringLiteral("Hidden"), 0},
                                     {QStringLiteral("As Overlay"), 1},
                                     {QStringLiteral("Shown"), 2}})
        addMenuItem(meters, title, "vuMetersVisibilityMenuItemAction:", tag, [this](QAction* item) {
            vuMetersVisibilityMenuItemAction(item);
        })->setCheckable(true);
    meters->addSeparator();
    // Here the tag is the channel count itself, so the title and the value cannot drift apart.
    for (int channels : {2, 4, 8, 16})
        addMenuItem(meters, QStringLiteral("%1 Channels").arg(channels),
                    "numberOfVuMetersToShowChanged:", channels,
                    [this](QAction* item) { numberOfVuMetersToShowChanged(item); });

    // Comes last because it connects only the menus that are on the bar at this moment. One added
    // later would not be validated when it opens.
    for (QMenu* menu : menusOf(m_window->menuBar()->actions())) {
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { validateMenu(menu); });
        // A key equivalent is checked when it fires (undo and redo ask the manager then), so
        // the items a closed menu leaves disabled would swallow it: they open up again.
        connect(menu, &QMenu::aboutToHide, this, [this, menu] {
            for (QAction* item : menu->actions())
                if (item == m_undoItem || item == m_redoItem)
                    item->setEnabled(true);
        });
    }
}

// Lists the items that do something, from every menu on the bar; separators and the entries that
// merely open a submenu are left out.
QList<QAction*> QLNVantrelWindowController::menuItems() const
{
    QList<QAction*> items;
    for (QMenu* menu : menusOf(m_window->menuBar()->actions()))
        for (QAction* item : menu->actions())
            if (!item->isSeparator() && !item->menu())
                items << item;
    return items;
}

void QLNVantrelWindowController::validateMenu(QMenu* menu)
{
    // An entry that opens a submenu keeps its enabled state, and the submenu's own items are
    // validated when that submenu opens.
    for (QAction* item : menu->actions())
        if (!item->isSeparator() && !item->menu())
            item->setEnabled(validateMenuItem(item));
}

// The result becomes the item's enabled state. Titles and check marks are brought up to date on
// the way, so a call changes the item as well as judging it.
bool QLNVantrelWindowController::validateMenuItem(QAction* item)
{
    if (!item)
        return false;
    const QString selector = selectorOf(item);
    // The window's undo manager validates its own items, with the name of what they undo.
    if (selector == kUndoSelector || selector == kRedoSelector) {
        const bool isUndo = selector == kUndoSelector;
        UndoManager* manager = windowWillReturnUndoManager();
        const QString name = !manager ? QString()
                             : isUndo ? manager->undoActionName()
                                      : manager->redoActionName();
        const QString verb = isUndo ? QStringLiteral("Undo") : QStringLiteral("Redo");
        // An action named Move gives "Undo Move". The title is rebuilt from the bare verb each
        // time, so names do not pile up and an empty one leaves just "Undo".
        item->setText(name.isEmpty() ? verb : verb + u' ' + name);
        // With no manager for the focused area the item is disabled.
        return manager && (isUndo ? manager->canUndo() : manager->canRedo());
    }
    // Without the viewers the check marks stay as they were, and the item is still enabled.
    if (m_pods && selector == kVuMetersVisibilitySelector)
        item->setChecked(tagOf(item) == m_pods->vuMeterVisibility());
    else if (m_pods && selector == kOverlayVisibilitySelector)
        item->setChecked(tagOf(item) == m_pods->headerAndFooterOverlayVisibility());
    return true;
}

// Undo follows the keyboard focus: the browser answers with its clip markers document and the
// playlist area with its current playlist. Other areas, or an area with nothing open, give null,
// and undo and redo then do nothing.
UndoManager* QLNVantrelWindowController::windowWillReturnUndoManager() const
{
    switch (focusLocation()) {
    case QLNFocusLocation::Browser:
        if (m_browser)
            if (engines::ClipMarkersDocument* document = m_browser->document())
                return document->undoManager();
        break;
    case QLNFocusLocation::Playlist:
        if (m_playlistView)
            if (engines::Playlist* playlist = m_playlistView->currentPlaylist())
                return playlist->undoManager();
        break;
    default:
        break;
    }
    return nullptr;
}

void QLNVantrelWindowController::undo()
{
    // Asks canUndo again because the shortcut can fire while the menu is closed, when the item is
    // enabled whatever the manager holds.
    if (UndoManager* manager = windowWillReturnUndoManager(); manager && manager->canUndo())
        manager->undo();
}

void QLNVantrelWindowController::redo()
{
    if (UndoManager* manager = windowWillReturnUndoManager(); manager && manager->canRedo())
        manager->redo();
}

bool QLNVantrelWindowController::splitViewCanCollapseSubview(QWidget* subview) const
{
    // The null test comes first, as a null subview would otherwise equal a pane that is not set.
    return subview && (subview == m_leftPane || subview == m_rightPane);
}

void QLNVantrelWindowController::splitViewDidResizeSubviews()
{
    // A pane dragged shut is hidden as its button hides it (the focus leaves it); its width is
    // kept for when it shows again.
    const QList<int> sizes = m_mainSplit->sizes();
    // The loop works on the sizes taken above, so hiding the first pane does not change how the
    // second is judged.
    for (QWidget* pane : {m_leftPane, m_rightPane}) {
        const int i = m_mainSplit->indexOf(pane);
        // The isHidden test matters: a hidden pane also has size 0, and the calls below toggle, so
        // without it a pane hidden by its button would open again.
        if (i < 0 || i >= sizes.size() || sizes[i] > 0 || pane->isHidden())
            continue;
        if (pane == m_leftPane)
            showHideLeftPane();
        else
            showHideRightPane();
    }
    // Widths are kept only while both panes show, so the 0 of a hidden pane does not replace a
    // real width. If 300, 700, 260 was kept and the last pane is then dragged shut, setPaneHidden
    // still finds 260 for it.
    if (!m_leftPane->isHidden() && !m_rightPane->isHidden())
        m_paneWidths = m_mainSplit->sizes();
}

} // namespace app
