#pragma once
// One recording input of a session. It records its capture input through a recorder engine,
// stamps every captured frame with the session stream time, its timecode and its place in the
// recording file, keeps the record of every recorded frame in memory and in the frame index file
// beside the movie ("ts2"), and hands past frames back to the play head and the outputs.
//
// Qt allows one QObject base, and the session holds its engines as its own input-engine class,
// so the recorder half is an owned QLNRecorderEngine subclass (recorder()) that hands the
// capture callback, the writer callbacks and its delegate questions to this engine.
//
// Sources by concern: QLNVantrelInputEngine.cpp (creation, names, mode, enabling, recording),
// +Capture (the capture path, burnt-in timing text), +FrameIndex (records, the index file,
// loading and converting it, the writer callbacks, loop recording), +PlayHead (frames for the
// play head and the outputs, caches), +Audio (preview, slow motion, converter), +Forms (session
// and user-defaults dictionaries, JSON, pasteboard, warnings, log, performance), +Files (the
// files beside the movie).
//
// Parts it owns, each with its own lock and thread contract: QLNInputIndexFile (the index file's
// handle and refused batch), QLNInputFrameReferences (the frames the play head points at),
// QLNInputFrameCaches (live and decoded pictures), QLNInputEngineAudio (the audio graphs and
// converter); the engine keeps its operations and forwards to them.
//
// Threads: capture callbacks on the device's thread; every change of the frame index after
// creation runs on the serial work queue; writer callbacks move there at once; frame requests
// come from the render loop and the outputs. Locks are all recursive; the frame-index lock is
// taken first whenever another of the engine's locks is needed with it; the capture path takes
// them one at a time.
#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "core/text/QLNIndexSet.h"
#include "engines/controller/QLNEngineControllerInput.h"
#include "engines/frames/QLNTimeStampedFrame.h"
#include "engines/input/QLNCapturedFrameSlot.h"
#include "engines/input/QLNInputEngineAudio.h"
#include "engines/input/QLNInputFrameCaches.h"
#include "engines/input/QLNInputFrameReferences.h"
#include "engines/input/QLNInputIndexFile.h"
#include "engines/input/QLNInputWriterGeometry.h"
#include "engines/input/QLNOutputFrameQueue.h"
#include "engines/input/QLNPlayHeadDecodes.h"
#include "engines/input/QLNPlayHeadReader.h"
#include "engines/input/QLNPreviewAudioVolumes.h"
#include "engines/input/QLNRecordingGeometry.h"
#include "engines/shared/QLNEnginePod.h"
#include "engines/shared/QLNInOutEngine.h"
#include "engines/shared/QLNOutputFrameSource.h"
#include "platform/devices/QLNDisplayMode.h"
#include "platform/devices/QLNTimeValue.h"
#include "platform/devices/QLNVideoInput.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/AudioStreamBasicDescription.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"
#include "recorder/writers/QLNFileWriter.h"
#include "recorder/writers/QLNGrowingFileLayout.h"
#include "session/model/QLNEngineController.h"
#include "session/model/QLNVantrelInputEngine.h"

class AudioDeviceBackend;
class QLNCircularBuffer;
class QLNFileWriter;
class QLNOverlayController;
class QLNQuickTimeFileWriter;
class QLNRecorderEngine;
class QLNTextOverlayItem;
class QLNVantrelOutputEngine;
class UserDefaults;

