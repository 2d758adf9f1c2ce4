// The viewer grid's transport in the main window over a live session of recording test-signal
// inputs and a virtual output: the play-head, delay and live fields following the engine
// controller, the user timecode, the in and out indicators clicked 4 s apart (the clip read back
// by plistlib, its timecodes those of the frame index "ts2"), typed go-to and jumps, the
// jog/shuttle panel, the viewers' keys as scan-coded key events, drops onto pods and the shared
// pod settings in the defaults file.
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QSlider>
#include <QSplitter>
#include <mutex>

#include "app/testing/LiveSessionTest.h"
#include "app/viewers/PodsController.h"
#include "app/widgets/QLNKeyEventAdapter.h"
#include "app/window/tests/WindowTestSupport.h"
#include "engines/clips/ClipMarkersDocument.h"
#include "engines/testing/ReplaySession.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/Screenshots.h"

using namespace windowtest;

namespace
{

// A key as X11 delivers it: the scan code of a digit (1 to 9, 0 are 10 to 19) and the text.
void sendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers, const QString& text, quint32 scan = 0)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, scan, 0, 0, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, scan, 0, 0, text);
    QApplication::sendEvent(target, &release);
}

void sendDigit(QWidget* target, int digit, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    sendKey(target, Qt::Key_0 + digit, modifiers, QString::number(digit),
            quint32(digit == 0 ? 19 : 9 + digit));
}

class TransportTest : public apptesting::LiveSessionTest
{
protected:
    void open(int inputs, bool record)
    {
        if (!peer::havePrograms({"/usr/bin/python3"}))
            GTEST_SKIP() << "peer programs missing";
        // 720p keeps the pictures the engines hold for read-back to a fraction of 1080p's memory.
        ASSERT_NO_FATAL_FAILURE(openLive(q("720p50"), inputs));
        if (record) {
            ASSERT_NO_FATAL_FAILURE(recordToOutput());
        }
        ASSERT_NO_FATAL_FAILURE(apptesting::showWindowOf(session(), &controller));
        controller->window()->resize(1900, 1000);
        controller->mainSplitView()->setSizes({300, 1300, 300});
        grid = controller->podsController();
        ASSERT_NE(grid, nullptr);
        controller->setFocusLocation(QLNFocusLocation::Viewers);
    }
    void TearDown() override
    {
        LiveSessionTest::TearDown();
        QLNSessionObjectFactory::install(nullptr);
        UserDefaults::standardUserDefaults().setStorePath(QString());
    }
    engines::QLNEngineController& clock() const { return replay->clock(); }
    QString playHeadText() const
    {
        return grid->timeCodeNavigationViewController()->playHeadTimecodeTextField()->text();
    }
    // The shown play-head text's frame number (none for "--:--:--:--").
    std::optional<int32_t> shownFrame() const
    {
        const QLNTimeFormatter& f = session().timeFormatterHHMMSSFFWithoutOffset();
        return QLNTimeValue::frameNumberFromString(playHeadText(), f.framesPerSeconds(), f.dropFrame());
    }
    QVariant plist(const QString& path, const QString& expression) const
    {
        const peer::ToolRun run = peer::runTool(
            q("/usr/bin/python3"), {q("-c"),
                                    q("import plistlib, sys, json; d = plistlib.load(open(sys.argv[1], "
                                      "'rb')); print(json.dumps(%1))")
                                        .arg(expression),
                                    path});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        return QJsonDocument::fromJson(run.out).toVariant();
    }
    QWidget* keyTarget() const
    {
        QWidget* focus = controller->window()->focusWidget();
        return focus ? focus : controller->window();
    }
    int framesPerSecond() const { return int(std::lround(session().videoMode()->frameRate())); }

    app::PodsController* grid = nullptr;
};

class LiveTransportTest : public TransportTest
{
protected:
    void SetUp() override
    {
        open(2, true);
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(
            waitFor([&] { return clock().playHeadTimecode().has_value() && shownFrame().has_value(); }, 20));
    }
};

} // namespace

