#pragma once
// Arrival and removal of the USB devices of one vendor and product, each once, on the notifier's
// thread (the main thread): the devices already attached when it starts, then the backend's
// hot-plug events, or a look every two seconds where it has none.
#include <QObject>
#include <QTimer>
#include <map>
#include <memory>

#include "platform/usb/USBBackend.h"

class USBDeviceNotifier : public QObject
{
    Q_OBJECT

public:
    static constexpr int kPollIntervalMs = 2000;

    USBDeviceNotifier(std::shared_ptr<USBBackend> backend, uint16_t vendorID, uint16_t productID,
                      QObject* parent = nullptr);
    ~USBDeviceNotifier() override;

    USBBackend& backend() const { return *m_backend; }
    // Reports the devices attached now and starts watching.
    void start();
    void stop();
    Q_INVOKABLE void rescan();

signals:
    void deviceArrived(const USBDeviceInfo& device);
    void deviceRemoved(const USBDeviceInfo& device);

private:
    std::shared_ptr<USBBackend> m_backend;
    uint16_t m_vendorID, m_productID;
    std::map<QString, USBDeviceInfo> m_devices;
    QTimer m_poll;
    bool m_started = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
