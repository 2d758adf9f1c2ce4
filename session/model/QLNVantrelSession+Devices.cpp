// Device observation: engines made, bound and unbound as the device controller's inputs and
// outputs come and go, and as devices join or leave multi-device groups.
//
// The controller announces its changes on the plug-in thread that made them, holding its change
// lock. The announcements here only copy the devices concerned and hand them to the main queue
// asynchronously; every engine and list change happens there. Nothing waits on the main thread
// inside an announcement (a plug-in thread blocked on the main thread, with the main thread
// changing the lists, would deadlock on the controller's lock).
#include "session/model/QLNVantrelSession.h"

#include "core/log/QLNLogController.h"
#include "platform/devices/QLNMultiDevicesInput.h"
#include "platform/devices/QLNMultiDevicesOutput.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "playout/devices/QLNDeviceController.h"
#include "session/model/QLNSavedOutputs.h"
#include "session/model/QLNSessionMailbox.h"

namespace
{

// Shorthand for the shared log controller. The show flag is off unless a caller passes it, as the
// "already used by another session" errors below do.
void devicesLog(const QString& text, qint64 level, bool show = false)
{
    QLNLogController::sharedLogController().logMessage(text, level, show);
}

// The devices of a list at the indexes of an announcement.
template <typename Ref> QList<Ref> devicesAtIndexes(const QList<Ref>& list, const QLNIndexSet& indexes)
{
    // Walks the half-open ranges of the announcement, each clipped to the list's size, so an index
    // past the end is skipped and never read. For a list of 3 devices and a range from 2 to 5,
    // only the device at 2 is copied.
    QList<Ref> out;
    for (const QLNIndexSet::Range& r : indexes.ranges())
        for (quint64 i = r.location; i < r.end() && i < quint64(list.size()); ++i)
            out.append(list.at(qsizetype(i)));
    return out;
}

// Connects a list announcement of the controller: on the announcing thread, the devices at its
// indexes are copied and handed to the session's handler on the main queue.
template <typename Ref>
QMetaObject::Connection
handOnToMainQueue(QLNDeviceController* c, void (QLNDeviceController::*announcement)(const QLNIndexSet&),
                  QList<Ref> (QLNDeviceController::*list)() const, QLNVantrelSession::MainQueuePoster post,
                  void (QLNVantrelSession::*handler)(const QList<Ref>&))
{
    // The context object is the controller itself, and with the direct connection the lambda runs
    // inside the announcement, on its thread. A queued connection would read the list later, when
    // the indexes may no longer match it.
    return QObject::connect(
        c, announcement, c,
        [c, list, post, handler](const QLNIndexSet& indexes) {
            // The copy holds shared references, so a device about to leave the controller's list
            // still exists when the handler runs on the main queue.
            const QList<Ref> devices = devicesAtIndexes((c->*list)(), indexes);
            post([handler, devices](QLNVantrelSession& self) { (self.*handler)(devices); });
        },
        Qt::DirectConnection);
}

// Autoenabling deadline of an engine whose device is not ready yet.
constexpr double kAutoEnableSeconds = 15.0;

} // namespace

// The controller given to devicesCategoryInit wins. Without one, the factory's shared controller
// is looked up at each call.
QLNDeviceController& QLNVantrelSession::deviceController() const
{
    return m_deviceController ? *m_deviceController : QLNSessionObjectFactory::shared().deviceController();
}

// Starts the observation once. A second call returns before it looks at its argument, so the
// controller can't be exchanged while the connections to the first one exist.
void QLNVantrelSession::devicesCategoryInit(QLNDeviceController* controller)
{
    if (m_deviceObservationStarted)
        return;
    if (controller)
        m_deviceController = controller;
    // startObservingInput and startObservingOutput skip devices already in these lists. An entry
    // left from an earlier round would keep its device from being connected again.
    m_observedInputs.clear();
    m_observedOutputs.clear();
    startObservingDevices();
}

// The controller's announcements are cut first, then the group observation of each device still
// listed.
void QLNVantrelSession::devicesCategoryDealloc()
{
    stopObservingDevices();
    stopObservingInputs();
    stopObservingOutputs();
}

