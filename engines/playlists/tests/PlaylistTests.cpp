// A playlist's timing blocks, navigation, editing with undo (its items' properties included),
// attributes and their defaults, export state and its REST form.
#include "engines/playlists/Playlist.h"
#include "engines/playlists/tests/PlaybackTestSupport.h"

using namespace playbacktest;
using engines::PlaylistItemRef;

namespace
{

// Each test runs on a fresh fixture object, so defaults, playlist and items never carry over from
// one test to the next. Members are built in declaration order and destroyed in reverse.
class PlaylistTest : public ::testing::Test
{
protected:
    // Items of the given lengths (and end behaviours), named A, B, C, ...
    void fill(const QList<double>& seconds, const QList<int32_t>& ends = {})
    {
        for (qsizetype i = 0; i < seconds.size(); ++i) {
            // Items past the end of ends get 0, so fill({10, 20}) makes A and B with Normal end
            // behaviour. The names count up from 'A' by character code and stay letters for up to
            // 26 items.
            items << makeItem(QString(QChar(char16_t(u'A' + i))), seconds[i], i < ends.size() ? ends[i] : 0);
            playlist.addPlaylistItem(items.last());
        }
        // Closes the undo step that holds the insertions. Without it a test's first edit could
        // join that step, and one undo would take the items out as well.
        playlist.undoManager()->checkpoint();
    }
    // Reads the playlist's own list, not the items member, which keeps the order of insertion
    // whatever is moved or removed.
    QString order() const
    {
        QString s;
        for (const PlaylistItemRef& item : playlist.items())
            s += item->name();
        return s;
    }
    UndoManager& undo() { return *playlist.undoManager(); }

    // Must stand before playlist, which is given its address: it is then built first and destroyed
    // last.
    UserDefaults defaults{QString()};
    engines::Playlist playlist{&defaults};
    // Holds a reference to each filled item, so a test can still look at one after the playlist
    // has dropped it, as items[1] after a removal.
    QList<PlaylistItemRef> items;
};

QLNIndexSet indexes(std::initializer_list<quint64> list)
{
    return QLNIndexSet(list);
}

} // namespace

TEST_F(PlaylistTest, ANewPlaylistTakesItsDefaults)
{
    EXPECT_EQ(playlist.playlistDisplayName(), "Playlist");
    EXPECT_TRUE(engines::Playlist::isSafeUniqueID(playlist.uniqueID()));
    EXPECT_FALSE(playlist.chain());
    // The setters also write the user defaults, and a playlist made later on the same defaults
    // starts with these values.
    playlist.setChain(true);
    playlist.setLoop(true);
    EXPECT_TRUE(defaults.boolForKey("ChainByDefault"));
    EXPECT_TRUE(defaults.boolForKey("LoopByDefault"));
    engines::Playlist next(&defaults);
    EXPECT_TRUE(next.chain());
    EXPECT_TRUE(next.loop());
    EXPECT_EQ(engines::Playlist::fileType(), "VantrelPls");
    EXPECT_TRUE(engines::Playlist::fileNameExtensionForType().isEmpty());
    EXPECT_TRUE(engines::Playlist::autosavesInPlace());
}

