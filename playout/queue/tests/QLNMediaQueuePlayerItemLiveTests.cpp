// The media item over a live input of the test-signal plug-in, in real time: it plays, a stall
// reaches the delegate and is logged once as a run of duplicated frames, a mode change moves the
// content; and over a stream served by ffmpeg, whose stall is logged once as slow reading.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <functional>

#include "media/ffmpeg/tests/LiveServer.h"
#include "media/live/tests/LiveTestSupport.h"
#include "media/sessions/QLNLiveInputSession.h"
#include "platform/testing/PeerTools.h"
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
    // Pulls at about the output rate until the condition holds (false when the time is up).
    bool pullUntil(Playback& play, const std::function<bool()>& condition, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            play.delegate.queue->sync([&] { play.item->nextPixelBufferByAllowingItemToDequeue(true, 2); });
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    void pullFor(Playback& play, std::chrono::milliseconds duration)
    {
        pullUntil(
            play, [] { return false; }, duration);
    }

    testsignal::Plugin plugin;
    std::shared_ptr<livetest::TestLiveSource> source;
};
} // namespace

TEST_F(LiveItem, PlaysAndReportsAStallOnce)
{
    makeSource({{"displayModeName", "720p50"}});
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
    // The stall starts once the item plays: a loaded machine can take longer to open it than a
    // stall timed from the capture's start lasts.
    constexpr auto kLimit = std::chrono::seconds(60);
    ASSERT_TRUE(pullUntil(
        play, [&] { return play.item->lastDequeuedFramePTS().isValid(); }, kLimit));
    const QString started = QStringLiteral("Error: Live Item - no frames available. Start duplicating");
    const QString ended = QStringLiteral("Live Item - frames are now available. Stop duplicating");
    const int startsBefore = play.item->linesContaining(started),
              endsBefore = play.item->linesContaining(ended);
    const int reportsBefore = play.delegate.count(QStringLiteral("noFrames"));
    plugin.input(0)->setSettingsDictionary(
        {{"displayModeName", "720p50"}, {"stallAfterFrames", 1}, {"stallDuration", 4.0}});
    EXPECT_TRUE(pullUntil(
        play, [&] { return play.item->linesContaining(ended) > endsBefore; }, kLimit));
    EXPECT_GE(play.delegate.count(QStringLiteral("noFrames")), reportsBefore + 1) << "the time-out's report";
    EXPECT_EQ(play.item->linesContaining(started), startsBefore + 1)
        << "the whole stall is one run\n"
        << play.item->lines().join('\n').toStdString();
    EXPECT_EQ(play.item->linesContaining(ended), endsBefore + 1);
    EXPECT_EQ(play.item->contentRect(), QRectF(0, 0, 1920, 1080));
    PixelBufferRef p;
    play.delegate.queue->sync([&] { p = play.item->copyCurrentPixelBuffer(); });
    ASSERT_TRUE(p);
    EXPECT_EQ(p->width(), 1920);
}

// The input's mode changes while the item plays: the picture keeps the output's size and the
// content moves to fit the new frame (a 4:3 PAL picture is pillarboxed on a 1080 output).
TEST_F(LiveItem, AChangeOfTheInputsFrameSizeMovesTheContent)
{
    makeSource({{"displayModeName", "720p50"}});
    ASSERT_TRUE(source->inputIsRunning());
    Playback play;
    const QLNLiveSourceRef live = source;
    ASSERT_TRUE(play.open({{key::itemIsLiveInput, true},
                           {key::itemLiveSource, QVariant::fromValue(live)},
                           {key::itemDisplayName, QStringLiteral("Camera")},
                           {key::itemEndBehaviour, 2}},
                          mode(1920, 1080, 1920, 1000, 50000), kCVPixelFormatType_422YpCbCr8));
    pullFor(play, std::chrono::milliseconds(1000));
    ASSERT_EQ(play.item->contentRect(), QRectF(0, 0, 1920, 1080));

    source->setInput(plugin.input(0), {{"displayModeName", "576i50"}});
    ASSERT_TRUE(livetest::spinUntil([&] { return source->inputIsRunning(); }, std::chrono::seconds(10)));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (play.item->contentRect() == QRectF(0, 0, 1920, 1080) && std::chrono::steady_clock::now() < end)
        pullFor(play, std::chrono::milliseconds(200));
    const QRectF moved = play.item->contentRect();
    EXPECT_EQ(moved.height(), 1080);
    EXPECT_LT(moved.width(), 1920);
    EXPECT_NEAR(moved.center().x(), 960, 1) << "centred";
    PixelBufferRef p;
    play.delegate.queue->sync([&] { p = play.item->copyCurrentPixelBuffer(); });
    ASSERT_TRUE(p);
    EXPECT_EQ(p->width(), 1920);
    EXPECT_EQ(p->height(), 1080);
}

