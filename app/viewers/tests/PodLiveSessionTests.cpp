// Pods over a live session: two test-signal inputs recording and a virtual output. Binding moves
// an engine between pods and the session's "VantrelSession.plist" (read by Python's plistlib)
// keeps which pod shows what; the recording state draws the rim; the routing menu lists the
// inputs and players, sends the chosen input's pictures (ffmpeg's decode of its movie, by the
// pull log) and its first item black; reveal shows the recording; the meters of the test tone
// agree with ffmpeg's astats and light the scale's bars.
#include <QFileInfo>
#include <QMenu>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <thread>

#include "app/previews/QLNAVSampleBufferDisplayView.h"
#include "app/viewers/tests/PodTestSupport.h"
#include "engines/testing/ReplaySession.h"
#include "platform/appkit/QLNWorkspace.h"
#include "platform/audio/SyntheticAudioDeviceBackend.h"
#include "platform/testing/PeerTools.h"
#include "platform/testing/Screenshots.h"

namespace
{

QString q(const char* s)
{
    return QString::fromUtf8(s);
}

// The pod's rim as drawn: the colour of a pixel on the left border, halfway down.
QColor rimColour(app::PodViewController& pod)
{
    QImage image(pod.view()->size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    pod.statusBorderColorLayer()->parentWidget()->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.pixelColor(1, image.height() / 2);
}

class PodLiveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!peer::havePrograms({"/usr/bin/python3"}))
            GTEST_SKIP() << "python3 missing";
        ASSERT_TRUE(dir.isValid());
        replay = std::make_unique<e2e::ReplaySession>(dir.path());
        ASSERT_TRUE(replay->loadError().isEmpty()) << replay->loadError().toStdString();
        QString error;
        // 720p: two inputs keep 5 s of live pictures each, and the movies are read back whole.
        ASSERT_TRUE(replay->open(q("720p50"), 2, &error)) << error.toStdString();
        ASSERT_TRUE(replay->record());
        output = replay->addOutput(q("Out 1"), dir.filePath(q("out1.pulls")), replay->inputs.at(0));
        ASSERT_NE(output, nullptr);
        window.setSession(replay->session.get());
        grid.window = &window;
        for (int i = 0; i < 2; ++i) {
            pods.push_back(std::make_unique<app::PodViewController>());
            pods.back()->setDelegate(&grid);
            pods.back()->setPodIndex(quint64(i));
            pods.back()->view()->resize(320, 232);
            pods.back()->view()->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(pods.back()->view()));
        }
    }
    void TearDown() override
    {
        pods.clear();
        replay.reset();
    }
    QVariant savedPodsConfiguration()
    {
        const peer::ToolRun run = peer::runTool(
            q("/usr/bin/python3"), {q("-c"),
                                    q("import plistlib,sys,json; d=plistlib.load(open(sys.argv[1],'rb')); "
                                      "print(json.dumps(d['PodsConfiguration']['PodsEnginesUniqueIDs']))"),
                                    QDir(replay->session->path()).filePath(q("VantrelSession.plist"))});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        return QJsonDocument::fromJson(run.out).toVariant();
    }

    QTemporaryDir dir;
    std::unique_ptr<e2e::ReplaySession> replay;
    ::QLNVantrelWindowController window;
    podtest::CountingGrid grid;
    std::vector<std::unique_ptr<app::PodViewController>> pods;
    e2e::Output* output = nullptr;
};

} // namespace

