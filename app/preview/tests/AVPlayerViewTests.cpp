// The media file preview under a real X server, on files ffmpeg makes: its delegate's duration
// against ffprobe's, the picture's rectangle in the grab, a stepped-to frame against ffmpeg's
// decode of it, play and pause, and files that do not play.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "app/preview/QLNAVPlayerView.h"
#include "media/ui/QLNDecompressionSessionPlayerView.h"
#include "platform/audio/AudioOutputDevices.h"
#include "platform/audio/NullAudioDeviceBackend.h"
#include "platform/media/SampleBuffer.h"
#include "platform/media/SampleBufferDisplayLayer.h"
#include "platform/testing/PeerTools.h"
#include "platform/testing/Screenshots.h"

namespace
{

// Drives the view in a real window and compares what it reports and paints with what ffmpeg and
// ffprobe say about the same file. The suite makes one movie and one tone once, and the tests
// share them by path; damaged variants are written beside them in the temporary directory and go
// away with it. A playback test makes its window, loads a file, then acts on the view and polls.
// The polling runs the Qt event loop, without which completions, delegate messages and repaints
// would not arrive. Delegate messages collect in a recorder that is new for each test.
const QColor kBackground(40, 40, 40);
// Differs from the background and from black by far more than the tolerance of isColour, so one
// pixel tells which of the three is showing.
const QColor kFrame(200, 0, 200);

// Counts positions but keeps the whole history of statuses and durations. Tests look at the last
// entry, so extra reports during a load do no harm. It takes no lock, because the view talks to
// its delegate on the main thread, where the tests also run.
class Recorder : public QLNPlayerViewDelegate
{
public:
    void playerViewPositionChanged(QLNPlayerView*, const MediaTime&) override { ++positions; }
    void playerViewStatusChanged(QLNPlayerView*, bool paused) override { statuses.push_back(paused); }
    void playerViewDurationDidChange(QLNPlayerView*, double seconds) override
    {
        durations.push_back(seconds);
    }
    int positions = 0;
    // True means paused. Check for empty before calling back(), as a report may not have arrived
    // yet.
    std::vector<bool> statuses;
    std::vector<double> durations;
};

class AVPlayerViewTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Set ahead of the early return and before any view of this suite exists, so each player
        // made here finds this backend in place.
        audiooutput::setBackend(std::make_shared<NullAudioDeviceBackend>());
        dir = new QTemporaryDir;
        // Returning here leaves both paths empty, which SetUp turns into a skip of each test
        // instead of a failure.
        if (!peer::havePrograms({"ffmpeg", "ffprobe"}))
            return;
        movie = dir->filePath(QStringLiteral("movie.mov"));
        // Two seconds at 25 a second give frames 0 to 49. With a key frame at least every 25
        // frames, a seek usually lands between key frames and has to decode forward to its target.
        // No B-frames means decode order is display order. The bt709 tags match the matrix
        // ffmpegFrame converts with; a different one would shift the colours and lower the PSNR.
        peer::runTool(QStringLiteral("ffmpeg"), {"-hide_banner",
                                                 "-loglevel",
                                                 "error",
                                                 "-f",
                                                 "lavfi",
                                                 "-i",
                                                 "testsrc2=size=1280x720:rate=25:duration=2",
                                                 "-c:v",
                                                 "libx264",
                                                 "-preset",
                                                 "ultrafast",
                                                 "-pix_fmt",
                                                 "yuv420p",
                                                 "-colorspace",
                                                 "bt709",
                                                 "-color_primaries",
                                                 "bt709",
                                                 "-color_trc",
                                                 "bt709",
                                                 "-g",
                                                 "25",
                                                 "-bf",
                                                 "0",
                                                 movie});
        wav = dir->filePath(QStringLiteral("tone.wav"));
        // A file with no video track, for the paths where the view gets neither a picture size nor
        // a frame duration.
        peer::runTool(QStringLiteral("ffmpeg"),
                      {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                       "sine=frequency=1000:sample_rate=48000:duration=2", "-c:a", "pcm_s16le", wav});
    }
    static void TearDownTestSuite()
    {
        // Deleting the object also removes the directory and every file the tests wrote into it.
        delete dir;
        dir = nullptr;
    }
    void SetUp() override
    {
        // The exit codes of the two ffmpeg runs are not looked at; a missing file is what shows
        // that a run failed. A skip in SetUp keeps the test body from running.
        if (movie.isEmpty() || !QFile::exists(movie) || !QFile::exists(wav))
            GTEST_SKIP() << "ffmpeg could not make the fixtures";
    }

    // The view in a window of its own, sized so, with the test's colours.
    std::unique_ptr<QWidget> makeWindow(QSize size, QLNAVPlayerView** view)
    {
        // The window owns the view as its child, so the caller must hold the returned pointer for
        // as long as it uses the view. Colours and delegate are set before the window shows and
        // before a load, so no report is missed.
        auto window = std::make_unique<QWidget>();
        // A fixed size keeps a window manager from resizing the window, which would move the
        // pixels the tests probe.
        window->setFixedSize(size);
        *view = new QLNAVPlayerView(window.get());
        (*view)->setGeometry(QRect(QPoint(0, 0), size));
        (*view)->setBackgroundColor(kBackground);
        (*view)->setFrameBackgroundColor(kFrame);
        (*view)->setPlayerViewDelegate(&recorder);
        window->show();
        // EXPECT and not ASSERT, since the ASSERT macros return without a value and cannot be used
        // in a function that returns one.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), 5000));
        return window;
    }

    // Loads a local file and runs the event loop until its completion handler is called, for at
    // most 20 seconds. Returns false on a timeout. True means only that the load ended, not that
    // the file can play.
    bool load(QLNAVPlayerView* view, const QString& path)
    {
        int completions = 0;
        view->setItemURL(QUrl::fromLocalFile(path), 0, [&] { ++completions; });
        const bool done = QTest::qWaitFor([&] { return completions > 0; }, 20000);
        // Leaves time for a wrong second completion to arrive, so that the count below can catch
        // it.
        QTest::qWait(50);
        EXPECT_EQ(completions, done ? 1 : 0);
        return done;
    }

    static double ffprobeDuration(const QString& path)
    {
        const peer::ToolRun r =
            peer::runTool(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=duration",
                                                      "-of", "default=nw=1:nk=1", path});
        return r.exitCode == 0 ? r.out.trimmed().toDouble() : -1;
    }

    // ffmpeg's decode of one frame of the movie as RGB, at its own size, through the 4:2:2
    // pictures the preview shows.
    static QImage ffmpegFrame(const QString& path, int frame)
    {
        // Frames count from 0. The backslash keeps the comma inside the select expression, as a
        // bare comma would start the next filter.
        const peer::ToolRun r = peer::runTool(
            QStringLiteral("ffmpeg"),
            {"-hide_banner", "-loglevel", "error", "-i", path, "-vf",
             QStringLiteral(
                 "select=eq(n\\,%1),format=uyvy422,scale=in_color_matrix=bt709:out_color_matrix=bt709")
                 .arg(frame),
             "-frames:v", "1", "-pix_fmt", "rgb24", "-f", "rawvideo", "-"});
        // One frame is 1280 * 720 * 3 = 2764800 bytes. Any other size, such as none for a frame
        // past the end, gives a null image for the caller to check.
        if (r.exitCode != 0 || r.out.size() != 1280 * 720 * 3)
            return {};
        // The first QImage only points into the bytes of r. Converting to another format makes a
        // copy with its own memory, which is what outlives this function.
        return QImage(reinterpret_cast<const uchar*>(r.out.constData()), 1280, 720, 1280 * 3,
                      QImage::Format_RGB888)
            .convertToFormat(QImage::Format_RGB32);
    }

    static bool isColour(const QImage& image, int x, int y, const QColor& colour, int tolerance = 6)
    {
        const QColor c = image.pixelColor(x, y);
        // The limit is inclusive and applies to each channel alone: with the default 6, (46, 40,
        // 34) matches the background and (47, 40, 40) does not.
        return std::abs(c.red() - colour.red()) <= tolerance &&
               std::abs(c.green() - colour.green()) <= tolerance &&
               std::abs(c.blue() - colour.blue()) <= tolerance;
    }

    // Static because gtest builds a new fixture object for each test, while the files are made
    // once.
    static inline QTemporaryDir* dir = nullptr;
    static inline QString movie;
    static inline QString wav;
    // The view keeps a plain pointer to this. The window is a local of the test body, so it and
    // the view are gone before the fixture destroys the recorder.
    Recorder recorder;
};