TEST_F(LiveTransportTest, ThePlayHeadFieldFollowsTheControllerWithinAFrameAndAddsTheUserTimecodeDelay)
{
    // Sampled on the main thread: the shown frame is the controller's or the one before it.
    int samples = 0, within = 0;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 2000) {
        QTest::qWait(7);
        const std::optional<QLNTimeValue> now = clock().playHeadTimecode();
        const std::optional<int32_t> shown = shownFrame();
        ASSERT_TRUE(now && shown);
        ++samples;
        within += std::abs(now->frameNumber() - *shown) <= 1;
    }
    // A loaded machine may hold the main thread back now and then.
    EXPECT_GE(within, samples * 3 / 4) << within << " of " << samples;

    // The operator says the picture shown now is 10:00:00:00: later texts carry that delay.
    ::TimeCodeNavigationViewController* nav = grid->timeCodeNavigationViewController();
    nav->updateUserDefinedMenuItemAction();
    for (char c : std::string("10000000"))
        sendDigit(keyTarget(), c - '0');
    const std::optional<QLNTimeValue> before = clock().playHeadTimecode();
    sendKey(keyTarget(), Qt::Key_Return, Qt::NoModifier, q("\r"));
    ASSERT_TRUE(session().displayUserTimecode());
    const int64_t delay = session().userTimecodeDelayInFrames();
    const int32_t tenHours = 10 * 3600 * framesPerSecond();
    EXPECT_NEAR(double(delay), double(tenHours - before->frameNumber()), 2.0);
    ASSERT_TRUE(waitFor([&] { return shownFrame() && *shownFrame() >= tenHours; }, 5));
    QTest::qWait(500);
    const std::optional<QLNTimeValue> now = clock().playHeadTimecode();
    EXPECT_NEAR(double(*shownFrame()), double(now->frameNumber() + delay), 1.0)
        << playHeadText().toStdString();
    EXPECT_GT(*shownFrame(), tenHours + framesPerSecond() / 4);

    // Off again: the controller's own timecode.
    nav->absoluteTimecodeMenuItemAction();
    QTest::qWait(200);
    EXPECT_NEAR(double(*shownFrame()), double(clock().playHeadTimecode()->frameNumber()), 1.0);
}

TEST_F(LiveTransportTest, DelayLiveAndRemainingFieldsFollowThePlayHead)
{
    // At live: the live plate (inputs are enabled), no delay.
    ASSERT_TRUE(waitFor([&] { return grid->liveField()->isVisible(); }, 10));
    EXPECT_FALSE(grid->delayLabel()->isVisible());
    EXPECT_EQ(grid->delayTextField()->text(), QString());
    e2e::spin(3.0);
    grid->jogShuttleViewController()->jumpPreviewTimeAndReflectInterfaceWithOffset(-2);
    ASSERT_TRUE(waitFor([&] { return grid->delayLabel()->isVisible(); }, 10));
    EXPECT_FALSE(grid->liveField()->isVisible());
    QTest::qWait(300);
    const std::optional<QLNTimeValue> delay = clock().delayTimecode();
    ASSERT_TRUE(delay);
    EXPECT_EQ(grid->delayTextField()->text(), delay->string());
    EXPECT_NEAR(std::fabs(delay->seconds()), 2.0, 0.5);
    EXPECT_EQ(grid->playbackRateTextField()->text(), q("1"));
    EXPECT_TRUE(grid->delayViewContainer()->isVisible());
    EXPECT_FALSE(grid->remainingTimeViewContainer()->isVisible());
    Screenshots::save(Screenshots::grab(*grid->podsAndTimingView()), q("transport_delayed"));
    grid->jogShuttleViewController()->liveButtonPushed();
    ASSERT_TRUE(waitFor([&] { return grid->liveField()->isVisible(); }, 10));
    EXPECT_TRUE(grid->jogShuttleViewController()->liveButton()->isChecked());
}

// Once recorded, the session as an archive: the panel shows the remaining time in place of the
// delay, and the transport's pause and jump move the play head within the recording, the field
// showing the controller's remaining time to the end.
TEST_F(LiveTransportTest, AnArchiveShowsTheRemainingTimeAndItsTransportMovesThePlayHead)
{
    ASSERT_TRUE(waitFor([&] { return replay->inputs.at(1)->latestWrittenTimeStamp() > 6.0; }, 60));
    ASSERT_TRUE(replay->stopRecording());
    session().setMode(QLNVantrelSession::Archive);
    ASSERT_TRUE(waitFor([&] { return grid->remainingTimeViewContainer()->isVisible(); }, 5));
    EXPECT_FALSE(grid->delayViewContainer()->isVisible());

    ::JogShuttleViewController* jog = grid->jogShuttleViewController();
    jog->pausePreview();
    const int fps = framesPerSecond();
    auto remaining = [&] { return clock().remainingTimeTimecode(); };
    ASSERT_TRUE(waitFor([&] { return clock().playbackRate() == 0 && remaining(); }, 10));
    e2e::spin(0.3);
    const int32_t paused = remaining()->frameNumber();
    // An archive opens at its start; 3 s on: 3 s less to the end.
    jog->jumpPreviewTimeWithOffset(3);
    ASSERT_TRUE(
        waitFor([&] { return std::abs(paused - remaining()->frameNumber() - 3 * fps) <= fps / 2; }, 10))
        << remaining()->string().toStdString() << " after " << paused;
    e2e::spin(0.3);
    const std::optional<QLNTimeValue> held = remaining();
    ASSERT_TRUE(held);
    EXPECT_EQ(grid->remainingTimeTextField()->text(), held->string());
    EXPECT_EQ(grid->playbackRateTextField()->text(), q("0"));
    // Playing on, the remaining time runs down.
    jog->playPreview();
    ASSERT_TRUE(
        waitFor([&] { return remaining() && remaining()->frameNumber() < held->frameNumber() - fps; }, 10));
    ASSERT_TRUE(waitFor([&] { return grid->remainingTimeTextField()->text() != held->string(); }, 5));
    Screenshots::save(Screenshots::grab(*grid->podsAndTimingView()), q("transport_archive"));

    session().setMode(QLNVantrelSession::Live);
    ASSERT_TRUE(waitFor([&] { return grid->delayViewContainer()->isVisible(); }, 5));
    EXPECT_FALSE(grid->remainingTimeViewContainer()->isVisible());
}

