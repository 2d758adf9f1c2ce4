// The engine in pull mode: conversion, rate arithmetic, routing, varispeed, sync and meters,
// measured against ffmpeg, sox and astats on the same samples.
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <numeric>

#include "core/audio/tests/LogCapture.h"
#include "playout/audio/QLNAudioEngine.h"
#include "playout/audio/tests/AudioEngineTestSupport.h"

using namespace audiotest;

namespace
{
// Collects what the engine hands its output callback, and the size of each hand-off.
struct Collector {
    QByteArray bytes;
    // Sizes are in bytes. Tests with mono float output divide by 4 to get frames.
    std::vector<size_t> sizes;
    // The returned lambda points at this Collector, so the object must stay at the same address
    // for as long as the engine may call back. The data is appended, hence copied, and the
    // engine's own buffer need not outlive the call.
    QLNAudioEngine::OutputCallback callback()
    {
        return [this](const uint8_t* data, size_t n) {
            bytes.append(reinterpret_cast<const char*>(data), qsizetype(n));
            sizes.push_back(n);
        };
    }
};

// Interleaved 32-bit float. The last argument selects float; without it linearPCM describes signed
// integers, as the 16-bit inputs below use it.
AudioStreamBasicDescription f32(double rate, uint32_t channels)
{
    return AudioStreamBasicDescription::linearPCM(rate, channels, 32, true);
}
} // namespace

// With one input, unity volume and no crosspoints the engine needs no mixer graph, and its output
// must match ffmpeg's conversion bit for bit.
TEST(QLNAudioEnginePull, OneInputAtUnityOnlyConvertsExactlyAsFfmpegDoes)
{
    if (!peer::havePrograms({"ffmpeg"}))
        GTEST_SKIP();
    QTemporaryDir dir;
    // Stereo s16 with distinct channels, including the extremes.
    std::vector<int16_t> in(2 * 4800);
    for (size_t i = 0; i < 4800; ++i) {
        // The subtraction is done in size_t and wraps below zero; the cast to int16_t brings it
        // back into range. For i = 1 it gives 7919 - 32768 = -24849.
        in[2 * i] = int16_t((i * 7919) % 65536 - 32768);
        in[2 * i + 1] = int16_t(std::lrint(20000 * std::sin(double(i) / 9)));
    }
    in[0] = -32768;
    // Replaces the sine's first value, 0, with the positive limit. As the limits differ in size,
    // 32768 against 32767, a wrong scale factor would show here.
    in[1] = 32767;
    QLNAudioEngine engine;
    engine.setOutputFormat(f32(48000, 2));
    engine.addInputWithAudioStreamBasicDescription(AudioStreamBasicDescription::linearPCM(48000, 2, 16), 1.0,
                                                   0);
    Collector out;
    engine.setOutputCallback(out.callback());
    ASSERT_TRUE(engine.start());
    EXPECT_FALSE(engine.shouldUseGraph());
    EXPECT_TRUE(engine.graphString().isEmpty());
    // Counts are in frames while the pointer moves in samples, hence 2 * f. 4800 frames make four
    // calls of 1024 and a last one of 704.
    for (size_t f = 0; f < 4800; f += 1024)
        engine.processAudioBuffer(in.data() + 2 * f, std::min<size_t>(1024, 4800 - f), 0);

    writeFile(dir.filePath("in.raw"), bytesOf(in));
    ffmpeg({"-f", "s16le", "-ar", "48000", "-ac", "2", "-i", dir.filePath("in.raw"), "-f", "f32le",
            dir.filePath("ref.raw")});
    const QByteArray ref = readFile(dir.filePath("ref.raw"));
    // Two channels of 4800 four-byte samples: 38400 bytes on both sides.
    ASSERT_EQ(out.bytes.size(), ref.size());
    EXPECT_TRUE(out.bytes == ref);
}

