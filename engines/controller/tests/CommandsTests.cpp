// The operator commands against the clock with scripted inputs: marking in and out, clips to
// update, markers and their names, steps, playing a clip to its out point, going live in the
// archive, manual sync, and pausing and resuming recordings with their markers.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <map>

#include "ClockTestSupport.h"
#include "core/text/StringAdditions.h"
#include "engines/clips/ClipMarkerCategory.h"
#include "engines/clips/ClipMarkersDocument.h"
#include "platform/devices/QLNVideoInput.h"
#include "session/model/QLNVantrelSession.h"

using namespace clocktest;
using engines::ClipMarkerInfoRef;

namespace
{

// A capture device whose mode is selected.
class Device : public QLNVideoInput
{
public:
    explicit Device(const QString& id) : QLNVideoInput(id, id, QLNDeviceTypeTestSignal)
    {
        setSelectedDisplayMode(QLNDisplayMode::displayModeWithName(QStringLiteral("1080p25")));
    }
    bool startCapture(Error*) override { return true; }
    void stopCaptureWithReason(const QString&) override {}
};

// A scripted input with the commands' side: recording state, sync frame and offset.
class CommandInput : public FakeInput
{
public:
    explicit CommandInput(const QString& name, int32_t recording = 1)
        : FakeInput(name), recordingStatus(recording)
    {
    }
    int32_t status() const override { return recordingStatus; }
    bool pauseRecording() override
    {
        if (recordingStatus != 1)
            return false;
        recordingStatus = 2;
        return true;
    }
    bool resumeRecording() override
    {
        if (recordingStatus != 2)
            return false;
        recordingStatus = 1;
        return true;
    }
    bool startRecording(const QVariantList& settings) override
    {
        started = settings;
        recordingStatus = 1;
        return true;
    }
    QLNVideoInput* selectedInput() const override { return device.get(); }
    QLNTimeStampedFrameRef syncFrame() const override { return sync; }
    void setSyncFrame(const QLNTimeStampedFrameRef& f) override { sync = f; }
    void setFrameCAMediaTimeSyncOffset(double seconds) override { offsets.push_back(seconds); }

    int32_t recordingStatus;
    std::shared_ptr<QLNVideoInput> device;
    QLNTimeStampedFrameRef sync;
    std::vector<double> offsets;
    QVariantList started;
};

class CommandsSession : public FakeSession
{
public:
    engines::ClipMarkersDocument* clipsAndMarkersDocument() const override
    {
        return const_cast<engines::ClipMarkersDocument*>(&document);
    }
    QVariantMap recordingSettings() const override { return {{QStringLiteral("destination"), 1}}; }
    void selectClipMarker(const ClipMarkerInfoRef& c) override { selected.push_back(c); }
    engines::ClipMarkersDocument document;
    std::vector<ClipMarkerInfoRef> selected;
};

// The clock at 1080p25 (one frame 0.04 s, the frame shown at time t carries timecode frame
// 25 t) with its session's document; live with no delay.
struct Commands {
    explicit Commands(std::initializer_list<const char*> names = {"Cam 1"}) : h(QStringLiteral("1080p25"), 0)
    {
        h.ec->setControllerSession(&session);
        for (const char* n : names) {
            auto in = std::make_shared<CommandInput>(QString::fromLatin1(n));
            inputs.push_back(in.get());
            session.engines.push_back(in);
        }
        session.oldest = 0;
        h.ec->updateEnginesOldestTimeStamps();
    }
    // Live at t seconds with a pass there.
    void at(double seconds)
    {
        h.frame(int64_t(std::llround(seconds * 25)));
        h.ticks();
    }
    QList<ClipMarkerInfoRef> entries() const { return session.document.clipsAndMarkers(); }
    double request() const { return h.ec->engineControllerTimeStampToRequestToInputEngines(); }

    Harness h;
    CommandsSession session;
    std::vector<CommandInput*> inputs;
};

} // namespace

