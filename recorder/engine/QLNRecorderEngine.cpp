/*
 * Connects a video input to the recordings made from it. It attaches to the input as its delegate,
 * has prepare() set up colour settings and optional external audio before capture begins, and
 * takes the external audio down once capture has stopped. When the input announces a format
 * change, a running recording is stopped and the fact remembered, and the matching did-change
 * callback starts it again with the stored settings and metadata. Schedule calls go straight to
 * m_schedule, which drives this engine as its host. Shared state is split over several small
 * locks; the recording context is used under its semaphore or through a reference copied under it.
 */
#include "recorder/engine/QLNRecorderEngine.h"

#include <QMetaObject>

#include "core/audio/QLNRecorderEngineAudioUtilities.h"
#include "platform/media/BlockBuffer.h"
#include "platform/media/PixelBuffer.h"
#include "recorder/engine/QLNEncoderRegistry.h"
#include "recorder/engine/QLNRecordingSettingsKeys.h"

QLNRecorderEngine::QLNRecorderEngine() = default;

QLNRecorderEngine::QLNRecorderEngine(QLNVideoInputRef input, QLNRecorderEngineDelegate* delegate)
{
    // The log delegate is stored before the input is attached, because from then on the input can
    // call back and those callbacks log through it.
    m_delegate.store(delegate);
    // The method is virtual, but during construction this class's own version runs, not an
    // override in a derived class.
    setSelectedInput(std::move(input));
}

QLNRecorderEngine::~QLNRecorderEngine()
{
    const QLNVideoInputRef input = selectedInput();
    // An input that has meanwhile been given to another delegate keeps it. Clearing the pointer
    // comes before the stop, so the input no longer refers to an engine that is going away.
    if (input && input->delegate() == this)
        input->setDelegate(nullptr);
    stopInputWithReason(QStringLiteral("Recorder Engine Dealloc"));
    // Workers preparing a start call this engine.
    m_schedule.discardPreparations();
    // Preparations are discarded first, so that none is left to work on this engine while the
    // recording under way is being stopped.
    if (isRecording())
        internalStopRecording();
    // Writers of finishing recordings still call this engine as their delegate.
    m_finishingContexts.wait();
}

// --- the device ---

bool QLNRecorderEngine::prepare(QString* error)
{
    const QLNVideoInputRef input = selectedInput();
    const QLNDisplayModeRef mode = input ? input->selectedDisplayMode() : nullptr;
    // With no input or no selected mode the map comes out empty, which replaces the settings of an
    // earlier mode.
    const QVariantMap colors = generateSourceColorSettingsForDisplayMode(mode);
    const bool running = input && input->isRunning();
    std::shared_ptr<QLNAudioDevice> device;
    std::shared_ptr<QLNAudioCaptureSynchronizer> previous;
    {
        std::lock_guard g(m_propertyLock);
        m_sourceColorSettings = colors;
        // While frames arrive the capture thread is using the synchroniser, and the audio device
        // cannot have changed: keep it.
        if (m_audioCaptureSynchronizer && running) {
            if (error)
                error->clear();
            return true;
        }
        device = m_audioDevice;
        previous = std::move(m_audioCaptureSynchronizer);
        m_audioCaptureSynchronizer.reset();
    }
    // Stopped outside the lock, so that readers of the other properties need not wait for the
    // audio to shut down.
    if (previous)
        previous->stop();
    if (device) {
        auto synchronizer = std::make_shared<QLNAudioCaptureSynchronizer>();
        // The frame rate comes from the mode selected now; 0 is passed when there is none.
        synchronizer->setEngineFPS(mode ? mode->frameRate() : 0);
        if (!synchronizer->setupWithAudioDevice(device)) {
            synchronizer->stop();
            if (error)
                *error = QStringLiteral("External audio setup failed");
            return false;
        }
        // Published only after the set-up succeeded, so other threads see either no synchroniser
        // or a working one. After a failure the member stays empty.
        std::lock_guard g(m_propertyLock);
        m_audioCaptureSynchronizer = std::move(synchronizer);
    }
    if (error)
        error->clear();
    return true;
}

