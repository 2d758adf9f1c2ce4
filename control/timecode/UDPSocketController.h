#pragma once
// Receives the datagrams of one local UDP port on a thread of its own and hands each (at most
// 1024 bytes) with its sender's IPv4 address to the delegate, on that thread. stop() closes the
// socket and ends the thread, so that the port is free again when it returns and no delegate
// call follows it.
#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

class UDPSocketControllerDelegate
{
public:
    virtual ~UDPSocketControllerDelegate() = default;
    virtual void udpSocketReceivedPacket(const QByteArray& data) = 0;
};

class UDPSocketController
{
public:
    static constexpr int kMaximumDatagramSize = 1024;

    // Starts the receive thread, which binds every local address on the port; returns once the
    // bind has been tried.
    explicit UDPSocketController(int32_t portNumber);
    ~UDPSocketController();
    UDPSocketController(const UDPSocketController&) = delete;
    UDPSocketController& operator=(const UDPSocketController&) = delete;

    int32_t portNumber() const { return m_portNumber; }
    bool isBound() const { return m_bound; }
    // The IPv4 address (host order) of the latest datagram's sender, 0 before any.
    uint32_t currentSenderAddress() const { return m_currentSenderAddress; }
    static QString dottedQuad(uint32_t address);
    void setDelegate(UDPSocketControllerDelegate* delegate);
    UDPSocketControllerDelegate* delegate() const;
    void receivedUDPPacket(const QByteArray& data, uint32_t fromAddress);
    void stop();

private:
    void runSocketThread(int fd);

    std::atomic<uint32_t> m_currentSenderAddress{0};
    mutable std::mutex m_delegateLock; // held while the delegate is called
    UDPSocketControllerDelegate* m_delegate = nullptr;
    std::thread m_socketThread;
    std::atomic<bool> m_cancelled{false};
    bool m_bound = false;
    int m_fd = -1;
    int32_t m_portNumber = 0;
};
