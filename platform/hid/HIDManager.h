#pragma once
// The HID manager: the devices of the system that match any of its matching entries, each
// reported once when it arrives and once when it goes, on the manager's thread (the main
// thread). Arrival and removal come from the backend's monitor (udev's "hidraw" events on a
// socket notifier); without one the manager lists the devices every two seconds.
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <map>
#include <memory>

#include "platform/hid/HIDBackend.h"
#include "platform/hid/HIDDevice.h"

// One matching entry: a zero field matches any value.
struct HIDMatching {
    uint16_t vendorID = 0;
    uint16_t productID = 0;
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    bool matches(const HIDDeviceInfo& info) const;
};

class HIDManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int kPollIntervalMs = 2000;

    // None: the hidraw backend.
    explicit HIDManager(std::shared_ptr<HIDBackend> backend = nullptr, QObject* parent = nullptr);
    ~HIDManager() override;

    // Replaces the matching (an empty list matches nothing); devices no longer matched are removed.
    void setDeviceMatching(const QList<HIDMatching>& matching);
    // Starts watching and reports the devices already attached (each through deviceMatched).
    // False when the backend cannot be used; the manager then stays without devices.
    bool open(QString* error = nullptr);
    void close();
    bool isOpen() const { return m_open; }

    QList<HIDDevice*> devices() const;
    // Looks at the system's devices again (the poll, the monitor and scripted backends call it).
    Q_INVOKABLE void rescan();

signals:
    // The device is the manager's; it stays valid until deviceRemoved has returned.
    void deviceMatched(HIDDevice* device);
    void deviceRemoved(HIDDevice* device);

private:
    void remove(const QString& path);

    std::shared_ptr<HIDBackend> m_backend;
    QList<HIDMatching> m_matching;
    std::map<QString, std::unique_ptr<HIDDevice>> m_devices; // by path
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_poll;
    bool m_open = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