// Connects before it reads the current lists. In the other order, a device arriving between the
// two steps would be in neither the copy nor an announcement, and would get no engine.
void QLNVantrelSession::startObservingDevices()
{
    m_deviceObservationStarted = true;
    QLNDeviceController* c = &deviceController();
    // The poster carries the mailbox and the session's token instead of a session pointer, so
    // plug-in threads can hold and call it without touching the session.
    const MainQueuePoster token = mainQueuePoster();
    // Inserted: the list already holds the new devices. Will remove: it still holds the old ones.
    m_deviceControllerConnections << handOnToMainQueue(c, &QLNDeviceController::availableInputsInserted,
                                                       &QLNDeviceController::availableInputs, token,
                                                       &QLNVantrelSession::handleInputsConnection)
                                  << handOnToMainQueue(c, &QLNDeviceController::availableInputsWillRemove,
                                                       &QLNDeviceController::availableInputs, token,
                                                       &QLNVantrelSession::handleInputsDisconnection)
                                  << handOnToMainQueue(c, &QLNDeviceController::availableOutputsInserted,
                                                       &QLNDeviceController::availableOutputs, token,
                                                       &QLNVantrelSession::handleOutputsConnection)
                                  << handOnToMainQueue(c, &QLNDeviceController::availableOutputsWillRemove,
                                                       &QLNDeviceController::availableOutputs, token,
                                                       &QLNVantrelSession::handleOutputsDisconnection);
    // The initial values: the devices listed now. A device listed between the connections above
    // and these copies is handled twice, which binds it to the same engine.
    handleInputsConnection(c->availableInputs());
    // Inputs were handled first because an output looks for its saved source among the input
    // engines when it is bound.
    handleOutputsConnection(c->availableOutputs());
}

void QLNVantrelSession::stopObservingDevices()
{
    // Makes a repeated call harmless, and clearing the flag at the end lets devicesCategoryInit
    // start the observation again.
    if (!m_deviceObservationStarted)
        return;
    for (const QMetaObject::Connection& connection : m_deviceControllerConnections)
        disconnect(connection);
    m_deviceControllerConnections.clear();
    m_deviceObservationStarted = false;
}

void QLNVantrelSession::stopObservingInputs()
{
    // Iterates over a copy: stopObservingInput removes the device from m_observedInputs, which
    // would upset the loop and the reference passed to it if both came from the list itself.
    for (const QLNVideoInputRef& device : QList<QLNVideoInputRef>(m_observedInputs))
        stopObservingInput(device);
}

void QLNVantrelSession::stopObservingOutputs()
{
    for (const QLNVideoOutputRef& device : QList<QLNVideoOutputRef>(m_observedOutputs))
        stopObservingOutput(device);
}

// Follows a device's membership in multi-device groups. A device is connected once however often
// it is announced, so one group change leads to one call of inputGroupChanged.
void QLNVantrelSession::startObservingInput(const QLNVideoInputRef& device)
{
    if (!device || m_observedInputs.contains(device))
        return;
    m_observedInputs.append(device);
    // The lambda may run off the main thread, so it captures the token and the mailbox and not the
    // session. The token is asked for the session only in the posted work.
    const auto token = m_selfToken;
    const auto mailbox = m_mailbox;
    // The connection belongs to the device, so a shared reference captured in it would make the
    // device keep itself alive.
    const std::weak_ptr<QLNVideoInput> weak = device;
    m_groupObservations.insert(
        device.get(),
        connect(
            device.get(), &QLNVideoInput::multiDevicesInputChanged, device.get(),
            [token, mailbox, weak](QLNMultiDevicesInput* previous, QLNMultiDevicesInput* current) {
                const QLNVideoInputRef d = weak.lock();
                if (!d)
                    return;
                // Only the two flags travel to the main queue. The group objects themselves may be
                // gone by the time the handler runs, so their pointers are not passed on.
                const bool had = previous != nullptr, has = current != nullptr;
                mailbox->post([token, d, had, has] {
                    if (QLNVantrelSession* self = token->data())
                        self->inputGroupChanged(d, had, has);
                });
            },
            Qt::DirectConnection));
}