// The handler is called right here when there is no input, when the input already runs (reported
// as success) or when prepare() fails. Otherwise it is handed to the input, which reports the
// outcome of the start.
void QLNRecorderEngine::startInputWithCompletionHandler(QLNVideoInput::CompletionHandler handler)
{
    const QLNVideoInputRef input = selectedInput();
    if (!input) {
        if (handler)
            handler(false, QStringLiteral("No input"));
        return;
    }
    if (input->isRunning()) {
        if (handler)
            handler(true, QString());
        return;
    }
    QString error;
    if (!prepare(&error)) {
        if (handler)
            handler(false, error);
        return;
    }
    // Forgets what an earlier format change left behind, as
    // restartRecordingIfNeededAfterFormatChanges() starts a recording whenever this flag is set.
    m_wasRecording.store(false);
    input->startCaptureWithCompletionHandler(std::move(handler));
}

// True means that a stop was requested, not that it is complete: the log line and the end of the
// external audio come with the completion handler. With no input or an idle one it returns false
// and the synchroniser is left as it is.
bool QLNRecorderEngine::stopInputWithReason(const QString& reason)
{
    const QLNVideoInputRef input = selectedInput();
    if (!input || !input->isRunning())
        return false;
    const QString name = input->name();
    input->stopCaptureWithReasonCompletionHandler(reason, [this, name, reason] {
        logMessage(QStringLiteral("%1 disabled (%2)").arg(name, reason), QLNRecorderLogOriginEngine,
                   QString(), 2, false);
        // The synchroniser goes only once capture has stopped, because the capture thread uses it
        // while frames arrive. It is moved out under the lock and stopped after the lock is
        // released.
        std::shared_ptr<QLNAudioCaptureSynchronizer> synchronizer;
        {
            std::lock_guard g(m_propertyLock);
            synchronizer = std::move(m_audioCaptureSynchronizer);
            m_audioCaptureSynchronizer.reset();
        }
        if (synchronizer)
            synchronizer->stop();
    });
    return true;
}

QLNVideoInputRef QLNRecorderEngine::selectedInput() const
{
    std::lock_guard g(m_inputLock);
    return m_selectedInput;
}

// Swaps the input and moves the delegate role along with it. The old input is neither stopped nor
// otherwise changed, so a caller that wants it idle has to stop it first.
void QLNRecorderEngine::setSelectedInput(QLNVideoInputRef input)
{
    QLNVideoInputRef previous;
    {
        std::lock_guard g(m_inputLock);
        // Only the swap happens under the lock. The delegate calls below go into the inputs, and a
        // callback that asks for selectedInput() would block on this non-recursive mutex.
        previous = std::exchange(m_selectedInput, input);
    }
    // Setting the same input again must not detach it, and an input that has since moved to
    // another delegate is left with that one.
    if (previous && previous != input && previous->delegate() == this)
        previous->setDelegate(nullptr);
    if (input)
        input->setDelegate(this);
}

SampleBufferRef QLNRecorderEngine::copyLastAudioSampleBuffer() const
{
    std::lock_guard g(m_propertyLock);
    return m_lastAudioSampleBuffer;
}

void QLNRecorderEngine::setAudioDevice(std::shared_ptr<QLNAudioDevice> device)
{
    // A new device takes effect at the next prepare(), which builds the synchroniser for it;
    // swapping it during capture would leave the running synchroniser on the old device.
    if (const QLNVideoInputRef input = selectedInput(); input && input->isRunning())
        return;
    std::lock_guard g(m_propertyLock);
    m_audioDevice = std::move(device);
}

std::shared_ptr<QLNAudioDevice> QLNRecorderEngine::audioDevice() const
{
    std::lock_guard g(m_propertyLock);
    return m_audioDevice;
}

std::shared_ptr<QLNAudioCaptureSynchronizer> QLNRecorderEngine::audioCaptureSynchronizer() const
{
    std::lock_guard g(m_propertyLock);
    return m_audioCaptureSynchronizer;
}

