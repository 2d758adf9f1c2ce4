// A recorded-clip item over a real growing recording (the recorder engine writing the test-signal
// device's pictures uncompressed) and its "ts2" index: the item's seconds into the file are the
// file frames Python's struct finds in the index for the clip's time stamps, and the recorded-clip
// reader opened with the item's playout dictionary returns exactly ffmpeg's pictures in between.
#include <gtest/gtest.h>

#include <QFile>

#include "engines/frames/QLNFrameIndexFile.h"
#include "engines/playlists/VantrelPlaylistItem.h"
#include "engines/playlists/tests/RecordedClipSupport.h"

namespace e = engines;
namespace key = QLNPlayoutItemKey;
using namespace playlisttest;

namespace
{

constexpr double kClipFps = 25;
// The recording starts at session frame 5000, and 3 session frames go unrecorded after its
// 20th frame (as while recording is paused): file frames and session frames differ.
constexpr uint64_t kClipFirstSessionFrame = 5000;
constexpr uint64_t kGapAfter = 20;
constexpr uint64_t kGap = 3;

class RecordedClipTest : public SessionFixture
{
protected:
    static void SetUpTestSuite()
    {
        if (!peer::havePrograms({"ffmpeg", "python3"}))
            return;
        recordings = new cliptest::ClipRecordings;
        recorded = recordings->record({{QStringLiteral("CLIP25"), QStringLiteral("576i50"),
                                        QStringLiteral("QLNPassthroughEncoder"), fourCC("2vuy"), 2.0, 0, 0}});
    }
    static void TearDownTestSuite()
    {
        delete recordings;
        recordings = nullptr;
    }
    void SetUp() override
    {
        if (!recordings)
            GTEST_SKIP() << "ffmpeg or python3 missing";
        ASSERT_TRUE(recorded);
        SessionFixture::SetUp();
        movie = recordings->path(QStringLiteral("CLIP25"));
        ASSERT_FALSE(movie.isEmpty());
    }

    static inline cliptest::ClipRecordings* recordings = nullptr;
    static inline bool recorded = false;
    QString movie;
};

} // namespace

TEST_F(RecordedClipTest, TheClipPlaysTheFileFramesOfItsIndexAsFFmpegDecodesThem)
{
    const std::vector<QByteArray> peerMD5 = ffmpegFrameMD5(movie, {"-pix_fmt", "uyvy422"});
    ASSERT_GT(peerMD5.size(), 40u);

    // The recording as its reader sees it.
    QLNReplayClipAssetReader probe(QUrl::fromLocalFile(movie), -1, -1, 0, 0, 0, QStringLiteral("probe"));
    probe.loadInfo();
    ASSERT_TRUE(probe.isValid()) << probe.validationError();
    ASSERT_EQ(probe.fileDurationInFrames(), int64_t(peerMD5.size()));

    // The index beside it, one record per file frame, read back by the engine's index reader.
    std::vector<e::QLNTimeStampedFrameRef> frames;
    for (uint64_t i = 0; i < peerMD5.size(); ++i) {
        auto f = e::QLNTimeStampedFrame::create();
        const uint64_t ts = kClipFirstSessionFrame + i + (i >= kGapAfter ? kGap : 0);
        f->setTsFrameNumber(ts);
        f->setTimeStamp(double(ts) / kClipFps);
        f->setFileFrameNumber(i);
        f->setFileRecordingFrameNumber(i);
        frames.push_back(f);
    }
    const QString index = movie + QStringLiteral(".ts2");
    {
        QFile f(index);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(e::QLNFrameIndexFile::binaryIndexData(frames));
    }
    FakeInput* input = addInput(QStringLiteral("CAM-1"));
    input->records = e::QLNFrameIndexFile::loadBinaryIndex(index, QStringLiteral("CAM-1")).frames;
    ASSERT_EQ(input->records.size(), peerMD5.size());
    input->reader.url = QUrl::fromLocalFile(movie);
    input->reader.bytes = probe.bytesPerSecond();
    input->reader.header = probe.usedHeaderSize();

    // In a little after session frame 5005, out on 5030 (file frame 27, past the gap).
    const double in = double(kClipFirstSessionFrame + 5) / kClipFps + 0.012;
    const double out = double(kClipFirstSessionFrame + 30) / kClipFps;
    Clip* clip = addClip(QStringLiteral("c"), in, out, QStringLiteral("CAM-1"));
    e::VantrelPlaylistItem item(*clip);
    ASSERT_EQ(item.input(), input);
    EXPECT_EQ(item.validationStatus(), 2);
    const QVariantMap d = item.playbackDictionary();

    // Python's struct reads the records: the nearest record's file frame over the rate.
    const std::vector<double> seconds = indexSeconds(index, kClipFps, {in, out});
    ASSERT_EQ(seconds.size(), 2u);
    EXPECT_DOUBLE_EQ(d.value(key::itemInPoint).toDouble(), seconds[0]);
    EXPECT_DOUBLE_EQ(d.value(key::itemOutPoint).toDouble(), seconds[1]);
    EXPECT_DOUBLE_EQ(d.value(key::itemInPoint).toDouble(), 5 / kClipFps);
    EXPECT_DOUBLE_EQ(d.value(key::itemOutPoint).toDouble(), 27 / kClipFps);
    EXPECT_EQ(d.value(key::itemURL).toUrl(), QUrl::fromLocalFile(movie));
    EXPECT_EQ(d.value(key::itemReplayClipBytesPerSecond).toULongLong(), probe.bytesPerSecond());
    EXPECT_EQ(d.value(key::itemReplayClipHeaderSize).toULongLong(), probe.usedHeaderSize());

    // The reader made from the dictionary alone returns file frames 5 to 26, ffmpeg's pictures.
    const std::vector<QByteArray> got = clipPictures(d, peerMD5.size());
    ASSERT_EQ(got.size(), 22u);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], peerMD5[5 + i]) << "file frame " << 5 + i;

    // A copy relinks through the session and plays the same stretch.
    const auto copy = item.copy();
    EXPECT_FALSE(static_cast<e::VantrelPlaylistItem*>(copy.get())->isLinkedToClip());
    copy->updateWithSession(session.get());
    EXPECT_EQ(copy->playbackDictionary().value(key::itemOutPoint), d.value(key::itemOutPoint));
}
