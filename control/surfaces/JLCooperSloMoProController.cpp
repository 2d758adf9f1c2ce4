/*
 * Finds the desk, sets up its serial bridge and carries bytes between it and the main thread. An
 * arrival opens the interface, waits out the raw-mode delay and starts a long read loop on the
 * dedicated queue; the loop drains the outgoing list, reads, pairs bytes into messages and posts
 * them towards the delegate. A removal clears the keep-reading flag and queues the disconnect
 * behind the loop. Where both locks are held, the message lock is taken first and the interface
 * lock inside it. The alive flag turns posted blocks into no-ops once destruction begins.
 */
#include "control/surfaces/JLCooperSloMoProController.h"

#include <QMetaObject>
#include <QTimer>
#include <QtDebug>
#include <thread>

namespace
{
// The cast to unsigned prints a negative error as its 32-bit pattern: -99 becomes ffffff9d.
QString hex8(int result)
{
    return QString::asprintf("%08x", unsigned(result));
}

const char* directionName(int direction)
{
    static const char* const names[] = {"out", "in", "none", "any"};
    return direction >= 0 && direction < 4 ? names[direction] : "???";
}

const char* transferTypeName(int type)
{
    switch (type) {
    case USBPipeProperties::Control:
        return "control";
    case USBPipeProperties::Isochronous:
        return "isoc";
    case USBPipeProperties::Bulk:
        return "bulk";
    case USBPipeProperties::Interrupt:
        return "interrupt";
    case USBPipeProperties::AnyType:
        return "any";
    default:
        return "???";
    }
}

// The vendor request type of the serial bridge: host to device, vendor, device recipient.
constexpr quint8 kVendorRequestType = 0x40;
} // namespace

std::unique_ptr<JLCooperSloMoProController> JLCooperSloMoProController::create(Environment environment)
{
    // A backend passed in is used as it is; the libusb one is made only when none was given, and a
    // null result from it ends in the error line below.
    if (!environment.backend)
        environment.backend = makeLibusbBackend();
    if (!environment.backend) {
        const QString line = QStringLiteral("ERR: Couldn’t create a master I/O Kit port(%1)").arg(hex8(-99));
        if (environment.console)
            environment.console(line);
        else
            qInfo().noquote() << line;
        return nullptr;
    }
    // The constructor is private, so make_unique could not reach it.
    std::unique_ptr<JLCooperSloMoProController> controller(
        new JLCooperSloMoProController(std::move(environment)));
    // Started last, once both signals are connected, so an arrival reported at once already finds
    // its slot.
    controller->m_notifier->start();
    return controller;
}

// The queue is a dedicated one because the read loop occupies it for as long as the desk is being
// read.
JLCooperSloMoProController::JLCooperSloMoProController(Environment environment)
    : m_environment(std::move(environment)),
      m_readQueue(dispatch::createSerial(QStringLiteral("com.quillonmedia.JLCooperSloMoProQueue"),
                                         dispatch::Threading::Dedicated))
{
    m_notifier = std::make_unique<USBDeviceNotifier>(m_environment.backend, kVendorID, kProductID);
    connect(m_notifier.get(), &USBDeviceNotifier::deviceArrived, this,
            &JLCooperSloMoProController::deviceAdded);
    connect(m_notifier.get(), &USBDeviceNotifier::deviceRemoved, this,
            &JLCooperSloMoProController::deviceRemoved);
}

JLCooperSloMoProController::~JLCooperSloMoProController()
{
    // The order matters. Posted blocks are switched off first, then the notifier goes so that no
    // new arrival comes in, and only then is the loop told to end.
    m_alive->store(false, std::memory_order_release);
    m_delegate = nullptr;
    m_notifier.reset();
    // Stop the loop and wait for its end before the interface goes: the loop never waits for the
    // main thread, so this wait cannot hold it up.
    setKeepOnReading(false);
    // An empty block on a serial queue returns once everything queued before it has run, the loop
    // included.
    m_readQueue->sync([] {});
    releaseInterface();
    m_readQueue.reset();
}

