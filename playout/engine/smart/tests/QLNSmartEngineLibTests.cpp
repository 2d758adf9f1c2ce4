// The playout engine: its start failures and their log lines, the start and stop order with an
// output it owns and one it does not, the status and the version-1 and version-2 reports on the
// main thread, the connection watch's alert, and items played through its pull.
#include "core/log/QLNScriptedAlertPresenter.h"
#include "playout/engine/smart/QLNSmartEngineLib.h"
#include "playout/mixer/tests/MixerTestSupport.h"

using namespace mixertest;

namespace
{

// Records what the engine logs as text the tests can compare. A line is the level, an exclamation
// mark when the show flag is set, a space and the text: a shown line of level 0 begins with "0! ",
// a quiet one of level 2 with "2 ".
class LoggingEngine : public QLNSmartEngineLib
{
public:
    LoggingEngine()
    {
        // No other process in these tests: the direct link stays out.
        std::vector<AuxiliaryOutput> all;
        // Collected first and removed afterwards, so the list is not altered while it is being
        // walked.
        enumerateAuxiliaryOutputUsingBlock([&](const AuxiliaryOutput& o, bool*) { all.push_back(o); });
        for (const AuxiliaryOutput& o : all)
            removeAuxiliaryOutput(o);
    }
    void logMessage(const QString& text, int64_t level, bool show) override
    {
        // The engine logs on whichever thread changes the status while the test reads on its own,
        // so both sides lock and the reader gets a copy.
        std::lock_guard lock(m);
        lines << QStringLiteral("%1%2 %3").arg(level).arg(show ? "!" : "").arg(text);
    }
    QStringList linesSnapshot()
    {
        std::lock_guard lock(m);
        return lines;
    }
    std::mutex m;
    QStringList lines;
};

// Gives each test a fresh engine that does not own its output, with 48 kHz stereo PCM and items
// from the frame factory. Neither a delegate nor an output is set on the engine yet; a test must
// set both before startEngine can succeed.
class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine = std::make_unique<LoggingEngine>();
        engine->setOwnsOutput(false);
        engine->setEngineASBD(AudioStreamBasicDescription::linearPCM(48000, 2, 32));
        engine->videoMixer().setItemFactory(items.factory());
        engine->videoMixer().setLogHandler([](const QString&, qint64, bool) {});
        output = std::make_shared<PullOutput>();
    }
    void TearDown() override
    {
        // Stopped and destroyed by hand while the delegate, the factory and the output still
        // exist. Members are destroyed in reverse order of declaration, so left alone the engine
        // would go last, after the delegate it points to. Stopping an engine that never started is
        // allowed and reports nothing.
        engine->stopEngine();
        engine.reset();
        QLNAlertUtilities::setPresenter({});
    }
    bool logged(const QString& line) { return engine->linesSnapshot().contains(line); }

    std::unique_ptr<LoggingEngine> engine;
    std::shared_ptr<PullOutput> output;
    FrameItemFactory items;
    ScriptedEngineDelegate delegate;
};

// A renderer with an audio effect and no GPU device: the mixer renders such a run directly.
class EffectRenderer : public QLNCGCompositionRenderer
{
public:
    std::shared_ptr<GpuDevice> device() const override { return nullptr; }
    void setOutputPixelFormat(uint32_t) override {}
    void setEditionMode(bool) override {}
    void createDefaultItems() override {}
    void setMainSource(QLNQueuePlayer*) override {}
    void setOutputDisplayMode(const QLNDisplayModeRef&, uint32_t, const AudioStreamBasicDescription&) override
    {
    }
    void setSubtitleOverlayOptions(const QVariantMap&) override {}
    void setIsPaused(bool) override {}
    void updateOverlayLogo() override {}
    void* audioEffectView() const override { return const_cast<int*>(&view); }
    void lockRendering() override {}
    void unlockRendering() override {}
    void renderAtTime(double, int, QLNGraphicContext*, const std::shared_ptr<GpuCommandBuffer>&,
                      const GpuRenderPassDescriptor&) override
    {
    }
    SampleBufferRef nextClosedCaptionSampleBuffer() override { return nullptr; }
    const uint8_t* nextAudioSamples(uint32_t* size, QLNGraphicContext*) override
    {
        *size = 0;
        return nullptr;
    }
    // Counted so a test can show that the mixer left the renderer alone; atomic, so the count
    // holds whichever thread calls.
    void stop() override { ++stops; }
    int view = 0;
    std::atomic<int> stops{0};
};

} // namespace

