// The queue player's per-frame paths and what reaches it from its items: the texture path,
// holds, invalid items, live time-outs, end-behaviour changes, late callbacks and audio slots.
#include "playout/queue/tests/QueuePlayerTestSupport.h"

using namespace queueplayertest;

namespace
{
QLNQueuePlayerRenderingInfo& nextInfo(const QLNQueuePlayerRef& p)
{
    return p->nextQueuePlayerRenderingInfoUsingCommandBuffer(nullptr, false);
}
} // namespace

TEST_F(QueuePlayerTest, TexturePathFillsSlotsAndBlacksOutTheHeldLastFrame)
{
    auto a = scripted("A", 3);
    a->setEndBehaviour(QLNClipEndBehaviourHold);
    a->setTextureRect(QRectF(0, 0, 0.5, 1));
    a->setContentRect(QRectF(0, 0, 1920, 1080));
    source.reason = "x";
    add(a);
    player->play();
    QLNQueuePlayerRenderingInfo& info = nextInfo(player);
    EXPECT_NE(info.currentItemTexture(), nullptr);
    EXPECT_EQ(info.currentItemTextureRect(), QRectF(0, 0, 0.5, 1));
    EXPECT_EQ(info.currentItemRect(), QRectF(0, 0, 1920, 1080));
    EXPECT_EQ(info.currentItemZOrder(), 1);
    EXPECT_EQ(info.fadeOutItemZOrder(), 0);
    EXPECT_EQ(info.fadeInItemZOrder(), 2);
    EXPECT_EQ(info.fadeInItemTexture(), nullptr);
    player->setShouldHoldBlackFrameInsteadOfLastFrame(true);
    for (int f = 0; f < 4; ++f)
        nextInfo(player);
    EXPECT_EQ(player->playbackStatus(), uint64_t(QLNQueuePlayerPlaybackStatusHoldingLastFrame));
    EXPECT_EQ(nextInfo(player).currentItemTexture(), nullptr);
    EXPECT_EQ(player->nextPixelBuffer(), nullptr);
    EXPECT_EQ(logged("QueuePlayer Playback status changed from: Playing to: Holding Last Frame"), 1);
}

TEST_F(QueuePlayerTest, SecondFieldStillAdvancesTexturesButNotTheChoice)
{
    auto a = scripted("A", 100);
    source.reason = "x";
    add(a);
    player->play();
    nextInfo(player);
    const int before = a->prepares;
    recorder.calls.clear();
    player->setFieldToRender(2);
    nextInfo(player);
    EXPECT_EQ(a->prepares, before + 1);
    EXPECT_TRUE(recorder.calls.filter("status").isEmpty());
}

TEST_F(QueuePlayerTest, FirstFrameHoldPutsStatusFiveAndClearsTheFlag)
{
    auto a = scripted("A", 100);
    a->setHoldFirstFrame(true);
    source.reason = "x";
    add(a);
    player->play();
    nextInfo(player);
    nextInfo(player);
    EXPECT_EQ(player->playbackStatus(), uint64_t(QLNQueuePlayerPlaybackStatusHoldingFirstFrame));
    EXPECT_FALSE(a->holdFirstFrame());
    const int dequeued = a->dequeued;
    for (int f = 0; f < 5; ++f)
        nextInfo(player);
    EXPECT_EQ(a->dequeued, dequeued) << "the first frame stays";
    EXPECT_EQ(player->playbackStatus(), uint64_t(QLNQueuePlayerPlaybackStatusHoldingFirstFrame));
}

