// The growing-file writer end to end, read back by ffmpeg/ffprobe: a 1080p50 recording opened
// while it grows, a recording killed mid-way, loop recording, appending, a stop inside the
// first second, short recordings and segments of any frame count, audio that ends early, global
// timecode, oversized frames and the naming and path faults.
#include "recorder/writers/QLNQuickTimeFileWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <condition_variable>
#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <sys/stat.h>

#include "platform/quicktime/QLNQTAsset.h"
#include "platform/testing/PeerTools.h"
#include "recorder/writers/tests/WriterTestSupport.h"

namespace
{

using Layout = QLNGrowingFileLayout;
constexpr quint64 kHeader = Layout::kHeaderSize;

bool haveWriterPeers()
{
    return peer::havePrograms({"ffprobe", "ffmpeg"});
}

QByteArray runTool(const QString& program, const QStringList& args, int* exitCode = nullptr)
{
    const peer::ToolRun r = peer::runTool(program, args);
    if (exitCode)
        *exitCode = r.exitCode;
    return r.out;
}

QJsonObject probeWriterFile(const QString& path)
{
    const QByteArray out = runTool(QStringLiteral("ffprobe"),
                                   {"-v", "error", "-show_streams", "-show_format", "-of", "json", path});
    return QJsonDocument::fromJson(out).object();
}

// Where the file's "mdat" atom says its data ends (-1 without one), as the clip reader reads it.
int64_t declaredDataEnd(const QString& path)
{
    QLNQTAsset asset;
    if (!asset.initWithFile(path))
        return -1;
    for (const QLNQTAtom::Ptr& atom : asset.atoms())
        if (atom->type() == QLNQTType("mdat") && !atom->extendsToEnd() && atom->hasExternalPayload())
            return atom->payloadSourceOffset() + atom->externalPayloadSize();
    return -1;
}

QJsonObject streamOfType(const QJsonObject& probed, const QString& type, const QString& tag = {})
{
    for (const QJsonValue& s : probed.value("streams").toArray()) {
        const QJsonObject o = s.toObject();
        if (o.value("codec_type").toString() == type &&
            (tag.isEmpty() || o.value("codec_tag_string").toString() == tag))
            return o;
    }
    return {};
}

// ffmpeg framecrc's checksum.
uint32_t adler32(const char* data, size_t length)
{
    uint32_t a = 0, b = 0; // framecrc starts from 0, not from the usual 1
    while (length > 0) {
        const size_t n = std::min<size_t>(length, 5552);
        for (size_t i = 0; i < n; ++i) {
            a += uint8_t(data[i]);
            b += a;
        }
        a %= 65521;
        b %= 65521;
        data += n;
        length -= n;
    }
    return b << 16 | a;
}

// Per-frame adler32 of the decoded video (ffmpeg's framecrc) and the decoded audio as s16le.
struct Decoded {
    std::vector<uint32_t> frames;
    QByteArray audio;
};

Decoded decode(const QString& path, const QString& audioOut)
{
    const QByteArray out =
        runTool(QStringLiteral("ffmpeg"), {"-v", "quiet", "-i", path, "-map", "0:v", "-f", "framecrc", "-",
                                           "-map", "0:a?", "-f", "s16le", "-y", audioOut});
    Decoded d;
    for (const QByteArray& line : out.split('\n')) {
        if (line.startsWith('#') || line.trimmed().isEmpty())
            continue;
        const QList<QByteArray> fields = line.split(',');
        if (fields.size() >= 6 && fields[0].trimmed() == "0")
            d.frames.push_back(uint32_t(fields[5].trimmed().toUInt(nullptr, 16)));
    }
    d.audio = writertest::fileBytes(audioOut);
    return d;
}

// Frames and audio of a synthetic recording: every frame and sample differs, cheaply.
struct Source {
    int width, height;
    MediaTime fd;
    uint32_t channels;
    QByteArray base;

    Source(int w, int h, MediaTime frameDuration, uint32_t ch)
        : width(w), height(h), fd(frameDuration), channels(ch),
          base(writertest::pattern(size_t(w) * size_t(h) * 2, 3))
    {
    }
    size_t frameBytes() const { return size_t(base.size()); }
    int64_t rate() const { return QLNGrowingFileLayout::roundedFrameRate(fd); }
    int64_t samplesPerFrame() const { return 48000 * fd.value / fd.timescale; }
    FormatDescriptionRef videoFormat() const
    {
        return FormatDescription::createVideo(fourCC("2vuy"), width, height);
    }
    FormatDescriptionRef audioFormat() const { return writertest::pcmFormat(channels, 16); }

    QByteArray frame(int64_t n) const
    {
        QByteArray f = base;
        for (size_t at = 0; at + 8 <= size_t(f.size()); at += 65536)
            std::memcpy(f.data() + at, &n, sizeof n);
        return f;
    }
    static int16_t sample(int64_t s, uint32_t ch) { return int16_t((s * 7 + ch * 1000) & 0x7fff); }
    QByteArray audio(int64_t start, int64_t count) const
    {
        QByteArray a(qsizetype(count * channels * 2), Qt::Uninitialized);
        auto* p = reinterpret_cast<int16_t*>(a.data());
        for (int64_t s = 0; s < count; ++s)
            for (uint32_t c = 0; c < channels; ++c)
                *p++ = sample(start + s, c);
        return a;
    }
};

class PeerDelegate : public writertest::RecordingDelegate
{
public:
    void fileWriterWroteBytesTotalBytesWrittenTotalFramesWrittenWithAudio(QLNFileWriter*, int64_t, uint64_t,
                                                                          uint64_t frames) override
    {
        framesWithAudio.store(frames);
        if (onWrote)
            onWrote(frames);
    }
    void fileWriterDidWriteSegmentNumberAtURL(QLNFileWriter*, uint64_t, const QUrl& url) override
    {
        std::lock_guard lk(m);
        finished.push_back(url);
    }
    bool fileWriterLoopedRecordingAtURLLoopCountLoopFramesCount(QLNFileWriter*, const QUrl&, uint64_t count,
                                                                uint64_t frames) override
    {
        std::lock_guard lk(m);
        loops.emplace_back(count, frames);
        return true;
    }
    size_t finishedCount()
    {
        std::lock_guard lk(m);
        return finished.size();
    }
    bool hasMessage(const QString& text, int64_t level)
    {
        for (const auto& msg : messagesCopy())
            if (msg.text == text && msg.level == level)
                return true;
        return false;
    }
    std::atomic<uint64_t> framesWithAudio{0};
    std::function<void(uint64_t)> onWrote;
    std::vector<QUrl> finished;
    std::vector<std::pair<uint64_t, uint64_t>> loops;
};

struct Recorder {
    const Source& src;
    PeerDelegate delegate;
    // The writer, made here unless the test made it (to hold on to it past the recorder).
    std::shared_ptr<QLNQuickTimeFileWriter> owner;
    QLNQuickTimeFileWriter& writer;
    int64_t fed = 0;
    int64_t startFrame;

