// The main window over a live session: two test-signal inputs recording and a virtual output.
// The window shows the session's title and its inputs pane as the pane shows alone; "i" and "o"
// typed 4 s apart make one clip whose points are the timecodes ffprobe reads from the movies at
// the frames the index ("ts2", read by Python's struct) names; closing while recording (and
// exporting) asks first, and a refusal keeps the session.
#include <QFile>

#include "app/window/tests/WindowTestSupport.h"
#include "engines/clips/ClipMarkersDocument.h"
#include "engines/testing/ReplaySession.h"
#include "platform/testing/Screenshots.h"
#include "session/ui/panes/InputsViewController.h"
#include "session/ui/panes/PaneCellViews.h"

using namespace windowtest;

namespace
{

// An export controller the test says is busy.
class BusyExportController : public MovieExportController
{
public:
    bool hasCurrentSession() const override { return busy; }
    bool busy = false;
};

class LiveFactory : public app::QLNAppObjectFactory
{
public:
    std::unique_ptr<MovieExportController> createMovieExportController() override
    {
        auto made = std::make_unique<BusyExportController>();
        exports = made.get();
        return made;
    }
    static inline BusyExportController* exports = nullptr;
};

class LiveWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!peer::havePrograms({"ffmpeg", "ffprobe", "/usr/bin/python3"}))
            GTEST_SKIP() << "peer programs missing";
        ASSERT_TRUE(dir.isValid());
        replay = std::make_unique<e2e::ReplaySession>(dir.path());
        ASSERT_TRUE(replay->loadError().isEmpty()) << replay->loadError().toStdString();
        QLNSessionObjectFactory::install(std::make_unique<LiveFactory>());
        presenter = QLNScriptedAlertPresenter::install();
        QString error;
        ASSERT_TRUE(replay->open(e2e::recordingModeName(), 2, &error)) << error.toStdString();
        ASSERT_TRUE(replay->record());
        ASSERT_TRUE(replay->addOutput(q("Out 1"), dir.filePath(q("out1.pulls")), replay->inputs.at(0)));
        session().makeWindowController();
        controller = dynamic_cast<app::QLNVantrelWindowController*>(session().windowController());
        ASSERT_NE(controller, nullptr);
        controller->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
        controller->setFocusLocation(QLNFocusLocation::Viewers);
    }
    void TearDown() override
    {
        replay.reset();
        QLNAlertUtilities::setPresenter({});
    }
    QLNVantrelSession& session() const { return *replay->session; }

    QTemporaryDir dir;
    std::unique_ptr<e2e::ReplaySession> replay;
    std::shared_ptr<QLNScriptedAlertPresenter> presenter;
    app::QLNVantrelWindowController* controller = nullptr;
};

InputEngineTableCellView* inputCell(InputsViewController& pane, int row)
{
    return qobject_cast<InputEngineTableCellView*>(
        pane.outlineView()->indexWidget(pane.outlineView()->model()->index(row, 0)));
}

// The row shows its input in use and recording (not paused).
bool showsRecording(InputEngineTableCellView* cell)
{
    return cell && cell->inUse() && !cell->showRecordingStatus() && cell->objectValue() &&
           cell->objectValue()->status() == 1;
}

} // namespace

TEST_F(LiveWindowTest, TheWindowShowsItsTitleAndBothInputsRecordingAsTheirPaneDoesAlone)
{
    EXPECT_EQ(controller->window()->windowTitle(), session().windowTitle());
    EXPECT_FALSE(session().windowTitle().isEmpty());
    InputsViewController* inputs = controller->inputsViewController();
    ASSERT_TRUE(waitFor(
        [&] {
            for (int row = 0; row < 2; ++row) {
                if (!showsRecording(inputCell(*inputs, row)))
                    return false;
            }
            return inputs->outlineView()->model()->rowCount() == 2;
        },
        10));
    QStringList names;
    for (int row = 0; row < 2; ++row)
        names << inputCell(*inputs, row)->displayName();
    EXPECT_EQ(names, (QStringList{q("Test Signal 1"), q("Test Signal 2")}));
    QTest::qWait(200);
    const QImage window = Screenshots::grab(*controller->window());
    ASSERT_FALSE(window.isNull());
    Screenshots::save(window, q("main_window_live"));
    EXPECT_LT(Screenshots::meanLuminance(window), 0.25);

    // The pane inside the window against the same pane on its own, at the same size.
    const QImage inWindow = Screenshots::grab(*inputs);
    InputsViewController alone;
    alone.setVantrelWindowController(controller);
    alone.setSession(&session());
    alone.resize(inputs->size());
    alone.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&alone));
    ASSERT_TRUE(waitFor(
        [&] { return showsRecording(inputCell(alone, 0)) && showsRecording(inputCell(alone, 1)); }, 10));
    QTest::qWait(200);
    const QImage single = Screenshots::grab(alone);
    Screenshots::save(single, q("main_window_inputs_pane_alone"));
    Screenshots::save(inWindow, q("main_window_inputs_pane"));
    EXPECT_GT(Screenshots::psnr(inWindow, single), 30.0);
    alone.windowWillClose();
}

