/*
 * Dials a TCP server, passes received bytes to a delegate and, with keep-alive on, dials again
 * after a close. Calls from outside become blocks that a hand-off object runs on the connection's
 * own thread, so the socket and its timers need no lock. A reported end goes through finish() to
 * the client, which releases a waiting closer, tells its own delegate and queues the old wrapper
 * to the client's thread. The client's mutex covers the address, the current connection and the
 * shutdown semaphore, and is released before a delegate is called.
 */
#include "control/surfaces/QLNNWPlainTCPClient.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QSemaphore>
#include <QTcpSocket>
#include <QThread>
#include <condition_variable>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "core/log/QLNLogController.h"

namespace
{
void console(const QString& line)
{
    qInfo().noquote() << line;
}

// Runs the block on the object's thread, waiting for it when asked.
template <typename F> void onThread(QLNNWPlainTCPClientHandOff* context, F&& block, bool wait = false)
{
    context->post(std::forward<F>(block), wait);
}
} // namespace

// On the object's own thread the block runs inside the call, ahead of blocks still queued, so
// waiting there cannot deadlock. From other threads it joins the end of the queue.
void QLNNWPlainTCPClientHandOff::post(std::function<void()> block, bool wait)
{
    if (QThread::currentThread() == thread()) {
        block();
        return;
    }
    if (!wait) {
        queue(std::move(block));
        return;
    }
    // Waited for on our own lock, not through Qt's blocking call, so the sanitizer sees the order.
    struct Done {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
    };
    // Shared by both sides: the waiter may wake and return while the other thread is still inside
    // notify_all or releasing the lock, so Done must not live on the waiter's stack.
    auto done = std::make_shared<Done>();
    queue([block = std::move(block), done] {
        block();
        std::lock_guard<std::mutex> lock(done->lock);
        done->done = true;
        done->changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(done->lock);
    done->changed.wait(lock, [&] { return done->done; });
}

void QLNNWPlainTCPClientHandOff::queue(std::function<void()> block)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_blocks.push_back(std::move(block));
    }
    // Posted once the block is stored, so drain() finds it. If two blocks are queued before the
    // thread wakes, the first drain() runs both and the second finds nothing.
    QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
}

void QLNNWPlainTCPClientHandOff::drain()
{
    for (;;) {
        std::function<void()> block;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_blocks.empty())
                return;
            block = std::move(m_blocks.front());
            m_blocks.pop_front();
        }
        // Run without the lock, because a block may itself call queue(), which takes the same
        // non-recursive mutex.
        block();
    }
}

// Starts the thread but does not dial. The hand-off object has no parent, as moveToThread
// requires, and is moved there so that its drain() runs on the new thread.
QLNNWPlainTCPClientConnection::QLNNWPlainTCPClientConnection(Parameters parameters)
    : m_parameters(std::move(parameters)), m_thread(std::make_unique<QThread>())
{
    m_thread->setObjectName(QString::fromLatin1(kQueueLabel));
    m_context = new QLNNWPlainTCPClientHandOff;
    m_context->moveToThread(m_thread.get());
    {
        std::lock_guard<std::mutex> lock(m_addressLock);
        m_originIPAddress = m_parameters.host;
    }
    m_thread->start();
}

QLNNWPlainTCPClientConnection::~QLNNWPlainTCPClientConnection()
{
    m_delegate.store(nullptr);
    // The socket and timers belong to m_thread and have to be deleted there. Waiting also lets
    // blocks queued earlier run while this object still exists, since they hold a bare this. The
    // delegate is already cleared, so this teardown is not reported.
    onThread(
        m_context,
        [this] {
            m_finished = true;
            delete m_waitingTimer;
            m_waitingTimer = nullptr;
            delete m_connectTimer;
            m_connectTimer = nullptr;
            if (m_socket) {
                m_socket->disconnect(m_context);
                m_socket->abort();
                delete m_socket;
                m_socket = nullptr;
            }
        },
        true);
    m_thread->quit();
    m_thread->wait();
    // Once its thread has ended, here rather than there: the destructor takes the lock that
    // orders it after the thread's last block.
    delete m_context;
}

