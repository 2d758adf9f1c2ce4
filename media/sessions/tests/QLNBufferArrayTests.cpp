// The in-flight sample-buffer array: summed durations, removal by identity, release of what it
// holds, and two threads sharing one.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "media/sessions/QLNBufferArray.h"

namespace
{

// Makes a frame with timing only, no data or format. Each call returns a new object, so two frames
// with the same index have equal timing but different identity.
SampleBufferRef bufferArrayFrame(int64_t index, MediaTime duration = MediaTime::make(1, 25))
{
    const SampleTimingInfo t{duration, MediaTime::make(index, 25), kCMTimeInvalid};
    return SampleBuffer::create(nullptr, false, nullptr, 1, {t}, {});
}

} // namespace

TEST(QLNBufferArray, SumsDurationsAndRemovesByIdentity)
{
    QLNBufferArray array;
    EXPECT_EQ(array.count(), 0);
    EXPECT_EQ(array.duration(), kCMTimeZero);

    const SampleBufferRef a = bufferArrayFrame(0), b = bufferArrayFrame(1), c = bufferArrayFrame(2);
    array.addSampleBuffer(a);
    // Null must not be counted: the three real frames give a count of 3 and 3/25.
    array.addSampleBuffer(nullptr);
    array.addSampleBuffer(b);
    array.addSampleBuffer(c);
    EXPECT_EQ(array.count(), 3);
    EXPECT_EQ(array.duration(), MediaTime::make(3, 25));

    // An equal buffer that is not one of those held, and null, change nothing.
    array.removeSampleBuffer(bufferArrayFrame(1));
    array.removeSampleBuffer(nullptr);
    EXPECT_EQ(array.count(), 3);
    EXPECT_EQ(array.duration(), MediaTime::make(3, 25));

    array.removeSampleBuffer(b);
    EXPECT_EQ(array.count(), 2);
    EXPECT_EQ(array.duration(), MediaTime::make(2, 25));
    // The second removal finds nothing, so 1/25 must not be subtracted again.
    array.removeSampleBuffer(b);
    EXPECT_EQ(array.count(), 2);

    array.removeAllSampleBuffers();
    EXPECT_EQ(array.count(), 0);
    EXPECT_EQ(array.duration(), kCMTimeZero);
    // The emptied total must be a real zero that later additions can build on, not an invalid
    // time.
    EXPECT_TRUE(array.duration().isNumeric());
}

// Adding the same buffer again makes a second entry, and one removal takes out one entry with its
// duration.
TEST(QLNBufferArray, ABufferHeldTwiceLeavesOnceAtATime)
{
    QLNBufferArray array;
    const SampleBufferRef a = bufferArrayFrame(0, MediaTime::make(1001, 30000));
    array.addSampleBuffer(a);
    array.addSampleBuffer(bufferArrayFrame(1, MediaTime::make(1, 25)));
    array.addSampleBuffer(a);
    // The time scales differ on purpose: 2002/30000 + 1200/30000 is 3202/30000, and removing one
    // entry below leaves 2201/30000.
    EXPECT_EQ(array.duration(), MediaTime::make(1001 * 2, 30000) + MediaTime::make(1, 25));
    array.removeSampleBuffer(a);
    EXPECT_EQ(array.count(), 2);
    EXPECT_EQ(array.duration(), MediaTime::make(1001, 30000) + MediaTime::make(1, 25));
}

// Adding an invalid time makes a sum invalid, so one such buffer could spoil the total for good.
// These buffers are counted but add nothing, and their removal must subtract nothing either.
TEST(QLNBufferArray, ABufferWithoutTimingKeepsTheTotalANumber)
{
    QLNBufferArray array;
    // This one has no timing entry at all, while the next has a timestamp but an invalid duration.
    const SampleBufferRef untimed = SampleBuffer::create(nullptr, false, nullptr, 1, {}, {});
    const SampleBufferRef noDuration = bufferArrayFrame(1, kCMTimeInvalid);
    array.addSampleBuffer(bufferArrayFrame(0));
    array.addSampleBuffer(untimed);
    array.addSampleBuffer(noDuration);
    EXPECT_EQ(array.count(), 3);
    EXPECT_EQ(array.duration(), MediaTime::make(1, 25));
    array.removeSampleBuffer(untimed);
    array.removeSampleBuffer(noDuration);
    EXPECT_EQ(array.duration(), MediaTime::make(1, 25));
}

