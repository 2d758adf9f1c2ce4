/*
 * Decides what an inputs pane shows and carries out what the user picks there. Static predicates
 * answer a cell's questions about one engine or member device. For a selection, menuForObjects
 * sorts the objects into lists and builds items that each hold an action name and the objects it
 * applies to; performMenuItem later maps that name to the member function. The actions work on
 * engines, groups or the session's controllers and leave the rows to the tree model, which follows
 * their signals.
 */
#include "session/panes/QLNInputsPane.h"

#include <QtGlobal>

#include "platform/devices/QLNMultiDevicesInput.h"
#include "playout/devices/QLNDeviceController.h"
#include "session/model/QLNEngineController.h"
#include "session/model/QLNVantrelInputEngine.h"
#include "session/model/QLNVantrelSession.h"
#include "session/panes/QLNPaneEngines.h"

using namespace QLNPaneEngines;

QLNInputsPane::QLNInputsPane(QObject* parent) : QLNPaneBase(QLNEnginesTreeModel::Inputs, parent) {}

bool QLNInputsPane::inUse(const QLNVantrelInputEngine* e)
{
    // In Archive mode an input counts as in use even when it is not enabled, matching
    // canEnableDisableInput, which locks the check box there.
    return e && (e->isEnabled() || (e->session() && e->session()->mode() == QLNVantrelSession::Archive));
}

bool QLNInputsPane::canEnableDisableInput(const QLNVantrelInputEngine* e)
{
    return e && !(e->session() && e->session()->mode() == QLNVantrelSession::Archive);
}

bool QLNInputsPane::showMissingTimecode(const QLNVantrelInputEngine* e)
{
    const QLNVideoInput* device = e ? e->selectedInput() : nullptr;
    // Below status 8 no warning is shown, whatever the timecode state, and the same goes for a
    // disabled engine or one without a device.
    if (!e || !e->isEnabled() || !device || device->statusMainThread() < 8)
        return false;
    // For a group only the embedded timecode counts; its source type is not looked at. A single
    // device at status 8 with source type 0 and no embedded timecode gets the mark, while any
    // other source type hides it.
    if (device->deviceType() == QLNDeviceTypeMultiDevicesInput)
        return !device->videoInputHasEmbeddedTimecode();
    return device->timecodeSourceType() == 0 && !device->videoInputHasEmbeddedTimecode();
}

bool QLNInputsPane::showRecordingStatus(const QLNVantrelInputEngine* e)
{
    // Narrower than the Resume Record item, which menuForObjects also offers at status 0.
    return e && e->status() == 2;
}

bool QLNInputsPane::memberShowMissingTimecode(const QLNVideoInput* member)
{
    // Members use a lower threshold than engines, 6 instead of 8, and are judged without regard to
    // the enabled state or a timecode source type.
    return member && member->statusMainThread() >= 6 && !member->videoInputHasEmbeddedTimecode();
}

QRectF QLNInputsPane::frameOfOutlineCell(const QRectF& proposed)
{
    // A rectangle without area is handed back as it is, so a row that has no outline cell does not
    // gain one. Otherwise only the proposed y matters: y = 40 gives a 12 by 12 cell at (8.5,
    // 68.5).
    if (proposed.isEmpty())
        return proposed;
    return QRectF(8.5, proposed.y() + 28.5, 12, 12);
}

