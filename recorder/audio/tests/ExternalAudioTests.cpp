#include <gtest/gtest.h>

#include "core/audio/tests/LogCapture.h"
#include "platform/audio/SyntheticAudioDeviceBackend.h"
#include "recorder/audio/QLNAudioCapture.h"
#include "recorder/audio/QLNAudioCaptureSynchronizer.h"
#include "recorder/audio/QLNAudioDeviceManager.h"
#include "recorder/audio/QLNVarispeedResampler.h"
#include "recorder/audio/RecEngineCircularAudioStatistics.h"

#include <QRegularExpression>
#include <cmath>
#include <numbers>

namespace
{
using Backend = SyntheticAudioDeviceBackend;
constexpr uint32_t kMicID = 1;
constexpr double kBurstStart = 1.0;  // first tone burst, host seconds
constexpr double kBurstLength = 0.1; // one burst per host second
constexpr float kThreshold = 0.25f;

// Bursts of a 1 kHz cosine starting at every whole host second from kBurstStart, so that the
// first sample of a burst is at full amplitude; the second channel is silent.
float bursts(uint32_t channel, uint64_t, double host)
{
    if (channel != 0 || host < kBurstStart)
        return 0;
    const double into = host - std::floor(host);
    return into < kBurstLength ? 0.5f * float(std::cos(2 * std::numbers::pi * 1000 * into)) : 0.0f;
}

// A synthetic device beside a simulated video clock. The video frame of absolute time t carries
// the audio of [t - 1/fps, t) and reaches the engine one frame and 5 ms later, as a capture card
// delivers it; by then the audio device has delivered everything up to that moment.
class ExternalAudio : public ::testing::Test
{
protected:
    void addMic(double rate = 48000, double clockRatio = 1.0, Backend::Signal signal = bursts)
    {
        Backend::Device d;
        d.deviceID = kMicID;
        d.name = "Mic";
        d.uniqueID = "synthetic:Mic";
        d.inputChannels = 2;
        d.sampleRate = rate;
        d.clockRatio = clockRatio;
        d.signal = std::move(signal);
        backend->addDevice(d);
        manager = std::make_unique<QLNAudioDeviceManager>(backend);
        manager->setPollInterval(0);
        mic = manager->audioDeviceWithID(kMicID);
        ASSERT_TRUE(mic);
    }

    std::unique_ptr<QLNAudioCaptureSynchronizer> makeSynchronizer(double fps)
    {
        auto s = std::make_unique<QLNAudioCaptureSynchronizer>();
        s->setEngineFPS(fps);
        EXPECT_TRUE(s->setupWithAudioDevice(mic));
        return s;
    }

    // Frame k: absolute time start + (k + 1) / fps with the samples the video input delivers
    // at 48 kHz (1601/1602 alternating at 29.97). Appends channel 0 to `out`.
    void runFrames(QLNAudioCaptureSynchronizer& sync, double start, int fpsNum, int fpsDen, int64_t first,
                   int64_t count, std::vector<float>& out, const std::function<void(int64_t)>& perFrame = {})
    {
        const double fps = double(fpsNum) / fpsDen;
        std::vector<float> frame;
        for (int64_t k = first; k < first + count; ++k) {
            const int64_t n = (k + 1) * 48000 * fpsDen / fpsNum - k * 48000 * fpsDen / fpsNum;
            const double t = start + double(k + 1) / fps;
            backend->advanceTo(t + 1 / fps + 0.005);
            frame.assign(size_t(n) * 2, -9.0f);
            sync.copyAudioInto(frame.data(), uint64_t(n), t, t);
            for (int64_t i = 0; i < n; ++i)
                out.push_back(frame[size_t(i) * 2]);
            if (perFrame)
                perFrame(k);
        }
    }

