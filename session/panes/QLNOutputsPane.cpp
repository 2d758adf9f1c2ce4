/*
 * Turns what the user does with rows and buttons of the outputs list into calls on the session,
 * its output engines and its device controller, and derives two flags about synchronised playback.
 * Selections arrive as plain QObject lists; asOutputEngine and asMemberOutput sort them into
 * engine rows and devices inside a group, and an object that is neither is skipped. The flags have
 * their own path: setSession and observeOutputStatus connect the signals, a signal queues one
 * recomputation, and the setters announce real changes only. Actions on groups check that the
 * group's engine is disabled before they remove anything from the device controller.
 */
#include "session/panes/QLNOutputsPane.h"

#include <QTimer>
#include <QtGlobal>

#include "platform/devices/QLNMultiDevicesOutput.h"
#include "playout/devices/QLNDeviceController.h"
#include "session/model/QLNSessionNeighbours.h"
#include "session/model/QLNSessionObjectFactory.h"
#include "session/model/QLNVantrelOutputEngine.h"
#include "session/model/QLNVantrelSession.h"
#include "session/panes/QLNPaneEngines.h"

using namespace QLNPaneEngines;

namespace
{
QList<QLNVantrelOutputEngine*> outputEngines(const QList<QObject*>& objects)
{
    return enginesOf<QLNVantrelOutputEngine>(objects);
}
} // namespace

QLNOutputsPane::QLNOutputsPane(QObject* parent) : QLNPaneBase(QLNEnginesTreeModel::Outputs, parent) {}

QLNOutputsPane::~QLNOutputsPane()
{
    // QObject's destructor would cut these connections too, but only after this class's members
    // are destroyed; until then a signal could still run a lambda that uses them.
    for (const auto& c : m_statusConnections)
        disconnect(c);
    disconnect(m_listConnection);
}

void QLNOutputsPane::setSession(QLNVantrelSession* session)
{
    // Without this, list changes in the previous session would go on rebuilding the connections of
    // the new one. For a null session the handle stays disconnected.
    disconnect(m_listConnection);
    // Sets m_session, which observeOutputStatus reads below, so it has to come first.
    QLNPaneBase::setSession(session);
    if (session)
        m_listConnection = connect(session, &QLNVantrelSession::engineListsChanged, this, [this] {
            // Engines may have come or gone, so the connections are renewed before the flags are
            // queued for recomputation.
            observeOutputStatus();
            updateOutputStatusRelatedBinding();
        });
    observeOutputStatus();
}

void QLNOutputsPane::observeOutputStatus()
{
    // The whole set is dropped and rebuilt: an engine that stays in the list would otherwise be
    // connected twice and call update twice per signal.
    for (const auto& c : m_statusConnections)
        disconnect(c);
    m_statusConnections.clear();
    // With no session the old connections are gone and nothing replaces them.
    if (!m_session)
        return;
    // Device signals may come from the device's threads: queued to this pane's thread.
    const auto update = [this] { updateOutputStatusRelatedBinding(); };
    for (QLNVantrelOutputEngine* e : m_session->outputEngines()) {
        m_statusConnections.append(
            connect(e, &QLNVantrelOutputEngine::enabledChanged, this, update, Qt::QueuedConnection));
        if (QLNVideoOutput* device = e->selectedOutput()) {
            m_statusConnections.append(
                connect(device, &QLNVideoDevice::statusChanged, this, update, Qt::QueuedConnection));
            m_statusConnections.append(connect(device, &QLNVideoOutput::synchronizedPlaybackGroupChanged,
                                               this, update, Qt::QueuedConnection));
        }
    }
}

bool QLNOutputsPane::inUse(const QLNVantrelOutputEngine* e, const QLNVantrelSession* windowSession)
{
    // An enabled engine of another session still counts as not in use here; a null engine or
    // window session gives false.
    return e && e->isEnabled() && windowSession && e->session() == windowSession;
}

QString QLNOutputsPane::settingsDescription(const QLNVantrelOutputEngine* e)
{
    const QLNVideoOutput* device = e ? e->selectedOutput() : nullptr;
    return device ? device->settingsShortDescription() : QString();
}

