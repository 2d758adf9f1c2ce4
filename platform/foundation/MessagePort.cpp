/*
 * Connects to a named Unix-domain socket and exchanges framed requests and replies over it. A name
 * is checked and turned into a path, the socket is connected and its owner compared with this
 * user, and the port then owns the descriptor. Sending numbers the request, writes it under one
 * deadline and waits for the reply with the same number under a second one. Bytes received past a
 * reply stay buffered for the next call, so the buffer, the sequence counter and the descriptor
 * are shared state without a lock.
 */
#include "platform/foundation/MessagePort.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

const QString kMessagePortDomain = QStringLiteral("NSPOSIXErrorDomain");
constexpr char kMagic[4] = {'Q', 'L', 'M', 'P'};

Error portError(int err, const QString& what)
{
    return Error::make(kMessagePortDomain, err,
                       QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(strerror(err))));
}

// Lowest byte first whatever the host's order: 0x01020304 is stored as 04 03 02 01.
void putLE32(char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = char((v >> (8 * i)) & 0xff);
}

// Each byte passes through uint8_t because a signed char such as 0xff would otherwise extend its
// sign over the higher bytes.
uint32_t getLE32(const char* p)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(uint8_t(p[i])) << (8 * i);
    return v;
}

// Whole milliseconds left, in the form poll() takes. The cast truncates, so 0.4 ms left counts as
// expired; a past deadline gives 0 rather than a negative number, which poll() would take as an
// endless wait. The upper clamp keeps a long time-out within int.
int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : int(std::min<int64_t>(left.count(), 1 << 30));
}

} // namespace

QString RemoteMessagePort::portDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           QStringLiteral("/com.quillonmedia.messageports");
}

bool RemoteMessagePort::isValidName(const QString& name)
{
    // The first class lacks the dot, which rules out "." and "..", and neither class has a slash.
    // One character plus up to 63 gives the limit of 64.
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_\\-][A-Za-z0-9._\\-]{0,63}$"));
    return allowed.match(name).hasMatch();
}

QString RemoteMessagePort::socketPathForName(const QString& name)
{
    if (!isValidName(name))
        return {};
    return portDirectory() + QLatin1Char('/') + name;
}

std::shared_ptr<RemoteMessagePort> RemoteMessagePort::create(const QString& name, Error* error)
{
    const QByteArray path = QFile::encodeName(socketPathForName(name));
    sockaddr_un addr{};
    // An invalid name arrives here as an empty path. The >= keeps one byte for the terminating
    // zero, which the zeroed addr already holds.
    if (path.isEmpty() || size_t(path.size()) >= sizeof(addr.sun_path)) {
        setError(error, portError(EINVAL, QStringLiteral("Invalid message port name \"%1\"").arg(name)));
        return nullptr;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    // Non-blocking, so connect() returns at once when the listener's queue is full; close-on-exec
    // keeps the connection out of programs this process starts.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        setError(error, portError(errno, QStringLiteral("socket")));
        return nullptr;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        // A listener with a full backlog answers EAGAIN: it is not taking ports now.
        const int err = errno;
        close(fd);
        setError(error, portError(err, QStringLiteral("No message port \"%1\"").arg(name)));
        return nullptr;
    }
    // The folder is the user's own; a socket of another user there is refused all the same.
    ucred cred{};
    socklen_t len = sizeof(cred);
    // Credentials that can't be read are refused just like those of another user.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
        close(fd);
        setError(error,
                 portError(EPERM, QStringLiteral("Message port \"%1\" belongs to another user").arg(name)));
        return nullptr;
    }
    return std::shared_ptr<RemoteMessagePort>(new RemoteMessagePort(name, fd));
}

RemoteMessagePort::~RemoteMessagePort()
{
    invalidate();
}

// Can be called repeatedly: the descriptor is closed once and then marked -1. Buffered bytes go
// too, since they belong to the stream that ended.
void RemoteMessagePort::invalidate()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    m_input.clear();
}