TEST_F(PlaylistTest, TimingBlocks)
{
    // The end codes used here are 0 Normal, 1 Stop, 2 Hold and 3 Chain. offsets are the items'
    // starts within their block, and blocks the whole block's length, repeated for each item in
    // it.
    struct Case {
        const char* what;
        bool chain;
        QList<int32_t> ends;
        QList<double> offsets, blocks;
    };
    // Lengths are 10, 20 and 30. When B chains in an unchained list, A is a block of 10 and B and
    // C share one of 20 + 30 = 50, with C starting at 20. Stop on A cuts a chained list at the
    // same place, so B starts again at 0.
    const QList<Case> cases = {
        {"chained", true, {0, 0, 0}, {0, 10, 30}, {60, 60, 60}},
        {"not chained", false, {0, 0, 0}, {0, 0, 0}, {10, 20, 30}},
        {"middle item Chain", false, {0, 3, 0}, {0, 0, 20}, {10, 50, 50}},
        {"first item Stop in a chained list", true, {1, 0, 0}, {0, 0, 20}, {10, 50, 50}},
        {"Hold goes on when chained", true, {2, 2, 0}, {0, 10, 30}, {60, 60, 60}},
    };
    // Filled once for all the cases, so each case has to set every item's end behaviour and the
    // chain flag, or it would inherit those of the case before.
    fill({10, 20, 30});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (qsizetype i = 0; i < items.size(); ++i)
            items[i]->setClipEndBehavior(c.ends[i]);
        playlist.setChain(c.chain);
        playlist.updatePlaylistItemsBlockDurationAndBlockOffsetAndPlaylistDuration();
        QList<double> offsets, blocks;
        for (const PlaylistItemRef& item : items) {
            offsets << item->playlistItemsBlockOffset();
            blocks << item->playlistItemsBlockDuration();
        }
        EXPECT_EQ(offsets, c.offsets);
        EXPECT_EQ(blocks, c.blocks);
        // The playlist's duration is the sum of all items, 10 + 20 + 30, however they are split
        // into blocks.
        EXPECT_EQ(playlist.duration(), 60);
    }
    // A change of a playback duration recomputes them.
    playlist.setChain(true);
    // Half speed makes A last 20 instead of 10, so B starts at 20 and the total is 20 + 20 + 30 =
    // 70, with no explicit call to recompute as in the loop above.
    items[0]->setDefinedRate(0.5);
    EXPECT_EQ(items[1]->playlistItemsBlockOffset(), 20);
    EXPECT_EQ(playlist.duration(), 70);
}

TEST_F(PlaylistTest, Navigation)
{
    fill({10, 10, 10});
    // Gives the name of the following item, or "-" when there is none. A negative from passes a
    // null item, which stands for nothing played yet.
    auto next = [&](int from, bool ignore, bool loopFlag) {
        const PlaylistItemRef n =
            playlist.nextPlaylistItemAfterItem(from < 0 ? nullptr : items[from].get(), ignore, loopFlag);
        return n ? n->name() : QStringLiteral("-");
    };
    // Looping, not chained: an item with Normal end behaviour follows itself.
    playlist.setLoop(true);
    EXPECT_EQ(next(1, false, true), "B");
    // Chained, not looping: the successor, and none after the last.
    playlist.setLoop(false);
    playlist.setChain(true);
    EXPECT_EQ(next(1, false, true), "C");
    EXPECT_EQ(next(2, false, true), "-");
    // Chained and looping: the first after the last, unless the caller does not loop.
    playlist.setLoop(true);
    EXPECT_EQ(next(2, false, true), "A");
    EXPECT_EQ(next(2, false, false), "-");
    // With no current item the answer is the first one, even when the caller does not loop.
    EXPECT_EQ(next(-1, false, false), "A");
    // The item's own end behaviour: Loop repeats it, Stop ends, Chain goes on even unchained.
    playlist.setChain(false);
    playlist.setLoop(false);
    // Code 4 is Loop. It repeats the item though the playlist itself neither loops nor chains.
    items[0]->setClipEndBehavior(4);
    EXPECT_EQ(next(0, false, true), "A");
    items[0]->setClipEndBehavior(1);
    EXPECT_EQ(next(0, false, true), "-");
    // With the ignore flag A's Stop no longer counts, and neither does the missing chain: the
    // plain successor is returned.
    EXPECT_EQ(next(0, true, true), "B");
    items[0]->setClipEndBehavior(3);
    EXPECT_EQ(next(0, false, true), "B");
    items[0]->setClipEndBehavior(0);
    EXPECT_EQ(next(0, false, true), "-");

    // Valid items: Invalid ones are passed over; a list of Invalid items gives none and ends.
    playlist.setChain(true);
    playlist.setLoop(true);
    // Validation status 1 is Invalid and 3 is Offline. Only the first makes the search skip an
    // item, so A leads to C here and to B once B is merely Offline.
    items[1]->setValidationStatus(1);
    EXPECT_EQ(playlist.nextValidPlaylistItemAfterItem(items[0].get(), false, true), items[2]);
    items[1]->setValidationStatus(3);
    EXPECT_EQ(playlist.nextValidPlaylistItemAfterItem(items[0].get(), false, true), items[1])
        << "Offline plays";
    for (const PlaylistItemRef& item : items)
        item->setValidationStatus(1);
    // The list loops, so there is no last item to end the search. It has to give up by itself
    // after finding no valid item, or it would go round forever.
    EXPECT_EQ(playlist.nextValidPlaylistItemAfterItem(items[0].get(), false, true), nullptr);
    EXPECT_EQ(playlist.nextValidPlaylistItemAfterItem(nullptr, true, true), nullptr);
}

