// Clip, playlist and FCPXML exports over scripted engines (frames at known time stamps) and
// recording stand-ins of the export queue and of the interchange models.
#include "core/log/QLNScriptedAlertPresenter.h"
#include "session/model/QLNFCPXInterchange.h"
#include "session/model/tests/SessionLimitsSupport.h"
#include "session/model/tests/SessionTestSupport.h"

#include <QXmlStreamWriter>
#include <map>

using namespace limitstest;

namespace
{

// One call to the export queue, kept with its arguments. The name stays empty for a clip export.
// The location is a bare pointer, so tests can compare addresses, and the ExportLocation has to
// outlive the entry.
struct QueuedExport {
    bool playlist = false;
    QString name;
    MovieExportLists lists;
    ExportLocation* location = nullptr;
    std::shared_ptr<MovieExportSession> session;
};

// Runs no export: each call stores one entry and hands back a fresh session. That lets a test
// check what was asked for and whether the clip or playlist was given that very session.
class RecordingExportController : public MovieExportController
{
public:
    std::shared_ptr<MovieExportSession> exportClips(const MovieExportLists& lists,
                                                    ExportLocation* location) override
    {
        // The braces fill QueuedExport by position, so reordering its fields means changing both
        // calls here as well.
        queued.push_back({false, QString(), lists, location, std::make_shared<MovieExportSession>()});
        return queued.back().session;
    }
    std::shared_ptr<MovieExportSession> exportPlaylistWithName(const QString& name,
                                                               const MovieExportLists& lists,
                                                               ExportLocation* location) override
    {
        queued.push_back({true, name, lists, location, std::make_shared<MovieExportSession>()});
        return queued.back().session;
    }
    // Entries are in call order. A reference into the vector is good only until the next export,
    // because push_back may move the entries.
    std::vector<QueuedExport> queued;
};

class ItemsPlaylist : public Playlist
{
public:
    // The returned pointers stay owned by items and are valid only as long as the playlist keeps
    // them.
    QList<PlaylistItem*> playlistItems() const override
    {
        QList<PlaylistItem*> out;
        for (const auto& i : items)
            out.append(i.get());
        return out;
    }
    std::vector<std::unique_ptr<PlaylistItem>> items;
};

class ClipsDocument : public ClipMarkersDocument
{
public:
    // Visits the clips in insertion order. The block ends the walk by setting its second argument,
    // and the clip it was handed then is the last one visited.
    void enumerateClipsAndMarkersUsingBlock(
        const std::function<void(ClipMarkerInfo*, bool&)>& block) const override
    {
        bool stop = false;
        for (const auto& c : clips) {
            block(c.get(), stop);
            if (stop)
                break;
        }
    }
    std::vector<std::unique_ptr<ClipMarkerInfo>> clips;
};

// Interchange stand-ins that note what the session builds; the document lists it as XML.
std::atomic<int> g_loading{0};
// The highest value g_loading has reached, which is how a test sees how many loads overlapped.
// Both counters are global because loads finish on different threads.
std::atomic<int> g_mostLoading{0};

class RecordingAsset : public FCPXAsset
{
public:
    explicit RecordingAsset(QUrl url) : m_url(std::move(url)) {}
    QUrl url() const override { return m_url; }
    QString name() const override { return m_url.fileName(); }
    QString uniqueID() const override { return m_id; }
    void setUniqueID(const QString& id) override { m_id = id; }
    QString multicamAngleID() const override { return m_angle; }
    void setMulticamAngleID(const QString& id) override { m_angle = id; }
    void setExportWithMarkers(bool m) override { withMarkers = m; }
    // Returns at once and calls completion later from a detached thread. That thread holds only
    // the bare this pointer, so something else must keep the asset alive until it ends;
    // RecordingInterchange::assets does so during an export.
    void loadAssetInfoWithCompletionHandler(std::function<void()> completion) override
    {
        const int now = ++g_loading;
        int most = g_mostLoading.load();
        // Raises the peak without a lock. A failed exchange reloads most, so the loop ends once
        // this value is stored or another thread has stored one at least as high. With now 3 and
        // most 2, if another thread writes 4 first, most becomes 4 and nothing is overwritten.
        while (now > most && !g_mostLoading.compare_exchange_weak(most, now)) {
        }
        // The facts arrive on a thread of the loader's own, later.
        std::thread([this, completion = std::move(completion)] {
            // The delay keeps a load open long enough for others to start beside it; without it
            // the peak might never pass 1.
            QThread::msleep(40);
            loaded = true;
            // Must come before completion(), which may start the next load. Counted the other way
            // round, a limit of four could show up as a peak of five.
            --g_loading;
            completion();
        }).detach();
    }
    QStringList assetMissingInfos() const override { return missing; }
    QString fileURLString() const override { return m_url.toString(); }
    // A start other than zero makes it visible whether the exporter adds the asset's own start to
    // an item's in point: 250 frames plus 2 s at 25 fps gives frame 300.
    std::optional<QLNTimeValue> startTimecode() const override
    {
        return QLNTimeValue(250, 25, false);
    } // 10 s
    VideoFormatRef videoFormat() const override { return format; }