FormatDescriptionRef QLNRecorderEngine::recordingAudioFormatDescription() const
{
    // The synchroniser decides, not m_audioDevice: until prepare() has succeeded with an audio
    // device, the input's own format is returned even if a device is set.
    if (const auto synchronizer = audioCaptureSynchronizer())
        return synchronizer->audioFormatDescription();
    const QLNVideoInputRef input = selectedInput();
    return input ? input->audioFormatDescription() : nullptr;
}

// Builds a buffer that can stand in for the input's audio of one frame: the sample count and time
// stamp come from deviceAudio, the format and the sound from the synchroniser. deviceAudio must
// not be null, as it is read before any check.
SampleBufferRef QLNRecorderEngine::makeExternalAudioBuffer(QLNAudioCaptureSynchronizer& synchronizer,
                                                           const SampleBufferRef& deviceAudio,
                                                           double systemTime, double absoluteTime)
{
    const FormatDescriptionRef& format = synchronizer.audioFormatDescription();
    const AudioStreamBasicDescription* asbd = format ? format->streamBasicDescription() : nullptr;
    const int64_t samples = deviceAudio->numSamples();
    // A missing format, a packet size of zero or an empty device buffer leaves nothing to build,
    // so the result is null without a log line.
    if (!asbd || asbd->mBytesPerPacket == 0 || samples <= 0)
        return nullptr;
    auto fail = [this](const char* what, OSStatus status) {
        logMessage(
            QStringLiteral("Could not %1 for external audio (%2)").arg(QLatin1String(what)).arg(status),
            QLNRecorderLogOriginEngine, QString(), 2, false);
        return SampleBufferRef();
    };
    OSStatus status = 0;
    // One packet is taken to be one sample in all channels, as in linear PCM. With 1600 samples
    // and 4 bytes per packet (16-bit stereo) the block is 6400 bytes.
    const BlockBufferRef block =
        BlockBuffer::createWithMemoryBlock(size_t(samples) * asbd->mBytesPerPacket, &status);
    // A call can give no object and still report status 0; -1 is logged then, so that the line
    // does not read like a success.
    if (!block)
        return fail("create block buffer", status ? status : -1);
    uint8_t* data = nullptr;
    status = block->dataPointer(0, nullptr, nullptr, &data);
    if (status != 0 || !data)
        return fail("get block buffer data pointer", status ? status : -1);
    synchronizer.copyAudioInto(data, uint64_t(samples), systemTime, absoluteTime);
    SampleBufferRef buffer = SampleBuffer::createAudioReadyWithPacketDescriptions(
        block, format, samples, deviceAudio->presentationTimeStamp(), {}, &status);
    if (!buffer)
        return fail("create audio sample buffer", status ? status : -1);
    return buffer;
}

QVariantMap QLNRecorderEngine::sourceColorSettings() const
{
    std::lock_guard g(m_propertyLock);
    return m_sourceColorSettings;
}

// Picks the colour tags from the frame size alone, which is all that tells standard definition
// from the rest here.
QVariantMap QLNRecorderEngine::generateSourceColorSettingsForDisplayMode(const QLNDisplayModeRef& mode)
{
    if (!mode)
        return {};
    // Width 720 means standard definition: 720x486 gets the SMPTE C primaries, any other height,
    // such as 576, the EBU ones, and both get the 601 matrix. Every other width, such as 1280 or
    // 1920, gets 709 throughout.
    if (mode->width() == 720) {
        return {{kCVImageBufferColorPrimariesKey, mode->height() == 486
                                                      ? kCVImageBufferColorPrimaries_SMPTE_C
                                                      : kCVImageBufferColorPrimaries_EBU_3213},
                {kCVImageBufferTransferFunctionKey, kCVImageBufferTransferFunction_ITU_R_709_2},
                {kCVImageBufferYCbCrMatrixKey, kCVImageBufferYCbCrMatrix_ITU_R_601_4}};
    }
    return {{kCVImageBufferColorPrimariesKey, kCVImageBufferColorPrimaries_ITU_R_709_2},
            {kCVImageBufferTransferFunctionKey, kCVImageBufferTransferFunction_ITU_R_709_2},
            {kCVImageBufferYCbCrMatrixKey, kCVImageBufferYCbCrMatrix_ITU_R_709_2}};
}

