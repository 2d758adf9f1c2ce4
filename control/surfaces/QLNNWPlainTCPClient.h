#pragma once
// One outgoing, unencrypted TCP connection. The client keeps the settings (address, port,
// time-out, keep-alive) and, with keep-alive on, dials again 3 x time-out after every close; each
// attempt is a connection wrapper with its own thread, where the socket, its states, the receive
// loop, the sends and the delegate calls that they cause all run.
//
// Threads: the client lives on the thread that made it (the main thread in the application) and
// reconnects there; its delegate hears from the connection's thread, while sendRawData may be
// called from any thread.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QLNNWPlainTCPClientConnection;
class QLNNWPlainTCPClient;
class QSemaphore;
class QThread;
class QTcpSocket;

class QLNNWPlainTCPClientConnection_Delegate
{
public:
    virtual ~QLNNWPlainTCPClientConnection_Delegate() = default;
    virtual void connectionDidOpen(QLNNWPlainTCPClientConnection* connection) = 0;
    virtual void connectionDidClose(QLNNWPlainTCPClientConnection* connection, bool normally) = 0;
    virtual void connectionDidReceiveData(const QByteArray& data,
                                          QLNNWPlainTCPClientConnection* connection) = 0;
};

class QLNNWPlainTCPClient_Delegate
{
public:
    virtual ~QLNNWPlainTCPClient_Delegate() = default;
    virtual void plainTCPClientConnectionDidOpen(QLNNWPlainTCPClientConnection*) {}
    virtual void plainTCPClientConnectionDidClose(QLNNWPlainTCPClientConnection*, bool /*normally*/) {}
    virtual void plainTCPClientConnectionDidReceiveData(const QByteArray&, QLNNWPlainTCPClientConnection*) {}
    virtual void plainTCPClientError(int /*code*/, const QString& /*description*/) {}
};

// An object on a connection's or a client's thread. Blocks for the thread cross under a lock of
// our own, and the call posted by name only wakes the thread: Qt's queue, which the thread sanitizer cannot
// see into, carries nothing of ours, so every hand-off is one the sanitizer follows.
class QLNNWPlainTCPClientHandOff : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    // Blocks not run yet are taken under the lock (the thread that queued them was joined through
    // Qt, which the sanitizer cannot see) and go outside it: one may end a connection whose thread
    // queues here.
    ~QLNNWPlainTCPClientHandOff() override
    {
        std::deque<std::function<void()>> left;
        std::lock_guard<std::mutex> lock(m_lock);
        left.swap(m_blocks);
    }
    // Runs the block on the object's thread, at once when called there; wait: returns once it ran.
    void post(std::function<void()> block, bool wait = false);
    // Runs the block on the object's thread later, even when called there.
    void queue(std::function<void()> block);
    Q_INVOKABLE void drain();

private:
    std::mutex m_lock;
    std::deque<std::function<void()>> m_blocks;
};

class QLNNWPlainTCPClientConnection
{
public:
    enum class State { Invalid, Waiting, Preparing, Ready, Failed, Cancelled };
    static constexpr const char* kQueueLabel = "com.quillonmedia.NWWebServer.ConnectionQueue";

    struct Parameters {
        QString host;
        quint16 port = 0;
        int connectTimeoutSeconds = 10; // whole seconds; 0 waits without a bound
        bool keepAlive = false;
        int keepAliveIntervalSeconds = 10;
    };

    explicit QLNNWPlainTCPClientConnection(Parameters parameters);
    // Stops the connection (without a report) and joins its thread; never call it on that thread.
    ~QLNNWPlainTCPClientConnection();
    QLNNWPlainTCPClientConnection(const QLNNWPlainTCPClientConnection&) = delete;
    QLNNWPlainTCPClientConnection& operator=(const QLNNWPlainTCPClientConnection&) = delete;

