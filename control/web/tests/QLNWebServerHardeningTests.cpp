#include "WebTestSupport.h"
#include "platform/testing/PeerTools.h"

#include <gtest/gtest.h>

#include <QFile>

#include <fcntl.h>
#include <random>
#include <vector>

using namespace webtest;

namespace
{

qint64 vmRSSKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

TEST(WebServerHardening, OversizedOrAmbiguousHeadsAreRefused)
{
    auto server = startEchoServer();
    ASSERT_TRUE(server);
    const int port = server->boundPort();
    QByteArray shortLines = "GET / HTTP/1.1\r\n";
    while (shortLines.size() < 65 * 1024)
        shortLines += "X-Pad-" + QByteArray::number(shortLines.size()) + ": " + QByteArray(600, 'p') + "\r\n";
    QByteArray manyLines = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 200; ++i)
        manyLines += "X: " + QByteArray::number(i) + "\r\n";
    const QByteArray longLine = "GET / HTTP/1.1\r\nX: " + QByteArray(8191 - 5, 'v') + "\r\n\r\n";
    struct Case {
        const char* what;
        QByteArray request;
        int status; // 0: closed without an answer
    };
    const Case cases[] = {
        {"65 KiB of header lines", shortLines + "\r\n", 400},
        {"200 header lines", manyLines + "\r\n", 400},
        {"an 8,191-byte line", longLine, 0},
        {"Transfer-Encoding", "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         400},
        {"two Content-Lengths", "POST /p HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
         400},
        {"a NUL", QByteArray("GET /p HTTP/1.1\r\nX: a\0b\r\n\r\n", 27), 400},
        {"a folded header", "GET /p HTTP/1.1\r\nX: a\r\n  b\r\n\r\n", 400},
        {"garbage", QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15), 400},
        {"a well-formed request still works", "GET /p HTTP/1.1\r\nHost: x\r\n\r\n", 200},
    };
    for (const Case& c : cases) {
        const RawAnswer a = exchange(port, c.request);
        EXPECT_TRUE(a.closed) << c.what;
        EXPECT_EQ(statusOf(a.bytes), c.status) << c.what << ": " << a.bytes.left(200).toStdString();
        if (c.status == 0) {
            EXPECT_TRUE(a.bytes.isEmpty()) << c.what;
        }
    }
}

