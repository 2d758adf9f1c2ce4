// The engine in device mode, played to a synthetic output device that pulls on a test clock.
#include <gtest/gtest.h>
#include <thread>

#include "core/audio/tests/LogCapture.h"
#include "platform/audio/NullAudioDeviceBackend.h"
#include "platform/audio/SyntheticAudioDeviceBackend.h"
#include "playout/audio/QLNAudioEngine.h"
#include "playout/audio/tests/AudioEngineTestSupport.h"

using namespace audiotest;

namespace
{
constexpr uint32_t kDevice = 7;
constexpr double kRate = 48000;
constexpr uint32_t kCallbackFrames = 256; // the engine's device buffer

std::shared_ptr<SyntheticAudioDeviceBackend> syntheticOutput()
{
    auto backend = std::make_shared<SyntheticAudioDeviceBackend>();
    SyntheticAudioDeviceBackend::Device d;
    d.deviceID = kDevice;
    d.uniqueID = "synthetic-out";
    d.name = "Synthetic Output";
    d.outputChannels = 2;
    backend->addDevice(d);
    backend->setDefaultDevice(AudioDeviceBackend::kDefaultOutputDevice, kDevice);
    return backend;
}

// Stereo s16 frames whose left channel counts frames and whose right is its negative.
std::vector<int16_t> ramp(size_t frames, int start = 0)
{
    std::vector<int16_t> s(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        s[2 * i] = int16_t((start + int(i)) % 30000);
        s[2 * i + 1] = int16_t(-((start + int(i)) % 30000));
    }
    return s;
}

struct DeviceEngine {
    std::shared_ptr<SyntheticAudioDeviceBackend> backend = syntheticOutput();
    QLNAudioEngine engine;
    double clock = 0;
    DeviceEngine()
    {
        engine.setEngineMode(QLNAudioEngine::kDeviceMode);
        engine.setOutputFormat(AudioStreamBasicDescription::linearPCM(kRate, 2, 32, true));
        engine.setDeviceBackend(backend);
        engine.addInputWithAudioStreamBasicDescription(AudioStreamBasicDescription::linearPCM(kRate, 2, 16),
                                                       1.0, 0);
    }
    // The next `callbacks` device callbacks, as floats.
    std::vector<float> play(int callbacks)
    {
        backend->clearReceivedOutput(kDevice);
        clock += callbacks * kCallbackFrames / kRate;
        backend->advanceTo(clock);
        return samplesOf<float>(backend->receivedOutput(kDevice));
    }
};
} // namespace

TEST(QLNAudioEngineDevice, PlaysItsInputTrimmedToThreeCallbacksThenSilence)
{
    DeviceEngine d;
    ASSERT_TRUE(d.engine.start());
    EXPECT_TRUE(d.engine.isRunning());
    EXPECT_FALSE(d.engine.graphString().isEmpty());
    const std::vector<int16_t> in = ramp(4800);
    d.engine.processAudioBuffer(in.data(), 4800, 0);
    // The first render keeps only the newest three callbacks' worth of the backlog.
    const std::vector<float> out = d.play(4);
    ASSERT_EQ(out.size(), 2u * 4 * kCallbackFrames);
    const size_t first = 4800 - 3 * kCallbackFrames;
    for (size_t i = 0; i < 3 * kCallbackFrames; ++i) {
        ASSERT_FLOAT_EQ(out[2 * i], float(in[2 * (first + i)]) / 32768.0f) << i;
        ASSERT_FLOAT_EQ(out[2 * i + 1], float(in[2 * (first + i) + 1]) / 32768.0f) << i;
    }
    for (size_t i = 3 * kCallbackFrames; i < 4 * kCallbackFrames; ++i)
        ASSERT_EQ(out[2 * i], 0.0f);

    // Paused: silence, whatever is buffered; resume starts with 600 samples of silence.
    d.engine.pause();
    d.engine.processAudioBuffer(in.data(), 256, 0);
    for (float v : d.play(1))
        ASSERT_EQ(v, 0.0f);
    d.engine.resume();
    EXPECT_TRUE(d.engine.isRunning());
    EXPECT_EQ(d.engine.inputs()[0]->circularBuffers[0]->availableBytesForReading(), 600u * 4);
}

