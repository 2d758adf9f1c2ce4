// The sound of frames played back from a real growing recording at rate 1 across a second's
// boundary, as on a machine that has fallen behind: the play head has asked for the next frames
// (and let go of the earlier ones) while a frame's decode is still under way. Each frame's
// sound, as its pass renders it, equals ffmpeg's decode of the movie's samples for its file frame.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "engines/input/QLNRecordingReaderAdapter.h"
#include "engines/input/tests/PlayHeadTestSupport.h"
#include "engines/reader/tests/ReaderRecording.h"
#include "platform/testing/PeerTools.h"

using namespace playheadtest;
using InputEngine = engines::QLNVantrelInputEngine;

TEST(PlayHeadRecordingSound, AFrameLetGoWhileItsDecodeIsUnderWayKeepsItsSound)
{
    if (!peer::havePrograms({"ffmpeg"}))
        GTEST_SKIP() << "ffmpeg missing";
    testsignal::Plugin plugin;
    ASSERT_TRUE(plugin.isLoaded()) << plugin.errorString().toStdString();
    const QLNVideoInputRef input = plugin.input(0);
    ASSERT_TRUE(input);
    QTemporaryDir dir;
    readertest::Recorder* raw = nullptr;
    const bool recorded =
        readertest::record(input, readertest::destination(dir.path(), "Sound", fourCC("apco")), 3, &raw);
    std::unique_ptr<readertest::Recorder> recorder(raw);
    ASSERT_TRUE(recorded);
    const readertest::WriterGeometry g = recorder->geometry();
    ASSERT_TRUE(g.layout);

    auto reader = std::make_shared<engines::QLNQuickTimeFileReader>();
    readertest::configure(*reader, g);
    const uint64_t R = reader->roundedFramesPerSecond();
    uint64_t total = recorder->totalFramesWrittenWithAudio();
    total -= total % R;
    ASSERT_GE(total, 2 * R);
    reader->setLastWrittenFrameNumber(total - 1);

    // Records as an index load or an expired live cache leaves them: no media, and nothing but
    // the play head holds them (content counter 0). Stream times equal recording frame numbers.
    // No session and no live frame: the engine neither reads nor decodes ahead, so that each
    // pass's frame is decoded for that pass alone.
    auto engine = std::make_unique<InputEngine>(QLNVideoInputRef(), nullptr, nullptr);
    engine->setDisplayMode(QLNDisplayMode::displayModeWithName("1080p50"));
    std::vector<engines::QLNTimeStampedFrameRef> records;
    for (uint64_t k = 0; k < total; ++k) {
        engines::QLNTimeStampedFrameRef f = readertest::recordedFrame(k);
        f->setTimeStamp(double(k) * 0.02);
        f->setFileOffset(int64_t(reader->fileOffsetForFrameNumber(k)));
        ASSERT_EQ(f->contentReferenceCounter(), 0);
        engine->addTimeStampedFrame(f, k, true);
        records.push_back(f);
    }
    engine->playHead().setReader(std::make_shared<engines::QLNRecordingReaderAdapter>(reader, engine.get()));

    const auto pcm =
        peer::runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-i", g.path, "-map", "0:a:0", "-f",
                                                 QStringLiteral("s%1le").arg(g.asbd.mBitsPerChannel), "-"});
    const qsizetype perFrame = qsizetype(g.asbd.mSampleRate / g.fps) * qsizetype(g.asbd.mBytesPerFrame);
    ASSERT_GE(pcm.out.size(), qsizetype(total) * perFrame);

    // Groups of three passes at rate 1 from a few frames before the second's end to a few after
    // (the second starting at R needs its block read): the group's first frame is asked for, and
    // once its decode has taken the sound out of the block but not yet given the picture, the next
    // two passes ask for the following frames.
    uint64_t pass = 1;
    int caughtUnderWay = 0;
    for (uint64_t first = R - 6; first + 2 < R + 6; first += 3) {
        SCOPED_TRACE(QStringLiteral("frames from %1").arg(first).toStdString());
        std::vector<std::unique_ptr<Pass>> passes;
        const auto ask = [&](uint64_t n) {
            passes.push_back(std::make_unique<Pass>(*engine));
            engine->appendFrameWithInputTimestamp(double(n) * 0.02, 1, false, pass++,
                                                  passes.back()->completion());
        };
        ask(first);
        const engines::QLNTimeStampedFrameRef& frame = records[size_t(first)];
        bool underWay = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            const bool picture = frame->videoSampleBuffer() != nullptr;
            if (!picture && frame->audioSampleBuffer()) {
                underWay = true;
                break;
            }
            if (picture)
                break;
            std::this_thread::yield();
        }
        caughtUnderWay += underWay;
        ask(first + 1);
        ask(first + 2);
        for (size_t k = 0; k < passes.size(); ++k) {
            SCOPED_TRACE(k);
            ASSERT_TRUE(waitFor([&] { return passes[k]->answered(); }));
            EXPECT_TRUE(passes[k]->succeeded());
            const engines::QLNTimeStampedFrameRef rendered = engine->renderedFrameForReplayOutputEngine(
                static_cast<engines::QLNReplayOutputEngine*>(nullptr), pass - 3 + k);
            ASSERT_TRUE(rendered);
            const uint64_t file = rendered->fileFrameNumber();
            EXPECT_EQ(file, first + k);
            EXPECT_TRUE(rendered->videoSampleBuffer()) << "file frame " << file;
            EXPECT_EQ(readertest::littleEndianAudio(rendered->audioSampleBuffer(), reader->asbd()),
                      pcm.out.mid(qsizetype(file) * perFrame, perFrame))
                << "file frame " << file << (k == 0 && underWay ? ", let go while decoding" : "");
        }
    }
    // A picture of this size takes the decoder far longer than the look between two yields.
    EXPECT_GT(caughtUnderWay, 0) << "no decode was seen under way";
    reader->stopReadingAndDecoding();
    engine->playHead().setReader(nullptr);
}
