/*
 * Exercises the writer base class through a small subclass that counts thread starts and takes
 * nothing off the queues, so what the producers add stays there for the test to count and drain.
 * The cases cover queueing, data rates, usage and speed figures, duration rounding, report texts
 * and segment names. Tests that queue samples set up tracks and formats, call setup() and then
 * add; one adds a sample too early on purpose. The naming tests create files themselves to provoke
 * clashes.
 */
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <semaphore>
#include <thread>

#include "recorder/writers/QLNBaseFileWriter.h"
#include "recorder/writers/tests/WriterTestSupport.h"

using namespace writertest;

namespace
{

// The base with the subclass hooks a test needs: counts thread starts, optionally stalls its
// "writing thread" like a disk that stopped answering.
class TestWriter : public QLNBaseFileWriter
{
public:
    QString type() const override { return QStringLiteral("Test"); }
    MediaTime segmentDuration() const override { return MediaTime::make(3600, 1); }
    void cancelWriting() override {}
    void stopWriting() override {}
    void useExtension(const QString& e) { setFileExtension(e); }

    // Atomic, because the sample that triggers a start may come from one of several producer
    // threads.
    std::atomic<int> starts{0};
    // Runs inside startWritingThread(), so it must return promptly. Nothing locks it: set it
    // before the first sample is added.
    std::function<void()> onStart;

protected:
    // Counts the request and consumes nothing, which is why buffer counts and durations can be
    // compared exactly afterwards.
    void startWritingThread() override
    {
        ++starts;
        if (onStart)
            onStart();
    }
};

// The result is 27 bytes long: the ES header takes bytes 0 to 6, the decoder configuration starts
// at 7, and the average bit rate sits in bytes 18 to 21. The data rate test cuts the cookie at
// offsets that rely on this layout.
QByteArray esdsCookie(uint32_t averageBitRate)
{
    // ES descriptor (tag 3, size, id 0x0001, flags 0) holding a decoder configuration (tag 4).
    QByteArray c;
    c += char(3);
    // Each size byte carries seven bits, and a set top bit means another follows: 80 80 22 reads
    // as 34. The reader has to step over all three bytes to find the id.
    c += char(0x80), c += char(0x80), c += char(0x22); // multi-byte size
    c += char(0), c += char(1), c += char(0);
    c += char(4), c += char(0x14);
    c += char(0x40), c += char(0x15);     // object type AAC, audio stream
    c += QByteArray(3, 0);                // buffer size
    // 0x0003e800 is 256000 bit/s.
    c += QByteArray::fromHex("0003e800"); // maximum bit rate
    // Most significant byte first: 256000 becomes 00 03 e8 00.
    for (int shift : {24, 16, 8, 0})
        c += char((averageBitRate >> shift) & 0xff);
    c += QByteArray::fromHex("0502119005"); // decoder specific info
    return c;
}

} // namespace