TEST(QLNAudioEngineDevice, OutputVolumeMapsToDecibelsAfterPrepare)
{
    DeviceEngine d;
    ASSERT_TRUE(d.engine.start());
    const std::vector<int16_t> in(2 * 3 * kCallbackFrames, 33); // 33 / 32768
    struct Case {
        double set, stored;
        float gain;
    };
    for (const Case& c :
         {Case{3.0, 2.0, 100.0f}, Case{1.0, 1.0, 1.0f}, Case{0.5, 0.5, 0.1f}, Case{0.0, 0.0, 0.0f}}) {
        d.engine.setOutputVolume(c.set);
        EXPECT_EQ(d.engine.outputVolume(), c.stored);
        d.engine.processAudioBuffer(in.data(), kCallbackFrames, 0);
        const std::vector<float> out = d.play(1);
        ASSERT_EQ(out.size(), 2u * kCallbackFrames);
        EXPECT_NEAR(out.back(), 33.0f / 32768.0f * c.gain, 1e-6f) << "volume " << c.set;
    }
}

TEST(QLNAudioEngineDevice, ABufferLargerThanTheRingKeepsItsNewestRingFullAndLogsOnce)
{
    DeviceEngine d;
    ASSERT_TRUE(d.engine.prepare()); // not started: nothing reads the ring
    LogCapture log;
    const size_t ringFrames = size_t(kRate) * 5;
    const std::vector<int16_t> big = ramp(ringFrames + 48000);
    d.engine.processAudioBuffer(big.data(), ringFrames + 48000, 0);
    const QLNCircularBuffer& ring = *d.engine.inputs()[0]->circularBuffers[0];
    ASSERT_EQ(ring.availableBytesForReading(), ringFrames * 4);
    const auto* held = reinterpret_cast<const int16_t*>(ring.getReadPointer());
    EXPECT_EQ(held[0], big[2 * 48000]);
    EXPECT_EQ(held[2 * ringFrames - 1], big.back());
    d.engine.processAudioBuffer(big.data(), ringFrames + 48000, 0);
    EXPECT_EQ(log.lines().filter("larger than its").size(), 1);
    EXPECT_EQ(ring.availableBytesForReading(), ringFrames * 4);
}

TEST(QLNAudioEngineDevice, WithoutAnOutputDevicePrepareFails)
{
    QLNAudioEngine engine;
    engine.setEngineMode(QLNAudioEngine::kDeviceMode);
    engine.setDeviceBackend(std::make_shared<NullAudioDeviceBackend>());
    engine.addInputWithAudioStreamBasicDescription(AudioStreamBasicDescription::linearPCM(kRate, 2, 16), 1.0,
                                                   0);
    LogCapture log;
    EXPECT_FALSE(engine.start());
    EXPECT_FALSE(engine.isRunning());
    EXPECT_TRUE(log.lines().join("\n").contains("Could not get the underlying Output AU. Error: -1"));
    const std::vector<int16_t> in = ramp(100);
    engine.processAudioBuffer(in.data(), 100, 0); // unprepared: ignored
}

TEST(QLNAudioEngineDevice, FeedingAndRenderingOnTwoThreadsKeepFramesWholeAndInOrder)
{
    DeviceEngine d;
    ASSERT_TRUE(d.engine.start());
    const std::vector<int16_t> in = ramp(29000, 1);
    std::atomic<bool> fed{false};
    std::thread producer([&] {
        for (size_t f = 0; f + 128 <= 29000; f += 128) {
            d.engine.processAudioBuffer(in.data() + 2 * f, 128, 0);
            std::this_thread::yield();
        }
        fed = true;
    });
    std::vector<float> out;
    while (!fed.load()) {
        const std::vector<float> part = d.play(1);
        out.insert(out.end(), part.begin(), part.end());
    }
    producer.join();
    for (int i = 0; i < 200; ++i) {
        const std::vector<float> part = d.play(1);
        out.insert(out.end(), part.begin(), part.end());
    }
    // Every frame is one input frame (right = −left) and the input frames come out in order.
    float last = 0;
    size_t played = 0;
    for (size_t i = 0; i + 1 < out.size(); i += 2) {
        ASSERT_EQ(out[i + 1], -out[i]) << "frame " << i / 2;
        if (out[i] != 0) {
            ASSERT_GT(out[i], last) << "frame " << i / 2;
            last = out[i];
            ++played;
        }
    }
    EXPECT_GT(played, 0u);
}
