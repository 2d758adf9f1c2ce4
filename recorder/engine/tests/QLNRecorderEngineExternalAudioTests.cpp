// External audio in a whole recording: a synthetic audio device beside a test-signal video input,
// the movie decoded by ffmpeg, and the tone onset found where the video says it belongs.
#include "EngineTestSupport.h"

#include <QFileInfo>
#include <cmath>
#include <numbers>

#include "core/audio/tests/LogCapture.h"
#include "platform/audio/SyntheticAudioDeviceBackend.h"
#include "recorder/audio/QLNAudioDeviceManager.h"

using namespace enginetest;

namespace
{

constexpr uint32_t kMicID = 7;
constexpr double kFPS = 25;

// Notes the host time and sample count of every frame handed to a recording.
class AudioInputEngine : public TestInputEngine
{
public:
    using TestInputEngine::TestInputEngine;

    struct Frame {
        double absoluteTime;
        int64_t samples;
    };

    void videoInputDidProduceVideoBuffer(QLNVideoInput* input, const SampleBufferRef& video,
                                         const SampleBufferRef& audio, const SampleBufferRef& cc,
                                         const QLNTimeValue* tc, double systemTime, double absoluteTime,
                                         uint64_t index) override
    {
        TestInputEngine::videoInputDidProduceVideoBuffer(input, video, audio, cc, tc, systemTime,
                                                         absoluteTime, index);
        if (status() != QLNRecorderStatusRecording)
            return;
        std::lock_guard g(lock);
        frames.push_back({absoluteTime, audio ? audio->numSamples() : 0});
    }
    std::vector<Frame> recorded()
    {
        std::lock_guard g(lock);
        return frames;
    }

    std::vector<Frame> frames;
};

// Moves the synthetic device's clock along with the host clock, a little ahead of it, so that
// every frame finds the audio up to its own time already delivered.
class ClockPump
{
public:
    explicit ClockPump(std::shared_ptr<SyntheticAudioDeviceBackend> backend) : m_backend(std::move(backend))
    {
        m_backend->advanceTo(dispatch::hostTimeSeconds());
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                m_backend->advanceTo(dispatch::hostTimeSeconds() + 0.04);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~ClockPump()
    {
        m_stop.store(true);
        m_thread.join();
    }

private:
    std::shared_ptr<SyntheticAudioDeviceBackend> m_backend;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The first channel of the first audio track as floats, and the track's channel count.
std::vector<float> decodeFirstChannel(const QString& path, int channels)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
             QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-f"), QStringLiteral("f32le"),
             QStringLiteral("-acodec"), QStringLiteral("pcm_f32le"), QStringLiteral("-")});
    p.waitForFinished(120000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QByteArray raw = p.readAllStandardOutput();
    std::vector<float> out;
    const auto* samples = reinterpret_cast<const float*>(raw.constData());
    const size_t frames = size_t(raw.size()) / sizeof(float) / size_t(channels);
    out.reserve(frames);
    for (size_t i = 0; i < frames; ++i)
        out.push_back(samples[i * size_t(channels)]);
    return out;
}

class ExternalAudioEngineTest : public EngineTest
{
protected:
    void SetUp() override
    {
        SyntheticAudioDeviceBackend::Device d;
        d.deviceID = kMicID;
        d.name = QStringLiteral("Synthetic Mic");
        d.uniqueID = QStringLiteral("synthetic:mic");
        d.inputChannels = 2;
        d.sampleRate = 48000;
        // A 1 kHz cosine from toneStart on the first channel, so that its first sample is at full
        // amplitude; silence before it and on the second channel.
        d.signal = [this](uint32_t channel, uint64_t, double host) {
            const double start = toneStart.load();
            if (channel != 0 || host < start)
                return 0.0f;
            return 0.5f * float(std::cos(2 * std::numbers::pi * 1000 * (host - start)));
        };
        backend->addDevice(d);
        manager = std::make_unique<QLNAudioDeviceManager>(backend);
        manager->setPollInterval(0);
        mic = manager->audioDeviceWithID(kMicID);
        ASSERT_TRUE(mic);
    }

    std::shared_ptr<SyntheticAudioDeviceBackend> backend = std::make_shared<SyntheticAudioDeviceBackend>();
    std::unique_ptr<QLNAudioDeviceManager> manager;
    std::shared_ptr<QLNAudioDevice> mic;
    std::atomic<double> toneStart{1e12};
};

} // namespace

