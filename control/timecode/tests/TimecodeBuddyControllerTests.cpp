/*
 * Feeds a timecode receiver hand-built 16-byte packets and checks the origin it derives, meaning
 * the clock time at which the timecode would have read zero. Most tests call receivePacket
 * directly with a chosen sender address and arrival time, so no socket or real clock is involved
 * and the expected origins can be worked out by hand. The remaining tests start Python processes
 * as UDP senders or TCP responders on loopback ports. TCP events come through the Qt event loop of
 * the thread that opened the connection, so those tests must pump it before looking for a delegate
 * call or a logged close.
 */
#include "control/timecode/TCPSocketController.h"
#include "control/timecode/TimecodeBuddyController.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{

constexpr uint32_t kDevice = 0x0A000005; // 10.0.0.5
constexpr uint32_t kOther = 0x0A000009;  // 10.0.0.9

// Packs a two-digit decimal into one byte, tens in the high nibble and units in the low one: 34
// gives 0x34. Values from 0 to 99 fit; range checks on hours or frames are left to the receiver,
// which lets tests build bad times such as hour 24.
uint8_t bcd(int v)
{
    return uint8_t(((v / 10) << 4) | (v % 10));
}

// Builds a packet with a correct checksum. Byte 0 carries the mode in its low nibble and the
// stopped flag as 0x10, bytes 1 to 4 hold frame, second, minute and hour in BCD, and bytes 5 to 14
// stay zero. Mode 3 at 01:02:03:04 gives 03 04 03 02 01, so the last byte is 0x0D.
QByteArray packet(int mode, int h, int m, int s, int f, bool stopped = false)
{
    QByteArray p(16, '\0');
    p[0] = char((mode & 0x0F) | (stopped ? 0x10 : 0));
    p[1] = char(bcd(f));
    p[2] = char(bcd(s));
    p[3] = char(bcd(m));
    p[4] = char(bcd(h));
    uint8_t sum = 0;
    // The sum is cut to eight bits at each step, so it wraps modulo 256. Byte 15 is left out
    // because it holds the result.
    for (int i = 0; i < 15; ++i)
        sum = uint8_t(sum + uint8_t(p[i]));
    p[15] = char(sum);
    return p;
}

// Recomputes byte 15 after a test has edited a packet. Without it the receiver would refuse the
// packet for its checksum and the edited field would never be examined. The argument is a copy, so
// the caller's packet is unchanged; it must hold at least 16 bytes.
QByteArray withChecksum(QByteArray p)
{
    uint8_t sum = 0;
    for (int i = 0; i < 15; ++i)
        sum = uint8_t(sum + uint8_t(p[i]));
    p[15] = char(sum);
    return p;
}

// Waits on a condition with a generous deadline.
template <typename F> bool eventually(F condition, double seconds = 10)
{
    // The steady clock keeps the deadline unaffected by changes to the system time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        // The wait sleeps and does not run the Qt event loop, so it suits conditions that another
        // thread makes true. Waits on queued main-thread events need processEvents instead.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check after the deadline, so a condition that became true during the final sleep
    // still counts.
    return condition();
}

// Binds a UDP socket to loopback with port 0, which makes the kernel choose a port, and reads the
// choice back with getsockname. The socket is closed before returning so that the code under test
// can bind the port itself.
int freeUdpPort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // getsockname takes the buffer size in this variable and writes back the address size, so it
    // has to be initialised.
    socklen_t l = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Sends one datagram from a short-lived socket to the loopback port. A caller has to wait for the
// receiver, because returning from here says nothing about arrival.
void sendTo(int port, const QByteArray& data)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    ::sendto(fd, data.constData(), size_t(data.size()), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(fd);
}

