// Buffer queues: order, totals, end of data, bounds, triggers and a producer/consumer run.
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "platform/media/BufferQueue.h"

namespace
{

using BQ = BufferQueue;

// One ready sample without data or format, since the queue tests look at timing alone. The decode
// time is set equal to the presentation time. With the defaults, frame(3) starts at 3/25 s and
// lasts 1/25 s.
SampleBufferRef frame(int64_t pts, int64_t duration = 1, int32_t timescale = 25)
{
    return SampleBuffer::createReady(nullptr, nullptr, 1,
                                     {{MediaTime::make(duration, timescale), MediaTime::make(pts, timescale),
                                       MediaTime::make(pts, timescale)}},
                                     {});
}

// The stamps arrive as 3, 1, 2, so arrival order and time order differ, and a queue that mixed
// them up would be noticed.
TEST(BufferQueue, UnsortedKeepsArrivalOrderAndTotals)
{
    BufferQueue q;
    EXPECT_TRUE(q.isEmpty());
    EXPECT_EQ(q.duration(), kCMTimeZero);
    // An empty queue has a duration of zero but no earliest stamp, so the minimum is an invalid
    // time and not zero, which could be a real stamp.
    EXPECT_FALSE(q.minPresentationTimeStamp().isValid());
    EXPECT_EQ(q.dequeue(), nullptr);
    EXPECT_EQ(q.enqueue(nullptr), kCMBufferQueueError_InvalidBuffer);

    for (int64_t pts : {3, 1, 2})
        ASSERT_EQ(q.enqueue(frame(pts)), 0);
    EXPECT_EQ(q.bufferCount(), 3);
    EXPECT_EQ(q.duration(), MediaTime::make(3, 25));
    EXPECT_EQ(q.minPresentationTimeStamp(), MediaTime::make(1, 25));
    EXPECT_EQ(q.maxPresentationTimeStamp(), MediaTime::make(3, 25));
    // The end is the latest stamp plus that buffer's duration: 3/25 + 1/25 = 4/25.
    EXPECT_EQ(q.endPresentationTimeStamp(), MediaTime::make(4, 25));
    // The head is the first to arrive, although a buffer with a smaller stamp is queued behind it.
    EXPECT_EQ(q.head()->presentationTimeStamp(), MediaTime::make(3, 25));
    EXPECT_EQ(q.bufferCount(), 3); // head does not remove
    for (int64_t pts : {3, 1, 2})
        EXPECT_EQ(q.dequeue()->presentationTimeStamp(), MediaTime::make(pts, 25));
    EXPECT_EQ(q.duration(), kCMTimeZero);

    // Mixed timescales are summed exactly and come back to zero.
    q.enqueue(frame(0, 1, 25));
    q.enqueue(frame(0, 1001, 30000));
    // 1/25 is 1200/30000, so the sum is 2201/30000 with no rounding. Removing the first buffer
    // must then leave exactly 1001/30000; a rounded total would drift as buffers come and go.
    EXPECT_EQ(q.duration(), add(MediaTime::make(1, 25), MediaTime::make(1001, 30000)));
    q.dequeue();
    EXPECT_EQ(q.duration(), MediaTime::make(1001, 30000));
}

// An ended queue's ring goes on to the next queues: it must let go of the buffers the queue still
// held, and a queue starting or growing into a kept ring keeps order across the wrap.
TEST(BufferQueue, QueuesAfterOneThatEndedKeepOrderAndHoldNoOldBuffers)
{
    // Weak references show whether a buffer still exists without keeping it alive themselves.
    std::vector<std::weak_ptr<SampleBuffer>> left;
    {
        BufferQueue grown;
        for (int64_t pts = 0; pts < 100; ++pts) {
            SampleBufferRef b = frame(pts);
            left.push_back(b);
            // Moved in, so that the queue holds the only strong reference. A copy left in `b`
            // would not outlast the loop body, but the move makes the ownership plain.
            ASSERT_EQ(grown.enqueue(std::move(b)), 0);
        }
        // Thirty buffers leave and are dropped at once, which also moves the head away from the
        // start. The other 70 are still queued when the queue is destroyed.
        for (int i = 0; i < 30; ++i)
            grown.dequeue();
    }
    for (const auto& weak : left)
        EXPECT_TRUE(weak.expired());

    // Each round may start on storage left by the queue before it. The middle round uses sorted
    // order; its stamps only rise, so the expected sequence is the same.
    for (int round = 0; round < 3; ++round) {
        BufferQueue q(round == 1 ? BufferQueue::Ordering::SortedByOutputPresentationTimeStamp
                                 : BufferQueue::Ordering::Unsorted);
        int64_t next = 0, expected = 0;
        // Filling and half-emptying moves the head round the ring several times as it grows.
        for (int step = 0; step < 6; ++step) {
            for (int i = 0; i < 40; ++i)
                ASSERT_EQ(q.enqueue(frame(next++)), 0);
            for (int i = 0; i < 25; ++i)
                ASSERT_EQ(q.dequeue()->presentationTimeStamp(), MediaTime::make(expected++, 25));
        }
        // Six steps add 240 and remove 150, which leaves 90. The count peaks at 115 in the last
        // step, before its removals.
        EXPECT_EQ(q.bufferCount(), next - expected);
        EXPECT_EQ(q.duration(), MediaTime::make(next - expected, 25));
        while (SampleBufferRef b = q.dequeue())
            EXPECT_EQ(b->presentationTimeStamp(), MediaTime::make(expected++, 25));
        // All 240 buffers came out, in order and with none lost where the ring was moved to a
        // larger one.
        EXPECT_EQ(expected, next);
    }
}

// Sorting uses the output time, which includes trims, and buffers with equal times keep their
// arrival order. `firstOne` and `secondOne` share a stamp, so only comparing the pointers can tell
// them apart.
TEST(BufferQueue, SortedByOutputTimeWithStableTies)
{
    BufferQueue q(BQ::Ordering::SortedByOutputPresentationTimeStamp);
    SampleBufferRef firstOne = frame(1);
    SampleBufferRef secondOne = frame(1);
    // Output time 5 for a buffer stored at 0: the trim moves it behind the others.
    SampleBufferRef trimmed = frame(0, 10);
    trimmed->setTrimDurationAtStart(MediaTime::make(5, 25));
    for (const auto& b : {frame(3), firstOne, frame(2), secondOne, trimmed})
        ASSERT_EQ(q.enqueue(b), 0);
    // The trimmed buffer is stored at 0 but comes out at 5, so the minimum is 1.
    EXPECT_EQ(q.minPresentationTimeStamp(), MediaTime::make(1, 25));
    // Four frames of 1 plus the trimmed one, 10 - 5 = 5. Stored durations would have given 14.
    EXPECT_EQ(q.duration(), MediaTime::make(4 + 5, 25)); // output durations
    EXPECT_EQ(q.dequeue(), firstOne);
    EXPECT_EQ(q.dequeue(), secondOne);
    EXPECT_EQ(q.dequeue()->presentationTimeStamp(), MediaTime::make(2, 25));
    EXPECT_EQ(q.dequeue()->presentationTimeStamp(), MediaTime::make(3, 25));
    EXPECT_EQ(q.dequeue(), trimmed);
}

// A queue limited to two buffers goes through full, marked as ended, drained and reset. After
// that, a buffer whose data is not ready is tried.
TEST(BufferQueue, EndOfDataCapacityAndReadiness)
{
    BufferQueue q(BQ::Ordering::Unsorted, 2);
    int ends = 0;
    int resets = 0;
    BQ::TriggerToken token = 0;
    ASSERT_EQ(q.installTrigger([&](BQ::TriggerToken) { ++ends; },
                               BQ::kCMBufferQueueTrigger_WhenEndOfDataReached, kCMTimeInvalid, &token),
              0);
    ASSERT_EQ(q.installTrigger([&](BQ::TriggerToken) { ++resets; }, BQ::kCMBufferQueueTrigger_WhenReset,
                               kCMTimeInvalid, nullptr),
              0);
    ASSERT_EQ(q.enqueue(frame(0)), 0);
    ASSERT_EQ(q.enqueue(frame(1)), 0);
    EXPECT_EQ(q.enqueue(frame(2)), kCMBufferQueueError_QueueIsFull);
    q.markEndOfData();
    // The queue is both full and marked as ended here, and the end mark decides which error is
    // returned. A producer that retries on "full" would otherwise never learn to stop.
    EXPECT_EQ(q.enqueue(frame(2)), kCMBufferQueueError_EnqueueAfterEndOfData);
    EXPECT_TRUE(q.containsEndOfData());
    // The mark alone is not the end: two buffers are still to be taken. The end is reached, and
    // its trigger fires, when the last of them leaves.
    EXPECT_FALSE(q.isAtEndOfData());
    q.dequeue();
    EXPECT_EQ(ends, 0);
    q.dequeue();
    EXPECT_TRUE(q.isAtEndOfData());
    EXPECT_EQ(ends, 1);
    q.reset();
    EXPECT_EQ(resets, 1);
    EXPECT_FALSE(q.containsEndOfData());
    // Resetting removes the end mark, so the queue can be filled again.
    EXPECT_EQ(q.enqueue(frame(2)), 0);

    SampleBufferRef notReady = SampleBuffer::create(nullptr, false, nullptr, 1, {}, {});
    BufferQueue r;
    r.enqueue(notReady);
    // A head that is not ready stays in the queue and null is returned. Once it is marked ready,
    // the same buffer comes out.
    EXPECT_EQ(r.dequeueIfDataReady(), nullptr);
    notReady->setDataReady();
    EXPECT_EQ(r.dequeueIfDataReady(), notReady);
}

TEST(BufferQueue, CountTriggersFireOnceEachTimeTheyBecomeTrue)
{
    // The encoder's three fill-level triggers.
    BufferQueue q;
    std::vector<std::pair<int, int64_t>> calls; // (threshold id, count at the call)
    // `id` is captured by value because the returned callback outlives this call, while `calls`
    // and `q` outlive the callback. Reading the count inside it also requires that the queue can
    // be called from a trigger.
    auto log = [&](int id) { return [&, id](BQ::TriggerToken) { calls.emplace_back(id, q.bufferCount()); }; };
    BQ::TriggerToken drop = 0;
    ASSERT_EQ(q.installTriggerWithIntegerThreshold(
                  log(90), BQ::kCMBufferQueueTrigger_WhenBufferCountBecomesGreaterThan, 90, &drop),
              0);
    q.installTriggerWithIntegerThreshold(log(63), BQ::kCMBufferQueueTrigger_WhenBufferCountBecomesGreaterThan,
                                         63, nullptr);
    q.installTriggerWithIntegerThreshold(log(62), BQ::kCMBufferQueueTrigger_WhenBufferCountBecomesLessThan,
                                         62, nullptr);
    EXPECT_TRUE(calls.empty()); // installing does not fire, even though "< 62" holds

    for (int i = 0; i < 95; ++i)
        q.enqueue(frame(i));
    // "Greater than 63" becomes true at 64 and "greater than 90" at 91. The later additions up to
    // 95 keep both true and must not fire them again.
    EXPECT_EQ(calls, (std::vector<std::pair<int, int64_t>>{{63, 64}, {90, 91}}));
    while (q.bufferCount() > 60)
        q.dequeue();
    // Draining stops at 60, but the trigger for "less than 62" fires on the way, at 61, and stays
    // quiet at 60.
    EXPECT_EQ(calls.back(), (std::pair<int, int64_t>{62, 61}));
    EXPECT_EQ(calls.size(), 3u);
    // Tests the condition as it stands now, 60 > 90, and not whether the trigger has fired before.
    EXPECT_TRUE(q.testTrigger(drop) == false);

    EXPECT_EQ(q.removeTrigger(drop), 0);
    EXPECT_EQ(q.removeTrigger(drop), kCMBufferQueueError_InvalidTriggerToken);
    // The count climbs from 60 to 100. It passes 63 again for a fourth call, and passes 90 without
    // one because that trigger was removed.
    for (int i = 0; i < 40; ++i)
        q.enqueue(frame(i));
    EXPECT_EQ(calls.size(), 4u); // only "> 63" again; the removed one stays silent

    // The threshold has to suit the condition: durations are compared with a time, so an integer
    // is refused, and so is an invalid time just below.
    EXPECT_EQ(q.installTriggerWithIntegerThreshold(
                  log(0), BQ::kCMBufferQueueTrigger_WhenDurationBecomesLessThan, 1, nullptr),
              kCMBufferQueueError_InvalidTriggerCondition);
    EXPECT_EQ(q.installTrigger(log(0), BQ::kCMBufferQueueTrigger_WhenDurationBecomesLessThan, kCMTimeInvalid,
                               nullptr),
              kCMBufferQueueError_BadTriggerDuration);
}

// The callback takes a buffer and removes its own trigger while the enqueue that caused it is
// still running. The queue must not hold a non-recursive lock during the call, and must keep the
// callback alive until it returns.
TEST(BufferQueue, TriggerCallbackMayUseTheQueue)
{
    // A scrub waits for the first decoded frame and takes it from inside the callback.
    BufferQueue q(BQ::Ordering::SortedByOutputPresentationTimeStamp);
    SampleBufferRef taken;
    BQ::TriggerToken token = 0;
    q.installTriggerWithIntegerThreshold(
        [&](BQ::TriggerToken t) {
            taken = q.dequeue();
            q.removeTrigger(t);
        },
        BQ::kCMBufferQueueTrigger_WhenBufferCountBecomesGreaterThan, 0, &token);
    SampleBufferRef first = frame(7);
    q.enqueue(first);
    EXPECT_EQ(taken, first);
    EXPECT_TRUE(q.isEmpty());
    // The trigger has gone, so nothing takes this buffer and it stays queued for the steps below.
    q.enqueue(frame(8));
    EXPECT_EQ(q.bufferCount(), 1);

    int durationCalls = 0;
    // Installed with one buffer of 1/25 s queued, so the condition starts false and becomes true
    // at the third buffer.
    q.installTrigger([&](BQ::TriggerToken) { ++durationCalls; },
                     BQ::kCMBufferQueueTrigger_WhenDurationBecomesGreaterThanOrEqualTo,
                     MediaTime::make(3, 25), nullptr);
    int minChanges = 0;
    q.installTrigger([&](BQ::TriggerToken) { ++minChanges; },
                     BQ::kCMBufferQueueTrigger_WhenMinPresentationTimeStampChanges, kCMTimeInvalid, nullptr);
    q.enqueue(frame(9)); // duration 2, min unchanged
    q.enqueue(frame(5)); // duration 3, new minimum
    EXPECT_EQ(durationCalls, 1);
    EXPECT_EQ(minChanges, 1);
}

// The limit of 64 is far below the 20000 frames, so the two threads have to take turns and the
// full and empty cases can both occur.
TEST(BufferQueue, OneProducerOneConsumer)
{
    constexpr int kFrames = 20000;
    BufferQueue q(BQ::Ordering::Unsorted, 64);
    std::atomic<int> highWater{0};
    q.installTriggerWithIntegerThreshold([&](BQ::TriggerToken) { highWater.fetch_add(1); },
                                         BQ::kCMBufferQueueTrigger_WhenBufferCountBecomesGreaterThan, 48,
                                         nullptr);
    std::thread producer([&] {
        for (int i = 0; i < kFrames; ++i) {
            // The buffer is kept in a local variable so that the same one can be offered again
            // after a "full" answer.
            SampleBufferRef b = frame(i);
            while (q.enqueue(b) == kCMBufferQueueError_QueueIsFull)
                std::this_thread::yield();
        }
        q.markEndOfData();
    });
    int received = 0;
    bool inOrder = true;
    // A null result cannot end the loop, because the producer may merely be behind. Only the end
    // mark together with an empty queue says that no more will come.
    while (!q.isAtEndOfData()) {
        SampleBufferRef b = q.dequeue();
        if (!b) {
            std::this_thread::yield();
            continue;
        }
        // Gathered into one flag, so that a mistake early on gives a single failure instead of
        // thousands.
        inOrder = inOrder && b->presentationTimeStamp() == MediaTime::make(received, 25);
        ++received;
    }
    // A std::thread must be joined before it is destroyed, and the producer uses `q` by reference.
    producer.join();
    EXPECT_EQ(received, kFrames);
    EXPECT_TRUE(inOrder);
    // After 20000 additions and as many removals the total must be exactly zero, with no rounding
    // left behind.
    EXPECT_EQ(q.duration(), kCMTimeZero);
    EXPECT_EQ(q.bufferCount(), 0);
}

} // namespace
