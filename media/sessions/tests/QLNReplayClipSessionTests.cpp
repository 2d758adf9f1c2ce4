// The recorded-clip session on growing files recorded from the test-signal device, decoded by the
// decoders the factory picks: how often each frame is delivered at each rate, the fields of
// interlaced pictures, audio only at rate 1 and equal to the file's, rate changes and scrubs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "media/readers/tests/ClipRecordings.h"
#include "media/sessions/QLNReplayClipSession.h"
#include "media/sessions/tests/SessionTestSupport.h"
#include "platform/testing/PeerTools.h"

using namespace cliptest;
using sessiontest::RecordingDelegate;
using sessiontest::waitUntil;

namespace
{

// A packet holds one sample for each channel, so mBytesPerPacket turns sample counts into byte
// offsets throughout. Sample rate, channels and depth have to match the recordings, because the
// audio tests compare bytes with the file's undecorated PCM.
const AudioStreamBasicDescription kClipOutput = AudioStreamBasicDescription::linearPCM(48000, 16, 24);

// The item's part: makes, configures and starts the session, then pulls once per output frame.
struct ClipPlayer {
    // Declared before the session because the session is handed its address: members are destroyed
    // in reverse order, so the delegate outlives the player's hold on the session.
    RecordingDelegate delegate;
    std::shared_ptr<QLNReplayClipSession> session;

    // A negative in or out means "not set" and becomes 0 or the clip's full duration below.
    // Returns false if the session is invalid, refuses to buffer or never reports ready, so
    // callers wrap it in ASSERT_TRUE.
    bool open(const QString& path, double rate, double in = -1, double out = -1)
    {
        session = QLNReplayClipSession::create(QUrl::fromLocalFile(path), QStringLiteral("clip"), rate, in,
                                               out, 0, 0, 0, &delegate,
                                               dispatch::createSerial(QStringLiteral("test.delegate")));
        // This has to come before the setters: the default out point is read from duration(),
        // which needs an initialized session.
        if (!delegate.waitFor("initialized") || !session->isValid())
            return false;
        session->setBufferFormat(kCVPixelFormatType_422YpCbCr8);
        session->setOutputAudioStreamBasicDescription(kClipOutput);
        session->setInPointInSeconds(in < 0 ? 0 : in);
        session->setOutPointInSeconds(out < 0 ? session->duration().seconds() : out);
        session->setStartPositionInSeconds(0);
        // One pull stands for 1/50 s of output, which is why a pull asks for 960 audio samples:
        // 48000 / 50.
        session->setOutputFrameDuration(MediaTime::make(1, 50));
        session->setAllowedBufferPercentage(1.0);
        return session->startBuffering() && delegate.waitFor("ready");
    }
    // The defaults are the "nothing delivered" result: an invalid time when no picture came, and
    // empty audio when none was asked for or the session returned none.
    struct Pull {
        MediaTime pts = kCMTimeInvalid;
        int32_t field = 0;
        QByteArray audio;
    };
    // One output frame; waits (as real time would) until the session has a frame or has ended.
    Pull pull(bool withAudio = false)
    {
        Pull p;
        SampleBufferRef frame;
        // The session is polled until a call returns a frame, and that call ends the wait, so a
        // pull consumes one delivery. At the clip's end or after 20 s the frame stays null and pts
        // stays invalid.
        waitUntil(
            [&] {
                frame = session->nextVideoSampleBufferWithFieldToRender(&p.field);
                return frame || session->isFinishedPlaying();
            },
            std::chrono::seconds(20));
        if (frame)
            p.pts = frame->presentationTimeStamp();
        if (withAudio) {
            const uint32_t n = 960;
            // A muted session would never fill its buffer, so the wait is skipped; the samples are
            // still requested below, which lets tests see that nothing comes back.
            if (!session->audioMuted())
                waitUntil(
                    [&] {
                        session->nextAudioSamples(0); // starts the audio task when it is idle
                        // The second condition covers the clip's tail: once reading has finished
                        // and no samples are pending, fewer than 960 may be left and waiting
                        // longer would not bring more.
                        return session->audioSamplesBuffered() >= n ||
                               (session->status() >= QLNSessionBase::kStatusFinishedReading &&
                                session->pendingAudioSampleCount() == 0);
                    },
                    std::chrono::seconds(5));
            const uint8_t* bytes = session->nextAudioSamples(n);
            // This constructor copies the bytes, so the audio kept in a Pull does not depend on
            // the session's buffer after later pulls.
            if (bytes)
                p.audio = QByteArray(reinterpret_cast<const char*>(bytes),
                                     qsizetype(n * kClipOutput.mBytesPerPacket));
        }
        return p;
    }
    ~ClipPlayer()
    {
        // The session is null if open was never called or creation gave nothing.
        if (!session)
            return;
        session->discard();
        // The queue is serial, so this empty block runs only after callbacks already queued on it.
        // Without the wait, one of them could reach the delegate after it was destroyed.
        session->delegateQueue()->sync([] {});
    }
};

// How many consecutive deliveries each frame got.
std::vector<int> repeatCounts(const std::vector<ClipPlayer::Pull>& pulls)
{
    // Only neighbours are compared: times 0, 0, 20, 20, 20 give {2, 3}. A frame that came back
    // later would start a new run, and no pulls give an empty list.
    std::vector<int> counts;
    for (size_t i = 0; i < pulls.size(); ++i) {
        if (i > 0 && pulls[i].pts == pulls[i - 1].pts)
            ++counts.back();
        else
            counts.push_back(1);
    }
    return counts;
}

// ffmpeg's decode of the file's video as packed uyvy422 frames, one after another.
QByteArray peerPictures(const QString& path)
{
    // uyvy422 has the same byte order as the session's 8-bit 4:2:2 buffers, so pictures compare
    // byte for byte. A failed run leaves too few bytes, which the caller's size check catches.
    QByteArray out;
    mediatest::runTool(QStringLiteral("ffmpeg"),
                       {"-hide_banner", "-loglevel", "error", "-i", path, "-map", "0:v", "-pix_fmt",
                        "uyvy422", "-f", "rawvideo", "-"},
                       &out);
    return out;
}

// Gives the first audio stream as interleaved 24-bit little-endian samples, with no resampling or
// channel change requested.
QByteArray peerPCM(const QString& path)
{
    return peer::runTool(QStringLiteral("ffmpeg"),
                         {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                          QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-f"),
                          QStringLiteral("s24le"), QStringLiteral("-")},
                         120000)
        .out;
}

class ReplayClipSessionTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        recordings = new ClipRecordings;
        const QString prores = QStringLiteral("QLNProResEncoder");
        const QString raw = QStringLiteral("QLNPassthroughEncoder");
        // Recorded once and shared by the suite's tests. The lengths are in seconds: 1.2 s at 25
        // frames per second gives 30 pictures, and the 2.2 s clip leaves room for a scrub to 1 s
        // and an out point at 2 s.
        ASSERT_TRUE(recordings->record({
            {QStringLiteral("P50"), QStringLiteral("720p50"), prores, fourCC("apco"), 2.2, 0, 0},
            {QStringLiteral("I50"), QStringLiteral("1080i50"), prores, fourCC("apco"), 1.2, 0, 1},
            {QStringLiteral("YUV8"), QStringLiteral("576i50"), raw, fourCC("2vuy"), 1.2, 0, 2},
            {QStringLiteral("YUV10"),
             QStringLiteral("576i50"),
             raw,
             fourCC("v210"),
             1.2,
             0,
             3,
             {},
             0,
             kCVPixelFormatType_422YpCbCr10},
        }));
    }
    static void TearDownTestSuite()
    {
        delete recordings;
        recordings = nullptr;
    }
    static inline ClipRecordings* recordings = nullptr;
};

} // namespace

