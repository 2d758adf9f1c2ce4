// The buffer queue's chains, content counts and nearest-frame search, and the block pool.
#include <gtest/gtest.h>
#include <vector>

#include "engines/frames/QLNBlockBuffer.h"
#include "engines/frames/QLNBufferQueue.h"

using engines::QLNBlockBufferPool;
using engines::QLNBufferQueue;
using engines::QLNTimeStampedFrame;
using engines::QLNTimeStampedFrameRef;

namespace
{

// A frame with media and a content count of 0 (no holder yet).
QLNTimeStampedFrameRef frameAt(double timeStamp, uint64_t recordingFrameNumber = 0)
{
    auto f = QLNTimeStampedFrame::create();
    f->setTimeStamp(timeStamp);
    f->setFileRecordingFrameNumber(recordingFrameNumber);
    f->setVideoSampleBuffer(
        SampleBuffer::createReady(BlockBuffer::createWithData(QByteArray(8, 'v')), nullptr, 1, {}, {8}));
    return f;
}

std::vector<double> chainTimes(const QLNTimeStampedFrameRef& head)
{
    std::vector<double> out;
    for (QLNTimeStampedFrameRef m = head; m; m = m->nextFrameWithSameFrameNumber())
        out.push_back(m->timeStamp());
    return out;
}

} // namespace

TEST(BufferQueue, ChainsByTimeStampAndCountsContent)
{
    QLNBufferQueue q;
    q.setKeepSampleBuffersAlive(true);
    q.setLogRefCountModifications(true);
    auto a = frameAt(2.0), b = frameAt(1.0), c = frameAt(1.5), d = frameAt(1.5);
    q.addTimeStampedFrame(a, 7);
    EXPECT_EQ(a->contentReferenceCounter(), 1);
    q.addTimeStampedFrame(b, 7);
    q.addTimeStampedFrame(c, 7);
    EXPECT_EQ(chainTimes(q.timeStampedFrameForFrameNumber(7)), (std::vector<double>{1.0, 1.5, 2.0}));
    EXPECT_EQ(q.timeStampedFrameForFrameNumber(7), b);
    // An equal time stamp goes before the frame already there.
    q.addTimeStampedFrame(d, 7);
    EXPECT_EQ(b->nextFrameWithSameFrameNumber(), d);
    EXPECT_EQ(d->nextFrameWithSameFrameNumber(), c);
    for (const auto& f : {a, b, c, d})
        EXPECT_EQ(f->contentReferenceCounter(), 1);
    EXPECT_EQ(q.count(), 1u);

    // The chained head gives its place to the second member, whose count stays.
    q.removeFirstFrame();
    EXPECT_EQ(q.timeStampedFrameForFrameNumber(7), d);
    EXPECT_EQ(d->contentReferenceCounter(), 1);
    EXPECT_EQ(b->contentReferenceCounter(), 0);
    EXPECT_FALSE(b->videoSampleBuffer());
    EXPECT_FALSE(b->nextFrameWithSameFrameNumber());

    // The last member leaves a chain of the last number; the number stays.
    q.removeLastFrame();
    EXPECT_EQ(chainTimes(q.timeStampedFrameForFrameNumber(7)), (std::vector<double>{1.5, 1.5}));
    EXPECT_EQ(a->contentReferenceCounter(), 0);
    EXPECT_FALSE(a->videoSampleBuffer());

    // A single frame: removeFirstFrame removes the number and, held by no one else, its media.
    QLNBufferQueue single;
    single.setKeepSampleBuffersAlive(true);
    auto e = frameAt(3.0);
    single.addTimeStampedFrame(e, 1);
    EXPECT_EQ(e->contentReferenceCounter(), 1);
    single.removeFirstFrame();
    EXPECT_TRUE(single.isEmpty());
    EXPECT_EQ(e->contentReferenceCounter(), 0);
    EXPECT_FALSE(e->videoSampleBuffer());

    // Tearing the queue down gives back every reference, chained frames included.
    auto scoped = std::make_unique<QLNBufferQueue>();
    scoped->setKeepSampleBuffersAlive(true);
    auto f = frameAt(1.0), g = frameAt(2.0);
    scoped->addTimeStampedFrame(f, 3);
    scoped->addTimeStampedFrame(g, 3);
    EXPECT_EQ(g->contentReferenceCounter(), 1);
    scoped->assignNextFrameWithSameFrameNumber(nullptr, f);
    EXPECT_EQ(g->contentReferenceCounter(), 0);
    scoped.reset();
    EXPECT_EQ(f->contentReferenceCounter(), 0);

    // Without keepSampleBuffersAlive nothing is counted.
    QLNBufferQueue plain;
    auto h = frameAt(1.0);
    plain.addTimeStampedFrame(h, 0);
    EXPECT_EQ(h->contentReferenceCounter(), 0);
}

