#pragma once
// The JLCooper SloMoPro slow-motion desk over USB: a vendor device behind a USB-to-serial bridge.
// The controller configures the bridge, puts the desk into raw mode four seconds after it is
// found, reads its two-byte messages on its own queue and hands them to the delegate on the main
// thread, and writes the lamp and display messages queued for it between two reads.
//
// Threads: arrival, removal and the connect timer on the main thread; the read loop on
// "com.quillonmedia.JLCooperSloMoProQueue". Messages and console lines reach the main thread
// queued, in order: the loop never waits for the main thread, so the main thread may wait for the
// loop's end. The outgoing list is guarded by its own lock (appends from the main thread, draining by the
// loop); the interface by another (the loop's transfers, the main thread's raw-mode write and release).
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/foundation/Dispatch.h"
#include "platform/usb/USBDeviceNotifier.h"

class JLCooperSloMoProController;

class JLCooperController_Delegate
{
public:
    virtual ~JLCooperController_Delegate() = default;
    virtual void jlCooperControllerButtonPushed(JLCooperSloMoProController* controller, qint32 button) = 0;
    virtual void jlCooperControllerButtonReleased(JLCooperSloMoProController* controller, qint32 button) = 0;
    virtual void jlCooperControllerWheelMoved(JLCooperSloMoProController* controller, qint8 value) = 0;
    virtual void jlCooperControllerShuttleMoved(JLCooperSloMoProController* controller, qint8 value) = 0;
    virtual void jlCooperControllerTBarMoved(JLCooperSloMoProController* controller, quint8 value) = 0;
};

class JLCooperSloMoProController : public QObject
{
    Q_OBJECT

public:
    static constexpr uint16_t kVendorID = 0x0760;
    static constexpr uint16_t kProductID = 5;
    static constexpr int kDisplayLength = 32;
    static constexpr int kRawModeDelayMs = 4000;
    static constexpr int kPollSleepMs = 10;
    // How long one read waits for the desk, so that queued lamps go out within a pass.
    static constexpr int kReadTimeoutMs = 5;
    static constexpr int kReadSize = 64;

    struct Environment {
        // None: the system's USB devices through libusb.
        std::shared_ptr<USBBackend> backend;
        // Runs the block on the main thread after the delay (tests script the clock); none: a
        // single-shot timer.
        std::function<void(int delayMs, std::function<void()> block)> after;
        // Where the console lines go, always on the main thread (the read loop's are handed over
        // in order with its messages, and those of a loop still ending as the controller goes are
        // dropped); none: the console (qInfo), from either thread.
        std::function<void(const QString&)> console;
    };

    // None when the USB system cannot be used.
    static std::unique_ptr<JLCooperSloMoProController> create(Environment environment = {});
    ~JLCooperSloMoProController() override;

    JLCooperController_Delegate* delegate() const { return m_delegate; }
    void setDelegate(JLCooperController_Delegate* delegate) { m_delegate = delegate; }
    bool keepOnReading() const { return m_keepOnReading.load(std::memory_order_acquire); }
    void setKeepOnReading(bool keep) { m_keepOnReading.store(keep, std::memory_order_release); }
    bool isReading() const { return m_isReading.load(std::memory_order_acquire); }
    void setIsReading(bool reading) { m_isReading.store(reading, std::memory_order_release); }

    // Queued for the read loop's next pass: the text cut or padded to 32 characters, in ASCII.
    void writeStringToDisplay(const QString& text);
    void setLEDStatus(bool on, qint32 button);
    static bool hasLEDForButton(qint32 button);
    // The messages waiting for the loop.
    QList<QByteArray> messagesToSend() const;
    bool hasInterface() const;

    // The inner steps. The interface found and its pipes go to `found`, for the caller to store
    // under the interface lock with the device's handle.
    struct FoundInterface {
        int number = -1;
        uint8_t inEndpoint = 0x81, outEndpoint = 0x02;
    };
    int findInterfacesForDevice(USBDeviceHandle& device, FoundInterface* found);
    int requestForDeviceInterface(USBDeviceHandle& device, quint8 request, quint16 value, quint16 index);
    void startReading();
    std::optional<QByteArray> readFromDevice();
    bool writeToDevice(const QByteArray& message);
    void receivedMessage(const QByteArray& message);
    void deviceConnected();
    void deviceDisconnected();

    // The message bytes.
    static QByteArray rawModeMessage() { return QByteArray("\x8F\xFF", 2); }
    static QByteArray ledMessage(bool on, qint32 button);
    static QByteArray displayMessage(const QString& text);

signals:
    // The read loop has ended after a removal and the interface is gone (main thread).
    void disconnected();

private:
    explicit JLCooperSloMoProController(Environment environment);
    void deviceAdded(const USBDeviceInfo& info);
    void deviceRemoved(const USBDeviceInfo& info);
    void readLoop();
    void enqueue(const QByteArray& message);
    void releaseInterface();
    void console(const QString& line) const;
    void post(std::function<void()> block) const;

    Environment m_environment;
    JLCooperController_Delegate* m_delegate = nullptr;
    std::unique_ptr<USBDeviceNotifier> m_notifier;
    dispatch::QueuePtr m_readQueue;

    mutable std::mutex m_messagesLock;
    QList<QByteArray> m_messagesToSend;

    mutable std::mutex m_interfaceLock;
    std::unique_ptr<USBDeviceHandle> m_interface;
    int m_interfaceNumber = -1;
    uint8_t m_inEndpoint = 0x81, m_outEndpoint = 0x02;

    std::atomic<bool> m_keepOnReading{false};
    std::atomic<bool> m_isReading{false};
    std::atomic<bool> m_loopQueued{false};
    quint64 m_connectGeneration = 0;
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};
