// The frame pull: anchoring, preroll, the re-anchor, sources, black and silence, the audio path
// and the route-swap sample.
#include "engines/output/tests/OutputEngineTestSupport.h"

using namespace outputtest;
using OutputEngine = engines::QLNVantrelOutputEngine;

namespace
{

class OutputPullTest : public OutputEngineTest
{
protected:
    void SetUp() override
    {
        OutputEngineTest::SetUp();
        device = std::make_shared<FakeDevice>(QStringLiteral("out-1"));
        engine = makeEngine(device);
        auto in = std::make_unique<FakeInput>(QStringLiteral("in-1"), QStringLiteral("Camera 1"));
        input = in.get();
        inputs.push_back(std::move(in));
    }
    void TearDown() override
    {
        engine.reset();
        inputs.clear();
        OutputEngineTest::TearDown();
    }
    FakeInput* addInput(const char* id)
    {
        inputs.push_back(std::make_unique<FakeInput>(QString::fromLatin1(id), QString::fromLatin1(id)));
        return inputs.back().get();
    }
    static uint8_t luma(const PixelBufferRef& p) { return p ? p->baseAddress()[1] : 0; }

    std::shared_ptr<FakeDevice> device;
    std::unique_ptr<OutputEngine> engine;
    std::vector<std::unique_ptr<FakeInput>> inputs;
    FakeInput* input = nullptr;
};

} // namespace

TEST_F(OutputPullTest, WithoutARouteEveryPullIsBlackAndSilentAndTheTimecodeFollowsTheAnchor)
{
    ASSERT_TRUE(engine->startOutput(nullptr));
    const int buffer = device->videoCardBufferSize();
    clock.last = buffer + 5; // L > B + 1: the first pull anchors
    for (uint64_t s = 0; s < 3; ++s) {
        const FakeDevice::Frame f = device->pull(s);
        EXPECT_EQ(f.picture, engine->blackPixelBuffer());
        ASSERT_NE(f.audio, nullptr);
        EXPECT_EQ(f.timecode, clock.marker);
    }
    const uint64_t L = uint64_t(buffer + 5);
    EXPECT_EQ(clock.takeTimecodes(), (std::vector<uint64_t>{L - 1, L, L + 1}));
    // The black picture is '2vuy' of the mode, and the silence is zeros.
    const PixelBufferRef black = engine->blackPixelBuffer();
    ASSERT_TRUE(black);
    EXPECT_EQ(black->width(), 1920);
    EXPECT_EQ(black->pixelFormatType(), kCVPixelFormatType_422YpCbCr8);
}

TEST_F(OutputPullTest, AnchoringWaitsForEnoughPassesThenPlaysFromTheNewestButOne)
{
    engine->setInputEngine(input);
    ASSERT_TRUE(engine->startOutput(nullptr));
    const int64_t B = device->videoCardBufferSize();
    for (uint64_t i = 0; i < 40; ++i)
        input->render(i, uint8_t(100 + i));

    struct Step {
        int64_t last; // the engine controller's newest finished pass
        bool preroll;
        int64_t askedFor; // the index the input is asked for; -1 none
        bool black;
    };
    const int64_t none = -1;
    const Step steps[] = {
        {OutputEngine::kNotAnchored, false, none, true}, // no pass yet
        {B + 1, false, none, true},                      // L <= B + 1: not yet
        {B + 2, false, B + 1, false},                    // anchors: L - 1
        {B + 2, false, B + 2, false},                    // then one index per pull
        {B + 9, false, B + 3, false},                    // whatever L does now
        {B + 9, true, none, true},                       // preroll: black, unanchored
        {B + 9, false, B + 8, false},                    // anchors afresh at L - 1
    };
    uint64_t s = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "stream time " << s);
        clock.last = step.last;
        const FakeDevice::Frame f = device->pull(s++, step.preroll);
        const std::vector<uint64_t> asked = input->takeRequests();
        if (step.askedFor == none) {
            EXPECT_TRUE(asked.empty());
            EXPECT_EQ(f.timecode, nullptr);
        } else {
            EXPECT_EQ(asked, (std::vector<uint64_t>{uint64_t(step.askedFor)}));
            EXPECT_EQ(f.timecode, clock.marker);
        }
        EXPECT_EQ(f.picture == engine->blackPixelBuffer(), step.black);
        if (!step.black) {
            EXPECT_EQ(luma(f.picture), uint8_t(100 + step.askedFor));
        }
    }
    EXPECT_EQ(engine->missedFrames(), 0u);
}