    Recorder(const Source& s, const QString& folder, int32_t timecodeStart = 90000,
             std::shared_ptr<QLNQuickTimeFileWriter> made = nullptr)
        : src(s), owner(made ? std::move(made) : std::make_shared<QLNQuickTimeFileWriter>()), writer(*owner),
          startFrame(timecodeStart)
    {
        writer.setDelegate(&delegate);
        writer.setDestinationPath(folder);
        writer.setFileName(QStringLiteral("Cam A"));
        writer.setDestinationName(QStringLiteral("Dest"));
        writer.setFrameDuration(s.fd);
        writer.setVideoFormatDescription(s.videoFormat());
        writer.setMaxVideoFrameSize(s.frameBytes());
        if (s.channels > 0) {
            writer.setNumberOfAudioTracks(1);
            writer.addAudioFormatDescription(s.audioFormat());
        }
        writer.setWriteGlobalTimecodeSample(false);
        writer.setSegmentDurationInSeconds(60);
    }
    ~Recorder()
    {
        if (owner) // else the test dropped the writer
            writer.setDelegate(nullptr);
    }

    // Feeding waits for the writer once it is more than maxAhead frames (plus two seconds) past the
    // last whole second on file, or holds half its queue bound; kNoWait never waits (a test that
    // holds the writes back or overruns the writer on purpose).
    static constexpr int64_t kNoWait = -1;
    void feed(int64_t frames, int64_t maxAhead = 50)
    {
        const double fps = double(src.fd.timescale) / double(src.fd.value);
        for (int64_t i = 0; i < frames; ++i, ++fed) {
            writer.addTimecodeValue(QLNTimeValue(int32_t(startFrame + fed), fps, false));
            if (src.channels > 0) {
                auto fmt = src.audioFormat();
                auto data = writertest::block(src.audio(fed * src.samplesPerFrame(), src.samplesPerFrame()));
                writer.addSampleBuffer(SampleBuffer::createAudioReadyWithPacketDescriptions(
                                           data, fmt, src.samplesPerFrame(),
                                           MediaTime::make(fed * src.samplesPerFrame(), 48000), {}),
                                       0);
            }
            writer.addSampleBuffer(writertest::videoSample(src.frame(fed), fed, src.fd, src.videoFormat()),
                                   0);
            // Keep memory bounded: the writer catches up block by block (a hang guard, not a
            // speed check). Frames come far faster than in real time, and a writer whose queues
            // reach their bound stops the destination, as it should for a disk that cannot keep
            // up: a slow disk must make this wait instead (three seconds of 1080p50 are more than
            // the bound).
            if (maxAhead == kNoWait)
                continue;
            const uint64_t bound = writer.maxQueuedBytes() / 2;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (fed - int64_t(delegate.framesWithAudio.load()) > maxAhead + 2 * src.rate() ||
                   writer.queuedBytes() > bound) {
                if (std::chrono::steady_clock::now() > giveUp) {
                    ADD_FAILURE() << "the writer stopped taking frames at frame " << fed;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    }
    // Until every whole second fed is on file.
    bool waitWritten()
    {
        const uint64_t whole = uint64_t(fed / src.rate() * src.rate());
        return writertest::waitFor([&] { return delegate.framesWithAudio.load() >= whole; });
    }
    QString path() const { return writer.currentSegmentPath(); }
};

// Checks that the first `count` frames ffmpeg decodes are ours, with their audio.
void expectDecodes(const QString& path, const Source& src, int64_t count, int64_t firstFrame = 0,
                   const QString& scratch = {})
{
    const Decoded d = decode(path, scratch.isEmpty() ? path + ".pcm" : scratch);
    ASSERT_GE(int64_t(d.frames.size()), count) << path.toStdString();
    for (int64_t n = 0; n < count; ++n) {
        const QByteArray f = src.frame(firstFrame + n);
        ASSERT_EQ(d.frames[size_t(n)], adler32(f.constData(), size_t(f.size()))) << "frame " << n;
    }
    if (src.channels == 0)
        return;
    const int64_t samples = count * src.samplesPerFrame();
    ASSERT_GE(int64_t(d.audio.size()), samples * src.channels * 2);
    EXPECT_EQ(d.audio.left(qsizetype(samples * src.channels * 2)),
              src.audio(firstFrame * src.samplesPerFrame(), samples));
}

int64_t nbFrames(const QJsonObject& stream)
{
    return stream.value("nb_frames").toString().toLongLong();
}

class GrowingWriter : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!haveWriterPeers())
            GTEST_SKIP() << "ffmpeg/ffprobe not installed";
        ASSERT_TRUE(dir.isValid());
    }
    // The writer told of delegate and to write destination "Dest" into folder as fileName, tokens
    // expanded into it.
    static void nameForDest(QLNQuickTimeFileWriter& writer, PeerDelegate& delegate, const QString& folder,
                            const QString& fileName, const std::optional<QVariantList>& tokens)
    {
        writer.setDelegate(&delegate);
        writer.setDestinationPath(folder);
        writer.setDestinationName(QStringLiteral("Dest"));
        writer.setFileName(fileName);
        writer.setTokens(tokens);
    }
    // The writer, named by the caller, set up for src's pictures; one frame written, then stopped.
    static void writeOneFrame(QLNQuickTimeFileWriter& writer, const Source& src)
    {
        writer.setFrameDuration(src.fd);
        writer.setVideoFormatDescription(src.videoFormat());
        writer.setMaxVideoFrameSize(src.frameBytes());
        writer.setup();
        writer.addTimecodeValue(QLNTimeValue(0, 25, false));
        writer.addSampleBuffer(writertest::videoSample(src.frame(0), 0, src.fd, src.videoFormat()), 0);
        writer.stopWriting();
    }
    QTemporaryDir dir;
};

} // namespace

