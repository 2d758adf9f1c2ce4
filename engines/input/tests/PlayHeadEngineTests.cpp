// The engine's answers to the play head and to its outputs, over records made in memory: the
// distance rule, paused ranges, audio and captions by rate, the rounding pair, steps, decoding
// through the reader, and the outputs' bounded pull.
#include <gtest/gtest.h>
#include <optional>

#include "engines/input/tests/PlayHeadTestSupport.h"
#include "platform/audio/NullAudioDeviceBackend.h"

using namespace playheadtest;
using InputEngine = engines::QLNVantrelInputEngine;

namespace
{

std::unique_ptr<InputEngine> engineWithRecords(const std::vector<uint64_t>& streamTimes,
                                               bool withPictures = true)
{
    auto engine = std::make_unique<InputEngine>(QLNVideoInputRef(), nullptr, nullptr);
    engine->setDisplayMode(QLNDisplayMode::displayModeWithName("1080p25"));
    uint64_t recording = 0;
    for (uint64_t n : streamTimes)
        engine->addTimeStampedFrame(record(n, recording++, withPictures), n, true);
    return engine;
}

std::vector<uint64_t> range(uint64_t first, uint64_t last)
{
    std::vector<uint64_t> v;
    for (uint64_t n = first; n <= last; ++n)
        v.push_back(n);
    return v;
}

// An archive session: a play waits for its engines.
struct ArchiveSession : engines::QLNEngineControllerSession {
    uint64_t mode() const override { return 1; }
    void inUseInputEngines(std::vector<QLNVantrelInputEngineRef>& engines) const override { engines.clear(); }
    std::vector<::QLNVantrelInputEngine*> inputEngines() const override { return {}; }
    double updateOldestEnginesTimestamp() override { return 0; }
};

} // namespace

TEST(PlayHeadRequest, ARecordServesUpToThreeFramesAway)
{
    std::vector<uint64_t> times = range(0, 9);
    for (uint64_t n : range(20, 29))
        times.push_back(n);
    auto engine = engineWithRecords(times);
    LogCapture log;

    // 2.5 frames after record 9: served by it.
    Answer a = request(*engine, 11.5 * 0.04);
    ASSERT_TRUE(a.answered);
    EXPECT_TRUE(a.success);
    ASSERT_TRUE(a.rendered);
    EXPECT_EQ(a.rendered->tsFrameNumber(), 9u);
    EXPECT_TRUE(a.rendered->videoSampleBuffer());

    // 3.5 frames from the nearest record: an empty frame and NO with its text.
    a = request(*engine, 12.5 * 0.04);
    ASSERT_TRUE(a.answered);
    EXPECT_FALSE(a.success);
    ASSERT_TRUE(a.rendered);
    EXPECT_FALSE(a.rendered->videoSampleBuffer());
    EXPECT_FALSE(a.rendered->smpteTimecode());
    EXPECT_EQ(a.rendered->tsFrameNumber(), 12u);
    EXPECT_TRUE(log.contains(QStringLiteral("No Frame for timestamp 0.500")));

    // Before the session's start: no frame, never a frame far in the future.
    a = request(*engine, -0.5);
    EXPECT_FALSE(a.success);
    EXPECT_FALSE(a.rendered->videoSampleBuffer());
}

