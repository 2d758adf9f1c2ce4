// The queue player driven frame by frame with scripted items (play time advanced one 25 fps frame
// per dequeue), a scripted data source and a delegate that records each call.
#include "playout/queue/tests/QueuePlayerTestSupport.h"

#include <QCoreApplication>

using namespace queueplayertest;

// The first pull asks and gets nothing, and the second must not ask again, or an idle player would
// query the data source on every frame. Claiming lifts that block, so the next pull makes the
// second ask.
TEST_F(QueuePlayerTest, EmptyPlayerAsksOnceAndStopsAskingUntilClaimed)
{
    player->play();
    player->nextPixelBuffer();
    player->nextPixelBuffer();
    EXPECT_EQ(source.asks, 1);
    EXPECT_EQ(logged("'Main': There is nothing left to play in Playlist or Schedule"), 1);
    player->claimNextItem();
    player->nextPixelBuffer();
    EXPECT_EQ(source.asks, 2);
    EXPECT_EQ(logged("'Main' QueuePlayer asking next item (claimed by application) "), 1);
}

TEST_F(QueuePlayerTest, ReadAheadAskIsMadeBesideThePullWhileTheCurrentItemStillPlays)
{
    // 12 s against a 10 s read-ahead buffer: the ask comes once 2 s of it have played.
    auto a = scripted("A", 300), b = scripted("B", 300);
    source.next.push_back(b);
    add(a);
    player->play();
    ASSERT_EQ(source.asks, 0);
    // 60 frames are 2.4 s, which leaves 9.6 s of A and so passes the 10 s threshold reached at
    // frame 50.
    for (int i = 0; i < 60; ++i)
        player->nextPixelBuffer();
    // An empty block run on the player's queue waits for the blocks queued before it, so the ask
    // has finished when the count is checked.
    onQueue([] {});
    ASSERT_EQ(source.asks, 1);
    // The render's pull asks nothing itself: the ask ran in a block of the player's queue.
    EXPECT_NE(source.askThread, std::this_thread::get_id());
    // The item list is read on the player's queue, where it is changed.
    onQueue([&] { EXPECT_EQ(player->items().size(), 2u); });
    // The three places are fade-out, current and fade-in, with a dash for an empty one.
    EXPECT_EQ(shown(), "-/A/-");
    EXPECT_EQ(logged("'Main': Asking next item in order to fill readAhead buffer"), 1);
}

// The fresh item has no length to count towards the buffer, yet its presence in state 0 is enough
// to hold back further asks.
TEST_F(QueuePlayerTest, NoFurtherAskWhileAnItemInitialises)
{
    // A fresh item in state 0.
    struct Fresh : QLNMediaQueuePlayerItem {
    };
    auto fresh = std::make_shared<Fresh>();
    add(fresh);
    player->play();
    for (int i = 0; i < 3; ++i)
        player->nextPixelBuffer();
    EXPECT_EQ(source.asks, 0);
}

TEST_F(QueuePlayerTest, PreviousItemMixPointOverlapsWithoutFadeIn)
{
    auto a = scripted("A", 50), b = scripted("B", 50);
    // The mix point is set on the incoming item alone; A is not told of the overlap.
    b->setHasPreviousItemMixPoint(true);
    b->setPreviousItemMixPointFromInPoint(1.0);
    source.reason = QStringLiteral("end");
    add(a);
    add(b);
    player->play();
    QStringList seen;
    // B starts after about 25 frames and lasts 50, so 70 pulls stop before it runs out near frame
    // 75 and no empty state joins the list.
    for (int f = 0; f < 70; ++f) {
        player->nextPixelBuffer();
        const QString s = shown();
        // Only changes are kept, so the list shows the order of states and not how long each
        // lasted.
        if (seen.isEmpty() || seen.back() != s)
            seen << s;
        if (s == "A/B/-") {
            EXPECT_NEAR(a->remainingTime().seconds(), 1.0, 1e-6) << "B takes over when A has 1 s left";
        }
    }
    EXPECT_EQ(seen, (QStringList{"-/A/-", "A/B/-", "-/B/-"}));
    EXPECT_EQ(b->elapsedTime().seconds() >= 1.0, true);
    // The item that was overlapped must be discarded exactly once, even though it left by the
    // fade-out place.
    EXPECT_EQ(a->discards, 1);
    EXPECT_TRUE(recorder.calls.contains("stop A"));
}