// The tone starts at a known host time 1 s into the recording; in the decoded movie it starts at
// the sample that time falls on within the video frame that carries it, and before it the file
// holds the external device's silence, not the video input's own tone.
TEST_F(ExternalAudioEngineTest, ToneOnsetLinesUpWithTheVideoFrames)
{
    QTemporaryDir dir;
    const QLNVideoInputRef in = input(3, "576i50", 2);
    LogCapture audioLog;
    ClockPump pump(backend);
    AudioInputEngine engine(in);
    engine.setAudioDevice(mic);
    engine.setMaximalRecordingDuration(MediaTime::make(3, 1));
    engine.startWithNextFrame({destination(QStringLiteral("A"), dir.path(), QStringLiteral("external"),
                                           preset(QStringLiteral("QLNProResEncoder"), fourCC("apco"), 2))});
    ASSERT_TRUE(startInput(engine));
    ASSERT_TRUE(engine.audioCaptureSynchronizer());
    // A device change while the input runs is refused.
    engine.setAudioDevice(nullptr);
    EXPECT_EQ(engine.audioDevice(), mic);

    ASSERT_TRUE(waitFor([&] { return !engine.recorded().empty(); }, 30));
    // Inside a frame, not on its edge.
    const double onset = engine.recorded().front().absoluteTime + 1.0137;
    toneStart.store(onset);
    ASSERT_TRUE(waitFor([&] { return !engine.isRecording(); }, 60));
    ASSERT_TRUE(engine.waitForFinishedRecordings(std::chrono::seconds(60)));
    const std::vector<AudioInputEngine::Frame> frames = engine.recorded();

    // Where the onset belongs: frame k carries the audio of [t_k - 1/fps, t_k).
    double expected = -1;
    int64_t total = 0;
    for (const auto& f : frames) {
        const double from = f.absoluteTime - 1 / kFPS;
        if (expected < 0 && onset >= from && onset < f.absoluteTime)
            expected = double(total) + (onset - from) * 48000;
        total += f.samples;
    }
    ASSERT_GE(expected, 0) << "no recorded frame holds the onset";

    const auto path = engine.currentSegmentPathForDestinationUniqueID(QStringLiteral("A"));
    ASSERT_TRUE(path);
    const std::vector<float> channel = decodeFirstChannel(*path, 2);
    EXPECT_EQ(int64_t(channel.size()), total);
    int64_t found = -1;
    for (size_t i = 0; i < channel.size() && found < 0; ++i)
        if (std::fabs(channel[i]) > 0.25f)
            found = int64_t(i);
    ASSERT_GE(found, 0) << "no tone in the movie";
    const double error = (double(found) - expected) / 48000;
    EXPECT_LE(std::fabs(error), 0.02 + 1.0 / 48000) << "onset off by " << error << " s";
    // The synthetic tone, not the input's: it is still at full level a while after the onset.
    EXPECT_NEAR(channel[size_t(found) + 480], 0.5f * float(std::cos(2 * std::numbers::pi * 1000 * 0.01)),
                0.01f);

    for (const QString& line : audioLog.lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("Filling frame"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("No more audio"))) << line.toStdString();
    }

    // Stopping the input stops the synchroniser and the device's stream.
    ASSERT_TRUE(engine.stopInputWithReason(QStringLiteral("test")));
    ASSERT_TRUE(waitFor([&] { return !engine.audioCaptureSynchronizer(); }, 10));
    EXPECT_EQ(backend->runningStreamCount(), 0);
}

// A device that is gone when the recording runs: the recording goes on, with silence.
TEST_F(ExternalAudioEngineTest, UnpluggedDeviceRecordsSilence)
{
    QTemporaryDir dir;
    backend->removeDevice(kMicID);
    manager->updateAudioDevices();
    ASSERT_FALSE(mic->isConnected());
    toneStart.store(0);

    const QLNVideoInputRef in = input(3, "576i50", 2);
    ClockPump pump(backend);
    AudioInputEngine engine(in);
    engine.setAudioDevice(mic);
    engine.setMaximalRecordingDuration(MediaTime::make(1, 1));
    engine.startWithNextFrame({destination(QStringLiteral("A"), dir.path(), QStringLiteral("silent"),
                                           preset(QStringLiteral("QLNProResEncoder"), fourCC("apco"), 2))});
    ASSERT_TRUE(startInput(engine));
    ASSERT_TRUE(waitFor([&] { return engine.started.load() && !engine.isRecording(); }, 60));
    ASSERT_TRUE(engine.waitForFinishedRecordings(std::chrono::seconds(60)));

    const auto path = engine.currentSegmentPathForDestinationUniqueID(QStringLiteral("A"));
    ASSERT_TRUE(path);
    const std::vector<float> channel = decodeFirstChannel(*path, 2);
    int64_t total = 0;
    for (const auto& f : engine.recorded())
        total += f.samples;
    EXPECT_GT(total, 0);
    EXPECT_EQ(int64_t(channel.size()), total);
    EXPECT_TRUE(std::all_of(channel.begin(), channel.end(), [](float v) { return v == 0.0f; }));
}
