// The recorded-clip reader on growing files that the recorder engine wrote from the test-signal
// device, against ffmpeg's packets and raw audio of the same files; in and out points, a clip
// across a loop's end, reads per block, and damaged or foreign files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <thread>

#include "media/readers/QLNReplayClipAssetReader.h"
#include "media/readers/tests/ClipRecordings.h"
#include "platform/quicktime/QLNQTAsset.h"
#include "platform/quicktime/QLNQTmdhdAtom.h"
#include "platform/quicktime/QLNQTmetaAtom.h"
#include "platform/quicktime/QLNQTsttsAtom.h"
#include "recorder/writers/QLNGrowingFileLayout.h"

using namespace cliptest;

namespace
{

const uint32_t apch = fourCC("apch");
const uint32_t apco = fourCC("apco");

class CatchingClipReader : public QLNReplayClipAssetReader
{
public:
    using QLNReplayClipAssetReader::QLNReplayClipAssetReader;
    void logMessage(const QString& text, int64_t level, bool show) const override
    {
        std::lock_guard g(lock);
        lines.push_back(text);
        (void)level;
        (void)show;
    }
    bool logged(const QString& part) const
    {
        std::lock_guard g(lock);
        return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(part); });
    }
    mutable std::mutex lock;
    mutable QStringList lines;
};

std::unique_ptr<CatchingClipReader> loadedClip(const QString& path, double in = -1, double out = -1,
                                               uint64_t H = 0, uint64_t B = 0, uint64_t S = 0)
{
    auto r = std::make_unique<CatchingClipReader>(QUrl::fromLocalFile(path), in, out, H, B, S,
                                                  QStringLiteral("clip"));
    r->loadInfo();
    return r;
}

struct ReadOut {
    std::vector<QByteArray> md5;
    std::vector<int64_t> audioCounts;
    QByteArray audio;
    bool alternates = true;
};

// Reads until the reader stops; every video buffer must be followed by its frame's audio.
ReadOut readAll(QLNReplayClipAssetReader& r, size_t limit = 100000)
{
    ReadOut out;
    bool expectAudio = false;
    while (out.md5.size() < limit) {
        SampleBufferRef s = r.nextSampleBufferForTrackIndex(nullptr);
        if (!s)
            break;
        const bool isAudio = s->mediaType() == kCMMediaType_Audio;
        if (r.numberOfAudioTracks() > 0 && isAudio != expectAudio)
            out.alternates = false;
        if (isAudio) {
            out.audioCounts.push_back(s->numSamples());
            out.audio += s->dataBuffer()->toByteArray();
        } else {
            out.md5.push_back(md5Of(s));
        }
        expectAudio = r.numberOfAudioTracks() > 0 && !isAudio;
    }
    return out;
}

void startClip(QLNReplayClipAssetReader& r, double in, double out)
{
    if (in >= 0)
        r.setInPointInSeconds(in);
    if (out >= 0)
        r.setOutPointInSeconds(out);
    r.initReading();
}

// A copy of the file's first bytes (all of it when length is -1).
QString copyOf(const QString& path, const QString& to, qint64 length = -1)
{
    QFile in(path);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return {};
    qint64 left = length < 0 ? in.size() : length;
    while (left > 0) {
        const QByteArray chunk = in.read(std::min<qint64>(left, 8 << 20));
        if (chunk.isEmpty())
            break;
        out.write(chunk);
        left -= chunk.size();
    }
    return to;
}

// Overwrites the value bytes of the metadata item under key with v (in the same width).
bool patchMetadata(const QString& path, const QByteArray& key, qint64 v)
{
    QLNQTAsset asset;
    if (!asset.initWithFile(path))
        return false;
    const auto meta = asset.moovAtom()->childAs<QLNQTmetaAtom>(QLNQTType("meta"));
    for (const QLNQTmetaAtom::Item& item : meta->items()) {
        if (item.key != key)
            continue;
        const qint64 width = item.data->value().size();
        QByteArray bytes(width, 0);
        for (qint64 i = 0; i < width; ++i)
            bytes[i] = char(v >> (8 * (width - 1 - i)));
        QFile f(path);
        if (!f.open(QIODevice::ReadWrite) || !f.seek(item.data->payloadSourceOffset() + 8))
            return false;
        return f.write(bytes) == width;
    }
    return false;
}

class ReplayClipReaderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        recordings = new ClipRecordings;
        // While "HQ50" is recorded, a watcher keeps its header region as the writer declares it
        // during recording, and reads the file as it then is: what it finds must be what ffmpeg
        // finds later. It starts before the recording, so it sees the file from its creation.
        std::atomic<bool> recorded{false};
        std::thread watcher([&recorded] {
            const QDir folder(recordings->dir() + QStringLiteral("/HQ50"));
            while (!recorded.load()) {
                const QFileInfoList files = folder.entryInfoList({QStringLiteral("*.mov")}, QDir::Files);
                if (files.isEmpty() || files.front().size() <= qint64(QLNGrowingFileLayout::kHeaderSize)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    continue;
                }
                const QString path = files.front().filePath();
                // Read twice and kept only when both agree: a read across a header write is torn.
                // Atom by atom, the filler's zeros not read: the whole region is tens of MB, which
                // on a slow machine took long enough to miss every state of the recording.
                const auto headerRegion = [&path] {
                    const qint64 H = qint64(QLNGrowingFileLayout::kHeaderSize);
                    QFile file(path);
                    if (!file.open(QIODevice::ReadOnly))
                        return QByteArray();
                    QByteArray region(H, '\0');
                    for (qint64 pos = 0; pos < H;) {
                        const QByteArray head =
                            file.seek(pos) ? file.read(qMin<qint64>(16, H - pos)) : QByteArray();
                        if (head.size() < 8)
                            return QByteArray();
                        const auto be = [&head](int at, int bytes) {
                            quint64 v = 0;
                            for (int i = 0; i < bytes; ++i)
                                v = (v << 8) | quint8(head[at + i]);
                            return v;
                        };
                        quint64 size = be(0, 4);
                        if (size == 1 && head.size() == 16)
                            size = be(8, 8);
                        const bool filler = head.mid(4, 4) == "free";
                        const qint64 keep =
                            filler ? 8 : qint64(qMin<quint64>(size ? size : quint64(H), quint64(H - pos)));
                        if (size < 8 || !file.seek(pos))
                            return QByteArray();
                        const QByteArray bytes = file.read(keep);
                        if (bytes.size() != keep)
                            return QByteArray();
                        region.replace(pos, keep, bytes);
                        pos += qint64(qMin<quint64>(size, quint64(H - pos)));
                    }
                    return region;
                };
                QByteArray region = headerRegion();
                QLNQTAsset asset;
                const bool whole =
                    region.size() == qint64(QLNGrowingFileLayout::kHeaderSize) &&
                    asset.initWithData(region) &&
                    std::any_of(asset.atoms().begin(), asset.atoms().end(), [](const QLNQTAtom::Ptr& a) {
                        return a->type() == QLNQTType("mdat") && !a->extendsToEnd();
                    });
                auto reader = whole ? loadedClip(path) : nullptr;
                if (!reader || !reader->isValid() || headerRegion() != region) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    continue;
                }
                growingHeader = new QByteArray(std::move(region));
                // The read itself once a whole block is there, the recording going on or not.
                const qint64 oneBlock = qint64(reader->usedHeaderSize() + reader->bytesPerSecond());
                for (int i = 0; i < 30000 && QFileInfo(path).size() < oneBlock; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                growingValid = true;
                startClip(*reader, -1, -1);
                growingRead = new ReadOut(readAll(*reader));
                return;
            }
        });
        const QString prores = QStringLiteral("QLNProResEncoder");
        const bool done = recordings->record({
            {QStringLiteral("HQ50"), QStringLiteral("720p50"), prores, apch, 2.5, 0, 0},
            {QStringLiteral("PX50"), QStringLiteral("720p50"), prores, apco, 2.5, 0, 0},
            {QStringLiteral("APPEND50"), QStringLiteral("720p50"), prores, apco, 2.5, 0, 0},
            {QStringLiteral("HQ2997"), QStringLiteral("486i59.94"), prores, apch, 2.2, 0, 1},
            {QStringLiteral("YUV25"), QStringLiteral("576i50"), QStringLiteral("QLNPassthroughEncoder"),
             fourCC("2vuy"), 1.5, 0, 2},
            {QStringLiteral("LOOP5994"), QStringLiteral("720p59.94"), prores, apco, 3.5, 1.0, 3},
        });
        recorded.store(true);
        watcher.join();
        ASSERT_TRUE(done);
        // A second recording appended to "APPEND50" after its 125 frames: writing resumes at the
        // last whole second, frame 100. The recorded time counts the frames already there, so a
        // 4 s limit records 1.5 s more.
        ASSERT_TRUE(recordings->record({{QStringLiteral("APPENDED"), QStringLiteral("720p50"), prores, apco,
                                         4.0, 0, 0, QStringLiteral("APPEND50"), 125}}));
    }
    static void TearDownTestSuite()
    {
        delete growingRead;
        growingRead = nullptr;
        delete growingHeader;
        growingHeader = nullptr;
        delete recordings;
        recordings = nullptr;
    }
    static inline ClipRecordings* recordings = nullptr;
    static inline ReadOut* growingRead = nullptr;
    static inline QByteArray* growingHeader = nullptr; // the header region while recording
    static inline bool growingValid = false;
};

} // namespace

