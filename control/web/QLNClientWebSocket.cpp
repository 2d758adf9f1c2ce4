#include "control/web/QLNClientWebSocket.h"

#include "control/web/QLNServerWebSocket.h"
#include "platform/foundation/CredentialStore.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <deque>
#include <semaphore>

namespace
{

// A serial queue whose blocks run on a thread with a Qt event loop, which the socket and its
// timers need. The queue keeps its blocks itself, as the main queue does: async appends one and
// posts an event under the lock, and the receiver takes the lock before it reads either, so the
// thread sanitizer (which cannot see the hand-off inside uninstrumented Qt) sees them ordered.
class EventLoopQueue final : public dispatch::Queue
{
public:
    explicit EventLoopQueue(const QString& label) : m_label(label), m_receiver(new Receiver(*this))
    {
        m_thread.setObjectName(label);
        m_receiver->moveToThread(&m_thread);
        m_thread.start();
    }
    ~EventLoopQueue() override
    {
        m_thread.quit();
        m_thread.wait();
        delete m_receiver; // its thread has ended: nothing of it runs any more
    }
    QString label() const override { return m_label; }
    void async(dispatch::Task block) override
    {
        std::lock_guard lock(m_mutex);
        m_blocks.push_back(std::move(block));
        QCoreApplication::postEvent(m_receiver, new QEvent(QEvent::User));
    }
    void sync(const dispatch::Block& block) override
    {
        if (isCurrent()) {
            block();
            return;
        }
        std::binary_semaphore done(0);
        async([&] {
            block();
            done.release();
        });
        done.acquire();
    }
    void after(dispatch::Duration delay, dispatch::Task block) override
    {
        auto task = std::make_shared<dispatch::Task>(std::move(block));
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay);
        async([this, task, ms] {
            QTimer::singleShot(ms, Qt::PreciseTimer, m_receiver, [task] { (*task)(); });
        });
    }
    bool isCurrent() const override { return QThread::currentThread() == &m_thread; }
    size_t pendingCount() const override
    {
        std::lock_guard lock(m_mutex);
        return m_blocks.size();
    }

private:
    class Receiver final : public QObject
    {
    public:
        explicit Receiver(EventLoopQueue& queue) : m_queue(queue) {}
        bool event(QEvent* e) override
        {
            std::unique_lock lock(m_queue.m_mutex);
            if (e->type() != QEvent::User || m_queue.m_blocks.empty())
                return (lock.unlock(), QObject::event(e));
            dispatch::Task task = std::move(m_queue.m_blocks.front());
            m_queue.m_blocks.pop_front();
            lock.unlock();
            task();
            return true;
        }

    private:
        EventLoopQueue& m_queue;
    };

    const QString m_label;
    QThread m_thread;
    Receiver* m_receiver;
    mutable std::mutex m_mutex; // guards m_blocks
    std::deque<dispatch::Task> m_blocks;
};

QByteArray md5Hex(const QString& text)
{
    return hexadecimalString(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5)).toLatin1();
}

} // namespace

QString hexadecimalString(const QByteArray& data)
{
    return QString::fromLatin1(data.toHex());
}

QByteArray QLNHTTPResponseMessage::headerValue(QByteArrayView name) const
{
    for (const QLNHTTPHeader& h : headers)
        if (QByteArrayView(h.name).compare(name, Qt::CaseInsensitive) == 0)
            return h.value.isNull() ? QByteArray("") : h.value;
    return {};
}

// The socket and timers of the client, made and destroyed on its thread.
struct QLNClientWebSocket::Transport {
    QSslSocket* socket = nullptr;
    QTimer* pingTimer = nullptr;
    QTimer* handshakeTimer = nullptr;
    QTimer* connectTimer = nullptr;
    bool down = true;          // the current socket's end has been handled
    bool readTimedOut = false; // the handshake's answer did not come in time

    void dropSocket()
    {
        if (!socket)
            return;
        QObject::disconnect(socket, nullptr, nullptr, nullptr);
        socket->abort();
        socket->deleteLater();
        socket = nullptr;
    }
    // Later: a timer may be the one whose signal is being handled.
    static void release(QTimer*& timer)
    {
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
        timer = nullptr;
    }
    void stopTimers()
    {
        release(handshakeTimer);
        release(connectTimer);
    }
};

