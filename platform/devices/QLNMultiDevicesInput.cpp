/*
 * Runs several inputs as one. Starting the group passes its display mode to each attached member
 * and starts it, and the members' frames come back through the private delegate methods as one
 * stream with a single frame count. Two lists carry the state: the saved identifiers, which fix
 * the phases, and the inputs attached now, which may be fewer. Appearing and disappearing inputs
 * change just the second list, while removeInput changes both. Members are started, stopped and
 * rewired outside m_stateLock, on copies of the list.
 */
#include "platform/devices/QLNMultiDevicesInput.h"

#include <QUuid>

namespace
{
const QString kName = QStringLiteral("name");
const QString kUniqueID = QStringLiteral("uniqueID");
const QString kMembers = QStringLiteral("inputUniqueIDs");
} // namespace

QLNMultiDevicesInput::QLNMultiDevicesInput(QString name, QString uniqueID, QStringList memberIDs)
    : QLNVideoInput(std::move(name), std::move(uniqueID), QLNDeviceTypeMultiDevicesInput),
      m_memberIDs(std::move(memberIDs))
{
    // The name is part of the saved dictionary, so a rename counts as a change of it.
    connect(this, &QLNVideoInput::nameChanged, this, &QLNMultiDevicesInput::dictionaryRepresentationChanged);
}

QLNMultiDevicesInput::QLNMultiDevicesInput(const QList<QLNVideoInputRef>& inputs, QObject* parent)
    : QLNMultiDevicesInput(QStringLiteral("HFR Input"), QUuid::createUuid().toString(QUuid::WithoutBraces),
                           {})
{
    setParent(parent);
    for (const QLNVideoInputRef& input : inputs)
        if (input) {
            // The identifier goes in before attach, which looks the phase up in m_memberIDs: the
            // first input gets 0, the second 1. In the other order the lookup would give -1.
            m_memberIDs << input->uniqueID();
            attach(input);
        }
}

std::shared_ptr<QLNMultiDevicesInput> QLNMultiDevicesInput::fromDictionaryRepresentation(const QVariantMap& d)
{
    if (!d.value(kMembers).canConvert<QStringList>() || d.value(kUniqueID).toString().isEmpty())
        return nullptr;
    // The constructor is private, so std::make_shared can't reach it. The new group knows its
    // identifiers but has no inputs until inputsDidAppear attaches them.
    return std::shared_ptr<QLNMultiDevicesInput>(new QLNMultiDevicesInput(
        d.value(kName).toString(), d.value(kUniqueID).toString(), d.value(kMembers).toStringList()));
}

QLNMultiDevicesInput::~QLNMultiDevicesInput()
{
    removeAllInputs();
}

QVariantMap QLNMultiDevicesInput::dictionaryRepresentation() const
{
    const QString n = name();
    std::lock_guard g(m_stateLock);
    return QVariantMap{{kName, n}, {kUniqueID, uniqueID()}, {kMembers, m_memberIDs}};
}

QList<QLNVideoInputRef> QLNMultiDevicesInput::inputs() const
{
    std::lock_guard g(m_stateLock);
    return m_inputs;
}

QStringList QLNMultiDevicesInput::inputUniqueIDs() const
{
    std::lock_guard g(m_stateLock);
    return m_memberIDs;
}

void QLNMultiDevicesInput::attach(const QLNVideoInputRef& input)
{
    {
        std::lock_guard g(m_stateLock);
        for (const QLNVideoInputRef& i : m_inputs)
            if (i == input)
                return;
        m_inputs.append(input);
    }
    input->setMultiDevicesInput(this);
    // The phase is the position in the saved list, not among the attached inputs: with A, B, C
    // saved and just C attached, C gets 2.
    input->setHfrPhase(int(m_memberIDs.indexOf(input->uniqueID())));
}

void QLNMultiDevicesInput::inputsDidAppear(const QList<QLNVideoInputRef>& inputs)
{
    for (const QLNVideoInputRef& input : inputs)
        if (input && inputUniqueIDs().contains(input->uniqueID()))
            attach(input);
}

