#include "app/commands/QLNOperatorCommandRegistry.h"
#include "app/commands/QLNOperatorCommandSet.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QStringList>
#include <cmath>
#include <limits>

namespace
{

// Records every call the commands make on their targets, as "target.method(args)".
class RecordingTargets : public QLNCommandEngineTarget,
                         public QLNCommandPlaylistTarget,
                         public QLNCommandBrowserTarget
{
public:
    // One list serves all three targets and the window's own hooks, so an expected list also fixes
    // the order between them. The prefix tells who was called: ec, pl or br. Flags print as 1 or 0
    // and doubles in short form, 128.0 as 128.
    QStringList calls;
    // Answered by playbackRate() and changed by the tests alone: setDesiredPlaybackRate() records
    // the request but leaves this as it was.
    double rate = 0;
    // The shuttle test keeps this true to show that a return to position 0 then sends no rate, and
    // turns it off for the moves after that.
    bool live = true;

    void markInAtLiveTime(bool atLive) override { calls << QStringLiteral("ec.markIn(%1)").arg(atLive); }
    void markOutAtLiveTime(bool atLive) override { calls << QStringLiteral("ec.markOut(%1)").arg(atLive); }
    void clearIn() override { calls << "ec.clearIn"; }
    void clearOut() override { calls << "ec.clearOut"; }
    void addMarkerWithDisplayName(const QString& name, bool unique, bool atLive,
                                  const QString& category) override
    {
        // Each arg() fills the lowest marker left, so a name that itself held %2 would take the
        // next value in its place. Names used in the tests must stay free of such markers.
        calls << QStringLiteral("ec.addMarker(%1,%2,%3,%4)").arg(name).arg(unique).arg(atLive).arg(category);
    }
    double playbackRate() const override { return rate; }
    bool isLive() const override { return live; }
    void setDesiredPlaybackRate(double r) override { calls << QStringLiteral("ec.rate(%1)").arg(r); }
    void gotoPreviousFrame() override { calls << "ec.previousFrame"; }
    void gotoNextFrame() override { calls << "ec.nextFrame"; }
    void gotoInPoint() override { calls << "ec.gotoIn"; }
    void gotoOutPoint() override { calls << "ec.gotoOut"; }
    void gotoLive() override { calls << "ec.gotoLive"; }
    void gotoStart() override { calls << "ec.gotoStart"; }

    QVariantList selectedVantrelPlaylistItems() const override { return {QStringLiteral("item")}; }
    void playFirstSelectedClip() override { calls << "pl.playFirstSelected"; }
    void performPlayOnPlaylistItem(bool play) override
    {
        calls << QStringLiteral("pl.performPlay(%1)").arg(play);
    }
    void skipToFirst() override { calls << "pl.skipToFirst"; }
    void skipToPreviousButtonPushed() override { calls << "pl.skipToPrevious"; }
    void skipToNextButtonPushed() override { calls << "pl.skipToNext"; }
    void selectPreviousClipByPreservingCurrentSelection(bool e) override
    {
        calls << QStringLiteral("pl.selectPrevious(%1)").arg(e);
    }
    void selectNextClipByPreservingCurrentSelection(bool e) override
    {
        calls << QStringLiteral("pl.selectNext(%1)").arg(e);
    }
    void showNextPlaylist() override { calls << "pl.showNext"; }
    void showPreviousPlaylist() override { calls << "pl.showPrevious"; }

    void selectPreviousClipMarkerByPreservingCurrentSelection(bool e) override
    {
        calls << QStringLiteral("br.selectPrevious(%1)").arg(e);
    }
    void selectNextClipMarkerByPreservingCurrentSelection(bool e) override
    {
        calls << QStringLiteral("br.selectNext(%1)").arg(e);
    }
    void addClipsBeforeSelection() override { calls << "br.addBefore"; }
    void addClipsAtEndOfPlaylist() override { calls << "br.addAtEnd"; }
    void gotoInPointPositionForSelectedClipMarkerWithShiftKeyDown(bool s) override
    {
        calls << QStringLiteral("br.gotoIn(%1)").arg(s);
    }
    void gotoOutPointPositionForSelectedClipMarker() override { calls << "br.gotoOut"; }
};

// A command set whose answers come from plain fields and whose area changes are only recorded.
// Writing focus directly sets the scene without a trace, while setFocusLocation() also records the
// location's number, so a command's focus change can be told from the test's own setup.
class FakeWindow : public QLNOperatorCommandSet
{
public:
    RecordingTargets t;
    QLNFocusLocation focus = QLNFocusLocation::Viewers;
    // With false the shuttle still stores its position but sends nothing to the targets.
    bool firstResponder = true;
    // False makes all three target accessors answer null together. The area and Stream Deck hooks
    // do not depend on it and go on recording.
    bool hasTargets = true;

