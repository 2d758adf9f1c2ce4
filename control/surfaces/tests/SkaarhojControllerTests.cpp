/*
 * Tests the plain TCP client and the panel controller built on top of it, using real connections
 * to a peer on the local host. The client tests record opens, closes and data through a delegate
 * that is called on the connection's own thread, and so guard the record with a mutex. The panel
 * tests connect a controller in SetUp, send it lines and compare both the answers the peer
 * receives and the events the delegate gets. Some tests feed processReceivedData directly to
 * choose the block boundaries themselves. Events reach the delegate through the event loop, so a
 * test must process events before reading them.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QThread>
#include <mutex>

#include "SkaarhojPanelPeer.h"
#include "SurfacesTestSupport.h"
#include "control/surfaces/QLNNWPlainTCPClient.h"
#include "control/surfaces/QLNSkaarhojController.h"

namespace
{

// The callbacks run on the connection's thread while the test waits on its own, so they write
// under the mutex. A test that expects closes has to start the clock before it connects, because
// the close times are read from it.
class RecordingClientDelegate : public QLNNWPlainTCPClient_Delegate
{
public:
    struct Close {
        bool normally;
        qint64 atMs;
    };
    void plainTCPClientConnectionDidOpen(QLNNWPlainTCPClientConnection*) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++opens;
        threadName = QThread::currentThread()->objectName();
    }
    void plainTCPClientConnectionDidClose(QLNNWPlainTCPClientConnection*, bool normally) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        closes.push_back({normally, clock.elapsed()});
    }
    void plainTCPClientConnectionDidReceiveData(const QByteArray& data,
                                                QLNNWPlainTCPClientConnection*) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // TCP keeps the order of bytes but not the block boundaries, so blocks are appended and
        // the test compares the accumulated text.
        received += data;
    }
    std::vector<Close> closesNow()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Returns a copy, so that the caller can loop over the closes without holding the lock
        // against the connection's thread.
        return closes;
    }
    std::mutex mutex;
    QElapsedTimer clock;
    int opens = 0;
    QString threadName;
    std::vector<Close> closes;
    QByteArray received;
};

// Listening on port 0 makes the system pick a free port. The number must be read before close(),
// since a closed server reports port 0.
quint16 portWithNoListener()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// Walks one connection through open, data in both directions and a close from the far end. The
// client is built with false, so no new attempt follows the close.
TEST(PlainTCPClientTests, APeerThatClosesGivesANormalCloseAndDataComesOnTheConnectionThread)
{
    SkaarhojPanelPeer peer;
    ASSERT_TRUE(peer.start());
    RecordingClientDelegate delegate;
    delegate.clock.start();
    QLNNWPlainTCPClient client(false);
    client.setDelegate(&delegate);
    client.connectToIPAddress(QStringLiteral("127.0.0.1"), quint64(peer.port()), 1.0);
    // Waits for both ends, because the client may count as connected before the peer has noted the
    // connection.
    ASSERT_TRUE(waitUntil([&] { return client.isConnected() && peer.count(QStringLiteral("open")) == 1; }));
    client.sendRawData("hello\n");
    ASSERT_TRUE(waitUntil([&] { return peer.received() == QStringList{QStringLiteral("hello")}; }));
    peer.send("HWC#1=Down\n");
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(delegate.mutex);
        return delegate.received == "HWC#1=Down\n";
    }));
    EXPECT_EQ(delegate.threadName, QStringLiteral("com.quillonmedia.NWWebServer.ConnectionQueue"));
    peer.command("close");
    // front() below needs at least one element, so the close has to be awaited and asserted first.
    ASSERT_TRUE(waitUntil([&] { return !delegate.closesNow().empty(); }));
    EXPECT_TRUE(delegate.closesNow().front().normally);
    EXPECT_FALSE(client.isConnected());
    // The close reaches the delegate before the client has necessarily let go of its connection
    // object, so this is polled instead of checked once.
    EXPECT_TRUE(waitUntil([&] { return client.connection() == nullptr; }));
}

TEST(PlainTCPClientTests, NoListenerGivesAnAbnormalCloseAndANewAttemptThreeTimeOutsLater)
{
    RecordingClientDelegate delegate;
    delegate.clock.start();
    QLNNWPlainTCPClient client(true);
    client.setDelegate(&delegate);
    client.connectToIPAddress(QStringLiteral("127.0.0.1"), portWithNoListener(), 1.0);
    // Three closes give two gaps to measure. At about 1 s for the first attempt and 4 s for each
    // later one, they take roughly 9 s, well inside the limit of 20 s.
    ASSERT_TRUE(waitUntil([&] { return delegate.closesNow().size() >= 3; }, 20000));
    const auto closes = delegate.closesNow();
    for (const auto& close : closes)
        EXPECT_FALSE(close.normally);
    // Each attempt waits out its 1 s time-out, then the next begins 3 s after the close. The
    // delegate hears of a close a hop later than it happened, so a gap can read a little short.
    for (size_t i = 1; i < closes.size(); ++i) {
        const qint64 gap = closes[i].atMs - closes[i - 1].atMs;
        EXPECT_GE(gap, 3500) << i;
        EXPECT_LE(gap, 6000) << i;
    }
    // A refused attempt must never be reported as an open followed by a close.
    EXPECT_EQ(delegate.opens, 0);
}

TEST(PlainTCPClientTests, AFractionalTimeOutGivesWholeSecondTCPTimeOutsAndThreeTimesTheDelay)
{
    QLNNWPlainTCPClient client(true);
    client.connectToIPAddress(QStringLiteral("127.0.0.1"), portWithNoListener(), 10.5);
    const auto parameters = client.connectionParameters();
    // The TCP settings take whole seconds, so 10.5 is cut to 10. The reconnect delay uses the full
    // value, 3 × 10.5 s = 31500 ms, and the connection keeps 10.5 as its own time-out.
    EXPECT_EQ(parameters.connectTimeoutSeconds, 10);
    EXPECT_EQ(parameters.keepAliveIntervalSeconds, 10);
    EXPECT_TRUE(parameters.keepAlive);
    EXPECT_EQ(client.reconnectDelayMs(), 31500);
    EXPECT_DOUBLE_EQ(client.connection()->timeout(), 10.5);
}

TEST(PlainTCPClientTests, SendingWithoutAConnectionSendsNothing)
{
    RecordingClientDelegate delegate;
    QLNNWPlainTCPClient client(true);
    client.setDelegate(&delegate);
    client.sendRawData("ack\n");
    client.closeConnectionBecauseOfError(true, true); // returns at once with no connection
    EXPECT_EQ(client.connection(), nullptr);
    // Even a close asked for because of an error is not reported when there was no connection to
    // close.
    EXPECT_TRUE(delegate.closesNow().empty());
    EXPECT_EQ(delegate.opens, 0);
}

// Turns each event into a short string, so that order and values are compared in one step. The
// list has no lock because the events arrive through the test thread's event loop; the count of
// completed connections is atomic and can be polled.
class RecordingPanelDelegate : public QLNSkaarhojControllerDelegate
{
public:
    QStringList calls;
    std::atomic<int> completions{0};
    void skaarhojControllerButtonWasPushed(QLNSkaarhojController*, qint32 c) override
    {
        calls << QStringLiteral("down %1").arg(c);
    }
    void skaarhojControllerButtonWasReleased(QLNSkaarhojController*, qint32 c) override
    {
        calls << QStringLiteral("up %1").arg(c);
    }
    void skaarhojControllerJogDidChangePositionOf(QLNSkaarhojController*, qint32 v) override
    {
        calls << QStringLiteral("jog %1").arg(v);
    }
    void skaarhojControllerShuttleDidChangeValueTo(QLNSkaarhojController*, float v) override
    {
        // A float that holds 0.5 or -1 exactly prints as "0.5" or "-1" after widening to double,
        // so the expected strings can be written plainly.
        calls << QStringLiteral("shuttle %1").arg(double(v));
    }
    void skaarhojControllerTBarDidChangePositionTo(QLNSkaarhojController*, float v) override
    {
        calls << QStringLiteral("tbar %1").arg(double(v));
    }
    void skaarhojControllerConnectionCompleted(QLNSkaarhojController*) override { ++completions; }
};

// Each test starts with a connected controller whose greeting has already arrived. The controller
// is declared last and is therefore destroyed before the peer and the delegate it uses.
class SkaarhojPanelTests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.start());
        controller =
            std::make_unique<QLNSkaarhojController>(QStringLiteral("127.0.0.1"), peer.port(), &delegate);
        controller->start();
        // Waiting for the first line as well keeps the greeting out of the answers that exchange()
        // later counts.
        ASSERT_TRUE(waitUntil([&] { return controller->isConnected() && peer.received().size() == 1; }));
        ASSERT_EQ(peer.received(), QStringList{QStringLiteral("HWCt#1=Quillon")});
        EXPECT_EQ(delegate.completions.load(), 1);
    }
    // Sends the lines, then a "ping" whose "ack" tells that all before it was handled.
    QStringList exchange(const QByteArray& bytes, bool drip = false)
    {
        // The bytes must end with a line break or be empty, or the "ping" would join the last line
        // and never be answered. Lines are handled in order, so once "ack" is back, the answers to
        // everything before it are in too.
        const int before = int(peer.received().size());
        drip ? peer.drip(bytes + "ping\n") : peer.send(bytes + "ping\n");
        const bool acked =
            waitUntil([&] { return peer.received().mid(before).contains(QStringLiteral("ack")); });
        EXPECT_TRUE(acked);
        QCoreApplication::processEvents(); // the queued delegate calls
        QStringList answers = peer.received().mid(before);
        // Removes just the one "ack" that belongs to the added "ping". A second one would stay in
        // the list and fail the comparison.
        answers.removeOne(QStringLiteral("ack"));
        return answers;
    }
    SkaarhojPanelPeer peer;
    RecordingPanelDelegate delegate;
    std::unique_ptr<QLNSkaarhojController> controller;
};

TEST_F(SkaarhojPanelTests, LinesFromThePanelGiveTheirAnswersAndEvents)
{
    struct Case {
        QByteArray line;
        QStringList answers;
        QStringList calls;
    };
    // Speed is divided by 500, so 250 gives 0.5 and -500 gives -1; Abs is divided by 1000.
    // "Down:1" and "Downward" both count as a push, and "Enc" without a colon counts as 0, but
    // "Enc:" without a number is ignored. Numbers must fit 32 bits: 2147483647 passes and
    // 2147483648 does not.
    const std::vector<Case> cases = {
        {"list\n", {"ActivePanel=1"}, {}},
        {"ping x\n", {}, {}},
        {"HWC#3=Speed:250\n", {}, {"shuttle 0.5"}},
        {"HWC#3=Speed:-500\n", {}, {"shuttle -1"}},
        {"HWC#4=Enc:-2\n", {}, {"jog -2"}},
        {"HWC#5=Abs:1000\n", {}, {"tbar 1"}},
        {"HWC#34=Down\nHWC#18=Down\nHWC#34=Up\n", {}, {"down 34", "down 18", "up 34"}},
        {"HWC#18=Down:1\n", {}, {"down 18"}},
        {"HWC#18=Downward\n", {}, {"down 18"}},
        {"HWC#3=Enc\n", {}, {"jog 0"}},
        // Malformed or out of range: ignored.
        {"HWC#3=Press\nHWC#3=\nHWC3=Down\nHWC#x=Down\nHWC#3=Enc:\nHWC#3=Enc:1x\n", {}, {}},
        {"HWC#3=Enc:2147483648\nHWC#3=Speed:-2147483649\nHWC#99999999999=Down\n", {}, {}},
        {"HWC#3=Enc:2147483647\nHWC#3=Enc:-2147483648\n", {}, {"jog 2147483647", "jog -2147483648"}},
        {"map=1:2\nhello\nPING\n\n", {}, {}},
    };
    for (const Case& c : cases) {
        delegate.calls.clear();
        EXPECT_EQ(exchange(c.line), c.answers) << c.line.constData();
        // The wait ends as soon as enough events are in, and at once for a case that expects none.
        // The comparison after it catches events that are too many or wrong.
        EXPECT_TRUE(waitUntil([&] { return delegate.calls.size() >= c.calls.size(); }, 2000));
        EXPECT_EQ(delegate.calls, c.calls) << c.line.constData();
    }
}

TEST_F(SkaarhojPanelTests, ALineSplitAcrossWritesGivesTheSameEvents)
{
    // Byte by byte: each byte may come in a block of its own.
    EXPECT_EQ(exchange("list\nHWC#3=Enc:-10\nHWC#3=Speed:250\nHWC#20=Down\n", true),
              QStringList{QStringLiteral("ActivePanel=1")});
    EXPECT_TRUE(waitUntil([&] { return delegate.calls.size() >= 3; }));
    EXPECT_EQ(delegate.calls, (QStringList{"jog -10", "shuttle 0.5", "down 20"}));

    // The value's last digit in a later block.
    delegate.calls.clear();
    // A line counts only once its line break has arrived. Acting on the first block would give
    // "jog -1" instead of "jog -10".
    controller->processReceivedData("HWC#3=Enc:-1");
    controller->processReceivedData("0\n");
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate.calls, QStringList{"jog -10"});
}

TEST_F(SkaarhojPanelTests, AnOverlongLineIsDroppedAndTheNextOneStillCounts)
{
    QByteArray big(1024 * 1024, 'A');
    big.prepend("HWC#3=Enc:");
    // The line is 1 MiB plus the 10 bytes of its prefix, so it goes in as 16 full blocks and a
    // last one of 10 bytes, none of them with a line break.
    for (qsizetype i = 0; i < big.size(); i += 64 * 1024)
        controller->processReceivedData(big.mid(i, 64 * 1024));
    // The leading line break ends the overlong line. What follows must be read as a fresh line, so
    // the controller has to skip up to that break and no further.
    controller->processReceivedData("\nHWC#7=Down\n");
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate.calls, QStringList{"down 7"});

    // Over the wire, too: the answer after it still comes.
    EXPECT_EQ(exchange(QByteArray(1024 * 1024, 'x') + "\nlist\n"),
              QStringList{QStringLiteral("ActivePanel=1")});
}

TEST_F(SkaarhojPanelTests, BusyHoldsLampsBackAndReadySendsThemInOrder)
{
    peer.send("BSY\n");
    // The busy state must be in force before the lamps are set, otherwise the first lines would go
    // straight out and the count of six would not hold.
    ASSERT_TRUE(waitUntil([&] { return controller->controllerIsBusy(); }));
    const int before = int(peer.received().size());
    controller->setButtonState(29, QLNSkaarhojController::Green, true);
    controller->setButtonState(30, QLNSkaarhojController::Red);
    controller->setButtonState(31, QLNSkaarhojController::White);
    // Each lamp takes two lines, its state and then its colour, so three lamps leave six waiting
    // packets.
    EXPECT_EQ(controller->dataPacketsToWrite().size(), 6);
    const QStringList expected = {"HWC#29=5",    "HWCc#29=204", "HWC#30=36",
                                  "HWCc#30=240", "HWC#31=36",   "HWCc#31=255"};
    peer.send("RDY\n");
    ASSERT_TRUE(waitUntil([&] { return peer.received().size() >= before + 6; }));
    EXPECT_EQ(peer.received().mid(before), expected);
    EXPECT_FALSE(controller->controllerIsBusy());
    EXPECT_TRUE(controller->dataPacketsToWrite().isEmpty());

    // Not ASCII: neither sent nor held back.
    controller->setDisplayText(6, QStringLiteral("Caf\u00e9"));
    // The empty exchange sends only the "ping". If the text had been sent or queued, its line
    // would show up among the answers.
    EXPECT_EQ(exchange(""), QStringList{});
}

TEST_F(SkaarhojPanelTests, RandomLinesCrashNothingAndTheConnectionStaysUseful)
{
    // A fixed seed gives the same lines and the same block sizes on every run, so a failure can be
    // repeated.
    QRandomGenerator random(77);
    const QByteArray words[] = {"Speed", "Enc", "Abs", "Up", "Down", "Press", ""};
    QByteArray stream;
    for (int i = 0; i < 10000; ++i) {
        QByteArray line;
        switch (random.bounded(3)) {
        case 0:
            line = "HWC#" + QByteArray::number(random.bounded(-5, 60)) + "=" + words[random.bounded(7)];
            // Shifting a random signed 64-bit number right by 0 to 63 bits gives values of every
            // magnitude and both signs, many of them beyond 32 bits.
            if (random.bounded(2))
                line += ":" + QByteArray::number(qint64(random.generate64()) >> random.bounded(64));
            break;
        case 1:
            for (int n = random.bounded(40); n > 0; --n)
                line += char(random.bounded(1, 256));
            // Keeps the random bytes together as one line. A line break among them would split it
            // into several.
            line.replace('\n', ' ');
            break;
        default:
            line = QByteArrayList{"BSY", "RDY", "map", "HWC", "HWC#", "HWC#3=Enc:-"}[random.bounded(6)];
        }
        stream += line + "\n";
    }
    // The stream may have left the controller busy through a random "BSY". This ends that state
    // before the exchange below waits for its answer.
    stream += "RDY\n";
    for (qsizetype i = 0; i < stream.size();) {
        // Cuts the stream into blocks of 1 to 299 bytes without regard to line ends, so lines are
        // split and joined at arbitrary places.
        const qsizetype n = random.bounded(1, 300);
        controller->processReceivedData(stream.mid(i, n));
        i += n;
    }
    delegate.calls.clear();
    EXPECT_EQ(exchange("list\n"), QStringList{QStringLiteral("ActivePanel=1")});
}

TEST(SkaarhojControllerTests, NoAddressOrNoPortDialsNothing)
{
    for (const auto& [address, port] : std::vector<std::pair<QString, int>>{
             {QString(), 9923}, {QStringLiteral("127.0.0.1"), 0}, {QStringLiteral("127.0.0.1"), -1}}) {
        QLNSkaarhojController controller(address, port, nullptr);
        controller.start();
        EXPECT_EQ(controller.tcpClient(), nullptr);
        // Unlike in the busy state, where lines are queued, a string sent without a connection is
        // not kept for later.
        controller.sendStringToControllers(QStringLiteral("ack")); // not connected: dropped
        EXPECT_TRUE(controller.dataPacketsToWrite().isEmpty());
    }
}

} // namespace
