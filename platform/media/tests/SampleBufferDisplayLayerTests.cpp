/*
 * Feeds small one-colour samples to a SampleBufferDisplayLayer and checks the BGRA drawings,
 * counters and handler calls that come back. An accepted sample becomes the current picture and is
 * reported to the picture-changed handler; renderBGRA then draws whatever is current at the size
 * asked for, or black when there is nothing. Drawings are shared pointers, and whether the caller
 * still holds one decides if its buffer may be used again, so the tests compare pointers as well
 * as pixels. Two tests enqueue from a second thread, and the last one looks up sublayers by name
 * without drawing.
 */
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "platform/media/FormatDescription.h"
#include "platform/media/SampleBufferDisplayLayer.h"

namespace
{

// A 2vuy picture of one colour (video-range Y, Cb, Cr).
SampleBufferRef picture(int w, int h, uint8_t y, uint8_t cb, uint8_t cr, int64_t frame = 0)
{
    auto pb = PixelBuffer::create(w, h, kCVPixelFormatType_422YpCbCr8);
    pb->lockBaseAddress();
    for (int row = 0; row < h; ++row) {
        uint8_t* p = pb->baseAddress() + size_t(row) * pb->bytesPerRow();
        // Two pixels are written per step, so w has to be even.
        for (int x = 0; x < w; x += 2) {
            p[x * 2 + 0] = cb;
            p[x * 2 + 1] = y;
            p[x * 2 + 2] = cr;
            p[x * 2 + 3] = y;
        }
    }
    pb->unlockBaseAddress();
    auto fd = FormatDescription::createVideoForImageBuffer(kCVPixelFormatType_422YpCbCr8, w, h, {});
    // One frame lasts 1/25 s and is presented at frame/25, so frame 1 starts at 40 ms. The decode
    // time is left invalid.
    SampleTimingInfo t{MediaTime::make(1, 25), MediaTime::make(frame, 25), kCMTimeInvalid};
    return SampleBuffer::createReadyWithImageBuffer(pb, fd, t);
}

// BGRA bytes of one pixel.
std::array<uint8_t, 4> pixel(const PixelBuffer& b, int x, int y)
{
    const uint8_t* p = b.baseAddress() + size_t(y) * b.bytesPerRow() + size_t(x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(SampleBufferDisplayLayer, EmptyIsOpaqueBlackAndShowsTheNewestPicture)
{
    auto layer = SampleBufferDisplayLayer::create();
    EXPECT_FALSE(layer->hasImage());
    auto black = layer->renderBGRA(QSize(8, 6));
    ASSERT_TRUE(black);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(pixel(*black, x, y), (std::array<uint8_t, 4>{0, 0, 0, 255}));
    // A default QSize is invalid (-1 by -1), and it yields no drawing at all, not an empty one.
    EXPECT_EQ(layer->renderBGRA(QSize()), nullptr);

    std::vector<SampleBufferRef> changes;
    layer->setPictureChangedHandler([&](const SampleBufferRef& s) { changes.push_back(s); });
    auto red = picture(64, 36, 63, 102, 240, 0);
    auto white = picture(64, 36, 235, 128, 128, 1);
    layer->enqueueSampleBuffer(red);
    layer->enqueueSampleBuffer(white);
    // A null sample and a sample without an image are both refused: they raise refusedCount only,
    // reach no handler and leave the white picture current.
    layer->enqueueSampleBuffer(nullptr);
    layer->enqueueSampleBuffer(SampleBuffer::createReadyWithOneSample(nullptr, nullptr, {}, 0));
    EXPECT_EQ(layer->currentSampleBuffer(), white);
    EXPECT_EQ(layer->enqueuedCount(), 2u);
    EXPECT_EQ(layer->refusedCount(), 2u);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0], red);
    EXPECT_EQ(changes[1], white);

    // 16:9 into a square: white across the middle, black bars above and below.
    auto drawn = layer->renderBGRA(QSize(32, 32));
    ASSERT_TRUE(drawn);
    const auto mid = pixel(*drawn, 16, 16);
    EXPECT_GT(mid[0], 240);
    EXPECT_GT(mid[1], 240);
    EXPECT_GT(mid[2], 240);
    EXPECT_EQ(mid[3], 255);
    EXPECT_EQ(pixel(*drawn, 16, 1), (std::array<uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_EQ(pixel(*drawn, 16, 30), (std::array<uint8_t, 4>{0, 0, 0, 255}));
    // Unchanged picture and size: the same drawing.
    EXPECT_EQ(layer->renderBGRA(QSize(32, 32)), drawn);
}

TEST(SampleBufferDisplayLayer, FlushKeepsThePictureAndFlushAndRemoveImageGoesBlack)
{
    auto layer = SampleBufferDisplayLayer::create();
    std::vector<SampleBufferRef> changes;
    layer->setPictureChangedHandler([&](const SampleBufferRef& s) { changes.push_back(s); });
    auto white = picture(16, 16, 235, 128, 128);
    layer->enqueueSampleBuffer(white);
    layer->flush();
    EXPECT_EQ(layer->currentSampleBuffer(), white);
    auto shown = layer->renderBGRA(QSize(16, 16));
    ASSERT_TRUE(shown);
    EXPECT_GT(pixel(*shown, 8, 8)[1], 240);

    // Removing a picture is reported to the handler as a null sample, whereas the plain flush
    // above reports nothing. Both kinds of flush raise flushCount.
    layer->flushAndRemoveImage();
    EXPECT_FALSE(layer->hasImage());
    EXPECT_EQ(layer->flushCount(), 2u);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1], nullptr);
    auto black = layer->renderBGRA(QSize(16, 16));
    ASSERT_TRUE(black);
    EXPECT_NE(black, shown); // the painter may still hold the old drawing
    EXPECT_EQ(pixel(*black, 8, 8), (std::array<uint8_t, 4>{0, 0, 0, 255}));
    // shown is still held here, so going black must not have drawn over its pixels.
    EXPECT_EQ(pixel(*shown, 8, 8)[1] > 240, true);
    // Again on an empty layer: no second report.
    layer->flushAndRemoveImage();
    EXPECT_EQ(changes.size(), 2u);

    layer->setAnchorPoint(QPointF(0, 0));
    layer->setFrame(QRectF(0, 0, 320, 180));
    layer->setAutoresizingMask(63);
    EXPECT_EQ(layer->anchorPoint(), QPointF(0, 0));
    EXPECT_EQ(layer->frame(), QRectF(0, 0, 320, 180));
    EXPECT_EQ(layer->autoresizingMask(), 63u);
    EXPECT_EQ(layer->backgroundColor(), SampleBufferDisplayLayer::kBlackBackground);
}

// A painter that keeps the newest drawing until the next is ready: two buffers taken in turn,
// never the one it holds; a painter still holding both gets a new one.
TEST(SampleBufferDisplayLayer, DrawingsAlternateBetweenTwoBuffersWhileThePainterHoldsTheNewest)
{
    auto layer = SampleBufferDisplayLayer::create();
    std::vector<SampleBufferRef> pictures{picture(64, 36, 235, 128, 128), picture(64, 36, 16, 128, 128)};
    std::shared_ptr<PixelBuffer> held;
    // Raw pointers, kept only to compare identities; they own nothing, so they do not stop the
    // layer from using a buffer again.
    std::vector<PixelBuffer*> buffers;
    for (int i = 0; i < 6; ++i) {
        layer->enqueueSampleBuffer(pictures[size_t(i % 2)]);
        std::shared_ptr<PixelBuffer> d = layer->renderBGRA(QSize(64, 36));
        ASSERT_TRUE(d);
        EXPECT_NE(d, held);
        const uint8_t g = pixel(*d, 32, 18)[1];
        EXPECT_EQ(g > 240, i % 2 == 0) << i;
        if (held) { // the drawing held until now keeps its picture
            EXPECT_EQ(pixel(*held, 32, 18)[1] > 240, i % 2 == 1) << i;
        }
        buffers.push_back(d.get());
        // Moving d in drops the previous drawing, which frees its buffer for the next round. Round
        // 0 draws in one buffer, round 1 in a second because the first is held, and round 2 is
        // back in the first.
        held = std::move(d);
    }
    for (size_t i = 2; i < buffers.size(); ++i)
        EXPECT_EQ(buffers[i], buffers[i - 2]) << i;

    std::shared_ptr<PixelBuffer> older = layer->renderBGRA(QSize(64, 36)); // unchanged: the same
    EXPECT_EQ(older, held);
    layer->enqueueSampleBuffer(pictures[0]);
    std::shared_ptr<PixelBuffer> newer = layer->renderBGRA(QSize(64, 36));
    layer->enqueueSampleBuffer(pictures[1]);
    // older and newer still hold both buffers, so this drawing needs a third one, and newer must
    // stay white.
    std::shared_ptr<PixelBuffer> third = layer->renderBGRA(QSize(64, 36));
    EXPECT_NE(third, older);
    EXPECT_NE(third, newer);
    EXPECT_LT(pixel(*third, 32, 18)[1], 5);
    EXPECT_GT(pixel(*newer, 32, 18)[1], 240);
}

// A producer queues while the interface thread draws: every drawing is of a whole picture.
TEST(SampleBufferDisplayLayer, QueuingFromAnotherThreadWhileDrawing)
{
    auto layer = SampleBufferDisplayLayer::create();
    std::vector<SampleBufferRef> pictures{picture(64, 36, 235, 128, 128), picture(64, 36, 16, 128, 128)};
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 0; i < 400; ++i) {
            layer->enqueueSampleBuffer(pictures[size_t(i % 2)]);
            // Runs at i = 0, 50 and so on up to 350. A drawing made just after it is black, which
            // the check below accepts like the dark picture.
            if (i % 50 == 0)
                layer->flushAndRemoveImage();
        }
        done = true;
    });
    int drawings = 0;
    // Goes on for at least 10 drawings, even if the producer has finished before the first.
    while (!done.load() || drawings < 10) {
        auto d = layer->renderBGRA(QSize(64, 36));
        ASSERT_TRUE(d);
        const uint8_t g = pixel(*d, 32, 18)[1];
        // The pictures are either white or black, so a green value in between would mean that a
        // drawing mixed two of them.
        EXPECT_TRUE(g < 5 || g > 240) << int(g);
        ++drawings;
    }
    producer.join();
    // Read after the join, when the count is final. Flushing does not reset it.
    EXPECT_EQ(layer->enqueuedCount(), 400u);
}

} // namespace