// --- accessors ---

bool QLNRecorderEngine::inCaptureMode() const
{
    // The accessors for schedule and capture-list state keep no copy here; m_schedule owns the
    // values, and its state is guarded by the scheduling semaphore it was given.
    return m_schedule.inCaptureMode();
}

void QLNRecorderEngine::setInCaptureMode(bool on)
{
    m_schedule.setInCaptureMode(on);
}

int32_t QLNRecorderEngine::lastCaptureError() const
{
    return m_schedule.lastCaptureError();
}

void QLNRecorderEngine::setLastCaptureError(int32_t error)
{
    m_schedule.setLastCaptureError(error);
}

QVariantList QLNRecorderEngine::captureList() const
{
    return m_schedule.captureList();
}

void QLNRecorderEngine::setCaptureList(const QVariantList& list)
{
    m_schedule.setCaptureList(list);
}

QVariantList QLNRecorderEngine::recordingSettings() const
{
    std::lock_guard g(m_propertyLock);
    return m_recordingSettings;
}

void QLNRecorderEngine::setRecordingSettings(const QVariantList& settings)
{
    std::lock_guard g(m_propertyLock);
    m_recordingSettings = settings;
}

QLNMetadataItemList QLNRecorderEngine::metadata() const
{
    std::lock_guard g(m_propertyLock);
    return m_metadata;
}

void QLNRecorderEngine::setMetadata(const QLNMetadataItemList& metadata)
{
    {
        std::lock_guard g(m_propertyLock);
        // Stored even when nothing records, because a restart after a format change passes these
        // items to the new recording.
        m_metadata = metadata;
    }
    if (!isRecording())
        return;
    // The status check above is only a shortcut. A stop may come in between, so the context is
    // looked at again under the semaphore, which is held until every writer has the items.
    m_recordingContextSemaphore.wait();
    if (m_recordingContext) {
        for (const QLNFileWriterRef& writer : m_recordingContext->fileWriters())
            writer->setMetadata(metadata);
    }
    m_recordingContextSemaphore.signal();
}

MediaTime QLNRecorderEngine::maximalRecordingDuration() const
{
    std::lock_guard g(m_propertyLock);
    return m_maximalRecordingDuration;
}

void QLNRecorderEngine::setMaximalRecordingDuration(const MediaTime& duration)
{
    std::lock_guard g(m_propertyLock);
    m_maximalRecordingDuration = duration;
}

QVariantMap QLNRecorderEngine::currentScheduleEvent() const
{
    return m_schedule.currentScheduleEvent();
}

void QLNRecorderEngine::setCurrentScheduleEvent(const QVariantMap& event)
{
    m_schedule.setCurrentScheduleEvent(event);
}

QVariantMap QLNRecorderEngine::currentCaptureItem() const
{
    return m_schedule.currentCaptureItem();
}

void QLNRecorderEngine::setCurrentCaptureItem(const QVariantMap& item)
{
    m_schedule.setCurrentCaptureItem(item);
}

QDateTime QLNRecorderEngine::plannedStopRecordingDate() const
{
    return m_schedule.plannedStopRecordingDate();
}

void QLNRecorderEngine::setPlannedStopRecordingDate(const QDateTime& date)
{
    m_schedule.setPlannedStopRecordingDate(date);
}

// --- timed and scheduled recording ---

void QLNRecorderEngine::startRecordingAtDate(const QDateTime& date)
{
    // The schedule starts and stops recordings by calling back into this engine through its host
    // interface; these methods only pass the request on.
    m_schedule.startRecordingAtDate(date);
}

void QLNRecorderEngine::stopRecordingAtDate(const QDateTime& date)
{
    m_schedule.stopRecordingAtDate(date);
}

