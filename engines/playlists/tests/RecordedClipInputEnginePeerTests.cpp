// A recorded-clip item over a recording the input engine made of the test signal (ProRes 422
// Proxy, 1080p50, with its "ts2" index): its seconds into the file are the file frames Python's
// struct finds in the engine's index for the clip's time stamps, its block and header sizes are
// the engine's reader's, and the recorded-clip reader opened with its playout dictionary alone
// returns the movie's pictures from in to out as ffmpeg finds them.
#include <gtest/gtest.h>

#include "engines/input/tests/InputEngineTestSupport.h"
#include "engines/playlists/VantrelPlaylistItem.h"
#include "engines/playlists/tests/RecordedClipSupport.h"
#include "engines/reader/QLNQuickTimeFileReader.h"
#include "recorder/writers/QLNGrowingFileLayout.h"

namespace key = QLNPlayoutItemKey;
using inputtest::Engine;

namespace
{

class RecordedClipOfAnInput : public inputtest::InputEngineTest
{
};

} // namespace

TEST_F(RecordedClipOfAnInput, TheClipPlaysTheFileFramesOfTheEnginesIndex)
{
    if (!peer::havePrograms({"ffmpeg", "/usr/bin/python3"}))
        GTEST_SKIP() << "ffmpeg or python3 missing";
    newSession();
    Engine* engine = engineForInput(0);
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->fileReader(), nullptr) << "no recording file yet";
    record({engine});
    ASSERT_TRUE(inputtest::waitFor([&] { return engine->frameIndex().count() >= 150; }, 60));
    stop({engine});

    const QString movie = engine->files().recordingFileURL().toLocalFile();
    const QString index = engine->timeStampedFramesURL().toLocalFile();
    const double fps = engine->displayMode()->frameRate();
    ASSERT_EQ(fps, 50);
    const std::vector<engines::QLNTimeStampedFrameRef> records = engine->frameIndex().copy();
    ASSERT_GE(records.size(), 150u);

    // The session's view of the engine's reader.
    const QLNEngineFileReader* reader = engine->fileReader();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->fileURL(), QUrl::fromLocalFile(movie));
    EXPECT_EQ(reader->bytesPerSecond(), engine->files().reader()->bytesPerSecond());
    EXPECT_GT(reader->bytesPerSecond(), 0u);
    EXPECT_EQ(reader->usedHeaderSize(), QLNGrowingFileLayout::kHeaderSize);

    // In a little after the 10th record, out on the 130th.
    const uint64_t inFrame = records[10]->fileFrameNumber(), outFrame = records[130]->fileFrameNumber();
    const double in = records[10]->timeStamp() + 0.004;
    const double out = records[130]->timeStamp();
    playlisttest::Clip clip;
    clip.id = q("c");
    clip.owner = session.get();
    clip.input = engine->inputUniqueID();
    clip.setInPoint(in);
    clip.setOutPoint(out);
    clip.setDuration(out - in);
    engines::VantrelPlaylistItem item(clip);
    ASSERT_EQ(item.input(), engine);
    EXPECT_EQ(item.validationStatus(), 2);
    const QVariantMap d = item.playbackDictionary();

    const std::vector<double> seconds = playlisttest::indexSeconds(index, fps, {in, out});
    ASSERT_EQ(seconds.size(), 2u);
    EXPECT_DOUBLE_EQ(d.value(key::itemInPoint).toDouble(), seconds[0]);
    EXPECT_DOUBLE_EQ(d.value(key::itemOutPoint).toDouble(), seconds[1]);
    EXPECT_DOUBLE_EQ(seconds[0], double(inFrame) / fps);
    EXPECT_DOUBLE_EQ(seconds[1], double(outFrame) / fps);
    EXPECT_EQ(d.value(key::itemURL).toUrl(), QUrl::fromLocalFile(movie));
    EXPECT_EQ(d.value(key::itemReplayClipBytesPerSecond).toULongLong(), reader->bytesPerSecond());
    EXPECT_EQ(d.value(key::itemReplayClipHeaderSize).toULongLong(), reader->usedHeaderSize());

    // The pictures are the recording's ProRes packets: ffmpeg's framemd5 of the stream copied.
    const std::vector<QByteArray> peerMD5 = playlisttest::ffmpegFrameMD5(movie, {"-c", "copy"});
    ASSERT_GE(peerMD5.size(), records.size());
    const std::vector<QByteArray> got = playlisttest::clipPictures(d, peerMD5.size());
    ASSERT_EQ(got.size(), outFrame - inFrame);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], peerMD5[inFrame + i]) << "file frame " << inFrame + i;
}
