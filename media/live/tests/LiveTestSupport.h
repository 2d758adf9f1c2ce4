#pragma once
// What the live-source and live-session tests share: a private store for the standard user
// defaults, a device controller that loads only the test-signal plug-in, a hand-driven input
// whose frames the test pushes (so that rate and buffer cases do not depend on the machine's
// timing), and waiting on the main queue.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/live/QLNLiveSource.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/BlockBuffer.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "playout/devices/QLNDeviceController.h"

namespace livetest
{

// Runs the main queue's blocks while waiting.
template <typename F>
bool spinUntil(F condition, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline void drainMainQueue()
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    dispatch::main()->async([done] { *done = true; });
    spinUntil([&] { return done->load(); });
}

// Runs the main queue for a while (for things that must not happen).
inline void spinFor(std::chrono::milliseconds duration)
{
    spinUntil([] { return false; }, duration);
}

// The standard user defaults in a temporary file for the test's lifetime.
class DefaultsFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        drainMainQueue();
        UserDefaults::standardUserDefaults().setStorePath(dir.filePath(QStringLiteral("defaults.plist")));
    }
    void TearDown() override
    {
        drainMainQueue();
        UserDefaults::standardUserDefaults().setStorePath(QString());
    }
    UserDefaults& defaults() { return UserDefaults::standardUserDefaults(); }

    QTemporaryDir dir;
};

// A device controller over a plug-ins folder holding the test-signal plug-in only.
inline std::unique_ptr<QLNDeviceController> makeTestSignalController(const QTemporaryDir& dir,
                                                                     UserDefaults* defaults)
{
    const QString folder = dir.filePath(QStringLiteral("plugins"));
    QDir().mkpath(folder);
    QFile::copy(QDir(QStringLiteral(VANTREL_PLUGINS_DIR)).filePath(QStringLiteral("TestSignal.so")),
                QDir(folder).filePath(QStringLiteral("TestSignal.so")));
    auto controller = std::make_unique<QLNDeviceController>(
        QLNDeviceController::Options{folder, defaults, nullptr, std::optional<bool>(false)});
    drainMainQueue(); // the appearance notifications of the plug-in's inputs
    return controller;
}

// A source that keeps its log lines (the technical log starts threads of its own) and counts
// the frames its device delivers.
class TestLiveSource : public QLNLiveSource
{
public:
    void videoInputDidProduceVideoBuffer(QLNVideoInput* input, const SampleBufferRef& video,
                                         const SampleBufferRef& audio, const SampleBufferRef& captions,
                                         const QLNTimeValue* timecode, double systemTime,
                                         double frameAbsoluteTime, uint64_t frameIndex) override
    {
        m_frames.fetch_add(1);
        QLNLiveSource::videoInputDidProduceVideoBuffer(input, video, audio, captions, timecode, systemTime,
                                                       frameAbsoluteTime, frameIndex);
    }
    uint64_t frames() const { return m_frames.load(); }
    int linesContaining(const QString& text) const
    {
        std::lock_guard lk(m_lock);
        return int(m_lines.filter(text).size());
    }

protected:
    void writeTechnicalLog(const QString& text, int, bool) override
    {
        std::lock_guard lk(m_lock);
        m_lines << text;
    }

private:
    std::atomic<uint64_t> m_frames{0};
    mutable std::mutex m_lock;
    QStringList m_lines;
};

// An input whose frames the test hands over: push() delivers one frame to the delegate on the
// calling thread, the way a device's capture thread does.
class ManualInput : public QLNVideoInput
{
public:
    explicit ManualInput(const QString& name, const QString& displayModeName = QStringLiteral("1080p50"))
        : QLNVideoInput(name, name + QStringLiteral("-id"), QLNDeviceTypeTestSignal)
    {
        setSelectedDisplayMode(QLNDisplayMode::displayModeWithName(displayModeName));
        setAudioFormat(AudioStreamBasicDescription::linearPCM(48000, 16, 16));
    }
    void setAudioFormat(const AudioStreamBasicDescription& asbd)
    {
        setAudioFormatDescription(FormatDescription::createAudio(asbd), int(asbd.mChannelsPerFrame),
                                  int(asbd.mBitsPerChannel));
    }
    void setMode(const QString& name) { setSelectedDisplayMode(QLNDisplayMode::displayModeWithName(name)); }
    bool startCapture(Error* = nullptr) override
    {
        setRunning(true);
        return true;
    }
    void stopCaptureWithReason(const QString&) override { setRunning(false); }
    void push(const SampleBufferRef& video, const SampleBufferRef& audio = nullptr,
              const SampleBufferRef& captions = nullptr)
    {
        deliverFrame(video, audio, captions, nullptr, 0, dispatch::hostTimeSeconds(), 0);
    }
};

// Frame k of a stream at the mode's rate: presentation time k × the frame duration.
class FrameMaker
{
public:
    explicit FrameMaker(const QLNDisplayModeRef& mode)
        : m_mode(mode), m_format(FormatDescription::createVideoForImageBuffer(
                            kCVPixelFormatType_422YpCbCr8, mode->width(), mode->height(), {}))
    {
        m_pixels = PixelBuffer::create(mode->width(), mode->height(), kCVPixelFormatType_422YpCbCr8);
    }
    SampleBufferRef video(int64_t k) const
    {
        const MediaTime fd = m_mode->frameDurationAsCMTime();
        const SampleTimingInfo timing{fd, MediaTime::make(k * fd.value, fd.timescale), MediaTime::invalid()};
        return SampleBuffer::createReadyWithImageBuffer(m_pixels, m_format, timing);
    }
    // Frame index of a delivered sample.
    int64_t index(const SampleBufferRef& s) const
    {
        const MediaTime fd = m_mode->frameDurationAsCMTime();
        const MediaTime pts = s->presentationTimeStamp().convertScale(fd.timescale);
        return pts.value / fd.value;
    }

private:
    QLNDisplayModeRef m_mode;
    FormatDescriptionRef m_format;
    std::shared_ptr<PixelBuffer> m_pixels;
};

// Interleaved signed little-endian PCM of `bits` (16, 24, 32) with a sine of `hz` on channel 0 and
// silence elsewhere, continuing from sample position `position`.
inline SampleBufferRef toneSample(const AudioStreamBasicDescription& asbd, const FormatDescriptionRef& format,
                                  uint64_t position, int frames, double hz)
{
    const int channels = int(asbd.mChannelsPerFrame);
    const int bytes = int(asbd.mBitsPerChannel / 8);
    QByteArray data(frames * channels * bytes, '\0');
    for (int i = 0; i < frames; ++i) {
        const double v = 0.5 * std::sin(2 * M_PI * hz * double(position + uint64_t(i)) / asbd.mSampleRate);
        const int32_t s = int32_t(std::lround(v * double((int64_t(1) << (asbd.mBitsPerChannel - 1)) - 1)));
        std::memcpy(data.data() + i * channels * bytes, &s, size_t(bytes)); // little-endian low bytes
    }
    return SampleBuffer::createAudioReadyWithPacketDescriptions(
        BlockBuffer::createWithData(data), format, frames,
        MediaTime::make(CMTimeValue(position), int32_t(asbd.mSampleRate)), {});
}

} // namespace livetest