namespace engines
{

class QLNAncillaryDataFileReaderWriter;
class QLNBufferQueue;
class QLNEngineController;
class QLNFileHandle;
class QLNQuickTimeFileReader;
class QLNRecordingReaderAdapter;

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
    void setMode(uint64_t mode) override { m_mode.store(mode); }
    uint64_t mode() const { return m_mode.load(); }
    void setDisplayMode(const QLNDisplayModeRef& mode);
    QLNDisplayModeRef displayMode() const override;
    bool applyDisplayMode(const QLNDisplayModeRef& mode, bool warnAboutUnsupportedFormat) override;
    int32_t timeScale() const;
    int64_t frameDuration() const;
    double frameDurationInSeconds() const { return m_frameDurationInSeconds.load(); }
    uint64_t outputBufferSize() const { return m_outputBufferSize.load(); }
    uint64_t maxCacheFrameCount() const { return m_frameCaches.maxDecoded(); }
    uint64_t maxLiveCacheFrameCount() const { return m_frameCaches.maxLive(); }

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
    // Stream time a recording's writer may be handed without reporting a frame written: past it
    // the recording stops as failed.
    static constexpr double kFirstWriteBoundSeconds = 3.0;
    // The recording's growing-file writer, none between recordings.
    std::shared_ptr<QLNQuickTimeFileWriter> quickTimeFileWriter() const;
    // The movie of the recording (where a resumed recording appends), with its frames per
    // one-second block (0: unknown, the mode's rate rounded up is used).
    void setRecordingFileURL(const QUrl& url, uint64_t roundedFramesPerSecond);
    QUrl recordingFileURL() const;
    // The read-back reader of the recording.
    QLNQuickTimeFileReader* quickTimeFileReader() const { return m_fileReader.get(); }
    // The recording's reader as the session sees it (its file, block and header sizes); null
    // before the reader has a file.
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
    bool burnTimingInfo() const { return m_burnTimingInfo.load(); }
    void setBurnTimingInfo(bool burn) { m_burnTimingInfo.store(burn); }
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
    static std::optional<WriterGeometry> geometryOfWriter(QLNFileWriter* writer)
    {
        return QLNInputWriterGeometry::of(writer);
    }

    // --- frame index (+FrameIndex) ---
    // False when the record is skipped (a repeated slot, an invalid frame number).
    bool addTimeStampedFrame(QLNTimeStampedFrameRef frame, uint64_t frameNumber, bool lock);
    uint64_t fileFrameIndexForRecordingFrameIndex(uint64_t recordingFrameIndex) const;
    QLNTimeStampedFrameRef frameForFileRecordingFrameNumber(uint64_t number) const;
    QLNTimeStampedFrameRef recordedFrameWithOffsetInFrames(int64_t offset,
                                                           const QLNTimeStampedFrameRef& frame,
                                                           bool shouldLock) const;
    QLNTimeStampedFrameRef recordedFrameAfterFrame(const QLNTimeStampedFrameRef& frame,
                                                   bool shouldLock) const;
    QLNTimeStampedFrameRef recordedFrameBeforeFrame(const QLNTimeStampedFrameRef& frame,
                                                    bool shouldLock) const;
    // The ordered records (references to the shared frames).
    std::vector<QLNTimeStampedFrameRef> timeStampedFrameRefs() const;
    size_t timeStampedFramesCount() const;
    QLNTimeStampedFrameRef lastFrameRef() const;
    // The session's forms of the same (time stamp and timecode of each record).
    std::vector<::QLNTimeStampedFrame> timeStampeFrames() const override;
    std::optional<::QLNTimeStampedFrame> lastFrame() const override;
    void setTimeStampedFramesURL(const QUrl& url);
    QUrl timeStampedFramesURL() const override;
    void loadTimeStampedFramesFromFile() override;
    std::vector<QLNTimeStampedFrameRef> loadTimeStampedFramesFromFileWithURL(const QUrl& url);
    // Copies the index file into the backup folder; false when the copy failed.
    bool backupTimeStampedFile();
    // Writes the records at the handle's position; false (and the records kept for the next
    // batch) when the write failed.
    bool writeFramesWithFileHandle(const std::vector<QLNTimeStampedFrameRef>& records);
    double oldestWrittenTimeStamp() const override { return m_oldestWrittenTimeStamp.load(); }
    void setOldestWrittenTimeStamp(double timeStamp);
    double latestWrittenTimeStamp() const { return m_latestWrittenTimeStamp.load(); }
    void setLatestWrittenTimeStamp(double timeStamp);
    uint64_t lastWrittenFileRecordingFrameNumber() const
    {
        return m_lastWrittenFileRecordingFrameNumber.load();
    }
    void setLastWrittenFileRecordingFrameNumber(uint64_t number)
    {
        m_lastWrittenFileRecordingFrameNumber.store(number);
    }
    bool recordingStoppedBecauseOfError() const { return m_recordingStoppedBecauseOfError.load(); }
    void setRecordingStoppedBecauseOfError(bool stopped) { m_recordingStoppedBecauseOfError.store(stopped); }
    // Whether the index file may be rewritten (beside the movie or inside the session folder,
    // and its backup made); otherwise it is only read.
    bool timeStampedFramesFileIsWritable() const { return m_indexFile.isWritable(); }
    // Records captured but not yet in the index file.
    size_t framesWaitingToBeWrittenCount() const;
    // 25 hours in the mode's time scale, raised to whole groups of frames (the maximal duration
    // of a recording that does not loop).
    static MediaTime maximalRecordingDurationForMode(const QLNDisplayMode& mode);
    // The last frame of a whole second the writer reported written (all ones: none yet).
    uint64_t readerLastWrittenFrameNumber() const { return m_readerLastWrittenFrameNumber.load(); }
    // Runs a block on the capture queue, then on the work queue, and waits for them (everything
    // queued before it has run).
    void syncWithWorkQueue() const override;

