// Kinds of media other than plain movies: audio-only files, stills, a movie's audio against
// ffmpeg's decoding, and scrubbing against ffmpeg's seek.
#include "media/sessions/tests/SessionTestSupport.h"

namespace
{

using namespace sessiontest;

// Runs ffmpeg and gives back what it wrote to its output. The tool's result is not passed on: a
// failed run shows as empty or short bytes, which the size and content checks of the callers then
// catch.
QByteArray ffmpegBytes(const QStringList& args)
{
    QByteArray out;
    mediatest::runTool(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error"} + args,
                       &out);
    return out;
}

TEST(QLNSessionContent, AudioOnlyFilePlaysItsSamplesUnderOneEmptyFrame)
{
    QTemporaryDir dir;
    const QString path =
        mediatest::makeFixture(dir, "tone.wav",
                               {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-ac",
                                "2", "-c:a", "pcm_s16le"});
    ASSERT_FALSE(path.isEmpty());
    const QByteArray pcm = ffmpegBytes({"-i", path, "-f", "s16le", "-ac", "2", "-ar", "48000", "-"});
    // Two seconds × 48000 frames × 4 bytes (two 16-bit channels). One pull takes 1920 frames, 1/25
    // s, which is 7680 bytes.
    ASSERT_EQ(pcm.size(), 2 * 48000 * 4);

    Player player;
    ASSERT_TRUE(player.open(path)) << player.delegate.events().join(',').toStdString();
    EXPECT_EQ(player.session->asset()->assetType(), uint64_t(QLNAssetTypeSound));
    EXPECT_GE(player.session->status(), QLNSessionBase::kStatusReading);
    EXPECT_GT(player.session->audioSamplesBuffered(), 4000u);
    QByteArray heard;
    SampleBufferRef first;
    int frames = 0;
    // The bound of 60 lies above the 50 frames expected, so the session itself has to end the
    // loop.
    for (int k = 0; k < 60 && !player.session->isFinishedPlaying(); ++k) {
        Player::Pull p = player.pull();
        if (!p.frame)
            break;
        ++frames;
        if (!first)
            first = p.frame;
        EXPECT_EQ(p.frame, first) << k; // the same empty frame each time
        heard += p.audio;
    }
    EXPECT_EQ(frames, 50); // until the play position plus one frame reaches 2 s
    EXPECT_EQ(player.session->status(), QLNSessionBase::kStatusFinishedPlaying);
    const QByteArray picture = pictureBytes(first);
    ASSERT_FALSE(picture.isEmpty());
    // In 2vuy the bytes run chroma, luma: 0x80 is neutral chroma and 0x10 is video-range black, so
    // the empty frame is black.
    EXPECT_EQ(uint8_t(picture[0]), 0x80);
    EXPECT_EQ(uint8_t(picture[1]), 0x10);
    ASSERT_GE(heard.size(), 40 * 7680);
    // Compared over the first 40 pulls, 1.6 of the 2 seconds, which keeps the end of the file out
    // of the comparison.
    EXPECT_TRUE(heard.left(40 * 7680) == pcm.left(40 * 7680));
    // These two reports have to come first and in this order; whatever follows them is left open.
    EXPECT_EQ(player.delegate.events().mid(0, 2), (QStringList{"initialized", "ready"}));
}

TEST(QLNSessionContent, StillImageRepeatsUntilTheOutPoint)
{
    QTemporaryDir dir;
    const QString path = mediatest::makeFixture(
        dir, "still.png", {"-f", "lavfi", "-i", "testsrc2=size=320x180", "-frames:v", "1"});
    ASSERT_FALSE(path.isEmpty());
    Player player;
    ASSERT_TRUE(player.open(path));
    EXPECT_TRUE(player.session->isStillImage());
    // A still has no length of its own. One second at the player's 1/25 s output frame gives the
    // 25 pictures counted below.
    player.session->updatePlaybackDuration(1.0);
    // The single picture is already decoded, so decompression counts as finished before the first
    // pull, while playing goes on.
    EXPECT_EQ(player.session->status(), QLNSessionBase::kStatusFinishedDecompressing);
    SampleBufferRef first;
    int frames = 0;
    for (int k = 0; k < 100; ++k) {
        SampleBufferRef f = player.pull(false).frame;
        if (!f)
            break;
        if (!first)
            first = f;
        // The same sample object is handed out each time, not a fresh copy of the picture.
        EXPECT_EQ(f, first);
        ++frames;
    }
    EXPECT_EQ(frames, 25);
    EXPECT_EQ(player.session->status(), QLNSessionBase::kStatusFinishedPlaying);
}

// A movie with a frame count burnt into its pictures and a 1 kHz tone.
QString makeMovie(const QTemporaryDir& dir, const QString& name, int seconds)
{
    // A key frame comes at least every 25 pictures and there are no B-frames, so pictures are
    // stored in display order. A scrub to a frame between key frames still has to decode up to it.
    return mediatest::makeFixture(
        dir, name,
        {"-f",       "lavfi",
         "-i",       QStringLiteral("testsrc2=size=640x360:rate=25:duration=%1").arg(seconds),
         "-f",       "lavfi",
         "-i",       QStringLiteral("sine=frequency=1000:sample_rate=48000:duration=%1").arg(seconds),
         "-pix_fmt", "yuv422p",
         "-c:v",     "libx264",
         "-preset",  "ultrafast",
         "-g",       "25",
         "-bf",      "0",
         "-c:a",     "pcm_s16le",
         "-ac",      "2"});
}

TEST(QLNSessionContent, MovieAudioIsFFmpegsDecoding)
{
    QTemporaryDir dir;
    const QString path = makeMovie(dir, "movie.mov", 2);
    ASSERT_FALSE(path.isEmpty());
    const QByteArray pcm = ffmpegBytes({"-i", path, "-map", "0:a", "-f", "s16le", "-"});
    Player player;
    ASSERT_TRUE(player.open(path));
    QByteArray heard;
    // 40 pulls of 1920 frames are 1.6 s, short of the movie's two seconds, so each pull can be
    // filled from the file.
    for (int k = 0; k < 40; ++k)
        heard += player.pull().audio;
    ASSERT_EQ(heard.size(), 40 * 7680);
    EXPECT_TRUE(heard == pcm.left(heard.size()));
    // Silence padded in for late audio would be logged with this word, so its absence shows that
    // the sound flowed without gaps.
    EXPECT_EQ(player.session->linesContaining("late"), 0);
}

TEST(QLNSessionContent, QuickPreciseScrubIsReadyWithFFmpegsFrame)
{
    QTemporaryDir dir;
    const QString path = makeMovie(dir, "scrub.mov", 4);
    ASSERT_FALSE(path.isEmpty());
    // Each picture is recognised by its checksum, which works because the test picture changes
    // from frame to frame.
    const std::map<QString, int> index = framemd5Index(path);
    const QString expected = md5(ffmpegBytes(
        {"-ss", "2.48", "-i", path, "-frames:v", "1", "-pix_fmt", "uyvy422", "-f", "rawvideo", "-"}));
    ASSERT_TRUE(index.count(expected));
    // 2.48 s × 25 is frame 62, which is not a multiple of the 25-frame key interval.
    EXPECT_EQ(index.at(expected), 62);

    Player player;
    ASSERT_TRUE(player.open(path));
    for (int k = 0; k < 5; ++k)
        player.pull();
    // Without clearing, the ready report from opening the player would satisfy the wait below
    // before the scrub had finished.
    player.delegate.clear();
    player.session->scrubToTime(2.48, true, true);
    ASSERT_TRUE(player.delegate.waitFor("ready"));
    EXPECT_EQ(player.session->status(), QLNSessionBase::kStatusReading);
    // The head is looked at and not taken out, which is why the first pull further down yields
    // frame 62 once more.
    SampleBufferRef head = player.session->videoBufferCopyHead();
    ASSERT_TRUE(head);
    EXPECT_EQ(md5(pictureBytes(head)), expected) << player.session->lines().join("\n").toStdString();
    EXPECT_NEAR(player.session->videoPresentationTimestamp().seconds(), 2.48, 1e-9);

    // Playing on from there, once the item widens the budget again.
    player.session->setAllowedBufferPercentage(1.0);
    for (int k = 0; k < 10; ++k) {
        SampleBufferRef f = player.pull().frame;
        ASSERT_TRUE(f);
        EXPECT_EQ(index.at(md5(pictureBytes(f))), 62 + k);
    }

    // A full scrub buffers again and reports ready.
    player.delegate.clear();
    // 1.0 s × 25 is frame 25, behind the current position, so the frames already decoded ahead are
    // of no use.
    player.session->scrubToTime(1.0, false, true);
    ASSERT_TRUE(player.delegate.waitFor("ready"));
    EXPECT_NE(player.session->status(),
              QLNSessionBase::kStatusReading); // buffering, or already read to the end
    SampleBufferRef f = player.pull().frame;
    ASSERT_TRUE(f);
    EXPECT_EQ(index.at(md5(pictureBytes(f))), 25);
    // After the end, a scrub takes the session back to playing.
    for (int k = 0; k < 200 && !player.session->isFinishedPlaying(); ++k)
        player.pull();
    ASSERT_EQ(player.session->status(), QLNSessionBase::kStatusFinishedPlaying);
    player.delegate.clear();
    // The end is not final: a scrub to 0.2 s must find frame 5 (0.2 × 25) and report ready again.
    player.session->scrubToTime(0.2, true, true);
    ASSERT_TRUE(player.delegate.waitFor("ready"));
    head = player.session->videoBufferCopyHead();
    ASSERT_TRUE(head);
    EXPECT_EQ(index.at(md5(pictureBytes(head))), 5);
}

} // namespace