    QLNFocusLocation focusLocation() const override { return focus; }
    void setFocusLocation(QLNFocusLocation l) override
    {
        focus = l;
        t.calls << QStringLiteral("focus(%1)").arg(int(l));
    }
    bool isFirstResponder() const override { return firstResponder; }
    QLNCommandEngineTarget* engineTarget() const override
    {
        // The accessor is const but hands out a target that must record, so constness is cast
        // away. This holds as long as the tests create their windows as non-const objects.
        return hasTargets ? const_cast<RecordingTargets*>(&t) : nullptr;
    }
    QLNCommandPlaylistTarget* playlistTarget() const override
    {
        return hasTargets ? const_cast<RecordingTargets*>(&t) : nullptr;
    }
    QLNCommandBrowserTarget* browserTarget() const override
    {
        return hasTargets ? const_cast<RecordingTargets*>(&t) : nullptr;
    }
    void showAndActiveInputsArea() override { t.calls << "area.inputs"; }
    void showAndActiveOutputsArea() override { t.calls << "area.outputs"; }
    void activePodsZone() override { t.calls << "area.viewers"; }
    void showAndActiveClipsMarkersArea() override { t.calls << "area.browser"; }
    void showAndActivePlaylistsArea() override { t.calls << "area.playlist"; }
    void nextArea() override { t.calls << "area.next"; }
    void previousArea() override { t.calls << "area.previous"; }
    void updateStreamDeckButtons() override { t.calls << "streamDeck.update"; }
};

// Fifteen rates with 0 in the middle, at index 7, so shuttle position p picks index p + 7: 3 gives
// index 10, which is 0.5, and -1 gives index 6, which is -0.1.
QList<double> shuttleRates15()
{
    return {-8, -4, -2, -1, -0.5, -0.25, -0.1, 0, 0.1, 0.25, 0.5, 1, 2, 4, 8};
}

} // namespace

// Each case names a rate and the rates expected one step up and one step down. A rate between two
// entries goes to its neighbours (1.5 gives 2 and 1), the top rate stays put going up (128 gives
// 128), and a rate beyond the table comes back to its end both ways (200 gives 128 twice). The
// comparison is exact, so expected values must be the table's own numbers.
TEST(OperatorCommandRates, StepsThroughTheTableWithTheFlags)
{
    struct Case {
        double current;
        // ignoreSlow leaves out the rates between -1 and 1 other than 0: from 0 the next is 1, not
        // 0.25. skip matters when the step goes against the direction of play: from -4 the next is
        // 0.25, past the slower reverse rates and 0, or 1 when both flags are set.
        bool ignoreSlow, skip;
        double next, previous;
    };
    const Case cases[] = {
        {1, false, false, 2, 0.75},      {0, false, false, 0.25, -0.25}, {128, false, false, 128, 64},
        {-128, false, false, -64, -128}, {1.5, false, false, 2, 1},      {0.66, false, false, 0.75, 0.5},
        {0, true, false, 1, -1},         {1, true, false, 2, 0},         {-4, false, true, 0.25, -8},
        {4, false, true, 8, -0.25},      {-4, true, true, 1, -8},        {4, true, true, 8, -1},
        {0.3, false, false, 0.33, 0.25}, {200, false, false, 128, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "current " << c.current << " ignoreSlow " << c.ignoreSlow << " skip " << c.skip);
        EXPECT_EQ(QLNPlaybackRates::nextPlaybackRate(c.current, c.ignoreSlow, c.skip), c.next);
        EXPECT_EQ(QLNPlaybackRates::previousPlaybackRate(c.current, c.ignoreSlow, c.skip), c.previous);
    }
    EXPECT_EQ(QLNPlaybackRates::enginePlaybackRates().size(), 27);
    // The case for 0.66 above would pass even if that rate were not in the table, as 0.5 and 0.75
    // would still be its neighbours. This lookup, which compares doubles exactly, settles it.
    EXPECT_TRUE(QLNPlaybackRates::enginePlaybackRates().contains(0.66));
}

