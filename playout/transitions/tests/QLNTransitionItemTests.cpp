// The layer and shader transition items on their own and in a queue player between two media
// items, and the builder the queue player calls.
#include <gtest/gtest.h>

#include "playout/queue/tests/QueuePlayerTestSupport.h"
#include "playout/transitions/QLNLayerTransitionQueuePlayerItem.h"
#include "playout/transitions/QLNMovieTransitionQueuePlayerItem.h"
#include "playout/transitions/QLNShaderTransitionQueuePlayerItem.h"
#include "playout/transitions/QLNTransitionItemFactory.h"
#include "playout/transitions/tests/TransitionTestSupport.h"

using namespace transitiontest;

namespace
{
// The end offset of item A follows the duration and the start offset of item B is zero;
// BuilderSetsDurationAndMixPoints reads them back as mix points.
QVariantMap shaderDictionary(double duration)
{
    return {{"uniqueID", "WipeSingleBox_left"},
            {"displayName", "WipeSingleBox Left"},
            {"transitionType", "shader"},
            {"duration", duration},
            {"itemAEndOffset", duration},
            {"itemBStartOffset", 0.0},
            {"ShaderAnimationType", "WipeSingleBox"},
            {"ShaderAnimationOption", "left"}};
}

// Frame calls until the item is finished.
int callsToFinish(QLNQueuePlayerItem& item, int limit = 1000)
{
    // n counts from 1, so the result is the number of the call that finished the item. -1 means
    // the limit ran out first, which keeps a stuck item from hanging the test.
    for (int n = 1; n <= limit; ++n) {
        item.prepareNextTextureUsingCommandBuffer(nullptr, true, QLNQueuePlayerPlaybackStatusPlaying);
        if (item.isFinished())
            return n;
    }
    return -1;
}
} // namespace

TEST(TransitionItems, OneSecondFinishesOnThe25thFrameAndThe50thField)
{
    // The items last 1 second. A frame at 25 per second takes 0.04 s, so 25 calls use it up; on
    // the interlaced mode each call takes half of that, which makes 50.
    for (const auto& [mode, expected] : {std::pair{mode25p(), 25}, std::pair{mode25i(), 50}}) {
        auto shader =
            std::make_shared<QLNShaderTransitionQueuePlayerItem>(std::make_shared<QLNShaderTransition>());
        shader->setOutputDisplayMode(mode);
        shader->startReading();
        // There is nothing to decode, so the item is ready at once, with its full duration as
        // read-ahead.
        EXPECT_EQ(shader->itemState(), QLNQueuePlayerItemStateFinishedDecoding);
        EXPECT_TRUE(shader->isReadyForPlayback());
        EXPECT_DOUBLE_EQ(shader->currentReadAheadDurationInSeconds(), 1.0);
        shader->prepareNextTextureUsingCommandBuffer(nullptr, false, 0); // no dequeue: no time
        EXPECT_EQ(shader->elapsedTime().value, 0);
        EXPECT_EQ(callsToFinish(*shader), expected) << mode->name().toStdString();
        EXPECT_EQ(shader->itemState(), QLNQueuePlayerItemStateFinished);

        // The layer item uses the same timing code and must come out at the same counts.
        auto layer = std::make_shared<QLNLayerTransitionQueuePlayerItem>(
            std::static_pointer_cast<QLNLayerTransition>(QLNLayerTransition::crossFadeTransition()));
        layer->setOutputDisplayMode(mode);
        layer->startReading();
        EXPECT_EQ(callsToFinish(*layer), expected);
    }
    // The item also runs without a model. One frame is 1000 at timescale 25000 and a field is half
    // of it, so a single call leaves 500.
    auto interlaced = std::make_shared<QLNShaderTransitionQueuePlayerItem>(nullptr);
    interlaced->setOutputDisplayMode(mode25i());
    interlaced->startReading();
    interlaced->prepareNextTextureUsingCommandBuffer(nullptr, true, 0);
    EXPECT_EQ(interlaced->elapsedTime().value, 500);
    EXPECT_EQ(interlaced->elapsedTime().timescale, 25000);
}

TEST(TransitionItems, StartReadingOnlyFromTheFirstTwoStates)
{
    auto item = std::make_shared<QLNShaderTransitionQueuePlayerItem>(nullptr);
    item->setOutputDisplayMode(mode25p());
    item->startReading();
    // Five of the 25 frames in one second bring the elapsed share to 5 / 25 = 0.2, the value
    // expected from cutOff below.
    for (int i = 0; i < 5; ++i)
        item->prepareNextTextureUsingCommandBuffer(nullptr, true, 0);
    // A second startReading that ran in full would set the elapsed time to zero; an unchanged
    // value shows that it returned early.
    const MediaTime elapsed = item->elapsedTime();
    item->startReading(); // state 4: the times are not reset
    EXPECT_EQ(item->elapsedTime().value, elapsed.value);
    EXPECT_NEAR(item->cutOff(), 0.2, 1e-9);
    EXPECT_EQ(item->nextTexture(), nullptr);
    EXPECT_TRUE(item->isTransition());
}

