// The main window over a live session: two test-signal inputs recording and a virtual output.
// The window shows the session's title and its inputs pane as the pane shows alone; "i" and "o"
// typed 4 s apart make one clip whose points are the timecodes ffprobe reads from the movies at
// the frames the index ("ts2", read by Python's struct) names; closing while recording (and
// exporting) asks first, and a refusal keeps the session. A desk's wheel steps the play head, and
// a Skaarhoj panel of the test's own on loopback marks in. The session menu pauses and resumes
// the recording, and the audio levels popover shows the pods' meters.
#include <QDirIterator>
#include <QFile>
#include <QMenu>

#include "app/testing/LiveSessionTest.h"
#include "app/viewers/PodsController.h"
#include "app/window/QLNControlStateButton.h"
#include "app/window/tests/WindowTestSupport.h"
#include "control/surfaces/JLCooperSloMoProMapping.h"
#include "control/surfaces/QLNSkaarhojMapping.h"
#include "control/surfaces/tests/SkaarhojPanelPeer.h"
#include "core/text/KeyPathObservation.h"
#include "engines/clips/ClipMarkersDocument.h"
#include "engines/testing/ReplaySession.h"
#include "platform/appkit/QLNPopover.h"
#include "platform/testing/FakeUSBBackend.h"
#include "platform/testing/Screenshots.h"
#include "session/controller/QLNVantrelSessionsController.h"
#include "session/ui/panes/InputsViewController.h"
#include "session/ui/panes/PaneCellViews.h"

using namespace windowtest;

namespace
{

// An export controller the test says is busy.
class BusyExportController : public MovieExportController
{
public:
    // Stands in for a running export: with the flag set, closing the window asks about the export
    // although nothing is being exported.
    bool hasCurrentSession() const override { return busy; }
    bool busy = false;
};

// Gives the window an export controller that the test can switch to busy, and otherwise leaves the
// application's factory as it is.
class LiveFactory : public app::QLNAppObjectFactory
{
public:
    std::unique_ptr<MovieExportController> createMovieExportController() override
    {
        auto made = std::make_unique<BusyExportController>();
        // The pointer is taken before ownership passes to the caller through the returned
        // unique_ptr, and a later call replaces it with the newer controller.
        exports = made.get();
        return made;
    }
    // Borrowed, not owned: it may be used only while the owner of the last controller made is
    // alive. It is static because the factory is handed to install() and the tests keep no pointer
    // to it.
    static inline BusyExportController* exports = nullptr;
};

// Shared start of the tests below: a live session with two inputs recording, an output on it, and
// the main window shown with the focus on its viewers.
class LiveWindowTest : public apptesting::LiveSessionTest
{
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test's body from running, so the bodies can use the
        // session, the replay and the controller without checking that they were set up.
        if (!peer::havePrograms({"ffmpeg", "ffprobe", "/usr/bin/python3"}))
            GTEST_SKIP() << "peer programs missing";
        // The steps build on each other: session, then recording, then the window over it. An
        // ASSERT inside a helper returns only from that helper; ASSERT_NO_FATAL_FAILURE makes
        // SetUp return too, so that no window is shown over a session that failed to open.
        ASSERT_NO_FATAL_FAILURE(openLive(e2e::recordingModeName()));
        ASSERT_NO_FATAL_FAILURE(recordToOutput());
        ASSERT_NO_FATAL_FAILURE(apptesting::showWindowOf(session(), &controller));
        controller->setFocusLocation(QLNFocusLocation::Viewers);
    }
    // The factory must be in place before the window creates its export controller, or
    // LiveFactory::exports stays null and the closing test stops at its assertion.
    void installFactory() override { QLNSessionObjectFactory::install(std::make_unique<LiveFactory>()); }
};