// The last increment and decrement both start from 1 and give 2 and then 0.75, because the
// recorder keeps the rate the test gave it. At 128 and -128 the end rate is sent again rather than
// nothing.
TEST(OperatorCommandSet, TransportAsksTheEngineControllerForItsRate)
{
    FakeWindow w;
    w.t.rate = 0.25;
    w.viewersTogglePlayPause(); // any rate other than exactly 0 counts as playing
    w.t.rate = 0;
    w.viewersTogglePlayPause();
    w.t.rate = 128;
    w.playbackRateIncrement();
    w.t.rate = -128;
    w.playbackRateDecrement();
    w.t.rate = 1;
    w.playbackRateIncrement();
    w.playbackRateDecrement();
    w.viewersReversePlay();
    EXPECT_EQ(w.t.calls, QStringList({"ec.rate(0)", "ec.rate(1)", "ec.rate(128)", "ec.rate(-128)",
                                      "ec.rate(2)", "ec.rate(0.75)", "ec.rate(-1)"}));
}

TEST(OperatorCommandSet, MarkersUseTheActAtLiveTimeFlagWhereAsked)
{
    FakeWindow w;
    w.addMarker();
    w.setActionAtLiveTime(true);
    w.addMarker();
    w.createPlayheadClipMarker();
    w.createLiveClipMarker();
    w.markInAtLiveTime(true);
    w.mark(QStringLiteral("Goal"));
    w.setActionAtLiveTime(false);
    w.mark(QStringLiteral("Goal"));
    EXPECT_EQ(w.t.calls,
              QStringList({"ec.addMarker(Marker,1,0,Marker)", "streamDeck.update",
                           "ec.addMarker(Marker,1,1,Marker)", "ec.addMarker(Marker,1,0,Marker)",
                           "ec.addMarker(Marker,1,1,Marker)", "ec.markIn(1)", "ec.addMarker(Goal,1,1,Marker)",
                           "streamDeck.update", "ec.addMarker(Goal,1,0,Marker)"}));
}

// The same four commands run for each focus. With Inputs, Outputs or None the two jumps do nothing
// and the jog steps frames; with Playlist the jumps also do nothing, but the jog moves the
// selection. The 1 in the selection calls is the jog's shift flag passed on.
TEST(OperatorCommandSet, JumpsAndTheJogFollowTheFocusedArea)
{
    struct Case {
        QLNFocusLocation focus;
        QStringList expected;
    };
    const Case cases[] = {
        {QLNFocusLocation::Inputs, {"ec.previousFrame", "ec.nextFrame"}},
        {QLNFocusLocation::Outputs, {"ec.previousFrame", "ec.nextFrame"}},
        {QLNFocusLocation::Viewers, {"ec.gotoIn", "ec.gotoOut", "ec.previousFrame", "ec.nextFrame"}},
        {QLNFocusLocation::Browser,
         {"br.gotoIn(0)", "br.gotoOut", "br.selectPrevious(1)", "br.selectNext(1)"}},
        {QLNFocusLocation::Playlist, {"pl.selectPrevious(1)", "pl.selectNext(1)"}},
        {QLNFocusLocation::None, {"ec.previousFrame", "ec.nextFrame"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.focus));
        FakeWindow w;
        w.focus = c.focus;
        w.gotoIn();
        w.gotoOut();
        w.jogWheelValueChangedBy(0, true); // a step of 0 moves back
        w.jogWheelValueChangedBy(7, true); // one move whatever the size
        EXPECT_EQ(w.t.calls, c.expected);
    }
}