// A line from the main thread is handed over at once, so it can come out ahead of loop lines still
// waiting in the main queue.
void JLCooperSloMoProController::console(const QString& line) const
{
    if (!m_environment.console) {
        qInfo().noquote() << line;
        return;
    }
    // The owner's console is its own (a list its main thread reads, say): the read loop's lines
    // go to it on the main thread, never from the loop's own.
    if (dispatch::main()->isCurrent())
        m_environment.console(line);
    else
        post([this, line] { m_environment.console(line); });
}

// Runs the block on the main thread only while the controller lives: the weak pointer fails once
// the controller is gone, and the flag is already false while it is being destroyed. That is what
// lets the blocks capture this.
void JLCooperSloMoProController::post(std::function<void()> block) const
{
    // The main queue keeps the order of the blocks one thread posts, and the thread sanitizer
    // sees its hand-off.
    std::weak_ptr<std::atomic<bool>> alive = m_alive;
    dispatch::main()->async([alive, block = std::move(block)] {
        if (auto a = alive.lock(); a && a->load(std::memory_order_acquire))
            block();
    });
}

bool JLCooperSloMoProController::hasLEDForButton(qint32 button)
{
    return (button >= 1 && button <= 19) || button == 21 || button == 25 || (button >= 27 && button <= 30);
}

// Bit 0x40 of the second byte carries the state: button 5 gives 80 45 for on and 80 05 for off.
// Button numbers have to stay below 0x40, or number and state would mix.
QByteArray JLCooperSloMoProController::ledMessage(bool on, qint32 button)
{
    return QByteArray("\x80", 1) + char(on ? button + 0x40 : button);
}

// Builds 35 bytes: a two-byte head, exactly 32 characters and a closing FF.
QByteArray JLCooperSloMoProController::displayMessage(const QString& text)
{
    QString shown = text.left(kDisplayLength);
    shown = shown.leftJustified(kDisplayLength, QLatin1Char(' '));
    QByteArray ascii(kDisplayLength, ' ');
    for (int i = 0; i < kDisplayLength; ++i) {
        const char16_t c = shown.at(i).unicode();
        // Each UTF-16 unit outside ASCII becomes one question mark, so Café goes out as Caf? and
        // the text itself holds no byte with the top bit set.
        ascii[i] = c < 0x80 ? char(c) : '?';
    }
    // The explicit length keeps the zero byte, at which a plain C string would end.
    return QByteArray("\x81\x00", 2) + ascii + QByteArray("\xFF", 1);
}

void JLCooperSloMoProController::writeStringToDisplay(const QString& text)
{
    enqueue(displayMessage(text));
}

void JLCooperSloMoProController::setLEDStatus(bool on, qint32 button)
{
    if (hasLEDForButton(button))
        enqueue(ledMessage(on, button));
}

// While the loop runs, messages are only appended, so quick on and off changes of one lamp are all
// sent in order.
void JLCooperSloMoProController::enqueue(const QByteArray& message)
{
    std::lock_guard lock(m_messagesLock);
    // With no loop to drain it, the list keeps only the newest state of each lamp and the newest
    // text, so that a session without a desk does not grow it without end.
    if (!isReading()) {
        const bool lamp = message.size() == 2;
        // The mask drops the on bit, so both states of a lamp share one key: 45 and 05 both give
        // 5.
        const char key = lamp ? char(message.at(1) & 0x3F) : 0;
        m_messagesToSend.removeIf([&](const QByteArray& queued) {
            if (lamp)
                return queued.size() == 2 && char(queued.at(1) & 0x3F) == key;
            // A text is matched by its length and first byte, so a two-byte lamp message is not
            // taken for one.
            return queued.size() == message.size() && queued.at(0) == message.at(0);
        });
    }
    m_messagesToSend.append(message);
}

QList<QByteArray> JLCooperSloMoProController::messagesToSend() const
{
    std::lock_guard lock(m_messagesLock);
    return m_messagesToSend;
}

bool JLCooperSloMoProController::hasInterface() const
{
    std::lock_guard lock(m_interfaceLock);
    return m_interface != nullptr;
}