QDateTime QLNRecorderEngine::plannedStartRecordingDate() const
{
    return m_schedule.plannedStartRecordingDate();
}

void QLNRecorderEngine::setScheduleEvents(const QVariantList& events, bool startOngoingEvent)
{
    m_schedule.setScheduleEvents(events, startOngoingEvent);
}

QVariantList QLNRecorderEngine::scheduleEvents() const
{
    return m_schedule.scheduleEvents();
}

std::optional<QDateTime> QLNRecorderEngine::nextOccurrenceForEvent(const QVariantMap& event, bool ongoing,
                                                                   QDateTime* endDate) const
{
    return m_schedule.nextOccurrenceForEvent(event, ongoing, endDate);
}

bool QLNRecorderEngine::insertScheduleEvent(const QVariantMap& event)
{
    return m_schedule.insertScheduleEvent(event);
}

void QLNRecorderEngine::reorderScheduleUntilDate(const QDateTime& date, const QString& skipReason)
{
    m_schedule.reorderScheduleUntilDate(date, skipReason);
}

QDateTime QLNRecorderEngine::currentEventEndDate() const
{
    return m_schedule.currentEventEndDate();
}

void QLNRecorderEngine::setScheduleClock(std::shared_ptr<const QLNScheduleClock> clock)
{
    m_schedule.setClock(std::move(clock));
}

// --- synchronized capture ---

void QLNRecorderEngine::setSynchronizedCaptureGroup(int32_t group)
{
    if (group == m_synchronizedCaptureGroup)
        return;
    m_synchronizedCaptureGroup = group;
    // The engine remembers the requested group, but an input without support gets 0. After a
    // request for group 3 such an input is given 0 while the member holds 3.
    if (const QLNVideoInputRef input = selectedInput())
        input->setSynchronizedCaptureGroup(input->supportsSynchronizedCaptureGroup() ? group : 0);
}

int32_t QLNRecorderEngine::synchronizedCaptureGroup() const
{
    const QLNVideoInputRef input = selectedInput();
    // The input's own value wins over the remembered one, which is returned only while no input is
    // selected.
    return input ? input->synchronizedCaptureGroup() : m_synchronizedCaptureGroup;
}

bool QLNRecorderEngine::prepareForSynchronizedCapture(Error* error)
{
    QString text;
    // This path does not go through startInputWithCompletionHandler(), so the colour settings and
    // external audio are set up here. A failure text from prepare() is wrapped in an error with
    // code -1.
    if (!prepare(&text)) {
        if (error)
            *error = Error::make(QStringLiteral("QLNRecorderEngine"), -1, text);
        return false;
    }
    const QLNVideoInputRef input = selectedInput();
    if (!input)
        return false;
    Error deviceError;
    if (!input->prepareForSynchronizedCapture(&deviceError)) {
        logMessage(deviceError.localizedDescription(), QLNRecorderLogOriginInput, input->uniqueID(), 0, true);
        if (error)
            *error = deviceError;
        return false;
    }
    return true;
}

// Only triggers the start; prepareForSynchronizedCapture() must have succeeded before. Without an
// input it returns false and leaves error untouched.
bool QLNRecorderEngine::startSynchronizedCapture(Error* error)
{
    const QLNVideoInputRef input = selectedInput();
    return input && input->startSynchronizedCapture(error);
}

// --- recording state ---

void QLNRecorderEngine::setStatus(int32_t status)
{
    // Stored before the signal is queued. The emission waits for the event loop even when the
    // caller is already on the engine's thread, so receivers may see a status newer than the one
    // that caused it.
    m_status.store(status);
    // Observers on the main thread re-read isRecording there.
    QMetaObject::invokeMethod(
        this, [this] { emit isRecordingChanged(); }, Qt::QueuedConnection);
}

bool QLNRecorderEngine::pauseRecording()
{
    int32_t expected = QLNRecorderStatusRecording;
    // The exchange succeeds only from the recording state, so pausing a stopped or already paused
    // engine returns false and sends no signal.
    if (!m_status.compare_exchange_strong(expected, QLNRecorderStatusPaused))
        return false;
    // The value is already in place; this call is needed for the change signal.
    setStatus(QLNRecorderStatusPaused);
    return true;
}

