/*
 * Turns the library's record for a requested time into a QLNTimeValue, and passes Bluetooth events
 * inward to the monitor and connection, pairing, name and rate changes outward to the delegate.
 * The rate comes from the records, not from the caller: a new code goes through setFrameRateMode()
 * into the base class and into two atomics that the requests read. start() builds the monitor
 * before the central, and stop() takes them down in the opposite order, so a central event finds
 * either a live monitor or no receiver. The application code provider is shared by all instances
 * and has a lock of its own.
 */
#include "control/timecode/UltraSyncBlueController.h"

#include "core/log/QLNLogController.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace
{

std::mutex& providerLock()
{
    static std::mutex m;
    return m;
}

// The reference is to be used only with providerLock() held; being a local static, the provider
// exists from its first use, whatever the order of static initialisation.
UltraSyncBlueController::ApplicationCodeProvider& provider()
{
    static UltraSyncBlueController::ApplicationCodeProvider p;
    return p;
}

struct RateCode {
    double rate;
    bool drop;
};

// Codes 3 and 4 share 30000/1001 and differ only in the drop flag, as 5 and 6 do at 30. Any code
// outside 1 to 6, 0 included, gives 25 non-drop.
RateCode rateCode(int32_t code)
{
    switch (code) {
    case 1:
        return {24000.0 / 1001.0, false};
    case 2:
        return {24.0, false};
    case 3:
        return {30000.0 / 1001.0, false};
    case 4:
        return {30000.0 / 1001.0, true};
    case 5:
        return {30.0, false};
    case 6:
        return {30.0, true};
    default:
        return {25.0, false};
    }
}

} // namespace

UltraSyncBlueController::UltraSyncBlueController()
{
    setSourceType(UltraSyncBlue);
}

UltraSyncBlueController::~UltraSyncBlueController()
{
    // The central loses its delegate before it is released, so its teardown cannot call back into
    // an object being destroyed. Unlike stop(), this does not tell m_delegate of a disconnect.
    if (m_bleMonitor || m_btCentralManager) {
        if (m_btCentralManager)
            m_btCentralManager->setDelegate(nullptr);
        m_btCentralManager.reset();
        m_bleMonitor.reset();
    }
}

QString UltraSyncBlueController::applicationNameForCode(int64_t code)
{
    return code == 20 ? QStringLiteral("Vantrel") : QStringLiteral("Quillon");
}

QString UltraSyncBlueController::applicationName()
{
    ApplicationCodeProvider p;
    {
        // Only the copy is made under the lock. The provider runs after it is released, so it may
        // itself call setApplicationCodeProvider() without deadlocking on the non-recursive mutex.
        std::lock_guard g(providerLock());
        p = provider();
    }
    return applicationNameForCode(p ? p() : 0);
}

// Hands back the provider it replaces, so that a caller can restore it later; an empty one makes
// applicationName() use code 0.
UltraSyncBlueController::ApplicationCodeProvider
UltraSyncBlueController::setApplicationCodeProvider(ApplicationCodeProvider p)
{
    std::lock_guard g(providerLock());
    ApplicationCodeProvider previous = std::move(provider());
    provider() = std::move(p);
    return previous;
}

QString UltraSyncBlueController::userDescription() const
{
    // Two decimals tell the fractional rates from the whole ones: 30000/1001 reads 29.97 and
    // 24000/1001 reads 23.98.
    return QStringLiteral("UltraSync Blue (fps:%1 %2)")
        .arg(framesPerSecond(), 0, 'f', 2)
        .arg(dropFrame() ? QStringLiteral("Drop frame") : QStringLiteral("Non drop frame"));
}

bool UltraSyncBlueController::start()
{
    // The base class's result is returned, but it does not decide whether the monitor and central
    // are made. A second start() without a stop() keeps the existing pair.
    const bool started = QLNTimecodeSource::start();
    if (!m_bleMonitor) {
        m_bleMonitor = std::make_unique<TCSBleMonitor>(this);
        m_btCentralManager = makeBleCentral();
        m_btCentralManager->setDelegate(this);
    }
    return started;
}