    bool withMarkers = false;
    std::atomic<bool> loaded{false};
    QStringList missing;
    VideoFormatRef format;

private:
    QUrl m_url;
    QString m_id;
    QString m_angle;
};

class RecordingMulticam : public FCPXMulticam
{
public:
    QList<FCPXAssetRef> assets() const override { return m_assets; }
    void addKeyword(const FCPXKeyword& k) override { keywords.append(k); }
    QList<FCPXAssetRef> m_assets;
    QString name;
    QString uniqueID;
    QList<FCPXKeyword> keywords;
};

class RecordingEvent : public FCPXEvent
{
public:
    void setName(const QString& n) override { name = n; }
    void setUniqueID(const QString& id) override { uniqueID = id; }
    void addFCXPAsset(const FCPXAssetRef& a) override { assets.append(a); }
    // Keeps the concrete type so that tests can read the keywords added later. The two optional
    // times are not recorded, and a second call would replace the first multicam.
    FCPXMulticamRef addMulticamWithFCPXAssets(const QList<FCPXAssetRef>& a, const QString& n,
                                              const QString& id, std::optional<QLNTimeValue>,
                                              std::optional<QLNTimeValue>) override
    {
        multicam = std::make_shared<RecordingMulticam>();
        multicam->m_assets = a;
        multicam->name = n;
        multicam->uniqueID = id;
        return multicam;
    }
    void addMarker(const FCPXMarker& m) override { markers.append(m); }
    void addSequence(const FCPXSequenceRef& s) override { sequences.append(s); }
    // Writes just the event name and the assets; multicam, markers and sequences are checked on
    // the objects instead. The output depends on nothing but that state, so a test can call it
    // again after the export and compare the bytes with the written file.
    QByteArray FCPXDocument() const override
    {
        QByteArray out;
        QXmlStreamWriter w(&out);
        w.setAutoFormatting(true);
        w.writeStartDocument();
        w.writeStartElement(q("fcpxml"));
        w.writeStartElement(q("event"));
        w.writeAttribute(q("name"), name);
        for (const FCPXAssetRef& a : assets) {
            w.writeStartElement(q("asset"));
            w.writeAttribute(q("id"), a->uniqueID());
            w.writeAttribute(q("src"), a->fileURLString());
            w.writeEndElement();
        }
        w.writeEndElement();
        w.writeEndElement();
        w.writeEndDocument();
        return out;
    }
    QString name;
    QString uniqueID;
    QList<FCPXAssetRef> assets;
    std::shared_ptr<RecordingMulticam> multicam;
    QList<FCPXMarker> markers;
    QList<FCPXSequenceRef> sequences;
};

class RecordingInterchange : public FCPXInterchange
{
public:
    // Adds an entry on every call, even for a URL seen before, so the size of assets shows whether
    // the session itself shares one asset between items of the same file.
    FCPXAssetRef createAssetWithURL(const QUrl& url) override
    {
        auto a = std::make_shared<RecordingAsset>(url);
        a->format = std::make_shared<VideoFormat>();
        a->format->setFramesPerSecond(25);
        // Guards the list and the event should the session create models from several threads. The
        // tests read both without the lock, but only after wait() has returned.
        std::lock_guard g(lock);
        assets.push_back(a);
        return a;
    }
    FCPXEventRef createEvent() override
    {
        std::lock_guard g(lock);
        // A further export replaces the event, so tests see the one created last.
        event = std::make_shared<RecordingEvent>();
        return event;
    }
    std::mutex lock;
    std::vector<std::shared_ptr<RecordingAsset>> assets;
    std::shared_ptr<RecordingEvent> event;
};

class ExportsFactory : public sessiontest::FakeFactory
{
public:
    std::unique_ptr<MovieExportController> createMovieExportController() override
    {
        return std::make_unique<RecordingExportController>();
    }
    std::unique_ptr<ClipMarkersDocument> createClipMarkersDocument() override
    {
        return std::make_unique<ClipsDocument>();
    }
    // With withModels off the session gets a null interchange, which is how a test makes the
    // export fail before there is a document.
    FCPXInterchange* fcpxInterchange() override { return withModels ? &interchange : nullptr; }
    FinalCutProXUtility& finalCutProXUtility() override { return finalCut; }

