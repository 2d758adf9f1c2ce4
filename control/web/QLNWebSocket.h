#pragma once
// A WebSocket (RFC 6455, version 13) without its transport: writes frames and reads them from the
// bytes its subclass hands over, one frame at a time. The server side (QLNServerWebSocket) and
// the client side (QLNClientWebSocket) give it their sockets.
//
// Frames read: single-frame text messages, pings, pongs and closes. A close is answered with a
// close carrying the same code before the connection ends. A message longer than
// kMaximumMessageBytes closes with 1009; a frame with reserved bits, a reserved opcode, a control
// frame that is fragmented or longer than 125 bytes, or a frame masked the wrong way for its side
// (clients must mask, servers must not) closes with 1002; binary and fragmented messages, which
// nothing here reads, close with 1003. After a close has been sent nothing more is read or sent.
//
// Thread contract: the reader runs on the subclass's socket queue; sendData may be called from
// any thread (the subclass queues the bytes).
#include <QByteArray>
#include <array>
#include <atomic>
#include <cstdint>

class QLNWebSocket
{
public:
    enum FrameType : unsigned {
        Continuation = 0,
        Text = 1,
        Binary = 2,
        Close = 8,
        Ping = 9,
        Pong = 10,
    };
    enum CloseCode : uint16_t {
        NormalClosure = 1000,
        GoingAway = 1001,
        ProtocolError = 1002,
        UnsupportedData = 1003,
        MessageTooBig = 1009,
    };
    // The longest message read; the frame announcing more closes the connection.
    static constexpr uint64_t kMaximumMessageBytes = 1 << 20;
    // The most either side holds for a peer that does not read; past it the connection is dropped.
    static constexpr qsizetype kMaximumQueuedBytes = 4 << 20;

    QLNWebSocket();
    virtual ~QLNWebSocket();
    QLNWebSocket(const QLNWebSocket&) = delete;
    QLNWebSocket& operator=(const QLNWebSocket&) = delete;

    // One text frame.
    void sendData(const QByteArray& data);
    // One frame of that type: 9 and 10 as ping and pong, any other type as text.
    void sendData(const QByteArray& data, unsigned frameType);
    // A frame as sendData writes it; maskKey is used when mask is set.
    static QByteArray frameWithPayload(const QByteArray& payload, unsigned frameType, bool mask,
                                       uint32_t maskKey = 0);
    // A close frame with its code (and no reason).
    static QByteArray closeFrame(uint16_t code, bool mask, uint32_t maskKey = 0);

    // The payload of a received text frame; nothing here.
    virtual void handleReceivedData(const QByteArray& payload);

    bool useMask() const { return m_useMask; }
    bool receivedPong() const { return m_receivedPong.load(); }
    void setReceivedPong(bool received) { m_receivedPong.store(received); }
    // Whether a close frame went out (sent by us or in answer to the peer's).
    bool closeSent() const { return m_closeSent.load(); }

protected:
    // The transport. writeFrameBytes queues bytes for the socket (any thread);
    // disconnectAfterWriting ends the connection once what is queued is written.
    virtual void writeFrameBytes(QByteArray bytes) = 0;
    virtual void disconnectAfterWriting() = 0;

    // The frame reader, on the socket queue: takes bytes as they arrive.
    void readFrameBytes(const char* data, qsizetype size);
    void readFrameBytes(const QByteArray& bytes) { readFrameBytes(bytes.constData(), bytes.size()); }
    // Starts the reader afresh at a frame's first byte (a new connection).
    void resetFrameReader();
    // Sends a close frame with the code (once) and ends the connection.
    void closeWithCode(uint16_t code);

    bool m_useMask = false;             // frames written are masked (the client side)
    bool m_expectsMaskedFrames = false; // frames read must be masked (the server side)

private:
    enum class Step { FirstByte, SecondByte, ExtendedLength, Mask, Payload };
    void takeHeaderByte(uint8_t byte);
    void lengthKnown();
    void payloadKnown();
    void frameComplete();
    void nextFrame();

    // The frame being read.
    Step m_step = Step::FirstByte;
    uint64_t m_payloadLength = 0;
    unsigned m_frameType = 0;
    bool m_fin = false;
    bool m_hasMask = false;
    std::array<uint8_t, 4> m_payloadMask{};
    QByteArray m_partial; // the bytes of the current step so far
    qsizetype m_wanted = 1;
    QByteArray m_payload;

    std::atomic<bool> m_receivedPong{false};
    std::atomic<bool> m_closeSent{false};
    bool m_stopped = false; // nothing more is read
};