TEST_F(AVPlayerViewTest, AMovieGivesItsDurationRateAndACentredPictureOfItsShape)
{
    QLNAVPlayerView* view = nullptr;
    auto window = makeWindow(QSize(960, 720), &view);
    EXPECT_EQ(view->movieAspectRatio(), QSizeF(4, 3));
    ASSERT_TRUE(load(view, movie));

    ASSERT_FALSE(recorder.durations.empty());
    // Allows one frame, 0.04 s, between the two ways of measuring the length.
    EXPECT_NEAR(recorder.durations.back(), ffprobeDuration(movie), 1.0 / 25);
    EXPECT_NEAR(view->itemDuration(), ffprobeDuration(movie), 1.0 / 25);
    const MediaTime frame = view->itemFrameDuration();
    ASSERT_TRUE(frame.isNumeric());
    // Checks for 1/25 s in whichever timescale the file uses: 24/600 passes because 24 * 25 = 600.
    EXPECT_EQ(frame.value * 25, int64_t(frame.timescale));
    EXPECT_TRUE(view->isPlayable());
    EXPECT_EQ(view->movieAspectRatio(), QSizeF(1280, 720));
    // The full width of 960 gives a height of 960 * 720 / 1280 = 540, and (720 - 540) / 2 = 90 is
    // left above and below.
    EXPECT_EQ(view->frameBackgroundRect(), QRect(0, 90, 960, 540));
    EXPECT_TRUE(view->didAddFrameBackgroundLayer());

    // The first picture shows once the item is ready.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->avPlayer()->displayLayer()->hasImage(); }, 10000));
    QImage grab;
    // The layer having an image does not mean the window has painted it, so grabs repeat until the
    // centre pixel is none of the plain colours.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            grab = Screenshots::grab(*view);
            return !grab.isNull() && !isColour(grab, 480, 360, kFrame) &&
                   !isColour(grab, 480, 360, Qt::black) && !isColour(grab, 480, 360, kBackground);
        },
        10000));
    Screenshots::save(grab, QStringLiteral("AVPlayerView_Movie16x9"));
    // Background above and below the 16:9 band, picture across it.
    for (const int x : {0, 480, 959}) {
        // The band covers rows 90 to 629, so 45 and 88 lie above it and 675 below. Row 88 sits
        // close to the edge to catch a band placed slightly too high.
        EXPECT_TRUE(isColour(grab, x, 45, kBackground)) << x;
        EXPECT_TRUE(isColour(grab, x, 88, kBackground)) << x;
        EXPECT_TRUE(isColour(grab, x, 675, kBackground)) << x;
        // Fails only when both rows show the background, as a single pixel of the test pattern
        // might happen to be that grey.
        EXPECT_FALSE(isColour(grab, x, 100, kBackground) && isColour(grab, x, 360, kBackground)) << x;
    }
}

