#pragma once
// Records one video input device. It is the device's delegate: every captured frame arrives on
// the device's capture thread; while a recording runs the frame, its audio, captions and
// timecode go to the recording context, which feeds the encoders and the file writers of every
// destination. It starts recordings from recording settings (one dictionary per destination),
// stops, pauses and resumes them, restarts them after a format change of the input, drops a
// destination whose writer fails and reports performance figures. Every log line goes to the
// delegate with an origin code and an identifier.
//
// Threads: the frame path runs on the capture thread; start, stop, pause, resume and the
// accessors come from any thread; writer callbacks from the writers' threads and the main
// thread; a stopped context finishes on a global queue. Lock order: schedulingSemaphore, then
// recordingContextSemaphore, then the context's writer and encoder semaphores, then the
// destination list. isRecordingChanged is emitted on the main thread; the other signals on the
// thread that made the change.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include "platform/devices/QLNVideoInput.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/MediaTime.h"
#include "recorder/engine/QLNRecorderEngineDelegate.h"
#include "recorder/engine/QLNRecordingContext.h"
#include "recorder/writers/QLNFileWriterDelegate.h"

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

class QLNRecorderEngine : public QObject, public QLNVideoInputDelegate, public QLNFileWriterDelegate {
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
    QVariantMap sourceColorSettings() const;
    static QVariantMap generateSourceColorSettingsForDisplayMode(const QLNDisplayModeRef& mode);

    QLNRecorderEngineDelegate* delegate() const { return m_delegate.load(); }
    void setDelegate(QLNRecorderEngineDelegate* delegate) { m_delegate.store(delegate); }
    bool isStartingInput() const { return m_isStartingInput.load(); }
    void setIsStartingInput(bool starting) { m_isStartingInput.store(starting); }
    bool inCaptureMode() const;
    void setInCaptureMode(bool on);
    int32_t lastCaptureError() const;
    void setLastCaptureError(int32_t error);
    QVariantList captureList() const;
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

    // --- synchronized capture ---
    void setSynchronizedCaptureGroup(int32_t group);
    int32_t synchronizedCaptureGroup() const;
    bool prepareForSynchronizedCapture(Error* error);
    bool startSynchronizedCapture(Error* error);

    // --- recording ---
    // True when a recording context exists afterwards; a running engine answers true and does
    // nothing.
    virtual bool startRecording(const QVariantList& settings, const QLNMetadataItemList& metadata);
    virtual void stopRecording();
    void internalStopRecording();
    bool isRecording() const { return m_status.load() != QLNRecorderStatusStopped; }
    bool isPaused() const { return m_status.load() == QLNRecorderStatusPaused; }
    int32_t status() const { return m_status.load(); }
    void setStatus(int32_t status);
    bool canPauseRecording() const { return m_canPauseRecording.load(); }
    bool pauseRecording();
    bool resumeRecording();
    void manualSplitFile();
    bool addRecording(const QVariant&) { return false; }
    bool removeRecording(const QVariant&) { return false; }
    QStringList recordingDestinations() const;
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
    // The kind of volume holding the URL: "Local HFS Volume", "SMB Volume", "nfs", ...
    static QString fileSystemTypeForURL(const QUrl& url);
    // The same from the file-system type name the system reports.
    static QString volumeTypeForFileSystemTypeName(const QString& typeName);

    // --- log forwarding ---
    virtual void logMessage(const QString& text, int64_t level, bool show);
    void logMessage(const QString& text, int32_t origin, const QString& identifier, int64_t level, bool show);

    // --- class methods ---
    static QStringList availableVideoEncoders();
    static QStringList availableAudioEncoders();
    static void setAttachmentObjectForKeyIntoSampleBuffer(const QVariant& object, const QString& key,
                                                          const SampleBufferRef& sampleBuffer);
    static QVariant attachmentObjectForKeyFromSampleBuffer(const QString& key, const SampleBufferRef& sampleBuffer);

    // --- QLNVideoInputDelegate ---
    void videoInputDidProduceVideoBuffer(QLNVideoInput* input, const SampleBufferRef& videoBuffer,
                                         const SampleBufferRef& audioBuffer, const SampleBufferRef& closedCaptionBuffer,
                                         const QLNTimeValue* timecode, double systemTime, double frameAbsoluteTime,
                                         uint64_t frameIndex) override;
    void videoInputDisplayModeWillChange(QLNVideoInput* input, const QLNDisplayModeRef& mode) override;
    void videoInputDisplayModeDidChange(QLNVideoInput* input, const QLNDisplayModeRef& mode) override;
    void videoInputAudioFormatWillChange(QLNVideoInput* input, const FormatDescriptionRef& format) override;
    void videoInputAudioFormatDidChange(QLNVideoInput* input, const FormatDescriptionRef& format) override;
    void videoInputLogMessage(QLNVideoInput* input, const QString& text, int level, bool show) override;
    void restartRecordingIfNeededAfterFormatChanges();

