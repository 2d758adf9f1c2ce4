#pragma once
// One recording input of a session: records its capture input, stamps every captured frame with
// the session stream time, its timecode and its place in the recording file, keeps the records in
// memory and in the frame index file beside the movie ("ts2"), and hands past frames back to the
// play head and the outputs. The recorder half is an owned QLNRecorderEngine subclass (Qt allows
// one QObject base). The engine forwards its own operations to its parts and hands the parts out
// for the rest; its other values are QLNInputEngineValues'. Threads: capture on the device's
// thread; every change of the frame index after creation on the serial work queue (writer
// callbacks move there at once); frame requests from the render loop and the outputs. The
// frame-index lock is taken first whenever another lock is needed with it.
#include <QMetaObject>
#include <QUrl>
#include <QVariantList>
#include <functional>

#include "engines/controller/QLNEngineControllerInput.h"
#include "engines/input/QLNCapturedFrameSlot.h"
#include "engines/input/QLNInputEngineAudio.h"
#include "engines/input/QLNInputEngineValues.h"
#include "engines/input/QLNInputFiles.h"
#include "engines/input/QLNInputFrameIndex.h"
#include "engines/input/QLNInputHeldIndexWrite.h"
#include "engines/input/QLNInputPlayHead.h"
#include "engines/input/QLNInputTimingOverlay.h"
#include "engines/input/QLNInputWriterGeometry.h"
#include "engines/shared/QLNEnginePod.h"
#include "engines/shared/QLNInOutEngine.h"
#include "engines/shared/QLNOutputFrameSource.h"
#include "platform/devices/QLNVideoInput.h"
#include "recorder/writers/QLNFileWriter.h"
#include "session/model/QLNEngineController.h"
#include "session/model/QLNVantrelInputEngine.h"

class QLNRecorderEngine;

