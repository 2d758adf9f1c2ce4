/*
 * Turns the device's packets into an origin on the absolute clock and derives timecode from it.
 * udpSocketReceivedPacket passes each datagram to receivePacket, which checks and decodes it,
 * settles sender and mode, and decides whether the origin moves. Requests go through
 * elapsedTimeAtTime, which measures from that origin, and then become timecode at the device's
 * rate or the caller's. A separate TCP exchange asks for the mode on demand. Log lines and the
 * base's rate setters are handled after m_buddyLock is released.
 */
#include "control/timecode/TimecodeBuddyController.h"

#include "control/timecode/TCPSocketController.h"

#include <cmath>
#include <cstdio>

namespace
{

std::mutex& buddyLogLock()
{
    static std::mutex m;
    return m;
}

TimecodeBuddyController::SystemLogSink& buddyLogSink()
{
    static TimecodeBuddyController::SystemLogSink sink;
    return sink;
}

// The sink runs with the log lock held, so lines from several threads do not interleave. A sink
// must not log here or install another sink, because the mutex is not recursive.
void buddyLog(const QString& line)
{
    std::lock_guard g(buddyLogLock());
    if (buddyLogSink())
        buddyLogSink()(line);
    else
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

// A BCD byte's value, or -1 when a digit is above 9.
int fromBCD(uint8_t byte)
{
    // Each half of the byte is one decimal digit: 0x59 gives 5 and 9, so 59, while 0x5A gives -1.
    const int tens = byte >> 4;
    const int units = byte & 0x0F;
    if (tens > 9 || units > 9)
        return -1;
    return tens * 10 + units;
}

// Takes only numeric or bool variants. A missing key or a string yields none, which leaves the
// caller's present value in place.
std::optional<int32_t> integerSetting(const QVariantMap& settings, const QString& key)
{
    const QVariant v = settings.value(key);
    const int t = v.typeId();
    if (t == QMetaType::Double || t == QMetaType::Int || t == QMetaType::LongLong || t == QMetaType::UInt ||
        t == QMetaType::ULongLong || t == QMetaType::Float || t == QMetaType::Bool) {
        // The range is tested before the cast because converting an out-of-range double to an
        // integer is undefined. A fraction is cut off, so 4200.7 becomes 4200.
        const double d = v.toDouble();
        if (std::isfinite(d) && d >= INT32_MIN && d <= INT32_MAX)
            return int32_t(d);
    }
    return std::nullopt;
}

} // namespace

// These defaults hold until a mode is known. m_frameRateMode starts as kNoMode, which no packet
// can carry, so the first accepted packet counts as a mode change unless a mode was set before it.
TimecodeBuddyController::TimecodeBuddyController()
{
    setSourceType(TimecodeBuddy);
    storeFramesPerSecond(25.0);
    setDropFrame(false);
    m_remoteTimeAtUDPupdate.mType = QLNTimeValue::typeWithFramesPerSecond(30.0, false);
}

TimecodeBuddyController::~TimecodeBuddyController()
{
    // The socket thread calls into this object, so it has to end before the members are destroyed.
    stop();
}

TimecodeBuddyController::SystemLogSink TimecodeBuddyController::setSystemLogSink(SystemLogSink sink)
{
    // The old sink runs only under this lock, so once this returns no line reaches it any more and
    // its owner may release what it uses.
    std::lock_guard g(buddyLogLock());
    SystemLogSink previous = std::move(buddyLogSink());
    buddyLogSink() = std::move(sink);
    return previous;
}

void TimecodeBuddyController::setClock(Clock clock)
{
    std::lock_guard g(m_buddyLock);
    m_clock = std::move(clock);
}

double TimecodeBuddyController::now() const
{
    return m_clock ? m_clock() : currentAbsoluteTime();
}

QVariantMap TimecodeBuddyController::settingsDictionary() const
{
    QVariantMap d = QLNTimecodeSource::settingsDictionary();
    d.insert(TimeCodeBuddyTCPPortNumberKey, m_tcpPortNumber);
    d.insert(TimeCodeBuddyUDPPortNumberKey, m_udpPortNumber);
    return d;
}

// A changed UDP port does not move a running socket; it is used when start() next creates one. The
// range is checked there, not here.
void TimecodeBuddyController::applySettingsFromDictionary(const QVariantMap& settings)
{
    QLNTimecodeSource::applySettingsFromDictionary(settings);
    if (const auto port = integerSetting(settings, TimeCodeBuddyTCPPortNumberKey))
        m_tcpPortNumber = *port;
    if (const auto port = integerSetting(settings, TimeCodeBuddyUDPPortNumberKey))
        m_udpPortNumber = *port;
}

QString TimecodeBuddyController::userDescription() const
{
    return QStringLiteral("%1 ip:'%2' tcp port:%3 udp port:%4 (fps:%5 %6)")
        .arg(QStringLiteral("Timecode Buddy"), ipAddress())
        .arg(m_tcpPortNumber)
        .arg(m_udpPortNumber)
        .arg(framesPerSecond(), 0, 'f', 2)
        .arg(dropFrame() ? QStringLiteral("Drop frame") : QStringLiteral("Non drop frame"));
}

bool TimecodeBuddyController::start()
{
    QLNTimecodeSource::start();
    if (m_udpPortNumber <= 0 || m_udpPortNumber > 65535)
        return false;
    // A second start keeps the existing socket, so a new port needs stop() first.
    if (m_udpSocketController)
        return true;
    m_udpSocketController = std::make_unique<UDPSocketController>(m_udpPortNumber);
    // Set only after the pointer is stored, because udpSocketReceivedPacket reads that pointer on
    // the socket thread. Packets that arrive before this find no delegate and are dropped.
    m_udpSocketController->setDelegate(this);
    return true;
}

void TimecodeBuddyController::stop()
{
    if (m_udpSocketController) {
        // Closes the socket and ends its thread: the port is free and no packet follows.
        m_udpSocketController->stop();
        // The thread has been joined by now, so nobody reads the pointer while it is cleared.
        m_udpSocketController.reset();
    }
    cleanTimer();
    QLNTimecodeSource::stop();
}

void TimecodeBuddyController::tcpSocketReceivedData(const QByteArray& data)
{
    buddyLog(QStringLiteral("Received TCP Data (%1 bytes)").arg(data.size()));
}

void TimecodeBuddyController::tcpConnectionOpened(TCPSocketController*)
{
    buddyLog(QStringLiteral("TCP Connection Opened"));
}

void TimecodeBuddyController::tcpConnectionClosed(TCPSocketController*)
{
    buddyLog(QStringLiteral("TCP Connection Closed"));
}

void TimecodeBuddyController::timerAction()
{
    const std::optional<QLNTimeValue> value = timecodeWithTimeStamp(now());
    if (!value)
        return;
    // Steps that come faster than the frame rate compute the same frame again; they end here, so a
    // frame is neither added nor announced twice in a row.
    const std::optional<QLNTimeValue> current = currentTimeCodeValue();
    if (current && current->smpteTime() == value->smpteTime())
        return;
    addSMPTEValue(value);
    if (m_delegate)
        m_delegate->updateTimeCodeString(value->string());
}

// The third number is a lead in frames that elapsedTimeAtTime adds to its answers: 10 frames at 25
// per second put mode 0 ahead by 0.4 s.
TimecodeBuddyController::Mode TimecodeBuddyController::modeInfo(uint64_t mode)
{
    switch (mode) {
    case 0:
        return {25.0, false, 10};
    case 1:
        return {24000.0 / 1001.0, false, 0};
    case 2:
        return {24.0, false, 9};
    case 3:
        return {30000.0 / 1001.0, false, 0};
    case 4:
        return {30000.0 / 1001.0, true, 8};
    case 5:
        return {30.0, false, 10};
    case 6:
        return {30.0, true, 0};
    // Packets can carry modes up to 15. Those above 6, and kNoMode, run at 25 frames with no lead.
    default:
        return {25.0, false, 0};
    }
}

void TimecodeBuddyController::applyMode(uint64_t mode)
{
    const Mode info = modeInfo(mode);
    m_frameRateMode = mode;
    m_rate = info.rate;
    m_drop = info.drop;
}

void TimecodeBuddyController::setFrameRateMode(uint64_t mode)
{
    {
        std::lock_guard g(m_buddyLock);
        applyMode(mode);
    }
    // The base's setters take a lock of their own, so they are called without m_buddyLock. The
    // origin is left as it is.
    const Mode info = modeInfo(mode);
    setFramesPerSecond(info.rate);
    setDropFrame(info.drop);
}

uint64_t TimecodeBuddyController::frameRateMode() const
{
    std::lock_guard g(m_buddyLock);
    return m_frameRateMode;
}

void TimecodeBuddyController::udpSocketReceivedPacket(const QByteArray& data)
{
    // The socket stores the sender just before this call on the same thread, so the address
    // belongs to this packet.
    const uint32_t sender = m_udpSocketController ? m_udpSocketController->currentSenderAddress() : 0;
    receivePacket(data, sender, now());
}

void TimecodeBuddyController::receivePacket(const QByteArray& data, uint32_t senderAddress, double now)
{
    // Byte 0 holds the mode in its low half and the stopped state in its high half. Bytes 1 to 4
    // are frames, seconds, minutes and hours in BCD, and byte 15 is the checksum.
    if (data.size() != 16)
        return;
    const auto* b = reinterpret_cast<const uint8_t*>(data.constData());
    // The sum of the first 15 bytes is kept modulo 256: a total of 300 must appear as 44.
    uint8_t sum = 0;
    for (int i = 0; i < 15; ++i)
        sum = uint8_t(sum + b[i]);
    if (sum != b[15])
        return;
    const uint64_t mode = b[0] & 0x0F;
    const int frames = fromBCD(b[1]);
    const int seconds = fromBCD(b[2]);
    const int minutes = fromBCD(b[3]);
    const int hours = fromBCD(b[4]);
    // The mode is needed before the range check, as it limits the frame number: 29.97 rounds up to
    // 30, so frames 0 to 29 pass, and 23.976 allows 0 to 23.
    const Mode info = modeInfo(mode);
    // A digit above 9 or a field out of range: the packet says nothing usable.
    if (frames < 0 || seconds < 0 || minutes < 0 || hours < 0 || hours > 23 || minutes > 59 || seconds > 59 ||
        frames >= int(std::ceil(info.rate - 0.001)))
        return;

    // Lines are collected under the lock and logged after it, so a slow sink does not hold up
    // timecode requests.
    QStringList lines;
    bool modeChanged = false;
    {
        std::lock_guard g(m_buddyLock);
        bool changed = false;
        // With no device yet, m_ipAddress is empty and the newcomer is taken at once.
        if (senderAddress != m_senderAddress) {
            if (!m_ipAddress.isEmpty() && now - m_lastUdpTimeStamp < kSenderSilence)
                return; // another device while the current one still talks
            const QString address = UDPSocketController::dottedQuad(senderAddress);
            if (!m_ipAddress.isEmpty())
                lines << QStringLiteral("TCBuddy %1 silent for %2 s, taking %3")
                             .arg(m_ipAddress)
                             .arg(now - m_lastUdpTimeStamp, 0, 'f', 3)
                             .arg(address);
            lines << QStringLiteral("TCBuddy detected at address: %1").arg(address);
            m_senderAddress = senderAddress;
            m_ipAddress = address;
            changed = true;
        }
        ++m_udpPacketReceivedSinceLastResync;
        if (mode != m_frameRateMode) {
            applyMode(mode);
            modeChanged = true;
            lines << QStringLiteral("TC Buddy Frame rate: %1%2")
                         .arg(m_rate, 0, 'f', 2)
                         .arg(m_drop ? QStringLiteral("DF") : QStringLiteral("NDF"));
            changed = true;
        }
        m_remoteTimeAtUDPupdate.mHours = int16_t(hours);
        m_remoteTimeAtUDPupdate.mMinutes = int16_t(minutes);
        m_remoteTimeAtUDPupdate.mSeconds = int16_t(seconds);
        m_remoteTimeAtUDPupdate.mFrames = int16_t(frames);
        m_remoteTimeAtUDPupdate.mType = QLNTimeValue::typeWithFramesPerSecond(m_rate, m_drop);
        const bool stoppedNow = b[0] >= 0x10;
        if (stoppedNow != m_stopped) {
            m_stopped = stoppedNow;
            changed = true;
        }

        // g0 is the origin this packet implies: its arrival time less the real seconds its
        // timecode stands for.
        double g0;
        if (mode == 1 || mode == 3) {
            // Non-drop timecode at these rates runs slower than real time: 01:00:00:00 at
            // 30000/1001 is 108000 frames, or 3603.6 s. The frame number is therefore used instead
            // of the fields. If the fields give no number, the origin becomes the arrival time.
            const auto number =
                QLNTimeValue::frameNumberFromFields(hours, minutes, seconds, frames, m_rate, m_drop);
            g0 = now - (number ? QLNTimeValue(*number, m_rate, m_drop).seconds() : 0.0);
        } else if (mode == 6) {
            // tm - tm / 10 counts the minutes that skip two frame numbers. At 01:00:00 that is 54
            // minutes, 108 numbers or 3.6 s, and 3603.6 - 3.6 puts the origin 3600 s back.
            const int tm = 60 * hours + minutes;
            g0 = now - 1.001 * (3600.0 * hours + 60.0 * minutes + seconds) + 2.0 * (tm - tm / 10) / 30.0;
        } else {
            // Whole seconds suffice here, as 29.97 drop-frame fields also stay close to real time.
            // 01:00:10 received at 5000 gives 1390.
            g0 = now - (3600.0 * hours + 60.0 * minutes + seconds);
        }

        enum { Nothing, Resync, FineTune } action = Nothing;
        const int32_t n = m_udpPacketReceivedSinceLastResync;
        // True only for the first accepted packet, since a resync sets the count back to 1 and the
        // next packet makes it 2.
        if (n <= 1) {
            action = Resync;
        } else if (n <= 5) {
            // A delayed packet gives too late an origin, so among the early packets the smallest
            // one wins: 1390.005 replaces 1390.020, but not the reverse.
            if (g0 < m_startTime)
                action = FineTune;
            else if (changed)
                action = Resync;
        } else if (std::fabs(g0 - m_startTime) > 0.1) {
            // One late packet must not move a settled origin. The third deviation resyncs, or the
            // first if sender, mode or stopped state changed.
            const int32_t before = m_desyncCount++;
            if (before >= 2 || changed)
                action = Resync;
        } else {
            // A good packet takes back one deviation rather than all: off, off, good, off, off
            // still resyncs on the fifth.
            m_desyncCount = m_desyncCount >= 2 ? m_desyncCount - 1 : 0;
            if (changed)
                action = Resync;
        }
        if (action != Nothing) {
            lines << QString::asprintf("%s %0.09f to %0.09f delta %0.09f (abs %0.09f) %02i:%02i:%02i%s%02i",
                                       action == Resync ? "Resync" : "Fine tune sync", m_startTime, g0,
                                       g0 - m_startTime, now, hours, minutes, seconds, m_drop ? ";" : ":",
                                       frames);
            // Overwritten only after the log line above has used the old origin.
            m_startTime = g0;
            m_hasOrigin = true;
            m_desyncCount = 0;
            // A resync reopens the window in which the next four packets may fine-tune. A fine
            // tune leaves the count alone, so it cannot prolong that window.
            if (action == Resync)
                m_udpPacketReceivedSinceLastResync = 1;
        }
        // Reached only by valid packets of the current sender, so damaged or foreign ones do not
        // extend its hold.
        m_lastUdpTimeStamp = now;
    }
    for (const QString& line : lines)
        buddyLog(line);
    if (modeChanged) {
        // Taken from the packet's own mode, because the member may have changed since the lock was
        // released.
        const Mode current = modeInfo(mode);
        setFramesPerSecond(current.rate);
        setDropFrame(current.drop);
    }
}

std::optional<double> TimecodeBuddyController::elapsedTimeAtTime(double absoluteTime) const
{
    std::lock_guard g(m_buddyLock);
    if (!m_hasOrigin || !std::isfinite(absoluteTime))
        return std::nullopt;
    double x = absoluteTime - m_startTime;
    // Mode 6 counts 30 frames per timecode second but runs at 30/1.001 in real time. 3600 s become
    // about 3596.4 s, or 107892 frames, which drop-frame numbering shows as 01:00:00:00.
    if (m_frameRateMode == 6)
        x *= 1000.0 / 1001.0;
    x += modeInfo(m_frameRateMode).latencyFrames / m_rate;
    // Timecode starts again after a day: 86400.5 becomes 0.5.
    if (x >= 86400.0)
        x = std::fmod(x, 86400.0);
    return x;
}

std::optional<QLNTimeValue> TimecodeBuddyController::timecodeWithTimeStamp(double absoluteTime) const
{
    // Called before the lock below is taken, since it takes the same non-recursive mutex.
    const auto elapsed = elapsedTimeAtTime(absoluteTime);
    if (!elapsed)
        return std::nullopt;
    double rate;
    bool drop;
    {
        std::lock_guard g(m_buddyLock);
        // Rate and flag are copied together, so they belong to the same mode.
        rate = m_rate;
        drop = m_drop;
    }
    QLNTimeValue value = QLNTimeValue::fromSeconds(*elapsed, rate, drop);
    value.setTimestamp(absoluteTime);
    return value;
}

std::optional<QLNTimeValue> TimecodeBuddyController::timecodeForTimeStamp(double seconds) const
{
    return timecodeWithTimeStamp(seconds);
}

std::optional<QLNTimeValue> TimecodeBuddyController::timecodeWithFramesPerSecond(double framesPerSecond,
                                                                                 bool /*dropFrame*/,
                                                                                 double absoluteTime,
                                                                                 double caMediaTime)
{
    const auto elapsed = elapsedTimeAtTime(absoluteTime);
    // Written as a negation so that a NaN rate is refused along with zero and negative ones.
    if (!elapsed || !(framesPerSecond > 0))
        return std::nullopt;
    bool drop;
    {
        std::lock_guard g(m_buddyLock);
        drop = m_drop;
    }
    // The caller's rate with the device's own drop-frame flag.
    QLNTimeValue value = QLNTimeValue::fromSeconds(*elapsed, framesPerSecond, drop);
    value.setTimestamp(absoluteTime);
    // Seconds become nanoseconds, 2.5 giving 2500000000; zero or a negative time is stored as 0.
    value.setHostTime(caMediaTime > 0 ? uint64_t(caMediaTime * 1e9) : 0);
    // Kept like every source's answers, so that a frame's value can be found by its number.
    addSMPTEValue(value);
    return value;
}

// Blocks the calling thread while it connects and waits, but without holding m_buddyLock, so
// packets and requests go on.
std::optional<QByteArray> TimecodeBuddyController::sendCommandToBuddy(const QString& command)
{
    TCPSocketController client;
    client.setDelegate(this);
    // The address is learned from UDP packets and is empty until one has been accepted.
    client.setIpAddress(ipAddress());
    client.setPortNumber(m_tcpPortNumber);
    if (!client.openConnectionWithTimeout(10.0))
        return std::nullopt;
    QByteArray reply;
    if (client.sendString(command, &reply, 1.0) != 0)
        return std::nullopt;
    return reply;
}

std::optional<uint64_t> TimecodeBuddyController::getFrameRate()
{
    const auto reply = sendCommandToBuddy(QStringLiteral("F?\n\r"));
    if (!reply)
        return std::nullopt;
    // Control characters are stripped from both ends, then the text after the first equals sign is
    // read: "F=4" followed by CR and LF gives 4.
    QString text = QString::fromUtf8(*reply);
    while (!text.isEmpty() && text.front().category() == QChar::Other_Control)
        text.remove(0, 1);
    while (!text.isEmpty() && text.back().category() == QChar::Other_Control)
        text.chop(1);
    const QStringList parts = text.split(QLatin1Char('='));
    if (parts.size() < 2)
        return std::nullopt;
    bool ok = false;
    const qlonglong mode = parts.at(1).trimmed().toLongLong(&ok);
    if (!ok || mode < 0)
        return std::nullopt;
    // The answer is also applied, so asking changes the controller's rate and drop-frame flag.
    setFrameRateMode(uint64_t(mode));
    return uint64_t(mode);
}

QString TimecodeBuddyController::ipAddress() const
{
    // The string is copied under the lock because the socket thread may replace it.
    std::lock_guard g(m_buddyLock);
    return m_ipAddress;
}

bool TimecodeBuddyController::stopped() const
{
    std::lock_guard g(m_buddyLock);
    return m_stopped;
}

double TimecodeBuddyController::startTime() const
{
    std::lock_guard g(m_buddyLock);
    return m_startTime;
}

int32_t TimecodeBuddyController::udpPacketReceivedSinceLastResync() const
{
    std::lock_guard g(m_buddyLock);
    return m_udpPacketReceivedSinceLastResync;
}

// Between packets this is 0 to 2, since a third deviation resyncs and clears it.
int32_t TimecodeBuddyController::desyncCount() const
{
    std::lock_guard g(m_buddyLock);
    return m_desyncCount;
}

bool TimecodeBuddyController::hasOrigin() const
{
    std::lock_guard g(m_buddyLock);
    return m_hasOrigin;
}
