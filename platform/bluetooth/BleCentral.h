#pragma once
// A Bluetooth LE central as the timecode host uses it: the adapter's state, scanning by service
// with duplicates, connecting and cancelling, service and characteristic discovery, reads,
// writes with response and notifications. Events arrive on the thread that drives the central
// (the main thread in the application). No real radio is driven here: SimulatedBle.h provides a
// central and scripted peripherals; a BlueZ central would implement the same interfaces.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

enum class BleManagerState { Unknown = 0, Resetting, Unsupported, Unauthorized, PoweredOff, PoweredOn };
enum class BlePeripheralState { Disconnected = 0, Connecting, Connected, Disconnecting };

class BlePeripheral;
using BlePeripheralRef = std::shared_ptr<BlePeripheral>;

class BlePeripheralDelegate
{
public:
    virtual ~BlePeripheralDelegate() = default;
    // error: empty on success.
    virtual void peripheralDidDiscoverServices(BlePeripheral& peripheral, const QString& error) = 0;
    virtual void peripheralDidDiscoverCharacteristics(BlePeripheral& peripheral, const QString& serviceUuid,
                                                      const std::optional<QStringList>& characteristics,
                                                      const QString& error) = 0;
    virtual void peripheralDidUpdateValue(BlePeripheral& peripheral, const QString& characteristicUuid,
                                          const QByteArray& value, const QString& error) = 0;
    virtual void peripheralDidWriteValue(BlePeripheral& peripheral, const QString& characteristicUuid,
                                         const QString& error) = 0;
};

class BlePeripheral
{
public:
    virtual ~BlePeripheral() = default;
    virtual QString identifier() const = 0;
    virtual BlePeripheralState state() const = 0;
    virtual void setDelegate(BlePeripheralDelegate* delegate) = 0;
    // The services found so far (UUIDs).
    virtual QStringList services() const = 0;
    virtual void discoverServices(const QStringList& serviceUuids) = 0;
    virtual void discoverCharacteristics(const QStringList& characteristicUuids,
                                         const QString& serviceUuid) = 0;
    virtual void readValue(const QString& characteristicUuid) = 0;
    virtual void writeValueWithResponse(const QByteArray& value, const QString& characteristicUuid) = 0;
    virtual void setNotifyValue(bool on, const QString& characteristicUuid) = 0;
};

class BleCentral;

class BleCentralDelegate
{
public:
    virtual ~BleCentralDelegate() = default;
    virtual void centralManagerDidUpdateState(BleCentral& central) = 0;
    virtual void centralManagerDidDiscoverPeripheral(BleCentral& central, const BlePeripheralRef& peripheral,
                                                     const QStringList& advertisedServiceUuids, int rssi) = 0;
    virtual void centralManagerDidConnectPeripheral(BleCentral& central,
                                                    const BlePeripheralRef& peripheral) = 0;
    virtual void centralManagerDidFailToConnectPeripheral(BleCentral& central,
                                                          const BlePeripheralRef& peripheral,
                                                          const QString& error) = 0;
    virtual void centralManagerDidDisconnectPeripheral(BleCentral& central,
                                                       const BlePeripheralRef& peripheral,
                                                       const QString& error) = 0;
};

class BleCentral
{
public:
    virtual ~BleCentral() = default;
    virtual BleManagerState state() const = 0;
    virtual void setDelegate(BleCentralDelegate* delegate) = 0;
    virtual void scanForPeripheralsWithServices(const QStringList& serviceUuids, bool allowDuplicates) = 0;
    virtual void stopScan() = 0;
    virtual void connectPeripheral(const BlePeripheralRef& peripheral) = 0;
    virtual void cancelPeripheralConnection(const BlePeripheralRef& peripheral) = 0;
};
using BleCentralRef = std::shared_ptr<BleCentral>;

// Makes the central that timecode sources use (the simulated one unless one was installed).
using BleCentralFactory = std::shared_ptr<BleCentral> (*)();
BleCentralRef makeBleCentral();
void setBleCentralFactory(BleCentralFactory factory);
