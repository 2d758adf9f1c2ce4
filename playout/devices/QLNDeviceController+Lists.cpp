// The device, input and output lists of the device controller and the high-frame-rate groups.
#include <algorithm>

#include "core/text/StringAdditions.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "playout/devices/QLNDeviceController.h"

namespace
{

// Works on its own copy, so the caller's list keeps its order. The comparison goes by character
// code and respects case: "Zebra" comes before "apple". Elements are dereferenced unchecked, so
// callers filter out null ones first.
template <typename Ref> QList<Ref> sortedByName(QList<Ref> list)
{
    // Plain (literal) comparison; stable, so a listed device stays before a new one of the same name.
    std::stable_sort(list.begin(), list.end(),
                     [](const Ref& a, const Ref& b) { return QString::compare(a->name(), b->name()) < 0; });
    return list;
}

// Posted later on the main queue: the block holds the controller's address as the sender's
// identity only, so it may run after the controller is gone.
void postOnMainQueue(const QString& name, const void* object, const QVariantMap& userInfo)
{
    // The captured copy of userInfo keeps the inputs or outputs in it alive until the notification
    // has been delivered, even if they are removed from the lists meanwhile.
    dispatch::main()->async(
        [name, object, userInfo] { NotificationCenter::defaultCenter().post(name, object, userInfo); });
}

} // namespace

// Returns a copy, so the caller can walk it without holding a lock while the list changes.
// m_listLock covers only such short reads and swaps; m_changeLock is held for a whole change and
// is taken first.
QList<QLNDeviceRef> QLNDeviceController::devices() const
{
    std::lock_guard g(m_listLock);
    return m_devices;
}

QList<QLNVideoInputRef> QLNDeviceController::availableInputs() const
{
    std::lock_guard g(m_listLock);
    return m_availableInputs;
}

QList<QLNVideoOutputRef> QLNDeviceController::availableOutputs() const
{
    std::lock_guard g(m_listLock);
    return m_availableOutputs;
}

// The names come from one snapshot and keep its order. The list lock is already released when
// name() is called on the inputs.
QStringList QLNDeviceController::inputNames() const
{
    QStringList names;
    for (const QLNVideoInputRef& i : availableInputs())
        names << i->name();
    return names;
}

QStringList QLNDeviceController::outputNames() const
{
    QStringList names;
    for (const QLNVideoOutputRef& o : availableOutputs())
        names << o->name();
    return names;
}

// The match is exact, case included. If two inputs share a name, the one earlier in the list is
// returned; null means that none matches.
QLNVideoInputRef QLNDeviceController::inputWithName(const QString& name) const
{
    for (const QLNVideoInputRef& i : availableInputs())
        if (i->name() == name)
            return i;
    return nullptr;
}

QLNVideoInputRef QLNDeviceController::inputWithUniqueID(const QString& uniqueID) const
{
    for (const QLNVideoInputRef& i : availableInputs())
        if (i->uniqueID() == uniqueID)
            return i;
    return nullptr;
}

// Searches a snapshot like inputWithName, so the result may already have left the list by the time
// the caller uses it; the returned reference still keeps it alive.
QLNVideoOutputRef QLNDeviceController::outputWithName(const QString& name) const
{
    for (const QLNVideoOutputRef& o : availableOutputs())
        if (o->name() == name)
            return o;
    return nullptr;
}

QLNVideoOutputRef QLNDeviceController::outputWithUniqueID(const QString& uniqueID) const
{
    for (const QLNVideoOutputRef& o : availableOutputs())
        if (o->uniqueID() == uniqueID)
            return o;
    return nullptr;
}

// This is the base name for groups made by addMultiDevicesInputWithInputs. Changing it affects
// later groups only and leaves those already listed as they are.
QString QLNDeviceController::defaultHFRInputName() const
{
    std::lock_guard g(m_listLock);
    return m_defaultHFRInputName;
}