// Three producers (video and two audio tracks) queue at once while the writing thread is
// stalled: none of them waits, the thread is started once, and each track keeps its order.
TEST(QLNBaseFileWriterQueueing, ProducersNeverWaitAndEachTrackKeepsItsOrder)
{
    TestWriter w;
    w.setNumberOfAudioTracks(2);
    w.addAudioFormatDescription(pcmFormat());
    w.addAudioFormatDescription(pcmFormat());
    w.setup();
    std::binary_semaphore diskAnswers(0);
    std::thread writingThread;
    // A second start would assign over a thread that is still joinable, which ends the program
    // through std::terminate.
    w.onStart = [&] { writingThread = std::thread([&] { diskAnswers.acquire(); }); };

    constexpr int n = 2000;
    std::thread video([&] {
        for (int i = 0; i < n; ++i)
            w.addSampleBuffer(videoSample(QByteArray(16, 'v'), i), 0);
    });
    // Starts are 1920 samples apart and each buffer holds 1920, so the track has no gaps or
    // overlaps.
    std::thread audio0([&] {
        for (int i = 0; i < n; ++i)
            w.addSampleBuffer(audioSample(int64_t(i) * 1920, 1920), 0);
    });
    std::thread audio1([&] {
        for (int i = 0; i < n; ++i)
            w.addSampleBuffer(audioSample(int64_t(i) * 1920, 1920), 1);
    });
    // If adding a sample waited for the writing thread, these joins would never return, because
    // the release comes after them. Such a failure shows as a hang, not as a failed check.
    video.join(), audio0.join(), audio1.join(); // all returned with the writing thread stalled
    diskAnswers.release();
    writingThread.join();

    EXPECT_EQ(w.starts.load(), 1);
    EXPECT_EQ(w.totalEnqueuedVideoSampleBuffers(), uint64_t(n));
    EXPECT_EQ(w.totalEnqueuedAudioSampleBuffers(1), uint64_t(n));
    EXPECT_EQ(w.totalEnqueuedAudioSamples(0), uint64_t(n) * 1920);
    // The producers have ended and nothing else consumes, so the test can empty the queues itself.
    for (BufferQueue* q : {w.videoBufferQueue(), w.audioBufferQueue(0), w.audioBufferQueue(1)}) {
        // Lower than any valid time, so the first buffer passes the comparison.
        MediaTime previous = kCMTimeNegativeInfinity;
        int count = 0;
        while (SampleBufferRef b = q->dequeue()) {
            // Strictly greater: a repeated buffer fails here as well as a swapped one. Together
            // with the count below this shows that nothing was lost.
            EXPECT_GT(b->presentationTimeStamp(), previous);
            previous = b->presentationTimeStamp();
            ++count;
        }
        EXPECT_EQ(count, n);
    }
}

// What is not queued: buffers without a valid time, audio of a track the writer does not have,
// anything before setup; the bad calls are said once, not per buffer, and never crash.
TEST(QLNBaseFileWriterQueueing, BadBuffersAreDroppedWithoutCrashing)
{
    RecordingDelegate d;
    TestWriter w;
    w.setDelegate(&d);
    // This call causes the single message checked further down.
    w.addSampleBuffer(videoSample("x", 0), 0); // before setup
    w.setNumberOfAudioTracks(1);
    w.addAudioFormatDescription(pcmFormat());
    w.setup();
    // The empty timing list leaves the buffer without a valid presentation time.
    auto untimed = SampleBuffer::createReady(block("x"), videoFormat(), 1, {}, {1});
    w.addSampleBuffer(untimed, 0);
    w.addSampleBuffer(nullptr, 0);
    // Neither the early, the untimed nor the null buffer may start the writing thread.
    EXPECT_EQ(w.starts.load(), 0);
    // With one track the valid index is 0, so these two try one past the end and one below the
    // start.
    w.addSampleBuffer(audioSample(0, 10), 1);
    w.addSampleBuffer(audioSample(0, 10), -1);
    EXPECT_EQ(w.videoBufferQueue()->bufferCount(), 0);
    EXPECT_EQ(w.audioBufferQueue(0)->bufferCount(), 0);
    const auto m = d.messagesCopy();
    ASSERT_EQ(m.size(), 1u); // the before-setup one; later ones are folded into it
    EXPECT_EQ(m[0].level, 0);
    // A caption without a caption track and a timecode buffer without a timecode queue are
    // not queued, but still poke the writing thread.
    w.addSampleBuffer(QLNTimeValue(10, 25, false).createTimecodeSampleBufferWithPTS(kCMTimeZero, nullptr), 0);
    EXPECT_EQ(w.starts.load(), 1);
    EXPECT_EQ(w.totalEnqueuedTimecodes(), 0u);
}

TEST(QLNBaseFileWriterQueueing, ADecodeTimeGapIsReportedAndTheFrameStillQueued)
{
    RecordingDelegate d;
    TestWriter w;
    w.setDelegate(&d);
    w.setup();
    // Frame numbers 0, 1, 3: the first step is one frame long and stays silent, the second is
    // 2000/25000, twice the frame duration, and is reported.
    w.addSampleBuffer(videoSample("a", 0), 0);
    w.addSampleBuffer(videoSample("b", 1), 0);
    EXPECT_TRUE(d.messagesCopy().empty());
    w.addSampleBuffer(videoSample("c", 3), 0);
    const auto m = d.messagesCopy();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].text, "DTS from {1000/25000 = 0.040} to {3000/25000 = 0.120} delta {2000/25000 = 0.080}");
    // Level 3 and not shown, unlike the level 0 of the message for a sample added before setup().
    EXPECT_EQ(m[0].level, 3);
    EXPECT_FALSE(m[0].show);
    EXPECT_EQ(w.videoBufferQueue()->bufferCount(), 3);
}