TEST(PlayHeadRequest, APausedRangeGivesEmptyFramesWithOneLineEachWay)
{
    auto engine = engineWithRecords(range(0, 9));
    for (uint64_t n : range(10, 199))
        engine->addTimeStampedFrame(record(n + 100, n, true), n + 100, true);
    QLNIndexSet paused;
    paused.addIndexesInRange({10, 100});
    engine->addPausedFrameTimeStampIndexes(paused);
    LogCapture log;
    for (uint64_t n : {8, 9, 30, 31, 32, 60, 150, 151}) {
        const Answer a = request(*engine, double(n) * 0.04);
        ASSERT_TRUE(a.answered);
        const bool inPause = n >= 10 && n < 110;
        EXPECT_EQ(a.success, !inPause) << n;
        EXPECT_EQ(a.rendered->videoSampleBuffer() == nullptr, inPause) << n;
    }
    int entering = 0, leaving = 0;
    for (const auto& line : log.lines) {
        entering += line.text.contains(QStringLiteral("Entering"));
        leaving += line.text.contains(QStringLiteral("Leaving"));
        // Inside the pause the completion carries no text.
        EXPECT_FALSE(line.text.contains(QStringLiteral("No Frame for timestamp 1.2")))
            << line.text.toStdString();
    }
    EXPECT_EQ(entering, 1);
    EXPECT_EQ(leaving, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("pause recording range {10, 100}")));
}

TEST(PlayHeadRequest, AudioOnlyAtRateOneOrSteppingAndCaptionsOnlyAtRateOne)
{
    auto engine = engineWithRecords(range(0, 49));
    struct Case {
        double rate;
        bool step, audio, captions;
    };
    const Case cases[] = {
        {1, false, true, true},    {0.5, false, false, false}, {2, false, false, false},
        {-1, false, false, false}, {0, true, true, false},     {0, false, false, false},
    };
    uint64_t n = 5;
    for (const Case& c : cases) {
        const Answer a = request(*engine, double(n) * 0.04, c.rate, c.step);
        ASSERT_TRUE(a.success) << c.rate;
        EXPECT_EQ(a.rendered->audioSampleBuffer() != nullptr, c.audio) << c.rate << " step " << c.step;
        EXPECT_EQ(a.rendered->closedCaptionSampleBuffer() != nullptr, c.captions) << c.rate;
        EXPECT_EQ(a.rendered->playbackRate(), c.rate);
        EXPECT_EQ(a.rendered->tsFrameNumber(), n);
        EXPECT_TRUE(a.rendered->smpteTimecode());
        n += 3;
    }
}

TEST(PlayHeadRequest, RoundingPairStepsAndPlayingBackwards)
{
    auto engine = engineWithRecords(range(0, 49));
    EXPECT_EQ(request(*engine, 0.039999).rendered->tsFrameNumber(), 1u);
    EXPECT_EQ(engine->timeStampFrameNumberForTimeStamp(0.039999), 1u);
    EXPECT_EQ(request(*engine, 0.0399).rendered->tsFrameNumber(), 0u);
    EXPECT_EQ(engine->timeStampFrameNumberForTimeStamp(0.0399), 1u);
    EXPECT_EQ(engine->timeStampFrameNumberForTimeStamp(-0.5), InputEngine::kNoFrame);

    // Rate 1 on from frame 10, then back at -1: each pass the next (previous) record.
    for (uint64_t n = 10; n < 20; ++n)
        EXPECT_EQ(request(*engine, double(n) * 0.04).rendered->tsFrameNumber(), n);
    for (uint64_t n = 19; n-- > 12;)
        EXPECT_EQ(request(*engine, double(n) * 0.04, -1).rendered->tsFrameNumber(), n);
    // The same time again at rate 1 serves the same record, logged once while it holds, and
    // once more when it holds again after moving on.
    LogCapture log;
    request(*engine, 12 * 0.04);
    for (int pass = 0; pass < 20; ++pass)
        EXPECT_EQ(request(*engine, 12 * 0.04).rendered->tsFrameNumber(), 12u);
    const auto sameFrameLines = [&] {
        int n = 0;
        for (const LogCapture::Line& l : log.lines)
            n += l.text.contains(QStringLiteral("will return same frame while playback rate is 1"));
        return n;
    };
    EXPECT_EQ(sameFrameLines(), 1);
    EXPECT_EQ(request(*engine, 13 * 0.04).rendered->tsFrameNumber(), 13u);
    for (int pass = 0; pass < 5; ++pass)
        request(*engine, 13 * 0.04);
    EXPECT_EQ(sameFrameLines(), 2);
}