void UltraSyncBlueController::stop()
{
    if (m_btCentralManager)
        m_btCentralManager->setDelegate(nullptr);
    m_btCentralManager.reset();
    // The monitor takes its one-second timer and its place as the library's host with it.
    m_bleMonitor.reset();
    m_isConnected = false;
    // Sent on every stop, even if no device was connected, so the delegate must accept a
    // disconnect without a connect before it.
    if (m_delegate)
        m_delegate->deviceDidDisconnect();
    QLNTimecodeSource::stop();
}

void UltraSyncBlueController::setFrameRateMode(int32_t code)
{
    const RateCode r = rateCode(code);
    setFramesPerSecond(r.rate);
    setDropFrame(r.drop);
    // Read back from the base class, so the capture threads use the values it holds after both
    // setters have run.
    m_rate.store(framesPerSecond(), std::memory_order_release);
    m_drop.store(dropFrame(), std::memory_order_release);
    // The change may come from a capture thread, so the delegate is told from the application's
    // event loop. The guarded pointer drops the call if the controller is gone by then, and
    // m_delegate is read at delivery, not when queued.
    QPointer<UltraSyncBlueController> self(this);
    QMetaObject::invokeMethod(
        QCoreApplication::instance() ? static_cast<QObject*>(QCoreApplication::instance()) : this,
        [self, r] {
            if (self && self->m_delegate)
                self->m_delegate->frameRateDidChangeTo(r.rate, r.drop);
        },
        Qt::QueuedConnection);
}

std::optional<QLNTimeValue>
UltraSyncBlueController::timecodeWithFramesPerSecond(double, bool, double absoluteTime, double caMediaTime)
{
    // Seconds to nanoseconds: 2.5 becomes 2500000000. Zero and negative times become 0, since
    // converting a negative double to an unsigned integer is undefined.
    const uint64_t h = caMediaTime > 0 ? uint64_t(caMediaTime * 1e9) : 0;
    const TCSFrame record = TCSBleManager_FrameFor(h, 1);
    // Quality must be at least 241. A rate code of 255 is turned away here because rateCode()
    // would otherwise label it as 25 fps.
    if (!TCSBleManager_TimecodeIsLive() || record.quality <= 240 || record.rateCode == 255)
        return std::nullopt;
    const int32_t code = int32_t(record.rateCode);
    if (code != m_lastFrameRateMode.load(std::memory_order_acquire)) {
        std::lock_guard g(m_rateLock);
        // Tested again under the lock, as another capture thread may have made the same change
        // while this one waited; the delegate would then be told twice.
        if (code != m_lastFrameRateMode.load()) {
            setFrameRateMode(code);
            // Stored last: a thread that finds its code here without taking the lock also sees the
            // rate and flag stored before it.
            m_lastFrameRateMode = code;
        }
    }
    // The label's fields at the source's own rate (the caller's rate and flag are not used).
    const double rate = m_rate.load(std::memory_order_acquire);
    const bool drop = m_drop.load(std::memory_order_acquire);
    const auto number = QLNTimeValue::frameNumberFromFields(record.hours, record.minutes, record.seconds,
                                                            record.frames, rate, drop);
    if (!number)
        return std::nullopt;
    std::optional<QLNTimeValue> value = QLNTimeValue(*number, rate, drop);
    value->setTimestamp(absoluteTime);
    // With h at 2500000000 and an offset of 1.5 s the host time is 4000000000. The timestamp, in
    // contrast, is the caller's absoluteTime unchanged.
    value->setHostTime(h + uint64_t(CATimeOffset() * 1e9));
    // Every capture request asks: a frame already added is not added again under the lock.
    if (!newestAddedIs(*number, rate, drop))
        addSMPTEValue(*value);
    return value;
}

// Does not ask the library: the result is frame 0 at the current rate, carrying only the given
// timestamp.
std::optional<QLNTimeValue> UltraSyncBlueController::timecodeWithTimeStamp(double absoluteTime) const
{
    QLNTimeValue value(0, framesPerSecond(), dropFrame());
    value.setTimestamp(absoluteTime);
    return value;
}

