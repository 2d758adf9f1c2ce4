// The capture path and the frame index without a device or a writer: frames fed as a device
// delivers them, the writer's progress given as values, index files made and read here.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "engines/frames/QLNEnginesLog.h"
#include "engines/frames/QLNFrameIndexFile.h"
#include "engines/input/QLNInputEngineEnvironment.h"
#include "engines/input/QLNVantrelInputEngine.h"
#include "engines/input/tests/InputEngineUnitSupport.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestStrings.h"
#include "recorder/engine/QLNRecorderEngine.h"

using InputEngine = engines::QLNVantrelInputEngine;
using IndexFrame = engines::QLNTimeStampedFrame;
using engines::QLNTimeStampedFrameRef;

namespace
{

using inputunit::Lines;
using inputunit::StillInput;

struct IndexFixture {
    explicit IndexFixture(const char* mode = "1080i50")
    {
        UserDefaults::standardUserDefaults().setStorePath(dir.filePath(q("defaults.plist")));
        engines::QLNInputEngineEnvironment::setBackupFolderPath(dir.filePath(q("Backups")));
        engine = std::make_unique<InputEngine>(input, nullptr, nullptr);
        engine->setDisplayMode(QLNDisplayMode::displayModeWithName(q(mode)));
        engine->setEnabled(true);
    }
    ~IndexFixture()
    {
        engine.reset();
        engines::QLNInputEngineEnvironment::setBackupFolderPath(QString());
        UserDefaults::standardUserDefaults().setStorePath(QString());
    }
    // Frames of input stream times from..to-1 (without a clock the stream time is the input's).
    void feed(uint64_t from, uint64_t to)
    {
        for (uint64_t n = from; n < to; ++n)
            engine->videoInputDidProduceVideoBuffer(input.get(), nullptr, nullptr, nullptr, nullptr, 0, 0, n);
        engine->syncWithWorkQueue();
    }
    void setRecording(int32_t status) { engine->recorder().setStatusWithoutARecordingForTesting(status); }
    QString path(const char* name) const { return dir.filePath(q(name)); }
    // The index file beside a movie of this folder.
    void useIndexBesideMovie(const char* base = "Cam")
    {
        engine->files().setRecordingFileURL(QUrl::fromLocalFile(path(base) + q(".mov")), 25);
        InputEngine::WriterGeometry g;
        g.roundedFramePerSeconds = 25;
        g.segmentDurationInFrames = engine->loopDurationInFrames();
        engine->writerStartedFile(g, QUrl::fromLocalFile(path(base) + q(".mov")));
        engine->syncWithWorkQueue();
    }
    std::vector<QLNTimeStampedFrameRef> fileRecords(const char* base = "Cam") const
    {
        return engines::QLNFrameIndexFile::loadBinaryIndex(path(base) + q(".ts2"), q("test")).frames;
    }

    QTemporaryDir dir;
    Lines lines;
    std::shared_ptr<StillInput> input = std::make_shared<StillInput>("STILL-1");
    std::unique_ptr<InputEngine> engine;
};

} // namespace