TEST(QLNBaseFileWriterQueueing, TimecodeValuesAreKeptOldestFirst)
{
    TestWriter w;
    w.setup();
    EXPECT_FALSE(w.firstTimecode());
    w.removefirstTimecodeFromArray(); // empty: nothing happens
    for (int i = 0; i < 3; ++i)
        w.addTimecodeValue(QLNTimeValue(100 + i, 25, false));
    // The array count is what is held now; the total is a running figure of what was added.
    EXPECT_EQ(w.timecodeArrayCount(), 3);
    EXPECT_EQ(w.totalEnqueuedTimecodes(), 3u);
    EXPECT_EQ(w.firstTimecode()->frameNumber(), 100);
    w.removefirstTimecodeFromArray();
    EXPECT_EQ(w.firstTimecode()->frameNumber(), 101);
}

// Data rates: linear PCM is bytes per packet × sample rate whatever the frame duration; the
// video part is the bit rate, or the largest frame × the rounded frame rate.
TEST(QLNBaseFileWriterDataRate, TableOfAudioAndVideoRates)
{
    // fd is the frame duration, videoBitRate is in bits per second, maxFrame in bytes, and
    // expected in bytes per second.
    struct Case {
        uint32_t channels, bits;
        MediaTime fd;
        double videoBitRate;
        uint64_t maxFrame;
        double expected;
    };
    // 30000/1001 is 29.97 and 60000/1001 is 59.94; the rate calculation rounds them to 30 and 60.
    const MediaTime f25 = MediaTime::make(1000, 25000), f2997 = MediaTime::make(1001, 30000),
                    f5994 = MediaTime::make(1001, 60000), f50 = MediaTime::make(1, 50);
    // Two channels of 3 bytes at 48000 Hz give 288000. A zero bit rate and zero frame size add
    // nothing. Where both are set the bit rate wins: 147e6 / 8 = 18375000, not 500000 × 30 =
    // 15000000.
    const Case cases[] = {
        {2, 16, f25, 0, 0, 2 * 2 * 48000.0},
        {2, 24, f25, 0, 0, 2 * 3 * 48000.0},
        {8, 24, f2997, 0, 0, 8 * 3 * 48000.0},
        {16, 24, f5994, 0, 0, 16 * 3 * 48000.0},
        {16, 16, f50, 0, 0, 16 * 2 * 48000.0},
        {2, 24, f2997, 147e6, 500000, 2 * 3 * 48000.0 + 147e6 / 8},
        {2, 24, f2997, 0, 500000, 2 * 3 * 48000.0 + 500000.0 * 30},
        {2, 24, f5994, 0, 400000, 2 * 3 * 48000.0 + 400000.0 * 60},
        {2, 16, f25, 0, 1000, 2 * 2 * 48000.0 + 25000},
    };
    for (const Case& c : cases) {
        // A new writer for each row, because formats are added to a writer rather than replaced.
        TestWriter w;
        w.setNumberOfAudioTracks(1);
        w.addAudioFormatDescription(pcmFormat(c.channels, c.bits));
        w.setFrameDuration(c.fd);
        w.setVideoBitRate(c.videoBitRate);
        w.setMaxVideoFrameSize(c.maxFrame);
        w.setup();
        EXPECT_DOUBLE_EQ(w.bytesPerSecond(), c.expected)
            << c.channels << "ch " << c.bits << "bit " << c.fd.value << "/" << c.fd.timescale;
    }
}