// Collects the system log lines in a list while a test runs. The sink is static to the controller
// class, so it is swapped in before each test and the earlier one put back afterwards; otherwise
// later tests would call a lambda holding a dead fixture.
class Buddy : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_previousSink = TimecodeBuddyController::setSystemLogSink([this](const QString& line) {
            // Lines can be logged from a thread other than the test's, so both the append and the
            // read in log() take the lock.
            std::lock_guard g(m_logLock);
            m_log << line;
        });
    }
    void TearDown() override { TimecodeBuddyController::setSystemLogSink(std::move(m_previousSink)); }
    // Returns a copy taken under the lock, so a test can search it while more lines arrive. Each
    // call is a fresh snapshot, which is why polling loops call it again.
    QStringList log()
    {
        std::lock_guard g(m_logLock);
        return m_log;
    }

    // Declared before the log members, so it is destroyed after them. That order works because
    // TearDown has by then restored the earlier sink, and a line logged during destruction no
    // longer touches the list.
    TimecodeBuddyController source;

private:
    std::mutex m_logLock;
    QStringList m_log;
    TimecodeBuddyController::SystemLogSink m_previousSink;
};

} // namespace

// Covers the state before the first packet: 25 non-drop is reported as a default rate while the
// mode is still kNoMode, and timecode requests come back empty instead of counting from zero.
TEST_F(Buddy, DefaultsSettingsAndDescription)
{
    EXPECT_EQ(source.sourceType(), QLNTimecodeSource::TimecodeBuddy);
    EXPECT_EQ(source.tcpPortNumber(), 420);
    EXPECT_EQ(source.udpPortNumber(), 4200);
    EXPECT_EQ(source.frameRateMode(), TimecodeBuddyController::kNoMode);
    EXPECT_DOUBLE_EQ(source.framesPerSecond(), 25.0);
    EXPECT_FALSE(source.dropFrame());
    EXPECT_EQ(source.userDescription(),
              QStringLiteral("Timecode Buddy ip:'' tcp port:420 udp port:4200 (fps:25.00 Non drop frame)"));
    // No packet yet: no timecode.
    EXPECT_FALSE(source.timecodeWithFramesPerSecond(25, false, 1000, 1));
    EXPECT_FALSE(source.timecodeForTimeStamp(1000));

    auto built =
        QLNTimecodeSource::timecodeSourceFromDictionary({{TimecodeSettingsGlobalTimecodeSourceTypeKey, 2},
                                                         {TimeCodeBuddyUDPPortNumberKey, 5000},
                                                         {TimeCodeBuddyTCPPortNumberKey, 421}});
    // The factory returns the base type, so the cast proves that type 2 chose this class. The
    // ports differ from the defaults of 420 and 4200 to show that they were read from the
    // dictionary.
    auto* buddy = dynamic_cast<TimecodeBuddyController*>(built.get());
    ASSERT_NE(buddy, nullptr);
    EXPECT_EQ(buddy->udpPortNumber(), 5000);
    EXPECT_EQ(buddy->tcpPortNumber(), 421);
    EXPECT_EQ(buddy->settingsDictionary().value(TimeCodeBuddyUDPPortNumberKey).toInt(), 5000);

    // Port 0 is refused by start() and not passed on as a request for a free port.
    TimecodeBuddyController zero;
    zero.setUdpPortNumber(0);
    EXPECT_FALSE(zero.start());
}

