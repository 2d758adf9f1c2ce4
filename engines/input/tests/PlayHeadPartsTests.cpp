// The play head's pieces that stand without an engine: the two frame-number rules, the output
// queue and its bounded pull, the decodes the passes wait for, the preview volume table and the meter
// readings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "engines/input/QLNOutputFrameQueue.h"
#include "engines/input/QLNPlayHeadDecodes.h"
#include "engines/input/QLNPlayHeadRules.h"
#include "engines/input/QLNPreviewAudioVolumes.h"

using namespace engines;
using namespace std::chrono_literals;

TEST(PlayHeadRules, RequestAndTimeStampRulesRoundDifferently)
{
    struct Case {
        double t;
        std::optional<uint64_t> request, timeStamp;
    };
    // 25 fps: time scale 25000, frame duration 1000.
    const Case cases[] = {
        {0.039999, 1, 1},          // 0.999975 frames
        {0.0399, 0, 1},            // 0.9975 frames
        {12.99996 * 0.04, 13, 13}, // the request rule's 4 decimals
        {12.9999 * 0.04, 12, 13},
        {0.0, 0, 0},
        {-0.01, std::nullopt, 0}, // before the start: no frame, never a huge one; rounds to 0
        {-1.0, std::nullopt, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(playhead::requestFrameNumber(c.t, 0.04), c.request) << c.t;
        EXPECT_EQ(playhead::timeStampFrameNumber(c.t, 1000, 25000), c.timeStamp) << c.t;
    }
    EXPECT_EQ(playhead::timeStampFrameNumber(1.001, 1001, 30000), 30u);
    EXPECT_EQ(playhead::requestFrameNumber(1.0, 0), std::nullopt);
}

namespace
{

engines::QLNTimeStampedFrameRef frameFor(uint64_t n)
{
    auto f = engines::QLNTimeStampedFrame::create(nullptr, nullptr, nullptr, std::nullopt, n,
                                                  double(n) * 0.04, n, n, 0, 0);
    return f;
}

} // namespace

TEST(OutputFrameQueue, PullsOfGoneNotYetAndSkippedPasses)
{
    QLNOutputFrameQueue queue(8);
    for (uint64_t i = 12; i <= 15; ++i)
        queue.add(frameFor(i), i);
    EXPECT_EQ(queue.indexesDescription(), "12-15");
    EXPECT_EQ(queue.availableFrom(12), 4);

    const auto always = [] { return true; };
    // Pass 10 is older than the queue: none at once, and the queue was not full.
    auto start = std::chrono::steady_clock::now();
    auto pull = queue.pull(10, 10s, always);
    EXPECT_EQ(pull.outcome, QLNOutputFrameQueue::Outcome::Gone);
    EXPECT_FALSE(pull.queueWasFull);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    pull = queue.pull(13, 10s, always);
    ASSERT_EQ(pull.outcome, QLNOutputFrameQueue::Outcome::Found);
    EXPECT_EQ(pull.frame->tsFrameNumber(), 13u);

    // Pass 16 waits until it is rendered.
    std::thread renderer([&] {
        std::this_thread::sleep_for(50ms);
        queue.add(frameFor(16), 16);
    });
    pull = queue.pull(16, 60s, always);
    renderer.join();
    ASSERT_EQ(pull.outcome, QLNOutputFrameQueue::Outcome::Found);
    EXPECT_EQ(pull.frame->tsFrameNumber(), 16u);

    // Pass 19 is rendered while 17 is not: 17 never will be, so no wait.
    queue.add(frameFor(19), 19);
    pull = queue.pull(17, 60s, always);
    EXPECT_EQ(pull.outcome, QLNOutputFrameQueue::Outcome::WillNotBeRendered);
    EXPECT_EQ(queue.missedPulls(), 0u);
}

TEST(OutputFrameQueue, AFullQueueSaysSoAndAPullGivesUpAtItsBound)
{
    QLNOutputFrameQueue queue(4);
    for (uint64_t i = 0; i < 10; ++i)
        queue.add(frameFor(i), i);
    EXPECT_EQ(queue.count(), 4u);
    EXPECT_EQ(queue.indexesDescription(), "6-9");
    auto pull = queue.pull(3, 1s, [] { return true; });
    EXPECT_EQ(pull.outcome, QLNOutputFrameQueue::Outcome::Gone);
    EXPECT_TRUE(pull.queueWasFull);

    // Nothing rendered for pass 10: the pull ends at its bound and counts one miss.
    const auto start = std::chrono::steady_clock::now();
    pull = queue.pull(10, 30ms, [] { return true; });
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(pull.outcome, QLNOutputFrameQueue::Outcome::TimedOut);
    EXPECT_FALSE(pull.frame);
    EXPECT_GE(waited, 30ms);
    EXPECT_LT(waited, 5s);
    EXPECT_EQ(queue.missedPulls(), 1u);

    // A caller that may no longer wait (disabled, unused, stopping) gets none at once, no miss.
    std::atomic<int> asked{0};
    pull = queue.pull(10, 10s, [&] { return ++asked < 3; });
    EXPECT_EQ(pull.outcome, QLNOutputFrameQueue::Outcome::Abandoned);
    EXPECT_EQ(asked.load(), 3);
    EXPECT_EQ(queue.missedPulls(), 1u);

    queue.clear();
    EXPECT_EQ(queue.indexesDescription(), "(empty)");
    EXPECT_EQ(queue.availableFrom(0), 0);
}

TEST(OutputFrameQueue, ReplacingAPassAndShrinkingKeepTheNewest)
{
    QLNOutputFrameQueue queue(6);
    for (uint64_t i : {5, 3, 4, 7})
        queue.add(frameFor(i), i);
    EXPECT_EQ(queue.indexesDescription(), "3-5,7");
    queue.add(frameFor(100), 4);
    EXPECT_EQ(queue.pull(4, 1s, [] { return true; }).frame->tsFrameNumber(), 100u);
    queue.setCapacity(2);
    EXPECT_EQ(queue.indexesDescription(), "5,7");
}

TEST(PlayHeadDecodes, ReadAheadLeavesSlotsForPassesAndAFullDecodeLetsItsOldestWaiterGo)
{
    using Decodes = QLNPlayHeadDecodes;
    Decodes decodes;
    std::vector<engines::QLNTimeStampedFrameRef> frames;
    for (uint64_t n = 0; n < Decodes::kSlots + 1; ++n)
        frames.push_back(frameFor(n));
    Decodes::Slot* slot = nullptr;
    // Read-ahead takes every slot but the passes' own.
    size_t k = 0;
    while (decodes.attach(frames[k], nullptr, &slot) == Decodes::Outcome::Started)
        ++k;
    EXPECT_EQ(k, Decodes::kSlots - Decodes::kSlotsForPasses);
    EXPECT_EQ(decodes.attach(frames[0], nullptr, &slot), Decodes::Outcome::Refused) << "in flight already";

    // Passes still find slots, up to the last one.
    const auto waiter = [](uint64_t pass) { return Decodes::Waiter{pass, 1.0, false, {}}; };
    for (; k < Decodes::kSlots; ++k) {
        const Decodes::Waiter w = waiter(100 + k);
        EXPECT_EQ(decodes.attach(frames[k], &w, &slot), Decodes::Outcome::Started);
    }
    const Decodes::Waiter late = waiter(999);
    EXPECT_EQ(decodes.attach(frames[Decodes::kSlots], &late, &slot), Decodes::Outcome::Refused);

    // Passes join a decode in flight; one beyond its room pushes the oldest out, in order.
    Decodes::Slot* first = nullptr;
    Decodes fresh;
    const Decodes::Waiter w1 = waiter(1);
    ASSERT_EQ(fresh.attach(frames[0], &w1, &first), Decodes::Outcome::Started);
    Decodes::Waiter evicted;
    bool hasEvicted = true;
    for (uint64_t pass = 2; pass <= Decodes::kWaitersPerSlot + 2; ++pass) {
        SCOPED_TRACE(pass);
        const Decodes::Waiter w = waiter(pass);
        EXPECT_EQ(fresh.attach(frames[0], &w, &slot, &evicted, &hasEvicted), Decodes::Outcome::Joined);
        const bool full = pass > Decodes::kWaitersPerSlot;
        EXPECT_EQ(hasEvicted, full);
        if (full) {
            EXPECT_EQ(evicted.pass, pass - Decodes::kWaitersPerSlot);
        }
    }
    std::vector<uint64_t> finished;
    fresh.finish(first, [&](const engines::QLNTimeStampedFrameRef& f, Decodes::Waiter& w) {
        EXPECT_EQ(f, frames[0]);
        finished.push_back(w.pass);
    });
    EXPECT_EQ(finished, (std::vector<uint64_t>{3, 4, 5, 6}));
    EXPECT_EQ(fresh.busyCount(), 0u);
}

TEST(PreviewAudioVolumes, TheLoudestListenerSetsThePreview)
{
    int pod = 0, output = 0;
    QLNPreviewAudioVolumes volumes(QLNPreviewAudioVolumes::contextOf(&pod));
    EXPECT_EQ(volumes.maxVolume(), 0.0);
    struct Step {
        const void* context;
        double volume, stored, max;
    };
    const Step steps[] = {
        {&pod, 0.8, 0.8, 0.8}, {&output, 0.3, 0.3, 0.8}, {&pod, 0.0, 0.0, 0.3},
        {&pod, 1.7, 1.0, 1.0}, {&pod, -0.2, 0.0, 0.3},   {&output, std::nan(""), 0.0, 0.0},
    };
    for (const Step& s : steps) {
        const auto context = QLNPreviewAudioVolumes::contextOf(s.context);
        EXPECT_EQ(volumes.setVolume(s.volume, context), s.max) << s.volume;
        EXPECT_EQ(volumes.volumeForContext(context), s.stored);
        EXPECT_EQ(volumes.maxVolume(), s.max);
    }
    int stranger = 0;
    EXPECT_EQ(volumes.volumeForContext(QLNPreviewAudioVolumes::contextOf(&stranger)), 0.0);
}

TEST(PreviewAudioVolumes, MeterReadingsAndChannelStates)
{
    EXPECT_EQ(previewLevelInDecibels(std::nanf("")), -120.0f);
    EXPECT_EQ(previewLevelInDecibels(-std::numeric_limits<float>::infinity()), -120.0f);
    EXPECT_EQ(previewLevelInDecibels(std::numeric_limits<float>::infinity()), 0.0f);
    EXPECT_EQ(previewLevelInDecibels(-6.5f), -6.5f);

    // 20 states for 16 channels: the first 16 apply, each change once.
    std::vector<bool> current(16, true);
    QList<bool> asked;
    for (int i = 0; i < 20; ++i)
        asked << (i % 2 == 0);
    std::vector<size_t> changed;
    applyChannelStates(asked, current, [&](bool on, size_t channel) {
        EXPECT_FALSE(on);
        changed.push_back(channel);
    });
    EXPECT_EQ(changed, (std::vector<size_t>{1, 3, 5, 7, 9, 11, 13, 15}));
    EXPECT_EQ(current.size(), 16u);
    changed.clear();
    applyChannelStates(asked, current, [&](bool, size_t channel) { changed.push_back(channel); });
    EXPECT_TRUE(changed.empty());
}