    bool withModels = true;
    RecordingInterchange interchange;
    FinalCutProXUtility finalCut;
};

class SessionExportsTest : public sessiontest::SessionTest
{
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        auto f = std::make_unique<ExportsFactory>();
        // The bare pointer is taken before the move, since install() takes over the ownership.
        factory = f.get();
        QLNSessionObjectFactory::install(std::move(f));
        alerts = QLNScriptedAlertPresenter::install();
        log = std::make_unique<LogLines>(dir.filePath(q("logs")));
        // Created after the factory is installed, so that the session's controller and document
        // are the recording ones that queue() and the casts in the tests count on.
        session = std::make_unique<QLNVantrelSession>();
        Error e;
        ASSERT_TRUE(session->createPackageAtURL(QUrl::fromLocalFile(packagePath()), &e));
        session->stopPerformanceIndicatorTimer();
        // Input A: 25 fps from 0 to 10 s; input B: two frames, at 1 s and 3 s.
        std::vector<double> every;
        // 250 frames, 0.04 s apart; the last one is at 9.96 s.
        for (int i = 0; i < 250; ++i)
            every.push_back(i / 25.0);
        a = addInput(q("A"), q("Cam A"), every);
        b = addInput(q("B"), q("Cam B"), {1.0, 3.0});
        location.setName(q("Desktop"));
        location.setExportInputUniqueIDs({q("A"), q("B")});
        // The peak is global and would otherwise carry over from an earlier test in the same
        // process.
        g_mostLoading = 0;
    }
    void TearDown() override
    {
        // The session goes first, while the log and the scripted presenter are still there for
        // anything it reports on its way out. The presenter is cleared afterwards so that the next
        // test does not inherit it.
        session.reset();
        drain();
        log.reset();
        QLNAlertUtilities::setPresenter({});
        SessionTest::TearDown();
    }
    // Adds an input whose recording is named after it, "Cam A" giving "Cam A.mov" in the test
    // folder. The session takes ownership, so the returned pointer is for looking only and must
    // not be used once the session has gone.
    ScriptedInputEngine* addInput(const QString& id, const QString& name, std::vector<double> frames)
    {
        auto e = std::make_unique<ScriptedInputEngine>(id, name);
        e->setRecording(QUrl::fromLocalFile(dir.filePath(name + q(".mov"))), std::move(frames));
        ScriptedInputEngine* raw = e.get();
        session->addInputEngine(std::move(e));
        return raw;
    }
    RecordingExportController& queue() const
    {
        // The cast is unchecked and holds only because ExportsFactory made the controller.
        return static_cast<RecordingExportController&>(session->movieExportController());
    }
    // Builds a clip from seconds, with its SMPTE times at 25 fps. A marker gets no out time:
    // clip("Foul", 5, 5, true) has a duration of 0 and only an in point.
    static std::unique_ptr<ClipMarkerInfo> clip(const QString& name, double in, double out,
                                                bool marker = false)
    {
        auto c = std::make_unique<ClipMarkerInfo>();
        c->setName(name);
        c->setInPoint(in);
        c->setOutPoint(out);
        c->setDuration(out - in);
        c->setIsMarker(marker);
        c->setInPointSMPTETime(QLNTimeValue::fromSeconds(in, 25, false));
        if (!marker)
            c->setOutPointSMPTETime(QLNTimeValue::fromSeconds(out, 25, false));
        return c;
    }
    // Joins each message with its level, as in "... @0", so one comparison covers text, level,
    // order and count.
    QStringList couldNotExport() const
    {
        QStringList out;
        for (const auto& [text, level] : log->shownContaining(q("Could not export clip")))
            out << text + q(" @") + QString::number(level);
        return out;
    }

