/*
 * Turns snapshots of the attached USB devices into arrival and removal signals. Each rescan()
 * compares the backend's current list with m_devices, keyed by identifier, and reports the
 * difference. Scans are triggered by start(), by the backend's change handler or by the poll
 * timer, and do nothing while the notifier is stopped.
 */
#include "platform/usb/USBDeviceNotifier.h"

#include <QMetaObject>
#include <set>

USBDeviceNotifier::USBDeviceNotifier(std::shared_ptr<USBBackend> backend, uint16_t vendorID,
                                     uint16_t productID, QObject* parent)
    : QObject(parent), m_backend(std::move(backend)), m_vendorID(vendorID), m_productID(productID)
{
    m_poll.setInterval(kPollIntervalMs);
    connect(&m_poll, &QTimer::timeout, this, &USBDeviceNotifier::rescan);
}

USBDeviceNotifier::~USBDeviceNotifier()
{
    *m_alive = false;
    stop();
}

void USBDeviceNotifier::start()
{
    if (m_started)
        return;
    m_started = true;
    std::weak_ptr<bool> alive = m_alive;
    // The backend may call this from its own thread, so it only queues a rescan; m_devices and the
    // signals stay on the notifier's thread.
    m_backend->setChangeHandler([this, alive] {
        if (auto a = alive.lock(); a && *a)
            QMetaObject::invokeMethod(this, "rescan", Qt::QueuedConnection);
    });
    if (!m_backend->hasHotplug())
        m_poll.start();
    rescan();
}

void USBDeviceNotifier::stop()
{
    if (!m_started)
        return;
    m_started = false;
    m_backend->setChangeHandler({});
    m_poll.stop();
}

void USBDeviceNotifier::rescan()
{
    if (!m_started)
        return;
    std::set<QString> present;
    std::vector<USBDeviceInfo> arrived;
    for (const USBDeviceInfo& info : m_backend->enumerate()) {
        if (info.vendorID != m_vendorID || info.productID != m_productID)
            continue;
        present.insert(info.identifier);
        if (!m_devices.count(info.identifier))
            arrived.push_back(info);
    }
    std::vector<USBDeviceInfo> gone;
    for (auto it = m_devices.begin(); it != m_devices.end();) {
        if (present.count(it->first)) {
            ++it;
            continue;
        }
        gone.push_back(it->second);
        it = m_devices.erase(it);
    }
    // Removals go out before arrivals, so a device that moved from "1-2" to "1-3" is reported gone
    // first.
    for (const USBDeviceInfo& info : gone)
        emit deviceRemoved(info);
    for (const USBDeviceInfo& info : arrived) {
        m_devices[info.identifier] = info;
        emit deviceArrived(info);
        // A slot may have called stop(); the remaining arrivals are then neither recorded nor
        // reported.
        if (!m_started)
            return;
    }
}