TEST(PlayHeadRequest, RecordsWithoutPictureAreDecodedAndReadAhead)
{
    auto engine = engineWithRecords(range(0, 99), false);
    auto reader = std::make_shared<FakeReader>();
    engine->playHead().setReader(reader);
    Answer a = request(*engine, 40 * 0.04, 1);
    ASSERT_TRUE(a.answered);
    EXPECT_TRUE(a.success);
    ASSERT_TRUE(a.rendered->videoSampleBuffer());
    EXPECT_EQ(a.rendered->tsFrameNumber(), 40u);
    EXPECT_EQ(reader->decodes.load(), 1);
    // Archive (no session: the engine's own mode 0 is live, the controller absent): read ahead
    // only for a play head behind the live cache; here the newest frame is absent.
    engine->setMode(1);
    reader->failDecoding = true;
    LogCapture log;
    a = request(*engine, 60 * 0.04, 1);
    EXPECT_FALSE(a.success);
    EXPECT_FALSE(a.rendered->videoSampleBuffer())
        << "a failed decode still renders the pass, without picture";
    // The pass logs the reader's failure just after it took the answer.
    EXPECT_TRUE(waitFor([&] { return log.contains(QStringLiteral("Bad Data")); }));

    // Readiness: near a record whose second is not read ahead yet, or is but whose own picture is
    // not decoded yet (record 40 was, by the first request).
    reader->lastWritten = 90;
    reader->readAhead = 3;
    EXPECT_FALSE(engine->isReadyForPlaybackAtTimeStamp(40 * 0.04));
    reader->readAhead = 25;
    EXPECT_FALSE(engine->isReadyForPlaybackAtTimeStamp(20 * 0.04));
    EXPECT_TRUE(engine->isReadyForPlaybackAtTimeStamp(40 * 0.04));
    EXPECT_TRUE(engine->isReadyForPlaybackAtTimeStamp(95 * 0.04)) << "at or past the last written frame";
    EXPECT_TRUE(engine->isReadyForPlaybackAtTimeStamp(-1));
    reader->join();
}

// Near live, the frames are still in memory while the movie's last whole second is not on disk
// yet: nothing to read ahead, so the play head is ready there at once.
TEST(PlayHeadRequest, AFrameInTheLiveCacheIsReady)
{
    auto engine = engineWithRecords(range(0, 79), false);
    auto reader = std::make_shared<FakeReader>();
    engine->playHead().setReader(reader);
    reader->lastWritten = 95; // on disk, read ahead no further than three frames
    reader->readAhead = 3;
    // Captured since: in the live cache, and the first ten of them in the index.
    for (uint64_t n = 80; n < 100; ++n) {
        const engines::QLNTimeStampedFrameRef f = record(n, n);
        engine->cacheLiveFrame(f);
        if (n < 90)
            engine->addTimeStampedFrame(f, n, true);
    }
    struct Case {
        double frame;
        bool ready;
    } const cases[] = {
        {30, false},  {79, false},                          // on disk, not read ahead, in no cache
        {81, true},   {85.5, true}, {93, true}, {99, true}, // not in the index yet
        {101, false},                                       // past the newest frame
    };
    for (const Case& c : cases)
        EXPECT_EQ(engine->isReadyForPlaybackAtTimeStamp(c.frame * 0.04), c.ready) << c.frame;
}