TEST_F(PodLiveTest, BindingMovesEnginesAndTheSessionKeepsWhichPodShowsWhat)
{
    e2e::Input* in0 = replay->inputs.at(0);
    pods[0]->setEngine(in0, true);
    EXPECT_EQ(in0->pod(), pods[0].get());
    EXPECT_EQ(in0->podIndex(), 0);
    EXPECT_EQ(savedPodsConfiguration(), QVariant(QVariantList{QVariant(q("IN-") + in0->inputUniqueID())}));

    // The same engine again: nothing but the menus.
    pods[0]->setEngine(in0, true);
    EXPECT_EQ(in0->pod(), pods[0].get());

    // Moved to pod 1: pod 0 is emptied first and the session keeps "" for it.
    pods[1]->setEngine(in0, true);
    EXPECT_EQ(pods[0]->engine(), nullptr);
    EXPECT_EQ(in0->podIndex(), 1);
    EXPECT_EQ(savedPodsConfiguration(), QVariant(QVariantList{q(""), q("IN-") + in0->inputUniqueID()}));

    // The source menu lists the enabled inputs and outputs and selects the shown one.
    const QComboBox* menu = pods[1]->selectedEnginePopUpButton();
    QStringList titles;
    for (int i = 0; i < menu->count(); ++i)
        titles << menu->itemText(i);
    EXPECT_EQ(titles.mid(2, 4),
              (QStringList{q("Inputs"), in0->displayName(), replay->inputs.at(1)->displayName(), q("")}));
    EXPECT_EQ(menu->currentText(), in0->displayName());
    EXPECT_TRUE(titles.contains(q("Outputs")));
    EXPECT_TRUE(titles.contains(output->displayName()));
}

TEST_F(PodLiveTest, TheRimFollowsTheRecordingAndASelectedOutputIsBlue)
{
    e2e::Input* in0 = replay->inputs.at(0);
    pods[0]->setEngine(in0, false);
    ASSERT_EQ(in0->status(), 1);
    EXPECT_FALSE(pods[0]->statusBorderColorLayer()->isHidden());
    EXPECT_EQ(pods[0]->statusBorderColorLayer()->borderWidth(), 3);
    EXPECT_EQ(rimColour(*pods[0]), QColor(Qt::red)) << "recording: red, 3 wide";
    Screenshots::save(pods[0]->view()->grab().toImage(), q("pod_recording_input"));
    // The first picture arrives from the render loop.
    ASSERT_TRUE(
        e2e::waitFor([&] { return pods[0]->sampleBufferDisplayView()->copyPixelBuffer() != nullptr; }, 20));

    pods[1]->setEngine(output, false);
    pods[1]->setIsSelected(true);
    EXPECT_EQ(rimColour(*pods[1]), QColor(Qt::blue));
    Screenshots::save(pods[1]->view()->grab().toImage(), q("pod_selected_output"));
    EXPECT_TRUE(pods[1]->statusBorderColorLayer()->isHidden()) << "an output pod has no recording rim";

    // Paused: orange.
    ASSERT_TRUE(in0->pauseRecording());
    ASSERT_TRUE(e2e::waitFor(
        [&] { return pods[0]->statusBorderColorLayer()->borderColor() == QColor(255, 165, 0); }, 20));
    EXPECT_EQ(in0->status(), 2);
    EXPECT_EQ(rimColour(*pods[0]), QColor(255, 165, 0));
    EXPECT_TRUE(pods[0]->showRecordingStatusImageView());
    ASSERT_TRUE(in0->resumeRecording());
    ASSERT_TRUE(e2e::waitFor(
        [&] { return pods[0]->statusBorderColorLayer()->borderColor() == QColor(Qt::red); }, 20));

    // Stopped: no rim, and the end band shows at the newest frame once the recording stopped.
    ASSERT_TRUE(replay->stopRecording());
    ASSERT_TRUE(e2e::waitFor([&] { return pods[0]->statusBorderColorLayer()->isHidden(); }, 20));
    EXPECT_EQ(rimColour(*pods[0]), QColor(Qt::black));
}