QLNClientWebSocket::QLNClientWebSocket(const QString& host, uint64_t port, const QString& path,
                                       const QString& protocol, const QString& user, const QString& password)
    : m_host(host), m_portNumber(port), m_path(path.startsWith(u'/') ? path.mid(1) : path),
      m_protocol(protocol), m_user(user), m_password(password),
      m_queue(std::make_shared<EventLoopQueue>(QStringLiteral("com.quillonmedia.websocket.client"))),
      m_transport(std::make_unique<Transport>())
{
    m_useMask = true;
    m_expectsMaskedFrames = false;
}

QLNClientWebSocket::QLNClientWebSocket(const QString& host, uint64_t port, const QString& path,
                                       const QString& protocol)
    : QLNClientWebSocket(host, port, path, protocol, QString(""), QString(""))
{
}

QLNClientWebSocket::QLNClientWebSocket(const QString& host, uint64_t port, const QString& path,
                                       const QString& protocol, bool secure)
    : QLNClientWebSocket(host, port, path, protocol)
{
    m_secure = secure;
}

QLNClientWebSocket::~QLNClientWebSocket()
{
    m_queue->sync([this] {
        *m_alive = false;
        delete m_transport->pingTimer;
        m_transport->pingTimer = nullptr;
        delete m_transport->handshakeTimer;
        m_transport->handshakeTimer = nullptr;
        delete m_transport->connectTimer;
        m_transport->connectTimer = nullptr;
        if (m_transport->socket) {
            QObject::disconnect(m_transport->socket, nullptr, nullptr, nullptr);
            m_transport->socket->abort();
            delete m_transport->socket;
            m_transport->socket = nullptr;
        }
    });
    m_queue.reset(); // ends the thread
}

QString QLNClientWebSocket::displayName() const
{
    std::lock_guard lock(m_mutex);
    return m_displayName;
}

void QLNClientWebSocket::setDisplayName(const QString& name)
{
    std::lock_guard lock(m_mutex);
    m_displayName = name;
}

std::optional<QString> QLNClientWebSocket::digestAuthenticationString() const
{
    std::lock_guard lock(m_mutex);
    return m_digestAuthenticationString;
}

void QLNClientWebSocket::setDigestAuthenticationString(const std::optional<QString>& value)
{
    std::lock_guard lock(m_mutex);
    m_digestAuthenticationString = value;
}

void QLNClientWebSocket::setTrustedCertificates(const QList<QSslCertificate>& certificates)
{
    std::lock_guard lock(m_mutex);
    m_trustedCertificates = certificates;
}

// ---- connecting

bool QLNClientWebSocket::connect()
{
    return connectWithTimeout(-1);
}

bool QLNClientWebSocket::connectWithTimeout(double seconds)
{
    m_connectionTimeout = seconds;
    bool started = false;
    m_queue->sync([&] {
        if (m_isConnected)
            return;
        started = startConnecting();
        m_isConnecting = started;
        if (!started && m_automaticReconnection) {
            m_reconnectionAttemps = 1;
            m_isReconnecting = true;
            tryToReconnectAfterTimeInterval(10);
        }
    });
    return started;
}