TEST_F(AVPlayerViewTest, ASteppedToFrameIsFfmpegsDecodeOfIt)
{
    QLNAVPlayerView* view = nullptr;
    auto window = makeWindow(QSize(1280, 720), &view);
    ASSERT_TRUE(load(view, movie));
    EXPECT_EQ(view->frameBackgroundRect(), QRect(0, 0, 1280, 720));

    // A seek to frame 12, then a step of one frame duration from the time the view reports.
    const SampleBufferDisplayLayerRef& layer = view->avPlayer()->displayLayer();
    // Frame 12 is sought by an absolute time. Frame 13 is reached from the view's own time and
    // frame duration, 12/25 + 1/25, so an error in either one leads to the wrong picture.
    for (const int frameNumber : {12, 13}) {
        SCOPED_TRACE(frameNumber);
        view->seekToTime(frameNumber == 12 ? MediaTime::make(12, 25)
                                           : view->currentTime() + view->itemFrameDuration(),
                         true, false);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // The time stamp identifies the picture: 0.48 s * 25 rounds to 12. Rounding
                // absorbs the error of going through a double.
                const SampleBufferRef s = layer->currentSampleBuffer();
                return s && std::llround(s->presentationTimeStamp().seconds() * 25) == frameNumber;
            },
            10000));
        EXPECT_EQ(std::llround(view->currentTime().seconds() * 25), frameNumber);
        const QImage reference = ffmpegFrame(movie, frameNumber);
        ASSERT_FALSE(reference.isNull());
        double psnr = 0;
        QImage shown;
        (void)QTest::qWaitFor(
            [&] {
                // The window has the movie's own size, so the picture is compared without scaling.
                // The result of the wait is dropped on purpose: the last grab is saved first and
                // judged after, which leaves an image to look at when the check fails.
                shown = Screenshots::grab(*view->avPlayer());
                psnr = Screenshots::psnr(shown, reference);
                return psnr >= 40;
            },
            5000);
        Screenshots::save(shown, QStringLiteral("AVPlayerView_Frame%1").arg(frameNumber));
        EXPECT_GE(psnr, 40.0);
        EXPECT_EQ(view->rate(), 0.0f); // a seek pauses
    }
}

