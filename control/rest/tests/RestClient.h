#pragma once
// A blocking HTTP/1.1 client over a loopback socket for the REST tests that send requests from
// threads of their own (no child processes: the sanitizers follow threads, not vfork children).
// One request per connection, as the server answers with "Connection: close".
#include <QByteArray>
#include <QJsonDocument>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace resttest
{

struct Reply {
    int code = 0; // 0: no answer
    QByteArray headers;
    QByteArray body;
};

inline Reply request(int port, const QByteArray& method, const QByteArray& path, const QByteArray& body = {},
                     int timeoutMs = 30000)
{
    Reply r;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return r;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return r;
    }
    QByteArray out = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!body.isNull())
        out +=
            "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "\r\n" + body;
    for (qsizetype sent = 0; sent < out.size();) {
        const ssize_t n = ::send(fd, out.constData() + sent, size_t(out.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += n;
    }
    QByteArray in;
    char buffer[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        in.append(buffer, n);
    }
    ::close(fd);
    const qsizetype split = in.indexOf("\r\n\r\n");
    if (split < 0 || !in.startsWith("HTTP/1.1 "))
        return r;
    r.code = in.mid(9, 3).toInt();
    r.headers = in.left(split);
    r.body = in.mid(split + 4);
    return r;
}

} // namespace resttest
