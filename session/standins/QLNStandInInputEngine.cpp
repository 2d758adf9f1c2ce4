/*
 * Records one capture device for a session through a private Recorder, which is both the recorder
 * engine and the delegate it calls back. Binding a device copies its identity into the engine, so
 * display names and the saved dictionary keep working once the device is gone. A start adds its
 * own keys to the caller's settings and, if an earlier file is known, appends to it; a stop first
 * notes that file and its frame count. Both values travel through the dictionary form, so a
 * recording can continue after the session is reopened. m_lock is not recursive, so signals are
 * emitted after it is released.
 */
#include "session/standins/QLNStandInInputEngine.h"

#include <QFileInfo>
#include <QPointer>
#include <cmath>

#include "core/log/QLNLogController.h"
#include "core/tokens/QLNToken.h"
#include "platform/foundation/UserDefaults.h"
#include "recorder/engine/QLNRecorderEngine.h"
#include "recorder/engine/QLNRecordingSettingsKeys.h"
#include "session/model/QLNVantrelSession.h"

// The recorder of the engine and its own delegate: it reports to the engine, which names the
// files after its device.
class QLNStandInInputEngine::Recorder : public QLNRecorderEngine, public QLNRecorderEngineDelegate
{
public:
    // The owner is only stored here, because the engine is still being constructed when it creates
    // its recorder. The back pointer owns nothing; the engine owns the recorder through
    // m_recorder.
    explicit Recorder(QLNStandInInputEngine* owner) : m_owner(owner) { setDelegate(this); }

    void logMessage(const QString& text, int32_t origin, const QString& identifier, int64_t level,
                    bool show) override
    {
        m_owner->logMessage(text, origin, identifier, level, show);
    }
    std::optional<QString> displayName() override { return m_owner->displayName(); }
    // The session stops and archives itself (on the main thread, without waiting).
    bool recordingReachedMaximalDuration() override
    {
        if (QLNVantrelSession* session = m_owner->session()) {
            // The queued call can run after the engine was deleted; the QPointer is null by then
            // and the call does nothing. With the session as context object, Qt also drops the
            // call if the session goes first.
            QPointer<QLNVantrelInputEngine> engine(m_owner);
            QMetaObject::invokeMethod(
                session,
                [session, engine] {
                    if (engine)
                        session->maxDurationReachedForEngine(engine.data());
                },
                Qt::QueuedConnection);
        }
        return true;
    }
    // The source name is the device's own name while one is bound and the engine's display name
    // otherwise. The input name is the engine's display name in both cases, so a custom name shows
    // up there even with a device bound.
    std::optional<QString> stringValueWithTokensForRecorder(const QVariantList& tokens,
                                                            const QString& timecodeString,
                                                            const QString& destinationName,
                                                            const QString& recordingName, const QDateTime&,
                                                            bool validFileName, const QString& AVPresetName,
                                                            uint64_t counter) override
    {
        QLNTokenValues v;
        const QLNVideoInputRef input = selectedInput();
        v.sourceName = input ? input->name() : m_owner->displayName();
        v.inputName = m_owner->displayName();
        v.destinationName = destinationName;
        v.recordingName = recordingName;
        v.AVPresetName = AVPresetName;
        v.timecodeString = timecodeString;
        v.counter = counter;
        return QLNToken::stringValueWithTokens(tokens, v, validFileName);
    }

private:
    QLNStandInInputEngine* const m_owner;
};

QLNStandInInputEngine::QLNStandInInputEngine(const QLNVideoInputRef& input, QLNVantrelSession* session)
    : m_recorder(std::make_unique<Recorder>(this))
{
    setSession(session);
    if (session)
        m_mode = session->mode();
    setSelectedInput(input);
}

