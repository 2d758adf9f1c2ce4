/*
 * Runs the listening side of an HTTP server: it opens the sockets, accepts clients and hands each
 * one to its own connection object. start() binds the sockets and registers a Listener for each
 * with the poller; a poller event then leads to accept(), which makes a connection through the
 * factory, keeps it in m_connections and starts it, and connectionDidFinish() drops it again.
 * m_mutex guards the shared state, while log calls, publishing and the opening and closing of
 * listening sockets happen outside it. Stopping closes the listeners only, so accepted connections
 * stay until they finish or the server is destroyed. The object has to be owned by a shared_ptr,
 * as create() arranges, because listeners and connections take their references from it.
 */
#include "control/web/QLNWebServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

const QString kSocketDelegateQueueLabel = QStringLiteral("com.quillonmedia.WebService.socketDelegateQueue");

// A listening socket on addr; -1 with errno set on failure.
int listenOn(const sockaddr* addr, socklen_t len, bool v6Only)
{
    // Non-blocking, because accept() loops until accept4 reports EAGAIN; a blocking socket would
    // hold the poller thread there. Close-on-exec keeps a child process from inheriting the socket
    // and holding the port.
    const int fd = ::socket(addr->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Lets a restarted server bind its port while connections of the previous run are still in
    // TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // With v6Only off, an IPv6 wildcard socket also takes IPv4 clients as mapped addresses, so one
    // socket serves both families. For an IPv4 address the flag has no effect.
    if (addr->sa_family == AF_INET6) {
        const int v6 = v6Only ? 1 : 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6, sizeof v6);
    }
    if (::bind(fd, addr, len) != 0 || ::listen(fd, 1024) != 0) {
        // close() may overwrite errno, and start() reads it for the log's reason.
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// Asks the kernel for the socket's port, in host byte order; this is how a request for port 0
// learns its real number. 0 means that the query failed or the family is not an IP one.
int boundPortOf(int fd)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return 0;
    if (ss.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return 0;
}

} // namespace

// Passes poller events of one listening socket on to the server. The weak reference avoids a
// cycle, since the server owns its listeners, and makes a late event do nothing once the server is
// being destroyed. The descriptor is borrowed: closeListeners() closes it.
class QLNWebServer::Listener : public QLNSocketPoller::Client
{
public:
    Listener(std::weak_ptr<QLNWebServer> server, int fd) : m_server(std::move(server)), m_fd(fd) {}
    void pollerEvent(uint32_t) override
    {
        if (auto s = m_server.lock())
            s->accept(m_fd);
    }
    void pollerDeadline() override {}

private:
    std::weak_ptr<QLNWebServer> m_server;
    int m_fd;
};

std::shared_ptr<QLNWebServer> QLNWebServer::create(int port, const QString& netServiceType,
                                                   const std::optional<QString>& netServiceDomain,
                                                   const std::optional<QString>& netServiceName,
                                                   const std::optional<QVariantMap>& txtRecord)
{
    std::shared_ptr<QLNWebServer> server(new QLNWebServer(port));
    if (!server->m_poller)
        return nullptr;
    const QString domain = netServiceDomain.value_or(QString());
    QString name;
    if (netServiceName) {
        name = *netServiceName;
    } else {
        // The host name without ".local"; a host name without that suffix leaves the name to the
        // platform's default (the host name itself).
        name = QLNWebConnection::defaultBonjourServiceName();
    }
    // The server is not running yet, so the record is only stored here; start() publishes it with
    // the port really bound.
    server->updateBonjourServiceWithDomain(domain, netServiceType, name, txtRecord);
    return server;
}

std::shared_ptr<QLNWebServer> QLNWebServer::create(int port)
{
    std::shared_ptr<QLNWebServer> server(new QLNWebServer(port));
    return server->m_poller ? server : nullptr;
}

// The poller may come out null, which create() turns into a null server. The body counter is
// shared so that a holder of bodyBudget() can still use it after the server is gone.
QLNWebServer::QLNWebServer(int port)
    : m_poller(QLNSocketPoller::create(kSocketDelegateQueueLabel)),
      m_bodyBytes(std::make_shared<std::atomic<qint64>>(0)), m_port(port),
      m_factory([] { return std::make_shared<QLNWebConnection>(); })
{
}

QLNWebServer::~QLNWebServer()
{
    std::shared_ptr<QLNNetService> service;
    {
        std::lock_guard lock(m_mutex);
        service = m_netService;
    }
    if (service)
        service->stop();
    // Needs the poller, which is why its shutdown comes last. If the poller was never made, the
    // listener list is empty and the null pointer is not touched.
    closeListeners();
    // The connections go with their server: each closes its socket as it is released (one
    // whose block is running closes when that block ends).
    std::unordered_map<QLNWebConnection*, std::shared_ptr<QLNWebConnection>> connections;
    {
        std::lock_guard lock(m_mutex);
        connections.swap(m_connections);
    }
    connections.clear();
    if (m_poller)
        m_poller->shutdown();
}

void QLNWebServer::updateBonjourServiceWithDomain(const QString& domain, const QString& type,
                                                  const QString& name,
                                                  const std::optional<QVariantMap>& txtRecord)
{
    // The bound port wins over the configured one: with port 0 configured and 49152 chosen by the
    // kernel, the record says 49152. While stopped, m_boundPort is 0 and m_port is used.
    auto service = QLNNetService::create(domain, type, name, m_boundPort ? m_boundPort : m_port);
    if (service && txtRecord)
        service->setTXTRecordData(QLNNetService::txtRecordFromDictionary(*txtRecord));
    std::shared_ptr<QLNNetService> old;
    bool running;
    {
        std::lock_guard lock(m_mutex);
        old = std::exchange(m_netService, service);
        running = m_running;
        if (service)
            service->setPort(m_boundPort ? m_boundPort : m_port);
    }
    // The old record is withdrawn before the new one is published. If no new record could be made,
    // the server is left without one.
    if (old)
        old->stop();
    if (running && service)
        service->publish();
}

QString QLNWebServer::netServiceName() const
{
    std::lock_guard lock(m_mutex);
    return m_netService ? m_netService->name() : QString();
}

// A record's name is changed by building a new record from the old one's domain, type and TXT
// data. Without a record this does nothing.
void QLNWebServer::setNetServiceName(const QString& name)
{
    std::shared_ptr<QLNNetService> service = netService();
    if (!service)
        return;
    updateBonjourServiceWithDomain(service->domain(), service->type(), name,
                                   QLNNetService::dictionaryFromTXTRecord(service->txtRecord()));
}

std::shared_ptr<QLNNetService> QLNWebServer::netService() const
{
    std::lock_guard lock(m_mutex);
    return m_netService;
}

int QLNWebServer::port() const
{
    std::lock_guard lock(m_mutex);
    return m_port;
}

// While listening, the record keeps the bound port: a server on 8090 given 9000 still announces
// 8090 until it is stopped and started again.
void QLNWebServer::setPort(int port)
{
    {
        std::lock_guard lock(m_mutex);
        m_port = port;
    }
    if (auto service = netService())
        updateBonjourServiceWithDomain(service->domain(), service->type(), service->name(),
                                       QLNNetService::dictionaryFromTXTRecord(service->txtRecord()));
}

int QLNWebServer::boundPort() const
{
    std::lock_guard lock(m_mutex);
    return m_boundPort;
}

bool QLNWebServer::isRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

void QLNWebServer::setListenScope(ListenScope scope)
{
    std::lock_guard lock(m_mutex);
    m_scope = scope;
}

QLNWebServer::ListenScope QLNWebServer::listenScope() const
{
    std::lock_guard lock(m_mutex);
    return m_scope;
}

void QLNWebServer::setLimits(const QLNWebServerLimits& limits)
{
    std::lock_guard lock(m_mutex);
    m_limits = limits;
}

QLNWebServerLimits QLNWebServer::limits() const
{
    std::lock_guard lock(m_mutex);
    return m_limits;
}

void QLNWebServer::setConnectionFactory(ConnectionFactory factory)
{
    if (!factory)
        return;
    std::lock_guard lock(m_mutex);
    m_factory = std::move(factory);
}

size_t QLNWebServer::connectionCount() const
{
    std::lock_guard lock(m_mutex);
    return m_connections.size();
}

bool QLNWebServer::start()
{
    std::unique_lock lock(m_mutex);
    if (m_running)
        return true;
    const int port = m_port;
    const ListenScope scope = m_scope;
    lock.unlock();

    std::vector<int> fds;
    int error = 0;
    // Checked before the casts to quint16, which would wrap 65536 to 0 and so let the kernel pick
    // a port.
    if (port < 0 || port > 65535) {
        error = EINVAL;
    } else if (scope == ListenScope::Loopback) {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_port = htons(quint16(port));
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int fd4 = listenOn(reinterpret_cast<sockaddr*>(&v4), sizeof v4, true);
        if (fd4 < 0) {
            error = errno;
        } else {
            fds.push_back(fd4);
            // ::1 on the same port, where the host has IPv6 (a port taken there only is let go).
            sockaddr_in6 v6{};
            v6.sin6_family = AF_INET6;
            // Takes the port from the IPv4 socket, not from the setting: if port 0 became 49152
            // there, ::1 must ask for 49152 too.
            v6.sin6_port = htons(quint16(boundPortOf(fd4)));
            v6.sin6_addr = in6addr_loopback;
            const int fd6 = listenOn(reinterpret_cast<sockaddr*>(&v6), sizeof v6, true);
            if (fd6 >= 0)
                fds.push_back(fd6);
        }
    } else {
        sockaddr_in6 any6{};
        any6.sin6_family = AF_INET6;
        any6.sin6_port = htons(quint16(port));
        any6.sin6_addr = in6addr_any;
        int fd = listenOn(reinterpret_cast<sockaddr*>(&any6), sizeof any6, false);
        // Only a host without usable IPv6 falls back to IPv4. Other errors, such as a port in use,
        // are reported as they are.
        if (fd < 0 && (errno == EAFNOSUPPORT || errno == EADDRNOTAVAIL)) {
            sockaddr_in any4{};
            any4.sin_family = AF_INET;
            any4.sin_port = htons(quint16(port));
            any4.sin_addr.s_addr = htonl(INADDR_ANY);
            fd = listenOn(reinterpret_cast<sockaddr*>(&any4), sizeof any4, true);
        }
        if (fd < 0)
            error = errno;
        else
            fds.push_back(fd);
    }
    if (fds.empty()) {
        const QString reason =
            error ? QString::fromLocal8Bit(std::strerror(error)) : QStringLiteral("Unknown error");
        logMessage(QStringLiteral("Error: Could not listen on port %1: %2").arg(port).arg(reason));
        return false;
    }

    std::shared_ptr<QLNNetService> service;
    // Held until m_running is set: a client arriving as soon as the first socket is registered
    // makes accept() wait for the mutex instead of finding the server stopped and closing the
    // client.
    lock.lock();
    m_boundPort = boundPortOf(fds.front());
    for (const int fd : fds) {
        auto listener = std::make_shared<Listener>(weak_from_this(), fd);
        const uint64_t token = m_poller->add(fd, listener, EPOLLIN);
        m_listeners.push_back({fd, token, std::move(listener)});
    }
    m_running = true;
    service = m_netService;
    const int bound = m_boundPort;
    // Released before logging and publishing. The mutex is not recursive, so a log delegate
    // calling port() or isRunning() would otherwise deadlock.
    lock.unlock();

    logMessage(QStringLiteral("Remote Control is enabled on port: %1 (%2)")
                   .arg(bound)
                   .arg(scope == ListenScope::Loopback ? QStringLiteral("loopback only")
                                                       : QStringLiteral("every interface")));
    if (service) {
        service->setPort(bound);
        service->publish();
    }
    return true;
}

void QLNWebServer::stop()
{
    if (auto service = netService())
        service->stop();
    closeListeners();
    logMessage(QStringLiteral("Remote Control is disabled"));
}

// Takes the list and resets the state in one locked step, then works on its own copy, so a second
// call finds nothing left to close.
void QLNWebServer::closeListeners()
{
    std::vector<ListenSocket> listeners;
    {
        std::lock_guard lock(m_mutex);
        listeners.swap(m_listeners);
        m_running = false;
        m_boundPort = 0;
    }
    for (const ListenSocket& l : listeners) {
        // Removed before closing, because the kernel may give a closed descriptor's number to the
        // next socket opened.
        m_poller->remove(l.token, l.fd);
        ::close(l.fd);
    }
}

// Runs on a poller event and takes every waiting client before rearming the listener.
void QLNWebServer::accept(int listenFd)
{
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            break; // EAGAIN, or out of descriptors: try again at the next event
        }
        std::shared_ptr<QLNWebConnection> connection;
        {
            std::lock_guard lock(m_mutex);
            // With a limit of 1000 and 1000 connections in the map, the next client is closed at
            // once; the loop goes on so that the backlog is still emptied.
            if (!m_running || int(m_connections.size()) >= m_limits.maxConnections) {
                ::close(fd);
                continue;
            }
            // The factory runs with m_mutex held, so it must not call a server member that locks
            // it.
            connection = m_factory();
        }
        if (!connection || !connection->initWithSocket(fd, shared_from_this())) {
            if (!connection)
                ::close(fd);
            continue; // the connection closes the socket it took
        }
        {
            // Registered before start(): a connection that finished before it was in the map would
            // not be found by connectionDidFinish() and would count against the limit from then
            // on.
            std::lock_guard lock(m_mutex);
            m_connections.emplace(connection.get(), connection);
        }
        connection->start();
    }
    // Looked up again under the lock, so a listener that closeListeners() has taken out meanwhile
    // is not rearmed.
    std::lock_guard lock(m_mutex);
    for (const ListenSocket& l : m_listeners)
        if (l.fd == listenFd)
            m_poller->rearm(l.token, l.fd, EPOLLIN);
}

void QLNWebServer::logMessage(const QString& text)
{
    // Loaded once, so the null test and the call use the same pointer. The delegate is not owned;
    // it must outlive the server or be reset through setDelegate().
    if (QLNWebServerLogDelegate* d = m_delegate.load())
        d->logMessage(text);
}

void QLNWebServer::connectionDidFinish(QLNWebConnection* connection)
{
    // Declared ahead of the lock guard because locals are destroyed in reverse order: the mutex is
    // free again by the time this reference is dropped. An unknown connection is ignored.
    std::shared_ptr<QLNWebConnection> last;
    std::lock_guard lock(m_mutex);
    auto it = m_connections.find(connection);
    if (it != m_connections.end()) {
        last = std::move(it->second); // released after the lock
        m_connections.erase(it);
    }
}