// Ends the observation of one device. A change already posted can still arrive afterwards.
// inputGroupChanged drops it because the device is no longer in m_observedInputs.
void QLNVantrelSession::stopObservingInput(const QLNVideoInputRef& device)
{
    if (!device)
        return;
    // For a device without an entry, take gives an empty connection, which disconnect ignores.
    disconnect(m_groupObservations.take(device.get()));
    m_observedInputs.removeAll(device);
}

// Counterpart of startObservingInput. Its connections go into the same m_groupObservations, under
// the device's address, while the list of observed devices is kept apart.
void QLNVantrelSession::startObservingOutput(const QLNVideoOutputRef& device)
{
    if (!device || m_observedOutputs.contains(device))
        return;
    m_observedOutputs.append(device);
    const auto token = m_selfToken;
    const auto mailbox = m_mailbox;
    const std::weak_ptr<QLNVideoOutput> weak = device;
    m_groupObservations.insert(
        device.get(),
        connect(
            device.get(), &QLNVideoOutput::multiDevicesOutputChanged, device.get(),
            [token, mailbox, weak](QLNMultiDevicesOutput* previous, QLNMultiDevicesOutput* current) {
                const QLNVideoOutputRef d = weak.lock();
                if (!d)
                    return;
                // As for inputs, the pointers are reduced to flags here, while they are still
                // valid.
                const bool had = previous != nullptr, has = current != nullptr;
                mailbox->post([token, d, had, has] {
                    if (QLNVantrelSession* self = token->data())
                        self->outputGroupChanged(d, had, has);
                });
            },
            Qt::DirectConnection));
}

void QLNVantrelSession::stopObservingOutput(const QLNVideoOutputRef& device)
{
    if (!device)
        return;
    disconnect(m_groupObservations.take(device.get()));
    m_observedOutputs.removeAll(device);
}

// Reacts only when a device goes from no group to a group or back. A move straight from one group
// to another arrives as true and true and changes nothing, because the device is a sub device
// before and after.
void QLNVantrelSession::inputGroupChanged(const QLNVideoInputRef& device, bool hadGroup, bool hasGroup)
{
    if (!m_observedInputs.contains(device))
        return;
    // The engine of an input that joins a group is kept but loses its device, so that leaving the
    // group can bind the same engine again.
    if (!hadGroup && hasGroup)
        stopInputEngineForInput(device.get(), QStringLiteral("Input used as sub device"));
    else if (hadGroup && !hasGroup)
        inputBecameEligibleForMakingReplayInputEngine(device);
}

void QLNVantrelSession::outputGroupChanged(const QLNVideoOutputRef& device, bool hadGroup, bool hasGroup)
{
    if (!m_observedOutputs.contains(device))
        return;
    // Unlike an input engine, the output engine is taken out of the session when its device joins
    // a group. The device gets a new one when it leaves.
    if (!hadGroup && hasGroup) {
        if (QLNVantrelOutputEngine* engine = outputEngineWithVideoOutput(device.get()))
            removeOutputEngines({engine});
    } else if (hadGroup && !hasGroup) {
        outputBecameEligibleForMakingReplayOutputEngine(device);
    }
}

// ---------------------------------------------------------------------------------------------
// Inputs.

void QLNVantrelSession::handleInputsConnection(const QList<QLNVideoInputRef>& devices)
{
    // In this mode no device is observed or bound.
    if (m_mode == FakeLiveMode)
        return;
    for (const QLNVideoInputRef& device : devices) {
        if (!device)
            continue;
        // Devices are observed in the remaining modes and also while they are in a group.
        // Otherwise a device that is a sub device now would go unnoticed when its group lets it
        // go.
        startObservingInput(device);
        if (m_mode == Live && !device->multiDevicesInput())
            inputBecameEligibleForMakingReplayInputEngine(device);
    }
}

