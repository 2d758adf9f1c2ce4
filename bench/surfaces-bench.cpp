// The control surfaces' latencies on the roads the application runs: a Contour Shuttle report
// from the device to its command on the main thread (the HID read thread, the queued hand-off, the
// driver and its mapping), a JLCooper desk message from the bridge to its command (the read loop's
// 10 ms poll is the floor), and a lamp from the mapping's call to the bulk write. The devices are
// the scripted fakes of the tests, so the figures measure our code and not a USB bus. A Skaarhoj
// panel is a TCP server on loopback: its event line to the command on the main thread (the
// connection's thread, the line parser, the queued hand-off and the mapping), and a lamp from the
// controller's call to the panel reading its lines. A Stream Deck Classic on the scripted HID
// backend, driven by the program's own delegate and a session's main window: a key's report to its
// command having run (the read thread, the library's hand-off, the delegate's checks, the registry
// and the window), and a status change in the window to the last report of the key's new image
// (every declared action's status, the library's redraw on the pad's queue, the bitmap and the
// write).
#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/application/QLNAppObjectFactory.h"
#include "app/application/VantrelApplication.h"
#include "app/commands/QLNOperatorCommandRegistry.h"
#include "app/commands/QLNOperatorCommandSet.h"
#include "app/delegate/QLNVantrelAppDelegate.h"
#include "app/window/QLNVantrelWindowController.h"
#include "bench/BenchOptions.h"
#include "bench/BenchStats.h"
#include "control/surfaces/ContourShuttleController.h"
#include "control/surfaces/ContourShuttleMapping.h"
#include "control/surfaces/JLCooperSloMoProMapping.h"
#include "control/surfaces/QLNSkaarhojMapping.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/FakeHIDBackend.h"
#include "platform/testing/FakeUSBBackend.h"
#include "session/controller/QLNVantrelSessionsController.h"
#include "session/model/QLNVantrelSession.h"
#include "streamdeck/QLNStreamDeckController.h"

