#pragma once
// A context menu of a pane as data: the interface turns the items into menu entries, each
// carrying its objects back to the pane's action when chosen. Automatic enabling is off: every
// item's enabled state is decided when the menu is built.
#include <QList>
#include <QObject>
#include <QString>
#include <initializer_list>
#include <utility>

class QLNVantrelSession;

struct QLNPaneMenuItem {
    QString title;
    bool enabled = true;
    // The pane's action, named after its operation ("pauseRecordMenuItemAction", ...).
    QString action;
    QList<QObject*> representedObjects;
};

using QLNPaneMenu = QList<QLNPaneMenuItem>;

namespace QLNPaneMenus
{

// The high-frame-rate items both panes end with; the two removal titles hold "%1" for the plural.
struct GroupItems {
    const char* create;
    const char* createAction;
    const char* removeMembers;
    const char* removeMembersAction;
    const char* removeGroups;
    const char* removeGroupsAction;
};

// Create (more than one engine; enabled above 60 frames a second), remove the members of groups
// and remove the groups (both enabled only while none of the selected group engines is enabled).
void appendGroupItems(QLNPaneMenu& menu, const GroupItems& items, const QLNVantrelSession* session,
                      const QList<QObject*>& engines, const QList<QObject*>& groupedMembers,
                      const QList<QObject*>& groupEngines);

// Runs an enabled item's action through the pane's table of actions.
template <typename Pane>
void perform(Pane* pane, const QLNPaneMenuItem& item,
             std::initializer_list<std::pair<const char*, void (Pane::*)(const QList<QObject*>&)>> actions)
{
    if (!item.enabled)
        return;
    for (const auto& [name, action] : actions)
        if (item.action == QLatin1String(name)) {
            (pane->*action)(item.representedObjects);
            return;
        }
}

} // namespace QLNPaneMenus