// Restores the identity without a device: selectedInput() stays null until setSelectedInput is
// called. Missing keys read as empty, zero or false, except the device type, which keeps its
// default. DisplayName is not read back, since displayName() derives it from the custom and the
// device name.
QLNStandInInputEngine::QLNStandInInputEngine(const QVariantMap& d, QLNVantrelSession* session)
    : m_recorder(std::make_unique<Recorder>(this))
{
    setSession(session);
    if (session)
        m_mode = session->mode();
    m_inputUniqueID = d.value(InputUniqueID).toString();
    m_inputDisplayName = d.value(InputDisplayName).toString();
    m_customInputDisplayName = d.value(CustomDisplayName).toString();
    if (d.contains(InputDeviceType))
        m_deviceType = d.value(InputDeviceType).toLongLong();
    m_recordingFilePath = d.value(RecordingFilePath).toString();
    m_recordedFrames = d.value(RecordedFrames).toULongLong();
    QLNVantrelInputEngine::setEnabled(d.value(Enabled).toBool());
}

// The body runs while every member still exists. The names and m_lock are declared after
// m_recorder and so are destroyed before it, yet the Recorder's callbacks read them through the
// owner. The file is not noted for a resume, as the fields that would hold it go with the engine.
QLNStandInInputEngine::~QLNStandInInputEngine()
{
    // Frames stop before the recorder goes.
    if (const QLNVideoInputRef in = m_recorder->selectedInput()) {
        if (m_recorder->isRecording())
            m_recorder->stopRecording();
        in->stopCaptureWithReason(QStringLiteral("Engine released"));
        m_recorder->setSelectedInput(nullptr);
    }
}

void QLNStandInInputEngine::remember(const QLNVideoInputRef& input)
{
    // Unbinding passes null and must leave the last identity in place: the dictionary and the
    // display name still need it while no device is bound.
    if (!input)
        return;
    std::lock_guard g(m_lock);
    m_inputUniqueID = input->uniqueID();
    m_inputDisplayName = input->displayName();
    m_deviceType = input->deviceType();
}

QString QLNStandInInputEngine::inputUniqueID() const
{
    std::lock_guard g(m_lock);
    return m_inputUniqueID;
}

QString QLNStandInInputEngine::displayName() const
{
    std::lock_guard g(m_lock);
    // The custom name wins, then the device's name, then its unique ID. With no custom name and an
    // empty device name, an engine for the ID "A1" is shown as "A1".
    if (!m_customInputDisplayName.isEmpty())
        return m_customInputDisplayName;
    return m_inputDisplayName.isEmpty() ? m_inputUniqueID : m_inputDisplayName;
}

QString QLNStandInInputEngine::customInputDisplayName() const
{
    std::lock_guard g(m_lock);
    return m_customInputDisplayName;
}

void QLNStandInInputEngine::setCustomInputDisplayName(const QString& name)
{
    {
        std::lock_guard g(m_lock);
        if (m_customInputDisplayName == name)
            return;
        m_customInputDisplayName = name;
    }
    // Emitted outside the lock, because a directly connected slot that calls displayName() would
    // otherwise lock the same mutex twice on one thread.
    emit displayNameChanged();
}

QStringList QLNStandInInputEngine::writableTypesForPasteboard() const
{
    return {QStringLiteral("com.quillonmedia.vantrel.inputType")};
}

QVariantMap QLNStandInInputEngine::pasteboardPropertyListForType(const QString& type) const
{
    if (!writableTypesForPasteboard().contains(type))
        return {};
    return {{InputUniqueID, inputUniqueID()}, {DisplayName, displayName()}, {Enabled, isEnabled()}};
}

// currentRecordedFile() takes m_lock itself, so it has to be finished before the lock is taken
// here.
QVariantMap QLNStandInInputEngine::dictionaryRepresentation() const
{
    // The recording under way is saved too: a session closed while it records continues the
    // same file when it is opened again, instead of recording over it.
    const std::optional<RecordedFile> current =
        m_recorder->isRecording() ? currentRecordedFile() : std::nullopt;
    std::lock_guard g(m_lock);
    QVariantMap d{
        {InputUniqueID, m_inputUniqueID},
        {InputDisplayName, m_inputDisplayName},
        {DisplayName, m_customInputDisplayName.isEmpty() ? m_inputDisplayName : m_customInputDisplayName},
        {InputDeviceType, qlonglong(m_deviceType)},
        {Enabled, isEnabled()}};
    if (!m_customInputDisplayName.isEmpty())
        d.insert(CustomDisplayName, m_customInputDisplayName);
    if (current) {
        d.insert(RecordingFilePath, current->path);
        // Used when the recorder gives a path but no frame count. The noted count is valid only
        // for the same file; for another path the count is saved as 0, and a start from that
        // dictionary then begins a new recording.
        const uint64_t known = current->path == m_recordingFilePath ? m_recordedFrames : 0;
        d.insert(RecordedFrames, qulonglong(current->frames.value_or(known)));
    } else if (!m_recordingFilePath.isEmpty()) {
        d.insert(RecordingFilePath, m_recordingFilePath);
        d.insert(RecordedFrames, qulonglong(m_recordedFrames));
    }
    return d;
}

