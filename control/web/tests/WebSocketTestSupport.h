#pragma once
// What the web socket tests share: a remote control whose connections accept the update
// channels as the REST connection does, a raw client that upgrades and reads the server's frames,
// and the main loop pumped while waiting (the main channel registers there).
#include "WebTestSupport.h"
#include "control/web/QLNServerWebSocket.h"
#include "platform/foundation/UserDefaults.h"

#include <QCoreApplication>

namespace webtest
{

inline std::atomic<const QLNWebRemoteControl*> gChannels{nullptr};

// The REST connection's two web socket hooks over gChannels.
class ChannelConnection : public EchoConnection
{
public:
    bool respondsToWebSocketProtocol(const QString& protocol, const QString&) override
    {
        const QLNWebRemoteControl* rc = gChannels.load();
        return rc && !protocol.isNull() && !rc->acceptedWebSocketProtocol(protocol).isEmpty();
    }
    void handleWebSocket(int fd, const QLNHTTPRequest& request, const QString& protocol,
                         const QString&) override
    {
        auto socket = std::make_shared<QLNServerWebSocket>();
        socket->initWithSocket(fd, poller(), socketQueue(), request);
        if (const QLNWebRemoteControl* rc = gChannels.load())
            rc->addWebSocket(socket, rc->acceptedWebSocketProtocol(protocol));
    }
};

template <typename F> bool pump(F condition, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    return waitFor(
        [&] {
            QCoreApplication::processEvents();
            return condition();
        },
        timeout);
}

// A loopback port nobody listens on now.
inline int freeLoopbackPortForTest()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

inline const QString kMain = QStringLiteral("v1.1.main_update.vantrel.quillonmedia.com");
inline const QString kMainOld = QStringLiteral("main_update.vantrel.quillonmedia.com/1.0");
inline const QString kActivity = QStringLiteral("v1.0.activity_update.vantrel.quillonmedia.com");
inline const QString kActivityOld = QStringLiteral("activity_update.vantrel.quillonmedia.com/1.0");
inline const QByteArray kSampleKey = "dGhlIHNhbXBsZSBub25jZQ==";

class ChannelServer
{
public:
    ChannelServer()
    {
        QLNWebRemoteControl::registerDefaults(defaults);
        defaults.setValue(QLNWebRemoteControl::HTTPPortNumber, 0);
        defaults.setValue(QLNWebRemoteControl::NetServiceName, QStringLiteral("Replay 1"));
        rc.setApplicationUniqueID(QStringLiteral("APP-UNIQUE-1"));
        rc.setConsole([](const QString&) {});
        rc.setConnectionFactory([] { return std::make_shared<ChannelConnection>(); });
        gChannels = &rc;
        rc.applyHTTPSettings();
        port = rc.webServer() ? rc.webServer()->boundPort() : 0;
    }
    ~ChannelServer() { gChannels = nullptr; }
    size_t sockets() const
    {
        return rc.remoteMainUpdateWebSockets().size() + rc.remoteActivityUpdateWebSockets().size();
    }

    UserDefaults defaults{QString()};
    QLNWebRemoteControl rc{defaults};
    int port = 0;
};

// A raw client: sends the upgrade, then reads the head and the server's (unmasked) frames.
class RawWebSocket
{
public:
    struct Frame {
        int opcode = -1; // -1: none within the time (closed or silent)
        bool fin = false;
        bool masked = false;
        QByteArray payload;
    };

    explicit RawWebSocket(int port) : m_fd(connectTo(port)) {}
    ~RawWebSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int fd() const { return m_fd; }

    // The status of the answer to the upgrade with that protocol header (none when null).
    int upgrade(const QString& protocol, const QByteArray& key = kSampleKey)
    {
        QByteArray request = "GET /updates HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                             "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " +
                             key + "\r\n";
        if (!protocol.isNull())
            request += "Sec-WebSocket-Protocol: " + protocol.toUtf8() + "\r\n";
        request += "\r\n";
        sendAll(m_fd, request);
        while (!m_in.contains("\r\n\r\n"))
            if (!readMore())
                return 0;
        const qsizetype end = m_in.indexOf("\r\n\r\n") + 4;
        head = m_in.left(end);
        m_in.remove(0, end);
        return statusOf(head);
    }

    Frame readFrame(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        Frame f;
        auto need = [&](qsizetype n) {
            while (m_in.size() < n)
                if (std::chrono::steady_clock::now() > deadline || !readMore(deadline))
                    return false;
            return true;
        };
        if (!need(2))
            return f;
        const uint8_t b0 = uint8_t(m_in[0]), b1 = uint8_t(m_in[1]);
        uint64_t length = b1 & 0x7f;
        qsizetype offset = 2;
        if (length == 126 || length == 127) {
            const int bytes = length == 126 ? 2 : 8;
            if (!need(2 + bytes))
                return f;
            length = 0;
            for (int i = 0; i < bytes; ++i)
                length = (length << 8) | uint8_t(m_in[2 + i]);
            offset += bytes;
        }
        if (!need(offset + qsizetype(length)))
            return f;
        f.opcode = b0 & 0x0f;
        f.fin = b0 & 0x80;
        f.masked = b1 & 0x80;
        f.payload = m_in.mid(offset, qsizetype(length));
        m_in.remove(0, offset + qsizetype(length));
        return f;
    }

    // Whether the server closed its side within the time (everything before it read).
    bool closedByServer(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline)
            if (!readMore(deadline))
                return m_eof;
        return false;
    }

    // A client frame, masked with a fixed key unless told not to.
    bool send(unsigned opcode, const QByteArray& payload, bool mask = true, bool fin = true)
    {
        QByteArray frame = QLNWebSocket::frameWithPayload(payload, QLNWebSocket::Text, mask, 0x37fa213d);
        frame[0] = char((fin ? 0x80 : 0) | opcode);
        return sendAll(m_fd, frame);
    }
    bool sendRaw(const QByteArray& bytes) { return sendAll(m_fd, bytes); }

    QByteArray head;

private:
    bool readMore(std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() +
                                                                   std::chrono::seconds(10))
    {
        if (m_eof)
            return false;
        // The main loop runs meanwhile: the main channel registers its sockets there.
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, int(std::min<qint64>(left.count(), 10))) > 0)
                break;
            QCoreApplication::processEvents();
        }
        char buffer[65536];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            m_eof = true;
            return false;
        }
        m_in.append(buffer, n);
        return true;
    }

    int m_fd;
    QByteArray m_in;
    bool m_eof = false;
};

inline uint16_t closeCodeOf(const RawWebSocket::Frame& f)
{
    return f.payload.size() >= 2 ? uint16_t((uint8_t(f.payload[0]) << 8) | uint8_t(f.payload[1])) : 0;
}

} // namespace webtest
