// The media item over real sessions and files made by ffmpeg: whole files played start to end and
// fitted to the output (checked against ffmpeg's scale and pad of the same frames), in and out
// points against ffmpeg's own frames, stills, endless items, bad files and the audio allowance.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cmath>

#include "media/decoders/tests/PixelCompare.h"
#include "media/sessions/QLNDecompressionSession.h"
#include "media/sessions/tests/SessionTestSupport.h"
#include "playout/queue/QLNPlayoutItemKeys.h"
#include "playout/queue/tests/MediaItemTestSupport.h"

using namespace mediaitemtest;
namespace key = QLNPlayoutItemKey;

namespace
{

// The lavfi source has to come before the codec arguments: ffmpeg applies options to the file
// named next, so whatever is in codec acts on the output. Callers stop on an empty path before
// they use the result.
QString fixture(const QTemporaryDir& dir, const QString& name, const QString& source,
                const QStringList& codec)
{
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source};
    args << codec;
    return mediatest::makeFixture(dir, name, args);
}

// ffmpeg's picture of frame 0 through a filter chain, raw in the given pixel format and codec.
QByteArray ffmpegFrame(const QString& path, const QString& filter, const QStringList& output)
{
    QByteArray out;
    // One frame only, so out holds a single raw picture. The options in output come after the
    // input and thus choose the pixel format written; the closing "-" sends the bytes to standard
    // output, which runTool gathers in out.
    QStringList args{"-hide_banner", "-loglevel", "error", "-i", path, "-frames:v", "1", "-vf", filter};
    args << output << QStringList{"-f", "rawvideo", "-"};
    mediatest::runTool(QStringLiteral("ffmpeg"), args, &out);
    return out;
}

QLNDisplayModeRef hd25()
{
    // 25000/1000 is 25 frames a second, the rate of the fixtures made with rate=25, so a source
    // frame fills one output frame and frame counts can be compared directly.
    return mode(1920, 1080, 1920, 1000, 25000);
}

} // namespace

// Nothing but the path is set, so the name, the letterbox mode and the end of play come from the
// item's own defaults. 1280×720 has the output's 16:9 shape: scaled by 1.5 it fills 1920×1080 and
// leaves no margin.
TEST(QLNMediaQueuePlayerItemPlayback, PathAlonePlaysTheWholeFileNamedAfterIt)
{
    QTemporaryDir dir;
    const QString path = fixture(dir, "my clip.mov", "testsrc2=size=1280x720:rate=25:duration=2",
                                 {"-c:v", "prores_ks", "-profile:v", "2"});
    ASSERT_FALSE(path.isEmpty());
    Playback play;
    ASSERT_TRUE(play.open({{key::itemURL, path}}, hd25(), kCVPixelFormatType_422YpCbCr8));
    EXPECT_EQ(play.item->displayName(), QStringLiteral("my clip.mov"));
    EXPECT_EQ(play.item->type(), QLNMediaItemTypeMovie);
    EXPECT_EQ(play.item->resizeMode(), QLNResizeModeLetterbox);
    EXPECT_EQ(play.item->contentRect(), QRectF(0, 0, 1920, 1080));
    const QList<QByteArray> frames = play.playAll();
    // 2 s at 25 frames a second on a 25 fps output: 50 frames, with none repeated or left out.
    EXPECT_EQ(frames.size(), 50);
    EXPECT_TRUE(play.item->isFinished());
    EXPECT_EQ(play.item->itemState(), QLNQueuePlayerItemStateFinished);
    EXPECT_EQ(play.delegate.count(QStringLiteral("renderedAll")), 1);
}

