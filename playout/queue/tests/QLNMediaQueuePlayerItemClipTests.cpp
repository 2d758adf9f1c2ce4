// The media item over a recorded clip: a growing recording of the test-signal device played
// through the recorded-clip session at half speed shows each source frame twice, in file order.
#include <gtest/gtest.h>

#include "media/readers/tests/ClipRecordings.h"
#include "playout/queue/QLNPlayoutItemKeys.h"
#include "playout/queue/tests/MediaItemTestSupport.h"

using namespace mediaitemtest;
namespace key = QLNPlayoutItemKey;

TEST(QLNMediaQueuePlayerItemClip, AProgressiveClipAtHalfSpeedShowsEachFrameTwice)
{
    cliptest::ClipRecordings recordings;
    ASSERT_TRUE(recordings.record({{QStringLiteral("P50"), QStringLiteral("720p50"),
                                    QStringLiteral("QLNProResEncoder"), fourCC("apco"), 2.2, 0, 0}}));
    const QString path = recordings.path(QStringLiteral("P50"));
    ASSERT_FALSE(path.isEmpty());
    const cliptest::PeerView peer = cliptest::peerView(path);
    ASSERT_GE(peer.videoMD5.size(), 40u);

    Playback play;
    ASSERT_TRUE(play.open({{key::itemURL, QUrl::fromLocalFile(path)},
                           {key::itemIsReplayClip, true},
                           {key::itemPlaybackRate, 0.5},
                           {key::itemDisplayName, QStringLiteral("Replay")},
                           {key::itemEndBehaviour, 2}},
                          mode(1280, 720), kCVPixelFormatType_422YpCbCr8));
    ASSERT_TRUE(play.item->isValid());
    // Runs of equal pictures: every source frame stays up for two output frames.
    std::vector<int> runs;
    std::vector<MediaTime> times;
    QByteArray last;
    for (int i = 0; i < 41; ++i) {
        bool fresh = false;
        PixelBufferRef p = play.pull(&fresh);
        ASSERT_TRUE(p) << "pull " << i;
        const QByteArray shown = Playback::bytes(*p);
        if (runs.empty() || shown != last) {
            EXPECT_TRUE(fresh || runs.empty()) << "a new picture comes with a new source frame, pull " << i;
            runs.push_back(1);
            times.push_back(play.item->lastDequeuedFramePTS());
            last = shown;
        } else {
            ++runs.back();
        }
    }
    runs.pop_back(); // the picture the last pull began
    EXPECT_EQ(runs, std::vector<int>(20, 2));
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_EQ(times[i] - times[i - 1], MediaTime::make(1000, 50000)) << "source frames in order, " << i;
}
