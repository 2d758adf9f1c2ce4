// The Stream Deck keys of the main window over a live session with four test-signal inputs, the
// third disabled, and a virtual output: the output-switch keys count enabled inputs only, route the
// selected output viewer (the output sends the routed input's pictures as ffmpeg decodes its movie)
// and follow the inputs' enabled flags; the playlist keys follow the shown
// playlist; two presses of a named-marker key make two markers whose names the engines make unique.
#include <QDBusConnection>
#include <QFile>

#include "app/application/VantrelApplication.h"
#include "app/browser/ClipsMarkersViewController.h"
#include "app/delegate/QLNStreamDeckProgramEnvironment.h"
#include "app/delegate/QLNVantrelAppDelegate.h"
#include "app/playlists/PlaylistViewController.h"
#include "app/testing/LiveSessionTest.h"
#include "app/viewers/PodViewController.h"
#include "app/viewers/PodsController.h"
#include "app/window/tests/WindowTestSupport.h"
#include "engines/clips/ClipMarkersDocument.h"
#include "engines/testing/ReplaySession.h"
#include "platform/foundation/Resources.h"
#include "platform/testing/FakeHIDBackend.h"
#include "platform/testing/PeerTools.h"
#include "streamdeck/QLNStreamDeckController.h"

using namespace windowtest;

namespace
{

class StreamDeckWindowTest : public apptesting::LiveSessionTest
{
protected:
    void SetUp() override
    {
        QLNStreamDeckController::setHIDBackend(windowTestPads());
        app::QLNStreamDeckProgramEnvironment::startStreamDeck();
        if (deck().isClosed())
            GTEST_SKIP() << "an earlier test closed the pads";
        ASSERT_NO_FATAL_FAILURE(openLive(q("720p50"), 4));
        // Inputs 0, 1 and 3 record; input 2 stays disabled.
        for (int i : {0, 1, 3})
            replay->session->enableInputEngine(replay->inputs.at(size_t(i)), false);
        ASSERT_TRUE(waitFor(
            [&] {
                for (int i : {0, 1, 3})
                    if (replay->inputs.at(size_t(i))->status() != 1)
                        return false;
                return true;
            },
            60));
        ASSERT_FALSE(replay->inputs.at(2)->isEnabled());
        ASSERT_NO_FATAL_FAILURE(addOutput());
        ASSERT_NO_FATAL_FAILURE(apptesting::showWindowOf(session(), &controller));
    }
    static QLNStreamDeckController& deck() { return QLNStreamDeckController::sharedController(); }
    // The status the library holds (and draws) for the declared action.
    static qint32 keyStatus(const char* selectorName, const char* parameter = "")
    {
        for (const auto& a : deck().availableApplicationActions())
            if (a->selectorName == q(selectorName) && a->parameter == q(parameter))
                return a->status;
        return -1;
    }
    bool press(const char* selectorName, const char* parameter)
    {
        return QLNOperatorCommandRegistry::perform(controller, q(selectorName), {q(parameter)});
    }
};

} // namespace

