// The replay road end to end: two test-signal inputs record through the session; a clip marked at
// live time is played at 1.0 and then at 0.5 to a virtual output routed to input 1 while both
// inputs keep recording. Every pulled picture, from the output's pull-hash log, is checked
// against ffmpeg's decode of the movie at the file frame the frame index names for it.
#include "engines/clips/ClipMarkersDocument.h"
#include "engines/e2e/tests/E2ETestSupport.h"

namespace e2e
{

TEST_F(EndToEndTest, AClipReplaysToAVirtualOutputFrameForFrameWhileBothInputsRecord)
{
    ASSERT_TRUE(replay->record()) << log.all().toStdString();
    const QString pullLog = dir.filePath(QStringLiteral("replay.pulls"));
    Output* out = replay->addOutput(QStringLiteral("Replay"), pullLog, input(0));
    ASSERT_TRUE(out) << log.all().toStdString();

    spin(4.0);
    clock().markInAtLiveTime(true);
    spin(4.0);
    clock().markOutAtLiveTime(true);
    auto* document = static_cast<engines::ClipMarkersDocument*>(session().clipsAndMarkersDocument());
    ASSERT_TRUE(document);
    ASSERT_EQ(document->clipsAndMarkers().size(), 1);
    const engines::ClipMarkerInfoRef clip = document->clipsAndMarkers().first();
    ASSERT_TRUE(clip->isValid());
    // Older than the inputs' live caches (5 s), so that every frame is read back from the movie.
    spin(2.5);

    // Each rate plays the clip to its out point and holds it. A machine too loaded to decode in
    // time sends pulls without a picture (counted as missed): a rate then gets up to three plays,
    // and the last is checked. The device's stream time at a play's start finds it in the log.
    const int noFrameBefore = log.count(QStringLiteral("No Frame"));
    struct Play {
        int each; // pulls per clip frame
        int64_t startStreamTime, endStreamTime;
        uint64_t missed;
    };
    std::vector<Play> plays;
    for (const int each : {1, 2})
        for (int attempt = 0; attempt < 3; ++attempt) {
            const uint64_t missedBefore = out->missedFrames();
            const int64_t start = nextStreamTime(out);
            clock().setClipMarkerToPlay(clip, false);
            clock().setPlaybackRate(1.0 / each);
            ASSERT_TRUE(waitFor([&] { return clock().playbackRate() > 0; }, 10)) << "plays";
            ASSERT_TRUE(waitFor([&] { return clock().playbackRate() == 0; }, 60)) << "stops at its out point";
            // The out point held; on a loaded machine the output may still be catching up with
            // the play head's last frames, which belong to this play.
            spin(2.0);
            const uint64_t missed = out->missedFrames() - missedBefore;
            if (missed == 0 || attempt == 2) {
                plays.push_back({each, start, nextStreamTime(out), missed});
                break;
            }
        }
    const int noFrame = log.count(QStringLiteral("No Frame")) - noFrameBefore;
    replay->stopOutputs();
    ASSERT_TRUE(replay->stopRecording());

    const std::vector<IndexRecord> records = index(input(0)), other = index(input(1));
    expectEveryFrameRecorded(input(0), records);
    expectEveryFrameRecorded(input(1), other);
    const QStringList sums = framemd5(input(0)->recordingFileURL().toLocalFile());
    const QList<qint64> offsets = packetOffsets(input(0)->recordingFileURL().toLocalFile());
    ASSERT_EQ(sums.size(), offsets.size());
    const uint64_t in = tsFrameOf(clip->inPoint()), outPoint = tsFrameOf(clip->outPoint());
    ASSERT_GT(outPoint, in + 100);
    const ClipFrames frames = clipFrames(records, sums, offsets, in, outPoint);
    ASSERT_TRUE(frames.error.isEmpty()) << frames.error.toStdString();
    const QStringList& expected = frames.md5s;
    const std::vector<uint64_t>& spans = frames.spans;

    uint64_t overflows = 0;
    const std::vector<Pull> pulls = readPulls(pullLog, &overflows);
    ASSERT_GT(pulls.size(), 100u);
    const QString black = md5OfPicture(out->blackPixelBuffer());
    bool allClean = true;
    int playsShown = 0;
    for (size_t p = 0; p < plays.size(); ++p) {
        const Play& play = plays[p];
        const int each = play.each;
        SCOPED_TRACE(QStringLiteral("rate %1").arg(1.0 / each).toStdString());
        const auto [from, to] = pullsBetween(pulls, play.startStreamTime, play.endStreamTime);
        const ClipRun run = followClip(pulls, from, to, expected, black, overflows > 0);
        SCOPED_TRACE(describePulls(pulls, from, to, expected, sums, black).toStdString());
        if (run.first < 0) {
            // Only a play the inputs never kept up with (every pull missed) may show none.
            EXPECT_GT(play.missed, 0u) << "no frame of the clip was pulled";
            allClean = false;
            std::printf("at rate %.1f: no frame of the clip decoded in time (%llu pulls missed)\n",
                        1.0 / each, static_cast<unsigned long long>(play.missed));
            continue;
        }
        ++playsShown;
        // Never a wrong picture: the clip's frames as the index names them, in order, or black.
        EXPECT_EQ(run.foreign, 0);
        EXPECT_EQ(run.backwards, 0);
        // Every frame between the in and out points shown `each` times (other counts only beside
        // a stall), the out point (its frame or the one before) held.
        for (size_t k = 1; k + 1 < run.repeats.size(); ++k) {
            const bool besideStall =
                run.linesDropped || run.stalled[k] || run.stalled[k - 1] || spans[k] > 1 || spans[k - 1] > 1;
            if (!besideStall) {
                EXPECT_EQ(run.repeats[k], each) << "clip frame " << k;
            }
        }
        // Clean: no pull without a picture, none dropped by a late output, every line logged and
        // no stream time of the clip that the input skipped while recording (a gap of more than
        // three frames has no frame near enough to show: black and "No Frame").
        const bool gapless = std::all_of(spans.begin(), spans.end(), [](uint64_t s) { return s == 1; });
        const bool clean = play.missed == 0 && !run.linesDropped && run.streamTimesSkipped == 0 && gapless;
        allClean = allClean && clean;
        if (clean) {
            // A play the machine kept up with: from the in point, held while the inputs got
            // ready, to the out point, with no black and no frame passed over.
            EXPECT_GE(run.repeats.size() + 1, size_t(expected.size()));
            EXPECT_GE(run.repeats.back(), each);
            // The first pass after the play command may already have moved one pass on: the
            // clock advances the play head by rate x the tick before it asks the inputs, so at 1.0
            // the play may begin on the frame after the in point (as when that frame is missing).
            EXPECT_TRUE(run.repeats.front() >= 1 || (run.repeats.size() > 1 && run.repeats[1] >= 1));
            EXPECT_EQ(run.blackPulls, 0);
            EXPECT_EQ(run.framesPassedOver, 0);
        }
        std::printf("at rate %.1f: clip of %lld frames, in point held %d pulls, last frame reached %zu, "
                    "%llu pulls missed, %d black pulls, %lld stream times the late output dropped and %d "
                    "frames passed over while the machine fell behind%s\n",
                    1.0 / each, static_cast<long long>(expected.size()), run.repeats.front(),
                    run.repeats.size() - 1, static_cast<unsigned long long>(play.missed), run.blackPulls,
                    static_cast<long long>(run.streamTimesSkipped), run.framesPassedOver,
                    run.linesDropped ? ", pull-log lines dropped" : "");
    }
    EXPECT_GT(playsShown, 0) << "the clip was never replayed";
    if (allClean) {
        EXPECT_EQ(noFrame, 0) << log.all().toStdString();
    }
}

} // namespace e2e
