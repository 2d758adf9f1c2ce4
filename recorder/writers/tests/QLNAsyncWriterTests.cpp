#include <QDir>
#include <QTemporaryDir>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore>
#include <sys/mount.h>
#include <unistd.h>

#include "recorder/writers/QLNAsyncWriter.h"
#include "recorder/writers/tests/WriterTestSupport.h"

using namespace writertest;

namespace
{

struct Result {
    int32_t error;
    int64_t count;
};

// A file in a fresh folder, the writer's results in order, and a way to wait for them.
class AsyncWriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("out.bin");
        fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_RDWR | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Block size 4096 whatever the file system says, so the figures below are fixed.
    QLNAsyncWriter::Hooks hooks(std::function<ssize_t(int, const void*, size_t)> write = {})
    {
        return {std::move(write), [](int) { return int64_t(4096); }};
    }
    QLNAsyncWriter::Handler collect()
    {
        return [this](int32_t e, int64_t c, double) {
            std::lock_guard lk(m);
            results.push_back({e, c});
        };
    }
    std::vector<Result> waitForResults(size_t n)
    {
        waitFor([&] {
            std::lock_guard lk(m);
            return results.size() >= n;
        });
        std::lock_guard lk(m);
        return results;
    }
    static void drain(QLNAsyncWriter& w, bool pending = true)
    {
        std::binary_semaphore done(0);
        w.barrier([&] { done.release(); }, pending);
        done.acquire();
    }

    QTemporaryDir dir{QDir::currentPath() + "/asyncwriter-XXXXXX"};
    QString path;
    int fd = -1;
    std::mutex m;
    std::vector<Result> results;
    dispatch::QueuePtr callbacks = dispatch::createSerial("test.callbacks");
};

} // namespace

TEST(QLNAsyncWriterBlockSize, PreferredSizesOutsideOneTo32768GiveTheDefault)
{
    const std::pair<int64_t, uint64_t> cases[] = {{65536, 4096}, {0, 4096},      {-1, 4096},   {512, 512},
                                                  {8192, 8192},  {32768, 32768}, {32769, 4096}};
    for (auto [preferred, expected] : cases)
        EXPECT_EQ(QLNAsyncWriter::blockSizeForPreferredIOSize(preferred), expected) << preferred;
}

// Three writes of 10000 bytes: whole blocks are written, the rest is carried over and flushed
// only by a barrier with pending data; the file holds every byte in order.
TEST_F(AsyncWriterTest, WritesWholeBlocksAndCarriesTheRestToTheBarrier)
{
    QLNAsyncWriter w(fd, "src", "dst", hooks());
    ASSERT_EQ(w.blockSize(), 4096u);
    QByteArray all;
    for (int i = 0; i < 3; ++i) {
        const QByteArray chunk = pattern(10000, uint8_t(i * 31));
        all += chunk;
        w.writeData(block(chunk), callbacks, collect());
    }
    const auto r = waitForResults(3);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].count, 8192);
    EXPECT_EQ(r[1].count, 8192);
    EXPECT_EQ(r[2].count, 12288);
    for (const Result& x : r)
        EXPECT_EQ(x.error, 0);
    EXPECT_EQ(fileBytes(path).size(), 28672);

    drain(w, false); // without pending data the 1328 bytes stay
    EXPECT_EQ(fileBytes(path).size(), 28672);
    drain(w);
    EXPECT_EQ(fileBytes(path), all);
    EXPECT_EQ(w.totalBytesWritten(), 30000u);
}

TEST_F(AsyncWriterTest, AWriteSmallerThanABlockWritesNothingYet)
{
    QLNAsyncWriter w(fd, {}, {}, hooks());
    w.writeData(block(pattern(100, 1)), callbacks, collect());
    const auto r = waitForResults(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].error, 0);
    EXPECT_EQ(r[0].count, 0);
    EXPECT_TRUE(fileBytes(path).isEmpty());
    drain(w);
    EXPECT_EQ(fileBytes(path), pattern(100, 1));
}

// Data from several pieces, the descriptor moved between writes by queued blocks: each write
// lands at the position the caller set, in submission order.
TEST_F(AsyncWriterTest, WritesLandAtThePositionsSetBetweenThem)
{
    QLNAsyncWriter w(fd, {}, {}, hooks());
    const QByteArray a = pattern(8192, 3), b = pattern(4096, 9), c = pattern(4096, 17);
    auto pieces = BlockBuffer::createWithData(a.left(1000));
    pieces->appendBufferReference(block(a.mid(1000)), 0, size_t(a.size() - 1000));
    w.writeData(pieces, callbacks, collect());
    w.barrier([&] { ::lseek(fd, 4096, SEEK_SET); });
    w.writeData(block(b), callbacks, collect());
    w.enqueueBlock([&] { ::lseek(fd, 16384, SEEK_SET); });
    w.writeData(block(c), callbacks, collect());
    drain(w);
    const QByteArray file = fileBytes(path);
    ASSERT_EQ(file.size(), 16384 + 4096);
    EXPECT_EQ(file.left(4096), a.left(4096));
    EXPECT_EQ(file.mid(4096, 4096), b);
    EXPECT_EQ(file.mid(8192, 8192), QByteArray(8192, 0));
    EXPECT_EQ(file.mid(16384), c);
}