// A start that comes while a cued item is about to show its first frame: the start's item plays,
// on the texture path and on the pixel path; the cue's hold does not take the start's place.
TEST_F(QueuePlayerTest, AStartPendingWhenTheCueShowsItsFirstFramePlaysItsItem)
{
    for (const bool texture : {true, false}) {
        SCOPED_TRACE(texture ? "texture path" : "pixel path");
        // Each frame, then what it asked of the player's queue (the next item comes from there).
        const auto frame = [&] {
            texture ? (void)nextInfo(player) : (void)player->nextPixelBuffer();
            onQueue([] {});
        };
        auto cue = scripted("Cue", 100), played = scripted("Played", 100);
        cue->setHoldFirstFrame(true);
        source.next.push_back(cue);
        player->startPlayback(); // the cue: Playing is requested, the first frame then holds
        frame();
        ASSERT_EQ(shown(), "-/Cue/-");
        played->setReady(false); // the start's item is still opening when the cue shows
        source.next.push_back(played);
        player->startPlayback();
        frame();
        played->setReady(true);
        for (int f = 0; f < 3; ++f)
            frame();
        EXPECT_EQ(shown(), "-/Played/-");
        EXPECT_EQ(player->playbackStatus(), uint64_t(QLNQueuePlayerPlaybackStatusPlaying));
        EXPECT_GE(played->dequeued, 2) << "the started item plays";
        player->stopPlayback();
        frame();
    }
}

TEST_F(QueuePlayerTest, StillImageHoldingLastFrameCountsTimePerField)
{
    auto a = scripted("S", 1);
    a->still = true;
    a->setEndBehaviour(QLNClipEndBehaviourHold);
    source.reason = "x";
    player->setOutputDisplayMode(QLNDisplayMode::displayModeWithName(QStringLiteral("1080i50")));
    add(a);
    player->play();
    for (int f = 0; f < 3; ++f)
        nextInfo(player);
    ASSERT_EQ(player->playbackStatus(), uint64_t(QLNQueuePlayerPlaybackStatusHoldingLastFrame));
    const double t0 = a->elapsedTime().seconds();
    nextInfo(player);
    EXPECT_NEAR(a->elapsedTime().seconds() - t0, 0.04, 1e-6);
    player->setFieldToRender(1);
    nextInfo(player);
    EXPECT_NEAR(a->elapsedTime().seconds() - t0, 0.06, 1e-6);
}

TEST_F(QueuePlayerTest, InvalidLastItemMovesTheHoldBackAndAsksWithTheErrorFlag)
{
    auto a = scripted("A", 100), b = scripted("B", 100);
    b->setEndBehaviour(QLNClipEndBehaviourHold);
    source.reason = "x";
    add(a);
    add(b);
    b->setIsValid(false);
    player->queuePlayerItemBecameInvalid(b.get());
    onQueue([] {});
    EXPECT_EQ(a->endBehaviour(), int32_t(QLNClipEndBehaviourHold));
    EXPECT_TRUE(recorder.calls.contains("invalid B"));
    EXPECT_EQ(source.errors, 0) << "running out of clips was already said";
    EXPECT_EQ(b->discards, 1);
    onQueue([&] { EXPECT_EQ(player->items().size(), 1u); });
    EXPECT_EQ(
        logged("'Main': Changing clip end behavior for previous item ('A' (UID = 'A')) to hold last frame. "
               "As item is invalid"),
        1);
}

TEST_F(QueuePlayerTest, InvalidForceSwitchItemIsReplacedFromTheDataSource)
{
    auto a = scripted("A", 100), n = scripted("N", 100);
    add(a);
    player->play();
    player->nextPixelBuffer();
    source.next.push_back(n);
    player->forceSwitchToNextItem();
    onQueue([] {});
    n->setIsValid(false);
    source.next.push_back(scripted("R", 100));
    player->queuePlayerItemBecameInvalid(n.get());
    onQueue([&] { EXPECT_EQ(player->forceSwitchItem(), nullptr); });
    EXPECT_EQ(source.errors, 1);
    EXPECT_EQ(
        logged("Asking to forceSwitch to next item as previous forceSwitch Item is invalid 'N' (UID = 'N')"),
        1);
}

TEST_F(QueuePlayerTest, LiveTimeOutSkipsTheItem)
{
    auto a = scripted("L", 100), b = scripted("B", 100);
    a->live = true;
    source.reason = "x";
    add(a);
    add(b);
    player->play();
    player->nextPixelBuffer();
    player->liveSessionDidNotReceiveAnyFramesSince(nullptr, 5.0, a.get());
    player->nextPixelBuffer();
    EXPECT_EQ(shown(), "-/B/-");
    EXPECT_EQ(
        logged(
            "'Main': Live Source 'L': Did not receive any frames since 5.00 sec. Time out reached, skipping "
            "to next clip"),
        1);
    EXPECT_EQ(a->discards, 1);
}

