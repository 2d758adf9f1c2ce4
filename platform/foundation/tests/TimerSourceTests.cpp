/*
 * Runs timers on real serial queues and counts their ticks in atomics, which the test thread reads
 * while the handlers write. Progress is awaited by polling with a generous timeout, so a slow
 * machine delays a test rather than failing it. Silence is checked in a fixed order: stop the
 * timer, drain the queue, note the count, sleep, then compare.
 */
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "platform/foundation/Dispatch.h"

using namespace std::chrono_literals;

namespace
{

template <typename F> bool waitUntil(F done, std::chrono::milliseconds timeout = 10s)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so one that already holds succeeds without a
    // sleep, even with a zero timeout.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The empty block waits its turn behind what the serial queue already holds, so a tick queued
// earlier has finished when this returns.
void drain(const dispatch::QueuePtr& q)
{
    q->sync([] {});
}

TEST(TimerSource, StartsSuspendedThenTicksOnItsQueueUntilSuspended)
{
    auto queue = dispatch::createSerial(QStringLiteral("com.quillonmedia.test.timer"));
    auto timer = dispatch::TimerSource::create(queue);
    ASSERT_TRUE(timer);
    std::atomic<int> ticks{0};
    std::atomic<bool> offQueue{false};
    timer->setEventHandler([&] {
        if (!queue->isCurrent())
            offQueue = true;
        ++ticks;
    });
    timer->setTimer(0ms, 2ms, 200us);
    EXPECT_TRUE(timer->isSuspended());
    EXPECT_EQ(timer->interval(), 2ms);
    EXPECT_EQ(timer->leeway(), 200us);
    EXPECT_EQ(timer->label(), QStringLiteral("com.quillonmedia.test.timer"));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ticks.load(), 0);

    timer->resume();
    ASSERT_TRUE(waitUntil([&] { return ticks.load() >= 5; }));
    EXPECT_FALSE(offQueue.load());

    timer->suspend();
    // A tick may already be queued when suspend() returns. Without this drain it could run after
    // the count is noted and look like a tick of a suspended timer.
    drain(queue);
    const int stopped = ticks.load();
    std::this_thread::sleep_for(50ms);
    drain(queue);
    EXPECT_EQ(ticks.load(), stopped);

    // Resumed, it ticks at once and then on its interval; the time suspended is not merged ticks.
    // Ticks merged since the resume are bounded by the intervals since the resume, however slow
    // the machine; counting the 50 ms suspended would add some 25 more.
    const uint64_t merged = timer->mergedTickCount();
    // Read before the resume, while the closing clock reading follows the merged count, so the
    // measured span covers all the merging counted. If the three ticks take 6 ms, the limit is 3 +
    // 5 = 8, well below the 25 that the suspended time would add.
    const auto resumed = std::chrono::steady_clock::now();
    timer->resume();
    ASSERT_TRUE(waitUntil([&] { return ticks.load() >= stopped + 3; }));
    const uint64_t mergedSinceResume = timer->mergedTickCount() - merged;
    const auto intervals = uint64_t((std::chrono::steady_clock::now() - resumed) / 2ms);
    EXPECT_LE(mergedSinceResume, intervals + 5);
}

TEST(TimerSource, TicksDueWhileTheHandlerRunsMergeIntoOne)
{
    auto queue = dispatch::createSerial(QStringLiteral("com.quillonmedia.test.timer.slow"));
    auto timer = dispatch::TimerSource::create(queue);
    std::atomic<int> ticks{0};
    std::atomic<size_t> mostPending{0};
    timer->setEventHandler([&] {
        // Load, compare and store need no compare-exchange loop, as the handler on this serial
        // queue is the only writer.
        mostPending = std::max(mostPending.load(), queue->pendingCount());
        ++ticks;
        std::this_thread::sleep_for(20ms); // ten intervals
    });
    timer->setTimer(0ms, 2ms, 0ms);
    timer->resume();
    ASSERT_TRUE(waitUntil([&] { return ticks.load() >= 4; }));
    timer->cancel();
    drain(queue);
    // Never more than the one tick behind the running one.
    EXPECT_LE(mostPending.load(), 1u);
    EXPECT_GT(timer->mergedTickCount(), 0u);
    EXPECT_GE(timer->firedTickCount(), uint64_t(ticks.load()));
}

TEST(TimerSource, CancelIsSafeInEveryStateAndRunsTheCancelHandlerOnce)
{
    auto queue = dispatch::createSerial(QStringLiteral("com.quillonmedia.test.timer.cancel"));
    for (const bool resumed : {false, true}) {
        SCOPED_TRACE(resumed ? "resumed" : "suspended");
        auto timer = dispatch::TimerSource::create(queue);
        std::atomic<int> ticks{0};
        std::atomic<int> cancels{0};
        timer->setEventHandler([&] { ++ticks; });
        timer->setCancelHandler([&] { ++cancels; });
        timer->setTimer(0ms, 1ms, 0ms);
        if (resumed) {
            timer->resume();
            ASSERT_TRUE(waitUntil([&] { return ticks.load() >= 2; }));
        }
        timer->cancel();
        timer->cancel();
        // The count below would catch a timer brought back to life by this call.
        timer->resume(); // after cancel: nothing
        drain(queue);
        const int atCancel = ticks.load();
        std::this_thread::sleep_for(30ms);
        drain(queue);
        EXPECT_EQ(ticks.load(), atCancel);
        EXPECT_EQ(cancels.load(), 1);
        EXPECT_TRUE(timer->isCancelled());
        timer.reset();
    }
    // Released while running or suspended, without a cancel: no tick comes after.
    for (const bool resumed : {false, true}) {
        // Declared outside the timer's scope because a tick still in flight at the release writes
        // to it, and the checks read it afterwards.
        std::atomic<int> ticks{0};
        {
            auto timer = dispatch::TimerSource::create(queue);
            timer->setEventHandler([&] { ++ticks; });
            timer->setTimer(0ms, 1ms, 0ms);
            if (resumed)
                timer->resume();
            std::this_thread::sleep_for(5ms);
        }
        drain(queue);
        const int atRelease = ticks.load();
        std::this_thread::sleep_for(20ms);
        drain(queue);
        EXPECT_EQ(ticks.load(), atRelease);
    }
}

TEST(TimerSource, ZeroIntervalFiresOnceAndAResetMovesTheSchedule)
{
    auto queue = dispatch::createSerial(QStringLiteral("com.quillonmedia.test.timer.once"));
    auto timer = dispatch::TimerSource::create(queue);
    std::atomic<int> ticks{0};
    timer->setEventHandler([&] { ++ticks; });
    // Start, interval and leeway: one tick is due after 1 ms, and the sleep below leaves time for
    // a wrong second one.
    timer->setTimer(1ms, 0ms, 0ms);
    timer->resume();
    ASSERT_TRUE(waitUntil([&] { return ticks.load() == 1; }));
    std::this_thread::sleep_for(30ms);
    drain(queue);
    EXPECT_EQ(ticks.load(), 1);

    // A later start: nothing before it.
    timer->setTimer(10s, 1s, 0ms);
    std::this_thread::sleep_for(30ms);
    drain(queue);
    EXPECT_EQ(ticks.load(), 1);
    timer->setTimer(0ms, 1ms, 0ms);
    // The old schedule could not pass this. Its ticks fall 10 s and 11 s after it was set, and the
    // wait gives up after about 10.03 s, with the count at 2 at most.
    ASSERT_TRUE(waitUntil([&] { return ticks.load() >= 3; }));
}

} // namespace
