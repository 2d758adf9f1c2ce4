// A recording whose volume stalls until the writer gives up ("Writing is too slow"): the input
// engine's frame index, in memory and in the "ts2", names only frames the movie holds (ffprobe's
// packets, ffmpeg's decode), the play head finds nothing past them, and the next recording
// follows the last frame on disk.
#include "InputEngineMoviePeer.h"
#include "InputEngineTestSupport.h"
#include "recorder/writers/QLNAsyncWriter.h"

#include <condition_variable>
#include <unistd.h>

using namespace inputtest;

namespace
{

// Writes go through until `passBytes` are on disk; then they hang until released, and a released
// write fails (the volume never caught up).
struct StallingVolume {
    explicit StallingVolume(uint64_t pass) : passBytes(pass) {}
    static QLNAsyncWriter::Hooks hooks(const std::shared_ptr<StallingVolume>& volume)
    {
        return {[volume](int fd, const void* buffer, size_t length) -> ssize_t {
                    std::unique_lock lk(volume->lock);
                    if (volume->written < volume->passBytes) {
                        volume->written += length;
                        lk.unlock();
                        return ::write(fd, buffer, length);
                    }
                    volume->changed.wait(lk, [&] { return volume->released; });
                    errno = EIO;
                    return -1;
                },
                {}};
    }
    void release()
    {
        std::lock_guard lk(lock);
        released = true;
        changed.notify_all();
    }

    std::mutex lock;
    std::condition_variable changed;
    const uint64_t passBytes;
    uint64_t written = 0;
    bool released = false;
};

} // namespace

TEST_F(InputEngineTest, AWriterStoppedForSlownessLeavesOnlyFramesOnDiskAndTheNextRecordingFollowsThem)
{
    if (!peer::havePrograms({"ffprobe", "ffmpeg", "/usr/bin/python3"}))
        GTEST_SKIP() << "peer programs missing";
    newSession();
    Engine* e = engineForInput(0);
    ASSERT_TRUE(e);
    // About three seconds of 1080p50 proxy with 16 channels reach the disk; then it stalls.
    const auto volume = std::make_shared<StallingVolume>(20'000'000);
    e->recorder().setAsyncWriterHooks(StallingVolume::hooks(volume));
    record({e});

    // Thirty seconds of media waiting stop the destination.
    ASSERT_TRUE(waitFor([&] { return e->recordingStoppedBecauseOfError(); }, 120)) << log.all().toStdString();
    EXPECT_EQ(log.count(q("Error: Writing is too slow... As a result, the destination will stop."), 0), 1);
    ASSERT_TRUE(waitFor([&] { return e->status() == 0; }, 30));
    e->syncWithWorkQueue(); // the frames captured until the recorder stopped
    volume->release();

    const uint64_t lastOnDisk = e->readerLastWrittenFrameNumber();
    ASSERT_NE(lastOnDisk, Engine::kNoFrame);
    ASSERT_GE(lastOnDisk, 49u);
    const QString movie = e->recordingFileURL().toLocalFile();
    const QString ts2 = e->timeStampedFramesURL().toLocalFile();
    {
        SCOPED_TRACE("after the stop");
        EXPECT_EQ(e->fileRecordingFrameIndex(), lastOnDisk + 1);
        EXPECT_EQ(e->framesWaitingToBeWrittenCount(), 0u);
        // Memory holds the frames on disk and no frame captured while the volume hung.
        EXPECT_EQ(e->timeStampedFramesCount(), lastOnDisk + 1);
        ASSERT_TRUE(e->lastFrameRef());
        EXPECT_EQ(e->lastFrameRef()->fileRecordingFrameNumber(), lastOnDisk);
        EXPECT_FALSE(e->frameForFileRecordingFrameNumber(lastOnDisk + 1));
        // The play head asked for the newest frame received lands on the last one on disk.
        ASSERT_TRUE(e->lastReceivedFrame());
        EXPECT_GT(e->lastReceivedFrame()->tsFrameNumber(), e->lastFrameRef()->tsFrameNumber() + 50);
        EXPECT_EQ(e->fileFrameNumberForTimeStamp(e->lastReceivedFrame()->timeStamp()), lastOnDisk);

        const QJsonObject c = checkIndex(ts2, movie, e->frameDurationInSeconds());
        EXPECT_EQ(c.value(q("records")).toInteger(), qint64(lastOnDisk + 1));
        EXPECT_EQ(c.value(q("bad")).toInt(), 0) << c.value(q("first")).toString().toStdString();
        EXPECT_TRUE(decodesFrame(movie, int(lastOnDisk)));
    }

    // The next recording continues the movie after its last frame on disk, on a volume that keeps up.
    e->recorder().setAsyncWriterHooks({});
    ASSERT_TRUE(e->startRecording({session->recordingSettings()}));
    ASSERT_TRUE(waitFor([&] { return e->readerLastWrittenFrameNumber() >= lastOnDisk + 100; }, 60))
        << log.all().toStdString();
    stop({e});
    EXPECT_EQ(e->recordingFileURL().toLocalFile(), movie);
    const QJsonObject c = checkIndex(ts2, movie, e->frameDurationInSeconds());
    EXPECT_EQ(c.value(q("records")).toInt(), c.value(q("packets")).toInt());
    EXPECT_EQ(c.value(q("records")).toInteger(), qint64(e->timeStampedFramesCount()));
    EXPECT_EQ(c.value(q("bad")).toInt(), 0) << c.value(q("first")).toString().toStdString();
    ASSERT_TRUE(e->lastFrameRef());
    EXPECT_EQ(e->lastFrameRef()->fileRecordingFrameNumber() + 1, e->timeStampedFramesCount());
    EXPECT_TRUE(decodesFrame(movie, int(e->timeStampedFramesCount()) - 1));
    EXPECT_EQ(log.count(q("skipped")), 0) << log.all().toStdString();
}