TEST_F(QueuePlayerTest, EndBehaviourChangesTrimTheQueueAndResumeAsking)
{
    auto a = scripted("A", 100), b = scripted("B", 100);
    source.next = {a, b};
    player->play();
    player->nextPixelBuffer();
    onQueue([] {}); // the ask for what follows A, from a block of the player's queue
    const int asks = source.asks;
    a->setEndBehaviour(QLNClipEndBehaviourStop);
    player->queuePlayerItemChangedEndBehaviour(a.get(), 0, 1);
    player->nextPixelBuffer();
    onQueue([&] { EXPECT_EQ(player->items().size(), 1u); });
    EXPECT_EQ(b->discards, 1);
    player->nextPixelBuffer();
    EXPECT_EQ(source.asks, asks) << "no asking after a change to Stop";
    player->queuePlayerItemChangedEndBehaviour(a.get(), 1, 0);
    player->nextPixelBuffer();
    onQueue([] {});
    EXPECT_EQ(source.asks, asks + 1);
    EXPECT_EQ(logged("'Main' changing clip end behavior to \"Stop\" for Item 'A' (UID = 'A')"), 1);
}

TEST_F(QueuePlayerTest, LateCallbacksOfRemovedItemsChangeNothing)
{
    auto a = scripted("A", 100);
    player->queuePlayerItemDidStartReadingFrames(a.get());
    player->queuePlayerItemBecameInvalid(a.get());
    player->queuePlayerItemChangedEndBehaviour(a.get(), 0, 2);
    onQueue([] {});
    EXPECT_EQ(a->discards, 1);
    EXPECT_EQ(logged("item started reading but has been removed from _items"), 1);
    EXPECT_FALSE(recorder.calls.contains("invalid A"));
    // Nil items, and items that are not queued, change nothing either.
    const int asks = source.asks;
    onQueue([&] {
        player->addItem(nullptr);
        player->insertItem(nullptr, 0);
        player->removeItem(nullptr);
        player->removeItem(a);
        EXPECT_TRUE(player->items().empty());
    });
    EXPECT_EQ(source.asks, asks);
}

TEST_F(QueuePlayerTest, AudioSlotsAndPlayHead)
{
    auto a = scripted("A", 100);
    source.reason = "x";
    add(a);
    player->play();
    player->nextPixelBuffer();
    uint32_t size = 0;
    EXPECT_EQ(player->nextAudioSamples(1920, &size, 5), nullptr) << "5 reads the fade-in slot, empty here";
    EXPECT_EQ(size, 0u);
    EXPECT_NE(player->currentItemNextAudioSamples(1920, &size), nullptr);
    EXPECT_EQ(size, 1920u * 4);
    EXPECT_TRUE(player->setCurrentItemTime(-1, true));
    EXPECT_EQ(player->requestedPlaybackStatus(), uint64_t(QLNQueuePlayerPlaybackStatusPlaying));
    EXPECT_TRUE(player->setCurrentItemTime(2.0, true));
    EXPECT_EQ(player->requestedPlaybackStatus(), uint64_t(QLNQueuePlayerPlaybackStatusPaused));
    EXPECT_EQ(player->nextClosedCaptionSampleBuffer(), nullptr);
    EXPECT_TRUE(player->VANCPackets().isEmpty());
}