QString QLNNWPlainTCPClientConnection::originIPAddress() const
{
    std::lock_guard<std::mutex> lock(m_addressLock);
    return m_originIPAddress;
}

// A wrapper serves one attempt: a second call, or one after the connection has ended, does
// nothing, because m_finished is never reset.
void QLNNWPlainTCPClientConnection::start()
{
    onThread(m_context, [this] {
        if (m_socket || m_finished)
            return;
        m_socket = new QTcpSocket;
        if (m_parameters.keepAlive)
            m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        QObject::connect(m_socket, &QTcpSocket::connected, m_context, [this] {
            if (m_connectTimer)
                m_connectTimer->stop();
            const int fd = int(m_socket->socketDescriptor());
            if (m_parameters.keepAlive && fd >= 0) {
                // A time-out under one second arrives here as 0, a value the system refuses for
                // these options, hence the floor of 1.
                const int interval = std::max(1, m_parameters.keepAliveIntervalSeconds);
                ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &interval, sizeof interval);
                ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
            }
            {
                std::lock_guard<std::mutex> lock(m_addressLock);
                m_originIPAddress = m_socket->peerAddress().toString();
            }
            enterState(State::Ready);
            // The delegate may stop the connection from inside this call. On this thread the stop
            // runs at once and finish() clears m_socket, which is why the socket is tested again
            // before early bytes are read.
            if (auto* d = delegate())
                d->connectionDidOpen(this);
            // Bytes that came with the connection.
            if (m_socket && m_socket->bytesAvailable() > 0 && !m_finished)
                if (auto* d = delegate())
                    d->connectionDidReceiveData(m_socket->readAll(), this);
        });
        QObject::connect(m_socket, &QTcpSocket::readyRead, m_context, [this] {
            if (m_finished || !m_socket)
                return;
            const QByteArray bytes = m_socket->readAll();
            if (!bytes.isEmpty())
                if (auto* d = delegate())
                    d->connectionDidReceiveData(bytes, this);
        });
        QObject::connect(m_socket, &QTcpSocket::errorOccurred, m_context,
                         [this](QAbstractSocket::SocketError error) {
                             if (m_finished)
                                 return;
                             if (m_state.load() == State::Ready) {
                                 if (error == QAbstractSocket::RemoteHostClosedError) {
                                     // The peer closed: a normal close.
                                     m_isClosingNormally.store(true);
                                     finish(State::Cancelled, {}, true);
                                 } else {
                                     finish(State::Failed, m_socket->errorString(), false);
                                 }
                                 return;
                             }
                             // Not reachable (yet): wait, and give up as an error after the time-out.
                             enterState(State::Waiting);
                             if (!m_waitingTimer) {
                                 m_waitingTimer = new QTimer(m_context);
                                 m_waitingTimer->setSingleShot(true);
                                 QObject::connect(m_waitingTimer, &QTimer::timeout, m_context,
                                                  [this] { stopBecauseOfError(true); });
                             }
                             m_waitingTimer->start(int(m_timeout * 1000.0));
                         });
        QObject::connect(m_socket, &QTcpSocket::disconnected, m_context, [this] {
            if (m_finished)
                return;
            m_isClosingNormally.store(true);
            finish(State::Cancelled, {}, true);
        });
        // This limit runs beside the waiting timer, and the one that fires first ends the attempt:
        // this one as Failed, the other as Cancelled.
        if (m_parameters.connectTimeoutSeconds > 0) {
            m_connectTimer = new QTimer(m_context);
            m_connectTimer->setSingleShot(true);
            QObject::connect(m_connectTimer, &QTimer::timeout, m_context, [this] {
                if (!m_finished && m_state.load() != State::Ready)
                    finish(State::Failed, QStringLiteral("Connection timed out"), false);
            });
            m_connectTimer->start(m_parameters.connectTimeoutSeconds * 1000);
        }
        enterState(State::Preparing);
        m_socket->connectToHost(m_parameters.host, m_parameters.port);
    });
}