TEST(QLNBaseFileWriterDataRate, AACUsesTheCookiesAverageBitRateAndBadCookiesAddNothing)
{
    // No bytes per packet are given, so the linear PCM formula has nothing to work with and the
    // rate must come from the cookie.
    auto asbd = AudioStreamBasicDescription{};
    asbd.mSampleRate = 48000, asbd.mFormatID = kAudioFormatMPEG4AAC, asbd.mChannelsPerFrame = 2,
    asbd.mFramesPerPacket = 1024;
    const QByteArray good = esdsCookie(256000);
    // 256000 bit/s is 32000 bytes per second. mid(7) drops the ES header; cutting 10 of 27 bytes
    // leaves 17, which ends before the average bit rate begins at byte 18. An unusable cookie
    // gives 0.
    const std::pair<QByteArray, double> cases[] = {
        {good, 32000},
        {good.mid(7), 32000},                 // begins at the decoder configuration
        {good.left(good.size() - 10), 0},     // cut inside the configuration
        {QByteArray::fromHex("05021190"), 0}, // another tag
        {QByteArray::fromHex("03"), 0},
        {QByteArray(), 0},
        {QByteArray(64, char(0x80)), 0},
    };
    for (const auto& [cookie, expected] : cases) {
        TestWriter w;
        w.setNumberOfAudioTracks(1);
        w.addAudioFormatDescription(FormatDescription::createAudio(asbd, nullptr, cookie));
        w.setup();
        EXPECT_EQ(w.bytesPerSecond(), expected) << cookie.toHex().toStdString();
    }
}

TEST(QLNBaseFileWriterFigures, BufferUsageAndWritingSpeed)
{
    // 15 s of video is half and 45 s is full, which fits a full scale of 30 s with a cap at 1.
    for (auto [seconds, expected] : {std::pair{15, 0.5}, {45, 1.0}, {0, 0.0}}) {
        TestWriter w;
        w.setup();
        for (int i = 0; i < seconds * 25; ++i)
            w.addSampleBuffer(videoSample("f", i), 0);
        EXPECT_DOUBLE_EQ(w.bufferUsage(), expected) << seconds;
        EXPECT_DOUBLE_EQ(w.videoBufferQueueDuration(), seconds);
    }
    TestWriter w;
    w.setMaxVideoFrameSize(40000); // 1 MB/s at 25 fps
    w.setup();
    // No writing has been timed yet, so the figure is 0.
    EXPECT_EQ(w.writingSpeed(), 0);
    // One second for 4000000 bytes, where the stream needs 1000000 per second: a quarter of real
    // time, 0.25.
    w.addWritingTime(1.0, 4000000);
    EXPECT_DOUBLE_EQ(w.writingSpeed(), 0.25);
    EXPECT_DOUBLE_EQ(w.writingSpeed(), 0.25); // nothing written since: the same figure
    // Reading the speed began a new measurement. This write alone gives 1000000 / 500000 = 2,
    // capped to 1; averaged with the earlier write it would be about 0.44.
    w.addWritingTime(1.0, 500000);
    EXPECT_DOUBLE_EQ(w.writingSpeed(), 1.0); // capped
}

TEST(QLNBaseFileWriterFigures, SegmentDurationRounding)
{
    struct Case {
        MediaTime fd;
        double audioRate; // 0: no audio
        int32_t gop;
        MediaTime in;
        int64_t expected;
    };
    // Durations go up to whole steps of frames. At 1001/30000 one frame is 1601.6 audio samples,
    // so the step is five frames, 5005 units or 8008 samples: 2700000000 rises to 539461 × 5005 =
    // 2700002305, and 5005 stays. At 25 fps a step is one frame, so 2500 becomes 3000. A GOP joins
    // by least common multiple: 5 and 12 give 60 frames, 60060, while 5 and 10 give 10 frames,
    // 10010.
    const Case cases[] = {
        {MediaTime::make(1001, 30000), 48000, 0, MediaTime::make(90000LL * 30000, 30000), 2700002305},
        {MediaTime::make(1001, 30000), 48000, 0, MediaTime::make(5005, 30000), 5005},
        {MediaTime::make(1000, 25000), 44100, 0, MediaTime::make(2500, 25000), 3000},
        {MediaTime::make(1000, 30000), 44100, 0, MediaTime::make(1000, 30000), 5000},
        {MediaTime::make(1000, 30000), 48000, 0, MediaTime::make(1500, 30000), 2000},
        {MediaTime::make(1001, 30000), 48000, 12, MediaTime::make(1001, 30000), 60060},
        {MediaTime::make(1001, 60000), 48000, 10, MediaTime::make(1001, 60000), 10010},
    };
    for (const Case& c : cases) {
        TestWriter w;
        w.setFrameDuration(c.fd);
        w.setGopSize(c.gop);
        if (c.audioRate > 0) {
            w.setNumberOfAudioTracks(1);
            w.addAudioFormatDescription(pcmFormat(2, 16, c.audioRate));
        }
        // Needs the frame duration, GOP size and audio format set beforehand, but not setup().
        const MediaTime r = w.roundedDurationToAvoidFractionalAudioIssuesFromDuration(c.in);
        EXPECT_EQ(r.value, c.expected) << c.fd.value << "/" << c.fd.timescale << " gop " << c.gop;
        // The answer keeps the timescale of the duration passed in.
        EXPECT_EQ(r.timescale, c.in.timescale);
    }
}

