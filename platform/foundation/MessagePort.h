#pragma once
// Message ports between processes of one user: the receiving process names a port and listens on
// a Unix-domain stream socket
//
//   $XDG_RUNTIME_DIR/com.quillonmedia.messageports/<name>
//
// (the folder mode 0700, made by whoever needs it first; a name is 1 to 64 characters of
// A-Z a-z 0-9 . _ - and does not start with "."). A sender connects once and then sends requests,
// each answered by one reply, over that connection.
//
// Wire format (integers little-endian):
//
//   offset  size  field
//   0       4     magic "QLMP"
//   4       4     kind: 1 request, 2 reply
//   8       4     sequence number: a request's own, echoed by its reply
//   12      4     message identifier (signed), echoed by the reply
//   16      4     payload length n (at most kMaximumPayload)
//   20      n     payload
//
// File descriptors that travel with a request are attached (SCM_RIGHTS) to the message's first
// byte; the receiver owns and closes them. A reply may be empty. The sender reads only replies:
// bytes that are no reply header, replies to an earlier request (one that timed out) and replies
// whose length is over the limit are skipped.
#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/foundation/Error.h"

// The platform's result codes of a send.
enum MessagePortResult : int32_t {
    kMessagePortSuccess = 0,
    kMessagePortSendTimeout = -1,
    kMessagePortReceiveTimeout = -2,
    kMessagePortIsInvalid = -3,
    kMessagePortTransportError = -4,
    kMessagePortBecameInvalidError = -5,
};

class RemoteMessagePort
{
public:
    static constexpr uint32_t kMaximumPayload = 16u << 20;
    static constexpr size_t kHeaderSize = 20;
    static constexpr uint32_t kKindRequest = 1;
    static constexpr uint32_t kKindReply = 2;

    // The folder of the sockets (not created here) and one port's socket path; empty for a name
    // that is not allowed, so an outside name can never point elsewhere.
    static QString portDirectory();
    static QString socketPathForName(const QString& name);
    static bool isValidName(const QString& name);

    // Connected to the named port; null (with an error) when no process listens there.
    static std::shared_ptr<RemoteMessagePort> create(const QString& name, Error* error = nullptr);

    ~RemoteMessagePort();
    RemoteMessagePort(const RemoteMessagePort&) = delete;
    RemoteMessagePort& operator=(const RemoteMessagePort&) = delete;

    const QString& name() const { return m_name; }
    // False once the connection broke; every later send answers kMessagePortIsInvalid.
    bool isValid() const { return m_fd >= 0; }
    void invalidate();

    // One request and its reply, from one thread at a time. The send time-out bounds writing the
    // message; the reply time-out bounds waiting for its reply. A peer that closed or reset the
    // connection makes the port invalid (kMessagePortBecameInvalidError); so does a send that
    // timed out part-way, since the stream can no longer be framed.
    int32_t sendRequest(int32_t messageID, const QByteArray& data, const std::vector<int>& fileDescriptors,
                        std::chrono::milliseconds sendTimeout, std::chrono::milliseconds replyTimeout,
                        QByteArray* reply = nullptr);

private:
    RemoteMessagePort(QString name, int fd) : m_name(std::move(name)), m_fd(fd) {}
    int32_t waitForReply(uint32_t sequence, std::chrono::steady_clock::time_point deadline,
                         QByteArray* reply);

    const QString m_name;
    int m_fd = -1;
    uint32_t m_sequence = 0;
    QByteArray m_input; // bytes read but not yet consumed
};

using RemoteMessagePortRef = std::shared_ptr<RemoteMessagePort>;
