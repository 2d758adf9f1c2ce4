// The play head over a real growing recording: test-signal 1080p50 'apco' recorded with the
// growing-file writer, its frames indexed as the input engine indexes them, read back through the
// recording's reader at rates 1, 0.5, 2 and -1 and in single steps. Every picture served equals
// ffmpeg's decode of the movie at the file frame its record names.
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "engines/input/QLNPlayHeadRules.h"
#include "engines/input/QLNRecordingReaderAdapter.h"
#include "engines/input/tests/PlayHeadTestSupport.h"
#include "engines/reader/tests/ReaderRecording.h"
#include "platform/testing/PeerTools.h"

using namespace playheadtest;
using InputEngine = engines::QLNVantrelInputEngine;

namespace
{

// Four seconds of test signal recorded with the growing-file writer, read back through its reader,
// and ffmpeg's sums of its pictures.
struct Recording {
    QTemporaryDir dir;
    std::unique_ptr<readertest::Recorder> recorder;
    readertest::WriterGeometry geometry;
    std::shared_ptr<engines::QLNQuickTimeFileReader> reader;
    uint64_t total = 0; // whole seconds
    QStringList sums;

    void make()
    {
        if (!peer::havePrograms({"ffmpeg"}))
            GTEST_SKIP() << "ffmpeg missing";
        testsignal::Plugin plugin;
        ASSERT_TRUE(plugin.isLoaded()) << plugin.errorString().toStdString();
        const QLNVideoInputRef input = plugin.input(0);
        ASSERT_TRUE(input);
        readertest::Recorder* raw = nullptr;
        const bool recorded = readertest::record(
            input, readertest::destination(dir.path(), "PlayHead", fourCC("apco")), 4, &raw);
        recorder.reset(raw);
        ASSERT_TRUE(recorded);
        geometry = recorder->geometry();
        ASSERT_TRUE(geometry.layout);
        newReader();
        total = recorder->totalFramesWrittenWithAudio();
        total -= total % reader->roundedFramesPerSecond();
        ASSERT_GE(total, 150u);
        reader->setLastWrittenFrameNumber(total - 1);
        sums = framemd5(geometry.path);
        ASSERT_GE(uint64_t(sums.size()), total);
    }
    void newReader()
    {
        if (reader)
            reader->stopReadingAndDecoding();
        reader = std::make_shared<engines::QLNQuickTimeFileReader>();
        readertest::configure(*reader, geometry);
        if (total)
            reader->setLastWrittenFrameNumber(total - 1);
    }
    // The record the capture path would have made of recording frame k at stream time n.
    engines::QLNTimeStampedFrameRef record(uint64_t k, uint64_t n) const
    {
        return engines::QLNTimeStampedFrame::create(nullptr, nullptr, nullptr, std::nullopt, n,
                                                    double(n) * 0.02, k, k,
                                                    int64_t(reader->fileOffsetForFrameNumber(k)), 0);
    }
};

std::unique_ptr<InputEngine> archiveEngine()
{
    auto engine = std::make_unique<InputEngine>(QLNVideoInputRef(), nullptr, nullptr);
    engine->setDisplayMode(QLNDisplayMode::displayModeWithName("1080p50"));
    engine->setMode(1);
    return engine;
}

} // namespace