bool QLNClientWebSocket::startConnecting()
{
    Transport& t = *m_transport;
    if (m_host.isEmpty())
        return false;
    // A fresh socket for each attempt: nothing of the last one's state (TLS session, buffers)
    // carries over.
    t.dropSocket();
    t.stopTimers();
    t.socket = new QSslSocket;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    {
        std::lock_guard lock(m_mutex);
        if (!m_trustedCertificates.isEmpty())
            configuration.addCaCertificates(m_trustedCertificates);
    }
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    t.socket->setSslConfiguration(configuration);
    t.socket->setPeerVerifyName(m_host);
    QObject::connect(t.socket, &QSslSocket::connected, t.socket, [this] { socketConnected(); });
    QObject::connect(t.socket, &QSslSocket::encrypted, t.socket, [this] { socketSecured(); });
    QObject::connect(t.socket, &QSslSocket::readyRead, t.socket, [this] { socketReadable(); });
    QObject::connect(t.socket, &QSslSocket::disconnected, t.socket, [this] { socketDisconnected(false); });
    // A refused connection, a failed TLS handshake (a certificate not trusted for the host) or a
    // reset all end the attempt.
    QObject::connect(t.socket, &QSslSocket::errorOccurred, t.socket, [this](QAbstractSocket::SocketError) {
        if (m_transport->socket)
            m_transport->socket->abort();
        socketDisconnected(false);
    });
    t.down = false;
    t.readTimedOut = false;
    m_readingHandshake = false;
    m_responseMessage.reset();
    const double timeout = m_connectionTimeout;
    if (timeout >= 0) {
        t.connectTimer = new QTimer;
        t.connectTimer->setSingleShot(true);
        QObject::connect(t.connectTimer, &QTimer::timeout, t.connectTimer, [this] {
            if (m_transport->socket)
                m_transport->socket->abort();
            socketDisconnected(false);
        });
        t.connectTimer->start(int(timeout * 1000));
    }
    t.socket->connectToHost(m_host, quint16(m_portNumber & 0xffff));
    return true;
}

void QLNClientWebSocket::socketConnected()
{
    if (!secure())
        Transport::release(m_transport->connectTimer);
    if (secure())
        m_transport->socket->startClientEncryption();
    else
        sendWebSocketHandshake();
}

void QLNClientWebSocket::socketSecured()
{
    Transport::release(m_transport->connectTimer);
    sendWebSocketHandshake();
}

void QLNClientWebSocket::sendWebSocketHandshake()
{
    if (!m_queue->isCurrent()) {
        m_queue->async([this, alive = m_alive] {
            if (*alive)
                sendWebSocketHandshake();
        });
        return;
    }
    Transport& t = *m_transport;
    if (!t.socket || t.down)
        return;
    QByteArray nonce(16, 0);
    for (char& c : nonce)
        c = char(QRandomGenerator::global()->bounded(256));
    m_key = nonce.toBase64();
    const QByteArray scheme = secure() ? "https" : "http";
    const QByteArray hostPort = m_host.toUtf8() + ':' + QByteArray::number(qulonglong(m_portNumber));
    QByteArray request = "GET /" + QUrl::toPercentEncoding(m_path, "/?&=:;@!$'()*+,~") + " HTTP/1.1\r\n";
    request += "Sec-WebSocket-Key: " + m_key + "\r\n";
    request += "Sec-WebSocket-Version: 13\r\n";
    request += "Upgrade: websocket\r\n";
    request += "Connection: Upgrade\r\n";
    request += "Host: " + hostPort + "\r\n";
    // No extension is offered: nothing here would decode a compressed frame.
    request += "Cache-Control: no-cache\r\n";
    request += "Origin: " + scheme + "://" + m_host.toUtf8() + "\r\n";
    request += "Pragma: no-cache\r\n";
    if (!m_protocol.isEmpty())
        request += "Sec-WebSocket-Protocol: " + m_protocol.toUtf8() + "\r\n";
    std::optional<QString> digest;
    {
        std::lock_guard lock(m_mutex);
        digest = std::exchange(m_digestAuthenticationString, std::nullopt);
    }
    if (digest)
        request += "Authorization: " + digest->toUtf8() + "\r\n";
    else if (!m_user.isEmpty() || !m_password.isEmpty())
        request += "Authorization: Basic " + (m_user + u':' + m_password).toUtf8().toBase64() + "\r\n";
    request += "\r\n";
    t.socket->write(request);
    m_responseBytes.clear();
    m_responseMessage.reset();
    m_readingHandshake = true;
    t.handshakeTimer = new QTimer;
    t.handshakeTimer->setSingleShot(true);
    QObject::connect(t.handshakeTimer, &QTimer::timeout, t.handshakeTimer, [this] {
        m_transport->readTimedOut = true; // before abort, which may report the end at once
        if (m_transport->socket)
            m_transport->socket->abort();
        socketDisconnected(true);
    });
    t.handshakeTimer->start(kHandshakeTimeoutSeconds * 1000);
}

void QLNClientWebSocket::socketReadable()
{
    Transport& t = *m_transport;
    if (!t.socket || t.down)
        return;
    const QByteArray bytes = t.socket->readAll();
    if (m_readingHandshake)
        takeResponseBytes(bytes);
    else if (m_isConnected)
        readFrameBytes(bytes);
}