TEST(GrowingWriterRules, RoundedDurationsAreWholeFrameGroups)
{
    struct Case {
        double seconds;
        MediaTime fd;
        bool iFrameOnly;
        CMTimeValue value;
    } cases[] = {
        {10, MediaTime::make(1000, 25000), true, 250000},
        {10, MediaTime::make(1001, 30000), true, 300300},  // ten groups of 30030
        {10, MediaTime::make(1000, 25000), false, 252000}, // 21 groups of 12 frames
        {100000, MediaTime::make(1000, 25000), true, 2250000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QLNQuickTimeFileWriter::roundedDurationForSeconds(c.seconds, c.fd, c.iFrameOnly).value,
                  c.value)
            << c.seconds << " " << c.fd.description().toStdString();
}

TEST_F(GrowingWriter, Records1080p50WhileOpenedByFFmpegAndEndsWithItsRealDuration)
{
    const Source src(1920, 1080, MediaTime::make(1000, 50000), 16);
    Recorder rec(src, dir.path(), 10 * 3600 * 50); // 10:00:00:00
    rec.writer.setup();
    for (int step = 1; step <= 4; ++step) {
        rec.feed(2 * 50);
        ASSERT_TRUE(rec.waitWritten());
        // Every frame of the whole seconds written so far decodes, with its audio.
        expectDecodes(rec.path(), src, rec.fed / 50 * 50, 0, dir.filePath("audio.pcm"));
        const QJsonObject tmcd = streamOfType(probeWriterFile(rec.path()), "data", "tmcd");
        EXPECT_EQ(tmcd.value("tags").toObject().value("timecode").toString(), "10:00:00:00");
    }
    const QString path = rec.path();
    rec.writer.stopWriting();
    ASSERT_TRUE(writertest::waitFor([&] { return rec.delegate.finishedCount() == 1; }));
    const QJsonObject probed = probeWriterFile(path);
    EXPECT_EQ(nbFrames(streamOfType(probed, "video")), 400);
    EXPECT_NEAR(probed.value("format").toObject().value("duration").toString().toDouble(), 8.0, 0.001);
    EXPECT_EQ(streamOfType(probed, "audio").value("channels").toInt(), 16);
    EXPECT_TRUE(rec.delegate.messagesCopy().size() > 0);
    for (const auto& m : rec.delegate.messagesCopy())
        EXPECT_GT(m.level, 0) << m.text.toStdString();
    QFile::remove(path);
}

// The recording that the next test kills: runs only when that test starts it.
// The owner reads the file as soon as the stop returns (a recorder's finished recordings, a
// bench's count): by then its final header is written and the file is reported finished.
TEST_F(GrowingWriter, AStopReturnsOnceTheFileIsFinished)
{
    const Source src(1920, 1080, MediaTime::make(1000, 50000), 16);
    Recorder rec(src, dir.path());
    rec.writer.setup();
    rec.feed(160);
    const QString path = rec.path();
    rec.writer.stopWriting();
    EXPECT_EQ(rec.delegate.finishedCount(), 1u) << "the stop returned before the file was finished";
    EXPECT_EQ(nbFrames(streamOfType(probeWriterFile(path), "video")), 160);
}

TEST(GrowingWriterChild, RecordsUntilKilled)
{
    const QByteArray folder = qgetenv("VANTREL_GROWING_CHILD_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "started by GrowingWriter.KilledRecordingStillDecodes";
    const Source src(720, 576, MediaTime::make(1000, 25000), 2);
    Recorder rec(src, QString::fromLocal8Bit(folder));
    rec.delegate.onWrote = [](uint64_t frames) { std::cout << "written " << frames << std::endl; };
    rec.writer.setup();
    for (;;) {
        rec.feed(1, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
}

TEST_F(GrowingWriter, KilledRecordingStillDecodes)
{
    peer::RunningTool child(QCoreApplication::applicationFilePath(),
                            {"--gtest_filter=GrowingWriterChild.RecordsUntilKilled"},
                            {"VANTREL_GROWING_CHILD_DIR=" + dir.path()});
    ASSERT_TRUE(child.started());
    uint64_t written = 0;
    QByteArray pending;
    while (written < 150 && child.running()) {
        pending += child.read(1000);
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(nl);
            pending.remove(0, nl + 1);
            if (line.startsWith("written "))
                written = line.mid(8).toULongLong();
        }
    }
    ASSERT_GE(written, 150u);
    child.kill();
    const QString path = dir.filePath("Cam A.mov");
    ASSERT_TRUE(QFileInfo::exists(path));
    const Source src(720, 576, MediaTime::make(1000, 25000), 2);
    expectDecodes(path, src, int64_t(written));
}

TEST_F(GrowingWriter, LoopRecordingKeepsOneLoopAndDescribesIt)
{
    const Source src(720, 576, MediaTime::make(1000, 25000), 2);
    Recorder rec(src, dir.path());
    rec.writer.setLoop(true);
    rec.writer.setSegmentDurationInSeconds(10);
    rec.writer.setup();
    rec.feed(35 * 25);
    ASSERT_TRUE(rec.waitWritten());
    const QString path = rec.path();
    const uint64_t B = uint64_t(rec.writer.bytesPerSecond());
    EXPECT_EQ(uint64_t(QFileInfo(path).size()), kHeader + 10 * B);
    rec.writer.stopWriting();
    ASSERT_TRUE(writertest::waitFor(
        [&] { return rec.delegate.finishedCount() == 1 && rec.delegate.loops.size() == 3; }));
    EXPECT_EQ(rec.delegate.loops, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 250}, {2, 250}, {3, 250}}));
    EXPECT_EQ(uint64_t(QFileInfo(path).size()), kHeader + 10 * B);
    const QJsonObject probed = probeWriterFile(path);
    EXPECT_EQ(nbFrames(streamOfType(probed, "video")), 250);
    EXPECT_NEAR(probed.value("format").toObject().value("duration").toString().toDouble(), 10.0, 0.001);
    // Slot n holds the newest frame n + k x 250: the last pass wrote frames 750 to 874.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    for (int64_t n : {0, 5, 124, 125, 249}) {
        f.seek(qint64(rec.writer.fileOffsetForFrameNumber(uint64_t(n))));
        const int64_t expected = n < 125 ? 750 + n : 500 + n;
        EXPECT_EQ(f.read(qint64(src.frameBytes())), src.frame(expected)) << n;
    }
}

