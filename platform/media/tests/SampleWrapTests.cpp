// Wrapping pooled pictures in sample buffers: recycled buffers come back clean, let go of what
// they held at once, and survive being made on one thread and released on another.
#include <algorithm>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "platform/media/PixelBufferPool.h"
#include "platform/media/RecyclingAllocator.h"
#include "platform/media/SampleBuffer.h"

namespace
{

std::shared_ptr<PixelBufferPool> smallPool()
{
    return PixelBufferPool::create(
        {{kCVPixelBufferPoolMinimumBufferCountKey, 2}},
        {{kCVPixelBufferPixelFormatTypeKey, qlonglong(kCVPixelFormatType_422YpCbCr8)},
         {kCVPixelBufferWidthKey, 64},
         {kCVPixelBufferHeightKey, 32}});
}

SampleTimingInfo frameTiming(int64_t n)
{
    return {MediaTime::make(1001, 30000), MediaTime::make(1001 * n, 30000), kCMTimeInvalid};
}

TEST(SampleBufferWrap, ReleasedBufferLetsGoOfItsPictureAndComesBackClean)
{
    auto pool = smallPool();
    ASSERT_TRUE(pool);
    const auto description =
        FormatDescription::createVideoForImageBuffer(kCVPixelFormatType_422YpCbCr8, 64, 32, {});
    // Dirty all the state a buffer can carry, many times over so each recycled buffer is seen.
    for (int i = 0; i < 600; ++i) {
        SampleBufferRef s =
            SampleBuffer::createReadyWithImageBuffer(pool->createPixelBuffer(), description, frameTiming(i));
        ASSERT_TRUE(s);
        s->setAttachment(QStringLiteral("StartNewSegment"), true);
        s->setSampleAttachment(0, kCMSampleAttachmentKey_NotSync, true);
        s->setOutputPresentationTimeStamp(MediaTime::make(5, 1));
        s->setTrimDurationAtStart(MediaTime::make(1, 100));
    }
    // The pictures went back to their pool with the buffers, not with the next use of them.
    EXPECT_EQ(pool->outstandingCount(), 0);
    EXPECT_EQ(description.use_count(), 1);

    BlockBufferRef data = BlockBuffer::createWithMemoryBlock(100);
    for (int i = 0; i < 300; ++i) {
        SampleBufferRef s = SampleBuffer::createReady(data, nullptr, 4, {}, {});
        ASSERT_TRUE(s);
        EXPECT_FALSE(s->imageBuffer());
        EXPECT_FALSE(s->formatDescription());
        EXPECT_TRUE(s->sampleTimingInfoArray().empty());
        EXPECT_TRUE(s->sampleSizeArray().empty());
        EXPECT_FALSE(s->hasSampleAttachments());
        EXPECT_TRUE(s->attachments(kCMAttachmentMode_ShouldPropagate).isEmpty());
        EXPECT_FALSE(s->outputPresentationTimeStamp().isValid());
        EXPECT_FALSE(s->trimDurationAtStart().isValid());
        EXPECT_EQ(s->numSamples(), 4);
    }

    // A wrap after buffers with many entries holds exactly its own one entry.
    std::vector<SampleTimingInfo> many(50, frameTiming(0));
    SampleBuffer::createReady(BlockBuffer::createWithMemoryBlock(50), nullptr, 50, many,
                              std::vector<size_t>(50, 1));
    SampleBufferRef s =
        SampleBuffer::createReadyWithImageBuffer(pool->createPixelBuffer(), description, frameTiming(7));
    ASSERT_EQ(s->sampleTimingInfoArray().size(), 1u);
    EXPECT_EQ(compare(s->presentationTimeStamp(), MediaTime::make(7007, 30000)), 0);
}

// Capture threads make buffers; encoder and writer threads drop them.
TEST(SampleBufferWrap, MadeOnOneThreadReleasedOnAnother)
{
    auto pool = smallPool();
    ASSERT_TRUE(pool);
    const auto description =
        FormatDescription::createVideoForImageBuffer(kCVPixelFormatType_422YpCbCr8, 64, 32, {});
    constexpr int kProducers = 3;
    constexpr int kFrames = 3000;
    std::mutex lock;
    std::vector<SampleBufferRef> handoff;
    std::atomic<int> done{0};
    std::atomic<long> released{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < kFrames; ++i) {
                // Pictures are optional here so a starved pool does not stall the producers.
                PixelBufferRef picture = pool->createPixelBuffer();
                SampleBufferRef s =
                    picture ? SampleBuffer::createReadyWithImageBuffer(picture, description, frameTiming(i))
                            : SampleBuffer::createReady(nullptr, nullptr, 1, {frameTiming(i)}, {});
                ASSERT_TRUE(s);
                s->setSampleAttachment(0, QStringLiteral("producer"), p);
                std::lock_guard guard(lock);
                handoff.push_back(std::move(s));
            }
            ++done;
        });
    threads.emplace_back([&] {
        for (;;) {
            std::vector<SampleBufferRef> taken;
            {
                std::lock_guard guard(lock);
                taken.swap(handoff);
            }
            for (const SampleBufferRef& s : taken)
                EXPECT_EQ(s->sampleTimingInfoArray().size(), 1u);
            released += long(taken.size());
            taken.clear();
            if (done == kProducers && taken.empty()) {
                std::lock_guard guard(lock);
                if (handoff.empty())
                    break;
            }
            std::this_thread::yield();
        }
    });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(released.load(), long(kProducers) * kFrames);
    EXPECT_EQ(pool->outstandingCount(), 0);
}

