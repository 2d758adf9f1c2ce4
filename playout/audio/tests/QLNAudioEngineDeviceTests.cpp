// The engine in device mode, played to a synthetic output device that pulls on a test clock.
#include <QTemporaryDir>
#include <cmath>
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

// Stereo s16 frames whose left channel counts frames and whose right is its negative.
std::vector<int16_t> ramp(size_t frames, int start = 0)
{
    std::vector<int16_t> s(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        // The modulo keeps both the count and its negative within 16 bits. A frame's value tells
        // its place, and the opposite sign on the right shows whether left and right still belong
        // together.
        s[2 * i] = int16_t((start + int(i)) % 30000);
        s[2 * i + 1] = int16_t(-((start + int(i)) % 30000));
    }
    return s;
}

// An engine with a single input, wired to a two-channel synthetic device. Time moves only when
// play is called, so a test decides exactly how many callbacks fall between two feeds.
struct DeviceEngine {
    std::shared_ptr<SyntheticAudioDeviceBackend> backend = syntheticOutputBackend(kDevice, 2);
    QLNAudioEngine engine;
    double clock = 0;
    explicit DeviceEngine(
        const AudioStreamBasicDescription& input = AudioStreamBasicDescription::linearPCM(kRate, 2, 16))
    {
        engine.setEngineMode(QLNAudioEngine::kDeviceMode);
        engine.setOutputFormat(AudioStreamBasicDescription::linearPCM(kRate, 2, 32, true));
        engine.setDeviceBackend(backend);
        engine.addInputWithAudioStreamBasicDescription(input, 1.0, 0);
    }
    // The next `callbacks` device callbacks, as floats.
    std::vector<float> play(int callbacks)
    {
        // Earlier output is dropped first, so the result holds these callbacks alone: 512 floats
        // for each, 256 frames of two channels.
        backend->clearReceivedOutput(kDevice);
        // The clock is absolute and keeps growing across calls; each callback adds 256 / 48000 s,
        // about 5.33 ms.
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
    // 4800 - 768 = 4032, so input frames 4032 to 4799 are expected in the first three callbacks
    // and the fourth finds nothing left.
    const size_t first = 4800 - 3 * kCallbackFrames;
    for (size_t i = 0; i < 3 * kCallbackFrames; ++i) {
        ASSERT_FLOAT_EQ(out[2 * i], float(in[2 * (first + i)]) / 32768.0f) << i;
        ASSERT_FLOAT_EQ(out[2 * i + 1], float(in[2 * (first + i) + 1]) / 32768.0f) << i;
    }
    for (size_t i = 3 * kCallbackFrames; i < 4 * kCallbackFrames; ++i)
        ASSERT_EQ(out[2 * i], 0.0f);

    // Paused: silence, whatever is buffered; resume starts with 600 samples of silence.
    d.engine.pause();
    // Fed while paused, so that the silence checked next can't be explained by an empty input.
    d.engine.processAudioBuffer(in.data(), 256, 0);
    for (float v : d.play(1))
        ASSERT_EQ(v, 0.0f);
    d.engine.resume();
    EXPECT_TRUE(d.engine.isRunning());
    // Exactly 2400 bytes, 600 frames of stereo 16-bit: the 256 frames fed during the pause must
    // not be waiting behind the silence.
    EXPECT_EQ(d.engine.inputs()[0]->circularBuffers[0]->availableBytesForReading(), 600u * 4);
}

// One engine runs through all the cases, and each feeds just the one callback it plays, so no
// samples of an earlier case are left over. The order matters, as the NaN case expects the 0.5 set
// before it.
TEST(QLNAudioEngineDevice, OutputVolumeMapsToDecibelsAfterPrepare)
{
    DeviceEngine d;
    ASSERT_TRUE(d.engine.start());
    // A low level leaves headroom: even at a gain of 100 it reaches only about 0.1 of full scale.
    const std::vector<int16_t> in(2 * 3 * kCallbackFrames, 33); // 33 / 32768
    struct Case {
        double set, stored;
        float gain;
    };
    // A NaN (from a damaged item) keeps the volume before it.
    for (const Case& c : {Case{3.0, 2.0, 100.0f}, Case{1.0, 1.0, 1.0f}, Case{0.5, 0.5, 0.1f},
                          Case{std::nan(""), 0.5, 0.1f}, Case{0.0, 0.0, 0.0f}}) {
        d.engine.setOutputVolume(c.set);
        EXPECT_EQ(d.engine.outputVolume(), c.stored);
        d.engine.processAudioBuffer(in.data(), kCallbackFrames, 0);
        const std::vector<float> out = d.play(1);
        ASSERT_EQ(out.size(), 2u * kCallbackFrames);
        // Compares the last sample of the callback, on the right channel.
        EXPECT_NEAR(out.back(), 33.0f / 32768.0f * c.gain, 1e-6f) << "volume " << c.set;
    }
}

TEST(QLNAudioEngineDevice, ABufferLargerThanTheRingKeepsItsNewestRingFullAndLogsOnce)
{
    DeviceEngine d;
    ASSERT_TRUE(d.engine.prepare()); // not started: nothing reads the ring
    LogCapture log;
    // Five seconds at 48 kHz are 240000 frames, or 960000 bytes. The buffer fed is one second
    // longer, 288000 frames.
    const size_t ringFrames = size_t(kRate) * 5;
    const std::vector<int16_t> big = ramp(ringFrames + 48000);
    d.engine.processAudioBuffer(big.data(), ringFrames + 48000, 0);
    // A reference to the engine's own ring, so the check after the second feed sees its new state.
    const QLNCircularBuffer& ring = *d.engine.inputs()[0]->circularBuffers[0];
    ASSERT_EQ(ring.availableBytesForReading(), ringFrames * 4);
    const auto* held = reinterpret_cast<const int16_t*>(ring.getReadPointer());
    // The oldest second must be gone: the ring starts at frame 48000, whose left sample is 48000 %
    // 30000 = 18000, and ends with the buffer's last right sample.
    EXPECT_EQ(held[0], big[2 * 48000]);
    EXPECT_EQ(held[2 * ringFrames - 1], big.back());
    // The same overrun again must leave the ring just as full but add no second log line.
    d.engine.processAudioBuffer(big.data(), ringFrames + 48000, 0);
    EXPECT_EQ(log.lines().filter("larger than its").size(), 1);
    EXPECT_EQ(ring.availableBytesForReading(), ringFrames * 4);
}

TEST(QLNAudioEngineDevice, WithoutAnOutputDevicePrepareFails)
{
    QLNAudioEngine engine;
    engine.setEngineMode(QLNAudioEngine::kDeviceMode);
    // This backend offers no output device, so start has to fail while it prepares the output.
    engine.setDeviceBackend(std::make_shared<NullAudioDeviceBackend>());
    engine.addInputWithAudioStreamBasicDescription(AudioStreamBasicDescription::linearPCM(kRate, 2, 16), 1.0,
                                                   0);
    LogCapture log;
    EXPECT_FALSE(engine.start());
    EXPECT_FALSE(engine.isRunning());
    EXPECT_TRUE(log.lines().join("\n").contains("Could not get the underlying Output AU. Error: -1 '-1'"));
    const std::vector<int16_t> in = ramp(100);
    // There is nothing to assert here; the call just has to return without touching rings that
    // were never set up.
    engine.processAudioBuffer(in.data(), 100, 0); // unprepared: ignored
}

// A producer thread feeds as fast as it can while this thread pulls callbacks. Neither waits for
// the other, so the backlog may be trimmed and frames skipped; the test asks only that what is
// played is whole and in order, not that it is complete.
TEST(QLNAudioEngineDevice, FeedingAndRenderingOnTwoThreadsKeepFramesWholeAndInOrder)
{
    // Interleaved (one ring) and non-interleaved (a ring per channel, filled one after the other).
    for (bool planar : {false, true}) {
        SCOPED_TRACE(planar ? "non-interleaved" : "interleaved");
        DeviceEngine d(AudioStreamBasicDescription::linearPCM(kRate, 2, 16, false, false, planar));
        ASSERT_TRUE(d.engine.start());
        // Values run from 1 to 29000: zero is left to mean silence, and staying below 30000 avoids
        // a wrap, so the left channel strictly rises.
        const std::vector<int16_t> in = ramp(29000, 1);
        std::vector<int16_t> block(2 * 128);
        std::atomic<bool> fed{false};
        std::thread producer([&] {
            // Only whole blocks are fed: 226 of them, 28928 frames, leaving out the last 72.
            for (size_t f = 0; f + 128 <= 29000; f += 128) {
                // For the planar case the block holds 128 left samples and then 128 right ones;
                // otherwise the loop doesn't run and the input is passed directly.
                for (size_t i = 0; planar && i < 128; ++i) {
                    block[i] = in[2 * (f + i)];
                    block[128 + i] = in[2 * (f + i) + 1];
                }
                d.engine.processAudioBuffer(planar ? block.data() : in.data() + 2 * f, 128, 0);
                std::this_thread::yield();
            }
            fed = true;
        });
        std::vector<float> out;
        while (!fed.load()) {
            const std::vector<float> part = d.play(1);
            out.insert(out.end(), part.begin(), part.end());
        }
        // Joined before the first ASSERT below, since an early return with the thread still
        // joinable would end the program.
        producer.join();
        // 200 callbacks pull 51200 frames, more than was ever fed, so whatever is still buffered
        // comes out.
        for (int i = 0; i < 200; ++i) {
            const std::vector<float> part = d.play(1);
            out.insert(out.end(), part.begin(), part.end());
        }
        // Every frame is one input frame (right = −left) and the input frames come out in order.
        float last = 0;
        size_t played = 0;
        for (size_t i = 0; i + 1 < out.size(); i += 2) {
            // Fails if a frame is torn, or if one channel's ring is read further than the other's.
            ASSERT_EQ(out[i + 1], -out[i]) << "frame " << i / 2;
            // Zeros are gaps where the device outran the producer. Every other value must exceed
            // the last, which catches repeated as well as reordered frames.
            if (out[i] != 0) {
                ASSERT_GT(out[i], last) << "frame " << i / 2;
                last = out[i];
                ++played;
            }
        }
        // Without this, output of pure silence would pass.
        EXPECT_GT(played, 0u);
    }
}

namespace
{
// What the tone test measures on one channel of the device's output.
struct ToneReading {
    size_t length = 0;     // frames from the first to the last above a tenth of the amplitude
    bool unbroken = false; // no inserted silence (two exact zeros in a row) inside
    double frequency = 0;  // from the rising zero crossings, interpolated
    SoxStat stat;
};

// Picks one channel out of stereo output, finds where the tone starts and ends, and measures what
// lies between. When nothing rises above a tenth of the amplitude, the reading stays all zero with
// unbroken false.
ToneReading readTone(const std::vector<float>& interleaved, int channel, double amplitude,
                     const QString& path)
{
    std::vector<float> x;
    for (size_t i = size_t(channel); i < interleaved.size(); i += 2)
        x.push_back(interleaved[i]);
    ToneReading r;
    const auto above = [&](float v) { return std::abs(v) > 0.1 * amplitude; };
    const auto first = std::find_if(x.begin(), x.end(), above);
    const auto last = std::find_if(x.rbegin(), x.rend(), above);
    if (first == x.end())
        return r;
    // The reverse iterator counts frames from the back, so end is one past the last loud frame.
    const size_t begin = size_t(first - x.begin()), end = x.size() - size_t(last - x.rbegin());
    r.length = end - begin;
    r.unbroken = true;
    // A single exact zero can be an ordinary crossing of the sine, so only two in a row count as a
    // gap.
    for (size_t i = begin + 1; i < end; ++i)
        r.unbroken = r.unbroken && !(x[i - 1] == 0 && x[i] == 0);
    // The interior, clear of the edges.
    const std::vector<float> inside(x.begin() + long(begin) + 480, x.begin() + long(end) - 480);
    double firstCrossing = -1, lastCrossing = 0;
    int crossings = 0;
    for (size_t i = 1; i < inside.size(); ++i)
        if (inside[i - 1] < 0 && inside[i] >= 0) {
            // Places the crossing on a straight line between the two samples: -0.1 followed by 0.3
            // gives -0.1 / -0.4, a quarter of a frame past the first.
            const double t = double(i - 1) + inside[i - 1] / double(inside[i - 1] - inside[i]);
            if (firstCrossing < 0)
                firstCrossing = t;
            lastCrossing = t;
            ++crossings;
        }
    // N crossings enclose N - 1 periods: 11 of them across 480 frames give 10 * 48000 / 480 = 1000
    // Hz.
    if (crossings > 1)
        r.frequency = (crossings - 1) * kRate / (lastCrossing - firstCrossing);
    writeFile(path, bytesOf(inside));
    r.stat = soxStat(path, int(kRate));
    return r;
}

// Feeds an input in step with a 48 kHz device, one callback's worth of input (and `lead` frames
// ahead) before each callback, and answers everything the device played. One empty callback
// comes first, so that the first render's trim of the backlog finds none.
template <typename Feed>
std::vector<float> playInStep(SyntheticAudioDeviceBackend& backend, double inputRate, size_t inputFrames,
                              size_t lead, Feed feed)
{
    std::vector<float> out;
    double clock = 0;
    const auto callback = [&] {
        backend.clearReceivedOutput(kDevice);
        clock += kCallbackFrames / kRate;
        backend.advanceTo(clock);
        const std::vector<float> part = samplesOf<float>(backend.receivedOutput(kDevice));
        out.insert(out.end(), part.begin(), part.end());
    };
    callback();
    // Feed is given the range from fed to target and answers how far it really got, which may be
    // past the target. It has to reach inputFrames in the end, as the loop stops only there.
    size_t fed = 0;
    for (int k = 0; fed < inputFrames; ++k) {
        // Computed from the callback's number, so rounding never accumulates. At 44.1 kHz a
        // callback needs 235.2 frames, and the targets 235, 470 and 706 make blocks of 235, 235
        // and 236.
        const size_t target = std::min<size_t>(
            inputFrames, size_t(std::llround((k + 1) * kCallbackFrames * inputRate / kRate)) + lead);
        if (target > fed)
            fed = feed(fed, target);
        callback();
    }
    for (int k = 0; k < 40; ++k) // what the converter still holds, then silence
        callback();
    return out;
}
} // namespace

// Runs both layouts through rate conversion, one up to the device's rate and one down. A different
// tone on each channel would expose swapped or mixed channels.
TEST(QLNAudioEngineDevice, InputsAtOtherRatesPlayAtTheDevicesRateWithTheirToneAndLength)
{
    if (!peer::havePrograms({"sox"}))
        GTEST_SKIP();
    QTemporaryDir dir;
    struct Case {
        const char* what;
        double rate;
        bool planarFloat; // else interleaved s16
    };
    for (const Case& c : {Case{"44.1 kHz s16 interleaved", 44100, false},
                          Case{"96 kHz float non-interleaved", 96000, true}}) {
        SCOPED_TRACE(c.what);
        auto backend = syntheticOutputBackend(kDevice, 2);
        QLNAudioEngine engine;
        engine.setEngineMode(QLNAudioEngine::kDeviceMode);
        engine.setOutputFormat(AudioStreamBasicDescription::linearPCM(kRate, 2, 32, true));
        engine.setDeviceBackend(backend);
        const auto format = c.planarFloat
                                ? AudioStreamBasicDescription::linearPCM(c.rate, 2, 32, true, false, true)
                                : AudioStreamBasicDescription::linearPCM(c.rate, 2, 16);
        engine.addInputWithAudioStreamBasicDescription(format, 1.0, 0);
        ASSERT_TRUE(engine.start());
        // One second of tone, then silence that carries its end out of the converter.
        const size_t frames = size_t(c.rate) * 5 / 4;
        std::vector<float> left = sine(1000, 0.5, c.rate, frames), right = sine(1500, 0.5, c.rate, frames);
        // Both tones complete whole cycles in one second, so the cut falls on a zero crossing and
        // makes no click.
        std::fill(left.begin() + long(c.rate), left.end(), 0.0f);
        std::fill(right.begin() + long(c.rate), right.end(), 0.0f);
        std::vector<int16_t> s16(2 * frames);
        for (size_t i = 0; i < frames; ++i) {
            s16[2 * i] = toS16({left[i]})[0];
            s16[2 * i + 1] = toS16({right[i]})[0];
        }
        std::vector<float> planes;
        const std::vector<float> out = playInStep(*backend, c.rate, frames, 0, [&](size_t from, size_t to) {
            const size_t n = to - from;
            if (c.planarFloat) {
                // The planar layout is rebuilt for each block, all of its left samples followed by
                // all of its right.
                planes.assign(left.begin() + long(from), left.begin() + long(to));
                planes.insert(planes.end(), right.begin() + long(from), right.begin() + long(to));
                engine.processAudioBuffer(planes.data(), n, 0);
            } else {
                engine.processAudioBuffer(s16.data() + 2 * from, n, 0);
            }
            return to;
        });
        for (int channel : {0, 1}) {
            const ToneReading r = readTone(out, channel, 0.5, dir.filePath("tone.raw"));
            // A tolerance of 48 frames is 1 ms in a second of tone.
            EXPECT_NEAR(double(r.length), kRate, 48) << "channel " << channel;
            EXPECT_TRUE(r.unbroken) << "channel " << channel;
            EXPECT_NEAR(r.frequency, channel ? 1500 : 1000, 0.5) << "channel " << channel;
            // A sine's RMS is its peak over the square root of 2: 0.5 gives 0.354, about -9.03 dB.
            EXPECT_NEAR(dB(r.stat.rmsAmplitude), dB(0.5 / std::sqrt(2.0)), 0.1) << "channel " << channel;
        }
    }
}

TEST(QLNAudioEngineDevice, CompressedInputIsDecodedFromItsCookieAndConverted)
{
    if (!peer::havePrograms({"ffmpeg", "sox"}))
        GTEST_SKIP();
    QTemporaryDir dir;
    const AACStream aac = encodeAAC(dir.path(), 1, 44100);
    // One second at 44.1 kHz is about 43 packets of 1024 frames; far fewer would mean that the
    // encoding or the header walk went wrong.
    ASSERT_GT(aac.packets.size(), 40u);
    const auto format = FormatDescription::createAudio(aacFormat(1, 44100), nullptr, aac.config);
    auto backend = syntheticOutputBackend(kDevice, 2);
    QLNAudioEngine engine;
    engine.setEngineMode(QLNAudioEngine::kDeviceMode);
    engine.setOutputFormat(AudioStreamBasicDescription::linearPCM(kRate, 2, 32, true));
    engine.setDeviceBackend(backend);
    engine.addInputWithFormatDescription(format, 1.0);
    ASSERT_TRUE(engine.start());
    // Lives outside the lambda so that each call goes on with the next packet.
    size_t packet = 0;
    const std::vector<float> out =
        playInStep(*backend, 44100, aac.packets.size() * 1024, 2048, [&](size_t from, size_t to) {
            for (; from < to && packet < aac.packets.size(); ++packet, from += 1024) {
                const AudioStreamPacketDescription& p = aac.packets[packet];
                std::vector<AudioStreamPacketDescription> one{p};
                // The sample buffer holds this packet alone, so its offset must count from that
                // buffer, not from the whole stream.
                one[0].mStartOffset = 0;
                engine.processBuffer(
                    SampleBuffer::createAudioReadyWithPacketDescriptions(
                        BlockBuffer::createWithData(aac.data.mid(p.mStartOffset, p.mDataByteSize)), format, 1,
                        MediaTime::make(int64_t(packet) * 1024, 44100), one),
                    0, false);
            }
            return from;
        });
    // The mono input plays on the left only; the encoder's own delay and padding stay silent.
    const ToneReading r = readTone(out, 0, 0.125, dir.filePath("tone.raw"));
    EXPECT_NEAR(double(r.length), kRate, 128);
    EXPECT_TRUE(r.unbroken);
    EXPECT_NEAR(r.frequency, 1000, 0.5);
    // Exact zero is required, so even a faint leak of the mono input into the right channel fails.
    for (size_t i = 1; i < out.size(); i += 2)
        ASSERT_EQ(out[i], 0.0f) << "right, frame " << i / 2;
}