TEST_F(ReplayClipReaderTest, EveryFrameAndItsAudioEqualFFmpegsToTheLastFrame)
{
    for (const QString id : {"HQ50", "PX50", "HQ2997", "YUV25", "LOOP5994"}) {
        SCOPED_TRACE(id.toStdString());
        const QString path = recordings->path(id);
        const PeerView peer = peerView(path);
        ASSERT_GT(peer.videoMD5.size(), 10u);
        auto reader = loadedClip(path);
        ASSERT_TRUE(reader->isValid()) << reader->validationError();
        EXPECT_EQ(reader->fileDescriptor() >= 0, true);
        EXPECT_EQ(reader->numberOfAudioTracks(), 1);
        EXPECT_EQ(reader->numberOfAudioChannels(), 16);
        EXPECT_EQ(reader->fileDurationInFrames(), int64_t(peer.videoMD5.size()));
        startClip(*reader, -1, -1);
        const ReadOut got = readAll(*reader);
        EXPECT_TRUE(reader->finishedReading());
        EXPECT_TRUE(got.alternates);
        ASSERT_EQ(got.md5.size(), peer.videoMD5.size());
        for (size_t i = 0; i < got.md5.size(); ++i)
            ASSERT_EQ(got.md5[i], peer.videoMD5[i]) << "frame " << i;
        // The header may declare up to a sample more for a file ending inside a second.
        ASSERT_LE(got.audio.size(), peer.audio.size());
        EXPECT_LE(peer.audio.size() - got.audio.size(), qsizetype(reader->audioBytesPerSample()));
        EXPECT_TRUE(got.audio == peer.audio.left(got.audio.size()));
        EXPECT_EQ(got.md5.size(), got.audioCounts.size());
        if (id == QLatin1String("HQ2997")) {
            EXPECT_TRUE(reader->isInterlaced());
            EXPECT_EQ(reader->roundedFramesPerSecond(), 30);
            int64_t second = 0;
            for (size_t i = 0; i < got.audioCounts.size(); ++i) {
                EXPECT_TRUE(got.audioCounts[i] == 1601 || got.audioCounts[i] == 1602) << got.audioCounts[i];
                second += got.audioCounts[i];
                if (i == 29) {
                    EXPECT_EQ(second, 48048);
                }
            }
        }
        // Closing gives the descriptor back.
        reader->close();
        EXPECT_EQ(reader->fileDescriptor(), -1);
        EXPECT_FALSE(reader->isOpen());
    }
}

