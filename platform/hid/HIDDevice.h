#pragma once
// One matched HID device, made by the HID manager on its thread (the main thread) and told apart
// by its path. open() starts a read thread bounded by the given report size; every input report
// reaches inputReport on the device's thread, queued in the order the device sent them. close()
// ends the read thread before it closes the device, so no report arrives after it returns.
// Writes may come from any thread (a pad's own queue) while the manager closes the device on
// its thread: close() waits for a write under way, and a write after it fails as not open.
#include <QObject>
#include <QString>
#include <QVariant>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/hid/HIDBackend.h"

enum class HIDReportType { Input = 0, Output = 1, Feature = 2 };

class HIDDevice : public QObject
{
    Q_OBJECT

public:
    // Reports waiting for the device's thread beyond this are dropped (and counted).
    static constexpr int kMaximumQueuedReports = 4096;

    HIDDevice(std::shared_ptr<HIDBackend> backend, HIDDeviceInfo info, QObject* parent = nullptr);
    ~HIDDevice() override;

    const HIDDeviceInfo& info() const { return m_info; }
    // The platform's property names: "VendorID", "ProductID", "VersionNumber", "LocationID",
    // "PrimaryUsagePage", "PrimaryUsage", "Product", "Manufacturer", "SerialNumber"; an invalid
    // value for any other.
    QVariant deviceProperty(const QString& key) const;
    // Integer properties read as the platform's number getter: 0 for a missing one.
    qint64 integerProperty(const QString& key) const { return deviceProperty(key).toLongLong(); }

    // Opens the device and starts reading reports of at most maximumInputReportSize bytes. False
    // (with the reason) when it cannot be opened; true when it is open already.
    bool open(size_t maximumInputReportSize, QString* error = nullptr);
    void close();
    bool isOpen() const;

    // Output and feature reports go out unchanged: the report ID is the first byte. False on
    // failure or when the device is not open.
    bool setReport(HIDReportType type, const QByteArray& report);
    // A feature report of at most length bytes, ID first; empty on failure.
    QByteArray getFeatureReport(quint8 reportID, int length);
    QString lastError() const;

    quint64 droppedReports() const { return m_dropped.load(std::memory_order_relaxed); }
    // The device stopped answering reads (it went away); the manager reports the removal.
    bool readFailed() const { return m_readFailed.load(std::memory_order_acquire); }

signals:
    // reportID is 0 for a device without numbered reports; report is as the device sent it.
    void inputReport(HIDReportType type, quint32 reportID, const QByteArray& report);

private:
    void readLoop(size_t size, quint64 generation);
    Q_INVOKABLE void deliver();

    std::shared_ptr<HIDBackend> m_backend;
    HIDDeviceInfo m_info;
    // Lock order: m_connectionLock, then m_pendingLock. The read thread never takes it: close()
    // ends that thread before it lets the connection go.
    mutable std::mutex m_connectionLock;
    std::unique_ptr<HIDConnection> m_connection;
    std::thread m_reader;
    std::atomic<bool> m_keepReading{false};
    std::atomic<bool> m_readFailed{false};
    std::atomic<quint64> m_generation{0};
    std::atomic<int> m_queued{0};
    std::atomic<quint64> m_dropped{0};
    std::mutex m_pendingLock;
    // Read, not yet handed to the device's thread: each with the open() it was read under.
    std::deque<std::pair<quint64, QByteArray>> m_pending;
    QString m_lastError; // m_connectionLock
};