    ExportsFactory* factory = nullptr;
    std::shared_ptr<QLNScriptedAlertPresenter> alerts;
    std::unique_ptr<LogLines> log;
    std::unique_ptr<QLNVantrelSession> session;
    ScriptedInputEngine* a = nullptr;
    ScriptedInputEngine* b = nullptr;
    // Its address is passed to the session and kept in the queue entries, so it is a fixture
    // member and not a local variable.
    ExportLocation location;
};

TEST_F(SessionExportsTest, AClipGivesOneElementPerCoveringInputAndTheHandleStopsAtTheStart)
{
    // The clip starts at 0.5 s, so a handle of 2 s would reach back to -1.5 s and is cut to 0. The
    // end becomes 2.0 + 0.5 = 2.5 s.
    location.setHandlesAtBeginning(2);
    location.setHandlesAtEnd(0.5);
    // B is in the session but not chosen, and C is chosen but not in the session. Both drop out
    // without a log line, as the last check shows.
    location.setExportInputUniqueIDs({q("A"), q("C")});
    auto c = clip(q("Goal"), 0.5, 2.0);
    // Without an SMPTE out time the end time code is expected to be the dashed placeholder.
    c->setOutPointSMPTETime(std::nullopt);
    session->exportClip(c.get(), &location);

    ASSERT_EQ(queue().queued.size(), 1u);
    const QueuedExport& x = queue().queued[0];
    EXPECT_FALSE(x.playlist);
    EXPECT_EQ(x.location, &location);
    EXPECT_EQ(c->movieExportSession(), x.session);
    EXPECT_EQ(x.session->exportName(), q("Goal"));
    const MovieExportLists& l = x.lists;
    ASSERT_EQ(l.count(), 1);
    EXPECT_EQ(l.inputNames, (QStringList{q("Cam A")}));
    EXPECT_EQ(l.fileRecordingFrameRanges[0], (QLNFrameRange{0, 62})); // 0 s to 2.5 s
    EXPECT_EQ(MediaTime::makeFromDictionary(l.inPoints[0]).seconds(), 0.0);
    // The out point follows whole frames: 2.5 s is 62.5 frames, cut to 62, which gives 2.48 s.
    EXPECT_EQ(MediaTime::makeFromDictionary(l.outPoints[0]).seconds(), 62 / 25.0);
    EXPECT_EQ(l.urls[0], QUrl::fromLocalFile(dir.filePath(q("Cam A.mov"))));
    // Time codes and duration describe the clip without its handles: the start is 0.5 s, not 0,
    // and the length 1.5 s, not 2.5 s.
    EXPECT_EQ(l.startTimeCodes[0], QLNTimeValue::fromSeconds(0.5, 25, false).string());
    EXPECT_EQ(l.endTimeCodes[0], q("--:--:--;--"));
    EXPECT_EQ(l.displayNames[0], q("Goal"));
    EXPECT_EQ(l.enginesFileReaders[0], a->fileReader());
    EXPECT_EQ(l.enginesFileWriters[0], nullptr);
    EXPECT_EQ(l.durations, QStringList{session->timeFormatterHHMMSSFFWithoutOffset().stringForSeconds(1.5)});
    EXPECT_EQ(log->writtenCount(q("Session: Exporting Clip \"Goal\" to location \"Desktop\"")), 1);
    EXPECT_TRUE(couldNotExport().isEmpty());
}