TEST(EngineCommands, MarkingInAndOutMakesOneClipOrKeepsTheLastPoint)
{
    using Step = std::pair<char, double>; // 'I' or 'O' at seconds
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::pair<double, double>> inDocument;
        std::optional<std::pair<double, double>> inCreation;
    } table[] = {
        {"in 10, out 15", {{'I', 10}, {'O', 15}}, {{10, 15}}, std::nullopt},
        {"out 15, in 20", {{'O', 15}, {'I', 20}}, {}, std::pair{20.0, -1.0}},
        {"in marked again moves it", {{'I', 10}, {'I', 12}, {'O', 15}}, {{12, 15}}, std::nullopt},
        {"out first, then in", {{'O', 15}, {'O', 16}, {'I', 10}}, {{10, 16}}, std::nullopt},
        {"in 10, out 8", {{'I', 10}, {'O', 12}, {'I', 20}, {'O', 18}}, {{10, 12}}, std::pair{-1.0, 18.0}},
    };
    for (const auto& row : table) {
        Commands c;
        double t = 0;
        for (const auto& [point, seconds] : row.steps) {
            // The clock only moves forward: an earlier time is marked from the play head paused
            // and moved back there.
            if (seconds > t) {
                c.at(seconds);
                t = seconds;
            } else {
                c.h.ec->setPlaybackRate(0);
                c.h.ec->gotoTime(seconds);
                c.at(t += 0.04);
            }
            ASSERT_NEAR(c.h.ec->playHeadTimeStamp(), seconds, 1e-9) << row.name;
            if (point == 'I')
                c.h.ec->markInAtLiveTime(false);
            else
                c.h.ec->markOutAtLiveTime(false);
        }
        const auto entries = c.entries();
        ASSERT_EQ(entries.size(), qsizetype(row.inDocument.size())) << row.name;
        for (size_t i = 0; i < row.inDocument.size(); ++i) {
            EXPECT_NEAR(entries[qsizetype(i)]->inPoint(), row.inDocument[i].first, 1e-9) << row.name;
            EXPECT_NEAR(entries[qsizetype(i)]->outPoint(), row.inDocument[i].second, 1e-9) << row.name;
            EXPECT_EQ(entries[qsizetype(i)]->inPointSMPTETime()->frameNumber(),
                      int32_t(std::llround(row.inDocument[i].first * 25)))
                << row.name;
        }
        const ClipMarkerInfoRef creation = c.h.ec->clipInCreation();
        ASSERT_EQ(bool(creation), row.inCreation.has_value()) << row.name;
        if (creation) {
            EXPECT_NEAR(creation->inPoint(), row.inCreation->first, 1e-9) << row.name;
            EXPECT_NEAR(creation->outPoint(), row.inCreation->second, 1e-9) << row.name;
        }
    }
}

TEST(EngineCommands, ClipToUpdateMovesItsPointsAndMarksCreateNothing)
{
    Commands c;
    c.at(10);
    c.h.ec->markInAtLiveTime(false, QStringLiteral("ID-1"), QStringLiteral("Goal"), true,
                             QStringLiteral("CAM-1"));
    c.at(15);
    c.h.ec->markOutAtLiveTime(false);
    ASSERT_EQ(c.entries().size(), 1);
    const ClipMarkerInfoRef goal = c.entries()[0];
    EXPECT_EQ(goal->name(), "Goal");
    EXPECT_EQ(goal->uniqueID(), "ID-1");
    EXPECT_EQ(goal->defaultInputUniqueID(), "CAM-1");

    c.h.ec->setClipToUpdate(goal);
    c.at(17);
    c.h.ec->markOutAtLiveTime(false);
    c.at(20);
    c.h.ec->markInAtLiveTime(false); // past the out point: the out point moves one frame after it
    EXPECT_EQ(c.entries().size(), 1);
    EXPECT_EQ(c.h.ec->clipInCreation(), nullptr);
    EXPECT_NEAR(goal->inPoint(), 20, 1e-9);
    EXPECT_EQ(goal->outPointSMPTETime()->frameNumber(), 20 * 25 + 1);

    // Completed clips are named uniquely against the document when asked.
    c.h.ec->setClipToUpdate(nullptr);
    c.h.ec->markInAtLiveTime(false, {}, QStringLiteral("Goal"), true);
    c.at(22);
    c.h.ec->markOutAtLiveTime(false, {}, QStringLiteral("Goal"), true);
    ASSERT_EQ(c.entries().size(), 2);
    EXPECT_EQ(c.entries()[1]->name(), "Goal 1");
    EXPECT_NE(c.entries()[1]->uniqueID(), goal->uniqueID());
}

