// The preview of a file: the timer and audio follow the file's rate, the pictures queued to the
// layer are the file's frames in order, stepping, seeking, scrubbing and the end of the file.
#include "media/ui/tests/PlayerViewTestSupport.h"

#include <QFile>
#include <QImage>
#include <QPixmap>

#include "media/sessions/QLNDecompressionSession.h"
#include "platform/audio/AudioOutputDevices.h"
#include "platform/audio/NullAudioDeviceBackend.h"
#include "platform/audio/SyntheticAudioDeviceBackend.h"
#include "playout/audio/QLNAudioPreview.h"
#include "playout/queue/QLNMediaQueuePlayerItem.h"

using namespace viewtest;
using namespace std::chrono_literals;

namespace
{

// Each test gets a fresh view with a recording delegate and a recorder on its layer, while the
// movies and the reference frame list are made once for the suite, since running ffmpeg for each
// test would be slow. Tests load a file, drive the view, and compare the md5s the recorder
// collected with those ffmpeg computed for the same frames. The view's work reaches the main
// queue, so results are waited for with spinUntil instead of being read straight after a call,
// except where a test requires them at once.
class PlayerViewFile : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Installed before any view exists and taken out after the last test, so the previews of
        // this suite play into a null device.
        audiooutput::setBackend(std::make_shared<NullAudioDeviceBackend>());
        dir = new QTemporaryDir;
        // The start timecode is what the first-timecode test reads back: one hour at 25 fps is
        // frame 3600 * 25 = 90000.
        movie25 = makeMovie(*dir, "movie25.mov", 25, 4, {"-timecode", "01:00:00:00"});
        movie50 = makeMovie(*dir, "movie50.mov", 50, 2);
        shortMovie = makeMovie(*dir, "short.mov", 25, 1);
        // The reference for frameIndex: 4 s at 25 fps gives 100 entries, which SetUp checks before
        // letting a test run.
        frames25 = new QStringList(framemd5(movie25));
    }
    static void TearDownTestSuite()
    {
        delete frames25;
        delete dir;
        audiooutput::setBackend(nullptr);
    }
    void SetUp() override
    {
        // A skip here ends SetUp before the view is made. TearDown still runs, and resetting the
        // empty pointers there does nothing.
        if (movie25.isEmpty() || movie50.isEmpty() || frames25->size() != 100)
            GTEST_SKIP() << "ffmpeg could not make the movies";
        view = std::make_unique<QLNDecompressionSessionPlayerView>();
        view->resize(320, 240);
        view->setPlayerViewDelegate(&delegate);
        recorder = std::make_unique<LayerRecorder>(view->displayLayer());
    }
    void TearDown() override
    {
        // The recorder goes first: its destructor takes its handler off the layer, so pictures
        // handled while the view shuts down no longer reach it.
        recorder.reset();
        view.reset();
        spinFor(20ms); // what the view queued is dropped
    }
    // Loads the file and waits until its first picture is up.
    void load(const QString& path, double start = 0)
    {
        // Reset first because the handler may run before setItemURL returns, as it does for a URL
        // that is already loaded. The ASSERT macros below return from the function they stand in,
        // which is why this one returns void.
        handlerCalls = 0;
        view->setItemURL(QUrl::fromLocalFile(path), start, [this] { ++handlerCalls; });
        ASSERT_TRUE(spinUntil([&] { return handlerCalls > 0; }));
        ASSERT_TRUE(view->isPlayable());
        // Counts pictures since the recorder was last cleared. A test that loads again on the same
        // recorder clears it first, or the earlier pictures would satisfy this wait.
        ASSERT_TRUE(spinUntil([&] { return recorder->count() > 0; }));
    }
    // Borrowed from the view: the pointer is good only while the view, or someone else, keeps the
    // session. Null when there is no session or it is of another type.
    QLNDecompressionSession* session() const
    {
        return dynamic_cast<QLNDecompressionSession*>(view->session().get());
    }
    // Position of a picture in movie25, or -1 when it is not one of that movie's frames.
    // Meaningless for pictures of the other movies.
    int frameIndex(const QString& md5) const { return int(frames25->indexOf(md5)); }

    // Plain pointers, so that the directory and its files are removed in TearDownTestSuite and not
    // during static destruction.
    static inline QTemporaryDir* dir = nullptr;
    static inline QString movie25, movie50, shortMovie;
    static inline QStringList* frames25 = nullptr;
    // Declared before the view because the view does not own it: members are destroyed in reverse
    // order, so the delegate outlives the view even without TearDown.
    RecordingViewDelegate delegate;
    std::unique_ptr<QLNDecompressionSessionPlayerView> view;
    std::unique_ptr<LayerRecorder> recorder;
    int handlerCalls = 0;
};