// The order matters: stopRecording works out the frame count from the bound device's display mode,
// so the device is unbound last.
void QLNStandInInputEngine::closeWithReason(const QString& reason)
{
    stopRecording();
    stopInputWithReason(reason);
    m_recorder->setSelectedInput(nullptr);
}

bool QLNStandInInputEngine::readyToBeEnabled() const
{
    const QLNVideoInputRef in = m_recorder->selectedInput();
    return in && in->canBeEnabled();
}

int32_t QLNStandInInputEngine::status() const
{
    return m_recorder->status();
}

// Uses the first settings entry only and overrides some of its keys. Returns false, with a log
// message, when no device is bound, the device has no display mode or the settings are empty;
// otherwise the result is the recorder's.
bool QLNStandInInputEngine::startRecording(const QVariantList& settings)
{
    const QLNVideoInputRef input = m_recorder->selectedInput();
    const QLNDisplayModeRef mode = input ? input->selectedDisplayMode() : nullptr;
    if (!mode || settings.isEmpty()) {
        logMessage(QStringLiteral("%1 can't start recording without having display mode").arg(displayName()),
                   QLNRecorderLogOriginEngine, QString(), 2, false);
        return false;
    }
    QVariantMap dict = settings.first().toMap();
    const bool loop = m_loopDurationInFrames > 0;
    dict.insert(writeGlobalTimecode, false);
    dict.insert(preallocateOnXsan, UserDefaults::standardUserDefaults().boolForKey(PreallocateOnXsan));
    dict.insert(classicIncreaseDuration, loop ? 0 : 1);

    // The file of an earlier recording of this engine continues, from its last whole second.
    QString resumePath;
    uint64_t resumeFrames = 0;
    {
        std::lock_guard g(m_lock);
        resumePath = m_recordingFilePath;
        resumeFrames = m_recordedFrames;
        // Kept because currentRecordedFile() later asks the recorder for the file of this
        // destination.
        m_destinationUniqueID = dict.value(DestinationUniqueID).toString();
    }
    // The rate is rounded to whole frames, so 29.97 counts as 30. With 25 frames per second and
    // 1234 recorded frames, 1234 % 25 = 9 is taken off and the recording resumes at 1225. A rate
    // that rounds to 0 skips the step, which would divide by zero.
    const uint64_t perSecond = uint64_t(std::lround(mode->frameRate()));
    if (perSecond > 0)
        resumeFrames -= resumeFrames % perSecond;
    // Appending needs a known path, at least one whole second and a file that still exists. After
    // 20 frames at 25 per second the count has become 0, so a new recording starts instead.
    if (!resumePath.isEmpty() && resumeFrames > 0 && QFileInfo::exists(resumePath)) {
        const uint64_t loopFrames = uint64_t(std::max<int64_t>(m_loopDurationInFrames, 0));
        // A looping recording resumes inside its loop: 1225 frames with a loop of 500 give loop
        // index 2 here and append frame 225 below. Without a loop the index is 0 and the append
        // frame is the full 1225.
        dict.insert(loopIndex, qulonglong(loopFrames ? resumeFrames / loopFrames : 0));
        dict.insert(shouldAppend, true);
        dict.insert(appendFrameIndex, qulonglong(loopFrames ? resumeFrames % loopFrames : resumeFrames));
        dict.insert(appendFilePath, resumePath);
        logMessage(QStringLiteral("%1 Resume recording at frame %2").arg(displayName()).arg(resumeFrames),
                   QLNRecorderLogOriginEngine, QString(), 2, false);
        // The previous recording's writer may still be closing the file.
        m_recorder->waitForFinishedRecordings(std::chrono::seconds(10));
    }

    if (!loop) {
        // 25 hours in the mode's time scale, raised to whole groups of frames.
        MediaTime t = MediaTime::makeWithSeconds(double(kMaximalRecordingSeconds), mode->timeScale());
        // With a time scale of 30000 and a frame duration of 1001, a group is 30 frames or 30030
        // units. 25 hours are 2700000000 units, 2700 past a whole group, so 27330 are added to
        // reach 2700027330. Scales below 2000 give a group of one frame.
        const int64_t unit = mode->frameDuration() * std::max<int64_t>(mode->timeScale() / 1000, 1);
        if (unit > 0 && t.value % unit != 0)
            t.value += unit - t.value % unit;
        m_recorder->setMaximalRecordingDuration(t);
    } else {
        m_recorder->setMaximalRecordingDuration(kCMTimePositiveInfinity);
    }
    {
        // Stored before the recorder starts, so the settings can be read back even when the start
        // fails.
        std::lock_guard g(m_lock);
        m_lastRecordingDictionary = dict;
    }
    return m_recorder->startRecording(QVariantList{dict}, {});
}

