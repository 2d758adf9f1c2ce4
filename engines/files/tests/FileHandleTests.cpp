// The index file handle (records, the ring, failed and short writes) and the caption side files.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "engines/files/QLNAncillaryDataFileReaderWriter.h"
#include "engines/files/QLNFileHandle.h"
#include "engines/files/QLNFileHandleDelegate.h"
#include "engines/frames/tests/EnginesLogCapture.h"
#include "platform/foundation/Dispatch.h"

using engines::QLNAncillaryDataFileReaderWriter;
using engines::QLNFileHandle;
using engines::QLNTimeStampedFrame;

namespace
{

// With these sizes record n starts at 256 + 46 * n, so record 3 is at 394.
constexpr uint64_t kHeader = 256;
constexpr uint64_t kRecord = 46;

// Keeps the refused bytes and message of each failed write. The handle holds a bare pointer to it,
// so it has to outlive the handle's writes.
struct FailureRecorder : engines::QLNFileHandleDelegate {
    void fileHandleFailedToWriteDataErrorMessage(QLNFileHandle*, const QByteArray& data,
                                                 const QString& message) override
    {
        failures.push_back({data, message});
    }
    std::vector<std::pair<QByteArray, QString>> failures;
};

// One letter repeated 46 times, so comparing file bytes shows which record landed in which place.
// Letters repeat after 26 records; the tests here stay below that.
QByteArray record(int n)
{
    return QByteArray(int(kRecord), char('A' + n % 26));
}

QByteArray records(int first, int count)
{
    QByteArray b;
    for (int i = first; i < first + count; ++i)
        b += record(i);
    return b;
}

// A file that cannot be opened gives an empty array, the same as an empty file, so existence has
// to be checked separately where it matters.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A handle on a new index file with the header written.
std::unique_ptr<QLNFileHandle> indexHandle(const QString& path,
                                           uint64_t limit = QLNFileHandle::kNoRecordLimit)
{
    auto h = QLNFileHandle::initWithURL(QUrl::fromLocalFile(path));
    h->setHeaderSize(kHeader);
    h->setRecordSizeInBytes(kRecord);
    h->setMaxRecordCount(limit);
    // Written after the sizes are set. It starts at 0, inside the header, so the ring rules leave
    // it alone, and the position ends at 256, ready for record 0.
    h->writeData(QByteArray(int(kHeader), 'H'));
    return h;
}

} // namespace

// Follows a file from creation through reopening and extending, then a path that cannot be opened.
TEST(FileHandle, OpensAtTheEndAndCreatesMissingFiles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.ts2");
    EXPECT_EQ(QLNFileHandle::initWithURL(QUrl()), nullptr);
    {
        // The scope closes the first handle, so the position of the second can come from nothing
        // but the file's size.
        Error error;
        auto h = QLNFileHandle::initWithURL(QUrl::fromLocalFile(path), &error);
        ASSERT_TRUE(h && h->isOpen());
        EXPECT_TRUE(error.isNull());
        EXPECT_TRUE(QFile::exists(path));
        EXPECT_EQ(h->offsetInFile(), 0u);
        // No sizes are set here, so the header is 0, a record is 1 byte and there is no limit: the
        // file simply grows.
        h->writeData("12345");
    }
    auto again = QLNFileHandle::initWithURL(QUrl::fromLocalFile(path));
    EXPECT_EQ(again->offsetInFile(), 5u);
    again->writeData("678");
    EXPECT_EQ(fileBytes(path), QByteArray("12345678"));
    // The file holds 8 bytes, so cutting at 12 extends it by four zero bytes.
    ASSERT_TRUE(again->truncateFileAtOffset(12));
    EXPECT_EQ(fileBytes(path), QByteArray("12345678") + QByteArray(4, '\0'));
    EXPECT_EQ(again->offsetInFile(), 12u);

    // A folder that does not exist: the error comes out, the handle is made, writes fail to the
    // delegate and nothing throws.
    Error error;
    // Declared before the handle so that it is destroyed after it.
    FailureRecorder delegate;
    auto lost = QLNFileHandle::initWithURL(QUrl::fromLocalFile(dir.filePath("missing/b.ts2")), &error);
    ASSERT_TRUE(lost);
    EXPECT_FALSE(error.isNull());
    lost->setDelegate(&delegate);
    // The direct call is used because it returns the result, which writeData does not.
    EXPECT_FALSE(lost->writeDataOnCurrentThread("x"));
    ASSERT_EQ(delegate.failures.size(), 1u);
    EXPECT_TRUE(delegate.failures[0].second.startsWith("NSFileHandleOperationException "));
}