QLNPaneMenu QLNOutputsPane::menuForObjects(const QList<QObject*>& objects) const
{
    // One pass sorts the selection, and each menu item then carries only the objects it applies
    // to. With three engines selected, two of them with direct link on, both items appear: Enable
    // holds one engine and Disable holds two.
    QList<QObject*> engines, members, linkOn, linkOff, hfrEngines, groupedMembers;
    for (QObject* o : objects) {
        if (auto* e = asOutputEngine(o)) {
            engines.append(e);
            (e->enableDirectLinkOutput() ? linkOn : linkOff).append(e);
            if (hfrGroup(e))
                hfrEngines.append(e);
        } else if (auto* member = asMemberOutput(o)) {
            members.append(member);
            // A device outside a group has nothing to be removed from, so it is left out.
            if (member->multiDevicesOutput())
                groupedMembers.append(member);
        }
    }
    QLNPaneMenu menu;
    if (!linkOff.isEmpty())
        menu.append(
            {QStringLiteral("Enable DirectLink"), true, QStringLiteral("enableDirectLinkAction"), linkOff});
    if (!linkOn.isEmpty())
        menu.append(
            {QStringLiteral("Disable DirectLink"), true, QStringLiteral("disableDirectLinkAction"), linkOn});
    // The action names given here and above must match the keys of the table in performMenuItem,
    // since the name is what ties an item to its method.
    QLNPaneMenus::appendGroupItems(
        menu,
        {"Create HFR Output", "makeHFROutputMenuItemAction", "Remove output%1 from HFR Output",
         "removeOutputsFromHFROutputMenuItemAction", "Remove HFR Output%1", "removeMultiDeviceOutputEngines"},
        m_session, engines, groupedMembers, hfrEngines);
    return menu;
}

void QLNOutputsPane::performMenuItem(const QLNPaneMenuItem& item)
{
    QLNPaneMenus::perform<QLNOutputsPane>(
        this, item,
        {{"enableDirectLinkAction", &QLNOutputsPane::enableDirectLinkAction},
         {"disableDirectLinkAction", &QLNOutputsPane::disableDirectLinkAction},
         {"makeHFROutputMenuItemAction", &QLNOutputsPane::makeHFROutputMenuItemAction},
         {"removeOutputsFromHFROutputMenuItemAction",
          &QLNOutputsPane::removeOutputsFromHFROutputMenuItemAction},
         {"removeMultiDeviceOutputEngines", &QLNOutputsPane::removeMultiDeviceOutputEngines},
         {"simulateReadyToStartMenuItemAction", &QLNOutputsPane::simulateReadyToStartMenuItemAction},
         {"debugActionMenuItem", &QLNOutputsPane::debugActionMenuItem}});
}

bool QLNOutputsPane::removeOutputButtonEnabled(const QList<QObject*>& selection)
{
    // One removable row is enough, whatever else is selected; an empty selection gives false.
    for (QObject* o : selection) {
        if (auto* e = asOutputEngine(o)) {
            if (e->isVirtualOutput() || hfrGroup(e))
                return true;
        } else if (asMemberOutput(o)) {
            return true;
        }
    }
    return false;
}

void QLNOutputsPane::outputCheckBoxAction(QLNVantrelOutputEngine* engine, bool on)
{
    // The engine's own session is used rather than the pane's, so the change reaches the session
    // that owns the engine.
    QLNVantrelSession* s = engine ? engine->session() : nullptr;
    if (!s)
        return;
    if (on)
        s->enableOutputEngine(engine);
    else
        s->disableOutputEngine(engine, QStringLiteral("Output CheckBox"));
}

void QLNOutputsPane::outputDisplayNameFieldAction(QLNVantrelOutputEngine* engine, const QString& text)
{
    if (!engine)
        return;
    // The name is set even when the engine has no session; only the saving is skipped then.
    engine->setCustomOutputDisplayName(text);
    if (QLNVantrelSession* s = engine->session())
        s->saveConfig();
}

