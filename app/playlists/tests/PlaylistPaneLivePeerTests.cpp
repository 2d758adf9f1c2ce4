// The playlist pane in the main window over a live session: two test-signal inputs recording, a
// virtual output, two clips added through the Browser and a ProRes movie made by ffmpeg.
// The output pop-up routes the output to the player; played with chain on, the output's pull log
// shows the clips' and the movie's pictures as ffmpeg's framemd5 decodes the sources, frame for
// frame and in order; every 40 ms tick shows the player's times and the bars its progress;
// deleting the playing row cues the new first row, and "<None>" lets the output go.
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include "app/browser/ClipsMarkersViewController.h"
#include "app/playlists/QLNPopUpButton.h"
#include "app/playlists/tests/PlaylistPaneTestSupport.h"
#include "app/testing/LiveSessionTest.h"
#include "app/widgets/PlaybackProgressionView.h"
#include "app/window/QLNVantrelWindowController.h"
#include "engines/clips/ClipMarkerInfo.h"
#include "engines/clips/ClipMarkersDocument.h"
#include "engines/testing/ReplaySession.h"
#include "platform/testing/Screenshots.h"

using namespace panetest;

namespace
{

bool makeWithFFmpeg(const QStringList& args)
{
    const peer::ToolRun r = peer::runTool(q("ffmpeg"), QStringList{"-v", "error", "-y"} + args);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return r.exitCode == 0;
}

// The filled width of a progress bar's picture: the columns of its middle row in the light fill
// rather than the dark track.
int filledWidth(PlaybackProgressionView& bar)
{
    const QImage image = Screenshots::grab(bar);
    if (image.isNull())
        return -1;
    const int y = image.height() / 2;
    int filled = 0;
    for (int x = 0; x < image.width(); ++x)
        filled += qGray(image.pixel(x, y)) > 100;
    return filled;
}

class PlaylistPaneLiveTest : public apptesting::LiveSessionTest
{
protected:
    void SetUp() override
    {
        if (!peer::havePrograms({"ffmpeg", "ffprobe", "/usr/bin/python3"}))
            GTEST_SKIP() << "peer programs missing";
        ASSERT_NO_FATAL_FAILURE(openLive(e2e::recordingModeName()));
        ASSERT_TRUE(replay->record());
        session().createDefaultPlaylist();
        ASSERT_NO_FATAL_FAILURE(addOutput());
        ASSERT_NO_FATAL_FAILURE(apptesting::showWindowOf(session(), &window));
        pane = window->playlistViewController();
        ASSERT_NE(pane, nullptr);
    }

    // A clip of input from seconds after its first written frame, length seconds long, on
    // whole frames of the session.
    engines::ClipMarkerInfoRef clipOf(e2e::Input* input, double after, double length)
    {
        const double fd = replay->clock().frameDurationInSeconds();
        const double in = std::round((input->oldestWrittenTimeStamp() + after) / fd) * fd;
        auto clip = std::make_shared<engines::ClipMarkerInfo>();
        clip->setSession(&session());
        clip->setName(input->displayName());
        clip->setDefaultInputUniqueID(input->inputUniqueID());
        clip->setInPoint(in);
        clip->setOutPoint(in + std::round(length / fd) * fd);
        clip->setDuration(clip->outPoint() - clip->inPoint(), false);
        return clip;
    }

    app::QLNVantrelWindowController* window = nullptr;
    app::PlaylistViewController* pane = nullptr;
};

} // namespace

