#pragma once
// One recording input of a session. It records its capture input through a recorder engine,
// stamps every captured frame with the session stream time, its timecode and its place in the
// recording file, keeps the record of every recorded frame in memory and in the frame index file
// beside the movie ("ts2"), and hands past frames back to the play head and the outputs.
//
// Qt allows one QObject base, so the recorder half is an owned QLNRecorderEngine subclass
// (recorder()) that hands the capture callback, the writer callbacks and its delegate questions
// to this engine. The parts it owns keep their state, each with its lock and thread contract
// written at its top: QLNInputFrameIndex (records in memory), QLNInputFiles (movie, reader, side
// files, index file), QLNInputPlayHead (passes, outputs, caches, frame references),
// QLNInputEngineAudio (audio graphs, converter). The engine keeps its operations and forwards.
// Sources: QLNVantrelInputEngine.cpp (creation, names, mode, enabling, recording), +Capture,
// +FrameIndex (records, writer callbacks, loop recording), +Files (the index file's loading and
// rewriting), +PlayHead, +Audio, +Forms (dictionaries, JSON, pasteboard, warnings, log).
//
// Threads: capture callbacks on the device's thread; every change of the frame index after
// creation runs on the serial work queue; writer callbacks move there at once; frame requests
// come from the render loop and the outputs. The frame-index lock is taken first whenever another
// of the engine's locks is needed with it; the capture path takes them one at a time.
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/text/QLNIndexSet.h"
#include "engines/controller/QLNEngineControllerInput.h"
#include "engines/input/QLNCapturedFrameSlot.h"
#include "engines/input/QLNInputEngineAudio.h"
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
#include "platform/foundation/Dispatch.h"
#include "platform/media/AudioStreamBasicDescription.h"
#include "recorder/writers/QLNFileWriter.h"
#include "recorder/writers/QLNGrowingFileLayout.h"
#include "session/model/QLNEngineController.h"
#include "session/model/QLNVantrelInputEngine.h"

class AudioDeviceBackend;
class QLNFileWriter;
class QLNQuickTimeFileWriter;
class QLNRecorderEngine;
class UserDefaults;

