// Three items played by the engine to a virtual output at the rates of the output modes: the
// output's delegate (what the output engine does) pulls each frame through the engine, copies its
// audio and writes raw video and PCM. ffmpeg reads the dumps back; every item frame is there once,
// in order, and each frame's audio is the audio of that same item frame.
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include "platform/testing/PeerTools.h"
#include "playout/devices/QLNDeviceController.h"
#include "playout/engine/smart/QLNSmartEngineLib.h"
#include "playout/mixer/tests/MixerTestSupport.h"

using namespace mixertest;

namespace
{

// A virtual output of controller's in mode and format, with two audio channels. Call it through
// ASSERT_NO_FATAL_FAILURE.
void makeOutput(QLNDeviceController& controller, const QString& name, const QString& uniqueID,
                const QLNDisplayModeRef& mode, OSType format, QLNVideoOutputRef* output)
{
    *output = controller.createVirtualOutputWithName(name, uniqueID, false);
    ASSERT_TRUE(*output);
    ASSERT_TRUE((*output)->applyDeviceDisplayModeUsingInfoFromQLNDisplayMode(mode));
    ASSERT_TRUE((*output)->setBufferFormat(format));
    ASSERT_TRUE((*output)->setNumberOfChannels(2));
}

// The engine started and playing delegate's items to output, which it does not own, its log quiet.
void startEngine(QLNSmartEngineLib& engine, QLNEngineDelegate* delegate, const QLNVideoOutputRef& output)
{
    engine.videoMixer().setLogHandler([](const QString&, qint64, bool) {});
    engine.setOwnsOutput(false);
    engine.setEngineASBD(output->audioStreamBasicDescription());
    engine.setDelegate(delegate);
    engine.setSelectedOutput(output);
    ASSERT_TRUE(engine.startEngine());
    ASSERT_TRUE(engine.startPlayback());
}

// The output stopped, then the puller's dumps, then the engine.
template <typename Puller>
void stopPlayout(const QLNVideoOutputRef& output, Puller& puller, QLNSmartEngineLib& engine)
{
    output->stopPlaybackWithReason(QStringLiteral("done"));
    puller.finish();
    output->setDelegate(nullptr);
    engine.stopEngine();
}

// The picture's rows without their padding, as ffmpeg reads raw v210 or uyvy422 back.
void writeRows(QFile& file, const PixelBufferRef& p)
{
    const size_t rowBytes = p->pixelFormatType() == kCVPixelFormatType_422YpCbCr10
                                ? size_t((p->width() + 47) / 48 * 128)
                                : size_t(p->width() * 2);
    for (int y = 0; y < p->height(); ++y)
        file.write(reinterpret_cast<const char*>(p->baseAddress() + y * p->bytesPerRow()), qint64(rowBytes));
}

// ffmpeg's input options for such a dump of 1080 pictures in format.
QStringList rawVideoInput(OSType format)
{
    return format == kCVPixelFormatType_422YpCbCr10
               ? QStringList{"-f", "v210", "-s", "1920x1080"}
               : QStringList{"-f", "rawvideo", "-pix_fmt", "uyvy422", "-s", "1920x1080"};
}

// The output engine's part: pulls through the engine on the output's thread, dumping the pictures'
// rows and the audio into two files until finish; what else it keeps of a pull is the kind's.
class FileDumpingPuller : public QLNVideoOutputDelegate
{
public:
    FileDumpingPuller(QLNSmartEngineLib* engine, const QString& videoPath, const QString& pcmPath)
        : m_engine(engine), m_video(videoPath), m_pcm(pcmPath)
    {
        m_video.open(QIODevice::WriteOnly);
        m_pcm.open(QIODevice::WriteOnly);
    }
    void finish()
    {
        std::lock_guard lock(m);
        stopped = true;
        m_video.close();
        m_pcm.close();
    }
    std::mutex m;
    bool stopped = false;

protected:
    QLNSmartEngineLib* m_engine;
    QFile m_video, m_pcm;
    std::vector<uint8_t> m_copy; // the audio the output keeps: the engine's block is only lent
};

class DumpingPuller : public FileDumpingPuller
{
public:
    using FileDumpingPuller::FileDumpingPuller;
    void videoOutputCopyNextPixelBuffer(QLNVideoOutput*, PixelBufferRef* pixelBuffer,
                                        const void** audioSamples, uint64_t, SampleBufferRef* cc,
                                        SampleBufferRef* tc, std::vector<QLNVANCPacketRef>*, bool, uint64_t,
                                        uint64_t) override
    {
        const void* audio = nullptr;
        uint32_t count = 0;
        m_engine->copyNextPixelBuffer(pixelBuffer, &audio, &count, cc, tc);
        std::lock_guard lock(m);
        if (stopped || !*pixelBuffer)
            return;
        const PixelBufferRef& p = *pixelBuffer;
        writeRows(m_video, p);
        // The copy the output keeps: the engine's block is only lent.
        const size_t bytes = size_t(count) * 8;
        m_copy.assign(static_cast<const uint8_t*>(audio), static_cast<const uint8_t*>(audio) + bytes);
        m_pcm.write(reinterpret_cast<const char*>(m_copy.data()), qint64(bytes));
        frames.push_back(
            {FrameItem::stamp(p), count, m_copy.empty() ? 0 : reinterpret_cast<int32_t*>(m_copy.data())[0]});
        *audioSamples = m_copy.data();
    }
    struct Frame {
        std::pair<int, int> stamp;
        uint32_t samples;
        int32_t firstSample;
    };
    size_t frameCount()
    {
        std::lock_guard lock(m);
        return frames.size();
    }
    std::vector<Frame> frames;
};

QStringList framemd5Lines(const QByteArray& out)
{
    QStringList lines;
    for (const QByteArray& l : out.split('\n'))
        if (!l.startsWith('#') && !l.trimmed().isEmpty())
            lines << QString::fromLatin1(l.split(',').last().trimmed());
    return lines;
}

} // namespace