// Played back, the frames a play needs next are those before the play head.
TEST(PlayHeadRequest, ReadinessLooksAheadInThePlayHeadsDirection)
{
    ArchiveSession session;
    engines::QLNEngineController controller(nullptr);
    controller.setControllerSession(&session);
    auto engine = std::make_unique<InputEngine>(QLNVideoInputRef(), nullptr, &controller);
    engine->setDisplayMode(QLNDisplayMode::displayModeWithName("1080p25"));
    for (uint64_t n = 0; n < 100; ++n)
        engine->addTimeStampedFrame(record(n, n, false), n, true);
    auto reader = std::make_shared<FakeReader>();
    engine->playHead().setReader(reader);
    reader->lastWritten = 90;
    for (uint64_t n = 36; n <= 40; ++n)
        engine->cacheFrame(record(n, n));
    for (const double rate : {1.0, -1.0}) {
        SCOPED_TRACE(rate);
        controller.setPlaybackRate(rate);
        EXPECT_EQ(engine->isReadyForPlaybackAtTimeStamp(36 * 0.04), rate > 0);
        EXPECT_EQ(engine->isReadyForPlaybackAtTimeStamp(40 * 0.04), rate < 0);
        EXPECT_FALSE(engine->isReadyForPlaybackAtTimeStamp(60 * 0.04));
        EXPECT_EQ(reader->askedBackwards.load(), rate < 0);
    }
}

TEST(PlayHeadRequest, TheReaderMakesRoomForWhatThePlayHeadHoldsOnceItDecodes)
{
    // Live pictures: the reader's pictures stay unmade.
    auto live = engineWithRecords(range(0, 99));
    auto liveReader = std::make_shared<FakeReader>();
    live->playHead().setReader(liveReader);
    ASSERT_TRUE(request(*live, 40 * 0.04, 1).success);
    EXPECT_EQ(liveReader->reserved.load(), 0u);

    // Decoding: room for the decoded cache, the outputs' queue and the decodes in flight at once,
    // asked by the pass before its decode.
    auto engine = engineWithRecords(range(0, 99), false);
    auto reader = std::make_shared<FakeReader>();
    engine->playHead().setReader(reader);
    ASSERT_TRUE(request(*engine, 40 * 0.04, 1).success);
    EXPECT_GE(reader->reserved.load(), engine->playHead().caches().maxDecoded() + engine->outputBufferSize() +
                                           engines::QLNPlayHeadDecodes::kSlots);
    reader->join();
}

TEST(PlayHeadRequest, FilePositionsOfRecordedFrames)
{
    std::vector<uint64_t> times = range(100, 149);
    auto engine = engineWithRecords(times);
    int64_t recording = -1;
    MediaTime t = engine->fileOffsetInSecondsFrameGreaterOrEqualToTimeStamp(90 * 0.04, &recording);
    ASSERT_TRUE(t.isValid());
    EXPECT_EQ(recording, 0);
    EXPECT_EQ(t.value, 0);
    t = engine->fileOffsetInSecondsFrameLessOrEqualToTimeStamp(200 * 0.04, &recording);
    EXPECT_EQ(recording, 49);
    EXPECT_DOUBLE_EQ(t.seconds(), 49 * 0.04);
    EXPECT_FALSE(engine->fileOffsetInSecondsFrameLessOrEqualToTimeStamp(50 * 0.04, nullptr).isValid());
    EXPECT_EQ(engine->fileFrameNumberForTimeStamp(120 * 0.04), 20u);
    EXPECT_DOUBLE_EQ(engine->fileOffsetInSecondsForTimeStamp(120 * 0.04), 20 / 25.0);
}

