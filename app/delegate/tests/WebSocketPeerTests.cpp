// The update channels of the program as scripts/run starts it, against Debian's python3-websockets
// client and a raw Python socket: the greeting, the channels without one, refused identifiers,
// the sample handshake, pings, and what binary and close frames get.
#include "app/application/VantrelApplication.h"
#include "app/delegate/tests/DelegateTestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

using delegatetest::Child;

// The script takes the port as its argument, gathers its findings in one dictionary and prints
// that as a single JSON object, the only thing it writes to standard output. An exception that it
// does not catch ends it with a non-zero exit code. A channel without a greeting yields None,
// after an answered ping and one more second of waiting, and that becomes null in the JSON.
const char* kPeer = R"PY(
import asyncio, base64, hashlib, json, socket, sys
import websockets

port = int(sys.argv[1])
url = "ws://127.0.0.1:%d/updates" % port
suffix = "vantrel.quillonmedia.com"
out = {}

async def first_message(protocol):
    async with websockets.connect(url, subprotocols=[protocol], compression=None) as ws:
        # A pong proves the connection answers; a greeting would have come before it.
        pong = await ws.ping(b"hi")
        await asyncio.wait_for(pong, 10)
        try:
            message = await asyncio.wait_for(ws.recv(), 1)
        except asyncio.TimeoutError:
            message = None
        return {"subprotocol": ws.subprotocol, "message": message}

def raw_upgrade(protocol, key="dGhlIHNhbXBsZSBub25jZQ=="):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(("GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Protocol: %s\r\n"
               "Sec-WebSocket-Version: 13\r\n\r\n" % (key, protocol)).encode())
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.decode().split("\r\n")
    headers = {l.split(":", 1)[0].lower(): l.split(":", 1)[1].strip() for l in lines[1:] if ":" in l}
    return s, lines[0], headers, rest

def first_frame(s, rest):
    data = rest
    while len(data) < 2 or len(data) < 2 + (data[1] & 0x7f):
        chunk = s.recv(4096)
        if not chunk:
            return None
        data += chunk
    return {"opcode": data[0] & 0x0f, "masked": bool(data[1] & 0x80),
            "payload": data[2:2 + (data[1] & 0x7f)].decode()}

async def main():
    out["main"] = await first_message("v1.1.main_update." + suffix)
    # The "/1.0" identifiers are no HTTP tokens, which the websockets client refuses to send:
    # a plain socket sends a masked ping, whose pong comes first when there is no greeting.
    s, status, headers, rest = raw_upgrade("main_update." + suffix + "/1.0")
    s.sendall(bytes([0x89, 0x82, 1, 2, 3, 4, ord("o") ^ 1, ord("k") ^ 2]))
    out["main_old"] = {"status": status, "subprotocol": headers.get("sec-websocket-protocol"),
                       "first": first_frame(s, rest)}
    s.close()
    out["activity"] = await first_message("v1.0.activity_update." + suffix)
    try:
        async with websockets.connect(url, subprotocols=["chat"], compression=None):
            out["other"] = 101
    except websockets.exceptions.InvalidStatusCode as e:
        out["other"] = e.status_code
    for kind in ("binary", "close"):
        ws = await websockets.connect(url, subprotocols=["v1.0.activity_update." + suffix], compression=None)
        if kind == "binary":
            await ws.send(b"\x01\x02")
        else:
            await ws.close(code=1000)
        await asyncio.wait_for(ws.wait_closed(), 10)
        out[kind] = ws.close_code

asyncio.run(main())

# The sample handshake of RFC 6455, 1.3.
key = "dGhlIHNhbXBsZSBub25jZQ=="
s, status, headers, rest = raw_upgrade("chat, v1.0.activity_update." + suffix, key)
s.close()
out["sample_status"] = status
out["sample_accept"] = headers.get("sec-websocket-accept")
out["sample_expected"] = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
out["sample_protocol"] = headers.get("sec-websocket-protocol")
print(json.dumps(out))
)PY";

// Listening on port 0 lets the system choose a free loopback port. The listener closes on return,
// which it has to, since the program must bind the same number. If no listener can be opened, the
// fixed port is used.
int webSocketPeerPort()
{
    QTcpServer s;
    return s.listen(QHostAddress::LocalHost, 0) ? int(s.serverPort()) : 18091;
}

} // namespace

