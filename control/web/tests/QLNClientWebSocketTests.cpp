// The WebSocket client against Python servers on loopback: python3-websockets for the handshake,
// Basic and Digest authentication and TLS, a plain asyncio server that never answers pings, and a
// port nobody listens on.
#include "WebTestSupport.h"
#include "control/web/QLNClientWebSocket.h"
#include "platform/foundation/CredentialStore.h"
#include "platform/testing/PeerTools.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

using namespace webtest;

namespace
{

// The credential store of these tests never reaches the machine's own keyring: without a bus of
// the test's own, secrets stay in memory.
const bool credentialBusCut = [] {
    if (!qEnvironmentVariableIsSet("VANTREL_SECRET_SERVICE_TEST"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantrel-no-bus");
    return true;
}();

const char* kServers = R"PY(
import asyncio, base64, hashlib, json, socket, ssl, sys, time
from http import HTTPStatus
import websockets

mode = sys.argv[1]
PASSWORD = "s3cret"

def say(**event):
    event["t"] = time.monotonic()
    print(json.dumps(event), flush=True)

def md5(text):
    return hashlib.md5(text.encode()).hexdigest()

def digest_params(value):
    params = {}
    for part in value[len("Digest "):].split(", "):
        name, _, v = part.partition("=")
        params[name] = v.strip('"')
    return params

def process_request(path, headers):
    auth = headers.get("Authorization")
    say(event="handshake", path=path, authorization=auth, extensions=headers.get("Sec-WebSocket-Extensions"),
        protocol=headers.get("Sec-WebSocket-Protocol"), origin=headers.get("Origin"), host=headers.get("Host"))
    if mode == "basic":
        return None
    if mode == "digest_noqop":
        return (HTTPStatus.UNAUTHORIZED, [("WWW-Authenticate", 'Digest realm="vantrel@test", nonce="abc"')], b"")
    if mode == "digest":
        if auth is None:
            return (HTTPStatus.UNAUTHORIZED,
                    [("WWW-Authenticate", 'Digest realm="vantrel@test", nonce="bm9uY2U=", qop="auth", opaque="x"')], b"")
        p = digest_params(auth)
        # RFC 2617, 3.2.2, from the client's own fields.
        ha1 = md5("%s:%s:%s" % (p["username"], p["realm"], PASSWORD))
        ha2 = md5("GET:%s" % p["uri"])
        expected = md5(":".join([ha1, p["nonce"], p["nc"], p["cnonce"], p["qop"], ha2]))
        say(event="digest", params=p, expected=expected, match=expected == p.get("response"))
        return None if expected == p.get("response") else (HTTPStatus.FORBIDDEN, [], b"")
    return None

async def handler(ws, path=None):
    await ws.send(json.dumps({"hello": "world"}))
    await ws.send("[1, 2]")
    await ws.send("not json")
    await ws.send(json.dumps({"second": 2}))
    try:
        async for _ in ws:
            pass
    finally:
        say(event="closed", code=ws.close_code)

async def upgrade_answer(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    key = [l.split(b":", 1)[1].strip() for l in head.split(b"\r\n") if l.lower().startswith(b"sec-websocket-key:")][0]
    accept = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
    return (b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")

async def silent(reader, writer):
    writer.write(await upgrade_answer(reader))
    await writer.drain()
    say(event="open")
    if mode == "bad":
        # A frame the client must refuse; its answer is a masked close frame.
        writer.write(bytes.fromhex(sys.argv[2]))
        await writer.drain()
        frame = await reader.readexactly(2)
        length = frame[1] & 0x7f
        key = await reader.readexactly(4) if frame[1] & 0x80 else b"\0\0\0\0"
        body = bytes(b ^ key[i % 4] for i, b in enumerate(await reader.readexactly(length)))
        say(event="client_frame", opcode=frame[0] & 0x0f, masked=bool(frame[1] & 0x80),
            code=int.from_bytes(body[:2], "big") if len(body) >= 2 else None)
    while await reader.read(4096):
        pass  # pings included: never answered
    say(event="closed")

async def flood(writer, chunk, limit, reader=None):
    # Writes the chunk over and over up to the limit (then waits for the client's end, when given
    # its reader); whether the client reset the connection first.
    sent = 0
    try:
        while sent < limit:
            writer.write(chunk)
            await writer.drain()
            sent += len(chunk)
        if reader:
            await reader.read()
    except OSError:
        return sent, True
    return sent, False

async def bare_401(reader, writer):
    # A 401 without a challenge, and the connection kept open (HTTP/1.1 keep-alive).
    await reader.readuntil(b"\r\n\r\n")
    say(event="handshake")
    writer.write(b"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n")
    await writer.drain()
    await reader.read()
    say(event="closed")

async def endless_head(reader, writer):
    # A 101 whose head never ends: 8 MiB of header lines, each of them short.
    await reader.readuntil(b"\r\n\r\n")
    writer.write(b"HTTP/1.1 101 Switching Protocols\r\n")
    sent, reset = await flood(writer, (b"X-Filler: " + b"f" * 100 + b"\r\n") * 512, 8 << 20, reader)
    say(event="head_end", sent=sent, reset=reset)

async def ping_flood(reader, writer):
    # Pings (and now and then a pong, so that the keep-alive is content) to a client whose pongs
    # are never read.
    answer = await upgrade_answer(reader)
    writer.get_extra_info("socket").setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    writer.write(answer)
    sent, reset = await flood(writer, (bytes([0x89, 125]) + b"p" * 125) * 100 + bytes([0x8a, 0]), 64 << 20)
    say(event="flood_end", sent=sent, reset=reset)
    await asyncio.sleep(60)

async def main():
    if mode in ("silent", "bad", "endless_head", "ping_flood", "bare_401"):
        handlers = {"endless_head": endless_head, "ping_flood": ping_flood, "bare_401": bare_401}
        server = await asyncio.start_server(handlers.get(mode, silent),
                                            "127.0.0.1", 0)
        say(event="port", port=server.sockets[0].getsockname()[1])
    elif mode == "tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server = await websockets.serve(handler, "127.0.0.1", 0, ssl=context, process_request=process_request,
                                        compression=None)
        say(event="port", port=server.sockets[0].getsockname()[1])
    else:
        server = await websockets.serve(handler, "127.0.0.1", 0, process_request=process_request,
                                        subprotocols=["v1.1.main_update.vantrel.quillonmedia.com"], compression=None)
        say(event="port", port=server.sockets[0].getsockname()[1])
    await asyncio.Future()

asyncio.run(main())
)PY";

// A Python server of one mode; its events are JSON lines on its output (its errors go to the
// test's own). Started by fork and exec: QProcess's vfork-style start leaves the thread
// sanitizer's state of the parent unreliable.
class PythonServer
{
public:
    explicit PythonServer(const QString& mode, const QStringList& extra = {})
        : m_process(QStringLiteral("/usr/bin/python3"), QStringList{"-c", kServers, mode} + extra)
    {
        port = waitForEvent(QStringLiteral("port")).value("port").toInt();
    }
    QList<QJsonObject> events(const QString& name)
    {
        take(0);
        QList<QJsonObject> found;
        for (const QJsonObject& e : m_events)
            if (e.value("event").toString() == name)
                found << e;
        return found;
    }
    QJsonObject waitForEvent(const QString& name, int count = 1,
                             std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        waitFor(
            [&] {
                take(20);
                return events(name).size() >= count;
            },
            timeout);
        const QList<QJsonObject> found = events(name);
        return found.size() >= count ? found[count - 1] : QJsonObject();
    }

    int port = 0;

private:
    void take(int timeoutMs)
    {
        m_pending += m_process.read(timeoutMs);
        for (qsizetype end; (end = m_pending.indexOf('\n')) >= 0; m_pending.remove(0, end + 1))
            m_events << QJsonDocument::fromJson(m_pending.left(end)).object();
    }

    peer::RunningTool m_process;
    QByteArray m_pending;
    QList<QJsonObject> m_events;
};

// What the delegate was told, with when.
class Recorder : public QLNClientWebSocketDelegate
{
public:
    using Clock = std::chrono::steady_clock;
    void socketDidOpen(QLNClientWebSocket*) override { add("open"); }
    void socketDidAutomaticallyReconnect(QLNClientWebSocket*) override { add("reconnected"); }
    void socketDidLoseConnection(QLNClientWebSocket*) override { add("lost"); }
    void socketCouldNotOpen(QLNClientWebSocket*) override { add("couldNotOpen"); }
    void socketCouldNotReconnect(QLNClientWebSocket*) override { add("couldNotReconnect"); }
    void socketDidTimeout(QLNClientWebSocket*) override { add("timeout"); }
    void socketRequiresAuthentication(QLNClientWebSocket*) override { add("requiresAuthentication"); }
    void socketDoesNotSupportProtocol(QLNClientWebSocket*) override { add("doesNotSupportProtocol"); }
    void socketDidClose(QLNClientWebSocket*) override { add("close"); }
    void socket(QLNClientWebSocket*, const QVariantMap& event) override
    {
        std::lock_guard lock(m_mutex);
        m_received << event;
    }

    // The times of that event, in seconds since the recorder was made.
    std::vector<double> times(const std::string& name) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<double> t;
        for (const auto& [n, at] : m_events)
            if (n == name)
                t.push_back(std::chrono::duration<double>(at - m_start).count());
        return t;
    }
    bool waitFor(const std::string& name, size_t count = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) const
    {
        return webtest::waitFor([&] { return times(name).size() >= count; }, timeout);
    }
    std::string all() const
    {
        std::lock_guard lock(m_mutex);
        std::string s;
        for (const auto& [n, at] : m_events)
            s += n + "@" + std::to_string(std::chrono::duration<double>(at - m_start).count()) + " ";
        return s;
    }
    QVariantList received() const
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    void add(const std::string& name)
    {
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(name, Clock::now());
    }
    mutable std::mutex m_mutex;
    const Clock::time_point m_start = Clock::now();
    std::vector<std::pair<std::string, Clock::time_point>> m_events;
    QVariantList m_received;
};

bool haveWebsockets()
{
    return peer::runTool(QStringLiteral("/usr/bin/python3"), {"-c", "import websockets"}).exitCode == 0;
}

} // namespace

TEST(ClientWebSocket, HexadecimalString)
{
    EXPECT_EQ(hexadecimalString(QByteArray("\x00\xab", 2)), QStringLiteral("00ab"));
    EXPECT_EQ(hexadecimalString(QByteArray()), QString());
}

TEST(ClientWebSocket, DigestValueNeedsADigestChallengeWithQopAuthAndTheFourFields)
{
    const QVariantMap fields{{"user", "u"}, {"password", "p"}, {"uri", "x"}, {"method", "get"}};
    const auto challenge = [](const QByteArray& value) {
        QLNHTTPResponseMessage m;
        m.statusCode = 401;
        m.headers.append({"WWW-Authenticate", value});
        return m;
    };
    EXPECT_FALSE(QLNClientWebSocket::digestAuthenticationStringWithAuthenticationMessage(
        challenge("Digest realm=\"r\", nonce=\"n\""), fields));
    EXPECT_FALSE(QLNClientWebSocket::digestAuthenticationStringWithAuthenticationMessage(
        challenge("Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\""), fields));
    EXPECT_FALSE(QLNClientWebSocket::digestAuthenticationStringWithAuthenticationMessage(
        challenge("Basic realm=\"r\""), fields));
    QVariantMap missing = fields;
    missing.remove("method");
    EXPECT_FALSE(QLNClientWebSocket::digestAuthenticationStringWithAuthenticationMessage(
        challenge("Digest realm=\"r\", nonce=\"n\", qop=\"auth\""), missing));
    // The method is upper-cased; a nonce with "=" padding is kept whole; the fields in order.
    const auto value = QLNClientWebSocket::digestAuthenticationStringWithAuthenticationMessage(
        challenge("Digest realm=\"r\", nonce=\"bm9uY2U=\", QOP=\"Auth\""), fields);
    ASSERT_TRUE(value);
    const QRegularExpression form(QStringLiteral(
        R"(^Digest username="u", realm="r", nonce="bm9uY2U=", uri="x", response="[0-9a-f]{32}", cnonce="[0-9a-f]{32}", nc=00000001, qop="auth"$)"));
    EXPECT_TRUE(form.match(*value).hasMatch()) << value->toStdString();
}

TEST(ClientWebSocketPeer, BasicValueAndTheEventsOfTextFrames)
{
    if (!haveWebsockets())
        GTEST_SKIP() << "needs Debian's python3-websockets";
    PythonServer server(QStringLiteral("basic"));
    ASSERT_GT(server.port, 0);
    Recorder recorder;
    {
        QLNClientWebSocket client(QStringLiteral("127.0.0.1"), uint64_t(server.port),
                                  QStringLiteral("updates"),
                                  QStringLiteral("v1.1.main_update.vantrel.quillonmedia.com"),
                                  QStringLiteral("op"), QStringLiteral("pw:\u00e4"));
        client.setDelegate(&recorder);
        ASSERT_TRUE(client.connect());
        ASSERT_TRUE(recorder.waitFor("open")) << recorder.all();
        EXPECT_TRUE(client.isConnected());
        const QJsonObject h = server.waitForEvent(QStringLiteral("handshake"));
        EXPECT_EQ(h.value("authorization").toString(),
                  QStringLiteral("Basic ") + QString::fromLatin1(QByteArray("op:pw:\xc3\xa4").toBase64()));
        EXPECT_EQ(h.value("path").toString(), QStringLiteral("/updates"));
        EXPECT_TRUE(h.value("extensions").isNull());
        EXPECT_EQ(h.value("origin").toString(), QStringLiteral("http://127.0.0.1"));
        EXPECT_EQ(h.value("host").toString(), QStringLiteral("127.0.0.1:%1").arg(server.port));
        // Only JSON objects reach the delegate.
        ASSERT_TRUE(waitFor([&] { return recorder.received().size() >= 2; }));
        EXPECT_EQ(recorder.received(),
                  (QVariantList{QVariantMap{{"hello", "world"}}, QVariantMap{{"second", 2}}}));
        client.disconnect();
        ASSERT_TRUE(recorder.waitFor("close")) << recorder.all();
        EXPECT_EQ(server.waitForEvent(QStringLiteral("closed")).value("code").toInt(), 1000);
        EXPECT_FALSE(client.isConnected());
    }
    EXPECT_TRUE(recorder.times("lost").empty());
}

TEST(ClientWebSocketPeer, DigestChallengeGetsASecondHandshakeWithTheStoredCredential)
{
    if (!haveWebsockets())
        GTEST_SKIP() << "needs Debian's python3-websockets";
    ASSERT_TRUE(credentialBusCut);
    CredentialStore& store = CredentialStore::sharedCredentialStore();
    store.reset();
    store.setWarningHandler([](const QString&) {});
    store.setPassword(QStringLiteral("127.0.0.1"), QStringLiteral("digestuser"), QStringLiteral("s3cret"));
    {
        PythonServer server(QStringLiteral("digest"));
        Recorder recorder;
        QLNClientWebSocket client(QStringLiteral("127.0.0.1"), uint64_t(server.port),
                                  QStringLiteral("updates"), QString());
        client.setDelegate(&recorder);
        ASSERT_TRUE(client.connect());
        ASSERT_TRUE(recorder.waitFor("reconnected")) << recorder.all();
        const QJsonObject first = server.waitForEvent(QStringLiteral("handshake"), 1);
        const QJsonObject second = server.waitForEvent(QStringLiteral("handshake"), 2);
        EXPECT_TRUE(first.value("authorization").isNull());
        EXPECT_TRUE(second.value("authorization")
                        .toString()
                        .startsWith(QStringLiteral("Digest username=\"digestuser\"")));
        const QJsonObject digest = server.waitForEvent(QStringLiteral("digest"));
        EXPECT_TRUE(digest.value("match").toBool()) << QJsonDocument(digest).toJson().constData();
        EXPECT_EQ(digest.value("params").toObject().value("nc").toString(), QStringLiteral("00000001"));
        EXPECT_EQ(digest.value("params").toObject().value("nonce").toString(), QStringLiteral("bm9uY2U="));
        EXPECT_EQ(digest.value("params").toObject().value("uri").toString(), QStringLiteral("updates"));
        // The 401 was told, and the retry came a second later.
        EXPECT_EQ(recorder.times("requiresAuthentication").size(), 1u);
        ASSERT_EQ(recorder.times("couldNotOpen").size(), 1u);
        const double gap = second.value("t").toDouble() - first.value("t").toDouble();
        EXPECT_GE(gap, 0.9);
        EXPECT_LT(gap, 3.0);
    }
    {
        // Without qop "auth" no value is made: the retry goes out without one.
        PythonServer server(QStringLiteral("digest_noqop"));
        Recorder recorder;
        QLNClientWebSocket client(QStringLiteral("127.0.0.1"), uint64_t(server.port),
                                  QStringLiteral("updates"), QString());
        client.setDelegate(&recorder);
        ASSERT_TRUE(client.connect());
        const QJsonObject second = server.waitForEvent(QStringLiteral("handshake"), 2);
        ASSERT_FALSE(second.isEmpty()) << recorder.all();
        EXPECT_TRUE(second.value("authorization").isNull());
        EXPECT_TRUE(server.events(QStringLiteral("handshake")).first().value("authorization").isNull());
        EXPECT_TRUE(recorder.waitFor("couldNotReconnect"));
        client.disconnect();
    }
    store.reset();
}

// A 401 without a challenge ends the attempt even when the server keeps the connection open:
// the delegate learns of it and the client retries a second later, as after any refused attempt.
TEST(ClientWebSocketPeer, A401WithoutAChallengeEndsTheAttempt)
{
    if (!haveWebsockets())
        GTEST_SKIP() << "needs Debian's python3-websockets";
    PythonServer server(QStringLiteral("bare_401"));
    Recorder recorder;
    QLNClientWebSocket client(QStringLiteral("127.0.0.1"), uint64_t(server.port), QStringLiteral("x"),
                              QString());
    client.setDelegate(&recorder);
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(recorder.waitFor("couldNotOpen", 1, std::chrono::seconds(10))) << recorder.all();
    EXPECT_EQ(recorder.times("requiresAuthentication").size(), 1u) << recorder.all();
    EXPECT_FALSE(server.waitForEvent(QStringLiteral("handshake"), 2).isEmpty()) << recorder.all();
    client.setAutomaticReconnection(false);
    client.disconnect();
}

TEST(ClientWebSocketPeer, AServerThatStopsAnsweringPingsIsLeftOnTheSecondTickAndADeadOneRetried)
{
    if (!haveWebsockets())
        GTEST_SKIP() << "needs Debian's python3-websockets";
    PythonServer silent(QStringLiteral("silent"));
    Recorder pings, dead;
    QLNClientWebSocket client(QStringLiteral("127.0.0.1"), uint64_t(silent.port), QStringLiteral("x"),
                              QString());
    client.setDelegate(&pings);
    // Both at once: the two clocks run side by side.
    const int nobody = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        return int(ntohs(a.sin_port));
    }();
    QLNClientWebSocket nowhere(QStringLiteral("127.0.0.1"), uint64_t(nobody), QStringLiteral("x"), QString());
    nowhere.setDelegate(&dead);
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(nowhere.connect());

