// The paged file input: what the demuxer gets through it matches FFmpeg's own file protocol,
// reads and seeks inside filled pages cost no system call, the read sizing, and the stall
// watchdog's zero-throughput reports.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"
#include "media/ffmpeg/tests/MediaTestSupport.h"
#include "media/readers/QLNAssetReader.h"
#include "platform/media/FFmpeg.h"

using namespace mediatest;

namespace
{

class RingLogReader : public QLNAssetReader
{
public:
    RingLogReader() : QLNAssetReader(QUrl(), QStringLiteral("ring")) {}
    void logMessage(const QString& text, int64_t level, bool) const override
    {
        std::lock_guard g(lock);
        lines.push_back({text, level});
    }
    mutable std::mutex lock;
    mutable std::vector<std::pair<QString, int64_t>> lines;
};

QByteArray randomBytes(int size)
{
    std::vector<quint32> words(size_t(size + 3) / 4);
    QRandomGenerator::global()->fillRange(words.data(), qsizetype(words.size()));
    return QByteArray(reinterpret_cast<const char*>(words.data()), size);
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
}

QByteArray readThrough(QLNFileContext& c, int size)
{
    QByteArray out(size, Qt::Uninitialized);
    const int n = QLNFileContext::readPacket(&c, reinterpret_cast<uint8_t*>(out.data()), size);
    return n >= 0 ? out.left(n) : QByteArray();
}

struct RingLayout {
    const char* name;
    int32_t pages;     // 0: reads go straight to the descriptor
    uint64_t pageSize; // 0: the page made at open
};

} // namespace

// Every packet (stream, pts, dts, size, md5 of the data) that FFmpeg's file protocol gives
// ffprobe comes through the ring the same, whatever its layout: the page of the open, a ring of
// small pages that forces refills and back-seeks between interleaved tracks, and direct reads.
TEST(QLNFileContext, DemuxesTheSamePacketsAsTheFileProtocol)
{
    QTemporaryDir dir;
    const QString path =
        makeFixture(dir, QStringLiteral("interleaved.mov"),
                    {"-f",   "lavfi", "-i",   "testsrc2=size=320x240:rate=25:duration=1",
                     "-f",   "lavfi", "-i",   "sine=frequency=440:sample_rate=48000:duration=1",
                     "-f",   "lavfi", "-i",   "sine=frequency=880:sample_rate=48000:duration=1",
                     "-map", "0",     "-map", "1",
                     "-map", "2",     "-c:v", "mpeg2video",
                     "-g",   "12",    "-c:a", "pcm_s16le"});
    ASSERT_FALSE(path.isEmpty());

    const QJsonObject probe = ffprobe(path, {"-show_packets", "-show_data_hash", "md5", "-show_entries",
                                             "packet=stream_index,pts,dts,size,data_hash"});
    const QJsonArray expected = probe.value("packets").toArray();
    ASSERT_GT(expected.size(), 30);

    for (const RingLayout& layout :
         {RingLayout{"open page", 1, 0}, RingLayout{"small ring", 3, 16384}, RingLayout{"direct", 0, 0}}) {
        SCOPED_TRACE(layout.name);
        RingInput in;
        ASSERT_TRUE(in.open(path, false));
        if (layout.pageSize)
            in.file.makeMemoryPages(layout.pages, layout.pageSize, 4096);
        else if (layout.pages == 0)
            in.file.freeFileContextMemoryPages();
        ASSERT_GE(avformat_find_stream_info(in.format.get(), nullptr), 0);
        AVPacketPtr pkt = makeAVPacket();
        int i = 0;
        while (av_read_frame(in.format.get(), pkt.get()) >= 0) {
            ASSERT_LT(i, expected.size());
            const QJsonObject e = expected[i].toObject();
            EXPECT_EQ(pkt->stream_index, e.value("stream_index").toInt()) << "packet " << i;
            EXPECT_EQ(pkt->pts, e.value("pts").toInteger()) << "packet " << i;
            EXPECT_EQ(pkt->dts, e.value("dts").toInteger()) << "packet " << i;
            EXPECT_EQ(QString::number(pkt->size), e.value("size").toString()) << "packet " << i;
            const QByteArray md5 =
                QCryptographicHash::hash(
                    QByteArray::fromRawData(reinterpret_cast<const char*>(pkt->data), pkt->size),
                    QCryptographicHash::Md5)
                    .toHex();
            EXPECT_EQ(QStringLiteral("MD5:") + QString::fromLatin1(md5), e.value("data_hash").toString())
                << "packet " << i;
            av_packet_unref(pkt.get());
            ++i;
        }
        EXPECT_EQ(i, expected.size());
    }
}