// Both kinds of stop end as Cancelled; the flag handed to connectionDidClose tells them apart.
// Called on the connection's own thread, for example from a delegate call, the close is complete
// on return.
void QLNNWPlainTCPClientConnection::stopBecauseOfError(bool error)
{
    m_isClosingNormally.store(!error);
    onThread(m_context, [this] {
        if (m_finished)
            return;
        finish(State::Cancelled, {}, m_isClosingNormally.load());
    });
}

// Bytes are dropped without a report unless the connection is Ready when the block runs, so
// senders should wait for the open report. The block holds its own QByteArray, and the caller may
// change its array afterwards.
void QLNNWPlainTCPClientConnection::sendRawData(const QByteArray& data)
{
    onThread(m_context, [this, data] {
        if (m_finished || !m_socket || m_state.load() != State::Ready)
            return;
        if (m_socket->write(data) != data.size())
            console(QStringLiteral("Plain TCP Client: TCP Client: Error: %1").arg(m_socket->errorString()));
    });
}

void QLNNWPlainTCPClientConnection::enterState(State state, const QString& error)
{
    m_state.store(state);
    // Leaving Waiting ends its time limit; otherwise the timer would cut off a connection that
    // succeeded late.
    if (m_waitingTimer && state != State::Waiting)
        m_waitingTimer->stop();
    switch (state) {
    case State::Invalid:
        console(QStringLiteral("TCP Client: Error: C --> invalid (%1)").arg(error));
        break;
    case State::Waiting:
        console(QStringLiteral("TCP Client: C --> waiting"));
        break;
    case State::Preparing:
        console(QStringLiteral("TCP Client: C --> preparing"));
        break;
    case State::Ready:
        console(QStringLiteral("TCP Client: C --> ready"));
        break;
    case State::Failed:
        console(QStringLiteral("TCP Client: Error: C --> failed (%1)").arg(error));
        break;
    case State::Cancelled:
        console(QStringLiteral("TCP Client: C --> cancelled"));
        break;
    }
}

void QLNNWPlainTCPClientConnection::finish(State state, const QString& error, bool normally)
{
    // Set before anything else because abort() can raise signals, and the socket's handlers that
    // could end the connection again return when they see it.
    m_finished = true;
    enterState(state, error);
    if (m_connectTimer)
        m_connectTimer->stop();
    if (m_socket) {
        m_socket->disconnect(m_context);
        m_socket->abort();
        // Not deleted directly, as finish() may be running inside one of this socket's own
        // signals.
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    // Comes last, with the socket gone and the state final, because the client reacts by handing
    // the wrapper over for deletion on another thread.
    if (auto* d = delegate())
        d->connectionDidClose(this, normally);
}

QLNNWPlainTCPClient::QLNNWPlainTCPClient()
{
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this,
            [this] { connectToIPAddress(serverAddress(), m_serverPort, m_connectionTimeout); });
}

QLNNWPlainTCPClient::QLNNWPlainTCPClient(bool keepAlive) : QLNNWPlainTCPClient()
{
    setKeepAlive(keepAlive);
}

QLNNWPlainTCPClient::~QLNNWPlainTCPClient()
{
    m_reconnectTimer.stop();
    std::shared_ptr<QLNNWPlainTCPClientConnection> connection;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        connection = std::move(m_connection);
    }
    // The local pointer lasts to the end of this body. If it is the last one, the thread is joined
    // there, while the members a late report uses still exist. A wrapper waiting in m_handOff goes
    // with that member, which is destroyed before the others.
    if (connection)
        connection->setDelegate(nullptr);
}

QString QLNNWPlainTCPClient::serverAddress() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_serverAddress;
}

std::shared_ptr<QLNNWPlainTCPClientConnection> QLNNWPlainTCPClient::connection() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_connection;
}

// The cast cuts fractions: 2.9 s gives 2, and 0.5 s gives 0, for which start() creates no connect
// timer. The waiting timer uses the uncut value.
QLNNWPlainTCPClientConnection::Parameters QLNNWPlainTCPClient::connectionParameters() const
{
    QLNNWPlainTCPClientConnection::Parameters p;
    p.host = serverAddress();
    p.port = quint16(m_serverPort);
    p.connectTimeoutSeconds = int(m_connectionTimeout);
    p.keepAlive = m_keepAlive;
    p.keepAliveIntervalSeconds = int(m_connectionTimeout);
    return p;
}

