#pragma once
// Records one video input device. It is the device's delegate: every captured frame arrives on
// the device's capture thread; while a recording runs the frame, its audio, captions and
// timecode go to the recording context, which feeds the encoders and the file writers of every
// destination. It starts recordings from recording settings (one dictionary per destination),
// stops, pauses and resumes them, restarts them after a format change of the input, drops a
// destination whose writer fails and reports performance figures. Every log line goes to the
// delegate with an origin code and an identifier.
//
// It hosts the recording schedule (timed start and stop, scheduled events, capture lists), whose
// checks run on every frame, and can take the audio of an external audio device, resampled to
// the video input's clock, in place of the device's own.
//
// Threads: the frame path runs on the capture thread; start, stop, pause, resume and the
// accessors come from any thread; writer callbacks from the writers' threads and the main
// thread; a stopped context finishes on a global queue. Lock order: schedulingSemaphore, then
// recordingContextSemaphore, then the context's writer and encoder semaphores, then the
// destination list. isRecordingChanged is emitted on the main thread; the other signals on the
// thread that made the change.
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/devices/QLNVideoInput.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/MediaTime.h"
#include "recorder/audio/QLNAudioCaptureSynchronizer.h"
#include "recorder/audio/QLNAudioDevice.h"
#include "recorder/audio/QLNAudioDeviceManager.h"
#include "recorder/engine/QLNEmptyCaptionBuffers.h"
#include "recorder/engine/QLNRecorderEngineDelegate.h"
#include "recorder/engine/QLNRecordingContext.h"
#include "recorder/engine/QLNRecordingSchedule.h"
#include "recorder/engine/QLNRecordingScheduleHost.h"
#include "recorder/writers/QLNAsyncWriter.h"
#include "recorder/writers/QLNFileWriterDelegate.h"

class QLNAudioEncoder;
class QLNBaseFileWriter;
class QLNBaseVideoEncoder;

// Values of status().
inline constexpr int32_t QLNRecorderStatusStopped = 0;
inline constexpr int32_t QLNRecorderStatusRecording = 1;
inline constexpr int32_t QLNRecorderStatusPaused = 2;

// Origins of the log lines.
inline constexpr int32_t QLNRecorderLogOriginEngine = 0;
inline constexpr int32_t QLNRecorderLogOriginInput = 1;
inline constexpr int32_t QLNRecorderLogOriginEncoder = 2;
inline constexpr int32_t QLNRecorderLogOriginDestination = 3;
inline constexpr int32_t QLNRecorderLogOriginScheduledEvent = 4;
inline constexpr int32_t QLNRecorderLogOriginCaptureItem = 5;

