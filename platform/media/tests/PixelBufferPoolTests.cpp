// Pools hand the same buffers back out and stop allocating once warm.
#include <gtest/gtest.h>
#include <set>
#include <thread>

#include "platform/media/FFmpeg.h"
#include "platform/media/PixelBufferPool.h"

namespace
{

// Checks how a pixel buffer pool allocates, hands out and takes back buffers. Each test makes its
// own pool, nearly always from the 1920 by 1080 attributes built here, and returns a buffer simply
// by dropping its last shared pointer, so scopes and resets drive the control flow. The results
// are read from the pool's counters and from base addresses, which show whether memory was reused.
// Checks that depend on reuse are compiled out when VANTREL_NO_POOLS is defined.
QVariantMap hd2vuy()
{
    return {{kCVPixelBufferPixelFormatTypeKey, qlonglong(kCVPixelFormatType_422YpCbCr8)},
            {kCVPixelBufferWidthKey, 1920.0},
            {kCVPixelBufferHeightKey, 1080.0},
            {kCVPixelBufferPlaneAlignmentKey, 16}};
}

TEST(PixelBufferPool, MinimumCountIsReadyAndReused)
{
    Error error;
    auto pool = PixelBufferPool::create({{kCVPixelBufferPoolMinimumBufferCountKey, 3}}, hd2vuy(), &error);
    ASSERT_TRUE(pool) << qPrintable(error.description());
    EXPECT_EQ(pool->allocationCount(), 3);
    EXPECT_EQ(pool->width(), 1920);

    std::set<const uint8_t*> first;
    {
        // All three buffers must be out at once, or the pool could hand out one buffer three times
        // and the address set would hold fewer than three. The end of this block returns them,
        // which takes the outstanding count from 3 to 0.
        std::vector<std::shared_ptr<PixelBuffer>> held;
        for (int i = 0; i < 3; ++i) {
            held.push_back(pool->createPixelBuffer(&error));
            ASSERT_TRUE(held.back());
            EXPECT_EQ(held.back()->width(), 1920);
            EXPECT_EQ(held.back()->pixelFormatType(), kCVPixelFormatType_422YpCbCr8);
            first.insert(held.back()->baseAddress());
        }
        EXPECT_EQ(pool->outstandingCount(), 3);
    }
    EXPECT_EQ(pool->outstandingCount(), 0);
    // Steady state: one frame at a time for many frames.
    for (int i = 0; i < 100; ++i) {
        // Goes back at the end of each pass, so one idle buffer is enough for the whole loop and
        // its address must be among the three collected above.
        auto b = pool->createPixelBuffer();
        ASSERT_TRUE(b);
#ifndef VANTREL_NO_POOLS
        EXPECT_TRUE(first.count(b->baseAddress()));
#endif
    }
#ifndef VANTREL_NO_POOLS
    EXPECT_EQ(pool->allocationCount(), 3);
    EXPECT_EQ(pool->idleCount(), 3);
#endif
}

TEST(PixelBufferPool, ReserveCountsTheBuffersOutAndMakesTheRest)
{
    auto pool = PixelBufferPool::create({}, hd2vuy());
    ASSERT_TRUE(pool);
    // Taken before the reserve so that they count towards it: 2 out plus 3 newly made idle ones
    // give the 5 allocations checked below.
    std::vector<std::shared_ptr<PixelBuffer>> held{pool->createPixelBuffer(), pool->createPixelBuffer()};
    ASSERT_TRUE(held[0] && held[1]);
    Error error;
    ASSERT_TRUE(pool->reserve(5, &error)) << qPrintable(error.description());
    EXPECT_EQ(pool->outstandingCount(), 2);
#ifndef VANTREL_NO_POOLS
    EXPECT_EQ(pool->allocationCount(), 5);
    EXPECT_EQ(pool->idleCount(), 3);
    // Five out at once take nothing new; a smaller reserve, or one already met, makes none.
    for (int i = 0; i < 3; ++i)
        held.push_back(pool->createPixelBuffer());
    EXPECT_TRUE(pool->reserve(4));
    EXPECT_TRUE(pool->reserve(5));
    EXPECT_EQ(pool->allocationCount(), 5);
    EXPECT_EQ(pool->outstandingCount(), 5);
#endif
}

TEST(PixelBufferPool, ReturnedBuffersComeBackClean)
{
    auto pool = PixelBufferPool::create({}, hd2vuy());
    ASSERT_TRUE(pool);
    {
        auto b = pool->createPixelBuffer();
        // The attachment and the lock are both left in place when the buffer goes back, so a
        // reused buffer would show either one if the pool did not reset it.
        b->setAttachment(kColorMultiplierAttachmentKey, 64, AttachmentMode::ShouldNotPropagate);
        b->lockBaseAddress();
    }
    auto b = pool->createPixelBuffer();
    EXPECT_FALSE(b->attachment(kColorMultiplierAttachmentKey).isValid());
    EXPECT_EQ(b->lockCount(), 0);
}

TEST(PixelBufferPool, MemoryStillReferencedByAFrameIsNotReused)
{
    auto pool = PixelBufferPool::create({{kCVPixelBufferPoolMinimumBufferCountKey, 1}}, hd2vuy());
    ASSERT_TRUE(pool);
    AVFramePtr encoderCopy;
    const uint8_t* firstAddress = nullptr;
    {
        auto b = pool->createPixelBuffer();
        firstAddress = b->baseAddress();
        // Holds a reference to the frame memory that outlives the PixelBuffer. The pool has to
        // notice this reference, because the PixelBuffer itself is gone after the block.
        encoderCopy = makeAVFrameRef(b->avFrame());
        ASSERT_TRUE(encoderCopy);
    }
    auto next = pool->createPixelBuffer();
    ASSERT_TRUE(next);
    EXPECT_NE(next->baseAddress(), firstAddress);
    EXPECT_EQ(encoderCopy->data[0], firstAddress); // still readable, untouched
    next.reset();
    encoderCopy.reset();
#ifndef VANTREL_NO_POOLS
    // One buffer from the minimum count, plus one made while the encoder's reference kept the
    // first from being reused.
    EXPECT_EQ(pool->allocationCount(), 2);
#endif
}

TEST(PixelBufferPool, AllocationThreshold)
{
    auto pool = PixelBufferPool::create({{kCVPixelBufferPoolMinimumBufferCountKey, 2}}, hd2vuy());
    ASSERT_TRUE(pool);
    // The limit equals the minimum count, so two buffers can be out and the third request fails
    // until one of them is returned.
    const QVariantMap aux{{kCVPixelBufferPoolAllocationThresholdKey, 2}};
    auto a = pool->createPixelBufferWithAuxAttributes(aux);
    auto b = pool->createPixelBufferWithAuxAttributes(aux);
    ASSERT_TRUE(a && b);
    Error error;
    EXPECT_FALSE(pool->createPixelBufferWithAuxAttributes(aux, &error));
    EXPECT_EQ(error.code(), kCVReturnWouldExceedAllocationThreshold);
    a.reset();
    EXPECT_TRUE(pool->createPixelBufferWithAuxAttributes(aux));
    // Without a threshold the pool grows.
    EXPECT_TRUE(pool->createPixelBuffer());
}

TEST(PixelBufferPool, BadAttributes)
{
    Error error;
    EXPECT_FALSE(PixelBufferPool::create({}, {}, &error));
    EXPECT_EQ(error.code(), kCVReturnInvalidPixelBufferAttributes);
    QVariantMap a = hd2vuy();
    // Only the null result is checked for this case, not which error code comes with it.
    a[kCVPixelBufferWidthKey] = -5;
    EXPECT_FALSE(PixelBufferPool::create({}, a, &error));
    a = hd2vuy();
    a[kCVPixelBufferPixelFormatTypeKey] = qlonglong(fourCC("nope"));
    EXPECT_FALSE(PixelBufferPool::create({}, a, &error));
    EXPECT_EQ(error.code(), kCVReturnInvalidPixelFormat);
    EXPECT_FALSE(PixelBufferPool::create({{kCVPixelBufferPoolMinimumBufferCountKey, -1}}, hd2vuy(), &error));
    EXPECT_EQ(error.code(), kCVReturnInvalidPoolAttributes);
    // At 1920 × 1080 × 2 = 4,147,200 bytes a buffer, this count would need over four petabytes, so
    // create has to fail rather than go on allocating.
    EXPECT_FALSE(
        PixelBufferPool::create({{kCVPixelBufferPoolMinimumBufferCountKey, 1 << 30}}, hd2vuy(), &error));
}

TEST(PixelBufferPool, BuffersOutliveThePool)
{
    auto pool = PixelBufferPool::create({}, hd2vuy());
    auto b = pool->createPixelBuffer();
    pool.reset();
    // Writes to the memory after the pool pointer is gone; the buffer must therefore keep alive
    // whatever it needs, including for its own return at the end of the test.
    b->fillBlack();
    EXPECT_EQ(b->baseAddress()[1], 0x10);
}

TEST(PixelBufferPool, SharedBetweenThreads)
{
    auto pool =
        PixelBufferPool::create({{kCVPixelBufferPoolMinimumBufferCountKey, 4}},
                                {{kCVPixelBufferPixelFormatTypeKey, qlonglong(kCVPixelFormatType_32BGRA)},
                                 {kCVPixelBufferWidthKey, 64},
                                 {kCVPixelBufferHeightKey, 64}});
    ASSERT_TRUE(pool);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Each thread holds at most one buffer at a time, so no more than four are ever out. Failures
    // are counted atomically and checked on the main thread after the joins, when every buffer has
    // been dropped.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                auto b = pool->createPixelBuffer();
                if (!b) {
                    ++failures;
                    continue;
                }
                b->baseAddress()[0] = uint8_t(t);
                b->setAttachment(kCVImageBufferFieldCountKey, 1, AttachmentMode::ShouldPropagate);
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(pool->outstandingCount(), 0);
#ifndef VANTREL_NO_POOLS
    // Allows the four prepared buffers plus one extra per thread, so 8000 requests may cause at
    // most four late allocations.
    EXPECT_LE(pool->allocationCount(), 4 + 4);
#endif
}

} // namespace