TEST_F(SessionExportsTest, ARangeBetweenTwoFramesOrOfOneFrameLeavesThatInputOut)
{
    struct Case {
        double in;
        double out;
    };
    // B holds frames at 1 s and 3 s only: 1.5-2.5 lies between them, 0.9-1.1 covers one frame.
    for (const Case& r : {Case{1.5, 2.5}, Case{0.9, 1.1}}) {
        // Both cases share one queue, so the check is that it grows by one each time. A covers
        // both ranges, so a batch goes out even though B is dropped.
        const size_t before = queue().queued.size();
        auto c = clip(q("Save"), r.in, r.out);
        session->exportClip(c.get(), &location);
        ASSERT_EQ(queue().queued.size(), before + 1);
        EXPECT_EQ(queue().queued.back().lists.inputNames, QStringList{q("Cam A")}) << r.in;
    }
    EXPECT_EQ(couldNotExport(), (QStringList{q("Could not export clip 'Save' for input 'Cam B' @0"),
                                             q("Could not export clip 'Save' for input 'Cam B' @0")}));

    // No input qualifies: an empty batch all the same.
    location.setExportInputUniqueIDs({q("C")});
    auto none = clip(q("None"), 1, 2);
    session->exportClip(none.get(), &location);
    EXPECT_EQ(queue().queued.back().lists.count(), 0);
    // The clip is given its session even when the batch has no elements.
    EXPECT_TRUE(none->movieExportSession());
}

TEST_F(SessionExportsTest, PlaylistsWithExternalItemsAskBeforeSkippingThem)
{
    // Its own item list stays empty: the items go in as an argument, and the playlist only
    // supplies the name and receives the export session.
    ItemsPlaylist playlist;
    playlist.setPlaylistDisplayName(q("Highlights"));
    auto recorded = std::make_unique<VantrelPlaylistItem>();
    recorded->setName(q("Run"));
    recorded->setInput(a);
    recorded->setInPointTimeStamp(4);
    recorded->setOutPointTimeStamp(6);
    auto gap = std::make_unique<VantrelPlaylistItem>(); // between B's frames
    gap->setName(q("Gap"));
    gap->setInput(b);
    gap->setInPointTimeStamp(1.5);
    gap->setOutPointTimeStamp(2.5);
    auto external = std::make_unique<PlaylistItem>();
    external->setFileURL(QUrl::fromLocalFile(q("/media/intro.mov")));
    const QList<PlaylistItem*> items{recorded.get(), gap.get(), external.get()};

    // The question is asked inside the export call, so the answer has to be scripted before it.
    alerts->answer(q("Cancel"));
    session->exportPlaylistItems(items, &playlist, &location);
    EXPECT_TRUE(queue().queued.empty());
    ASSERT_EQ(alerts->shown().size(), 1);
    EXPECT_EQ(alerts->shown()[0].message,
              q("There are external clips in your playlist and they will be skipped "
                "during the export. Are you sure you want to continue?"));
    EXPECT_EQ(alerts->shown()[0].buttonTitles, (QStringList{q("Continue and skip clips"), q("Cancel")}));
    // The gap is logged although the export was cancelled, so the items have been checked against
    // their inputs by then.
    EXPECT_TRUE(log->shownContaining(q("Could not export clip 'Gap' for playlist 'Highlights'")).size() == 1);

    alerts->answer(q("Continue and skip clips"));
    session->exportPlaylistItems(items, &playlist, &location);
    ASSERT_EQ(queue().queued.size(), 1u);
    EXPECT_TRUE(queue().queued[0].playlist);
    EXPECT_EQ(queue().queued[0].name, q("Highlights"));
    EXPECT_EQ(queue().queued[0].lists.displayNames, QStringList{q("Run")});
    // Start and length, not start and end: 4 s is frame 100 and 6 s is frame 150, so 50 frames.
    EXPECT_EQ(queue().queued[0].lists.fileRecordingFrameRanges[0], (QLNFrameRange{100, 50}));
    EXPECT_EQ(playlist.movieExportSession(), queue().queued[0].session);
    // The cancelled run is counted too, and the 3 covers every item passed in, including those
    // that are skipped.
    EXPECT_EQ(log->writtenCount(
                  q("Exporting 3 playlist items from playlist \"Highlights\" to location \"Desktop\"")),
              2);

    // Only external items: "Continue and skip clips" queues an export with no element.
    alerts->answer(q("Continue and skip clips"));
    session->exportPlaylistItems({external.get()}, &playlist, &location);
    ASSERT_EQ(queue().queued.size(), 2u);
    EXPECT_EQ(queue().queued[1].lists.count(), 0);
}