TEST_F(QueuePlayerTest, ShownItemsReadFromAnotherThreadThroughoutAMix)
{
    struct Transition : ScriptedItem {
        using ScriptedItem::ScriptedItem;
        bool isTransition() const override { return true; }
    };
    auto a = scripted("A", 30), b = scripted("B", 300);
    auto t = std::make_shared<Transition>("T", 10);
    t->setHasPreviousItemMixPoint(true);
    t->setPreviousItemMixPointFromInPoint(0.2);
    t->setHasNextItemMixPoint(true);
    t->setNextItemMixPointFromInPoint(0.2);
    source.next = {a, b};
    std::atomic<bool> done{false};
    std::atomic<int> seenTransition{0};
    std::thread reader([&] {
        while (!done.load()) {
            QLNQueuePlayerItemRef o, c, i;
            player->getFadeOutItem(&o, &c, &i);
            for (const QLNQueuePlayerItemRef& x : {o, c, i})
                if (x) {
                    (void)x->elapsedTime();
                    (void)x->lastReturnedTexture();
                    seenTransition += x->isTransition() ? 1 : 0;
                }
            (void)player->renderingInfo().currentItem();
        }
    });
    player->play();
    for (int f = 0; f < 3; ++f)
        nextInfo(player);
    onQueue([&] { player->insertItem(t, 1); });
    for (int f = 0; f < 80; ++f) {
        nextInfo(player);
        player->nextPixelBuffer();
    }
    done = true;
    reader.join();
    EXPECT_EQ(shown(), "-/B/-");
    EXPECT_TRUE(recorder.calls.contains("stop T"));
}

// The side data of a frame: captions, timecode and subtitles come from the current item, VANC
// packets from every item on screen (both during a mix, in order of the shown slots).
TEST_F(QueuePlayerTest, SideDataComesFromTheShownItems)
{
    struct SideDataItem : ScriptedItem {
        using ScriptedItem::ScriptedItem;
        SampleBufferRef nextClosedCaptionSampleBuffer() override { return caption; }
        SampleBufferRef nextTimecodeSampleBuffer() override { return timecode; }
        QList<QLNVANCPacketRef> VANCPackets() override { return {vanc}; }
        void addSubtitleRecords(const QList<QLNSubtitleRecordRef>& records) override { subtitles << records; }
        void deleteSubtitleRecords() override { subtitles.clear(); }
        QList<QLNSubtitleRecordRef> subtitleRecords() const override { return subtitles; }
        SampleBufferRef caption = SampleBuffer::createReadyWithOneSample(nullptr, nullptr, {}, 0);
        SampleBufferRef timecode = SampleBuffer::createReadyWithOneSample(nullptr, nullptr, {}, 0);
        QLNVANCPacketRef vanc;
        QList<QLNSubtitleRecordRef> subtitles;
    };
    auto a = std::make_shared<SideDataItem>("A", 50), b = std::make_shared<SideDataItem>("B", 50);
    a->vanc = std::make_shared<QLNVANCPacket>(9, 0x61, 0x02, QByteArray("a"));
    b->vanc = std::make_shared<QLNVANCPacket>(9, 0x61, 0x01, QByteArray("b"));
    b->setHasPreviousItemMixPoint(true);
    b->setPreviousItemMixPointFromInPoint(1.0);
    source.reason = QStringLiteral("end");
    add(a);
    add(b);
    player->play();
    player->nextPixelBuffer();
    ASSERT_EQ(shown(), "-/A/-");
    EXPECT_EQ(player->nextClosedCaptionSampleBuffer(), a->caption);
    EXPECT_EQ(player->nextTimecodeSampleBuffer(), a->timecode);
    EXPECT_EQ(player->VANCPackets(), (QList<QLNVANCPacketRef>{a->vanc}));

    const auto record = QLNSubtitleRecord::create(QStringLiteral("Hello"), 0.0, 1.0);
    player->addSubtitleRecordsToCurrentItem({record});
    EXPECT_EQ(player->subtitleRecordsFromCurrentItem(), (QList<QLNSubtitleRecordRef>{record}));
    EXPECT_TRUE(b->subtitles.isEmpty());
    player->deleteSubtitleRecordsFromCurrentItem();
    EXPECT_TRUE(player->subtitleRecordsFromCurrentItem().isEmpty());

    for (int f = 0; f < 40 && shown() != "A/B/-"; ++f)
        player->nextPixelBuffer();
    ASSERT_EQ(shown(), "A/B/-");
    EXPECT_EQ(player->nextClosedCaptionSampleBuffer(), b->caption);
    EXPECT_EQ(player->nextTimecodeSampleBuffer(), b->timecode);
    EXPECT_EQ(player->VANCPackets(), (QList<QLNVANCPacketRef>{a->vanc, b->vanc}));
}
