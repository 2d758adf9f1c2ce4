// The history lock under the threads that take it in a session: eight capture threads adding,
// the render loop and four web or interface threads looking up, and an LTC reader decoding on
// its device's thread while capture threads ask it by host time. Run by the thread sanitizer.
#include "control/timecode/AudioLTCDeviceController.h"
#include "control/timecode/AudioLTCReader.h"
#include "control/timecode/tests/LTCTestSupport.h"
#include "platform/audio/SyntheticAudioDeviceBackend.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

TEST(TimecodeThreads, CaptureThreadsAddWhileTheRenderLoopAndReadersLookUp)
{
    // One history is shared by all threads below. It is configured before the first of them
    // starts, so the settings themselves are not contended.
    QLNTimecodeSource history; // as the engine controller keeps it
    history.setAutoUpdateWithIncomingTimecode(true);
    history.setKeepTrackOfTimestamps(true);
    history.setOffsetInFrames(3);
    constexpr int kAdders = 8;
    constexpr int kFrames = 3000;
    std::atomic<bool> done{false};
    std::atomic<int> added{0};
    std::vector<std::thread> threads;
    for (int a = 0; a < kAdders; ++a)
        threads.emplace_back([&, a] {
            for (int f = 0; f < kFrames; ++f) {
                const double t = f / 50.0;
                // All eight adders write the same frame numbers, 1000 to 3999, half at 50 fps and
                // half at 25, so they keep colliding on the same entries.
                history.addSMPTEValue(QLNTimeValue(1000 + f, a % 2 ? 50 : 25, false, t, uint64_t(t * 1e9)));
                added.fetch_add(1, std::memory_order_relaxed);
            }
        });
    std::atomic<uint64_t> lookups{0};
    threads.emplace_back([&] { // the render loop
        while (!done.load()) {
            if (const auto v = history.currentTimeCodeValue())
                history.timecodeForTimeStamp(v->timestamp() - 0.1);
            history.framesPerSecond();
            lookups.fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (int r = 0; r < 4; ++r)
        threads.emplace_back([&, r] {
            uint32_t q = 1000 + uint32_t(r);
            while (!done.load()) {
                history.timeStampForTimecodeFrameNumber(q);
                history.timecodeForTimecodeFrameNumber(q + 7);
                history.timecodeStack();
                // The number is treated as milliseconds here, so host times of about 1 to 4 s are
                // asked for, inside the span of about 60 s being added.
                history.timecodeForMachAbsoluteTime(uint64_t(q) * 1000000);
                // Jumps around the added range: the result stays between 1000 and 3999, so lookups
                // fall on old and new entries alike.
                q = 1000 + (q * 7919u) % kFrames;
                lookups.fetch_add(1, std::memory_order_relaxed);
            }
        });
    // The adders are the first eight threads in the vector and are joined first. Raising the flag
    // only then keeps the lookups running for as long as anything is being added.
    for (int a = 0; a < kAdders; ++a)
        threads[size_t(a)].join();
    done = true;
    for (size_t i = kAdders; i < threads.size(); ++i)
        threads[i].join();
    EXPECT_EQ(added.load(), kAdders * kFrames);
    // 24000 additions leave 3000 entries because equal frame numbers share one, whichever thread
    // came first. The stack is limited separately, to its 10 values.
    EXPECT_EQ(history.frameNumberTableCount(), size_t(kFrames));
    EXPECT_EQ(history.timecodeStack().size(), 10);
    EXPECT_GT(lookups.load(), 0u);
}

// Drives a simulated device from one thread and queries the reader from four others. The answers
// to the queries are ignored; the final timecode shows that decoding was not disturbed.
TEST(TimecodeThreads, AnLTCReaderDecodesOnItsDeviceThreadWhileCaptureThreadsAskIt)
{
    auto backend = std::make_shared<SyntheticAudioDeviceBackend>();
    // 75 frames at 25 fps are three seconds, so the last label is 08:00:02:24.
    const ltctest::Signal signal = ltctest::generate(25, {8, 0, 0, 0}, 75);
    SyntheticAudioDeviceBackend::Device d;
    d.deviceID = 3;
    d.uniqueID = QStringLiteral("ltc");
    d.name = QStringLiteral("LTC In");
    d.inputChannels = 2;
    // Channels count from zero here, so c == 1 is the one the reader knows as Input 2. Past the
    // end of the signal the device gives silence.
    d.signal = [&](uint32_t c, uint64_t f, double) {
        return c == 1 && f < signal.samples.size() ? signal.samples[f] : 0.0f;
    };
    backend->addDevice(d);
    AudioLTCDeviceController::setSharedBackend(backend);
    AudioLTCReader reader({{TimecodeSettingsAudioLTCInputNameKey, QStringLiteral("LTC In")},
                           {TimecodeSettingsAudioLTCChannelNameKey, QStringLiteral("Input 2")},
                           {TimecodeSettingsAudioLTCFrameRateKey, 25.0}});
    reader.setKeepTrackOfTimestamps(true);
    ASSERT_TRUE(reader.start());
    std::atomic<bool> done{false};
    std::thread device([&] { // the device's real-time thread
        const double start = backend->now();
        // Moves the device on in blocks of 128 samples, about 2.7 ms each. Times are computed from
        // the start and not accumulated, so rounding does not build up.
        for (size_t k = 0; k * 128 < signal.samples.size(); ++k)
            backend->advanceTo(start + double(k + 1) * 128.0 / 48000.0);
        done = true;
    });
    std::vector<std::thread> capture;
    for (int i = 0; i < 4; ++i)
        capture.emplace_back([&] {
            while (!done.load())
                reader.timecodeAtMachAbsoluteTime(uint64_t(backend->now() * 1e9), 0, 25, false);
        });
    device.join();
    for (auto& t : capture)
        t.join();
    reader.stop();
    ASSERT_TRUE(reader.currentTimeCodeValue());
    EXPECT_EQ(reader.currentTimeCodeValue()->string(), QStringLiteral("08:00:02:24"));
    // Replaces the shared backend, whose signal function refers to locals of this test.
    AudioLTCDeviceController::setSharedBackend(std::make_shared<SyntheticAudioDeviceBackend>());
}
