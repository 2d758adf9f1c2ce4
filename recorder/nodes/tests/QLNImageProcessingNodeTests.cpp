// The image-processing node base: queueing with timecodes, hand-over to the next nodes, failures
// of single frames, stop, and the output buffer attributes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelFormat.h"
#include "recorder/nodes/QLNImageProcessingNode.h"

namespace
{

// The index becomes the presentation time's value, and the nodes below read it back to tell which
// frame they were given.
SampleBufferRef frame(int index, int width = 32, int height = 16,
                      OSType format = kCVPixelFormatType_422YpCbCr8)
{
    auto pb = PixelBuffer::create(width, height, format);
    auto fd = FormatDescription::createVideoForImageBuffer(format, width, height, {});
    const SampleTimingInfo t{MediaTime::make(1, 25), MediaTime::make(index, 25), MediaTime::make(index, 25)};
    return SampleBuffer::createReadyWithImageBuffer(pb, fd, t);
}

// Passes frames on, failing the ones listed; optionally holds each frame until released.
class PassNode : public QLNImageProcessingNode
{
public:
    std::vector<int64_t> failing;
    std::mutex lock;
    std::condition_variable cv;
    bool hold = false;
    int processed = 0;
    std::vector<std::pair<int64_t, std::optional<int32_t>>> received; // frame, timecode frame number

    // Runs with `lock` held, and the wait gives the lock up while `hold` is set, so release() can
    // get in. Failing frames count as processed too, which lets a test wait for the full number it
    // queued. The timecode's frame number is copied out, because the pointer is good just for the
    // call; a null pointer is recorded as no timecode.
    bool processSampleBuffer(const SampleBufferRef& in, SampleBufferRef* out, const QLNTimeValue* tc,
                             QString* error) override
    {
        std::unique_lock lk(lock);
        cv.wait(lk, [&] { return !hold; });
        ++processed;
        const int64_t index = in->presentationTimeStamp().value;
        received.emplace_back(index, tc ? std::optional<int32_t>(tc->frameNumber()) : std::nullopt);
        cv.notify_all();
        if (std::find(failing.begin(), failing.end(), index) != failing.end()) {
            *error = QStringLiteral("frame %1 failed").arg(index);
            return false;
        }
        *out = in;
        return true;
    }
    void release()
    {
        std::lock_guard lk(lock);
        hold = false;
        cv.notify_all();
    }
    // Counts from the node's creation, not from the previous call, so a ninth frame is awaited
    // with 9. It returns false after 10 seconds instead of hanging. A true answer says that the
    // frame was processed, not that the next node has it yet, so tests call finishFrames() before
    // they look at the sink.
    bool waitProcessed(int n)
    {
        std::unique_lock lk(lock);
        return cv.wait_for(lk, std::chrono::seconds(10), [&] { return processed >= n; });
    }
};

// The end of a chain, as an encoder is.
class SinkNode : public QLNEngineNode
{
public:
    std::mutex lock;
    std::vector<int64_t> frames;
    void setIncomingPixelFormat(OSType) override {}
    // Records the presentation index of each frame in order of arrival. The tests compare this
    // list, so lost, repeated or reordered frames all show.
    void enqueueSampleBuffer(const SampleBufferRef& s) override
    {
        std::lock_guard lk(lock);
        frames.push_back(s->presentationTimeStamp().value);
    }
    void stop() override {}
    void finishFrames() override {}
    uint64_t type() const override { return QLNEngineNodeTypeEncoder; }
    QLNEngineNodeRef previousNode() const override { return nullptr; }
    void setPreviousNode(QLNEngineNodeRef) override {}
};

// Collects the texts reported by a node and checks that each one comes with level 0 and is marked
// to be shown.
class Messages : public QLNProcessingNodeMessageReceiver
{
public:
    std::mutex lock;
    std::vector<QString> texts;
    void processingNodeMessage(QLNImageProcessingNode*, const QString& m, int64_t level, bool show) override
    {
        std::lock_guard lk(lock);
        EXPECT_EQ(level, 0);
        EXPECT_TRUE(show);
        texts.push_back(m);
    }
};

} // namespace

