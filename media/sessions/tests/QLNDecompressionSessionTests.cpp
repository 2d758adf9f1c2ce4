// Reading and decoding driven through a made-up reader and decoder: the reports in order, the
// budgets, replacements for frames that fail, the reorder walk's faults, the reading back-off,
// and stop and discard.
#include "media/sessions/tests/FakeMedia.h"
#include "media/sessions/tests/SessionTestSupport.h"

#include <future>
#include <tuple>

namespace
{

using namespace sessiontest;

struct FakePlayer : Player {
    FakeReader* reader = nullptr;
    FakeDecoder* decoder = nullptr;

    bool openFake(std::unique_ptr<FakeReader> r, std::unique_ptr<FakeDecoder> d, bool start = true)
    {
        reader = r.get();
        decoder = d.get();
        auto holder = std::make_shared<std::unique_ptr<FakeDecoder>>(std::move(d));
        session = TestSession::make(std::move(r), &delegate, [holder](QLNAssetReader*) {
            return std::unique_ptr<QLNDecoderProtocol>(std::move(*holder));
        });
        return configure(start);
    }
    // Delivers every frame; the first byte of each picture (its request number) in order.
    std::vector<int> playAll(int limit = 200)
    {
        std::vector<int> seen;
        for (int k = 0; k < limit && !session->isFinishedPlaying(); ++k)
            if (SampleBufferRef f = pull(false).frame)
                seen.push_back(uint8_t(pictureBytes(f).at(0)));
        return seen;
    }
};

TEST(QLNDecompressionSession, NoReaderIsInvalidAndRefusesBuffering)
{
    RecordingDelegate delegate;
    auto session = TestSession::make(nullptr, &delegate);
    ASSERT_TRUE(delegate.waitFor("initialized"));
    EXPECT_EQ(session->status(), QLNSessionBase::kStatusInitialized);
    EXPECT_EQ(session->content(), QLNSessionBase::kContentNone);
    EXPECT_EQ(session->validationErrorReasonString(), "Failed to create AssetReader");
    EXPECT_FALSE(session->isValid());
    EXPECT_FALSE(session->startBuffering());
    EXPECT_EQ(session->nextVideoSampleBuffer(), nullptr);
    session->discard();
    session->delegateQueue()->sync([] {});
}

TEST(QLNDecompressionSession, ReportsComeInOrderAndEveryFramePlaysOnce)
{
    FakePlayer p;
    // More frames than the read-ahead holds, so reading ends only as the pulls go on.
    ASSERT_TRUE(p.openFake(std::make_unique<FakeReader>(300), std::make_unique<FakeDecoder>()));
    const std::vector<int> seen = p.playAll(400);
    ASSERT_EQ(seen.size(), 300u);
    for (size_t k = 0; k < seen.size(); ++k)
        ASSERT_EQ(seen[k], int(k % 256)) << k;
    EXPECT_EQ(p.session->status(), QLNSessionBase::kStatusFinishedPlaying);
    ASSERT_TRUE(p.delegate.waitFor("decompressedAll"));
    EXPECT_EQ(p.delegate.events(), (QStringList{"initialized", "ready", "readAll", "decompressedAll"}));
    EXPECT_EQ(p.session->linesContaining("Frame may be missing"), 0);
}

TEST(QLNDecompressionSession, BudgetsFollowTheShareAndTheFramesNeeded)
{
    FakePlayer p;
    auto d = std::make_unique<FakeDecoder>();
    d->needed = 5;
    ASSERT_TRUE(p.openFake(std::make_unique<FakeReader>(400), std::move(d), false));
    p.session->setReadAheadBufferInSeconds(8);
    p.session->setAllowedBufferPercentage(0.01); // before the start: reading begins small
    ASSERT_TRUE(p.session->startBuffering());
    p.session->setAllowedBufferPercentage(0.01); // 0.08 s: less than 5 frames
    EXPECT_DOUBLE_EQ(p.session->allowedReadAheadBufferDuration().seconds(), 0.2);
    EXPECT_DOUBLE_EQ(p.session->allowedDecodeAheadBufferDuration().seconds(), 0.2);
    // Reading stops at the budget.
    ASSERT_TRUE(waitUntil([&] { return p.session->currentReadAheadInSeconds() >= 0.2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(p.session->numberOfFramesRead(), 8);
    p.session->setAllowedBufferPercentage(1.0);
    EXPECT_DOUBLE_EQ(p.session->allowedReadAheadBufferDuration().seconds(), 8.0);
    EXPECT_DOUBLE_EQ(p.session->allowedDecodeAheadBufferDuration().seconds(), 1.6);
    ASSERT_TRUE(waitUntil([&] { return p.session->numberOfFramesRead() >= 150; }));
}

// A decoder with a delay (frame threads, reordering) answers a sample only once more have come,
// and a scrub's flush drops what it holds. However many it holds, even more than the whole 1 s
// read-ahead, the session becomes ready by itself and plays every frame once in order.
TEST(QLNDecompressionSession, ADecoderHoldingFramesBackStillGetsTheSessionReady)
{
    struct DelayingDecoder : FakeDecoder {
        size_t delay = 0;
        std::deque<std::tuple<SampleBufferRef, bool, CompletionHandler>> held;
        void decodeSampleBuffer(const SampleBufferRef& s, bool show, const CompletionHandler& done) override
        {
            held.emplace_back(s, show, done);
            if (held.size() > delay)
                answerOldest();
        }
        void answerOldest()
        {
            auto [s, show, done] = std::move(held.front());
            held.pop_front();
            FakeDecoder::decodeSampleBuffer(s, show, done);
        }
        void finish() override
        {
            while (!held.empty())
                answerOldest();
        }
        void flush() override { held.clear(); }
    };
    for (size_t delay : {size_t(0), size_t(15), size_t(40)}) {
        SCOPED_TRACE(delay);
        FakePlayer p;
        auto d = std::make_unique<DelayingDecoder>();
        d->delay = delay;
        d->needed = 15;
        ASSERT_TRUE(p.openFake(std::make_unique<FakeReader>(100), std::move(d), false));
        p.session->setReadAheadBufferInSeconds(1.0);
        ASSERT_TRUE(p.session->startBuffering());
        ASSERT_TRUE(p.delegate.waitFor("ready", 1, std::chrono::seconds(10)));
        EXPECT_GE(p.session->decodeAheadFrameCount(), 15);
        EXPECT_LT(p.session->status(), QLNSessionBase::kStatusFinishedReading); // not the end's doing
        const std::vector<int> seen = p.playAll();
        ASSERT_EQ(seen.size(), 100u);
        for (size_t k = 0; k < seen.size(); ++k)
            ASSERT_EQ(seen[k], int(k)) << k;
    }
}

// The render thread asks for the read-ahead and sets the budgets every frame: none of that may
// wait while the decoding queue holds the decoded frames' queue (here stopped inside its trigger,
// as a thread holding the lock can be stopped by the scheduler). Reading and decoding go on after.
TEST(QLNDecompressionSession, TheRenderThreadsCallsDoNotWaitForTheDecodingQueue)
{
    // The first decode waits for the trigger to be in place.
    struct GatedDecoder : FakeDecoder {
        std::shared_future<void> gate;
        void decodeSampleBuffer(const SampleBufferRef& s, bool show, const CompletionHandler& done) override
        {
            gate.wait_for(std::chrono::seconds(20));
            FakeDecoder::decodeSampleBuffer(s, show, done);
        }
    };
    std::promise<void> open, release;
    auto stopped = std::make_shared<std::promise<void>>(); // shared with the trigger, as fired
    std::shared_future<void> released = release.get_future().share();
    auto decoder = std::make_unique<GatedDecoder>();
    decoder->gate = open.get_future().share();
    FakePlayer p;
    ASSERT_TRUE(p.openFake(std::make_unique<FakeReader>(400), std::move(decoder), false));
    p.session->setAllowedBufferPercentage(0.1); // decodes 4 frames ahead
    ASSERT_TRUE(p.session->startBuffering());
    // Shared with the trigger, which outlives a failed check.
    auto fired = std::make_shared<std::atomic<bool>>(false);
    std::future<void> stoppedThere = stopped->get_future();
    BufferQueue::TriggerToken token = 0;
    ASSERT_EQ(p.session->uncompressedBufferQueue()->installTriggerWithIntegerThreshold(
                  [fired, stopped, released](BufferQueue::TriggerToken) {
                      if (fired->exchange(true))
                          return;
                      stopped->set_value();
                      released.wait_for(std::chrono::seconds(20));
                  },
                  BufferQueue::kCMBufferQueueTrigger_WhenBufferCountBecomesGreaterThan, 3, &token),
              0);
    open.set_value();
    ASSERT_EQ(stoppedThere.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto render = std::async(std::launch::async, [&] {
        const double ahead = p.session->currentReadAheadInSeconds();
        p.session->setAllowedBufferPercentage(0.5);
        p.session->setAllowedBufferPercentage(1.0);
        return std::make_pair(ahead, p.session->decodeAheadFrameCount());
    });
    const bool answered = render.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    release.set_value();
    ASSERT_TRUE(answered);
    const auto [ahead, decoded] = render.get();
    EXPECT_EQ(decoded, 4); // the frame whose arrival stopped the queue counts
    EXPECT_GE(ahead, 4 / 25.0);
    ASSERT_TRUE(waitUntil([&] { return p.session->numberOfFramesRead() >= 150; }));
    p.session->uncompressedBufferQueue()->removeTrigger(token);
}

TEST(QLNDecompressionSession, ShareSetBeforeLoadingIsAppliedAtInitialisation)
{
    FakePlayer p;
    auto reader = std::make_unique<FakeReader>(50);
    auto holder = std::make_shared<std::unique_ptr<FakeDecoder>>(std::make_unique<FakeDecoder>());
    // The session loads at creation; the share comes before the report is handled.
    p.session = TestSession::make(std::move(reader), &p.delegate, [holder](QLNAssetReader*) {
        return std::unique_ptr<QLNDecoderProtocol>(std::move(*holder));
    });
    p.session->setAllowedBufferPercentage(0.5);
    ASSERT_TRUE(p.delegate.waitFor("initialized"));
    EXPECT_DOUBLE_EQ(p.session->allowedReadAheadBufferDuration().seconds(), 4.0);
}

TEST(QLNDecompressionSession, FailedFramesAreReplaced)
{
    // The first frame fails: black in its place; frames 5 and 6 fail: duplicates of frame 4.
    FakePlayer p;
    auto d = std::make_unique<FakeDecoder>();
    d->failing = {0, 5, 6};
    ASSERT_TRUE(p.openFake(std::make_unique<FakeReader>(10), std::move(d)));
    std::vector<SampleBufferRef> frames;
    for (int k = 0; k < 40 && !p.session->isFinishedPlaying(); ++k)
        if (SampleBufferRef f = p.pull(false).frame)
            frames.push_back(f);
    ASSERT_EQ(frames.size(), 10u);
    const QByteArray black = pictureBytes(frames[0]);
    ASSERT_FALSE(black.isEmpty());
    EXPECT_EQ(uint8_t(black[0]), 0x80); // 2vuy black: chroma 128, luma 16
    EXPECT_EQ(uint8_t(black[1]), 0x10);
    for (int k = 1; k < 10; ++k)
        EXPECT_EQ(frames[size_t(k)]->presentationTimeStamp(), MediaTime::make(k, 25)) << k;
    EXPECT_EQ(uint8_t(pictureBytes(frames[5]).at(0)), 4);
    EXPECT_EQ(uint8_t(pictureBytes(frames[6]).at(0)), 4);
    EXPECT_EQ(uint8_t(pictureBytes(frames[7]).at(0)), 7);
    EXPECT_EQ(
        p.session->linesContaining("1 \"fake\": Error: Frame 5 could not be decoded. Frame 4 got duplicated"),
        1);
    EXPECT_EQ(p.session->linesContaining("Error: Decoding frame produced an error: made to fail"), 2);
    EXPECT_EQ(p.session->linesContaining("Error occurred again"), 1);
    EXPECT_EQ(p.session->linesContaining("Decompression now successful - 1 frames were not decoded"), 1);
    EXPECT_EQ(p.session->linesContaining("Decompression now successful - 2 frames were not decoded"), 1);
}

TEST(QLNDecompressionSession, ReorderWalkEndsWithoutDurationsAndResynchronisesOnAJump)
{
    // Packets without durations whose decode times run two frames ahead: the walk advances by
    // the natural frame duration.
    {
        FakePlayer p;
        auto r = std::make_unique<FakeReader>(20);
        for (size_t i = 0; i < r->timings.size(); ++i) {
            r->timings[i].duration = MediaTime::make(0, 25);
            r->timings[i].decodeTimeStamp = MediaTime::make(int64_t(i) + 2, 25);
        }
        auto d = std::make_unique<FakeDecoder>();
        d->zeroDuration = true;
        ASSERT_TRUE(p.openFake(std::move(r), std::move(d)));
        std::vector<int> seen;
        for (int k = 0; k < 20; ++k)
            if (SampleBufferRef f = p.pull(false).frame)
                seen.push_back(uint8_t(pictureBytes(f).at(0)));
        ASSERT_GE(seen.size(), 19u);
        for (size_t k = 0; k < seen.size(); ++k)
            EXPECT_EQ(seen[k], int(k));
    }
    // A live stream's jump of 1000 frames: one line, no walk through the gap.
    {
        FakePlayer p;
        auto r = std::make_unique<FakeReader>(20);
        for (size_t i = 10; i < r->timings.size(); ++i)
            r->timings[i].presentationTimeStamp = r->timings[i].decodeTimeStamp =
                MediaTime::make(int64_t(i) + 1000, 25);
        ASSERT_TRUE(p.openFake(std::move(r), std::make_unique<FakeDecoder>()));
        EXPECT_EQ(p.playAll().size(), 20u);
        EXPECT_EQ(p.session->linesContaining("Presentation time jumped by 40.040s"), 1);
        EXPECT_LE(p.session->linesContaining("Frame may be missing"), 1);
    }
}

TEST(QLNDecompressionSession, FramesWithoutTimeFillTheGapsInOrder)
{
    FakePlayer p;
    auto r = std::make_unique<FakeReader>(10);
    auto d = std::make_unique<FakeDecoder>();
    d->withoutPTS = {4};
    ASSERT_TRUE(p.openFake(std::move(r), std::move(d)));
    EXPECT_EQ(p.playAll(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(p.session->linesContaining("Warning: Reordering a frame at 4"), 1);
}

TEST(QLNDecompressionSession, ReadingBacksOffWhileNothingComesAndStopsAtOnce)
{
    using namespace std::chrono;
    FakePlayer p;
    auto r = std::make_unique<FakeReader>(2);
    r->neverEnds = true;
    ASSERT_TRUE(p.openFake(std::move(r), std::make_unique<FakeDecoder>()));
    // A loaded machine only makes the asks fewer: the bounds hold for however long the window is.
    const auto start = steady_clock::now();
    const int64_t before = p.reader->calls.load();
    EXPECT_TRUE(waitUntil([&] { return p.reader->calls.load() - before >= 20; }, seconds(60)))
        << "still asking";
    std::this_thread::sleep_for(milliseconds(200));
    const int64_t asked = p.reader->calls.load() - before;
    const double ms = duration<double, std::milli>(steady_clock::now() - start).count();
    // The two frames, the first waits of 1 to 4 ms, then one ask every 5 ms at most.
    EXPECT_LE(asked, int64_t(ms / 5) + 10) << "in " << ms << " ms";
    p.session->stopBuffering();
    const int64_t stopped = p.reader->calls.load();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    p.session->readingQueue()->async([ended] { ended->store(true); });
    EXPECT_TRUE(waitUntil([&] { return ended->load(); }, seconds(60))) << "the reading loop ended";
    EXPECT_LE(p.reader->calls.load() - stopped, 1) << "at most the ask under way";
    EXPECT_EQ(p.session->status(), QLNSessionBase::kStatusIdle);
}

TEST(QLNDecompressionSession, DiscardReturnsAfterTheTimeOutWhileTheDecoderHangs)
{
    FakePlayer p;
    auto d = std::make_unique<FakeDecoder>();
    auto hang = std::make_shared<dispatch::Semaphore>(0);
    d->hang = hang;
    ASSERT_TRUE(p.openFake(std::make_unique<FakeReader>(30), std::move(d)));
    std::weak_ptr<TestSession> weak = p.session;
    const auto start = std::chrono::steady_clock::now();
    p.session->discard();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 9.9);
    EXPECT_LT(waited, 15.0); // the time-out, not the decoder: it hangs until the end
    EXPECT_EQ(p.session->linesContaining("0 !!! Decoder invalidate timeout. fake"), 1);
    EXPECT_EQ(p.session->status(), QLNSessionBase::kStatusAborted);
    // The pending teardown keeps the session alive until the decoder returns.
    p.session->delegateQueue()->sync([] {});
    p.session.reset();
    EXPECT_FALSE(weak.expired());
    hang->signal();
    EXPECT_TRUE(waitUntil([&] { return weak.expired(); }, std::chrono::seconds(5)));
}

TEST(QLNDecompressionSession, OutPointBehindThePlayHeadFinishesAtOnce)
{
    FakePlayer p;
    ASSERT_TRUE(p.openFake(std::make_unique<FakeReader>(100), std::make_unique<FakeDecoder>()));
    for (int k = 0; k < 20; ++k)
        ASSERT_TRUE(p.pull(false).frame);
    p.session->updateOutPoint(0.4); // the play head is at 0.76 s
    EXPECT_EQ(p.session->status(), QLNSessionBase::kStatusFinishedPlaying);
    EXPECT_TRUE(p.session->isFinishedPlaying());
    EXPECT_EQ(p.session->remainingTime(), kCMTimeZero);
}

TEST(QLNDecompressionSession, ScrubInStatusTwoOnlyWritesItsLine)
{
    FakePlayer p;
    ASSERT_TRUE(p.openFake(std::make_unique<FakeReader>(10), std::make_unique<FakeDecoder>(), false));
    p.session->scrubToTime(1.0, true, true);
    EXPECT_EQ(p.session->linesContaining("2 fake: Scrub request while status is Initialized "), 1);
    EXPECT_EQ(p.session->status(), QLNSessionBase::kStatusInitialized);
}

} // namespace