// Gives the row's cell widget, or null when the row does not exist yet, has no widget or holds one
// of another type. showsRecording() accepts the null; code that dereferences the cell directly
// must first have waited for the row.
InputEngineTableCellView* inputCell(InputsViewController& pane, int row)
{
    return qobject_cast<InputEngineTableCellView*>(
        pane.outlineView()->indexWidget(pane.outlineView()->model()->index(row, 0)));
}

// The row shows its input in use and recording (not paused).
bool showsRecording(InputEngineTableCellView* cell)
{
    // Status 1 is an input that records; the pause test below sees it change to 2. The null check
    // comes first because this is polled while the pane is still filling its rows.
    return cell && cell->inUse() && !cell->showRecordingStatus() && cell->objectValue() &&
           cell->objectValue()->status() == 1;
}

} // namespace

TEST_F(LiveWindowTest, TheWindowShowsItsTitleAndBothInputsRecordingAsTheirPaneDoesAlone)
{
    EXPECT_EQ(controller->window()->windowTitle(), session().windowTitle());
    EXPECT_FALSE(session().windowTitle().isEmpty());
    InputsViewController* inputs = controller->inputsViewController();
    // Rows that are not there yet give null cells and so count as not recording, which keeps the
    // poll going. The row count, compared last, also rejects a third row that the loop would not
    // have looked at.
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
    // The cells are dereferenced without a check here, which relies on the wait above having found
    // both rows.
    for (int row = 0; row < 2; ++row)
        names << inputCell(*inputs, row)->displayName();
    EXPECT_EQ(names, (QStringList{q("Test Signal 1"), q("Test Signal 2")}));
    QTest::qWait(200);
    const QImage window = Screenshots::grab(*controller->window());
    ASSERT_FALSE(window.isNull());
    Screenshots::save(window, q("main_window_live"));
    // The window's look is dark: a grab that came out blank and white would be far above this
    // limit.
    EXPECT_LT(Screenshots::meanLuminance(window), 0.25);

    // The pane inside the window against the same pane on its own, at the same size.
    const QImage inWindow = Screenshots::grab(*inputs);
    // A second pane over the same session and window controller, so that both panes draw the same
    // inputs and differ only in where they sit.
    InputsViewController alone;
    alone.setVantrelWindowController(controller);
    alone.setSession(&session());
    // The two grabs are compared pixel by pixel, so the lone pane needs the size that the embedded
    // one got from the window's layout.
    alone.resize(inputs->size());
    alone.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&alone));
    ASSERT_TRUE(waitFor(
        [&] { return showsRecording(inputCell(alone, 0)) && showsRecording(inputCell(alone, 1)); }, 10));
    QTest::qWait(200);
    const QImage single = Screenshots::grab(alone);
    Screenshots::save(single, q("main_window_inputs_pane_alone"));
    Screenshots::save(inWindow, q("main_window_inputs_pane"));
    // A tolerance, not equality, because the grabs are taken at different moments of a running
    // recording. With 8-bit values, 30 dB is a root-mean-square difference of about 8 levels out
    // of 255.
    EXPECT_GT(Screenshots::psnr(inWindow, single), 30.0);
    // The local pane is told that its window closes before it goes out of scope, while the session
    // and the window controller it was given still exist.
    alone.windowWillClose();
}

