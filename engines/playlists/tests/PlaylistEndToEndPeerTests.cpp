// A chained playlist of every kind of item on the virtual-output plug-in's output, routed to the
// playback controller through the output engine: a recorded clip of a live test-signal
// recording, a ProRes movie, a PNG still and a WAV sound, all 1080p50 or 48 kHz as ffmpeg made
// them. The output's pull log (the MD5 of each pulled picture and of its audio) shows the clip's
// and the movie's pictures as ffmpeg's framemd5 gives them, frame for frame and in order, the
// still held after them with no black pull at any join, and the sound's samples (a chirp on
// each channel: no two pulls alike) as ffmpeg decodes them, pull after pull.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPluginLoader>
#include <cstring>

#include "engines/frames/QLNFrameIndexFile.h"
#include "engines/output/QLNVantrelOutputEngine.h"
#include "engines/playlists/PlaylistPlaybackController.h"
#include "engines/playlists/tests/PlaybackTestSupport.h"
#include "engines/playlists/tests/PlaylistTestSupport.h"
#include "media/readers/QLNReplayClipAssetReader.h"
#include "media/readers/tests/ClipRecordings.h"
#include "platform/devices/QLNVirtualOutputDeviceController.h"

namespace e = engines;
using namespace playlisttest;

namespace
{

constexpr double kFps = 50;
constexpr uint64_t kFirstSessionFrame = 9000;
// 960 sample frames go with each 1080p50 pull.
constexpr qsizetype kPullSamples = 960;

QStringList framemd5(const QString& file, const QStringList& filters = {})
{
    const peer::ToolRun r = peer::runTool(QStringLiteral("ffmpeg"),
                                          QStringList{"-v", "error", "-i", file, "-map", "0:v"} + filters +
                                              QStringList{"-pix_fmt", "uyvy422", "-f", "framemd5", "-"});
    QStringList out;
    for (const QByteArray& l : r.out.split('\n'))
        if (!l.startsWith('#') && !l.trimmed().isEmpty())
            out << QString::fromLatin1(l.split(',').last().trimmed());
    return out;
}

bool makeWithFFmpeg(const QStringList& args)
{
    const peer::ToolRun r = peer::runTool(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return r.exitCode == 0;
}

struct Pull {
    QString picture, audio;
};

class PlaylistEndToEndTest : public SessionFixture
{
protected:
    static void SetUpTestSuite()
    {
        if (!peer::havePrograms({"ffmpeg"}))
            return;
        recordings = new cliptest::ClipRecordings;
        recorded = recordings->record({{QStringLiteral("LIVE50"), QStringLiteral("1080p50"),
                                        QStringLiteral("QLNProResEncoder"), fourCC("apcn"), 1.2, 0, 0}});
    }
    static void TearDownTestSuite()
    {
        delete recordings;
        recordings = nullptr;
    }
    void SetUp() override
    {
        if (!recordings)
            GTEST_SKIP() << "ffmpeg is missing";
        ASSERT_TRUE(recorded);
        SessionFixture::SetUp();
        session->setVideoMode(QLNDisplayMode::displayModeWithName(QStringLiteral("1080p50")));
    }

    // A recorded-clip item over the recording, file frames [from, to), its index one record per
    // file frame as the input engine writes it.
    std::shared_ptr<e::VantrelPlaylistItem> recordedClip(const QString& movie, uint64_t from, uint64_t to)
    {
        QLNReplayClipAssetReader probe(QUrl::fromLocalFile(movie), -1, -1, 0, 0, 0, QStringLiteral("probe"));
        probe.loadInfo();
        EXPECT_TRUE(probe.isValid()) << probe.validationError();
        auto engine = std::make_unique<FakeInput>(QStringLiteral("CAM-50"), kFps);
        FakeInput* input = engine.get();
        session->addInputEngine(std::move(engine));
        input->setEnabled(true);
        std::vector<e::QLNTimeStampedFrameRef> frames;
        for (int64_t i = 0; i < probe.fileDurationInFrames(); ++i) {
            auto f = e::QLNTimeStampedFrame::create();
            f->setTsFrameNumber(kFirstSessionFrame + uint64_t(i));
            f->setTimeStamp(double(kFirstSessionFrame + uint64_t(i)) / kFps);
            f->setFileFrameNumber(uint64_t(i));
            f->setFileRecordingFrameNumber(uint64_t(i));
            frames.push_back(f);
        }
        const QString index = movie + QStringLiteral(".ts2");
        QFile f(index);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(e::QLNFrameIndexFile::binaryIndexData(frames));
        f.close();
        input->records = e::QLNFrameIndexFile::loadBinaryIndex(index, QStringLiteral("CAM-50")).frames;
        input->reader.url = QUrl::fromLocalFile(movie);
        input->reader.bytes = probe.bytesPerSecond();
        input->reader.header = probe.usedHeaderSize();
        Clip* clip = addClip(QStringLiteral("live"), double(kFirstSessionFrame + from) / kFps,
                             double(kFirstSessionFrame + to) / kFps, QStringLiteral("CAM-50"));
        return std::make_shared<e::VantrelPlaylistItem>(*clip);
    }

    // Plays the chained playlist from its first item until its last has ended; the pull log.
    std::vector<Pull> play(e::Playlist& playlist, const QList<e::PlaylistItemRef>& items)
    {
        QPluginLoader loader(
            QDir(QStringLiteral(VANTREL_PLUGINS_DIR)).filePath(QStringLiteral("VirtualOutput.so")));
        auto* maker = qobject_cast<QLNVirtualOutputDeviceController*>(loader.instance());
        EXPECT_TRUE(maker) << loader.errorString().toStdString();
        if (!maker)
            return {};
        const QLNVideoOutputRef device = maker->createVirtualOutputWithName(
            QStringLiteral("Playlist"), QStringLiteral("playlist-e2e"), true);
        const QString log = dir.filePath(QStringLiteral("playlist.pulls"));
        device->setSettingsDictionary({{QStringLiteral("pullHashLogPath"), log}});
        session->setAsbd(QLNVantrelSession::asbdWithNumberOfChannels(2, 32));
        auto output = std::make_unique<e::QLNVantrelOutputEngine>(device);
        output->setSession(session.get());
        EXPECT_TRUE(
            output->applyDisplayMode(QLNDisplayMode::displayModeWithName(QStringLiteral("1080p50")), true));
        e::PlaylistPlaybackController controller;
        controller.setPlaylist(&playlist);
        output->setPlaylistPlaybackController(&controller);
        EXPECT_TRUE(output->startOutput(nullptr));
        outputChannels = device->numberOfChannels();
        EXPECT_TRUE(runUntil([&] { return controller.enginePlaybackStatus() != 0; }));
        controller.playClip(items.first());
        const bool ended = runUntil([&] { return items.last()->playbackStatus() == 4; }, 120);
        runUntil([] { return false; }, 0.3); // a few pulls of what is held at the end
        output->stopOutputWithReason(QStringLiteral("test over"));
        output->setPlaylistPlaybackController(nullptr);
        EXPECT_TRUE(ended) << "the last item never ended";

        QFile f(log);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        std::vector<Pull> pulls;
        for (const QByteArray& line : f.readAll().trimmed().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() >= 4)
                pulls.push_back({QString::fromLatin1(fields[2]), QString::fromLatin1(fields[3])});
        }
        return pulls;
    }

    static inline cliptest::ClipRecordings* recordings = nullptr;
    static inline bool recorded = false;
    int outputChannels = 0;
};

} // namespace