TEST_F(PlaylistTest, PreviousValidItem)
{
    fill({10, 10, 10, 10});
    // Looping is still off, so nothing comes before the first item.
    EXPECT_EQ(playlist.previousValidPlaylistItemBeforeItem(items[0].get()), nullptr);
    EXPECT_EQ(playlist.previousValidPlaylistItemBeforeItem(items[2].get()), items[1]);
    items[1]->setValidationStatus(1);
    EXPECT_EQ(playlist.previousValidPlaylistItemBeforeItem(items[2].get()), items[0]);
    playlist.setLoop(true);
    items[3]->setValidationStatus(1);
    // With looping on, the search goes back from A to the end of the list, passes over the invalid
    // D and stops at C.
    EXPECT_EQ(playlist.previousValidPlaylistItemBeforeItem(items[0].get()), items[2]);
    const PlaylistItemRef stranger = makeItem("X", 1);
    // An item that is not in the playlist has no position to search back from. The answer is then
    // A, the first item, which is valid here.
    EXPECT_EQ(playlist.previousValidPlaylistItemBeforeItem(stranger.get()), items[0]);
    for (const PlaylistItemRef& item : items)
        item->setValidationStatus(1);
    EXPECT_EQ(playlist.previousValidPlaylistItemBeforeItem(items[2].get()), nullptr);
    items[2]->setValidationStatus(2);
    // The search goes all the way round the looping list and may end on the item it started from,
    // instead of giving null.
    EXPECT_EQ(playlist.previousValidPlaylistItemBeforeItem(items[2].get()), items[2]) << "the only valid one";
}

TEST_F(PlaylistTest, MovingTwoItemsIsOneUndoStep)
{
    fill({1, 1, 1, 1, 1});
    // The destination is counted in the list before the move: 4 is the gap in front of E. Taking A
    // and B out and putting them there gives CDABE; counted in the remaining CDE, 4 would lie past
    // the end.
    playlist.movePlaylistItemsFromIndexes(indexes({0, 1}), 4);
    EXPECT_EQ(order(), "CDABE");
    for (const PlaylistItemRef& item : items)
        EXPECT_EQ(item->playlist(), &playlist) << "items keep their playlist during a move";
    undo().checkpoint();
    EXPECT_EQ(undo().undoActionName(), "Reorder Items");
    undo().undo();
    EXPECT_EQ(order(), "ABCDE");
    undo().redo();
    EXPECT_EQ(order(), "CDABE");
}