void QLNDeviceController::setDefaultHFRInputName(const QString& name)
{
    std::lock_guard g(m_listLock);
    m_defaultHFRInputName = name;
}

// Lists the device first and then its inputs and outputs, all under m_changeLock, so no other
// change can come between. Calling it again for a listed device does nothing, which
// setDeviceControllers relies on when it offers devices a second time.
void QLNDeviceController::deviceAppeared(const QLNDeviceRef& device)
{
    if (!device)
        return;
    std::lock_guard change(m_changeLock);
    {
        // The list lock must end with this block: addInputs and addOutputs take it again
        // themselves and emit signals whose receivers may read the lists.
        std::lock_guard g(m_listLock);
        if (m_devices.contains(device))
            return;
        m_devices.append(device);
    }
    // The test for an empty list matters because addInputs posts its notification even when it
    // adds nothing; a device with outputs only would otherwise announce inputs.
    if (const QList<QLNVideoInputRef> inputs = device->inputs(); !inputs.isEmpty())
        addInputs(inputs);
    if (const QList<QLNVideoOutputRef> outputs = device->outputs(); !outputs.isEmpty())
        addOutputs(outputs);
}

// Undoes deviceAppeared in the opposite order: inputs and outputs go first, so whoever is told of
// their removal still finds the device in devices().
void QLNDeviceController::deviceDisappeared(const QLNDeviceRef& device)
{
    if (!device)
        return;
    std::lock_guard change(m_changeLock);
    if (const QList<QLNVideoInputRef> inputs = device->inputs(); !inputs.isEmpty())
        removeInputs(inputs);
    if (const QList<QLNVideoOutputRef> outputs = device->outputs(); !outputs.isEmpty())
        removeOutputs(outputs);
    std::lock_guard g(m_listLock);
    m_devices.removeAll(device);
}

void QLNDeviceController::addInputs(const QList<QLNVideoInputRef>& inputs)
{
    // The methods that change the lists call each other, for example deviceAppeared calls
    // addInputs, so this lock is taken repeatedly by one thread and must stay recursive.
    std::lock_guard change(m_changeLock);
    const QList<QLNVideoInputRef> listed = availableInputs();
    QList<QLNVideoInputRef> added;
    // Leaves out null, already listed and repeated inputs. Each entry of added therefore occurs
    // once in the combined list, and indexOf below finds its true position.
    for (const QLNVideoInputRef& input : inputs)
        if (input && !listed.contains(input) && !added.contains(input))
            added.append(input);

    if (!added.isEmpty()) {
        const QList<QLNVideoInputRef> combined = sortedByName(listed + added);
        // The indexes are positions in the new list, not the old one: with A and C listed, adding
        // B gives the index 1.
        QLNIndexSet indexes;
        for (const QLNVideoInputRef& input : added)
            indexes.addIndex(quint64(combined.indexOf(input)));

        // Groups already listed are told only of the new inputs, since they were offered the
        // others earlier.
        for (const QLNVideoInputRef& input : listed)
            if (auto group = std::dynamic_pointer_cast<QLNMultiDevicesInput>(input))
                group->inputsDidAppear(added);
        // A new group also finds its members among the inputs already listed: groups restored
        // from the user defaults come after the plug-ins reported their inputs.
        for (const QLNVideoInputRef& input : added)
            if (auto group = std::dynamic_pointer_cast<QLNMultiDevicesInput>(input))
                group->inputsDidAppear(combined);

        // Receivers connected directly still see the old list from availableInputs() during this
        // signal and the new one during availableInputsInserted. Neither signal is emitted under
        // the list lock, so they can call the getters.
        emit availableInputsWillInsert(indexes);
        {
            std::lock_guard g(m_listLock);
            m_availableInputs = combined;
        }
        // Observation starts only once the group is listed. The save writes the listed groups
        // alone, so a change reported before the swap would store an array without the new group.
        // The connection is kept under the group's address so that removeInputs can cut it.
        for (const QLNVideoInputRef& input : added)
            if (auto group = std::dynamic_pointer_cast<QLNMultiDevicesInput>(input))
                m_groupObservations.insert(
                    group.get(), connect(
                                     group.get(), &QLNMultiDevicesInput::dictionaryRepresentationChanged,
                                     this, [this] { saveHFRInputsToUserDefaults(); }, Qt::DirectConnection));
        emit availableInputsInserted(indexes);
    }
    // Runs also when nothing was added, and then carries an empty list. It comes through the main
    // queue later, whereas the two signals above are emitted before this method returns.
    postOnMainQueue(deviceInputAppeared, this, {{QLNDeviceControllerInputsKey, QVariant::fromValue(added)}});
}