// Finds or makes the engine for a free input. The lookup comes before the delegate test, so a
// device that already has an engine here is bound again and not reported as taken by another
// session.
void QLNVantrelSession::inputBecameEligibleForMakingReplayInputEngine(const QLNVideoInputRef& device)
{
    if (m_mode == FakeLiveMode || !device)
        return;
    device->setLevelA(m_levelA);
    device->setTransport(m_transport);
    device->setOverridenVideoFrameColorSpace(m_overridenColorSpace);

    QLNVantrelInputEngine* engine = inputEngineWithDevice(device.get());
    if (engine) {
        // The engine kept the capture group while its device was away. The device takes it over
        // before it is bound, since enableInputEngine reads the group from the device to choose
        // between preparing and starting.
        device->setSynchronizedCaptureGroup(engine->synchronizedCaptureGroup());
        engine->setSelectedInput(device);
        setupInputEngineWithSessionSettings(engine);
    } else if (device->delegate()) {
        devicesLog(QStringLiteral("Error: Input \"%1\" already used by another session").arg(device->name()),
                   0, true);
        return;
    } else {
        auto made = QLNSessionObjectFactory::shared().createInputEngineWithInput(device, this,
                                                                                 m_engineController.get());
        if (!made)
            return;
        // The raw pointer is taken before ownership moves into the list, which keeps the engine
        // alive for the steps below.
        engine = made.get();
        engine->setLoopDurationInFrames(loopDurationInFrames());
        addInputEngine(std::move(made));
    }
    engine->applyDisplayMode(m_videoMode, true);
    // An engine unbound by stopInputEngineForInput is still enabled, which is how a returning
    // device starts again by itself. If it isn't ready, the engine is switched off and given a
    // deadline: at a media clock of 100.0 that is 115.0.
    if (engine->isEnabled()) {
        if (engine->readyToBeEnabled()) {
            enableInputEngine(engine, false);
        } else {
            engine->setEnabled(false);
            engine->setAutoEnableTimeOut(mediaClockNow() + kAutoEnableSeconds);
        }
    }
}

void QLNVantrelSession::handleInputsDisconnection(const QList<QLNVideoInputRef>& devices)
{
    for (const QLNVideoInputRef& device : devices) {
        if (!device)
            continue;
        stopObservingInput(device);
        // A sub device is passed over: inputGroupChanged unbinds its engine when it joins a group,
        // and a device first announced inside a group gets none.
        if (device->multiDevicesInput())
            continue;
        stopInputEngineForInput(device.get(), QStringLiteral("Input disconnected"));
        // The stored entry of a multi-device input goes with the group. A single device keeps its
        // entry for its return.
        if (dynamic_cast<QLNMultiDevicesInput*>(device.get()))
            removeInputEngineUserDefaultsForInputWithUniqueID(device->uniqueID());
    }
}

void QLNVantrelSession::stopInputEngineForInput(const QLNVideoInput* device, const QString& reason)
{
    QLNVantrelInputEngine* engine = inputEngineWithDevice(device);
    if (!engine)
        return;
    // Recording ends before the input that feeds it is stopped. An engine that is not enabled has
    // neither to stop and is only unbound.
    if (engine->isEnabled()) {
        engine->stopRecording();
        engine->stopInputWithReason(reason);
    }
    // The engine stays, enabled and unbound: its device is bound again by unique ID.
    engine->setSelectedInput(nullptr);
}

void QLNVantrelSession::removeFromUserDefaultsEngineWithUniqueID(const QString& uniqueID, const QString& key)
{
    if (uniqueID.isNull())
        return;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // The defaults hold the whole dictionary as one value, so it is read, changed and written
    // back. An ID that isn't in it leaves the contents as they were.
    QVariantMap entries = defaults.dictionaryForKey(key);
    entries.remove(uniqueID);
    defaults.setValue(key, entries);
    defaults.synchronize();
}

void QLNVantrelSession::removeInputEngineUserDefaultsForInputWithUniqueID(const QString& uniqueID)
{
    removeFromUserDefaultsEngineWithUniqueID(uniqueID, Inputs);
}

// An output can have entries under two keys, and both must go: Outputs holds the routing that
// saveOutputEngineRouting writes, SavedOutputs is the second.
void QLNVantrelSession::removeOutputEngineUserDefaultsForOutputWithUniqueID(const QString& uniqueID)
{
    removeFromUserDefaultsEngineWithUniqueID(uniqueID, Outputs);
    removeFromUserDefaultsEngineWithUniqueID(uniqueID, SavedOutputs);
}

// ---------------------------------------------------------------------------------------------
// Outputs.