// Sixty seconds from 44100 to 48000 Hz in blocks of 1024, checked for the frame count of each
// block, for the total, and for level and pitch against ffmpeg.
TEST(QLNAudioEnginePull, RateConversionCountsFramesExactlyAndKeepsTheTone)
{
    if (!peer::havePrograms({"ffmpeg", "sox"}))
        GTEST_SKIP();
    QTemporaryDir dir;
    const size_t inFrames = 44100 * 60;
    const std::vector<int16_t> in = toS16(sine(1000, 0.5, 44100, inFrames));
    QLNAudioEngine engine;
    engine.setOutputFormat(f32(48000, 1));
    engine.addInputWithAudioStreamBasicDescription(AudioStreamBasicDescription::linearPCM(44100, 1, 16), 1.0,
                                                   0);
    Collector out;
    engine.setOutputCallback(out.callback());
    ASSERT_TRUE(engine.start());
    for (size_t f = 0; f < inFrames; f += 1024)
        engine.processAudioBuffer(in.data() + f, std::min<size_t>(1024, inFrames - f), 0);

    // 1024 input frames are worth 1024 * 48000 / 44100 = 1114.56 output frames, so each block must
    // give 1114 or 1115 with the fraction carried on. The last block is left out because it is
    // short: 2646000 frames are 2583 blocks of 1024 and one of 1008.
    for (size_t i = 0; i + 1 < out.sizes.size(); ++i) {
        const size_t frames = out.sizes[i] / 4;
        ASSERT_TRUE(frames == 1114 || frames == 1115) << "buffer " << i << ": " << frames;
    }
    // The total is exact without a call to finish, so no frames may still be held back after the
    // last block.
    EXPECT_EQ(out.bytes.size() / 4, 48000 * 60);
    // Each second holds exactly 48000: the remainder carries, it never drifts.
    size_t total = 0, buffers = 0;
    for (int second = 1; second <= 60; ++second) {
        while (buffers * 1024 < size_t(second) * 44100 && buffers < out.sizes.size())
            total += out.sizes[buffers++] / 4;
        if (buffers * 1024 == size_t(second) * 44100) {
            EXPECT_EQ(total, size_t(second) * 48000);
        }
    }

    // Two seconds from the middle, against ffmpeg's resampler on the same input.
    const QByteArray two = out.bytes.mid(48000 * 4 * 10, 48000 * 4 * 2);
    // The offsets are in bytes of mono float: seconds 10 to 12 of the output. The input cut below
    // covers the same two seconds at 44100 Hz, well away from the start and end of the stream.
    writeFile(dir.filePath("ours.raw"), two);
    writeFile(dir.filePath("in.raw"),
              bytesOf(std::vector<int16_t>(in.begin() + 44100 * 10, in.begin() + 44100 * 12)));
    ffmpeg({"-f", "s16le", "-ar", "44100", "-ac", "1", "-i", dir.filePath("in.raw"), "-af", "aresample=48000",
            "-f", "f32le", dir.filePath("ref.raw")});
    const SoxStat ours = soxStat(dir.filePath("ours.raw"), 48000);
    const SoxStat ref = soxStat(dir.filePath("ref.raw"), 48000);
    // Two resamplers with different filters do not agree sample by sample, so only the RMS level,
    // within 0.1 dB, and the measured frequency, within 1 Hz, are compared.
    EXPECT_NEAR(dB(ours.rmsAmplitude), dB(ref.rmsAmplitude), 0.1);
    EXPECT_NEAR(ours.roughFrequency, ref.roughFrequency, 1.0);
}

