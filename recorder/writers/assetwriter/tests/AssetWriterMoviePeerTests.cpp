// The asset-writer movie writer against ffprobe/ffmpeg: plain, fragmented and split movies from
// the same H.264 + AAC (or PCM) samples, a fragmented movie cut short by SIGKILL, a faster than
// real-time export with its metadata, and muxer failures reaching the delegate.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <condition_variable>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include "platform/captions/QLNCCUtilities.h"
#include "platform/captions/QLNCEA608Encoder.h"
#include "platform/foundation/UserDefaults.h"
#include "recorder/metadata/QLNMetadataItem.h"
#include "recorder/writers/QLNAVFQuickTimeFileWriter.h"
#include "recorder/writers/QLNExportAVFQuickTimeFileWriter.h"
#include "recorder/writers/assetwriter/tests/MovieTestSupport.h"

using namespace movietest;

namespace
{

enum class AudioKind { AAC, PCM };
constexpr int64_t kSamplesPerFrame = 1920; // 48 kHz at 25 fps

// Pushes frames [first, first + count) with the audio of the same span and one timecode value per
// frame from 01:00:00:00, as a recording context does.
class Feeder
{
public:
    Feeder(const Media& media, AudioKind audio) : m_media(media), m_audio(audio), m_pcm(pcmFormat()) {}
    FormatDescriptionRef audioFormat() const { return m_audio == AudioKind::AAC ? m_media.aacFormat : m_pcm; }

    void push(QLNFileWriter& writer, int64_t first, int64_t count,
              const std::function<void()>& beforeEachFrame = {})
    {
        for (int64_t n = first; n < first + count; ++n) {
            if (beforeEachFrame)
                beforeEachFrame();
            writer.addTimecodeValue(QLNTimeValue(int32_t(90000 + n), 25, false));
            writer.addSampleBuffer(videoSample(m_media, n), 0);
            const int64_t end = (n + 1) * kSamplesPerFrame;
            if (m_audio == AudioKind::AAC) {
                while (m_nextPacket < m_media.aacPackets.size() &&
                       m_media.aacFirstPTS + int64_t(m_nextPacket) * 1024 < end)
                    writer.addSampleBuffer(aacSample(m_media, m_nextPacket++), 0);
            } else {
                // 1024-frame buffers do not divide a segment's 96000 samples: buffers cross the ends.
                while (m_nextSample < end) {
                    const int64_t frames = std::min<int64_t>(1024, end - m_nextSample);
                    writer.addSampleBuffer(pcmSample(m_pcm, m_nextSample, frames), 0);
                    m_nextSample += frames;
                }
            }
        }
    }

private:
    const Media& m_media;
    const AudioKind m_audio;
    const FormatDescriptionRef m_pcm;
    size_t m_nextPacket = 0;
    int64_t m_nextSample = 0;
};

template <typename W>
void configure(W& w, Delegate& d, const QString& folder, const Media& media,
               const FormatDescriptionRef& audio)
{
    w.setDelegate(&d);
    w.setDestinationPath(folder);
    w.setFileName(QStringLiteral("Cam A"));
    w.setNumberOfAudioTracks(1);
    w.setVideoFormatDescription(media.videoFormat);
    w.addAudioFormatDescription(audio);
    w.setFrameDuration(MediaTime::make(1000, 25000));
    w.setIsLongGOPFile(true);
    w.setGopSize(25);
}

bool queuesDrained(const QLNBaseFileWriter& w)
{
    return w.videoBufferQueue()->isEmpty() && w.audioBufferQueue(0)->isEmpty();
}

QString timecodeOf(const QJsonObject& probed)
{
    for (const QJsonValue& s : probed.value("streams").toArray()) {
        const QString tc = s.toObject().value("tags").toObject().value("timecode").toString();
        if (!tc.isEmpty())
            return tc;
    }
    return {};
}

// Samples of the timecode (data) track as ffprobe counts them.
int64_t timecodeSampleCount(const QString& path)
{
    const Run r =
        run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "d", "-count_packets",
                                        "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path});
    return r.exitCode == 0 ? r.out.trimmed().toLongLong() : -1;
}

class MovieWriterPeer : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        s_media = new Media(makeMedia(s_dir->path(), 10));
        s_sourceHashes = new QStringList(videoFrameHashes(s_dir->filePath("source.mp4")));
    }
    static void TearDownTestSuite()
    {
        delete s_sourceHashes;
        delete s_media;
        delete s_dir;
    }
    void SetUp() override
    {
        ASSERT_EQ(s_media->frames.size(), 250u) << "ffmpeg with libx264 and aac is needed";
        ASSERT_TRUE(m_dir.isValid());
    }

    static QTemporaryDir* s_dir;
    static Media* s_media;
    static QStringList* s_sourceHashes;
    QTemporaryDir m_dir;
    Delegate m_delegate;
};
QTemporaryDir* MovieWriterPeer::s_dir = nullptr;
Media* MovieWriterPeer::s_media = nullptr;
QStringList* MovieWriterPeer::s_sourceHashes = nullptr;

} // namespace