namespace engines
{

class QLNEngineController;
class QLNFileHandle;

// User defaults the engine reads.
inline const QString TimecodeOffsetKey = QStringLiteral("TimecodeOffset");
inline const QString BurnTimingInfoKey = QStringLiteral("BurnTimingInfo");
inline const QString PreallocateOnXsanKey = QStringLiteral("PreallocateOnXsan");
inline const QString InputsKey = QStringLiteral("Inputs");
inline const QString CustomDisplayNameKey = QStringLiteral("CustomDisplayName");

class QLNVantrelInputEngine : public ::QLNVantrelInputEngine,
                              public QLNEngineControllerInput,
                              public QLNInOutEngine,
                              public QLNOutputFrameSource
{
    Q_OBJECT

public:
    // An unsigned frame number of all ones: none yet.
    static constexpr uint64_t kNoFrame = std::numeric_limits<uint64_t>::max();
    static constexpr int64_t kNotFound = std::numeric_limits<int64_t>::max();
    // Stream times at or above this are invalid (NSNotFound, or a negative value taken unsigned).
    static constexpr uint64_t kFirstInvalidFrameNumber = (uint64_t(1) << 63) - 2;
    static constexpr uint64_t kDefaultMaxCacheFrameCount = QLNInputFrameCaches::kDefaultMaxDecoded;
    static constexpr uint64_t kDefaultMaxLiveCacheFrameCount = QLNInputFrameCaches::kDefaultMaxLive;
    // Longest recording that does not loop, in seconds.
    static constexpr int64_t kMaximalRecordingSeconds = 90000;

    // initWithInput:session:engineController: — for a capture input that appeared.
    QLNVantrelInputEngine(const QLNVideoInputRef& input, QLNVantrelSession* session,
                          ::QLNEngineController* engineController, UserDefaults* defaults = nullptr);
    // initWithEngineDictionary:session:engineController: — for a stored session (+Forms).
    QLNVantrelInputEngine(const QVariantMap& dictionary, QLNVantrelSession* session,
                          ::QLNEngineController* engineController, UserDefaults* defaults = nullptr);
    ~QLNVantrelInputEngine() override;

    // The recorder half (status, settings, performance, pause and resume).
    QLNRecorderEngine& recorder() const;

    // --- identity and names (QLNVantrelInputEngine.cpp) ---
    QString inputUniqueID() const override;
    void setInputUniqueID(const QString& uniqueID);
    QString inputOrOutputUniqueID() const override { return inputUniqueID(); }
    QString inputOrOutputUniqueIDPrefixedByDirection() const
    {
        return QStringLiteral("IN-") + inputUniqueID();
    }
    QString inputDisplayName() const;
    void setInputDisplayName(const QString& name);
    QString customInputDisplayName() const override;
    void setCustomInputDisplayName(const QString& name) override;
    QString displayName() const override;
    void setDisplayName(const QString& name);
    // On the main queue: the custom name when not empty, else the device's when not empty.
    void updateDisplayName();
    int64_t deviceType() const { return m_deviceType.load(); }
    void setDeviceType(int64_t type) { m_deviceType.store(type); }
    bool isInput() const { return true; }
    bool isOutput() const override { return false; }

    // --- session, mode and video mode ---
    void setSession(QLNVantrelSession* session) override;
    QLNVantrelSession* session() const override { return ::QLNVantrelInputEngine::session(); }
    QLNEngineController* engineController() const { return m_engineController.load(); }
    void forgetEngineController() override { m_engineController.store(nullptr); }
    // Live again: the index writes held while the package was only played back are made.
    void setMode(uint64_t mode) override;
    uint64_t mode() const { return m_mode.load(); }
    void setDisplayMode(const QLNDisplayModeRef& mode);
    QLNDisplayModeRef displayMode() const override;
    bool applyDisplayMode(const QLNDisplayModeRef& mode, bool warnAboutUnsupportedFormat) override;
    int32_t timeScale() const;
    int64_t frameDuration() const;
    double frameDurationInSeconds() const { return m_frameDurationInSeconds.load(); }
    uint64_t outputBufferSize() const { return m_outputBufferSize.load(); }
    uint64_t maxCacheFrameCount() const { return m_playHead.caches().maxDecoded(); }

    // --- device ---
    QLNVideoInput* selectedInput() const override;
    QLNVideoInputRef selectedInputRef() const override;
    // Also makes the recorder the input's delegate.
    void setSelectedInput(const QLNVideoInputRef& input) override;
    int32_t synchronizedCaptureGroup() const override;
    bool prepareForSynchronizedCapture(Error* error) override;
    bool startSynchronizedCapture(Error* error) override;

    // --- enabling ---
    void setEnabled(bool enabled) override;
    bool isEnabled() const override { return ::QLNVantrelInputEngine::isEnabled(); }
    bool readyToBeEnabled() const override { return m_readyToBeEnabled.load(); }
    void setReadyToBeEnabled(bool ready);
    bool ignoreIncomingFrames() const { return m_ignoreIncomingFrames.load(); }
    void setIgnoreIncomingFrames(bool ignore) { m_ignoreIncomingFrames.store(ignore); }
    bool isInitializing() const { return m_initializing.load(); }

    // --- recording ---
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
    uint64_t loopDurationInFrames() const { return m_loopDurationInFrames.load(); }
    bool shouldResumeRecording() const { return m_shouldResumeRecording.load(); }
    void setShouldResumeRecording(bool resume) { m_shouldResumeRecording.store(resume); }
    // Handed this much without reporting a frame written, a recording's writer stops as failed.
    static constexpr double kFirstWriteBoundSeconds = 3.0;
    // The recording's growing-file writer, none between recordings.
    std::shared_ptr<QLNQuickTimeFileWriter> quickTimeFileWriter() const;
    // The movie of the recording (where a resumed one appends) and its frames per block (0: unknown).
    void setRecordingFileURL(const QUrl& url, uint64_t roundedFramesPerSecond);
    QUrl recordingFileURL() const;
    // The read-back reader of the recording.
    QLNQuickTimeFileReader* quickTimeFileReader() const { return m_files.reader(); }
    // The recording's reader as the session sees it; null before the reader has a file.
    QLNEngineFileReader* fileReader() const override;

    // --- capture (+Capture) ---
    // The device's frame, on its capture thread.
    void videoInputDidProduceVideoBuffer(QLNVideoInput* input, const SampleBufferRef& videoBuffer,
                                         const SampleBufferRef& audioBuffer,
                                         const SampleBufferRef& closedCaptionBuffer,
                                         const QLNTimeValue* timecode, double systemTime,
                                         double frameAbsoluteTime, uint64_t frameIndex);
    int64_t timecodeOffset() const { return m_timecodeOffset.load(); }
    void setTimecodeOffset(int64_t frames) { m_timecodeOffset.store(frames); }
    bool burnTimingInfo() const { return m_timingOverlay.isOn(); }
    void setBurnTimingInfo(bool burn) { m_timingOverlay.setOn(burn); }
    double frameCAMediaTimeSyncOffset() const { return m_frameCAMediaTimeSyncOffset.load(); }
    void setFrameCAMediaTimeSyncOffset(double seconds) { m_frameCAMediaTimeSyncOffset.store(seconds); }
    std::optional<QLNTimeValue> lastReceivedEmbededTC() const;
    void setLastReceivedEmbededTC(const std::optional<QLNTimeValue>& timecode);
    double latestReceivedTimeStamp() const { return m_latestReceivedTimeStamp.load(); }
    bool liveMode() const;
    // Paused stream times (frames received while not recording); a copy.
    QLNIndexSet pausedFrameTimeStampIndexes() const;
    void addPausedFrameTimeStampIndexes(const QLNIndexSet& indexes);
    uint64_t fileFrameIndex() const;
    uint64_t fileRecordingFrameIndex() const;

    using WriterGeometry = QLNInputWriterGeometry;
    static std::optional<WriterGeometry> geometryOfWriter(QLNFileWriter* w) { return WriterGeometry::of(w); }

    // --- frame index (+FrameIndex, +Files) ---
    // False when the record is skipped (a repeated slot, an invalid frame number).
    bool addTimeStampedFrame(QLNTimeStampedFrameRef frame, uint64_t frameNumber, bool lock);
    uint64_t fileFrameIndexForRecordingFrameIndex(uint64_t recordingFrameIndex) const;
    QLNTimeStampedFrameRef frameForFileRecordingFrameNumber(uint64_t number) const;
    // The ordered records (references to the shared frames).
    std::vector<QLNTimeStampedFrameRef> timeStampedFrameRefs() const { return m_frameIndex.copy(); }
    size_t timeStampedFramesCount() const { return m_frameIndex.count(); }
    QLNTimeStampedFrameRef lastFrameRef() const { return m_frameIndex.last(); }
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
    double latestWrittenTimeStamp() const { return m_latestWrittenTimeStamp.load(); }
    void setLatestWrittenTimeStamp(double timeStamp);
    uint64_t lastWrittenFileRecordingFrameNumber() const { return m_lastWrittenRecordingFrame.load(); }
    void setLastWrittenFileRecordingFrameNumber(uint64_t n) { m_lastWrittenRecordingFrame.store(n); }
    bool recordingStoppedBecauseOfError() const { return m_recordingStoppedBecauseOfError.load(); }
    void setRecordingStoppedBecauseOfError(bool stopped) { m_recordingStoppedBecauseOfError.store(stopped); }
    // Whether the index file may be rewritten (beside the movie or in the session); else read only.
    bool timeStampedFramesFileIsWritable() const { return m_files.indexFile().isWritable(); }
    // Records captured but not yet in the index file.
    size_t framesWaitingToBeWrittenCount() const { return m_frameIndex.waitingCount(); }
    // 25 hours in the mode's time scale, raised to whole groups of frames (no loop).
    static MediaTime maximalRecordingDurationForMode(const QLNDisplayMode& mode);
    // The last frame of a whole second the writer reported written (all ones: none yet).
    uint64_t readerLastWrittenFrameNumber() const { return m_files.readerLastWrittenFrameNumber(); }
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
    // Reader delegate.
    void fileReaderDidDecodeFrame(QLNQuickTimeFileReader* reader, const QLNTimeStampedFrameRef& frame);
    void cacheFrame(const QLNTimeStampedFrameRef& frame);
    // Frame references (each holds one count of the frame's content reference counter).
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
    // The reader the play head decodes through (none: frames go without their picture).
    void setPlayHeadReader(std::shared_ptr<QLNPlayHeadReader> reader);
    // Pulls that ended at their bound without a frame (the output sent black and silence).
    uint64_t outputMissedPulls() const;
    QString renderedIndexesDescription() const;
    // Returns once no push into the previous pod runs.
    void setPod(PodViewController* pod) override { m_podSlot.store(pod); }
    PodViewController* pod() const override { return m_podSlot.load(); }
    const QLNEnginePodSlot* enginePodSlot() const override { return &m_podSlot; }

    // --- audio (+Audio) ---
    void setupAudioEnginesAndBuffers();
    void cleanUpAudioEnginesAndBuffers();
    // Gives the audio objects names after the display name.
    void renameAudioObjects(const QString& displayName);
    // The captured audio in the session's format (converted when a converter exists).
    SampleBufferRef inputAudioForEngine(const SampleBufferRef& audioBuffer);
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
    bool hasInputAudioConverter() const;
    // The device the preview plays to (the shared default when none is set); before enabling.
    void setPreviewAudioDeviceBackend(std::shared_ptr<AudioDeviceBackend> backend);
    void prepareSlowMoAudioForFrame(const QLNTimeStampedFrameRef& frame);
    double liveAudioVolume() const { return m_liveAudioVolume.load(); }
    void setLiveAudioVolume(double volume) { m_liveAudioVolume.store(volume); }

    // --- forms, warnings, log, performance (+Forms) ---
    QVariantMap dictionaryRepresentation() const override;
    QVariantMap userDefaultsDictionaryRepresentation() const;
    void updateUserDefaults();
    QStringList writableTypesForPasteboard() const override;
    QVariantMap pasteboardPropertyListForType(const QString& type) const override;
    QVariantMap JSONDescription() const;
    // The layout of the recording as stored sessions carry it for the reader.
    QLNRecordingGeometry recordingGeometry() const { return m_files.recordingGeometry(); }
    void setRecordingGeometry(const QLNRecordingGeometry& geometry)
    {
        m_files.setRecordingGeometry(geometry);
    }
    bool hasAncillaryDataFiles() const { return m_files.hasAncillaryFiles(); }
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
    bool isLeaf() const { return true; }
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

    // Creation steps shared by both constructors.
    void commonInit(UserDefaults* defaults);
    void createQueues();
    // The index file's delegate, made and detached with the engine; the records forgotten.
    void createFrameContainers();
    void destroyFrameContainers();
    // +Forms: the session dictionary's keys (names, settings, paused indexes, index file, reader).
    void restoreFromEngineDictionary(const QVariantMap& dictionary);
    void restoreIdentity(const QVariantMap& dictionary);
    void openRestoredAncillaryDataFiles(const QString& moviePath, const QLNRecordingGeometry& geometry);
    void observeSelectedInput(const QLNVideoInputRef& input);
    void selectedInputCanBeEnabledChanged();
    void defaultsValueChanged(const QString& key);

    // +Capture.
    void burnTimingInformation(const SampleBufferRef& videoBuffer, const QLNTimeValue& timecode,
                               uint64_t tsFrameNumber, double frameAbsoluteTime);
    void enqueueRecordedFrame(const QLNTimeStampedFrameRef& frame, uint64_t tsFrameNumber,
                              uint64_t recording);
    // On the hand-off queue; recording: the number of the one that took the frame (0: none).
    void handleCapturedFrame(const QLNTimeStampedFrameRef& frame, uint64_t recording);
    using CapturedFrame = QLNCapturedFrameSlot;
    void handleCapturedFrameSlot(CapturedFrame& slot);
    // Queues the block on the work queue behind the records of every frame captured so far.
    void onWorkQueueAfterCapturedFrames(dispatch::Task block);
    void syncWithCaptureQueue() const;

    // +FrameIndex (work queue).
    void trimToWholeSecondsLocked(uint64_t roundedFramesPerSecond);
    void wroteFramesOnWorkQueue(uint64_t segmentDurationInFrames, uint64_t roundedFramePerSeconds,
                                uint64_t totalFrames);
    void stoppedBecauseOfIssueOnWorkQueue(uint64_t segmentDurationInFrames, uint64_t recording);
    // Per recorded frame: a writer handed kFirstWriteBoundSeconds that wrote none stops.
    void watchFirstWriteOnWorkQueue();
    // The writer reported frames written.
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
    // Keeps what a load would write until the session records the package, and writes it then
    // (+HeldIndex).
    void holdIndexWrite(QLNInputHeldIndexWrite::Write write);
    void writeHeldIndexWrite();
    AudioStreamBasicDescription sessionAudioFormat() const;

    std::unique_ptr<Recorder> m_recorder;
    std::shared_ptr<Delegates> m_delegates;
    UserDefaults* m_defaults = nullptr;
    std::vector<QMetaObject::Connection> m_connections;
    QMetaObject::Connection m_inputNameConnection, m_inputReadyConnection;

    // Identity (m_displayNameLock guards the names).
    mutable std::recursive_mutex m_inputUniqueIDLock;
    QString m_inputUniqueID;
    mutable std::recursive_mutex m_displayNameLock;
    QString m_inputDisplayName, m_customInputDisplayName, m_displayName;
    std::atomic<int64_t> m_deviceType{17};

    // Mode.
    mutable std::recursive_mutex m_displayModeLock;
    QLNDisplayModeRef m_displayMode;
    std::atomic<double> m_frameDurationInSeconds{0};
    std::atomic<uint64_t> m_mode{0};
    QLNInputHeldIndexWrite m_heldIndexWrite;
    std::atomic<uint64_t> m_outputBufferSize{0};

    // Enabling.
    std::atomic<bool> m_readyToBeEnabled{false};
    std::atomic<bool> m_logRefCountModifications{false};
    std::atomic<bool> m_initializing{true};
    std::atomic<QLNEngineController*> m_engineController{nullptr};

    // The parts (the play head uses the others).
    QLNInputFrameIndex m_frameIndex;
    QLNInputFiles m_files;
    QLNInputEngineAudio m_audio{QLNPreviewAudioVolumes::contextOf(this)};
    QLNInputPlayHead m_playHead{*this, m_frameIndex, m_files, m_audio, m_logRefCountModifications};

    // Work queue: the recording a writer's issue ended (0: none; its later reports are not taken),
    // the writer watched for its first write and whether that settled, the file's layout.
    uint64_t m_recordingEndedByWriterIssue = 0;
    std::weak_ptr<QLNQuickTimeFileWriter> m_watchedWriter;
    bool m_watchedWriterSettled = false;
    std::optional<QLNGrowingFileLayout> m_writtenFileLayout;
    // Rewinds after a writer's issue queued and not yet done (a new recording waits for them).
    std::atomic<int> m_writerIssueRewindsPending{0};
    std::atomic<bool> m_shouldResumeRecording{false};

    // Recording indexes (capture thread while recording; loading and resuming before; a writer's
    // issue rewinds them on the work queue). The lock keeps each pair whole, and with the count of
    // rewinds lets a frame in flight during a rewind leave the rewound indexes be.
    std::atomic<uint64_t> m_fileFrameIndex{0};
    std::atomic<uint64_t> m_fileRecordingFrameIndex{0};
    std::mutex m_fileIndexLock;
    uint64_t m_fileIndexRewinds = 0; // under m_fileIndexLock
    std::atomic<uint64_t> m_loopDurationInFrames{0};
    std::atomic<double> m_oldestWrittenTimeStamp{std::numeric_limits<double>::max()};
    std::atomic<double> m_latestWrittenTimeStamp{std::numeric_limits<double>::lowest()};
    std::atomic<double> m_latestReceivedTimeStamp{std::numeric_limits<double>::lowest()};
    std::atomic<uint64_t> m_lastWrittenRecordingFrame{kNoFrame};

    // Queues.
    dispatch::QueuePtr m_workQueue;
    // The capture thread's hand-off to its own queue.
    QLNCapturedFrameRing m_capturedFrames;
    // One more at every start, and when the capture thread records after not recording.
    std::atomic<uint64_t> m_recordingNumber{0};
    bool m_lastFrameRecorded = false; // the capture thread's

    // Writer.
    mutable std::recursive_mutex m_fileWriterLock;
    std::shared_ptr<QLNQuickTimeFileWriter> m_fileWriter;

    QLNEnginePodSlot m_podSlot;

    // Warnings and performance (+Forms).
    mutable std::recursive_mutex m_warningsLock;
    QStringList m_warnings;
    QVariantMap m_performanceIndicatorValues;
    double m_inputPerformance = 0;

    // Capture state.
    std::atomic<int64_t> m_timecodeOffset{0};
    mutable std::recursive_mutex m_lastReceivedEmbededTCLock;
    std::optional<QLNTimeValue> m_lastReceivedEmbededTC;
    std::atomic<double> m_frameCAMediaTimeSyncOffset{0};
    std::atomic<bool> m_recordingStoppedBecauseOfError{false};
    QLNInputTimingOverlay m_timingOverlay;
    std::atomic<bool> m_ignoreIncomingFrames{true};
    std::atomic<double> m_liveAudioVolume{0};
};

} // namespace engines