// Each case writes numbered records in batches and checks the file's size, the position after the
// last wrap and the order of records on disk.
TEST(FileHandle, RecordIndexAndRing)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        uint64_t limit;
        std::vector<int> batches; // records per write
        uint64_t expectedSize;
        uint64_t expectedPosition;
        // The bytes after the header in file order, which differs from writing order once the ring
        // has wrapped.
        QByteArray expectedRecords;
    };
    // In "batch split", records 0 and 1 take the first two places. Of the batch 2, 3, 4, record 2
    // takes the last place and 3 and 4 go over the first two, so the position ends at 256 + 92 =
    // 348.
    const std::vector<Case> cases = {
        // Three records fill a ring of 3; the fourth lands at 256.
        {"ring of 3",
         3,
         {1, 1, 1, 1},
         kHeader + 3 * kRecord,
         kHeader + kRecord,
         record(3) + record(1) + record(2)},
        // A batch that crosses the end of the ring is split there: nothing beyond the ring.
        {"batch split", 3, {2, 3}, kHeader + 3 * kRecord, kHeader + 2 * kRecord, records(3, 2) + record(2)},
        // A batch ending exactly at the ring's end wraps for the next one.
        {"exact end", 3, {3, 1}, kHeader + 3 * kRecord, kHeader + kRecord, record(3) + records(1, 2)},
        {"no limit",
         QLNFileHandle::kNoRecordLimit,
         {2, 3},
         kHeader + 5 * kRecord,
         kHeader + 5 * kRecord,
         records(0, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name) + ".ts2");
        auto h = indexHandle(path, c.limit);
        // Counts on across batches, so each record in a case has its own letter.
        int n = 0;
        for (int count : c.batches) {
            h->writeData(records(n, count));
            n += count;
        }
        const QByteArray bytes = fileBytes(path);
        EXPECT_EQ(uint64_t(bytes.size()), c.expectedSize);
        EXPECT_EQ(h->offsetInFile(), c.expectedPosition);
        EXPECT_EQ(bytes.mid(int(kHeader)), c.expectedRecords);
    }

    auto h = indexHandle(dir.filePath("index.ts2"));
    // 102 bytes past the header is 10 bytes into record 2, and the index rounds down.
    h->seekToFileOffset(kHeader + kRecord * 2 + 10);
    EXPECT_EQ(h->currentRecordIndex(), 2u);
    // Record 7 does not exist in this file, which holds the header alone; seeking there is still
    // accepted.
    h->seekToRecordAtIndex(7);
    EXPECT_EQ(h->offsetInFile(), kHeader + 7 * kRecord);
    // An offset inside the header must give index 0, where an unsigned subtraction would give a
    // huge number.
    h->seekToFileOffset(100);
    EXPECT_EQ(h->currentRecordIndex(), 0u);
}

// Six records go through a ring of 4: 0 to 3 fill it, 4 and 5 overwrite the first two places, and
// the position is left at record 2.
TEST(FileHandle, QueuedWritesKeepTheirOrder)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("q.ts2");
    auto h = QLNFileHandle::initWithURL(QUrl::fromLocalFile(path));
    // The queue is set before the header is written, so the header is queued ahead of the records.
    h->setDispatchQueue(dispatch::createSerial(QStringLiteral("com.quillonmedia.test.fileHandle")));
    h->setHeaderSize(kHeader);
    h->setRecordSizeInBytes(kRecord);
    h->setMaxRecordCount(4);
    h->writeData(QByteArray(int(kHeader), 'H'));
    for (int i = 0; i < 6; ++i)
        h->writeData(record(i));
    // Needed before the file and the position are read on this thread; until then, writes may
    // still be running on the queue.
    h->synchronize();
    EXPECT_EQ(fileBytes(path).mid(int(kHeader)), records(4, 2) + records(2, 2));
    EXPECT_EQ(h->currentRecordIndex(), 2u);
}

