#include "control/web/QLNServerWebSocket.h"

#include "control/web/QLNWebConnection.h"

#include <QCryptographicHash>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

QString webSocketPeerAddress(int fd)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, text, sizeof text);
    else if (ss.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr, text, sizeof text);
    return QString::fromLatin1(text);
}

} // namespace

QLNServerWebSocket::QLNServerWebSocket()
{
    m_useMask = false;
    m_expectsMaskedFrames = true;
}

QLNServerWebSocket::~QLNServerWebSocket()
{
    if (m_fd >= 0) {
        if (m_token)
            m_poller->remove(m_token, m_fd);
        ::close(m_fd);
    }
}

void QLNServerWebSocket::initWithSocket(int fd, std::shared_ptr<QLNSocketPoller> poller,
                                        dispatch::QueuePtr queue,
                                        std::optional<QLNHTTPRequest> initialHTTPRequest)
{
    m_fd = fd;
    m_poller = std::move(poller);
    m_queue = queue ? std::move(queue)
                    : dispatch::createSerial(QStringLiteral("com.quillonmedia.websocket.server"));
    m_message = std::move(initialHTTPRequest);
    m_clientHostName = fd >= 0 ? webSocketPeerAddress(fd) : QString();
}

void QLNServerWebSocket::setProtocol(const QString& protocol)
{
    std::lock_guard lock(m_mutex);
    m_protocol = protocol;
}

QString QLNServerWebSocket::protocol() const
{
    std::lock_guard lock(m_mutex);
    return m_protocol;
}

QString QLNServerWebSocket::clientHostName() const
{
    return m_clientHostName;
}

std::shared_ptr<QLNServerWebSocketDelegate> QLNServerWebSocket::delegate() const
{
    std::lock_guard lock(m_mutex);
    return m_delegate;
}

void QLNServerWebSocket::setDelegate(std::shared_ptr<QLNServerWebSocketDelegate> delegate)
{
    std::lock_guard lock(m_mutex);
    m_delegate = std::move(delegate);
}

bool QLNServerWebSocket::isClosed() const
{
    std::lock_guard lock(m_mutex);
    return m_phase == Phase::Closed;
}

QByteArray QLNServerWebSocket::acceptValueForKey(const QByteArray& key)
{
    return QCryptographicHash::hash(key + AcceptGUID, QCryptographicHash::Sha1).toBase64();
}

void QLNServerWebSocket::start()
{
    if (m_started || m_fd < 0 || !m_poller)
        return;
    m_started = true;
    const QByteArray key = m_message ? m_message->headerValue("Sec-WebSocket-Key") : QByteArray();
    if (key.isEmpty()) {
        stop();
        return;
    }
    QByteArray response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
    const QByteArray origin = m_message->headerValue("Origin");
    if (!origin.isNull())
        response += "WebSocket-Origin: " + origin + "\r\n";
    const QByteArray host = m_message->headerValue("Host");
    if (!host.isNull()) {
        QByteArray path = m_message->rawPath();
        if (const qsizetype q = path.indexOf('?'); q >= 0)
            path.truncate(q);
        response += "WebSocket-Location: http://" + host + path + "\r\n";
    }
    const QString accepted = protocol();
    if (!accepted.isEmpty())
        response += "Sec-WebSocket-Protocol: " + accepted.toUtf8() + "\r\n";
    response += "Sec-WebSocket-Accept: " + acceptValueForKey(key) + "\r\n\r\n";
    resetFrameReader();
    {
        std::lock_guard lock(m_mutex);
        m_phase = Phase::Open;
        m_out = response;
        m_outOffset = 0;
    }
    if (!m_poller->add(m_fd, weak_from_this(), EPOLLIN, &m_token)) {
        m_queue->async([self = shared_from_this()] { self->finish(); });
        return;
    }
    m_queue->async([self = shared_from_this()] { self->flush(); });
}

void QLNServerWebSocket::stop()
{
    m_queue->async([self = shared_from_this()] {
        bool open;
        {
            std::lock_guard lock(self->m_mutex);
            open = self->m_phase == Phase::Open;
        }
        // The close frame goes out at once (written from the queue, it is sent without a hop);
        // the socket then closes without lingering, since stop may come as the server and its
        // poller go.
        if (open)
            self->closeWithCode(GoingAway);
        self->finish();
    });
}

