#pragma once
// The host of the vendor's Bluetooth timecode library: drives the BLE central for it (scanning,
// connecting, discovering its service and 12 characteristics, reads, writes, notifications),
// keeps the known peripherals by handle, hands the library its 30-entry callback table, ticks
// it once a second and keeps its pairing identifiers in the user defaults.
//
// Everything runs on the thread of the central's events (the main thread). The library's
// callbacks carry the monitor as host data; a callback whose monitor is gone, or that names an
// unknown handle or characteristic, does nothing.
#include "platform/bluetooth/BleCentral.h"
#include "platform/bluetooth/TCSLibrary.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QTimer;
class UserDefaults;

inline const QString TCSBleMonitorBcidKey = QStringLiteral("TCSBleMonitor_singleStoredBcid");
inline const QString TCSBleMonitorCcidKey = QStringLiteral("TCSBleMonitor_singleStoredCcid");
inline const QString TCSBleMonitorDeviceNameKey = QStringLiteral("TCSBleMonitor_singleStoredDeviceName");

class TCSBleMonitorDelegate
{
public:
    virtual ~TCSBleMonitorDelegate() = default;
    virtual QString getBleConnectName() = 0;
    virtual void setPairingUiStateTo(int32_t state) = 0;
    virtual void connectStateDidChangeTo(int32_t state) = 0;
    virtual void numberOfKnownDevicesDidChangeTo(size_t count) = 0;
};

class PeripheralInfo
{
public:
    explicit PeripheralInfo(BlePeripheralRef peripheral);
    void startTcsPeripheral(uint32_t handle, void* hostData);
    // The discovered characteristic of a library id, or none.
    std::optional<QString> cxticForId(uint32_t id) const;

    BlePeripheralRef cbPeripheral;
    QString service;
    QStringList cxticsByUuid; // discovered characteristics of the library's 12
    uint64_t lastSeen = 0;
    void* workspace() { return m_workspace.data(); }

private:
    std::vector<std::max_align_t> m_workspace;
};

class TCSBleMonitor : public BlePeripheralDelegate
{
public:
    static constexpr uint64_t kForgetPeriod = 86400ull * 1000000000ull;
    using HostClock = std::function<uint64_t()>;
    using SystemLogSink = std::function<void(const QString& line)>;

    // Starts at once: the library is initialised and the one-second timer runs.
    explicit TCSBleMonitor(TCSBleMonitorDelegate* delegate, UserDefaults* defaults = nullptr);
    ~TCSBleMonitor() override;
    TCSBleMonitor(const TCSBleMonitor&) = delete;
    TCSBleMonitor& operator=(const TCSBleMonitor&) = delete;

    void start();
    void processTick();

    // Host time in nanoseconds (CLOCK_MONOTONIC unless a test installed a clock).
    static uint64_t hostNanoseconds();
    static HostClock setHostClock(HostClock clock);
    static SystemLogSink setSystemLogSink(SystemLogSink sink);
    // The user defaults monitors use when none is given (the standard ones when null).
    static UserDefaults* setDefaultUserDefaults(UserDefaults* defaults);
    static const TCSHost& hostTable();

    // Central events (forwarded by the controller).
    void appCentralManagerDidUpdateState(BleCentral& central);
    bool appCentralManagerDidDiscoverPeripheral(const BlePeripheralRef& peripheral,
                                                const QStringList& services);
    void appCentralManagerDidConnect(const BlePeripheralRef& peripheral);
    void appCentralManagerDidDisconnectPeripheral(const BlePeripheralRef& peripheral);
    void appCentralManagerDidFailToConnectPeripheral(const BlePeripheralRef& peripheral);

    // BlePeripheralDelegate.
    void peripheralDidDiscoverServices(BlePeripheral& peripheral, const QString& error) override;
    void peripheralDidDiscoverCharacteristics(BlePeripheral& peripheral, const QString& serviceUuid,
                                              const std::optional<QStringList>& characteristics,
                                              const QString& error) override;
    void peripheralDidUpdateValue(BlePeripheral& peripheral, const QString& characteristicUuid,
                                  const QByteArray& value, const QString& error) override;
    void peripheralDidWriteValue(BlePeripheral& peripheral, const QString& characteristicUuid,
                                 const QString& error) override;

    PeripheralInfo* peripheralInfoFor(const BlePeripheral& peripheral) const;
    bool isManagingPeripheral(const BlePeripheral& peripheral) const;
    QString deviceName() const { return m_singleStoredDeviceName; }
    uint32_t nextHandle() const { return m_nextHandle; }
    uint64_t forgetPeriod() const { return m_forgetPeriod; }
    uint32_t singleStoredBcid() const { return m_singleStoredBcid; }
    uint32_t singleStoredCcid() const { return m_singleStoredCcid; }
    const std::map<uint32_t, std::unique_ptr<PeripheralInfo>>& peripheralsByHandle() const
    {
        return m_peripheralsByHandle;
    }
    const QMap<QString, uint32_t>& handlesByUuid() const { return m_handlesByUuid; }
    bool isTicking() const;

    // The library's tables.
    static QStringList characteristicUuids();
    static QString serviceUuid();

private:
    struct Callbacks;
    friend struct Callbacks;
    // The live monitor of a callback's host data, or null.
    static TCSBleMonitor* live(void* hostData);
    PeripheralInfo* known(uint32_t handle) const;
    // The known characteristic of a handle and id, or none.
    std::optional<QString> knownCharacteristic(uint32_t handle, uint32_t id, PeripheralInfo** info) const;
    void write(uint32_t handle, uint32_t id, const QByteArray& bytes);
    static void systemLog(const QString& line);

    uint32_t m_nextHandle = 1;
    uint64_t m_forgetPeriod = kForgetPeriod;
    uint32_t m_singleStoredBcid = 0;
    uint32_t m_singleStoredCcid = 0;
    BleCentral* m_centralManager = nullptr;
    TCSBleMonitorDelegate* m_delegate = nullptr;
    QMap<QString, uint32_t> m_handlesByUuid;
    std::map<uint32_t, std::unique_ptr<PeripheralInfo>> m_peripheralsByHandle;
    QString m_singleStoredDeviceName;
    UserDefaults* m_defaults = nullptr;
    std::unique_ptr<QTimer> m_oneSecondTimer;
    QByteArray m_connectName; // kept alive for the library
};
