// The REST API over a live session recording the test-signal inputs: curl sends the requests,
// Python's json reads the answers, and the checks look at what the engines and the documents
// show afterwards.
#include "control/rest/tests/RestTestSupport.h"
#include "engines/playlists/ExternalPlaylistItem.h"
#include "engines/playlists/Playlist.h"

namespace
{

using resttest::Answer;
using resttest::RestTest;

// The requests run in one session and in a fixed order, because the side-log checks at the end
// depend on which of them were sent before the log is read.
TEST_F(RestTest, RoutesPagesStatusAndTheSideLog)
{
    // ASSERT rather than EXPECT: without a running recording the later checks would fail for
    // reasons of their own, so the test stops here and prints the log.
    ASSERT_TRUE(replay->record()) << log.all().toStdString();
    // Sent in capitals on purpose: routes match the lower-cased path, and the log check below
    // looks for the lower-case spelling.
    const Answer status = get("STATUS");
    EXPECT_EQ(status.code, 200);
    // The test signal runs at 50 frames per second, the figure behind the timecode sums in the
    // other tests: 00:00:01:00 is frame 50.
    EXPECT_EQ(status.json["framerate"].toDouble(), 50) << status.body.toStdString();
    // JSON answers carry no Content-Type header, whereas the pages fetched further down do.
    EXPECT_FALSE(status.headers.contains("Content-Type"));
    const Answer extra = get("status/extra");
    EXPECT_TRUE(extra.json.isObject());

    // Unknown paths and paths that climb out of the folder are 404s; pages are served by name.
    EXPECT_EQ(get("nothing").code, 404);
    // The climbing path is tried in both spellings, percent-encoded and plain, and each must end
    // in a 404.
    EXPECT_EQ(get("%2e%2e/%2e%2e/etc/passwd").code, 404);
    EXPECT_EQ(get("../../etc/passwd").code, 404);
    // An empty path answers the index page.
    const Answer index = get("");
    EXPECT_EQ(index.code, 200);
    EXPECT_TRUE(index.headers.contains("Content-Type: text/html"));
    const Answer jquery = get("jquery.min.js");
    // The script must be served byte for byte as the system's packaged copy, so the test needs
    // that package installed and stops if the file cannot be opened.
    QFile debian("/usr/share/javascript/jquery/jquery.min.js");
    ASSERT_TRUE(debian.open(QIODevice::ReadOnly));
    EXPECT_TRUE(jquery.body == debian.readAll());
    EXPECT_TRUE(jquery.headers.contains("Content-Type: application/javascript"));
    for (const char* page : {"api.html", "markers.html", "jquery.cookie.js"})
        EXPECT_EQ(get(page).code, 200) << page;

    const Answer info = get("info");
    // The list is an upper bound: a key outside it fails the test, a key that is absent does not.
    // Whoever adds a key to the "info" answer has to add it here too.
    const QStringList allowed = {"application_name", "application_version", "application_build_number",
                                 "mac_os_version",   "computer_name",       "name",
                                 "time_zone"};
    for (const QString& key : info.json.toObject().keys())
        EXPECT_TRUE(allowed.contains(key)) << key.toStdString();

    // PUT needs the "outputs/" prefix.
    EXPECT_EQ(http("PUT", "outputs", "{}").json, QJsonValue(QJsonObject{{"success", false}}));

    const QString logged = sideLog();
    EXPECT_TRUE(logged.contains("--> GET status\n") || logged.contains("--> GET status\t") ||
                logged.contains("--> GET status"))
        << logged.toStdString();
    // "status" is logged while "status/extra" and "inputs" are not, so the choice depends on the
    // whole path and not on its first component.
    EXPECT_FALSE(logged.contains("status/extra"));
    EXPECT_FALSE(logged.contains("GET inputs"));
    // A PUT is logged even when it is refused, as this one was for want of the "outputs/" prefix.
    EXPECT_TRUE(logged.contains("--> PUT outputs"));
    EXPECT_TRUE(logged.contains("<-- \n"));
}

TEST_F(RestTest, InputsOutputsAndPause)
{
    ASSERT_TRUE(replay->record()) << log.all().toStdString();
    // The output starts on the first input, so the PUT to index 1 below is a real change of
    // routing.
    e2e::Output* out = replay->addOutput("Out 1", dir.filePath("out1.pulls"), input(0));
    ASSERT_TRUE(out);
    const Answer inputs = get("inputs");
    ASSERT_EQ(inputs.json.toArray().size(), 2) << inputs.body.toStdString();
    EXPECT_EQ(inputs.json[0]["name"].toString(), input(0)->displayName());
    // With an index the route answers a single dictionary instead of the list; the unique ID shows
    // that it is the same entry.
    EXPECT_EQ(get("inputs/0").json["unique_id"], inputs.json[0]["unique_id"]);
    // "01" is no index: looked up as a device unique ID.
    EXPECT_EQ(get("inputs/01").json["error"].toString(), "No input found");
    // The index is good here, but "other" is no command, so the path is refused before the input
    // matters.
    EXPECT_EQ(get("inputs/0/other").json["error"].toString(), "Bad request");
    // A well-formed index past the end gives the same text as an unknown device ID.
    EXPECT_EQ(get("inputs/7").json["error"].toString(), "No input found");

    // PUT outputs/0 routes the output to the second input.
    const Answer routed = http("PUT", "outputs/0", R"({"input_index": 1})");
    EXPECT_TRUE(routed.json["success"].toBool()) << routed.body.toStdString();
    // Checked without waiting: the success answer reports the outcome, so the engine must already
    // show the new input when it arrives.
    EXPECT_EQ(out->inputEngine(), input(1));
    EXPECT_EQ(get("outputs").json[0]["input_unique_id"], inputs.json[1]["unique_id"]);
    EXPECT_EQ(http("PUT", "outputs/9", R"({"input_index": 1})").json["error"].toString(), "No output found");
    // The body is broken JSON. Only the failure is checked, not the wording of the parse error.
    EXPECT_FALSE(http("PUT", "outputs/0", "{nope").json["success"].toBool());

    // Pausing the first input adds its marker in the "Pause Recording" category.
    EXPECT_TRUE(get("inputs/0/pause").json["success"].toBool());
    const QString name = QStringLiteral("Pause Recording \"%1\"").arg(input(0)->displayName());
    // The marker may be added after the pause has been answered, so the list is polled through the
    // API until the name shows up.
    ASSERT_TRUE(e2e::waitFor(
        [&] {
            for (const QJsonValue& m : get("markers").json.toArray())
                if (m["name"].toString() == name)
                    return true;
            return false;
        },
        10));
    // Status 2 is the paused state and 1 the running one. The second input must stay at 1, since
    // the pause acts on the addressed input alone.
    EXPECT_EQ(input(0)->status(), 2);
    EXPECT_EQ(input(1)->status(), 1);
    EXPECT_TRUE(get("inputs/0/resume").json["success"].toBool());
    EXPECT_EQ(input(0)->status(), 1);
}

TEST_F(RestTest, MarksRateAndPosition)
{
    ASSERT_TRUE(replay->record()) << log.all().toStdString();
    ASSERT_TRUE(replay->addOutput("Out 1", dir.filePath("out1.pulls"), input(0)));
    e2e::spin(1.0);
    // Two mark_in in a row: the second clears the in point.
    EXPECT_TRUE(get("mark_in").json["success"].toBool());
    // Each mark is awaited before the next is sent. The same request sets or clears the in point
    // depending on the state it finds, so a second one sent too early would test nothing definite.
    ASSERT_TRUE(
        e2e::waitFor([&] { return clock().clipInCreation() && clock().clipInCreation()->hasInPoint(); }, 5));
    get("mark_in");
    // Both outcomes count as cleared: no clip in creation at all, or one left without an in point.
    ASSERT_TRUE(e2e::waitFor(
        [&] { return !clock().clipInCreation() || !clock().clipInCreation()->hasInPoint(); }, 5));
    get("mark_in");
    // The third request sets a new in point, and the pause gives the clip some length before the
    // out point is marked.
    e2e::spin(0.5);
    get("mark_out?clip_name=From%20REST");
    // The out point completes the clip, which may reach the document after the answer. Its name
    // arrives percent-encoded and must come back as "From REST".
    ASSERT_TRUE(e2e::waitFor([&] { return get("clips").json.toArray().size() == 1; }, 10));
    const QJsonValue clip = get("clips").json[0];
    EXPECT_EQ(clip["name"].toString(), "From REST");
    EXPECT_TRUE(clip["in_point_tc"].isString());

    // The rate: 0.5 plays at half speed; what is not a number is 0.
    struct RateCase {
        const char* query;
        double rate;
    } rates[] = {{"rate=0.5", 0.5}, {"rate=nan", 0}, {"rate=inf", 0}, {"foo=1", 0}, {"rate=-1e999", 0}};
    // The 0.5 case comes first, so "nan" then has to move the clock back to 0. "-1e999" is too
    // large for a double and is treated like an infinity. Both the answer and the clock itself are
    // compared.
    for (const RateCase& r : rates) {
        const Answer a = get(QStringLiteral("set_playback_rate?") + r.query);
        EXPECT_EQ(a.json["playback"].toDouble(), r.rate) << r.query << a.body.toStdString();
        EXPECT_EQ(clock().playbackRate(), r.rate) << r.query;
    }

    struct PositionCase {
        const char* query;
        bool success;
        const char* error;
    } positions[] = {
        {"position=0&reference=live", true, ""},
        {"reference=live", false, "'position' parameter is required"},
        {"position=1", false, "'reference' or either 'frame_offset' are mandatory parameters"},
        {"position=nan&reference=playhead", false, "Incorrect offset format value"},
        {"position=1e300&reference=playhead", false, "Incorrect offset format value"},
        {"position=-2&reference=playhead", true, ""},
        {"position=5&reference=nomarker", false, "incorrect 'reference' value"},
        {"position=5&reference=absolute&frame_offset=3", false,
         "You must choose either to select a frame by 'reference' or by positive or negative index"},
        {"position=1&reference=in_point", false, "no in/out point"},
    };
    // 1e300 is a finite number but fits no 64-bit frame number, hence the same error as "nan". The
    // "in_point" case relies on the marks above: the finished clip took the in point with it, so
    // none is left to refer to.
    for (const PositionCase& p : positions) {
        const Answer a = get(QStringLiteral("set_position?") + p.query);
        EXPECT_EQ(a.json["success"].toBool(), p.success) << p.query << a.body.toStdString();
        // Successful cases expect an empty text, which is also what a missing "error" key reads
        // as.
        EXPECT_EQ(a.json["error"].toString(), QString::fromUtf8(p.error)) << p.query;
    }
}

TEST_F(RestTest, ClipAndMarkerEditsAndTheirErrorTexts)
{
    ASSERT_TRUE(replay->record()) << log.all().toStdString();
    e2e::spin(1.0);
    struct PostCase {
        const char* path;
        const char* body;
        bool success;
        const char* error;
    } posts[] = {
        {"clips",
         R"({"name": "Ten", "in_point": "00:00:01:00", "reference_in_point": "absolute", "duration": "00:00:10:00"})",
         true, ""},
        {"clips",
         R"({"name": "Bad", "in_point": "00:00:01:00", "reference_in_point": "Absolute", "duration": "00:00:10:00"})",
         false, "Invalid reference value, Unable to convert provided times, Could not create the clip"},
        // A duration longer than the out point would put the in point before the day's start.
        {"clips",
         R"({"name": "Long", "out_point": "00:00:02:00", "reference_out_point": "absolute", "duration": "00:00:10:00"})",
         false, "Unable to convert provided times, Could not create the clip"},
        {"clips", R"({"name": "Few"})", false,
         "Too few parameters to create a clip, Unable to convert provided times, Could not create the clip"},
        {"markers", R"({"reference": "absolute", "time": "00:00:01:00", "tags": "one"})", false,
         "tags is not an array"},
        {"markers", R"({"reference": "other", "time": "00:00:01:00"})", false,
         "reference can only be either live, playhead or absolute"},
        {"markers", R"({"name": "M", "reference": "absolute", "time": "00:00:01:00"})", true, ""},
    };
    // Errors are collected and joined with commas, so the texts also fix the order of the checks.
    // "Absolute" fails because references are case-sensitive. For "Long", 2 s minus 10 s gives -8
    // s, or frame 100 - 500 = -400.
    for (const PostCase& p : posts) {
        const Answer a = http("POST", p.path, p.body);
        EXPECT_EQ(a.json["success"].toBool(), p.success) << p.body << a.body.toStdString();
        EXPECT_EQ(a.json["error"].toString(), QString::fromUtf8(p.error)) << p.body;
    }
    // Two of the posts succeed, the clip "Ten" and the marker "M"; a refused post must leave
    // nothing behind.
    ASSERT_TRUE(e2e::waitFor([&] { return document()->count() == 2; }, 10));
    const QJsonValue ten = get("clips").json[0];
    EXPECT_EQ(ten["name"].toString(), "Ten");
    EXPECT_EQ(ten["in_point_tc"].toString(), "00:00:01:00");
    // The out point was not sent but derived: in point 00:00:01:00 plus duration 00:00:10:00, or
    // frame 50 + 500 = 550.
    EXPECT_EQ(ten["out_point_tc"].toString(), "00:00:11:00");

    // PUT: the marker, then the clip, with the messages of their checks.
    const int marker = document()->clipsAndMarkers().at(0)->isMarker() ? 0 : 1;
    const int clipIndex = 1 - marker;
    const QString markerPath = QStringLiteral("markers/%1").arg(marker);
    EXPECT_EQ(http("PUT", markerPath, R"({"time": "10:00:00:00"})").json["error"].toString(),
              "reference argument is missing (live, playhead or absolute)");
    // Indexes count clips and markers together, so "markers/" with the clip's index finds the clip
    // and must refuse it.
    EXPECT_EQ(http("PUT", QStringLiteral("markers/%1").arg(clipIndex), "{}").json["error"].toString(),
              "Specified object is not a marker");
    EXPECT_TRUE(http("PUT", markerPath, R"({"name": "Renamed"})").json["success"].toBool());
    EXPECT_EQ(document()->clipsAndMarkers().at(marker)->name(), "Renamed");
    const QString clipPath = QStringLiteral("clips/%1").arg(clipIndex);
    // The new out point is frame 10, ahead of the in point at frame 50.
    EXPECT_EQ(http("PUT", clipPath, R"({"out_point": "00:00:00:10", "reference_out_point": "absolute"})")
                  .json["error"]
                  .toString(),
              "The given out_point is before the clip in_point");
    // The refused edit must leave the old out point in place. Index 0 works here because this list
    // holds clips only.
    EXPECT_EQ(get("clips").json[0]["out_point_tc"].toString(), "00:00:11:00");

    // DELETE markers/abc removes nothing; markers/0 the first entry, clip or marker.
    EXPECT_TRUE(http("DELETE", "markers/abc").json["success"].toBool());
    EXPECT_EQ(document()->count(), 2);
    EXPECT_TRUE(http("DELETE", "markers/0").json["success"].toBool());
    EXPECT_EQ(document()->count(), 1);
}

// The lists are kept between requests: every kind of change, made on the main thread or by a
// route on the server's threads right before a GET, is in the next answer.
TEST_F(RestTest, ListsFollowEveryChangeMadeBeforeTheRequest)
{
    ASSERT_TRUE(replay->record()) << log.all().toStdString();
    // Points are given in frames and stored both as seconds and as a time value at 50 frames per
    // second: clip("A", 50, 150) runs from 1.0 s to 3.0 s.
    const auto clip = [&](const QString& name, qint64 in, qint64 out) {
        auto c = std::make_shared<engines::ClipMarkerInfo>();
        c->setName(name);
        c->setInPoint(double(in) / 50, QLNTimeValue(in, 50, false));
        c->setOutPoint(double(out) / 50, QLNTimeValue(out, 50, false));
        return c;
    };
    const engines::ClipMarkerInfoRef a = clip("A", 50, 150);
    const engines::ClipMarkerInfoRef b = clip("B", 100, 200);
    document()->addClipMarker(a);
    // The clip is addressed by its unique ID, so the path stays valid while entries are added,
    // sorted and removed around it.
    const QString aPath = QStringLiteral("clips/") + a->uniqueID();
    // What the entries show now, as the route would write it without keeping anything.
    const auto forms = [&](bool markers) {
        QJsonArray list;
        for (const engines::ClipMarkerInfoRef& e : document()->clipsAndMarkers())
            if (e->isMarker() == markers)
                list.append(QJsonObject::fromVariantMap(e->RESTDictionaryRespresentation()));
        return list;
    };
    const auto entryNamed = [&](const QString& name) {
        for (const engines::ClipMarkerInfoRef& e : document()->clipsAndMarkers())
            if (e->name() == name)
                return e;
        return engines::ClipMarkerInfoRef();
    };
    // Returns a function to be run later by the loop. It captures by copy because the path and
    // body arguments are gone by then.
    const auto rest = [&](const char* method, const QString& path, const QByteArray& body = {}) {
        return [=, this] {
            const Answer r = http(method, path, body);
            EXPECT_TRUE(r.json["success"].toBool())
                << method << ' ' << path.toStdString() << r.body.toStdString();
        };
    };
    // The bytes come from a second document, so the reading step gets valid data with a clip that
    // the tested document does not hold yet.
    QByteArray file;
    {
        engines::ClipMarkersDocument other;
        other.addClipMarker(clip("Read from the file", 400, 450));
        file = *other.dataOfType(engines::ClipMarkersDocument::fileType(), nullptr);
    }
    // The order matters: the early steps edit "B" until it is deleted, and the later ones build on
    // "A" and the clip read from the file. Each step has to alter something visible, such as
    // moving the in point from frame 100 to 125.
    struct Change {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"add", [&] { document()->addClipMarker(b); }},
        {"rename", [&] { b->setName("B renamed"); }},
        {"in point", [&] { b->setInPoint(2.5, QLNTimeValue(125, 50, false)); }},
        {"out point", [&] { b->setOutPoint(6.0, QLNTimeValue(300, 50, false)); }},
        {"input", [&] { b->setDefaultInputUniqueID(input(1)->inputUniqueID()); }},
        {"exported", [&] { b->setHasBeenExported(true); }},
        {"made a marker", [&] { b->setIsMarker(true); }},
        {"delete", [&] { document()->removeClipsAndMarkers({b}); }},
        {"the file read", [&] { ASSERT_TRUE(document()->readFromData(file, {}, nullptr)); }},
        {"sort",
         [&] {
             // Descending order is needed for the sort to show: it puts "Read from the file" ahead
             // of "A".
             document()->setSortDescriptors({{QStringLiteral("name"), false}});
             document()->sort();
         }},
        {"PUT name", rest("PUT", aPath, R"({"name": "A by PUT"})")},
        {"PUT in point",
         rest("PUT", aPath, R"({"in_point": "00:00:00:10", "reference_in_point": "absolute"})")},
        {"POST", rest("POST", "clips",
                      R"({"name": "Posted", "in_point": "00:00:20:00", "reference_in_point": "absolute",)"
                      R"( "duration": "00:00:01:00"})")},
        {"DELETE",
         [&] {
             // The index is looked up when the step runs, since "Posted" does not exist while the
             // table is built. The "markers" path deletes a clip as well.
             rest("DELETE", QStringLiteral("markers/%1")
                                .arg(document()->clipsAndMarkers().indexOf(entryNamed("Posted"))))();
         }},
    };
    // Both lists are fetched before the first change, so that kept copies exist which the change
    // has to outdate.
    QJsonArray clips = get("clips").json.toArray();
    QJsonArray markers = get("markers").json.toArray();
    ASSERT_EQ(clips, forms(false));
    for (const Change& c : changes) {
        c.change();
        // There is deliberately no wait between the change and this request: a list kept from the
        // previous round would show up here.
        const QJsonArray nowClips = get("clips").json.toArray();
        const QJsonArray nowMarkers = get("markers").json.toArray();
        EXPECT_EQ(nowClips, forms(false)) << c.what;
        EXPECT_EQ(nowMarkers, forms(true)) << c.what;
        // Guards the test itself: a step without effect would pass both comparisons above even if
        // the lists were never refreshed.
        EXPECT_TRUE(nowClips != clips || nowMarkers != markers) << c.what << ": the change shows nowhere";
        clips = nowClips;
        markers = nowMarkers;
    }
    // "A" is still there beside the clip from the file, so reading adds to the document here and
    // does not replace its entries.
    ASSERT_EQ(clips.size(), 2);
    EXPECT_EQ(clips.at(0)["name"].toString(), "Read from the file");
    EXPECT_EQ(clips.at(1)["name"].toString(), "A by PUT");
    EXPECT_EQ(clips.at(1)["in_point_tc"].toString(), "00:00:00:10");
    EXPECT_TRUE(markers.isEmpty());
}

