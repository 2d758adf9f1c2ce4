// Sixteen clients read the status, the clips, the outputs and the playlists while the main thread
// marks clips, moves their points and changes their input as PUT clips does, renames them and edits
// playlists (name, loop, chain), and the session's render loop runs: the
// reads on the connection queues and the edits on the main thread meet only under the objects' locks (run
// under ThreadSanitizer in scripts/test). The lists the clients keep building and keeping are never
// older than the main thread's last edit.
#include "control/rest/QLNVantrelWebConnection.h"
#include "control/rest/tests/RestClient.h"
#include "control/web/QLNWebRemoteControl.h"
#include "control/web/QLNWebServer.h"
#include "engines/clips/ClipMarkersDocument.h"
#include "engines/playlists/Playlist.h"
#include "engines/playlists/VantrelPlaylistItem.h"
#include "engines/testing/ReplaySession.h"
#include "session/controller/QLNVantrelSessionsController.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace
{

// The list as the entries show it now, written by Qt's own JSON writer.
QByteArray listNow(const engines::ClipMarkersDocument& document, bool markers)
{
    QJsonArray list;
    for (const engines::ClipMarkerInfoRef& e : document.clipsAndMarkers())
        if (e->isMarker() == markers)
            list.append(QJsonObject::fromVariantMap(e->RESTDictionaryRespresentation()));
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

TEST(RESTThreads, ClientsReadWhileTheMainThreadMarksMovesRenamesAndEditsPlaylists)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    e2e::ReplaySession replay(dir.path());
    ASSERT_TRUE(replay.loadError().isEmpty()) << replay.loadError().toStdString();
    QString error;
    ASSERT_TRUE(replay.open(QStringLiteral("720p50"), 2, &error)) << error.toStdString();
    QLNVantrelSession& session = *replay.session;
    if (session.playlistsCount() == 0)
        session.createDefaultPlaylist();
    auto* playlist = dynamic_cast<engines::Playlist*>(session.playlistAtIndex(0));
    ASSERT_TRUE(playlist);
    // Items that name no file: a media file's check would run on the engines' queues, which
    // this test leaves out.
    for (int i = 0; i < 4; ++i) {
        auto item = std::make_shared<engines::VantrelPlaylistItem>();
        playlist->addPlaylistItem(item);
    }
    auto* document = dynamic_cast<engines::ClipMarkersDocument*>(session.clipsAndMarkersDocument());
    ASSERT_TRUE(document);
    replay.addOutput(QStringLiteral("Out 1"), dir.filePath(QStringLiteral("out1.pulls")),
                     replay.inputs.at(0));

    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    QLNWebRemoteControl::registerDefaults(defaults);
    QLNWebRemoteControl remote(defaults);
    QLNVantrelSessionsController::sharedController().setCurrentSession(&session);
    auto server = QLNWebServer::create(0);
    server->setConnectionFactory(QLNVantrelWebConnection::connectionFactory(&remote));
    ASSERT_TRUE(server->start());
    const int port = server->boundPort();

    std::atomic<bool> stop{false};
    std::atomic<int> answers{0}, failures{0};
    int stale = 0;
    std::vector<std::thread> clients;
    const QByteArray paths[] = {"/status",  "/clips",     "/markers",
                                "/outputs", "/playlists", "/playlists/0/items"};
    for (int c = 0; c < 16; ++c)
        clients.emplace_back([&, c] {
            for (int i = c; !stop.load(); ++i) {
                const resttest::Reply r = resttest::request(port, "GET", paths[i % std::size(paths)]);
                if (r.code == 200 && !r.body.isEmpty())
                    answers.fetch_add(1);
                else
                    failures.fetch_add(1);
            }
        });

    engines::QLNEngineController& clock = replay.clock();
    const double end = dispatch::hostTimeSeconds() + 6;
    int round = 0;
    while (dispatch::hostTimeSeconds() < end) {
        ++round;
        clock.markInAtLiveTime(true);
        e2e::spin(0.02);
        clock.markOutAtLiveTime(true);
        e2e::spin(0.02);
        // A clip as the Browser's commands add one, beside the marks of the engine controller.
        auto clip = std::make_shared<engines::ClipMarkerInfo>();
        clip->setSession(&session);
        clip->setInPoint(round, QLNTimeValue(round * 50, 50, false));
        clip->setOutPoint(round + 1, QLNTimeValue(round * 50 + 50, 50, false));
        document->addClipMarker(clip);
        const QList<engines::ClipMarkerInfoRef> entries = document->clipsAndMarkers();
        if (!entries.isEmpty())
            entries.last()->setName(QStringLiteral("Renamed %1").arg(round));
        // The first clip's points and input change as a PUT clips changes them, on the main thread.
        for (const engines::ClipMarkerInfoRef& entry : entries)
            if (!entry->isMarker()) {
                entry->setInPoint(round + 0.5, QLNTimeValue(round * 50 + 25, 50, false));
                entry->setOutPoint(round + 2.5, QLNTimeValue(round * 50 + 125, 50, false));
                entry->setDefaultInputUniqueID(replay.inputs.at(size_t(round % 2))->inputUniqueID());
                break;
            }
        Error e;
        playlist->updateWithJSONDictionary({{QStringLiteral("name"), QStringLiteral("List %1").arg(round)}},
                                           true, &e);
        playlist->updateWithJSONDictionary(
            {{QStringLiteral("loop"), round % 2 == 0}, {QStringLiteral("chain"), round % 3 == 0}}, true, &e);
        // Asked from the main thread, which makes every edit: nothing changes while it waits.
        for (const bool markers : {false, true})
            if (resttest::request(port, "GET", markers ? "/markers" : "/clips").body !=
                listNow(*document, markers))
                ++stale;
        e2e::spin(0.02);
    }
    stop.store(true);
    for (std::thread& t : clients)
        t.join();
    server->stop();
    QLNVantrelSessionsController::sharedController().setCurrentSession(nullptr);
    std::printf("%d answers, %d failures, %d rounds, %lld entries\n", answers.load(), failures.load(), round,
                static_cast<long long>(document->count()));
    EXPECT_GT(answers.load(), 100);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(stale, 0);
    EXPECT_GT(document->count(), 0);
}

} // namespace