TEST(OutputPull, GonePassesNotYetRenderedOnesAndTheBound)
{
    auto engine = engineWithRecords(range(0, 99));
    engine->audio().setPreviewDeviceBackend(std::make_shared<NullAudioDeviceBackend>());
    FakeOutput output;
    engine->addOutput(&output);
    engine->setEnabled(true);
    ASSERT_TRUE(engine->usedByAnOutput());
    const auto frame = record(3, 3);
    for (uint64_t i = 12; i <= 15; ++i)
        engine->appendRenderedFrame(frame, i, 1, false);

    // Pass 10 is gone: none at once.
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(engine->renderedFrameForReplayOutputEngine(&output, 10));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(output.resets.load(), 0) << "the queue was not full";
    EXPECT_TRUE(engine->renderedFrameForReplayOutputEngine(&output, 13));

    // Pass 16 waits until it is rendered (within the output's frame).
    std::thread renderer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        engine->appendRenderedFrame(frame, 16, 1, false);
    });
    const auto got = engine->renderedFrameForReplayOutputEngine(&output, 16);
    renderer.join();
    // On a loaded machine the renderer may come after the bound; then the pull is a miss.
    if (got)
        EXPECT_EQ(got->tsFrameNumber(), 3u);
    else
        EXPECT_EQ(engine->playHead().outputMissedPulls(), 1u);

    // A pass nothing renders: the pull gives up after one output frame less 2 ms and counts it.
    const uint64_t missed = engine->playHead().outputMissedPulls();
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(engine->renderedFrameForReplayOutputEngine(&output, 17));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(17));
    EXPECT_EQ(engine->playHead().outputMissedPulls(), missed + 1);

    // A full queue: the output behind it is told to re-anchor.
    for (uint64_t i = 17; i < 60; ++i)
        engine->appendRenderedFrame(frame, i, 1, false);
    EXPECT_FALSE(engine->renderedFrameForReplayOutputEngine(&output, 12));
    EXPECT_EQ(output.resets.load(), 1);

    // Unused by outputs: no wait at all.
    engine->removeOutput(&output);
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(engine->renderedFrameForReplayOutputEngine(&output, 100));
    EXPECT_EQ(engine->playHead().outputMissedPulls(), missed + 1);
    engine->setEnabled(false);
    engine->syncWithWorkQueue();
}

namespace
{

// Decodes only once released, and answers a request for a frame it is already decoding with a
// failure, as the recording's reader does. Frames read ahead are decodable at once.
class GatedReader : public engines::QLNPlayHeadReader
{
public:
    uint64_t lastWrittenFrameNumber() const override { return 1000; }
    uint64_t roundedFramesPerSecond() const override { return 25; }
    uint64_t contigusFramesAvailableForFrame(const engines::QLNTimeStampedFrameRef&, bool) override
    {
        return 50;
    }
    void readAndDecodeFrame(const engines::QLNTimeStampedFrameRef& frame, double,
                            DecodeCompletion completion) override
    {
        ++requests;
        start(frame, std::move(completion));
    }
    bool decodeIfRead(const engines::QLNTimeStampedFrameRef& frame, DecodeCompletion completion) override
    {
        std::lock_guard g(lock);
        aheadOf.push_back(frame->tsFrameNumber());
        held.push_back({frame, std::move(completion)});
        return true;
    }
    void prepareReadingBasedOnFrame(const engines::QLNTimeStampedFrameRef&, double) override {}
    // Finishes the held decodes (of one stream time only, when given).
    void release(std::optional<uint64_t> only = std::nullopt)
    {
        std::vector<std::pair<engines::QLNTimeStampedFrameRef, DecodeCompletion>> now;
        {
            std::lock_guard g(lock);
            for (auto it = held.begin(); it != held.end();) {
                if (only && it->first->tsFrameNumber() != *only) {
                    ++it;
                    continue;
                }
                now.push_back(std::move(*it));
                it = held.erase(it);
            }
        }
        for (auto& [frame, completion] : now) {
            frame->setVideoSampleBuffer(pictureBuffer());
            completion(true, QString());
        }
    }

    std::mutex lock;
    std::vector<std::pair<engines::QLNTimeStampedFrameRef, DecodeCompletion>> held;
    std::vector<uint64_t> aheadOf;
    std::atomic<int> requests{0};

private:
    void start(const engines::QLNTimeStampedFrameRef& frame, DecodeCompletion completion)
    {
        {
            std::lock_guard g(lock);
            const bool inFlight =
                std::any_of(held.begin(), held.end(), [&](const auto& h) { return h.first == frame; });
            if (!inFlight) {
                held.push_back({frame, std::move(completion)});
                return;
            }
        }
        completion(false, QStringLiteral("already decoding that frame"));
    }
};

} // namespace