TEST_F(AVPlayerViewTest, ToggleAtHalfRatePausesAndAtRestPlaysAtOne)
{
    QLNAVPlayerView* view = nullptr;
    auto window = makeWindow(QSize(640, 360), &view);
    ASSERT_TRUE(load(view, movie));
    view->setRate(0.5f);
    EXPECT_EQ(view->rate(), 0.5f);
    // 25 * 0.5 = 12.5 pictures a second, and 1000 / 12.5 = 80 ms. At rate 1 the same sum gives 40
    // ms.
    EXPECT_EQ(view->avPlayer()->timer()->interval(), std::chrono::milliseconds(80)); // 12.5 pictures a second
    view->togglePlayPause();
    EXPECT_EQ(view->rate(), 0.0f);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !recorder.statuses.empty() && recorder.statuses.back(); }, 5000));
    // Playing again starts at 1, not at the 0.5 that was set before the pause.
    view->togglePlayPause();
    EXPECT_EQ(view->rate(), 1.0f);
    EXPECT_EQ(view->avPlayer()->timer()->interval(), std::chrono::milliseconds(40));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.statuses.back(); }, 5000));
    // While in a window the delegate hears the position about 60 times a second.
    const int before = recorder.positions;
    // A 1/60 s timer would fire about 18 times in 300 ms; asking for 5 leaves room for a busy
    // machine.
    QTest::qWait(300);
    EXPECT_GE(recorder.positions - before, 5);
    view->togglePlayPause();
}

TEST_F(AVPlayerViewTest, SoundAloneKeepsTheFourByThreeRectangleAndThePreviousFrameDuration)
{
    QLNAVPlayerView* view = nullptr;
    auto window = makeWindow(QSize(1280, 720), &view);
    ASSERT_TRUE(load(view, wav));
    EXPECT_EQ(view->movieAspectRatio(), QSizeF(4, 3));
    // The full height of 720 gives a width of 960, leaving (1280 - 960) / 2 = 160 on each side.
    EXPECT_EQ(view->frameBackgroundRect(), QRect(160, 0, 960, 720));
    EXPECT_NEAR(view->itemDuration(), ffprobeDuration(wav), 1.0 / 25);
    QTest::qWait(200);
    const QImage grab = Screenshots::grab(*view);
    Screenshots::save(grab, QStringLiteral("AVPlayerView_Sound4x3"));
    EXPECT_TRUE(isColour(grab, 80, 360, kBackground));
    EXPECT_TRUE(isColour(grab, 1200, 360, kBackground));
    // Columns 170 and 1110 are just inside the rectangle, which spans 160 to 1119. The check is
    // only that the background is covered, whether by the rectangle's colour or by the player on
    // top of it.
    EXPECT_FALSE(isColour(grab, 170, 360, kBackground));
    EXPECT_FALSE(isColour(grab, 1110, 360, kBackground));

    // The same view now goes from movie to sound, so values kept from the movie can be told from
    // the defaults seen above.
    ASSERT_TRUE(load(view, movie));
    const MediaTime movieFrame = view->itemFrameDuration();
    ASSERT_TRUE(load(view, wav));
    EXPECT_EQ(view->itemFrameDuration(), movieFrame);
    EXPECT_EQ(view->movieAspectRatio(), QSizeF(1280, 720)); // only a video track changes it
}