TEST_F(PodLiveTest, TheRoutingMenuListsInputsThenPlayersAndItsFirstItemUnroutes)
{
    pods[1]->setEngine(output, false);
    const QComboBox* menu = pods[1]->selectedInputPopUpButton();
    QStringList titles;
    for (int i = 0; i < menu->count(); ++i)
        titles << menu->itemText(i);
    ASSERT_GE(titles.size(), 6);
    EXPECT_EQ(titles[0], q("Select a Source..."));
    EXPECT_EQ(titles[2], q("Inputs"));
    EXPECT_EQ(titles[3], replay->inputs.at(0)->displayName());
    EXPECT_EQ(titles[4], replay->inputs.at(1)->displayName());
    QStringList players;
    replay->session->enumeratePlaylistsPlaybackControllersUsingBlock(
        [&](PlaylistPlaybackController* p, qsizetype, bool&) { players << p->displayName(); });
    EXPECT_EQ(titles.mid(6), players);
    EXPECT_EQ(menu->currentIndex(), 3) << "the routed input is selected";

    // Opening the menu retitles item 0.
    pods[1]->selectedInputPopUpButton()->showPopup();
    EXPECT_EQ(menu->itemText(0), q("<None>"));
    pods[1]->selectedInputPopUpButton()->hidePopup();

    // An input pod's output button routes it to that output.
    pods[0]->setEngine(replay->inputs.at(1), false);
    pods[0]->outputButtonPushed(1);
    EXPECT_EQ(output->inputEngine(), replay->inputs.at(1));
    EXPECT_EQ(menu->currentIndex(), 4) << "the output pod's menu follows its routing";

    pods[1]->selectedInputPopUpButton()->setCurrentIndex(0);
    pods[1]->inputsPopUpButtonPushed();
    EXPECT_EQ(output->inputEngine(), nullptr);
    EXPECT_EQ(output->playlistPlaybackController(), nullptr);
    EXPECT_EQ(menu->currentIndex(), 0);
}

TEST_F(PodLiveTest, TheStartBandShowsAtTheOldestFrameAndTheEndBandOnlyOnceStopped)
{
    e2e::Input* in0 = replay->inputs.at(0);
    pods[0]->setEngine(in0, false);
    // Live while recording: the newest frame is shown, but the end band never while recording.
    ASSERT_TRUE(
        e2e::waitFor([&] { return in0->lastRenderedFrame() && in0->latestWrittenTimeStamp() > 0.5; }, 30));
    e2e::spin(0.5);
    EXPECT_TRUE(pods[0]->movieEndLimitView()->isHidden());
    EXPECT_TRUE(pods[0]->movieStartLimitView()->isHidden());

    // The play head at the start: the oldest recorded frame shows the start band.
    replay->session->engineController().gotoStart();
    EXPECT_TRUE(e2e::waitFor([&] { return !pods[0]->movieStartLimitView()->isHidden(); }, 20));
    EXPECT_TRUE(pods[0]->movieEndLimitView()->isHidden());

    // Stopped and back at live: the newest frame shows the end band.
    ASSERT_TRUE(replay->stopRecording());
    replay->session->engineController().gotoLive();
    EXPECT_TRUE(e2e::waitFor([&] { return !pods[0]->movieEndLimitView()->isHidden(); }, 20));
    EXPECT_TRUE(pods[0]->movieStartLimitView()->isHidden());
}