void QLNClientWebSocket::takeResponseBytes(QByteArray bytes)
{
    m_responseBytes += bytes;
    const qsizetype end = m_responseBytes.indexOf("\r\n\r\n");
    const QByteArray head = end < 0 ? m_responseBytes : m_responseBytes.left(end + 2);
    // A head that never ends is not kept growing until the handshake's time-out.
    if (head.size() > kMaximumHeadBytes) {
        m_transport->socket->abort();
        socketDisconnected(false);
        return;
    }
    // Each line, with its CR LF, fits in kMaximumLineBytes.
    qsizetype start = 0;
    for (;;) {
        const qsizetype lf = head.indexOf('\n', start);
        const qsizetype length = (lf < 0 ? head.size() : lf + 1) - start;
        if (length > kMaximumLineBytes) {
            m_transport->socket->abort();
            socketDisconnected(false);
            return;
        }
        if (lf < 0)
            break;
        start = lf + 1;
    }
    if (end < 0)
        return;
    QLNHTTPResponseMessage message;
    const QList<QByteArray> lines = m_responseBytes.left(end).split('\n');
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    if (status.size() >= 2 && status[0].startsWith("HTTP/"))
        message.statusCode = status[1].toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            message.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    const QByteArray rest = m_responseBytes.mid(end + 4);
    m_responseBytes.clear();
    m_responseMessage = std::move(message);
    responseComplete(rest);
}

void QLNClientWebSocket::responseComplete(QByteArray rest)
{
    Transport& t = *m_transport;
    m_readingHandshake = false;
    Transport::release(t.handshakeTimer);
    const QLNHTTPResponseMessage& message = *m_responseMessage;
    const auto drop = [this] {
        m_transport->socket->abort();
        socketDisconnected(false);
    };
    if (message.statusCode == 101) {
        // The accept value the key asks for, and no extension (none was offered).
        if (message.headerValue("Sec-WebSocket-Accept") != QLNServerWebSocket::acceptValueForKey(m_key) ||
            !message.headerValue("Sec-WebSocket-Extensions").isNull()) {
            drop();
            return;
        }
        startPingPongTimer();
        m_isConnected = true;
        m_isConnecting = false;
        m_reconnectionAttemps = 0;
        resetFrameReader();
        QLNClientWebSocketDelegate* d = delegate();
        if (m_isReconnecting) {
            m_isReconnecting = false;
            if (d)
                d->socketDidAutomaticallyReconnect(this);
        } else if (d) {
            d->socketDidOpen(this);
        }
        if (!rest.isEmpty() && m_isConnected && !t.down)
            readFrameBytes(rest);
        return;
    }
    // A Digest challenge is answered by the next handshake (a new connection). Every other answer,
    // a 401 without a challenge included, ends the attempt here, even where the server would keep
    // the connection open.
    if (message.statusCode == 401 && message.headerValue("WWW-Authenticate").startsWith("Digest")) {
        const std::optional<QVariantMap> login = keychainLoginInfoForServer(m_host);
        if (login && login->contains(QStringLiteral("user")) && login->contains(QStringLiteral("password")))
            setDigestAuthenticationString(digestAuthenticationStringWithAuthenticationMessage(
                message, {{QStringLiteral("user"), login->value(QStringLiteral("user"))},
                          {QStringLiteral("password"), login->value(QStringLiteral("password"))},
                          {QStringLiteral("uri"), m_path},
                          {QStringLiteral("method"), QStringLiteral("GET")}}));
    }
    drop();
}

// ---- the end of a connection

