// Recordings the engine starts and stops by itself from a live test-signal input: a capture list
// recorded item after item, and a timed start and stop. The files are read back by ffprobe.
#include "EngineTestSupport.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <iterator>

#include "recorder/engine/QLNScheduleKeys.h"

using namespace enginetest;

namespace
{

// Answers the schedule's questions for settings with one growing-file destination, and notes the
// timecode of every frame that was handed to a recording.
class ScheduledInputEngine : public TestInputEngine
{
public:
    ScheduledInputEngine(QLNVideoInputRef input, QString folder)
        : TestInputEngine(std::move(input)), m_folder(std::move(folder))
    {
    }

    std::optional<QVariantList> recordingSettingsWithMetadata(QLNMetadataItemList*) override
    {
        // A plain movie, closed with its full index however short the recording.
        QVariantMap d = destination(QStringLiteral("D"), m_folder, QStringLiteral("timed"),
                                    preset(QStringLiteral("QLNProResEncoder"), fourCC("apco"), 2));
        d[DestinationQTEditWhileIngestType] = -1;
        return QVariantList{d};
    }

    void videoInputDidProduceVideoBuffer(QLNVideoInput* input, const SampleBufferRef& video,
                                         const SampleBufferRef& audio, const SampleBufferRef& cc,
                                         const QLNTimeValue* tc, double systemTime, double absoluteTime,
                                         uint64_t index) override
    {
        TestInputEngine::videoInputDidProduceVideoBuffer(input, video, audio, cc, tc, systemTime,
                                                         absoluteTime, index);
        if (status() != QLNRecorderStatusRecording)
            return;
        const auto now = currentTimecode();
        std::lock_guard g(lock);
        recordedFrames.push_back(now ? uint32_t(now->frameNumber()) : 0);
    }

    std::vector<uint32_t> recorded()
    {
        std::lock_guard g(lock);
        return recordedFrames;
    }

    std::vector<uint32_t> recordedFrames;

private:
    QString m_folder;
};

struct MovieInfo {
    int videoFrames = -1;
    QString timecode;
};

MovieInfo probeMovie(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
             QStringLiteral("-show_streams"), QStringLiteral("-of"), QStringLiteral("json"), path});
    p.waitForFinished(120000);
    const QByteArray out = p.readAllStandardOutput();
    const QByteArray errors = p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), 0) << errors.toStdString();
    EXPECT_TRUE(errors.trimmed().isEmpty()) << path.toStdString() << ": " << errors.toStdString();
    MovieInfo info;
    for (const QJsonValue& v :
         QJsonDocument::fromJson(out).object().value(QStringLiteral("streams")).toArray()) {
        const QJsonObject s = v.toObject();
        if (s.value(QStringLiteral("codec_type")).toString() == QLatin1String("video"))
            info.videoFrames = s.value(QStringLiteral("nb_read_frames")).toString().toInt();
        const QString tc =
            s.value(QStringLiteral("tags")).toObject().value(QStringLiteral("timecode")).toString();
        if (!tc.isEmpty())
            info.timecode = tc;
    }
    return info;
}

// The movie files of a recording folder whose name starts with prefix.
QStringList moviesStartingWith(const QString& folder, const QString& prefix)
{
    QStringList paths;
    for (const QFileInfo& f :
         QDir(folder).entryInfoList({prefix + QStringLiteral("*.mov")}, QDir::Files, QDir::Name))
        paths.append(f.filePath());
    return paths;
}

QVariantMap captureItem(const QString& id, const QLNTimeValue& start, const QLNTimeValue& end)
{
    return {{CaptureUniqueID, id},
            {CaptureStartTimecode, QVariant::fromValue(start)},
            {CaptureEndTimecode, QVariant::fromValue(end)},
            {CaptureRecordingName, QStringLiteral("item") + id}};
}

} // namespace

