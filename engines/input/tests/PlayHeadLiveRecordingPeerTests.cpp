// The play head over the input engine's own recording: a test-signal input recorded through the
// session (the capture path, the frame index and the recording's read-back reader as the engine
// sets them up), asked while it records for the live frame, the frame 10 frames behind it and a
// frame 400 frames behind it (older than the 5 s live cache, so read back from the growing movie).
// The live and delayed frames are the ones asked for; every read-back picture equals ffmpeg's
// decode of the movie at the file frame its record names.
#include <QCryptographicHash>
#include <algorithm>
#include <cstdlib>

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
    // A loaded machine can make the device skip frames: a request for a skipped stream time gets
    // the nearest record. How far the records near file frame `around` come to stream frame `target`.
    const auto nearestDistance = [&](uint64_t target, uint64_t around) {
        uint64_t best = UINT64_MAX;
        for (uint64_t r = around > 30 ? around - 30 : 0; r <= around + 30; ++r)
            if (const engines::QLNTimeStampedFrameRef f = a->frameForFileRecordingFrameNumber(r))
                best = std::min(best, uint64_t(std::llabs(int64_t(f->tsFrameNumber()) - int64_t(target))));
        return best;
    };
    const auto distance = [](const engines::QLNTimeStampedFrameRef& f, uint64_t target) {
        return uint64_t(std::llabs(int64_t(f->tsFrameNumber()) - int64_t(target)));
    };
    for (int i = 0; i < 8; ++i) {
        const engines::QLNTimeStampedFrameRef last = a->frameIndex().last();
        ASSERT_TRUE(last);
        const uint64_t n = last->tsFrameNumber();
        const double t = last->timeStamp();
        SCOPED_TRACE(QStringLiteral("live frame %1").arg(n).toStdString());

        const playheadtest::Answer live = playheadtest::request(*a, t, 1, false, pass++);
        ASSERT_TRUE(live.answered && live.success && live.rendered)
            << "answered " << live.answered << " success " << live.success << ": "
            << live.error.toStdString();
        EXPECT_EQ(live.rendered->tsFrameNumber(), n);
        EXPECT_TRUE(live.rendered->videoSampleBuffer());

        const playheadtest::Answer delayed = playheadtest::request(*a, t - 10 * fd, 1, false, pass++);
        ASSERT_TRUE(delayed.answered && delayed.success && delayed.rendered)
            << "answered " << delayed.answered << " success " << delayed.success << ": "
            << delayed.error.toStdString();
        EXPECT_EQ(distance(delayed.rendered, n - 10),
                  nearestDistance(n - 10, delayed.rendered->fileRecordingFrameNumber()))
            << "got " << delayed.rendered->tsFrameNumber();
        EXPECT_TRUE(delayed.rendered->videoSampleBuffer());

        bool held = false;
        if (const engines::QLNTimeStampedFrameRef before =
                a->frameForFileRecordingFrameNumber(delayed.rendered->fileRecordingFrameNumber() - 390))
            held = before->tsFrameNumber() == n - 400 && before->videoSampleBuffer();
        // A loaded machine can keep the writer seconds behind the capture: the frame is read back
        // once it is on disk.
        const double oldTime = t - 400 * fd;
        ASSERT_TRUE(playheadtest::waitFor([&] { return a->latestWrittenTimeStamp() >= oldTime + fd; }))
            << "the writer never reached the frame 400 behind live";
        const playheadtest::Answer old = playheadtest::request(*a, oldTime, 1, false, pass++);
        ASSERT_TRUE(old.answered && old.success && old.rendered)
            << "answered " << old.answered << " success " << old.success << ": " << old.error.toStdString();
        EXPECT_EQ(distance(old.rendered, n - 400),
                  nearestDistance(n - 400, old.rendered->fileRecordingFrameNumber()))
            << "got " << old.rendered->tsFrameNumber();
        ASSERT_TRUE(old.rendered->videoSampleBuffer());
        readBack.push_back(
            {old.rendered->fileFrameNumber(), playheadtest::pictureMD5(old.rendered->videoSampleBuffer()),
             uint32_t(old.rendered->videoSampleBuffer()->imageBuffer()->pixelFormatType()), held});
        spin(0.25);
    }
    stop({a});

    const QStringList sums = playheadtest::framemd5(a->files().recordingFileURL().toLocalFile());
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
