// A chained playlist of two movies played on the virtual-output plug-in's output routed to the
// playback controller through the output engine: the output's pull log (the MD5 of each pulled
// picture) holds every frame of both movies in order, as ffmpeg's framemd5 gives them, with no
// black pull at the join. The movies are 2vuy already, so the road converts nothing.
#include <QDir>
#include <QFile>
#include <QPluginLoader>
#include <QTemporaryDir>

#include "engines/output/QLNVantrelOutputEngine.h"
#include "engines/playlists/PlaylistPlaybackController.h"
#include "engines/playlists/tests/PlaybackTestSupport.h"
#include "platform/devices/QLNVirtualOutputDeviceController.h"
#include "platform/testing/PeerTools.h"
#include "session/model/QLNVantrelSession.h"

using playbacktest::waitUntil;

namespace
{

QStringList framemd5(const QString& file)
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

} // namespace

TEST(PlaylistOutput, AChainedPlaylistReachesAVirtualOutputFrameForFrame)
{
    if (!peer::havePrograms({"ffmpeg"}))
        GTEST_SKIP() << "ffmpeg is missing";
    QTemporaryDir dir;
    QStringList expected;
    QList<std::shared_ptr<engines::ExternalPlaylistItem>> items;
    UserDefaults defaults{QString()};
    engines::Playlist playlist(&defaults);
    playlist.setChain(true);
    playlist.setLoop(false);
    for (int i = 0; i < 2; ++i) {
        const QString file = dir.filePath(QStringLiteral("movie%1.mov").arg(i));
        const peer::ToolRun made = peer::runTool(
            QStringLiteral("ffmpeg"),
            {"-v", "error", "-f", "lavfi", "-i",
             QStringLiteral("testsrc2=size=1920x1080:rate=50,hue=h=%1").arg(i * 90), "-frames:v", "15",
             "-c:v", "rawvideo", "-pix_fmt", "uyvy422", "-tag:v", "2vuy", file});
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        expected << framemd5(file);
        auto item = std::make_shared<engines::ExternalPlaylistItem>(QUrl::fromLocalFile(file));
        items << item;
        playlist.addPlaylistItem(item);
    }
    ASSERT_EQ(expected.size(), 30);
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(items.begin(), items.end(),
                               [](const auto& i) { return i->validationStatus() == 2; });
        },
        60000));

    QPluginLoader loader(
        QDir(QStringLiteral(VANTREL_PLUGINS_DIR)).filePath(QStringLiteral("VirtualOutput.so")));
    auto* maker = qobject_cast<QLNVirtualOutputDeviceController*>(loader.instance());
    ASSERT_TRUE(maker) << loader.errorString().toStdString();
    const QLNVideoOutputRef device =
        maker->createVirtualOutputWithName(QStringLiteral("Playlist"), QStringLiteral("playlist-test"), true);
    ASSERT_TRUE(device);
    const QString log = dir.filePath(QStringLiteral("playlist.pulls"));
    device->setSettingsDictionary({{QStringLiteral("pullHashLogPath"), log}});

    QLNVantrelSession session;
    session.setAsbd(QLNVantrelSession::asbdWithNumberOfChannels(2, 32));
    auto output = std::make_unique<engines::QLNVantrelOutputEngine>(device);
    output->setSession(&session);
    ASSERT_TRUE(
        output->applyDisplayMode(QLNDisplayMode::displayModeWithName(QStringLiteral("1080p50")), true));
    engines::PlaylistPlaybackController controller;
    controller.setPlaylist(&playlist);
    output->setPlaylistPlaybackController(&controller);
    ASSERT_EQ(controller.outputEngine(), output.get());
    ASSERT_TRUE(output->startOutput(nullptr));
    ASSERT_TRUE(waitUntil([&] { return controller.enginePlaybackStatus() != 0; }));
    controller.playClip(items.first());
    const bool ended = waitUntil([&] { return items.last()->playbackStatus() == 4; }, 120000);
    // A few pulls of the held last frame.
    waitUntil([] { return false; }, 300);
    output->stopOutputWithReason(QStringLiteral("test over"));
    output->setPlaylistPlaybackController(nullptr);
    ASSERT_TRUE(ended);

    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QStringList pulled;
    for (const QByteArray& line : f.readAll().trimmed().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() >= 3)
            pulled << QString::fromLatin1(fields[2]);
    }
    const qsizetype first = pulled.indexOf(expected.first());
    ASSERT_GE(first, 0) << "the first frame of the first movie was never pulled";
    // From the first frame on, each pull shows the next frame or the same one again, never
    // anything else (black included), until the second movie's last frame, which is held.
    qsizetype at = 0;
    for (qsizetype n = first; n < pulled.size(); ++n) {
        if (pulled[n] == expected[at])
            continue;
        ASSERT_LT(at + 1, expected.size()) << "pull " << n << " after the last frame";
        EXPECT_EQ(pulled[n], expected[at + 1]) << "pull " << n << " instead of frame " << at + 1;
        ++at;
    }
    EXPECT_EQ(at, expected.size() - 1) << "every frame of both movies, in order";
}
