/*
 * Checks QLNSkaarhojMapping in both directions: panel events become window commands or changes to
 * clips, playlist items and routing, and session state becomes lamp and display lines. Events are
 * passed straight to the mapping's handlers, while outgoing lines travel through a real controller
 * and TCP connection to the peer, where they are read back. Because delivery takes time,
 * linesFrom() sends a marker behind the earlier lines and waits for it before reading. Tests that
 * look at lines must call connect() first; those that only check commands run without a
 * connection. Tests with a replayed session clear it from the shared sessions controller before it
 * goes out of scope.
 */
#include <gtest/gtest.h>

#include "SkaarhojPanelPeer.h"
#include "SurfacesTestSupport.h"
#include "app/commands/testing/RecordingCommandSet.h"
#include "control/surfaces/QLNSkaarhojMapping.h"
#include "engines/clips/ClipMarkerInfo.h"
#include "engines/playlists/PlaylistPlaybackController.h"
#include "engines/playlists/VantrelPlaylistItem.h"
#include "engines/testing/ReplaySession.h"
#include "session/controller/QLNVantrelSessionsController.h"

#include <QDir>
#include <QMap>
#include <QTemporaryDir>

namespace
{

// The mapping over a panel of the test's own: what it sends arrives at the Python peer.
class SkaarhojMappingTest : public ::testing::Test
{
protected:
    SkaarhojPanelPeer peer;
    RecordingCommandSet window;
    QLNVantrelSessionsController& sessions = QLNVantrelSessionsController::sharedController();
    std::unique_ptr<QLNSkaarhojController> controller;
    std::unique_ptr<QLNSkaarhojMapping> mapping;
    void SetUp() override
    {
        sessions.setCurrentSession(nullptr);
        ASSERT_TRUE(peer.start());
        controller =
            std::make_unique<QLNSkaarhojController>(QStringLiteral("127.0.0.1"), peer.port(), nullptr);
        // The controller was given no delegate, yet the mapping built over it hears when the
        // connection completes and starts its refresh from that.
        mapping =
            std::make_unique<QLNSkaarhojMapping>(controller.get(), sessions, [this] { return &window; });
        // Shortens the pause between the completed connection and the first refresh, which the
        // tests would otherwise have to wait out.
        mapping->setRefreshDelayMs(50);
        window.focus = QLNFocusLocation::Viewers;
    }
    void TearDown() override
    {
        // The mapping holds a raw pointer to the controller, so it has to go first.
        mapping.reset();
        controller.reset();
    }
    void connect()
    {
        controller->start();
        ASSERT_TRUE(waitUntil([&] { return controller->isConnected(); }));
    }
    // Lines the peer got since `from`, once a "ping" round trip shows all are in.
    QStringList linesFrom(int from)
    {
        // Marks from earlier calls remain in the peer's list, so the wait is for a higher count,
        // not for the mere presence of one. The marker is dropped if there is no connection, so
        // this must not be called before connect().
        const qsizetype marks = peer.received().count(QStringLiteral("mark"));
        controller->sendStringToControllers(QStringLiteral("mark"));
        EXPECT_TRUE(waitUntil([&] { return peer.received().count(QStringLiteral("mark")) > marks; }));
        QStringList lines = peer.received().mid(from);
        // Starting from 0, the range also contains the marks of earlier calls, so all of them are
        // taken out.
        lines.removeAll(QStringLiteral("mark"));
        return lines;
    }
    void press(int c) { mapping->skaarhojControllerButtonWasPushed(controller.get(), c); }
    void release(int c) { mapping->skaarhojControllerButtonWasReleased(controller.get(), c); }
};

// Presses and releases one component per row and expects exactly the listed commands. Focus picks
// the target of component 29, while 31 to 33 change the focus without shift and, for 32 and 33,
// act on the selected clips with it.
TEST_F(SkaarhojMappingTest, ButtonsByFocusAndShift)
{
    struct Row {
        int component;
        QLNFocusLocation focus;
        bool shift;
        QStringList calls;
    };
    using F = QLNFocusLocation;
    const Row rows[] = {
        {25, F::Viewers, false, {"markInAtLiveTime(0)"}},
        {25, F::Viewers, true, {"gotoIn"}},
        {26, F::Browser, false, {"markOutAtLiveTime(0)"}},
        {26, F::Browser, true, {"gotoOut"}},
        {27, F::Viewers, false, {"addMarker"}},
        {27, F::Viewers, true, {"showGotoTimecodeView"}},
        {28, F::Playlist, false, {"playlistSkipToNext"}},
        {28, F::Playlist, true, {"playlistSkipToPrevious"}},
        {29, F::Viewers, false, {"viewersTogglePlayPause"}},
        {29, F::Viewers, true, {"viewersTogglePlayPause"}},
        {29, F::Browser, false, {"browserPlayFirstSelectedClipWithShiftKeyDown(0)"}},
        {29, F::Browser, true, {"browserPlayFirstSelectedClipWithShiftKeyDown(1)"}},
        {29, F::Playlist, false, {"playlistTogglePlayPause"}},
        {29, F::Playlist, true, {"playlistPlayFirstSelectedClip"}},
        {29, F::Inputs, false, {}},
        {30, F::Viewers, false, {"gotoLive"}},
        {30, F::Viewers, true, {"gotoLive"}},
        {31, F::Browser, false, {"focusViewers"}},
        {31, F::Browser, true, {}},
        {32, F::Viewers, false, {"focusBrowser"}},
        {32, F::Viewers, true, {"browserAppendSelectedClipsAtEnd"}},
        {33, F::Viewers, false, {"focusPlaylist"}},
        {33, F::Viewers, true, {"browserInsertSelectedClipsBeforeSelection"}},
        {16, F::Viewers, false, {}}, // no session: nothing to route
        {15, F::Viewers, false, {}},
        {35, F::Viewers, false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "component " << row.component << " focus " << int(row.focus)
                                        << " shift " << row.shift);
        // Shift on this panel lasts only while 34 is held, so each shifted row presses it first
        // and releases it at the end. No row inherits shift from another.
        if (row.shift)
            press(34);
        EXPECT_EQ(mapping->shift(), row.shift);
        window.focus = row.focus;
        // Cleared after the shift press, so the list holds only what the component itself causes.
        window.calls.clear();
        press(row.component);
        release(row.component);
        EXPECT_EQ(window.calls, row.calls);
        if (row.shift)
            release(34);
    }
    // Events from another controller do nothing.
    QLNSkaarhojController other;
    window.calls.clear();
    mapping->skaarhojControllerButtonWasPushed(&other, 25);
    mapping->skaarhojControllerJogDidChangePositionOf(&other, 3);
    EXPECT_TRUE(window.calls.isEmpty());
}

// Covers the shuttle's conversion from a float to a table position and what shift and focus change
// for the wheel and the T-bar.
TEST_F(SkaarhojMappingTest, EncoderShuttleAndTBar)
{
    const auto& rates = QLNSkaarhojMapping::skaarhojJogShuttlePlaybackRates();
    ASSERT_EQ(rates.size(), 21);
    struct Row {
        float shuttle;
        int position;
        double rate;
    };
    // The shuttle value is multiplied by 10, rounded with halves going away from zero, and limited
    // to ±10: 0.05 gives 1, -0.05 gives -1 and 3.0 gives 10. Position p then selects entry 10 + p,
    // so 5 reads entry 15, rate 2.
    for (const Row& row : {Row{0.5f, 5, 2}, Row{-1.0f, -10, -64}, Row{0.05f, 1, 0.25}, Row{-0.05f, -1, -0.25},
                           Row{3.0f, 10, 64}, Row{0.0f, 0, 0}}) {
        EXPECT_EQ(QLNSkaarhojMapping::shuttlePosition(row.shuttle), row.position) << row.shuttle;
        EXPECT_EQ(rates[10 + row.position], row.rate) << row.shuttle;
    }
    window.calls.clear();
    mapping->skaarhojControllerShuttleDidChangeValueTo(controller.get(), 0.5f);
    mapping->skaarhojControllerJogDidChangePositionOf(controller.get(), -2);
    mapping->skaarhojControllerTBarDidChangePositionTo(controller.get(), 1.0f);
    press(34);
    mapping->skaarhojControllerJogDidChangePositionOf(controller.get(), 4);
    mapping->skaarhojControllerTBarDidChangePositionTo(controller.get(), 0.5f); // shift on: nothing
    release(34);
    window.focus = QLNFocusLocation::Playlist;
    // With the playlist focused, the T-bar is meant for the selected items and not for the
    // window's playback speed. With nothing selected it has no effect at all.
    mapping->skaarhojControllerTBarDidChangePositionTo(controller.get(), 0.5f); // no selected items
    EXPECT_EQ(window.calls, (QStringList{"shuttleValueChangedTo(5)", "jogWheelValueChangedBy(-2,0)",
                                         "setPlaybackSpeed(1)", "jogWheelValueChangedBy(4,1)"}));
}

TEST_F(SkaarhojMappingTest, AfterTheConnectionTheRefreshComesInItsOrder)
{
    window.focus = QLNFocusLocation::Viewers;
    connect();
    // "Quillon" first, then the refresh a moment after the connection completed.
    QStringList expected = {"HWCt#1=Quillon"};
    for (int d = 7; d <= 14; ++d) // no session: no outputs, every output display empty
        expected << QStringLiteral("HWCt#%1=").arg(d);
    expected << "HWC#31=36"
             << "HWCc#31=255"
             << "HWC#32=36"
             << "HWCc#32=192"
             << "HWC#33=36"
             << "HWCc#33=192";
    expected << "HWC#29=36"
             << "HWCc#29=244"; // viewers focused, rate 0
    const QStringList routing = [] {
        QStringList r;
        // The eight index lamps come first, 16 to 19 and 21 to 24, and component 20 is painted
        // after them. Without a session all nine get the colour 192.
        for (int b : {16, 17, 18, 19, 21, 22, 23, 24, 20})
            r << QStringLiteral("HWC#%1=36").arg(b) << QStringLiteral("HWCc#%1=192").arg(b);
        return r;
    }();
    expected << routing; // the focus lamps end with the routing lamps
    expected << "HWC#29=36"
             << "HWCc#29=244"; // the rate lamp; the playlist lamp waits for its focus
    expected << "HWC#30=36"
             << "HWCc#30=192"; // not live
    expected << routing;
    expected << "HWC#25=36"
             << "HWCc#25=192"
             << "HWC#26=36"
             << "HWCc#26=192"
             << "HWCt#6=";
    // Waits only until enough lines are there. The comparison that follows reads everything
    // received, so a surplus line fails it as well.
    ASSERT_TRUE(waitUntil([&] { return peer.received().size() >= expected.size(); }));
    EXPECT_EQ(linesFrom(0).join(QLatin1Char(' ')).toStdString(),
              expected.join(QLatin1Char(' ')).toStdString());

    // Shift lights 34 grey and paints the routing lamps; its release turns 34 black.
    const int from = int(peer.received().size());
    press(34);
    release(34);
    const QStringList lines = linesFrom(from);
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines.mid(0, 2), (QStringList{"HWC#34=36", "HWCc#34=213"}));
    EXPECT_TRUE(lines.contains(QStringLiteral("HWCc#34=192")));
}