bool QLNRecorderEngine::resumeRecording()
{
    int32_t expected = QLNRecorderStatusPaused;
    // The counterpart of pausing: only a paused recording can go on, so a stopped engine is not
    // turned into a recording one without a context.
    if (!m_status.compare_exchange_strong(expected, QLNRecorderStatusRecording))
        return false;
    setStatus(QLNRecorderStatusRecording);
    return true;
}

void QLNRecorderEngine::manualSplitFile()
{
    // Held during the split, so the context cannot be exchanged halfway. Without a recording the
    // call does nothing.
    m_recordingContextSemaphore.wait();
    if (m_recordingContext)
        m_recordingContext->manualSplitFile();
    m_recordingContextSemaphore.signal();
}

QStringList QLNRecorderEngine::recordingDestinations() const
{
    std::lock_guard g(m_destinationsLock);
    return m_recordingDestinations;
}

void QLNRecorderEngine::setRecordingDestinationsList(const QStringList& list)
{
    {
        std::lock_guard g(m_destinationsLock);
        m_recordingDestinations = list;
    }
    // Emitted after the lock is released: a directly connected slot that reads
    // recordingDestinations() would otherwise deadlock on the mutex.
    emit recordingDestinationsChanged();
}

void QLNRecorderEngine::removeRecordingDestination(const QString& uniqueID)
{
    {
        std::lock_guard g(m_destinationsLock);
        // Removes the first match only. An unknown ID leaves the list as it is, and the signal is
        // sent all the same.
        m_recordingDestinations.removeOne(uniqueID);
    }
    emit recordingDestinationsChanged();
}

std::optional<QString>
QLNRecorderEngine::currentSegmentPathForDestinationUniqueID(const QString& uniqueID) const
{
    std::lock_guard g(m_destinationsLock);
    // Empty result when no file is noted for this destination, as distinct from an empty path,
    // which toLocalFile() returns for a URL that is not a local file.
    const auto it = m_lastRecordedFiles.constFind(uniqueID);
    if (it == m_lastRecordedFiles.constEnd())
        return std::nullopt;
    return it->toLocalFile();
}

MediaTime QLNRecorderEngine::totalTimeRecorded() const
{
    std::lock_guard g(m_propertyLock);
    return m_totalTimeRecorded;
}

void QLNRecorderEngine::setTotalTimeRecorded(const MediaTime& time)
{
    std::lock_guard g(m_propertyLock);
    // An invalid time is stored as zero, so that later sums are not spoiled by it.
    m_totalTimeRecorded = time.isValid() ? time : kCMTimeZero;
}

QDateTime QLNRecorderEngine::recordingStartDate() const
{
    std::lock_guard g(m_propertyLock);
    return m_recordingStartDate;
}

QDateTime QLNRecorderEngine::plannedEndRecordingDate() const
{
    return m_schedule.plannedEndRecordingDate();
}

QVariantMap QLNRecorderEngine::performanceIndicators()
{
    const QLNVideoInputRef input = selectedInput();
    QVariantList destinations;
    // Gathered outside the semaphore: every captured frame takes it.
    m_recordingContextSemaphore.wait();
    // The copied reference keeps the context alive for the query below, even if a stop clears the
    // member in the meantime.
    const std::shared_ptr<QLNRecordingContext> context = m_recordingContext;
    m_recordingContextSemaphore.signal();
    if (context)
        destinations = context->performanceIndicators();
    return {{performanceInput, double(input ? input->bufferUsage() : 0)},
            {performanceDestinations, destinations}};
}

std::shared_ptr<QLNRecordingContext> QLNRecorderEngine::recordingContext() const
{
    m_recordingContextSemaphore.wait();
    // The reference is copied under the semaphore and used by the caller after it is released.
    // Holding it for long delays the context's destruction, not the stop itself.
    auto context = m_recordingContext;
    m_recordingContextSemaphore.signal();
    return context;
}