// Two capture items of 1.5 s each on a 25 fps input: each is recorded from its start to its
// end timecode, both included, into a file of its own named after it.
TEST_F(EngineTest, CaptureListRecordsEachItemIntoItsOwnFile)
{
    QTemporaryDir dir;
    const QLNVideoInputRef in = input(2, "576i50", 2);
    ScheduledInputEngine engine(in, dir.path());
    ASSERT_TRUE(startInput(engine));
    ASSERT_TRUE(waitFor([&] { return engine.currentTimecode().has_value(); }, 30));

    const QLNTimeValue now = *engine.currentTimecode();
    const QLNTimeValue aStart = now.timecodeByAddingFrameCount(25),
                       aEnd = aStart.timecodeByAddingFrameCount(37);
    const QLNTimeValue bStart = aEnd.timecodeByAddingFrameCount(13),
                       bEnd = bStart.timecodeByAddingFrameCount(37);
    engine.setInCaptureMode(true);
    engine.setCaptureList(
        {captureItem(QStringLiteral("A"), aStart, aEnd), captureItem(QStringLiteral("B"), bStart, bEnd)});
    ASSERT_EQ(engine.captureList().size(), 2);

    ASSERT_TRUE(waitFor([&] { return engine.captureList().isEmpty() && !engine.isRecording(); }, 60));
    ASSERT_TRUE(engine.waitForFinishedRecordings(std::chrono::seconds(60)));
    EXPECT_EQ(engine.lastCaptureError(), 0);
    EXPECT_TRUE(engine.currentCaptureItem().isEmpty());

    const std::vector<uint32_t> recorded = engine.recorded();
    struct Item {
        QString id;
        QLNTimeValue start, end;
    };
    for (const Item& item :
         {Item{QStringLiteral("A"), aStart, aEnd}, Item{QStringLiteral("B"), bStart, bEnd}}) {
        SCOPED_TRACE(item.id.toStdString());
        const QString range = QStringLiteral("%1 to %2").arg(item.start.string(), item.end.string());
        EXPECT_TRUE(engine.hasLine(QStringLiteral("Capture from %1 started recording").arg(range), 5, item.id,
                                   2, false));
        EXPECT_TRUE(engine.hasLine(QStringLiteral("Capture from %1 finished recording").arg(range), 5,
                                   item.id, 2, false));
        // The frames handed over for the item: its first is the start, its last the end. A frame the
        // input skipped under load is simply missing, the start or the end one too, so each may
        // be a few frames inside the range.
        const auto first = uint32_t(item.start.frameNumber()), last = uint32_t(item.end.frameNumber());
        std::vector<uint32_t> inRange;
        std::copy_if(recorded.begin(), recorded.end(), std::back_inserter(inRange),
                     [&](uint32_t f) { return f >= first && f <= last; });
        const auto inItem = inRange.size();
        ASSERT_FALSE(inRange.empty());
        EXPECT_LE(*std::min_element(inRange.begin(), inRange.end()) - first, 3u);
        EXPECT_LE(last - *std::max_element(inRange.begin(), inRange.end()), 3u);

        const QStringList files = moviesStartingWith(dir.path(), QStringLiteral("item") + item.id);
        ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
        const MovieInfo info = probeMovie(files[0]);
        EXPECT_EQ(info.videoFrames, int(inItem));
        EXPECT_EQ(info.timecode, item.start.string());
    }
    // Nothing between or after the items was recorded.
    const auto inside = [](uint32_t f, const QLNTimeValue& from, const QLNTimeValue& to) {
        return f >= uint32_t(from.frameNumber()) && f <= uint32_t(to.frameNumber());
    };
    EXPECT_EQ(recorded.size(), size_t(std::count_if(recorded.begin(), recorded.end(), [&](uint32_t f) {
                  return inside(f, aStart, aEnd) || inside(f, bStart, bEnd);
              })));
    for (const LogLine& l : engine.snapshot())
        EXPECT_FALSE(l.text.contains(QStringLiteral("went past"))) << l.text.toStdString();
}

// A timed start and stop one second apart: the recording starts by itself, stops at the date,
// and the remaining time counts down meanwhile; the operator's stop is not needed.
TEST_F(EngineTest, TimedRecordingStartsAndStopsAtItsDates)
{
    QTemporaryDir dir;
    const QLNVideoInputRef in = input(2, "576i50", 2);
    ScheduledInputEngine engine(in, dir.path());
    ASSERT_TRUE(startInput(engine));
    ASSERT_TRUE(waitFor([&] { return engine.currentTimecode().has_value(); }, 30));

    const QDateTime start = QDateTime::currentDateTimeUtc().addMSecs(500);
    const QDateTime stop = start.addMSecs(1000);
    engine.startRecordingAtDate(start);
    engine.stopRecordingAtDate(stop);
    EXPECT_EQ(engine.plannedEndRecordingDate(), stop);
    ASSERT_TRUE(waitFor([&] { return engine.isRecording(); }, 30));
    EXPECT_FALSE(engine.plannedStartRecordingDate().isValid());
    EXPECT_NE(engine.remainingTimecodeString(), QStringLiteral("--:--:--:--"));
    ASSERT_TRUE(waitFor([&] { return !engine.isRecording(); }, 30));
    const QDateTime stoppedAt = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(engine.waitForFinishedRecordings(std::chrono::seconds(60)));

    EXPECT_GE(stoppedAt, stop);
    EXPECT_FALSE(engine.plannedStopRecordingDate().isValid());
    EXPECT_EQ(engine.remainingTimecodeString(), QStringLiteral("--:--:--:--"));
    EXPECT_TRUE(
        engine.hasLine(QStringLiteral("Timer reached: stopped recording"), 1, in->uniqueID(), 2, false));
    const QStringList files = moviesStartingWith(dir.path(), QStringLiteral("timed"));
    ASSERT_EQ(files.size(), 1);
    const MovieInfo info = probeMovie(files[0]);
    EXPECT_EQ(info.videoFrames, int(engine.recorded().size()));
    EXPECT_NEAR(info.videoFrames, 25, 3);
}