TEST(EngineAudioEffectView, IsTheCompositionRenderersAndNoneWithoutOne)
{
    EXPECT_EQ(QLNSmartEngineLib().audioEffectView(), nullptr);

    auto renderer = std::make_shared<EffectRenderer>();
    QLNSmartEngineLib engine(renderer);
    EXPECT_EQ(engine.audioEffectView(), &renderer->view);
    // True although this renderer has no device: the constructor takes the renderer as given and
    // skips the hardware check.
    EXPECT_TRUE(engine.metalAPIEnabled());
    EXPECT_EQ(engine.projectsPlaybackController()->compositionRenderer(), renderer);

    // The renderer belongs to whoever gave it: stopping the engine leaves it running.
    engine.setOwnsOutput(false);
    engine.setEngineASBD(AudioStreamBasicDescription::linearPCM(48000, 2, 32));
    engine.videoMixer().setLogHandler([](const QString&, qint64, bool) {});
    FrameItemFactory items;
    engine.videoMixer().setItemFactory(items.factory());
    ScriptedEngineDelegate delegate;
    engine.setDelegate(&delegate);
    engine.setSelectedOutput(std::make_shared<PullOutput>());
    ASSERT_TRUE(engine.startEngine());
    ASSERT_TRUE(engine.stopEngine());
    EXPECT_EQ(renderer->stops.load(), 0);
}

// Each step satisfies the check that failed before and trips the next, following the order in
// startEngine: delegate, output, availability, an owned output already running, the mixer, the
// output's own start.
TEST_F(EngineTest, StartFailuresAreLoggedAndAnsweredNo)
{
    EXPECT_FALSE(engine->startEngine());
    EXPECT_TRUE(logged("0! Error: Engine delegate not set"));
    engine->setDelegate(&delegate);
    EXPECT_FALSE(engine->startEngine());
    EXPECT_TRUE(
        logged("0! Error: No video output selected. Check that your video device is connected and drivers "
               "are up to date."));
    output->setAvailable(false);
    engine->setSelectedOutput(output);
    EXPECT_FALSE(engine->startEngine());
    EXPECT_TRUE(
        logged("0! Error: Output Test Output (UID: test-output) is 'inactive'. Change the connector mapping, "
               "or use another device."));
    output->setAvailable(true);

    engine->setOwnsOutput(true);
    // Running is refused only because ownership was switched on just above; an output the engine
    // does not own would pass this check.
    output->markRunning(true);
    EXPECT_FALSE(engine->startEngine());
    EXPECT_TRUE(logged("0! Error: Output needs to be stopped before starting it again"));
    output->markRunning(false);

    // The mixer's refusal: its outputs and delegates are taken back.
    engine->setSelectedOutput(
        std::make_shared<PullOutput>(QStringLiteral("1080p50"), kCVPixelFormatType_422YpCbCr8_yuvs));
    EXPECT_FALSE(engine->startEngine());
    // The text is the Description entry of the mixer's error, which startEngine logs unchanged.
    EXPECT_TRUE(logged("0! Invalid DisplayMode/BufferFormat: 1080p50 (1920x1080) " +
                       QString::number(int32_t(kCVPixelFormatType_422YpCbCr8_yuvs))));
    EXPECT_EQ(engine->videoMixer().mainQueueDelegate(), nullptr);
    EXPECT_EQ(engine->videoMixer().delegate(), nullptr);

    // An owned output that does not start stops everything again.
    output->failStart = true;
    // Still owned from the earlier step, so the start gets past the mixer and fails at
    // startPlayback. The mixer is running by then, which is why the checks below look at it as
    // well as at the output's delegate.
    engine->setSelectedOutput(output);
    EXPECT_FALSE(engine->startEngine());
    EXPECT_TRUE(logged("0! Failed to start Playback on output Test Output. Error: no link"));
    EXPECT_FALSE(engine->videoMixer().isRunning());
    EXPECT_FALSE(engine->engineStarted());
    EXPECT_EQ(output->delegate(), nullptr);
}