TEST_F(PlaylistPaneLiveTest, TwoClipsAndAMoviePlayChainedAsFFmpegDecodesTheirSources)
{
    const QLNDisplayModeRef mode = session().videoMode();
    ASSERT_TRUE(mode);
    const QString movie = dir.filePath(q("movie.mov"));
    ASSERT_TRUE(makeWithFFmpeg(
        {"-f", "lavfi", "-i",
         QStringLiteral("testsrc2=size=%1x%2:rate=50").arg(mode->width()).arg(mode->height()), "-frames:v",
         "20", "-c:v", "prores_ks", "-profile:v", "0", "-pix_fmt", "yuv422p10le", movie}));
    // Enough recorded for both clips, and the index of those seconds written.
    ASSERT_TRUE(e2e::waitFor(
        [&] {
            for (e2e::Input* e : replay->inputs)
                if (e->latestWrittenTimeStamp() < e->oldestWrittenTimeStamp() + 4.0 ||
                    e->oldestWrittenTimeStamp() > 1e300)
                    return false;
            return true;
        },
        60));
    const auto clipA = clipOf(replay->inputs.at(0), 1.0, 1.2);
    const auto clipB = clipOf(replay->inputs.at(1), 1.5, 1.0);
    // Added as the Browser adds them: each selected there alone, then added at the end.
    auto* document = dynamic_cast<engines::ClipMarkersDocument*>(session().clipsAndMarkersDocument());
    ASSERT_NE(document, nullptr);
    app::ClipsMarkersViewController* browser = window->clipsMarkersViewController();
    ASSERT_NE(browser, nullptr);
    for (const engines::ClipMarkerInfoRef& clip : {clipA, clipB}) {
        document->addClipMarker(clip);
        ASSERT_TRUE(e2e::waitFor([&] { return browser->rowOfEntry(clip.get()) >= 0; }, 10));
        const int row = browser->rowOfEntry(clip.get());
        browser->tableView()->selectionModel()->select(browser->tableView()->model()->index(row, 0),
                                                       QItemSelectionModel::ClearAndSelect |
                                                           QItemSelectionModel::Rows);
        ASSERT_EQ(browser->selectedClips().size(), 1);
        browser->addClipsAtEndOfPlaylist();
    }
    engines::Playlist* playlist = pane->currentPlaylist();
    ASSERT_NE(playlist, nullptr);
    playlist->addPlaylistItem(std::make_shared<engines::ExternalPlaylistItem>(QUrl::fromLocalFile(movie)));
    ASSERT_EQ(pane->tableModel()->rowCount(), 3);
    const QList<engines::PlaylistItemRef> items = playlist->items();
    EXPECT_EQ(pane->selectedRowIndexes(), QLNIndexSet(1)) << "the clip added last is selected";
    ASSERT_TRUE(e2e::waitFor(
        [&] {
            return std::all_of(items.begin(), items.end(),
                               [](const auto& i) { return i->validationStatus() == 2; });
        },
        60));
    EXPECT_EQ(items[0]->input(), replay->inputs.at(0));
    EXPECT_EQ(items[1]->input(), replay->inputs.at(1));

    // The output pop-up lists the output; choosing it routes the player there.
    QLNPopUpButton* outputs = pane->selectedOutputPopupButton();
    ASSERT_TRUE(e2e::waitFor([&] { return outputs->findText(output->displayName()) >= 2; }, 10));
    pane->outputsPopUpButtonPushed(outputs->findText(output->displayName()));
    engines::PlaylistPlaybackController* player = pane->playlistPlaybackController();
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(player->outputEngine(), output);
    EXPECT_TRUE(pane->playButton()->isEnabled());
    ASSERT_TRUE(e2e::waitFor([&] { return player->enginePlaybackStatus() != 0; }, 30));

    // Each tick: the fields show the player's times, the bars its progress.
    struct Tick {
        QString elapsed, remaining, wantElapsed, wantRemaining;
        double bar, want;
        int filled, width;
    };
    std::vector<Tick> ticks;
    const QLNTimeFormatter& ef = pane->elapsedTimeFormatter();
    const QLNTimeFormatter& rf = pane->remainingTimeFormatter();
    QObject::connect(pane, &app::PlaylistViewController::timingDisplayUpdated, pane, [&] {
        if (!player->isPlayingWithoutBeingPaused())
            return;
        PlaybackProgressionView* bar = pane->playlistProgressionView();
        ticks.push_back({pane->elapsedTimeField()->text(), pane->remainingTimeField()->text(),
                         ef.stringForSeconds(player->elapsedToDisplay()),
                         rf.stringForSeconds(player->remainingToDisplay()), bar->doubleValue(),
                         player->playlistProgress(), ticks.size() % 10 == 0 ? filledWidth(*bar) : -1,
                         bar->width()});
    });

    playlist->setChain(true);
    pane->tableView()->clearSelection();
    pane->playButtonPushed(); // cues the first row
    // Holding the first frame, play resumes (once the engine's hold has settled: a resume that
    // reaches it while the cue is still on its way is lost there).
    ASSERT_TRUE(e2e::waitFor([&] { return player->enginePlaybackStatus() == 5; }, 30));
    e2e::spin(0.5);
    // The pulls so far are the input's and the hold's: the player's run starts after them.
    const size_t pullsBeforePlay = e2e::readPulls(dir.filePath(q("out1.pulls"))).size();
    pane->playButtonPushed();
    const bool ended = e2e::waitFor([&] { return items[2]->playbackStatus() == 4; }, 120);
    ASSERT_TRUE(ended) << "the movie never ended";
    Screenshots::save(Screenshots::grab(*window->window()), q("playlist_pane_played"));
    e2e::spin(0.3);

    ASSERT_GT(ticks.size(), 20u);
    int barsChecked = 0;
    for (const Tick& t : ticks) {
        EXPECT_EQ(t.elapsed, t.wantElapsed);
        EXPECT_EQ(t.remaining, t.wantRemaining);
        EXPECT_LE(t.want, 1.0);
        EXPECT_DOUBLE_EQ(t.bar, std::min(t.want, 1.0));
        if (t.filled >= 0 && t.width > 0) {
            EXPECT_NEAR(t.filled, std::floor(t.bar * t.width), 1.0) << t.want;
            ++barsChecked;
        }
    }
    EXPECT_GT(barsChecked, 1);

    // Deleting the row that plays (holds) cues the new first row.
    pane->selectRowIndexes(QLNIndexSet(2), false);
    pane->removeSelectedPlaylistItems();
    EXPECT_EQ(pane->tableModel()->rowCount(), 2);
    ASSERT_TRUE(e2e::waitFor([&] { return items[0]->playbackStatus() == 3; }, 30));

    // "<None>": the output goes, the buttons go off and the fields show dashes.
    outputs->showPopup();
    EXPECT_EQ(outputs->itemText(0), q("<None>"));
    outputs->hidePopup();
    pane->outputsPopUpButtonPushed(0);
    EXPECT_EQ(player->outputEngine(), nullptr);
    EXPECT_FALSE(pane->playButton()->isEnabled());
    EXPECT_EQ(pane->elapsedTimeField()->text(), q("-- : -- : -- : --"));
    EXPECT_EQ(pane->remainingTimeField()->text(), q("-- : -- : -- : --"));
    Screenshots::save(Screenshots::grab(*window->window()), q("playlist_pane_detached"));

    // The pulls against ffmpeg's decode of the sources.
    replay->stopOutputs();
    ASSERT_TRUE(replay->stopRecording());
    const double fd = replay->clock().frameDurationInSeconds();
    QStringList pictures;
    const std::vector<e2e::Pull> pulls0 = e2e::readPulls(dir.filePath(q("out1.pulls")));
    const std::pair<const engines::ClipMarkerInfo*, e2e::Input*> clips[] = {
        {clipA.get(), replay->inputs.at(0)}, {clipB.get(), replay->inputs.at(1)}};
    for (const auto& [clip, input] : clips) {
        QString error;
        const auto records = e2e::readIndex(input->timeStampedFramesURL().toLocalFile(), &error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        const QString source = input->files().recordingFileURL().toLocalFile();
        const uint64_t in = uint64_t(std::llround(clip->inPoint() / fd)),
                       out = uint64_t(std::llround(clip->outPoint() / fd));
        const QStringList sums = e2e::framemd5(source);
        const e2e::ClipFrames frames =
            e2e::clipFrames(records, sums, e2e::packetOffsets(source), in, out - 1);
        ASSERT_TRUE(frames.error.isEmpty()) << frames.error.toStdString();
        // The player reads the movie from the in point's frame to the out point's, every frame the
        // file holds between them (a slow encoder's repeated frames included).
        const qsizetype from = frames.fileFrames.front(), to = frames.fileFrames.back();
        ASSERT_LE(from, to);
        pictures << sums.mid(from, to - from + 1);
    }
    const QStringList movieFrames = e2e::framemd5(movie);
    ASSERT_EQ(movieFrames.size(), 20);
    pictures << movieFrames;
    // A picture repeated in a row is one step of the walk below.
    pictures.erase(std::unique(pictures.begin(), pictures.end()), pictures.end());
    const std::vector<e2e::Pull> pulls = pulls0;
    // The player holds the first clip's first frame when play is pressed.
    ASSERT_GT(pulls.size(), pullsBeforePlay);
    auto first = std::find_if(pulls.begin() + std::max<qsizetype>(0, qsizetype(pullsBeforePlay) - 1),
                              pulls.end(), [&](const e2e::Pull& p) { return p.picture == pictures[0]; });
    ASSERT_NE(first, pulls.end()) << "the first clip's first frame was never pulled";
    // Each pull shows the picture before again or the next one, to the movie's last frame; where
    // the late device skipped stream times (a loaded machine), as many pictures as it skipped.
    qsizetype at = 0, skipped = 0;
    for (auto p = first + 1; p != pulls.end() && at + 1 < pictures.size(); ++p) {
        if (p->picture == pictures[at])
            continue;
        const qsizetype gap = std::max<qsizetype>(1, qsizetype(p->streamTime - (p - 1)->streamTime));
        qsizetype k = 1;
        while (k <= gap && at + k < pictures.size() && p->picture != pictures[at + k])
            ++k;
        ASSERT_TRUE(k <= gap && at + k < pictures.size())
            << "pull " << (p - pulls.begin()) << " is not picture " << at + 1
            << " nor one the device's skip allows";
        skipped += k - 1;
        at += k;
    }
    EXPECT_EQ(at, pictures.size() - 1) << "every frame of the clips and the movie, in order";
    // Skips only where the device fell behind, never most of the run.
    EXPECT_LT(skipped, pictures.size() / 4);
}

// Ctrl-Alt-right in the table while a 10 s movie plays on the output: the player goes 5 s before
// its end, which the item's elapsed time shows once the engine plays from there.
TEST_F(PlaylistPaneLiveTest, CtrlAltRightGoesFiveSecondsBeforeTheEnd)
{
    const QLNDisplayModeRef mode = session().videoMode();
    ASSERT_TRUE(mode);
    const QString movie = dir.filePath(q("ten.mov"));
    ASSERT_TRUE(makeWithFFmpeg(
        {"-f", "lavfi", "-i",
         QStringLiteral("testsrc2=size=%1x%2:rate=50").arg(mode->width()).arg(mode->height()), "-frames:v",
         "500", "-c:v", "prores_ks", "-profile:v", "0", "-pix_fmt", "yuv422p10le", movie}));
    engines::Playlist* playlist = pane->currentPlaylist();
    ASSERT_NE(playlist, nullptr);
    const auto item = std::make_shared<engines::ExternalPlaylistItem>(QUrl::fromLocalFile(movie));
    playlist->addPlaylistItem(item);
    ASSERT_TRUE(e2e::waitFor([&] { return item->validationStatus() == 2; }, 60));
    ASSERT_NEAR(item->duration(), 10.0, 0.03);
    QLNPopUpButton* outputs = pane->selectedOutputPopupButton();
    ASSERT_TRUE(e2e::waitFor([&] { return outputs->findText(output->displayName()) >= 2; }, 10));
    pane->outputsPopUpButtonPushed(outputs->findText(output->displayName()));
    engines::PlaylistPlaybackController* player = pane->playlistPlaybackController();
    ASSERT_TRUE(e2e::waitFor([&] { return player->enginePlaybackStatus() != 0; }, 30));
    pane->playButtonPushed();
    ASSERT_TRUE(e2e::waitFor([&] { return player->enginePlaybackStatus() == 5; }, 30));
    e2e::spin(0.5);
    pane->playButtonPushed();
    ASSERT_TRUE(
        e2e::waitFor([&] { return item->playbackStatus() == 1 && item->currentPosition() > 0.5; }, 30));
    ASSERT_LT(item->currentPosition(), 4.0);

    window->window()->activateWindow();
    pane->tableView()->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(e2e::waitFor([&] { return pane->isFirstResponder(); }, 10));
    pressKey(pane->tableView(), Qt::Key_Right, Qt::ControlModifier | Qt::AltModifier, QString());
    // The first positions the engine reports from the new place.
    double elapsed = -1;
    ASSERT_TRUE(e2e::waitFor(
        [&] {
            player->updateTimingProperties();
            if (item->playbackStatus() == 1 && player->itemElapsedTime() >= 4.5) {
                elapsed = player->itemElapsedTime();
                return true;
            }
            return false;
        },
        30));
    // Within a frame of 5 s before the end, plus what played between the report and the read.
    EXPECT_GE(elapsed, 5.0 - 0.02 - 0.001);
    EXPECT_LE(elapsed, 5.0 + 0.3) << "the item's elapsed time just after the jump";
}
