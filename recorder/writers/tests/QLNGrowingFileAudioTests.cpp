// The audio of growing files read back by ffmpeg/ffprobe: every frame keeps its own audio when
// pictures never came (device skips, pauses), a file ending inside a second declares exactly the
// audio it holds, and the storage backlog watch of the writer.
#include "recorder/writers/QLNQuickTimeFileWriter.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <condition_variable>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/testing/PeerTools.h"
#include "recorder/writers/tests/WriterTestSupport.h"

namespace
{

constexpr uint32_t kChannels = 2;
constexpr int kWidth = 64, kHeight = 32;

// Audio sample s of the source, channel c: differs from sample to sample and is never 0.
int16_t sourceSample(int64_t s, uint32_t c)
{
    return int16_t(((s * 7 + c * 1000) & 0x7fff) | 1);
}

QByteArray sourceAudio(int64_t start, int64_t count)
{
    QByteArray a(qsizetype(count * kChannels * 2), Qt::Uninitialized);
    auto* p = reinterpret_cast<int16_t*>(a.data());
    for (int64_t s = 0; s < count; ++s)
        for (uint32_t c = 0; c < kChannels; ++c)
            *p++ = sourceSample(start + s, c);
    return a;
}

FormatDescriptionRef videoFormat()
{
    return FormatDescription::createVideo(fourCC("2vuy"), kWidth, kHeight);
}

FormatDescriptionRef audioFormat()
{
    return writertest::pcmFormat(kChannels, 16);
}

qsizetype frameBytes()
{
    return qsizetype(kWidth) * kHeight * 2;
}

// Samples of the source before picture time n (in frame durations), as the device cuts them.
int64_t samplesBefore(int64_t n, const MediaTime& fd)
{
    return n * 48000 * fd.value / fd.timescale;
}

class Delegate : public writertest::RecordingDelegate
{
public:
    void fileWriterDidWriteSegmentNumberAtURL(QLNFileWriter*, uint64_t, const QUrl&) override
    {
        finished.store(finished.load() + 1);
    }
    bool hasMessage(const QString& text, int64_t level, bool show)
    {
        return messageCount(text, level, show) > 0;
    }
    size_t messageCount(const QString& text, int64_t level, bool show)
    {
        size_t n = 0;
        for (const auto& m : messagesCopy())
            n += m.text == text && m.level == level && m.show == show;
        return n;
    }
    void fileWriterWroteBytesTotalBytesWrittenTotalFramesWrittenWithAudio(QLNFileWriter*, int64_t, uint64_t,
                                                                          uint64_t frames) override
    {
        framesWithAudio.store(frames);
    }
    std::atomic<int> finished{0};
    std::atomic<uint64_t> framesWithAudio{0};
};

struct Writer {
    Delegate delegate;
    QLNQuickTimeFileWriter writer;
    MediaTime fd;

    Writer(const QString& folder, MediaTime frameDuration, bool globalTimecode = false,
           QLNAsyncWriter::Hooks hooks = {})
        : fd(frameDuration)
    {
        writer.setDelegate(&delegate);
        writer.setDestinationPath(folder);
        writer.setFileName(QStringLiteral("Cam"));
        writer.setFrameDuration(fd);
        writer.setVideoFormatDescription(videoFormat());
        writer.setMaxVideoFrameSize(frameBytes());
        writer.setNumberOfAudioTracks(1);
        writer.addAudioFormatDescription(audioFormat());
        writer.setWriteGlobalTimecodeSample(globalTimecode);
        writer.setAsyncWriterHooks(std::move(hooks));
        writer.setup();
    }
    ~Writer() { writer.setDelegate(nullptr); }

    // The picture of time n (in frame durations) with the audio the device delivers with it.
    void picture(int64_t n)
    {
        const double fps = double(fd.timescale) / double(fd.value);
        writer.addTimecodeValue(QLNTimeValue(int32_t(90000 + n), fps, false));
        audio(samplesBefore(n, fd), samplesBefore(n + 1, fd) - samplesBefore(n, fd));
        const QByteArray bytes(frameBytes(), char(n & 0x7f));
        writer.addSampleBuffer(writertest::videoSample(bytes, n, fd, videoFormat()), 0);
    }
    // What the audio encoder hands on for the time of pictures that never came: silence.
    void silence(int64_t fromPicture, int64_t toPicture)
    {
        const int64_t first = samplesBefore(fromPicture, fd);
        const int64_t count = samplesBefore(toPicture, fd) - first;
        writer.addSampleBuffer(SampleBuffer::createAudioReadyWithPacketDescriptions(
                                   writertest::block(QByteArray(qsizetype(count * kChannels * 2), '\0')),
                                   audioFormat(), count, MediaTime::make(first, 48000), {}),
                               0);
    }
    void audio(int64_t first, int64_t count)
    {
        writer.addSampleBuffer(SampleBuffer::createAudioReadyWithPacketDescriptions(
                                   writertest::block(sourceAudio(first, count)), audioFormat(), count,
                                   MediaTime::make(first, 48000), {}),
                               0);
    }
    QString stop()
    {
        writer.stopWriting();
        const QString path = writer.currentSegmentPath();
        EXPECT_TRUE(writertest::waitFor([&] { return delegate.finished.load() == 1; }));
        return path;
    }
};

QJsonObject audioStream(const QString& path)
{
    const peer::ToolRun r = peer::runTool(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "a:0",
                                                                      "-show_streams", "-of", "json", path});
    return QJsonDocument::fromJson(r.out).object().value("streams").toArray().first().toObject();
}