// Sends midnight in each mode at time 100 and reads back the rate, the drop flag and the elapsed
// time one second later. A new controller per case keeps the settling state of one mode out of the
// next.
TEST_F(Buddy, ModesGiveRateDropFrameAndLatency)
{
    struct Case {
        int mode;
        double rate;
        bool drop;
        double elapsedAfterOneSecond; // seconds of timecode one second after 00:00:00 arrived
    };
    // Some modes add a fixed number of frames as latency when the time is read. Mode 0 adds 10
    // frames at 25, so one second after midnight reads 1.4 s; mode 2 adds 9 at 24, giving 1.375 s.
    // Mode 6 instead runs slow by 1000/1001, and modes 7 and 15 fall back to 25 non-drop.
    const Case cases[] = {
        {0, 25, false, 1 + 10 / 25.0},
        {1, 24000.0 / 1001, false, 1},
        {2, 24, false, 1 + 9 / 24.0},
        {3, 30000.0 / 1001, false, 1},
        {4, 30000.0 / 1001, true, 1 + 8 / (30000.0 / 1001)},
        {5, 30, false, 1 + 10 / 30.0},
        {6, 30, true, 1000.0 / 1001},
        {7, 25, false, 1},
        {15, 25, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        TimecodeBuddyController s;
        s.receivePacket(packet(c.mode, 0, 0, 0, 0), kDevice, 100.0);
        EXPECT_EQ(s.frameRateMode(), uint64_t(c.mode));
        EXPECT_NEAR(s.framesPerSecond(), c.rate, 1e-9);
        EXPECT_EQ(s.dropFrame(), c.drop);
        // The label is zero, so the origin equals the arrival time in all modes. The latency is
        // therefore applied on reading and is not part of the stored origin.
        EXPECT_NEAR(s.startTime(), 100.0, 1e-9);
        EXPECT_NEAR(*s.elapsedTimeAtTime(101.0), c.elapsedAfterOneSecond, 1e-9);
    }
}

// One good packet sets the origin, then six malformed ones arrive a second later. The malformed
// ones carry a later label, so an accepted one would show in the counter as well as in the origin.
TEST_F(Buddy, PacketsSetAndKeepTheOrigin)
{
    // The 0x93 packet: mode 3 (29.97 non-drop), stopped, 01:02:03:04.
    QByteArray p = packet(3, 1, 2, 3, 4);
    // 0x93 is 0x80, 0x10 and 3 together. The expectations below show that the top bit changes
    // neither the mode nor the stopped flag. Replacing this byte spoils the checksum, hence the
    // recomputation that follows.
    p[0] = char(0x93);
    p = withChecksum(p);
    source.receivePacket(p, kDevice, 10000.0);
    EXPECT_TRUE(source.stopped());
    EXPECT_EQ(source.frameRateMode(), 3u);
    EXPECT_EQ(source.ipAddress(), QStringLiteral("10.0.0.5"));
    const double fps = 30000.0 / 1001;
    // In mode 3 the frames count towards the label: 3723 s times 30 plus 4 is 111694 frames, and
    // at 30000/1001 a second that is about 3726.857 s. The origin is therefore near 6273.143.
    const double labelSeconds = (3723.0 * 30 + 4) / fps;
    EXPECT_NEAR(source.startTime(), 10000.0 - labelSeconds, 1e-6);
    EXPECT_TRUE(log().contains(QStringLiteral("TCBuddy detected at address: 10.0.0.5")));

    // Wrong checksum, wrong length and the 0x15 packet with a bad digit change nothing.
    const double origin = source.startTime();
    QByteArray bad = packet(3, 1, 2, 4, 4);
    bad[15] = char(uint8_t(bad[15]) + 1);
    source.receivePacket(bad, kDevice, 10001.0);
    source.receivePacket(packet(3, 1, 2, 4, 4).left(15), kDevice, 10001.0);
    source.receivePacket(packet(3, 1, 2, 4, 4) + QByteArray(1, '\0'), kDevice, 10001.0);
    // 0x1A has a low digit of ten, which is not decimal. The checksum is made right again so that
    // the digit check is what refuses it.
    QByteArray badDigit = packet(3, 1, 2, 4, 4);
    badDigit[1] = char(0x1A);
    source.receivePacket(withChecksum(badDigit), kDevice, 10001.0);
    // 0x25 is valid BCD, so this packet passes the digit check and must fail on the range of the
    // hour.
    QByteArray outOfRange = packet(3, 1, 2, 4, 4);
    outOfRange[4] = char(0x25); // hour 25
    source.receivePacket(withChecksum(outOfRange), kDevice, 10001.0);
    // The frame limit depends on the mode carried by the same packet: 25 is too high at 25 fps,
    // where frames run from 0 to 24, though it would be allowed at 30.
    outOfRange = packet(0, 1, 2, 4, 4);
    outOfRange[1] = char(0x25); // frame 25 at 25 fps
    source.receivePacket(withChecksum(outOfRange), kDevice, 10001.0);
    EXPECT_EQ(source.udpPacketReceivedSinceLastResync(), 1);
    EXPECT_DOUBLE_EQ(source.startTime(), origin);
}

// Walks the origin through its phases: the first packet sets it, the next four may only move it
// earlier, and after five it is locked. A delayed packet implies a later origin, so the earliest
// estimate is the one with the least delay.
TEST_F(Buddy, SettlingFineTunesEarlierLockedToleratesTwoLatePackets)
{
    // Mode 0: one packet a second; g = now - label seconds.
    double t = 5000.0;
    source.receivePacket(packet(0, 10, 0, 0, 0), kDevice, t);
    // 10:00:00 is 36000 s, so the origin is 5000 - 36000 = -31000. A negative origin is normal,
    // since the label can exceed the clock.
    EXPECT_DOUBLE_EQ(source.startTime(), t - 36000);
    // Packets 2-5: a later origin is ignored, an earlier one fine tunes.
    source.receivePacket(packet(0, 10, 0, 1, 0), kDevice, t + 1.03);
    EXPECT_DOUBLE_EQ(source.startTime(), t - 36000);
    source.receivePacket(packet(0, 10, 0, 2, 0), kDevice, t + 1.99);
    // Packet 2 implied an origin 0.03 s later and was ignored. This one arrives 1.99 s in with a
    // label 2 s on, so it implies one 0.01 s earlier and is taken.
    EXPECT_NEAR(source.startTime(), t - 36000 - 0.01, 1e-9);
    EXPECT_TRUE(log().back().startsWith(QStringLiteral("Fine tune sync ")));
    source.receivePacket(packet(0, 10, 0, 3, 0), kDevice, t + 3.0);
    source.receivePacket(packet(0, 10, 0, 4, 0), kDevice, t + 4.0);
    EXPECT_EQ(source.udpPacketReceivedSinceLastResync(), 5);
    // The origin is still the one from packet 3, as packets 4 and 5 implied origins 0.01 s later.
    // The fifth packet ends the settling.
    const double locked = source.startTime();
    // Locked: two late packets tolerated, the third resyncs.
    source.receivePacket(packet(0, 10, 0, 5, 0), kDevice, t + 5.5);
    source.receivePacket(packet(0, 10, 0, 6, 0), kDevice, t + 6.5);
    EXPECT_DOUBLE_EQ(source.startTime(), locked);
    EXPECT_EQ(source.desyncCount(), 2);
    source.receivePacket(packet(0, 10, 0, 7, 0), kDevice, t + 7.5);
    // The third late packet in a row replaces the origin with its own: label 10:00:07 is 36007 s.
    // Settling starts again with this packet as number one, and the late count returns to zero.
    EXPECT_NEAR(source.startTime(), t + 7.5 - 36007, 1e-9);
    EXPECT_EQ(source.udpPacketReceivedSinceLastResync(), 1);
    EXPECT_EQ(source.desyncCount(), 0);

    // The elapsed time runs from the origin with the mode's latency.
    const auto value = source.timecodeWithFramesPerSecond(25, true, t + 8.5, 2.0);
    ASSERT_TRUE(value);
    // Elapsed time is t + 8.5 less the new origin, which is 36008 s, plus the 10 latency frames of
    // mode 0. That gives 10:00:08 and frame 10.
    EXPECT_EQ(value->string(), QStringLiteral("10:00:08:10"));
    // Drop frame was requested, but the value follows the mode received from the device, which is
    // 25 non-drop.
    EXPECT_FALSE(value->isDropFrame());
    EXPECT_DOUBLE_EQ(value->timestamp(), t + 8.5);
    // The host time is passed in seconds and stored in nanoseconds, so 2.0 becomes 2000000000.
    EXPECT_EQ(value->hostTime(), 2000000000u);
    EXPECT_EQ(source.timecodeForTimeStamp(t + 8.5)->string(), QStringLiteral("10:00:08:10"));
}

// The source keeps to one sender at a time so that two devices on a network do not pull the origin
// back and forth. The silence is measured from the last packet of the current sender, not from its
// first.
TEST_F(Buddy, AnotherSenderIsTakenOnlyAfterTwoSecondsOfSilence)
{
    source.receivePacket(packet(0, 1, 0, 0, 0), kDevice, 100.0);
    const double origin = source.startTime();
    source.receivePacket(packet(0, 5, 0, 0, 0), kOther, 101.0);
    EXPECT_EQ(source.ipAddress(), QStringLiteral("10.0.0.5"));
    EXPECT_DOUBLE_EQ(source.startTime(), origin);
    // This packet restarts the silence at 101.0. The other sender is then 1.9 s after it at 102.9
    // and still refused, and 2.1 s after it at 103.1 and accepted.
    source.receivePacket(packet(0, 1, 0, 1, 0), kDevice, 101.0);
    source.receivePacket(packet(0, 5, 0, 0, 0), kOther, 102.9);
    EXPECT_DOUBLE_EQ(source.startTime(), origin);
    source.receivePacket(packet(0, 5, 0, 0, 0), kOther, 103.1);
    EXPECT_EQ(source.ipAddress(), QStringLiteral("10.0.0.9"));
    // Changing sender sets a new origin at once from the packet's own label: 05:00:00 is 18000 s.
    EXPECT_DOUBLE_EQ(source.startTime(), 103.1 - 18000);
    EXPECT_TRUE(log().contains(QStringLiteral("TCBuddy 10.0.0.5 silent for 2.100 s, taking 10.0.0.9")));
}

TEST_F(Buddy, DropFrameModeSixOrigin)
{
    source.receivePacket(packet(6, 0, 10, 0, 0), kDevice, 1000.0);
    const int tm = 10;
    // Ten minutes of labels take 1.001 * 600 = 600.6 s, less the numbers skipped by drop frame:
    // two in each minute except every tenth, so 2 * 9 = 18 frames or 0.6 s at 30. The origin comes
    // out at 400. The division tm / 10 is deliberately an integer one.
    EXPECT_NEAR(source.startTime(), 1000.0 - 1.001 * 600 + 2.0 * (tm - tm / 10) / 30, 1e-9);
}

// Locks the source with six good packets, then sends 20000 bad datagrams and expects neither the
// counter nor the origin to move. The generator has a fixed seed, so a failure repeats with the
// same bytes.
TEST_F(Buddy, RandomDatagramsNeverMoveTheOrigin)
{
    source.receivePacket(packet(0, 1, 0, 0, 0), kDevice, 100.0);
    for (int i = 1; i < 6; ++i)
        source.receivePacket(packet(0, 1, 0, i, 0), kDevice, 100.0 + i);
    const double origin = source.startTime();
    std::mt19937 random(7);
    int accepted = 0;
    for (int i = 0; i < 10000; ++i) {
        // Lengths run from 0 to 39, so the odd rounds cover empty, short and long datagrams as
        // well as wrong checksums.
        QByteArray d(int(random() % 40), '\0');
        for (auto& c : d)
            c = char(random());
        if (i % 2 == 0) {
            // A checksummed packet whose time holds a non-decimal digit or a field out of range.
            d.resize(16);
            // Picks one of the four time bytes. Its replacement has either a high nibble of ten,
            // as in 0xA0 to 0xAF, or a low nibble of ten or more, as in 0x0A to 0x0F.
            const int field = 1 + int(random() % 4);
            d[field] = char(random() % 2 ? (0xA0 | (random() % 16)) : (0x0A + (random() % 6)));
            // This variant repairs the chosen byte and makes the hour too large instead. The hour
            // is written last, so it stays out of range even when the chosen byte was the hour
            // itself.
            if (i % 6 == 0) {
                d[field] = char(bcd(int(random() % 10)));
                d[4] = char(bcd(24 + int(random() % 6))); // hours 24-29
            }
            d = withChecksum(d);
        }
        const int32_t before = source.udpPacketReceivedSinceLastResync();
        source.receivePacket(d, kDevice, 106.0);
        // The same bytes, cut or padded to 16 and given a right checksum, come from the other
        // address. The device was last heard at 105.0, only one second earlier, so even a
        // well-formed time must be refused here.
        source.receivePacket(withChecksum(d.leftJustified(16, '\0', true)), kOther, 106.0);
        // Compares for inequality because an accepted packet can lower the counter too: a resync
        // sets it back to 1.
        accepted += source.udpPacketReceivedSinceLastResync() != before;
    }
    EXPECT_EQ(accepted, 0);
    EXPECT_DOUBLE_EQ(source.startTime(), origin);
}

// Runs the whole path over a real socket, then checks that stop() releases the port by binding it
// from a second source. The sender uses Python's own packing, so the byte layout is checked
// independently of packet() above.
TEST_F(Buddy, LoopbackPythonSenderAndRebind)
{
    const int port = freeUdpPort();
    source.applySettingsFromDictionary({{TimeCodeBuddyUDPPortNumberKey, port}});
    ASSERT_TRUE(source.start());
    ASSERT_TRUE(source.udpSocketController()->isBound());
    // 25 packets a second with jitter, packed by Python's struct: 12:34:56:00 onwards, mode 0.
    const QString script = QStringLiteral(R"(
import socket, struct, time, random, sys
port = int(sys.argv[1])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
def bcd(v): return ((v // 10) << 4) | (v % 10)
random.seed(3)
for i in range(50):
    sec, fr = divmod(i, 25)
    b = [0, bcd(fr), bcd(56 + sec), bcd(34), bcd(12)] + [0] * 10
    b.append(sum(b) % 256)
    s.sendto(struct.pack('16B', *b), ('127.0.0.1', port))
    time.sleep(0.04 + random.uniform(-0.005, 0.005))
)");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, QString::number(port)});
    ASSERT_TRUE(python.waitForStarted());
    // The first packet arrives between this reading and the one taken once an origin exists, so
    // the two readings bracket the origin that is checked below.
    const double launched = QLNTimecodeSource::currentAbsoluteTime();
    ASSERT_TRUE(eventually([&] { return source.hasOrigin(); }));
    const double first = QLNTimecodeSource::currentAbsoluteTime();
    ASSERT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(source.ipAddress(), QStringLiteral("127.0.0.1"));
    // Frames do not enter: every packet of a label's second implies an origin within that second
    // after the first packet's wall time less 12:34:56.
    const double label = 12 * 3600 + 34 * 60 + 56;
    EXPECT_GE(source.startTime(), launched - label - 0.05);
    // In mode 0 a packet with frame 24 implies an origin 0.96 s later than one with frame 0 of the
    // same second. A resync on such packets can move the origin by almost a second, hence the
    // upper slack of 1.05.
    EXPECT_LE(source.startTime(), first - label + 1.05);

    // A stopped source frees the port at once and takes no packet.
    source.stop();
    EXPECT_EQ(source.udpSocketController(), nullptr);
    auto rebuilt = QLNTimecodeSource::timecodeSourceFromDictionary(
        {{TimecodeSettingsGlobalTimecodeSourceTypeKey, 2}, {TimeCodeBuddyUDPPortNumberKey, port}});
    auto* again = dynamic_cast<TimecodeBuddyController*>(rebuilt.get());
    ASSERT_TRUE(again && again->start());
    EXPECT_TRUE(again->udpSocketController()->isBound());
    // Taken after stop(). The packet sent next would shift the origin by hours if the stopped
    // source still received it, and waiting for the second source proves that it was delivered.
    const double stoppedOrigin = source.startTime();
    sendTo(port, packet(0, 1, 0, 0, 0));
    ASSERT_TRUE(eventually([&] { return again->hasOrigin(); }));
    EXPECT_DOUBLE_EQ(source.startTime(), stoppedOrigin);
    again->stop();
}

// The responder reads the query and hangs up without answering. That has to give an empty result,
// and the closing itself must become visible in the log later, through the event loop.
TEST_F(Buddy, AResponderThatClosesGivesNoModeAndTheCloseIsLogged)
{
    const QString script = QStringLiteral(R"(
import socket
srv = socket.socket(); srv.bind(('127.0.0.1', 0)); srv.listen(1)
print(srv.getsockname()[1], flush=True)
c, _ = srv.accept()
c.recv(16)
c.close()
)");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script});
    ASSERT_TRUE(python.waitForReadyRead(10000));
    source.receivePacket(packet(0, 1, 0, 0, 0), 0x7F000001, 100.0);
    source.setTcpPortNumber(python.readLine().trimmed().toInt());
    EXPECT_FALSE(source.getFrameRate());
    // The close reaches the source on the main thread, which writes it to the system log.
    EXPECT_FALSE(log().contains(QStringLiteral("TCP Connection Closed")));
    // Pumps the event loop until the queued close is handled, with a bound on the passes so that a
    // missing event fails the test and does not hang it.
    for (int i = 0; i < 200 && !log().contains(QStringLiteral("TCP Connection Closed")); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(log().contains(QStringLiteral("TCP Connection Closed")));
    python.waitForFinished(10000);
}

// Calls the timer step by hand with a clock the test controls, so the frame changes exactly when
// the test moves the time.
TEST_F(Buddy, TheTimerStepAddsOnlyANewTimecodeAndTellsTheDelegate)
{
    struct Delegate : TimecodeBuddyControllerDelegate {
        QStringList texts;
        void updateTimeCodeString(const QString& text) override { texts << text; }
    } delegate;
    double now = 100.0;
    source.setClock([&] { return now; });
    source.setDelegate(&delegate);
    source.updateCurrentTimeCode(); // no packet yet: nothing
    EXPECT_TRUE(delegate.texts.isEmpty());
    source.receivePacket(packet(0, 1, 0, 0, 0), 0x7F000001, now);
    // Measured after the packet and not assumed to be zero, so the check further down counts only
    // what the two timer steps add.
    const qsizetype before = source.timecodeStack().size();
    source.timerAction();
    ASSERT_EQ(delegate.texts.size(), 1);
    EXPECT_EQ(source.currentTimeCodeValue()->string(), delegate.texts.first());
    source.timerAction(); // the same frame: neither added nor told
    EXPECT_EQ(delegate.texts.size(), 1);
    EXPECT_EQ(source.timecodeStack().size(), before + 1);
    now += 0.04; // one frame later at 25
    source.updateCurrentTimeCode();
    ASSERT_EQ(delegate.texts.size(), 2);
    EXPECT_NE(delegate.texts[0], delegate.texts[1]);
    // The delegate is a local of this test while the source belongs to the fixture and outlives
    // it, so the pointer is cleared before the local goes away.
    source.setDelegate(nullptr);
}

TEST_F(Buddy, FrameRateQueryOverTcp)
{
    // A responder answering "F=4\r" to exactly "F?\n\r", and one that never answers.
    const QString script = QStringLiteral(R"(
import socket, sys
srv = socket.socket(); srv.bind(('127.0.0.1', 0)); srv.listen(1)
print(srv.getsockname()[1], flush=True)
c, _ = srv.accept()
data = b''
while len(data) < 4:
    chunk = c.recv(16)
    if not chunk: break
    data += chunk
if sys.argv[1] == 'answer' and data == b'F?\n\r':
    c.sendall(b'F=4\r')
if sys.argv[1] != 'close':
    c.recv(16)
)");
    // The silent responder keeps the connection open in its last recv, so the second round tests a
    // reply that never comes and not a closed connection.
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers);
        QProcess python;
        python.start(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), script, answers ? QStringLiteral("answer") : QStringLiteral("silent")});
        ASSERT_TRUE(python.waitForReadyRead(10000));
        const int port = python.readLine().trimmed().toInt();
        TimecodeBuddyController s;
        // Mode 0 from this packet is the starting point: an answer replaces it with 4, while
        // silence must leave it as it is.
        s.receivePacket(packet(0, 1, 0, 0, 0), 0x7F000001, 100.0);
        s.setTcpPortNumber(port);
        const auto begin = std::chrono::steady_clock::now();
        const auto mode = s.getFrameRate();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (answers) {
            ASSERT_TRUE(mode);
            EXPECT_EQ(*mode, 4u);
            EXPECT_EQ(s.frameRateMode(), 4u);
            EXPECT_TRUE(s.dropFrame());
        } else {
            EXPECT_FALSE(mode);
            EXPECT_EQ(s.frameRateMode(), 0u);
            // The query has to wait at least a second before giving up; an immediate failure would
            // also return nothing but would not show a timeout.
            EXPECT_GE(took, 1.0);
        }
        python.waitForFinished(10000);
    }
}