TEST_F(SessionExportsTest, TheRenderFormatFollowsThePreset)
{
    // The mapping is not one to one: Proxy shares the LT format, and H.264, which is not a ProRes
    // preset, gets plain ProRes 422.
    const std::pair<const char*, const char*> table[] = {
        {"Apple ProRes 422 (Proxy)", "FFRenderFormatProRes422LT"},
        {"Apple ProRes 422 (LT)", "FFRenderFormatProRes422LT"},
        {"Apple ProRes 422", "FFRenderFormatProRes422"},
        {"Apple ProRes 422 (HQ)", "FFRenderFormatProRes422HQ"},
        {"H.264", "FFRenderFormatProRes422"},
    };
    for (const auto& [preset, format] : table) {
        session->setVideoPresetName(q(preset));
        EXPECT_EQ(session->ffRenderFormat(), q(format)) << preset;
    }
}

// Four input recordings, two playlist items sharing one external file and one of another file:
// six assets, loaded at most four at a time.
TEST_F(SessionExportsTest, TheFCPXMLHoldsOneAssetPerRecordingAndFileAMulticamAndASequencePerPlaylist)
{
    std::vector<double> every;
    for (int i = 0; i < 250; ++i)
        every.push_back(i / 25.0);
    addInput(q("C"), q("Cam C"), every);
    addInput(q("D"), q("Cam D"), every);
    session->setVideoPresetName(q("Apple ProRes 422 (Proxy)"));
    // Gives null if the session's document did not come from ExportsFactory, and the next line
    // then stops the test.
    auto* doc = dynamic_cast<ClipsDocument*>(session->clipsAndMarkersDocument());
    ASSERT_TRUE(doc);
    doc->clips.push_back(clip(q("Goal"), 1, 3));
    doc->clips.push_back(clip(q("Foul"), 5, 5, true));
    doc->clips.push_back(clip(QString(), 6, 7)); // no name: skipped

    auto playlist = std::make_unique<ItemsPlaylist>();
    playlist->setPlaylistDisplayName(q("Highlights"));
    auto recorded = std::make_unique<VantrelPlaylistItem>();
    recorded->setInput(a);
    recorded->setInPointInSeconds(2);
    recorded->setOutpointInSeconds(4);
    recorded->setDefinedRate(0.5);
    playlist->items.push_back(std::move(recorded));
    for (const char* file : {"/media/intro.mov", "/media/intro.mov", "/media/outro.mov"}) {
        auto e = std::make_unique<PlaylistItem>();
        e->setFileURL(QUrl::fromLocalFile(q(file)));
        // The two intro items also share this ID. The asset identifier is expected to come from
        // the file path and not from here.
        e->setUniqueID(q("ITEM-") + q(file));
        playlist->items.push_back(std::move(e));
    }
    session->addPlaylist(std::move(playlist));
    session->addNewPlaylist(); // empty: no sequence

    const QUrl url = QUrl::fromLocalFile(dir.filePath(q("out.fcpxml")));
    // Assets load on other threads, so nothing may be checked until wait() returns. With false as
    // the second argument the file is written but not opened in Final Cut Pro, as the last check
    // confirms.
    ASSERT_TRUE(session->exportFCPXMLToURL(url, false)->wait(std::chrono::seconds(10)));

    RecordingInterchange& m = factory->interchange;
    ASSERT_EQ(m.assets.size(), 6u);
    // The upper bound is the limit on parallel loads, and the lower one shows that loads really
    // overlap. The exact peak depends on thread timing and is left open.
    EXPECT_LE(g_mostLoading.load(), 4);
    EXPECT_GE(g_mostLoading.load(), 2);
    for (const auto& asset : m.assets) {
        EXPECT_TRUE(asset->loaded.load());
        EXPECT_EQ(asset->uniqueID(), QLNVantrelSession::fcpxAssetUniqueIDForPath(asset->url().path()));
    }
    ASSERT_TRUE(m.event);
    EXPECT_EQ(m.event->uniqueID, session->fcpxEportEventUniqueID());
    EXPECT_EQ(m.event->assets.size(), 6);
    ASSERT_TRUE(m.event->multicam);
    EXPECT_EQ(m.event->multicam->uniqueID, session->sessionMulticamUniqueID());
    QStringList angles;
    for (const FCPXAssetRef& asset : m.event->multicam->assets())
        angles << asset->multicamAngleID();
    // The angles carry the input IDs, in the order in which the inputs were added.
    EXPECT_EQ(angles, (QStringList{q("A"), q("B"), q("C"), q("D")}));
    // A named clip becomes a keyword on the multicam and a marker goes to the event, so one of
    // each shows that the unnamed clip went nowhere.
    ASSERT_EQ(m.event->multicam->keywords.size(), 1);
    EXPECT_EQ(m.event->multicam->keywords[0].name, q("Goal"));
    ASSERT_EQ(m.event->markers.size(), 1);
    EXPECT_EQ(m.event->markers[0].name, q("Foul"));

    ASSERT_EQ(m.event->sequences.size(), 1);
    const FCPXSequenceRef& seq = m.event->sequences[0];
    EXPECT_EQ(seq->name(), q("Highlights"));
    EXPECT_EQ(seq->renderFormat(), q("FFRenderFormatProRes422LT"));
    const auto items = seq->items();
    ASSERT_EQ(items.size(), 4);
    ASSERT_TRUE(items[0].multicamItem);
    EXPECT_EQ(items[0].multicamItem->videoAngleID, q("A"));
    EXPECT_EQ(items[0].multicamItem->startTimecode.frameNumber(), 300); // 10 s + 2 s at 25 fps
    EXPECT_EQ(items[0].multicamItem->rate, 0.5);
    ASSERT_TRUE(items[1].assetItem && items[2].assetItem);
    // Compares the references themselves, so two separate assets with equal identifiers would not
    // pass.
    EXPECT_EQ(items[1].assetItem->asset, items[2].assetItem->asset); // one asset per file
    EXPECT_NE(items[1].assetItem->asset, items[3].assetItem->asset);
    EXPECT_EQ(items[1].assetItem->asset->uniqueID(),
              QLNVantrelSession::fcpxAssetUniqueIDForPath(q("/media/intro.mov")));

    QFile written(url.toLocalFile());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), m.event->FCPXDocument());
    // Failures such as an unwritable file are shown at level 0, so no message at that level means
    // an export without errors.
    for (const auto& [text, level] : log->shown())
        EXPECT_NE(level, 0) << text.toStdString();
    EXPECT_EQ(log->writtenCount(q("Start loading info for asset '")), 6);
    EXPECT_EQ(log->writtenCount(q("Finished loading info for all assets")), 1);
    EXPECT_TRUE(factory->finalCut.openedDocuments().isEmpty());
}