bool QLNNWPlainTCPClient::connectToIPAddress(const QString& address, quint64 port, double timeout)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (address != m_serverAddress)
            m_serverAddress = address;
    }
    if (port != m_serverPort)
        m_serverPort = port;
    if (timeout != m_connectionTimeout)
        m_connectionTimeout = timeout;
    // The lock has to be released by now, since this takes it again through serverAddress().
    const auto parameters = connectionParameters();
    QLNLogController::sharedLogController().logMessage(
        QStringLiteral("TCP client connecting to %1 port %2").arg(parameters.host).arg(parameters.port), 2,
        false);
    auto connection = std::make_shared<QLNNWPlainTCPClientConnection>(parameters);
    // Time-out and delegate are set before start(): the connection's thread reads the time-out
    // without a lock, and an early report would find no delegate.
    connection->setTimeout(m_connectionTimeout);
    connection->setDelegate(this);
    std::shared_ptr<QLNNWPlainTCPClientConnection> previous;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        previous = std::exchange(m_connection, connection);
    }
    // A replaced attempt must not report into the new one's state.
    if (previous)
        previous->setDelegate(nullptr);
    connection->start();
    // True says only that an attempt was started; its outcome arrives through the delegate.
    return true;
}

void QLNNWPlainTCPClient::sendRawData(const QByteArray& data)
{
    if (auto connection = this->connection())
        connection->sendRawData(data);
}

void QLNNWPlainTCPClient::closeConnectionBecauseOfError(bool error)
{
    if (auto connection = this->connection())
        connection->stopBecauseOfError(error);
}

void QLNNWPlainTCPClient::closeConnectionBecauseOfError(bool error, bool wait)
{
    std::shared_ptr<QSemaphore> semaphore;
    std::shared_ptr<QLNNWPlainTCPClientConnection> connection;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        connection = m_connection;
        if (wait && connection) {
            semaphore = std::make_shared<QSemaphore>(0);
            // Stored before the stop and under the lock with which connectionDidClose() takes both
            // connection and semaphore. So either the connection is already gone here, or its
            // close finds the semaphore and releases it.
            m_shutdownSemaphore = semaphore;
        }
    }
    if (!connection)
        return;
    connection->stopBecauseOfError(error);
    if (semaphore)
        semaphore->acquire();
}

void QLNNWPlainTCPClient::connectionDidOpen(QLNNWPlainTCPClientConnection* connection)
{
    m_isConnected.store(true);
    if (auto* d = delegate())
        d->plainTCPClientConnectionDidOpen(connection);
}

void QLNNWPlainTCPClient::connectionDidClose(QLNNWPlainTCPClientConnection* connection, bool normally)
{
    m_isConnected.store(false);
    connection->setDelegate(nullptr);
    std::shared_ptr<QLNNWPlainTCPClientConnection> dropped;
    std::shared_ptr<QSemaphore> semaphore;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Another connection may have taken its place meanwhile; that one stays.
        if (m_connection.get() == connection)
            dropped = std::move(m_connection);
        semaphore = std::exchange(m_shutdownSemaphore, nullptr);
    }
    // Released before the delegate is told, so a waiting closer may return before the delegate has
    // handled the close.
    if (semaphore)
        semaphore->release();
    if (auto* d = delegate())
        d->plainTCPClientConnectionDidClose(connection, normally);
    // The wrapper joins its thread when it goes, so it goes on the client's thread; the
    // reconnection waits there too.
    m_handOff.queue([this, dropped = std::move(dropped)]() mutable {
        // Joins the finished thread, then arms the timer on the thread that owns it. Keep-alive is
        // read here, so switching it off before this block runs prevents the redial. A time-out of
        // 10 s gives a delay of 30000 ms.
        dropped.reset();
        if (m_keepAlive)
            m_reconnectTimer.start(reconnectDelayMs());
    });
}

void QLNNWPlainTCPClient::connectionDidReceiveData(const QByteArray& data,
                                                   QLNNWPlainTCPClientConnection* connection)
{
    if (auto* d = delegate())
        d->plainTCPClientConnectionDidReceiveData(data, connection);
}
