/*
 * Opens one HID connection, reads it on a thread of its own and hands the reports to the object's
 * thread. readLoop() queues each report with its generation and posts deliver(), which takes one
 * entry per call and emits it. open() and close() both move the generation on, so a late delivery
 * can tell that its report belongs to an ended session. The reader uses the connection without the
 * lock, which works because it starts after the connection is set and is joined before the reset.
 */
#include "platform/hid/HIDDevice.h"

#include <QMetaObject>
#include <pthread.h>
#include <vector>

namespace
{
// How long one read waits, so that close() ends the thread within about this long.
constexpr int kReadSliceMs = 20;
} // namespace

HIDDevice::HIDDevice(std::shared_ptr<HIDBackend> backend, HIDDeviceInfo info, QObject* parent)
    : QObject(parent), m_backend(std::move(backend)), m_info(std::move(info))
{
}

HIDDevice::~HIDDevice()
{
    // Needed even for a device nobody closed: destroying a std::thread that is still joinable ends
    // the process.
    close();
}

QVariant HIDDevice::deviceProperty(const QString& key) const
{
    if (key == QLatin1String("VendorID"))
        return int(m_info.vendorID);
    if (key == QLatin1String("ProductID"))
        return int(m_info.productID);
    if (key == QLatin1String("VersionNumber"))
        return int(m_info.versionNumber);
    if (key == QLatin1String("LocationID"))
        return qint64(m_info.locationID);
    if (key == QLatin1String("PrimaryUsagePage"))
        return int(m_info.primaryUsagePage);
    if (key == QLatin1String("PrimaryUsage"))
        return int(m_info.primaryUsage);
    if (key == QLatin1String("Product"))
        return m_info.product;
    if (key == QLatin1String("Manufacturer"))
        return m_info.manufacturer;
    if (key == QLatin1String("SerialNumber"))
        return m_info.serialNumber;
    return {};
}

bool HIDDevice::open(size_t maximumInputReportSize, QString* error)
{
    std::lock_guard connectionLock(m_connectionLock);
    if (m_connection)
        return true;
    QString reason;
    m_connection = m_backend->open(m_info, &reason);
    if (!m_connection) {
        m_lastError = reason;
        if (error)
            *error = reason;
        return false;
    }
    // Both flags must be set before the thread starts: the loop would otherwise stop at once, and
    // a failure from an earlier session would still show.
    m_readFailed.store(false, std::memory_order_release);
    m_keepReading.store(true, std::memory_order_release);
    // fetch_add() returns the old value, hence the + 1: the first open reads under 1, close()
    // moves on to 2, and the next open reads under 3.
    const quint64 generation = m_generation.fetch_add(1, std::memory_order_acq_rel) + 1;
    // A size of 0 means the caller knows none, and 64 bytes are used.
    const size_t size = maximumInputReportSize ? maximumInputReportSize : 64;
    m_reader = std::thread([this, size, generation] { readLoop(size, generation); });
    return true;
}

void HIDDevice::close()
{
    std::lock_guard connectionLock(m_connectionLock);
    // The flag has to fall before the join, which otherwise would wait for a loop that goes on.
    m_keepReading.store(false, std::memory_order_release);
    if (m_reader.joinable())
        m_reader.join();
    // Reports still queued for the device's thread belong to the ended generation and are dropped.
    m_generation.fetch_add(1, std::memory_order_acq_rel);
    {
        std::lock_guard lock(m_pendingLock);
        // Takes off just the entries cleared here; a report deliver() has already taken out is
        // subtracted there.
        m_queued.fetch_sub(int(m_pending.size()), std::memory_order_acq_rel);
        m_pending.clear();
    }
    m_connection.reset();
}

bool HIDDevice::isOpen() const
{
    std::lock_guard connectionLock(m_connectionLock);
    return m_connection != nullptr;
}

QString HIDDevice::lastError() const
{
    std::lock_guard connectionLock(m_connectionLock);
    return m_lastError;
}