// An input the render loop began asking only at pass F (routed as F began) never rendered the
// passes before: the output anchors once its input renders L - 1, so that no black frame follows
// the anchoring. Before that it stays unanchored: black, no timecode, nothing counted as missed.
TEST_F(OutputPullTest, AnchoringWaitsForTheInputToRenderTheNewestButOnePass)
{
    engine->setInputEngine(input);
    ASSERT_TRUE(engine->startOutput(nullptr));
    const int64_t B = device->videoCardBufferSize();
    const int64_t F = B + 20; // the first pass the input was asked for
    input->firstAskedPass = uint64_t(F);
    for (int64_t i = F; i < F + 10; ++i)
        input->render(uint64_t(i), uint8_t(100 + i - F));

    struct Step {
        int64_t last;     // the engine controller's newest finished pass
        int64_t askedFor; // -1 none
    };
    const Step steps[] = {
        {F - 3, -1},    // the input renders nothing this old
        {F, -1},        // L - 1 is before the input's first pass
        {F, -1},        // still (the next pass has not finished)
        {F + 1, F},     // anchors at L - 1, the input's first pass
        {F + 1, F + 1}, // and goes on one index per pull
        {F + 5, F + 2},
    };
    uint64_t s = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "stream time " << s);
        clock.last = step.last;
        const FakeDevice::Frame f = device->pull(s++);
        const std::vector<uint64_t> asked = input->takeRequests();
        if (step.askedFor < 0) {
            EXPECT_TRUE(asked.empty());
            EXPECT_EQ(f.picture, engine->blackPixelBuffer());
            EXPECT_EQ(f.timecode, nullptr);
        } else {
            EXPECT_EQ(asked, (std::vector<uint64_t>{uint64_t(step.askedFor)}));
            EXPECT_EQ(luma(f.picture), uint8_t(100 + step.askedFor - F));
        }
    }
    EXPECT_EQ(engine->missedFrames(), 0u);
    // Once anchored, the mapping stays: a later gap in the input's passes is the pull's to report.
    input->firstAskedPass = uint64_t(F + 4);
    device->pull(s++);
    EXPECT_EQ(input->takeRequests(), (std::vector<uint64_t>{uint64_t(F + 3)}));
}

TEST_F(OutputPullTest, AReanchorAsksForTheNewestPassLessTheCardBufferAndGoesOnFromThere)
{
    engine->setInputEngine(input);
    ASSERT_TRUE(engine->startOutput(nullptr));
    const int64_t B = device->videoCardBufferSize();
    clock.last = 20;
    device->pull(0);
    EXPECT_EQ(input->takeRequests(), (std::vector<uint64_t>{19}));
    // The input found the request older than its full queue: the next pull re-anchors.
    input->resetOnNextRequest = true;
    device->pull(1);
    EXPECT_EQ(input->takeRequests(), (std::vector<uint64_t>{20}));
    clock.last = 40;
    device->pull(2);
    device->pull(3);
    EXPECT_EQ(input->takeRequests(), (std::vector<uint64_t>{uint64_t(40 - B - 1), uint64_t(40 - B)}));
    EXPECT_FALSE(engine->shouldResetECOffset());

    // A re-anchor while fewer than B + 1 passes exist points before the first one: black, and
    // nothing is asked until the passes catch up.
    engine->setShouldResetECOffset(true);
    clock.last = B - 1;
    EXPECT_EQ(device->pull(4).picture, engine->blackPixelBuffer());
    EXPECT_TRUE(input->takeRequests().empty());
    device->pull(5);
    device->pull(6);
    EXPECT_EQ(input->takeRequests(), (std::vector<uint64_t>{0}));
}