// Plain (-1) and fragmented (1) recordings of 6 s: every frame decodes as in the source, the AAC
// priming is skipped, the trailing audio buffer is cut at the video's end, and the movie carries
// the writer's metadata and the start timecode (per frame when fragmented).
TEST_F(MovieWriterPeer, PlainAndFragmentedMoviesReadBackInFFprobe)
{
    for (const bool fragmented : {false, true}) {
        SCOPED_TRACE(fragmented ? "fragmented" : "plain");
        QTemporaryDir dir;
        Delegate d;
        auto w = std::make_unique<QLNAVFQuickTimeFileWriter>();
        // Registered after the writer's own default, so that 6 s give several fragments.
        UserDefaults::standardUserDefaults().registerDefaults(
            {{QLNAVFQuickTimeFileWriter::movieFragmentIntervalKey, 2}});
        configure(*w, d, dir.path(), *s_media, s_media->aacFormat);
        w->setShouldGenerateFragmentedMovie(fragmented);
        w->setup();
        EXPECT_EQ(w->type(), fragmented ? "Segmented" : "None");
        Feeder(*s_media, AudioKind::AAC).push(*w, 0, 150);
        ASSERT_TRUE(waitFor([&] { return queuesDrained(*w); }));
        w->stopWriting();
        ASSERT_TRUE(waitFor([&] { return d.copy(d.written).size() == 1; })) << d.errors().toStdString();
        EXPECT_TRUE(d.errors().isEmpty()) << d.errors().toStdString();

        const QString path = dir.filePath("Cam A.mov");
        const QJsonObject p = probe(path);
        ASSERT_FALSE(p.isEmpty());
        EXPECT_EQ(frameCount(p), 150);
        EXPECT_EQ(videoFrameHashes(path), s_sourceHashes->mid(0, 150));
        const QJsonObject audio = stream(p, "audio");
        EXPECT_EQ(audio.value("codec_name").toString(), "aac");
        // The fragmented muxer writes no edit list over the priming: it shows as 1024 early frames.
        const double priming = fragmented ? 1024.0 / 48000 : 0;
        EXPECT_NEAR(audio.value("start_time").toString().toDouble(), -priming, 0.001);
        EXPECT_NEAR(audio.value("duration").toString().toDouble(), 6.0 + priming, 1024.0 / 48000 + 0.001);
        EXPECT_EQ(timecodeOf(p).toStdString(), "01:00:00:00");
        // A fragmented movie's timecode track has a sample per frame, a plain movie's one.
        EXPECT_EQ(timecodeSampleCount(path), fragmented ? 150 : 1);
        const QJsonObject tags = p.value("format").toObject().value("tags").toObject();
        EXPECT_EQ(tags.value("com.apple.proapps.manufacturer").toString(), "Quillon");
        EXPECT_TRUE(tags.contains("com.apple.quicktime.software"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll().count("moof") >= 3, fragmented);
        w->setDelegate(nullptr);
    }
}

// A 2 s split of 6 s: three files that follow each other with no frame lost or repeated (the
// decoded frames, joined, are the source's; the timecodes advance by 50 frames); with PCM, whose
// 1024-frame buffers cross every segment end, the audio samples add up exactly.
TEST_F(MovieWriterPeer, SplitFilesJoinWithoutLossOrRepeat)
{
    for (const AudioKind audio : {AudioKind::AAC, AudioKind::PCM}) {
        SCOPED_TRACE(audio == AudioKind::AAC ? "AAC" : "PCM");
        QTemporaryDir dir;
        Delegate d;
        Feeder feeder(*s_media, audio);
        auto w = std::make_unique<QLNAVFQuickTimeFileWriter>();
        configure(*w, d, dir.path(), *s_media, feeder.audioFormat());
        w->setSplitFiles(true);
        w->setSplitFileInterval(2);
        w->setup();
        EXPECT_EQ(w->segmentDuration(), MediaTime::make(50000, 25000));
        feeder.push(*w, 0, 150);
        ASSERT_TRUE(waitFor([&] { return d.copy(d.written).size() == 3; })) << d.errors().toStdString();
        w->stopWriting();
        EXPECT_TRUE(d.errors().isEmpty()) << d.errors().toStdString();

        QStringList joined;
        int64_t audioSamples = 0;
        const QStringList names{"Cam A.mov", "Cam A 2.mov", "Cam A 3.mov"};
        const QStringList timecodes{"01:00:00:00", "01:00:02:00", "01:00:04:00"};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(names[i].toStdString());
            const QJsonObject p = probe(dir.filePath(names[i]));
            ASSERT_FALSE(p.isEmpty());
            EXPECT_EQ(frameCount(p), 50);
            EXPECT_EQ(timecodeOf(p), timecodes[i]);
            const QJsonObject a = stream(p, "audio");
            EXPECT_NEAR(a.value("start_time").toString().toDouble(), 0.0, 0.001);
            if (audio == AudioKind::PCM) {
                EXPECT_EQ(a.value("duration_ts").toInteger(), 96000);
                audioSamples += a.value("duration_ts").toInteger();
            }
            joined += videoFrameHashes(dir.filePath(names[i]));
        }
        EXPECT_EQ(joined, s_sourceHashes->mid(0, 150));
        if (audio == AudioKind::PCM) {
            EXPECT_EQ(audioSamples, 3 * 96000);
        }
        w->setDelegate(nullptr);
    }
}

