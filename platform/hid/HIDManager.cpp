/*
 * Keeps a map of open and closed HIDDevice objects, keyed by path, in step with what the backend
 * lists. The backend's change handler, its monitor descriptor or a poll timer leads to rescan(),
 * which compares the list with the map and signals each removal and arrival. The timer runs only
 * when there is no descriptor.
 */
#include "platform/hid/HIDManager.h"

#include <QMetaObject>
#include <set>

bool HIDMatching::matches(const HIDDeviceInfo& info) const
{
    // A zero field matches anything, so a pattern with just a vendor ID takes all of that vendor's
    // devices.
    return (!vendorID || vendorID == info.vendorID) && (!productID || productID == info.productID) &&
           (!usagePage || usagePage == info.primaryUsagePage) && (!usage || usage == info.primaryUsage);
}

HIDManager::HIDManager(std::shared_ptr<HIDBackend> backend, QObject* parent)
    : QObject(parent), m_backend(backend ? std::move(backend) : makeHidrawBackend())
{
    m_poll.setInterval(kPollIntervalMs);
    connect(&m_poll, &QTimer::timeout, this, &HIDManager::rescan);
}

HIDManager::~HIDManager()
{
    *m_alive = false;
    close();
}

void HIDManager::setDeviceMatching(const QList<HIDMatching>& matching)
{
    // While the manager is closed the patterns are only stored; open() scans with them.
    m_matching = matching;
    if (m_open)
        rescan();
}

bool HIDManager::open(QString* error)
{
    if (m_open)
        return true;
    m_open = true;
    std::weak_ptr<bool> alive = m_alive;
    m_backend->setChangeHandler([this, alive] {
        // From any thread: look again on the manager's.
        if (auto a = alive.lock(); a && *a)
            QMetaObject::invokeMethod(this, "rescan", Qt::QueuedConnection);
    });
    const int fd = m_backend->monitorDescriptor();
    if (fd >= 0) {
        m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
            m_backend->drainMonitor();
            rescan();
        });
    } else {
        m_poll.start();
    }
    rescan();
    (void)error;
    return true;
}

void HIDManager::close()
{
    if (!m_open)
        return;
    m_open = false;
    m_backend->setChangeHandler({});
    m_notifier.reset();
    m_poll.stop();
    while (!m_devices.empty())
        remove(m_devices.begin()->first);
}

QList<HIDDevice*> HIDManager::devices() const
{
    QList<HIDDevice*> list;
    for (const auto& [path, device] : m_devices)
        list << device.get();
    return list;
}

void HIDManager::rescan()
{
    if (!m_open)
        return;
    std::set<QString> present;
    std::vector<HIDDeviceInfo> arrived;
    for (HIDDeviceInfo& info : m_backend->enumerate()) {
        bool matched = false;
        for (const HIDMatching& m : m_matching)
            matched = matched || m.matches(info);
        // With no patterns set nothing matches. A path listed twice is taken once.
        if (!matched || present.count(info.path))
            continue;
        present.insert(info.path);
        auto it = m_devices.find(info.path);
        // A device whose reads failed went away and came back at the same path.
        if (it != m_devices.end() && it->second->readFailed()) {
            remove(info.path);
            it = m_devices.end();
        }
        if (it == m_devices.end())
            arrived.push_back(std::move(info));
    }
    // Collected first because remove() erases from the map this loop walks. Devices that no longer
    // match the patterns are missing from the present set and go too.
    std::vector<QString> gone;
    for (const auto& [path, device] : m_devices)
        if (!present.count(path))
            gone.push_back(path);
    for (const QString& path : gone)
        remove(path);
    for (HIDDeviceInfo& info : arrived) {
        // Copied before the info is moved into the device.
        const QString path = info.path;
        auto device = std::make_unique<HIDDevice>(m_backend, std::move(info));
        HIDDevice* raw = device.get();
        m_devices.emplace(path, std::move(device));
        emit deviceMatched(raw);
        // A slot may have closed the manager, and further devices must not be added then.
        if (!m_open)
            return;
    }
}

void HIDManager::remove(const QString& path)
{
    auto it = m_devices.find(path);
    if (it == m_devices.end())
        return;
    // Out of the map before the signal, so slots no longer find it in devices(). The pointer they
    // receive is valid only until the signal returns, as the device is destroyed at the end of
    // this function.
    std::unique_ptr<HIDDevice> device = std::move(it->second);
    m_devices.erase(it);
    device->close();
    emit deviceRemoved(device.get());
}
