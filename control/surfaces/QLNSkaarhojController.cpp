/*
 * Talks to a control panel in text lines over a TCP connection that redials after a close.
 * Received bytes are cut into lines on the connection's thread; a line is answered, changes the
 * busy state, or becomes an event queued for the delegate on the main thread. Outgoing lines pass
 * through sendStringToControllers(), which holds them back while the panel is busy until it
 * reports ready. A recursive lock guards the client, the connected and busy flags and the
 * held-back lines, since the ready branch flushes while already holding it.
 */
#include "control/surfaces/QLNSkaarhojController.h"

#include <QMetaObject>
#include <QPointer>
#include <limits>

namespace
{
// A signed decimal integer that fits in 32 bits, and nothing else.
std::optional<qint32> parseInt32(QByteArrayView text)
{
    if (text.isEmpty())
        return std::nullopt;
    qsizetype i = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    // Summed in 64 bits and stopped just past the range, so long digit strings cannot overflow.
    // The loop admits 2147483648 because -2147483648 is valid; without the minus sign the last
    // check rejects it.
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > qint64(std::numeric_limits<qint32>::max()) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(value);
}

bool isAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
} // namespace

// For example, HWC#12=Enc:-3 gives an Encoder event for component 12 with value -3, and
// HWC#7=Down, having no value part, gives 0. A colon with no number after it rejects the line.
std::optional<QLNSkaarhojController::Event>
QLNSkaarhojController::parseHardwareComponentEvent(const QByteArray& line)
{
    static constexpr QByteArrayView prefix("HWC#");
    if (!line.startsWith(prefix))
        return std::nullopt;
    const qsizetype equals = line.indexOf('=', prefix.size());
    if (equals < 0)
        return std::nullopt;
    const auto component = parseInt32(QByteArrayView(line).sliced(prefix.size(), equals - prefix.size()));
    if (!component)
        return std::nullopt;
    qsizetype end = equals + 1;
    while (end < line.size() && isAlnum(line[end]))
        ++end;
    const QByteArrayView word = QByteArrayView(line).sliced(equals + 1, end - equals - 1);
    if (word.isEmpty())
        return std::nullopt;
    qint32 value = 0;
    if (end < line.size()) {
        if (line[end] != ':')
            return std::nullopt;
        const auto parsed = parseInt32(QByteArrayView(line).sliced(end + 1));
        if (!parsed)
            return std::nullopt;
        value = *parsed;
    }
    Event::Kind kind;
    // Only the start of the word is compared, so Down2 would also count as Down.
    if (word.startsWith("Speed"))
        kind = Event::Kind::Shuttle;
    else if (word.startsWith("Enc"))
        kind = Event::Kind::Encoder;
    else if (word.startsWith("Abs"))
        kind = Event::Kind::TBar;
    else if (word.startsWith("Up"))
        kind = Event::Kind::Up;
    else if (word.startsWith("Down"))
        kind = Event::Kind::Down;
    else
        return std::nullopt;
    return Event{kind, *component, value};
}

QLNSkaarhojController::QLNSkaarhojController() = default;

QLNSkaarhojController::QLNSkaarhojController(const QString& ipAddress, qint32 portNumber,
                                             QLNSkaarhojControllerDelegate* delegate)
    : m_delegate(delegate), m_ipAddress(ipAddress), m_portNumber(portNumber)
{
}

QLNSkaarhojController::~QLNSkaarhojController()
{
    stop();
}

// Does nothing when already started, or with an empty address or a port below 1. The client is
// made with keep-alive on, so it redials by itself after a close until stop() ends it.
void QLNSkaarhojController::start()
{
    QLNNWPlainTCPClient* client = nullptr;
    {
        // The connection's thread reads the client under the lock when it answers the panel.
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (m_tcpClient || m_ipAddress.isEmpty() || m_portNumber <= 0)
            return;
        m_tcpClient = std::make_unique<QLNNWPlainTCPClient>(true);
        client = m_tcpClient.get();
    }
    client->setDelegate(this);
    client->connectToIPAddress(m_ipAddress, quint64(m_portNumber), kConnectionTimeout);
}

void QLNSkaarhojController::stop()
{
    // Taken under the lock, ended outside it: its end waits for the connection's thread, which
    // may be waiting for the lock to answer the panel.
    std::unique_ptr<QLNNWPlainTCPClient> client;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        client = std::move(m_tcpClient);
        m_isConnected = false;
    }
    // Detached first, so the close that ending the client causes is not reported to the delegate
    // as a lost panel.
    if (client)
        client->setDelegate(nullptr);
    client.reset();
}

bool QLNSkaarhojController::isConnected() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_isConnected;
}

bool QLNSkaarhojController::controllerIsBusy() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_controllerIsBusy;
}

QList<QByteArray> QLNSkaarhojController::dataPacketsToWrite() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_dataPacketsToWrite;
}

void QLNSkaarhojController::sendStringToControllers(const QString& text)
{
    const QString line = text + QLatin1Char('\n');
    for (const QChar c : line)
        if (c.unicode() > 0x7f)
            return; // not ASCII: neither sent nor held back
    const QByteArray bytes = line.toLatin1();
    // Sending under the lock keeps lines in order against a concurrent "RDY".
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Lines sent while disconnected are dropped, not kept for the next connection; only a busy
    // panel makes them wait.
    if (!m_isConnected)
        return;
    if (m_controllerIsBusy) {
        m_dataPacketsToWrite.append(bytes);
        return;
    }
    if (m_tcpClient)
        m_tcpClient->sendRawData(bytes);
}