TEST_F(LiveWindowTest, InThenOutTypedFourSecondsApartMakeOneClipAtTheTimecodesThePlayHeadShowed)
{
    auto* document = static_cast<engines::ClipMarkersDocument*>(session().clipsAndMarkersDocument());
    ASSERT_NE(document, nullptr);
    e2e::spin(2.0);
    pressKey(*controller, Qt::Key_I);
    e2e::spin(4.0);
    pressKey(*controller, Qt::Key_O);
    ASSERT_TRUE(waitFor([&] { return document->clipsAndMarkers().size() == 1; }, 10));
    const engines::ClipMarkerInfoRef clip = document->clipsAndMarkers().first();
    ASSERT_TRUE(clip->inPointSMPTETime() && clip->outPointSMPTETime());
    e2e::spin(1.0);
    replay->stopOutputs();
    ASSERT_TRUE(replay->stopRecording());

    const double fd = replay->clock().frameDurationInSeconds();
    const uint64_t in = uint64_t(std::llround(clip->inPoint() / fd)),
                   out = uint64_t(std::llround(clip->outPoint() / fd));
    // A loaded machine's render loop may jump towards live between the keys.
    EXPECT_NEAR(double(out - in) * fd, 4.0, 1.0);
    // Either input's frame of the stream time may be the one the play head showed.
    bool inFound = false, outFound = false;
    for (e2e::Input* e : replay->inputs) {
        QString error;
        const std::vector<e2e::IndexRecord> records =
            e2e::readIndex(e->timeStampedFramesURL().toLocalFile(), &error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        const QString movie = e->recordingFileURL().toLocalFile();
        const QList<qint64> offsets = e2e::packetOffsets(movie);
        const QList<uint32_t> timecodes = e2e::movieTimecodes(movie);
        ASSERT_EQ(timecodes.size(), offsets.size());
        const auto movieTimecodeAt = [&](uint64_t tsFrame) -> std::optional<uint32_t> {
            for (const e2e::IndexRecord& r : records)
                if (r.tsFrame == tsFrame) {
                    const qsizetype frame = offsets.indexOf(r.fileOffset);
                    return frame < 0 ? std::nullopt : std::optional<uint32_t>(timecodes[frame]);
                }
            return std::nullopt;
        };
        inFound |= movieTimecodeAt(in) == uint32_t(clip->inPointSMPTETime()->frameNumber());
        outFound |= movieTimecodeAt(out) == uint32_t(clip->outPointSMPTETime()->frameNumber());
    }
    EXPECT_TRUE(inFound) << "in point timecode " << clip->inPointSMPTETime()->frameNumber();
    EXPECT_TRUE(outFound) << "out point timecode " << clip->outPointSMPTETime()->frameNumber();
}

TEST_F(LiveWindowTest, ClosingWhileRecordingAsksAndARefusalKeepsTheSession)
{
    ASSERT_TRUE(session().hasRecordingEngines());
    presenter->answer(q("Cancel"));
    EXPECT_FALSE(controller->windowShouldClose());
    ASSERT_EQ(presenter->shown().size(), 1);
    EXPECT_EQ(presenter->shown()[0].title, q("Warning!"));
    EXPECT_EQ(presenter->shown()[0].message,
              q("If you quit, recording/playback will stop!\nAre you sure you want to do this?"));
    EXPECT_EQ(presenter->shown()[0].buttonTitles, (QStringList{q("Cancel"), q("Stop Recording")}));

    // Recording and exporting: "Stop Export", then "Cancel" on the second question.
    ASSERT_NE(LiveFactory::exports, nullptr);
    LiveFactory::exports->busy = true;
    presenter->answer(q("Stop Export"));
    presenter->answer(q("Cancel"));
    EXPECT_FALSE(controller->windowShouldClose());
    ASSERT_EQ(presenter->shown().size(), 3);
    EXPECT_EQ(presenter->shown()[1].title, q("Are you sure you want to quit ?"));
    EXPECT_EQ(presenter->shown()[1].buttonTitles, (QStringList{q("Cancel"), q("Stop Export")}));
    EXPECT_EQ(presenter->shown()[2].title, q("Warning!"));
    LiveFactory::exports->busy = false;

    // The window's close button asks the same; the window stays and the inputs record on.
    presenter->answer(q("Cancel"));
    controller->window()->close();
    EXPECT_TRUE(controller->window()->isVisible());
    EXPECT_EQ(session().inputEngines().size(), 2);
    EXPECT_TRUE(session().hasRecordingEngines());
    EXPECT_EQ(replay->inputs.at(0)->status(), 1);
}

TEST_F(LiveWindowTest, AnArchivedSessionRecordedTodayAsksWhetherToResume)
{
    e2e::spin(1.0);
    replay->stopOutputs();
    ASSERT_TRUE(replay->stopRecording());
    session().setMode(QLNVantrelSession::Archive);
    ASSERT_TRUE(session().shouldShowResumeDialog());
    WindowLogLines log;
    for (const QString& answer : {q("Do not resume"), q("Resume")}) {
        const qsizetype before = presenter->shown().size();
        presenter->answer(answer);
        // A window loading for the opened session asks once its loop runs.
        app::QLNVantrelWindowController window(&session());
        window.showWindow();
        ASSERT_TRUE(waitFor([&] { return presenter->shown().size() == before + 1; }, 5));
        const QLNScriptedAlertPresenter::Shown& shown = presenter->shown().last();
        EXPECT_EQ(shown.title, q("Resume Session"));
        EXPECT_EQ(shown.buttonTitles, (QStringList{q("Resume"), q("Do not resume")}));
        EXPECT_EQ(shown.style, QLNAlertUtilities::Warning);
        window.setSession(nullptr);
    }
    QStringList lines;
    for (const auto& [text, level] : log.lines())
        if (level == 2)
            lines << text;
    const QString name = session().sessionDisplayName();
    EXPECT_EQ(lines, (QStringList{q("User chose NOT to resume session \"%1\". Archiving it.").arg(name),
                                  q("RESUMING session \"%1\"").arg(name)}));
    EXPECT_EQ(session().mode(), uint64_t(QLNVantrelSession::Live));
    EXPECT_TRUE(replay->clock().isRunning());
}