    ASSERT_TRUE(pings.waitFor("open"));
    ASSERT_TRUE(pings.waitFor("lost", 1, std::chrono::seconds(30))) << pings.all();
    ASSERT_TRUE(pings.waitFor("reconnected", 1, std::chrono::seconds(5))) << pings.all();
    const double open = pings.times("open")[0], lost = pings.times("lost")[0],
                 again = pings.times("reconnected")[0];
    EXPECT_GE(lost - open, 14.5) << pings.all();
    EXPECT_LT(lost - open, 17.0) << pings.all();
    EXPECT_LT(again - lost, 1.0) << pings.all();
    EXPECT_EQ(silent.waitForEvent(QStringLiteral("open"), 2).isEmpty(), false);

    ASSERT_TRUE(dead.waitFor("couldNotReconnect", 2, std::chrono::seconds(20))) << dead.all();
    const double failed = dead.times("couldNotOpen").at(0);
    const std::vector<double> retries = dead.times("couldNotReconnect");
    EXPECT_GE(retries[0] - failed, 0.9) << dead.all();
    EXPECT_LT(retries[0] - failed, 2.5) << dead.all();
    EXPECT_GE(retries[1] - retries[0], 9.9) << dead.all();
    EXPECT_LT(retries[1] - retries[0], 11.5) << dead.all();
    EXPECT_TRUE(dead.times("open").empty());
}