// The passes an output may anchor on: those from the first of the passes the render loop asked
// for without a gap (a gap is the input out of use); none before the first pass.
TEST(OutputPull, AnOutputMayAnchorOnlyWhereTheInputsPassesBegin)
{
    auto engine = engineWithRecords(range(0, 99));
    EXPECT_FALSE(engine->rendersPassesFrom(0));
    struct Step {
        uint64_t asked;         // the pass the loop asks for
        uint64_t first, before; // then pass `first` answers true, `before` false
    };
    const Step steps[] = {
        {40, 40, 39},              // the first pass
        {41, 40, 39},              // on without a gap
        {41, 40, 39},              // the same pass again
        {60, 60, 59},              // after a gap: a new run
        {61, 60, 59}, {10, 10, 9}, // the loop's count started afresh
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "pass " << step.asked);
        request(*engine, 5 * 0.04, 1, false, step.asked);
        EXPECT_TRUE(engine->rendersPassesFrom(step.first));
        EXPECT_TRUE(engine->rendersPassesFrom(step.asked));
        EXPECT_FALSE(engine->rendersPassesFrom(step.before));
    }
}

TEST(PlayHeadRequest, APassWhoseFrameIsBeingDecodedWaitsForThatDecode)
{
    auto engine = engineWithRecords(range(0, 99), false);
    engine->setMode(1); // archive: read and decode ahead of the play head
    auto reader = std::make_shared<GatedReader>();
    engine->playHead().setReader(reader);

    // Half speed from frame 40: frame 40 twice, then 41 (decoded ahead) twice; backwards at 2
    // from frame 80, ahead are 78, 76, ...
    struct Case {
        double rate;
        uint64_t first;
        std::vector<uint64_t> ahead;
    };
    for (const Case& c : {Case{0.5, 40, {41, 42, 43, 44}}, Case{-2, 80, {78, 76, 74, 72}}}) {
        SCOPED_TRACE(c.rate);
        reader->aheadOf.clear();
        const int requestsBefore = reader->requests.load();
        std::vector<std::unique_ptr<Pass>> passes;
        const double fd = 0.04;
        double t = double(c.first) * fd;
        for (int k = 0; k < 4; ++k, t += c.rate * fd) {
            passes.push_back(std::make_unique<Pass>(*engine));
            engine->appendFrameWithInputTimestamp(t, c.rate, false, uint64_t(k + 1),
                                                  passes.back()->completion());
        }
        {
            std::lock_guard g(reader->lock);
            ASSERT_GE(reader->aheadOf.size(), c.ahead.size());
            EXPECT_EQ(std::vector<uint64_t>(reader->aheadOf.begin(), reader->aheadOf.begin() + 4), c.ahead);
        }
        for (const auto& p : passes)
            EXPECT_FALSE(p->answered()) << "no pass answers before its frame is decoded";
        reader->release();
        for (size_t k = 0; k < passes.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_TRUE(waitFor([&] { return passes[k]->answered(); }));
            EXPECT_TRUE(passes[k]->succeeded()) << "a pass joins the decode in flight instead of failing";
        }
        EXPECT_EQ(reader->requests.load() - requestsBefore, 1) << "only the first frame is asked for";
        ASSERT_TRUE(engine->lastRenderedFrame());
        EXPECT_TRUE(engine->lastRenderedFrame()->videoSampleBuffer());
        reader->release();
    }
}

