#pragma once
// What the HID manager needs of a system's HID devices: a list of the attached ones, a way to open
// one, and (where the system has it) a descriptor that turns readable when devices come or go.
// The hidraw backend answers over hidapi and udev; tests script their own (platform/testing).
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// One attached HID interface, as the system lists it.
struct HIDDeviceInfo {
    QString path; // what identifies it while it stays attached (a hidraw node)
    uint16_t vendorID = 0;
    uint16_t productID = 0;
    uint16_t versionNumber = 0; // the device release, binary-coded decimal (0x0200: 2.00)
    uint32_t locationID = 0;    // bus in the top byte, then one nibble per port of the USB path
    uint16_t primaryUsagePage = 0;
    uint16_t primaryUsage = 0;
    int interfaceNumber = -1;
    QString product;
    QString manufacturer;
    QString serialNumber;
    // The device's reports carry an ID byte first (its report descriptor declares report IDs).
    bool numberedReports = false;
};

// An open device. Reads run on the device's own thread; writes on the caller's. Every call
// answers the byte count moved, or -1 on failure (lastError() says why).
class HIDConnection
{
public:
    virtual ~HIDConnection() = default;
    // Waits up to timeoutMs for one input report of at most size bytes (the ID byte first for
    // numbered reports); 0 when none came.
    virtual int read(uint8_t* buffer, size_t size, int timeoutMs) = 0;
    // An output report: the report ID first (0 for a device without numbered reports).
    virtual int writeOutputReport(const uint8_t* data, size_t size) = 0;
    virtual int sendFeatureReport(const uint8_t* data, size_t size) = 0;
    // buffer[0] holds the report ID asked for; the answer starts with it.
    virtual int getFeatureReport(uint8_t* buffer, size_t size) = 0;
    virtual QString lastError() const = 0;
};

class HIDBackend
{
public:
    virtual ~HIDBackend() = default;
    virtual std::vector<HIDDeviceInfo> enumerate() = 0;
    virtual std::unique_ptr<HIDConnection> open(const HIDDeviceInfo& device, QString* error) = 0;
    // Readable when devices came or went (-1: the backend has none, the manager polls).
    virtual int monitorDescriptor() { return -1; }
    // Reads what made the descriptor readable.
    virtual void drainMonitor() {}
    // A backend that learns of changes itself (a scripted one) calls this handler, from any
    // thread; the manager then looks again on its own thread.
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

// hidapi over hidraw, with udev for arrival and removal and for the USB location; without udev
// the manager polls. Never null.
std::shared_ptr<HIDBackend> makeHidrawBackend();