TEST_F(SessionExportsTest, FCPXMLWithoutRecordingsTakesTheSessionModeAndSendingOpensTheFile)
{
    session->removeInputEngine(a);
    session->removeInputEngine(b);
    // With no recording to take a format from, the sequence is expected to follow this mode.
    session->setVideoMode(QLNDisplayMode::displayModeWithName(q("1080i50")));
    auto playlist = std::make_unique<ItemsPlaylist>();
    auto e = std::make_unique<PlaylistItem>();
    e->setFileURL(QUrl::fromLocalFile(q("/media/intro.mov")));
    playlist->items.push_back(std::move(e));
    session->addPlaylist(std::move(playlist));

    // An empty URL makes the session choose the place itself: fcpxExport.fcpxml inside its package
    // folder. The true asks for the file to be opened afterwards.
    ASSERT_TRUE(session->exportFCPXMLToURL(QUrl(), true)->wait(std::chrono::seconds(10)));
    const QUrl url = QUrl::fromLocalFile(QDir(session->path()).filePath(q("fcpxExport.fcpxml")));
    EXPECT_TRUE(QFile::exists(url.toLocalFile()));
    EXPECT_EQ(factory->finalCut.openedDocuments(), QList<QUrl>{url});
    const auto& event = factory->interchange.event;
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->multicam);
    ASSERT_EQ(event->sequences.size(), 1);
    const VideoFormatRef format = event->sequences[0]->videoFormat();
    EXPECT_EQ(format->fieldsOrder(), 2);
    EXPECT_EQ(format->width(), 1920);
    EXPECT_EQ(format->framesPerSecond(), 25);
}