TEST_F(LiveTransportTest, InThenOutIndicatorsClickedFourSecondsApartMakeOneClipAtTheIndexTimecodes)
{
    auto* document = static_cast<engines::ClipMarkersDocument*>(session().clipsAndMarkersDocument());
    ASSERT_NE(document, nullptr);
    e2e::spin(1.0);
    QTest::mouseClick(grid->inPointStatusView(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return grid->inPointStatusView()->state() == 1; }, 5));
    e2e::spin(4.0);
    QTest::mouseClick(grid->outPointStatusView(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return document->clipsAndMarkers().size() == 1; }, 10));
    // The clip went to the document: the indicators rest again.
    ASSERT_TRUE(waitFor([&] { return grid->inPointStatusView()->state() == 0; }, 5));
    const QString file = QDir(session().path()).filePath(q("Clips and Markers.plist"));
    QVariantList stored;
    ASSERT_TRUE(waitFor(
        [&] {
            stored =
                plist(file, q("[[c['ClipMarkerInPoint'], c['ClipMarkerOutPoint'], c['ClipMarkerInPointTC'], "
                              "c['ClipMarkerOutPointTC']] for c in d]"))
                    .toList();
            return stored.size() == 1;
        },
        20));
    const QVariantList c = stored.first().toList();
    replay->stopOutputs();
    ASSERT_TRUE(replay->stopRecording());
    const double fd = clock().frameDurationInSeconds();
    const uint64_t in = uint64_t(std::llround(c[0].toDouble() / fd)),
                   out = uint64_t(std::llround(c[1].toDouble() / fd));
    EXPECT_NEAR(double(out - in) * fd, 4.0, 1.0);
    bool inFound = false, outFound = false;
    for (e2e::Input* e : replay->inputs) {
        QString error;
        const std::vector<e2e::IndexRecord> records =
            e2e::readIndex(e->timeStampedFramesURL().toLocalFile(), &error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        for (const e2e::IndexRecord& r : records) {
            inFound |= r.tsFrame == in && r.timecode == c[2].toUInt();
            outFound |= r.tsFrame == out && r.timecode == c[3].toUInt();
        }
    }
    EXPECT_TRUE(inFound) << "in " << in << " tc " << c[2].toUInt();
    EXPECT_TRUE(outFound) << "out " << out << " tc " << c[3].toUInt();
}