TEST(PlayHeadRecording, PicturesEqualFfmpegAtTheIndexedFileFrame)
{
    Recording rec;
    ASSERT_NO_FATAL_FAILURE(rec.make());
    if (IsSkipped())
        return;
    const auto& reader = rec.reader;
    const uint64_t total = rec.total;
    const QStringList& sums = rec.sums;

    // The records the capture path would have made: stream times from 500 on, two frames of the
    // session clock between captured frames 100 and 101 (a gap).
    auto engine = archiveEngine();
    for (uint64_t k = 0; k < total; ++k) {
        const uint64_t n = 500 + k + (k > 100 ? 2 : 0);
        engine->addTimeStampedFrame(rec.record(k, n), n, true);
    }
    engine->playHead().setReader(std::make_shared<engines::QLNRecordingReaderAdapter>(reader, engine.get()));

    struct Request {
        double t, rate;
        bool step;
    };
    std::vector<Request> requests;
    for (int i = 0; i < 12; ++i) // rate 1 across the gap
        requests.push_back({(595 + i) * 0.02, 1, false});
    for (int i = 0; i < 10; ++i) // rate 0.5: each picture twice
        requests.push_back({(520 + i * 0.5) * 0.02, 0.5, false});
    for (int i = 0; i < 10; ++i) // rate 2
        requests.push_back({(540 + i * 2) * 0.02, 2, false});
    for (int i = 0; i < 10; ++i) // rate -1
        requests.push_back({(580 - i) * 0.02, -1, false});
    for (int i = 0; i < 4; ++i) // single steps forwards
        requests.push_back({(560 + i) * 0.02, 0, true});
    requests.push_back({530.5 * 0.02, 0, false}); // half a frame away: rounds to its frame

    uint64_t pass = 1;
    for (const Request& r : requests) {
        SCOPED_TRACE(QStringLiteral("t %1 rate %2").arg(r.t).arg(r.rate).toStdString());
        const Answer a = request(*engine, r.t, r.rate, r.step, pass++);
        ASSERT_TRUE(a.answered);
        ASSERT_TRUE(a.success);
        ASSERT_TRUE(a.rendered);
        const uint64_t n = a.rendered->tsFrameNumber();
        const uint64_t asked = *engines::playhead::requestFrameNumber(r.t, 0.02);
        if (asked <= 600 || asked >= 603) {
            EXPECT_EQ(n, asked) << "the frame asked for";
        } else {
            EXPECT_TRUE(n == 600 || n == 603) << "the nearest recorded frame across the gap";
        }
        const uint64_t file = a.rendered->fileFrameNumber();
        ASSERT_LT(file, uint64_t(sums.size()));
        EXPECT_EQ(pictureMD5(a.rendered->videoSampleBuffer()), sums[qsizetype(file)])
            << "file frame " << file;
        EXPECT_EQ(a.rendered->audioSampleBuffer() != nullptr, r.rate == 1 || (r.rate == 0 && r.step));
    }
    // The frame asked for in the gap is the nearest recorded one (one frame away).
    const Answer gap = request(*engine, 602 * 0.02, 1, false, pass++);
    ASSERT_TRUE(gap.success);
    EXPECT_NE(gap.rendered->tsFrameNumber(), 602u);
    EXPECT_EQ(pictureMD5(gap.rendered->videoSampleBuffer()),
              sums[qsizetype(gap.rendered->fileFrameNumber())]);
    reader->stopReadingAndDecoding();
    engine->playHead().setReader(nullptr);
}

// Playing at twice the speed and backwards, the recording is read a second ahead of each pass's
// frame in the play direction, and each pass finds its picture already decoded ahead (the reader
// is left to finish between passes, so nothing here depends on timing). Every picture equals
// ffmpeg's.
TEST(PlayHeadRecording, FastAndReversePlayReadAndDecodeAheadOfTheirPasses)
{
    Recording rec;
    ASSERT_NO_FATAL_FAILURE(rec.make());
    if (IsSkipped())
        return;
    struct Case {
        const char* name;
        double rate;
        uint64_t from;
        int passes;
    };
    const Case cases[] = {
        {"twice the speed, over two seconds' starts", 2, 4, 60},
        {"backwards, over a second's start", -1, 140, 80},
    };
    const uint64_t R = rec.reader->roundedFramesPerSecond();
    uint64_t pass = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec.newReader();
        auto engine = archiveEngine();
        std::vector<engines::QLNTimeStampedFrameRef> records;
        for (uint64_t k = 0; k < rec.total; ++k) {
            records.push_back(rec.record(k, 500 + k));
            engine->addTimeStampedFrame(records.back(), 500 + k, true);
        }
        engine->playHead().setReader(
            std::make_shared<engines::QLNRecordingReaderAdapter>(rec.reader, engine.get()));
        const int64_t step = int64_t(c.rate);
        const bool backwards = c.rate < 0;
        for (int i = 0; i < c.passes; ++i) {
            const uint64_t k = uint64_t(int64_t(c.from) + i * step);
            ASSERT_LT(k, rec.total);
            SCOPED_TRACE(QStringLiteral("recording frame %1").arg(k).toStdString());
            // The first pass reads, the second finds its second read but nothing decoded yet.
            if (i >= 2) {
                EXPECT_TRUE(records[k]->videoSampleBuffer()) << "decoded ahead of its pass";
            }
            const Answer a = request(*engine, double(500 + k) * 0.02, c.rate, false, pass++);
            ASSERT_TRUE(a.answered);
            ASSERT_TRUE(a.success);
            ASSERT_TRUE(a.rendered);
            EXPECT_EQ(a.rendered->tsFrameNumber(), 500 + k);
            EXPECT_EQ(pictureMD5(a.rendered->videoSampleBuffer()), rec.sums[qsizetype(k)]);
            rec.reader->waitForReadsAndDecodes();
            if (backwards ? k + 1 >= R : k + R <= rec.total) {
                EXPECT_GE(rec.reader->contigusFramesAvailableForFrame(records[k], backwards), R)
                    << "a second read ahead";
            }
        }
        rec.reader->stopReadingAndDecoding();
        engine->playHead().setReader(nullptr);
    }
}
