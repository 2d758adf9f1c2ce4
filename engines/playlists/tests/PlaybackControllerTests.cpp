// The playlist playback controller against a scripted playout engine: the test plays the engine's
// part (asking for items, reporting statuses and queues) and reads what the controller asked of it.
#include "engines/playlists/PlaylistPlaybackController.h"
#include "engines/playlists/tests/PlaybackTestSupport.h"
#include "playout/mixer/tests/MixerTestSupport.h"
#include "playout/queue/QLNPlayoutItemKeys.h"
#include "session/model/QLNVantrelOutputEngine.h"
#include "session/model/QLNVantrelSession.h"

using namespace playbacktest;
using engines::PlaylistItemRef;
using playbacktest::waitUntil;
namespace key = QLNPlayoutItemKey;

namespace
{

class RoutedOutput : public QLNVantrelOutputEngine
{
public:
    QString outputUniqueID() const override { return QStringLiteral("out-1"); }
};

class ControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto scripted = std::make_unique<ScriptedPlayoutEngine>();
        engine = scripted.get();
        playlist = std::make_unique<engines::Playlist>(&defaults);
        for (const char* name : {"A", "B", "C"}) {
            items << makeItem(QString::fromLatin1(name), 10);
            playlist->addPlaylistItem(items.last());
        }
        controller = std::make_unique<engines::PlaylistPlaybackController>(std::move(scripted));
        controller->setPlaylist(playlist.get());
        engine->take();
    }
    void TearDown() override
    {
        controller.reset();
        playlist.reset();
    }
    QVariantMap ask(bool error = false) { return controller->nextItemAfterItem({}, error, nullptr); }
    static QString nameOf(const QVariantMap& d) { return d.value(key::itemDisplayName).toString(); }
    static QVariantMap dictionaryOf(const PlaylistItemRef& item)
    {
        if (!item)
            return {};
        QVariantMap d = item->playbackDictionary();
        d[key::playlistItem] = QVariant::fromValue(item);
        return d;
    }
    // The engine's report: status a with item playing.
    void report(int32_t a, const PlaylistItemRef& item)
    {
        engine->status = a;
        controller->itemsOrStatusChanged(a, {}, dictionaryOf(item), {});
    }
    // The engine opened and now plays item at position seconds.
    void playing(const PlaylistItemRef& item, double position, int32_t status = 2)
    {
        report(1, nullptr);
        report(status, item);
        item->setCurrentPosition(position);
        engine->take();
    }

    UserDefaults defaults{QString()};
    ScriptedPlayoutEngine* engine = nullptr;
    std::unique_ptr<engines::Playlist> playlist;
    std::unique_ptr<engines::PlaylistPlaybackController> controller;
    QList<PlaylistItemRef> items;
    LogCapture log;
};

} // namespace

TEST_F(ControllerTest, CommandsForItemsThatAreNotValidDoNothing)
{
    for (int32_t status : {0, 1, 3}) {
        SCOPED_TRACE(status);
        items[1]->setValidationStatus(status);
        controller->cueClip(items[1]);
        controller->playClip(items[1]);
        EXPECT_TRUE(engine->take().isEmpty());
        EXPECT_EQ(controller->itemToPlay(), nullptr);
        EXPECT_FALSE(controller->shouldPlay());
    }
}

TEST_F(ControllerTest, ACommandWhileClosedWaitsForTheEnginesFirstStoppedReport)
{
    controller->cueClip(items[0]);
    EXPECT_TRUE(engine->take().isEmpty()) << "the engine is still closed";
    EXPECT_TRUE(log.has("2 Asked to cue clip \"A\""));
    report(1, nullptr);
    EXPECT_EQ(engine->take(), QStringList{"startPlayback"});
    const QVariantMap d = ask();
    EXPECT_EQ(nameOf(d), "A");
    EXPECT_TRUE(d.value(key::itemHoldFirstFrame).toBool());
    EXPECT_EQ(PlaylistItemRef(engines::PlaylistPlaybackController::playlistItemOfDictionary(d)), items[0]);
}