TEST(EngineCommands, MarkersAreNamedMarkerOrUniqueAndAddedOnTheMainQueue)
{
    Commands c;
    c.at(5);
    c.h.ec->addMarkerWithDisplayName(QString(), false, false, engines::ClipMarkerCategoryMarkerName);
    c.h.ec->addMarkerWithDisplayName(QString(), true, false, engines::ClipMarkerCategoryMarkerName);
    c.h.ec->addMarkerWithDisplayName(QStringLiteral("Card"), true, false, QStringLiteral("Debug"));
    EXPECT_EQ(c.entries().size(), 0); // not before the main queue runs
    drainMainQueue();
    const auto entries = c.entries();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0]->name(), "Marker");
    EXPECT_EQ(entries[1]->name(), "Marker 1");
    EXPECT_EQ(entries[2]->name(), "Card");
    EXPECT_TRUE(entries[2]->isDebug());
    for (const auto& e : entries) {
        EXPECT_TRUE(e->isMarker());
        EXPECT_NEAR(e->inPoint(), 5.0, 1e-9);
        EXPECT_EQ(e->outPoint(), e->inPoint());
    }
    EXPECT_EQ(entries[0]->category()->name(), "Marker");
    EXPECT_EQ(c.session.document.lastCreatedMarker(), entries[2]);

    // Unique names take the first free counter, as the string helper does.
    for (const char* taken : {"Marker 3", "Marker 02", "Marker 2x", "Marker 5"}) {
        auto e = std::make_shared<engines::ClipMarkerInfo>();
        e->setName(QString::fromLatin1(taken));
        c.session.document.addClipMarker(e);
    }
    QStringList names;
    for (const auto& e : c.entries())
        names << e->name();
    for (int i = 0; i < 3; ++i)
        c.h.ec->addMarkerWithDisplayName(QString(), true, false, QString());
    drainMainQueue();
    QStringList added;
    for (qsizetype i = 7; i < c.entries().size(); ++i)
        added << c.entries()[i]->name();
    EXPECT_EQ(added, (QStringList{"Marker 2", "Marker 4", "Marker 6"}));
    EXPECT_EQ(generateUniqueDisplayNameForDisplayName("Marker", names, false, " "), "Marker 2");
    for (int i = 0; i < 3; ++i)
        c.session.document.removeClipsAndMarkers({c.entries().back()});

    // From REST on an empty timecode history: time stamp 0, never a crash.
    c.h.ec->addMarkerAtTimeValue(QLNTimeValue(90000, 25, false), QStringLiteral("ID-7"), QString(), false,
                                 engines::ClipMarkerCategoryMarkerName, QStringLiteral("CAM-2"));
    drainMainQueue();
    ASSERT_EQ(c.entries().size(), 8);
    const ClipMarkerInfoRef rest = c.entries().back();
    EXPECT_EQ(rest->uniqueID(), "ID-7");
    EXPECT_EQ(rest->inPoint(), 0.0);
    EXPECT_EQ(rest->defaultInputUniqueID(), "CAM-2");
    EXPECT_EQ(rest->inPointSMPTETime()->frameNumber(), 90000);
}

