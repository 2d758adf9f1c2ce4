// Mutated JSON bodies to every PUT and POST route: each answer is a JSON envelope, and one that
// refuses its request leaves the clips-and-markers document, the playlists and the outputs as
// they were, byte for byte in the form autosave writes.
#include "control/rest/tests/RestTestSupport.h"
#include "engines/output/QLNVantrelOutputEngine.h"
#include "engines/playlists/ExternalPlaylistItem.h"
#include "engines/playlists/Playlist.h"

#include <QAbstractEventDispatcher>
#include <QJsonObject>
#include <QRegularExpression>
#include <atomic>
#include <random>
#include <thread>

namespace
{

using resttest::RestTest;

// One mutation of a valid body: bytes flipped, cut, inserted or repeated, or a value swapped for
// one of another type or an extreme of its own.
QByteArray mutate(const QByteArray& body, std::mt19937& rng)
{
    static const QList<QByteArray> values = {"null",
                                             "true",
                                             "-1",
                                             "1e309",
                                             "-1e309",
                                             "NaN",
                                             "\"\"",
                                             "[]",
                                             "{}",
                                             "[[[[[[]]]]]]",
                                             "\"99:99:99:99\"",
                                             "\"-00:00:01:00\"",
                                             "\"23:59:59:49\"",
                                             "\"00:00:00:00\"",
                                             "9223372036854775808",
                                             "\"\\u0000\"",
                                             "\"live\"",
                                             "\"absolute\"",
                                             "\"playhead\"",
                                             "\"file:///etc/passwd\"",
                                             "\"../../x\"",
                                             "0.5",
                                             "{\"a\":1}"};
    QByteArray b = body;
    const int kind = int(rng() % 7);
    const auto at = [&](qsizetype size) { return size > 0 ? qsizetype(rng() % size) : 0; };
    switch (kind) {
    case 0: // flip a byte
        if (!b.isEmpty())
            b[at(b.size())] = char(rng() % 256);
        break;
    case 1: // cut
        b.truncate(at(b.size()));
        break;
    case 2: // insert a structural character
        b.insert(at(b.size() + 1), "{}[]\",:\\"[rng() % 8]);
        break;
    case 3: { // swap a value: the text after a ':' up to the next ',' or '}'
        const qsizetype colon = b.indexOf(':', at(b.size()));
        if (colon < 0)
            break;
        qsizetype end = colon + 1;
        while (end < b.size() && b[end] != ',' && b[end] != '}')
            ++end;
        b = b.left(colon + 1) + values[int(rng() % values.size())] + b.mid(end);
        break;
    }
    case 4: // a key named twice with another value
        b.insert(1, "\"name\": " + values[int(rng() % values.size())] + ", ");
        break;
    case 5: // no body dictionary at all
        b = values[int(rng() % values.size())];
        break;
    default: // two mutations
        b = mutate(mutate(b, rng), rng);
        break;
    }
    return b;
}

TEST_F(RestTest, MutatedBodiesGetEnvelopesAndRefusedOnesChangeNothing)
{
    if (session().playlistsCount() == 0)
        session().createDefaultPlaylist();
    auto* playlist = dynamic_cast<engines::Playlist*>(session().playlistAtIndex(0));
    ASSERT_TRUE(playlist);
    auto item = std::make_shared<engines::ExternalPlaylistItem>();
    item->updateWithJSONDictionary({{"file_url", "file:///tmp/a.mov"}}, false, nullptr);
    playlist->addPlaylistItem(item);
    auto marker = std::make_shared<engines::ClipMarkerInfo>();
    marker->setIsMarker(true);
    marker->setName("Marker");
    marker->setInPoint(1.0, QLNTimeValue(50, 50, false));
    document()->addClipMarker(marker);
    auto clip = std::make_shared<engines::ClipMarkerInfo>();
    clip->setName("Clip");
    clip->setInPoint(2.0, QLNTimeValue(100, 50, false));
    clip->setOutPoint(4.0, QLNTimeValue(200, 50, false));
    document()->addClipMarker(clip);
    // No pull log: nothing here reads what the output sent, and hashing each picture it pulls
    // was most of the test's processor time.
    e2e::Output* out = replay->addOutput("Out 1", QString(), input(0));

    struct Route {
        QByteArray method, path, body;
    } routes[] = {
        {"PUT", "/outputs/0", R"({"input_index": 1, "selected": true})"},
        {"PUT", "/playlists/0", R"({"name": "List", "loop": false, "chain": true})"},
        {"PUT", "/playlists/0/items/0", R"({"file_url": "file:///tmp/b.mov"})"},
        {"PUT", "/markers/0",
         R"({"name": "M", "reference": "absolute", "time": "00:00:02:00", "input_unique_id": "x"})"},
        {"PUT", "/clips/1",
         R"({"name": "C", "in_point": "00:00:01:00", "reference_in_point": "absolute", "out_point": "00:00:09:00", "reference_out_point": "absolute"})"},
        {"POST", "/playlists",
         R"({"name": "New", "loop": true, "items": [{"file_url": "file:///tmp/c.mov"}]})"},
        {"POST", "/playlists/0/items/0", R"({"file_url": "file:///tmp/d.mov"})"},
        {"POST", "/clips",
         R"({"name": "P", "in_point": "00:00:01:00", "reference_in_point": "absolute", "duration": "00:00:02:00", "tags": []})"},
        {"POST", "/markers", R"({"name": "Q", "reference": "absolute", "time": "00:00:03:00", "tags": []})"},
    };
    const auto snapshot = [&] {
        QByteArray all = document()->dataOfType(::ClipMarkersDocument::fileType(), nullptr).value_or("none");
        // The first playlist's file and how many there are: accepted creations add hundreds,
        // and writing each of them out for every request would take the test's time.
        all += playlist->dataOfType(engines::Playlist::fileType(), nullptr).value_or("none");
        all += QByteArray::number(session().playlistsCount());
        if (out)
            all += QJsonDocument(QJsonObject::fromVariantMap(out->JSONDescription())).toJson();
        // The media check of an item's file ends on its own queue: not a change of the request's.
        static const QRegularExpression validation(
            QStringLiteral("<key>validationStatus</key>\\s*<integer>\\d+</integer>"));
        return QString::fromUtf8(all).remove(validation).toUtf8();
    };

    std::mt19937 rng(20261228);
    const int perRoute = qEnvironmentVariableIntValue("VANTREL_REST_MUTATIONS") > 0
                             ? qEnvironmentVariableIntValue("VANTREL_REST_MUTATIONS")
                             : 10000 / int(std::size(routes)) + 1;
    const int port = server->boundPort();
    int refused = 0, accepted = 0;
    QThread* const mainThread = QThread::currentThread();
    QByteArray before;
    for (int i = 0; i < perRoute; ++i) {
        for (const Route& r : routes) {
            const QByteArray body = mutate(r.body, rng);
            // A refused request leaves the session as it was, so its look afterwards is the next
            // request's look before.
            if (before.isNull())
                before = snapshot();
            resttest::Reply reply;
            std::atomic<bool> answered{false};
            std::thread client([&] {
                reply = resttest::request(port, r.method, r.path, body);
                answered = true;
                if (QAbstractEventDispatcher* main = QAbstractEventDispatcher::instance(mainThread))
                    main->wakeUp();
            });
            // The main queue sleeps until an event comes (the route's work handed to it, the
            // answer's wake-up) rather than polling: each request waiting out a poll's sleeps
            // left the test idle most of its time while the live session ran on beside it.
            for (const double end = dispatch::hostTimeSeconds() + 30;
                 !answered && dispatch::hostTimeSeconds() < end;)
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            client.join();
            // What the routes hand to the main queue afterwards (a marker's creation takes two
            // steps there) lands before the next look.
            for (int k = 0; k < 3; ++k)
                QCoreApplication::processEvents();
            QJsonParseError error;
            const QJsonDocument answer = QJsonDocument::fromJson(reply.body, &error);
            // An empty body is refused by the transport before any route (411), as a PUT or POST
            // must carry one.
            if (body.isEmpty()) {
                ASSERT_EQ(reply.code, 411);
                ASSERT_TRUE(snapshot() == before);
                continue;
            }
            ASSERT_EQ(reply.code, 200) << r.path.constData() << " " << body.constData();
            ASSERT_EQ(error.error, QJsonParseError::NoError) << reply.body.constData();
            ASSERT_TRUE(answer.isObject() && answer.object().value("success").isBool())
                << r.path.constData() << " " << body.constData() << " -> " << reply.body.constData();
            if (answer.object().value("success").toBool()) {
                ++accepted;
                before = QByteArray();
                continue;
            }
            ++refused;
            const QByteArray after = snapshot();
            ASSERT_TRUE(after == before)
                << before.right(1500).constData() << "\n----\n"
                << after.right(1500).constData() << "\n"
                << "a refused request changed the session: " << r.method.constData() << ' '
                << r.path.constData() << ' ' << body.constData() << " -> " << reply.body.constData();
        }
    }
    std::printf("%d refused, %d accepted\n", refused, accepted);
    EXPECT_GT(refused, 0);
    EXPECT_GT(accepted, 0);
}

} // namespace