TEST_F(StreamDeckWindowTest, SwitchKeysCountEnabledInputsAndRouteTheSelectedOutputViewer)
{
    const char* sw = "switchSelectedOutputToInputAtIndex:";
    // Three enabled inputs: indexes 0 to 2 find one, 3 none.
    EXPECT_EQ(controller->enabledEngineAtIndex(2), replay->inputs.at(3));
    EXPECT_EQ(controller->enabledEngineAtIndex(3), nullptr);
    controller->updateStreamDeckButtons();
    EXPECT_EQ(keyStatus(sw, "2"), 1);
    EXPECT_EQ(keyStatus(sw, "3"), 0);

    app::PodsController* pods = controller->podsController();
    ASSERT_NE(pods, nullptr);
    app::PodViewController* outputPod = nullptr;
    for (app::PodViewController* pod : pods->podViewControllers())
        if (pod->engine() == output)
            outputPod = pod;
    ASSERT_NE(outputPod, nullptr) << "the grid shows the output";
    // No selected output viewer: nothing is routed.
    outputPod->setIsSelected(false);
    ASSERT_FALSE(outputPod->isSelected());
    ASSERT_TRUE(press(sw, "1"));
    EXPECT_EQ(output->inputEngine(), replay->inputs.at(0));
    outputPod->setIsSelected(true);
    ASSERT_TRUE(outputPod->isSelected());

    // "2" is the third enabled input: the disabled third input does not count.
    const qint64 pullsBefore = QFileInfo(dir.filePath(q("out1.pulls"))).size();
    ASSERT_TRUE(press(sw, "2"));
    EXPECT_EQ(output->inputEngine(), replay->inputs.at(3));
    EXPECT_EQ(outputPod->engine(), output) << "the pod still shows the output";
    // "3" finds no input and changes nothing; a text without a number counts as 0.
    ASSERT_TRUE(press(sw, "3"));
    EXPECT_EQ(output->inputEngine(), replay->inputs.at(3));
    ASSERT_TRUE(press(sw, "first"));
    EXPECT_EQ(output->inputEngine(), replay->inputs.at(0));
    // The output goes on pulling through the switches.
    EXPECT_TRUE(waitFor([&] { return QFileInfo(dir.filePath(q("out1.pulls"))).size() > pullsBefore; }, 10));

    // An input disabled: the keys are refreshed against the new list.
    replay->session->disableInputEngine(replay->inputs.at(1), false, q("test"));
    EXPECT_TRUE(waitFor([&] { return keyStatus(sw, "2") == 0; }, 10)) << keyStatus(sw, "2");
    EXPECT_EQ(keyStatus(sw, "1"), 1);
    replay->session->enableInputEngine(replay->inputs.at(2), false);
    EXPECT_TRUE(waitFor([&] { return keyStatus(sw, "2") == 1; }, 10)) << keyStatus(sw, "2");

    // What the output sends, against ffmpeg's decode of the routed input's movie. The play head
    // rests older than the inputs' 5 s live caches (captured pictures, before compression), so each
    // pull is a picture read back from a movie. Enabled now: inputs 0, 2 and 3.
    engines::QLNEngineController& ec = replay->clock();
    ASSERT_TRUE(waitFor([&] { return replay->inputs.at(3)->latestWrittenTimeStamp() > 7.0; }, 90));
    ec.setPlaybackRate(0);
    ec.movePlayHeadByOffset(-6.0);
    ASSERT_TRUE(waitFor([&] { return !ec.isLive() && ec.playbackRate() == 0; }, 5));
    e2e::spin(0.5);
    const uint64_t shown = uint64_t(std::llround(ec.playHeadTimeStamp() / ec.frameDurationInSeconds()));
    struct Step {
        const char* parameter;
        int input;
    };
    std::vector<std::pair<int64_t, int64_t>> spans;
    const Step steps[] = {{"2", 3}, {"3", 3}, {"0", 0}};
    for (const Step& step : steps) {
        ASSERT_TRUE(press(sw, step.parameter));
        EXPECT_EQ(output->inputEngine(), replay->inputs.at(size_t(step.input))) << step.parameter;
        e2e::spin(0.5);
        const int64_t from = e2e::nextStreamTime(output);
        e2e::spin(1.0);
        spans.push_back({from, e2e::nextStreamTime(output)});
    }
    replay->stopOutputs();
    ASSERT_TRUE(replay->stopRecording());
    const e2e::MoviePictures shownPictures =
        e2e::moviePicturesAt({replay->inputs.at(0), replay->inputs.at(3)}, shown);
    ASSERT_TRUE(shownPictures.error.isEmpty()) << shownPictures.error.toStdString();
    const QStringList& pictures = shownPictures.md5s;
    const QList<QStringList>& movies = shownPictures.movies;
    ASSERT_NE(pictures[0], pictures[1]) << "the two inputs' pictures differ";
    const std::vector<e2e::Pull> pulls = e2e::readPulls(dir.filePath(q("out1.pulls")));
    for (size_t k = 0; k < spans.size(); ++k) {
        const QString& expected = pictures[steps[k].input == 0 ? 0 : 1];
        const e2e::PulledPictures sent =
            e2e::pulledPictures(pulls, spans[k].first, spans[k].second, expected, movies);
        EXPECT_GT(sent.pulls, 10) << steps[k].parameter;
        EXPECT_EQ(sent.matching, sent.pulls)
            << "\"" << steps[k].parameter << "\": " << sent.matching << " of " << sent.pulls << " pulls show "
            << expected.toStdString() << " at stream time " << shown << "; others (frames in inputs 0, 3) "
            << sent.others.join(u' ').toStdString();
    }
}