// Output-sized frames against ffmpeg's scale and pad (or crop) of the same source frame.
TEST(QLNMediaQueuePlayerItemPlayback, FittedFramesMatchFfmpegScaleAndPadWithExactlyBlackMargins)
{
    QTemporaryDir dir;
    // The pictures are scaled to the full height of 1080 and centred. For 720×576 the width is 720
    // × 1080 / 576 = 1350, which leaves 570 columns; half of that, 285, is odd, so the left margin
    // is 286 and the right one 284, because two neighbouring pixels share one chroma pair in
    // 4:2:2.
    struct Case {
        int w, h;
        int scaledW, left; // the decoded width and its left margin on 1920×1080
    } cases[] = {{1280, 720, 1920, 0}, {1440, 1080, 1440, 240}, {720, 576, 1350, 286}};
    for (const Case& c : cases) {
        const QString path =
            fixture(dir, QStringLiteral("src%1.mov").arg(c.w),
                    QStringLiteral("testsrc2=size=%1x%2:rate=25:duration=0.2").arg(c.w).arg(c.h),
                    {"-c:v", "dnxhd", "-profile:v", "dnxhr_hqx", "-pix_fmt", "yuv422p10le"});
        ASSERT_FALSE(path.isEmpty());
        const QString filter =
            QStringLiteral("scale=%1:1080:flags=bicubic,pad=1920:1080:%2:0:black").arg(c.scaledW).arg(c.left);
        // '2vuy' only: the decoders give 10-bit pictures to the texture road alone (v210 centring
        // is checked on its own).
        for (uint32_t format : {kCVPixelFormatType_422YpCbCr8}) {
            Playback play;
            ASSERT_TRUE(play.open({{key::itemURL, path}}, hd25(), format));
            ASSERT_TRUE(play.item->isValid()) << play.item->invalidReason().toStdString();
            EXPECT_EQ(play.item->overridenDecompressionSize(), QSizeF(c.scaledW, 1080));
            bool fresh = false;
            PixelBufferRef p = play.pull(&fresh);
            ASSERT_TRUE(p && fresh) << c.w << " " << play.item->lines().join('\n').toStdString();
            ASSERT_EQ(p->width(), 1920);
            ASSERT_EQ(p->height(), 1080);
            ASSERT_EQ(p->pixelFormatType(), format);
            const QByteArray ours = Playback::bytes(*p);
            // uyvy422 has the byte order of '2vuy' (Cb Y Cr Y), so the two arrays can be compared
            // byte by byte. The bound is a PSNR and not equality, as two scalers may round
            // differently.
            const QByteArray theirs = ffmpegFrame(path, filter, {"-pix_fmt", "uyvy422"});
            EXPECT_GE(pixeltest::psnr(ours, theirs), 40.0) << c.w << "x" << c.h;
            // The margins are counted apart from the PSNR, which averages over the whole picture
            // and would hardly move for a few columns of not quite black.
            int notBlack = 0;
            for (int y = 0; y < 1080; ++y)
                for (int x = 0; x < 1920; ++x) {
                    if (x >= c.left && x < c.left + c.scaledW)
                        continue;
                    const qsizetype at = (qsizetype(y) * 1920 + x) * 2;
                    // Two bytes a pixel in packed rows: chroma first, then luma. Video black is
                    // chroma 128 and luma 16, not zero.
                    notBlack += (uint8_t(ours[at]) != 128 || uint8_t(ours[at + 1]) != 16) ? 1 : 0;
                }
            EXPECT_EQ(notBlack, 0) << c.w;
        }
    }
}

// The source already has the output's size, so no scaling alters the pixels and a frame can be
// recognised by the MD5 of its bytes.
TEST(QLNMediaQueuePlayerItemPlayback, InAndOutPointsShowFfmpegsFrames)
{
    QTemporaryDir dir;
    const QString path = fixture(dir, "points.mov", "testsrc2=size=1920x1080:rate=25:duration=2",
                                 {"-c:v", "prores_ks", "-profile:v", "1"});
    ASSERT_FALSE(path.isEmpty());
    const std::map<QString, int> index = sessiontest::framemd5Index(path);
    // The map is keyed by hash: two equal pictures would share an entry and bring the size below
    // 50. The check makes sure that a hash names one frame.
    ASSERT_EQ(index.size(), 50u);
    Playback play;
    // At 25 frames a second 0.4 s is frame 10 and 1.2 s is frame 30. The out point is exclusive,
    // so frames 10 to 29 are shown, 20 in all.
    ASSERT_TRUE(play.open({{key::itemURL, path}, {key::itemInPoint, 0.4}, {key::itemOutPoint, 1.2}}, hd25(),
                          kCVPixelFormatType_422YpCbCr8));
    EXPECT_NEAR(play.item->playbackDuration(), 0.8, 1e-6);
    const QList<QByteArray> frames = play.playAll();
    ASSERT_EQ(frames.size(), 20);
    for (int i = 0; i < frames.size(); ++i) {
        const auto it = index.find(sessiontest::md5(frames[i]));
        ASSERT_NE(it, index.end()) << i;
        EXPECT_EQ(it->second, 10 + i);
    }
}

TEST(QLNMediaQueuePlayerItemPlayback, StillPlaysTenSecondsAndMinusOneNeverEnds)
{
    QTemporaryDir dir;
    const QString png = mediatest::makeFixture(
        dir, "still.png", {"-f", "lavfi", "-i", "testsrc2=size=640x360", "-frames:v", "1"});
    ASSERT_FALSE(png.isEmpty());
    {
        Playback play;
        ASSERT_TRUE(play.open({{key::itemURL, png}}, mode(1920, 1080, 1920, 1001, 30000),
                              kCVPixelFormatType_422YpCbCr8));
        EXPECT_EQ(play.item->type(), QLNMediaItemTypeStillImage);
        // 10 × 30000 / 1001 is 299.7; the part of a frame is cut off, so the still lasts 299299
        // ticks of 1/30000 s, about 9.977 s.
        const MediaTime d = play.item->decompressionSession()->duration();
        // 10 s of 30000/1001 frames: 299 whole frames
        EXPECT_EQ(d.value, 299 * 1001);
        EXPECT_EQ(d.timescale, 30000);
        // letterboxed 16:9 picture fills the raster
        PixelBufferRef p = play.pull();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->width(), 1920);
    }
    {
        Playback play;
        ASSERT_TRUE(
            play.open({{key::itemURL, png}, {key::itemDuration, -1}}, hd25(), kCVPixelFormatType_422YpCbCr8));
        EXPECT_EQ(play.item->decompressionSession()->duration().value,
                  QLNMediaQueuePlayerItem::kEndlessDurationFrames);
        for (int i = 0; i < 100; ++i)
            play.pull();
        EXPECT_FALSE(play.item->isFinished());
    }
}