TEST_F(QueuePlayerTest, TransitionBetweenTwoItems)
{
    auto a = scripted("A", 50), b = scripted("B", 50);
    // A transition is not a media item; script one as a plain item.
    struct Transition : ScriptedItem {
        using ScriptedItem::ScriptedItem;
        bool isTransition() const override { return true; }
    };
    // T lasts 25 frames, or 1 s. It enters when A has 0.4 s left, at about frame 40, and B joins
    // 0.6 s into it, at about frame 55. Between those points T is alone for about 0.2 s, which
    // gives the middle state below.
    auto tr = std::make_shared<Transition>("T", 25);
    tr->setHasPreviousItemMixPoint(true);
    tr->setPreviousItemMixPointFromInPoint(0.4);
    tr->setHasNextItemMixPoint(true);
    tr->setNextItemMixPointFromInPoint(0.6);
    add(a);
    add(tr);
    add(b);
    player->play();
    QStringList seen;
    // T ends near frame 65, so 80 pulls reach B playing alone and stop well before its own end.
    for (int f = 0; f < 80; ++f) {
        player->nextPixelBuffer();
        const QString s = shown();
        if (seen.isEmpty() || seen.back() != s)
            seen << s;
    }
    EXPECT_EQ(seen, (QStringList{"-/A/-", "A/T/-", "-/T/-", "-/T/B", "-/B/-"}))
        << "a finished transition is dropped from the fade-out at once";
}

TEST_F(QueuePlayerTest, EndBehaviourHoldStaysAndNormalIsSkipped)
{
    auto a = scripted("A", 5), b = scripted("B", 5);
    a->setEndBehaviour(QLNClipEndBehaviourHold);
    add(a);
    add(b);
    player->play();
    // Twice A's five frames: without the hold, B would have taken over by now.
    for (int f = 0; f < 10; ++f)
        player->nextPixelBuffer();
    EXPECT_EQ(shown(), "-/A/-");
    EXPECT_EQ(player->playbackStatus(), uint64_t(QLNQueuePlayerPlaybackStatusHoldingLastFrame));

    auto c = scripted("C", 5), d = scripted("D", 5);
    c->setHasNextItemMixPoint(false);
    player->stop();
    // The stop is seen in what is shown after a pull, so one is made before the new items are
    // added.
    player->nextPixelBuffer();
    EXPECT_EQ(shown(), "-/-/-");
    player->play();
    add(c);
    add(d);
    // Five frames of C and three of D: C has the normal end behaviour, so D must have followed
    // without any call.
    for (int f = 0; f < 8; ++f)
        player->nextPixelBuffer();
    EXPECT_EQ(shown(), "-/D/-");
}