// While the reader holds its decodes: a pass beyond the decode slots, and a pass that joins a
// decode already keeping its most passes waiting (it lets its oldest go), are answered at once
// without a picture; the others get their pictures once decoded.
TEST(PlayHeadRequest, PassesBeyondTheDecodesInFlightGoWithoutAtOnce)
{
    constexpr size_t kSlots = engines::QLNPlayHeadDecodes::kSlots;
    constexpr size_t kWaiters = engines::QLNPlayHeadDecodes::kWaitersPerSlot;
    struct Case {
        const char* name;
        uint64_t step; // frames between the passes' frames (0: all ask the same one)
        size_t passes;
        size_t atOnce; // the first passes answered before anything is decoded
    };
    for (const Case& c : {Case{"distinct frames", 2, kSlots + 1, 1}, Case{"one frame", 0, kWaiters + 2, 2}}) {
        SCOPED_TRACE(c.name);
        auto engine = engineWithRecords(range(0, 99), false);
        engine->setMode(1);
        auto reader = std::make_shared<GatedReader>();
        engine->playHead().setReader(reader);
        std::vector<std::unique_ptr<Pass>> passes;
        for (size_t k = 0; k < c.passes; ++k) {
            passes.push_back(std::make_unique<Pass>(*engine));
            // Rate 0: nothing is decoded ahead, every slot goes to a pass.
            engine->appendFrameWithInputTimestamp(double(k * c.step) * 0.04, 0, false, k + 1,
                                                  passes.back()->completion());
        }
        // The pass over the slots is the last; over a decode's waiters, the oldest.
        const auto isAtOnce = [&](size_t k) { return c.step ? k + c.atOnce >= c.passes : k < c.atOnce; };
        for (size_t k = 0; k < passes.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(passes[k]->answered(), isAtOnce(k));
            EXPECT_FALSE(passes[k]->succeeded());
        }
        if (!c.step) {
            // The passes let go of are in the outputs' queue, but the play head does not show their
            // empty frames while the decode the newer passes wait for goes on.
            EXPECT_EQ(engine->playHead().renderedIndexesDescription(), QStringLiteral("1-2"));
            EXPECT_FALSE(engine->lastRenderedFrame());
        }
        reader->release();
        for (size_t k = 0; k < passes.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_TRUE(waitFor([&] { return passes[k]->answered(); }));
            EXPECT_EQ(passes[k]->succeeded(), !isAtOnce(k));
        }
        EXPECT_EQ(reader->requests.load(), int(c.step ? kSlots : 1));
        if (!c.step) {
            ASSERT_TRUE(engine->lastRenderedFrame());
            EXPECT_TRUE(engine->lastRenderedFrame()->videoSampleBuffer());
        }
        engine->setEnabled(false);
        engine->syncWithWorkQueue();
    }
}

// A decode that finishes after a later pass has rendered its frame goes to its own pass only:
// the play head's rendered frame (the pass's answer, its timecode and preview, navigation) stays
// the later pass's.
TEST(PlayHeadRequest, ALateDecodeRendersItsOwnPassOnly)
{
    auto engine = engineWithRecords(range(0, 99), false);
    engine->setMode(1);
    FakeOutput output;
    engine->addOutput(&output);
    engine->setEnabled(true);
    auto reader = std::make_shared<GatedReader>();
    engine->playHead().setReader(reader);
    // Rate 0: nothing decoded ahead; pass 1 asks frame 40, pass 2 frame 60.
    Pass first(*engine), second(*engine);
    engine->appendFrameWithInputTimestamp(40 * 0.04, 0, false, 1, first.completion());
    engine->appendFrameWithInputTimestamp(60 * 0.04, 0, false, 2, second.completion());
    reader->release(60);
    ASSERT_TRUE(waitFor([&] { return second.answered(); }));
    EXPECT_TRUE(second.succeeded());
    reader->release(40);
    ASSERT_TRUE(waitFor([&] { return first.answered(); }));

    const engines::QLNTimeStampedFrameRef shown = engine->lastRenderedFrame();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->tsFrameNumber(), 60u) << "the late decode replaced the newer pass's frame";
    EXPECT_TRUE(shown->videoSampleBuffer());
    // Each pass keeps its own frame for the outputs.
    const auto pulled = [&](uint64_t pass) {
        const engines::QLNTimeStampedFrameRef f = engine->renderedFrameForReplayOutputEngine(&output, pass);
        return f && f->videoSampleBuffer() ? int64_t(f->tsFrameNumber()) : -1;
    };
    EXPECT_EQ(pulled(2), 60);
    EXPECT_EQ(pulled(1), 40);
    engine->removeOutput(&output);
    engine->setEnabled(false);
    engine->syncWithWorkQueue();
}

