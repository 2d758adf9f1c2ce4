// The preview of a live source from the test-signal plug-in, found by name in the shared registry.
#include "media/ui/tests/PlayerViewTestSupport.h"

#include "core/text/QLNIndexSet.h"
#include "media/live/QLNLiveSourceController.h"
#include "media/sessions/QLNLiveInputSession.h"
#include "platform/audio/AudioOutputDevices.h"
#include "platform/audio/NullAudioDeviceBackend.h"
#include "platform/testing/TestSignalPlugin.h"
#include "playout/audio/QLNAudioPreview.h"

using namespace viewtest;
using namespace std::chrono_literals;

namespace
{

// Used both to register the source and to look it up, so the two cannot drift apart.
const QString kSourceName = QStringLiteral("Preview Signal");

// Puts a running source into the shared registry for each test and takes it out again afterwards,
// so that no test finds a source left by another.
class PlayerViewLive : public livetest::DefaultsFixture
{
protected:
    void SetUp() override
    {
        DefaultsFixture::SetUp();
        // A skip leaves the source and the view empty, which is why TearDown checks the source
        // before touching the registry.
        if (!plugin.isLoaded())
            GTEST_SKIP() << plugin.errorString().toStdString();
        audiooutput::setBackend(std::make_shared<NullAudioDeviceBackend>());
        source = std::make_shared<QLNLiveSource>();
        source->setDisplayName(kSourceName);
        source->setInput(plugin.input(0), {{"displayModeName", "720p50"}});
        source->setIsEnabled(true);
        // The input has to be running before a view looks the source up, so that its display mode
        // is there to take the frame duration from.
        ASSERT_TRUE(spinUntil([&] { return source->inputIsRunning(); }));
        QLNLiveSourceController& registry = QLNLiveSourceController::sharedLiveSourceController();
        // An index equal to the present count appends the source behind those already registered.
        registry.insertLiveSources({source}, QLNIndexSet(quint64(registry.liveSources().size())));
        view = std::make_unique<QLNDecompressionSessionPlayerView>();
        view->resize(320, 180);
        view->setPlayerViewDelegate(&delegate);
        recorder = std::make_unique<LayerRecorder>(view->displayLayer());
    }
    void TearDown() override
    {
        recorder.reset();
        // The view goes before its source is unregistered and disabled, so it does not see its
        // input stop.
        view.reset();
        if (source) {
            QLNLiveSourceController& registry = QLNLiveSourceController::sharedLiveSourceController();
            // Looked up again, not remembered from SetUp, because the index shifts when other
            // sources come or go.
            const qsizetype i = registry.liveSources().indexOf(source);
            if (i >= 0)
                registry.removeLiveSourcesAtIndexes(QLNIndexSet(quint64(i)));
            source->setIsEnabled(false);
        }
        source.reset();
        audiooutput::setBackend(nullptr);
        DefaultsFixture::TearDown();
    }
    // Waits for the handler alone. Unlike the file fixture's helper, it does not wait for a
    // picture, so tests that need pictures play first.
    void load()
    {
        handlerCalls = 0;
        view->setLiveSourceName(kSourceName, [this] { ++handlerCalls; });
        ASSERT_TRUE(spinUntil([&] { return handlerCalls > 0; }));
    }

    // Declared first and so destroyed last, after the source whose input it supplied.
    testsignal::Plugin plugin;
    QLNLiveSourceRef source;
    RecordingViewDelegate delegate;
    std::unique_ptr<QLNDecompressionSessionPlayerView> view;
    std::unique_ptr<LayerRecorder> recorder;
    int handlerCalls = 0;
};

TEST_F(PlayerViewLive, PlaysAtItsDisplayModesFrameDurationAndScrubsThroughItsSession)
{
    load();
    ASSERT_TRUE(view->isPlayable());
    EXPECT_TRUE(view->itemIsLive());
    EXPECT_EQ(view->liveSource(), source);
    EXPECT_TRUE(view->URL().isEmpty());
    auto session = std::dynamic_pointer_cast<QLNLiveInputSession>(view->session());
    ASSERT_TRUE(session);
    // 1000/50000 s is 20 ms, the frame of 720p50. The timer interval, its leeway of a tenth and
    // the 48000 / 50 = 960 samples follow from it.
    EXPECT_EQ(session->outputFrameDuration(), MediaTime::make(1000, 50000));
    EXPECT_FALSE(session->shouldProduceGlobalIOSurface());
    EXPECT_EQ(view->timer()->interval(), 20ms);
    EXPECT_EQ(view->timer()->leeway(), 2ms);
    EXPECT_EQ(view->audioPreview()->preferedAudioSamplesPerAudioBuffer(), 960);

    view->play();
    ASSERT_TRUE(spinUntil([&] { return recorder->count() >= 10; }));
    EXPECT_EQ(recorder->lastSize(), QSize(1280, 720));
    view->pause();
    // Lets the reports of pictures already shown arrive first, so that the increase awaited below
    // comes from the scrub.
    ASSERT_TRUE(spinUntil([&] { return delegate.positions.size() >= size_t(recorder->count()); }));

    // A scrub goes to the session and reports the position at once, without a picture.
    const size_t positions = delegate.positions.size();
    const int pictures = recorder->count();
    view->seekToTime(MediaTime::make(1, 1), false);
    ASSERT_TRUE(spinUntil([&] { return delegate.positions.size() > positions; }));
    EXPECT_EQ(recorder->count(), pictures);
    EXPECT_FALSE(view->isScrubbing());
    EXPECT_EQ(delegate.offMain, 0);
}

TEST_F(PlayerViewLive, TheSameSourceTwiceReturnsWithoutCallingTheHandler)
{
    load();
    const auto first = view->session();
    int again = 0;
    view->setLiveSourceName(kSourceName, [&] { ++again; });
    // A handler call might be queued instead of made at once; running the main queue for a while
    // would reveal it.
    spinFor(100ms);
    EXPECT_EQ(again, 0);
    EXPECT_EQ(view->session(), first);

    // Forced while playing: a new session that starts by itself once ready.
    view->play();
    view->setForceNewSessionCreation(true);
    recorder->clear();
    load();
    EXPECT_NE(view->session(), first);
    // Nothing calls play() after the reload, so these pictures show that the playing state carried
    // over to the new session.
    ASSERT_TRUE(spinUntil([&] { return recorder->count() >= 3; }));
    EXPECT_TRUE(view->isPlaying());
}

} // namespace
