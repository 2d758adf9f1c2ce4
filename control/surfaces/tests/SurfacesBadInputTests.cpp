// Random reports and byte streams from the surfaces never crash and never ask for a command the
// command set does not have.
#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include "SurfacesTestSupport.h"
#include "app/commands/testing/RecordingCommandSet.h"
#include "control/surfaces/ContourShuttleController.h"
#include "control/surfaces/ContourShuttleMapping.h"
#include "control/surfaces/JLCooperSloMoProMapping.h"
#include "platform/testing/FakeHIDBackend.h"
#include "platform/testing/FakeUSBBackend.h"
#include "session/controller/QLNVantrelSessionsController.h"

namespace
{

// Every command a surface may ask for.
const QSet<QString>& knownCommands()
{
    // Built once on first use and shared by both tests. The lookup is by exact, case-sensitive
    // name, so a command newly bound to a surface has to be added here or expectKnown fails on it.
    static const QSet<QString> names = {"gotoIn",
                                        "gotoOut",
                                        "gotoLive",
                                        "gotoStart",
                                        "markInAtLiveTime",
                                        "markOutAtLiveTime",
                                        "addMarker",
                                        "playlistSkipToPrevious",
                                        "playlistSkipToNext",
                                        "playlistPlayFirstClip",
                                        "playlistTogglePlayPause",
                                        "playlistPlayFirstSelectedClip",
                                        "playlistSelectPreviousClipByPreservingCurrentSelection",
                                        "playlistSelectNextClipByPreservingCurrentSelection",
                                        "browserSelectPreviousByPreservingCurrentSelection",
                                        "browserSelectNextByPreservingCurrentSelection",
                                        "browserInsertSelectedClipsBeforeSelection",
                                        "browserAppendSelectedClipsAtEnd",
                                        "browserPlayFirstSelectedClipWithShiftKeyDown",
                                        "viewersTogglePlayPause",
                                        "viewersPause",
                                        "viewersForwardPlay",
                                        "viewersReversePlay",
                                        "viewersGotoPreviousFrame",
                                        "viewersGotoNextFrame",
                                        "setPlaybackSpeed",
                                        "playbackRateIncrement",
                                        "playbackRateDecrement",
                                        "focusToNext",
                                        "focusToPrevious",
                                        "nextArea",
                                        "previousArea",
                                        "showGotoTimecodeView",
                                        "seekToLastCreatedMarker",
                                        "seekToPreviousMarker",
                                        "seekToNextMarker",
                                        "setEngineControllerPlaybackRate",
                                        "timecodeNavigationNextEditionMode",
                                        "timecodeNavigationKeyDown",
                                        "jogWheelValueChangedBy",
                                        "shuttleValueChangedTo"};
    return names;
}

// Looks up only the leading word of each recorded call, so an entry such as "setPlaybackSpeed 2"
// would be checked as "setPlaybackSpeed". An entry that does not begin with a word character
// captures an empty string, which is not in the set and fails too. ASSERT_TRUE returns from this
// helper alone: the first unknown name ends the scan, but the calling test carries on. An empty
// list passes, so callers check for that themselves.
void expectKnown(const QStringList& calls)
{
    static const QRegularExpression name(QStringLiteral("^(\\w+)"));
    for (const QString& call : calls) {
        const QString n = name.match(call).captured(1);
        ASSERT_TRUE(knownCommands().contains(n)) << call.toStdString();
    }
}

// Stands between the controller and the static mapping functions, handing each button, shuttle and
// jog event on together with the recording command set. It does not own window, which must be set
// before the first report arrives; connecting and disconnecting need no action here.
class Forwarder : public ContourShuttleControllerDelegate
{
public:
    RecordingCommandSet* window = nullptr;
    void shuttleConnected(ContourShuttleController*) override {}
    void shuttleDisconnected(ContourShuttleController*) override {}
    void shuttleButton(qint32 b, qint32 v) override { ContourShuttleMapping::shuttleButton(window, b, v); }
    void shuttleShuttleDidChangeValueTo(qint32 v) override
    {
        ContourShuttleMapping::shuttleShuttleDidChangeValueTo(window, v);
    }
    void shuttleJogWheelDidChangeValueBy(qint32 s) override
    {
        ContourShuttleMapping::shuttleJogWheelDidChangeValueBy(window, s);
    }
};

} // namespace