// Reads and seeks served by filled pages make no system read; a read past the ring's pages
// fills the next slot, wrapping over the oldest; the end of the file answers EOF, leaves no
// page current, and the next read starts again from pos.
TEST(QLNFileContext, ServesFilledPagesWithoutSystemCalls)
{
    QTemporaryDir dir;
    const QByteArray data = randomBytes(40000);
    const QString path = writeFile(dir, QStringLiteral("bytes.bin"), data);
    QLNFileContext c;
    ASSERT_TRUE(c.openFile(path, false));
    c.makeMemoryPages(3, 8192, 4096);
    ASSERT_EQ(c.numberOfMemoryPages, 3);

    EXPECT_EQ(readThrough(c, 100), data.mid(0, 100));
    EXPECT_EQ(c.systemReadCount, 1u);
    EXPECT_EQ(readThrough(c, 5000), data.mid(100, 5000));
    EXPECT_EQ(c.systemReadCount, 1u);
    // Across the page's end: the rest of the page, then the next page filled in the same call.
    EXPECT_EQ(readThrough(c, 5000), data.mid(5100, 5000));
    EXPECT_EQ(c.systemReadCount, 2u);
    EXPECT_EQ(readThrough(c, 1000), data.mid(10100, 1000));
    EXPECT_EQ(c.systemReadCount, 2u);

    // A seek back into the first page and a read there: memory only.
    EXPECT_EQ(QLNFileContext::seek(&c, 50, SEEK_SET), 50);
    EXPECT_EQ(readThrough(c, 300), data.mid(50, 300));
    EXPECT_EQ(c.systemReadCount, 2u);

    // Pages 3 and 4 fill the third slot and wrap over the first.
    EXPECT_EQ(QLNFileContext::seek(&c, 16384, SEEK_SET), 16384);
    EXPECT_EQ(readThrough(c, 8192), data.mid(16384, 8192));
    EXPECT_EQ(readThrough(c, 8192), data.mid(24576, 8192));
    EXPECT_EQ(c.systemReadCount, 4u);
    EXPECT_EQ(c.indexOfLastWrittenMemoryPage, 0);
    EXPECT_EQ(QLNFileContext::seek(&c, 100, SEEK_SET), 100);
    EXPECT_EQ(readThrough(c, 10), data.mid(100, 10));
    EXPECT_EQ(c.systemReadCount, 5u);

    // The size query and the end of the file.
    EXPECT_EQ(QLNFileContext::seek(&c, 0, AVSEEK_SIZE), 40000);
    EXPECT_EQ(QLNFileContext::seek(&c, 39990, SEEK_SET), 39990);
    EXPECT_EQ(readThrough(c, 100), data.mid(39990, 10));
    uint8_t byte = 0;
    EXPECT_EQ(QLNFileContext::readPacket(&c, &byte, 1), AVERROR_EOF);
    EXPECT_EQ(c.currentMemoryPage, nullptr);
    EXPECT_EQ(c.pos, 40000);
    EXPECT_EQ(QLNFileContext::seek(&c, 20000, SEEK_SET), 20000);
    EXPECT_EQ(readThrough(c, 10), data.mid(20000, 10));
    EXPECT_EQ(QLNFileContext::seek(&c, -1, SEEK_SET), AVERROR(EINVAL));
}