// The shuttle sends positions, not steps, and the command set compares each with the last one it
// stored. The order of the calls below therefore matters: removing one changes what the next is
// compared with.
TEST(OperatorCommandSet, ShuttleAppliesRatesAndSwitchesPlaylists)
{
    FakeWindow w;
    const auto rates = shuttleRates15();
    w.shuttleValueChangedTo(0, rates); // the stored position is 0 already: nothing
    // Position 3 picks index 10 and sends 0.5. The second 3 equals the stored position and sends
    // nothing, and 5 picks index 12 for a rate of 2.
    w.shuttleValueChangedTo(3, rates);
    w.shuttleValueChangedTo(3, rates);
    w.shuttleValueChangedTo(5, rates);
    w.shuttleValueChangedTo(0, rates); // back towards rest while live: the rate stays
    w.t.live = false;
    w.shuttleValueChangedTo(2, rates);
    w.shuttleValueChangedTo(-1, rates);
    w.shuttleValueChangedTo(-20, rates); // clamped to the list's first rate
    w.shuttleValueChangedTo(20, rates);  // and to its last
    EXPECT_EQ(w.t.calls, QStringList({"ec.rate(0.5)", "ec.rate(2)", "ec.rate(0.25)", "ec.rate(-0.1)",
                                      "ec.rate(-8)", "ec.rate(8)"}));
    // The position is stored as received: clamping serves only to choose the rate.
    EXPECT_EQ(w.shuttleState().previousShuttleValue, 20);

    FakeWindow notFocused;
    notFocused.firstResponder = false;
    notFocused.shuttleValueChangedTo(4, rates);
    EXPECT_TRUE(notFocused.t.calls.isEmpty());
    EXPECT_EQ(notFocused.shuttleState().previousShuttleValue, 4);

    FakeWindow playlist;
    playlist.focus = QLNFocusLocation::Playlist;
    // With the playlist focused the shuttle works as a switch: reaching 4 shows the next playlist
    // and reaching -4 the previous one. 5 and 6 straight after 4 add nothing. Falling back to 0
    // before the second 4, or to -3 before -5, arms it again.
    for (int v : {4, 5, 6, 0, 4, 3, -4, -6, -3, -5})
        playlist.shuttleValueChangedTo(v, rates);
    EXPECT_EQ(playlist.t.calls,
              QStringList({"pl.showNext", "pl.showNext", "pl.showPrevious", "pl.showPrevious"}));
}

TEST(OperatorCommandSet, BrowserPlayMovesTheFocusToTheViewersAndNoTargetDoesNothing)
{
    FakeWindow w;
    w.focus = QLNFocusLocation::Browser;
    w.browserPlayFirstSelectedClipWithShiftKeyDown(true);
    // The 1 shows that the shift flag reaches the browser target, and the order shows that the
    // focus moves after the jump. 2 is the number of the Viewers location.
    EXPECT_EQ(w.t.calls, QStringList({"br.gotoIn(1)", "focus(2)"}));
    EXPECT_EQ(w.playlistSelectedVantrelClips(), QVariantList({QStringLiteral("item")}));

    FakeWindow none;
    none.hasTargets = false;
    // Without a playlist list both its ends show: neither Stream Deck key may step.
    EXPECT_TRUE(none.isShowingFirstPlaylist());
    EXPECT_TRUE(none.isShowingLastPlaylist());
    // Each registered command runs with parameters chosen for its kind, because a refused command
    // would never get as far as the null targets. A new kind that needs parameters has to be added
    // to this chain for the same reason.
    for (const auto& c : QLNOperatorCommandRegistry::commands()) {
        QVariantList p;
        if (c.kind == QLNOperatorCommandRegistry::ParameterKind::Bool)
            p = {true};
        else if (c.kind == QLNOperatorCommandRegistry::ParameterKind::Double)
            p = {1.0};
        else if (c.kind == QLNOperatorCommandRegistry::ParameterKind::JogStep)
            p = {1, false};
        else if (c.kind == QLNOperatorCommandRegistry::ParameterKind::Shuttle)
            p = {1, QVariantList{0.0, 1.0, 2.0}};
        QLNOperatorCommandRegistry::perform(&none, c.selectorName, p);
    }
    // Only the target prefixes are ruled out: commands that use the window's own hooks, such as
    // area.next, may still record calls here.
    for (const QString& call : none.t.calls)
        EXPECT_FALSE(call.startsWith("ec.") || call.startsWith("pl.") || call.startsWith("br."))
            << call.toStdString();
}

