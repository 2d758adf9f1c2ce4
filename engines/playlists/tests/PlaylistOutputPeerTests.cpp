// Playlists of two movies played on the virtual-output plug-in's output routed to the playback
// controller through the output engine: the output's pull log (the MD5 of each pulled picture)
// holds the movies' frames in order, as ffmpeg's outputFramemd5 gives them, with no black pull at a
// join; unchained, the first holds its last frame; looping, the first follows the last. The
// movies are 2vuy already, so the road converts nothing.
#include <QDir>
#include <QFile>
#include <QPluginLoader>
#include <QTemporaryDir>
#include <functional>

#include "engines/output/QLNVantrelOutputEngine.h"
#include "engines/playlists/PlaylistPlaybackController.h"
#include "engines/playlists/tests/PlaybackTestSupport.h"
#include "platform/devices/QLNVirtualOutputDeviceController.h"
#include "platform/testing/PeerTools.h"
#include "session/model/QLNVantrelSession.h"

using playbacktest::waitUntil;

namespace
{

QStringList outputFramemd5(const QString& file)
{
    const peer::ToolRun r =
        peer::runTool(QStringLiteral("ffmpeg"),
                      {"-v", "error", "-i", file, "-an", "-pix_fmt", "uyvy422", "-f", "framemd5", "-"});
    QStringList out;
    for (const QByteArray& l : r.out.split('\n'))
        if (!l.startsWith('#') && !l.trimmed().isEmpty())
            out << QString::fromLatin1(l.split(',').last().trimmed());
    return out;
}

// Two movies of 15 frames in a playlist with the given chain and loop, played from the first on a
// virtual output routed to the controller until `over` (asked on the main thread) holds, then a
// few pulls more; the pictures pulled and ffmpeg's frames of the movies.
struct Played {
    QStringList expected; // both movies' frames, in order
    QStringList pulled;
};

Played
playTwoMovies(bool chain, bool loop,
              const std::function<bool(const QList<std::shared_ptr<engines::ExternalPlaylistItem>>&)>& over)
{
    Played played;
    QTemporaryDir dir;
    QList<std::shared_ptr<engines::ExternalPlaylistItem>> items;
    UserDefaults defaults{QString()};
    engines::Playlist playlist(&defaults);
    playlist.setChain(chain);
    playlist.setLoop(loop);
    for (int i = 0; i < 2; ++i) {
        const QString file = dir.filePath(QStringLiteral("movie%1.mov").arg(i));
        const peer::ToolRun made = peer::runTool(
            QStringLiteral("ffmpeg"),
            {"-v", "error", "-f", "lavfi", "-i",
             QStringLiteral("testsrc2=size=1920x1080:rate=50,hue=h=%1").arg(i * 90), "-frames:v", "15",
             "-c:v", "rawvideo", "-pix_fmt", "uyvy422", "-tag:v", "2vuy", file});
        EXPECT_EQ(made.exitCode, 0) << made.err.toStdString();
        played.expected << outputFramemd5(file);
        auto item = std::make_shared<engines::ExternalPlaylistItem>(QUrl::fromLocalFile(file));
        items << item;
        playlist.addPlaylistItem(item);
    }
    EXPECT_EQ(played.expected.size(), 30);
    EXPECT_TRUE(waitUntil(
        [&] {
            return std::all_of(items.begin(), items.end(),
                               [](const auto& i) { return i->validationStatus() == 2; });
        },
        60000));

    QPluginLoader loader(
        QDir(QStringLiteral(VANTREL_PLUGINS_DIR)).filePath(QStringLiteral("VirtualOutput.so")));
    auto* maker = qobject_cast<QLNVirtualOutputDeviceController*>(loader.instance());
    EXPECT_TRUE(maker) << loader.errorString().toStdString();
    if (!maker)
        return played;
    const QLNVideoOutputRef device =
        maker->createVirtualOutputWithName(QStringLiteral("Playlist"), QStringLiteral("playlist-test"), true);
    EXPECT_TRUE(device);
    const QString log = dir.filePath(QStringLiteral("playlist.pulls"));
    device->setSettingsDictionary({{QStringLiteral("pullHashLogPath"), log}});

    QLNVantrelSession session;
    session.setAsbd(QLNVantrelSession::asbdWithNumberOfChannels(2, 32));
    auto output = std::make_unique<engines::QLNVantrelOutputEngine>(device);
    output->setSession(&session);
    EXPECT_TRUE(
        output->applyDisplayMode(QLNDisplayMode::displayModeWithName(QStringLiteral("1080p50")), true));
    engines::PlaylistPlaybackController controller;
    controller.setPlaylist(&playlist);
    output->setPlaylistPlaybackController(&controller);
    EXPECT_EQ(controller.outputEngine(), output.get());
    EXPECT_TRUE(output->startOutput(nullptr));
    // Attached to the output, the controller cues the first movie. Once it holds the movie's first
    // frame, playing on is a resume; a clip played while the cue is still on its way races with the
    // cue's hold (the engine seen on hold only switches to the clip, which stays held).
    EXPECT_TRUE(waitUntil([&] { return controller.enginePlaybackStatus() == 5; }))
        << "the first movie cued: " << controller.enginePlaybackStatus();
    controller.resume();
    const bool ended = waitUntil([&] { return over(items); }, 120000);
    // A few pulls more of what follows or is held.
    waitUntil([] { return false; }, 300);
    output->stopOutputWithReason(QStringLiteral("test over"));
    output->setPlaylistPlaybackController(nullptr);
    EXPECT_TRUE(ended);

    QFile f(log);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    for (const QByteArray& line : f.readAll().trimmed().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() >= 3)
            played.pulled << QString::fromLatin1(fields[2]);
    }
    return played;
}

