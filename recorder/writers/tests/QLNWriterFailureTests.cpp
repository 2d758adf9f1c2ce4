// A write failure travels from the asynchronous writer through a writer's completion handler to
// its delegate as "stopped writing", and the file keeps what was written before it.
#include <QDir>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include "recorder/writers/QLNAsyncWriter.h"
#include "recorder/writers/QLNBaseFileWriter.h"
#include "recorder/writers/tests/WriterTestSupport.h"

using namespace writertest;

namespace
{

// The smallest real writer: one file, each queued frame written as it comes, failures handled
// the way the growing writer handles them (first error stops the destination, once).
class SequentialTestWriter : public QLNBaseFileWriter
{
public:
    // With no hooks given, the asynchronous writer receives a default Hooks value; a test passes
    // its own to replace the write call and choose when it fails.
    explicit SequentialTestWriter(QLNAsyncWriter::Hooks hooks = {}) : m_hooks(std::move(hooks))
    {
        setFileExtension(QStringLiteral("bin"));
    }
    // Teardown goes in the order the work flows. Syncing on the writing queue lets a running
    // pass() finish, so m_writer and m_fd no longer change; the barrier then holds the destructor
    // until the writer signals; only after that is the descriptor closed, since closing it earlier
    // would pull it from under queued writes.
    ~SequentialTestWriter() override
    {
        m_queue->sync([] {});
        if (m_writer) {
            dispatch::Semaphore done;
            m_writer->barrier([&] { done.signal(); });
            done.wait();
        }
        if (m_fd >= 0)
            ::close(m_fd);
    }
    QString type() const override { return QStringLiteral("Sequential"); }
    MediaTime segmentDuration() const override { return MediaTime::make(3600, 1); }
    void cancelWriting() override {}
    void stopWriting() override {}

protected:
    void startWritingThread() override
    {
        // The queue is serial, so two passes never overlap, and pass() can set m_writer and m_fd
        // without a lock.
        m_queue->async([this] { pass(); });
    }

private:
    void pass()
    {
        // Only the first successful pass opens a file. Later passes find m_writer set and go on
        // appending to the same segment, whatever segmentDuration() says.
        if (!m_writer) {
            startNewSegment();
            m_fd = ::open(QFile::encodeName(currentSegmentPath()).constData(), O_CREAT | O_WRONLY | O_TRUNC,
                          0644);
            if (m_fd < 0) {
                // The URL is captured by value here on the writing queue, and the delegate is
                // called on the main queue. m_writer stays null on this path, so the destructor
                // skips the barrier.
                dispatch::main()->async([this, url = currentSegmentURL()] {
                    delegate()->fileWriterFailedToCreateSegmentAtURL(this, url);
                });
                return;
            }
            m_writer = std::make_unique<QLNAsyncWriter>(m_fd, sourceName(), destinationName(), m_hooks);
        }
        // Cleared before the drain, not after it, so the flag is not still set when the loop finds
        // the queue empty.
        writingThreadIsRunning().store(0);
        while (SampleBufferRef frame = videoBufferQueue()->dequeue()) {
            m_writer->writeData(
                frame->dataBuffer(), m_completion, [this](int32_t error, int64_t bytes, double s) {
                    if (error == 0) {
                        addWritingTime(s, bytes);
                        return;
                    }
                    // Several frames may already be queued when the disk fills, and each can come
                    // back with an error. The first handler swaps 0 for 1 and reports; the rest
                    // find 1 and return, which keeps it to one message and one stop.
                    int expected = 0;
                    if (!m_aborting.compare_exchange_strong(expected, 1))
                        return;
                    message(QStringLiteral("Error: %1. As a result, the destination will stop.")
                                .arg(stringForError(error)),
                            0, true);
                    dispatch::main()->async([this, url = currentSegmentURL()] {
                        delegate()->fileWriterStoppedWritingBecauseOfUnrecoverableIssueAtURL(this, url);
                    });
                });
        }
    }