TEST_F(QueuePlayerTest, ForceSwitchWaitsForReadiness)
{
    auto a = scripted("A", 500);
    add(a);
    player->play();
    player->nextPixelBuffer();
    // Not ready: a fresh flag-less copy.
    struct NotReady : QLNMediaQueuePlayerItem {
        // Valid but not ready: the item passes as playable in every respect except the one the
        // switch waits for.
        NotReady()
        {
            setDisplayName("N");
            setIsValid(true);
        }
        // Lets the test choose the moment at which the item becomes ready.
        void becomeReady() { markAsReadyForPlayback(); }
    };
    auto n = std::make_shared<NotReady>();
    n->setItemState(QLNQueuePlayerItemStateReading);
    source.next.push_back(n);
    // The switch asks the source for its item, so N has to be waiting there before the pulls
    // below.
    player->forceSwitchToNextItem();
    // While N is not ready A has to stay on air, since switching early would leave nothing to
    // show.
    for (int f = 0; f < 3; ++f)
        player->nextPixelBuffer();
    EXPECT_EQ(shown(), "-/A/-");
    n->becomeReady();
    player->nextPixelBuffer();
    EXPECT_EQ(shown(), "-/N/-");
    // The pending item is cleared once it has become current; otherwise a later pull would find a
    // switch still to make.
    onQueue([&] { EXPECT_EQ(player->forceSwitchItem(), nullptr); });
}

// The data source tells the switch's ask from those that fill the read-ahead buffer by the mark.
TEST_F(QueuePlayerTest, OnlyTheForceSwitchAskIsMarkedAsOne)
{
    player->play();
    player->nextPixelBuffer();
    ASSERT_EQ(source.asks, 1) << "an empty player asks to fill its buffer";
    // Offered only after the first ask has come back empty, so that N can reach the player through
    // the switch's ask alone.
    source.next.push_back(scripted("N", 50));
    player->forceSwitchToNextItem();
    player->nextPixelBuffer();
    player->nextPixelBuffer();
    onQueue([] {}); // the read-ahead ask after N, from a block of the player's queue
    EXPECT_EQ(shown(), "-/N/-");
    // At least two and not exactly two, because the read-ahead asks that follow N may add more
    // entries; the count below makes sure none of those is marked.
    ASSERT_GE(source.forced.size(), 2u);
    EXPECT_FALSE(source.forced[0]);
    EXPECT_TRUE(source.forced[1]);
    EXPECT_EQ(std::count(source.forced.begin(), source.forced.end(), true), 1);
}

// The end behaviour of the current item decides what a stop leaves. Without a hold the whole queue
// is emptied and the status is stopped; with one, a single item remains and the status is holding.
TEST_F(QueuePlayerTest, StopPlaybackWithAndWithoutHold)
{
    auto a = scripted("A", 100), b = scripted("B", 100);
    add(a);
    add(b);
    player->play();
    player->nextPixelBuffer();
    player->stopPlayback();
    player->nextPixelBuffer();
    EXPECT_EQ(player->playbackStatus(), uint64_t(QLNQueuePlayerPlaybackStatusStopped));
    onQueue([&] { EXPECT_TRUE(player->items().empty()); });

    auto c = scripted("C", 100), d = scripted("D", 100);
    c->setEndBehaviour(QLNClipEndBehaviourHold);
    // The first stop ended playback, so the player has to be started again before the second case.
    player->play();
    add(c);
    add(d);
    player->nextPixelBuffer();
    player->stopPlayback();
    player->nextPixelBuffer();
    EXPECT_EQ(player->playbackStatus(), uint64_t(QLNQueuePlayerPlaybackStatusHoldingLastFrame));
    // The hold spares only one item: D, which was waiting behind C, is gone.
    onQueue([&] { EXPECT_EQ(player->items().size(), 1u); });
    EXPECT_GE(c->stops, 1);
}

TEST_F(QueuePlayerTest, StepForwardAdvancesOneFrame)
{
    auto a = scripted("A", 100);
    add(a);
    player->pause();
    // A pull while paused must take no frame from the item.
    player->nextPixelBuffer();
    EXPECT_EQ(a->dequeued, 0);
    // Drops the status reports made by pausing, so that only those caused by the step are counted.
    recorder.calls.clear();
    player->stepForward();
    // Three pulls for one step: the first takes the frame and the other two must find the player
    // paused again, leaving the count at 1.
    player->nextPixelBuffer();
    player->nextPixelBuffer();
    player->nextPixelBuffer();
    EXPECT_EQ(a->dequeued, 1);
    EXPECT_EQ(player->playbackStatus(), uint64_t(QLNQueuePlayerPlaybackStatusPaused));
    EXPECT_EQ(recorder.calls.filter("status").size(), 1) << "only the return to 3 is reported";
}

