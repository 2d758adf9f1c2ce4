// The server web sockets and the update channels over raw client sockets: the handshake, the
// greeting, pings, the frames we write, and what bad frames get.
#include "WebSocketTestSupport.h"

#include "platform/testing/PeerTools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace webtest;

TEST(WebSocketFrames, LengthFormsAndMasking)
{
    const QByteArray small(125, 'a'), medium(126, 'b'), large(70000, 'c');
    EXPECT_EQ(QLNWebSocket::frameWithPayload(small, QLNWebSocket::Text, false).left(2),
              QByteArray("\x81\x7d"));
    const QByteArray m = QLNWebSocket::frameWithPayload(medium, QLNWebSocket::Text, false);
    EXPECT_EQ(m.left(4), QByteArray("\x81\x7e\x00\x7e", 4));
    EXPECT_EQ(m.mid(4), medium);
    const QByteArray l = QLNWebSocket::frameWithPayload(large, QLNWebSocket::Text, false);
    EXPECT_EQ(l.left(10), QByteArray("\x81\x7f\x00\x00\x00\x00\x00\x01\x11\x70", 10));
    EXPECT_EQ(l.size(), 70010);
    // Pings and pongs keep their type; anything else is written as text.
    EXPECT_EQ(uint8_t(QLNWebSocket::frameWithPayload("x", QLNWebSocket::Ping, false)[0]), 0x89);
    EXPECT_EQ(uint8_t(QLNWebSocket::frameWithPayload("x", QLNWebSocket::Pong, false)[0]), 0x8a);
    // Masked: the key after the length, each byte XORed with key byte i mod 4.
    const QByteArray masked = QLNWebSocket::frameWithPayload("Hello", QLNWebSocket::Text, true, 0x37fa213d);
    EXPECT_EQ(masked, QByteArray("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11)); // RFC 6455, 5.7
}

TEST(ServerWebSocket, TheSampleKeyGetsItsAcceptValueAndOnlyTheAcceptedIdentifierComesBack)
{
    EXPECT_EQ(QLNServerWebSocket::acceptValueForKey(kSampleKey), QByteArray("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
    ChannelServer server;
    ASSERT_GT(server.port, 0);
    RawWebSocket ws(server.port);
    ASSERT_EQ(ws.upgrade(QStringLiteral("chat, ") + kMain + QStringLiteral(", superchat")), 101)
        << ws.head.constData();
    EXPECT_EQ(headerOf(ws.head, "Sec-WebSocket-Accept"), QByteArray("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
    EXPECT_EQ(headerOf(ws.head, "Sec-WebSocket-Protocol"), kMain.toUtf8());
    EXPECT_EQ(headerOf(ws.head, "Upgrade"), QByteArray("websocket"));

    // The greeting first.
    const RawWebSocket::Frame greeting = ws.readFrame();
    ASSERT_EQ(greeting.opcode, 1);
    EXPECT_FALSE(greeting.masked);
    const QJsonObject o = QJsonDocument::fromJson(greeting.payload).object();
    EXPECT_EQ(o.value("change").toString(), QStringLiteral("insertion"));
    EXPECT_EQ(o.value("dataType").toString(), QStringLiteral("vantrel"));
    EXPECT_EQ(o.value("data").toObject().value("unique_id").toString(), QStringLiteral("APP-UNIQUE-1"));
    EXPECT_EQ(o.value("data").toObject().value("name").toString(), QStringLiteral("Replay 1"));
    EXPECT_TRUE(pump([&] { return server.rc.remoteMainUpdateWebSockets().size() == 1; }));

    // A masked ping "hi" gets an unmasked pong "hi".
    ASSERT_TRUE(ws.send(QLNWebSocket::Ping, "hi"));
    const RawWebSocket::Frame pong = ws.readFrame();
    EXPECT_EQ(pong.opcode, 10);
    EXPECT_FALSE(pong.masked);
    EXPECT_EQ(pong.payload, QByteArray("hi"));

    // A close gets the same code back, then the server closes and the socket leaves the list.
    ASSERT_TRUE(ws.send(QLNWebSocket::Close, QByteArray("\x03\xe8", 2)));
    const RawWebSocket::Frame close = ws.readFrame();
    EXPECT_EQ(close.opcode, 8);
    EXPECT_EQ(closeCodeOf(close), 1000);
    EXPECT_TRUE(ws.closedByServer());
    EXPECT_TRUE(pump([&] { return server.sockets() == 0; }));
}

TEST(ServerWebSocket, ChannelsByIdentifier)
{
    ChannelServer server;
    ASSERT_GT(server.port, 0);
    // The "/1.0" forms and the activity channel get no greeting: a ping's pong comes first.
    const struct {
        QString protocol;
        bool main;
    } accepted[] = {{kMainOld, true}, {kActivity, false}, {kActivityOld, false}};
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.protocol.toStdString());
        RawWebSocket ws(server.port);
        ASSERT_EQ(ws.upgrade(c.protocol), 101);
        EXPECT_EQ(headerOf(ws.head, "Sec-WebSocket-Protocol"), c.protocol.toUtf8());
        ASSERT_TRUE(ws.send(QLNWebSocket::Ping, "first"));
        const RawWebSocket::Frame f = ws.readFrame();
        EXPECT_EQ(f.opcode, 10);
        EXPECT_EQ(f.payload, QByteArray("first"));
        EXPECT_TRUE(pump([&] {
            return server.rc.remoteMainUpdateWebSockets().size() == (c.main ? 1u : 0u) &&
                   server.rc.remoteActivityUpdateWebSockets().size() == (c.main ? 0u : 1u);
        }));
        ::shutdown(ws.fd(), SHUT_RDWR);
        EXPECT_TRUE(pump([&] { return server.sockets() == 0; }));
    }
    // Any other identifier, and none, is a 400 and leaves the lists as they were.
    for (const QString& protocol :
         {QStringLiteral("chat"), QStringLiteral("v1.1.main_update.other.example.com"),
          QStringLiteral("v1.2.main_update.vantrel.quillonmedia.com"), QString()}) {
        SCOPED_TRACE(protocol.toStdString());
        RawWebSocket ws(server.port);
        EXPECT_EQ(ws.upgrade(protocol), 400);
        EXPECT_EQ(server.sockets(), 0u);
    }
    // Registering a socket of no channel keeps nothing.
    server.rc.addWebSocket(std::make_shared<QLNServerWebSocket>(), QStringLiteral("chat"));
    QCoreApplication::processEvents();
    EXPECT_EQ(server.sockets(), 0u);
}

TEST(ServerWebSocket, OurLongFramesArriveWhole)
{
    ChannelServer server;
    RawWebSocket ws(server.port);
    ASSERT_EQ(ws.upgrade(kActivity), 101);
    ASSERT_TRUE(pump([&] { return server.rc.remoteActivityUpdateWebSockets().size() == 1; }));
    const auto socket = server.rc.remoteActivityUpdateWebSockets().front();
    QByteArray big(70000, 0);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char('a' + i % 26);
    socket->sendData(QByteArray(126, 'x'));
    socket->sendData(big);
    const RawWebSocket::Frame a = ws.readFrame(), b = ws.readFrame();
    EXPECT_EQ(a.payload, QByteArray(126, 'x'));
    EXPECT_EQ(b.payload, big);
    socket->stop();
    const RawWebSocket::Frame close = ws.readFrame();
    EXPECT_EQ(close.opcode, 8);
    EXPECT_EQ(closeCodeOf(close), 1001);
    EXPECT_TRUE(ws.closedByServer());
    EXPECT_TRUE(pump([&] { return server.sockets() == 0; }));
}

TEST(ServerWebSocket, BadFramesCloseWithTheirCode)
{
    ChannelServer server;
    QByteArray tooLong("\x81\xff", 2); // masked, 64-bit length 1 MiB + 1
    tooLong += QByteArray("\x00\x00\x00\x00\x00\x10\x00\x01", 8);
    QByteArray negative("\x81\xff\x80\x00\x00\x00\x00\x00\x00\x01", 10);
    const struct {
        const char* name;
        QByteArray bytes;
        uint16_t code;
    } cases[] = {
        {"unmasked text", QLNWebSocket::frameWithPayload("hello", QLNWebSocket::Text, false), 1002},
        {"reserved bit", QByteArray("\xc1\x80\x00\x00\x00\x00", 6), 1002},
        {"reserved opcode", QByteArray("\x83\x80\x00\x00\x00\x00", 6), 1002},
        {"fragmented ping", QByteArray("\x09\x80\x00\x00\x00\x00", 6), 1002},
        {"long ping", QByteArray("\x89\xfe\x00\x7e", 4) + QByteArray(4 + 126, 'p'), 1002},
        {"one-byte close", QByteArray("\x88\x81\x00\x00\x00\x00\x01", 7), 1002},
        {"close with a code never sent", QByteArray("\x88\x82\x00\x00\x00\x00\x03\xed", 8), 1002},
        {"binary", QByteArray("\x82\x80\x00\x00\x00\x00", 6), 1003},
        {"continuation", QByteArray("\x80\x80\x00\x00\x00\x00", 6), 1003},
        {"fragmented text", QByteArray("\x01\x80\x00\x00\x00\x00", 6), 1003},
        {"message past 1 MiB", tooLong, 1009},
        {"length with its top bit", negative, 1002},
        {"close 4000", QByteArray("\x88\x82\x00\x00\x00\x00\x0f\xa0", 8), 4000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawWebSocket ws(server.port);
        ASSERT_EQ(ws.upgrade(kActivity), 101);
        ASSERT_TRUE(ws.sendRaw(c.bytes));
        const RawWebSocket::Frame f = ws.readFrame();
        EXPECT_EQ(f.opcode, 8);
        EXPECT_FALSE(f.masked);
        EXPECT_EQ(closeCodeOf(f), c.code);
        EXPECT_TRUE(ws.closedByServer());
        ::shutdown(ws.fd(), SHUT_RDWR);
        EXPECT_TRUE(pump([&] { return server.sockets() == 0; }));
    }
}

TEST(ServerWebSocket, AnUpgradeWithoutAKeyIsDroppedUnanswered)
{
    ChannelServer server;
    const RawAnswer a =
        exchange(server.port, "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: " +
                                  kActivity.toUtf8() + "\r\n\r\n");
    EXPECT_TRUE(a.closed);
    EXPECT_TRUE(a.bytes.isEmpty()) << a.bytes.constData();
    EXPECT_TRUE(pump([&] { return server.sockets() == 0; }));
}

// Python's websockets client reads what we frame: 126 bytes in the 16-bit form, 70,000 in the
// 64-bit one, byte for byte.
TEST(ServerWebSocketPeer, PythonReadsOurLongFrames)
{
    if (peer::runTool(QStringLiteral("/usr/bin/python3"), {"-c", "import websockets"}).exitCode != 0)
        GTEST_SKIP() << "needs Debian's python3-websockets";
    ChannelServer server;
    static const char* kRead = R"PY(
import asyncio, hashlib, json, sys
import websockets
async def main():
    async with websockets.connect("ws://127.0.0.1:%s/" % sys.argv[1], subprotocols=[sys.argv[2]],
                                  compression=None, max_size=None) as ws:
        got = [await asyncio.wait_for(ws.recv(), 20) for _ in range(2)]
        print(json.dumps([[len(m), hashlib.sha1(m.encode()).hexdigest()] for m in got]))
asyncio.run(main())
)PY";
    // Fork and exec rather than QProcess, whose vfork-style start upsets the thread sanitizer.
    peer::RunningTool python(QStringLiteral("/usr/bin/python3"),
                             {"-c", kRead, QString::number(server.port), kActivity});
    ASSERT_TRUE(python.started());
    ASSERT_TRUE(pump([&] { return server.rc.remoteActivityUpdateWebSockets().size() == 1; },
                     std::chrono::seconds(20)));
    QByteArray big(70000, 0);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char('a' + i % 26);
    const QByteArray small(126, 'x');
    const auto socket = server.rc.remoteActivityUpdateWebSockets().front();
    socket->sendData(small);
    socket->sendData(big);
    bool ended = false;
    const QByteArray out = outputUntilEnd(python, std::chrono::seconds(30), &ended);
    ASSERT_TRUE(ended);
    const QJsonArray got = QJsonDocument::fromJson(out).array();
    ASSERT_EQ(got.size(), 2);
    const auto sha1 = [](const QByteArray& b) {
        return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha1).toHex());
    };
    EXPECT_EQ(got[0].toArray()[0].toInt(), 126);
    EXPECT_EQ(got[0].toArray()[1].toString(), sha1(small));
    EXPECT_EQ(got[1].toArray()[0].toInt(), 70000);
    EXPECT_EQ(got[1].toArray()[1].toString(), sha1(big));
    // The client's close handshake ends the socket, which leaves the list.
    EXPECT_TRUE(pump([&] { return server.sockets() == 0; }));
}

// A new server (another port) or remote control turned off ends the channels' sockets: their
// clients get a "going away" close, and the lists empty although the old poller is gone.
TEST(ServerWebSocket, ReplacingOrStoppingTheServerEndsTheChannels)
{
    ChannelServer server;
    for (const bool off : {false, true}) {
        SCOPED_TRACE(off ? "remote control off" : "another port");
        server.defaults.setValue(QLNWebRemoteControl::AllowHTTPRemoteControl, true);
        server.defaults.setValue(QLNWebRemoteControl::HTTPPortNumber, 0);
        server.rc.applyHTTPSettings();
        const int port = server.rc.webServer()->boundPort();
        RawWebSocket main(port), activity(port);
        ASSERT_EQ(main.upgrade(kMainOld), 101);
        ASSERT_EQ(activity.upgrade(kActivity), 101);
        ASSERT_TRUE(pump([&] { return server.sockets() == 2; }));
        if (off) {
            server.defaults.setValue(QLNWebRemoteControl::AllowHTTPRemoteControl, false);
        } else {
            server.defaults.setValue(QLNWebRemoteControl::HTTPPortNumber, freeLoopbackPortForTest());
        }
        server.rc.applyHTTPSettings();
        for (RawWebSocket* ws : {&main, &activity}) {
            const RawWebSocket::Frame f = ws->readFrame();
            EXPECT_EQ(f.opcode, 8);
            EXPECT_EQ(closeCodeOf(f), 1001);
            EXPECT_TRUE(ws->closedByServer());
        }
        EXPECT_TRUE(pump([&] { return server.sockets() == 0; }));
    }
}