QLNPaneMenu QLNInputsPane::menuForObjects(const QList<QObject*>& objects) const
{
    // The lists overlap on purpose: an enabled group engine can be in engines, in recording and in
    // hfrEngines, as each menu item takes its own list.
    QList<QObject*> engines, recording, notRecording, members, hfrEngines, groupedMembers;
    for (QObject* o : objects) {
        if (auto* e = asInputEngine(o)) {
            engines.append(e);
            // Status 1 leads to Pause, 0 and 2 to Resume, and other statuses to neither. A
            // selection with one engine at 1 and one at 2 gets both items, each acting on its own
            // engine.
            if (e->isEnabled()) {
                const int32_t status = e->status();
                if (status == 1)
                    recording.append(e);
                else if (status == 2 || status == 0)
                    notRecording.append(e);
            }
            if (hfrGroup(e))
                hfrEngines.append(e);
        } else if (auto* member = asMemberInput(o)) {
            members.append(member);
            // A device outside a group has nothing to be removed from, so it does not count
            // towards the remove item.
            if (member->multiDevicesInput())
                groupedMembers.append(member);
        }
    }
    QLNPaneMenu menu;
    if (!recording.isEmpty())
        menu.append(
            {QStringLiteral("Pause Record"), true, QStringLiteral("pauseRecordMenuItemAction"), recording});
    if (!notRecording.isEmpty())
        menu.append({QStringLiteral("Resume Record"), true, QStringLiteral("resumeRecordMenuItemAction"),
                     notRecording});
    // The action names must match the keys in performMenuItem's table, as the name is the sole
    // link between an item and its function.
    QLNPaneMenus::appendGroupItems(menu,
                                   {"Create HFR Input", "makeHFRInputMenuItemAction",
                                    "Remove Input%1 from HFR Input", "removeInputsFromHFRInputMenuItemAction",
                                    "Remove HFR Input%1", "removeMultiDeviceInputEngines"},
                                   m_session, engines, groupedMembers, hfrEngines);
    return menu;
}

void QLNInputsPane::performMenuItem(const QLNPaneMenuItem& item)
{
    // A new menu action needs an entry here as well as an item in menuForObjects. The last two
    // names are accepted although menuForObjects builds no item for them.
    QLNPaneMenus::perform<QLNInputsPane>(
        this, item,
        {{"pauseRecordMenuItemAction", &QLNInputsPane::pauseRecordMenuItemAction},
         {"resumeRecordMenuItemAction", &QLNInputsPane::resumeRecordMenuItemAction},
         {"makeHFRInputMenuItemAction", &QLNInputsPane::makeHFRInputMenuItemAction},
         {"removeInputsFromHFRInputMenuItemAction", &QLNInputsPane::removeInputsFromHFRInputMenuItemAction},
         {"removeMultiDeviceInputEngines", &QLNInputsPane::removeMultiDeviceInputEngines},
         {"simulateReadingIssueMenuItemAction", &QLNInputsPane::simulateReadingIssueMenuItemAction},
         {"debugActionMenuItem", &QLNInputsPane::debugActionMenuItem}});
}

void QLNInputsPane::inputCheckBoxAction(QLNVantrelInputEngine* engine, bool on)
{
    // An engine without a session is left as it is, since enabling and disabling go through the
    // session.
    QLNVantrelSession* s = engine ? engine->session() : nullptr;
    if (!s)
        return;
    if (on)
        s->enableInputEngine(engine, true);
    else
        s->disableInputEngine(engine, true, QStringLiteral("Input deselected"));
}

void QLNInputsPane::inputDisplayNameFieldAction(QLNVantrelInputEngine* engine, const QString& text)
{
    if (!engine)
        return;
    // The name is set before the save so that the save can pick it up. Without a session the name
    // still changes, but nothing is written.
    engine->setCustomInputDisplayName(text);
    if (QLNVantrelSession* s = engine->session())
        s->saveConfig();
}

namespace
{
QList<QLNVantrelInputEngine*> inputEngines(const QList<QObject*>& objects)
{
    return enginesOf<QLNVantrelInputEngine>(objects);
}
} // namespace

void QLNInputsPane::pauseRecordMenuItemAction(const QList<QObject*>& engines)
{
    if (m_session)
        m_session->engineController().pauseRecordingForInputEngines(inputEngines(engines));
}