// Sends sixteen input channels to sixteen outputs, each at its own level, and measures every
// output. A wrong route, level or master gain changes the RMS of at least one of them.
TEST(QLNAudioEnginePull, CrosspointsRouteEachChannelAtItsLevelTimesMaster)
{
    if (!peer::havePrograms({"ffmpeg"}))
        GTEST_SKIP();
    QTemporaryDir dir;
    const size_t frames = 48000;
    // Input A: 8 channels of 500 Hz, input B: 8 channels of 1500 Hz, both at 0.5 (interleaved f32).
    auto interleave = [&](double freq) {
        const std::vector<float> s = sine(freq, 0.5, 48000, frames);
        std::vector<float> v(frames * 8);
        for (size_t i = 0; i < frames; ++i)
            for (int c = 0; c < 8; ++c)
                v[i * 8 + c] = s[i];
        return v;
    };
    const std::vector<float> a = interleave(500), b = interleave(1500);
    QList<QLNAudioEngineCrosspointRef> points;
    std::vector<double> expected(16);
    for (int c = 0; c < 8; ++c) {
        // A's channel c to output 15 - c, B's channel c to output c, at levels 0.1 ... 1.5.
        const float la = 0.1f + 0.1f * float(c), lb = 1.5f - 0.1f * float(c);
        // Input channels are numbered across all inputs in the order they were added, so B's
        // channel c is 8 + c. A lands on outputs 15 down to 8 and B on 0 to 7; no output gets two
        // sources, and each level can be predicted on its own.
        points << QLNAudioEngineCrosspoint::crosspointWithInput(uint64_t(c), uint64_t(15 - c), la)
               << QLNAudioEngineCrosspoint::crosspointWithInput(uint64_t(8 + c), uint64_t(c), lb);
        // A sine of peak 0.5 has an RMS of 0.5 / √2 = 0.354. For c = 0 the level is 0.1 and the
        // master 0.8, giving 0.0283 or about -31 dB on output 15.
        expected[size_t(15 - c)] = dB(0.5 / std::sqrt(2.0) * la * 0.8);
        expected[size_t(c)] = dB(0.5 / std::sqrt(2.0) * lb * 0.8);
    }
    QLNAudioEngine engine;
    engine.setOutputFormat(f32(48000, 16));
    engine.setOutputVolume(0.8);
    engine.setCrossPoints(points);
    engine.addInputWithAudioStreamBasicDescription(f32(48000, 8), 1.0, 0);
    engine.addInputWithAudioStreamBasicDescription(f32(48000, 8), 1.0, 8);
    Collector out;
    engine.setOutputCallback(out.callback());
    ASSERT_TRUE(engine.start());
    EXPECT_FALSE(engine.graphString().isEmpty());
    // 48000 frames are exactly 50 rounds of 960. Both inputs get the same amount in each round, so
    // the mix is complete after the last one and the size below is exact.
    for (size_t f = 0; f < frames; f += 960) {
        engine.processAudioBuffer(a.data() + f * 8, 960, 0);
        engine.processAudioBuffer(b.data() + f * 8, 960, 1);
    }
    ASSERT_EQ(out.bytes.size(), qsizetype(frames * 16 * 4));
    writeFile(dir.filePath("mix.raw"), out.bytes);
    const std::vector<double> levels = astatsRMS(dir.filePath("mix.raw"), 16, 48000);
    ASSERT_EQ(levels.size(), 16u);
    for (size_t o = 0; o < 16; ++o)
        EXPECT_NEAR(levels[o], expected[o], 0.05) << "output " << o;
}