    // Writer callbacks (from the recorder half; moved to the work queue at once).
    void fileWriterStartedToWriteAtURL(QLNFileWriter* writer, const QUrl& url);
    void fileWriterWroteBytesTotalBytesWrittenTotalFramesWrittenWithAudio(QLNFileWriter* writer,
                                                                          int64_t bytes,
                                                                          uint64_t totalBytesWritten,
                                                                          uint64_t totalFrames);
    // A writer stopped for good or could not create its file: recorderHandling (the recorder's
    // own) drops the destination, then the indexes go back to the last frame on disk.
    void writerGaveUp(QLNFileWriter* writer, const std::function<void()>& recorderHandling);
    // The file is complete: the records of its last, partial second follow it into the index.
    void fileWriterDidWriteSegment(QLNFileWriter* writer);
    void fileWriterLoopedRecordingAtURL(QLNFileWriter* writer, const QUrl& url, uint64_t loopCount,
                                        uint64_t loopFramesCount);
    // The same events in values, queued on the work queue: a file started, frames written (a whole
    // number of roundedFramesPerSecond blocks is indexed; 1 indexes every frame), writing failed.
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

    // --- play head (+PlayHead) ---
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
    void cacheLiveFrame(const QLNTimeStampedFrameRef& frame);
    QLNTimeStampedFrameRef nearestLiveFrameFromTSFrameNumber(uint64_t tsFrameNumber, double timeStamp);
    // Reader delegate.
    void fileReaderDidDecodeFrame(QLNQuickTimeFileReader* reader, const QLNTimeStampedFrameRef& frame);
    void cacheFrame(const QLNTimeStampedFrameRef& frame);
    QLNTimeStampedFrameRef nearestCachedFrame() const;
    // Frame references (each holds one count of the frame's content reference counter).
    QLNTimeStampedFrameRef lastReceivedFrame() const override;
    void setLastReceivedFrame(const QLNTimeStampedFrameRef& frame);
    QLNTimeStampedFrameRef lastRequestedFrame() const;
    QLNTimeStampedFrameRef previousRequestedFrame() const;
    void setPreviousRequestedFrame(const QLNTimeStampedFrameRef& frame);
    QLNTimeStampedFrameRef lastRenderedFrame() const override;
    void setLastRenderedFrame(const QLNTimeStampedFrameRef& frame);
    QLNTimeStampedFrameRef syncFrame() const;
    void setSyncFrame(const QLNTimeStampedFrameRef& frame);
    bool recordingWasPausedForLastRequestedFrame() const
    {
        return m_recordingWasPausedForLastRequestedFrame.load();
    }
    void setRecordingWasPausedForLastRequestedFrame(bool paused)
    {
        m_recordingWasPausedForLastRequestedFrame.store(paused);
    }
    double lastRequestedTimeStamp() const { return m_lastRequestedTimeStamp.load(); }
    void setLastRequestedTimeStamp(double t) { m_lastRequestedTimeStamp.store(t); }
    double lastRequestedPlaybackRate() const { return m_lastRequestedPlaybackRate.load(); }
    void setLastRequestedPlaybackRate(double r) { m_lastRequestedPlaybackRate.store(r); }
    std::optional<QLNTimeValue> recordedTimecodeNearestTimeStamp(double timeStamp,
                                                                 double* distance) const override;
    void gotoPreviousAvailableFrame() override;
    void gotoNextAvailableFrame() override;
    uint64_t fileFrameNumberForTimeStamp(double timeStamp) const;
    double fileOffsetInSecondsForTimeStamp(double timeStamp) const;
    MediaTime
    fileOffsetInSecondsFrameGreaterOrEqualToTimeStamp(double timeStamp,
                                                      int64_t* outFileRecordingFrameNumber) const override;
    MediaTime
    fileOffsetInSecondsFrameLessOrEqualToTimeStamp(double timeStamp,
                                                   int64_t* outFileRecordingFrameNumber) const override;
    void addOutput(QLNVantrelOutputEngine* output);
    void removeOutput(QLNVantrelOutputEngine* output);
    bool usedByAnOutput() const override;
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
    double previewAudioVolume() const;
    double previewAudioVolumeForContext(uint64_t context) const;
    std::vector<bool> previewAudioChannelStates() const;
    void setPreviewAudioChannelStates(const std::vector<bool>& states);
    void setPreviewAudioChannelState(bool state, int channel);
    void getPreviewViewMeterLevels(float* levels) const;
    std::vector<float> previewViewMeterLevels() const override;
    QLNPreviewAudio* previewAudioEngine() const override;
    QLNCircularBuffer* previewAudioBuffer() const;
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
    // Members of types declared only here are shared pointers, so that the engine's creation
    // and teardown need not see them.
    struct FrameReference;