TEST_F(QueuePlayerTest, BudgetNeverRunsAheadOfPredecessor)
{
    auto a = scripted("A", 100), b = scripted("B", 100);
    a->readAhead = 2.5; // A has read 2.5 s ahead and is still reading
    source.reason = QStringLiteral("none");
    // Budgets are handed out as items are added; neither play nor a pull is needed here.
    add(a);
    add(b);
    ASSERT_FALSE(b->budgets.empty());
    // B starts at A's end (4 s); its budget is capped at the point A read to, so it reads nothing.
    EXPECT_DOUBLE_EQ(b->budgets.back(), 2.5 - 4.0);
    EXPECT_DOUBLE_EQ(a->budgets.back(), 10.0);
}

// The second field belongs to a frame whose first field has already settled the items, so a pull
// for it may not start A or change the status, even though play was called before it. The
// first-field pull then brings A in.
TEST_F(QueuePlayerTest, SecondFieldChangesNeitherItemsNorStatus)
{
    auto a = scripted("A", 1), b = scripted("B", 100);
    add(a);
    add(b);
    player->play();
    player->setFieldToRender(2);
    player->nextPixelBuffer();
    EXPECT_EQ(shown(), "-/-/-");
    EXPECT_EQ(player->playbackStatus(), uint64_t(QLNQueuePlayerPlaybackStatusStopped));
    player->setFieldToRender(1);
    player->nextPixelBuffer();
    EXPECT_EQ(shown(), "-/A/-");
}

TEST_F(QueuePlayerTest, NextMediaItemAfterItemIsTheLast)
{
    struct Transition : ScriptedItem {
        using ScriptedItem::ScriptedItem;
        bool isTransition() const override { return true; }
    };
    auto a = scripted("A", 100), b = scripted("B", 100), c = scripted("C", 100);
    auto t = std::make_shared<Transition>("T", 10);
    source.reason = "x";
    // The list needs one element type, and the transition's pointer type differs from the others,
    // so each is converted to the common item reference.
    for (const QLNQueuePlayerItemRef& i : {QLNQueuePlayerItemRef(a), QLNQueuePlayerItemRef(b),
                                           QLNQueuePlayerItemRef(t), QLNQueuePlayerItemRef(c)})
        add(i);
    onQueue([&] {
        // The answer for A is C, at the end of the queue, and not B, its direct neighbour.
        EXPECT_EQ(player->nextMediaItemAfterItem(a), c);
        EXPECT_EQ(player->nextMediaItemAfterItem(nullptr), nullptr);
        EXPECT_FALSE(player->indexOfItem(scripted("X", 1)).has_value());
    });
}

TEST_F(QueuePlayerTest, DecompressionRatioIsTheMeanShareOfAFrame)
{
    struct Counters : QLNSessionBase {
        Counters(int64_t f, double t) : QLNSessionBase(nullptr, nullptr), frames(f), time(t) {}
        // Reading hands over the count and sets it to zero, so each ratio covers only the work
        // done since the one before.
        int64_t decompressionPerformanceCpt() override { return std::exchange(frames, 0); }
        double decompressionPerformanceElapsedTime() override { return std::exchange(time, 0); }
        MediaTime frameRateAsCMTime() const override { return MediaTime::make(25, 1); }
        int64_t frames;
        double time;
    };
    auto a = scripted("A", 100), b = scripted("B", 100);
    // 0.2 s for 10 frames is 0.02 s a frame, half of the 0.04 s that a frame lasts at 25 fps. B's
    // 0.6 s for 30 frames gives the same half, so the mean is 0.5.
    a->session = std::make_shared<Counters>(10, 0.2);
    b->session = std::make_shared<Counters>(30, 0.6);
    source.reason = "x";
    add(a);
    add(b);
    EXPECT_DOUBLE_EQ(player->decompressionPerformanceRatio(), 0.5);
    // With no frames and no time left, the result must be a plain zero and not a division by zero.
    EXPECT_DOUBLE_EQ(player->decompressionPerformanceRatio(), 0.0) << "counters reset on every read";
}