// Returns nothing when the recorder has no file for the destination. The frame count stays empty
// when the device, its mode or a valid time is missing, which lets callers tell "unknown" from 0.
// Ten seconds at 29.97 frames per second are 299.7 and count as 300.
std::optional<QLNStandInInputEngine::RecordedFile> QLNStandInInputEngine::currentRecordedFile() const
{
    QString id;
    {
        std::lock_guard g(m_lock);
        id = m_destinationUniqueID;
    }
    const auto path = m_recorder->currentSegmentPathForDestinationUniqueID(id);
    if (!path || path->isEmpty())
        return std::nullopt;
    const QLNVideoInputRef input = m_recorder->selectedInput();
    const QLNDisplayModeRef mode = input ? input->selectedDisplayMode() : nullptr;
    const MediaTime total = m_recorder->totalTimeRecorded();
    const double fps = mode ? mode->frameRate() : 0;
    RecordedFile file{*path, std::nullopt};
    if (fps > 0 && total.isValid())
        file.frames = uint64_t(std::llround(total.seconds() * fps));
    return file;
}

void QLNStandInInputEngine::noteRecordedFile()
{
    const std::optional<RecordedFile> file = currentRecordedFile();
    if (!file)
        return;
    std::lock_guard g(m_lock);
    m_recordingFilePath = file->path;
    if (file->frames)
        m_recordedFrames = *file->frames;
}

void QLNStandInInputEngine::stopRecording()
{
    // Without a recording the noted file and count stay untouched, so a second stop does not lose
    // the point to resume from.
    if (!m_recorder->isRecording())
        return;
    // Must come before the stop, because the path asked for is that of the recorder's current
    // segment.
    noteRecordedFile();
    m_recorder->stopRecording();
}

void QLNStandInInputEngine::startInputWithCompletionHandler(QLNVideoInput::CompletionHandler handler)
{
    m_recorder->startInputWithCompletionHandler(std::move(handler));
}

void QLNStandInInputEngine::stopInputWithReason(const QString& reason)
{
    {
        // The reason is stored first, so whatever the recorder's stop triggers can already read
        // it.
        std::lock_guard g(m_lock);
        m_lastStopReason = reason;
    }
    m_recorder->stopInputWithReason(reason);
}

int32_t QLNStandInInputEngine::synchronizedCaptureGroup() const
{
    return m_recorder->synchronizedCaptureGroup();
}

bool QLNStandInInputEngine::prepareForSynchronizedCapture(Error* error)
{
    return m_recorder->prepareForSynchronizedCapture(error);
}

QLNVideoInput* QLNStandInInputEngine::selectedInput() const
{
    // The raw pointer keeps no reference to the device; callers that hold on to it should use
    // selectedInputRef().
    return m_recorder->selectedInput().get();
}

QLNVideoInputRef QLNStandInInputEngine::selectedInputRef() const
{
    return m_recorder->selectedInput();
}