// A handler's owner goes once it has cleared the handler: clearing waits for a call in flight on
// another thread, and a handler may replace itself without blocking.
TEST(SampleBufferDisplayLayer, ClearingTheHandlerWaitsForACallInFlight)
{
    auto layer = SampleBufferDisplayLayer::create();
    std::atomic<bool> entered{false}, release{false}, finished{false};
    layer->setPictureChangedHandler([&](const SampleBufferRef&) {
        entered = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        finished = true;
    });
    std::thread producer([&] { layer->enqueueSampleBuffer(picture(16, 16, 235, 128, 128)); });
    // Clearing may begin only once the handler is running; otherwise there would be no call in
    // flight to wait for.
    while (!entered)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Must come before the clearing: the handler loops until release is set, and clearing waits
    // for the handler, so the other order would never end. The handler's further 20 ms give the
    // clearing time to overlap with it.
    release = true;
    layer->setPictureChangedHandler({});
    // Checked before the join, so it is the clearing that waited and not the join.
    EXPECT_TRUE(finished);
    producer.join();

    int calls = 0;
    layer->setPictureChangedHandler([&](const SampleBufferRef&) {
        ++calls;
        // Clearing from inside the handler must not wait for the very call it is made from. The
        // count is raised first, so nothing captured is used once the handler has been replaced,
        // and the second sample finds no handler.
        layer->setPictureChangedHandler({});
    });
    layer->enqueueSampleBuffer(picture(16, 16, 235, 128, 128));
    layer->enqueueSampleBuffer(picture(16, 16, 235, 128, 128));
    EXPECT_EQ(calls, 1);
}