uint64_t UltraSyncBlueController::hostTimeFromCFAbsoluteTime(double absoluteTime) const
{
    // The distance back from now, in nanoseconds: a time 0.5 s ago gives 500000000, which is taken
    // off the current host time. A future time gives a negative distance and so a later host time.
    const double back = (currentAbsoluteTime() - absoluteTime) * 1e9;
    return uint64_t(double(TCSBleMonitor::hostNanoseconds()) - back);
}

void UltraSyncBlueController::doPairingUiAction()
{
    TCSBleManager_DoPairingUiAction();
}

QString UltraSyncBlueController::deviceName() const
{
    return m_bleMonitor ? m_bleMonitor->deviceName() : QString();
}

void UltraSyncBlueController::nameOfConnectedDeviceDidChangeTo(const QString& name)
{
    if (m_delegate)
        m_delegate->nameOfConnectedDeviceDidChangeTo(name);
}

void UltraSyncBlueController::setPairingUiStateTo(int32_t state)
{
    // Kept even without a delegate, so that pairingState() can answer one that is set later.
    m_pairingState = state;
    if (m_delegate)
        m_delegate->pairingStatusDidChangeTo(state);
}

void UltraSyncBlueController::connectStateDidChangeTo(int32_t state)
{
    auto& log = QLNLogController::sharedLogController();
    // Does not compare with the previous state, so a repeated state is logged and reported to the
    // delegate again.
    const auto disconnected = [&](const char* what, qint64 level, bool show) {
        log.logMessage(
            QStringLiteral("Timecode Systems (Bluetooth): Status changed to '%1'").arg(QLatin1String(what)),
            level, show);
        m_isConnected = false;
        if (m_delegate)
            m_delegate->deviceDidDisconnect();
    };
    // States without a case, such as 2 and 3, leave m_isConnected as it was and tell the delegate
    // nothing.
    switch (state) {
    case 0:
        disconnected("Unpaired", 2, false);
        break;
    case 1:
        disconnected("Looking for a new pair", 2, false);
        break;
    case 4:
        disconnected("Disconnected", 1, true);
        break;
    case 5:
        log.logMessage(QStringLiteral("Timecode Systems (Bluetooth): Status changed to 'Connected'"), 2,
                       false);
        m_isConnected = true;
        if (m_delegate)
            m_delegate->deviceDidConnect();
        break;
    default:
        break;
    }
}

void UltraSyncBlueController::centralManagerDidUpdateState(BleCentral& central)
{
    if (m_bleMonitor)
        m_bleMonitor->appCentralManagerDidUpdateState(central);
}

void UltraSyncBlueController::centralManagerDidDiscoverPeripheral(BleCentral&,
                                                                  const BlePeripheralRef& peripheral,
                                                                  const QStringList& advertisedServiceUuids,
                                                                  int)
{
    // Not filtered by isManagingPeripheral(), unlike the connect, failure and disconnect events;
    // the monitor gets every discovery with its advertised services, but not the signal strength.
    if (m_bleMonitor)
        m_bleMonitor->appCentralManagerDidDiscoverPeripheral(peripheral, advertisedServiceUuids);
}

void UltraSyncBlueController::centralManagerDidConnectPeripheral(BleCentral&,
                                                                 const BlePeripheralRef& peripheral)
{
    // The null test must come before the dereference. Events for peripherals the monitor does not
    // manage end here.
    if (m_bleMonitor && peripheral && m_bleMonitor->isManagingPeripheral(*peripheral))
        m_bleMonitor->appCentralManagerDidConnect(peripheral);
}

void UltraSyncBlueController::centralManagerDidFailToConnectPeripheral(BleCentral&,
                                                                       const BlePeripheralRef& peripheral,
                                                                       const QString&)
{
    if (m_bleMonitor && peripheral && m_bleMonitor->isManagingPeripheral(*peripheral))
        m_bleMonitor->appCentralManagerDidFailToConnectPeripheral(peripheral);
}

void UltraSyncBlueController::centralManagerDidDisconnectPeripheral(BleCentral&,
                                                                    const BlePeripheralRef& peripheral,
                                                                    const QString&)
{
    if (m_bleMonitor && peripheral && m_bleMonitor->isManagingPeripheral(*peripheral))
        m_bleMonitor->appCentralManagerDidDisconnectPeripheral(peripheral);
}