// The program runs as a child process on a throwaway directory. The test waits until its port
// accepts a connection, lets the Python script talk to it, checks the script's JSON and finally
// ends the program with SIGTERM.
TEST(WebSocketPeer, TheProgramsUpdateChannelsAgainstPythonWebsockets)
{
    // The import is tried only when the interpreter exists, because the second operand runs only
    // if the first is false.
    if (!peer::havePrograms({"/usr/bin/python3"}) ||
        peer::runTool(QStringLiteral("/usr/bin/python3"), {"-c", "import websockets"}).exitCode != 0)
        GTEST_SKIP() << "needs Debian's python3-websockets";
    if (qEnvironmentVariable("QT_QPA_PLATFORM") != QLatin1String("xcb") ||
        qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs the virtual X server of the x11 label";
    // Declared before the child process, so it is destroyed after it and the directory outlasts
    // the object that works in it.
    QTemporaryDir run;
    const QString dir = run.path();
    // The greeting's name comes from this setting; scripts/run keeps the settings it finds.
    const QString settings = dir + QStringLiteral("/settings/Quillon/Vantrel");
    // Python's open creates the file but not the directories above it.
    QDir().mkpath(settings);
    // The setting has to be in place before the program starts, as the greeting is expected to
    // carry it.
    ASSERT_EQ(peer::runTool(QStringLiteral("/usr/bin/python3"),
                            {"-c",
                             "import plistlib,sys; plistlib.dump({'BonjourCustomNameKey': 'Replay Desk 3'}, "
                             "open(sys.argv[1], 'wb'))",
                             settings + QStringLiteral("/com.quillonmedia.Vantrel.plist")})
                  .exitCode,
              0);
    const int port = webSocketPeerPort();
    // HOME points into the temporary directory and the bus address at a socket that nothing here
    // creates, which keeps the run away from the user's own files and session bus.
    Child program(QStringLiteral("/bin/bash"),
                  {QStringLiteral(VANTREL_SOURCE_DIR "/scripts/run"), QStringLiteral("--no-build"),
                   QStringLiteral("--dir"), dir, QStringLiteral("--inputs"), QStringLiteral("1"),
                   QStringLiteral("--port"), QString::number(port)},
                  {QStringLiteral("VANTREL_BUILD_DIR=" VANTREL_BUILD_DIR), QStringLiteral("HOME=") + dir,
                   QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=") + dir + QStringLiteral("/no-bus")},
                  dir + QStringLiteral("/output.txt"));
    // Read anew at each call, so a failing check shows what the program had written up to that
    // moment.
    const auto output = [&] {
        return delegatetest::readAll(dir + QStringLiteral("/output.txt")).toStdString();
    };
    // Each attempt waits at most 200 ms for the connection. Success shows that the port is open,
    // not yet that a channel answers.
    ASSERT_TRUE(delegatetest::waitFor(
        [&] {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, quint16(port));
            return s.waitForConnected(200);
        },
        30000))
        << output();

    const peer::ToolRun r =
        peer::runTool(QStringLiteral("/usr/bin/python3"), {"-c", kPeer, QString::number(port)}, 120000);
    // A failed script leaves its traceback in r.err. Stopping here keeps the checks below from
    // reporting a series of empty values instead.
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << output();
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();

    const QJsonObject main = o.value("main").toObject();
    EXPECT_EQ(main.value("subprotocol").toString(),
              QStringLiteral("v1.1.main_update.vantrel.quillonmedia.com"));
    // The message is JSON text inside a JSON string, so it needs a second parse.
    const QJsonObject greeting = QJsonDocument::fromJson(main.value("message").toString().toUtf8()).object();
    EXPECT_EQ(greeting.value("change").toString(), QStringLiteral("insertion"));
    EXPECT_EQ(greeting.value("dataType").toString(), QStringLiteral("vantrel"));
    EXPECT_EQ(greeting.value("data").toObject().value("name").toString(), QStringLiteral("Replay Desk 3"));
    // The test process and the program work out the serial number separately and must agree. The
    // check after it rules out that both are merely empty.
    EXPECT_EQ(greeting.value("data").toObject().value("unique_id").toString(),
              app::VantrelApplication::serialNumber());
    EXPECT_FALSE(greeting.value("data").toObject().value("unique_id").toString().isEmpty());
    const QJsonObject activity = o.value("activity").toObject();
    // Python's None arrives as null. A key that is missing altogether would be undefined, for
    // which isNull is false, so an incomplete report fails too.
    EXPECT_TRUE(activity.value("message").isNull()) << r.out.constData();
    EXPECT_EQ(activity.value("subprotocol").toString(),
              QStringLiteral("v1.0.activity_update.vantrel.quillonmedia.com"));
    const QJsonObject old = o.value("main_old").toObject();
    EXPECT_EQ(old.value("status").toString(), QStringLiteral("HTTP/1.1 101 Switching Protocols"));
    EXPECT_EQ(old.value("subprotocol").toString(),
              QStringLiteral("main_update.vantrel.quillonmedia.com/1.0"));
    const QJsonObject first = old.value("first").toObject();
    // The script sends 0x89 0x82: a final ping frame, masked, with two payload bytes. Its answer
    // is a pong, opcode 10, with the same payload unmasked. A greeting would have come first as a
    // text frame, opcode 1.
    EXPECT_EQ(first.value("opcode").toInt(), 10) << r.out.constData();
    // A missing frame would read as false as well; the opcode check before it excludes that.
    EXPECT_FALSE(first.value("masked").toBool());
    EXPECT_EQ(first.value("payload").toString(), QStringLiteral("ok"));
    // Here "chat" is the only identifier offered, so the upgrade itself is refused. Had it been
    // accepted, the script would have stored 101.
    EXPECT_EQ(o.value("other").toInt(), 400);
    // Close code 1003 stands for data of a type the endpoint does not accept, the answer to a
    // binary frame. A normal close with 1000 gets 1000 back.
    EXPECT_EQ(o.value("binary").toInt(), 1003);
    EXPECT_EQ(o.value("close").toInt(), 1000);
    EXPECT_EQ(o.value("sample_status").toString(), QStringLiteral("HTTP/1.1 101 Switching Protocols"));
    // The literal is the known answer for this sample key, and the next check compares with a
    // value computed in Python, so a slip in either one would show.
    EXPECT_EQ(o.value("sample_accept").toString(), QStringLiteral("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
    EXPECT_EQ(o.value("sample_accept").toString(), o.value("sample_expected").toString());
    // The request offered "chat" first and the activity channel second. The unknown identifier has
    // to be passed over and the known one picked, whereas "chat" alone got 400 above.
    EXPECT_EQ(o.value("sample_protocol").toString(),
              QStringLiteral("v1.0.activity_update.vantrel.quillonmedia.com"));

    // The program has to end by itself after the signal, within 40 seconds; its output is shown if
    // it does not.
    program.signal(SIGTERM);
    EXPECT_TRUE(delegatetest::waitFor([&] { return !program.running(); }, 40000)) << output();
}