// Files that do not play still get an item and a completion; stderr says so.
TEST_F(AVPlayerViewTest, FilesThatDoNotPlayStillComplete)
{
    const QString text = dir->filePath(QStringLiteral("notes.txt"));
    const QString truncated = dir->filePath(QStringLiteral("truncated.mov"));
    const QString corrupt = dir->filePath(QStringLiteral("corrupt.mov"));
    {
        // The block closes the files at its end, which flushes them to disk before the view opens
        // them.
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a movie\n");
        QFile m(movie);
        ASSERT_TRUE(m.open(QIODevice::ReadOnly));
        const QByteArray bytes = m.readAll();
        QFile t(truncated);
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        t.write(bytes.left(bytes.size() / 3)); // its header is at the end
        QByteArray broken = bytes;
        // Overwrites the start of the file and leaves its length and the rest alone, so this case
        // fails differently from the truncated one.
        for (int i = 0; i < 4096 && i < broken.size(); ++i)
            broken[i] = char(0xA5);
        QFile c(corrupt);
        ASSERT_TRUE(c.open(QIODevice::WriteOnly));
        c.write(broken);
    }
    QLNAVPlayerView* view = nullptr;
    auto window = makeWindow(QSize(640, 480), &view);
    for (const QString& path : {text, truncated, corrupt}) {
        SCOPED_TRACE(path.toStdString());
        // stderr into a file for the load's line.
        const QString errPath = dir->filePath(QStringLiteral("stderr.txt"));
        // Empties the buffer while descriptor 2 still points at the real stderr, so earlier text
        // does not end up in the file.
        std::fflush(stderr);
        const int saved = ::dup(2);
        // Truncating gives each round an empty file; otherwise a line from an earlier path would
        // still be there.
        const int fd = ::open(QFile::encodeName(errPath).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        // The result is only stored here. An ASSERT that returned before the descriptors are
        // restored would leave stderr redirected for the rest of the run.
        const bool completed = load(view, path);
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        ::close(fd);
        EXPECT_TRUE(completed);
        EXPECT_FALSE(view->isPlayable());
        QFile err(errPath);
        ASSERT_TRUE(err.open(QIODevice::ReadOnly));
        // The two spaces before NOT are part of the text being matched.
        EXPECT_TRUE(err.readAll().contains(
            QStringLiteral("asset %1 is  NOT playable").arg(QUrl::fromLocalFile(path).toString()).toUtf8()));
        view->togglePlayPause(); // nothing to play: no crash
        view->seekToTime(MediaTime::make(1, 2), true, false);
        EXPECT_EQ(view->rate(), 0.0f);
    }
}

// A movie whose header is whole but whose pictures in the middle are garbage still opens; seeking
// into the garbage and playing through it decodes what it can, without a crash.
TEST_F(AVPlayerViewTest, GarbledPicturesPlayWithoutACrash)
{
    const QString garbled = dir->filePath(QStringLiteral("garbled.mov"));
    {
        QFile m(movie);
        ASSERT_TRUE(m.open(QIODevice::ReadOnly));
        QByteArray bytes = m.readAll();
        // Changes every seventh byte from one third to one half of the file. XOR with a non-zero
        // value is sure to alter each byte it touches, and the length stays the same, so offsets
        // stored in the header still hold.
        for (qsizetype i = bytes.size() / 3; i < bytes.size() / 2; i += 7)
            bytes[i] = char(bytes[i] ^ 0x5A);
        QFile g(garbled);
        ASSERT_TRUE(g.open(QIODevice::WriteOnly));
        g.write(bytes);
    }
    QLNAVPlayerView* view = nullptr;
    auto window = makeWindow(QSize(640, 360), &view);
    ASSERT_TRUE(load(view, garbled));
    EXPECT_TRUE(view->isPlayable());
    // Goes forward past frame 25 and then back, so the player has to restart decoding in both
    // directions. Nothing is asked of the pictures themselves.
    for (const int frame : {20, 30, 5}) {
        view->seekToTime(MediaTime::make(frame, 25), true, false);
        QTest::qWait(150);
    }
    // From frame 5, at 0.2 s, 400 ms at double rate reaches about 1.0 s of the 2 s. The movie must
    // still be running at the toggle, because a toggle at rest would start it instead of pausing.
    view->setRate(2.0f); // through the garbage, short of the end
    QTest::qWait(400);
    view->togglePlayPause();
    EXPECT_EQ(view->rate(), 0.0f);
    EXPECT_TRUE(view->currentTime().isNumeric());
}

// Nothing is shown and no event loop runs between the steps, so the view has to update its
// observer within setParent itself. Leaving a window clears the observer without counting as a
// setup, hence 2 after two windows. The second window owns the view at the end and deletes it.
TEST_F(AVPlayerViewTest, ObservationsFollowTheWindow)
{
    QWidget first;
    QWidget second;
    auto* view = new QLNAVPlayerView(&first);
    EXPECT_EQ(view->windowTriggeringObserver(), &first);
    EXPECT_EQ(view->observationSetups(), 1);
    view->setParent(nullptr);
    EXPECT_EQ(view->windowTriggeringObserver(), nullptr);
    view->setParent(&second);
    EXPECT_EQ(view->windowTriggeringObserver(), &second);
    EXPECT_EQ(view->observationSetups(), 2);
}

} // namespace
