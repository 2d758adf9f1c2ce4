#pragma once
// A small request-and-reply TCP client. The socket's events (the connection made, bytes arrived,
// an error or the end of the stream) are handled on the event loop of the thread that opened it,
// whenever that loop runs, and inside the client's own waits, which block that thread. What no
// open or request waits for reaches the delegate on the main thread. Time-outs are counted in
// passes of at most 1 millisecond each (0.001 per pass): the count, not the clock, decides. One
// thread uses a client: the one that opened it.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

class QSocketNotifier;
class TCPSocketController;

// Told of what no open or request waits for: data, an open and a close (on the main thread; the
// client is null when it has gone by then).
class TCPSocketControllerDelegate
{
public:
    virtual ~TCPSocketControllerDelegate() = default;
    virtual void tcpSocketReceivedData(const QByteArray& data) = 0;
    virtual void tcpConnectionOpened(TCPSocketController* client) = 0;
    virtual void tcpConnectionClosed(TCPSocketController* client) = 0;
};

class TCPSocketController
{
public:
    TCPSocketController();
    ~TCPSocketController();
    TCPSocketController(const TCPSocketController&) = delete;
    TCPSocketController& operator=(const TCPSocketController&) = delete;

    QString ipAddress() const { return m_ipAddress; }
    void setIpAddress(const QString& address) { m_ipAddress = address; }
    int32_t portNumber() const { return m_portNumber; }
    void setPortNumber(int32_t port) { m_portNumber = port; }
    TCPSocketControllerDelegate* delegate() const { return m_delegate; }
    void setDelegate(TCPSocketControllerDelegate* delegate) { m_delegate = delegate; }

    // A time-out of 0 or less starts the connection and answers YES at once (unless the address
    // is unusable); the delegate hears when it opens.
    bool openConnectionWithTimeout(double seconds);
    void closeConnection() { shutdownStreams(); }
    // 0 or -1. With a reply wanted and a positive time-out, waits for up to 2048 bytes.
    int sendData(const QByteArray& data, QByteArray* reply, double seconds);
    int sendString(const QString& text, QByteArray* reply, double seconds)
    {
        return sendData(text.toUtf8(), reply, seconds);
    }
    void shutdownStreams();
    bool error() const { return m_error; }
    bool isOpen() const { return m_open; }
    QByteArray replyData() const { return m_replyData; }

private:
    // Waits for the socket's next event for at most timeoutMs and handles it.
    void runOnePass(int timeoutMs);
    void connectionEvent();
    void readEvent();
    void streamEnded();
    void tellDelegate(int what, const QByteArray& data = {});

    int m_fd = -1;
    bool m_open = false; // connected: both directions usable
    bool m_waitingForConnection = false;
    bool m_waitingForReply = false;
    bool m_error = false;
    QByteArray m_replyData;
    QString m_ipAddress;
    int32_t m_portNumber = 0;
    TCPSocketControllerDelegate* m_delegate = nullptr;
    // On the opening thread's event loop; none on a thread without one.
    std::unique_ptr<QSocketNotifier> m_writeNotifier, m_readNotifier;
    // Lets a delegate call posted earlier tell whether the client is still there.
    std::shared_ptr<TCPSocketController*> m_self;
};