TEST_F(LiveWindowTest, InThenOutTypedFourSecondsApartMakeOneClipAtTheTimecodesThePlayHeadShowed)
{
    auto* document = static_cast<engines::ClipMarkersDocument*>(session().clipsAndMarkersDocument());
    ASSERT_NE(document, nullptr);
    // Leaves two seconds of recording before the in point, so that the point does not fall at the
    // very start of the movies.
    e2e::spin(2.0);
    pressKey(*controller, Qt::Key_I);
    e2e::spin(4.0);
    pressKey(*controller, Qt::Key_O);
    // The two keys must give one entry together: "o" completes the clip that "i" began. Two
    // separate entries would keep this from becoming true.
    ASSERT_TRUE(waitFor([&] { return document->clipsAndMarkers().size() == 1; }, 10));
    const engines::ClipMarkerInfoRef clip = document->clipsAndMarkers().first();
    ASSERT_TRUE(clip->inPointSMPTETime() && clip->outPointSMPTETime());
    // Records on past the out point, so that its frame is in the movies and the index before the
    // recording stops. Both are read only after that, when nothing more is written to them.
    e2e::spin(1.0);
    replay->stopOutputs();
    ASSERT_TRUE(replay->stopRecording());

    const double fd = replay->clock().frameDurationInSeconds();
    // The points are in seconds of stream time, the index counts frames. Rounding matters because
    // the division can land just below a whole number: with frames of 0.04 s, 2.12 s may come out
    // as 52.9999, which truncation would make 52 instead of 53.
    const uint64_t in = uint64_t(std::llround(clip->inPoint() / fd)),
                   out = uint64_t(std::llround(clip->outPoint() / fd));
    // A loaded machine's render loop may jump towards live between the keys.
    EXPECT_NEAR(double(out - in) * fd, 4.0, 1.0);
    // Either input's frame of the stream time may be the one the play head showed.
    bool inFound = false, outFound = false;
    // Each input has an index and a movie of its own. The results are gathered over both, and a
    // match in one of them is enough for each point.
    for (e2e::Input* e : replay->inputs) {
        QString error;
        const std::vector<e2e::IndexRecord> records =
            e2e::readIndex(e->timeStampedFramesURL().toLocalFile(), &error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        const QString movie = e->files().recordingFileURL().toLocalFile();
        const QList<qint64> offsets = e2e::packetOffsets(movie);
        const QList<uint32_t> timecodes = e2e::movieTimecodes(movie);
        // Offsets and timecodes are parallel lists, one entry per frame of the movie. The lookup
        // below finds a position in the first and uses it in the second, so different lengths
        // would give wrong timecodes or read past the end.
        ASSERT_EQ(timecodes.size(), offsets.size());
        // Goes from a stream frame to the movie's timecode: the index record with that tsFrame
        // gives a byte offset, the offset's place among the packets is the movie frame, and that
        // frame's timecode is the answer. If the record's offset is that of the third packet, the
        // result is timecodes[2].
        const auto movieTimecodeAt = [&](uint64_t tsFrame) -> std::optional<uint32_t> {
            for (const e2e::IndexRecord& r : records)
                if (r.tsFrame == tsFrame) {
                    // indexOf gives -1 when no packet starts at the recorded offset; the frame
                    // then counts as missing instead of being used as an index.
                    const qsizetype frame = offsets.indexOf(r.fileOffset);
                    return frame < 0 ? std::nullopt : std::optional<uint32_t>(timecodes[frame]);
                }
            return std::nullopt;
        };
        // An empty optional never equals a number, so an input without this frame simply adds no
        // match.
        inFound |= movieTimecodeAt(in) == uint32_t(clip->inPointSMPTETime()->frameNumber());
        outFound |= movieTimecodeAt(out) == uint32_t(clip->outPointSMPTETime()->frameNumber());
    }
    EXPECT_TRUE(inFound) << "in point timecode " << clip->inPointSMPTETime()->frameNumber();
    EXPECT_TRUE(outFound) << "out point timecode " << clip->outPointSMPTETime()->frameNumber();
}

TEST_F(LiveWindowTest, ClosingWhileRecordingAsksAndARefusalKeepsTheSession)
{
    ASSERT_TRUE(session().hasRecordingEngines());
    // The answer is queued before the call because windowShouldClose() puts its question and
    // returns the decision in the same call, with no chance to answer in between.
    presenter->answer(q("Cancel"));
    EXPECT_FALSE(controller->windowShouldClose());
    ASSERT_EQ(presenter->shown().size(), 1);
    EXPECT_EQ(presenter->shown()[0].title, q("Warning!"));
    EXPECT_EQ(presenter->shown()[0].message,
              q("If you quit, recording/playback will stop!\nAre you sure you want to do this?"));
    EXPECT_EQ(presenter->shown()[0].buttonTitles, (QStringList{q("Cancel"), q("Stop Recording")}));

    // Recording and exporting: "Stop Export", then "Cancel" on the second question.
    ASSERT_NE(LiveFactory::exports, nullptr);
    // The export question comes before the recording one, and the answers are used in the order
    // they were queued. Agreeing to stop the export is not enough to close: the second question
    // can still refuse.
    LiveFactory::exports->busy = true;
    presenter->answer(q("Stop Export"));
    presenter->answer(q("Cancel"));
    EXPECT_FALSE(controller->windowShouldClose());
    // The presenter keeps what it has shown: one question from the first attempt and two from this
    // one.
    ASSERT_EQ(presenter->shown().size(), 3);
    EXPECT_EQ(presenter->shown()[1].title, q("Are you sure you want to quit ?"));
    EXPECT_EQ(presenter->shown()[1].buttonTitles, (QStringList{q("Cancel"), q("Stop Export")}));
    EXPECT_EQ(presenter->shown()[2].title, q("Warning!"));
    // With the export over, the close button leads to the recording question alone, for which a
    // single answer is queued next.
    LiveFactory::exports->busy = false;

    // The window's close button asks the same; the window stays and the inputs record on.
    presenter->answer(q("Cancel"));
    controller->window()->close();
    EXPECT_TRUE(controller->window()->isVisible());
    // A refused close must leave the session whole: both inputs still there and still recording.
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
    // A precondition: the files were written moments ago, so the session counts as one that can be
    // resumed. Without it no window below would ask.
    ASSERT_TRUE(session().shouldShowResumeDialog());
    WindowLogLines log;
    // The order is needed. "Do not resume" leaves the session an archive, so the second window
    // asks again; "Resume" makes it live, after which there would be no question left to test.
    for (const QString& answer : {q("Do not resume"), q("Resume")}) {
        const qsizetype before = presenter->shown().size();
        // Queued before the window exists, since the question comes from its own start-up once
        // events run.
        presenter->answer(answer);
        // A window loading for the opened session asks once its loop runs.
        app::QLNVantrelWindowController window(&session());
        window.showWindow();
        ASSERT_TRUE(waitFor([&] { return presenter->shown().size() == before + 1; }, 5));
        const QLNScriptedAlertPresenter::Shown& shown = presenter->shown().last();
        EXPECT_EQ(shown.title, q("Resume Session"));
        EXPECT_EQ(shown.buttonTitles, (QStringList{q("Resume"), q("Do not resume")}));
        EXPECT_EQ(shown.style, QLNAlertUtilities::Warning);
        // Detaches this pass's window from the session before the window is destroyed; the session
        // goes on to the next pass.
        window.setSession(nullptr);
    }
    // Only the lines logged at level 2 are kept, so that other messages do not disturb the exact
    // comparison below, which also checks the order of the two choices.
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

// An archive recorded more than a day ago opens without the question, to play back: its clock runs.
TEST_F(LiveWindowTest, AnArchivedSessionRecordedDaysAgoOpensToPlayWithoutAQuestion)
{
    e2e::spin(1.0);
    replay->stopOutputs();
    ASSERT_TRUE(replay->stopRecording());
    // The clock is stopped and seen to stop, so that finding it running later can only come from
    // opening the window.
    replay->clock().stop();
    ASSERT_TRUE(waitFor([&] { return !replay->clock().isRunning(); }, 5));
    session().setMode(QLNVantrelSession::Archive);
    // Two days back is clearly past the limit of a day. The files in all subfolders are changed,
    // since a single one left with today's time could still make the session look recent.
    const QDateTime daysAgo = QDateTime::currentDateTimeUtc().addDays(-2);
    QDirIterator files(session().path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile f(files.next());
        // QFile sets a file's time only while the file is open. Nothing is written, so the
        // contents stay as recorded.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(daysAgo, QFileDevice::FileModificationTime));
    }
    ASSERT_FALSE(session().shouldShowResumeDialog());
    const qsizetype before = presenter->shown().size();
    app::QLNVantrelWindowController window(&session());
    window.showWindow();
    EXPECT_TRUE(waitFor([&] { return replay->clock().isRunning(); }, 5));
    // The clock may start before a question would appear, so a little more time is given before
    // the count is compared.
    e2e::spin(0.2);
    EXPECT_EQ(presenter->shown().size(), before);
    EXPECT_EQ(session().mode(), uint64_t(QLNVantrelSession::Archive));
    window.setSession(nullptr);
}

// The desk's wheel on the live window: a turn back pauses and steps the play head back one frame,
// a turn forward steps it on one frame, as the engine controller shows.
TEST_F(LiveWindowTest, TheDesksWheelStepsThePlayHead)
{
    auto usb = std::make_shared<FakeUSBBackend>();
    JLCooperSloMoProController::Environment e;
    e.backend = usb;
    // Runs delayed work at once, so the desk's controller does not depend on real timers here.
    e.after = [](int, std::function<void()> block) { block(); };
    e.console = [](const QString&) {};
    auto desk = JLCooperSloMoProController::create(e);
    QLNVantrelSessionsController::sharedController().setCurrentSession(&session());
    // The mapping joins the desk to the current session and sends its commands to the set the
    // lambda returns, here the window's controller.
    JLCooperSloMoProMapping mapping(desk.get(), QLNVantrelSessionsController::sharedController(),
                                    [this]() -> QLNOperatorCommandSet* { return controller; });
    usb->attach(FakeUSBBackend::device(q("1-1"), 0x0760, 5));
    ASSERT_TRUE(waitFor([&] { return desk->isReading(); }, 5));
    engines::QLNEngineController& ec = replay->clock();
    // The play head needs recorded frames behind it for the step back, and must start out live so
    // that the wheel's pause can be seen.
    ASSERT_TRUE(waitFor([&] { return ec.isLive() && ec.playHeadTimeStamp() > 1; }, 10));

    usb->push(q("1-1"), QByteArray("\x11\x60\x81\x7F", 4)); // -2: back
    ASSERT_TRUE(waitFor([&] { return !ec.isLive() && ec.playbackRate() == 0; }, 5));
    // Lets the step settle before the position is read; the second wait then shows that it holds
    // exactly.
    QTest::qWait(200);
    const double paused = ec.playHeadTimeStamp();
    QTest::qWait(200);
    EXPECT_EQ(ec.playHeadTimeStamp(), paused); // paused: the play head stays

    usb->push(q("1-1"), QByteArray("\x11\x60\x81\x01", 4)); // +2: on
    ASSERT_TRUE(waitFor([&] { return ec.playHeadTimeStamp() > paused; }, 5));
    // The turn's +2 is not a number of frames: the play head moves by one frame's duration, 0.04 s
    // at 25 frames per second.
    EXPECT_NEAR(ec.playHeadTimeStamp() - paused, ec.frameDurationInSeconds(), 1e-6);
    const std::optional<QLNTimeValue> timecode = ec.playHeadTimecode();
    ASSERT_TRUE(timecode.has_value());
    QTest::qWait(200);
    Screenshots::save(Screenshots::grab(*controller->window()), q("main_window_jlcooper_wheel"));
    std::printf("play head after the wheel: %s\n", qPrintable(timecode->string()));
    // The sessions controller is shared by the whole process and outlives this test's session, so
    // it must not go on pointing at it.
    QLNVantrelSessionsController::sharedController().setCurrentSession(nullptr);
}

TEST_F(LiveWindowTest, ThePanelsMarkInButtonLightsTheInIndicator)
{
    SkaarhojPanelPeer panel;
    // The peer must be listening before the controller is built, because the controller is given
    // the peer's port.
    ASSERT_TRUE(panel.start());
    QLNVantrelSessionsController& sessions = QLNVantrelSessionsController::sharedController();
    sessions.setCurrentSession(&session());
    QLNSkaarhojController skaarhoj(q("127.0.0.1"), panel.port(), nullptr);
    QLNSkaarhojMapping mapping(&skaarhoj, sessions,
                               [this]() -> QLNOperatorCommandSet* { return controller; });
    skaarhoj.start();
    ASSERT_TRUE(waitFor([&] { return skaarhoj.isConnected(); }, 10));
    auto* grid = controller->podsController();
    ASSERT_NE(grid, nullptr);
    ASSERT_TRUE(waitFor([&] { return replay->clock().playHeadTimeStamp() > 1; }, 10));
    // The indicator is off before the press, so the change to 1 below is the button's doing.
    EXPECT_EQ(grid->inPointStatusView()->state(), 0);

    // Down and up together are one full press of the button.
    panel.send("HWC#25=Down\nHWC#25=Up\n");
    ASSERT_TRUE(waitFor([&] { return grid->inPointStatusView()->state() == 1; }, 5));
    // The panel's mark-in lamp lights white with it.
    ASSERT_TRUE(waitFor([&] { return panel.received().contains(q("HWCc#25=255")); }, 5))
        << panel.received().join(u' ').toStdString();
    QTest::qWait(200);
    Screenshots::save(Screenshots::grab(*controller->window()), q("main_window_skaarhoj_mark_in"));
    // The window carries the key paths of the Browser's and the playlist pane's selections.
    for (int path : {9, 11}) {
        // The callback is empty because only the current value matters: a valid one shows that the
        // path resolves from the sessions controller while this session is current.
        KeyPathObserver selection(&sessions, JLCooperSloMoProMapping::observedKeyPaths()[path], {},
                                  [](const KeyPathObserver::Change&) {});
        EXPECT_TRUE(selection.value().isValid()) << path;
    }
    sessions.setCurrentSession(nullptr);
}

TEST_F(LiveWindowTest, TheSessionMenuPausesAndResumesRecordingOnEveryInput)
{
    InputsViewController* inputs = controller->inputsViewController();
    ASSERT_TRUE(waitFor(
        [&] { return showsRecording(inputCell(*inputs, 0)) && showsRecording(inputCell(*inputs, 1)); }, 10));
    // Finds a menu item by the selector name stored on it, which does not depend on its visible
    // title. Null if the menu has no such item.
    const auto item = [&](const char* selector) -> QAction* {
        for (QAction* a : controller->sessionMenu()->actions())
            if (a->property("selectorName").toString() == q(selector))
                return a;
        return nullptr;
    };
    QAction* pause = item("pauseRecordingOnAllInputsMenuItemAction:");
    QAction* resume = item("resumeRecordingOnAllInputsMenuItemAction:");
    ASSERT_TRUE(pause && resume);
    EXPECT_TRUE(controller->validateMenuItem(pause));
    // Resume is available even though nothing is paused yet.
    EXPECT_TRUE(controller->validateMenuItem(resume));
    // The inputs' statuses in session order, read afresh on each call so that the waits below see
    // changes: 1 while recording, 2 while paused.
    const auto statuses = [&] {
        QList<qint64> s;
        for (QLNVantrelInputEngine* e : session().inputEngines())
            s << e->status();
        return s;
    };
    // One marker names both inputs where recording paused, another where it resumed.
    auto* document = dynamic_cast<engines::ClipMarkersDocument*>(session().clipsAndMarkersDocument());
    ASSERT_NE(document, nullptr);
    // Clips share the document with markers and are left out.
    const auto markerNames = [&] {
        QStringList names;
        for (const engines::ClipMarkerInfoRef& e : document->clipsAndMarkers())
            if (e->isMarker())
                names << e->name();
        return names;
    };

    pause->trigger();
    // The engines, the pane's cells and the markers are waited for separately, as they need not
    // change at the same moment.
    ASSERT_TRUE(waitFor([&] { return statuses() == QList<qint64>{2, 2}; }, 10));
    EXPECT_TRUE(waitFor(
        [&] { return !showsRecording(inputCell(*inputs, 0)) && !showsRecording(inputCell(*inputs, 1)); }, 5));
    EXPECT_TRUE(waitFor(
        [&] { return markerNames().contains(q("Pause Recording \"Test Signal 1\", \"Test Signal 2\"")); }, 5))
        << markerNames().join(u'|').toStdString();

    resume->trigger();
    ASSERT_TRUE(waitFor([&] { return statuses() == QList<qint64>{1, 1}; }, 10));
    EXPECT_TRUE(waitFor(
        [&] { return showsRecording(inputCell(*inputs, 0)) && showsRecording(inputCell(*inputs, 1)); }, 5));
    // Two markers in total, one for the pause and one for the resume. A marker for each input
    // would have made four.
    EXPECT_TRUE(waitFor([&] { return markerNames().size() == 2; }, 5))
        << markerNames().join(u'|').toStdString();
}

TEST_F(LiveWindowTest, AChannelButtonOfTheAudioLevelsPopoverShowsAndHidesThePodsMeters)
{
    app::PodsController* grid = controller->podsController();
    // Starts from hidden meters, whatever visibility was in force before, by calling the menu's
    // action with a sender whose tag is 0.
    Tagged hidden(0);
    controller->vuMetersVisibilityMenuItemAction(&hidden);
    // Pods without an engine are skipped. The list is built anew on each call, so it follows pods
    // that gain or lose an engine.
    const auto podsWithEngines = [&] {
        QList<app::PodViewController*> pods;
        for (app::PodViewController* pod : grid->podViewControllers())
            if (pod->engine())
                pods << pod;
        return pods;
    };
    ASSERT_TRUE(waitFor([&] { return podsWithEngines().size() >= 2; }, 10));
    for (app::PodViewController* pod : podsWithEngines())
        EXPECT_FALSE(pod->leftVuMetersViewContainer()->isVisible());

    controller->vuMeterToolBarButton()->click();
    ASSERT_TRUE(controller->audioLevelsPopover()->isVisible());
    QLNControlStateButton* two = nullptr;
    for (QLNControlStateButton* b : controller->vuMetersButtons())
        if (b->tag() == 2)
            two = b;
    ASSERT_NE(two, nullptr);
    QTest::mouseClick(two, Qt::LeftButton);
    // The button's tag becomes both the visibility value and the number of channels shown, and a
    // visibility other than 0 turns the toolbar button on.
    EXPECT_EQ(grid->vuMeterVisibility(), 2);
    EXPECT_EQ(grid->numberOfChannelsToDisplay(), 2);
    EXPECT_EQ(controller->vuMeterToolBarButton()->controlState(), QLNControlStateButton::OnState);
    controller->audioLevelsPopover()->hide();
    for (app::PodViewController* pod : podsWithEngines())
        EXPECT_TRUE(pod->leftVuMetersViewContainer()->isVisible()) << pod->podIndex();
    QTest::qWait(200);
    Screenshots::save(Screenshots::grab(*controller->window()), q("main_window_vu_meters_shown"));

    // The same button again hides them.
    QTest::mouseClick(two, Qt::LeftButton);
    // Clicking the channel count already in force goes back to 0, the value the test began with.
    EXPECT_EQ(grid->vuMeterVisibility(), 0);
    for (app::PodViewController* pod : podsWithEngines())
        EXPECT_FALSE(pod->leftVuMetersViewContainer()->isVisible());
}