void QLNInputsPane::resumeRecordMenuItemAction(const QList<QObject*>& engines)
{
    if (m_session)
        m_session->engineController().resumeRecordingForInputEngines(inputEngines(engines));
}

void QLNInputsPane::makeHFRInputMenuItemAction(const QList<QObject*>& objects)
{
    if (!m_session)
        return;
    QList<QLNVideoInputRef> inputs;
    for (QLNVantrelInputEngine* e : inputEngines(objects)) {
        // Each chosen engine is disabled before its device is gathered for the group. An engine
        // without a device is disabled too but adds nothing.
        m_session->disableInputEngine(e, false, QStringLiteral("HFR Input creation"));
        if (QLNVideoInputRef device = e->selectedInputRef())
            inputs.append(device);
    }
    // With no devices there is no group to make, and inputs.first() below needs a non-empty list.
    if (inputs.isEmpty())
        return;
    m_session->deviceController().addMultiDevicesInputWithInputs(inputs);
    // Any member would identify the group's row; the group has to be added first for there to be
    // one.
    selectGroupRowWithMember(inputs.first());
}

void QLNInputsPane::removeInputsFromHFRInputMenuItemAction(const QList<QObject*>& members)
{
    for (QObject* o : members) {
        QLNVideoInput* member = asMemberInput(o);
        // Asked again for each member, because an earlier removal in this loop can have changed
        // its group. A member that no longer has one is skipped.
        QLNMultiDevicesInput* group = member ? member->multiDevicesInput() : nullptr;
        if (!group)
            continue;
        for (const QLNVideoInputRef& i : group->inputs())
            if (i.get() == member) {
                // The group takes the shared reference rather than the raw pointer, hence the
                // search. The loop is left at once, as the removal may change the list being
                // walked.
                group->removeInput(i);
                break;
            }
    }
}

void QLNInputsPane::removeMultiDeviceInputEngines(const QList<QObject*>& engines)
{
    if (!m_session)
        return;
    QList<QLNVideoInputRef> groups;
    // Enabled group engines are passed over without a message: of three selected groups with one
    // enabled, two are removed. The user has to disable an input before its group can go.
    for (QLNVantrelInputEngine* e : inputEngines(engines))
        if (hfrGroup(e) && !e->isEnabled())
            groups.append(e->selectedInputRef());
    if (!groups.isEmpty())
        m_session->deviceController().removeInputs(groups);
}

void QLNInputsPane::simulateReadingIssueMenuItemAction(const QList<QObject*>& objects)
{
    for (QLNVantrelInputEngine* e : inputEngines(objects))
        e->simulateReadingIssues();
}

void QLNInputsPane::debugActionMenuItem(const QList<QObject*>& objects)
{
    // Unlike the other debug action, this one reaches member devices as well as engines.
    for (QObject* o : objects) {
        if (auto* e = asInputEngine(o))
            e->debugAction();
        else if (QLNVideoInput* input = asMemberInput(o))
            input->debugAction();
    }
}

void QLNInputsPane::startCaptureGroupButtonAction()
{
    if (!m_session)
        return;
    // Walks the whole content rather than the listed rows, so an engine the pane is hiding starts
    // along with the others. A group number of 0 is treated as belonging to no capture group.
    for (QObject* o : m_tree.content()) {
        auto* e = asInputEngine(o);
        QLNVideoInput* device = e ? e->selectedInput() : nullptr;
        if (!device || !device->supportsSynchronizedCaptureGroup() ||
            device->synchronizedCaptureGroup() == 0 || !e->isEnabled())
            continue;
        Error error;
        // Recording starts only once synchronized capture has started on that engine. A failure is
        // logged and the loop goes on, so one failing device does not hold back the rest.
        if (e->startSynchronizedCapture(&error))
            e->startRecording({m_session->recordingSettings()});
        else
            qWarning().noquote()
                << QStringLiteral("Failed to start Synchronized Capture (%1)").arg(error.description());
    }
}
