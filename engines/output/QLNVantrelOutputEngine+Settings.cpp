// Names, the enabled state and automatic enabling, the user-defaults and dictionary forms,
// warnings, performance values, signposts and the small accessors.
#include <QPointer>
#include <cmath>

#include "engines/frames/QLNEnginesLog.h"
#include "engines/output/QLNVantrelOutputEngine.h"
#include "engines/shared/QLNEnginePod.h"
#include "platform/devices/QLNDeviceType.h"
#include "platform/devices/QLNMultiDevicesOutput.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "session/model/QLNEngineController.h"
#include "session/model/QLNSessionObjectFactory.h"
#include "session/model/QLNVantrelSession.h"

namespace engines
{

// --- names ---

QString QLNVantrelOutputEngine::outputDisplayName() const
{
    std::lock_guard g(m_displayNameLock);
    return m_outputDisplayName;
}

// Takes the device's own name, which shows only while there is no custom one. updateDisplayName
// locks m_displayNameLock again on the same thread, so that mutex has to stay recursive.
void QLNVantrelOutputEngine::setOutputDisplayName(const QString& name)
{
    std::lock_guard g(m_displayNameLock);
    if (name == m_outputDisplayName)
        return;
    m_outputDisplayName = name;
    updateDisplayName();
}

QString QLNVantrelOutputEngine::customOutputDisplayName() const
{
    std::lock_guard g(m_displayNameLock);
    return m_customOutputDisplayName;
}

void QLNVantrelOutputEngine::setCustomOutputDisplayName(const QString& name)
{
    {
        std::lock_guard g(m_displayNameLock);
        // An absent name always counts as different.
        if (m_hasCustomOutputDisplayName && name == m_customOutputDisplayName)
            return;
        // A null name means that there is no custom name. An empty but non-null one counts as set
        // for the comparison above, yet updateDisplayName passes over it just the same.
        m_customOutputDisplayName = name;
        m_hasCustomOutputDisplayName = !name.isNull();
        updateUserDefaults();
        updateDisplayName();
    }
    // Uses displayName() rather than the argument, because after a custom name is removed the
    // group should carry the name that is now in effect.
    if (auto* group = dynamic_cast<QLNMultiDevicesOutput*>(selectedOutput()))
        group->setName(displayName());
    if (QLNVantrelSession* s = session())
        s->updateOutputInfoForOutputEngine(this);
}

QString QLNVantrelOutputEngine::displayName() const
{
    std::lock_guard g(m_displayNameLock);
    return m_displayName;
}

// The custom name wins over the device's. With "Program" as custom name and "Card 1" as device
// name the result is "Program"; removing the custom name brings back "Card 1". When both are empty
// the last name stays.
void QLNVantrelOutputEngine::updateDisplayName()
{
    std::lock_guard g(m_displayNameLock);
    if (!m_customOutputDisplayName.isEmpty())
        setDisplayName(m_customOutputDisplayName);
    else if (!m_outputDisplayName.isEmpty())
        setDisplayName(m_outputDisplayName);
}

void QLNVantrelOutputEngine::setDisplayName(const QString& name)
{
    {
        std::lock_guard g(m_displayNameLock);
        if (name.isEmpty() || name == m_displayName)
            return;
        m_displayName = name;
        // The log's category contains the name, so a new name needs a new log. It is shared so
        // that a pull which copied the pointer under this lock can finish its interval on the old
        // one.
        m_debugLog = std::make_shared<QLNOSLog>(QStringLiteral("com.quillonmedia.Vantrel"),
                                                QStringLiteral("ReplayOutputEngine[%1]").arg(name));
    }
    emit displayNameChanged();
}

QString QLNVantrelOutputEngine::playerDisplayName() const
{
    std::lock_guard g(m_displayNameLock);
    return m_playerDisplayName;
}

QString QLNVantrelOutputEngine::playerUniqueID() const
{
    std::lock_guard g(m_displayNameLock);
    return m_playerUniqueID;
}

QString QLNVantrelOutputEngine::inputUniqueID() const
{
    std::lock_guard g(m_displayNameLock);
    return m_inputUniqueID;
}

// The input's ID goes before the player's when both are stored. These are the remembered IDs, so
// an answer does not prove that a source is routed right now.
QString QLNVantrelOutputEngine::sourceUniqueID() const
{
    std::lock_guard g(m_displayNameLock);
    if (!m_inputUniqueID.isEmpty())
        return m_inputUniqueID;
    if (!m_playerUniqueID.isEmpty())
        return m_playerUniqueID;
    return QString(QLatin1String(""));
}

// --- enabled state ---

void QLNVantrelOutputEngine::setEnabled(bool enabled)
{
    if (enabled == isEnabled())
        return;
    // The delegate is set before the base class enables the output, so that this engine is already
    // in place for whatever the device asks for once enabled.
    if (enabled)
        if (const QLNVideoOutputRef device = selectedOutputRef(); device && device->delegate() != this)
            device->setDelegate(this);
    ::QLNVantrelOutputEngine::setEnabled(enabled);
    // Has to follow the base class call, because the signpost method returns at once while the
    // engine is disabled.
    if (enabled)
        emitSignPostForCurrentSource();
    QLNVantrelSession* s = session();
    // Nothing is stored while the session closes, so a shutdown that disables outputs leaves the
    // saved state alone.
    if (s && !s->isClosingSession()) {
        QLNSessionObjectFactory::shared().application().addOrUpdateOutputToUserDefaults(this);
        s->updateOutputInfoForOutputEngine(this);
    }
}

void QLNVantrelOutputEngine::setEnableDirectLinkOutput(bool enable)
{
    // exchange() answers the former value, so setting the same value again saves nothing, and two
    // threads setting it at once cannot both take the same change for theirs.
    if (m_enableDirectLinkOutput.exchange(enable) == enable)
        return;
    updateUserDefaults();
}

void QLNVantrelOutputEngine::setReadyToBeEnabled(bool ready)
{
    // Signals a transition and not each call, which lets canBeEnabledChanged report the state as
    // often as it likes.
    if (m_readyToBeEnabled.exchange(ready) != ready)
        emit readyToBeEnabledChanged();
}

// May be called again after the selected device changes: the connections to the former device are
// dropped and new ones made. With no device it just reports that the output is not ready.
void QLNVantrelOutputEngine::startObservingDevice()
{
    for (const QMetaObject::Connection& c : std::as_const(m_deviceConnections))
        disconnect(c);
    m_deviceConnections.clear();
    const QLNVideoOutputRef device = selectedOutputRef();
    if (device) {
        QLNVideoOutput* d = device.get();
        // Queued, so the slot runs later on this object's thread. The device may have been
        // replaced by then, which is why it asks for the current one instead of capturing d.
        m_deviceConnections << connect(
            d, &QLNVideoDevice::displayNameChanged, this,
            [this] {
                if (const QLNVideoOutputRef now = selectedOutputRef())
                    setOutputDisplayName(now->displayName());
            },
            Qt::QueuedConnection);
        m_deviceConnections << connect(d, &QLNVideoDevice::canBeEnabledChanged, this,
                                       &QLNVantrelOutputEngine::canBeEnabledChanged, Qt::QueuedConnection);
    }
    // The signal tells of later changes only, so the device's present state has to be taken over
    // by hand.
    canBeEnabledChanged();
    // The defaults do not depend on the device, so this connection is made once and survives later
    // calls. A second one would handle each change twice.
    if (!m_defaultsConnection) {
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        m_defaultsConnection =
            connect(&defaults, &UserDefaults::valueChanged, this, [this](const QString& key) {
                if (key == outputkeys::AllowDeinterlace)
                    m_allowDeinterlace.store(UserDefaults::standardUserDefaults().boolForKey(key));
            });
        // Reads the starting value, since valueChanged reports changes made from now on.
        m_allowDeinterlace.store(defaults.boolForKey(outputkeys::AllowDeinterlace));
    }
}

void QLNVantrelOutputEngine::canBeEnabledChanged()
{
    const QLNVideoOutputRef device = selectedOutputRef();
    const bool ready = device && device->canBeEnabled();
    setReadyToBeEnabled(ready);
    // Enables automatically up to and including the time-out. A device that becomes ready later is
    // reported as ready but waits to be enabled by other means.
    if (ready && !isEnabled() && dispatch::hostTimeSeconds() <= autoEnableTimeOut()) {
        // The enabling is put off to the main queue. By then the engine may be gone or already
        // enabled, so both are tested again there.
        QPointer<QLNVantrelOutputEngine> self(this);
        dispatch::main()->async([self] {
            if (self && !self->isEnabled())
                if (QLNVantrelSession* s = self->session())
                    s->enableOutputEngine(self);
        });
    }
}

// --- user defaults ---

void QLNVantrelOutputEngine::readUserDefaults()
{
    // The entry is a copy taken up front, so a save set off by one of the setters below cannot
    // alter what is still to be read. An output without an entry reads as an empty map.
    const QString id = outputUniqueID();
    const QVariantMap entry =
        UserDefaults::standardUserDefaults().dictionaryForKey(outputkeys::Outputs).value(id).toMap();
    const QVariant directLink = entry.value(outputkeys::EnableDirectLink);
    // An absent key leaves the present setting alone, unlike the texts below, which become null
    // when absent.
    if (directLink.isValid())
        setEnableDirectLinkOutput(directLink.toBool());
    {
        std::lock_guard g(m_displayNameLock);
        // A value of another type gives a null string instead of being converted, so a stored
        // number is not taken for an ID.
        auto text = [&](const QString& key) {
            const QVariant v = entry.value(key);
            return v.typeId() == QMetaType::QString ? v.toString() : QString();
        };
        m_inputUniqueID = text(outputkeys::InputUniqueID);
        m_playerUniqueID = text(outputkeys::PlayerUID);
        m_playerDisplayName = text(outputkeys::PlayerDisplayName);
    }
    // Goes through the setter, outside the lock, so that the display name, a device group's name
    // and the session's output info follow the restored name.
    const QVariant custom = entry.value(outputkeys::CustomDisplayName);
    setCustomOutputDisplayName(custom.typeId() == QMetaType::QString ? custom.toString() : QString());
}

// Quietly does nothing without an output ID, during initialization, without a session or outside
// Live mode, so callers need not check these themselves.
void QLNVantrelOutputEngine::updateUserDefaults()
{
    const QString id = outputUniqueID();
    QLNVantrelSession* s = session();
    if (id.isEmpty() || m_initializing || !s || s->mode() != QLNVantrelSession::Live)
        return;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Reads the whole dictionary, replaces this output's entry and writes it all back, which keeps
    // the entries of the other outputs.
    QVariantMap outputs = defaults.dictionaryForKey(outputkeys::Outputs);
    outputs.insert(id, userDefaultsDictionaryRepresentation());
    defaults.setValue(outputkeys::Outputs, outputs);
    defaults.synchronize();
}

// The result replaces the stored entry as a whole, so a text left out because it is empty also
// disappears from the defaults. The keys are those readUserDefaults looks up, plus the unique ID
// and the display name.
QVariantMap QLNVantrelOutputEngine::userDefaultsDictionaryRepresentation() const
{
    QVariantMap d;
    // Taken a second time when setCustomOutputDisplayName saves while holding it, which again
    // relies on the mutex being recursive.
    std::lock_guard g(m_displayNameLock);
    if (!m_outputUniqueID.isEmpty())
        d.insert(outputkeys::UniqueID, m_outputUniqueID);
    if (!m_displayName.isEmpty())
        d.insert(outputkeys::DisplayName, m_displayName);
    if (!m_customOutputDisplayName.isEmpty())
        d.insert(outputkeys::CustomDisplayName, m_customOutputDisplayName);
    if (!m_inputUniqueID.isEmpty())
        d.insert(outputkeys::InputUniqueID, m_inputUniqueID);
    if (!m_playerDisplayName.isEmpty())
        d.insert(outputkeys::PlayerDisplayName, m_playerDisplayName);
    if (!m_playerUniqueID.isEmpty())
        d.insert(outputkeys::PlayerUID, m_playerUniqueID);
    d.insert(outputkeys::EnableDirectLink, m_enableDirectLinkOutput.load());
    return d;
}

// Describes the output with its device type and enabled state, under keys of its own. The custom
// name and the direct link setting are left to the user-defaults form, so the two are not
// interchangeable.
QVariantMap QLNVantrelOutputEngine::dictionaryRepresentation() const
{
    QVariantMap d;
    {
        std::lock_guard g(m_displayNameLock);
        if (!m_displayName.isEmpty())
            d.insert(QLNOutputEngineDisplayNameKey, m_displayName);
        if (!m_outputUniqueID.isEmpty())
            d.insert(QLNOutputEngineUniqueIDKey, m_outputUniqueID);
        if (!m_playerDisplayName.isEmpty())
            d.insert(QLNOutputEnginePlayerDisplayNameKey, m_playerDisplayName);
        if (!m_playerUniqueID.isEmpty())
            d.insert(QLNOutputEnginePlayerUIDKey, m_playerUniqueID);
        if (!m_inputUniqueID.isEmpty())
            d.insert(QLNOutputEngineInputUniqueIDKey, m_inputUniqueID);
    }
    if (const QLNVideoOutputRef device = selectedOutputRef())
        d.insert(QLNOutputEngineDeviceTypeKey, qlonglong(device->deviceType()));
    d.insert(QLNOutputEngineEnabledKey, isEnabled());
    return d;
}

// --- warnings ---

QStringList QLNVantrelOutputEngine::warnings() const
{
    std::lock_guard g(m_warningsLock);
    return m_warnings;
}

// The lock is released between reading the size and inserting. If the list shrinks in between,
// insertWarnings clamps the position; if it grows, the new warning lands before the later ones.
void QLNVantrelOutputEngine::addWarning(const QString& warning)
{
    qsizetype at = 0;
    {
        std::lock_guard g(m_warningsLock);
        at = m_warnings.size();
    }
    insertWarnings({warning}, at);
}

void QLNVantrelOutputEngine::insertWarnings(const QStringList& warnings, qsizetype index)
{
    if (warnings.isEmpty())
        return;
    {
        std::lock_guard g(m_warningsLock);
        // A position outside the list is moved to its nearest end: in a list of three, 9 becomes 3
        // and -1 becomes 0.
        index = std::clamp<qsizetype>(index, 0, m_warnings.size());
        // Adding i keeps the given order: x and y inserted at 1 into a, b give a, x, y, b.
        for (qsizetype i = 0; i < warnings.size(); ++i)
            m_warnings.insert(index + i, warnings.at(i));
    }
    // Emitted after the lock is released, so slots can read warnings(). The second signal goes out
    // even if the list was already non-empty, so a receiver has to read the value itself.
    emit warningsChanged();
    emit hasWarningsChanged();
}

void QLNVantrelOutputEngine::removeWarningsAtIndexes(qsizetype index, qsizetype count)
{
    {
        std::lock_guard g(m_warningsLock);
        // A range that starts outside the list or covers nothing is ignored, and no signal
        // follows.
        if (index < 0 || count <= 0 || index >= m_warnings.size())
            return;
        // Cuts the count to what the list holds: with five warnings, index 3 and count 10 remove
        // min(10, 2) = 2.
        m_warnings.remove(index, std::min(count, m_warnings.size() - index));
    }
    emit warningsChanged();
    emit hasWarningsChanged();
}

// An empty list gives a count of 0, which removeWarningsAtIndexes ignores, so no signals go out. A
// warning appended after the size was read lies beyond the count and stays.
void QLNVantrelOutputEngine::clearWarnings()
{
    qsizetype n = 0;
    {
        std::lock_guard g(m_warningsLock);
        n = m_warnings.size();
    }
    removeWarningsAtIndexes(0, n);
}

bool QLNVantrelOutputEngine::hasWarnings() const
{
    return !warnings().isEmpty();
}

QString QLNVantrelOutputEngine::warningString() const
{
    return warnings().join(QLatin1Char('\n'));
}

// --- performance ---

void QLNVantrelOutputEngine::updatePerformanceValues()
{
    // In order: disk, decompression, rendering, transfer. The first three come from the player and
    // stay 0 when an input or nothing is routed; the last comes from the device.
    double values[4] = {0, 0, 0, 0};
    {
        std::lock_guard g(m_outputSourceLock);
        if (m_playerSource) {
            values[0] = m_playerSource->diskPerformanceRatio();
            values[1] = m_playerSource->decompressionPerformanceRatio();
            values[2] = m_playerSource->renderingPerformanceRatio();
        }
    }
    if (const QLNVideoOutputRef device = selectedOutputRef())
        values[3] = device->transferPerformanceRatio();
    // Zero and NaN both become 0.001, so a finished reading is never exactly 0 and the receivers
    // get no NaN.
    for (double& v : values)
        if (v == 0 || std::isnan(v))
            v = 0.001;
    // The values are gathered on the calling thread but stored and signalled on the main queue.
    // The guarded pointer covers an engine destroyed before the block runs.
    QPointer<QLNVantrelOutputEngine> self(this);
    dispatch::main()->async([self, r = values[0], d = values[1], n = values[2], t = values[3]] {
        if (!self)
            return;
        self->m_reading = r;
        self->m_decompression = d;
        self->m_rendering = n;
        self->m_transferPerformanceRatio = t;
        emit self->performanceValuesChanged();
    });
}

// -1.0 marks values that have been cleared. An update replaces a plain zero with 0.001, so the two
// states stay distinct until the next one arrives.
void QLNVantrelOutputEngine::clearPerformancePeakValues()
{
    m_reading = m_decompression = m_rendering = m_transferPerformanceRatio = -1.0;
    emit performanceValuesChanged();
}

// --- signposts ---

void QLNVantrelOutputEngine::emitSignPostForCurrentSource()
{
    if (!isEnabled())
        return;
    if (m_sourceIntervalID != 0) {
        // An ID of all ones marks an invalid interval: cleared without an end.
        m_sourceIntervalID = 0;
    }
    // The name only decides whether there is a source to mark. An input goes before a playlist,
    // and an input with an empty name counts as none, which leaves the interval ID at 0.
    QString name;
    {
        std::lock_guard g(m_outputSourceLock);
        if (m_inputEngine)
            name = m_inputEngine->displayName();
        else if (m_playlistPlaybackController)
            name = QStringLiteral("Playlist");
    }
    if (name.isEmpty())
        return;
    m_sourceIntervalID = m_nextIntervalID++;
}

// --- the rest ---

void QLNVantrelOutputEngine::setPod(PodViewController* pod)
{
    // The pull pushes pictures through this same slot from the device thread, while the meter
    // levels load the pod from it on the main queue.
    m_podSlot.store(pod);
}

// Decided by the device's type alone: true for an output that groups several devices, false
// without a device.
bool QLNVantrelOutputEngine::isHFR() const
{
    const QLNVideoOutputRef device = selectedOutputRef();
    return device && device->deviceType() == QLNDeviceTypeMultiDevicesOutput;
}

// Empty for a device that is not a group, so callers can loop over the result without testing the
// type first.
QList<QLNVideoOutputRef> QLNVantrelOutputEngine::subDevices() const
{
    if (auto* group = dynamic_cast<QLNMultiDevicesOutput*>(selectedOutput()))
        return group->outputs();
    return {};
}

void QLNVantrelOutputEngine::simulateReadyToStart()
{
    // Raises the status to 6 from 5 or below and leaves higher values alone, so a device that is
    // further along is not set back.
    if (const QLNVideoOutputRef device = selectedOutputRef(); device && device->status() <= 5)
        device->setStatus(6);
}

void QLNVantrelOutputEngine::debugAction()
{
    const QLNVideoOutputRef device = selectedOutputRef();
    if (!device)
        return;
    // Just raises a flag, because a new anchor needs the device's stream time, which the next pull
    // brings. With the last ready frame 500, stream time 480 and a card buffer of 3, that pull
    // sets the anchor to 500 - 484 = 16 and asks for frame 496. At 5 or below the status is set to
    // 6 instead.
    if (device->status() > 5)
        m_shouldResetECOffset.store(true);
    else
        device->setStatus(6);
}

// False without a session. The selection is kept in the session's engine controller, so there is
// no copy here that could go stale.
bool QLNVantrelOutputEngine::isSelectedOutputEngine() const
{
    QLNVantrelSession* s = session();
    return s && s->engineController().selectedOutputEngine() == this;
}

} // namespace engines
