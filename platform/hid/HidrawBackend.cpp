/*
 * Gives the HID code access to Linux hidraw devices: hidapi lists, opens, reads and writes them,
 * while libudev supplies the arrival and removal events and the USB position of a device. The
 * backend's enumerate describes the nodes found, including whether their reports are numbered, and
 * open turns one such description into a connection that owns its handle. The udev events are
 * discarded after they wake the caller, which learns the new state by enumerating again. hidapi
 * and udev are set up independently, so each is checked on its own before use.
 */
#include <QFile>
#include <QFileInfo>
#include <hidapi/hidapi.h>
#include <libudev.h>
#include <mutex>

#include "platform/hid/HIDBackend.h"

namespace
{

QString fromWide(const wchar_t* text)
{
    return text ? QString::fromWCharArray(text) : QString();
}

// Whether a report descriptor declares report IDs (a Report ID global item, tag 0x84).
bool declaresReportIDs(const QByteArray& descriptor)
{
    // Walks item by item, since a byte such as 0x85 can also be data. In 05 01 85 02 the prefix 05
    // has one data byte, so the next prefix is read at index 2; 85 masked with FC is 84, and the
    // reports are numbered.
    const auto* d = reinterpret_cast<const uint8_t*>(descriptor.constData());
    const int n = descriptor.size();
    for (int i = 0; i < n;) {
        const uint8_t prefix = d[i];
        if (prefix == 0xFE) { // long item: size, tag, data
            // A long item cut off before its size byte ends the walk, so nothing is read past the
            // descriptor.
            if (i + 1 >= n)
                break;
            i += 3 + d[i + 1];
            continue;
        }
        if ((prefix & 0xFC) == 0x84)
            return true;
        // The low two bits code the data length: 0, 1 and 2 mean themselves, 3 means four bytes.
        const int size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        i += 1 + size;
    }
    return false;
}

class HidrawConnection : public HIDConnection
{
public:
    explicit HidrawConnection(hid_device* device) : m_device(device) {}
    // The connection owns the handle, which open has checked for null before building it.
    ~HidrawConnection() override { hid_close(m_device); }

    int read(uint8_t* buffer, size_t size, int timeoutMs) override
    {
        return hid_read_timeout(m_device, buffer, size, timeoutMs);
    }
    int writeOutputReport(const uint8_t* data, size_t size) override
    {
        return hid_write(m_device, data, size);
    }
    int sendFeatureReport(const uint8_t* data, size_t size) override
    {
        return hid_send_feature_report(m_device, data, size);
    }
    int getFeatureReport(uint8_t* buffer, size_t size) override
    {
        return hid_get_feature_report(m_device, buffer, size);
    }
    QString lastError() const override
    {
        const QString text = fromWide(hid_error(m_device));
        return text.isEmpty() ? QStringLiteral("HID error") : text;
    }

private:
    hid_device* m_device;
};

class HidrawBackend : public HIDBackend
{
public:
    HidrawBackend()
    {
        m_initialised = hid_init() == 0;
        m_udev = udev_new();
        if (m_udev) {
            m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
            // The filter is set before receiving starts, so events of other subsystems do not
            // queue up. If either step fails the monitor is dropped and monitorDescriptor returns
            // -1, the case in which the manager polls.
            if (m_monitor &&
                (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "hidraw", nullptr) < 0 ||
                 udev_monitor_enable_receiving(m_monitor) < 0)) {
                udev_monitor_unref(m_monitor);
                m_monitor = nullptr;
            }
        }
    }
    ~HidrawBackend() override
    {
        if (m_monitor)
            udev_monitor_unref(m_monitor);
        if (m_udev)
            udev_unref(m_udev);
        if (m_initialised)
            hid_exit();
    }

    std::vector<HIDDeviceInfo> enumerate() override
    {
        std::vector<HIDDeviceInfo> list;
        if (!m_initialised)
            return list;
        std::lock_guard lock(m_lock);
        hid_device_info* all = hid_enumerate(0, 0);
        for (hid_device_info* d = all; d; d = d->next) {
            HIDDeviceInfo info;
            info.path = QString::fromLocal8Bit(d->path);
            info.vendorID = d->vendor_id;
            info.productID = d->product_id;
            info.versionNumber = d->release_number;
            info.primaryUsagePage = d->usage_page;
            info.primaryUsage = d->usage;
            info.interfaceNumber = d->interface_number;
            info.product = fromWide(d->product_string);
            info.manufacturer = fromWide(d->manufacturer_string);
            info.serialNumber = fromWide(d->serial_number);
            const QString node = QFileInfo(info.path).fileName();
            QFile descriptor(QStringLiteral("/sys/class/hidraw/%1/device/report_descriptor").arg(node));
            if (descriptor.open(QIODevice::ReadOnly))
                info.numberedReports = declaresReportIDs(descriptor.read(4096));
            info.locationID = locationID(node);
            list.push_back(std::move(info));
        }
        hid_free_enumeration(all);
        return list;
    }

    std::unique_ptr<HIDConnection> open(const HIDDeviceInfo& device, QString* error) override
    {
        if (!m_initialised) {
            if (error)
                *error = QStringLiteral("hidapi could not be initialised");
            return nullptr;
        }
        hid_device* handle = hid_open_path(device.path.toLocal8Bit().constData());
        if (!handle) {
            if (error)
                *error = fromWide(hid_error(nullptr));
            return nullptr;
        }
        return std::make_unique<HidrawConnection>(handle);
    }

    int monitorDescriptor() override { return m_monitor ? udev_monitor_get_fd(m_monitor) : -1; }
    void drainMonitor() override
    {
        if (!m_monitor)
            return;
        // The monitor's socket does not block, so the loop ends with null once the queue is empty.
        // An unread event would keep the socket readable and fire the notifier again.
        while (udev_device* d = udev_monitor_receive_device(m_monitor))
            udev_device_unref(d);
    }

private:
    // The platform's location: the bus number in the top byte, then a nibble per port of the path.
    uint32_t locationID(const QString& node) const
    {
        if (!m_udev)
            return 0;
        udev_device* hidraw =
            udev_device_new_from_subsystem_sysname(m_udev, "hidraw", node.toLatin1().constData());
        if (!hidraw)
            return 0;
        uint32_t location = 0;
        // The parent belongs to hidraw and is not released by itself. The attribute strings live
        // no longer than it does, so hidraw is released only after they are parsed.
        if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_device")) {
            const char* bus = udev_device_get_sysattr_value(usb, "busnum");
            const char* path = udev_device_get_sysattr_value(usb, "devpath");
            location = uint32_t(bus ? atoi(bus) : 0) << 24;
            // Bus 1 with devpath 1.4 gives 0x01000000, then 1 << 20 and 4 << 16, together
            // 0x01140000. Six ports fit, at shifts 20 down to 0; deeper ones are left out.
            int shift = 20;
            for (const QString& port : QString::fromLatin1(path ? path : "").split(QLatin1Char('.'))) {
                if (shift < 0 || port.isEmpty())
                    break;
                location |= (uint32_t(port.toUInt()) & 0xF) << shift;
                shift -= 4;
            }
        }
        udev_device_unref(hidraw);
        return location;
    }

    bool m_initialised = false;
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    std::mutex m_lock;
};

} // namespace

std::shared_ptr<HIDBackend> makeHidrawBackend()
{
    return std::make_shared<HidrawBackend>();
}