bool QLNRecorderEngine::waitForFinishedRecordings(dispatch::Duration timeout)
{
    return m_finishingContexts.wait(timeout);
}

// --- timecode ---

std::optional<QLNTimeValue> QLNRecorderEngine::currentTimecode() const
{
    m_timecodeSemaphore.wait();
    // Copied under the semaphore, so a reader never sees a value half written by the capture
    // thread.
    const auto tc = m_currentTimecode;
    m_timecodeSemaphore.signal();
    return tc;
}

QString QLNRecorderEngine::currentTimecodeString() const
{
    const auto tc = currentTimecode();
    return tc ? tc->string() : QStringLiteral("--:--:--:--");
}

bool QLNRecorderEngine::timecodeIsDropFrame() const
{
    const auto tc = currentTimecode();
    return tc && tc->isDropFrame();
}

// Counts down to the planned end by the wall clock, written as timecode. Without a planned end it
// shows dashes.
QString QLNRecorderEngine::remainingTimecodeString() const
{
    const QDateTime end = plannedEndRecordingDate();
    if (!end.isValid())
        return QStringLiteral("--:--:--:--");
    double fps = 0;
    bool drop = false;
    // The timecode of the running signal is preferred for rate and drop-frame flag; the selected
    // mode serves only when no timecode is present.
    if (const auto tc = currentTimecode()) {
        fps = tc->framesPerSecond();
        drop = tc->isDropFrame();
    } else if (const QLNVideoInputRef input = selectedInput()) {
        if (const QLNDisplayModeRef mode = input->selectedDisplayMode()) {
            // Guards the division against a zero duration. A time scale of 30000 with a duration
            // of 1001 gives about 29.97 fps, and 25 with 1 gives 25.
            if (mode->timeScale() >= 1 && mode->frameDuration() >= 1)
                fps = double(mode->timeScale()) / double(mode->frameDuration());
            // Drop-frame counting exists for the 29.97 and 59.94 rates. A mode of 24000/1001 has
            // the same duration but counts without dropping.
            drop =
                mode->frameDuration() == 1001 && (mode->timeScale() == 30000 || mode->timeScale() == 60000);
        }
    }
    // Millisecond difference turned into seconds: an end 90500 ms away gives 90.5. It is negative
    // once the end has passed.
    const double seconds = double(QDateTime::currentDateTime().msecsTo(end)) / 1000.0;
    return QLNTimeValue::fromSeconds(seconds, fps, drop).string();
}

// --- log forwarding ---

void QLNRecorderEngine::logMessage(const QString& text, int64_t level, bool show)
{
    // The short form is for lines about the input, so it adds the input origin and the input's ID,
    // which is empty when none is selected.
    const QLNVideoInputRef input = selectedInput();
    logMessage(text, QLNRecorderLogOriginInput, input ? input->uniqueID() : QString(), level, show);
}

void QLNRecorderEngine::logMessage(const QString& text, int32_t origin, const QString& identifier,
                                   int64_t level, bool show)
{
    // The pointer is loaded once, so the check and the call use the same delegate even if another
    // thread replaces it. Without a delegate the line is dropped.
    if (QLNRecorderEngineDelegate* d = delegate())
        d->logMessage(text, origin, identifier, level, show);
}

QString QLNRecorderEngine::inputUniqueID() const
{
    const QLNVideoInputRef input = selectedInput();
    return input ? input->uniqueID() : QString();
}

// --- class methods ---

QStringList QLNRecorderEngine::availableVideoEncoders()
{
    return QLNEncoderRegistry::availableVideoEncoders();
}

QStringList QLNRecorderEngine::availableAudioEncoders()
{
    return QLNEncoderRegistry::availableAudioEncoders();
}

QLNAudioDeviceManager& QLNRecorderEngine::audioDeviceManager()
{
    return QLNAudioDeviceManager::sharedManager();
}