// Everything is tried on a local handle first. The members change only after that has worked, so a
// failed arrival leaves an interface already in use untouched.
void JLCooperSloMoProController::deviceAdded(const USBDeviceInfo& info)
{
    int result = 0;
    std::unique_ptr<USBDeviceHandle> device = m_environment.backend->open(info, &result);
    if (!device) {
        console(QStringLiteral("Unable to open device: %1").arg(hex8(result)));
        return;
    }
    if (info.vendorID != kVendorID || info.productID != kProductID) {
        console(QStringLiteral("Found unwanted device (vendor = %1, product = %2)")
                    .arg(info.vendorID)
                    .arg(info.productID));
        return;
    }
    FoundInterface found;
    // Done before the interface lock is taken: the set-up makes several transfers, and the loop
    // can go on with its present handle meanwhile.
    result = findInterfacesForDevice(*device, &found);
    if (result != 0) {
        console(QStringLiteral("Unable to find interfaces on device: %1").arg(hex8(result)));
        return;
    }
    {
        // The read loop uses the handle, its number and pipes under this lock: all change at
        // once, and a desk already open closes its own interface.
        std::lock_guard lock(m_interfaceLock);
        if (m_interface && m_interfaceNumber >= 0)
            m_interface->closeInterface(m_interfaceNumber);
        m_interface = std::move(device);
        m_interfaceNumber = found.number;
        m_inEndpoint = found.inEndpoint;
        m_outEndpoint = found.outEndpoint;
    }
    post([this] { deviceConnected(); });
}

// Opens and configures the first interface listed; each path through the loop body returns, so
// later ones are not tried. Success gives 0 and leaves the interface open for the caller to close.
// An error leaves found as it was and no interface open.
int JLCooperSloMoProController::findInterfacesForDevice(USBDeviceHandle& device, FoundInterface* found)
{
    int result = 0;
    for (const USBInterfaceDescription& iface : device.interfaces()) {
        console(QStringLiteral("Interface class %1, subclass %2")
                    .arg(iface.interfaceClass)
                    .arg(iface.interfaceSubClass));
        result = device.openInterface(iface.number);
        if (result != 0) {
            console(QStringLiteral("Unable to open interface (%1)").arg(hex8(result)));
            return result;
        }
        console(QStringLiteral("Interface has %1 endpoints").arg(iface.pipes.size()));
        // The printed pipe numbers start at 1: PipeRef 1 is pipes[0], taken below as the in
        // endpoint, and PipeRef 2 is the out endpoint.
        for (size_t pipe = 0; pipe < iface.pipes.size(); ++pipe) {
            const USBPipeProperties& p = iface.pipes[pipe];
            console(QStringLiteral("PipeRef %1: direction %2, transfer type %3, maxPacketSize %4")
                        .arg(pipe + 1)
                        .arg(QLatin1String(directionName(p.direction)))
                        .arg(QLatin1String(transferTypeName(p.transferType)))
                        .arg(p.maxPacketSize));
        }
        // The serial bridge: reset, 38400 baud, 8 data bits with odd parity and 1 stop bit, no
        // flow control.
        const struct {
            quint8 request;
            quint16 value;
        } requests[] = {{0, 0}, {3, 0xC04E}, {4, 0x0108}, {2, 0}};
        // Sent in the listed order, the reset first; the first failure closes the interface and
        // its code goes back to the caller.
        for (const auto& r : requests) {
            result = requestForDeviceInterface(device, r.request, r.value, 0);
            if (result != 0) {
                console(QStringLiteral("Unable to requestForDeviceInterface (%1)").arg(result));
                device.closeInterface(iface.number);
                return result;
            }
        }
        if (iface.pipes.size() < 2) {
            device.closeInterface(iface.number);
            return -5; // no pipe 2: not the desk's bridge
        }
        found->number = iface.number;
        found->inEndpoint = iface.pipes[0].endpointAddress;
        found->outEndpoint = iface.pipes[1].endpointAddress;
        return 0;
    }
    return -5; // LIBUSB_ERROR_NOT_FOUND: no interface
}

int JLCooperSloMoProController::requestForDeviceInterface(USBDeviceHandle& device, quint8 request,
                                                          quint16 value, quint16 index)
{
    return device.controlRequest(kVendorRequestType, request, value, index);
}

