/*
 * Runs the desk controller against a fake USB backend and checks the bytes written to the desk,
 * the delegate's calls and the console lines. A desk comes up in two stages: its arrival
 * configures the bridge and leaves a block with the scripted clock, and running that block sends
 * the raw-mode bytes and gets the read loop going. The loop works on its own thread, sending
 * queued messages and handing decoded ones to the main thread, so the tests wait for a condition
 * before they compare. Some tests also keep the desk talking from a feeder thread, to make a
 * removal, a second desk or the destruction happen under load.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <QThread>
#include <atomic>
#include <chrono>
#include <thread>

#include "SurfacesTestSupport.h"
#include "control/surfaces/JLCooperSloMoProController.h"
#include "platform/testing/FakeUSBBackend.h"

namespace
{

const QString kDesk = QStringLiteral("1-4.2");

class RecordingDeskDelegate : public JLCooperController_Delegate
{
public:
    QStringList calls;
    void jlCooperControllerButtonPushed(JLCooperSloMoProController*, qint32 b) override
    {
        calls << QStringLiteral("pushed %1").arg(b);
    }
    void jlCooperControllerButtonReleased(JLCooperSloMoProController*, qint32 b) override
    {
        calls << QStringLiteral("released %1").arg(b);
    }
    void jlCooperControllerWheelMoved(JLCooperSloMoProController*, qint8 v) override
    {
        calls << QStringLiteral("wheel %1").arg(v);
    }
    void jlCooperControllerShuttleMoved(JLCooperSloMoProController*, qint8 v) override
    {
        calls << QStringLiteral("shuttle %1").arg(v);
    }
    void jlCooperControllerTBarMoved(JLCooperSloMoProController*, quint8 v) override
    {
        calls << QStringLiteral("tbar %1").arg(v);
    }
};

// The desk's clock: the raw-mode timer runs when the test says so.
struct ScriptedClock {
    QList<QPair<int, std::function<void()>>> pending;
    void runAll()
    {
        // Takes the list away before running it: a block that schedules another appends to
        // pending, which would upset a loop over that same list. The new block waits for the next
        // runAll.
        auto blocks = pending;
        pending.clear();
        for (auto& b : blocks)
            b.second();
    }
};

class JLCooperControllerTest : public ::testing::Test
{
protected:
    std::shared_ptr<FakeUSBBackend> backend = std::make_shared<FakeUSBBackend>();
    ScriptedClock clock;
    // The console lines, as an owner keeps them: a list of the main thread's. A line written on
    // another thread (the read loop's) is only counted, since taking it would race the list's
    // readers.
    QStringList console;
    std::atomic<int> linesOffTheMainThread{0};
    void log(const QString& line)
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
            linesOffTheMainThread.fetch_add(1);
            return;
        }
        console << line;
    }
    bool logged(const QString& line) const { return console.contains(line); }
    qsizetype loggedCount(const QString& line) const { return console.count(line); }
    RecordingDeskDelegate delegate;
    std::unique_ptr<JLCooperSloMoProController> controller;

    void SetUp() override
    {
        JLCooperSloMoProController::Environment e;
        e.backend = backend;
        // Records the delay instead of waiting it out, so a test can check the 4000 ms and then
        // run the block at once.
        e.after = [this](int ms, std::function<void()> block) {
            clock.pending.append({ms, std::move(block)});
        };
        e.console = [this](const QString& line) { log(line); };
        controller = JLCooperSloMoProController::create(e);
        ASSERT_TRUE(controller);
        controller->setDelegate(&delegate);
    }
    void TearDown() override
    {
        // Destroyed before the count is read, because a loop still running could write another
        // line after the check.
        controller.reset();
        EXPECT_EQ(linesOffTheMainThread.load(), 0) << "console lines written on the read loop's thread";
    }

    // Attaches the desk and lets its raw-mode timer run: the read loop is then running.
    void attachAndStart()
    {
        backend->attach(FakeUSBBackend::device(kDesk, 0x0760, 5));
        ASSERT_TRUE(waitUntil([&] { return !clock.pending.isEmpty(); }));
        clock.runAll();
        ASSERT_TRUE(waitUntil([&] { return controller->isReading(); }));
    }
    QList<QByteArray> waitForWrites(int count)
    {
        // The result of the wait is ignored, so after a timeout the list may be shorter than
        // asked: check its size before indexing. The list is cumulative and includes the raw-mode
        // message, so a later call has to ask for the total.
        waitUntil([&] { return backend->writtenBytes(kDesk).size() >= count; });
        return backend->writtenBytes(kDesk);
    }
};

TEST_F(JLCooperControllerTest, ConfiguresTheBridgeAndSendsRawModeFourSecondsAfterArrival)
{
    backend->attach(FakeUSBBackend::device(kDesk, 0x0760, 5));
    ASSERT_TRUE(waitUntil([&] { return !clock.pending.isEmpty(); }));
    const QList<FakeUSBBackend::ControlRequest> expected = {
        {0x40, 0, 0, 0}, {0x40, 3, 0xC04E, 0}, {0x40, 4, 0x0108, 0}, {0x40, 2, 0, 0}};
    EXPECT_EQ(backend->controlRequests(kDesk), expected);
    ASSERT_EQ(clock.pending.size(), 1);
    EXPECT_EQ(clock.pending[0].first, 4000);
    EXPECT_TRUE(backend->writtenBytes(kDesk).isEmpty());
    EXPECT_FALSE(controller->isReading());
    EXPECT_TRUE(logged("Interface class 255, subclass 255"));
    EXPECT_TRUE(logged("Interface has 2 endpoints"));
    EXPECT_TRUE(logged("PipeRef 1: direction in, transfer type bulk, maxPacketSize 64"));

    // Set while no loop is running, so the lamp has to wait in the queue and must not overtake raw
    // mode. Its second byte is the lamp number with 0x40 added for on: 0x40 + 13 = 0x4D.
    controller->setLEDStatus(true, 13);
    clock.runAll();
    const auto writes = waitForWrites(2);
    ASSERT_GE(writes.size(), 2);
    EXPECT_EQ(writes[0], QByteArray("\x8F\xFF", 2)); // raw mode first, written directly
    EXPECT_EQ(writes[1], QByteArray("\x80\x4D", 2)); // then what was queued
    EXPECT_TRUE(controller->isReading());
    backend->push(kDesk, QByteArray("\x11\x60\x8F\x00\x8F\x01", 6));
    ASSERT_TRUE(waitUntil([&] { return logged("JLCooper SloMoPro is in RAW MODE (OK)"); }));
    // Two 0x8F messages went in, but the line may appear once, and neither message may reach the
    // delegate.
    EXPECT_EQ(loggedCount("JLCooper SloMoPro is in RAW MODE (OK)"), 1);
    EXPECT_TRUE(delegate.calls.isEmpty());
}

TEST_F(JLCooperControllerTest, TheByteStreamBecomesMessagesInOrder)
{
    attachAndStart();
    struct Case {
        QByteArray bytes;
        QStringList calls;
    };
    // The cases form one stream, so a pending status carries over from one to the next. A button's
    // data byte has 0x40 for pressed and the number in the low six bits: 0x6A is 0x40 + 42. Wheel
    // and shuttle data is a signed seven-bit number, doubled: 0x01 gives 2, 0x7F is -1 and gives
    // -2, 0x40 is -64 and gives -128. The T-bar keeps the low six bits, so 0x3F and 0x7F both give
    // 63.
    const Case cases[] = {
        {QByteArray("\x80\x45", 2), {"pushed 5"}},
        {QByteArray("\x80\x05", 2), {"released 5"}},
        {QByteArray("\x45", 1), {}},                         // nothing pending: dropped
        {QByteArray("\x80\x81\x01", 3), {"wheel 2"}},        // a new status replaces the pending one
        {QByteArray("\x11\x60\x82\x7F", 4), {"shuttle -2"}}, // the bridge's status dropped
        {QByteArray("\x81\x40", 2), {"wheel -128"}},
        {QByteArray("\x83\x3F", 2), {"tbar 63"}},
        {QByteArray("\x83\x7F", 2), {"tbar 63"}},
        {QByteArray("\x84\x01\x90\x02", 4), {}},
        {QByteArray("\x11\x60", 2), {}},
        // A message cut between two reads completes in the next one.
        {QByteArray("\x80", 1), {}},
        {QByteArray("\x6A", 1), {"pushed 42"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        delegate.calls.clear();
        backend->push(kDesk, c.bytes);
        ASSERT_TRUE(backend->waitUntilRead(kDesk));
        // Two passes later every message is on the main thread.
        const int reads = backend->reads(kDesk);
        // The bytes can be read before their messages are handed over. Waiting for further reads
        // shows that the pass which took them is over; without it, a case expecting no calls could
        // pass too early.
        ASSERT_TRUE(waitUntil([&] { return backend->reads(kDesk) >= reads + 2; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(delegate.calls, c.calls);
    }
}

TEST_F(JLCooperControllerTest, LampsAndTextWaitingForADeskKeepTheirNewestStateAndLamp20IsNeverSent)
{
    EXPECT_TRUE(JLCooperSloMoProController::hasLEDForButton(1));
    EXPECT_TRUE(JLCooperSloMoProController::hasLEDForButton(19));
    EXPECT_TRUE(JLCooperSloMoProController::hasLEDForButton(21));
    EXPECT_TRUE(JLCooperSloMoProController::hasLEDForButton(25));
    EXPECT_TRUE(JLCooperSloMoProController::hasLEDForButton(30));
    for (int b : {0, 20, 22, 23, 24, 26, 31, 64, -1})
        EXPECT_FALSE(JLCooperSloMoProController::hasLEDForButton(b)) << b;

    for (int i = 0; i < 10000; ++i) {
        controller->setLEDStatus(i % 2, 11 + i % 5);
        controller->writeStringToDisplay(QStringLiteral("Clip %1").arg(i));
    }
    controller->setLEDStatus(true, 20);
    // 44 characters, of which the display message carries the first 32. With two bytes in front
    // and 0xFF behind, that makes 35 bytes.
    controller->writeStringToDisplay(QString(40, QLatin1Char('x')) + "tail");
    // Ten thousand changes leave one message per lamp and one text.
    const QList<QByteArray> queued = controller->messagesToSend();
    // Five lamps, 11 to 15, and one text. Lamp 20 added nothing.
    ASSERT_EQ(queued.size(), 6);
    EXPECT_EQ(queued.last(), QByteArray("\x81\x00", 2) + QByteArray(32, 'x') + QByteArray("\xFF", 1));

    attachAndStart();
    const auto writes = waitForWrites(7);
    ASSERT_EQ(writes.size(), 7);
    EXPECT_EQ(writes[0], QByteArray("\x8F\xFF", 2));
    // i = 9995..9999: lamps 11..15 with 9995 % 2 = 1 first.
    EXPECT_EQ(writes[1], QByteArray("\x80\x4B", 2));
    // i = 9996 is lamp 11 + 1 = 12 and even, so off: 0x0C without 0x40. i = 9999 is lamp 15 and
    // odd, so on: 0x40 + 0x0F = 0x4F.
    EXPECT_EQ(writes[2], QByteArray("\x80\x0C", 2));
    EXPECT_EQ(writes[5], QByteArray("\x80\x4F", 2));
    EXPECT_EQ(writes[6].size(), 35);
    EXPECT_EQ(writes[6].mid(2, 32), QByteArray(32, 'x'));
    // The mask removes the on bit, so lamp 20 would be caught both lit and dark.
    for (const QByteArray& w : writes)
        EXPECT_FALSE(w.size() == 2 && (w[1] & 0x3F) == 20) << w.toHex().toStdString();

    // While the desk reads, every change goes out in order.
    controller->writeStringToDisplay(QStringLiteral("Né"));
    controller->setLEDStatus(false, 5);
    controller->setLEDStatus(true, 5);
    const auto more = waitForWrites(10);
    ASSERT_EQ(more.size(), 10);
    // The character outside ASCII becomes a question mark, and 30 spaces fill the text up to 32.
    // The explicit length 4 keeps the zero byte from ending the array.
    EXPECT_EQ(more[7], QByteArray("\x81\x00N?", 4) + QByteArray(30, ' ') + QByteArray("\xFF", 1));
    EXPECT_EQ(more[8], QByteArray("\x80\x05", 2));
    EXPECT_EQ(more[9], QByteArray("\x80\x45", 2));
}

TEST_F(JLCooperControllerTest, RemovingTheDeskWhileTheMainThreadWaitsEndsTheLoopAndClosesTheInterface)
{
    attachAndStart();
    bool disconnected = false;
    QObject::connect(controller.get(), &JLCooperSloMoProController::disconnected,
                     [&] { disconnected = true; });
    // The desk keeps talking while the main thread, busy, hands nothing over.
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        while (feeding)
            backend->push(kDesk, QByteArray("\x81\x01\x81\x7F", 4)),
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    // The main thread delivers no events during this sleep, so the loop's messages for it pile up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    controller->setKeepOnReading(false);
    // A watchdog: the loop must end within a few passes without the main thread's help.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Plain sleeps again, so nothing is delivered. A loop that waited for the main thread to take
    // its messages would still be running at the deadline and fail the check.
    while (controller->isReading() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(controller->isReading());
    feeding = false;
    feeder.join();
    backend->detach(kDesk);
    ASSERT_TRUE(waitUntil([&] { return disconnected; }));
    EXPECT_TRUE(logged("JLCooper SloMoPro disconnected"));
    EXPECT_FALSE(controller->hasInterface());
    // The forgotten interface was closed as well.
    EXPECT_EQ(backend->handlesOfRemovedDevices(), 0);
    EXPECT_EQ(backend->openInterfaces(kDesk), 0);
    // The messages piled up during the busy stretch were delivered once the main thread handled
    // events again.
    EXPECT_FALSE(delegate.calls.isEmpty());

    // Queued messages stay for the next desk.
    controller->setLEDStatus(true, 1);
    // The lamp was set with no desk present. The new arrival goes through both stages again, so
    // raw mode comes first and the kept lamp, 0x40 + 1 = 0x41, after it.
    backend->attach(FakeUSBBackend::device(kDesk, 0x0760, 5));
    ASSERT_TRUE(waitUntil([&] { return !clock.pending.isEmpty(); }));
    clock.runAll();
    const auto writes = waitForWrites(2);
    ASSERT_GE(writes.size(), 2);
    EXPECT_EQ(writes[0], QByteArray("\x8F\xFF", 2));
    EXPECT_EQ(writes[1], QByteArray("\x80\x41", 2));
}

TEST_F(JLCooperControllerTest, ASecondDeskWhileTheLoopRunsClosesTheFirstsOwnInterfaceAndTakesItsPipes)
{
    attachAndStart();
    // The desk keeps talking and the loop writing while another bridge arrives: its interface
    // 2 with pipes 0x83 and 0x04.
    const QString second = QStringLiteral("1-4.3");
    std::vector<USBInterfaceDescription> interfaces = FakeUSBBackend::serialBridgeInterfaces();
    // Interface number and pipes differ from the first desk's, whose out pipe is 0x02. Mixing up
    // the two desks therefore shows as a wrong close or a wrong endpoint.
    interfaces[0].number = 2;
    interfaces[0].pipes[0].endpointAddress = 0x83;
    interfaces[0].pipes[1].endpointAddress = 0x04;
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        while (feeding)
            backend->push(kDesk, QByteArray("\x81\x01", 2)),
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    for (int i = 0; i < 20; ++i)
        controller->setLEDStatus(i % 2 == 0, 1 + i % 8);
    // Taken before the attach, so that a longer list means the second desk's own block has been
    // scheduled.
    const qsizetype pendingBefore = clock.pending.size();
    backend->attach(FakeUSBBackend::device(second, 0x0760, 5), interfaces);
    ASSERT_TRUE(waitUntil([&] { return backend->openInterfaces(second) == 1; }));
    ASSERT_TRUE(waitUntil([&] { return clock.pending.size() > pendingBefore; }));
    // The feeder stops only now, so the change of desk happened while the loop was busy with the
    // first one.
    feeding = false;
    feeder.join();
    // The first desk's interface 0 was closed, not the new one's number 2 on the first desk.
    EXPECT_EQ(backend->openInterfaces(kDesk), 0);
    EXPECT_EQ(backend->unclaimedCloses(kDesk), 0);
    EXPECT_EQ(backend->openHandles(kDesk), 0);
    // From then on the loop writes to the second desk through its own out pipe.
    clock.runAll();
    controller->setLEDStatus(true, 5);
    ASSERT_TRUE(waitUntil([&] { return backend->writes(second).size() >= 2; }));
    for (const auto& w : backend->writes(kDesk))
        EXPECT_EQ(w.endpoint, 0x02);
    for (const auto& w : backend->writes(second))
        EXPECT_EQ(w.endpoint, 0x04);
}

TEST_F(JLCooperControllerTest, DestructionStopsTheLoopBeforeItClosesTheInterface)
{
    attachAndStart();
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        while (feeding)
            backend->push(kDesk, QByteArray("\x80\x45", 2)),
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The feeder is still pushing here, so the loop has to be stopped while data keeps coming. The
    // fixture's own pointer keeps the backend alive for the feeder until it is joined.
    controller.reset();
    feeding = false;
    feeder.join();
    EXPECT_EQ(backend->openHandles(kDesk), 0);
    EXPECT_EQ(backend->openInterfaces(kDesk), 0);
    // Messages the loop handed over before the end are dropped, not delivered to a dead object.
    QCoreApplication::processEvents();
}

TEST_F(JLCooperControllerTest, AFailingBridgeRequestIsLoggedAndTheDeskIsNotUsed)
{
    // The fixture's controller goes first, so that the desk and its failure are in place before
    // the new one is created. That one meets the desk inside create, which is why the console
    // lines can be checked without waiting.
    controller.reset();
    backend->attach(FakeUSBBackend::device(kDesk, 0x0760, 5));
    FakeUSBBackend::Failures failures;
    failures.controlRequest = -9;
    // This is the request's own number, not its place in the sequence 0, 3, 4, 2. Requests 0 and 3
    // succeed and 4 fails, so two are recorded at the end and 2 is not sent.
    failures.failControlRequestNumber = 4;
    backend->setFailures(kDesk, failures);
    JLCooperSloMoProController::Environment e;
    e.backend = backend;
    e.after = [this](int ms, std::function<void()> block) { clock.pending.append({ms, std::move(block)}); };
    e.console = [this](const QString& line) { log(line); };
    controller = JLCooperSloMoProController::create(e);
    EXPECT_TRUE(logged("Unable to requestForDeviceInterface (-9)"));
    // The same -9, printed as 32-bit hexadecimal.
    EXPECT_TRUE(logged("Unable to find interfaces on device: fffffff7"));
    QCoreApplication::processEvents();
    // With no block scheduled, raw mode is not sent and no read loop starts.
    EXPECT_TRUE(clock.pending.isEmpty());
    EXPECT_FALSE(controller->hasInterface());
    EXPECT_EQ(backend->openInterfaces(kDesk), 0);
    EXPECT_EQ(backend->openHandles(kDesk), 0);
    EXPECT_EQ(backend->controlRequests(kDesk).size(), 2);
}

TEST_F(JLCooperControllerTest, AReadFailureForgetsTheInterfaceAndTheLoopGoesOn)
{
    attachAndStart();
    FakeUSBBackend::Failures failures;
    failures.read = -1;
    backend->setFailures(kDesk, failures);
    ASSERT_TRUE(waitUntil([&] { return logged("Unable to perform synchronous bulk read (ffffffff)"); }));
    EXPECT_FALSE(controller->hasInterface());
    EXPECT_TRUE(controller->isReading());
    EXPECT_EQ(backend->openHandles(kDesk), 0);
    controller->setLEDStatus(true, 3);
    // A lamp set while no loop runs is kept for the next desk, but here the loop is running
    // without an interface: it takes the message from the queue and drops it.
    ASSERT_TRUE(waitUntil([&] { return controller->messagesToSend().isEmpty(); }));
    EXPECT_EQ(backend->writtenBytes(kDesk).size(), 1); // raw mode only: the lamp had nowhere to go
}

} // namespace