TEST_F(PlaylistTest, InsertAndRemoveAreUndoneWithTheirNames)
{
    fill({1, 1, 1});
    QList<int> seen;
    // Declared after seen, so it is destroyed first and breaks the connection with it. The
    // playlist outlives both, and a late signal would otherwise write into a list that is gone.
    QObject context;
    QObject::connect(&playlist, &engines::Playlist::playlistItemsChanged, &context,
                     [&](int kind, const QLNIndexSet& set) { seen << kind << int(set.count()); });
    playlist.removePlaylistItemsAtIndexes(indexes({1}), false);
    undo().checkpoint();
    EXPECT_EQ(undo().undoActionName(), "Remove 'B'");
    EXPECT_EQ(items[1]->playlist(), nullptr);
    // The indexes are places in the finished list: X takes 0 and Y takes 3 of the four, around A
    // and C. In the two-item list before the insertion, 3 would not exist.
    playlist.insertPlaylistItems({makeItem("X", 1), makeItem("Y", 1)}, indexes({0, 3}), false);
    undo().checkpoint();
    EXPECT_EQ(undo().undoActionName(), "Insert Multiple Items");
    EXPECT_EQ(order(), "XACY");
    undo().undo();
    undo().undo();
    EXPECT_EQ(order(), "ABC");
    EXPECT_EQ(items[1]->playlist(), &playlist);
    // Pairs of kind and item count, where 3 is a removal and 2 an insertion: B removed (3, 1), X
    // and Y inserted (2, 2), then the undos signal the opposite, X and Y removed (3, 2) and B
    // inserted (2, 1).
    EXPECT_EQ(seen, (QList<int>{3, 1, 2, 2, 3, 2, 2, 1}));
    EXPECT_EQ(playlist.duration(), 3);
}

TEST_F(PlaylistTest, ItemPropertiesAreUndoneAsOneGroupWithItsName)
{
    fill({10, 10, 10});
    items[0]->setDefinedRate(0.5);
    items[1]->setDefinedRate(2);
    // The same property changed on two items keeps that property's name; the name is already there
    // before the checkpoint closes the group.
    EXPECT_EQ(undo().undoActionName(), "Clip playback speed");
    undo().checkpoint();
    items[0]->setDefinedRate(1.5);
    items[2]->setClipEndBehavior(3);
    // A second, different property in the open group turns the name into the general one.
    EXPECT_EQ(undo().undoActionName(), "Change Multiple Items Properties");
    items[1]->setDefinedRate(3); // a third change keeps the name
    undo().checkpoint();
    EXPECT_EQ(undo().undoActionName(), "Change Multiple Items Properties");
    undo().undo();
    EXPECT_EQ(items[0]->definedRate(), 0.5) << "the first old value of the group";
    EXPECT_EQ(items[1]->definedRate(), 2);
    EXPECT_EQ(items[2]->clipEndBehavior(), 0);
    undo().undo();
    EXPECT_EQ(items[0]->definedRate(), 1);
    EXPECT_EQ(items[1]->definedRate(), 1);
    // Both groups are undone by now, so this redo brings back the first one only: 0.5 and 2, not
    // 1.5 and 3.
    undo().redo();
    EXPECT_EQ(items[0]->definedRate(), 0.5);
    EXPECT_EQ(items[1]->definedRate(), 2);

    // An item inserted in the same gesture records nothing of its own changes.
    const PlaylistItemRef fresh = makeItem("D", 10);
    playlist.addPlaylistItem(fresh);
    // The rate change falls into the still open insertion step. It leaves the step's name alone,
    // and undoing the insertion takes the item away with its new rate.
    fresh->setDefinedRate(4);
    undo().checkpoint();
    EXPECT_EQ(undo().undoActionName(), "Insert 'D'");
    undo().undo();
    EXPECT_EQ(playlist.playlistItemsCount(), 3);
}

TEST_F(PlaylistTest, AttributesAreUndoable)
{
    playlist.setPlaylistDisplayName("Show");
    // A checkpoint after each change keeps the three apart, so each has its own name and needs its
    // own undo, last change first.
    undo().checkpoint();
    EXPECT_EQ(undo().undoActionName(), "Rename");
    playlist.setChain(true);
    undo().checkpoint();
    EXPECT_EQ(undo().undoActionName(), "Chain");
    playlist.setLoop(true);
    undo().checkpoint();
    EXPECT_EQ(undo().undoActionName(), "Loop");
    undo().undo();
    undo().undo();
    undo().undo();
    EXPECT_EQ(playlist.playlistDisplayName(), "Playlist");
    EXPECT_FALSE(playlist.chain());
    EXPECT_FALSE(playlist.loop());
    EXPECT_FALSE(defaults.boolForKey("ChainByDefault")) << "the undone value is the default again";
}