void HIDDevice::readLoop(size_t size, quint64 generation)
{
    pthread_setname_np(pthread_self(), "hid-read");
    std::vector<uint8_t> buffer(size);
    while (m_keepReading.load(std::memory_order_acquire)) {
        const int n = m_connection->read(buffer.data(), buffer.size(), kReadSliceMs);
        if (n < 0) {
            m_readFailed.store(true, std::memory_order_release);
            // Only the thread ends. The connection stays, so isOpen() remains true until close()
            // is called.
            break;
        }
        if (n == 0)
            continue;
        // The report has already been read by now, so a full queue loses the newest one while the
        // device keeps being drained.
        if (m_queued.load(std::memory_order_acquire) >= kMaximumQueuedReports) {
            m_dropped.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        // Counted before the entry can be seen, so deliver() cannot take the count below zero.
        m_queued.fetch_add(1, std::memory_order_acq_rel);
        {
            // The reports cross under a lock of their own; the posted call only wakes the
            // device's thread, and calls posted from one thread keep their order.
            std::lock_guard lock(m_pendingLock);
            m_pending.emplace_back(generation, QByteArray(reinterpret_cast<const char*>(buffer.data()), n));
        }
        // By name: the call's event is Qt's own from end to end.
        QMetaObject::invokeMethod(this, "deliver", Qt::QueuedConnection);
    }
}

// Calls posted before a close() may still arrive and find the queue empty, or take an entry of the
// next session early. One call is posted per entry, so none is left behind.
void HIDDevice::deliver()
{
    QByteArray report;
    quint64 generation = 0;
    {
        std::lock_guard lock(m_pendingLock);
        if (m_pending.empty())
            return;
        generation = m_pending.front().first;
        report = std::move(m_pending.front().second);
        m_pending.pop_front();
    }
    m_queued.fetch_sub(1, std::memory_order_acq_rel);
    if (generation != m_generation.load(std::memory_order_acquire) || !isOpen())
        return;
    // The ID byte stays in the report. The cast to quint8 avoids sign extension: a first byte of
    // 0x85 gives 133.
    const quint32 reportID = m_info.numberedReports && !report.isEmpty() ? quint8(report.at(0)) : 0;
    emit inputReport(HIDReportType::Input, reportID, report);
}

bool HIDDevice::setReport(HIDReportType type, const QByteArray& report)
{
    std::lock_guard connectionLock(m_connectionLock);
    if (!m_connection || report.isEmpty()) {
        m_lastError = m_connection ? QStringLiteral("empty report") : QStringLiteral("device not open");
        return false;
    }
    const auto* data = reinterpret_cast<const uint8_t*>(report.constData());
    int n = -1;
    switch (type) {
    case HIDReportType::Output:
        n = m_connection->writeOutputReport(data, size_t(report.size()));
        break;
    case HIDReportType::Feature:
        n = m_connection->sendFeatureReport(data, size_t(report.size()));
        break;
    case HIDReportType::Input:
        m_lastError = QStringLiteral("input reports cannot be sent");
        return false;
    }
    // Only a negative count is a failure; a short write passes as success.
    if (n < 0) {
        m_lastError = m_connection->lastError();
        return false;
    }
    return true;
}

QByteArray HIDDevice::getFeatureReport(quint8 reportID, int length)
{
    std::lock_guard connectionLock(m_connectionLock);
    if (!m_connection || length <= 0)
        return {};
    QByteArray buffer(length, '\0');
    buffer[0] = char(reportID);
    const int n = m_connection->getFeatureReport(reinterpret_cast<uint8_t*>(buffer.data()), size_t(length));
    if (n < 0) {
        m_lastError = m_connection->lastError();
        return {};
    }
    // Cuts the buffer to what the device answered: 9 bytes received for a length of 64 leave 9.
    buffer.truncate(n);
    return buffer;
}
