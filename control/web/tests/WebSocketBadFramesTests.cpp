// Mutated client frames against the server web socket (run under the address sanitizer too):
// no crash, every close carries a code the frame explains, and what the server holds stays
// bounded, also for a client that sends pings and never reads their pongs.
#include "WebSocketTestSupport.h"

#include <QFile>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <thread>

using namespace webtest;

namespace
{

// Resident memory of this process in KiB.
long residentKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

QByteArray maskedFrame(std::mt19937& random, unsigned opcode, qsizetype length)
{
    QByteArray payload(length, 0);
    for (char& c : payload)
        c = char(random() & 0xff);
    QByteArray frame = QLNWebSocket::frameWithPayload(payload, QLNWebSocket::Text, true, uint32_t(random()));
    frame[0] = char(0x80 | opcode);
    return frame;
}

// One of the valid frames a client sends, then changed: a bit flipped in the head, a length
// byte replaced, the mask bit cleared, reserved bits set, the opcode replaced, or cut short.
QByteArray mutatedFrame(std::mt19937& random)
{
    static const unsigned opcodes[] = {1, 9, 10, 8};
    static const qsizetype lengths[] = {0, 2, 5, 125, 126, 1000, 65536, 70000};
    const unsigned opcode = opcodes[random() % 4];
    qsizetype length = lengths[random() % 8];
    if (opcode >= 8)
        length = std::min<qsizetype>(length, 125);
    QByteArray frame = maskedFrame(random, opcode, length);
    const qsizetype head = frame.size() - length;
    switch (random() % 7) {
    case 0: {
        const qsizetype at = qsizetype(random() % head);
        frame[at] = char(frame[at] ^ char(1 << (random() % 8)));
        break;
    }
    case 1:
        frame[1 + qsizetype(random() % std::min<qsizetype>(head - 1, 9))] = char(random() & 0xff);
        break;
    case 2:
        frame[1] = char(frame[1] & 0x7f);
        break;
    case 3:
        frame[0] = char(frame[0] | char(0x10 << (random() % 3)));
        break;
    case 4:
        frame[0] = char((frame[0] & 0xf0) | char(random() % 16));
        break;
    case 5:
        frame.truncate(qsizetype(random() % frame.size()));
        break;
    default:
        break; // left valid
    }
    return frame;
}

} // namespace

TEST(WebSocketBadFrames, TenThousandMutatedFramesCloseWithAKnownCode)
{
    ChannelServer server;
    ASSERT_GT(server.port, 0);
    std::mt19937 random(20261228);
    const long before = residentKiB();
    constexpr int kFrames = 10000, kPerConnection = 10;
    int closes = 0;
    std::map<int, int> codes;
    for (int sent = 0; sent < kFrames; sent += kPerConnection) {
        RawWebSocket ws(server.port);
        ASSERT_EQ(ws.upgrade(kActivity), 101);
        QByteArray bytes;
        for (int i = 0; i < kPerConnection; ++i)
            bytes += mutatedFrame(random);
        ws.sendRaw(bytes);
        // Our end: the server sees the end of the stream after the frames, whatever they said.
        ::shutdown(ws.fd(), SHUT_WR);
        for (;;) {
            const RawWebSocket::Frame f = ws.readFrame(std::chrono::seconds(20));
            if (f.opcode < 0)
                break;
            ASSERT_TRUE(f.opcode == 8 || f.opcode == 10) << "opcode " << f.opcode;
            ASSERT_FALSE(f.masked);
            if (f.opcode == 8) {
                ++closes;
                ++codes[closeCodeOf(f)];
            }
        }
        ASSERT_TRUE(ws.closedByServer(std::chrono::seconds(20))) << "frames from " << sent;
    }
    ASSERT_TRUE(pump([&] { return server.sockets() == 0; }, std::chrono::seconds(30)));
    // Most connections end on a refused frame; each close names why.
    EXPECT_GT(closes, kFrames / kPerConnection / 2);
    for (const auto& [code, count] : codes) {
        SCOPED_TRACE(code);
        const bool known = code == 0 || code == 1002 || code == 1003 || code == 1009 ||
                           (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
                           (code >= 3000 && code <= 4999);
        EXPECT_TRUE(known) << count;
    }
    EXPECT_GT(codes[1002], 0);
    EXPECT_GT(codes[1009], 0);
    // Nothing of the connections is kept: well under one 1 MiB message per connection. (The
    // address sanitizer keeps freed memory in quarantine, so its builds do not count.)
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(residentKiB() - before, 64 * 1024);
#else
    (void)before;
#endif
}

TEST(WebSocketBadFrames, AClientThatNeverReadsItsPongsIsDropped)
{
    ChannelServer server;
    RawWebSocket ws(server.port);
    ASSERT_EQ(ws.upgrade(kActivity), 101);
    ASSERT_TRUE(pump([&] { return server.sockets() == 1; }));
    const int small = 4096;
    ::setsockopt(ws.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::mt19937 random(7);
    QByteArray pings;
    for (int i = 0; i < 1000; ++i)
        pings += maskedFrame(random, QLNWebSocket::Ping, 125);
    // About 130 KB of pongs per round: the server holds at most 4 MiB of them for this client.
    std::atomic<bool> stop{false};
    std::atomic<qint64> sent{0};
    std::thread sender([&] {
        while (!stop && sendAll(ws.fd(), pings))
            sent += pings.size();
    });
    const bool dropped = pump([&] { return server.sockets() == 0; }, std::chrono::seconds(60));
    stop = true;
    ::shutdown(ws.fd(), SHUT_RDWR);
    sender.join();
    EXPECT_TRUE(dropped) << sent.load() << " bytes of pings sent";
}
