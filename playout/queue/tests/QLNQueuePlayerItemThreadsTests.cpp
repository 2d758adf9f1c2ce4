// Items are changed on the player's queue and read on the renderer's thread, and the rendering
// info is filled on one and read on the other: every property is read whole, textures let go are
// released, and a state moved from two threads at once reports each step once. Runs under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <QStringList>
#include <algorithm>
#include <atomic>
#include <thread>

#include "playout/queue/QLNPlayoutItemKeys.h"
#include "playout/queue/QLNQueuePlayerRenderingInfo.h"
#include "playout/queue/tests/QueuePlayerItemTestSupport.h"

namespace key = QLNPlayoutItemKey;
using queuetest::fakeTexture;
using queuetest::RecordingDelegate;
using queuetest::TestItem;

namespace
{
// Divisible by neither 3 nor 7, but leaving 1 when divided by 3, so the fade-in slot still holds a
// texture after the last frame; at 1/50 s a frame it also makes 80 s of elapsed time.
constexpr int kFrames = 4000;
}

TEST(QLNQueuePlayerRenderingInfo, NewInstanceIsEmptyAndReleasesItsTextures)
{
    // The use count of this pointer is the leak gauge: it stands at 1 while nobody holds a texture
    // made from it and rises by one for each texture alive.
    auto owner = std::make_shared<int>(0);
    {
        // The inner scope destroys the rendering info before the last check, so that check covers
        // textures released by destruction and not by a setter.
        QLNQueuePlayerRenderingInfo info;
        for (const auto& slot : {info.fadeOutItem(), info.currentItem(), info.fadeInItem()}) {
            EXPECT_EQ(slot.texture, nullptr);
            EXPECT_EQ(slot.texturePixelFormat, 0u);
            EXPECT_EQ(slot.textureRect, QRectF());
            EXPECT_EQ(slot.rect, QRectF());
            EXPECT_FALSE(slot.shouldPremultiplyByAlpha);
            EXPECT_EQ(slot.zOrder, 0);
        }
        info.setFadeOutItemTexture(fakeTexture(owner));
        info.setCurrentItemTexture(fakeTexture(owner));
        info.setFadeInItemTexture(fakeTexture(owner));
        info.setCurrentItemZOrder(4);
        info.setFadeInItemRect(QRectF(0, 0, 1920, 1080));
        // One for the local owner and one for each of the three slots.
        EXPECT_EQ(owner.use_count(), 4);
        EXPECT_EQ(info.currentItemZOrder(), 4);
        EXPECT_EQ(info.fadeInItemRect(), QRectF(0, 0, 1920, 1080));
        // Setting null has to drop the slot's texture at once, without waiting for the info to be
        // destroyed.
        info.setCurrentItemTexture(nullptr);
        EXPECT_EQ(owner.use_count(), 3);
    }
    EXPECT_EQ(owner.use_count(), 1);
}

TEST(QLNQueuePlayerRenderingInfo, RendererReadsWhatThePlayerFillsOnAnotherThread)
{
    auto owner = std::make_shared<int>(0);
    QLNQueuePlayerRenderingInfo info;
    std::atomic<bool> done{false};
    std::thread player([&] {
        // Frames count from 1, so a z-order of 0 can only mean a slot that has not been filled
        // yet.
        for (int frame = 1; frame <= kFrames; ++frame) {
            // A whole slot at once: its values always belong to one frame.
            info.setCurrentItem({fakeTexture(owner), uint32_t(frame), QRectF(0, 0, 1, 1),
                                 QRectF(0, 0, frame, frame), frame % 2 == 0, frame});
            // Every third frame clears the texture, so a release can happen while the other thread
            // is taking its own reference.
            info.setFadeInItemTexture(frame % 3 ? fakeTexture(owner) : nullptr);
            info.setFadeInItemZOrder(frame % 2 ? 5 : 2);
            info.setFadeOutItemTextureRect(QRectF(0, 0, 0.5, frame));
        }
        done = true;
    });
    // The renderer is a thread of its own, as in the application (the sanitizer also loses
    // track of the locks of the test's main thread).
    int torn = 0;
    std::thread renderer([&] {
        while (!done) {
            // The slot is copied in one call. Reading its values through separate getters could
            // straddle two frames and look torn even with each getter correct. Frame 7, for
            // instance, must give width 7, pixel format 7 and z-order 7 together; the untouched
            // slot passes with all zeros and no texture.
            const QLNQueuePlayerRenderingInfo::Slot current = info.currentItem();
            if (current.rect.width() != current.zOrder ||
                current.texturePixelFormat != uint32_t(current.zOrder) ||
                (current.zOrder != 0 && !current.texture))
                ++torn;
            (void)info.fadeInItemTexture();
            (void)info.fadeInItemZOrder();
            (void)info.fadeOutItemTextureRect();
        }
    });
    // The player is joined first because it sets the flag that ends the renderer's loop. After
    // both joins the plain counter can be read without a lock.
    player.join();
    renderer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(info.currentItemZOrder(), kFrames);
    // The current and fade-in slots still hold the textures of frame 4000; both must be emptied
    // before the count can fall back to 1. The fade-out slot was given only a rectangle.
    info.setCurrentItem({});
    info.setFadeInItemTexture(nullptr);
    EXPECT_EQ(owner.use_count(), 1);
}