void QLNStandInInputEngine::setSelectedInput(const QLNVideoInputRef& input)
{
    if (input == m_recorder->selectedInput())
        return;
    // The new identity is in place before the recorder gets the device, so a callback that asks
    // for the display name meanwhile gets the new one.
    remember(input);
    // Ends the reports of the previous device. One that is already queued can still arrive, which
    // is why readinessChanged reads the state of the device bound by then.
    disconnect(m_readiness);
    m_recorder->setSelectedInput(input);
    if (input) {
        input->setRequiresPTSWithoutGapWhenDroppingFrames(false);
        // Devices report from their own threads; the engine decides on the main thread.
        m_readiness = connect(input.get(), &QLNVideoDevice::canBeEnabledChanged, this,
                              &QLNStandInInputEngine::readinessChanged, Qt::QueuedConnection);
    }
    emit displayNameChanged();
}

void QLNStandInInputEngine::readinessChanged()
{
    QLNVantrelSession* s = session();
    // A deadline of 0 or less means that no automatic enabling is pending. The deadline itself
    // still counts: with 100 set, a report at 100 enables the engine and one at 101 does not.
    if (!s || isEnabled() || !readyToBeEnabled() || autoEnableTimeOut() <= 0 ||
        QLNVantrelSession::mediaClockNow() > autoEnableTimeOut())
        return;
    s->enableInputEngine(this, false);
}

bool QLNStandInInputEngine::applyDisplayMode(const QLNDisplayModeRef& mode, bool warnAboutUnsupportedFormat)
{
    const QLNVideoInputRef input = m_recorder->selectedInput();
    // Having no device or no mode counts as success, as there is nothing the device could refuse.
    if (!input || !mode)
        return true;
    // Detection is switched off before the mode is applied and stays off when the device refuses
    // the mode.
    input->setAutoDetect(false);
    if (input->applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(mode))
        return true;
    if (warnAboutUnsupportedFormat) {
        const QString warning =
            QStringLiteral("%1 Warning: doesn't support video mode '%2'").arg(input->name(), mode->name());
        addWarning(warning);
        // The warning is kept on the engine in both cases; a disabled engine just doesn't log it.
        if (isEnabled())
            logMessage(warning, QLNRecorderLogOriginEngine, QString(), 0, true);
    }
    return false;
}

void QLNStandInInputEngine::clearWarnings()
{
    {
        std::lock_guard g(m_lock);
        if (m_warnings.isEmpty())
            return;
        m_warnings.clear();
    }
    emit hasWarningsChanged();
}

void QLNStandInInputEngine::addWarning(const QString& warning)
{
    // Read under the lock and used after it. The signal tells only of the change between none and
    // some: two warnings in a row emit it once, and clearWarnings emits it again only if there was
    // something to clear.
    bool first = false;
    {
        std::lock_guard g(m_lock);
        first = m_warnings.isEmpty();
        m_warnings.append(warning);
    }
    if (first)
        emit hasWarningsChanged();
}

bool QLNStandInInputEngine::hasWarnings() const
{
    std::lock_guard g(m_lock);
    return !m_warnings.isEmpty();
}

QStringList QLNStandInInputEngine::warnings() const
{
    std::lock_guard g(m_lock);
    return m_warnings;
}

QString QLNStandInInputEngine::lastStopReason() const
{
    std::lock_guard g(m_lock);
    return m_lastStopReason;
}

QString QLNStandInInputEngine::recordingFilePath() const
{
    std::lock_guard g(m_lock);
    return m_recordingFilePath;
}

// Empty until a start gets past its checks; it then includes the keys that startRecording added or
// replaced.
QVariantMap QLNStandInInputEngine::lastRecordingDictionary() const
{
    std::lock_guard g(m_lock);
    return m_lastRecordingDictionary;
}

QLNRecorderEngine& QLNStandInInputEngine::recorder() const
{
    return *m_recorder;
}

MediaTime QLNStandInInputEngine::maximalRecordingDuration() const
{
    // The recorder's "no limit" is the session's zero.
    const MediaTime m = m_recorder->maximalRecordingDuration();
    // An infinite duration, as set for looping recordings, is not numeric and so becomes zero.
    return m.isNumeric() ? m : MediaTime::zero();
}

MediaTime QLNStandInInputEngine::totalTimeRecorded() const
{
    return m_recorder->totalTimeRecorded();
}
