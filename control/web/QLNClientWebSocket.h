#pragma once
// The client side of a WebSocket (RFC 6455, version 13): connects to a host and port, over TLS
// when secure (the host is the name the certificate must carry, checked against the system's
// anchors and any given with setTrustedCertificates), sends the opening handshake with Basic or
// Digest (RFC 2617, MD5, qop "auth") authentication, keeps the connection alive with pings,
// reconnects by itself, and hands every JSON object that arrives in a text frame to its delegate.
//
// Digest credentials come from the platform's credential store (service: the host), never from
// settings. No extension is offered; a masked frame or one with reserved bits from the server
// closes the connection with 1002. A handshake answer whose head passes kMaximumHeadBytes, and
// more than kMaximumQueuedBytes of frames waiting for a server that does not read them, drop the
// connection (which then counts as a failed attempt or a lost connection). Any handshake answer
// but a 101 ends the attempt, a 401 without a challenge included.
//
// Reconnection: an open connection that is lost (or whose server misses a ping) is retried at
// once; an attempt that fails is retried after 1 second the first time, then every 10 seconds.
//
// Thread contract: every socket callback, timer tick, retry and delegate call runs on the client's
// own thread (socketQueue(), "com.quillonmedia.websocket.client"); the public members may be
// called from any thread. Destroying the client closes its socket without telling the delegate;
// it is never destroyed from its own delegate calls (its thread would wait for itself).
#include "control/web/QLNHTTPRequestParser.h"
#include "control/web/QLNWebSocket.h"
#include "platform/foundation/Dispatch.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class QLNClientWebSocket;

// Two lowercase hexadecimal digits per byte, in byte order; empty for no bytes.
QString hexadecimalString(const QByteArray& data);

class QLNClientWebSocketDelegate
{
public:
    virtual ~QLNClientWebSocketDelegate() = default;
    virtual void socketDidOpen(QLNClientWebSocket*) {}
    virtual void socketDidAutomaticallyReconnect(QLNClientWebSocket*) {}
    virtual void socketDidLoseConnection(QLNClientWebSocket*) {}
    virtual void socketCouldNotOpen(QLNClientWebSocket*) {}
    virtual void socketCouldNotReconnect(QLNClientWebSocket*) {}
    virtual void socketDidTimeout(QLNClientWebSocket*) {}
    virtual void socketRequiresAuthentication(QLNClientWebSocket*) {}
    virtual void socketDoesNotSupportProtocol(QLNClientWebSocket*) {}
    virtual void socketDidClose(QLNClientWebSocket* client) = 0;
    // socket:didReceiveEvent:
    virtual void socket(QLNClientWebSocket* client, const QVariantMap& event) = 0;
};

// The head of an HTTP response (the handshake's answer).
struct QLNHTTPResponseMessage {
    int statusCode = 0;
    QList<QLNHTTPHeader> headers;
    // The first value of the header (names compare without case); null when absent.
    QByteArray headerValue(QByteArrayView name) const;
};

class QLNClientWebSocket : public QLNWebSocket
{
public:
    static constexpr int kMaximumLineBytes = 8190;
    // The handshake answer's head as a whole, as the server takes a request's.
    static constexpr int kMaximumHeadBytes = QLNHTTPLimits{}.maxHeaderBytes;
    static constexpr int kHandshakeTimeoutSeconds = 30;
    static constexpr int kFirstPingSeconds = 5;
    static constexpr int kPingIntervalSeconds = 10;

    QLNClientWebSocket(const QString& host, uint64_t port, const QString& path, const QString& protocol,
                       const QString& user, const QString& password);
    QLNClientWebSocket(const QString& host, uint64_t port, const QString& path, const QString& protocol);
    QLNClientWebSocket(const QString& host, uint64_t port, const QString& path, const QString& protocol,
                       bool secure);
    ~QLNClientWebSocket() override;