void QLNSkaarhojController::writePendingDataPackets()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_controllerIsBusy)
        return;
    // Without a client the held-back lines are discarded, as the list is cleared either way.
    if (m_tcpClient)
        for (const QByteArray& block : std::as_const(m_dataPacketsToWrite))
            m_tcpClient->sendRawData(block);
    m_dataPacketsToWrite.clear();
}

// Sends two lines, state before colour: component 7 with colour 2, not dimmed, gives HWC#7=36 and
// then HWCc#7=2.
void QLNSkaarhojController::setButtonState(qint32 component, int color, bool dimmed)
{
    sendStringToControllers(QStringLiteral("HWC#%1=%2").arg(component).arg(dimmed ? 5 : 36));
    sendStringToControllers(QStringLiteral("HWCc#%1=%2").arg(component).arg(color));
}

// A text with a non-ASCII character drops the whole line, leaving the display as it was. The text
// is filled in last, so a %1 inside it is not replaced.
void QLNSkaarhojController::setDisplayText(qint32 component, const QString& text)
{
    sendStringToControllers(QStringLiteral("HWCt#%1=%2").arg(component).arg(text));
}

void QLNSkaarhojController::plainTCPClientConnectionDidOpen(QLNNWPlainTCPClientConnection*)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // Has to be true before the display text below, which would otherwise be dropped. Clearing
        // the tail keeps half a line from an earlier connection from being joined to the first new
        // one.
        m_isConnected = true;
        m_partialLine.clear();
        m_discardingLine = false;
    }
    setDisplayText(1, QStringLiteral("Quillon"));
    // Called on the connection's thread and without the lock, unlike the panel's events, which
    // reach the delegate on the main thread.
    if (m_delegate)
        m_delegate->skaarhojControllerConnectionCompleted(this);
}

void QLNSkaarhojController::plainTCPClientConnectionDidClose(QLNNWPlainTCPClientConnection*, bool)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_isConnected = false;
        m_partialLine.clear();
        m_discardingLine = false;
    }
    if (m_delegate)
        m_delegate->skaarhojControllerDidDisconnect(this);
}

void QLNSkaarhojController::plainTCPClientConnectionDidReceiveData(const QByteArray& data,
                                                                   QLNNWPlainTCPClientConnection*)
{
    processReceivedData(data);
}

// For example, HWC#7=Do followed by a block holding wn, a newline, ping and a newline yields the
// lines HWC#7=Down and ping.
void QLNSkaarhojController::processReceivedData(const QByteArray& data)
{
    // A line may arrive over several blocks: the unfinished tail waits for the next one, up to a
    // bound; a longer line is dropped whole, up to its newline.
    std::lock_guard<std::mutex> reception(m_receptionLock);
    qsizetype start = 0;
    while (start < data.size()) {
        const qsizetype newline = data.indexOf('\n', start);
        if (newline < 0) {
            if (!m_discardingLine) {
                m_partialLine.append(data.constData() + start, data.size() - start);
                if (m_partialLine.size() > kMaxLineLength) {
                    m_partialLine.clear();
                    m_partialLine.squeeze();
                    m_discardingLine = true;
                }
            }
            return;
        }
        if (m_discardingLine) {
            m_discardingLine = false;
        } else if (m_partialLine.size() + (newline - start) <= kMaxLineLength) {
            QByteArray line = m_partialLine;
            line.append(data.constData() + start, newline - start);
            m_partialLine.clear();
            if (line.endsWith('\r'))
                line.chop(1);
            // The reception lock is still held and is not recursive, so nothing reached from here
            // may call processReceivedData().
            processLine(line);
        } else {
            m_partialLine.clear();
        }
        start = newline + 1;
    }
}

void QLNSkaarhojController::processLine(const QByteArray& line)
{
    if (line == "list") {
        // Replies go the same way as other lines, so they too wait while the panel is busy.
        sendStringToControllers(QStringLiteral("ActivePanel=1"));
    } else if (line == "ping") {
        sendStringToControllers(QStringLiteral("ack"));
    } else if (line.startsWith("HWC")) {
        if (const auto event = parseHardwareComponentEvent(line))
            dispatchEvent(*event);
    } else if (line.startsWith("map")) {
        // ignored
    } else if (line == "BSY") {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_controllerIsBusy = true;
    } else if (line == "RDY") {
        // Held over both the flag and the flush, so a line from another thread cannot overtake
        // those held back.
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_controllerIsBusy = false;
        writePendingDataPackets();
    }
}

void QLNSkaarhojController::dispatchEvent(const Event& event)
{
    // The mapping runs on the main thread, in the order the panel sent the events.
    QPointer<QLNSkaarhojController> self(this);
    // Checked when the block runs, because the controller may have been destroyed since the event
    // was queued.
    m_handOff.queue([self, event] {
        if (!self || !self->m_delegate)
            return;
        auto* d = self->m_delegate;
        switch (event.kind) {
        case Event::Kind::Shuttle:
            // Scaled but not clamped: a shuttle value of -250 becomes -0.5, and a T-bar value of
            // 250 becomes 0.25. Encoder values pass unchanged.
            d->skaarhojControllerShuttleDidChangeValueTo(self, float(event.value) / 500.0f);
            break;
        case Event::Kind::Encoder:
            d->skaarhojControllerJogDidChangePositionOf(self, event.value);
            break;
        case Event::Kind::TBar:
            d->skaarhojControllerTBarDidChangePositionTo(self, float(event.value) / 1000.0f);
            break;
        case Event::Kind::Up:
            d->skaarhojControllerButtonWasReleased(self, event.component);
            break;
        case Event::Kind::Down:
            d->skaarhojControllerButtonWasPushed(self, event.component);
            break;
        }
    });
}