TEST(SmartEnginePlayout, ThreeItemsPlayToAVirtualOutputInOrderWithTheirAudio)
{
    if (!peer::havePrograms({"ffmpeg"}))
        GTEST_SKIP() << "ffmpeg is not installed";
    QTemporaryDir dir;
    QLNDeviceController controller({QStringLiteral(VANTREL_PLUGINS_DIR), nullptr, nullptr, std::nullopt});
    struct Case {
        const char* mode;
        OSType format;
    };
    for (const Case& c :
         {Case{"1080i50", kCVPixelFormatType_422YpCbCr8}, Case{"1080p50", kCVPixelFormatType_422YpCbCr10},
          Case{"1080p59.94", kCVPixelFormatType_422YpCbCr8},
          Case{"1080p60", kCVPixelFormatType_422YpCbCr10}}) {
        SCOPED_TRACE(c.mode);
        const QLNDisplayModeRef mode = QLNDisplayMode::displayModeWithName(QString::fromLatin1(c.mode));
        QLNVideoOutputRef output;
        ASSERT_NO_FATAL_FAILURE(makeOutput(controller, QStringLiteral("Peer %1").arg(c.mode),
                                           QStringLiteral("peer-%1").arg(c.mode), mode, c.format, &output));

        QLNSmartEngineLib engine;
        FrameItemFactory items;
        ScriptedEngineDelegate delegate;
        engine.videoMixer().setItemFactory(items.factory());
        // A second of each item, so every join and each item's first second are seen.
        const int frames = int(std::lround(mode->frameRate())) + 5;
        for (int tag = 1; tag <= 3; ++tag)
            delegate.push(itemDictionary(QStringLiteral("Item %1").arg(tag), tag, frames));
        ASSERT_NO_FATAL_FAILURE(startEngine(engine, &delegate, output));
        const QString videoPath = dir.filePath(QStringLiteral("%1.raw").arg(c.mode));
        const QString pcmPath = dir.filePath(QStringLiteral("%1.pcm").arg(c.mode));
        DumpingPuller puller(&engine, videoPath, pcmPath);
        output->setDelegate(&puller);
        ASSERT_TRUE(output->startPlayback());
        // Until the last item has shown its last frame (generously: the machine is shared).
        const bool done = waitUntil(
            [&] {
                std::lock_guard lock(puller.m);
                // Any pull since the last look: the last frame may show for one pull only.
                return std::any_of(puller.frames.begin(), puller.frames.end(),
                                   [&](const DumpingPuller::Frame& f) {
                                       return f.stamp == std::pair<int, int>{3, frames - 1};
                                   });
            },
            120000);
        stopPlayout(output, puller, engine);
        ASSERT_TRUE(done);

        std::vector<std::pair<int, int>> shown;
        for (const DumpingPuller::Frame& f : puller.frames) {
            if (f.stamp.first < 0)
                continue;
            if (shown.empty() || shown.back() != f.stamp)
                shown.push_back(f.stamp);
            // The frame's audio starts with the item sample of that frame: no offset between the
            // two, at a join or anywhere else (a held frame has silence).
            if (f.firstSample != 0) {
                EXPECT_EQ(f.firstSample / 10000000, f.stamp.first);
                const double audioSeconds = (f.firstSample % 10000000) / 48000.0;
                const double videoSeconds = f.stamp.second * mode->frameDurationAsCMTime().seconds();
                EXPECT_LT(std::abs(audioSeconds - videoSeconds), 0.001)
                    << f.stamp.first << ":" << f.stamp.second;
            }
        }
        std::vector<std::pair<int, int>> expected;
        for (int tag = 1; tag <= 3; ++tag)
            for (int k = 0; k < frames; ++k)
                expected.push_back({tag, k});
        EXPECT_EQ(shown, expected);

        // ffmpeg reads both dumps whole: one frame per pull, the PCM's length the pulls' samples.
        const peer::ToolRun video =
            peer::runTool(QStringLiteral("ffmpeg"), QStringList{"-v", "error"} + rawVideoInput(c.format) +
                                                        QStringList{"-i", videoPath, "-f", "framemd5", "-"});
        ASSERT_EQ(video.exitCode, 0) << video.err.toStdString();
        EXPECT_EQ(framemd5Lines(video.out).size(), qsizetype(puller.frames.size()));
        uint64_t samples = 0;
        for (const DumpingPuller::Frame& f : puller.frames)
            samples += f.samples;
        const peer::ToolRun pcm =
            peer::runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-f", "s32le", "-ar", "48000", "-ac", "2",
                                                     "-i", pcmPath, "-f", "s32le", "-"});
        ASSERT_EQ(pcm.exitCode, 0) << pcm.err.toStdString();
        EXPECT_EQ(uint64_t(pcm.out.size()), samples * 8);
        // Sample counts follow the mode's cadence from the first frame of the run.
        EXPECT_EQ(samples, QLNDisplayMode::audioSamplesBeforeFrame(mode, puller.frames.size()));
    }
}

