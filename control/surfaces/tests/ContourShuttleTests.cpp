/*
 * Checks the way from a Contour Shuttle's HID report to the operator command it causes, in two
 * halves. The fixture's tests give reports to the controller, through a fake device or directly,
 * and compare the delegate's calls; the mapping tests call static functions with a test window and
 * compare what arrives there. The controller compares each report with the one before, so an
 * expectation depends on the reports sent earlier in the same test. Arrivals and reports through
 * the fake device have to be waited for, while a direct call has made its delegate calls by the
 * time it returns.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "SurfacesTestSupport.h"
#include "app/commands/testing/RecordingCommandSet.h"
#include "control/surfaces/ContourShuttleController.h"
#include "control/surfaces/ContourShuttleMapping.h"
#include "platform/testing/FakeHIDBackend.h"

namespace
{

// Writes each callback as text into one list, so a comparison also checks the order between
// different kinds of event, such as jogBy before jogTo.
class RecordingShuttleDelegate : public ContourShuttleControllerDelegate
{
public:
    QStringList calls;
    void shuttleConnected(ContourShuttleController*) override { calls << "connected"; }
    void shuttleDisconnected(ContourShuttleController*) override { calls << "disconnected"; }
    void shuttleButton(qint32 b, qint32 v) override { calls << QStringLiteral("button %1=%2").arg(b).arg(v); }
    void shuttleShuttleDidChangeValueTo(qint32 v) override { calls << QStringLiteral("shuttle %1").arg(v); }
    void shuttleJogWheelDidChangeValueTo(qint32 v) override { calls << QStringLiteral("jogTo %1").arg(v); }
    void shuttleJogWheelDidChangeValueBy(qint32 s) override { calls << QStringLiteral("jogBy %1").arg(s); }
    QStringList take()
    {
        // Copies before clearing: the caller gets what happened since the last take, and the next
        // expectation starts from an empty list.
        QStringList t = calls;
        calls.clear();
        return t;
    }
};

QByteArray report(int shuttle, int jog, int b3 = 0, int b4 = 0)
{
    // Byte 0 is the shuttle, byte 1 the jog wheel, bytes 3 and 4 the buttons. The casts keep the
    // low eight bits, so -7 becomes 0xF9 and 253 becomes 0xFD. The length is passed below because
    // a zero byte would otherwise end the array.
    const char bytes[] = {char(shuttle), char(jog), char(0), char(b3), char(b4)};
    return QByteArray(bytes, 5);
}

class ContourShuttleTest : public ::testing::Test
{
protected:
    std::shared_ptr<FakeHIDBackend> backend = std::make_shared<FakeHIDBackend>();
    ContourShuttleController controller{backend};
    RecordingShuttleDelegate delegate;
    void SetUp() override { controller.setDelegate(&delegate); }
};

TEST_F(ContourShuttleTest, ProductAndVersionGiveTheTypeAndArrivalAndRemovalAreReported)
{
    struct Case {
        uint16_t product, version;
        qint32 type;
        const char* name;
    };
    // Product 0x30 is tested on both sides of the boundary between two types: version 0x1FF gives
    // 1 and 0x200 gives 2. Product 0x20 gives 3 at both versions.
    const Case cases[] = {{0x30, 0x1FF, 1, "Contour Shuttle Pro v1"},
                          {0x30, 0x200, 2, "Contour Shuttle Pro v2"},
                          {0x20, 0x100, 3, "Contour Shuttle Xpress"},
                          {0x20, 0x500, 3, "Contour Shuttle Xpress"}};
    EXPECT_EQ(controller.shuttleType(), 0);
    EXPECT_EQ(controller.productName(), "Contour Shuttle");
    EXPECT_EQ(controller.hidInputDevice(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rounds reuse one path, so each has to see its disconnect before the next attach.
        backend->attach(FakeHIDBackend::device("/dev/hidraw7", 0x0B33, c.product, c.version));
        ASSERT_TRUE(waitUntil([&] { return delegate.calls.contains("connected"); }));
        EXPECT_EQ(controller.shuttleType(), c.type);
        EXPECT_EQ(controller.productName(), c.name);
        ASSERT_NE(controller.hidInputDevice(), nullptr);
        EXPECT_EQ(backend->openCount("/dev/hidraw7"), 1);
        backend->detach("/dev/hidraw7");
        ASSERT_TRUE(waitUntil([&] { return delegate.calls.contains("disconnected"); }));
        EXPECT_EQ(delegate.take(), (QStringList{"connected", "disconnected"}));
        EXPECT_EQ(controller.hidInputDevice(), nullptr);
        EXPECT_EQ(controller.shuttleType(), c.type); // kept after the removal
    }
    // Another maker's device or product is never matched.
    backend->attach(FakeHIDBackend::device("/dev/hidraw8", 0x0B34, 0x30));
    backend->attach(FakeHIDBackend::device("/dev/hidraw9", 0x0B33, 0x31));
    // Silence has no event to wait for, so two passes of the event loop give a wrongly matched
    // device the chance to report itself.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(delegate.calls.isEmpty());
}

TEST_F(ContourShuttleTest, ReportsFromTheDeviceArriveInOrderAndOthersAreDropped)
{
    backend->attach(FakeHIDBackend::device("/dev/hidraw7", 0x0B33, 0x30, 0x200));
    ASSERT_TRUE(waitUntil([&] { return delegate.calls.contains("connected"); }));
    delegate.take();
    backend->push("/dev/hidraw7", report(3, 0));
    backend->push("/dev/hidraw7", report(3, 0) + "x"); // 6 bytes
    backend->push("/dev/hidraw7", report(0, 0));
    backend->push("/dev/hidraw7", report(0, 1));
    backend->push("/dev/hidraw7", report(0, 1, 0x40)); // button 9 down
    backend->push("/dev/hidraw7", report(0, 1));       // and up
    // Six calls come from five accepted reports, since the jog step makes two. The first report
    // brings no jog call: its jog byte 0 equals the starting value. 0x40 is bit 6 of byte 3, hence
    // button 3 + 6 = 9.
    ASSERT_TRUE(waitUntil([&] { return delegate.calls.size() >= 6; }));
    EXPECT_EQ(delegate.take(),
              (QStringList{"shuttle 3", "shuttle 0", "jogBy 1", "jogTo 1", "button 9=1", "button 9=0"}));

    // A device with numbered reports: report ID 1 changes nothing.
    backend->attach(FakeHIDBackend::device("/dev/hidraw8", 0x0B33, 0x20, 0x100, true));
    ASSERT_TRUE(waitUntil([&] { return delegate.calls.contains("connected"); }));
    delegate.take();
    // The ID and four bytes make five, so a length check alone would let this through. Read as a
    // plain report, 1, 5, 5, 0, 0 would give shuttle 1 and jog 5.
    backend->push("/dev/hidraw8", QByteArray(1, '\x01') + report(5, 5).left(4));
    ASSERT_TRUE(backend->waitUntilRead("/dev/hidraw8"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(delegate.calls.isEmpty());
    EXPECT_EQ(controller.shuttleValue(), 0);
}

TEST_F(ContourShuttleTest, ShuttleJogAndButtonsFollowTheReportBytes)
{
    controller.processHIDReportWithData(report(3, 0));
    controller.processHIDReportWithData(report(0, 0));
    EXPECT_EQ(delegate.take(), (QStringList{"shuttle 3", "shuttle 0"}));
    controller.processHIDReportWithData(report(-7, 0));
    EXPECT_EQ(delegate.take(), QStringList{"shuttle -7"});
    // The delegate gets the signed position, the getter the raw byte: 256 - 7 = 249, or 0xF9.
    EXPECT_EQ(controller.shuttleValue(), 0xF9);
    controller.processHIDReportWithData(report(0, 0));
    delegate.take();

    // 253, 254, 255, 0, 1: four steps forward after the first report's own.
    for (int jog : {253, 254, 255, 0, 1})
        controller.processHIDReportWithData(report(0, jog));
    // Going from 0 to 253 counts as one step forward, not as three back over the wrap, whereas 255
    // to 0 is forward and, below, 0 to 255 is back.
    EXPECT_EQ(delegate.take(), (QStringList{"jogBy 1", "jogTo 253", "jogBy 1", "jogTo 254", "jogBy 1",
                                            "jogTo 255", "jogBy 1", "jogTo 0", "jogBy 1", "jogTo 1"}));
    // 1, 0, 255: two steps back.
    controller.processHIDReportWithData(report(0, 0));
    controller.processHIDReportWithData(report(0, 255));
    EXPECT_EQ(delegate.take(), (QStringList{"jogBy -1", "jogTo 0", "jogBy -1", "jogTo 255"}));
    // 10 to 13 in one report: one step.
    controller.processHIDReportWithData(report(0, 10));
    delegate.take();
    controller.processHIDReportWithData(report(0, 13));
    // jogBy carries the direction and jogTo the position, so a jump of 3 still reads 1.
    EXPECT_EQ(delegate.take(), (QStringList{"jogBy 1", "jogTo 13"}));
    EXPECT_EQ(controller.jogWheelValue(), 13);

    // Every bit of bytes 3 and 4, in bit order, byte 3 first.
    controller.processHIDReportWithData(report(0, 13, 0x81, 0x81));
    // Bit n of byte 3 is button 3 + n and bit n of byte 4 is button 11 + n. 0x81 sets bits 0 and
    // 7, giving 3 and 10, then 11 and 18.
    EXPECT_EQ(delegate.take(), (QStringList{"button 3=1", "button 10=1", "button 11=1", "button 18=1"}));
    controller.processHIDReportWithData(report(0, 13, 0x01, 0x80));
    // Byte 3 loses bit 7 and byte 4 loses bit 0. Buttons 3 and 18 stay down and are not reported
    // again.
    EXPECT_EQ(delegate.take(), (QStringList{"button 10=0", "button 11=0"}));

    // Another length changes nothing, not even the stored bytes.
    controller.processHIDReportWithData(report(2, 20) + "x");
    controller.processHIDReportWithData(report(2, 20).left(4));
    // Shuttle 2 and jog 20 both differ from the stored 0 and 13, so an accepted report would show
    // here.
    EXPECT_TRUE(delegate.calls.isEmpty());
    EXPECT_EQ(controller.jogWheelValue(), 13);
}

// The application's table: for each button, what a press does with the playlist focused, with
// the browser focused, and elsewhere (viewers, inputs, outputs, none).
TEST(ContourShuttleMapping, EveryButtonWithEveryFocus)
{
    struct Row {
        int button;
        const char *playlist, *browser, *other;
    };
    // Report bits produce buttons 3 to 18; 1, 2, 19 and -1 test numbers outside that range.
    const Row rows[] = {
        {1, "", "", ""},
        {2, "", "", ""},
        {3, "playlistSkipToPrevious", "gotoIn", "gotoIn"},
        {4, "", "markInAtLiveTime(0)", "markInAtLiveTime(0)"},
        {5, "", "markOutAtLiveTime(0)", "markOutAtLiveTime(0)"},
        {6, "playlistSkipToNext", "gotoOut", "gotoOut"},
        {7, "playlistPlayFirstClip", "gotoStart", "gotoStart"},
        {8, "", "playbackRateDecrement", "playbackRateDecrement"},
        {9, "playlistTogglePlayPause", "viewersTogglePlayPause", "viewersTogglePlayPause"},
        {10, "", "playbackRateIncrement", "playbackRateIncrement"},
        {11, "", "gotoLive", "gotoLive"},
        {12, "browserInsertSelectedClipsBeforeSelection", "browserInsertSelectedClipsBeforeSelection",
         "browserInsertSelectedClipsBeforeSelection"},
        {13, "playlistSelectPreviousClipByPreservingCurrentSelection(0)",
         "browserSelectPreviousByPreservingCurrentSelection(0)", ""},
        {14, "browserAppendSelectedClipsAtEnd", "browserAppendSelectedClipsAtEnd",
         "browserAppendSelectedClipsAtEnd"},
        {15, "playlistSelectNextClipByPreservingCurrentSelection(0)",
         "browserSelectNextByPreservingCurrentSelection(0)",
         "browserSelectNextByPreservingCurrentSelection(0)"},
        {16, "focusToPrevious", "focusToPrevious", "focusToPrevious"},
        {17, "focusToNext", "focusToNext", "focusToNext"},
        {18, "", "", ""},
        {19, "", "", ""},
        {-1, "", "", ""},
    };
    RecordingCommandSet window;
    for (const Row& row : rows)
        for (int f = 0; f <= 5; ++f) {
            const auto focus = QLNFocusLocation(f);
            SCOPED_TRACE(testing::Message() << "button " << row.button << " focus " << f);
            window.focus = focus;
            ContourShuttleMapping::shuttleButton(&window, row.button, 0); // releases do nothing
            EXPECT_TRUE(window.take().isEmpty());
            ContourShuttleMapping::shuttleButton(&window, row.button, 1);
            const char* expected = focus == QLNFocusLocation::Playlist  ? row.playlist
                                   : focus == QLNFocusLocation::Browser ? row.browser
                                                                        : row.other;
            EXPECT_EQ(window.take(), *expected ? QStringList{expected} : QStringList{});
        }
    // No session open: nothing, and no crash.
    ContourShuttleMapping::shuttleButton(nullptr, 9, 1);
    ContourShuttleMapping::shuttleJogWheelDidChangeValueBy(nullptr, 1);
    ContourShuttleMapping::shuttleShuttleDidChangeValueTo(nullptr, 3);
}

TEST(ContourShuttleMapping, JogAndShuttleGoToTheWindowWithTheFifteenRates)
{
    RecordingCommandSet window;
    ContourShuttleMapping::shuttleJogWheelDidChangeValueBy(&window, -1);
    ContourShuttleMapping::shuttleJogWheelDidChangeValueBy(&window, 1);
    ContourShuttleMapping::shuttleShuttleDidChangeValueTo(&window, -7);
    EXPECT_EQ(window.take(), (QStringList{"jogWheelValueChangedBy(-1,0)", "jogWheelValueChangedBy(1,0)",
                                          "shuttleValueChangedTo(-7)"}));
    // The window gets the ring position unchanged and the rates beside it. The 15 entries stand
    // for -7 to 7, so position p belongs to index p + 7: -7 to index 0, and 0 to index 7, the rate
    // 0.
    const QList<double> rates = {-32, -8, -4, -2, -1, -0.66, -0.33, 0, 0.33, 0.66, 1, 2, 4, 8, 32};
    EXPECT_EQ(window.lastShuttleRates, rates);
}

// Through the real command set: the ring's end positions reach the engine as the end rates.
TEST(ContourShuttleMapping, RingPositionsGiveTheListsRatesOnTheEngine)
{
    RateRecordingEngine engine;
    ShuttleToEngine window;
    window.engine = &engine;
    for (int position : {-7, 0, 7, 3})
        ContourShuttleMapping::shuttleShuttleDidChangeValueTo(&window, position);
    // Position 7 is index 14, rate 32; position 3 is index 10, rate 1.
    EXPECT_EQ(engine.rates, (QList<double>{-32, 0, 32, 1}));
}

} // namespace