// The routing menu checked by what the output sends, against ffmpeg's decode of each input's
// movie. The play head rests on a frame older than the inputs' live caches (their last 5 s of
// frames): those are served as captured, before compression, and a frame the play head holds
// keeps that picture, so only a picture read back from the movie can match ffmpeg's decode.
TEST_F(PodLiveTest, TheRoutingMenuSendsTheChosenInputsPictureAndItsFirstItemBlack)
{
    engines::QLNEngineController& ec = replay->clock();
    pods[1]->setEngine(output, false);
    QComboBox* menu = pods[1]->selectedInputPopUpButton();
    ASSERT_EQ(menu->itemText(3), replay->inputs.at(0)->displayName());
    ASSERT_EQ(menu->itemText(4), replay->inputs.at(1)->displayName());
    ASSERT_TRUE(e2e::waitFor([&] { return replay->inputs.at(1)->latestWrittenTimeStamp() > 7.0; }, 90));
    ec.setPlaybackRate(0);
    ec.movePlayHeadByOffset(-6.0);
    ASSERT_TRUE(e2e::waitFor([&] { return !ec.isLive() && ec.playbackRate() == 0; }, 5));
    e2e::spin(0.5);
    const uint64_t shown = uint64_t(std::llround(ec.playHeadTimeStamp() / ec.frameDurationInSeconds()));

    // Each choice of the menu, then a second of what the output sends (from half a second on, once
    // the choice has reached the pulls).
    std::vector<std::pair<int64_t, int64_t>> spans;
    for (const int item : {3, 4, 0}) {
        menu->setCurrentIndex(item);
        pods[1]->inputsPopUpButtonPushed();
        e2e::spin(0.5);
        const int64_t from = e2e::nextStreamTime(output);
        e2e::spin(1.0);
        spans.push_back({from, e2e::nextStreamTime(output)});
    }
    EXPECT_EQ(output->inputEngine(), nullptr);
    replay->stopOutputs();
    ASSERT_TRUE(replay->stopRecording());

    const e2e::MoviePictures pictures = e2e::moviePicturesAt(replay->inputs, shown);
    ASSERT_TRUE(pictures.error.isEmpty()) << pictures.error.toStdString();
    QStringList expected = pictures.md5s;
    const QList<QStringList>& movies = pictures.movies;
    ASSERT_NE(expected[0], expected[1]) << "the two inputs' pictures differ";
    // Black as '2vuy' holds it: U and V 128, Y 16, every pixel.
    const QLNDisplayModeRef mode = replay->session->videoMode();
    const peer::ToolRun black = peer::runTool(
        q("/usr/bin/python3"), {q("-c"),
                                q("import hashlib, sys; print(hashlib.md5(bytes([128, 16]) * "
                                  "(int(sys.argv[1]) * int(sys.argv[2]))).hexdigest())"),
                                QString::number(mode->width()), QString::number(mode->height())});
    ASSERT_EQ(black.exitCode, 0) << black.err.toStdString();
    expected << QString::fromLatin1(black.out.trimmed());

    const std::vector<e2e::Pull> pulls = e2e::readPulls(dir.filePath(q("out1.pulls")));
    for (size_t k = 0; k < spans.size(); ++k) {
        const e2e::PulledPictures shownPulls =
            e2e::pulledPictures(pulls, spans[k].first, spans[k].second, expected[qsizetype(k)], movies);
        EXPECT_GT(shownPulls.pulls, 10) << "choice " << k;
        EXPECT_EQ(shownPulls.matching, shownPulls.pulls)
            << "choice " << k << ": " << shownPulls.matching << " of " << shownPulls.pulls << " pulls show "
            << expected[qsizetype(k)].toStdString() << " at stream time " << shown << "; others "
            << shownPulls.others.join(u' ').toStdString();
    }
}

// The input pod's menu shows the input's recording in the file manager (a recording backend
// here); an output pod has nothing to reveal.
TEST_F(PodLiveTest, RevealShowsTheInputsRecordingAndNothingForAnOutput)
{
    QList<QList<QUrl>> revealed;
    QLNWorkspace::setBackend([&](const QList<QUrl>& urls) { revealed << urls; });
    struct Restore {
        ~Restore() { QLNWorkspace::setBackend({}); }
    } restore;
    e2e::Input* in1 = replay->inputs.at(1);
    pods[0]->setEngine(in1, false);
    pods[1]->setEngine(output, false);
    // The input's reader knows its file once the writer has begun it (later on a loaded machine).
    ASSERT_TRUE(e2e::waitFor([&] { return in1->fileReader() != nullptr; }, 30));
    QMenu* menu = pods[0]->view()->contextMenu();
    emit menu->aboutToShow();
    ASSERT_TRUE(pods[0]->revealInFinderAction()->isEnabled());
    pods[0]->revealInFinderAction()->trigger();
    ASSERT_EQ(revealed.size(), 1);
    ASSERT_EQ(revealed[0].size(), 1);
    const QString file = revealed[0][0].toLocalFile();
    EXPECT_EQ(revealed[0][0], in1->fileReader()->fileURL());
    EXPECT_TRUE(QFileInfo(file).isFile()) << file.toStdString();

    emit pods[1]->view()->contextMenu()->aboutToShow();
    EXPECT_FALSE(pods[1]->revealInFinderAction()->isEnabled());
    pods[1]->revealInFinder();
    EXPECT_EQ(revealed.size(), 1);
}