// The child half of the SIGKILL test: writes a fragmented movie (1 s fragments) at a steady pace
// and never finishes. It runs only when the parent test starts this executable for it.
TEST(MovieWriterChild, WritesFragmentedMovieUntilKilled)
{
    const QByteArray folder = qgetenv("VANTREL_MOVIE_CHILD_FOLDER");
    if (folder.isEmpty())
        GTEST_SKIP() << "runs as the child of FragmentedMovieSurvivesSIGKILL";
    const Media media = makeMedia(QString::fromLocal8Bit(folder), 6);
    ASSERT_EQ(media.frames.size(), 150u);
    Delegate d;
    QLNAVFQuickTimeFileWriter w;
    UserDefaults::standardUserDefaults().registerDefaults(
        {{QLNAVFQuickTimeFileWriter::movieFragmentIntervalKey, 1}});
    configure(w, d, QString::fromLocal8Bit(folder), media, pcmFormat());
    w.setShouldGenerateFragmentedMovie(true);
    w.setup();
    Feeder feeder(media, AudioKind::PCM);
    for (int64_t n = 0;; n += 25) {
        feeder.push(w, n, 25);
        std::printf("pushed %lld\n", static_cast<long long>(n + 25));
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

TEST_F(MovieWriterPeer, FragmentedMovieSurvivesSIGKILL)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VANTREL_MOVIE_CHILD_FOLDER", m_dir.path());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=MovieWriterChild.*"});
    ASSERT_TRUE(child.waitForStarted());
    // Kill it once 20 s of media (about 19 fragments of 1 s) have been handed to the writer.
    QByteArray out;
    ASSERT_TRUE(waitFor([&] {
        child.waitForReadyRead(10);
        out += child.readAllStandardOutput();
        return out.contains("pushed 500");
    })) << out.toStdString();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished());
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    const QString path = m_dir.filePath("Cam A.mov");
    const QJsonObject p = probe(path);
    ASSERT_FALSE(p.isEmpty()) << "the killed movie does not open";
    const int64_t frames = frameCount(p);
    // Everything up to the last complete fragment decodes: at least 18 of the 20 s pushed.
    EXPECT_GE(frames, 18 * 25);
    const movietest::Run decode =
        run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0);
    // The kill may cut the fragment being written: ffmpeg then finds its samples past the end
    // ("partial file"); nothing else may be wrong.
    for (const QString& line : QString::fromUtf8(decode.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        EXPECT_TRUE(line.contains(QStringLiteral("partial file"))) << line.toStdString();
    std::printf("figure sigkill_frames_recovered %lld frames\n", static_cast<long long>(frames));
}

// Captions arrive as CEA-708 CDPs, one per frame, carrying a CEA-608 pop-on caption: a plain and
// a fragmented QuickTime movie get a 'c608' track whose text ffmpeg's caption decoder reads back;
// an MPEG-4 movie, whose muxer has no caption track, is written complete without one.
TEST_F(MovieWriterPeer, CaptionsBecomeACEA608TrackThatFFmpegReads)
{
    struct Case {
        const char* name;
        QString fileType;
        bool fragmented;
        QString file;
        bool captionTrack;
    };
    const Case cases[] = {{"plain mov", AVFileTypeQuickTimeMovie, false, "Cam A.mov", true},
                          {"fragmented mov", AVFileTypeQuickTimeMovie, true, "Cam A.mov", true},
                          {"mp4", AVFileTypeMPEG4, false, "Cam A.mp4", false}};
    const QList<uint16_t> pairs = QLNCEA608Encoder::popOnPairs(QStringLiteral("HELLO VANTREL"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        Delegate d;
        QLNAVFQuickTimeFileWriter w;
        UserDefaults::standardUserDefaults().registerDefaults(
            {{QLNAVFQuickTimeFileWriter::movieFragmentIntervalKey, 1}});
        configure(w, d, dir.path(), *s_media, s_media->aacFormat);
        w.setFileType(c.fileType);
        w.setShouldGenerateFragmentedMovie(c.fragmented);
        w.setWriteClosedCaptionTrack(true);
        // Two 1 s segments: a caption track must not keep a segment open.
        w.setSplitFiles(true);
        w.setSplitFileInterval(1);
        w.setup();
        int64_t n = 0;
        const MediaTime frame = MediaTime::make(1000, 25000);
        Feeder(*s_media, AudioKind::AAC).push(w, 0, 50, [&] {
            const uint16_t pair = n < pairs.size() ? pairs[n] : QLNCEA608Encoder::kNullPair;
            const QByteArray triplet = QByteArray::fromHex("fc") + char(pair >> 8) + char(pair & 0xFF);
            const MediaTime t = MediaTime::make(1000 * n, 25000);
            w.addSampleBuffer(QLNCCUtilities::createCEA708SampleBufferWithSampleTimingInfo(
                                  SampleTimingInfo{frame, t, t}, frame, uint16_t(n), triplet),
                              0);
            ++n;
        });
        ASSERT_TRUE(waitFor([&] { return d.copy(d.written).size() == 2; })) << d.errors().toStdString();
        w.stopWriting();
        EXPECT_TRUE(d.errors().isEmpty()) << d.errors().toStdString();

        const QString path = dir.filePath(c.file);
        // Without -count_frames: ffprobe 5.1 does not return from counting an eia_608 stream.
        const QJsonObject p = probe(path, false);
        ASSERT_FALSE(p.isEmpty());
        EXPECT_EQ(videoFrameHashes(path), s_sourceHashes->mid(0, 25));
        const QJsonObject captions = stream(p, "subtitle");
        EXPECT_EQ(captions.isEmpty(), !c.captionTrack);
        if (!c.captionTrack)
            continue;
        EXPECT_EQ(captions.value("codec_name").toString(), "eia_608");
        EXPECT_EQ(captions.value("codec_tag_string").toString(), "c608");
        EXPECT_EQ(captions.value("tags").toObject().value("language").toString(), "eng");
        // -copyts: the times as stored (the fragmented movie's AAC priming would shift them).
        const movietest::Run srt = run(QStringLiteral("ffmpeg"), {"-v", "error", "-copyts", "-i", path,
                                                                  "-map", "0:s:0", "-f", "srt", "-"});
        EXPECT_EQ(srt.exitCode, 0) << srt.err.toStdString();
        EXPECT_TRUE(srt.out.contains("HELLO VANTREL")) << srt.out.toStdString();
        // The caption shows with the first of its two end-of-caption pairs, in the frame that
        // carried it: the caption track keeps the video's timing.
        const QString shown =
            QStringLiteral("00:00:00,%1 -->").arg((pairs.size() - 2) * 40, 3, 10, QChar('0'));
        EXPECT_TRUE(srt.out.contains(shown.toLatin1())) << srt.out.toStdString();
        w.setDelegate(nullptr);
    }
}

// Movie export: a 10 s clip pushed as the export does it (reading on while the writer's buffer
// is under a quarter), stopped with data still queued, finishes with every frame and the
// embedded metadata items as movie tags.
TEST_F(MovieWriterPeer, ExportWritesFasterThanRealTimeWithMetadata)
{
    QLNExportAVFQuickTimeFileWriter w;
    configure(w, m_delegate, m_dir.path(), *s_media, s_media->aacFormat);
    w.setEmbedMetadata(true);
    w.setMetadata(
        {QLNMetadataItem::initWithKey("com.quillonmedia.title", QStringLiteral("Final Take")),
         QLNMetadataItem::initWithKey("com.quillonmedia.take", 7),
         QLNMetadataItem::initWithKey("com.quillonmedia.slate",
                                      QVariantList{QStringLiteral("Slate "), QStringLiteral("$$Counter")}),
         QLNMetadataItem::initWithKey(QString(), QStringLiteral("no key"))});
    w.setup();
    QElapsedTimer timer;
    timer.start();
    Feeder(*s_media, AudioKind::AAC).push(w, 0, 250, [&] {
        while (w.bufferUsage() >= 0.25)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        w.startWritingThreadIfNotRunning();
    });
    EXPECT_TRUE(w.stillHasDataToBeWritten());
    w.stopWriting();
    ASSERT_TRUE(waitFor([&] { return m_delegate.finished.load() == 1; }))
        << m_delegate.errors().toStdString();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("figure export_speed_factor %.1f x\n", 10.0 / seconds);
    EXPECT_FALSE(w.stillHasDataToBeWritten());
    EXPECT_TRUE(m_delegate.errors().isEmpty()) << m_delegate.errors().toStdString();
    EXPECT_EQ(m_delegate.copy(m_delegate.written).size(), 1u);

    const QString path = m_dir.filePath("Cam A.mov");
    const QJsonObject p = probe(path);
    EXPECT_EQ(frameCount(p), 250);
    EXPECT_EQ(videoFrameHashes(path), *s_sourceHashes);
    const QJsonObject tags = p.value("format").toObject().value("tags").toObject();
    EXPECT_EQ(tags.value("com.quillonmedia.title").toString(), "Final Take");
    EXPECT_EQ(tags.value("com.quillonmedia.take").toString(), "7"); // typed after the muxer, the same number
    // Expanded with the writer's file number when the segment opened (2 once the first name is made).
    EXPECT_EQ(tags.value("com.quillonmedia.slate").toString(), "Slate 2");
    EXPECT_EQ(tags.value("com.apple.proapps.manufacturer").toString(), "Quillon");
    w.setDelegate(nullptr);
}

// A short MPEG-4 export asked for captions, stopped before its writing loop ever ran and stopped
// after its segment opened: either way every pushed frame is written and the finish is reported.
// Its muxer refuses the caption track, and the captions queued at the stop must not hold the
// finish (they would never drain without a track).
TEST_F(MovieWriterPeer, ShortMPEG4ExportWithCaptionsFinishes)
{
    for (const bool stopFirst : {true, false}) {
        SCOPED_TRACE(stopFirst ? "stopped before the first pass" : "stopped with the segment open");
        QTemporaryDir dir;
        Delegate d;
        QLNExportAVFQuickTimeFileWriter w;
        configure(w, d, dir.path(), *s_media, s_media->aacFormat);
        w.setFileType(AVFileTypeMPEG4);
        w.setWriteClosedCaptionTrack(true);
        w.setup();
        int64_t n = 0;
        const MediaTime frame = MediaTime::make(1000, 25000);
        const QByteArray triplet = QByteArray::fromHex("fc8080");
        Feeder(*s_media, AudioKind::AAC).push(w, 0, 50, [&] {
            const MediaTime t = MediaTime::make(1000 * n, 25000);
            w.addSampleBuffer(QLNCCUtilities::createCEA708SampleBufferWithSampleTimingInfo(
                                  SampleTimingInfo{frame, t, t}, frame, uint16_t(n), triplet),
                              0);
            ++n;
        });
        if (!stopFirst) {
            w.startWritingThreadIfNotRunning();
            ASSERT_TRUE(waitFor([&] { return d.copy(d.started).size() == 1; }));
        }
        w.stopWriting();
        ASSERT_TRUE(waitFor([&] { return d.finished.load() == 1; }))
            << "the export never finished: " << d.errors().toStdString();
        EXPECT_TRUE(d.errors().isEmpty()) << d.errors().toStdString();
        const QString path = dir.filePath("Cam A.mp4");
        const QJsonObject p = probe(path, false);
        ASSERT_FALSE(p.isEmpty());
        EXPECT_TRUE(stream(p, "subtitle").isEmpty());
        EXPECT_EQ(videoFrameHashes(path), s_sourceHashes->mid(0, 50));
        w.setDelegate(nullptr);
    }
}

// A plain movie whose timecode track could not take its one sample when the session started
// (the only timecode value waiting left the list before it): the per-frame timecode step that
// follows writes at the video's start, so the movie still gets its timecode track.
TEST_F(MovieWriterPeer, TimecodeMissedAtSessionStartIsWrittenAtTheVideoStart)
{
    QLNAVFQuickTimeFileWriter w;
    configure(w, m_delegate, m_dir.path(), *s_media, s_media->aacFormat);
    w.setup();
    w.addTimecodeValue(QLNTimeValue(90000, 25, false));
    w.addSampleBuffer(videoSample(*s_media, 0), 0);
    ASSERT_TRUE(waitFor([&] { return m_delegate.copy(m_delegate.started).size() == 1; }));
    w.writingQueue()->sync([&] { w.removefirstTimecodeFromArray(); });
    // The second frame starts the session with no timecode waiting.
    w.addSampleBuffer(videoSample(*s_media, 1), 0);
    for (size_t k = 0; k < 4; ++k)
        w.addSampleBuffer(aacSample(*s_media, k), 0);
    // Then the frames come one at a time, each with its value, as from a live input: each waits
    // for the run the previous one started to end (an emptied video queue would not say the pass
    // that took the frame is done with the timecode list), so the writer keeps up and takes every
    // value off the list with its frame before its timecode step looks at the list.
    for (int64_t n = 2; n < 50; ++n) {
        w.writingQueue()->sync([] {});
        w.addTimecodeValue(QLNTimeValue(int32_t(90000 + n), 25, false));
        w.addSampleBuffer(videoSample(*s_media, n), 0);
    }
    for (size_t k = 4; k < 94; ++k)
        w.addSampleBuffer(aacSample(*s_media, k), 0);
    ASSERT_TRUE(waitFor([&] { return queuesDrained(w); }));
    w.stopWriting();
    ASSERT_TRUE(waitFor([&] { return m_delegate.copy(m_delegate.written).size() == 1; }));
    EXPECT_TRUE(m_delegate.errors().isEmpty()) << m_delegate.errors().toStdString();

    const QJsonObject p = probe(m_dir.filePath("Cam A.mov"));
    EXPECT_EQ(frameCount(p), 50);
    // The value of the first frame after the session start, counted back to the video's start.
    EXPECT_EQ(timecodeOf(p).toStdString(), "01:00:00:00");
    w.setDelegate(nullptr);
}

// Storage that stalls while the recording goes on (every write blocks until released): the
// backlog warnings come at 10 and 20 seconds, once each, with their return messages as the
// backlog drains; at 30 seconds the destination stops and what was written still decodes.
TEST_F(MovieWriterPeer, StalledStorageWarnsAt10And20SecondsAndStopsAt30)
{
    std::mutex lock;
    std::condition_variable released;
    bool stalled = false;
    AssetWriter::setWriteHookForTesting([&](int64_t, size_t) {
        std::unique_lock lk(lock);
        released.wait(lk, [&] { return !stalled; });
        return 0;
    });
    auto setStalled = [&](bool s) {
        {
            std::lock_guard lk(lock);
            stalled = s;
        }
        released.notify_all();
    };
    QLNAVFQuickTimeFileWriter w;
    UserDefaults::standardUserDefaults().registerDefaults(
        {{QLNAVFQuickTimeFileWriter::movieFragmentIntervalKey, 1}});
    configure(w, m_delegate, m_dir.path(), *s_media, pcmFormat());
    w.setShouldGenerateFragmentedMovie(true);
    w.setup();
    Feeder feeder(*s_media, AudioKind::PCM);
    int64_t next = 0;
    // Pushes seconds of media while the storage stalls (the writer blocks at its next fragment,
    // within a second of media), then lets it catch up.
    auto stallFor = [&](int64_t seconds) {
        setStalled(true);
        feeder.push(w, next, seconds * 25);
        next += seconds * 25;
        setStalled(false);
    };
    auto count = [&](const QString& text) {
        std::lock_guard lk(m_delegate.m);
        return std::count_if(m_delegate.messages.begin(), m_delegate.messages.end(),
                             [&](const Message& m) { return m.text == text && m.show; });
    };
    const QString warn10 = "Warning: Write buffer is filling up (10 seconds). Check the storage used.";
    const QString warn20 = "Warning: Write buffer is filling up (20 seconds). Recording will soon stop if "
                           "storage does not catch up.";
    const QString under20 = "Write buffer returned under 20 seconds";
    const QString under10 = "Write buffer returned under 10 seconds";
    const QString tooSlow = "Error: Writing is too slow... As a result, the destination will stop.";

    feeder.push(w, 0, 50);
    next = 50;
    ASSERT_TRUE(waitFor([&] { return queuesDrained(w); }));
    stallFor(13);
    ASSERT_TRUE(waitFor([&] { return queuesDrained(w); }));
    EXPECT_EQ(count(warn10), 1);
    EXPECT_EQ(count(under10), 1);
    EXPECT_EQ(count(warn20), 0);
    stallFor(23);
    ASSERT_TRUE(waitFor([&] { return queuesDrained(w); }));
    // A pass that runs while the backlog is between 10 and 20 s (a loaded machine lets one in)
    // warns at 10 s again on the way up: once more at most.
    EXPECT_GE(count(warn10), 1);
    EXPECT_LE(count(warn10), 2);
    EXPECT_EQ(count(warn20), 1);
    EXPECT_EQ(count(under20), 1);
    EXPECT_EQ(count(under10), 2);
    EXPECT_TRUE(m_delegate.copy(m_delegate.stopped).empty());
    stallFor(31);
    EXPECT_TRUE(waitFor([&] { return m_delegate.copy(m_delegate.stopped).size() == 1; }))
        << m_delegate.errors().toStdString();
    EXPECT_EQ(count(tooSlow), 1);
    AssetWriter::setWriteHookForTesting(nullptr);
    w.stopWriting();
    ASSERT_TRUE(waitFor([&] { return m_delegate.copy(m_delegate.written).size() == 1; }));
    const movietest::Run decode =
        run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", m_dir.filePath("Cam A.mov"), "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0) << decode.err.toStdString();
    w.setDelegate(nullptr);
}

// Disk full in the middle of a fragmented recording: the destination stops with its disk-full
// message on the main thread, and the fragments written before still decode.
TEST_F(MovieWriterPeer, DiskFullStopsTheDestinationAndKeepsWrittenFragments)
{
    QLNAVFQuickTimeFileWriter w;
    UserDefaults::standardUserDefaults().registerDefaults(
        {{QLNAVFQuickTimeFileWriter::movieFragmentIntervalKey, 1}});
    configure(w, m_delegate, m_dir.path(), *s_media, pcmFormat());
    w.setShouldGenerateFragmentedMovie(true);
    w.setup();
    AssetWriter::setWriteHookForTesting(
        [](int64_t offset, size_t length) { return offset + int64_t(length) > 600 * 1024 ? ENOSPC : 0; });
    Feeder(*s_media, AudioKind::PCM).push(w, 0, 250);
    const bool stopped = waitFor([&] { return m_delegate.copy(m_delegate.stopped).size() == 1; });
    AssetWriter::setWriteHookForTesting(nullptr);
    ASSERT_TRUE(stopped) << m_delegate.errors().toStdString();
    EXPECT_TRUE(m_delegate.errors().contains(
        "Error: There is no space left on the destination volume. As a result, the destination will stop."))
        << m_delegate.errors().toStdString();
    w.stopWriting();
    ASSERT_TRUE(waitFor([&] { return m_delegate.copy(m_delegate.written).size() == 1; }));

    const QJsonObject p = probe(m_dir.filePath("Cam A.mov"));
    ASSERT_FALSE(p.isEmpty());
    EXPECT_GT(frameCount(p), 25);
    EXPECT_LT(frameCount(p), 250);
    w.setDelegate(nullptr);
}

// A destination the muxer cannot write: a read-only volume (the file cannot be created) and a
// full one (the plain movie fails while writing). Needs mount rights (root in CI).
TEST_F(MovieWriterPeer, UnwritableAndFullVolumesReachTheDelegate)
{
    const QString ro = m_dir.filePath("ro"), full = m_dir.filePath("full");
    QDir().mkpath(ro);
    QDir().mkpath(full);
    if (::mount("tmpfs", ro.toLocal8Bit().constData(), "tmpfs", MS_RDONLY, "size=1m") != 0)
        GTEST_SKIP() << "no mount rights";
    const bool fullMounted = ::mount("tmpfs", full.toLocal8Bit().constData(), "tmpfs", 0, "size=512k") == 0;
    {
        Delegate d;
        QLNAVFQuickTimeFileWriter w;
        configure(w, d, ro, *s_media, s_media->aacFormat);
        w.setup();
        Feeder(*s_media, AudioKind::AAC).push(w, 0, 5);
        EXPECT_TRUE(waitFor([&] { return d.copy(d.failedToCreate).size() == 1; }));
        EXPECT_TRUE(d.errors().contains("Read-only file system")) << d.errors().toStdString();
        EXPECT_TRUE(w.aborting());
        w.setDelegate(nullptr);
    }
    if (fullMounted) {
        Delegate d;
        QLNAVFQuickTimeFileWriter w;
        configure(w, d, full, *s_media, pcmFormat());
        w.setup();
        Feeder(*s_media, AudioKind::PCM).push(w, 0, 250);
        EXPECT_TRUE(waitFor([&] { return d.copy(d.stopped).size() == 1; }));
        EXPECT_TRUE(d.errors().contains("There is no space left on the destination volume"))
            << d.errors().toStdString();
        w.setDelegate(nullptr);
    }
    ::umount2(ro.toLocal8Bit().constData(), MNT_DETACH);
    if (fullMounted)
        ::umount2(full.toLocal8Bit().constData(), MNT_DETACH);
}