    // --- QLNFileWriterDelegate ---
    void fileWriterStartedToWriteAtURL(QLNFileWriter* writer, const QUrl& url) override;
    void fileWriterDidWriteSegmentNumberAtURL(QLNFileWriter* writer, uint64_t segmentNumber, const QUrl& url) override;
    void fileWriterFailedToCreateSegmentAtURL(QLNFileWriter* writer, const QUrl& url) override;
    void fileWriterStoppedWritingBecauseOfUnrecoverableIssueAtURL(QLNFileWriter* writer, const QUrl& url) override;
    void fileWriterMessageLevelShow(QLNFileWriter* writer, const QString& message, int64_t level, bool show) override;
    void fileWriterFinishedWriting(QLNFileWriter*) override {}
    QString stringValueWithTokens(const QVariantList& tokens, const QString& timecodeString,
                                  const QString& destinationName, const QString& recordingName, const QDateTime& date,
                                  bool validFileName, const QString& AVPresetName, uint64_t counter) override;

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

    // +Recording: one destination of startRecording.
    void setUpDestination(const QVariantMap& destination, const QLNDisplayModeRef& mode,
                          const std::shared_ptr<QLNRecordingContext>& context, const QLNMetadataItemList& metadata,
                          std::vector<StartMessage>& messages, bool* growingFilesOnly);
    // +Failures.
    void dropDestination(QLNFileWriter* writer);
    void endRecordingAfterLastDestination();
    void releaseOnMainQueue(QLNFileWriterRef writer);
    QLNFileWriterRef finishingWriter(const QLNFileWriter* writer);

    void setRecordingDestinationsList(const QStringList& list);
    void removeRecordingDestination(const QString& uniqueID);
    void checkRecordingLimits(double systemTime);
    void recordFrame(const QLNDisplayModeRef& mode, const SampleBufferRef& video, const SampleBufferRef& audio,
                     const SampleBufferRef& captions, const std::optional<QLNTimeValue>& timecode);

    std::atomic<int32_t> m_status{QLNRecorderStatusStopped};
    int32_t m_statusOnLastReceivedFrame = QLNRecorderStatusStopped;  // capture thread

    mutable std::mutex m_inputLock;  // guards m_selectedInput
    QLNVideoInputRef m_selectedInput;

    mutable dispatch::Semaphore m_timecodeSemaphore{1};  // guards m_currentTimecode
    std::optional<QLNTimeValue> m_currentTimecode;

    mutable std::mutex m_propertyLock;  // guards the members down to m_metadata
    SampleBufferRef m_lastAudioSampleBuffer;
    QVariantMap m_sourceColorSettings;
    MediaTime m_totalTimeRecorded = kCMTimeZero;
    MediaTime m_maximalRecordingDuration = kCMTimePositiveInfinity;
    QVariantList m_recordingSettings;
    QLNMetadataItemList m_metadata;

    std::atomic<bool> m_hasIncomingCC{false};
    uint16_t m_ccSequenceCounter = 0;  // capture thread; wraps

    mutable dispatch::Semaphore m_recordingContextSemaphore{1};  // guards m_recordingContext
    std::shared_ptr<QLNRecordingContext> m_recordingContext;

    std::atomic<bool> m_isStartingInput{false};
    std::atomic<bool> m_wasRecording{false};
    std::atomic<bool> m_canPauseRecording{true};

    // Scheduling state; guarded by m_schedulingSemaphore.
    mutable dispatch::Semaphore m_schedulingSemaphore{1};
    QDateTime m_recordingStartDate;
    QDateTime m_plannedStartRecordingDate;
    QDateTime m_plannedStopRecordingDate;
    QDateTime m_currentEventEndDate;
    QVariantList m_scheduleEvents;
    QVariantMap m_currentScheduleEvent;
    QVariantList m_captureList;
    QVariantMap m_currentCaptureItem;
    bool m_inCaptureMode = false;
    int32_t m_lastCaptureError = 0;

    mutable std::mutex m_destinationsLock;  // guards m_recordingDestinations and m_lastRecordedFiles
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