    // Creation steps shared by both constructors.
    void commonInit(UserDefaults* defaults);
    void createQueues();
    // +Forms: the session dictionary's keys (names, settings, paused indexes, index file, reader).
    void restoreFromEngineDictionary(const QVariantMap& dictionary);
    void restoreIdentity(const QVariantMap& dictionary);
    void configureFileReader(const QLNRecordingGeometry& geometry);
    void openRestoredAncillaryDataFiles(const QString& moviePath, const QLNRecordingGeometry& geometry);
    void observeSelectedInput(const QLNVideoInputRef& input);
    void selectedInputCanBeEnabledChanged();
    void defaultsValueChanged(const QString& key);

    // +Capture.
    void burnTimingInformation(const SampleBufferRef& videoBuffer, const QLNTimeValue& timecode,
                               uint64_t tsFrameNumber, double frameAbsoluteTime);
    void enqueueRecordedFrame(const QLNTimeStampedFrameRef& frame, uint64_t tsFrameNumber,
                              uint64_t recording);
    // The capture hand-off's part of a captured frame, on the hand-off queue.
    // recording: the number of the recording that took the frame (0: none took it).
    void handleCapturedFrame(const QLNTimeStampedFrameRef& frame, uint64_t recording);
    using CapturedFrame = QLNCapturedFrameSlot;
    void handleCapturedFrameSlot(CapturedFrame& slot);
    // Queues the block on the work queue behind the records of every frame captured so far.
    void onWorkQueueAfterCapturedFrames(dispatch::Task block);
    void syncWithCaptureQueue() const;

    // +FrameIndex.
    void trimToWholeSecondsLocked(uint64_t roundedFramesPerSecond);
    void startedToWriteOnWorkQueue(const WriterGeometry& writer, const QUrl& url);
    // A resumed recording replaces the movie's frames from recordingFrame (file slot slot) on:
    // the index file continues at that slot, and records past it waiting for the file are dropped.
    void resumeIndexFileOnWorkQueue(uint64_t recordingFrame, uint64_t slot, uint64_t loopLength);
    void wroteFramesOnWorkQueue(uint64_t segmentDurationInFrames, uint64_t roundedFramePerSeconds,
                                uint64_t totalFrames);
    void stoppedBecauseOfIssueOnWorkQueue(uint64_t segmentDurationInFrames, uint64_t recording);
    // Work queue, for each frame that went to the recording: a writer that has been handed
    // kFirstWriteBoundSeconds of frames and reported none written stops as failed.
    void watchFirstWriteOnWorkQueue();
    // Work queue: the writer reported frames written.
    void writerWroteOnWorkQueue(const std::weak_ptr<QLNQuickTimeFileWriter>& writer);
    // Rewrites the index file in the current form with the records in memory.
    // convertedFrom: the text index the records came from (backed up in place of the target).
    // The load behind both public forms: false when nothing could be read (logged); the loaded
    // records into loaded when given.
    bool loadTimeStampedFramesFromURL(const QUrl& url, std::vector<QLNTimeStampedFrameRef>* loaded);
    void rewriteTimeStampedFile(const std::vector<QLNTimeStampedFrameRef>& records,
                                const QUrl& convertedFrom);
    bool backupFile(const QString& source);
    // Points the reader at the movie the writer started, with the writer's geometry.
    void configureReaderForWriter(const WriterGeometry& writer, const QUrl& url);
    bool isRewritablePath(const QString& path) const;
    void removeFirstRecordsLocked(size_t count);
    // Records for the whole seconds the movie holds after the newest record in memory (an index
    // cut short), so that a resumed recording continues after them instead of over them. Under
    // _timeStampedFramesLock.
    std::vector<QLNTimeStampedFrameRef> recordsRebuiltFromMovieLocked(const QString& indexPath);

