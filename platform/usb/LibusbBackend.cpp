/*
 * Serves the USBBackend and USBDeviceHandle interfaces through libusb. Devices are known by their
 * port path: enumerate() writes it into each USBDeviceInfo and open() looks it up again in a fresh
 * device list, so no libusb device pointer is kept between calls. A successful open hands the raw
 * handle to a LibusbHandle, which closes it on destruction. Where libusb supports hot-plug, a
 * thread owned by the backend handles libusb's events and the callback passes changes on through
 * devicesChanged(). Handles must be destroyed before the backend, whose destructor ends the libusb
 * context.
 */
#include <atomic>
#include <libusb-1.0/libusb.h>
#include <thread>

#include "platform/usb/USBBackend.h"

namespace
{

class LibusbHandle : public USBDeviceHandle
{
public:
    // Takes ownership of an open, non-null handle. With auto-detach on, claiming an interface
    // detaches its kernel driver and releasing it attaches the driver again, so openInterface()
    // and closeInterface() handle no drivers themselves.
    explicit LibusbHandle(libusb_device_handle* handle) : m_handle(handle)
    {
        libusb_set_auto_detach_kernel_driver(m_handle, 1);
    }
    ~LibusbHandle() override { libusb_close(m_handle); }

    // Describes the active configuration, one entry per alternate setting: an interface with
    // settings 0 and 1 gives two entries with the same number. The list is empty when the
    // descriptor cannot be read, for instance on an unconfigured device.
    std::vector<USBInterfaceDescription> interfaces() override
    {
        std::vector<USBInterfaceDescription> list;
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(libusb_get_device(m_handle), &config) != 0)
            return list;
        for (int i = 0; i < config->bNumInterfaces; ++i) {
            const libusb_interface& iface = config->interface[i];
            for (int a = 0; a < iface.num_altsetting; ++a) {
                const libusb_interface_descriptor& d = iface.altsetting[a];
                USBInterfaceDescription desc;
                desc.number = d.bInterfaceNumber;
                desc.alternateSetting = d.bAlternateSetting;
                desc.interfaceClass = d.bInterfaceClass;
                desc.interfaceSubClass = d.bInterfaceSubClass;
                desc.interfaceProtocol = d.bInterfaceProtocol;
                for (int e = 0; e < d.bNumEndpoints; ++e) {
                    const libusb_endpoint_descriptor& ep = d.endpoint[e];
                    USBPipeProperties pipe;
                    pipe.endpointAddress = ep.bEndpointAddress;
                    // Bit 7 of the address is the direction: 0x81 is an In pipe, 0x02 an Out pipe.
                    pipe.direction = (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) ? USBPipeProperties::In
                                                                                : USBPipeProperties::Out;
                    // The low two bits hold the type; their values 0 to 3 match
                    // USBPipeProperties::TransferType.
                    pipe.transferType = ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
                    pipe.maxPacketSize = ep.wMaxPacketSize;
                    desc.pipes.push_back(pipe);
                }
                list.push_back(std::move(desc));
            }
        }
        libusb_free_config_descriptor(config);
        return list;
    }
    int openInterface(int number) override { return libusb_claim_interface(m_handle, number); }
    void closeInterface(int number) override { libusb_release_interface(m_handle, number); }
    int controlRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index) override
    {
        const int r = libusb_control_transfer(m_handle, requestType, request, value, index, nullptr, 0, 1000);
        return r < 0 ? r : 0;
    }
    int bulkRead(uint8_t endpoint, uint8_t* buffer, size_t size, int timeoutMs) override
    {
        int moved = 0;
        const int r =
            libusb_bulk_transfer(m_handle, endpoint, buffer, int(size), &moved, unsigned(timeoutMs));
        // A read that times out can still have delivered data: with 12 bytes moved the result is
        // 12, and only an empty one gives kTimeout.
        if (r == LIBUSB_ERROR_TIMEOUT && moved == 0)
            return kTimeout;
        return r < 0 && r != LIBUSB_ERROR_TIMEOUT ? r : moved;
    }
    int bulkWrite(uint8_t endpoint, const uint8_t* data, size_t size, int timeoutMs) override
    {
        int moved = 0;
        // libusb has one non-const buffer parameter for both directions; with an Out endpoint it
        // only reads from it.
        const int r = libusb_bulk_transfer(m_handle, endpoint, const_cast<uint8_t*>(data), int(size), &moved,
                                           unsigned(timeoutMs));
        return r < 0 ? r : moved;
    }

private:
    libusb_device_handle* m_handle;
};