TEST(OperatorCommandRegistry, RunsCommandsByNameAndRefusesWhatDoesNotFit)
{
    using Kind = QLNOperatorCommandRegistry::ParameterKind;
    QList<QPair<QString, qint64>> logged;
    // The sink collects into a local list by reference, so each refusal can be counted and its
    // text and level examined.
    QLNOperatorCommandRegistry::setLogSink(
        [&](const QString& text, qint64 level) { logged << qMakePair(text, level); });

    QSet<QString> names;
    for (const auto& c : QLNOperatorCommandRegistry::commands()) {
        EXPECT_FALSE(names.contains(c.selectorName)) << c.selectorName.toStdString();
        names.insert(c.selectorName);
        EXPECT_EQ(QLNOperatorCommandRegistry::commandNamed(c.selectorName)->kind, c.kind);
        // A trailing colon marks a command that takes parameters, as in mark:, and its absence one
        // that takes none, as in gotoLive. The check holds both ways.
        EXPECT_EQ(c.selectorName.endsWith(':'), c.kind != Kind::None) << c.selectorName.toStdString();
    }
    EXPECT_EQ(QLNOperatorCommandRegistry::commandNamed("setPlaybackSpeed:")->kind, Kind::Double);
    EXPECT_EQ(QLNOperatorCommandRegistry::commandNamed("markInAtLiveTime:")->kind, Kind::Bool);

    // One window serves all the cases, and its shuttle position lives on between them. The case
    // that moves it to 1 counts on a stored 0; a later case sending 1 again would record nothing.
    FakeWindow w;
    struct Case {
        QString name;
        QVariantList parameters;
        bool runs;
        QStringList calls;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Text is converted where it fits: "-2" becomes a speed and "YES" a flag. A command without
    // parameters ignores extra ones. Refused are a number for mark:, a flag for a speed, 2 for a
    // flag, NaN, a jog step of 1.5, and 1e12, which is whole but far beyond 2147483647. An empty
    // rate list is refused as well.
    const Case cases[] = {
        {"setPlaybackSpeed:", {0.5}, true, {"ec.rate(0.5)"}},
        {"setPlaybackSpeed:", {QStringLiteral("-2")}, true, {"ec.rate(-2)"}},
        {"markInAtLiveTime:", {QStringLiteral("YES")}, true, {"ec.markIn(1)"}},
        {"markOutAtLiveTime:", {0}, true, {"ec.markOut(0)"}},
        {"gotoLive", {QStringLiteral("ignored")}, true, {"ec.gotoLive"}},
        {"jogWheelValueChangedBy:shiftKeyDown:", {-3, false}, true, {"ec.previousFrame"}},
        {"shuttleValueChangedTo:usingControllerPlaybackRates:",
         {1, QVariantList{-1.0, 0.0, 1.0}},
         true,
         {"ec.rate(1)"}},
        {"mark:", {QStringLiteral("Goal")}, true, {"ec.addMarker(Goal,1,0,Marker)"}},
        {"mark:", {}, true, {"ec.addMarker(,1,0,Marker)"}},
        {"mark:", {7}, false, {}},
        {"mark:", {QStringLiteral("a"), QStringLiteral("b")}, false, {}},
        {"noSuchCommand", {}, false, {}},
        {"gotoLive:", {}, false, {}},
        {"setPlaybackSpeed:", {QStringLiteral("fast")}, false, {}},
        {"setPlaybackSpeed:", {nan}, false, {}},
        {"setPlaybackSpeed:", {}, false, {}},
        {"setPlaybackSpeed:", {true}, false, {}},
        {"markInAtLiveTime:", {2}, false, {}},
        {"markInAtLiveTime:", {QStringLiteral("maybe")}, false, {}},
        {"jogWheelValueChangedBy:shiftKeyDown:", {1.5, false}, false, {}},
        {"jogWheelValueChangedBy:shiftKeyDown:", {1e12, false}, false, {}},
        {"shuttleValueChangedTo:usingControllerPlaybackRates:", {1, QVariantList{}}, false, {}},
        {"shuttleValueChangedTo:usingControllerPlaybackRates:",
         {1, QVariantList{QStringLiteral("x")}},
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        w.t.calls.clear();
        logged.clear();
        EXPECT_EQ(QLNOperatorCommandRegistry::perform(&w, c.name, c.parameters), c.runs);
        EXPECT_EQ(w.t.calls, c.calls);
        if (c.runs) {
            EXPECT_TRUE(logged.isEmpty());
        } else {
            // A refusal must leave exactly one log entry. This is an ASSERT because the lines
            // below index into the list.
            ASSERT_EQ(logged.size(), 1);
            EXPECT_EQ(logged[0].second, 3);
            // At most the first 20 characters of the name are looked for, so the test does not
            // require a long name to appear whole in the message.
            EXPECT_TRUE(logged[0].first.contains(c.name.left(20))) << logged[0].first.toStdString();
        }
    }

    // The front window hook: none answers, then the window.
    logged.clear();
    EXPECT_FALSE(QLNOperatorCommandRegistry::performOnFrontWindow("gotoStart"));
    EXPECT_EQ(logged.size(), 1);
    QLNOperatorCommandRegistry::setFrontCommandSetProvider([&w] { return &w; });
    w.t.calls.clear();
    EXPECT_TRUE(QLNOperatorCommandRegistry::performOnFrontWindow("gotoStart"));
    EXPECT_EQ(w.t.calls, QStringList({"ec.gotoStart"}));
    // Both hooks refer to locals of this test, so they are emptied before those locals go out of
    // scope.
    QLNOperatorCommandRegistry::setFrontCommandSetProvider({});
    QLNOperatorCommandRegistry::setLogSink({});
}