// Puts off raw mode and the read loop until the delay is over. Each connection takes a new
// generation number, which the block compares when it runs: if connections 1 and 2 come within
// four seconds, block 1 finds the number at 2 and does nothing, while block 2 goes ahead.
void JLCooperSloMoProController::deviceConnected()
{
    const quint64 generation = ++m_connectGeneration;
    std::weak_ptr<std::atomic<bool>> alive = m_alive;
    auto block = [this, alive, generation] {
        auto a = alive.lock();
        // The alive test has to come before the generation test: with the controller gone,
        // m_connectGeneration must not be read. A clock passed in the environment could still run
        // the block then.
        if (!a || !a->load(std::memory_order_acquire) || generation != m_connectGeneration)
            return;
        // Written directly instead of queued, so that it goes out ahead of the messages waiting in
        // the list when the loop starts.
        writeToDevice(rawModeMessage());
        startReading();
    };
    if (m_environment.after)
        m_environment.after(kRawModeDelayMs, block);
    else
        QTimer::singleShot(kRawModeDelayMs, this, block);
}

void JLCooperSloMoProController::startReading()
{
    // Set here, not in the loop: a removal between now and the loop's start then ends it at once.
    setKeepOnReading(true);
    // The exchange tests and sets in one step, so a second start while a loop is queued or running
    // does not queue another.
    if (m_loopQueued.exchange(true, std::memory_order_acq_rel))
        return;
    m_readQueue->async([this] {
        readLoop();
        m_loopQueued.store(false, std::memory_order_release);
    });
}

