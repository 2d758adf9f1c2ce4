#pragma once
// What the USB layer needs of a system's USB devices: the attached ones, opening one with its
// interfaces and their pipes, vendor control requests and bulk transfers, and (where the system
// has it) a hot-plug signal. The libusb backend answers for the system; tests script their own
// (platform/testing). Results are the system's status codes: 0 success, negative a failure
// (libusb's codes), written into log lines as "%08x".
#include <QList>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct USBDeviceInfo {
    QString identifier; // bus and port path, unique while attached ("1-4.2")
    uint16_t vendorID = 0;
    uint16_t productID = 0;
    uint8_t busNumber = 0;
    uint8_t address = 0;
};

struct USBPipeProperties {
    enum Direction { Out = 0, In = 1, None = 2, Any = 3 };
    enum TransferType { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3, AnyType = 0xFF };
    uint8_t endpointAddress = 0;
    int direction = None;
    int transferType = Bulk;
    uint16_t maxPacketSize = 0;
};

struct USBInterfaceDescription {
    int number = 0;
    int alternateSetting = 0;
    int interfaceClass = 0;
    int interfaceSubClass = 0;
    int interfaceProtocol = 0;
    std::vector<USBPipeProperties> pipes; // pipe 1 is pipes[0]
};

// An open device. Transfers may run on any one thread at a time per pipe.
class USBDeviceHandle
{
public:
    static constexpr int kTimeout = -7; // libusb's LIBUSB_ERROR_TIMEOUT

    virtual ~USBDeviceHandle() = default;
    virtual std::vector<USBInterfaceDescription> interfaces() = 0;
    // Claims the interface (a kernel driver on it is detached first) and releases it.
    virtual int openInterface(int number) = 0;
    virtual void closeInterface(int number) = 0;
    // A control request without a data stage.
    virtual int controlRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index) = 0;
    // Bytes moved, or a failure code (kTimeout: nothing came within timeoutMs).
    virtual int bulkRead(uint8_t endpoint, uint8_t* buffer, size_t size, int timeoutMs) = 0;
    virtual int bulkWrite(uint8_t endpoint, const uint8_t* data, size_t size, int timeoutMs) = 0;
};

class USBBackend
{
public:
    virtual ~USBBackend() = default;
    virtual std::vector<USBDeviceInfo> enumerate() = 0;
    // Null with the failure code in *result.
    virtual std::unique_ptr<USBDeviceHandle> open(const USBDeviceInfo& device, int* result) = 0;
    // Whether the backend calls the change handler itself when devices come or go.
    virtual bool hasHotplug() const { return false; }
    void setChangeHandler(std::function<void()> handler) { m_changeHandler = std::move(handler); }

protected:
    void devicesChanged() const
    {
        if (m_changeHandler)
            m_changeHandler();
    }

private:
    std::function<void()> m_changeHandler;
};

// libusb-1.0, with its hot-plug events on a thread of their own where the system has them;
// null when libusb cannot be initialised.
std::shared_ptr<USBBackend> makeLibusbBackend();
// A failure code's name ("LIBUSB_ERROR_PIPE").
QString usbErrorName(int result);