// The client's events come through the opening thread's event loop: an open that does not wait
// still reaches the delegate, and bytes that no request waits for are the delegate's, while a
// request's reply is its own.
TEST(TCPClient, AnOpenThatDoesNotWaitAndUnrequestedDataReachTheDelegate)
{
    struct Delegate : QObject, TCPSocketControllerDelegate {
        QByteArray data;
        int opened = 0, closed = 0;
        TCPSocketController* openedClient = nullptr;
        void tcpSocketReceivedData(const QByteArray& d) override { data += d; }
        void tcpConnectionOpened(TCPSocketController* client) override
        {
            ++opened;
            openedClient = client;
        }
        void tcpConnectionClosed(TCPSocketController*) override { ++closed; }
    };
    const QString script = QStringLiteral(R"(
import socket
srv = socket.socket(); srv.bind(('127.0.0.1', 0)); srv.listen(1)
print(srv.getsockname()[1], flush=True)
c, _ = srv.accept()
c.sendall(b'\x00HELLO\xff')
def upto(end):
    data = b''
    while not data.endswith(end):
        chunk = c.recv(16)
        if not chunk: break
        data += chunk
upto(b'F?\n\r')
c.sendall(b'F=4\r')
upto(b'GO\n')
c.sendall(b'BYE')
c.close()
)");
    // Runs this thread's event loop while waiting, because the client's callbacks are delivered
    // there. A plain sleep would never let them arrive.
    const auto pumpUntil = [](const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition() && std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return condition();
    };
    // Zero and a negative timeout both mean that the open returns without waiting for the
    // connection.
    for (const double timeout : {0.0, -1.0}) {
        SCOPED_TRACE(timeout);
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script});
        ASSERT_TRUE(python.waitForReadyRead(10000));
        // Declared before the client so that it is destroyed after it and the client's delegate
        // pointer stays valid throughout.
        Delegate delegate;
        TCPSocketController client;
        client.setDelegate(&delegate);
        client.setIpAddress(QStringLiteral("127.0.0.1"));
        client.setPortNumber(python.readLine().trimmed().toInt());
        ASSERT_TRUE(client.openConnectionWithTimeout(timeout));
        // The greeting is 7 bytes, including a zero byte and 0xFF. It is taken in before the
        // request goes out, so the reply below can hold nothing but the answer.
        ASSERT_TRUE(pumpUntil([&] { return delegate.opened == 1 && delegate.data.size() == 7; }));
        EXPECT_EQ(delegate.openedClient, &client);
        EXPECT_EQ(delegate.data, QByteArray("\x00HELLO\xff", 7));

        QByteArray reply;
        EXPECT_EQ(client.sendString(QStringLiteral("F?\n\r"), &reply, 5.0), 0);
        EXPECT_EQ(reply, QByteArray("F=4\r"));
        // With no reply buffer and a zero timeout the call just sends. The bytes that come back
        // are then unrequested and go to the delegate.
        EXPECT_EQ(client.sendString(QStringLiteral("GO\n"), nullptr, 0), 0);
        ASSERT_TRUE(pumpUntil([&] { return delegate.closed == 1; }));
        // The total is 7 + 3 bytes, so the request's reply did not leak into the delegate's data.
        // The literal is split because B is a hex digit and would otherwise be read as part of the
        // \xff escape.
        EXPECT_EQ(delegate.data, QByteArray("\x00HELLO\xff"
                                            "BYE",
                                            10));
        EXPECT_EQ(delegate.opened, 1);
        EXPECT_FALSE(client.isOpen());
        // Sending on a closed connection returns -1 and does not reopen it.
        EXPECT_EQ(client.sendString(QStringLiteral("late"), nullptr, 0), -1);
        python.waitForFinished(10000);
    }
}