TEST_F(ReplayClipReaderTest, AnAppendedFileReadsBothRecordingsLikeFFmpeg)
{
    const QString path = recordings->path(QStringLiteral("APPENDED"));
    ASSERT_EQ(path, recordings->path(QStringLiteral("APPEND50")));
    const PeerView peer = peerView(path);
    auto reader = loadedClip(path);
    ASSERT_TRUE(reader->isValid()) << reader->validationError();
    // The first recording's two whole seconds and the appended 1.5 s (fewer where the loaded
    // machine skipped test-signal frames).
    EXPECT_EQ(reader->fileDurationInFrames(), int64_t(peer.videoMD5.size()));
    ASSERT_GT(peer.videoMD5.size(), 110u);
    startClip(*reader, -1, -1);
    const ReadOut got = readAll(*reader);
    EXPECT_TRUE(reader->finishedReading());
    ASSERT_EQ(got.md5.size(), peer.videoMD5.size());
    for (size_t i = 0; i < got.md5.size(); ++i)
        ASSERT_EQ(got.md5[i], peer.videoMD5[i]) << "frame " << i;
    ASSERT_LE(got.audio.size(), peer.audio.size());
    EXPECT_LE(peer.audio.size() - got.audio.size(), qsizetype(reader->audioBytesPerSample()));
    EXPECT_TRUE(got.audio == peer.audio.left(got.audio.size()));
    // A clip across the join reads on from the first recording into the second.
    auto clip = loadedClip(path, 1.9, 2.2);
    ASSERT_TRUE(clip->isValid()) << clip->validationError();
    startClip(*clip, 1.9, 2.2);
    const ReadOut across = readAll(*clip);
    ASSERT_EQ(across.md5.size(), 15u);
    for (size_t i = 0; i < across.md5.size(); ++i)
        EXPECT_EQ(across.md5[i], peer.videoMD5[95 + i]) << "frame " << i;
}

TEST_F(ReplayClipReaderTest, AFileStillBeingWrittenReadsWhatIsThere)
{
    ASSERT_TRUE(growingValid);
    ASSERT_TRUE(growingRead);
    const PeerView peer = peerView(recordings->path(QStringLiteral("HQ50")));
    ASSERT_GE(growingRead->md5.size(), 50u); // a whole block was written before the read
    ASSERT_LE(growingRead->md5.size(), peer.videoMD5.size());
    for (size_t i = 0; i < growingRead->md5.size(); ++i)
        ASSERT_EQ(growingRead->md5[i], peer.videoMD5[i]) << "frame " << i;
    EXPECT_TRUE(growingRead->audio == peer.audio.left(growingRead->audio.size()));
}

