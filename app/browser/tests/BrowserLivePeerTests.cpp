// The Browser in the main window over a live session: two test-signal inputs recording, a virtual
// output routed to input 1. A clip marked through the engine controller becomes the selected row
// with its line in the log; a double click plays it from its in point, which the output's pull log
// shows as the picture ffmpeg decodes from input 1's movie at the file frame the index ("ts2",
// read by Python's struct) names for the in point, and hands the focus to the viewers; Shift-I on
// a clip of input 2 routes the output to input 2, and with "SeekToTimecodePlaybackBehaviour" 1 the
// play head stops.
#include <QMenu>

#include "app/browser/tests/BrowserTestSupport.h"
#include "app/testing/LiveSessionTest.h"
#include "engines/testing/ReplaySession.h"
#include "platform/testing/Screenshots.h"

using namespace browsertest;

namespace
{

class LiveBrowserTest : public apptesting::LiveSessionTest
{
protected:
    void SetUp() override
    {
        if (!peer::havePrograms({"ffmpeg", "ffprobe", "/usr/bin/python3"}))
            GTEST_SKIP() << "peer programs missing";
        ASSERT_NO_FATAL_FAILURE(openLive(records() ? e2e::recordingModeName() : q("720p50")));
        if (records()) {
            ASSERT_NO_FATAL_FAILURE(recordToOutput());
        }
        ASSERT_NO_FATAL_FAILURE(apptesting::showWindowOf(session(), &controller));
        browser = controller->clipsMarkersViewController();
    }
    void installFactory() override { QLNSessionObjectFactory::install(std::make_unique<BrowserFactory>()); }
    void TearDown() override
    {
        LiveSessionTest::TearDown();
        UserDefaults::standardUserDefaults().setValue(q("SeekToTimecodePlaybackBehaviour"), QVariant());
    }
    virtual bool records() const { return true; }
    void doubleClickRow(int row)
    {
        KeyDownTableViewVantrel* table = browser->tableView();
        const QPoint at = table->visualRect(table->model()->index(row, 0)).center();
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }

    app::ClipsMarkersViewController* browser = nullptr;
};

} // namespace