// Reads the mixer's level matrix directly, then passes a single frame through it to confirm that
// the sound follows the numbers.
TEST(QLNAudioEnginePull, DefaultRoutingAndInputChannelVolumes)
{
    // Two stereo inputs at offsets 0 and 2 into four outputs, volumes 0.5 and 1.5, master 1.
    QLNAudioEngine engine;
    engine.setOutputFormat(f32(48000, 4));
    engine.addInputWithAudioStreamBasicDescription(f32(48000, 2), 0.5, 0);
    engine.addInputWithAudioStreamBasicDescription(f32(48000, 2), 1.5, 2);
    Collector out;
    engine.setOutputCallback(out.callback());
    ASSERT_TRUE(engine.start());
    std::vector<float> levels = engine.mixerLevels();
    // Four inputs and four outputs with one extra row and column. Cells hold crosspoints, the last
    // column input levels, the last row output levels, and the corner the master.
    ASSERT_EQ(levels.size(), 5u * 5u);
    // Rows are inputs, so at(3, 1) is element 3 * 5 + 1 = 16.
    auto at = [&](int i, int o) { return levels[size_t(i) * 5 + size_t(o)]; };
    for (int i = 0; i < 4; ++i) {
        // The volumes 0.5 and 1.5 given with the inputs do not appear here; input levels stay at 1
        // and the volumes are applied on the output row.
        EXPECT_EQ(at(i, 4), 1.0f) << "input level " << i;
        for (int o = 0; o < 4; ++o)
            EXPECT_EQ(at(i, o), i == o ? 1.0f : 0.0f) << i << "->" << o;
    }
    // The output levels follow the input channel numbers: outputs 0, 1 get 0.5, outputs 2, 3 1.5.
    EXPECT_EQ(at(4, 0), 0.5f);
    EXPECT_EQ(at(4, 1), 0.5f);
    EXPECT_EQ(at(4, 2), 1.5f);
    EXPECT_EQ(at(4, 3), 1.5f);
    EXPECT_EQ(at(4, 4), 1.0f);

    // Input channel 3 (second input's right) also to output 3 % 2 = 1, clamped to 2.
    engine.setVolumeForInputChannel(3, 7.0);
    levels = engine.mixerLevels();
    EXPECT_EQ(at(3, 1), 2.0f);
    // The first two samples go to the first input and the last two to the second, one stereo frame
    // each.
    const std::vector<float> frame = {0.1f, 0.2f, 0.3f, 0.4f};
    engine.processAudioBuffer(frame.data(), 1, 0);
    engine.processAudioBuffer(frame.data() + 2, 1, 1);
    const std::vector<float> mixed = samplesOf<float>(out.bytes);
    ASSERT_EQ(mixed.size(), 4u);
    EXPECT_FLOAT_EQ(mixed[0], 0.1f * 0.5f);
    // Output 1 now sums its own channel and the new route: (0.2 + 0.4 * 2) * 0.5 = 0.5. The output
    // level applies to the sum, so the added channel is scaled by 0.5 and not by its own input's
    // 1.5.
    EXPECT_FLOAT_EQ(mixed[1], (0.2f + 0.4f * 2.0f) * 0.5f);
    EXPECT_FLOAT_EQ(mixed[2], 0.3f * 1.5f);
    // Channel 3 still reaches output 3 at level 1: the extra route was added and did not replace
    // the default one.
    EXPECT_FLOAT_EQ(mixed[3], 0.4f * 1.5f);

    LogCapture log;
    // Valid channels are 0 to 3. Channel 9 is reported through the log only, as the call gives
    // nothing back to test.
    engine.setVolumeForInputChannel(9, 1.0);
    EXPECT_TRUE(log.lines().join("\n").contains("Could not set Mixer matrix levels. Error:"));
}

// Stretches ten seconds to twenty and compares length and pitch with ffmpeg's rubberband filter at
// the same speed.
TEST(QLNAudioEnginePull, VarispeedHalfDoublesTheLengthAndKeepsThePitchAsRubberbandDoes)
{
    if (!peer::havePrograms({"ffmpeg", "sox"}))
        GTEST_SKIP();
    QTemporaryDir dir;
    const size_t frames = 48000 * 10;
    const std::vector<float> in = sine(1000, 0.5, 48000, frames);
    QLNAudioEngine engine;
    engine.setOutputFormat(f32(48000, 1));
    // Must come before setVarispeed: while varispeed is disabled the factor stays at 1, as the end
    // of this test shows.
    engine.setEnableVarispeed(true);
    engine.setVarispeed(0.5);
    engine.addInputWithAudioStreamBasicDescription(f32(48000, 1), 1.0, 0);
    Collector out;
    engine.setOutputCallback(out.callback());
    ASSERT_TRUE(engine.start());
    for (size_t f = 0; f < frames; f += 1024)
        engine.processAudioBuffer(in.data() + f, std::min<size_t>(1024, frames - f), 0);
    // The stretcher keeps some audio back while it runs; finishing flushes it, and without that
    // the length check would be short by that amount.
    engine.finish();
    // No hand-off may exceed the pull limit, and that includes those made while finishing.
    for (size_t s : out.sizes)
        ASSERT_LE(s / 4, QLNAudioEngine::kMaximumFramesPerPull);
    const int64_t produced = out.bytes.size() / 4;
    // 480000 frames in at half speed should give about 960000 out, give or take one slice.
    EXPECT_NEAR(double(produced), 2.0 * double(frames), double(QLNAudioEngine::kMaximumFramesPerSlice));

    writeFile(dir.filePath("in.raw"), bytesOf(in));
    ffmpeg({"-f", "f32le", "-ar", "48000", "-ac", "1", "-i", dir.filePath("in.raw"), "-af",
            rubberbandFilter(0.5), "-f", "f32le", dir.filePath("ref.raw")});
    const QByteArray ref = readFile(dir.filePath("ref.raw"));
    EXPECT_NEAR(double(produced), double(ref.size() / 4), double(QLNAudioEngine::kMaximumFramesPerSlice));
    // Steady state, away from the stretcher's start and end.
    writeFile(dir.filePath("ours.raw"), out.bytes.mid(48000 * 4 * 5, 48000 * 4 * 5));
    // Seconds 5 to 10 of the twenty-second reference, the same span as taken from our output.
    writeFile(dir.filePath("ref5.raw"), ref.mid(48000 * 4 * 5, 48000 * 4 * 5));
    const SoxStat ours = soxStat(dir.filePath("ours.raw"), 48000);
    const SoxStat theirs = soxStat(dir.filePath("ref5.raw"), 48000);
    const SoxStat original = soxStat(dir.filePath("in.raw"), 48000);
    // 1% of 1000 Hz is 10 Hz. Slowing down by plain resampling would give 500 Hz and fail clearly.
    EXPECT_NEAR(ours.roughFrequency, original.roughFrequency, original.roughFrequency * 0.01);
    EXPECT_NEAR(ours.roughFrequency, theirs.roughFrequency, theirs.roughFrequency * 0.01);

    // Bounds of the factor.
    engine.setVarispeed(100);
    // Factors above the range are clamped to 32, not rejected.
    EXPECT_EQ(engine.varispeed(), 32.0);
    QLNAudioEngine plain;
    plain.setVarispeed(2.0);
    EXPECT_EQ(plain.varispeed(), 1.0);
}