TEST_F(OutputPullTest, AFrameThatNeverCameIsBlackAndSilentAndCounted)
{
    // The input gave up waiting (its bound) or the pass was never rendered.
    FakePod pod;
    engine->setPod(&pod);
    engine->setInputEngine(input);
    ASSERT_TRUE(engine->startOutput(nullptr));
    clock.last = 30;
    const FakeDevice::Frame f = device->pull(0);
    EXPECT_EQ(f.picture, engine->blackPixelBuffer());
    ASSERT_NE(f.audio, nullptr);
    EXPECT_EQ(static_cast<const uint8_t*>(f.audio)[0], 0);
    EXPECT_EQ(engine->missedFrames(), 1u);
    EXPECT_EQ(engine->blackPulls(), 1u);
    // The pod shows what was sent, and its meters are emptied on the main queue.
    EXPECT_EQ(pod.preview.copyPixelBuffer(), f.picture);
    drainMainQueue();
    EXPECT_EQ(pod.meterUpdates, 1);
    EXPECT_TRUE(pod.meters.empty());
    engine->setPod(nullptr);
}

// Passes that fell behind the device's clock: a pull that misses a pass not yet finished is
// followed by one asking for that pass again, so the output goes on a pass later instead of
// missing every pass from then on; a finished pass the input never rendered is not asked again.
// Each run of pulls sent without a picture is logged once, naming its first pass, so that a
// check of what the output sent can tell these dropped frames from a fault.
TEST_F(OutputPullTest, APassMissedBeforeItFinishedIsAskedForAgain)
{
    engine->setInputEngine(input);
    ASSERT_TRUE(engine->startOutput(nullptr));
    // Passes from B + 2 on (the anchoring needs more than B + 1); pass P + 5 is never rendered.
    const uint64_t P = uint64_t(device->videoCardBufferSize()) + 2;
    struct Step {
        uint64_t last; // the newest finished pass, less P
        uint64_t askedFor;
        bool black;
    };
    const Step steps[] = {
        {1, 0, false},                                 // anchors at L - 1
        {1, 1, false},  {1, 2, true},                  // the passes overran: P + 2 is not finished
        {2, 2, false},                                 // asked again, and on from there
        {2, 3, true},   {2, 3, true},                  // still not finished
        {4, 3, false},  {10, 4, false}, {10, 5, true}, // finished but never rendered: the output goes on
        {10, 6, false},
    };
    uint64_t s = 0, rendered = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "stream time " << s);
        for (; rendered <= step.last; ++rendered)
            if (rendered != 5)
                input->render(P + rendered, uint8_t(100 + rendered));
        clock.last = int64_t(P + step.last);
        const FakeDevice::Frame f = device->pull(s++);
        EXPECT_EQ(input->takeRequests(), (std::vector<uint64_t>{P + step.askedFor}));
        EXPECT_EQ(f.picture == engine->blackPixelBuffer(), step.black);
        if (!step.black) {
            EXPECT_EQ(luma(f.picture), uint8_t(100 + step.askedFor));
        }
    }
    EXPECT_EQ(engine->missedFrames(), 4u);
    std::vector<QString> missed;
    {
        std::lock_guard g(logLock);
        for (const auto& [text, level] : logLines)
            if (text.contains(QStringLiteral("without picture")) && level == 1)
                missed.push_back(text);
    }
    ASSERT_EQ(missed.size(), 3u);
    for (size_t k = 0; k < missed.size(); ++k)
        EXPECT_TRUE(
            missed[k].contains(QStringLiteral(" sent frame %1 without picture").arg(P + 2 + k + k / 2)))
            << missed[k].toStdString();
}