TEST(EngineCommands, StepsFollowStepInFramesAndPause)
{
    for (const auto& [setting, frames] : {std::pair{0, 1}, {1, 1}, {5, 5}, {-3, 1}}) {
        Commands c;
        c.h.defaults.setValue(engines::StepInFramesKey, setting);
        c.at(20);
        c.h.ec->gotoPreviousFrame();
        EXPECT_EQ(c.h.ec->playbackRate(), 0.0) << setting;
        EXPECT_TRUE(c.h.ec->playingStepByStep()) << setting;
        EXPECT_NEAR(c.h.ec->timecodeOffset(), -0.04 * frames, 1e-9) << setting;
        c.at(20.04);
        EXPECT_FALSE(c.h.ec->playingStepByStep()) << setting; // the pass took the step
        EXPECT_NEAR(c.h.ec->playHeadTimeStamp(), 20.04 - 0.04 * (frames + 1), 1e-9) << setting;
        c.h.ec->gotoNextFrame();
        EXPECT_NEAR(c.h.ec->timecodeOffset(), -0.04, 1e-9) << setting;
    }
}

TEST(EngineCommands, AClipPlaysToItsOutPointAndAMarkerIsNeverKeptToPlay)
{
    Commands c;
    c.at(40);
    auto clip = std::make_shared<engines::ClipMarkerInfo>();
    clip->setInPoint(10, QLNTimeValue(250, 25, false));
    clip->setOutPoint(15, QLNTimeValue(375, 25, false));
    c.session.document.addClipMarker(clip);
    QSignalSpy changes(c.h.ec.get(), &engines::QLNEngineController::clipMarkerToPlayChanged);
    c.h.ec->setClipMarkerToPlay(clip, false, true);
    EXPECT_EQ(c.h.ec->clipMarkerToPlay(), clip);
    EXPECT_NEAR(c.request(), 10.0, 1e-9);
    EXPECT_EQ(c.session.selected, std::vector<ClipMarkerInfoRef>{clip});
    double t = 40;
    for (int i = 0; i < 400 && c.h.ec->playbackRate() != 0; ++i)
        c.at(t += 0.04);
    EXPECT_EQ(c.h.ec->playbackRate(), 0.0);
    EXPECT_EQ(c.h.ec->clipMarkerToPlay(), nullptr);
    EXPECT_NEAR(c.request(), 15.0, 1e-9);
    EXPECT_EQ(changes.count(), 2);
    c.at(t += 0.04);
    EXPECT_NEAR(c.request(), 15.0, 1e-9); // paused there

    // Played again from past its out point, with a pass landing while it is set (the render
    // thread's): the play head is at the in point by then, so the clip is kept and plays to its
    // out point again.
    c.h.ec->gotoTime(16);
    c.at(t += 0.04);
    const QMetaObject::Connection pass = QObject::connect(
        c.h.ec.get(), &engines::QLNEngineController::clipMarkerToPlayChanged, [&] { c.at(t += 0.04); });
    c.h.ec->setClipMarkerToPlay(clip, false);
    QObject::disconnect(pass);
    EXPECT_EQ(c.h.ec->clipMarkerToPlay(), clip);
    c.h.ec->setPlaybackRate(1);
    for (int i = 0; i < 400 && c.h.ec->playbackRate() != 0; ++i)
        c.at(t += 0.04);
    EXPECT_EQ(c.h.ec->clipMarkerToPlay(), nullptr);
    EXPECT_NEAR(c.request(), 15.0, 1e-9);
    changes.clear();

    // A marker moves the play head but is not kept; with a negative rate the play stops first.
    auto marker = std::make_shared<engines::ClipMarkerInfo>();
    marker->setIsMarker(true);
    marker->setInPoint(30, QLNTimeValue(750, 25, false));
    c.h.ec->setPlaybackRate(-1);
    c.h.ec->setClipMarkerToPlay(marker, true);
    EXPECT_EQ(c.h.ec->clipMarkerToPlay(), nullptr);
    EXPECT_EQ(c.h.ec->playbackRate(), 0.0);
    EXPECT_NEAR(c.request(), 30.0, 1e-9);

    // Marker navigation from the play head.
    c.session.document.addClipMarker(marker);
    c.h.ec->gotoTime(35);
    c.h.ec->seekToPreviousMarker();
    EXPECT_NEAR(c.request(), 30.0, 1e-9);
    c.h.ec->gotoTime(5);
    c.h.ec->seekToLastCreatedMarker();
    EXPECT_NEAR(c.request(), 30.0, 1e-9);
    EXPECT_EQ(c.session.selected.back(), marker);
}

