#include "WebTestSupport.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/PeerTools.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace webtest;

namespace
{

QJsonObject jsonBody(const QByteArray& answer)
{
    return QJsonDocument::fromJson(bodyOf(answer)).object();
}

// curl -i: the head and body of the (last) answer.
QByteArray curl(const QStringList& args)
{
    const auto r = peer::runTool("curl", QStringList{"-s", "-i", "--max-time", "20"} + args);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString() << " " << args.join(' ').toStdString();
    QByteArray out = r.out;
    // A "100 Continue" comes before the answer.
    while (out.startsWith("HTTP/1.1 100"))
        out = out.mid(out.indexOf("\r\n\r\n") + 4);
    return out;
}

class WebConnectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!peer::havePrograms({"curl"}))
            GTEST_SKIP();
        server = startEchoServer({}, &log);
        ASSERT_TRUE(server);
        port = server->boundPort();
        base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    }
    void TearDown() override
    {
        gRemoteControl = nullptr;
        if (server) {
            EXPECT_TRUE(waitFor([&] { return server->connectionCount() == 0; }))
                << "every connection finished";
        }
    }

    LogCollector log;
    std::shared_ptr<QLNWebServer> server;
    int port = 0;
    QString base;
};

} // namespace

TEST_F(WebConnectionTest, CurlGetsWhatTheTableSays)
{
    struct Case {
        const char* what;
        QStringList args; // after the URL's base has been added to the first
        int status;
        const char* path;       // nullptr: not checked
        const char* parameters; // JSON, nullptr: not checked
    };
    const Case cases[] = {
        {"the root is the empty path", {"/"}, 200, "", "{}"},
        {"path and query", {"/Playlists/2?X=1"}, 200, "Playlists/2", R"({"x":"1"})"},
        {"pieces without = and bad escapes are skipped",
         {"/p?a=1=2&b&c=%ZZ&d=x+y"},
         200,
         "p",
         R"({"a":"1","d":"x y"})"},
        {"a list key", {"-g", "/p?ids[]=a%2Cb"}, 200, "p", R"({"ids[]":["a","b"]})"},
        {"an empty list key", {"-g", "/p?ids[]="}, 200, "p", R"({"ids[]":[""]})"},
        {"later keys win, keys lower-cased", {"/p?K=1&k=2"}, 200, "p", R"({"k":"2"})"},
        {"percent-decoded path", {"/a%20b/c%2Fd"}, 200, "a b/c/d", nullptr},
        {"not handled GET", {"/missing"}, 404, nullptr, nullptr},
        {"not handled POST", {"-X", "POST", "-d", "x", "/missing"}, 404, nullptr, nullptr},
        {"not handled other method", {"-X", "PATCH", "/missing"}, 400, nullptr, nullptr},
        {"an unknown method", {"-X", "BREW", "/p"}, 400, nullptr, nullptr},
        {"POST of length 0", {"-X", "POST", "-d", "", "/p"}, 411, nullptr, nullptr},
        {"POST of length -5", {"-X", "POST", "-H", "Content-Length: -5", "/p"}, 411, nullptr, nullptr},
        {"POST without length", {"-X", "POST", "/p"}, 411, nullptr, nullptr},
        {"POST of 96 MiB + 1 declared",
         {"-X", "POST", "-H", "Content-Length: 100663297", "/p"},
         413,
         nullptr,
         nullptr},
        {"PUT with a body",
         {"-X", "PUT", "-H", "Content-Type: text/plain", "--data-binary", "hello", "/p"},
         200,
         "p",
         nullptr},
        {"upgrade, version 8",
         {"-H", "Upgrade: websocket", "-H", "Connection: keep-alive, Upgrade", "-H",
          "Sec-WebSocket-Version: 8", "/ws"},
         400,
         nullptr,
         nullptr},
        {"upgrade, version 13, no protocol taken",
         {"-H", "Upgrade: websocket", "-H", "Connection: keep-alive, Upgrade", "-H",
          "Sec-WebSocket-Version: 13", "/ws"},
         400,
         nullptr,
         nullptr},
        {"upgrade, no version",
         {"-H", "Upgrade: websocket", "-H", "Connection: Upgrade", "/ws"},
         400,
         nullptr,
         nullptr},
        {"an upgrade word in another case is no upgrade",
         {"-H", "Upgrade: WebSocket", "-H", "Connection: Upgrade", "/ws"},
         200,
         "ws",
         nullptr},
        {"undecodable path", {"/a%ZZ"}, 400, nullptr, nullptr},
        {"path with bytes that are no UTF-8", {"/a%FF"}, 400, nullptr, nullptr},
        {"client asks for keep-alive", {"-H", "Connection: keep-alive", "/k"}, 200, "k", nullptr},
    };
    for (const Case& c : cases) {
        QStringList args = c.args;
        args.last() = base + args.last();
        const QByteArray answer = curl(args);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(statusOf(answer), c.status) << answer.left(300).toStdString();
        EXPECT_EQ(headerOf(answer, "Connection"), "close");
        EXPECT_EQ(headerOf(answer, "Content-Length").toLongLong(), bodyOf(answer).size());
        EXPECT_FALSE(headerOf(answer, "Date").isEmpty());
        if (c.status == 200) {
            EXPECT_EQ(headerOf(answer, "Content-Type"), "application/json; charset=UTF-8");
            EXPECT_EQ(headerOf(answer, "Cache-Control"), "no-cache, must-revalidate");
        }
        if (c.status == 404) {
            EXPECT_TRUE(bodyOf(answer).contains("<h1>Page Not Found</h1>"));
        }
        if (c.status == 411 || c.status == 413 || c.status == 400) {
            EXPECT_TRUE(bodyOf(answer).isEmpty());
        }
        const QJsonObject o = jsonBody(answer);
        if (c.path) {
            EXPECT_EQ(o.value("path").toString(), QString::fromUtf8(c.path));
        }
        if (c.parameters) {
            EXPECT_EQ(QJsonDocument(o.value("parameters").toObject()).toJson(QJsonDocument::Compact),
                      QByteArray(c.parameters));
        }
    }
    const QByteArray head = curl({"-I", base + "/p"});
    EXPECT_EQ(statusOf(head), 200);
    EXPECT_GT(headerOf(head, "Content-Length").toInt(), 0);
    EXPECT_TRUE(bodyOf(head).isEmpty()) << "HEAD leaves the body out";
    const QJsonObject put = jsonBody(
        curl({"-X", "PUT", "-H", "Content-Type: text/plain", "--data-binary", "hello", base + "/p"}));
    EXPECT_EQ(put.value("body_length").toInt(), 5);
    EXPECT_EQ(put.value("content_type").toString(), "text/plain");
    const QJsonObject components = jsonBody(curl({base + "/a//b/"}));
    EXPECT_EQ(components.value("components").toArray(), QJsonArray({"a", "b"}));
    EXPECT_EQ(jsonBody(curl({base + "/"})).value("components").toArray(), QJsonArray());
}