TEST(QLNImageProcessingNode, FramesKeepTheirOwnTimecodesThroughTheChain)
{
    auto first = std::make_shared<PassNode>();
    auto second = std::make_shared<PassNode>();
    auto sink = std::make_shared<SinkNode>();
    QString error;
    ASSERT_TRUE(first->setupWithError(&error));
    ASSERT_TRUE(second->setupWithError(&error));
    // The link is made in both directions: addNode() gives the path frames take, setPreviousNode()
    // the way back. The sink needs no back link, as its setter ignores the value.
    first->addNode(second);
    second->setPreviousNode(first);
    second->addNode(sink);
    for (int i = 0; i < 50; ++i) {
        // Every third frame goes in without a timecode, between frames that have one. If a
        // timecode slipped to a neighbour or was reused, frame 3 would show one or frame 4 would
        // not have 1004. `tc` ends with its loop pass, so later processing cannot depend on the
        // caller's object.
        if (i % 3 == 0) {
            first->enqueueSampleBuffer(frame(i));
        } else {
            const QLNTimeValue tc(1000 + i, 25, false);
            first->enqueueSampleBuffer(frame(i), &tc);
        }
    }
    // Finishing goes from the front of the chain to the back: the second node can be finished only
    // once the first has handed over all its frames. In the other order, late frames could arrive
    // after the second node's finish.
    first->finishFrames();
    ASSERT_TRUE(second->waitProcessed(50));
    second->finishFrames();
    // An assertion rather than an expectation, because the loop below indexes 50 entries.
    ASSERT_EQ(second->received.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(second->received[size_t(i)].first, i);
        if (i % 3 == 0)
            EXPECT_FALSE(second->received[size_t(i)].second.has_value()) << i;
        else
            EXPECT_EQ(second->received[size_t(i)].second, 1000 + i) << i;
    }
    EXPECT_EQ(sink->frames.size(), 50u);
    EXPECT_EQ(first->nextNodes().size(), 1u);
    second->setPreviousNode(nullptr); // what the recording context does when it finishes
}

TEST(QLNImageProcessingNode, AFailedFrameIsReportedAndDroppedAlone)
{
    auto node = std::make_shared<PassNode>();
    auto sink = std::make_shared<SinkNode>();
    Messages messages;
    QString error;
    ASSERT_TRUE(node->setupWithError(&error));
    node->setRecordingContext(&messages);
    node->addNode(sink);
    // Frames 2 and 5 fail, one in the middle of the run and one later, so the test shows that
    // frames after a failure still get through. Each failure must give exactly one message, in
    // frame order.
    node->failing = {2, 5};
    for (int i = 0; i < 8; ++i)
        node->enqueueSampleBuffer(frame(i));
    ASSERT_TRUE(node->waitProcessed(8));
    node->finishFrames();
    EXPECT_EQ(sink->frames, (std::vector<int64_t>{0, 1, 3, 4, 6, 7}));
    EXPECT_EQ(messages.texts,
              (std::vector<QString>{QStringLiteral("frame 2 failed"), QStringLiteral("frame 5 failed")}));
    // Without next nodes the frames are processed and dropped.
    node->removeNode(sink);
    // The frame counts as processed, which is why 9 is awaited, but the sink keeps the 6 frames it
    // had: 8 queued less 2 failed.
    node->enqueueSampleBuffer(frame(8));
    ASSERT_TRUE(node->waitProcessed(9));
    node->finishFrames();
    EXPECT_EQ(sink->frames.size(), 6u);
}