void QLNClientWebSocket::socketDisconnected(bool readTimedOut)
{
    Transport& t = *m_transport;
    if (t.down)
        return;
    t.down = true;
    readTimedOut = readTimedOut || std::exchange(t.readTimedOut, false);
    t.stopTimers();
    stopPingPongTimer();
    m_readingHandshake = false;
    QLNClientWebSocketDelegate* d = delegate();
    if (m_isConnecting) {
        m_isConnecting = false;
        if (m_responseMessage) {
            if (m_responseMessage->statusCode == 400 && d)
                d->socketDoesNotSupportProtocol(this);
            if (m_responseMessage->statusCode == 401) {
                if (d)
                    d->socketRequiresAuthentication(this);
                m_responseMessage.reset();
            }
        }
        if (readTimedOut && d)
            d->socketDidTimeout(this);
        if (m_isReconnecting) {
            if (d)
                d->socketCouldNotReconnect(this);
        } else {
            if (d)
                d->socketCouldNotOpen(this);
            m_reconnectionAttemps = 1;
            m_isReconnecting = true;
        }
        tryToReconnectAfterTimeInterval(m_reconnectionAttemps < 2 ? 1 : 10);
        return;
    }
    if (!m_isConnected || !m_automaticReconnection) {
        m_isConnected = false;
        if (d)
            d->socketDidClose(this);
        return;
    }
    m_isConnected = false;
    m_isReconnecting = true;
    tryToReconnectAfterTimeInterval(0);
    if (d)
        d->socketDidLoseConnection(this);
}

void QLNClientWebSocket::tryToReconnectAfterTimeInterval(double seconds)
{
    const auto delay = std::chrono::nanoseconds(qint64(std::max(0.0, seconds) * 1e9));
    m_queue->after(delay, [this, alive = m_alive] {
        if (!*alive || !m_isReconnecting)
            return;
        ++m_reconnectionAttemps;
        const bool started = startConnecting();
        m_isConnecting = started;
        if (!started) {
            if (m_reconnectionAttemps == 1)
                if (QLNClientWebSocketDelegate* d = delegate())
                    d->socketDidClose(this);
            tryToReconnectAfterTimeInterval(10);
        }
    });
}

void QLNClientWebSocket::disconnect()
{
    m_queue->async([this, alive = m_alive] {
        if (!*alive)
            return;
        Transport& t = *m_transport;
        const bool wasConnected = m_isConnected;
        m_isConnecting = false;
        m_isConnected = false;
        m_isReconnecting = false;
        if (!t.socket || t.down)
            return;
        if (wasConnected && !closeSent()) {
            // Said once: nothing more is written after it.
            t.socket->write(closeFrame(NormalClosure, true, QRandomGenerator::global()->generate()));
        }
        t.socket->disconnectFromHost();
        if (t.socket->state() == QAbstractSocket::UnconnectedState)
            socketDisconnected(false);
    });
}

void QLNClientWebSocket::writeFrameBytes(QByteArray bytes)
{
    m_queue->async([this, alive = m_alive, bytes = std::move(bytes)] {
        Transport& t = *m_transport;
        if (!*alive || !t.socket || t.down || !m_isConnected)
            return;
        // A server that sends pings and never reads their pongs is not given more memory.
        if (t.socket->bytesToWrite() + t.socket->encryptedBytesToWrite() + bytes.size() >
            kMaximumQueuedBytes) {
            t.socket->abort();
            socketDisconnected(false);
            return;
        }
        t.socket->write(bytes);
    });
}

void QLNClientWebSocket::disconnectAfterWriting()
{
    m_queue->async([this, alive = m_alive] {
        if (!*alive)
            return;
        Transport& t = *m_transport;
        if (!t.socket || t.down)
            return;
        t.socket->disconnectFromHost();
        if (t.socket->state() == QAbstractSocket::UnconnectedState)
            socketDisconnected(false);
    });
}

// ---- keep-alive

void QLNClientWebSocket::startPingPongTimer()
{
    if (!m_queue->isCurrent()) {
        m_queue->async([this, alive = m_alive] {
            if (*alive)
                startPingPongTimer();
        });
        return;
    }
    Transport& t = *m_transport;
    if (t.pingTimer)
        return;
    setReceivedPong(true);
    t.pingTimer = new QTimer;
    t.pingTimer->setTimerType(Qt::PreciseTimer);
    QObject::connect(t.pingTimer, &QTimer::timeout, t.pingTimer, [this] {
        m_transport->pingTimer->setInterval(kPingIntervalSeconds * 1000);
        pingTick();
    });
    t.pingTimer->start(kFirstPingSeconds * 1000);
}