namespace
{

// Notes, for every frame, its date, whether it was recorded and the device's skip count, and on
// which threads recordings were prepared and set up.
class TimedStartEngine : public ScheduledInputEngine
{
public:
    using ScheduledInputEngine::ScheduledInputEngine;

    struct Frame {
        qint64 dateMs; // as the engine dates the frame
        bool recorded;
        quint64 skipped;
        double callMs; // spent in the engine
    };
    bool startRecording(const QVariantList& settings, const QLNMetadataItemList& metadata) override
    {
        {
            std::lock_guard g(lock);
            setUpOn.push_back(std::this_thread::get_id());
        }
        return ScheduledInputEngine::startRecording(settings, metadata);
    }
    std::shared_ptr<QLNPreparedRecording> prepareRecording(const QVariantList& settings,
                                                           const QLNMetadataItemList& metadata) override
    {
        {
            std::lock_guard g(lock);
            preparedOn.push_back(std::this_thread::get_id());
        }
        return ScheduledInputEngine::prepareRecording(settings, metadata);
    }
    void videoInputDidProduceVideoBuffer(QLNVideoInput* input, const SampleBufferRef& video,
                                         const SampleBufferRef& audio, const SampleBufferRef& cc,
                                         const QLNTimeValue* tc, double systemTime, double absoluteTime,
                                         uint64_t index) override
    {
        const double t0 = dispatch::hostTimeSeconds();
        ScheduledInputEngine::videoInputDidProduceVideoBuffer(input, video, audio, cc, tc, systemTime,
                                                              absoluteTime, index);
        const double callMs = (dispatch::hostTimeSeconds() - t0) * 1000.0;
        const qint64 ms = qint64(std::llround((systemTime + 978307200.0) * 1000.0));
        std::lock_guard g(lock);
        captureThread = std::this_thread::get_id();
        frames.push_back({ms, status() == QLNRecorderStatusRecording,
                          input->property("skippedFrames").toULongLong(), callMs});
    }

    std::thread::id captureThread;
    std::vector<std::thread::id> setUpOn, preparedOn;
    std::vector<Frame> frames;
};

} // namespace

// A timed start on a 1080p50 input with 16 channels: the recording is prepared on a worker before
// its date, so the capture thread only switches; the first recorded frame is the first one dated
// after the start, and the device skips no frame around it.
TEST_F(EngineTest, TimedStartIsFrameExactAndTheCaptureThreadOnlySwitches)
{
    QTemporaryDir dir;
    const QLNVideoInputRef in = input(3, "1080p50", 16);
    TimedStartEngine engine(in, dir.path());
    ASSERT_TRUE(startInput(engine));
    ASSERT_TRUE(waitFor([&] { return engine.currentTimecode().has_value(); }, 30));

    const QDateTime start = QDateTime::currentDateTimeUtc().addMSecs(1500);
    engine.startRecordingAtDate(start);
    engine.stopRecordingAtDate(start.addMSecs(1000));
    ASSERT_TRUE(waitFor([&] { return engine.isRecording(); }, 30));
    ASSERT_TRUE(waitFor([&] { return !engine.isRecording(); }, 30));
    ASSERT_TRUE(engine.waitForFinishedRecordings(std::chrono::seconds(60)));
    in->stopCaptureWithReason(QStringLiteral("test over"));

    std::lock_guard g(engine.lock);
    ASSERT_EQ(engine.preparedOn.size(), 1u);
    EXPECT_NE(engine.preparedOn[0], engine.captureThread);
    EXPECT_EQ(std::count(engine.setUpOn.begin(), engine.setUpOn.end(), engine.captureThread), 0)
        << "a recording was set up on the capture thread";
    const auto first = std::find_if(engine.frames.begin(), engine.frames.end(),
                                    [](const TimedStartEngine::Frame& f) { return f.recorded; });
    ASSERT_NE(first, engine.frames.end());
    ASSERT_NE(first, engine.frames.begin());
    const qint64 planned = start.toMSecsSinceEpoch();
    EXPECT_GT(first->dateMs, planned);
    EXPECT_LE((first - 1)->dateMs, planned) << "started late";
    EXPECT_FALSE((first - 1)->recorded);
    const auto later = first + std::min<std::ptrdiff_t>(25, engine.frames.end() - first - 1);
    QString calls;
    for (auto f = first - 1; f <= later; ++f)
        calls += QStringLiteral(" %1%2")
                     .arg(f->callMs, 0, 'f', 1)
                     .arg(f->skipped != (first - 1)->skipped ? "*" : "");
    EXPECT_EQ(later->skipped, (first - 1)->skipped)
        << "the device skipped frames at the start; ms in the engine per frame:" << calls.toStdString();
}