class QLNRecorderEngine : public QObject,
                          public QLNVideoInputDelegate,
                          public QLNFileWriterDelegate,
                          public QLNRecordingScheduleHost
{
    Q_OBJECT

public:
    QLNRecorderEngine();
    QLNRecorderEngine(QLNVideoInputRef input, QLNRecorderEngineDelegate* delegate);
    ~QLNRecorderEngine() override;

    // --- the device ---
    virtual bool prepare(QString* error);
    virtual void startInputWithCompletionHandler(QLNVideoInput::CompletionHandler handler);
    virtual bool stopInputWithReason(const QString& reason);
    QLNVideoInputRef selectedInput() const;
    virtual void setSelectedInput(QLNVideoInputRef input);
    SampleBufferRef copyLastAudioSampleBuffer() const;
    // The external audio device whose sound replaces the device's audio; none for the device's
    // own. Ignored while the device runs.
    void setAudioDevice(std::shared_ptr<QLNAudioDevice> device);
    std::shared_ptr<QLNAudioDevice> audioDevice() const;
    // Exists from a prepare() with an audio device until the device has stopped.
    std::shared_ptr<QLNAudioCaptureSynchronizer> audioCaptureSynchronizer() const;
    // The format the audio encoders of a new recording receive: the external audio's when in
    // use, else the device's.
    FormatDescriptionRef recordingAudioFormatDescription() const;
    QVariantMap sourceColorSettings() const;
    static QVariantMap generateSourceColorSettingsForDisplayMode(const QLNDisplayModeRef& mode);

    QLNRecorderEngineDelegate* delegate() const override { return m_delegate.load(); }
    void setDelegate(QLNRecorderEngineDelegate* delegate) { m_delegate.store(delegate); }
    bool isStartingInput() const { return m_isStartingInput.load(); }
    void setIsStartingInput(bool starting) { m_isStartingInput.store(starting); }
    bool inCaptureMode() const;
    void setInCaptureMode(bool on);
    int32_t lastCaptureError() const;
    void setLastCaptureError(int32_t error);
    QVariantList captureList() const;
    // Malformed items are left out (lastCaptureError 1); otherwise lastCaptureError becomes 0.
    void setCaptureList(const QVariantList& list);
    QVariantList recordingSettings() const;
    void setRecordingSettings(const QVariantList& settings);
    QLNMetadataItemList metadata() const;
    // While recording, every writer of the recording gets the new items.
    void setMetadata(const QLNMetadataItemList& metadata);
    MediaTime maximalRecordingDuration() const;
    void setMaximalRecordingDuration(const MediaTime& duration);
    QVariantMap currentScheduleEvent() const;
    void setCurrentScheduleEvent(const QVariantMap& event);
    QVariantMap currentCaptureItem() const;
    void setCurrentCaptureItem(const QVariantMap& item);
    QDateTime plannedStopRecordingDate() const;
    void setPlannedStopRecordingDate(const QDateTime& date);

    // --- timed and scheduled recording ---
    void startRecordingAtDate(const QDateTime& date);
    // While a scheduled event records, moves its end; otherwise sets the timed stop.
    void stopRecordingAtDate(const QDateTime& date);
    QDateTime plannedStartRecordingDate() const;
    void setScheduleEvents(const QVariantList& events, bool startOngoingEvent);
    QVariantList scheduleEvents() const;
    std::optional<QDateTime> nextOccurrenceForEvent(const QVariantMap& event, bool ongoing,
                                                    QDateTime* endDate) const;
    bool insertScheduleEvent(const QVariantMap& event);
    void reorderScheduleUntilDate(const QDateTime& date, const QString& skipReason);
    QDateTime currentEventEndDate() const;
    // The clock the schedule reads "now" and the time zone from; none for the system's.
    void setScheduleClock(std::shared_ptr<const QLNScheduleClock> clock);

    // --- synchronized capture ---
    void setSynchronizedCaptureGroup(int32_t group);
    int32_t synchronizedCaptureGroup() const;
    bool prepareForSynchronizedCapture(Error* error);
    bool startSynchronizedCapture(Error* error);

    // --- recording ---
    // True when a recording context exists afterwards; a running engine answers true and does
    // nothing.
    bool startRecording(const QVariantList& settings, const QLNMetadataItemList& metadata) override;
    // Timed, scheduled and capture starts are prepared ahead on a worker (the writers and
    // encoders of every destination), so that the capture thread only switches on the frame.
    bool preparesRecordings() const override { return true; }
    std::shared_ptr<QLNPreparedRecording> prepareRecording(const QVariantList& settings,
                                                           const QLNMetadataItemList& metadata) override;
    // Like startRecording with the prepared settings; a preparation made for another video mode
    // is set up again.
    bool startPreparedRecording(const std::shared_ptr<QLNPreparedRecording>& prepared) override;
    // The operator's stop: clears the timed stop; a scheduled event under way counts as ended.
    virtual void stopRecording();
    void internalStopRecording() override;
    bool isRecording() const override { return m_status.load() != QLNRecorderStatusStopped; }
    bool isPaused() const { return m_status.load() == QLNRecorderStatusPaused; }
    int32_t status() const { return m_status.load(); }
    // Whether the device's last frame went to a recording (capture thread only). The status alone
    // cannot tell: a stop takes the recording away before its status says stopped.
    bool lastFrameWentToARecording() const { return m_lastFrameWentToARecording; }
    // Drops a writer's reference on a background queue: a writer's destructor finishes its files
    // and waits for the write under way, which on a volume that hangs would hold the caller (the
    // writer's own report, the main thread) as long as the volume does.
    static void releaseInBackground(QLNFileWriterRef writer);
    void setStatus(int32_t status);
    // Tests of what a delegate does with recorded frames: the status set, frames seen while it says
    // recording count as taken by a recording though none was started.
    void setStatusWithoutARecordingForTesting(int32_t status)
    {
        m_framesCountWithoutARecordingForTesting = true;
        setStatus(status);
    }
    bool canPauseRecording() const { return m_canPauseRecording.load(); }
    bool pauseRecording();
    bool resumeRecording();
    void manualSplitFile();
    bool addRecording(const QVariant&) { return false; }
    bool removeRecording(const QVariant&) { return false; }
    QStringList recordingDestinations() const override;
    std::optional<QString> currentSegmentPathForDestinationUniqueID(const QString& uniqueID) const;
    MediaTime totalTimeRecorded() const;
    void setTotalTimeRecorded(const MediaTime& time);
    QDateTime recordingStartDate() const;
    QDateTime plannedEndRecordingDate() const;
    QVariantMap performanceIndicators();
    // The context of the recording under way (none when stopped). Hold the result only briefly.
    std::shared_ptr<QLNRecordingContext> recordingContext() const;
    // Waits until every stopped recording has closed its files; false on timeout.
    bool waitForFinishedRecordings(dispatch::Duration timeout = dispatch::kForever);

    // --- timecode ---
    std::optional<QLNTimeValue> currentTimecode() const;
    QString currentTimecodeString() const;
    bool timecodeIsDropFrame() const;
    QString remainingTimecodeString() const;
    bool hasIncomingCC() const { return m_hasIncomingCC.load(); }

    // --- destinations ---
    // Stand-ins for the system's writes in the growing files of the recordings started from
    // now on (tests: a stalled or failing volume).
    void setAsyncWriterHooks(QLNAsyncWriter::Hooks hooks);
    // Runs before every encode of the video encoders made for the recordings started from now on
    // (tests and benches: an encoder that falls behind or hangs).
    void setVideoEncodeHookForTesting(std::function<void()> hook);
    // The kind of volume holding the URL: "Local HFS Volume", "SMB Volume", "nfs", ...
    static QString fileSystemTypeForURL(const QUrl& url);
    // The same from the file-system type name the system reports.
    static QString volumeTypeForFileSystemTypeName(const QString& typeName);

    // --- log forwarding ---
    virtual void logMessage(const QString& text, int64_t level, bool show);
    void logMessage(const QString& text, int32_t origin, const QString& identifier, int64_t level,
                    bool show) override;
    // The selected input's unique ID, the identifier of origin-1 lines.
    QString inputUniqueID() const override;

    // --- class methods ---
    static QStringList availableVideoEncoders();
    static QStringList availableAudioEncoders();
    static QLNAudioDeviceManager& audioDeviceManager();
    static void setAttachmentObjectForKeyIntoSampleBuffer(const QVariant& object, const QString& key,
                                                          const SampleBufferRef& sampleBuffer);
    static QVariant attachmentObjectForKeyFromSampleBuffer(const QString& key,
                                                           const SampleBufferRef& sampleBuffer);

    // --- QLNVideoInputDelegate ---
    void videoInputDidProduceVideoBuffer(QLNVideoInput* input, const SampleBufferRef& videoBuffer,
                                         const SampleBufferRef& audioBuffer,
                                         const SampleBufferRef& closedCaptionBuffer,
                                         const QLNTimeValue* timecode, double systemTime,
                                         double frameAbsoluteTime, uint64_t frameIndex) override;
    void videoInputDisplayModeWillChange(QLNVideoInput* input, const QLNDisplayModeRef& mode) override;
    void videoInputDisplayModeDidChange(QLNVideoInput* input, const QLNDisplayModeRef& mode) override;
    void videoInputAudioFormatWillChange(QLNVideoInput* input, const FormatDescriptionRef& format) override;
    void videoInputAudioFormatDidChange(QLNVideoInput* input, const FormatDescriptionRef& format) override;
    void videoInputLogMessage(QLNVideoInput* input, const QString& text, int level, bool show) override;
    void restartRecordingIfNeededAfterFormatChanges();

    // --- QLNFileWriterDelegate ---
    void fileWriterStartedToWriteAtURL(QLNFileWriter* writer, const QUrl& url) override;
    void fileWriterDidWriteSegmentNumberAtURL(QLNFileWriter* writer, uint64_t segmentNumber,
                                              const QUrl& url) override;
    void fileWriterFailedToCreateSegmentAtURL(QLNFileWriter* writer, const QUrl& url) override;
    void fileWriterStoppedWritingBecauseOfUnrecoverableIssueAtURL(QLNFileWriter* writer,
                                                                  const QUrl& url) override;
    void fileWriterMessageLevelShow(QLNFileWriter* writer, const QString& message, int64_t level,
                                    bool show) override;
    void fileWriterFinishedWriting(QLNFileWriter*) override {}
    QString stringValueWithTokens(const QVariantList& tokens, const QString& timecodeString,
                                  const QString& destinationName, const QString& recordingName,
                                  const QDateTime& date, bool validFileName, const QString& AVPresetName,
                                  uint64_t counter) override;

signals:
    void isRecordingChanged();
    void recordingDestinationsChanged();
    void currentTimecodeStringChanged();
    void hasIncomingCCChanged();

private:
    struct StartMessage {
        QString message;
        int32_t origin;
        QString identifier;
        int64_t level;
        bool show;
    };

    // +Recording: what a start switches to. Dropped without being started, it finishes its
    // encoders and writers (which have made no file).
    struct PreparedRecording : QLNPreparedRecording {
        ~PreparedRecording() override;
        std::shared_ptr<QLNRecordingContext> context;
        QLNDisplayModeRef mode;
        QVariantList settings;
        QLNMetadataItemList metadata;
        bool growingFilesOnly = true;
        MediaTime recordedBefore = kCMTimeZero; // the frames of a file appended to
        bool started = false;
    };
    // None (logged) when no destination could be set up.
    std::shared_ptr<PreparedRecording> prepareDestinations(const QVariantList& settings,
                                                           const QLNMetadataItemList& metadata);
    bool switchToPreparedRecording(PreparedRecording& prepared);
    // What startRecording gathers while it works through the destinations.
    struct StartState {
        std::vector<StartMessage> messages; // sent once the recording started or failed to
        bool growingFilesOnly = true;
        // Set up, but their files can never be made: taken out again before the start.
        QLNFileWriterList cannotMakeFiles;
    };
    struct DestinationStart; // one destination's values, read once
    struct VideoEncoderChoice {
        std::shared_ptr<QLNBaseVideoEncoder> encoder;
        bool isNew = false;
    };

    // +Recording: the steps of one destination of startRecording.
    void setUpDestination(const QVariantMap& destination, const QLNDisplayModeRef& mode,
                          const std::shared_ptr<QLNRecordingContext>& context,
                          const QLNMetadataItemList& metadata, StartState& state);
    bool destinationIsRecordable(const DestinationStart& d, StartState& state);
    std::shared_ptr<QLNBaseFileWriter> makeFileWriter(const DestinationStart& d);
    void configureFileWriter(QLNBaseFileWriter& writer, const DestinationStart& d);
    VideoEncoderChoice videoEncoderForDestination(const DestinationStart& d, StartState& state);
    void attachWriterToVideoEncoder(const std::shared_ptr<QLNBaseFileWriter>& writer,
                                    const std::shared_ptr<QLNBaseVideoEncoder>& encoder,
                                    const DestinationStart& d);
    bool setUpAudioEncoders(const std::shared_ptr<QLNBaseFileWriter>& writer, const DestinationStart& d,
                            StartState& state, std::vector<std::shared_ptr<QLNAudioEncoder>>& made);
    static void leaveOutDestination(const std::shared_ptr<QLNBaseFileWriter>& writer,
                                    const VideoEncoderChoice& video,
                                    const std::vector<std::shared_ptr<QLNAudioEncoder>>& audioEncoders,
                                    const DestinationStart& d);
    static void attachMetadata(QLNBaseFileWriter& writer, const DestinationStart& d,
                               const QLNMetadataItemList& metadata);

    // +Failures.
    void dropDestination(QLNFileWriter* writer);
    // Takes the writer and the encoders that fed only it out of the recording context and
    // cancels it; the number of writers left, or none when it is not the current recording's.
    std::optional<size_t> detachDestination(QLNFileWriter* writer);
    std::optional<size_t> detachDestinationFrom(const std::shared_ptr<QLNRecordingContext>& context,
                                                QLNFileWriter* writer, bool holdsContextSemaphore);
    void endRecordingAfterLastDestination();
    QLNFileWriterRef finishingWriter(const QLNFileWriter* writer);

    void setRecordingDestinationsList(const QStringList& list);
    void removeRecordingDestination(const QString& uniqueID);
    // The maximal duration; caller holds the scheduling semaphore.
    void checkRecordingLimits();
    // Step 3 of the frame path with external audio: the synchroniser's samples for this frame in
    // a buffer shaped like the device's; none (logged) when one cannot be made.
    SampleBufferRef makeExternalAudioBuffer(QLNAudioCaptureSynchronizer& synchronizer,
                                            const SampleBufferRef& deviceAudio, double systemTime,
                                            double absoluteTime);
    // False when no recording took the frame (a stop took the recording away meanwhile).
    bool recordFrame(const QLNDisplayModeRef& mode, const SampleBufferRef& video,
                     const SampleBufferRef& audio, const SampleBufferRef& captions,
                     const std::optional<QLNTimeValue>& timecode);

    std::atomic<int32_t> m_status{QLNRecorderStatusStopped};
    int32_t m_statusOnLastReceivedFrame = QLNRecorderStatusStopped; // capture thread
    bool m_lastFrameWentToARecording = false;                       // capture thread
    std::atomic<bool> m_framesCountWithoutARecordingForTesting{false};

    mutable std::mutex m_inputLock; // guards m_selectedInput
    QLNVideoInputRef m_selectedInput;

    mutable dispatch::Semaphore m_timecodeSemaphore{1}; // guards m_currentTimecode
    std::optional<QLNTimeValue> m_currentTimecode;

    mutable std::mutex m_propertyLock; // guards the members down to m_metadata
    SampleBufferRef m_lastAudioSampleBuffer;
    QVariantMap m_sourceColorSettings;
    MediaTime m_totalTimeRecorded = kCMTimeZero;
    MediaTime m_maximalRecordingDuration = kCMTimePositiveInfinity;
    QVariantList m_recordingSettings;
    QLNMetadataItemList m_metadata;
    // Set by startRecording, which may run with the scheduling semaphore held, so it cannot be
    // guarded by it.
    QDateTime m_recordingStartDate;
    std::shared_ptr<QLNAudioDevice> m_audioDevice;
    std::shared_ptr<QLNAudioCaptureSynchronizer> m_audioCaptureSynchronizer;

    std::atomic<bool> m_hasIncomingCC{false};
    uint16_t m_ccSequenceCounter = 0;       // capture thread; wraps
    QLNEmptyCaptionBuffers m_emptyCaptions; // capture thread

    mutable dispatch::Semaphore m_recordingContextSemaphore{1}; // guards m_recordingContext
    std::shared_ptr<QLNRecordingContext> m_recordingContext;

    std::atomic<bool> m_isStartingInput{false};
    std::atomic<bool> m_wasRecording{false};
    std::atomic<bool> m_canPauseRecording{true};

    // Guards the schedule's state; the frame's schedule checks hold it while they start and
    // stop recordings.
    mutable dispatch::Semaphore m_schedulingSemaphore{1};
    QLNRecordingSchedule m_schedule{*this, m_schedulingSemaphore};

    mutable std::mutex m_destinationsLock;    // guards m_recordingDestinations and m_lastRecordedFiles
    QLNAsyncWriter::Hooks m_asyncWriterHooks; // under m_destinationsLock
    std::function<void()> m_videoEncodeHook;  // under m_destinationsLock
    QStringList m_recordingDestinations;
    QHash<QString, QUrl> m_lastRecordedFiles;

    std::atomic<QLNRecorderEngineDelegate*> m_delegate{nullptr};
    int32_t m_synchronizedCaptureGroup = 0;

    // Writers of stopped recordings still closing their files, so that a late failure report
    // from one of them can be told apart from the current recording's.
    std::mutex m_finishingLock;
    std::vector<std::weak_ptr<QLNFileWriter>> m_finishingWriters;
    dispatch::Group m_finishingContexts;
};
