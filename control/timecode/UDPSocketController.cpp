/*
 * Binds a UDP port on construction and runs one thread that polls it and hands each datagram to
 * the delegate. stop() detaches the delegate, raises the cancel flag, joins the thread and closes
 * the socket, in that order. An object that has been stopped cannot be started again.
 */
#include "control/timecode/UDPSocketController.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

UDPSocketController::UDPSocketController(int32_t portNumber) : m_portNumber(portNumber)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(uint16_t(portNumber));
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            m_fd = fd;
            m_bound = true;
        } else {
            std::fprintf(stderr, "Could not bind to UDP socket (err = %i)\n", errno);
            ::close(fd);
        }
    } else {
        std::fprintf(stderr, "Could not bind to UDP socket (err = %i)\n", errno);
    }
    // A failed bind leaves no thread and m_fd unset, and stop() copes with both.
    if (m_bound)
        m_socketThread = std::thread([this, fd = m_fd] { runSocketThread(fd); });
}

UDPSocketController::~UDPSocketController()
{
    stop();
}

// Expects host byte order, as ntohl gives it, with the first number in the top byte.
QString UDPSocketController::dottedQuad(uint32_t address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

void UDPSocketController::setDelegate(UDPSocketControllerDelegate* delegate)
{
    std::lock_guard g(m_delegateLock);
    m_delegate = delegate;
}

UDPSocketControllerDelegate* UDPSocketController::delegate() const
{
    std::lock_guard g(m_delegateLock);
    return m_delegate;
}

void UDPSocketController::receivedUDPPacket(const QByteArray& data, uint32_t fromAddress)
{
    // Stored before the call, because the delegate asks for the sender while handling the packet.
    m_currentSenderAddress = fromAddress;
    // Held during the call, so setDelegate(nullptr) returns only once a running callback is done.
    // The callback must not call setDelegate(), delegate() or stop().
    std::lock_guard g(m_delegateLock);
    if (m_delegate)
        m_delegate->udpSocketReceivedPacket(data);
}

void UDPSocketController::runSocketThread(int fd)
{
    char buffer[kMaximumDatagramSize];
    while (!m_cancelled.load(std::memory_order_acquire)) {
        pollfd p{fd, POLLIN, 0};
        // The wait bounds how long stop() takes.
        const int ready = ::poll(&p, 1, 70);
        // A timeout or an interrupted wait simply leads back to the cancel test.
        if (ready <= 0 || !(p.revents & POLLIN))
            continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // Poll may report a datagram that is then discarded; without MSG_DONTWAIT the read could
        // block and stall stop().
        const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0 || m_cancelled.load(std::memory_order_acquire))
            continue;
        receivedUDPPacket(QByteArray(buffer, int(n)), ntohl(from.sin_addr.s_addr));
    }
}

void UDPSocketController::stop()
{
    setDelegate(nullptr);
    m_cancelled.store(true, std::memory_order_release);
    if (m_socketThread.joinable())
        m_socketThread.join();
    // Closed after the join, so the thread never polls a descriptor number that has been reused.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}