TEST_F(OutputPullTest, MatchingAudioGoesStraightThroughAndOtherFormatsAreConverted)
{
    struct Case {
        const char* name;
        uint32_t sessionBits;
        bool converter;
    };
    for (const Case c : {Case{"same format", 32, false}, Case{"16 to 32 bits", 16, true}}) {
        SCOPED_TRACE(c.name);
        QLNVantrelSession session;
        session.setAsbd(QLNVantrelSession::asbdWithNumberOfChannels(16, c.sessionBits));
        auto d = std::make_shared<FakeDevice>(QStringLiteral("out-a"));
        auto e = makeEngine(d);
        e->setSession(&session);
        FakePod pod;
        e->setPod(&pod);
        e->setInputEngine(input);
        ASSERT_TRUE(e->startOutput(nullptr));
        EXPECT_EQ(e->hasOutputAudioConverterEngine(), c.converter);
        const AudioStreamBasicDescription S = session.asbd();
        clock.last = 30;
        input->render(29, 1, pcm(S, 1920, 1000));
        const FakeDevice::Frame f = d->pull(0);
        ASSERT_NE(f.audio, nullptr);
        const auto* out = static_cast<const int32_t*>(f.audio);
        // Sample frames 0 and 1919, channels 0 and 15.
        for (int64_t i : {int64_t(0), int64_t(15), int64_t(1919 * 16), int64_t(1919 * 16 + 15)}) {
            const int32_t in = 1000 + int32_t(i);
            const int32_t expected = c.sessionBits == 16 ? int32_t(int16_t(in)) * 65536 : in;
            EXPECT_EQ(out[i], expected) << "value " << i;
        }
        EXPECT_EQ(e->outputAudioBuffer()->buffer().availableBytesForReading(), 0u);
        drainMainQueue();
        EXPECT_EQ(pod.meters, (std::vector<float>{0.5f, 0.25f}));
        e->setPod(nullptr);
        e.reset();
    }
}

TEST_F(OutputPullTest, ARouteSwapAddsOneSilentSampleFrameOnlyInThousandOneModes)
{
    struct Case {
        const char* mode;
        uint64_t added; // sample frames per prepare and per swap
    };
    for (const Case c : {Case{"1080p29.97", 1}, Case{"1080p59.94", 1}, Case{"1080i59.94", 1},
                         Case{"1080p25", 0}, Case{"1080p23.98", 0}}) {
        SCOPED_TRACE(c.mode);
        auto d = std::make_shared<FakeDevice>(QStringLiteral("out-r"));
        auto e = makeEngine(d, c.mode);
        ASSERT_TRUE(e->startOutput(nullptr));
        const QLNCircularBuffer& b = e->outputAudioBuffer()->buffer();
        const uint64_t frame = e->outputAudioBuffer()->bytesPerSampleFrame();
        EXPECT_EQ(b.totalWritten(), c.added * frame); // prepare's sample
        e->setInputEngine(input);
        EXPECT_EQ(b.totalWritten(), 2 * c.added * frame);
        e->setInputEngine(addInput("in-2"));
        EXPECT_EQ(b.totalWritten(), 3 * c.added * frame);
        e.reset();
    }
}