TEST_F(SessionExportsTest, AnUnwritableURLIsLoggedAndNothingIsSent)
{
    QFile regular(dir.filePath(q("regular")));
    ASSERT_TRUE(regular.open(QIODevice::WriteOnly));
    regular.close();
    // Under a regular file: no folder there, for root as for anyone.
    const QUrl url = QUrl::fromLocalFile(dir.filePath(q("regular/out.fcpxml")));
    // wait() returns true although the write fails: it reports that the export has ended, not that
    // it worked. The failure shows only in the log, and the file is not opened even though that
    // was asked for.
    ASSERT_TRUE(session->exportFCPXMLToURL(url, true)->wait(std::chrono::seconds(10)));
    const auto failed = log->shownContaining(q("Failed to write fcpxml ("));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].second, 0);
    EXPECT_TRUE(factory->finalCut.openedDocuments().isEmpty());

    // Incomplete facts are logged and the document written anyway; no models: nothing to write.
    factory->interchange.assets.clear();
    factory->withModels = false;
    ASSERT_TRUE(session->exportFCPXMLToURL(QUrl(), false)->wait(std::chrono::seconds(10)));
    EXPECT_EQ(log->shownContaining(q("Exception raised while exporting xml")).size(), 1);
}

// The identifiers are FNV-1a of the path, as another process (python3) computes them.
TEST_F(SessionExportsTest, AssetIdentifiersAreTheSameInAnotherProcess)
{
    // Covers a plain path, one with a space and one with accented letters. Each é is two bytes in
    // UTF-8, so hashing characters instead of bytes would give another number for the last path.
    const QStringList paths{q("/media/intro.mov"), dir.filePath(q("Cam A.mov")),
                            q("/m\u00e9dia/\u00e9t\u00e9.mov")};
    bool ok = false;
    // Python integers do not wrap, so the remainder by 1 << 64 stands in for 64-bit overflow. The
    // output is padded with zeros to 20 digits, the length of the largest 64-bit value,
    // 18446744073709551615.
    const QByteArray out = sessiontest::python("import sys\n"
                                               "for p in sys.argv[1:]:\n"
                                               "    h = 14695981039346656037\n"
                                               "    for b in p.encode('utf-8'):\n"
                                               "        h = ((h ^ b) * 1099511628211) % (1 << 64)\n"
                                               "    print('%020d' % h)\n",
                                               paths, &ok);
    ASSERT_TRUE(ok);
    QStringList ours;
    for (const QString& p : paths)
        ours << QLNVantrelSession::fcpxAssetUniqueIDForPath(p);
    EXPECT_EQ(QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts), ours);
    EXPECT_EQ(ours[0].size(), 20);
}

} // namespace
