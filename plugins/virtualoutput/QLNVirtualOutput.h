#pragma once
// A software output (device type 3): once started it pulls a frame from its delegate at the
// selected mode's rate on its own output thread, like a card's output, and keeps the last
// picture for whoever shows or streams it. Frame k of a run is due at start + k frame durations
// on the monotonic clock; a late pull drops the frames it missed (the stream time keeps
// counting) and logs their stream times. The output thread runs at the capture threads' priority
// where allowed. Before the paced pulls it prerolls videoCardBufferSize() frames at once.
//
// Test option (off by default): with the settings key "pullHashLogPath" (a file), or the
// environment variable VANTREL_VIRTUAL_OUTPUT_PULL_LOG_DIR (a folder: one "<uniqueID>.pulls" file
// per output), each run appends one line per pull with its stream time, preroll flag and the MD5
// of its picture and audio and its timecode (see QLNPullHashLog.h); the file is complete once stop has
// returned.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "QLNPullHashLog.h"
#include "platform/devices/QLNVideoOutput.h"

class QLNVirtualOutput : public QLNVideoOutput
{
    Q_OBJECT
    // For tests that find a moment of a run in the pull log: the stream time the next pull gets.
    Q_PROPERTY(quint64 nextStreamTime READ nextStreamTime)
    Q_PROPERTY(quint64 framesDropped READ framesDropped)

public:
    QLNVirtualOutput(QString name, QString uniqueID, bool hidden, QObject* parent = nullptr);
    ~QLNVirtualOutput() override;

    bool isHidden() const { return m_hidden.load(); }
    // A hidden output listed later (the plug-in's lists change under its own lock).
    void setHidden(bool hidden) { m_hidden.store(hidden); }
    QString displayName() const override { return name(); }

    static inline const QString PullHashLogPathKey = QStringLiteral("pullHashLogPath");

    bool startPlayback(Error* error = nullptr) override;
    void stopPlaybackWithReason(const QString& reason) override;

    // Pulls of the current or last run (prerolls included) and those that gave no picture.
    uint64_t framesPulled() const { return m_pulled.load(); }
    uint64_t framesMissed() const { return m_missed.load(); }
    uint64_t framesDropped() const { return m_dropped.load(); }
    // Prerolls, pulls and dropped frames of the run: each took one stream time.
    uint64_t nextStreamTime() const { return m_pulled.load() + m_dropped.load(); }
    PixelBufferRef lastPixelBuffer() const;

private:
    struct Run {
        bool stop = false; // guarded by m_runLock
    };
    void outputLoop(const std::shared_ptr<Run>& run, QLNDisplayModeRef mode, int prerollFrames);
    bool pull(uint64_t streamFrame, bool preroll, const QLNDisplayModeRef& mode);
    QString pullHashLogPath() const;

    std::atomic<bool> m_hidden;
    std::mutex m_runLock; // guards the thread handle, m_run and each run's stop flag
    std::condition_variable m_wake;
    std::thread m_thread;
    std::shared_ptr<Run> m_run;

    std::atomic<uint64_t> m_pulled{0};
    std::atomic<uint64_t> m_missed{0};
    std::atomic<uint64_t> m_dropped{0};
    mutable std::mutex m_frameLock;
    PixelBufferRef m_lastPixelBuffer;
    // Made at start and dropped at stop, while no pull runs.
    std::unique_ptr<QLNPullHashLog> m_hashLog;
    size_t m_audioFrameBytes = 0;
};