void QLNClientWebSocket::stopPingPongTimer()
{
    if (!m_queue->isCurrent()) {
        m_queue->async([this, alive = m_alive] {
            if (*alive)
                stopPingPongTimer();
        });
        return;
    }
    Transport::release(m_transport->pingTimer);
}

void QLNClientWebSocket::pingTick()
{
    if (!m_isConnected)
        return;
    if (receivedPong()) {
        setReceivedPong(false);
        sendData(QByteArray(), Ping);
        return;
    }
    // No pong since the last ping: the server is gone.
    if (m_transport->socket)
        m_transport->socket->abort();
    socketDisconnected(false);
}

// ---- messages

void QLNClientWebSocket::handleReceivedData(const QByteArray& payload)
{
    const QJsonDocument document = QJsonDocument::fromJson(payload);
    if (!document.isObject())
        return;
    if (QLNClientWebSocketDelegate* d = delegate())
        d->socket(this, document.object().toVariantMap());
}

// ---- authentication

std::optional<QString>
QLNClientWebSocket::digestAuthenticationStringWithAuthenticationMessage(const QLNHTTPResponseMessage& message,
                                                                        const QVariantMap& dictionary)
{
    for (const char* key : {"uri", "user", "password", "method"})
        if (!dictionary.contains(QLatin1String(key)))
            return std::nullopt;
    const QByteArray challenge = message.headerValue("WWW-Authenticate");
    if (!challenge.startsWith("Digest"))
        return std::nullopt;
    const QString user = dictionary.value(QStringLiteral("user")).toString();
    const QString password = dictionary.value(QStringLiteral("password")).toString();
    const QString uri = dictionary.value(QStringLiteral("uri")).toString();
    const QString method = dictionary.value(QStringLiteral("method")).toString().toUpper();
    std::optional<QString> qop, realm, nonce;
    const auto unquoted = [](QString v) {
        while (v.startsWith(u'"'))
            v.remove(0, 1);
        while (v.endsWith(u'"'))
            v.chop(1);
        return v;
    };
    for (const QString& part : QString::fromUtf8(challenge.mid(7)).split(u',')) {
        // Split at the first "=" only: nonces are often Base64 with "=" padding.
        const QString trimmed = part.trimmed();
        const qsizetype equals = trimmed.indexOf(u'=');
        if (equals <= 0)
            continue;
        const QString name = trimmed.left(equals).trimmed().toLower();
        const QString value = unquoted(trimmed.mid(equals + 1).trimmed());
        if (name == QLatin1String("qop") && !qop)
            qop = value.toLower();
        else if (name == QLatin1String("realm") && !realm)
            realm = value;
        else if (name == QLatin1String("nonce") && !nonce)
            nonce = value;
    }
    if (qop != QStringLiteral("auth"))
        return std::nullopt;
    const QString cnonce = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().remove(u'-');
    const QString nc = QStringLiteral("00000001");
    const QByteArray ha1 = md5Hex(QStringLiteral("%1:%2:%3").arg(user, realm.value_or(QString()), password));
    const QByteArray ha2 = md5Hex(QStringLiteral("%1:%2").arg(method, uri));
    const QByteArray response = md5Hex(QStringLiteral("%1:%2:%3:%4:%5:%6")
                                           .arg(QString::fromLatin1(ha1), nonce.value_or(QString()), nc,
                                                cnonce, *qop, QString::fromLatin1(ha2)));
    return QStringLiteral("Digest username=\"%1\", realm=\"%2\", nonce=\"%3\", uri=\"%4\", response=\"%5\", "
                          "cnonce=\"%6\", nc=%7, qop=\"%8\"")
        .arg(user, realm.value_or(QString()), nonce.value_or(QString()), uri, QString::fromLatin1(response),
             cnonce, nc, *qop);
}

std::optional<QVariantMap> QLNClientWebSocket::keychainLoginInfoForServer(const QString& server)
{
    if (server.isEmpty())
        return std::nullopt;
    const auto login = CredentialStore::sharedCredentialStore().login(server);
    if (!login)
        return std::nullopt;
    QVariantMap info;
    if (!login->first.isEmpty())
        info.insert(QStringLiteral("user"), login->first);
    if (!login->second.isEmpty())
        info.insert(QStringLiteral("password"), login->second);
    return info;
}