TEST(ClientWebSocketPeer, TLSToTheTestCAsLocalhostCertificate)
{
    if (!haveWebsockets() || !peer::havePrograms({"openssl"}))
        GTEST_SKIP() << "needs Debian's python3-websockets and openssl";
    QTemporaryDir dir;
    const auto path = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    const auto openssl = [](const QStringList& args) {
        return peer::runTool(QStringLiteral("openssl"), args).exitCode;
    };
    ASSERT_EQ(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                       "/CN=Vantrel Test CA", "-keyout", path("ca.key"), "-out", path("ca.pem")}),
              0);
    QFile ext(path("ext.cnf"));
    ASSERT_TRUE(ext.open(QIODevice::WriteOnly));
    ext.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n");
    ext.close();
    ASSERT_EQ(openssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout",
                       path("server.key"), "-out", path("server.csr")}),
              0);
    ASSERT_EQ(
        openssl({"x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
                 "-CAcreateserial", "-days", "2", "-extfile", path("ext.cnf"), "-out", path("server.pem")}),
        0);
    PythonServer server(QStringLiteral("tls"), {path("server.pem"), path("server.key")});
    ASSERT_GT(server.port, 0);
    const QList<QSslCertificate> ca = QSslCertificate::fromPath(path("ca.pem"));
    ASSERT_EQ(ca.size(), 1);

    const struct {
        const char* host;
        bool trustCA;
        bool opens;
    } cases[] = {{"localhost", true, true}, {"127.0.0.1", true, false}, {"localhost", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + (c.trustCA ? " with the CA" : " without the CA"));
        Recorder recorder;
        QLNClientWebSocket client(QString::fromLatin1(c.host), uint64_t(server.port),
                                  QStringLiteral("secure"), QString(), true);
        if (c.trustCA)
            client.setTrustedCertificates(ca);
        client.setDelegate(&recorder);
        ASSERT_TRUE(client.connect());
        if (c.opens) {
            ASSERT_TRUE(recorder.waitFor("open")) << recorder.all();
            ASSERT_TRUE(waitFor([&] { return recorder.received().size() >= 2; }));
            EXPECT_EQ(recorder.received().first(), QVariant(QVariantMap{{"hello", "world"}}));
            EXPECT_EQ(server.events(QStringLiteral("handshake")).last().value("origin").toString(),
                      QStringLiteral("https://localhost"));
        } else {
            ASSERT_TRUE(recorder.waitFor("couldNotOpen")) << recorder.all();
            EXPECT_TRUE(recorder.times("open").empty());
        }
        client.setAutomaticReconnection(false);
        client.disconnect();
    }
    // No refused attempt got as far as the handshake.
    EXPECT_EQ(server.events(QStringLiteral("handshake")).size(), 1);
}