TEST(WebServerHardening, TricklingClientsAreClosedAtTheHeadDeadlineAndDoNotHoldOthersUp)
{
    if (!peer::havePrograms({"curl"}))
        GTEST_SKIP();
    QLNWebServerLimits limits;
    limits.headerTimeout = std::chrono::milliseconds(3000);
    auto server = startEchoServer(limits);
    ASSERT_TRUE(server);
    const int port = server->boundPort();

    constexpr int kClients = 300;
    std::vector<int> fds;
    for (int i = 0; i < kClients; ++i) {
        const int fd = connectTo(port);
        ASSERT_GE(fd, 0);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        fds.push_back(fd);
    }
    const auto started = std::chrono::steady_clock::now();
    const QByteArray head = "GET /slow HTTP/1.1\r\nHost: x\r\nX-Pad: " + QByteArray(200, 'a');
    std::atomic<bool> stop{false};
    std::vector<bool> closed(kClients, false);
    std::vector<double> closedAfter(kClients, 0);
    // One byte a second to each.
    std::thread trickle([&] {
        for (int second = 0; !stop && second < 20; ++second) {
            for (int i = 0; i < kClients; ++i) {
                if (closed[size_t(i)])
                    continue;
                char b = head[second % head.size()];
                if (::send(fds[size_t(i)], &b, 1, MSG_NOSIGNAL) < 0 && errno != EAGAIN) {
                    closed[size_t(i)] = true;
                    closedAfter[size_t(i)] =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                }
                char sink[64];
                const ssize_t n = ::recv(fds[size_t(i)], sink, sizeof sink, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    closed[size_t(i)] = true;
                    closedAfter[size_t(i)] =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                }
                if (n > 0)
                    ADD_FAILURE() << "a trickling client got an answer";
            }
            for (int w = 0; w < 20 && !stop; ++w)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    ASSERT_TRUE(waitFor([&] { return server->connectionCount() >= size_t(kClients); }));
    // Meanwhile an ordinary client is answered within a second.
    const auto r = peer::runTool("curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "1",
                                          QStringLiteral("http://127.0.0.1:%1/now").arg(port)});
    EXPECT_EQ(r.exitCode, 0) << "curl was not answered within 1 s";
    EXPECT_EQ(r.out, "200");

    EXPECT_TRUE(waitFor([&] { return server->connectionCount() == 0; }, std::chrono::seconds(12)));
    stop = true;
    trickle.join();
    int closedCount = 0;
    double latest = 0, earliest = 1e9;
    for (int i = 0; i < kClients; ++i) {
        if (!closed[size_t(i)]) {
            // The last round may not have seen it yet.
            char sink[64];
            const ssize_t n = ::recv(fds[size_t(i)], sink, sizeof sink, 0);
            closed[size_t(i)] = n == 0 || (n < 0 && errno != EAGAIN);
            closedAfter[size_t(i)] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        }
        if (closed[size_t(i)]) {
            ++closedCount;
            latest = std::max(latest, closedAfter[size_t(i)]);
            earliest = std::min(earliest, closedAfter[size_t(i)]);
        }
        ::close(fds[size_t(i)]);
    }
    EXPECT_EQ(closedCount, kClients);
    EXPECT_GE(earliest, 2.5) << "not before the deadline";
    EXPECT_LT(latest, 12.0) << "the deadline holds although each client keeps sending";
}

TEST(WebServerHardening, SocketsPastTheConnectionCapCloseAtAccept)
{
    QLNWebServerLimits limits;
    limits.maxConnections = 5;
    auto server = startEchoServer(limits);
    ASSERT_TRUE(server);
    const int port = server->boundPort();
    std::vector<int> idle;
    for (int i = 0; i < 5; ++i)
        idle.push_back(connectTo(port));
    ASSERT_TRUE(waitFor([&] { return server->connectionCount() == 5; }));
    // The sixth is accepted and closed at once, without a word.
    const RawAnswer refused = exchange(port, "GET /p HTTP/1.1\r\n\r\n", std::chrono::seconds(5));
    EXPECT_TRUE(refused.closed);
    EXPECT_TRUE(refused.bytes.isEmpty());
    // The ones inside are served, and a place that frees up is taken again.
    ASSERT_TRUE(sendAll(idle[0], "GET /p HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(statusOf(readAll(idle[0]).bytes), 200);
    ASSERT_TRUE(waitFor([&] { return server->connectionCount() == 4; }));
    EXPECT_EQ(statusOf(exchange(port, "GET /p HTTP/1.1\r\n\r\n").bytes), 200);
    for (const int fd : idle)
        ::close(fd);
    EXPECT_TRUE(waitFor([&] { return server->connectionCount() == 0; }));
}

TEST(WebServerHardening, BodiesCostWhatArrivedAndShareOneBudget)
{
    QLNWebServerLimits limits;
    limits.bodyBudgetBytes = 8 * 1024 * 1024;
    auto server = startEchoServer(limits);
    ASSERT_TRUE(server);
    const int port = server->boundPort();

    // A declared 96 MiB body that never comes costs what came, not 96 MiB.
    const qint64 before = vmRSSKiB();
    std::vector<int> waiting;
    for (int i = 0; i < 4; ++i) {
        const int fd = connectTo(port);
        ASSERT_TRUE(
            sendAll(fd, "POST /p HTTP/1.1\r\nContent-Length: 100663296\r\n\r\n" + QByteArray(1024, 'b')));
        waiting.push_back(fd);
    }
    ASSERT_TRUE(waitFor([&] { return server->bodyBytesInUse() == 4 * 1024; }));
    const qint64 after = vmRSSKiB();
    EXPECT_LT(after - before, 16 * 1024) << "VmRSS grew by " << after - before << " KiB";

    // Together the bodies may not pass the budget: the one that would is answered 413.
    const int big = connectTo(port);
    ASSERT_TRUE(sendAll(big, "POST /p HTTP/1.1\r\nContent-Length: 9000000\r\n\r\n"));
    const QByteArray chunk(1024 * 1024, 'c');
    for (int i = 0; i < 9; ++i)
        if (!sendAll(big, chunk))
            break;
    const RawAnswer refused = readAll(big);
    ::close(big);
    EXPECT_EQ(statusOf(refused.bytes), 413) << refused.bytes.left(100).toStdString();
    for (const int fd : waiting)
        ::close(fd);
    EXPECT_TRUE(waitFor([&] { return server->connectionCount() == 0 && server->bodyBytesInUse() == 0; }));
    // With the budget free again a body of 2 MiB passes.
    const RawAnswer ok =
        exchange(port, "PUT /p HTTP/1.1\r\nContent-Length: 2097152\r\n\r\n" + QByteArray(2097152, 'd'));
    EXPECT_EQ(statusOf(ok.bytes), 200);
}

// Mutated requests over real sockets: each answer is a status line or a bare close, and the
// server still serves afterwards.
TEST(WebServerHardening, FiveThousandMutatedRequestsGetAStatusLineOrAClose)
{
    QLNWebServerLimits limits;
    limits.headerTimeout = std::chrono::milliseconds(2000);
    limits.bodyIdleTimeout = std::chrono::milliseconds(2000);
    limits.head.maxLineBytes = 1000;
    auto server = startEchoServer(limits);
    ASSERT_TRUE(server);
    const int port = server->boundPort();
    const QByteArray seeds[] = {
        "GET /playlists/2?x=1&ids[]=a%2Cb HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "POST /markers HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\nContent-Length: "
        "7\r\n\r\n{\"a\":1}",
        "PUT /x HTTP/1.1\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\nabc",
        "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n\r\n",
        "OPTIONS /p HTTP/1.0\r\nOrigin: http://x\r\nAccess-Control-Request-Headers: a\r\n\r\n",
    };
    constexpr int kThreads = 8, kPerThread = 625;
    std::atomic<int> bad{0}, answered{0}, bare{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(7919u * unsigned(t + 1));
            for (int i = 0; i < kPerThread; ++i) {
                QByteArray b = seeds[rng() % std::size(seeds)];
                const int edits = 1 + int(rng() % 6);
                for (int e = 0; e < edits && !b.isEmpty(); ++e) {
                    const qsizetype at = qsizetype(rng() % quint32(b.size()));
                    switch (rng() % 5) {
                    case 0:
                        b[at] = char(rng() % 256);
                        break;
                    case 1:
                        b.remove(at, qsizetype(1 + rng() % 6));
                        break;
                    case 2:
                        b.insert(at, QByteArray(qsizetype(1 + rng() % 1200), "\r\n: \0%x"[rng() % 7]));
                        break;
                    case 3:
                        b.insert(at, b.mid(qsizetype(rng() % quint32(b.size())), 30));
                        break;
                    case 4:
                        b.truncate(at);
                        break;
                    }
                }
                const int fd = connectTo(port);
                if (fd < 0) {
                    ++bad;
                    continue;
                }
                sendAll(fd, b);
                ::shutdown(fd, SHUT_WR); // what was sent is all there is
                const RawAnswer a = readAll(fd, std::chrono::seconds(10));
                ::close(fd);
                if (!a.closed) {
                    ++bad; // the server hung
                    ADD_FAILURE() << "no close after " << b.toStdString();
                } else {
                    // An interim "100 Continue" may come before the answer or the close.
                    QByteArray bytes = a.bytes;
                    while (bytes.startsWith("HTTP/1.1 100 Continue\r\n\r\n"))
                        bytes = bytes.mid(25);
                    const int status = statusOf(bytes);
                    const bool valid =
                        bytes.isEmpty() ||
                        (status >= 200 && status <= 599 && bytes.indexOf("\r\n") > 12 &&
                         bytes.contains("\r\n\r\n") && headerOf(bytes, "Connection") == "close");
                    if (bytes.isEmpty())
                        ++bare;
                    else
                        valid ? ++answered : ++bad;
                    if (!valid)
                        ADD_FAILURE() << "answer " << a.bytes.left(200).toStdString();
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(answered.load(), 1000);
    EXPECT_GT(bare.load(), 0);
    EXPECT_EQ(statusOf(exchange(port, "GET /after HTTP/1.1\r\n\r\n").bytes), 200);
    EXPECT_TRUE(waitFor([&] { return server->connectionCount() == 0 && server->bodyBytesInUse() == 0; }));
}

// Replacing the server (a settings change) releases it with clients still connected: their
// sockets close, and nothing of the released server runs afterwards.
TEST(WebServerHardening, AReleasedServerClosesTheConnectionsItHeld)
{
    auto server = startEchoServer();
    ASSERT_TRUE(server);
    const int port = server->boundPort();
    std::vector<int> clients;
    for (int i = 0; i < 20; ++i) {
        clients.push_back(connectTo(port));
        sendAll(clients.back(), "GET /half HTTP/1.1\r\n");
    }
    ASSERT_TRUE(waitFor([&] { return server->connectionCount() == 20; }));
    server.reset();
    for (const int fd : clients) {
        const RawAnswer a = readAll(fd, std::chrono::seconds(10));
        EXPECT_TRUE(a.closed);
        EXPECT_TRUE(a.bytes.isEmpty());
        ::close(fd);
    }
    EXPECT_LT(connectTo(port), 0) << "nothing listens any more";
}