TEST(BufferQueue, NearestFrame)
{
    QLNBufferQueue empty;
    EXPECT_FALSE(empty.nearestTimeStampedFrameForFrameNumber(10, 0.4));
    EXPECT_FALSE(QLNBufferQueue::timeStampedFrameNearestToTimeStamp(nullptr, 1.0));

    QLNBufferQueue q;
    for (uint64_t n : {0, 1, 2, 5, 6})
        q.addTimeStampedFrame(frameAt(double(n) * 0.04), n);
    q.addTimeStampedFrame(frameAt(0.09), 2); // chain at 2: 0.08, 0.09
    struct Case {
        uint64_t n;
        double t;
        double expected;
    };
    const std::vector<Case> cases = {
        {1, 0.04, 0.04},                   // exact
        {2, 0.084, 0.08},                  // the closer chain member
        {2, 0.089, 0.09}, {3, 0.12, 0.09}, // nearest index 2; 3 has nothing closer
        {4, 0.17, 0.20},                   // 4's nearest is 5; 3's (2) is no closer
        {1, 0.075, 0.08},                  // 1's frame is earlier: index 2 has a strictly closer one
        {5, 0.19, 0.20},                   // 4's nearest (5 itself) is no closer
        {0, 0.0, 0.0},    {0, -1.0, 0.0},  // no index below 0
        {100, 9.0, 0.24},                  // past the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " " << c.t);
        auto f = q.nearestTimeStampedFrameForFrameNumber(c.n, c.t);
        ASSERT_TRUE(f);
        EXPECT_DOUBLE_EQ(f->timeStamp(), c.expected);
    }
}

TEST(BufferQueue, RemovingAndPositions)
{
    QLNBufferQueue q;
    q.setKeepSampleBuffersAlive(true);
    std::vector<QLNTimeStampedFrameRef> frames;
    // Out of order, as loading may add them; more than the first capacity of the ring.
    for (uint64_t n = 0; n < 200; ++n) {
        const uint64_t number = n % 2 ? 1000 + n : 1000 + 198 - n;
        frames.push_back(frameAt(double(number), number - 1000));
        q.addTimeStampedFrame(frames.back(), number);
    }
    EXPECT_TRUE(q.checkConsistency());
    EXPECT_EQ(q.count(), 200u);
    EXPECT_EQ(q.firstFrameNumber(), 1000u);
    EXPECT_EQ(q.lastFrameNumber(), 1199u);
    EXPECT_EQ(q.timeStampedFrameAtIndex(5)->timeStamp(), 1005.0);
    EXPECT_FALSE(q.timeStampedFrameAtIndex(200));
    EXPECT_FALSE(q.timeStampedFrameForFrameNumber(999));

    q.removeUpToFrameRecordingFrameNumber(50);
    EXPECT_EQ(q.firstFrameNumber(), 1050u);
    EXPECT_EQ(frames[0]->contentReferenceCounter() + frames[1]->contentReferenceCounter(), 1);
    q.removeLastFrame();
    EXPECT_EQ(q.lastFrameNumber(), 1198u);

    // Steady use: one in at the end, one out at the front; the ring does not grow.
    const size_t capacity = q.capacity();
    for (uint64_t n = 1199; n < 5000; ++n) {
        q.addTimeStampedFrame(frameAt(double(n), n), n);
        q.removeFirstFrame();
    }
    EXPECT_EQ(q.capacity(), capacity);
    EXPECT_EQ(q.count(), 149u);
    EXPECT_EQ(q.firstFrameNumber(), 4851u);
    EXPECT_TRUE(q.checkConsistency());
    q.removeAllObjects();
    EXPECT_TRUE(q.isEmpty());
}