TEST(ClientWebSocketPeer, MaskedOrReservedFramesFromTheServerCloseWith1002)
{
    if (!haveWebsockets())
        GTEST_SKIP() << "needs Debian's python3-websockets";
    const struct {
        const char* name;
        const char* frame;
        int code;
    } cases[] = {
        {"masked text",
         "818200000000"
         "6869",
         1002},
        {"reserved bit", "c1026869", 1002},
        {"binary", "82026869", 1003},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PythonServer server(QStringLiteral("bad"), {QString::fromLatin1(c.frame)});
        Recorder recorder;
        QLNClientWebSocket client(QStringLiteral("127.0.0.1"), uint64_t(server.port), QStringLiteral("x"),
                                  QString());
        client.setDelegate(&recorder);
        ASSERT_TRUE(client.connect());
        const QJsonObject f = server.waitForEvent(QStringLiteral("client_frame"));
        EXPECT_EQ(f.value("opcode").toInt(), 8);
        EXPECT_TRUE(f.value("masked").toBool());
        EXPECT_EQ(f.value("code").toInt(), c.code);
        EXPECT_TRUE(recorder.waitFor("lost")) << recorder.all();
        EXPECT_TRUE(recorder.received().isEmpty());
    }
}

// The Digest credential as filed in a real Secret Service (a private bus with an unlocked keyring,
// filed there by secret-tool): the outer test runs the inner one of this same program inside it.
TEST(ClientWebSocketSecretService, TheDigestLoginComesFromTheSecretService)
{
    ASSERT_TRUE(credentialBusCut);
    if (!qEnvironmentVariableIsSet("VANTREL_SECRET_SERVICE_TEST")) {
        if (!peer::havePrograms({"dbus-run-session", "gnome-keyring-daemon", "secret-tool"}))
            GTEST_SKIP() << "needs dbus-run-session, gnome-keyring-daemon and secret-tool";
        QTemporaryDir home;
        QDir(home.path()).mkpath(QStringLiteral("run"));
        QFile::setPermissions(home.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Fork and exec rather than QProcess, whose vfork-style start upsets the thread sanitizer;
        // the inner program's exit status comes back in its output.
        peer::RunningTool p(
            QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")),
            {"--", "sh", "-c",
             "echo vantrel-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null "
             "&& \"$0\" --gtest_filter=ClientWebSocketSecretService.*; echo \"inner exit $?\"",
             QCoreApplication::applicationFilePath()},
            {QStringLiteral("VANTREL_SECRET_SERVICE_TEST=1"), QStringLiteral("HOME=") + home.path(),
             QStringLiteral("XDG_DATA_HOME=") + home.filePath(QStringLiteral("data")),
             QStringLiteral("XDG_RUNTIME_DIR=") + home.filePath(QStringLiteral("run"))});
        ASSERT_TRUE(p.started());
        bool ended = false;
        const QString out = QString::fromUtf8(outputUntilEnd(p, std::chrono::seconds(120), &ended));
        EXPECT_TRUE(ended) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("inner exit 0"))) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
        EXPECT_FALSE(out.contains(QStringLiteral("SKIPPED"))) << out.toStdString();
        return;
    }
    const auto bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    for (int i = 0;
         i < 100 && !bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CredentialStore& store = CredentialStore::sharedCredentialStore();
    store.reset();
    ASSERT_TRUE(store.isAvailable());
    // Fork and exec (the lookups below show whether it filed the item).
    peer::RunningTool tool(QStandardPaths::findExecutable(QStringLiteral("secret-tool")),
                           {"store", "--label=digest", "application", CredentialStore::ApplicationAttribute,
                            "service", "ws.example.test", "account", "digestuser"},
                           {}, true);
    ASSERT_TRUE(tool.started());
    tool.write("s3cret");
    tool.closeInput();
    bool ended = false;
    outputUntilEnd(tool, std::chrono::seconds(10), &ended);
    ASSERT_TRUE(ended);

    store.reset(); // nothing in memory: the answer comes from the service
    EXPECT_EQ(QLNClientWebSocket::keychainLoginInfoForServer(QStringLiteral("ws.example.test")),
              (QVariantMap{{"user", "digestuser"}, {"password", "s3cret"}}));
    EXPECT_FALSE(QLNClientWebSocket::keychainLoginInfoForServer(QStringLiteral("other.example.test")));
    EXPECT_FALSE(QLNClientWebSocket::keychainLoginInfoForServer(QString()));
}