namespace
{
// Per pull: the frame as the output got it (rows without padding) and its sample count.
class RecordingPuller : public FileDumpingPuller
{
public:
    using FileDumpingPuller::FileDumpingPuller;
    void videoOutputCopyNextPixelBuffer(QLNVideoOutput*, PixelBufferRef* pixelBuffer,
                                        const void** audioSamples, uint64_t, SampleBufferRef* cc,
                                        SampleBufferRef* tc, std::vector<QLNVANCPacketRef>*, bool, uint64_t,
                                        uint64_t) override
    {
        const void* audio = nullptr;
        uint32_t count = 0;
        m_engine->copyNextPixelBuffer(pixelBuffer, &audio, &count, cc, tc);
        std::lock_guard lock(m);
        m_copy.assign(size_t(count) * 8, 0);
        if (audio)
            std::memcpy(m_copy.data(), audio, m_copy.size());
        *audioSamples = m_copy.data();
        if (stopped || !*pixelBuffer)
            return;
        const PixelBufferRef& p = *pixelBuffer;
        writeRows(m_video, p);
        m_pcm.write(reinterpret_cast<const char*>(m_copy.data()), qint64(m_copy.size()));
        counts.push_back(count);
    }
    size_t pulls()
    {
        std::lock_guard lock(m);
        return counts.size();
    }
    std::vector<uint32_t> counts;
};
} // namespace

