#include "control/web/QLNWebSocket.h"

#include <QRandomGenerator>
#include <algorithm>

namespace
{

constexpr uint8_t kFinBit = 0x80;
constexpr uint8_t kReservedBits = 0x70;
constexpr uint8_t kMaskBit = 0x80;

bool isControlFrame(unsigned type)
{
    return type >= 8;
}

} // namespace

QLNWebSocket::QLNWebSocket() = default;
QLNWebSocket::~QLNWebSocket() = default;

QByteArray QLNWebSocket::frameWithPayload(const QByteArray& payload, unsigned frameType, bool mask,
                                          uint32_t maskKey)
{
    QByteArray frame;
    frame.reserve(payload.size() + 14);
    uint8_t first = 0x81;
    if (frameType == Ping || frameType == Pong || frameType == Close)
        first = uint8_t(kFinBit | frameType);
    frame.append(char(first));
    const uint8_t maskBit = mask ? kMaskBit : 0;
    const uint64_t length = uint64_t(payload.size());
    if (length <= 125) {
        frame.append(char(maskBit | uint8_t(length)));
    } else if (length <= 65535) {
        frame.append(char(maskBit | 126));
        frame.append(char(length >> 8));
        frame.append(char(length & 0xff));
    } else {
        frame.append(char(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((length >> shift) & 0xff));
    }
    if (!mask) {
        frame.append(payload);
        return frame;
    }
    const uint8_t key[4] = {uint8_t(maskKey >> 24), uint8_t(maskKey >> 16), uint8_t(maskKey >> 8),
                            uint8_t(maskKey)};
    frame.append(reinterpret_cast<const char*>(key), 4);
    const qsizetype start = frame.size();
    frame.append(payload);
    char* p = frame.data() + start;
    for (qsizetype i = 0; i < payload.size(); ++i)
        p[i] = char(uint8_t(p[i]) ^ key[i % 4]);
    return frame;
}

QByteArray QLNWebSocket::closeFrame(uint16_t code, bool mask, uint32_t maskKey)
{
    const char payload[2] = {char(code >> 8), char(code & 0xff)};
    return frameWithPayload(QByteArray(payload, 2), Close, mask, maskKey);
}

void QLNWebSocket::sendData(const QByteArray& data)
{
    sendData(data, Text);
}

void QLNWebSocket::sendData(const QByteArray& data, unsigned frameType)
{
    if (m_closeSent.load())
        return;
    if (frameType != Ping && frameType != Pong)
        frameType = Text;
    writeFrameBytes(
        frameWithPayload(data, frameType, m_useMask, m_useMask ? QRandomGenerator::global()->generate() : 0));
}

void QLNWebSocket::handleReceivedData(const QByteArray&) {}

void QLNWebSocket::closeWithCode(uint16_t code)
{
    m_stopped = true;
    if (!m_closeSent.exchange(true))
        writeFrameBytes(closeFrame(code, m_useMask, m_useMask ? QRandomGenerator::global()->generate() : 0));
    disconnectAfterWriting();
}

void QLNWebSocket::resetFrameReader()
{
    m_stopped = false;
    m_closeSent.store(false);
    m_payload.clear();
    nextFrame();
}

void QLNWebSocket::nextFrame()
{
    m_step = Step::FirstByte;
    m_wanted = 1;
    m_partial.clear();
    m_payloadLength = 0;
    m_hasMask = false;
}

void QLNWebSocket::readFrameBytes(const char* data, qsizetype size)
{
    qsizetype offset = 0;
    while (offset < size && !m_stopped) {
        if (m_step == Step::Payload) {
            // The payload goes straight into its buffer, however it is cut into reads.
            const qsizetype take = std::min<qsizetype>(size - offset, m_wanted - m_payload.size());
            m_payload.append(data + offset, take);
            offset += take;
            if (m_payload.size() == m_wanted)
                payloadKnown();
            continue;
        }
        const qsizetype take = std::min<qsizetype>(size - offset, m_wanted - m_partial.size());
        m_partial.append(data + offset, take);
        offset += take;
        if (m_partial.size() < m_wanted)
            break;
        const QByteArray bytes = std::exchange(m_partial, QByteArray());
        switch (m_step) {
        case Step::FirstByte:
        case Step::SecondByte:
            takeHeaderByte(uint8_t(bytes[0]));
            break;
        case Step::ExtendedLength: {
            uint64_t length = 0;
            for (char c : bytes)
                length = (length << 8) | uint8_t(c);
            // RFC 6455 5.2: the most significant bit of the 64-bit form is 0.
            if (bytes.size() == 8 && (length >> 63)) {
                closeWithCode(ProtocolError);
                return;
            }
            m_payloadLength = length;
            lengthKnown();
            break;
        }
        case Step::Mask:
            std::copy(bytes.begin(), bytes.end(), m_payloadMask.begin());
            m_step = Step::Payload;
            m_wanted = qsizetype(m_payloadLength);
            m_payload.clear();
            if (m_payloadLength == 0)
                payloadKnown();
            else
                m_payload.reserve(std::min<qsizetype>(m_wanted, 65536));
            break;
        case Step::Payload:
            break;
        }
    }
}

void QLNWebSocket::takeHeaderByte(uint8_t byte)
{
    if (m_step == Step::FirstByte) {
        m_fin = byte & kFinBit;
        m_frameType = byte & 0x0f;
        if (byte & kReservedBits) {
            closeWithCode(ProtocolError);
            return;
        }
        switch (m_frameType) {
        case Text:
            if (!m_fin) {
                closeWithCode(UnsupportedData); // fragmented messages are not read
                return;
            }
            break;
        case Ping:
        case Pong:
        case Close:
            if (!m_fin) {
                closeWithCode(ProtocolError); // control frames are never fragmented
                return;
            }
            break;
        case Continuation:
        case Binary:
            closeWithCode(UnsupportedData);
            return;
        default:
            closeWithCode(ProtocolError);
            return;
        }
        if (m_frameType == Pong)
            m_receivedPong.store(true);
        m_step = Step::SecondByte;
        m_wanted = 1;
        return;
    }
    m_hasMask = byte & kMaskBit;
    if (m_hasMask != m_expectsMaskedFrames) {
        closeWithCode(ProtocolError);
        return;
    }
    const uint8_t length = byte & 0x7f;
    if (isControlFrame(m_frameType) && length > 125) {
        closeWithCode(ProtocolError);
        return;
    }
    if (length == 126 || length == 127) {
        m_step = Step::ExtendedLength;
        m_wanted = length == 126 ? 2 : 8;
        return;
    }
    m_payloadLength = length;
    lengthKnown();
}

void QLNWebSocket::lengthKnown()
{
    if (m_payloadLength > kMaximumMessageBytes) {
        closeWithCode(MessageTooBig);
        return;
    }
    if (m_hasMask) {
        m_step = Step::Mask;
        m_wanted = 4;
        return;
    }
    m_step = Step::Payload;
    m_wanted = qsizetype(m_payloadLength);
    m_payload.clear();
    if (m_payloadLength == 0)
        payloadKnown();
    else
        m_payload.reserve(std::min<qsizetype>(m_wanted, 65536));
}

void QLNWebSocket::payloadKnown()
{
    if (m_hasMask) {
        char* p = m_payload.data();
        for (qsizetype i = 0; i < m_payload.size(); ++i)
            p[i] = char(uint8_t(p[i]) ^ m_payloadMask[size_t(i % 4)]);
    }
    frameComplete();
}

void QLNWebSocket::frameComplete()
{
    QByteArray payload = std::exchange(m_payload, QByteArray());
    const unsigned type = m_frameType;
    nextFrame();
    switch (type) {
    case Ping:
        sendData(payload, Pong);
        break;
    case Text:
        handleReceivedData(payload);
        break;
    case Close: {
        // The peer's code comes back; a close without one gets none, a one-byte body or a code
        // that may not be sent is a protocol error.
        m_stopped = true;
        if (payload.size() == 1) {
            closeWithCode(ProtocolError);
            break;
        }
        if (payload.isEmpty()) {
            if (!m_closeSent.exchange(true))
                writeFrameBytes(frameWithPayload(QByteArray(), Close, m_useMask,
                                                 m_useMask ? QRandomGenerator::global()->generate() : 0));
            disconnectAfterWriting();
            break;
        }
        const uint16_t code = uint16_t((uint8_t(payload[0]) << 8) | uint8_t(payload[1]));
        const bool valid = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
                           (code >= 3000 && code <= 4999);
        closeWithCode(valid ? code : uint16_t(ProtocolError));
        break;
    }
    default:
        break;
    }
}