TEST_F(LiveTransportTest, TypedGoToJumpsAndTheJogShuttlePanelMoveThePlayHead)
{
    const std::optional<QLNTimeValue> start = clock().playHeadTimecode();
    ASSERT_TRUE(start);
    const int fps = framesPerSecond();
    e2e::spin(11.0);
    QWidget* window = controller->window();

    // Recorded 5 s after the start: typed as its label's digits, then Return.
    const QLNTimeValue target(start->frameNumber() + 5 * fps, start->framesPerSecond(), start->isDropFrame());
    std::vector<double> published;
    std::mutex lock;
    QObject scope;
    QObject::connect(
        &clock(), &engines::QLNEngineController::playHeadTimecodeChanged, &scope,
        [&] {
            if (const double t = clock().playHeadTimeStamp(); t > 0) {
                std::lock_guard g(lock);
                published.push_back(t);
            }
        },
        Qt::DirectConnection);
    sendKey(window, Qt::Key_G, Qt::MetaModifier, q("\a"));
    ASSERT_TRUE(grid->timeCodeNavigationViewController()->editingMode()) << "Meta-G opens the entry";
    QString digits = target.string();
    digits.remove(QLatin1Char(':')).remove(QLatin1Char(';'));
    for (QChar ch : std::as_const(digits))
        sendDigit(keyTarget(), ch.digitValue());
    {
        std::lock_guard g(lock);
        published.clear();
    }
    EXPECT_EQ(grid->timeCodeNavigationViewController()->concatenatedNumericKeyDown(), digits);
    sendKey(keyTarget(), Qt::Key_Return, Qt::NoModifier, q("\r"));
    EXPECT_FALSE(grid->timeCodeNavigationViewController()->editingMode());
    // The play head lands on the frame recorded with that timecode.
    const std::optional<QLNTimeValue> recorded =
        clock().timecodeSource().timecodeForTimecodeFrameNumber(uint32_t(target.frameNumber()));
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->frameNumber(), target.frameNumber());
    e2e::spin(1.5);
    {
        std::lock_guard g(lock);
        ASSERT_FALSE(published.empty());
        double nearest = 1e9;
        for (double t : published)
            nearest = std::min(nearest, std::fabs(t - recorded->timestamp()));
        EXPECT_LE(nearest, clock().frameDurationInSeconds() / 2)
            << "the play head never showed " << target.string().toStdString();
    }

    // "+", digits, Return: forward by the typed 2 s (the delay behind live shrinks by that).
    ASSERT_TRUE(controller->isFirstResponder()) << "the window has the keyboard back";
    double before = clock().timecodeOffset();
    sendKey(window, Qt::Key_Plus, Qt::NoModifier, q("+"));
    for (int d : {2, 0, 0})
        sendDigit(keyTarget(), d);
    sendKey(keyTarget(), Qt::Key_Return, Qt::NoModifier, q("\r"));
    EXPECT_NEAR(clock().timecodeOffset() - before, 2.0, 0.05);

    // Escape drops the entry: nothing moves.
    before = clock().timecodeOffset();
    sendKey(window, Qt::Key_Minus, Qt::NoModifier, q("-"));
    sendDigit(keyTarget(), 3);
    const int beeps = ::TimeCodeNavigationViewController::beepCount();
    for (int d : {2, 4, 0, 0, 0, 0, 0, 0})
        sendDigit(keyTarget(), d);
    EXPECT_EQ(::TimeCodeNavigationViewController::beepCount(), beeps + 2) << "a day or more beeps";
    EXPECT_EQ(grid->timeCodeNavigationViewController()->concatenatedNumericKeyDown(), q("3240000"));
    sendKey(keyTarget(), Qt::Key_Escape, Qt::NoModifier, QString(QChar(27)));
    EXPECT_EQ(clock().timecodeOffset(), before);

    // The jog/shuttle panel: back to live, a -10 s jump from its button, rate steps, the shuttle
    // let go.
    ::JogShuttleViewController* jog = grid->jogShuttleViewController();
    jog->liveButtonPushed();
    ASSERT_TRUE(waitFor([&] { return clock().isLive(); }, 5));
    e2e::spin(0.5);
    before = clock().playHeadTimeStamp();
    jog->jumpPreviewTimeAndReflectInterfaceWithOffset(-10);
    EXPECT_NEAR(clock().timecodeOffset(), -10, 0.05);
    ASSERT_TRUE(waitFor(
        [&] { return clock().playHeadTimeStamp() > 0 && clock().playHeadTimeStamp() < before - 5; }, 5));
    // It plays on from there (a loaded machine's wait for the recorded frames holds it a moment).
    EXPECT_GE(clock().playHeadTimeStamp(), before - 10 - 0.1);
    clock().setPlaybackRate(0);
    jog->decreaseRate();
    EXPECT_EQ(clock().playbackRate(), -0.25);
    jog->increaseRate();
    EXPECT_EQ(clock().playbackRate(), 0.25);
    BlackJogShuttleSlider* slider = jog->jogShuttleSlider();
    slider->setSliderDown(true);
    slider->setValue(2 * ::JogShuttleViewController::kSliderScale);
    EXPECT_EQ(clock().playbackRate(), 2);
    ASSERT_TRUE(waitFor([&] { return grid->playbackRateTextField()->text() == q("2"); }, 2));
    Screenshots::save(Screenshots::grab(*jog->view()), q("transport_jog_shuttle"));
    QElapsedTimer t;
    t.start();
    slider->setSliderDown(false);
    EXPECT_EQ(clock().playbackRate(), 0);
    ASSERT_TRUE(waitFor([&] { return slider->value() == 0; }, 2));
    EXPECT_LE(t.elapsed(), 250 + 1000 / fps + 100);
}

TEST_F(LiveTransportTest, ASurfacesTimecodeKeysOpenTypeIntoAndCloseTheEntry)
{
    // What the desks' keypads send through the window's command set.
    QLNOperatorCommandSet& commands = *controller;
    ::TimeCodeNavigationViewController* nav = grid->timeCodeNavigationViewController();
    commands.showGotoTimecodeView();
    ASSERT_TRUE(nav->editingMode());
    for (const char* d : {"1", "2"})
        commands.timecodeNavigationKeyDown(QString::fromLatin1(d), 0);
    commands.timecodeNavigationKeyDown(q("x"), 0); // not a keypad key: ignored
    EXPECT_EQ(nav->concatenatedNumericKeyDown(), q("12"));
    commands.timecodeNavigationKeyDown(QString(), 53); // Escape drops the entry
    EXPECT_FALSE(nav->editingMode());
    commands.timecodeNavigationNextEditionMode(); // none, then go-to: the entry opens again
    EXPECT_TRUE(nav->editingMode());
    commands.timecodeNavigationKeyDown(QString(), 53);
    EXPECT_FALSE(nav->editingMode());
}