// A clip's first frame is shown as many passes as each of its others, at every rate, from live or
// the archive, with or without a wait for the engines: the move to the in point places the next
// pass there, and the wait holds it there.
TEST(EngineCommands, AClipsInPointIsShownAsLongAsItsOtherFramesAtEveryRate)
{
    for (const uint64_t mode : {QLNVantrelSession::Live, QLNVantrelSession::Archive}) {
        for (const double rate : {1.0, 0.5, 0.25}) {
            for (const int waitPasses : {0, 3}) {
                SCOPED_TRACE(QStringLiteral("mode %1 rate %2 wait %3")
                                 .arg(mode)
                                 .arg(rate)
                                 .arg(waitPasses)
                                 .toStdString());
                Commands c;
                c.session.currentMode = mode;
                c.h.ec->setSessionFirstTimeStamp(0);
                c.h.ec->setSessionLastTimeStamp(60);
                c.h.ec->setSessionCurrentTimeStamp(40);
                double t = 40;
                c.at(t);
                auto clip = std::make_shared<engines::ClipMarkerInfo>();
                clip->setInPoint(10, QLNTimeValue(250, 25, false));
                clip->setOutPoint(11, QLNTimeValue(275, 25, false));
                c.inputs[0]->ready = waitPasses == 0;
                const size_t first = c.inputs[0]->requestsCopy().size();
                c.h.ec->setClipMarkerToPlay(clip, false);
                c.h.ec->setPlaybackRate(rate);
                for (int i = 0; i < 200 && c.h.ec->clipMarkerToPlay(); ++i) {
                    c.inputs[0]->ready = i >= waitPasses;
                    c.at(t += 0.04);
                }
                ASSERT_EQ(c.h.ec->clipMarkerToPlay(), nullptr);
                std::map<int64_t, int> shown;
                int held = 0;
                const auto requests = c.inputs[0]->requestsCopy();
                for (size_t i = first; i < requests.size(); ++i) {
                    // The engines' frame of a request: to 4 decimal places of a frame, then down.
                    const int64_t n = int64_t(std::floor(std::round(requests[i].ts * 25 * 1e4) / 1e4));
                    if (requests[i].rate == 0) {
                        EXPECT_TRUE(n == 250 || n == 275) << "a wait pass at " << n;
                        held += n == 250;
                    } else {
                        ++shown[n];
                    }
                }
                EXPECT_EQ(held, waitPasses);
                for (int64_t n = 250; n < 275; ++n)
                    EXPECT_EQ(shown[n], int(std::lround(1 / rate))) << "frame " << n;
            }
        }
    }
}

TEST(EngineCommands, GotoLiveInTheArchiveStopsOnTheLastRecordedTime)
{
    Commands c;
    c.session.currentMode = QLNVantrelSession::Archive;
    c.h.ec->setSessionFirstTimeStamp(2);
    c.h.ec->setSessionLastTimeStamp(100);
    c.h.ec->setSessionCurrentTimeStamp(50);
    c.h.ec->setPlaybackRate(2);
    c.h.ec->gotoLive();
    EXPECT_EQ(c.h.ec->playbackRate(), 0.0);
    EXPECT_EQ(c.h.ec->sessionCurrentTimeStamp(), 100.0);
    EXPECT_TRUE(c.h.ec->playheadAtTheEnd());
    c.h.ec->gotoStart();
    EXPECT_EQ(c.h.ec->sessionCurrentTimeStamp(), 2.0);

    // In and out of the clip in creation, with an offset.
    auto creation = std::make_shared<engines::ClipMarkerInfo>();
    creation->setInPoint(20, std::nullopt);
    creation->setOutPoint(30, std::nullopt);
    c.h.ec->gotoInPoint();
    EXPECT_EQ(c.h.ec->sessionCurrentTimeStamp(), 2.0); // none in creation: nothing
    c.h.ec->setClipInCreation(creation);
    c.h.ec->gotoOutPointUsingOffset(-2);
    EXPECT_EQ(c.h.ec->sessionCurrentTimeStamp(), 28.0);
    c.h.ec->clearIn();
    EXPECT_FALSE(creation->hasInPoint());
}