TEST_F(SkaarhojMappingTest, LampsAndDisplaysFollowARealSession)
{
    // Runs one session through routing, output selection and the start of a clip. Later steps
    // build on earlier ones: after button 17 the first output stays on the second input, and after
    // the shifted press the second output stays selected.
    QTemporaryDir dir;
    e2e::ReplaySession replay(dir.path());
    e2e::Output *out0 = nullptr, *out1 = nullptr;
    ASSERT_NO_FATAL_FAILURE(openTwoOutputSession(replay, dir.path(), &out0, &out1));
    QLNVantrelSession& session = *replay.session;
    engines::QLNEngineController& ec = replay.clock();
    connect();
    // The newest line the panel got for a component's lamp colour or display.
    auto last = [&](const QString& prefix) {
        // Each call makes a round trip to the peer, so the result includes everything sent before
        // it. The search runs backwards to find the newest line. Prefixes end in '=', so that
        // "HWCt#1=" does not also match display 14, and "(none)" tells a line never sent from an
        // empty text.
        const QStringList lines = linesFrom(0);
        for (qsizetype i = lines.size() - 1; i >= 0; --i)
            if (lines[i].startsWith(prefix))
                return lines[i].mid(prefix.size());
        return QStringLiteral("(none)");
    };
    sessions.setCurrentSession(&session);
    ec.setSelectedOutputEngine(out0);
    const QString in0 = QLNSkaarhojMapping::skaarhojTrimString(replay.inputs[0]->displayName());
    const QString in1 = QLNSkaarhojMapping::skaarhojTrimString(replay.inputs[1]->displayName());
    const QString name0 = QLNSkaarhojMapping::skaarhojTrimString(out0->displayName());
    const QString name1 = QLNSkaarhojMapping::skaarhojTrimString(out1->displayName());
    ASSERT_TRUE(waitUntil([&] {
        // An output's display shows its name, a 0 if it is the selected output or a 1 if not, and
        // the name of its input.
        return last("HWCt#7=") == QStringLiteral("|||%1| 0|%2||0").arg(name0, in0);
    })) << last("HWCt#7=").toStdString();
    EXPECT_EQ(last("HWCt#8="), QStringLiteral("|||%1| 1|%2||0").arg(name1, in0));
    EXPECT_EQ(last("HWCt#9="), QString());
    EXPECT_EQ(last("HWCc#16="), "240"); // the selected output's input
    EXPECT_EQ(last("HWCc#17="), "255");
    // The session has two inputs, so component 18 has none to stand for and gets 192. An existing
    // input that is not in use gets 255, and the selected output's input gets 240.
    EXPECT_EQ(last("HWCc#18="), "192");

    // Button 17 routes the selected output to the second input: its display and lamps follow.
    press(17);
    EXPECT_EQ(out0->inputEngine(), replay.inputs[1]);
    ASSERT_TRUE(waitUntil([&] {
        return last("HWCt#7=") == QStringLiteral("|||%1| 0|%2||0").arg(name0, in1);
    })) << last("HWCt#7=").toStdString();
    // Lamp 17 is polled since it changes a moment after the routing. Once it is red, lamp 16 is
    // expected to have lost its colour too.
    ASSERT_TRUE(waitUntil([&] { return last("HWCc#17=") == "240"; }));
    EXPECT_EQ(last("HWCc#16="), "255");

    // Shift: the lamps show the selected output among the outputs, and 17 selects the second.
    press(34);
    // While shift is held, the same lamps stand for outputs, and the selected one shows 195
    // instead of the 240 used for inputs.
    EXPECT_EQ(last("HWCc#16="), "195");
    EXPECT_EQ(last("HWCc#17="), "255");
    press(17);
    EXPECT_EQ(ec.selectedOutputEngine(), out1);
    // The selection has moved, so the second output's display changes its 1 to a 0 while its input
    // stays the first.
    ASSERT_TRUE(
        waitUntil([&] { return last("HWCt#8=") == QStringLiteral("|||%1| 0|%2||0").arg(name1, in0); }));
    // Component 19 means index 3, past the two outputs, and the press is ignored without clearing
    // the selection.
    press(19); // no third output: the selection stays
    EXPECT_EQ(ec.selectedOutputEngine(), out1);
    release(34);
    EXPECT_EQ(last("HWCc#34="), "192");

    // The clip in creation: lamp 25 and display 6.
    ec.markInAtLiveTime(true);
    ASSERT_TRUE(waitUntil([&] { return last("HWCc#25=") == "255"; }));
    EXPECT_TRUE(last("HWCt#6=").startsWith(QStringLiteral("|||New clip|1| In:")))
        << last("HWCt#6=").toStdString();
    EXPECT_TRUE(last("HWCt#6=").endsWith(QStringLiteral("|Out:           ")));
    // The mapping lives until TearDown, by which time the local replay session is destroyed.
    // Clearing the current session here lets the mapping let go of it while it still exists.
    sessions.setCurrentSession(nullptr);
}