    // The frame containers (queues of frames), made and emptied with the engine.
    void createFrameContainers();
    void destroyFrameContainers();
    void addToStreamTimeQueue(const QLNTimeStampedFrameRef& frame, uint64_t frameNumber);
    QLNTimeStampedFrameRef lastStreamTimeQueueFrame() const;
    void removeLastStreamTimeQueueFrame();
    void removeFromStreamTimeQueueUpTo(uint64_t recordingFrameNumber);
    // The reader's view of the movie (kept here too, for a recording without reader).
    void setReaderLastWrittenFrameNumber(uint64_t number);
    void writeAncillaryData(const QLNTimeStampedFrameRef& frame);
    void stopReader();
    QString resumableRecordingFilePath() const;
    uint64_t resumeRoundedFramesPerSecond(const QLNDisplayModeRef& mode) const;

    // +PlayHead: empties the live, decoded and rendered frames when the engine is disabled.
    void emptyCachesForDisabling();
    // +PlayHead, +Audio, +Forms keep their helpers here (additive).

public:
    // +PlayHead: the outputs' side (QLNOutputFrameSource) and the reader the play head decodes
    // through (none: recorded frames without their picture are served without one).
    QLNTimeStampedFrameRef renderedFrameForReplayOutputEngine(QLNReplayOutputEngine* output,
                                                              uint64_t engineControllerFrameIndex) override;
    void addOutput(QLNReplayOutputEngine* output) override;
    void removeOutput(QLNReplayOutputEngine* output) override;
    bool rendersPassesFrom(uint64_t engineControllerFrameIndex) const override;
    void setPlayHeadReader(std::shared_ptr<QLNPlayHeadReader> reader);
    std::shared_ptr<QLNPlayHeadReader> playHeadReader() const;
    // Pulls that ended at their bound without a frame (the output sent black and silence).
    uint64_t outputMissedPulls() const;
    QString renderedIndexesDescription() const;
    size_t liveCacheCount() const;
    size_t decodedCacheCount() const;
    // +Audio.
    void setPreviewAudioVolume(double volume, QLNReplayOutputEngine* context) override;
    void previewViewMeterLevels(std::vector<float>& levels) const override;
    // The levels in decibels, one per session channel (-120 for silence or no reading).
    std::vector<float> previewViewMeterLevelsInDecibels() const;
    bool hasInputAudioConverter() const;
    // The device the preview plays to (the shared default when none is set); before enabling.
    void setPreviewAudioDeviceBackend(std::shared_ptr<AudioDeviceBackend> backend);
    // +Forms: the layout of the recording as stored sessions carry it for the reader.
    QLNRecordingGeometry recordingGeometry() const;
    void setRecordingGeometry(const QLNRecordingGeometry& geometry);
    bool hasAncillaryDataFiles() const;

private:
    QLNTimeStampedFrameRef pullRenderedFrame(const QString& outputName, double framePeriod,
                                             const std::function<void()>& resetOffset, uint64_t index);
    QString refReason(const char* reason) const;
    void gotoNeighbourFrame(bool next);
    void decodeForPass(QLNPlayHeadReader& reader, const QLNTimeStampedFrameRef& frame,
                       const QLNPlayHeadDecodes::Waiter& waiter);
    void decodeAhead(QLNPlayHeadReader& reader, const QLNTimeStampedFrameRef& frame, double rate);
    // The pass's rendered copy of the frame, into the outputs' queue; shown by the play head too
    // (lastRenderedFrame) when mayShow and no later pass has rendered.
    void renderForPass(const QLNTimeStampedFrameRef& frame, uint64_t pass, double rate, bool step,
                       bool mayShow);
    // While the controller holds the play head for its engines to get ready, a pass gets the
    // picture shown last, and a frame not decoded yet has its decode go on without the pass: the
    // play begins on its first frame once they are ready, shown as long as the frames after it.
    // False when there is nothing to hold (the pass then shows its frame, or waits for its decode).
    bool holdForReadiness(QLNPlayHeadReader* reader, const QLNTimeStampedFrameRef& frame, uint64_t pass,
                          double rate, bool step, const QLNRenderCompletion& completion);
    // The decoded pictures the play head can hold at once (its caches, queues and decodes).
    size_t picturesHeldAtOnce() const;
    void finishDecode(QLNPlayHeadDecodes::Slot* slot, bool success, const QString& message);
    MediaTime fileOffsetForRecord(const QLNTimeStampedFrameRef& record,
                                  int64_t* outFileRecordingFrameNumber) const;
    void readAncillaryData(const QLNTimeStampedFrameRef& frame);
    AudioStreamBasicDescription sessionAudioFormat() const;
    void removeSlowMotionAudioContext(uint64_t context);