TEST(QLNBaseFileWriterText, ErrorTextsAndTheSegmentReport)
{
    // These texts are compared literally, so a change of wording has to be made here too. An
    // unlisted code falls back to a text that contains its number.
    EXPECT_EQ(QLNBaseFileWriter::stringForError(ENOSPC), "There is no space left on the destination volume");
    EXPECT_EQ(QLNBaseFileWriter::stringForError(EIO),
              "An unrecoverable output error occured on the destination volume");
    EXPECT_EQ(QLNBaseFileWriter::stringForError(ENXIO), "The destination volume is not available anymore");
    EXPECT_EQ(QLNBaseFileWriter::stringForError(ETIMEDOUT), "The destination volume timed out");
    EXPECT_EQ(QLNBaseFileWriter::stringForError(ECANCELED), "Writing operation has been cancelled");
    EXPECT_EQ(QLNBaseFileWriter::stringForError(12345), "An unknown error (12345) occured");
    EXPECT_FALSE(QLNBaseFileWriter::isPathOnXsan(QDir::tempPath()));

    TestWriter w;
    w.setSourceName("Cam 1");
    w.setNumberOfAudioTracks(1);
    w.addAudioFormatDescription(pcmFormat());
    w.setVideoFormatDescription(videoFormat());
    w.setup();
    const QString empty = w.segmentReportString();
    // Labels are padded to 40 columns: "Source Name:" has 12 characters, so 28 spaces come before
    // the value.
    EXPECT_TRUE(empty.contains("\nSource Name:" + QString(40 - 12, ' ') + "Cam 1"));
    EXPECT_TRUE(empty.contains("\nFrame Size:" + QString(40 - 11, ' ') + "1920x1080"));
    EXPECT_TRUE(empty.contains("25.000 FPS"));
    // With nothing queued the report leaves out the queue sections.
    EXPECT_FALSE(empty.contains("Queue"));
    auto frame = videoSample("f", 0);
    // Set before queueing; it is what makes the report say that the next buffer starts a new
    // segment.
    frame->setSampleAttachment(0, "StartNewSegment", true);
    w.addSampleBuffer(frame, 0);
    const QString full = w.segmentReportString();
    EXPECT_TRUE(full.contains("Video Queue Remaining Samples:"));
    EXPECT_TRUE(
        full.contains("Duration: {1000/25000 = 0.040} (1) next sample buffer is starting a new segment"));
    // The audio track is listed although no audio was added, while captions, which have no track
    // here, are left out.
    EXPECT_TRUE(full.contains("Audio Queue [0] Remaining Samples:"));
    EXPECT_FALSE(full.contains("CC Queue"));
}