TEST(InputEngineCapture, PausedStreamTimesAndLoopNumbering)
{
    IndexFixture f;
    f.engine->setLoopDurationInFrames(1800);
    f.setRecording(1);
    f.feed(0, 1801);
    ASSERT_EQ(f.engine->frameIndex().count(), 1801u);
    const QLNTimeStampedFrameRef r1799 = f.engine->frameForFileRecordingFrameNumber(1799);
    const QLNTimeStampedFrameRef r1800 = f.engine->frameForFileRecordingFrameNumber(1800);
    ASSERT_TRUE(r1799 && r1800);
    EXPECT_EQ(r1799->fileFrameNumber(), 1799u) << "the 1800th frame fills the last slot";
    EXPECT_EQ(r1800->fileFrameNumber(), 0u) << "the next one wraps";
    EXPECT_DOUBLE_EQ(r1800->timeStamp(), 1800 * 0.04);
    EXPECT_FALSE(r1800->smpteTimecode()) << "a frame without timecode gets none";

    // Paused: stamped and marked, no record, the recording indexes stay.
    f.setRecording(2);
    f.feed(1801, 1811);
    EXPECT_EQ(f.engine->frameIndex().count(), 1801u);
    EXPECT_EQ(f.engine->fileRecordingFrameIndex(), 1801u);
    const QLNIndexSet paused = f.engine->pausedFrameTimeStampIndexes();
    EXPECT_EQ(paused.count(), 10u);
    EXPECT_TRUE(paused.containsIndex(1801) && paused.containsIndex(1810));
    EXPECT_EQ(f.engine->lastReceivedFrame()->tsFrameNumber(), 1810u) << "a paused frame is still received";

    f.setRecording(1);
    f.feed(1811, 1812);
    const QLNTimeStampedFrameRef resumed = f.engine->frameIndex().last();
    EXPECT_EQ(resumed->tsFrameNumber(), 1811u);
    EXPECT_EQ(resumed->fileRecordingFrameNumber(), 1801u);
    EXPECT_EQ(resumed->fileFrameNumber(), 1u);
    EXPECT_FALSE(f.engine->pausedFrameTimeStampIndexes().containsIndex(1811));
}

// Frames fed far faster than the hand-off queue takes them: past its ring of slots the capture
// thread makes records itself, and every record still reaches the index in capture order.
// A stop takes the recording away before its status says stopped: frames seen in between went to
// no recording and get no record (the index would name frames past the movie's end).
TEST(InputEngineCapture, FramesNoRecordingTookGetNoRecordWhateverTheStatusSays)
{
    IndexFixture f;
    f.engine->recorder().setStatus(QLNRecorderStatusRecording);
    f.feed(0, 10);
    EXPECT_EQ(f.engine->frameIndex().count(), 0u);
    EXPECT_EQ(f.engine->fileRecordingFrameIndex(), 0u);
}

TEST(InputEngineCapture, FramesFasterThanTheHandOffKeepTheirOrder)
{
    IndexFixture f;
    f.setRecording(1);
    f.feed(0, 2000);
    ASSERT_EQ(f.engine->frameIndex().count(), 2000u);
    for (uint64_t n = 0; n < 2000; ++n) {
        const QLNTimeStampedFrameRef r = f.engine->frameForFileRecordingFrameNumber(n);
        ASSERT_TRUE(r) << n;
        ASSERT_EQ(r->tsFrameNumber(), n);
        ASSERT_EQ(r->fileFrameNumber(), n);
    }
    EXPECT_EQ(f.engine->frameIndex().last()->tsFrameNumber(), 1999u);
}

TEST(InputEngineCapture, ADisabledEngineStampsFramesButIndexesNone)
{
    IndexFixture f;
    f.engine->setEnabled(false);
    f.setRecording(1);
    f.feed(0, 5);
    EXPECT_EQ(f.engine->frameIndex().count(), 0u);
    EXPECT_EQ(f.engine->lastReceivedFrame()->tsFrameNumber(), 4u);
}

TEST(InputEngineFrameIndex, WholeSecondsReachTheFile)
{
    struct Step {
        uint64_t written;
        uint64_t readerLast;
        size_t recordsInFile;
    };
    // 25 frames a second: 24 written is no whole second yet; 49 writes the first second.
    const Step steps[] = {{24, InputEngine::kNoFrame, 0}, {49, 24, 25}, {50, 49, 50}};
    IndexFixture f;
    f.setRecording(1);
    f.feed(0, 60);
    f.useIndexBesideMovie();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.written);
        f.engine->writerWroteFrames(0, 25, s.written);
        f.engine->syncWithWorkQueue();
        EXPECT_EQ(f.engine->files().readerLastWrittenFrameNumber(), s.readerLast);
        const std::vector<QLNTimeStampedFrameRef> records = f.fileRecords();
        ASSERT_EQ(records.size(), s.recordsInFile);
        for (size_t i = 0; i < records.size(); ++i)
            EXPECT_EQ(records[i]->fileRecordingFrameNumber(), i);
    }
    EXPECT_EQ(f.engine->frameIndex().waitingCount(), 10u);
    EXPECT_EQ(f.engine->lastWrittenFileRecordingFrameNumber(), 49u);
}