TEST_F(RestTest, CrossSitePagesCannotChangeTheSession)
{
    ASSERT_TRUE(replay->record()) << log.all().toStdString();
    // The rate starts at 1.0, so a request for 0.5 that got through would be visible on the clock.
    const Answer bySite = get("set_playback_rate?rate=0.5", {"-H", "Sec-Fetch-Site: cross-site"});
    EXPECT_EQ(bySite.code, 403);
    EXPECT_FALSE(bySite.json["success"].toBool());
    EXPECT_EQ(clock().playbackRate(), 1.0);
    // A foreign Origin is enough by itself, without the Sec-Fetch-Site header.
    EXPECT_EQ(get("mark_in", {"-H", "Origin: http://evil.example"}).code, 403);
    EXPECT_EQ(http("POST", "markers", R"({"reference": "live", "offset": "00:00:00:00"})",
                   {"-H", "Origin: http://evil.example"})
                  .code,
              403);
    // Commands may run on the main queue after their answer, so a mark or marker that slipped
    // through gets time to appear before its absence is checked.
    e2e::spin(0.3);
    EXPECT_EQ(document()->count(), 0);
    EXPECT_FALSE(clock().clipInCreation());
    // Reading stays open, and so do the server's own pages and curl.
    EXPECT_EQ(get("status", {"-H", "Sec-Fetch-Site: cross-site"}).code, 200);
    // The port is known only once the server is bound, so its own origin is put together at run
    // time.
    const QString own = QStringLiteral("Origin: http://127.0.0.1:%1").arg(server->boundPort());
    EXPECT_EQ(get("set_playback_rate?rate=0.5", {"-H", own, "-H", "Sec-Fetch-Site: same-origin"}).code, 200);
    // The query refused at the top now takes effect, which shows that the headers alone made the
    // difference.
    EXPECT_EQ(clock().playbackRate(), 0.5);
}