    QLNInputFrameCaches m_frameCaches;
    QLNOutputFrameQueue m_renderedFrames;
    QLNPlayHeadDecodes m_playHeadDecodes;
    mutable std::mutex m_playHeadReaderLock;
    // Set by setPlayHeadReader, else made over the recording's reader on first use.
    mutable std::shared_ptr<QLNPlayHeadReader> m_playHeadReader;
    // Over m_fileReader, made on first use; the play head's reader unless one was set.
    std::shared_ptr<QLNRecordingReaderAdapter> recordingReaderAdapter() const;
    mutable std::shared_ptr<QLNRecordingReaderAdapter> m_recordingReaderAdapter; // m_playHeadReaderLock
    std::set<QLNReplayOutputEngine*> m_replayOutputs;                            // m_outputsLock
    mutable std::mutex m_recordingGeometryLock;
    QLNRecordingGeometry m_recordingGeometry;

    std::unique_ptr<Recorder> m_recorder;
    std::shared_ptr<Delegates> m_delegates;
    UserDefaults* m_defaults = nullptr;
    std::vector<QMetaObject::Connection> m_connections;
    QMetaObject::Connection m_inputNameConnection, m_inputReadyConnection;

    // Identity (m_displayNameLock guards the names).
    mutable std::recursive_mutex m_inputUniqueIDLock;
    QString m_inputUniqueID;
    mutable std::recursive_mutex m_displayNameLock;
    QString m_inputDisplayName;
    QString m_customInputDisplayName;
    QString m_displayName;
    std::atomic<int64_t> m_deviceType{17};

    // Mode.
    mutable std::recursive_mutex m_displayModeLock;
    QLNDisplayModeRef m_displayMode;
    std::atomic<double> m_frameDurationInSeconds{0};
    std::atomic<uint64_t> m_mode{0};
    std::atomic<uint64_t> m_outputBufferSize{0};

    // Rendered frames by engine-controller frame index (+PlayHead).
    std::shared_ptr<QLNBufferQueue> m_outputBufferQueue;
    mutable std::recursive_mutex m_outputBufferQueueLock;

    // Enabling.
    std::atomic<bool> m_readyToBeEnabled{false};
    std::atomic<bool> m_logRefCountModifications{false};
    std::atomic<bool> m_initializing{true};
    std::atomic<QLNEngineController*> m_engineController{nullptr};

    // Recorded frames in memory: the ordered list (contiguous recording frame numbers) and the
    // same records by stream time; the paused stream times (m_timeStampedFramesLock).
    std::shared_ptr<QLNBufferQueue> m_timeStampedFramesQueue;
    std::deque<QLNTimeStampedFrameRef> m_timeStampedFramesArray;
    mutable std::recursive_mutex m_timeStampedFramesLock;
    QLNIndexSet m_pausedFrameTimeStampIndexes;
    // Records waiting for the file writer, in recording frame number order (work queue; the
    // numbers are contiguous, so a deque serves as the queue by recording frame number).
    std::deque<QLNTimeStampedFrameRef> m_framesWaitingToBeWritten;
    // The recording a writer's unrecoverable issue ended (0: none): its records and progress
    // reports that arrive after the rewind are not taken (work queue).
    uint64_t m_recordingEndedByWriterIssue = 0;
    // The writer watched for its first write, and whether it wrote or was stopped for writing
    // nothing (work queue).
    std::weak_ptr<QLNQuickTimeFileWriter> m_watchedWriter;
    bool m_watchedWriterSettled = false;
    // The layout of the file being written, from its writer once the file is open (work queue).
    std::optional<QLNGrowingFileLayout> m_writtenFileLayout;
    // Rewinds after a writer's issue queued and not yet done (a new recording waits for them).
    std::atomic<int> m_writerIssueRewindsPending{0};