TEST_F(PlaylistTest, ExportStateComesFromTheExportSession)
{
    EXPECT_FALSE(playlist.exportInProgressOrPending());
    // The test keeps its own reference, so it can go on changing the session's state after handing
    // it over; the playlist's answers follow at each call.
    auto session = std::make_shared<FakeExportSession>();
    playlist.setMovieExportSession(session);
    session->setStatus(MovieExportSession::Running);
    session->progress = 0.426;
    EXPECT_TRUE(playlist.exportInProgressOrPending());
    // Rounded to the nearest percent: 0.426 is 42.6, which gives 43 and not 42.
    EXPECT_EQ(playlist.exportProgressProgression(), "43 %");
    EXPECT_EQ(playlist.exportProgressTitle(), "Exporting Playlist");
    session->setStatus(MovieExportSession::Cancelled);
    EXPECT_FALSE(playlist.exportInProgressOrPending());
    EXPECT_TRUE(playlist.exportedFileURL().isEmpty());
    session->urls = {QUrl::fromLocalFile("/tmp/a.mov"), QUrl::fromLocalFile("/tmp/b.mov")};
    // Of several exported files the first is the one reported; with none, as just above, the URL
    // is empty.
    EXPECT_EQ(playlist.exportedFileURL(), QUrl::fromLocalFile("/tmp/a.mov"));
    playlist.clearWarnings();
    EXPECT_EQ(session->warningClears, 1);
}

TEST_F(PlaylistTest, RecordedClipsBeforeATimeStampBecomeInvalid)
{
    fill({1});
    auto early = std::make_shared<engines::VantrelPlaylistItem>();
    early->setInPointTimeStamp(5);
    auto late = std::make_shared<engines::VantrelPlaylistItem>();
    late->setInPointTimeStamp(50);
    playlist.addPlaylistItem(early);
    playlist.addPlaylistItem(late);
    // The limit 10 lies between the in points 5 and 50, so only the early clip becomes Invalid.
    // The status of the late one is not pinned down further.
    playlist.invalidateReplayPlaylistItemsBeforeTimestamp(10);
    EXPECT_EQ(early->validationStatus(), 1);
    EXPECT_NE(late->validationStatus(), 1);
    EXPECT_EQ(items[0]->validationStatus(), 2) << "media files are left alone";
}

TEST_F(PlaylistTest, RESTChecksReportTheLastFailingOne)
{
    struct Case {
        QVariantMap json;
        QString error; // empty: passes
    };
    // In the two cases with two bad values, 'loop' is reported over 'name' and 'chain' over
    // 'items'. A QVariantMap sorts its keys, so going through the map would end on 'name' and
    // 'items' instead: the checks have an order of their own. A number, as in "chain" 0, passes
    // for a flag.
    const QList<Case> cases = {
        {{{"name", "Show"}, {"loop", true}, {"chain", 0}, {"items", QVariantList()}}, {}},
        {{{"name", ""}}, "Invalid 'name' value"},
        {{{"name", 3}, {"loop", "yes"}}, "Invalid 'loop' value"},
        {{{"items", "all"}, {"chain", "no"}}, "Invalid 'chain' value"},
        {{{"items", QVariantMap()}}, "Invalid 'items' value"},
    };
    for (const Case& c : cases) {
        // A new Error for each case, so a message left by an earlier one cannot pass for this
        // one's. A passing check must leave it as it was made.
        Error error;
        EXPECT_EQ(playlist.validateJSONDictionary(c.json, &error), c.error.isEmpty());
        EXPECT_EQ(error.localizedDescription(), c.error.isEmpty() ? Error().localizedDescription() : c.error);
        if (!c.error.isEmpty()) {
            EXPECT_EQ(error.domain(), "API Error");
            EXPECT_EQ(error.code(), -1);
        }
    }
    Error error;
    // The chain value is fine by itself, yet it is not applied: the whole dictionary is checked
    // before the first value is set.
    EXPECT_FALSE(playlist.updateWithJSONDictionary({{"name", ""}, {"chain", true}}, true, &error));
    EXPECT_FALSE(playlist.chain()) << "a refused update changes nothing";
    EXPECT_TRUE(playlist.updateWithJSONDictionary({{"name", "Show"}, {"chain", true}}, true, &error));
    EXPECT_EQ(playlist.playlistDisplayName(), "Show");
    EXPECT_TRUE(playlist.chain());
    EXPECT_FALSE(engines::Playlist::initWithJSONDictionary({{"name", ""}}, &error, &defaults));
    const auto made =
        engines::Playlist::initWithJSONDictionary({{"name", "New"}, {"loop", true}}, &error, &defaults);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->playlistDisplayName(), "New");
    EXPECT_TRUE(made->loop());
}