TEST_F(ReplayClipSessionTest, EachFrameIsHeldAsLongAsTheRateAsks)
{
    // A frame is held for 1 / rate pulls. At 0.4 that is 2.5, so runs of 2 and 3 alternate and two
    // frames take five pulls.
    struct Case {
        double rate;
        std::vector<int> counts;
    } cases[] = {{1, {1, 1, 1, 1, 1, 1}},
                 {0.5, {2, 2, 2, 2, 2}},
                 {0.4, {2, 3, 2, 3, 2, 3}},
                 {0.25, {4, 4, 4}},
                 {1.0 / 32, {32, 32}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        ClipPlayer player;
        ASSERT_TRUE(player.open(recordings->path(QStringLiteral("P50")), c.rate));
        // The extra pull closes the last expected run. At 0.25, 4 + 4 + 4 + 1 = 13 pulls give {4,
        // 4, 4, 1}; a third frame held too long would give {4, 4, 5} and fail, where 12 pulls
        // would hide it.
        int total = 1;
        for (int n : c.counts)
            total += n;
        std::vector<ClipPlayer::Pull> pulls;
        for (int i = 0; i < total; ++i)
            pulls.push_back(player.pull(true));
        std::vector<int> counts = repeatCounts(pulls);
        counts.pop_back(); // the frame the last pull began
        EXPECT_EQ(counts, c.counts);
        // Frames in file order, one frame duration apart; audio only at normal speed.
        for (size_t i = 1; i < pulls.size(); ++i) {
            if (pulls[i].pts != pulls[i - 1].pts) {
                EXPECT_EQ(pulls[i].pts - pulls[i - 1].pts, MediaTime::make(1000, 50000));
            }
        }
        EXPECT_EQ(player.session->audioMuted(), c.rate != 1);
        EXPECT_EQ(pulls.back().audio.isEmpty(), c.rate != 1);
    }
}

TEST_F(ReplayClipSessionTest, InterlacedFramesShowTheirFieldsInTurn)
{
    // At 0.5 a frame's two fields get one pull each. At 0.25 each field is held for two pulls
    // before the other follows; alternating them within a held frame would make motion jump back
    // and forth.
    struct Case {
        double rate;
        std::vector<int32_t> fields;
    } cases[] = {{0.5, {1, 2, 1, 2, 1, 2}}, {0.25, {1, 1, 2, 2, 1, 1, 2, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        ClipPlayer player;
        ASSERT_TRUE(player.open(recordings->path(QStringLiteral("I50")), c.rate));
        // The expected field order only makes sense for an interlaced clip, so a wrong recording
        // stops the test here.
        ASSERT_TRUE(player.session->clipReader()->isInterlaced());
        std::vector<int32_t> fields;
        for (size_t i = 0; i < c.fields.size(); ++i)
            fields.push_back(player.pull().field);
        EXPECT_EQ(fields, c.fields);
    }
}

TEST_F(ReplayClipSessionTest, AudioAtNormalSpeedIsTheFilesAndResumesAfterSlowMotion)
{
    const QString path = recordings->path(QStringLiteral("P50"));
    const QByteArray peer = peerPCM(path);
    const qsizetype perFrame = 960 * qsizetype(kClipOutput.mBytesPerPacket);
    // Enough audio for both parts below, the longer of which compares 30 frames; a shorter file
    // would make left() or mid() return less than was heard.
    ASSERT_GT(peer.size(), 40 * perFrame);
    {
        ClipPlayer player;
        ASSERT_TRUE(player.open(path, 1));
        QByteArray heard;
        for (int i = 0; i < 30; ++i) {
            heard += player.pull(true).audio;
        }
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both large buffers; the
        // message shows the first 48 bytes of each and where they part.
        EXPECT_TRUE(heard == peer.left(heard.size()))
            << "audio differs from the file's: " << heard.left(48).toHex().toStdString() << " / "
            << peer.left(48).toHex().toStdString() << " first difference at byte " <<
            [&] {
                qsizetype i = 0;
                while (i < heard.size() && i < peer.size() && heard[i] == peer[i])
                    ++i;
                return i;
            }()
            << " of " << heard.size();
        // Needed beside the prefix comparison, which would also hold if little or no audio had
        // been heard.
        EXPECT_EQ(heard.size(), 30 * perFrame);
    }
    {
        // Slow motion from the start, then back to normal: audio resumes with the next frame.
        ClipPlayer player;
        ASSERT_TRUE(player.open(path, 0.5));
        MediaTime last;
        for (int i = 0; i < 10; ++i) {
            const ClipPlayer::Pull p = player.pull(true);
            EXPECT_TRUE(p.audio.isEmpty());
            last = p.pts;
        }
        player.session->setPlaybackRate(1);
        // Ten pulls at half speed show frames 0 to 4 twice each, so the held frame is used up and
        // this pull must move on to frame 5.
        const ClipPlayer::Pull next = player.pull(true);
        ASSERT_EQ(next.pts, last + MediaTime::make(1000, 50000));
        // With a time scale of 50000 a frame lasts 1000 units, so a time of 5000 is frame 5 and
        // its audio starts at 5 * perFrame.
        const int64_t frame = next.pts.value / 1000;
        QByteArray heard = next.audio;
        for (int i = 0; i < 5; ++i)
            heard += player.pull(true).audio;
        // The ring was emptied: the audio heard starts with the frame after the held one.
        ASSERT_FALSE(heard.isEmpty());
        EXPECT_TRUE(heard == peer.mid(frame * perFrame, heard.size()));
    }
}

TEST_F(ReplayClipSessionTest, AScrubStopsTheAudioTaskAndTheNextRequestRestartsIt)
{
    ClipPlayer player;
    ASSERT_TRUE(player.open(recordings->path(QStringLiteral("P50")), 1));
    for (int i = 0; i < 3; ++i)
        player.pull(true);
    player.session->scrubToTime(1.0, false, true);
    EXPECT_EQ(player.session->audioProcessingState() % 2,
              player.session->audioProcessingState() == 1 ? 1 : 0);
    EXPECT_NE(player.session->audioProcessingState(), 3); // the stop request is gone
    ASSERT_TRUE(player.delegate.waitFor("ready", 2));
    const ClipPlayer::Pull p = player.pull(true);
    // 50000 / 50000 is 1 s, the scrub target, and at 50 frames per second that is frame 50.
    EXPECT_EQ(p.pts, MediaTime::make(50000, 50000));
    EXPECT_FALSE(p.audio.isEmpty());
    const QByteArray peer = peerPCM(recordings->path(QStringLiteral("P50")));
    const qsizetype perFrame = 960 * qsizetype(kClipOutput.mBytesPerPacket);
    QByteArray heard = p.audio;
    for (int i = 0; i < 3; ++i)
        heard += player.pull(true).audio;
    // Samples buffered before the scrub belong to the clip's first frames, so any left over would
    // break this match with frames 50 to 53.
    EXPECT_TRUE(heard == peer.mid(50 * perFrame, heard.size()));
}

TEST_F(ReplayClipSessionTest, RatesAreLimitedAndStretchTheTimes)
{
    const QString path = recordings->path(QStringLiteral("P50"));
    {
        ClipPlayer player;
        ASSERT_TRUE(player.open(path, 0.01, 0.0, 2.0));
        // The lower limit is 1/32, which a double holds exactly, so plain equality works. A rate
        // of 0 is raised to it as well and does not pause the clip.
        EXPECT_EQ(player.session->playbackRate(), 0.03125);
        player.session->setPlaybackRate(2);
        EXPECT_EQ(player.session->playbackRate(), 1);
        player.session->setPlaybackRate(0);
        EXPECT_EQ(player.session->playbackRate(), 0.03125);
        player.session->setPlaybackRate(0.5);
        // A 2 s clip at half speed lasts 4 s, at the same time scale.
        EXPECT_EQ(player.session->playbackDuration(), MediaTime::make(4 * 50000, 50000));
        // A rate written as a time: 50000 / 1000 is 50 frames per second, the file's own rate,
        // unchanged by half speed.
        EXPECT_EQ(player.session->frameRateAsCMTime(), MediaTime::make(50000, 1000));
    }
    ClipPlayer fast;
    // The upper limit also applies to the rate given at creation, not only to the setter.
    ASSERT_TRUE(fast.open(path, 2));
    EXPECT_EQ(fast.session->playbackRate(), 1);
}

// Uncompressed recordings reach the decoder as raw data blocks: every picture is the file's, as
// ffmpeg decodes it (v210 within one code of its conversion to 8 bits).
TEST_F(ReplayClipSessionTest, UncompressedClipsShowTheFilesPictures)
{
    for (const char* id : {"YUV8", "YUV10"}) {
        SCOPED_TRACE(id);
        const QString path = recordings->path(QString::fromLatin1(id));
        const int worstAllowed = std::strcmp(id, "YUV10") == 0 ? 1 : 0;
        const QByteArray peer = peerPictures(path);
        // 4:2:2 at 8 bits takes two bytes per pixel, with no row padding in either copy.
        const qsizetype frameBytes = 720 * 576 * 2;
        ASSERT_GE(peer.size(), 25 * frameBytes);
        ClipPlayer player;
        ASSERT_TRUE(player.open(path, 1));
        int compared = 0;
        MediaTime last = kCMTimeInvalid;
        // To the clip's end, which a pull without a picture marks.
        for (int i = 0; i < 200; ++i) {
            int32_t field = 0;
            SampleBufferRef frame;
            // The same wait as pull(), written out because Pull does not keep the picture itself.
            waitUntil(
                [&] {
                    frame = player.session->nextVideoSampleBufferWithFieldToRender(&field);
                    return frame || player.session->isFinishedPlaying();
                },
                std::chrono::seconds(20));
            if (!frame)
                break;
            // A frame delivered again has the same time and is compared and counted only once.
            if (frame->presentationTimeStamp() == last)
                continue;
            last = frame->presentationTimeStamp();
            // The time picks the matching picture in ffmpeg's output: 0.48 s * 25 is index 12.
            // Rounding keeps a product just under 12 from falling to 11.
            const qsizetype index = qsizetype(std::llround(last.seconds() * 25));
            const QByteArray ours = sessiontest::pictureBytes(frame);
            ASSERT_EQ(ours.size(), frameBytes);
            // Checked before the pointer below is formed, so the comparison cannot read past
            // ffmpeg's output.
            ASSERT_LE((index + 1) * frameBytes, peer.size());
            const char* theirs = peer.constData() + index * frameBytes;
            int worst = 0;
            // The casts to uint8_t matter where char is signed: 0x80 and 0x7F would otherwise
            // differ by 255 instead of 1.
            for (qsizetype b = 0; b < frameBytes; ++b)
                worst = std::max(worst, std::abs(int(uint8_t(ours[b])) - int(uint8_t(theirs[b]))));
            EXPECT_LE(worst, worstAllowed) << "frame " << index;
            ++compared;
        }
        // Tells the clip's end from a wait that timed out, since both leave the loop without a
        // frame.
        EXPECT_TRUE(player.session->isFinishedPlaying());
        EXPECT_GE(compared, 25); // of the 30 recorded
    }
}