TEST(QLNBufferArray, ReleasesWhatItHolds)
{
    // Weak pointers watch the frames without keeping them alive.
    std::weak_ptr<SampleBuffer> removed, cleared, leftInArray;
    {
        QLNBufferArray array;
        {
            // The strong references end with this inner scope, leaving the array as the only
            // owner.
            SampleBufferRef a = bufferArrayFrame(0), b = bufferArrayFrame(1), c = bufferArrayFrame(2);
            removed = a;
            cleared = b;
            leftInArray = c;
            array.addSampleBuffer(a);
            array.addSampleBuffer(b);
            array.addSampleBuffer(c);
        }
        EXPECT_FALSE(removed.expired()); // the array keeps them alive
        // The temporary from lock() dies at the end of this statement, so the next check sees only
        // what the array still holds.
        array.removeSampleBuffer(removed.lock());
        EXPECT_TRUE(removed.expired());
        array.addSampleBuffer(bufferArrayFrame(3));
        array.removeAllSampleBuffers();
        EXPECT_TRUE(cleared.expired());
        EXPECT_TRUE(leftInArray.expired());
        array.addSampleBuffer(leftInArray.lock()); // null now: ignored
        // The weak pointer is reused for a frame still held when the array is destroyed, which the
        // check after the scope relies on.
        SampleBufferRef last = bufferArrayFrame(4);
        leftInArray = last;
        array.addSampleBuffer(std::move(last));
        EXPECT_FALSE(leftInArray.expired());
    }
    EXPECT_TRUE(leftInArray.expired());
}

// The reading thread adds what it hands to the decoder while the decoding thread removes what
// comes back and a third party flushes now and then; run under ThreadSanitizer.
TEST(QLNBufferArray, ThreadsShareOneArray)
{
    constexpr int kFrames = 4000;
    std::vector<SampleBufferRef> frames;
    for (int i = 0; i < kFrames; ++i)
        frames.push_back(bufferArrayFrame(i));

    QLNBufferArray array;
    // Number of frames whose add has returned; the release store and acquire load order each add
    // before its removal.
    std::atomic<int> added{0};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        for (const SampleBufferRef& f : frames) {
            array.addSampleBuffer(f);
            // The element's offset in the vector gives its index, so after frame 0 the count
            // becomes 1.
            added.store(int(&f - frames.data()) + 1, std::memory_order_release);
        }
    });
    std::thread decoder([&] {
        for (int i = 0; i < kFrames; ++i) {
            // Frame i may be removed once the count exceeds i. Removing it sooner would do nothing
            // and leave the frame behind, breaking the final zero count.
            while (added.load(std::memory_order_acquire) <= i)
                std::this_thread::yield();
            array.removeSampleBuffer(frames[size_t(i)]);
        }
    });
    std::thread observer([&] {
        while (!done.load(std::memory_order_acquire)) {
            // Count and duration are read by separate calls and the array can change between them,
            // so each is checked against its own bounds and never against the other. The upper
            // bound is 4000/25, or 160 seconds.
            const int64_t n = array.count();
            const MediaTime d = array.duration();
            EXPECT_GE(n, 0);
            EXPECT_LE(n, kFrames);
            EXPECT_TRUE(d.isNumeric());
            EXPECT_GE(d, kCMTimeZero);
            EXPECT_LE(d, MediaTime::make(kFrames, 25));
        }
    });
    reader.join();
    decoder.join();
    // The observer is stopped after both workers have finished, so it samples throughout their
    // run.
    done.store(true, std::memory_order_release);
    observer.join();
    EXPECT_EQ(array.count(), 0);
    EXPECT_EQ(array.duration(), kCMTimeZero);

    // A flush racing the producer leaves a consistent array: whatever was added after the last
    // flush is held with exactly its duration.
    std::atomic<bool> stop{false};
    std::thread flusher([&] {
        while (!stop.load(std::memory_order_acquire))
            array.removeAllSampleBuffers();
    });
    for (const SampleBufferRef& f : frames)
        array.addSampleBuffer(f);
    stop.store(true, std::memory_order_release);
    // The flusher must be joined before the last check, or a flush between the two reads could
    // make them disagree.
    flusher.join();
    // How many frames survive depends on the timing of the threads, so the total is compared with
    // the count: 37 left must give 37/25.
    EXPECT_EQ(array.duration(), MediaTime::make(array.count(), 25));
}