void QLNVantrelSession::handleOutputsConnection(const QList<QLNVideoOutputRef>& devices)
{
    for (const QLNVideoOutputRef& device : devices) {
        if (!device)
            continue;
        startObservingOutput(device);
        if (!device->multiDevicesOutput())
            outputBecameEligibleForMakingReplayOutputEngine(device);
    }
    // Runs once after the whole batch, when its engines exist. Outputs that got their source from
    // the saved information are skipped there, so that source takes precedence over the stored
    // routes.
    assignInputsOrPlaylistsToOutputsBasedOnUserDefaults();
}

// Binds a free output to its engine, or makes one, then restores the saved name, enabled state and
// source in that order. The source comes last because it is given only to an engine that is
// enabled by then.
void QLNVantrelSession::outputBecameEligibleForMakingReplayOutputEngine(const QLNVideoOutputRef& device)
{
    if (!device)
        return;
    QLNVantrelOutputEngine* engine = outputEngineWithVideoOutput(device.get());
    if (engine) {
        engine->setSelectedOutput(device);
        engine->clearWarnings();
        setupOutputEngineWithSessionSettings(engine);
    } else if (device->delegate()) {
        devicesLog(QStringLiteral("Error: Output \"%1\" already used by another session").arg(device->name()),
                   0, true);
        return;
    } else if (device->uniqueID() != QLatin1String("Virtual Output")) {
        auto made = QLNSessionObjectFactory::shared().createOutputEngine(device);
        if (!made)
            return;
        engine = made.get();
        engine->setSession(this);
        addOutputEngine(std::move(made));
    }
    if (!engine)
        return;

    // Read after addOutputEngine, which records an output it doesn't know yet, so a new device
    // finds the entry just made from its own state. The map is a copy: enableOutputEngine below
    // rewrites the session's entry with the engine's present source, while this one still holds
    // the source to restore.
    const std::optional<QVariantMap> saved =
        savedOutputInfoDictForOutputWithUniqueID(engine->outputUniqueID());
    // enableOutputEngine applies the display mode itself before it starts a device, so the mode is
    // applied below only when that path was not taken.
    bool applyMode = true;
    if (saved) {
        const QVariant name = saved->value(CustomOutputDisplayName);
        if (name.typeId() == QMetaType::QString && !name.toString().isEmpty())
            engine->setCustomOutputDisplayName(name.toString());
        if (saved->value(Enabled).toBool()) {
            if (engine->readyToBeEnabled()) {
                enableOutputEngine(engine);
                applyMode = false;
            } else {
                engine->setAutoEnableTimeOut(mediaClockNow() + kAutoEnableSeconds);
            }
        }
    }
    if (applyMode)
        engine->applyDisplayMode(m_videoMode, true);
    if (saved) {
        const QVariant source = saved->value(SourceUniqueID);
        if (source.typeId() == QMetaType::QString && !source.toString().isEmpty()) {
            // The saved ID may belong to an input or to a playlist player, so both are looked up.
            // If both are found the input wins and the player is passed as null.
            QLNVantrelInputEngine* input = inputEngineWithDeviceUniqueID(source.toString());
            PlaylistPlaybackController* player = playlistPlaybackControllerWithUniqueID(source.toString());
            if (engine->isEnabled() && (input || player))
                engine->setInputEnginePlaylistPlaybackController(input, input ? nullptr : player, false);
        }
    }
}

// Engines are collected first and removed in one call, so observers get one list change for the
// whole announcement. A device without an engine adds nothing, and an empty collection ends in
// removeOutputEngines without a signal.
void QLNVantrelSession::handleOutputsDisconnection(const QList<QLNVideoOutputRef>& devices)
{
    QList<QLNVantrelOutputEngine*> engines;
    for (const QLNVideoOutputRef& device : devices) {
        if (!device)
            continue;
        stopObservingOutput(device);
        if (dynamic_cast<QLNMultiDevicesOutput*>(device.get()))
            removeOutputEngineUserDefaultsForOutputWithUniqueID(device->uniqueID());
        if (QLNVantrelOutputEngine* engine = outputEngineWithVideoOutput(device.get()))
            engines.append(engine);
    }
    removeOutputEngines(engines);
}