// A request at least as large as the demuxer's own buffer that no page holds goes straight into
// the destination in one system read; the part a filled page holds still comes from the page,
// and a seek back into a page costs no system read.
TEST(QLNFileContext, ReadsLargeRequestsStraightIntoTheDestination)
{
    QTemporaryDir dir;
    const QByteArray data = randomBytes(300000);
    const QString path = writeFile(dir, QStringLiteral("bytes.bin"), data);
    QLNFileContext c;
    ASSERT_TRUE(c.openFile(path, false));
    ASSERT_TRUE(c.openFile(path, true));
    EXPECT_EQ(c.directReadMinimum, 0u); // network volumes read in pages only
    EXPECT_EQ(c.demuxerBufferSize, QLNFileContext::kNetworkVolumePageSize);
    ASSERT_TRUE(c.openFile(path, false));
    EXPECT_EQ(c.directReadMinimum, QLNFileContext::kLocalDemuxerBufferSize);
    EXPECT_EQ(c.demuxerBufferSize, QLNFileContext::kLocalDemuxerBufferSize);
    c.makeMemoryPages(3, 8192, 4096);
    c.directReadMinimum = 65536;
    std::vector<std::pair<const void*, size_t>> reads;
    c.systemCalls.pread = [&reads](int fd, void* b, size_t n, off_t o) {
        reads.push_back({b, n});
        return ::pread(fd, b, n, o);
    };
    QByteArray out(100000, Qt::Uninitialized);
    auto* bytes = reinterpret_cast<uint8_t*>(out.data());

    EXPECT_EQ(readThrough(c, 100), data.mid(0, 100));
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].second, 8192u); // a page

    // The rest of the page, then the remainder read into the destination itself.
    EXPECT_EQ(QLNFileContext::readPacket(&c, bytes, 100000), 100000);
    EXPECT_EQ(out, data.mid(100, 100000));
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[1].first, bytes + 8092);
    EXPECT_EQ(reads[1].second, size_t(100000 - 8092));
    EXPECT_EQ(c.currentMemoryPage, nullptr);
    EXPECT_EQ(c.pos, 100100);
    EXPECT_EQ(QLNFileContext::seek(&c, 0, SEEK_CUR), 100100);

    // Below the minimum: a page again.
    EXPECT_EQ(readThrough(c, 1000), data.mid(100100, 1000));
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[2].second, 8192u);

    // At the end: a short read, then the end of the file.
    EXPECT_EQ(QLNFileContext::seek(&c, 280000, SEEK_SET), 280000);
    EXPECT_EQ(QLNFileContext::readPacket(&c, bytes, 70000), 20000);
    EXPECT_EQ(out.left(20000), data.mid(280000));
    EXPECT_EQ(reads.back().first, bytes);
    EXPECT_EQ(QLNFileContext::readPacket(&c, bytes, 70000), AVERROR_EOF);
    EXPECT_EQ(c.pos, 300000);

    const size_t before = reads.size();
    EXPECT_EQ(QLNFileContext::seek(&c, 50, SEEK_SET), 50);
    EXPECT_EQ(readThrough(c, 10), data.mid(50, 10));
    EXPECT_EQ(reads.size(), before);
}

