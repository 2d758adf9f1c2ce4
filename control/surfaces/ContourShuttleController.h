#pragma once
// The Contour Shuttle Pro and Shuttle Xpress jog-and-shuttle controllers over HID: each 5-byte
// input report becomes changes of the shuttle ring's position, single jog steps and button
// presses, handed to the delegate on the main thread in the order the reports came.
#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>

#include "platform/hid/HIDManager.h"

class ContourShuttleController;

class ContourShuttleControllerDelegate
{
public:
    virtual ~ContourShuttleControllerDelegate() = default;
    virtual void shuttleConnected(ContourShuttleController* controller) = 0;
    virtual void shuttleDisconnected(ContourShuttleController* controller) = 0;
    // Buttons 3 to 18: 1 pressed, 0 released.
    virtual void shuttleButton(qint32 button, qint32 value)
    {
        (void)button;
        (void)value;
    }
    // The ring's position, -7 to +7.
    virtual void shuttleShuttleDidChangeValueTo(qint32 value) { (void)value; }
    // The jog counter, 0 to 255.
    virtual void shuttleJogWheelDidChangeValueTo(qint32 value) { (void)value; }
    // One step, +1 or -1, however many detents lay between two reports.
    virtual void shuttleJogWheelDidChangeValueBy(qint32 step) { (void)step; }
};

class ContourShuttleController : public QObject
{
    Q_OBJECT

public:
    static constexpr uint16_t kVendorID = 0x0B33;
    static constexpr uint16_t kShuttleProProductID = 0x0030;
    static constexpr uint16_t kShuttleXpressProductID = 0x0020;
    static constexpr int kReportLength = 5;

    // None: the system's HID devices.
    explicit ContourShuttleController(std::shared_ptr<HIDBackend> backend = nullptr,
                                      QObject* parent = nullptr);
    ~ContourShuttleController() override;

    ContourShuttleControllerDelegate* delegate() const { return m_delegate; }
    void setDelegate(ContourShuttleControllerDelegate* delegate) { m_delegate = delegate; }

    // 0 unknown, 1 Shuttle Pro v1, 2 Shuttle Pro v2, 3 Shuttle Xpress.
    qint32 shuttleType() const { return m_shuttleType; }
    HIDDevice* hidInputDevice() const { return m_hidInputDevice; }
    QString productName() const;
    qint32 jogWheelValue() const { return m_lastReport[1]; }
    qint32 shuttleValue() const { return m_lastReport[0]; }

    void deviceAdded(HIDDevice* device);
    void deviceRemoved(HIDDevice* device);
    void processHIDReportWithData(const QByteArray& report);
    HIDManager& hidManager() { return *m_hidManager; }

private:
    void inputReport(HIDReportType type, quint32 reportID, const QByteArray& report);

    ContourShuttleControllerDelegate* m_delegate = nullptr;
    std::unique_ptr<HIDManager> m_hidManager;
    HIDDevice* m_hidInputDevice = nullptr;
    qint32 m_shuttleType = 0;
    std::array<uint8_t, kReportLength> m_lastReport{};
};