TEST_F(PlayerViewFile, TimerAndAudioFollowTheFileRateAndTheFirstPictureShowsOnce)
{
    // The interval is one frame (1 s / 25 = 40 ms), the leeway a tenth of it, and a buffer holds
    // one frame of 48 kHz sound: 48000 / 25 = 1920 samples, 48000 / 50 = 960.
    struct Case {
        const QString* path;
        std::chrono::nanoseconds interval, leeway;
        int samplesPerBuffer;
    } cases[] = {{&movie25, 40ms, 4ms, 1920}, {&movie50, 20ms, 2ms, 960}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path->toStdString());
        // Without this the second pass would take the first movie's pictures for its own and not
        // wait for the new one.
        recorder->clear();
        load(*c.path);
        EXPECT_EQ(handlerCalls, 1);
        EXPECT_EQ(view->timer()->interval(), c.interval);
        EXPECT_EQ(view->timer()->leeway(), c.leeway);
        EXPECT_EQ(view->timer()->label(), QStringLiteral("com.quillonmedia.videoPreview"));
        EXPECT_EQ(view->audioPreview()->preferedAudioSamplesPerAudioBuffer(), c.samplesPerBuffer);
        const AudioStreamBasicDescription asbd = view->audioStreamBasicDescription();
        EXPECT_EQ(asbd.mSampleRate, 48000);
        EXPECT_EQ(asbd.mChannelsPerFrame, 2u);
        EXPECT_EQ(asbd.mBitsPerChannel, 16u);
        EXPECT_EQ(session()->outputAudioStreamBasicDescription().mChannelsPerFrame, 2u);
        EXPECT_TRUE(session()->inspectorOutput());
        EXPECT_FALSE(session()->shouldProduceGlobalIOSurface());
        EXPECT_EQ(session()->readAheadBufferInSeconds(), 1.0);
        EXPECT_EQ(session()->displayName(),
                  QStringLiteral("Clip Inspector Preview - %1").arg(session()->shortDescription()));
        EXPECT_EQ(session()->descriptionForLogs(),
                  QStringLiteral("Inspector - Clip '%1'").arg(QFileInfo(*c.path).completeBaseName()));
        // Paused on the first picture: it is up once, and playing does not queue it again.
        spinFor(150ms);
        EXPECT_FALSE(view->isPlaying());
        EXPECT_EQ(recorder->count(), 1);
        view->play();
        // The picture shown while paused counts as the first of the four, so playing has to add
        // three more.
        ASSERT_TRUE(spinUntil([&] { return recorder->count() >= 4; }));
        view->pause();
        const QStringList shown = recorder->md5s();
        // The set drops repeated md5s, so the sizes agree only when each picture went up once. A
        // first frame queued again by play() would give, say, 4 pictures but 3 distinct ones.
        EXPECT_EQ(shown.size(), int(QSet<QString>(shown.begin(), shown.end()).size())) << "a picture twice";
    }
}