TEST(InputEngineFrameIndex, ALoopKeepsTheNewestLoopInMemoryAndInTheRing)
{
    IndexFixture f;
    f.engine->setLoopDurationInFrames(250);
    f.setRecording(1);
    f.useIndexBesideMovie();
    for (uint64_t w = 250; w <= 1000; w += 250) {
        f.feed(w - 250, w);
        f.engine->writerWroteFrames(250, 25, w);
    }
    f.engine->syncWithWorkQueue();
    const std::vector<QLNTimeStampedFrameRef> memory = f.engine->frameIndex().copy();
    ASSERT_FALSE(memory.empty());
    EXPECT_EQ(memory.front()->fileRecordingFrameNumber(), 749u);
    EXPECT_EQ(memory.back()->fileRecordingFrameNumber(), 999u);
    EXPECT_DOUBLE_EQ(f.engine->oldestWrittenTimeStamp(), 749 * 0.04);
    // The file is a ring of one loop: slot k holds the newest frame of slot k.
    const std::vector<QLNTimeStampedFrameRef> ring = f.fileRecords();
    ASSERT_EQ(ring.size(), 250u);
    for (size_t k = 0; k < ring.size(); ++k) {
        EXPECT_EQ(ring[k]->fileFrameNumber(), k);
        EXPECT_EQ(ring[k]->fileRecordingFrameNumber(), 750 + k);
    }
}

TEST(InputEngineFrameIndex, RepeatedSlotsAndInvalidStreamTimesAreSkipped)
{
    IndexFixture f;
    const auto frame = [](uint64_t ts, uint64_t slot) {
        return IndexFrame::create(nullptr, nullptr, nullptr, std::nullopt, ts, ts * 0.04, slot, slot, 0, 0);
    };
    f.engine->addTimeStampedFrame(frame(1, 1), 1, true);
    f.engine->addTimeStampedFrame(frame(2, 1), 2, true);
    f.engine->addTimeStampedFrame(frame(3, 3), uint64_t(-5), true);
    f.engine->addTimeStampedFrame(frame(4, 4), uint64_t(InputEngine::kNotFound), true);
    EXPECT_EQ(f.engine->frameIndex().count(), 1u);
    EXPECT_EQ(f.lines.count(q("frame 1 skipped (same fileFrameNumber as previous frame)")), 1);
    EXPECT_EQ(f.lines.count(q("skipped (invalid frame number)")), 2);
}

// An input disabled while its recording ends: the records of the frames captured before the
// disable, and of the last partial second, reach the file with the writer's last report.
TEST(InputEngineFrameIndex, DisablingIndexesWhatTheWriterWroteAsAStopDoes)
{
    IndexFixture f;
    f.setRecording(1);
    f.useIndexBesideMovie();
    f.feed(0, 50);
    f.engine->writerWroteFrames(0, 25, 50);
    // Still on their way to the work queue when the input is disabled.
    for (uint64_t n = 50; n < 73; ++n)
        f.engine->videoInputDidProduceVideoBuffer(f.input.get(), nullptr, nullptr, nullptr, nullptr, 0, 0, n);
    f.setRecording(0);
    f.engine->setEnabled(false);
    // The file is complete: its last report counts every frame.
    f.engine->writerWroteFrames(0, 1, 73);
    f.engine->syncWithWorkQueue();
    const std::vector<QLNTimeStampedFrameRef> records = f.fileRecords();
    ASSERT_EQ(records.size(), 73u);
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i]->fileRecordingFrameNumber(), i);
    EXPECT_EQ(f.engine->frameIndex().count(), 73u);
    EXPECT_EQ(f.engine->frameIndex().waitingCount(), 0u);
    EXPECT_EQ(f.engine->lastWrittenFileRecordingFrameNumber(), 72u);
}