namespace engines
{

class QLNVantrelInputEngine : public ::QLNVantrelInputEngine,
                              public QLNEngineControllerInput,
                              public QLNInOutEngine,
                              public QLNOutputFrameSource,
                              public QLNInputEngineValues
{
    Q_OBJECT

public:
    // For a capture input that appeared, and for a stored session (+Forms).
    QLNVantrelInputEngine(const QLNVideoInputRef& input, QLNVantrelSession* session,
                          ::QLNEngineController* engineController, UserDefaults* defaults = nullptr);
    QLNVantrelInputEngine(const QVariantMap& dictionary, QLNVantrelSession* session,
                          ::QLNEngineController* engineController, UserDefaults* defaults = nullptr);
    ~QLNVantrelInputEngine() override;

    // The recorder half (status, settings, performance, pause and resume) and the parts.
    QLNRecorderEngine& recorder() const;
    QLNInputPlayHead& playHead() { return m_playHead; }
    const QLNInputPlayHead& playHead() const { return m_playHead; }
    QLNInputFrameIndex& frameIndex() { return m_frameIndex; }
    const QLNInputFrameIndex& frameIndex() const { return m_frameIndex; }
    QLNInputFiles& files() { return m_files; }
    const QLNInputFiles& files() const { return m_files; }
    QLNInputEngineAudio& audio() { return m_audio; }
    const QLNInputEngineAudio& audio() const { return m_audio; }

    // --- identity and names (QLNVantrelInputEngine.cpp) ---
    QString inputUniqueID() const override;
    void setInputUniqueID(const QString& uniqueID);
    QString inputOrOutputUniqueID() const override { return inputUniqueID(); }
    QString inputOrOutputUniqueIDPrefixedByDirection() const;
    QString inputDisplayName() const;
    void setInputDisplayName(const QString& name);
    QString customInputDisplayName() const override;
    void setCustomInputDisplayName(const QString& name) override;
    QString displayName() const override;
    void setDisplayName(const QString& name);
    // On the main queue: the custom name when not empty, else the device's when not empty.
    void updateDisplayName();
    bool isInput() const { return true; }
    bool isOutput() const override { return false; }

    // --- session, mode, video mode and device ---
    void setSession(QLNVantrelSession* session) override;
    QLNVantrelSession* session() const override { return ::QLNVantrelInputEngine::session(); }
    void forgetEngineController() override { m_engineController.store(nullptr); }
    // Live again: the index writes held while the package was only played back are made.
    void setMode(uint64_t mode) override;
    void setDisplayMode(const QLNDisplayModeRef& mode);
    QLNDisplayModeRef displayMode() const override;
    bool applyDisplayMode(const QLNDisplayModeRef& mode, bool warnAboutUnsupportedFormat) override;
    int32_t timeScale() const;
    int64_t frameDuration() const;
    QLNVideoInput* selectedInput() const override;
    QLNVideoInputRef selectedInputRef() const override;
    // Also makes the recorder the input's delegate.
    void setSelectedInput(const QLNVideoInputRef& input) override;
    int32_t synchronizedCaptureGroup() const override;
    bool prepareForSynchronizedCapture(Error* error) override;
    bool startSynchronizedCapture(Error* error) override;

    // --- enabling and recording ---
    void setEnabled(bool enabled) override;
    bool isEnabled() const override { return ::QLNVantrelInputEngine::isEnabled(); }
    bool readyToBeEnabled() const override { return m_readyToBeEnabled.load(); }
    void setReadyToBeEnabled(bool ready);
    // The recorder's prepare; YES whatever it answered.
    bool prepare(QString* error);
    void startInputWithCompletionHandler(QLNVideoInput::CompletionHandler handler) override;
    void stopInputWithReason(const QString& reason) override;
    bool startRecording(const QVariantList& settings) override;
    bool startRecording(const QVariantList& settings, const QLNMetadataItemList& metadata);
    void stopRecording() override;
    bool pauseRecording();
    bool resumeRecording();
    void closeWithReason(const QString& reason) override;
    int32_t status() const override;
    int recordingStatus() const override { return status(); }
    MediaTime maximalRecordingDuration() const override;
    MediaTime totalTimeRecorded() const override;
    void setLoopDurationInFrames(int64_t frames) override;
    // The recording's growing-file writer, none between recordings.
    std::shared_ptr<QLNQuickTimeFileWriter> quickTimeFileWriter() const;
    QLNEngineFileReader* fileReader() const override;

    // --- capture (+Capture) ---
    // The device's frame, on its capture thread.
    void videoInputDidProduceVideoBuffer(QLNVideoInput* input, const SampleBufferRef& videoBuffer,
                                         const SampleBufferRef& audioBuffer,
                                         const SampleBufferRef& closedCaptionBuffer,
                                         const QLNTimeValue* timecode, double systemTime,
                                         double frameAbsoluteTime, uint64_t frameIndex);
    bool burnTimingInfo() const { return m_timingOverlay.isOn(); }
    void setBurnTimingInfo(bool burn) { m_timingOverlay.setOn(burn); }
    void setFrameCAMediaTimeSyncOffset(double seconds) { m_frameCAMediaTimeSyncOffset.store(seconds); }
    std::optional<QLNTimeValue> lastReceivedEmbededTC() const;
    void setLastReceivedEmbededTC(const std::optional<QLNTimeValue>& timecode);
    bool liveMode() const;
    // Paused stream times (frames received while not recording); a copy.
    QLNIndexSet pausedFrameTimeStampIndexes() const;
    void addPausedFrameTimeStampIndexes(const QLNIndexSet& indexes);
    uint64_t fileFrameIndex() const;
    uint64_t fileRecordingFrameIndex() const;
    using WriterGeometry = QLNInputWriterGeometry;

    // --- frame index (+FrameIndex, +Files) ---
    // False when the record is skipped (a repeated slot, an invalid frame number).
    bool addTimeStampedFrame(QLNTimeStampedFrameRef frame, uint64_t frameNumber, bool lock);
    uint64_t fileFrameIndexForRecordingFrameIndex(uint64_t recordingFrameIndex) const;
    QLNTimeStampedFrameRef frameForFileRecordingFrameNumber(uint64_t number) const;
    // The session's forms of the same (time stamp and timecode of each record).
    std::vector<::QLNTimeStampedFrame> timeStampeFrames() const override;
    std::optional<::QLNTimeStampedFrame> lastFrame() const override;
    void setTimeStampedFramesURL(const QUrl& url);
    QUrl timeStampedFramesURL() const override;
    void loadTimeStampedFramesFromFile() override;
    std::vector<QLNTimeStampedFrameRef> loadTimeStampedFramesFromFileWithURL(const QUrl& url);
    // Copies the index file into the backup folder; false when the copy failed.
    bool backupTimeStampedFile();
    // Writes the records at the handle's position; false (records kept for the next) on failure.
    bool writeFramesWithFileHandle(const std::vector<QLNTimeStampedFrameRef>& records);
    double oldestWrittenTimeStamp() const override { return m_oldestWrittenTimeStamp.load(); }
    void setOldestWrittenTimeStamp(double timeStamp);
    void setLatestWrittenTimeStamp(double timeStamp);
    // 25 hours in the mode's time scale, raised to whole groups of frames (no loop).
    static MediaTime maximalRecordingDurationForMode(const QLNDisplayMode& mode);
    // Waits for everything queued on the capture queue, then the work queue, so far.
    void syncWithWorkQueue() const override;

    // Writer callbacks (from the recorder half; moved to the work queue at once).
    void fileWriterStartedToWriteAtURL(QLNFileWriter* writer, const QUrl& url);
    void fileWriterWroteBytesTotalBytesWrittenTotalFramesWrittenWithAudio(QLNFileWriter* writer,
                                                                          int64_t bytes,
                                                                          uint64_t totalBytesWritten,
                                                                          uint64_t totalFrames);
    // A writer gave up: recorderHandling drops the destination, then the indexes rewind to the disk.
    void writerGaveUp(QLNFileWriter* writer, const std::function<void()>& recorderHandling);
    // The file is complete: the records of its last, partial second go into the index.
    void fileWriterDidWriteSegment(QLNFileWriter* writer);
    void fileWriterLoopedRecordingAtURL(QLNFileWriter* writer, const QUrl& url, uint64_t loopCount,
                                        uint64_t loopFramesCount);
    // The same in values, on the work queue (whole roundedFramesPerSecond blocks are indexed).
    void writerStartedFile(const WriterGeometry& writer, const QUrl& url);
    void writerWroteFrames(uint64_t segmentDurationInFrames, uint64_t roundedFramesPerSecond,
                           uint64_t totalFrames);
    void writerStoppedBecauseOfIssue(uint64_t segmentDurationInFrames);
    // Loop recording: the session's setting (without a session, a loop length is set).
    bool recordsInLoop() const;
    // The recorder's maximal duration: the session stops (on the main thread).
    void recordingReachedMaximalDuration();
    // Frame index handle delegate (+Forms logs it).
    void fileHandleFailedToWriteData(QLNFileHandle* handle, const QByteArray& data,
                                     const QString& errorMessage);

    // Repair tools (no caller in the application).
    bool rebuildTSFileStartingAtTimecode(const QLNTimeValue& timecode, uint64_t totalFramesToSave);
    void writeReadableVersionToDesktop();

    // --- play head (+PlayHead forwards to QLNInputPlayHead) ---
    uint64_t timeStampFrameNumberForTimeStamp(double timeStamp) const;
    bool isReadyForPlaybackAtTimeStamp(double timeStamp) override;
    void appendFrameWithInputTimestamp(double timeStamp, double playbackRate, bool playingStepByStep,
                                       uint64_t frameIndex, const QLNRenderCompletion& completion) override;
    void setLastRequestedFrame(const QLNTimeStampedFrameRef& frame, double requestedTimeStamp,
                               double requestedPlaybackRate);
    void appendRenderedFrame(const QLNTimeStampedFrameRef& frame, uint64_t engineControllerFrameIndex,
                             double playbackRate, bool playingStepByStep);
    QLNTimeStampedFrameRef renderedFrameForReplayOutputEngine(QLNVantrelOutputEngine* output,
                                                              uint64_t engineControllerFrameIndex);
    QLNTimeStampedFrameRef renderedFrameForReplayOutputEngine(QLNReplayOutputEngine* output,
                                                              uint64_t engineControllerFrameIndex) override;
    void cacheLiveFrame(const QLNTimeStampedFrameRef& frame);
    void fileReaderDidDecodeFrame(QLNQuickTimeFileReader* reader, const QLNTimeStampedFrameRef& frame);
    void cacheFrame(const QLNTimeStampedFrameRef& frame);
    QLNTimeStampedFrameRef lastReceivedFrame() const override;
    QLNTimeStampedFrameRef lastRequestedFrame() const;
    QLNTimeStampedFrameRef previousRequestedFrame() const;
    QLNTimeStampedFrameRef lastRenderedFrame() const override;
    QLNTimeStampedFrameRef syncFrame() const;
    void setSyncFrame(const QLNTimeStampedFrameRef& frame);
    bool recordingWasPausedForLastRequestedFrame() const;
    double lastRequestedTimeStamp() const;
    double lastRequestedPlaybackRate() const;
    void setLastRequestedPlaybackRate(double rate);
    std::optional<QLNTimeValue> recordedTimecodeNearestTimeStamp(double timeStamp,
                                                                 double* distance) const override;
    void gotoPreviousAvailableFrame() override;
    void gotoNextAvailableFrame() override;
    uint64_t fileFrameNumberForTimeStamp(double timeStamp) const;
    double fileOffsetInSecondsForTimeStamp(double timeStamp) const;
    MediaTime fileOffsetInSecondsFrameGreaterOrEqualToTimeStamp(double timeStamp,
                                                                int64_t* outRecordingFrame) const override;
    MediaTime fileOffsetInSecondsFrameLessOrEqualToTimeStamp(double timeStamp,
                                                             int64_t* outRecordingFrame) const override;
    void addOutput(QLNVantrelOutputEngine* output);
    void removeOutput(QLNVantrelOutputEngine* output);
    void addOutput(QLNReplayOutputEngine* output) override;
    void removeOutput(QLNReplayOutputEngine* output) override;
    bool usedByAnOutput() const override;
    bool rendersPassesFrom(uint64_t engineControllerFrameIndex) const override;
    void setPod(PodViewController* pod) override { m_podSlot.store(pod); }
    PodViewController* pod() const override { return m_podSlot.load(); }
    const QLNEnginePodSlot* enginePodSlot() const override { return &m_podSlot; }

    // --- audio (+Audio) ---
    void setupAudioEnginesAndBuffers();
    void cleanUpAudioEnginesAndBuffers();
    void setPreviewAudioVolume(double volume) override;
    void setPreviewAudioVolume(double volume, uint64_t context);
    void setPreviewAudioVolume(double volume, QLNReplayOutputEngine* context) override;
    double previewAudioVolume() const;
    double previewAudioVolumeForContext(uint64_t context) const;
    std::vector<bool> previewAudioChannelStates() const;
    void setPreviewAudioChannelStates(const std::vector<bool>& states);
    void setPreviewAudioChannelState(bool state, int channel);
    void getPreviewViewMeterLevels(float* levels) const;
    std::vector<float> previewViewMeterLevels() const override;
    void previewViewMeterLevels(std::vector<float>& levels) const override;
    // The levels in decibels, one per session channel (-120 for silence or no reading).
    std::vector<float> previewViewMeterLevelsInDecibels() const;
    QLNPreviewAudio* previewAudioEngine() const override;
    QLNCircularBuffer* previewAudioBuffer() const;
    void prepareSlowMoAudioForFrame(const QLNTimeStampedFrameRef& frame);

    // --- forms, warnings, log, performance (+Forms) ---
    QVariantMap dictionaryRepresentation() const override;
    QVariantMap userDefaultsDictionaryRepresentation() const;
    void updateUserDefaults();
    QStringList writableTypesForPasteboard() const override;
    QVariantMap pasteboardPropertyListForType(const QString& type) const override;
    QVariantMap JSONDescription() const;
    void addWarning(const QString& warning) override;
    void insertWarnings(const QStringList& warnings, const QLNIndexSet& indexes);
    void removeWarningsAtIndexes(const QLNIndexSet& indexes);
    void clearWarnings() override;
    QStringList warnings() const;
    bool hasWarnings() const override;
    QString warningString() const override;
    // A technical-log line on the engine's behalf (display name in front).
    void logMessage(const QString& text, int64_t level, bool show);
    void logMessage(const QString& text, int32_t origin, const QString& identifier, int64_t level,
                    bool show) override;
    void updatePerformanceIndicatorValues() override;
    void clearPerformancePeakValues();
    QVariantMap performanceIndicatorValues() const;
    void setPerformanceIndicatorValues(const QVariantMap& values);
    double inputPerformance() const;
    void setInputPerformance(double performance);
    double encoderBuffer() const;
    double encoding() const;
    double writeBuffer() const;
    double writing() const;
    double writeNeeded() const override;
    QString engineShortDescription() const;
    QDateTime recordedFileLastModificationDate() const override;
    QVariantList subDevices() const;
    bool isHFR() const override;
    int podIndex() const;
    // The recorder's file naming, with the engine's names.
    QString stringValueWithTokens(const QVariantList& tokens, const QString& timecodeString,
                                  const QString& destinationName, const QString& recordingName,
                                  const QDateTime& date, bool validFileName, const QString& AVPresetName,
                                  uint64_t counter) const;
    void logAliveVideoFrames() const;
    void simulateReadingIssues() override;
    void debugAction() override {}
    void printInfo() const;

signals:
    void warningsChanged();
    void warningsInserted(const QList<int>& indexes);
    void warningsRemoved(const QList<int>& indexes);
    void performanceIndicatorValuesChanged();
    void readyToBeEnabledChanged();
    void oldestWrittenTimeStampChanged();

private:
    class Recorder;
    class Delegates;
    using CapturedFrame = QLNCapturedFrameSlot;

    // Creation (both constructors; the index file's delegate and the records), +Forms' restore.
    void commonInit(UserDefaults* defaults);
    void createQueues();
    void createFrameContainers();
    void destroyFrameContainers();
    void restoreFromEngineDictionary(const QVariantMap& dictionary);
    void restoreIdentity(const QVariantMap& dictionary);
    void openRestoredAncillaryDataFiles(const QString& moviePath, const QLNRecordingGeometry& geometry);
    void observeSelectedInput(const QLNVideoInputRef& input);
    void selectedInputCanBeEnabledChanged();
    void defaultsValueChanged(const QString& key);

    // +Capture, on the hand-off queue; recording: the number of the one that took the frame (0: none).
    void burnTimingInformation(const SampleBufferRef& videoBuffer, const QLNTimeValue& timecode,
                               uint64_t tsFrameNumber, double frameAbsoluteTime);
    void enqueueRecordedFrame(const QLNTimeStampedFrameRef& frame, uint64_t tsFrameNumber,
                              uint64_t recording);
    void handleCapturedFrame(const QLNTimeStampedFrameRef& frame, uint64_t recording);
    void handleCapturedFrameSlot(CapturedFrame& slot);
    // Queues the block on the work queue behind the records of every frame captured so far.
    void onWorkQueueAfterCapturedFrames(dispatch::Task block);
    void syncWithCaptureQueue() const;

    // +FrameIndex (work queue). Per recorded frame, a writer handed kFirstWriteBoundSeconds that
    // wrote none stops; writerWroteOnWorkQueue settles its watch.
    void trimToWholeSecondsLocked(uint64_t roundedFramesPerSecond);
    void wroteFramesOnWorkQueue(uint64_t segmentDurationInFrames, uint64_t roundedFramePerSeconds,
                                uint64_t totalFrames);
    void stoppedBecauseOfIssueOnWorkQueue(uint64_t segmentDurationInFrames, uint64_t recording);
    void watchFirstWriteOnWorkQueue();
    void writerWroteOnWorkQueue(const std::weak_ptr<QLNQuickTimeFileWriter>& writer);
    // +Files.
    void startedToWriteOnWorkQueue(const WriterGeometry& writer, const QUrl& url);
    // A resumed recording writes from recordingFrame (file slot slot) on; later waiting records go.
    void resumeIndexFileOnWorkQueue(uint64_t recordingFrame, uint64_t slot, uint64_t loopLength);
    // The load behind both public forms: false when nothing could be read (logged).
    bool loadTimeStampedFramesFromURL(const QUrl& url, std::vector<QLNTimeStampedFrameRef>* loaded);
    // Rewrites the index in the current form (convertedFrom: a text index, backed up instead).
    void rewriteTimeStampedFile(const std::vector<QLNTimeStampedFrameRef>& records,
                                const QUrl& convertedFrom);
    bool isRewritablePath(const QString& path) const;
    // Records for whole seconds in the movie past the newest record (an index cut short), so that
    // a resumed recording continues after them. Under the frame-index lock.
    std::vector<QLNTimeStampedFrameRef> recordsRebuiltFromMovieLocked(const QString& indexPath);
    // Whether a load may write the index: not while the session only plays its package back.
    bool mayWriteLoadedIndex() const;
    // +HeldIndex: what a load would write waits until the session records the package.
    void holdIndexWrite(QLNInputHeldIndexWrite::Write write);
    void writeHeldIndexWrite();
    AudioStreamBasicDescription sessionAudioFormat() const;
    void setRecordingFileURL(const QUrl& url, uint64_t roundedFramesPerSecond);
    QUrl recordingFileURL() const;
    std::vector<QLNTimeStampedFrameRef> timeStampedFrameRefs() const { return m_frameIndex.copy(); }
    bool timeStampedFramesFileIsWritable() const { return m_files.indexFile().isWritable(); }
    uint64_t readerLastWrittenFrameNumber() const { return m_files.readerLastWrittenFrameNumber(); }

    std::unique_ptr<Recorder> m_recorder;
    std::shared_ptr<Delegates> m_delegates;
    std::vector<QMetaObject::Connection> m_connections;
    QMetaObject::Connection m_inputNameConnection, m_inputReadyConnection;
    QLNInputHeldIndexWrite m_heldIndexWrite;

    // The parts (the play head uses the others).
    QLNInputFrameIndex m_frameIndex;
    QLNInputFiles m_files;
    QLNInputEngineAudio m_audio{QLNPreviewAudioVolumes::contextOf(this)};
    QLNInputPlayHead m_playHead{*this, m_frameIndex, m_files, m_audio, m_logRefCountModifications};

    // The work queue and the capture thread's hand-off to its own queue.
    dispatch::QueuePtr m_workQueue;
    QLNCapturedFrameRing m_capturedFrames;
    mutable std::recursive_mutex m_fileWriterLock;
    std::shared_ptr<QLNQuickTimeFileWriter> m_fileWriter;
    QLNEnginePodSlot m_podSlot;

    QLNInputTimingOverlay m_timingOverlay;
};

} // namespace engines
