// The input engine's audio: the preview's levels of a tone against ffmpeg's astats (the figure
// the meter measures), played to a synthetic device; which capture inputs get a converter; the
// preview volume per listener through the engine.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "engines/input/tests/PlayHeadTestSupport.h"
#include "platform/audio/NullAudioDeviceBackend.h"
#include "platform/audio/SyntheticAudioDeviceBackend.h"
#include "platform/testing/TestSignalPlugin.h"
#include "playout/audio/QLNAudioEngine.h"
#include "playout/audio/tests/AudioEngineTestSupport.h"

using namespace playheadtest;
using InputEngine = engines::QLNVantrelInputEngine;

// The tone goes two ways, through the preview engine and synthetic device to the meter, and as raw
// floats through ffmpeg. Amplitudes fall as 0.9 / (1 + c), so even the closest neighbours,
// channels 14 and 15, lie about 0.56 dB apart, and a level reported for the wrong channel misses
// the 0.5 dB tolerance.
TEST(InputEngineAudio, PreviewLevelsOfAToneAgreeWithAstats)
{
    if (!peer::havePrograms({"ffmpeg"}))
        GTEST_SKIP() << "ffmpeg missing";
    const auto backend = audiotest::syntheticOutputBackend(7, 16);
    InputEngine engine(QLNVideoInputRef(), nullptr, nullptr); // the session's format: 16 x 16 bits
    engine.audio().setPreviewDeviceBackend(backend);
    engine.setEnabled(true);
    engine.setPreviewAudioVolume(1.0);
    ASSERT_TRUE(engine.previewAudioEngine());

    // 1 kHz on every channel, each one quieter than the one before.
    constexpr int kChannels = 16, kFrames = 960;
    const auto format =
        FormatDescription::createAudio(AudioStreamBasicDescription::linearPCM(48000, kChannels, 16));
    std::vector<float> all;
    double clock = 0;
    // Sixty buffers of 960 frames make 1.2 seconds. Only the last ten go to astats as well: 0.2
    // seconds, or 200 whole periods of the tone, so the RMS does not depend on where in a period
    // the excerpt begins.
    for (int n = 0; n < 60; ++n) {
        std::vector<int16_t> s(size_t(kFrames) * kChannels);
        for (int f = 0; f < kFrames; ++f)
            for (int c = 0; c < kChannels; ++c) {
                const double amplitude = 0.9 / (1 + c);
                const int16_t v = int16_t(
                    std::lrint(amplitude * 32767 * std::sin(2 * M_PI * 1000 * (n * kFrames + f) / 48000.0)));
                s[size_t(f * kChannels + c)] = v;
                if (n >= 50)
                    all.push_back(float(v) / 32768.0f);
            }
        const auto buffer = SampleBuffer::createAudioReadyWithPacketDescriptions(
            BlockBuffer::createWithData(s.data(), s.size() * 2), format, kFrames,
            MediaTime::make(int64_t(n) * kFrames, 48000), nullptr, 0);
        engine.previewAudioEngine()->processBuffer(buffer, 0, false);
        // The device's clock is moved by hand to the end of the buffer just queued, 0.02 seconds a
        // turn, so playback keeps step with the feed whatever the speed of the machine.
        clock += double(kFrames) / 48000.0;
        backend->advanceTo(clock);
    }
    const std::vector<float> ours = engine.previewViewMeterLevelsInDecibels();
    ASSERT_EQ(ours.size(), size_t(kChannels));

    QTemporaryDir dir;
    ASSERT_TRUE(audiotest::writeFile(dir.filePath("tone.f32"), audiotest::bytesOf(all)));
    const std::vector<double> theirs = audiotest::astatsRMS(dir.filePath("tone.f32"), kChannels, 48000);
    ASSERT_EQ(theirs.size(), size_t(kChannels));
    // For channel 0 both figures should lie near 20 * log10(0.9 / sqrt(2)), about -3.9 dB.
    for (int c = 0; c < kChannels; ++c)
        EXPECT_NEAR(ours[size_t(c)], theirs[size_t(c)], 0.5) << "channel " << c;

    // The pods' form: 0 to 1.
    const std::vector<float> linear = engine.previewViewMeterLevels();
    ASSERT_EQ(linear.size(), size_t(kChannels));
    // The linear form is 10 to the power dB / 20, so -3.9 dB comes out at about 0.64.
    EXPECT_NEAR(linear[0], std::pow(10.0f, ours[0] / 20), 1e-4);
    engine.setEnabled(false);
    // The check below needs the work queue to have run what disabling left on it.
    engine.syncWithWorkQueue();
    EXPECT_FALSE(engine.previewAudioEngine());
}