TEST_F(WebConnectionTest, CORSAnswersOurOwnPagesUnlessOtherOriginsAreAllowed)
{
    const QString own = base;
    // Preflight from our own page: an empty 200 with the three headers.
    QByteArray a = curl({"-X", "OPTIONS", "-H", "Origin: " + own, "-H",
                         "Access-Control-Request-Headers: content-type, x-a", base + "/p"});
    EXPECT_EQ(statusOf(a), 200);
    EXPECT_TRUE(bodyOf(a).isEmpty());
    EXPECT_EQ(headerOf(a, "Access-Control-Allow-Origin"), own.toUtf8());
    EXPECT_EQ(headerOf(a, "Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
    EXPECT_EQ(headerOf(a, "Access-Control-Allow-Headers"), "content-type, x-a");
    // Allow-Headers only when asked for.
    a = curl({"-X", "OPTIONS", "-H", "Origin: " + own, base + "/p"});
    EXPECT_TRUE(headerOf(a, "Access-Control-Allow-Headers").isNull());
    // Another site's page gets no CORS headers (the browser then keeps the answer from it).
    a = curl({"-H", "Origin: http://elsewhere.example", base + "/p"});
    EXPECT_EQ(statusOf(a), 200);
    EXPECT_TRUE(headerOf(a, "Access-Control-Allow-Origin").isNull());
    EXPECT_TRUE(headerOf(a, "Access-Control-Allow-Methods").isNull());

    QLNWebServerLimits limits;
    limits.allowedOrigins = {"http://panel.example:8080"};
    server->setLimits(limits);
    a = curl({"-H", "Origin: http://panel.example:8080", base + "/p"});
    EXPECT_EQ(headerOf(a, "Access-Control-Allow-Origin"), "http://panel.example:8080");
    EXPECT_EQ(headerOf(a, "Vary"), "Origin");
    a = curl({"-H", "Origin: http://elsewhere.example", base + "/p"});
    EXPECT_TRUE(headerOf(a, "Access-Control-Allow-Origin").isNull());
    limits.allowedOrigins = {"*"};
    server->setLimits(limits);
    a = curl({"-H", "Origin: http://elsewhere.example", base + "/p"});
    EXPECT_EQ(headerOf(a, "Access-Control-Allow-Origin"), "*");
    // Error answers carry none.
    a = curl({"-H", "Origin: http://elsewhere.example", base + "/missing"});
    EXPECT_EQ(statusOf(a), 404);
    EXPECT_TRUE(headerOf(a, "Access-Control-Allow-Origin").isNull());
}

TEST_F(WebConnectionTest, BasicOrQueryCredentialsPassAndBearerNeverDoes)
{
    UserDefaults defaults{QString()};
    QLNWebRemoteControl::registerDefaults(defaults);
    QLNWebRemoteControl rc(defaults);
    defaults.setValue(QLNWebRemoteControl::RequiredPassword, true);
    gRemoteControl = &rc;

    // Required, and no password set: nothing gets through, whatever it sends.
    EXPECT_EQ(statusOf(curl({base + "/p?user=vantrel&password="})), 401);
    EXPECT_EQ(statusOf(curl({"-u", "vantrel:", base + "/p"})), 401);
    EXPECT_EQ(statusOf(curl({base + "/p"})), 401);

    rc.setPassword("s3cret:é");
    struct Case {
        const char* what;
        QStringList args;
        int status;
    };
    const Case cases[] = {
        {"Basic, right", {"-u", "vantrel:s3cret:é", "/p"}, 200},
        {"Basic, wrong password", {"-u", "vantrel:s3cret", "/p"}, 401},
        {"Basic, wrong user", {"-u", "admin:s3cret:é", "/p"}, 401},
        {"query alone", {"/p?user=vantrel&password=s3cret%3A%C3%A9"}, 200},
        {"query, wrong", {"/p?user=vantrel&password=nope"}, 401},
        {"Bearer with the right query",
         {"-H", "Authorization: Bearer abc", "/p?user=vantrel&password=s3cret%3A%C3%A9"},
         401},
        {"Basic in lower case is no Basic",
         {"-H", "Authorization: basic dmFudHJlbDpzM2NyZXQ6w6k=", "/p"},
         401},
        {"Basic without a colon", {"-H", "Authorization: Basic dmFudHJlbA==", "/p"}, 401},
        {"Basic with junk around the Base64",
         {"-H", "Authorization: Basic dmFudHJlbDpzM2Ny!ZXQ6w6k=", "/p"},
         200},
        {"no credentials", {"/p"}, 401},
        {"refused before the route: POST without length", {"-X", "POST", "/p"}, 401},
    };
    for (const Case& c : cases) {
        QStringList args = c.args;
        args.last() = base + args.last();
        const QByteArray answer = curl(args);
        EXPECT_EQ(statusOf(answer), c.status) << c.what;
        if (c.status == 401) {
            EXPECT_EQ(headerOf(answer, "WWW-Authenticate"), "Basic realm=\"Quillon\"") << c.what;
            EXPECT_TRUE(bodyOf(answer).contains("<h1>401 Unauthorized</h1>")) << c.what;
            EXPECT_EQ(headerOf(answer, "Content-Type"), "text/html") << c.what;
        }
    }
    // Nothing the clients sent reached the log.
    for (const QString& line : log.lines()) {
        EXPECT_FALSE(line.contains("s3cret")) << line.toStdString();
        EXPECT_FALSE(line.contains("dmFudHJlbDpzM2NyZXQ6w6k")) << line.toStdString();
    }
}

TEST_F(WebConnectionTest, PythonReadsTheAnswersBodiesAndDate)
{
    if (!peer::havePrograms({"/usr/bin/python3"}))
        GTEST_SKIP();
    const char* script = R"PY(
import email.utils, hashlib, http.client, json, os, socket, sys, time, datetime
port = int(sys.argv[1])
out = {}
def req(method, path, body=None, headers={}):
    c = http.client.HTTPConnection('127.0.0.1', port, timeout=60)
    c.request(method, path, body=body, headers=headers)
    r = c.getresponse()
    data = r.read()
    res = (r.status, dict(r.getheaders()), data, r.will_close)
    c.close()
    return res
s, h, d, close = req('GET', '/Playlists/2?X=1')
out['get'] = [s, json.loads(d)['path'], json.loads(d)['parameters'], close, h.get('Connection')]
when = email.utils.parsedate_to_datetime(h['Date'])
out['date_skew'] = abs((datetime.datetime.now(datetime.timezone.utc) - when).total_seconds())
out['date_tz'] = when.utcoffset().total_seconds()
body = os.urandom(100663296)
s, h, d, close = req('POST', '/big', body, {'Content-Type': 'application/octet-stream'})
j = json.loads(d)
out['big'] = [s, j['body_length'], j['body_sha1'] == hashlib.sha1(body).hexdigest()]
s, h, d, close = req('PUT', '/big', b'x' * 10, {'Content-Length': '100663297'}) if False else (0, {}, b'', True)
# A declared length one past the limit: the head alone, the answer comes without the body.
c = socket.create_connection(('127.0.0.1', port))
c.sendall(b'POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: 100663297\r\n\r\n' + b'y' * 65536)
c.shutdown(socket.SHUT_WR)
data = b''
while True:
    try:
        chunk = c.recv(65536)
    except ConnectionResetError:
        break
    if not chunk:
        break
    data += chunk
out['too_big'] = data.split(b'\r\n')[0].decode()
s, h, d, close = req('GET', '/p', headers={'Authorization': 'Basic x'})
out['options'] = req('OPTIONS', '/p', headers={'Origin': 'http://127.0.0.1:%d' % port})[0:2]
print(json.dumps(out))
)PY";
    const auto r = peer::runTool("/usr/bin/python3", {"-c", script, QString::number(port)}, 120000);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    const QJsonArray get = o.value("get").toArray();
    EXPECT_EQ(get[0].toInt(), 200);
    EXPECT_EQ(get[1].toString(), "Playlists/2");
    EXPECT_EQ(get[2].toObject().value("x").toString(), "1");
    EXPECT_TRUE(get[3].toBool()) << "http.client sees that the server closes";
    EXPECT_EQ(get[4].toString(), "close");
    EXPECT_LT(o.value("date_skew").toDouble(), 5.0);
    EXPECT_EQ(o.value("date_tz").toDouble(), 0.0);
    const QJsonArray big = o.value("big").toArray();
    EXPECT_EQ(big[0].toInt(), 200);
    EXPECT_EQ(big[1].toInteger(), 100663296);
    EXPECT_TRUE(big[2].toBool()) << "the 96 MiB body arrived byte for byte";
    EXPECT_EQ(o.value("too_big").toString(), "HTTP/1.1 413 Request Entity Too Large");
    const QJsonArray options = o.value("options").toArray();
    EXPECT_EQ(options[0].toInt(), 200);
    EXPECT_EQ(options[1].toObject().value("Access-Control-Allow-Origin").toString(),
              QStringLiteral("http://127.0.0.1:%1").arg(port));
    EXPECT_TRUE(waitFor([&] { return server->bodyBytesInUse() == 0; }));
}

TEST_F(WebConnectionTest, ABodyInManyPacketsIsWholeBeforeTheHandlerRuns)
{
    QByteArray body;
    for (int i = 0; i < 3000; ++i)
        body += QByteArray::number(i) + ',';
    const int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "POST /pieces HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                QByteArray::number(body.size()) + "\r\n\r\n"));
    for (qsizetype at = 0; at < body.size(); at += 997) {
        ASSERT_TRUE(sendAll(fd, QByteArrayView(body).sliced(at, std::min<qsizetype>(997, body.size() - at))));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const RawAnswer a = readAll(fd);
    ::close(fd);
    ASSERT_EQ(statusOf(a.bytes), 200);
    const QJsonObject o = jsonBody(a.bytes);
    EXPECT_EQ(o.value("body_length").toInt(), body.size());
    EXPECT_EQ(o.value("body_sha1").toString(),
              QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex()));
    EXPECT_TRUE(a.closed);
}