TEST_F(RestTest, CredentialsAndWhatTheSideLogKeeps)
{
    ASSERT_TRUE(replay->record()) << log.all().toStdString();
    remote->setPassword("s3cret-pass");
    // The setting lives in the shared user defaults and outlasts this test, so it is turned off on
    // the last line. The checks in between use EXPECT, which carries on after a failure and lets
    // that line be reached.
    UserDefaults::standardUserDefaults().setValue(QLNWebRemoteControl::RequiredPassword, true);
    EXPECT_EQ(get("index.html").code, 401);
    EXPECT_EQ(get("status").code, 401);
    EXPECT_EQ(get("status", {"-u", "vantrel:wrong"}).code, 401);
    EXPECT_EQ(get("index.html", {"-u", "vantrel:s3cret-pass"}).code, 200);

    // A big body is logged cut to 4 KiB with its size; passwords and tokens never.
    QByteArray big = R"({"password": "s3cret-pass", "token": "tok-123", "name": ")";
    big += QByteArray(200000, 'x') + R"("})";
    http("PUT", "markers/0", big, {"-u", "vantrel:s3cret-pass"});
    // The short request carries its secrets in the query, where the 4 KiB cut cannot be what hides
    // them. Its token differs from the first, so a failure tells which request was logged with it.
    http("PUT", "markers/0?password=s3cret-pass&token=tok-456&name=x");
    const QString logged = sideLog();
    EXPECT_FALSE(logged.contains("s3cret-pass"));
    EXPECT_FALSE(logged.contains("tok-123"));
    EXPECT_FALSE(logged.contains("tok-456"));
    EXPECT_TRUE(logged.contains("bytes)")) << logged.left(2000).toStdString();
    // Far less than the 200000 bytes of the body, with room for the other lines, so the body
    // cannot have been logged whole.
    EXPECT_LT(logged.size(), 20000);
    UserDefaults::standardUserDefaults().setValue(QLNWebRemoteControl::RequiredPassword, false);
}