void QLNMultiDevicesInput::inputsDisappear(const QList<QLNVideoInputRef>& inputs)
{
    for (const QLNVideoInputRef& input : inputs) {
        bool removed = false;
        {
            std::lock_guard g(m_stateLock);
            // m_memberIDs stays as it is, so the input can rejoin later with the same phase.
            // Inputs that were not attached are left untouched.
            removed = m_inputs.removeOne(input);
        }
        if (removed) {
            input->setDelegate(nullptr);
            input->setMultiDevicesInput(nullptr);
            input->setHfrPhase(-1);
        }
    }
}

void QLNMultiDevicesInput::removeInput(const QLNVideoInputRef& input)
{
    if (!input)
        return;
    bool forgotten = false;
    {
        std::lock_guard g(m_stateLock);
        // The identifier must go before the phases are dealt out again: taking A from A, B, C
        // moves B from 1 to 0 and C from 2 to 1.
        forgotten = m_memberIDs.removeAll(input->uniqueID()) > 0;
    }
    inputsDisappear({input});
    // The remaining members take their new phases.
    for (const QLNVideoInputRef& member : inputs())
        member->setHfrPhase(int(inputUniqueIDs().indexOf(member->uniqueID())));
    // Also emitted when the input was saved but not attached. The lock is free by now, so a slot
    // may read dictionaryRepresentation.
    if (forgotten)
        emit dictionaryRepresentationChanged();
}

void QLNMultiDevicesInput::removeAllInputs()
{
    QList<QLNVideoInputRef> members;
    {
        std::lock_guard g(m_stateLock);
        members.swap(m_inputs);
    }
    for (const QLNVideoInputRef& input : members) {
        // A delegate other than this group stays in place.
        if (input->delegate() == this)
            input->setDelegate(nullptr);
        input->setMultiDevicesInput(nullptr);
        input->setHfrPhase(-1);
    }
}

bool QLNMultiDevicesInput::startCapture(Error* error)
{
    const QList<QLNVideoInputRef> members = inputs();
    if (members.isEmpty()) {
        setError(error, Error::make(QStringLiteral("QLNVideoInputErrorDomain"), 2,
                                    QStringLiteral("%1 has no input").arg(name())));
        notifyFailedToStart();
        return false;
    }
    m_frameCount = 0;
    for (const QLNVideoInputRef& input : members) {
        input->applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(selectedDisplayMode());
        // Set before the start, so that a member's first frame already reaches the group.
        input->setDelegate(this);
        if (!input->startCapture(error)) {
            // One failure stops the whole group, including members whose turn had not come.
            for (const QLNVideoInputRef& started : members)
                started->stopCaptureWithReason(QStringLiteral("group member failed to start"));
            notifyFailedToStart();
            return false;
        }
    }
    setRunning(true);
    notifyDidStart();
    return true;
}

void QLNMultiDevicesInput::stopCaptureWithReason(const QString& reason)
{
    for (const QLNVideoInputRef& input : inputs())
        input->stopCaptureWithReason(reason);
    setRunning(false);
}

void QLNMultiDevicesInput::videoInputDidProduceVideoBuffer(QLNVideoInput*, const SampleBufferRef& video,
                                                           const SampleBufferRef& audio,
                                                           const SampleBufferRef& captions,
                                                           const QLNTimeValue* timecode, double systemTime,
                                                           double frameAbsoluteTime, uint64_t)
{
    // Numbering and delivery share one lock, so frames leave in the order of their numbers. The
    // member's own index is ignored: two members each sending 0, 1 in turn come out as 0, 1, 2, 3.
    std::lock_guard g(m_deliveryLock);
    deliverFrame(video, audio, captions, timecode, systemTime, frameAbsoluteTime, m_frameCount++);
}

void QLNMultiDevicesInput::videoInputLogMessage(QLNVideoInput*, const QString& text, int level, bool show)
{
    logMessage(text, level, show);
}