// The system accepts at most 1000 bytes per call: the writer goes on until all are written.
TEST_F(AsyncWriterTest, ShortWritesAreContinued)
{
    std::atomic<int> calls{0};
    QLNAsyncWriter w(fd, {}, {}, hooks([&](int f, const void* p, size_t n) {
                         ++calls;
                         return ::write(f, p, std::min<size_t>(n, 1000));
                     }));
    const QByteArray a = pattern(40960, 5), b = pattern(5000, 6);
    w.writeData(block(a), callbacks, collect());
    w.writeData(block(b), callbacks, collect());
    drain(w);
    const auto r = waitForResults(2);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].count, 40960);
    EXPECT_EQ(r[1].count, 4096);
    EXPECT_EQ(fileBytes(path), a + b);
    EXPECT_EQ(w.totalBytesWritten(), uint64_t(a.size() + b.size()));
    EXPECT_GT(calls.load(), 46);
    EXPECT_EQ(w.failed(), 0);
}

// The disk fills (or the device fails) inside the third write, after part of it went through:
// that write reports the error, the writer aborts, later writes report the same error without
// touching the file, and what was written before stays as it was.
TEST_F(AsyncWriterTest, AWriteErrorMidFileAbortsWithoutDamagingTheFile)
{
    for (int error : {ENOSPC, EIO}) {
        ASSERT_EQ(::ftruncate(fd, 0), 0);
        ::lseek(fd, 0, SEEK_SET);
        results.clear();
        std::atomic<size_t> budget{2 * 8192 + 3000};
        QLNAsyncWriter w(fd, {}, {}, hooks([&](int f, const void* p, size_t n) -> ssize_t {
                             if (budget.load() == 0) {
                                 errno = error;
                                 return -1;
                             }
                             const ssize_t done = ::write(f, p, std::min(n, budget.load()));
                             if (done > 0)
                                 budget -= size_t(done);
                             return done;
                         }));
        std::atomic<int32_t> reported{0};
        std::atomic<int> failures{0};
        w.setFailureHandler(callbacks, [&](int32_t e) {
            reported = e;
            ++failures;
        });
        QByteArray all;
        for (int i = 0; i < 5; ++i) {
            const QByteArray chunk = pattern(8192, uint8_t(40 + i));
            all += chunk;
            w.writeData(block(chunk), callbacks, collect());
        }
        drain(w);
        const auto r = waitForResults(5);
        ASSERT_EQ(r.size(), 5u);
        EXPECT_EQ(r[0].error, 0);
        EXPECT_EQ(r[1].error, 0);
        for (size_t i = 2; i < 5; ++i) {
            EXPECT_EQ(r[i].error, error) << i;
            EXPECT_EQ(r[i].count, -1) << i;
        }
        EXPECT_TRUE(waitFor([&] { return failures.load() == 1; }));
        EXPECT_EQ(reported.load(), error);
        EXPECT_EQ(w.failed(), error);
        EXPECT_EQ(fileBytes(path), all.left(2 * 8192 + 3000));
    }
}

// A barrier's tail write that fails is reported and aborts the writer; its block still runs.
TEST_F(AsyncWriterTest, AFailedTailWriteAbortsTheWriterAndTheBarrierStillRuns)
{
    QLNAsyncWriter w(fd, {}, {}, hooks([](int f, const void* p, size_t n) -> ssize_t {
                         if (n % 4096 != 0) {
                             errno = ENOSPC;
                             return -1;
                         }
                         return ::write(f, p, n);
                     }));
    std::atomic<int32_t> reported{0};
    w.setFailureHandler(callbacks, [&](int32_t e) { reported = e; });
    w.writeData(block(pattern(5000, 2)), callbacks, collect());
    bool ran = false;
    int32_t seenInBlock = 0;
    std::binary_semaphore done(0);
    w.barrier([&] {
        ran = true;
        seenInBlock = w.failed();
        done.release();
    });
    done.acquire();
    EXPECT_TRUE(ran);
    EXPECT_EQ(seenInBlock, ENOSPC);
    EXPECT_TRUE(waitFor([&] { return reported.load() == ENOSPC; }));
    w.writeData(block(pattern(4096, 3)), callbacks, collect());
    const auto r = waitForResults(2);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].error, ENOSPC);
    EXPECT_EQ(fileBytes(path), pattern(5000, 2).left(4096));
}