// What was read is dropped from the page cache, gathered into runs (each call is costly), and
// the rest at close: reading a file through the input leaves it out of memory.
TEST(QLNFileContext, DropsWhatWasReadFromThePageCache)
{
    QTemporaryDir dir;
    const int size = 24 << 20;
    const QByteArray data = randomBytes(size);
    const QString path = dir.filePath(QStringLiteral("bytes.bin"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(data), size);
        ASSERT_TRUE(f.flush());
        ASSERT_EQ(::fdatasync(f.handle()), 0); // clean pages can be dropped
    }
    // On the reading thread, and on a drop queue (through a descriptor of its own, made after the
    // context has closed its own).
    for (const bool onQueue : {false, true}) {
        SCOPED_TRACE(onQueue);
        QLNFileContext c;
        if (onQueue)
            c.cacheDropQueue = dispatch::createSerial(QStringLiteral("com.quillonmedia.test.cacheDrops"));
        ASSERT_TRUE(c.openFile(path, false));
        std::vector<std::pair<int64_t, int64_t>> dropped;
        int droppedOnReadingThread = 0;
        const std::thread::id readingThread = std::this_thread::get_id();
        c.systemCalls.fadvise = [&](int fd, off_t offset, off_t length, int advice) {
            if (advice == POSIX_FADV_DONTNEED) {
                dropped.push_back({offset, offset + length});
                droppedOnReadingThread += std::this_thread::get_id() == readingThread;
            }
            return ::posix_fadvise(fd, offset, length, advice);
        };
        // Small requests through the page, large ones straight in, as a demuxer mixes them.
        QByteArray out(3 << 20, Qt::Uninitialized);
        int64_t read = 0;
        for (int i = 0; read < size; ++i) {
            const int want = i % 2 ? 3 << 20 : 200000;
            const int n = QLNFileContext::readPacket(&c, reinterpret_cast<uint8_t*>(out.data()), want);
            ASSERT_GT(n, 0);
            ASSERT_EQ(out.left(n), data.mid(int(read), n));
            read += n;
        }
        const uint64_t systemReads = c.systemReadCount;
        c.closeFile();
        if (onQueue)
            c.cacheDropQueue->sync([] {});
        ASSERT_FALSE(dropped.empty());
        EXPECT_EQ(droppedOnReadingThread, onQueue ? 0 : int(dropped.size()));
        EXPECT_LT(dropped.size(), systemReads);
        std::sort(dropped.begin(), dropped.end());
        int64_t covered = 0;
        for (const auto& [from, to] : dropped) {
            EXPECT_LE(from, covered);
            covered = std::max(covered, to);
        }
        EXPECT_GE(covered, size);

        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        ASSERT_GE(fd, 0);
        void* map = ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0);
        ASSERT_NE(map, MAP_FAILED);
        const long pageBytes = ::sysconf(_SC_PAGESIZE);
        std::vector<unsigned char> resident(size_t((size + pageBytes - 1) / pageBytes));
        ASSERT_EQ(::mincore(map, size_t(size), resident.data()), 0);
        ::munmap(map, size_t(size));
        ::close(fd);
        const auto inMemory =
            std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; });
        EXPECT_LT(inMemory, qsizetype(resident.size() / 20)) << inMemory << " of " << resident.size();
    }
}