    QLNAsyncWriter::Hooks m_hooks;
    dispatch::QueuePtr m_queue = dispatch::createSerial("test.writingQueue");
    dispatch::QueuePtr m_completion = dispatch::createSerial("test.completionQueue");
    std::unique_ptr<QLNAsyncWriter> m_writer;
    int m_fd = -1;
    std::atomic<int> m_aborting{0};
};

void expectStoppedWithNoSpace(RecordingDelegate& d)
{
    // The stop is posted to the main queue from a completion handler, so it arrives some time
    // after the frames were added. The message is sent before that post.
    ASSERT_TRUE(waitFor([&] { return d.stoppedCount() > 0; }));
    EXPECT_EQ(d.stoppedCount(), 1u);
    EXPECT_TRUE(d.stoppedOnMainThread);
    const auto messages = d.messagesCopy();
    // Must be an ASSERT, because messages[0] is read next.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Error: There is no space left on the destination volume. As a result, the "
                                "destination will stop.");
    EXPECT_EQ(messages[0].level, 0);
    EXPECT_TRUE(messages[0].show);
}

} // namespace

TEST(QLNWriterFailure, AnInjectedFullDiskMidFileStopsTheDestinationOnce)
{
    QTemporaryDir dir(QDir::currentPath() + "/writerfailure-XXXXXX");
    std::atomic<int> calls{0};
    RecordingDelegate d;
    QByteArray all;
    QString path;
    {
        SequentialTestWriter w({[&](int f, const void* p, size_t n) -> ssize_t {
                                    // Calls 1 to 3 reach the real write; from the fourth on, each
                                    // fails with ENOSPC as a full disk would.
                                    if (++calls > 3) {
                                        errno = ENOSPC;
                                        return -1;
                                    }
                                    return ::write(f, p, n);
                                },
                                [](int) { return int64_t(4096); }});
        w.setDelegate(&d);
        w.setDestinationPath(dir.path());
        w.setFileName("Cam");
        w.setup();
        for (int i = 0; i < 8; ++i) {
            const QByteArray frame = pattern(8192, uint8_t(i * 3));
            all += frame;
            w.addSampleBuffer(videoSample(frame, i), 0);
        }
        expectStoppedWithNoSpace(d);
        // Read while the writer still exists; the file itself is compared after the scope ends,
        // once the destructor has closed it.
        path = w.currentSegmentPath();
    }
    // Three 8192-byte writes succeeded, so exactly the first 24576 of the 65536 bytes offered are
    // expected.
    EXPECT_EQ(fileBytes(path), all.left(3 * 8192));
}

TEST(QLNWriterFailure, AFullTmpfsStopsTheDestinationAndKeepsWhatWasWritten)
{
    QTemporaryDir mountPoint(QDir::currentPath() + "/tmpfs-XXXXXX");
    const QByteArray where = QFile::encodeName(mountPoint.path());
    // Mounting usually needs privileges, so a refusal skips the test instead of failing it.
    if (::mount("tmpfs", where.constData(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    RecordingDelegate d;
    QByteArray all;
    QString path;
    {
        SequentialTestWriter w;
        w.setDelegate(&d);
        w.setDestinationPath(mountPoint.filePath("Show"));
        w.setFileName("Cam");
        w.setup();
        // 48 frames of 64 KiB make 3 MiB, more than the 2 MiB volume can hold, so a real write
        // must run out of space.
        for (int i = 0; i < 48; ++i) {
            const QByteArray frame = pattern(64 * 1024, uint8_t(i));
            all += frame;
            w.addSampleBuffer(videoSample(frame, i), 0);
        }
        expectStoppedWithNoSpace(d);
        path = w.currentSegmentPath();
    }
    const QByteArray onDisk = fileBytes(path);
    // The exact point where the volume fills is not fixed, so the size is only bounded, and the
    // content must be an unbroken prefix of what was sent.
    EXPECT_GT(onDisk.size(), 0);
    EXPECT_LT(onDisk.size(), all.size());
    EXPECT_EQ(onDisk, all.left(onDisk.size()));
    ::umount(where.constData());
}