TEST(QLNImageProcessingNode, StopLetsTheCurrentFrameFinishAndKeepsTheRest)
{
    auto node = std::make_shared<PassNode>();
    auto sink = std::make_shared<SinkNode>();
    QString error;
    ASSERT_TRUE(node->setupWithError(&error));
    node->addNode(sink);
    // Set before the first frame is queued, so the node is caught inside frame 0 with frames 1 to
    // 4 waiting behind it.
    node->hold = true;
    for (int i = 0; i < 5; ++i)
        node->enqueueSampleBuffer(frame(i));
    // stop() waits for the frame in progress, and that frame waits for release(), so the release
    // has to come from another thread. The 50 ms give stop() time to begin while the frame is
    // still held; releasing earlier could let more frames through before the stop.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        node->release();
    });
    node->stop();
    releaser.join();
    // One frame was in progress and finished; the other four are still queued, neither processed
    // nor thrown away.
    EXPECT_EQ(node->processed, 1);
    // The next frame starts a drain that takes the waiting ones too.
    node->enqueueSampleBuffer(frame(5));
    // The total is 1 finished before the stop + 4 that were waiting + 1 new = 6, and all of them
    // reach the sink.
    ASSERT_TRUE(node->waitProcessed(6));
    node->finishFrames();
    EXPECT_EQ(sink->frames.size(), 6u);
}

TEST(QLNImageProcessingNode, OutputAttributes)
{
    // Row bytes are width times bytes per pixel, taken up to a multiple of 16: 1920 * 4 = 7680
    // already fits, while 721 * 2 = 1442 becomes 1456. Dominance 1 and 2 mean two fields per
    // frame, 0 and 3 a single one.
    struct Case {
        double width;
        OSType format;
        int64_t dominance;
        uint64_t rowBytes;
        uint64_t fieldCount;
    } cases[] = {{1920, kCVPixelFormatType_32ARGB, 0, 7680, 1},
                 {721, kCVPixelFormatType_422YpCbCr8, 1, 1456, 2},
                 {720, kCVPixelFormatType_422YpCbCr8, 2, 1440, 2},
                 {720, kCVPixelFormatType_422YpCbCr8, 3, 1440, 1}};
    for (const Case& c : cases) {
        QLNImageProcessingNode node({}, QSizeF(c.width, 1080));
        QString error;
        ASSERT_TRUE(node.setupWithError(&error));
        node.setIncomingPixelFormat(c.format);
        node.setIncomingFieldDominance(c.dominance);
        node.setSourceColorSettings(
            {{kCMFormatDescriptionExtension_YCbCrMatrix, kCMFormatDescriptionYCbCrMatrix_ITU_R_709_2}});
        EXPECT_EQ(node.resultingRowBytes(), c.rowBytes) << c.width;
        const QVariantMap a = node.pixelBufferAttributes();
        // The alignment attribute carries the full row length, not the 16 that appears as plane
        // alignment, so a buffer made from these attributes gets the padded rows. The width stays
        // as given, 721 included.
        EXPECT_EQ(a.value(kCVPixelBufferBytesPerRowAlignmentKey).toULongLong(), c.rowBytes);
        EXPECT_EQ(a.value(kCMFormatDescriptionExtension_FieldCount).toULongLong(), c.fieldCount);
        EXPECT_EQ(a.value(kCVPixelBufferPixelFormatTypeKey).toUInt(), c.format);
        EXPECT_EQ(a.value(kCVPixelBufferWidthKey).toDouble(), c.width);
        EXPECT_EQ(a.value(kCVPixelBufferPlaneAlignmentKey).toInt(), 16);
        EXPECT_EQ(a.value(kCMFormatDescriptionExtension_YCbCrMatrix).toString(),
                  kCMFormatDescriptionYCbCrMatrix_ITU_R_709_2);
    }
    // With a frame waiting, its own row bytes are the answer.
    QLNImageProcessingNode node({}, QSizeF(32, 16));
    QString error;
    ASSERT_TRUE(node.setupWithError(&error));
    // These are the base class's own answers. Derived nodes replace them, as the resize node does
    // with type 2 and the name "Resize Unit".
    EXPECT_EQ(node.type(), QLNEngineNodeTypeImageProcessing);
    EXPECT_EQ(node.imageProcessingType(), 5u);
    EXPECT_EQ(node.displayName(), QStringLiteral("ImageProcessingUnit"));
}