void QLNServerWebSocket::writeFrameBytes(QByteArray bytes)
{
    bool queueFlush = false;
    bool overflow = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_phase != Phase::Open && m_phase != Phase::Closing)
            return;
        if (m_out.size() - m_outOffset + bytes.size() > kMaximumQueuedBytes) {
            overflow = true;
        } else {
            if (m_outOffset > 0 && m_outOffset == m_out.size()) {
                m_out.clear();
                m_outOffset = 0;
            }
            m_out += bytes;
            queueFlush = !std::exchange(m_flushQueued, true);
        }
    }
    // A client that reads nothing is not given more memory.
    if (overflow && m_queue->isCurrent())
        finish();
    else if (overflow)
        m_queue->async([self = shared_from_this()] { self->finish(); });
    else if (queueFlush && m_queue->isCurrent())
        flush(); // a pong, written while its ping is read: no hop
    else if (queueFlush)
        m_queue->async([self = shared_from_this()] { self->flush(); });
}

void QLNServerWebSocket::disconnectAfterWriting()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_phase != Phase::Open)
            return;
        m_phase = Phase::Closing;
    }
    m_queue->async([self = shared_from_this()] { self->flush(); });
}

void QLNServerWebSocket::pollerEvent(uint32_t events)
{
    m_queue->async([self = shared_from_this(), events] { self->onEvent(events); });
}

void QLNServerWebSocket::pollerDeadline()
{
    m_queue->async([self = shared_from_this()] { self->finish(); });
}

void QLNServerWebSocket::onEvent(uint32_t events)
{
    if (isClosed())
        return;
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR))
        readAvailable();
    if (!isClosed())
        flush();
}

void QLNServerWebSocket::readAvailable()
{
    char buffer[16384];
    // At most 1 MiB per event: a client that never stops sending does not keep the queue's
    // thread (the socket is armed again and its next bytes come with the next event).
    for (int reads = 0; reads < 64; ++reads) {
        if (m_fd < 0)
            return;
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            Phase phase;
            {
                std::lock_guard lock(m_mutex);
                phase = m_phase;
            }
            if (phase == Phase::Open)
                readFrameBytes(buffer, n);
            // Closing or lingering: what the client still sends is drained unread.
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        finish(); // the client closed or the connection failed
        return;
    }
}

void QLNServerWebSocket::flush()
{
    for (;;) {
        QByteArray chunk;
        qsizetype offset;
        Phase phase;
        {
            std::lock_guard lock(m_mutex);
            m_flushQueued = false;
            phase = m_phase;
            if (phase == Phase::Closed || phase == Phase::Idle)
                return;
            chunk = m_out; // shared, not copied
            offset = m_outOffset;
        }
        if (offset >= chunk.size()) {
            if (phase == Phase::Closing) {
                // Everything is written: say so, and drain the client's last bytes a while so
                // that it reads our close instead of a reset.
                ::shutdown(m_fd, SHUT_WR);
                {
                    std::lock_guard lock(m_mutex);
                    m_phase = Phase::Lingering;
                }
                m_poller->setDeadline(m_token, QLNSocketPoller::Clock::now() + kLingerTime);
            }
            arm();
            return;
        }
        const ssize_t n =
            ::send(m_fd, chunk.constData() + offset, size_t(chunk.size() - offset), MSG_NOSIGNAL);
        if (n > 0) {
            std::lock_guard lock(m_mutex);
            m_outOffset += n;
            if (m_outOffset == m_out.size()) {
                m_out.clear();
                m_outOffset = 0;
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            arm();
            return;
        }
        finish();
        return;
    }
}

void QLNServerWebSocket::arm()
{
    uint32_t events = EPOLLIN;
    {
        std::lock_guard lock(m_mutex);
        if (m_phase == Phase::Closed)
            return;
        if (m_outOffset < m_out.size())
            events |= EPOLLOUT;
    }
    if (m_token && !m_poller->rearm(m_token, m_fd, events))
        finish();
}

void QLNServerWebSocket::finish()
{
    std::shared_ptr<QLNServerWebSocketDelegate> delegate;
    {
        std::lock_guard lock(m_mutex);
        if (m_phase == Phase::Closed)
            return;
        m_phase = Phase::Closed;
        m_out = QByteArray();
        m_outOffset = 0;
        delegate = std::move(m_delegate);
    }
    if (m_fd >= 0) {
        if (m_token)
            m_poller->remove(m_token, m_fd);
        m_token = 0;
        ::close(m_fd);
        m_fd = -1;
    }
    if (delegate)
        delegate->socketDidClose(shared_from_this());
}
