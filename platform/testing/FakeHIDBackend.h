#pragma once
// A scripted HID backend for tests: devices are attached and removed by the test, input reports
// are pushed in and read by the device's read thread in order, and every output and feature
// report sent is recorded. Thread-safe; changes reach the manager as the system's monitor would.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/hid/HIDBackend.h"

class FakeHIDBackend : public HIDBackend
{
public:
    struct Sent {
        bool feature = false;
        QByteArray report;
        std::thread::id thread; // the thread that sent it
    };

    // Attaches a device (its path must be new) and tells the manager.
    void attach(const HIDDeviceInfo& info)
    {
        {
            std::lock_guard lock(m_lock);
            auto state = std::make_shared<DeviceState>();
            state->info = info;
            m_devices[info.path] = state;
        }
        devicesChanged();
    }
    // Removes it: an open connection's reads fail from now on.
    void detach(const QString& path)
    {
        {
            std::lock_guard lock(m_lock);
            auto it = m_devices.find(path);
            if (it == m_devices.end())
                return;
            // Held here so that the state outlives its lock below.
            const std::shared_ptr<DeviceState> state = it->second;
            m_devices.erase(it);
            std::lock_guard deviceLock(state->lock);
            state->gone = true;
            state->wake.notify_all();
        }
        devicesChanged();
    }
    // One input report as the device would send it (the ID byte first for numbered reports);
    // dropped unless the device is open.
    void push(const QString& path, const QByteArray& report)
    {
        auto state = find(path);
        if (!state)
            return;
        std::lock_guard lock(state->lock);
        if (!state->openCount)
            return;
        state->reports.push_back(report);
        state->wake.notify_all();
    }
    // What getFeatureReport answers for a report ID.
    void setFeatureAnswer(const QString& path, quint8 reportID, const QByteArray& report)
    {
        if (auto state = find(path)) {
            std::lock_guard lock(state->lock);
            state->featureAnswers[reportID] = report;
        }
    }
    QList<Sent> sent(const QString& path) const
    {
        auto state = find(path);
        if (!state)
            return {};
        std::lock_guard lock(state->lock);
        return state->sent;
    }
    int openCount(const QString& path) const
    {
        auto state = find(path);
        if (!state)
            return 0;
        std::lock_guard lock(state->lock);
        return state->openCount;
    }
    // Waits until the device has no report left to read (the read thread took them all).
    bool waitUntilRead(const QString& path, int timeoutMs = 5000) const
    {
        auto state = find(path);
        if (!state)
            return false;
        std::unique_lock lock(state->lock);
        return state->drained.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                       [&] { return state->reports.empty(); });
    }
    void setFailOpen(bool fail) { m_failOpen = fail; }
    // While held, output and feature reports wait inside the write (as a slow device keeps them).
    void holdWrites(const QString& path, bool hold)
    {
        if (auto state = find(path)) {
            std::lock_guard lock(state->lock);
            state->holdWrites = hold;
            state->writes.notify_all();
        }
    }
    int writesUnderWay(const QString& path) const
    {
        auto state = find(path);
        if (!state)
            return 0;
        std::lock_guard lock(state->lock);
        return state->writesUnderWay;
    }
    // Connections closed while one of their writes was still under way.
    int closedDuringAWrite(const QString& path) const
    {
        auto state = find(path);
        if (!state)
            return 0;
        std::lock_guard lock(state->lock);
        return state->closedDuringAWrite;
    }

    std::vector<HIDDeviceInfo> enumerate() override
    {
        std::lock_guard lock(m_lock);
        std::vector<HIDDeviceInfo> list;
        for (const auto& [path, state] : m_devices)
            list.push_back(state->info);
        return list;
    }

    std::unique_ptr<HIDConnection> open(const HIDDeviceInfo& device, QString* error) override
    {
        auto state = find(device.path);
        if (!state || m_failOpen) {
            if (error)
                *error = QStringLiteral("cannot open %1").arg(device.path);
            return nullptr;
        }
        return std::make_unique<Connection>(state);
    }

    // Makes one device description.
    static HIDDeviceInfo device(const QString& path, uint16_t vendor, uint16_t product,
                                uint16_t version = 0x100, bool numbered = false)
    {
        HIDDeviceInfo info;
        info.path = path;
        info.vendorID = vendor;
        info.productID = product;
        info.versionNumber = version;
        info.numberedReports = numbered;
        info.locationID = 0x01100000;
        return info;
    }