// Loading a movie's information leaves what it read in the page cache (the next opening reads
// the same header and first packets), with no drop at all for a file only loaded; reading its
// packets afterwards drops them as before.
TEST(QLNFileContext, KeepsWhatTheInformationLoadReadCached)
{
    QTemporaryDir dir;
    const QString path = makeFixture(dir, QStringLiteral("movie.mxf"),
                                     {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-t", "8", "-c:v",
                                      "mpeg2video", "-b:v", "8M"});
    ASSERT_FALSE(path.isEmpty());
    const auto residentPages = [&] {
        QLNFileContext::sharedCacheDropQueue()->sync([] {}); // the drops posted so far are made
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        EXPECT_GE(fd, 0);
        struct stat st {
        };
        ::fstat(fd, &st);
        void* map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        EXPECT_NE(map, MAP_FAILED);
        const long pageBytes = ::sysconf(_SC_PAGESIZE);
        std::vector<unsigned char> resident(size_t((st.st_size + pageBytes - 1) / pageBytes));
        EXPECT_EQ(::mincore(map, size_t(st.st_size), resident.data()), 0);
        ::munmap(map, size_t(st.st_size));
        ::close(fd);
        return std::pair<long, long>(
            long(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; })),
            long(resident.size()));
    };
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::fdatasync(fd), 0); // clean pages can be dropped
        ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
        ::close(fd);
    }
    ASSERT_LT(residentPages().first, residentPages().second / 20);
    {
        QLNFFmpegMovieAssetReader reader(QUrl::fromLocalFile(path), QStringLiteral("test"));
        reader.loadInfo(false, false);
        ASSERT_TRUE(reader.isValid()) << reader.validationError();
    }
    // The header (at least the first page the demuxer read) is still there.
    const auto [afterLoad, pages] = residentPages();
    EXPECT_GT(afterLoad, 0) << pages;
    {
        QLNFFmpegMovieAssetReader reader(QUrl::fromLocalFile(path), QStringLiteral("test"));
        reader.loadInfo(false, false);
        ASSERT_TRUE(reader.isValid());
        AVPacketPtr packet = makeAVPacket();
        int packets = 0;
        while (reader.nextPacket(packet.get()) >= 0) {
            ++packets;
            av_packet_unref(packet.get());
        }
        EXPECT_GT(packets, 100);
    }
    EXPECT_LT(residentPages().first, pages / 4) << afterLoad << " after the load, of " << pages;
}

