#pragma once
// Bluetooth timecode from an UltraSync Blue device through the vendor's library: the monitor
// hosts the library over the BLE central, and every capture request asks the library for the
// frame at the request's host time. Requests come on the capture threads; the central's events,
// the tick and the library's callbacks on the main thread.
#include "control/timecode/QLNTimecodeSource.h"
#include "control/timecode/TCSBleMonitor.h"
#include "platform/bluetooth/BleCentral.h"

#include <atomic>
#include <functional>

class UltraSyncBlueControllerDelegate
{
public:
    virtual ~UltraSyncBlueControllerDelegate() = default;
    virtual void deviceDidConnect() {}
    virtual void deviceDidDisconnect() {}
    virtual void frameRateDidChangeTo(double framesPerSecond, bool dropFrame)
    {
        (void)framesPerSecond, (void)dropFrame;
    }
    virtual void nameOfConnectedDeviceDidChangeTo(const QString& name) { (void)name; }
    virtual void pairingStatusDidChangeTo(int32_t state) { (void)state; }
};

class UltraSyncBlueController : public QLNTimecodeSource,
                                public TCSBleMonitorDelegate,
                                public BleCentralDelegate
{
    Q_OBJECT

public:
    // The application's code (20 for this application); set by the application at start.
    using ApplicationCodeProvider = std::function<int64_t()>;

    UltraSyncBlueController();
    ~UltraSyncBlueController() override;

    QString userDescription() const override;
    bool start() override;
    // Drops the central and the monitor: the tick and the library's callbacks end with it.
    void stop() override;
    bool recordsMachAbsoluteTime() const override { return false; }

    std::optional<QLNTimeValue> timecodeWithFramesPerSecond(double framesPerSecond, bool dropFrame,
                                                            double absoluteTime, double caMediaTime) override;
    void setFrameRateMode(int32_t code);
    std::optional<QLNTimeValue> timecodeWithTimeStamp(double absoluteTime) const;
    uint64_t hostTimeFromCFAbsoluteTime(double absoluteTime) const;
    void doPairingUiAction();
    QString deviceName() const;
    void nameOfConnectedDeviceDidChangeTo(const QString& name);

    static QString applicationName();
    static QString applicationNameForCode(int64_t code);
    static ApplicationCodeProvider setApplicationCodeProvider(ApplicationCodeProvider provider);

    // TCSBleMonitorDelegate.
    QString getBleConnectName() override { return applicationName(); }
    void setPairingUiStateTo(int32_t state) override;
    void connectStateDidChangeTo(int32_t state) override;
    void numberOfKnownDevicesDidChangeTo(size_t) override {}

    // BleCentralDelegate.
    void centralManagerDidUpdateState(BleCentral& central) override;
    void centralManagerDidDiscoverPeripheral(BleCentral& central, const BlePeripheralRef& peripheral,
                                             const QStringList& advertisedServiceUuids, int rssi) override;
    void centralManagerDidConnectPeripheral(BleCentral& central, const BlePeripheralRef& peripheral) override;
    void centralManagerDidFailToConnectPeripheral(BleCentral& central, const BlePeripheralRef& peripheral,
                                                  const QString& error) override;
    void centralManagerDidDisconnectPeripheral(BleCentral& central, const BlePeripheralRef& peripheral,
                                               const QString& error) override;

    UltraSyncBlueControllerDelegate* delegate() const { return m_delegate; }
    void setDelegate(UltraSyncBlueControllerDelegate* delegate) { m_delegate = delegate; }
    int32_t pairingState() const { return m_pairingState; }
    bool isConnected() const { return m_isConnected; }
    int32_t lastFrameRateMode() const { return m_lastFrameRateMode; }
    TCSBleMonitor* bleMonitor() const { return m_bleMonitor.get(); }
    BleCentral* btCentralManager() const { return m_btCentralManager.get(); }

private:
    std::unique_ptr<TCSBleMonitor> m_bleMonitor;
    BleCentralRef m_btCentralManager;
    std::atomic<int32_t> m_lastFrameRateMode{-1};
    // The rate and flag of the latest code, for the capture threads without the history lock.
    std::atomic<double> m_rate{30000.0 / 1001.0};
    std::atomic<bool> m_drop{true};
    int32_t m_pairingState = 0;
    bool m_isConnected = false;
    UltraSyncBlueControllerDelegate* m_delegate = nullptr;
    std::mutex m_rateLock; // one rate change at a time from the capture threads
};