TEST_F(LiveTransportTest, DigitsRouteSelectedOutputPodsAndShiftDigitsSelectOnlyOutputPods)
{
    // Two inputs and the output in pods 1 to 3; the output is the selected one.
    ASSERT_TRUE(waitFor(
        [&] {
            const auto& pods = grid->podViewControllers();
            return pods.size() >= 3 && pods[2]->engine() == output && pods[2]->isSelected();
        },
        10));
    QWidget* window = controller->window();
    // The play head rests on a frame older than the inputs' 5 s live caches, so that what the
    // output sends is read back from the movies and can be held against ffmpeg's decode of them.
    ASSERT_TRUE(waitFor([&] { return replay->inputs.at(1)->latestWrittenTimeStamp() > 7.0; }, 90));
    clock().setPlaybackRate(0);
    clock().movePlayHeadByOffset(-6.0);
    ASSERT_TRUE(waitFor([&] { return !clock().isLive() && clock().playbackRate() == 0; }, 5));
    e2e::spin(0.5);
    const uint64_t shown =
        uint64_t(std::llround(clock().playHeadTimeStamp() / clock().frameDurationInSeconds()));
    // Digit 2, then 1: a second of what the output sends after each (from half a second on).
    std::vector<std::pair<int64_t, int64_t>> spans;
    for (const int digit : {2, 1}) {
        sendDigit(window, digit);
        EXPECT_EQ(output->inputEngine(), replay->inputs.at(size_t(digit - 1)));
        e2e::spin(0.5);
        const int64_t from = e2e::nextStreamTime(output);
        e2e::spin(1.0);
        spans.push_back({from, e2e::nextStreamTime(output)});
    }
    // A digit past the session's inputs is used and routes nothing.
    sendDigit(window, 3);
    EXPECT_EQ(output->inputEngine(), replay->inputs.at(0));

    // Shift-2 shows an input: nothing stays selected; Shift-3 selects the output's pod.
    sendDigit(window, 2, Qt::ShiftModifier);
    EXPECT_TRUE(grid->selectedPods().isEmpty());
    sendDigit(window, 3, Qt::ShiftModifier);
    EXPECT_EQ(grid->selectedPods(), QList<app::PodViewController*>{grid->podViewControllers()[2]});
    // Shift and a digit past the pods is no key of the viewers.
    sendDigit(window, 9, Qt::ShiftModifier);
    EXPECT_EQ(grid->selectedPods().size(), 1);
    // Ctrl-Alt-1 (Command-Option) routes the default player; Ctrl-Alt-2 is swallowed.
    PlaylistPlaybackController* player = session().defaultPlaylistPlaybackController();
    ASSERT_NE(player, nullptr);
    sendDigit(window, 2, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(output->playlistPlaybackController(), nullptr);
    sendDigit(window, 1, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(output->playlistPlaybackController(), player);

    // Option-click on the first input's pod routes it to the selected output.
    grid->altClickOnPod(grid->podViewControllers()[0]);
    EXPECT_EQ(output->inputEngine(), replay->inputs.at(0));
    // The pods menu: one item per pod, the engine's name or "Viewer n", the selected one on.
    grid->updatePodSelectionMenu();
    const QList<QAction*> items = grid->podsSelectionMenu()->actions();
    ASSERT_EQ(items.size(), qsizetype(grid->podViewControllers().size()));
    EXPECT_EQ(items[0]->text(), replay->inputs.at(0)->displayName());
    EXPECT_EQ(items[2]->text(), output->displayName());
    EXPECT_EQ(items[3]->text(), q("Viewer 4"));
    EXPECT_EQ(items[1]->shortcut(), QKeySequence(q("2")));
    EXPECT_TRUE(items[2]->isChecked());
    EXPECT_FALSE(items[0]->isChecked());

    // The pull log against ffmpeg: input 2's picture after digit 2, input 1's after digit 1.
    replay->stopOutputs();
    ASSERT_TRUE(replay->stopRecording());
    const e2e::MoviePictures pictures = e2e::moviePicturesAt(replay->inputs, shown);
    ASSERT_TRUE(pictures.error.isEmpty()) << pictures.error.toStdString();
    const QStringList& expected = pictures.md5s;
    const QList<QStringList>& movies = pictures.movies;
    ASSERT_NE(expected[0], expected[1]) << "the two inputs' pictures differ";
    const std::vector<e2e::Pull> log = e2e::readPulls(dir.filePath(q("out1.pulls")));
    for (size_t k = 0; k < spans.size(); ++k) {
        const int digit = k == 0 ? 2 : 1;
        const e2e::PulledPictures got =
            e2e::pulledPictures(log, spans[k].first, spans[k].second, expected[digit - 1], movies);
        EXPECT_GT(got.pulls, 10) << "digit " << digit;
        EXPECT_EQ(got.matching, got.pulls) << "digit " << digit << ": " << got.matching << " of " << got.pulls
                                           << " pulls; others " << got.others.join(u' ').toStdString();
    }
}

// The debug bar follows the engine controller's clock: after a move back its play-head field
// stays behind its now field; while the inputs are synchronised, input pods offer their sync
// frame button, which takes the shown frame and gives it up again.
TEST_F(LiveTransportTest, TheDebugBarFollowsTheClockAndInputPodsOfferASyncFrameWhileSyncing)
{
    ASSERT_TRUE(waitFor(
        [&] {
            const auto& pods = grid->podViewControllers();
            return pods.size() >= 3 && pods[0]->inputEngine() && pods[2]->engine() == output;
        },
        10));
    grid->setShowDebugView(true);
    const QList<QLabel*>& fields = grid->debugFields();
    ASSERT_EQ(fields.size(), 5);
    EXPECT_EQ(fields[4]->objectName(), q("debugViewECPlayHeadAsTC"));
    const QLNTimeFormatter& f = session().timeFormatterHHMMSSFFWithoutOffset();
    auto frameOf = [&](int field) {
        return QLNTimeValue::frameNumberFromString(fields[field]->text(), f.framesPerSeconds(),
                                                   f.dropFrame());
    };
    const double fps = f.framesPerSeconds();
    ASSERT_TRUE(waitFor([&] { return frameOf(1) && frameOf(2) && frameOf(4); }, 5))
        << fields[1]->text().toStdString() << " " << fields[4]->text().toStdString();
    EXPECT_FALSE(fields[0]->text().isEmpty());
    EXPECT_FALSE(fields[3]->text().isEmpty());
    ASSERT_TRUE(waitFor([&] { return replay->inputs.at(0)->latestWrittenTimeStamp() > 5.0; }, 60));
    clock().setPlaybackRate(0);
    clock().movePlayHeadByOffset(-3.0);
    ASSERT_TRUE(waitFor([&] { return !clock().isLive() && clock().playbackRate() == 0; }, 5));
    e2e::spin(0.3);
    const int32_t head = int32_t(std::llround(clock().playHeadTimeStamp() * fps));
    ASSERT_TRUE(waitFor([&] { return frameOf(4) && std::abs(*frameOf(4) - head) <= 1; }, 5))
        << fields[4]->text().toStdString() << " against frame " << head;
    EXPECT_GE(*frameOf(1) - *frameOf(4), int32_t(2.5 * fps)) << "now runs on, 3 s ahead";
    grid->setShowDebugView(false);

    const auto& pods = grid->podViewControllers();
    for (app::PodViewController* pod : pods)
        EXPECT_TRUE(pod->syncFrameButton()->isHidden());
    clock().setSyncingReplayInputEngines(true);
    EXPECT_FALSE(pods[0]->syncFrameButton()->isHidden());
    EXPECT_FALSE(pods[1]->syncFrameButton()->isHidden());
    EXPECT_TRUE(pods[2]->syncFrameButton()->isHidden()) << "an output pod has no sync frame";
    engines::QLNVantrelInputEngine* input = pods[0]->inputEngine();
    ASSERT_TRUE(waitFor([&] { return input->lastRenderedFrame() != nullptr; }, 5));
    QTest::mouseClick(pods[0]->syncFrameButton(), Qt::LeftButton);
    EXPECT_NE(input->syncFrame(), nullptr);
    EXPECT_TRUE(pods[0]->syncFrameButton()->isChecked());
    QTest::mouseClick(pods[0]->syncFrameButton(), Qt::LeftButton);
    EXPECT_EQ(input->syncFrame(), nullptr);
    EXPECT_FALSE(pods[0]->syncFrameButton()->isChecked());
    grid->inputsSyncCancelButtonAction();
    ASSERT_TRUE(waitFor([&] { return pods[0]->syncFrameButton()->isHidden(); }, 5));
}

TEST_F(LiveTransportTest, LettersReachTheWindowControllerOnlyAsTheViewersTableSays)
{
    QWidget* window = controller->window();
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        const char* text;
        QLNFocusLocation expected;
    } cases[] = {
        {Qt::Key_S, Qt::NoModifier, "s", QLNFocusLocation::Inputs},
        {Qt::Key_S, Qt::ShiftModifier, "S", QLNFocusLocation::Viewers},
        {Qt::Key_B, Qt::NoModifier, "b", QLNFocusLocation::Browser},
        {Qt::Key_B, Qt::AltModifier, "b", QLNFocusLocation::Viewers},
        {Qt::Key_P, Qt::NoModifier, "p", QLNFocusLocation::Playlist},
        {Qt::Key_U, Qt::NoModifier, "u", QLNFocusLocation::Outputs},
        {Qt::Key_U, Qt::ControlModifier, "u", QLNFocusLocation::Viewers},
    };
    for (const auto& c : cases) {
        controller->setFocusLocation(QLNFocusLocation::Viewers);
        ASSERT_TRUE(controller->isFirstResponder());
        sendKey(window, c.key, c.modifiers, q(c.text));
        EXPECT_EQ(controller->focusLocation(), c.expected) << c.text << " " << int(c.modifiers);
    }
    // Tab and back-tab move as the window controller's next and previous areas do.
    controller->setFocusLocation(QLNFocusLocation::Viewers);
    controller->nextArea();
    const QLNFocusLocation next = controller->focusLocation();
    controller->setFocusLocation(QLNFocusLocation::Viewers);
    controller->previousArea();
    const QLNFocusLocation previous = controller->focusLocation();
    ASSERT_NE(next, QLNFocusLocation::Viewers);
    ASSERT_NE(previous, QLNFocusLocation::Viewers);
    controller->setFocusLocation(QLNFocusLocation::Viewers);
    sendKey(window, Qt::Key_Tab, Qt::NoModifier, q("\t"));
    EXPECT_EQ(controller->focusLocation(), next);
    controller->setFocusLocation(QLNFocusLocation::Viewers);
    sendKey(window, Qt::Key_Backtab, Qt::ShiftModifier, QString(QChar(25)));
    EXPECT_EQ(controller->focusLocation(), previous);
    // "+" and "-" open the entry in their modes.
    controller->setFocusLocation(QLNFocusLocation::Viewers);
    sendKey(window, Qt::Key_Minus, Qt::NoModifier, q("-"));
    ::TimeCodeNavigationViewController* nav = grid->timeCodeNavigationViewController();
    EXPECT_TRUE(nav->editingMode());
    EXPECT_EQ(nav->operationType(), ::TimeCodeNavigationViewController::JumpBack);
    sendKey(keyTarget(), Qt::Key_Escape, Qt::NoModifier, QString(QChar(27)));
    EXPECT_FALSE(nav->editingMode());
}

TEST_F(LiveTransportTest, SharedPodSettingsGoToTheDefaultsFileAndHeadersNeverStayHidden)
{
    grid->setHeaderAndFooterOverlayVisibility(0);
    ASSERT_TRUE(waitFor([&] { return grid->headerAndFooterOverlayVisibility() == 1; }, 5));
    grid->setNumberOfVuMetersToDisplay(8);
    grid->volumeSlider()->setValue(40);
    grid->setVuMeterVisibility(2);
    for (app::PodViewController* pod : grid->podViewControllers())
        EXPECT_EQ(pod->numberOfChannelsToDisplay(), 8);
    const QString defaults = dir.filePath(q("defaults.plist"));
    ASSERT_TRUE(UserDefaults::standardUserDefaults().synchronize());
    const QVariantList stored =
        plist(defaults,
              q("[d['DetailControlsVisibility'], d['numberOfChannelsToDisplay'], d['podsVolumeSliderValue'], "
                "d['VuMeterVisibility']]"))
            .toList();
    EXPECT_EQ(stored, (QVariantList{1, 8, 0.4, 2}));
}

namespace
{

class DropTest : public TransportTest
{
protected:
    void SetUp() override
    {
        open(3, false);
        if (IsSkipped() || HasFatalFailure())
            return;
        // An output that is not enabled yet, as the outputs list would drag it.
        output = replay->addOutput(q("Out 1"), dir.filePath(q("out1.pulls")), nullptr);
        ASSERT_NE(output, nullptr);
        output->setEnabled(false);
        ASSERT_TRUE(waitFor([&] { return !grid->podViewControllers().empty(); }, 5));
        grid->applyPodsLayout({{q("Layout"), QVariantList{QVariant(QVariantList{1, 1, 1})}}});
        ASSERT_EQ(grid->podViewControllers().size(), 3u);
    }
    static QByteArray xml(const QVariant& v)
    {
        Error e;
        return PropertyList::toXml(v, &e);
    }
    QVariantMap inputItem(int i) const
    {
        return {{q("InputUniqueID"), replay->inputs.at(size_t(i))->inputUniqueID()}};
    }
};

} // namespace

// Three inputs and an output on the second of three pods: the first two inputs fill pods 2 and 3,
// the third input and the output are only enabled, and one of them is then placed in the free
// first pod like any newly enabled engine.
TEST_F(DropTest, ThreeEnginesOnTheSecondOfThreePodsBindTwoAndOnlyEnableTheThird)
{
    ASSERT_GE(replay->inputs.size(), 3u);
    for (e2e::Input* e : replay->inputs)
        e->setEnabled(false);
    for (app::PodViewController* pod : grid->podViewControllers())
        pod->setEngine(nullptr, false);
    QMimeData data;
    data.setData(app::kInputPasteboardType, xml(QVariantList{inputItem(0), q("not a dictionary"),
                                                             QVariantMap{{q("InputUniqueID"), q("nobody")}},
                                                             inputItem(1), inputItem(2)}));
    data.setData(app::kOutputPasteboardType, xml(QVariantMap{{q("uniqueID"), output->outputUniqueID()}}));
    const auto& pods = grid->podViewControllers();
    WindowLogLines log;
    EXPECT_EQ(grid->draggingEnteredWithData(pods[1], &data), Qt::MoveAction);
    EXPECT_FALSE(grid->performDragOperationWithData(pods[1], &data)) << "engine drops answer NO";
    EXPECT_EQ(pods[1]->engine(), replay->inputs.at(0));
    EXPECT_EQ(pods[2]->engine(), replay->inputs.at(1));
    EXPECT_EQ(pods[0]->engine(), nullptr);
    for (e2e::Input* e : replay->inputs)
        EXPECT_TRUE(e->isEnabled());
    EXPECT_TRUE(output->isEnabled());
    // What comes past the last pod is placed like any newly enabled engine: in the free first pod.
    ASSERT_TRUE(waitFor([&] { return pods[0]->engine() != nullptr; }, 10));
    QObject* placed = pods[0]->engine();
    EXPECT_TRUE(placed == replay->inputs.at(2) || placed == output);
    QStringList skipped;
    for (const auto& [text, level] : log.lines())
        if (level == 3 && text.startsWith(q("Viewers:")))
            skipped << text;
    EXPECT_EQ(skipped.size(), 2) << "the string and the unknown ID: " << skipped.join(u'|').toStdString();

    // A pod payload swaps the two pods and tells the session.
    int told = 0;
    ScopedObserver observer(
        NotificationCenter::defaultCenter(),
        NotificationCenter::defaultCenter().addObserver(app::QLNPodEngineSelectionDidChange, nullptr,
                                                        [&](const Notification&) { ++told; }));
    QMimeData swap;
    swap.setData(
        app::kPodSwappingPasteboardDataType,
        xml(QVariantMap{{q("PodIndex"), 2}, {q("InputUniqueID"), q("x")}, {q("OutputUniqueID"), q("")}}));
    told = 0;
    EXPECT_EQ(grid->draggingEnteredWithData(pods[0], &swap), Qt::MoveAction);
    EXPECT_TRUE(grid->performDragOperationWithData(pods[0], &swap));
    EXPECT_GE(told, 1);
    ASSERT_TRUE(waitFor([&] { return !grid->isSwappingPods(); }, 5));
    EXPECT_EQ(grid->podViewControllers()[0]->engine(), replay->inputs.at(1));
    EXPECT_EQ(grid->podViewControllers()[2]->engine(), placed);

    // Bad payloads change nothing: a pod past the count, a list, bytes that are no property list.
    const QList<QObject*> before{grid->podViewControllers()[0]->engine(),
                                 grid->podViewControllers()[1]->engine(),
                                 grid->podViewControllers()[2]->engine()};
    for (const QByteArray& bad :
         {xml(QVariantMap{{q("PodIndex"), 7}}), xml(QVariantList{1}), QByteArray("<plist")}) {
        QMimeData d;
        d.setData(app::kPodSwappingPasteboardDataType, bad);
        EXPECT_FALSE(grid->performDragOperationWithData(grid->podViewControllers()[0], &d))
            << bad.constData();
    }
    EXPECT_EQ(
        (QList<QObject*>{grid->podViewControllers()[0]->engine(), grid->podViewControllers()[1]->engine(),
                         grid->podViewControllers()[2]->engine()}),
        before);
    QMimeData none;
    none.setText(q("text"));
    EXPECT_EQ(grid->draggingEnteredWithData(pods[0], &none), Qt::IgnoreAction);
}

TEST_F(DropTest, WithoutAPlayHeadTimecodeTheUserTimecodeIsNotSetAndThePlayHeadShowsDashes)
{
    // The controller has published nothing yet (nothing records).
    clock().stop();
    ASSERT_TRUE(waitFor([&] { return !clock().isRunning(); }, 5));
    grid->setPlayHeadTimecode(QVariant());
    EXPECT_EQ(playHeadText(), q("--:--:--:--"));
    if (clock().playHeadTimecode())
        GTEST_SKIP() << "the controller published a play-head timecode";
    const int beeps = ::TimeCodeNavigationViewController::beepCount();
    EXPECT_TRUE(grid->setUserTimecode(QLNTimeValue(10 * 3600 * 25, 25, false)));
    EXPECT_EQ(::TimeCodeNavigationViewController::beepCount(), beeps + 1);
    EXPECT_EQ(session().userTimecodeDelayInFrames(), 0);
    EXPECT_FALSE(session().displayUserTimecode());
    // A delay of frame 0 with no enabled input shows neither the live plate nor the delay label.
    grid->setDelayTimecode(QVariant::fromValue(QLNTimeValue(0, 25, false)));
    EXPECT_FALSE(grid->liveField()->isVisible());
    EXPECT_FALSE(grid->delayLabel()->isVisible());
}

TEST_F(DropTest, TheSynchronisationAndDebugBarsSitAboveThePodsAndTheirTransport)
{
    QWidget* view = grid->view();
    const int w = view->width(), h = view->height();
    ASSERT_GT(h, 100);
    EXPECT_EQ(grid->podsAndTimingView()->geometry(), QRect(0, 0, w, h));
    grid->setShowDebugView(true);
    const int d = grid->debugView()->height();
    EXPECT_TRUE(grid->debugView()->isVisible());
    EXPECT_EQ(grid->debugView()->geometry(), QRect(0, 0, w, d));
    EXPECT_EQ(grid->podsAndTimingView()->geometry(), QRect(0, d, w, h - d));
    // The engine controller's sync flag shows the synchronisation bar at once, on top.
    clock().setSyncingReplayInputEngines(true);
    const int y = grid->inputsSynchronisationView()->height();
    EXPECT_TRUE(grid->inputsSynchronisationView()->isVisible());
    EXPECT_EQ(grid->inputsSynchronisationView()->geometry(), QRect(0, 0, w, y));
    EXPECT_EQ(grid->debugView()->geometry(), QRect(0, y, w, d));
    EXPECT_EQ(grid->podsAndTimingView()->geometry(), QRect(0, y + d, w, h - d - y));
    grid->inputsSyncCancelButtonAction();
    ASSERT_TRUE(waitFor([&] { return !grid->inputsSynchronisationView()->isVisible(); }, 5));
    grid->setShowDebugView(false);
    EXPECT_FALSE(grid->debugView()->isVisible());
    EXPECT_EQ(grid->podsAndTimingView()->geometry(), QRect(0, 0, w, h));
}