// A failing read answers the negative error and logs it; a closed context answers EBADF; a
// descriptor numbered 0 is an open file like any other.
TEST(QLNFileContext, ReportsErrorsAndTakesDescriptorZeroAsOpen)
{
    QTemporaryDir dir;
    const QByteArray data = randomBytes(10000);
    const QString path = writeFile(dir, QStringLiteral("bytes.bin"), data);

    RingLogReader reader;
    QLNFileContext c;
    c.assetReader = &reader;
    ASSERT_TRUE(c.openFile(path, false));
    ASSERT_EQ(reader.lines.size(), 1u);
    EXPECT_EQ(reader.lines[0].first,
              QStringLiteral(
                  "MovieAssetReader: File cache off: posix_fadvise DONTNEED on each range once read (the "
                  "system reads ahead)"));
    reader.lines.clear();
    c.systemCalls.pread = [](int, void*, size_t, off_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    uint8_t buffer[16];
    EXPECT_EQ(QLNFileContext::readPacket(&c, buffer, 16), AVERROR(EIO));
    c.freeFileContextMemoryPages();
    EXPECT_EQ(QLNFileContext::readPacket(&c, buffer, 16), AVERROR(EIO));
    ASSERT_EQ(reader.lines.size(), 2u);
    EXPECT_EQ(reader.lines[0].first, QStringLiteral("MovieAssetReader: Warning: AVERROR: %1 - -1").arg(EIO));
    EXPECT_EQ(reader.lines[0].second, 1);

    c.closeFile();
    EXPECT_EQ(c.fd, -1);
    EXPECT_EQ(QLNFileContext::readPacket(&c, buffer, 16), AVERROR(EBADF));

    const int savedStdin = ::dup(0);
    ASSERT_GE(savedStdin, 0);
    ::close(0);
    QLNFileContext zero;
    const bool opened = zero.openFile(path, false);
    const int fd = zero.fd;
    const QByteArray got = readThrough(zero, 10);
    zero.closeFile();
    ::dup2(savedStdin, 0);
    ::close(savedStdin);
    ASSERT_TRUE(opened);
    EXPECT_EQ(fd, 0);
    EXPECT_EQ(got, data.left(10));
}

TEST(QLNFileContext, SizesReadsFromBlockSizeAndFrames)
{
    struct ReadSizeCase {
        int64_t block, largest, average;
        uint64_t expected;
        bool clamped;
    };
    for (const ReadSizeCase& k : {
             ReadSizeCase{1048576, 700000, 600000, 6291456, false}, // 10 x average, rest of its block
             ReadSizeCase{1048576, 700000, 400000, 7340032, false}, // 10 x largest packet
             ReadSizeCase{4096, 0, 4096, 45056, false},             // aligned: one whole block more
             ReadSizeCase{4096, int64_t(1) << 40, 0, QLNFileContext::kMaximumPageSize, true},
             ReadSizeCase{4096, 0, int64_t(1) << 40, QLNFileContext::kMaximumPageSize, true},
         }) {
        bool clamped = !k.clamped;
        EXPECT_EQ(QLNFileContext::readSize(k.block, k.largest, k.average, &clamped), k.expected)
            << k.block << " " << k.largest << " " << k.average;
        EXPECT_EQ(clamped, k.clamped);
    }

    struct AverageCase {
        int64_t fileSize, duration, lastPacket;
        AVRational rate, timeBase;
        int64_t expected;
    };
    for (const AverageCase& k : {
             AverageCase{25000000, 250, 1, {25, 1}, {1, 25}, 100000},       // last packet's duration
             AverageCase{25000000, 128000, 0, {25, 1}, {1, 12800}, 100000}, // one frame at the base rate
             AverageCase{25000000, 128000, 0, {25, 0}, {1, 12800}, 100000}, // 25-fps frame (12800 / 25)
             AverageCase{25000000, 128000, 0, {0, 1}, {1, 12800}, 0},       // no rate at all
             AverageCase{25000000, 0, 512, {25, 1}, {1, 12800}, 0},         // no duration
             AverageCase{25000000, 100, 512, {25, 1}, {1, 12800}, 0},       // not one whole frame
             // A packet duration that overflows in the time base's units: no frame length.
             AverageCase{25000000, 30000, int64_t(1) << 62, {30000, 1001}, {1001, 30000}, 0},
         }) {
        EXPECT_EQ(QLNFileContext::averageFrameSize(k.fileSize, k.duration, k.lastPacket, k.rate, k.timeBase),
                  k.expected)
            << k.duration << " " << k.lastPacket;
    }

    for (const auto& [tracks, pages] : {std::pair{0, 3}, {1, 3}, {4, 5}, {19, 20}, {30, 20}})
        EXPECT_EQ(QLNFileContext::numberOfPagesForAudioTracks(tracks), pages) << tracks;
}

// The block size the file system reports is used when it is sane; anything else (1000 is not
// a multiple of 512) gives 4096, and the ring is made and aligned with it.
TEST(QLNFileContext, TakesTheReportedBlockSizeOnlyWhenSane)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("bytes.bin"), randomBytes(300000));
    for (const auto& [reported, used] : {std::pair<int64_t, int32_t>{1000, 4096},
                                         {0, 4096},
                                         {-512, 4096},
                                         {65536, 65536},
                                         {1048576, 1048576},
                                         {int64_t(64) << 20, 4096}}) {
        SCOPED_TRACE(reported);
        RingLogReader reader;
        QLNFileContext c;
        c.assetReader = &reader;
        ASSERT_TRUE(c.openFile(path, false));
        reader.lines.clear();
        c.systemCalls.fstat = [reported = reported](int fd, struct stat* st) {
            const int r = ::fstat(fd, st);
            st->st_blksize = blksize_t(reported);
            return r;
        };
        EXPECT_EQ(c.preferredBlockSize(), used);
        // 300000 bytes over 10 s at 25 fps: 1200-byte frames, the largest packet 5000 bytes.
        c.sizeMemoryPages(5000, 1, 250, {25, 1}, {1, 25}, 4, QStringLiteral("ext4"));
        EXPECT_EQ(c.numberOfMemoryPages, 5);
        EXPECT_TRUE(c.usesMemoryPages);
        EXPECT_EQ(c.memoryPageSize % uint64_t(used), 0u);
        EXPECT_EQ(c.memoryPageSize, 50000 + uint64_t(used) - 50000 % uint64_t(used));
        for (const auto& page : c.memoryPages)
            EXPECT_EQ(reinterpret_cast<uintptr_t>(page->bytes) % uintptr_t(used), 0u);
        ASSERT_GE(reader.lines.size(), 2u);
        EXPECT_EQ(
            reader.lines[0].first,
            QStringLiteral("MovieAssetReader: Using block size: %1 (block size given by fstat: %2) - File "
                           "system: ext4")
                .arg(used)
                .arg(reported));
        EXPECT_EQ(reader.lines.back().first,
                  QStringLiteral("MovieAssetReader: Read size: %1 (average frame size from file: 1200)")
                      .arg(c.memoryPageSize));
    }
}