TEST_F(SkaarhojMappingTest, TheBrowsersAndThePlaylistsSelectionsRouteAndLight)
{
    // Components 16 to 24 act on whatever has the focus. Here they set the default input of
    // browser clips, the input of playlist items and, with shift, the player of an output, instead
    // of routing the selected output.
    QTemporaryDir dir;
    e2e::ReplaySession replay(dir.path());
    e2e::Output *out0 = nullptr, *out1 = nullptr;
    ASSERT_NO_FATAL_FAILURE(openTwoOutputSession(replay, dir.path(), &out0, &out1));
    QLNVantrelSession& session = *replay.session;
    replay.clock().setSelectedOutputEngine(out0);
    connect();
    auto last = [&](const QString& prefix) {
        const QStringList lines = linesFrom(0);
        for (qsizetype i = lines.size() - 1; i >= 0; --i)
            if (lines[i].startsWith(prefix))
                return lines[i].mid(prefix.size());
        return QStringLiteral("(none)");
    };
    auto lamps = [&] {
        QStringList colours;
        // Reads the colours of the two existing inputs and of one index that has none. The third
        // value therefore stays at 192 throughout.
        for (int b : {16, 17, 18})
            colours << last(QStringLiteral("HWCc#%1=").arg(b));
        return colours.join(u' ');
    };
    sessions.setCurrentSession(&session);

    // The browser: two selected clips without a default input light no input; button 17 gives
    // them the second input, whose lamp then lights red; clips that disagree light none.
    auto goal = std::make_shared<engines::ClipMarkerInfo>();
    goal->setName(QStringLiteral("Goal"));
    auto save = std::make_shared<engines::ClipMarkerInfo>();
    window.browserSelection = {QVariant::fromValue<QObject*>(goal.get()),
                               QVariant::fromValue<QObject*>(save.get())};
    window.focus = QLNFocusLocation::Browser;
    // The window's focus is set first and the mapping is told afterwards, so the lamps it repaints
    // belong to the new focus.
    mapping->skaarhojFocusChangedTo(3);
    EXPECT_EQ(lamps(), "255 255 192");
    press(17);
    EXPECT_EQ(goal->defaultInputUniqueID(), replay.inputs[1]->inputUniqueID());
    EXPECT_EQ(save->defaultInputUniqueID(), replay.inputs[1]->inputUniqueID());
    ASSERT_TRUE(waitUntil([&] { return lamps() == "255 240 192"; })) << lamps().toStdString();
    press(34);
    // In the browser the press gives the clips the first input even with shift held, where with
    // the viewers focused it would select an output.
    press(16); // shift changes nothing in the browser
    release(34);
    EXPECT_EQ(goal->defaultInputUniqueID(), replay.inputs[0]->inputUniqueID());
    // One clip now has the first input and the other the second. No single input describes the
    // selection, so neither lamp is red, and the mapping notices the change on the clip itself
    // without a call from here.
    save->setDefaultInputUniqueID(replay.inputs[1]->inputUniqueID());
    ASSERT_TRUE(waitUntil([&] { return lamps() == "255 255 192"; })) << lamps().toStdString();
    // Display 6 shows the first selected clip while none is in creation.
    mapping->skaarhojUpdateInOutPoints();
    EXPECT_EQ(last("HWCt#6="), QLNSkaarhojMapping::inOutDisplayText(QStringLiteral("Goal"), {}, {}));
    window.browserSelection.clear();
    // With an empty selection the press must not fall back to the clips that were selected before,
    // so the clip keeps its first input.
    press(18); // nothing selected: nothing to give
    EXPECT_EQ(goal->defaultInputUniqueID(), replay.inputs[0]->inputUniqueID());

    // The playlist: button 17 gives the selected items the second input; with shift, the second
    // output plays the shown playlist's player and its lamp turns blue; the T-bar sets the
    // items' rate through that player.
    auto first = std::make_shared<engines::VantrelPlaylistItem>();
    auto second = std::make_shared<engines::VantrelPlaylistItem>();
    window.playlistSelection = {QVariant::fromValue(engines::PlaylistItemRef(first)),
                                QVariant::fromValue(engines::PlaylistItemRef(second))};
    auto* player =
        dynamic_cast<engines::PlaylistPlaybackController*>(session.defaultPlaylistPlaybackController());
    ASSERT_NE(player, nullptr);
    // Shift with a routing button needs to know which player belongs to the shown playlist, and
    // the window supplies it here.
    window.shownPlayer = player;
    window.focus = QLNFocusLocation::Playlist;
    mapping->skaarhojFocusChangedTo(4);
    EXPECT_EQ(lamps(), "255 255 192");
    press(17);
    EXPECT_EQ(first->input(), replay.inputs[1]);
    EXPECT_EQ(second->input(), replay.inputs[1]);
    ASSERT_TRUE(waitUntil([&] { return lamps() == "255 240 192"; })) << lamps().toStdString();
    first->setInput(replay.inputs[0]); // the items disagree: no input lit
    // As with the clips, a red lamp needs all selected items to share one input. Changing a single
    // item is enough to turn it back to 255.
    ASSERT_TRUE(waitUntil([&] { return lamps() == "255 255 192"; })) << lamps().toStdString();
    press(34);
    press(17);
    EXPECT_EQ(out1->playlistPlaybackController(), player);
    // The press has given the output its player, and this call repaints the routing lamps before
    // they are read. 195 marks the output that plays the shown playlist's player.
    mapping->skaarhojUpdateTopLeftButtonColors();
    EXPECT_EQ(lamps(), "255 195 192");
    mapping->skaarhojControllerTBarDidChangePositionTo(controller.get(), 0.5f); // shift: nothing
    // Shows that the shifted move left the rate alone, so the 0.5 found further down must come
    // from the move without shift.
    EXPECT_NE(first->definedRate(), 0.5);
    release(34);
    mapping->skaarhojControllerTBarDidChangePositionTo(controller.get(), 0.5f);
    EXPECT_EQ(first->definedRate(), 0.5);
    EXPECT_EQ(second->definedRate(), 0.5);
    // The rate goes to the items alone. A playback speed command to the window as well would
    // change more than the selection.
    EXPECT_TRUE(window.take().filter(QStringLiteral("setPlaybackSpeed")).isEmpty());
    sessions.setCurrentSession(nullptr);
}

