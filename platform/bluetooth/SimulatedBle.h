#pragma once
// A simulated central and scripted peripherals standing in for a radio. Events are queued and
// delivered by runPendingEvents() on the caller's thread, in order, as a central delivers them
// on its queue. The central reports every advertisement it hears, whatever service it scans
// for, so that the host's own service check is what decides.
#include "platform/bluetooth/BleCentral.h"

#include <QList>
#include <QMap>
#include <deque>
#include <functional>

class SimulatedBleCentral;

class SimulatedBlePeripheral : public BlePeripheral,
                               public std::enable_shared_from_this<SimulatedBlePeripheral>
{
public:
    struct Write {
        QString characteristic;
        QByteArray bytes;
    };
    SimulatedBlePeripheral(const QString& identifier, const QStringList& advertisedServices);

    // The device's table: a service and its characteristics (all answer discovery).
    void addService(const QString& serviceUuid, const QStringList& characteristicUuids);
    // The next write to this characteristic fails.
    void failNextWrite(const QString& characteristicUuid) { m_failWrites << characteristicUuid; }
    // The device sends a value: delivered when notifications are on (or when answering a read).
    void sendValue(const QString& characteristicUuid, const QByteArray& value);
    void setReadValue(const QString& characteristicUuid, const QByteArray& value)
    {
        m_readValues[characteristicUuid] = value;
    }

    QStringList advertisedServices() const { return m_advertised; }
    QList<Write> writes() const { return m_writes; }
    QStringList reads() const { return m_reads; }
    bool isNotifying(const QString& characteristicUuid) const
    {
        return m_notifying.contains(characteristicUuid);
    }
    int connectCount() const { return m_connects; }
    int cancelCount() const { return m_cancels; }

    QString identifier() const override { return m_identifier; }
    BlePeripheralState state() const override { return m_state; }
    void setDelegate(BlePeripheralDelegate* delegate) override { m_delegate = delegate; }
    BlePeripheralDelegate* delegate() const { return m_delegate; }
    QStringList services() const override { return m_discoveredServices; }
    void discoverServices(const QStringList& serviceUuids) override;
    void discoverCharacteristics(const QStringList& characteristicUuids, const QString& serviceUuid) override;
    void readValue(const QString& characteristicUuid) override;
    void writeValueWithResponse(const QByteArray& value, const QString& characteristicUuid) override;
    void setNotifyValue(bool on, const QString& characteristicUuid) override;

private:
    friend class SimulatedBleCentral;
    void post(std::function<void()> event);

    QString m_identifier;
    QStringList m_advertised;
    QMap<QString, QStringList> m_table;
    QStringList m_discoveredServices;
    BlePeripheralState m_state = BlePeripheralState::Disconnected;
    BlePeripheralDelegate* m_delegate = nullptr;
    SimulatedBleCentral* m_central = nullptr;
    QList<Write> m_writes;
    QStringList m_reads;
    QStringList m_notifying;
    QStringList m_failWrites;
    QMap<QString, QByteArray> m_readValues;
    int m_connects = 0;
    int m_cancels = 0;
};
using SimulatedBlePeripheralRef = std::shared_ptr<SimulatedBlePeripheral>;

class SimulatedBleCentral : public BleCentral
{
public:
    SimulatedBleCentral();
    ~SimulatedBleCentral() override;
    // The central that the next makeBleCentral() call returns while installed (tests).
    static std::shared_ptr<SimulatedBleCentral> installed();
    static void install(std::shared_ptr<SimulatedBleCentral> central);

    void setState(BleManagerState state);
    // A peripheral's advertisement heard (a discovery event when scanning).
    void advertise(const SimulatedBlePeripheralRef& peripheral, int rssi = -50);
    // The link drops.
    void dropConnection(const SimulatedBlePeripheralRef& peripheral);
    void failNextConnect() { m_failNextConnect = true; }
    size_t runPendingEvents();

    bool isScanning() const { return m_scanning; }
    QStringList scannedServices() const { return m_scannedServices; }
    bool allowsDuplicates() const { return m_allowDuplicates; }
    BleCentralDelegate* delegate() const { return m_delegate; }

    BleManagerState state() const override { return m_state; }
    void setDelegate(BleCentralDelegate* delegate) override;
    void scanForPeripheralsWithServices(const QStringList& serviceUuids, bool allowDuplicates) override;
    void stopScan() override { m_scanning = false; }
    void connectPeripheral(const BlePeripheralRef& peripheral) override;
    void cancelPeripheralConnection(const BlePeripheralRef& peripheral) override;

private:
    friend class SimulatedBlePeripheral;
    void post(std::function<void()> event) { m_events.push_back(std::move(event)); }

    BleManagerState m_state = BleManagerState::PoweredOn;
    BleCentralDelegate* m_delegate = nullptr;
    bool m_scanning = false;
    bool m_allowDuplicates = false;
    bool m_failNextConnect = false;
    QStringList m_scannedServices;
    std::deque<std::function<void()>> m_events;
};