namespace
{
class TimedStatistics : public QLNReadStatistics
{
public:
    void didReadFrames(double frames, double seconds) override
    {
        QLNReadStatistics::didReadFrames(frames, seconds);
        std::lock_guard g(lock);
        reports.push_back({frames, seconds, std::chrono::steady_clock::now()});
    }
    struct Report {
        double frames, seconds;
        std::chrono::steady_clock::time_point at;
    };
    std::mutex lock;
    std::vector<Report> reports;
};
} // namespace

// A page read that stalls shows as zero throughput one second after it began and every half second
// after that (never earlier, however late the watchdog wakes), then the read's own figures, and
// nothing after it has returned. The read stalls until the watchdog has reported it four times, so
// a loaded machine that wakes the watchdog late changes the times, not what is reported.
TEST(QLNFileContext, WatchdogReportsAStalledReadAsZeroThroughput)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("bytes.bin"), randomBytes(8192));
    auto stats = std::make_shared<TimedStatistics>();
    RingLogReader reader;
    reader.setReadStatistics(stats);
    QLNFileContext c;
    c.assetReader = &reader;
    c.watchdogQueue = dispatch::createSerial(QStringLiteral("com.quillonmedia.test.fileWatchdog"));
    ASSERT_TRUE(c.openFile(path, false));
    const auto zeroReports = [&stats] {
        std::lock_guard g(stats->lock);
        return std::count_if(stats->reports.begin(), stats->reports.end(),
                             [](const TimedStatistics::Report& r) { return r.frames == 0; });
    };
    c.systemCalls.pread = [&](int fd, void* b, size_t n, off_t o) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (zeroReports() < 4 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return ::pread(fd, b, n, o);
    };
    // Before the read begins, so that no report can look earlier than it was due.
    const auto before = std::chrono::steady_clock::now();
    uint8_t buffer[100];
    EXPECT_EQ(QLNFileContext::readPacket(&c, buffer, 100), 100);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    const auto ownReport = [&stats] {
        std::lock_guard g(stats->lock);
        return std::any_of(stats->reports.begin(), stats->reports.end(),
                           [](const TimedStatistics::Report& r) { return r.frames > 0; });
    };
    for (int waited = 0; !ownReport() && waited < 3000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // More than a report's interval, for a watchdog that would go on once the read has returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));

    std::lock_guard g(stats->lock);
    std::vector<double> stalls;
    int own = 0;
    for (const auto& r : stats->reports) {
        if (r.frames == 0) {
            EXPECT_EQ(r.seconds, 0.5);
            EXPECT_EQ(own, 0) << "a zero report after the read's own";
            stalls.push_back(std::chrono::duration<double>(r.at - before).count());
        } else {
            ++own;
            EXPECT_GE(r.seconds, 2.5);
            EXPECT_LE(r.seconds, took + 0.01);
        }
    }
    EXPECT_EQ(own, 1);
    ASSERT_GE(stalls.size(), 4u);
    for (size_t i = 0; i < stalls.size(); ++i)
        EXPECT_GE(stalls[i], 1.0 + 0.5 * double(i)) << i;
}