TEST_F(StreamDeckWindowTest, PlaylistKeysFollowTheShownPlaylistAndMarkKeysMakeUniqueMarkers)
{
    app::PlaylistViewController* pane = controller->playlistViewController();
    ASSERT_NE(pane, nullptr);
    QLNVantrelSession& session = *replay->session;
    while (session.playlistsCount() < 2)
        ASSERT_NE(session.addNewPlaylist(), nullptr);
    ASSERT_TRUE(waitFor([&] { return pane->currentPlaylist() != nullptr; }, 5));
    pane->setCurrentPlaylist(dynamic_cast<engines::Playlist*>(session.playlistAtIndex(0)));

    // The first playlist shown: "previous" is dimmed and does nothing, "next" is available.
    EXPECT_EQ(keyStatus("streamDeckShowPreviousPlaylist"), 0);
    EXPECT_EQ(keyStatus("streamDeckShowNextPlaylist"), 1);
    EXPECT_EQ(keyStatus("streamDeckCreateNewPlaylist"), 1);
    ASSERT_TRUE(QLNOperatorCommandRegistry::perform(controller, q("streamDeckShowPreviousPlaylist")));
    EXPECT_EQ(pane->currentPlaylist(), session.playlistAtIndex(0));

    // On to the last: the keys turn round as the pane's selection changes.
    const qsizetype count = session.playlistsCount();
    for (qsizetype i = 1; i < count; ++i)
        ASSERT_TRUE(QLNOperatorCommandRegistry::perform(controller, q("streamDeckShowNextPlaylist")));
    EXPECT_EQ(pane->currentPlaylist(), session.playlistAtIndex(count - 1));
    EXPECT_EQ(keyStatus("streamDeckShowPreviousPlaylist"), 1);
    EXPECT_EQ(keyStatus("streamDeckShowNextPlaylist"), 0);
    ASSERT_TRUE(QLNOperatorCommandRegistry::perform(controller, q("streamDeckShowNextPlaylist")));
    EXPECT_EQ(pane->currentPlaylist(), session.playlistAtIndex(count - 1));

    // A new playlist is added, shown, and is the last.
    ASSERT_TRUE(QLNOperatorCommandRegistry::perform(controller, q("streamDeckCreateNewPlaylist")));
    ASSERT_EQ(session.playlistsCount(), count + 1);
    EXPECT_NE(pane->currentPlaylist(), nullptr);
    EXPECT_TRUE(pane->isShowingLastPlaylist());
    EXPECT_FALSE(pane->isShowingFirstPlaylist());
    EXPECT_EQ(keyStatus("streamDeckShowNextPlaylist"), 0);
    EXPECT_EQ(keyStatus("streamDeckShowPreviousPlaylist"), 1);

    // Two presses of one named-marker key: two markers of that name, made unique.
    auto* document = dynamic_cast<engines::ClipMarkersDocument*>(session.clipsAndMarkersDocument());
    ASSERT_NE(document, nullptr);
    const qsizetype before = document->count();
    EXPECT_EQ(keyStatus("mark:", "Highlight"), 1);
    ASSERT_TRUE(press("mark:", "Highlight"));
    ASSERT_TRUE(press("mark:", "Highlight"));
    ASSERT_TRUE(waitFor([&] { return document->count() == before + 2; }, 10));
    QStringList names;
    for (const auto& entry : document->clipsAndMarkers())
        if (entry && entry->name().startsWith(q("Highlight")))
            names << entry->name();
    ASSERT_EQ(names.size(), 2) << names.join(u',').toStdString();
    EXPECT_TRUE(names.at(0).startsWith(q("Highlight"))) << names.join(u',').toStdString();
    EXPECT_TRUE(names.at(1).startsWith(q("Highlight"))) << names.join(u',').toStdString();
    EXPECT_NE(names.at(0), names.at(1));
}