QByteArray decodedAudio(const QString& path)
{
    return peer::runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-map", "0:a:0", "-f", "s16le",
                                                    "-acodec", "pcm_s16le", "-"})
        .out;
}

class GrowingAudio : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!peer::havePrograms({"ffprobe", "ffmpeg"}))
            GTEST_SKIP() << "ffmpeg/ffprobe not installed";
        ASSERT_TRUE(dir.isValid());
    }
    QTemporaryDir dir;
};

} // namespace

// At 29.97 and 59.94 the audio of a partial second is not a whole number of samples: the header
// and the last block must round it alike, or the header declares a sample the file never got
// (past the end of the file in global-timecode mode, zero filler before the timecode otherwise).
TEST_F(GrowingAudio, AFileEndingInsideASecondDeclaresTheAudioItHolds)
{
    struct Case {
        MediaTime fd;
        int64_t frames;
        bool globalTimecode;
    } cases[] = {
        {MediaTime::make(1001, 30000), 32, false}, // 2 frames into the second: 3203.2 samples
        {MediaTime::make(1001, 30000), 7, true},   // 11211.2 samples, nothing after them
        {MediaTime::make(1001, 60000), 62, false}, // 1601.6 samples
        {MediaTime::make(1000, 25000), 37, true},  // whole samples
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fd.description().toStdString() << ", " << c.frames
                                        << " frames, global timecode " << c.globalTimecode);
        QTemporaryDir folder(dir.filePath("XXXXXX"));
        Writer w(folder.path(), c.fd, c.globalTimecode);

        for (int64_t n = 0; n < c.frames; ++n)
            w.picture(n);
        w.audio(samplesBefore(c.frames, c.fd), 4800); // the encoder's audio runs a little ahead
        const QString path = w.stop();
        // The sample count of the track's tables (the edit list may end the playback earlier).
        const int64_t declared = audioStream(path).value("nb_frames").toString().toLongLong();
        EXPECT_NEAR(double(declared), double(c.frames) * 48000 * c.fd.value / c.fd.timescale, 1.0);
        const QByteArray heard = decodedAudio(path);
        ASSERT_EQ(heard.size(), declared * qsizetype(kChannels) * 2);
        EXPECT_TRUE(heard == sourceAudio(0, declared)) << "the declared audio is not the audio written";
    }
}

// Pictures that never came (the device skipped them, or the recording was paused) have no slot
// in the file, so their audio, which the audio encoder keeps on its timeline as silence, must go
// with them: each frame's slot keeps exactly the audio of its own time, up to the last frame.
TEST_F(GrowingAudio, PicturesThatNeverCameTakeTheirAudioWithThem)
{
    struct Case {
        const char* name;
        MediaTime fd;
        std::vector<std::pair<int64_t, int64_t>> missing; // [from, to) picture times
        int64_t pictures;                                 // picture times covered
    } cases[] = {
        {"5 skipped every 45", MediaTime::make(1000, 25000), {}, 250},
        {"a 2 s pause", MediaTime::make(1000, 25000), {{80, 130}}, 250},
        {"skips at 29.97", MediaTime::make(1001, 30000), {{10, 13}, {31, 32}, {59, 61}, {95, 140}}, 200},
    };
    for (int64_t s = 45; s < 250; s += 50)
        cases[0].missing.push_back({s, s + 5});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder(dir.filePath("XXXXXX"));
        Writer w(folder.path(), c.fd);
        std::vector<int64_t> written; // picture time of each frame of the file
        size_t next = 0;
        for (int64_t n = 0; n < c.pictures;) {
            if (next < c.missing.size() && n == c.missing[next].first) {
                w.silence(n, c.missing[next].second);
                n = c.missing[next++].second;
                continue;
            }
            w.picture(n);
            written.push_back(n);
            ++n;
        }
        const QString path = w.stop();
        const QByteArray heard = decodedAudio(path);
        const MediaTime fd = c.fd;
        auto fileSamplesBefore = [&](int64_t k) { return samplesBefore(k, fd); };
        ASSERT_GE(heard.size(), fileSamplesBefore(int64_t(written.size())) * qsizetype(kChannels) * 2);
        for (size_t k = 0; k < written.size(); ++k) {
            // Frame k plays from file sample fileSamplesBefore(k); its audio is the source's at its time.
            const int64_t first = fileSamplesBefore(int64_t(k));
            const int64_t count = fileSamplesBefore(int64_t(k) + 1) - first;
            // Where a frame's audio is not a whole number of samples, its edges may fall one
            // sample either way.
            const QByteArray inner =
                heard.mid(qsizetype((first + 1) * kChannels * 2), qsizetype((count - 2) * kChannels * 2));
            bool found = false;
            for (const int64_t shift : {0, -1, 1})
                found = found || inner == sourceAudio(samplesBefore(written[k], fd) + 1 + shift, count - 2);
            if (!found) {
                ADD_FAILURE() << "frame " << k << " (picture time " << written[k]
                              << ") does not carry the audio of its time";
                break;
            }
        }
    }
}