// The controller sets the item to play before the engine marks its switch; a frame rendered in
// between asks to fill the read-ahead buffer. That ask gets the item after the one playing, and
// the switch's own ask (marked by the engine) still gets the chosen item with its cue.
TEST_F(ControllerTest, ARenderBeforeTheSwitchIsMarkedLeavesTheChosenItemToTheSwitch)
{
    playlist->setChain(true);
    controller->playClip(items[0]);
    report(1, nullptr);
    const QVariantMap a = ask();
    ASSERT_EQ(nameOf(a), "A");
    report(2, items[0]);
    engine->take();
    QVariantMap readAhead;
    engine->beforeSwitch = [&] {
        QVariantMap info;
        readAhead = controller->nextItemAfterItem(a, false, &info);
    };
    controller->cueClip(items[2], 4);
    EXPECT_EQ(engine->take(), QStringList{"forceNextItem"});
    EXPECT_EQ(nameOf(readAhead), "B");
    EXPECT_FALSE(readAhead.value(key::itemHoldFirstFrame).toBool()) << "the cue is the chosen item's";
    EXPECT_FALSE(readAhead.contains(key::itemStartPosition));
    QVariantMap switchInfo{{key::playbackControllerForceSwitch, true}};
    const QVariantMap forced = controller->nextItemAfterItem(readAhead, false, &switchInfo);
    EXPECT_EQ(nameOf(forced), "C");
    EXPECT_TRUE(forced.value(key::itemHoldFirstFrame).toBool());
    EXPECT_EQ(forced.value(key::itemStartPosition).toDouble(), 4);
    EXPECT_EQ(controller->itemToPlay(), nullptr);
}

TEST_F(ControllerTest, CueWhilePlayingForcesTheItemHeldOnItsFirstFrame)
{
    playing(items[0], 3);
    controller->cueClip(items[2]);
    EXPECT_EQ(engine->take(), QStringList{"forceNextItem"});
    const QVariantMap d = ask();
    EXPECT_EQ(nameOf(d), "C");
    EXPECT_TRUE(d.value(key::itemHoldFirstFrame).toBool());
    report(5, items[2]);
    EXPECT_EQ(items[2]->playbackStatus(), 3);
    EXPECT_EQ(items[0]->playbackStatus(), 0);
    EXPECT_EQ(items[0]->currentPosition(), 0);
    EXPECT_TRUE(log.has("2 Playlist item \"C\" started on hold first frame"));
    EXPECT_TRUE(log.has("2 Playlist item \"A\" stopped"));
}

TEST_F(ControllerTest, ChainedSkipToNextPlaysOrCuesByTheCurrentStatus)
{
    playlist->setChain(true);
    struct Case {
        int32_t engineStatus;
        bool cued;
    };
    for (const Case& c : {Case{2, false}, Case{3, true}, Case{5, true}, Case{4, true}}) {
        SCOPED_TRACE(c.engineStatus);
        playing(items[0], 1, c.engineStatus);
        controller->skipToNext();
        EXPECT_EQ(controller->itemToPlay(), items[1]);
        EXPECT_EQ(controller->isCueModeEnabled(), c.cued);
        EXPECT_TRUE(log.has("2 Asked to skip to next clip B"));
        ask();
    }
    // Without chain a playing item's next is cued.
    playlist->setChain(false);
    playing(items[1], 1, 2);
    controller->skipToNext();
    EXPECT_EQ(controller->itemToPlay(), items[2]);
    EXPECT_TRUE(controller->isCueModeEnabled());
}

