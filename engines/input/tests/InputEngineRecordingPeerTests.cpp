// Recording through input engines: the movies read by ffprobe, the frame index read by Python's
// struct module against the movie's packets and timecode samples, the index read while the
// movie grows, and a recording stopped and resumed in the session.
#include "InputEngineMoviePeer.h"
#include "InputEngineTestSupport.h"
#include "engines/reader/QLNQuickTimeFileReader.h"

#include <future>

using namespace inputtest;

namespace
{

int packetCount(const QString& movie)
{
    const peer::ToolRun r = peer::runTool(
        q("ffprobe"), {q("-v"), q("error"), q("-count_packets"), q("-select_streams"), q("v"),
                       q("-show_entries"), q("stream=nb_read_packets"), q("-of"), q("csv=p=0"), movie});
    return r.exitCode == 0 ? QString::fromUtf8(r.out).trimmed().toInt() : -1;
}

} // namespace

TEST_F(InputEngineTest, TwoInputsRecordMoviesWhoseIndexNamesEveryFrameAndNeverRunsAhead)
{
    if (!peer::havePrograms({"ffprobe", "ffmpeg", "/usr/bin/python3"}))
        GTEST_SKIP() << "peer programs missing";
    newSession();
    Engine* a = engineForInput(0);
    // The second input sends no timecode: its records carry none.
    Engine* b = engineForInput(1, {{q("sendTimecode"), false}});
    ASSERT_TRUE(a && b);
    record({a, b});

    // While the movie grows, the index never names a frame the movie does not hold yet.
    int snapshots = 0;
    for (int i = 0; i < 6; ++i) {
        spin(5.0);
        const QString ts2 = a->timeStampedFramesURL().toLocalFile();
        QFile f(ts2);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const qint64 records = (f.size() - 256) / 46;
        f.close();
        if (records <= 0)
            continue;
        const QString movie = a->files().recordingFileURL().toLocalFile();
        SCOPED_TRACE(QStringLiteral("snapshot of %1 records").arg(records).toStdString());
        EXPECT_GE(packetCount(movie), records);
        EXPECT_TRUE(decodesFrame(movie, int(records - 1)));
        ++snapshots;
    }
    EXPECT_GE(snapshots, 5);
    stop({a, b});

    for (Engine* e : {a, b}) {
        SCOPED_TRACE(e->displayName().toStdString());
        const QString movie = e->files().recordingFileURL().toLocalFile();
        EXPECT_EQ(QFileInfo(movie).fileName(), e->displayName() + q(".mov"));
        const QString ts2 = e->timeStampedFramesURL().toLocalFile();
        EXPECT_EQ(QFileInfo(ts2).completeBaseName(), QFileInfo(movie).completeBaseName());
        const QJsonObject c = checkIndex(ts2, movie, e->frameDurationInSeconds());
        EXPECT_TRUE(
            c.value(q("header")).toString().startsWith(q("version 2.0.2 recordSize 46 headerSize 256")));
        EXPECT_GE(c.value(q("records")).toInt(), 1300); // 30 s at 50 fps, less what a loaded machine skips
        EXPECT_EQ(c.value(q("records")).toInt(), c.value(q("packets")).toInt());
        EXPECT_EQ(c.value(q("records")).toInt(), int(e->frameIndex().count()));
        EXPECT_EQ(c.value(q("bad")).toInt(), 0) << c.value(q("first")).toString().toStdString();
        const int withTimecode = c.value(q("with_timecode")).toInt();
        EXPECT_EQ(withTimecode, e == a ? c.value(q("records")).toInt() : 0);
        EXPECT_FALSE(e->recordingStoppedBecauseOfError()) << log.all().toStdString();

        // The reader was set up from the writer and reads the last whole second back.
        engines::QLNQuickTimeFileReader* reader = e->files().reader();
        ASSERT_NE(reader, nullptr);
        const uint64_t records = uint64_t(c.value(q("records")).toInt());
        EXPECT_EQ(reader->fileURL().toLocalFile(), movie);
        EXPECT_TRUE(reader->layoutIsReadable());
        EXPECT_EQ(reader->lastWrittenFrameNumber(), records - 1);
        // The engine told the reader that the recording ended: the last whole second and the
        // recording's last, partial one read back at normal speed.
        EXPECT_TRUE(reader->recordingFinished());
        const uint64_t R = reader->roundedFramesPerSecond();
        ASSERT_GT(R, 0u);
        ASSERT_GE(records, R);
        for (const uint64_t n : {records - records % R - 1, records - 1}) {
            SCOPED_TRACE(n);
            const engines::QLNTimeStampedFrameRef last = e->frameForFileRecordingFrameNumber(n);
            ASSERT_TRUE(last);
            // A copy of the record, as the play head asks for it.
            const engines::QLNTimeStampedFrameRef copy = engines::QLNTimeStampedFrame::create();
            copy->setFileRecordingFrameNumber(last->fileRecordingFrameNumber());
            copy->setFileFrameNumber(last->fileFrameNumber());
            copy->setTsFrameNumber(last->tsFrameNumber());
            std::promise<std::pair<bool, QString>> done;
            reader->readAndDecodeFrame(copy, 1.0, [&](bool ok, const QString& m) {
                done.set_value({ok, m});
            });
            auto answer = done.get_future();
            ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
            const auto [ok, message] = answer.get();
            EXPECT_TRUE(ok) << message.toStdString();
            EXPECT_TRUE(copy->videoSampleBuffer()) << "the picture was decoded";
        }
    }
    // Both inputs count the same session stream time.
    EXPECT_LE(std::abs(qint64(a->frameIndex().last()->tsFrameNumber()) -
                       qint64(b->frameIndex().last()->tsFrameNumber())),
              5);
    EXPECT_EQ(log.count(q("skipped")), 0) << log.all().toStdString();
}