namespace
{

// Storage that takes no write until it is released, and is slow from then on: each write waits
// long enough for the writer to queue its next one, so that every completion meets a backlog check.
struct StalledStorage {
    std::mutex m;
    std::condition_variable cv;
    bool stalled = true;

    QLNAsyncWriter::Hooks hooks()
    {
        return {[this](int fd, const void* buffer, size_t length) {
                    {
                        std::unique_lock lk(m);
                        cv.wait(lk, [this] { return !stalled; });
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    return ::write(fd, buffer, length);
                },
                {}};
    }
    void release()
    {
        std::lock_guard lk(m);
        stalled = false;
        cv.notify_all();
    }
    ~StalledStorage() { release(); }
};

} // namespace

// The backlog watch while writes hang: a warning at 10 and at 20 seconds of waiting media, each
// once however long the backlog stays above it, and the "returned under" notes on the way back.
TEST(GrowingWriterBacklog, WarnsOnceOnTheWayUpAndNotesTheWayBack)
{
    QTemporaryDir dir;
    StalledStorage storage;
    Writer w(dir.path(), MediaTime::make(1000, 25000), false, storage.hooks());
    const QString tenUp =
        QStringLiteral("Warning: Write buffer is filling up (10 seconds). Check the storage used.");
    const QString twentyUp = QStringLiteral(
        "Warning: Write buffer is filling up (20 seconds). Recording will soon stop if storage does not "
        "catch up.");
    // Fed in two steps so that the watch sees the backlog between the two marks even when a loaded
    // machine runs it late.
    int64_t n = 0;
    for (; n < 14 * 25; ++n)
        w.picture(n);
    ASSERT_TRUE(writertest::waitFor([&] { return w.delegate.hasMessage(tenUp, 2, true); }));
    for (; n < 27 * 25; ++n)
        w.picture(n);
    ASSERT_TRUE(writertest::waitFor([&] { return w.delegate.hasMessage(twentyUp, 1, true); }));
    EXPECT_EQ(w.delegate.messageCount(tenUp, 2, true), 1u);
    EXPECT_EQ(w.delegate.messageCount(twentyUp, 1, true), 1u);
    EXPECT_EQ(w.delegate.stoppedCount(), 0u);

    storage.release();
    ASSERT_TRUE(
        writertest::waitFor([&] { return w.delegate.framesWithAudio.load() >= uint64_t(n / 25 * 25); }));
    const QString path = w.stop();
    EXPECT_EQ(w.delegate.messageCount(QStringLiteral("Write buffer returned under 20 seconds"), 2, true), 1u);
    EXPECT_EQ(w.delegate.messageCount(QStringLiteral("Write buffer returned under 10 seconds"), 2, true), 1u);
    EXPECT_EQ(w.delegate.messageCount(twentyUp, 1, true), 1u);
    EXPECT_EQ(w.delegate.stoppedCount(), 0u);
    EXPECT_EQ(audioStream(path).value("duration_ts").toInteger(), n * 1920);
}

// 30 seconds of waiting media stop the destination once, with the text telling a slow volume
// from one that has gone; the waiting pictures are dropped and no pass writes again.
TEST(GrowingWriterBacklog, ThirtySecondsWaitingStopTheDestinationOnce)
{
    for (const bool fileGone : {false, true}) {
        SCOPED_TRACE(fileGone ? "file gone" : "storage slow");
        QTemporaryDir dir;
        StalledStorage storage;
        Writer w(dir.path(), MediaTime::make(1000, 25000), false, storage.hooks());
        int64_t n = 0;
        for (; n < 25 * 25; ++n)
            w.picture(n);
        ASSERT_TRUE(writertest::waitFor([&] { return QFile::exists(w.writer.currentSegmentPath()); }));
        if (fileGone)
            QFile::remove(w.writer.currentSegmentPath());
        for (; n < 34 * 25; ++n)
            w.picture(n);
        ASSERT_TRUE(writertest::waitFor([&] { return w.delegate.stoppedCount() > 0; }));
        const QString text =
            fileGone
                ? QStringLiteral("Error: The destination volume is not available anymore. As a result, "
                                 "the destination will stop.")
                : QStringLiteral("Error: Writing is too slow... As a result, the destination will stop.");
        EXPECT_EQ(w.delegate.messageCount(text, 0, true), 1u);
        EXPECT_TRUE(w.delegate.stoppedOnMainThread);
        EXPECT_TRUE(w.writer.isAborting());
        // Later media starts no pass and no second report.
        for (; n < 33 * 25; ++n)
            w.picture(n);
        for (int i = 0; i < 40; ++i) // the main queue, where a second report would arrive
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_EQ(w.delegate.stoppedCount(), 1u);
        storage.release();
        w.writer.cancelWriting();
    }
}