void QLNDeviceController::addOutputs(const QList<QLNVideoOutputRef>& outputs)
{
    std::lock_guard change(m_changeLock);
    const QList<QLNVideoOutputRef> listed = availableOutputs();
    // Unlike inputs, every given output is added; a null or repeated one would only corrupt the
    // list, so those are left out.
    QList<QLNVideoOutputRef> added;
    for (const QLNVideoOutputRef& output : outputs)
        if (output && !listed.contains(output) && !added.contains(output))
            added.append(output);

    if (!added.isEmpty()) {
        const QList<QLNVideoOutputRef> combined = sortedByName(listed + added);
        // As with inputs, these are positions in the sorted new list.
        QLNIndexSet indexes;
        for (const QLNVideoOutputRef& output : added)
            indexes.addIndex(quint64(combined.indexOf(output)));

        // Listed groups get the new outputs only, while a new group gets the whole combined list
        // and can find members that were there before it.
        for (const QLNVideoOutputRef& output : listed)
            if (auto group = std::dynamic_pointer_cast<QLNMultiDevicesOutput>(output))
                group->outputsDidAppear(added);
        for (const QLNVideoOutputRef& output : added)
            if (auto group = std::dynamic_pointer_cast<QLNMultiDevicesOutput>(output))
                group->outputsDidAppear(combined);

        emit availableOutputsWillInsert(indexes);
        {
            std::lock_guard g(m_listLock);
            m_availableOutputs = combined;
        }
        // A direct connection runs the save in the thread that changed the group, before that
        // change returns.
        for (const QLNVideoOutputRef& output : added)
            if (auto group = std::dynamic_pointer_cast<QLNMultiDevicesOutput>(output))
                m_groupObservations.insert(
                    group.get(), connect(
                                     group.get(), &QLNMultiDevicesOutput::dictionaryRepresentationChanged,
                                     this, [this] { saveHFROutputsToUserDefaults(); }, Qt::DirectConnection));
        emit availableOutputsInserted(indexes);
    }
    postOnMainQueue(deviceOutputAppeared, this,
                    {{QLNDeviceControllerOutputsKey, QVariant::fromValue(added)}});
}

// Indexes are collected from the old list, so removing B and C from A, B, C gives 1 and 2. If none
// of the inputs is listed, it returns before any group is emptied, any signal emitted or anything
// saved.
void QLNDeviceController::removeInputs(const QList<QLNVideoInputRef>& inputs)
{
    std::lock_guard change(m_changeLock);
    const QList<QLNVideoInputRef> listed = availableInputs();
    QLNIndexSet indexes;
    for (qsizetype i = 0; i < listed.size(); ++i)
        if (inputs.contains(listed.at(i)))
            indexes.addIndex(quint64(i));
    if (indexes.isEmpty())
        return;

    bool groupRemoved = false;
    // A group that goes is emptied while it is still listed, then its observation is cut. For a
    // group that was never observed, take() returns an empty connection, and disconnecting that
    // has no effect.
    for (const QLNVideoInputRef& input : inputs)
        if (auto group = std::dynamic_pointer_cast<QLNMultiDevicesInput>(input)) {
            group->removeAllInputs();
            disconnect(m_groupObservations.take(group.get()));
            groupRemoved = true;
        }

    // The old list is still in place here, so a receiver can look up the inputs behind the indexes
    // before they go.
    emit availableInputsWillRemove(indexes);
    QList<QLNVideoInputRef> remaining;
    for (const QLNVideoInputRef& input : listed)
        if (!inputs.contains(input))
            remaining.append(input);
    {
        std::lock_guard g(m_listLock);
        m_availableInputs = remaining;
    }
    emit availableInputsRemoved(indexes);

    // Posted directly, unlike the notification for added inputs: observers run before this method
    // returns, and availableInputs() already lacks the removed ones. It carries the list as the
    // caller gave it.
    NotificationCenter::defaultCenter().post(deviceInputDisappeared, this,
                                             {{QLNDeviceControllerInputsKey, QVariant::fromValue(inputs)}});
    for (const QLNVideoInputRef& input : remaining)
        if (auto group = std::dynamic_pointer_cast<QLNMultiDevicesInput>(input))
            group->inputsDisappear(inputs);
    // Saving must follow the swap of the list, since it writes the groups listed at that moment;
    // earlier, the removed group would be stored again.
    if (groupRemoved)
        saveHFRInputsToUserDefaults();
}