TEST(BlockBufferPool, ReusesBlocksByExactSize)
{
    QLNBlockBufferPool pool;
    auto first = pool.createOrReuseBlockBufferOfSize(1 << 20);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->blockBufferSize(), size_t(1) << 20);
    EXPECT_EQ(first->pool(), &pool);
    ASSERT_TRUE(first->buffer());
    first->setRange({50, 25});
    first->addFrameIndexesInRange({60, 3});
    first->addFrameIndex(49); // outside the range: not kept
    EXPECT_EQ(first->framesIndexSet(), (std::vector<uint64_t>{60, 61, 62}));
    EXPECT_EQ(first->firstFrameIndex(), 60u);
    EXPECT_EQ(first->lastFrameIndex(), 62u);
    EXPECT_FALSE(first->isFull());
    first->addFrameIndexesInRange({50, 25});
    EXPECT_TRUE(first->isFull());

    first->incrementRefCount();
    EXPECT_FALSE(first->recyclable());
    first->decrementRefCount();
    first->decrementRefCount(); // never below 0
    EXPECT_EQ(first->refCount(), 0);
    first->recycle();
    EXPECT_EQ(pool.unusedBlockCount(), 1u);

    auto other = pool.createOrReuseBlockBufferOfSize(1 << 19);
    auto second = pool.createOrReuseBlockBufferOfSize(1 << 20);
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->range(), (engines::QLNFrameRange{0, 0}));
    EXPECT_TRUE(second->framesIndexSet().empty());
    EXPECT_FALSE(second->firstFrameIndex());
    EXPECT_EQ(pool.createdBlockCount(), 2u);
    EXPECT_NE(other, second);
    auto third = pool.createOrReuseBlockBufferOfSize(1 << 20);
    EXPECT_NE(third, second);
    EXPECT_EQ(pool.createdBlockCount(), 3u);
}

// A reader reserves the blocks its cache holds at most before it reads: those it then asks for are
// the reserved ones, until it asks for more than it reserved.
TEST(BlockBufferPool, ReservedBlocksAreHandedOutBeforeNewOnes)
{
    QLNBlockBufferPool pool;
    ASSERT_TRUE(pool.reserve(1 << 16, 3, 50));
    EXPECT_EQ(pool.createdBlockCount(), 3u);
    EXPECT_EQ(pool.unusedBlockCount(), 3u);
    ASSERT_TRUE(pool.reserve(1 << 16, 2, 50)); // has made as many already
    EXPECT_EQ(pool.createdBlockCount(), 3u);
    std::vector<engines::QLNBlockBufferRef> taken;
    for (int i = 0; i < 3; ++i) {
        taken.push_back(pool.createOrReuseBlockBufferOfSize(1 << 16));
        ASSERT_TRUE(taken.back());
        EXPECT_EQ(taken.back()->range(), (engines::QLNFrameRange{0, 0}));
        EXPECT_EQ(taken.back()->pool(), &pool);
        EXPECT_TRUE(taken.back()->buffer());
        taken.back()->setRange({uint64_t(i) * 50, 50});
        EXPECT_TRUE(taken.back()->framesIndexSet().empty());
    }
    EXPECT_EQ(pool.createdBlockCount(), 3u);
    EXPECT_EQ(pool.unusedBlockCount(), 0u);
    EXPECT_TRUE(pool.createOrReuseBlockBufferOfSize(1 << 16));
    EXPECT_EQ(pool.createdBlockCount(), 4u);
}

// A block in use keeps itself alive for the sample buffers over its memory.
TEST(BlockBufferPool, BlockInUseOutlivesItsOwner)
{
    std::weak_ptr<engines::QLNBlockBuffer> weak;
    {
        QLNBlockBufferPool pool;
        auto block = pool.createOrReuseBlockBufferOfSize(4096);
        block->incrementRefCount();
        block->setPool(nullptr);
        weak = block;
    }
    auto block = weak.lock();
    ASSERT_TRUE(block);
    block->decrementRefCount();
    block.reset();
    EXPECT_TRUE(weak.expired());
}