TEST(SurfacesBadInput, TenThousandRandomShuttleReports)
{
    // The fixed seed gives the same draws on each run, so a failure can be repeated. Adding or
    // removing a draw shifts all the values after it.
    QRandomGenerator random(76);
    auto hid = std::make_shared<FakeHIDBackend>();
    ContourShuttleController shuttle(hid);
    RecordingCommandSet window;
    Forwarder forwarder;
    forwarder.window = &window;
    shuttle.setDelegate(&forwarder);
    hid->attach(FakeHIDBackend::device("/dev/hidraw1", 0x0B33, 0x30, 0x100, true));
    // The attached device is picked up while the event loop runs, so the reports must wait until
    // the controller holds it.
    ASSERT_TRUE(waitUntil([&] { return shuttle.hidInputDevice() != nullptr; }));
    for (int i = 0; i < 10000; ++i) {
        // The bound is exclusive: focus takes the values 0 to 5, changing what the mapping sees
        // from report to report.
        window.focus = QLNFocusLocation(random.bounded(6));
        // Lengths run from 0 to 8, so empty and truncated reports are covered as well.
        QByteArray report(random.bounded(9), '\0');
        for (char& c : report)
            c = char(random.bounded(256));
        if (i % 2)
            shuttle.processHIDReportWithData(report); // as the driver sees it
        else
            hid->push("/dev/hidraw1", report); // through the read thread, any report ID
        // Happens 20 times, at 0, 500 and so on up to 9500. Waiting for the backend to be read and
        // then running the events keeps the pushed reports from piling up until the end.
        if (i % 500 == 0) {
            ASSERT_TRUE(hid->waitUntilRead("/dev/hidraw1"));
            QCoreApplication::processEvents();
        }
    }
    ASSERT_TRUE(hid->waitUntilRead("/dev/hidraw1"));
    // The condition is never true, so this simply runs the event loop for 50 ms to deliver what is
    // still queued; the false it returns is expected and ignored.
    waitUntil([] { return false; }, 50);
    // Without this the checks below would pass on an empty list, having tested nothing.
    EXPECT_FALSE(window.calls.isEmpty());
    expectKnown(window.calls);
    // The comparison of doubles is exact, so a rate has to come straight from the mapping's table
    // and not from a calculation that lands near it.
    for (double r : window.lastShuttleRates)
        EXPECT_TRUE(ContourShuttleMapping::contourShuttleJogShuttlePlaybackRates().contains(r));
}

TEST(SurfacesBadInput, RandomDeskByteStreams)
{
    QRandomGenerator random(107);
    auto usb = std::make_shared<FakeUSBBackend>();
    JLCooperSloMoProController::Environment e;
    e.backend = usb;
    // Runs delayed work at once, inside the call that schedules it, so no timer is left pending
    // and the delay is ignored.
    e.after = [](int, std::function<void()> block) { block(); };
    e.console = [](const QString&) {};
    auto desk = JLCooperSloMoProController::create(e);
    RecordingCommandSet window;
    // The shared controller outlives this test, so the current session is cleared first rather
    // than inherited from whatever ran before.
    QLNVantrelSessionsController::sharedController().setCurrentSession(nullptr);
    // The command set is fetched through a callback that captures window by reference; window is
    // declared earlier and so is destroyed after the mapping.
    JLCooperSloMoProMapping mapping(desk.get(), QLNVantrelSessionsController::sharedController(),
                                    [&] { return &window; });
    usb->attach(FakeUSBBackend::device("1-1", 0x0760, 5));
    ASSERT_TRUE(waitUntil([&] { return desk->isReading(); }));
    // 10,000 random two-byte messages handed straight to the parser's end, then random streams
    // through the read loop.
    for (int i = 0; i < 10000; ++i) {
        window.focus = QLNFocusLocation(random.bounded(6));
        // The first byte always has its top bit set, as in 0x80 | 0x05 = 0x85, while the second
        // may be any value.
        desk->receivedMessage(QByteArray(1, char(0x80 | random.bounded(128))) + char(random.bounded(256)));
        // Zero to three copies of one random byte, which covers empty, short and overlong
        // messages.
        desk->receivedMessage(QByteArray(random.bounded(4), char(random.bounded(256))));
    }
    for (int i = 0; i < 160; ++i) {
        // The lower bound is inclusive and the upper exclusive, giving 1 to 64 bytes, so no chunk
        // is empty. Unlike the messages above, these have no regard for message boundaries.
        QByteArray chunk(random.bounded(1, 65), '\0');
        for (char& c : chunk)
            c = char(random.bounded(256));
        usb->push("1-1", chunk);
    }
    ASSERT_TRUE(usb->waitUntilRead("1-1", 20000));
    waitUntil([] { return false; }, 100);
    // Random input must not have ended the read loop.
    EXPECT_TRUE(desk->isReading());
    EXPECT_FALSE(window.calls.isEmpty());
    expectKnown(window.calls);
    // Every lamp sent is one the desk has.
    for (const QByteArray& w : usb->writtenBytes("1-1")) {
        // Other writes are passed over. The cast matters where char is signed: the byte 0x80 would
        // then compare as -128 and never match.
        if (w.size() == 2 && quint8(w[0]) == 0x80) {
            // The mask drops the top two bits before the lookup, so 0x45 is checked as button
            // 0x05.
            EXPECT_TRUE(JLCooperSloMoProController::hasLEDForButton(w[1] & 0x3F)) << w.toHex().toStdString();
        }
    }
}