void QLNOutputsPane::enableDirectLinkAction(const QList<QObject*>& engines)
{
    // Disabled engines are passed over: neither their setting nor their link changes.
    for (QLNVantrelOutputEngine* e : outputEngines(engines))
        if (e->isEnabled()) {
            // This setting also decides whether menuForObjects offers Enable or Disable the next
            // time.
            e->setEnableDirectLinkOutput(true);
            e->startUsingDirectLink();
        }
}

void QLNOutputsPane::disableDirectLinkAction(const QList<QObject*>& engines)
{
    for (QLNVantrelOutputEngine* e : outputEngines(engines))
        if (e->isEnabled()) {
            e->setEnableDirectLinkOutput(false);
            e->stopUsingDirectLink();
        }
}

void QLNOutputsPane::makeHFROutputMenuItemAction(const QList<QObject*>& objects)
{
    if (!m_session)
        return;
    QList<QLNVideoOutputRef> outputs;
    for (QLNVantrelOutputEngine* e : outputEngines(objects)) {
        // Each engine is disabled before its device joins the group. This also happens to an
        // engine with no device, which then adds nothing to the list.
        m_session->disableOutputEngine(e, QStringLiteral("HFR output creation"));
        if (QLNVideoOutputRef device = e->selectedOutputRef())
            outputs.append(device);
    }
    // Guards the call to first() below, which must not be made on an empty list. A single device
    // is enough to go on.
    if (outputs.isEmpty())
        return;
    m_session->deviceController().addMultiDevicesOutputWithOutputs(outputs);
    // The first device stands for the whole group; its row is selected at once or when the tree
    // lists it later.
    selectGroupRowWithMember(outputs.first());
}

namespace
{
void removeMember(QLNVideoOutput* member)
{
    // A null member or one without a group ends here, so callers can pass the result of a cast
    // unchecked.
    QLNMultiDevicesOutput* group = member ? member->multiDevicesOutput() : nullptr;
    if (!group)
        return;
    // removeOutput takes the group's own reference, so the raw pointer is matched against the list
    // to find it. Returning right after the removal keeps the loop from walking on over a list
    // that has just changed.
    for (const QLNVideoOutputRef& o : group->outputs())
        if (o.get() == member) {
            group->removeOutput(o);
            return;
        }
}
} // namespace

void QLNOutputsPane::removeOutputsFromHFROutputMenuItemAction(const QList<QObject*>& members)
{
    for (QObject* o : members)
        removeMember(asMemberOutput(o));
}

void QLNOutputsPane::removeMultiDeviceOutputEngines(const QList<QObject*>& engines)
{
    if (!m_session)
        return;
    // Groups are gathered first and removed in one call. An enabled group, or an engine that is no
    // group, is left out.
    QList<QLNVideoOutputRef> groups;
    for (QLNVantrelOutputEngine* e : outputEngines(engines))
        if (hfrGroup(e) && !e->isEnabled())
            groups.append(e->selectedOutputRef());
    if (!groups.isEmpty())
        m_session->deviceController().removeOutputs(groups);
}

QLNVantrelOutputEngine* QLNOutputsPane::addVirtualOutput()
{
    return m_session ? m_session->addNewVirtualOutput() : nullptr;
}