TEST(QLNQueuePlayerItem, PlayerAndRendererShareAnItem)
{
    auto owner = std::make_shared<int>(0);
    // Declared before the item, which is handed its address, so the delegate is destroyed after
    // the item's local reference.
    RecordingDelegate delegate;
    auto item = std::make_shared<TestItem>();
    item->setDelegate(&delegate);
    item->setIsValid(true);
    item->applySettingsFromDictionary({{key::itemDisplayName, "Goal"}, {key::itemInPoint, 1.0}});
    std::atomic<bool> done{false};

    std::thread player([&] {
        for (int frame = 1; frame <= kFrames; ++frame) {
            item->setLastReturnedTexture(fakeTexture(owner));
            item->setContentRect(QRectF(0, 0, frame, frame));
            item->setDisplayName(QStringLiteral("Goal %1").arg(frame));
            item->incrementElapsedBy(MediaTime::make(1, 50));
            item->setRemainingTime(MediaTime::make(kFrames - frame, 50));
            item->updateWithAttributes({{key::itemHoldFirstFrame, frame % 2 == 0}}, nullptr);
            item->updateWithAttributes({{key::itemCGProjects, frame}}, nullptr);
            item->setHasNextItemMixPoint(frame % 2);
            item->setTexturePixelFormat(uint32_t(frame));
            // Every fifth frame stores a new item and the next frame drops it, so the renderer may
            // be left holding the last reference to it.
            item->setPlayerItemAfterTransition(frame % 5 ? nullptr : std::make_shared<TestItem>());
            item->setItemBDictionary(QVariantMap{{key::itemDisplayName, frame}});
        }
        done = true;
    });
    std::thread renderer([&] {
        while (!done) {
            const auto texture = item->lastReturnedTexture();
            const QRectF r = item->contentRect();
            // Each frame writes a square, so unequal sides would mean a rectangle mixed from two
            // writes.
            EXPECT_EQ(r.width(), r.height());
            (void)item->displayName();
            (void)item->descriptionForLogs();
            (void)item->extendedItemDictionary();
            (void)item->holdFirstFrame();
            (void)item->hasNextItemMixPoint();
            (void)item->texturePixelFormat();
            (void)item->playerItemAfterTransition();
            (void)item->textureRect();
            (void)item->rasterSize();
        }
    });
    player.join();
    renderer.join();
    // Converts the sum to fiftieths of a second whatever timescale it carries: 4000 steps of 1/50
    // s must give 4000, and a lost increment would give less.
    EXPECT_EQ(item->elapsedTime().value * 50 / item->elapsedTime().timescale, kFrames);
    EXPECT_EQ(item->displayName(), QStringLiteral("Goal %1").arg(kFrames));
    EXPECT_EQ(item->itemDictionary().value(key::itemCGProjects), kFrames);
    item->setLastReturnedTexture(nullptr);
    EXPECT_EQ(owner.use_count(), 1);
}

TEST(QLNQueuePlayerItem, StateMovedFromTwoThreadsReportsEachStepOnce)
{
    // Repeated because the two threads overlap differently on each run, and a single round could
    // easily miss the clash.
    for (int round = 0; round < 50; ++round) {
        RecordingDelegate delegate;
        auto item = std::make_shared<TestItem>();
        item->setDelegate(&delegate);
        item->setIsValid(true);
        std::thread session([&] {
            for (int s = 1; s <= 5; ++s)
                item->setItemState(s);
        });
        // Finishing moves the state as well, so it races with the loop that walks through states 1
        // to 5.
        std::thread player([&] { item->setIsFinished(true); });
        session.join();
        player.join();
        QStringList names = delegate.names();
        // The order of reports between the threads is not fixed, so the names are sorted before
        // comparing. A step reported twice or left out still changes the list.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, QStringList({"didDecompressAll", "didInitialize", "didReadAll", "didRenderAll",
                                      "didStartReading", "ready"}));
        // Whichever thread comes last, the state must not be left below 5.
        EXPECT_EQ(item->itemState(), 5);
        if (HasFailure())
            break;
    }
}