// The panel has eight displays for outputs, so the ninth and tenth output must be left out
// entirely and not spill over onto other displays.
TEST_F(SkaarhojMappingTest, TenOutputsFillDisplaysSevenToFourteenOnly)
{
    QTemporaryDir dir;
    e2e::ReplaySession replay(dir.path(), 1);
    ASSERT_TRUE(replay.loadError().isEmpty()) << replay.loadError().toStdString();
    QString error;
    ASSERT_TRUE(replay.open(QStringLiteral("720p50"), 1, &error)) << error.toStdString();
    ASSERT_TRUE(replay.record());
    QList<QLNVantrelOutputEngine*> outputs;
    for (int i = 0; i < 10; ++i) {
        auto* out =
            replay.addOutput(QStringLiteral("Out %1").arg(i),
                             QDir(dir.path()).filePath(QStringLiteral("%1.pulls").arg(i)), replay.inputs[0]);
        ASSERT_NE(out, nullptr) << i;
        outputs << out;
    }
    // Selection and session are in place before the connection, so the first refresh already finds
    // all ten outputs.
    replay.clock().setSelectedOutputEngine(outputs[0]);
    sessions.setCurrentSession(replay.session.get());
    connect();
    // The refresh after the connection, then one more pass: displays 7 to 14 show the first
    // eight outputs, and no other display hears of the last two.
    ASSERT_TRUE(waitUntil([&] { return peer.received().contains(QStringLiteral("HWCt#6=")); }));
    mapping->skaarhojRoutingDidChangeOrSelectedOutputDidChange();
    const QStringList lines = linesFrom(0);
    const QString input = QLNSkaarhojMapping::skaarhojTrimString(replay.inputs[0]->displayName());
    // Later lines overwrite earlier ones for the same display, so the map ends up with what the
    // panel finally shows.
    QMap<int, QString> shown;
    for (const QString& line : lines) {
        if (!line.startsWith(QStringLiteral("HWCt#")))
            continue;
        // From "HWCt#12=text" the part after '#' is "12=text", and its piece before '=' gives 12.
        // Only displays 1, 6 and 7 to 14 may appear.
        const int display = line.section(u'#', 1).section(u'=', 0, 0).toInt();
        EXPECT_TRUE(display == 1 || display == 6 || (display >= 7 && display <= 14)) << line.toStdString();
        // Takes everything after the first '=', so a text that itself contains one stays whole.
        shown[display] = line.section(u'=', 1);
    }
    for (int i = 0; i < 10; ++i) {
        const QString name = QLNSkaarhojMapping::skaarhojTrimString(outputs[i]->displayName());
        if (i < 8) {
            EXPECT_EQ(shown.value(7 + i),
                      QStringLiteral("|||%1| %2|%3||0").arg(name).arg(i == 0 ? 0 : 1).arg(input));
        } else {
            // For the last two outputs it is not enough that displays 15 and 16 are absent. Their
            // names must not appear in any line, which would also catch an output that wrapped
            // round to an earlier display.
            for (const QString& line : lines)
                EXPECT_FALSE(line.contains(QStringLiteral("|||%1|").arg(name))) << line.toStdString();
        }
    }
    sessions.setCurrentSession(nullptr);
}

