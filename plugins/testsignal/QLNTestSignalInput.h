#pragma once
// One input of the test-signal device: a picture, 16 channels of tone and timecode of the time
// of day, delivered on the input's own capture thread at the mode's rate. Frame k of a run is due
// at start + k frame durations on the monotonic clock; the thread sleeps until then, so frames
// never come faster than the rate, and a late frame drops the frames it missed (the stream time
// keeps counting, as a card's does); skippedFrames counts every frame of the stream that was
// not delivered, late or left out on purpose. Pixel buffers come from a pool.
//
// Settings (setSettingsDictionary) that make it behave like real devices; changes made while
// running apply at the next frame, with the delegate's will/did-change calls:
//   "displayModeName"               string   mode of the table (default "1080p50")
//   "bufferFormat"                  string   "2vuy" (default), "v210", "BGRA"
//   "audioChannels"                 int      1-16 (default 16)
//   "audioBitsPerChannel"           int      16 (default) or 32
//   "sendTimecode"                  bool     default true
//   "sendClosedCaptions"            bool     CEA-708 caption packets (padding), default false
//   "failToStart"                   bool     startCapture fails
//   "stallAfterFrames"              int      after this many frames, deliver nothing for ...
//   "stallDuration"                 double   ... these seconds (default 1), once per run
//   "restartStreamTimeEveryFrames"  int      stream time (frame index, times) restarts at 0
//   "skipFramesEvery"               int      every this many frames, leave out ...
//   "skipFrameCount"                int      ... this many frames (default 1)
//   "connectionDescription"         string   the observable connection text
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "QLNTestSignalPicture.h"
#include "QLNTestSignalTone.h"
#include "platform/devices/QLNVideoInput.h"
#include "platform/media/MemoryPool.h"
#include "platform/media/PixelBufferPool.h"

class QLNTestSignalInput : public QLNVideoInput
{
    Q_OBJECT
    // A property, so that a host that loads the plug-in can read it without linking to it.
    Q_PROPERTY(quint64 skippedFrames READ skippedFrames)

public:
    QLNTestSignalInput(int inputIndex, QObject* parent = nullptr);
    ~QLNTestSignalInput() override;

    int inputIndex() const { return m_inputIndex; }
    QList<QLNDisplayModeRef> supportedDisplayModes() const override;
    bool applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(const QLNDisplayModeRef& mode) override;
    bool setBufferFormat(OSType format) override;
    bool setNumberOfChannels(int channels) override;
    bool setBitsPerChannel(int bits) override;
    void setSettingsDictionary(const QVariantMap& settings) override;
    bool supportsSynchronizedCaptureGroup() const override { return true; }
    // Frames of the stream not delivered since the input was made: missed because the capture
    // thread fell behind its clock, or left out by "skipFramesEvery".
    quint64 skippedFrames() const { return m_skippedFrames.load(std::memory_order_relaxed); }

    bool startCapture(Error* error = nullptr) override;
    void stopCaptureWithReason(const QString& reason) override;

private:
    struct Config {
        QLNDisplayModeRef mode;
        OSType format = kCVPixelFormatType_422YpCbCr8;
        int channels = 16;
        int bits = 16;
        bool sendTimecode = true;
        bool sendCaptions = false;
        bool failToStart = false;
        int64_t stallAfterFrames = 0;
        double stallDuration = 1.0;
        int64_t restartEvery = 0;
        int64_t skipEvery = 0;
        int64_t skipCount = 1;
    };
    // State owned by the capture thread.
    struct Run;
    // Pool buffers filled before the first frame: the frames the recorder holds in its queues and
    // encoders, with room to spare. A buffer made during capture stalls the capture thread while
    // its pages are first touched, long enough to miss frames.
    static constexpr int kWarmBuffers = 40;
    // When a recorder holds more (its encoders behind), the pool grows ahead of need on a worker
    // by kGrowBuffers once fewer than kLowWaterBuffers are idle, up to kMaxBuffers (an encoder's
    // full queue and the frames in flight); beyond that the capture thread makes its own.
    static constexpr int kLowWaterBuffers = 8;
    static constexpr int kGrowBuffers = 16;
    static constexpr int kMaxBuffers = 160;

    Config config() const;
    void changeConfig(const std::function<void(Config&)>& change);
    void captureLoop(const std::shared_ptr<Run>& run);
    bool prepare(Run& run, const Config& config, QString* error);
    bool applySettings(Run& run, Config c, uint64_t generation, const std::function<void()>& restartClock);
    SampleBufferRef makeCaptions(Run& run, uint64_t streamFrame);
    void growPool(Run& run);

    const int m_inputIndex;
    mutable std::mutex m_configLock;
    Config m_config;
    uint64_t m_configGeneration = 0; // bumped by every change; the thread picks it up

    std::mutex m_runLock; // guards the thread handle, m_run and each run's stop flag
    std::condition_variable m_wake;
    std::thread m_thread;
    std::atomic<quint64> m_skippedFrames{0};
    std::shared_ptr<Run> m_run; // shared with its thread, so a run stopped from its own callback ends safely
};
