// The playback controller on the real playout engine: items whose media are made-up frames
// (each picture carries its item's tag and frame number) pulled through the controller as the
// output engine pulls, on a thread of its own.
#include <atomic>

#include "engines/playlists/PlaylistPlaybackController.h"
#include "engines/playlists/QLNSmartPlaylistPlayoutEngine.h"
#include "engines/playlists/tests/PlaybackTestSupport.h"
#include "playout/engine/smart/QLNSmartEngineLib.h"
#include "playout/mixer/tests/MixerTestSupport.h"

using engines::PlaylistItemRef;
using playbacktest::LogCapture;
using playbacktest::makeItem;
using playbacktest::waitUntil;

namespace
{

constexpr int kFrames = 10; // frames of each item at 50 Hz

class EngineControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto smart = std::make_unique<engines::QLNSmartPlaylistPlayoutEngine>();
        QLNVideoMixer& mixer = smart->smartEngine().videoMixer();
        mixer.setLogHandler([](const QString&, qint64, bool) {});
        // An item's frames carry the item's tag: its place in the playlist, counted from 1.
        mixer.setItemFactory([this](const QVariantMap& d) -> QLNMediaQueuePlayerItemRef {
            const QString name = d.value(QLNPlayoutItemKey::itemDisplayName).toString();
            return std::make_shared<mixertest::FrameItem>(int(name.at(0).unicode() - u'A' + 1), kFrames);
        });
        playlist = std::make_unique<engines::Playlist>(&defaults);
        for (const char* name : {"A", "B", "C"}) {
            items << makeItem(QString::fromLatin1(name), kFrames * 0.02);
            playlist->addPlaylistItem(items.last());
        }
        controller = std::make_unique<engines::PlaylistPlaybackController>(std::move(smart));
        controller->setPlaylist(playlist.get());
        output = std::make_shared<mixertest::PullOutput>();
        output->setNumberOfChannels(2);
        controller->setOutputDevice(output);
        ASSERT_TRUE(waitUntil([&] { return controller->enginePlaybackStatus() == 1; }));
        puller = std::thread([this] {
            while (!stop) {
                PixelBufferRef picture;
                const void* audio = nullptr;
                SampleBufferRef cc;
                controller->copyNextPixelBuffer(&picture, 0, &audio, 960, &cc, false);
                const auto stamp = mixertest::FrameItem::stamp(picture);
                {
                    std::lock_guard lock(m);
                    stamps.push_back(stamp);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    void TearDown() override
    {
        stop = true;
        if (puller.joinable())
            puller.join();
        controller->setOutputDevice(nullptr);
        controller.reset();
        playlist.reset();
    }
    // The pictures shown, each once, in order (black and repeats left out).
    std::vector<std::pair<int, int>> shown()
    {
        std::lock_guard lock(m);
        std::vector<std::pair<int, int>> out;
        for (const auto& s : stamps)
            if (s.first > 0 && (out.empty() || out.back() != s))
                out.push_back(s);
        return out;
    }
    bool sawFrame(int tag, int frame)
    {
        std::lock_guard lock(m);
        return std::find(stamps.begin(), stamps.end(), std::pair<int, int>{tag, frame}) != stamps.end();
    }
    size_t pullsAfter(size_t from)
    {
        std::lock_guard lock(m);
        return stamps.size() - from;
    }
    size_t pullCount()
    {
        std::lock_guard lock(m);
        return stamps.size();
    }
    std::pair<int, int> lastStamp()
    {
        std::lock_guard lock(m);
        return stamps.empty() ? std::pair<int, int>{-1, -1} : stamps.back();
    }

    UserDefaults defaults{QString()};
    std::unique_ptr<engines::Playlist> playlist;
    std::unique_ptr<engines::PlaylistPlaybackController> controller;
    std::shared_ptr<mixertest::PullOutput> output;
    QList<PlaylistItemRef> items;
    LogCapture log;
    std::thread puller;
    std::atomic<bool> stop{false};
    std::mutex m;
    std::vector<std::pair<int, int>> stamps;
};

std::vector<std::pair<int, int>> framesOf(std::initializer_list<int> tags)
{
    std::vector<std::pair<int, int>> out;
    for (int tag : tags)
        for (int k = 0; k < kFrames; ++k)
            out.push_back({tag, k});
    return out;
}

} // namespace

TEST_F(EngineControllerTest, AChainedPlaylistPlaysEveryFrameInOrderThenEnds)
{
    playlist->setChain(true);
    controller->playClip(items[0]);
    ASSERT_TRUE(
        waitUntil([&] { return log.has("2 Reached end of playlist") && sawFrame(3, kFrames - 1); }, 60000));
    const size_t at = pullCount();
    ASSERT_TRUE(waitUntil([&] { return pullsAfter(at) > 5; }));
    EXPECT_EQ(shown(), framesOf({1, 2, 3}));
    EXPECT_EQ(lastStamp(), (std::pair<int, int>{3, kFrames - 1})) << "the last item holds its last frame";
    EXPECT_EQ(items[2]->playbackStatus(), 4);
}

TEST_F(EngineControllerTest, WithoutChainAnItemHoldsItsLastFrameAndPauseSkips)
{
    controller->playClip(items[0]);
    ASSERT_TRUE(
        waitUntil([&] { return sawFrame(1, kFrames - 1) && items[0]->playbackStatus() == 4; }, 60000));
    const size_t at = pullCount();
    ASSERT_TRUE(waitUntil([&] { return pullsAfter(at) > 10; }));
    EXPECT_EQ(lastStamp(), (std::pair<int, int>{1, kFrames - 1}));
    EXPECT_EQ(shown(), framesOf({1}));
    // Pause on the held last frame goes on with the next item, cued on its first frame.
    controller->pause();
    ASSERT_TRUE(waitUntil([&] { return items[1]->playbackStatus() == 3; }, 60000));
    ASSERT_TRUE(waitUntil([&] { return lastStamp() == std::make_pair(2, 0); }));
    controller->resume();
    ASSERT_TRUE(waitUntil([&] { return sawFrame(2, kFrames - 1); }, 60000));
    EXPECT_EQ(shown(), framesOf({1, 2}));
}

TEST_F(EngineControllerTest, InALoopTheFirstFollowsTheLastAndCuesOfInvalidItemsDoNothing)
{
    items[1]->setValidationStatus(1);
    controller->cueClip(items[1]);
    EXPECT_EQ(controller->itemToPlay(), nullptr);
    playlist->setChain(true);
    playlist->setLoop(true);
    controller->playClip(items[0]);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto s = shown();
            return s.size() > size_t(2 * kFrames + 1);
        },
        60000));
    const auto s = shown();
    std::vector<std::pair<int, int>> expected = framesOf({1, 3});
    expected.push_back({1, 0});
    EXPECT_EQ((std::vector<std::pair<int, int>>(s.begin(), s.begin() + qsizetype(expected.size()))), expected)
        << "the Invalid item is skipped and the first follows the last";
    controller->stopPlayback();
}