// Finishing brings out what the stretcher still holds: each length is what went in over the speed
// it went in at, across the range and through a change of speed, and the tone lasts to the end.
TEST(QLNAudioEnginePull, VarispeedLengthsAcrossTheRangeAndThroughAChange)
{
    struct Case {
        const char* what;
        double first, second; // speeds for the first and the second half
    };
    const size_t frames = 48000 * 3;
    const std::vector<float> in = sine(1000, 0.5, 48000, frames);
    // The expected lengths run from 144000 / 32 = 4500 frames to 144000 * 32 = 4608000. The last
    // row changes speed on the way, so the stretcher holds audio taken in at the old speed.
    for (const Case& c : {Case{"2", 2, 2}, Case{"1/32", 1.0 / 32, 1.0 / 32}, Case{"32", 32, 32},
                          Case{"0.5 then 2", 0.5, 2}}) {
        SCOPED_TRACE(c.what);
        QLNAudioEngine engine;
        engine.setOutputFormat(f32(48000, 1));
        engine.setEnableVarispeed(true);
        engine.setVarispeed(c.first);
        engine.addInputWithAudioStreamBasicDescription(f32(48000, 1), 1.0, 0);
        Collector out;
        engine.setOutputCallback(out.callback());
        ASSERT_TRUE(engine.start());
        // The speed changes at frame 71680, which is 72000 rounded down to a multiple of 1024.
        // Without the rounding f would never equal it and the second speed would not be set.
        for (size_t f = 0; f < frames; f += 1024) {
            if (f == frames / 2 / 1024 * 1024)
                engine.setVarispeed(c.second);
            engine.processAudioBuffer(in.data() + f, std::min<size_t>(1024, frames - f), 0);
        }
        engine.finish();
        const size_t half = frames / 2 / 1024 * 1024;
        // For 0.5 then 2: 71680 / 0.5 + 72320 / 2 = 143360 + 36160 = 179520 frames.
        const double expected = double(half) / c.first + double(frames - half) / c.second;
        const std::vector<float> o = samplesOf<float>(out.bytes);
        // What the stretcher holds at a change (about a slice) comes out at the new speed.
        const double held =
            double(QLNAudioEngine::kMaximumFramesPerSlice) * std::abs(1 / c.first - 1 / c.second);
        // With a constant speed held is 0 and one slice of error is allowed. For 0.5 then 2 it is
        // |2 - 0.5| = 1.5 slices, which makes 2.5 in all.
        EXPECT_NEAR(double(o.size()), expected, double(QLNAudioEngine::kMaximumFramesPerSlice) + held);
        // At slower speeds the stretcher's delay, in output frames, reaches past the tail.
        if (c.first == c.second && c.first >= 0.5) {
            // Reached for the rows "2" and "32". The window is 2048 samples long and ends 2048
            // before the last one, close enough to the end to notice a tail of silence.
            double power = 0;
            for (size_t k = o.size() - 4096; k < o.size() - 2048; ++k)
                power += double(o[k]) * o[k];
            // The tone's RMS is 0.354, so the allowed band starts near 0.25 and silence, at 0,
            // falls well outside it.
            EXPECT_NEAR(std::sqrt(power / 2048), 0.5 / std::sqrt(2.0), 0.1);
        }
    }
}