    // Offsets in seconds (found minus expected) of every burst onset in the output that began
    // at video time `start`.
    static std::vector<double> onsetErrors(const std::vector<float>& out, double start)
    {
        std::vector<double> errors;
        for (double onset = kBurstStart;; onset += 1.0) {
            const double expected = (onset - start) * 48000;
            if (expected < 0)
                continue;
            const int64_t from = int64_t(expected) - 2400, to = int64_t(expected) + 2400;
            if (to >= int64_t(out.size()))
                break;
            int64_t found = -1;
            for (int64_t i = std::max<int64_t>(from, 0); i < to && found < 0; ++i)
                if (std::fabs(out[size_t(i)]) > kThreshold)
                    found = i;
            errors.push_back(found < 0 ? 1e9 : (double(found) - expected) / 48000);
        }
        return errors;
    }

    std::shared_ptr<Backend> backend = std::make_shared<Backend>();
    std::unique_ptr<QLNAudioDeviceManager> manager;
    std::shared_ptr<QLNAudioDevice> mic;
};
} // namespace

TEST_F(ExternalAudio, ToneOnsetLinesUpWithTheVideoFramesAndDriftingClocksStayInSync)
{
    struct Case {
        const char* name;
        int fpsNum, fpsDen;
        double deviceRate, clockRatio, seconds;
    };
    const Case cases[] = {
        {"25 fps, nominal 48 kHz", 25, 1, 48000, 1.0, 6},
        {"29.97 fps, nominal 44.1 kHz", 30000, 1001, 44100, 1.0, 6},
        {"29.97 fps, device 0.1 % fast", 30000, 1001, 48000, 1.001, 60},
        {"25 fps, device 0.1 % slow", 25, 1, 48000, 0.999, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend = std::make_shared<Backend>();
        addMic(c.deviceRate, c.clockRatio);
        const double fps = double(c.fpsNum) / c.fpsDen;
        LogCapture log;
        auto sync = makeSynchronizer(fps);
        // The device runs 0.3 s before the first frame; video time starts at 0.4.
        backend->advanceTo(0.3);
        const double start = 0.4;
        std::vector<float> out;
        bool sawVarispeedBeforeTenSeconds = false;
        runFrames(*sync, start, c.fpsNum, c.fpsDen, 0, int64_t(c.seconds * fps), out, [&](int64_t k) {
            if (double(k) / fps < 9.5 && sync->varispeedValue() != 1.0)
                sawVarispeedBeforeTenSeconds = true;
        });

        const std::vector<double> errors = onsetErrors(out, start);
        ASSERT_GE(errors.size(), size_t(c.seconds) - 2);
        for (size_t i = 0; i < errors.size(); ++i)
            EXPECT_LE(std::fabs(errors[i]), sync->maxDesyncBeforeResync() + 1.0 / 48000) << "burst " << i;
        if (c.clockRatio == 1.0) {
            for (double e : errors)
                EXPECT_LE(std::fabs(e), 0.0005);
            EXPECT_EQ(sync->resyncCount(), 1u); // only the first frame
        } else {
            // The varispeed follows the device's rate once ten seconds are measured, so the
            // drift of 1 ms a second stops growing and no further resync is needed.
            EXPECT_NEAR(sync->varispeedValue(), c.clockRatio, 1e-4);
            EXPECT_LE(sync->resyncCount(), 2u);
        }
        EXPECT_FALSE(sawVarispeedBeforeTenSeconds);
        for (const QString& line : log.lines()) {
            EXPECT_FALSE(line.contains("Filling frame")) << line.toStdString();
            EXPECT_FALSE(line.contains("No more audio")) << line.toStdString();
        }
        sync->stop();
        EXPECT_EQ(backend->runningStreamCount(), 0);
    }
}

TEST_F(ExternalAudio, VarispeedIsLimitedToFivePercent)
{
    for (const auto& [clock, expected] : {std::pair{0.9, 0.95}, std::pair{1.2, 1.05}}) {
        backend = std::make_shared<Backend>();
        addMic(48000, clock);
        auto sync = makeSynchronizer(25);
        std::vector<float> out;
        runFrames(*sync, 0, 25, 1, 0, 12 * 25, out);
        EXPECT_DOUBLE_EQ(sync->varispeedValue(), expected) << clock;
        sync->stop();
    }
}

namespace
{
// Each frame's value is its device frame index plus one, so the output names its source frame
// (the varispeed at 1.0 and equal rates copies samples unchanged).
float frameNumber(uint32_t, uint64_t frame, double)
{
    return float(frame + 1);
}
} // namespace

TEST_F(ExternalAudio, ResyncPlacesTheFrameTimeInsideTheRightBlock)
{
    addMic(48000, 1.0, frameNumber);
    const double fps = 25, shift = 1 / fps;
    std::vector<float> frame(1920 * 2);

    // First frame before any audio: silence, and a resync.
    auto sync = makeSynchronizer(fps);
    backend->advanceTo(0);
    sync->copyAudioInto(frame.data(), 1920, 0, 0.5);
    EXPECT_EQ(sync->resyncCount(), 1u);
    EXPECT_TRUE(std::all_of(frame.begin(), frame.end(), [](float v) { return v == 0; }));
    sync->stop();

    struct Case {
        double frameTime;   // seconds
        float firstValue;   // first non-silent output value
        int leadingSilence; // output frames of owed silence
    };
    // The device starts at host 1.0: block j starts at 1.0 + 128 j / 48000.
    const Case cases[] = {
        {1.0 + (3 * 128 + 48.5) / 48000, float(3 * 128 + 48 + 1), 0},
        {1.0 - 240.5 / 48000, 1.0f, 241},
    };
    for (const Case& c : cases) {
        backend = std::make_shared<Backend>();
        addMic(48000, 1.0, frameNumber);
        backend->advanceTo(1.0);
        auto s = makeSynchronizer(fps);
        backend->advanceTo(1.2);
        s->copyAudioInto(frame.data(), 1920, 0, c.frameTime + shift);
        int silence = 0;
        while (silence < 1920 && frame[size_t(silence) * 2] == 0)
            ++silence;
        EXPECT_EQ(silence, c.leadingSilence);
        EXPECT_EQ(frame[size_t(silence) * 2], c.firstValue);
        EXPECT_EQ(frame[size_t(silence + 1) * 2], c.firstValue + 1);
        s->stop();
    }

    // Audio that starts 100 ms after the frame time: the owed silence spans frames, and the
    // next frames find the position where it belongs instead of resyncing again.
    backend = std::make_shared<Backend>();
    addMic(48000, 1.0, frameNumber);
    backend->advanceTo(1.0);
    auto late = makeSynchronizer(fps);
    backend->advanceTo(1.3);
    std::vector<float> out;
    for (int k = 0; k < 5; ++k) {
        late->copyAudioInto(frame.data(), 1920, 0, 0.9 + k * shift + shift);
        for (int i = 0; i < 1920; ++i)
            out.push_back(frame[size_t(i) * 2]);
    }
    EXPECT_EQ(late->resyncCount(), 1u);
    const auto first = std::find_if(out.begin(), out.end(), [](float v) { return v != 0; });
    EXPECT_NEAR(double(first - out.begin()), 4800, 1); // the frame time is 0.9 within rounding
    EXPECT_EQ(*first, 1.0f);
    late->stop();
}

TEST_F(ExternalAudio, ResyncOnlyBeyondTheToleratedOffsetAndDropsStaleAudio)
{
    addMic(48000, 1.0, frameNumber);
    const double fps = 25;
    std::vector<float> frame(1920 * 2);
    for (const auto& [jump, resyncs] : {std::pair{0.0199, false}, std::pair{0.0201, true}}) {
        auto sync = makeSynchronizer(fps);
        backend->advanceTo(backend->now() + 0.5);
        double t = backend->now() - 0.2;
        sync->copyAudioInto(frame.data(), 1920, 0, t);
        t += 1 / fps;
        sync->copyAudioInto(frame.data(), 1920, 0, t);
        const uint64_t before = sync->resyncCount();
        // The next frame's time moves away from the audio fed so far (which is at t).
        sync->copyAudioInto(frame.data(), 1920, 0, t + 1 / fps + jump);
        EXPECT_EQ(sync->resyncCount() - before, resyncs ? 1u : 0u) << jump;
        sync->stop();
    }

    // All pending audio older than the frame: dropped by the resync, the frame is silent.
    auto sync = makeSynchronizer(fps);
    backend->advanceTo(backend->now() + 1.0);
    EXPECT_GT(sync->pendingBufferCount(), 300u);
    LogCapture log;
    sync->copyAudioInto(frame.data(), 1920, 7, backend->now() + 2.0);
    EXPECT_EQ(sync->pendingBufferCount(), 0u);
    EXPECT_TRUE(std::all_of(frame.begin(), frame.end(), [](float v) { return v == 0; }));
    EXPECT_TRUE(log.lines().contains("External Audio: 'Mic' Resync"));
    sync->stop();
}

TEST_F(ExternalAudio, LostDeviceBuffersAreReportedAndReplacedBySilence)
{
    addMic();
    LogCapture log;
    auto sync = makeSynchronizer(25);
    std::vector<float> out;
    runFrames(*sync, 0.4, 25, 1, 0, 25, out);
    backend->dropFrames(kMicID, 256);
    runFrames(*sync, 0.4, 25, 1, 25, 100, out);

    EXPECT_EQ(log.lines()
                  .filter(QRegularExpression("^Error: External audio: 'Mic' dropped 256 audio samples "
                                             "\\([0-9.]+ to [0-9.]+\\)$"))
                  .size(),
              1);
    EXPECT_TRUE(log.lines().contains("External Audio: 'Mic' Adding 256 samples of silence to compensate "
                                     "missing audio from external output"));
    // The gap is filled, so the bursts after it stay in place.
    for (double e : onsetErrors(out, 0.4))
        EXPECT_LE(std::fabs(e), 0.0005);
    EXPECT_LT(sync->audioCapture()->samplesStatistics().totalEnqueuedSamples(),
              5 * 48000u); // reset at the loss
    sync->stop();
}

TEST_F(ExternalAudio, DisconnectedDeviceGivesSilenceAndRealignsWhenItReturns)
{
    addMic();
    auto sync = makeSynchronizer(25);
    const auto capture = sync->audioCapture();
    std::vector<float> out;
    runFrames(*sync, 0.4, 25, 1, 0, 25, out);

    LogCapture log;
    backend->removeDevice(kMicID);
    manager->updateAudioDevices();
    EXPECT_FALSE(mic->isConnected());
    EXPECT_FALSE(capture->isRunning());
    const int line = log.lines().indexOf("External Audio: 'Mic' is disconnected");
    ASSERT_GE(line, 0);
    EXPECT_TRUE(log.shown()[line]);

    std::vector<float> gap;
    runFrames(*sync, 0.4, 25, 1, 25, 50, gap);
    EXPECT_TRUE(std::all_of(gap.begin(), gap.end(), [](float v) { return v == 0; }));
    EXPECT_FALSE(log.lines().filter("Filling frame").size());

    // Back under another ID: the same record reconnects, the capture restarts and the first
    // frame's resync realigns the audio.
    Backend::Device d;
    d.deviceID = 9;
    d.name = "Mic";
    d.uniqueID = "synthetic:Mic";
    d.signal = bursts;
    backend->addDevice(d);
    manager->updateAudioDevices();
    EXPECT_TRUE(mic->isConnected());
    EXPECT_TRUE(capture->isRunning());
    std::vector<float> after;
    const uint64_t resyncs = sync->resyncCount();
    runFrames(*sync, 0.4, 25, 1, 75, 125, after);
    EXPECT_EQ(sync->resyncCount(), resyncs + 1);
    const std::vector<double> errors = onsetErrors(after, 0.4 + 75 / 25.0);
    ASSERT_GE(errors.size(), 3u);
    for (double e : errors)
        EXPECT_LE(std::fabs(e), 0.0005);
    sync->stop();
}

TEST_F(ExternalAudio, TwoSynchronizersShareOneCaptureUntilBothStop)
{
    addMic();
    LogCapture log;
    auto a = makeSynchronizer(25);
    // The capture was made for a connected device without listeners: one line, not shown.
    const int line = log.lines().indexOf("External Audio: 'Mic' is connected");
    ASSERT_GE(line, 0);
    EXPECT_FALSE(log.shown()[line]);
    EXPECT_EQ(log.lines().count("External Audio: 'Mic' is connected"), 1);

    auto b = makeSynchronizer(25);
    EXPECT_EQ(a->audioCapture(), b->audioCapture());
    EXPECT_EQ(backend->runningStreamCount(), 1);
    a->stop();
    EXPECT_EQ(backend->runningStreamCount(), 1);
    b->stop();
    EXPECT_EQ(backend->runningStreamCount(), 0);
}

TEST_F(ExternalAudio, FailedCaptureStartGivesSilentFramesThatResyncEveryTime)
{
    addMic();
    backend->setOpenFailure(kMicID, -7);
    LogCapture log;
    auto sync = makeSynchronizer(25);
    EXPECT_TRUE(log.lines().contains(
        "Error: External Audio: 'Mic' failed to start audio unit (Could not set current device (-7))"));
    std::vector<float> out;
    runFrames(*sync, 0.4, 25, 1, 0, 5, out);
    EXPECT_EQ(sync->resyncCount(), 5u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0; }));
    sync->stop();
}