TEST(QLNMediaQueuePlayerItemPlayback, BadFilesFinishWithTheSessionsReason)
{
    QTemporaryDir dir;
    const QString garbage = dir.filePath("garbage.mov");
    {
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    const QString good = fixture(dir, "cut.mov", "testsrc2=size=640x360:rate=25:duration=2",
                                 {"-c:v", "prores_ks", "-profile:v", "0"});
    ASSERT_FALSE(good.isEmpty());
    QFile cut(good);
    ASSERT_TRUE(cut.open(QIODevice::ReadWrite));
    ASSERT_TRUE(cut.resize(cut.size() / 3)); // the index at the end is gone
    cut.close();
    for (const QString& path : {garbage, good, dir.filePath("missing.mov")}) {
        Playback play;
        // The result of open is left unchecked, as failure is what the test wants; the assertions
        // after it need the session to exist even for a missing file.
        play.open({{key::itemURL, path}}, hd25(), kCVPixelFormatType_422YpCbCr8);
        ASSERT_TRUE(play.item->decompressionSession()) << path.toStdString();
        // The item may learn of the failure after open has returned, hence the wait before its
        // state is read.
        ASSERT_TRUE(waitUntil([&] { return play.item->isFinished(); })) << path.toStdString();
        EXPECT_FALSE(play.item->isValid()) << path.toStdString();
        EXPECT_FALSE(play.item->invalidReason().isEmpty()) << path.toStdString();
        EXPECT_EQ(play.item->invalidReason(),
                  play.item->decompressionSession()->validationErrorReasonString());
    }
}

TEST(QLNMediaQueuePlayerItemPlayback, AudioFlowsOncePerDequeuedFrame)
{
    QTemporaryDir dir;
    const QString path =
        mediatest::makeFixture(dir, "av.mov",
                               {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=2", "-f",
                                "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=2", "-c:v",
                                "prores_ks", "-profile:v", "0", "-c:a", "pcm_s16le"});
    ASSERT_FALSE(path.isEmpty());
    // 25p on 50p and 50p on 25p: one allowance per frame taken, none for a repeated one.
    for (const QLNDisplayModeRef& out : {mode(1920, 1080, 1920, 1000, 50000), hd25()}) {
        Playback play;
        ASSERT_TRUE(play.open({{key::itemURL, path}}, out, kCVPixelFormatType_422YpCbCr8));
        // fresh counts frames newly taken, allowed the audio requests the item grants, answered
        // the first requests that got samples, second those that got samples when asked again
        // within the same pull.
        int fresh = 0, allowed = 0, answered = 0, second = 0;
        for (int i = 0; i < 20; ++i) {
            bool isFresh = false;
            play.pull(&isFresh);
            fresh += isFresh ? 1 : 0;
            // Read before nextAudioSamples: a request uses up the allowance, which is checked to
            // be 0 after the two calls.
            allowed += play.item->acceptableAudioSampleRequestsCount();
            uint32_t size = 0;
            // 960 samples are one fiftieth of a second at 48 kHz; at 4 bytes each the answer is
            // 3840 bytes long.
            const uint8_t* a = play.item->nextAudioSamples(960, &size);
            answered += a ? 1 : 0;
            if (a) {
                EXPECT_EQ(size, 960u * 4u);
            }
            second += play.item->nextAudioSamples(960, &size) ? 1 : 0;
            // the caption allowance follows the frame taken
            EXPECT_EQ(play.item->acceptableAudioSampleRequestsCount(), 0);
        }
        // The session repeats a 25p frame on 50p: each frame it hands out carries its audio.
        EXPECT_GE(allowed, fresh);
        // Without this the equalities below would also hold if no frame had been taken.
        EXPECT_GT(fresh, 0);
        EXPECT_EQ(answered, allowed);
        EXPECT_EQ(second, 0);
    }
    // Holding the first frame shows the head frame and releases no audio.
    Playback play;
    ASSERT_TRUE(play.open({{key::itemURL, path}, {key::itemHoldFirstFrame, true}}, hd25(),
                          kCVPixelFormatType_422YpCbCr8));
    for (int i = 0; i < 5; ++i) {
        bool isFresh = true;
        EXPECT_TRUE(play.pull(&isFresh));
        uint32_t size = 0;
        EXPECT_EQ(play.item->nextAudioSamples(960, &size), nullptr);
    }
}