TEST(SmartEnginePlayout, ThreeFilesPlayFrameExactWithClicksOnTheirFrames)
{
    if (!QLNVideoMixer::defaultItemFactory())
        GTEST_SKIP() << "this build has no media items";
    if (!peer::havePrograms({"ffmpeg"}))
        GTEST_SKIP() << "ffmpeg is not installed";
    QTemporaryDir dir;
    QLNDeviceController controller({QStringLiteral(VANTREL_PLUGINS_DIR), nullptr, nullptr, std::nullopt});
    struct Case {
        const char* mode;
        OSType format;
    };
    for (const Case& c :
         {Case{"1080i50", kCVPixelFormatType_422YpCbCr10}, Case{"1080p50", kCVPixelFormatType_422YpCbCr8},
          Case{"1080p59.94", kCVPixelFormatType_422YpCbCr10},
          Case{"1080p60", kCVPixelFormatType_422YpCbCr8}}) {
        SCOPED_TRACE(c.mode);
        const QLNDisplayModeRef mode = QLNDisplayMode::displayModeWithName(QString::fromLatin1(c.mode));
        const bool v210 = c.format == kCVPixelFormatType_422YpCbCr10;
        const QStringList rawInput = rawVideoInput(c.format);
        const QStringList decodeAs =
            v210 ? QStringList{"-pix_fmt", "yuv422p10le"} : QStringList{"-pix_fmt", "uyvy422"};
        // Three distinct files of a second and a bit, a click at the start of each second. ffmpeg's
        // plain ProRes encoder makes them at a fifth of prores_ks's cost (2 against 10 CPU seconds
        // a file): the engine's decoder reads the same HQ 10-bit bitstream either way.
        const QString rate = QStringLiteral("%1/%2").arg(mode->timeScale()).arg(mode->frameDuration());
        const QStringList filters{"null", "negate", "hflip"};
        QStringList expected;
        std::vector<std::pair<int, int>> sourceOf; // (file, frame) of each expected md5
        ScriptedEngineDelegate playlist;
        for (int j = 0; j < 3; ++j) {
            const QString file = dir.filePath(QStringLiteral("%1-%2.mov").arg(c.mode).arg(j));
            const QStringList interlace =
                mode->interlaced() ? QStringList{"-flags", "+ildct+ilme", "-top", "1"} : QStringList{};
            const peer::ToolRun make = peer::runTool(
                QStringLiteral("ffmpeg"),
                QStringList{"-v", "error", "-y", "-f", "lavfi", "-i",
                            QStringLiteral("testsrc2=size=1920x1080:rate=%1,%2").arg(rate, filters[j]), "-f",
                            "lavfi", "-i",
                            "aevalsrc=exprs='if(lt(mod(n\\,48000)\\,24)\\,0.8\\,0)|if(lt(mod(n\\,48000)\\,24)"
                            "\\,0.8\\,0)':s=48000",
                            "-t", "1.1", "-c:v", "prores", "-profile:v", "3", "-pix_fmt", "yuv422p10le"} +
                    interlace + QStringList{"-c:a", "pcm_s24le", file});
            ASSERT_EQ(make.exitCode, 0) << make.err.toStdString();
            const peer::ToolRun decoded =
                peer::runTool(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-i", file, "-an"} +
                                                            decodeAs + QStringList{"-f", "framemd5", "-"});
            ASSERT_EQ(decoded.exitCode, 0) << decoded.err.toStdString();
            const QStringList md5s = framemd5Lines(decoded.out);
            for (int i = 0; i < md5s.size(); ++i)
                sourceOf.push_back({j, i});
            expected += md5s;
            QVariantMap item = itemDictionary(QStringLiteral("File %1").arg(j), j + 1, 0);
            item[key::itemURL] = file;
            playlist.push(item);
        }

        QLNVideoOutputRef output;
        ASSERT_NO_FATAL_FAILURE(makeOutput(controller, QStringLiteral("Files %1").arg(c.mode),
                                           QStringLiteral("files-%1").arg(c.mode), mode, c.format, &output));
        QLNSmartEngineLib engine;
        ASSERT_NO_FATAL_FAILURE(startEngine(engine, &playlist, output));
        const QString videoPath = dir.filePath(QStringLiteral("%1.raw").arg(c.mode));
        const QString pcmPath = dir.filePath(QStringLiteral("%1.pcm").arg(c.mode));
        RecordingPuller puller(&engine, videoPath, pcmPath);
        output->setDelegate(&puller);
        ASSERT_TRUE(output->startPlayback());
        // Until the last file has stopped and a few frames more; the machine is shared, so a generous
        // bound (decoding may fall behind the output, which then shows a frame again).
        waitUntil([&] { return playlist.callsSnapshot().contains(QStringLiteral("didStop File 2")); },
                  300000);
        const size_t stoppedAt = puller.pulls();
        waitUntil([&] { return puller.pulls() >= stoppedAt + 10; }, 10000);
        stopPlayout(output, puller, engine);

        const peer::ToolRun dumped = peer::runTool(
            QStringLiteral("ffmpeg"), QStringList{"-v", "error"} + rawInput + QStringList{"-i", videoPath} +
                                          decodeAs + QStringList{"-f", "framemd5", "-"});
        ASSERT_EQ(dumped.exitCode, 0) << dumped.err.toStdString();
        const QStringList got = framemd5Lines(dumped.out);
        const qsizetype first = got.indexOf(expected.front());
        ASSERT_GE(first, 0) << "the first frame of the first file never came out";
        // A frame shown again while decoding was late is one picture; each picture once, in order.
        QStringList pictures;
        std::vector<size_t> firstPull; // the pull that first showed each picture
        for (qsizetype g = first; g < got.size(); ++g)
            if (pictures.isEmpty() || pictures.back() != got[g]) {
                pictures << got[g];
                firstPull.push_back(size_t(g));
            }
        std::printf("%s: %lld pulls for %lld frames\n", c.mode, (long long)(got.size() - first),
                    (long long)expected.size());
        ASSERT_GE(pictures.size(), expected.size());
        EXPECT_EQ(pictures.mid(0, expected.size()), expected) << "every frame, in order, across the joins";

        // Each click (the first sample of a second of a file) is within 1 ms of its frame's audio.
        QFile pcm(pcmPath);
        ASSERT_TRUE(pcm.open(QIODevice::ReadOnly));
        const QByteArray bytes = pcm.readAll();
        const auto* samples = reinterpret_cast<const int32_t*>(bytes.constData());
        const size_t frames = size_t(bytes.size()) / 8;
        std::vector<uint64_t> clicks;
        for (size_t s = 0; s < frames; ++s)
            if (std::abs(int64_t(samples[2 * s])) > (1ll << 29) &&
                (s == 0 || std::abs(int64_t(samples[2 * s - 2])) <= (1ll << 29)))
                clicks.push_back(s);
        std::vector<uint64_t> frameStart(puller.counts.size() + 1, 0);
        for (size_t f = 0; f < puller.counts.size(); ++f)
            frameStart[f + 1] = frameStart[f] + puller.counts[f];
        const int perSecond = int(std::lround(mode->frameRate()));
        int checked = 0;
        for (qsizetype e = 0; e < expected.size(); ++e) {
            if (sourceOf[size_t(e)].second % perSecond != 0 || mode->frameRate() != double(perSecond))
                continue;
            const uint64_t at = frameStart[firstPull[size_t(e)]];
            const auto near = std::find_if(clicks.begin(), clicks.end(), [&](uint64_t s) {
                return std::llabs(int64_t(s) - int64_t(at)) <= 48;
            });
            EXPECT_NE(near, clicks.end())
                << "file " << sourceOf[size_t(e)].first << " frame " << sourceOf[size_t(e)].second;
            ++checked;
        }
        if (mode->frameRate() == double(perSecond)) {
            EXPECT_EQ(checked, 6);
        }
    }
}