// Single non-zero samples serve as markers, so any shift by even one sample is visible in the
// output.
TEST(QLNAudioEnginePull, SyncDropsEarlySamplesAndPadsLateInputs)
{
    const auto mono16 = pcmDescription(48000, 1, 16);
    // A click at sample 600 of a 2000-sample buffer that starts 500 before the sync time.
    {
        std::vector<int16_t> s(2000, 0);
        s[600] = 30000;
        QLNAudioEngine engine;
        engine.setOutputFormat(f32(48000, 1));
        engine.addInputWithFormatDescription(mono16, 1.0);
        Collector out;
        engine.setOutputCallback(out.callback());
        ASSERT_TRUE(engine.start());
        engine.setSyncTime(MediaTime::make(1000, 48000));
        // The buffer starts at 500 and the sync time is 1000: 500 samples go, 1500 stay, and the
        // click moves from 600 to 100.
        engine.processBuffer(pcmBuffer(mono16, bytesOf(s), 2000, 500), 0, true);
        const std::vector<float> o = samplesOf<float>(out.bytes);
        ASSERT_EQ(o.size(), 1500u);
        // 30000 / 32768 is 0.916.
        EXPECT_GT(o[100], 0.9f);
        // One non-zero sample in all: the click is neither smeared nor repeated by the trimming.
        EXPECT_EQ(std::count_if(o.begin(), o.end(), [](float v) { return v != 0; }), 1);
        // A buffer that ends before the sync time is dropped whole.
        engine.setSyncTime(MediaTime::make(10000, 48000));
        out.bytes.clear();
        // Covers 7000 to 9000, wholly before the new sync time of 10000. Setting a sync time on a
        // running engine therefore takes effect on the next buffer.
        engine.processBuffer(pcmBuffer(mono16, bytesOf(s), 2000, 7000), 0, true);
        EXPECT_TRUE(out.bytes.isEmpty());
    }
    // Two inputs, the second starting 100 samples after the sync time: its clicks move by 100.
    {
        // Two mono inputs into a stereo output: the first is routed to the left channel and the
        // second to the right.
        std::vector<int16_t> s(1000, 0);
        s[50] = 30000;
        QLNAudioEngine engine;
        engine.setOutputFormat(f32(48000, 2));
        engine.addInputWithFormatDescription(mono16, 1.0);
        engine.addInputWithFormatDescription(mono16, 1.0);
        Collector out;
        engine.setOutputCallback(out.callback());
        ASSERT_TRUE(engine.start());
        engine.setSyncTime(MediaTime::make(0, 48000));
        engine.processBuffer(pcmBuffer(mono16, bytesOf(s), 1000, 0), 0, true);
        engine.processBuffer(pcmBuffer(mono16, bytesOf(s), 1000, 100), 1, true);
        // A thousand silent samples more for the first input. The second holds 100 of padding and
        // 1000 of audio, so the first needs more than its own 1000 before 1100 frames can be
        // mixed.
        engine.processBuffer(pcmBuffer(mono16, bytesOf(std::vector<int16_t>(1000)), 1000, 1000), 0, true);
        const std::vector<float> o = samplesOf<float>(out.bytes);
        ASSERT_GE(o.size(), 2u * 1100);
        std::vector<size_t> left, right;
        for (size_t i = 0; i < o.size() / 2; ++i) {
            if (o[2 * i] != 0)
                left.push_back(i);
            if (o[2 * i + 1] != 0)
                right.push_back(i);
        }
        // The braces make a vector with the single element 50, not one of 50 elements: exactly one
        // click, at that frame. The right one is at 100 + 50 = 150.
        EXPECT_EQ(left, std::vector<size_t>{50});
        EXPECT_EQ(right, std::vector<size_t>{150});
    }
}

