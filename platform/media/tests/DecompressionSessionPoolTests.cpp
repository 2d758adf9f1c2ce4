// A session that follows another of the same pictures takes over its pool's buffers instead of
// allocating its own (a playlist opens one session per item); other pictures get a pool of their own.
#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

#include "platform/media/DecompressionSession.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/media/SampleBuffer.h"

namespace
{

// 48 pixels of 'v210' are 128 bytes a row: two rows of zeros are a valid picture.
constexpr int kWidth = 48;
constexpr int kHeight = 2;

// Decodes one picture into '2vuy' of the given size and returns its memory.
const uint8_t* decodeOnePicture(DecompressionSession& session)
{
    static const std::vector<uint8_t> bytes(128 * kHeight, 0);
    const FormatDescriptionRef format = FormatDescription::createVideo(fourCC("v210"), kWidth, kHeight);
    const SampleBufferRef sample = SampleBuffer::createReadyWithOneSample(
        BlockBuffer::createWithData(bytes.data(), bytes.size()), format,
        {MediaTime::make(1, 50), MediaTime::make(0, 50), MediaTime::invalid()}, bytes.size());
    const uint8_t* memory = nullptr;
    EXPECT_EQ(session.decodeFrame(sample, 0,
                                  [&](OSStatus status, VTDecodeInfoFlags, const PixelBufferRef& image,
                                      const MediaTime&, const MediaTime&) {
                                      EXPECT_EQ(status, 0);
                                      if (image)
                                          memory = image->baseAddressOfPlane(0);
                                  }),
              0);
    session.waitForAsynchronousFrames();
    return memory;
}

std::unique_ptr<DecompressionSession> makeSession(int width)
{
    OSStatus status = 0;
    auto session = DecompressionSession::create(
        FormatDescription::createVideo(fourCC("v210"), kWidth, kHeight), {},
        {{kCVPixelBufferPixelFormatTypeKey, qlonglong(kCVPixelFormatType_422YpCbCr8)},
         {kCVPixelBufferWidthKey, width},
         {kCVPixelBufferHeightKey, kHeight}},
        &status);
    EXPECT_TRUE(session) << status;
    return session;
}

TEST(DecompressionSessionPool, TheNextSessionOfTheSamePicturesTakesTheEndedSessionsPool)
{
    const uint8_t* first = nullptr;
    const size_t before = DecompressionSession::parkedPoolCount();
    {
        auto session = makeSession(kWidth);
        ASSERT_TRUE(session);
        first = decodeOnePicture(*session);
        ASSERT_TRUE(first);
    }
    ASSERT_EQ(DecompressionSession::parkedPoolCount(), std::min<size_t>(before + 1, 2));
    const size_t parked = DecompressionSession::parkedPoolCount();
    // Another size: a pool of its own; the parked one waits.
    auto other = makeSession(kWidth * 2);
    ASSERT_TRUE(other);
    EXPECT_TRUE(decodeOnePicture(*other));
    EXPECT_EQ(DecompressionSession::parkedPoolCount(), parked);
    // The same pictures: the parked pool and its memory (still held there, so no new allocation can
    // have its address).
    auto next = makeSession(kWidth);
    ASSERT_TRUE(next);
#ifndef VANTREL_NO_POOLS
    EXPECT_EQ(decodeOnePicture(*next), first);
#else
    // Buffers bypass the pools here (sanitizer builds): the pool is still taken, its memory is new.
    EXPECT_TRUE(decodeOnePicture(*next));
#endif
    EXPECT_EQ(DecompressionSession::parkedPoolCount(), parked - 1);
}

TEST(DecompressionSessionPool, SessionsGivenOnePoolDecodeIntoItWhileItsPicturesFit)
{
    const std::shared_ptr<PixelBufferPool> shared = PixelBufferPool::create(
        {}, {{kCVPixelBufferPixelFormatTypeKey, qlonglong(kCVPixelFormatType_422YpCbCr8)},
             {kCVPixelBufferWidthKey, kWidth},
             {kCVPixelBufferHeightKey, kHeight}});
    ASSERT_TRUE(shared);
    const uint8_t* only = shared->createPixelBuffer()->baseAddressOfPlane(0); // back, idle
    {
        auto a = makeSession(kWidth), b = makeSession(kWidth), wider = makeSession(kWidth * 2);
        ASSERT_TRUE(a && b && wider);
        for (DecompressionSession* s : {a.get(), b.get(), wider.get()})
            s->setPixelBufferPool(shared);
#ifndef VANTREL_NO_POOLS
        EXPECT_EQ(decodeOnePicture(*a), only);
        EXPECT_EQ(decodeOnePicture(*b), only);
#else
        EXPECT_TRUE(decodeOnePicture(*a));
        EXPECT_TRUE(decodeOnePicture(*b));
#endif
        // Another size: a pool of its own, the shared one untouched.
        const uint8_t* own = decodeOnePicture(*wider);
        EXPECT_TRUE(own);
        EXPECT_NE(own, only);
#ifndef VANTREL_NO_POOLS
        EXPECT_EQ(shared->allocationCount(), 1);
#endif
    }
    // Sessions that end while others hold their pool do not park it: it lives on with its holders.
    EXPECT_EQ(shared.use_count(), 1);
}

} // namespace