namespace
{
// Per pull: the md5 of the picture's rows (as ffmpeg's framemd5 of uyvy422 computes it) and whether
// it is the very buffer of the pull before, which is how a stall shows a frame again.
class HashingPuller : public QLNVideoOutputDelegate
{
public:
    explicit HashingPuller(QLNSmartEngineLib* engine) : m_engine(engine) {}
    void videoOutputCopyNextPixelBuffer(QLNVideoOutput*, PixelBufferRef* pixelBuffer,
                                        const void** audioSamples, uint64_t, SampleBufferRef* cc,
                                        SampleBufferRef* tc, std::vector<QLNVANCPacketRef>*, bool, uint64_t,
                                        uint64_t) override
    {
        const void* audio = nullptr;
        uint32_t count = 0;
        m_engine->copyNextPixelBuffer(pixelBuffer, &audio, &count, cc, tc);
        std::lock_guard lock(m);
        m_audio.assign(size_t(count) * 8, 0);
        *audioSamples = m_audio.data();
        if (stopped || !*pixelBuffer)
            return;
        const PixelBufferRef& p = *pixelBuffer;
        QCryptographicHash md5(QCryptographicHash::Md5);
        for (int y = 0; y < p->height(); ++y)
            md5.addData(QByteArrayView(p->baseAddress() + y * p->bytesPerRow(), p->width() * 2));
        pulls.push_back({QString::fromLatin1(md5.result().toHex()), p == m_previous});
        // Held until the next pull, so a new picture can never take its place in memory.
        m_previous = p;
    }
    void finish()
    {
        std::lock_guard lock(m);
        stopped = true;
        m_previous.reset();
    }
    size_t count()
    {
        std::lock_guard lock(m);
        return pulls.size();
    }
    struct Pull {
        QString md5;
        bool sameBuffer;
    };
    std::mutex m;
    std::vector<Pull> pulls;
    bool stopped = false;

private:
    QLNSmartEngineLib* m_engine;
    PixelBufferRef m_previous;
    std::vector<uint8_t> m_audio;
};
} // namespace