// The stop indexes the last, partial second; the resumed recording writes the movie again from
// the start of that second, and its index follows it there.
TEST_F(InputEngineTest, ARecordingStoppedAndResumedKeepsItsIndexAlignedWithTheMovie)
{
    if (!peer::havePrograms({"ffprobe", "/usr/bin/python3"}))
        GTEST_SKIP() << "peer programs missing";
    newSession();
    Engine* e = engineForInput(0);
    ASSERT_TRUE(e);
    ASSERT_NO_FATAL_FAILURE(recordFrames(e, 100));
    // A partial second follows, most of the time (a whole one is as good).
    spin(0.3);
    stop({e});
    const QString movie = e->files().recordingFileURL().toLocalFile();
    const uint64_t first = e->frameIndex().count();
    ASSERT_GT(first, 0u);
    const QLNTimeStampedFrameRef lastBefore = e->frameForFileRecordingFrameNumber(first - 1);
    ASSERT_TRUE(lastBefore);
    const double stoppedAt = lastBefore->timeStamp();

    ASSERT_TRUE(e->startRecording({session->recordingSettings()}));
    ASSERT_TRUE(waitFor([&] { return e->files().readerLastWrittenFrameNumber() >= first + 75; }, 60))
        << log.all().toStdString();
    stop({e});
    // Resumed at the whole second: the records from there on are the resumed recording's frames,
    // those before it the first recording's (the frames the resume may record before startRecording
    // returns move the index on at once, so it is read from the records).
    const uint64_t resume = first / 50 * 50;
    const QLNTimeStampedFrameRef atResume = e->frameForFileRecordingFrameNumber(resume);
    ASSERT_TRUE(atResume);
    EXPECT_GT(atResume->timeStamp(), stoppedAt) << "resumed at a whole second";
    if (resume > 0) {
        const QLNTimeStampedFrameRef beforeResume = e->frameForFileRecordingFrameNumber(resume - 1);
        ASSERT_TRUE(beforeResume);
        EXPECT_LE(beforeResume->timeStamp(), stoppedAt);
    }
    EXPECT_EQ(e->files().recordingFileURL().toLocalFile(), movie);
    const QJsonObject c = expectIndexMatchesMovie(*e, std::to_string(first) + " records before the resume\n" +
                                                          log.all().toStdString());
    EXPECT_EQ(c.value(q("with_timecode")).toInt(), c.value(q("records")).toInt());
}

// The session disables a recording input: the recording stops, and its index names every frame of
// the movie, its last partial second included.
TEST_F(InputEngineTest, ARecordingInputDisabledIndexesEveryFrameOfItsMovie)
{
    if (!peer::havePrograms({"ffprobe", "/usr/bin/python3"}))
        GTEST_SKIP() << "peer programs missing";
    newSession();
    Engine* e = engineForInput(0);
    ASSERT_TRUE(e);
    ASSERT_NO_FATAL_FAILURE(recordFrames(e, 100));
    spin(0.3);
    session->disableInputEngine(e, false, q("Test"));
    EXPECT_TRUE(e->recorder().waitForFinishedRecordings(std::chrono::seconds(60)));
    e->syncWithWorkQueue();
    ASSERT_TRUE(waitFor([&] { return e->frameIndex().waitingCount() == 0; }, 30));
    const QJsonObject c = expectIndexMatchesMovie(*e, log.all().toStdString());
    EXPECT_GE(c.value(q("records")).toInt(), 100);
}

// An engine held past its session (a viewer or the render loop still has it): the session's engine
// controller, which its capture path and queues call, goes with the session, so the engine lets
// go of it first, as closing does.
TEST_F(InputEngineTest, AnEngineThatOutlivesItsSessionLetsGoOfTheSessionsEngineController)
{
    newSession();
    Engine* e = engineForInput(0);
    ASSERT_TRUE(e);
    ASSERT_NE(e->engineController(), nullptr);
    const QLNVantrelInputEngineRef held = session->inputEngineRefs().front();
    ASSERT_EQ(held.get(), e);
    session.reset();
    EXPECT_EQ(e->engineController(), nullptr);
    EXPECT_EQ(e->session(), nullptr);
    e->closeWithReason(q("Test over"));
}