// The meter should report RMS power in dB for each output channel, compared here with what astats
// finds in the same tone.
TEST(QLNAudioEnginePull, MeterReadsPostFaderPowerAsAstatsDoes)
{
    if (!peer::havePrograms({"ffmpeg"}))
        GTEST_SKIP();
    QTemporaryDir dir;
    // −20 dBFS peak on the left, silence on the right; 1 kHz at 48 kHz fills each pull evenly.
    const std::vector<float> tone = sine(1000, 0.1, 48000, 4800);
    std::vector<float> stereo(2 * 4800, 0.0f);
    for (size_t i = 0; i < 4800; ++i)
        stereo[2 * i] = tone[i];
    QLNAudioEngine engine;
    engine.setOutputFormat(f32(48000, 2));
    // If the master did count, it would lower the reading by 6 dB, far more than the 0.1 allowed
    // below.
    engine.setOutputVolume(0.5); // a graph; meters read before the master
    engine.addInputWithAudioStreamBasicDescription(f32(48000, 2), 1.0, 0);
    ASSERT_TRUE(engine.start());
    // Before any audio has passed, both channels read the floor of -120 dB.
    EXPECT_EQ(engine.vuMeterLevels(), (QList<float>{-120.0f, -120.0f}));
    engine.processAudioBuffer(stereo.data(), 4800, 0);
    const QList<float> levels = engine.vuMeterLevels();
    ASSERT_EQ(levels.size(), 2);
    writeFile(dir.filePath("tone.raw"), bytesOf(tone));
    const std::vector<double> ref = astatsRMS(dir.filePath("tone.raw"), 1, 48000);
    ASSERT_EQ(ref.size(), 1u);
    // A sine with a peak of 0.1 has an RMS of 0.0707, about -23 dB.
    EXPECT_NEAR(levels[0], ref[0], 0.1);
    EXPECT_EQ(levels[1], -120.0f);
    // One value per output channel. These are not held at the floor, so digital silence reads
    // minus infinity here but -120 in the list above.
    float raw[2] = {0, 0};
    engine.getLevelMeterDBValues(raw);
    EXPECT_TRUE(std::isinf(raw[1]) && raw[1] < 0);
}

