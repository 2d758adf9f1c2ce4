/*
 * Ties a named, stored source to a capture device: it keeps the settings, starts and stops the
 * device and passes its frames to the live sessions. Frames arrive through the delegate calls on
 * the caller's thread, while device signals and warnings hop to the main queue. m_lock covers
 * input changes and capture control and is taken again by nested calls, so it must be recursive.
 * m_stateLock guards the plain fields, m_inputLock the device reference and m_sessionsLock the
 * session list. Field setters emit their signals after releasing m_stateLock, so a handler can
 * read the new value.
 */
#include "media/live/QLNLiveSource.h"

#include <cstdio>

#include "core/log/QLNAlertUtilities.h"
#include "core/log/QLNLogController.h"
#include "media/live/QLNLiveSourceDelegate.h"
#include "media/sessions/QLNLiveInputSession.h"
#include "platform/captions/QLNVANCPacket.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/VariantNumbers.h"
#include "playout/devices/QLNDeviceController.h"

namespace
{

// Booleans count as numbers here, so a stored true is accepted for "enabled"; characters do not.
bool isLiveSourceNumber(const QVariant& v)
{
    return isNumberVariant(v, VariantBooleans::AreNumbers, VariantCharacters::AreNotNumbers);
}

bool isLiveSourceString(const QVariant& v)
{
    return v.typeId() == QMetaType::QString;
}

bool isLiveSourceDictionary(const QVariant& v)
{
    return v.typeId() == QMetaType::QVariantMap;
}

void liveSourceSystemLog(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

} // namespace

// Each constructor calls this, and call_once makes the registration happen a single time even when
// sources are made on several threads.
void QLNLiveSource::initialize()
{
    static std::once_flag once;
    std::call_once(once, [] {
        UserDefaults::standardUserDefaults().registerDefaults(
            {{liveInputBufferSize, 5}, {actionWaitTimeout, 1.0}});
    });
}

QLNLiveSource::QLNLiveSource()
{
    initialize();
}

// The dictionary is applied after make_shared, not in the constructor: setIsEnabled uses
// postToMain, which needs weak_from_this, and that is empty until a shared_ptr owns the object.
std::shared_ptr<QLNLiveSource> QLNLiveSource::sourceWithDictionary(const QVariantMap& dictionary)
{
    auto source = std::make_shared<QLNLiveSource>();
    source->applyDictionary(dictionary);
    return source;
}

std::shared_ptr<QLNLiveSource> QLNLiveSource::sourceWithJSONDictionary(const QVariantMap& json)
{
    auto source = std::make_shared<QLNLiveSource>();
    source->updateWithJSONDictionary(json);
    return source;
}

QLNLiveSource::~QLNLiveSource()
{
    // In a destructor weak_from_this has already expired, so the calls below can post nothing to
    // the main queue. stopCaptureWithReason also clears the device's delegate pointer, which would
    // otherwise outlive this object.
    std::lock_guard lk(m_lock);
    for (const QMetaObject::Connection& c : m_inputObservations)
        QObject::disconnect(c);
    m_inputObservations.clear();
    // Only the capture this source runs: another source may hold the same input.
    const QLNVideoInputRef i = input();
    if (i && i->delegate() == this)
        stopCaptureWithReason(QStringLiteral("Live source dealloc"));
}

// --- dictionary and JSON forms ---

void QLNLiveSource::applyDictionary(const QVariantMap& d)
{
    if (const QVariant v = d.value(QStringLiteral("displayName")); isLiveSourceString(v))
        setDisplayName(v.toString());
    if (const QVariant v = d.value(QStringLiteral("inputUniqueID")); isLiveSourceString(v))
        setInputUniqueID(v.toString());
    if (const QVariant v = d.value(QStringLiteral("inputDisplayName")); isLiveSourceString(v))
        setInputDisplayName(v.toString());
    if (const QVariant v = d.value(QStringLiteral("DeviceType")); isLiveSourceNumber(v))
        setDeviceType(v.toLongLong());
    if (const QVariant v = d.value(QStringLiteral("inputSettings")); isLiveSourceDictionary(v))
        setInputSettings(v.toMap());
    if (const QVariant v = d.value(QStringLiteral("shouldProcessVANCTriggers")); isLiveSourceNumber(v))
        setShouldProcessVANCTriggers(v.toBool());
    if (const QVariant v = d.value(QStringLiteral("connectionDescription")); isLiveSourceString(v))
        setLastKnownConnectionDescription(v.toString());
    if (const QVariant v = d.value(QStringLiteral("enabled")); isLiveSourceNumber(v))
        setIsEnabled(v.toBool());
}

QVariantMap QLNLiveSource::dictionaryRepresentation() const
{
    QVariantMap d;
    // One lock covers all the fields below, which are read directly because the getters would take
    // m_stateLock again.
    std::lock_guard lk(m_stateLock);
    // Tests for null, not for empty: a name set to "" is saved as "", while one that was never set
    // is left out.
    if (!m_displayName.isNull())
        d.insert(QStringLiteral("displayName"), m_displayName);
    if (!m_inputUniqueID.isNull())
        d.insert(QStringLiteral("inputUniqueID"), m_inputUniqueID);
    if (!m_inputDisplayName.isNull())
        d.insert(QStringLiteral("inputDisplayName"), m_inputDisplayName);
    d.insert(QStringLiteral("DeviceType"), qlonglong(m_deviceType.load()));
    d.insert(QStringLiteral("enabled"), m_isEnabled.load());
    d.insert(QStringLiteral("shouldProcessVANCTriggers"), m_shouldProcessVANCTriggers.load());
    if (!m_inputSettings.isEmpty())
        d.insert(QStringLiteral("inputSettings"), m_inputSettings);
    if (!m_lastKnownConnectionDescription.isEmpty())
        d.insert(QStringLiteral("connectionDescription"), m_lastKnownConnectionDescription);
    return d;
}

// Reads fewer keys than JSONDictionary writes: "input_unique_id" is ignored here, so JSON cannot
// change which device the source names.
void QLNLiveSource::updateWithJSONDictionary(const QVariantMap& json)
{
    if (const QVariant v = json.value(QStringLiteral("display_name")); isLiveSourceString(v))
        setDisplayName(v.toString());
    if (const QVariant v = json.value(QStringLiteral("input_description")); isLiveSourceString(v))
        setInputDescription(v.toString());
    if (const QVariant v = json.value(QStringLiteral("enabled")); isLiveSourceNumber(v))
        setIsEnabled(v.toBool());
}

QVariantMap QLNLiveSource::JSONDictionary() const
{
    QVariantMap j;
    // Each getter locks by itself, so during a change these values may come from different
    // moments.
    const QString name = displayName(), id = inputUniqueID(), description = inputDescription();
    if (!name.isEmpty())
        j.insert(QStringLiteral("display_name"), name);
    if (!id.isEmpty())
        j.insert(QStringLiteral("input_unique_id"), id);
    if (!description.isEmpty())
        j.insert(QStringLiteral("input_description"), description);
    j.insert(QStringLiteral("enabled"), isEnabled());
    return j;
}

QSet<QString> QLNLiveSource::keysForValuesToObserveForRemote()
{
    return {QStringLiteral("displayName"), QStringLiteral("inputDescription")};
}

QString QLNLiveSource::stringFromValidationErrorReason(int32_t reason)
{
    switch (reason) {
    case 12:
        return QStringLiteral("Live source is not available");
    case 13:
        return QStringLiteral("Live source disabled");
    case 14:
        return QStringLiteral("Live capture not started");
    case 15:
        return QStringLiteral("Live input format is not valid");
    // Any other reason gives a null string, so callers can tell an unknown code from a text.
    default:
        return QString();
    }
}

// --- connecting, enabling, capture ---

void QLNLiveSource::setInput(const QLNVideoInputRef& i, const QVariantMap& settings)
{
    std::lock_guard lk(m_lock);
    // Compared before setInputSettings below overwrites the old value.
    const bool sameSettings = [&] {
        std::lock_guard s(m_stateLock);
        return m_inputSettings == settings;
    }();
    const QLNVideoInputRef current = input();
    if (i != current) {
        if (i) {
            setInputDisplayName(i->name());
            // Another device has another connection, so the old description is cleared first. With
            // an empty one, checkIfConnectionDescriptionChanged stores the new text without
            // raising the alert.
            if (i->uniqueID() != inputUniqueID()) {
                setLastKnownConnectionDescription(QLatin1String(""));
                setInputUniqueID(i->uniqueID());
            }
            setDeviceType(i->deviceType());
        }
        postToMain([](QLNLiveSource& self) { self.setLastWarningMessage(QString()); });
        // Has to come before m_input is replaced: stopCaptureWithReason acts on input(), so after
        // the swap it would stop the new device and leave the old one running.
        if (isEnabled() && current && current->isRunning())
            stopCaptureWithReason(QStringLiteral("Changing selected input"));
        {
            std::lock_guard g(m_inputLock);
            m_input = i;
        }
        observeInput(i);
        emit inputChanged();
        if (i) {
            std::lock_guard s(m_sessionsLock);
            if (m_inputSessions.empty())
                i->setIgnoreLogs(true);
        }
    } else if (sameSettings) {
        updateInputDescription(); // a source loaded without its input still shows " <Missing>"
        return;
    }
    setInputSettings(settings);
    if (i)
        i->setSettingsDictionary(settings);
    if (isEnabled() && i) {
        // A device that is already running has to be restarted, as startCapture alone would not
        // stop it first to take the new settings.
        if (i->isRunning())
            restartCapture();
        else
            startCapture();
    }
    updateInputDescription();
}

QLNVideoInputRef QLNLiveSource::input() const
{
    std::lock_guard g(m_inputLock);
    return m_input;
}

// Capture starts or stops only on a real change, but the warning is cleared and the connection
// checked on each call. The result of startCapture is not used: a source whose start failed stays
// enabled and shows the failure as its last warning.
void QLNLiveSource::setIsEnabled(bool enabled)
{
    {
        std::lock_guard lk(m_lock);
        // Queued before capture starts. The main queue runs blocks in order, so a warning posted
        // by a failed start comes after this and is not wiped.
        postToMain([](QLNLiveSource& self) { self.setLastWarningMessage(QString()); });
        if (enabled != m_isEnabled.load()) {
            m_isEnabled.store(enabled);
            emit isEnabledChanged();
            if (const QLNVideoInputRef i = input()) {
                if (enabled && !i->isRunning())
                    startCapture();
                else if (!enabled && i->isRunning())
                    stopCaptureWithReason(QStringLiteral("Live source disabled"));
            }
        }
        checkIfConnectionDescriptionChanged();
    }
}

bool QLNLiveSource::startCapture()
{
    std::lock_guard lk(m_lock);
    const QLNVideoInputRef i = input();
    if (!i)
        return false;
    const QVariantMap settings = inputSettings();
    // Set before the start, so that messages and frames the device sends while starting already
    // reach this source.
    i->setDelegate(this);
    i->setSettingsDictionary(settings);
    QStringList pairs;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        pairs << QStringLiteral("%1 = %2").arg(it.key(), it.value().toString());
    logMessage(QStringLiteral("Start capture: {%1}").arg(pairs.join(QStringLiteral("; "))), 2, false);
    Error error;
    const bool started = i->startCapture(&error);
    // Level 0 also makes the text the last warning, see logMessage. An error without a description
    // is dropped there.
    if (!started)
        logMessage(error.localizedDescription(), 0, true);
    return started;
}

void QLNLiveSource::stopCaptureWithReason(const QString& reason)
{
    std::lock_guard lk(m_lock);
    logMessage(QStringLiteral("Stop capture (%1)").arg(reason), 2, false);
    if (const QLNVideoInputRef i = input()) {
        // Cleared before the stop, so the device no longer has this source as its delegate while
        // it shuts down.
        i->setDelegate(nullptr);
        i->stopCaptureWithReason(reason);
    }
}

void QLNLiveSource::restartCapture()
{
    std::lock_guard lk(m_lock);
    const QLNVideoInputRef i = input();
    if (!i)
        return;
    if (isEnabled() && i->isRunning())
        i->stopCaptureWithReason(QStringLiteral("Restart capture requested"));
    postToMain([](QLNLiveSource& self) { self.setLastWarningMessage(QString()); });
    // Asks again after the stop: a device that still reports itself running is not started a
    // second time. A stopped device of an enabled source is simply started.
    if (isEnabled() && !i->isRunning())
        startCapture();
}

// --- sessions and frames ---

void QLNLiveSource::addLiveSession(const std::shared_ptr<QLNLiveInputSession>& session)
{
    if (!session)
        return;
    size_t count = 0;
    {
        std::lock_guard s(m_sessionsLock);
        // Checked before the push, so only the first session turns the device's logs on;
        // removeLiveSession turns them off again with the last one. The list is not searched for
        // duplicates: a session added twice gets each frame twice and has to be removed twice.
        if (m_inputSessions.empty())
            if (const QLNVideoInputRef i = input())
                i->setIgnoreLogs(false);
        m_inputSessions.push_back(session);
        count = m_inputSessions.size();
    }
    logMessage(QStringLiteral("LiveSource (%1): New session added (count: %2)").arg(displayName()).arg(count),
               2, false);
}

void QLNLiveSource::removeLiveSession(const QLNLiveInputSession* session)
{
    size_t count = 0;
    bool removed = false;
    std::shared_ptr<QLNLiveInputSession> keep; // released after the lock: its teardown may run here
    {
        std::lock_guard s(m_sessionsLock);
        // The pointer is only compared, never followed, so an unknown or null session changes
        // nothing and logs nothing.
        for (auto it = m_inputSessions.begin(); it != m_inputSessions.end(); ++it)
            if (it->get() == session) {
                keep = std::move(*it);
                m_inputSessions.erase(it);
                removed = true;
                break;
            }
        if (removed && m_inputSessions.empty())
            if (const QLNVideoInputRef i = input())
                i->setIgnoreLogs(true);
        count = m_inputSessions.size();
    }
    if (removed)
        logMessage(
            QStringLiteral("LiveSource (%1): Session removed (count: %2)").arg(displayName()).arg(count), 2,
            false);
}

int QLNLiveSource::liveSessionCount() const
{
    std::lock_guard s(m_sessionsLock);
    return int(m_inputSessions.size());
}

// Called by the device for each frame. The session lock is held through the whole delivery, so
// removeLiveSession waits until the frame has been handed out, and a slow session delays the ones
// after it. A session must not add or remove sessions from inside this call, since the list is
// being walked.
void QLNLiveSource::videoInputDidProduceVideoBuffer(QLNVideoInput*, const SampleBufferRef& videoBuffer,
                                                    const SampleBufferRef& audioBuffer,
                                                    const SampleBufferRef& closedCaptionBuffer,
                                                    const QLNTimeValue* timecode, double, double, uint64_t)
{
    if (m_shouldProcessVANCTriggers.load())
        processVANCsFromCCSampleBuffer(closedCaptionBuffer);
    m_lastReceivedFrameTime.store(dispatch::hostTimeSeconds());
    std::lock_guard s(m_sessionsLock);
    for (const std::shared_ptr<QLNLiveInputSession>& session : m_inputSessions)
        session->inputDidProduceVideoBuffer(videoBuffer, audioBuffer, closedCaptionBuffer, timecode);
}

void QLNLiveSource::processVANCsFromCCSampleBuffer(const SampleBufferRef& sampleBuffer)
{
    if (!sampleBuffer)
        return;
    // Only SCTE 104 packets are posted, others are passed over. The notification carries a bare
    // pointer that adds no reference of its own.
    for (const QLNVANCPacketRef& packet : QLNVANCPacket::VANCPacketsWithCMSampleBuffer(sampleBuffer))
        if (packet && packet->packetType() == QLNVANCPacket::PacketTypeSCTE104)
            NotificationCenter::defaultCenter().post(LiveSourceDidReceiveSCTEPacket, packet.get());
}

void QLNLiveSource::videoInputLogMessage(QLNVideoInput*, const QString& text, int level, bool show)
{
    // Device messages follow the same rule as the source's own: level 0 or 1 also becomes the last
    // warning.
    logMessage(text, level, show);
}

// Only logs the change. The stored display mode is updated through selectedDisplayModeChanged,
// connected in observeInput.
void QLNLiveSource::videoInputDisplayModeDidChange(QLNVideoInput*, const QLNDisplayModeRef& mode)
{
    logMessage(QStringLiteral("LiveSource (%1): Input format did change %2")
                   .arg(displayName(), mode ? mode->name() : QString()),
               2, false);
}

void QLNLiveSource::videoInputAudioFormatWillChange(QLNVideoInput*, const FormatDescriptionRef&)
{
    logMessage(QStringLiteral("Input audio format will change (not yet implemented)"), 2, false);
}

void QLNLiveSource::videoInputAudioFormatDidChange(QLNVideoInput*, const FormatDescriptionRef&)
{
    logMessage(QStringLiteral("Input audio format did change (not yet implemented)"), 2, false);
}

// --- description, observation, connection check, logging ---

void QLNLiveSource::updateInputDescription()
{
    const QString name = inputDisplayName();
    QString description = QLatin1String("");
    if (!name.isEmpty()) {
        description = name;
        const QLNVideoInputRef i = input();
        const QVariantMap settings = inputSettings();
        QString mode;
        if (settings.value(QLNVideoInputAutoDetectInputFormatKey).toBool()) {
            // With auto-detection the mode comes from the device, or from the last stored mode
            // when there is no device. The mode name in the settings counts only when detection is
            // off.
            const QLNDisplayModeRef selected = i ? i->selectedDisplayMode() : inputDisplayMode();
            if (selected)
                mode = selected->name();
        } else {
            mode = settings.value(QLNVideoInputDisplayModeNameKey).toString();
        }
        if (!mode.isEmpty())
            description += QStringLiteral(" (%1)").arg(mode);
        if (!i)
            description += QStringLiteral(" <Missing>");
    }
    setInputDescription(description);
}

void QLNLiveSource::observeInput(const QLNVideoInputRef& i)
{
    // Drops the connections to the previous device first, or its signals would go on triggering
    // handlers here. m_inputObservations has no lock of its own; setInput and the destructor touch
    // it under m_lock.
    for (const QMetaObject::Connection& c : m_inputObservations)
        QObject::disconnect(c);
    m_inputObservations.clear();
    const std::weak_ptr<QLNLiveSource> weak = weak_from_this();
    // Makes a callable that queues the given handler on the main queue. The weak reference is
    // locked only when the block runs, so a queued block does not keep the source alive.
    const auto follow = [weak](void (QLNLiveSource::*handler)()) {
        return [weak, handler] {
            dispatch::main()->async([weak, handler] {
                if (const std::shared_ptr<QLNLiveSource> self = weak.lock())
                    (self.get()->*handler)();
            });
        };
    };
    if (i) {
        // Direct: the device emits from its own threads; the handlers hop to the main queue and
        // hold the source weakly, so a late signal finds nothing to do.
        m_inputObservations.push_back(QObject::connect(i.get(), &QLNVideoDevice::isRunningChanged, i.get(),
                                                       follow(&QLNLiveSource::inputRunningDidChange),
                                                       Qt::DirectConnection));
        m_inputObservations.push_back(
            QObject::connect(i.get(), &QLNVideoDevice::selectedDisplayModeChanged, i.get(),
                             follow(&QLNLiveSource::inputDisplayModeDidChange), Qt::DirectConnection));
        m_inputObservations.push_back(QObject::connect(
            i.get(), &QLNVideoDevice::connectionDescriptionChanged, i.get(),
            follow(&QLNLiveSource::inputConnectionDescriptionDidChange), Qt::DirectConnection));
    }
    // A new input changes every observed value at once.
    follow (&QLNLiveSource::inputDisplayModeDidChange)();
    follow (&QLNLiveSource::inputRunningDidChange)();
    follow (&QLNLiveSource::inputConnectionDescriptionDidChange)();
}

void QLNLiveSource::inputRunningDidChange()
{
    // Asks for the input when it runs, not when the signal was sent, so a late signal from a
    // replaced device still reports the state of the present one.
    const QLNVideoInputRef i = input();
    setInputIsRunning(i && i->isRunning());
    updateInputDescription();
}

void QLNLiveSource::inputDisplayModeDidChange()
{
    const QLNVideoInputRef i = input();
    setInputDisplayMode(i ? i->selectedDisplayMode() : nullptr);
    updateInputDescription();
}

void QLNLiveSource::inputConnectionDescriptionDidChange()
{
    if (isEnabled())
        checkIfConnectionDescriptionChanged();
}

// Raises an alert when an enabled source finds its device on another connection than the one
// stored. With "A" stored and "B" reported it alerts once and stores "B", so the next check finds
// them equal. With nothing stored, "B" is kept silently.
void QLNLiveSource::checkIfConnectionDescriptionChanged()
{
    const QLNVideoInputRef i = input();
    if (!isEnabled() || !i)
        return;
    const QString n = i->connectionDescription();
    const QString o = lastKnownConnectionDescription();
    // An empty description from the device is no news: the stored one is kept for a later
    // comparison.
    if (n.isEmpty() || n == o)
        return;
    if (!o.isEmpty()) {
        const QString title = inputDisplayName();
        const QString text =
            QStringLiteral(
                "Input connection changed from last time you use this live source. Chaging from: %1 to %2")
                .arg(o, n);
        liveSourceSystemLog(QStringLiteral("!!!!! starting alert runModal \"%1: %2\"").arg(title, text));
        // Queued: this may run under the source's lock, and the operator is never waited for.
        QLNAlertUtilities::postAlertPanelWithStyle(QLNAlertUtilities::Critical, title, text, {});
    }
    // Stored before the delegate is told, so a delegate that reads the property back gets the new
    // text.
    setLastKnownConnectionDescription(n);
    if (QLNLiveSourceDelegate* d = delegate())
        d->liveSourceDidUpdateLastKnownConnectionDescriptionTo(this, n);
}

void QLNLiveSource::logMessage(const QString& text, int level, bool show)
{
    if (text.isEmpty())
        return;
    // Levels 0 and 1 also become the warning shown for the source. It is set on the main queue, as
    // this can be called from a device thread.
    if (level <= 1)
        postToMain([text](QLNLiveSource& self) { self.setLastWarningMessage(text); });
    // The getters take m_stateLock, so logMessage is called without holding it.
    writeTechnicalLog(
        QStringLiteral("Live Source \"%1\" using %2: %3").arg(displayName(), inputDisplayName(), text), level,
        show);
}

void QLNLiveSource::writeTechnicalLog(const QString& text, int level, bool show)
{
    QLNLogController::sharedLogController().logMessage(text, level, show);
}

void QLNLiveSource::postToMain(std::function<void(QLNLiveSource&)> block)
{
    const std::weak_ptr<QLNLiveSource> weak = weak_from_this();
    if (weak.expired())
        return; // not made shared (or going away): nothing observes its display state
    dispatch::main()->async([weak, block = std::move(block)] {
        // The strong reference keeps the source alive while the block runs. It may be the last
        // one, in which case the destructor runs here, on the main queue.
        if (const std::shared_ptr<QLNLiveSource> self = weak.lock())
            block(*self);
    });
}

// --- fields ---

#define QLN_LIVE_SOURCE_TEXT(getter, setter, member, signal)                                                 \
    QString QLNLiveSource::getter() const                                                                    \
    {                                                                                                        \
        std::lock_guard lk(m_stateLock);                                                                     \
        return member;                                                                                       \
    }                                                                                                        \
    void QLNLiveSource::setter(const QString& value)                                                         \
    {                                                                                                        \
        {                                                                                                    \
            std::lock_guard lk(m_stateLock);                                                                 \
            if (member == value && member.isNull() == value.isNull())                                        \
                return;                                                                                      \
            member = value;                                                                                  \
        }                                                                                                    \
        emit signal();                                                                                       \
    }

// The setters compare null as well as value, because Qt treats a null and an empty QString as
// equal: going from null to "" counts as a change. dictionaryRepresentation relies on that
// difference.
QLN_LIVE_SOURCE_TEXT(inputUniqueID, setInputUniqueID, m_inputUniqueID, inputUniqueIDChanged)
QLN_LIVE_SOURCE_TEXT(inputDisplayName, setInputDisplayName, m_inputDisplayName, inputDisplayNameChanged)
QLN_LIVE_SOURCE_TEXT(inputDescription, setInputDescription, m_inputDescription, inputDescriptionChanged)
QLN_LIVE_SOURCE_TEXT(lastKnownConnectionDescription, setLastKnownConnectionDescription,
                     m_lastKnownConnectionDescription, lastKnownConnectionDescriptionChanged)
#undef QLN_LIVE_SOURCE_TEXT

QString QLNLiveSource::displayName() const
{
    std::lock_guard lk(m_stateLock);
    return m_displayName;
}

void QLNLiveSource::setDisplayName(const QString& name)
{
    {
        std::lock_guard lk(m_stateLock);
        // Unlike the setters above, this takes null and empty as the same, so setting "" on a name
        // that was never set leaves it null and emits nothing.
        if (m_displayName == name)
            return;
        m_displayName = name;
    }
    emit displayNameChanged();
    emit readOnlyDisplayNameChanged();
}

void QLNLiveSource::setDeviceType(int64_t type)
{
    // The exchange stores the type and returns the old one in a single step, so of two threads
    // setting the same new type only one emits. The logo signal goes along because the image is
    // looked up from the type.
    if (m_deviceType.exchange(type) == type)
        return;
    emit deviceTypeChanged();
    emit inputDeviceLogoImageChanged();
}

QImage QLNLiveSource::inputDeviceLogoImage() const
{
    return QLNDeviceController::deviceLogoImageForDeviceType(deviceType());
}

QVariantMap QLNLiveSource::inputSettings() const
{
    std::lock_guard lk(m_stateLock);
    return m_inputSettings;
}

void QLNLiveSource::setInputSettings(const QVariantMap& settings)
{
    {
        std::lock_guard lk(m_stateLock);
        if (m_inputSettings == settings)
            return;
        m_inputSettings = settings;
    }
    emit inputSettingsChanged();
}

QString QLNLiveSource::lastWarningMessage() const
{
    std::lock_guard lk(m_stateLock);
    return m_lastWarningMessage;
}

// The callers in this class come through postToMain, so the signals are emitted on the main queue.
// A null message means no warning, and repeating the same text emits nothing.
void QLNLiveSource::setLastWarningMessage(const QString& message)
{
    {
        std::lock_guard lk(m_stateLock);
        if (m_lastWarningMessage == message && m_lastWarningMessage.isNull() == message.isNull())
            return;
        m_lastWarningMessage = message;
    }
    emit lastWarningMessageChanged();
    emit hasWarningChanged();
    emit warningToolTipChanged();
}

QLNDisplayModeRef QLNLiveSource::inputDisplayMode() const
{
    std::lock_guard lk(m_stateLock);
    return m_inputDisplayMode;
}

void QLNLiveSource::setInputDisplayMode(const QLNDisplayModeRef& mode)
{
    {
        std::lock_guard lk(m_stateLock);
        if (m_inputDisplayMode == mode)
            return;
        m_inputDisplayMode = mode;
    }
    emit inputDisplayModeChanged();
}

void QLNLiveSource::setInputIsRunning(bool running)
{
    if (m_inputIsRunning.exchange(running) != running)
        emit inputIsRunningChanged();
}

QString QLNLiveSource::errorString() const
{
    std::lock_guard lk(m_stateLock);
    return m_errorString;
}

// Emits no signal, unlike the setters above, so a reader has to ask for the text.
void QLNLiveSource::setErrorString(const QString& text)
{
    std::lock_guard lk(m_stateLock);
    m_errorString = text;
}