// A file-size limit makes the system write part of a batch and then refuse the rest: the handle
// goes back to the batch's first record, cuts off what the refused batch added, and writing the same batch
// again once there is room leaves every record in its place.
TEST(FileHandle, ShortWriteReturnsToTheRecordBoundary)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("short.ts2");
    // Declared before the handle, which keeps a pointer to it.
    FailureRecorder delegate;
    auto h = indexHandle(path);
    h->setDelegate(&delegate);
    h->writeData(records(0, 2));

    // Writes with the file limited to `limit` bytes.
    const auto writeWithin = [&](const QByteArray& data, uint64_t limit) {
        struct sigaction ignore {
        }, previous{};
        // By default SIGXFSZ ends the process when a write meets the size limit. Ignored, the
        // write fails with an error the handle can deal with.
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &previous);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        // Only the soft limit is lowered; the hard limit stays, so the saved value can be put back
        // without privileges.
        small.rlim_cur = limit;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool written = h->writeDataOnCurrentThread(data);
        // Limit and signal action are restored before returning, so the checks and later writes
        // run without the limit.
        setrlimit(RLIMIT_FSIZE, &saved);
        sigaction(SIGXFSZ, &previous, nullptr);
        return written;
    };
    // Room for one record and part of the next.
    const bool written = writeWithin(records(2, 3), kHeader + 3 * kRecord + 20);

    // The batch starts at 348 and the limit is 256 + 138 + 20 = 414, so 66 bytes fit: record 2 and
    // 20 bytes of record 3. The position and the file's size must both return to 348.
    EXPECT_FALSE(written);
    ASSERT_EQ(delegate.failures.size(), 1u);
    // The delegate receives the whole batch, including the part that had reached the file, so it
    // can be written again unchanged.
    EXPECT_EQ(delegate.failures[0].first, records(2, 3));
    EXPECT_EQ(h->offsetInFile(), kHeader + 2 * kRecord);
    EXPECT_EQ(h->currentRecordIndex(), 2u);
    EXPECT_EQ(fileBytes(path), QByteArray(int(kHeader), 'H') + records(0, 2)) << "the file as it was";

    // The same batch again, now without the limit; record 5 after it shows that the position is
    // aligned.
    EXPECT_TRUE(h->writeDataOnCurrentThread(records(2, 3)));
    h->writeData(record(5));
    EXPECT_EQ(fileBytes(path), QByteArray(int(kHeader), 'H') + records(0, 6));

    // A write over records already there (a ring coming round) that fails past the file's end:
    // only what it added goes, the records it overwrote stay.
    ASSERT_TRUE(h->seekToRecordAtIndex(1));
    // The write starts at 302 in a file of 532 bytes and is refused at 598. Cutting back to 302
    // would lose records 1 to 5, so the file must return to 532. The overwritten records get the
    // same letters, so the bytes compare equal.
    EXPECT_FALSE(writeWithin(records(1, 7), kHeader + 7 * kRecord + 20));
    EXPECT_EQ(h->currentRecordIndex(), 1u);
    EXPECT_EQ(fileBytes(path), QByteArray(int(kHeader), 'H') + records(0, 6));
}

namespace
{

// Wraps the bytes as a single sample whose size is the full length.
SampleBufferRef captionBuffer(const QByteArray& bytes)
{
    return SampleBuffer::createReady(BlockBuffer::createWithData(bytes),
                                     FormatDescription::create(kCMMediaType_Metadata, fourCC("VANC")), 1, {},
                                     {size_t(bytes.size())});
}

// A null array leaves the frame without a caption buffer, as needed for reading back; an array
// that is empty but not null still goes through captionBuffer.
engines::QLNTimeStampedFrameRef captionFrame(uint64_t recordingFrameNumber, const QByteArray& bytes)
{
    auto f = QLNTimeStampedFrame::create();
    f->setFileRecordingFrameNumber(recordingFrameNumber);
    f->setTsFrameNumber(recordingFrameNumber + 1000);
    if (!bytes.isNull())
        f->setClosedCaptionSampleBuffer(captionBuffer(bytes));
    return f;
}

} // namespace

