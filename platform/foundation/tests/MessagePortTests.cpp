/*
 * Plays the far end of a Unix stream socket by hand and checks what RemoteMessagePort::sendRequest
 * reports for good replies, stray bytes, late answers, a hang-up and a peer that does not read.
 * The fixture points XDG_RUNTIME_DIR at a temporary folder, so the socket paths fall inside it. A
 * Listener has to exist before RemoteMessagePort::create is called, because its constructor binds
 * and listens; its serve function then parses requests with readRequest and answers with bytes
 * built by frame.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "platform/foundation/MessagePort.h"
#include "platform/testing/MessagePortPeer.h"

namespace
{

using namespace std::chrono_literals;

// A message is 4 magic bytes, then kind, seq, id and payload length as 4-byte values in host byte
// order, then the payload at offset 20. Here kind 1 is a request and kind 2 a reply: frame(2, 5,
// 7, "pong") is 24 bytes long, with 5 at offset 8 and the length 4 at offset 16.
QByteArray frame(uint32_t kind, uint32_t seq, int32_t id, const QByteArray& payload)
{
    QByteArray out("QLMP");
    for (uint32_t v : {kind, seq, uint32_t(id), uint32_t(payload.size())})
        out.append(reinterpret_cast<const char*>(&v), 4);
    return out + payload;
}

// A port that takes one connection and hands it to the test's code on a thread.
class Listener
{
public:
    explicit Listener(const QString& name, std::function<void(int conn)> serve)
    {
        m_path = QFile::encodeName(RemoteMessagePort::socketPathForName(name));
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The path has to be shorter than sun_path; the zeroed addr supplies its closing null.
        std::memcpy(addr.sun_path, m_path.constData(), size_t(m_path.size()));
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        // Listening starts before the thread does, so a client can connect as soon as the
        // constructor returns: the kernel queues it until accept runs.
        listen(m_fd, 1);
        m_thread = std::thread([this, serve] {
            const int conn = accept(m_fd, nullptr, nullptr);
            serve(conn);
            close(conn);
        });
    }
    // The join returns only after a client has connected and serve has finished, so a test must
    // bring both about before the Listener leaves its scope.
    ~Listener()
    {
        m_thread.join();
        close(m_fd);
        unlink(m_path.constData());
    }

private:
    QByteArray m_path;
    int m_fd = -1;
    std::thread m_thread;
};

// Reads one request; returns its sequence number and the descriptors that came with it.
uint32_t readRequest(int conn, QByteArray* payload, std::vector<int>* fds = nullptr)
{
    QByteArray in;
    for (;;) {
        char buffer[65536];
        std::vector<int> received;
        const ssize_t n = peer::receiveWithDescriptors(conn, buffer, sizeof(buffer), &received);
        if (n <= 0)
            return 0;
        // Received descriptors belong to this process, so they are closed here when the caller
        // gave no vector to take them.
        for (int fd : received) {
            if (fds)
                fds->push_back(fd);
            else
                close(fd);
        }
        in.append(buffer, n);
        // The stream may deliver a request in pieces, so bytes pile up until the header and the
        // whole payload are there. Bytes after the first request are dropped with the buffer.
        if (in.size() >= 20) {
            uint32_t seq, length;
            std::memcpy(&seq, in.constData() + 8, 4);
            std::memcpy(&length, in.constData() + 16, 4);
            if (in.size() >= qsizetype(20 + length)) {
                *payload = in.mid(20, length);
                return seq;
            }
        }
    }
}

class MessagePort : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        chmod(QFile::encodeName(m_runtime.path()).constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        // bind does not create parent folders, so the port folder has to exist before a Listener
        // is built.
        QDir().mkpath(RemoteMessagePort::portDirectory());
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", m_oldRuntime); }

    QTemporaryDir m_runtime;
    QByteArray m_oldRuntime;
};

TEST_F(MessagePort, NamesStayInsideThePortFolder)
{
    for (const char* good : {"receiver", "com.example.viewer-1", "A_b.9"})
        EXPECT_TRUE(RemoteMessagePort::isValidName(QString::fromLatin1(good))) << good;
    // A refused name yields an empty path, not a cleaned-up one.
    for (const char* bad : {"", ".hidden", "..", "../x", "a/b", "a b", "ä"})
        EXPECT_TRUE(RemoteMessagePort::socketPathForName(QString::fromUtf8(bad)).isEmpty()) << bad;
    EXPECT_FALSE(RemoteMessagePort::isValidName(QString(65, QLatin1Char('a'))));
    EXPECT_EQ(RemoteMessagePort::socketPathForName(QStringLiteral("viewer")),
              m_runtime.path() + QStringLiteral("/com.quillonmedia.messageports/viewer"));

    Error error;
    EXPECT_EQ(RemoteMessagePort::create(QStringLiteral("nobody-listens"), &error), nullptr);
    EXPECT_FALSE(error.localizedDescription().isEmpty());
}

TEST_F(MessagePort, RequestCarriesDescriptorsAndSkipsWhatIsNoReply)
{
    std::string seen;
    Listener l(QStringLiteral("echo"), [&](int conn) {
        QByteArray payload;
        std::vector<int> fds;
        const uint32_t seq = readRequest(conn, &payload, &fds);
        char bytes[5] = {};
        // The descriptor shares its file offset with the sender's memfd, which stands at 4 after
        // the write; pread at offset 0 still finds the bytes, where a plain read would find the
        // end.
        if (fds.size() == 1 && pread(fds[0], bytes, 4, 0) == 4)
            seen = payload.toStdString() + "+" + bytes;
        for (int fd : fds)
            close(fd);
        // Four things precede the real answer: junk, a message of the wrong kind, a header whose
        // length field is all ones, and a reply to another sequence number. The client has to step
        // over each and return "pong".
        const QByteArray out = QByteArray("noise") + frame(1, seq, 7, "request?") +
                               frame(2, seq, 7, {}).left(16) + QByteArray(4, char(0xff)) +
                               frame(2, seq - 1, 7, "stale") + frame(2, seq, 7, "pong");
        (void)!send(conn, out.constData(), size_t(out.size()), MSG_NOSIGNAL);
    });
    const RemoteMessagePortRef port = RemoteMessagePort::create(QStringLiteral("echo"));
    ASSERT_TRUE(port);
    const int memfd = memfd_create("t", MFD_CLOEXEC);
    ASSERT_EQ(write(memfd, "surf", 4), 4);
    QByteArray reply;
    EXPECT_EQ(port->sendRequest(7, "ping", {memfd}, 1s, 1s, &reply), kMessagePortSuccess);
    EXPECT_EQ(reply, QByteArray("pong"));
    close(memfd);
    // The reply is read only after the peer has read the request.
    EXPECT_EQ(seen, "ping+surf");
}

TEST_F(MessagePort, TimeOutsAndAPeerThatLeaves)
{
    Listener l(QStringLiteral("slow"), [](int conn) {
        QByteArray payload;
        const uint32_t first = readRequest(conn, &payload);
        std::this_thread::sleep_for(150ms);
        // Too late for the first request: skipped by the second, which gets its own reply.
        const uint32_t second = readRequest(conn, &payload);
        const QByteArray out = frame(2, first, 0, "late") + frame(2, second, 0, "second");
        (void)!send(conn, out.constData(), size_t(out.size()), MSG_NOSIGNAL);
        readRequest(conn, &payload); // then leave without answering the third
    });
    const RemoteMessagePortRef port = RemoteMessagePort::create(QStringLiteral("slow"));
    ASSERT_TRUE(port);
    QByteArray reply;
    // The peer sleeps 150 ms against a wait of 50 ms. The whole request had gone out, so the port
    // stays usable, and the late reply is told apart by its sequence number.
    EXPECT_EQ(port->sendRequest(0, "1", {}, 1s, 50ms, &reply), kMessagePortReceiveTimeout);
    EXPECT_TRUE(port->isValid());
    EXPECT_EQ(port->sendRequest(0, "2", {}, 1s, 2s, &reply), kMessagePortSuccess);
    EXPECT_EQ(reply, QByteArray("second"));
    // The peer closes while this call waits, which makes the port invalid; the next call finds it
    // already invalid and gets the other code.
    EXPECT_EQ(port->sendRequest(0, "3", {}, 1s, 2s, &reply), kMessagePortBecameInvalidError);
    EXPECT_FALSE(port->isValid());
    EXPECT_EQ(port->sendRequest(0, "4", {}, 1s, 1s, &reply), kMessagePortIsInvalid);
}

TEST_F(MessagePort, SendTimesOutOnAPeerThatDoesNotRead)
{
    std::atomic<bool> done{false};
    Listener l(QStringLiteral("stuck"), [&](int) {
        while (!done)
            std::this_thread::sleep_for(10ms);
    });
    const RemoteMessagePortRef port = RemoteMessagePort::create(QStringLiteral("stuck"));
    ASSERT_TRUE(port);
    const QByteArray big(8 << 20, 'x'); // far more than a socket buffer holds
    EXPECT_EQ(port->sendRequest(0, big, {}, 100ms, 100ms), kMessagePortSendTimeout);
    // Half a message went out: the stream cannot carry another.
    EXPECT_FALSE(port->isValid());
    // Ends the serve loop; without it the Listener's destructor would wait in join for good.
    done = true;
}

} // namespace