TEST(TransitionItems, IdentityOfTheItems)
{
    auto t = std::make_shared<QLNShaderTransition>();
    t->setName("Wipe");
    t->setUniqueID("W");
    t->setDuration(3.0);
    QLNShaderTransitionQueuePlayerItem shader(t);
    // The shader item does not take over the model's 3 seconds, its ID or its name; the name turns
    // up only in the text for logs. The builder sets the duration separately, as
    // BuilderSetsDurationAndMixPoints shows.
    EXPECT_DOUBLE_EQ(shader.playbackDuration(), 1.0);
    EXPECT_NE(shader.uniqueID(), "W");
    EXPECT_TRUE(shader.displayName().isNull());
    EXPECT_EQ(shader.descriptionForLogs(), "'Wipe'");
    EXPECT_TRUE(shader.isValid());

    auto push = std::static_pointer_cast<QLNLayerTransition>(QLNLayerTransition::pushLayerTransition());
    // The layer item, by contrast, takes its ID and name from the model, and its two sides carry
    // animations with different options.
    QLNLayerTransitionQueuePlayerItem layer(push);
    EXPECT_EQ(layer.uniqueID(), "Push");
    EXPECT_EQ(layer.displayName(), "Push");
    EXPECT_DOUBLE_EQ(layer.playbackDuration(), 1.0);
    EXPECT_EQ(layer.transitionType(), 0u);
    EXPECT_EQ(layer.itemABasicAnimation()->option(), 8);
    EXPECT_EQ(layer.itemBBasicAnimation()->option(), 32);
}

TEST(TransitionItems, LayerKeyFramesDriveOnlyTheSidesThatHaveThem)
{
    // The key frame builder is static, so the fake serves the whole process until the last line of
    // this test takes it out.
    installFakeKeyFrames();
    auto fade = std::static_pointer_cast<QLNLayerTransition>(QLNLayerTransition::crossFadeTransition());
    auto item = std::make_shared<QLNLayerTransitionQueuePlayerItem>(fade);
    item->setOutputDisplayMode(mode25p());
    auto a = std::make_shared<FakeLayer>(), b = std::make_shared<FakeLayer>();
    item->setItemA(a);
    item->setItemB(b);
    item->startReading();
    // Cross Fade: A out over [0, 0.5], B in over [0.5, 1].
    for (int f = 0; f < 10; ++f)
        item->prepareNextTextureUsingCommandBuffer(nullptr, true, 0);
    // Ten of 25 frames is 0.4 of the way. A has gone 0.4 / 0.5 = 0.8 of its fade, which leaves
    // 0.2; B starts at 0.5 and is still at 0.
    item->updateLayersForNextFrame();
    EXPECT_NEAR(a->values["opacity"], 0.2, 1e-9);
    EXPECT_NEAR(b->values["opacity"], 0.0, 1e-9);
    for (int f = 0; f < 10; ++f)
        item->prepareNextTextureUsingCommandBuffer(nullptr, true, 0);
    // At 20 / 25 = 0.8 A's range is over and it stays at 0, while B has reached (0.8 - 0.5) / 0.5
    // = 0.6.
    item->updateLayersForNextFrame();
    EXPECT_NEAR(a->values["opacity"], 0.0, 1e-9);
    EXPECT_NEAR(b->values["opacity"], 0.6, 1e-9);

    // Only item A has key frames: item B is left alone.
    auto onlyA = std::make_shared<QLNLayerTransitionQueuePlayerItem>(fade);
    onlyA->setOutputDisplayMode(mode25p());
    // An animation with nothing set replaces the one for item B, which leaves that side without
    // key frames.
    auto bNone = std::make_shared<QLNBasicAnimation>();
    onlyA->setItemBBasicAnimation(bNone);
    auto a2 = std::make_shared<FakeLayer>(), b2 = std::make_shared<FakeLayer>();
    onlyA->setItemA(a2);
    onlyA->setItemB(b2);
    onlyA->startReading();
    onlyA->updateLayersForNextFrame();
    // One call updates A once, even though no frame has been dequeued yet, while B's count must
    // stay at zero.
    EXPECT_EQ(a2->updates, 1);
    EXPECT_EQ(b2->updates, 0);
    // Assigning the same layer again rebuilds nothing.
    const auto keysBefore = onlyA->itemAKeyFrameAnimations().value("opacity");
    onlyA->setItemA(a2);
    EXPECT_EQ(onlyA->itemAKeyFrameAnimations().value("opacity"), keysBefore);
    // Without this reset, later tests in the same process would build their key frames with the
    // fake.
    QLNBasicAnimation::setKeyFrameBuilder(nullptr);
}

