#pragma once
// The input engine's own values that no part owns (identity, mode, enabling, the recording's
// indexes and its writer's watch, warnings and performance, the capture settings), the accessors
// of those that are only stored, and the engine's constants. The engine derives from it and
// reaches the fields by name; they have no behaviour of their own and outlive the engine's parts.
//
// Threads: the atomics from any thread. Each lock guards the fields after it in its group: the
// names, the mode, the recording indexes (each pair whole), the warnings and performance, the
// newest embedded timecode. The writer's watch is the work queue's; m_lastFrameRecorded the
// capture thread's.
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/devices/QLNDisplayMode.h"
#include "platform/devices/QLNTimeValue.h"
#include "recorder/writers/QLNGrowingFileLayout.h"

class QLNQuickTimeFileWriter;
class UserDefaults;

namespace engines
{

class QLNEngineController;

class QLNInputEngineValues
{
public:
    // An unsigned frame number of all ones: none yet.
    static constexpr uint64_t kNoFrame = std::numeric_limits<uint64_t>::max();
    // Stream times at or above this are invalid (NSNotFound, or a negative value taken unsigned).
    static constexpr uint64_t kFirstInvalidFrameNumber = (uint64_t(1) << 63) - 2;
    // Longest recording that does not loop, in seconds.
    static constexpr int64_t kMaximalRecordingSeconds = 90000;
    // Handed this much without reporting a frame written, a recording's writer stops as failed.
    static constexpr double kFirstWriteBoundSeconds = 3.0;

    int64_t deviceType() const { return m_deviceType.load(); }
    void setDeviceType(int64_t type) { m_deviceType.store(type); }
    QLNEngineController* engineController() const { return m_engineController.load(); }
    uint64_t mode() const { return m_mode.load(); }
    double frameDurationInSeconds() const { return m_frameDurationInSeconds.load(); }
    uint64_t outputBufferSize() const { return m_outputBufferSize.load(); }
    bool ignoreIncomingFrames() const { return m_ignoreIncomingFrames.load(); }
    void setIgnoreIncomingFrames(bool ignore) { m_ignoreIncomingFrames.store(ignore); }
    uint64_t loopDurationInFrames() const { return m_loopDurationInFrames.load(); }
    bool shouldResumeRecording() const { return m_shouldResumeRecording.load(); }
    void setShouldResumeRecording(bool resume) { m_shouldResumeRecording.store(resume); }
    int64_t timecodeOffset() const { return m_timecodeOffset.load(); }
    void setTimecodeOffset(int64_t frames) { m_timecodeOffset.store(frames); }
    double frameCAMediaTimeSyncOffset() const { return m_frameCAMediaTimeSyncOffset.load(); }
    double latestReceivedTimeStamp() const { return m_latestReceivedTimeStamp.load(); }
    double latestWrittenTimeStamp() const { return m_latestWrittenTimeStamp.load(); }
    uint64_t lastWrittenFileRecordingFrameNumber() const { return m_lastWrittenRecordingFrame.load(); }
    void setLastWrittenFileRecordingFrameNumber(uint64_t n) { m_lastWrittenRecordingFrame.store(n); }
    bool recordingStoppedBecauseOfError() const { return m_recordingStoppedBecauseOfError.load(); }
    void setRecordingStoppedBecauseOfError(bool stopped) { m_recordingStoppedBecauseOfError.store(stopped); }
    double liveAudioVolume() const { return m_liveAudioVolume.load(); }
    void setLiveAudioVolume(double volume) { m_liveAudioVolume.store(volume); }
    bool isLeaf() const { return true; }

protected:
    UserDefaults* m_defaults = nullptr; // the engine's settings store

    // Identity, mode and enabling.
    mutable std::recursive_mutex m_inputUniqueIDLock;
    QString m_inputUniqueID;
    mutable std::recursive_mutex m_displayNameLock;
    QString m_inputDisplayName, m_customInputDisplayName, m_displayName;
    std::atomic<int64_t> m_deviceType{17};
    mutable std::recursive_mutex m_displayModeLock;
    QLNDisplayModeRef m_displayMode;
    std::atomic<double> m_frameDurationInSeconds{0};
    std::atomic<uint64_t> m_mode{0}, m_outputBufferSize{0};
    std::atomic<bool> m_readyToBeEnabled{false}, m_logRefCountModifications{false}, m_initializing{true};
    std::atomic<QLNEngineController*> m_engineController{nullptr};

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
    std::atomic<uint64_t> m_fileFrameIndex{0}, m_fileRecordingFrameIndex{0};
    std::mutex m_fileIndexLock;
    uint64_t m_fileIndexRewinds = 0; // under m_fileIndexLock
    std::atomic<uint64_t> m_loopDurationInFrames{0};
    std::atomic<double> m_oldestWrittenTimeStamp{std::numeric_limits<double>::max()},
        m_latestWrittenTimeStamp{std::numeric_limits<double>::lowest()},
        m_latestReceivedTimeStamp{std::numeric_limits<double>::lowest()};
    std::atomic<uint64_t> m_lastWrittenRecordingFrame{kNoFrame};
    // One more at every start, and when the capture thread records after not recording.
    std::atomic<uint64_t> m_recordingNumber{0};
    bool m_lastFrameRecorded = false; // the capture thread's

    // Warnings and performance (+Forms).
    mutable std::recursive_mutex m_warningsLock;
    QStringList m_warnings;
    QVariantMap m_performanceIndicatorValues;
    double m_inputPerformance = 0;

    // Capture settings.
    std::atomic<int64_t> m_timecodeOffset{0};
    mutable std::recursive_mutex m_lastReceivedEmbededTCLock;
    std::optional<QLNTimeValue> m_lastReceivedEmbededTC;
    std::atomic<double> m_frameCAMediaTimeSyncOffset{0};
    std::atomic<bool> m_recordingStoppedBecauseOfError{false};
    std::atomic<bool> m_ignoreIncomingFrames{true};
    std::atomic<double> m_liveAudioVolume{0};
};

} // namespace engines