// A stream whose server stops sending for two seconds: the item repeats its picture, and the whole
// run of repeats is one "slow reading" line and one line when frames come again.
TEST(StreamItem, AStalledServerIsLoggedOnceAsSlowReading)
{
    if (!peer::havePrograms({"ffmpeg"}))
        GTEST_SKIP() << "ffmpeg is not installed";
    const int port = mediatest::liveFreePort(SOCK_STREAM);
    mediatest::LiveServer server;
    ASSERT_TRUE(server.startFFmpeg(QStringLiteral("tcp://127.0.0.1:%1?listen=1").arg(port), {}, port, false));
    Playback play;
    ASSERT_TRUE(play.open({{key::itemURL, QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(port))},
                           {key::itemDisplayName, QStringLiteral("Stream")},
                           {key::itemEndBehaviour, 2}},
                          mode(1920, 1080, 1920, 1000, 25000), kCVPixelFormatType_422YpCbCr8));
    ASSERT_TRUE(play.item->isValid()) << play.item->lines().join('\n').toStdString();
    EXPECT_EQ(play.item->type(), QLNMediaItemTypeLiveStream);
    const auto pullFor = [&](std::chrono::milliseconds duration) {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            play.delegate.queue->sync([&] { play.item->nextPixelBufferByAllowingItemToDequeue(true, 2); });
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    };
    const QString slow = QStringLiteral("Error: Stream Item - no frames available (slow reading)");
    const QString again = QStringLiteral("Stream Item - frames are now available. Stop duplicating");
    pullFor(std::chrono::milliseconds(1500));
    const int slowBefore = play.item->linesContaining(slow);
    server.signal(SIGSTOP);
    // Frames already buffered (the server's socket holds some too) play out first, and on a loaded
    // machine jitter can open and close a run before they are gone: the stall is the run that opens
    // and stays open.
    const auto runOpen = [&] {
        const int s = play.item->linesContaining(slow);
        return s > slowBefore && s == play.item->linesContaining(again) + 1;
    };
    const auto stallEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < stallEnd) {
        pullFor(std::chrono::milliseconds(200));
        if (!runOpen())
            continue;
        pullFor(std::chrono::milliseconds(2000));
        if (runOpen())
            break;
    }
    ASSERT_TRUE(runOpen()) << play.item->lines().join('\n').toStdString();
    // Once: the frames repeated while the server stays stopped add no line.
    const int slowDuring = play.item->linesContaining(slow);
    pullFor(std::chrono::milliseconds(2000));
    EXPECT_EQ(play.item->linesContaining(slow), slowDuring) << play.item->lines().join('\n').toStdString();
    EXPECT_TRUE(runOpen()) << play.item->lines().join('\n').toStdString();
    server.signal(SIGCONT);
    // The stall's run closes. Jitter after the resume may open and close another on a loaded
    // machine, so the two lines are counted in one snapshot: every run opened has been closed.
    const auto runs = [&] {
        const QStringList lines = play.item->lines();
        return std::make_pair(int(lines.filter(slow).size()), int(lines.filter(again).size()));
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto [opened, closed] = runs();
    while ((closed < slowDuring || closed < opened) && std::chrono::steady_clock::now() < end) {
        pullFor(std::chrono::milliseconds(200));
        std::tie(opened, closed) = runs();
    }
    EXPECT_GE(closed, slowDuring) << play.item->lines().join('\n').toStdString();
    EXPECT_EQ(closed, opened) << play.item->lines().join('\n').toStdString();
}
