/*
 * Checks how JLCooperSloMoProMapping turns desk events into window commands, and turns window,
 * clip and session state into lamp and display messages. Events are fed in by calling the
 * mapping's handlers directly, and the resulting commands land as strings in a RecordingCommandSet
 * whose focus and rate the test sets beforehand. In the other direction, Desk decodes the messages
 * that wait in the unattached controller. The last test puts a replayed session behind the mapping
 * and polls for the expected lamps, because those updates may arrive later than the call that
 * causes them. The sessions controller is shared by the whole process, so SetUp clears its current
 * session first.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "SurfacesTestSupport.h"
#include "app/commands/testing/RecordingCommandSet.h"
#include "control/surfaces/JLCooperSloMoProMapping.h"
#include "engines/clips/ClipMarkerInfo.h"
#include "engines/testing/ReplaySession.h"
#include "platform/testing/FakeUSBBackend.h"
#include "session/controller/QLNVantrelSessionsController.h"

namespace
{

// A desk that was never attached: what the mapping sends waits in the controller's list, which
// keeps the newest state of each lamp and the newest text.
struct Desk {
    // Declared before the controller, so it is destroyed after it. The environment passed to
    // create() shares this same backend.
    std::shared_ptr<FakeUSBBackend> backend = std::make_shared<FakeUSBBackend>();
    std::unique_ptr<JLCooperSloMoProController> controller;
    Desk()
    {
        JLCooperSloMoProController::Environment e;
        e.backend = backend;
        e.console = [](const QString&) {};
        controller = JLCooperSloMoProController::create(e);
    }
    // -1: never sent.
    int lamp(int button) const
    {
        // A lamp message has two bytes. The second carries the button in its low six bits and the
        // lit state in bit 0x40, so button 21 lit is 0x15 | 0x40 = 0x55. The loop runs to the end
        // instead of stopping at the first match, so the last message for a button decides.
        int state = -1;
        for (const QByteArray& m : controller->messagesToSend())
            if (m.size() == 2 && (m[1] & 0x3F) == button)
                state = (m[1] & 0x40) ? 1 : 0;
        return state;
    }
    QString lamps(int first, int last) const
    {
        // One character per button in ascending order: lamps(11, 15) == "00010" means that only
        // button 14 is lit. A '-' marks a lamp that was never sent, so an expected '0' also proves
        // that the mapping sent the off state.
        QString s;
        for (int b = first; b <= last; ++b)
            s += lamp(b) == 1 ? QLatin1Char('1') : lamp(b) == 0 ? QLatin1Char('0') : QLatin1Char('-');
        return s;
    }
    QString display() const
    {
        QString text;
        // The text message is told from the lamp messages by its length of 35 bytes: 32 characters
        // starting at offset 2, then one closing byte. With no text message the result is empty,
        // which is not equal to the 32 blanks of a cleared display.
        for (const QByteArray& m : controller->messagesToSend())
            if (m.size() == 35)
                text = QString::fromLatin1(m.mid(2, 32));
        return text;
    }
};

// The mapping gets a raw pointer to the desk's controller and reaches the window through a lambda,
// so it must go before either of them. Its place as the last member ensures that, and TearDown
// also drops it explicitly.
class JLCooperMappingTest : public ::testing::Test
{
protected:
    Desk desk;
    RecordingCommandSet window;
    QLNVantrelSessionsController& sessions = QLNVantrelSessionsController::sharedController();
    std::unique_ptr<JLCooperSloMoProMapping> mapping;
    void SetUp() override
    {
        ASSERT_TRUE(desk.controller);
        // A session left current by an earlier test would still be set in the shared controller,
        // and the mapping built next would start from its lamps.
        sessions.setCurrentSession(nullptr);
        mapping = std::make_unique<JLCooperSloMoProMapping>(desk.controller.get(), sessions,
                                                            [this] { return &window; });
    }
    void TearDown() override { mapping.reset(); }
    // Passes the desk's own controller as the sender. The mapping compares the sender with the
    // controller it was built for and ignores the event if they differ.
    void press(int button) { mapping->jlCooperControllerButtonPushed(desk.controller.get(), button); }
};

// Each row sets focus, shift and rate, presses one button and expects exactly the listed commands.
// An empty list means that the press must do nothing in that state.
TEST_F(JLCooperMappingTest, ButtonsWithShiftAndFocus)
{
    struct Row {
        int button;
        QLNFocusLocation focus;
        bool shift;
        double rate;
        QStringList calls;
    };
    using F = QLNFocusLocation;
    // Buttons 11 and 15 depend on the current rate. From rate 1, button 11 jumps to -2, and once
    // at -2 it decrements; button 15 mirrors this with 2 and an increment. Buttons 31 to 40 type
    // the digit button - 31, so 40 gives 9, while 41 and 42 pass an empty text and a number
    // instead.
    const Row rows[] = {
        {0, F::Inputs, false, 0, {"gotoLive"}},
        {6, F::Viewers, false, 0, {"browserAppendSelectedClipsAtEnd"}},
        {7, F::Viewers, false, 0, {"browserInsertSelectedClipsBeforeSelection"}},
        {11, F::Viewers, false, 1, {"setEngineControllerPlaybackRate(-2)"}},
        {11, F::Viewers, false, -2, {"playbackRateDecrement"}},
        {11, F::Browser, false, 1, {}},
        {12, F::Viewers, false, 0, {"viewersReversePlay"}},
        {13, F::Viewers, false, 0, {"viewersPause"}},
        {14, F::Viewers, false, 0, {"viewersForwardPlay"}},
        {12, F::Browser, false, 0, {"browserPlayFirstSelectedClipWithShiftKeyDown(0)"}},
        {13, F::Browser, true, 0, {"browserPlayFirstSelectedClipWithShiftKeyDown(1)"}},
        {14, F::Playlist, false, 0, {"playlistTogglePlayPause"}},
        {12, F::Playlist, true, 0, {"playlistPlayFirstSelectedClip"}},
        {13, F::Inputs, false, 0, {}},
        {15, F::Viewers, false, 1, {"setEngineControllerPlaybackRate(2)"}},
        {15, F::Viewers, false, 2, {"playbackRateIncrement"}},
        {15, F::Playlist, false, 1, {}},
        {20, F::Viewers, false, 0, {"markInAtLiveTime(0)"}},
        {20, F::Viewers, true, 0, {"gotoIn"}},
        {21, F::Viewers, false, 0, {"previousArea"}},
        {22, F::Browser, false, 0, {"viewersGotoPreviousFrame"}},
        {23, F::Viewers, false, 0, {}},
        {24, F::Browser, false, 0, {"viewersGotoNextFrame"}},
        {25, F::Viewers, false, 0, {"nextArea"}},
        {26, F::Viewers, false, 0, {"markOutAtLiveTime(0)"}},
        {26, F::Viewers, true, 0, {"gotoOut"}},
        {27, F::Viewers, false, 0, {"timecodeNavigationNextEditionMode"}},
        {28, F::Viewers, false, 0, {"addMarker"}},
        {28, F::Viewers, true, 0, {"showGotoTimecodeView"}},
        {29, F::Viewers, false, 0, {"seekToLastCreatedMarker"}},
        {30, F::Viewers, false, 0, {"seekToNextMarker"}},
        {30, F::Viewers, true, 0, {"seekToPreviousMarker"}},
        {31, F::Viewers, false, 0, {"timecodeNavigationKeyDown(0,0)"}},
        {40, F::Viewers, false, 0, {"timecodeNavigationKeyDown(9,0)"}},
        {41, F::Viewers, false, 0, {"timecodeNavigationKeyDown(,53)"}},
        {42, F::Viewers, false, 0, {"timecodeNavigationKeyDown(,36)"}},
        {16, F::Viewers, false, 0, {}}, // no session: nothing to route
        {43, F::Viewers, false, 0, {}},
        {63, F::Viewers, true, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << "button " << row.button << " focus " << int(row.focus) << " shift " << row.shift);
        // Shift on this desk is a toggle: one press of button 5 turns it on and the next turns it
        // off. It is pressed only when the state differs from the row's, since shift carries over
        // from the row before.
        if (mapping->shift() != row.shift)
            press(5);
        window.focus = row.focus;
        window.rate = row.rate;
        window.calls.clear();
        press(row.button);
        EXPECT_EQ(window.calls, row.calls);
        // Commands belong to the push alone. The list is compared again after the release to show
        // that letting go adds nothing.
        mapping->jlCooperControllerButtonReleased(desk.controller.get(), row.button);
        EXPECT_EQ(window.calls, row.calls);
    }
    // Shift shows on lamp 5.
    if (!mapping->shift())
        press(5);
    EXPECT_EQ(desk.lamp(5), 1);
    press(5);
    EXPECT_EQ(desk.lamp(5), 0);

    // Another controller's messages do nothing.
    Desk other;
    // The fixture's mapping gets events that name a second desk as their sender. Button 0 would
    // give "gotoLive" and the wheel a jog call if the sender were not checked.
    window.calls.clear();
    mapping->jlCooperControllerButtonPushed(other.controller.get(), 0);
    mapping->jlCooperControllerWheelMoved(other.controller.get(), 2);
    EXPECT_TRUE(window.calls.isEmpty());
}

// Covers the analog controls: the wheel passes its steps on with the shift state, the shuttle is
// limited to ±29, and the T-bar is scaled so that 63 becomes speed 1.
TEST_F(JLCooperMappingTest, WheelShuttleAndTBar)
{
    auto* c = desk.controller.get();
    mapping->jlCooperControllerWheelMoved(c, 2);
    mapping->jlCooperControllerWheelMoved(c, -2);
    mapping->jlCooperControllerWheelMoved(c, 0);
    // -128 and -30 lie outside the range and come out as -29, and 126 comes out as 29. That is why
    // the expected list holds -29 three times and 29 twice.
    for (qint8 v : {qint8(-128), qint8(-30), qint8(-29), qint8(0), qint8(6), qint8(29), qint8(126)})
        mapping->jlCooperControllerShuttleMoved(c, v);
    mapping->jlCooperControllerTBarMoved(c, 63);
    mapping->jlCooperControllerTBarMoved(c, 0);
    press(5);
    // With shift on, the wheel still works and reports 1 as its second argument, while the T-bar
    // is ignored.
    mapping->jlCooperControllerWheelMoved(c, 4);
    mapping->jlCooperControllerTBarMoved(c, 32); // shift on: nothing
    EXPECT_EQ(
        window.calls,
        (QStringList{"jogWheelValueChangedBy(2,0)", "jogWheelValueChangedBy(-2,0)",
                     "jogWheelValueChangedBy(0,0)", "shuttleValueChangedTo(-29)",
                     "shuttleValueChangedTo(-29)", "shuttleValueChangedTo(-29)", "shuttleValueChangedTo(0)",
                     "shuttleValueChangedTo(6)", "shuttleValueChangedTo(29)", "shuttleValueChangedTo(29)",
                     "setPlaybackSpeed(1)", "setPlaybackSpeed(0)", "jogWheelValueChangedBy(4,1)"}));
    const QList<double>& rates = JLCooperSloMoProMapping::jlCooperJogShuttlePlaybackRates();
    // The shuttle value v selects entry v + 29, so 59 entries cover -29 to 29 with rate 0 in the
    // middle at 29. The size, the clamp and the middle index must change together.
    ASSERT_EQ(rates.size(), 59);
    // The window receives the whole table with the shuttle position, so the command set can look
    // up the rate itself.
    EXPECT_EQ(window.lastShuttleRates, rates);
    EXPECT_EQ(rates[29], 0);
    EXPECT_EQ(rates[0], -64);
    EXPECT_EQ(rates[58], 64);
    EXPECT_EQ(rates[41], 1);
    // The table has to be the same in both directions apart from the sign: entry 0 is -64 and
    // entry 58 is 64. At the middle, 29, the entry is compared with its own negative, which holds
    // only for 0.
    for (int i = 0; i < 59; ++i)
        EXPECT_EQ(rates[i], -rates[58 - i]) << i;

    // Through the real command set: ±29 reach the end rates.
    RateRecordingEngine engine;
    ShuttleToEngine real;
    real.engine = &engine;
    JLCooperSloMoProMapping onReal(desk.controller.get(), sessions, [&] { return &real; });
    // The value 12 selects entry 12 + 29 = 41, which is rate 1. -126 is first limited to -29 and
    // so gives entry 0, rate -64.
    for (qint8 v : {qint8(-126), qint8(0), qint8(126), qint8(12)})
        onReal.jlCooperControllerShuttleMoved(c, v);
    EXPECT_EQ(engine.rates, (QList<double>{-64, 0, 64, 1}));
}

TEST_F(JLCooperMappingTest, TheDisplayTextAndTheStringTrim)
{
    EXPECT_EQ(JLCooperSloMoProMapping::displayTextForClip("New clip", "00:00:01:02", "").size(), 32);
    // The display text is 8 characters of name, a blank, 11 for the in point, a blank and 11 for
    // the out point, 32 in all. A missing time keeps its 11 blanks, so the out point does not move
    // left when there is no in point.
    EXPECT_EQ(JLCooperSloMoProMapping::displayTextForClip("New clip", "00:00:01:02", ""),
              "New clip 00:00:01:02            ");
    EXPECT_EQ(JLCooperSloMoProMapping::displayTextForClip("A long clip name", "", "10:00:00:00"),
              "A long c             10:00:00:00");
    EXPECT_EQ(JLCooperSloMoProMapping::jlCooperTrimString("IN-Camera"), "Camera");
    EXPECT_EQ(JLCooperSloMoProMapping::jlCooperTrimString("out-Program"),
              "-Program"); // three characters, as written
    EXPECT_EQ(JLCooperSloMoProMapping::jlCooperTrimString("Camera"), "Camera");
    // A key path added to or removed from the observed ones has to be matched here.
    EXPECT_EQ(JLCooperSloMoProMapping::observedKeyPaths().size(), 12);
}

TEST_F(JLCooperMappingTest, WithoutAClipInCreationTheDisplayShowsTheBrowsersFirstSelection)
{
    // With neither a clip in creation nor a selection, the mapping still sends a text of 32
    // blanks, which wipes whatever the display showed before.
    mapping->jlCooperUpdateInOutPoints();
    EXPECT_EQ(desk.display(), QString(32, QLatin1Char(' ')));
    auto goal = std::make_shared<engines::ClipMarkerInfo>();
    goal->setName(QStringLiteral("Goal"));
    goal->setInPoint(12.0, QLNTimeValue::fromString(QStringLiteral("10:00:01:00"), 25, false));
    auto other = std::make_shared<engines::ClipMarkerInfo>();
    other->setName(QStringLiteral("Other"));
    // The selection holds plain QObject pointers, so the two shared pointers above are what keep
    // the clips alive. Of the two, only the first reaches the display.
    window.browserSelection = {QVariant::fromValue<QObject*>(goal.get()),
                               QVariant::fromValue<QObject*>(other.get())};
    mapping->jlCooperUpdateInOutPoints();
    EXPECT_EQ(desk.display(), JLCooperSloMoProMapping::displayTextForClip("Goal", "10:00:01:00", ""));
    EXPECT_EQ(desk.lamps(21, 21), "0"); // the lamps stay the clip in creation's
}

TEST_F(JLCooperMappingTest, PlaylistLampsOnlyWithThePlaylistFocused)
{
    window.focus = QLNFocusLocation::Viewers;
    // A rate of 0.5 matches none of the five lamps, so this puts them in a known state before the
    // playlist status is tried under the wrong focus.
    mapping->jlCooperUpdatePlaybackStatusButtonsWithRate(0.5);
    const QString before = desk.lamps(11, 15);
    mapping->jlCooperSetPlaylistPlaybackStatus(2);
    EXPECT_EQ(desk.lamps(11, 15), before);
    window.focus = QLNFocusLocation::Playlist;
    // Status 2 lights lamp 14, the one also used for rate 1. Status 0 and status 1 both light lamp
    // 13, the one used for rate 0.
    mapping->jlCooperSetPlaylistPlaybackStatus(2);
    EXPECT_EQ(desk.lamps(11, 15), "00010");
    mapping->jlCooperSetPlaylistPlaybackStatus(0);
    EXPECT_EQ(desk.lamps(11, 15), "00100");
    mapping->jlCooperSetPlaylistPlaybackStatus(1);
    EXPECT_EQ(desk.lamps(11, 15), "00100");
    // Lamps 11 to 15 stand for rates below -1, exactly -1, 0, exactly 1, and above 1. The focus is
    // still on the playlist here, and the rate sets the lamps all the same.
    for (double rate : {-4.0, -1.0, 0.0, 1.0, 1.5}) {
        mapping->jlCooperUpdatePlaybackStatusButtonsWithRate(rate);
        const QString expected = rate < -1    ? "10000"
                                 : rate == -1 ? "01000"
                                 : rate == 0  ? "00100"
                                 : rate == 1  ? "00010"
                                              : "00001";
        EXPECT_EQ(desk.lamps(11, 15), expected) << rate;
    }
    mapping->jlCooperUpdatePlaybackStatusButtonsWithRate(0.5);
    EXPECT_EQ(desk.lamps(11, 15), "00000");
}

// The lamps and the display follow a live session through the key paths, also after the current
// session goes and comes back.
TEST_F(JLCooperMappingTest, LampsAndDisplayFollowARealSession)
{
    // Follows one session through routing, rate, clip marks, removal and return. Each block
    // depends on the state the one before it left: the first output stays on the second input from
    // the first press of button 17 to the end.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    e2e::ReplaySession replay(dir.path());
    e2e::Output *out0 = nullptr, *out1 = nullptr;
    ASSERT_NO_FATAL_FAILURE(openTwoOutputSession(replay, dir.path(), &out0, &out1));
    QLNVantrelSession& session = *replay.session;
    engines::QLNEngineController& ec = replay.clock();

    // No session: the routing lamps are off and the rate counts as 0.
    EXPECT_EQ(desk.lamps(16, 19), "0000");
    EXPECT_EQ(desk.lamps(11, 15), "00100");

    sessions.setCurrentSession(&session);
    ASSERT_TRUE(waitUntil([&] { return desk.lamps(11, 15) == "00010"; })) << desk.lamps(11, 15).toStdString();
    ec.setSelectedOutputEngine(out0);
    ASSERT_TRUE(waitUntil([&] { return desk.lamps(16, 19) == "1000"; })) << desk.lamps(16, 19).toStdString();

    // Shift off: button 17 routes the selected output to the second enabled input.
    press(17);
    EXPECT_EQ(out0->inputEngine(), replay.inputs[1]);
    ASSERT_TRUE(waitUntil([&] { return desk.lamps(16, 19) == "0100"; })) << desk.lamps(16, 19).toStdString();
    // Shift on: the lamps show the selected output; button 17 selects the second output.
    press(5);
    EXPECT_EQ(desk.lamps(16, 19), "1000");
    press(17);
    EXPECT_EQ(ec.selectedOutputEngine(), out1);
    EXPECT_EQ(desk.lamps(16, 19), "0100");
    press(19); // no fourth output
    // Button 19 means index 3, and the session has two outputs. On this desk an index past the
    // last output clears the selection, which also turns all four routing lamps off.
    EXPECT_EQ(ec.selectedOutputEngine(), nullptr);
    EXPECT_EQ(desk.lamps(16, 19), "0000");
    press(5);
    ec.setSelectedOutputEngine(out0);
    ASSERT_TRUE(waitUntil([&] { return desk.lamps(16, 19) == "0100"; }));

    // The rate, from the render thread.
    ec.setPlaybackRate(2);
    ASSERT_TRUE(waitUntil([&] { return desk.lamps(11, 15) == "00001"; })) << desk.lamps(11, 15).toStdString();
    ec.setPlaybackRate(0);
    ASSERT_TRUE(waitUntil([&] { return desk.lamps(11, 15) == "00100"; })) << desk.lamps(11, 15).toStdString();

    // The clip in creation: lamps 21 and 25 and the display.
    ec.markInAtLiveTime(true);
    ASSERT_TRUE(waitUntil([&] { return desk.lamp(21) == 1; }));
    EXPECT_EQ(desk.lamp(25), 0);
    const QString shown = desk.display();
    EXPECT_TRUE(shown.startsWith("New clip ")) << shown.toStdString();
    // The in point fills characters 9 to 19, after the eight of "New clip" and a blank. Characters
    // 21 to 31 are the out point and stay blank until it is marked.
    EXPECT_EQ(shown.mid(9, 11), ec.clipInCreation()->inPointSMPTETime()->string());
    EXPECT_EQ(shown.mid(21), QString(11, ' '));
    // The condition never becomes true, so this simply lets 100 ms pass between the two marks. Its
    // result is of no interest.
    waitUntil([] { return false; }, 100);
    ec.markOutAtLiveTime(true);
    ASSERT_TRUE(waitUntil([&] { return desk.lamp(21) == 0 && desk.lamp(25) == 0; }));
    EXPECT_EQ(desk.display(), QString(32, ' '));

    // The session goes: routing lamps off; the rate no longer followed from it.
    sessions.setCurrentSession(nullptr);
    ASSERT_TRUE(waitUntil([&] { return desk.lamps(16, 19) == "0000"; }));
    ec.setPlaybackRate(1);
    // Nothing is expected to change, so there is no state to poll for. The pause gives a wrongly
    // kept observation time to show before the lamps are checked.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(desk.lamps(11, 15), "00100");
    // And comes back: followed again.
    sessions.setCurrentSession(&session);
    ASSERT_TRUE(waitUntil([&] { return desk.lamps(11, 15) == "00010"; })) << desk.lamps(11, 15).toStdString();
    ASSERT_TRUE(waitUntil([&] { return desk.lamps(16, 19) == "0100"; }));
    // An input disabled: the routing lamps are refreshed against the new list of enabled inputs.
    session.disableInputEngine(replay.inputs[0], false, QStringLiteral("test"));
    // The output is still on the second input. With the first input disabled, that one becomes the
    // first in the list of enabled inputs, and the lit lamp moves from 17 to 16.
    ASSERT_TRUE(waitUntil([&] { return desk.lamps(16, 19) == "1000"; })) << desk.lamps(16, 19).toStdString();

    sessions.setCurrentSession(nullptr);
    // The fixture's mapping would otherwise outlive the local replay session. It is dropped here
    // before the session closes, and the reset in TearDown then finds nothing left to do.
    mapping.reset();
    replay.close();
}

} // namespace