// Segment names: counters against repeats and clashes, folders made on the way.
TEST(QLNBaseFileWriterNaming, SegmentNamesCountersAndFolders)
{
    QTemporaryDir dir;
    RecordingDelegate d;
    // Starts n segments and returns their paths relative to the destination. The destination is
    // read after each start, as the writer may have moved it to another folder.
    auto names = [&](TestWriter& w, int n) {
        QStringList out;
        for (int i = 0; i < n; ++i) {
            w.startNewSegment();
            out << QDir(w.destinationPath()).relativeFilePath(w.currentSegmentPath());
            // Leaves an empty file at the path, so the next segment meets a real file as well as a
            // repeated name.
            QFile(w.currentSegmentPath()).open(QIODevice::WriteOnly);
        }
        return out;
    };
    {
        TestWriter w;
        w.setDelegate(&d);
        w.useExtension("mov");
        w.setDestinationPath(dir.filePath("a"));
        w.setFileName("Cam A");
        EXPECT_EQ(names(w, 3), QStringList({"Cam A.mov", "Cam A 2.mov", "Cam A 3.mov"}));
    }
    // A file already there is stepped around, also inside a sub-folder the name holds.
    for (const QString& name : {QStringLiteral("Cam A"), QStringLiteral("day1/Cam A")}) {
        // Each pass has its own folder, so files from one case cannot change the counters of
        // another.
        const QString folder = dir.filePath(name.contains('/') ? "e" : "b");
        // For "day1/Cam A" this makes the sub-folder day1. A plain name has the path ".", so just
        // the folder itself is made.
        QDir(folder).mkpath(QFileInfo(name).path());
        // Takes the bare name before the writer does, so its first segment is already number 2.
        QFile(QDir(folder).filePath(name + ".mov")).open(QIODevice::WriteOnly);
        TestWriter w;
        w.setDelegate(&d);
        w.useExtension("mov");
        w.setDestinationPath(folder);
        w.setFileName(name);
        const QString sub = name.contains('/') ? QStringLiteral("day1/") : QString();
        EXPECT_EQ(names(w, 2), QStringList({sub + "Cam A 2.mov", sub + "Cam A 3.mov"}));
    }
    {
        TestWriter w;
        w.setDelegate(&d);
        w.useExtension("mov");
        w.setDestinationPath(dir.filePath("c"));
        // The tokens hold no counter, so repeats are told apart by an appended number, as with a
        // plain name.
        w.setTokens(QVariantList{"Show"});
        EXPECT_EQ(names(w, 3), QStringList({"Show.mov", "Show 2.mov", "Show 3.mov"}));
    }
    {
        QFile(dir.filePath("plain")).open(QIODevice::WriteOnly); // a file where a folder should go
        TestWriter w;
        w.setDelegate(&d);
        w.useExtension("mov");
        w.setDestinationPath(dir.filePath("plain/sub"));
        w.setFileName("X");
        w.startNewSegment();
        // A file blocks the folder "plain", so that part of the path becomes "plain 1" and the
        // rest, "sub", is kept below it.
        EXPECT_EQ(w.currentSegmentPath(), dir.filePath("plain 1/sub/X.mov"));
        EXPECT_TRUE(QFileInfo(dir.filePath("plain 1/sub")).isDir());
        // One segment was started and the number already reads 2.
        EXPECT_EQ(w.segmentNumber(), 2u);
    }
    // Clashes and the replaced folder are settled without a message to the delegate.
    EXPECT_TRUE(d.messagesCopy().empty());
}

// A plain file name is used as the operator typed it, sub-folders included, but a control
// character never reaches the file system: it becomes "_", as in a token-built name.
TEST(QLNBaseFileWriterNaming, PlainNamesLoseControlCharacters)
{
    QTemporaryDir dir;
    RecordingDelegate d;
    // Each control character becomes one "_", so "\there\r" gives two. Of an escape sequence just
    // the ESC byte is replaced and "[0m" stays. 0x7f counts as a control character; the slash
    // still separates folders, and accented letters and the dash are kept.
    const struct {
        QString name;
        QString file; // below the destination folder
    } cases[] = {
        {QStringLiteral("a\nb"), QStringLiteral("a_b.mov")},
        {QStringLiteral("tab\there\r"), QStringLiteral("tab_here_.mov")},
        {QStringLiteral("esc\x1b[0m"), QStringLiteral("esc_[0m.mov")},
        {QStringLiteral("del") + QChar(0x7f), QStringLiteral("del_.mov")},
        {QStringLiteral("day 1/cam\n2"), QStringLiteral("day 1/cam_2.mov")},
        {QStringLiteral("Caméra – A"), QStringLiteral("Caméra – A.mov")},
    };
    for (const auto& c : cases) {
        TestWriter w;
        w.setDelegate(&d);
        w.useExtension("mov");
        // The rows share one folder, so each expected name must be different or a counter could be
        // added to it.
        w.setDestinationPath(dir.path());
        w.setFileName(c.name);
        w.startNewSegment();
        EXPECT_EQ(w.currentSegmentPath(), dir.filePath(c.file)) << c.name.toStdString();
    }
    EXPECT_TRUE(d.messagesCopy().empty());
}