TEST(SkaarhojMappingTables, ComponentsDisplaysAndTexts)
{
    // Component 20 lies between the two groups of routing buttons and has no index: 19 is index 3
    // and 21 is index 4. Anything outside 16 to 24 gives -1 as well.
    for (const auto& [component, index] :
         std::vector<std::pair<int, int>>{{16, 0}, {19, 3}, {20, -1}, {21, 4}, {24, 7}, {15, -1}, {25, -1}})
        EXPECT_EQ(QLNSkaarhojMapping::inOutIndexForSKButtonID(component), index) << component;
    // The way back skips 20 in the same manner, so index 4 gives 21. The two functions must be
    // changed together, or a button and its lamp would stand for different inputs.
    for (const auto& [index, component] :
         std::vector<std::pair<int, int>>{{0, 16}, {3, 19}, {4, 21}, {7, 24}, {8, -1}})
        EXPECT_EQ(QLNSkaarhojMapping::skButtonIDForInputIndex(index), component) << index;
    // The displays run without a gap, index + 7, up to index 7 on display 14. Index 8 gives -1,
    // which is what keeps a ninth output off the panel.
    EXPECT_EQ(QLNSkaarhojMapping::skDisplayIDForOutputIndex(0), 7);
    EXPECT_EQ(QLNSkaarhojMapping::skDisplayIDForOutputIndex(7), 14);
    EXPECT_EQ(QLNSkaarhojMapping::skDisplayIDForOutputIndex(8), -1);
    EXPECT_EQ(QLNSkaarhojMapping::skaarhojTrimString(QStringLiteral("in-Camera")), QStringLiteral("Camera"));
    // An out point that is not set is filled with blanks after "Out:", so that line keeps its
    // width.
    EXPECT_EQ(
        QLNSkaarhojMapping::inOutDisplayText(QStringLiteral("New clip"), QStringLiteral("10:00:00:00"), {}),
        QStringLiteral("|||New clip|1| In:10:00:00:00|Out:           "));
}

} // namespace
