// Marking from the play head and pausing recordings, end to end: two test-signal inputs record
// through the session, each shown by a virtual output so that the render passes ask them. A clip
// marked in and out from the play head holds the timecodes of the frames the play head showed,
// as ffprobe reads them from the movies' timecode tracks at the file frames the index ("ts2",
// read by Python's struct) names; pausing and resuming both inputs adds the two markers in their
// categories and leaves no frame in the movies for the paused stream times.
#include "engines/clips/ClipMarkerCategory.h"
#include "engines/clips/ClipMarkersDocument.h"
#include "engines/e2e/tests/E2ETestSupport.h"

namespace e2e
{

TEST_F(EndToEndTest, MarksFromThePlayHeadAndPausedRecordingsReachTheMovies)
{
    ASSERT_TRUE(replay->record()) << log.all().toStdString();
    for (size_t i = 0; i < 2; ++i)
        ASSERT_TRUE(replay->addOutput(QStringLiteral("Out %1").arg(i + 1),
                                      dir.filePath(QStringLiteral("out%1.pulls").arg(i + 1)), input(i)));
    auto* document = static_cast<engines::ClipMarkersDocument*>(session().clipsAndMarkersDocument());
    ASSERT_TRUE(document);

    spin(3.0);
    clock().markInAtLiveTime(false);
    spin(3.0);
    clock().markOutAtLiveTime(false);
    ASSERT_TRUE(waitFor([&] { return document->clipsAndMarkers().size() == 1; }, 10));
    const engines::ClipMarkerInfoRef clip = document->clipsAndMarkers().first();
    ASSERT_TRUE(clip->isValid());
    ASSERT_TRUE(clip->inPointSMPTETime() && clip->outPointSMPTETime());

    spin(1.0);
    const QList<QLNVantrelInputEngine*> both{input(0), input(1)};
    clock().pauseRecordingForInputEngines(both);
    ASSERT_TRUE(waitFor([&] { return input(0)->status() == 2 && input(1)->status() == 2; }, 10));
    spin(2.0);
    clock().resumeRecordingForInputEngines(both);
    ASSERT_TRUE(waitFor([&] { return input(0)->status() == 1 && input(1)->status() == 1; }, 10));
    ASSERT_TRUE(waitFor([&] { return document->clipsAndMarkers().size() == 3; }, 10));
    spin(2.0);
    replay->stopOutputs();
    ASSERT_TRUE(replay->stopRecording());

    // The markers: named after both inputs, in the pause and resume categories.
    const QList<engines::ClipMarkerInfoRef> entries = document->clipsAndMarkers();
    engines::ClipMarkerInfoRef pause, resume;
    for (const engines::ClipMarkerInfoRef& e : entries) {
        if (!e->isMarker())
            continue;
        ASSERT_TRUE(e->category());
        if (e->category()->name() == engines::ClipMarkerCategoryPauseRecordingName)
            pause = e;
        if (e->category()->name() == engines::ClipMarkerCategoryResumeRecordingName)
            resume = e;
    }
    ASSERT_TRUE(pause && resume);
    EXPECT_EQ(pause->name(), QStringLiteral("Pause Recording \"Test Signal 1\", \"Test Signal 2\""));
    EXPECT_EQ(resume->name(), QStringLiteral("Resume Recording \"Test Signal 1\", \"Test Signal 2\""));
    const uint64_t pausedAt = tsFrameOf(pause->inPoint()), resumedAt = tsFrameOf(resume->inPoint());
    ASSERT_GT(resumedAt, pausedAt + 50);

    // The clip's points: the timecode of the frame the play head showed, as the movie has it.
    const uint64_t in = tsFrameOf(clip->inPoint()), out = tsFrameOf(clip->outPoint());
    EXPECT_GT(out, in + 100);
    bool inFound = false, outFound = false;
    for (Input* e : replay->inputs) {
        SCOPED_TRACE(e->displayName().toStdString());
        const std::vector<IndexRecord> records = index(e);
        const QString movie = e->files().recordingFileURL().toLocalFile();
        const QList<qint64> offsets = packetOffsets(movie);
        const QList<uint32_t> timecodes = movieTimecodes(movie);
        ASSERT_EQ(timecodes.size(), offsets.size());
        const auto movieTimecodeAt = [&](uint64_t tsFrame) -> std::optional<uint32_t> {
            const IndexRecord* r = recordAt(records, tsFrame);
            const qsizetype frame = r ? offsets.indexOf(r->fileOffset) : -1;
            if (frame < 0)
                return std::nullopt;
            EXPECT_EQ(r->timecode & 0xFFFFFF, timecodes[frame]) << "the index's timecode is the movie's";
            return timecodes[frame];
        };
        // Either input's frame may be the one the pass kept (the same stream time on both).
        inFound |= movieTimecodeAt(in) == uint32_t(clip->inPointSMPTETime()->frameNumber());
        outFound |= movieTimecodeAt(out) == uint32_t(clip->outPointSMPTETime()->frameNumber());

        // The paused stream times have no frame; the recording goes on after them.
        const auto gaps = expectEveryFrameRecorded(e, records, resumedAt - pausedAt);
        bool pauseGap = false;
        for (const auto& [first, next] : gaps)
            pauseGap |= first <= pausedAt + 5 && next + 5 >= resumedAt;
        EXPECT_TRUE(pauseGap) << "no frame between " << pausedAt << " and " << resumedAt;
        for (const IndexRecord& r : records)
            EXPECT_FALSE(r.tsFrame > pausedAt + 5 && r.tsFrame + 5 < resumedAt) << "recorded while paused";
        EXPECT_GT(records.back().tsFrame, resumedAt + 50);
        for (const IndexRecord& r : records)
            EXPECT_GE(offsets.indexOf(r.fileOffset), 0) << "stream time " << r.tsFrame << " in the movie";
        EXPECT_GE(offsets.size(), qsizetype(records.size()));
    }
    EXPECT_TRUE(inFound) << "in point timecode " << clip->inPointSMPTETime()->frameNumber();
    EXPECT_TRUE(outFound) << "out point timecode " << clip->outPointSMPTETime()->frameNumber();
}

} // namespace e2e