// Without a sound device the preview's meter measures nothing: the pod's meters then light no
// bar (they showed full scale, 0 dB, for a level never measured).
TEST_F(PodLiveTest, MetersOfALevelNeverMeasuredLightNothing)
{
    e2e::Input* in0 = replay->inputs.at(0);
    app::PodViewController& pod = *pods[0];
    pod.setNumberOfChannelsToDisplay(16);
    pod.setEngine(in0, false);
    const auto& left = pod.leftVuMetersViewController()->vuMeterColorLevelViews();
    ASSERT_EQ(left.size(), 8);
    // Pictures and levels arrive with every pass.
    ASSERT_TRUE(
        e2e::waitFor([&] { return pod.sampleBufferDisplayView()->copyPixelBuffer() != nullptr; }, 20));
    e2e::spin(0.5);
    const std::vector<float> levels = in0->previewViewMeterLevels();
    ASSERT_EQ(levels.size(), 16u);
    if (levels[0] > 0.001f && levels[0] < 0.999f)
        GTEST_SKIP() << "this machine's preview meters the tone";
    for (const float l : levels)
        EXPECT_LT(l, 1e-5f);
    for (const VuMeterColorLevelView* bar : left)
        EXPECT_EQ(bar->litBarCount(bar->frame().height()), 0);
}