// H.264 with B-frames (presentation order differs from decode order) at the progressive rates: each
// decoded picture is ffmpeg's, every frame of the three files comes out once and in order across the
// joins. A frame may go out again only as the very same buffer (a decode that is late shows the last
// frame again); a picture decoded again, skipped or out of order fails.
TEST(SmartEnginePlayout, H264WithBFramesPlaysEveryFrameOnceInOrder)
{
    if (!QLNVideoMixer::defaultItemFactory())
        GTEST_SKIP() << "this build has no media items";
    if (!peer::havePrograms({"ffmpeg"}))
        GTEST_SKIP() << "ffmpeg is not installed";
    QTemporaryDir dir;
    QLNDeviceController controller({QStringLiteral(VANTREL_PLUGINS_DIR), nullptr, nullptr, std::nullopt});
    for (const char* modeName : {"1080p50", "1080p59.94", "1080p60"}) {
        SCOPED_TRACE(modeName);
        const QLNDisplayModeRef mode = QLNDisplayMode::displayModeWithName(QString::fromLatin1(modeName));
        ASSERT_TRUE(mode);
        const QString rate = QStringLiteral("%1/%2").arg(mode->timeScale()).arg(mode->frameDuration());
        const QStringList filters{"null", "negate", "hflip"};
        QStringList expected;
        ScriptedEngineDelegate playlist;
        for (int j = 0; j < 3; ++j) {
            const QString file = dir.filePath(QStringLiteral("%1-%2.mov").arg(modeName).arg(j));
            const peer::ToolRun make =
                peer::runTool(QStringLiteral("ffmpeg"),
                              {"-v",
                               "error",
                               "-y",
                               "-f",
                               "lavfi",
                               "-i",
                               QStringLiteral("testsrc2=size=1920x1080:rate=%1,%2").arg(rate, filters[j]),
                               "-f",
                               "lavfi",
                               "-i",
                               "sine=frequency=1000:sample_rate=48000",
                               "-t",
                               "1.1",
                               "-c:v",
                               "libx264",
                               "-preset",
                               "veryfast",
                               "-bf",
                               "3",
                               "-g",
                               "24",
                               "-pix_fmt",
                               "yuv420p",
                               "-c:a",
                               "pcm_s24le",
                               file});
            ASSERT_EQ(make.exitCode, 0) << make.err.toStdString();
            const peer::ToolRun decoded =
                peer::runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-i", file, "-an", "-pix_fmt",
                                                         "uyvy422", "-f", "framemd5", "-"});
            ASSERT_EQ(decoded.exitCode, 0) << decoded.err.toStdString();
            expected += framemd5Lines(decoded.out);
            QVariantMap item = itemDictionary(QStringLiteral("File %1").arg(j), j + 1, 0);
            item[key::itemURL] = file;
            playlist.push(item);
        }

        QLNVideoOutputRef output;
        ASSERT_NO_FATAL_FAILURE(makeOutput(controller, QStringLiteral("H264 %1").arg(modeName),
                                           QStringLiteral("h264-%1").arg(modeName), mode,
                                           kCVPixelFormatType_422YpCbCr8, &output));
        QLNSmartEngineLib engine;
        ASSERT_NO_FATAL_FAILURE(startEngine(engine, &playlist, output));
        HashingPuller puller(&engine);
        output->setDelegate(&puller);
        ASSERT_TRUE(output->startPlayback());
        waitUntil([&] { return playlist.callsSnapshot().contains(QStringLiteral("didStop File 2")); },
                  300000);
        const size_t stoppedAt = puller.count();
        waitUntil([&] { return puller.count() >= stoppedAt + 10; }, 10000);
        stopPlayout(output, puller, engine);

        QStringList pictures;
        size_t stalls = 0;
        for (const HashingPuller::Pull& p : puller.pulls) {
            if (p.sameBuffer) {
                ++stalls;
                continue;
            }
            pictures << p.md5;
        }
        const qsizetype first = pictures.indexOf(expected.front());
        ASSERT_GE(first, 0) << "the first frame of the first file never came out";
        std::printf("%s: %zu pulls, %zu shown again while decoding was late\n", modeName, puller.pulls.size(),
                    stalls);
        ASSERT_GE(pictures.size() - first, expected.size());
        EXPECT_EQ(pictures.mid(first, expected.size()), expected);
    }
}