// The first picture is up while paused once the session is ready, and playing goes on through
// the file's frames, whatever the decoder holds back: ProRes wants 15 frames decoded before
// playback (more than a 0.2 s decode-ahead at 50 fps) and its frame threads can keep more in
// flight than the rest of a 1 s read-ahead at 25 fps (15 on 16 threads); H.264 with B-frames adds
// reordering, and at 10 fps the frames in flight can outnumber the whole read-ahead.
TEST_F(PlayerViewFile, TheFirstPictureShowsAndPlayGoesOnWhateverTheDecoderHoldsBack)
{
    const QStringList prores{"-c:v", "prores", "-profile:v", "3"};
    const QStringList h264{"-c:v", "libx264", "-preset", "ultrafast", "-bf", "3", "-g", "50"};
    // framesNeeded is the least decode-ahead expected once the first picture is up. At 50 fps, 0.2
    // s is just 10 frames, short of the 15 that ProRes needs, so a limit set by time alone would
    // fail that case.
    struct Case {
        const char* name;
        int rate;
        const QStringList& codec;
        int framesNeeded;
    } cases[] = {
        {"prores25.mov", 25, prores, 15}, {"prores50.mov", 50, prores, 15}, {"h264b25.mov", 25, h264, 5},
        {"h264b50.mov", 50, h264, 5},     {"h264b10.mov", 10, h264, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList args{
            "-f", "lavfi", "-i", QStringLiteral("testsrc2=size=320x240:rate=%1:duration=3").arg(c.rate),
            "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=3"};
        args << c.codec << QStringList{"-c:a", "pcm_s16le", "-ac", "2"};
        const QString path = mediatest::makeFixture(*dir, c.name, args);
        ASSERT_FALSE(path.isEmpty());
        const QStringList frames = framemd5(path);
        // Three seconds at the case's rate, so even the 10 fps file has 30 frames, enough for the
        // 20 compared below.
        ASSERT_EQ(frames.size(), 3 * c.rate);
        recorder->clear();
        load(path);
        spinFor(150ms);
        EXPECT_FALSE(view->isPlaying());
        // Comparing the whole joined list with a single md5 checks two things: the picture is the
        // file's first frame, and it is the only one queued while paused.
        EXPECT_EQ(recorder->md5s().join(' ').toStdString(), frames.first().toStdString());
        EXPECT_GE(session()->decodeAheadFrameCount(), c.framesNeeded);
        view->play();
        EXPECT_TRUE(spinUntil([&] { return recorder->count() >= 20; }, 30s));
        view->pause();
        // Pictures may still go up between the wait and the pause, so both lists are cut to 20.
        // The first entry is the one shown before play(), which means playback has to carry on at
        // frame 1.
        EXPECT_EQ(recorder->md5s().mid(0, 20).join(' ').toStdString(),
                  frames.mid(0, 20).join(' ').toStdString());
    }
}

TEST_F(PlayerViewFile, PicturesQueuedToTheLayerAreTheFilesFramesInOrder)
{
    load(movie25);
    view->play();
    ASSERT_TRUE(spinUntil([&] { return recorder->count() >= 50; }, 60s));
    view->pause();
    // Cut to 50 because more may have been queued before pause() took effect. Equality of the
    // lists then rules out skipped, repeated and swapped frames together.
    const QStringList shown = recorder->md5s().mid(0, 50);
    EXPECT_EQ(shown, frames25->mid(0, 50));

    // A position after every shown picture, and the play state, all on the main thread.
    spinUntil([&] {
        return delegate.positions.size() >= size_t(recorder->count()) && delegate.statuses.size() >= 2;
    });
    EXPECT_GE(delegate.positions.size(), size_t(recorder->count()));
    EXPECT_EQ(delegate.offMain, 0);
    ASSERT_GE(delegate.statuses.size(), 2u);
    EXPECT_FALSE(delegate.statuses.front()); // playing
    EXPECT_TRUE(delegate.statuses.back());   // paused
    // The 50th picture is frame 49, at 49 / 25 = 1.96 s, so 1.5 leaves a wide margin.
    EXPECT_GT(view->currentTime().seconds(), 1.5);
}

TEST_F(PlayerViewFile, TheSameURLTwiceCallsTheHandlerAtOnceAndKeepsTheSession)
{
    load(movie25);
    // Holding a reference keeps the first session allocated, so a later one cannot land on the
    // same address and compare equal by chance.
    const auto first = view->session();
    int again = 0;
    view->setItemURL(QUrl::fromLocalFile(movie25), 0, [&] { ++again; });
    EXPECT_EQ(again, 1); // before returning
    EXPECT_EQ(view->session(), first);

    // Forced, the same file gets a session of its own.
    view->setForceNewSessionCreation(true);
    // Cleared so that load() waits for a picture from the new session.
    recorder->clear();
    load(movie25);
    EXPECT_NE(view->session(), first);
}

TEST_F(PlayerViewFile, ASeekWithinTheDecodedFramesStepsThroughThemWithoutAScrub)
{
    load(movie25);
    // The seek goes from frame 0 to frame 3, so frames 1, 2 and 3 must already be decoded. With
    // fewer, the target would lie outside the decoded frames and this would not be the case under
    // test.
    ASSERT_TRUE(spinUntil([&] { return session()->decodeAheadFrameCount() >= 3; }));
    ASSERT_EQ(recorder->count(), 1);
    view->seekToTime(MediaTime::make(3, 25), true);
    EXPECT_FALSE(view->isScrubbing());
    EXPECT_FALSE(view->isPlaying());
    // Read without running the main queue in between: the step has to have put its pictures on the
    // layer by the time seekToTime returns. The frames on the way are shown too, not just the
    // target.
    const QStringList shown = recorder->md5s();
    ASSERT_EQ(shown.size(), 4);
    EXPECT_EQ(frameIndex(shown[0]), 0);
    EXPECT_EQ(frameIndex(shown[1]), 1);
    EXPECT_EQ(frameIndex(shown[2]), 2);
    EXPECT_EQ(frameIndex(shown[3]), 3);
}

// The view paints the drawing made on its render queue: the layer's picture at the view's size,
// a new one after a resize, black once the picture is removed.
TEST_F(PlayerViewFile, ThePaintingIsTheLayersPictureAtTheViewsSizeAndBlackWithoutOne)
{
    view->show();
    load(movie25);
    // Both images are brought to RGB32 so that they compare by colour, with no difference from an
    // alpha channel.
    const auto painted = [&] { return view->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    // What the layer itself draws at the view's present size, as the reference for the painting. A
    // null image when the layer has nothing to draw.
    const auto drawing = [&] {
        std::shared_ptr<PixelBuffer> d = view->displayLayer()->renderBGRA(view->size());
        if (!d)
            return QImage();
        d->lockBaseAddress();
        // The inner QImage merely wraps the buffer's memory, so a deep copy is taken before the
        // buffer is unlocked and released.
        QImage copy = QImage(d->baseAddress(), d->width(), d->height(), qsizetype(d->bytesPerRow()),
                             QImage::Format_RGB32)
                          .copy();
        d->unlockBaseAddress();
        return copy;
    };
    // The mask leaves out the top byte, which holds no colour in this format.
    const auto isBlack = [](const QImage& image) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if ((image.pixel(x, y) & 0xffffff) != 0)
                    return false;
        return true;
    };
    // The drawing is made on another queue and arrives later, so the comparison is repeated until
    // it holds. The check for black that follows keeps two empty pictures from passing as a match.
    EXPECT_TRUE(spinUntil([&] { return painted() == drawing(); }));
    EXPECT_FALSE(isBlack(painted()));
    EXPECT_EQ(painted().size(), QSize(320, 240));

    view->resize(160, 90); // letterboxed: black bands above and below
    EXPECT_TRUE(spinUntil([&] { return painted() == drawing(); }));
    EXPECT_EQ(painted().size(), QSize(160, 90));
    EXPECT_FALSE(isBlack(painted()));

    view->setItemURL(QUrl(), 0, {});
    // No wait here or below: an empty URL has to clear the layer, and the painting with it, before
    // setItemURL returns.
    EXPECT_FALSE(view->displayLayer()->hasImage());
    EXPECT_TRUE(isBlack(painted()));
}

TEST_F(PlayerViewFile, ASeekWithinTenMillisecondsOnlyPauses)
{
    load(movie25);
    view->play();
    ASSERT_TRUE(spinUntil([&] { return recorder->count() >= 5; }));
    view->pause();
    view->play();
    const MediaTime now = view->currentTime();
    const int before = recorder->count();
    // 4 ms ahead is inside the 10 ms limit. At a timescale of 600000 that is 2400 ticks, so
    // rounding cannot swallow the offset or push it over the limit.
    view->seekToTime(MediaTime::makeWithSeconds(now.seconds() + 0.004, 600000), true);
    EXPECT_FALSE(view->isPlaying());
    EXPECT_FALSE(view->isScrubbing());
    // Five frame periods at 25 fps: a timer left running or a scrub started late would add a
    // picture in this time.
    spinFor(200ms);
    EXPECT_EQ(recorder->count(), before);
    EXPECT_FALSE(view->isPlaying());
    ASSERT_FALSE(delegate.statuses.empty());
    EXPECT_TRUE(delegate.statuses.back());
}

// The first scrub goes to 3 s or near the end of the 4 s file, where the reading ends before the
// session is ready (which ends the scrub): either way the view ends on the last time asked.
TEST_F(PlayerViewFile, PreciseScrubsAskedWhileOneRunsEndOnTheLastOne)
{
    for (int first : {75, 90}) {
        SCOPED_TRACE(first);
        // Otherwise the second pass, asking for the same URL, would keep the session that the
        // first pass left at frame 50.
        view->setForceNewSessionCreation(true);
        recorder->clear();
        load(movie25);
        view->seekToTime(MediaTime::make(first, 25), true);
        // The case depends on this: the next two seeks must arrive while the first is still under
        // way. Both targets lie well beyond what is decoded from the start, so the seek cannot be
        // done by stepping.
        ASSERT_TRUE(view->isScrubbing());
        view->seekToTime(MediaTime::make(25, 25), true); // behind the first
        view->seekToTime(MediaTime::make(50, 25), true); // the last one asked
        // Both conditions are needed, as a scrub may end between two requests while an earlier
        // picture is still up. last() is valid because load() saw at least one picture and nothing
        // has cleared the recorder since.
        EXPECT_TRUE(
            spinUntil([&] { return !view->isScrubbing() && frameIndex(recorder->md5s().last()) == 50; }));
        // Time for a superseded scrub to show up late: a picture of frame 25 or of the first
        // target would then replace frame 50.
        spinFor(300ms);
        EXPECT_FALSE(view->isScrubbing());
        EXPECT_EQ(frameIndex(recorder->md5s().last()), 50);
        // Frame 50 is at 50 / 25 = 2.0 s; the tolerance is a little over one 0.04 s frame.
        EXPECT_NEAR(view->currentTime().seconds(), 2.0, 0.05);
        EXPECT_EQ(delegate.offMain, 0);
        EXPECT_FALSE(delegate.positions.empty());
    }
}

TEST_F(PlayerViewFile, TogglingPlayAtTheEndSeeksToTheStartAndPlays)
{
    load(shortMovie);
    const QString firstPicture = recorder->md5s().first();
    view->togglePlayPause();
    EXPECT_TRUE(view->isPlaying());
    EXPECT_EQ(view->rate(), 1.0f);
    // Reaching the end must also stop the view by itself, since nothing here calls pause().
    ASSERT_TRUE(spinUntil([&] { return view->isFinishedPlaying() && !view->isPlaying(); }, 60s));
    EXPECT_EQ(view->rate(), 0.0f);
    EXPECT_GE(recorder->count(), 20);
    // Cleared so that the first entry afterwards is the first picture of the second run, which has
    // to be the file's first frame again.
    recorder->clear();
    view->togglePlayPause();
    ASSERT_TRUE(spinUntil([&] { return view->isPlaying() && recorder->count() >= 3; }, 60s));
    EXPECT_EQ(recorder->md5s().first(), firstPicture);
}

TEST_F(PlayerViewFile, RateOutPointDurationAndFirstTimecodePassThroughToTheSession)
{
    load(movie25);
    EXPECT_NEAR(view->itemDuration(), 4.0, 0.05);
    EXPECT_EQ(view->itemFrameDuration().seconds(), 0.04);
    EXPECT_FALSE(view->itemIsDropFrame());
    // 01:00:00:00 at 25 fps, without drop frame: 3600 * 25.
    EXPECT_EQ(view->firstTCFrameNumber(), std::optional<int64_t>(90000));
    EXPECT_FALSE(view->itemIsLive());
    EXPECT_FALSE(view->itemIsStreamClip());
    EXPECT_FALSE(view->itemIsStreamLive());
    EXPECT_EQ(view->itemURL(), QUrl::fromLocalFile(movie25));

    view->setItemOutPoint(2.0);
    // The file starts at 0, so an out point of 2 s leaves a duration of 2 s.
    EXPECT_NEAR(view->itemDuration(), 2.0, 0.05);
    view->setItemDuration(3.0);
    // The seconds arrive at the session as whole frames: 3.0 s at 25 fps is 75/25.
    EXPECT_EQ(session()->duration(), MediaTime::make(75, 25));

    view->setRate(1.0f);
    EXPECT_TRUE(view->isPlaying());
    view->setRate(0.0f);
    EXPECT_FALSE(view->isPlaying());
    view->setVolume(0.5);
    // Playing again, so that there is an active timer for hide() to stop.
    view->setIsPlaying(true);
    EXPECT_TRUE(view->timerActivated());
    view->hide(); // hiding suspends
    view->show();
    view->hide();
    EXPECT_FALSE(view->timerActivated());
}

TEST_F(PlayerViewFile, AStartPositionIsWhereTheFileStarts)
{
    load(movie25, 2.0);
    // 2.0 s * 25 fps = frame 50, and it is the first picture queued: nothing from the start of the
    // file comes before it.
    EXPECT_EQ(frameIndex(recorder->md5s().first()), 50);
}

TEST_F(PlayerViewFile, ASoundFileIsPicturedAt640x480AtTheOutputFrameDuration)
{
    const QString sound = mediatest::makeFixture(
        *dir, "tone.wav",
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3", "-ac", "2"});
    ASSERT_FALSE(sound.isEmpty());
    // Set before loading, since a sound file has no frame rate of its own for the session to take.
    view->setOutputFrameDuration(MediaTime::make(1, 50));
    load(sound);
    EXPECT_EQ(recorder->lastSize(), QSize(640, 480));
    EXPECT_EQ(session()->outputFrameDuration(), MediaTime::make(1, 50));
    EXPECT_EQ(session()->decompressSize(), QSizeF(640, 480));
}

TEST_F(PlayerViewFile, FilesNoReaderTakesGiveAnInvalidSessionWithoutTimerAudioOrBuffering)
{
    QFile text(dir->filePath("notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a movie\n");
    text.close();
    QFile good(movie25);
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    QByteArray bytes = good.read(4096);
    // The first 64 bytes stay intact, so the file still begins like a movie; from there every
    // seventh byte (64, 71, 78 and so on) is changed. XOR with a nonzero value alters each byte it
    // touches.
    for (qsizetype i = 64; i < bytes.size(); i += 7)
        bytes[i] = char(bytes[i] ^ 0x5a);
    QFile corrupt(dir->filePath("corrupt.mov"));
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    corrupt.write(bytes);
    corrupt.close();

    for (const QString& path : {text.fileName(), corrupt.fileName()}) {
        SCOPED_TRACE(path.toStdString());
        handlerCalls = 0;
        // Not load(), which requires a playable item and waits for a picture; here neither may
        // come. The handler still has to be called, or an owner would wait forever for a bad file.
        view->setItemURL(QUrl::fromLocalFile(path), 0, [this] { ++handlerCalls; });
        ASSERT_TRUE(spinUntil([&] { return handlerCalls > 0; }));
        EXPECT_FALSE(view->isPlayable());
        EXPECT_EQ(view->timer()->interval(), std::chrono::nanoseconds(0));
        EXPECT_EQ(view->audioStreamBasicDescription().mChannelsPerFrame, 0u);
        // The view may or may not keep a session for such a file. No session counts as status 0,
        // and one that exists must not have got as far as buffering.
        EXPECT_LT(view->session() ? view->session()->status() : 0, int(QLNSessionBase::kStatusBuffering));
        // Asking to play must not start the timer: about 150 ms later it has not ticked once and
        // the layer has received nothing.
        view->play();
        spinFor(150ms);
        EXPECT_EQ(recorder->count(), 0);
        EXPECT_EQ(view->timer()->firedTickCount(), 0u);
        view->pause();
    }
}

// Released while playing, paused or scrubbing: its timer, queue and session all stop.
TEST_F(PlayerViewFile, AViewReleasedInAnyStateLeavesNothingRunning)
{
    for (const char* state : {"playing", "paused", "scrubbing"}) {
        SCOPED_TRACE(state);
        view = std::make_unique<QLNDecompressionSessionPlayerView>();
        // The new recorder is made before the old one is destroyed. Each clears the handler of its
        // own layer, so the old one going away does not disconnect the new.
        recorder = std::make_unique<LayerRecorder>(view->displayLayer());
        load(movie25);
        if (std::string(state) == "playing") {
            view->play();
            ASSERT_TRUE(spinUntil([&] { return recorder->count() >= 3; }));
        } else if (std::string(state) == "scrubbing") {
            view->seekToTime(MediaTime::make(3, 1), true);
        }
        // Weak references show when the session and timer are destroyed without keeping them
        // alive. The queue and the layer are held strongly because they are used after the view is
        // gone.
        std::weak_ptr<QLNSessionBase> session = view->session();
        dispatch::QueuePtr previewQueue = view->previewQueue();
        std::weak_ptr<dispatch::TimerSource> timer = view->timer();
        auto layer = view->displayLayer();
        recorder.reset();
        view.reset();
        // The timer must be gone when the destructor returns, while the session may end a little
        // later, as it is discarded off the calling thread.
        EXPECT_TRUE(timer.expired());
        EXPECT_TRUE(spinUntil([&] { return session.expired(); }));
        const uint64_t shown = layer->enqueuedCount();
        spinFor(100ms);
        // An empty block waits its turn behind work already on the queue, so a picture still on
        // its way would be in the count below.
        previewQueue->sync([] {});
        EXPECT_EQ(layer->enqueuedCount(), shown);
        EXPECT_FALSE(layer->hasImage());
    }
}

// Each frame's audio reaches the preview while playing (the session's block lives only until its
// next call; the preview copies it). 20 s of it, for the sanitizer runs.
TEST_F(PlayerViewFile, EveryFramesAudioIsHandedToThePreviewWhilePlaying)
{
    const QString longMovie = makeMovie(*dir, "long.mov", 25, 20);
    ASSERT_FALSE(longMovie.isEmpty());
    auto device = std::make_shared<SyntheticAudioDeviceBackend>();
    SyntheticAudioDeviceBackend::Device d;
    d.deviceID = 7;
    device->addDevice(d);
    device->setDefaultDevice(AudioDeviceBackend::kDefaultOutputDevice, 7);
    // Set before loading so that the preview is configured on this device, whose received sound
    // can be read back.
    view->audioPreview()->setDeviceBackend(device);
    load(longMovie);
    ASSERT_TRUE(view->audioPreview()->isConfigured());
    std::atomic<bool> done{false};
    // Stands in for the sound card's clock: it moves the device on by real elapsed time, about
    // every 5 ms, while the main thread runs the view.
    std::thread clock([&] {
        const auto start = std::chrono::steady_clock::now();
        while (!done.load()) {
            device->advanceTo(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            std::this_thread::sleep_for(5ms);
        }
    });
    view->play();
    const bool finished = spinUntil([&] { return view->isFinishedPlaying() && !view->isPlaying(); }, 90s);
    // The thread is stopped and joined before the ASSERT, because that may return from the test,
    // and destroying a joinable std::thread ends the program.
    done = true;
    clock.join();
    ASSERT_TRUE(finished);
    const QByteArray heard = device->receivedOutput(7);
    const auto* samples = reinterpret_cast<const int16_t*>(heard.constData());
    qsizetype loud = 0;
    // Two bytes per sample, both channels counted. Silence stays below the threshold, so gaps in
    // the sound lower the count.
    for (qsizetype i = 0; i < heard.size() / 2; ++i)
        loud += std::abs(int(samples[i])) > 2000 ? 1 : 0;
    // The tone (peaks of about 4100: two thirds of its samples above 2000) over most of the 20 s.
    EXPECT_GT(loud, qsizetype(96000) * 20 * 2 / 3 * 3 / 4);
}

// Replacing the session does not wait for the old one's discard, which may take seconds.
TEST(PlayerViewSession, AReplacedSessionIsDiscardedOffTheCallingThread)
{
    // Its discard() blocks until the test signals, and the two flags show whether it has begun and
    // finished. The 10 s limit keeps a failing test from hanging.
    class SlowDiscardSession : public QLNSessionBase
    {
    public:
        SlowDiscardSession() : QLNSessionBase(nullptr, dispatch::main()) {}
        void discard() override
        {
            discarding = true;
            release.wait(std::chrono::seconds(10));
            discarded = true;
        }
        std::atomic<bool> discarding{false}, discarded{false};
        dispatch::Semaphore release;
    };
    QLNDecompressionSessionPlayerView view;
    EXPECT_EQ(QLNMediaQueuePlayerItem::AVSampleBufferDisplayLayer(), view.displayLayer());
    auto slow = std::make_shared<SlowDiscardSession>();
    view.setSession(slow);
    view.setSession(nullptr);
    // Had the discard run on this thread, setSession would have sat out the 10 s wait and the flag
    // would be true by now.
    EXPECT_FALSE(slow->discarded.load());
    EXPECT_EQ(view.session(), nullptr);
    EXPECT_TRUE(spinUntil([&] { return slow->discarding.load(); }));
    // Signalled only after the discard is seen to have begun, which proves that it runs while this
    // thread is free.
    slow->release.signal();
    EXPECT_TRUE(spinUntil([&] { return slow->discarded.load(); }));
}

} // namespace
