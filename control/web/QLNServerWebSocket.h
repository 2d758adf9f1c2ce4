#pragma once
// The server side of a WebSocket: takes over the socket of an HTTP connection that asked for an
// upgrade, answers the opening handshake (start) and then reads and writes frames.
//
// The handshake names only the sub-protocol the server accepted (setProtocol), never the rest of
// the client's list. Frames from the client must be masked (QLNWebSocket).
//
// Thread contract: reads, the handshake and the close run on the queue of the connection the
// socket came from; sendData and stop from any thread. Bytes waiting for a client that does not
// read are held up to kMaximumQueuedBytes; past that the socket is dropped. After a close frame the
// socket stops sending, lets the client read what is left for up to kLingerTime, and closes.
#include "control/web/QLNHTTPRequestParser.h"
#include "control/web/QLNSocketPoller.h"
#include "control/web/QLNWebSocket.h"
#include "platform/foundation/Dispatch.h"

#include <QString>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

class QLNServerWebSocket;

class QLNServerWebSocketDelegate
{
public:
    virtual ~QLNServerWebSocketDelegate() = default;
    // The socket is closed (by the client, a protocol error or stop); on the socket's queue.
    virtual void socketDidClose(const std::shared_ptr<QLNServerWebSocket>& socket) = 0;
};

class QLNServerWebSocket : public QLNWebSocket,
                           public QLNSocketPoller::Client,
                           public std::enable_shared_from_this<QLNServerWebSocket>
{
public:
    static constexpr std::chrono::milliseconds kLingerTime{2000};
    // Appended to the key before SHA-1 (RFC 6455, 4.2.2).
    static inline const QByteArray AcceptGUID = QByteArrayLiteral("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");

    QLNServerWebSocket();
    ~QLNServerWebSocket() override;

    // Takes the socket (owned from here on), the poller that watches it, the queue its
    // callbacks run on, and a copy of the upgrade request (none when not given).
    void initWithSocket(int fd, std::shared_ptr<QLNSocketPoller> poller, dispatch::QueuePtr queue,
                        std::optional<QLNHTTPRequest> initialHTTPRequest);
    // The sub-protocol the handshake names; none names none.
    void setProtocol(const QString& protocol);
    QString protocol() const;
    // The peer's address, taken with the socket.
    QString clientHostName() const;
    const std::optional<QLNHTTPRequest>& message() const { return m_message; }
    dispatch::QueuePtr socketQueue() const { return m_queue; }

    // Writes the handshake answer and starts reading frames; without a Sec-WebSocket-Key the
    // socket is stopped unanswered.
    void start();
    // Closes the socket at once (after a "going away" close frame once the handshake has been
    // written).
    void stop();
    bool isClosed() const;

    std::shared_ptr<QLNServerWebSocketDelegate> delegate() const;
    void setDelegate(std::shared_ptr<QLNServerWebSocketDelegate> delegate);

    // The Sec-WebSocket-Accept value of a key.
    static QByteArray acceptValueForKey(const QByteArray& key);

protected:
    void writeFrameBytes(QByteArray bytes) override;
    void disconnectAfterWriting() override;
    void pollerEvent(uint32_t events) override;
    void pollerDeadline() override;

private:
    enum class Phase { Idle, Open, Closing, Lingering, Closed };
    void onEvent(uint32_t events);
    void readAvailable();
    void flush();
    void arm();
    void finish();

    int m_fd = -1;
    uint64_t m_token = 0;
    std::shared_ptr<QLNSocketPoller> m_poller;
    dispatch::QueuePtr m_queue;
    std::optional<QLNHTTPRequest> m_message;
    QString m_clientHostName;
    bool m_started = false;

    mutable std::mutex m_mutex; // guards what follows
    Phase m_phase = Phase::Idle;
    QByteArray m_out;
    qsizetype m_outOffset = 0;
    bool m_flushQueued = false;
    QString m_protocol;
    std::shared_ptr<QLNServerWebSocketDelegate> m_delegate;
};