void QLNRecorderEngine::setAttachmentObjectForKeyIntoSampleBuffer(const QVariant& object, const QString& key,
                                                                  const SampleBufferRef& sampleBuffer)
{
    // Attachments hang on individual samples, so a buffer without any has nowhere to keep one and
    // is left unchanged. The object goes to sample 0, where the reading counterpart looks for it.
    if (!sampleBuffer || sampleBuffer->numSamples() < 1)
        return;
    sampleBuffer->setSampleAttachment(0, key, object);
}

QVariant QLNRecorderEngine::attachmentObjectForKeyFromSampleBuffer(const QString& key,
                                                                   const SampleBufferRef& sampleBuffer)
{
    if (!sampleBuffer || !sampleBuffer->hasSampleAttachments())
        return {};
    // A key that is not there gives an invalid QVariant, the same answer as for a buffer without
    // attachments.
    return sampleBuffer->sampleAttachments(0).value(key);
}

// --- QLNVideoInputDelegate: format changes ---

void QLNRecorderEngine::videoInputDisplayModeWillChange(QLNVideoInput* input, const QLNDisplayModeRef& mode)
{
    // Must be noted before the stop below, which ends the recording and with it the answer. A
    // paused recording counts too, since isRecording() is true for every status but stopped.
    m_wasRecording.store(isRecording());
    if (isRecording())
        internalStopRecording();
    // Read from the input while the change is only announced, so this is the mode being left; the
    // new one comes as the argument. Either may be null, and the log line allows for that.
    const QLNDisplayModeRef old = input->selectedDisplayMode();
    {
        const QVariantMap colors = generateSourceColorSettingsForDisplayMode(mode);
        std::lock_guard g(m_propertyLock);
        // Replaced before the change takes place, so that a recording restarted afterwards finds
        // the new mode's colours. Going from 720x576 to 1920x1080 switches the matrix from 601 to
        // 709.
        m_sourceColorSettings = colors;
    }
    logMessage(QStringLiteral("Incoming format change detected. Automatically switching from %1 to %2")
                   .arg(old ? old->name() : QStringLiteral("(null)"),
                        mode ? mode->name() : QStringLiteral("(null)")),
               QLNRecorderLogOriginInput, input->uniqueID(), 2, false);
}

void QLNRecorderEngine::videoInputDisplayModeDidChange(QLNVideoInput*, const QLNDisplayModeRef&)
{
    // Relies on the will-change callback having run first, as that one stopped the recording and
    // set the flag read here.
    restartRecordingIfNeededAfterFormatChanges();
}

void QLNRecorderEngine::videoInputAudioFormatWillChange(QLNVideoInput* input,
                                                        const FormatDescriptionRef& format)
{
    // As with a mode change, the flag is taken before the stop. It is overwritten at each
    // announcement, so an engine that was idle is not started by an old value.
    m_wasRecording.store(isRecording());
    // The encoders were made for the old format: the recording goes on in new files, as after a
    // video-mode change.
    if (isRecording())
        internalStopRecording();
    const AudioStreamBasicDescription* asbd = format ? format->streamBasicDescription() : nullptr;
    logMessage(QStringLiteral("Incoming audio format change detected. New asbd %1")
                   .arg(asbd ? QLNRecorderEngineAudioUtilities::stringFromAudioStreamBasicDescription(*asbd)
                             : QStringLiteral("(null)")),
               QLNRecorderLogOriginInput, input->uniqueID(), 2, false);
}

void QLNRecorderEngine::videoInputAudioFormatDidChange(QLNVideoInput*, const FormatDescriptionRef&)
{
    restartRecordingIfNeededAfterFormatChanges();
}

void QLNRecorderEngine::videoInputLogMessage(QLNVideoInput*, const QString& text, int level, bool show)
{
    // Lines from the input go through the short form, which names the selected input as their
    // source rather than the input passed in.
    logMessage(text, int64_t(level), show);
}

void QLNRecorderEngine::restartRecordingIfNeededAfterFormatChanges()
{
    // The settings and metadata are read now, not when the recording stopped, so changes made in
    // between go into the new files.
    if (m_wasRecording.load())
        startRecording(recordingSettings(), metadata());
}