void QLNDeviceController::removeOutputs(const QList<QLNVideoOutputRef>& outputs)
{
    std::lock_guard change(m_changeLock);
    bool groupRemoved = false;
    // Comes before the check for listed outputs, so here, unlike with inputs, a given group is
    // emptied and the defaults are saved even if it was not in the list.
    for (const QLNVideoOutputRef& output : outputs)
        if (auto group = std::dynamic_pointer_cast<QLNMultiDevicesOutput>(output)) {
            group->removeAllOutputs();
            disconnect(m_groupObservations.take(group.get()));
            groupRemoved = true;
        }

    const QList<QLNVideoOutputRef> listed = availableOutputs();
    QLNIndexSet indexes;
    for (qsizetype i = 0; i < listed.size(); ++i)
        if (outputs.contains(listed.at(i)))
            indexes.addIndex(quint64(i));
    if (!indexes.isEmpty()) {
        // Remaining groups drop the outputs before the list changes and before the signals; for
        // inputs this happens last. Groups that are themselves being removed are skipped because
        // they were emptied above.
        for (const QLNVideoOutputRef& output : listed)
            if (auto group = std::dynamic_pointer_cast<QLNMultiDevicesOutput>(output);
                group && !outputs.contains(output))
                group->outputsDisappear(outputs);
        emit availableOutputsWillRemove(indexes);
        QList<QLNVideoOutputRef> remaining;
        for (const QLNVideoOutputRef& output : listed)
            if (!outputs.contains(output))
                remaining.append(output);
        {
            std::lock_guard g(m_listLock);
            m_availableOutputs = remaining;
        }
        emit availableOutputsRemoved(indexes);
        NotificationCenter::defaultCenter().post(
            deviceOutputDisappeared, this, {{QLNDeviceControllerOutputsKey, QVariant::fromValue(outputs)}});
    }
    if (groupRemoved)
        saveHFROutputsToUserDefaults();
}

// Names the group before listing it, so that receivers of the insert signals see the final name
// and it is sorted by it. The explicit save is needed because addInputs only starts observing the
// group and does not store it.
std::shared_ptr<QLNMultiDevicesInput>
QLNDeviceController::addMultiDevicesInputWithInputs(const QList<QLNVideoInputRef>& inputs)
{
    std::lock_guard change(m_changeLock); // the name stays unused until the group is listed
    auto group = std::make_shared<QLNMultiDevicesInput>(inputs);
    group->setName(firstUnusedSuffixedString(defaultHFRInputName(), inputNames()));
    addInputs({group});
    saveHFRInputsToUserDefaults();
    return group;
}