TEST_F(QueuePlayerTest, DiskRatioIsTheLargestShareOfAFrameSpentReadingAtMostOne)
{
    struct Counters : QLNSessionBase {
        Counters(double f, double t) : QLNSessionBase(nullptr, nullptr), frames(f), time(t) {}
        double diskReadPerformanceCpt() override { return frames; }
        double diskReadPerformanceElapsedTime() override { return time; }
        MediaTime frameRateAsCMTime() const override { return MediaTime::make(25, 1); }
        double frames;
        double time;
    };
    // Not yet reading: its session does not count.
    struct Initialising : QLNMediaQueuePlayerItem {
        // The state is left as constructed, while a session is supplied, so the state alone can
        // exclude this item from the ratio.
        std::shared_ptr<QLNSessionBase> session;
        std::shared_ptr<QLNSessionBase> decompressionSession() const override { return session; }
    };
    // An empty queue gives zero.
    EXPECT_DOUBLE_EQ(player->diskPerformanceRatio(), 0.0);
    auto a = scripted("A", 100), b = scripted("B", 100);
    auto fresh = std::make_shared<Initialising>();
    a->session = std::make_shared<Counters>(10, 0.2); // half a frame's time a frame
    // 0.01 s a frame, a quarter of a frame's time: smaller than A's half, so it must not lower the
    // result.
    b->session = std::make_shared<Counters>(20, 0.2);
    // 10 s for one frame would push the result to its cap of 1, so the 0.5 below shows that this
    // item was left out.
    fresh->session = std::make_shared<Counters>(1, 10);
    source.reason = "x";
    add(a);
    add(b);
    add(fresh);
    EXPECT_DOUBLE_EQ(player->diskPerformanceRatio(), 0.5);
    // Reading slower than the frame rate is capped at a whole frame; no frames read count for none.
    a->session = std::make_shared<Counters>(1, 1.0);
    // A now takes 1 s a frame, 25 times what it has, and is cut to 1. B has time but no frames,
    // which must not be divided.
    b->session = std::make_shared<Counters>(0, 1.0);
    EXPECT_DOUBLE_EQ(player->diskPerformanceRatio(), 1.0);
}

