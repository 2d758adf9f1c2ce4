// Recordings of the test signal read back while they grow, checked against ffprobe and ffmpeg
// reading the same files: slot offsets, decoded pictures, audio and timecodes.
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <thread>

#include "engines/frames/tests/EnginesLogCapture.h"
#include "engines/reader/tests/ReaderRecording.h"
#include "platform/media/FFmpeg.h"
#include "platform/testing/PeerTools.h"

using engines::QLNBlockBufferRef;
using engines::QLNQuickTimeFileReader;
using engines::QLNTimeStampedFrameRef;
using readertest::Recorder;

namespace
{

struct PeerView {
    std::vector<uint64_t> positions; // ffprobe's packet positions of the pictures
    std::vector<QByteArray> md5s;    // ffmpeg's framemd5 of each picture as uyvy422
    QByteArray pcm;                  // ffmpeg's decode of the first sound track, little-endian
    std::vector<int32_t> timecodes;  // the timecode track's samples
};

PeerView peerView(const QString& path, int bitsPerSample)
{
    PeerView v;
    const auto probe =
        peer::runTool(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                  "packet=pos", "-of", "csv=p=0", path});
    for (const QByteArray& line : probe.out.split('\n'))
        if (!line.trimmed().isEmpty())
            v.positions.push_back(line.trimmed().toULongLong());
    const auto md5 = peer::runTool(QStringLiteral("ffmpeg"),
                                   {"-v", "error", "-threads", "1", "-i", path, "-map", "0:v", "-sws_flags",
                                    "bicubic", "-pix_fmt", "uyvy422", "-f", "framemd5", "-"});
    for (const QByteArray& line : md5.out.split('\n'))
        if (!line.startsWith('#') && line.count(',') >= 5)
            v.md5s.push_back(line.split(',').last().trimmed());
    const auto pcm =
        peer::runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-map", "0:a:0", "-f",
                                                 QStringLiteral("s%1le").arg(bitsPerSample), "-"});
    v.pcm = pcm.out;
    const auto tc = peer::runTool(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "d:0",
                                                              "-show_packets", "-show_data", path});
    static const QRegularExpression firstWord(QStringLiteral("^00000000: ([0-9a-f]{4}) ([0-9a-f]{4})"));
    for (const QByteArray& line : tc.out.split('\n')) {
        const auto m = firstWord.match(QString::fromLatin1(line));
        if (m.hasMatch())
            v.timecodes.push_back(int32_t((m.captured(1) + m.captured(2)).toUInt(nullptr, 16)));
    }
    return v;
}

