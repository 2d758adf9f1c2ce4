// Recordings whose volume fails the writer for good: one that stalls until the writer gives up
// ("Writing is too slow"), one that fills up. The input engine's frame index, in memory and in the
// "ts2", names only frames the movie holds (ffprobe's packets, ffmpeg's decode), the play head
// finds nothing past them, and the next recording follows the last frame on disk.
#include "InputEngineMoviePeer.h"
#include "InputEngineTestSupport.h"
#include "recorder/writers/QLNAsyncWriter.h"
#include "recorder/writers/QLNQuickTimeFileWriter.h"

#include <condition_variable>
#include <unistd.h>

using namespace inputtest;

namespace
{

// Writes go through until `passBytes` are on disk. Past them a stalling volume hangs every write
// until released (a released write fails: it never caught up); a full one writes what still fits,
// then refuses with ENOSPC.
struct FailingVolume {
    enum Kind { Stalls, Fills };
    FailingVolume(Kind k, uint64_t pass) : kind(k), passBytes(pass) {}
    static QLNAsyncWriter::Hooks hooks(const std::shared_ptr<FailingVolume>& volume)
    {
        return {[volume](int fd, const void* buffer, size_t length) -> ssize_t {
                    std::unique_lock lk(volume->lock);
                    if (volume->written < volume->passBytes) {
                        const size_t n = std::min<uint64_t>(length, volume->passBytes - volume->written);
                        volume->written += n;
                        lk.unlock();
                        return ::write(fd, buffer, n);
                    }
                    if (volume->kind == Stalls) {
                        volume->changed.wait(lk, [&] { return volume->released; });
                        errno = EIO;
                    } else {
                        errno = ENOSPC;
                    }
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

    const Kind kind;
    const uint64_t passBytes;
    std::mutex lock;
    std::condition_variable changed;
    uint64_t written = 0;
    bool released = false;
};

class WriterStopTest : public InputEngineTest
{
protected:
    // Records on the volume until its writer stops with `message`, checks what the engine kept,
    // then records on a sound volume and checks the whole movie and index.
    void recordUntilTheWriterStopsThenResume(FailingVolume::Kind kind, const QString& message);
};

} // namespace

void WriterStopTest::recordUntilTheWriterStopsThenResume(FailingVolume::Kind kind, const QString& message)
{
    if (!peer::havePrograms({"ffprobe", "ffmpeg", "/usr/bin/python3"}))
        GTEST_SKIP() << "peer programs missing";
    newSession();
    Engine* e = engineForInput(0);
    ASSERT_TRUE(e);
    // About two seconds of 1080p50 proxy with 16 channels reach the disk.
    const auto volume = std::make_shared<FailingVolume>(kind, 40'000'000);
    e->recorder().setAsyncWriterHooks(FailingVolume::hooks(volume));
    record({e});

    ASSERT_TRUE(waitFor([&] { return e->recordingStoppedBecauseOfError(); }, 120)) << log.all().toStdString();
    EXPECT_EQ(log.count(message, 0), 1) << log.all().toStdString();
    ASSERT_TRUE(waitFor([&] { return e->status() == 0; }, 30));
    e->syncWithWorkQueue(); // the frames captured until the recorder stopped
    // Only now does the hung write return: until here nothing on the main thread, which runs the
    // waits above, may wait for it (the writer's release did, and this test hung).
    volume->release();

    const uint64_t lastOnDisk = e->files().readerLastWrittenFrameNumber();
    ASSERT_NE(lastOnDisk, Engine::kNoFrame);
    ASSERT_GE(lastOnDisk, 49u);
    const QString movie = e->files().recordingFileURL().toLocalFile();
    const QString ts2 = e->timeStampedFramesURL().toLocalFile();
    {
        SCOPED_TRACE("after the stop");
        EXPECT_EQ(e->fileRecordingFrameIndex(), lastOnDisk + 1);
        EXPECT_EQ(e->frameIndex().waitingCount(), 0u);
        // Memory holds the frames on disk and none of those captured while the volume failed.
        EXPECT_EQ(e->frameIndex().count(), lastOnDisk + 1);
        ASSERT_TRUE(e->frameIndex().last());
        EXPECT_EQ(e->frameIndex().last()->fileRecordingFrameNumber(), lastOnDisk);
        EXPECT_FALSE(e->frameForFileRecordingFrameNumber(lastOnDisk + 1));
        // A time a second past the last frame on disk (live pictures still come) names that frame.
        const engines::QLNTimeStampedFrameRef lastRecord = e->frameIndex().last();
        ASSERT_TRUE(waitFor(
            [&] {
                const engines::QLNTimeStampedFrameRef live = e->lastReceivedFrame();
                return live && live->tsFrameNumber() > lastRecord->tsFrameNumber() + 50;
            },
            30));
        EXPECT_EQ(e->fileFrameNumberForTimeStamp(e->lastReceivedFrame()->timeStamp()), lastOnDisk);

        const QJsonObject c = checkIndex(ts2, movie, e->frameDurationInSeconds());
        EXPECT_EQ(c.value(q("records")).toInteger(), qint64(lastOnDisk + 1));
        EXPECT_EQ(c.value(q("bad")).toInt(), 0) << c.value(q("first")).toString().toStdString();
        EXPECT_TRUE(decodesFrame(movie, int(lastOnDisk)));
    }

    // The next recording continues the movie after its last frame on disk, on a volume that keeps up.
    e->recorder().setAsyncWriterHooks({});
    ASSERT_TRUE(e->startRecording({session->recordingSettings()}));
    ASSERT_TRUE(waitFor([&] { return e->files().readerLastWrittenFrameNumber() >= lastOnDisk + 100; }, 60))
        << log.all().toStdString();
    stop({e});
    EXPECT_EQ(e->files().recordingFileURL().toLocalFile(), movie);
    expectIndexMatchesMovie(*e);
    ASSERT_TRUE(e->frameIndex().last());
    EXPECT_EQ(e->frameIndex().last()->fileRecordingFrameNumber() + 1, e->frameIndex().count());
    EXPECT_TRUE(decodesFrame(movie, int(e->frameIndex().count()) - 1));
    EXPECT_EQ(log.count(q("skipped")), 0) << log.all().toStdString();
}

// Thirty seconds of media waiting for a hung volume stop the destination.
TEST_F(WriterStopTest, AWriterStoppedForSlownessLeavesOnlyFramesOnDiskAndTheNextRecordingFollowsThem)
{
    recordUntilTheWriterStopsThenResume(
        FailingVolume::Stalls, q("Error: Writing is too slow... As a result, the destination will stop."));
}

TEST_F(WriterStopTest, AFullVolumeLeavesOnlyFramesOnDiskAndTheNextRecordingFollowsThem)
{
    recordUntilTheWriterStopsThenResume(FailingVolume::Fills,
                                        q("Error: There is no space left on the destination volume. As a "
                                          "result, the destination will stop."));
}

// The movie a resumed recording appends to cannot be opened (a folder took its place): the
// recording ends at once, and once the movie is back the next one still follows its last frame.
TEST_F(WriterStopTest, AResumedMovieThatCannotBeOpenedLeavesTheIndexAsItWas)
{
    if (!peer::havePrograms({"ffprobe", "/usr/bin/python3"}))
        GTEST_SKIP() << "peer programs missing";
    newSession();
    Engine* e = engineForInput(0);
    ASSERT_TRUE(e);
    ASSERT_NO_FATAL_FAILURE(recordFrames(e, 100));
    stop({e});
    const QString movie = e->files().recordingFileURL().toLocalFile();
    const QString aside = movie + q(".aside");
    ASSERT_TRUE(QFile::rename(movie, aside));
    ASSERT_TRUE(QDir().mkdir(movie));

    ASSERT_TRUE(e->startRecording({session->recordingSettings()}));
    const uint64_t resumeAt = e->fileRecordingFrameIndex();
    ASSERT_TRUE(waitFor([&] { return e->recordingStoppedBecauseOfError() && e->status() == 0; }, 60))
        << log.all().toStdString();
    e->syncWithWorkQueue();
    EXPECT_EQ(e->fileRecordingFrameIndex(), resumeAt);
    EXPECT_EQ(e->frameIndex().count(), resumeAt);
    EXPECT_EQ(e->frameIndex().waitingCount(), 0u);

    ASSERT_TRUE(QDir().rmdir(movie));
    ASSERT_TRUE(QFile::rename(aside, movie));
    ASSERT_TRUE(e->startRecording({session->recordingSettings()}));
    ASSERT_TRUE(waitFor([&] { return e->files().readerLastWrittenFrameNumber() >= resumeAt + 75; }, 60))
        << log.all().toStdString();
    stop({e});
    expectIndexMatchesMovie(*e);
}

namespace
{

// A volume whose first write hangs until released; later writes go through, or, once released
// with failLater, fail as a storage that never came back.
struct HeldFirstWrite {
    QLNAsyncWriter::Hooks hooks()
    {
        return {[this](int fd, const void* buffer, size_t length) -> ssize_t {
                    std::unique_lock lk(lock);
                    entered = true;
                    changed.wait(lk, [&] { return released; });
                    if (failLater) {
                        errno = EIO;
                        return -1;
                    }
                    lk.unlock();
                    return ::write(fd, buffer, length);
                },
                {}};
    }
    bool hasEntered()
    {
        std::lock_guard lk(lock);
        return entered;
    }
    void release()
    {
        std::lock_guard lk(lock);
        released = true;
        changed.notify_all();
    }

    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    bool failLater = false;
};

const QString kWroteNoFrame = q("wrote no frame in 3 s: the recording stops.");

} // namespace

// A writer that never gets a frame to its file stops as failed once it has been handed 3 s of
// frames, long before its backlog bound would: one shown line naming the input and its movie, the
// input's warning, an index with no record; the other input records on, whole.
TEST_F(WriterStopTest, AWriterThatWritesNoFrameIn3SecondsStopsAsFailedAndTheOtherInputRecordsOn)
{
    if (!peer::havePrograms({"ffprobe", "ffmpeg", "/usr/bin/python3"}))
        GTEST_SKIP() << "peer programs missing";
    newSession();
    Engine* held = engineForInput(0);
    Engine* other = engineForInput(1);
    ASSERT_TRUE(held && other);
    HeldFirstWrite volume;
    volume.failLater = true;
    held->recorder().setAsyncWriterHooks(volume.hooks());
    record({held, other});

    const bool stopped =
        waitFor([&] { return held->recordingStoppedBecauseOfError() && held->status() == 0; }, 60);
    const uint64_t otherAtStop = other->files().readerLastWrittenFrameNumber();
    EXPECT_TRUE(stopped) << log.all().toStdString();
    EXPECT_EQ(log.count(kWroteNoFrame, 0), 1) << log.all().toStdString();
    EXPECT_EQ(log.count(q("Writing is too slow")), 0) << log.all().toStdString();
    const QString line = held->warningString();
    EXPECT_TRUE(line.contains(kWroteNoFrame)) << line.toStdString();
    EXPECT_TRUE(line.contains(held->displayName())) << line.toStdString();
    EXPECT_TRUE(line.contains(QDir(dir.path()).absolutePath())) << line.toStdString();
    EXPECT_FALSE(other->hasWarnings()) << other->warningString().toStdString();

    // The other input goes on recording well past the stop.
    EXPECT_EQ(other->status(), 1);
    EXPECT_TRUE(waitFor(
        [&] {
            const uint64_t n = other->files().readerLastWrittenFrameNumber();
            return n != Engine::kNoFrame && (otherAtStop == Engine::kNoFrame || n >= otherAtStop + 100);
        },
        60))
        << log.all().toStdString();
    held->syncWithWorkQueue();
    EXPECT_EQ(held->files().readerLastWrittenFrameNumber(), Engine::kNoFrame);
    EXPECT_EQ(held->frameIndex().count(), 0u);
    EXPECT_EQ(held->frameIndex().waitingCount(), 0u);
    // Only now may the hung write return (nothing above waited for it).
    volume.release();

    stop({other});
    EXPECT_EQ(other->status(), 0);
    EXPECT_FALSE(other->recordingStoppedBecauseOfError());
    expectIndexMatchesMovie(*other);
    EXPECT_EQ(log.count(kWroteNoFrame), 1) << log.all().toStdString();
}

// A first write that takes its time but lands with a second of frames handed is not a writer that
// writes nothing: the recording goes on and its movie is whole.
TEST_F(WriterStopTest, AWriterSlowToWriteItsFirstFrameWithinTheBoundRecordsOn)
{
    if (!peer::havePrograms({"ffprobe", "ffmpeg", "/usr/bin/python3"}))
        GTEST_SKIP() << "peer programs missing";
    newSession();
    Engine* e = engineForInput(0);
    ASSERT_TRUE(e);
    HeldFirstWrite volume;
    e->recorder().setAsyncWriterHooks(volume.hooks());
    record({e});
    const double bound = Engine::kFirstWriteBoundSeconds;
    const bool handed = waitFor(
        [&] {
            const std::shared_ptr<QLNQuickTimeFileWriter> w = e->quickTimeFileWriter();
            return volume.hasEntered() && w &&
                   double(w->totalEnqueuedVideoSampleBuffers()) * e->frameDurationInSeconds() >= bound / 3;
        },
        60);
    volume.release();
    ASSERT_TRUE(handed) << log.all().toStdString();

    ASSERT_TRUE(waitFor(
        [&] {
            const uint64_t n = e->files().readerLastWrittenFrameNumber();
            return e->status() != 1 ||
                   (n != Engine::kNoFrame && n >= uint64_t(2 * bound / e->frameDurationInSeconds()));
        },
        60))
        << log.all().toStdString();
    EXPECT_EQ(e->status(), 1) << log.all().toStdString();
    EXPECT_FALSE(e->recordingStoppedBecauseOfError());
    EXPECT_EQ(log.count(kWroteNoFrame), 0) << log.all().toStdString();
    stop({e});
    expectIndexMatchesMovie(*e);
}