TEST_F(PlaylistTest, RESTItemsUpdateIsAllOrNothing)
{
    fill({10, 20, 30});
    // A media-file entry names its file (its validation may mark it offline: no matter here).
    for (const PlaylistItemRef& item : items)
        std::static_pointer_cast<engines::ExternalPlaylistItem>(item)->setFileURL(
            QUrl::fromLocalFile(QStringLiteral("/nonexistent/%1.mov").arg(item->name())));
    // Names an existing item by its id alone, which is enough for the playlist to find and keep
    // it.
    auto entry = [](const PlaylistItemRef& item) { return QVariantMap{{"unique_id", item->uniqueID()}}; };

    Error error;
    // The entry in the middle has neither an id nor a file, and it brings down the whole list
    // although C and A around it are good.
    EXPECT_FALSE(playlist.updateWithJSONPlaylistsItems(
        {entry(items[2]), QVariantMap{{"what", 1}}, entry(items[0])}, true, &error));
    EXPECT_EQ(error.localizedDescription(), "Invalid value in 'items'");
    EXPECT_EQ(order(), "ABC");

    // Reversed: the new order; a missing item goes.
    const int steps = undo().stack()->count();
    // The entries are the complete new list, not a set of changes: B is not named, so it leaves
    // the playlist, and the duration becomes 30 + 10 = 40.
    EXPECT_TRUE(playlist.updateWithJSONPlaylistsItems({entry(items[2]), entry(items[0])}, true, &error));
    EXPECT_EQ(order(), "CA");
    EXPECT_EQ(items[1]->playlist(), nullptr);
    EXPECT_EQ(playlist.duration(), 40);
    undo().checkpoint();
    EXPECT_EQ(undo().stack()->count(), steps) << "a REST update records no undo";
    EXPECT_TRUE(playlist.hasUnautosavedChanges()) << "but it is saved";

    // A "file_url" entry is made where it stands.
    const QString url = QUrl::fromLocalFile("/nonexistent/Movie.mov").toString();
    EXPECT_TRUE(playlist.updateWithJSONPlaylistsItems(
        {entry(items[2]), QVariantMap{{"file_url", url}}, entry(items[0])}, true, &error))
        << error.localizedDescription().toStdString();
    ASSERT_EQ(playlist.playlistItemsCount(), 3);
    // The new item takes its name from the file name without the extension, even though no such
    // file exists.
    EXPECT_EQ(playlist.playlistItemAtIndex(1)->name(), "Movie");
    EXPECT_EQ(playlist.playlistItemAtIndex(1)->playlist(), &playlist);

    // A locked item refuses, and nothing changes.
    items[0]->setLocked(true);
    // The list asked for would keep the locked A and drop only the other two, and it is refused
    // all the same.
    EXPECT_FALSE(playlist.updateWithJSONPlaylistsItems({entry(items[0])}, true, &error));
    EXPECT_EQ(error.localizedDescription(), "Clip is playing");
    EXPECT_EQ(playlist.playlistItemsCount(), 3);

    const QVariantMap json = playlist.JSONDictionary();
    EXPECT_EQ(json.value("unique_id").toString(), playlist.uniqueID());
    EXPECT_EQ(json.value("items").toList().size(), 3);
    EXPECT_EQ(json.value("duration").toDouble(), playlist.duration());
}
