/*
 * Appends the high-frame-rate items to a pane's menu from three lists the caller has already
 * sorted the selection into. Each item carries its own list, so its action gets just those
 * objects.
 */
#include "session/panes/QLNPaneMenu.h"

#include "session/model/QLNVantrelInputEngine.h"
#include "session/model/QLNVantrelOutputEngine.h"
#include "session/model/QLNVantrelSession.h"
#include "session/panes/QLNPaneEngines.h"

namespace QLNPaneMenus
{

void appendGroupItems(QLNPaneMenu& menu, const GroupItems& items, const QLNVantrelSession* session,
                      const QList<QObject*>& engines, const QList<QObject*>& groupedMembers,
                      const QList<QObject*>& groupEngines)
{
    // One enabled group engine in the selection disables both removal items. With no group engine
    // selected this stays false, so members picked alone can be removed.
    bool anyGroupEnabled = false;
    for (QObject* o : groupEngines) {
        const QLNVantrelInputEngine* in = QLNPaneEngines::asInputEngine(o);
        const QLNVantrelOutputEngine* out = QLNPaneEngines::asOutputEngine(o);
        anyGroupEnabled = anyGroupEnabled || (in && in->isEnabled()) || (out && out->isEnabled());
    }
    const auto plural = [](const QList<QObject*>& list) {
        return list.size() >= 2 ? QStringLiteral("s") : QString();
    };
    if (engines.size() > 1) {
        // Without a session or a video mode the item still appears, but disabled. The limit itself
        // is excluded: 1080p60 disables the item, 1080p119.88 enables it.
        const QLNDisplayModeRef mode = session ? session->videoMode() : nullptr;
        menu.append({QString::fromLatin1(items.create), mode && mode->frameRate() > 60,
                     QString::fromLatin1(items.createAction), engines});
    }
    if (!groupedMembers.isEmpty())
        menu.append({QString::fromLatin1(items.removeMembers).arg(plural(groupedMembers)), !anyGroupEnabled,
                     QString::fromLatin1(items.removeMembersAction), groupedMembers});
    if (!groupEngines.isEmpty())
        menu.append({QString::fromLatin1(items.removeGroups).arg(plural(groupEngines)), !anyGroupEnabled,
                     QString::fromLatin1(items.removeGroupsAction), groupEngines});
}

} // namespace QLNPaneMenus