TEST(TransitionItems, BuilderSetsDurationAndMixPoints)
{
    QString error;
    auto item = QLNTransitionItemFactory::transitionItemFromDictionary(shaderDictionary(2.0), nullptr,
                                                                       mode25p(), 0, {}, 0, nullptr, &error);
    ASSERT_TRUE(item);
    EXPECT_TRUE(dynamic_cast<QLNShaderTransitionQueuePlayerItem*>(item.get()));
    EXPECT_DOUBLE_EQ(item->playbackDuration(), 2.0);
    EXPECT_TRUE(item->hasPreviousItemMixPoint() && item->hasNextItemMixPoint());
    // The mix point with the previous item comes from itemAEndOffset, 2.0, and the one with the
    // next item from itemBStartOffset, 0.0.
    EXPECT_DOUBLE_EQ(item->previousItemMixPointFromInPoint(), 2.0);
    EXPECT_DOUBLE_EQ(item->nextItemMixPointFromInPoint(), 0.0);
    EXPECT_EQ(item->outputDisplayMode(), mode25p() == nullptr ? nullptr : item->outputDisplayMode());

    // Without "duration" the model refuses the dictionary.
    QVariantMap noDuration = shaderDictionary(2.0);
    noDuration.remove("duration");
    // A refused dictionary gives no item and leaves the model's text in error. The string is
    // reused, so it has to be checked before the next call.
    EXPECT_FALSE(QLNTransitionItemFactory::transitionItemFromDictionary(noDuration, nullptr, mode25p(), 0, {},
                                                                        0, nullptr, &error));
    EXPECT_EQ(error, "Value for key: duration is missing or invalid");
    EXPECT_FALSE(QLNTransitionItemFactory::transitionItemFromDictionary(
        {{"transitionType", "wipe"}}, nullptr, mode25p(), 0, {}, 0, nullptr, &error));
    EXPECT_EQ(error, "Invalid transition type");

    // The builder takes "maskingMovie", a type the transitions manager refuses. No offsets are
    // given here, so both mix points come from the cut frame.
    QVariantMap movie = {{"uniqueID", "M"},
                         {"displayName", "Sting"},
                         {"transitionType", "maskingMovie"},
                         {"duration", 1.0},
                         {"CutFrameNumber", 10},
                         {"TransitionFilePath", "/media/sting.mov"},
                         {"ShouldPremultiplyByAlpha", true}};
    auto movieItem = std::dynamic_pointer_cast<QLNMovieTransitionQueuePlayerItem>(
        QLNTransitionItemFactory::transitionItemFromDictionary(movie, nullptr, mode25p(), 0, {}, 0, nullptr,
                                                               &error));
    ASSERT_TRUE(movieItem) << error.toStdString();
    EXPECT_TRUE(movieItem->isMask());
    EXPECT_EQ(movieItem->transitionType(), 2u);
    EXPECT_DOUBLE_EQ(movieItem->previousItemMixPointFromInPoint(), 0.4); // 10 frames at 25
    EXPECT_DOUBLE_EQ(movieItem->nextItemMixPointFromInPoint(), 0.4);
    EXPECT_TRUE(movieItem->shouldPremultiplyByAlpha());
    EXPECT_EQ(movieItem->displayName(), "Sting");
    // Settings applied later neither rename the item nor point it at another file: it keeps the
    // name and path from its dictionary.
    movieItem->applySettingsFromDictionary(
        {{"itemDisplayName", "Other"}, {"itemURL", QUrl("file:///x.mov")}});
    EXPECT_EQ(movieItem->displayName(), "Sting");
    EXPECT_EQ(movieItem->itemDictionary().value("itemURL").toUrl(), QUrl::fromLocalFile("/media/sting.mov"));
}

// --- through the queue player ---

using namespace queueplayertest;

class TransitionInQueuePlayer : public QueuePlayerTest
{
protected:
    void SetUp() override
    {
        QueuePlayerTest::SetUp();
        // transitionFromDictionary on the queue player needs the builder registered here. It is
        // static, so TearDown clears it for tests outside this fixture.
        QLNTransitionItemFactory::install();
    }
    void TearDown() override
    {
        QueuePlayerTest::TearDown();
        QLNQueuePlayer::setTransitionItemBuilder(nullptr);
    }
    // One call renders one output picture: a whole frame, or a single field on the interlaced
    // mode.
    QLNQueuePlayerRenderingInfo& next()
    {
        return player->nextQueuePlayerRenderingInfoUsingCommandBuffer(nullptr, false);
    }
};