TEST_F(EngineTest, OwnedOutputIsStartedAndStoppedWithTheEngine)
{
    engine->setOwnsOutput(true);
    engine->setDelegate(&delegate);
    engine->setSelectedOutput(output);
    ASSERT_TRUE(engine->startEngine());
    EXPECT_EQ(output->starts, 1);
    EXPECT_EQ(output->delegate(), engine.get());
    EXPECT_TRUE(logged("2 Output Started - 1080p50 (1920x1080) 2vuy 8-bit (Video Card Buffer Size 4)"));
    // Starting the engine plays nothing by itself, so the status is Stopped and not Playing.
    EXPECT_EQ(engine->enginePlaybackStatus(), QLNEnginePlaybackStatusStopped);
    // The output pulls through the engine as its delegate.
    PixelBufferRef picture;
    const void* audio = nullptr;
    SampleBufferRef cc, tc;
    std::vector<QLNVANCPacketRef> vanc;
    // 960 samples are one frame here: 48000 samples a second over 50 frames a second. Playback was
    // not started, yet the pull must yield a picture and audio.
    engine->videoOutputCopyNextPixelBuffer(output.get(), &picture, &audio, 960, &cc, &tc, &vanc, false, 0, 0);
    EXPECT_NE(picture, nullptr);
    EXPECT_NE(audio, nullptr);
    ASSERT_TRUE(engine->stopEngine());
    // Comparing the whole list also shows that the output was stopped only once.
    EXPECT_EQ(output->stopReasons, QStringList{"Stopping Engine"});
    EXPECT_EQ(output->delegate(), nullptr);
    EXPECT_EQ(engine->enginePlaybackStatus(), QLNEnginePlaybackStatusClosed);
    EXPECT_FALSE(engine->videoMixer().isRunning());
}

// Covers a running mixer behind an output that is not running, the case in which a stop that
// looked at the output alone would leave the mixer on.
TEST_F(EngineTest, StopAlwaysStopsARunningMixerSoTheNextStartWorks)
{
    engine->setDelegate(&delegate);
    engine->setSelectedOutput(output);
    ASSERT_TRUE(engine->startEngine());
    EXPECT_FALSE(output->isRunning()) << "the output belongs to somebody else and was not started";
    ASSERT_TRUE(engine->stopEngine());
    EXPECT_FALSE(engine->videoMixer().isRunning());
    // The delegate's call may come after stopEngine has returned, so it is awaited before the next
    // start.
    EXPECT_TRUE(waitUntil([&] { return delegate.callsSnapshot().contains("queued 0"); }));
    // The same output again: the engine keeps its watch and just forwards the output to the mixer.
    engine->setSelectedOutput(output);
    EXPECT_TRUE(engine->startEngine());
}