    // The queues named after the decoded and the live frames (+PlayHead).
    std::shared_ptr<QLNBufferQueue> m_cacheQueue;
    mutable std::recursive_mutex m_cacheLock;
    std::shared_ptr<QLNBufferQueue> m_liveFrameCacheQueue;
    mutable std::recursive_mutex m_liveFrameCacheLock;

    // Frame index file (work queue, and loading before capture).
    QLNInputIndexFile m_indexFile;
    std::atomic<bool> m_shouldResumeRecording{false};

    QLNInputFrameReferences m_frameReferences{m_logRefCountModifications};
    // The passes the render loop has asked for without a gap, first and newest (the loop's
    // thread writes, outputs read); kNoPass before the first.
    static constexpr uint64_t kNoPass = UINT64_MAX;
    std::atomic<uint64_t> m_firstAskedPass{kNoPass}, m_lastAskedPass{kNoPass};
    std::atomic<bool> m_recordingWasPausedForLastRequestedFrame{false};
    std::atomic<double> m_lastRequestedPlaybackRate{0};
    std::atomic<double> m_lastRequestedTimeStamp{-50.0};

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

    // Audio (+Audio), with its queue.
    QLNInputEngineAudio m_audio{QLNPreviewAudioVolumes::contextOf(this)};

    // Queues.
    dispatch::QueuePtr m_workQueue;
    // Filled in turn by the capture thread and emptied in the same order by the hand-off queue
    // (declared first: they outlive the queue's last blocks).
    static constexpr size_t kCapturedFrameSlots = 64;
    std::array<CapturedFrame, kCapturedFrameSlots> m_capturedFrames;
    size_t m_nextCapturedFrame = 0; // the capture thread's
    // Recordings counted: one more at every start, and whenever the capture thread records a frame
    // after one it did not (a start the recorder made itself).
    std::atomic<uint64_t> m_recordingNumber{0};
    bool m_lastFrameRecorded = false; // the capture thread's
    // Serial, on a thread of its own: the capture thread hands each frame to it.
    dispatch::QueuePtr m_captureQueue;

    // Writer and reader.
    mutable std::recursive_mutex m_fileWriterLock;
    std::shared_ptr<QLNQuickTimeFileWriter> m_fileWriter;
    std::shared_ptr<QLNQuickTimeFileReader> m_fileReader;

    QLNEnginePodSlot m_podSlot;
    mutable std::recursive_mutex m_outputsLock;
    std::set<QLNVantrelOutputEngine*> m_outputs;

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
    std::shared_ptr<QLNAncillaryDataFileReaderWriter> m_ancillaryDataFileReaderWriter; // m_ancillaryLock
    mutable std::mutex m_ancillaryLock;
    std::atomic<bool> m_recordingStoppedBecauseOfError{false};
    std::atomic<bool> m_burnTimingInfo{false};
    mutable std::mutex m_overlayLock; // the capture thread; mode changes on the main thread
    std::unique_ptr<QLNOverlayController> m_overlayController;
    std::shared_ptr<QLNTextOverlayItem> m_overlayTextItem;
    std::atomic<bool> m_ignoreIncomingFrames{true};
    std::atomic<double> m_liveAudioVolume{0};
    std::atomic<uint64_t> m_testLastRequestFrameNumber{0};
    std::atomic<uint64_t> m_lastWrittenFileRecordingFrameNumber{kNoFrame};
    std::atomic<uint64_t> m_readerLastWrittenFrameNumber{kNoFrame};
    // The movie of the recording and its frames per block (the reader's, kept for resuming).
    mutable std::mutex m_recordingFileURLLock;
    QUrl m_recordingFileURL; // m_recordingFileURLLock
    std::atomic<uint64_t> m_roundedFramesPerSecond{0};
};

} // namespace engines