// A server that floods the client may not make it hold without bound: a handshake answer whose
// head never ends, or pings whose pongs the server never reads. Either drops the connection early
// (long before the handshake's 30 s or the keep-alive's second tick).
TEST(ClientWebSocketPeer, AServerThatFloodsTheClientIsDropped)
{
    if (!haveWebsockets())
        GTEST_SKIP() << "needs Debian's python3-websockets";
    const struct {
        const char* mode;
        const char* end;     // the server's event once it stopped writing
        const char* dropped; // what the client then tells
        double most;         // the bytes the server got to write, at most
    } cases[] = {{"endless_head", "head_end", "couldNotOpen", 8 << 20},
                 {"ping_flood", "flood_end", "lost", 32 << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        PythonServer server(QString::fromLatin1(c.mode));
        Recorder recorder;
        QLNClientWebSocket client(QStringLiteral("127.0.0.1"), uint64_t(server.port), QStringLiteral("x"),
                                  QString());
        client.setDelegate(&recorder);
        ASSERT_TRUE(client.connect());
        const QJsonObject end = server.waitForEvent(QString::fromLatin1(c.end), 1, std::chrono::seconds(60));
        ASSERT_FALSE(end.isEmpty()) << recorder.all();
        EXPECT_TRUE(end.value("reset").toBool()) << QJsonDocument(end).toJson().constData();
        EXPECT_LT(end.value("sent").toDouble(), c.most);
        EXPECT_TRUE(recorder.waitFor(c.dropped)) << recorder.all();
        EXPECT_TRUE(recorder.times("timeout").empty()) << recorder.all();
        client.setAutomaticReconnection(false);
        client.disconnect();
    }
}