TEST_F(QueuePlayerTest, EachDelegateCallArrivesOnItsQueue)
{
    auto a = scripted("A", 10), b = scripted("B", 10);
    b->setHasPreviousItemMixPoint(true);
    // An overlap of 0.2 s, or five frames, is needed for the fade-out call to be made at all.
    b->setPreviousItemMixPointFromInPoint(0.2);
    source.reason = QStringLiteral("end");
    add(a);
    add(b);
    player->play();
    // A and B end after about 15 frames, so 30 pulls take in every start, stop and status change.
    for (int f = 0; f < 30; ++f)
        player->nextPixelBuffer();
    // An item's initialisation and readiness reach the application on the main queue.
    player->queuePlayerItemDidInitialize(b.get());
    player->queuePlayerItemDidBecomeReadyForPlayback(b.get());
    for (int i = 0;
         i < 2000 && (recorder.queuesOf("initialized").isEmpty() || recorder.queuesOf("ready").isEmpty());
         ++i) {
        // The test itself occupies the main thread, so calls sent to the main queue arrive only
        // while events are processed here. The loop leaves as soon as both have come and gives up
        // after 2000 rounds, each of at least 1 ms.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const QStringList playerQueue{player->queuePlayerDispatchQueue()->label()};
    const QStringList mainQueue{dispatch::main()->label()};
    for (const char* call : {"changed", "start", "stop", "status", "fadeOut", "lockedClips"}) {
        // Names the call in a failure message, since the same check runs for all six.
        SCOPED_TRACE(call);
        // Comparing with a list of one label fails both for a call that also came on another queue
        // and for one that never came.
        EXPECT_EQ(recorder.queuesOf(call), playerQueue);
    }
    EXPECT_EQ(recorder.queuesOf("initialized"), mainQueue);
    EXPECT_EQ(recorder.queuesOf("ready"), mainQueue);
}

TEST_F(QueuePlayerTest, UpdateForUnknownIDCompletesWithNil)
{
    auto a = scripted("A", 100), b = scripted("B", 100);
    source.reason = "x";
    add(a);
    add(b);
    // Starts with a value, so that an empty result proves the completion ran and did not merely
    // leave the variable alone.
    std::optional<QString> result = QStringLiteral("unset");
    player->updateItem("nobody", {{key::itemEndBehaviour, 7}},
                       [&](const std::optional<QString>& e) { result = e; });
    // The completion writes to a local variable by reference, so the queue must have run it before
    // the result is read.
    onQueue([] {});
    EXPECT_FALSE(result.has_value());
    EXPECT_FALSE(b->holdFirstFrame());
    // The update goes to A but its effect is on the item behind it. No completion is passed, which
    // is allowed.
    player->updateItem("A", {{key::itemEndBehaviour, 7}}, nullptr);
    onQueue([] {});
    EXPECT_TRUE(b->holdFirstFrame()) << "Cue Next makes the next item hold its first frame";
}

TEST_F(QueuePlayerTest, TransitionFromDictionaryAnswersNilAndLogs)
{
    // A refused type gives null and one log entry that quotes the type; it does not fall back to
    // another transition.
    EXPECT_EQ(QLNQueuePlayer::transitionFromDictionary({{"transitionType", "layer"}}, nullptr, nullptr, 0, {},
                                                       0, player.get()),
              nullptr);
    EXPECT_EQ(logged("Cannot create transition of type \"layer\""), 1);
}

TEST_F(QueuePlayerTest, NoAskWhileAForceSwitchIsOnItsWayAndReceivedItemsAreLogged)
{
    // An empty player would ask on its first pull, as the waiting mark alone prevents here.
    player->setWaitingForForceSwitchItem(true);
    player->play();
    player->nextPixelBuffer();
    EXPECT_EQ(source.asks, 0);
    player->setWaitingForForceSwitchItem(false);
    auto a = scripted("A", 50); // 2 s: less than the budget it brings
    // These values feed the log line checked below: 1.5 is printed as 1.500s, end behaviour 2 as
    // Hold, and the first-frame flag adds the closing words.
    a->setItemDictionary({{key::itemURL, QUrl::fromLocalFile("/media/a.mov")},
                          {key::itemInPoint, 1.5},
                          {key::itemEndBehaviour, 2},
                          {key::itemHoldFirstFrame, true}});
    // The budget travels with the item and replaces the player's own when A is received. A's 2 s
    // fall short of these 4, so the player must ask once more.
    a->setReadAheadBufferInSeconds(4);
    source.next.push_back(a);
    source.reason = "end";
    // With the mark cleared, one pull asks, receives A and takes over its buffer length.
    player->nextPixelBuffer();
    EXPECT_EQ(logged("'Main': Received next item: 'A' (UID = 'A'), URL: \"/media/a.mov\", in_point: 1.500s, "
                     "item_end_behaviour: Hold, HOLD First Frame"),
              1);
    EXPECT_EQ(logged("'Main': Changed readAheadBuffer to 4 seconds"), 1);
    // With A queued, the ask for what follows it comes from a block of the player's queue.
    onQueue([] {});
    EXPECT_EQ(logged("'Main': No next item (Reason: end)"), 1);
}