TEST_F(EngineTest, VersionOneDelegateGetsStatusReportsOnTheMainThread)
{
    // Three delegates in turn: one answers both forms and must get only the timestamped one, one
    // answers the plain form, and one answers neither and must get nothing.
    for (uint32_t optional : {uint32_t(QLNEngineDelegate::PlaybackStatusDidChangeTimestamp) |
                                  QLNEngineDelegate::PlaybackStatusDidChange,
                              uint32_t(QLNEngineDelegate::PlaybackStatusDidChange), 0u}) {
        SCOPED_TRACE(optional);
        ScriptedEngineDelegate d;
        d.optional = optional;
        engine->setDelegate(&d);
        engine->setEnginePlaybackStatus(QLNEnginePlaybackStatusPlaying);
        // The repeat must leave no trace, neither in the reports nor in the log count at the end.
        engine->setEnginePlaybackStatus(QLNEnginePlaybackStatusPlaying);
        std::thread([&] { engine->itemsOrStatusChanged(QLNEnginePlaybackStatusPaused, {}, {}, {}); }).join();
        // A condition that never holds just lets time pass for the queued reports, so a surplus
        // one would show up too.
        waitUntil([] { return false; }, 50);
        QStringList expected;
        if (optional & QLNEngineDelegate::PlaybackStatusDidChangeTimestamp)
            expected = QStringList{"status@ 3", "status@ 3"}; // each reads the status when it runs
        else if (optional & QLNEngineDelegate::PlaybackStatusDidChange)
            expected = QStringList{"status 3", "status 3"};
        EXPECT_EQ(d.callsSnapshot(), expected);
        // Puts the status back for the next round. The wait gives its report time to reach d
        // before the delegate is taken away and d goes out of scope; the expectation above was
        // checked earlier, so that report is not counted.
        engine->setEnginePlaybackStatus(QLNEnginePlaybackStatusClosed);
        waitUntil([] { return false; }, 20);
        engine->setDelegate(nullptr);
    }
    const int changes = engine->linesSnapshot().filter("SmartEngine status changed from").size();
    // Nine is three rounds of three changes: Closed to Playing, Playing to Paused, Paused to
    // Closed.
    EXPECT_EQ(changes, 9) << "a status set to its own value logs nothing";
    EXPECT_TRUE(logged("2 SmartEngine status changed from 'Closed' to 'Playing'"));
}

TEST_F(EngineTest, VersionTwoDelegateGetsItemsAndStatusOnTheMainThreadOnly)
{
    // Answers a version-1 report as well, to show that version 2 silences it: only v2 entries may
    // appear in the calls.
    delegate.optional = QLNEngineDelegate::ItemsOrStatusChanged | QLNEngineDelegate::PlaybackStatusDidChange;
    engine->setDelegate(&delegate);
    // Made on the main thread, so the delegate is called before the other thread starts, which
    // fixes the order of A and B.
    engine->itemsOrStatusChanged(QLNEnginePlaybackStatusPlaying, {}, itemDictionary("A", 1, 1), {});
    std::thread([&] {
        // Player status 1 becomes engine status 8, whose string is Undefined; the report must
        // still arrive with its item.
        engine->itemsOrStatusChanged(QLNVideoMixer::engineStatusFromQLNPlaybackStatus(1), {},
                                     itemDictionary("B", 1, 1), {});
    }).join();
    ASSERT_TRUE(waitUntil([&] { return delegate.callsSnapshot().size() == 2; }));
    // Both calls are in by now; the extra time would let an unwanted third one arrive.
    waitUntil([] { return false; }, 30);
    EXPECT_EQ(delegate.callsSnapshot(), (QStringList{"v2 2 A", "v2 8 B"}));
    EXPECT_EQ(engine->enginePlaybackStatusString(), "Undefined");

    // The mixer's own status report: only the statuses of the table move the engine.
    engine->videoMixerStatusDidChange(&engine->videoMixer(), QLNQueuePlayerPlaybackStatusPaused);
    EXPECT_EQ(engine->enginePlaybackStatus(), QLNEnginePlaybackStatusPaused);
    // Both fall to the default branch, so Paused must survive them.
    engine->videoMixerStatusDidChange(&engine->videoMixer(), QLNQueuePlayerPlaybackStatusWaiting);
    engine->videoMixerStatusDidChange(&engine->videoMixer(), QLNQueuePlayerPlaybackStatusStopping);
    EXPECT_EQ(engine->enginePlaybackStatus(), QLNEnginePlaybackStatusPaused);
    engine->videoMixerStatusDidChange(&engine->videoMixer(), QLNQueuePlayerPlaybackStatusStopped);
    EXPECT_EQ(engine->enginePlaybackStatus(), QLNEnginePlaybackStatusStopped);
    EXPECT_EQ(engine->playbackStatus().value("status").toInt(), QLNEnginePlaybackStatusStopped);
}

