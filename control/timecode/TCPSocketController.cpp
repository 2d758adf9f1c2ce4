#include "control/timecode/TCPSocketController.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
enum DelegateCall { Opened, ReceivedData, Closed };
constexpr size_t kMaximumRead = 2048;
} // namespace

TCPSocketController::TCPSocketController() : m_self(std::make_shared<TCPSocketController*>(this)) {}

TCPSocketController::~TCPSocketController()
{
    shutdownStreams();
}

bool TCPSocketController::openConnectionWithTimeout(double seconds)
{
    shutdownStreams();
    m_error = false;
    m_waitingForConnection = seconds > 0;
    if (m_ipAddress.isEmpty() || m_portNumber <= 0 || m_portNumber > 65535) {
        m_waitingForConnection = false;
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(m_ipAddress.toUtf8().constData(), QByteArray::number(m_portNumber).constData(), &hints,
                      &found) != 0 ||
        !found) {
        m_waitingForConnection = false;
        return false;
    }
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0) {
        ::freeaddrinfo(found);
        m_waitingForConnection = false;
        return false;
    }
    const int rc = ::connect(m_fd, found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    if (rc != 0 && errno != EINPROGRESS) {
        shutdownStreams();
        m_error = true;
        return false;
    }
    // The connection's outcome comes as the socket turning writable; bytes and the end of the
    // stream as it turning readable, which is watched once it is connected.
    if (QThread::currentThread()->eventDispatcher()) {
        m_writeNotifier = std::make_unique<QSocketNotifier>(qintptr(m_fd), QSocketNotifier::Write);
        QObject::connect(m_writeNotifier.get(), &QSocketNotifier::activated, [this] { connectionEvent(); });
        m_readNotifier = std::make_unique<QSocketNotifier>(qintptr(m_fd), QSocketNotifier::Read);
        m_readNotifier->setEnabled(false);
        QObject::connect(m_readNotifier.get(), &QSocketNotifier::activated, [this] { readEvent(); });
    }
    if (seconds <= 0)
        return true;
    double count = 0;
    for (; m_waitingForConnection && count < seconds; count += 0.001)
        runOnePass(1);
    // A wait that ran out is over: a connection made later is the delegate's news.
    m_waitingForConnection = false;
    return count < seconds && !m_error && m_open;
}

void TCPSocketController::runOnePass(int timeoutMs)
{
    if (m_fd < 0)
        return;
    pollfd p{m_fd, short(m_open ? POLLIN : POLLOUT), 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return;
    if (!m_open)
        connectionEvent();
    else
        readEvent();
}

void TCPSocketController::connectionEvent()
{
    if (m_fd < 0 || m_open)
        return;
    pollfd p{m_fd, POLLOUT, 0};
    if (::poll(&p, 1, 0) <= 0)
        return; // already handled, or not yet
    int soError = 0;
    socklen_t length = sizeof soError;
    ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &soError, &length);
    if (soError != 0 || (p.revents & (POLLERR | POLLHUP))) {
        streamEnded();
        return;
    }
    m_open = true;
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    if (m_readNotifier)
        m_readNotifier->setEnabled(true);
    if (m_waitingForConnection) {
        m_waitingForConnection = false;
        m_error = false;
    } else {
        tellDelegate(Opened);
    }
}

void TCPSocketController::readEvent()
{
    if (m_fd < 0 || !m_open)
        return;
    char buffer[kMaximumRead];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return; // handled already (by a wait of the client's own)
    if (n <= 0) {
        streamEnded();
        return;
    }
    const QByteArray data(buffer, int(n));
    if (m_waitingForReply) {
        m_replyData = data;
        m_waitingForReply = false;
    } else {
        tellDelegate(ReceivedData, data);
    }
}

void TCPSocketController::streamEnded()
{
    shutdownStreams();
    if (m_waitingForConnection) {
        m_waitingForConnection = false;
        m_error = true;
    } else {
        tellDelegate(Closed);
    }
}

int TCPSocketController::sendData(const QByteArray& data, QByteArray* reply, double seconds)
{
    if (m_fd < 0)
        return -1;
    if (!m_open) {
        // Started by an open that did not wait: the write waits for the connection instead.
        m_waitingForConnection = true;
        const double limit = seconds > 0 ? seconds : 0.001;
        for (double count = 0; m_waitingForConnection && count < limit; count += 0.001)
            runOnePass(1);
        m_waitingForConnection = false;
        if (!m_open)
            return -1;
    }
    const bool wantsReply = reply != nullptr;
    m_waitingForReply = wantsReply;
    const ssize_t written = ::send(m_fd, data.constData(), size_t(data.size()), MSG_NOSIGNAL);
    if (written < 1) {
        m_waitingForReply = false;
        return -1;
    }
    if (!wantsReply || seconds <= 0)
        return 0;
    for (double count = 0; m_waitingForReply && m_fd >= 0 && count < seconds; count += 0.001)
        runOnePass(1);
    if (m_waitingForReply) {
        // Ran out, or the stream ended: what comes later is the delegate's.
        m_waitingForReply = false;
        return -1;
    }
    *reply = m_replyData;
    return 0;
}

void TCPSocketController::tellDelegate(int what, const QByteArray& data)
{
    // On the main thread without waiting, only while a delegate that is an object lives.
    auto* object = dynamic_cast<QObject*>(m_delegate);
    QCoreApplication* app = QCoreApplication::instance();
    if (!object || !app)
        return;
    QPointer<QObject> guard(object);
    TCPSocketControllerDelegate* delegate = m_delegate;
    std::weak_ptr<TCPSocketController*> self = m_self;
    QMetaObject::invokeMethod(
        app,
        [guard, delegate, self, what, data] {
            if (!guard)
                return;
            const std::shared_ptr<TCPSocketController*> client = self.lock();
            TCPSocketController* c = client ? *client : nullptr;
            switch (what) {
            case Opened:
                delegate->tcpConnectionOpened(c);
                break;
            case ReceivedData:
                delegate->tcpSocketReceivedData(data);
                break;
            case Closed:
                delegate->tcpConnectionClosed(c);
                break;
            }
        },
        Qt::QueuedConnection);
}

void TCPSocketController::shutdownStreams()
{
    // Often called from a notifier's own signal: the notifiers stop at once and go later, before
    // the descriptor (whose number the system hands out again) is closed.
    for (std::unique_ptr<QSocketNotifier>* notifier : {&m_writeNotifier, &m_readNotifier}) {
        if (!*notifier)
            continue;
        (*notifier)->setEnabled(false);
        QObject::disconnect(notifier->get(), nullptr, nullptr, nullptr);
        notifier->release()->deleteLater();
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_open = false;
}
