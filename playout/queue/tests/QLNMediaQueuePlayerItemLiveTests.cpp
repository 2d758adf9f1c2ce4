// The media item over a live input of the test-signal plug-in, in real time: it plays, and a stall
// reaches the delegate and is logged once as a run of duplicated frames.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "media/live/tests/LiveTestSupport.h"
#include "media/sessions/QLNLiveInputSession.h"
#include "platform/testing/TestSignalPlugin.h"
#include "playout/queue/tests/MediaItemTestSupport.h"

using namespace mediaitemtest;
namespace key = QLNPlayoutItemKey;

namespace
{
class LiveItem : public livetest::DefaultsFixture
{
protected:
    void SetUp() override
    {
        DefaultsFixture::SetUp();
        if (!plugin.isLoaded())
            GTEST_SKIP() << plugin.errorString().toStdString();
    }
    void TearDown() override
    {
        if (source) {
            source->setIsEnabled(false);
            source->stopCaptureWithReason(QStringLiteral("test over"));
        }
        source.reset();
        DefaultsFixture::TearDown();
    }
    void makeSource(const QVariantMap& settings)
    {
        source = std::make_shared<livetest::TestLiveSource>();
        source->setDisplayName(QStringLiteral("Signal"));
        source->setInput(plugin.input(0), settings);
        source->setIsEnabled(true);
        livetest::spinUntil([&] { return source->inputIsRunning() || source->hasWarning(); },
                            std::chrono::seconds(10));
    }
    // Pulls at about the output rate for the given time.
    void pullFor(Playback& play, std::chrono::milliseconds duration)
    {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            play.delegate.queue->sync([&] { play.item->nextPixelBufferByAllowingItemToDequeue(true, 2); });
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    testsignal::Plugin plugin;
    std::shared_ptr<livetest::TestLiveSource> source;
};
} // namespace

TEST_F(LiveItem, PlaysAndReportsAStallOnce)
{
    makeSource({{"displayModeName", "720p50"}, {"stallAfterFrames", 25}, {"stallDuration", 3.0}});
    ASSERT_TRUE(source->inputIsRunning());
    defaults().setValue(LiveInputNoSignalTimeOut, 1.5);
    Playback play;
    const QLNLiveSourceRef live = source;
    ASSERT_TRUE(play.open({{key::itemIsLiveInput, true},
                           {key::itemLiveSource, QVariant::fromValue(live)},
                           {key::itemDisplayName, QStringLiteral("Camera")},
                           {key::itemEndBehaviour, 2}},
                          mode(1920, 1080, 1920, 1000, 50000), kCVPixelFormatType_422YpCbCr8));
    EXPECT_EQ(play.item->type(), QLNMediaItemTypeLiveInput);
    EXPECT_TRUE(play.item->playForever());
    EXPECT_TRUE(play.item->descriptionForLogs().startsWith(QStringLiteral("'Camera' (Live Input '")));
    pullFor(play, std::chrono::milliseconds(4500));
    EXPECT_GE(play.delegate.count(QStringLiteral("noFrames")), 1);
    EXPECT_EQ(play.item->linesContaining(
                  QStringLiteral("Error: Live Item - no frames available. Start duplicating")),
              1)
        << play.item->lines().join('\n').toStdString();
    pullFor(play, std::chrono::milliseconds(1500));
    EXPECT_EQ(
        play.item->linesContaining(QStringLiteral("Live Item - frames are now available. Stop duplicating")),
        1);
    EXPECT_EQ(play.item->contentRect(), QRectF(0, 0, 1920, 1080));
    PixelBufferRef p;
    play.delegate.queue->sync([&] { p = play.item->copyCurrentPixelBuffer(); });
    ASSERT_TRUE(p);
    EXPECT_EQ(p->width(), 1920);
}