int32_t RemoteMessagePort::sendRequest(int32_t messageID, const QByteArray& data, const std::vector<int>& fds,
                                       std::chrono::milliseconds sendTimeout,
                                       std::chrono::milliseconds replyTimeout, QByteArray* reply)
{
    if (m_fd < 0)
        return kMessagePortIsInvalid;
    if (uint32_t(data.size()) > kMaximumPayload)
        return kMessagePortTransportError;
    // Taken before anything is written, so a request that times out uses up its number and its
    // late reply can't match a later request.
    const uint32_t sequence = ++m_sequence;
    char header[kHeaderSize];
    std::memcpy(header, kMagic, 4);
    putLE32(header + 4, kKindRequest);
    putLE32(header + 8, sequence);
    putLE32(header + 12, uint32_t(messageID));
    putLE32(header + 16, uint32_t(data.size()));

    const size_t total = kHeaderSize + size_t(data.size());
    size_t written = 0;
    const auto sendDeadline = std::chrono::steady_clock::now() + sendTimeout;
    while (written < total) {
        iovec iov[2];
        int iovCount = 0;
        // Resumes after a partial write. With 8 bytes written, the 12 remaining header bytes and
        // the whole payload go out; with 50 written, the payload continues at offset 30.
        if (written < kHeaderSize) {
            iov[iovCount++] = {header + written, kHeaderSize - written};
            if (!data.isEmpty())
                iov[iovCount++] = {const_cast<char*>(data.constData()), size_t(data.size())};
        } else {
            iov[iovCount++] = {const_cast<char*>(data.constData()) + (written - kHeaderSize),
                               total - written};
        }
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = size_t(iovCount);
        std::vector<char> control;
        // Descriptors go along only until the first byte is accepted. A retry after EAGAIN
        // attaches them again because nothing was sent; a retry after a partial write must not, or
        // the receiver would get duplicates.
        if (written == 0 && !fds.empty()) {
            control.resize(CMSG_SPACE(sizeof(int) * fds.size()));
            msg.msg_control = control.data();
            msg.msg_controllen = control.size();
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
            std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
        }
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that would
        // end the process by default.
        const ssize_t n = sendmsg(m_fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            written += size_t(n);
            continue;
        }
        const int err = n < 0 ? errno : EAGAIN;
        if (err == EINTR)
            continue;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            pollfd p{m_fd, POLLOUT, 0};
            // The first sendmsg() comes before this check, so a send time-out of 0 still makes one
            // attempt without waiting.
            const int ms = remainingMs(sendDeadline);
            if (ms > 0 && poll(&p, 1, ms) > 0 && !(p.revents & (POLLERR | POLLHUP)))
                continue;
            if (ms > 0 && (p.revents & (POLLERR | POLLHUP))) {
                invalidate();
                return kMessagePortBecameInvalidError;
            }
            // With nothing written the stream is still at a message boundary, and the port stays
            // usable after the time-out.
            if (written > 0) // half a message on the stream: nothing after it could be framed
                invalidate();
            return kMessagePortSendTimeout;
        }
        invalidate();
        return err == EPIPE || err == ECONNRESET || err == ENOTCONN ? kMessagePortBecameInvalidError
                                                                    : kMessagePortTransportError;
    }
    // The caller wants no reply. One that arrives anyway is skipped as stale by a later wait.
    if (replyTimeout.count() <= 0)
        return kMessagePortSuccess;
    // The reply's time starts once the whole request is written, so a slow send doesn't shorten
    // it.
    return waitForReply(sequence, std::chrono::steady_clock::now() + replyTimeout, reply);
}

int32_t RemoteMessagePort::waitForReply(uint32_t sequence, std::chrono::steady_clock::time_point deadline,
                                        QByteArray* reply)
{
    for (;;) {
        // Consume what has arrived: garbage up to the next magic, stale or oversized replies.
        while (m_input.size() >= 4) {
            if (std::memcmp(m_input.constData(), kMagic, 4) != 0) {
                const qsizetype next = m_input.indexOf(QByteArrayView(kMagic, 4), 1);
                // Without a further magic the last 3 bytes stay, as they may be the start of one:
                // "abQLM" is cut to "QLM", which a following "P" completes.
                m_input.remove(0, next < 0 ? m_input.size() - 3 : next);
                continue;
            }
            if (m_input.size() < qsizetype(kHeaderSize))
                break;
            const uint32_t kind = getLE32(m_input.constData() + 4);
            const uint32_t seq = getLE32(m_input.constData() + 8);
            const uint32_t length = getLE32(m_input.constData() + 16);
            if (kind != kKindReply || length > kMaximumPayload) {
                // The length of a rejected header can't be relied on to skip a frame, so only the
                // magic is dropped and the search goes on right behind it.
                m_input.remove(0, 4);
                continue;
            }
            // The payload is still incomplete: a length of 100 needs 120 buffered bytes. The
            // length check above comes first, so an oversized value can't keep the loop waiting
            // here.
            if (m_input.size() < qsizetype(kHeaderSize + length))
                break;
            if (seq == sequence) {
                if (reply)
                    *reply = m_input.mid(kHeaderSize, length);
                m_input.remove(0, qsizetype(kHeaderSize + length));
                return kMessagePortSuccess;
            }
            // A complete reply to another request is removed whole, so its payload isn't searched
            // for a magic.
            m_input.remove(0, qsizetype(kHeaderSize + length));
        }
        const int ms = remainingMs(deadline);
        // Checked after the buffer, so a reply that is already there is returned even past the
        // deadline. The port stays valid on a time-out.
        if (ms == 0)
            return kMessagePortReceiveTimeout;
        pollfd p{m_fd, POLLIN, 0};
        const int r = poll(&p, 1, ms);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return r == 0 ? kMessagePortReceiveTimeout : kMessagePortTransportError;
        char buffer[4096];
        const ssize_t n = recv(m_fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n > 0) {
            m_input.append(buffer, n);
            // Twice the largest frame, so one maximum-size reply fits while it is being collected.
            if (m_input.size() > qsizetype(2 * (kHeaderSize + kMaximumPayload))) // a peer flooding us
                m_input.clear();
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // Reached when the peer closed the connection (n is 0) or on a receive error other than
        // EAGAIN and EINTR. Replies read earlier were already consumed at the top of the loop.
        invalidate();
        return kMessagePortBecameInvalidError;
    }
}