    void start();
    // The coming close is normal when the flag is false.
    void stopBecauseOfError(bool error);
    void stopBecauseOfError() { stopBecauseOfError(true); }
    void sendRawData(const QByteArray& data);

    QLNNWPlainTCPClientConnection_Delegate* delegate() const { return m_delegate.load(); }
    void setDelegate(QLNNWPlainTCPClientConnection_Delegate* d) { m_delegate.store(d); }
    QThread* dispatchQueue() const { return m_thread.get(); }
    QString originIPAddress() const;
    double timeout() const { return m_timeout; }
    void setTimeout(double seconds) { m_timeout = seconds; }
    State state() const { return m_state.load(); }

private:
    void enterState(State state, const QString& error = {});
    void finish(State state, const QString& error, bool normally);

    Parameters m_parameters;
    std::unique_ptr<QThread> m_thread;
    QLNNWPlainTCPClientHandOff* m_context = nullptr; // lives on m_thread
    QTcpSocket* m_socket = nullptr;                  // created and used on m_thread only
    QTimer* m_waitingTimer = nullptr;
    QTimer* m_connectTimer = nullptr;
    std::atomic<QLNNWPlainTCPClientConnection_Delegate*> m_delegate{nullptr};
    std::atomic<State> m_state{State::Preparing};
    std::atomic<bool> m_isClosingNormally{false};
    bool m_finished = false; // thread only
    double m_timeout = 10.0;
    mutable std::mutex m_addressLock;
    QString m_originIPAddress;
};

class QLNNWPlainTCPClient : public QObject, private QLNNWPlainTCPClientConnection_Delegate
{
    Q_OBJECT

public:
    QLNNWPlainTCPClient();
    explicit QLNNWPlainTCPClient(bool keepAlive);
    ~QLNNWPlainTCPClient() override;

    bool connectToIPAddress(const QString& address, quint64 port, double timeout);
    void sendRawData(const QByteArray& data);
    void closeConnectionBecauseOfError(bool error);
    void closeConnectionBecauseOfError(bool error, bool wait);

    // Read on the connection's thread as it reports, set on the client's.
    QLNNWPlainTCPClient_Delegate* delegate() const { return m_delegate.load(); }
    void setDelegate(QLNNWPlainTCPClient_Delegate* d) { m_delegate.store(d); }
    bool isConnected() const { return m_isConnected.load(); }
    QString serverAddress() const;
    quint64 serverPort() const { return m_serverPort; }
    double connectionTimeout() const { return m_connectionTimeout; }
    bool keepAlive() const { return m_keepAlive; }
    void setKeepAlive(bool keepAlive) { m_keepAlive = keepAlive; }
    std::shared_ptr<QLNNWPlainTCPClientConnection> connection() const;

    // The TCP options an attempt uses: whole seconds of the time-out.
    QLNNWPlainTCPClientConnection::Parameters connectionParameters() const;
    // After a close, with keep-alive on.
    int reconnectDelayMs() const { return int(3.0 * m_connectionTimeout * 1000.0 + 0.5); }

private:
    void connectionDidOpen(QLNNWPlainTCPClientConnection* connection) override;
    void connectionDidClose(QLNNWPlainTCPClientConnection* connection, bool normally) override;
    void connectionDidReceiveData(const QByteArray& data, QLNNWPlainTCPClientConnection* connection) override;

    std::atomic<QLNNWPlainTCPClient_Delegate*> m_delegate{nullptr};
    mutable std::mutex m_lock;
    std::shared_ptr<QLNNWPlainTCPClientConnection> m_connection;
    std::shared_ptr<QSemaphore> m_shutdownSemaphore;
    std::atomic<bool> m_isConnected{false};
    QString m_serverAddress = QStringLiteral("127.0.0.1");
    quint64 m_serverPort = 80;
    double m_connectionTimeout = 10.0;
    bool m_keepAlive = false;
    QTimer m_reconnectTimer;
    QLNNWPlainTCPClientHandOff m_handOff; // on the client's thread
};
