#pragma once
// The remote-control HTTP server: listens on one TCP port, advertises itself over Bonjour, and
// makes one connection object per accepted socket, which reads one request and answers it.
//
// It listens on the loopback addresses (127.0.0.1 and ::1) unless told to listen on every
// interface; accepting runs on one poller thread ("com.quillonmedia.WebService.socketDelegateQueue"),
// each connection on its own queue. A socket past the connection limit is closed as it is
// accepted. Made through create() (connections hold it weakly); all members may be called from
// any thread.
#include "control/web/QLNNetService.h"
#include "control/web/QLNSocketPoller.h"
#include "control/web/QLNWebConnection.h"
#include "control/web/QLNWebServerDelegates.h"
#include "control/web/QLNWebServerLimits.h"

#include <QString>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

class QLNWebServer : public QLNWebConnectionDelegate, public std::enable_shared_from_this<QLNWebServer>
{
public:
    using ConnectionFactory = std::function<std::shared_ptr<QLNWebConnection>()>;
    enum class ListenScope { Loopback, AllInterfaces };

    // domain: none for the default domains; name: none for the host name without ".local".
    static std::shared_ptr<QLNWebServer> create(int port, const QString& netServiceType,
                                                const std::optional<QString>& netServiceDomain,
                                                const std::optional<QString>& netServiceName,
                                                const std::optional<QVariantMap>& txtRecord);
    // Without any Bonjour record.
    static std::shared_ptr<QLNWebServer> create(int port);
    ~QLNWebServer() override;

    // Replaces the service record (published at once when the server runs).
    void updateBonjourServiceWithDomain(const QString& domain, const QString& type, const QString& name,
                                        const std::optional<QVariantMap>& txtRecord);
    QString netServiceName() const;
    void setNetServiceName(const QString& name);
    // The record, or none (a server made without one).
    std::shared_ptr<QLNNetService> netService() const;

    int port() const;
    // Stores the port and rebuilds the service record; a running listener is not re-bound.
    void setPort(int port);
    // The port listened on (the kernel's choice when the port is 0); 0 while stopped.
    int boundPort() const;
    bool isRunning() const;
    void setDelegate(QLNWebServerLogDelegate* delegate) { m_delegate = delegate; }

    // Where start() listens; a running listener keeps its addresses until started again.
    void setListenScope(ListenScope scope);
    ListenScope listenScope() const;
    void setLimits(const QLNWebServerLimits& limits);
    QLNWebServerLimits limits() const;

    // Listens; true when listening (logs which addresses). Failure logs the reason.
    bool start();
    // Stops listening and the service record; connections already accepted run to their end.
    void stop();

    // The kind of connection made for each accepted socket (QLNWebConnection at first).
    void setConnectionFactory(ConnectionFactory factory);
    template <typename T> void setConnectionClass()
    {
        static_assert(std::is_base_of_v<QLNWebConnection, T>);
        setConnectionFactory([] { return std::make_shared<T>(); });
    }

    bool isSSL() const { return m_isSSL; }
    // Kept for the record's sake: no certificate ships with the system, so sockets stay plain.
    void setIsSSL(bool ssl) { m_isSSL = ssl; }

    // Connections accepted and not yet finished.
    size_t connectionCount() const;
    // Body bytes held by connections receiving bodies now.
    qint64 bodyBytesInUse() const { return m_bodyBytes->load(); }

    void logMessage(const QString& text) override;
    void connectionDidFinish(QLNWebConnection* connection) override;

    // For the connections.
    std::shared_ptr<QLNSocketPoller> poller() const { return m_poller; }
    std::shared_ptr<std::atomic<qint64>> bodyBudget() const { return m_bodyBytes; }

private:
    class Listener;
    QLNWebServer(int port);
    void accept(int listenFd);
    void closeListeners();

    std::shared_ptr<QLNSocketPoller> m_poller;
    std::shared_ptr<std::atomic<qint64>> m_bodyBytes;
    std::atomic<QLNWebServerLogDelegate*> m_delegate{nullptr};
    std::atomic<bool> m_isSSL{false};

    mutable std::mutex m_mutex; // guards what follows
    int m_port;
    int m_boundPort = 0;
    bool m_running = false;
    ListenScope m_scope = ListenScope::Loopback;
    QLNWebServerLimits m_limits;
    ConnectionFactory m_factory;
    std::shared_ptr<QLNNetService> m_netService;
    struct ListenSocket {
        int fd;
        uint64_t token;
        std::shared_ptr<Listener> listener;
    };
    std::vector<ListenSocket> m_listeners;
    std::unordered_map<QLNWebConnection*, std::shared_ptr<QLNWebConnection>> m_connections;
};