// The meters of an input pod over the test tone (a sine at -12 dBFS on every channel), played to a
// sound device whose clock follows the wall clock: the engine's preview levels are ffmpeg's astats
// of the recorded movie's channels (the RMS of the tone), and each bar in the grab lights as many
// bars as the scale gives that level (v = 2^(dB x 0.05), a 2-point bar every 3 points up to v x h).
TEST(PodMeters, TheTestTonesLevelsMatchAstatsAndLightTheBarsOfTheScale)
{
    if (!peer::havePrograms({"ffmpeg"}))
        GTEST_SKIP() << "ffmpeg missing";
    QTemporaryDir dir;
    e2e::ReplaySession replay(dir.path());
    ASSERT_TRUE(replay.loadError().isEmpty()) << replay.loadError().toStdString();
    QString error;
    ASSERT_TRUE(replay.open(q("720p50"), 2, &error)) << error.toStdString();
    auto backend = std::make_shared<SyntheticAudioDeviceBackend>();
    SyntheticAudioDeviceBackend::Device device;
    device.deviceID = 7;
    device.uniqueID = q("synthetic-out");
    device.name = q("Synthetic Output");
    device.outputChannels = 16;
    device.keepOutput = false;
    backend->addDevice(device);
    backend->setDefaultDevice(AudioDeviceBackend::kDefaultOutputDevice, 7);
    e2e::Input* in = replay.inputs.at(0);
    in->audio().setPreviewDeviceBackend(backend);
    ASSERT_TRUE(replay.record());
    std::atomic<bool> running{true}, stop{false};
    std::thread clock([&] {
        const double start = backend->now();
        const auto t0 = std::chrono::steady_clock::now();
        while (!stop.load()) {
            if (running.load())
                backend->advanceTo(
                    start + std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    struct Joiner {
        std::atomic<bool>& stop;
        std::thread& t;
        ~Joiner()
        {
            stop.store(true);
            t.join();
        }
    } joiner{stop, clock};

    podtest::CountingGrid grid;
    app::PodViewController pod;
    pod.setDelegate(&grid);
    pod.setNumberOfChannelsToDisplay(16);
    pod.view()->resize(480, 320);
    pod.view()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pod.view()));
    pod.setEngine(in, false);
    ASSERT_TRUE(e2e::waitFor([&] { return in->latestWrittenTimeStamp() > 3.0; }, 60));

    // The loudest level each channel showed over two seconds.
    std::vector<float> loudest(16, -120.0f);
    for (int n = 0; n < 40; ++n) {
        const std::vector<float> levels = in->previewViewMeterLevelsInDecibels();
        ASSERT_EQ(levels.size(), 16u);
        for (size_t c = 0; c < 16; ++c)
            loudest[c] = std::max(loudest[c], levels[c]);
        e2e::spin(0.05);
    }
    // The device stops between two blocks of the tone (not in a second's silent gap): the levels
    // hold and the pod is given them with each pass.
    std::vector<float> held;
    for (int attempt = 0; attempt < 50; ++attempt) {
        running.store(false);
        e2e::spin(0.2);
        held = in->previewViewMeterLevelsInDecibels();
        if (*std::min_element(held.begin(), held.end()) >
            *std::max_element(loudest.begin(), loudest.end()) - 1)
            break;
        running.store(true);
        e2e::spin(0.07);
    }
    e2e::spin(0.3);
    ASSERT_TRUE(replay.stopRecording());

    // astats of the movie's 16 channels: the RMS over windows of 50 ms, the loudest window's.
    const peer::ToolRun astats =
        peer::runTool(q("ffmpeg"), {q("-hide_banner"), q("-nostdin"), q("-i"),
                                    in->files().recordingFileURL().toLocalFile(), q("-map"), q("0:a:0"),
                                    q("-af"), q("astats=measure_perchannel=RMS_peak:measure_overall=none"),
                                    q("-f"), q("null"), q("-")});
    std::vector<double> theirs;
    static const QRegularExpression re(q("RMS peak dB: (-?[0-9.inf]+)"));
    for (auto it = re.globalMatch(QString::fromUtf8(astats.err)); it.hasNext();)
        theirs.push_back(it.next().captured(1).toDouble());
    ASSERT_EQ(theirs.size(), 16u) << astats.err.toStdString();
    for (size_t c = 0; c < 16; ++c) {
        EXPECT_NEAR(loudest[c], theirs[c], 0.5) << "channel " << c;
        // One block of the tone: a whole number of its periods only by chance.
        EXPECT_NEAR(held[c], theirs[c], 1.0) << "channel " << c << " when the device stopped";
    }

    // The bars as drawn: each bar's lit segments counted in its own picture over black.
    const auto expectedLit = [](double dB, double h) {
        const double v = dB > -120 ? std::clamp(std::pow(2.0, dB * 0.05), 0.0, 1.0) : 0.0;
        int n = 0;
        for (double y = 0; v >= 0.05 && y + 2 < h && v * h >= y + 2; y += 3)
            ++n;
        return n;
    };
    const float low = *std::min_element(held.begin(), held.end());
    const float high = *std::max_element(held.begin(), held.end());
    QList<VuMeterColorLevelView*> bars = pod.leftVuMetersViewController()->vuMeterColorLevelViews();
    bars += pod.rightVuMetersViewController()->vuMeterColorLevelViews();
    ASSERT_EQ(bars.size(), 16);
    for (VuMeterColorLevelView* bar : bars) {
        const double h = bar->frame().height();
        ASSERT_GT(h, 30) << "bars too short to count";
        QImage image(bar->size(), QImage::Format_ARGB32);
        image.fill(Qt::black);
        bar->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        int lit = 0;
        bool inside = false;
        for (int y = image.height() - 1; y >= 0; --y) {
            const QColor c = image.pixelColor(image.width() / 2, y);
            const bool on = std::max({c.red(), c.green(), c.blue()}) > 150;
            lit += on && !inside;
            inside = on;
        }
        EXPECT_GE(lit, expectedLit(low, h)) << "bar " << bars.indexOf(bar) << " of height " << h;
        EXPECT_LE(lit, expectedLit(high, h)) << "bar " << bars.indexOf(bar) << " of height " << h;
        EXPECT_GT(lit, 0);
    }
    Screenshots::save(pod.view()->grab().toImage(), q("pod_meters_test_tone"));
}