// From the pull showing expected[0] on, each pull shows the picture before again or the next one,
// never anything else (black included); the index of the last picture reached.
qsizetype followInOrder(const QStringList& pulled, const QStringList& expected)
{
    const qsizetype first = pulled.indexOf(expected.first());
    EXPECT_GE(first, 0) << "the first frame of the first movie was never pulled";
    if (first < 0)
        return -1;
    qsizetype at = 0;
    for (qsizetype n = first; n < pulled.size(); ++n) {
        if (pulled[n] == expected[at])
            continue;
        if (at + 1 >= expected.size()) {
            ADD_FAILURE() << "pull " << n << " after the last expected frame";
            break;
        }
        EXPECT_EQ(pulled[n], expected[at + 1]) << "pull " << n << " instead of frame " << at + 1;
        ++at;
    }
    return at;
}

} // namespace

TEST(PlaylistOutput, AChainedPlaylistReachesAVirtualOutputFrameForFrame)
{
    if (!peer::havePrograms({"ffmpeg"}))
        GTEST_SKIP() << "ffmpeg is missing";
    const Played p =
        playTwoMovies(true, false, [](const auto& items) { return items.last()->playbackStatus() == 4; });
    ASSERT_EQ(p.expected.size(), 30);
    // To the second movie's last frame, which is held.
    EXPECT_EQ(followInOrder(p.pulled, p.expected), p.expected.size() - 1)
        << "every frame of both movies, in order";
}

// Without chain the first movie holds its last frame and the second never starts; with loop the
// first movie's first frame follows the second's last.
TEST(PlaylistOutput, UnchainedItemsHoldTheirLastFrameAndALoopStartsAgain)
{
    if (!peer::havePrograms({"ffmpeg"}))
        GTEST_SKIP() << "ffmpeg is missing";
    {
        SCOPED_TRACE("no chain");
        const Played p = playTwoMovies(
            false, false, [](const auto& items) { return items.first()->playbackStatus() == 4; });
        ASSERT_EQ(p.expected.size(), 30);
        EXPECT_EQ(followInOrder(p.pulled, p.expected.mid(0, 15)), 14) << "the first movie to its last frame";
        EXPECT_EQ(p.pulled.last(), p.expected[14]) << "held";
    }
    {
        SCOPED_TRACE("chain and loop");
        bool secondPlayed = false;
        const Played p = playTwoMovies(true, true, [&](const auto& items) {
            secondPlayed = secondPlayed || items.last()->playbackStatus() == 1;
            return secondPlayed && items.first()->playbackStatus() == 1;
        });
        ASSERT_EQ(p.expected.size(), 30);
        // Rounds enough for however long a loaded machine takes to see the second round begin.
        QStringList rounds;
        for (int round = 0; round < 20; ++round)
            rounds += p.expected;
        EXPECT_GE(followInOrder(p.pulled, rounds), 30)
            << "both movies, then the first again from its first frame";
    }
}