// A direct sublayer of the name comes before a deeper one found first in order; a layer takes
// values only for the keys it answers.
TEST(DisplaySublayer, FindsByNameDirectFirstThenDepthFirst)
{
    auto deep = std::make_shared<DisplaySublayer>(QStringLiteral("target"), QStringList{});
    auto deeper = std::make_shared<DisplaySublayer>(QStringLiteral("inner"), QStringList{});
    // Holds deeper before deep, so finding "target" below it means passing over a child with
    // another name.
    auto first = std::make_shared<DisplaySublayer>(QStringLiteral("a"), QStringList{},
                                                   std::vector<DisplaySublayerRef>{deeper, deep});
    auto direct =
        std::make_shared<DisplaySublayer>(QStringLiteral("target"), QStringList{QStringLiteral("k")});
    // first comes earlier and has a "target" inside, yet the direct one is returned: the given
    // list is searched before any descent.
    EXPECT_EQ(DisplaySublayer::sublayerWithName({first, direct}, QStringLiteral("target")), direct);
    EXPECT_EQ(DisplaySublayer::sublayerWithName({first}, QStringLiteral("target")), deep);
    EXPECT_EQ(DisplaySublayer::sublayerWithName({first}, QStringLiteral("inner")), deeper);
    EXPECT_FALSE(DisplaySublayer::sublayerWithName({first, direct}, QStringLiteral("none")));
    EXPECT_TRUE(direct->setValue(QStringLiteral("k"), true));
    // deep was made with an empty key list, so it refuses the value and keeps nothing.
    EXPECT_FALSE(deep->setValue(QStringLiteral("k"), true));
    EXPECT_FALSE(deep->value(QStringLiteral("k")).isValid());
    const auto layer = SampleBufferDisplayLayer::create();
    ASSERT_EQ(layer->sublayers().size(), 1u);
    EXPECT_TRUE(layer->sublayerWithName(QStringLiteral("internal-videolayer"))
                    ->answers(QStringLiteral("allowsDisplayCompositing")));
}