// Builds the identifier that enumerate() and open() compare, so both must use this function. Bus 1
// with ports 4 and 2 gives "1-4.2". A device without port numbers, such as a root hub, gets its
// address instead: bus 1, address 1 gives "1-a1".
QString portPath(libusb_device* device)
{
    uint8_t ports[8];
    const int n = libusb_get_port_numbers(device, ports, 8);
    QString text = QString::number(libusb_get_bus_number(device)) + QLatin1Char('-');
    for (int i = 0; i < n; ++i)
        text += (i ? QStringLiteral(".") : QString()) + QString::number(ports[i]);
    if (n <= 0)
        text += QStringLiteral("a%1").arg(libusb_get_device_address(device));
    return text;
}

class LibusbBackend : public USBBackend
{
public:
    // Takes ownership of the context. Registering with no flags means devices already attached
    // raise no event, so callers enumerate() for those. If registration fails, m_hotplug stays
    // false and no thread starts.
    explicit LibusbBackend(libusb_context* context) : m_context(context)
    {
        if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) &&
            libusb_hotplug_register_callback(
                m_context,
                libusb_hotplug_event(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                libusb_hotplug_flag(0), LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                LIBUSB_HOTPLUG_MATCH_ANY, &LibusbBackend::hotplug, this,
                &m_hotplugHandle) == LIBUSB_SUCCESS) {
            m_hotplug = true;
            m_events = std::thread([this] {
                while (!m_stop.load(std::memory_order_acquire)) {
                    // 200 ms bounds each wait, so the loop looks at m_stop regularly even when no
                    // event comes.
                    timeval tv{0, 200000};
                    libusb_handle_events_timeout_completed(m_context, &tv, nullptr);
                }
            });
        }
    }
    // The order matters: the stop flag is set before the wake-up so that the thread sees it, and
    // the thread is joined before libusb_exit() because it still uses the context.
    ~LibusbBackend() override
    {
        if (m_hotplug) {
            m_stop.store(true, std::memory_order_release);
            libusb_hotplug_deregister_callback(m_context, m_hotplugHandle); // wakes the event thread
            m_events.join();
        }
        libusb_exit(m_context);
    }

    std::vector<USBDeviceInfo> enumerate() override
    {
        std::vector<USBDeviceInfo> list;
        libusb_device** devices = nullptr;
        const ssize_t n = libusb_get_device_list(m_context, &devices);
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor d{};
            if (libusb_get_device_descriptor(devices[i], &d) != 0)
                continue;
            USBDeviceInfo info;
            info.identifier = portPath(devices[i]);
            info.vendorID = d.idVendor;
            info.productID = d.idProduct;
            info.busNumber = libusb_get_bus_number(devices[i]);
            info.address = libusb_get_device_address(devices[i]);
            list.push_back(info);
        }
        // A negative count means no list was made: the loop is skipped and there is nothing to
        // free. The 1 also drops the list's device references.
        if (n >= 0)
            libusb_free_device_list(devices, 1);
        return list;
    }

    std::unique_ptr<USBDeviceHandle> open(const USBDeviceInfo& info, int* result) override
    {
        libusb_device** devices = nullptr;
        const ssize_t n = libusb_get_device_list(m_context, &devices);
        std::unique_ptr<USBDeviceHandle> handle;
        // Remains the result when no attached device has the wanted path, or when the list cannot
        // be read.
        int r = LIBUSB_ERROR_NO_DEVICE;
        for (ssize_t i = 0; i < n; ++i) {
            if (portPath(devices[i]) != info.identifier)
                continue;
            libusb_device_handle* h = nullptr;
            r = libusb_open(devices[i], &h);
            if (r == 0)
                handle = std::make_unique<LibusbHandle>(h);
            break;
        }
        if (n >= 0)
            libusb_free_device_list(devices, 1);
        if (result)
            *result = r;
        return handle;
    }

    bool hasHotplug() const override { return m_hotplug; }

private:
    // Runs on the thread that is handling libusb events, so the change handler must not assume the
    // main thread. Returning 0 keeps the callback registered; 1 would remove it.
    static int hotplug(libusb_context*, libusb_device*, libusb_hotplug_event, void* self)
    {
        static_cast<LibusbBackend*>(self)->devicesChanged();
        return 0;
    }

    libusb_context* m_context;
    libusb_hotplug_callback_handle m_hotplugHandle = 0;
    bool m_hotplug = false;
    std::atomic<bool> m_stop{false};
    std::thread m_events;
};

} // namespace

std::shared_ptr<USBBackend> makeLibusbBackend()
{
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0)
        return nullptr;
    return std::make_shared<LibusbBackend>(context);
}

QString usbErrorName(int result)
{
    return QString::fromLatin1(libusb_error_name(result));
}