// A recorder whose writers fall behind holds more and more buffers at once. The play head's
// decoders make theirs in a pool of their own: what they let go of, on whichever thread, comes
// back to them, however many buffers and blocks the others take meanwhile.
TEST(SampleBufferWrap, APoolsBuffersComeBackToItWhateverOthersHold)
{
    constexpr int kPlayback = 64;
    const auto makeOne = [](int64_t n) {
        // Its data's blocks, the buffer and its shared pointer's block all come from the pool.
        return SampleBuffer::createReadyWithOneSample(BlockBuffer::createWithMemoryBlock(16), nullptr,
                                                      frameTiming(n), 16);
    };
    std::vector<const void*> first;
    {
        std::vector<SampleBufferRef> made;
        {
            const mediapool::ScopedPool pool(mediapool::Pool::Playback);
            for (int i = 0; i < kPlayback; ++i) {
                made.push_back(makeOne(i));
                first.push_back(made.back().get());
            }
        }
        // Let go of on another thread, which uses the shared pool.
        std::thread([&made] { made.clear(); }).join();
    }
    EXPECT_EQ(mediapool::threadPool(), mediapool::Pool::Shared);

    // Others hold far more than the play head gave back.
    std::vector<SampleBufferRef> held;
    for (int i = 0; i < 8 * kPlayback; ++i)
        held.push_back(makeOne(i));

    std::vector<SampleBufferRef> again;
    {
        const mediapool::ScopedPool pool(mediapool::Pool::Playback);
        for (int i = 0; i < kPlayback; ++i)
            again.push_back(makeOne(i));
    }
    std::sort(first.begin(), first.end());
    for (const SampleBufferRef& b : again) {
#ifndef VANTREL_NO_POOLS
        EXPECT_TRUE(std::binary_search(first.begin(), first.end(), static_cast<const void*>(b.get())))
            << "a play-head buffer was made anew";
#endif
        EXPECT_EQ(b->numSamples(), 1);
        EXPECT_EQ(b->sampleSizeArray().size(), 1u);
    }
#ifndef VANTREL_NO_POOLS
    for (const SampleBufferRef& b : held)
        EXPECT_TRUE(std::find(first.begin(), first.end(), static_cast<const void*>(b.get())) == first.end());
#endif
}

// A user of a pool reserves what it will hold before it starts: the reserve adds to what the pool
// already has free (it never just takes those back), so buffers given back before and the
// reserve's own are all there to be had without allocating.
TEST(SampleBufferWrap, AReserveAddsToWhatAPoolHoldsFree)
{
    constexpr int kHeld = 48;
    const auto makeOne = [](int64_t n) {
        return SampleBuffer::createReadyWithOneSample(BlockBuffer::createWithMemoryBlock(16), nullptr,
                                                      frameTiming(n), 16);
    };
    const mediapool::ScopedPool pool(mediapool::Pool::Playback);
    std::vector<const void*> givenBack, reserved;
    {
        std::vector<SampleBufferRef> held;
        for (int i = 0; i < kHeld; ++i) {
            held.push_back(makeOne(i));
            givenBack.push_back(held.back().get());
        }
    }
    mediapool::reserve(mediapool::Pool::Playback, kHeld, [&] {
        SampleBufferRef b = makeOne(0);
        reserved.push_back(b.get());
        return b;
    });
    EXPECT_EQ(mediapool::threadPool(), mediapool::Pool::Playback);
    EXPECT_FALSE(mediapool::makingReserve());
    std::sort(givenBack.begin(), givenBack.end());
    std::sort(reserved.begin(), reserved.end());
    std::vector<SampleBufferRef> again;
    for (int i = 0; i < 2 * kHeld; ++i)
        again.push_back(makeOne(i));
#ifndef VANTREL_NO_POOLS
    std::vector<const void*> both;
    std::set_intersection(givenBack.begin(), givenBack.end(), reserved.begin(), reserved.end(),
                          std::back_inserter(both));
    EXPECT_TRUE(both.empty()) << "the reserve took back buffers the pool already had free";
    for (const SampleBufferRef& b : again) {
        const void* p = b.get();
        EXPECT_TRUE(std::binary_search(givenBack.begin(), givenBack.end(), p) ||
                    std::binary_search(reserved.begin(), reserved.end(), p))
            << "a buffer was made anew";
    }
#endif
    for (const SampleBufferRef& b : again)
        EXPECT_EQ(b->numSamples(), 1);
}

} // namespace