// The program's delegate drives a Classic on its "Main" page: the mark-in key and then the mark-out
// key make one clip, which the Browser shows; the key images the pad was sent decode with Python's
// PIL to the colours of the program's key images.
TEST_F(StreamDeckWindowTest, MarkKeysOnAPadMakeAClipTheBrowserShowsAndTheKeyImagesDecode)
{
    if (!peer::havePrograms({"/usr/bin/python3"}))
        GTEST_SKIP() << "python3 missing";
    app::QLNVantrelAppDelegate::Environment quiet;
    quiet.systemBus = QDBusConnection(q("no-such-bus"));
    quiet.startCrashReporter = false;
    app::QLNVantrelAppDelegate delegate(*app::VantrelApplication::sharedApplication(), quiet);
    delegate.customApplicationDidFinishLaunching();
    QLNOperatorCommandRegistry::setFrontCommandSetProvider([this] { return controller; });
    struct Unhook {
        ~Unhook() { QLNOperatorCommandRegistry::setFrontCommandSetProvider({}); }
    } unhook;

    const QString path = q("/dev/fake-deck-window");
    const QByteArray serial = "WINDECK00001";
    UserDefaults::standardUserDefaults().setValue(
        QString::fromLatin1(serial) + q("_Settings"),
        QVariantMap{{q("shouldUse"), true}, {q("actionPageName"), q("Main")}});
    const size_t before = deck().connectedDevices().size();
    windowTestPads()->attach(FakeHIDBackend::device(path, 0x0FD9, 0x60, 0x100, true));
    QByteArray answer(17, '\0');
    answer[0] = 3;
    answer.replace(5, serial.size(), serial);
    windowTestPads()->setFeatureAnswer(path, 3, answer);
    struct Detach {
        QString path;
        ~Detach() { windowTestPads()->detach(path); }
    } detach{path};
    ASSERT_TRUE(waitFor([&] { return deck().connectedDevices().size() > before; }, 5));
    auto pad = deck().connectedDevices().back();
    ASSERT_TRUE(waitFor([&] { return pad->isCaptured() && pad->actionPage(); }, 5));
    ASSERT_TRUE(pad->waitForImageQueue());

    auto* document = dynamic_cast<engines::ClipMarkersDocument*>(replay->session->clipsAndMarkersDocument());
    ASSERT_NE(document, nullptr);
    const qsizetype clipsBefore = document->count();
    auto press = [&](int byteIndex) {
        QByteArray down(16, '\0'), up(16, '\0');
        down[0] = up[0] = 1;
        down[byteIndex] = 1;
        windowTestPads()->push(path, down);
        windowTestPads()->push(path, up);
        windowTestPads()->waitUntilRead(path);
    };
    // Bytes 5 and 4 are the Classic's keys 0 and 1: "Mark In" and "Mark Out" at the live time.
    press(5);
    QTest::qWait(1000);
    press(4);
    ASSERT_TRUE(waitFor([&] { return document->count() == clipsBefore + 1; }, 10));
    QAbstractItemView* browser = controller->clipsMarkersTableView();
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(
        waitFor([&] { return browser->model() && browser->model()->rowCount() == clipsBefore + 1; }, 10));

    // The last image each key was sent: its two parts, the bitmap header in the first.
    auto keyReports = [&](int keyByte) {
        QByteArray first, second;
        for (const FakeHIDBackend::Sent& sent : windowTestPads()->sent(path)) {
            const QByteArray& r = sent.report;
            if (sent.feature || r.size() != 8191 || r[0] != 0x02 || r[5] != char(keyByte))
                continue;
            (r[2] == 0x01 ? first : second) = r;
        }
        return first + second;
    };
    const QString script = q("import io,sys\n"
                             "from PIL import Image\n"
                             "r=open(sys.argv[1],'rb').read()\n"
                             "bmp=r[16:16+54+7749]+r[8191+16:8191+16+7803]\n"
                             "im=Image.open(io.BytesIO(bmp)).convert('RGB')\n"
                             "print(im.size[0],im.size[1],*im.getpixel((5,5)))\n");
    struct Key {
        int reportByte;
        const char* image;
    };
    for (const Key& key : {Key{5, "markInAtLiveTime.png"}, Key{4, "markOutAtLiveTime.png"}}) {
        const QByteArray reports = keyReports(key.reportByte);
        ASSERT_EQ(reports.size(), 2 * 8191) << key.image;
        QFile file(dir.filePath(q("key.reports")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reports);
        file.close();
        const peer::ToolRun run = peer::runTool(q("/usr/bin/python3"), {q("-c"), script, file.fileName()});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QColor expected =
            QImage(pathForResource(q("Stream Deck/Images/") + q(key.image))).pixelColor(5, 5);
        EXPECT_EQ(run.out.trimmed().toStdString(), QStringLiteral("72 72 %1 %2 %3")
                                                       .arg(expected.red())
                                                       .arg(expected.green())
                                                       .arg(expected.blue())
                                                       .toStdString())
            << key.image;
    }
}
