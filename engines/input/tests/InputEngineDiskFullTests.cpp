// A destination that fills up: the writer's unrecoverable issue leaves the next indexes after
// the last frame known on disk, and an index batch the disk refuses is kept and written first
// once there is room again (a small tmpfs stands in for the full disk; skipped without mount).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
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
using engines::QLNTimeStampedFrameRef;

namespace
{

using inputunit::StillInput;

// An engine at 25 frames a second whose writer is played by the test: startFile, feed and written
// make the calls that a recording would cause, and each waits for the work queue, so a test can
// check the result right after. Defaults, backups and files live under one temporary folder, and
// log lines are collected for count.
struct DiskFullFixture {
    DiskFullFixture()
    {
        UserDefaults::standardUserDefaults().setStorePath(dir.filePath(q("defaults.plist")));
        engines::QLNInputEngineEnvironment::setBackupFolderPath(dir.filePath(q("Backups")));
        // Lines are kept as the level, a space and the text. The sink can be called from the
        // engine's work queue while the test reads, hence the lock. The sink it replaces is kept
        // for the destructor.
        previous = engines::setLogSink([this](const QString& text, qint64 level, bool) {
            std::lock_guard g(lock);
            lines << QStringLiteral("%1 %2").arg(level).arg(text);
        });
        engine = std::make_unique<InputEngine>(input, nullptr, nullptr);
        engine->setDisplayMode(QLNDisplayMode::displayModeWithName(q("1080i50")));
        engine->setEnabled(true);
        engine->recorder().setStatusWithoutARecordingForTesting(1);
    }
    // The order matters. The engine goes first, since it may still log into this fixture and hold
    // files open on the small disk, which would keep umount from working. The folder is deleted
    // only after this body, when the small disk is already off it.
    ~DiskFullFixture()
    {
        engine.reset();
        engines::setLogSink(previous);
        if (mounted)
            QProcess::execute(q("umount"), {mountPoint()});
        engines::QLNInputEngineEnvironment::setBackupFolderPath(QString());
        UserDefaults::standardUserDefaults().setStorePath(QString());
    }
    QString mountPoint() const { return dir.filePath(q("Small")); }
    // Mounting usually needs privileges. On failure this returns false, the test skips itself and
    // the destructor leaves umount out.
    bool mountSmallDisk()
    {
        QDir().mkpath(mountPoint());
        mounted = QProcess::execute(q("mount"), {q("-t"), q("tmpfs"), q("-o"), q("size=64k"), q("tmpfs"),
                                                 mountPoint()}) == 0;
        return mounted;
    }
    void startFile(const QString& movie)
    {
        engine->files().setRecordingFileURL(QUrl::fromLocalFile(movie), 25);
        InputEngine::WriterGeometry g;
        g.roundedFramePerSeconds = 25;
        engine->writerStartedFile(g, QUrl::fromLocalFile(movie));
        engine->syncWithWorkQueue();
    }
    // The range is half open: feed(0, 70) sends frames 0 to 69. The buffers are null, as only the
    // numbering and the index matter here.
    void feed(uint64_t from, uint64_t to)
    {
        for (uint64_t n = from; n < to; ++n)
            engine->videoInputDidProduceVideoBuffer(input.get(), nullptr, nullptr, nullptr, nullptr, 0, 0, n);
        engine->syncWithWorkQueue();
    }
    // The total is what the writer claims to have on disk so far. Records move to the index in
    // whole batches of 25, so a total of 60 brings 50 of them there and leaves the rest waiting.
    void written(uint64_t total)
    {
        engine->writerWroteFrames(0, 25, total);
        engine->syncWithWorkQueue();
    }
    int count(const QString& text) const
    {
        // Counts the lines that contain the text, not its occurrences.
        std::lock_guard g(lock);
        int n = 0;
        for (const QString& l : lines)
            n += l.contains(text);
        return n;
    }

    QTemporaryDir dir;
    mutable std::mutex lock;
    QStringList lines;
    engines::LogSink previous;
    bool mounted = false;
    std::shared_ptr<StillInput> input = std::make_shared<StillInput>("STILL-3");
    std::unique_ptr<InputEngine> engine;
};

} // namespace

TEST(InputEngineDiskFull, AfterAWriterIssueTheNextFramesFollowTheLastOneOnDisk)
{
    DiskFullFixture f;
    f.startFile(f.dir.filePath(q("Cam.mov")));
    f.feed(0, 70);
    f.written(60); // records 0..49 reach the index, the reader knows 49
    ASSERT_EQ(f.engine->files().readerLastWrittenFrameNumber(), 49u);
    // Frames 50 to 69 were fed but never reached the index. The issue drops them and sets both
    // indexes back to 50, one past the last record on disk, so the next recording leaves no gap.
    f.engine->writerStoppedBecauseOfIssue(0);
    f.engine->syncWithWorkQueue();
    EXPECT_TRUE(f.engine->recordingStoppedBecauseOfError());
    EXPECT_EQ(f.engine->frameIndex().waitingCount(), 0u) << "frames not yet in the index are forgotten";
    EXPECT_EQ(f.engine->fileRecordingFrameIndex(), 50u);
    EXPECT_EQ(f.engine->fileFrameIndex(), 50u);
    const auto records =
        engines::QLNFrameIndexFile::loadBinaryIndex(f.dir.filePath(q("Cam.ts2")), q("t")).frames;
    EXPECT_EQ(records.size(), 50u) << "the index stays readable";
}