TEST_F(AsyncWriterTest, AfterCancelWritesAreDroppedAndBarriersStillRun)
{
    QLNAsyncWriter w(fd, {}, {}, hooks());
    std::binary_semaphore gate(0);
    w.enqueueBlock([&] { gate.acquire(); }); // hold the queue so the writes below wait behind it
    w.writeData(block(pattern(8192, 1)), callbacks, collect());
    bool blockRan = false;
    w.enqueueBlock([&] { blockRan = true; });
    w.cancel();
    gate.release();
    drain(w);
    dispatch::Semaphore flushed;
    callbacks->async([&] { flushed.signal(); });
    flushed.wait();
    EXPECT_TRUE(results.empty());
    EXPECT_FALSE(blockRan);
    EXPECT_TRUE(fileBytes(path).isEmpty());
    EXPECT_TRUE(w.isCancelled());
}

// -1 is "no descriptor" (0 is a valid one): each write reports -1 and writes nothing. A new
// descriptor set later is configured in queue order and written to.
TEST_F(AsyncWriterTest, NoDescriptorReportsMinusOneAndANewDescriptorIsUsed)
{
    QLNAsyncWriter w(-1, {}, {}, hooks());
    w.writeData(block(pattern(4096, 1)), callbacks, collect());
    w.setFd(fd);
    w.writeData(block(pattern(4096, 2)), callbacks, collect());
    drain(w);
    const auto r = waitForResults(2);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].error, -1);
    EXPECT_EQ(r[0].count, 0);
    EXPECT_EQ(r[1].error, 0);
    EXPECT_EQ(r[1].count, 4096);
    EXPECT_EQ(fileBytes(path), pattern(4096, 2));
}

// Descriptor 0 is a real descriptor, not "closed".
TEST_F(AsyncWriterTest, DescriptorZeroIsWrittenTo)
{
    const int saved = ::dup(0);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(::dup2(fd, 0), 0);
    {
        QLNAsyncWriter w(0, {}, {}, hooks());
        w.writeData(block(pattern(4096, 8)), callbacks, collect());
        drain(w);
    }
    ::dup2(saved, 0);
    ::close(saved);
    const auto r = waitForResults(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].error, 0);
    EXPECT_EQ(fileBytes(path), pattern(4096, 8));
}

// With direct I/O asked for, aligned writes bypass the cache and the unaligned tail goes
// through it; either way the bytes are the same (a file system refusing O_DIRECT falls back).
TEST_F(AsyncWriterTest, DirectIOKeepsTheBytes)
{
    QLNAsyncWriter w(fd, {}, {}, hooks());
    w.setDirectIO(true);
    const QByteArray a = pattern(3 * 4096, 4), b = pattern(777, 5);
    w.writeData(block(a), callbacks, collect());
    w.writeData(block(b), callbacks, collect());
    drain(w);
    EXPECT_EQ(fileBytes(path), a + b);
    EXPECT_EQ(w.failed(), 0);
}

// A real full volume: a 2 MiB tmpfs. Skipped where mounting is not permitted.
TEST_F(AsyncWriterTest, AFullVolumeReportsNoSpaceAndKeepsWhatWasWritten)
{
    QTemporaryDir mountPoint(QDir::currentPath() + "/tmpfs-XXXXXX");
    ASSERT_TRUE(mountPoint.isValid());
    const QByteArray where = QFile::encodeName(mountPoint.path());
    if (::mount("tmpfs", where.constData(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const QString file = mountPoint.filePath("full.bin");
    const int f = ::open(QFile::encodeName(file).constData(), O_CREAT | O_RDWR | O_TRUNC, 0644);
    ASSERT_GE(f, 0);
    QByteArray all;
    {
        QLNAsyncWriter w(f);
        for (int i = 0; i < 12; ++i) {
            const QByteArray chunk = pattern(256 * 1024, uint8_t(i));
            all += chunk;
            w.writeData(block(chunk), callbacks, collect());
        }
        drain(w);
        EXPECT_EQ(w.failed(), ENOSPC);
    }
    const auto r = waitForResults(12);
    ASSERT_EQ(r.size(), 12u);
    EXPECT_EQ(r.front().error, 0);
    EXPECT_EQ(r.back().error, ENOSPC);
    const QByteArray onDisk = fileBytes(file);
    EXPECT_GT(onDisk.size(), 0);
    EXPECT_LE(onDisk.size(), 2 * 1024 * 1024);
    EXPECT_EQ(onDisk, all.left(onDisk.size()));
    ::close(f);
    ::umount(where.constData());
}