// A loop whose header is not updated at the stop (it describes the whole loop) still tells its
// delegate that the file is complete, so that what indexes its frames takes the last ones too.
TEST_F(GrowingWriter, ALoopKeepingItsHeaderReportsTheFinishedFile)
{
    const Source src(352, 288, MediaTime::make(1000, 25000), 2);
    Recorder rec(src, dir.path());
    rec.writer.setLoop(true);
    rec.writer.setSegmentDurationInSeconds(2);
    rec.writer.setUpdateMovieDuration(false);
    rec.writer.setup();
    rec.feed(3 * 25 + 7);
    rec.writer.stopWriting();
    // The loop's report comes through the main queue.
    ASSERT_TRUE(writertest::waitFor([&] {
        std::lock_guard lk(rec.delegate.m);
        return rec.delegate.finished.size() == 1 && !rec.delegate.loops.empty();
    }));
    EXPECT_EQ(rec.delegate.finished.front().toLocalFile(), rec.path());
    EXPECT_EQ(rec.delegate.loops, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 50}}));
}

// A loop stopped inside a second: the frames of that second get their own timecode samples and
// audio in the movie, and the rest of the block (slots, audio and timecode of the frames the
// previous pass wrote there, which an index still points at) stays as it was. The first pass
// has no previous frames; only its own are checked. Stopped that soon, its file may end before
// the growing header reached it: it still gets the header of the whole loop.
TEST_F(GrowingWriter, ALoopStoppedInsideASecondFinishesItsFramesAndKeepsThePreviousPass)
{
    const Source src(352, 288, MediaTime::make(1000, 25000), 2);
    constexpr int64_t kLoop = 50;
    struct Case {
        int64_t frames;
        bool updateMovieDuration;
    } cases[] = {{3 * 25 + 7, false}, {3 * 25 + 7, true}, {32, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, update duration " << c.updateMovieDuration);
        QTemporaryDir folder(dir.filePath("XXXXXX"));
        QString path;
        {
            Recorder rec(src, folder.path());
            rec.writer.setLoop(true);
            rec.writer.setSegmentDurationInSeconds(2);
            rec.writer.setUpdateMovieDuration(c.updateMovieDuration);
            rec.writer.setup();
            rec.feed(c.frames);
            rec.writer.stopWriting();
            path = rec.path();
            ASSERT_TRUE(writertest::waitFor([&] { return rec.delegate.finishedCount() == 1; }));
        }
        // Slot n holds the newest frame fed with that slot; the first pass fills only its own.
        const int64_t filled = std::min(c.frames, kLoop);
        auto newest = [&](int64_t n) { return (c.frames - 1 - n) / kLoop * kLoop + n; };

        const QJsonObject tmcd = streamOfType(probeWriterFile(path), "data", "tmcd");
        ASSERT_FALSE(tmcd.isEmpty());
        const QByteArray out =
            runTool(QStringLiteral("ffprobe"),
                    {"-v", "error", "-select_streams", QString::number(tmcd.value("index").toInt()),
                     "-show_packets", "-show_data", "-of", "json", path});
        const QJsonArray packets = QJsonDocument::fromJson(out).object().value("packets").toArray();
        ASSERT_GE(packets.size(), filled);
        const Decoded d = decode(path, folder.filePath("audio.pcm"));
        ASSERT_GE(int64_t(d.frames.size()), filled);
        const int64_t spf = src.samplesPerFrame();
        const qsizetype frameAudio = qsizetype(spf * src.channels * 2);
        ASSERT_GE(d.audio.size(), filled * frameAudio);
        for (int64_t n = 0; n < filled; ++n) {
            SCOPED_TRACE(testing::Message() << "slot " << n << ", frame " << newest(n));
            // "00000000: 0001 5f90   ..._." : the first two groups are the big-endian sample.
            const QString data = packets[n].toObject().value("data").toString();
            const QStringList groups = data.section(':', 1).simplified().split(' ');
            ASSERT_GE(groups.size(), 2);
            EXPECT_EQ((groups[0] + groups[1]).toUInt(nullptr, 16), uint32_t(90000 + newest(n)));
            const QByteArray f = src.frame(newest(n));
            EXPECT_EQ(d.frames[size_t(n)], adler32(f.constData(), size_t(f.size())));
            EXPECT_TRUE(d.audio.mid(n * frameAudio, frameAudio) == src.audio(newest(n) * spf, spf));
        }
    }
}

TEST_F(GrowingWriter, AppendingContinuesTheFrameCount)
{
    const Source src(720, 576, MediaTime::make(1000, 25000), 2);
    QString path;
    {
        Recorder first(src, dir.path());
        first.writer.setup();
        first.feed(3 * 25);
        first.writer.stopWriting();
        path = first.path();
        ASSERT_TRUE(writertest::waitFor([&] { return first.delegate.finishedCount() == 1; }));
    }
    Recorder second(src, dir.path());
    second.fed = 75; // the second recording's frames continue the numbering
    second.writer.setShouldAppend(true);
    second.writer.setAppendFilePath(path);
    second.writer.setAppendFrameIndex(75);
    second.writer.setup();
    second.feed(2 * 25 + 7);
    second.writer.stopWriting();
    ASSERT_TRUE(writertest::waitFor([&] { return second.delegate.finishedCount() == 1; }));
    EXPECT_EQ(second.path(), path);
    EXPECT_EQ(nbFrames(streamOfType(probeWriterFile(path), "video")), 132);
    expectDecodes(path, src, 132, 0, dir.filePath("audio.pcm"));
}

// Appending trusts the layout of the file there: anything that is not one of this writer's
// recordings is refused and left as it was, and a pipe does not stall the writer.
TEST_F(GrowingWriter, AppendingRefusesAFileThatIsNotAGrowingRecording)
{
    const Source src(64, 32, MediaTime::make(1000, 25000), 0);
    const QByteArray foreign("\0\0\0\x14"
                             "ftypqt  \0\0\0\0qt  ",
                             20);
    struct Case {
        const char* name;
        uint64_t frameIndex;
        qint64 length; // the foreign bytes, then zeros to this length; -1 for a pipe
    } cases[] = {
        {"short foreign file", 75, foreign.size()},
        {"foreign file a header long", 75, qint64(kHeader) + 4096},
        {"foreign file in the first second", 10, foreign.size()},
        {"pipe", 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder(dir.filePath("XXXXXX"));
        const QString path = folder.filePath("Cam A.mov");
        if (c.length < 0) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        } else {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(foreign);
            ASSERT_TRUE(f.resize(c.length));
            f.close();
            ASSERT_TRUE(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        }
        const QFileDevice::Permissions permissions = QFileInfo(path).permissions();
        Recorder rec(src, folder.path());
        rec.writer.setShouldAppend(true);
        rec.writer.setAppendFilePath(path);
        rec.writer.setAppendFrameIndex(c.frameIndex);
        rec.writer.setup();
        rec.feed(30);
        rec.writer.stopWriting();
        EXPECT_TRUE(writertest::waitFor([&] { return !rec.delegate.failedToCreate.empty(); }));
        EXPECT_TRUE(rec.delegate.hasMessage(
            QStringLiteral(
                "Error: Could not create file %1. Reason: It is not a growing recording to append to")
                .arg(path),
            0));
        EXPECT_EQ(QFileInfo(path).permissions(), permissions);
        if (c.length >= 0) {
            const QByteArray bytes = writertest::fileBytes(path);
            EXPECT_EQ(bytes.size(), c.length);
            EXPECT_TRUE(bytes.startsWith(foreign));
            EXPECT_EQ(bytes.mid(foreign.size()).count('\0'), bytes.size() - foreign.size());
        }
    }
}

TEST_F(GrowingWriter, StopInsideTheFirstSecondDescribesTheFramesWritten)
{
    const Source src(352, 288, MediaTime::make(1000, 25000), 2);
    Recorder rec(src, dir.path());
    rec.writer.setWriteGlobalTimecodeSample(true);
    rec.writer.setup();
    rec.feed(7);
    rec.writer.stopWriting();
    const QString path = rec.path();
    ASSERT_TRUE(writertest::waitFor([&] { return rec.delegate.finishedCount() == 1; }));
    const QJsonObject probed = probeWriterFile(path);
    EXPECT_EQ(nbFrames(streamOfType(probed, "video")), 7);
    EXPECT_EQ(streamOfType(probed, "data", "tmcd").value("tags").toObject().value("timecode").toString(),
              "01:00:00:00");
    expectDecodes(path, src, 7);
    // Global timecode: the one sample, the first frame's number, sits at kHeader - 4.
    const QByteArray bytes = writertest::fileBytes(path).mid(qsizetype(kHeader - 4), 4);
    EXPECT_EQ(bytes, QByteArray::fromHex("00015f90"));
}

// A recording of any length ends with every frame handed over before the stop, and a header
// that describes exactly those frames and their audio: also when the owner releases the writer
// right after the stop (the recorder engine does), before the final header has been built.
TEST_F(GrowingWriter, ShortRecordingsEndWithEveryFrameAndTheirRealDuration)
{
    const Source src(352, 288, MediaTime::make(1000, 25000), 2);
    struct Case {
        int64_t frames;
        bool globalTimecode;
        bool releaseAtOnce;
    } cases[] = {
        {1, false, false}, {7, false, true},    {23, true, false}, {23, false, true}, {50, false, false},
        {50, true, true},  {137, false, false}, {137, true, true}, {1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, global timecode " << c.globalTimecode
                                        << ", released at once " << c.releaseAtOnce);
        QTemporaryDir folder(dir.filePath("XXXXXX"));
        QString path;
        {
            auto rec = std::make_unique<Recorder>(src, folder.path());
            rec->writer.setWriteGlobalTimecodeSample(c.globalTimecode);
            rec->writer.setSegmentDurationInSeconds(90000);
            rec->writer.setup();
            rec->feed(c.frames);
            rec->writer.stopWriting();
            path = rec->path();
            if (!c.releaseAtOnce) {
                ASSERT_TRUE(writertest::waitFor([&] { return rec->delegate.finishedCount() == 1; }));
            }
            rec->writer.setDelegate(nullptr);
        }
        const QJsonObject probed = probeWriterFile(path);
        if (probed.isEmpty()) {
            ADD_FAILURE() << "ffprobe cannot open " << path.toStdString();
            continue;
        }
        const QJsonObject video = streamOfType(probed, "video");
        EXPECT_EQ(nbFrames(video), c.frames);
        EXPECT_NEAR(probed.value("format").toObject().value("duration").toString().toDouble(),
                    c.frames / 25.0, 0.001);
        const QJsonObject audio = streamOfType(probed, "audio");
        EXPECT_NEAR(audio.value("duration").toString().toDouble(), c.frames / 25.0, 0.001);
        EXPECT_EQ(audio.value("duration_ts").toInteger(), c.frames * src.samplesPerFrame());
        const Decoded d = decode(path, folder.filePath("audio.pcm"));
        EXPECT_EQ(int64_t(d.frames.size()), c.frames);
        EXPECT_EQ(int64_t(d.audio.size()), c.frames * src.samplesPerFrame() * 2 * 2);
        expectDecodes(path, src, c.frames, 0, folder.filePath("audio.pcm"));
    }
}

// The recorder engine's writers: the owner's drop, on the main thread, returns at once while the
// file is still closing (a slow disk holds its close; a stop waits for it, a cancelled
// destination's does not), and the file is closed in the background all the same.
TEST_F(GrowingWriter, DroppingAWriterWhoseFileIsClosingReturnsAtOnceAndTheFileIsClosedAfterwards)
{
    const Source src(352, 288, MediaTime::make(1000, 25000), 2);
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> closing{false}, closed{false};
    Recorder rec(src, dir.path(), 90000, QLNQuickTimeFileWriter::create());
    // Held until released, or 5 s: a drop that waits for the closing returns only after that.
    rec.writer.setClosingHookForTesting([&closing, &closed, released] {
        closing.store(true);
        released.wait_for(std::chrono::seconds(5));
        closed.store(true);
    });
    rec.writer.setSegmentDurationInSeconds(90000);
    rec.writer.setup();
    rec.feed(50);
    ASSERT_TRUE(rec.waitWritten());
    const QString path = rec.path();
    rec.writer.cancelWriting(); // a dropped destination's end
    ASSERT_TRUE(writertest::waitFor([&] { return closing.load(); }));
    rec.writer.setDelegate(nullptr); // as the engine does before it lets a writer go
    rec.owner.reset();               // the last owner
    EXPECT_FALSE(closed.load()) << "the drop waited for the file to be closed";
    release.set_value();
    ASSERT_TRUE(writertest::waitFor([&] { return closed.load(); }));
    // Closed: no descriptor of the process is left on the file, which keeps its two seconds.
    const auto openOnFile = [&path] {
        int n = 0;
        for (const QFileInfo& fd :
             QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files))
            n += fd.symLinkTarget() == QFileInfo(path).canonicalFilePath() ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(writertest::waitFor([&] { return openOnFile() == 0; }));
    EXPECT_GE(QFileInfo(path).size(), qint64(kHeader + 50 * src.frameBytes()));
    QLNBaseFileWriter::waitForReleasedWriters(); // gone before the folder is
}

// Two writes in flight hold the writing pass back; when both complete while the pass is deciding
// to end, their completions find it still running and start no other. The pass then goes on by
// itself: a producer that waits for the writer to catch up sends nothing that would wake it.
TEST_F(GrowingWriter, WritesCompletingWhileThePassEndsAreNotLost)
{
    const Source src(352, 288, MediaTime::make(1000, 25000), 2);
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool gateOpen = false;
    std::atomic<bool> fedAll{false}, released{false};
    std::atomic<int> completions{0};
    Recorder rec(src, dir.path());
    rec.delegate.onWrote = [&](uint64_t) { completions.fetch_add(1); };
    // Every write waits at the gate, so that two of them stay in flight.
    rec.writer.setAsyncWriterHooks({[&](int fd, const void* p, size_t n) -> ssize_t {
                                        std::unique_lock lk(gateLock);
                                        gateChanged.wait(lk, [&] { return gateOpen; });
                                        lk.unlock();
                                        return ::write(fd, p, n);
                                    },
                                    {}});
    rec.writer.setPassEndingHookForTesting([&] {
        if (released.load())
            return;
        if (!fedAll.load()) {
            // The writing queue waits here while every frame is queued: the next pass end is the
            // one held back by the writes in flight, with nothing more to come.
            while (!fedAll.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
        released.store(true);
        {
            std::lock_guard lk(gateLock);
            gateOpen = true;
        }
        gateChanged.notify_all();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (completions.load() < 2 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The second completion goes on to look at the running flag after telling the delegate.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    rec.writer.setSegmentDurationInSeconds(90000);
    rec.writer.setup();
    rec.feed(3 * 25, Recorder::kNoWait); // the writes are held
    fedAll.store(true);
    EXPECT_TRUE(rec.waitWritten()) << "the writer stopped at frame " << rec.delegate.framesWithAudio.load();
    EXPECT_TRUE(released.load());
    {
        std::lock_guard lk(gateLock);
        gateOpen = true;
    }
    gateChanged.notify_all();
    const QString path = rec.path();
    rec.writer.stopWriting();
    expectDecodes(path, src, 3 * 25, 0, dir.filePath("audio.pcm"));
}

// A disk that takes nothing (a wedged write) leaves the writer holding at most its memory bound:
// past it every frame is dropped and counted, a warning says so, and the destination stops once,
// as for a disk too slow, long before the seconds' limit.
TEST_F(GrowingWriter, AWedgedDiskHoldsNoMoreThanTheBoundThenDropsFramesAndStopsOnce)
{
    const Source src(352, 288, MediaTime::make(1000, 25000), 2);
    std::atomic<bool> wedged{true};
    Recorder rec(src, dir.path());
    rec.writer.setAsyncWriterHooks({[&wedged](int fd, const void* p, size_t n) -> ssize_t {
                                        while (wedged.load())
                                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                        return ::write(fd, p, n);
                                    },
                                    {}});
    const uint64_t perFrame = src.frameBytes() + uint64_t(src.samplesPerFrame()) * src.channels * 2;
    const uint64_t bound = 20 * perFrame;
    rec.writer.setMaxQueuedBytes(bound);
    rec.writer.setSegmentDurationInSeconds(90000);
    rec.writer.setup();
    rec.feed(60, Recorder::kNoWait); // 2.4 s: the seconds' limit is far
    EXPECT_LE(rec.writer.queuedBytes(), bound);
    // What the writing thread took out before the disk wedged waits in its writes (a few blocks
    // of frames); of the rest, what is past the bound is dropped.
    const uint64_t dropped = rec.writer.droppedVideoFrames();
    EXPECT_GE(dropped, 60u - 20u - uint64_t(3 * rec.writer.framesPerBlock()));
    EXPECT_LE(dropped, 40u);
    ASSERT_TRUE(writertest::waitFor([&] { return rec.delegate.stoppedCount() > 0; }));
    EXPECT_TRUE(rec.delegate.stoppedOnMainThread);
    // Once stopped, nothing more is held: every frame that comes is dropped.
    rec.feed(25, Recorder::kNoWait);
    EXPECT_EQ(rec.writer.droppedVideoFrames(), dropped + 25);
    EXPECT_LE(rec.writer.queuedBytes(), bound);
    wedged.store(false);
    rec.writer.stopWriting();
    ASSERT_TRUE(writertest::waitFor([&] { return rec.writer.queuedBytes() == 0; }));
    EXPECT_EQ(rec.delegate.stoppedCount(), 1u);
    int warnings = 0, stops = 0;
    for (const auto& m : rec.delegate.messagesCopy()) {
        if (m.text.startsWith(QStringLiteral("Warning: Write buffer is full (")) && m.level == 1 && m.show)
            ++warnings;
        if (m.text ==
                QStringLiteral("Error: Writing is too slow... As a result, the destination will stop.") &&
            m.level == 0 && m.show)
            ++stops;
    }
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(stops, 1);
}

// Audio that ends before the video (an encoder that keeps its last samples) leaves silence in
// the blocks it does not fill; the frames queued after such a block are still written.
TEST_F(GrowingWriter, AudioEndingEarlyLosesNoFrameAtTheStop)
{
    const Source src(352, 288, MediaTime::make(1000, 25000), 2);
    // 50 frames end on a whole second, whose filler the header then declares.
    const struct {
        int64_t audioFrames, frames;
    } cases[] = {{45, 61}, {20, 61}, {45, 50}};
    for (const auto& [audioFrames, frames] : cases) {
        SCOPED_TRACE(testing::Message() << audioFrames << " of " << frames << " frames with audio");
        QTemporaryDir folder(dir.filePath("XXXXXX"));
        QString path;
        {
            Recorder rec(src, folder.path());
            rec.writer.setup();
            const int64_t spf = src.samplesPerFrame();
            for (int64_t n = 0; n < frames; ++n) {
                rec.writer.addTimecodeValue(QLNTimeValue(int32_t(90000 + n), 25, false));
                if (n < audioFrames)
                    rec.writer.addSampleBuffer(SampleBuffer::createAudioReadyWithPacketDescriptions(
                                                   writertest::block(src.audio(n * spf, spf)),
                                                   src.audioFormat(), spf, MediaTime::make(n * spf, 48000),
                                                   {}),
                                               0);
                rec.writer.addSampleBuffer(
                    writertest::videoSample(src.frame(n), n, src.fd, src.videoFormat()), 0);
            }
            rec.writer.stopWriting();
            path = rec.path();
            ASSERT_TRUE(writertest::waitFor([&] { return rec.delegate.finishedCount() == 1; }));
        }
        EXPECT_LE(declaredDataEnd(path), QFileInfo(path).size()) << "the file holds what its header declares";
        const QJsonObject probed = probeWriterFile(path);
        EXPECT_EQ(nbFrames(streamOfType(probed, "video")), frames);
        EXPECT_EQ(streamOfType(probed, "audio").value("duration_ts").toInteger(),
                  frames * src.samplesPerFrame());
        const Decoded d = decode(path, folder.filePath("audio.pcm"));
        ASSERT_EQ(int64_t(d.frames.size()), frames);
        for (int64_t n = 0; n < frames; ++n) {
            const QByteArray f = src.frame(n);
            ASSERT_EQ(d.frames[size_t(n)], adler32(f.constData(), size_t(f.size()))) << "frame " << n;
        }
        const qsizetype heard = qsizetype(audioFrames * src.samplesPerFrame() * 4);
        ASSERT_EQ(d.audio.size(), qsizetype(frames * src.samplesPerFrame() * 4));
        EXPECT_EQ(d.audio.left(heard), src.audio(0, audioFrames * src.samplesPerFrame()));
        EXPECT_EQ(d.audio.mid(heard), QByteArray(d.audio.size() - heard, '\0'));
    }
}

// Files cut at the planned length: each segment holds its own frames (the numbering going on
// from file to file) and a header of its own real length, the last one a partial segment.
TEST_F(GrowingWriter, SegmentsOfAShortRecordingEachDescribeTheirFrames)
{
    const Source src(352, 288, MediaTime::make(1000, 25000), 2);
    for (const bool releaseAtOnce : {false, true}) {
        SCOPED_TRACE(releaseAtOnce);
        QTemporaryDir folder(dir.filePath("XXXXXX"));
        {
            Recorder rec(src, folder.path());
            rec.writer.setSegmentDurationInSeconds(2);
            rec.writer.setup();
            // The written-frame count starts again with each file: no throttling on it here.
            rec.feed(137, 1000);
            rec.writer.stopWriting();
            if (!releaseAtOnce) {
                EXPECT_TRUE(writertest::waitFor([&] { return rec.delegate.finishedCount() == 3; }))
                    << rec.delegate.finishedCount();
            }
            rec.writer.setDelegate(nullptr);
        }
        const QStringList files = {folder.filePath("Cam A.mov"), folder.filePath("Cam A 2.mov"),
                                   folder.filePath("Cam A 3.mov")};
        EXPECT_EQ(QDir(folder.path()).entryList({"*.mov"}, QDir::Files).size(), 3);
        int64_t first = 0;
        for (const QString& path : files) {
            SCOPED_TRACE(path.toStdString());
            const int64_t count = first < 100 ? 50 : 37;
            const QJsonObject probed = probeWriterFile(path);
            EXPECT_EQ(nbFrames(streamOfType(probed, "video")), count);
            EXPECT_NEAR(probed.value("format").toObject().value("duration").toString().toDouble(),
                        count / 25.0, 0.001);
            EXPECT_EQ(streamOfType(probed, "audio").value("duration_ts").toInteger(),
                      count * src.samplesPerFrame());
            const Decoded d = decode(path, folder.filePath("audio.pcm"));
            EXPECT_EQ(int64_t(d.frames.size()), count);
            expectDecodes(path, src, count, first, folder.filePath("audio.pcm"));
            first += count;
        }
    }
}

TEST_F(GrowingWriter, OversizedFrameLeavesAnEmptySlotAndEverythingElseInPlace)
{
    const Source src(352, 288, MediaTime::make(1000, 25000), 0);
    Recorder rec(src, dir.path());
    rec.writer.setup();
    rec.feed(3);
    rec.writer.addTimecodeValue(QLNTimeValue(90003, 25, false));
    rec.writer.addSampleBuffer(
        writertest::videoSample(src.frame(3) + "overflow", 3, src.fd, src.videoFormat()), 0);
    ++rec.fed;
    rec.feed(26);
    rec.writer.stopWriting();
    const QString path = rec.path();
    ASSERT_TRUE(writertest::waitFor([&] { return rec.delegate.finishedCount() == 1; }));
    EXPECT_TRUE(rec.delegate.hasMessage(
        QStringLiteral("Warning: Encoder produced a frame that exceeded max size (%1 > %2)")
            .arg(src.frameBytes() + 8)
            .arg(src.frameBytes()),
        0));
    const QByteArray file = writertest::fileBytes(path);
    for (int64_t n : {2, 3, 4, 29}) {
        const QByteArray slot = file.mid(qsizetype(rec.writer.fileOffsetForFrameNumber(uint64_t(n))),
                                         qsizetype(src.frameBytes()));
        EXPECT_EQ(slot, n == 3 ? QByteArray(slot.size(), '\0') : src.frame(n)) << n;
    }
}

TEST_F(GrowingWriter, NamesAndPathsNeverLeaveTheDestinationFolder)
{
    const Source src(64, 32, MediaTime::make(1000, 25000), 0);
    const QString outside = QFileInfo(dir.path()).dir().filePath("escape.mov");
    struct Case {
        const char* name;
        std::optional<QVariantList> tokens;
        QString fileName;
        QString appendPath;
        QString expected; // file created inside the folder, or empty when the writer must refuse
    } cases[] = {
        {"dot-dot file name", std::nullopt, "../escape", {}, {}},
        {"absolute file name", std::nullopt, outside.chopped(4), {}, {}},
        {"append outside", std::nullopt, "Cam", outside, {}},
        {"sub-folder file name", std::nullopt, "day1/Cam", {}, "day1/Cam.mov"},
        {"unsafe token expansion", QVariantList{"../..", "/x\x01"}, "Cam", {}, ".._.._x_.mov"},
        {"dot-dot token expansion", QVariantList{".."}, "Cam", {}, "__.mov"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder(dir.filePath("XXXXXX"));
        PeerDelegate delegate;
        QLNQuickTimeFileWriter writer;
        nameForDest(writer, delegate, folder.path(), c.fileName, c.tokens);
        if (!c.appendPath.isEmpty()) {
            writer.setShouldAppend(true);
            writer.setAppendFilePath(c.appendPath);
        }
        writeOneFrame(writer, src);
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(writertest::waitFor([&] { return !delegate.failedToCreate.empty(); }));
            EXPECT_TRUE(delegate.hasMessage(
                QStringLiteral("Error: Path or file name is invalid for destination Dest"), 0));
            EXPECT_FALSE(QFileInfo::exists(outside));
        } else {
            EXPECT_TRUE(QFileInfo(folder.filePath(c.expected)).isFile())
                << writer.currentSegmentPath().toStdString();
        }
        writer.setDelegate(nullptr);
    }
}

TEST_F(GrowingWriter, ANameTooLongForTheFileSystemIsRefusedByName)
{
    const Source src(64, 32, MediaTime::make(1000, 25000), 0);
    const QString fits(251, QLatin1Char('f')); // with ".mov", 255 bytes
    struct Case {
        const char* title;
        std::optional<QVariantList> tokens;
        QString tooLong; // the component named in the message, or empty when the file is made
        QString fileName = QStringLiteral("Cam");
    } cases[] = {
        {"token expansion of 300 bytes", QVariantList{QString(290, 'x'), QStringLiteral("0123456789")},
         QString(290, 'x') + QStringLiteral("0123456789.mov")},
        {"252 bytes with the extension", QVariantList{QString(252, 'y')},
         QString(252, 'y') + QStringLiteral(".mov")},
        {"multi-byte characters past 255 bytes", QVariantList{QString(126, QChar(0xE9))},
         QString(126, QChar(0xE9)) + QStringLiteral(".mov")},
        {"exactly 255 bytes", QVariantList{fits}, {}},
        {"a plain name's sub-folder of 300 bytes", std::nullopt, QString(300, 'z'),
         QString(300, 'z') + QStringLiteral("/Cam")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        QTemporaryDir folder(dir.filePath("XXXXXX"));
        PeerDelegate delegate;
        QLNQuickTimeFileWriter writer;
        nameForDest(writer, delegate, folder.path(), c.fileName, c.tokens);
        writeOneFrame(writer, src);
        if (c.tooLong.isEmpty()) {
            EXPECT_TRUE(writertest::waitFor([&] { return !delegate.started.empty(); }));
            EXPECT_TRUE(QFileInfo(QDir(folder.path()).filePath(fits + QStringLiteral(".mov"))).isFile());
        } else {
            EXPECT_TRUE(writertest::waitFor([&] { return !delegate.failedToCreate.empty(); }));
            EXPECT_TRUE(
                delegate.hasMessage(QStringLiteral("Error: The name \"%1\" is too long for destination "
                                                   "Dest (%2 bytes, at most 255)")
                                        .arg(c.tooLong)
                                        .arg(QFile::encodeName(c.tooLong).size()),
                                    0));
            for (const auto& m : delegate.messagesCopy())
                EXPECT_FALSE(m.text.contains(QStringLiteral("Error 36"))) << m.text.toStdString();
            EXPECT_TRUE(QDir(folder.path()).isEmpty());
        }
        writer.setDelegate(nullptr);
    }
}

TEST_F(GrowingWriter, ErasingNeverRemovesAFolderAndANewFileNeverReplacesOne)
{
    const Source src(64, 32, MediaTime::make(1000, 25000), 0);
    QDir(dir.path()).mkpath("Cam A.mov/inside");
    PeerDelegate delegate;
    QLNQuickTimeFileWriter writer;
    writer.setDelegate(&delegate);
    writer.setDestinationPath(dir.path());
    writer.setFileName(QStringLiteral("Cam A"));
    writer.setEraseExistingFile(true);
    writeOneFrame(writer, src);
    EXPECT_TRUE(writertest::waitFor([&] { return !delegate.failedToCreate.empty(); }));
    EXPECT_TRUE(QFileInfo(dir.filePath("Cam A.mov/inside")).isDir());
    EXPECT_TRUE(delegate.hasMessage(QStringLiteral("Error: Could not create file %1. Reason: Error %2")
                                        .arg(dir.filePath("Cam A.mov"))
                                        .arg(EEXIST),
                                    0));
    writer.setDelegate(nullptr);
}

TEST_F(GrowingWriter, AWriterWithoutSamplesCreatesNoFile)
{
    const Source src(64, 32, MediaTime::make(1000, 25000), 0);
    Recorder rec(src, dir.path());
    rec.writer.setup();
    rec.writer.stopWriting();
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}
