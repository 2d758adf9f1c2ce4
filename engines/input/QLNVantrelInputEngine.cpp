// Creation, names, video mode, enabling, and the start and stop of recordings.
#include "engines/input/QLNVantrelInputEngine.h"

#include <QCoreApplication>
#include <QPointer>
#include <cmath>

#include "core/tokens/QLNToken.h"
#include "engines/controller/QLNEngineController.h"
#include "engines/frames/QLNEnginesLog.h"
#include "engines/input/QLNInputEngineEnvironment.h"
#include "engines/input/QLNVantrelInputEngineRecorder.h"
#include "engines/reader/QLNQuickTimeFileReader.h"
#include "platform/devices/QLNMultiDevicesInput.h"
#include "platform/devices/QLNVideoOutput.h"
#include "platform/foundation/UserDefaults.h"
#include "recorder/engine/QLNRecordingSettingsKeys.h"
#include "recorder/writers/QLNQuickTimeFileWriter.h"
#include "session/model/QLNSessionBreadcrumbs.h"
#include "session/model/QLNVantrelSession.h"

namespace engines
{

namespace
{

// User defaults the engine reads.
const QString TimecodeOffsetKey = QStringLiteral("TimecodeOffset");
// Read at creation and again when the value changes, as the timecode offset is.
const QString BurnTimingInfoKey = QStringLiteral("BurnTimingInfo");
// Read at the start of a recording only: a change made while recording counts from the next start.
const QString PreallocateOnXsanKey = QStringLiteral("PreallocateOnXsan");
// A map from an input's unique ID to a map of that input's settings; the custom name below is a
// key in the inner map.
const QString InputsKey = QStringLiteral("Inputs");
const QString CustomDisplayNameKey = QStringLiteral("CustomDisplayName");

// Seconds on the monotonic clock, which a change of the wall clock does not move: 12 s and
// 500000000 ns give 12.5. Compare the result only with times of the same clock, as
// autoEnableTimeOut() has to be.
double hostSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

} // namespace

// --- the recorder half ---

QLNVantrelInputEngine::Recorder::Recorder(QLNVantrelInputEngine* owner) : m_owner(owner)
{
    // The recorder is its own delegate, so its reports arrive in the overrides below, which hand
    // them to the engine. m_owner is a plain pointer: the engine owns this object through
    // m_recorder.
    setDelegate(this);
}

// A captured frame goes to the engine first and not to the base recorder; recordFrame below is the
// way on to the base class.
void QLNVantrelInputEngine::Recorder::videoInputDidProduceVideoBuffer(
    QLNVideoInput* input, const SampleBufferRef& videoBuffer, const SampleBufferRef& audioBuffer,
    const SampleBufferRef& closedCaptionBuffer, const QLNTimeValue* timecode, double systemTime,
    double frameAbsoluteTime, uint64_t frameIndex)
{
    m_owner->videoInputDidProduceVideoBuffer(input, videoBuffer, audioBuffer, closedCaptionBuffer, timecode,
                                             systemTime, frameAbsoluteTime, frameIndex);
}

// The base method is called by its qualified name. An unqualified call would dispatch to the
// override above and send the frame back to the engine instead of recording it.
void QLNVantrelInputEngine::Recorder::recordFrame(QLNVideoInput* input, const SampleBufferRef& videoBuffer,
                                                  const SampleBufferRef& audioBuffer,
                                                  const SampleBufferRef& closedCaptionBuffer,
                                                  const QLNTimeValue* timecode, double systemTime,
                                                  double frameAbsoluteTime, uint64_t frameIndex)
{
    QLNRecorderEngine::videoInputDidProduceVideoBuffer(input, videoBuffer, audioBuffer, closedCaptionBuffer,
                                                       timecode, systemTime, frameAbsoluteTime, frameIndex);
}

void QLNVantrelInputEngine::Recorder::fileWriterStartedToWriteAtURL(QLNFileWriter* writer, const QUrl& url)
{
    // The base class handles the start first, so the engine is told once the recorder has dealt
    // with it.
    QLNRecorderEngine::fileWriterStartedToWriteAtURL(writer, url);
    m_owner->fileWriterStartedToWriteAtURL(writer, url);
}

void QLNVantrelInputEngine::Recorder::fileWriterStoppedWritingBecauseOfUnrecoverableIssueAtURL(
    QLNFileWriter* writer, const QUrl& url)
{
    // The engine has the recorder drop the destination, then rewinds its indexes.
    m_owner->writerGaveUp(writer, [&] {
        QLNRecorderEngine::fileWriterStoppedWritingBecauseOfUnrecoverableIssueAtURL(writer, url);
    });
}

void QLNVantrelInputEngine::Recorder::fileWriterFailedToCreateSegmentAtURL(QLNFileWriter* writer,
                                                                           const QUrl& url)
{
    // The frames recorded meanwhile never reach a file: the same as a writer that stopped.
    m_owner->writerGaveUp(writer,
                          [&] { QLNRecorderEngine::fileWriterFailedToCreateSegmentAtURL(writer, url); });
}

void QLNVantrelInputEngine::Recorder::fileWriterDidWriteSegmentNumberAtURL(QLNFileWriter* writer,
                                                                           uint64_t segmentNumber,
                                                                           const QUrl& url)
{
    // Again the base class first; the engine is told only which writer finished a segment, not its
    // number or URL.
    QLNRecorderEngine::fileWriterDidWriteSegmentNumberAtURL(writer, segmentNumber, url);
    m_owner->fileWriterDidWriteSegment(writer);
}

// The base class is not called here: the engine alone handles the loop, and the answer is true in
// every case.
bool QLNVantrelInputEngine::Recorder::fileWriterLoopedRecordingAtURLLoopCountLoopFramesCount(
    QLNFileWriter* writer, const QUrl& url, uint64_t loopCount, uint64_t loopFramesCount)
{
    m_owner->fileWriterLoopedRecordingAtURL(writer, url, loopCount, loopFramesCount);
    return true;
}

void QLNVantrelInputEngine::Recorder::fileWriterWroteBytesTotalBytesWrittenTotalFramesWrittenWithAudio(
    QLNFileWriter* writer, int64_t bytes, uint64_t totalBytesWritten, uint64_t totalFrames)
{
    m_owner->fileWriterWroteBytesTotalBytesWrittenTotalFramesWrittenWithAudio(writer, bytes,
                                                                              totalBytesWritten, totalFrames);
}

void QLNVantrelInputEngine::Recorder::logMessage(const QString& text, int32_t origin,
                                                 const QString& identifier, int64_t level, bool show)
{
    m_owner->logMessage(text, origin, identifier, level, show);
}

// What happens at the limit is left to the engine; the recorder gets true whatever the engine
// does.
bool QLNVantrelInputEngine::Recorder::recordingReachedMaximalDuration()
{
    m_owner->recordingReachedMaximalDuration();
    return true;
}

std::optional<QString> QLNVantrelInputEngine::Recorder::stringValueWithTokensForRecorder(
    const QVariantList& tokens, const QString& timecodeString, const QString& destinationName,
    const QString& recordingName, const QDateTime& date, bool validFileName, const QString& AVPresetName,
    uint64_t counter)
{
    return m_owner->stringValueWithTokens(tokens, timecodeString, destinationName, recordingName, date,
                                          validFileName, AVPresetName, counter);
}

std::optional<QString> QLNVantrelInputEngine::Recorder::displayName()
{
    return m_owner->displayName();
}

// --- creation ---

QLNVantrelInputEngine::QLNVantrelInputEngine(const QLNVideoInputRef& input, QLNVantrelSession* session,
                                             ::QLNEngineController* engineController, UserDefaults* defaults)
    : m_recorder(std::make_unique<Recorder>(this))
{
    // Has to come first: it sets m_defaults, which the lookup of the custom name below reads, and
    // creates the frame containers.
    commonInit(defaults);
    setShouldBeSavedInSession(false);
    setSession(session);
    if (input) {
        setInputUniqueID(input->uniqueID());
        setInputDisplayName(input->displayName());
    }
    // The operator's name of this input, kept across sessions.
    const QVariantMap inputs = m_defaults->value(InputsKey).toMap();
    // The lookup needs the unique ID set just above. An input without an entry gives an empty map,
    // and then no custom name is set.
    const QVariantMap entry = inputs.value(inputUniqueID()).toMap();
    if (entry.contains(CustomDisplayNameKey))
        setCustomInputDisplayName(entry.value(CustomDisplayNameKey).toString());
    // Set from the input when there is one, with a fixed value otherwise.
    setDeviceType(input ? input->deviceType() : 17);
    if (session) {
        setDisplayMode(session->videoMode());
        setMode(session->mode());
    }
    // A controller of another class becomes null through the cast, which liveMode() answers with
    // false.
    m_engineController.store(dynamic_cast<QLNEngineController*>(engineController));
    setSelectedInput(input);
    // After the unique ID is set, because the queue labels are built from it.
    createQueues();
    // Until here names are applied at once on the calling thread and the custom name is not
    // written back to the defaults it was just read from. From here on both happen.
    m_initializing.store(false);
}

// Restores an engine from a saved dictionary. Unlike the constructor above it marks the engine as
// one to save with the session, and it selects no device itself.
QLNVantrelInputEngine::QLNVantrelInputEngine(const QVariantMap& dictionary, QLNVantrelSession* session,
                                             ::QLNEngineController* engineController, UserDefaults* defaults)
    : m_recorder(std::make_unique<Recorder>(this))
{
    commonInit(defaults);
    setShouldBeSavedInSession(true);
    setSession(session);
    // After the session is set and before createQueues, which takes the unique ID as it stands at
    // that moment.
    restoreFromEngineDictionary(dictionary);
    m_engineController.store(dynamic_cast<QLNEngineController*>(engineController));
    createQueues();
    m_initializing.store(false);
}

void QLNVantrelInputEngine::commonInit(UserDefaults* defaults)
{
    // Without defaults of its own the engine uses the standard ones, so m_defaults is never null
    // after this.
    m_defaults = defaults ? defaults : &UserDefaults::standardUserDefaults();
    m_timecodeOffset.store(m_defaults->integerForKey(TimecodeOffsetKey));
    m_timingOverlay.setOn(m_defaults->boolForKey(BurnTimingInfoKey));
    // A direct connection: defaultsValueChanged runs on whichever thread changes the value, not on
    // the engine's. The connection is kept so the destructor can cut it first.
    m_connections.push_back(connect(m_defaults, &UserDefaults::valueChanged, this,
                                    &QLNVantrelInputEngine::defaultsValueChanged, Qt::DirectConnection));
    createFrameContainers();
    // The reader of the recording; its delegate is the play head's adapter (+PlayHead).
    m_files.createReader();
}

void QLNVantrelInputEngine::createQueues()
{
    // The ID is read once for all three labels; a later setInputUniqueID does not rename the
    // queues.
    const QString id = inputUniqueID();
    m_workQueue = dispatch::createSerial(QStringLiteral("com.quillonmedia.engine.%1.workQueue").arg(id));
    // The play head shares the engine's serial work queue, so its work and the engine's run one
    // after the other in the order queued.
    m_playHead.setWorkQueue(m_workQueue);
    m_audio.setQueue(dispatch::createSerial(QStringLiteral("com.quillonmedia.engine.%1.audioQueue").arg(id)));
    // Capture asks for dedicated threading, which the work and audio queues do not.
    m_capturedFrames.queue = dispatch::createSerial(
        QStringLiteral("com.quillonmedia.engine.%1.captureQueue").arg(id), dispatch::Threading::Dedicated);
}

QLNVantrelInputEngine::~QLNVantrelInputEngine()
{
    // Cut first, so that no change of the defaults or of the device calls into an engine whose
    // members are being taken down.
    for (const QMetaObject::Connection& c : m_connections)
        disconnect(c);
    disconnect(m_inputNameConnection);
    disconnect(m_inputReadyConnection);
    // Frames stop before the recorder goes; the work queue drains what they queued.
    if (const QLNVideoInputRef in = m_recorder->selectedInput()) {
        // A running recording is stopped while its input is still selected; only then is the
        // device's delegate cleared and the input let go.
        if (m_recorder->isRecording())
            m_recorder->stopRecording();
        in->setDelegate(nullptr);
        m_recorder->setSelectedInput(nullptr);
    }
    // Waits at most ten seconds for writers to finish. It comes before the queues are drained,
    // because their last reports can still queue work.
    m_recorder->waitForFinishedRecordings(std::chrono::seconds(10));
    // Capture before work: captured frames put blocks on the work queue, so draining that one
    // first could leave new blocks behind it. The empty block below returns once everything queued
    // before it has run.
    syncWithCaptureQueue();
    if (m_workQueue)
        m_workQueue->sync([] {});
    {
        std::lock_guard g(m_fileWriterLock);
        m_fileWriter.reset();
    }
    // Only after the queues are drained, since the blocks on them use the audio buffers and the
    // frame containers.
    cleanUpAudioEnginesAndBuffers();
    destroyFrameContainers();
}

QLNRecorderEngine& QLNVantrelInputEngine::recorder() const
{
    return *m_recorder;
}

QString QLNVantrelInputEngine::inputOrOutputUniqueIDPrefixedByDirection() const
{
    // The prefix keeps an input apart from an output with the same ID: "cam1" becomes "IN-cam1".
    return QStringLiteral("IN-") + inputUniqueID();
}

void QLNVantrelInputEngine::defaultsValueChanged(const QString& key)
{
    // Runs on the thread that changed the value, so it only stores the new setting. Other keys are
    // ignored here; PreallocateOnXsan, for one, is read when a recording starts.
    if (key == TimecodeOffsetKey)
        m_timecodeOffset.store(m_defaults->integerForKey(TimecodeOffsetKey));
    else if (key == BurnTimingInfoKey)
        m_timingOverlay.setOn(m_defaults->boolForKey(BurnTimingInfoKey));
}

// --- names ---

QString QLNVantrelInputEngine::inputUniqueID() const
{
    // The copy is made while the lock is held, so a reader gets the old ID or the new one whole.
    // This ID has a lock of its own, apart from the three names, which share one.
    std::lock_guard g(m_inputUniqueIDLock);
    return m_inputUniqueID;
}

void QLNVantrelInputEngine::setInputUniqueID(const QString& uniqueID)
{
    std::lock_guard g(m_inputUniqueIDLock);
    m_inputUniqueID = uniqueID;
}

QString QLNVantrelInputEngine::inputDisplayName() const
{
    std::lock_guard g(m_displayNameLock);
    return m_inputDisplayName;
}

void QLNVantrelInputEngine::setInputDisplayName(const QString& name)
{
    {
        // The inner block lets go of the lock before updateDisplayName, which takes the same one
        // again; held across that call, a plain mutex would deadlock.
        std::lock_guard g(m_displayNameLock);
        if (m_inputDisplayName == name)
            return;
        m_inputDisplayName = name;
    }
    updateDisplayName();
}

QString QLNVantrelInputEngine::customInputDisplayName() const
{
    std::lock_guard g(m_displayNameLock);
    return m_customInputDisplayName;
}

void QLNVantrelInputEngine::setCustomInputDisplayName(const QString& name)
{
    {
        std::lock_guard g(m_displayNameLock);
        // An unchanged name ends here, so neither the defaults nor a grouped device is written
        // again. An empty name is accepted: updateDisplayName then falls back to the device's
        // name.
        if (m_customInputDisplayName == name)
            return;
        m_customInputDisplayName = name;
    }
    updateDisplayName();
    if (!m_initializing.load())
        updateUserDefaults();
    // A group of devices carries the engine's name itself; a single device keeps its own.
    if (const QLNVideoInputRef in = m_recorder->selectedInput()) {
        if (auto* group = dynamic_cast<QLNMultiDevicesInput*>(in.get()))
            group->setName(displayName());
    }
}

QString QLNVantrelInputEngine::displayName() const
{
    std::lock_guard g(m_displayNameLock);
    return m_displayName;
}

void QLNVantrelInputEngine::setDisplayName(const QString& name)
{
    {
        std::lock_guard g(m_displayNameLock);
        // An empty name never replaces the current one, and an equal one sends no signal.
        if (name.isEmpty() || name == m_displayName)
            return;
        m_displayName = name;
    }
    // Outside the lock, because a slot connected to the signal may call displayName(), which takes
    // it.
    m_audio.rename(name);
    emit displayNameChanged();
}

void QLNVantrelInputEngine::updateDisplayName()
{
    // Names are settled on the main queue, as the interface shows them; while creating (before
    // an event loop may exist) and without an application, at once.
    auto apply = [this] {
        // The name is chosen when this runs, not when it is queued, so after two quick changes
        // both runs settle on the latest. The operator's name comes before the device's; with
        // "Camera A" and "SDI 1" set, "Camera A" is shown.
        QString chosen;
        {
            std::lock_guard g(m_displayNameLock);
            if (!m_customInputDisplayName.isEmpty())
                chosen = m_customInputDisplayName;
            else if (!m_inputDisplayName.isEmpty())
                chosen = m_inputDisplayName;
        }
        // With neither name set the display name stays as it was.
        if (!chosen.isEmpty())
            setDisplayName(chosen);
    };
    if (m_initializing.load() || dispatch::isMainThread() || !QCoreApplication::instance()) {
        apply();
        return;
    }
    // The engine may be gone before the main queue reaches the block. The lambda holds a bare
    // this, so the guarded pointer has to be tested before it is called.
    QPointer<QLNVantrelInputEngine> self(this);
    dispatch::main()->async([self, apply] {
        if (self)
            apply();
    });
}

// --- session and video mode ---

void QLNVantrelInputEngine::setSession(QLNVantrelSession* session)
{
    ::QLNVantrelInputEngine::setSession(session);
    // Taking a session also takes its mode, and setMode writes a held index write out if that mode
    // is Live. Without a session the mode stays as it is.
    if (session)
        setMode(session->mode());
}

void QLNVantrelInputEngine::setDisplayMode(const QLNDisplayModeRef& mode)
{
    {
        std::lock_guard g(m_displayModeLock);
        // The same mode in another object counts as unchanged, so buffer sizes and cache limits
        // are not set again. Null after null ends here as well; null after a mode goes on and
        // clears it.
        if (mode == m_displayMode || (mode && m_displayMode && mode->isEqualTo(*m_displayMode)))
            return;
        m_displayMode = mode;
    }
    // At 25 frames per second this is 0.04. Zero stands for no mode, so check before dividing by
    // it.
    m_frameDurationInSeconds.store(mode ? mode->frameDurationAsCMTime().seconds() : 0);
    m_outputBufferSize.store(uint64_t(QLNVideoOutput::recommendedVideoCardBufferSizeForDisplayMode(mode)) +
                             5);
    if (mode) {
        // One second and five seconds of frames, each rounded up: at 29.97 frames per second the
        // limits are 30 and 150. A null mode leaves the earlier limits in place.
        m_playHead.caches().setLimits(uint64_t(std::ceil(mode->frameRate())),
                                      uint64_t(std::ceil(5 * mode->frameRate())));
    }
}

QLNDisplayModeRef QLNVantrelInputEngine::displayMode() const
{
    // Returns a handle copied under the lock, so the caller can go on using the mode while another
    // thread sets a new one. timeScale() and frameDuration() work on such a copy.
    std::lock_guard g(m_displayModeLock);
    return m_displayMode;
}

int32_t QLNVantrelInputEngine::timeScale() const
{
    const QLNDisplayModeRef mode = displayMode();
    return mode ? mode->timeScale() : 0;
}

int64_t QLNVantrelInputEngine::frameDuration() const
{
    // In units of the time scale: 1000 at a scale of 25000 is 25 frames per second. Both are 0
    // without a mode.
    const QLNDisplayModeRef mode = displayMode();
    return mode ? mode->frameDuration() : 0;
}

bool QLNVantrelInputEngine::applyDisplayMode(const QLNDisplayModeRef& mode, bool warnAboutUnsupportedFormat)
{
    const QLNVideoInputRef input = m_recorder->selectedInput();
    // Detection is turned off first, as the mode is now set explicitly.
    if (input)
        input->setAutoDetect(false);
    if (mode) {
        m_timingOverlay.fitToMode(mode->width(), mode->height());
    }
    // Without an input there is no device to refuse, so the mode is taken over as it is.
    bool result = true;
    if (input)
        result = input->applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(mode);
    // When the device refuses, the engine's own display mode is left alone and still describes the
    // previous one. The warning is stored if the caller asked for it, but logged only for an
    // enabled engine.
    if (!result && input) {
        if (warnAboutUnsupportedFormat) {
            const QString warning = QStringLiteral("%1 Warning: doesn't support video mode '%2'")
                                        .arg(input->name(), mode ? mode->name() : QString());
            addWarning(warning);
            if (isEnabled())
                logMessage(warning, 0, true);
        }
        return false;
    }
    // Only after the device has accepted, so the engine's frame duration and cache limits follow a
    // mode that is in use.
    setDisplayMode(mode);
    return result;
}

// --- device ---

QLNVideoInput* QLNVantrelInputEngine::selectedInput() const
{
    // The bare pointer holds no reference to the device. Code that may run on while the input is
    // changed should take selectedInputRef() instead.
    return m_recorder->selectedInput().get();
}

QLNVideoInputRef QLNVantrelInputEngine::selectedInputRef() const
{
    return m_recorder->selectedInput();
}

void QLNVantrelInputEngine::setSelectedInput(const QLNVideoInputRef& input)
{
    const QLNVideoInputRef previous = m_recorder->selectedInput();
    // Selecting the current input again changes nothing and keeps its connections.
    if (input == previous)
        return;
    disconnect(m_inputNameConnection);
    disconnect(m_inputReadyConnection);
    // The old device may have another delegate by now, and that one is not to be cleared.
    if (previous && previous->delegate() == m_recorder.get())
        previous->setDelegate(nullptr);
    // Before the delegate is set below, so a device that reports at once finds itself selected in
    // the recorder.
    m_recorder->setSelectedInput(input);
    if (!input) {
        setReadyToBeEnabled(false);
        return;
    }
    input->setDelegate(m_recorder.get());
    input->setRequiresPTSWithoutGapWhenDroppingFrames(false);
    // Devices report from their own threads; names and readiness are settled on the main thread.
    QPointer<QLNVideoInput> device(input.get());
    m_inputNameConnection = connect(
        input.get(), &QLNVideoDevice::displayNameChanged, this,
        [this, device] {
            // The call is queued, so the device may have gone by the time it runs; the guarded
            // pointer is null then.
            if (device)
                setInputDisplayName(device->displayName());
        },
        Qt::QueuedConnection);
    m_inputReadyConnection =
        connect(input.get(), &QLNVideoDevice::canBeEnabledChanged, this,
                &QLNVantrelInputEngine::selectedInputCanBeEnabledChanged, Qt::QueuedConnection);
    // The signal tells of later changes only, so a device that is ready already has to be asked
    // once here.
    selectedInputCanBeEnabledChanged();
}

void QLNVantrelInputEngine::setReadyToBeEnabled(bool ready)
{
    // Exchanging compares and stores in one step: of two threads setting the same new value, only
    // one sees a change and sends the signal.
    if (m_readyToBeEnabled.exchange(ready) != ready)
        emit readyToBeEnabledChanged();
}

void QLNVantrelInputEngine::selectedInputCanBeEnabledChanged()
{
    const QLNVideoInputRef input = m_recorder->selectedInput();
    const bool ready = input && input->canBeEnabled();
    // Has to be worked out before the next line stores the new state; afterwards the old state is
    // lost and it would never be true.
    const bool became = ready && !m_readyToBeEnabled.load();
    setReadyToBeEnabled(ready);
    // Only the step from not ready to ready asks for enabling, and only until the time-out. With a
    // time-out of 130, a device ready at 100 is enabled through the session; at 140 only its
    // readiness is updated.
    if (!became || isEnabled() || hostSeconds() > autoEnableTimeOut())
        return;
    QLNVantrelSession* s = session();
    if (!s)
        return;
    QPointer<QLNVantrelInputEngine> self(this);
    QPointer<QLNVantrelSession> session(s);
    // Enabling is left to the session on the main queue. Engine and session can each be gone by
    // then, so both are tested.
    dispatch::main()->async([self, session] {
        if (self && session)
            session->enableInputEngine(self.data(), false);
    });
}

int32_t QLNVantrelInputEngine::synchronizedCaptureGroup() const
{
    return m_recorder->synchronizedCaptureGroup();
}

bool QLNVantrelInputEngine::prepareForSynchronizedCapture(Error* error)
{
    return m_recorder->prepareForSynchronizedCapture(error);
}

bool QLNVantrelInputEngine::startSynchronizedCapture(Error* error)
{
    return m_recorder->startSynchronizedCapture(error);
}

// --- enabling ---

void QLNVantrelInputEngine::setEnabled(bool enabled)
{
    ::QLNVantrelInputEngine::setEnabled(enabled);
    // Behind the records of the frames captured before: those a recording took are in its movie
    // and are indexed; an enable right after a disable is not overtaken by it.
    if (enabled) {
        // Set up at once, before the queued block lets frames in, so the audio side is there for
        // the first of them.
        setupAudioEnginesAndBuffers();
        onWorkQueueAfterCapturedFrames([this] { setIgnoreIncomingFrames(false); });
        return;
    }
    cleanUpAudioEnginesAndBuffers();
    onWorkQueueAfterCapturedFrames([this] {
        // Until this block runs, frames captured before the disable are still taken: with three of
        // them waiting, all three are handled before the flag is set.
        setIgnoreIncomingFrames(true);
        // The records waiting for the file stay: the writer's last report (or its issue) settles
        // them, as after a stop.
        m_playHead.forgetFramesForDisabling();
    });
}

// --- recording ---

bool QLNVantrelInputEngine::prepare(QString* error)
{
    m_recorder->prepare(error);
    return true;
}

void QLNVantrelInputEngine::startInputWithCompletionHandler(QLNVideoInput::CompletionHandler handler)
{
    m_recorder->startInputWithCompletionHandler(std::move(handler));
}

void QLNVantrelInputEngine::stopInputWithReason(const QString& reason)
{
    m_recorder->stopInputWithReason(reason);
}

int32_t QLNVantrelInputEngine::status() const
{
    return m_recorder->status();
}

bool QLNVantrelInputEngine::pauseRecording()
{
    const bool paused = m_recorder->pauseRecording();
    // Sent only if the recorder really paused; a refused request changes no status. Resuming
    // follows the same rule.
    if (paused)
        emit statusChanged();
    return paused;
}

bool QLNVantrelInputEngine::resumeRecording()
{
    const bool resumed = m_recorder->resumeRecording();
    if (resumed)
        emit statusChanged();
    return resumed;
}

MediaTime QLNVantrelInputEngine::maximalRecordingDuration() const
{
    return m_recorder->maximalRecordingDuration();
}

MediaTime QLNVantrelInputEngine::totalTimeRecorded() const
{
    return m_recorder->totalTimeRecorded();
}

void QLNVantrelInputEngine::setLoopDurationInFrames(int64_t frames)
{
    // Negative lengths become 0, the value startRecording stores when it does not loop: -3 gives
    // 0. Each recording that gets past its first checks replaces the value set here.
    m_loopDurationInFrames.store(uint64_t(std::max<int64_t>(frames, 0)));
}

std::shared_ptr<QLNQuickTimeFileWriter> QLNVantrelInputEngine::quickTimeFileWriter() const
{
    // The copied shared pointer keeps the writer alive for the caller even if stopRecording drops
    // the engine's own reference meanwhile.
    std::lock_guard g(m_fileWriterLock);
    return m_fileWriter;
}

bool QLNVantrelInputEngine::startRecording(const QVariantList& settings)
{
    return startRecording(settings, {});
}

bool QLNVantrelInputEngine::startRecording(const QVariantList& settings, const QLNMetadataItemList& metadata)
{
    const QLNVideoInputRef input = m_recorder->selectedInput();
    const QLNDisplayModeRef mode = input ? input->selectedDisplayMode() : nullptr;
    // Refused before any state is touched: without an input there is no mode either, and the
    // settings need at least one entry.
    if (!mode || settings.isEmpty()) {
        logMessage(QStringLiteral("%1 can't start recording without having display mode").arg(displayName()),
                   2, false);
        return false;
    }
    // Only the first entry is used. It is a copy, so the keys inserted below replace equal ones
    // without changing the caller's settings.
    QVariantMap dict = settings.first().toMap();
    // A writer's issue rewinds the indexes on the work queue: the new recording starts from them.
    if (m_writerIssueRewindsPending.load() > 0)
        syncWithWorkQueue();
    QLNVantrelSession* s = session();
    const bool loop = s && s->loopRecording();
    uint64_t loopLength = 0;
    if (loop) {
        // The preset duration is rounded to the mode's frames and then counted in them: a rounded
        // value of 250000 with a frame duration of 1000 makes a loop of 250 frames. An invalid
        // duration leaves the length 0.
        const MediaTime rounded = QLNQuickTimeFileWriter::roundedDurationForSeconds(
            s->presetDuration(), mode->frameDurationAsCMTime(), true);
        if (rounded.isValid() && mode->frameDuration() > 0)
            loopLength = uint64_t(rounded.value / mode->frameDuration());
    }
    m_loopDurationInFrames.store(loopLength);
    dict.insert(writeGlobalTimecode, false);
    dict.insert(preallocateOnXsan, m_defaults->boolForKey(PreallocateOnXsanKey));
    dict.insert(classicIncreaseDuration, loop ? 0 : 1);

    // Decides between resuming and starting anew: a resume needs a last written frame other than 0
    // and a file that can be continued. If either is lacking, the branch at the end clears the
    // resume flag.
    const uint64_t lastWritten = lastWrittenFileRecordingFrameNumber();
    const QString resumePath = m_files.resumableRecordingFilePath();
    if (lastWritten != kNoFrame && lastWritten != 0 && !resumePath.isEmpty()) {
        // Checked before the trim below, so a refusal leaves the indexes in memory as they were.
        const bool indexWritable = m_files.indexFile().isOpenForWriting();
        // The resumed frames would have no record: the index is left as it is, and so the movie.
        if (!indexWritable) {
            logMessage(QStringLiteral("Error: %1 can't resume recording '%2': its frame index file '%3' is "
                                      "read only")
                           .arg(displayName(), resumePath, timeStampedFramesURL().toLocalFile()),
                       0, true);
            return false;
        }
        {
            // The trim expects the index lock to be held. The file's index is worked out again
            // afterwards, under the same lock, because the trim can move the recording index it
            // comes from.
            std::lock_guard g(m_frameIndex.lock());
            trimToWholeSecondsLocked(m_files.resumeRoundedFramesPerSecond(mode));
            m_fileFrameIndex.store(fileFrameIndexForRecordingFrameIndex(m_fileRecordingFrameIndex.load()));
        }
        // Read once after the trim and passed to the queued block by value, so the block works
        // with the numbers of this start even if the counters have moved on.
        const uint64_t recordingIndex = m_fileRecordingFrameIndex.load();
        // Behind the stopped recording's last records, ahead of the new one's.
        onWorkQueueAfterCapturedFrames([this, recordingIndex, slot = m_fileFrameIndex.load(), loopLength] {
            resumeIndexFileOnWorkQueue(recordingIndex, slot, loopLength);
        });
        // How many whole loops are already recorded: frame 620 with a loop of 250 gives 2. The
        // test for 0 avoids a division by zero when not looping.
        dict.insert(loopIndex, qulonglong(loopLength ? recordingIndex / loopLength : 0));
        dict.insert(shouldAppend, true);
        // This is the position in the file, converted from the recording index, and not the
        // recording index itself that the log message names.
        dict.insert(appendFrameIndex, qulonglong(m_fileFrameIndex.load()));
        dict.insert(appendFilePath, resumePath);
        m_shouldResumeRecording.store(true);
        QLNSessionBreadcrumbs::shared().leaveBreadcrumb(
            QStringLiteral("Resuming recording for engine \"%1\"").arg(displayName()));
        logMessage(QStringLiteral("%1 Resume recording at frame %2").arg(displayName()).arg(recordingIndex),
                   2, false);
        // The previous recording's writer may still be closing the file.
        m_recorder->waitForFinishedRecordings(std::chrono::seconds(10));
    } else {
        m_shouldResumeRecording.store(false);
    }

    // A loop runs until it is stopped, so it gets no limit; otherwise the limit is set again for
    // each recording, as the mode may have changed since.
    if (!loop)
        m_recorder->setMaximalRecordingDuration(maximalRecordingDurationForMode(*mode));
    else
        m_recorder->setMaximalRecordingDuration(kCMTimePositiveInfinity);

    // Before the recorder records: the new recording's frames never carry the number of one a
    // writer's issue ended.
    m_recordingNumber.fetch_add(1, std::memory_order_acq_rel);
    const bool started = m_recorder->startRecording(QVariantList{dict}, metadata);
    if (started) {
        // Stays null if there is no context, no writer, or a first writer of another class. The
        // member is assigned only after a successful start.
        std::shared_ptr<QLNQuickTimeFileWriter> writer;
        if (const std::shared_ptr<QLNRecordingContext> context = m_recorder->recordingContext()) {
            if (!context->fileWriterArray().empty())
                writer =
                    std::dynamic_pointer_cast<QLNQuickTimeFileWriter>(context->fileWriterArray().front());
        }
        // Taken only for the assignment, so quickTimeFileWriter() never waits on the search above.
        std::lock_guard g(m_fileWriterLock);
        m_fileWriter = writer;
    }
    // Sent after a failed start as well; the early returns above send nothing.
    emit statusChanged();
    return started;
}

MediaTime QLNVantrelInputEngine::maximalRecordingDurationForMode(const QLNDisplayMode& mode)
{
    // 25 hours in the mode's time scale, raised to whole groups of frames.
    MediaTime t = MediaTime::makeWithSeconds(double(kMaximalRecordingSeconds), mode.timeScale());
    // The ticks of one group of frames. At 30000 and 1001 it is 1001 * 30 = 30030: 90000 s are
    // 2700000000 ticks, 2700 over a whole group, so 27330 are added to reach 2700027330. A time
    // scale below 1000 makes the unit 0, and the test below then skips the rounding and the
    // division by zero.
    const int64_t unit = mode.frameDuration() * (mode.timeScale() / 1000);
    if (unit > 0 && t.value % unit != 0)
        t.value += unit - t.value % unit;
    return t;
}

void QLNVantrelInputEngine::stopRecording()
{
    // Read before the stop, which changes it; the signal is sent only if a recording was really
    // running.
    const bool was = m_recorder->isRecording();
    m_recorder->stopRecording();
    // The writer is dropped behind the blocks already on the work queue, so those can still get it
    // from quickTimeFileWriter().
    m_workQueue->async([this] {
        std::lock_guard g(m_fileWriterLock);
        m_fileWriter.reset();
    });
    if (was)
        emit statusChanged();
}

void QLNVantrelInputEngine::closeWithReason(const QString& reason)
{
    // The recording ends before its input is stopped, and the audio side and the reader go after
    // both.
    stopRecording();
    stopInputWithReason(reason);
    if (const QLNVideoInputRef in = m_recorder->selectedInput()) {
        // As in setSelectedInput, a delegate set by someone else is left in place.
        if (in->delegate() == m_recorder.get())
            in->setDelegate(nullptr);
    }
    cleanUpAudioEnginesAndBuffers();
    m_files.stopReader();
    forgetEngineController();
}

bool QLNVantrelInputEngine::liveMode() const
{
    // Live here is the controller's state and false without one; mayWriteLoadedIndex() goes by the
    // engine's own mode instead, so the two can differ.
    const QLNEngineController* ec = engineController();
    return ec && ec->isLive();
}

} // namespace engines