TEST_F(ControllerTest, HoldAtTheEndUnderChainAndLoop)
{
    struct Case {
        bool chain, loop;
        QList<bool> holds; // per item A, B, C queued one after another from a play of A
        QStringList names;
    };
    const QList<Case> cases = {
        {false, false, {true}, {"A"}},
        {true, false, {false, false, true}, {"A", "B", "C"}},
        {false, true, {false, false, false}, {"A", "A", "A"}},
        {true, true, {false, false, false}, {"A", "B", "C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("chain %1 loop %2").arg(c.chain).arg(c.loop).toStdString());
        playlist->setChain(c.chain);
        playlist->setLoop(c.loop);
        report(1, nullptr);
        controller->playClip(items[0]);
        QStringList names;
        QList<bool> holds;
        for (int i = 0; i < 3; ++i) {
            const QVariantMap d = ask();
            if (d.isEmpty())
                break;
            names << nameOf(d);
            holds << (d.value(key::itemEndBehaviour).toInt() == 2 && d.contains(key::itemEndBehaviour));
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(holds, c.holds);
    }
    // Each item played on its own without chain or loop holds.
    playlist->setChain(false);
    playlist->setLoop(false);
    for (const PlaylistItemRef& item : items) {
        controller->playClip(item);
        EXPECT_EQ(ask().value(key::itemEndBehaviour).toInt(), 2);
    }
}

TEST_F(ControllerTest, TheEndOfANonLoopingPlaylistIsLoggedAndAnswersNone)
{
    playlist->setChain(true);
    report(1, nullptr);
    controller->playClip(items[0]);
    EXPECT_EQ(nameOf(ask()), "A");
    EXPECT_EQ(nameOf(ask()), "B");
    EXPECT_EQ(nameOf(ask()), "C");
    EXPECT_TRUE(ask().isEmpty());
    EXPECT_TRUE(log.has("2 Reached end of playlist"));
    // A Stopped report starts the next play from the first valid item.
    report(4, items[2]);
    report(1, nullptr);
    EXPECT_TRUE(controller->lastQueuedItem().isEmpty());
    items[0]->setValidationStatus(1);
    EXPECT_EQ(nameOf(ask()), "B");
}

TEST_F(ControllerTest, NoValidItemAtAllIsLoggedAndShown)
{
    for (const PlaylistItemRef& item : items)
        item->setValidationStatus(1);
    report(1, nullptr);
    controller->playItem(nullptr, 0, false);
    EXPECT_EQ(engine->take(), QStringList{"stopPlayback"});
    controller->cueClip(items[0]);
    EXPECT_TRUE(ask().isEmpty()) << "nothing was asked for";
}

TEST_F(ControllerTest, GoToSecondsBeforeTheEndOfTheCurrentClip)
{
    playing(items[0], 2);
    controller->gotoXSecondsBeforeEndOfCurrentClip(5);
    EXPECT_EQ(engine->take(), (QStringList{"pausePlayback YES", "setCurrentItemTime 5", "pausePlayback NO"}));

    playing(items[0], 7);
    controller->gotoXSecondsBeforeEndOfCurrentClip(5);
    EXPECT_EQ(engine->take(), (QStringList{"pausePlayback YES", "forceNextItem"}));
    const QVariantMap d = ask();
    EXPECT_EQ(nameOf(d), "B");
    EXPECT_EQ(d.value(key::itemStartPosition).toDouble(), 5);
    EXPECT_FALSE(d.value(key::itemHoldFirstFrame).toBool()) << "it was playing: the next one plays";

    // Paused at 7: the next clip is cued there; held last frame: the next is cued; stopped: the first.
    playing(items[0], 7, 3);
    controller->gotoXSecondsBeforeEndOfCurrentClip(5);
    EXPECT_TRUE(ask().value(key::itemHoldFirstFrame).toBool());
    playing(items[1], 10, 4);
    controller->gotoXSecondsBeforeEndOfCurrentClip(4);
    EXPECT_EQ(nameOf(ask()), "C");
    report(1, nullptr);
    items[0]->setPlaybackStatus(0);
    report(1, items[0]);
    controller->gotoXSecondsBeforeEndOfCurrentClip(12);
    const QVariantMap first = ask();
    EXPECT_EQ(nameOf(first), "A");
    EXPECT_FALSE(first.contains(key::itemStartPosition)) << "max(10 - 12, 0) is the in point";
}

TEST_F(ControllerTest, GoToSecondsOfThePreviousClipEnd)
{
    playing(items[1], 9.5);
    controller->gotoXSecondsOfPreviousClipEnd(3);
    EXPECT_EQ(engine->take(), (QStringList{"pausePlayback YES", "forceNextItem"}));
    QVariantMap d = ask();
    EXPECT_EQ(nameOf(d), "B");
    EXPECT_EQ(d.value(key::itemStartPosition).toDouble(), 7);
    EXPECT_FALSE(d.value(key::itemHoldFirstFrame).toBool());

    playing(items[1], 7.5);
    controller->gotoXSecondsOfPreviousClipEnd(3);
    d = ask();
    EXPECT_EQ(nameOf(d), "A");
    EXPECT_EQ(d.value(key::itemStartPosition).toDouble(), 7);

    playing(items[1], 10, 4);
    controller->gotoXSecondsOfPreviousClipEnd(3);
    d = ask();
    EXPECT_EQ(nameOf(d), "B");
    EXPECT_TRUE(d.value(key::itemHoldFirstFrame).toBool());
}

TEST_F(ControllerTest, PauseOnAHeldLastFrameSkipsToTheNextItem)
{
    playing(items[0], 10, 4);
    controller->pause();
    EXPECT_EQ(engine->take(), QStringList{"startPlayback"});
    EXPECT_EQ(controller->itemToPlay(), items[1]);
    playing(items[0], 3, 2);
    controller->pause();
    controller->resume();
    EXPECT_EQ(engine->take(), (QStringList{"pausePlayback YES", "pausePlayback NO"}));
}

TEST_F(ControllerTest, SkipToPreviousCuesTheStartOrThePreviousItem)
{
    playing(items[1], 4, 2);
    controller->skipToPrevious();
    EXPECT_EQ(controller->itemToPlay(), items[1]);
    playing(items[1], 0, 5);
    controller->skipToPrevious();
    EXPECT_EQ(controller->itemToPlay(), items[0]);
    EXPECT_TRUE(controller->isCueModeEnabled());
}

TEST_F(ControllerTest, AFailingItemIsSkippedAndAnAllFailingListEndsAfterOneRound)
{
    playlist->setChain(true);
    report(1, nullptr);
    controller->playClip(items[0]);
    EXPECT_EQ(nameOf(ask()), "A");
    EXPECT_EQ(nameOf(ask(true)), "B");
    EXPECT_TRUE(items[0]->hadPlaybackIssue());
    EXPECT_TRUE(log.has("2 Item 'A' encountered an error: skipping it"));

    // The last item fails and nothing follows: playout ends and no flag is left.
    EXPECT_EQ(nameOf(ask()), "C");
    EXPECT_TRUE(ask(true).isEmpty());
    for (const PlaylistItemRef& item : items)
        EXPECT_FALSE(item->hadPlaybackIssue()) << item->name().toStdString();

    // Looping: every item fails once, then the round ends.
    playlist->setLoop(true);
    report(1, nullptr);
    controller->playClip(items[0]);
    EXPECT_EQ(nameOf(ask()), "A");
    EXPECT_EQ(nameOf(ask(true)), "B");
    EXPECT_EQ(nameOf(ask(true)), "C");
    EXPECT_TRUE(ask(true).isEmpty());
    EXPECT_TRUE(log.has("2 Playlist - Error: All clips in playlist are invalid. Stopping playback"));
    for (const PlaylistItemRef& item : items)
        EXPECT_FALSE(item->hadPlaybackIssue()) << item->name().toStdString();

    // A one-item list whose item fails ends too (the next would be the same item).
    engines::Playlist single(&defaults);
    const PlaylistItemRef only = makeItem("Only", 5);
    single.addPlaylistItem(only);
    single.setLoop(true);
    controller->setPlaylist(&single);
    report(1, nullptr);
    controller->playClip(only);
    EXPECT_EQ(nameOf(ask()), "Only");
    EXPECT_TRUE(ask(true).isEmpty());
    EXPECT_FALSE(only->hadPlaybackIssue());
    controller->setPlaylist(playlist.get());
}

TEST_F(ControllerTest, ChainOrLoopChangedWhilePlayingUpdatesTheEngine)
{
    playing(items[1], 1);
    const QString id = items[1]->uniqueID();
    playlist->setChain(true);
    playlist->setLoop(true);
    playlist->setChain(false);
    playlist->setLoop(false);
    EXPECT_EQ(engine->take(),
              (QStringList{"update " + id + " itemEndBehaviour=3", "update " + id + " itemEndBehaviour=3",
                           "update " + id + " itemEndBehaviour=4", "update " + id + " itemEndBehaviour=2"}));
    playing(items[2], 1);
    playlist->setChain(true);
    EXPECT_EQ(engine->take(), QStringList{"update " + items[2]->uniqueID() + " itemEndBehaviour=2"})
        << "the last item of a chained list that does not loop holds";
}

TEST_F(ControllerTest, AddingItemsToAnEmptyRoutedPlaylistCuesTheFirst)
{
    RoutedOutput output;
    engines::Playlist empty(&defaults);
    controller->setPlaylist(&empty);
    controller->setOutputEngine(&output);
    report(1, nullptr);
    engine->take();
    const PlaylistItemRef x = makeItem("X", 4), y = makeItem("Y", 4);
    QLNIndexSet both;
    both.addIndexesInRange({0, 2});
    empty.insertPlaylistItems({x, y}, both, false);
    EXPECT_EQ(controller->itemToPlay(), x);
    EXPECT_TRUE(controller->isCueModeEnabled());
    EXPECT_EQ(engine->take(), QStringList{"startPlayback"});
    ask();
    engine->take();
    empty.addPlaylistItem(makeItem("Z", 4));
    EXPECT_EQ(controller->itemToPlay(), nullptr) << "the list was not empty";
    EXPECT_TRUE(engine->take().isEmpty());
    controller->setOutputEngine(nullptr);
    controller->setPlaylist(playlist.get());
}

TEST_F(ControllerTest, QueuedItemsAreLockedAndQueuedClipChangesRequeue)
{
    const auto clip = std::make_shared<engines::VantrelPlaylistItem>();
    clip->setName(QStringLiteral("Clip"));
    playlist->addPlaylistItem(clip);
    controller->queuedItemsDidChange({dictionaryOf(items[0]), dictionaryOf(clip)});
    EXPECT_TRUE(items[0]->locked());
    EXPECT_TRUE(clip->locked());
    EXPECT_EQ(controller->queuedPlaylistItems(), (QList<PlaylistItemRef>{items[0], clip}));

    clip->setOutPointTimeStamp(99);
    EXPECT_EQ(engine->take(), QStringList{"clearQueuedItemsAndAskForNextItem YES"});

    controller->queuedItemsDidChange({dictionaryOf(items[0])});
    EXPECT_FALSE(clip->locked());
    clip->setOutPointTimeStamp(98);
    EXPECT_TRUE(engine->take().isEmpty()) << "no longer queued, no longer observed";
    controller->queuedItemsDidChange({});
    EXPECT_FALSE(items[0]->locked());
}

TEST_F(ControllerTest, RatesOfPlayingItemsGoToTheEngineAndAreLogged)
{
    playing(items[0], 1);
    controller->queuedItemsDidChange({dictionaryOf(items[0]), dictionaryOf(items[1])});
    engine->updateError = QStringLiteral("refused");
    controller->updatePlaybackRateForPlaylistItems({items[1], items[2]}, 0.5);
    EXPECT_EQ(items[2]->definedRate(), 0.5);
    EXPECT_EQ(engine->take(), QStringList{"update " + items[1]->uniqueID() + " itemPlaybackRate=0.5"});
    EXPECT_TRUE(log.has("0 LOCKED CLIP UPDATE: B playback rate: 0.50 refused"));
}

TEST_F(ControllerTest, InvalidItemsReportedByTheEngineAreMarkedOnTheMainQueue)
{
    controller->engineEncounterInvalidItem(dictionaryOf(items[1]));
    EXPECT_EQ(items[1]->validationStatus(), 2);
    EXPECT_TRUE(waitUntil([&] { return items[1]->validationStatus() == 1; }));
}

TEST_F(ControllerTest, OutputDeviceChangesRestartTheEngineAndStopPlaying)
{
    auto device = std::make_shared<mixertest::PullOutput>();
    controller->setOutputDevice(device);
    EXPECT_EQ(engine->take(), (QStringList{"setSelectedOutput test-output", "startEngine"}));
    controller->playClip(items[0]);
    EXPECT_TRUE(controller->shouldPlay());
    controller->setOutputDevice(device);
    EXPECT_TRUE(engine->take().filter("Engine").isEmpty()) << "the same device changes nothing";
    controller->setOutputDevice(nullptr);
    EXPECT_EQ(engine->take(), (QStringList{"stopPlayback", "stopEngine", "setSelectedOutput none"}));
    EXPECT_FALSE(controller->shouldPlay());
    EXPECT_TRUE(ask().isEmpty()) << "nothing is queued until the next command";
}

TEST_F(ControllerTest, TimingValuesFollowTheCurrentItemAndTheBlock)
{
    RoutedOutput output;
    controller->setOutputEngine(&output);
    playlist->setChain(true);
    items[1]->setDefinedRate(0.5); // plays 20 s
    playing(items[1], 4);
    ASSERT_TRUE(waitUntil([&] { return controller->playlistElapsedTime() == 14; }));
    EXPECT_DOUBLE_EQ(controller->itemElapsedTime(), 2);
    EXPECT_DOUBLE_EQ(controller->itemRemainingTime(), 18);
    EXPECT_DOUBLE_EQ(controller->itemProgress(), 0.2);
    EXPECT_DOUBLE_EQ(controller->playlistRemainingTime(), 40 - 14);
    EXPECT_DOUBLE_EQ(controller->playlistProgress(), 14.0 / 40);
    EXPECT_DOUBLE_EQ(controller->elapsedToDisplay(), 14);
    playlist->setChain(false);
    ASSERT_TRUE(waitUntil([&] { return controller->elapsedToDisplay() == 2; }));
    controller->setOutputEngine(nullptr);
    controller->updateTimingProperties();
    EXPECT_EQ(controller->elapsedToDisplay(), 0);
    EXPECT_EQ(controller->itemProgress(), 0);
}

TEST_F(ControllerTest, ThePullTakesTheEnginesElapsedTimeForTheCurrentItem)
{
    playing(items[0], 0);
    QVariantMap item = dictionaryOf(items[0]);
    item[key::elapsedTime] = 3.5;
    engine->statusDictionary = {{QStringLiteral("item"), item}};
    PixelBufferRef picture;
    const void* audio = nullptr;
    SampleBufferRef cc;
    std::thread([&] { controller->copyNextPixelBuffer(&picture, 0, &audio, 1920, &cc, false); }).join();
    EXPECT_EQ(engine->pulls, 1);
    EXPECT_TRUE(waitUntil([&] { return items[0]->currentPosition() == 3.5; }));
    // Another item's report leaves the current one alone.
    engine->statusDictionary = {{QStringLiteral("item"), dictionaryOf(items[1])}};
    controller->copyNextPixelBuffer(&picture, 0, &audio, 1920, &cc, false);
    drainMainQueue();
    EXPECT_EQ(items[0]->currentPosition(), 3.5);
}

// A playlist plays while any controller of its session has one of its items queued.
TEST(PlaylistIsPlaying, WhileAnyControllerOfItsSessionQueuesOneOfItsItems)
{
    QLNVantrelSession session;
    UserDefaults defaults{QString()};
    engines::Playlist news(&defaults), sport(&defaults);
    const PlaylistItemRef headline = makeItem(QStringLiteral("Headline"), 10);
    const PlaylistItemRef weather = makeItem(QStringLiteral("Weather"), 10);
    const PlaylistItemRef goal = makeItem(QStringLiteral("Goal"), 10);
    news.addPlaylistItem(headline);
    news.addPlaylistItem(weather);
    sport.addPlaylistItem(goal);
    auto queued = [](const PlaylistItemRef& item) {
        QVariantMap d = item->playbackDictionary();
        d[key::playlistItem] = QVariant::fromValue(item);
        return QVariant(d);
    };
    std::vector<engines::PlaylistPlaybackController*> controllers;
    for (int i = 0; i < 2; ++i) {
        auto c =
            std::make_unique<engines::PlaylistPlaybackController>(std::make_unique<ScriptedPlayoutEngine>());
        controllers.push_back(c.get());
        session.addPlaylistPlaybackController(std::move(c));
    }
    controllers[1]->queuedItemsDidChange({queued(weather)});
    EXPECT_FALSE(news.isPlaying()) << "without a session it has no controllers";

    news.setSession(&session);
    sport.setSession(&session);
    struct Step {
        int controller;
        QList<PlaylistItemRef> queue;
        bool news, sport;
    } steps[] = {
        {1, {weather}, true, false}, {0, {goal, headline}, true, true},
        {1, {}, true, true},         {0, {goal}, false, true},
        {0, {}, false, false},
    };
    for (const Step& s : steps) {
        QVariantList dictionaries;
        for (const PlaylistItemRef& item : s.queue)
            dictionaries << queued(item);
        controllers[size_t(s.controller)]->queuedItemsDidChange(dictionaries);
        SCOPED_TRACE(testing::Message() << "controller " << s.controller << " queues " << s.queue.size());
        EXPECT_EQ(news.isPlaying(), s.news);
        EXPECT_EQ(sport.isPlaying(), s.sport);
    }
}