// Each pass sends what is queued, reads once and sleeps. Losing the interface does not end the
// loop: the reads then come back empty until the keep-reading flag is cleared.
void JLCooperSloMoProController::readLoop()
{
    setIsReading(true);
    // Kept across reads, so a message split between two of them is still joined: 80 at the end of
    // one and 45 as the first desk byte of the next give 80 45.
    int pendingStatus = -1;
    while (keepOnReading()) {
        {
            // Held during the writes as well, so an enqueue from the main thread waits until the
            // list is drained.
            std::lock_guard lock(m_messagesLock);
            while (!m_messagesToSend.isEmpty()) {
                writeToDevice(m_messagesToSend.constFirst());
                m_messagesToSend.removeFirst();
            }
        }
        if (const std::optional<QByteArray> data = readFromDevice()) {
            for (const char c : *data) {
                const quint8 byte = quint8(c);
                // A set top bit marks a status byte, a clear one its data. A second status
                // replaces the first, and data with no status before it is dropped.
                if (byte & 0x80) {
                    pendingStatus = byte;
                } else if (pendingStatus >= 0) {
                    receivedMessage(QByteArray(1, char(pendingStatus)) + char(byte));
                    pendingStatus = -1;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollSleepMs));
    }
    setIsReading(false);
}

std::optional<QByteArray> JLCooperSloMoProController::readFromDevice()
{
    QByteArray buffer(kReadSize, '\0');
    int n;
    {
        std::lock_guard lock(m_interfaceLock);
        if (!m_interface)
            return std::nullopt;
        n = m_interface->bulkRead(m_inEndpoint, reinterpret_cast<uint8_t*>(buffer.data()), kReadSize,
                                  kReadTimeoutMs);
        // Tested ahead of the error branch: a quiet desk is the normal case and must not cost the
        // interface.
        if (n == USBDeviceHandle::kTimeout)
            return std::nullopt;
        // Other negative results give up the handle at once, so later reads and writes stop at the
        // null test.
        if (n < 0) {
            if (m_interfaceNumber >= 0)
                m_interface->closeInterface(m_interfaceNumber);
            m_interface.reset();
        }
    }
    // Reported after the lock is released: on the main thread the owner's console runs at once,
    // and a call to hasInterface() from it would take the same non-recursive lock.
    if (n < 0) {
        console(QStringLiteral("Unable to perform synchronous bulk read (%1)").arg(hex8(n)));
        return std::nullopt;
    }
    // Without the cut, the zero bytes left in the buffer would be parsed as data and could
    // complete a waiting status.
    buffer.truncate(n);
    // The bridge's own two status bytes come first in every read.
    if (buffer.size() >= 2 && quint8(buffer.at(0)) == 0x11)
        buffer.remove(0, 2);
    // A read that held just the two status bytes is empty by now and counts as no data.
    if (buffer.isEmpty())
        return std::nullopt;
    return buffer;
}

// False means either that no interface is open or that the transfer failed. A failure also closes
// the interface, so the error is logged once and not again for each later message.
bool JLCooperSloMoProController::writeToDevice(const QByteArray& message)
{
    int n;
    {
        std::lock_guard lock(m_interfaceLock);
        if (!m_interface)
            return false;
        n = m_interface->bulkWrite(m_outEndpoint, reinterpret_cast<const uint8_t*>(message.constData()),
                                   size_t(message.size()), 1000);
        if (n < 0) {
            if (m_interfaceNumber >= 0)
                m_interface->closeInterface(m_interfaceNumber);
            m_interface.reset();
        }
    }
    if (n < 0) {
        console(QStringLiteral("Unable to perform synchronous bulk write (%1)").arg(hex8(n)));
        return false;
    }
    return true;
}

// The delegate is looked up inside the block, on the main thread, so one cleared while the message
// was waiting is not called.
void JLCooperSloMoProController::receivedMessage(const QByteArray& message)
{
    if (message.size() != 2)
        return;
    // Queued to the main thread in order; the loop goes on without waiting for it.
    post([this, message] {
        const quint8 status = quint8(message.at(0)), d = quint8(message.at(1));
        switch (status) {
        case 0x80:
            if (m_delegate) {
                // The low six bits are the button and bit 0x40 tells a push: 80 45 pushes button 5
                // and 80 05 releases it.
                if (d & 0x40)
                    m_delegate->jlCooperControllerButtonPushed(this, d & 0x3F);
                else
                    m_delegate->jlCooperControllerButtonReleased(this, d & 0x3F);
            }
            break;
        // The data byte is read as a signed 7-bit number; doubling moves its top bit into the sign
        // of a qint8. So 01 arrives as 2 and 7F as -2.
        case 0x81:
            if (m_delegate)
                m_delegate->jlCooperControllerWheelMoved(this, qint8(quint8(d * 2)));
            break;
        case 0x82:
            if (m_delegate)
                m_delegate->jlCooperControllerShuttleMoved(this, qint8(quint8(d * 2)));
            break;
        // The mask keeps the position within 0 to 63, the range the mapping divides by.
        case 0x83:
            if (m_delegate)
                m_delegate->jlCooperControllerTBarMoved(this, d & 0x3F);
            break;
        case 0x8F:
            if (d == 0)
                console(QStringLiteral("JLCooper SloMoPro is in RAW MODE (OK)"));
            break;
        default:
            break;
        }
    });
}

void JLCooperSloMoProController::deviceRemoved(const USBDeviceInfo&)
{
    // Cleared before the block below is queued: the queue is serial, and with the loop still going
    // the block would not get its turn.
    setKeepOnReading(false);
    ++m_connectGeneration; // a raw-mode timer still running finds the desk gone
    // Behind the loop on its queue: told once the loop has ended, without waiting here.
    std::weak_ptr<std::atomic<bool>> alive = m_alive;
    m_readQueue->async([this, alive] {
        if (auto a = alive.lock(); a && a->load(std::memory_order_acquire))
            post([this] { deviceDisconnected(); });
    });
}

void JLCooperSloMoProController::deviceDisconnected()
{
    console(QStringLiteral("JLCooper SloMoPro disconnected"));
    // Released before the signal goes out, so a slot that asks hasInterface() gets false.
    releaseInterface();
    emit disconnected();
}

// A second call does nothing, since the first leaves no handle. The close comes before the reset
// because it needs the handle.
void JLCooperSloMoProController::releaseInterface()
{
    std::lock_guard lock(m_interfaceLock);
    if (m_interface && m_interfaceNumber >= 0)
        m_interface->closeInterface(m_interfaceNumber);
    m_interface.reset();
}