void QLNOutputsPane::removeOutputButtonAction(const QList<QObject*>& selection)
{
    if (!m_session)
        return;
    // The selection is sorted completely before the session or the device controller removes
    // anything, so the checks below all see the state before removal.
    QList<QLNVantrelOutputEngine*> virtualOutputs;
    QList<QLNVideoOutputRef> hfrOutputs;
    QList<QLNVideoOutput*> members;
    for (QObject* o : selection) {
        if (auto* e = asOutputEngine(o)) {
            if (e->isVirtualOutput()) {
                virtualOutputs.append(e);
                // Done while the engine still belongs to the session; the engine itself is removed
                // after the loop.
                QLNSessionObjectFactory::shared().application().removeOutputFromUserDefaults(e);
            } else if (hfrGroup(e) && !e->isEnabled()) {
                hfrOutputs.append(e->selectedOutputRef());
            }
        } else if (QLNVideoOutput* member = asMemberOutput(o)) {
            QLNMultiDevicesOutput* group = member->multiDevicesOutput();
            // A group with no engine in this session counts as not enabled, so its members can be
            // taken out. If the group's engine is enabled, they stay.
            QLNVantrelOutputEngine* groupEngine =
                group ? m_session->outputEngineWithVideoOutput(group) : nullptr;
            if (group && !(groupEngine && groupEngine->isEnabled()))
                members.append(member);
        }
    }
    if (!virtualOutputs.isEmpty())
        m_session->removeOutputEngines(virtualOutputs);
    if (!hfrOutputs.isEmpty())
        m_session->deviceController().removeOutputs(hfrOutputs);
    for (QLNVideoOutput* member : members)
        removeMember(member);
}

void QLNOutputsPane::startSynchronizedPlaybackButtonAction()
{
    for (QObject* o : m_tree.content()) {
        auto* e = asOutputEngine(o);
        QLNVideoOutput* device = e ? e->selectedOutput() : nullptr;
        // Group number 0 is treated as belonging to no group, here and in
        // recomputeSynchronizedPlaybackFlags.
        if (!device || !e->isEnabled() || !device->supportsSynchronizedPlaybackGroup() ||
            device->synchronizedPlaybackGroup() == 0)
            continue;
        Error error;
        // A failure is logged and the loop goes on, so one engine does not keep the others from
        // starting.
        if (!e->startSynchronizedPlayback(&error))
            qWarning().noquote()
                << QStringLiteral("Failed to start Synchronized Playback (%1)").arg(error.description());
    }
}

void QLNOutputsPane::simulateReadyToStartMenuItemAction(const QList<QObject*>& objects)
{
    for (QObject* o : objects) {
        if (auto* e = asOutputEngine(o))
            e->simulateReadyToStart();
        else if (QLNVideoOutput* member = asMemberOutput(o))
            member->simulateReadyToStart();
    }
}

void QLNOutputsPane::setCanStartSynchronizedPlayback(bool can)
{
    // Setting the value it already has emits nothing, so each signal stands for a real change.
    if (m_canStart == can)
        return;
    m_canStart = can;
    emit canStartSynchronizedPlaybackChanged();
}

void QLNOutputsPane::setIsSynchronizedPlaybackStarted(bool started)
{
    if (m_started == started)
        return;
    m_started = started;
    emit isSynchronizedPlaybackStartedChanged();
}

void QLNOutputsPane::updateOutputStatusRelatedBinding()
{
    // Several signals in a row cost one recomputation: the first call sets the mark and starts the
    // timer, and later calls return here until the timer has fired.
    if (m_updateQueued)
        return;
    m_updateQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the recomputation, so a change reported while it runs, for instance from
        // a slot of the flag signals, queues another pass instead of being lost.
        m_updateQueued = false;
        recomputeSynchronizedPlaybackFlags();
    });
}

void QLNOutputsPane::recomputeSynchronizedPlaybackFlags()
{
    bool ready = false, playing = false, other = false;
    if (m_session)
        for (QLNVantrelOutputEngine* e : m_session->outputEngines()) {
            const QLNVideoOutput* device = e->selectedOutput();
            // Engines that are disabled, have no device or are in no group do not hold the others
            // back.
            if (!e->isEnabled() || !device || device->synchronizedPlaybackGroup() == 0)
                continue;
            // Status 6 counts as ready and 7 as playing; any other value counts as other and
            // blocks the start.
            const int status = device->status();
            if (status == 6)
                ready = true;
            else if (status == 7)
                playing = true;
            else
                other = true;
        }
    // Statuses 6 and 6 give can start; 6 and 7 give started but not can start; 6 and 3 give
    // neither. With no engine counted both flags are false.
    setCanStartSynchronizedPlayback(ready && !playing && !other);
    setIsSynchronizedPlaybackStarted(playing);
}