private:
    struct DeviceState {
        HIDDeviceInfo info;
        mutable std::mutex lock;
        std::condition_variable wake;
        mutable std::condition_variable drained;
        std::deque<QByteArray> reports;
        QList<Sent> sent;
        std::map<quint8, QByteArray> featureAnswers;
        int openCount = 0;
        bool gone = false;
        std::condition_variable writes;
        bool holdWrites = false;
        int writesUnderWay = 0;
        int closedDuringAWrite = 0;
    };

    class Connection : public HIDConnection
    {
    public:
        explicit Connection(std::shared_ptr<DeviceState> state) : m_state(std::move(state))
        {
            std::lock_guard lock(m_state->lock);
            ++m_state->openCount;
        }
        ~Connection() override
        {
            std::lock_guard lock(m_state->lock);
            if (m_state->writesUnderWay)
                ++m_state->closedDuringAWrite;
            --m_state->openCount;
            m_state->reports.clear();
            m_state->drained.notify_all();
        }
        int read(uint8_t* buffer, size_t size, int timeoutMs) override
        {
            std::unique_lock lock(m_state->lock);
            m_state->wake.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return m_state->gone || !m_state->reports.empty(); });
            if (m_state->gone)
                return -1;
            if (m_state->reports.empty())
                return 0;
            QByteArray report = m_state->reports.front();
            m_state->reports.pop_front();
            if (m_state->reports.empty())
                m_state->drained.notify_all();
            const size_t n = std::min(size, size_t(report.size()));
            std::memcpy(buffer, report.constData(), n);
            return int(n);
        }
        int writeOutputReport(const uint8_t* data, size_t size) override { return record(false, data, size); }
        int sendFeatureReport(const uint8_t* data, size_t size) override { return record(true, data, size); }
        int getFeatureReport(uint8_t* buffer, size_t size) override
        {
            std::lock_guard lock(m_state->lock);
            if (m_state->gone)
                return -1;
            auto it = m_state->featureAnswers.find(buffer[0]);
            if (it == m_state->featureAnswers.end())
                return -1;
            const size_t n = std::min(size, size_t(it->second.size()));
            std::memcpy(buffer, it->second.constData(), n);
            return int(n);
        }
        QString lastError() const override { return QStringLiteral("fake device gone"); }

    private:
        int record(bool feature, const uint8_t* data, size_t size)
        {
            // Its own reference: a connection closed during the write must not take the state.
            const std::shared_ptr<DeviceState> state = m_state;
            std::unique_lock lock(state->lock);
            if (state->gone)
                return -1;
            ++state->writesUnderWay;
            state->writes.notify_all();
            state->writes.wait(lock, [&] { return !state->holdWrites; });
            --state->writesUnderWay;
            state->sent.append({feature, QByteArray(reinterpret_cast<const char*>(data), int(size)),
                                std::this_thread::get_id()});
            return int(size);
        }
        std::shared_ptr<DeviceState> m_state;
    };

    std::shared_ptr<DeviceState> find(const QString& path) const
    {
        std::lock_guard lock(m_lock);
        auto it = m_devices.find(path);
        return it == m_devices.end() ? nullptr : it->second;
    }

    mutable std::mutex m_lock;
    std::map<QString, std::shared_ptr<DeviceState>> m_devices;
    std::atomic<bool> m_failOpen{false};
};