TEST_F(LiveBrowserTest, AMarkedClipIsSelectedAndADoubleClickPlaysItsInPointFrameToTheOutput)
{
    BrowserLogLines log;
    engines::QLNEngineController& ec = replay->clock();
    e2e::spin(2.0);
    ec.markInAtLiveTime(true);
    e2e::spin(2.0);
    ec.markOutAtLiveTime(true);
    ASSERT_TRUE(waitFor([&] { return browser->selectedClipsMarkers().size() == 1; }, 10));
    const engines::ClipMarkerInfoRef clip = browser->selectedClipMarker();
    ASSERT_TRUE(clip && clip->isValid());
    EXPECT_EQ(browser->tableView()->selectedRowIndexes(), QLNIndexSet{0});
    bool logged = false;
    for (const auto& [text, level] : log.lines())
        logged |= level == 2 && text == q("Browser: Added Clip \"%1\" at index 0").arg(clip->name());
    EXPECT_TRUE(logged);
    // Older than the inputs' live caches (5 s), so that the in point is read back from the movie.
    e2e::spin(5.0);

    // Seeking pauses: the output holds the in point's picture.
    UserDefaults::standardUserDefaults().setValue(q("SeekToTimecodePlaybackBehaviour"), 1);
    const int64_t from = e2e::nextStreamTime(output);
    doubleClickRow(0);
    EXPECT_TRUE(waitFor([&] { return controller->focusLocation() == QLNFocusLocation::Viewers; }, 5));
    EXPECT_TRUE(waitFor([&] { return ec.playbackRate() == 0 && !ec.isLive(); }, 5));
    e2e::spin(2.0);
    const int64_t to = e2e::nextStreamTime(output);
    Screenshots::save(Screenshots::grab(*controller->window()), q("browser_live_double_click"));

    // Shift-I on the clip given input 2: the output follows input 2.
    clip->setDefaultInputUniqueID(replay->inputs.at(1)->inputUniqueID());
    controller->setFocusLocation(QLNFocusLocation::Browser);
    ASSERT_TRUE(waitFor([&] { return browser->isFirstResponder(); }, 5));
    QTest::keyClick(browser->tableView(), Qt::Key_I, Qt::ShiftModifier);
    EXPECT_EQ(output->inputEngine(), replay->inputs.at(1));
    EXPECT_EQ(ec.playbackRate(), 0.0);
    Screenshots::save(Screenshots::grab(*controller->window()), q("browser_live_shift_i"));
    e2e::spin(0.5);
    replay->stopOutputs();
    ASSERT_TRUE(replay->stopRecording());

    // The in point's picture as ffmpeg decodes input 1's movie at the index's file frame.
    QString error;
    const std::vector<e2e::IndexRecord> records =
        e2e::readIndex(replay->inputs.at(0)->timeStampedFramesURL().toLocalFile(), &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    const QString movie = replay->inputs.at(0)->files().recordingFileURL().toLocalFile();
    const QStringList sums = e2e::framemd5(movie);
    const QList<qint64> offsets = e2e::packetOffsets(movie);
    ASSERT_EQ(sums.size(), offsets.size());
    const uint64_t in = uint64_t(std::llround(clip->inPoint() / ec.frameDurationInSeconds()));
    QString expected;
    for (const e2e::IndexRecord& r : records)
        if (r.tsFrame == in) {
            const qsizetype frame = offsets.indexOf(r.fileOffset);
            ASSERT_GE(frame, 0);
            expected = sums[frame];
        }
    ASSERT_FALSE(expected.isEmpty()) << "no index record for the in point";
    int held = 0, between = 0;
    QStringList seen;
    for (const e2e::Pull& p : e2e::readPulls(dir.filePath(q("out1.pulls")))) {
        if (p.streamTime < from || p.streamTime >= to)
            continue;
        ++between;
        held += p.picture == expected;
        if (!seen.contains(p.picture))
            seen << p.picture;
    }
    QStringList where;
    for (const QString& picture : seen)
        where << QString::number(sums.indexOf(picture));
    qsizetype inFile = sums.indexOf(expected);
    std::printf("in point file frame %lld, pulled frames %s, play head %.4f in %.4f\n", (long long)inFile,
                qPrintable(where.join(u' ')), ec.playHeadTimeStamp(), clip->inPoint());
    EXPECT_GT(held, 10) << "the in point's frame " << expected.toStdString() << " held in " << held << " of "
                        << between << " pulls; pictures " << seen.mid(0, 8).join(u' ').toStdString();
}

namespace
{

// The two inputs, not recording (720p: enabled, they keep their live pictures).
class AnglesBrowserTest : public LiveBrowserTest
{
protected:
    bool records() const override { return false; }
};

} // namespace

// "Select Angle..." over the session's two inputs: A, A ticks A; A, B ticks nothing; entries
// without inputs tick "None"; a disabled input's item is disabled; choosing B gives both entries B.
TEST_F(AnglesBrowserTest, SelectAngleTicksTheInputAllTheEntriesShareAndGivesTheChosenOne)
{
    e2e::Input* a = replay->inputs.at(0);
    e2e::Input* b = replay->inputs.at(1);
    engines::ClipMarkersDocument* document = browser->document();
    ASSERT_NE(document, nullptr);
    QList<engines::ClipMarkerInfoRef> clips;
    for (int i = 0; i < 4; ++i) {
        clips << entry(q("Clip %1").arg(i), i * 10, i * 10 + 2, false);
        if (i < 3)
            clips.last()->setDefaultInputUniqueID((i < 2 ? a : b)->inputUniqueID());
        document->addClipMarker(clips.last());
    }
    ASSERT_TRUE(waitFor([&] { return browser->tableView()->model()->rowCount() == 4; }, 5));
    auto angles = [&](const QLNIndexSet& rows) {
        std::unique_ptr<QMenu> menu(browser->menuForRows(rows));
        QMap<QString, std::pair<bool, bool>> ticks; // title: checked, enabled
        for (QAction* item : menu->actions())
            if (item->text() == q("Select Angle...") && item->menu())
                for (QAction* sub : item->menu()->actions())
                    if (!sub->isSeparator())
                        ticks.insert(sub->text(), {sub->isChecked(), sub->isEnabled()});
        return ticks;
    };
    const QString nameA = a->displayName(), nameB = b->displayName();
    ASSERT_NE(nameA, nameB);
    // Not enabled yet: the inputs' items are no choice.
    ASSERT_FALSE(a->isEnabled() && b->isEnabled());
    EXPECT_FALSE(angles({0}).value(nameB).second);
    a->setEnabled(true);
    b->setEnabled(true);
    ASSERT_TRUE(waitFor([&] { return a->isEnabled() && b->isEnabled(); }, 5));
    using Tick = std::pair<bool, bool>;
    EXPECT_EQ(
        angles({0, 1}),
        (QMap<QString, Tick>{{q("None"), {false, true}}, {nameA, {true, true}}, {nameB, {false, true}}}));
    EXPECT_EQ(
        angles({1, 2}),
        (QMap<QString, Tick>{{q("None"), {false, true}}, {nameA, {false, true}}, {nameB, {false, true}}}));
    EXPECT_EQ(angles({3}), (QMap<QString, Tick>{
                               {q("None"), {true, true}}, {nameA, {false, true}}, {nameB, {false, true}}}));
    b->setEnabled(false);
    EXPECT_EQ(angles({2}).value(nameB), Tick(true, false)) << "ticked, but a disabled input is no choice";

    b->setEnabled(true);
    std::unique_ptr<QMenu> menu(browser->menuForRows({1, 2}));
    for (QAction* item : menu->actions())
        if (item->text() == q("Select Angle..."))
            for (QAction* sub : item->menu()->actions())
                if (sub->text() == nameB)
                    sub->trigger();
    EXPECT_EQ(clips[1]->defaultInputUniqueID(), b->inputUniqueID());
    EXPECT_EQ(clips[2]->defaultInputUniqueID(), b->inputUniqueID());
    EXPECT_EQ(clips[0]->defaultInputUniqueID(), a->inputUniqueID());
}