TEST_F(EngineTest, ConnectionChangeShowsAnAlertOnTheMainThread)
{
    auto presenter = QLNScriptedAlertPresenter::install();
    // Set before the output is selected, so SDI 1 is the starting description and not a change.
    output->setConnection("SDI 1");
    engine->setSelectedOutput(output);
    // Changed on another thread to show that the alert is still raised on the main thread.
    std::thread([&] { output->setConnection("SDI 2"); }).join();
    ASSERT_TRUE(waitUntil([&] { return presenter->shown().size() == 1; }));
    const QLNScriptedAlertPresenter::Shown shown = presenter->shown().front();
    EXPECT_EQ(shown.style, QLNAlertUtilities::AlertStyle::Critical);
    EXPECT_EQ(shown.title, "Test Output");
    EXPECT_EQ(shown.message, "Ouput Connection changed from: SDI 1 to SDI 2");
    EXPECT_TRUE(shown.onMainThread);
    // A change to an equal string (a signal without a real change) shows nothing.
    emit output->connectionDescriptionChanged();
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(presenter->shown().size(), 1);
}

TEST_F(EngineTest, ThreeItemsPlayThroughThePullInOrder)
{
    // The modes differ in samples per frame at 48 kHz: 960 at 1080p50 and 800 at 1080p60, but
    // 800.8 on average at 1080p59.94, where the count has to vary from frame to frame.
    for (const char* mode : {"1080i50", "1080p50", "1080p59.94", "1080p60"}) {
        SCOPED_TRACE(mode);
        items.dictionaries.clear();
        delegate.push(itemDictionary("A", 1, 5));
        delegate.push(itemDictionary("B", 2, 5));
        delegate.push(itemDictionary("C", 3, 5));
        output = std::make_shared<PullOutput>(QString::fromLatin1(mode));
        engine->setDelegate(&delegate);
        engine->setSelectedOutput(output);
        ASSERT_TRUE(engine->startEngine());
        ASSERT_TRUE(engine->startPlayback());
        std::vector<std::pair<int, int>> shown;
        uint64_t samples = 0, frames = 0;
        // Ends at stamp (3, 4), the fifth and last frame of the third item, counted from 0. The
        // limit of 400 pulls keeps a stalled run from looping forever.
        for (int i = 0; i < 400 && (shown.empty() || shown.back() != std::pair<int, int>{3, 4}); ++i) {
            PixelBufferRef picture;
            const void* audio = nullptr;
            uint32_t count = 0;
            SampleBufferRef cc, tc;
            engine->copyNextPixelBuffer(&picture, &audio, &count, &cc, &tc);
            samples += count;
            ++frames;
            const std::pair<int, int> s = FrameItem::stamp(picture);
            // A negative stamp is skipped and a frame shown twice in a row is entered once, so the
            // list holds the order of the frames and not the number of pulls.
            if (s.first >= 0 && (shown.empty() || shown.back() != s))
                shown.push_back(s);
        }
        std::vector<std::pair<int, int>> expected;
        // Fifteen pairs from (1, 0) to (3, 4), so a frame lost or out of order at a change of
        // items fails the comparison.
        for (int tag = 1; tag <= 3; ++tag)
            for (int f = 0; f < 5; ++f)
                expected.push_back({tag, f});
        EXPECT_EQ(shown, expected);
        const QLNDisplayModeRef m = output->selectedDisplayMode();
        // Compares the running total and not single frames: five frames at 59.94 must carry 4004
        // samples, however they are split.
        EXPECT_EQ(samples, QLNDisplayMode::audioSamplesBeforeFrame(m, frames));
        ASSERT_TRUE(engine->stopEngine());
    }
}