// Each frame's caption is its own number as text, so the content of the two files shows which
// frames went where and when a file was emptied.
TEST(AncillaryDataFiles, LoopsAlternateBetweenTheTwoFiles)
{
    QTemporaryDir dir;
    const QUrl movie = QUrl::fromLocalFile(dir.filePath("Cam 1.mov"));
    const QString even = dir.filePath("Cam 1_evenLoop.ancd");
    const QString odd = dir.filePath("Cam 1_oddLoop.ancd");
    EXPECT_EQ(QLNAncillaryDataFileReaderWriter::evenLoopFilePath(movie), even);
    EXPECT_EQ(QLNAncillaryDataFileReaderWriter::oddLoopFilePath(movie), odd);

    // The frame to write and what both files must hold right after it.
    struct Step {
        uint64_t frame;
        QByteArray evenAfter, oddAfter;
    };
    struct Case {
        const char* name;
        uint64_t loop;
        std::vector<Step> steps;
    };
    // With a loop of 250, frame 249 is the last of loop 0 and 250 the first of loop 1, which uses
    // the odd file. Frame 750 opens loop 3, odd again, so "250251" is dropped before "750" is
    // written.
    const std::vector<Case> cases = {
        {"loop 250",
         250,
         {{0, "0", ""},
          {1, "01", ""},
          {249, "01249", ""},
          {250, "01249", "250"},
          {251, "01249", "250251"},
          // Frame 500 opens an even loop: the even file is emptied first.
          {500, "500", "250251"},
          {750, "500", "750"}}},
        // Loop 0: the recording never wraps, everything goes to the even file.
        {"loop 0", 0, {{0, "0", ""}, {250, "0250", ""}, {500, "0250500", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases use the same paths, and opening keeps old bytes. Without the removal, the odd
        // file would still hold "750" in the loop 0 case, which never writes to it.
        QFile::remove(even);
        QFile::remove(odd);
        auto files = QLNAncillaryDataFileReaderWriter::initWithMovieRecordingFileURL(movie, c.loop);
        ASSERT_TRUE(files);
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.frame);
            const QByteArray bytes = QByteArray::number(qulonglong(s.frame));
            auto f = captionFrame(s.frame, bytes);
            files->writeAncillarySampleBufferFromFrame(*f);
            EXPECT_EQ(fileBytes(even), s.evenAfter);
            EXPECT_EQ(fileBytes(odd), s.oddAfter);
            EXPECT_EQ(f->closedCaptionSize(), bytes.size());
            // Read back from its own file.
            auto back = captionFrame(s.frame, QByteArray());
            // Along with the recording number, size and offset are all that the reader takes from
            // the frame.
            back->setClosedCaptionSize(f->closedCaptionSize());
            back->setClosedCaptionFileOffset(f->closedCaptionFileOffset());
            // Read straight after the write, because a later step may empty the file that holds
            // these bytes.
            files->readAncillarySampleBufferForFrame(*back);
            ASSERT_TRUE(back->closedCaptionSampleBuffer());
            EXPECT_EQ(back->closedCaptionSampleBuffer()->dataBuffer()->toByteArray(), bytes);
            EXPECT_EQ(back->closedCaptionSampleBuffer()->formatDescription()->mediaSubType(), fourCC("VANC"));
            EXPECT_EQ(back->closedCaptionSampleBuffer()->numSamples(), 1);
        }
    }
}

// Checks which caption sizes reach the file and what happens to the frame's fields otherwise, then
// the cases where reading gives nothing.
TEST(AncillaryDataFiles, SizesThatAreNotStored)
{
    QTemporaryDir dir;
    const QUrl movie = QUrl::fromLocalFile(dir.filePath("rec.mov"));
    auto files = QLNAncillaryDataFileReaderWriter::initWithMovieRecordingFileURL(movie, 250);
    ASSERT_TRUE(files);
    const QString even = QLNAncillaryDataFileReaderWriter::evenLoopFilePath(movie);
    // Puts 3 bytes in the even file, so the next stored caption gets offset 3, which cannot be
    // mistaken for the 0 set on failure.
    files->writeAncillarySampleBufferFromFrame(*captionFrame(0, "abc"));

    struct Case {
        const char* name;
        QByteArray bytes; // null: no caption buffer
        // The fields start at 9, a value that neither storing nor refusing produces here, so
        // fields left alone can be told from fields cleared.
        int64_t offsetBefore;
        uint16_t sizeBefore;
        int64_t expectedOffset;
        uint16_t expectedSize;
        int expectedLogLines;
    };
    const std::vector<Case> cases = {
        {"no caption buffer", QByteArray(), 9, 9, 9, 9, 0},
        {"0 bytes", QByteArray(""), 9, 9, 9, 9, 0},
        // Above 16 bits: size 0 and offset 0, never a cut size; one level-1 line.
        {"65536 bytes", QByteArray(65536, 'z'), 9, 9, 0, 0, 1},
        {"65535 bytes", QByteArray(65535, 'y'), 9, 9, 3, 65535, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // Measured anew for each case, as the cases share one file.
        const qint64 sizeBefore = fileBytes(even).size();
        // Frame 1 is in loop 0 but does not open it, so the even file is not emptied between
        // cases.
        auto f = captionFrame(1, c.bytes);
        f->setClosedCaptionFileOffset(c.offsetBefore);
        f->setClosedCaptionSize(c.sizeBefore);
        files->writeAncillarySampleBufferFromFrame(*f);
        EXPECT_EQ(f->closedCaptionFileOffset(), c.expectedOffset);
        EXPECT_EQ(f->closedCaptionSize(), c.expectedSize);
        EXPECT_EQ(int(log.lines.size()), c.expectedLogLines);
        if (c.expectedLogLines) {
            EXPECT_EQ(log.lines[0].level, 1);
        }
        // Of these cases, just the one with 65535 bytes may make the file grow.
        EXPECT_EQ(fileBytes(even).size(), sizeBefore + (c.expectedSize == 65535 ? 65535 : 0));
    }

    // Size 0, a caption buffer already there, or bytes past the file's end: nothing is read.
    auto none = captionFrame(1, QByteArray());
    files->readAncillarySampleBufferForFrame(*none);
    EXPECT_FALSE(none->closedCaptionSampleBuffer());
    auto has = captionFrame(0, "q");
    // A size other than 0 gets past the size check, so the buffer already there has to be what
    // stops the read.
    has->setClosedCaptionSize(3);
    files->readAncillarySampleBufferForFrame(*has);
    EXPECT_EQ(has->closedCaptionSampleBuffer()->dataBuffer()->toByteArray(), QByteArray("q"));
    auto past = captionFrame(1, QByteArray());
    // The file now holds 3 + 65535 = 65538 bytes, so 2 of the 10 bytes asked for can be read. A
    // short read must leave the frame without a buffer.
    past->setClosedCaptionFileOffset(65536);
    past->setClosedCaptionSize(10);
    files->readAncillarySampleBufferForFrame(*past);
    EXPECT_FALSE(past->closedCaptionSampleBuffer());
}

// Opening with O_CREAT makes a missing file but not a missing folder, so the even file's open
// fails and its error is handed out.
TEST(AncillaryDataFiles, UnwritableFolderGivesNoObject)
{
    QTemporaryDir dir;
    Error error;
    EXPECT_FALSE(QLNAncillaryDataFileReaderWriter::initWithMovieRecordingFileURL(
        QUrl::fromLocalFile(dir.filePath("missing/rec.mov")), 250, &error));
    EXPECT_FALSE(error.isNull());
}