namespace
{

using Clock = std::chrono::steady_clock;

// The front window: it notes when each jog step arrives.
class TimingWindow : public QLNOperatorCommandSet
{
public:
    // The samples compare this counter before and after a message, and read the time only once it
    // has gone up.
    int steps = 0;
    Clock::time_point last;
    // The answers are fixed whatever is set: focus on the viewers, first responder, no engine,
    // playlist or browser target. Each sample therefore meets the window in the same state.
    QLNFocusLocation focusLocation() const override { return QLNFocusLocation::Viewers; }
    void setFocusLocation(QLNFocusLocation) override {}
    bool isFirstResponder() const override { return true; }
    QLNCommandEngineTarget* engineTarget() const override { return nullptr; }
    QLNCommandPlaylistTarget* playlistTarget() const override { return nullptr; }
    QLNCommandBrowserTarget* browserTarget() const override { return nullptr; }
    void showAndActiveInputsArea() override {}
    void showAndActiveOutputsArea() override {}
    void activePodsZone() override {}
    void showAndActiveClipsMarkersArea() override {}
    void showAndActivePlaylistsArea() override {}
    void nextArea() override {}
    void previousArea() override {}
    void jogWheelValueChangedBy(qint32, bool) override
    {
        // The time is noted inside the command itself, so the delay until the waiting loop sees
        // the new count does not enter the latency. The size of the step is ignored; only its
        // arrival matters.
        last = Clock::now();
        ++steps;
    }
};

// Passes jog steps through the real mapping, so that its cost is part of the figure. The window is
// not owned; it has to be set before the first report and outlive the delegate.
class ShuttleDelegate : public ContourShuttleControllerDelegate
{
public:
    TimingWindow* window = nullptr;
    void shuttleConnected(ContourShuttleController*) override {}
    void shuttleDisconnected(ContourShuttleController*) override {}
    void shuttleJogWheelDidChangeValueBy(qint32 step) override
    {
        ContourShuttleMapping::shuttleJogWheelDidChangeValueBy(window, step);
    }
};

// Runs the main thread's events until done() holds, and returns false once the time is up. The
// condition is tested before each pass, so one that already holds returns at once. The pass does
// not sleep when there are no events, so the loop polls busily and notices a change quickly.
// done() runs on the calling thread, between events.
bool spinUntil(const std::function<bool()>& done, double seconds = 5)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > seconds * 1000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// Keeps fractions, so 1500 microseconds give 1.5.
double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The last parts of the Classic's key images written so far (one per image drawn).
qsizetype lastImageParts(const FakeHIDBackend& hid, const QString& path)
{
    // Counts over everything sent to the pad so far, so callers compare with an earlier count
    // instead of expecting a fixed number. Feature reports are skipped, and the size is tested
    // first so that byte 4 can be read from every report that gets that far.
    qsizetype n = 0;
    for (const FakeHIDBackend::Sent& sent : hid.sent(path))
        if (!sent.feature && sent.report.size() > 5 && sent.report[0] == 0x02 && sent.report[4] == 0x01)
            ++n;
    return n;
}

// Lets the main thread idle for a random part of a poll, so that samples fall anywhere in it.
void pause(int i)
{
    // The wait lies between 1 and just under 10 ms and depends on i alone, so every run repeats
    // the same pattern: i = 0 gives 1000 µs, i = 1 gives 8919 µs, i = 2 gives 7838 µs. Without
    // this spread, samples could keep the same phase against a 10 ms poll and miss its best or
    // worst case.
    const auto until = Clock::now() + std::chrono::microseconds(1000 + (i * 7919) % 9000);
    while (Clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

} // namespace

int main(int argc, char** argv)
{
    std::string samples = "300";
    const int parsed = bench::parseOptions(
        argc, argv,
        "Control-surface latencies: Contour report to command, JLCooper message to command, lamp to wire, "
        "Skaarhoj line to command and lamp to panel, Stream Deck key to command and status to key image.",
        {{"--samples", "N", "samples of each figure", &samples}});
    if (parsed >= 0)
        return parsed;
    // Fewer than ten samples are raised to ten: "--samples 3" runs 10 of each.
    const int n = std::max(10, std::stoi(samples));
    // Qt picks its platform plugin when the application object is built, so this has to come
    // before it. The same goes for the folder variables below, which later path lookups depend on.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The program's settings, pages and logs of this run only.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        qputenv(variable, home.path().toUtf8());
    // The scripted pads replace the HID backend before the application object exists. The pointer
    // is kept because the last block attaches its Stream Deck through it.
    auto pads = std::make_shared<FakeHIDBackend>();
    QLNStreamDeckController::setHIDBackend(pads);
    app::VantrelApplication app(argc, argv);
    UserDefaults::standardUserDefaults().setStorePath(home.filePath(QStringLiteral("defaults.plist")));

    // Shared by the Shuttle, desk and panel blocks. It is declared outside them, so it outlives
    // the delegate and mappings that point to it.
    TimingWindow window;
    {
        // A backend of the Shuttle's own, apart from the one the Stream Deck controller uses.
        auto hid = std::make_shared<FakeHIDBackend>();
        ContourShuttleController shuttle(hid);
        ShuttleDelegate delegate;
        delegate.window = &window;
        shuttle.setDelegate(&delegate);
        hid->attach(FakeHIDBackend::device("/dev/hidraw0", 0x0B33, 0x30, 0x200));
        // The device is found asynchronously. Waiting here keeps its discovery out of the first
        // sample.
        if (!spinUntil([&] { return shuttle.hidInputDevice() != nullptr; })) {
            std::fprintf(stderr, "surfaces-bench: the shuttle was not found\n");
            return 1;
        }
        std::vector<double> latencies;
        for (int i = 0; i < n; ++i) {
            // The second byte rises by one with each sample and wraps as a byte: 1 for i = 0, 255
            // for i = 254, then 0 for i = 255. No report therefore equals the one before it, and
            // each shows the wheel moved by one.
            const char report[] = {0, char(i + 1), 0, 0, 0};
            // Read before the push, because the report may be handled as soon as the event loop
            // runs.
            const int before = window.steps;
            const auto sent = Clock::now();
            hid->push("/dev/hidraw0", QByteArray(report, 5));
            if (!spinUntil([&] { return window.steps > before; }))
                return 1;
            latencies.push_back(ms(window.last - sent));
            pause(i);
        }
        std::printf("figure contour_to_command_p99 %.3f ms\n", bench::percentile(latencies, 0.99));
        std::printf("figure contour_to_command_p50 %.3f ms\n", bench::percentile(latencies, 0.50));
    }
    {
        auto usb = std::make_shared<FakeUSBBackend>();
        JLCooperSloMoProController::Environment e;
        e.backend = usb;
        // Runs delayed blocks at once, whatever delay is asked for, so the desk's start does not
        // wait on timers.
        e.after = [](int, std::function<void()> block) { block(); };
        e.console = [](const QString&) {};
        auto desk = JLCooperSloMoProController::create(e);
        // The mapping asks this function for the front window, which here is the timing window,
        // with no real window involved.
        JLCooperSloMoProMapping mapping(desk.get(), QLNVantrelSessionsController::sharedController(),
                                        [&] { return &window; });
        usb->attach(FakeUSBBackend::device("1-1", 0x0760, 5));
        // Samples start only once the read loop is running; otherwise the first would include the
        // desk's start.
        if (!spinUntil([&] { return desk->isReading(); })) {
            std::fprintf(stderr, "surfaces-bench: the desk did not start reading\n");
            return 1;
        }
        std::vector<double> toCommand, toWire;
        for (int i = 0; i < n; ++i) {
            const int before = window.steps;
            const auto sent = Clock::now();
            // The length is given because these are raw bytes, not text. The same message serves
            // every sample, and each has to bring at least one new step.
            usb->push("1-1", QByteArray("\x11\x60\x81\x01", 4));
            if (!spinUntil([&] { return window.steps > before; }))
                return 1;
            toCommand.push_back(ms(window.last - sent));
            pause(i);
        }
        for (int i = 0; i < n; ++i) {
            const qsizetype before = usb->writes("1-1").size();
            const auto set = Clock::now();
            // The status alternates between 0 and 1, so each call changes the lamp from what the
            // previous sample set.
            desk->setLEDStatus(i % 2, 14);
            if (!spinUntil([&] { return usb->writes("1-1").size() > before; }))
                return 1;
            // The old number of writes is the index of the first new one: after 7 writes, entry 7
            // is the eighth. The backend stamps each write itself, so the time this thread takes
            // to notice it is not counted.
            toWire.push_back(ms(usb->writes("1-1").at(before).at - set));
            pause(i);
        }
        std::printf("figure jlcooper_to_command_p99 %.3f ms\n", bench::percentile(toCommand, 0.99));
        std::printf("figure jlcooper_to_command_p50 %.3f ms\n", bench::percentile(toCommand, 0.50));
        std::printf("figure lamp_to_wire_p99 %.3f ms\n", bench::percentile(toWire, 0.99));
        std::printf("figure lamp_to_wire_p50 %.3f ms\n", bench::percentile(toWire, 0.50));
    }
    {
        QTcpServer server;
        // Port 0 lets the system pick a free port. The server must be listening before the panel
        // is built, as serverPort() is only known then.
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            std::fprintf(stderr, "surfaces-bench: no loopback listener for the panel\n");
            return 1;
        }
        QLNSkaarhojController panel(QStringLiteral("127.0.0.1"), server.serverPort(), nullptr);
        QLNSkaarhojMapping mapping(&panel, QLNVantrelSessionsController::sharedController(),
                                   [&] { return &window; });
        mapping.setRefreshDelayMs(0);
        panel.start();
        QTcpSocket* peer = nullptr;
        // Both ends have to be ready: the server has accepted the connection and the panel counts
        // itself connected. The connection is taken once and kept in peer; the socket belongs to
        // the server, so nothing here deletes it.
        if (!spinUntil([&] {
                if (!peer && server.hasPendingConnections())
                    peer = server.nextPendingConnection();
                return peer && panel.isConnected();
            })) {
            std::fprintf(stderr, "surfaces-bench: the panel did not connect\n");
            return 1;
        }
        // The greeting and the refresh after the connection.
        spinUntil([] { return false; }, 0.3);
        // Throws away what the panel has sent so far, so that those lines are not taken for the
        // answer to a lamp call.
        peer->readAll();
        std::vector<double> toCommand, toPanel;
        for (int i = 0; i < n; ++i) {
            const int before = window.steps;
            const auto sent = Clock::now();
            peer->write("HWC#3=Enc:1\n");
            // Pushes the line to the socket right away; otherwise it would wait in Qt's buffer for
            // the next pass of the event loop and add that delay to the sample.
            peer->flush();
            if (!spinUntil([&] { return window.steps > before; }))
                return 1;
            toCommand.push_back(ms(window.last - sent));
            pause(i);
        }
        QByteArray got;
        for (int i = 0; i < n; ++i) {
            got.clear();
            const auto set = Clock::now();
            // Even samples set orange and odd ones green, so the colour differs from the one
            // before each time.
            panel.setButtonState(29, i % 2 ? QLNSkaarhojController::Green : QLNSkaarhojController::Orange);
            Clock::time_point at;
            // Data can arrive in pieces, so it is gathered until two line ends are in: after
            // "a\nb" the loop goes on until the second line is complete. The time is renewed after
            // each read, so it ends as the time of the read that completed the pair.
            if (!spinUntil([&] {
                    got += peer->readAll();
                    at = Clock::now();
                    return got.count('\n') >= 2;
                }))
                return 1;
            toPanel.push_back(ms(at - set));
            pause(i);
        }
        std::printf("figure skaarhoj_to_command_p99 %.3f ms\n", bench::percentile(toCommand, 0.99));
        std::printf("figure skaarhoj_to_command_p50 %.3f ms\n", bench::percentile(toCommand, 0.50));
        std::printf("figure skaarhoj_lamp_to_panel_p99 %.3f ms\n", bench::percentile(toPanel, 0.99));
        std::printf("figure skaarhoj_lamp_to_panel_p50 %.3f ms\n", bench::percentile(toPanel, 0.50));
    }
    {
        // Comes before the session is made, because the window controller fetched below has to be
        // the application's own type.
        app::QLNAppObjectFactory::install();
        auto session = std::make_unique<QLNVantrelSession>();
        Error e;
        if (!session->createPackageAtURL(QUrl::fromLocalFile(home.filePath(QStringLiteral("Day.rpl"))), &e)) {
            std::fprintf(stderr, "surfaces-bench: no session: %s\n", qPrintable(e.localizedDescription()));
            return 1;
        }
        session->makeWindowController();
        // Gives null for a window controller of another type. That is tested further down, before
        // the window is first used for a sample.
        auto* front = dynamic_cast<app::QLNVantrelWindowController*>(session->windowController());
        app::QLNVantrelAppDelegate::Environment quiet;
        // A name that was never connected gives a D-Bus connection that is not open, so the run
        // does not touch the machine's system bus. The crash reporter is switched off as well.
        quiet.systemBus = QDBusConnection(QStringLiteral("no-such-bus"));
        quiet.startCrashReporter = false;
        auto delegate = std::make_unique<app::QLNVantrelAppDelegate>(app, quiet);
        delegate->customApplicationDidFinishLaunching();
        // Commands from the registry get this session's window directly, whether or not a window
        // is active on the offscreen platform.
        QLNOperatorCommandRegistry::setFrontCommandSetProvider([&] { return front; });
        auto& deck = QLNStreamDeckController::sharedController();
        const QString path = QStringLiteral("/dev/fake-deck-bench");
        const QByteArray serial = "BENCHDECK001";
        // Stored before the pad is attached, under the key "BENCHDECK001_Settings". The serial has
        // to match the one in the pad's answer below, or the pad would not find its page and its
        // permission to be used.
        UserDefaults::standardUserDefaults().setValue(
            QString::fromLatin1(serial) + QStringLiteral("_Settings"),
            QVariantMap{{QStringLiteral("shouldUse"), true},
                        {QStringLiteral("actionPageName"), QStringLiteral("Main")}});
        pads->attach(FakeHIDBackend::device(path, 0x0FD9, 0x60, 0x100, true));
        // The pad's answer to the serial-number request: the report number in byte 0 and the 12
        // characters of the serial in bytes 5 to 16, which fills the 17 bytes exactly.
        QByteArray answer(17, '\0');
        answer[0] = 3;
        answer.replace(5, serial.size(), serial);
        pads->setFeatureAnswer(path, 3, answer.left(17));
        std::shared_ptr<QLNStreamDeckDevice> pad;
        // The window is tested first, so a missing one fails at once instead of after the
        // five-second wait. The pad is ready only when it is both captured and showing a page.
        if (!front || !spinUntil([&] {
                if (!deck.connectedDevices().empty())
                    pad = deck.connectedDevices().back();
                return pad && pad->isCaptured() && pad->actionPage();
            })) {
            std::fprintf(stderr, "surfaces-bench: the Stream Deck pad was not captured\n");
            return 1;
        }
        // Key 0 of the pad becomes the program's act-at-live-time key.
        std::shared_ptr<QLNStreamDeckAction> liveKey;
        // A copy goes onto the page, so the entry in the declared list is not the object placed
        // there.
        for (const auto& a : deck.availableApplicationActions())
            if (a->selectorName == QStringLiteral("streamDeckAtLiveTime"))
                liveKey = a->copy();
        if (!liveKey) {
            std::fprintf(stderr, "surfaces-bench: the program declares no act-at-live-time key\n");
            return 1;
        }
        pad->actionPage()->setAction(liveKey, 0);
        // Setting the same page again has the pad draw it with its new key. The wait that follows
        // finishes those images before the first sample.
        pad->setActionPage(pad->actionPage());
        pad->waitForImageQueue();
        // Byte 5 of a Classic's report is its key 0.
        QByteArray down(16, '\0'), up(16, '\0');
        // Both reports share the same first byte. Only the press sets byte 5; the release leaves
        // it zero.
        down[0] = up[0] = 1;
        down[5] = 1;
        std::vector<double> toCommand, toReport;
        for (int i = 0; i < n; ++i) {
            // The key flips this setting, so a sample waits for a change from the old value and
            // works from either state.
            const bool before = front->actionAtLiveTime();
            const auto sent = Clock::now();
            pads->push(path, down);
            Clock::time_point ran;
            if (!spinUntil([&] {
                    // Taken before the test, so on the last pass it is the time just before the
                    // change was seen. The command has run by then, and the error is at most about
                    // one pass of the event loop.
                    ran = Clock::now();
                    return front->actionAtLiveTime() != before;
                })) {
                std::fprintf(stderr, "surfaces-bench: the key ran no command\n");
                return 1;
            }
            toCommand.push_back(ms(ran - sent));
            // Without the release, the next press would look like a key still held. Waiting for
            // the queue keeps this sample's redraw out of the next one.
            pads->push(path, up);
            pad->waitForImageQueue();
            pause(i);
        }
        for (int i = 0; i < n; ++i) {
            // Has to be counted before the flip, since the pad's queue may write the new image
            // while this thread is still on its way to the loop.
            const qsizetype before = lastImageParts(*pads, path);
            const auto set = Clock::now();
            front->setActionAtLiveTime(!front->actionAtLiveTime());
            Clock::time_point at;
            if (!spinUntil([&] {
                    at = Clock::now();
                    return lastImageParts(*pads, path) > before;
                })) {
                std::fprintf(stderr, "surfaces-bench: the key's image was not written\n");
                return 1;
            }
            toReport.push_back(ms(at - set));
            // Lets remaining image work finish, so that a late report is not counted as the next
            // sample's image.
            pad->waitForImageQueue();
            pause(i);
        }
        std::printf("figure streamdeck_key_to_command_p99 %.3f ms\n", bench::percentile(toCommand, 0.99));
        std::printf("figure streamdeck_key_to_command_p50 %.3f ms\n", bench::percentile(toCommand, 0.50));
        std::printf("figure streamdeck_status_to_report_p99 %.3f ms\n", bench::percentile(toReport, 0.99));
        std::printf("figure streamdeck_status_to_report_p50 %.3f ms\n", bench::percentile(toReport, 0.50));
        // The order matters: the pad leaves and the controller closes while the delegate and the
        // window still exist, so events still on their way meet live objects. The delegate then
        // goes before the session whose window it worked with.
        pads->detach(path);
        spinUntil([&] { return deck.connectedDevices().empty(); });
        QLNStreamDeckController::sharedController().close();
        delegate.reset();
        session.reset();
    }
    return 0;
}
