// The movie writer's writing loop goes idle between samples and is woken by the next one: a
// sample that arrives while a run is ending must still be written without waiting for another.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "recorder/writers/QLNAVFQuickTimeFileWriter.h"
#include "recorder/writers/assetwriter/tests/MovieTestSupport.h"

using namespace movietest;

TEST(MovieWriterWakeup, EverySampleIsWrittenWithoutAWakeUpFromTheNext)
{
    QTemporaryDir dir;
    const Media media = makeMedia(dir.path(), 1);
    ASSERT_EQ(media.frames.size(), 25u) << "ffmpeg with libx264 is needed";
    Delegate d;
    QLNAVFQuickTimeFileWriter w;
    w.setDelegate(&d);
    w.setDestinationPath(dir.path());
    w.setFileName(QStringLiteral("Wake"));
    w.setVideoFormatDescription(media.videoFormat);
    w.setFrameDuration(MediaTime::make(1000, 25000));
    w.setIsLongGOPFile(true);
    w.setGopSize(25);
    w.setup();

    // Each frame is pushed as soon as the previous one left the queue, which is while the run
    // that took it is still ending: the run must notice the new one.
    int stranded = 0;
    for (int64_t n = 0; n < 3000 && stranded == 0; ++n) {
        w.addTimecodeValue(QLNTimeValue(int32_t(90000 + n), 25, false));
        w.addSampleBuffer(videoSample(media, n), 0);
        // The session waits for two frames before anything is written.
        if (n < 1)
            continue;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!w.videoBufferQueue()->isEmpty() && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        if (!w.videoBufferQueue()->isEmpty())
            stranded = int(n);
    }
    EXPECT_EQ(stranded, 0) << "frame " << stranded << " waited for the next sample to be written";
    w.stopWriting();
    EXPECT_TRUE(waitFor([&] { return d.copy(d.written).size() == 1; })) << d.errors().toStdString();
    w.setDelegate(nullptr);
}
