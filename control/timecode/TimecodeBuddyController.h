#pragma once
// Network timecode from a Timecode Buddy device: its 16-byte UDP packets give the device's rate
// and the absolute time at which its timecode read 00:00:00:00 (the origin); every request is
// answered by computation from that origin, never by a lookup. The packets arrive on the UDP
// socket's thread, requests on the capture threads: the origin and the mode are under a lock of
// their own.
//
// One device at a time: a packet from another sender is taken only after 2 s without a valid
// packet from the current one.
#include "control/timecode/QLNTimecodeSource.h"
#include "control/timecode/TCPSocketController.h"
#include "control/timecode/UDPSocketController.h"
#include "platform/media/SMPTETime.h"

#include <functional>
#include <memory>
#include <mutex>

inline const QString TimeCodeBuddyTCPPortNumberKey = QStringLiteral("TimeCodeBuddyTCPPortNumber");
inline const QString TimeCodeBuddyUDPPortNumberKey = QStringLiteral("TimeCodeBuddyUDPPortNumber");

// Told of each new timecode the timer step computes.
class TimecodeBuddyControllerDelegate
{
public:
    virtual ~TimecodeBuddyControllerDelegate() = default;
    virtual void updateTimeCodeString(const QString& text) = 0;
};

class TimecodeBuddyController : public QLNTimecodeSource,
                                public UDPSocketControllerDelegate,
                                public TCPSocketControllerDelegate
{
    Q_OBJECT

public:
    static constexpr uint64_t kNoMode = ~uint64_t(0);
    static constexpr double kSenderSilence = 2.0;
    using Clock = std::function<double()>;
    using SystemLogSink = std::function<void(const QString& line)>;

    TimecodeBuddyController();
    ~TimecodeBuddyController() override;

    QVariantMap settingsDictionary() const override;
    void applySettingsFromDictionary(const QVariantMap& settings) override;
    QString userDescription() const override;
    // NO for UDP port 0.
    bool start() override;
    void stop() override;

    void udpSocketReceivedPacket(const QByteArray& data) override;
    // The frame-rate query's client: what no request waits for only goes to the system log.
    void tcpSocketReceivedData(const QByteArray& data) override;
    void tcpConnectionOpened(TCPSocketController* client) override;
    void tcpConnectionClosed(TCPSocketController* client) override;

    // The timer step: the value of the current absolute time, added and told to the delegate
    // when its SMPTE time differs from the current value's. No timer runs it here (startTimer
    // makes none); updateCurrentTimeCode runs it once.
    void timerAction();
    void updateCurrentTimeCode() override { timerAction(); }
    void startTimer() {}
    void cleanTimer() {}
    TimecodeBuddyControllerDelegate* delegate() const { return m_delegate; }
    void setDelegate(TimecodeBuddyControllerDelegate* delegate) { m_delegate = delegate; }
    // One packet from a sender (IPv4, host order) at an absolute time.
    void receivePacket(const QByteArray& data, uint32_t senderAddress, double now);

    void setFrameRateMode(uint64_t mode);
    uint64_t frameRateMode() const;
    // Asks the device for its mode over TCP ("F?\n\r"); answers the mode read, or none.
    std::optional<uint64_t> getFrameRate();
    // The reply, none on failure (10 s to connect, 1 s for the reply).
    std::optional<QByteArray> sendCommandToBuddy(const QString& command);

    // Seconds of timecode at an absolute time (none before the first packet).
    std::optional<double> elapsedTimeAtTime(double absoluteTime) const;
    std::optional<QLNTimeValue> timecodeWithTimeStamp(double absoluteTime) const;
    std::optional<QLNTimeValue> timecodeForTimeStamp(double seconds) const override;
    std::optional<QLNTimeValue> timecodeWithFramesPerSecond(double framesPerSecond, bool dropFrame,
                                                            double absoluteTime, double caMediaTime) override;

    QString ipAddress() const;
    int32_t tcpPortNumber() const { return m_tcpPortNumber; }
    void setTcpPortNumber(int32_t port) { m_tcpPortNumber = port; }
    int32_t udpPortNumber() const { return m_udpPortNumber; }
    void setUdpPortNumber(int32_t port) { m_udpPortNumber = port; }
    bool stopped() const;
    // The origin, -1 before the first packet.
    bool hasOrigin() const;
    double startTime() const;
    int32_t udpPacketReceivedSinceLastResync() const;
    int32_t desyncCount() const;
    UDPSocketController* udpSocketController() const { return m_udpSocketController.get(); }

    // Tests: the absolute clock of the packets (the wall clock when empty) and the system log.
    void setClock(Clock clock);
    static SystemLogSink setSystemLogSink(SystemLogSink sink);

private:
    struct Mode {
        double rate;
        bool drop;
        int latencyFrames;
    };
    static Mode modeInfo(uint64_t mode);
    double now() const;
    void applyMode(uint64_t mode); // under m_buddyLock

    mutable std::mutex m_buddyLock;
    QString m_ipAddress;
    uint32_t m_senderAddress = 0;
    int32_t m_tcpPortNumber = 420;
    int32_t m_udpPortNumber = 4200;
    uint64_t m_frameRateMode = kNoMode;
    bool m_stopped = false;
    SMPTETime m_remoteTimeAtUDPupdate{};
    std::unique_ptr<UDPSocketController> m_udpSocketController;
    double m_startTime = -1;
    bool m_hasOrigin = false; // an origin may lie before 2001 on a device's clock
    int32_t m_udpPacketReceivedSinceLastResync = 0;
    int32_t m_desyncCount = 0;
    double m_lastUdpTimeStamp = 0;
    // Copies of the rate and flag for the requests (the base's need its history lock).
    double m_rate = 25.0;
    bool m_drop = false;
    Clock m_clock;
    TimecodeBuddyControllerDelegate* m_delegate = nullptr;
};