TEST_F(PlaylistEndToEndTest, ClipMovieStillAndSoundPlayInOrderAsFFmpegDecodesThem)
{
    const QString live = recordings->path(QStringLiteral("LIVE50"));
    ASSERT_FALSE(live.isEmpty());
    const QStringList recordedFrames = framemd5(live);
    ASSERT_GE(recordedFrames.size(), 45);
    const QString movie = dir.filePath(QStringLiteral("movie.mov"));
    const QString still = dir.filePath(QStringLiteral("still.png"));
    const QString sound = dir.filePath(QStringLiteral("sound.wav"));
    ASSERT_TRUE(makeWithFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=50", "-frames:v", "20",
                                "-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le", movie}));
    ASSERT_TRUE(makeWithFFmpeg({"-f", "lavfi", "-i", "smptebars=size=1920x1080", "-frames:v", "1", still}));
    ASSERT_TRUE(makeWithFFmpeg(
        {"-f", "lavfi", "-i", "aevalsrc=0.4*sin(2*PI*(200+400*t)*t)|0.3*sin(2*PI*(300+700*t)*t):s=48000:d=1",
         "-ac", "2", "-c:a", "pcm_s16le", sound}));
    const QStringList movieFrames = framemd5(movie);
    ASSERT_EQ(movieFrames.size(), 20);
    // A still is an RGB picture: made video the way HD pictures are, with the BT.709 matrix.
    const QStringList stillFrame = framemd5(still, {"-vf", "scale=out_color_matrix=bt709"});
    ASSERT_EQ(stillFrame.size(), 1);
    const peer::ToolRun decoded =
        peer::runTool(QStringLiteral("ffmpeg"),
                      {"-v", "error", "-i", sound, "-f", "s32le", "-ac", "2", "-ar", "48000", "-"});
    ASSERT_EQ(decoded.exitCode, 0);

    UserDefaults::standardUserDefaults().setValue(e::StillImageDefaultDurationKey, 2.0);
    UserDefaults defaults{QString()};
    e::Playlist playlist(&defaults);
    playlist.setChain(true);
    playlist.setLoop(false);
    // File frames 5 to 44 of the recording.
    const QList<e::PlaylistItemRef> items{
        recordedClip(live, 5, 45), std::make_shared<e::ExternalPlaylistItem>(QUrl::fromLocalFile(movie)),
        std::make_shared<e::ExternalPlaylistItem>(QUrl::fromLocalFile(still)),
        std::make_shared<e::ExternalPlaylistItem>(QUrl::fromLocalFile(sound))};
    for (const e::PlaylistItemRef& item : items)
        playlist.addPlaylistItem(item);
    ASSERT_TRUE(runUntil([&] {
        return std::all_of(items.begin(), items.end(),
                           [](const auto& i) { return i->validationStatus() == 2; });
    }));
    EXPECT_EQ(items[2]->type(), 3);
    EXPECT_EQ(items[2]->duration(), 2.0);
    EXPECT_EQ(items[3]->type(), 4);

    const std::vector<Pull> pulls = play(playlist, items);
    // The MD5 of each pull's worth of the decoded samples on the output's first two channels, the
    // others silent, by its place in the sound.
    ASSERT_GE(outputChannels, 2);
    QHash<QString, qsizetype> soundChunks;
    const qsizetype stereoFrame = 2 * 4, outputFrame = outputChannels * 4;
    for (qsizetype n = 0; (n + 1) * kPullSamples * stereoFrame <= decoded.out.size(); ++n) {
        QByteArray pull(kPullSamples * outputFrame, '\0');
        for (qsizetype i = 0; i < kPullSamples; ++i)
            std::memcpy(pull.data() + i * outputFrame,
                        decoded.out.constData() + (n * kPullSamples + i) * stereoFrame, size_t(stereoFrame));
        soundChunks.insert(
            QString::fromLatin1(QCryptographicHash::hash(pull, QCryptographicHash::Md5).toHex()), n);
    }
    ASSERT_EQ(soundChunks.size(), 50);
    const QStringList pictures = recordedFrames.mid(5, 40) + movieFrames;
    auto first =
        std::find_if(pulls.begin(), pulls.end(), [&](const Pull& p) { return p.picture == pictures[0]; });
    ASSERT_NE(first, pulls.end()) << "the clip's first frame was never pulled";
    // Each pull shows the frame before again or the next one, never anything else, to the movie's
    // last frame.
    qsizetype at = 0;
    auto p = first;
    for (; p != pulls.end() && at < pictures.size(); ++p) {
        if (p->picture == pictures[at])
            continue;
        if (at + 1 == pictures.size())
            break;
        ASSERT_EQ(p->picture, pictures[at + 1]) << "pull " << (p - pulls.begin()) << " instead of picture "
                                                << at + 1 << (at + 1 < 40 ? " of the clip" : " of the movie");
        ++at;
    }
    ASSERT_EQ(at, pictures.size() - 1) << "every frame of the clip and the movie, in order";
    // The still follows at once (no black between) and is held for its two seconds.
    ASSERT_NE(p, pulls.end());
    EXPECT_EQ(p->picture, stillFrame[0]) << "pull " << (p - pulls.begin()) << " after the movie";
    qsizetype held = 0;
    for (; p != pulls.end() && p->picture == stillFrame[0] && !soundChunks.contains(p->audio); ++p)
        ++held;
    EXPECT_GE(held, 95) << "the still for two seconds at 50 frames a second";
    // The sound's samples, a pull's worth after another (its first and last pulls may be ramped).
    qsizetype matched = 0, last = -1;
    for (; p != pulls.end(); ++p) {
        const auto chunk = soundChunks.constFind(p->audio);
        if (chunk == soundChunks.cend())
            continue;
        if (last >= 0) {
            EXPECT_EQ(*chunk, last + 1) << "pull " << (p - pulls.begin());
        }
        last = *chunk;
        ++matched;
    }
    EXPECT_GE(matched, 46) << "the sound as ffmpeg decodes it";
}