TEST_F(OutputPullTest, RoutingMovesTheOutputBetweenInputsAndPlayers)
{
    FakeInput* second = addInput("in-2");
    engine->setPreviewAudioVolume(0.7);
    engine->setInputEngine(input);
    EXPECT_EQ(input->outputs, (std::vector<engines::QLNReplayOutputEngine*>{engine.get()}));
    EXPECT_DOUBLE_EQ(input->volume, 0.7);
    engine->setInputEngine(second);
    EXPECT_TRUE(input->outputs.empty());
    EXPECT_DOUBLE_EQ(input->volume, 0.0);
    EXPECT_EQ(second->outputs.size(), 1u);

    // A player routed here clears the input route; one playing on another output is taken
    // from it, which that output then routes to nothing.
    FakePlayer player;
    FakePlaylist list;
    auto* item = reinterpret_cast<PlaylistItem*>(0x10);
    list.items = {item};
    player.list = &list;
    auto otherDevice = std::make_shared<FakeDevice>(QStringLiteral("out-2"));
    auto other = makeEngine(otherDevice);
    other->setPlaylistPlaybackController(&player);
    EXPECT_EQ(player.output, other.get());
    engine->setPlaylistPlaybackController(&player);
    EXPECT_EQ(engine->inputEngine(), nullptr);
    EXPECT_TRUE(second->outputs.empty());
    EXPECT_EQ(engine->playlistPlaybackController(), &player);
    EXPECT_EQ(other->playlistPlaybackController(), nullptr);
    EXPECT_EQ(player.output, engine.get());
    EXPECT_EQ(player.cued, (std::vector<PlaylistItem*>{item, item}));

    // The player's frames are pulled; without a picture it is black.
    ASSERT_TRUE(engine->startOutput(nullptr));
    player.next = picture(77);
    EXPECT_EQ(luma(device->pull(0).picture), 77);
    player.next = nullptr;
    EXPECT_EQ(device->pull(1).picture, engine->blackPixelBuffer());

    engine->closeWithReason(QStringLiteral("test"));
    EXPECT_EQ(player.output, nullptr);
    EXPECT_EQ(device->delegate(), nullptr);
}

TEST_F(OutputPullTest, ARoutedSourceThatGoesAwayUnroutesItself)
{
    FakeInput* second = addInput("in-2");
    engine->setInputEngine(second);
    ASSERT_EQ(engine->inputEngine(), second);
    std::erase_if(inputs, [&](const auto& i) { return i.get() == second; });
    EXPECT_EQ(engine->inputEngine(), nullptr);
    ASSERT_TRUE(engine->startOutput(nullptr));
    EXPECT_EQ(device->pull(0).picture, engine->blackPixelBuffer());

    {
        FakePlayer player;
        FakePlaylist list;
        player.list = &list;
        engine->setPlaylistPlaybackController(&player);
        ASSERT_EQ(engine->playlistPlaybackController(), &player);
    }
    EXPECT_EQ(engine->playlistPlaybackController(), nullptr);
    EXPECT_EQ(device->pull(1).picture, engine->blackPixelBuffer());
}

TEST_F(OutputPullTest, AudioBeyondTheRoomLeftIsDroppedWithALine)
{
    // Session and device agree (16 channels of 32 bits): the frame's bytes go straight in.
    QLNVantrelSession session;
    session.setAsbd(QLNVantrelSession::asbdWithNumberOfChannels(16, 32));
    engine->setSession(&session);
    engine->setInputEngine(input);
    ASSERT_TRUE(engine->startOutput(nullptr));
    const uint64_t capacity = engine->outputAudioBuffer()->buffer().byteCapacity();
    const uint64_t frame = engine->outputAudioBuffer()->bytesPerSampleFrame();
    const int64_t tooMany = int64_t(capacity / frame) + 100;
    clock.last = 30;
    input->render(29, 1, pcm(session.asbd(), tooMany, 0));
    const FakeDevice::Frame f = device->pull(0);
    ASSERT_NE(f.audio, nullptr);
    // The first sample frames went in; the 100 that did not fit were dropped and logged.
    EXPECT_EQ(static_cast<const int32_t*>(f.audio)[16], 16);
    EXPECT_EQ(engine->outputAudioBuffer()->droppedBytes(), 100 * frame);
    EXPECT_TRUE(logged(QStringLiteral("Output audio buffer full: %1 bytes dropped").arg(100 * frame), 1));
    engine->stopOutputWithReason(QStringLiteral("test"));
    engine->setSession(nullptr);
}