    // Whether connecting started (false while connected).
    bool connect();
    bool connectWithTimeout(double seconds); // −1: no time-out
    // Ends the connection at the caller's request (no reconnection; socketDidClose follows).
    void disconnect();
    void tryToReconnectAfterTimeInterval(double seconds);
    void startPingPongTimer();
    void stopPingPongTimer();
    void sendWebSocketHandshake();

    // A text frame's payload: a JSON object goes to the delegate, anything else is ignored.
    void handleReceivedData(const QByteArray& payload) override;

    // Digest (RFC 2617) Authorization value for a 401's challenge and {"user", "password",
    // "uri", "method"}; none unless the challenge is Digest with qop "auth".
    static std::optional<QString>
    digestAuthenticationStringWithAuthenticationMessage(const QLNHTTPResponseMessage& message,
                                                        const QVariantMap& dictionary);
    // {"user", "password"} filed for the server in the credential store; none when none is.
    static std::optional<QVariantMap> keychainLoginInfoForServer(const QString& server);

    dispatch::QueuePtr socketQueue() const { return m_queue; }
    QString host() const { return m_host; }
    uint64_t portNumber() const { return m_portNumber; }
    QString path() const { return m_path; }
    QString protocol() const { return m_protocol; }
    QString user() const { return m_user; }
    QString password() const { return m_password; }
    bool secure() const { return m_secure.load(); }
    void setSecure(bool secure) { m_secure.store(secure); }
    QString displayName() const;
    void setDisplayName(const QString& name);
    bool automaticReconnection() const { return m_automaticReconnection.load(); }
    void setAutomaticReconnection(bool on) { m_automaticReconnection.store(on); }
    bool isConnecting() const { return m_isConnecting.load(); }
    bool isConnected() const { return m_isConnected.load(); }
    bool isReconnecting() const { return m_isReconnecting.load(); }
    uint64_t reconnectionAttemps() const { return m_reconnectionAttemps.load(); }
    double connectionTimeout() const { return m_connectionTimeout.load(); }
    QLNClientWebSocketDelegate* delegate() const { return m_delegate.load(); }
    void setDelegate(QLNClientWebSocketDelegate* delegate) { m_delegate.store(delegate); }
    std::optional<QString> digestAuthenticationString() const;
    void setDigestAuthenticationString(const std::optional<QString>& value);
    // Certificates trusted besides the system's (a private CA).
    void setTrustedCertificates(const QList<QSslCertificate>& certificates);

protected:
    void writeFrameBytes(QByteArray bytes) override;
    void disconnectAfterWriting() override;

private:
    struct Transport;
    bool startConnecting(); // on the queue
    void socketConnected();
    void socketSecured();
    void socketReadable();
    void takeResponseBytes(QByteArray bytes);
    void responseComplete(QByteArray rest);
    void socketDisconnected(bool readTimedOut);
    void pingTick();

    const QString m_host;
    const uint64_t m_portNumber;
    const QString m_path;
    const QString m_protocol;
    const QString m_user;
    const QString m_password;
    dispatch::QueuePtr m_queue;
    std::unique_ptr<Transport> m_transport; // lives on the queue's thread

    std::atomic<uint64_t> m_reconnectionAttemps{0};
    std::atomic<double> m_connectionTimeout{-1};
    std::atomic<bool> m_isConnecting{false};
    std::atomic<bool> m_isConnected{false};
    std::atomic<bool> m_isReconnecting{false};
    std::atomic<bool> m_automaticReconnection{true};
    std::atomic<bool> m_secure{false};
    std::atomic<QLNClientWebSocketDelegate*> m_delegate{nullptr};
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    // On the queue only.
    std::optional<QLNHTTPResponseMessage> m_responseMessage;
    QByteArray m_responseBytes;
    QByteArray m_key;
    bool m_readingHandshake = false;

    mutable std::mutex m_mutex; // guards what follows
    QString m_displayName;
    std::optional<QString> m_digestAuthenticationString;
    QList<QSslCertificate> m_trustedCertificates;
};