TEST(RecEngineCircularAudioStatistics, RateSpansTheOldestToTheNewestEntryAcrossWraps)
{
    RecEngineCircularAudioStatistics stats(4);
    EXPECT_EQ(stats.appendCount(), -1);
    stats.append(128, 10.0);
    stats.append(128, 10.1);
    EXPECT_EQ(stats.samplesPerSeconds(), 0); // fewer than three entries
    stats.append(128, 10.2);
    EXPECT_NEAR(stats.samplesPerSeconds(), 256 / 0.2, 1e-9);
    for (int i = 3; i < 10; ++i)
        stats.append(i == 9 ? 1000 : 100, 10.0 + 0.1 * i); // wraps; the newest count is left out
    EXPECT_NEAR(stats.samplesPerSeconds(), 300 / 0.3, 1e-9);
    EXPECT_EQ(stats.totalEnqueuedSamples(), 3 * 128u + 6 * 100u + 1000u);
    EXPECT_EQ(stats.firstReceivedTimestamp(), 10.0);
    stats.reset();
    EXPECT_EQ(stats.appendCount(), -1);
    EXPECT_EQ(stats.firstReceivedTimestamp(), -1);
    EXPECT_EQ(stats.samplesPerSeconds(), 0);
}

TEST(QLNVarispeedResampler, ConsumesInputAtItsRateAndPassesItUnchangedAtOne)
{
    struct Counter : QLNVarispeedResampler::Feeder {
        uint64_t fed = 0;
        void feed(uint32_t frames, float* const* buffers) override
        {
            for (uint32_t i = 0; i < frames; ++i)
                buffers[0][i] = float(std::sin(0.01 * double(fed + i)));
            fed += frames;
        }
    };
    for (double rate : {1.0, 0.95, 1.05}) {
        Counter counter;
        QLNVarispeedResampler r(1, 48000, 48000, 128, &counter);
        ASSERT_TRUE(r.setRate(rate));
        std::vector<float> out(128);
        float* p = out.data();
        double worst = 0;
        for (int block = 0; block < 375; ++block) {
            ASSERT_EQ(r.render(&p, 128), 128u);
            for (int i = 0; i < 128; ++i) {
                const double pos = (block * 128 + i) * rate; // input frame of this output
                worst = std::max(worst, std::fabs(double(out[size_t(i)]) - std::sin(0.01 * pos)));
            }
        }
        EXPECT_NEAR(double(counter.fed), 48000 * rate, 4) << rate;
        EXPECT_LT(worst, rate == 1.0 ? 1e-6 : 1e-4) << rate;
    }
    Counter counter;
    QLNVarispeedResampler r(1, 48000, 48000, 128, &counter);
    EXPECT_FALSE(r.setRate(3.0));
    std::vector<float> big(256);
    float* p = big.data();
    EXPECT_EQ(r.render(&p, 256), 0u);
}