uint32_t codeOf(const char* text)
{
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

QByteArray pictureMD5(const SampleBufferRef& picture)
{
    if (!picture || !picture->imageBuffer())
        return {};
    const PixelBufferRef& image = picture->imageBuffer();
    image->lockBaseAddress(kCVPixelBufferLock_ReadOnly);
    QCryptographicHash md5(QCryptographicHash::Md5);
    for (int y = 0; y < image->height(); ++y)
        md5.addData(
            QByteArrayView(image->baseAddress() + size_t(y) * image->bytesPerRow(), image->width() * 2));
    image->unlockBaseAddress(kCVPixelBufferLock_ReadOnly);
    return md5.result().toHex();
}

struct FrameRead {
    bool ok = false;
    QString message;
    QByteArray md5, audio;
    bool shared = false; // the picture lies on a surface other processes can map
};

FrameRead readFrame(QLNQuickTimeFileReader& reader, uint64_t r, uint64_t loopFrames, double rate)
{
    const QLNTimeStampedFrameRef f = readertest::recordedFrame(r, loopFrames);
    std::promise<std::pair<bool, QString>> done;
    reader.readAndDecodeFrame(f, rate, [&](bool ok, const QString& m) { done.set_value({ok, m}); });
    auto future = done.get_future();
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        return {false, QStringLiteral("no answer"), {}, {}};
    const auto [ok, message] = future.get();
    const SampleBufferRef picture = f->videoSampleBuffer();
    return {ok, message, pictureMD5(picture),
            readertest::littleEndianAudio(f->audioSampleBuffer(), reader.asbd()),
            picture && picture->imageBuffer() && picture->imageBuffer()->sharedSurface()};
}

// Reads every `step`th frame of each second as soon as the writer reports it whole.
class GrowingReader
{
public:
    GrowingReader(Recorder& recorder, uint64_t step) : m_step(step)
    {
        const readertest::WriterGeometry g = recorder.geometry();
        m_loopFrames = g.loopFrames;
        readertest::configure(m_reader, g);
        recorder.setOnProgress([this](uint64_t total) {
            if (total > 0)
                m_reader.setLastWrittenFrameNumber(total - 1);
        });
        m_thread = std::thread([this] {
            uint64_t next = 0;
            // Reads on until the recording has finished (join): the recorder's status can say
            // "not recording" while its last frames are still on their way to the file.
            for (;;) {
                const bool finished = m_finished.load();
                const uint64_t last = m_reader.lastWrittenFrameNumber();
                const uint64_t whole = last == QLNQuickTimeFileReader::kNoFrameWritten ? 0 : last + 1;
                for (; next < whole; next += m_step)
                    m_reads[next] = readFrame(m_reader, next, m_loopFrames, 1.0);
                if (finished)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    // After the recording has finished: the frames still to read are read, then the thread ends.
    void join(Recorder& recorder)
    {
        m_finished = true;
        m_thread.join();
        recorder.setOnProgress({});
    }
    const std::map<uint64_t, FrameRead>& reads() const { return m_reads; }
    QLNQuickTimeFileReader& reader() { return m_reader; }

private:
    QLNQuickTimeFileReader m_reader;
    uint64_t m_step;
    uint64_t m_loopFrames = 0;
    std::map<uint64_t, FrameRead> m_reads;
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

void expectReadsMatch(const std::map<uint64_t, FrameRead>& reads, const PeerView& peer, uint64_t loopFrames,
                      uint64_t firstComparable, size_t bytesPerFrameOfAudio)
{
    size_t compared = 0;
    for (const auto& [r, read] : reads) {
        if (r < firstComparable)
            continue;
        SCOPED_TRACE(testing::Message() << "frame " << r);
        const uint64_t slot = loopFrames ? r % loopFrames : r;
        EXPECT_TRUE(read.ok) << read.message.toStdString();
        ASSERT_LT(slot, peer.md5s.size());
        EXPECT_EQ(read.md5, peer.md5s[slot]);
        if (!loopFrames) {
            EXPECT_EQ(read.audio,
                      peer.pcm.mid(qsizetype(r * bytesPerFrameOfAudio), qsizetype(bytesPerFrameOfAudio)));
        }
        ++compared;
    }
    EXPECT_GT(compared, 0u);
}

// The test-signal plug-in to record from and a folder for the recordings; skipped without the
// peers.
class QuickTimeFileReaderPeer : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!peer::havePrograms({"ffprobe", "ffmpeg"}))
            GTEST_SKIP() << "ffprobe and ffmpeg are needed";
        ASSERT_TRUE(plugin.isLoaded()) << plugin.errorString().toStdString();
    }
    testsignal::Plugin plugin;
    QTemporaryDir dir;
};

} // namespace

TEST_F(QuickTimeFileReaderPeer, ReadsTheGrowingRecording)
{
    for (const char* codec : {"apco", "apcn"}) {
        SCOPED_TRACE(codec);
        Recorder* recorder = nullptr;
        std::unique_ptr<GrowingReader> growing;
        ASSERT_TRUE(readertest::record(
            plugin.input(0), readertest::destination(dir.path(), QString::fromLatin1(codec), codeOf(codec)),
            4.0, &recorder, [&](Recorder& r) { growing = std::make_unique<GrowingReader>(r, 1); }));
        std::unique_ptr<Recorder> owner(recorder);
        growing->join(*recorder);
        const readertest::WriterGeometry g = recorder->geometry();
        const uint64_t total = recorder->totalFramesWrittenWithAudio();
        ASSERT_GE(total, 150u);
        EXPECT_EQ(g.asbd.mChannelsPerFrame, 16u);
        const PeerView peer = peerView(g.path, int(g.asbd.mBitsPerChannel));
        ASSERT_GE(peer.positions.size(), total);

        QLNQuickTimeFileReader& reader = growing->reader();
        for (uint64_t n = 0; n < peer.positions.size(); ++n)
            ASSERT_EQ(reader.fileOffsetForFrameNumber(n), peer.positions[n]) << n;
        const size_t audioPerFrame = size_t(g.asbd.mSampleRate / g.fps) * g.asbd.mBytesPerFrame;
        EXPECT_EQ(growing->reads().size(), total);
        expectReadsMatch(growing->reads(), peer, 0, 0, audioPerFrame);
        reader.updateReadPerformanceRatio();
        reader.updateDecompressionPerformanceRatio();
        EXPECT_GT(reader.readPerformanceRatio(), 0);
        EXPECT_GT(reader.decompressionPerformanceRatio(), 0);

        // A second decoded at once, many pictures in flight on the decode lanes, each equal to
        // ffmpeg's; a render pass's picture asked after them is decoded before those still queued.
        // The lanes decode into one pool, made beforehand for what is held at once.
        {
            QLNQuickTimeFileReader lanes;
            readertest::configure(lanes, g);
            lanes.setLastWrittenFrameNumber(total - 1);
            constexpr int kRoom = 32;
            lanes.reservePictures(kRoom);
            lanes.reservePictures(kRoom / 2);
#ifndef VANTREL_NO_POOLS
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (lanes.picturesAllocated() < kRoom && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_EQ(lanes.picturesAllocated(), kRoom);
#endif
            QLNBlockBufferRef block;
            std::vector<QLNTimeStampedFrameRef> ahead;
            for (uint64_t r = 50; r < 74; ++r)
                ahead.push_back(readertest::recordedFrame(r));
            ASSERT_TRUE(lanes.v2readFrame(ahead.front(), 1.0, false, &block));
            const QLNTimeStampedFrameRef urgent = readertest::recordedFrame(80);
            std::atomic<int> pending{int(ahead.size()) + 1};
            std::atomic<int> failed{0};
            std::promise<void> allDone;
            const auto count = [&](bool ok, const QString&) {
                if (!ok)
                    ++failed;
                if (--pending == 0)
                    allDone.set_value();
            };
            for (const QLNTimeStampedFrameRef& f : ahead)
                lanes.decodeFrame(f, block, count);
            lanes.decodeFrame(urgent, block, count, true);
            ASSERT_EQ(allDone.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
            EXPECT_EQ(failed.load(), 0);
            EXPECT_EQ(pictureMD5(urgent->videoSampleBuffer()), peer.md5s[80]);
            int startedAfter = 0;
            for (const QLNTimeStampedFrameRef& f : ahead) {
                EXPECT_EQ(pictureMD5(f->videoSampleBuffer()), peer.md5s[f->fileRecordingFrameNumber()])
                    << f->fileRecordingFrameNumber();
                startedAfter += f->decodingRequestTime() > urgent->decodingRequestTime() ? 1 : 0;
            }
            // Only those a lane had taken before it was asked went first.
            EXPECT_GE(startedAfter, int(ahead.size()) / 2);
#ifndef VANTREL_NO_POOLS
            EXPECT_EQ(lanes.picturesAllocated(), kRoom) << "25 pictures held from three lanes";
#endif
            lanes.stopReadingAndDecoding();
        }

        // The header found by probing; a frame of a second not yet whole fails at 1.0 and reads at 2.0.
        QLNQuickTimeFileReader late;
        readertest::configure(late, g, true);
        EXPECT_EQ(late.usedHeaderSize(), QLNGrowingFileLayout::kHeaderSize);
        late.setLastWrittenFrameNumber(120);
        const FrameRead normal = readFrame(late, 110, 0, 1.0);
        EXPECT_FALSE(normal.ok);
        EXPECT_EQ(normal.message, QStringLiteral("Failed to Read frame 110"));
        const FrameRead fast = readFrame(late, 110, 0, 2.0);
        EXPECT_TRUE(fast.ok) << fast.message.toStdString();
        EXPECT_EQ(fast.md5, peer.md5s[110]);
        // A replayed picture reaches the direct link's receivers by reference.
        EXPECT_TRUE(fast.shared);
        EXPECT_EQ(fast.audio, peer.pcm.mid(qsizetype(110 * audioPerFrame), qsizetype(audioPerFrame)));
        EXPECT_EQ(readFrame(late, 121, 0, 2.0).message, QStringLiteral("Frame is not written yet"));

        // The movie's timecodes and every picture, through the export path.
        QLNQuickTimeFileReader exporter;
        readertest::configure(exporter, g);
        exporter.setExportRange(0, total);
        std::vector<int32_t> timecodes;
        while (SampleBufferRef t = exporter.copyNextTimecodeSampleBuffer())
            timecodes.push_back(qFromBigEndian<int32_t>(t->dataBuffer()->toByteArray().constData()));
        ASSERT_GE(peer.timecodes.size(), total);
        EXPECT_EQ(timecodes,
                  std::vector<int32_t>(peer.timecodes.begin(), peer.timecodes.begin() + qsizetype(total)));
        uint64_t pictures = 0;
        while (SampleBufferRef p = exporter.copyNextVideoSampleBuffer())
            ++pictures;
        EXPECT_EQ(pictures, total);
        EXPECT_FALSE(exporter.exportFailed());
    }
}

TEST_F(QuickTimeFileReaderPeer, ReadsALoopRecording)
{
    Recorder* recorder = nullptr;
    std::unique_ptr<GrowingReader> growing;
    ASSERT_TRUE(readertest::record(
        plugin.input(0), readertest::destination(dir.path(), "loop", fourCC("apco"), 10), 25.0, &recorder,
        [&](Recorder& r) { growing = std::make_unique<GrowingReader>(r, 7); }));
    std::unique_ptr<Recorder> owner(recorder);
    growing->join(*recorder);
    const readertest::WriterGeometry g = recorder->geometry();
    ASSERT_EQ(g.loopFrames, 500u);
    const uint64_t total = recorder->totalFramesWrittenWithAudio();
    ASSERT_GE(total, 1000u);
    const PeerView peer = peerView(g.path, int(g.asbd.mBitsPerChannel));
    ASSERT_GE(peer.positions.size(), 500u);
    QLNQuickTimeFileReader& reader = growing->reader();
    for (uint64_t r = total - 500; r < total; ++r)
        ASSERT_EQ(reader.fileOffsetForFrameNumber(r), peer.positions[r % 500]) << r;
    // The frames read while the loop grew that the file still holds. The writer reports whole
    // seconds only: the last, partial second (fewer than R frames past `total`) may have
    // overwritten the slots of the loop's first second.
    const uint64_t R = uint64_t(g.layout->roundedFramePerSeconds());
    const uint64_t firstKept = total - 500 + R;
    expectReadsMatch(growing->reads(), peer, 500, firstKept, 0);

    // The newest loop read back from the finished file.
    QLNQuickTimeFileReader after;
    readertest::configure(after, g);
    after.setLastWrittenFrameNumber(total - 1);
    for (uint64_t r = firstKept; r < total; r += 11) {
        SCOPED_TRACE(r);
        const FrameRead read = readFrame(after, r, 500, 1.0);
        EXPECT_TRUE(read.ok) << read.message.toStdString();
        EXPECT_EQ(read.md5, peer.md5s[r % 500]);
    }
}

TEST_F(QuickTimeFileReaderPeer, ReadsTheLastPartialSecondOnceTheRecordingHasFinished)
{
    Recorder* recorder = nullptr;
    // 3.5 s at 50 fps: the file ends half-way through its fourth second.
    ASSERT_TRUE(readertest::record(
        plugin.input(0), readertest::destination(dir.path(), "end", fourCC("apcn")), 3.5, &recorder));
    std::unique_ptr<Recorder> owner(recorder);
    const readertest::WriterGeometry g = recorder->geometry();
    const PeerView peer = peerView(g.path, int(g.asbd.mBitsPerChannel));
    const uint64_t frames = peer.md5s.size();
    const uint64_t R = uint64_t(g.layout->roundedFramePerSeconds());
    ASSERT_GT(frames % R, 0u) << frames << " frames fill whole seconds";
    const uint64_t lastFirst = frames - frames % R; // first frame of the partial second
    const size_t audioPerFrame = size_t(g.asbd.mSampleRate / g.fps) * g.asbd.mBytesPerFrame;

    QLNQuickTimeFileReader reader;
    readertest::configure(reader, g);
    reader.setLastWrittenFrameNumber(frames - 1);
    // Still growing as far as the reader knows: the partial second is not read at normal rates.
    for (double rate : {1.0, -1.0, 1.5}) {
        SCOPED_TRACE(rate);
        const FrameRead read = readFrame(reader, frames - 1, 0, rate);
        EXPECT_FALSE(read.ok);
        EXPECT_EQ(read.message, QStringLiteral("Failed to Read frame %1").arg(frames - 1));
    }

    reader.setRecordingFinished(true);
    EXPECT_EQ(readFrame(reader, frames, 0, 1.0).message, QStringLiteral("Frame is not written yet"));
    for (uint64_t r = lastFirst; r < frames; ++r) {
        SCOPED_TRACE(r);
        const FrameRead read = readFrame(reader, r, 0, r % 2 ? 1.0 : -1.0);
        EXPECT_TRUE(read.ok) << read.message.toStdString();
        EXPECT_EQ(read.md5, peer.md5s[r]);
        EXPECT_EQ(read.audio, peer.pcm.mid(qsizetype(r * audioPerFrame), qsizetype(audioPerFrame)));
    }
    // One read of the partial block served them all.
    EXPECT_EQ(reader.cachedBlockCount(), 1u);

    // An export of the finished recording reaches its last frame, and no further.
    QLNQuickTimeFileReader exporter;
    readertest::configure(exporter, g);
    exporter.setLastWrittenFrameNumber(frames - 1);
    exporter.setRecordingFinished(true);
    exporter.setExportRange(lastFirst - 2, frames - lastFirst + 2);
    uint64_t pictures = 0;
    while (SampleBufferRef p = exporter.copyNextVideoSampleBuffer())
        ++pictures;
    EXPECT_EQ(pictures, frames - lastFirst + 2);
    EXPECT_FALSE(exporter.exportFailed());
    std::vector<int32_t> timecodes;
    while (SampleBufferRef t = exporter.copyNextTimecodeSampleBuffer())
        timecodes.push_back(qFromBigEndian<int32_t>(t->dataBuffer()->toByteArray().constData()));
    ASSERT_GE(peer.timecodes.size(), frames);
    EXPECT_EQ(timecodes, std::vector<int32_t>(peer.timecodes.begin() + qsizetype(lastFirst - 2),
                                              peer.timecodes.begin() + qsizetype(frames)));
    exporter.setExportRange(frames - 1, 2);
    EXPECT_TRUE(exporter.copyNextVideoSampleBuffer());
    EXPECT_FALSE(exporter.copyNextVideoSampleBuffer());
    EXPECT_TRUE(exporter.exportFailed()) << "a frame past the end is a failure, not the range's end";
}