TEST(InputEngineDiskFull, AFrameInFlightDuringTheRewindLeavesTheRewoundIndexes)
{
    DiskFullFixture f;
    f.startFile(f.dir.filePath(q("Cam.mov")));
    f.feed(0, 70);
    f.written(60);
    // The issue's rewind runs while frame 70 is inside the recorder: after the engine read its
    // indexes, before it moves them on.
    bool rewound = false;
    // With no context object the connection is direct, so the rewind runs inside the recorder's
    // handling of frame 70. It is made after the first 70 frames, so that none of them sets it
    // off.
    const QMetaObject::Connection hook =
        QObject::connect(&f.engine->recorder(), &QLNRecorderEngine::currentTimecodeStringChanged, [&] {
            // Only the first signal rewinds; later ones return at once.
            if (std::exchange(rewound, true))
                return;
            f.engine->writerStoppedBecauseOfIssue(0);
            f.engine->syncWithWorkQueue();
        });
    f.feed(70, 71);
    QObject::disconnect(hook);
    // Had the signal not come, the checks below would say nothing about a frame in flight. An
    // engine that simply moved on from the index it had read would end at 71.
    ASSERT_TRUE(rewound);
    EXPECT_TRUE(f.engine->recordingStoppedBecauseOfError());
    EXPECT_EQ(f.engine->fileRecordingFrameIndex(), 50u)
        << "the next recording follows the last frame on disk";
    EXPECT_EQ(f.engine->fileFrameIndex(), 50u);
}

TEST(InputEngineDiskFull, ARefusedIndexBatchIsWrittenFirstOnceThereIsRoom)
{
    DiskFullFixture f;
    if (!f.mountSmallDisk())
        GTEST_SKIP() << "no tmpfs mount here";
    f.startFile(f.mountPoint() + q("/Cam.mov"));
    // Three seconds fill most of the index file's first page.
    f.feed(0, 200);
    f.written(75);
    // The rest of the disk is taken.
    const QString filler = f.mountPoint() + q("/filler");
    {
        QFile fill(filler);
        ASSERT_TRUE(fill.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        // The flush makes each block really reach the disk; a write that only lands in QFile's
        // buffer would succeed on a full disk too.
        while (fill.write(block) == block.size() && fill.flush()) {
        }
    }
    // 75 records end at byte 256 + 75 * 46 = 3706, inside the first 4096-byte page. With 100 they
    // would end at 4856. The 390 bytes left in the page could take eight more records and part of
    // a ninth, which is what the size check below would catch.
    f.written(100); // the fourth second needs a page the disk does not have
    const QString index = f.mountPoint() + q("/Cam.ts2");
    // The refused batch left nothing behind: the file ends after the last record written.
    const auto partial = engines::QLNFrameIndexFile::loadBinaryIndex(index, q("t")).frames;
    EXPECT_EQ(partial.size(), 75u);
    EXPECT_EQ(QFileInfo(index).size(), 256 + 75 * 46) << "no partial record at the end";
    EXPECT_GE(f.count(q("0 ")), 1) << f.lines.join(QLatin1Char('\n')).toStdString();

    QFile::remove(filler);
    // This call has two batches to write: the kept records 75 to 99, then 100 to 124. The loop
    // below finds a gap, a repeat or a swapped order.
    f.written(125);
    const auto records = engines::QLNFrameIndexFile::loadBinaryIndex(index, q("t")).frames;
    ASSERT_EQ(records.size(), 125u) << f.lines.join(QLatin1Char('\n')).toStdString();
    for (uint64_t i = 0; i < records.size(); ++i)
        ASSERT_EQ(records[i]->fileRecordingFrameNumber(), i) << i;
}

TEST(InputEngineDiskFull, TheReadableIndexOnAFullDiskKeepsTheLastOne)
{
    DiskFullFixture f;
    if (!f.mountSmallDisk())
        GTEST_SKIP() << "no tmpfs mount here";
    // The desktop folder is looked up through these variables, which belong to the whole process.
    // The configuration folder is redirected too, so that the user's own desktop setting cannot
    // lead outside the test's folders.
    const QByteArray home = qgetenv("HOME");
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", f.dir.filePath(q("config")).toUtf8());
    const auto desktopIn = [](const QString& folder) {
        qputenv("HOME", folder.toUtf8());
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        QDir().mkpath(desktop);
        return desktop;
    };
    f.startFile(f.dir.filePath(q("Cam.mov")));
    // No written call follows, so the text has to come from the frames the engine holds and not
    // from the index file.
    f.feed(0, 1000); // 100 KB of text, more than the small disk holds

    // With room, the whole text, a line a frame.
    const QString roomy = desktopIn(f.dir.filePath(q("home")));
    f.engine->writeReadableVersionToDesktop();
    EXPECT_EQ(QFileInfo(QDir(roomy).filePath(q("converted.ts"))).size(), 1000 * 100);

    const QString full = desktopIn(f.mountPoint());
    const QString converted = QDir(full).filePath(q("converted.ts"));
    {
        QFile last(converted);
        ASSERT_TRUE(last.open(QIODevice::WriteOnly));
        last.write("the last one\n");
    }
    f.engine->writeReadableVersionToDesktop();
    // A variable that was not set before reads as null and is unset again, not set to an empty
    // value.
    home.isNull() ? qunsetenv("HOME") : qputenv("HOME", home);
    config.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", config);
    QFile last(converted);
    ASSERT_TRUE(last.open(QIODevice::ReadOnly));
    EXPECT_EQ(last.readAll(), QByteArray("the last one\n"));
    EXPECT_EQ(f.count(q("converted.ts")), 1) << f.lines.join(QLatin1Char('\n')).toStdString();
    // The listing would also show a half-written file left under another name.
    EXPECT_EQ(QDir(full).entryList(QDir::Files), QStringList{q("converted.ts")}) << "no partial file left";
}
