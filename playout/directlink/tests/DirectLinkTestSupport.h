/*
 * Gives the tests real sockets and a real bus, apart from the user's own session. BusEnvironment
 * sets the process environment to a temporary folder and, where the D-Bus programs are found, to a
 * daemon of its own; haveBus() tells a test whether that worked. SocketReceiver needs that
 * environment in place before it binds. Its thread parses requests into lists behind a mutex, and
 * the test thread waits for them and reads copies.
 */
#pragma once
// What the direct-link tests share: a private session bus and runtime folder for the whole run, a
// log that keeps its lines, and a receiver in C++ that listens on a message port.
#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "core/log/QLNLogDelegate.h"
#include "platform/devices/QLNVideoOutputDelegate.h"
#include "platform/foundation/MessagePort.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/MessagePortPeer.h"
#include "platform/testing/PeerTools.h"

namespace directlinktest
{

// Started once, before the first use of the session bus (the connection is process-wide).
class BusEnvironment : public ::testing::Environment
{
public:
    // The folder and its variable come before the search for the D-Bus programs, so socket tests
    // have them on a machine without D-Bus. Each early return leaves address empty.
    void SetUp() override
    {
        runtime = std::make_unique<QTemporaryDir>();
        chmod(QFile::encodeName(runtime->path()).constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
        QDir().mkpath(RemoteMessagePort::portDirectory());
        if (!peer::havePrograms({"dbus-daemon", "dbus-send", "dbus-monitor"}))
            return;
        daemon = std::make_unique<QProcess>();
        // --nofork keeps the daemon as this QProcess's own child, so terminate() in TearDown
        // reaches it; --print-address=1 writes the address to standard output, where readLine()
        // takes it.
        daemon->start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                      QStringLiteral("--print-address=1")});
        if (!daemon->waitForStarted() || !daemon->waitForReadyRead(5000))
            return;
        address = daemon->readLine().trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    }
    void TearDown() override
    {
        if (daemon) {
            daemon->terminate();
            daemon->waitForFinished(2000);
        }
    }
    static inline QByteArray address;
    static inline std::unique_ptr<QTemporaryDir> runtime;
    std::unique_ptr<QProcess> daemon;
};

inline bool haveBus()
{
    return !BusEnvironment::address.isEmpty();
}

// Keeps every line of the technical log and of the output's delegate.
class Log : public QLNLogDelegate, public QLNVideoOutputDelegate
{
public:
    void logMessage(const QString& text, qint64, bool) override { add(text); }
    void videoOutputLogMessage(QLNVideoOutput*, const QString& text, int, bool) override { add(text); }
    void videoOutputCopyNextPixelBuffer(QLNVideoOutput*, PixelBufferRef*, const void**, uint64_t,
                                        SampleBufferRef*, SampleBufferRef*, std::vector<QLNVANCPacketRef>*,
                                        bool, uint64_t, uint64_t) override
    {
    }
    void add(const QString& text)
    {
        std::lock_guard g(mutex);
        lines << text;
    }
    QStringList all() const
    {
        std::lock_guard g(mutex);
        return lines;
    }
    // Counts lines equal to text, not lines containing it: with "a" and "ab" logged, count("a") is
    // 1.
    int count(const QString& text) const { return int(all().count(text)); }

private:
    mutable std::mutex mutex;
    QStringList lines;
};

// One receiving process stand-in: listens on the named port, takes one connection, keeps each
// request's dictionary and answers it as its mode says.
class SocketReceiver
{
public:
    enum class Mode { Reply, Silent, GarbageThenReply };

