// The play head over the input engine's own recording: a test-signal input recorded through the
// session (the capture path, the frame index and the recording's read-back reader as the engine
// sets them up), asked while it records for the live frame, the frame 10 frames behind it and a
// frame 400 frames behind it (older than the 5 s live cache, so read back from the growing movie).
// The live and delayed frames are the ones asked for; every read-back picture equals ffmpeg's
// decode of the movie at the file frame its record names.
#include <QCryptographicHash>

#include "engines/input/tests/InputEngineTestSupport.h"
#include "engines/input/tests/PlayHeadTestSupport.h"

namespace inputtest
{

TEST_F(InputEngineTest, PlayHeadServesLiveDelayedAndReadBackFramesWhileRecording)
{
    if (!peer::havePrograms({"ffmpeg"}))
        GTEST_SKIP() << "ffmpeg missing";
    newSession();
    Engine* a = engineForInput(0);
    ASSERT_TRUE(a);
    record({a});
    // Longer than the live cache (5 s) and the 8 s read back.
    spin(10.0);

    struct ReadBack {
        uint64_t fileFrame;
        QString md5;
        uint32_t format;
        bool held;
    };
    std::vector<ReadBack> readBack;
    uint64_t pass = 1;
    const double fd = a->frameDurationInSeconds();
    for (int i = 0; i < 8; ++i) {
        const engines::QLNTimeStampedFrameRef last = a->lastFrameRef();
        ASSERT_TRUE(last);
        const uint64_t n = last->tsFrameNumber();
        const double t = last->timeStamp();
        SCOPED_TRACE(QStringLiteral("live frame %1").arg(n).toStdString());

        const playheadtest::Answer live = playheadtest::request(*a, t, 1, false, pass++);
        ASSERT_TRUE(live.answered && live.success && live.rendered);
        EXPECT_EQ(live.rendered->tsFrameNumber(), n);
        EXPECT_TRUE(live.rendered->videoSampleBuffer());

        const playheadtest::Answer delayed = playheadtest::request(*a, t - 10 * fd, 1, false, pass++);
        ASSERT_TRUE(delayed.answered && delayed.success && delayed.rendered);
        EXPECT_EQ(delayed.rendered->tsFrameNumber(), n - 10);
        EXPECT_TRUE(delayed.rendered->videoSampleBuffer());

        bool held = false;
        if (const engines::QLNTimeStampedFrameRef before =
                a->frameForFileRecordingFrameNumber(delayed.rendered->fileRecordingFrameNumber() - 390))
            held = before->tsFrameNumber() == n - 400 && before->videoSampleBuffer();
        const playheadtest::Answer old = playheadtest::request(*a, t - 400 * fd, 1, false, pass++);
        ASSERT_TRUE(old.answered && old.success && old.rendered);
        EXPECT_EQ(old.rendered->tsFrameNumber(), n - 400);
        ASSERT_TRUE(old.rendered->videoSampleBuffer());
        readBack.push_back(
            {old.rendered->fileFrameNumber(), playheadtest::pictureMD5(old.rendered->videoSampleBuffer()),
             uint32_t(old.rendered->videoSampleBuffer()->imageBuffer()->pixelFormatType()), held});
        spin(0.25);
    }
    stop({a});

    const QStringList sums = playheadtest::framemd5(a->recordingFileURL().toLocalFile());
    ASSERT_GT(sums.size(), 300);
    for (const ReadBack& r : readBack) {
        EXPECT_FALSE(r.held) << "older than the live cache: read back from the movie";
        ASSERT_LT(r.fileFrame, uint64_t(sums.size()));
        EXPECT_EQ(r.md5.toStdString(), sums[qsizetype(r.fileFrame)].toStdString())
            << "file frame " << r.fileFrame << " found at " << sums.indexOf(r.md5) << " format " << std::hex
            << r.format << " held " << r.held;
    }
}

} // namespace inputtest
