#pragma once
// What the web server's tests share: a connection class that echoes what it was asked as JSON,
// a server on a free loopback port, and a raw socket client that sends bytes as the test says.
#include "control/web/QLNJSONUtilities.h"
#include "control/web/QLNWebConnection.h"
#include "control/web/QLNWebRemoteControl.h"
#include "control/web/QLNWebServer.h"
#include "platform/testing/PeerTools.h"

#include <QCryptographicHash>
#include <QStringList>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace webtest
{

// The remote control whose password the echo connection checks, when authentication is on.
inline std::atomic<QLNWebRemoteControl*> gRemoteControl{nullptr};

// Answers every method on every path but "missing" with what it received:
// {"method", "path", "url_path", "components", "parameters", "body_length", "body_sha1", "content_type"};
// OPTIONS gets no body (an empty 200). Authentication: through gRemoteControl when set and it
// requires a password (a required password with none set refuses everything).
class EchoConnection : public QLNWebConnection
{
public:
    bool respondsToMethod(const QString& method, const QString& path) override
    {
        static const QStringList methods = {"GET", "POST", "PUT", "DELETE", "OPTIONS", "HEAD"};
        return path != QLatin1String("missing") && methods.contains(method);
    }
    bool shouldAuthenticateForMethod(const QString&, const QString&) override
    {
        QLNWebRemoteControl* rc = gRemoteControl.load();
        return rc && rc->requiresPassword();
    }
    bool validateUser(const QString& user, const QString& password, const QString&, const QString&) override
    {
        QLNWebRemoteControl* rc = gRemoteControl.load();
        return rc && rc->validateUser(user, password);
    }
    std::optional<QByteArray> responseForMethod(const QString& method, const QString& path) override
    {
        if (method == QLatin1String("OPTIONS"))
            return std::nullopt;
        setOutgoingContentTypeStringForType(JSON);
        const QByteArray& body = incomingBody();
        return QLNJSONUtilities::JSONDataWithContainer(QVariantMap{
            {"method", method},
            {"path", path},
            {"url_path", urlPath()},
            {"components", pathComponents()},
            {"parameters", parameters()},
            {"body_length", qint64(body.size())},
            {"body_sha1",
             QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex())},
            {"content_type", incomingContentType().isNull() ? QVariant() : QVariant(incomingContentType())},
        });
    }
};

// Collects the server's log lines.
class LogCollector : public QLNWebServerLogDelegate
{
public:
    void logMessage(const QString& text) override
    {
        std::lock_guard lock(m_mutex);
        m_lines << text;
    }
    QStringList lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

inline std::shared_ptr<QLNWebServer> startEchoServer(const QLNWebServerLimits& limits = {},
                                                     QLNWebServerLogDelegate* log = nullptr)
{
    auto server = QLNWebServer::create(0);
    server->setConnectionClass<EchoConnection>();
    server->setLimits(limits);
    server->setDelegate(log);
    return server->start() ? server : nullptr;
}

// Waits up to `timeout` for the condition.
template <typename F> bool waitFor(F condition, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A blocking client socket on 127.0.0.1:port; -1 when it cannot connect.
// What a program started with fork and exec writes until it ends; *ended says whether it ended
// within the time.
inline QByteArray outputUntilEnd(peer::RunningTool& tool, std::chrono::milliseconds timeout, bool* ended)
{
    QByteArray out;
    *ended = waitFor(
        [&] {
            out += tool.read(10);
            return !tool.running();
        },
        timeout);
    for (QByteArray more; !(more = tool.read(0)).isEmpty();)
        out += more;
    return out;
}

inline int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

inline bool sendAll(int fd, QByteArrayView bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

struct RawAnswer {
    QByteArray bytes;
    bool closed = false; // the server closed (end of file or reset) within the time
    bool reset = false;
};

// Reads until the server closes or the time is up.
inline RawAnswer readAll(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    RawAnswer a;
    const auto end = std::chrono::steady_clock::now() + timeout;
    char buffer[65536];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return a;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            a.bytes.append(buffer, n);
            continue;
        }
        a.closed = true;
        a.reset = n < 0;
        return a;
    }
}

// Sends the request whole and reads the answer.
inline RawAnswer exchange(int port, QByteArrayView request,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const int fd = connectTo(port);
    if (fd < 0)
        return {};
    sendAll(fd, request);
    RawAnswer a = readAll(fd, timeout);
    ::close(fd);
    return a;
}

// The status code of an answer's first line; 0 when there is none.
inline int statusOf(const QByteArray& answer)
{
    if (!answer.startsWith("HTTP/1.1 ") || answer.size() < 12)
        return 0;
    return answer.mid(9, 3).toInt();
}

// A header's value in an answer, null when absent.
inline QByteArray headerOf(const QByteArray& answer, const QByteArray& name)
{
    const qsizetype end = answer.indexOf("\r\n\r\n");
    for (const QByteArray& line : answer.left(end).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

inline QByteArray bodyOf(const QByteArray& answer)
{
    const qsizetype end = answer.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : answer.mid(end + 4);
}

} // namespace webtest