TEST(InputEngineAudio, OnlyAnInputOfAnotherFormatGetsAConverter)
{
    testsignal::Plugin plugin;
    if (!plugin.isLoaded())
        GTEST_SKIP() << plugin.errorString().toStdString();
    const QLNVideoInputRef input = plugin.input(0);
    ASSERT_TRUE(input);
    struct Case {
        int channels, bits;
        bool converter;
    };
    for (const Case c : {Case{8, 16, true}, Case{2, 16, true}, Case{16, 16, false}}) {
        SCOPED_TRACE(c.channels);
        input->setNumberOfChannels(c.channels);
        input->setBitsPerChannel(c.bits);
        // The device may keep its own setting, so the values are read back. Without this the
        // expectation would be held against a format the input does not have.
        if (input->numberOfChannels() != c.channels || input->bitsPerChannel() != c.bits)
            GTEST_FAIL() << "the test input takes " << c.channels << " x " << c.bits;
        InputEngine engine(input, nullptr, nullptr);
        engine.audio().setPreviewDeviceBackend(std::make_shared<NullAudioDeviceBackend>());
        engine.setEnabled(true);
        EXPECT_EQ(engine.audio().hasConverter(), c.converter);
        engine.setEnabled(false);
        engine.syncWithWorkQueue();
        EXPECT_FALSE(engine.audio().hasConverter());
        // All cases share one input, so each engine is closed before the next one is built on it.
        engine.closeWithReason(QStringLiteral("test over"));
    }
}

TEST(InputEngineAudio, PreviewVolumeIsTheLoudestListenersAndChannelStatesFitTheSession)
{
    InputEngine engine(QLNVideoInputRef(), nullptr, nullptr);
    engine.audio().setPreviewDeviceBackend(std::make_shared<NullAudioDeviceBackend>());
    engine.setEnabled(true);
    FakeOutput output;
    engine.setPreviewAudioVolume(0.8);
    // The output's address is the listener's key, while a call without one sets the engine's own
    // volume. The maximum of 0.8 and 0.3 counts.
    engine.setPreviewAudioVolume(0.3, &output);
    EXPECT_DOUBLE_EQ(engine.previewAudioVolume(), 0.8);
    engine.setPreviewAudioVolume(0.0);
    EXPECT_DOUBLE_EQ(engine.previewAudioVolume(), 0.3);
    engine.setPreviewAudioVolume(1.7);
    EXPECT_DOUBLE_EQ(engine.previewAudioVolume(), 1.0);
    // The engine's own entry is read here, because the overall volume would still be the output's
    // 0.3 and hide the clamping to 0.
    engine.setPreviewAudioVolume(-0.2);
    EXPECT_DOUBLE_EQ(engine.previewAudioVolumeForContext(engines::QLNPreviewAudioVolumes::contextOf(&engine)),
                     0.0);

    // Twenty states for a session of 16 channels: the surplus four are dropped.
    std::vector<bool> states(20, false);
    engine.setPreviewAudioChannelStates(states);
    EXPECT_EQ(engine.previewAudioChannelStates(), std::vector<bool>(16, false));
    engine.setPreviewAudioChannelState(true, 3);
    EXPECT_TRUE(engine.previewAudioChannelStates()[3]);
    engine.setEnabled(false);
    engine.syncWithWorkQueue();
}