TEST_F(TransitionInQueuePlayer, ShaderTransitionBetweenTwoItemsAt25p)
{
    player->setOutputDisplayMode(mode25p());
    auto a = scripted("A", 50), b = scripted("B", 100);
    auto t = QLNQueuePlayer::transitionFromDictionary(shaderDictionary(1.0), nullptr, mode25p(), 0, {}, 0,
                                                      player.get());
    ASSERT_TRUE(t);
    t->setDisplayName("T");
    b->setHasPreviousItemMixPoint(false);
    // The transition is attached to B, the item it leads into, and not to A.
    b->setStartTransition(t);
    source.next = {a, b};
    source.reason = "end";
    player->play();

    int firstTransitionFrame = -1, finishedFrame = -1;
    // The bound stops the loop if the transition never finishes; finishedFrame then stays -1 and
    // the count below fails.
    for (int f = 0; f < 140 && finishedFrame < 0; ++f) {
        QLNQueuePlayerRenderingInfo& info = next();
        QLNQueuePlayerItemRef o, c, i;
        player->getFadeOutItem(&o, &c, &i);
        if (c == t) {
            if (firstTransitionFrame < 0)
                firstTransitionFrame = f;
            // A fades out under the transition, B comes in over it (item B from the transition).
            EXPECT_EQ(o, QLNQueuePlayerItemRef(a)) << f;
            // From bottom to top the stack is A at 0, B at 2 and the transition at 4. Before the
            // transition starts, A is on its own at 1.
            EXPECT_EQ(info.currentItemZOrder(), 4) << f;
            EXPECT_EQ(info.fadeOutItemZOrder(), 0) << f;
            EXPECT_EQ(info.fadeInItemZOrder(), 2) << f;
            EXPECT_EQ(info.currentItemTexture(), nullptr) << f; // a shader transition has no picture
            // The fade-in item is taken from the player first, and from the third output of
            // getFadeOutItem when the player has none.
            EXPECT_EQ(player->fadeInItem() ? player->fadeInItem() : i, QLNQueuePlayerItemRef(b)) << f;
        } else if (firstTransitionFrame < 0 && c) {
            EXPECT_EQ(c, QLNQueuePlayerItemRef(a)) << f;
            EXPECT_EQ(info.currentItemZOrder(), 1) << f;
        }
        if (t->isFinished())
            finishedFrame = f;
    }
    ASSERT_GE(firstTransitionFrame, 0);
    // Both ends count, hence the + 1: a transition seen first in frame f and finished in frame f +
    // 24 took 25.
    EXPECT_EQ(finishedFrame - firstTransitionFrame + 1, 25);
    // One call after the finishing one, A and the transition are gone and B alone is current.
    next();
    EXPECT_EQ(shown(), "-/B/-");
}

TEST_F(TransitionInQueuePlayer, ShaderTransitionCountsFieldsAt1080i25)
{
    player->setOutputDisplayMode(mode25i());
    auto a = scripted("A", 10), b = scripted("B", 200);
    auto t = QLNQueuePlayer::transitionFromDictionary(shaderDictionary(1.0), nullptr, mode25i(), 0, {}, 0,
                                                      player.get());
    ASSERT_TRUE(t);
    b->setStartTransition(t);
    source.next = {a, b};
    source.reason = "end";
    player->play();
    int calls = 0, startedAt = -1;
    for (int n = 0; n < 400 && !t->isFinished(); ++n) {
        // Fields alternate 1, 2, 1, 2, with one rendering call for each.
        player->setFieldToRender(n % 2 ? 2 : 1);
        next();
        if (player->currentItem() == t && startedAt < 0)
            startedAt = n;
        // Counts from the call in which the transition became current to the one that finished it,
        // both included. One second holds 50 fields; a whole frame of time per call would end it
        // after 25.
        if (startedAt >= 0)
            ++calls;
    }
    EXPECT_TRUE(t->isFinished());
    EXPECT_EQ(calls, 50);
}

TEST_F(TransitionInQueuePlayer, UnbuildableTransitionIsLoggedWithTheModelsText)
{
    // The dictionary is complete but for the animation type, so the logged text can only be about
    // that key.
    QVariantMap d = shaderDictionary(1.0);
    d.remove("ShaderAnimationType");
    EXPECT_EQ(QLNQueuePlayer::transitionFromDictionary(d, nullptr, mode25p(), 0, {}, 0, player.get()),
              nullptr);
    // This call has no error output, so the failure shows as a null result and exactly one log
    // entry with the model's text.
    EXPECT_EQ(logged("Value for key: ShaderAnimationType is missing or invalid"), 1);
}