// Same course as for inputs, but the name to make unique is the one the new group already has, not
// a default kept by the controller.
std::shared_ptr<QLNMultiDevicesOutput>
QLNDeviceController::addMultiDevicesOutputWithOutputs(const QList<QLNVideoOutputRef>& outputs)
{
    std::lock_guard change(m_changeLock);
    auto group = std::make_shared<QLNMultiDevicesOutput>(outputs);
    group->setName(firstUnusedSuffixedString(group->name(), outputNames()));
    addOutputs({group});
    saveHFROutputsToUserDefaults();
    return group;
}

// Replaces the whole stored array with the groups now listed, in list order; without groups an
// empty array is stored. Stored entries that made no group when loaded therefore vanish at the
// next save.
void QLNDeviceController::saveHFRInputsToUserDefaults()
{
    QVariantList groups;
    for (const QLNVideoInputRef& input : availableInputs())
        if (auto group = std::dynamic_pointer_cast<QLNMultiDevicesInput>(input))
            groups.append(group->dictionaryRepresentation());
    m_defaults.setValue(HighFrameRateInputs, groups);
}

// Reads a snapshot of the outputs and calls the groups without holding the list lock. Like its
// counterpart for inputs, it writes everything anew, not just the group that changed.
void QLNDeviceController::saveHFROutputsToUserDefaults()
{
    QVariantList groups;
    for (const QLNVideoOutputRef& output : availableOutputs())
        if (auto group = std::dynamic_pointer_cast<QLNMultiDevicesOutput>(output))
            groups.append(group->dictionaryRepresentation());
    m_defaults.setValue(HighFrameRateOutputs, groups);
}

namespace
{

// The dictionaries saved under the key; a value that is not an array, or an element that makes
// no group, is logged and left out.
template <typename Group>
QList<std::shared_ptr<Group>> groupsFromDefaults(const UserDefaults& defaults, const QString& key,
                                                 const std::function<void(const QString&)>& log)
{
    QList<std::shared_ptr<Group>> groups;
    const QVariant value = defaults.value(key);
    // A key that was never saved is the normal case at first start and is not logged.
    if (!value.isValid())
        return groups;
    // A list of strings counts as an array too, but its elements are not dictionaries: two strings
    // lead to two warnings below and no group.
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList) {
        log(QStringLiteral("Warning: the user default %1 is not an array (%2); no group restored")
                .arg(key, QString::fromLatin1(value.typeName())));
        return groups;
    }
    const QVariantList list = value.toList();
    for (qsizetype i = 0; i < list.size(); ++i) {
        std::shared_ptr<Group> group;
        // Only a dictionary reaches the group's own reader, which may still return null for it;
        // both cases end in the same warning, and the rest of the list is read on.
        if (list.at(i).typeId() == QMetaType::QVariantMap)
            group = Group::fromDictionaryRepresentation(list.at(i).toMap());
        if (group)
            groups.append(group);
        else
            log(QStringLiteral("Warning: entry %1 of the user default %2 is not a group; skipped")
                    .arg(i)
                    .arg(key));
    }
    return groups;
}

} // namespace

// Adds the restored groups in one call, so they cause one pair of signals and one notification.
// Returning early when there are none avoids the empty notification that addInputs would post.
void QLNDeviceController::loadHFRInputsFromUserDefaults()
{
    const auto groups = groupsFromDefaults<QLNMultiDevicesInput>(
        m_defaults, HighFrameRateInputs, [this](const QString& t) { log(t, 1, false); });
    if (groups.isEmpty())
        return;
    QList<QLNVideoInputRef> inputs(groups.begin(), groups.end());
    addInputs(inputs);
}

// Needs the plug-ins' outputs to be listed already if the groups are to find their members at
// once; the constructor calls it last for that.
void QLNDeviceController::loadHFROutputsFromUserDefaults()
{
    const auto groups = groupsFromDefaults<QLNMultiDevicesOutput>(
        m_defaults, HighFrameRateOutputs, [this](const QString& t) { log(t, 1, false); });
    if (groups.isEmpty())
        return;
    QList<QLNVideoOutputRef> outputs(groups.begin(), groups.end());
    addOutputs(outputs);
}