// Tests five sample formats in both directions: ffmpeg reads what the engine wrote, and the engine
// reads what ffmpeg wrote from the same float samples.
TEST(QLNAudioEnginePull, PackedTwentyFourBitAndBigEndianPCMAsFfmpegReadsAndWritesThem)
{
    if (!peer::havePrograms({"ffmpeg"}))
        GTEST_SKIP();
    QTemporaryDir dir;
    // Stereo float with both extremes: the left exact in 16 bits, the right small steps exact only
    // in 24 bits (a path through 16 bits would miss them by up to a 16-bit step).
    const size_t frames = 4800;
    std::vector<float> in(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        in[2 * i] = float(std::lrint(32767 * 0.9 * std::sin(double(i) / 7))) / 32768.0f;
        // The cast to int comes before the subtraction, as i is unsigned and would wrap. Values
        // are multiples of 37 up to ±11100 in 24-bit steps; a 16-bit step is 256 of those, so most
        // of them fall between two 16-bit values.
        in[2 * i + 1] = float((int(i % 601) - 300) * 37) / 8388608.0f;
    }
    in[0] = -1.0f;
    // The positive extreme is one 16-bit step below 1.0, because integer formats cannot hold 1.0
    // itself.
    in[1] = 32767.0f / 32768.0f;
    writeFile(dir.filePath("in.f32"), bytesOf(in));
    struct Case {
        const char* ffmpegFormat;
        AudioStreamBasicDescription format;
        float tolerance; // one step of the format, as ffmpeg and we both read it
    };
    using ASBD = AudioStreamBasicDescription;
    // In linearPCM the fourth argument selects float and the fifth big-endian order. The float row
    // has tolerance 0, since swapping bytes loses nothing.
    const std::vector<Case> cases{Case{"s24le", ASBD::linearPCM(48000, 2, 24), 1.0f / 8388608},
                                  Case{"s24be", ASBD::linearPCM(48000, 2, 24, false, true), 1.0f / 8388608},
                                  Case{"s16be", ASBD::linearPCM(48000, 2, 16, false, true), 1.0f / 32768},
                                  Case{"s32be", ASBD::linearPCM(48000, 2, 32, false, true), 1e-7f},
                                  Case{"f32be", ASBD::linearPCM(48000, 2, 32, true, true), 0.0f}};
    // Written by us, straight and after a mix through crosspoints (the same bytes).
    QStringList readArgs, writeArgs{"-f", "f32le", "-ar", "48000", "-ac", "2", "-i", dir.filePath("in.f32")};
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.ffmpegFormat);
        // Indexed by the bool of the loop below: element 0 is the straight conversion, element 1
        // the one through the graph.
        QByteArray written[2];
        for (bool graph : {false, true}) {
            QLNAudioEngine engine;
            engine.setOutputFormat(c.format);
            engine.addInputWithAudioStreamBasicDescription(f32(48000, 2), 1.0, 0);
            // Each channel goes to itself at level 1. That forces the mixer graph into use without
            // changing the sound, so both paths can be compared byte for byte.
            if (graph)
                engine.setCrossPoints({QLNAudioEngineCrosspoint::crosspointWithInput(0, 0, 1.0f),
                                       QLNAudioEngineCrosspoint::crosspointWithInput(1, 1, 1.0f)});
            Collector out;
            engine.setOutputCallback(out.callback());
            ASSERT_TRUE(engine.start());
            EXPECT_EQ(engine.shouldUseGraph(), graph);
            for (size_t f = 0; f < frames; f += 1000)
                engine.processAudioBuffer(in.data() + 2 * f, std::min<size_t>(1000, frames - f), 0);
            engine.finish();
            written[graph] = out.bytes;
        }
        // Packed 24-bit stereo takes 6 bytes a frame, 28800 in all. Samples padded to 32 bits
        // would give 38400.
        ASSERT_EQ(size_t(written[0].size()), frames * c.format.mBytesPerFrame);
        EXPECT_TRUE(written[0] == written[1]);
        writeFile(dir.filePath(QStringLiteral("ours%1").arg(k)), written[0]);
        // Every file becomes one more input of a single ffmpeg command. A raw file has no header,
        // so format, rate and channels must stand before its -i.
        readArgs << "-f" << c.ffmpegFormat << "-ar"
                 << "48000"
                 << "-ac"
                 << "2"
                 << "-i" << dir.filePath(QStringLiteral("ours%1").arg(k));
        // The opposite shape: one float input, with one output per format, each mapped from input
        // 0.
        writeArgs << "-map"
                  << "0"
                  << "-f" << c.ffmpegFormat << dir.filePath(QStringLiteral("theirs%1").arg(k));
    }
    // A loop of its own, because the outputs have to follow all five inputs on the command line.
    // -map k selects the k-th input, in the order the first loop added them.
    for (size_t k = 0; k < cases.size(); ++k)
        readArgs << "-map" << QString::number(k) << "-f"
                 << "f32le" << dir.filePath(QStringLiteral("back%1").arg(k));
    ffmpeg(readArgs);
    ffmpeg(writeArgs);
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.ffmpegFormat);
        // ffmpeg reads what we wrote.
        const std::vector<float> back =
            samplesOf<float>(readFile(dir.filePath(QStringLiteral("back%1").arg(k))));
        // Checked before the loop below, which indexes both vectors by the size of in.
        ASSERT_EQ(back.size(), in.size());
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_NEAR(back[i], in[i], c.tolerance) << "sample " << i;
        // We read what ffmpeg wrote.
        const QByteArray bytes = readFile(dir.filePath(QStringLiteral("theirs%1").arg(k)));
        ASSERT_EQ(size_t(bytes.size()), frames * c.format.mBytesPerFrame);
        // A fresh engine for each format, now with the tested format as its input and native float
        // as its output.
        QLNAudioEngine reader;
        reader.setOutputFormat(f32(48000, 2));
        reader.addInputWithAudioStreamBasicDescription(c.format, 1.0, 0);
        Collector out;
        reader.setOutputCallback(out.callback());
        ASSERT_TRUE(reader.start());
        // All 4800 frames go in with one call, and the full output is expected straight away
        // without finish.
        reader.processAudioBuffer(bytes.constData(), frames, 0);
        const std::vector<float> read = samplesOf<float>(out.bytes);
        ASSERT_EQ(read.size(), in.size());
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_NEAR(read[i], in[i], c.tolerance) << "read, sample " << i;
    }
}