    SocketReceiver(const QString& name, Mode mode) : m_mode(mode)
    {
        m_path = QFile::encodeName(RemoteMessagePort::socketPathForName(name));
        // A socket file left at this path would make bind fail with "address in use".
        unlink(m_path.constData());
        m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, m_path.constData(), size_t(m_path.size()));
        EXPECT_EQ(bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << strerror(errno);
        listen(m_listen, 4);
        m_thread = std::thread([this] { run(); });
    }
    // The thread is joined first: it sees m_stop once its 20 ms poll returns, and after that
    // nothing else uses the descriptors closed here.
    ~SocketReceiver()
    {
        m_stop = true;
        m_thread.join();
        if (m_conn >= 0)
            close(m_conn);
        close(m_listen);
        unlink(m_path.constData());
    }
    // Uses shutdown, not close: the peer sees the end of the stream, while the descriptor number
    // stays taken until the destructor, since run() may be polling it at this moment.
    void closeConnection()
    {
        std::lock_guard g(m_mutex);
        if (m_conn >= 0)
            shutdown(m_conn, SHUT_RDWR);
        m_closed = true;
    }
    std::vector<QVariantMap> messages() const
    {
        std::lock_guard g(m_mutex);
        return m_messages;
    }
    // The first bytes of each request's picture, read through the attached descriptor.
    std::vector<QByteArray> pictures() const
    {
        std::lock_guard g(m_mutex);
        return m_pictures;
    }
    bool waitForMessages(size_t n, int ms = 5000) const
    {
        // qWaitFor keeps the caller's event loop turning, so a sender living on the same thread
        // can make progress meanwhile.
        return QTest::qWaitFor([&] { return messages().size() >= n; }, ms);
    }

private:
    void run()
    {
        QByteArray in;
        while (!m_stop) {
            int conn;
            {
                std::lock_guard g(m_mutex);
                // -2 means closed for good, -1 nobody connected yet (the listening socket is
                // polled), 0 or more the connection to read.
                conn = m_closed ? -2 : m_conn;
            }
            pollfd p{conn >= 0 ? conn : m_listen, POLLIN, 0};
            if (conn == -2 || poll(&p, 1, 20) <= 0)
                continue;
            if (conn < 0) {
                const int c = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                std::lock_guard g(m_mutex);
                m_conn = c;
                continue;
            }
            char buffer[65536];
            const ssize_t n = peer::receiveWithDescriptors(conn, buffer, sizeof(buffer), &m_fds);
            if (n <= 0) {
                std::lock_guard g(m_mutex);
                m_closed = true;
                continue;
            }
            in.append(buffer, n);
            // One read may bring part of a request or several. The header takes 20 bytes, with seq
            // at 8 and the payload length at 16, in host byte order. For a length of 100, 119
            // bytes wait for more and 120 make a request.
            while (in.size() >= 20) {
                uint32_t length, seq;
                std::memcpy(&seq, in.constData() + 8, 4);
                std::memcpy(&length, in.constData() + 16, 4);
                if (in.size() < qsizetype(20 + length))
                    break;
                const QVariantMap d = PropertyList::fromXml(in.mid(20, length)).toMap();
                QByteArray picture(16, 0);
                // Descriptors are matched to requests in order of arrival. A request without one
                // records 16 zero bytes; a descriptor that yields nothing records an empty array.
                // pread leaves the file offset, which is shared with the sender, where it was.
                if (!m_fds.empty()) {
                    const ssize_t got = pread(m_fds.front(), picture.data(), size_t(picture.size()), 0);
                    picture.resize(got > 0 ? got : 0);
                    close(m_fds.front());
                    m_fds.erase(m_fds.begin());
                }
                in.remove(0, qsizetype(20 + length));
                {
                    // One lock for both lists keeps messages()[i] and pictures()[i] about the same
                    // request. Storing comes before the reply, so a sender that has its answer
                    // finds the request recorded.
                    std::lock_guard g(m_mutex);
                    m_messages.push_back(d);
                    m_pictures.push_back(picture);
                }
                if (m_mode != Mode::Silent)
                    reply(conn, seq);
            }
        }
        for (int fd : m_fds)
            close(fd);
    }
    void reply(int conn, uint32_t seq)
    {
        QByteArray out;
        if (m_mode == Mode::GarbageThenReply) {
            // Noise, a reply header of another kind, an oversized length, a reply to a stale request.
            out += QByteArray("garbage without a magic\n");
            const auto header = [](uint32_t kind, uint32_t s, uint32_t length) {
                QByteArray h("QLMP");
                for (uint32_t v : {kind, s, 0u, length})
                    h.append(reinterpret_cast<const char*>(&v), 4);
                return h;
            };
            // Of these four headers, only the last has kind 2, this seq and a length its own bytes
            // fill. The second announces 2,147,483,647 bytes that do not follow; the third carries
            // seq - 1.
            out += header(7, seq, 0);
            out += header(2, seq, 0x7fffffff);
            out += header(2, seq - 1, 3) + "old";
            out += header(2, seq, 2) + "ok";
        } else {
            out = QByteArray("QLMP");
            for (uint32_t v : {2u, seq, 0u, 0u})
                out.append(reinterpret_cast<const char*>(&v), 4);
        }
        (void)!send(conn, out.constData(), size_t(out.size()), MSG_NOSIGNAL);
    }

    const Mode m_mode;
    QByteArray m_path;
    int m_listen = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    // Guards m_conn, m_closed, m_messages and m_pictures. m_fds needs no lock, being used by the
    // receiving thread alone.
    mutable std::mutex m_mutex;
    int m_conn = -1;
    bool m_closed = false;
    std::vector<int> m_fds;
    std::vector<QVariantMap> m_messages;
    std::vector<QByteArray> m_pictures;
};

} // namespace directlinktest