// The header of a recording under way declares its planned length, past the frames written: with
// that header over the data of various moments, only whole blocks are read (a partial block's
// unwritten slots and audio read as zeros). The last: every frame written, the final header not yet.
TEST_F(ReplayClipReaderTest, AGrowingHeaderGivesOnlyTheWholeBlocksWritten)
{
    ASSERT_TRUE(growingHeader);
    const QString source = recordings->path(QStringLiteral("HQ50"));
    const PeerView peer = peerView(source);
    auto finished = loadedClip(source);
    ASSERT_TRUE(finished->isValid());
    const qint64 H = qint64(finished->usedHeaderSize()), B = qint64(finished->bytesPerSecond());
    const qint64 S = qint64(finished->maxFrameSize());
    ASSERT_EQ(growingHeader->size(), H);
    const qint64 all = QFileInfo(source).size();
    ASSERT_GT(all, H + 2 * B); // the last block is a partial one
    QTemporaryDir dir;
    struct Case {
        qint64 length;
        size_t frames;
    } cases[] = {{H + B, 50}, {H + B + 10 * S, 50}, {H + 2 * B + 3 * S, 100}, {all, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const QString p = copyOf(source, dir.filePath(QStringLiteral("g%1.mov").arg(c.length)), c.length);
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_EQ(f.write(*growingHeader), H);
        f.close();
        auto reader = loadedClip(p);
        ASSERT_TRUE(reader->isValid()) << reader->validationError();
        if (reader->fileDurationInFrames() <= int64_t(peer.videoMD5.size()))
            GTEST_SKIP() << "the recording ended before the watcher kept its header";
        startClip(*reader, -1, -1);
        const ReadOut got = readAll(*reader);
        EXPECT_TRUE(reader->finishedReading());
        ASSERT_EQ(got.md5.size(), c.frames);
        for (size_t i = 0; i < got.md5.size(); ++i)
            ASSERT_EQ(got.md5[i], peer.videoMD5[i]) << "frame " << i;
        EXPECT_TRUE(got.audio == peer.audio.left(got.audio.size()));
        EXPECT_EQ(got.audioCounts.size(), c.frames);
        // An out point in the partial block is not there yet.
        EXPECT_EQ(loadedClip(p, -1, double(c.frames + 5) / 50.0)->validationError(), 21);
    }
}

TEST_F(ReplayClipReaderTest, InAndOutPointsHoldAlsoOnTheLastFrame)
{
    const QString path = recordings->path(QStringLiteral("HQ50"));
    const PeerView peer = peerView(path);
    const int64_t N = int64_t(peer.videoMD5.size());
    const double end = double(N) / 50.0;
    struct Case {
        double in, out;
        int64_t first, last; // frames, last exclusive
    } cases[] = {{0.5, 1.5, 25, 75}, {1.0, end, 50, N}, {end - 0.1, end, N - 5, N}, {0.02, 0.1, 1, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1..%2").arg(c.in).arg(c.out).toStdString());
        auto reader = loadedClip(path, c.in, c.out);
        ASSERT_TRUE(reader->isValid()) << reader->validationError();
        startClip(*reader, c.in, c.out);
        const ReadOut got = readAll(*reader);
        ASSERT_EQ(int64_t(got.md5.size()), c.last - c.first);
        for (int64_t f = c.first; f < c.last; ++f)
            ASSERT_EQ(got.md5[size_t(f - c.first)], peer.videoMD5[size_t(f)]) << "frame " << f;
        const qsizetype bytesPerFrame = qsizetype(reader->audioBytesPerSample()) * 960;
        EXPECT_TRUE(got.audio == peer.audio.mid(c.first * bytesPerFrame, (c.last - c.first) * bytesPerFrame));
    }
}

TEST_F(ReplayClipReaderTest, AClipAcrossTheLoopsEndWrapsToTheFileStart)
{
    const QString path = recordings->path(QStringLiteral("LOOP5994"));
    const PeerView peer = peerView(path);
    const int64_t D = int64_t(peer.videoMD5.size());
    ASSERT_EQ(D, 60); // one second of 59.94
    auto reader = loadedClip(path, 0.6, 0.3);
    ASSERT_TRUE(reader->isValid()) << reader->validationError();
    startClip(*reader, 0.6, 0.3);
    const int64_t first = std::llround(0.6 * 60000 / 1001);
    const int64_t outFrame = int64_t(0.3 * 60000) / 1001;
    const ReadOut got = readAll(*reader);
    ASSERT_EQ(int64_t(got.md5.size()), D - first + outFrame);
    for (size_t i = 0; i < got.md5.size(); ++i)
        ASSERT_EQ(got.md5[i], peer.videoMD5[size_t((first + int64_t(i)) % D)]) << "clip frame " << i;
}

TEST_F(ReplayClipReaderTest, ASeekInsideTheHeldBlockReadsNothingOneOutsideReadsOnce)
{
    const QString path = recordings->path(QStringLiteral("PX50"));
    const PeerView peer = peerView(path);
    auto reader = loadedClip(path);
    ASSERT_TRUE(reader->isValid());
    startClip(*reader, -1, -1);
    const ReadOut firstTwo = readAll(*reader, 2);
    ASSERT_EQ(firstTwo.md5.size(), 2u);
    EXPECT_EQ(reader->readCount(), 1);
    reader->seekToTime(0.8, true, false); // frame 40, inside block 0
    ReadOut got = readAll(*reader, 1);
    EXPECT_EQ(reader->readCount(), 1);
    EXPECT_EQ(got.md5.front(), peer.videoMD5[40]);
    reader->seekToTime(1.2, true, false); // frame 60, block 1
    got = readAll(*reader, 5);
    EXPECT_EQ(reader->readCount(), 2);
    EXPECT_EQ(got.md5.front(), peer.videoMD5[60]);
    reader->seekToTime(0.1, true, false); // back to block 0: read again from frame 5
    got = readAll(*reader, 1);
    EXPECT_EQ(reader->readCount(), 3);
    EXPECT_EQ(got.md5.front(), peer.videoMD5[5]);
    EXPECT_EQ(reader->currentMemoryBuffer()->firstFrame(), 5);
    EXPECT_EQ(reader->currentMemoryBuffer()->lastFrame(), 49);
}

TEST_F(ReplayClipReaderTest, DamagedAndForeignFilesAreRefusedOrEndCleanly)
{
    const QString source = recordings->path(QStringLiteral("PX50"));
    auto good = loadedClip(source);
    ASSERT_TRUE(good->isValid());
    const uint64_t H = good->usedHeaderSize(), B = good->bytesPerSecond(), S = good->maxFrameSize();
    QTemporaryDir dir;
    int n = 0;
    const auto copy = [&](qint64 length = -1) {
        return copyOf(source, dir.filePath(QStringLiteral("c%1.mov").arg(n++)), length);
    };
    const qint64 twoBlocks = qint64(H + 2 * B);

    // Layout sizes in the file that would overrun the block or the buffer.
    struct SizeCase {
        const char* key;
        qint64 value;
    } sizes[] = {{"com.quillonmedia.classic.maxframesize", 0x7fffffff},
                 {"com.quillonmedia.classic.bytespersecond", 4096},
                 {"com.quillonmedia.classic.bytespersecond", 0x7fffffff}};
    for (const SizeCase& c : sizes) {
        SCOPED_TRACE(c.key);
        const QString p = copy(twoBlocks);
        ASSERT_TRUE(patchMetadata(p, c.key, c.value));
        auto r = loadedClip(p);
        EXPECT_FALSE(r->isValid());
        EXPECT_EQ(r->validationError(), -1);
        EXPECT_EQ(r->fileDescriptor(), -1); // refused before anything is opened or allocated
    }
    // The keys absent: the caller's sizes stand in, and none at all is -1 with its line.
    {
        const QString p = copy(twoBlocks);
        for (const char* key :
             {"com.quillonmedia.classic.headersize", "com.quillonmedia.classic.maxframesize",
              "com.quillonmedia.classic.bytespersecond"})
            ASSERT_TRUE(patchMetadata(p, key, 0));
        auto none = loadedClip(p);
        EXPECT_EQ(none->validationError(), -1);
        EXPECT_TRUE(none->logged(
            QStringLiteral("\"clip\": Error: HeaderSize, MaxFrameSize or BytePerSecond are missing")));
        auto given = loadedClip(p, -1, -1, H, B, S);
        EXPECT_TRUE(given->isValid()) << given->validationError();
    }
    // One size missing with none given is as good as all three missing.
    {
        const QString p = copy(twoBlocks);
        ASSERT_TRUE(patchMetadata(p, "com.quillonmedia.classic.maxframesize", 0));
        auto r = loadedClip(p);
        EXPECT_EQ(r->validationError(), -1);
        EXPECT_EQ(r->fileDescriptor(), -1);
    }
    // No frames at all (the media's duration 0), and a frame longer than a second (no whole
    // frame per second to lay blocks out by): both have no usable rate.
    {
        const QString p = copy(twoBlocks);
        QLNQTAsset asset;
        ASSERT_TRUE(asset.initWithFile(p));
        const auto mdhd = asset.atomAtPathAs<QLNQTmdhdAtom>(u"moov/trak/mdia/mdhd");
        ASSERT_TRUE(mdhd);
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(mdhd->payloadSourceOffset()));
        ASSERT_EQ(f.read(1), QByteArray(1, 0)); // version 0: 32-bit times
        // version/flags, creation, modification, time scale, then the duration.
        ASSERT_TRUE(f.seek(mdhd->payloadSourceOffset() + 16));
        ASSERT_EQ(f.write(QByteArray(4, 0)), 4);
        f.close();
        auto r = loadedClip(p);
        EXPECT_EQ(r->validationError(), 22);
        EXPECT_EQ(r->fileDescriptor(), -1);
    }
    {
        const QString p = copy(twoBlocks);
        QLNQTAsset asset;
        ASSERT_TRUE(asset.initWithFile(p));
        const auto mdhd = asset.atomAtPathAs<QLNQTmdhdAtom>(u"moov/trak/mdia/mdhd");
        const auto stts = asset.atomAtPathAs<QLNQTsttsAtom>(u"moov/trak/mdia/minf/stbl/stts");
        ASSERT_TRUE(mdhd && stts);
        const uint32_t scale = uint32_t(mdhd->timeScale());
        ASSERT_EQ(stts->sampleDurations().size(), 1u);
        const auto be32 = [](uint32_t v) {
            QByteArray b(4, 0);
            for (int i = 0; i < 4; ++i)
                b[i] = char(v >> (8 * (3 - i)));
            return b;
        };
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Three seconds a frame over a ten-second media: three frames, none in a second.
        ASSERT_TRUE(f.seek(stts->payloadSourceOffset() + 12));
        ASSERT_EQ(f.write(be32(scale * 3)), 4);
        ASSERT_TRUE(f.seek(mdhd->payloadSourceOffset() + 16));
        ASSERT_EQ(f.write(be32(scale * 10)), 4);
        f.close();
        EXPECT_EQ(loadedClip(p)->validationError(), 22);
    }
    // A zero frame duration.
    {
        const QString p = copy(twoBlocks);
        QLNQTAsset asset;
        ASSERT_TRUE(asset.initWithFile(p));
        const auto stts = asset.atomAtPathAs<QLNQTsttsAtom>(u"moov/trak/mdia/minf/stbl/stts");
        ASSERT_TRUE(stts);
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // version/flags, count, then the first run's count and duration.
        ASSERT_TRUE(f.seek(stts->payloadSourceOffset() + 12));
        ASSERT_EQ(f.write(QByteArray(4, 0)), 4);
        f.close();
        EXPECT_EQ(loadedClip(p)->validationError(), 22);
    }
    // Cut inside a slot of the second block: the first block plays, then the short-read line.
    {
        const QString p = copy(qint64(H + B + S / 2));
        auto r = loadedClip(p, -1, 1.5);
        EXPECT_EQ(r->validationError(), 21); // the out point's frame is not in the file
        r = loadedClip(p);
        ASSERT_TRUE(r->isValid());
        startClip(*r, -1, -1);
        const ReadOut got = readAll(*r);
        EXPECT_EQ(got.md5.size(), 50u);
        EXPECT_TRUE(r->finishedReading());
        EXPECT_TRUE(r->logged(QStringLiteral("\"clip\": Read request got")));
    }
    // Not there; not a movie.
    EXPECT_EQ(loadedClip(dir.filePath(QStringLiteral("missing.mov")))->validationError(), 1);
    {
        QFile text(dir.filePath(QStringLiteral("text.txt")));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("not a movie");
        text.close();
        EXPECT_EQ(loadedClip(text.fileName())->validationError(), 10);
        QFile fake(dir.filePath(QStringLiteral("fake.mov")));
        ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
        fake.write(QByteArray(64, 'x'));
        fake.close();
        EXPECT_EQ(loadedClip(fake.fileName())->validationError(), 10);
    }
}

TEST_F(ReplayClipReaderTest, LoadingRunsOnItsOwnQueueAndCallsTheHandlerThere)
{
    auto reader = std::make_unique<QLNReplayClipAssetReader>(
        QUrl::fromLocalFile(recordings->path(QStringLiteral("PX50"))), -1, -1, 0, 0, 0,
        QStringLiteral("clip"));
    std::promise<QString> label;
    reader->loadInfoWithMetadata(false, [&] { label.set_value(dispatch::currentQueueLabel()); });
    EXPECT_EQ(label.get_future().get(), QStringLiteral("com.quillonmedia.loadInfoQueue"));
    EXPECT_TRUE(reader->isValid());
}