TEST(EngineCommands, ManualSyncOffsetsFromTheEarliestSyncFrame)
{
    Commands c({"A", "B"});
    c.h.ec->setSyncingReplayInputEngines(true);
    c.inputs[0]->setSyncFrame(c.inputs[0]->frameFor(100.00));
    c.inputs[1]->setSyncFrame(c.inputs[1]->frameFor(100.12));
    c.h.ec->applyInputsSync();
    ASSERT_EQ(c.inputs[0]->offsets.size(), 1u);
    ASSERT_EQ(c.inputs[1]->offsets.size(), 1u);
    EXPECT_NEAR(c.inputs[0]->offsets[0], 0.0, 1e-9);
    EXPECT_NEAR(c.inputs[1]->offsets[0], -0.12, 1e-9);
    EXPECT_FALSE(c.inputs[0]->syncFrame());
    EXPECT_FALSE(c.inputs[1]->syncFrame());
    EXPECT_FALSE(c.h.ec->syncingReplayInputEngines());
    EXPECT_EQ(c.h.log.count(
                  QStringLiteral("QLNEngineController: \"B\" applying offset of -0.120000s -> -3.000000f")),
              1);

    // Cancelling clears the sync frames and applies nothing.
    c.h.ec->setSyncingReplayInputEngines(true);
    c.inputs[0]->setSyncFrame(c.inputs[0]->frameFor(1));
    c.h.ec->cancelInputsSync();
    EXPECT_FALSE(c.inputs[0]->syncFrame());
    EXPECT_EQ(c.inputs[0]->offsets.size(), 1u);
}

TEST(EngineCommands, PausingAndResumingMarkTheInputsThatChanged)
{
    Commands c({"A", "B", "C"});
    c.inputs[2]->recordingStatus = 0; // C does not record: it cannot pause
    for (CommandInput* in : c.inputs)
        in->device = std::make_shared<Device>(in->displayName());
    c.at(8);
    const QList<::QLNVantrelInputEngine*> all{c.inputs[0], c.inputs[1], c.inputs[2]};
    c.h.ec->pauseRecordingForInputEngines(all);
    drainMainQueue();
    ASSERT_EQ(c.entries().size(), 1);
    const ClipMarkerInfoRef paused = c.entries()[0];
    EXPECT_EQ(paused->name(), "Pause Recording \"A\", \"B\"");
    EXPECT_EQ(paused->category()->name(), "Pause Recording");
    EXPECT_TRUE(paused->isMarker());
    EXPECT_EQ(c.h.log.count(QStringLiteral("Pause Recording \"A\", \"B\"")), 1);

    c.h.ec->pauseRecordingForInputEngines(all); // none changes: no marker
    drainMainQueue();
    EXPECT_EQ(c.entries().size(), 1);

    // A resumes, C starts with the session's settings, B without a selected mode is left alone.
    c.inputs[1]->device = std::make_shared<Device>(QStringLiteral("no mode"));
    c.inputs[1]->device.reset();
    c.h.ec->resumeRecordingForInputEngines(all);
    drainMainQueue();
    ASSERT_EQ(c.entries().size(), 2);
    EXPECT_EQ(c.entries()[1]->name(), "Resume Recording \"A\", \"C\"");
    EXPECT_EQ(c.entries()[1]->category()->name(), "Resume Recording");
    EXPECT_EQ(c.inputs[0]->recordingStatus, 1);
    EXPECT_EQ(c.inputs[1]->recordingStatus, 2);
    EXPECT_EQ(c.inputs[2]->started, (QVariantList{QVariantMap{{"destination", 1}}}));
}