// While the controller holds the play head for its engines to get ready, a pass whose frame is
// still to be read and decoded is answered at once with the picture shown last (the outputs keep
// a picture) and the frame's decode goes on; once decoded, the held passes show it.
TEST(PlayHeadRequest, TheReadinessWaitHoldsThePictureShownLastWhileTheFirstFrameDecodes)
{
    ArchiveSession session;
    engines::QLNEngineController controller(nullptr);
    controller.setControllerSession(&session);
    auto engine = std::make_unique<InputEngine>(QLNVideoInputRef(), nullptr, &controller);
    engine->setDisplayMode(QLNDisplayMode::displayModeWithName("1080p25"));
    for (uint64_t n = 0; n < 100; ++n)
        engine->addTimeStampedFrame(record(n, n, false), n, true);
    engine->setMode(1);
    auto reader = std::make_shared<GatedReader>();
    engine->playHead().setReader(reader);

    // A picture on screen: frame 10, decoded for its pass.
    Pass shown(*engine);
    engine->appendFrameWithInputTimestamp(10 * 0.04, 0, false, 1, shown.completion());
    reader->release();
    ASSERT_TRUE(waitFor([&] { return shown.answered(); }));
    ASSERT_TRUE(engine->lastRenderedFrame());
    const SampleBufferRef onScreen = engine->lastRenderedFrame()->videoSampleBuffer();
    ASSERT_TRUE(onScreen);

    controller.setPlaybackRate(0);
    controller.setPlaybackRate(1);
    ASSERT_TRUE(controller.waitingForEnginesToBeReadyForPlayback());
    const int requestsBefore = reader->requests.load();
    std::vector<std::unique_ptr<Pass>> held;
    for (uint64_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        held.push_back(std::make_unique<Pass>(*engine));
        engine->appendFrameWithInputTimestamp(40 * 0.04, 0, false, 2 + k, held.back()->completion());
        EXPECT_TRUE(held.back()->answered()) << "a held pass does not wait on the read";
        ASSERT_TRUE(engine->lastRenderedFrame());
        EXPECT_EQ(engine->lastRenderedFrame()->videoSampleBuffer(), onScreen);
    }
    EXPECT_EQ(reader->requests.load() - requestsBefore, 1) << "the frame is read and decoded once";

    // Decoded while the wait lasts, the frame is kept for the play's first pass: the wait's passes
    // go on holding the picture shown last, so the play shows its first frame as long as the rest.
    reader->release(40);
    ASSERT_TRUE(waitFor(
        [&] { return engine->frameForFileRecordingFrameNumber(40)->videoSampleBuffer() != nullptr; }));
    Pass after(*engine);
    engine->appendFrameWithInputTimestamp(40 * 0.04, 0, false, 5, after.completion());
    EXPECT_TRUE(after.answered());
    EXPECT_EQ(engine->lastRenderedFrame()->videoSampleBuffer(), onScreen);
    Pass playing(*engine);
    engine->appendFrameWithInputTimestamp(40 * 0.04, 1, false, 6, playing.completion());
    ASSERT_TRUE(playing.answered());
    EXPECT_TRUE(playing.succeeded());
    ASSERT_TRUE(engine->lastRenderedFrame());
    EXPECT_NE(engine->lastRenderedFrame()->videoSampleBuffer(), onScreen);
    EXPECT_EQ(engine->lastRenderedFrame()->tsFrameNumber(), 40u);

    // Without the wait, a pass waits for its frame's decode as before.
    controller.setPlaybackRate(0);
    ASSERT_FALSE(controller.waitingForEnginesToBeReadyForPlayback());
    Pass waiting(*engine);
    engine->appendFrameWithInputTimestamp(60 * 0.04, 0, false, 7, waiting.completion());
    EXPECT_FALSE(waiting.answered());
    reader->release();
    EXPECT_TRUE(waitFor([&] { return waiting.answered(); }));
    engine->setEnabled(false);
    engine->syncWithWorkQueue();
}