TEST_F(RestTest, PlaylistItemDeletionRemovesTheItemItFound)
{
    ASSERT_TRUE(replay->record()) << log.all().toStdString();
    // The routes below address playlist 0, so one is created when the session has none.
    if (session().playlistsCount() == 0)
        session().createDefaultPlaylist();
    auto* playlist = dynamic_cast<engines::Playlist*>(session().playlistAtIndex(0));
    ASSERT_TRUE(playlist);
    for (const char* name : {"a.mov", "b.mov", "c.mov"}) {
        const Answer a =
            http("POST", "playlists/0/items", QByteArray(R"({"file_url": "file:///tmp/)") + name + R"("})");
        EXPECT_TRUE(a.json["success"].toBool()) << a.body.toStdString();
    }
    ASSERT_TRUE(e2e::waitFor([&] { return playlist->playlistItemsCount() == 3; }, 10));
    EXPECT_EQ(
        http("POST", "playlists/0/items/x", R"({"file_url": "file:///tmp/d.mov"})").json["error"].toString(),
        "Bad request");
    // The playlist holds three items, so 9 is a valid index but no place to insert.
    EXPECT_EQ(
        http("POST", "playlists/0/items/9", R"({"file_url": "file:///tmp/d.mov"})").json["error"].toString(),
        "Clip index out of bounds");
    const Answer neither = http("POST", "playlists/0/items", R"({"other": 1})");
    EXPECT_EQ(neither.json["error"].toString(), "Cannot create clip");
    EXPECT_FALSE(neither.headers.contains("Content-Type"));

    // DELETE item 1 is answered before the main queue removes it; the first item goes meanwhile.
    const engines::PlaylistItemRef second = playlist->playlistItemAtIndex(1);
    // curl is run directly because waiting for the process blocks the main thread and keeps the
    // queued removal pending. A route that waited for the main queue would not answer in time, and
    // the wait would fail.
    QProcess curl;
    curl.start("curl", {"-s", "-X", "DELETE", base + "playlists/0/items/1"});
    ASSERT_TRUE(curl.waitForFinished(30000));
    EXPECT_TRUE(curl.readAllStandardOutput().contains("true"));
    // The second item moves to index 0 and the third to index 1 while the removal is still queued.
    // Removing by index would now take the third.
    playlist->removePlaylistItemsAtIndexes(QLNIndexSet(0), false);
    // Lets the main queue run the pending removal.
    e2e::spin(0.3);
    ASSERT_EQ(playlist->playlistItemsCount(), 1);
    // Three items less two leave one, and it must not be the item that the request had found.
    EXPECT_NE(playlist->playlistItemAtIndex(0), second);
}

} // namespace
